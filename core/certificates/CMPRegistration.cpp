// The operator's account at the authority's CMP server: the database
// version, the issue permission, the registration data read and changed,
// payment information and the remote signing server's registration token.

#include "certificates/CMPRegistration.h"

#include <string.h>

#include "SecureWipe.h"
#include "certificates/CMPClient.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// Reads four bytes, lowest first, whatever the host's byte order: 01 02 00 00 gives 0x0201, or
// 513. The caller must have checked that four bytes are there.
DWORD ReadU32(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Frees a blob of the formats adapter, wiping it first where it held a
// secret.
class ReplyData {
 public:
  explicit ReplyData(bool bSecret = false) : m_bSecret(bSecret) {}
  ~ReplyData() {
    SPKIFormats* pFormats = ThePKIFormats();
    // With no formats adapter there is nothing to free the blob with, so it is left as it is.
    if (m_blob.data == nullptr || pFormats == nullptr)
      return;
    if (m_bSecret)
      ov::SecureWipe(m_blob.data, size_t(m_blob.length));
    pFormats->FreeBlob(&m_blob);
  }
  // A copy would hold the same data pointer, and both destructors would free it.
  ReplyData(const ReplyData&) = delete;
  ReplyData& operator=(const ReplyData&) = delete;
  Blob* get() { return &m_blob; }
  // Passes the blob to the caller, who must free it from then on; the empty blob left behind makes
  // the destructor do nothing.
  Blob Detach() {
    Blob b = m_blob;
    m_blob = Blob{0, nullptr};
    return b;
  }

 private:
  Blob m_blob = {0, nullptr};
  bool m_bSecret;
};

}  // namespace

// Asks the server for the database version of the kind dwKind and stores it in *pdwVersion. This
// is the one operation here that gives Exchange no key and no certificate. Start runs before the
// arguments are checked, so its error wins over OV_ERROR_BAD_PARAMETER.
DWORD GetCADatabaseVersion(const char* pszAddress, const char* pszPort, DWORD dwKind, DWORD* pdwVersion,
                           BOOL bSilent, HWND hParent, char* pszErrorText) {
  CMPOperation op(bSilent, hParent, pszErrorText, nullptr);
  if (const DWORD r = op.Start(OV_TEXT("Виникла помилка при отриманні версії БД ЦСК")))
    return r;
  if (pszAddress == nullptr || pszPort == nullptr || pdwVersion == nullptr)
    return op.Fail(OV_TEXT("Виникла помилка при отриманні версії БД ЦСК"), OV_ERROR_BAD_PARAMETER);
  ReplyData request;
  if (const DWORD r = BuildCADatabaseVersionRequest(dwKind, request.get()))
    return op.Fail(OV_TEXT("Виникла помилка при формуванні запиту на отримання версії БД ЦСК"), r);
  CMPReply reply;
  if (const DWORD r = op.Exchange(pszAddress, pszPort, request.get(), OV_TEXT("Відправка запиту до CMP-сервера ЦСК"),
                                  nullptr, nullptr, 0, 1, CMP_TYPE_DATABASE_VERSION, true, &reply))
    return r;
  switch (reply.dwStatus) {
    case 1:
      // ReadU32 checks no length itself, so anything but exactly four bytes is refused first.
      if (reply.data.length != 4)
        return op.Fail(CMPWrongSizeText(), OV_ERROR_DATA_FORMAT);
      *pdwVersion = ReadU32(reply.data.data);
      return 0;
    // Status 2 still counts as success for three kinds, each with a fixed version: kind 10 gives
    // 1, CA_DATABASE_KIND_REQUESTS gives 0 and CA_DATABASE_KIND_REGISTRATION gives 3. Any other
    // kind fails as not supported.
    case 2:
      // A server too old to know the question.
      if (dwKind == 10 || dwKind == CA_DATABASE_KIND_REQUESTS || dwKind == CA_DATABASE_KIND_REGISTRATION) {
        *pdwVersion = dwKind == 10 ? 1 : dwKind == CA_DATABASE_KIND_REQUESTS ? 0 : 3;
        return 0;
      }
      return op.FailStatus(OV_ERROR_NOT_SUPPORTED, reply.dwStatus);
    default:
      return op.FailStatus(OV_ERROR_DATA_FORMAT, reply.dwStatus);
  }
}

DWORD CheckCertificateIssuePermission(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                                      const char* pszPort, BOOL bSilent, HWND hParent, char* pszErrorText,
                                      const void* pDialogContext) {
  const char* pszMessage =
      OV_TEXT("Виникла помилка при перевірці наявності дозволу на формування сертифікатів користувачем");
  CMPOperation op(bSilent, hParent, pszErrorText, pDialogContext);
  if (const DWORD r = op.Start(pszMessage))
    return r;
  ReplyData request;
  // The builder's own code is not passed on: any failure becomes OV_ERROR_DATA_FORMAT.
  if (BuildIssuePermissionRequest(pKey, pCertificate, request.get()) != 0)
    return op.Fail(OV_TEXT("Виникла помилка при формуванні запиту перевірки наявності дозволу на формування "
                           "сертифікатів користувачем"),
                   OV_ERROR_DATA_FORMAT);
  CMPReply reply;
  if (const DWORD r = op.Exchange(pszAddress, pszPort, request.get(), OV_TEXT("Відправка запиту до CMP-сервера ЦСК"),
                                  pKey, pCertificate, 1, 1, CMP_TYPE_ISSUE_PERMISSION, true, &reply))
    return r;
  if (reply.dwStatus == 1)
    return 0;
  // Statuses 2, 8 and 11 are reported as OV_ERROR_NOT_SUPPORTED and any other as
  // OV_ERROR_DATA_FORMAT, so a caller can tell a refusal from an answer that was not understood.
  const bool bRefused = reply.dwStatus == 2 || reply.dwStatus == 8 || reply.dwStatus == 11;
  return op.FailStatus(bRefused ? OV_ERROR_NOT_SUPPORTED : OV_ERROR_DATA_FORMAT, reply.dwStatus);
}

// Reads the user's registration record from the server. *pRecord is written only after the size
// check has passed, so on failure it keeps what the caller put there.
DWORD GetOwnOrvelParams(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszAddress,
                        const char* pszPort, DWORD dwVersion, Blob* pRecord, IPKICertificate** ppServer,
                        BOOL bSilent, HWND hParent, char* pszErrorText) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні реєстраційних даних користувача з БД ЦСК");
  // Cleared before any step can fail, so an early return leaves no stale pointer with the caller.
  if (ppServer != nullptr)
    *ppServer = nullptr;
  CMPOperation op(bSilent, hParent, pszErrorText, nullptr);
  if (const DWORD r = op.Start(pszMessage))
    return r;
  ReplyData request;
  if (BuildGetOrvelParamsRequest(pKey, pCertificate, dwVersion, request.get()) != 0)
    return op.Fail(pszMessage, OV_ERROR_DATA_FORMAT);
  // Declared at function level because pszAddress and pszPort may point into these buffers until
  // the exchange is over. The port buffer holds five digits and the NUL, enough for 65535.
  char szAddress[257] = {}, szPort[6] = {};
  // If either is missing, both are replaced: an address given without a port is not used.
  if (pszAddress == nullptr || pszPort == nullptr) {
    if (const DWORD r = DetermineCMPServer(pCertificate, nullptr, szAddress, szPort, nullptr, bSilent, FALSE, hParent,
                                           pszErrorText, nullptr))
      return r;
    pszAddress = szAddress;
    pszPort = szPort;
  }
  CMPReply reply(true);
  if (const DWORD r = op.Exchange(pszAddress, pszPort, request.get(), OV_TEXT("Відправка запиту до CMP-сервера ЦСК"),
                                  pKey, pCertificate, 1, 2, CMP_TYPE_READ_REGISTRATION, false, &reply, ppServer))
    return r;
  ULONGLONG qwSize = 0;
  // Versions above 7 are measured as version 7: 9 asks for the size of 7, while 5 asks for its
  // own.
  if (!ThePKIFormats()->GetUserInfoRecordSize(dwVersion < 7 ? dwVersion : 7, &qwSize))
    return op.FailReply(OV_TEXT("Невідома версія реєстраційних даних користувача"), ppServer);
  // The size is a minimum: a shorter record is refused, a longer one passes. From the exchange on,
  // failures go through FailReply, which also gets ppServer, since Exchange was handed it to fill.
  if (reply.data.length < qwSize)
    return op.FailReply(CMPWrongSizeText(), ppServer);
  *pRecord = reply.TakeData();
  return 0;
}

// Sends a changed registration record to the server. The server's certificate comes first because
// the request is built with it, and it also takes part in finding the address. The outcome is
// whatever Exchange returns; no reply status is looked at here.
DWORD ModifyOwnOrvelParams(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                           const Blob* pRecord, BOOL bSilent, HWND hParent, char* pszErrorText) {
  const char* pszMessage = OV_TEXT("Виникла помилка при зміні реєстраційних даних користувача у БД ЦСК");
  CMPOperation op(bSilent, hParent, pszErrorText, nullptr);
  if (const DWORD r = op.Start(pszMessage))
    return r;
  // Holds the certificate that was looked up until the function returns. pServer only borrows it,
  // so this must not move into the block below.
  CMPCertificateRef found;
  if (pServer == nullptr) {
    if (const DWORD r = FindCMPServerCertificate(pCertificate, found.out(), bSilent, FALSE, hParent, pszErrorText))
      return r;
    pServer = found.get();
  }
  // The request is built from the user's registration record, so its bytes are wiped before they
  // are freed.
  ReplyData request(true);
  if (BuildModifyOrvelParamsRequest(pKey, pCertificate, pServer, pRecord, request.get()) != 0)
    return op.Fail(pszMessage, OV_ERROR_DATA_FORMAT);
  char szAddress[257] = {}, szPort[6] = {};
  if (const DWORD r = DetermineCMPServer(pCertificate, pServer, szAddress, szPort, nullptr, bSilent, FALSE, hParent,
                                         pszErrorText, nullptr))
    return r;
  CMPReply reply;
  return op.Exchange(szAddress, szPort, request.get(), OV_TEXT("Відправка запиту до CMP-сервера ЦСК"), pKey,
                     pCertificate, 1, 1, CMP_TYPE_CHANGE_REGISTRATION, false, &reply);
}

// Sends payment information for the user. There is no silent mode: the operation and the address
// lookup both get FALSE for it.
DWORD AddPayment(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwType, const BYTE* pIdentifier,
                 const char* pszName, DWORD dwValue, const Blob* pData, const char* pszAddress, const char* pszPort,
                 HWND hParent, char* pszErrorText) {
  CMPOperation op(FALSE, hParent, pszErrorText, nullptr);
  if (const DWORD r = op.Start(nullptr))
    return r;
  char szAddress[257] = {}, szPort[6] = {};
  // Only a missing address starts the lookup, which then replaces the port as well. An address
  // given with a null port is kept and goes out with an empty port string.
  if (pszAddress == nullptr) {
    if (const DWORD r = GetCMPServerAddress(szAddress, szPort, hParent, pszErrorText, FALSE, 0, nullptr))
      return op.Fail(OV_TEXT("Виникла помилка при визначенні параметрів CMP-сервера ЦСК"), r);
    pszAddress = szAddress;
    pszPort = szPort;
  }
  ReplyData request;
  if (BuildPaymentRequest(pKey, pCertificate, dwType, pIdentifier, pszName, dwValue, pData, request.get()) != 0)
    return op.Fail(OV_TEXT("Виникла помилка при формуванні запиту до CMP-сервера ЦСК"), OV_ERROR_DATA_FORMAT);
  CMPReply reply;
  return op.Exchange(pszAddress, pszPort != nullptr ? pszPort : "", request.get(),
                     OV_TEXT("Завантаження інформації про платіж користувача на CMP-сервер ЦСК"), pKey, pCertificate,
                     1, 1, CMP_TYPE_PAYMENT, false, &reply);
}

// Gets a registration token and returns it in *ppszToken as a NUL-terminated string from the
// adapter's AllocMemory, which the caller then owns; on failure it is null. The client identifier
// may have up to CMP_CLIENT_ID_CHARS characters, and strnlen stops one past that, so a longer one
// is refused without being read to its end.
DWORD GetRemsigRegistrationToken(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                 const char* pszAddress, const char* pszPort, DWORD dwValue, const char* pszClientID,
                                 char** ppszToken, BOOL bSilent, HWND hParent, char* pszErrorText) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні токену реєстрації користувача на сервері підпису");
  if (ppszToken != nullptr)
    *ppszToken = nullptr;
  CMPOperation op(bSilent, hParent, pszErrorText, nullptr);
  if (const DWORD r = op.Start(pszMessage))
    return r;
  // The identifier is refused before anything is looked up or sent.
  if (ppszToken == nullptr || pszClientID == nullptr || strnlen(pszClientID, CMP_CLIENT_ID_CHARS + 1) > CMP_CLIENT_ID_CHARS)
    return op.Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
  CMPCertificateRef found;
  // A failed lookup does not end the operation here, as it does in ModifyOwnOrvelParams: pServer
  // stays null and the next steps run with it. The null error text keeps the failure out of the
  // caller's buffer.
  if (pServer == nullptr && FindCMPServerCertificate(pCertificate, found.out(), bSilent, TRUE, hParent, nullptr) == 0)
    pServer = found.get();
  char szAddress[257] = {}, szPort[6] = {};
  if (pszAddress == nullptr || pszPort == nullptr) {
    if (const DWORD r = DetermineCMPServer(pCertificate, pServer, szAddress, szPort, nullptr, bSilent, FALSE, hParent,
                                           pszErrorText, nullptr))
      return r;
    pszAddress = szAddress;
    pszPort = szPort;
  }
  ReplyData request;
  if (const DWORD r = BuildRegistrationTokenRequest(pKey, pCertificate, pServer, dwValue, pszClientID, request.get()))
    return op.Fail(pszMessage, r);
  CMPReply reply(true);
  if (const DWORD r = op.Exchange(pszAddress, pszPort, request.get(), OV_TEXT("Відправка запиту до CMP-сервера ЦСК"),
                                  pKey, pCertificate, 1, 2, CMP_TYPE_REGISTRATION_TOKEN, true, &reply))
    return r;
  // Status 1 only says that the CMP server answered; the data carries a second result, checked
  // below.
  if (reply.dwStatus != 1)
    return op.FailStatus(OV_ERROR_DATA_FORMAT, reply.dwStatus);

  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwResult = 0;
  // Marked secret, so the adapter's blob is wiped on every way out, once the caller's copy is made
  // or a step fails.
  ReplyData token(true);
  if (!pFormats->ReadSmallHeaderRecord(&reply.data, &dwResult, token.get()))
    return op.Fail(OV_TEXT("Виникла помилка при розборі відповіді від CMP-серверу з токеном реєстрації користувача на "
                           "сервері підпису"),
                   OV_ERROR_DATA_FORMAT);
  if (dwResult != 0) {
    // Fail is given dwResult for its report, but its return value is dropped: the caller gets
    // OV_ERROR_DATA_FORMAT instead of that number.
    op.Fail(OV_TEXT("Виникла помилка при взаємодії CMP-серверу з сервером підпису"), dwResult);
    return OV_ERROR_DATA_FORMAT;
  }
  const Blob& t = *token.get();
  // The blob has a length and no terminator, so one more byte is taken: a 40-byte token needs 41,
  // with the NUL at index 40.
  char* pszToken = static_cast<char*>(pFormats->AllocMemory(t.length + 1));
  if (pszToken == nullptr)
    return op.Fail(pszMessage, OV_ERROR_MEMORY);
  // An empty token is not an error: the copy is skipped, as data may be null then, and the caller
  // gets an empty string.
  if (t.length != 0)
    memcpy(pszToken, t.data, size_t(t.length));
  pszToken[t.length] = '\0';
  *ppszToken = pszToken;
  return 0;
}
