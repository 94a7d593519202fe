// The directory client: certificate searches in a certification authority's
// LDAP directory for ovsign's certificate services, over libldap.
// DirectoryClient.h says what each operation does and the queries it makes.
#define LDAP_DEPRECATED 0
#include <ldap.h>
#include <openssl/bn.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dirclient/DirectoryClient.h"
#include "winport.h"

namespace {

const int kDefaultTimeoutSeconds = 30;
// How long a wait for the server goes before it looks for a cancel.
const long kSliceMicroseconds = 50000;
const char kCertificateAttribute[] = "userCertificate;binary";

// The connections time-out (0: the default) and the cancel, for the whole
// library as the caller's transfers have them.
std::atomic<DWORD> s_dwTimeoutSeconds{0};
std::atomic<bool> s_bCancelled{false};

int TimeoutSeconds() {
  const DWORD dw = s_dwTimeoutSeconds.load();
  return dw == 0 || dw > 86400 ? kDefaultTimeoutSeconds : static_cast<int>(dw);
}

// Waits for the whole answer to the request `id` in short slices, so that a
// cancel ends the wait at once and the time-out bounds it; a request left
// unanswered is abandoned. The answer's own code, or the waiting's.
int Await(LDAP* pLD, int id, LDAPMessage** ppResult) {
  *ppResult = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds());
  while (!s_bCancelled.load()) {
    timeval slice = {0, kSliceMicroseconds};
    LDAPMessage* pResult = nullptr;
    const int type = ldap_result(pLD, id, LDAP_MSG_ALL, &slice, &pResult);
    if (type > 0) {
      *ppResult = pResult;
      int code = LDAP_OTHER;
      if (ldap_parse_result(pLD, pResult, &code, nullptr, nullptr, nullptr, nullptr, 0) != LDAP_SUCCESS)
        code = LDAP_OTHER;
      return code;
    }
    if (type < 0)
      return LDAP_SERVER_DOWN;
    if (std::chrono::steady_clock::now() >= deadline)
      break;
  }
  ldap_abandon_ext(pLD, id, nullptr, nullptr);
  return s_bCancelled.load() ? LDAP_USER_CANCELLED : LDAP_TIMEOUT;
}

// A search whose wait Await bounds.
int Search(LDAP* pLD, const char* pszBase, int scope, const char* pszFilter, char** ppAttributes, int sizeLimit,
           LDAPMessage** ppResult) {
  *ppResult = nullptr;
  if (s_bCancelled.load())
    return LDAP_USER_CANCELLED;
  timeval limit = {TimeoutSeconds(), 0};
  int id = 0;
  const int rc =
      ldap_search_ext(pLD, pszBase, scope, pszFilter, ppAttributes, 0, nullptr, nullptr, &limit, sizeLimit, &id);
  return rc != LDAP_SUCCESS ? rc : Await(pLD, id, ppResult);
}

// Each thread keeps its own connection, so searches of several threads do
// not share one. They are kept in a table rather than in thread-local
// storage: this library is loaded and unloaded at run time, and thread-local
// blocks of an unloaded library are left behind in the threads that used it.
std::mutex s_connectionsLock;
std::map<std::thread::id, LDAP*> s_connections;

LDAP* ThreadConnection() {
  std::lock_guard<std::mutex> hold(s_connectionsLock);
  auto it = s_connections.find(std::this_thread::get_id());
  return it == s_connections.end() ? nullptr : it->second;
}

// Keeps `pLD` (null: none) as the calling thread's connection and hands back
// the one it replaces.
LDAP* ReplaceThreadConnection(LDAP* pLD) {
  std::lock_guard<std::mutex> hold(s_connectionsLock);
  const std::thread::id self = std::this_thread::get_id();
  auto it = s_connections.find(self);
  LDAP* previous = it == s_connections.end() ? nullptr : it->second;
  if (pLD != nullptr)
    s_connections[self] = pLD;
  else if (it != s_connections.end())
    s_connections.erase(it);
  return previous;
}

// The value as RFC 4515 wants it inside a filter.
std::string EscapeFilterValue(const char* pszValue) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char* p = pszValue; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '*' || c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsSerialText(const char* pszSerial) {
  const size_t length = strlen(pszSerial);
  if (length == 0 || length > 40)
    return false;
  for (const char* p = pszSerial; *p != '\0'; ++p)
    if (!isxdigit(static_cast<unsigned char>(*p)))
      return false;
  return true;
}

std::string WithoutLeadingZeros(const std::string& hex) {
  const size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : hex.substr(first);
}

bool SerialEquals(const std::vector<BYTE>& der, const char* pszSerialHex) {
  const unsigned char* p = der.data();
  X509* pCert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (pCert == nullptr)
    return false;
  bool equal = false;
  BIGNUM* pSerial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(pCert), nullptr);
  char* pszHex = pSerial != nullptr ? BN_bn2hex(pSerial) : nullptr;
  if (pszHex != nullptr) {
    std::string wanted = pszSerialHex;
    for (char& c : wanted)
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    equal = WithoutLeadingZeros(pszHex) == WithoutLeadingZeros(wanted);
  }
  OPENSSL_free(pszHex);
  BN_free(pSerial);
  X509_free(pCert);
  return equal;
}

// The naming contexts the server's root entry names.
std::vector<std::string> NamingContexts(LDAP* pLD) {
  std::vector<std::string> bases;
  char attribute[] = "namingContexts";
  char* attributes[] = {attribute, nullptr};
  LDAPMessage* pResult = nullptr;
  if (Search(pLD, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 1, &pResult) == LDAP_SUCCESS) {
    LDAPMessage* pEntry = ldap_first_entry(pLD, pResult);
    struct berval** ppValues = pEntry != nullptr ? ldap_get_values_len(pLD, pEntry, attribute) : nullptr;
    for (int i = 0; ppValues != nullptr && ppValues[i] != nullptr; ++i)
      bases.emplace_back(ppValues[i]->bv_val, ppValues[i]->bv_len);
    ldap_value_free_len(ppValues);
  }
  ldap_msgfree(pResult);
  return bases;
}

// Every certificate value of the entries matching the filter, under every
// naming context; false when the server could not be asked at all.
bool CollectCertificates(const std::string& filter, int scope, size_t maxCount,
                         std::vector<std::vector<BYTE>>* pFound) {
  LDAP* pLD = ThreadConnection();
  if (pLD == nullptr)
    return false;
  std::vector<std::string> bases = NamingContexts(pLD);
  if (bases.empty())
    return false;
  char attribute[sizeof(kCertificateAttribute)];
  memcpy(attribute, kCertificateAttribute, sizeof(attribute));
  char* attributes[] = {attribute, nullptr};
  bool asked = false;
  for (const std::string& base : bases) {
    LDAPMessage* pResult = nullptr;
    const int rc = Search(pLD, base.c_str(), scope, filter.c_str(), attributes, 0, &pResult);
    if (rc == LDAP_SUCCESS || rc == LDAP_NO_SUCH_OBJECT || rc == LDAP_SIZELIMIT_EXCEEDED)
      asked = true;
    for (LDAPMessage* pEntry = pResult != nullptr ? ldap_first_entry(pLD, pResult) : nullptr; pEntry != nullptr;
         pEntry = ldap_next_entry(pLD, pEntry)) {
      struct berval** ppValues = ldap_get_values_len(pLD, pEntry, attribute);
      for (int i = 0; ppValues != nullptr && ppValues[i] != nullptr; ++i) {
        if (maxCount != 0 && pFound->size() >= maxCount)
          break;
        const BYTE* pb = reinterpret_cast<const BYTE*>(ppValues[i]->bv_val);
        pFound->emplace_back(pb, pb + ppValues[i]->bv_len);
      }
      ldap_value_free_len(ppValues);
    }
    ldap_msgfree(pResult);
    if (maxCount != 0 && pFound->size() >= maxCount)
      break;
  }
  return asked;
}

bool ToAnswer(const BYTE* pb, size_t cb, DirectoryBlob* pAnswer) {
  pAnswer->pbData = static_cast<BYTE*>(malloc(cb == 0 ? 1 : cb));
  if (pAnswer->pbData == nullptr)
    return false;
  memcpy(pAnswer->pbData, pb, cb);
  pAnswer->cbData = cb;
  return true;
}

// A SignedData without signers holding the certificates, DER-encoded.
bool BundleAnswer(const std::vector<std::vector<BYTE>>& certificates, DirectoryBlob* pAnswer) {
  PKCS7* pBundle = PKCS7_new();
  bool ok = pBundle != nullptr && PKCS7_set_type(pBundle, NID_pkcs7_signed) == 1 &&
            PKCS7_content_new(pBundle, NID_pkcs7_data) == 1;
  for (const std::vector<BYTE>& der : certificates) {
    if (!ok)
      break;
    const unsigned char* p = der.data();
    X509* pCert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (pCert == nullptr)
      continue;  // not a certificate: left out of the bundle
    ok = PKCS7_add_certificate(pBundle, pCert) == 1;
    X509_free(pCert);
  }
  unsigned char* pDer = nullptr;
  const int cb = ok ? i2d_PKCS7(pBundle, &pDer) : -1;
  ok = cb > 0 && ToAnswer(pDer, static_cast<size_t>(cb), pAnswer);
  OPENSSL_free(pDer);
  PKCS7_free(pBundle);
  return ok;
}

class DirectoryClient final : public IDirectoryClient {
 public:
  DWORD Initialize(void*) override { return 0; }
  void Finalize() override { Close(); }

  WORD Connect(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword) override {
    Close();
    if (pszHost == nullptr || *pszHost == '\0' || nPort > 65535)
      return DIRECTORY_BAD_ARGUMENT;
    // A host name only: anything that could change the URL is refused.
    for (const char* p = pszHost; *p != '\0'; ++p)
      if (!isalnum(static_cast<unsigned char>(*p)) && strchr(".-_:[]", *p) == nullptr)
        return DIRECTORY_BAD_ARGUMENT;
    const std::string url = "ldap://" + std::string(pszHost) + ":" + std::to_string(nPort > 0 ? nPort : 389) + "/";
    if (s_bCancelled.load())
      return DIRECTORY_FAILED;
    LDAP* pLD = nullptr;
    if (ldap_initialize(&pLD, url.c_str()) != LDAP_SUCCESS || pLD == nullptr)
      return DIRECTORY_FAILED;
    const int version = LDAP_VERSION3;
    timeval timeout = {TimeoutSeconds(), 0};
    ldap_set_option(pLD, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(pLD, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ldap_set_option(pLD, LDAP_OPT_TIMEOUT, &timeout);
    ldap_set_option(pLD, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    int rc;
    if (pszUser == nullptr || *pszUser == '\0') {
      // Anonymous: reach the server without a bind, to tell a dead one.
      LDAPMessage* pResult = nullptr;
      char none[] = "1.1";
      char* attributes[] = {none, nullptr};
      rc = Search(pLD, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 1, &pResult);
      ldap_msgfree(pResult);
    } else {
      berval credentials;
      std::string password = pszPassword != nullptr ? pszPassword : "";
      credentials.bv_val = &password[0];
      credentials.bv_len = password.size();
      int id = 0;
      rc = ldap_sasl_bind(pLD, pszUser, LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, &id);
      OPENSSL_cleanse(&password[0], password.size());
      if (rc == LDAP_SUCCESS) {
        LDAPMessage* pResult = nullptr;
        rc = Await(pLD, id, &pResult);
        ldap_msgfree(pResult);
      }
    }
    if (rc != LDAP_SUCCESS) {
      ldap_unbind_ext_s(pLD, nullptr, nullptr);
      return DIRECTORY_FAILED;
    }
    ReplaceThreadConnection(pLD);
    return DIRECTORY_OK;
  }

  WORD SearchBySerialAndIssuer(const char* pszSerialHex, const char* pszIssuer, DirectoryBlob* pAnswer) override {
    if (pAnswer == nullptr || pszSerialHex == nullptr || pszIssuer == nullptr || !IsSerialText(pszSerialHex))
      return DIRECTORY_BAD_ARGUMENT;
    *pAnswer = DirectoryBlob{0, nullptr};
    const std::string filter = "(&(userCertificate;binary=*)(serialNumber=" + EscapeFilterValue(pszSerialHex) + "))";
    std::vector<std::vector<BYTE>> found;
    if (!CollectCertificates(filter, LDAP_SCOPE_SUBTREE, 0, &found))
      return DIRECTORY_FAILED;
    for (const std::vector<BYTE>& der : found)
      if (SerialEquals(der, pszSerialHex))
        return ToAnswer(der.data(), der.size(), pAnswer) ? DIRECTORY_OK : DIRECTORY_FAILED;
    return DIRECTORY_NOT_FOUND;
  }

  void Close() override {
    if (LDAP* pLD = ReplaceThreadConnection(nullptr))
      ldap_unbind_ext_s(pLD, nullptr, nullptr);
  }

  void FreeMemory(DirectoryBlob* pAnswer) override {
    if (pAnswer == nullptr)
      return;
    free(pAnswer->pbData);
    *pAnswer = DirectoryBlob{0, nullptr};
  }

  WORD SearchByEDRPOUCode(const char* pszCode, DWORD dwScope, DWORD dwMaxCertificates,
                          DirectoryBlob* pAnswer) override {
    if (pAnswer == nullptr || pszCode == nullptr || *pszCode == '\0' || dwScope > 1)
      return DIRECTORY_BAD_ARGUMENT;
    *pAnswer = DirectoryBlob{0, nullptr};
    const std::string filter = "(&(userCertificate;binary=*)(uid=" + EscapeFilterValue(pszCode) + "))";
    std::vector<std::vector<BYTE>> found;
    if (!CollectCertificates(filter, dwScope == 0 ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL, dwMaxCertificates,
                             &found))
      return DIRECTORY_FAILED;
    if (found.empty())
      return DIRECTORY_NOT_FOUND;
    return BundleAnswer(found, pAnswer) ? DIRECTORY_OK : DIRECTORY_FAILED;
  }

  void SetConnectionsTimeout(DWORD dwSeconds) override { s_dwTimeoutSeconds.store(dwSeconds); }
  void CancelSearches(BOOL bCancel) override { s_bCancelled.store(bCancel != FALSE); }
};

DirectoryClient s_Client;

} // namespace

// LDAPClientGetInterface writes the library's client object; 1 on success.
OV_EXPORT DWORD LDAPClientGetInterface(void** ppClient) {
  if (ppClient == nullptr)
    return 0;
  *ppClient = static_cast<IDirectoryClient*>(&s_Client);
  return 1;
}

// LDAPClientGetInterfaceVersion: the interface generation, every operation of
// the list included.
OV_EXPORT DWORD LDAPClientGetInterfaceVersion() {
  return DIRECTORY_VERSION;
}
