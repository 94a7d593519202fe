// ov: own unit (file-local names shared with other files)
// Raw envelopes and raw multi-sessions between national users of one
// authority (M257, M257 B and C), and one of another curve (M431).

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "cms/testing/SessionTestSupport.h"
#include "ovsign.h"

namespace {

using namespace sessiontest;

// Runs raw envelopes and raw multi-sessions end to end through the C exports and checks both the
// exact byte layout and the result codes. Envelop, Develop, Serve and Join each read their user's
// key first, because the exports act for whichever key was read last; a test that calls an export
// directly has to see to that itself. What one helper returns is passed to its counterpart, either
// unchanged to compare the plaintext or with bytes altered at known offsets to provoke one
// particular refusal. Sessions go to Keep only once their creation has succeeded.
class RawEnvelopes : public SessionFixture {
 protected:
  static void SetUpTestSuite() {
    SessionFixture::SetUpTestSuite();
    // The further users of the authority are in a store of their own.
    if (DIR* d = s_started ? opendir(s_library->Fixtures().EnvelopingStoreDir().c_str()) : nullptr) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
          continue;
        const Bytes der = ovtest::SigningFixtures::Read(s_library->Fixtures().EnvelopingStoreDir() + "/" + e->d_name);
        OVSaveCertificate(der.data(), der.size());
      }
      closedir(d);
    }
  }
  static Bytes Agreement(FixtureUser user) {
    return ovtest::SigningFixtures::Read(s_library->Fixtures().AgreementCertificate(user));
  }
  // Bytes 16 to 19 of the certificate's serial number.
  static Bytes Identifier(const Bytes& der) {
    // Blob takes the length first and a non-const pointer, hence the cast; it points into der
    // without copying, so der has to outlive its use here.
    const Blob b = {der.size(), const_cast<BYTE*>(der.data())};
    IPKICertificate* p = nullptr;
    EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &p));
    char issuer[2056] = {};
    BYTE serial[20] = {};
    EXPECT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(p, issuer, serial, nullptr));
    p->Release();
    return Bytes(serial + 16, serial + 20);
  }
  // Enveloped by the sender's current key for the recipient's certificate.
  static Bytes Envelop(FixtureUser sender, const Bytes& recipient, const Bytes& data) {
    ReadKey(sender);
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVRawEnvelopData(recipient.data(), recipient.size(), data.data(), data.size(), nullptr, &p, &n), 0u);
    // A failed call leaves p null and yields empty bytes, so callers check the size before they
    // index into the envelope.
    return p != nullptr ? TakeMemory(p, n) : Bytes();
  }
  static DWORD Develop(FixtureUser recipient, const Bytes& envelope, Bytes* pData, OrvelSenderInfo* pInfo = nullptr) {
    ReadKey(recipient);
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVRawDevelopData(nullptr, envelope.data(), envelope.size(), &p, &n, pInfo);
    // On failure *pData is left as it was; only the returned code is meaningful then.
    if (r == 0)
      *pData = TakeMemory(p, n);
    return r;
  }

  // The server's data for the clients' key-agreement certificates.
  Bytes Serve(const std::vector<FixtureUser>& clients, OrvelSession** ppServer, DWORD* pResult = nullptr) {
    ReadKey(FixtureUser::NationalM257);
    // The certificates are held here because the export takes raw pointers: the arrays below point
    // into these buffers, which must stay unchanged until the create call returns.
    std::vector<Bytes> certificates;
    for (FixtureUser c : clients)
      certificates.push_back(Agreement(c));
    std::vector<const BYTE*> pointers;
    std::vector<DWORD> sizes;
    for (const Bytes& c : certificates) {
      pointers.push_back(c.data());
      sizes.push_back(c.size());
    }
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVServerRawMultiSessionCreate(3600, clients.size(), pointers.data(), sizes.data(), &p, &n,
                                                  ppServer);
    // A caller that passes pResult expects a refusal and judges the code itself; without it any
    // code but 0 fails the test. Either way a refusal returns empty bytes.
    if (pResult != nullptr)
      *pResult = r;
    else
      EXPECT_EQ(r, 0u);
    if (r != 0)
      return {};
    Keep(*ppServer);
    return TakeMemory(p, n);
  }
  DWORD Join(FixtureUser client, const Bytes& data, OrvelSession** ppClient) {
    ReadKey(client);
    const DWORD r = OVClientRawMultiSessionCreate(3600, data.data(), data.size(), ppClient);
    if (r == 0)
      Keep(*ppClient);
    return r;
  }

};

TEST_F(RawEnvelopes, AnEnvelopeIsItsDataAndFiftySixBytes) {
  const Bytes recipient = Agreement(FixtureUser::NationalM257B);
  const Bytes senderID = Identifier(Agreement(FixtureUser::NationalM257));
  // The sizes cover no data, a single byte, 8 bytes and a longer run. The cast keeps the low byte
  // as the pattern's second argument, so 1000 gives 232.
  for (size_t size : {0, 1, 8, 1000}) {
    SCOPED_TRACE(size);
    const Bytes data = Pattern(size, (uint8_t)size);
    const Bytes envelope = Envelop(FixtureUser::NationalM257, recipient, data);
    // 56 is 4 bytes of sender identifier, 8 of IV and 44 of wrapped key; the data is not padded,
    // so 1000 bytes make an envelope of 1056.
    ASSERT_EQ(envelope.size(), 56 + size);
    EXPECT_EQ(Bytes(envelope.begin(), envelope.begin() + 4), senderID);
    // Shorter data proves nothing here: empty data always equals its ciphertext, and a single byte
    // may encrypt to itself by chance.
    if (size >= 8) {
      EXPECT_NE(Bytes(envelope.begin() + 56, envelope.end()), data);
    }
    Bytes got;
    OrvelSenderInfo info;
    // Cleared on each round, so that isFilled can only be 1 if this call set it.
    memset(&info, 0, sizeof info);
    ASSERT_EQ(Develop(FixtureUser::NationalM257B, envelope, &got, &info), 0u);
    EXPECT_EQ(got, data);
    EXPECT_EQ(info.isFilled, 1u);
    OVFreeSenderInfo(&info);
  }
  // The Base64 form.
  ReadKey(FixtureUser::NationalM257);
  const Bytes data = Pattern(33, 1);
  char* text = nullptr;
  // Asking for text means passing the string output and null for the binary pair; developing it
  // below likewise passes the text with a null, zero-length binary input.
  ASSERT_EQ(OVRawEnvelopData(recipient.data(), recipient.size(), data.data(), data.size(), &text, nullptr, nullptr),
            0u);
  // The sender's key is still the current one at this point, and the wrapped key opens only for
  // the recipient.
  ReadKey(FixtureUser::NationalM257B);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVRawDevelopData(text, nullptr, 0, &p, &n, nullptr), 0u);
  EXPECT_EQ(TakeMemory(p, n), data);
  OVFreeMemory(text);
}

TEST_F(RawEnvelopes, WhatDoesNotDevelop) {
  const Bytes envelope = Envelop(FixtureUser::NationalM257, Agreement(FixtureUser::NationalM257B), Pattern(40, 2));
  ASSERT_EQ(envelope.size(), 96u);
  struct Case {
    const char* name;
    // Offsets 0 to 3 hold the sender identifier, 4 to 11 the IV and 12 to 55 the wrapped key, so
    // 1, 5 and 20 each hit a different field.
    size_t at;     // the byte changed (or, for a cut, the new size)
    bool cut;
    FixtureUser recipient;
    DWORD expected;
  };
  // A changed IV gives 34 and not garbled data, because the same 8 bytes are the key wrap's UKM.
  // AnotherRecipient tests the envelope undamaged, so its offset is not used. 0xFFFFFFFF is no
  // real code here: it stands for any result other than 0.
  const Case cases[] = {
      {"FiftyFiveBytes", 55, true, FixtureUser::NationalM257B, 33},
      {"WrappedKeyChanged", 20, false, FixtureUser::NationalM257B, 34},
      {"UkmChanged", 5, false, FixtureUser::NationalM257B, 34},
      {"AnotherRecipient", 0, false, FixtureUser::NationalM257C, 34},
      {"UnknownSender", 1, false, FixtureUser::NationalM257B, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage does not add up from one case to the next.
    Bytes damaged = envelope;
    if (c.cut)
      damaged.resize(c.at);
    else if (c.recipient == FixtureUser::NationalM257B)
      damaged[c.at] ^= 0x5A;
    Bytes got;
    const DWORD r = Develop(c.recipient, damaged, &got);
    if (c.expected == 0xFFFFFFFF)
      EXPECT_NE(r, 0u) << "a sender the store does not know";
    else
      EXPECT_EQ(r, c.expected);
  }
}

TEST_F(RawEnvelopes, EnvelopingRefusesWhatItCannotAgreeWith) {
  ReadKey(FixtureUser::NationalM257);
  BYTE* p = nullptr;
  DWORD n = 0;
  const Bytes data = Pattern(4, 3);
  EXPECT_EQ(OVRawEnvelopData(nullptr, 0, data.data(), data.size(), nullptr, &p, &n), 2u);
  // Read as DER, these bytes open a SEQUENCE whose length byte 0x30 claims 48 bytes where only 38
  // follow, so decoding fails with 50 before any key is considered.
  const Bytes junk(40, 0x30);
  EXPECT_EQ(OVRawEnvelopData(junk.data(), junk.size(), data.data(), data.size(), nullptr, &p, &n), 50u);
  // This certificate does decode; it is refused later, with 33, because its key has other
  // parameters than the sender's.
  const Bytes other = Agreement(FixtureUser::NationalM431);
  EXPECT_EQ(OVRawEnvelopData(other.data(), other.size(), data.data(), data.size(), nullptr, &p, &n), 33u)
      << "another curve";
}

TEST_F(RawEnvelopes, EveryListedClientDecryptsWhatTheServerSends) {
  OrvelSession* server = nullptr;
  const Bytes data = Serve({FixtureUser::NationalM257B, FixtureUser::NationalM257C}, &server);
  // The header is 4 bytes of identifier, 8 of IV, 40 of encrypted session key and IV, and 4 of
  // client count; two entries of 48 bring the data to 152.
  ASSERT_EQ(data.size(), 56u + 48 * 2);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), Identifier(Agreement(FixtureUser::NationalM257)));
  // Entries follow the order in which the certificates were given, and each starts with its
  // client's identifier, so the first one is at offset 56.
  EXPECT_EQ(Bytes(data.begin() + 56, data.begin() + 60), Identifier(Agreement(FixtureUser::NationalM257B)));
  OrvelSession *b = nullptr, *c = nullptr;
  ASSERT_EQ(Join(FixtureUser::NationalM257B, data, &b), 0u);
  ASSERT_EQ(Join(FixtureUser::NationalM257C, data, &c), 0u);
  ASSERT_TRUE(OVSessionIsInitialized(server));
  ASSERT_TRUE(OVSessionIsInitialized(b));

  for (size_t size : {0, 5, 4096}) {
    const Bytes text = Pattern(size, (uint8_t)size);
    BYTE* p = nullptr;
    DWORD n = 0;
    static const BYTE kNone = 0;  // a pointer even for no bytes
    // data() of an empty vector may be null, so the empty text is passed as the address of a real
    // byte with length 0.
    ASSERT_EQ(OVSessionEncrypt(server, text.empty() ? &kNone : text.data(), text.size(), &p, &n), 0u);
    const Bytes sent = TakeMemory(p, n);
    // Each message is 8 bytes longer than its text: 4096 bytes are sent as 4104, and an empty text
    // still as 8.
    ASSERT_EQ(sent.size(), size + 8);
    // Both clients decrypt the very same bytes, so the server encrypts once however many clients
    // are listed.
    for (OrvelSession* client : {b, c}) {
      ASSERT_EQ(OVSessionDecrypt(client, sent.data(), sent.size(), &p, &n), 0u);
      EXPECT_EQ(TakeMemory(p, n), text);
    }
  }
  // Each end keeps to its one direction; neither runs the stream form.
  BYTE* p = nullptr;
  DWORD n = 0;
  Bytes work = Pattern(8, 1);
  EXPECT_EQ(OVSessionEncrypt(b, work.data(), work.size(), &p, &n), 2u);
  EXPECT_EQ(OVSessionDecrypt(server, work.data(), work.size(), &p, &n), 2u);
  EXPECT_EQ(OVSessionEncryptContinue(server, work.data(), work.size()), 2u);
  EXPECT_EQ(OVSessionDecryptContinue(b, work.data(), work.size()), 2u);
  EXPECT_EQ(OVSessionSave(server, &p, &n), 65534u);
}

TEST_F(RawEnvelopes, MoreClientsGetTheSameSessionKeyInDataOfTheirOwn) {
  OrvelSession* server = nullptr;
  const Bytes first = Serve({FixtureUser::NationalM257B}, &server);
  ASSERT_FALSE(first.empty());
  const Bytes certificate = Agreement(FixtureUser::NationalM257C);
  const BYTE* pointers[] = {certificate.data()};
  const DWORD sizes[] = {(DWORD)certificate.size()};
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVRawMultiSessionAddClients(server, 1, pointers, sizes, &p, &n), 0u);
  const Bytes second = TakeMemory(p, n);
  ASSERT_EQ(second.size(), 56u + 48);
  // Bytes 4 to 11 are the IV. It is drawn anew for each set of data, although both sets carry the
  // same session key.
  EXPECT_NE(Bytes(first.begin() + 4, first.begin() + 12), Bytes(second.begin() + 4, second.begin() + 12));
  OrvelSession *b = nullptr, *c = nullptr;
  ASSERT_EQ(Join(FixtureUser::NationalM257B, first, &b), 0u);
  ASSERT_EQ(Join(FixtureUser::NationalM257C, second, &c), 0u);
  // The refused join is handed the same c that the loop below decrypts with, so the test also
  // relies on a refusal leaving the earlier session pointer in place.
  EXPECT_EQ(Join(FixtureUser::NationalM257C, first, &c), 37u) << "not listed in the first";
  const Bytes text = Pattern(100, 4);
  ASSERT_EQ(OVSessionEncrypt(server, text.data(), text.size(), &p, &n), 0u);
  const Bytes sent = TakeMemory(p, n);
  for (OrvelSession* client : {b, c}) {
    ASSERT_EQ(OVSessionDecrypt(client, sent.data(), sent.size(), &p, &n), 0u);
    EXPECT_EQ(TakeMemory(p, n), text);
  }
  // Only the server of a multi-session hands its key out.
  EXPECT_EQ(OVRawMultiSessionAddClients(b, 1, pointers, sizes, &p, &n), 2u);
}

TEST_F(RawEnvelopes, TheMultiSessionRefusesWhatDoesNotFit) {
  OrvelSession* server = nullptr;
  const Bytes data = Serve({FixtureUser::NationalM257B}, &server);
  ASSERT_FALSE(data.empty());
  OrvelSession* client = nullptr;
  // One client makes 104 bytes; at 103 the count still says one entry but the entry is incomplete,
  // so the data is malformed.
  Bytes cut(data.begin(), data.end() - 1);
  EXPECT_EQ(Join(FixtureUser::NationalM257B, cut, &client), 33u);
  EXPECT_EQ(Join(FixtureUser::NationalM257B, Bytes(data.begin(), data.begin() + 55), &client), 33u);
  Bytes none(data.begin(), data.begin() + 56);
  // The count sits at 52 to 55, after 4 + 8 + 40 bytes. With it zeroed, the bare header is well
  // formed, so the answer is 37 and not 33.
  none[52] = none[53] = none[54] = none[55] = 0;
  EXPECT_EQ(Join(FixtureUser::NationalM257B, none, &client), 37u) << "no client at all";
  Bytes wrapped = data;
  // The entry starts at 56 with a 4-byte identifier, so offset 66 is byte 6 of the wrapped key.
  // The client still finds its entry, and only the unwrapping fails.
  wrapped[56 + 10] ^= 1;
  EXPECT_EQ(Join(FixtureUser::NationalM257B, wrapped, &client), 34u);

  DWORD r = 0;
  OrvelSession* refused = nullptr;
  Serve({FixtureUser::NationalM431}, &refused, &r);
  EXPECT_EQ(r, 33u) << "a client of another curve";
  const Bytes junk(30, 0x30);
  const BYTE* pointers[] = {junk.data()};
  const DWORD sizes[] = {(DWORD)junk.size()};
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVRawMultiSessionAddClients(server, 1, pointers, sizes, &p, &n), 33u);
  // p was null before the call, so this shows that a refusal hands out no memory to free.
  EXPECT_EQ(p, nullptr);

  // An ordinary session has no key to hand out.
  ReadKey(FixtureUser::NationalM257);
  OrvelSession* ordinary = nullptr;
  ASSERT_EQ(OVClientSessionCreateStep1(3600, &ordinary, &p, &n), 0u);
  Keep(ordinary);
  OVFreeMemory(p);
  p = nullptr;
  // The certificate is still the junk that gave 33 above; getting 2 shows that the kind of session
  // is checked before the certificates.
  EXPECT_EQ(OVRawMultiSessionAddClients(ordinary, 1, pointers, sizes, &p, &n), 2u);
}

}  // namespace
