// ov: own unit (file-local names shared with other files)
// Two-party DSTU 4145 signing through the context exports: each party's
// share in a key context of one library context, the couple-sign handles
// living between the steps (past the OVCtxFree of their owner) until
// OVCtxFreeCoupleSign, and the signature verifying under the joint key only.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cms/testing/CoupleSignTestSupport.h"
#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "contexts/testing/LibraryContextTestSupport.h"
#include "frame/CtxRegistriesStartup.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Taken(void* hHandle, BYTE* p, DWORD n) {
  Bytes b(p, p + n);
  OVCtxFreeMemory(hHandle, p);
  return b;
}

size_t RegisteredCoupleSigns() {
  size_t n = 0;
  CoupleSignContextRegistry()->ForEachEntry([&](OVObject*) { ++n; });
  return n;
}

class CoupleSignExports : public contexttest::LibraryContextTest {
 protected:
  void SetUp() override {
    contexttest::LibraryContextTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(m_curve.Make("M257_PB"));
    m_hClientKey = Share(m_clientPublic);
    m_hServerKey = Share(m_serverPublic);
    ASSERT_NE(m_hClientKey, nullptr);
    ASSERT_NE(m_hServerKey, nullptr);
    m_joint.assign(DSTU4145_PUBLIC_KEY_BYTES, 0);
    ASSERT_EQ(ProviderFacades::National()->DSTU4145CoupleMakeCommonKey(&m_curve.p, &m_curve.r, m_clientPublic.data(),
                                                                        m_serverPublic.data(), m_joint.data()),
              CSP_OK);
    for (size_t i = 0; i < m_hash.size(); ++i)
      m_hash[i] = (uint8_t)(0x3C ^ (i * 11));
  }
  void TearDown() override {
    OVCtxFreePrivateKey(m_hClientKey);
    OVCtxFreePrivateKey(m_hServerKey);
    m_curve.parameters.Reset();
    contexttest::LibraryContextTest::TearDown();
  }

  // A new share as a key context of h, registered as the read exports do.
  void* Share(Bytes& publicKey) {
    ov::RefHolder<IPKIPrivateKey> key(m_curve.NewShare(&publicKey));
    if (!key)
      return nullptr;
    OVContext& owner = *static_cast<OVContext*>(h);
    auto* pKeyContext = new OVPrivateKeyContext(&owner);
    pKeyContext->AddRef();
    pKeyContext->SetPrivateKey(key.get());
    const bool bAdded = owner.AddChild(OVContext::kKeyTable, pKeyContext) &&
                        PrivateKeyContextRegistry()->AddChild(pKeyContext, &owner);
    pKeyContext->Release();
    return bAdded ? pKeyContext : nullptr;
  }

  CSPResult Verify(const Bytes& signature, const Bytes& publicKey) {
    BYTE field[DSTU4145_MAX_SIGNATURE_BYTES] = {};
    if (signature.size() > sizeof field)
      return CSP_BAD_ARGUMENT;
    memcpy(field, signature.data(), signature.size());
    return ProviderFacades::National()->DSTU4145VerifySignature(m_hash.data(), &m_curve.p, &m_curve.r, publicKey.data(),
                                                                field);
  }

  // Both steps 1: the couple-sign handles and the server's answer.
  Bytes StepsOne(void** phClient, void** phServer) {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVCtxClientCreateCoupleSignStep1(m_hClientKey, 1, &p, &n, phClient), 0u);
    const Bytes hello = Taken(*phClient, p, n);
    EXPECT_EQ(OVCtxServerCreateCoupleSignStep1(m_hServerKey, 1, m_hash.data(), (DWORD)m_hash.size(), hello.data(),
                                               (DWORD)hello.size(), &p, &n, phServer),
              0u);
    return Taken(*phServer, p, n);
  }

  coupletest::NationalCurve m_curve;
  void* m_hClientKey = nullptr;
  void* m_hServerKey = nullptr;
  Bytes m_clientPublic, m_serverPublic, m_joint;
  Bytes m_hash = Bytes(32);
};

TEST_F(CoupleSignExports, TheHandlesOutliveTheirOwnerAndTheSignatureIsTheJointKeys) {
  void *hClient = nullptr, *hServer = nullptr;
  const Bytes answer = StepsOne(&hClient, &hServer);
  ASSERT_NE(hClient, nullptr);
  ASSERT_NE(hServer, nullptr);
  EXPECT_EQ(RegisteredCoupleSigns(), 2u);
  // The owner's handle goes; its children and their handles stay.
  OVCtxFree(h);
  h = nullptr;

  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVCtxClientCreateCoupleSignStep2(hClient, answer.data(), (DWORD)answer.size(), &p, &n), 0u);
  const Bytes last = Taken(hClient, p, n);
  ASSERT_EQ(OVCtxServerCreateCoupleSignStep2(hServer, last.data(), (DWORD)last.size(), &p, &n), 0u);
  const Bytes signature = Taken(hServer, p, n);
  EXPECT_EQ(Verify(signature, m_joint), CSP_OK);
  EXPECT_EQ(Verify(signature, m_clientPublic), CSP_BAD_SIGNATURE);
  EXPECT_EQ(Verify(signature, m_serverPublic), CSP_BAD_SIGNATURE);

  for (void* hCouple : {hClient, hServer}) {
    OVCtxFreeCoupleSign(hCouple);
    OVCtxFreeCoupleSign(hCouple);
  }
  EXPECT_EQ(RegisteredCoupleSigns(), 0u);
  EXPECT_EQ(OVCtxServerCreateCoupleSignStep2(hServer, last.data(), (DWORD)last.size(), &p, &n), 2u);
}

TEST_F(CoupleSignExports, RefusedStepsLeaveNoHandleAndTheExFormTakesTheCallersEncoding) {
  BYTE* p = nullptr;
  DWORD n = 0;
  void* hCouple = nullptr;
  struct Case {
    const char* name;
    ULONGLONG qwAlgorithm;
    void** phCouple;
    DWORD expected;
  };
  const Case cases[] = {
      {"RSA", 2, &hCouple, 65534},
      {"no handle output", 1, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OVCtxClientCreateCoupleSignStep1(m_hClientKey, c.qwAlgorithm, &p, &n, c.phCouple), c.expected);
    EXPECT_EQ(hCouple, nullptr);
    EXPECT_EQ(RegisteredCoupleSigns(), 0u);
  }
  EXPECT_EQ(OVCtxClientCreateCoupleSignStep1(h, 1, &p, &n, &hCouple), 2u);
  EXPECT_EQ(hCouple, nullptr);
  // The joint key of a request is ECDSA only and leaves no handle.
  const Bytes request(64, 0x30);
  BYTE *pRequest = nullptr, *pHash = nullptr;
  DWORD dwRequest = 0, dwHash = 0;
  EXPECT_EQ(OVCtxServerCreateCoupleCRBegin(m_hServerKey, 1, 4, request.data(), (DWORD)request.size(), &pRequest,
                                           &dwRequest, &pHash, &dwHash),
            65534u);
  EXPECT_EQ(OVCtxServerCreateCoupleCRBegin(m_hClientKey, 3, 4, request.data(), (DWORD)request.size(), &pRequest,
                                           &dwRequest, &pHash, &dwHash),
            2u);
  EXPECT_EQ(RegisteredCoupleSigns(), 0u);

  // A national signature has one form: the Ex form passes the caller's
  // encoding, which the step refuses; the plain form passes none. The
  // refused step leaves the handle registered.
  void *hClient = nullptr, *hServer = nullptr;
  const Bytes answer = StepsOne(&hClient, &hServer);
  ASSERT_EQ(OVCtxClientCreateCoupleSignStep2(hClient, answer.data(), (DWORD)answer.size(), &p, &n), 0u);
  const Bytes last = Taken(hClient, p, n);
  EXPECT_EQ(OVCtxServerCreateCoupleSignStep2Ex(hServer, last.data(), (DWORD)last.size(), 1, &p, &n), 65534u);
  // The client's handle is not the server's party.
  EXPECT_EQ(OVCtxServerCreateCoupleSignStep2(hClient, last.data(), (DWORD)last.size(), &p, &n), 2u);
  EXPECT_EQ(RegisteredCoupleSigns(), 2u);
  OVCtxFreeCoupleSign(hClient);
  OVCtxFreeCoupleSign(hServer);
  EXPECT_EQ(RegisteredCoupleSigns(), 0u);
}

}  // namespace
