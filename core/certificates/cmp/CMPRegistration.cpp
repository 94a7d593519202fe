// ov: own unit (file-local names shared with other files)
// The operator's account at the authority's CMP server: the database
// version, the issue permission, the registration data read and changed,
// payment information and the remote signing server's registration token.

#include "certificates/cmp/CMPRegistration.h"

#include <string.h>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/NetFacade.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// As a default argument of AccountFrame this is evaluated on each call that gives no progress
// text; AddPayment is the one operation here that gives its own.
const char* SendingText() { return OV_TEXT("Відправка запиту до CMP-сервера ЦСК"); }

// Reads a little-endian number whatever the byte order or alignment of the host: 01 02 00 00 gives
// 0x0201, that is 513. The casts come before the shifts because a byte of 0x80 or more shifted by
// 24 would not fit a signed int. The caller must have checked that four bytes are there.
DWORD ReadU32(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// The frame of an account operation: its reports and its progress window.
CMPFrame AccountFrame(BOOL bSilent, HWND hParent, char* pszErrorText, const char* pszProgressText = SendingText()) {
  // The address, the port and the dialog flag are left at their defaults; an operation sets them
  // once it knows them, and before RunCMPOperation.
  CMPFrame frame;
  frame.pszProgressText = pszProgressText;
  frame.bSilent = bSilent;
  frame.hParent = hParent;
  frame.pszErrorText = pszErrorText;
  return frame;
}

// The first steps of the frame, before an operation looks for its server:
// 1 while the certificate services are down, 13 offline (reported with the
// operation's message when it has one).
DWORD StartOperation(const CMPFrame& frame, const char* pszOfflineMessage) {
  // This code goes back without a report, so the caller's error text is not written here.
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  const NetEnvironment& net = TheNetEnvironment();
  // The hook is optional: an environment without one counts as online.
  if (net.IsOffline != nullptr && net.IsOffline()) {
    // AddPayment passes no message, so its offline code is returned with no report.
    if (pszOfflineMessage == nullptr)
      return OV_ERROR_OFFLINE_MODE;
    return ReportCMPError(frame, OV_ERROR_OFFLINE_MODE, pszOfflineMessage);
  }
  return 0;
}

// A reply of the frame, freed on every path; its data is wiped first when it
// may hold a secret.
class HeldReply {
 public:
  // The flag is set for replies that carry registration data or a token; the others are freed
  // without wiping.
  explicit HeldReply(bool bSecret = false) : m_bSecret(bSecret) {}
  // The wipe has to come before FreeCMPReply, while the buffer and its length are still valid.
  // After TakeData the pointer is null, so the wipe is skipped and the bytes stay intact for their
  // new owner.
  ~HeldReply() {
    if (m_bSecret && m_reply.data.data != nullptr)
      ov::SecureWipe(m_reply.data.data, size_t(m_reply.data.length));
    FreeCMPReply(&m_reply);
  }
  // A copy would hold the same pointers, and the two destructors would free one reply twice.
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  CMPReply* get() { return &m_reply; }
  CMPReply* operator->() { return &m_reply; }
  // Hands the data over to the caller. Clearing the field keeps the destructor from wiping and
  // freeing what now belongs to someone else.
  Blob TakeData() {
    Blob b = m_reply.data;
    m_reply.data = Blob{0, nullptr};
    return b;
  }
  // Moves the certificate out in the same way: once the field is null, FreeCMPReply no longer sees
  // it and the caller holds it.
  IPKICertificate* TakeServerCertificate() {
    IPKICertificate* p = m_reply.pServerCertificate;
    m_reply.pServerCertificate = nullptr;
    return p;
  }

 private:
  CMPReply m_reply;
  bool m_bSecret;
};

// The server of an operation that needs the CMP server's certificate: the
// caller's address and port, else those DetermineCMPServer gives.
DWORD ServerOf(const CMPFrame& frame, IPKICertificate* pCertificate, IPKICertificate* pServer,
               const char* pszAddress, const char* pszPort, char* pszFoundAddress, char* pszFoundPort) {
  // Both must be given for the pair to be used. With only one of them non-null, that one is
  // ignored and the lookup supplies both; an empty string counts as given.
  if (pszAddress != nullptr && pszPort != nullptr) {
    // The copy puts the result in the same buffers as the lookup does, so the caller goes on alike
    // in either case. The buffers must hold CMP_ADDRESS_SIZE and CMP_PORT_SIZE characters.
    CopyCMPText(pszFoundAddress, CMP_ADDRESS_SIZE, pszAddress);
    CopyCMPText(pszFoundPort, CMP_PORT_SIZE, pszPort);
    return 0;
  }
  // The error text, the window and the silence flag go along with the call, which is why the
  // operations pass a failure code up without reporting it again.
  return DetermineCMPServer(pCertificate, pServer, pszFoundAddress, pszFoundPort, nullptr, frame.bSilent, FALSE,
                            frame.hParent, frame.pszErrorText, frame.bDialogs);
}

}  // namespace

// Asks the server at the given address, with no lookup and no key, and turns the reply's status
// and data into a version. *pdwVersion is written only when 0 is returned.
DWORD GetCADatabaseVersion(const char* pszAddress, const char* pszPort, DWORD dwKind, DWORD* pdwVersion,
                           BOOL bSilent, HWND hParent, char* pszErrorText) {
  CMPFrame frame = AccountFrame(bSilent, hParent, pszErrorText);
  frame.pszAddress = pszAddress;
  frame.pszPort = pszPort;
  if (const DWORD r = StartOperation(frame, OV_TEXT("Виникла помилка при отриманні версії БД ЦСК")))
    return r;
  if (pszAddress == nullptr || pszAddress[0] == '\0' || pszPort == nullptr || pdwVersion == nullptr)
    return ReportCMPError(frame, OV_ERROR_BAD_PARAMETER, OV_TEXT("Виникла помилка при отриманні версії БД ЦСК"));
  CMPAccountRequest request;
  if (const DWORD r = PrepareCADatabaseVersionRequest(dwKind, &request))
    return ReportCMPError(frame, r, OV_TEXT("Виникла помилка при формуванні запиту на отримання версії БД ЦСК"));
  CMPRequest built = request.Request();
  built.pszBuildErrorText = OV_TEXT("Виникла помилка при формуванні запиту на отримання версії БД ЦСК");
  CMPReplyRules rules;
  // The two levels are the bounds of what is accepted: a plain or a signed reply passes here.
  rules.dwLowestLevel = CMP_LEVEL_PLAIN;
  rules.dwHighestLevel = CMP_LEVEL_SIGNED;
  // The status is needed in the reply because the switch below tells an answer from a refusal by
  // it.
  rules.bTakeStatus = TRUE;
  HeldReply reply;
  if (const DWORD r = RunCMPOperation(frame, built, rules, reply.get()))
    return r;
  switch (reply->dwStatus) {
    case CMP_STATUS_PROCESSED:
      // ReadU32 reads four bytes without a check of its own, so any other length must be refused
      // first.
      if (reply->data.length != 4)
        return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, OV_TEXT("Невірний розмір відповіді від CMP-сервера ЦСК"));
      *pdwVersion = ReadU32(reply->data.data);
      return 0;
    // The assumed version depends on the kind asked: 10 gives 1, CA_DATABASE_KIND_REQUESTS gives 0
    // and CA_DATABASE_KIND_REGISTRATION gives 3. For other kinds the status is an error.
    case 2:
      // A server older than the question cannot parse it: its database is
      // of the versions it was made for.
      if (dwKind == 10 || dwKind == CA_DATABASE_KIND_REQUESTS || dwKind == CA_DATABASE_KIND_REGISTRATION) {
        *pdwVersion = dwKind == 10 ? 1 : dwKind == CA_DATABASE_KIND_REQUESTS ? 0 : 3;
        // The caller sees plain success and cannot tell an assumed version from one the server
        // stated.
        return 0;
      }
      ReportCMPStatus(OV_ERROR_NOT_SUPPORTED, reply->dwStatus, pszErrorText, CMPReportShown(frame), hParent);
      return OV_ERROR_NOT_SUPPORTED;
    default:
      ReportCMPStatus(OV_ERROR_DATA_FORMAT, reply->dwStatus, pszErrorText, CMPReportShown(frame), hParent);
      return OV_ERROR_DATA_FORMAT;
  }
}

// The reply's status is the whole answer and its data is not read: 0 means the permission is
// there. The address and port are used as given, without a lookup.
DWORD CheckCertificateIssuePermission(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                                      const char* pszPort, BOOL bSilent, HWND hParent, char* pszErrorText,
                                      BOOL bContextDialogs) {
  CMPFrame frame = AccountFrame(bSilent, hParent, pszErrorText);
  frame.pszAddress = pszAddress;
  frame.pszPort = pszPort;
  // This is the only operation here that sets the flag; the others run with the frame's default.
  frame.bDialogs = bContextDialogs;
  if (const DWORD r = StartOperation(
          frame, OV_TEXT("Виникла помилка при перевірці наявності дозволу на формування сертифікатів користувачем")))
    return r;
  const char* pszBuildText = OV_TEXT(
      "Виникла помилка при формуванні запиту перевірки наявності дозволу на формування сертифікатів користувачем");
  CMPAccountRequest request;
  // Whatever code the preparation fails with, the caller gets OV_ERROR_DATA_FORMAT.
  if (PrepareIssuePermissionRequest(pKey, pCertificate, &request) != 0)
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, pszBuildText);
  CMPRequest built = request.Request();
  built.pszBuildErrorText = pszBuildText;
  CMPReplyRules rules;
  // Equal bounds leave the signed level as the only one accepted.
  rules.dwLowestLevel = rules.dwHighestLevel = CMP_LEVEL_SIGNED;
  rules.bTakeStatus = TRUE;
  HeldReply reply;
  if (const DWORD r = RunCMPOperation(frame, built, rules, reply.get()))
    return r;
  const DWORD dwStatus = reply->dwStatus;
  if (dwStatus == CMP_STATUS_PROCESSED)
    return 0;
  // Status 11, for example, gives OV_ERROR_NOT_SUPPORTED, while 3 gives OV_ERROR_DATA_FORMAT.
  const DWORD dwCode =
      dwStatus == 2 || dwStatus == 8 || dwStatus == 11 ? OV_ERROR_NOT_SUPPORTED : OV_ERROR_DATA_FORMAT;
  ReportCMPStatus(dwCode, dwStatus, pszErrorText, CMPReportShown(frame), hParent);
  return dwCode;
}

// Reads the user's registration record. The address and port may be null, and so may ppServer when
// the server's certificate is not wanted. Both outputs are filled at the very end, after the size
// check, and then belong to the caller; on failure *pRecord is left as it was.
DWORD GetOwnOrvelParams(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                        const char* pszPort, DWORD dwVersion, Blob* pRecord, IPKICertificate** ppServer,
                        BOOL bSilent, HWND hParent, char* pszErrorText) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні реєстраційних даних користувача з БД ЦСК");
  // Cleared ahead of the first return, so that after any failure the caller finds null and not a
  // stale pointer.
  if (ppServer != nullptr)
    *ppServer = nullptr;
  CMPFrame frame = AccountFrame(bSilent, hParent, pszErrorText);
  if (const DWORD r = StartOperation(frame, pszMessage))
    return r;
  if (pRecord == nullptr)
    return ReportCMPError(frame, OV_ERROR_BAD_PARAMETER, pszMessage);
  CMPAccountRequest request;
  // Built before the server is looked for, so a key or certificate that cannot make a request
  // fails without a lookup.
  if (PrepareGetOrvelParamsRequest(pKey, pCertificate, dwVersion, &request) != 0)
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, pszMessage);
  char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "";
  if (const DWORD r = ServerOf(frame, pCertificate, nullptr, pszAddress, pszPort, szAddress, szPort))
    return r;
  frame.pszAddress = szAddress;
  frame.pszPort = szPort;
  CMPRequest built = request.Request();
  built.pszBuildErrorText = pszMessage;
  CMPReplyRules rules;
  rules.dwLowestLevel = CMP_LEVEL_SIGNED;
  rules.dwHighestLevel = CMP_LEVEL_ENVELOPED;
  rules.bServerCertificate = ppServer != nullptr;
  // The record is treated as a secret: if a check below refuses it, the destructor wipes it.
  HeldReply reply(true);
  if (const DWORD r = RunCMPOperation(frame, built, rules, reply.get()))
    return r;
  ULONGLONG qwSize = 0;
  // Versions above 7 are measured by the size of version 7: 5 asks for the size of 5, while 9 asks
  // for that of 7.
  if (!ThePKIFormats()->GetUserInfoRecordSize(dwVersion < 7 ? dwVersion : 7, &qwSize))
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, OV_TEXT("Невідома версія реєстраційних даних користувача"));
  // Only a record shorter than its version's size is refused; a longer one passes with its extra
  // bytes.
  if (reply->data.length < qwSize)
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, OV_TEXT("Невірний розмір відповіді від CMP-сервера ЦСК"));
  *pRecord = reply.TakeData();
  if (ppServer != nullptr)
    *ppServer = reply.TakeServerCertificate();
  return 0;
}

// Sends a changed registration record. The server's certificate goes into both the request and the
// address lookup, so it is found first, and failing to find it ends the operation.
DWORD ModifyOwnOrvelParams(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                           const Blob* pRecord, BOOL bSilent, HWND hParent, char* pszErrorText) {
  const char* pszMessage = OV_TEXT("Виникла помилка при зміні реєстраційних даних користувача у БД ЦСК");
  CMPFrame frame = AccountFrame(bSilent, hParent, pszErrorText);
  if (const DWORD r = StartOperation(frame, pszMessage))
    return r;
  // Declared outside the branch because pServer only borrows the certificate from it and is used
  // until the request has been prepared.
  ov::RefHolder<IPKICertificate> found;
  if (pServer == nullptr) {
    if (const DWORD r = FindCMPServerCertificate(pCertificate, found.out(), bSilent, FALSE, hParent, pszErrorText))
      return r;
    pServer = found.get();
  }
  CMPAccountRequest request;
  if (PrepareModifyOrvelParamsRequest(pKey, pCertificate, pServer, pRecord, &request) != 0)
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT, pszMessage);
  char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "";
  // With null for address and port ServerOf takes the lookup path, this time helped by the
  // server's certificate.
  if (const DWORD r = ServerOf(frame, pCertificate, pServer, nullptr, nullptr, szAddress, szPort))
    return r;
  frame.pszAddress = szAddress;
  frame.pszPort = szPort;
  CMPRequest built = request.Request();
  built.pszBuildErrorText = pszMessage;
  CMPReplyRules rules;
  rules.dwLowestLevel = rules.dwHighestLevel = CMP_LEVEL_SIGNED;
  HeldReply reply;
  // The reply's data is not looked at; the code of the exchange is the result.
  return RunCMPOperation(frame, built, rules, reply.get());
}

// Uploads payment information to the given server. It cannot be made silent, since the frame is
// built with FALSE, and the address and port are used without a lookup.
DWORD AddPayment(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwType, const BYTE* pIdentifier,
                 const char* pszName, DWORD dwValue, const Blob* pData, const char* pszAddress, const char* pszPort,
                 HWND hParent, char* pszErrorText) {
  CMPFrame frame = AccountFrame(FALSE, hParent, pszErrorText,
                                OV_TEXT("Завантаження інформації про платіж користувача на CMP-сервер ЦСК"));
  frame.pszAddress = pszAddress;
  frame.pszPort = pszPort;
  if (const DWORD r = StartOperation(frame, nullptr))
    return r;
  CMPAccountRequest request;
  if (PreparePaymentRequest(pKey, pCertificate, dwType, pIdentifier, pszName, dwValue, pData, &request) != 0)
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT,
                          CMPTextBuild());
  CMPReplyRules rules;
  rules.dwLowestLevel = rules.dwHighestLevel = CMP_LEVEL_SIGNED;
  HeldReply reply;
  return RunCMPOperation(frame, request.Request(), rules, reply.get());
}

// Gets the token as a zero-terminated string from the formats library's AllocMemory; the caller
// owns it, and wiping that copy is up to the caller. An identifier of exactly CMP_CLIENT_ID_CHARS
// characters passes, one more is refused; strnlen stops there, so an overlong string is not read
// to its end.
DWORD GetRemsigRegistrationToken(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                 const char* pszAddress, const char* pszPort, DWORD dwValue, const char* pszClientID,
                                 char** ppszToken, BOOL bSilent, HWND hParent, char* pszErrorText) {
  const char* pszMessage =
      OV_TEXT("Виникла помилка при отриманні токену реєстрації користувача на сервері підпису");
  if (ppszToken != nullptr)
    *ppszToken = nullptr;
  CMPFrame frame = AccountFrame(bSilent, hParent, pszErrorText);
  if (const DWORD r = StartOperation(frame, pszMessage))
    return r;
  // A bad identifier is refused before any server is looked for.
  if (ppszToken == nullptr || pszClientID == nullptr ||
      strnlen(pszClientID, CMP_CLIENT_ID_CHARS + 1) > CMP_CLIENT_ID_CHARS)
    return ReportCMPError(frame, OV_ERROR_BAD_PARAMETER, pszMessage);
  // Without the server's certificate the request goes signed only.
  ov::RefHolder<IPKICertificate> found;
  // Failure here is not an error: null is passed for the error text so that no message is left
  // behind, and pServer stays null.
  if (pServer == nullptr && FindCMPServerCertificate(pCertificate, found.out(), bSilent, TRUE, hParent, nullptr) == 0)
    pServer = found.get();
  char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "";
  if (const DWORD r = ServerOf(frame, pCertificate, pServer, pszAddress, pszPort, szAddress, szPort))
    return r;
  frame.pszAddress = szAddress;
  frame.pszPort = szPort;
  CMPAccountRequest request;
  // Unlike the other requests signed by the user's key, this one passes the preparation's own code
  // on to the report.
  if (const DWORD r = PrepareRegistrationTokenRequest(pKey, pCertificate, pServer, dwValue, pszClientID, &request))
    return ReportCMPError(frame, r, pszMessage);
  CMPRequest built = request.Request();
  built.pszBuildErrorText = pszMessage;
  CMPReplyRules rules;
  rules.dwLowestLevel = CMP_LEVEL_SIGNED;
  rules.dwHighestLevel = CMP_LEVEL_ENVELOPED;
  rules.bTakeStatus = TRUE;
  HeldReply reply(true);
  if (const DWORD r = RunCMPOperation(frame, built, rules, reply.get()))
    return r;
  if (reply->dwStatus != CMP_STATUS_PROCESSED) {
    ReportCMPStatus(OV_ERROR_DATA_FORMAT, reply->dwStatus, pszErrorText, CMPReportShown(frame), hParent);
    return OV_ERROR_DATA_FORMAT;
  }

  // The token is a secret: every copy but the caller's is wiped.
  SPKIFormats* pFormats = ThePKIFormats();
  // There are two results to check: the status above is the CMP server's, while this one comes
  // inside the record and tells how its exchange with the signing server went.
  DWORD dwResult = 0;
  Blob token = {0, nullptr};
  if (!pFormats->ReadSmallHeaderRecord(&reply->data, &dwResult, &token))
    return ReportCMPError(frame, OV_ERROR_DATA_FORMAT,
                          OV_TEXT("Виникла помилка при розборі відповіді від CMP-серверу з токеном реєстрації "
                                  "користувача на сервері підпису"));
  // The destructor runs on each return below, including a refused result and failed memory. It is
  // declared after the token and the reply, so both still exist when it wipes and then frees.
  struct WipeToken {
    SPKIFormats* pFormats;
    Blob* pToken;
    ~WipeToken() {
      if (pToken->data != nullptr)
        ov::SecureWipe(pToken->data, size_t(pToken->length));
      pFormats->FreeBlob(pToken);
    }
  } wipe{pFormats, &token};
  // The code from the record goes only into the report; the caller gets OV_ERROR_DATA_FORMAT.
  if (dwResult != 0) {
    ReportCMPError(frame, dwResult, OV_TEXT("Виникла помилка при взаємодії CMP-серверу з сервером підпису"));
    return OV_ERROR_DATA_FORMAT;
  }
  // One byte more for the terminator: a token of 16 bytes takes 17. An empty token still gives an
  // allocated empty string, not null.
  char* pszToken = static_cast<char*>(pFormats->AllocMemory(token.length + 1));
  if (pszToken == nullptr)
    return ReportCMPError(frame, OV_ERROR_MEMORY, pszMessage);
  // An empty token may have a null pointer, which memcpy must not be given even for zero bytes.
  if (token.length != 0)
    memcpy(pszToken, token.data, size_t(token.length));
  pszToken[token.length] = '\0';
  *ppszToken = pszToken;
  return 0;
}
