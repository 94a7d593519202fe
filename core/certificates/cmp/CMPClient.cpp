// The CMP exchange, the checks of every reply and the frame of one CMP
// operation (CMPClient.h).
// ov: own unit (file-local names shared with other files)

#include "certificates/cmp/CMPClient.h"

#include <string.h>

#include "SecureWipe.h"
#include "authui/CertificateListResult.h"
#include "certificates/CertificateCheck.h"
#include "certificates/NetFacade.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsLists.h"
#include "frame/OperatorMessages.h"

namespace {

// The progress window kind of the CMP operations.
constexpr DWORD kCMPProgressKind = 13;
// Room of the formats object's texts (issuer names, DNS lists).
constexpr size_t kTextRoom = 2048;

// Silence wins over everything: with bSilent set nothing is shown, whatever the other two say.
// Otherwise either the caller's own dialog flag or the library-wide dialog setting is enough.
BOOL ShowRule(BOOL bSilent, BOOL bDialogs) {
  return !bSilent && (bDialogs || GetCertificateDialogs());
}

// Passes the code and message on even when bShow is off, so pszErrorText can still carry the error
// of a silent call.
void Report(DWORD dwCode, const char* pszMessage, char* pszErrorText, BOOL bShow, HWND hParent) {
  ReportErrorEx(dwCode, nullptr, pszMessage, pszErrorText, bShow, hParent, 0);
}

// Words the refusal by the protection the reply actually has, not by the one that was wanted.
// ProcessCMPReply uses it for a level out of the caller's range and for a level it has no branch
// for.
const char* LevelText(DWORD dwLevel) {
  switch (dwLevel) {
    case CMP_LEVEL_PLAIN:
      return OV_TEXT("Відповідь від CMP-сервера ЦСК не захищена");
    case CMP_LEVEL_SIGNED:
      return OV_TEXT("Відповідь від CMP-сервера ЦСК підписана");
    case CMP_LEVEL_ENVELOPED:
      return OV_TEXT("Відповідь від CMP-сервера ЦСК зашифрована");
    default:
      return OV_TEXT("Відповідь від CMP-сервера ЦСК має невідомий формат");
  }
}

const char* ServerCertificateText() {
  return OV_TEXT("Виникла помилка при пошуку та визначенні статусу сертифіката CMP-сервера ЦСК");
}
const char* ServerCertificateParseText() {
  return OV_TEXT("Виникла помилка при розборі сертифіката CMP-сервера ЦСК");
}

// The check of the certificate that signed a reply: the full check (status
// and chain to a held authority), then that it is a CMP server's at all; a
// subscriber's valid certificate does not speak for the server.
DWORD CheckServerSigner(SPKIFormats* pFormats, const char* pszIssuer, const BYTE* pSerial, DWORD dwHashKind,
                        IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  // The signer is looked up by issuer and serial number, so the certificate the signature is later
  // verified with is the one this check returned.
  DWORD r = CheckCertificate(pszIssuer, pSerial, dwHashKind, ppCertificate, nullptr, 0, nullptr, FALSE, FALSE,
                             nullptr, nullptr);
  if (r != 0)
    return r;
  // A result of 0 without a certificate is refused as well, since the callers use the certificate
  // right after a success.
  if (*ppCertificate == nullptr || !pFormats->CertificateMatchesSubjectType(2, 1, *ppCertificate)) {
    // The reference is dropped and the output nulled, so a failed check leaves the caller nothing
    // to release or to use by mistake.
    if (*ppCertificate != nullptr)
      (*ppCertificate)->Release();
    *ppCertificate = nullptr;
    return OV_ERROR_BAD_CERTIFICATE;
  }
  return 0;
}

// Without a list of types the reply must repeat the request's type: a request of type 12 then
// accepts only a reply of type 12. With a list, only the list counts, and the request's own type
// passes only if it is in it.
bool TypeAccepted(const CMPRequest& request, const CMPReplyRules& rules, DWORD dwType) {
  if (rules.nTypes == 0 || rules.pTypes == nullptr)
    return dwType == request.dwType;
  for (size_t i = 0; i < rules.nTypes; ++i) {
    if (rules.pTypes[i] == dwType)
      return true;
  }
  return false;
}

}  // namespace

// Copies with truncation and always terminates the output. A null input gives an empty string, and
// a null or zero-sized output is left alone.
void CopyCMPText(char* pszOut, size_t cbOut, const char* pszIn) {
  if (pszOut == nullptr || cbOut == 0)
    return;
  size_t n = pszIn != nullptr ? strlen(pszIn) : 0;
  // One byte is kept for the terminator: with cbOut 5 and "proxy" n drops from 5 to 4 and the
  // output is "prox".
  if (n >= cbOut)
    n = cbOut - 1;
  if (n != 0)
    memcpy(pszOut, pszIn, n);
  pszOut[n] = '\0';
}

// Lets the operator pick the server's certificate and decodes it into a certificate object that
// the caller releases. A dialog failure, cancelling included, is returned as it came.
DWORD ChooseCMPServerCertificate(HWND hParent, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  void* pResult = nullptr;
  DWORD r = ShowCertificateListDialog(OV_TEXT("Сертифікат CMP-сервера ЦСК"), 1, nullptr, &pResult, hParent);
  if (r != 0)
    return r;
  const auto* pList = static_cast<const CertificateListResult*>(pResult);
  // Only the first certificate of the list is used. An empty list leaves *ppCertificate null,
  // which the last line turns into a format error.
  if (pList != nullptr && pList->dwCount != 0) {
    Blob encoded = {pList->pdwLengths[0], const_cast<BYTE*>(pList->ppCertificates[0])};
    ThePKIFormats()->DecodeCertificate(&encoded, ppCertificate);
  }
  // The encoded blob only points into the dialog's result, so the result may be freed only after
  // decoding.
  FreeCertificateListResult(pResult);
  return *ppCertificate != nullptr ? 0 : OV_ERROR_DATA_FORMAT;
}

// One shared instance for the process, zeroed at first. A callback that was not set is null, which
// is why the users test each one before calling it.
CMPEnvironment& TheCMPEnvironment() {
  static CMPEnvironment s_Environment = {};
  return s_Environment;
}

BOOL CMPServicesInitialized() {
  return ThePKIFormats() != nullptr && TheFileStoreState().dwRefCount != 0;
}

// Sends one request and returns the raw answer, unchecked. On success the caller owns *ppReply and
// frees it through the formats object's FreeBlob; on failure both outputs stay null and zero.
DWORD CMPExchange(const char* pszAddress, const char* pszPort, const BYTE* pRequest, ULONGLONG qwRequestLength,
                  BYTE** ppReply, ULONGLONG* pqwReplyLength) {
  if (ppReply == nullptr || pqwReplyLength == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppReply = nullptr;
  *pqwReplyLength = 0;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  ProxySettings proxy = {};
  const NetEnvironment& net = TheNetEnvironment();
  // Without the callback, or when it reports no proxy in use, the send gets a null proxy.
  const BOOL bProxy = net.GetProxySettingsInUse != nullptr && net.GetProxySettingsInUse(&proxy);
  NetBlob request = {qwRequestLength, const_cast<BYTE*>(pRequest)};
  NetBlob answer = {0, nullptr};
  DWORD r = NetSendRequest(NET_KIND_CMP, bProxy ? &proxy : nullptr, pszAddress, pszPort, &request, &answer, 0);
  // The wipe comes before the result is tested, so the failure path leaves no proxy settings on
  // the stack either.
  ov::SecureWipe(&proxy, sizeof proxy);
  if (r != 0)
    return r;
  Blob copy = {0, nullptr};
  // The answer moves from the network layer's memory to the formats object's, so that callers need
  // only one way of freeing. An empty answer is not an error here; ProcessCMPReply refuses it.
  if (!pFormats->AllocBlob(&copy, answer.cbData)) {
    NetFreeMemory(&answer);
    return OV_ERROR_MEMORY;
  }
  if (answer.cbData != 0)
    memcpy(copy.data, answer.pbData, (size_t)answer.cbData);
  NetFreeMemory(&answer);
  *ppReply = copy.data;
  *pqwReplyLength = copy.length;
  return 0;
}

// Finds out how the reply is protected, refuses levels out of the range, checks the signer where
// there is one, and only then takes type, status and data. With pdwStatus given, the result is 0
// for any server status and the caller must judge it; without it, anything but
// CMP_STATUS_PROCESSED becomes an error.
DWORD ProcessCMPReply(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pReply, DWORD dwLowestLevel,
                      DWORD dwHighestLevel, DWORD* pdwReplyType, DWORD* pdwStatus, Blob* pData, BOOL bSilent,
                      HWND hParent, char* pszErrorText, IPKICertificate** ppServerCertificate, BOOL bDialogs) {
  ClearErrorOutputs(nullptr, pszErrorText);
  if (ppServerCertificate != nullptr)
    *ppServerCertificate = nullptr;
  if (pData != nullptr)
    *pData = Blob{0, nullptr};
  const BOOL bShow = ShowRule(bSilent, bDialogs);
  // Ties reporting and returning together, so each refusal made through it reports the same code
  // that the caller receives.
  auto fail = [&](DWORD dwCode, const char* pszMessage) {
    Report(dwCode, pszMessage, pszErrorText, bShow, hParent);
    return dwCode;
  };
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pReply == nullptr || pReply->data == nullptr || pReply->length == 0)
    return fail(OV_ERROR_DATA_FORMAT, CMPTextParse());

  DWORD dwSenderKind = 0, dwFamily = 0, dwLevel = 0;
  ULONGLONG qwValue = 0, qwIdentifierValue = 0;
  char szIssuer[kTextRoom] = "";
  BYTE serial[20] = {};
  BYTE identifier[80] = {};
  PKIRef<IPKICAMessage> message;
  if (!pFormats->DetectContentType(pReply, &dwSenderKind, &qwValue, szIssuer, serial, identifier,
                                   &qwIdentifierValue, &dwFamily, &dwLevel, message.out()) ||
      !message)
    return fail(OV_ERROR_DATA_FORMAT, CMPTextParse());
  // Both bounds are inclusive: with both set to CMP_LEVEL_SIGNED, neither a plain nor an enveloped
  // reply gets further. This stands before any key is used, so a caller that needs protection must
  // set the lowest level accordingly.
  if (dwLevel < dwLowestLevel || dwLevel > dwHighestLevel)
    return fail(OV_ERROR_NOT_SUPPORTED, LevelText(dwLevel));

  ULONGLONG qwType = 0, qwStatus = 0;
  Blob data = {0, nullptr};
  PKIRef<IPKICertificate> server;
  // No signer exists at this level, so `server` stays null and nothing here vouches for the type,
  // status or data. Callers that accept plain replies must check the contents themselves.
  if (dwLevel == CMP_LEVEL_PLAIN) {
    PKIRef<IPKIContentInfo> info;
    IPKIFormatsLibrary* pLibrary = pFormats->GetPKIInterface();
    if (pLibrary == nullptr ||
        pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) != 0 || !info ||
        info->Decode(pReply) != 0 ||
        !pFormats->OpenProtectedMessage(info.get(), nullptr, nullptr, nullptr, nullptr, 0, &qwType, &qwStatus, &data))
      return fail(OV_ERROR_DATA_FORMAT, CMPTextParse());
  } else if (dwLevel == CMP_LEVEL_SIGNED || dwLevel == CMP_LEVEL_ENVELOPED) {
    // Maps the message's algorithm family to the hash kind that the certificate check takes:
    // family 2 gives 2, family 3 gives 7, and everything else gives 1.
    const DWORD dwHashKind = dwFamily == 2 ? 2 : dwFamily == 3 ? 7 : 1;
    // A signed reply names its signer; an enveloped one names the own
    // certificate as its recipient, and its signer only inside.
    if (dwLevel == CMP_LEVEL_SIGNED) {
      // The check below needs an issuer and a serial number, so a signed reply that identifies its
      // sender in another way is refused.
      if (dwSenderKind != 1)
        return fail(OV_ERROR_DATA_FORMAT, CMPTextParse());
      DWORD r = CheckServerSigner(pFormats, szIssuer, serial, dwHashKind, server.out());
      if (r != 0)
        return fail(r, ServerCertificateText());
    }
    DWORD dwKind = 0;
    ULONGLONG qwEnvelopeValue = 0;
    char szSigner[kTextRoom] = "";
    BYTE signerSerial[20] = {};
    PKIRef<IPKIObject> inner;
    // For a signed reply `server` is already filled in; for an enveloped one it is still null, and
    // the signer's issuer and serial number come out of this call. The kind found must equal the
    // level detected earlier, so the level that passed the range check is the one being processed.
    if (!pFormats->UnwrapCAMessage(message.get(), pKey, pCertificate, server.get(), nullptr, 0, &dwKind,
                                   &qwEnvelopeValue, szSigner, signerSerial, inner.out(), nullptr) ||
        !inner || dwKind != dwLevel)
      return fail(OV_ERROR_DATA_FORMAT, CMPTextParse());
    if (dwLevel == CMP_LEVEL_ENVELOPED) {
      // The signer becomes known only after decryption, so its check comes here, still before the
      // contents are verified and used.
      DWORD r = CheckServerSigner(pFormats, szSigner, signerSerial, dwHashKind, server.out());
      if (r != 0)
        return fail(r, ServerCertificateText());
      uint32_t bBothUsages = 0;
      if (!pFormats->CertificateHasSignatureAndAgreementUsage(server.get(), &bBothUsages))
        return fail(OV_ERROR_DATA_FORMAT, ServerCertificateParseText());
    }
    PKIRef<IPKISignedData> signedData;
    // Type, status and data are taken from the call that verifies the message with the checked
    // server certificate, not from the earlier detection.
    if (inner->QueryInterface(PKI_IID_SIGNED_DATA, signedData.outVoid()) != 0 || !signedData ||
        !pFormats->VerifyProtectedMessage(nullptr, dwLevel, signedData.get(), server.get(), &qwType, &qwStatus,
                                          &data))
      return fail(OV_ERROR_DATA_FORMAT, OV_TEXT("Виникла помилка при відкритті відповіді від CMP-сервера ЦСК"));
  } else {
    return fail(OV_ERROR_NOT_SUPPORTED, LevelText(dwLevel));
  }

  // Set before the status is judged, so the caller can see the reply's type even when a refusing
  // status makes the call fail.
  if (pdwReplyType != nullptr)
    *pdwReplyType = (DWORD)qwType;
  if (pdwStatus != nullptr) {
    *pdwStatus = (DWORD)qwStatus;
  } else if (qwStatus != CMP_STATUS_PROCESSED) {
    // Statuses 8 and 9 get codes of their own, so status 9 returns OV_ERROR_CERTIFICATE_NOT_FOUND
    // and the caller can tell "no such certificate" from a broken reply. The rest share the format
    // error.
    const DWORD dwCode = qwStatus == 8   ? OV_ERROR_NOT_SUPPORTED
                         : qwStatus == 9 ? OV_ERROR_CERTIFICATE_NOT_FOUND
                                         : OV_ERROR_DATA_FORMAT;
    // The data was already allocated by the opening step, so each failure from here on has to free
    // it.
    pFormats->FreeBlob(&data);
    ReportCMPStatus(dwCode, (DWORD)qwStatus, pszErrorText, bShow, hParent);
    return dwCode;
  }
  // The server's certificate is handed out for enveloped replies only. For the other levels the
  // output stays null even on success, so callers must test it.
  if (ppServerCertificate != nullptr && dwLevel == CMP_LEVEL_ENVELOPED) {
    // The local reference ends with this function, so the caller gets a clone, which it must
    // release.
    if (!pFormats->CloneCertificate(server.get(), ppServerCertificate) || *ppServerCertificate == nullptr) {
      pFormats->FreeBlob(&data);
      if (pdwStatus != nullptr)
        *pdwStatus = 0;
      return fail(OV_ERROR_DATA_FORMAT, ServerCertificateParseText());
    }
  }
  // Ownership of the data passes to the caller, who frees it with FreeBlob. A caller that passed
  // no output has it freed here.
  if (pData != nullptr)
    *pData = data;
  else
    pFormats->FreeBlob(&data);
  return 0;
}

// The entry for callers outside a frame: it makes sure the services are up first, asks for no
// server certificate, and leaves showing errors to bSilent and the library-wide dialog setting.
DWORD ProcessCMPReplyChecked(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pReply,
                             DWORD dwLowestLevel, DWORD dwHighestLevel, DWORD* pdwReplyType, DWORD* pdwStatus,
                             Blob* pData, BOOL bSilent, HWND hParent, char* pszErrorText) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  return ProcessCMPReply(pKey, pCertificate, pReply, dwLowestLevel, dwHighestLevel, pdwReplyType, pdwStatus, pData,
                         bSilent, hParent, pszErrorText, nullptr, FALSE);
}

void ReportCMPStatus(DWORD dwCode, DWORD dwStatus, char* pszErrorText, BOOL bShow, HWND hParent) {
  char szStatus[kTextRoom] = "";
  SPKIFormats* pFormats = ThePKIFormats();
  // A status without a known text still gets reported, with the heading alone.
  if (pFormats == nullptr || !pFormats->GetCMPStatusText(dwStatus, szStatus))
    szStatus[0] = '\0';
  // The extra 128 bytes leave room for the heading in front of a long status text, and snprintf
  // cuts whatever does not fit.
  char szMessage[kTextRoom + 128];
  snprintf(szMessage, sizeof szMessage, "%s:\n%s", OV_TEXT("Результат обробки запиту CMP-сервером ЦСК"), szStatus);
  Report(dwCode, szMessage, pszErrorText, bShow, hParent);
}

// Takes the address from the settings or, failing that, from a certificate the operator picks.
// Both output buffers must have room for CMP_ADDRESS_SIZE and CMP_PORT_SIZE bytes.
DWORD GetCMPServerAddress(char* pszAddress, char* pszPort, HWND hParent, char* pszErrorText, BOOL bSilent,
                          DWORD dwReserved, BOOL bContextDialogs) {
  (void)dwReserved;
  ClearErrorOutputs(nullptr, pszErrorText);
  const CMPEnvironment& env = TheCMPEnvironment();
  UINT bUse = 0;
  char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "";
  // The settings count only when they could be read and are switched on; an address stored with
  // bUse off is ignored.
  if (env.ReadCMPSettings != nullptr && env.ReadCMPSettings(&bUse, szAddress, szPort) && bUse) {
    CopyCMPText(pszAddress, CMP_ADDRESS_SIZE, szAddress);
    CopyCMPText(pszPort, CMP_PORT_SIZE, szPort);
    return 0;
  }
  // Returned without a report, because the only way left is to ask the operator. CMPFrameStart
  // decides whether to report it.
  if (bSilent || !(bContextDialogs || GetCertificateDialogs()))
    return OV_ERROR_NO_OPERATOR_DIALOG;
  PKIRef<IPKICertificate> chosen;
  DWORD r = ChooseCMPServerCertificate(hParent, chosen.out());
  // Cancelling is the operator's own choice, so it is passed up without a message from here.
  if (r == OV_ERROR_CANCELED)
    return r;
  if (r != 0) {
    // Shown without asking the dialog rule again, since this point is reached only when dialogs
    // are allowed.
    Report(r, OV_TEXT("Виникла помилка при визначенні сертифіката"), pszErrorText, TRUE, hParent);
    return r;
  }
  char szDNS[kTextRoom] = "";
  // Only the DNS name is wanted from the certificate. One without it cannot tell where the server
  // is, so it is refused.
  if (!ThePKIFormats()->GetCertificateSubjectInfo(chosen.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  szDNS, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr) ||
      szDNS[0] == '\0') {
    Report(OV_ERROR_BAD_CERTIFICATE, OV_TEXT("Виникла помилка при розборі сертифіката CMP-сервера"), pszErrorText,
           TRUE, hParent);
    return OV_ERROR_BAD_CERTIFICATE;
  }
  CopyCMPText(szAddress, sizeof szAddress, szDNS);
  // The choice is offered to the settings cache together with port 80, the same pair that the
  // caller receives.
  if (env.SetCMPSettingsCache != nullptr)
    env.SetCMPSettingsCache(szAddress, "80");
  CopyCMPText(pszAddress, CMP_ADDRESS_SIZE, szAddress);
  CopyCMPText(pszPort, CMP_PORT_SIZE, "80");
  return 0;
}

// ---- the frame -------------------------------------------------------------

void FreeCMPReply(CMPReply* pReply) {
  if (pReply == nullptr)
    return;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats != nullptr)
    pFormats->FreeBlob(&pReply->data);
  pReply->data = Blob{0, nullptr};
  if (pReply->pServerCertificate != nullptr)
    pReply->pServerCertificate->Release();
  pReply->pServerCertificate = nullptr;
  pReply->dwType = pReply->dwStatus = 0;
}

// Applies the same rule as ProcessCMPReply, so errors of the frame and errors of the reply are
// shown or hidden alike.
BOOL CMPReportShown(const CMPFrame& frame) {
  return ShowRule(frame.bSilent, frame.bDialogs);
}

// Hands the code back, so a caller can report and return in one statement.
DWORD ReportCMPError(const CMPFrame& frame, DWORD dwCode, const char* pszMessage) {
  Report(dwCode, pszMessage, frame.pszErrorText, CMPReportShown(frame), frame.hParent);
  return dwCode;
}

// Must succeed before the other steps: it proves that the services are up and fills in the address
// and port. Missing services and offline mode are returned without a report.
DWORD CMPFrameStart(const CMPFrame& frame, char* pszAddress, char* pszPort) {
  ClearErrorOutputs(nullptr, frame.pszErrorText);
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  const NetEnvironment& net = TheNetEnvironment();
  // A missing callback counts as online.
  if (net.IsOffline != nullptr && net.IsOffline())
    return OV_ERROR_OFFLINE_MODE;
  // A given address overrides the settings and avoids any question to the operator. Its port is
  // taken along as it is, so a null port becomes an empty string.
  if (frame.pszAddress != nullptr && frame.pszAddress[0] != '\0') {
    CopyCMPText(pszAddress, CMP_ADDRESS_SIZE, frame.pszAddress);
    CopyCMPText(pszPort, CMP_PORT_SIZE, frame.pszPort);
    return 0;
  }
  DWORD r = GetCMPServerAddress(pszAddress, pszPort, frame.hParent, frame.pszErrorText, frame.bSilent, 0,
                                frame.bDialogs);
  // bAddressUnreported lets a caller keep this failure quiet and deal with the code itself.
  if (r != 0 && !frame.bAddressUnreported)
    ReportCMPError(frame, r, CMPTextAddress());
  return r;
}

DWORD CMPSendInFrame(const CMPFrame& frame, const char* pszAddress, const char* pszPort, const Blob* pRequest,
                     Blob* pAnswer) {
  *pAnswer = Blob{0, nullptr};
  // The progress window depends on the text and the library-wide dialog setting; the frame's
  // bSilent and bDialogs play no part.
  const BOOL bWindow = frame.pszProgressText != nullptr && GetCertificateDialogs();
  if (bWindow)
    ShowProgressWindow(kCMPProgressKind, frame.pszProgressText, FALSE, 0, frame.hParent);
  BYTE* pReply = nullptr;
  ULONGLONG qwReply = 0;
  DWORD r = CMPExchange(pszAddress, pszPort, pRequest != nullptr ? pRequest->data : nullptr,
                        pRequest != nullptr ? pRequest->length : 0, &pReply, &qwReply);
  // Closed before the result is looked at, so it is gone on failure too and does not stay up
  // beside an error message.
  if (bWindow)
    CloseProgressWindow(nullptr);
  if (r != 0)
    return ReportCMPError(frame, r, CMPTextExchange());
  *pAnswer = Blob{qwReply, pReply};
  return 0;
}

// Runs one request from address to checked reply. *pReply is reset first and filled only when
// every step has passed, so after a failure there is nothing in it to free.
DWORD RunCMPOperation(const CMPFrame& frame, const CMPRequest& request, const CMPReplyRules& rules,
                      CMPReply* pReply) {
  if (pReply == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pReply = CMPReply();
  char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "";
  // Has to come before the formats object is used below, which relies on the services having been
  // found initialized.
  DWORD r = CMPFrameStart(frame, szAddress, szPort);
  if (r != 0)
    return r;
  SPKIFormats* pFormats = ThePKIFormats();
  Blob built = {0, nullptr};
  if (!pFormats->BuildProtectedMessage(request.dwType, 0, request.pData, request.dwProtection, request.pKey,
                                       request.pCertificate, request.pServerCertificate, &built))
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT,
                          request.pszBuildErrorText != nullptr
                              ? request.pszBuildErrorText
                              : CMPTextBuild());
  Blob answer = {0, nullptr};
  r = CMPSendInFrame(frame, szAddress, szPort, &built, &answer);
  // The request is no longer needed whatever the exchange gave, so it is freed before the early
  // return.
  pFormats->FreeBlob(&built);
  if (r != 0)
    return r;
  CMPReply reply;
  // This call reports its own failures, so its code is returned below without a second report.
  r = ProcessCMPReply(request.pKey, request.pCertificate, &answer, rules.dwLowestLevel, rules.dwHighestLevel,
                      &reply.dwType, rules.bTakeStatus ? &reply.dwStatus : nullptr, &reply.data, frame.bSilent,
                      frame.hParent, frame.pszErrorText, rules.bServerCertificate ? &reply.pServerCertificate : nullptr,
                      frame.bDialogs);
  pFormats->FreeBlob(&answer);
  if (r != 0)
    return r;
  // Without bTakeStatus, a success of ProcessCMPReply already means that the server processed the
  // request, so the status is filled in to match.
  if (!rules.bTakeStatus)
    reply.dwStatus = CMP_STATUS_PROCESSED;
  // From here on the reply owns data and perhaps a certificate, so a refusal must free both before
  // it returns.
  if (!TypeAccepted(request, rules, reply.dwType)) {
    FreeCMPReply(&reply);
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, CMPTextWrongType());
  }
  // Both limits are allowed sizes: with a minimum and a maximum of 4, only a reply of exactly 4
  // bytes passes.
  if (rules.bCheckSize && (reply.data.length < rules.qwMinSize || reply.data.length > rules.qwMaxSize)) {
    FreeCMPReply(&reply);
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, OV_TEXT("Невірний розмір відповіді від CMP-сервера ЦСК"));
  }
  *pReply = reply;
  // The plain copy above hands the data and the certificate reference to the caller, who ends them
  // with FreeCMPReply; the local reply must not be freed as well.
  return 0;
}

const char* CMPTextAddress() { return OV_TEXT("Виникла помилка при визначенні параметрів CMP-сервера ЦСК"); }
const char* CMPTextBuild() { return OV_TEXT("Виникла помилка при формуванні запиту до CMP-сервера ЦСК"); }
const char* CMPTextExchange() { return OV_TEXT("Виникла помилка при обміні даними з CMP-сервером ЦСК"); }
const char* CMPTextWrongType() { return OV_TEXT("Невірний тип відповіді від CMP-сервера ЦСК"); }
// Several stages of ProcessCMPReply share this text, from an empty reply to a failed unwrapping,
// so the message alone does not tell which one refused.
const char* CMPTextParse() { return OV_TEXT("Виникла помилка при розборі відповіді від CMP-сервера ЦСК"); }
