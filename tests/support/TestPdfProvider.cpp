/*
 * Implements a PDF crypto provider for tests on OpenSSL: it makes and checks detached CMS
 * signatures, fetches time stamps from a local HTTP server and hands out stored validation data.
 * Signing, verifying and hashing run as begin, continue and end calls over a heap Context, tagged
 * with its kind. The end calls free the context once their arguments pass; FreeContext is for
 * giving up earlier. Buffers come from malloc and go back through FreeMemory or FreeMemoryArray,
 * certificate objects through ReleaseObject. The liveContexts and liveObjects counters follow what
 * is handed out and given back.
 */
#include "TestPdfProvider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ovtest {

namespace {

enum ContextKind : DWORD { kSign = 1, kVerify = 2, kHash = 3 };

// The state of one running operation, given to the caller as an untyped handle. AsContext accepts
// it back only when the first member is 1 and the kind is the one the call works on.
struct Context {
  DWORD one = 1;
  DWORD kind;
  EVP_MD_CTX* md = nullptr;
  DWORD signType = 0;
  // Borrowed from the PDFSignerKeyInfo, so the signer has to outlive the context.
  EVP_PKEY* key = nullptr;  // not owned
  X509* certificate = nullptr;  // owned
  CMS_ContentInfo* cms = nullptr;  // verification
  explicit Context(DWORD k) : kind(k) { md = EVP_MD_CTX_new(); }
  // Members that an operation did not set are still null, which these free functions accept.
  ~Context() {
    EVP_MD_CTX_free(md);
    X509_free(certificate);
    CMS_ContentInfo_free(cms);
  }
};

// Turns a caller's handle back into a Context, or gives null when it was begun for another
// operation. A kHash context passed to SignDataEnd gives null there, and the call returns
// PDF_ERROR_BAD_ARGUMENT without freeing it.
Context* AsContext(void* p, DWORD kind) {
  Context* c = static_cast<Context*>(p);
  return c != nullptr && c->one == 1 && c->kind == kind ? c : nullptr;
}

// Uses malloc because FreeMemory releases with free. At least one byte is asked for, so an empty
// buffer is still a pointer of its own and null means that memory ran out.
BYTE* Copy(const void* data, size_t size) {
  BYTE* out = static_cast<BYTE*>(malloc(size > 0 ? size : 1));
  if (out != nullptr && size > 0) memcpy(out, data, size);
  return out;
}

// Encodes an OpenSSL object with its i2d function in two passes: the first, with a null buffer,
// gives only the length, the second writes into the resized vector.
template <class T, int (*Encode)(const T*, unsigned char**)>
bool Der(const T* object, PdfBytes* out) {
  int n = Encode(object, nullptr);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  // The encoder moves this pointer past what it wrote, so it has to be a variable apart from the
  // vector's own data.
  unsigned char* p = out->data();
  return Encode(object, &p) == n;
}

// Decoding moves p, not the caller's pointer, and stops at the end of the structure, so bytes that
// follow it are not looked at. The caller owns the result; null means it did not decode.
CMS_ContentInfo* DecodeCms(const BYTE* data, DWORD size) {
  const unsigned char* p = data;
  return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size));
}

// Gives a new stack that owns its certificates, to be freed with sk_X509_pop_free. Entries that do
// not decode are left out, so it can be shorter than count; null arrays give an empty stack.
STACK_OF(X509)* CertificateStack(DWORD count, BYTE** data, DWORD* sizes) {
  STACK_OF(X509)* stack = sk_X509_new_null();
  for (DWORD i = 0; data != nullptr && sizes != nullptr && i < count; ++i) {
    const unsigned char* p = data[i];
    X509* c = d2i_X509(nullptr, &p, static_cast<long>(sizes[i]));
    if (c != nullptr) sk_X509_push(stack, c);
  }
  return stack;
}

// The signer found belongs to cms and must not be used after cms is freed. Further signers are
// ignored.
CMS_SignerInfo* FirstSigner(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  return signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

// A decoded signature and its first signer (null when either is missing),
// freed when it goes.
struct DecodedSignature {
  DecodedSignature(const BYTE* data, DWORD size) : cms(DecodeCms(data, size)) {
    if (cms != nullptr) signer = FirstSigner(cms);
  }
  ~DecodedSignature() { CMS_ContentInfo_free(cms); }
  DecodedSignature(const DecodedSignature&) = delete;
  DecodedSignature& operator=(const DecodedSignature&) = delete;
  CMS_ContentInfo* cms;
  // Points into cms, so it is valid only while this object lives. Callers need to test this member
  // alone, since it is null too when cms is.
  CMS_SignerInfo* signer = nullptr;
};

// The signer's certificate among the CMS's own certificates and `extra`.
X509* SignerCertificate(CMS_ContentInfo* cms, STACK_OF(X509)* extra = nullptr) {
  CMS_SignerInfo* si = FirstSigner(cms);
  if (si == nullptr) return nullptr;
  // This stack holds references of its own and is freed whole below, apart from the CMS it came
  // from.
  STACK_OF(X509)* certs = CMS_get1_certs(cms);
  X509* found = nullptr;
  // Pass 0 searches the CMS's own certificates and pass 1 the extra ones, so an embedded
  // certificate wins over one from outside.
  for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
    STACK_OF(X509)* from = pass == 0 ? certs : extra;
    for (int i = 0; from != nullptr && i < sk_X509_num(from); ++i)
      if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(from, i)) == 0) {
        found = sk_X509_value(from, i);
        // Keeps the certificate alive when the stack, and later the caller's cms, are freed. The
        // caller has to give this reference back.
        X509_up_ref(found);
        break;
      }
  }
  sk_X509_pop_free(certs, X509_free);
  return found;
}

// Matches the digest to the size of an EC key: 256 bits give SHA-256, 384 bits SHA-384 and 521
// bits SHA-512. Keys of other types get SHA-256 whatever their size.
const EVP_MD* DigestForKey(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
    const int bits = EVP_PKEY_get_bits(key);
    return bits > 384 ? EVP_sha512() : bits > 256 ? EVP_sha384() : EVP_sha256();
  }
  return EVP_sha256();
}

// Null for an id outside this list, which CreateHashContext reports as PDF_ERROR_UNSUPPORTED.
const EVP_MD* DigestForId(DWORD id) {
  switch (id) {
    case PDF_HASH_SHA1: return EVP_sha1();
    case PDF_HASH_SHA224: return EVP_sha224();
    case PDF_HASH_SHA256: return EVP_sha256();
    case PDF_HASH_SHA384: return EVP_sha384();
    case PDF_HASH_SHA512: return EVP_sha512();
    default: return nullptr;
  }
}

// The reverse of DigestForId; 0 means that the digest has no id here, and
// GetSignedDataHashAlgorithm tests for it.
DWORD IdForDigest(int nid) {
  switch (nid) {
    case NID_sha1: return PDF_HASH_SHA1;
    case NID_sha224: return PDF_HASH_SHA224;
    case NID_sha256: return PDF_HASH_SHA256;
    case NID_sha384: return PDF_HASH_SHA384;
    case NID_sha512: return PDF_HASH_SHA512;
    default: return 0;
  }
}

// Leaves out untouched and gives false when the time is null or cannot be converted. A struct tm
// counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and 1; the
// weekday needs no shift, as both count from Sunday as 0.
bool ToSystemTime(const ASN1_TIME* t, SYSTEMTIME* out) {
  struct tm tm = {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = 0;
  return true;
}

// The time-stamp token an unsigned attribute of the signer carries, as DER.
bool SignatureTimeStampToken(CMS_SignerInfo* si, PdfBytes* token) {
  // The -1 starts the search at the first attribute; a negative result means that there is no
  // stamp.
  const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
  if (at < 0) return false;
  X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, at);
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) return false;
  // For a sequence, OpenSSL keeps the whole encoding, tag and length included, so these bytes can
  // go straight to d2i_PKCS7 as GetSignTimeInfo does.
  token->assign(value->value.sequence->data, value->value.sequence->data + value->value.sequence->length);
  return true;
}

// An HTTP POST to 127.0.0.1; the answer's body.
bool Post(const std::string& url, const std::string& type, const PdfBytes& body, PdfBytes* answer) {
  const std::string prefix = "http://127.0.0.1:";
  // Refuses a URL that is not for the loopback host before a socket is opened; the connection
  // below goes to the loopback address in any case.
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t slash = url.find('/', prefix.size());
  // With port 8080 and path /tsa the slash is at 21 and the prefix is 17 long, so the 4 characters
  // "8080" are taken. Without a slash the count is huge, substr stops at the end of the URL, and
  // the path becomes "/".
  const int port = atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
  const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  // A server that stays silent for 20 seconds makes recv fail, which ends the reading instead of
  // hanging the test.
  timeval limit = {20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  std::string head = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::string request = head + std::string(body.begin(), body.end());
  // send may take only a part, so the loop goes on from what was sent; a result of 0 or less
  // clears ok and ends it.
  for (size_t sent = 0; ok && sent < request.size();) {
    const ssize_t n = send(s, request.data() + sent, request.size() - sent, 0);
    ok = n > 0;
    sent += ok ? static_cast<size_t>(n) : 0;
  }
  std::string reply;
  char chunk[4096];
  // Reads until the server closes the connection, as HTTP/1.0 does after an answer, so the length
  // header of the reply is not needed.
  for (ssize_t n; ok && (n = recv(s, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(n));
  close(s);
  const size_t end = reply.find("\r\n\r\n");
  // The first 12 characters must match exactly: an answer that opens with HTTP/1.1 fails here,
  // whatever its status.
  if (!ok || end == std::string::npos || reply.compare(0, 12, "HTTP/1.0 200") != 0) return false;
  answer->assign(reply.begin() + static_cast<long>(end) + 4, reply.end());
  return true;
}

// A null store means that no CA has been set, and then the chain is not looked at. The untrusted
// certificates may only serve as links on the way to one in the store.
bool VerifyChain(X509_STORE* store, X509* certificate, STACK_OF(X509)* untrusted) {
  if (store == nullptr) return true;
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = ctx != nullptr && X509_STORE_CTX_init(ctx, store, certificate, untrusted) == 1 &&
            X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  return ok;
}

}  // namespace

// m_record only points to the key and the certificate, so a record taken from this signer must not
// be used once it is gone.
TestPdfSigner::~TestPdfSigner() {
  EVP_PKEY_free(m_key);
  delete m_certificate;
}

// Reads a key and its certificate from PEM files and points m_record at both. The former pair is
// freed first, so signing contexts begun with the old key have to be finished before a second
// call.
bool TestPdfSigner::Load(const std::string& keyPem, const std::string& certificatePem, DWORD signType) {
  EVP_PKEY_free(m_key);
  // Cleared at once, since an early return below would otherwise leave the destructor a freed
  // pointer. The same holds for m_certificate.
  m_key = nullptr;
  delete m_certificate;
  m_certificate = nullptr;
  FILE* f = fopen(keyPem.c_str(), "r");
  if (f == nullptr) return false;
  m_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  f = fopen(certificatePem.c_str(), "r");
  if (f == nullptr) return false;
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (m_key == nullptr || c == nullptr) return false;
  m_certificate = new TestCertificate(c);
  m_record.dwVersion = 3;
  m_record.dwKeyType = EVP_PKEY_get_base_id(m_key) == EVP_PKEY_EC ? PDF_KEY_ECDSA : PDF_KEY_RSA;
  m_record.pPrivateKey = m_key;
  m_record.pCertificate = m_certificate;
  m_record.dwSignType = signType;
  return true;
}

TestPdfProvider::~TestPdfProvider() { X509_STORE_free(m_store); }

// Replaces the former store; from then on VerifyDataEnd also demands a chain to a certificate in
// this file.
void TestPdfProvider::SetTrustedCA(const std::string& caPem) {
  X509_STORE_free(m_store);
  m_store = X509_STORE_new();
  X509_STORE_load_file(m_store, caPem.c_str());
}

// The caller hands its reference over to the new object and must not free the certificate
// afterwards. ReleaseObject takes the count back down.
void* TestPdfProvider::NewCertificateObject(X509* certificate) {
  ++liveObjects;
  return new TestCertificate(certificate);
}

DWORD TestPdfProvider::GetVersion() { return PDF_CRYPTO_PROVIDER_VERSION; }

// Takes back buffers made by Copy; the size is not needed for that.
DWORD TestPdfProvider::FreeMemory(BYTE* pbData, DWORD) {
  free(pbData);
  return PDF_OK;
}

// Reads only the tag and length at the start of a DER element. For the bytes 30 82 01 00 followed
// by 256 bytes of content, the header is 4, the tag 16, constructed 1 and the content 256. Each
// output may be null when it is not wanted.
DWORD TestPdfProvider::CheckDataStruct(const BYTE* pbData, DWORD cbData, ULONGLONG* pqwHeader, DWORD* pdwTag,
                                       DWORD* pdwConstructed, ULONGLONG* pqwContent) {
  if (pbData == nullptr || cbData == 0) return PDF_ERROR_BAD_ARGUMENT;
  const unsigned char* p = pbData;
  long length = 0;
  int tag = 0, cls = 0;
  const int r = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(cbData));
  // Bit 0x80 marks a bad header or content that runs past cbData. The value 0x21 is a constructed
  // element of indefinite length, which has no content length to report.
  if (r & 0x80 || r == 0x21) return PDF_ERROR_FORMATS;
  // ASN1_get_object moved p to the first content byte, so the distance from the start is the
  // header's length.
  if (pqwHeader) *pqwHeader = static_cast<ULONGLONG>(p - pbData);
  if (pdwTag) *pdwTag = static_cast<DWORD>(tag);
  if (pdwConstructed) *pdwConstructed = (r & V_ASN1_CONSTRUCTED) ? 1 : 0;
  if (pqwContent) *pqwContent = static_cast<ULONGLONG>(length);
  return PDF_OK;
}

// Decodes the signature and encodes it afresh, which drops bytes that follow the structure. Either
// output may be null, for instance to ask for the size alone.
DWORD TestPdfProvider::ReencodeSignedData(const BYTE* pbData, DWORD cbData, BYTE** ppbOut, DWORD* pcbOut) {
  CMS_ContentInfo* cms = DecodeCms(pbData, cbData);
  if (cms == nullptr) return PDF_ERROR_FORMATS;
  PdfBytes der;
  const bool ok = Der<CMS_ContentInfo, i2d_CMS_ContentInfo>(cms, &der);
  CMS_ContentInfo_free(cms);
  if (!ok) return PDF_ERROR_FORMATS;
  if (pcbOut) *pcbOut = der.size();
  if (ppbOut) *ppbOut = Copy(der.data(), der.size());
  return PDF_OK;
}

// The cast is not checked, so pObject has to be a certificate object of this provider or of a
// TestPdfSigner.
DWORD TestPdfProvider::EncodeObject(void* pObject, BYTE** ppbOut, DWORD* pcbOut) {
  if (pObject == nullptr || ppbOut == nullptr || pcbOut == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  PdfBytes der;
  if (!Der<X509, i2d_X509>(static_cast<TestCertificate*>(pObject)->x509, &der)) return PDF_ERROR_GENERAL;
  *ppbOut = Copy(der.data(), der.size());
  *pcbOut = der.size();
  return PDF_OK;
}

// Starts a detached signature: the document is only hashed as it arrives, with the digest
// DigestForKey picks, while key and certificate wait in the context for SignDataEnd.
DWORD TestPdfProvider::SignDataBegin(const PDFSignerKeyInfo* pKeyInfo, void** ppContext) {
  if (pKeyInfo == nullptr || ppContext == nullptr || pKeyInfo->pPrivateKey == nullptr ||
      pKeyInfo->pCertificate == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  if (pKeyInfo->dwKeyType != PDF_KEY_RSA && pKeyInfo->dwKeyType != PDF_KEY_ECDSA) return PDF_ERROR_UNSUPPORTED;
  Context* c = new Context(kSign);
  c->key = static_cast<EVP_PKEY*>(pKeyInfo->pPrivateKey);
  c->certificate = static_cast<TestCertificate*>(pKeyInfo->pCertificate)->x509;
  // The context's destructor frees the certificate, so it needs a reference beside the one the
  // caller's object holds.
  X509_up_ref(c->certificate);
  // Types above 4 are treated as 4: 3 stays 3, and 16 becomes 4.
  c->signType = pKeyInfo->dwSignType < 4 ? pKeyInfo->dwSignType : 4;
  EVP_DigestInit_ex(c->md, DigestForKey(c->key), nullptr);
  ++liveContexts;
  *ppContext = c;
  return PDF_OK;
}

DWORD TestPdfProvider::SignDataContinue(void* pContext, const BYTE* pbData, DWORD cbData) {
  Context* c = AsContext(pContext, kSign);
  if (c == nullptr || pbData == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  if (EVP_DigestUpdate(c->md, pbData, cbData) != 1) {
    // A failed update ends the operation, so after PDF_ERROR_CRYPTO the caller must neither use
    // nor free the context.
    FreeContext(c);
    return PDF_ERROR_CRYPTO;
  }
  return PDF_OK;
}

// Finishes the digest, builds and signs a CMS around it, adds a time stamp where one is due and
// encodes the result. Once the arguments pass, the context is freed on success and failure alike,
// and the outputs are written only on success.
DWORD TestPdfProvider::SignDataEnd(void* pContext, BYTE** ppbSignature, DWORD* pcbSignature) {
  Context* c = AsContext(pContext, kSign);
  if (c == nullptr || ppbSignature == nullptr || pcbSignature == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Taken from the context, so that the digest named in the signature is the one the document was
  // really hashed with.
  const EVP_MD* md = EVP_MD_CTX_get0_md(c->md);
  DWORD rc = EVP_DigestFinal_ex(c->md, digest, &size) == 1 ? PDF_OK : PDF_ERROR_CRYPTO;
  // CMS_PARTIAL keeps the structure open, since the content is not at hand here and its digest is
  // put in below. CMS_DETACHED leaves the content out of the CMS.
  const unsigned flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL | CMS_NOSMIMECAP;
  CMS_ContentInfo* cms = rc == PDF_OK ? CMS_sign(nullptr, nullptr, nullptr, nullptr, flags) : nullptr;
  // CMS_CADES adds the signing-certificate attribute, which ties the signature to this
  // certificate.
  CMS_SignerInfo* si = cms != nullptr ? CMS_add1_signer(cms, c->certificate, c->key, md, flags | CMS_CADES) : nullptr;
  // Order matters: the digest and content type must be among the signed attributes before
  // CMS_SignerInfo_sign, which signs their encoding and adds the signing time that GetSignTimeInfo
  // reads. The null test comes first so that a missing signer stops the rest.
  if (si == nullptr ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest, static_cast<int>(size)) != 1 ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_SignerInfo_sign(si) != 1 || CMS_set_detached(cms, 1) != 1)
    rc = PDF_ERROR_CRYPTO;
  // Type 4 carries a time stamp over the signature value when a server is set.
  if (rc == PDF_OK && (c->signType == 4 || c->signType == 0) && !m_tsa.empty()) {
    // Type 0 is stamped as well. The stamp covers the signature value, so it can only be made
    // after signing, and as an unsigned attribute it leaves the signed part unchanged.
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    unsigned char hash[32];
    SHA256(value->data, static_cast<size_t>(value->length), hash);
    PdfBytes token;
    // A stamp that cannot be had fails the whole signing; no unstamped signature is given in its
    // place.
    rc = TimeStampFor(EVP_sha256(), hash, sizeof hash, &token);
    if (rc == PDF_OK && CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                                      token.data(), static_cast<int>(token.size())) != 1)
      rc = PDF_ERROR_CRYPTO;
  }
  PdfBytes der;
  if (rc == PDF_OK && !Der<CMS_ContentInfo, i2d_CMS_ContentInfo>(cms, &der)) rc = PDF_ERROR_CRYPTO;
  CMS_ContentInfo_free(cms);
  FreeContext(c);
  if (rc != PDF_OK) return rc;
  *ppbSignature = Copy(der.data(), der.size());
  *pcbSignature = der.size();
  return PDF_OK;
}

DWORD TestPdfProvider::VerifyDataBegin(const BYTE* pbSignature, DWORD cbSignature, void** ppContext) {
  return VerifyDataBeginEx(pbSignature, cbSignature, ppContext, 0);
}

// Starts checking a detached signature. The signer's certificate must be inside the CMS, and the
// digest is the one its signer names, so the caller need not know it; without either the answer is
// PDF_ERROR_FORMATS.
DWORD TestPdfProvider::VerifyDataBeginEx(const BYTE* pbSignature, DWORD cbSignature, void** ppContext, DWORD) {
  if (pbSignature == nullptr || ppContext == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  CMS_ContentInfo* cms = DecodeCms(pbSignature, cbSignature);
  CMS_SignerInfo* si = cms != nullptr ? FirstSigner(cms) : nullptr;
  X509* signer = si != nullptr ? SignerCertificate(cms) : nullptr;
  X509_ALGOR* digestAlgorithm = nullptr;
  if (signer != nullptr) CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
  const EVP_MD* md = digestAlgorithm != nullptr ? EVP_get_digestbyobj(digestAlgorithm->algorithm) : nullptr;
  if (md == nullptr) {
    X509_free(signer);
    CMS_ContentInfo_free(cms);
    return PDF_ERROR_FORMATS;
  }
  Context* c = new Context(kVerify);
  // From here on the context owns cms and the signer's certificate, and frees both.
  c->cms = cms;
  c->certificate = signer;
  EVP_DigestInit_ex(c->md, md, nullptr);
  ++liveContexts;
  *ppContext = c;
  return PDF_OK;
}

DWORD TestPdfProvider::VerifyDataContinue(void* pContext, const BYTE* pbData, DWORD cbData) {
  Context* c = AsContext(pContext, kVerify);
  if (c == nullptr || pbData == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  EVP_DigestUpdate(c->md, pbData, cbData);
  return PDF_OK;
}

// Checks the document's digest, then the signature over the signed attributes, then the chain; the
// first that fails decides the result. pResult is filled only when all three pass, and the context
// is freed either way once the arguments are accepted.
DWORD TestPdfProvider::VerifyDataEnd(void* pContext, PDFVerifyResult* pResult) {
  Context* c = AsContext(pContext, kVerify);
  if (c == nullptr || pResult == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(c->md, digest, &size);
  CMS_SignerInfo* si = FirstSigner(c->cms);
  // The -3 makes OpenSSL give null unless the attribute occurs exactly once with exactly one
  // value. The string belongs to the signer and is not freed here.
  ASN1_OCTET_STRING* claimed = static_cast<ASN1_OCTET_STRING*>(
      CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  DWORD rc = PDF_OK;
  // The digest is compared by hand because CMS_SignerInfo_verify covers the signed attributes, not
  // the document. The length goes first, so memcmp stays within both buffers.
  if (claimed == nullptr || claimed->length != static_cast<int>(size) || memcmp(claimed->data, digest, size) != 0) {
    rc = PDF_ERROR_WRONG_SIGNATURE;
  } else {
    // The check that follows takes the public key from this certificate.
    CMS_SignerInfo_set1_signer_cert(si, c->certificate);
    if (CMS_SignerInfo_verify(si) != 1) rc = PDF_ERROR_WRONG_SIGNATURE;
  }
  if (rc == PDF_OK) {
    // The CMS's own certificates are offered as intermediates only.
    STACK_OF(X509)* certs = CMS_get1_certs(c->cms);
    if (!VerifyChain(m_store, c->certificate, certs)) rc = PDF_ERROR_CHAIN_INCOMPLETE;
    sk_X509_pop_free(certs, X509_free);
  }
  if (rc == PDF_OK) {
    if (pResult->pSignInfo != nullptr) {
      // pSignInfo has to point to a TestSignInfo, as the cast is not checked. A subject too long
      // for the field is cut to fit.
      TestSignInfo* info = static_cast<TestSignInfo*>(pResult->pSignInfo);
      X509_NAME_oneline(X509_get_subject_name(c->certificate), info->subject, sizeof info->subject);
      info->filled = 1;
    }
    if (pResult->ppCertificate != nullptr) {
      *pResult->ppCertificate = NewCertificateObject(c->certificate);
      // The reference went to the object handed out; still set, it would be freed a second time
      // with the context.
      c->certificate = nullptr;
    }
  }
  FreeContext(c);
  return rc;
}

// Accepts a context of any kind, but it must still be alive: the end calls and a failed
// SignDataContinue have already freed theirs.
DWORD TestPdfProvider::FreeContext(void* pContext) {
  Context* c = static_cast<Context*>(pContext);
  if (c == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  --liveContexts;
  delete c;
  return PDF_OK;
}

DWORD TestPdfProvider::GetSignerCertificate(const BYTE* pbSignature, DWORD cbSignature, void** ppCertificate) {
  if (pbSignature == nullptr || ppCertificate == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  CMS_ContentInfo* cms = DecodeCms(pbSignature, cbSignature);
  X509* signer = cms != nullptr ? SignerCertificate(cms) : nullptr;
  // The signer can outlive cms because SignerCertificate took a reference for it.
  CMS_ContentInfo_free(cms);
  if (signer == nullptr) return PDF_ERROR_FORMATS;
  *ppCertificate = NewCertificateObject(signer);
  return PDF_OK;
}

// Tells only whether a signature time stamp is present: 4 with one, 1 without. The types above
// that come from GetSignTypeWithValidationDataEx.
DWORD TestPdfProvider::GetSignType(const BYTE* pbSignature, DWORD cbSignature, DWORD* pdwSignType) {
  if (pbSignature == nullptr || pdwSignType == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  DecodedSignature d(pbSignature, cbSignature);
  if (d.signer == nullptr) return PDF_ERROR_FORMATS;
  *pdwSignType = CMS_unsigned_get_attr_by_NID(d.signer, NID_id_smime_aa_timeStampToken, -1) >= 0 ? 4 : 1;
  return PDF_OK;
}

// Reports the signer's own claimed time and the time-stamp server's time separately. An attribute
// that is absent leaves its fields as they were and the call still returns PDF_OK, so the caller
// has to clear pTimeInfo first.
DWORD TestPdfProvider::GetSignTimeInfo(const BYTE* pbSignature, DWORD cbSignature, PDFTimeInfo* pTimeInfo) {
  if (pbSignature == nullptr || pTimeInfo == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  DecodedSignature d(pbSignature, cbSignature);
  CMS_SignerInfo* si = d.signer;
  if (si == nullptr) return PDF_ERROR_FORMATS;
  const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  if (at >= 0) {
    ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
    // OpenSSL uses one string type for both time forms, so the cast holds for these two. Another
    // type gives null, which ToSystemTime turns into not available.
    const ASN1_TIME* when = t != nullptr && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME)
                                ? reinterpret_cast<const ASN1_TIME*>(t->value.asn1_string)
                                : nullptr;
    pTimeInfo->bTimeAvailable = ToSystemTime(when, &pTimeInfo->stSigningTime) ? 1 : 0;
    pTimeInfo->bTimeIsTimeStamp = 0;
  }
  PdfBytes token;
  if (SignatureTimeStampToken(si, &token)) {
    const unsigned char* p = token.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(token.size()));
    // The result is an object of its own, so it is freed besides p7; both free calls accept null.
    TS_TST_INFO* info = p7 != nullptr ? PKCS7_to_TS_TST_INFO(p7) : nullptr;
    if (info != nullptr && ToSystemTime(TS_TST_INFO_get_time(info), &pTimeInfo->stSignatureTimeStamp))
      pTimeInfo->bSignatureTimeStampAvailable = 1;
    TS_TST_INFO_free(info);
    PKCS7_free(p7);
  }
  return PDF_OK;
}

// Takes back what HandOutArray gave: the items first, as their pointers are in the array, then the
// two arrays. Null arrays are accepted.
DWORD TestPdfProvider::FreeMemoryArray(DWORD dwCount, BYTE** ppbData, DWORD* pcbData) {
  for (DWORD i = 0; ppbData != nullptr && i < dwCount; ++i) {
    free(ppbData[i]);
    ppbData[i] = nullptr;
  }
  free(ppbData);
  free(pcbData);
  return PDF_OK;
}

namespace {

// Gives each item and both arrays allocations of their own, as FreeMemoryArray expects. The one
// spare entry keeps calloc from being asked for zero bytes when the list is empty.
void HandOutArray(const std::vector<PdfBytes>& items, DWORD* count, BYTE*** data, DWORD** sizes) {
  *count = items.size();
  *data = static_cast<BYTE**>(calloc(items.size() + 1, sizeof(BYTE*)));
  *sizes = static_cast<DWORD*>(calloc(items.size() + 1, sizeof(DWORD)));
  for (size_t i = 0; i < items.size(); ++i) {
    (*data)[i] = Copy(items[i].data(), items[i].size());
    (*sizes)[i] = items[i].size();
  }
}

}  // namespace

DWORD TestPdfProvider::GetValidationData(void* pCertificate, const BYTE* pbSignature, DWORD cbSignature,
                                         PDFCP_OUT_ARRAY(Certificate), PDFCP_OUT_ARRAY(Response)) {
  return GetValidationDataEx(pCertificate, pbSignature, cbSignature, pdwCertificateCount, pppbCertificate,
                             ppcbCertificate, pdwResponseCount, pppbResponse, ppcbResponse, 0);
}

// Hands out the stored lists whatever the certificate or signature is. Only when both lists are
// empty does it answer as offline; certificates without responses succeed with a response count of
// 0.
DWORD TestPdfProvider::GetValidationDataEx(void*, const BYTE* pbSignature, DWORD, PDFCP_OUT_ARRAY(Certificate),
                                           PDFCP_OUT_ARRAY(Response), DWORD) {
  if (pbSignature == nullptr || pdwCertificateCount == nullptr || pppbCertificate == nullptr ||
      ppcbCertificate == nullptr || pdwResponseCount == nullptr || pppbResponse == nullptr || ppcbResponse == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  // Offline answers are counted too, calls with bad arguments are not.
  ++validationDataCalls;
  if (m_certificates.empty() && m_responses.empty()) return PDF_ERROR_OFFLINE;
  HandOutArray(m_certificates, pdwCertificateCount, pppbCertificate, ppcbCertificate);
  HandOutArray(m_responses, pdwResponseCount, pppbResponse, ppcbResponse);
  return PDF_OK;
}

// Notes how much validation data the caller passed, for a test to read, and then verifies just as
// without it. A count is noted as 0 when one of its arrays is null.
DWORD TestPdfProvider::VerifyDataBeginWithValidationData(const BYTE* pbSignature, DWORD cbSignature,
                                                         PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response),
                                                         void** ppContext, DWORD dwOption) {
  if (pbSignature == nullptr || cbSignature == 0) return PDF_ERROR_BAD_ARGUMENT;
  verifiedWithCertificates = ppbCertificate != nullptr && pcbCertificate != nullptr ? dwCertificateCount : 0;
  verifiedWithResponses = ppbResponse != nullptr && pcbResponse != nullptr ? dwResponseCount : 0;
  return VerifyDataBeginEx(pbSignature, cbSignature, ppContext, dwOption);
}

// Without tokens the type can reach 16 but not 32.
DWORD TestPdfProvider::GetSignTypeWithValidationData(const BYTE* pbSignature, DWORD cbSignature,
                                                     PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response),
                                                     DWORD* pdwSignType) {
  return GetSignTypeWithValidationDataEx(pbSignature, cbSignature, dwCertificateCount, ppbCertificate,
                                         pcbCertificate, dwResponseCount, ppbResponse, pcbResponse, 0, nullptr,
                                         nullptr, pdwSignType);
}

// Raises the type in steps, each needing the one before: 4 for a time stamp, 16 when a response
// calls the signer's certificate good and its issuer is given, 32 when every token verifies as
// well. With two tokens of which one fails, the result stays 16.
DWORD TestPdfProvider::GetSignTypeWithValidationDataEx(const BYTE* pbSignature, DWORD cbSignature,
                                                       PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response),
                                                       PDFCP_ARRAY(Token), DWORD* pdwSignType) {
  if (pbSignature == nullptr || pdwSignType == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  DWORD rc = GetSignType(pbSignature, cbSignature, pdwSignType);
  // Without a time stamp, certificates or responses the plain type stands, and typeTokens keeps
  // its earlier value.
  if (rc != PDF_OK || *pdwSignType != 4 || dwCertificateCount == 0 || dwResponseCount == 0) return rc;
  typeTokens = ppbToken != nullptr ? dwTokenCount : 0;
  CMS_ContentInfo* cms = DecodeCms(pbSignature, cbSignature);
  STACK_OF(X509)* given = CertificateStack(dwCertificateCount, ppbCertificate, pcbCertificate);
  // The given certificates also help to find a signer whose certificate the CMS does not carry.
  X509* signer = cms != nullptr ? SignerCertificate(cms, given) : nullptr;
  // An OCSP answer that the signer's certificate is good, and its issuer
  // among the given certificates.
  bool good = false;
  for (DWORD i = 0; signer != nullptr && i < dwResponseCount && !good; ++i) {
    const unsigned char* p = ppbResponse[i];
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(pcbResponse[i]));
    // This is a reference of its own, so basic and response are each freed at the end of the
    // round.
    OCSP_BASICRESP* basic = response != nullptr ? OCSP_response_get1_basic(response) : nullptr;
    for (int k = 0; basic != nullptr && k < OCSP_resp_count(basic) && !good; ++k) {
      OCSP_SINGLERESP* single = OCSP_resp_get0(basic, k);
      ASN1_INTEGER* serial = nullptr;
      // The serial number stays owned by basic and is only valid until that is freed.
      OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single)));
      int reason = 0;
      good = serial != nullptr && ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(signer)) == 0 &&
             OCSP_single_get0_status(single, &reason, nullptr, nullptr, nullptr) == V_OCSP_CERTSTATUS_GOOD;
    }
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
  }
  bool chained = false;
  // The issuer may stand anywhere in the list, so each given certificate is tried; without a good
  // response the loop does not run.
  for (int i = 0; good && i < sk_X509_num(given); ++i)
    chained = chained || X509_check_issued(sk_X509_value(given, i), signer) == X509_V_OK;
  if (good && chained) *pdwSignType = 16;
  // Starts true only when there are tokens, so an empty list cannot reach 32; the first token that
  // fails ends the loop.
  bool stamped = *pdwSignType == 16 && ppbToken != nullptr && dwTokenCount > 0;
  for (DWORD i = 0; stamped && i < dwTokenCount; ++i) {
    const unsigned char* p = ppbToken[i];
    PKCS7* token = d2i_PKCS7(nullptr, &p, static_cast<long>(pcbToken[i]));
    // PKCS7_NOINTERN ignores the certificates inside the token, so its signer's must be among the
    // given ones. PKCS7_NOVERIFY leaves out the chain check.
    stamped = token != nullptr && PKCS7_verify(token, given, nullptr, nullptr, nullptr, PKCS7_NOVERIFY | PKCS7_NOINTERN) == 1;
    PKCS7_free(token);
  }
  if (stamped) *pdwSignType = 32;
  X509_free(signer);
  sk_X509_pop_free(given, X509_free);
  CMS_ContentInfo_free(cms);
  return PDF_OK;
}

DWORD TestPdfProvider::CreateHashContextForCertificate(void* pCertificate, void** ppContext) {
  if (pCertificate == nullptr || ppContext == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  EVP_PKEY* key = X509_get0_pubkey(static_cast<TestCertificate*>(pCertificate)->x509);
  if (key == nullptr) return PDF_ERROR_FORMATS;
  // An RSA key of 1024 bits gets SHA-1 and one of 2048 bits SHA-256; a 384-bit EC key goes through
  // DigestForKey and gets SHA-384.
  const bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
  return CreateHashContext(rsa ? (EVP_PKEY_get_bits(key) < 2048 ? PDF_HASH_SHA1 : PDF_HASH_SHA256)
                               : IdForDigest(EVP_MD_get_type(DigestForKey(key))),
                           ppContext);
}

DWORD TestPdfProvider::HashUpdate(void* pContext, const BYTE* pbData, DWORD cbData) {
  Context* c = AsContext(pContext, kHash);
  if (c == nullptr || pbData == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  EVP_DigestUpdate(c->md, pbData, cbData);
  return PDF_OK;
}

DWORD TestPdfProvider::HashFinal(void* pContext, BYTE** ppbHash, DWORD* pcbHash) {
  Context* c = AsContext(pContext, kHash);
  if (c == nullptr || ppbHash == nullptr || pcbHash == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(c->md, digest, &size);
  // The digest is already on the stack, so the context can go before the copy is made. The
  // caller's handle is no longer valid after this.
  FreeContext(c);
  *ppbHash = Copy(digest, size);
  *pcbHash = size;
  return PDF_OK;
}

// Asks the server at m_tsa to stamp a hash already made with md, and gives the token as DER. A
// missing server, a failed exchange and an answer without a token all give PDF_ERROR_HTTP. Whether
// the token fits the hash is left to VerifyTimeStampToken.
DWORD TestPdfProvider::TimeStampFor(const EVP_MD* md, const BYTE* hash, size_t size, PdfBytes* token) {
  if (m_tsa.empty()) return PDF_ERROR_HTTP;
  TS_REQ* request = TS_REQ_new();
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  X509_ALGOR_set_md(algorithm, md);
  // The setters here store copies, which is why algorithm, imprint and nonce are freed separately
  // below.
  TS_MSG_IMPRINT_set_algo(imprint, algorithm);
  TS_MSG_IMPRINT_set_msg(imprint, const_cast<BYTE*>(hash), static_cast<int>(size));
  TS_REQ_set_version(request, 1);
  TS_REQ_set_msg_imprint(request, imprint);
  // Asks the server to include its certificate, so that the token can be checked with what it
  // carries.
  TS_REQ_set_cert_req(request, 1);
  unsigned char nonce[8];
  RAND_bytes(nonce, sizeof nonce);
  ASN1_INTEGER* n = ASN1_INTEGER_new();
  // Stores the random bytes as they are; the masking that follows turns a first byte of 0x80 into
  // 0x01 and 0xFF into 0x7F.
  ASN1_STRING_set(n, nonce, sizeof nonce);
  // Positive, and no leading zero byte: DER allows none, and the TSA refuses such a query.
  n->data[0] = static_cast<unsigned char>((n->data[0] & 0x7F) | 0x01);
  TS_REQ_set_nonce(request, n);
  ASN1_INTEGER_free(n);
  X509_ALGOR_free(algorithm);
  TS_MSG_IMPRINT_free(imprint);
  PdfBytes query, answer;
  const bool encoded = Der<TS_REQ, i2d_TS_REQ>(request, &query);
  TS_REQ_free(request);
  if (!encoded || !Post(m_tsa, "application/timestamp-query", query, &answer)) return PDF_ERROR_HTTP;
  const unsigned char* p = answer.data();
  TS_RESP* response = d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.size()));
  // The token belongs to the response, so it has to be encoded before the response is freed.
  PKCS7* got = response != nullptr ? TS_RESP_get_token(response) : nullptr;
  const bool ok = got != nullptr && Der<PKCS7, i2d_PKCS7>(got, token);
  TS_RESP_free(response);
  return ok ? PDF_OK : PDF_ERROR_HTTP;
}

// The key info is only tested for null and takes no part in the request.
DWORD TestPdfProvider::GetTimeStamp(const PDFSignerKeyInfo* pKeyInfo, const BYTE* pbHash, DWORD cbHash, DWORD, DWORD,
                                    BYTE** ppbToken, DWORD* pcbToken) {
  if (pKeyInfo == nullptr || pKeyInfo->pCertificate == nullptr || pbHash == nullptr || ppbToken == nullptr ||
      pcbToken == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  // The digest is told from the hash's length: 20 bytes mean SHA-1, 48 SHA-384 and 64 SHA-512;
  // other lengths are taken as SHA-256.
  const EVP_MD* md = cbHash == 20 ? EVP_sha1() : cbHash == 48 ? EVP_sha384() : cbHash == 64 ? EVP_sha512()
                                                                                             : EVP_sha256();
  PdfBytes token;
  const DWORD rc = TimeStampFor(md, pbHash, cbHash, &token);
  if (rc != PDF_OK) return rc;
  *ppbToken = Copy(token.data(), token.size());
  *pcbToken = token.size();
  return PDF_OK;
}

// Fails in a fixed order: a token that does not decode, then one made for another hash, then one
// whose signature is wrong, each with an error code of its own.
DWORD TestPdfProvider::VerifyTimeStampToken(const BYTE* pbHash, DWORD cbHash, const BYTE* pbToken, DWORD cbToken,
                                            PDFCP_ARRAY(Certificate), DWORD) {
  if (pbHash == nullptr || pbToken == nullptr || ppbCertificate == nullptr || pcbCertificate == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  const unsigned char* p = pbToken;
  PKCS7* token = d2i_PKCS7(nullptr, &p, static_cast<long>(cbToken));
  TS_TST_INFO* info = token != nullptr ? PKCS7_to_TS_TST_INFO(token) : nullptr;
  DWORD rc = info == nullptr ? PDF_ERROR_FORMATS : PDF_OK;
  if (rc == PDF_OK) {
    ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info));
    if (imprint->length != static_cast<int>(cbHash) || memcmp(imprint->data, pbHash, cbHash) != 0)
      rc = PDF_ERROR_TIMESTAMP_MISMATCH;
  }
  STACK_OF(X509)* given = CertificateStack(dwCertificateCount, ppbCertificate, pcbCertificate);
  // The signer's certificate may come from the token itself or from the given ones, as
  // PKCS7_NOINTERN is not set here. The chain is not checked.
  if (rc == PDF_OK && PKCS7_verify(token, given, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1)
    rc = PDF_ERROR_WRONG_SIGNATURE;
  sk_X509_pop_free(given, X509_free);
  TS_TST_INFO_free(info);
  PKCS7_free(token);
  return rc;
}

DWORD TestPdfProvider::GetTimeStampCertificate(const BYTE* pbToken, DWORD cbToken, PDFCP_ARRAY(Certificate),
                                               void** ppCertificate) {
  if (pbToken == nullptr || ppbCertificate == nullptr || pcbCertificate == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  // A time-stamp token is itself signed CMS data, so the signer is found just as for a document's
  // signature.
  CMS_ContentInfo* cms = DecodeCms(pbToken, cbToken);
  STACK_OF(X509)* given = CertificateStack(dwCertificateCount, ppbCertificate, pcbCertificate);
  X509* signer = cms != nullptr ? SignerCertificate(cms, given) : nullptr;
  sk_X509_pop_free(given, X509_free);
  CMS_ContentInfo_free(cms);
  if (signer == nullptr) return PDF_ERROR_FORMATS;
  // With a null ppCertificate the call only tells whether the certificate can be found, and the
  // reference has to be dropped here.
  if (ppCertificate != nullptr) *ppCertificate = NewCertificateObject(signer);
  else X509_free(signer);
  return PDF_OK;
}

// Null is accepted and not counted. Only objects from NewCertificateObject belong here; a
// TestPdfSigner deletes its own certificate, which was not counted.
DWORD TestPdfProvider::ReleaseObject(void* pObject) {
  if (pObject != nullptr) {
    --liveObjects;
    delete static_cast<TestCertificate*>(pObject);
  }
  return PDF_OK;
}

DWORD TestPdfProvider::GetSignedDataHashAlgorithm(const BYTE* pbSignature, DWORD cbSignature, DWORD* pdwHashId) {
  if (pbSignature == nullptr || pdwHashId == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  DecodedSignature d(pbSignature, cbSignature);
  X509_ALGOR* digest = nullptr;
  if (d.signer != nullptr) CMS_SignerInfo_get0_algs(d.signer, nullptr, nullptr, &digest, nullptr);
  const DWORD id = digest != nullptr ? IdForDigest(OBJ_obj2nid(digest->algorithm)) : 0;
  // Separates a signature without a readable signer, a format error, from one whose digest has no
  // id here, which is unsupported.
  if (id == 0) return d.signer == nullptr ? PDF_ERROR_FORMATS : PDF_ERROR_UNSUPPORTED;
  *pdwHashId = id;
  return PDF_OK;
}

// The id is checked before the context is made, so a failure leaves nothing to free. HashFinal
// ends the context, or FreeContext if the hash is given up.
DWORD TestPdfProvider::CreateHashContext(DWORD dwHashId, void** ppContext) {
  if (ppContext == nullptr) return PDF_ERROR_BAD_ARGUMENT;
  const EVP_MD* md = DigestForId(dwHashId);
  if (md == nullptr) return PDF_ERROR_UNSUPPORTED;
  Context* c = new Context(kHash);
  EVP_DigestInit_ex(c->md, md, nullptr);
  ++liveContexts;
  *ppContext = c;
  return PDF_OK;
}

}  // namespace ovtest
