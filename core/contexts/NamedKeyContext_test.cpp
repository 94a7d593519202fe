// Named keys of a key medium through a library context, on the key-media
// library's file medium in a started library: keys generated under their
// names with requests rebuilt for the owner as openssl reads them (the
// country, the UNZR by the record's version, the extended key usages up to
// an empty piece), opened at once in a key context when asked; the names
// enumerated, a password changed, a key destroyed; refusals leave nothing
// on the medium and the caller's record as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CIRules.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/testing/PrivateKeyTestSupport.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

const char* kCodeOIDs[] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
                           "1.2.804.2.1.1.1.11.1.4.4.1", "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
                           "1.2.804.2.1.1.1.11.1.4.7.1"};
const char* kUNZROID = "1.2.804.2.1.1.1.11.1.4.11.1";

// The requests of one generation, freed at the end.
struct Requests {
  struct Out {
    BYTE* p = nullptr;
    DWORD n = 0;
    char name[OV_REQUEST_FILE_NAME_SIZE] = "";
    Bytes Get() const { return p ? Bytes(p, p + n) : Bytes(); }
    ~Out() {
      if (p)
        OVFreeMemory(p);
    }
  };
  Out sign, kep, rsa, ecdsa;
};

OrvelInfo Owner(DWORD dwVersion, const char* pszCountry) {
  OrvelInfo info = {};
  info.version = dwVersion;
  strcpy(info.commonName, "Owner Name");
  strcpy(info.organization, "Owner Org");
  strcpy(info.EMail, "owner@example.org");
  strcpy(info.EDRPOUCode, "12345678");
  strcpy(info.DRFOCode, "1234567890");
  strcpy(info.NBUCode, "300001");
  strcpy(info.SPFMCode, "123456");
  strcpy(info.OCode, "OC-1");
  strcpy(info.OUCode, "OU-2");
  strcpy(info.userCode, "U-3");
  strcpy(info.UNZR, "19900101-12345");
  strcpy(info.country, pszCountry);
  return info;
}

class NamedKeyContext : public keytest::FixtureLibrarySuite {
 protected:
  static void SetUpTestSuite() {
    s_library = new keytest::FixtureLibrary();
    if (const SigningFixtures* pFixtures = SigningFixtures::Get(&s_why))
      s_folder = s_library->AddFileMedium("gen", pFixtures->Container(FixtureUser::NationalM431, FixtureContainer::PFX));
    s_started = s_library->Start(&s_why, false, true);
  }
  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_FALSE(s_folder.empty());
    OVSetUIMode(FALSE);
    ASSERT_EQ(OVCtxCreate(&h), 0u);
    ASSERT_TRUE(keytest::FindKeyMedium(s_folder, &m_medium));
    strcpy(m_medium.szPassword, SigningFixtures::Password());
  }
  void TearDown() override {
    OVCtxFree(h);
    if (!s_folder.empty()) {
      EXPECT_EQ(system(("rm -rf '" + s_folder + "'/OVNamed-*").c_str()), 0);
    }
  }

  // A DSTU 4145 key (the 257-bit curve, no separate key-agreement key) and
  // the international keys asked for (2 RSA 2048, 4 ECDSA P-256) under the
  // name, with the requests whose outputs are given.
  DWORD Generate(const char* pszName, DWORD dwInternational, const OrvelInfo* pInfo, const char* pszUsages,
                 Requests* pOut, void** phKeyContext = nullptr, const OrvelKeyMedia* pMedium = nullptr) {
    const bool rsa = (dwInternational & 2) != 0, ecdsa = (dwInternational & 4) != 0;
    return OVCtxGenerateNamedPrivateKey2Ex(
        h, pMedium != nullptr ? pMedium : &m_medium, pszName, "label", 0, 1, 2, 0, nullptr, dwInternational, 2,
        nullptr, 2, nullptr, pInfo, pszUsages, phKeyContext, &pOut->sign.p, &pOut->sign.n, pOut->sign.name, nullptr,
        nullptr, nullptr, rsa ? &pOut->rsa.p : nullptr, &pOut->rsa.n, pOut->rsa.name,
        ecdsa ? &pOut->ecdsa.p : nullptr, &pOut->ecdsa.n, pOut->ecdsa.name);
  }
  std::string NamedFolder(const std::string& name) const {
    std::string hex;
    for (unsigned char c : name) {
      char two[3];
      snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    return s_folder + "/OVNamed-" + hex;
  }
  bool KeyStored(const std::string& name) const {
    return system(("test -e '" + NamedFolder(name) + "/OVKey-6.dat'").c_str()) == 0;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    char name[65];
    DWORD r = 0;
    for (DWORD i = 0; (r = OVCtxEnumNamedPrivateKeys(h, &m_medium, i, name)) == 0; ++i)
      names.push_back(name);
    EXPECT_EQ(r, 7u);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Peer(const Bytes& request, const std::string& command) const {
    s_library->Folder().Write("r.p10", request);
    return ovtest::Shell("cd '" + s_library->Folder().Dir() + "' && " + command + " 2>&1");
  }
  // openssl's text of the request, the content of its subject directory
  // attributes appended.
  std::string RequestText(const Bytes& request) const {
    std::string text = Peer(request, "openssl req -inform DER -in r.p10 -noout -text -nameopt RFC2253");
    const std::string parsed = Peer(request, "openssl asn1parse -inform DER -in r.p10");
    const size_t attributes = parsed.find("X509v3 Subject Directory Attributes");
    if (attributes == std::string::npos)
      return text;
    const size_t value = parsed.find('\n', attributes) + 1;
    const std::string offset = parsed.substr(value, parsed.find(':', value) - value);
    return text + Peer(request, "openssl asn1parse -inform DER -in r.p10 -strparse " +
                                    std::to_string(std::stoul(offset)));
  }
  static bool NationalRequestVerifies(const Bytes& request) {
    Blob b = {(DWORD)request.size(), const_cast<BYTE*>(request.data())};
    PKIRef<IPKICertificateRequest> decoded;
    return ThePKIFormats()->DecodeCertificateRequest(&b, decoded.out()) &&
           ThePKIFormats()->VerifyCertificateRequestSignature(decoded.get());
  }

  void* h = nullptr;
  OrvelKeyMedia m_medium = {};
  static inline std::string s_folder;
};

// The owner's record by its version: the country is the record's only from
// version 3 on and when given, the UNZR joins the codes from version 2 on;
// the extended key usages end at an empty piece; every request is signed
// again by the new key.
TEST_F(NamedKeyContext, TheRequestsOfANamedKeyCarryTheOwnersRecordByItsVersion) {
  if (ovtest::RunQuiet("openssl version") != 0) {
    OV_SKIP_UNLESS_CI("no openssl");
  }
  struct Row {
    DWORD version;
    const char* country;
    const char* expectedCountry;
    bool unzr;
    DWORD international;
  } const rows[] = {
      {1, "PL", "C=UA", false, 4},
      {2, "PL", "C=UA", true, 4},
      {3, "PL", "C=PL", true, 6},
      {3, "", "C=UA", true, 4},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.version) + " " + row.country);
    const OrvelInfo info = Owner(row.version, row.country);
    Requests out;
    const std::string name = "owner-" + std::to_string(n++);
    ASSERT_EQ(Generate(name.c_str(), row.international, &info, "1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4;;1.3.6.1.5.5.7.3.3",
                       &out),
              0u);
    EXPECT_TRUE(KeyStored(name));
    EXPECT_TRUE(NationalRequestVerifies(out.sign.Get()));
    std::vector<Bytes> requests = {out.sign.Get(), out.ecdsa.Get()};
    if (row.international & 2)
      requests.push_back(out.rsa.Get());
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_FALSE(requests[i].empty());
      if (i > 0) {
        s_library->Folder().Write("r.p10", requests[i]);
        EXPECT_TRUE(s_library->Folder().Run("openssl req -verify -inform DER -in r.p10 -noout"));
      }
      const std::string text = RequestText(requests[i]);
      for (const char* expected : {"CN=Owner Name", "O=Owner Org", row.expectedCountry, "email:owner@example.org",
                                   "TLS Web Client Authentication", "E-mail Protection"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
      EXPECT_EQ(text.find("Code Signing"), std::string::npos) << text;
      for (const char* oid : kCodeOIDs)
        EXPECT_NE(text.find(std::string(":") + oid), std::string::npos) << oid << "\n" << text;
      EXPECT_EQ(text.find(std::string(":") + kUNZROID) != std::string::npos, row.unzr) << text;
      EXPECT_EQ(text.find("19900101-12345") != std::string::npos, row.unzr);
    }
  }
}

// Without a record the requests are the generation's own; with a key
// context asked for, the new key is in it and the handle is the caller's.
TEST_F(NamedKeyContext, ANamedKeyIsOpenedInANewKeyContextWhenAsked) {
  Requests out;
  void* hKey = nullptr;
  ASSERT_EQ(Generate("opened", 0, nullptr, nullptr, &out, &hKey), 0u);
  ASSERT_NE(hKey, nullptr);
  OVPrivateKeyContext& key = *static_cast<OVPrivateKeyContext*>(hKey);
  EXPECT_TRUE(key.HasKey(OVPrivateKeyContext::kKeyOnly));
  EXPECT_FALSE(key.HasKey(0)) << "no own certificate yet";
  EXPECT_TRUE(NationalRequestVerifies(out.sign.Get()));
  EXPECT_NE(std::string(out.sign.name).find(".p10"), std::string::npos);
  // The key context is registered: it is freed, and then gone.
  EXPECT_EQ(OVCtxDestroyNamedPrivateKey2(hKey, "opened"), 65534u) << "a key read, not opened on its device";
  OVCtxFreePrivateKey(hKey);
  EXPECT_EQ(OVCtxDestroyNamedPrivateKeyEx(hKey), 2u);
}

// Named keys beside the medium's own key: listed by name, told apart, their
// key information read, a password changed (the old one no longer opens
// the key) and one destroyed while the other stays.
TEST_F(NamedKeyContext, NamedKeysAreListedChangedAndDestroyed) {
  for (const char* name : {"alpha", "beta"}) {
    Requests out;
    ASSERT_EQ(Generate(name, 0, nullptr, nullptr, &out), 0u) << name;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta"}));
  struct {
    const char* name;
    uint32_t exists;
  } const present[] = {{"alpha", 1}, {"beta", 1}, {"gamma", 0}};
  for (const auto& row : present) {
    uint32_t exists = 7;
    EXPECT_EQ(OVCtxIsNamedPrivateKeyExists(h, &m_medium, row.name, nullptr, &exists), 0u) << row.name;
    EXPECT_EQ(exists, row.exists) << row.name;
  }
  BYTE* pInfo = nullptr;
  DWORD dwInfo = 0;
  ASSERT_EQ(OVCtxGetNamedPrivateKeyInfo(h, &m_medium, "alpha", nullptr, &pInfo, &dwInfo), 0u);
  ASSERT_EQ(dwInfo, (DWORD)OV_KEY_INFO_SIZE_V1);
  EXPECT_EQ(pInfo[0], 1);
  OVFreeMemory(pInfo);

  const OrvelKeyMedia before = m_medium;
  ASSERT_EQ(OVCtxChangeNamedPrivateKeyPassword(h, &m_medium, "alpha", nullptr, "a new password"), 0u);
  EXPECT_EQ(memcmp(&before, &m_medium, sizeof before), 0) << "the caller's record stays as it was";
  OrvelKeyMedia changed = m_medium;
  strcpy(changed.szPassword, "a new password");
  struct {
    const OrvelKeyMedia* medium;
    const char* name;
    bool opens;
  } const reads[] = {{&m_medium, "alpha", false}, {&changed, "alpha", true}, {&m_medium, "beta", true}};
  for (const auto& row : reads) {
    void* hKey = nullptr;
    const DWORD r = OVCtxReadNamedPrivateKey(h, row.medium, row.name, "label", &hKey, nullptr);
    // The generated keys have no certificate: a read that opens the key
    // stops at the missing certificate, one that does not at the password.
    EXPECT_EQ(r != OV_ERROR_OPEN_PRIVATE_KEY && r != OV_ERROR_READ_PRIVATE_KEY, row.opens) << row.name << " " << r;
    if (r == 0)
      OVCtxFreePrivateKey(hKey);
  }

  ASSERT_EQ(OVCtxDestroyNamedPrivateKey(h, &changed, "alpha", nullptr), 0u);
  EXPECT_FALSE(KeyStored("alpha"));
  EXPECT_TRUE(KeyStored("beta"));
  EXPECT_EQ(system(("test -e '" + s_folder + "/OVKey-6.dat'").c_str()), 0) << "the medium's own key stays";
  for (const auto& row : {std::make_pair("alpha", 0u), std::make_pair("beta", 1u)}) {
    uint32_t exists = 7;
    EXPECT_EQ(OVCtxIsNamedPrivateKeyExists(h, &m_medium, row.first, nullptr, &exists), 0u) << row.first;
    EXPECT_EQ(exists, row.second) << row.first;
  }
}

// What is refused reaches no medium: nothing is generated or changed.
TEST_F(NamedKeyContext, RefusedCallsLeaveTheMediumAsItWas) {
  const OrvelInfo version0 = Owner(0, ""), version4 = Owner(4, "");
  const std::string longUsages(8193, '1');
  OrvelKeyMedia unended = m_medium;
  memset(unended.szPassword, 'p', sizeof unended.szPassword);
  struct Row {
    const char* what;
    const OrvelInfo* info;
    const char* usages;
    const OrvelKeyMedia* medium;
  } const rows[] = {
      {"version 0", &version0, nullptr, nullptr},
      {"version 4", &version4, nullptr, nullptr},
      {"extended key usages over 8192 characters", nullptr, longUsages.c_str(), nullptr},
      {"a password not ended inside its field", nullptr, nullptr, &unended},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Requests out;
    void* hKey = nullptr;
    EXPECT_EQ(Generate("refused", 4, row.info, row.usages, &out, &hKey, row.medium), 2u);
    EXPECT_FALSE(KeyStored("refused"));
    EXPECT_EQ(out.sign.p, nullptr);
    EXPECT_EQ(out.ecdsa.p, nullptr);
    EXPECT_EQ(hKey, nullptr);
  }
  char name[65] = "";
  uint32_t exists = 0;
  void* const notAHandle = &exists;
  EXPECT_EQ(OVCtxEnumNamedPrivateKeys(h, &m_medium, 0, nullptr), 2u);
  EXPECT_EQ(OVCtxEnumNamedPrivateKeys(h, &m_medium, 0, name), 7u) << "no named key yet";
  EXPECT_EQ(OVCtxEnumNamedPrivateKeys(notAHandle, &m_medium, 0, name), 2u);
  EXPECT_EQ(OVCtxIsNamedPrivateKeyExists(notAHandle, &m_medium, "alpha", nullptr, &exists), 2u);
  EXPECT_EQ(OVCtxIsNamedPrivateKeyExists(h, &m_medium, "alpha", nullptr, nullptr), 2u);
  EXPECT_EQ(OVCtxIsNamedPrivateKeyExists(h, &unended, "alpha", nullptr, &exists), 2u);
  EXPECT_EQ(OVCtxGetNamedPrivateKeyInfo(h, &m_medium, "alpha", nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(OVCtxPrepareNamedPrivateKey(notAHandle, "alpha", nullptr, nullptr, 0), 2u);
  // No dialog library: a medium to choose cannot be asked for.
  EXPECT_EQ(OVCtxEnumNamedPrivateKeys(h, nullptr, 0, name), 9u);
  EXPECT_EQ(OVCtxIsNamedPrivateKeyExists(h, nullptr, "alpha", nullptr, &exists), 9u);
}

}  // namespace
