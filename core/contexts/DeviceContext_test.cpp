// ov: own unit (file-local names shared with other files)
// Device contexts over the real key-media library (personalizable devices
// in folders of the test's own, the virtual device of their type) and over
// the key-media tests' own type for the open rules no real type shows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "cms/signing/RawSignatures.h"
#include "contexts/DeviceContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/testing/FrameTestSupport.h"
#include "keys/KM.h"
#include "keys/KeyMediaStartup.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ScriptedDialogs.h"
#include "frame/GUILibrary.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

const char kFakeTypeName[] = "Device context test type";

void SetFolders(const char* pszKey, const std::vector<std::string>& folders) {
  std::string multi;
  for (const std::string& f : folders) multi += f + '\0';
  multi += '\0';
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, pszKey, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueEx(h, "Folders", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                          (DWORD)multi.size()),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

class DeviceContextTest : public keytest::FixtureLibrarySuite {
 protected:
  static void SetUpTestSuite() {
    s_library = new keytest::FixtureLibrary();
    s_started = s_library->Start(&s_why, true, true);
    if (s_started && TheKMExtension() != nullptr)
      TheKMExtension()->AddKeyMediaType(kFakeTypeName, kmtest::MakeFakeDevice);
  }
  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    kmtest::World() = kmtest::FakeWorld();
    // Two blank devices and one whose password is set; a folder that does
    // not exist is no device.
    m_devices.clear();
    for (const char* name : {"dev-a", "dev-b", "dev-locked"}) {
      m_devices.push_back(Folder().Path(std::string(name) + "-" + std::to_string(s_round)));
      mkdir(m_devices.back().c_str(), 0700);
    }
    ++s_round;
    SetFolders(KM_SETTINGS_PERSONALIZABLE, {m_devices[0], Folder().Path("absent"), m_devices[2], m_devices[1]});
    void* h = nullptr;
    ASSERT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[2].c_str(), "", &h), 0u);
    ASSERT_EQ(OVDevCtxChangePassword(h, "device-Pass-1"), 0u);
    OVDevCtxClose(h);
  }
  void TearDown() override {
    for (void* k : m_keys) OVCtxFreePrivateKey(k);
    if (m_hLibrary != nullptr)
      OVCtxFree(m_hLibrary);
  }

  const ovtest::TempFolder& Folder() const { return s_library->Folder(); }
  Bytes Certificate(FixtureUser user) const {
    return SigningFixtures::Read(s_library->Fixtures().Certificate(user));
  }
  void* KeyContext(FixtureUser user) {
    if (m_hLibrary == nullptr) {
      EXPECT_EQ(OVCtxCreate(&m_hLibrary), 0u);
    }
    const Bytes data = SigningFixtures::Read(s_library->Fixtures().Container(user, ovtest::FixtureContainer::PFX));
    void* hKey = nullptr;
    EXPECT_EQ(OVCtxReadPrivateKeyBinary(m_hLibrary, data.data(), (DWORD)data.size(), SigningFixtures::Password(),
                                        &hKey, nullptr),
              0u);
    if (hKey != nullptr)
      m_keys.push_back(hKey);
    return hKey;
  }
  // A blank device personalised with a system certificate: key version 1,
  // counter 10.
  void* Personalised(const Bytes& system) {
    void* h = nullptr;
    EXPECT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[0].c_str(), nullptr, &h), 0u);
    EXPECT_EQ(OVDevCtxBeginPersonalization(h, 0x1234, 0x5678, system.data(), (DWORD)system.size()), 0u);
    EXPECT_EQ(OVDevCtxContinuePersonalization(h, 1, 10, 0), 0u);
    BYTE bVersion = 0;
    WORD wCounter = 0;
    EXPECT_EQ(OVDevCtxEndPersonalization(h, &bVersion, &wCounter), 0u);
    EXPECT_EQ(bVersion, 1);
    EXPECT_EQ(wCounter, 10);
    return h;
  }
  // The value the virtual device prepares, read from the type itself.
  static Bytes Prepared(DWORD v1, DWORD v2, BYTE b, WORD w, BYTE tag, const Bytes& data) {
    Bytes hash(32);
    IKMDeviceType* pType = TheKM()->GetInterface(KM_TYPE_PERSONALIZABLE);
    EXPECT_NE(pType, nullptr);
    if (pType == nullptr)
      return hash;
    KMDeviceInfo info = {};
    void* pExtension = nullptr;
    DWORD dwSecond = 0;
    EXPECT_EQ(pType->GetInfo(kKMPFUExtension, &info, &pExtension), 0u);
    EXPECT_TRUE(static_cast<IPFUExtension*>(pExtension)->PrepareUpdate(v1, v2, b, w, tag, data.data(),
                                                                        (DWORD)data.size(), hash.data(), &dwSecond));
    pType->Release();
    return hash;
  }

  static inline int s_round = 0;
  std::vector<std::string> m_devices;
  void* m_hLibrary = nullptr;
  std::vector<void*> m_keys;
};

// The open rules of a type's flags: 0x2 opens with the empty password
// whatever is given; 0x80 tells a wrong password (18) from other refusals
// (17); without it every refusal is 18; a type with neither 0x2 nor 0x1000
// cannot take an empty password; a long password is refused, never cut.
TEST_F(DeviceContextTest, TheFlagsDecideHowADeviceOpens) {
  const std::string p79(79, 'p'), p80(80, 'p');
  struct Case {
    DWORD dwFlags;
    const char* pszPassword;
    DWORD dwDeviceAnswer;  // what the device answers a wrong password
    DWORD dwResult;
    const char* pszOpenedWith;  // null: the device is never asked
  } cases[] = {
      {KM_INFO_NO_PASSWORD | KM_INFO_EXTENSIONS, "medium-pw", 0, 0, ""},
      {KM_INFO_NO_PASSWORD, nullptr, 0, 0, ""},
      {KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS, "wrong", KM_E_WRONG_PASSWORD, 18, "wrong"},
      {KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS, "wrong", KM_E_NO_DATA, 17, "wrong"},
      {KM_INFO_EXTENSIONS, "wrong", KM_E_WRONG_PASSWORD, 18, "wrong"},
      {KM_INFO_EXTENSIONS, "wrong", KM_E_NO_DATA, 18, "wrong"},
      {KM_INFO_EXTENSIONS, nullptr, KM_E_WRONG_PASSWORD, 18, ""},
      {KM_INFO_WRONG_PASSWORD_RESULT, "", 0, 65534, nullptr},
      {KM_INFO_EXTENSIONS, p80.c_str(), 0, 2, nullptr},
      {KM_INFO_EXTENSIONS, p79.c_str(), 0, 0, p79.c_str()},
  };
  for (const Case& c : cases) {
    kmtest::World() = kmtest::FakeWorld();
    kmtest::World().dwFlags = c.dwFlags;
    kmtest::World().dwOpenFailure = c.dwDeviceAnswer;
    if (c.pszPassword == p79.c_str())
      kmtest::World().password = p79;
    DWORD dwFlags = 0;
    EXPECT_EQ(OVDeviceContext::OpenTypeDevice(kFakeTypeName, "fake-0", c.pszPassword, nullptr, &dwFlags),
              c.dwResult)
        << c.dwFlags << " " << (c.pszPassword ? c.pszPassword : "(null)");
    std::vector<std::string> expected;
    if (c.pszOpenedWith != nullptr)
      expected.push_back(std::string("Open fake-0 ") + c.pszOpenedWith + " 0");
    if (c.dwResult == 0)
      expected.push_back("Close (null)");
    if (c.dwResult != 2)
      expected.push_back("Release");
    EXPECT_EQ(kmtest::World().calls, expected) << c.dwFlags;
  }
  EXPECT_EQ(OVDeviceContext::OpenTypeDevice("No such type", "fake-0", "x", nullptr, nullptr), 17u);
}

// A real device opens only with its "PFUDeviceExtension"; a device that
// lacks it is closed again and the context is not made.
TEST_F(DeviceContextTest, ADeviceWithoutTheExtensionIsClosedAgain) {
  void* h = reinterpret_cast<void*>(1);
  kmtest::World().dwFlags = KM_INFO_EXTENSIONS;
  EXPECT_EQ(OVDevCtxOpen(kFakeTypeName, "fake-0", "medium-pw", &h), 65534u);
  EXPECT_EQ(kmtest::World().calls, (std::vector<std::string>{"Open fake-0 medium-pw 0", "Close (null)", "Release"}));
  EXPECT_EQ(h, reinterpret_cast<void*>(1));
  EXPECT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[0].c_str(), "", nullptr), 2u);
  // Open and close; a closed handle is no longer known.
  ASSERT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[2].c_str(), "device-Pass-1", &h), 0u);
  DWORD dwLength = 0;
  EXPECT_EQ(OVDevCtxGetData(h, 0xD6, nullptr, &dwLength), 19u);  // not personalised yet
  OVDevCtxClose(h);
  EXPECT_EQ(OVDevCtxGetData(h, 0xD6, nullptr, &dwLength), 2u);
  OVDevCtxClose(h);
  EXPECT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[2].c_str(), "wrong", &h), 18u);
  // The virtual device has no device extension, the real one no virtual one.
  ASSERT_EQ(OVDevCtxOpenVirtual(KM_TYPE_PERSONALIZABLE, &h), 0u);
  EXPECT_EQ(OVDevCtxGetData(h, 0xD6, nullptr, &dwLength), 65534u);
  EXPECT_EQ(OVDevCtxChangePassword(h, "x"), 65534u);
  OVDevCtxClose(h);
  EXPECT_EQ(OVDevCtxOpenVirtual(KM_TYPE_FILE_MEDIA, &h), 65534u);
}

// The cursor steps through the types with extensions (the test's own type
// only while its flags have 0x1000), and per type through the devices that
// open with an empty password.
TEST_F(DeviceContextTest, TheCursorsFindTypesWithExtensionsAndDevicesWithoutPassword) {
  auto types = [](std::vector<std::string>* pDevices) {
    std::vector<std::string> out;
    void* h = nullptr;
    char szType[257] = "", szDevice[257] = "";
    EXPECT_EQ(OVDevCtxEnum(h, szDevice), 2u);
    for (DWORD r; (r = OVDevCtxEnumVirtual(&h, szType)) == 0;) {
      out.push_back(szType);
      if (out.size() == 1) {
        EXPECT_EQ(OVDevCtxEnumVirtual(nullptr, szType), 2u);
      }
      if (pDevices != nullptr && out.back() == KM_TYPE_PERSONALIZABLE)
        while (OVDevCtxEnum(h, szDevice) == 0) pDevices->push_back(szDevice);
    }
    // After the last type the cursor stays and keeps answering 7.
    EXPECT_EQ(OVDevCtxEnumVirtual(&h, szType), 7u);
    OVDevCtxClose(h);
    return out;
  };
  kmtest::World().dwFlags = KM_INFO_WRONG_PASSWORD_RESULT;
  std::vector<std::string> devices;
  const std::vector<std::string> tokenio = {KM_TYPE_FILE_MEDIA, KM_TYPE_PKCS11, KM_TYPE_PROTECTED,
                                            KM_TYPE_PERSONALIZABLE};
  const std::vector<std::string> without = types(&devices);
  ASSERT_GE(without.size(), tokenio.size());
  EXPECT_EQ(std::vector<std::string>(without.begin(), without.begin() + tokenio.size()), tokenio);
  EXPECT_EQ(std::count(without.begin(), without.end(), kFakeTypeName), 0);
  EXPECT_EQ(devices, (std::vector<std::string>{m_devices[0], m_devices[1]}));
  // With 0x1000 the library's own type follows tokenio's.
  kmtest::World().dwFlags = KM_INFO_WRONG_PASSWORD_RESULT | KM_INFO_EXTENSIONS;
  std::vector<std::string> with = without;
  with.push_back(kFakeTypeName);
  EXPECT_EQ(types(nullptr), with);
}

// A system certificate personalises a blank device once; its reads give
// the version and counter; a certificate that does not decode is 50.
TEST_F(DeviceContextTest, PersonalisationTakesACheckedSystemCertificate) {
  const Bytes system = Certificate(FixtureUser::NationalM257);
  void* h = Personalised(system);
  EXPECT_EQ(OVDevCtxBeginPersonalization(h, 1, 2, system.data(), (DWORD)system.size()), 17u);
  Bytes broken(system.begin(), system.begin() + 40);
  EXPECT_EQ(OVDevCtxBeginPersonalization(h, 1, 2, broken.data(), (DWORD)broken.size()), 50u);
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVDevCtxGetData(h, 0xD4, &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), (Bytes{2, 1}));
  OVFreeMemory(pData);
  EXPECT_EQ(OVDevCtxGetData(h, 0xD4, &pData, nullptr), 2u);
  OVDevCtxClose(h);
  // The system certificate is checked before the handle is looked at.
  const Bytes signature(152, 1);
  OVSetUIMode(TRUE);
  {
    frametest::BoxCapture boxes;
    EXPECT_EQ(OVDevCtxUpdateSystemPublicKey(h, 2, 11, broken.data(), (DWORD)broken.size(), signature.data(), 152),
              50u);
    EXPECT_EQ(OVDevCtxUpdateSystemPublicKey(h, 2, 11, system.data(), (DWORD)system.size(), signature.data(), 152),
              2u);
    OVSetUIMode(FALSE);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text.rfind("Виникла помилка при оновленні відкритого ключа системи у пристрої", 0), 0u);
    EXPECT_EQ(boxes.boxes[1].text.rfind("Виникла помилка при зчитуванні даних з пристрою", 0), 0u);
  }
  // A device that was personalised keeps it across opens.
  ASSERT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[0].c_str(), "", &h), 0u);
  EXPECT_EQ(OVDevCtxEndPersonalization(h, nullptr, nullptr), 17u);
  OVDevCtxClose(h);
}

// An update signed on the virtual device with the system's key: 152 bytes
// the national raw verification accepts over the value the virtual device
// prepared; the real device takes it once, never replayed.
TEST_F(DeviceContextTest, AnUpdateSignedOnTheVirtualDeviceVerifiesAndApplies) {
  const Bytes system = Certificate(FixtureUser::NationalM257);
  void* hDevice = Personalised(system);
  void* hKey = KeyContext(FixtureUser::NationalM257);
  ASSERT_NE(hKey, nullptr);
  void* hVirtual = nullptr;
  ASSERT_EQ(OVDevCtxOpenVirtual(KM_TYPE_PERSONALIZABLE, &hVirtual), 0u);
  const Bytes data = {'n', 'e', 'w', ' ', 'd', 'a', 't', 'a'};
  BYTE* pSignature = nullptr;
  DWORD dwSize = 0;
  // Without the operator's dialog nothing is signed, and nothing reported.
  EXPECT_EQ(OVDevCtxSignData(hVirtual, hKey, 0x1234, 0x5678, 1, 11, 0x21, data.data(), (DWORD)data.size(),
                             &pSignature, &dwSize),
            9u);
  EXPECT_EQ(pSignature, nullptr);
  ovtest::ScriptedDialogs dialogs(Folder());
  ASSERT_EQ(OVSetUIMode(TRUE), 0u);
  ASSERT_EQ(LoadGUI(), 0u);
  frametest::BoxCapture boxes;
  // The operator refuses: nothing is signed, nothing reported.
  ovtest::ScriptedDialogs::Answer("ShowSecureConfirmDialog = 0");
  EXPECT_EQ(OVDevCtxSignData(hVirtual, hKey, 0x1234, 0x5678, 1, 11, 0x21, data.data(), (DWORD)data.size(),
                             &pSignature, &dwSize),
            12u);
  EXPECT_EQ(pSignature, nullptr);
  EXPECT_EQ(dialogs.Log("ShowSecureConfirmDialog").size(), 1u);
  ovtest::ScriptedDialogs::Answer("ShowSecureConfirmDialog = 1");
  ASSERT_EQ(OVDevCtxSignData(hVirtual, hKey, 0x1234, 0x5678, 1, 11, 0x21, data.data(), (DWORD)data.size(),
                             &pSignature, &dwSize),
            0u);
  // A real device has no virtual extension to prepare the value.
  EXPECT_EQ(OVDevCtxSignData(hDevice, hKey, 0x1234, 0x5678, 1, 11, 0x21, data.data(), (DWORD)data.size(), nullptr,
                             &dwSize),
            65534u);
  OVSetUIMode(FALSE);
  ASSERT_EQ(dwSize, 152u);
  ovtest::ScriptedDialogs::Answer(nullptr);
  const Bytes signature(pSignature, pSignature + dwSize);
  OVFreeMemory(pSignature);
  ov::RefHolder<IPKICertificate> certificate;
  const Blob der = {(DWORD)system.size(), const_cast<BYTE*>(system.data())};
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&der, certificate.out()));
  const Bytes hash = Prepared(0x1234, 0x5678, 1, 11, 0x21, data);
  EXPECT_EQ(VerifyBareSignature(certificate.get(), hash.data(), signature.data(), (DWORD)signature.size()), 0u);
  Bytes other = Prepared(0x1234, 0x5678, 1, 12, 0x21, data);
  EXPECT_EQ(VerifyBareSignature(certificate.get(), other.data(), signature.data(), (DWORD)signature.size()), 35u);

  ASSERT_EQ(OVDevCtxUpdateData(hDevice, 1, 11, 0x21, data.data(), (DWORD)data.size(), signature.data(),
                               (DWORD)signature.size()),
            0u);
  EXPECT_EQ(OVDevCtxUpdateData(hDevice, 1, 11, 0x21, data.data(), (DWORD)data.size(), signature.data(),
                               (DWORD)signature.size()),
            20u);
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVDevCtxGetData(hDevice, 0x21, &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), data);
  OVFreeMemory(pData);
  ASSERT_EQ(OVDevCtxGetData(hDevice, 0xD6, &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), (Bytes{11, 0}));
  OVFreeMemory(pData);

  // The system key's own update signs the certificate's key under 0xD4.
  OVSetUIMode(TRUE);
  ovtest::ScriptedDialogs::Answer("ShowSecureConfirmDialog = 1");
  EXPECT_EQ(OVDevCtxSignSystemPublicKey(hVirtual, hKey, 0x1234, 0x5678, 2, 12, system.data(), (DWORD)system.size(),
                                        nullptr, &dwSize),
            0u);
  ASSERT_EQ(OVDevCtxSignSystemPublicKey(hVirtual, hKey, 0x1234, 0x5678, 2, 12, system.data(), (DWORD)system.size(),
                                        &pSignature, &dwSize),
            0u);
  OVSetUIMode(FALSE);
  UnloadGUI();
  ovtest::ScriptedDialogs::Answer(nullptr);
  EXPECT_EQ(dialogs.Log("ShowSecureConfirmDialog").size(), 3u);
  // Only the real device's missing extension was reported.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text.rfind("Виникла помилка при підписі даних для оновлення у пристрої\n", 0), 0u)
      << boxes.boxes[0].text;
  EXPECT_EQ(OVDevCtxUpdateSystemPublicKey(hDevice, 2, 12, system.data(), (DWORD)system.size(), pSignature, dwSize),
            0u);
  OVFreeMemory(pSignature);
  ASSERT_EQ(OVDevCtxGetData(hDevice, 0xD4, &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), (Bytes{2, 2}));
  OVFreeMemory(pData);
  OVDevCtxClose(hVirtual);
  OVDevCtxClose(hDevice);
}

// Keys made on the device: kinds (3, 2) are the device's sizes 301 and
// 431, whose curves the requests it gives carry; the library verifies both
// requests. Kinds out of range are 2.
TEST_F(DeviceContextTest, KeysMadeOnTheDeviceComeAsRequestsTheLibraryVerifies) {
  void* h = nullptr;
  ASSERT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[1].c_str(), "", &h), 0u);
  BYTE *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  EXPECT_EQ(OVDevCtxGeneratePrivateKey(h, 0, 1, &p1, &n1, &p2, &n2), 2u);
  EXPECT_EQ(OVDevCtxGeneratePrivateKey(h, 1, 3, &p1, &n1, &p2, &n2), 2u);
  ASSERT_EQ(OVDevCtxGeneratePrivateKey(h, 3, 2, &p1, &n1, &p2, &n2), 0u);
  const Bytes first(p1, p1 + n1), second(p2, p2 + n2);
  OVFreeMemory(p1);
  OVFreeMemory(p2);
  OVDevCtxClose(h);
  for (const auto& [request, curve] : {std::make_pair(first, "secp384r1"), std::make_pair(second, "secp521r1")}) {
    ov::RefHolder<IPKICertificateRequest> decoded;
    const Blob der = {(DWORD)request.size(), const_cast<BYTE*>(request.data())};
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&der, decoded.out()));
    EXPECT_TRUE(ThePKIFormats()->VerifyCertificateRequestSignature(decoded.get()));
    Folder().Write("request.der", request);
    EXPECT_TRUE(Folder().Run("openssl req -inform DER -in request.der -noout -verify -text 2>&1 | grep -q " +
                             std::string(curve)))
        << curve;
  }
}

// Passwords over 79 characters are refused, not cut; the device keeps the
// one before.
TEST_F(DeviceContextTest, ALongPasswordIsRefused) {
  void* h = nullptr;
  ASSERT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[2].c_str(), "device-Pass-1", &h), 0u);
  EXPECT_EQ(OVDevCtxChangePassword(h, std::string(80, 'x').c_str()), 2u);
  OVDevCtxClose(h);
  EXPECT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[2].c_str(), std::string(80, 'x').c_str(), &h), 2u);
  ASSERT_EQ(OVDevCtxOpen(KM_TYPE_PERSONALIZABLE, m_devices[2].c_str(), "device-Pass-1", &h), 0u);
  OVDevCtxClose(h);
}

}  // namespace
