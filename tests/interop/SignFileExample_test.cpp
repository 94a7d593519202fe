// The README example as a user runs it: one process reads a key from a key
// container and signs a file, a second one verifies the signature against
// the certificate store of the settings; a changed file is refused. The
// README's first run as a newcomer types it, from an empty home. And the
// same road in one process for every fixture user: OVSignData after
// OVReadPrivateKeyFile, OVVerifyData, and openssl's verdict on the RSA and
// ECDSA signatures. The exports that sign with national keys only tell an
// RSA or ECDSA key which export takes it.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "frame/testing/FrameTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

class SignFileExample : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_fixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_fixtures, nullptr) << why;
    ASSERT_TRUE(m_home.Run("mkdir -p orvel store && cp " + m_fixtures->StoreDir() + "/* store/"));
    // The settings the example's processes read: the copy of the fixtures'
    // store, CRLs checked with the CRLs it holds.
    settingstest::TempSettingsFile settings("example");
    ASSERT_EQ(RegSetRegFilePath(m_home.Path("orvel/registry.ini").c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(filestoretest::WriteSettings(m_home.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}));
    RegSetRegFilePath(nullptr);
    m_home.Write("data.bin", std::vector<uint8_t>{'s', 'i', 'g', 'n', ' ', 'm', 'e', '\n'});
  }
  ovtest::ShellResult Example(const std::string& args) {
    // In a subshell: RunShell sends the command's own stderr away, the
    // example's result texts go to its stderr.
    return ovtest::RunShell("(cd " + m_home.Dir() + " && XDG_CONFIG_HOME=" + m_home.Dir() + " OV_LIB_DIR=" OV_LIB_DIR
                            " " SIGN_FILE_EXAMPLE " " + args + " 2>&1)");
  }

  const SigningFixtures* m_fixtures = nullptr;
  ovtest::TempFolder m_home{"example_"};
};

TEST_F(SignFileExample, SignsInOneProcessAndVerifiesInAnother) {
  // The national keys in the own container; openssl's RSA and ECDSA keys as
  // `openssl pkcs12 -export` writes them.
  for (FixtureUser user : {FixtureUser::NationalM257, FixtureUser::NationalM431, FixtureUser::RSA,
                           FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    const bool national = user == FixtureUser::NationalM257 || user == FixtureUser::NationalM431;
    const std::string key =
        m_fixtures->Container(user, national ? FixtureContainer::Own : FixtureContainer::OpenSSLPFX);
    ASSERT_FALSE(key.empty());
    ovtest::ShellResult signed_ =
        Example("sign '" + key + "' '" + SigningFixtures::Password() + "' data.bin data.p7s");
    ASSERT_EQ(signed_.status, 0) << signed_.output;
    ovtest::ShellResult verified = Example("verify data.p7s data.bin");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("good signature by " + SigningFixtures::CommonName(user)), std::string::npos)
        << verified.output;
    // One byte of the file changed: 35, a wrong signature.
    ASSERT_TRUE(m_home.Run("cp data.bin saved.bin && printf X >> data.bin"));
    ovtest::ShellResult refused = Example("verify data.p7s data.bin");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("verify: 35"), std::string::npos) << refused.output;
    ASSERT_TRUE(m_home.Run("mv saved.bin data.bin"));
  }
  // A wrong password is no key.
  ovtest::ShellResult wrong = Example("sign '" + m_fixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own) +
                                      "' '" + SigningFixtures::WrongPassword() + "' data.bin data.p7s");
  EXPECT_EQ(wrong.status, 1) << wrong.output;
}

// The README's block marked "sh first-run", as it stands.
std::string FirstRunCommands() {
  std::ifstream readme(OV_README);
  std::string line, block;
  bool bIn = false;
  int nBlocks = 0;
  while (std::getline(readme, line)) {
    if (!bIn && line == "```sh first-run") {
      bIn = true;
      ++nBlocks;
    } else if (bIn && line == "```") {
      bIn = false;
    } else if (bIn) {
      block += line + "\n";
    }
  }
  return nBlocks == 1 && !bIn ? block : std::string();
}

// Run from a checkout whose build is this one, in a new home folder: no
// settings file, nothing of the test's environment the README does not set.
TEST(FirstRun, TheREADMEBlockSignsAndVerifiesFromAnEmptyHome) {
  const std::string commands = FirstRunCommands();
  ASSERT_FALSE(commands.empty()) << "README.md holds no single \"sh first-run\" block";
  ovtest::TempFolder root{"firstrun_"};
  ASSERT_TRUE(root.Run("mkdir home checkout && ln -s '" OV_BUILD_DIR "' checkout/build"));
  root.Write("first-run.sh", std::vector<uint8_t>(commands.begin(), commands.end()));
  ovtest::ShellResult run = ovtest::RunShell("(cd " + root.Path("checkout") +
                                             " && env -u XDG_CONFIG_HOME -u OV_LIB_DIR HOME=" + root.Path("home") +
                                             " sh -e " + root.Path("first-run.sh") + " 2>&1)");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("good signature by First-run user"), std::string::npos) << run.output;
}

class SignDataRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_fixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_fixtures, nullptr) << why;
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + m_fixtures->StoreDir() + "/* store/"));
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 1, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  void TearDown() override { filestoretest::StopLibrary(); }
  const SigningFixtures* m_fixtures = nullptr;
  ovtest::TempFolder m_dir{"roundtrip_"};
  settingstest::TempSettingsFile m_settings{"roundtrip"};
};

TEST_F(SignDataRoundTrip, EveryFixtureKeySignsWhatVerifies) {
  const std::vector<uint8_t> data = {'r', 'o', 'u', 'n', 'd', ' ', 't', 'r', 'i', 'p', 0, 0xFF};
  m_dir.Write("data.bin", data);
  for (FixtureUser user : {FixtureUser::NationalM257, FixtureUser::NationalM431, FixtureUser::RSA,
                           FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    ASSERT_EQ(OVReadPrivateKeyFile(m_fixtures->Container(user, FixtureContainer::Own).c_str(),
                                   SigningFixtures::Password(), nullptr),
              0u);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVSignData(data.data(), data.size(), nullptr, &p, &n), 0u);
    const std::vector<uint8_t> sign(p, p + n);
    OVFreeMemory(p);
    OrvelSignInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(OVVerifyData(data.data(), data.size(), nullptr, sign.data(), sign.size(), &info), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    const char* cn = info.subjCN;
    EXPECT_EQ(std::string(cn ? cn : ""), SigningFixtures::CommonName(user));
    OVFreeSignInfo(&info);
    std::vector<uint8_t> changed = data;
    changed[0] ^= 1;
    EXPECT_EQ(OVVerifyData(changed.data(), changed.size(), nullptr, sign.data(), sign.size(), nullptr), 35u);
    if (user == FixtureUser::RSA || user == FixtureUser::ECDSA) {
      m_dir.Write("made.der", sign);
      EXPECT_TRUE(m_dir.Run("openssl cms -verify -binary -inform DER -in made.der -content data.bin -CAfile '" +
                            m_fixtures->AuthorityPem(user) + "' -out /dev/null"));
    }
    OVResetPrivateKey();
  }
}

// Each export of the national road, over an RSA and an ECDSA key: 65534,
// not a damaged certificate, and a text that names the export to use.
TEST_F(SignDataRoundTrip, NationalOnlyExportsNameTheExportAnRSAOrECDSAKeyTakes) {
  const std::vector<uint8_t> data = {'n', 'a', 't', 'i', 'o', 'n', 'a', 'l'};
  m_dir.Write("data.bin", data);
  const std::vector<uint8_t> hash(32, 0x5A);
  struct Export {
    const char* name;
    std::function<DWORD()> call;
    const char* rsa;
    const char* ecdsa;
  };
  const Export exports[] = {
      {"OVSignFile", [&] { return OVSignFile(m_dir.Path("data.bin").c_str(), m_dir.Path("data.p7s").c_str(), 1); },
       "OVSignFileRSA", "OVSignDataECDSA"},
      {"OVSignDataInternal",
       [&] {
         BYTE* p = nullptr;
         DWORD n = 0;
         return OVSignDataInternal(1, data.data(), data.size(), nullptr, &p, &n);
       },
       "OVSignDataRSA", "OVSignDataECDSA"},
      {"OVSignHash",
       [&] {
         BYTE* p = nullptr;
         DWORD n = 0;
         return OVSignHash(nullptr, hash.data(), hash.size(), nullptr, &p, &n);
       },
       "OVSignHashRSA", "OVSignDataECDSA"},
      {"OVSignDataContinue", [&] { return OVSignDataContinue(data.data(), data.size()); }, "OVSignDataRSAContinue",
       "OVSignDataECDSA"},
  };
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    ASSERT_EQ(OVReadPrivateKeyFile(m_fixtures->Container(user, FixtureContainer::OpenSSLPFX).c_str(),
                                   SigningFixtures::Password(), nullptr),
              0u);
    OVSetUIMode(TRUE);
    for (const Export& e : exports) {
      SCOPED_TRACE(e.name);
      frametest::BoxCapture shown;
      EXPECT_EQ(e.call(), 65534u);
      ASSERT_EQ(shown.boxes.size(), 1u);
      const std::string& text = shown.boxes[0].text;
      EXPECT_NE(text.find(user == FixtureUser::RSA ? e.rsa : e.ecdsa), std::string::npos) << text;
      EXPECT_NE(text.find("ДСТУ 4145"), std::string::npos) << text;
    }
    OVSetUIMode(FALSE);
    OVResetOperation();
    OVResetPrivateKey();
  }
}

}  // namespace
