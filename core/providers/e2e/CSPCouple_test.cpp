// Two-party DSTU 4145 signing through the facade over the real provider: a
// client and a server, each with a key share, make one signature that the
// ordinary verification accepts under their common key.
#include <gtest/gtest.h>

#include <cstring>

#include "providers/testing/RealCSPTestSupport.h"

namespace {

using realcsp::RealCSPTest;

struct Party {
  BYTE priv[128] = {};
  BYTE pub[76] = {};
};

// One signing session: the client's R, the server's common R, the client's
// S, and the server's signature.
struct Session {
  BYTE clientR[DSTU4145_COUPLE_VALUE_BYTES] = {}, clientValue[DSTU4145_COUPLE_VALUE_BYTES] = {};
  BYTE serverValue[DSTU4145_COUPLE_VALUE_BYTES] = {}, commonR[DSTU4145_COUPLE_VALUE_BYTES] = {};
  BYTE clientS[DSTU4145_COUPLE_VALUE_BYTES] = {};
};

class CoupleSigning : public RealCSPTest {
 protected:
  void SetUp() override {
    RealCSPTest::SetUp();
    if (IsSkipped())
      return;
    RequireEntryPoint("DSTU4145CoupleMakeCommonSign");
    if (IsSkipped())
      return;
    ASSERT_TRUE(csp.Parameters()->GetStandardParameters(TRUE, 6, &p, &r));
    ASSERT_EQ(csp.DSTU4145GenerateKeys(&p, &r, client.priv, client.pub), CSP_OK);
    ASSERT_EQ(csp.DSTU4145GenerateKeys(&p, &r, server.priv, server.pub), CSP_OK);
    ASSERT_EQ(csp.DSTU4145CoupleMakeCommonKey(&p, &r, client.pub, server.pub, common), CSP_OK);
    for (int i = 0; i < 32; ++i)
      hash[i] = static_cast<BYTE>(i * 11 + 3);
  }
  void Start(Session* s) {
    ASSERT_EQ(csp.DSTU4145CoupleMakeSignR(&p, &r, s->clientR, s->clientValue), CSP_OK);
    ASSERT_EQ(csp.DSTU4145CoupleMakeCommonSignR(&p, &r, hash, s->clientR, s->serverValue, s->commonR), CSP_OK);
    ASSERT_EQ(csp.DSTU4145CoupleMakeSignS(&p, &r, client.priv, s->commonR, s->clientValue, s->clientS), CSP_OK);
  }
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  Party client, server;
  BYTE common[76] = {};
  BYTE hash[32];
};

TEST_F(CoupleSigning, CommonSignatureVerifiesUnderTheCommonKey) {
  Session s;
  Start(&s);
  BYTE sig[DSTU4145_MAX_SIGNATURE_BYTES] = {};
  ASSERT_EQ(csp.DSTU4145CoupleMakeCommonSign(&p, &r, server.priv, s.commonR, s.serverValue, s.clientS, sig), CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, common, sig), CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, client.pub, sig), CSP_BAD_SIGNATURE);
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, server.pub, sig), CSP_BAD_SIGNATURE);
  hash[0] ^= 1;
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, common, sig), CSP_BAD_SIGNATURE);
}

// The client's S of another session belongs to another common R: the
// signature made with it does not verify.
TEST_F(CoupleSigning, AShareFromAnotherSessionFails) {
  Session first, second;
  Start(&first);
  Start(&second);
  BYTE sig[DSTU4145_MAX_SIGNATURE_BYTES] = {};
  CSPResult rc = csp.DSTU4145CoupleMakeCommonSign(&p, &r, server.priv, first.commonR, first.serverValue,
                                                  second.clientS, sig);
  EXPECT_TRUE(rc != CSP_OK || csp.DSTU4145VerifySignature(hash, &p, &r, common, sig) == CSP_BAD_SIGNATURE);
  ASSERT_EQ(csp.DSTU4145CoupleMakeCommonSign(&p, &r, server.priv, second.commonR, second.serverValue,
                                             second.clientS, sig),
            CSP_OK);
  EXPECT_EQ(csp.DSTU4145VerifySignature(hash, &p, &r, common, sig), CSP_OK);
}

} // namespace
