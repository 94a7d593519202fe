// Key media through the service's own entry over the real core library:
// a key folder and a SoftHSM2 token listed with the names pkcs11-tool
// shows, a key read from media fixed in the settings only after the user
// allowed it, a key destroyed on its folder after Yes, and a Java KeyStore
// entry made by keytool handed to a page only after Yes.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "OVSignRPC.h"
#include "RPCServicePage.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "tokenio/KeyMediaInterface.h"

namespace keymediaservice {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using rpctest::After;
using rpctest::MethodCode;
using rpctest::MethodResult;

// The tests look for this origin as a literal in the question texts, so both change together.
const char kOrigin[] = "https://a.example";
// All bits set, a value the enumeration from 0 in SetUp does not reach; it marks a media type that
// was not found.
constexpr DWORD kNoType = ~DWORD(0);

// A text as the service writes it into JSON: "/" as "\/".
std::string Json(std::string text) {
  // After the insert the slash sits at at + 1, so the search resumes at at + 2; starting one
  // earlier would find the same slash forever. "/a/b" becomes "\/a/b", the search from 2 finds the
  // slash at 3, and the result is "\/a\/b".
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 2))
    text.insert(at, 1, '\\');
  return "\"" + text + "\"";
}
// The password goes in unescaped, so it must hold no quote or backslash.
std::string KeyMedia(DWORD dwType, DWORD dwDevice, const std::string& password) {
  return R"({"className":"OrvelKeyMedia","classVersion":1,"classFields":{"typeIndex":)" + std::to_string(dwType) +
         ",\"devIndex\":" + std::to_string(dwDevice) + ",\"password\":\"" + password + "\"}}";
}

// Names come in readdir order, unsorted, without dot entries. A folder that cannot be opened gives
// the same empty list as an empty one.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Each test gets its own settings, folder medium and service, while the signing fixtures and the
// SoftHSM2 token are made once and shared by the suite.
class KeyMediaService : public rpctest::ServicePage {
 protected:
  KeyMediaService() : ServicePage(kOrigin) {}
  static void SetUpTestSuite() {
    // Failure is only recorded here: SetUp asserts the pointer and prints s_why.
    s_fixtures = SigningFixtures::Get(&s_why);
    // SoftHSM2 reads its configuration when the library first loads it.
    tokeniotest::SoftHsm& hsm = tokeniotest::SoftHsm::Get();
    s_token = hsm.NewToken("2468", "97531");
  }

  void SetUp() override {
    ASSERT_NE(s_fixtures, nullptr) << s_why;
    // The medium is a subfolder, so the tool outputs and key files that tests write into m_dir
    // never show up in FilesIn(m_media).
    m_media = m_dir.Path("media");
    ASSERT_EQ(mkdir(m_media.c_str(), 0700), 0);
    m_settings.SetList(KM_SETTINGS_FILE_MEDIA, "Folders", {m_media});
    // Without a token the module stays unset and the tests that use only the folder or a KeyStore
    // still run; the listing test asserts the token itself.
    if (!s_token.empty())
      m_settings.SetText(KM_SETTINGS_PKCS11, "Module", tokeniotest::SoftHsmModule());
    // The folder list and the module are written before the service starts and before the types
    // are enumerated below.
    StartService();
    ASSERT_EQ(m_pLibrary->OVSetFileStoreSettings(s_fixtures->StoreDir().c_str(), TRUE, FALSE, FALSE, FALSE, FALSE,
                                                 FALSE, 3600),
              0u);
    ASSERT_TRUE(rpctest::NoServers(m_pLibrary));
    char szName[257] = {};
    // Type indexes are looked up by name instead of being assumed; any code other than 0 ends the
    // loop.
    for (DWORD i = 0; m_pLibrary->OVEnumKeyMediaTypes(i, szName) == 0; ++i) {
      if (std::string(szName) == KM_TYPE_FILE_MEDIA)
        m_dwFolderType = i;
      if (std::string(szName) == KM_TYPE_PKCS11)
        m_dwTokenType = i;
    }
    // Only the folder type is required of every test; the token type is checked where it is used.
    ASSERT_NE(m_dwFolderType, kNoType);
  }
  // Puts the national user's key into the folder medium.
  void SaveKeyToFolder() {
    // The key is saved through the library directly, not by a page's request, so the question
    // counts in the tests cover only what the page asked for.
    const Bytes key = SigningFixtures::Read(s_fixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own));
    ASSERT_FALSE(key.empty());
    // Zero-filling leaves the device index at 0, which is m_media, the only folder in the
    // settings.
    OrvelKeyMedia medium = {};
    medium.dwTypeIndex = m_dwFolderType;
    snprintf(medium.szPassword, sizeof medium.szPassword, "%s", SigningFixtures::Password());
    ASSERT_EQ(m_pLibrary->OVSavePrivateKey(key.data(), key.size(), &medium), 0u);
    ASSERT_FALSE(FilesIn(m_media).empty());
  }
  Bytes Decode(const std::string& text) { return rpctest::DecodeJSONBase64(m_pService, text); }

  // Static because SetUpTestSuite runs without a test object.
  static const SigningFixtures* s_fixtures;
  static std::string s_why;
  static std::string s_token;
  // The service's settings file, which tokenio reads too.
  tokeniotest::TestSettings m_settings;
  ovtest::TempFolder m_dir{"ovrpckeymedia_"};
  std::string m_media;
  DWORD m_dwFolderType = kNoType;
  DWORD m_dwTokenType = kNoType;
};
const SigningFixtures* KeyMediaService::s_fixtures = nullptr;
std::string KeyMediaService::s_why;
std::string KeyMediaService::s_token;

TEST_F(KeyMediaService, TheFolderAndTheTokenAreListedAsPkcs11ToolNamesThem) {
  ASSERT_FALSE(s_token.empty()) << "softhsm2";
  ASSERT_NE(m_dwTokenType, kNoType);
  // pkcs11-tool's label and serial of the token.
  ASSERT_TRUE(m_dir.Run("pkcs11-tool --module " + tokeniotest::SoftHsmModule() + " --list-slots > slots.txt 2>&1"));
  const Bytes slots = m_dir.Read("slots.txt");
  const std::string listing(slots.begin(), slots.end());
  // The label is matched up to its line end, so a longer label that merely begins with this one
  // does not count. The spacing is pkcs11-tool's own column layout.
  const size_t at = listing.find("token label        : " + s_token + "\n");
  ASSERT_NE(at, std::string::npos) << listing;
  // Cutting the listing at the label first makes this the serial of our token and not that of an
  // earlier slot.
  const std::string serial = After(listing.substr(at), "serial num         : ", "\n");
  ASSERT_FALSE(serial.empty()) << listing;

  const std::string types = InSession("GetKeyMediaTypes", "[]");
  ASSERT_EQ(MethodCode(types), "0") << types;
  EXPECT_NE(MethodResult(types).find("\"" KM_TYPE_FILE_MEDIA "\""), std::string::npos) << types;
  const std::string token = MethodResult(InSession("EnumKeyMediaTypes", "[" + std::to_string(m_dwTokenType) + "]"));
  EXPECT_EQ(token, "\"" KM_TYPE_PKCS11 "\"");
  // The folder by its path, the token by its label and serial.
  const std::string folder =
      InSession("EnumKeyMediaDevices", "[" + std::to_string(m_dwFolderType) + ",0]");
  EXPECT_EQ(MethodResult(folder), Json(m_media)) << folder;
  // One folder is configured, so index 1 is past the end, and the expected answer is an empty
  // text, not null.
  EXPECT_EQ(MethodResult(InSession("EnumKeyMediaDevices", "[" + std::to_string(m_dwFolderType) + ",1]")), "\"\"");
  const std::string devices = InSession("GetKeyMediaDevices", "[null]");
  ASSERT_EQ(MethodCode(devices), "0") << devices;
  // The brackets right around the path show that m_media is the only device in its list.
  EXPECT_NE(MethodResult(devices).find("[" + Json(m_media) + "]"), std::string::npos) << devices;
  // The expected form is the label, a space and the serial in parentheses: label "T" with serial
  // "12" reads "T (12)".
  EXPECT_NE(MethodResult(devices).find("\"" + s_token + " (" + serial + ")\""), std::string::npos)
      << devices << "\n" << listing;
}

TEST_F(KeyMediaService, AKeyFromFixedMediaIsReadOnlyAfterTheUserAllowedIt) {
  SaveKeyToFolder();
  // The medium, device 0 of the folder type, and its password are fixed here, which is why
  // ReadPrivateKey below takes no parameters.
  ASSERT_EQ(m_pLibrary->OVSetPrivateKeyMediaSettings(2, FALSE, m_dwFolderType, 0, SigningFixtures::Password()), 0u);
  m_questions.answers = {IDNO};
  const std::string refused = InSession("ReadPrivateKey", "[]");
  // 12 is the code of a refused question; the state query below then confirms that no key was
  // loaded.
  EXPECT_EQ(MethodCode(refused), "12") << refused;
  ASSERT_EQ(m_questions.texts.size(), 1u);
  EXPECT_NE(m_questions.texts[0].find(L"https://a.example"), std::wstring::npos);
  EXPECT_EQ(MethodResult(InSession("IsPrivateKeyReaded", "[]")), "false");

  m_questions.answers = {IDYES};
  const std::string read = InSession("ReadPrivateKey", "[]");
  ASSERT_EQ(MethodCode(read), "0") << read;
  EXPECT_EQ(MethodResult(read), "null");
  EXPECT_EQ(MethodResult(InSession("IsPrivateKeyReaded", "[]")), "true");
  const std::string owner = InSession("GetPrivateKeyOwnerInfo", "[]");
  EXPECT_NE(owner.find(SigningFixtures::CommonName(FixtureUser::NationalM257)), std::string::npos) << owner;
  // The own certificates of the key read: the signing one is the fixture's.
  const std::string first = InSession("EnumOwnCertificates", "[0]");
  EXPECT_NE(first.find("\"className\":\"OrvelCertificateInfoEx\""), std::string::npos) << first;
  // An index past the last own certificate gives a null result.
  EXPECT_EQ(MethodResult(InSession("EnumOwnCertificates", "[9]")), "null");
  const std::string own = InSession("GetOwnCertificate", "[null,null]");
  // Base64 contains no quote, so the next quote ends the data.
  EXPECT_EQ(Decode(After(own, "\"data\":\"", "\"")),
            SigningFixtures::Read(s_fixtures->Certificate(FixtureUser::NationalM257)))
      << own;
  // Without a key the owner is the library's catch-all code.
  InSession("ResetPrivateKey", "[]");
  EXPECT_EQ(MethodCode(InSession("GetPrivateKeyOwnerInfo", "[]")), "65535");
}

TEST_F(KeyMediaService, AKeyIsDestroyedOnItsFolderOnlyAfterYes) {
  SaveKeyToFolder();
  // Taken before any question, this list serves twice: it must be unchanged after No, and each
  // name in it must be gone after Yes.
  const std::vector<std::string> before = FilesIn(m_media);
  const std::string params = "[" + KeyMedia(m_dwFolderType, 0, SigningFixtures::Password()) + "]";
  EXPECT_EQ(MethodResult(InSession("IsPrivateKeyExists", params)), "true");
  EXPECT_EQ(MethodResult(InSession("IsHardwareKeyMedia", params)), "false");
  // The key information the medium keeps beside the key, and no key data.
  const std::string info = InSession("GetKeyInfo", params);
  const size_t cbInfo = Decode(After(info, "\"privateKeyInfo\":\"", "\"")).size();
  EXPECT_TRUE(cbInfo == 112 || cbInfo == 144) << info;
  EXPECT_NE(info.find("\"privateKey\":null"), std::string::npos) << info;
  m_questions.answers = {IDNO};
  EXPECT_EQ(MethodCode(InSession("DestroyPrivateKey", params)), "12");
  EXPECT_EQ(FilesIn(m_media), before);
  // A single question so far also proves that the three queries above asked the user nothing.
  ASSERT_EQ(m_questions.texts.size(), 1u);
  EXPECT_NE(m_questions.texts[0].find(L"знищення ос. ключа"), std::wstring::npos);

  m_questions.answers = {IDYES};
  const std::string destroyed = InSession("DestroyPrivateKey", params);
  ASSERT_EQ(MethodCode(destroyed), "0") << destroyed;
  // Each earlier name is tested, not whether the folder is empty.
  for (const std::string& name : before)
    EXPECT_EQ(access((m_media + "/" + name).c_str(), F_OK), -1) << name;
  EXPECT_EQ(MethodResult(InSession("IsPrivateKeyExists", params)), "false");
}

TEST_F(KeyMediaService, AJavaKeyStoreKeyReachesThePageOnlyAfterYes) {
  // One JVM start: keytool's own key pair.
  ASSERT_TRUE(m_dir.Run("keytool -genkeypair -storetype JKS -keystore s.jks -storepass storepw -keypass storepw "
                        "-alias signer -keyalg EC -groupname secp256r1 -dname CN=JKS-Signer -validity 2 "
                        ">/dev/null 2>&1"));
  const Bytes store = m_dir.Read("s.jks");
  char* psz = nullptr;
  // The encoded text belongs to the service's allocator; params copies it, so it can be freed
  // right after.
  ASSERT_TRUE(m_pService->Base64Encode(store.data(), static_cast<DWORD>(store.size()), &psz));
  // The second parameter is the alias given to keytool, which selects the entry.
  const std::string params =
      std::string(R"([{"className":"OrvelByteArray","classVersion":1,"classFields":{"data":")") + psz +
      R"("}},"signer"])";
  m_pService->FreeMemory(psz);

  m_questions.answers = {IDNO};
  const std::string refused = InSession("GetJKSPrivateKey", params);
  EXPECT_EQ(MethodCode(refused), "12") << refused;
  // A refusal must carry no part of the key in its answer.
  EXPECT_EQ(MethodResult(refused), "null");
  ASSERT_EQ(m_questions.texts.size(), 1u);
  EXPECT_NE(m_questions.texts[0].find(L"https://a.example"), std::wstring::npos);

  m_questions.answers = {IDYES};
  const std::string given = InSession("GetJKSPrivateKey", params);
  ASSERT_EQ(MethodCode(given), "0") << given;
  EXPECT_NE(given.find("\"className\":\"OrvelJKSPrivateKey\""), std::string::npos) << given;
  m_dir.Write("key.der", Decode(After(given, "\"privateKey\":\"", "\"")));
  // The inner cut keeps only the text from the certificates list to its first closing bracket, so
  // the data found is that of the first certificate and not another field's.
  m_dir.Write("certificate.der", Decode(After(After(given, "\"certificates\":", "]"), "\"data\":\"", "\"")));
  // The key as keytool protected it, and keytool's certificate.
  ASSERT_TRUE(m_dir.Run("openssl asn1parse -inform DER -in key.der > key.txt 2>&1"));
  const Bytes parsed = m_dir.Read("key.txt");
  // asn1parse prints an identifier it has no name for as dotted numbers; finding this one shows
  // the key is still in keytool's protected form.
  EXPECT_NE(std::string(parsed.begin(), parsed.end()).find("1.3.6.1.4.1.42.2.17.1.1"), std::string::npos);
  ASSERT_TRUE(m_dir.Run("openssl x509 -inform DER -in certificate.der -noout -subject > subject.txt"));
  const Bytes subject = m_dir.Read("subject.txt");
  EXPECT_NE(std::string(subject.begin(), subject.end()).find("JKS-Signer"), std::string::npos);
}

}  // namespace keymediaservice
