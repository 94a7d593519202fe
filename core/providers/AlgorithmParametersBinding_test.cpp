#include "AlgorithmParametersBinding.h"

#include <gtest/gtest.h>

#include "CSPI.h"

namespace {

// A key object whose parameter interface holds a given set (or fails).
class FakeKey : public IPKIParameterSetI {
 public:
  DWORD Release() override { return --refs; }
  DWORD QueryInterface(DWORD id, void** pp) override {
    if (id != PKI_IID_PARAMETER_SET_I) return 1;
    ++refs;
    *pp = static_cast<IPKIParameterSetI*>(this);
    return 0;
  }
  DWORD Reserved2() override { return 0; }
  DWORD Reserved3() override { return 0; }
  DWORD Reserved4() override { return 0; }
  DWORD Reserved5() override { return 0; }
  DWORD Reserved6() override { return 0; }
  DWORD Reserved7() override { return 0; }
  DWORD GetKind() override { return 0x0D; }
  DWORD GetSet(DWORD, AlgorithmParameterSet* p) override {
    *p = held;
    return fail ? 1 : 0;
  }
  int refs = 1;
  bool fail = false;
  AlgorithmParameterSet held = {};
};

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_cspi.Initialize(), 0u);
    ASSERT_EQ(m_cspi.InitializePRNG(nullptr, nullptr, nullptr), 0u);
    ASSERT_TRUE(m_cspi.Parameters()->GetStandardECDSAParameters(4, m_params));
    ASSERT_EQ(m_cspi.ECDSAGenerateKeys(m_params, m_d, m_q), 0u);
  }
  CSPI m_cspi;
  BYTE m_params[INTL_ECDSA_PARAMETERS_SIZE], m_d[76], m_q[152];
};

TEST_F(Binding, EmptySetTakesTheDefaultGeneratorAndReleasesTheKey) {
  FakeKey key;
  {
    AlgorithmParametersBinding b;
    AlgorithmParametersBinding::BindCSPI(&b, &m_cspi, &key, 1, 1);
    EXPECT_EQ(b.initialised, 1u);
    EXPECT_EQ(b.kind, 4u);
    EXPECT_EQ(b.set.hGenerator, m_cspi.DefaultGenerator());
    EXPECT_EQ(key.refs, 1) << "the interface was dropped";
    EXPECT_EQ(b.ECDSACheckPrivateKey(m_params, m_d, m_q), 0u);
  }
  FakeKey own;
  own.held.hGenerator = m_cspi.DefaultGenerator();
  {
    AlgorithmParametersBinding b;
    AlgorithmParametersBinding::BindCSPI(&b, &m_cspi, &own, 0, 0);
    EXPECT_EQ(own.refs, 2);
    EXPECT_EQ(b.kind, 5u);
    EXPECT_EQ(b.ECDSAGetPublicKey(m_params, m_d, m_q), 0u);
  }
  EXPECT_EQ(own.refs, 1);
}

TEST_F(Binding, UnusableBindingsGive2) {
  FakeKey broken;
  broken.fail = true;
  AlgorithmParametersBinding b;
  AlgorithmParametersBinding::BindCSPI(&b, &m_cspi, &broken, 1, 1);
  EXPECT_EQ(b.initialised, 0u);
  EXPECT_EQ(broken.refs, 1);
  EXPECT_EQ(b.ECDSACheckPrivateKey(m_params, m_d, m_q), 2u);
  AlgorithmParametersBinding none;
  AlgorithmParametersBinding::BindCSPI(&none, &m_cspi, nullptr, 0, 0);
  EXPECT_EQ(none.RSAGetPublicKey(m_params, m_d, m_q), 2u) << "no set and no default allowed";
}

}  // namespace
