#pragma once
// The keys, certificates, containers and file store that the key-reading,
// signing and verifying tests share. They are made at test time, once per
// build tree (under a lock, in the tree's test cache), by a program built on
// the library's own key and certificate code for the national users and on
// the openssl command line for the RSA and ECDSA ones; nothing of them is
// kept in the source tree.
//
// What there is:
// - a national authority on M257 and two national users, on M257 and M431,
//   each with a DSTU 4145 signing key and a separate key-agreement key, a
//   signing certificate (digital signature, non-repudiation) and a
//   key-agreement certificate of the same subject, both issued by it;
// - an RSA-2048 and an ECDSA P-256 authority made by openssl, each with a
//   user for digital signature and non-repudiation, and an RSA user whose
//   certificate ends within 5 days;
// - every user's key in each container kind the formats library writes
//   (own container, own key list, PFX, PFX with the certificates) and, for
//   the openssl users, the PFX of `openssl pkcs12 -export`;
// - a file store folder holding every certificate and a full CRL of each
//   authority (no certificate revoked).
// Containers are protected with Password(). The files are shared by every
// test of the tree: a test that changes one works on a copy (CopyTo).

#include <cstdint>
#include <string>
#include <vector>

namespace ovtest {

enum class FixtureUser {
  NationalM257,
  NationalM431,
  RSA,
  ECDSA,
  RSAEndingSoon,  // the certificate ends 5 days after it was made
  // The enveloping parties, not among Users() and Containers(): further
  // national users of the same authority (M257: B and C; M431: B) and an
  // RSA user whose certificate is for key encipherment (no signing), with
  // the PFX container only (the own container holds a single key: the
  // national key-agreement key needs another form).
  NationalM257B,
  NationalM257C,
  NationalM431B,
  RSAEncipherment,
  // Secure channel gates of the national authority (PFX only, in no store):
  // one whose common name is "Шлюз захисту (тест)", one whose common name
  // holds the gate text only in its middle, and one named as a gate but
  // issued by an authority no store holds.
  NationalGate,
  NationalGatePlain,
  NationalGateUntrusted,
};

enum class FixtureContainer {
  Own,                  // the own key container (a single key)
  OwnList,              // the own key container holding a key list
  PFX,                  // a PFX the formats library writes, keys only
  PFXWithCertificates,  // the same with the user's certificates
  OpenSSLPFX,           // `openssl pkcs12 -export` (RSA and ECDSA users only)
};

struct FixtureContainerFile {
  FixtureUser user;
  FixtureContainer kind;
  std::string path;
};

class SigningFixtures {
 public:
  // The fixtures of this build tree, made first when they are missing or
  // older than a day; null with the reason in *pWhy when they cannot be made.
  static const SigningFixtures* Get(std::string* pWhy = nullptr);

  // The password of every container, and one that opens none.
  static const char* Password() { return "fixture key pass 1"; }
  static const char* WrongPassword() { return "fixture key pass 2"; }
  // The tests' own values of the installation's protection settings: the
  // 40-character pass phrase of key containers on media that guard access
  // themselves, and the 32-byte data-protection key.
  static const char* PassPhrase() { return "Test-Only.PassPhrase:0123456789abcdefghi"; }
  static const std::vector<uint8_t>& DataProtectionKey();

  const std::string& Dir() const { return m_dir; }
  // The file store folder: the certificates (.cer) and CRLs (.crl).
  std::string StoreDir() const { return m_dir + "/store"; }
  // The certificates of the enveloping parties (not in StoreDir()), for a
  // test's own copy of the store.
  std::string EnvelopingStoreDir() const { return m_dir + "/store-enveloping"; }

  // Path of a user's key in a container kind; empty when the user has none
  // of that kind (the national users have no OpenSSLPFX).
  std::string Container(FixtureUser user, FixtureContainer kind) const;
  // Every container file of every user.
  std::vector<FixtureContainerFile> Containers() const;
  // DER certificates: the user's signing certificate, the national users'
  // key-agreement certificate (empty for the others), the authority's.
  std::string Certificate(FixtureUser user) const;
  std::string AgreementCertificate(FixtureUser user) const;
  std::string AuthorityCertificate(FixtureUser user) const;
  // The authority's full CRL in the store.
  std::string AuthorityCRL(FixtureUser user) const;
  // PEM certificate and key of the openssl users and authorities, for
  // checks with the openssl command line; empty for the national ones.
  std::string CertificatePem(FixtureUser user) const;
  std::string PrivateKeyPem(FixtureUser user) const;
  std::string AuthorityPem(FixtureUser user) const;
  // The subject's common name of a user's certificates.
  static std::string CommonName(FixtureUser user);
  static std::vector<FixtureUser> Users();
  static const char* Name(FixtureUser user);

  // The bytes of a fixture file (empty when unreadable).
  static std::vector<uint8_t> Read(const std::string& path);
  // Copies the file into `folder` under `name` and gives the new path
  // (empty on failure).
  static std::string CopyTo(const std::string& path, const std::string& folder, const std::string& name);

 private:
  explicit SigningFixtures(std::string dir) : m_dir(std::move(dir)) {}
  std::string m_dir;
};

}  // namespace ovtest
