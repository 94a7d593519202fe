// The certificate store over real files: a folder of openssl-made
// certificates and bundles scanned into entries, the quick key against
// python's zlib, fingerprints against openssl, the save and delete rules on
// disk, the status confirmation, and the watcher following copies and
// removals.

#include "certificates/stores/FSCertificates.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RefHolder.h"
#include "VirtualSlot.h"
#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Row {
  const char* file;  // name in the store folder
  const char* ext;   // the extensions it is issued with ("" for none)
  const char* key;   // "ec" or "rsa": whose request is signed
  int serial;
  DWORD kind, subKind, keyKind;
};

const char kIds[] = "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n";

// The certificates of the store folder and what they scan into.
const Row kRows[] = {
    {"user.cer", "keyUsage=digitalSignature,nonRepudiation", "ec", 101, 4, 0, 4},
    {"rsauser.crt", "keyUsage=digitalSignature", "rsa", 102, 4, 0, 2},
    {"tsp.cer", "extendedKeyUsage=critical,timeStamping", "ec", 103, 2, 2, 4},
    {"ocsp.crt", "extendedKeyUsage=OCSPSigning", "ec", 104, 2, 3, 4},
    {"cmp.cer", "extendedKeyUsage=1.3.6.1.4.1.19398.1.1.8.1", "ec", 105, 2, 1, 4},
    {"ra.cer", "extendedKeyUsage=1.3.6.1.4.1.19398.1.1.8.2", "ec", 106, 3, 0, 4},
    {"servers.cer", "extendedKeyUsage=timeStamping,OCSPSigning", "ec", 107, 2, 0, 4},
    {"subca.cer", "basicConstraints=critical,CA:TRUE\\nkeyUsage=keyCertSign,cRLSign", "ec", 108, 1, 0, 4},
    {"named.cer", "keyUsage=digitalSignature\\nsubjectAltName=email:signer@example.org,DNS:signer.example.org", "rsa",
     109, 4, 0, 2},
};

// Made once per build tree (ctest runs each test in a process of its own)
// and copied from there into a folder of each process.
class CertificateSet {
 public:
  static CertificateSet& Get() {
    static CertificateSet s;
    return s;
  }
  bool ok = false;
  ovtest::TempFolder dir{"ovfscset_"};

 private:
  CertificateSet() {
    const std::string cache = std::string(OV_LIB_DIR) + "/../testcache/fsc-store-set-3";
    const std::string done = cache + ".done";
    if (ovtest::RunQuiet("mkdir -p '" + cache + "'") != 0) return;
    const int lock = open((cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0) return;
    flock(lock, LOCK_EX);
    struct stat st;
    // The certificates are good for 30 days; a day-old set is made again.
    const bool fresh = stat(done.c_str(), &st) == 0 && time(nullptr) - st.st_mtime < 24 * 3600;
    ok = fresh && dir.Run("cp -p '" + cache + "'/* .");
    if (!ok) {
      ok = Make();
      if (ok) dir.Run("rm -f '" + done + "' '" + cache + "'/* && cp -p * '" + cache + "' && touch '" + done + "'");
    }
    close(lock);
  }
  bool Make() {
    if (!ovtest::MakeOpenSSLSigners(dir, {"rsa", "ec"})) return false;
    bool made = dir.Run("openssl x509 -in ca.pem -outform DER -out ca.cer");
    for (const Row& r : kRows) {
      const std::string base = std::string(r.file).substr(0, std::string(r.file).find('.'));
      made = made && dir.Run(std::string("openssl x509 -req -in ") + r.key + ".csr -CA ca.pem -CAkey ca.key -set_serial " +
                             std::to_string(r.serial) + " -days 30 -extfile <(printf '" + kIds + r.ext + "') -out " +
                             base + ".pem && openssl x509 -in " + base + ".pem -outform DER -out " + r.file);
    }
    // A bundle of two more, and a PEM file and a cut one that do not parse.
    for (int serial : {201, 202, 203})
      made = made && dir.Run("openssl x509 -req -in ec.csr -CA ca.pem -CAkey ca.key -set_serial " +
                             std::to_string(serial) + " -days 30 -extfile <(printf '" + kIds + "') -out b" +
                             std::to_string(serial) + ".pem && openssl x509 -in b" + std::to_string(serial) +
                             ".pem -outform DER -out b" + std::to_string(serial) + ".der");
    made = made && dir.Run("openssl crl2pkcs7 -nocrl -certfile b201.pem -certfile b202.pem -outform DER -out bundle.p7b");
    // Another issuer's certificate with the serial of user.cer.
    made = made && dir.Run("openssl req -x509 -key ec.key -set_serial 101 -days 30 -subj '/C=UA/CN=Other CA' "
                           "-outform DER -out other.cer");
    return made && dir.Run("cp b203.pem pem.cer && head -c 100 ca.cer > half.cer");
  }
};

class FSCertificatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_env.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(CertificateSet::Get().ok) << "openssl could not make the certificates";
    m_store = std::make_unique<FSCertificates>(m_env.Formats());
  }
  void TearDown() override { m_store.reset(); }

  const ovtest::TempFolder& Set() { return CertificateSet::Get().dir; }
  // Copies files of the certificate set into the store folder.
  void Copy(std::initializer_list<const char*> names) {
    for (const char* n : names) m_folder.Write(n, Set().Read(n));
  }
  void CopyAll() {
    Copy({"ca.cer", "bundle.p7b", "pem.cer", "half.cer"});
    for (const Row& r : kRows) Copy({r.file});
  }
  std::string Dir() { return m_folder.Dir(); }

  // The issuer text and serial of a DER certificate, as the store keeps them.
  void IssuerAndSerial(const Bytes& der, std::string& issuer, BYTE* serial) {
    ov::RefHolder<IPKICertificate> c(m_env.Certificate(der));
    ASSERT_TRUE(c);
    char text[2048] = {};
    ASSERT_TRUE(m_env.Formats()->GetCertificateIssuerAndSerial(c.get(), text, serial, nullptr));
    issuer = text;
  }
  FSCertificateEntry* Find(const Bytes& der) {
    std::string issuer;
    BYTE serial[20] = {};
    IssuerAndSerial(der, issuer, serial);
    FSCertificateEntry* e = nullptr;
    return m_store->FindByIssuerAndSerial(issuer.c_str(), serial, &e) == 0 ? e : nullptr;
  }
  DWORD Count() {
    DWORD n = 0;
    EXPECT_EQ(m_store->GetCount(&n, FALSE, 0, 0), 0u);
    return n;
  }
  Blob AsBlob(const Bytes& b) { return spkisigning::AsBlob(b); }

  spkisigning::SigningEnvironment m_env;
  ovtest::TempFolder m_folder{"ovfsc_"};
  std::unique_ptr<FSCertificates> m_store;
};

TEST_F(FSCertificatesTest, ScanGivesTheKindsAndLeavesUnparsableFiles) {
  CopyAll();
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, TRUE), 0u);
  // Every certificate, the two of the bundle; the PEM and the cut file skipped.
  EXPECT_EQ(Count(), (DWORD)(std::size(kRows) + 1 + 2));
  for (const Row& r : kRows) {
    FSCertificateEntry* e = Find(Set().Read(r.file));
    ASSERT_NE(e, nullptr) << r.file;
    EXPECT_EQ(e->dwKind, r.kind) << r.file;
    EXPECT_EQ(e->dwSubKind, r.subKind) << r.file;
    EXPECT_EQ(e->dwKeyKind, r.keyKind) << r.file;
  }
  FSCertificateEntry* ca = Find(Set().Read("ca.cer"));
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->dwKind, 1u);
  EXPECT_EQ(ca->dwKeyKind, 2u);
  // Files that do not parse stay on disk, whatever the delete flag says.
  EXPECT_EQ(access(m_folder.Path("pem.cer").c_str(), F_OK), 0);
  EXPECT_EQ(access(m_folder.Path("half.cer").c_str(), F_OK), 0);

  DWORD servers = 0, tsp = 0;
  ASSERT_EQ(m_store->GetCount(&servers, TRUE, 2, 0), 0u);
  ASSERT_EQ(m_store->GetCount(&tsp, TRUE, 2, 2), 0u);
  EXPECT_EQ(servers, 4u);
  EXPECT_EQ(tsp, 2u);  // the time-stamping server and the one of several kinds
  // Enumeration with the same filter walks the same entries.
  DWORD walked = 0;
  FSCertificateEntry* e = nullptr;
  for (DWORD code = m_store->EnumFirst(&e, TRUE, 2, 0); code == 0; code = m_store->EnumNext(&e, TRUE, 2, 0))
    ++walked;
  EXPECT_EQ(walked, servers);
  EXPECT_EQ(m_store->EnumNext(&e, TRUE, 2, 0), 6u);
  EXPECT_EQ(e, nullptr);
}

TEST_F(FSCertificatesTest, QuickKeyIsZlibCrc32OfTheField) {
  std::string issuer;
  BYTE serial[20] = {};
  IssuerAndSerial(Set().Read("user.cer"), issuer, serial);
  std::string hexIssuer, hexSerial;
  char two[3];
  for (unsigned char c : issuer) snprintf(two, sizeof two, "%02x", c), hexIssuer += two;
  for (BYTE b : serial) snprintf(two, sizeof two, "%02x", b), hexSerial += two;
  const std::string script = "import zlib; print(zlib.crc32(bytes.fromhex('" + hexIssuer + "').ljust(2048, b'\\0') + bytes.fromhex('" +
                             hexSerial + "')))";
  ovtest::ShellResult r = ovtest::RunShell("/usr/bin/python3 -c \"" + script + "\"");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(std::to_string(FSCertificates::QuickKey(issuer, serial)) + "\n", r.output);

  Copy({"user.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  FSCertificateEntry* e = Find(Set().Read("user.cer"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dwQuickKey, FSCertificates::QuickKey(issuer, serial));
}

// The hex bytes of `openssl x509 -fingerprint`.
Bytes OpenSSLFingerprint(const ovtest::TempFolder& dir, const std::string& file, const char* digest) {
  std::string out = ovtest::Shell("cd '" + dir.Dir() + "' && openssl x509 -inform DER -in " + file +
                                  " -noout -fingerprint -" + digest);
  Bytes bytes;
  const size_t eq = out.find('=');
  if (eq == std::string::npos) return bytes;
  std::string hex;
  for (char c : out.substr(eq + 1))
    if (isxdigit((unsigned char)c)) hex += c;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

TEST_F(FSCertificatesTest, FingerprintsAreThoseOfOpenSSL) {
  Copy({"ca.cer", "user.cer", "tsp.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  const Bytes sha1 = OpenSSLFingerprint(Set(), "tsp.cer", "sha1");
  const Bytes sha256 = OpenSSLFingerprint(Set(), "tsp.cer", "sha256");
  ASSERT_EQ(sha1.size(), 20u);
  ASSERT_EQ(sha256.size(), 32u);
  FSCertificateEntry* e = nullptr;
  EXPECT_EQ(m_store->FindByFingerprint(sha1.data(), &e), 4u);  // keeping is off
  ASSERT_EQ(m_store->SetCalculateFingerprints(TRUE), 0u);
  FSCertificateEntry* tsp = Find(Set().Read("tsp.cer"));
  ASSERT_EQ(m_store->FindByFingerprint(sha1.data(), &e), 0u);
  EXPECT_EQ(e, tsp);
  struct {
    DWORD id;
    const Bytes& value;
    size_t length;
    DWORD code;
  } cases[] = {{160, sha1, 20, 0}, {256, sha256, 32, 0}, {256, sha256, 4, 0}, {160, sha1, 2, 0}, {512, sha1, 20, 4}};
  for (const auto& c : cases) {
    Blob v = {c.length, const_cast<BYTE*>(c.value.data())};
    e = nullptr;
    EXPECT_EQ(m_store->FindByHash(c.id, &v, &e), c.code) << c.id << " " << c.length;
    if (c.code == 0) {
      EXPECT_EQ(e, tsp) << c.id << " " << c.length;
    }
  }
  // A certificate saved later is found by its fingerprint too.
  const Bytes userSha1 = OpenSSLFingerprint(Set(), "servers.cer", "sha1");
  Bytes der = Set().Read("servers.cer");
  Blob b = AsBlob(der);
  FSCertificateEntry* saved = nullptr;
  ASSERT_EQ(m_store->SaveCertificate(&b, &saved), 0u);
  ASSERT_EQ(m_store->FindByFingerprint(userSha1.data(), &e), 0u);
  EXPECT_EQ(e, saved);
}

// A hash prefix that must name one certificate: certificates are made until
// two SHA-256 hashes share their first byte; that byte names both, and a
// certificate stored twice is still one.
TEST_F(FSCertificatesTest, APrefixThatMustNameOneCertificate) {
  ovtest::TempFolder made("ovfscprefix_");
  ASSERT_TRUE(made.Run("cp '" + Set().Dir() + "'/{ca.pem,ca.key,ec.csr} ."));
  made.Write("make.sh", [] {
    const std::string s =
        "declare -A seen\n"
        "for n in $(seq 300 600); do\n"
        "  openssl x509 -req -in ec.csr -CA ca.pem -CAkey ca.key -set_serial $n -days 30 -outform DER -out c$n.cer "
        "2>/dev/null || exit 1\n"
        "  b=$(openssl dgst -sha256 -binary c$n.cer | od -An -N1 -tx1 | tr -d ' ')\n"
        "  if [ -n \"${seen[$b]}\" ]; then echo \"${seen[$b]} c$n.cer\"; exit 0; fi\n"
        "  seen[$b]=c$n.cer\n"
        "done\n"
        "exit 1\n";
    return Bytes(s.begin(), s.end());
  }());
  ovtest::ShellResult r = ovtest::RunShell("cd '" + made.Dir() + "' && bash make.sh");
  ASSERT_EQ(r.status, 0) << "no two hashes met";
  std::istringstream names(r.output);
  std::string first, second;
  names >> first >> second;
  ASSERT_TRUE(made.Run("cp c*.cer '" + Dir() + "/' && cp " + first + " '" + Dir() + "/again.crt'"));
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  ASSERT_EQ(m_store->SetCalculateFingerprints(TRUE), 0u);
  FSCertificateEntry* a = Find(made.Read(first));
  FSCertificateEntry* b = Find(made.Read(second));
  ASSERT_TRUE(a && b && a != b);
  ASSERT_EQ(a->sha256[0], b->sha256[0]);
  FSCertificateEntry* e = nullptr;
  Blob one = {1, a->sha256};
  EXPECT_EQ(m_store->FindByHash(256, &one, &e), 0u) << "the first of several";
  EXPECT_EQ(m_store->FindOnlyByHash(256, &one, &e), 5u);
  Blob eight = {8, a->sha256}, whole = {32, b->sha256};
  ASSERT_EQ(m_store->FindOnlyByHash(256, &eight, &e), 0u);
  EXPECT_EQ(memcmp(e->sha256, a->sha256, 32), 0);
  ASSERT_EQ(m_store->FindOnlyByHash(256, &whole, &e), 0u);
  EXPECT_EQ(e, b);
  Blob none = {0, nullptr};
  EXPECT_EQ(m_store->FindOnlyByHash(256, &none, &e), 4u);
}

TEST_F(FSCertificatesTest, KeyIdentifierSearchAndChoiceByTime) {
  Copy({"user.cer", "tsp.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  FSCertificateEntry* user = Find(Set().Read("user.cer"));
  ASSERT_NE(user, nullptr);
  // Both share the key of ec.csr, so they share the key identifier.
  BYTE id[32] = {};
  memcpy(id, user->keyID, 32);
  FSCertificateEntry* e = nullptr;
  ASSERT_EQ(m_store->FindByKeyID(nullptr, id, &e, nullptr), 0u);
  SYSTEMTIME past = {};
  past.wYear = 2001, past.wMonth = 1, past.wDay = 1;
  EXPECT_EQ(m_store->FindByKeyID(nullptr, id, &e, &past), 5u);
  ASSERT_EQ(m_store->FindByKeyIDEx(nullptr, id, 4, 0x01, &e, nullptr), 0u);
  EXPECT_EQ(e, user);  // only it has a key usage sharing the bit
  EXPECT_EQ(m_store->FindByKeyIDEx(nullptr, id, 2, 0, &e, nullptr), 5u);
  BYTE other[32] = {1};
  EXPECT_EQ(m_store->FindByKeyID(nullptr, other, &e, nullptr), 5u);
  ASSERT_EQ(m_store->FindByKeyID(user->subject.c_str(), nullptr, &e, nullptr), 0u);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST_F(FSCertificatesTest, SaveAndDeleteRulesOnDisk) {
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  Bytes user = Set().Read("user.cer");
  Blob b = AsBlob(user);
  FSCertificateEntry* e = nullptr;
  ASSERT_EQ(m_store->SaveCertificate(&b, &e), 0u);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(Exists(m_folder.Path("CA-65.cer")));  // serial 101
  EXPECT_EQ(m_folder.Read("CA-65.cer"), user);
  char name[MAX_PATH] = {};
  ASSERT_EQ(m_store->GetFileName(e, name), 0u);
  EXPECT_EQ(std::string(name), Dir() + "\\CA-65.cer");
  // The same serial from another issuer gets a name of its own.
  Bytes otherIssuer = Set().Read("other.cer");
  Blob o = AsBlob(otherIssuer);
  FSCertificateEntry* sameSerial = nullptr;
  ASSERT_EQ(m_store->SaveCertificate(&o, &sameSerial), 0u);
  ASSERT_EQ(m_store->GetFileName(sameSerial, name), 0u);
  EXPECT_EQ(std::string(name), Dir() + "\\CA-65-1.cer");
  EXPECT_EQ(m_folder.Read("CA-65.cer"), user);
  ASSERT_EQ(m_store->DeleteCertificate(sameSerial), 0u);
  // Already stored: nothing written, no entry handed out.
  FSCertificateEntry* again = e;
  ASSERT_EQ(m_store->SaveCertificate(&b, &again), 0u);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(Count(), 1u);

  // Names from callers are one segment of the folder.
  Bytes tsp = Set().Read("tsp.cer");
  Blob t = AsBlob(tsp);
  for (const char* bad : {"../escape", "sub/x", "a\\b", "..", ""})
    EXPECT_EQ(m_store->SaveCertificateAs(bad, &t, &e), 4u) << bad;
  EXPECT_FALSE(Exists(m_folder.Path("../escape.cer")));
  ASSERT_EQ(m_store->SaveCertificateAs("mine", &t, &e), 0u);
  EXPECT_TRUE(Exists(m_folder.Path("mine.cer")));
  ASSERT_EQ(m_store->DeleteCertificate(e), 0u);
  EXPECT_FALSE(Exists(m_folder.Path("mine.cer")));
  EXPECT_EQ(m_store->DeleteCertificate(e), 5u);

  // A bundle is written whole; deleting one of two rewrites it, the last
  // deletes it.
  Bytes bundle = Set().Read("bundle.p7b");
  Blob p = AsBlob(bundle);
  ASSERT_EQ(m_store->SaveCertificates(&p), 0u);
  EXPECT_EQ(Count(), 3u);
  FSCertificateEntry* first = nullptr;
  first = Find(Set().Read("b201.der"));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(m_store->GetFileName(first, name), 0u);
  std::string bundlePath = name;
  std::replace(bundlePath.begin(), bundlePath.end(), '\\', '/');
  ASSERT_TRUE(Exists(bundlePath));
  ASSERT_EQ(m_store->DeleteCertificate(first), 0u);
  ASSERT_TRUE(Exists(bundlePath));
  const std::string left = ovtest::Shell("openssl pkcs7 -inform DER -in '" + bundlePath + "' -print_certs -noout");
  EXPECT_EQ(left.find("CN = Signer ec"), left.rfind("CN = Signer ec")) << left;  // one certificate left
  EXPECT_NE(left.find("CN = Signer ec"), std::string::npos) << left;
  // The rewritten bundle scans into the one that is left.
  FSCertificates other(m_env.Formats());
  ASSERT_EQ(other.Open(Dir().c_str(), FALSE, FALSE), 0u);
  DWORD n = 0;
  ASSERT_EQ(other.GetCount(&n, FALSE, 0, 0), 0u);
  EXPECT_EQ(n, 2u);
  other.Close();

  FSCertificateEntry* second = nullptr;
  ASSERT_EQ(m_store->EnumFirst(&second, FALSE, 0, 0), 0u);
  ASSERT_EQ(m_store->EnumNext(&second, FALSE, 0, 0), 0u);
  ASSERT_EQ(m_store->DeleteCertificate(second), 0u);
  EXPECT_FALSE(Exists(bundlePath));
  EXPECT_EQ(Count(), 1u);
}

TEST_F(FSCertificatesTest, StoreWithoutFolderKeepsEntriesInMemory) {
  ASSERT_EQ(m_store->Open(nullptr, FALSE, FALSE), 0u);
  EXPECT_EQ(m_store->IsOpened(), 1u);
  Bytes user = Set().Read("user.cer");
  Blob b = AsBlob(user);
  FSCertificateEntry* e = nullptr;
  ASSERT_EQ(m_store->SaveCertificate(&b, &e), 0u);
  char name[MAX_PATH];
  EXPECT_EQ(m_store->GetFileName(e, name), 5u);
  EXPECT_EQ(m_store->GetDirectory(name), nullptr);
  IPKICertificate* c = nullptr;
  ASSERT_EQ(m_store->GetCertificate(e, &c), 0u);
  c->Release();
  EXPECT_EQ(m_store->IsSameCertificate(e, &b), 0u);
  Bytes tsp = Set().Read("tsp.cer");
  Blob t = AsBlob(tsp);
  EXPECT_EQ(m_store->IsSameCertificate(e, &t), 5u);
  m_store->Close();
  EXPECT_EQ(m_store->FindByIssuerAndSerial("x", user.data(), &e), 2u);
  EXPECT_EQ(m_store->IsStatusChecked(e), 0u);
}

TEST_F(FSCertificatesTest, ConfirmationHoldsForTheIntervalForEveryKind) {
  Copy({"ca.cer", "user.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  FSCertificateEntry* ca = Find(Set().Read("ca.cer"));
  FSCertificateEntry* user = Find(Set().Read("user.cer"));
  ASSERT_TRUE(ca && user);
  for (FSCertificateEntry* e : {ca, user}) {
    m_store->SetStatusChecked(e, TRUE);
    EXPECT_EQ(m_store->IsStatusChecked(e), 1u);
  }
  m_store->SetStatusCheckInterval(0);  // clears every confirmation
  EXPECT_EQ(m_store->GetStatusCheckedFlag(ca), 0u);
  for (FSCertificateEntry* e : {ca, user}) {
    m_store->SetStatusChecked(e, TRUE);
    EXPECT_EQ(m_store->GetStatusCheckedFlag(e), 1u);
  }
  // With no interval the confirmation is over as soon as time moves on, for
  // the CA as for the user.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(m_store->IsStatusChecked(ca), 0u);
  EXPECT_EQ(m_store->IsStatusChecked(user), 0u);
  EXPECT_EQ(m_store->GetStatusCheckedFlag(ca), 0u);
}

// The CA is found by hashes of its subject name as python's cryptography
// encodes and hashes the name.
TEST_F(FSCertificatesTest, CertificationAuthorityByNameHash) {
  Copy({"ca.cer", "subca.cer", "rsauser.crt"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  const std::string script =
      "import hashlib, sys\n"
      "from cryptography import x509\n"
      "for f in ('ca.cer', 'subca.cer', 'rsauser.crt'):\n"
      "    n = x509.load_der_x509_certificate(open(f, 'rb').read()).subject.public_bytes()\n"
      "    print(f, hashlib.sha1(n).hexdigest(), hashlib.sha256(n).hexdigest(), hashlib.sha512(n).hexdigest())\n";
  Set().Write("hashes.py", Bytes(script.begin(), script.end()));
  ovtest::ShellResult r = ovtest::RunShell("cd '" + Set().Dir() + "' && /usr/bin/python3 hashes.py");
  ASSERT_EQ(r.status, 0);
  std::map<std::string, std::vector<Bytes>> hashes;
  std::istringstream lines(r.output);
  std::string file, h1, h256, h512;
  while (lines >> file >> h1 >> h256 >> h512)
    for (const std::string& h : {h1, h256, h512}) {
      Bytes b;
      for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
      hashes[file].push_back(b);
    }
  ASSERT_EQ(hashes.size(), 3u);
  struct {
    const char* file;
    DWORD kind;  // 2 SHA-1, 4 SHA-256, 6 SHA-512 of the name
    int which;
    DWORD code;
  } cases[] = {{"ca.cer", 6, 2, 0}, {"ca.cer", 2, 0, 0}, {"subca.cer", 4, 1, 0},
               {"rsauser.crt", 6, 2, 5},  // no CA has that name
               {"ca.cer", 7, 2, 5}};
  for (const auto& c : cases) {
    const Bytes& value = hashes[c.file][c.which];
    Blob v = {value.size(), const_cast<BYTE*>(value.data())};
    FSCertificateEntry* e = nullptr;
    EXPECT_EQ(m_store->FindByHashOfType(c.kind, &v, &e), c.code) << c.file << " " << c.kind;
    if (c.code == 0) {
      EXPECT_EQ(e, Find(Set().Read(c.file))) << c.file << " " << c.kind;
    }
  }
}

// The searches that read the subject's names from the certificate.
TEST_F(FSCertificatesTest, SearchesByNamesOfTheSubject) {
  Copy({"ca.cer", "named.cer", "rsauser.crt", "user.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  FSCertificateEntry* named = Find(Set().Read("named.cer"));
  FSCertificateEntry* user = Find(Set().Read("user.cer"));
  ASSERT_TRUE(named && user);
  FSCertificateEntry* e = nullptr;
  ASSERT_EQ(m_store->FindByEMailAnyKey("signer@example.org", &e, nullptr), 0u);
  EXPECT_EQ(e, named);
  EXPECT_EQ(m_store->FindByEMail("signer@example.org", 4, 0, &e, nullptr), 5u);  // an RSA key
  EXPECT_EQ(m_store->FindByEMailAnyKey("other@example.org", &e, nullptr), 5u);
  ASSERT_EQ(m_store->FindByDNSName("signer.example.org", 4, 0, 2, 0, &e, nullptr), 0u);
  EXPECT_EQ(e, named);
  EXPECT_EQ(m_store->FindByDNSName("signer.example.org", 1, 0, 0, 0, &e, nullptr), 5u);  // not a CA
  ASSERT_EQ(m_store->FindByIssuerAndCommonNameAnyKey(user->issuer.c_str(), "Signer ec", &e, nullptr), 0u);
  EXPECT_EQ(e, user);
  EXPECT_EQ(m_store->FindByIssuerAndCommonName(user->issuer.c_str(), "Signer ec", 2, 0, &e, nullptr), 5u);
  EXPECT_EQ(m_store->FindByIssuerAndCommonNameAnyKey("CN=Nobody", "Signer ec", &e, nullptr), 5u);
  // Neither carries the codes of the subject's directory attributes.
  DWORD count = 0;
  FSCertificateEntry** all = nullptr;
  EXPECT_EQ(m_store->FindAllByCodes("12345678", nullptr, FALSE, 0, 0, &count, &all, nullptr), 5u);
}

// Deleting the entry at the cursor lets the walk go on with the next one;
// deleting by the certificate object finds it by issuer and serial.
TEST_F(FSCertificatesTest, DeletingDuringEnumerationAndByData) {
  Copy({"ca.cer", "user.cer", "tsp.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  std::vector<FSCertificateEntry*> order;
  FSCertificateEntry* e = nullptr;
  for (DWORD code = m_store->EnumFirst(&e, FALSE, 0, 0); code == 0; code = m_store->EnumNext(&e, FALSE, 0, 0))
    order.push_back(e);
  ASSERT_EQ(order.size(), 3u);
  ASSERT_EQ(m_store->EnumFirst(&e, FALSE, 0, 0), 0u);
  ASSERT_EQ(e, order[0]);
  // The cursor now stands at the second entry.
  ASSERT_EQ(m_store->DeleteCertificate(order[1]), 0u);
  ASSERT_EQ(m_store->EnumNext(&e, FALSE, 0, 0), 0u);
  EXPECT_EQ(e, order[2]);

  IPKICertificate* c = nullptr;
  ASSERT_EQ(m_store->GetCertificate(order[2], &c), 0u);
  char name[MAX_PATH] = {};
  ASSERT_EQ(m_store->GetFileName(order[2], name), 0u);
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  EXPECT_EQ(m_store->DeleteCertificateByData(c), 0u);
  EXPECT_EQ(m_store->DeleteCertificateByData(c), 5u);
  c->Release();
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Count(), 1u);
}

// A rescan keeps what did not change, adds what is new in a changed bundle
// and drops the entries of files that went away.
TEST_F(FSCertificatesTest, RescanFollowsChangedAndVanishedFiles) {
  Copy({"ca.cer", "user.cer"});
  m_folder.Write("set.p7b", Set().Read("bundle.p7b"));
  ASSERT_EQ(m_store->Open(Dir().c_str(), FALSE, FALSE), 0u);
  ASSERT_EQ(Count(), 4u);
  FSCertificateEntry* ca = Find(Set().Read("ca.cer"));
  ASSERT_NE(ca, nullptr);
  m_store->SetStatusChecked(ca, TRUE);
  ASSERT_TRUE(m_folder.Run("openssl crl2pkcs7 -nocrl -certfile '" + Set().Path("b203.pem") + "' -certfile '" +
                           Set().Path("b201.pem") + "' -certfile '" + Set().Path("tsp.pem") +
                           "' -outform DER -out set.p7b && rm user.cer"));
  ASSERT_EQ(m_store->Open(nullptr, FALSE, FALSE), 0u);
  // ca, b201, b202 (kept from the earlier bundle), b203 and tsp; user gone.
  EXPECT_EQ(Count(), 5u);
  EXPECT_EQ(Find(Set().Read("ca.cer")), ca);
  EXPECT_EQ(m_store->IsStatusChecked(ca), 1u);
  EXPECT_EQ(Find(Set().Read("user.cer")), nullptr);
  EXPECT_NE(Find(Set().Read("b203.der")), nullptr);
}

// Polls the store's count, bounded.
bool WaitForCount(FSCertificates& store, DWORD wanted) {
  for (int i = 0; i < 1500; ++i) {
    DWORD n = 0;
    if (store.GetCount(&n, FALSE, 0, 0) == 0 && n == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(FSCertificatesTest, WatcherSeesCopiedAndRemovedFiles) {
  Copy({"ca.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), TRUE, FALSE), 0u);
  EXPECT_TRUE(m_store->Watcher().Running());
  ASSERT_TRUE(m_folder.Run("cp '" + Set().Path("user.cer") + "' user.cer && cp '" + Set().Path("bundle.p7b") + "' ."));
  EXPECT_TRUE(WaitForCount(*m_store, 4));
  ASSERT_TRUE(m_folder.Run("rm bundle.p7b"));
  EXPECT_TRUE(WaitForCount(*m_store, 2));
  // A cut file is left where it is.
  ASSERT_TRUE(m_folder.Run("head -c 50 '" + Set().Path("tsp.cer") + "' > cut.cer && rm user.cer"));
  EXPECT_TRUE(WaitForCount(*m_store, 1));
  EXPECT_TRUE(Exists(m_folder.Path("cut.cer")));
  m_store->StopWatcher();
  EXPECT_FALSE(m_store->Watcher().Running());
  EXPECT_EQ(m_store->IsOpened(), 1u);
}

// Savers and finders against the watcher's rescans, with the store closed and
// reopened under them: no thread is left behind and nothing races.
class FSCertificatesThreads : public FSCertificatesTest {};

TEST_F(FSCertificatesThreads, SaveFindAndReopenWhileTheWatcherRescans) {
  Copy({"ca.cer"});
  ASSERT_EQ(m_store->Open(Dir().c_str(), TRUE, TRUE), 0u);
  std::vector<Bytes> ders;
  for (const Row& r : kRows) ders.push_back(Set().Read(r.file));
  std::atomic<bool> running{true};
  std::thread saver([&] {
    for (int i = 0; running.load(); ++i) {
      Blob b = AsBlob(ders[i % ders.size()]);
      FSCertificateEntry* e = nullptr;
      if (m_store->SaveCertificate(&b, &e) == 0 && e && i % 3 == 0) m_store->DeleteCertificate(e);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::thread finder([&] {
    while (running.load()) {
      FSCertificateEntry* e = nullptr;
      for (DWORD code = m_store->EnumFirst(&e, FALSE, 0, 0); code == 0; code = m_store->EnumNext(&e, FALSE, 0, 0)) {
        IPKICertificate* c = nullptr;
        if (m_store->GetCertificate(e, &c) == 0) c->Release();
      }
      BYTE id[32] = {};
      m_store->FindByKeyID(nullptr, id, &e, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int round = 0; round < 6; ++round) {
    m_folder.Write("w" + std::to_string(round) + ".cer", ders[round % ders.size()]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (round % 2) {
      m_store->Close();
      ASSERT_EQ(m_store->Open(Dir().c_str(), TRUE, FALSE), 0u);
    } else {
      m_store->StopWatcher();
      ASSERT_EQ(m_store->Open(nullptr, TRUE, FALSE), 0u);
    }
  }
  running = false;
  saver.join();
  finder.join();
  m_store->Close();
  EXPECT_FALSE(m_store->Watcher().Running());
}

// Every operation in its vtable slot, in the order of the list.
TEST(FSCertificatesOrder, EveryOperationSitsInItsVtableSlot) {
  const char* const names[] = {
#define FSC_OP(position, ret, name, params) #name,
#include "certificates/stores/IFSCertificates.def"
#undef FSC_OP
  };
  std::vector<long> slots = {
#define FSC_OP(position, ret, name, params) ovtest::VirtualSlot(&IFSCertificates::name),
#include "certificates/stores/IFSCertificates.def"
#undef FSC_OP
  };
  std::vector<long> implementation = {
#define FSC_OP(position, ret, name, params) ovtest::VirtualSlot(&FSCertificates::name),
#include "certificates/stores/IFSCertificates.def"
#undef FSC_OP
  };
  ASSERT_EQ(slots.size(), 47u);
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i], (long)i) << names[i];
    EXPECT_EQ(implementation[i], (long)i) << names[i];
  }
}

}  // namespace
