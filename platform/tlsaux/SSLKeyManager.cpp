// The key manager: the agent's CA and localhost certificates over OpenSSL,
// and the stores that make browsers trust that CA (README.md here).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "TLSAuxTools.h"
#include "tlsaux/tlsaux.h"

namespace {

using tlsaux::ReadWholeFile;
using tlsaux::RunTool;

const size_t kMaxPath = 1040;
const DWORD kMaxValidDays = 36500;
const char kNicknamePrefix[] = "OV Sign Agent CA ";
// update-ca-certificates' own folders, the system's trust.
const char kLocalCertsDir[] = "/usr/local/share/ca-certificates";
const char kEtcCertsDir[] = "/etc/ssl/certs";
const char kCertsConf[] = "/etc/ca-certificates.conf";
const char kHooksDir[] = "/etc/ca-certificates/update.d";

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using RequestPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
void FreeExtensions(STACK_OF(X509_EXTENSION) * p) { sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free); }
using ExtensionsPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), Deleter<STACK_OF(X509_EXTENSION), FreeExtensions>>;

// Buffers handed out carry their length before them, so that FreeBuffer
// can wipe a key it is given back without being told its size.
struct BufferHead {
  size_t cb;
  size_t nMagic;
};
const size_t kBufferMagic = 0x4f5654534c42ull;

BYTE* NewBuffer(const void* pData, size_t cb) {
  if (cb > 0xFFFFFFFFu)
    return nullptr;
  auto* pHead = static_cast<BufferHead*>(malloc(sizeof(BufferHead) + cb + 1));
  if (pHead == nullptr)
    return nullptr;
  pHead->cb = cb;
  pHead->nMagic = kBufferMagic;
  BYTE* p = reinterpret_cast<BYTE*>(pHead + 1);
  memcpy(p, pData, cb);
  p[cb] = 0;
  return p;
}

bool HandOut(const std::string& bytes, BYTE** ppb, DWORD* pcb) {
  BYTE* p = NewBuffer(bytes.data(), bytes.size());
  if (p == nullptr)
    return false;
  *ppb = p;
  *pcb = static_cast<DWORD>(bytes.size());
  return true;
}

// A memory BIO's text; for keys the BIO is a secure one and the string is
// wiped by its holder.
std::string BioText(BIO* pBio) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(pBio, &p);
  return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

struct WipedString {
  std::string s;
  ~WipedString() { OPENSSL_cleanse(&s[0], s.size()); }
};

BioPtr ReadBio(const BYTE* pb, DWORD cb) {
  if (pb == nullptr || cb == 0 || cb > INT32_MAX)
    return nullptr;
  return BioPtr(BIO_new_mem_buf(pb, static_cast<int>(cb)));
}

KeyPtr ParseKey(const BYTE* pb, DWORD cb) {
  BioPtr bio = ReadBio(pb, cb);
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

CertPtr ParseCertificate(const BYTE* pb, DWORD cb) {
  BioPtr bio = ReadBio(pb, cb);
  return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A certificate file as PEM or DER.
CertPtr ReadCertificateFile(const char* pszPath) {
  if (pszPath == nullptr || pszPath[0] == '\0' || strlen(pszPath) > kMaxPath)
    return nullptr;
  std::string bytes;
  if (!ReadWholeFile(pszPath, &bytes) || bytes.empty())
    return nullptr;
  CertPtr cert = ParseCertificate(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  if (!cert) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  }
  return cert;
}

std::string DerOf(X509* pCert) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(pCert, &p);
  if (n <= 0)
    return std::string();
  std::string der(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return der;
}

std::string PemOf(X509* pCert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  return bio && PEM_write_bio_X509(bio.get(), pCert) == 1 ? BioText(bio.get()) : std::string();
}

// The name under which the certificate is kept in a store: the same
// certificate always gets the same name, another one another name.
std::string StoreName(X509* pCert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (X509_digest(pCert, EVP_sha256(), digest, &n) != 1 || n < 8)
    return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string name = kNicknamePrefix;
  for (unsigned i = 0; i < 8; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name;
}

bool FieldIsText(const char* psz, size_t cb) { return memchr(psz, '\0', cb) != nullptr; }

bool AddNameEntry(X509_NAME* pName, const char* pszField, const char* pszValue) {
  return pszValue[0] == '\0' ||
         X509_NAME_add_entry_by_txt(pName, pszField, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(pszValue),
                                    -1, -1, 0) == 1;
}

bool AddExtension(X509* pCert, X509V3_CTX* pContext, int nNid, const char* pszValue) {
  X509_EXTENSION* pExtension = X509V3_EXT_conf_nid(nullptr, pContext, nNid, pszValue);
  if (pExtension == nullptr)
    return false;
  const bool ok = X509_add_ext(pCert, pExtension, -1) == 1;
  X509_EXTENSION_free(pExtension);
  return ok;
}

// A positive 128-bit serial from the random generator.
bool SetRandomSerial(X509* pCert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return false;
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);
  BIGNUM* pNumber = BN_bin2bn(bytes, sizeof bytes, nullptr);
  const bool ok = pNumber != nullptr && BN_to_ASN1_INTEGER(pNumber, X509_get_serialNumber(pCert)) != nullptr;
  BN_free(pNumber);
  return ok;
}

// The request's subject alternative name, the one extension of a request
// that a server certificate takes over.
bool CopyAlternativeName(X509_REQ* pRequest, X509* pCert) {
  ExtensionsPtr extensions(X509_REQ_get_extensions(pRequest));
  if (!extensions)
    return true;
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
    X509_EXTENSION* pExtension = sk_X509_EXTENSION_value(extensions.get(), i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(pExtension)) == NID_subject_alt_name)
      return X509_add_ext(pCert, pExtension, -1) == 1;
  }
  return true;
}

// The user's NSS database and the profiles of the second NSS browser.
std::string UserDatabase(const std::string& home) { return "sql:" + home + "/.pki/nssdb"; }

std::string FirefoxProfilesIni(const std::string& home) { return home + "/.mozilla/firefox/profiles.ini"; }

std::vector<std::string> FirefoxDatabases(const std::string& home) {
  std::vector<std::string> dbs;
  const std::string ini = FirefoxProfilesIni(home);
  std::string text;
  if (!ReadWholeFile(ini, &text))
    return dbs;
  const std::string folder = ini.substr(0, ini.rfind('/'));
  // Each profile section names its folder, relative to the file's or not.
  std::string path;
  bool bRelative = true, bProfile = false;
  auto flush = [&]() {
    if (bProfile && !path.empty()) {
      const std::string dir = bRelative ? folder + "/" + path : path;
      struct stat st;
      if (stat((dir + "/cert9.db").c_str(), &st) == 0)
        dbs.push_back("sql:" + dir);
    }
    path.clear();
    bRelative = true;
  };
  size_t at = 0;
  while (at <= text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos)
      eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    if (!line.empty() && line[0] == '[') {
      flush();
      bProfile = line.rfind("[Profile", 0) == 0;
    } else if (line.rfind("Path=", 0) == 0) {
      path = line.substr(5);
    } else if (line.rfind("IsRelative=", 0) == 0) {
      bRelative = line.substr(11) != "0";
    }
  }
  flush();
  return dbs;
}

// The nicknames of an NSS database: the lines after the two heading
// lines, each a name and the trust flags after it.
bool DatabaseNicknames(const std::string& db, std::vector<std::string>* pNames) {
  std::string text;
  if (!RunTool("certutil", {"-L", "-d", db}, nullptr, &text))
    return false;
  size_t at = text.find("SSL,S/MIME,JAR/XPI");
  if (at == std::string::npos)
    return true;
  at = text.find('\n', at);
  while (at != std::string::npos && at < text.size()) {
    size_t eol = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, (eol == std::string::npos ? text.size() : eol) - at - 1);
    at = eol;
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
      line.pop_back();
    const size_t gap = line.find_last_of(" \t");
    if (gap == std::string::npos)
      continue;
    std::string name = line.substr(0, gap);
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
      name.pop_back();
    if (!name.empty())
      pNames->push_back(name);
  }
  return true;
}

// The nicknames in the database whose certificate is this one.
bool NicknamesOf(const std::string& db, const std::string& der, std::vector<std::string>* pFound) {
  std::vector<std::string> names;
  if (!DatabaseNicknames(db, &names))
    return false;
  for (const std::string& name : names) {
    std::string raw;
    if (RunTool("certutil", {"-L", "-d", db, "-n", name, "-r"}, nullptr, &raw) && raw == der)
      pFound->push_back(name);
  }
  return true;
}

bool DeleteFromDatabase(const std::string& db, const std::string& der) {
  std::vector<std::string> names;
  if (!NicknamesOf(db, der, &names))
    return false;
  bool ok = true;
  for (const std::string& name : names) {
    // One name may stand for several certificates: delete while this one
    // is still under it.
    for (int i = 0; i < 16; ++i) {
      std::string raw;
      if (!RunTool("certutil", {"-L", "-d", db, "-n", name, "-r"}, nullptr, &raw) || raw != der)
        break;
      if (!RunTool("certutil", {"-D", "-d", db, "-n", name}, nullptr, nullptr)) {
        ok = false;
        break;
      }
    }
  }
  return ok;
}

bool MakePrivateFolders(const std::string& home, const std::string& dir) {
  // Each level below the home folder is made the user's own.
  size_t at = home.size();
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    const std::string level = dir.substr(0, at);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool IsWritableFolder(const std::string& dir) {
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK | X_OK) == 0;
}

class SSLKeyManager final : public ISSLKeyManager {
 public:
  DWORD Release() override {
    delete this;
    return 0;
  }

  BOOL FreeBuffer(BYTE* pbBuffer) override {
    if (pbBuffer == nullptr)
      return FALSE;
    BufferHead* pHead = reinterpret_cast<BufferHead*>(pbBuffer) - 1;
    if (pHead->nMagic != kBufferMagic)
      return FALSE;
    OPENSSL_cleanse(pHead, sizeof(BufferHead) + pHead->cb + 1);
    free(pHead);
    return TRUE;
  }

  BOOL BuildKeyFile(const BYTE* pbKey, DWORD cbKey, const BYTE* pbCert, DWORD cbCert, DWORD dwChainCount,
                    const BYTE* const* ppbChain, const DWORD* pcbChain, BYTE** ppbOut, DWORD* pcbOut) override {
    if (ppbOut == nullptr || pcbOut == nullptr || dwChainCount > 8 ||
        (dwChainCount != 0 && (ppbChain == nullptr || pcbChain == nullptr)))
      return FALSE;
    *ppbOut = nullptr;
    *pcbOut = 0;
    KeyPtr key = ParseKey(pbKey, cbKey);
    CertPtr cert = ParseCertificate(pbCert, cbCert);
    if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1)
      return FALSE;
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(bio.get(), cert.get()) != 1)
      return FALSE;
    for (DWORD i = 0; i < dwChainCount; ++i) {
      CertPtr link = ParseCertificate(ppbChain[i], pcbChain[i]);
      if (!link || PEM_write_bio_X509(bio.get(), link.get()) != 1)
        return FALSE;
    }
    WipedString text{BioText(bio.get())};
    return !text.s.empty() && HandOut(text.s, ppbOut, pcbOut);
  }

  BOOL Reserved3() override { return FALSE; }

  BOOL GenerateKey(DWORD dwKeyBits, const SSL_SUBJECT* pSubject, BYTE** ppbKey, DWORD* pcbKey, BYTE** ppbRequest,
                   DWORD* pcbRequest) override {
    if (ppbKey == nullptr || pcbKey == nullptr || ppbRequest == nullptr || pcbRequest == nullptr)
      return FALSE;
    *ppbKey = *ppbRequest = nullptr;
    *pcbKey = *pcbRequest = 0;
    if (pSubject == nullptr || dwKeyBits < 2048 || dwKeyBits > 4096 || dwKeyBits % 8 != 0 ||
        pSubject->qwVersion != SSL_SUBJECT_VERSION || !FieldIsText(pSubject->szCountry, sizeof pSubject->szCountry) ||
        !FieldIsText(pSubject->szCommonName, sizeof pSubject->szCommonName) ||
        !FieldIsText(pSubject->szOrganization, sizeof pSubject->szOrganization) ||
        !FieldIsText(pSubject->szOrganizationalUnit, sizeof pSubject->szOrganizationalUnit) ||
        !FieldIsText(pSubject->szAlternativeName, sizeof pSubject->szAlternativeName) ||
        pSubject->szCommonName[0] == '\0')
      return FALSE;
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(dwKeyBits)));
    RequestPtr request(X509_REQ_new());
    if (!key || !request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1)
      return FALSE;
    X509_NAME* pName = X509_REQ_get_subject_name(request.get());
    if (!AddNameEntry(pName, "C", pSubject->szCountry) || !AddNameEntry(pName, "O", pSubject->szOrganization) ||
        !AddNameEntry(pName, "OU", pSubject->szOrganizationalUnit) ||
        !AddNameEntry(pName, "CN", pSubject->szCommonName) || X509_REQ_set_pubkey(request.get(), key.get()) != 1)
      return FALSE;
    if (pSubject->szAlternativeName[0] != '\0') {
      X509_EXTENSION* pExtension =
          X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, pSubject->szAlternativeName);
      ExtensionsPtr extensions(sk_X509_EXTENSION_new_null());
      if (pExtension == nullptr || !extensions || sk_X509_EXTENSION_push(extensions.get(), pExtension) == 0) {
        X509_EXTENSION_free(pExtension);
        return FALSE;
      }
      if (X509_REQ_add_extensions(request.get(), extensions.get()) != 1)
        return FALSE;
    }
    if (X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0)
      return FALSE;
    BioPtr keyBio(BIO_new(BIO_s_secmem()));
    BioPtr requestBio(BIO_new(BIO_s_mem()));
    if (!keyBio || !requestBio ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509_REQ(requestBio.get(), request.get()) != 1)
      return FALSE;
    WipedString keyText{BioText(keyBio.get())};
    if (!HandOut(keyText.s, ppbKey, pcbKey))
      return FALSE;
    if (!HandOut(BioText(requestBio.get()), ppbRequest, pcbRequest)) {
      FreeBuffer(*ppbKey);
      *ppbKey = nullptr;
      *pcbKey = 0;
      return FALSE;
    }
    return TRUE;
  }

  BOOL IssueCertificate(const BYTE* pbSignerKey, DWORD cbSignerKey, const BYTE* pbIssuerCert, DWORD cbIssuerCert,
                        DWORD dwCertType, DWORD dwValidDays, const BYTE* pbRequest, DWORD cbRequest, BYTE** ppbCert,
                        DWORD* pcbCert) override {
    if (ppbCert == nullptr || pcbCert == nullptr)
      return FALSE;
    *ppbCert = nullptr;
    *pcbCert = 0;
    if ((dwCertType != SSL_CERT_TYPE_CA && dwCertType != SSL_CERT_TYPE_SERVER) || dwValidDays == 0 ||
        dwValidDays > kMaxValidDays || (pbIssuerCert == nullptr) != (cbIssuerCert == 0))
      return FALSE;
    KeyPtr signer = ParseKey(pbSignerKey, cbSignerKey);
    BioPtr requestBio = ReadBio(pbRequest, cbRequest);
    RequestPtr request(requestBio ? PEM_read_bio_X509_REQ(requestBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!signer || !request)
      return FALSE;
    EVP_PKEY* pSubjectKey = X509_REQ_get0_pubkey(request.get());
    if (pSubjectKey == nullptr || X509_REQ_verify(request.get(), pSubjectKey) != 1)
      return FALSE;
    CertPtr issuer;
    if (pbIssuerCert != nullptr) {
      // Only a CA signs, and only with its own key.
      issuer = ParseCertificate(pbIssuerCert, cbIssuerCert);
      if (!issuer || X509_check_ca(issuer.get()) == 0 || X509_check_private_key(issuer.get(), signer.get()) != 1)
        return FALSE;
    } else if (EVP_PKEY_eq(signer.get(), pSubjectKey) != 1) {
      return FALSE;
    }
    CertPtr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 || !SetRandomSerial(cert.get()) ||
        X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(request.get())) != 1 ||
        X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer.get())
                                                : X509_REQ_get_subject_name(request.get())) != 1 ||
        X509_set_pubkey(cert.get(), pSubjectKey) != 1 || X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(dwValidDays), 0, nullptr) == nullptr)
      return FALSE;
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? issuer.get() : cert.get(), cert.get(), nullptr, nullptr, 0);
    bool ok = AddExtension(cert.get(), &context, NID_subject_key_identifier, "hash") &&
              AddExtension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
    if (dwCertType == SSL_CERT_TYPE_CA) {
      // The agent's CA vouches for this machine's loopback names only, and
      // for no CA under it.
      ok = ok && AddExtension(cert.get(), &context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
           AddExtension(cert.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign") &&
           AddExtension(cert.get(), &context, NID_name_constraints,
                        "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255");
    } else {
      ok = ok && AddExtension(cert.get(), &context, NID_basic_constraints, "critical,CA:FALSE") &&
           AddExtension(cert.get(), &context, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
           AddExtension(cert.get(), &context, NID_ext_key_usage, "serverAuth") &&
           CopyAlternativeName(request.get(), cert.get());
    }
    if (!ok || X509_sign(cert.get(), signer.get(), EVP_sha256()) <= 0)
      return FALSE;
    const std::string pem = PemOf(cert.get());
    return !pem.empty() && HandOut(pem, ppbCert, pcbCert);
  }

  BOOL IsCertificateInStore(const char* pszPath, int* pbIn) override {
    if (pbIn == nullptr)
      return FALSE;
    *pbIn = 0;
    CertPtr cert = ReadCertificateFile(pszPath);
    const std::string home = tlsaux::HomeFolder();
    if (!cert || home.empty())
      return FALSE;
    const std::string der = DerOf(cert.get());
    struct stat st;
    if (stat((home + "/.pki/nssdb/cert9.db").c_str(), &st) != 0)
      return TRUE;
    std::vector<std::string> names;
    if (!NicknamesOf(UserDatabase(home), der, &names))
      return FALSE;
    *pbIn = names.empty() ? 0 : 1;
    return TRUE;
  }

  BOOL ImportCertificate(const char* pszPath, DWORD dwStoreType) override {
    CertPtr cert = ReadCertificateFile(pszPath);
    if (!cert || X509_check_ca(cert.get()) == 0)
      return FALSE;
    if (dwStoreType == SSL_STORE_TYPE_USER)
      return ImportIntoUserDatabase(cert.get());
    if (dwStoreType == SSL_STORE_TYPE_SYSTEM)
      return ImportIntoSystem(cert.get());
    return FALSE;
  }

  BOOL DeleteCertificate(const char* pszPath, DWORD dwStoreType) override {
    CertPtr cert = ReadCertificateFile(pszPath);
    if (!cert)
      return FALSE;
    const std::string der = DerOf(cert.get());
    if (dwStoreType == SSL_STORE_TYPE_USER) {
      const std::string home = tlsaux::HomeFolder();
      struct stat st;
      if (home.empty())
        return FALSE;
      if (stat((home + "/.pki/nssdb/cert9.db").c_str(), &st) != 0)
        return TRUE;
      return DeleteFromDatabase(UserDatabase(home), der);
    }
    if (dwStoreType == SSL_STORE_TYPE_SYSTEM)
      return DeleteFromSystem(der);
    return FALSE;
  }

  BOOL IsFirefoxInstalled(int* pbInstalled) override {
    if (pbInstalled == nullptr)
      return FALSE;
    const std::string home = tlsaux::HomeFolder();
    struct stat st;
    *pbInstalled = !home.empty() && stat(FirefoxProfilesIni(home).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return TRUE;
  }

  BOOL Reserved10() override { return FALSE; }
  BOOL Reserved11() override { return FALSE; }
  BOOL Reserved12() override { return FALSE; }
  BOOL Reserved13() override { return FALSE; }

  BOOL DeleteFirefoxCertificate(const char* pszPath) override {
    CertPtr cert = ReadCertificateFile(pszPath);
    const std::string home = tlsaux::HomeFolder();
    if (!cert || home.empty())
      return FALSE;
    const std::string der = DerOf(cert.get());
    bool ok = true;
    for (const std::string& db : FirefoxDatabases(home))
      ok = DeleteFromDatabase(db, der) && ok;
    return ok;
  }

  BOOL Reserved15() override { return FALSE; }

  BOOL GetCertificateValidity(const char* pszPath, const char* pszReserved, int* pnReserved, int* pnDaysLeft,
                              int* pnValidDays) override {
    if (pszReserved != nullptr || pnDaysLeft == nullptr || pnValidDays == nullptr)
      return FALSE;
    if (pnReserved != nullptr)
      *pnReserved = 0;
    CertPtr cert = ReadCertificateFile(pszPath);
    if (!cert)
      return FALSE;
    int nDays = 0, nSeconds = 0;
    if (ASN1_TIME_diff(&nDays, &nSeconds, nullptr, X509_get0_notAfter(cert.get())) != 1)
      return FALSE;
    // Whole days: a part of a day left is not a day.
    *pnDaysLeft = nDays - (nSeconds < 0 ? 1 : 0);
    if (ASN1_TIME_diff(&nDays, &nSeconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())) != 1)
      return FALSE;
    *pnValidDays = nDays - (nSeconds < 0 ? 1 : 0);
    return TRUE;
  }

  BOOL SetSystemStoreFolders(const char* pszLocalCertsDir, const char* pszEtcCertsDir, const char* pszCertsConf,
                             const char* pszHooksDir) override {
    const char* const values[] = {pszLocalCertsDir, pszEtcCertsDir, pszCertsConf, pszHooksDir};
    for (const char* psz : values)
      if (psz != nullptr && (psz[0] != '/' || strlen(psz) > kMaxPath))
        return FALSE;
    m_localCertsDir = pszLocalCertsDir != nullptr ? pszLocalCertsDir : kLocalCertsDir;
    m_etcCertsDir = pszEtcCertsDir != nullptr ? pszEtcCertsDir : kEtcCertsDir;
    m_certsConf = pszCertsConf != nullptr ? pszCertsConf : kCertsConf;
    m_hooksDir = pszHooksDir != nullptr ? pszHooksDir : kHooksDir;
    return TRUE;
  }

 private:
  ~SSLKeyManager() override = default;

  BOOL ImportIntoUserDatabase(X509* pCert) {
    const std::string home = tlsaux::HomeFolder();
    if (home.empty() || !MakePrivateFolders(home, home + "/.pki/nssdb"))
      return FALSE;
    const std::string db = UserDatabase(home);
    struct stat st;
    if (stat((home + "/.pki/nssdb/cert9.db").c_str(), &st) != 0 &&
        !RunTool("certutil", {"-N", "-d", db, "--empty-password"}, nullptr, nullptr))
      return FALSE;
    const std::string der = DerOf(pCert);
    const std::string name = StoreName(pCert);
    if (der.empty() || name.empty())
      return FALSE;
    // Trusted to issue server certificates only.
    return RunTool("certutil", {"-A", "-d", db, "-n", name, "-t", "C,,"}, &der, nullptr);
  }

  // The file of the local certificates folder that holds this certificate.
  std::string SystemFileOf(const std::string& der) const {
    DIR* pDir = opendir(m_localCertsDir.c_str());
    if (pDir == nullptr)
      return std::string();
    std::string found;
    while (const dirent* pEntry = readdir(pDir)) {
      const std::string name = pEntry->d_name;
      if (name.size() < 5 || name.compare(name.size() - 4, 4, ".crt") != 0)
        continue;
      CertPtr other = ReadCertificateFile((m_localCertsDir + "/" + name).c_str());
      if (other && DerOf(other.get()) == der) {
        found = m_localCertsDir + "/" + name;
        break;
      }
    }
    closedir(pDir);
    return found;
  }

  bool UpdateSystemAnchors() const {
    return RunTool("update-ca-certificates", {"--localcertsdir", m_localCertsDir, "--etccertsdir", m_etcCertsDir,
                                              "--certsconf", m_certsConf, "--hooksdir", m_hooksDir},
                   nullptr, nullptr);
  }

  // Without the right to write the anchors the import cannot be done here:
  // the caller learns that from the last error.
  bool MaySetSystemAnchors() const {
    if (IsWritableFolder(m_localCertsDir) && IsWritableFolder(m_etcCertsDir))
      return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }

  BOOL ImportIntoSystem(X509* pCert) {
    const std::string der = DerOf(pCert);
    if (der.empty() || !MaySetSystemAnchors())
      return FALSE;
    if (SystemFileOf(der).empty()) {
      std::string name = StoreName(pCert);
      for (char& c : name)
        if (c == ' ')
          c = '-';
      const std::string pem = PemOf(pCert);
      if (pem.empty() || !ov::WriteFileAtomically(m_localCertsDir + "/" + name + ".crt", pem.data(), pem.size(), 0644))
        return FALSE;
    }
    return UpdateSystemAnchors();
  }

  BOOL DeleteFromSystem(const std::string& der) {
    bool bRemoved = false;
    for (std::string file = SystemFileOf(der); !file.empty(); file = SystemFileOf(der)) {
      if (!MaySetSystemAnchors() || unlink(file.c_str()) != 0)
        return FALSE;
      bRemoved = true;
    }
    return !bRemoved || UpdateSystemAnchors();
  }

  std::string m_localCertsDir = kLocalCertsDir;
  std::string m_etcCertsDir = kEtcCertsDir;
  std::string m_certsConf = kCertsConf;
  std::string m_hooksDir = kHooksDir;
};

}  // namespace

extern "C" {

TLSAUX_API BOOL SSLGetKeyManager(ISSLKeyManager** ppManager) {
  if (ppManager == nullptr)
    return FALSE;
  *ppManager = new (std::nothrow) SSLKeyManager();
  return *ppManager != nullptr;
}

}  // extern "C"
