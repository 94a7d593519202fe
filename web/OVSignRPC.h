#ifndef OV_WEB_OVSIGNRPC_H
#define OV_WEB_OVSIGNRPC_H

// The service object: binds the core library, keeps the sessions and the
// method table, and carries each request from its text to its response.
//
// Requests run on the agent's listener threads at once. Parsing, building,
// the session lookups and the handlers' own work run in parallel; whatever
// reaches the core library (its one current private key, its implicit
// streams, its settings) and the service's kept trusted-list settings runs
// under the one service lock, which LibraryScope holds: the function table
// is reached through it only.

#include <atomic>
#include <mutex>
#include <string>

#include "IOVSignRPC.h"
#include "JSONRPCMessage.h"
#include "OVBinding.h"
#include "OVRPCSessions.h"
#include "RPCFileSystem.h"
#include "RPCMethodRun.h"
#include "RPCMethodTable.h"
#include "RPCSettingsClasses.h"
#include "SignWebSettings.h"
#include "winport.h"

class OVSignRPC : public IOVSignRPC {
 public:
  class LibraryScope;

  // The bound function table, readable only through a LibraryScope, so that
  // no handler reaches the core library without the service lock.
  class BoundLibrary {
   public:
    void Set(const OV_INTERFACE* pInterface) { m_pInterface = pInterface; }
    BOOL IsBound() const { return m_pInterface != nullptr ? TRUE : FALSE; }

   private:
    friend class LibraryScope;
    const OV_INTERFACE* m_pInterface = nullptr;
  };

  OVSignRPC();
  ~OVSignRPC() override;
  OVSignRPC(const OVSignRPC&) = delete;
  OVSignRPC& operator=(const OVSignRPC&) = delete;

  DWORD Release() override;
  void FreeMemory(void* pBuffer) override;
  BOOL IsBase64String(const char* pszText) override;
  BOOL Base64Encode(const BYTE* pbData, DWORD cbData, char** ppszText) override;
  BOOL Base64Decode(const char* pszText, BYTE** ppbData, DWORD* pcbData) override;
  BOOL IsInitialized() override;
  // Initialize binds the core library beside the service's own file and
  // starts the service over it.
  BOOL Initialize() override;
  // InitializeOver starts the service over a table the caller keeps alive
  // until Finalize (a test's stand-in for the core library); nothing is
  // loaded or unloaded.
  BOOL InitializeOver(const OV_INTERFACE* pInterface);
  void Finalize() override;
  BOOL ProcessRequest(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8, const char* pRequest, ULONGLONG cbRequest,
                      char** ppResponse, ULONGLONG* pcbResponse) override;
  BOOL ProcessRequestFromOrigin(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8, const char* pszOrigin,
                                const char* pRequest, ULONGLONG cbRequest, char** ppResponse,
                                ULONGLONG* pcbResponse) override;

  // SetWorkFolder makes the work folder; null: "OVSignRPC-1.3.100" in the
  // system's temporary folder.
  BOOL SetWorkFolder(const char* pszFolder);
  // DispatchRequest: the road between parse and build: the session (bound
  // to the message's Origin), the method, its answer. 0 with the answer as
  // *ppResult, or the JSON-RPC error code.
  INT DispatchRequest(JSONRPCMessage* pMessage, const char* pszMethodName, IRPCArray* pParams, IRPCItem** ppResult);

  // The session manager while initialised, else null.
  OVRPCSessions* GetSessions() { return m_pSessions; }
  const char* GetWorkFolder() const { return m_szWorkFolder; }
  // The settings groups pages may not change, as read at initialisation.
  ULONGLONG GetForbiddenSettings() const { return m_qwForbiddenSettings; }
  // SetPolicyFile: the policy file the next initialisation reads (null: the
  // settings' own place); tests point it into their folder.
  void SetPolicyFile(const char* pszPath);
  // The remote signing servers pages may reach, as read at initialisation.
  const std::string& GetRemsigServers() const { return m_RemsigServers; }
  // The service's string code page: 1251 until a page sets the run-time
  // parameter "StringEncoding" and the library accepts it. One for the
  // process, as the library's own is.
  static UINT GetStringEncoding() { return s_dwStringEncoding.load(std::memory_order_relaxed); }
  // The LDAP, time-stamp and OCSP servers pages may name besides the
  // configured ones, as read at initialisation.
  const std::string& GetAllowedServers() const { return m_AllowedServers; }
  // IsServerAllowed: 1 when a page may have the library reach the address
  // with its port text: the configured server (null: none) or one of the
  // allowed servers.
  BOOL IsServerAllowed(const char* pszConfiguredAddress, const char* pszConfiguredPort, const char* pszAddress,
                       const char* pszPort) const;
  // The same for the servers of a method, under the lock: the directory's
  // addresses with their ports (multi-strings, null for none), a time-stamp
  // server, an OCSP responder (the settings' one or a named responder of
  // the settings), each against the library's settings and the policy.
  BOOL IsLDAPServerAllowed(const OV_INTERFACE* pLibrary, const char* pszAddresses, const char* pszPorts);
  BOOL IsTSPServerAllowed(const OV_INTERFACE* pLibrary, const char* pszAddress, const char* pszPort);
  BOOL IsOCSPServerAllowed(const OV_INTERFACE* pLibrary, const char* pszAddress, const char* pszPort);


  // LibraryScope holds the service lock for as long as it lives and gives
  // the function table (null while not initialised). Take it around every
  // call into the core library, never around a question to the user, and
  // never inside another.
  class LibraryScope {
   public:
    explicit LibraryScope(OVSignRPC* pService) : m_Lock(pService->m_ServiceLock), m_pService(pService) {}
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
    const OV_INTERFACE* operator->() const { return m_pService->m_Library.m_pInterface; }
    const OV_INTERFACE* Get() const { return m_pService->m_Library.m_pInterface; }
    // The kept trusted-list settings and their flag, guarded by this lock.
    OrvelTSLSettings* KeptTSLSettings() const { return &m_pService->m_KeptTSLSettings; }
    UINT* TSLRestorePending() const { return &m_pService->m_bTSLRestorePending; }
    ULONGLONG* SaveSettings() const { return &m_pService->m_qwSaveSettings; }
    // The Sign Web settings and the warning's record, which the warning
    // updates.
    SignWebSettings* Settings() const { return m_pService->m_pSettings; }
    KeyPreExpirationSettings* KeyPreExpiration() const { return &m_pService->m_KeyPreExpiration; }
    // The number of the key the library holds: changed by whatever loads or
    // resets it.
    RPCLoadedKey* LoadedKey() const { return &m_pService->m_LoadedKey; }

   private:
    std::lock_guard<std::mutex> m_Lock;
    OVSignRPC* m_pService;
  };

  // RunMethod carries a method out by the common handler sequence: the
  // forbidden test, the parameters (count or UnpackParams), the file-access
  // question for each path, the work of a method that calls no export
  // (outside the lock), then under the service lock the record reads,
  // the export and the release of what was read; the parameters are freed,
  // the result written and the library's output freed. It answers 0, 2 for
  // parameters that do not fit, 6 when the result cannot be written, the
  // settings code of a forbidden group, or the export's own code.
  DWORD RunMethod(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult, const RPCMethodSteps& steps);

  // The handlers, one per method of RPCMethods.def.
  // NotBuilt answers a method whose handler does not exist yet.
  DWORD NotBuilt(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // The library's state, its run-time parameters, storage and settings
  // groups (OVSignRPCLibraryMethods.cpp).
  DWORD OnGetVersion(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsInitialized(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnInitialize(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnFinalize(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnResetOperation(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetUIMode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetLanguage(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetRuntimeParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetStorageParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetStorageParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDoesNeedSetSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetFileStoreSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetFileStoreSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetProxySettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetProxySettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetOCSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetOCSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetOCSPAccessInfoModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetOCSPAccessInfoModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDeleteOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetTSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetTSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetLDAPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetLDAPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCMPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetCMPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetKeyMediaSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetKeyMediaSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetSystemProxySettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetOCSPResponseExpireTime(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetTSLSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetTSLSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRefreshFileStore(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Envelopes (RPCEnvelopeMethods.cpp).
  DWORD OnShowSenderInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsEnveloped(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsEnvelopedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFileEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFileToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFileToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopToRecipientsWithOCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFileExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFileToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopToRecipientsWithSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFileRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnvelopFileToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Password protection and crypto sessions (RPCSessionMethods.cpp).
  DWORD OnProtectDataByPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnUnprotectDataByPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionIsInitialized(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionClose(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnClientSessionCreateStep1(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnServerSessionCreateStep1(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnClientSessionCreateStep2(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnServerSessionCreateStep2(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionSave(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionLoad(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionCheckCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionEncrypt(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionDecrypt(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionEncryptContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionDecryptContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSessionGetPeerCertificateInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnClientDynamicKeySessionCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnServerDynamicKeySessionCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnClientDynamicKeySessionLoad(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // The host questions, library contexts and the private-key contexts read
  // in them (OVSignRPCContextMethods.cpp): each handle a token of the page's
  // session, a key let out only after the user's Yes.
  DWORD OnGetHostInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsRemotelyControlled(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxCreate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxFree(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxSetParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxReadPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxReadPrivateKeyBinary(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxFreePrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxEnumOwnCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxGetOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxEnumPrivateKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxExportPrivateKeyPFXContainer(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Hashing, signing, envelopes and authentication data on contexts
  // (RPCContextCryptoMethods.cpp).
  DWORD OnCtxHashBegin(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxHashContinue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxHashEnd(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxHashFree(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxAppendSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxAppendSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxGetSignValue(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxCreateSignerEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxEnvelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxEnvelopWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxEnvelopFileWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxDevelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxCreateAuthData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // The secure channel client and the headers (RPCSecureChannelMethods.cpp).
  DWORD OnSCClientIsRunning(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSCClientStart(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSCClientStop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSCClientAddGate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSCClientRemoveGate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSCClientGetStatistic(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnParseTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnParseCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendFileTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnParseFileTransportHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendFileCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnParseFileCryptoHeader(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Device contexts (RPCDeviceContextMethods.cpp): held by tokens that
  // DevCtxClose retires; a password change is refused.
  DWORD OnDevCtxEnum(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevCtxOpen(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevCtxEnumVirtual(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevCtxClose(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevCtxGetData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDevCtxChangePassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Signed PDF documents (RPCPDFMethods.cpp).
  DWORD OnPDFGetSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnPDFGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnPDFGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnPDFGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnPDFSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnPDFVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxPDFSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxPDFGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // ASiC containers and XAdES signatures (RPCDocumentSignatureMethods.cpp):
  // the item names and the items are compared in count before the library
  // reads them.
  DWORD OnASiCGetASiCType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCGetSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCGetSignReferences(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCGetReference(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxASiCSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxASiCAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxASiCGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCGetSignLevel(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnASiCIsAllContentCovered(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESGetType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESGetSignLevel(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESGetSignReferences(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESGetReference(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnXAdESVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxXAdESSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxXAdESGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Remote signing (RPCRemoteSigningMethods.cpp): only servers of the
  // policy's allow-list are reached.
  DWORD OnRemsigClientGeneratePrivateKeyAsync(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRemsigClientCheckGeneratePrivateKeyStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRemsigClientSignHashAsync(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRemsigClientCheckSignHashStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRemsigClientSignHashesAsync(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRemsigClientCheckSignHashesStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Signing and verification as CMS signed data (OVSignRPCSigningMethods.cpp).
  DWORD OnSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnContinueSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEndSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnBeginVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnContinueVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEndVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSignInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsAlreadySigned(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsFileAlreadySigned(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifySpecific(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendSignBegin(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyDataSpecificBegin(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyHashSpecific(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendSignInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifySpecificInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyFileSpecific(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCreateEmptySign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCreateSigner(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCreateSignerEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendSigner(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendValidationDataToSignerEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsDataInSignedDataAvailable(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsDataInSignedFileAvailable(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetDataFromSignedData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetDataFromSignedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateFromSignedData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateFromSignedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetFileSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyHashOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyDataOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyDataInternalOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyDataOnTimeBeginEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnVerifyFileOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // The streams on operation contexts (OVSignRPCOperationContextMethods.cpp).
  DWORD OnContinueSignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEndSignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnBeginVerifyCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnContinueVerifyCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEndVerifyCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnResetOperationCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnContinueRSASignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEndRSASignCtx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // RSA, ECDSA, raw and NBU signatures (OVSignRPCRSAMethods.cpp).
  DWORD OnSignHashRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSignRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnContinueRSASign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEndRSASign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSignRSAFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSignECDSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawVerifyHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnRawVerifyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnNBUSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnNBUVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Hashing and what signed data holds, unverified (RPCHashMethods.cpp).
  DWORD OnHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnContinueHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEndHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnHashWithParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnHashBeginWithParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnHashFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnHashFileWithParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnShowSignInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsSigned(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsSignedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetFileSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetSignerCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetFileSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetFileSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetFileSignerCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Key generation, requests and the CA's CMP server (RPCKeyGenerationMethods.cpp):
  // a private key reaches a page and the CA changes what it keeps only
  // after the user's Yes.
  DWORD OnGeneratePrivateKeyEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCRInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnChangeOwnCertificatesStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnMakeNewCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnMakeNewCertificateEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnMakeNewOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnModifyOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // The same on a private-key context.
  DWORD OnCtxChangeOwnCertificatesStatus(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxMakeNewOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxMakeNewOwnCertificateEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxMakeNewOwnCertificateWithCR(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxMakeDeviceCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxGetOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCtxModifyOwnOrvelParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Certificates, CRLs, time stamps and OCSP (RPCCertificateMethods.cpp):
  // servers a page names are judged by IsServerAllowed before any connection.
  DWORD OnShowCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSelectCertificateInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificatesCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateInfoEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCheckCertificateByIssuerAndSerial(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCheckCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnParseCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnParseCertificateEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSaveCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSaveCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSaveCertificatesEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificatesFromLDAPByEDRPOUCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateByEmail(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateByNBUCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetReceiversCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateByFingerprint(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificatesByEDRPOUAndDRFOCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnShowCRLs(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCRLsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumCRLs(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCRLDetailedInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSaveCRL(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetTSPByAccessInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCheckTSP(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetOCSPResponseByAccessInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCheckOCSPResponse(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // The file-system methods (RPCFileMethods.cpp): each path checked by the
  // session, then reached as the check resolved it.
  DWORD OnGetInstallPath(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSelectFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSelectFolder(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCreateFolder(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnReadFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnWriteFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetFileSize(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnReadFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnWriteFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDeleteFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnAppendFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnCopyFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // The library's current private key (OVSignRPCKeyMethods.cpp).
  DWORD OnIsPrivateKeyReaded(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnReadPrivateKeyBinary(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnReadPrivateKeyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnResetPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnReadPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnReadPrivateKeySilently(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  // Key media, own certificates, key information and what changes the media
  // (OVSignRPCKeyMediaMethods.cpp): each change and each key handed out
  // waits for the user's Yes.
  DWORD OnGetPrivateKeyMedia(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumKeyMediaTypes(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumKeyMediaDevices(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetKeyMediaTypes(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetKeyMediaDevices(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetKeyMediaDeviceInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnShowOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumOwnCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetPrivateKeyOwnerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetKeyInfoBinary(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetKeyInfoFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificateByKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetCertificatesByKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnChangeSoftwarePrivateKeyPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumJKSPrivateKeys(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnEnumJKSPrivateKeysFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetJKSPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnGetJKSPrivateKeyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsHardwareKeyMedia(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnIsPrivateKeyExists(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnChangePrivateKeyPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnBackupPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnDestroyPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetKeyMediaPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);
  DWORD OnSetKeyMediaUserPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult);

 private:
  INT ProcessMessage(JSONRPCMessage* pMessage, IRPCItem** ppResult);
  INT ChooseSession(JSONRPCMessage* pMessage);
  // ResetForNewPage resets the current private key and puts the kept
  // trusted-list settings back when a page changed them.
  void ResetForNewPage();
  void ReleaseState();
  // CheckPaths asks the session's file-access check for every path
  // parameter that is present, in order; 0 at the first refusal.
  BOOL CheckPaths(JSONRPCMessage* pMessage, const RPCMethodSteps& steps);
  // AskKeyUse asks the request's session the method's private-key question
  // for each operation of dwOperations (bits) on the key numbered qwKey; 0
  // at the first refusal.
  BOOL AskKeyUse(JSONRPCMessage* pMessage, RPCKeyAsk dwAsk, DWORD dwOperations, ULONGLONG qwKey);
  // FixedMediaKeyUse: the private-key question's operations for a read
  // that names no medium: the signing key's when the settings fix the medium
  // (the library then reads it with nobody asked), none otherwise.
  DWORD FixedMediaKeyUse();
  // ResetStreams, under the lock, resets the library's implicit streams:
  // whoever drove one finds it lost at its next step.
  void ResetStreams(const OV_INTERFACE* pLibrary);
  // AskAction asks the request's session the action question (RPCQuestions.h)
  // for the UTF-8 phrase; 0 unless the user said Yes.
  BOOL AskAction(JSONRPCMessage* pMessage, const char* pszAction);
  // EnterStream, under the lock: 0 when the request's session may drive the
  // method's implicit stream, else its code. A stream whose session has
  // gone, or of the default session, is the library's to reset; a stream another page was still
  // driving is lost with it, and its next step answers the library's code
  // for a stream not begun.
  DWORD EnterStream(JSONRPCMessage* pMessage, const RPCMethodSteps& steps, const OV_INTERFACE* pLibrary);
  // LeaveStream, under the lock, records who drives the stream now.
  void LeaveStream(JSONRPCMessage* pMessage, const RPCMethodSteps& steps, DWORD dwCode);
  // ReadKey, under the lock, after a key read with its code: the key has a
  // new number; after a success the owner info goes back to the library
  // and the pre-expiration check leaves its warning's text.
  DWORD ReadKey(const OV_INTERFACE* pLibrary, DWORD dwCode, OrvelOwnerInfo* pOwner, char* pszWarning);
  // AreCMPServersAllowed: 1 when the page's CMP servers (a multi-string, with
  // their ports beside) are each the configured one or of the policy's
  // allowed servers, or when the library is left to its own; 0 otherwise,
  // before any connection.
  BOOL AreCMPServersAllowed(const char* pszServers, const char* pszPorts);
  // ReadSettings makes the Sign Web settings object and reads what pages may
  // change and the warning's record; a failure leaves every group forbidden.
  void ReadSettings();

  RPCMethodTable m_Methods;
  UINT m_bInitializedHere = 0;
  // Set when Initialize loaded the table, which Finalize then unloads.
  UINT m_bLoadedHere = 0;
  BoundLibrary m_Library;
  OVRPCSessions* m_pSessions = nullptr;
  RPCFileSystem* m_pFileSystem = nullptr;
  char m_szWorkFolder[kRPCMaxPath + 1] = {};
  SignWebSettings* m_pSettings = nullptr;
  // Every setter is forbidden until the settings say otherwise.
  ULONGLONG m_qwForbiddenSettings = ~0ULL;
  KeyPreExpirationSettings m_KeyPreExpiration = {};
  std::string m_PolicyFile;
  std::string m_RemsigServers;
  std::string m_AllowedServers;
  RPCLoadedKey m_LoadedKey;
  // Who drives each implicit stream, guarded by the service lock.
  struct StreamOwner {
    BOOL bOwned;
    BOOL bLost;
    char szSession[kRPCSessionIdDigits + 1];
  };
  StreamOwner m_aStreams[kRPCStreams] = {};
  ULONGLONG m_qwSaveSettings = 0;
  UINT m_bTSLRestorePending = 0;
  OrvelTSLSettings m_KeptTSLSettings = {};
  std::mutex m_ServiceLock;
  static std::atomic<UINT> s_dwStringEncoding;
};

#endif
