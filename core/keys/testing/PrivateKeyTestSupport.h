#ifndef OVSIGN_KEYS_PRIVATEKEYTESTSUPPORT_H
#define OVSIGN_KEYS_PRIVATEKEYTESTSUPPORT_H

// For tests that need the library started with a current key: the shared
// signing fixtures (tests/support/SigningFixtures.h), a copy of their file
// store in a folder of the test's own, settings in a temporary file with
// the fixtures' protection values (the data-protection key and the key
// containers' pass phrase), the real providers and file store, UI
// mode off. A test program using it links ov_signing_fixtures.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "keys/KeyMediaDevices.h"
#include "keys/PrivateKeyGeneration.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "providers/CSPParameters.h"
#include "ovsign.h"
#include "tokenio/KeyMediaInterface.h"

namespace keytest {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

// The data-protection key of the fixtures, in the installation's setting.
inline bool WriteFixtureDataProtectionKey() {
  HKEY h = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, CSP_PROTECTION_REG_PATH, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const auto& key = SigningFixtures::DataProtectionKey();
  bool ok = RegSetValueEx(h, "DataProtectionKey", 0, REG_BINARY, key.data(), (DWORD)key.size()) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

// The curve and public key a national certificate request names.
struct RequestKey {
  DSTU4145Parameters p = {};
  DSTU4145ParametersRecord r = {};
  BYTE pub[128] = {};
  DWORD pubLength = sizeof pub;
  // Read decodes the request, which the caller still frees.
  bool Read(const Blob& request) {
    SPKIFormats* f = ThePKIFormats();
    PKIRef<IPKICertificateRequest> decoded;
    BOOL bFirst = FALSE;
    pubLength = sizeof pub;
    return f->DecodeCertificateRequest(&request, decoded.out()) &&
           f->GetRequestKeyParameters(decoded.get(), &p, &r, &bFirst, nullptr, nullptr, nullptr) &&
           f->GetRequestSubjectPublicKey(decoded.get(), pub, &pubLength);
  }
};

// FixtureLibrary: Start brings the library up over the fixtures (false with
// the reason; the test should fail then, or skip when the real providers
// are missing); Stop (also at the end) takes it down and drops the key.
class FixtureLibrary {
 public:
  FixtureLibrary() : m_settings("fixturelibrary") {}
  ~FixtureLibrary() { Stop(); }
  FixtureLibrary(const FixtureLibrary&) = delete;
  FixtureLibrary& operator=(const FixtureLibrary&) = delete;

  // False also (with "no real algobase") when the real providers are missing.
  // With bKeyMedia the key-media library starts too (its settings are the
  // test's: AddFileMedium names the folders before Start); with bNetwork
  // the connectors, for CRLs a test serves on 127.0.0.1.
  bool Start(std::string* pWhy, bool bCheckCRLs = true, bool bKeyMedia = false, bool bNetwork = false) {
    m_pFixtures = SigningFixtures::Get(pWhy);
    if (!m_pFixtures) return false;
    if (!filestoretest::UseRealFileStore(bNetwork)) return Fail(pWhy, "no real algobase");
    if (bKeyMedia) {
      TheComponents().KeyMediaInitialize = TheDefaultComponents().KeyMediaInitialize;
      TheComponents().KeyMediaFinalize = TheDefaultComponents().KeyMediaFinalize;
    }
    m_store = m_dir.Path("store");
    if (!m_dir.Run("cp -r '" + m_pFixtures->StoreDir() + "' store")) return Fail(pWhy, "copying the fixture store");
    FileStoreSettings store = {"", bCheckCRLs ? 1u : 0u, 0, 0, 0, 0, 0, 3600};
    if (!filestoretest::WriteSettings(m_store, store) || !WriteFixtureDataProtectionKey())
      return Fail(pWhy, "writing the settings");
    if (OVInitialize() != 0) return Fail(pWhy, "OVInitialize");
    SetKeyContainerPassPhrase(SigningFixtures::PassPhrase());
    m_bStarted = true;
    return true;
  }
  void Stop() {
    if (!m_bStarted) return;
    OVResetPrivateKey();
    filestoretest::StopLibrary();
    SetKeyContainerPassPhrase(nullptr);
    m_bStarted = false;
  }
  // Reads a fixture key as the current key: OVReadPrivateKeyFile's result.
  DWORD ReadKey(FixtureUser user, FixtureContainer kind, OrvelOwnerInfo* pOwnerInfo = nullptr) const {
    const std::string path = m_pFixtures->Container(user, kind);
    return OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), pOwnerInfo);
  }

  // AddFileMedium makes a folder of the test's own a file key medium of the
  // key-media library holding `container` as the user's key (kind 6, for a
  // medium without a password of its own: under the user's password), and
  // names it in the key-media settings; the folder's path, empty on failure.
  std::string AddFileMedium(const std::string& name, const std::string& container) {
    const std::string folder = m_dir.Path(name);
    if (!m_dir.Run("mkdir -p '" + name + "' && cp '" + container + "' '" + name + "/OVKey-6.dat'")) return "";
    m_media += folder + '\0';
    std::string multi = m_media + '\0';
    HKEY h = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, KM_SETTINGS_FILE_MEDIA, 0,
                       nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
      return "";
    bool ok = RegSetValueEx(h, "Folders", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                            (DWORD)multi.size()) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok ? folder : "";
  }

  const SigningFixtures& Fixtures() const { return *m_pFixtures; }
  // The test's copy of the store, and a folder of the test's own.
  const std::string& StoreDir() const { return m_store; }
  const ovtest::TempFolder& Folder() const { return m_dir; }

 private:
  static bool Fail(std::string* pWhy, const char* what) {
    if (pWhy) *pWhy = what;
    return false;
  }
  settingstest::TempSettingsFile m_settings;
  ovtest::TempFolder m_dir{"ovfixturelib_"};
  const SigningFixtures* m_pFixtures = nullptr;
  std::string m_store;
  std::string m_media;
  bool m_bStarted = false;
};

// FindKeyMedium: the type and device indexes of the key-media device of a
// folder (AddFileMedium's path; the device is named by the path or its last
// part), the password left empty; false when there is none.
inline bool FindKeyMedium(const std::string& folder, OrvelKeyMedia* pMedium) {
  char szType[257], szDevice[257];
  for (DWORD t = 0; OVEnumKeyMediaTypes(t, szType) == 0; t++)
    for (DWORD d = 0; OVEnumKeyMediaDevices(t, d, szDevice) == 0; d++) {
      const std::string device = szDevice;
      const bool bLastPart = folder.size() > device.size() && folder[folder.size() - device.size() - 1] == '/' &&
                             folder.compare(folder.size() - device.size(), device.size(), device) == 0;
      if (!device.empty() && (device == folder || bLastPart)) {
        *pMedium = {t, d, {}};
        return true;
      }
    }
  return false;
}

// A new RSA key (kind 2) made on a medium by OVGeneratePrivateKey: its
// certificate request, the length of its key-information record and the
// request's file name.
struct NewRSAKey {
  std::vector<BYTE> request;
  DWORD dwInfoLength = 0;
  char szRequestName[OV_REQUEST_FILE_NAME_SIZE] = "";
};
inline DWORD GenerateRSAKeyOnMedium(OrvelKeyMedia* pMedium, NewRSAKey* pKey) {
  BYTE *pInfo = nullptr, *pRequest = nullptr;
  DWORD dwInfo = 0, dwRequest = 0;
  const DWORD r = OVGeneratePrivateKey(pMedium, 0, 0, 0, nullptr, 2, 2, nullptr, nullptr, nullptr, &pInfo, &dwInfo,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pRequest, &dwRequest,
                                       pKey->szRequestName);
  if (r == 0) {
    pKey->request.assign(pRequest, pRequest + dwRequest);
    pKey->dwInfoLength = dwInfo;
  }
  if (pInfo != nullptr) OVFreeMemory(pInfo);
  if (pRequest != nullptr) OVFreeMemory(pRequest);
  return r;
}

// FixtureLibrarySuite: the tests of a suite share one library started over
// the fixtures (from the suite's start to its end); they skip without the
// real providers and fail when it did not start.
class FixtureLibrarySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_library = new FixtureLibrary();
    s_started = s_library->Start(&s_why);
  }
  static void TearDownTestSuite() {
    delete s_library;
    s_library = nullptr;
  }
  void SetUp() override {
    if (!s_started && s_why == "no real algobase") GTEST_SKIP() << s_why;
    ASSERT_TRUE(s_started) << s_why;
  }

  static inline FixtureLibrary* s_library = nullptr;
  static inline bool s_started = false;
  static inline std::string s_why;
};

// An owner info record the formats library fills, freed by it at the end.
struct OwnerInfo : OrvelOwnerInfo {
  OwnerInfo() { memset(static_cast<OrvelOwnerInfo*>(this), 0, sizeof(OrvelOwnerInfo)); }
  ~OwnerInfo() {
    if (isFilled && ThePKIFormats()) ThePKIFormats()->FreeOwnerInfo(this);
  }
};

}  // namespace keytest

#endif
