// The CRL store over a temporary folder, with CRLs made by `openssl ca
// -gencrl` (full CRLs naming their delta in a freshest-CRL extension, and a
// delta CRL).

#include "certificates/stores/FSCRLs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <fstream>
#include <thread>
#include <string>

#include "FileSizeLimit.h"
#include "OpenSSLCAConfig.h"
#include "TempFolder.h"
#include "VirtualSlot.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kConfig = std::string(ovtest::kOpenSSLCADefaults) + R"([ee_ext]
authorityKeyIdentifier = keyid
[pol]
commonName = supplied
[full_ext]
authorityKeyIdentifier = keyid:always
freshestCRL = URI:http://ca.test/CA-delta-S2.crl
[plain_ext]
authorityKeyIdentifier = keyid:always
[delta_ext]
authorityKeyIdentifier = keyid:always
2.5.29.27 = critical, ASN1:INTEGER:5
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Store CA
[v3ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
)";

// e1 revoked for key compromise before the first full CRL (number 05); e2
// put on hold before the delta (06); e3 taken off the list (removeFromCRL)
// before the second full CRL (07), which has no delta.
const char* kMake = R"(set -e
touch index.txt; echo 1000 > serial; echo 05 > crlnumber
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -config ca.cnf -extensions v3ca -days 30
for i in 1 2 3 4; do
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout e$i.key -out e$i.csr -subj /CN=ee$i
  openssl ca -batch -config ca.cnf -in e$i.csr -out e$i.pem -notext
done
openssl ca -config ca.cnf -revoke e1.pem -crl_reason keyCompromise
openssl ca -config ca.cnf -gencrl -crlexts full_ext -out full1.pem
openssl ca -config ca.cnf -revoke e2.pem -crl_hold holdInstructionReject
openssl ca -config ca.cnf -gencrl -crlexts delta_ext -out delta.pem
openssl ca -config ca.cnf -revoke e3.pem -crl_reason removeFromCRL
openssl ca -config ca.cnf -gencrl -crlexts plain_ext -out full2.pem
for c in full1 delta full2; do openssl crl -in $c.pem -outform DER -out $c.crl; done
openssl x509 -in ca.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\n' > ski.txt
)";

ovtest::TempFolder* s_ca = nullptr;

Bytes Serial(unsigned value) {
  Bytes s(20, 0);
  s[18] = (uint8_t)(value >> 8);
  s[19] = (uint8_t)value;
  return s;
}

SYSTEMTIME Year(WORD y) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = 1;
  t.wDay = 1;
  return t;
}

class CRLStore : public spkitest::FormatsFixture {
 protected:
  static void SetUpTestSuite() {
    s_ca = new ovtest::TempFolder("fscrl_ca_");
    std::ofstream(s_ca->Path("ca.cnf")) << kConfig;
    std::ofstream(s_ca->Path("make.sh")) << kMake;
    if (!s_ca->Run("bash make.sh >/dev/null 2>&1")) {
      delete s_ca;
      s_ca = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_ca;
    s_ca = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_ca, nullptr) << "openssl could not make the test CRLs";
    FormatsFixture::SetUp();
    ASSERT_FALSE(m_folder.Dir().empty());
    m_store = std::make_unique<FSCRLs>(m_pFormats);
  }
  void TearDown() override {
    m_store.reset();
    FormatsFixture::TearDown();
  }
  static Bytes CRL(const std::string& name) { return s_ca->Read(name + ".crl"); }
  // The first eight hexadecimal digits of the CA's key identifier.
  static std::string KeyIDPrefix() {
    Bytes b = s_ca->Read("ski.txt");
    return std::string(b.begin(), b.end()).substr(0, 8);
  }
  DWORD Save(const std::string& name, BOOL full) {
    Bytes b = CRL(name);
    Blob blob = {b.size(), b.data()};
    return m_store->SaveCRL(&blob, full);
  }
  // The issuer text and number of an entry as the store read them.
  FSCRLEntry* Only() {
    FSCRLEntry* e = nullptr;
    EXPECT_EQ(m_store->EnumFirst(&e), 0u);
    return e;
  }
  std::string Issuer() {
    FSCRLEntry* e = Only();
    return e ? e->issuer : std::string();
  }
  bool NoPartFiles() { return ovtest::Shell("ls " + m_folder.Dir() + " | grep -c part || true") == "0\n"; }

  ovtest::TempFolder m_folder{"fscrl_"};
  std::unique_ptr<FSCRLs> m_store;
};

TEST(CRLStoreOrder, EveryOperationSitsInItsVtableSlot) {
  const char* const names[] = {
#define FSCRLS_OP(position, ret, name, params) #name,
#include "certificates/stores/IFSCRLs.def"
#undef FSCRLS_OP
  };
  std::vector<long> declared = {
#define FSCRLS_OP(position, ret, name, params) ovtest::VirtualSlot(&IFSCRLs::name),
#include "certificates/stores/IFSCRLs.def"
#undef FSCRLS_OP
  };
  std::vector<long> built = {
#define FSCRLS_OP(position, ret, name, params) ovtest::VirtualSlot(&FSCRLs::name),
#include "certificates/stores/IFSCRLs.def"
#undef FSCRLS_OP
  };
  ASSERT_EQ(declared.size(), 25u);
  for (size_t i = 0; i < declared.size(); ++i) {
    EXPECT_EQ(declared[i], (long)i) << names[i];
    EXPECT_EQ(built[i], (long)i) << names[i];
  }
}

// Saved CRLs get their names from the key identifier, the full flag and the
// series; a delta saved after its base takes the base's series.
TEST_F(CRLStore, SavesUnderDerivedNamesWithSeries) {
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  ASSERT_EQ(Save("full1", TRUE), 0u);
  ASSERT_EQ(Save("delta", FALSE), 0u);
  ASSERT_EQ(Save("full2", TRUE), 0u);
  const std::string id = KeyIDPrefix();
  ASSERT_EQ(id.size(), 8u);
  EXPECT_EQ(m_folder.Read("CA-" + id + "-Full-S2.crl"), CRL("full1"));
  EXPECT_EQ(m_folder.Read("CA-" + id + "-Delta-S2.crl"), CRL("delta"));
  EXPECT_EQ(m_folder.Read("CA-" + id + "-Full.crl"), CRL("full2"));
  EXPECT_TRUE(NoPartFiles());

  struct Expected {
    ULONGLONG kind;
    DWORD series;
    size_t revoked;
  } expected[] = {{1, 2, 1}, {2, 2, 2}, {0, 0, 3}};
  // full2 names neither a delta nor a base: its kind is the one saved with
  // the full flag, 1.
  expected[2].kind = 1;
  FSCRLEntry* e = nullptr;
  size_t i = 0;
  for (DWORD rc = m_store->EnumFirst(&e); rc == 0; rc = m_store->EnumNext(&e), ++i) {
    ASSERT_LT(i, 3u);
    EXPECT_EQ(e->kind, expected[i].kind) << i;
    EXPECT_EQ(e->dwSeries, expected[i].series) << i;
    EXPECT_EQ(e->revoked.size(), expected[i].revoked) << i;
  }
  EXPECT_EQ(i, 3u);

  // A new store reads the same three back from the folder.
  FSCRLs again(m_pFormats);
  ASSERT_EQ(again.Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  DWORD count = 0;
  ASSERT_EQ(again.GetTotalCount(&count), 0u);
  EXPECT_EQ(count, 3u);
}

// Revocation answers over the full CRL and its delta, by time, by reason,
// and through the fallback from an unknown key identifier.
TEST_F(CRLStore, RevocationLookups) {
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  ASSERT_EQ(Save("full1", TRUE), 0u);
  const std::string issuer = Issuer();
  ASSERT_FALSE(issuer.empty());
  ASSERT_EQ(Save("delta", FALSE), 0u);
  ASSERT_EQ(Save("full2", TRUE), 0u);
  FSCRLEntry* first = Only();
  ASSERT_NE(first, nullptr);
  const Bytes keyID(first->keyID, first->keyID + 32);
  const Bytes otherKeyID(32, 0xEE);

  struct Case {
    const char* what;
    unsigned serial;
    DWORD series;
    const Bytes* keyID;
    SYSTEMTIME at;
    DWORD status;
    ULONGLONG reason;
  } cases[] = {
      {"key compromise in the full CRL", 0x1000, 2, &keyID, Year(2100), 1, 1},
      {"on hold in the delta", 0x1001, 2, &keyID, Year(2100), 1, 6},
      {"revoked after the time asked", 0x1000, 2, &keyID, Year(2000), 0, 0},
      {"never revoked", 0x1003, 2, &keyID, Year(2100), 0, 0},
      {"removed from the CRL", 0x1002, 0, &keyID, Year(2100), 0, 8},
      {"unknown key identifier falls back to series 0", 0x1002, 2, &otherKeyID, Year(2100), 0, 8},
      {"no key identifier", 0x1001, 0, nullptr, Year(2100), 1, 6},
  };
  for (const Case& c : cases) {
    DWORD status = 9;
    ULONGLONG reason = 9;
    Bytes serial = Serial(c.serial);
    ASSERT_EQ(m_store->CheckRevocationOfSeriesAt(issuer.c_str(), c.keyID ? c.keyID->data() : nullptr, 0, c.series,
                                                 serial.data(), &status, &c.at, &reason),
              0u)
        << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
  DWORD status = 9;
  Bytes e1 = Serial(0x1000);
  EXPECT_EQ(m_store->CheckRevocation("CN=Someone Else", nullptr, 0, e1.data(), &status), 0u);
  EXPECT_EQ(status, 0u);
}

// A single current CRL answers the strict presence test with 0; a current
// full CRL with its delta answers 1; an expired one does not count.
TEST_F(CRLStore, PresenceOfCurrentCRLs) {
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  ASSERT_EQ(Save("full1", TRUE), 0u);
  const std::string issuer = Issuer();
  EXPECT_FALSE(m_store->HasCRLOfSeries(issuer.c_str(), nullptr, 0, 2, FALSE));
  EXPECT_TRUE(m_store->HasCRLOfSeries(issuer.c_str(), nullptr, 0, 2, TRUE));
  EXPECT_FALSE(m_store->HasCRL(issuer.c_str(), nullptr, 0, TRUE));  // series 0
  ASSERT_EQ(Save("delta", FALSE), 0u);
  EXPECT_TRUE(m_store->HasCRLOfSeries(issuer.c_str(), nullptr, 0, 2, FALSE));
  SYSTEMTIME later = Year(2100);
  EXPECT_FALSE(m_store->HasCRLOfSeriesAt(issuer.c_str(), nullptr, 0, 2, &later, TRUE));
  EXPECT_FALSE(m_store->HasCRLOfSeries("CN=Nobody", nullptr, 0, 2, TRUE));
}

// A newer CRL of the same issuer and kind takes the old one's place; one
// that cannot be written, or a damaged file, leaves the old one in place.
TEST_F(CRLStore, ReplacementNeverLosesTheOldCRL) {
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
  ASSERT_EQ(Save("full2", TRUE), 0u);
  const std::string issuer = Issuer();
  const std::string name = "CA-" + KeyIDPrefix() + "-Full.crl";
  FSCRLEntry* e = Only();
  ASSERT_NE(e, nullptr);
  Bytes number07(e->number, e->number + 20);

  // A write cut short by a file-size limit.
  Bytes plain = CRL("full2");
  Blob blob = {plain.size(), plain.data()};
  DWORD rc = 0;
  ASSERT_TRUE(ovtest::WithFileSizeLimit(64, [&] {
    rc = m_store->AddCRLFile((m_folder.Dir() + "\\" + name).c_str(), &blob);
  }));
  EXPECT_EQ(rc, 3u);
  EXPECT_EQ(m_folder.Read(name), CRL("full2"));
  EXPECT_TRUE(NoPartFiles());
  FSCRLEntry* found = nullptr;
  EXPECT_EQ(m_store->FindByIssuerAndNumber(issuer.c_str(), number07.data(), &found), 0u);

  // A damaged copy over the file: the rescan keeps what was read before.
  m_folder.Write(name, Bytes(100, 0x30));
  ASSERT_EQ(m_store->Rescan(), 0u);
  DWORD status = 9;
  ULONGLONG reason = 0;
  Bytes e1 = Serial(0x1000);
  SYSTEMTIME at = Year(2100);
  ASSERT_EQ(m_store->CheckRevocationAt(issuer.c_str(), nullptr, 0, e1.data(), &status, &at, &reason), 0u);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(m_folder.Read(name), Bytes(100, 0x30));  // never deleted

  // A proper replacement: the older full CRL under the same name.
  ASSERT_EQ(m_store->AddCRLFile((m_folder.Dir() + "\\" + name).c_str(), &blob), 0u);
  DWORD count = 0;
  ASSERT_EQ(m_store->GetTotalCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(m_folder.Read(name), CRL("full2"));
}

// Files that do not decode stay where they are, also with the delete flag;
// a file that vanished loses its entry; names from outside stay in the folder.
TEST_F(CRLStore, ScanSkipsWhatItCannotReadAndKeepsNamesInTheFolder) {
  m_folder.Write("a.crl", CRL("full1"));
  m_folder.Write("b.crl", CRL("delta"));
  const Bytes whole = CRL("full2");
  m_folder.Write("half.crl", Bytes(whole.begin(), whole.begin() + 40));
  m_folder.Write("pem.crl", s_ca->Read("full2.pem"));
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), TRUE, TRUE), 0u);
  DWORD count = 0;
  ASSERT_EQ(m_store->GetTotalCount(&count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(m_folder.Read("half.crl").empty());
  EXPECT_FALSE(m_folder.Read("pem.crl").empty());

  ASSERT_EQ(unlink(m_folder.Path("b.crl").c_str()), 0);
  ASSERT_EQ(m_store->Rescan(), 0u);
  ASSERT_EQ(m_store->GetTotalCount(&count), 0u);
  EXPECT_EQ(count, 1u);

  Bytes full2 = CRL("full2");
  Blob blob = {full2.size(), full2.data()};
  for (const char* bad : {"..\\escape.crl", "sub\\x.crl", "", "\\"}) {
    std::string path = m_folder.Dir() + "\\" + bad;
    EXPECT_EQ(m_store->AddCRLFile(path.c_str(), &blob), 4u) << bad;
  }
  EXPECT_EQ(m_store->AddCRLFile("/tmp/elsewhere.crl", &blob), 4u);
  EXPECT_NE(access((m_folder.Dir() + "/../escape.crl").c_str(), F_OK), 0);
  ASSERT_EQ(m_store->AddCRLFile((m_folder.Dir() + "\\downloaded.crl").c_str(), &blob), 0u);
  EXPECT_EQ(m_folder.Read("downloaded.crl"), full2);

  FSCRLEntry* e = nullptr;
  ASSERT_EQ(m_store->EnumFirst(&e), 0u);
  char path[MAX_PATH] = {};
  ASSERT_EQ(m_store->GetCRLFileName(e, path), 0u);
  EXPECT_EQ(std::string(path), m_folder.Dir() + "\\a.crl");
  ASSERT_EQ(m_store->DeleteCRL(e), 0u);
  EXPECT_NE(access(m_folder.Path("a.crl").c_str(), F_OK), 0);
  EXPECT_EQ(m_store->DeleteCRL(e), 5u);
  EXPECT_EQ(m_store->GetCheckedFlag(e), 0u);
}

// A store without a folder keeps CRLs in memory only.
TEST_F(CRLStore, WithoutAFolder) {
  Bytes full1 = CRL("full1");
  Blob blob = {full1.size(), full1.data()};
  EXPECT_EQ(m_store->SaveCRL(&blob, TRUE), 2u);
  ASSERT_EQ(m_store->Open(nullptr, FALSE, FALSE), 0u);
  ASSERT_EQ(m_store->SaveCRL(&blob, TRUE), 0u);
  FSCRLEntry* e = Only();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->bNoFile);
  char name[MAX_PATH] = {};
  ASSERT_EQ(m_store->GetCRLFileName(e, name), 0u);
  EXPECT_EQ(std::string(name), "CA-" + KeyIDPrefix() + "-Full-S2.crl");
  m_store->SetCheckedFlag(e, 1);
  EXPECT_EQ(m_store->GetCheckedFlag(e), 1u);
  m_store->Close();
  EXPECT_EQ(m_store->GetCheckedFlag(e), 0u);
  DWORD count = 0;
  EXPECT_EQ(m_store->GetTotalCount(&count), 2u);
}

}  // namespace

namespace {

// Waits (bounded) until the store holds `count` entries; `nudge` runs once
// a second meanwhile (a copy made before the watcher armed itself is made
// again).
template <class Nudge>
bool WaitForCount(FSCRLs& store, DWORD count, Nudge nudge) {
  for (int i = 0; i < 200; ++i) {
    DWORD n = 0;
    if (store.GetTotalCount(&n) == 0 && n == count) return true;
    if (i % 20 == 19) nudge();
    usleep(50 * 1000);
  }
  return false;
}

// The watcher picks up a CRL copied in and one removed; closing ends it.
TEST_F(CRLStore, WatcherFollowsTheFolder) {
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), TRUE, TRUE), 0u);
  EXPECT_TRUE(m_store->WatcherRunning());
  auto copy = [&] { m_folder.Write("copied.crl", CRL("full1")); };
  copy();
  EXPECT_TRUE(WaitForCount(*m_store, 1, copy));
  ASSERT_EQ(unlink(m_folder.Path("copied.crl").c_str()), 0);
  EXPECT_TRUE(WaitForCount(*m_store, 0, [] {}));
  m_store->StopWatcher();
  EXPECT_FALSE(m_store->WatcherRunning());
  EXPECT_TRUE(m_store->IsOpened());
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), TRUE, TRUE), 0u);
  EXPECT_TRUE(m_store->WatcherRunning());
  m_store->Close();
  EXPECT_FALSE(m_store->WatcherRunning());
}

class CRLStoreThreads : public CRLStore {};

// Saving and looking up from two threads while the watcher rescans.
TEST_F(CRLStoreThreads, SaveAndLookUpWhileTheWatcherRescans) {
  ASSERT_EQ(m_store->Open(m_folder.Dir().c_str(), TRUE, TRUE), 0u);
  ASSERT_EQ(Save("full1", TRUE), 0u);
  const std::string issuer = Issuer();
  std::atomic<bool> failed{false};
  std::thread saver([&] {
    for (int i = 0; i < 40; ++i)
      if (Save(i % 2 ? "full1" : "delta", i % 2) != 0) failed = true;
  });
  std::thread reader([&] {
    Bytes e1 = Serial(0x1000);
    for (int i = 0; i < 400; ++i) {
      DWORD status = 0;
      if (m_store->CheckRevocation(issuer.c_str(), nullptr, 0, e1.data(), &status) != 0) failed = true;
      m_store->HasCRLOfSeries(issuer.c_str(), nullptr, 0, 2, FALSE);
    }
  });
  for (int i = 0; i < 10; ++i) EXPECT_EQ(m_store->Rescan(), 0u);
  saver.join();
  reader.join();
  EXPECT_FALSE(failed);
  m_store->Close();
  EXPECT_FALSE(m_store->WatcherRunning());
}

}  // namespace
