// ov: own unit (file-local names shared with other files)
// Client/server sessions between the two national users of the shared
// signing fixtures (M257 client, M431 server, each with its own
// key-agreement certificate): every kind both ways in both forms, the
// positioned layout, the set-up's refusals, dynamic-key sessions and the
// session handles.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cms/sessions/SessionState.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SessionTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;
using sessiontest::TakeMemory;

// The digits 257 and 431 also occur in the subject common names of the two certificates, and the
// peer checks below search for them to tell which end a session names.
constexpr FixtureUser kClientUser = FixtureUser::NationalM257;
constexpr FixtureUser kServerUser = FixtureUser::NationalM431;

// A linear congruential generator gives one byte per step, so the same size and seed give the same
// bytes on any run. Only the top byte of x is used, because the low bits of such a generator
// repeat after short periods.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = (uint8_t)(x >> 24);
  }
  return b;
}

// The PFX of each fixture user holds both national keys: signing and key
// agreement.
class Sessions : public sessiontest::SessionFixture {
 protected:
  // The client's first message with the client key current.
  Bytes ClientStep1(OrvelSession** ppClient) {
    // The set-up step takes whichever key is current in the library, so the key must be read
    // before the call. ServerStep1 changes it again, so a helper must not rely on the key an
    // earlier one left.
    ReadKey(kClientUser);
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVClientSessionCreateStep1(3600, ppClient, &p, &n), 0u);
    Keep(*ppClient);
    return TakeMemory(p, n);
  }
  // With pResult the caller gets the code and judges it, as the refusal tests do; without it
  // anything but 0 fails the test. A refused set-up returns an empty message and hands nothing to
  // Keep.
  Bytes ServerStep1(DWORD kind, const Bytes& hello, OrvelSession** ppServer, DWORD* pResult = nullptr) {
    ReadKey(kServerUser);
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVServerSessionCreateStep1Ex(3600, kind, hello.data(), hello.size(), ppServer, &p, &n);
    if (pResult != nullptr)
      *pResult = r;
    else
      EXPECT_EQ(r, 0u);
    if (r != 0)
      return {};
    Keep(*ppServer);
    return TakeMemory(p, n);
  }
  // A complete pair of the kind, the confirmation checked.
  void Open(DWORD kind, OrvelSession** ppClient, OrvelSession** ppServer) {
    // The ASSERT macros return from the function they stand in and so need a void one, which is
    // why the two sessions come back through pointers.
    Bytes hello = ClientStep1(ppClient);
    Bytes answer = ServerStep1(kind, hello, ppServer);
    // ServerStep1 reports a bad code with EXPECT, which doesn't stop the test; this check keeps an
    // empty answer from reaching the client's second step.
    ASSERT_FALSE(answer.empty());
    BYTE* p = nullptr;
    DWORD n = 0;
    // The server's key is the current one by now, so this step works only because the client
    // session uses the key it was created with, not the library's current one.
    ASSERT_EQ(OVClientSessionCreateStep2(*ppClient, answer.data(), answer.size(), &p, &n), 0u);
    Bytes confirmation = TakeMemory(p, n);
    ASSERT_EQ(OVServerSessionCreateStep2(*ppServer, confirmation.data(), confirmation.size()), 0u);
  }
};

// Sends one message each way in the form and checks what arrives.
void Exchange(OrvelSession* from, OrvelSession* to, bool positioned, size_t size, uint8_t seed) {
  // In the stream form both ends must stand at the same place in the key stream, so messages of
  // one direction have to pass through here in turn, none skipped. In the positioned form each
  // message brings its own place.
  SCOPED_TRACE(testing::Message() << "size " << size << (positioned ? " positioned" : " stream"));
  const Bytes plain = Pattern(size, seed);
  if (!positioned) {
    Bytes work = plain;
    work.reserve(1);  // a pointer even for no bytes
    ASSERT_EQ(OVSessionEncryptContinue(from, work.data(), work.size()), 0u);
    // A key-stream byte can be zero by chance, so a one-byte message may encrypt to itself once in
    // 256 times. From 16 bytes on, an unchanged message practically means that nothing was
    // encrypted.
    if (size >= 16) {
      EXPECT_NE(work, plain);
    }
    ASSERT_EQ(OVSessionDecryptContinue(to, work.data(), work.size()), 0u);
    EXPECT_TRUE(work == plain);
    return;
  }
  BYTE* p = nullptr;
  DWORD n = 0;
  // data() of an empty vector may be null, so the empty message is passed as the address of an
  // empty literal.
  ASSERT_EQ(OVSessionEncrypt(from, plain.data() ? plain.data() : (const BYTE*)"", plain.size(), &p, &n), 0u);
  Bytes sent = TakeMemory(p, n);
  // The extra 8 bytes are the position field; an empty message therefore still travels as 8 bytes.
  ASSERT_EQ(sent.size(), size + 8);
  if (size >= 16) {
    EXPECT_NE(Bytes(sent.begin() + 8, sent.end()), plain);
  }
  ASSERT_EQ(OVSessionDecrypt(to, sent.data(), sent.size(), &p, &n), 0u);
  EXPECT_TRUE(TakeMemory(p, n) == plain);
}

TEST_F(Sessions, EveryKindBothWaysInBothForms) {
  // The small sizes bring a stream to 0+1+5+9 = 15 bytes, so the 4096-byte message starts in the
  // middle of an 8-byte GOST block and checks that the rest of a block is carried over between
  // calls.
  const size_t sizes[] = {0, 1, 5, 9, 4096, 1 << 20};
  for (DWORD kind : {0u, 1u, 2u, 3u, 4u, 5u}) {
    for (bool positioned : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind);
      OrvelSession *client = nullptr, *server = nullptr;
      // Each form needs a fresh pair, because a direction that has run in one form refuses the
      // other.
      Open(kind, &client, &server);
      ASSERT_TRUE(OVSessionIsInitialized(client));
      ASSERT_TRUE(OVSessionIsInitialized(server));
      // The fixtures' certificates name GOST 34.311: the server's choice is 0.
      const bool gost = kind == 0 || kind == 5;
      if (positioned && !gost) {
        BYTE* p = nullptr;
        DWORD n = 0;
        const BYTE b[4] = {1, 2, 3, 4};
        EXPECT_EQ(OVSessionEncrypt(client, b, 4, &p, &n), 65534u);
        // Four bytes are also too few for the position field, which alone would give 2; the 65534
        // shows that the kind is judged before the length.
        EXPECT_EQ(OVSessionDecrypt(server, b, 4, &p, &n), 65534u);
        continue;
      }
      // The seed rises with each message, so the bytes of an earlier message left in a buffer
      // can't pass for the expected ones.
      uint8_t seed = 0;
      for (size_t size : sizes) {
        Exchange(client, server, positioned, size, ++seed);
        Exchange(server, client, positioned, size, ++seed);
      }
    }
  }
}

TEST_F(Sessions, PositionedMessagesCarryTheirPlaceInTheKeyStream) {
  OrvelSession *client = nullptr, *server = nullptr;
  Open(0, &client, &server);
  // Sizes below, just above and again below the 8-byte GOST block, so that the rounding of
  // positions shows.
  const Bytes five = Pattern(5, 1), nine = Pattern(9, 2), more = Pattern(3, 3);
  std::vector<Bytes> sent;
  for (const Bytes* m : {&five, &nine, &more}) {
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVSessionEncrypt(client, m->data(), m->size(), &p, &n), 0u);
    sent.push_back(TakeMemory(p, n));
  }
  // Positions count bytes but advance by whole 8-byte blocks: 5 bytes take 8, so the second
  // message begins at 8; its 9 bytes take 16, so the third begins at 24.
  const uint64_t want[] = {0, 8, 24};
  for (size_t i = 0; i < 3; ++i) {
    // The field is put together byte by byte, lowest first, so the check doesn't depend on the
    // byte order of the machine: 24 arrives as 0x18 and seven zeros.
    uint64_t position = 0;
    for (int b = 0; b < 8; ++b)
      position |= (uint64_t)sent[i][b] << (8 * b);
    EXPECT_EQ(position, want[i]) << i;
  }
  // Each decrypts alone, last first.
  for (int i : {2, 0, 1}) {
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVSessionDecrypt(server, sent[i].data(), sent[i].size(), &p, &n), 0u);
    EXPECT_EQ(TakeMemory(p, n), (i == 0 ? five : i == 1 ? nine : more)) << i;
  }
  // A message shorter than its position field is refused.
  BYTE* p = nullptr;
  DWORD n = 0;
  // Seven bytes is the longest length that must fail; eight would be a valid empty message.
  EXPECT_EQ(OVSessionDecrypt(server, sent[0].data(), 7, &p, &n), 2u);
  // Having run positioned, the direction refuses the stream form, which
  // would start the key stream over.
  Bytes work = five;
  // The two ends keep the form of a direction separately, so the sender's encryption and the
  // receiver's decryption each have to refuse.
  EXPECT_EQ(OVSessionEncryptContinue(client, work.data(), work.size()), 65534u);
  EXPECT_EQ(OVSessionDecryptContinue(server, work.data(), work.size()), 65534u);
  // The other direction has not run yet: it may take the stream form.
  EXPECT_EQ(OVSessionEncryptContinue(server, work.data(), work.size()), 0u);
  EXPECT_EQ(OVSessionDecryptContinue(client, work.data(), work.size()), 0u);
  // This holds only if the two refused calls above left the data as it was, besides the round trip
  // itself working.
  EXPECT_EQ(work, five);
  // The stream call above settled the form of the server's sending direction, so the refusal now
  // works the other way round too.
  EXPECT_EQ(OVSessionEncrypt(server, five.data(), five.size(), &p, &n), 65534u);
}

TEST_F(Sessions, StreamMessagesDecryptOnlyInTheirOrder) {
  // One kind from each cipher family: GOST 28147, DSTU 7624 and DSTU 8845.
  for (DWORD kind : {0u, 1u, 3u}) {
    SCOPED_TRACE(kind);
    OrvelSession *client = nullptr, *server = nullptr;
    Open(kind, &client, &server);
    // Together the messages are shorter than one cipher block: a uses key-stream bytes 0 to 2 and
    // b bytes 3 and 4, so b starts inside a block.
    const Bytes a = Pattern(3, 7), b = Pattern(2, 8);
    Bytes ea = a, eb = b;
    ASSERT_EQ(OVSessionEncryptContinue(client, ea.data(), 3), 0u);
    ASSERT_EQ(OVSessionEncryptContinue(client, eb.data(), 2), 0u);
    Bytes da = ea, db = eb;
    ASSERT_EQ(OVSessionDecryptContinue(server, da.data(), 3), 0u);
    ASSERT_EQ(OVSessionDecryptContinue(server, db.data(), 2), 0u);
    EXPECT_EQ(da, a);
    EXPECT_EQ(db, b);

    OrvelSession *client2 = nullptr, *server2 = nullptr;
    // A new pair is needed, since the first server's key stream has already moved on by five
    // bytes.
    Open(kind, &client2, &server2);
    ea = a;
    eb = b;
    ASSERT_EQ(OVSessionEncryptContinue(client2, ea.data(), 3), 0u);
    ASSERT_EQ(OVSessionEncryptContinue(client2, eb.data(), 2), 0u);
    // The server still stands at byte 0 and applies key-stream bytes 0 and 1 to data encrypted
    // with bytes 3 and 4. The call succeeds all the same: the stream form has nothing by which to
    // notice a wrong order.
    ASSERT_EQ(OVSessionDecryptContinue(server2, eb.data(), 2), 0u);
    EXPECT_NE(eb, b) << "the second message decrypted first";
  }
}

TEST_F(Sessions, KindFiveFollowsTheClientsSignatureAndKindSevenIsRefused) {
  OrvelSession* client = nullptr;
  Bytes hello = ClientStep1(&client);
  ULONGLONG hash = 0;
  Blob b = {hello.size(), hello.data()};
  // The hash of the client's signature is read here independently of the server, to know which
  // kind its choice should lead to.
  ASSERT_EQ(GetSignedDataSignerHashKind(&b, 0, nullptr, TRUE, &hash, nullptr), 0u);
  OrvelSession* server = nullptr;
  // Starts at a value that is neither success nor the expected code, so that a result never
  // written would show.
  DWORD r = 9;
  ServerStep1(7, hello, &server, &r);
  EXPECT_EQ(r, 2u);
  Bytes answer = ServerStep1(5, hello, &server);
  // The client's record tells the kind: 144 bytes for kind 0.
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVClientSessionCreateStep2(client, answer.data(), answer.size(), &p, &n), 0u);
  OVFreeMemory(p);
  const Bytes m = Pattern(5, 1);
  // The positioned form serves as a probe for the kind: only kind 0 carries it, and the DSTU kinds
  // answer 65534.
  const DWORD positioned = OVSessionEncrypt(client, m.data(), m.size(), &p, &n);
  if (hash == 1) {
    EXPECT_EQ(positioned, 0u) << "a GOST 34.311 client gets a GOST 28147 session";
    OVFreeMemory(p);
  } else {
    EXPECT_EQ(positioned, 65534u) << "a DSTU 7564 client gets a DSTU 7624 session";
  }
}

TEST_F(Sessions, TheSetUpRefusesWhatDoesNotBelongToIt) {
  // Initialised only once the server's keys arrived.
  OrvelSession* client = nullptr;
  Bytes hello = ClientStep1(&client);
  // The client has sent only its random so far; the server below generates the session keys in its
  // first step and so counts as initialised at once.
  EXPECT_FALSE(OVSessionIsInitialized(client));
  OrvelSession* server = nullptr;
  Bytes answer = ServerStep1(0, hello, &server);
  EXPECT_TRUE(OVSessionIsInitialized(server));
  // Before the client's confirmation the server carries no traffic.
  Bytes data = Pattern(16, 4);
  // Being initialised isn't enough: the keys exist, but the client hasn't yet proved that it
  // received them.
  EXPECT_EQ(OVSessionEncryptContinue(server, data.data(), data.size()), 2u);
  EXPECT_EQ(OVSessionDecryptContinue(server, data.data(), data.size()), 2u);

  // Another client session's random: 36, and that session is gone.
  OrvelSession* other = nullptr;
  ClientStep1(&other);
  // The answer returns the random of the first client, which differs from this session's own. The
  // output pointers may be null because a refused step has no confirmation to hand out.
  EXPECT_EQ(OVClientSessionCreateStep2(other, answer.data(), answer.size(), nullptr, nullptr), 36u);
  EXPECT_FALSE(OVSessionIsInitialized(other));
  EXPECT_EQ(OVSessionEncryptContinue(other, data.data(), data.size()), 2u);

  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVClientSessionCreateStep2(client, answer.data(), answer.size(), &p, &n), 0u);
  EXPECT_TRUE(OVSessionIsInitialized(client));
  Bytes confirmation = TakeMemory(p, n);
  // A confirmation made for another set-up: 36, and the server session is gone.
  OrvelSession *client2 = nullptr, *server2 = nullptr;
  Bytes hello2 = ClientStep1(&client2);
  ServerStep1(0, hello2, &server2);
  EXPECT_EQ(OVServerSessionCreateStep2(server2, confirmation.data(), confirmation.size()), 36u);
  EXPECT_FALSE(OVSessionIsInitialized(server2));
  // The same confirmation still completes the set-up it was made for, so its refusal by server2
  // cost the first session nothing.
  ASSERT_EQ(OVServerSessionCreateStep2(server, confirmation.data(), confirmation.size()), 0u);
  EXPECT_EQ(OVSessionEncryptContinue(server, data.data(), data.size()), 0u);
  // A second step on a completed session.
  EXPECT_EQ(OVClientSessionCreateStep2(client, answer.data(), answer.size(), nullptr, nullptr), 2u);

  // A client message whose signed content is 31 bytes: 2.
  ReadKey(kClientUser);
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  ASSERT_TRUE(held.Complete());
  IPKIPrivateKey* key = held.Key();
  IPKICertificate* cert = held.Certificate();
  // One byte short of kSessionRandomSize. The message is otherwise properly signed with the
  // client's key, so the refusal comes from the length of the content and not from the signature.
  Bytes random31 = Pattern(31, 9);
  Blob content = {random31.size(), random31.data()};
  Blob signedData = {0, nullptr};
  ASSERT_EQ(MakeSignedData(key, nullptr, cert, SIGN_LEVEL_BASIC, 57, HASH_KIND_GOST34311, 32, &content, nullptr,
                           nullptr, &signedData),
            0u);
  // The bytes are copied out before FreeBlob releases the blob they lie in.
  Bytes short31(signedData.data, signedData.data + signedData.length);
  ThePKIFormats()->FreeBlob(&signedData);
  OrvelSession* refused = nullptr;
  DWORD r = 0;
  ServerStep1(0, short31, &refused, &r);
  EXPECT_EQ(r, 2u);
  // Damaged messages are refused, never trusted.
  Bytes damaged = hello;
  // Where the flipped bit lands decides whether decoding or a later check fails, so only a nonzero
  // code is expected and no particular one.
  damaged[damaged.size() / 2] ^= 0x20;
  ServerStep1(0, damaged, &refused, &r);
  EXPECT_NE(r, 0u);
}

TEST_F(Sessions, DynamicKeySessionNeedsNoClientKey) {
  const Bytes serverAgreement =
      ovtest::SigningFixtures::Read(s_library->Fixtures().AgreementCertificate(kServerUser));
  ASSERT_FALSE(serverAgreement.empty());
  // With no current key in the library, success below shows that the client end needs none of its
  // own.
  OVResetPrivateKey();
  OrvelSession* client = nullptr;
  BYTE* p = nullptr;
  DWORD n = 0;
  // The data wins over an issuer and serial that name nothing.
  ASSERT_EQ(OVClientDynamicKeySessionCreate(3600, "CN=nobody", "00", serverAgreement.data(), serverAgreement.size(),
                                            &client, &p, &n),
            0u);
  Keep(client);
  Bytes hello = TakeMemory(p, n);
  // One message is the whole set-up: the client is ready without an answer, and the server below
  // without a confirmation.
  EXPECT_TRUE(OVSessionIsInitialized(client));
  OrvelSession* other = nullptr;
  // Without certificate data the issuer and serial have to name the certificate, and a null serial
  // can't.
  EXPECT_EQ(OVClientDynamicKeySessionCreate(3600, "CN=nobody", nullptr, nullptr, 0, &other, &p, &n), 2u);

  // The server opens the message with its own key, which must be current again after the reset
  // above.
  ReadKey(kServerUser);
  OrvelSession* server = nullptr;
  ASSERT_EQ(OVServerDynamicKeySessionCreate(3600, hello.data(), hello.size(), &server), 0u);
  Keep(server);
  EXPECT_TRUE(OVSessionIsInitialized(server));
  for (bool positioned : {true}) {
    Exchange(client, server, positioned, 4096, 1);
    Exchange(server, client, positioned, 9, 2);
  }
  // The server end knows no peer certificate: a cleared record.
  OrvelCertificateInfo info;
  // Filled with a nonzero pattern, so that isFilled is 0 afterwards only if the call really
  // cleared it.
  memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(OVSessionGetPeerCertificateInfo(server, &info), 0u);
  EXPECT_EQ(info.isFilled, 0);
  // The client's names the server.
  ASSERT_EQ(OVSessionGetPeerCertificateInfo(client, &info), 0u);
  ASSERT_EQ(info.isFilled, 1);
  EXPECT_NE(std::string(info.subjCN).find("431"), std::string::npos) << info.subjCN;
  OVFreeCertificateInfo(&info);

  // A signed envelope for the server (a two-step confirmation) is no
  // dynamic-key message.
  OrvelSession *c2 = nullptr, *s2 = nullptr;
  Bytes hello2 = ClientStep1(&c2);
  Bytes answer = ServerStep1(0, hello2, &s2);
  ASSERT_EQ(OVClientSessionCreateStep2(c2, answer.data(), answer.size(), &p, &n), 0u);
  Bytes confirmation = TakeMemory(p, n);
  ReadKey(kServerUser);
  OrvelSession* refused = nullptr;
  // The confirmation is meant for this server and its key is current, so the 33 comes from the
  // form of the message and not from a wrong key.
  EXPECT_EQ(OVServerDynamicKeySessionCreate(3600, confirmation.data(), confirmation.size(), &refused), 33u);
}

TEST_F(Sessions, PeerInfoAndCertificateChecks) {
  OrvelSession *client = nullptr, *server = nullptr;
  Open(0, &client, &server);
  OrvelCertificateInfo info;
  // Each end describes the other: the client's record names 431 and the server's names 257.
  ASSERT_EQ(OVSessionGetPeerCertificateInfo(client, &info), 0u);
  ASSERT_EQ(info.isFilled, 1);
  EXPECT_NE(std::string(info.subjCN).find("431"), std::string::npos) << info.subjCN;
  OVFreeCertificateInfo(&info);
  ASSERT_EQ(OVSessionGetPeerCertificateInfo(server, &info), 0u);
  ASSERT_EQ(info.isFilled, 1);
  EXPECT_NE(std::string(info.subjCN).find("257"), std::string::npos) << info.subjCN;
  OVFreeCertificateInfo(&info);
  EXPECT_EQ(OVSessionGetPeerCertificateInfo(client, nullptr), 0u);
  EXPECT_EQ(OVSessionCheckCertificates(client), 0u);
  // A repeated check must give the same answer, so the first one may not use up or alter what the
  // session knows of its peer.
  EXPECT_EQ(OVSessionCheckCertificates(client), 0u);
}

TEST_F(Sessions, DestroyedAndForeignHandlesAnswerTwoFromAnyThread) {
  OrvelSession *client = nullptr, *server = nullptr;
  Open(0, &client, &server);
  OVSessionDestroy(client);
  // The destroyed client has to leave the fixture's list of open sessions. It is the first entry
  // because Open keeps the client before the server.
  m_open.erase(m_open.begin());
  // The address of a local variable: readable memory that isn't a session. Handles have to be
  // recognised by lookup, not by reading what they point to.
  OrvelSession* foreign = reinterpret_cast<OrvelSession*>(&server);
  std::thread other([&] {
    Bytes data = Pattern(8, 1);
    for (OrvelSession* h : {client, foreign}) {
      EXPECT_EQ(OVSessionEncryptContinue(h, data.data(), data.size()), 2u);
      EXPECT_FALSE(OVSessionIsInitialized(h));
      EXPECT_EQ(OVSessionCheckCertificates(h), 2u);
      EXPECT_EQ(OVSessionGetPeerCertificateInfo(h, nullptr), 2u);
      // For client this is a second destroy and for foreign one of a handle never issued; both
      // must do nothing, and the server session must still work afterwards.
      OVSessionDestroy(h);
    }
    EXPECT_EQ(OVSessionEncryptContinue(server, data.data(), data.size()), 0u);
  });
  // The thread uses locals of this test by reference, so it must end before they go out of scope.
  other.join();
}

}  // namespace
