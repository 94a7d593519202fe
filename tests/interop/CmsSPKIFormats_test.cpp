// SignedData made and checked through SPKIFormats, RSA and ECDSA, against
// `openssl cms`: signatures made here with private-key objects verify in
// openssl, openssl's verify here, and one changed byte of content or of a
// signed attribute makes both sides refuse.

#include <algorithm>
#include <memory>

#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// One signer of the suite: which files to load, which family of SPKIFormats calls to use, and
// which digest to expect.
struct Kind {
  // Base name of the signer's files and also the suffix of the test name, so it must be unique and
  // made of letters, digits or underscores.
  const char* name;
  // Chooses between the RSA and the ECDSA variant in the fixture's wrappers.
  bool rsa;
  const char* digest;  // openssl's name of the digest the key's family uses
  // The name that openssl asn1parse prints for the digest's object identifier, searched for after
  // a colon.
  const char* digestOid;
};

const Kind kKinds[] = {
    {"rsa", true, "sha256", "sha256"},
    {"rsa1024", true, "sha1", "sha1"},
    {"ec", false, "sha256", "sha256"},
    // The international table pairs P-384 with SHA-256.
    {"ec384", false, "sha256", "sha256"},
};

// Drives the SPKIFormats signing and verifying calls for one signer kind and cross-checks them
// with openssl cms. Thin wrappers choose the RSA or ECDSA variant, so each test body is written
// once for both families. SignHere and the two Verifies helpers form the common path: create a
// SignedData, add the certificate, sign while encoding, then check the bytes on both sides.
// Content and keys are shared files, while certificate and key objects are loaded anew for each
// test.
class CmsSPKIFormats : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    s_ready = spkisigning::MakeOpenSSLSigners(*s_dir, {"rsa", "rsa1024", "ec", "ec384"});
    // These are the same 13 bytes that SetUp reads back into m_content, so openssl and the library
    // work on identical content.
    s_dir->Write("content.bin", Bytes{'T', 'h', 'e', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', '.', '\n'});
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test keys";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    const Kind& k = GetParam();
    m_cert = m_env.Certificate(s_dir->Read(std::string(k.name) + ".der"));
    m_key = m_env.PrivateKeyInfo(s_dir->Read(std::string(k.name) + ".p8"));
    ASSERT_NE(m_cert, nullptr);
    ASSERT_NE(m_key, nullptr);
    m_content = s_dir->Read("content.bin");
  }
  // Runs even after SetUp has failed part of the way, so either pointer can still be null.
  void TearDown() override {
    if (m_key) m_key->Release();
    if (m_cert) m_cert->Release();
  }
  SPKIFormats* F() { return m_env.Formats(); }
  bool Rsa() const { return GetParam().rsa; }

  // The digest comes either from content, with no hash given, or from a ready hash whose length is
  // bits; the tests pass one of the two and null for the other.
  BOOL CreateForData(const Blob* content, DWORD bits, const Blob* hash, BOOL detached, IPKISignedData** sd) {
    return Rsa() ? F()->CreateSignedDataForDataRSA(content, bits, hash, detached, m_key, m_cert, sd)
                 : F()->CreateSignedDataForDataECDSA(content, bits, hash, detached, m_key, m_cert, sd);
  }
  // Takes no content: the caller feeds it through UpdateLastSignerHash and closes it with
  // FinishLastSignerHash before encoding.
  BOOL CreateForStream(IPKISignedData** sd) {
    return Rsa() ? F()->CreateSignedDataForStreamRSA(m_key, m_cert, sd)
                 : F()->CreateSignedDataForStreamECDSA(m_key, m_cert, sd);
  }
  // Signs while encoding, so the attributes to be signed must be complete by this point.
  BOOL Encode(IPKISignedData* sd, IPKIPrivateKey* key, Blob* out) {
    return Rsa() ? F()->EncodeSignedDataRSA(sd, key, m_cert, out) : F()->EncodeSignedDataECDSA(sd, key, m_cert, out);
  }
  // The index -1 leaves the signer to be found by m_cert instead of by position. A null content
  // means the content held inside the SignedData, or the given hash in its place.
  BOOL Verify(IPKISignedData* sd, const Blob* content, const Blob* hash) {
    return Rsa() ? F()->VerifySignerWithDataRSA(sd, (DWORD)-1, content, m_cert, hash)
                 : F()->VerifySignerWithDataECDSA(sd, (DWORD)-1, content, m_cert, hash);
  }
  // Starts a verification in blocks; the content follows through UpdateSignersHash, and
  // FinishSignersHash gives the verdict.
  BOOL VerifyBegin(IPKISignedData* sd) {
    return Rsa() ? F()->VerifySignerWithCertificateRSA(sd, (DWORD)-1, m_cert)
                 : F()->VerifySignerWithCertificateECDSA(sd, (DWORD)-1, m_cert);
  }
  // Verifies an encoded SignedData here, over content when it is detached.
  bool VerifiesHere(const Bytes& der, bool detached) {
    Blob b = AsBlob(der);
    PKIRef<IPKISignedData> sd;
    // The leading 0 reads a SignedData wrapped in a ContentInfo; the split encoding test passes 1
    // for the bare form.
    if (!F()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr)) return false;
    Blob c = AsBlob(m_content);
    return Verify(sd.get(), detached ? &c : nullptr, nullptr);
  }
  // openssl has to build the signer's chain up to ca.pem, so the signer's certificate must be
  // inside the SignedData. For an attached one the extracted content is compared as well; for a
  // detached one openssl gets content.bin, and there is nothing to extract that the test did not
  // supply.
  bool VerifiesInOpenSSL(const Bytes& der, bool detached) {
    s_dir->Write("here.der", der);
    return s_dir->Run("openssl cms -verify -binary -inform DER -in here.der -CAfile ca.pem -out out.bin" +
                      std::string(detached ? " -content content.bin" : "")) &&
           (detached || s_dir->Read("out.bin") == m_content);
  }
  // Signs here (attached or detached), with the certificate in the SignedData.
  Bytes SignHere(bool detached) {
    Blob c = AsBlob(m_content);
    PKIRef<IPKISignedData> sd;
    Blob out = {0, nullptr};
    // The fatal ASSERT macros need a function returning void, so this helper records failures with
    // EXPECT and returns empty bytes, which its caller asserts on.
    EXPECT_TRUE(CreateForData(&c, 0, nullptr, detached, sd.out()));
    if (!sd) return {};
    // Has to come before encoding; openssl is given no separate signer certificate and looks for
    // it in the message.
    EXPECT_EQ(sd->AddCertificate(m_cert), 0u);
    EXPECT_TRUE(Encode(sd.get(), m_key, &out));
    return out.data ? m_env.Take(out) : Bytes{};
  }
  // The expected digest comes from openssl rather than from the library under test, so both the
  // comparison and the search for its bytes are independent of the signing code.
  Bytes Digest() {
    s_dir->Run(std::string("openssl dgst -") + GetParam().digest + " -binary content.bin > digest.bin");
    return s_dir->Read("digest.bin");
  }

  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
  IPKICertificate* m_cert = nullptr;
  IPKIPrivateKey* m_key = nullptr;
  Bytes m_content;
};
spkisigning::OpenSSLFolder* CmsSPKIFormats::s_dir = nullptr;
bool CmsSPKIFormats::s_ready = false;

TEST_P(CmsSPKIFormats, SignedHereVerifiesInOpenSSLAndHere) {
  Bytes digest = Digest();
  ASSERT_FALSE(digest.empty());
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    Bytes made = SignHere(detached);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(VerifiesInOpenSSL(made, detached));
    EXPECT_TRUE(VerifiesHere(made, detached));
    s_dir->Write("here.der", made);
    // The colon ties the match to the way asn1parse prints an object identifier, for example
    // :sha256.
    EXPECT_TRUE(s_dir->Run(std::string("openssl asn1parse -inform DER -in here.der | grep -q ':") +
                           GetParam().digestOid + "'"));
    // The pattern is a prefix, so it matches both signingCertificate and signingCertificateV2,
    // whichever form goes with the digest.
    EXPECT_TRUE(s_dir->Run("openssl cms -cmsout -print -inform DER -in here.der | grep -q signingCertificate"));

    // One byte of the content, then one byte of the message-digest attribute.
    if (!detached) {
      Bytes tampered = made;
      // The content lies in the DER as plain bytes, so it can be found by search. Flipping one bit
      // keeps the lengths intact, and the structure still parses; the refusal then has to come
      // from the digest comparison.
      auto at = std::search(tampered.begin(), tampered.end(), m_content.begin(), m_content.end());
      ASSERT_NE(at, tampered.end());
      *at ^= 1;
      EXPECT_FALSE(VerifiesInOpenSSL(tampered, false));
      EXPECT_FALSE(VerifiesHere(tampered, false));
    }
    Bytes tampered = made;
    // The raw digest is found in the message-digest attribute. Changing it breaks two things at
    // once: it no longer equals the content's digest, and the signature no longer covers the
    // attributes as they stand.
    auto at = std::search(tampered.begin(), tampered.end(), digest.begin(), digest.end());
    ASSERT_NE(at, tampered.end());
    *at ^= 1;
    EXPECT_FALSE(VerifiesInOpenSSL(tampered, detached));
    EXPECT_FALSE(VerifiesHere(tampered, detached));
  }
}

// The content in blocks, the signer's digest closed before signing.
TEST_P(CmsSPKIFormats, StreamSignedVerifiesInOpenSSL) {
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(CreateForStream(sd.out()));
  // The 13 bytes go in as blocks of 5, 5 and 3, so the last block is a short one.
  for (size_t i = 0; i < m_content.size(); i += 5) {
    Blob part = {std::min<size_t>(5, m_content.size() - i), m_content.data() + i};
    ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &part));
  }
  // The message-digest attribute needs the finished hash, and it is itself signed, so this must
  // precede Encode.
  ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));
  ASSERT_EQ(sd->AddCertificate(m_cert), 0u);
  Blob out = {0, nullptr};
  ASSERT_TRUE(Encode(sd.get(), m_key, &out));
  Bytes made = m_env.Take(out);
  // The blocks were only hashed, not stored, so both sides are given the content separately.
  EXPECT_TRUE(VerifiesInOpenSSL(made, true));
  EXPECT_TRUE(VerifiesHere(made, true));
}

// A hash made elsewhere: the SignedData is detached and verifies over the content.
TEST_P(CmsSPKIFormats, HashSignedVerifiesInOpenSSL) {
  Bytes digest = Digest();
  Blob h = AsBlob(digest);
  PKIRef<IPKISignedData> sd;
  // The length is passed in bits: 20 bytes of SHA-1 give 160, 32 bytes of SHA-256 give 256. FALSE
  // does not ask for a detached result, yet with no content to hold the SignedData comes out
  // without one.
  ASSERT_TRUE(CreateForData(nullptr, (DWORD)digest.size() * 8, &h, FALSE, sd.out()));
  ASSERT_EQ(sd->AddCertificate(m_cert), 0u);
  Blob out = {0, nullptr};
  ASSERT_TRUE(Encode(sd.get(), m_key, &out));
  Bytes made = m_env.Take(out);
  EXPECT_TRUE(VerifiesInOpenSSL(made, true));
  Blob b = AsBlob(made);
  PKIRef<IPKISignedData> back;
  ASSERT_TRUE(F()->DecodeSignedDataAny(0, &b, back.out(), nullptr, nullptr));
  // Neither the message nor the call holds any content here, so the given hash stands in for it
  // and is compared with the signed message digest.
  EXPECT_TRUE(Verify(back.get(), nullptr, &h));
  Bytes other = digest;
  // A single differing bit in the hash must be refused although the signature itself is still
  // good.
  other[0] ^= 1;
  Blob o = AsBlob(other);
  EXPECT_FALSE(Verify(back.get(), nullptr, &o));
}

TEST_P(CmsSPKIFormats, OpenSSLSignedVerifiesHere) {
  const std::string k = GetParam().name;
  for (const char* mode : {"-nodetach", "", "-cades"}) {
    SCOPED_TRACE(mode);
    bool detached = std::string(mode) != "-nodetach";
    // The digest is named explicitly, so openssl signs with the one listed for this key kind and
    // not with its own default.
    ASSERT_TRUE(s_dir->Run("openssl cms -sign -binary -md " + std::string(GetParam().digest) + " " + mode +
                           " -in content.bin -signer " + k + ".pem -inkey " + k + ".key -outform DER -out made.der"));
    Bytes made = s_dir->Read("made.der");
    EXPECT_TRUE(VerifiesHere(made, detached));

    // Block by block: the signed attributes first, then the content.
    Blob b = AsBlob(made);
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(F()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr));
    // The order matters: the signature over the attributes is checked at the start, which settles
    // the expected digest, and the blocks are then hashed and compared with it at the end.
    ASSERT_TRUE(VerifyBegin(sd.get()));
    Blob c = AsBlob(m_content);
    ASSERT_TRUE(F()->UpdateSignersHash(sd.get(), &c));
    EXPECT_TRUE(F()->FinishSignersHash(sd.get()));

    // A changed content byte, and a changed byte of the signed message digest.
    Bytes digest = Digest();
    if (!detached) {
      Bytes tampered = made;
      auto at = std::search(tampered.begin(), tampered.end(), m_content.begin(), m_content.end());
      ASSERT_NE(at, tampered.end());
      *at ^= 1;
      EXPECT_FALSE(VerifiesHere(tampered, false));
    } else {
      // A detached message holds no content bytes to change, so the test alters the copy handed in
      // for verification.
      Bytes otherContent = m_content;
      otherContent[0] ^= 1;
      PKIRef<IPKISignedData> again;
      // A fresh object keeps this check apart from the hash state left in sd by the verification
      // in blocks.
      ASSERT_TRUE(F()->DecodeSignedDataAny(0, &b, again.out(), nullptr, nullptr));
      Blob oc = AsBlob(otherContent);
      EXPECT_FALSE(Verify(again.get(), &oc, nullptr));
    }
    Bytes tampered = made;
    auto at = std::search(tampered.begin(), tampered.end(), digest.begin(), digest.end());
    ASSERT_NE(at, tampered.end());
    *at ^= 1;
    EXPECT_FALSE(VerifiesHere(tampered, detached));
    // Overwrites openssl's own output; the next mode writes made.der again before reading it.
    s_dir->Write("made.der", tampered);
    EXPECT_FALSE(s_dir->Run("openssl cms -verify -binary -inform DER -in made.der -CAfile ca.pem -out /dev/null" +
                            std::string(detached ? " -content content.bin" : "")));
  }
}

// Split encoding for content written between its two parts: the offset is
// where the content belongs, and the joined bytes are an attached SignedData.
TEST_P(CmsSPKIFormats, SplitEncodingTakesTheContentAtItsOffset) {
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "SignedData" : "ContentInfo");
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(CreateForStream(sd.out()));
    Blob all = AsBlob(m_content);
    // The content is hashed here but never stored in sd; the split encoding below learns just its
    // length.
    ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &all));
    ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));
    ASSERT_EQ(sd->AddCertificate(m_cert), 0u);
    Blob out = {0, nullptr};
    ULONGLONG offset = 0;
    // The content's size goes in because the DER lengths around the gap must already count the 13
    // bytes that are inserted later. A different size here would leave the joined bytes
    // undecodable.
    BOOL ok =
        Rsa() ? (bare ? F()->SignAndSplitSignedDataRSA(sd.get(), m_key, m_cert, m_content.size(), &out, &offset)
                      : F()->SignAndSplitContentInfoRSA(sd.get(), m_key, m_cert, m_content.size(), &out, &offset))
              : (bare ? F()->SignAndSplitSignedDataECDSA(sd.get(), m_key, m_cert, m_content.size(), &out, &offset)
                      : F()->SignAndSplitContentInfoECDSA(sd.get(), m_key, m_cert, m_content.size(), &out, &offset));
    ASSERT_TRUE(ok);
    Bytes head = m_env.Take(out);
    // Guards the iterator arithmetic below; an offset equal to the size is still valid and would
    // mean that the content goes last.
    ASSERT_LE(offset, head.size());
    // Rebuilds the full encoding as the first offset bytes of head, then the content, then the
    // rest of head, so its size is head.size() plus 13.
    Bytes joined(head.begin(), head.begin() + (ptrdiff_t)offset);
    joined.insert(joined.end(), m_content.begin(), m_content.end());
    joined.insert(joined.end(), head.begin() + (ptrdiff_t)offset, head.end());
    if (bare) {
      // openssl reads a ContentInfo: wrap the SignedData as one.
      Blob b = AsBlob(joined);
      PKIRef<IPKISignedData> back;
      ASSERT_TRUE(F()->DecodeSignedDataAny(1, &b, back.out(), nullptr, nullptr));
      // No content is passed, so this succeeds only if the inserted bytes are read as the content
      // inside the SignedData.
      EXPECT_TRUE(Verify(back.get(), nullptr, nullptr));
    } else {
      EXPECT_TRUE(VerifiesInOpenSSL(joined, false));
      EXPECT_TRUE(VerifiesHere(joined, false));
    }
  }
}

// The generator puts the key's name into the test name in place of a plain index.
INSTANTIATE_TEST_SUITE_P(Keys, CmsSPKIFormats, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The digest algorithm a SignedData states, as openssl prints it.
class CmsDigestChoice : public ::testing::Test {
 protected:
  // Adds a signer with a 2047-bit modulus to the usual four. It is issued by the same CA, so
  // ca.pem and ca.key must exist first, and it is left in the .der and .p8 forms that Load reads.
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    s_ready = spkisigning::MakeOpenSSLSigners(*s_dir, {"rsa", "rsa1024", "ec", "ec384"}) &&
              s_dir->Run(
                  "openssl genrsa -out rsa2047.key 2047 && openssl req -new -key rsa2047.key -out rsa2047.csr "
                  "-subj '/CN=Signer rsa2047' && openssl x509 -req -in rsa2047.csr -CA ca.pem -CAkey ca.key "
                  "-CAcreateserial -days 30 -outform DER -out rsa2047.der -extfile <(printf "
                  "'keyUsage=digitalSignature') && openssl pkcs8 -topk8 -nocrypt -in rsa2047.key -outform DER "
                  "-out rsa2047.p8");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_ready);
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  // Releases what Load collected; the environment is a member and outlives this call.
  void TearDown() override {
    for (auto* k : m_keys) k->Release();
    for (auto* c : m_certs) c->Release();
  }
  // The fixture keeps both references until TearDown, so tests use the returned pointers without
  // releasing them and may load several signers.
  void Load(const std::string& name, IPKICertificate** cert, IPKIPrivateKey** key) {
    *cert = m_env.Certificate(s_dir->Read(name + ".der"));
    *key = m_env.PrivateKeyInfo(s_dir->Read(name + ".p8"));
    ASSERT_TRUE(*cert && *key) << name;
    m_certs.push_back(*cert);
    m_keys.push_back(*key);
  }
  // The openssl dump of a SignedData, encoded with its signer signed.
  std::string Dump(IPKISignedData* sd, IPKIPrivateKey* key, IPKICertificate* cert, bool rsa) {
    // A null key encodes without signing the last signer, which serves tests that want to look at
    // the structure alone. Failures come back as a short text in parentheses; it holds no
    // algorithm name, so a search for one fails and the text shows up in the test's message.
    Blob out = {0, nullptr};
    BOOL ok = rsa ? m_env.Formats()->EncodeSignedDataRSA(sd, key, cert, &out)
                  : m_env.Formats()->EncodeSignedDataECDSA(sd, key, cert, &out);
    if (!ok) return "(not signed)";
    s_dir->Write("choice.der", m_env.Take(out));
    if (!s_dir->Run("openssl asn1parse -inform DER -in choice.der > choice.txt")) return "(not parsed)";
    Bytes b = s_dir->Read("choice.txt");
    return std::string(b.begin(), b.end());
  }

  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
  // One reference for each successful Load, released in TearDown.
  std::vector<IPKICertificate*> m_certs;
  std::vector<IPKIPrivateKey*> m_keys;
};
spkisigning::OpenSSLFolder* CmsDigestChoice::s_dir = nullptr;
bool CmsDigestChoice::s_ready = false;

// Without a hash the modulus decides and the requested length is ignored: rsa1024 asking for 512
// bits still gets SHA-1, and rsa asking for 160 still gets SHA-256. With a hash its length decides
// instead, and a length that fits no SHA variant, such as 300, falls back to SHA-256.
TEST_F(CmsDigestChoice, RSAByModulusWithoutHashAndByLengthWithHash) {
  SPKIFormats* f = m_env.Formats();
  Bytes content = {'a', 'b', 'c'};
  Blob c = AsBlob(content);
  struct Row {
    const char* key;
    // The length passed to the call; it has an effect only when a hash is given with it.
    DWORD bits;
    bool withHash;
    const char* expected;  // null: refused
  };
  const Row rows[] = {
      {"rsa1024", 512, false, ":sha1"}, {"rsa2047", 256, false, ":sha1"}, {"rsa", 160, false, ":sha256"},
      {"rsa", 160, true, ":sha1"},      {"rsa", 224, true, ":sha224"},    {"rsa", 512, true, ":sha512"},
      {"rsa", 384, true, ":sha384"},    {"rsa", 300, true, ":sha256"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " " + std::to_string(r.bits) + (r.withHash ? " hash" : ""));
    IPKICertificate* cert = nullptr;
    IPKIPrivateKey* key = nullptr;
    Load(r.key, &cert, &key);
    // The buffer normally follows the length, for example 160 / 8 = 20 bytes. The odd 300 is
    // expected to be treated as SHA-256, so that row supplies 32 bytes and not 37.
    Bytes hash(r.bits == 300 ? 32 : r.bits / 8, 0x5C);
    Blob h = AsBlob(hash);
    PKIRef<IPKISignedData> sd;
    // Exactly one of content and hash is passed, so a row tests one of the two selection rules.
    BOOL made = f->CreateSignedDataForDataRSA(r.withHash ? nullptr : &c, r.bits, r.withHash ? &h : nullptr, FALSE, key,
                                              cert, sd.out());
    if (!r.expected) {
      EXPECT_FALSE(made);
      continue;
    }
    ASSERT_TRUE(made);
    // The provider signs only whole-byte moduli: the 2047-bit SignedData is looked at unsigned.
    std::string dump = Dump(sd.get(), std::string(r.key) == "rsa2047" ? nullptr : key, cert, true);
    EXPECT_NE(dump.find(r.expected), std::string::npos) << dump;
  }
}

// Checks the same two rules for ECDSA, and that the digest of the content and the digest of the
// certificate reference are chosen separately.
TEST_F(CmsDigestChoice, ECDSAByDomainOrByTheHashGiven) {
  SPKIFormats* f = m_env.Formats();
  Bytes content = {'a', 'b', 'c'};
  Blob c = AsBlob(content);
  IPKICertificate *ec = nullptr, *ec384 = nullptr;
  IPKIPrivateKey *ecKey = nullptr, *ec384Key = nullptr;
  Load("ec", &ec, &ecKey);
  Load("ec384", &ec384, &ec384Key);
  // Without a hash the domain's hash length decides; the table gives P-384 SHA-256.
  PKIRef<IPKISignedData> sd;
  // The length 0 and the missing hash leave the choice to the key's domain.
  ASSERT_TRUE(f->CreateSignedDataForDataECDSA(&c, 0, nullptr, FALSE, ec384Key, ec384, sd.out()));
  std::string dump = Dump(sd.get(), ec384Key, ec384, false);
  EXPECT_NE(dump.find(":sha256"), std::string::npos) << dump;
  EXPECT_EQ(dump.find(":sha384"), std::string::npos) << dump;
  // 48 bytes are the 384 bits stated in the call; given this way, SHA-384 replaces the SHA-256
  // chosen for the same key above.
  Bytes hash384(48, 0x22);
  Blob h384 = AsBlob(hash384);
  ASSERT_TRUE(f->CreateSignedDataForDataECDSA(nullptr, 384, &h384, FALSE, ec384Key, ec384, sd.out()));
  dump = Dump(sd.get(), ec384Key, ec384, false);
  EXPECT_NE(dump.find(":sha384"), std::string::npos) << dump;

  // A 224-bit hash: SHA-224 as the digest, the certificate reference still SHA-256.
  Bytes hash(28, 0x11);
  Blob h = AsBlob(hash);
  ASSERT_TRUE(f->CreateSignedDataForDataECDSA(nullptr, 224, &h, FALSE, ecKey, ec, sd.out()));
  dump = Dump(sd.get(), ecKey, ec, false);
  EXPECT_NE(dump.find(":sha224"), std::string::npos) << dump;
  PKIRef<IPKISignerInfo> signer;
  ASSERT_TRUE(f->FindSignerByCertificate(sd.get(), ec, signer.out()));
  PKIRef<IPKIAttributes> refs;
  ASSERT_EQ(signer->GetSigningCertificate(refs.out()), 0u);
  BYTE ref[64];
  DWORD bits = 0;
  // The certificate reference keeps its 256 bits beside a 224-bit message digest, so a change to
  // one choice must not carry over to the other.
  ASSERT_EQ(refs->GetSHAEntry(ref, &bits, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(bits, 256u);
  DWORD digestBits = 0;
  BYTE digest[64];
  ASSERT_TRUE(f->GetSignerMessageDigestECDSAByCertificate(ec, sd.get(), &digestBits, digest));
  EXPECT_EQ(digestBits, 224u);
  // A hash made by the caller must arrive in the message-digest attribute unchanged, all 28 bytes
  // of it.
  EXPECT_EQ(Bytes(digest, digest + 28), hash);
}

}  // namespace

namespace {

// Two signers of two key kinds in one SignedData, both checked by openssl.
TEST_F(CmsDigestChoice, RSAAndECDSASignersTogether) {
  SPKIFormats* f = m_env.Formats();
  IPKICertificate *rsa = nullptr, *ec = nullptr;
  IPKIPrivateKey *rsaKey = nullptr, *ecKey = nullptr;
  Load("rsa", &rsa, &rsaKey);
  Load("ec", &ec, &ecKey);
  // The folder is shared by the suite, so content already there is reused and written only when
  // missing. The comparison with two.out below needs the file and the signed bytes to be the same.
  Bytes content = s_dir->Read("content.bin");
  if (content.empty()) {
    content = {'t', 'w', 'o', ' ', 's', 'i', 'g', 'n', 'e', 'r', 's'};
    s_dir->Write("content.bin", content);
  }
  Blob c = AsBlob(content);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(f->CreateSignedDataForDataRSA(&c, 0, nullptr, FALSE, rsaKey, rsa, sd.out()));
  // Must happen before the second signer is added: after that the last signer is the ECDSA one,
  // and encoding with ecKey would leave the RSA signer unsigned.
  ASSERT_TRUE(f->SignLastSignerNowRSA(sd.get(), rsaKey, rsa));
  // The content inside is what the second signer digests, whatever is passed.
  Bytes other = {'x'};
  Blob o = AsBlob(other);
  ASSERT_TRUE(f->AddSignerECDSA(sd.get(), ecKey, ec, &o, 0, nullptr));
  ASSERT_EQ(sd->AddCertificate(rsa), 0u);
  ASSERT_EQ(sd->AddCertificate(ec), 0u);
  Blob out = {0, nullptr};
  // Signs the remaining, last signer with its own key; the RSA signature made earlier is kept.
  ASSERT_TRUE(f->EncodeSignedDataECDSA(sd.get(), ecKey, ec, &out));
  s_dir->Write("two.der", m_env.Take(out));
  EXPECT_TRUE(
      s_dir->Run("openssl cms -verify -binary -inform DER -in two.der -CAfile ca.pem -out two.out && "
                 "cmp two.out content.bin"));
  // Counts the signers in openssl's printout. The -x makes the whole line equal 2, so a count of
  // 12 would not pass.
  EXPECT_TRUE(
      s_dir->Run("openssl cms -cmsout -print -inform DER -in two.der | "
                 "grep -c 'd.issuerAndSerialNumber:' | grep -qx 2"));
  // With -1 each certificate finds its own signer, whatever its position.
  EXPECT_TRUE(f->VerifySignerWithDataRSA(sd.get(), (DWORD)-1, nullptr, rsa, nullptr));
  EXPECT_TRUE(f->VerifySignerWithDataECDSA(sd.get(), (DWORD)-1, nullptr, ec, nullptr));
  EXPECT_FALSE(f->VerifySignerWithDataECDSA(sd.get(), 0, nullptr, ec, nullptr)) << "signer 0 is the RSA one";
  // The two signers have the indices 0 and 1, so 2 is the first one past the end.
  EXPECT_FALSE(f->VerifySignerWithDataRSA(sd.get(), 2, nullptr, rsa, nullptr)) << "index out of range";
}

// Imprints for time stamps and tokens stored by certificate, both families.
// A signer added to a SignedData signs the content given when the SignedData
// holds none and its own content when it holds one; verification follows the
// same rule, and openssl agrees with both.
TEST_F(CmsDigestChoice, AddedSignerOfEachKindSignsTheContentItShould) {
  SPKIFormats* f = m_env.Formats();
  Bytes content = {'g', 'i', 'v', 'e', 'n'}, other = {'o', 't', 'h', 'e', 'r'};
  Blob c = AsBlob(content), o = AsBlob(other);
  s_dir->Write("given.bin", content);
  for (bool rsa : {true, false}) {
    SCOPED_TRACE(rsa ? "rsa" : "ec");
    IPKICertificate* cert = nullptr;
    IPKIPrivateKey* key = nullptr;
    Load(rsa ? "rsa" : "ec", &cert, &key);
    // The key is null because the signer comes later through add; that signer is then number 0,
    // the index verify uses.
    auto create = [&](BOOL bDetached, IPKISignedData** ppSignedData) {
      return rsa ? f->CreateSignedDataForDataRSA(&c, 0, nullptr, bDetached, nullptr, cert, ppSignedData)
                 : f->CreateSignedDataForDataECDSA(&c, 0, nullptr, bDetached, nullptr, cert, ppSignedData);
    };
    auto add = [&](IPKISignedData* sd, const Blob* pContent) {
      return rsa ? f->AddSignerRSA(sd, key, cert, pContent, 0, nullptr)
                 : f->AddSignerECDSA(sd, key, cert, pContent, 0, nullptr);
    };
    auto verify = [&](IPKISignedData* sd, const Blob* pContent) {
      return rsa ? f->VerifySignerWithDataRSA(sd, 0, pContent, cert, nullptr)
                 : f->VerifySignerWithDataECDSA(sd, 0, pContent, cert, nullptr);
    };
    // The assertion ends only this lambda, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well. Encoding also signs the signer inside sd, which is why the same
    // object can be verified afterwards.
    auto encode = [&](IPKISignedData* sd, const char* file) {
      Blob out = {0, nullptr};
      ASSERT_TRUE(rsa ? f->EncodeSignedDataRSA(sd, key, cert, &out) : f->EncodeSignedDataECDSA(sd, key, cert, &out));
      s_dir->Write(file, m_env.Take(out));
    };

    // Holding no content: the given content is signed.
    PKIRef<IPKISignedData> detached;
    ASSERT_TRUE(create(TRUE, detached.out()));
    ASSERT_TRUE(add(detached.get(), &c));
    ASSERT_NO_FATAL_FAILURE(encode(detached.get(), "added-detached.der"));
    EXPECT_TRUE(verify(detached.get(), &c));
    EXPECT_FALSE(verify(detached.get(), &o));
    EXPECT_FALSE(verify(detached.get(), nullptr)) << "nothing to verify over";
    // The certificate is not added to the SignedData in this test, so openssl gets it from a file.
    const std::string signer = std::string(" -certfile ") + (rsa ? "rsa" : "ec") + ".pem";
    EXPECT_TRUE(s_dir->Run("openssl cms -verify -binary -inform DER -in added-detached.der -content given.bin "
                           "-CAfile ca.pem -out /dev/null" + signer));

    // Holding content: that content is signed and checked, whatever is given.
    PKIRef<IPKISignedData> attached;
    ASSERT_TRUE(create(FALSE, attached.out()));
    ASSERT_TRUE(add(attached.get(), &o));
    ASSERT_NO_FATAL_FAILURE(encode(attached.get(), "added-attached.der"));
    EXPECT_TRUE(verify(attached.get(), nullptr));
    // The other content is passed and still verifies, because the content inside takes precedence
    // over the argument.
    EXPECT_TRUE(verify(attached.get(), &o));
    // Comparing added.out with given.bin shows that the signature covers the content given at
    // creation, not the bytes handed to add.
    EXPECT_TRUE(s_dir->Run("openssl cms -verify -binary -inform DER -in added-attached.der -CAfile ca.pem" + signer +
                           " -out added.out && cmp added.out given.bin"));
  }
}

// For each key the imprints are computed a second time with the provider's own SHA and compared,
// then a token is stored with the signer and read back byte for byte.
TEST_F(CmsDigestChoice, ImprintsAndContentTimeStamps) {
  SPKIFormats* f = m_env.Formats();
  CSPI* cspi = m_env.InternationalProvider();
  for (const char* name : {"rsa", "rsa1024", "ec"}) {
    SCOPED_TRACE(name);
    // Both RSA names begin with r and the ECDSA one does not.
    bool isRsa = name[0] == 'r';
    IPKICertificate* cert = nullptr;
    IPKIPrivateKey* key = nullptr;
    Load(name, &cert, &key);
    Bytes content = {'i', 'm', 'p', 'r', 'i', 'n', 't'};
    Blob c = AsBlob(content);
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(isRsa ? f->CreateSignedDataForDataRSA(&c, 0, nullptr, FALSE, key, cert, sd.out())
                      : f->CreateSignedDataForDataECDSA(&c, 0, nullptr, FALSE, key, cert, sd.out()));
    // The signature imprint below hashes the signature value, so the signer must be signed before
    // it is read.
    ASSERT_TRUE(isRsa ? f->SignLastSignerNowRSA(sd.get(), key, cert) : f->SignLastSignerNowECDSA(sd.get(), key, cert));

    // Content imprint: the message digest and its length.
    BYTE digest[64], expected[64];
    DWORD bits = 0;
    ASSERT_TRUE(isRsa ? f->GetSignerMessageDigestForCertificateRSA(cert, sd.get(), &bits, digest)
                      : f->GetSignerMessageDigestECDSAByCertificate(cert, sd.get(), &bits, digest));
    // rsa1024 uses SHA-1, so 160 bits or 20 bytes are compared; the other two use SHA-256, so 256
    // bits or 32 bytes.
    DWORD want = std::string(name) == "rsa1024" ? 160 : 256;
    EXPECT_EQ(bits, want);
    ASSERT_EQ(cspi->SHAHashData(content.data(), (DWORD)content.size(), want, expected), 0u);
    EXPECT_EQ(memcmp(digest, expected, want / 8), 0);

    // Signature imprint: SHA of the signature value, of the key's length.
    PKIRef<IPKISignerInfo> signer;
    ASSERT_TRUE(f->FindSignerByCertificate(sd.get(), cert, signer.out()));
    BYTE value[1200];
    DWORD n = sizeof value;
    ASSERT_EQ(signer->GetSignature(value, &n), 0u);
    // The hash covers n bytes, the length GetSignature reported, and not the whole buffer; ECDSA
    // signatures vary in length.
    ASSERT_EQ(cspi->SHAHashData(value, n, want, expected), 0u);
    BYTE imprint[64];
    // Cleared so that the length left by the previous call cannot satisfy the check below.
    bits = 0;
    ASSERT_TRUE(isRsa ? f->HashSignerSignatureRSAByCertificate(cert, sd.get(), &bits, imprint)
                      : f->HashSignerSignatureECDSAByCertificate(cert, sd.get(), &bits, imprint));
    EXPECT_EQ(bits, want);
    EXPECT_EQ(memcmp(imprint, expected, want / 8), 0);
    // Here the caller states the hash length, while the two calls above derive it from the signer.
    ASSERT_TRUE(f->HashSignerSignatureForKeyKind(cert, isRsa ? PKI_KEY_RSA : PKI_KEY_ECDSA, sd.get(), want, imprint));
    EXPECT_EQ(memcmp(imprint, expected, want / 8), 0);
    // The certificate holds an RSA or ECDSA key, so a request for another key kind must be
    // refused.
    EXPECT_FALSE(f->HashSignerSignatureForKeyKind(cert, PKI_KEY_NATIONAL, sd.get(), want, imprint));

    // A token stored as the content time stamp of the certificate's signer reads back.
    PKIRef<IPKIContentInfo> ci;
    // A SignedData in a ContentInfo has the outer form of a time-stamp token, so this one serves
    // as its own token. It is encoded before being stored, which fixes the bytes that the final
    // comparison expects.
    ASSERT_TRUE(f->WrapSignedData(sd.get(), nullptr, cert, ci.out()));
    Blob tb = {0, nullptr};
    ASSERT_EQ(ci->Encode(&tb), 0u);
    Bytes token = m_env.Take(tb);
    Blob t = AsBlob(token);
    ASSERT_TRUE(isRsa ? f->AddSignerContentTimeStampForCertificateRSA(cert, sd.get(), &t)
                      : f->SetSignerContentTimeStampECDSA(cert, sd.get(), &t));
    BOOL present = FALSE;
    Blob read = {0, nullptr};
    // signer was fetched before the token was stored through sd, so it finds the token only if it
    // refers to the signer inside sd and not to an earlier copy.
    ASSERT_TRUE(f->GetSignerTimeStampTokenInfo(signer.get(), &present, &read));
    EXPECT_TRUE(present);
    EXPECT_EQ(m_env.Take(read), token);
  }
}

// A signer made and signed on its own, then appended: openssl accepts it.
TEST_F(CmsDigestChoice, SeparateSignersEncodedAndAppended) {
  SPKIFormats* f = m_env.Formats();
  Bytes content = {'s', 'e', 'p', 'a', 'r', 'a', 't', 'e'};
  s_dir->Write("separate.bin", content);
  Blob c = AsBlob(content);
  for (const char* name : {"rsa", "ec"}) {
    SCOPED_TRACE(name);
    bool isRsa = name[0] == 'r';
    IPKICertificate* cert = nullptr;
    IPKIPrivateKey* key = nullptr;
    Load(name, &cert, &key);
    PKIRef<IPKISignerInfo> signer, back;
    // The object identifier is the CMS data type. It becomes the signer's content type and has to
    // agree with the type of the SignedData that the signer joins.
    ASSERT_TRUE(isRsa ? f->CreateSignerInfoRSA(cert, key, "1.2.840.113549.1.7.1", &c, 0, nullptr, signer.out())
                      : f->CreateSignerInfoECDSA(cert, key, "1.2.840.113549.1.7.1", &c, 0, nullptr, signer.out()));
    Blob encoded = {0, nullptr};
    ASSERT_TRUE(isRsa ? f->SignSignerAndEncodeRSA(signer.get(), key, cert, &encoded)
                      : f->SignSignerAndEncodeECDSA(signer.get(), key, cert, &encoded));
    Bytes der = m_env.Take(encoded);
    Blob in = AsBlob(der);
    // The signer goes through its encoded form and back before it is appended, so its signature
    // has to survive decoding and encoding again.
    ASSERT_TRUE(f->DecodeSignerInfo(&in, back.out()));
    PKIRef<IPKISignedData> sd;
    // Created over the same content but with a null key; the appended signer's message digest must
    // match the content held here.
    ASSERT_TRUE(isRsa ? f->CreateSignedDataForDataRSA(&c, 0, nullptr, FALSE, nullptr, cert, sd.out())
                      : f->CreateSignedDataForDataECDSA(&c, 0, nullptr, FALSE, nullptr, cert, sd.out()));
    ASSERT_EQ(sd->AddSigner(back.get()), 0u);
    ASSERT_EQ(sd->AddCertificate(cert), 0u);
    Blob out = {0, nullptr};
    // No key is passed because the appended signer already has its signature, and encoding must
    // keep it as it is.
    ASSERT_TRUE(isRsa ? f->EncodeSignedDataRSA(sd.get(), nullptr, cert, &out)
                      : f->EncodeSignedDataECDSA(sd.get(), nullptr, cert, &out));
    s_dir->Write("separate.der", m_env.Take(out));
    EXPECT_TRUE(s_dir->Run("openssl cms -verify -binary -inform DER -in separate.der -CAfile ca.pem -out /dev/null"));
  }
}

}  // namespace
