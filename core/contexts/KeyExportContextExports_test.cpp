// The key exports of private-key contexts over the shared fixtures: the
// identifier list a key context gives is what its PFX export takes (openssl
// reads the PFX, the library reads it back and signs with it); identifier
// texts are parsed as the 96-character form or right-aligned shorter ones;
// a key leaves through a file only into a new file of the owner's alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "contexts/KeyIdentifierTexts.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "contexts/testing/FixtureContextTestSupport.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// The items of a list text, up to its empty item.
std::vector<std::string> Items(const char* pszList) {
  std::vector<std::string> items;
  for (const char* p = pszList; *p != '\0'; p += strlen(p) + 1)
    items.emplace_back(p);
  return items;
}

class KeyExportContextTest : public contexttest::FixtureContextTest {
 protected:
  void SetUp() override {
    FixtureContextTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    const uint32_t one = 1;
    ASSERT_EQ(OVCtxSetParameter(h, "ExportableContext", &one, sizeof one), 0u);
  }
  // The user's PFX read into a key context of the exportable context.
  void* Read(FixtureUser user, void* hContext = nullptr) {
    const Bytes pfx = SigningFixtures::Read(s_library->Fixtures().Container(user, FixtureContainer::PFX));
    void* hKey = nullptr;
    EXPECT_EQ(OVCtxReadPrivateKeyBinary(hContext != nullptr ? hContext : h, pfx.data(), DWORD(pfx.size()),
                                        SigningFixtures::Password(), &hKey, nullptr),
              0u);
    if (hKey != nullptr)
      m_keys.push_back(hKey);
    return hKey;
  }
  // The identifier list of the key's first entry.
  std::string List(void* hKey, DWORD* pdwCount) {
    char* pszList = nullptr;
    EXPECT_EQ(OVCtxEnumPrivateKeyInfo(hKey, 0, nullptr, nullptr, pdwCount, &pszList), 0u);
    if (pszList == nullptr)
      return "";
    std::string list;
    for (const std::string& item : Items(pszList)) {
      list += item;
      list += '\0';
    }
    list += '\0';
    OVCtxFreeMemory(hKey, pszList);
    return list;
  }
};

TEST_F(KeyExportContextTest, TheIdentifierListOfAKeyIsWhatItsPFXExportTakes) {
  const ovtest::TempFolder& dir = s_library->Folder();
  void* hPlain = nullptr;
  ASSERT_EQ(OVCtxCreate(&hPlain), 0u);
  for (const FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    void* hKey = Read(user);
    ASSERT_NE(hKey, nullptr);
    // The key information and the list come together or alone.
    BYTE* pInfo = nullptr;
    DWORD dwInfo = 0, dwCount = 0;
    char* pszList = nullptr;
    ASSERT_EQ(OVCtxEnumPrivateKeyInfo(hKey, 0, &pInfo, &dwInfo, &dwCount, &pszList), 0u);
    EXPECT_NE(pInfo, nullptr);
    EXPECT_GT(dwInfo, 0u);
    ASSERT_NE(pszList, nullptr);
    const std::vector<std::string> items = Items(pszList);
    ASSERT_EQ(items.size(), dwCount);
    ASSERT_GE(dwCount, 1u);
    for (const std::string& item : items) {
      EXPECT_EQ(item.size(), 96u);
      for (size_t i = 0; i < item.size(); ++i)
        EXPECT_TRUE(i % 3 == 2 ? item[i] == ' ' : isxdigit((unsigned char)item[i]) && !islower((unsigned char)item[i]))
            << item;
    }
    OVCtxFreeMemory(hKey, pInfo);
    EXPECT_EQ(OVCtxEnumPrivateKeyInfo(hKey, 5, nullptr, nullptr, &dwCount, nullptr), 7u);

    // One item too many is refused; the list as given is taken.
    BYTE* pPFX = nullptr;
    DWORD dwPFX = 0;
    EXPECT_EQ(OVCtxExportPrivateKeyPFXContainer(hKey, "export pw", 0, DWORD(items.size() + 1), 1, pszList, &pPFX,
                                                &dwPFX),
              2u);
    EXPECT_EQ(OVCtxExportPrivateKeyPFXContainer(hKey, "export pw", 0, 1, 1, nullptr, &pPFX, &dwPFX), 2u);
    EXPECT_EQ(pPFX, nullptr);
    ASSERT_EQ(OVCtxExportPrivateKeyPFXContainer(hKey, "export pw", 0, DWORD(items.size()), 1, pszList, &pPFX,
                                                &dwPFX),
              0u);
    OVCtxFreeMemory(hKey, pszList);
    const Bytes pfx(pPFX, pPFX + dwPFX);
    OVCtxFreeMemory(hKey, pPFX);

    dir.Write("out.p12", pfx);
    dir.Write("own.cer", SigningFixtures::Read(s_library->Fixtures().Certificate(user)));
    ASSERT_TRUE(dir.Run("openssl pkcs12 -info -nodes -in out.p12 -passin pass:'export pw' -out out.pem 2>/dev/null "
                        "&& grep -q 'BEGIN PRIVATE KEY' out.pem && openssl pkey -in out.pem -pubout -out a.pub && "
                        "openssl x509 -inform DER -in own.cer -pubkey -noout -out b.pub && cmp -s a.pub b.pub"));

    // Read back into a context of its own, the key signs as its certificate says.
    void* hBack = nullptr;
    ASSERT_EQ(OVCtxReadPrivateKeyBinary(hPlain, pfx.data(), DWORD(pfx.size()), "export pw", &hBack, nullptr), 0u);
    m_keys.push_back(hBack);
    const char data[] = "signed after the round trip";
    BYTE* pSigned = nullptr;
    ULONGLONG qwSigned = 0;
    const ULONGLONG qwAlgorithm = user == FixtureUser::RSA ? 2 : 3;
    ASSERT_EQ(OVCtxSignData(hBack, qwAlgorithm, reinterpret_cast<const BYTE*>(data), sizeof data, 1, 1, &pSigned,
                            &qwSigned),
              0u);
    EXPECT_EQ(OVCtxVerifyData(hPlain, reinterpret_cast<const BYTE*>(data), sizeof data, 0, pSigned, qwSigned,
                              nullptr),
              0u);
    OVCtxFreeMemory(hPlain, pSigned);
  }
  OVCtxFree(hPlain);
}

TEST_F(KeyExportContextTest, IdentifierTextsAreRightAlignedAndANullOneIsRefused) {
  SPKIFormats* f = ThePKIFormats();
  BYTE id[32];
  ASSERT_TRUE(ParseKeyIDText(f, "AB cd", id));
  const BYTE aligned[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD};
  EXPECT_EQ(memcmp(id, aligned, 32), 0);
  // No identifiers: the list is its empty item alone.
  char* pszEmpty = nullptr;
  ASSERT_EQ(MakeKeyIDList(f, nullptr, 0, &pszEmpty), 0u);
  EXPECT_EQ(pszEmpty[0], '\0');
  f->FreeMemory(pszEmpty);

  void* hKey = Read(FixtureUser::RSA);
  ASSERT_NE(hKey, nullptr);
  DWORD dwCount = 0;
  const std::string list = List(hKey, &dwCount);
  ASSERT_EQ(dwCount, 1u);
  const std::string first(list.c_str());
  struct Row {
    const char* what;
    const char* text;
    DWORD result;
  } rows[] = {{"the key's identifier", first.c_str(), 0},
              {"no text", nullptr, 2},
              {"not an identifier", "zz", 33},
              {"an identifier no certificate has", "AB CD", 51}};
  const Bytes own = SigningFixtures::Read(s_library->Fixtures().Certificate(FixtureUser::RSA));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OrvelCertificateInfoEx* pInfo = nullptr;
    BYTE* pCertificate = nullptr;
    DWORD dwLength = 0;
    EXPECT_EQ(OVCtxGetCertificateFromPrivateKey(hKey, row.text, &pInfo, &pCertificate, &dwLength), row.result);
    if (row.result == 0) {
      ASSERT_NE(pInfo, nullptr);
      EXPECT_EQ(Bytes(pCertificate, pCertificate + dwLength), own);
      OVCtxFreeCertificateInfoEx(hKey, pInfo);
      OVCtxFreeMemory(hKey, pCertificate);
    } else {
      EXPECT_EQ(pInfo, nullptr);
      EXPECT_EQ(pCertificate, nullptr);
    }
    if (row.result == 51)
      continue;
    // The key container export parses its identifier alike.
    BYTE* pContainer = nullptr;
    DWORD dwContainer = 0;
    EXPECT_EQ(OVCtxExportPrivateKeyContainer(hKey, "export pw", row.text, &pContainer, &dwContainer), row.result);
    EXPECT_EQ(pContainer != nullptr, row.result == 0);
    OVCtxFreeMemory(hKey, pContainer);
  }
}

// A key written to a file goes only into a new file readable by its owner
// alone: an existing file or any link in its place is left as it is, and the
// failure is 2.
TEST_F(KeyExportContextTest, AKeyFileIsANewFileOfTheOwnersAlone) {
  const ovtest::TempFolder& dir = s_library->Folder();
  void* hKey = Read(FixtureUser::ECDSA);
  ASSERT_NE(hKey, nullptr);
  DWORD dwCount = 0;
  const std::string list = List(hKey, &dwCount);
  ASSERT_EQ(dwCount, 1u);
  const Bytes before = {'o', 'l', 'd'};
  dir.Write("existing.bin", before);
  dir.Write("target.bin", before);
  ASSERT_EQ(symlink(dir.Path("target.bin").c_str(), dir.Path("link.bin").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path("nowhere.bin").c_str(), dir.Path("dangling.bin").c_str()), 0);
  struct Row {
    const char* name;
    DWORD result;
  } rows[] = {{"new.p12", 0}, {"existing.bin", 2}, {"link.bin", 2}, {"dangling.bin", 2}};
  for (const bool bPFX : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (bPFX ? " PFX" : " container"));
      const std::string path = dir.Path(row.name);
      const DWORD r = bPFX ? OVCtxExportPrivateKeyPFXContainerFile(hKey, "export pw", 0, 1, 0, list.data(),
                                                                   path.c_str())
                           : OVCtxExportPrivateKeyContainerFile(hKey, "export pw", list.c_str(), path.c_str());
      EXPECT_EQ(r, row.result);
      if (row.result == 0) {
        struct stat st = {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_GT(st.st_size, 0);
        if (bPFX) {
          EXPECT_TRUE(dir.Run(std::string("openssl pkcs12 -info -nodes -in ") + row.name +
                              " -passin pass:'export pw' -out /dev/null 2>/dev/null"));
        }
        ASSERT_EQ(unlink(path.c_str()), 0);
      }
    }
    EXPECT_EQ(dir.Read("existing.bin"), before);
    EXPECT_EQ(dir.Read("target.bin"), before);
    EXPECT_NE(access(dir.Path("nowhere.bin").c_str(), F_OK), 0);
  }
}

}  // namespace
