// Private-key contexts over the shared fixtures in a started library with
// the real file store and key-media library: several keys read side by side,
// each with its own certificate and signing with its own key, while the
// library's current key stays as it was; the reads of data, files and media
// go by the library context's parameters; passwords are never cut; a second
// key read from its device serves the usages that ask for it.

#include "contexts/PrivateKeyContext.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cms/signing/RawSignatures.h"
#include "cms/signing/SigningExportFrame.h"
#include "contexts/ContextScope.h"
#include "contexts/OVContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/testing/FrameTestSupport.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyMediaDevices.h"
#include "keys/PrivateKeyDevices.h"
#include "keys/PrivateKeyOpening.h"
#include "contexts/testing/FixtureContextTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "settings/CAEventsLog.h"

namespace {

using keytest::OwnerInfo;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// The key-reading records of the events log since the count was zeroed.
int& LogLines() {
  static int s_lines = 0;
  return s_lines;
}
void CountLog(const char*, int, const char* pszText) {
  const std::string text = pszText != nullptr ? pszText : "";
  const char* pszRecord = "Зчитування особистого ключа";
  if (text.find(pszRecord) != std::string::npos || frametest::FromCp1251(text.c_str()).find(pszRecord) != std::string::npos)
    ++LogLines();
}

void SetWord(void* hContext, const char* pszName, uint32_t dwValue) {
  ASSERT_EQ(OVCtxSetParameter(hContext, pszName, &dwValue, sizeof dwValue), 0u);
}

// A handle is the key context's address.
OVPrivateKeyContext& KeyOf(void* hKey) { return *static_cast<OVPrivateKeyContext*>(hKey); }
OVContext& ContextOf(void* hContext) { return *static_cast<OVContext*>(hContext); }

// The public-key identifier of the key's first entry.
Bytes KeyID(IPKIPrivateKey* pKey) {
  BYTE ids[32 * 4] = {};
  DWORD count = 4;
  if (FindPrivateKeyCertificate(pKey, nullptr, 0, &count, ids, nullptr) != 0 || count == 0)
    return Bytes();
  return Bytes(ids, ids + 32);
}

class PrivateKeyContextTest : public contexttest::FixtureContextTest {
 protected:
  static void SetUpTestSuite() {
    s_library = new keytest::FixtureLibrary();
    // The key-media library's file medium holds the second national user's key.
    if (const SigningFixtures* pFixtures = SigningFixtures::Get(&s_why))
      s_folder = s_library->AddFileMedium("m1", pFixtures->Container(FixtureUser::NationalM431, FixtureContainer::PFX));
    s_started = s_library->Start(&s_why, true, true);
    if (s_started)
      s_second = AddSecondKeyDevice();
  }
  void SetUp() override {
    FixtureContextTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_FALSE(s_folder.empty());
  }
  void TearDown() override {
    FixtureContextTest::TearDown();
    OVResetPrivateKey();
  }

  std::string Container(FixtureUser user, FixtureContainer kind = FixtureContainer::PFX) const {
    return Fixtures().Container(user, kind);
  }

  // Reads data into a new key context of h: the result, the handle kept
  // for freeing.
  DWORD ReadBinary(const Bytes& data, const char* pszPassword, void** phKey, OrvelOwnerInfo* pInfo = nullptr) {
    *phKey = nullptr;
    const DWORD r = OVCtxReadPrivateKeyBinary(h, data.data(), (DWORD)data.size(), pszPassword, phKey, pInfo);
    if (r == 0)
      m_keys.push_back(*phKey);
    return r;
  }
  // The encoding of the key context's own certificate at the index.
  static Bytes OwnCertificateAt(void* hKey, DWORD dwIndex, DWORD* pdwResult) {
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    OrvelCertificateInfoEx* pInfo = nullptr;
    *pdwResult = OVCtxEnumOwnCertificates(hKey, dwIndex, &pInfo, &pData, &dwLength);
    Bytes der;
    if (*pdwResult == 0)
      der.assign(pData, pData + dwLength);
    OVCtxFreeCertificateInfoEx(hKey, pInfo);
    OVCtxFreeMemory(hKey, pData);
    return der;
  }
  // The key-media names of the suite's file medium.
  static bool MediumNames(std::string* pType, std::string* pDevice) {
    OrvelKeyMedia medium = {};
    char szType[257], szDevice[257];
    if (!keytest::FindKeyMedium(s_folder, &medium) || OVEnumKeyMediaTypes(medium.dwTypeIndex, szType) != 0 ||
        OVEnumKeyMediaDevices(medium.dwTypeIndex, medium.dwDevIndex, szDevice) != 0)
      return false;
    *pType = szType;
    *pDevice = szDevice;
    return true;
  }

  // The national 257 user's key as the named key "alice" of the suite's
  // medium (the file medium keeps it in a folder of the name in hex): the
  // folder, empty on failure.
  std::string AddNamedKey() const {
    const std::string named = s_folder + "/OVNamed-616c696365";
    const std::string command = "mkdir -p '" + named + "' && cp '" + Container(FixtureUser::NationalM257) + "' '" +
                                named + "/OVKey-6.dat'";
    return system(command.c_str()) == 0 ? named : std::string();
  }
  static bool MediumWithPassword(OrvelKeyMedia* pMedium) {
    *pMedium = {};
    if (!keytest::FindKeyMedium(s_folder, pMedium))
      return false;
    strcpy(pMedium->szPassword, SigningFixtures::Password());
    return true;
  }

  // A DER element of the tag over the content (below 64 KiB).
  static Bytes Element(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80)
      out.push_back(uint8_t(n));
    else if (n < 0x100)
      out.insert(out.end(), {0x81, uint8_t(n)});
    else
      out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), content.begin(), content.end());
    return out;
  }
  // A file medium holding a second key as the key reading looks for it
  // beside a national key: in the kind-6 object after its two leading
  // elements (the RSA user's PFX), with its certificate after the
  // key-information record (kind 17) of an RSA key. The folder, or "".
  static std::string AddSecondKeyDevice() {
    const std::string pfxPath = s_library->Fixtures().Container(FixtureUser::RSA, FixtureContainer::PFX);
    const std::string folder = s_library->AddFileMedium("m2", pfxPath);
    if (folder.empty())
      return folder;
    Bytes content = Element(0x02, {0x01});
    const Bytes name = Element(0x04, {'s', 'e', 'c', 'o', 'n', 'd'});
    const Bytes pfx = SigningFixtures::Read(pfxPath);
    content.insert(content.end(), name.begin(), name.end());
    content.insert(content.end(), pfx.begin(), pfx.end());
    Bytes record(112, 0);
    record[0] = 1;      // version 1: a header of 112 bytes
    record[12] = 0x02;  // an RSA key
    const Bytes certificate = SigningFixtures::Read(s_library->Fixtures().Certificate(FixtureUser::RSA));
    record.insert(record.end(), certificate.begin(), certificate.end());
    s_library->Folder().Write("m2/OVKey-6.dat", Element(0x30, content));
    s_library->Folder().Write("m2/OVKey-17.dat", record);
    return folder;
  }

  static inline std::string s_folder;
  static inline std::string s_second;
};

TEST_F(PrivateKeyContextTest, TwoKeysWorkSideBySideAndTheCurrentKeyStaysAsItWas) {
  ASSERT_EQ(s_library->ReadKey(FixtureUser::ECDSA, FixtureContainer::OpenSSLPFX), 0u);
  IPKIPrivateKey* pCurrent = GetCurrentPrivateKey();
  IPKICertificate* pCurrentCertificate = GetOwnCertificate();

  void *hNational = nullptr, *hRSA = nullptr;
  OwnerInfo national, rsa;
  ASSERT_EQ(OVCtxReadPrivateKeyFile(h, Container(FixtureUser::NationalM257).c_str(), SigningFixtures::Password(),
                                    &hNational, &national),
            0u);
  m_keys.push_back(hNational);
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), SigningFixtures::Password(), &hRSA, &rsa),
            0u);
  EXPECT_NE(hNational, hRSA);
  EXPECT_EQ(std::string(national.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM257));
  EXPECT_EQ(std::string(rsa.subjCN), SigningFixtures::CommonName(FixtureUser::RSA));
  EXPECT_EQ(GetCurrentPrivateKey(), pCurrent);
  EXPECT_EQ(GetOwnCertificate(), pCurrentCertificate);

  // Each names its own certificate.
  DWORD r = 99;
  EXPECT_EQ(OwnCertificateAt(hNational, 0, &r), Certificate(FixtureUser::NationalM257));
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(OwnCertificateAt(hRSA, 0, &r), Certificate(FixtureUser::RSA));
  EXPECT_EQ(r, 0u);

  // The national key signs through a context scope, verified by its
  // certificate; the RSA road gets the RSA context's key.
  const Bytes data = {'s', 'i', 'd', 'e'};
  const Blob dataBlob = {(DWORD)data.size(), const_cast<BYTE*>(data.data())};
  BYTE* pSign = nullptr;
  DWORD dwSign = 0;
  ASSERT_EQ(RunSigningExport(
                ContextOperationScope(ContextOf(h), &KeyOf(hNational)), SigningOperation::Data, FALSE, TRUE,
                [&](const SigningKey& k, Blob* pOut) {
                  return MakeRawSignature(*k.pScope, k.pKey, k.pCertificate, &dataBlob, nullptr, pOut);
                },
                nullptr, &pSign, &dwSign),
            0u);
  const Bytes certificate = Certificate(FixtureUser::NationalM257);
  EXPECT_EQ(OVRawVerifyDataEx(certificate.data(), (DWORD)certificate.size(), data.data(), (DWORD)data.size(), nullptr,
                              pSign, dwSign, nullptr),
            0u);
  OVFreeMemory(pSign);
  IPKIPrivateKey* pSigned = nullptr;
  EXPECT_EQ(RunInternationalSigningExport(
                ContextOperationScope(ContextOf(h), &KeyOf(hRSA)), SigningOperation::Data, PKI_KEY_RSA, FALSE,
                [&](const SigningKey& k, Blob*) {
                  pSigned = k.pKey;
                  return DWORD(OV_ERROR_NOT_SUPPORTED);
                },
                nullptr, &pSign, &dwSign),
            DWORD(OV_ERROR_NOT_SUPPORTED));
  EXPECT_EQ(pSigned, KeyOf(hRSA).GetPrivateKeyForUsage(0));
  EXPECT_NE(pSigned, pCurrent);

  OVCtxFreePrivateKey(hNational);
  m_keys.erase(m_keys.begin());
  EXPECT_EQ(OwnCertificateAt(hNational, 0, &r), Bytes());
  EXPECT_EQ(r, 2u);
  EXPECT_EQ(OwnCertificateAt(hRSA, 0, &r), Certificate(FixtureUser::RSA));
  EXPECT_EQ(GetCurrentPrivateKey(), pCurrent);
}

// The second key is the one a usage asks for while the own certificate has
// no RSA certificate of its own; the own key and certificate otherwise.
TEST_F(PrivateKeyContextTest, TheSecondKeyServesWhenAskedForAndTheOwnCertificateLinksNoRSAOne) {
  // The second key and certificate as the key reading takes them from the
  // device.
  ASSERT_FALSE(s_second.empty());
  OrvelKeyMedia medium = {};
  ASSERT_TRUE(keytest::FindKeyMedium(s_second, &medium));
  IKMDeviceType* pDevice = nullptr;
  uint32_t bProtected = 0;
  ASSERT_EQ(OpenKeyMediaDevice(OV_KEY_KIND_USER, medium.dwTypeIndex, medium.dwDevIndex, "", &bProtected, FALSE,
                               &pDevice, nullptr, FALSE, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  IPKIPrivateKey* pSecond = nullptr;
  IPKICertificate* pSecondCertificate = nullptr;
  const DWORD r = OpenPrivateKeyFromDevice(pDevice, SigningFixtures::Password(), &pSecond, &pSecondCertificate);
  ReleaseKeyDevice(pDevice, TRUE);
  ASSERT_EQ(r, 0u);
  const PKIRef<IPKIPrivateKey> second(pSecond);
  const PKIRef<IPKICertificate> secondCertificate(pSecondCertificate);

  void* hKey = nullptr;
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::NationalM257)), SigningFixtures::Password(), &hKey),
            0u);
  OVPrivateKeyContext& key = KeyOf(hKey);
  IPKIPrivateKey* pOwnKey = key.GetPrivateKeyForUsage(0);
  const PKIRef<IPKICertificate> own(key.GetCertificateForUsage(0));
  own->AddRef();
  // A copy of the own certificate that links an RSA certificate.
  const Bytes der = Certificate(FixtureUser::NationalM257);
  Blob blob = {der.size(), const_cast<BYTE*>(der.data())};
  PKIRef<IPKICertificate> linking;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&blob, linking.out()) && linking);
  ASSERT_EQ(linking->SetLinkedCertificate(PKI_KEY_RSA, secondCertificate.get()), 0u);

  struct Row {
    const char* what;
    IPKICertificate* pOwn;
    bool bSecondCertificate;
    DWORD dwUseSecond;
    bool bSecondKey, bSecondCertificateOut;
  } rows[] = {
      {"asked for", own.get(), true, 1, true, true},
      {"not asked for", own.get(), true, 0, false, false},
      {"the own certificate links an RSA one", linking.get(), true, 1, false, false},
      {"no own certificate", nullptr, true, 1, false, false},
      {"a second key without its certificate", own.get(), false, 1, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    key.SetOwnCertificate(row.pOwn);
    pSecond->AddRef();
    if (row.bSecondCertificate)
      pSecondCertificate->AddRef();
    key.SetSecondKey(pSecond, row.bSecondCertificate ? pSecondCertificate : nullptr);
    EXPECT_EQ(key.GetPrivateKeyForUsage(row.dwUseSecond), row.bSecondKey ? pSecond : pOwnKey);
    EXPECT_EQ(key.GetCertificateForUsage(row.dwUseSecond), row.bSecondCertificateOut ? pSecondCertificate : row.pOwn);
  }

  // Among the own certificates the second one stands for the RSA one.
  key.SetOwnCertificate(own.get());
  pSecond->AddRef();
  pSecondCertificate->AddRef();
  key.SetSecondKey(pSecond, pSecondCertificate);
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVCtxGetOwnCertificate(hKey, PKI_KEY_RSA, 0, nullptr, &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), Certificate(FixtureUser::RSA));
  OVCtxFreeMemory(hKey, pData);
}

TEST_F(PrivateKeyContextTest, TheSameKeyHasTheSameIdentifierReadGloballyAndInAContext) {
  const std::string path = Container(FixtureUser::NationalM257, FixtureContainer::Own);
  ASSERT_EQ(OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), nullptr), 0u);
  void* hKey = nullptr;
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(path), SigningFixtures::Password(), &hKey), 0u);
  const Bytes global = KeyID(GetCurrentPrivateKey());
  ASSERT_EQ(global.size(), 32u);
  EXPECT_EQ(KeyID(KeyOf(hKey).GetPrivateKeyForUsage(0)), global);
  EXPECT_NE(KeyOf(hKey).GetPrivateKeyForUsage(0), GetCurrentPrivateKey());
}

TEST_F(PrivateKeyContextTest, BinaryDataNamesAMediumBelow64BytesAndIsAContainerFrom64) {
  std::string type, device;
  ASSERT_TRUE(MediumNames(&type, &device));
  std::string upper = type;
  for (char& c : upper)
    c = (char)toupper((unsigned char)c);
  const std::string exact = type + "\\" + device;
  ASSERT_LT(exact.size() + 1, 63u);
  auto padded = [](std::string text, size_t n) {
    text.resize(n, '\0');
    return Bytes(text.begin(), text.end());
  };
  auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const Bytes rsa = SigningFixtures::Read(Container(FixtureUser::RSA));
  const Bytes truncated(rsa.begin(), rsa.begin() + rsa.size() / 2);
  struct Row {
    const char* what;
    Bytes data;
    const char* password;
    DWORD result;
    FixtureUser user;
  };
  const Row rows[] = {
      {"type and device", bytes(exact), SigningFixtures::Password(), 0, FixtureUser::NationalM431},
      {"another letter case", bytes(upper + "|" + device), SigningFixtures::Password(), 0, FixtureUser::NationalM431},
      {"device name cut short", bytes(type + "\\" + device.substr(0, device.size() - 1)),
       SigningFixtures::Password(), 24, FixtureUser::NationalM431},
      {"unknown type", bytes("no such type\\" + device), SigningFixtures::Password(), 24, FixtureUser::NationalM431},
      {"63 bytes still name a medium", padded(exact, 63), SigningFixtures::Password(), 0, FixtureUser::NationalM431},
      {"64 bytes are a container", padded(exact, 64), SigningFixtures::Password(), 24, FixtureUser::NationalM431},
      {"container", rsa, SigningFixtures::Password(), 0, FixtureUser::RSA},
      {"wrong password", rsa, SigningFixtures::WrongPassword(), 24, FixtureUser::RSA},
      {"truncated container", truncated, SigningFixtures::Password(), 24, FixtureUser::RSA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    void* hKey = reinterpret_cast<void*>(1);
    OwnerInfo info;
    info.isFilled = 1;
    EXPECT_EQ(ReadBinary(row.data, row.password, &hKey, &info), row.result);
    if (row.result != 0) {
      EXPECT_EQ(hKey, nullptr);
      EXPECT_EQ(info.isFilled, 0);
      continue;
    }
    EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(row.user));
    EXPECT_TRUE(KeyOf(hKey).HasKey(0));
  }
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

TEST_F(PrivateKeyContextTest, APasswordLongerThanItsBufferIsRefusedNotCut) {
  // The fixture's password with more after it: cut to 64 characters it
  // would be another password, so it is not cut.
  const std::string password = std::string(SigningFixtures::Password()) + std::string(64, 'x');
  void* hKey = nullptr;
  EXPECT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), password.c_str(), &hKey), 2u);
  EXPECT_EQ(hKey, nullptr);
  OrvelKeyMedia medium = {};
  ASSERT_TRUE(keytest::FindKeyMedium(s_folder, &medium));
  memset(medium.szPassword, 'p', sizeof medium.szPassword);
  EXPECT_EQ(OVCtxReadPrivateKey(h, &medium, &hKey, nullptr), 2u);
  EXPECT_EQ(OVCtxOpenPrivateKey(h, &medium, &hKey), 2u);
  EXPECT_EQ(hKey, nullptr);
  // The medium with its own password is read.
  strcpy(medium.szPassword, SigningFixtures::Password());
  OwnerInfo info;
  ASSERT_EQ(OVCtxReadPrivateKey(h, &medium, &hKey, &info), 0u);
  m_keys.push_back(hKey);
  EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM431));
  // The folder guards nothing itself; its device is asked through the key.
  bool bProtected = true;
  EXPECT_EQ(KeyOf(hKey).IsKeyMediumProtected(&bProtected), 0u);
  EXPECT_FALSE(bProtected);
}

TEST_F(PrivateKeyContextTest, TheParametersDecideWhatAReadWithoutACertificateGives) {
  // A key whose certificate is nowhere: a keys-only PKCS #12 of a new key.
  const ovtest::TempFolder& dir = s_library->Folder();
  setenv("LONE_PASSWORD", SigningFixtures::Password(), 1);
  ASSERT_TRUE(dir.Run("openssl genrsa -out lone.key 2048 2>/dev/null && openssl pkcs12 -export -nocerts -inkey "
                      "lone.key -out lone.p12 -passout env:LONE_PASSWORD 2>/dev/null"));
  const Bytes lone = SigningFixtures::Read(dir.Path("lone.p12"));
  void* hKey = nullptr;
  EXPECT_EQ(ReadBinary(lone, SigningFixtures::Password(), &hKey), 51u);
  EXPECT_EQ(hKey, nullptr);

  SystemLogWriter previous = SetSystemLogWriter(&CountLog);
  struct Row {
    const char* parameter;
    bool logged;
  };
  for (const Row& row : {Row{"ExportableContext", false}, Row{"UseCouplePrivateKey", false}}) {
    SCOPED_TRACE(row.parameter);
    void* hOwner = nullptr;
    ASSERT_EQ(OVCtxCreate(&hOwner), 0u);
    SetWord(hOwner, row.parameter, 1);
    LogLines() = 0;
    OwnerInfo info;
    info.isFilled = 1;
    void* hLone = nullptr;
    ASSERT_EQ(OVCtxReadPrivateKeyBinary(hOwner, lone.data(), (DWORD)lone.size(), SigningFixtures::Password(), &hLone,
                                        &info),
              0u);
    EXPECT_EQ(info.isFilled, 0);
    EXPECT_EQ(LogLines() != 0, row.logged);
    EXPECT_TRUE(KeyOf(hLone).HasKey(OVPrivateKeyContext::kKeyOnly));
    EXPECT_FALSE(KeyOf(hLone).HasKey(0));
    // Without a certificate there is nothing to sign with.
    BYTE* pSign = nullptr;
    DWORD dwSign = 0;
    EXPECT_EQ(RunInternationalSigningExport(
                  ContextOperationScope(ContextOf(hOwner), &KeyOf(hLone)), SigningOperation::Data, PKI_KEY_RSA,
                  FALSE, [](const SigningKey&, Blob*) { return DWORD(0); }, nullptr, &pSign, &dwSign),
              50u);
    DWORD r = 0;
    OwnCertificateAt(hLone, 0, &r);
    EXPECT_EQ(r, 50u);
    OVCtxFreePrivateKey(hLone);
    OVCtxFree(hOwner);
  }
  // A read with its certificate writes the events-log line.
  LogLines() = 0;
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), SigningFixtures::Password(), &hKey), 0u);
  EXPECT_NE(LogLines(), 0);
  SetSystemLogWriter(previous);
}

TEST_F(PrivateKeyContextTest, TheOwnCertificatesEndWith7AndAreFoundByKindAndUsage) {
  void *hNational = nullptr, *hRSA = nullptr;
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::NationalM257)), SigningFixtures::Password(),
                       &hNational),
            0u);
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), SigningFixtures::Password(), &hRSA), 0u);
  OVSetUIMode(TRUE);
  frametest::BoxCapture boxes;
  DWORD r = 99;
  EXPECT_EQ(OwnCertificateAt(hNational, 1, &r), SigningFixtures::Read(Fixtures().AgreementCertificate(
                                                    FixtureUser::NationalM257)));
  EXPECT_EQ(r, 0u);
  OwnCertificateAt(hNational, 2, &r);
  EXPECT_EQ(r, 7u);
  OwnCertificateAt(hRSA, 1, &r);
  EXPECT_EQ(r, 7u);
  EXPECT_TRUE(boxes.boxes.empty());

  // By kind: the national key has no RSA certificate (51, reported); the
  // RSA key's own is found by kind and by a usage it has.
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  EXPECT_EQ(OVCtxGetOwnCertificate(hNational, PKI_KEY_RSA, 0, nullptr, &pData, &dwLength), 51u);
  EXPECT_FALSE(boxes.boxes.empty());
  ASSERT_EQ(OVCtxGetOwnCertificate(hRSA, PKI_KEY_RSA, 0, nullptr, &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), Certificate(FixtureUser::RSA));
  OVCtxFreeMemory(hRSA, pData);
  OVSetUIMode(FALSE);
  EXPECT_EQ(OVCtxGetOwnCertificate(hRSA, PKI_KEY_ECDSA, 0, nullptr, &pData, &dwLength), 51u);
  EXPECT_EQ(OVCtxGetOwnCertificate(h, 0, 0, nullptr, &pData, &dwLength), 2u);
}

TEST_F(PrivateKeyContextTest, AKeyOpenedOnItsDeviceHasADeviceKeyAndNoCertificate) {
  OrvelKeyMedia medium = {};
  ASSERT_TRUE(keytest::FindKeyMedium(s_folder, &medium));
  strcpy(medium.szPassword, SigningFixtures::Password());
  void* hKey = nullptr;
  ASSERT_EQ(OVCtxOpenPrivateKey(h, &medium, &hKey), 0u);
  m_keys.push_back(hKey);
  EXPECT_TRUE(KeyOf(hKey).HasKey(OVPrivateKeyContext::kOpenedKey | OVPrivateKeyContext::kKeyOnly));
  EXPECT_FALSE(KeyOf(hKey).HasKey(0));
  EXPECT_NE(KeyOf(hKey).GetNationalBinding(), nullptr);
  EXPECT_NE(KeyOf(hKey).GetInternationalBinding(), nullptr);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

}  // namespace

namespace {

// The end of a context's own certificate within 10 days is told; an empty
// context has nothing to tell of.
TEST_F(PrivateKeyContextTest, AnOwnCertificateEndingWithin10DaysIsToldOfItsEnd) {
  void *hSoon = nullptr, *hRSA = nullptr;
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSAEndingSoon)), SigningFixtures::Password(),
                       &hSoon),
            0u);
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), SigningFixtures::Password(), &hRSA), 0u);
  OVPrivateKeyContext* pEmpty = new OVPrivateKeyContext(&ContextOf(h));
  pEmpty->AddRef();
  OVSetUIMode(TRUE);
  frametest::BoxCapture boxes;
  EXPECT_TRUE(KeyOf(hSoon).WarnIfExpiring());
  EXPECT_TRUE(KeyOf(hRSA).WarnIfExpiring());
  EXPECT_FALSE(pEmpty->WarnIfExpiring());
  OVSetUIMode(FALSE);
  pEmpty->Release();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, "Строк чинності власного сертифіката закінчується менше ніж за 10 днів");
  EXPECT_EQ(boxes.boxes[1].text, "Особистий ключ не зчитано");
}

// A key read from data is on no guarded medium: its entries' identifiers
// are told, and a certificate is found by its own or by one of them.
TEST_F(PrivateKeyContextTest, KeyInfoAndCertificatesByIdentifierOfAKeyFromData) {
  void* hKey = nullptr;
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), SigningFixtures::Password(), &hKey), 0u);
  OVPrivateKeyContext& key = KeyOf(hKey);
  bool bProtected = true;
  ASSERT_EQ(key.IsKeyMediumProtected(&bProtected), 0u);
  EXPECT_FALSE(bProtected);
  BYTE ids[32 * 4] = {};
  DWORD count = 4;
  ULONGLONG usage = 0;
  ASSERT_EQ(key.EnumKeyInfo(0, &count, ids, &usage), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_NE(usage, 0u);
  frametest::BoxCapture boxes;
  OVSetUIMode(TRUE);
  count = 4;
  EXPECT_EQ(key.EnumKeyInfo(5, &count, ids, &usage), 7u);
  EXPECT_TRUE(boxes.boxes.empty());
  OVSetUIMode(FALSE);

  const BYTE unknown[32] = {1, 2, 3};
  struct Row {
    const char* what;
    const BYTE* id;
    DWORD result;
  } rows[] = {{"own", nullptr, 0}, {"by identifier", ids, 0}, {"unknown identifier", unknown, 51}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    IPKICertificate* p = nullptr;
    EXPECT_EQ(key.GetCertificateFromKey(row.id, &p), row.result);
    ov::RefHolder<IPKICertificate> found(p);
    if (row.result != 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    BYTE* pData = nullptr;
    DWORD dwLength = 0;
    ASSERT_EQ(ContextOf(h).GetCertificateInfoExAndData(p, nullptr, &pData, &dwLength), 0u);
    EXPECT_EQ(Bytes(pData, pData + dwLength), Certificate(FixtureUser::RSA));
    OVCtxFreeMemory(h, pData);
  }
}

}  // namespace

namespace {

// A named key beside the medium's own key: the name picks which one a
// context reads, and a name the medium lacks reads none.
TEST_F(PrivateKeyContextTest, ANamedKeyIsReadByItsNameBesideTheMediumsOwnKey) {
  const std::string named = AddNamedKey();
  ASSERT_FALSE(named.empty());
  OrvelKeyMedia medium = {};
  ASSERT_TRUE(MediumWithPassword(&medium));
  struct Row {
    const char* what;
    const char* name;
    DWORD result;
    FixtureUser user;
  };
  const Row rows[] = {
      {"by its name", "alice", 0, FixtureUser::NationalM257},
      {"a name the medium lacks", "bob", 19, FixtureUser::NationalM257},
      {"without a name the medium's own", nullptr, 0, FixtureUser::NationalM431},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    void* hKey = nullptr;
    OwnerInfo info;
    const DWORD r = OVCtxReadNamedPrivateKey(h, &medium, row.name, "label", &hKey, &info);
    EXPECT_EQ(r, row.result);
    if (r != 0) {
      EXPECT_EQ(hKey, nullptr);
      continue;
    }
    m_keys.push_back(hKey);
    EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(row.user));
  }
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
  ASSERT_EQ(system(("rm -rf '" + named + "'").c_str()), 0);
}

}  // namespace

namespace {

// A key leaves its context only when the context was read with
// "ExportableContext" on; then the PFX holds that very key, as openssl reads
// it back.
TEST_F(PrivateKeyContextTest, OnlyAKeyReadExportableLeavesItsContext) {
  const Bytes rsa = SigningFixtures::Read(Container(FixtureUser::RSA));
  const ovtest::TempFolder& dir = s_library->Folder();
  dir.Write("own.cer", Certificate(FixtureUser::RSA));
  for (const uint32_t bExportable : {0u, 1u}) {
    SCOPED_TRACE(bExportable);
    void* hOwner = nullptr;
    ASSERT_EQ(OVCtxCreate(&hOwner), 0u);
    SetWord(hOwner, "ExportableContext", bExportable);
    void* hKey = nullptr;
    ASSERT_EQ(OVCtxReadPrivateKeyBinary(hOwner, rsa.data(), (DWORD)rsa.size(), SigningFixtures::Password(), &hKey,
                                        nullptr),
              0u);
    OVPrivateKeyContext& key = KeyOf(hKey);
    const Bytes id = KeyID(key.GetPrivateKeyForUsage(0));
    ASSERT_EQ(id.size(), 32u);
    Blob pfx = {0, nullptr};
    Blob container = {0, nullptr};
    const DWORD dwExpected = bExportable != 0 ? 0 : 2;
    EXPECT_EQ(key.ExportKeyContainerPFX("export pw", 1, id.data(), nullptr, FALSE, &pfx, TRUE), dwExpected);
    EXPECT_EQ(key.ExportKeyContainer("export pw", 1, id.data(), &container, TRUE), dwExpected);
    EXPECT_EQ(container.data != nullptr, bExportable != 0);
    const Bytes pfxBytes(pfx.data, pfx.data + pfx.length);
    ThePKIFormats()->FreeBlob(&pfx);
    ThePKIFormats()->FreeBlob(&container);
    OVCtxFreePrivateKey(hKey);
    OVCtxFree(hOwner);
    if (bExportable == 0) {
      EXPECT_TRUE(pfxBytes.empty());
      continue;
    }
    dir.Write("out.p12", pfxBytes);
    ASSERT_TRUE(dir.Run("openssl pkcs12 -in out.p12 -passin pass:'export pw' -nocerts -nodes -out out.pem "
                        "2>/dev/null && openssl pkey -in out.pem -pubout -out a.pub && openssl x509 -inform DER "
                        "-in own.cer -pubkey -noout -out b.pub && cmp -s a.pub b.pub"));
  }
}

}  // namespace

namespace {

// A named key on the device of an opened key: prepared with a certificate
// of the caller's, destroyed by its name while the medium's own key stays.
TEST_F(PrivateKeyContextTest, ANamedKeyOnAnOpenedDeviceIsPreparedAndDestroyed) {
  const std::string named = AddNamedKey();
  ASSERT_FALSE(named.empty());
  OrvelKeyMedia medium = {};
  ASSERT_TRUE(MediumWithPassword(&medium));
  void *hOpened = nullptr, *hRead = nullptr;
  ASSERT_EQ(OVCtxOpenPrivateKey(h, &medium, &hOpened), 0u);
  m_keys.push_back(hOpened);
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), SigningFixtures::Password(), &hRead), 0u);
  const Bytes certificate = Certificate(FixtureUser::NationalM257);
  const Bytes garbage(certificate.begin(), certificate.begin() + certificate.size() / 2);
  const std::string longName(80, 'n');
  struct Row {
    const char* what;
    void* key;
    const char* name;
    const Bytes* certificate;
    DWORD result;
  };
  const Row rows[] = {
      {"a key read, not opened", hRead, "alice", &certificate, 18},
      {"a certificate that does not decode", hOpened, "alice", &garbage, 33},
      {"a name too long for the device", hOpened, longName.c_str(), &certificate, 17},
      {"the named key", hOpened, "alice", &certificate, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(KeyOf(row.key).PrepareNamedPrivateKey(row.name, "label", row.certificate->data(),
                                                    (DWORD)row.certificate->size()),
              row.result);
    EXPECT_EQ(KeyOf(row.key).HasKey(OVPrivateKeyContext::kOpenedKey), row.result == 0);
  }
  EXPECT_EQ(KeyOf(hRead).DestroyNamedKey("alice"), 65534u);
  EXPECT_EQ(KeyOf(hOpened).DestroyNamedKey("bob"), 19u);
  ASSERT_EQ(KeyOf(hOpened).DestroyNamedKey("alice"), 0u);
  EXPECT_NE(system(("test -e '" + named + "/OVKey-6.dat'").c_str()), 0);
  EXPECT_EQ(system(("test -e '" + s_folder + "/OVKey-6.dat'").c_str()), 0);
  ASSERT_EQ(system(("rm -rf '" + named + "'").c_str()), 0);
}

// The key's own object goes from the device it was read from; a key read
// from data has no device to destroy it on.
TEST_F(PrivateKeyContextTest, AKeyIsDestroyedOnTheDeviceItWasReadFrom) {
  OrvelKeyMedia medium = {};
  ASSERT_TRUE(MediumWithPassword(&medium));
  void *hMedium = nullptr, *hData = nullptr;
  ASSERT_EQ(OVCtxReadPrivateKey(h, &medium, &hMedium, nullptr), 0u);
  m_keys.push_back(hMedium);
  ASSERT_EQ(ReadBinary(SigningFixtures::Read(Container(FixtureUser::RSA)), SigningFixtures::Password(), &hData), 0u);
  OVPrivateKeyContext* pEmpty = new OVPrivateKeyContext(&ContextOf(h));
  pEmpty->AddRef();
  EXPECT_EQ(pEmpty->DestroyKeyOnDevice(), 50u);
  pEmpty->Release();
  EXPECT_EQ(KeyOf(hData).DestroyKeyOnDevice(), 65534u);
  const std::string own = s_folder + "/OVKey-6.dat";
  EXPECT_EQ(KeyOf(hMedium).DestroyKeyOnDevice(), 0u);
  EXPECT_NE(system(("test -e '" + own + "'").c_str()), 0);
  // The medium's key back for the other tests.
  ASSERT_EQ(system(("cp '" + Container(FixtureUser::NationalM431) + "' '" + own + "'").c_str()), 0);
}

}  // namespace
