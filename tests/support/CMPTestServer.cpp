// The test CMP server (CMPTestServer.h): HTTP on 127.0.0.1, the message and
// its ContentInfo levels written and read here, OpenSSL's CMS for RSA and
// ECDSA signatures and envelopes.
// ov: own unit

#include "CMPTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <random>

#include "DerBuilder.h"
#include "SecureWipe.h"
#include "TestTimes.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "providers/CSP.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"

namespace ovtest {

namespace {

// Reply picks the protection level of a request by comparing the outer content type with these
// texts: plain data is level 0, signed data level 1, enveloped data level 2. They must stay in the
// dotted form that OidText produces.
const char kDataOid[] = "1.2.840.113549.1.7.1";
const char kSignedDataOid[] = "1.2.840.113549.1.7.2";
const char kEnvelopedDataOid[] = "1.2.840.113549.1.7.3";
const char kCMPServerUsage[] = "1.3.6.1.4.1.19398.1.1.8.1";

// One DER element: its tag, header length and content length; false when
// it does not parse within `n` bytes.
bool Element(const uint8_t* p, size_t n, uint8_t* pTag, size_t* pHeader, size_t* pLength) {
  // The tag is written only after the element has parsed, so p[0] is not read for input that
  // DerElement refuses.
  if (!DerElement(p, n, pHeader, pLength)) return false;
  *pTag = p[0];
  return true;
}

// Turns an encoded OBJECT IDENTIFIER into dotted text. The loop starts at index 2, so it takes a
// one-byte length for granted. Anything that is not an OID, or has no content, gives an empty
// string, which SplitContentInfo treats as a failure.
std::string OidText(const CMPBytes& tlv) {
  if (tlv.size() < 3 || tlv[0] != 0x06) return std::string();
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (size_t i = 2; i < tlv.size(); ++i) {
    // Seven bits come from each byte, and a set top bit means that the number goes on. The bytes
    // 86 48 give 6, then 6 * 128 + 72 = 840.
    v = (v << 7) | (tlv[i] & 0x7F);
    if (tlv[i] & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * a + b, where a is at most 2. So 0x2A = 42 gives a
      // = 1 and b = 2, the text "1.2", while 80 and above belong to arc 2.
      const uint64_t a = v < 80 ? v / 40 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

// The content type and the explicit content of a ContentInfo.
bool SplitContentInfo(const CMPBytes& der, std::string* pType, CMPBytes* pContent) {
  uint8_t tag = 0;
  size_t h = 0, len = 0;
  // The outer SEQUENCE must fill the input exactly; trailing bytes make it a failure. Reply
  // depends on this strictness to tell a CMP message from a body meant for the raw handler.
  if (!Element(der.data(), der.size(), &tag, &h, &len) || tag != 0x30 || h + len != der.size()) return false;
  std::vector<CMPBytes> items = Items(der.data(), der.size());
  // Exactly two children are accepted: the type and an explicit [0] holding the content. Below,
  // the [0] must in turn hold a single element, which is returned with its own tag and length.
  if (items.size() != 2 || items[1].empty() || items[1][0] != 0xA0) return false;
  *pType = OidText(items[0]);
  std::vector<CMPBytes> inner = Items(items[1].data(), items[1].size());
  if (inner.size() != 1) return false;
  *pContent = inner[0];
  // Both outputs are already written here, so a caller must look at the result before using them:
  // an unreadable type still returns false.
  return !pType->empty();
}

CMPBytes Explicit0(const CMPBytes& content) { return Tlv(0xA0, content); }

// These deleters let the OpenSSL objects be held in unique_ptr, so the early returns in the
// functions below release what they have built so far.
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the bytes are copied before
// the BIO can be freed. An empty BIO gives an empty vector.
CMPBytes FromBio(BIO* bio) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio, &p);
  return n > 0 ? CMPBytes(p, p + n) : CMPBytes();
}
// The BIO reads straight from the vector's memory without copying it, so `b` must outlive the
// returned BIO.
BioPtr MemoryBio(const CMPBytes& b) { return BioPtr(BIO_new_mem_buf(b.data(), (int)b.size())); }

CMPBytes CmsDer(CMS_ContentInfo* cms) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms) != 1) return {};
  return FromBio(out.get());
}
CmsPtr CmsOf(const CMPBytes& der) {
  BioPtr in = MemoryBio(der);
  return CmsPtr(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
}
CMPBytes CertificateDer(X509* x) {
  unsigned char* p = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free below. On failure p stays null, and freeing null does nothing.
  const int n = i2d_X509(x, &p);
  CMPBytes out;
  if (n > 0) out.assign(p, p + n);
  OPENSSL_free(p);
  return out;
}
X509Ptr CertificateOf(const CMPBytes& der) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy. Input
  // that does not parse gives a null X509Ptr, which callers must test.
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, (long)der.size()));
}

bool AddExtension(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells the extension code where to look: "hash" is computed from the key of `x`,
  // "keyid" is copied from the subject key identifier of `issuer`. The public key of `x` and the
  // issuer's identifier must therefore be in place already.
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (e == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  const bool ok = X509_add_ext(x, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// A certificate of the subject's key, signed by the issuer (null: itself).
X509Ptr MakeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                        long serial, int days, const std::vector<std::pair<int, std::string>>& extensions) {
  // Works in the order the signature demands: fields and extensions first, X509_sign last, since
  // the signature covers them. A failed step clears `ok`, which skips the later ones, and the
  // result is null.
  X509Ptr x(X509_new());
  if (!x) return nullptr;
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, (const unsigned char*)"UA", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"CMP Test", -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)commonName.c_str(), -1, -1, 0);
  // Version 2 is the encoding of X.509 v3, which extensions need. The validity begins a day (86400
  // seconds) before now, so the certificate is already valid when a test uses it, even against a
  // clock that runs somewhat behind.
  bool ok = X509_set_version(x.get(), 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400L) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * days) != nullptr &&
            X509_set_subject_name(x.get(), name) == 1 &&
            X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name) == 1 &&
            X509_set_pubkey(x.get(), key) == 1;
  // The subject and issuer setters copied the name, so it can go now.
  X509_NAME_free(name);
  for (const auto& e : extensions)
    ok = ok && AddExtension(x.get(), issuer ? issuer : x.get(), e.first, e.second.c_str());
  // X509_sign returns the signature's length, not 1, hence the comparison with zero.
  ok = ok && X509_sign(x.get(), issuerKey, EVP_sha256()) > 0;
  return ok ? std::move(x) : nullptr;
}

// An authority over OpenSSL: RSA-2048 or ECDSA P-256.
class OpenSSLAuthority : public CMPTestAuthority {
 public:
  explicit OpenSSLAuthority(CMPTestKeyKind kind) : CMPTestAuthority(kind) {}

  // Builds the CA first, then the server and subscriber certificates that it signs. On failure
  // pWhy, when given, names the step that failed. m_dnsName must be set beforehand, because it
  // goes into the server's certificate.
  bool Make(std::string* pWhy) {
    auto fail = [&](const char* what) {
      if (pWhy) *pWhy = what;
      return false;
    };
    const bool rsa = m_kind == CMPTestKeyKind::RSA;
    m_caKey.reset(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    m_serverKey.reset(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    if (!m_caKey || !m_serverKey) return fail("the keys");
    const std::string kindName = rsa ? "RSA" : "ECDSA";
    // Serials of their own: two authorities of one kind share their names.
    std::random_device random;
    // The shift leaves the low byte free for the small numbers added below. A random value of 1
    // gives base 256 and the serials 257, 258 and 259 for the CA, the server and the subscriber.
    const long base = (long)(random() & 0x3FFFFFFF) << 8;
    // The null issuer makes this one self-signed. Its subject key identifier is needed by the
    // "keyid" extensions of the certificates issued later and of the CRL. It lasts 60 days, longer
    // than the 30 of the two certificates below.
    m_ca = MakeCertificate("CMP Test " + kindName + " CA", m_caKey.get(), nullptr, m_caKey.get(), base + 1, 60,
                           {{NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                            {NID_subject_key_identifier, "hash"}});
    if (!m_ca) return fail("the CA certificate");
    // Besides signing, the server's key has to open envelopes: an RSA key does that by key
    // encipherment, an EC key by key agreement, so the usage follows the kind.
    m_server = MakeCertificate("CMP Test " + kindName + " server", m_serverKey.get(), m_ca.get(), m_caKey.get(),
                               base + 2, 30,
                               {{NID_key_usage, rsa ? "critical,digitalSignature,keyEncipherment"
                                                    : "critical,digitalSignature,keyAgreement"},
                                {NID_ext_key_usage, kCMPServerUsage},
                                {NID_subject_alt_name, "DNS:" + m_dnsName},
                                {NID_subject_key_identifier, "hash"},
                                {NID_authority_key_identifier, "keyid"}});
    if (!m_server) return fail("the server certificate");
    // A certificate of the same CA that is not the server's. Protect uses it for the SubscriberKey
    // fault: the signature and the chain are good, but the signer is the wrong one. Its usage
    // allows signing and nothing that an envelope could use.
    m_subscriberKey.reset(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    m_subscriber = MakeCertificate("CMP Test " + kindName + " subscriber", m_subscriberKey.get(), m_ca.get(),
                                   m_caKey.get(), base + 3, 30,
                                   {{NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                                    {NID_subject_key_identifier, "hash"},
                                    {NID_authority_key_identifier, "keyid"}});
    if (!m_subscriber) return fail("the subscriber certificate");
    m_caCertificate = CertificateDer(m_ca.get());
    m_serverCertificate = CertificateDer(m_server.get());
    m_subscriberCertificate = CertificateDer(m_subscriber.get());
    return true;
  }

  // The content travels inside the SignedData, since CMS_DETACHED is not given. CMS_BINARY keeps
  // the bytes as they are; without it OpenSSL would convert line ends as for text and change the
  // binary message. A failure gives an empty vector.
  CMPBytes Sign(bool bSubscriber, const CMPBytes& content) const override {
    BioPtr in = MemoryBio(content);
    CmsPtr cms(CMS_sign(bSubscriber ? m_subscriber.get() : m_server.get(),
                        bSubscriber ? m_subscriberKey.get() : m_serverKey.get(), nullptr, in.get(),
                        CMS_BINARY | CMS_NOSMIMECAP));
    return cms ? CmsDer(cms.get()) : CMPBytes();
  }

  bool VerifyContent(const CMPBytes& signedData, const std::vector<CMPBytes>& known, CMPBytes* pContent,
                     CMPBytes* pSignerCertificate) const override {
    CmsPtr cms = CmsOf(signedData);
    // Other CMS types parse as well, so the type is checked before the signature is looked at.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return false;
    BioPtr out(BIO_new(BIO_s_mem()));
    // The stack of candidates borrows its pointers from here, so `held` must live until CMS_verify
    // is done. sk_X509_free then drops the stack without touching the certificates. Stored
    // certificates that do not parse are left out.
    std::vector<X509Ptr> held;
    STACK_OF(X509)* candidates = sk_X509_new_null();
    for (const CMPBytes& der : known) {
      held.push_back(CertificateOf(der));
      if (held.back()) sk_X509_push(candidates, held.back().get());
    }
    // Whether the signer's certificate chains anywhere is the handler's
    // business; here only its signature counts.
    const int verified =
        CMS_verify(cms.get(), candidates, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    sk_X509_free(candidates);
    if (verified != 1) return false;
    // The signers are known only after CMS_verify has matched them to certificates. The stack is
    // new but the certificates in it are borrowed from `cms`, so only the stack is freed. Exactly
    // one signer is accepted, because the request has room for one signer certificate.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (signers == nullptr || sk_X509_num(signers) != 1) {
      sk_X509_free(signers);
      return false;
    }
    *pSignerCertificate = CertificateDer(sk_X509_value(signers, 0));
    sk_X509_free(signers);
    *pContent = FromBio(out.get());
    return true;
  }

  // `content` is a bare SignedData without its ContentInfo, as Protect passes it. An unreadable
  // recipient certificate or any failing step gives an empty vector.
  CMPBytes Envelope(const CMPBytes& content, const CMPBytes& recipientCertificate) const override {
    X509Ptr recipient = CertificateOf(recipientCertificate);
    if (!recipient) return {};
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, recipient.get());
    BioPtr in = MemoryBio(content);
    // The envelope says that it holds signed data.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL;
    CmsPtr cms(CMS_encrypt(recipients, nullptr, EVP_aes_256_cbc(), flags));
    sk_X509_free(recipients);
    // CMS_PARTIAL leaves the structure open, so the inner content type can be changed from the
    // default, plain data, before CMS_final encrypts the content and completes the envelope.
    if (!cms || CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_pkcs7_signed)) != 1 ||
        CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) != 1)
      return {};
    return CmsDer(cms.get());
  }

  // The reverse of Envelope: the server's certificate finds the matching recipient entry and its
  // key decrypts it. The result is again a bare SignedData, which Reply wraps before checking it.
  bool Develop(const CMPBytes& enveloped, CMPBytes* pContent) const override {
    CmsPtr cms = CmsOf(enveloped);
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!cms || CMS_decrypt(cms.get(), m_serverKey.get(), m_server.get(), nullptr, out.get(), CMS_BINARY) != 1)
      return false;
    *pContent = FromBio(out.get());
    return true;
  }

  // Only the public key is taken from the PKCS #10 request. The subject comes from `commonName`
  // and the extensions from the list below, so whatever the request asks for there has no effect.
  CMPBytes Issue(const CMPBytes& request, const std::string& commonName, int days) override {
    const unsigned char* p = request.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, (long)request.size());
    if (req == nullptr) return {};
    KeyPtr key(X509_REQ_get_pubkey(req));
    // The request's own signature proves that the requester holds the private key. A request that
    // fails this check gets no certificate, and an empty vector is returned.
    const bool valid = key && X509_REQ_verify(req, key.get()) == 1;
    X509_REQ_free(req);
    if (!valid) return {};
    std::vector<std::pair<int, std::string>> extensions = {
        {NID_key_usage, m_kind == CMPTestKeyKind::RSA ? "critical,digitalSignature,nonRepudiation,keyEncipherment"
                                                      : "critical,digitalSignature,nonRepudiation,keyAgreement"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid"}};
    if (!m_caIssuersURL.empty()) extensions.push_back({NID_info_access, "caIssuers;URI:" + m_caIssuersURL});
    // The counter starts at 100, so the first certificate issued gets serial 101.
    X509Ptr x = MakeCertificate(commonName, key.get(), m_ca.get(), m_caKey.get(), ++m_serial, days, extensions);
    return x ? CertificateDer(x.get()) : CMPBytes();
  }

  // Builds a full CRL anew on each call from what Revoke has collected. Any failing step clears
  // `ok`, the signing is skipped and the result is empty.
  CMPBytes CRL() override {
    X509_CRL* crl = X509_CRL_new();
    if (crl == nullptr) return {};
    // Version 1 encodes a v2 CRL, the form that can carry the reason, number and key identifier
    // extensions added below.
    bool ok = X509_CRL_set_version(crl, 1) == 1 && X509_CRL_set_issuer_name(crl, X509_get_subject_name(m_ca.get())) == 1;
    // A null first argument makes X509_gmtime_adj allocate a new time. The list is dated a minute
    // back, so it is already in force when fetched, and runs for seven days.
    ASN1_TIME* now = X509_gmtime_adj(nullptr, -60);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 7 * 86400L);
    ok = ok && X509_CRL_set1_lastUpdate(crl, now) == 1 && X509_CRL_set1_nextUpdate(crl, next) == 1;
    for (const Revoked& r : m_revoked) {
      X509_REVOKED* entry = X509_REVOKED_new();
      ASN1_INTEGER* serial = ASN1_INTEGER_new();
      BIGNUM* bn = BN_bin2bn(r.serial.data(), (int)r.serial.size(), nullptr);
      ok = ok && entry && serial && bn && BN_to_ASN1_INTEGER(bn, serial) != nullptr &&
           X509_REVOKED_set_serialNumber(entry, serial) == 1 && X509_REVOKED_set_revocationDate(entry, now) == 1;
      ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
      // X509_CRL_add0_revoked takes ownership of the entry, so it comes last, once the entry is
      // complete. The serial, date and reason were copied into the entry and are freed here.
      ok = ok && reason && ASN1_ENUMERATED_set(reason, r.reason) == 1 &&
           X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, reason, 0, 0) == 1 && X509_CRL_add0_revoked(crl, entry) == 1;
      ASN1_ENUMERATED_free(reason);
      BN_free(bn);
      ASN1_INTEGER_free(serial);
      if (!ok) break;
    }
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    // The number goes up with every CRL, the first being 1, so a client can tell a newer list from
    // an older one. The && keeps the counter unchanged if an earlier step has failed.
    ok = ok && number && ASN1_INTEGER_set(number, ++m_crlNumber) == 1 &&
         X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0) == 1;
    ASN1_INTEGER_free(number);
    // The key identifier and the sorting by serial both change what is signed, so X509_CRL_sign
    // has to come after them.
    ok = ok && AddCRLKeyIdentifier(crl) && X509_CRL_sort(crl) == 1 && X509_CRL_sign(crl, m_caKey.get(), EVP_sha256()) > 0;
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    CMPBytes out;
    unsigned char* p = nullptr;
    const int n = ok ? i2d_X509_CRL(crl, &p) : 0;
    if (n > 0) out.assign(p, p + n);
    OPENSSL_free(p);
    X509_CRL_free(crl);
    return out;
  }

 private:
  bool AddCRLKeyIdentifier(X509_CRL* crl) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The CA is the issuer in this context, so "keyid" copies its subject key identifier and the
    // CRL can be matched to the key that signed it.
    X509V3_set_ctx(&ctx, m_ca.get(), nullptr, nullptr, crl, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid");
    if (e == nullptr) return false;
    const bool ok = X509_CRL_add_ext(crl, e, -1) == 1;
    X509_EXTENSION_free(e);
    return ok;
  }

  KeyPtr m_caKey, m_serverKey, m_subscriberKey;
  X509Ptr m_ca, m_server, m_subscriber;
  long m_serial = 100;
  long m_crlNumber = 0;
};

// Used on the HTTP head, whose field names may come in any case. The cast to unsigned char
// matters: tolower is undefined for the negative values that a plain char above 0x7F can have.
std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

bool SendAll(int socket, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // send may accept only part of the bytes, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a connection closed by the client into an error return instead of a
    // SIGPIPE that would end the test process.
    const ssize_t n = send(socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += (size_t)n;
  }
  return true;
}

}  // namespace

// ---- the authority ---------------------------------------------------------

std::unique_ptr<CMPTestAuthority> MakeNationalCMPTestAuthority(SPKIFormats* pFormats, const std::string& dnsName,
                                                               std::string* pWhy);

std::unique_ptr<CMPTestAuthority> CMPTestAuthority::Make(CMPTestKeyKind kind, SPKIFormats* pFormats,
                                                         const std::string& dnsName, std::string* pWhy) {
  if (kind == CMPTestKeyKind::National) return MakeNationalCMPTestAuthority(pFormats, dnsName, pWhy);
  std::unique_ptr<OpenSSLAuthority> a(new OpenSSLAuthority(kind));
  // The formats object and the DNS name are set before Make runs, since Make writes the name into
  // the server's certificate. With a null result, pWhy says which step failed.
  a->m_pFormats = pFormats;
  a->m_dnsName = dnsName;
  if (!a->Make(pWhy)) return nullptr;
  return a;
}

// Only records the certificate's serial and the reason; the next CRL() puts them on the list. The
// serial is kept as big-endian bytes without leading zeros, so 257 is stored as 01 01. A
// certificate that does not parse is ignored.
void CMPTestAuthority::Revoke(const CMPBytes& certificate, int reason) {
  X509Ptr x = CertificateOf(certificate);
  if (!x) return;
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
  if (bn == nullptr) return;
  CMPBytes serial((size_t)BN_num_bytes(bn));
  BN_bn2bin(bn, serial.data());
  BN_free(bn);
  m_revoked.push_back({serial, reason});
}

// ---- the server ------------------------------------------------------------

CMPTestServer::CMPTestServer(CMPTestAuthority* pAuthority) : m_pAuthority(pAuthority) {
  // Any failing step returns before m_port is set and the thread is started, and the destructor
  // copes with such a half-built server.
  m_listener = socket(AF_INET, SOCK_STREAM, 0);
  if (m_listener < 0 || pipe(m_wake) != 0) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so servers in parallel tests do not collide.
  // getsockname then reads back the port chosen, in network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(m_listener, (sockaddr*)&address, sizeof address) != 0 || listen(m_listener, 16) != 0 ||
      getsockname(m_listener, (sockaddr*)&address, &length) != 0)
    return;
  m_port = std::to_string(ntohs(address.sin_port));
  // Started last, because Serve uses the listener and the pipe at once.
  m_thread = std::thread([this] { Serve(); });
}

CMPTestServer::~CMPTestServer() {
  // The byte in the pipe wakes the poll in Serve, which then returns. A request being answered is
  // finished first. The join must come before the descriptors are closed and the members
  // destroyed, since the thread uses both.
  if (m_thread.joinable()) {
    const char c = 0;
    (void)!write(m_wake[1], &c, 1);
    m_thread.join();
  }
  for (int fd : {m_listener, m_wake[0], m_wake[1]})
    if (fd >= 0) close(fd);
}

void CMPTestServer::SetHandler(uint32_t type, CMPTestHandler handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A type has at most one handler: setting it again replaces the former one.
  for (auto& h : m_handlers) {
    if (h.first == type) {
      h.second = std::move(handler);
      return;
    }
  }
  m_handlers.emplace_back(type, std::move(handler));
}

void CMPTestServer::SetRawHandler(CMPTestRawHandler handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_rawHandler = std::move(handler);
}

void CMPTestServer::SetPlainReply(uint32_t type, const CMPBytes& data) {
  // The lambda holds its own copy of the data, since it runs later on the server's thread. The
  // reply repeats the type of the request and leaves the fields not set here at their defaults.
  SetHandler(type, [data](const CMPTestRequest& r) {
    CMPTestReply reply;
    reply.type = r.type;
    reply.data = data;
    return reply;
  });
}

// Sets what goes wrong with the coming replies. A positive count is used up by Reply, one per
// reply: with 2, two replies are faulty and the third is normal. A count of zero keeps the fault
// until it is changed.
void CMPTestServer::SetFault(CMPTestFault fault, uint32_t status, int count) {
  // The second authority is made before the lock is taken, because generating its keys takes time
  // and would hold up the server's thread. It has the same kind and names but other keys, and is
  // kept for later uses of the fault.
  std::unique_ptr<CMPTestAuthority> other;
  if (fault == CMPTestFault::OtherKey && m_pAuthority != nullptr && !m_pOtherAuthority)
    other = CMPTestAuthority::Make(m_pAuthority->Kind(), m_pAuthority->Formats(), m_pAuthority->DNSName());
  std::lock_guard<std::mutex> lock(m_lock);
  if (other) m_pOtherAuthority = std::move(other);
  m_fault = fault;
  m_faultStatus = status;
  m_faultCount = count;
}

void CMPTestServer::AddCertificate(const CMPBytes& der) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_certificates.push_back(der);
}

std::vector<CMPBytes> CMPTestServer::Certificates() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_certificates;
}

// Works on a copy of the certificates, so the lock is not held while `match` runs and the
// predicate may itself call the server.
std::vector<CMPBytes> CMPTestServer::FindCertificates(const std::function<bool(const CMPBytes&)>& match) const {
  std::vector<CMPBytes> out;
  for (const CMPBytes& c : Certificates())
    if (match(c)) out.push_back(c);
  return out;
}

// Returns a copy, since the server's thread may append to the list at any moment.
std::vector<CMPTestRequest> CMPTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

std::vector<std::string> CMPTestServer::ContentTypes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_contentTypes;
}

int CMPTestServer::HTTPRequestCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_httpRequests;
}

// A message is two 32-bit little-endian numbers followed by the data; in a reply the second number
// is the status. Type 300 = 0x012C starts the message with 2C 01 00 00. Reply reads requests in
// the same layout.
CMPBytes CMPTestServer::Message(uint32_t type, uint32_t second, const CMPBytes& data) {
  CMPBytes out(8);
  for (int i = 0; i < 4; ++i) {
    out[i] = (uint8_t)(type >> (8 * i));
    out[4 + i] = (uint8_t)(second >> (8 * i));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

CMPBytes CMPTestServer::DataContentInfo(const CMPBytes& content) {
  return Seq({Oid(kDataOid), Explicit0(Octets(content))});
}

// Connections are answered one after another on a single thread, each with one request, so the
// recorded requests are in the order in which they were served.
void CMPTestServer::Serve() {
  for (;;) {
    pollfd p[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // A failed poll, for instance one interrupted by a signal, is simply tried again.
    if (poll(p, 2, -1) < 0) continue;
    // The pipe is checked before the listener, so a stop takes precedence over connections still
    // waiting.
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    const int s = accept(m_listener, nullptr, nullptr);
    if (s < 0) continue;
    Answer(s);
    close(s);
  }
}

void CMPTestServer::Answer(int s) {
  // The head, then as much body as Content-Length says.
  std::string received;
  size_t headEnd = std::string::npos;
  char buffer[4096];
  while (headEnd == std::string::npos) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    // A client that closes or fails before its head is complete gets no answer, and the request is
    // neither counted nor recorded. The same holds for the body below.
    if (n <= 0) return;
    received.append(buffer, (size_t)n);
    headEnd = received.find("\r\n\r\n");
    // Gives up on a head that has not ended sensibly within 1 MiB (1u << 20 = 1048576 bytes).
    if (received.size() > (1u << 20)) return;
  }
  const std::string head = Lower(received.substr(0, headEnd));
  size_t contentLength = 0;
  const size_t at = head.find("\r\ncontent-length:");
  // 17 is the length of the searched text: CR, LF and the 15 characters of "content-length:".
  // Searching with the line break in front finds the name only at the start of a line. strtoul
  // skips the space before the number.
  if (at != std::string::npos) contentLength = (size_t)strtoul(head.c_str() + at + 17, nullptr, 10);
  // recv may already have brought part of the body along with the head; it starts after the four
  // bytes of the blank line. Without a Content-Length the body is just these bytes.
  std::string body = received.substr(headEnd + 4);
  while (body.size() < contentLength) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    body.append(buffer, (size_t)n);
  }
  std::string path = "/";
  const size_t sp = received.find(' ');
  // Cut from the text as received, because the lowered head would lose the case of the path. In
  // "POST /cmp HTTP/1.1" the spaces are at 4 and 9, so four characters from 5 give "/cmp".
  if (sp != std::string::npos) path = received.substr(sp + 1, received.find(' ', sp + 1) - sp - 1);

  CMPTestFault fault;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_httpRequests;
    std::string type;
    const size_t typeAt = head.find("\r\ncontent-type:");
    if (typeAt != std::string::npos) {
      const size_t start = head.find_first_not_of(' ', typeAt + 15);
      // For the last header no line break follows, as the head ends before the blank line; the
      // count is then huge and substr stops at the end of the string.
      type = head.substr(start, head.find("\r\n", start) - start);
    }
    m_contentTypes.push_back(type);
    // Read before Reply is called: Reply counts the fault down and may reset it to None, and the
    // last faulty request would otherwise be answered as a normal one.
    fault = m_fault;
  }
  if (fault == CMPTestFault::DropConnection) {
    // The request is still processed, counted down and recorded; only the answer is left out. The
    // client sees the connection close after its request has taken effect.
    Reply(path, CMPBytes(body.begin(), body.end()));
    return;
  }
  const CMPBytes reply = Reply(path, CMPBytes(body.begin(), body.end()));
  // With this fault only the status line differs: Protect leaves the message alone, so a
  // well-formed reply comes under the 500.
  const bool error = fault == CMPTestFault::HTTPError;
  std::string answer = std::string(error ? "HTTP/1.1 500 Internal Server Error" : "HTTP/1.1 200 OK") +
                       "\r\nContent-Type: application/pkixcmp\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(reply.size()) + "\r\n\r\n";
  answer.append(reply.begin(), reply.end());
  SendAll(s, answer);
}

CMPBytes CMPTestServer::Reply(const std::string& path, const CMPBytes& body) {
  CMPTestFault fault;
  CMPTestRawHandler raw;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Takes what the call needs in one go and lets the lock go before a handler runs, so handlers
    // may call the server's own methods without a deadlock.
    fault = m_fault;
    // The fault already copied above still applies to this reply; when the count reaches zero, the
    // next reply is free of it.
    if (m_faultCount > 0 && --m_faultCount == 0) m_fault = CMPTestFault::None;
    raw = m_rawHandler;
  }
  std::string type;
  CMPBytes content;
  // A body that is not a ContentInfo goes to the raw handler with its path, and is not added to
  // the recorded requests. Without such a handler the reply is empty.
  if (!SplitContentInfo(body, &type, &content)) return raw ? raw(path, body) : CMPBytes();

  CMPTestRequest request;
  // -1 stands for a request that could not be read. It becomes 0, 1 or 2 only when the matching
  // branch below has opened the message successfully.
  request.level = -1;
  CMPBytes message;
  if (type == kDataOid) {
    uint8_t tag = 0;
    size_t h = 0, len = 0;
    if (Element(content.data(), content.size(), &tag, &h, &len) && tag == 0x04) {
      message.assign(content.begin() + (long)h, content.begin() + (long)(h + len));
      request.level = 0;
    }
  } else if (m_pAuthority != nullptr && type == kSignedDataOid) {
    // Certificates stored in the server are offered too, so a signer whose certificate is not in
    // the message can still be found.
    if (m_pAuthority->VerifyContent(body, Certificates(), &message, &request.signerCertificate)) request.level = 1;
  } else if (m_pAuthority != nullptr && type == kEnvelopedDataOid) {
    // Inside: the SignedData itself, read as the ContentInfo of level 1.
    CMPBytes inner;
    // Develop returns a bare SignedData, whereas VerifyContent expects a whole ContentInfo, so the
    // wrapping is put back first.
    if (m_pAuthority->Develop(body, &inner) &&
        m_pAuthority->VerifyContent(Seq({Oid(kSignedDataOid), Explicit0(inner)}), Certificates(), &message,
                                    &request.signerCertificate))
      request.level = 2;
  }
  // The two numbers at the front take 8 bytes. A shorter message counts as unreadable, even if its
  // signature was good.
  if (request.level >= 0 && message.size() >= 8) {
    request.type = (uint32_t)message[0] | ((uint32_t)message[1] << 8) | ((uint32_t)message[2] << 16) |
                   ((uint32_t)message[3] << 24);
    request.second = (uint32_t)message[4] | ((uint32_t)message[5] << 8) | ((uint32_t)message[6] << 16) |
                     ((uint32_t)message[7] << 24);
    request.data.assign(message.begin() + 8, message.end());
  } else {
    request.level = -1;
  }
  CMPTestHandler handler;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Unreadable requests are recorded as well, with level -1, so a test can see that they
    // arrived.
    m_requests.push_back(request);
    for (const auto& h : m_handlers)
      if (h.first == request.type) handler = h.second;
  }
  CMPTestReply reply;
  reply.type = request.type;
  if (request.level < 0) {
    // A request that could not be read is answered with status 2, a readable one of a type without
    // a handler with status 8 below.
    reply.status = 2;
  } else if (handler) {
    // The handler's reply replaces the prepared one completely, including its type, so a handler
    // has to set the type itself.
    reply = handler(request);
  } else {
    reply.status = 8;
  }
  return Protect(reply, request, fault);
}

// Builds the reply in the steps message, signature, envelope, and stops at the reply's level. Each
// fault changes one step, so what the client receives is otherwise as it should be.
CMPBytes CMPTestServer::Protect(const CMPTestReply& reply, const CMPTestRequest& request, CMPTestFault fault) {
  CMPTestReply r = reply;
  switch (fault) {
    case CMPTestFault::Status:
      r.status = m_faultStatus;
      break;
    case CMPTestFault::WrongType:
      r.type += 100;
      // Moves the type away from the one asked for: a reply of type 5 goes out as 105, still
      // properly protected.
      break;
    case CMPTestFault::ShortReply:
      // Seven bytes are one short of the two numbers that every message starts with; the
      // ContentInfo around them is valid.
      return DataContentInfo(CMPBytes(7, 0x01));
    case CMPTestFault::Unsigned:
      r.level = 0;
      break;
    case CMPTestFault::NotCMS:
      return Str("this is not a CMS message");
    case CMPTestFault::EmptyBody:
    case CMPTestFault::DropConnection:
      return {};
    default:
      break;
  }
  const CMPBytes message = Message(r.type, r.status, r.data);
  // Without an authority there is nothing to sign with, so the reply goes out at level 0 whatever
  // level was asked for.
  if (r.level == 0 || m_pAuthority == nullptr) return DataContentInfo(message);
  const CMPTestAuthority* pSigner = m_pAuthority;
  if (fault == CMPTestFault::OtherKey) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pOtherAuthority) pSigner = m_pOtherAuthority.get();
  }
  const CMPBytes signedContent =
      fault == CMPTestFault::SubscriberKey ? pSigner->SignContentAsSubscriber(message) : pSigner->SignContent(message);
  // A failed signing gives an empty reply here, before its content would be taken apart for the
  // envelope.
  if (r.level == 1 || signedContent.empty()) return signedContent;
  std::string type;
  CMPBytes signedData;
  // The envelope holds the SignedData without its ContentInfo, just as Reply expects to find it in
  // a request of level 2.
  if (!SplitContentInfo(signedContent, &type, &signedData)) return {};
  // Normally the envelope is for the client that signed the request. With the OtherRecipient fault
  // it is for the server's own certificate, so the client has a valid envelope that its key does
  // not open.
  const CMPBytes recipient =
      fault == CMPTestFault::OtherRecipient ? pSigner->ServerCertificate() : RecipientOf(request.signerCertificate);
  CMPBytes enveloped = pSigner->Envelope(signedData, recipient);
  // Flips the lowest bit of the last byte, for example 5A to 5B. The length stays the same, so the
  // damage lies in the value and not in the outer size.
  if (fault == CMPTestFault::TamperedEnvelope && !enveloped.empty()) enveloped.back() ^= 0x01;
  return enveloped;
}

CMPBytes CMPTestServer::RecipientOf(const CMPBytes& signer) const {
  // A national operator signs with one certificate and agrees keys with
  // another of the same subject and issuer, which the database holds.
  const unsigned kAgreesOrEnciphers = KU_KEY_AGREEMENT | KU_KEY_ENCIPHERMENT;
  X509Ptr own = CertificateOf(signer);
  // A certificate able to take an envelope is used directly. X509_get_key_usage returns all bits
  // set when the extension is absent, so a certificate without it counts as able too.
  if (!own || (X509_get_key_usage(own.get()) & kAgreesOrEnciphers) != 0) return signer;
  for (const CMPBytes& der : Certificates()) {
    X509Ptr c = CertificateOf(der);
    if (c && (X509_get_key_usage(c.get()) & kAgreesOrEnciphers) != 0 &&
        X509_NAME_cmp(X509_get_subject_name(c.get()), X509_get_subject_name(own.get())) == 0 &&
        X509_NAME_cmp(X509_get_issuer_name(c.get()), X509_get_issuer_name(own.get())) == 0)
      return der;
  }
  // With no better match the signer's own certificate is returned, and it is left to Envelope to
  // accept or refuse it.
  return signer;
}

}  // namespace ovtest

// ---- the national authority ------------------------------------------------
//
// OpenSSL has no DSTU 4145: the keys come from the process's national
// provider, the certificates, CRLs, the signed data of level 1 and the
// envelopes of level 2 from the formats object with the server's key; the
// message inside and the ContentInfo levels stay the server's own. The
// server's certificate signs and agrees keys, as a CMP server's must for
// enveloped requests and replies.

namespace ovtest {

namespace {

// Copies the bytes out and gives the blob back to the formats object it came from. The blob must
// not be used afterwards.
CMPBytes TakeBlob(SPKIFormats* f, Blob& b) {
  CMPBytes out(b.data, b.data + b.length);
  f->FreeBlob(&b);
  return out;
}

// Borrows the vector's memory, so the vector must outlive the blob, and such a blob must never go
// to FreeBlob or TakeBlob. The cast only serves the non-const field.
Blob BlobOf(const CMPBytes& b) { return Blob{b.size(), const_cast<BYTE*>(b.data())}; }

class NationalAuthority : public CMPTestAuthority {
 public:
  NationalAuthority(SPKIFormats* pFormats, const std::string& dnsName) : CMPTestAuthority(CMPTestKeyKind::National) {
    m_pFormats = pFormats;
    m_dnsName = dnsName;
  }

  bool Make(std::string* pWhy) {
    auto fail = [&](const char* what) {
      if (pWhy) *pWhy = what;
      return false;
    };
    m_pCSP = ProviderFacades::National();
    if (m_pFormats == nullptr || m_pCSP == nullptr) return fail("no formats object or national provider");
    const CSPStandardCurve* pCurve = nullptr;
    // Points into the shared table of curves, so m_pCurve is not owned. If more than one entry
    // matched, the last would be used.
    for (const CSPStandardCurve& c : g_StandardCurves)
      if (c.bPolynomial && c.Parameters.M == 257) pCurve = &c;
    if (pCurve == nullptr) return fail("the M257 curve");
    m_pCurve = pCurve;
    // Serials of their own: two authorities share their names.
    std::random_device random;
    // Must be filled before the first certificate is made, since IssueFor and Issue copy the
    // prefix into their serials.
    for (BYTE& b : m_serialPrefix) b = (BYTE)random();
    Pair caPair, serverPair, agreementPair;
    if (!Generate(&caPair) || !Generate(&serverPair) || !Generate(&agreementPair)) return fail("the key pairs");
    // The server's key object gets two pairs, one for signing and one for key agreement; the CA's
    // and the subscriber's have the signing pair alone.
    if (!KeyOf(caPair, nullptr, m_caKey.out()) || !KeyOf(serverPair, &agreementPair, m_serverKey.out()))
      return fail("the key objects");
    m_caCertificate = IssueFor(nullptr, caPair, m_caKey.get(), 1, L"C=UA, O=CMP Test, CN=CMP Test national CA", 1, 0,
                               nullptr, nullptr, 60);
    if (m_caCertificate.empty() || !Decode(m_caCertificate, m_ca.out())) return fail("the CA certificate");
    m_serverCertificate = IssueFor(m_ca.get(), serverPair, m_caKey.get(), 2,
                                   L"C=UA, O=CMP Test, CN=CMP Test national server", 2, 1,
                                   "1.3.6.1.4.1.19398.1.1.8.1\0", m_dnsName.c_str(), 30, true);
    // Besides decoding, the certificate is checked to be of type 2 and subtype 1, the values it
    // was just issued with, so a mismatch shows up here and not in a later test.
    if (m_serverCertificate.empty() || !Decode(m_serverCertificate, m_server.out()) ||
        !m_pFormats->CertificateMatchesSubjectType(2, 1, m_server.get()))
      return fail("the server certificate");
    Pair subscriberPair;
    if (!Generate(&subscriberPair) || !KeyOf(subscriberPair, nullptr, m_subscriberKey.out()))
      return fail("the subscriber key");
    m_subscriberCertificate = IssueFor(m_ca.get(), subscriberPair, m_caKey.get(), 3,
                                       L"C=UA, O=CMP Test, CN=CMP Test national subscriber", 4, 0, nullptr, nullptr, 30);
    if (m_subscriberCertificate.empty() || !Decode(m_subscriberCertificate, m_subscriber.out()))
      return fail("the subscriber certificate");
    return true;
  }

  CMPBytes Sign(bool bSubscriber, const CMPBytes& content) const override {
    IPKICertificate* pCertificate = bSubscriber ? m_subscriber.get() : m_server.get();
    IPKIPrivateKey* pKey = bSubscriber ? m_subscriberKey.get() : m_serverKey.get();
    Blob body = BlobOf(content), out = {0, nullptr};
    PKIRef<IPKISignedData> sd;
    // The signed data is first created over the content and then encoded with the same key and
    // certificate; a failure in either gives an empty vector.
    if (!m_pFormats->CreateSignedDataForData(&body, FALSE, pKey, pCertificate, sd.out(), nullptr) ||
        !m_pFormats->EncodeSignedData(sd.get(), pKey, pCertificate, &out))
      return {};
    return TakeBlob(m_pFormats, out);
  }

  bool VerifyContent(const CMPBytes& signedData, const std::vector<CMPBytes>& known, CMPBytes* pContent,
                     CMPBytes* pSignerCertificate) const override {
    Blob in = BlobOf(signedData), content = {0, nullptr}, encoded = {0, nullptr};
    PKIRef<IPKISignedData> sd;
    if (!m_pFormats->DecodeSignedData(&in, sd.out()) || !sd) return false;
    PKIRef<IPKICertificate> signer;
    // The certificate inside the message is tried first. If it is absent or does not fit the
    // signature, the known ones are tried in order and the first that verifies is taken.
    if (!m_pFormats->GetSignedDataCertificate(sd.get(), 0, signer.out()) || !signer ||
        !m_pFormats->VerifySignerWithCertificate(sd.get(), 0, signer.get())) {
      // The certificate found inside may have failed the check; dropping it ensures that the test
      // after the loop sees only a signer that verified.
      signer.Reset();
      for (const CMPBytes& der : known) {
        PKIRef<IPKICertificate> candidate;
        if (Decode(der, candidate.out()) && m_pFormats->VerifySignerWithCertificate(sd.get(), 0, candidate.get())) {
          signer = std::move(candidate);
          break;
        }
      }
    }
    // The two interfaces report differently: the formats object returns nonzero for success, the
    // certificate's Encode returns 0.
    if (!signer || !m_pFormats->GetSignedDataContent(sd.get(), &content) || signer->Encode(&encoded) != 0)
      return false;
    *pContent = TakeBlob(m_pFormats, content);
    *pSignerCertificate = TakeBlob(m_pFormats, encoded);
    return true;
  }

  CMPBytes Envelope(const CMPBytes& content, const CMPBytes& recipientCertificate) const override {
    PKIRef<IPKICertificate> recipient;
    PKIRef<IPKIEnvelopedData> envelope;
    Blob in = BlobOf(content), out = {0, nullptr};
    if (!Decode(recipientCertificate, recipient.out()) ||
        !m_pFormats->EnvelopBlobForRecipient(PKI_CIPHER_GOST28147, &in, TRUE, m_serverKey.get(), recipient.get(),
                                             envelope.out()) ||
        !m_pFormats->EncodeEnvelopedData(envelope.get(), &out))
      return {};
    return TakeBlob(m_pFormats, out);
  }

  bool Develop(const CMPBytes& enveloped, CMPBytes* pContent) const override {
    Blob in = BlobOf(enveloped), content = {0, nullptr};
    PKIRef<IPKIEnvelopedData> envelope;
    BOOL bSigned = FALSE;
    // The sender's key travels in the envelope.
    if (!m_pFormats->DecodeEnvelopedData(&in, envelope.out()) ||
        !m_pFormats->DevelopEnvelopedDataContent(envelope.get(), m_serverKey.get(), m_server.get(), nullptr,
                                                 &bSigned, &content))
      return false;
    *pContent = TakeBlob(m_pFormats, content);
    // An envelope that opens but is not marked as holding signed data still counts as a failure,
    // though the content has been handed over by then.
    return bSigned != FALSE;
  }

  // Makes a key and its certificate together, and returns the key as a container under the
  // password. The outputs are written only when both succeeded.
  bool MakeSubscriber(const std::string& commonName, const char* pszPassword, CMPBytes* pContainer,
                      CMPBytes* pCertificate) override {
    Pair pair;
    PKIRef<IPKIPrivateKey> key;
    if (!Generate(&pair) || !KeyOf(pair, nullptr, key.out())) return false;
    // Widens the name one char at a time, so it is meant for plain ASCII names.
    const std::wstring subject = L"C=UA, O=CMP Test, CN=" + std::wstring(commonName.begin(), commonName.end());
    const CMPBytes certificate =
        IssueFor(m_ca.get(), pair, m_caKey.get(), (BYTE)++m_serial, subject, 4, 0, nullptr, nullptr, 30, true,
                 m_caIssuersURL.empty() ? nullptr : m_caIssuersURL.c_str());
    Blob container = {0, nullptr};
    if (certificate.empty() || !m_pFormats->WriteKeyContainerOfKind(3, key.get(), pszPassword, &container))
      return false;
    *pContainer = TakeBlob(m_pFormats, container);
    *pCertificate = certificate;
    return true;
  }

  CMPBytes Issue(const CMPBytes& request, const std::string& commonName, int days) override {
    const std::wstring subject = L"C=UA, O=CMP Test, CN=" + std::wstring(commonName.begin(), commonName.end());
    PKIRef<IPKIName> name;
    if (!NameOf(subject, name.out())) return {};
    SYSTEMTIME from = DaysFromNow(-1), to = DaysFromNow(days);
    BYTE serial[20] = {};
    // A serial is 0x40, the 8 bytes of the prefix, ten zeros and the counter, whose first value is
    // 0x11. IssueFor starts with 0x41, which keeps the two groups apart. Both values are below
    // 0x80, so the serial is a positive number in DER.
    serial[0] = 0x40;
    memcpy(serial + 1, m_serialPrefix, sizeof m_serialPrefix);
    serial[19] = (BYTE)++m_serial;
    Blob r = BlobOf(request), out = {0, nullptr};
    if (!m_pFormats->MakeCertificate(m_ca.get(), m_caKey.get(), &r, serial, name.get(), &from, &to, &from, &to,
                                     nullptr, nullptr, nullptr, nullptr, 4, 0, nullptr, FALSE, nullptr, nullptr, nullptr,
                                     m_caIssuersURL.empty() ? nullptr : m_caIssuersURL.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE,
                                     FALSE, FALSE, 0, &out))
      return {};
    return TakeBlob(m_pFormats, out);
  }

  CMPBytes CRL() override {
    SYSTEMTIME thisUpdate = DaysFromNow(-1), nextUpdate = DaysFromNow(7);
    // The number is written as a single byte, and the first CRL has number 1.
    BYTE number = (BYTE)++m_crlNumber;
    Blob numberBlob = {1, &number}, out = {0, nullptr};
    PKIRef<IPKICRL> crl;
    if (!m_pFormats->CreateCRL(&thisUpdate, &nextUpdate, &numberBlob, crl.out()) || !crl) return {};
    for (const Revoked& r : m_revoked) {
      BYTE serial[20] = {};
      if (r.serial.size() > 20) return {};
      // Revoke stored the serial without leading zeros, while the entry takes a fixed 20 bytes, so
      // it is aligned to the right: the two bytes 01 01 land at positions 18 and 19. A longer
      // serial was refused just above, since it would not fit.
      memcpy(serial + 20 - r.serial.size(), r.serial.data(), r.serial.size());
      if (!m_pFormats->AddCRLEntry(crl.get(), serial, &thisUpdate, (DWORD)r.reason, nullptr)) return {};
    }
    if (!m_pFormats->SignCRL(crl.get(), m_caKey.get(), m_ca.get(), PKI_KEY_NATIONAL, FALSE, &out)) return {};
    return TakeBlob(m_pFormats, out);
  }

 private:
  // `d` is the private key, which the destructor overwrites, so a pair leaves no key bytes behind
  // on any return path.
  struct Pair {
    CMPBytes d, pub;
    ~Pair() { ov::SecureWipe(d.data(), d.size()); }
  };

  bool Generate(Pair* p) {
    BYTE d[512] = {}, pub[512] = {};
    DSTU4145Parameters parameters = m_pCurve->Parameters;
    DSTU4145ParametersRecord record = m_pCurve->Record;
    const bool ok = m_pCSP->DSTU4145GenerateKeys(&parameters, &record, d, pub) == 0;
    // The private key's length is rounded up to an even number of bytes: 256 bits give 32 and 257
    // give 34. The public key below is rounded up to whole bytes, so M = 257 gives 33.
    p->d.assign(d, d + 2 * ((m_pCurve->dwBits + 15) / 16));
    p->pub.assign(pub, pub + (m_pCurve->Parameters.M + 7) / 8);
    // The vector now has its own copy, so the one on the stack is wiped, also when the generation
    // failed.
    ov::SecureWipe(d, sizeof d);
    return ok;
  }

  // Puts a key object together from the signing pair and, if given, an agreement pair. The public
  // key and the curve go in first, because SetNationalKey needs the parameters read back from the
  // object.
  bool KeyOf(const Pair& sign, const Pair* agreement, IPKIPrivateKey** ppKey) {
    PKIRef<IPKIPrivateKey> key;
    DSTU4145Parameters parameters = m_pCurve->Parameters;
    DSTU4145ParametersRecord record = m_pCurve->Record;
    PKIRef<IPKIKeyParameters> keyParameters;
    if (!m_pFormats->CreatePrivateKeyObject(key.out()) || !key ||
        !m_pFormats->BuildKeyObjects(key.get(), nullptr, sign.pub.data(), &parameters, &record, FALSE, nullptr,
                                     nullptr) ||
        key->GetParameters(keyParameters.out()) != 0 ||
        key->SetNationalKey(sign.d.data(), (DWORD)sign.d.size(), keyParameters.get()) != 0)
      return false;
    if (agreement != nullptr &&
        (!m_pFormats->BuildKeyAgreementObjects(key.get(), nullptr, agreement->pub.data(), &parameters, &record, FALSE,
                                               nullptr, 1, nullptr, nullptr) ||
         key->SetKeyAgreementKey(agreement->d.data(), (DWORD)agreement->d.size()) != 0))
      return false;
    *ppKey = key.Detach();
    return true;
  }

  bool NameOf(const std::wstring& text, IPKIName** ppName) {
    PKIRef<IPKIName> name;
    if (m_pFormats->GetPKIInterface()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()) != 0 || !name ||
        name->SetText(text.c_str()) != 0)
      return false;
    *ppName = name.Detach();
    return true;
  }

  bool Decode(const CMPBytes& der, IPKICertificate** ppCertificate) const {
    Blob b = BlobOf(der);
    return m_pFormats->DecodeCertificate(&b, ppCertificate) && *ppCertificate != nullptr;
  }

  // The certificate of a pair's public key (its request made with the
  // pair), issued by `issuer` with `issuerKey` (null issuer: self-signed);
  // with bAgreement the key agrees keys as well as signing.
  CMPBytes IssueFor(IPKICertificate* issuer, const Pair& pair, IPKIPrivateKey* issuerKey, BYTE serialByte,
                    const std::wstring& subject, ULONGLONG type, ULONGLONG subtype, const char* pszExtKeyUsages,
                    const char* pszDNS, int days, bool bAgreement = false, const char* pszCAIssuers = nullptr) {
    PKIRef<IPKIPrivateKey> own;
    PKIRef<IPKIKeyParameters> parameters;
    // This key object is built just to obtain the parameters for the request; the certificate is
    // signed with issuerKey.
    if (!KeyOf(pair, nullptr, own.out()) || own->GetParameters(parameters.out()) != 0) return {};
    Blob request = {0, nullptr};
    // Certificates are made from a request here as well, so the pair signs one for itself first.
    // It is freed below whether or not the certificate was made.
    if (!m_pFormats->MakeCertificateRequestDefault(pair.d.data(), (DWORD)pair.d.size(), pair.pub.data(),
                                                   (DWORD)pair.pub.size(), parameters.get(), nullptr, &request))
      return {};
    PKIRef<IPKIName> name;
    SYSTEMTIME from = DaysFromNow(-1), to = DaysFromNow(days);
    BYTE serial[20] = {};
    serial[0] = 0x41;
    memcpy(serial + 1, m_serialPrefix, sizeof m_serialPrefix);
    serial[19] = serialByte;
    Blob out = {0, nullptr};
    const bool ok = NameOf(subject, name.out()) &&
                    m_pFormats->MakeCertificate(issuer, issuerKey, &request, serial, name.get(), &from, &to, &from,
                                                &to, nullptr, nullptr, pszDNS, nullptr, type, subtype, pszExtKeyUsages,
                                                FALSE, nullptr, nullptr, nullptr, pszCAIssuers, nullptr, 0, nullptr,
                                                nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE,
                                                bAgreement ? TRUE : FALSE, FALSE, 0, &out);
    m_pFormats->FreeBlob(&request);
    return ok ? TakeBlob(m_pFormats, out) : CMPBytes();
  }

  CSP* m_pCSP = nullptr;
  const CSPStandardCurve* m_pCurve = nullptr;
  BYTE m_serialPrefix[8] = {};
  PKIRef<IPKIPrivateKey> m_caKey, m_serverKey, m_subscriberKey;
  PKIRef<IPKICertificate> m_ca, m_server, m_subscriber;
  // Shared by MakeSubscriber and Issue. It is raised before use, so its first value is 0x11, clear
  // of the 1, 2 and 3 that Make uses.
  int m_serial = 0x10;
  int m_crlNumber = 0;
};

}  // namespace

// Stands after the class because NationalAuthority is visible only from there on;
// CMPTestAuthority::Make reaches it through the declaration further up.
std::unique_ptr<CMPTestAuthority> MakeNationalCMPTestAuthority(SPKIFormats* pFormats, const std::string& dnsName,
                                                               std::string* pWhy) {
  std::unique_ptr<NationalAuthority> a(new NationalAuthority(pFormats, dnsName));
  if (!a->Make(pWhy)) return nullptr;
  return a;
}

}  // namespace ovtest
