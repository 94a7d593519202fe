// ov: own unit (file-local names shared with other files)
// One-step sessions, the resume of a cached session and copies of a state,
// between the national fixture users (M257 client, M431 server).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cms/protection/DataProtection.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/sessions/SessionProtocol.h"
#include "cms/sessions/SessionResume.h"
#include "cms/sessions/SessionState.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "cms/testing/SessionTestSupport.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

using namespace sessiontest;

// Runs both ends of a session in one process and checks that what one encrypts the other reads
// back. OneStep and TwoStep build connected pairs by switching the library's current key between
// the client and the server user, and Exchange sends text through a pair. For resume, the tests
// play the gate themselves: ProtectGOST and ProtectDSTU make its answers and GateState its end of
// the session. The copy tests check that a clone continues its source's key stream and may send
// once the source is gone.
constexpr FixtureUser kClientUser = FixtureUser::NationalM257;
constexpr FixtureUser kServerUser = FixtureUser::NationalM431;

// Copies the bytes out and frees the blob, so it also serves to free a blob whose content is not
// needed. The blob must be filled.
Bytes Take(Blob* b) {
  Bytes out(b->data, b->data + b->length);
  ThePKIFormats()->FreeBlob(b);
  return out;
}

// A state destroyed at scope end.
struct State {
  // Copying is deleted because two holders would destroy the same state twice.
  SessionState* p = nullptr;
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { Reset(); }
  // Also called in mid-test to end a state early; the pointer is cleared so that the destructor
  // does not destroy it again.
  void Reset() {
    DestroySessionState(p);
    p = nullptr;
  }
};

// Owns one reference, received through p as an output argument or from Decoded.
struct Certificate {
  IPKICertificate* p = nullptr;
  ~Certificate() {
    if (p != nullptr)
      p->Release();
  }
};

// In the stream form or positioned; false when the text did not arrive.
void Exchange(SessionState* from, SessionState* to, bool positioned, size_t size, uint8_t seed) {
  SCOPED_TRACE(testing::Message() << "size " << size << (positioned ? " positioned" : " stream"));
  const Bytes plain = Pattern(size, seed);
  Bytes work = plain;
  // An empty vector may return a null data pointer; reserving one byte gives the size 0 case a
  // real address.
  work.reserve(1);
  Blob data = {work.size(), work.data()};
  // The stream form works in place: the same buffer holds the text, then the ciphertext, then the
  // text again. The positioned form writes each result to a new blob, which has to be freed.
  if (!positioned) {
    ASSERT_EQ(EncryptSessionData(from, &data, nullptr, FALSE), 0u);
    ASSERT_EQ(DecryptSessionData(to, &data, nullptr, FALSE), 0u);
    EXPECT_EQ(work, plain);
    return;
  }
  Blob sent = {0, nullptr}, got = {0, nullptr};
  ASSERT_EQ(EncryptSessionData(from, &data, &sent, TRUE), 0u);
  ASSERT_EQ(DecryptSessionData(to, &sent, &got, TRUE), 0u);
  Take(&sent);
  EXPECT_EQ(Take(&got), plain);
}

class OneStepSessions : public SessionFixture {
 protected:
  // The current key of the user: the objects the library holds (no
  // reference of ours; a state takes its own).
  static void Current(FixtureUser user, IPKIPrivateKey** ppKey, IPKICertificate** ppCertificate) {
    // Reading a key makes that user the current one, replacing the user before. Tests that work as
    // the client after building a pair must call this again, because the pair builders end with
    // the server user.
    ASSERT_EQ(s_library->ReadKey(user, FixtureContainer::PFX), 0u);
    const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
    *ppKey = held.Key();
    *ppCertificate = held.Certificate();
    ASSERT_TRUE(held.Complete());
  }
  // The caller owns the returned reference. A failed decoding is recorded without stopping the
  // test, so callers check the pointer for null themselves.
  static IPKICertificate* Decoded(const std::string& path) {
    const Bytes der = ovtest::SigningFixtures::Read(path);
    const Blob b = {der.size(), const_cast<BYTE*>(der.data())};
    IPKICertificate* p = nullptr;
    EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &p));
    return p;
  }

  // A one-step pair.
  void OneStep(State* client, State* server, Certificate* pClientCertificate = nullptr) {
    // The client is given the server's key-agreement certificate directly, the one the message is
    // enveloped to.
    Certificate serverAgreement;
    serverAgreement.p = Decoded(s_library->Fixtures().AgreementCertificate(kServerUser));
    ASSERT_NE(serverAgreement.p, nullptr);
    IPKIPrivateKey* key = nullptr;
    IPKICertificate* certificate = nullptr;
    Current(kClientUser, &key, &certificate);
    Blob message = {0, nullptr};
    ASSERT_EQ(CreateClientSession(key, certificate, serverAgreement.p, &message, &client->p), 0u);
    // The same two variables now name the server's key; the client call is finished by then and
    // its state keeps its own references.
    Current(kServerUser, &key, &certificate);
    ASSERT_EQ(CreateServerSession(key, certificate, &message, &server->p,
                                  pClientCertificate != nullptr ? &pClientCertificate->p : nullptr),
              0u);
    Take(&message);
  }
  // A two-step pair of the kind, through the protocol's cores.
  void TwoStep(ULONGLONG kind, State* client, State* server) {
    // The kind is chosen by the server in its answer, and the client learns it from there.
    IPKIPrivateKey* key = nullptr;
    IPKICertificate* certificate = nullptr;
    Current(kClientUser, &key, &certificate);
    Blob hello = {0, nullptr}, answer = {0, nullptr};
    ASSERT_EQ(CreateClientSessionStep1(key, certificate, &hello, &client->p), 0u);
    Current(kServerUser, &key, &certificate);
    Certificate clientCertificate, serverCertificate;
    ASSERT_EQ(CreateServerSessionStep1(key, certificate, &hello, &answer, &clientCertificate.p, &server->p, kind), 0u);
    // No confirmation is asked for, so the server's second step is left out; both states can
    // already exchange data at this point.
    ASSERT_EQ(CreateClientSessionStep2(client->p, &answer, nullptr, &serverCertificate.p), 0u);
    Take(&hello);
    Take(&answer);
  }
  // A failed call records an error and gives an empty result, which keeps the comparison in the
  // caller from reading a null blob.
  static Bytes ResumeID(const SessionState* p) {
    Blob id = {0, nullptr};
    EXPECT_EQ(GetSessionResumeID(p, &id), 0u);
    return id.data != nullptr ? Take(&id) : Bytes();
  }

};

TEST_F(OneStepSessions, BothEndsTalkInBothForms) {
  State client, server;
  Certificate clientCertificate;
  OneStep(&client, &server, &clientCertificate);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(clientCertificate.p, nullptr);
  // The server's keys are the client's, each direction turned round.
  EXPECT_EQ(0, memcmp(server.p->DecryptKey, client.p->EncryptKey, 32));
  // The IV has to follow its key into the other direction, or the two streams would differ from
  // the first byte.
  EXPECT_EQ(0, memcmp(server.p->DecryptIV, client.p->EncryptIV, 8));
  EXPECT_EQ(0, memcmp(server.p->EncryptKey, client.p->DecryptKey, 32));
  EXPECT_EQ(0, memcmp(server.p->PeerRandom, client.p->OwnRandom, 32));
  // The fixture users' numbers appear in their certificate subjects, so each state must name the
  // other side and not its own.
  EXPECT_NE(std::string(client.p->szPeerSubject).find("431"), std::string::npos) << client.p->szPeerSubject;
  EXPECT_NE(std::string(server.p->szPeerSubject).find("257"), std::string::npos) << server.p->szPeerSubject;
  // Each form gets a fresh pair, so stream and positioned messages are not mixed within one state.
  // The sizes take in an empty message, a single byte, one byte over an 8-byte block and many
  // whole blocks.
  for (bool positioned : {false, true}) {
    State c, s;
    OneStep(&c, &s);
    for (size_t size : {0, 1, 9, 4096}) {
      Exchange(c.p, s.p, positioned, size, (uint8_t)size);
      Exchange(s.p, c.p, positioned, size, (uint8_t)(size + 1));
    }
  }
}

// Each case breaks one condition: signed records one byte short of and one byte over 112, and a
// record of the right size without a signature.
TEST_F(OneStepSessions, TheServerTakesOnlyASignedRecordOfItsSize) {
  Certificate serverAgreement;
  serverAgreement.p = Decoded(s_library->Fixtures().AgreementCertificate(kServerUser));
  ASSERT_NE(serverAgreement.p, nullptr);
  struct Case {
    size_t size;
    bool sign;
  };
  for (const Case& c : {Case{111, true}, Case{113, true}, Case{112, false}}) {
    SCOPED_TRACE(testing::Message() << c.size << (c.sign ? " signed" : " unsigned"));
    IPKIPrivateKey* key = nullptr;
    IPKICertificate* certificate = nullptr;
    Current(kClientUser, &key, &certificate);
    Bytes record = Pattern(c.size, 3);
    const Blob content = {record.size(), record.data()};
    // The envelope is put together by hand because SignAndSealSessionRecord signs its content,
    // which would rule out the unsigned case.
    EnvelopeOptions options = {};
    options.bSign = c.sign ? TRUE : FALSE;
    options.pKey = key;
    options.pCertificate = certificate;
    options.bNoContentTimeStamp = TRUE;
    options.bAddCertificate = TRUE;
    options.qwSignLevel = SIGN_LEVEL_BASIC;
    options.qwHashKind = HASH_KIND_GOST34311;
    options.dwAlgorithm = 2;
    Blob message = {0, nullptr};
    ASSERT_EQ(SealSessionContent(&content, options, serverAgreement.p, &message), 0u);
    Current(kServerUser, &key, &certificate);
    State server;
    Certificate sender;
    // The sender's certificate is asked for on purpose: a refusal must leave both outputs null,
    // even where a signer had been found.
    EXPECT_EQ(CreateServerSession(key, certificate, &message, &server.p, &sender.p), 36u);
    EXPECT_EQ(server.p, nullptr);
    EXPECT_EQ(sender.p, nullptr);
    Take(&message);
  }
}

TEST_F(OneStepSessions, BothEndsNameTheSessionAlike) {
  State client, server;
  OneStep(&client, &server);
  ASSERT_FALSE(HasFatalFailure());
  // The two ends hold the keys the other way round, and the XOR in the identifier cancels that
  // difference.
  const Bytes id = ResumeID(client.p);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id, ResumeID(server.p));
  // Kinds 1 to 4 use another hash than kind 0 and need the two-step setup, since the one-step
  // session carries GOST 28147 keys.
  for (ULONGLONG kind : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(kind);
    State c, s;
    TwoStep(kind, &c, &s);
    ASSERT_FALSE(HasFatalFailure());
    const Bytes other = ResumeID(c.p);
    EXPECT_EQ(other, ResumeID(s.p));
    EXPECT_NE(other, id);
  }
}

// The gate's side of a resumed session, made from the record it sent.
void GateState(IPKIPrivateKey* key, IPKICertificate* certificate, const SessionState* client, State* gate) {
  // Swaps the directions of the client's finished state: what the client decrypts with, the gate
  // encrypts with. Wrongly placed keys in the client would therefore show up as text that does not
  // arrive, not as a failed start.
  gate->p = NewSessionState(key, certificate);
  ASSERT_NE(gate->p, nullptr);
  SessionState* g = gate->p;
  g->qwKind = client->qwKind;
  // The full 64-byte arrays are copied whatever the kind, so shorter keys need no case of their
  // own.
  memcpy(g->EncryptKey, client->DecryptKey, 64);
  memcpy(g->EncryptIV, client->DecryptIV, 64);
  memcpy(g->DecryptKey, client->EncryptKey, 64);
  memcpy(g->DecryptIV, client->EncryptIV, 64);
  if (g->qwKind == 0) {
    BYTE sbox[64];
    ASSERT_EQ(GetSessionSBox(g, sbox), 0u);
    ASSERT_EQ(StartSessionCiphersGOST(g, sbox), 0u);
  } else {
    ASSERT_EQ(StartSessionCiphersDSTUOfKind(g), 0u);
  }
}

// Low byte first, the order in which the record's fields are read back: 264 becomes 08 01 00 00.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = (BYTE)(v >> (8 * i));
}

// The DSTU form's answer under the cached key (32 bytes): IV, CBC, MAC and
// flag, 1 mod 32 bytes long.
Bytes ProtectDSTU(const SessionState* cached, const Bytes& plain, const BYTE* sbox) {
  // A 32-byte key is enough because the cached DSTU session in these tests is of kind 1.
  BYTE key[32];
  for (int i = 0; i < 32; ++i)
    key[i] = cached->DecryptKey[i] ^ cached->EncryptKey[i];
  // Rounds up to whole 32-byte blocks: 264 becomes 288, and with 32 + 32 + 1 more bytes the answer
  // is 353 long. An 80-byte record gives 96 and an answer of 161, still 1 mod 32.
  const size_t padded = (plain.size() + 31) / 32 * 32;
  Bytes out(32 + 32 + padded + 1);
  EXPECT_EQ(ProviderFacades::National()->DSTU7624ProtectDataEx(plain.data(), plain.size(), out.data(), out.size(),
                                                               sbox, nullptr, key, 32, nullptr, 32, 32),
            CSP_OK);
  return out;
}

Bytes ProtectGOST(const SessionState* cached, const BYTE* sbox, const Bytes& plain) {
  // The same XOR as the code under test, written out here so that the test does not depend on the
  // helper it checks.
  BYTE key[32];
  for (int i = 0; i < 32; ++i)
    key[i] = cached->DecryptKey[i] ^ cached->EncryptKey[i];
  const Blob data = {plain.size(), const_cast<BYTE*>(plain.data())};
  Blob out = {0, nullptr};
  EXPECT_EQ(ProtectDataWithKey(key, sbox, &data, &out), 0u);
  Bytes b(out.data, out.data + out.length);
  // The output is copied first, then returned through FreeDataBlob, the counterpart for blobs of
  // the data protection calls.
  FreeDataBlob(&out);
  return b;
}

TEST_F(OneStepSessions, AResumedSessionTalksWithTheGate) {
  State cachedGOST, peerGOST, cachedDSTU, peerDSTU;
  OneStep(&cachedGOST, &peerGOST);
  TwoStep(1, &cachedDSTU, &peerDSTU);
  ASSERT_FALSE(HasFatalFailure());
  IPKIPrivateKey* key = nullptr;
  IPKICertificate* certificate = nullptr;
  // The pairs above leave the server user current; the resume is the client's, so its key is read
  // again.
  Current(kClientUser, &key, &certificate);
  BYTE sbox[64];
  {
    // A throwaway state, made to read the S-box that FinishClientSession will use for this key. It
    // ends with the block.
    State probe;
    probe.p = NewSessionState(key, certificate);
    ASSERT_EQ(GetSessionSBox(probe.p, sbox), 0u);
  }
  // The DSTU form is opened with the key's DSTU 7624 S-box set when it has one.
  static BYTE containerSBox[1024];
  const BYTE* dstuSBox =
      ThePKIFormats()->GetKeyContainerAttribute6(key, containerSBox) ? containerSBox : (const BYTE*)nullptr;

  // Any 80 bytes make a valid GOST record, as it consists of keys and IVs without length or kind
  // fields.
  const Bytes gostRecord = Pattern(80, 1);
  Bytes dstuRecord = Pattern(264, 2);
  // The DSTU record does carry those fields: its own length and kind 3. The cached session is of
  // kind 1, so this also shows that the new kind comes from the record.
  PutU32(dstuRecord.data(), 264);
  PutU32(dstuRecord.data() + 4, 3);
  struct Answer {
    const char* name;
    const SessionState* cached;
    Bytes answer;
    DWORD expected;
  };
  Bytes wrongKind = dstuRecord, kindZero = dstuRecord, wrongLength = dstuRecord;
  // Kinds 5 and 0 lie just outside the accepted range of 1 to 4, and 328 contradicts the real
  // length of 264.
  PutU32(wrongKind.data() + 4, 5);
  PutU32(kindZero.data() + 4, 0);
  PutU32(wrongLength.data(), 328);
  // The refused answers fail at different checks. The 88-byte record becomes 93 bytes, which
  // passes as the GOST form and fails on the record size; the 80-byte DSTU one fails in the same
  // way. The answer made for another session has the wrong key, and 86 bytes fit neither form (6
  // mod 8, 22 mod 32).
  const Answer answers[] = {
      {"Gost", cachedGOST.p, ProtectGOST(cachedGOST.p, sbox, gostRecord), 0},
      {"Dstu", cachedDSTU.p, ProtectDSTU(cachedDSTU.p, dstuRecord, dstuSBox), 0},
      {"GostOf88", cachedGOST.p, ProtectGOST(cachedGOST.p, sbox, Pattern(88, 3)), 36},
      {"DstuOfKindFive", cachedDSTU.p, ProtectDSTU(cachedDSTU.p, wrongKind, dstuSBox), 36},
      {"DstuOfKindZero", cachedDSTU.p, ProtectDSTU(cachedDSTU.p, kindZero, dstuSBox), 36},
      {"DstuWrongLength", cachedDSTU.p, ProtectDSTU(cachedDSTU.p, wrongLength, dstuSBox), 36},
      {"DstuOfEighty", cachedDSTU.p, ProtectDSTU(cachedDSTU.p, Pattern(80, 4), dstuSBox), 36},
      {"GostUnderAnotherSession", cachedDSTU.p, ProtectGOST(cachedGOST.p, sbox, gostRecord), 36},
      {"EightySix", cachedGOST.p, Bytes(86, 1), 36},
  };
  // The exact lengths are pinned because the form is chosen from them: 80 + 5 and 32 + 32 + 288 +
  // 1.
  EXPECT_EQ(answers[0].answer.size(), 85u);
  EXPECT_EQ(answers[1].answer.size(), 353u);
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.name);
    // Taken before the resume, to show that neither a good nor a refused answer alters the cached
    // session.
    const Bytes cachedKeys(a.cached->EncryptKey, a.cached->EncryptKey + 64);
    Blob request = {0, nullptr};
    // A new state for each answer, so that a refused one leaves nothing behind for the next.
    State resumed;
    ASSERT_EQ(CreateClientSessionResumeStep1(key, certificate, a.cached, &request, &resumed.p), 0u);
    EXPECT_EQ(Take(&request), ResumeID(a.cached));
    const Blob answer = {a.answer.size(), const_cast<BYTE*>(a.answer.data())};
    EXPECT_EQ(FinishClientSession(a.cached, resumed.p, &answer), a.expected);
    EXPECT_EQ(Bytes(a.cached->EncryptKey, a.cached->EncryptKey + 64), cachedKeys) << "the cached state changed";
    if (a.expected != 0)
      continue;
    EXPECT_STREQ(resumed.p->szPeerIssuer, a.cached->szPeerIssuer);
    State gate;
    // The gate is given the client's own key and certificate, so both sides read their S-box from
    // the same key.
    GateState(key, certificate, resumed.p, &gate);
    ASSERT_FALSE(HasFatalFailure());
    // The sizes run through one continuing stream: the second message starts at byte 1 and the
    // third at byte 34, so the ciphers must carry on in the middle of a block.
    for (size_t size : {1, 33, 1000}) {
      Exchange(resumed.p, gate.p, false, size, (uint8_t)size);
      Exchange(gate.p, resumed.p, false, size, (uint8_t)(size + 2));
    }
  }
}

// The parameter is the session kind; each test of this suite runs once per kind.
class Copies : public OneStepSessions, public ::testing::WithParamInterface<ULONGLONG> {};

TEST_P(Copies, ACopyGoesOnWhereItsSourceStoodButSendsOnlyAlone) {
  const ULONGLONG kind = GetParam();
  State source, peer, copy;
  TwoStep(kind, &source, &peer);
  ASSERT_FALSE(HasFatalFailure());
  // Positions inside a block on both directions.
  Exchange(source.p, peer.p, false, 13, 1);
  Exchange(peer.p, source.p, false, 21, 2);
  ASSERT_EQ(CloneSessionState(source.p, &copy.p), 0u);

  Bytes text = Pattern(77, 3), work = text;
  Blob data = {work.size(), work.data()};
  // The text must come back untouched from the refusal: a caller working in place would otherwise
  // lose it.
  EXPECT_EQ(EncryptSessionData(copy.p, &data, nullptr, FALSE), 65534u) << "the source still sends";
  EXPECT_EQ(work, text);
  ASSERT_EQ(EncryptSessionData(source.p, &data, nullptr, FALSE), 0u);
  // Kept for later: the copy, cloned before this message, stands 13 bytes into the stream and must
  // produce the same ciphertext for the same text.
  const Bytes fromSource = work;
  // What the peer sends, both decrypt.
  const Bytes answer = Pattern(40, 4);
  Bytes a1 = answer;
  Blob d1 = {a1.size(), a1.data()};
  ASSERT_EQ(EncryptSessionData(peer.p, &d1, nullptr, FALSE), 0u);
  // The ciphertext is duplicated before either side decrypts, as decryption overwrites its buffer.
  Bytes a2 = a1;
  Blob d2 = {a2.size(), a2.data()};
  ASSERT_EQ(DecryptSessionData(source.p, &d1, nullptr, FALSE), 0u);
  ASSERT_EQ(DecryptSessionData(copy.p, &d2, nullptr, FALSE), 0u);
  EXPECT_EQ(a1, answer);
  EXPECT_EQ(a2, answer);

  // Destroying the source is what allows the copy to send; no call on the copy itself is needed.
  source.Reset();
  work = text;
  // The descriptor is set up again because the earlier calls were given it to work on.
  data = {work.size(), work.data()};
  ASSERT_EQ(EncryptSessionData(copy.p, &data, nullptr, FALSE), 0u);
  EXPECT_EQ(work, fromSource) << "the copy stood where the source did";
  // The copied keys still give the identifier the peer computes, so a cached copy can be used to
  // ask for a resume.
  EXPECT_EQ(ResumeID(copy.p), ResumeID(peer.p));
}

// Kind 0 covers the branch that copies contexts whole, kinds 1 to 4 the one that restarts and
// repositions them.
INSTANTIATE_TEST_SUITE_P(Kinds, Copies, ::testing::Values(0u, 1u, 2u, 3u, 4u));

TEST_F(OneStepSessions, APositionedCopyKeepsTheCounter) {
  State source, peer, copy;
  OneStep(&source, &peer);
  ASSERT_FALSE(HasFatalFailure());
  Exchange(source.p, peer.p, true, 9, 1);
  ASSERT_EQ(CloneSessionState(source.p, &copy.p), 0u);
  // The counter moves in whole 8-byte blocks: 9 bytes take two of them, so it stands at 16, and
  // the 5 bytes sent later take one more, giving 24.
  EXPECT_EQ(copy.p->qwPositionCounter, 16u);
  source.Reset();
  // The peer kept its own counter from the source's message, so the text arrives only if the copy
  // goes on from the same position.
  Exchange(copy.p, peer.p, true, 5, 2);
  EXPECT_EQ(copy.p->qwPositionCounter, 24u);
  SessionState* none = nullptr;
  // A missing source is refused as a bad parameter, with a valid output pointer given so that
  // nothing else is wrong.
  EXPECT_EQ(CloneSessionState(nullptr, &none), 2u);
}

}  // namespace
