#ifndef OV_WEB_RPCSIGNINGSTEPS_H
#define OV_WEB_RPCSIGNINGSTEPS_H

// The pieces the signing and verifying handlers build their steps from: the
// positional parameters declared in order, the text and byte outputs of an
// export with what frees them, and the result of a verification by its show
// parameter.

#include "JSONRPCMessage.h"
#include "OVBinding.h"
#include "RPCMethodRun.h"
#include "RPCParams.h"
#include "RPCPaths.h"
#include "winport.h"

// The parameters of one method in order. Paths and secrets live in buffers
// of their own, and a secret's buffer is wiped when the list goes.
class RPCMethodParams {
 public:
  RPCMethodParams() = default;
  ~RPCMethodParams();
  RPCMethodParams(const RPCMethodParams&) = delete;
  RPCMethodParams& operator=(const RPCMethodParams&) = delete;

  RPCParam* Boolean();
  // A bool or null: the show of a verification.
  RPCParam* Show();
  // A number the export takes as 32 bits; a larger one does not fit (2).
  // A null number passes 0.
  RPCParam* Number(BOOL bMayBeNull = FALSE);
  // An unsigned 64-bit number, passed on whole.
  RPCParam* Number64();
  // A JSON integer of 32 bits, and an array of booleans (count, flags).
  RPCParam* Integer();
  RPCParam* Flags();
  RPCParam* Bytes(BOOL bMayBeNull = FALSE);
  // A Base64 string, decoded.
  RPCParam* Binary();
  // Text in Windows-1251 of any length.
  RPCParam* Text(BOOL bMayBeNull = FALSE);
  // A path (checked for file access when present), in the path code page.
  RPCParam* Path(BOOL bMayBeNull = FALSE);
  // A path a panel starts from or proposes: in the path code page, not
  // checked (the panel's choice is what gets allowed).
  RPCParam* PanelPath(BOOL bMayBeNull = FALSE);
  // A path checked as a folder.
  RPCParam* FolderPath();
  // A text of at most cchMax bytes that is wiped after use.
  RPCParam* Secret(DWORD cchMax, BOOL bMayBeNull = FALSE);
  RPCParam* Time(BOOL bMayBeNull = FALSE);
  RPCParam* Object(BOOL bMayBeNull = FALSE);
  // An array of texts passed as one multi-string, and an array of byte
  // blocks (count, pointers, lengths).
  RPCParam* Texts(BOOL bMayBeNull = FALSE);
  RPCParam* ByteArrays(BOOL bMayBeNull = FALSE);

  // Into gives the steps the descriptors and path bits.
  void Into(RPCMethodSteps* pSteps);
  // Fits: every number fits its 32 bits.
  BOOL Fits() const;

 private:
  static constexpr DWORD kMaxParams = 16;
  static constexpr DWORD kMaxBuffers = 6;
  RPCParam* Add(ULONGLONG dwKind, BOOL bMayBeNull);
  char* Buffer(DWORD cchMax);

  RPCParam m_aParams[kMaxParams] = {};
  RPCParam* m_apParams[kMaxParams] = {};
  DWORD m_dwCount = 0;
  ULONGLONG m_qwPaths = 0;
  ULONGLONG m_qwFolderPaths = 0;
  ULONGLONG m_qwNumbers = 0;
  char m_aszBuffers[kMaxBuffers][kRPCMaxPath + 1] = {};
  DWORD m_dwBuffers = 0;
};

// The longest texts naming a certificate and the longest password.
constexpr DWORD kRPCMaxIssuer = 1024;
constexpr DWORD kRPCMaxSerial = 64;
constexpr DWORD kRPCMaxPassword = 64;

// StepsOf: the steps of a method over its parameters, whose numbers must
// fit their 32 bits (a record parameter's reader replaces that check).
RPCMethodSteps StepsOf(RPCMethodParams* pParams);

// ReadPageKeyMedia reads a page's "OrvelKeyMedia"; an empty password for
// the medium the user chose in the library's dialog in this session becomes
// the password typed there (the page never saw it).
BOOL ReadPageKeyMedia(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelKeyMedia* pKeyMedia);

// A key-media parameter ("OrvelKeyMedia", null allowed where the method
// says): read under the lock into a record whose password is wiped once the
// call is over. A null one passes a null record.
class RPCKeyMediaParam {
 public:
  explicit RPCKeyMediaParam(RPCParam* pParam) : m_pParam(pParam) {}
  ~RPCKeyMediaParam() { Wipe(); }
  RPCKeyMediaParam(const RPCKeyMediaParam&) = delete;
  RPCKeyMediaParam& operator=(const RPCKeyMediaParam&) = delete;

  BOOL Read(JSONRPCMessage* pMessage);
  OrvelKeyMedia* Get() { return m_pParam->bIsNull ? nullptr : &m_KeyMedia; }
  void Wipe();

 private:
  RPCParam* m_pParam;
  OrvelKeyMedia m_KeyMedia = {};
};

// KeyMediaStepsOf: StepsOf with the key-media records read after the
// numbers' check and wiped after the call.
RPCMethodSteps KeyMediaStepsOf(RPCMethodParams* pParams, JSONRPCMessage* pMessage, RPCKeyMediaParam* pFirst,
                               RPCKeyMediaParam* pSecond = nullptr);

// ContextStepsOf and KeyContextStepsOf: StepsOf with the library context
// of pContext (an "OrvelContext") or the private-key context of pKey (an
// "OrvelPrivateKeyContext") resolved under the lock into the handle.
RPCMethodSteps ContextStepsOf(RPCMethodParams* pParams, JSONRPCMessage* pMessage, const RPCParam* pContext,
                              void** phContext);
RPCMethodSteps KeyContextStepsOf(RPCMethodParams* pParams, JSONRPCMessage* pMessage, const RPCParam* pKey,
                                 void** phKey);

// The value a parameter passes on: its text (null when it was null), its
// bytes and length (null and 0), its 32-bit number.
const char* ParamText(const RPCParam* pParam);
const BYTE* ParamBytes(const RPCParam* pParam);
DWORD ParamLength(const RPCParam* pParam);
DWORD ParamNumber(const RPCParam* pParam);
// The time, null for a null time.
const SYSTEMTIME* ParamTime(const RPCParam* pParam);

// A text the export hands out: set as the result, freed with OVFreeMemory.
struct RPCTextOutput {
  char* pszText = nullptr;
  void Into(RPCMethodSteps* pSteps, IRPCItem* pResult);
};

// Bytes the export hands out: an "OrvelByteArray" result, freed with
// OVFreeMemory.
struct RPCBytesOutput {
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult);
};

// A time info the export hands out: its class object, freed with
// OVFreeTimeInfo.
void TimeInfoInto(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult, OrvelTimeInfo** ppInfo);

// Bytes the export hands out as a Base64 text result, freed with
// OVFreeMemory, or through the context when the export ran on one.
struct RPCBinaryOutput {
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  void* hContext = nullptr;
  void Into(RPCMethodSteps* pSteps, IRPCItem* pResult);
};

// A signer's record and certificate: an "OrvelCertificate" result, both
// freed with the global free exports or through the context. Past the last
// signer (7) the method succeeds with no result.
struct RPCSignerOutput {
  OrvelCertificateInfoEx* pInfo = nullptr;
  BYTE* pbCertificate = nullptr;
  DWORD cbCertificate = 0;
  void* hContext = nullptr;
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult);
};

// The sign info of a verification, answered by show: null, the class
// object with the data given (the bytes parameter pData) or, for a method that gives the
// content, the content; a bool, the text form, or the content as bytes for
// those methods, and for true the library's sign-info dialog after a write
// that succeeded. The record and the content are given back to the library
// whether or not the write succeeded.
struct RPCSignInfoOutput {
  OrvelSignInfo info = {};
  BYTE* pbContent = nullptr;
  DWORD cbContent = 0;
  BOOL bWritten = FALSE;
  // bContent: the export hands out the signed content.
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult, const RPCParam* pShow,
            BOOL bContent, const RPCParam* pData = nullptr);
};

// What a develop method got back, answered by show: null the sender info
// (with the content for data), otherwise the content alone (nothing for a
// file) and, for true, the sender shown once that is written. The library's
// own exports give the length in cbData; the key-context exports give it
// in qwLength and get the output back through that context (phContext).
struct RPCDevelopedOutput {
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  ULONGLONG qwLength = 0;
  OrvelSenderInfo info = {};
  BOOL bShow = FALSE;
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, const RPCParam* pShow, BOOL bFile, IRPCItem* pResult,
            void* const* phContext = nullptr);
};

#endif
