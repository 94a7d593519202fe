// ov: own unit (file-local names shared with other files)
// Two-party DSTU 4145 signing between a client and a server context, each
// with its own key share on M257 and M431: the signature verifies under the
// joint key only, the message sizes follow the field, and the steps refuse
// what comes out of order or with the wrong size.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dstu4145CurveRecord.h"
#include "RefHolder.h"
#include "cms/testing/CoupleSignTestSupport.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "contexts/CoupleSignContext.h"
#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

using coupletest::Bytes;
using coupletest::ClientStep2;
using coupletest::ServerStep2;
using coupletest::Step;

// One party's share: the key object in a key context of the owner.
struct Share {
  // Made by the curve helper; Share holds its own reference next to the one handed to the context
  // with SetPrivateKey.
  ov::RefHolder<IPKIPrivateKey> key;
  Bytes publicKey;
  // Counted by hand: MakeShare takes one reference, and TearDown or the destructor gives it back.
  // Whoever releases it earlier must set the pointer to null, or it is released twice.
  OVPrivateKeyContext* context = nullptr;
  ~Share() {
    if (context != nullptr)
      context->Release();
  }
};

// Fixture for one curve per parameter. SetUp gives the client and the server a key share each and
// joins the two public keys into m_joint, which is the key a finished signature must verify under.
// The tests then pass messages between couple contexts by hand, as client step 1, server step 1,
// client step 2 and server step 2.
class CoupleSignDSTU : public cryptotest::CryptoLibraryTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    cryptotest::CryptoLibraryTest::SetUp();
    // A skipped or failed base setup leaves m_owner and both contexts null, which is why TearDown
    // tests each of them before releasing.
    if (IsSkipped() || HasFatalFailure())
      return;
    m_owner = new OVContext();
    m_owner->AddRef();
    ASSERT_TRUE(m_curve.Make(GetParam()));
    MakeShare(m_client);
    MakeShare(m_server);
    m_joint.assign(DSTU4145_PUBLIC_KEY_BYTES, 0);
    // The joint key is computed from the two public halves alone; neither private share is read
    // here.
    ASSERT_EQ(ProviderFacades::National()->DSTU4145CoupleMakeCommonKey(
                  &m_curve.p, &m_curve.r, m_client.publicKey.data(), m_server.publicKey.data(), m_joint.data()),
              CSP_OK);
    // A fixed pattern that differs from byte to byte: m_hash[0] is 0xA5 and m_hash[1] is 0xA5 ^ 7
    // = 0xA2. The largest term, 31 * 7 = 217, still fits a byte.
    for (size_t i = 0; i < sizeof m_hash; ++i)
      m_hash[i] = (BYTE)(0xA5 ^ (i * 7));
  }
  // The fixture's members outlive TearDown, so the keys, the contexts and the curve parameters are
  // let go by hand here, before the base class does its own teardown.
  void TearDown() override {
    for (Share* s : {&m_client, &m_server}) {
      if (s->context != nullptr)
        s->context->Release();
      // Cleared so that the destructor of Share, which runs later, doesn't release the context
      // again.
      s->context = nullptr;
      s->key.Reset();
    }
    m_curve.parameters.Reset();
    if (m_owner != nullptr)
      m_owner->Release();
    cryptotest::CryptoLibraryTest::TearDown();
  }

  // The ASSERT needs a void function and leaves just this one, so s.context stays null when no key
  // could be made.
  void MakeShare(Share& s) {
    s.key = ov::RefHolder<IPKIPrivateKey>(m_curve.NewShare(&s.publicKey));
    ASSERT_TRUE(s.key);
    s.context = new OVPrivateKeyContext(m_owner);
    // This is the reference that Share gives back; a new context is not released by anything else
    // in the fixture.
    s.context->AddRef();
    s.context->SetPrivateKey(s.key.get());
  }
  DWORD KeyBytes() const { return m_curve.KeyBytes(); }
  // Bits rounded up to whole bytes: for M = 257 it is 264 / 8 = 33, for M = 431 it is 438 / 8 = 54
  // with the rest dropped.
  DWORD FieldBytes() const { return (m_curve.p.M + 7) / 8; }

  // The 1 is the algorithm these tests run with, and GetAlgorithm returns it while an object is
  // between its steps. It reads 0 once the object is spent or reset.
  Step ClientStep1(OVCoupleSignContext& c) { return coupletest::ClientStep1(c, m_client.context, 1); }
  Step ServerStep1(OVCoupleSignContext& c, const Bytes& hash, const Bytes& message) {
    return coupletest::ServerStep1(c, m_server.context, 1, hash, message);
  }
  Bytes Hash() const { return Bytes(m_hash, m_hash + sizeof m_hash); }
  CSPResult Verify(const Bytes& signature, const Bytes& publicKey) {
    // The provider gets a buffer of the largest signature size, zero-filled behind the actual
    // bytes, so a shorter signature doesn't leave it reading stray memory. A longer one is turned
    // away before the copy.
    BYTE field[DSTU4145_MAX_SIGNATURE_BYTES] = {};
    if (signature.size() > sizeof field)
      return CSP_BAD_ARGUMENT;
    memcpy(field, signature.data(), signature.size());
    // Reads m_hash as it is at the time of the call, so a test can change the hash between two
    // calls and check the same signature again.
    return ProviderFacades::National()->DSTU4145VerifySignature(m_hash, &m_curve.p, &m_curve.r, publicKey.data(),
                                                                field);
  }

  OVContext* m_owner = nullptr;
  coupletest::NationalCurve m_curve;
  Share m_client, m_server;
  Bytes m_joint;
  BYTE m_hash[32];
};

// Runs the whole exchange once. Each answer is the input of the other side's next step, and the
// server's step 2 gives out the signature.
TEST_P(CoupleSignDSTU, SignatureVerifiesUnderTheJointKeyOnly) {
  OVCoupleSignContext client(m_owner), server(m_owner);
  Step c1 = ClientStep1(client);
  ASSERT_EQ(c1.code, 0u);
  EXPECT_EQ(c1.data.size(), FieldBytes());
  EXPECT_EQ(client.GetAlgorithm(), 1u);
  Step s1 = ServerStep1(server, Hash(), c1.data);
  ASSERT_EQ(s1.code, 0u);
  EXPECT_EQ(s1.data.size(), FieldBytes());
  Step c2 = ClientStep2(client, s1.data);
  ASSERT_EQ(c2.code, 0u);
  EXPECT_EQ(c2.data.size(), FieldBytes());
  EXPECT_EQ(client.GetAlgorithm(), 0u) << "spent after its step 2";
  Step s2 = ServerStep2(server, c2.data);
  ASSERT_EQ(s2.code, 0u);
  // The signature is two numbers of KeyBytes() each, whereas the three messages before it are one
  // field element long.
  EXPECT_EQ(s2.data.size(), 2 * KeyBytes());
  EXPECT_EQ(server.GetAlgorithm(), 0u);

  EXPECT_EQ(Verify(s2.data, m_joint), CSP_OK);
  EXPECT_EQ(Verify(s2.data, m_client.publicKey), CSP_BAD_SIGNATURE);
  EXPECT_EQ(Verify(s2.data, m_server.publicKey), CSP_BAD_SIGNATURE);
  // One flipped bit of the hash must be enough to make the signature fail under the joint key that
  // has just accepted it.
  m_hash[5] ^= 1;
  EXPECT_EQ(Verify(s2.data, m_joint), CSP_BAD_SIGNATURE);
}

// A spent or failed object starts again with step 1 and signs once more.
TEST_P(CoupleSignDSTU, ObjectsStartAgainAfterTheirStepTwo) {
  OVCoupleSignContext client(m_owner), server(m_owner);
  // The second round uses the same two objects, so it passes only if step 2 left nothing behind
  // that blocks a new step 1.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Step c1 = ClientStep1(client);
    ASSERT_EQ(c1.code, 0u);
    Step s1 = ServerStep1(server, Hash(), c1.data);
    ASSERT_EQ(s1.code, 0u);
    Step c2 = ClientStep2(client, s1.data);
    ASSERT_EQ(c2.code, 0u);
    Step s2 = ServerStep2(server, c2.data);
    ASSERT_EQ(s2.code, 0u);
    EXPECT_EQ(Verify(s2.data, m_joint), CSP_OK);
  }
}

// Every message is exactly the field's bytes; the hash is 32 bytes.
TEST_P(CoupleSignDSTU, MessagesOfAnotherSizeAreRefused) {
  const Bytes hash = Hash();
  struct Row {
    const char* what;
    // Counted over the whole exchange: 2 is server step 1, 3 is client step 2 and 4 is server step
    // 2.
    int step;  // the step given the changed input
    int delta;
    size_t hashSize;
  } rows[] = {
      {"server step 1, a message one byte short", 2, -1, 32},
      {"server step 1, a message one byte long", 2, +1, 32},
      {"server step 1, a 48-byte hash", 2, 0, 48},
      {"server step 1, a 20-byte hash", 2, 0, 20},
      {"client step 2, an answer one byte short", 3, -1, 32},
      {"client step 2, an answer one byte long", 3, +1, 32},
      {"server step 2, a message one byte short", 4, -1, 32},
      {"server step 2, a message one byte long", 4, +1, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // New objects for each row, so a refusal in one row can't influence the next.
    OVCoupleSignContext client(m_owner), server(m_owner);
    // Changes the bytes only when they go into the row's own step. With 33 bytes a delta of -1
    // leaves 32, and +1 gives 34 with 0x11 as the last byte.
    auto resize = [&](Bytes b, int step) {
      if (step == r.step)
        b.resize(b.size() + r.delta, 0x11);
      return b;
    };
    Step c1 = ClientStep1(client);
    ASSERT_EQ(c1.code, 0u);
    Bytes usedHash(hash.begin(), hash.end());
    // Cuts the hash to 20 bytes or fills it up to 48 with 0x22. At 32 it is unchanged, so those
    // rows test the message size alone.
    usedHash.resize(r.hashSize, 0x22);
    Step s1 = ServerStep1(server, r.step == 2 ? usedHash : hash, resize(c1.data, 2));
    if (r.step == 2) {
      EXPECT_EQ(s1.code, 2u);
      // A refused server step 1 leaves the object idle, with no algorithm set.
      EXPECT_EQ(server.GetAlgorithm(), 0u);
      continue;
    }
    ASSERT_EQ(s1.code, 0u);
    Step c2 = ClientStep2(client, resize(s1.data, 3));
    if (r.step == 3) {
      EXPECT_EQ(c2.code, 2u);
      EXPECT_EQ(client.GetAlgorithm(), 0u) << "a failed step resets";
      continue;
    }
    ASSERT_EQ(c2.code, 0u);
    Step s2 = ServerStep2(server, resize(c2.data, 4));
    EXPECT_EQ(s2.code, 2u);
    EXPECT_EQ(server.GetAlgorithm(), 0u);
  }
}

TEST_P(CoupleSignDSTU, StepsOutOfOrderAreRefusedAndChangeNothing) {
  OVCoupleSignContext client(m_owner), server(m_owner), fresh(m_owner);
  Step c1 = ClientStep1(client);
  ASSERT_EQ(c1.code, 0u);
  EXPECT_EQ(ClientStep1(client).code, 2u) << "a second step 1";
  Step s1 = ServerStep1(server, Hash(), c1.data);
  ASSERT_EQ(s1.code, 0u);
  // The message has the right size for the step, so the refusal comes from the role of the object
  // and not from the length check.
  EXPECT_EQ(ClientStep2(server, s1.data).code, 2u) << "the client's step on the server's object";
  EXPECT_EQ(ServerStep2(client, c1.data).code, 2u) << "the server's step on the client's object";
  EXPECT_EQ(ClientStep2(fresh, s1.data).code, 2u) << "step 2 before step 1";
  // Unlike a message of the wrong size, a step out of order doesn't reset the object: both still
  // hold algorithm 1 and can go on.
  EXPECT_EQ(server.GetAlgorithm(), 1u);
  EXPECT_EQ(client.GetAlgorithm(), 1u);
  // Both still finish their signature.
  Step c2 = ClientStep2(client, s1.data);
  ASSERT_EQ(c2.code, 0u);
  // The same answer worked one line earlier; the object went back to idle with that step.
  EXPECT_EQ(ClientStep2(client, s1.data).code, 2u) << "step 2 on a spent object";
  Step s2 = ServerStep2(server, c2.data);
  ASSERT_EQ(s2.code, 0u);
  EXPECT_EQ(Verify(s2.data, m_joint), CSP_OK);
}

TEST_P(CoupleSignDSTU, UnsupportedRequestsAndMissingKeys) {
  OVCoupleSignContext client(m_owner), server(m_owner);
  BYTE* p = nullptr;
  DWORD n = 0;
  // The four refusals in this block must leave the client idle, because the same object starts a
  // normal signature below.
  EXPECT_EQ(client.ClientCreateStep1(m_client.context, 2, &p, &n), 65534u) << "algorithm 2";
  EXPECT_EQ(client.ClientCreateStep1(m_client.context, 1, nullptr, &n), 2u);
  EXPECT_EQ(client.ClientCreateStep1(nullptr, 1, &p, &n), 2u);
  OVPrivateKeyContext* empty = new OVPrivateKeyContext(m_owner);
  empty->AddRef();
  EXPECT_EQ(client.ClientCreateStep1(empty, 1, &p, &n), 50u) << "a key context without a key";
  empty->Release();
  // The encoded form belongs to ECDSA.
  Step c1 = ClientStep1(client);
  ASSERT_EQ(c1.code, 0u);
  Step s1 = ServerStep1(server, Hash(), c1.data);
  ASSERT_EQ(s1.code, 0u);
  Step c2 = ClientStep2(client, s1.data);
  ASSERT_EQ(c2.code, 0u);
  // The last argument asks for the encoded form. The refusal counts as a failed step, so the
  // server is reset and its half of the signature is lost.
  EXPECT_EQ(ServerStep2(server, c2.data, 1).code, 65534u);
  EXPECT_EQ(server.GetAlgorithm(), 0u);
  BYTE* q = nullptr;
  DWORD qn = 0;
  EXPECT_EQ(server.ServerCreateCRBegin(m_server.context, 1, 4, c1.data.data(), (DWORD)c1.data.size(), &p, &n, &q,
                                       &qn),
            65534u)
      << "no joint request key for DSTU 4145";
}

// The key object holds a reference of the key context, and the key context
// one of its owner, for as long as a step needs them.
TEST_P(CoupleSignDSTU, TheObjectKeepsTheKeyContextBetweenSteps) {
  // On the heap, so that the result of its last Release can be checked.
  OVCoupleSignContext* client = new OVCoupleSignContext(m_owner);
  client->AddRef();
  Step c1 = ClientStep1(*client);
  ASSERT_EQ(c1.code, 0u);
  OVPrivateKeyContext* keyContext = m_client.context;
  // The test takes over the fixture's reference; with the pointer left in place TearDown would
  // release it a second time.
  m_client.context = nullptr;
  keyContext->Release();  // the couple object's reference remains
  OVCoupleSignContext server(m_owner);
  Step s1 = ServerStep1(server, Hash(), c1.data);
  ASSERT_EQ(s1.code, 0u);
  Step c2 = ClientStep2(*client, s1.data);
  ASSERT_EQ(c2.code, 0u);
  // Zero means that the finished steps left no further reference to the object.
  EXPECT_EQ(client->Release(), 0);
  Step s2 = ServerStep2(server, c2.data);
  ASSERT_EQ(s2.code, 0u);
  EXPECT_EQ(Verify(s2.data, m_joint), CSP_OK);
}

// The curve name becomes the suffix of the test name, which may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Curves, CoupleSignDSTU, ::testing::Values("M257_PB", "M431_PB"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST(LibraryContextParameters, DefaultsAndStoredForms) {
  OVContext c;
  EXPECT_EQ(c.GetCheckPrivateKey(), 1u);
  EXPECT_EQ(c.GetResolveOIDs(), 1u);
  EXPECT_EQ(c.GetExportableContext(), 0u);
  EXPECT_EQ(c.GetUseCouplePrivateKey(), 0u);
  EXPECT_EQ(c.GetEncodeECDSASignValue(), 1u);
  EXPECT_EQ(c.GetUseTessgatePrivateKey(), 0u);
  // The values are passed by address with their size, so the 8-byte one tests a wrong size for a
  // 4-byte parameter.
  uint32_t five = 5, zero = 0;
  uint64_t wide = 0;
  struct Row {
    const char* name;
    const void* value;
    DWORD size;
    bool accepted;
  } rows[] = {
      {"ResolveOIDs", &five, 4, true},      {"CheckPrivateKey", &five, 4, true},
      {"EncodeECDSASignValue", &zero, 4, true}, {"CheckPrivateKey", &wide, 8, false},
      {"checkprivatekey", &zero, 4, false}, {nullptr, &zero, 4, false},
      {"ResolveOIDs", nullptr, 4, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(c.SetParameter(r.name, r.value, r.size), r.accepted) << (r.name ? r.name : "(null)");
  // ResolveOIDs was given 5 and reads back as 1, so it is kept as a yes or no, while
  // CheckPrivateKey keeps the 5. That 5 also shows that the refused rows, which carried zeros for
  // it, changed nothing.
  EXPECT_EQ(c.GetResolveOIDs(), 1u);
  EXPECT_EQ(c.GetCheckPrivateKey(), 5u);
  EXPECT_EQ(c.GetEncodeECDSASignValue(), 0u);
}

}  // namespace
