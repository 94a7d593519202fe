// Sessions and authentication data on private-key contexts over the shared
// fixtures (M257 client, M431 server, each with a key-agreement
// certificate): a session set up on a context is the global exports'
// session (completed, saved, loaded and used with those, in either role),
// and authentication data made with one key context is accepted by the
// server's key context only for the challenge it issued.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contexts/testing/FixtureContextTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using keytest::FixtureContainer;
using keytest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// The two ends sit on different curves, which session set-up accepts. Authentication data between
// the same two users is refused with 33, hence the separate servers below.
constexpr FixtureUser kClientUser = FixtureUser::NationalM257;
constexpr FixtureUser kServerUser = FixtureUser::NationalM431;
// Authentication data agrees keys with the client's curve.
constexpr FixtureUser kAuthServerUser = FixtureUser::NationalM257B;
// A second server on a curve that suits the client, used to show that data made for one server is
// refused by another.
constexpr FixtureUser kOtherAuthServerUser = FixtureUser::NationalM257C;

// Copies a returned buffer and frees it at once, so p must not be used afterwards. It serves the
// global exports too, whose DWORD lengths widen to ULONGLONG.
Bytes Taken(BYTE* p, ULONGLONG n) {
  Bytes b(p, p + n);
  OVCtxFreeMemory(nullptr, p);
  return b;
}

// With seed 1 the bytes start 1, 132, 7. The 131 * i part repeats every 256 bytes; the i >> 7 part
// shifts it, so b[256] is seed + 2 and not seed again, and a block out of place shows.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = (uint8_t)(seed + i * 131 + (i >> 7));
  return b;
}

class ContextSessions : public contexttest::FixtureContextTest {
 protected:
  // Sessions go first, then the base fixture's own teardown, and last the library's current key,
  // so the next test does not start with a key left by Current.
  void TearDown() override {
    for (OrvelSession* s : m_sessions)
      OVSessionDestroy(s);
    FixtureContextTest::TearDown();
    OVResetPrivateKey();
  }

  // The assertion leaves only this helper: after a failed read the calling test carries on and
  // fails at a later step.
  static void Current(FixtureUser user) { ASSERT_EQ(s_library->ReadKey(user, FixtureContainer::PFX), 0u); }
  // The key-agreement certificate, by which a client addresses a server. Own gives the user's
  // other certificate, the one a check of authentication data hands back.
  static Bytes Agreement(FixtureUser user) {
    return SigningFixtures::Read(s_library->Fixtures().AgreementCertificate(user));
  }
  static Bytes Own(FixtureUser user) { return Certificate(user); }
  // Accepts null, so the result of a set-up that failed can be passed in without a test.
  OrvelSession* Keep(OrvelSession* s) {
    if (s != nullptr)
      m_sessions.push_back(s);
    return s;
  }

  // The global client's first message, the current key the client's.
  Bytes GlobalClientStep1(OrvelSession** ppClient) {
    // The client's key stays current after this returns. Callers that want to show a context
    // working by its own key reset it themselves.
    Current(kClientUser);
    BYTE* p = nullptr;
    DWORD n = 0;
    // EXPECT and not ASSERT, since the function returns a value. A failure shows as an empty
    // message, which the caller can test.
    EXPECT_EQ(OVClientSessionCreateStep1(3600, ppClient, &p, &n), 0u);
    Keep(*ppClient);
    return p != nullptr ? Taken(p, n) : Bytes();
  }
  // Both global server steps for a client message, the current key the
  // server's; the client's step 2 in between.
  void CompleteWithGlobalServer(OrvelSession* client, const Bytes& hello, OrvelSession** ppServer) {
    // The server's key is current from here to the end and afterwards. Nothing makes the client's
    // key current again for its step 2 below.
    Current(kServerUser);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVServerSessionCreateStep1(3600, hello.data(), (DWORD)hello.size(), ppServer, &p, &n), 0u);
    Keep(*ppServer);
    const Bytes answer = Taken(p, n);
    ASSERT_EQ(OVClientSessionCreateStep2(client, answer.data(), (DWORD)answer.size(), &p, &n), 0u);
    const Bytes confirmation = Taken(p, n);
    ASSERT_EQ(OVServerSessionCreateStep2(*ppServer, confirmation.data(), (DWORD)confirmation.size()), 0u);
  }

  std::vector<OrvelSession*> m_sessions;
};

// One positioned message from one end, decrypted at the other.
void Exchange(OrvelSession* from, OrvelSession* to, uint8_t seed) {
  // 777 bytes is 97 * 8 + 1, so the message does not end on a block boundary.
  const Bytes plain = Pattern(777, seed);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVSessionEncrypt(from, plain.data(), (DWORD)plain.size(), &p, &n), 0u);
  const Bytes sent = Taken(p, n);
  // The encrypted form is 8 bytes longer than the plain text, 785 for 777. The ciphertext compared
  // on the next line starts after those 8 bytes.
  ASSERT_EQ(sent.size(), plain.size() + 8);
  EXPECT_NE(Bytes(sent.begin() + 8, sent.end()), plain);
  ASSERT_EQ(OVSessionDecrypt(to, sent.data(), (DWORD)sent.size(), &p, &n), 0u);
  EXPECT_EQ(Taken(p, n), plain);
}

TEST_F(ContextSessions, AContextClientCompletesWithTheGlobalServerSteps) {
  void* hClient = Key(kClientUser);
  OrvelSession* client = nullptr;
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  ASSERT_EQ(OVCtxClientSessionCreateStep1(hClient, 3600, &client, &p, &n), 0u);
  Keep(client);
  const Bytes hello = Taken(p, n);
  // Not yet: the server's answer is still to come.
  EXPECT_FALSE(OVSessionIsInitialized(client));
  OrvelSession* server = nullptr;
  CompleteWithGlobalServer(client, hello, &server);
  ASSERT_TRUE(OVSessionIsInitialized(client));
  // Both directions are tried, with different seeds so that the two plain texts differ.
  Exchange(client, server, 1);
  Exchange(server, client, 2);
}

TEST_F(ContextSessions, AContextServerAnswersTheGlobalClient) {
  void* hServer = Key(kServerUser);
  OrvelSession *client = nullptr, *server = nullptr;
  const Bytes hello = GlobalClientStep1(&client);
  ASSERT_FALSE(hello.empty());
  // The client's key was left current by its step 1. Without a current key the server's step has
  // only the key of hServer to work with.
  OVResetPrivateKey();
  ULONGLONG qwAnswer = 0;
  BYTE* pAnswer = nullptr;
  ASSERT_EQ(OVCtxServerSessionCreateStep1(hServer, 3600, hello.data(), hello.size(), &server, &pAnswer, &qwAnswer),
            0u);
  Keep(server);
  const Bytes answer = Taken(pAnswer, qwAnswer);
  // The global client's step 2 gets its own key back as the current one. The server's step 2 then
  // runs with the client's key current, on a session that was set up with the context's key.
  Current(kClientUser);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVClientSessionCreateStep2(client, answer.data(), (DWORD)answer.size(), &p, &n), 0u);
  const Bytes confirmation = Taken(p, n);
  ASSERT_EQ(OVServerSessionCreateStep2(server, confirmation.data(), (DWORD)confirmation.size()), 0u);
  Exchange(client, server, 3);
  Exchange(server, client, 4);
}

TEST_F(ContextSessions, AGloballySavedSessionLoadsOnAContext) {
  void* hClient = Key(kClientUser);
  OrvelSession *client = nullptr, *server = nullptr;
  const Bytes hello = GlobalClientStep1(&client);
  CompleteWithGlobalServer(client, hello, &server);
  // A message passes before the save, so the saved state is that of a session already in use, and
  // the loaded one has to carry on from there with the same server session.
  Exchange(client, server, 5);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVSessionSave(client, &p, &n), 0u);
  const Bytes saved = Taken(p, n);
  OVSessionDestroy(client);
  // With no current key left, loading can take the key only from hClient.
  OVResetPrivateKey();

  OrvelSession* loaded = nullptr;
  ASSERT_EQ(OVCtxSessionLoad(hClient, saved.data(), saved.size(), &loaded), 0u);
  Keep(loaded);
  ASSERT_TRUE(OVSessionIsInitialized(loaded));
  Exchange(loaded, server, 6);
  Exchange(server, loaded, 7);
}

TEST_F(ContextSessions, OneStepAndDynamicKeySessionsBetweenContexts) {
  void* hClient = Key(kClientUser);
  void* hServer = Key(kServerUser);
  const Bytes serverAgreement = Agreement(kServerUser);
  OrvelSession *client = nullptr, *server = nullptr;
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  // The client needs the server's agreement certificate beforehand. In return one message
  // completes both ends: there is no answer and no step 2.
  ASSERT_EQ(OVCtxClientSessionCreate(hClient, 3600, serverAgreement.data(), serverAgreement.size(), &client, &p, &n),
            0u);
  Keep(client);
  const Bytes message = Taken(p, n);
  ASSERT_EQ(OVCtxServerSessionCreate(hServer, 3600, message.data(), message.size(), &server), 0u);
  Keep(server);
  Exchange(client, server, 8);
  Exchange(server, client, 9);

  // A dynamic-key client has no key; the context's server answers it.
  OrvelSession *dynamicClient = nullptr, *dynamicServer = nullptr;
  BYTE* pHello = nullptr;
  DWORD dwHello = 0;
  // The client passes null for both optional arguments and gives only the server's certificate. No
  // current key is set in this test either.
  ASSERT_EQ(OVClientDynamicKeySessionCreate(3600, nullptr, nullptr, serverAgreement.data(),
                                            (DWORD)serverAgreement.size(), &dynamicClient, &pHello, &dwHello),
            0u);
  Keep(dynamicClient);
  const Bytes hello = Taken(pHello, dwHello);
  ASSERT_EQ(OVCtxServerDynamicKeySessionCreate(hServer, 3600, hello.data(), hello.size(), &dynamicServer), 0u);
  Keep(dynamicServer);
  ASSERT_TRUE(OVSessionIsInitialized(dynamicServer));
  Exchange(dynamicClient, dynamicServer, 10);
  Exchange(dynamicServer, dynamicClient, 11);
  // No peer certificate: nothing to describe, and no error either.
  OrvelCertificateInfo info;
  memset(&info, 0, sizeof info);
  EXPECT_EQ(OVSessionGetPeerCertificateInfo(dynamicServer, &info), 0u);
  EXPECT_EQ(info.isFilled, 0u);
}

TEST_F(ContextSessions, RefusalsLeaveNoSession) {
  void* hClient = Key(kClientUser);
  const Bytes agreement = Agreement(kServerUser);
  // Read as DER, 0x30 opens a sequence and the next 0x30 gives it 48 bytes, but only 38 follow, so
  // decoding fails on the length.
  const Bytes junk(40, 0x30);
  OrvelSession* s = nullptr;
  BYTE* p = nullptr;
  ULONGLONG n = 0;
  // Its address is a marker for the outputs: it is not null, so a refusal that cleared an output
  // would be noticed as well as one that filled it.
  int stack = 0;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture: the key, the inputs and the outputs
    // all reach them as arguments.
    DWORD (*run)(void* hKey, const Bytes& agreement, const Bytes& junk, OrvelSession** ps, BYTE** pp,
                 ULONGLONG* pn);
    DWORD expected;
  };
  const Case cases[] = {
      {"no session output",
       [](void* k, const Bytes&, const Bytes&, OrvelSession**, BYTE** pp, ULONGLONG* pn) -> DWORD {
         return OVCtxClientSessionCreateStep1(k, 1, nullptr, pp, pn);
       },
       2},
      {"no client data",
       [](void* k, const Bytes&, const Bytes&, OrvelSession** ps, BYTE** pp, ULONGLONG* pn) -> DWORD {
         return OVCtxServerSessionCreateStep1(k, 1, nullptr, 10, ps, pp, pn);
       },
       2},
      {"a server certificate that does not decode",
       [](void* k, const Bytes&, const Bytes& j, OrvelSession** ps, BYTE** pp, ULONGLONG* pn) -> DWORD {
         return OVCtxClientSessionCreate(k, 1, j.data(), j.size(), ps, pp, pn);
       },
       33},
      {"client data that is no message",
       [](void* k, const Bytes&, const Bytes& j, OrvelSession** ps, BYTE** pp, ULONGLONG* pn) -> DWORD {
         return OVCtxServerSessionCreateStep1(k, 1, j.data(), j.size(), ps, pp, pn);
       },
       33},
      {"a blob that is no saved session",
       [](void* k, const Bytes&, const Bytes& j, OrvelSession** ps, BYTE**, ULONGLONG*) -> DWORD {
         return OVCtxSessionLoad(k, j.data(), j.size(), ps);
       },
       2},
      {"a library context's handle",
       [](void*, const Bytes& a, const Bytes&, OrvelSession** ps, BYTE** pp, ULONGLONG* pn) -> DWORD {
         void* hContext = nullptr;
         // The certificate passed below is a good one, so the handle is what gets refused. 0xFFFF
         // matches no expected code and shows that the context itself could not be created.
         if (OVCtxCreate(&hContext) != 0)
           return 0xFFFF;
         const DWORD r = OVCtxClientSessionCreate(hContext, 1, a.data(), a.size(), ps, pp, pn);
         OVCtxFree(hContext);
         return r;
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The markers are set again for each case, so an output written by one case cannot affect the
    // next.
    s = reinterpret_cast<OrvelSession*>(&stack);
    p = reinterpret_cast<BYTE*>(&stack);
    EXPECT_EQ(c.run(hClient, agreement, junk, &s, &p, &n), c.expected);
    // Nothing handed out.
    EXPECT_EQ(s, reinterpret_cast<OrvelSession*>(&stack));
    EXPECT_EQ(p, reinterpret_cast<BYTE*>(&stack));
  }
}

// Authentication data -------------------------------------------------------

class ContextAuthData : public ContextSessions {
 protected:
  // A key of a user whose certificates the suite's store lacks: they are
  // stored first.
  void* StoredKey(FixtureUser user) {
    for (const Bytes& der : {Own(user), Agreement(user)})
      EXPECT_EQ(OVSaveCertificate(der.data(), (DWORD)der.size()), 0u);
    return Key(user);
  }
  // The code goes out through pResult and the data is empty on a refusal, so callers test both.
  // Only a success has a buffer to take and free.
  Bytes Create(void* hClient, const Bytes& server, const Bytes& challenge, DWORD* pResult) {
    BYTE* p = nullptr;
    ULONGLONG n = 0;
    *pResult = OVCtxCreateAuthData(hClient, server.data(), server.size(), challenge.data(), challenge.size(), &p, &n);
    return *pResult == 0 ? Taken(p, n) : Bytes();
  }
};

TEST_F(ContextAuthData, TheServerLearnsTheClientForItsOwnChallengeOnly) {
  void* hClient = Key(kClientUser);
  void* hServer = StoredKey(kAuthServerUser);
  void* hOther = StoredKey(kOtherAuthServerUser);
  const Bytes challenge = Pattern(32, 0x5A);
  DWORD r = 0;
  const Bytes data = Create(hClient, Agreement(kAuthServerUser), challenge, &r);
  ASSERT_EQ(r, 0u);

  // The same challenge enveloped to the server without the client's
  // signature proves no key.
  Current(kClientUser);
  const Bytes server = Agreement(kAuthServerUser);
  const BYTE* pServer = server.data();
  const DWORD dwServer = (DWORD)server.size();
  BYTE* p = nullptr;
  DWORD n = 0;
  // The global export envelopes the bare challenge to the same server. FALSE leaves out the
  // signature, so the server can open this data but finds no proof of the client's key.
  ASSERT_EQ(OVEnvelopDataToRecipients(1, &pServer, &dwServer, FALSE, challenge.data(), (DWORD)challenge.size(),
                                      nullptr, &p, &n),
            0u);
  const Bytes unsigned_ = Taken(p, n);
  OVResetPrivateKey();

  Bytes changed = challenge;
  // One bit in the middle of the 32 bytes, which a comparison of only the first or last bytes
  // would miss.
  changed[17] ^= 0x01;
  Bytes longer = challenge;
  // The 33 bytes begin with the whole challenge, so a comparison limited to the signed 32 would
  // wrongly accept them.
  longer.push_back(0);
  struct Case {
    const char* name;
    void* hServer;
    const Bytes* challenge;
    const Bytes* data;
    DWORD expected;
  };
  // The first three are addressed to hServer and fail on what they hold, with 36. The other server
  // is not the recipient and gives 37. The accepted case comes last, which also shows that the
  // refused checks before it do not use the data up.
  const Case cases[] = {
      {"one byte of the challenge changed", hServer, &changed, &data, 36},
      {"one byte more", hServer, &longer, &data, 36},
      {"not signed by the client", hServer, &challenge, &unsigned_, 36},
      {"another server", hOther, &challenge, &data, 37},
      {"the challenge issued", hServer, &challenge, &data, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrvelCertificateInfoEx* pInfo = nullptr;
    BYTE* pCertificate = nullptr;
    ULONGLONG qwCertificate = 0;
    EXPECT_EQ(OVCtxCheckAuthData(c.hServer, c.challenge->data(), c.challenge->size(), c.data->data(),
                                 c.data->size(), &pInfo, &pCertificate, &qwCertificate),
              c.expected);
    // Both outputs were null before the call and have to be null after a refusal, so there is
    // nothing to free.
    if (c.expected != 0) {
      EXPECT_EQ(pInfo, nullptr);
      EXPECT_EQ(pCertificate, nullptr);
      continue;
    }
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(std::string(pInfo->subjCN), SigningFixtures::CommonName(kClientUser));
    OVCtxFreeCertificateInfoEx(c.hServer, pInfo);
    // The certificate is a buffer of its own, freed apart from the info structure, and it is the
    // client's own certificate, not the agreement one.
    const Bytes der = Taken(pCertificate, qwCertificate);
    EXPECT_EQ(der, Own(kClientUser));
  }
  // Neither output asked for: the check alone.
  EXPECT_EQ(OVCtxCheckAuthData(hServer, challenge.data(), challenge.size(), data.data(), data.size(), nullptr,
                               nullptr, nullptr),
            0u);
}

TEST_F(ContextAuthData, ArgumentsAndKeysThatCannotMakeIt) {
  void* hClient = Key(kClientUser);
  const Bytes server = Agreement(kAuthServerUser);
  const Bytes challenge = Pattern(16, 3);
  const Bytes none;
  DWORD r = 0;
  // A server on another curve agrees no key with the client's.
  EXPECT_TRUE(Create(hClient, Agreement(kServerUser), challenge, &r).empty());
  EXPECT_EQ(r, 33u);
  // An empty challenge is refused as an argument, with 2, although the server's certificate is
  // good.
  EXPECT_TRUE(Create(hClient, server, none, &r).empty());
  EXPECT_EQ(r, 2u);
  EXPECT_TRUE(Create(hClient, none, challenge, &r).empty());
  EXPECT_EQ(r, 2u);
  // Here the outer DER sequence is complete, 2 + 48 = 50 bytes, but the one inside it claims 48
  // bytes with 46 left. The result is 2, the same as for an empty certificate.
  EXPECT_TRUE(Create(hClient, Bytes(50, 0x30), challenge, &r).empty());
  EXPECT_EQ(r, 2u);
  // An RSA key agrees no DSTU 4145 keys.
  void* hRSA = Key(FixtureUser::RSA);
  EXPECT_TRUE(Create(hRSA, server, challenge, &r).empty());
  EXPECT_EQ(r, 50u);
  EXPECT_EQ(OVCtxCheckAuthData(hClient, challenge.data(), challenge.size(), nullptr, 0, nullptr, nullptr, nullptr),
            2u);
  // The challenge stands in for the data: the pointer is valid, so the argument test passes, and
  // the content is refused with 33 where a null gave 2.
  EXPECT_EQ(OVCtxCheckAuthData(hClient, challenge.data(), challenge.size(), challenge.data(), challenge.size(),
                               nullptr, nullptr, nullptr),
            33u);
}

}  // namespace
