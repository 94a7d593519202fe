// ov: own unit (file-local names shared with other files)
#include "certificates/cmp/CMPCertificateDownload.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateLookups.h"
#include "certificates/ChainBuilding.h"
#include "certificates/KeyContainerCertificates.h"
#include "certificates/NetFacade.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

constexpr DWORD kProgressDownload = 13;
constexpr DWORD kProgressSearch = 7;
// LoadCertificatesFromCMP appends to the caller's error text up to this size, so a caller that
// passes a buffer has to give it at least 1025 characters.
constexpr size_t kErrorTextSize = 1025;
// The Yes/No button set of a message box; the answers are compared with IDYES.
constexpr UINT kYesNo = 4;

const char* const kTextParseCertificate = OV_TEXT("Виникла помилка при розборі отриманого сертифіката");
const char* const kTextSave = OV_TEXT("Виникла помилка при збереженні отриманого сертифіката");
const char* const kTextCheckReceived = OV_TEXT("Виникла помилка при перевірці завантажених сертифікатів");
const char* const kTextDownloading = OV_TEXT("Завантаження сертифікатів з CMP-сервера ЦСК");
const char* const kTextQuestion = OV_TEXT("Повідомлення оператору");

using CertificateRef = ov::RefHolder<IPKICertificate>;

// An adapter blob freed at the end of its scope.
class FormatsBlob {
 public:
  FormatsBlob() = default;
  ~FormatsBlob() { Free(); }
  // A copy would free the same memory a second time.
  FormatsBlob(const FormatsBlob&) = delete;
  FormatsBlob& operator=(const FormatsBlob&) = delete;
  // Lends the blob to a call that fills it. The holder should be empty then, because the old
  // pointer would be overwritten without being freed.
  Blob* get() { return &m_Blob; }
  void Free() {
    if (m_Blob.data != nullptr && ThePKIFormats() != nullptr)
      ThePKIFormats()->FreeBlob(&m_Blob);
    // The fields are cleared in either case, so a later Free, such as the destructor's, finds
    // nothing to do.
    m_Blob = {0, nullptr};
  }
  // Passes ownership on. A null target frees the data instead, so callers can pass an optional
  // output pointer straight through.
  void MoveTo(Blob* pOut) {
    if (pOut == nullptr)
      return Free();
    *pOut = m_Blob;
    m_Blob = {0, nullptr};
  }

 private:
  Blob m_Blob = {0, nullptr};
};

// The report of a step: into the error text, a box only under the show rule.
DWORD Report(DWORD dwCode, const char* pszMessage, char* pszErrorText, BOOL bShow, HWND hParent) {
  // The code comes back unchanged, so a failing step can report and return in one statement.
  ReportErrorEx(dwCode, nullptr, pszMessage, pszErrorText, bShow, hParent, 0);
  return dwCode;
}

// Allocates a blob through the formats object. The output is emptied before anything that can
// fail, so an error leaves no stale pointer in it.
DWORD AllocData(size_t cb, Blob* pData) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pData == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pData = {0, nullptr};
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!pFormats->AllocBlob(pData, cb))
    return OV_ERROR_MEMORY;
  // The builders copy codes that may be shorter than their field, and these zeros become the
  // padding behind them.
  memset(pData->data, 0, cb);
  return 0;
}

// A text code that fits its field with the NUL; longer ones are refused
// rather than cut, which would ask for another subject's certificates.
bool CodeFits(const char* pszCode, size_t cchMax) {
  // Looks at one character more than fits: with a limit of 7, a code of 7 measures 7 and passes,
  // while any longer one measures 8 and is refused.
  return pszCode != nullptr && pszCode[0] != '\0' && strnlen(pszCode, cchMax + 1) <= cchMax;
}

// The unprotected request of a type around its data.
DWORD WrapRequest(DWORD dwType, const Blob* pData, Blob* pRequest) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (!pFormats->BuildProtectedMessage(dwType, 0, pData, 0, nullptr, nullptr, nullptr, pRequest))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// Takes one certificate out of the store's bundle into the file store.
DWORD SaveEncodedCertificate(const Blob* pEncoded) {
  // The hold is taken before the store pointer is read and lasts to the end of the save, so both
  // happen under it.
  FileStoreHold hold;
  IFSCertificates* pStore = TheStoreCertificates();
  if (!CMPServicesInitialized() || pStore == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  FSCertificateEntry* pEntry = nullptr;
  // The call wants a place for the new entry, which is not used here. Every store failure is
  // folded into one code.
  return pStore->SaveCertificate(pEncoded, &pEntry) == 0 ? 0 : OV_ERROR_FILE_STORE;
}

// The address and port of a call: the caller's, or the settings' (and the
// operator's choice) through GetCMPServerAddress.
DWORD ServerOf(const char* pszAddress, const char* pszPort, HWND hParent, char* pszErrorText, BOOL bSilent,
               const void* pDialogContext, std::string* pAddress, std::string* pPort) {
  // A given address switches the settings off for the port as well: a missing port becomes an
  // empty text and is not looked up.
  if (pszAddress != nullptr && pszAddress[0] != '\0') {
    *pAddress = pszAddress;
    *pPort = pszPort != nullptr ? pszPort : "";
    return 0;
  }
  // Room for 256 characters of address and for a port of five digits, such as 65535, each with its
  // NUL.
  char szAddress[257] = {};
  char szPort[6] = {};
  if (const DWORD r = GetCMPServerAddress(szAddress, szPort, hParent, pszErrorText, bSilent, 0,
                                          pDialogContext != nullptr ? TRUE : FALSE))
    return r;
  *pAddress = szAddress;
  *pPort = szPort;
  return 0;
}

// One exchange in the progress window of the operation.
DWORD Exchange(const std::string& address, const std::string& port, const Blob* pRequest, Blob* pReply,
               bool bProgress, const char* pszProgress, HWND hParent) {
  if (bProgress)
    ShowProgressWindow(kProgressDownload, pszProgress, FALSE, 0, hParent);
  *pReply = {0, nullptr};
  ULONGLONG qwLength = 0;
  const DWORD r =
      CMPExchange(address.c_str(), port.c_str(), pRequest->data, pRequest->length, &pReply->data, &qwLength);
  pReply->length = qwLength;
  // The window is closed before the result is looked at, so a failed exchange does not leave it
  // open.
  if (bProgress)
    CloseProgressWindow(hParent);
  return r;
}

// One of the single-request operations in the CMP client's frame: an
// unprotected request and reply of one of the types; 0 with its data.
DWORD RunDownload(DWORD dwType, const DWORD* pTypes, size_t nTypes, const Blob* pData, const char* pszAddress,
                  const char* pszPort, HWND hParent, char* pszErrorText, const char* pszProgress, Blob* pReplyData) {
  CMPFrame frame;
  frame.pszAddress = pszAddress;
  frame.pszPort = pszPort;
  frame.pszProgressText = pszProgress;
  frame.hParent = hParent;
  frame.pszErrorText = pszErrorText;
  CMPRequest request;
  request.dwType = dwType;
  request.pData = pData;
  CMPReplyRules rules;
  rules.pTypes = pTypes;
  rules.nTypes = nTypes;
  CMPReply reply;
  // On failure pReplyData is left untouched, so the caller's holder stays empty.
  if (const DWORD r = RunCMPOperation(frame, request, rules, &reply))
    return r;
  *pReplyData = reply.data;
  // The data now belongs to the caller. Emptying the field keeps FreeCMPReply from freeing it
  // along with the rest of the reply.
  reply.data = {0, nullptr};
  FreeCMPReply(&reply);
  return 0;
}

// A reply is accepted by the whole set: ProcessCertificateReplyAt takes either type without
// knowing which request was sent. The calls below give the array sizes as the literals 2 and 3, so
// a new entry means changing them too.
const DWORD kCertificateReplyTypes[] = {CMP_REQUEST_CERTIFICATE_BY_ID32, CMP_REQUEST_CERTIFICATE_BY_NBU_CODE};
const DWORD kBundleReplyTypes[] = {CMP_REQUEST_CERTIFICATES_OF_CERTIFICATE, CMP_REQUEST_CERTIFICATES_OF_KEYS,
                                   CMP_REQUEST_CERTIFICATES_BY_OCODE};

// Reads the type of an unprotected reply with status 1 and its data.
DWORD OpenReply(const Blob* pReply, HWND hParent, char* pszErrorText, BOOL bSilent, const void* pDialogContext,
                DWORD* pdwType, Blob* pData) {
  // The dialog context is never read through in this unit; it matters only whether it is null.
  return ProcessCMPReply(nullptr, nullptr, pReply, CMP_LEVEL_PLAIN, CMP_LEVEL_PLAIN, pdwType, nullptr, pData,
                         bSilent, hParent, pszErrorText, nullptr, pDialogContext != nullptr ? TRUE : FALSE);
}

}  // namespace

// A missing entry reads as online, so the network stays usable until the settings are wired in.
bool CMPOffline() {
  const NetEnvironment& env = TheNetEnvironment();
  return env.IsOffline != nullptr && env.IsOffline();
}

bool CMPClientInUse() {
  const CMPEnvironment& env = TheCMPEnvironment();
  UINT bUse = 0;
  char szAddress[CMP_ADDRESS_SIZE] = {};
  char szPort[CMP_PORT_SIZE] = {};
  // The reader fills the address and port as well; they are dropped here because only the switch
  // is wanted.
  return env.ReadCMPSettings != nullptr && env.ReadCMPSettings(&bUse, szAddress, szPort) && bUse != 0;
}

bool CMPSaveLoadedCertificates() {
  const KeyCertificatesEnvironment& env = TheKeyCertificatesEnvironment();
  // Without the settings entry, loaded certificates are not saved.
  return env.SaveLoadedCertificates != nullptr && env.SaveLoadedCertificates();
}

DWORD BuildID32RequestData(DWORD dwID, Blob* pData) {
  if (const DWORD r = AllocData(4, pData))
    return r;
  // The four bytes go out in the machine's own order, low byte first on x86: 0x01020304 becomes 04
  // 03 02 01.
  const uint32_t v = dwID;
  memcpy(pData->data, &v, 4);
  return 0;
}

DWORD BuildNBUCodeRequestData(const char* pszCode, const SYSTEMTIME* pTime, Blob* pData) {
  if (!CodeFits(pszCode, CMP_NBU_CODE_MAX) || pTime == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The data is 35 bytes: the code from byte 0, the time in bytes 7 to 22, and zeros up to the
  // end. The time starts at byte 7 however short the code is.
  if (const DWORD r = AllocData(35, pData))
    return r;
  memcpy(pData->data, pszCode, strlen(pszCode));
  // The fields stand in the order of SYSTEMTIME itself, with the day of the week between the month
  // and the day.
  const WORD fields[8] = {pTime->wYear, pTime->wMonth,  pTime->wDayOfWeek, pTime->wDay,
                          pTime->wHour, pTime->wMinute, pTime->wSecond,    pTime->wMilliseconds};
  for (int i = 0; i < 8; ++i) {
    // Low byte first on any machine: the year 2024 is 0x07E8, so byte 7 gets E8 and byte 8 gets
    // 07. The milliseconds end at byte 22.
    pData->data[7 + 2 * i] = BYTE(fields[i]);
    pData->data[8 + 2 * i] = BYTE(fields[i] >> 8);
  }
  return 0;
}

DWORD BuildOCodeRequestData(const char* pszCode, Blob* pData) {
  if (!CodeFits(pszCode, CMP_OCODE_MAX))
    return OV_ERROR_BAD_PARAMETER;
  // A code shorter than the 37 bytes is followed by zeros. CMP_OCODE_MAX has to stay within this
  // size, or the copy below would run past the blob.
  if (const DWORD r = AllocData(37, pData))
    return r;
  memcpy(pData->data, pszCode, strlen(pszCode));
  return 0;
}

// Builds either of two requests: for the certificates that belong to a certificate, or for those
// of a key or of a list of key identifiers. A given certificate wins, and the key, count and
// identifiers are then ignored.
DWORD BuildCertificatesRequest(IPKIPrivateKey* pKey, DWORD dwCount, const BYTE* const* ppIDs,
                               IPKICertificate* pCertificate, Blob* pRequest) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  FormatsBlob data;
  const BOOL bBuilt =
      pCertificate != nullptr
          ? pFormats->BuildCMPRequestMessage(pCertificate, nullptr, 0, nullptr, 1, 1, 0, data.get())
          : pFormats->BuildCMPRequestMessage(nullptr, pKey, int32_t(dwCount), ppIDs, 1, 1, 0, data.get());
  if (!bBuilt)
    return OV_ERROR_DATA_FORMAT;
  // The type is chosen by the same test as the data above. The two must stay in step, or the
  // server would read the data as the wrong kind of request.
  return WrapRequest(pCertificate != nullptr ? CMP_REQUEST_CERTIFICATES_OF_CERTIFICATE
                                             : CMP_REQUEST_CERTIFICATES_OF_KEYS,
                     data.get(), pRequest);
}

DWORD CheckReceivedCertificate(IPKICertificate* pCertificate, const SYSTEMTIME* pTime) {
  if (pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // CheckCertificate takes the address of a pointer, so it gets that of a local copy.
  IPKICertificate* p = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &p, pTime, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

DWORD CheckReceivedBundle(const Blob* pBundle) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  ov::RefHolder<IPKISignedData> bundle;
  if (pBundle == nullptr || !pFormats->DecodeSignedData(pBundle, bundle.out()) || !bundle)
    return OV_ERROR_DATA_FORMAT;
  // The number of certificates is not asked for; the loop runs until an index yields none. An end
  // at index 0 means an empty bundle, which is a format error.
  DWORD dwIndex = 0;
  for (;; ++dwIndex) {
    CertificateRef certificate;
    if (!pFormats->GetSignedDataCertificate(bundle.get(), dwIndex, certificate.out()) || !certificate)
      break;
    // One certificate that fails its check fails the whole bundle. The holder inside the loop lets
    // go of each certificate before the next is read.
    if (const DWORD r = CheckReceivedCertificate(certificate.get(), nullptr))
      return r;
  }
  return dwIndex == 0 ? OV_ERROR_DATA_FORMAT : 0;
}

namespace {

// The bundle of a reply that went through: every certificate checked,
// saved or not; the import then takes its issuers from the file store
// only, never from the bundle. The data moves to pBundle or is freed.
DWORD AcceptBundle(FormatsBlob* pData, HWND hParent, char* pszErrorText, BOOL bSave, Blob* pBundle, BOOL bSilent,
                   BOOL bHideErrors, const void* pDialogContext, BOOL bShow) {
  // The whole bundle is checked before the import starts, so one bad certificate keeps all the
  // others out of the file store as well.
  if (const DWORD r = CheckReceivedBundle(pData->get()))
    return Report(r, kTextCheckReceived, pszErrorText, bShow, hParent);
  if (bSave) {
    // The import is given the error text and the window itself, so its failure is returned without
    // a second report.
    if (const DWORD r = ImportReceivedCertificates(pData->get(), bSilent, hParent, nullptr, pszErrorText,
                                                   TheStoreCertificates(), FALSE, !bHideErrors, TRUE,
                                                   pDialogContext != nullptr))
      return r;
  }
  // Reached only on success. On the earlier returns the data stays with the caller's holder, which
  // frees it.
  pData->MoveTo(pBundle);
  return 0;
}

// The one certificate of a reply that went through, checked at the time.
DWORD AcceptCertificate(FormatsBlob* pData, HWND hParent, char* pszErrorText, BOOL bSave,
                        IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  SPKIFormats* pFormats = ThePKIFormats();
  const BOOL bShow = GetCertificateDialogs();
  CertificateRef certificate;
  // The steps run in a fixed order: decode, check, save, hand over. A certificate that fails its
  // check is therefore never stored, and one that cannot be stored is not returned.
  if (pFormats == nullptr || !pFormats->DecodeCertificate(pData->get(), certificate.out()) || !certificate)
    return Report(OV_ERROR_BAD_CERTIFICATE, kTextParseCertificate, pszErrorText, bShow, hParent);
  if (const DWORD r = CheckReceivedCertificate(certificate.get(), pTime))
    return Report(r, kTextCheckReceived, pszErrorText, bShow, hParent);
  if (bSave) {
    // The bytes are stored as they were received, not encoded anew from the decoded object.
    if (const DWORD r = SaveEncodedCertificate(pData->get()))
      return Report(r, kTextSave, pszErrorText, bShow, hParent);
  }
  // The reference passes to the caller, who has to release it. Without an output pointer it stays
  // with the holder and ends with it.
  if (ppCertificate != nullptr)
    *ppCertificate = certificate.Detach();
  return 0;
}

bool Among(DWORD dwType, const DWORD* pTypes, size_t nTypes) {
  for (size_t i = 0; i < nTypes; ++i)
    if (pTypes[i] == dwType)
      return true;
  return false;
}

}  // namespace

DWORD ProcessCertificatesReply(const Blob* pReply, HWND hParent, char* pszErrorText, BOOL bSave, Blob* pBundle,
                               BOOL bSilent, BOOL bHideErrors, const void* pDialogContext) {
  if (pBundle != nullptr)
    *pBundle = {0, nullptr};
  // Either flag keeps the opening of the reply quiet, but both are passed on separately below,
  // because the import treats silence and hidden errors differently.
  const BOOL bQuiet = bSilent || bHideErrors;
  // With a dialog context, boxes are shown even when the certificate dialogs are switched off.
  const BOOL bShow = !bQuiet && (pDialogContext != nullptr || GetCertificateDialogs());
  DWORD dwType = 0;
  FormatsBlob data;
  if (const DWORD r = OpenReply(pReply, hParent, pszErrorText, bQuiet, pDialogContext, &dwType, data.get()))
    return r;
  // The type is checked before the data is decoded, so a valid reply to another kind of request is
  // refused by its type.
  if (!Among(dwType, kBundleReplyTypes, 3))
    return Report(OV_ERROR_DATA_FORMAT, CMPTextWrongType(), pszErrorText, bShow, hParent);
  return AcceptBundle(&data, hParent, pszErrorText, bSave, pBundle, bSilent, bHideErrors, pDialogContext, bShow);
}

DWORD ProcessCertificateReply(const Blob* pReply, HWND hParent, char* pszErrorText, BOOL bSave,
                              IPKICertificate** ppCertificate) {
  return ProcessCertificateReplyAt(pReply, hParent, pszErrorText, bSave, ppCertificate, nullptr);
}

DWORD ProcessCertificateReplyAt(const Blob* pReply, HWND hParent, char* pszErrorText, BOOL bSave,
                                IPKICertificate** ppCertificate, const SYSTEMTIME* pTime) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  DWORD dwType = 0;
  FormatsBlob data;
  if (const DWORD r = OpenReply(pReply, hParent, pszErrorText, FALSE, nullptr, &dwType, data.get()))
    return r;
  if (!Among(dwType, kCertificateReplyTypes, 2))
    return Report(OV_ERROR_DATA_FORMAT, CMPTextWrongType(), pszErrorText, GetCertificateDialogs(), hParent);
  return AcceptCertificate(&data, hParent, pszErrorText, bSave, ppCertificate, pTime);
}

// Asks a list of servers, separated by ';', one after another for a bundle, and stops at the first
// whose reply is accepted. Earlier failures are passed over; when all fail, the result and the
// error text are those of the last server.
DWORD LoadCertificatesFromCMP(IPKIPrivateKey* pKey, DWORD dwCount, const BYTE* const* ppIDs,
                              IPKICertificate* pCertificate, const char* pszAddress, const char* pszPort,
                              HWND hParent, BOOL bSave, Blob* pBundle, BOOL bSilent, BOOL bHideErrors,
                              char* pszErrorText, const void* pDialogContext) {
  if (pBundle != nullptr)
    *pBundle = {0, nullptr};
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (CMPOffline())
    return OV_ERROR_OFFLINE_MODE;
  // Dialogs that are switched off make the call quiet, unless a dialog context was passed.
  const bool bQuiet = bSilent || (pDialogContext == nullptr && !GetCertificateDialogs());
  std::string addresses, port;
  if (const DWORD r =
          ServerOf(pszAddress, pszPort, hParent, pszErrorText, bQuiet, pDialogContext, &addresses, &port))
    return r;
  FormatsBlob request;
  // Built once, before the loop, so each server gets the same bytes, and these are also the ones
  // written into the error text.
  if (const DWORD r = BuildCertificatesRequest(pKey, dwCount, ppIDs, pCertificate, request.get()))
    return Report(r, CMPTextBuild(), pszErrorText, !bQuiet, hParent);

  std::vector<std::string> list;
  for (size_t at = 0; at <= addresses.size();) {
    // A missing ';' takes the end of the text as the end of the piece. Empty pieces are skipped:
    // "a;;b" gives "a" and "b", and at = 5 then ends the loop.
    const size_t end = std::min(addresses.find(';', at), addresses.size());
    if (end > at)
      list.push_back(addresses.substr(at, end - at));
    at = end + 1;
  }
  // Without this entry the loop below would not run and the starting value 0 would be returned as
  // a success. An empty address still goes through one exchange.
  if (list.empty())
    list.push_back("");
  DWORD dwResult = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const bool bLast = i + 1 == list.size();
    // A fresh holder per server frees the previous reply before the next one is received.
    FormatsBlob reply;
    dwResult = Exchange(list[i], port, request.get(), reply.get(), !bQuiet, kTextDownloading, hParent);
    if (dwResult != 0) {
      // With servers still left to ask, a failed exchange is not reported.
      if (bLast) {
        char szMessage[512] = {};
        snprintf(szMessage, sizeof szMessage, "%s %s:%s", CMPTextExchange(), list[i].c_str(), port.c_str());
        Report(dwResult, szMessage, pszErrorText, !bQuiet && !bHideErrors, hParent);
      }
      continue;
    }
    // Only the last server's refusal reaches the operator.
    char szIgnored[kErrorTextSize] = {};
    // For the earlier servers the text goes into a buffer that is thrown away and the call is made
    // silent. A reply that arrived but was refused leads on to the next server, just as a failed
    // exchange does.
    dwResult = ProcessCertificatesReply(reply.get(), hParent, bLast ? pszErrorText : szIgnored, bSave, pBundle,
                                        bLast ? bSilent : TRUE, bHideErrors, pDialogContext);
    if (dwResult == 0)
      return 0;
    if (bLast && pszErrorText != nullptr) {
      // The operator's text names the server and carries the request.
      char szServer[kErrorTextSize] = {};
      FormatCMPServerInfoText(nullptr, nullptr, list[i].c_str(), port.c_str(), szServer, sizeof szServer);
      char* pszBase64 = Base64Encode(request.get(), nullptr);
      PutSentenceEnd(pszErrorText, kErrorTextSize - 1);
      // Starting at the current length makes the builder append after the refusal's own text,
      // which was closed as a sentence just before. The size is the one assumed for the caller's
      // buffer.
      TextBuilder(pszErrorText, kErrorTextSize - 1, strlen(pszErrorText))
          .Append(szServer)
          .Append(OV_TEXT("Запит на отримання сертифікатів"))
          .Append(": ")
          .Append(pszBase64 != nullptr ? pszBase64 : "")
          .Append(".\n");
      // Freed only after the text has been appended. The encoder may have returned null, in which
      // case an empty text was written.
      CodecFreeMemory(pszBase64);
    }
  }
  // The last server's code, whatever the earlier ones answered.
  return dwResult;
}

DWORD LoadCertificateByID32FromCMP(DWORD dwID, const char* pszAddress, const char* pszPort, HWND hParent,
                                   char* pszErrorText, BOOL bSave, IPKICertificate** ppCertificate) {
  return LoadCertificateByID32FromCMPAt(dwID, pszAddress, pszPort, hParent, pszErrorText, bSave, ppCertificate,
                                        nullptr);
}

DWORD LoadCertificateByID32FromCMPAt(DWORD dwID, const char* pszAddress, const char* pszPort, HWND hParent,
                                     char* pszErrorText, BOOL bSave, IPKICertificate** ppCertificate,
                                     const SYSTEMTIME* pTime) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  FormatsBlob data;
  if (const DWORD r = BuildID32RequestData(dwID, data.get()))
    return r;
  FormatsBlob reply;
  if (const DWORD r = RunDownload(CMP_REQUEST_CERTIFICATE_BY_ID32, kCertificateReplyTypes, 2, data.get(), pszAddress,
                                  pszPort, hParent, pszErrorText, OV_TEXT("Завантаження сертифіката з CMP-сервера ЦСК"),
                                  reply.get()))
    return r;
  // The reply data is decoded, checked at pTime and saved if asked, in the same way as for a reply
  // that a caller passes in.
  return AcceptCertificate(&reply, hParent, pszErrorText, bSave, ppCertificate, pTime);
}

DWORD LoadCertificateByNBUCodeFromCMP(const char* pszCode, const SYSTEMTIME* pTime, const char* pszAddress,
                                      const char* pszPort, HWND hParent, char* pszErrorText, BOOL bSave,
                                      IPKICertificate** ppCertificate) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  SYSTEMTIME now = {};
  // Without a time the current UTC time is used, both in the request and in the check of the
  // certificate received. Read once, it is the same moment in both.
  if (pTime == nullptr) {
    GetSystemTime(&now);
    pTime = &now;
  }
  FormatsBlob data;
  if (const DWORD r = BuildNBUCodeRequestData(pszCode, pTime, data.get()))
    return Report(r, CMPTextBuild(), pszErrorText, GetCertificateDialogs(), hParent);
  FormatsBlob reply;
  if (const DWORD r = RunDownload(CMP_REQUEST_CERTIFICATE_BY_NBU_CODE, kCertificateReplyTypes, 2, data.get(),
                                  pszAddress, pszPort, hParent, pszErrorText,
                                  OV_TEXT("Завантаження сертифікату з CMP-сервера ЦСК"), reply.get()))
    return r;
  return AcceptCertificate(&reply, hParent, pszErrorText, bSave, ppCertificate, pTime);
}

DWORD LoadCertificatesByOCodeFromCMP(const char* pszCode, const char* pszAddress, const char* pszPort, HWND hParent,
                                     BOOL bSave, Blob* pBundle) {
  if (pBundle != nullptr)
    *pBundle = {0, nullptr};
  FormatsBlob data;
  // This call has no error-text parameter, so a failure can be seen only in a box or in the
  // returned code.
  if (const DWORD r = BuildOCodeRequestData(pszCode, data.get()))
    return Report(r, CMPTextBuild(), nullptr, GetCertificateDialogs(), hParent);
  FormatsBlob reply;
  if (const DWORD r = RunDownload(CMP_REQUEST_CERTIFICATES_BY_OCODE, kBundleReplyTypes, 3, data.get(), pszAddress,
                                  pszPort, hParent, nullptr, kTextDownloading, reply.get()))
    return r;
  // A null pBundle is allowed: the certificates are then checked, saved if asked, and the data is
  // freed.
  return AcceptBundle(&reply, hParent, nullptr, bSave, pBundle, FALSE, FALSE, nullptr, GetCertificateDialogs());
}

// Looks for the certificate in the stores first and on the server second, then does the same for
// its chain to a root. Each download follows the failed lookup it is meant to cure and, with
// dialogs on, a question to the operator.
DWORD FindCertificateByID32OrCMP(DWORD dwID, IPKICertificate** ppCertificate, BOOL bCheck, const SYSTEMTIME* pTime,
                                 const char* pszAddress, const char* pszPort, HWND hParent) {
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (ppCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const BOOL bDialogs = GetCertificateDialogs();
  const bool bSave = CMPSaveLoadedCertificates();
  auto ask = [&](const char* pszQuestion) {
    // With the dialogs off nobody can answer, so the question counts as agreed and the download
    // goes ahead.
    return !bDialogs || ShowMessageBox(hParent, pszQuestion, kTextQuestion, kYesNo | OV_MB_DEFAULT_DESKTOP_ONLY) ==
                            IDYES;
  };
  CertificateRef certificate;
  if (bDialogs)
    ShowProgressWindow(kProgressSearch, OV_TEXT("Пошук сертифіката"), FALSE, 0, hParent);
  const DWORD dwFound = FindCertificateByID32(TheCertificateLookupServices(), dwID, certificate.out(), 0, nullptr, 0);
  if (bDialogs)
    CloseProgressWindow(hParent);
  if (dwFound != 0) {
    Report(dwFound, OV_TEXT("Виникла помилка при пошуку сертифіката"), nullptr, bDialogs, hParent);
    // Only a missing or bad certificate can be cured by a download. Other failures, and any
    // failure while offline, are returned as they are.
    if ((dwFound != OV_ERROR_BAD_CERTIFICATE && dwFound != OV_ERROR_CERTIFICATE_NOT_FOUND) || CMPOffline())
      return dwFound;
    if (!ask(OV_TEXT("Завантажити сертифікат з CMP-сервера ЦСК?")))
      return OV_ERROR_CANCELED;
    const DWORD r =
        LoadCertificateByID32FromCMP(dwID, pszAddress, pszPort, hParent, nullptr, bSave, certificate.out());
    // When the download needed an operator dialog that could not be shown, the caller gets the
    // result of the search instead, which says what is actually wrong.
    if (r != 0)
      return r == OV_ERROR_NO_OPERATOR_DIALOG ? dwFound : r;
  }
  // The chain is checked for a certificate just downloaded as well as for one found in the stores.
  const DWORD dwChain = CheckStoreChainToRoot(TheTrustedListServices(), certificate.get());
  if (dwChain != 0) {
    Report(dwChain, OV_TEXT("Виникла помилка при перевірці ланцюжка сертифікатів"), nullptr, bDialogs, hParent);
    // The chain download below writes its certificates to the file store, so it is not offered
    // when loaded certificates may not be saved.
    if ((dwChain != OV_ERROR_BAD_CERTIFICATE && dwChain != OV_ERROR_CERTIFICATE_NOT_FOUND) || !bSave || CMPOffline())
      return dwChain;
    if (!ask(OV_TEXT("Завантажити ланцюжок сертифікатів з CMP-сервера ЦСК?")))
      return OV_ERROR_CANCELED;
    const DWORD r = LoadCertificatesFromCMP(nullptr, 0, nullptr, certificate.get(), pszAddress, pszPort, hParent,
                                            TRUE, nullptr, FALSE, FALSE, nullptr, nullptr);
    // As above, a dialog that could not be shown gives way to the chain failure that led here.
    if (r != 0)
      return r == OV_ERROR_NO_OPERATOR_DIALOG ? dwChain : r;
  }
  // This check runs last, after the chain download, so that certificates saved by it are already
  // in the store.
  if (bCheck) {
    IPKICertificate* p = certificate.get();
    if (const DWORD r = CheckCertificate(nullptr, nullptr, 0, &p, pTime, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
      return Report(r, OV_TEXT("Виникла помилка при перевірці сертифіката"), nullptr, bDialogs, hParent);
  }
  *ppCertificate = certificate.Detach();
  return 0;
}

DWORD FindRawSignerCertificate(DWORD dwID, const std::function<DWORD(IPKICertificate*)>& confirm,
                               IPKICertificate** ppCertificate, const SYSTEMTIME* pTime, HWND hParent) {
  if (ppCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppCertificate = nullptr;
  const DWORD dwFound =
      FindStoredRawSignerCertificate(TheCertificateLookupServices(), dwID, confirm, ppCertificate, pTime);
  // A success returns here as well, since 0 is neither of the two codes, and ppCertificate is then
  // already filled by the search.
  if ((dwFound != OV_ERROR_BAD_CERTIFICATE && dwFound != OV_ERROR_CERTIFICATE_NOT_FOUND) || CMPOffline())
    return dwFound;
  const BOOL bDialogs = GetCertificateDialogs();
  if (bDialogs && ShowMessageBox(hParent, OV_TEXT("Завантажити сертифікат з CMP-сервера ЦСК?"), kTextQuestion,
                                 kYesNo | OV_MB_DEFAULT_DESKTOP_ONLY) != IDYES)
    return OV_ERROR_CANCELED;
  CertificateRef certificate;
  // Loaded with saving switched off and with its own holder, so that a certificate which confirm
  // rejects reaches neither the store nor the caller.
  const DWORD r =
      LoadCertificateByID32FromCMPAt(dwID, nullptr, nullptr, hParent, nullptr, FALSE, certificate.out(), pTime);
  if (r != 0)
    return r == OV_ERROR_NO_OPERATOR_DIALOG ? dwFound : r;
  // Four bytes name no certificate for sure: only the one the signature
  // accepts is kept.
  if (const DWORD c = confirm(certificate.get()))
    return c;
  FormatsBlob encoded;
  // The bytes received are gone by now, so the certificate is encoded again for the store. The
  // result of the save is not used: the certificate is returned even when it could not be stored.
  if (CMPSaveLoadedCertificates() && ThePKIFormats()->EncodeObject(certificate.get(), encoded.get()))
    SaveEncodedCertificate(encoded.get());
  *ppCertificate = certificate.Detach();
  return 0;
}
