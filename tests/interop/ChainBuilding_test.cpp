// Chain collection, the store chain test, issuer search, bundle import and
// CA certificate download over an openssl root -> intermediate -> leaf chain
// served by a file server on 127.0.0.1, through the real network facade.
// Collected chains are compared with `openssl verify -show_chain`.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CRLChain.h"
#include "DirectNetwork.h"
#include "TempFolder.h"
#include "certificates/CertificateFinders.h"
#include "certificates/ChainBuilding.h"
#include "certificates/IssuerSearch.h"
#include "certificates/NetFacade.h"
#include "certificates/stores/FSCertificates.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ErrorCodes.h"
#include "frame/OutsideLibraries.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Shared by the whole suite: SetUpTestSuite makes it and TearDownTestSuite deletes it. Null means
// the chain or the extra certificates could not be made, and SetUp then fails the test before
// anything uses it.
crltest::Chain* s_chain = nullptr;

// The full check and the events log, as doubles.
DWORD g_CheckResult = 0;
// Subject texts of the certificates handed to the check double, in call order. An empty list shows
// that a finder ran no check.
std::vector<std::string> g_Checked;
// Result code and owner text of the logged searches, in call order.
std::vector<std::pair<DWORD, std::string>> g_Logged;

// Certificates the shared chain lacks, made with its authorities: a leaf
// naming its issuer's certificate as CA-issuers access point, two
// authorities that certified each other with a leaf under one of them, and
// a root whose signature was spoilt.
const char* ExtraScript() {
  // With set -e the first failing command ends the script with a non-zero status, which
  // SetUpTestSuite takes as failure. Extensions above the first section header apply when no
  // -extensions is given, so the AIA leaf gets them, while ca and leaf are asked for by name. The
  // signature is the last field of a DER certificate, so flipping one bit of the last byte of
  // root.der spoils the signature and leaves the name and key as they were.
  return R"(set -e
BASE="$1"
cat > aia.ext <<EOF
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
authorityInfoAccess = caIssuers;URI:$BASE/int.der
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EOF
K="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
openssl req -new $K -keyout aia.key -out aia.csr -subj "/CN=Chain Test AIA"
openssl x509 -req -in aia.csr -CA int.pem -CAkey int/ca.key -set_serial 7001 -days 365 -extfile aia.ext \
  -out aia.pem
# X and Y issue each other: Y0 is only the stand-in that lets X be made.
openssl req -new $K -keyout y.key -out y.csr -subj "/CN=Chain Test Cycle Y"
openssl req -new $K -keyout x.key -out x.csr -subj "/CN=Chain Test Cycle X"
openssl x509 -req -in y.csr -signkey y.key -days 365 -extfile aia.ext -extensions ca -out y0.pem
openssl x509 -req -in x.csr -CA y0.pem -CAkey y.key -set_serial 7101 -days 365 -extfile aia.ext -extensions ca \
  -out x.pem
openssl x509 -req -in y.csr -CA x.pem -CAkey x.key -set_serial 7102 -days 365 -extfile aia.ext -extensions ca \
  -out y.pem
openssl req -new $K -keyout xl.key -out xl.csr -subj "/CN=Chain Test Cycle Leaf"
openssl x509 -req -in xl.csr -CA x.pem -CAkey x.key -set_serial 7103 -days 365 -extfile aia.ext \
  -extensions leaf -out xl.pem
for c in aia x y xl; do openssl x509 -in $c.pem -outform DER -out $c.der; done
python3 - <<'EOF'
data = bytearray(open("root.der", "rb").read())
data[-1] ^= 0x01
open("root-badsig.der", "wb").write(bytes(data))
EOF
openssl crl2pkcs7 -nocrl -certfile good.pem -certfile int.pem -outform DER -out good-int.p7b
)";
}

// Which file each common name of the chain comes from.
const std::map<std::string, std::string>& FileOfName() {
  // The cycle certificates and the spoilt root are not listed, so Files shows them as "?".
  static const std::map<std::string, std::string> files = {
      {"CRL Test Root", "root.der"},         {"CRL Test Intermediate", "int.der"},
      {"CRL Test good", "good.der"},         {"CRL Test Old Intermediate", "int2.der"},
      {"CRL Test late", "late.der"},         {"Chain Test AIA", "aia.der"}};
  return files;
}

// The files of `openssl verify -show_chain`, leaf first; empty when it
// does not verify.
std::vector<std::string> OpensslChain(const std::string& leaf, const std::string& untrusted) {
  // -no_check_time keeps validity dates out of the comparison, so the result depends on names and
  // signatures rather than on the day of the run. The file names are relative, hence the cd.
  std::string cmd = "cd '" + s_chain->Dir() + "' && openssl verify -show_chain -no_check_time -CAfile root.pem";
  if (!untrusted.empty())
    cmd += " -untrusted " + untrusted;
  cmd += " " + leaf + " 2>/dev/null";
  const ovtest::ShellResult result = ovtest::RunShell(cmd);
  std::vector<std::string> files;
  if (result.status != 0)
    return files;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // A line such as "depth=1: CN = CRL Test Intermediate (untrusted)" gives "CRL Test
    // Intermediate" and then "int.der". Lines without the depth prefix, such as the final OK, are
    // skipped.
    const size_t cn = line.find("CN = ");
    if (line.rfind("depth=", 0) != 0 || cn == std::string::npos)
      continue;
    std::string name = line.substr(cn + 5);
    // Without the suffix find returns npos, and substr then keeps the whole name, as for the root.
    name = name.substr(0, name.find(" (untrusted)"));
    const auto it = FileOfName().find(name);
    // An unknown name is kept with a question mark instead of being dropped, so the comparison
    // fails visibly and the position of the other entries stays right.
    files.push_back(it == FileOfName().end() ? "?" + name : it->second);
  }
  return files;
}

// Each test runs against its own empty store, with the certificate check and the event log
// replaced by recording doubles; only the chain files and their server are shared. Tests fill the
// store through Store, which bypasses the import checks, and then call the functions under test
// with a fresh Services().
class ChainBuilding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_chain = crltest::Chain::Make();
    if (s_chain != nullptr) {
      // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
      // closed before bash reads it.
      std::ofstream(s_chain->Path("extra.sh")) << ExtraScript();
      // The server's base address becomes $1 of the script and ends up in the access point of
      // aia.pem. What the commands print is kept in extra.log in the chain's folder.
      if (ovtest::RunQuiet("cd '" + s_chain->Dir() + "' && bash extra.sh " + s_chain->Base() + " >extra.log 2>&1") != 0) {
        delete s_chain;
        s_chain = nullptr;
      }
    }
  }
  static void TearDownTestSuite() {
    delete s_chain;
    s_chain = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_chain, nullptr) << "openssl or the file server could not make the chain";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    // Copied before the network starts and put back after it stops, so the next test gets the
    // value from before either step.
    m_savedTSL = TheTrustedListEnvironment();
    ASSERT_TRUE(m_network.Start());
    // Starts from default hooks; a test that needs trusted list behaviour sets its own, as
    // AutomaticListDownloadWantsTheRootListed does.
    TheTrustedListEnvironment() = TrustedListEnvironment{};
    m_savedSearch = TheIssuerSearchEnvironment();
    m_savedFinder = TheCertificateFinderEnvironment();
    // These globals outlive a test, so a result or a record left by the previous one would
    // otherwise show up in the next.
    g_CheckResult = 0;
    g_Checked.clear();
    g_Logged.clear();
    // The check double below captures nothing and cannot reach the fixture, so it finds the
    // formats object through this static.
    s_pFormats = F();
    TheIssuerSearchEnvironment().CheckCertificate = [](IPKICertificate* p, const SYSTEMTIME*, DWORD) -> DWORD {
      std::string subject(kSPKITextBytes, '\0');
      s_pFormats->GetCertificateSubjectInfo(p, &subject[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
      // c_str() cuts the text at its terminator. Pushing the buffer itself would keep the zero
      // padding, and comparisons with the trimmed subject would fail.
      g_Checked.push_back(subject.c_str());
      return g_CheckResult;
    };
    TheCertificateFinderEnvironment().LogCheckEvent = [](DWORD dwCode, const char* pszOwner) {
      g_Logged.emplace_back(dwCode, pszOwner);
    };
    FreshStore();
  }
  // An empty store over a new folder.
  void FreshStore() {
    // Held certificates and the old store go before the folder is replaced, so the store is gone
    // when its folder is. Pointers obtained from Certificate before this call must not be used
    // after it.
    m_held.clear();
    m_store.reset();
    m_folder = std::make_unique<ovtest::TempFolder>("chainstore_");
    m_store = std::make_unique<FSCertificates>(F());
    ASSERT_EQ(m_store->Open(m_folder->Dir().c_str(), FALSE, FALSE), 0u);
  }
  void TearDown() override {
    m_held.clear();
    m_store.reset();
    m_network.Stop();
    TheTrustedListEnvironment() = m_savedTSL;
    TheIssuerSearchEnvironment() = m_savedSearch;
    TheCertificateFinderEnvironment() = m_savedFinder;
  }

  // Writes straight into the store without asking for an issuer. That lets a test hold an
  // intermediate without its root, or a root with a spoilt signature.
  void Store(const std::string& file) {
    Bytes der = s_chain->Read(file);
    Blob blob = spkisigning::AsBlob(der);
    ASSERT_EQ(m_store->SaveCertificate(&blob, nullptr), 0u) << file;
  }
  // Parses the file anew on each call. The returned pointer is borrowed: m_held owns the reference
  // until FreshStore or TearDown clears it, so callers must not release it.
  IPKICertificate* Certificate(const std::string& file) {
    IPKICertificate* p = m_env.Certificate(s_chain->Read(file));
    EXPECT_NE(p, nullptr) << file;
    m_held.emplace_back(p);
    return p;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  // Built anew for each call because it carries a plain pointer to the current store; a copy kept
  // across FreshStore would point to a destroyed one. The leading TRUE is the initialised flag
  // that NotInitialisedComesFirst turns off.
  TrustedListServices Services() { return TrustedListServices{TRUE, F(), nullptr, m_store.get(), L"", {}}; }
  // The bytes are copied out before the blob goes back to the formats object that filled it.
  Bytes Encoded(IPKICertificate* p) {
    Blob b = {0, nullptr};
    EXPECT_EQ(p->Encode(&b), 0u);
    Bytes out(b.data, b.data + b.length);
    F()->FreeBlob(&b);
    return out;
  }
  // The files whose encodings are the list's entries, in list order.
  std::vector<std::string> Files(IPKISignedData* pList) {
    // Entries are matched by their complete encoding, not by name, so another certificate with the
    // same subject would not pass for the expected one.
    DWORD count = 0;
    EXPECT_EQ(pList->GetCertificateCount(&count), 0u);
    std::vector<std::string> files;
    for (DWORD i = 0; i < count; ++i) {
      ov::RefHolder<IPKICertificate> c;
      EXPECT_EQ(pList->GetCertificate(i, c.out()), 0u);
      const Bytes der = Encoded(c.get());
      std::string name = "?";
      for (const auto& entry : FileOfName())
        if (s_chain->Read(entry.second) == der)
          name = entry.second;
      files.push_back(name);
    }
    return files;
  }
  // The file list is filled whatever the result, because a chain that breaks off still leaves its
  // first certificates in the list and the tests look at them.
  DWORD Collect(const std::string& leaf, std::vector<std::string>* pFiles) {
    ov::RefHolder<IPKISignedData> list;
    EXPECT_TRUE(F()->CreateEmptySignedData(list.out()));
    const DWORD r = BuildCertificateChain(Services(), Certificate(leaf), list.get(), TRUE, FALSE, FALSE, FALSE);
    *pFiles = Files(list.get());
    return r;
  }

  // Declaration order matters: members are destroyed in reverse, so held certificates and the
  // store go before the folder, and the formats environment goes last.
  spkisigning::SigningEnvironment m_env;
  std::unique_ptr<ovtest::TempFolder> m_folder;
  std::unique_ptr<FSCertificates> m_store;
  std::vector<ov::RefHolder<IPKICertificate>> m_held;
  TrustedListEnvironment m_savedTSL = {};
  IssuerSearchEnvironment m_savedSearch = {};
  CertificateFinderEnvironment m_savedFinder = {};
  static SPKIFormats* s_pFormats;
  nettest::DirectNetwork m_network;
};

SPKIFormats* ChainBuilding::s_pFormats = nullptr;

TEST_F(ChainBuilding, CollectedChainsEqualOpenssl) {
  struct Row {
    const char* leaf;
    std::vector<std::string> stored;
    const char* untrusted;  // for openssl: what the store holds besides the root
    DWORD result;
  };
  // In the first row the walk gives good.der, int.der, root.der. In the last the intermediate is
  // not held, so the walk stops after good.der with the not-found code.
  const Row rows[] = {
      {"good", {"root.der", "int.der"}, "int.pem", 0},
      {"late", {"root.der", "int2.der"}, "int2.pem", 0},
      {"root", {"root.der"}, "", 0},
      {"good", {"root.der"}, "", OV_ERROR_CERTIFICATE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.leaf);
    // Without a new store int.der from the first row would still be held, and the last row would
    // find a complete chain.
    FreshStore();
    for (const std::string& file : row.stored)
      Store(file);
    std::vector<std::string> ours;
    EXPECT_EQ(Collect(std::string(row.leaf) + ".der", &ours), row.result);
    const std::vector<std::string> theirs = OpensslChain(std::string(row.leaf) + ".pem", row.untrusted);
    if (row.result == 0) {
      // Vector equality compares the order too, so the list has to run from the leaf to the root
      // as openssl prints it.
      EXPECT_EQ(ours, theirs);
    } else {
      // openssl refuses it too; what was read before the gap stays listed.
      EXPECT_TRUE(theirs.empty());
      EXPECT_EQ(ours, std::vector<std::string>{std::string(row.leaf) + ".der"});
    }
  }
}

TEST_F(ChainBuilding, SkipPresentLeavesAListThatHasTheCertificate) {
  Store("root.der");
  Store("int.der");
  ov::RefHolder<IPKISignedData> list;
  ASSERT_TRUE(F()->CreateEmptySignedData(list.out()));
  ASSERT_EQ(list->AddCertificate(Certificate("good.der")), 0u);
  // The store could supply both issuers, but the leaf is already listed and the skip flag, the
  // sixth argument, is TRUE. The call succeeds and the list stays at one entry instead of growing
  // to three.
  EXPECT_EQ(BuildCertificateChain(Services(), Certificate("good.der"), list.get(), TRUE, FALSE, TRUE, FALSE), 0u);
  EXPECT_EQ(Files(list.get()), std::vector<std::string>{"good.der"});
  // Without issuers a missing certificate is added alone.
  EXPECT_EQ(BuildCertificateChain(Services(), Certificate("int.der"), list.get(), FALSE, FALSE, TRUE, FALSE), 0u);
  EXPECT_EQ(Files(list.get()), (std::vector<std::string>{"good.der", "int.der"}));
}

TEST_F(ChainBuilding, BundleIsReadByOpenssl) {
  Store("root.der");
  Store("int.der");
  Blob bundle = {0, nullptr};
  ASSERT_EQ(BuildCertificateChainBundle(Services(), Certificate("good.der"), &bundle, FALSE, FALSE), 0u);
  // Openssl reads the bundle from disk, so it is written out first; the blob can be freed once its
  // bytes are copied.
  m_folder->Write("chain.p7b", Bytes(bundle.data, bundle.data + bundle.length));
  F()->FreeBlob(&bundle);
  const std::string printed =
      ovtest::Shell("openssl pkcs7 -inform DER -print_certs -noout -in '" + m_folder->Path("chain.p7b") + "'");
  for (const char* name : {"CRL Test good", "CRL Test Intermediate", "CRL Test Root"})
    EXPECT_NE(printed.find(std::string("subject=CN = ") + name), std::string::npos) << printed;
}

// The leaf was issued by X, X by Y and Y by X. X was signed with Y's key under Y's name, so the
// later y.der fits as its issuer although y0.pem made the signature. Neither is self-signed, so
// the walk never meets a root and has to notice the repetition.
TEST_F(ChainBuilding, IssuerCyclesEndCleanly) {
  Store("x.der");
  Store("y.der");
  ov::RefHolder<IPKISignedData> list;
  ASSERT_TRUE(F()->CreateEmptySignedData(list.out()));
  EXPECT_EQ(AppendCertificateChain(Services(), Certificate("xl.der"), list.get(), FALSE, FALSE, FALSE),
            OV_ERROR_CERTIFICATE_NOT_FOUND);
  DWORD count = 0;
  ASSERT_EQ(list->GetCertificateCount(&count), 0u);
  EXPECT_EQ(count, 3u);  // the leaf, X and Y, each once
  EXPECT_EQ(CheckStoreChainToRoot(Services(), Certificate("xl.der")), OV_ERROR_CERTIFICATE_NOT_FOUND);
  // The bundle import does not loop either: nothing chains to a held issuer.
  const std::string bundle = m_folder->Path("xy.p7b");
  ASSERT_EQ(ovtest::RunQuiet("cd '" + s_chain->Dir() + "' && openssl crl2pkcs7 -nocrl -certfile x.pem -certfile y.pem " +
                             "-certfile xl.pem -outform DER -out '" + bundle + "'"),
            0);
  Bytes der = ovtest::ReadFile(bundle);
  Blob blob = spkisigning::AsBlob(der);
  // A second store is needed here: m_store already holds X and Y, so the leaf in the bundle would
  // chain to a held issuer there.
  ovtest::TempFolder empty("chainempty_");
  FSCertificates target(F());
  ASSERT_EQ(target.Open(empty.Dir().c_str(), FALSE, FALSE), 0u);
  TrustedListServices services{TRUE, F(), nullptr, &target, L"", {}};
  // Success here does not mean that anything was kept; certificates without a held issuer are
  // passed over, and the count below shows it.
  EXPECT_EQ(SaveCertificatesChecked(services, &blob, nullptr), 0u);
  // Starts at a value other than the expected zero, so the zero must have been written by
  // GetCount.
  DWORD stored = 9;
  EXPECT_EQ(target.GetCount(&stored, FALSE, 0, 0), 0u);
  EXPECT_EQ(stored, 0u);
}

TEST_F(ChainBuilding, OnlyAHeldRootWithItsOwnSignatureEndsAChain) {
  struct Row {
    const char* what;
    std::vector<std::string> stored;
    const char* certificate;
    DWORD result;
  };
  // The rows separate the two conditions. The intact root fails when it is not held, and the
  // spoilt root fails although it is held; only a root that meets both gives 0.
  const Row rows[] = {
      {"whole chain held", {"root.der", "int.der"}, "good.der", 0},
      {"root missing", {"int.der"}, "good.der", OV_ERROR_CERTIFICATE_NOT_FOUND},
      {"a self-signed certificate not held", {}, "root.der", OV_ERROR_CERTIFICATE_NOT_FOUND},
      {"held root with a spoilt signature", {"root-badsig.der"}, "root-badsig.der", OV_ERROR_CERTIFICATE_NOT_FOUND},
      {"held root", {"root.der"}, "root.der", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FreshStore();
    for (const std::string& file : row.stored)
      Store(file);
    EXPECT_EQ(CheckStoreChainToRoot(Services(), Certificate(row.certificate)), row.result);
  }
}

TEST_F(ChainBuilding, AutomaticListDownloadWantsTheRootListed) {
  Store("root.der");
  Store("int.der");
  TrustedListEnvironment& env = TheTrustedListEnvironment();
  // Both hooks are on at first, and the complete stored chain is still refused because its root is
  // on no trusted list. Turning off only the automatic download makes the same chain pass.
  // TearDown puts the hooks back.
  env.UseTSL = []() -> BOOL { return TRUE; };
  env.AutoDownloadTSL = []() -> BOOL { return TRUE; };
  EXPECT_EQ(CheckStoreChainToRoot(Services(), Certificate("good.der")), OV_ERROR_CERTIFICATE_NOT_FOUND);
  env.AutoDownloadTSL = []() -> BOOL { return FALSE; };
  EXPECT_EQ(CheckStoreChainToRoot(Services(), Certificate("good.der")), 0u);
}

TEST_F(ChainBuilding, IssuerSearch) {
  Store("root.der");
  ov::RefHolder<IPKICertificate> issuer;
  // A self-issued certificate has its own result, the end of the enumeration, so a caller climbing
  // a chain can tell reaching the root from an issuer that is not held.
  EXPECT_EQ(FindIssuerCertificate(Services(), Certificate("root.der"), nullptr, issuer.out(), nullptr),
            OV_ERROR_END_OF_ENUM);
  EXPECT_EQ(FindIssuerCertificate(Services(), Certificate("good.der"), nullptr, issuer.out(), nullptr),
            OV_ERROR_CERTIFICATE_NOT_FOUND);
  // From a list first, then from the store.
  ov::RefHolder<IPKISignedData> list;
  ASSERT_TRUE(F()->CreateEmptySignedData(list.out()));
  ASSERT_EQ(list->AddCertificate(Certificate("int.der")), 0u);
  // The intermediate is only in the list and the root only in the store, so these two calls show
  // both sources: good.der leads to int.der, and int.der leads to root.der.
  ASSERT_EQ(FindIssuerCertificate(Services(), Certificate("good.der"), list.get(), issuer.out(), nullptr), 0u);
  EXPECT_EQ(Encoded(issuer.get()), s_chain->Read("int.der"));
  ASSERT_EQ(FindIssuerCertificate(Services(), Certificate("int.der"), list.get(), issuer.out(), nullptr), 0u);
  EXPECT_EQ(Encoded(issuer.get()), s_chain->Read("root.der"));
}

TEST_F(ChainBuilding, BundleImportKeepsWhatChainsToAHeldIssuer) {
  Bytes der = s_chain->Read("good-int.p7b");
  Blob blob = spkisigning::AsBlob(der);
  // Into an empty store nothing chains.
  EXPECT_EQ(SaveCertificatesChecked(Services(), &blob, nullptr), 0u);
  // Preset to a wrong value so that the zero has to come from GetCount.
  DWORD count = 9;
  ASSERT_EQ(m_store->GetCount(&count, FALSE, 0, 0), 0u);
  EXPECT_EQ(count, 0u);
  // With the root held both are verified and kept; a second import writes
  // nothing again.
  Store("root.der");
  // The script names the leaf before its issuer in the bundle, and the leaf's issuer is not held
  // beforehand. int.der is accepted under the held root and good.der under int.der, so the store
  // ends with three certificates, and the repeated import leaves it at three.
  EXPECT_EQ(SaveCertificatesChecked(Services(), &blob, nullptr), 0u);
  EXPECT_EQ(SaveCertificatesChecked(Services(), &blob, nullptr), 0u);
  ASSERT_EQ(m_store->GetCount(&count, FALSE, 0, 0), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(CheckStoreChainToRoot(Services(), Certificate("good.der")), 0u);
}

TEST_F(ChainBuilding, MissingIntermediateComesFromTheAccessPoint) {
  Store("root.der");
  std::vector<std::string> ours;
  // Collecting does not download by itself: with only the root held the walk stops at the leaf,
  // although the leaf says where its issuer can be fetched.
  EXPECT_EQ(Collect("aia.der", &ours), OV_ERROR_CERTIFICATE_NOT_FOUND);
  // good.der names no access point for its issuer, which is reported as a bad certificate rather
  // than as one not found.
  EXPECT_EQ(DownloadCACertificates(Services(), Certificate("good.der"), nullptr), OV_ERROR_BAD_CERTIFICATE);
  Blob downloaded = {0, nullptr};
  ASSERT_EQ(DownloadCACertificates(Services(), Certificate("aia.der"), &downloaded), 0u);
  EXPECT_EQ(Bytes(downloaded.data, downloaded.data + downloaded.length), s_chain->Read("int.der"));
  // The download only returns the bytes. They enter the store through the checked import, which
  // accepts int.der because the root that signed it is already held.
  ASSERT_EQ(SaveCertificatesChecked(Services(), &downloaded, nullptr), 0u);
  F()->FreeBlob(&downloaded);
  EXPECT_EQ(Collect("aia.der", &ours), 0u);
  EXPECT_EQ(ours, OpensslChain("aia.pem", "int.pem"));
  EXPECT_EQ(ours, (std::vector<std::string>{"aia.der", "int.der", "root.der"}));
}

TEST_F(ChainBuilding, FindersHandOutCheckedCertificates) {
  Store("root.der");
  Store("int.der");
  Store("good.der");
  IPKICertificate* good = Certificate("good.der");
  std::string issuer(kSPKITextBytes, '\0'), subject(kSPKITextBytes, '\0');
  BYTE serial[20] = {}, ski[32] = {};
  ASSERT_TRUE(F()->GetCertificateIssuerAndSerial(good, &issuer[0], serial, nullptr));
  ASSERT_TRUE(F()->GetCertificateSubjectInfo(good, &subject[0], ski, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr));
  // The buffers were made at full size, so they are cut to the text; otherwise the zero padding
  // would count in the string comparisons below.
  issuer.resize(strlen(issuer.c_str()));
  subject.resize(strlen(subject.c_str()));

  ov::RefHolder<IPKICertificate> found;
  // The TRUE after the output asks for the check, so the double records exactly one subject.
  ASSERT_EQ(FindCertificateByIssuerAndSerial(Services(), issuer.c_str(), serial, found.out(), TRUE, nullptr, 0,
                                             nullptr, TRUE),
            0u);
  EXPECT_EQ(Encoded(found.get()), s_chain->Read("good.der"));
  EXPECT_EQ(g_Checked, std::vector<std::string>{subject});
  // A failed check hands nothing out.
  g_CheckResult = OV_ERROR_CERTIFICATE_EXPIRED;
  // Starts as null, so the test sees that a failed check leaves the caller's pointer untouched or
  // null, with nothing to release.
  IPKICertificate* pOut = nullptr;
  EXPECT_EQ(FindCertificateByIssuerAndSerial(Services(), issuer.c_str(), serial, &pOut, TRUE, nullptr, 0, nullptr,
                                             TRUE),
            OV_ERROR_CERTIFICATE_EXPIRED);
  EXPECT_EQ(pOut, nullptr);
  BYTE other[20] = {0x7f};
  EXPECT_EQ(FindCertificateByIssuerAndSerial(Services(), issuer.c_str(), other, nullptr, FALSE, nullptr, 0, nullptr,
                                             TRUE),
            OV_ERROR_CERTIFICATE_NOT_FOUND);

  g_Checked.clear();
  // g_CheckResult still holds the expired code from above. The call succeeds because FALSE turns
  // the check off, and the empty record confirms it.
  ASSERT_EQ(FindCertificateByKeyID(Services(), ski, found.out(), FALSE, 0), 0u);
  EXPECT_EQ(Encoded(found.get()), s_chain->Read("good.der"));
  EXPECT_TRUE(g_Checked.empty());
  BYTE unknown[32] = {1, 2, 3};
  EXPECT_EQ(FindCertificateByKeyID(Services(), unknown, nullptr, FALSE, 0), OV_ERROR_CERTIFICATE_NOT_FOUND);

  // By issuer and authority key identifier, checked.
  BYTE aki[32] = {};
  // Only the authority key identifier is wanted here; the issuer and serial outputs may be null.
  ASSERT_TRUE(F()->GetCertificateIssuerAndSerial(good, nullptr, nullptr, aki));
  g_Checked.clear();
  // Has to be reset before the next search, which does check and would otherwise return the
  // expired code.
  g_CheckResult = 0;
  ASSERT_EQ(FindAndCheckCertificate(Services(), nullptr, issuer.c_str(), aki, 0, 0, 0, 0, found.out(), TRUE, nullptr,
                                    0),
            0u);
  EXPECT_EQ(Encoded(found.get()), s_chain->Read("good.der"));
  EXPECT_EQ(g_Checked, std::vector<std::string>{subject});
  // The leaf's subject is passed as the issuer name. The leaf issued nothing, so no certificate
  // matches.
  EXPECT_EQ(FindAndCheckCertificate(Services(), nullptr, subject.c_str(), aki, 0, 0, 0, 0, nullptr, FALSE, nullptr, 0),
            OV_ERROR_CERTIFICATE_NOT_FOUND);
  // The chain names no servers of its authority and the store holds none.
  EXPECT_EQ(CheckAuthorityServerCertificates(Services(), good, 1), OV_ERROR_CERTIFICATE_NOT_FOUND);

  // The subject search always checks and always logs, with the caller's text.
  g_Checked.clear();
  std::string normalised(kSPKITextBytes, '\0');
  // A subject as the formats object writes it is already in normal form, so normalising returns it
  // unchanged.
  ASSERT_EQ(NormalizeNameText(Services(), subject.c_str(), &normalised[0]), 0u);
  EXPECT_EQ(std::string(normalised.c_str()), subject);
  ASSERT_EQ(FindCertificateBySubjectName(Services(), subject.c_str(), 0, 0, found.out(), nullptr, 0), 0u);
  EXPECT_EQ(Encoded(found.get()), s_chain->Read("good.der"));
  EXPECT_EQ(g_Checked, std::vector<std::string>{subject});
  // A key kind the certificate does not have: not found.
  EXPECT_EQ(FindCertificateBySubjectName(Services(), subject.c_str(), 2, 0, nullptr, nullptr, 0),
            OV_ERROR_CERTIFICATE_NOT_FOUND);
  // Closing the store makes the next search fail in the store itself, which must be told apart
  // from a certificate that is not there.
  m_store->Close();
  EXPECT_EQ(FindCertificateBySubjectName(Services(), subject.c_str(), 0, 0, nullptr, nullptr, 0), OV_ERROR_FILE_STORE);
  // One entry for each of the three subject searches: found, not found and store closed. The log
  // was last cleared in SetUp, so the equality also shows that the earlier searches by serial, key
  // identifier and issuer logged nothing.
  const std::vector<std::pair<DWORD, std::string>> logged = {
      {0, subject}, {OV_ERROR_CERTIFICATE_NOT_FOUND, subject}, {OV_ERROR_FILE_STORE, subject}};
  EXPECT_EQ(g_Logged, logged);
}

TEST_F(ChainBuilding, NotInitialisedComesFirst) {
  // Formats and store are valid, so only the leading FALSE can cause the errors below.
  TrustedListServices none{FALSE, F(), nullptr, m_store.get(), L"", {}};
  ov::RefHolder<IPKISignedData> list;
  ASSERT_TRUE(F()->CreateEmptySignedData(list.out()));
  IPKICertificate* p = Certificate("good.der");
  EXPECT_EQ(BuildCertificateChain(none, p, list.get(), TRUE, FALSE, FALSE, FALSE), OV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(CheckStoreChainToRoot(none, p), OV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(FindIssuerCertificate(none, p, nullptr, nullptr, nullptr), OV_ERROR_NOT_INITIALIZED);
  // Even a null blob gives the not-initialised code, so the flag is looked at before the
  // arguments.
  EXPECT_EQ(SaveCertificatesChecked(none, nullptr, nullptr), OV_ERROR_NOT_INITIALIZED);
  m_store->Close();
  // With the flag set, the closed store is what gets reported.
  EXPECT_EQ(CheckStoreChainToRoot(Services(), p), OV_ERROR_FILE_STORE);
}

}  // namespace
