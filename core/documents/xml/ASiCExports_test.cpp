// ov: own unit (file-local names shared with other files)
// ASiC containers through the C interface over the real ovdsig: the current
// national key signs every container and signature type at every level and
// the container verifies back, against national time-stamp and OCSP servers
// on 127.0.0.1; with the shared fixtures' store, signatures are appended,
// counted, checked for what they cover and removed, an RSA signer made in
// two steps with `openssl pkeyutl` verifies here and with xmlsec1 in the
// extracted container, and RSA and ECDSA key contexts make containers that
// python3's zipfile and xmlsec1 read. Without ovdsig every export answers 1.

#include <gtest/gtest.h>

#include <xsec/utils/XSECPlatformUtils.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "cms/testing/LocalNationalServersTestSupport.h"
#include "cms/testing/SigningTestSupport.h"
#include "documents/DocumentLibrariesStartup.h"
#include "library/Library.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kASiCS = 1, kASiCE = 2, kCAdES = 1, kXAdES = 2;

Bytes Take(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A name list as the exports take it: each name ended by NUL, the list by an
// empty name.
std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  return list + '\0';
}

// The data objects of a new container, with their names as a list and the
// parallel arrays of bytes and lengths.
struct Objects {
  std::vector<std::pair<std::string, std::string>> items;
  std::string list;
  std::vector<const BYTE*> data;
  std::vector<ULONGLONG> lengths;

  Objects(std::initializer_list<std::pair<std::string, std::string>> objects) : items(objects) {
    std::vector<std::string> names;
    for (const auto& item : items) {
      names.push_back(item.first);
      data.push_back(reinterpret_cast<const BYTE*>(item.second.data()));
      lengths.push_back(item.second.size());
    }
    list = NameList(names);
  }
  // The arrays point into the items.
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
};

const Objects& TwoObjects() {
  static const Objects objects = {{"data/a.txt", "first data object"}, {"b doc.txt", "second data object"}};
  return objects;
}
const Objects& OneObject() {
  static const Objects objects = {{"single.txt", "the only data object"}};
  return objects;
}

DWORD SignedByCurrentKey(DWORD type, DWORD sign, DWORD level, const Objects& o, Bytes* pOut) {
  BYTE* p = nullptr;
  DWORD n = 0;
  const DWORD r = OVASiCSignData(type, sign, level, o.list.c_str(), o.data.data(), o.lengths.data(), &p, &n);
  if (r == 0) *pOut = Take(p, n);
  return r;
}

DWORD Count(const Bytes& c) {
  DWORD n = 99;
  return OVASiCGetSignsCount(c.data(), c.size(), &n) == 0 ? n : 99;
}

DWORD Verify(const Bytes& c, DWORD signer, OrvelSignInfo* pInfo = nullptr) {
  return OVASiCVerifyData(signer, c.data(), c.size(), pInfo);
}

// Covered: 1 or 0 as the export says, 99 when it fails.
DWORD Covered(const Bytes& c, DWORD signer) {
  BOOL covered = 7;
  return OVASiCIsAllContentCovered(signer, c.data(), c.size(), &covered) == 0 ? DWORD(covered) : 99;
}

// The signer's certificate as the export hands it out.
Bytes SignerCertificate(const Bytes& c, DWORD signer) {
  BYTE* p = nullptr;
  DWORD n = 0;
  return OVASiCGetSignerInfo(signer, c.data(), c.size(), nullptr, &p, &n) == 0 ? Take(p, n) : Bytes();
}

// ---- levels, with the national parties and their servers ------------------

// The national signer of the parties as the current key, ovdsig bound after
// the start (the parties' start binds no document library), a time-stamp
// and an OCSP server of the parties' authority in the settings.
class ASiCNational : public cmstest::NationalServicesTest {
 protected:
  void SetUp() override {
    cmstest::NationalServicesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(XMLLibraryInitialize(), 0u) << "ovdsig is not bound";
    m_bXML = true;
    m_saved = TheSigningKeyEnvironment();
    TheSigningKeyEnvironment() = {cmstest::CurrentTestKey, [](const HeldKey&) { return DWORD(0); },
                                  [] { return BOOL(FALSE); }};
    cmstest::CurrentTestParty() = &m_pki.Signer();
  }
  void TearDown() override {
    cmstest::CurrentTestParty() = nullptr;
    TheSigningKeyEnvironment() = m_saved;
    if (m_bXML) XMLLibraryFinalize();
    cmstest::NationalServicesTest::TearDown();
  }

  bool m_bXML = false;
  SigningKeyEnvironment m_saved = TheSigningKeyEnvironment();
};

// Every XAdES level and the CAdES levels that add data in the container,
// each in one of the container types (CAdES at level 1, with a content time
// stamp while time stamps are on, signs below): the container has its types,
// verifies, states the level it was made at and, from level 4 up, its
// signature time stamp. (Each export opens the container anew: the count,
// signer and coverage are read below.)
TEST_F(ASiCNational, EachLevelSignsAndVerifiesBack) {
  const struct {
    DWORD type, sign, level;
  } rows[] = {{kASiCE, kXAdES, 1}, {kASiCS, kXAdES, 4}, {kASiCE, kXAdES, 16},
              {kASiCS, kXAdES, 32}, {kASiCS, kCAdES, 4}, {kASiCE, kCAdES, 16}};
  for (const auto& row : rows) {
    SCOPED_TRACE("type " + std::to_string(row.type) + " sign " + std::to_string(row.sign) + " level " +
                 std::to_string(row.level));
    const Objects& objects = row.type == kASiCS ? OneObject() : TwoObjects();
    Bytes c;
    ASSERT_EQ(SignedByCurrentKey(row.type, row.sign, row.level, objects, &c), 0u);
    DWORD type = 0, sign = 0, level = 0;
    EXPECT_EQ(OVASiCGetASiCType(c.data(), c.size(), &type), 0u);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(OVASiCGetSignType(c.data(), c.size(), &sign), 0u);
    EXPECT_EQ(sign, row.sign);
    OrvelSignInfo info = {};
    ASSERT_EQ(Verify(c, 0, &info), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    EXPECT_EQ(info.isTimeAvail, 1);
    EXPECT_EQ(info.isTimeStamp != 0, row.level >= 4);
    OVFreeSignInfo(&info);
    EXPECT_EQ(OVASiCGetSignLevel(0, c.data(), c.size(), &level), 0u);
    EXPECT_EQ(level, row.level);
    OrvelTimeInfo* pTime = nullptr;
    ASSERT_EQ(OVASiCGetSignTimeInfo(0, c.data(), c.size(), &pTime), 0u);
    ASSERT_NE(pTime, nullptr);
    EXPECT_EQ(pTime->isTimeAvail, 1);
    EXPECT_EQ(pTime->isSignTimeStampAvail != 0, row.level >= 4);
    OVFreeTimeInfo(pTime);
  }
}

// The current key's signatures in an ASiC-E container of each signature
// type: a second over one data object is appended and counted, covers only
// part of the content and names only that object; both verify; removing the
// first leaves the second.
TEST_F(ASiCNational, CurrentKeyAppendsCountsCoversAndRemoves) {
  const Bytes& national = m_pki.Signer().der;
  for (DWORD sign : {kXAdES, kCAdES}) {
    SCOPED_TRACE(sign);
    Bytes once;
    ASSERT_EQ(SignedByCurrentKey(kASiCE, sign, 1, TwoObjects(), &once), 0u);
    const std::string only = NameList({"data/a.txt"});
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVASiCAppendSign(1, only.c_str(), once.data(), once.size(), &p, &n), 0u);
    const Bytes twice = Take(p, n);
    EXPECT_EQ(Count(once), 1u);
    EXPECT_EQ(Count(twice), 2u);
    EXPECT_EQ(Verify(twice, 0), 0u);
    EXPECT_EQ(Verify(twice, 1), 0u);
    EXPECT_EQ(Verify(twice, 2), 33u) << "no third signer";
    EXPECT_EQ(Covered(twice, 0), 1u);
    EXPECT_EQ(Covered(twice, 1), 0u);
    char* pszNames = nullptr;
    ASSERT_EQ(OVASiCGetSignReferences(1, twice.data(), twice.size(), &pszNames), 0u);
    EXPECT_EQ(std::string(pszNames, only.size()), only);
    OVFreeMemory(pszNames);
    ASSERT_EQ(OVASiCGetSignReferences(0, twice.data(), twice.size(), &pszNames), 0u);
    EXPECT_EQ(std::string(pszNames, TwoObjects().list.size()), TwoObjects().list);
    OVFreeMemory(pszNames);
    EXPECT_EQ(SignerCertificate(twice, 1), national);
    // The data objects come back by name.
    ASSERT_EQ(OVASiCGetReference(twice.data(), twice.size(), "b doc.txt", &p, &n), 0u);
    EXPECT_EQ(Text(Take(p, n)), "second data object");
    n = 0;
    EXPECT_EQ(OVASiCGetReference(twice.data(), twice.size(), "b doc.txt", nullptr, &n), 0u);
    EXPECT_EQ(n, strlen("second data object"));

    ASSERT_EQ(OVASiCRemoveSign(0, twice.data(), twice.size(), &p, &n), 0u);
    const Bytes removed = Take(p, n);
    EXPECT_EQ(Count(removed), 1u);
    EXPECT_EQ(Verify(removed, 0), 0u);
    EXPECT_EQ(Covered(removed, 0), 0u) << "the remaining signer is the second";
    // Both outputs are required.
    EXPECT_EQ(OVASiCRemoveSign(0, twice.data(), twice.size(), nullptr, &n), 2u);
  }
}

// ---- the shared fixtures' store ----------------------------------------

// A started library over a copy of the fixtures' store, with ovdsig bound.
class ASiCExports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_pFixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_pFixtures, nullptr) << why;
    for (const char* tool : {"xmlsec1 --version", "openssl version", "python3 --version", "unzip -v"})
      if (ovtest::RunQuiet(tool) != 0) {
        const char* ci = getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << tool << " is missing";
        GTEST_SKIP() << tool << " is missing";
      }
    if (!filestoretest::UseRealFileStore()) GTEST_SKIP() << "no real algobase";
    if (WithXMLLibrary()) {
      TheComponents().XMLLibraryInitialize = TheDefaultComponents().XMLLibraryInitialize;
      TheComponents().XMLLibraryFinalize = TheDefaultComponents().XMLLibraryFinalize;
    }
    ASSERT_TRUE(m_dir.Run("cp -r " + m_pFixtures->StoreDir() + " store"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    DWORD type = 0;
    if (WithXMLLibrary()) {
      ASSERT_NE(OVASiCGetASiCType(nullptr, 0, &type), 1u) << "ovdsig is not bound";
    }
  }
  // WithXMLLibrary: the start binds the real ovdsig (else it pretends).
  virtual bool WithXMLLibrary() const { return true; }
  void TearDown() override {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }

  void ReadNationalKey() {
    ASSERT_EQ(OVReadPrivateKeyFile(m_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own).c_str(),
                                   SigningFixtures::Password(), nullptr),
              0u);
  }

  // XmlsecFailures: what xmlsec1 says of each XAdES signature file in the
  // extracted folders (path of the folder, signature file, signer's PEM),
  // checked in one run with the data objects beside it; empty when all hold.
  std::string XmlsecFailures(const std::vector<std::vector<std::string>>& rows) {
    std::string script = "fail=0; ";
    for (const auto& row : rows)
      script += "(cd " + row[0] + " && cp " + row[1] + " sig.xml && xmlsec1 --verify --pubkey-cert-pem " + row[2] +
                " --id-attr:Id 'http://uri.etsi.org/01903/v1.3.2#:SignedProperties' sig.xml >xmlsec.log 2>&1) || "
                "{ echo " + row[0] + "; cat " + row[0] + "/xmlsec.log; fail=1; }; ";
    ovtest::ShellResult r = ovtest::RunShell("cd " + m_dir.Dir() + " && " + script + "exit $fail");
    return r.status == 0 ? std::string() : r.output + " (status " + std::to_string(r.status) + ")";
  }

  const SigningFixtures* m_pFixtures = nullptr;
  settingstest::TempSettingsFile m_file{"asicexports"};
  ovtest::TempFolder m_dir{"ovasicexports_"};
};

// Two steps with the RSA user's certificate: an empty container, the
// prepared signer, the value made by openssl over what the first step gave,
// the signer completed. The container verifies here, xmlsec1 accepts its
// signature beside the extracted data objects, and the begin step refuses
// what it cannot do.
TEST_F(ASiCExports, TwoStepRSASignerVerifiesHereAndWithXmlsec1) {
  const Objects& o = TwoObjects();
  BYTE* pEmpty = nullptr;
  DWORD cbEmpty = 0;
  ASSERT_EQ(OVASiCCreateEmptySign(kASiCE, kXAdES, o.list.c_str(), o.data.data(), o.lengths.data(), &pEmpty,
                                  &cbEmpty),
            0u);
  const Bytes empty = Take(pEmpty, cbEmpty);
  const Bytes rsa = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA));
  char* pszId = nullptr;
  BYTE *pTbs = nullptr, *pPrepared = nullptr;
  DWORD cbTbs = 0, cbPrepared = 0;
  // Refusals first: an algorithm out of range, an output missing, a
  // certificate of another key than the algorithm's.
  EXPECT_EQ(OVASiCCreateSignerBeginEx(rsa.data(), rsa.size(), 5, kASiCE, kXAdES, nullptr, empty.data(), empty.size(),
                                      &pszId, &pTbs, &cbTbs, &pPrepared, &cbPrepared),
            2u);
  EXPECT_EQ(OVASiCCreateSignerBeginEx(rsa.data(), rsa.size(), 2, kASiCE, kXAdES, nullptr, empty.data(), empty.size(),
                                      nullptr, &pTbs, &cbTbs, &pPrepared, &cbPrepared),
            2u);
  EXPECT_EQ(OVASiCCreateSignerBeginEx(rsa.data(), rsa.size(), 1, kASiCE, kXAdES, nullptr, empty.data(), empty.size(),
                                      &pszId, &pTbs, &cbTbs, &pPrepared, &cbPrepared),
            50u);
  EXPECT_EQ(pszId, nullptr);
  ASSERT_EQ(OVASiCCreateSignerBeginEx(rsa.data(), rsa.size(), 2, kASiCE, kXAdES, nullptr, empty.data(), empty.size(),
                                      &pszId, &pTbs, &cbTbs, &pPrepared, &cbPrepared),
            0u);
  const std::string id = pszId;
  OVFreeMemory(pszId);
  m_dir.Write("tbs.bin", Take(pTbs, cbTbs));
  const Bytes prepared = Take(pPrepared, cbPrepared);
  ASSERT_TRUE(m_dir.Run("openssl pkeyutl -sign -inkey " + m_pFixtures->PrivateKeyPem(FixtureUser::RSA) +
                        " -pkeyopt digest:sha256 -in tbs.bin -out value.bin"));
  const Bytes value = m_dir.Read("value.bin");
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVASiCCreateSignerEnd(kASiCE, kXAdES, 1, id.c_str(), value.data(), value.size(), prepared.data(),
                                  prepared.size(), &p, &n),
            0u);
  const Bytes signedOnce = Take(p, n);
  EXPECT_EQ(Count(signedOnce), 1u);
  EXPECT_EQ(Verify(signedOnce, 0), 0u);
  EXPECT_EQ(SignerCertificate(signedOnce, 0), rsa);
  // A value that is not the signer's is refused.
  Bytes bent = value;
  bent[bent.size() / 2] ^= 0x01;
  p = nullptr;
  EXPECT_EQ(OVASiCCreateSignerEnd(kASiCE, kXAdES, 1, id.c_str(), bent.data(), bent.size(), prepared.data(),
                                  prepared.size(), &p, &n),
            35u);
  EXPECT_EQ(p, nullptr);

  m_dir.Write("two.asice", signedOnce);
  ASSERT_TRUE(m_dir.Run("unzip -q two.asice -d two"));
  EXPECT_EQ(XmlsecFailures({{"two", id, m_pFixtures->CertificatePem(FixtureUser::RSA)}}), "");
}

// RSA and ECDSA key contexts sign ASiC-E and ASiC-S containers of both
// signature types; each verifies here, its signer reads back through a
// library context, a second signature appends to the XAdES ASiC-E ones (the
// national key appends CAdES signers above); python3's
// zipfile finds "mimetype" first and stored in every container, and xmlsec1
// accepts every XAdES signature beside its extracted data.
TEST_F(ASiCExports, ContextKeysMakeContainersForPeers) {
  void* h = nullptr;
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  const struct {
    FixtureUser user;
    ULONGLONG qwAlgorithm;
    DWORD type, sign;
  } rows[] = {{FixtureUser::RSA, 2, kASiCE, kXAdES},   {FixtureUser::RSA, 2, kASiCS, kXAdES},
              {FixtureUser::RSA, 2, kASiCE, kCAdES},   {FixtureUser::ECDSA, 3, kASiCE, kXAdES},
              {FixtureUser::ECDSA, 3, kASiCS, kXAdES}, {FixtureUser::ECDSA, 3, kASiCS, kCAdES}};
  // Each key read once.
  std::map<FixtureUser, void*> keys;
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA})
    ASSERT_EQ(OVCtxReadPrivateKeyFile(h, m_pFixtures->Container(user, FixtureContainer::PFX).c_str(),
                                      SigningFixtures::Password(), &keys[user], nullptr),
              0u);
  std::string zipRows;
  std::vector<std::vector<std::string>> xmlsecRows;
  int i = 0;
  for (const auto& row : rows) {
    const std::string name = "c" + std::to_string(i++);
    SCOPED_TRACE(name);
    void* hKey = keys[row.user];
    const Objects& o = row.type == kASiCS ? OneObject() : TwoObjects();
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVCtxASiCSignData(hKey, row.qwAlgorithm, row.type, row.sign, 1, o.list.c_str(), o.data.data(),
                                o.lengths.data(), &p, &n),
              0u);
    const Bytes c(p, p + n);
    OVCtxFreeMemory(hKey, p);
    EXPECT_EQ(Verify(c, 0), 0u);
    const Bytes expected = SigningFixtures::Read(m_pFixtures->Certificate(row.user));
    OrvelCertificateInfoEx* pInfo = nullptr;
    BYTE* pCertificate = nullptr;
    DWORD cbCertificate = 0;
    ASSERT_EQ(OVCtxASiCGetSignerInfo(h, 0, c.data(), c.size(), &pInfo, &pCertificate, &cbCertificate), 0u);
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(Bytes(pCertificate, pCertificate + cbCertificate), expected);
    OVCtxFreeMemory(h, pCertificate);
    OVCtxFreeCertificateInfoEx(h, pInfo);
    if (i == 1) {
      // The record alone: a certificate output without its length is not asked.
      pInfo = nullptr;
      pCertificate = nullptr;
      ASSERT_EQ(OVASiCGetSignerInfo(0, c.data(), c.size(), &pInfo, &pCertificate, nullptr), 0u);
      EXPECT_NE(pInfo, nullptr);
      EXPECT_EQ(pCertificate, nullptr);
      OVFreeCertificateInfoEx(pInfo);
    }
    if (row.type == kASiCE && row.sign == kXAdES) {
      ASSERT_EQ(OVCtxASiCAppendSign(hKey, row.qwAlgorithm, 1, nullptr, c.data(), c.size(), &p, &n), 0u);
      const Bytes twice(p, p + n);
      OVCtxFreeMemory(hKey, p);
      EXPECT_EQ(Count(twice), 2u);
      EXPECT_EQ(Verify(twice, 1), 0u);
      EXPECT_EQ(Covered(twice, 1), 1u);
    }
    // An unknown algorithm, after the key check.
    p = nullptr;
    EXPECT_EQ(OVCtxASiCSignData(hKey, 5, row.type, row.sign, 1, o.list.c_str(), o.data.data(), o.lengths.data(), &p,
                                &n),
              2u);
    EXPECT_EQ(p, nullptr);

    const std::string mime = row.type == kASiCS ? "application/vnd.etsi.asic-s+zip" : "application/vnd.etsi.asic-e+zip";
    m_dir.Write(name + ".zip", c);
    zipRows += m_dir.Path(name + ".zip") + " " + mime + "\n";
    if (row.sign == kXAdES) {
      ASSERT_TRUE(m_dir.Run("unzip -q " + name + ".zip -d " + name));
      xmlsecRows.push_back({name, row.type == kASiCS ? "META-INF/signatures.xml" : "META-INF/signatures001.xml",
                            m_pFixtures->CertificatePem(row.user)});
    }
  }
  for (const auto& key : keys) OVCtxFreePrivateKey(key.second);
  OVCtxFree(h);

  const char kZipCheck[] = R"(import sys, zipfile
for line in open(sys.argv[1]).read().split('\n'):
    if not line:
        continue
    path, mime = line.split(' ')
    with zipfile.ZipFile(path) as z:
        first = z.infolist()[0]
        assert first.filename == 'mimetype', (path, first.filename)
        assert first.compress_type == zipfile.ZIP_STORED, (path, first.compress_type)
        assert not first.extra, (path, first.extra)
        assert z.read('mimetype').decode() == mime, (path, z.read('mimetype'))
        assert z.testzip() is None, path
print('ok')
)";
  ovtest::ShellResult zip = ovtest::RunPython(kZipCheck, zipRows);
  EXPECT_EQ(zip.output, "ok\n");
  EXPECT_EQ(XmlsecFailures(xmlsecRows), "");
}

// Queries of bytes that are no container fail with the library's code for
// bad data, reported with each export's text.
TEST_F(ASiCExports, BytesThatAreNoContainerAreBadData) {
  const std::string junk = "not a zip archive";
  const BYTE* b = reinterpret_cast<const BYTE*>(junk.data());
  DWORD value = 0;
  BOOL covered = 0;
  EXPECT_EQ(OVASiCGetASiCType(b, junk.size(), &value), 33u);
  EXPECT_EQ(OVASiCGetSignType(b, junk.size(), &value), 33u);
  EXPECT_EQ(OVASiCGetSignsCount(b, junk.size(), &value), 33u);
  EXPECT_EQ(OVASiCGetSignLevel(0, b, junk.size(), &value), 33u);
  EXPECT_EQ(OVASiCIsAllContentCovered(0, b, junk.size(), &covered), 33u);
  EXPECT_EQ(OVASiCVerifyData(0, b, junk.size(), nullptr), 33u);
}

// The security layer started by the core library's own trusted-list check
// before ovdsig binds: ovdsig's provider and handlers go into that layer, and
// a second start of the library after ovdsig's last stop binds it again.
TEST_F(ASiCExports, ASecondStartAfterTheSecurityLayerWasStartedElsewhere) {
  XSECPlatformUtils::Initialise();
  for (int i = 0; i < 2; ++i) {
    OVFinalize();
    ASSERT_EQ(OVInitialize(), 0u);
    const Objects& o = TwoObjects();
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVASiCCreateEmptySign(kASiCE, kXAdES, o.list.c_str(), o.data.data(), o.lengths.data(), &p, &n), 0u);
    OVFreeMemory(p);
  }
  OVFinalize();
  XSECPlatformUtils::Terminate();
}

// ---- without ovdsig --------------------------------------------------------

// Every ASiC export of a library started without ovdsig (a national key
// read, an RSA key context) answers 1 and hands nothing out; so does every
// one of a library not started at all.
class ASiCWithoutXMLLibrary : public ASiCExports {
 protected:
  bool WithXMLLibrary() const override { return false; }
};

TEST_F(ASiCWithoutXMLLibrary, EveryExportAnswers1) {
  ReadNationalKey();
  void* h = nullptr;
  void* hKey = nullptr;
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  ASSERT_EQ(OVCtxReadPrivateKeyFile(h, m_pFixtures->Container(FixtureUser::RSA, FixtureContainer::PFX).c_str(),
                                    SigningFixtures::Password(), &hKey, nullptr),
            0u);
  const Objects& o = TwoObjects();
  const Bytes c(64, 0x50);
  for (bool bStarted : {true, false}) {
    SCOPED_TRACE(bStarted ? "started" : "not started");
    if (!bStarted) {
      OVCtxFreePrivateKey(hKey);
      OVCtxFree(h);
      OVResetPrivateKey();
      OVFinalize();
    }
    DWORD value = 5, n = 0;
    BOOL covered = 0;
    BYTE* p = nullptr;
    char* psz = nullptr;
    OrvelCertificateInfoEx* pInfo = nullptr;
    OrvelTimeInfo* pTime = nullptr;
    const DWORD codes[] = {
        OVASiCGetASiCType(c.data(), c.size(), &value),
        OVASiCGetSignType(c.data(), c.size(), &value),
        OVASiCGetSignsCount(c.data(), c.size(), &value),
        OVASiCGetSignerInfo(0, c.data(), c.size(), &pInfo, &p, &n),
        OVASiCGetSignTimeInfo(0, c.data(), c.size(), &pTime),
        OVASiCGetSignReferences(0, c.data(), c.size(), &psz),
        OVASiCGetReference(c.data(), c.size(), "data/a.txt", &p, &n),
        OVASiCSignData(kASiCE, kXAdES, 1, o.list.c_str(), o.data.data(), o.lengths.data(), &p, &n),
        OVASiCVerifyData(0, c.data(), c.size(), nullptr),
        OVASiCGetSignLevel(0, c.data(), c.size(), &value),
        OVASiCIsAllContentCovered(0, c.data(), c.size(), &covered),
        OVASiCAppendSign(1, nullptr, c.data(), c.size(), &p, &n),
        OVASiCCreateEmptySign(kASiCE, kXAdES, o.list.c_str(), o.data.data(), o.lengths.data(), &p, &n),
        OVASiCCreateSignerBegin(2, kASiCE, kXAdES, nullptr, c.data(), c.size(), &psz, &p, &n, &p, &n),
        OVASiCCreateSignerBeginEx(nullptr, 0, 2, kASiCE, kXAdES, nullptr, c.data(), c.size(), &psz, &p, &n, &p, &n),
        OVASiCCreateSignerEnd(kASiCE, kXAdES, 1, "META-INF/signatures001.xml", c.data(), c.size(), c.data(),
                              c.size(), &p, &n),
        OVASiCRemoveSign(0, c.data(), c.size(), &p, &n),
        OVCtxASiCSignData(bStarted ? hKey : nullptr, 2, kASiCE, kXAdES, 1, o.list.c_str(), o.data.data(),
                          o.lengths.data(), &p, &n),
        OVCtxASiCAppendSign(bStarted ? hKey : nullptr, 2, 1, nullptr, c.data(), c.size(), &p, &n),
        OVCtxASiCGetSignerInfo(bStarted ? h : nullptr, 0, c.data(), c.size(), &pInfo, &p, &n),
    };
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) EXPECT_EQ(codes[i], 1u) << i;
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(pInfo, nullptr);
    EXPECT_EQ(pTime, nullptr);
  }
}

}  // namespace
