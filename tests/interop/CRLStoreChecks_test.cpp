// CRL downloads and the in-store chain check over an openssl root ->
// intermediate -> leaf chain whose CRLs a file server on 127.0.0.1 serves,
// through the real network facade (authlink). The verdicts of the chain
// check are compared with `openssl verify -crl_check_all` on the same files.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CRLChain.h"
#include "DirectNetwork.h"
#include "TempFolder.h"
#include "certificates/CRLChecks.h"
#include "certificates/InStoreCheck.h"
#include "certificates/NetFacade.h"
#include "certificates/stores/FSCRLs.h"
#include "certificates/stores/FSCertificates.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/SPKIFormatsText.h"
#include "frame/FrameText.h"
#include "frame/OutsideLibraries.h"

namespace {

using Bytes = std::vector<uint8_t>;

crltest::Chain* s_chain = nullptr;
CRLStoreSettings g_Settings = {};
BOOL g_bAllowInvalid = FALSE;
BOOL g_bOffline = FALSE;
BOOL g_bNoCAStatusCheck = FALSE;
std::vector<DWORD> g_Waived;

class CRLStoreChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_chain = crltest::Chain::Make(); }
  static void TearDownTestSuite() {
    delete s_chain;
    s_chain = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_chain, nullptr) << "openssl or the file server could not make the chain";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_savedCRL = TheCRLEnvironment();
    ASSERT_TRUE(m_network.Start());

    CRLEnvironment& env = TheCRLEnvironment();
    env.LoadSettings = [](BOOL) -> DWORD { return 0; };
    env.GetStoreSettings = [](CRLStoreSettings* p) -> BOOL {
      *p = g_Settings;
      return TRUE;
    };
    env.IsOffline = []() -> BOOL { return g_bOffline; };
    env.AllowInvalidCRLs = []() -> BOOL { return g_bAllowInvalid; };
    env.NoCACertStatusCheck = []() -> BOOL { return g_bNoCAStatusCheck; };
    env.LogWaivedFailure = [](DWORD dwCode, const char*) { g_Waived.push_back(dwCode); };
    g_bAllowInvalid = FALSE;
    g_bOffline = FALSE;
    g_bNoCAStatusCheck = FALSE;
    g_Waived.clear();
    m_savedHooks = TheInStoreTrustedListHooks();
    Reset(true);
    UseServedCRL("int.crl.good");
  }
  void TearDown() override {
    m_certificates.reset();
    m_crls.reset();
    m_network.Stop();
    TheCRLEnvironment() = m_savedCRL;
    TheInStoreTrustedListHooks() = m_savedHooks;
  }

  // Fresh stores over a fresh folder, with CRL checking and downloads on.
  void Reset(bool autoDownload) {
    m_certificates.reset();
    m_crls.reset();
    m_folder = std::make_unique<ovtest::TempFolder>("crlstore_");
    memset(&g_Settings, 0, sizeof(g_Settings));
    strcpy(g_Settings.szPath, m_folder->Dir().c_str());
    g_Settings.bCheckCRLs = 1;
    g_Settings.bAutoDownloadCRLs = autoDownload ? 1 : 0;
    m_certificates = std::make_unique<FSCertificates>(F());
    m_crls = std::make_unique<FSCRLs>(F());
    ASSERT_EQ(m_certificates->Open(m_folder->Dir().c_str(), FALSE, FALSE), 0u);
    ASSERT_EQ(m_crls->Open(m_folder->Dir().c_str(), FALSE, FALSE), 0u);
  }
  // The intermediate's CRL the server hands out, from one of the variants.
  static void UseServedCRL(const std::string& variant) {
    if (ovtest::ReadFile(s_chain->Path("int.crl.good")).empty())
      ovtest::WriteFile(s_chain->Path("int.crl.good"), s_chain->Read("int.crl"));
    ovtest::WriteFile(s_chain->Path("int.crl"), s_chain->Read(variant));
  }
  void Store(const std::string& name) {
    Bytes der = s_chain->Read(name + ".der");
    Blob blob = spkisigning::AsBlob(der);
    ASSERT_EQ(m_certificates->SaveCertificate(&blob, nullptr), 0u) << name;
  }
  IPKICertificate* Certificate(const std::string& name) {
    IPKICertificate* p = m_env.Certificate(s_chain->Read(name + ".der"));
    EXPECT_NE(p, nullptr) << name;
    m_held.emplace_back(p);
    return p;
  }
  IPKICRL* CRL(const std::string& file) {
    Bytes der = s_chain->Read(file);
    Blob blob = spkisigning::AsBlob(der);
    IPKICRL* p = nullptr;
    EXPECT_TRUE(F()->DecodeCRL(&blob, &p)) << file;
    m_heldCRLs.emplace_back(p);
    return p;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  CRLServices CRLs() { return CRLServices{TRUE, F(), m_crls.get()}; }
  InStoreServices Services() { return InStoreServices{CRLs(), m_certificates.get(), FALSE}; }
  DWORD CheckLeaf(const std::string& name, std::string* pText = nullptr, BOOL bNoTSL = TRUE) {
    char text[4096] = {};
    const DWORD r = CheckCertificateChainInStore(Services(), m_certificates.get(), Certificate(name), nullptr, TRUE,
                                                 text, sizeof(text), FALSE, nullptr, nullptr, bNoTSL);
    if (pText)
      *pText = text;
    return r;
  }
  bool Stored(const std::string& name) { return !m_folder->Read(name).empty(); }
  std::string Issuer(IPKICertificate* p) {
    std::string issuer(kSPKITextBytes, '\0');
    EXPECT_TRUE(F()->GetCertificateIssuerAndSerial(p, &issuer[0], nullptr, nullptr));
    return issuer.c_str();
  }

  spkisigning::SigningEnvironment m_env;
  std::unique_ptr<ovtest::TempFolder> m_folder;
  std::unique_ptr<FSCertificates> m_certificates;
  std::unique_ptr<FSCRLs> m_crls;
  std::vector<ov::RefHolder<IPKICertificate>> m_held;
  std::vector<ov::RefHolder<IPKICRL>> m_heldCRLs;
  CRLEnvironment m_savedCRL = {};
  InStoreTrustedListHooks m_savedHooks = {};
  nettest::DirectNetwork m_network;
};

// One table: each case's verdict here and openssl's on the same files.
TEST_F(CRLStoreChecks, ChainVerdictsAgreeWithOpenssl) {
  struct Row {
    const char* name;
    const char* leaf;
    bool root;               // the root is in the store and in openssl's CA file
    const char* crl;         // the intermediate's CRL the server hands out
    DWORD expected;
    const char* opensslSays;  // part of openssl's verdict
  } rows[] = {
      {"good", "good", true, "int.crl.good", 0, "OK"},
      {"revoked", "revoked", true, "int.crl.good", 53, "certificate revoked"},
      {"expired CRL", "good", true, "int-expired.crl", 55, "CRL has expired"},
      {"bad CRL signature", "good", true, "int-badsig.crl", 54, "CRL signature failure"},
      {"missing root", "good", false, "int.crl.good", 51, "unable to get issuer certificate"},
      {"leaf signature not the issuer's", "forged", true, "int.crl.good", 50, "certificate signature failure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset(true);
    UseServedCRL(row.crl);
    if (row.root)
      Store("root");
    Store("int");
    std::string text;
    const DWORD r = CheckLeaf(row.leaf, &text);
    EXPECT_EQ(r, row.expected) << text;

    const std::string pem = std::string(row.crl) == "int.crl.good" ? "int.crl.pem" : std::string(row.crl) + ".pem";
    const std::string cas = row.root ? "root.pem int.pem" : "int.pem";
    const ovtest::ShellResult verdict = ovtest::RunShell(
        "{ exec 2>&1; cd " + s_chain->Dir() + " && cat " + cas + " > cas.pem && cat root.crl.pem " + pem +
        " > crls.pem && openssl verify -crl_check_all -CAfile cas.pem -CRLfile crls.pem " + row.leaf +
        ".pem; }");
    EXPECT_NE(verdict.output.find(row.opensslSays), std::string::npos) << verdict.output;
    EXPECT_EQ(verdict.status == 0, r == 0) << verdict.output;
    if (r == 53) {
      EXPECT_NE(text.find(OV_TEXT("Виникла помилка при перевірці статуса сертифіката за допомогою СВС")),
                std::string::npos);
      EXPECT_NE(text.find(OV_TEXT("Компрометація ос. ключа")), std::string::npos) << text;
    }
  }
  UseServedCRL("int.crl.good");
}

// The checks prove what they pass through: the CRLs are downloaded once and
// marked checked, the issuers' entries confirmed.
TEST_F(CRLStoreChecks, GoodChainMarksWhatItProved) {
  Store("root");
  Store("int");
  ASSERT_EQ(CheckLeaf("good"), 0u);
  EXPECT_TRUE(Stored("int.crl"));
  EXPECT_TRUE(Stored("root.crl"));
  DWORD count = 0;
  ASSERT_EQ(m_crls->GetTotalCount(&count), 0u);
  EXPECT_EQ(count, 2u);
  FSCRLEntry* e = nullptr;
  for (DWORD rc = m_crls->EnumFirst(&e); rc == 0; rc = m_crls->EnumNext(&e))
    EXPECT_EQ(m_crls->GetCheckedFlag(e), 1u) << e->fileName;
  FSCertificateEntry* entry = nullptr;
  for (DWORD rc = m_certificates->EnumFirst(&entry, FALSE, 0, 0); rc == 0;
       rc = m_certificates->EnumNext(&entry, FALSE, 0, 0))
    EXPECT_TRUE(m_certificates->IsStatusChecked(entry)) << entry->subject;
  // A second check needs no download: the server's CRL is now broken.
  UseServedCRL("int-badsig.crl");
  EXPECT_EQ(CheckLeaf("good"), 0u);
  UseServedCRL("int.crl.good");
}

// With CRL checking on, no CRL never means "not revoked": without downloads
// (or offline) the check fails with 55 unless invalid CRLs are allowed, and
// then the waiver is logged.
TEST_F(CRLStoreChecks, NoCRLNeverPassesUnlessWaived) {
  struct Row {
    bool autoDownload;
    BOOL offline;
    BOOL allow;
    DWORD expected;
    size_t waivers;
  } rows[] = {
      {false, FALSE, FALSE, 55, 0},
      {true, TRUE, FALSE, 55, 0},
      {false, FALSE, TRUE, 0, 2},  // the leaf's and the intermediate's
  };
  for (const Row& row : rows) {
    Reset(row.autoDownload);
    g_bOffline = row.offline;
    g_bAllowInvalid = row.allow;
    g_Waived.clear();
    Store("root");
    Store("int");
    EXPECT_EQ(CheckLeaf("good"), row.expected) << row.autoDownload << row.offline << row.allow;
    EXPECT_EQ(g_Waived.size(), row.waivers);
    for (DWORD code : g_Waived)
      EXPECT_EQ(code, 55u);
    EXPECT_FALSE(Stored("int.crl"));
  }
  // A download that fails is waived and logged the same way.
  Reset(true);
  g_bAllowInvalid = TRUE;
  g_Waived.clear();
  Store("root");
  Store("int");
  UseServedCRL("int-expired.crl");
  EXPECT_EQ(CheckLeaf("good"), 0u);
  EXPECT_FALSE(g_Waived.empty());
  UseServedCRL("int.crl.good");
}

TEST_F(CRLStoreChecks, OneCRLJudgesOneCertificate) {
  IPKICertificate* good = Certificate("good");
  IPKICertificate* revoked = Certificate("revoked");
  IPKICertificate* intermediate = Certificate("int");
  char text[2048];
  SYSTEMTIME now;
  GetSystemTime(&now);
  SYSTEMTIME before = now;
  before.wYear = 2021;
  struct Row {
    IPKICertificate* certificate;
    IPKICertificate* issuer;
    const char* crl;
    const SYSTEMTIME* time;
    DWORD verify;
  } rows[] = {
      {good, intermediate, "int.crl.good", &now, 0},
      {good, intermediate, "root.crl", &now, 7},     // another issuer
      {good, intermediate, "int-expired.crl", &now, 7},
      {good, intermediate, "int-expired.crl", nullptr, 0},
      {good, intermediate, "int-badsig.crl", &now, 54},
      {good, good, "int.crl.good", &now, 54},  // not signed by that certificate
  };
  for (const Row& row : rows)
    EXPECT_EQ(VerifyCRLForCertificate(CRLs(), row.certificate, row.issuer, row.time, CRL(row.crl), text, sizeof(text)),
              row.verify)
        << row.crl;
  EXPECT_EQ(FindCertificateInCRL(CRLs(), good, &now, CRL("int.crl.good"), text, sizeof(text)), 0u);
  EXPECT_EQ(FindCertificateInCRL(CRLs(), revoked, &now, CRL("int.crl.good"), text, sizeof(text)), 53u);
  EXPECT_NE(std::string(text).find(OV_TEXT("Компрометація ос. ключа")), std::string::npos);
  // Revoked only after the check time: not revoked then.
  EXPECT_EQ(FindCertificateInCRL(CRLs(), revoked, &before, CRL("int.crl.good"), text, sizeof(text)), 0u);
}

TEST_F(CRLStoreChecks, DownloadsMirrorsFullAndDeltaAndTheShortcut) {
  const std::string base = s_chain->Base();
  const std::string root = base + "/root.crl", intermediate = base + "/int.crl";
  const std::string missing = base + "/nothere/int.crl";
  // Mirrors: the second is used when the first fails.
  EXPECT_EQ(DownloadCRLs(CRLs(), missing.c_str(), intermediate.c_str(), TRUE, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(m_folder->Read("int.crl"), s_chain->Read("int.crl"));
  // A full and a delta of other names: both, under their own names.
  Reset(true);
  EXPECT_EQ(DownloadCRLs(CRLs(), root.c_str(), intermediate.c_str(), TRUE, nullptr, nullptr, 0), 0u);
  EXPECT_TRUE(Stored("root.crl"));
  EXPECT_TRUE(Stored("int.crl"));
  // The full one failing ends it.
  Reset(true);
  const std::string missingFull = base + "/nothere/full.crl";
  EXPECT_EQ(DownloadCRLs(CRLs(), missingFull.c_str(), intermediate.c_str(), TRUE, nullptr, nullptr, 0), 10u);
  EXPECT_FALSE(Stored("int.crl"));
  // Only plain http qualifies.
  const std::string tls = "https://127.0.0.1:1/int.crl";
  EXPECT_EQ(DownloadCRLs(CRLs(), tls.c_str(), nullptr, TRUE, nullptr, nullptr, 0), 2u);

  // The certificate's own points; then, with a current CRL held, no
  // transfer is made at all (the address no longer answers).
  Reset(true);
  IPKICertificate* good = Certificate("good");
  EXPECT_EQ(DownloadCertificateCRLs(CRLs(), good, TRUE), 0u);
  EXPECT_TRUE(Stored("int.crl"));
  const std::string issuer = Issuer(good);
  uint32_t present = 0;
  BYTE keyID[32] = {};
  ASSERT_TRUE(F()->GetCertificateKeyIdentifierFlag(good, &present, keyID));
  EXPECT_EQ(DownloadCRLs(CRLs(), missingFull.c_str(), nullptr, FALSE, issuer.c_str(), keyID, 4), 0u);
  EXPECT_EQ(DownloadCRLs(CRLs(), missingFull.c_str(), nullptr, TRUE, issuer.c_str(), keyID, 4), 10u);

  // The stored CRL by its issuer and number (the first CRL openssl made).
  IPKICRL* held = nullptr;
  EXPECT_EQ(GetCRLByIssuerAndNumber(CRLs(), issuer.c_str(), 1, &held), 0u);
  ASSERT_NE(held, nullptr);
  held->Release();
  EXPECT_EQ(GetCRLByIssuerAndNumber(CRLs(), issuer.c_str(), 99, &held), 55u);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(CheckIssuerCRLsPresent(CRLs(), issuer.c_str(), keyID, 4, 0, nullptr, TRUE), 0u);
  EXPECT_EQ(CheckIssuerCRLsPresent(CRLs(), "CN=Nobody", keyID, 4, 0, nullptr, TRUE), 55u);
}

// Who passes the CRL step with no CRL at hand: an OCSP responder with the
// no-check extension, a CA's certificate under "NoCACertStatusCheck", and
// the issuers' under "OnlyOwnCRLs".
TEST_F(CRLStoreChecks, WhoNeedsNoCRL) {
  struct Row {
    const char* certificate;
    UINT onlyOwn;
    BOOL noCAStatusCheck;
    DWORD expected;
  } rows[] = {
      {"good", 1, FALSE, 55},
      {"ocsp", 1, FALSE, 0},
      {"ocsp", 0, FALSE, 55},  // its issuer still needs the root's CRL
      {"int", 0, FALSE, 55},
      {"int", 0, TRUE, 0},
  };
  for (const Row& row : rows) {
    Reset(false);
    g_Settings.bOnlyOwnCRLs = row.onlyOwn;
    g_bNoCAStatusCheck = row.noCAStatusCheck;
    Store("root");
    Store("int");
    EXPECT_EQ(CheckLeaf(row.certificate), row.expected) << row.certificate << row.onlyOwn << row.noCAStatusCheck;
  }
  // With only its own CRLs checked, the intermediate's CRL is not fetched.
  Reset(true);
  g_Settings.bOnlyOwnCRLs = 1;
  Store("root");
  Store("int");
  EXPECT_EQ(CheckLeaf("good"), 0u);
  EXPECT_TRUE(Stored("int.crl"));
  EXPECT_FALSE(Stored("root.crl"));
}

// The trusted-list part, through its hooks: a listed intermediate vouches
// for the chain without the root in the store; its failure is returned.
struct ListDouble {
  DWORD dwResult = 0;
  int nChecks = 0;
} g_List;

TEST_F(CRLStoreChecks, ATrustedListStandsInForTheMissingRoot) {
  InStoreTrustedListHooks& hooks = TheInStoreTrustedListHooks();
  hooks.GetTrustedListSettings = [](UINT* pbUse, UINT* pbAuto) -> BOOL {
    *pbUse = 1;
    *pbAuto = 0;
    return TRUE;
  };
  hooks.IsCertificateInTrustedList = [](IPKICertificate* p) -> BOOL {
    ov::RefHolder<IPKIBasicConstraints> constraints;
    BOOL bCA = FALSE;
    return p->GetBasicConstraints(constraints.out()) == 0 && constraints && constraints->GetCA(&bCA) == 0 && bCA;
  };
  hooks.CheckCertificateByTrustedList = [](IPKICertificate*, const SYSTEMTIME*, BOOL, BOOL* pbOwn,
                                           IPKICertificate** ppIssuer, char*, size_t) -> DWORD {
    g_List.nChecks++;
    *pbOwn = TRUE;
    *ppIssuer = nullptr;
    return g_List.dwResult;
  };
  struct Row {
    BOOL noTSL;
    DWORD listResult;
    DWORD expected;
    int checks;
  } rows[] = {
      {TRUE, 0, 51, 0},
      {FALSE, 0, 0, 1},
      {FALSE, 52, 52, 1},  // withdrawn at the check time
  };
  for (const Row& row : rows) {
    Reset(true);
    g_List = ListDouble{row.listResult, 0};
    Store("int");
    EXPECT_EQ(CheckLeaf("good", nullptr, row.noTSL), row.expected) << row.noTSL << row.listResult;
    EXPECT_EQ(g_List.nChecks, row.checks);
  }
}

// An issuer that expired after it issued the certificate passes at the
// certificate's issuance time, and fails when issuers are checked at the
// check time.
TEST_F(CRLStoreChecks, IssuersAreCheckedAtIssuanceUnlessAskedOtherwise) {
  for (BOOL bOnSignTime : {FALSE, TRUE}) {
    Reset(true);
    Store("root");
    Store("int2");
    InStoreServices services = Services();
    services.bCheckChainOnSignTime = bOnSignTime;
    char text[2048] = {};
    EXPECT_EQ(CheckCertificateChainInStore(services, m_certificates.get(), Certificate("late"), nullptr, TRUE, text,
                                           sizeof(text), FALSE, nullptr, nullptr, TRUE),
              bOnSignTime ? 52u : 0u)
        << bOnSignTime;
    EXPECT_TRUE(Stored("int2.crl"));
  }
}

// Two authorities that certified each other: the walk up the chain ends
// with "issuer not found" instead of going round for ever.
TEST_F(CRLStoreChecks, CrossCertifiedAuthoritiesDoNotLoop) {
  ovtest::TempFolder pair("crlcross_");
  // One start date for all, so that each is valid when the other issued.
  std::ofstream(pair.Path("make.sh")) << R"(set -e
cat > ca.cnf <<EOF
[ca]
default_ca = d
[d]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = p
unique_subject = no
[p]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf_ext]
basicConstraints = CA:FALSE
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EOF
touch index.txt; echo 10 > serial
K="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
for n in a b l; do openssl req -new $K -keyout $n.key -out $n.csr -subj "/CN=Cross $n"; done
openssl req -x509 -key a.key -out a.self.pem -subj "/CN=Cross a" -days 30
openssl req -x509 -key b.key -out b.self.pem -subj "/CN=Cross b" -days 30
S="-batch -config ca.cnf -notext -startdate 20200101000000Z -enddate 20391231000000Z"
openssl ca $S -cert b.self.pem -keyfile b.key -extensions ca_ext -in a.csr -out ab.pem
openssl ca $S -cert a.self.pem -keyfile a.key -extensions ca_ext -in b.csr -out ba.pem
openssl ca $S -cert a.self.pem -keyfile a.key -extensions leaf_ext -in l.csr -out l.pem
for c in ab ba l; do openssl x509 -in $c.pem -outform DER -out $c.der; done
)";
  ASSERT_TRUE(pair.Run("bash make.sh >make.log 2>&1"));
  g_Settings.bCheckCRLs = 0;
  for (const char* name : {"ab", "ba"}) {
    Bytes der = pair.Read(std::string(name) + ".der");
    Blob blob = spkisigning::AsBlob(der);
    ASSERT_EQ(m_certificates->SaveCertificate(&blob, nullptr), 0u) << name;
  }
  IPKICertificate* leaf = m_env.Certificate(pair.Read("l.der"));
  ASSERT_NE(leaf, nullptr);
  m_held.emplace_back(leaf);
  char text[2048] = {};
  EXPECT_EQ(CheckCertificateChainInStore(Services(), m_certificates.get(), leaf, nullptr, TRUE, text, sizeof(text),
                                         FALSE, nullptr, nullptr, TRUE),
            51u);
}

// An issuer missing from the store is taken from the signature's own
// certificates.
TEST_F(CRLStoreChecks, TheSignatureSuppliesAMissingIssuer) {
  Bytes token = s_chain->Read("token.der");
  Blob blob = spkisigning::AsBlob(token);
  ov::RefHolder<IPKISignedData> data;
  ASSERT_TRUE(F()->DecodeSignedData(&blob, data.out()));
  ov::RefHolder<IPKISignerInfo> signer;
  ASSERT_EQ(data->GetSigner(0, signer.out()), 0u);
  Store("root");
  for (IPKISignerInfo* pSigner : {static_cast<IPKISignerInfo*>(nullptr), signer.get()}) {
    char text[2048] = {};
    EXPECT_EQ(CheckCertificateChainInStore(Services(), m_certificates.get(), Certificate("tsa"), nullptr, TRUE, text,
                                           sizeof(text), FALSE, pSigner, nullptr, TRUE),
              pSigner ? 0u : 51u);
  }
  EXPECT_TRUE(Stored("int.crl"));
  EXPECT_TRUE(Stored("root.crl"));
}

// With full and delta CRLs asked for, one full CRL is not enough: a
// certificate that names its delta gets both, one that does not fails.
TEST_F(CRLStoreChecks, FullAndDeltaCRLsAreBothNeededWhenAskedFor) {
  struct Row {
    const char* certificate;
    DWORD expected;
  } rows[] = {{"delta", 0}, {"good", 55}};
  for (const Row& row : rows) {
    Reset(true);
    g_Settings.bFullAndDeltaCRLs = 1;
    g_Settings.bOnlyOwnCRLs = 1;
    Store("root");
    Store("int");
    EXPECT_EQ(CheckLeaf(row.certificate), row.expected) << row.certificate;
    EXPECT_TRUE(Stored("int.crl"));
    EXPECT_EQ(Stored("int-delta.crl"), row.expected == 0) << row.certificate;
  }
}

TEST_F(CRLStoreChecks, TheStoreEntriesNeedTheFacade) {
  char text[512] = {};
  EXPECT_EQ(CheckCertificateByStore(Certificate("good"), nullptr, TRUE, text, sizeof(text), FALSE, nullptr, nullptr),
            1u);
  EXPECT_EQ(CheckCertificateInStore(nullptr, Certificate("good"), nullptr, nullptr, FALSE, text, sizeof(text), TRUE),
            1u);
  CRLServices none = {FALSE, F(), m_crls.get()};
  EXPECT_EQ(DownloadCertificateCRLs(none, Certificate("good"), TRUE), 1u);
  EXPECT_EQ(CheckIssuerCRLsPresent(none, "CN=x", nullptr, 4, 0, nullptr, TRUE), 1u);
  m_crls->Close();
  EXPECT_EQ(CheckIssuerCRLsPresent(CRLs(), "CN=x", nullptr, 4, 0, nullptr, TRUE), 49u);
  IPKICRL* crl = nullptr;
  EXPECT_EQ(GetCRLByIssuerAndNumber(CRLs(), "CN=x", 1, &crl), 49u);
  EXPECT_EQ(CheckCertificateChainInStore(Services(), m_certificates.get(), Certificate("good"), nullptr, TRUE, text,
                                         sizeof(text), FALSE, nullptr, nullptr, TRUE),
            49u);
}

}  // namespace
