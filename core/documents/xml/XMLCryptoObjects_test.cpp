// ov: own unit (file-local names shared with other files)
// The crypto objects handed to the XML library, in a started library,
// against their real peers: digests against openssl dgst and the published
// vectors, bare signatures made by openssl pkeyutl checked here and ours
// checked by openssl, national signatures of the library's raw signing,
// and the certificate's encoding, digest and serial against openssl x509.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SBoxTables.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/RawSignatures.h"
#include "cms/testing/SigningTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/FormatsStartup.h"
#include "formats/codecs/TextCodecs.h"
#include "keys/PrivateKeyOpening.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

std::string B64(const Bytes& b) { return cmstest::Base64Text(b); }
Bytes Unbase64(const std::string& s) { return cmstest::Base64Bytes(s); }

// A text the factory handed out, taken and freed through it.
std::string TakeText(CAXMLCryptoProviderFactory& f, char* p, DWORD cch) {
  // The text is copied with its explicit length before the factory frees it; p must not be used
  // afterwards.
  std::string s(p, cch);
  f.FreeMemory(p, cch);
  return s;
}

// Digests the data in one call, with a buffer of exactly the algorithm's size. A failure is
// reported here, but the buffer is still returned, so the test goes on.
Bytes Hash(DWORD algorithm, const Bytes& data, const BYTE* pSBox = nullptr) {
  Bytes out(XMLHashSize(algorithm));
  EXPECT_EQ(XMLHashData(LibraryXMLCryptoServices(), algorithm, pSBox, data.data(), (DWORD)data.size(), out.data(), (DWORD)out.size()), 0u);
  return out;
}

// DER ECDSA-Sig-Value and r || s of equal halves, both ways.
Bytes DerInteger(const Bytes& v) {
  // A DER INTEGER is signed and as short as possible: leading zeros go, except for a last byte
  // that is itself zero, and one zero comes back when the top bit is set. 00 00 9C becomes 02 02
  // 00 9C. The input must not be empty.
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0)
    ++i;
  Bytes n(v.begin() + i, v.end());
  if (n[0] & 0x80)
    n.insert(n.begin(), 0);
  Bytes out = {0x02, (uint8_t)n.size()};
  out.insert(out.end(), n.begin(), n.end());
  return out;
}
// Lengths are written as one byte, which DER allows up to 127. With halves of 32 bytes an integer
// takes at most 2 + 33 bytes, so the body is at most 70; much longer halves would need another
// length form.
Bytes RSToDer(const Bytes& rs) {
  const size_t half = rs.size() / 2;
  Bytes body = DerInteger(Bytes(rs.begin(), rs.begin() + half));
  const Bytes s = DerInteger(Bytes(rs.begin() + half, rs.end()));
  body.insert(body.end(), s.begin(), s.end());
  Bytes out = {0x30, (uint8_t)body.size()};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes DerToRS(const Bytes& der, size_t half) {
  Bytes out;
  // Skips the SEQUENCE tag and a length of one byte, the form RSToDer writes; a longer length form
  // would put the reading out of step.
  size_t p = 2;
  for (int k = 0; k < 2; ++k) {
    const size_t len = der[p + 1];
    Bytes v(der.begin() + p + 2, der.begin() + p + 2 + len);
    // Drops the sign byte of a 33-byte integer, then the insert below pads a short one on the
    // left: with half 32, a 31-byte value gets one zero in front. A value longer than half after
    // this would make half - v.size() wrap around.
    while (v.size() > half && v[0] == 0)
      v.erase(v.begin());
    out.insert(out.end(), half - v.size(), 0);
    out.insert(out.end(), v.begin(), v.end());
    p += 2 + len;
  }
  return out;
}

class XMLCryptoObjectsTest : public cryptotest::CryptoLibraryTest {
 protected:
  void SetUp() override {
    CryptoLibraryTest::SetUp();
    // A skip or fatal failure in the base class only returns from its own SetUp, so it has to be
    // asked for here before the fixtures are used.
    if (IsSkipped() || HasFatalFailure())
      return;
    std::string why;
    m_pFixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_pFixtures, nullptr) << why;
    m_pFactory.reset(new CAXMLCryptoProviderFactory(LibraryXMLCryptoServices()));
  }
  void TearDown() override {
    // Members are destroyed only after TearDown, so the national keys and certificates are let go
    // here, ahead of the base class's own tear-down.
    m_pki.Clear();
    CryptoLibraryTest::TearDown();
  }

  // An IXMLCertificate loaded from DER as Base64 text.
  IXMLCertificate* Certificate(const Bytes& der) {
    // The object is made empty by the factory and filled by Load. The caller gets the one
    // reference and has to release it.
    IXMLCertificate* c = nullptr;
    EXPECT_EQ(m_pFactory->CreateCertificate(&c), 0u);
    const std::string text = B64(der);
    EXPECT_EQ(c->Load(text.c_str(), (DWORD)text.size()), 0u);
    return c;
  }
  IXMLPublicKey* PublicKey(const Bytes& der) {
    IXMLCertificate* c = Certificate(der);
    IXMLPublicKey* k = nullptr;
    EXPECT_EQ(c->GetObject(XML_OBJECT_PUBLIC_KEY, reinterpret_cast<void**>(&k)), 0u);
    // The key was copied out of the certificate, so it stays usable after this release; the caller
    // releases the key itself.
    c->Release();
    return k;
  }
  // A fixture user's key from its PFX, as the XML library is given it.
  IXMLPrivateKey* PrivateKey(FixtureUser user, ULONGLONG qwKind) {
    // The opener is given a list holding one path, so the path is followed by two NULs.
    std::string list = m_pFixtures->Container(user, FixtureContainer::OpenSSLPFX);
    list.push_back('\0');
    list.push_back('\0');
    IPKIPrivateKey* key = nullptr;
    EXPECT_EQ(OpenPrivateKeyFromFiles(list.data(), SigningFixtures::Password(), &key), 0u);
    ov::RefHolder<IPKICertificate> cert(cmstest::DecodedCertificate(SigningFixtures::Read(m_pFixtures->Certificate(user))));
    XMLPrivateKeyInfo info = {2, qwKind, key, cert.get(), 2, 32};
    IXMLPrivateKey* p = nullptr;
    EXPECT_EQ(m_pFactory->CreatePrivateKey(&info, &p), 0u);
    // The private key object took its own references of the key and the certificate, so both can
    // go at the end of this helper.
    ReleasePrivateKey(key);
    return p;
  }

  const SigningFixtures* m_pFixtures = nullptr;
  std::unique_ptr<CAXMLCryptoProviderFactory> m_pFactory;
  cmstest::NationalPki m_pki;
  ovtest::TempFolder m_dir{"ovxmlcrypto_"};
};

TEST_F(XMLCryptoObjectsTest, ShaDigestsEqualOpenSSLAcrossUpdates) {
  // 3001 bytes are no multiple of the 64-byte or 128-byte blocks of the SHA family, so the last
  // block is a partial one.
  Bytes data(3001);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (uint8_t)(i * 7 + 3);
  m_dir.Write("data", data);
  const struct {
    DWORD id;
    const char* name;
  } rows[] = {{1, "sha1"}, {2, "sha224"}, {3, "sha256"}, {4, "sha384"}, {5, "sha512"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(m_dir.Run(std::string("openssl dgst -") + row.name + " -binary -out digest data"));
    IXMLHash* h = nullptr;
    ASSERT_EQ(m_pFactory->CreateHash(row.id, &h), 0u);
    EXPECT_EQ(h->GetHashAlgorithm(), row.id);
    // The cut falls inside a block for both block sizes: 1000 is 15 * 64 + 40 and 7 * 128 + 104.
    // The stream has to carry those bytes over to the next Update.
    ASSERT_EQ(h->Update(data.data(), 1000), 0u);
    ASSERT_EQ(h->Update(data.data() + 1000, (DWORD)data.size() - 1000), 0u);
    // Final takes a buffer larger than the digest; the rest is cut off before the comparison.
    Bytes out(64, 0);
    ASSERT_EQ(h->Final(out.data(), (DWORD)out.size()), 0u);
    out.resize(XMLHashSize(row.id));
    EXPECT_EQ(out, m_dir.Read("digest"));
    // The object starts a new digest after Final.
    ASSERT_EQ(h->Update(data.data(), (DWORD)data.size()), 0u);
    // This time the buffer has exactly the digest's size, the smallest that Final accepts.
    Bytes again(XMLHashSize(row.id));
    ASSERT_EQ(h->Final(again.data(), (DWORD)again.size()), 0u);
    EXPECT_EQ(again, m_dir.Read("digest"));
    h->Release();
  }
}

TEST_F(XMLCryptoObjectsTest, NationalDigestsEqualThePublishedVectors) {
  int n = 0;
  // Kept as a copy of the 64 bytes so that a record's S-box can be compared with the default one
  // by value.
  const Bytes defaultSBox(DefaultSBoxSet(), DefaultSBoxSet() + 64);
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    rec.SkipAll();
    // XMLHashData has no parameter for a starting value, so only records with an IV of 32 zero
    // bytes can be compared.
    const Bytes msg = rec.Hex("MSG");
    // The empty message is listed under both published conventions.
    if (rec.Hex("IV") != Bytes(32, 0) || msg.empty())
      continue;
    SCOPED_TRACE(rec.Where());
    const Bytes& sbox = ovtest::SBoxOf(rec.Text("SBOX"));
    EXPECT_EQ(Hash(XML_HASH_GOST34311, msg, sbox.data()), rec.Hex("MD"));
    // Passing no S-box selects the default set, so that path can be checked only against records
    // made with the same set.
    if (sbox == defaultSBox) {
      EXPECT_EQ(Hash(XML_HASH_GOST34311, msg), rec.Hex("MD")) << "the default S-box";
    }
    n++;
  }
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("dstu7564_hash.txt")) {
    rec.SkipAll();
    // Only these three digest sizes have an algorithm id here, and Update counts whole bytes, so
    // messages ending inside a byte are passed over.
    const uint64_t bits = rec.Number("HASH_BITS");
    if ((bits != 256 && bits != 384 && bits != 512) || rec.Number("MSG_BITS") % 8 != 0)
      continue;
    SCOPED_TRACE(rec.Where());
    // The ids 8, 9 and 10 stand for DSTU 7564 with 256, 384 and 512 bits.
    EXPECT_EQ(Hash(bits == 256 ? 8 : bits == 384 ? 9 : 10, rec.Hex("MSG")), rec.Hex("MD"));
    n++;
  }
  // Guards against a run in which the filters above leave nothing to compare. The count is the sum
  // over both vector files.
  EXPECT_GT(n, 6);
}

TEST_F(XMLCryptoObjectsTest, FinalWithoutDigestShortBufferAndUnsupportedIds) {
  const BYTE data[3] = {1, 2, 3};
  BYTE out[64];
  // The streams of this test live on the stack and end with their scope, so Release is not called
  // on them.
  CAXMLHash sha(LibraryXMLCryptoServices(), XML_HASH_SHA256);
  EXPECT_EQ(sha.Final(out, sizeof out), 2u) << "nothing hashed";
  ASSERT_EQ(sha.Update(data, 3), 0u);
  // One byte less than a SHA-256 digest gives 1, the result for a short buffer, as against 2 for a
  // stream with nothing hashed.
  EXPECT_EQ(sha.Final(out, 31), 1u);
  EXPECT_EQ(sha.Final(out, sizeof out), 2u) << "the short Final ended the digest";
  ASSERT_EQ(sha.Update(data, 3), 0u);
  ASSERT_EQ(sha.Reset(), 0u);
  EXPECT_EQ(sha.Final(out, sizeof out), 2u) << "Reset dropped it";
  // Creating a stream with an unusable id does not fail; the refusal comes from Update and Final.
  // 7 lies between ids that do work, so a plain range check would not catch it.
  for (DWORD id : {0u, 7u, 11u}) {
    CAXMLHash h(LibraryXMLCryptoServices(), id);
    EXPECT_EQ(h.Update(data, 3), 7u) << id;
    EXPECT_EQ(h.Final(out, sizeof out), 7u) << id;
  }
}

// openssl pkeyutl signs the SHA-256 hash; the certificate's key accepts it
// and refuses it with one bit flipped.
TEST_F(XMLCryptoObjectsTest, VerifyExAcceptsOpenSSLSignaturesAndRefusesAFlippedBit) {
  Bytes hash(32);
  for (size_t i = 0; i < hash.size(); ++i)
    hash[i] = (uint8_t)(0xA5 ^ i);
  m_dir.Write("hash", hash);
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    const bool ecdsa = user == FixtureUser::ECDSA;
    // pkeyutl signs the 32 bytes as they are and does not hash them again; the digest option only
    // names the algorithm they belong to.
    ASSERT_TRUE(m_dir.Run("openssl pkeyutl -sign -inkey " + m_pFixtures->PrivateKeyPem(user) +
                          " -pkeyopt digest:sha256 -in hash -out sig"));
    Bytes signature = m_dir.Read("sig");
    // openssl writes an ECDSA signature as DER, while the key object takes r and s side by side,
    // 32 bytes each on this curve.
    if (ecdsa)
      signature = DerToRS(signature, 32);
    IXMLPublicKey* key = PublicKey(SigningFixtures::Read(m_pFixtures->Certificate(user)));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetKeyType(), ecdsa ? (DWORD)XML_KEY_ECDSA : (DWORD)XML_KEY_RSA);
    // The two equal numbers have different units: for RSA it is the modulus in bytes, the size of
    // its signatures, and for ECDSA the curve in bits, twice 32 bytes of signature.
    EXPECT_EQ(key->GetKeyLength(), ecdsa ? 256u : 256u);
    std::string text = B64(signature);
    EXPECT_EQ(key->VerifyEx(XML_HASH_SHA256, hash.data(), 32, text.c_str(), (DWORD)text.size(), 0), 0u);
    // A clone checks alike, after the original is gone.
    IXMLPublicKey* clone = nullptr;
    // A key can be cloned only as a public key; another kind gives 7.
    EXPECT_EQ(key->Clone(1, &clone), 7u);
    ASSERT_EQ(key->Clone(XML_OBJECT_PUBLIC_KEY, &clone), 0u);
    key->Release();
    EXPECT_EQ(clone->Verify(XML_HASH_SHA256, hash.data(), 32, text.c_str(), (DWORD)text.size()), 0u);
    // The flip keeps the length, so the expected result is 9 for a signature that does not match,
    // not 5 for malformed input. At a third of the length it lands in r for ECDSA: byte 21 of 64.
    signature[signature.size() / 3] ^= 0x10;
    text = B64(signature);
    EXPECT_EQ(clone->VerifyEx(XML_HASH_SHA256, hash.data(), 32, text.c_str(), (DWORD)text.size(), 0), 9u);
    // A named algorithm fixes the hash length, so 31 bytes under SHA-256 give 5, and an id the key
    // does not accept gives 3 on the next line.
    EXPECT_EQ(clone->VerifyEx(XML_HASH_SHA256, hash.data(), 31, text.c_str(), (DWORD)text.size(), 0), 5u);
    EXPECT_EQ(clone->VerifyEx(11, hash.data(), 32, text.c_str(), (DWORD)text.size(), 0), 3u);
    // Any length with an implied hash, but never past the providers' field.
    const Bytes longHash(65, 0x11);
    EXPECT_EQ(clone->VerifyEx(XML_HASH_UNSPECIFIED, longHash.data(), 65, text.c_str(), (DWORD)text.size(), 0), 5u);
    clone->Release();
  }
}

// Our bare signatures verify with openssl pkeyutl over the same hash.
TEST_F(XMLCryptoObjectsTest, SignOutputVerifiesWithOpenSSL) {
  // Each key kind signs with two hash lengths, so that the handling of the algorithm id is covered
  // as well as that of the key. SHA-384 with the ECDSA key also means a hash longer than the
  // 256-bit curve.
  const struct {
    FixtureUser user;
    ULONGLONG kind;
    DWORD id;
    const char* digest;
  } rows[] = {{FixtureUser::RSA, PKI_KEY_RSA, XML_HASH_SHA256, "sha256"},
              {FixtureUser::RSA, PKI_KEY_RSA, XML_HASH_SHA512, "sha512"},
              {FixtureUser::ECDSA, PKI_KEY_ECDSA, XML_HASH_SHA256, "sha256"},
              {FixtureUser::ECDSA, PKI_KEY_ECDSA, XML_HASH_SHA384, "sha384"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(SigningFixtures::Name(row.user)) + " " + row.digest);
    Bytes hash(XMLHashSize(row.id));
    for (size_t i = 0; i < hash.size(); ++i)
      hash[i] = (uint8_t)(i * 13 + 1);
    m_dir.Write("hash", hash);
    IXMLPrivateKey* key = PrivateKey(row.user, row.kind);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetKeyType(), row.kind == PKI_KEY_RSA ? (DWORD)XML_KEY_RSA : (DWORD)XML_KEY_ECDSA);
    char* text = nullptr;
    DWORD cch = 0;
    ASSERT_EQ(key->Sign(row.id, hash.data(), (DWORD)hash.size(), &text, &cch), 0u);
    Bytes signature = Unbase64(TakeText(*m_pFactory, text, cch));
    if (row.kind == PKI_KEY_ECDSA) {
      // The ECDSA text holds r and s of 32 bytes each, which openssl cannot read as it stands,
      // hence the DER form on the next line. An RSA signature has the 256 bytes of the modulus and
      // is passed on unchanged.
      EXPECT_EQ(signature.size(), 64u);
      signature = RSToDer(signature);
    } else {
      EXPECT_EQ(signature.size(), 256u);
    }
    m_dir.Write("sig", signature);
    // With -certin openssl takes the public key from the certificate, so this also shows that the
    // private key and the certificate belong together.
    const std::string verify = "openssl pkeyutl -verify -certin -inkey " + m_pFixtures->CertificatePem(row.user) +
                               " -pkeyopt digest:" + row.digest + " -in hash -sigfile sig";
    EXPECT_TRUE(m_dir.Run(verify));
    // And the XML library's own check of it, through the key's certificate.
    IXMLCertificate* certificate = nullptr;
    // The private key object answers this kind with its certificate wrapped for the XML library.
    // The certificate object itself refuses the same kind.
    ASSERT_EQ(key->GetObject(XML_OBJECT_XML_CERTIFICATE, reinterpret_cast<void**>(&certificate)), 0u);
    IXMLPublicKey* pub = nullptr;
    ASSERT_EQ(certificate->GetObject(XML_OBJECT_PUBLIC_KEY, reinterpret_cast<void**>(&pub)), 0u);
    // By now an ECDSA signature has been turned into DER for openssl, so it goes back to r and s
    // for VerifyEx.
    const std::string again = B64(row.kind == PKI_KEY_ECDSA ? DerToRS(signature, 32) : signature);
    EXPECT_EQ(pub->VerifyEx(row.id, hash.data(), (DWORD)hash.size(), again.c_str(), (DWORD)again.size(), 0), 0u);
    pub->Release();
    certificate->Release();
    key->Release();
  }
}

// National keys: the library's raw signing and this object's own Sign both
// verify with the certificate's public key, over GOST 34.311 and DSTU
// 7564; SHA hashes are not allowed with them.
TEST_F(XMLCryptoObjectsTest, NationalSignaturesOfTheRawSigningVerify) {
  ASSERT_TRUE(m_pki.Make("M257_PB"));
  cmstest::Party& signer = m_pki.Signer();
  IXMLPublicKey* pub = PublicKey(signer.der);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(pub->GetKeyType(), (DWORD)XML_KEY_DSTU4145);
  EXPECT_EQ(pub->GetKeyLength(), 257u);

  Bytes hash(32);
  for (size_t i = 0; i < hash.size(); ++i)
    hash[i] = (uint8_t)(i + 0x40);
  BareSigningKey raw;
  ASSERT_EQ(raw.Read(signer.key.get(), true), 0u);
  // This signature is made without the key object, so the public key is first checked against
  // another signer and only later against the object's own Sign.
  BareSignature bare;
  ASSERT_EQ(raw.SignHash(hash.data(), &bare), 0u);
  Bytes signature(bare.value, bare.value + bare.dwLength);
  std::string text = B64(signature);
  EXPECT_EQ(pub->VerifyEx(XML_HASH_GOST34311, hash.data(), 32, text.c_str(), (DWORD)text.size(), 0), 0u);
  // The length is cut to the 20 bytes of SHA-1, so that the 3 comes from the algorithm and not
  // from a wrong hash length.
  EXPECT_EQ(pub->VerifyEx(XML_HASH_SHA1, hash.data(), 20, text.c_str(), (DWORD)text.size(), 0), 3u);
  signature[3] ^= 1;
  text = B64(signature);
  EXPECT_EQ(pub->VerifyEx(XML_HASH_GOST34311, hash.data(), 32, text.c_str(), (DWORD)text.size(), 0), 9u);
  // 153 bytes are refused as malformed with 5, where a signature of proper length that does not
  // match gives 9.
  const std::string tooLong = B64(Bytes(153, 1));
  EXPECT_EQ(pub->VerifyEx(XML_HASH_GOST34311, hash.data(), 32, tooLong.c_str(), (DWORD)tooLong.size(), 0), 5u);

  XMLPrivateKeyInfo info = {2, PKI_KEY_NATIONAL, signer.key.get(), signer.cert.get(), 3, 32};
  IXMLPrivateKey* key = nullptr;
  ASSERT_EQ(m_pFactory->CreatePrivateKey(&info, &key), 0u);
  EXPECT_EQ(key->GetHashAlgorithm(), (DWORD)XML_HASH_DSTU7564_256);
  for (DWORD id : {(DWORD)XML_HASH_GOST34311, (DWORD)XML_HASH_DSTU7564_256, (DWORD)XML_HASH_DSTU7564_512}) {
    SCOPED_TRACE(id);
    // The 64-byte hash is longer than the 257-bit field of this key, and signing and checking must
    // still agree on how it is used.
    Bytes h(XMLHashSize(id), 0x5C);
    char* made = nullptr;
    DWORD cch = 0;
    ASSERT_EQ(key->Sign(id, h.data(), (DWORD)h.size(), &made, &cch), 0u);
    const std::string s = TakeText(*m_pFactory, made, cch);
    EXPECT_EQ(pub->VerifyEx(id, h.data(), (DWORD)h.size(), s.c_str(), (DWORD)s.size(), 0), 0u);
    // Here the hash changes and the signature stays. The first byte has to count even for the
    // 64-byte hash.
    h[0] ^= 1;
    EXPECT_EQ(pub->VerifyEx(id, h.data(), (DWORD)h.size(), s.c_str(), (DWORD)s.size(), 0), 9u);
  }
  char* none = nullptr;
  // SHA-256 has the same 32 bytes as two of the hashes accepted above, so only the algorithm can
  // be the reason for the 3.
  EXPECT_EQ(key->Sign(XML_HASH_SHA256, hash.data(), 32, &none, nullptr), 3u);
  // Kind 4 is the object itself with one more reference.
  void* self = nullptr;
  EXPECT_EQ(key->GetObject(2, &self), 7u);
  ASSERT_EQ(key->GetObject(XML_OBJECT_SELF, &self), 0u);
  EXPECT_EQ(self, static_cast<void*>(key));
  // Release answers with the references left: 1 shows that GetObject added one, and the second
  // call gives up the last.
  EXPECT_EQ(key->Release(), 1u);
  EXPECT_EQ(key->Release(), 0u);
  pub->Release();
}

TEST_F(XMLCryptoObjectsTest, CertificateEncodingDigestAndSerialAgreeWithOpenSSL) {
  const Bytes der = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::ECDSA));
  ASSERT_FALSE(der.empty());
  m_dir.Write("c.der", der);
  // The DER bytes of the file are the measure for the whole test: what openssl computes over c.der
  // must match what the object gives back after decoding and encoding again.
  IXMLCertificate* c = Certificate(der);
  EXPECT_EQ(c->GetKeyType(), (DWORD)XML_KEY_ECDSA);
  char* text = nullptr;
  DWORD cch = 0;
  ASSERT_EQ(c->GetEncoded(&text, &cch), 0u);
  EXPECT_EQ(Unbase64(TakeText(*m_pFactory, text, cch)), der);
  // The signing-certificate digest is SHA-256 (never SHA-1) for this key.
  ASSERT_TRUE(m_dir.Run("openssl dgst -sha256 -binary -out d c.der"));
  // GetDigest picks the algorithm from the key kind, while GetDigestEx further down takes it from
  // the caller and so still gives SHA-1 on request.
  ASSERT_EQ(c->GetDigest(&text, &cch), 0u);
  EXPECT_EQ(Unbase64(TakeText(*m_pFactory, text, cch)), m_dir.Read("d"));
  ASSERT_TRUE(m_dir.Run("openssl dgst -sha1 -binary -out d1 c.der"));
  ASSERT_EQ(c->GetDigestEx(XML_HASH_SHA1, &text, &cch), 0u);
  EXPECT_EQ(Unbase64(TakeText(*m_pFactory, text, cch)), m_dir.Read("d1"));
  // VerifyEx accepts the unspecified id, but a digest cannot be computed without an algorithm, so
  // it is 7 here.
  EXPECT_EQ(c->GetDigestEx(XML_HASH_UNSPECIFIED, &text, &cch), 7u);
  // The serial as decimal, as python reads openssl's hexadecimal.
  const std::string decimal = ovtest::Shell("cd " + m_dir.Dir() +
                                            " && python3 -c \"import sys; print(int(sys.argv[1], 16))\" "
                                            "$(openssl x509 -inform DER -in c.der -noout -serial | cut -d= -f2)");
  char* serial = nullptr;
  ASSERT_EQ(c->GetSerialNumber(&serial), 0u);
  // The shell output ends with the newline that print writes, so one is added to the serial before
  // comparing.
  EXPECT_EQ(std::string(serial) + "\n", decimal);
  // GetSerialNumber hands out no length, so it is measured here, without the closing NUL as for
  // the other texts.
  m_pFactory->FreeMemory(serial, strlen(serial));
  WCHAR issuer[512];
  ASSERT_EQ(c->GetIssuerName(issuer, 512), 0u);
  EXPECT_NE(std::wstring(issuer).find(L"CN="), std::wstring::npos);
  EXPECT_EQ(c->GetIssuerName(issuer, 3), 1u);
  DWORD id = 0;
  ASSERT_EQ(c->GetHashAlgorithm(&id), 0u);
  EXPECT_EQ(id, (DWORD)XML_HASH_SHA256);
  // A text that does not decode leaves the object empty.
  EXPECT_EQ(c->Load("AAAA", 4), 5u);
  void* object = nullptr;
  EXPECT_EQ(c->GetObject(XML_OBJECT_CERTIFICATE, &object), 4u);
  EXPECT_EQ(c->GetObject(XML_OBJECT_PUBLIC_KEY, &object), 4u);
  // The kind is tested before the object's content, so an unknown kind gives 7 even now, while the
  // two known kinds above give 4.
  EXPECT_EQ(c->GetObject(XML_OBJECT_XML_CERTIFICATE, &object), 7u);
  EXPECT_EQ(c->AddRef(), 2u);
  EXPECT_EQ(c->Release(), 1u);
  EXPECT_EQ(c->Release(), 0u);
}

TEST_F(XMLCryptoObjectsTest, Base64CoderAndRandomGenerator) {
  IXMLBASE64Coder* coder = nullptr;
  ASSERT_EQ(m_pFactory->CreateBASE64Coder(&coder), 0u);
  // The first three bytes encode to +/8A, which covers both special characters of the alphabet;
  // the remaining two give QUI and one padding sign.
  const BYTE data[5] = {0xFB, 0xFF, 0x00, 0x41, 0x42};
  char* text = nullptr;
  EXPECT_EQ(coder->Encode(data, 5, nullptr), 4u);
  // An empty input gives 6 instead of an empty text.
  EXPECT_EQ(coder->Encode(data, 0, &text), 6u);
  ASSERT_EQ(coder->Encode(data, 5, &text), 0u);
  EXPECT_STREQ(text, "+/8AQUI=");
  m_pFactory->FreeMemory(text, strlen(text));
  BYTE* decoded = nullptr;
  DWORD cb = 0;
  // Characters outside the alphabet are skipped.
  ASSERT_EQ(coder->Decode("+/8A\r\nQUI=", &decoded, &cb), 0u);
  EXPECT_EQ(Bytes(decoded, decoded + cb), Bytes(data, data + 5));
  m_pFactory->FreeMemory(decoded, cb);
  // The fifth character carries only 6 bits, less than a byte, so the text is refused as
  // malformed.
  EXPECT_EQ(coder->Decode("+/8AQ", &decoded, &cb), 5u);
  coder->Release();

  IXMLPRNGenerator* prng = nullptr;
  ASSERT_EQ(m_pFactory->CreatePRNGenerator(&prng), 0u);
  // Both buffers start as zeros, so one that Generate left untouched would show. Two equal random
  // blocks of 32 bytes have a chance of 1 in 2 to the power of 256.
  Bytes a(32, 0), b(32, 0);
  ASSERT_EQ(prng->Generate(a.data(), 32), 0u);
  ASSERT_EQ(prng->Generate(b.data(), 32), 0u);
  EXPECT_NE(a, Bytes(32, 0));
  EXPECT_NE(a, b);
  EXPECT_EQ(prng->Generate(nullptr, 32), 4u);
  prng->Release();
}

// CMS signing over a hash in a library whose store holds the fixtures'
// certificates: openssl cms takes the detached SignedData over the data
// whose hash was signed.
class XMLSignExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_pFixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_pFixtures, nullptr) << why;
    // Without the real file store the whole test is skipped; GTEST_SKIP returns from SetUp, so the
    // library is not started.
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    // The library works on a copy of the certificate store, so the shared fixtures stay as they
    // are. The settings naming that copy have to be written before OVInitialize.
    ASSERT_TRUE(m_dir.Run("cp -r " + m_pFixtures->StoreDir() + " store"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  // Googletest also calls TearDown after a skip or a fatal failure in SetUp, so this runs even
  // when OVInitialize was not reached.
  void TearDown() override { filestoretest::StopLibrary(); }

  const SigningFixtures* m_pFixtures = nullptr;
  settingstest::TempSettingsFile m_file{"xmlsignex"};
  ovtest::TempFolder m_dir{"ovxmlsignex_"};
};

TEST_F(XMLSignExTest, SignedDataOverTheHashVerifiesWithOpenSSL) {
  CAXMLCryptoProviderFactory factory(LibraryXMLCryptoServices());
  const Bytes data = {'x', 'm', 'l', ' ', 'd', 'a', 't', 'a'};
  m_dir.Write("data.bin", data);
  for (const auto& row : {std::pair<FixtureUser, ULONGLONG>{FixtureUser::ECDSA, PKI_KEY_ECDSA},
                          std::pair<FixtureUser, ULONGLONG>{FixtureUser::RSA, PKI_KEY_RSA}}) {
    SCOPED_TRACE(SigningFixtures::Name(row.first));
    std::string list = m_pFixtures->Container(row.first, FixtureContainer::OpenSSLPFX);
    list.append(2, '\0');
    IPKIPrivateKey* pKey = nullptr;
    ASSERT_EQ(OpenPrivateKeyFromFiles(list.data(), SigningFixtures::Password(), &pKey), 0u);
    // The holder takes over the opened key and releases it at the end of the round, also when an
    // assertion returns early.
    ov::RefHolder<IPKIPrivateKey> key(pKey);
    ov::RefHolder<IPKICertificate> cert(
        cmstest::DecodedCertificate(SigningFixtures::Read(m_pFixtures->Certificate(row.first))));
    const XMLPrivateKeyInfo info = {2, row.second, key.get(), cert.get(), 2, 32};
    IXMLPrivateKey* xmlKey = nullptr;
    ASSERT_EQ(factory.CreatePrivateKey(&info, &xmlKey), 0u);
    // Only the hash goes to SignEx, so the result is a detached SignedData; openssl later hashes
    // data.bin itself and must arrive at the same value.
    const Bytes hash = Hash(XML_HASH_SHA256, data);
    BYTE* signedData = nullptr;
    DWORD cb = 0;
    // SignedData names its digest algorithm, so SignEx needs a definite one and answers the
    // unspecified id with 3. The 31 bytes on the next line do not fit SHA-256 and give 5.
    EXPECT_EQ(xmlKey->SignEx(XML_HASH_UNSPECIFIED, hash.data(), 32, 1, &signedData, &cb), 3u);
    EXPECT_EQ(xmlKey->SignEx(XML_HASH_SHA256, hash.data(), 31, 1, &signedData, &cb), 5u);
    ASSERT_EQ(xmlKey->SignEx(XML_HASH_SHA256, hash.data(), 32, 1, &signedData, &cb), 0u);
    m_dir.Write("sd.der", Bytes(signedData, signedData + cb));
    // The bytes were written to the file first, since they belong to the factory's allocator and
    // are gone after this call.
    factory.FreeMemory(signedData, cb);
    // The signer's chain is checked against the fixture authority for any purpose, and -binary
    // keeps openssl from converting line ends in the content before hashing it.
    EXPECT_TRUE(m_dir.Run("openssl cms -verify -binary -inform DER -in sd.der -content data.bin -CAfile " +
                          m_pFixtures->AuthorityPem(row.first) + " -purpose any -out verified.bin"));
    // openssl writes out the content it verified, so equality shows that the signature covers
    // these very bytes.
    EXPECT_EQ(m_dir.Read("verified.bin"), data);
    xmlKey->Release();
  }
}

}  // namespace
