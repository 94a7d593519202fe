// New private keys through the exports: the container handed back or
// written to a medium with its information record, the request files'
// names, an occupied medium, and the requests and exported PFX files as
// openssl reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CIRules.h"
#include "Dstu4145DenseRecord.h"
#include "TempFolder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "keys/KeyContainerExport.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "SecureWipe.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

using kmtest::World;
using ovtest::SigningFixtures;
using Bytes = std::vector<BYTE>;

// DataMedium copies this text into the medium and the tests open the returned container with it,
// so both sides have to use the same constant.
const char* kPassword = "new key password 1";

// The outputs of one OVGeneratePrivateKey2 call, freed at the end.
struct Generated {
  // One buffer that the library allocates and this struct releases through OVFreeMemory. An Out
  // must stay where it is: a copy would hold the same pointer and release it a second time.
  struct Out {
    BYTE* p = nullptr;
    DWORD n = 0;
    // Returns a copy, so the bytes outlive the buffer. A null pointer gives an empty vector
    // whatever n holds, which lets the tests check for a missing output with empty().
    Bytes Get() const { return p ? Bytes(p, p + n) : Bytes(); }
    ~Out() {
      if (p) OVFreeMemory(p);
    }
  };
  Out container, info, sign, kep, rsa, ecdsa;
  // The names start as empty strings, so a name the call did not fill reads as empty and not as
  // stray bytes.
  char signName[OV_REQUEST_FILE_NAME_SIZE] = "", kepName[OV_REQUEST_FILE_NAME_SIZE] = "",
       rsaName[OV_REQUEST_FILE_NAME_SIZE] = "", ecdsaName[OV_REQUEST_FILE_NAME_SIZE] = "";

  // Passes every output and varies only the arguments the tests care about. With bAsData the
  // container comes back in memory; without it both container pointers are null and the key goes
  // to the medium. In dwInternational bit 2 asks for RSA and bit 4 for ECDSA, so 6 asks for both.
  DWORD Make(OrvelKeyMedia* pMedium, BOOL bFormat, DWORD dwDSTU, DWORD dwSign, DWORD dwKEP, DWORD dwInternational,
             bool bAsData) {
    return OVGeneratePrivateKey2(pMedium, bFormat, dwDSTU, dwSign, dwKEP, nullptr, dwInternational, 2, nullptr, 2,
                                 nullptr, nullptr, nullptr, bAsData ? &container.p : nullptr,
                                 bAsData ? &container.n : nullptr, &info.p, &info.n, &sign.p, &sign.n, signName,
                                 &kep.p, &kep.n, kepName, &rsa.p, &rsa.n, rsaName, &ecdsa.p, &ecdsa.n, ecdsaName);
  }
};

// Reads a little-endian word: 06 00 00 00 gives 6. Each byte is widened to uint32_t before the
// shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int. There is no bounds
// check, so callers assert the size of the record first.
uint32_t Word(const Bytes& b, size_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
// The range has to lie inside b. An empty range counts as all zero.
bool AllZero(const Bytes& b, size_t at, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[at + i] != 0) return false;
  return true;
}

class KeyGenerationExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake medium's state is global. Replacing it here keeps stored data, flags and a forced
    // write failure of one test out of the next.
    World() = kmtest::FakeWorld();
    std::string why;
    // Only the exact reason "no real algobase" skips the test; any other reason for not starting
    // is a failure.
    if (!m_library.Start(&why, false, true)) {
      if (why == "no real algobase") GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_EQ(TheKMExtension()->AddKeyMediaType("Fake medium", kmtest::MakeFakeDevice), 1);
    // Containers on a medium that guards its own access are kept under this phrase, so it has to
    // be set before a key is generated there. TearDown clears it again because it outlives the
    // fixture object.
    SetKeyContainerPassPhrase(SigningFixtures::PassPhrase());
    // With dialogs off, a call that would have to ask the user returns a code, as the null medium
    // in BadArgumentsAreRefused shows with 9.
    OVSetUIMode(FALSE);
  }
  // GoogleTest runs this even when SetUp skipped or failed, so Stop is also reached for a library
  // that did not start.
  void TearDown() override {
    m_library.Stop();
    SetKeyContainerPassPhrase(nullptr);
  }

  // For calls that hand the container back: the password given here becomes the container's own
  // password.
  static OrvelKeyMedia DataMedium() {
    OrvelKeyMedia m = {0, 0, {}};
    strcpy(m.szPassword, kPassword);
    return m;
  }
  // Here the password belongs to the medium and not to the container, which the tests open with
  // the pass phrase instead.
  static OrvelKeyMedia FakeMedium() {
    OrvelKeyMedia m = {kmtest::kFakeType, 0, {}};
    strcpy(m.szPassword, "medium-pw");
    return m;
  }
  // Opens a container from memory. The call's own result is ignored: a failure shows as an empty
  // reference, which is what the tests check, for example for a wrong password. The Blob only
  // borrows the vector's bytes, and the cast is there because its pointer is not const.
  static PKIRef<IPKIPrivateKey> Open(const Bytes& container, const char* pszPassword) {
    Blob in = {(DWORD)container.size(), const_cast<BYTE*>(container.data())};
    PKIRef<IPKIPrivateKey> key;
    DWORD kind = 0;
    ThePKIFormats()->OpenKeyContainerEx(&in, pszPassword, TRUE, &kind, key.out());
    return key;
  }
  // Writes the bytes into the test's folder and runs the command there.
  bool Peer(const std::string& name, const Bytes& data, const std::string& command) {
    m_library.Folder().Write(name, data);
    return m_library.Folder().Run(command);
  }
  // A national request verifies with the library and parses with openssl.
  void ExpectNationalRequest(const Bytes& request) {
    Blob b = {(DWORD)request.size(), const_cast<BYTE*>(request.data())};
    PKIRef<IPKICertificateRequest> decoded;
    // A fatal assertion in a helper returns from the helper only; the test that called it carries
    // on.
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&b, decoded.out()));
    EXPECT_TRUE(ThePKIFormats()->VerifyCertificateRequestSignature(decoded.get()));
    // The library's own checks come before this point, so they run even on a machine without
    // openssl.
    if (ovtest::RunQuiet("openssl version") != 0) {
      OV_SKIP_UNLESS_CI("no openssl");
    }
    EXPECT_TRUE(Peer("national.p10", request, "openssl asn1parse -inform DER -in national.p10"));
  }
  // A request rebuilt for the owner shows the texts in openssl's reading,
  // and a change to its owner's name breaks its signature.
  void ExpectOwnerRequest(const Bytes& request, std::initializer_list<const char*> texts) {
    // Has to equal the commonName the calling test put into its OrvelInfo, because the request is
    // searched for these raw bytes.
    const std::string owner = "Owner Name";
    auto at = std::search(request.begin(), request.end(), owner.begin(), owner.end());
    ASSERT_NE(at, request.end());
    Bytes damaged = request;
    // Flipping 0x20 changes the case of one letter: 'O' (0x4F) becomes 'o' (0x6F). No length
    // changes, so the DER still decodes and only the signature can fail.
    damaged[at - request.begin()] ^= 0x20;
    Blob b = {(DWORD)damaged.size(), damaged.data()};
    PKIRef<IPKICertificateRequest> decoded;
    // Decoding has to succeed first; otherwise the failed verification below would not show that
    // the signature covers the name.
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&b, decoded.out()));
    EXPECT_FALSE(ThePKIFormats()->VerifyCertificateRequestSignature(decoded.get()));
    if (ovtest::RunQuiet("openssl version") != 0) {
      OV_SKIP_UNLESS_CI("no openssl");
    }
    // openssl reads the undamaged request, not the altered copy.
    m_library.Folder().Write("owner.p10", request);
    std::string text = PeerOutput("openssl asn1parse -inform DER -in owner.p10 2>&1");
    // The codes sit in the value of the directory attributes, the line after
    // their OID: openssl reads that value as well.
    const size_t attributes = text.find("X509v3 Subject Directory Attributes");
    ASSERT_NE(attributes, std::string::npos) << text;
    // Each asn1parse line starts with its offset and a colon. If the line after the OID begins
    // with "  150:d=6", stoul skips the blanks and gives 150, and -strparse 150 then parses what
    // is inside that octet string. Both outputs are joined, so a text may appear in either.
    const size_t value = text.find('\n', attributes) + 1;
    const unsigned long offset = std::stoul(text.substr(value, text.find(':', value) - value));
    text += PeerOutput("openssl asn1parse -inform DER -in owner.p10 -strparse " + std::to_string(offset) + " 2>&1");
    for (const char* expected : texts) EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  std::string PeerOutput(const std::string& command) {
    // Runs inside the test's folder so commands can name files without a path. Commands that need
    // openssl's error output as well add 2>&1 themselves.
    return ovtest::Shell("cd '" + m_library.Folder().Dir() + "' && " + command);
  }

  keytest::FixtureLibrary m_library;
};

// Asks for all four keys at once: national signature and key agreement, RSA and ECDSA. This way
// one container, one record and four requests can be checked against each other.
TEST_F(KeyGenerationExports, AContainerHandedBackHoldsEveryKeyWithItsRecordAndRequests) {
  OrvelKeyMedia medium = DataMedium();
  Generated g;
  ASSERT_EQ(g.Make(&medium, FALSE, 1, 2, 1, 6, true), 0u);
  PKIRef<IPKIPrivateKey> key = Open(g.container.Get(), kPassword);
  ASSERT_TRUE(key);
  EXPECT_FALSE(Open(g.container.Get(), "another password"));
  const Bytes container = g.container.Get();
  Blob containerBlob = {(DWORD)container.size(), const_cast<BYTE*>(container.data())};
  uint32_t kinds = 0;
  ASSERT_EQ(GetKeyContainerKinds(&containerBlob, kPassword, &kinds), 0u);
  // The kinds are bits: 2 for RSA and 4 for ECDSA, as the export test shows one by one, and 1 for
  // the national keys. All together make 1 + 2 + 4 = 7.
  EXPECT_EQ(kinds, 7u);

  // The information record: version 1, both national keys, RSA and ECDSA
  // bits; with an RSA key the ECDSA key has no slot of version 1.
  const Bytes info = g.info.Get();
  // The offsets below rely on this size. Four words take bytes 0 to 15, then come three 32-byte
  // identifiers at 16, 48 and 80, which ends the record at 112.
  ASSERT_EQ(info.size(), (size_t)OV_KEY_INFO_SIZE_V1);
  EXPECT_EQ(Word(info, 0), 1u);
  EXPECT_EQ(Word(info, 4), 1u);
  EXPECT_EQ(Word(info, 8), 1u);
  EXPECT_EQ(Word(info, 12), 6u);
  EXPECT_FALSE(AllZero(info, 16, 32));
  EXPECT_FALSE(AllZero(info, 48, 32));
  EXPECT_FALSE(AllZero(info, 80, 32));
  Blob v2 = {0, nullptr};
  // Builds the record again from the opened container, so it also proves that the identifiers can
  // be derived from what was stored. The bytes are copied out before FreeBlob releases them.
  ASSERT_EQ(BuildPrivateKeyInfo(key.get(), &v2, 2), 0u);
  const Bytes info2(v2.data, v2.data + v2.length);
  ThePKIFormats()->FreeBlob(&v2);
  ASSERT_EQ(info2.size(), (size_t)OV_KEY_INFO_SIZE_V2);
  EXPECT_EQ(Word(info2, 0), 2u);
  EXPECT_FALSE(AllZero(info2, 112, 32));
  // Version 2 keeps the layout of version 1 and appends the ECDSA identifier at 112. The
  // comparison starts at 4 because the first word is the version and differs.
  EXPECT_EQ(Bytes(info2.begin() + 4, info2.begin() + 112), Bytes(info.begin() + 4, info.end()));

  // The request files are named after the key kind in the file store.
  const std::string prefix = m_library.StoreDir() + "/OV";
  const struct {
    const char* name;
    const char* suffix;
  } names[] = {{g.signName, ""}, {g.kepName, "-KEP"}, {g.rsaName, "-RSA"}, {g.ecdsaName, "-ECDSA"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    // For RSA the expected start is the store folder followed by "/OV-RSA-"; the signature request
    // has no suffix and starts with "/OV-".
    const std::string name = n.name, start = prefix + n.suffix + "-";
    ASSERT_EQ(name.compare(0, start.size(), start), 0);
    // Guarantees at least one character between the prefix and the four of ".p10", and keeps the
    // substr below in range.
    ASSERT_GT(name.size(), start.size() + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".p10");
    // The dot has to be the first character that is not an uppercase hex digit. This also tells
    // the kinds apart: "OV-KEP-" starts with "OV-" too, but its K would stop the search at once.
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", start.size()), name.size() - 4);
  }

  // The national requests verify with the library and parse with openssl.
  for (const Bytes& request : {g.sign.Get(), g.kep.Get()}) ExpectNationalRequest(request);
  // RSA and ECDSA requests are verified by openssl.
  for (const Bytes& request : {g.rsa.Get(), g.ecdsa.Get()}) {
    ASSERT_FALSE(request.empty());
    EXPECT_TRUE(Peer("intl.p10", request, "openssl req -verify -inform DER -in intl.p10 -noout"));
    EXPECT_NE(PeerOutput("openssl req -inform DER -in intl.p10 -noout -text").find("Public Key Algorithm"),
              std::string::npos);
  }
}

TEST_F(KeyGenerationExports, TheUserInformationGoesIntoEveryRequestSignedAgainByTheNewKey) {
  OrvelInfo info = {};
  info.version = 2;
  strcpy(info.commonName, "Owner Name");
  strcpy(info.organization, "Owner Org");
  strcpy(info.EMail, "owner@example.org");
  strcpy(info.DRFOCode, "1234567890");
  strcpy(info.UNZR, "19900101-12345");
  strcpy(info.country, "XX");  // version 2 has no country: "UA"
  OrvelKeyMedia medium = DataMedium();
  Generated g;
  // Called directly because Make passes null for the owner's information and for the list of
  // extended key usages, and both are needed here.
  ASSERT_EQ(OVGeneratePrivateKey2(&medium, FALSE, 1, 2, 1, nullptr, 6, 2, nullptr, 2, nullptr, &info,
                                  "1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4", &g.container.p, &g.container.n, &g.info.p,
                                  &g.info.n, &g.sign.p, &g.sign.n, g.signName, &g.kep.p, &g.kep.n, g.kepName, &g.rsa.p,
                                  &g.rsa.n, g.rsaName, &g.ecdsa.p, &g.ecdsa.n, g.ecdsaName),
            0u);
  ASSERT_TRUE(Open(g.container.Get(), kPassword));
  // Each request verifies with its own public key: the new key signed it.
  struct Row {
    const char* name;
    Bytes request;
  } const rows[] = {{"sign", g.sign.Get()}, {"kep", g.kep.Get()}, {"rsa", g.rsa.Get()}, {"ecdsa", g.ecdsa.Get()}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.request.empty());
    Blob b = {(DWORD)r.request.size(), const_cast<BYTE*>(r.request.data())};
    PKIRef<IPKICertificateRequest> decoded;
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&b, decoded.out()));
    EXPECT_TRUE(ThePKIFormats()->VerifyCertificateRequestSignature(decoded.get()));
    char oid[128] = "";
    // Index 1 is the second identifier of the semicolon-separated list, so this shows that the
    // list was split and kept in order.
    ASSERT_TRUE(ThePKIFormats()->GetRequestExtKeyUsageAt(decoded.get(), 1, oid));
    EXPECT_STREQ(oid, "1.3.6.1.5.5.7.3.4");
    if (ovtest::RunQuiet("openssl version") != 0) {
      OV_SKIP_UNLESS_CI("no openssl");
    }
    m_library.Folder().Write("owner.p10", r.request);
    // The RFC2253 name form prints no blanks around the equals sign, which is why the texts below
    // read "CN=Owner Name" and not "CN = Owner Name".
    const std::string text = PeerOutput("openssl req -inform DER -in owner.p10 -noout -text -nameopt RFC2253 2>&1");
    for (const char* expected : {"CN=Owner Name", "O=Owner Org", "C=UA", "email:owner@example.org",
                                 "E-mail Protection", "X509v3 Subject Directory Attributes"})
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The national requests are verified by the library alone; for RSA and ECDSA openssl gives a
    // second, independent answer.
    if (std::string(r.name) == "rsa" || std::string(r.name) == "ecdsa") {
      EXPECT_TRUE(Peer("owner.p10", r.request, "openssl req -verify -inform DER -in owner.p10 -noout"));
    }
  }
  // The DRFO code and the UNZR are among the request's codes.
  const Bytes rsa = g.rsa.Get();
  // Both codes are stored as plain characters, so a search of the DER for the raw bytes finds
  // them.
  for (const std::string code : {"1234567890", "19900101-12345"})
    EXPECT_NE(std::search(rsa.begin(), rsa.end(), code.begin(), code.end()), rsa.end()) << code;
}

TEST_F(KeyGenerationExports, BadArgumentsAreRefused) {
  OrvelKeyMedia medium = DataMedium();
  Generated g;
  EXPECT_EQ(g.Make(&medium, FALSE, 2, 2, 0, 0, true), 2u) << "DSTU key type 2";
  EXPECT_EQ(g.Make(&medium, FALSE, 0, 0, 0, 0, true), 2u) << "nothing to make";
  // 8 has neither the RSA bit 2 nor the ECDSA bit 4, so with no national key asked for there is
  // nothing to generate.
  EXPECT_EQ(g.Make(&medium, FALSE, 0, 0, 0, 8, true), 2u) << "no international key named";
  EXPECT_EQ(g.Make(&medium, FALSE, 1, 5, 0, 0, true), 2u) << "signature kind 5";
  EXPECT_EQ(g.Make(&medium, FALSE, 1, 0, 0, 0, true), 2u) << "signature kind 0";
  OrvelKeyMedia empty = {0, 0, {}};
  EXPECT_EQ(g.Make(&empty, FALSE, 1, 2, 0, 0, true), 2u) << "a container handed back needs a password";
  // Without container pointers the key has to go to a medium, and a null medium means the user
  // would have to pick one.
  EXPECT_EQ(g.Make(nullptr, FALSE, 1, 2, 0, 0, false), 9u) << "choosing a medium needs a dialog";
  OrvelInfo info = {};
  info.version = 4;
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVGeneratePrivateKey2(&medium, FALSE, 1, 2, 0, nullptr, 0, 0, nullptr, 0, nullptr, &info, nullptr, &p, &n,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
            2u);
  // The refused call left the output pointer as it was, so there is nothing to free before p is
  // used again.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(OVGeneratePrivateKey2(&medium, FALSE, 1, 2, 0, "relative", 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                  &p, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u)
      << "a built-in kind reads no folder";
  // The call just before succeeded and handed over a container, which p owns outside any
  // Generated.
  if (p) OVFreeMemory(p);
}

// Three calls on the same medium: the first fills it, the second is refused because it is
// occupied, and the third replaces the key because bFormat is TRUE.
TEST_F(KeyGenerationExports, AKeyOnAMediumIsWrittenWithItsRecordAndNeverReplacedUnasked) {
  OrvelKeyMedia medium = FakeMedium();
  Generated first;
  ASSERT_EQ(first.Make(&medium, FALSE, 1, 2, 1, 0, false), 0u);
  EXPECT_TRUE(first.container.Get().empty());
  // The fake medium keeps its data by device name and then by data kind: 6 is the container and 17
  // its information record. This is a copy, so later writes do not change what they are compared
  // with.
  const Bytes stored = World().data["fake-0"][6];
  ASSERT_FALSE(stored.empty());
  ASSERT_EQ(World().data["fake-0"][17].size(), (size_t)OV_KEY_INFO_SIZE_V1);
  EXPECT_EQ(World().data["fake-0"][17], first.info.Get());
  // The medium guards access itself: the container is under the pass phrase.
  EXPECT_TRUE(Open(stored, SigningFixtures::PassPhrase()));

  // An unattended call does not replace it unless told to.
  Generated second;
  // The refusal must leave both sides clean: the stored container keeps its bytes and the caller
  // gets no request for a key that was never stored.
  EXPECT_EQ(second.Make(&medium, FALSE, 1, 2, 1, 0, false), 20u);
  EXPECT_EQ(World().data["fake-0"][6], stored);
  EXPECT_TRUE(second.sign.Get().empty());
  Generated formatted;
  ASSERT_EQ(formatted.Make(&medium, TRUE, 1, 2, 1, 0, false), 0u);
  // Generation makes a fresh key each time, so the same arguments still give different container
  // bytes.
  EXPECT_NE(World().data["fake-0"][6], stored);
  EXPECT_EQ(World().data["fake-0"][17], formatted.info.Get());
}

TEST_F(KeyGenerationExports, AFailedRecordWriteFailsTheCall) {
  // Only writes of the information record fail; the container's kind is not the one set here. Even
  // so the whole call has to fail and hand back neither request nor record.
  World().dwFailWriteKind = 17;
  OrvelKeyMedia medium = FakeMedium();
  Generated g;
  EXPECT_EQ(g.Make(&medium, FALSE, 1, 2, 0, 0, false), 20u);
  EXPECT_TRUE(g.sign.Get().empty());
  EXPECT_TRUE(g.info.Get().empty());
}

TEST_F(KeyGenerationExports, AMediumThatWorksTheAlgorithmsNeverSilentlyGetsASoftwareKey) {
  // Marks the fake as a medium that does the cryptography itself. The call asks for a national and
  // an RSA key, and its refusal must leave no container, no record and no request behind.
  World().dwFlags |= KM_INFO_PROTECTED;
  OrvelKeyMedia medium = FakeMedium();
  Generated g;
  EXPECT_EQ(g.Make(&medium, FALSE, 1, 2, 0, 2, false), 65534u);
  EXPECT_TRUE(World().data["fake-0"].empty());
  EXPECT_TRUE(g.sign.Get().empty());
  EXPECT_TRUE(g.rsa.Get().empty());
}

TEST_F(KeyGenerationExports, AKeyFileIsSavedWithItsCertificatesInPlaceOrLeftAsItWas) {
  // Works on a copy because the test rewrites the key file, and the fixture is shared.
  const std::string path = SigningFixtures::CopyTo(
      m_library.Fixtures().Container(ovtest::FixtureUser::NationalM257, ovtest::FixtureContainer::PFX),
      m_library.Folder().Dir(), "key.pfx");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(m_library.Folder().Run("chmod 444 key.pfx"));
  const Bytes original = SigningFixtures::Read(path);
  // The function takes a list of paths, each ended by a null, with one more null to end the list.
  // For one file this gives the path followed by two nulls.
  std::string list = path + '\0';
  list += '\0';
  IPKIPrivateKey* pKey = nullptr;
  ASSERT_EQ(OpenPrivateKeyFromFiles(list.data(), SigningFixtures::Password(), &pKey), 0u);
  PKIRef<IPKIPrivateKey> key(pKey);
  // The certificates: a bundle of the user's certificate.
  SPKIFormats* f = ThePKIFormats();
  const Bytes der = SigningFixtures::Read(m_library.Fixtures().Certificate(ovtest::FixtureUser::NationalM257));
  PKIRef<IPKISignedData> bundle;
  // Signed data without signers serves here purely as a carrier for certificates; it is encoded as
  // ContentInfo, the form handed to the save.
  ASSERT_TRUE(f->CreateEmptySignedData(bundle.out()));
  Blob certificate = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  ASSERT_TRUE(f->AddCertificateToSignedData(bundle.get(), &certificate));
  Blob encoded = {0, nullptr};
  ASSERT_TRUE(f->EncodeSignedDataAsContentInfo(bundle.get(), &encoded));
  // Reading the file cached its password; saving uses it and forgets it.
  const DWORD first = SaveKeyWithCertificates(key.get(), nullptr, &encoded);
  // Read between the two saves, so the later comparison can tell a second save that wrote nothing
  // from one that rewrote the file.
  const Bytes afterFirst = SigningFixtures::Read(path);
  const DWORD second = SaveKeyWithCertificates(key.get(), nullptr, &encoded);
  f->FreeBlob(&encoded);
  EXPECT_EQ(SigningFixtures::Read(path), afterFirst) << "the second save wrote nothing";
  // Saved or not, the file reads as the key file it was and stays read-only.
  EXPECT_EQ(ovtest::Shell("stat -c %a '" + path + "' | tr -d 0145"), "\n") << "no write permission";
  EXPECT_TRUE(Open(afterFirst, SigningFixtures::Password()));
  // Both results are accepted: 0 when the file was saved, and 33, where the file must still equal
  // the original byte for byte and the remaining checks do not apply.
  ASSERT_TRUE(first == 0 || first == 33) << first;
  if (first != 0) {
    EXPECT_EQ(afterFirst, original);
    return;
  }
  // Saved: the password is forgotten, and the file is a PFX under it that
  // now carries the certificate.
  EXPECT_EQ(second, 65534u);
  EXPECT_NE(afterFirst, original);
  if (ovtest::RunQuiet("openssl version") != 0) {
    OV_SKIP_UNLESS_CI("no openssl");
  }
  // With -nokeys openssl prints the certificates only, so a subject line with the user's name
  // proves that the certificate is now in the file.
  const std::string subject = PeerOutput("openssl pkcs12 -in key.pfx -passin pass:'" +
                                         std::string(SigningFixtures::Password()) + "' -nokeys | grep subject=");
  EXPECT_NE(subject.find(SigningFixtures::CommonName(ovtest::FixtureUser::NationalM257)), std::string::npos);
}

TEST_F(KeyGenerationExports, ExportedContainersHoldTheChosenKeys) {
  OrvelKeyMedia medium = DataMedium();
  Generated g;
  ASSERT_EQ(g.Make(&medium, FALSE, 0, 0, 0, 6, true), 0u);
  PKIRef<IPKIPrivateKey> key = Open(g.container.Get(), kPassword);
  ASSERT_TRUE(key);
  const Bytes info = g.info.Get();
  // RSA identifier at 80; the ECDSA one from the record of version 2.
  Blob v2 = {0, nullptr};
  ASSERT_EQ(BuildPrivateKeyInfo(key.get(), &v2, 2), 0u);
  // The export takes its identifiers as one block of 32 bytes per key. RSA fills bytes 0 to 31 and
  // ECDSA bytes 32 to 63, and the containers come back in that order.
  Bytes ids(64);
  memcpy(ids.data(), info.data() + 80, 32);
  memcpy(ids.data() + 32, v2.data + 112, 32);
  ThePKIFormats()->FreeBlob(&v2);

  Blob blobs[2] = {};
  // A count of zero is a valid request that succeeds; the second call is the one that fills the
  // blobs.
  EXPECT_EQ(ExportKeyContainer(key.get(), "export pw", 0, ids.data(), blobs), 0u);
  ASSERT_EQ(ExportKeyContainer(key.get(), "export pw", 2, ids.data(), blobs), 0u);
  for (int i = 0; i < 2; ++i) {
    uint32_t kinds = 0;
    EXPECT_EQ(GetKeyContainerKinds(&blobs[i], "export pw", &kinds), 0u);
    // Each container holds just the key its identifier named: RSA alone gives 2, ECDSA alone gives
    // 4.
    EXPECT_EQ(kinds, i == 0 ? 2u : 4u);
    EXPECT_EQ(GetKeyContainerKinds(&blobs[i], "wrong", &kinds), 24u);
    ThePKIFormats()->FreeBlob(&blobs[i]);
  }
  // A second identifier that names no key: nothing is left.
  Bytes bad = ids;
  // Byte 40 lies in the second identifier, so the first key is still found. The failure therefore
  // comes after a valid first key, and both blobs must be null all the same.
  bad[40] ^= 0xFF;
  EXPECT_EQ(ExportKeyContainer(key.get(), "export pw", 2, bad.data(), blobs), 33u);
  EXPECT_EQ(blobs[0].data, nullptr);
  EXPECT_EQ(blobs[1].data, nullptr);

  // One PFX with both keys (no certificate is found for them) that openssl
  // opens, with the RSA request's key in it.
  Blob pfx = {0, nullptr};
  ASSERT_EQ(ExportKeyContainerPFX(key.get(), nullptr, "export pw", 2, ids.data(), nullptr, TRUE, &pfx), 0u);
  const Bytes pfxBytes(pfx.data, pfx.data + pfx.length);
  ThePKIFormats()->FreeBlob(&pfx);
  if (ovtest::RunQuiet("openssl version") != 0) {
    OV_SKIP_UNLESS_CI("no openssl");
  }
  // -nodes writes the keys to keys.pem unencrypted, so the next openssl command can read them
  // without a password.
  ASSERT_TRUE(Peer("keys.pfx", pfxBytes,
                   "openssl pkcs12 -info -in keys.pfx -passin pass:'export pw' -nodes -out keys.pem"));
  m_library.Folder().Write("rsa.p10", g.rsa.Get());
  const std::string fromRequest = PeerOutput("openssl req -inform DER -in rsa.p10 -noout -pubkey");
  // openssl pkey takes the first private key in the file, so the match with the RSA request relies
  // on the RSA key standing first, as it does in ids.
  const std::string fromPFX = PeerOutput("openssl pkey -in keys.pem -pubout");
  // An empty string is found in any text, so without this check a failed openssl command would let
  // the comparison below pass.
  ASSERT_FALSE(fromRequest.empty());
  EXPECT_NE(fromPFX.find(fromRequest), std::string::npos);
}

TEST_F(KeyGenerationExports, SavingWithoutACachedPasswordWritesNothing) {
  OrvelKeyMedia medium = DataMedium();
  Generated g;
  ASSERT_EQ(g.Make(&medium, FALSE, 1, 2, 0, 0, true), 0u);
  PKIRef<IPKIPrivateKey> key = Open(g.container.Get(), kPassword);
  ASSERT_TRUE(key);
  // This key was opened from memory and not from a file, so no password was cached for saving it.
  EXPECT_EQ(SaveKeyWithCertificates(key.get(), nullptr, nullptr), 7u);
  char sz[65];
  ASSERT_TRUE(GetBuiltInPassPhrase(sz, sizeof sz));
  EXPECT_STREQ(sz, SigningFixtures::PassPhrase());
}


}  // namespace

namespace {

// New keys with a key-agreement key the usual form does not hold (compact
// parameters) or that is longer than 64 bytes (the 571-bit set) end to end:
// the key goes into the container handed back beside the signature key and
// opens again, and its request is written, named, verified and read by
// openssl.
TEST_F(KeyGenerationExports, CompactAnd571BitKeyAgreementKeysAreMadeIntoTheirContainers) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M173_PB");
  ASSERT_NE(curve, nullptr);
  const Bytes record = ovtest::Dstu4145DenseRecord(*curve);
  const std::string dir = m_library.Folder().Dir();
  // The rows pass this folder to the generation, which takes the key-agreement parameters from it,
  // so the file has to exist before the loop.
  ASSERT_TRUE(ProviderFacades::National()->Parameters()->WriteHashedParametersFile(
      (dir + "\\ECDHParameters.cap").c_str(), record.data(), (DWORD)record.size()));
  // With an owner's record the requests are made again with the subject.
  OrvelInfo owner = {};
  owner.version = 3;
  strcpy(owner.commonName, "Owner Name");
  strcpy(owner.country, "UA");
  strcpy(owner.DRFOCode, "1234567890");
  // Rounds the bits up to whole 16-bit units and counts them in bytes: 173 bits would give 2 *
  // (188 / 16) = 22, always an even length.
  const DWORD compactLength = 2 * ((curve->NBits() + 15) / 16);
  // Each kind of key runs twice, without and with an owner, because the owner makes the request be
  // built and signed again. The 72 is 571 bits rounded up to bytes: 71 bytes hold only 568.
  const struct {
    DWORD type, agreementKind;
    bool compact;
    DWORD valueLength;
    const OrvelInfo* pInfo;
  } rows[] = {{8, 4, true, compactLength, nullptr},
              {8, 4, true, compactLength, &owner},
              {1, 3, false, 72, nullptr},
              {1, 3, false, 72, &owner}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + (row.pInfo ? " with the owner" : ""));
    OrvelKeyMedia medium = DataMedium();
    Generated g;
    ASSERT_EQ(OVGeneratePrivateKey2(&medium, FALSE, row.type, 2, row.agreementKind, dir.c_str(), 0, 0, nullptr, 0,
                                    nullptr, row.pInfo, nullptr, &g.container.p, &g.container.n, &g.info.p, &g.info.n,
                                    &g.sign.p, &g.sign.n, g.signName, &g.kep.p, &g.kep.n, g.kepName, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr),
              0u);
    const Bytes request = g.kep.Get();
    ExpectNationalRequest(request);
    Blob b = {(DWORD)request.size(), const_cast<BYTE*>(request.data())};
    PKIRef<IPKICertificateRequest> decoded;
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&b, decoded.out()));
    // The container keeps each key in an entry of its own: one of them is
    // the key-agreement value of the length the curve gives, and the
    // request is for it.
    PKIRef<IPKIPrivateKey> list = Open(g.container.Get(), kPassword);
    ASSERT_TRUE(list);
    // The match is tried on the opened container as a whole first and then on each entry, since
    // either may be the object that holds the key-agreement key.
    bool found = false, matched = ThePKIFormats()->CheckPrivateKeyMatchesRequest(TRUE, decoded.get(), list.get());
    for (DWORD i = 0;; ++i) {
      PKIRef<IPKIPrivateKey> entry;
      DWORD kind = 0;
      BOOL hasId = FALSE;
      BYTE id[32];
      if (!ThePKIFormats()->GetKeyContainerEntryByIndex(list.get(), i, entry.out(), &kind, &hasId, id)) break;
      matched = matched || ThePKIFormats()->CheckPrivateKeyMatchesRequest(TRUE, decoded.get(), entry.get());
      Blob value = {0, nullptr}, kept = {0, nullptr};
      BYTE d[PKI_NATIONAL_KEY_MAX];
      // In and out: the room in d going in, the length of the value coming out. It is set to the
      // full size again before the second attempt, because the failed first one may have changed
      // it.
      DWORD length = sizeof d;
      // A compact key is read through its private part, whose length is compared with the curve's;
      // the other rows ask for the key-agreement value and then for the national key.
      if (row.compact && ThePKIFormats()->GetKeyObjectPrivatePart(entry.get(), &value, &kept)) {
        found = found || value.length == row.valueLength;
        ThePKIFormats()->FreeBlob(&value);
        ThePKIFormats()->FreeBlob(&kept);
      } else if (!row.compact && (entry->GetKeyAgreementKey(d, &length) == 0 ||
                                  (length = sizeof d, entry->GetNationalKey(d, &length, nullptr) == 0))) {
        found = found || length == row.valueLength;
      }
      // d may hold a private value, so it is wiped on each pass, whether or not the length
      // matched.
      ov::SecureWipe(d, sizeof d);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(matched);
    const Bytes info = g.info.Get();
    ASSERT_EQ(info.size(), (size_t)OV_KEY_INFO_SIZE_V1);
    EXPECT_FALSE(AllZero(info, 16, 32));

    const std::string kep = g.kepName, start = m_library.StoreDir() + "/OV-KEP";
    EXPECT_EQ(kep.compare(0, start.size(), start), 0) << kep;
    // Without an owner there is no name in the request for the next check to find. In the expected
    // key usage 03020308 the 03 02 is a bit string of two bytes, the next 03 counts unused bits,
    // and 08 is the key-agreement bit with no other set.
    if (row.pInfo == nullptr) continue;
    // The owner's name and DRFO code, and the key-agreement usage alone.
    ExpectOwnerRequest(request, {":Owner Name", ":UA", ":1.2.804.2.1.1.1.11.1.4.1.1", ":1234567890",
                                 "X509v3 Key Usage", "[HEX DUMP]:03020308"});
  }
}

}  // namespace
