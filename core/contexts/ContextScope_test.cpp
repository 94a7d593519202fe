// The scope a context export's frame builds: the key context's key held for
// the operation, the second key only with the couple parameter, the
// context's parameters as the output options, and nothing while the
// registries are not made.

#include "contexts/ContextScope.h"

#include <gtest/gtest.h>

#include "RefHolder.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "providers/ProviderStartup.h"

namespace {

template <class T>
ov::RefHolder<T> NewObject(DWORD dwClass, DWORD dwInterface) {
  ov::RefHolder<T> object;
  EXPECT_EQ(ThePKIFormats()->GetPKIInterface()->CreateInstance(dwClass, dwInterface, object.outVoid()), 0u);
  return object;
}

void SetWord(OVContext& context, const char* pszName, uint32_t dwValue) {
  ASSERT_TRUE(context.SetParameter(pszName, &dwValue, sizeof dwValue));
}

TEST(ContextScope, NotReadyWithoutTheRegistries) {
  OVContext context;
  const OperationScope scope = ContextOperationScope(context, nullptr);
  EXPECT_FALSE(scope.bReady);
  EXPECT_EQ(scope.pFormats, nullptr);
  EXPECT_EQ(scope.key.Key(), nullptr);
}

class ContextScopeTest : public cryptotest::CryptoLibraryTest {
 protected:
  void SetUp() override {
    cryptotest::CryptoLibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    m_owner = new OVContext();
    m_owner->AddRef();
    m_keyContext = new OVPrivateKeyContext(m_owner);
    m_keyContext->AddRef();
    m_key = NewObject<IPKIPrivateKey>(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY);
    m_certificate = NewObject<IPKICertificate>(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE);
    ASSERT_TRUE(m_key && m_certificate);
    m_keyContext->SetPrivateKey(m_key.get());
    m_keyContext->SetOwnCertificate(m_certificate.get());
  }
  void TearDown() override {
    if (m_keyContext != nullptr)
      m_keyContext->Release();
    m_key.Reset();
    m_certificate.Reset();
    if (m_owner != nullptr)
      m_owner->Release();
    cryptotest::CryptoLibraryTest::TearDown();
  }
  OVContext* m_owner = nullptr;
  OVPrivateKeyContext* m_keyContext = nullptr;
  ov::RefHolder<IPKIPrivateKey> m_key;
  ov::RefHolder<IPKICertificate> m_certificate;
};

TEST_F(ContextScopeTest, HoldsTheKeyContextsKeyAndTheLibrarysObjects) {
  const OperationScope scope = ContextOperationScope(*m_owner, m_keyContext);
  ASSERT_TRUE(scope.bReady);
  EXPECT_EQ(scope.key.Key(), m_key.get());
  EXPECT_EQ(scope.key.Certificate(), m_certificate.get());
  EXPECT_EQ(scope.second.Key(), nullptr);
  EXPECT_EQ(scope.pFormats, ThePKIFormats());
  EXPECT_EQ(scope.pCSP, ProviderFacades::National());
  EXPECT_EQ(scope.pCSPI, ProviderFacades::International());
  EXPECT_NE(scope.reporter.Report, nullptr);
  EXPECT_NE(scope.settings.pCaches, nullptr);
  // The scope's own references: the key context may let go of both while
  // the operation runs. One reference here, one in the scope.
  m_keyContext->SetPrivateKey(nullptr);
  m_keyContext->SetOwnCertificate(nullptr);
  m_key->AddRef();
  EXPECT_EQ(m_key->Release(), 2u);
  m_certificate->AddRef();
  EXPECT_EQ(m_certificate->Release(), 2u);
}

TEST_F(ContextScopeTest, TheContextsParametersAreTheOutputOptions) {
  const struct {
    uint32_t dwCheck, dwResolve, dwEncode;
  } cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    SetWord(*m_owner, "CheckPrivateKey", c.dwCheck);
    SetWord(*m_owner, "ResolveOIDs", c.dwResolve);
    SetWord(*m_owner, "EncodeECDSASignValue", c.dwEncode);
    const OperationScope scope = ContextOperationScope(*m_owner, m_keyContext);
    EXPECT_EQ(scope.options.bCheckPrivateKey, c.dwCheck != 0);
    EXPECT_EQ(scope.options.bResolveOIDs, c.dwResolve != 0);
    EXPECT_EQ(scope.options.bEncodeECDSASignValue, c.dwEncode != 0);
    // An empty certificate is no usable one: refused only while the
    // context checks its private key.
    EXPECT_EQ(scope.KeyUsable(scope.key) != 0, c.dwCheck != 0) << c.dwCheck;
  }
}

TEST_F(ContextScopeTest, TheSecondKeyOnlyWithTheCoupleParameter) {
  // Without a second key the couple parameter adds nothing.
  SetWord(*m_owner, "UseCouplePrivateKey", 1);
  EXPECT_EQ(ContextOperationScope(*m_owner, m_keyContext).second.Key(), nullptr);
  // A key context without a key gives a scope without one.
  const OperationScope keyless = ContextOperationScope(*m_owner, nullptr);
  EXPECT_TRUE(keyless.bReady);
  EXPECT_EQ(keyless.key.Key(), nullptr);
  EXPECT_NE(keyless.KeyUsable(keyless.key), 0u);
}

} // namespace
