// A key context over an RSA key made on a SoftHSM2 token (PKCS #11): read
// into the context, it signs on the token through the context's scope what
// openssl verifies under the key's certificate, while pkcs11-tool finds the
// token's objects as they were: nothing copied off, the private key still
// sensitive and never extractable.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CIRules.h"
#include "TestMedia.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SigningExportFrame.h"
#include "contexts/ContextScope.h"
#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

class PrivateKeyContextToken : public ::testing::Test {
 protected:
  void SetUp() override {
    // The token's settings are the ones the library starts with.
    m_pToken = std::make_unique<tokeniotest::TokenMedium>();
    if (!m_pToken->Missing().empty() || ovtest::RunQuiet("command -v pkcs11-tool") != 0) {
      OV_SKIP_UNLESS_CI("missing " << m_pToken->Missing() << " or pkcs11-tool");
    }
    std::string why;
    if (!m_library.Start(&why, true, true)) {
      if (why == "no real algobase")
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_TRUE(keytest::FindKeyMedium(m_pToken->Device(), &m_medium));
    strcpy(m_medium.szPassword, m_pToken->Password().c_str());
  }
  void TearDown() override {
    if (m_hKey != nullptr)
      OVCtxFreePrivateKey(m_hKey);
    if (h != nullptr)
      OVCtxFree(h);
    m_library.Stop();
    m_pToken.reset();
  }

  std::string TokenTool() const {
    const std::string device = m_pToken->Device(), label = device.substr(0, device.find(" ("));
    return "pkcs11-tool --module '" + tokeniotest::SoftHsm::Get().Module() + "' --token-label '" + label +
           "' --login --pin " + m_pToken->Password() + " ";
  }

  keytest::FixtureLibrary m_library;
  std::unique_ptr<tokeniotest::TokenMedium> m_pToken;
  OrvelKeyMedia m_medium = {0, 0, {}};
  void* h = nullptr;
  void* m_hKey = nullptr;
};

TEST_F(PrivateKeyContextToken, AKeyOnTheTokenSignsThereAndNothingLeavesTheToken) {
  // An RSA key made on the token, its certificate issued by the fixtures'
  // RSA authority and kept in the store.
  keytest::NewRSAKey made;
  ASSERT_EQ(keytest::GenerateRSAKeyOnMedium(&m_medium, &made), 0u);
  const ovtest::TempFolder& folder = m_library.Folder();
  folder.Write("token.p10", made.request);
  const std::string ca = m_library.Fixtures().AuthorityPem(FixtureUser::RSA);
  const std::string caKey = ca.substr(0, ca.size() - strlen(".pem")) + ".key";
  ASSERT_TRUE(folder.Run("printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\n"
                         "authorityKeyIdentifier=keyid\\n' > ext && openssl x509 -req -inform DER -in token.p10 "
                         "-CA '" + ca + "' -CAkey '" + caKey + "' -set_serial 0x7A11CE -days 30 -extfile ext "
                         "-outform DER -out token.cer 2>/dev/null"));
  const Bytes certificate = folder.Read("token.cer");
  ASSERT_EQ(OVSaveCertificate(certificate.data(), (DWORD)certificate.size()), 0u);

  const std::string tool = TokenTool();
  const std::string objects = ovtest::Shell(tool + "--list-objects");
  const std::string keys = ovtest::Shell(tool + "--list-objects --type privkey");
  ASSERT_NE(keys.find("tokenio-rsa"), std::string::npos) << keys;

  // Read into a context, with its certificate checked.
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  ASSERT_EQ(OVCtxReadPrivateKey(h, &m_medium, &m_hKey, nullptr), 0u);
  OVPrivateKeyContext& key = *static_cast<OVPrivateKeyContext*>(m_hKey);
  ASSERT_TRUE(key.HasKey(0));

  // The RSA road of the global signing, in the context's scope.
  const Bytes data = {'o', 'n', ' ', 't', 'h', 'e', ' ', 't', 'o', 'k', 'e', 'n'};
  const Blob dataBlob = {(DWORD)data.size(), const_cast<BYTE*>(data.data())};
  BYTE* pSign = nullptr;
  DWORD dwSign = 0;
  ASSERT_EQ(RunInternationalSigningExport(
                ContextOperationScope(*static_cast<OVContext*>(h), &key), SigningOperation::Data, PKI_KEY_RSA, FALSE,
                [&](const SigningKey& k, Blob* pOut) {
                  return SignDataRSAWithKey(k.pKey, k.pCertificate, &dataBlob, FALSE, pOut, TRUE, FALSE);
                },
                nullptr, &pSign, &dwSign),
            0u);
  folder.Write("signed.p7", Bytes(pSign, pSign + dwSign));
  OVFreeMemory(pSign);
  EXPECT_TRUE(folder.Run("openssl cms -verify -inform DER -in signed.p7 -CAfile '" + ca +
                         "' -purpose any -out content.bin 2>/dev/null"));
  EXPECT_EQ(folder.Read("content.bin"), data);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);

  // The token holds what it held: no object made, none copied, the private
  // key still sensitive and never extractable.
  EXPECT_EQ(ovtest::Shell(tool + "--list-objects"), objects);
  const std::string after = ovtest::Shell(tool + "--list-objects --type privkey");
  EXPECT_EQ(after, keys);
  EXPECT_NE(after.find("sensitive"), std::string::npos) << after;
  EXPECT_NE(after.find("never extractable"), std::string::npos) << after;
}

}  // namespace
