// ov: own unit (file-local names shared with other files)
// Saved sessions: the blob's sizes, a loaded end that goes on talking with
// its peer in both forms, damaged blobs, one key stream sent on by one live
// session only, and a blob loaded in another process.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cms/sessions/SessionBlob.h"
#include "cms/sessions/SessionCreation.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/SPKIFormats.h"
#include "cms/testing/SessionTestSupport.h"
#include "ovsign.h"

namespace {

using namespace sessiontest;

constexpr FixtureUser kClientUser = FixtureUser::NationalM257;
constexpr FixtureUser kServerUser = FixtureUser::NationalM431;
// Set only in the child that LoadedInAnotherProcess starts: its presence selects the loading half
// of that test, and its value is the directory with the files.
constexpr char kChildDirVariable[] = "OV_SAVED_SESSION_DIR";

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Low byte first: A4 30 00 00 is 0x30A4, the long record's 12452. The blob must have four bytes,
// which is not checked here. The last one is cast before its shift because it could reach the sign
// bit of an int.
uint32_t LengthField(const Bytes& blob) {
  return blob[0] | blob[1] << 8 | blob[2] << 16 | (uint32_t)blob[3] << 24;
}

// One message each way of the form; false when the text did not arrive.
Bytes Send(OrvelSession* from, const Bytes& plain, bool positioned, DWORD* pResult) {
  BYTE* p = nullptr;
  DWORD n = 0;
  // The stream form works in place on a copy, so what is sent has the text's length and no room
  // for a position. On failure it still returns its work bytes, so callers must go by *pResult.
  if (!positioned) {
    Bytes work = plain;
    BYTE none = 0;  // a pointer even for no bytes
    *pResult = OVSessionEncryptContinue(from, work.empty() ? &none : work.data(), work.size());
    return work;
  }
  static const BYTE kNone = 0;  // a pointer even for no bytes
  *pResult = OVSessionEncrypt(from, plain.empty() ? &kNone : plain.data(), plain.size(), &p, &n);
  return *pResult == 0 ? TakeMemory(p, n) : Bytes();
}
Bytes Receive(OrvelSession* to, const Bytes& sent, bool positioned, DWORD* pResult) {
  BYTE* p = nullptr;
  DWORD n = 0;
  // Stream bytes do not tell their place, so the receiver must take them in the order sent, with
  // none left out. A positioned message can be read even when an earlier one was missed.
  if (!positioned) {
    Bytes work = sent;
    BYTE none = 0;
    *pResult = OVSessionDecryptContinue(to, work.empty() ? &none : work.data(), work.size());
    return work;
  }
  *pResult = OVSessionDecrypt(to, sent.data(), sent.size(), &p, &n);
  return *pResult == 0 ? TakeMemory(p, n) : Bytes();
}
// Moves the sender's encrypt side and the receiver's decrypt side on together, so the order of
// exchanges in a test matters. A failed send leaves only this helper, not the test.
void Exchange(OrvelSession* from, OrvelSession* to, bool positioned, size_t size, uint8_t seed) {
  SCOPED_TRACE(testing::Message() << "size " << size << (positioned ? " positioned" : " stream"));
  const Bytes plain = Pattern(size, seed);
  DWORD r = 0;
  const Bytes sent = Send(from, plain, positioned, &r);
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(Receive(to, sent, positioned, &r), plain);
  EXPECT_EQ(r, 0u);
}

// Opens pairs of sessions through the exported calls and saves their ends. Both ends live in one
// process with one current key, so ReadKey switches to the end whose step comes next. ASSERT in
// the opening helpers leaves only the helper, and a test therefore asks HasFatalFailure before it
// uses the two pointers.
class SessionBlobs : public SessionFixture {
 protected:
  // A two-step kind-0 pair, the confirmation checked.
  void OpenTwoStep(OrvelSession** ppClient, OrvelSession** ppServer) {
    ReadKey(kClientUser);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVClientSessionCreateStep1(3600, ppClient, &p, &n), 0u);
    Keep(*ppClient);
    Bytes hello = TakeMemory(p, n);
    ReadKey(kServerUser);
    ASSERT_EQ(OVServerSessionCreateStep1(3600, hello.data(), hello.size(), ppServer, &p, &n), 0u);
    Keep(*ppServer);
    Bytes answer = TakeMemory(p, n);
    ReadKey(kClientUser);
    ASSERT_EQ(OVClientSessionCreateStep2(*ppClient, answer.data(), answer.size(), &p, &n), 0u);
    Bytes confirmation = TakeMemory(p, n);
    ReadKey(kServerUser);
    // Until this step has taken the confirmation, the server counts as unconfirmed and
    // OVSessionSave refuses it.
    ASSERT_EQ(OVServerSessionCreateStep2(*ppServer, confirmation.data(), confirmation.size()), 0u);
  }
  // A dynamic-key pair: the client without a key, the server with its own.
  void OpenDynamic(OrvelSession** ppClient, OrvelSession** ppServer) {
    const Bytes agreement = ovtest::SigningFixtures::Read(s_library->Fixtures().AgreementCertificate(kServerUser));
    ASSERT_FALSE(agreement.empty());
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVClientDynamicKeySessionCreate(3600, nullptr, nullptr, agreement.data(), agreement.size(), ppClient,
                                              &p, &n),
              0u);
    Keep(*ppClient);
    Bytes hello = TakeMemory(p, n);
    ReadKey(kServerUser);
    ASSERT_EQ(OVServerDynamicKeySessionCreate(3600, hello.data(), hello.size(), ppServer), 0u);
    Keep(*ppServer);
  }

  Bytes Save(OrvelSession* s) {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVSessionSave(s, &p, &n), 0u);
    return p != nullptr ? TakeMemory(p, n) : Bytes();
  }
  static size_t CertificateSize(FixtureUser user, bool agreement) {
    const auto& f = s_library->Fixtures();
    return ovtest::SigningFixtures::Read(agreement ? f.AgreementCertificate(user) : f.Certificate(user)).size();
  }
};

// Which end is saved, by which form it has run, and how it comes back.
struct SavedEnd {
  const char* name;
  bool dynamic;
  bool saveServer;
  bool positioned;
};

class SavedEnds : public SessionBlobs, public ::testing::WithParamInterface<SavedEnd> {};

// Talks both ways, saves one end, drops it and lets the loaded copy talk on with the peer, which
// is not told of the change. A key, IV or position lost in the blob would spoil these later
// exchanges.
TEST_P(SavedEnds, ALoadedEndGoesOnWithItsPeer) {
  const SavedEnd& c = GetParam();
  OrvelSession *client = nullptr, *server = nullptr;
  if (c.dynamic)
    OpenDynamic(&client, &server);
  else
    OpenTwoStep(&client, &server);
  ASSERT_FALSE(HasFatalFailure());
  OrvelSession* saved = c.saveServer ? server : client;
  OrvelSession* peer = c.saveServer ? client : server;
  // Traffic before the save, so the blob carries positions.
  Exchange(saved, peer, c.positioned, 13, 1);
  // 13 and 21 are not multiples of the cipher's 8-byte block, so the stream form can be saved with
  // a block partly used: 13 is one block and 5 bytes.
  Exchange(peer, saved, c.positioned, 21, 2);
  const Bytes blob = Save(saved);
  ASSERT_GE(blob.size(), 4u);

  // Short record after positioned sending, long one for the stream form;
  // the peer's certificate behind it (none for a dynamic-key server).
  const uint32_t record = c.positioned ? 4216 : 12452;
  EXPECT_EQ(LengthField(blob), record);
  // A saved server keeps the client's certificate, a saved client the server's, which in a dynamic
  // pair is the agreement certificate. It runs from offset 4 + record, 4220 for the short form, to
  // the end of the blob.
  size_t certificate = 0;
  if (!(c.dynamic && c.saveServer))
    certificate = c.saveServer ? CertificateSize(kClientUser, false) : CertificateSize(kServerUser, c.dynamic);
  EXPECT_EQ(blob.size(), 4 + record + certificate);

  // The saved end must be gone before the copy sends: an older live session on the same key stream
  // would make the copy's sending fail with 65534.
  Drop(saved);
  OrvelSession* loaded = nullptr;
  if (c.dynamic && !c.saveServer) {
    // OpenDynamic left the server's key as the current one; a dynamic client has to load with no
    // key at all.
    OVResetPrivateKey();
    ASSERT_EQ(OVClientDynamicKeySessionLoad(blob.data(), blob.size(), &loaded), 0u);
  } else {
    ReadKey(c.saveServer ? kServerUser : kClientUser);
    ASSERT_EQ(OVSessionLoad(blob.data(), blob.size(), &loaded), 0u);
  }
  Keep(loaded);
  EXPECT_TRUE(OVSessionIsInitialized(loaded));
  // No bytes, one byte, one short of a block, and 512 whole blocks. The seed's cast cuts 10 + 4096
  // to 10.
  for (size_t size : {0, 1, 7, 4096}) {
    Exchange(loaded, peer, c.positioned, size, (uint8_t)(10 + size));
    Exchange(peer, loaded, c.positioned, size, (uint8_t)(20 + size));
  }
  OrvelCertificateInfo info;
  ASSERT_EQ(OVSessionGetPeerCertificateInfo(loaded, &info), 0u);
  EXPECT_EQ(info.isFilled, c.dynamic && c.saveServer ? 0 : 1);
  OVFreeCertificateInfo(&info);
}

INSTANTIATE_TEST_SUITE_P(Ends, SavedEnds,
                         ::testing::Values(SavedEnd{"ClientPositioned", false, false, true},
                                           SavedEnd{"ClientStream", false, false, false},
                                           SavedEnd{"ServerPositioned", false, true, true},
                                           SavedEnd{"ServerStream", false, true, false},
                                           SavedEnd{"DynamicClientPositioned", true, false, true},
                                           SavedEnd{"DynamicClientStream", true, false, false},
                                           SavedEnd{"DynamicServerPositioned", true, true, true},
                                           SavedEnd{"DynamicServerStream", true, true, false}),
                         [](const ::testing::TestParamInfo<SavedEnd>& i) { return std::string(i.param.name); });

// A dynamic-key server runs on the built-in S-box its client chose, not
// on its key's: loaded with a key whose S-box is not set, its records, short
// and long, come back and go on with the client.
TEST_F(SessionBlobs, ADynamicServerComesBackOnTheSBoxItsClientChose) {
  for (bool positioned : {true, false}) {
    SCOPED_TRACE(positioned ? "short" : "long");
    OrvelSession *client = nullptr, *server = nullptr;
    OpenDynamic(&client, &server);
    ASSERT_FALSE(HasFatalFailure());
    Exchange(server, client, positioned, 13, 1);
    Exchange(client, server, positioned, 21, 2);
    const Bytes blob = Save(server);
    ASSERT_EQ(LengthField(blob), positioned ? 4216u : 12452u);
    Drop(server);
    ReadKey(kServerUser);
    const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
    ASSERT_TRUE(held.Complete());
    // A key object with nothing set in it. Were the S-box taken from the key, there would be none
    // to start the ciphers with, so a working session shows that it comes from elsewhere.
    ov::RefHolder<IPKIPrivateKey> bare;
    ASSERT_TRUE(ThePKIFormats()->CreatePrivateKeyObject(bare.out()));
    const Blob b = {blob.size(), const_cast<BYTE*>(blob.data())};
    OrvelSession* loaded = nullptr;
    ASSERT_EQ(OpenSavedSession(bare.get(), held.Certificate(), &b, &loaded), 0u);
    Keep(loaded);
    for (size_t size : {1, 4096}) {
      Exchange(loaded, client, positioned, size, (uint8_t)(30 + size));
      Exchange(client, loaded, positioned, size, (uint8_t)(40 + size));
    }
  }
}

TEST_F(SessionBlobs, WhatCannotBeSaved) {
  ReadKey(kClientUser);
  OrvelSession* half = nullptr;
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVClientSessionCreateStep1(3600, &half, &p, &n), 0u);
  Keep(half);
  Bytes hello = TakeMemory(p, n);
  EXPECT_EQ(OVSessionSave(half, &p, &n), 2u) << "no peer yet";

  ReadKey(kServerUser);
  OrvelSession* unconfirmed = nullptr;
  ASSERT_EQ(OVServerSessionCreateStep1Ex(3600, 0, hello.data(), hello.size(), &unconfirmed, &p, &n), 0u);
  Keep(unconfirmed);
  // The answer is thrown away unsent, which keeps this server waiting for its confirmation.
  OVFreeMemory(p);
  EXPECT_EQ(OVSessionSave(unconfirmed, &p, &n), 2u) << "the client has not confirmed";

  ReadKey(kClientUser);
  OrvelSession* dstu = nullptr;
  ASSERT_EQ(OVClientSessionCreateStep1(3600, &dstu, &p, &n), 0u);
  Keep(dstu);
  hello = TakeMemory(p, n);
  ReadKey(kServerUser);
  OrvelSession* dstuServer = nullptr;
  ASSERT_EQ(OVServerSessionCreateStep1Ex(3600, 1, hello.data(), hello.size(), &dstuServer, &p, &n), 0u);
  Keep(dstuServer);
  Bytes answer = TakeMemory(p, n);
  ReadKey(kClientUser);
  // The client end is saved here because the confirmation rule holds for servers only, so the
  // refusal below is due to the cipher.
  ASSERT_EQ(OVClientSessionCreateStep2(dstu, answer.data(), answer.size(), nullptr, nullptr), 0u);
  EXPECT_EQ(OVSessionSave(dstu, &p, &n), 2u) << "a DSTU 7624 session";
  EXPECT_EQ(OVSessionSave(nullptr, &p, &n), 2u);
}

// A damaged blob: how it is made from a good one, and the answer.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  DWORD expected;
};

// The inverse of LengthField: 5000, which is 0x1388, is written as 88 13 00 00. The vector must
// already have four bytes.
void PutLength(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[i] = (uint8_t)(v >> (8 * i));
}

TEST_F(SessionBlobs, DamagedBlobsAreRefused) {
  OrvelSession *client = nullptr, *server = nullptr;
  OpenTwoStep(&client, &server);
  ASSERT_FALSE(HasFatalFailure());
  // One client gives both forms: its record is long until it has sent a positioned message and
  // short after the 5-byte one below, so the order of the two saves matters.
  const Bytes longBlob = Save(client);
  Exchange(client, server, true, 5, 1);
  const Bytes shortBlob = Save(client);
  ASSERT_EQ(LengthField(longBlob), 12452u);
  ASSERT_EQ(LengthField(shortBlob), 4216u);

  // Run on both good blobs. 2 answers a length field or a record that does not fit, 33 a whole
  // record with something wrong behind it.
  const Damage damages[] = {
      {"Empty", [](Bytes& b) { b.resize(3); }, 2},
      {"CutInTheRecord", [](Bytes& b) { b.resize(4 + 4000); }, 2},
      {"CutInTheCertificate", [](Bytes& b) { b.resize(b.size() - 1); }, 33},
      {"Lengthened", [](Bytes& b) { b.push_back(0); }, 33},
      {"LengthFiveThousand", [](Bytes& b) { PutLength(b, 5000); }, 2},
      {"LengthShortOnFewBytes",
       [](Bytes& b) {
         // 4219 bytes are one fewer than the length field and a 4216-byte record need.
         PutLength(b, 4216);
         b.resize(4219);
       },
       2},
      {"TrailingBytesNoCertificate",
       [](Bytes& b) {
         b.resize(4 + LengthField(b));
         b.insert(b.end(), 8, 0x30);
       },
       33},
  };
  for (const Damage& d : damages) {
    for (const Bytes* good : {&shortBlob, &longBlob}) {
      SCOPED_TRACE(testing::Message() << d.name << (good == &shortBlob ? " short" : " long"));
      Bytes blob = *good;
      d.apply(blob);
      ReadKey(kClientUser);
      OrvelSession* loaded = nullptr;
      const DWORD r = OVSessionLoad(blob.data(), blob.size(), &loaded);
      EXPECT_EQ(r, d.expected);
      // A load that wrongly succeeds is still kept for cleanup; a refused one must leave the
      // caller's pointer null.
      if (r == 0)
        Keep(loaded);
      else
        EXPECT_EQ(loaded, nullptr);
    }
  }

  // Fields of each record: a text that does not end in its field, a
  // position the positioned form never writes, a context block that is
  // not what the provider makes of its key and IV.
  struct FieldDamage {
    const char* name;
    const Bytes* blob;
    // Counted from the start of the blob, hence the 4 for the length field in front of each record
    // offset below.
    size_t offset;
    // 1 means a single byte XORed with value, which changes it whatever it held; a longer field is
    // filled with value from end to end.
    size_t length;
    uint8_t value;
    DWORD expected;
  };
  // 0x0B ends in the bits 011, so a position that is a multiple of 8 comes to lie 3 bytes into a
  // block: 0 becomes 11 and 8 becomes 3. The text fields are filled whole, which leaves no zero
  // byte to end them.
  const FieldDamage fields[] = {
      {"ShortIssuerWithoutEnd", &shortBlob, 4 + 88, 2052, 'A', 2},
      {"ShortSubjectWithoutEnd", &shortBlob, 4 + 2160, 2056, 'B', 2},
      {"ShortPositionInsideABlock", &shortBlob, 4 + 80, 1, 0x0B, 2},
      {"LongIssuerWithoutEnd", &longBlob, 4 + 8328, 2052, 'A', 2},
      {"LongSubjectWithoutEnd", &longBlob, 4 + 10400, 2052, 'B', 2},
      {"LongEncryptTables", &longBlob, 4 + 100, 1, 0x77, 33},
      {"LongDecryptTables", &longBlob, 4 + 4164 + 2000, 1, 0x77, 33},
      {"LongEncryptStreamKind", &longBlob, 4 + 4157, 1, 9, 33},
      {"LongDecryptUsedBytes", &longBlob, 4 + 4164 + 4156, 1, 200, 33},
      {"LongEncryptTag", &longBlob, 4 + 4160, 1, 0xFF, 33},
      {"ShortPeerSerial", &shortBlob, 4 + 2140, 1, 0xEE, 33},
  };
  for (const FieldDamage& f : fields) {
    SCOPED_TRACE(f.name);
    Bytes blob = *f.blob;
    if (f.length == 1)
      blob[f.offset] ^= f.value;
    else
      std::memset(&blob[f.offset], f.value, f.length);
    ReadKey(kClientUser);
    OrvelSession* loaded = nullptr;
    EXPECT_EQ(OVSessionLoad(blob.data(), blob.size(), &loaded), f.expected);
    EXPECT_EQ(loaded, nullptr);
  }
}

// Loading one blob twice gives three sessions with the same encrypt key and IV. If two of them
// sent, different texts could be covered by the same key stream bytes, so only the oldest live one
// may send. The ages here run client, first, second.
TEST_F(SessionBlobs, OneKeyStreamIsSentOnByOneLiveSessionAlone) {
  OrvelSession *client = nullptr, *server = nullptr;
  OpenTwoStep(&client, &server);
  ASSERT_FALSE(HasFatalFailure());
  Exchange(client, server, true, 8, 1);
  const Bytes blob = Save(client);
  ReadKey(kClientUser);
  OrvelSession *first = nullptr, *second = nullptr;
  ASSERT_EQ(OVSessionLoad(blob.data(), blob.size(), &first), 0u);
  Keep(first);
  ASSERT_EQ(OVSessionLoad(blob.data(), blob.size(), &second), 0u);
  Keep(second);
  const Bytes m = Pattern(16, 9);
  DWORD r = 0;
  // The source still sends: its copies only listen.
  Send(first, m, true, &r);
  EXPECT_EQ(r, 65534u);
  // Receiving is open to every copy. The session called second reads its message without having
  // seen the one before, because a positioned message carries its own place.
  Exchange(server, first, true, 9, 2);
  Exchange(server, second, true, 9, 3);
  Drop(client);
  // The older copy takes over; the younger still listens only.
  Exchange(first, server, true, 9, 4);
  Send(second, m, true, &r);
  EXPECT_EQ(r, 65534u);
  Drop(first);
  Exchange(second, server, true, 9, 5);
}

// The other process: loads the blob with the client's key, reads the
// server's message and answers it.
TEST_F(SessionBlobs, LoadedInAnotherProcess) {
  // In the child this branch is the whole test, and its return keeps the child from forking in
  // turn.
  if (const char* dir = getenv(kChildDirVariable)) {
    const std::string d = dir;
    const Bytes blob = ReadFile(d + "/blob"), message = ReadFile(d + "/message");
    ReadKey(kClientUser);
    OrvelSession* loaded = nullptr;
    ASSERT_EQ(OVSessionLoad(blob.data(), blob.size(), &loaded), 0u);
    Keep(loaded);
    DWORD r = 0;
    const Bytes plain = Receive(loaded, message, true, &r);
    ASSERT_EQ(r, 0u);
    Bytes reply = plain;
    reply.push_back('!');
    WriteFile(d + "/reply", Send(loaded, reply, true, &r));
    ASSERT_EQ(r, 0u);
    return;
  }
  OrvelSession *client = nullptr, *server = nullptr;
  OpenTwoStep(&client, &server);
  ASSERT_FALSE(HasFatalFailure());
  Exchange(client, server, true, 40, 1);
  const Bytes blob = Save(client);
  Drop(client);
  DWORD r = 0;
  const Bytes text = Pattern(300, 7);
  const Bytes message = Send(server, text, true, &r);
  ASSERT_EQ(r, 0u);

  // mkdtemp writes the chosen name over the X's, so this must be an array and not a string
  // literal.
  char dirTemplate[] = "/tmp/ov-saved-session-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  WriteFile(dir + "/blob", blob);
  WriteFile(dir + "/message", message);
  // The child sets the variable and starts this program anew, so the load runs with no key,
  // session or list of live states from the parent. Set after the fork, the variable does not
  // reach the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kChildDirVariable, dir.c_str(), 1);
    const std::string filter = "--gtest_filter=SessionBlobs.LoadedInAnotherProcess";
    execl("/proc/self/exe", "saved-session-child", filter.c_str(), (char*)nullptr);
    // Reached only when execl fails. _exit skips the exit handlers and buffers copied from the
    // parent, and 127 makes the parent's status check fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Bytes reply = ReadFile(dir + "/reply");
  Bytes expected = text;
  expected.push_back('!');
  EXPECT_EQ(Receive(server, reply, true, &r), expected);
  EXPECT_EQ(r, 0u);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
