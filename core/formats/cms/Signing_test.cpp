// National SignedData signed and verified through the adapter over the real
// providers and asnforms: GOST 34.311 and DSTU 7564 digests on several
// curves, one-shot and in blocks, the wrong key and the wrong data, the
// structure openssl sees, and the edge cases of the signing operations.
//
// The keys are the pair d = n - 1 (whose public key is the base point P)
// and d = 1 (public key -P, which on a field of odd degree is P compressed
// with its last bit flipped): valid keys without any curve arithmetic here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DerBuilder.h"
#include "Dstu4145Curves.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/testing/CSPTestSupport.h"

namespace {

using spkisigning::AsBlob;
using spkitest::Bytes;
using namespace spkitest;

// Drives national signing from key to verified result. Certificates are assembled in DER, keys
// come from curve constants, and the signed structures are mostly encoded and decoded again before
// they are checked, so that a verifier's view is tested. NationalSigning starts the environment
// and owns the keys and certificates that MakePair makes; SignContent produces a signed structure
// for a chosen digest. NationalBuilders adds a ready pair and an RSA certificate for edge cases,
// time stamps and signing through a device, and NationalRevocation adds two CA keys for CRLs and
// OCSP responses.
struct Curve {
  std::string name;
  std::string oid;
  unsigned m;
  std::string n;
  std::string basePoint;  // compressed, big-endian
};

// The three curves the signing tests run on (the smallest, the common and the
// largest), from the vector file; empty when it cannot be read.
const std::vector<Curve>& SigningCurves() {
  // Loaded once and shared by the cases. One missing record empties the whole list, so the size
  // check in SetUp stops the test instead of letting it run on fewer curves.
  static const std::vector<Curve> s_curves = [] {
    std::vector<Curve> out;
    for (const char* name : {"M163", "M257", "M431"}) {
      const ovtest::Dstu4145CurveRecord* rec = ovtest::Dstu4145CurveNamed(std::string(name) + "_PB");
      if (!rec) return std::vector<Curve>();
      out.push_back({name, rec->oid, rec->m, rec->n, rec->pCompressed});
    }
    return out;
  }();
  return s_curves;
}

// An odd number of digits gets a leading zero so that pairs line up from the right: "5FF" becomes
// "05FF" and gives 05 FF.
Bytes FromHex(const std::string& hex) {
  std::string h = hex.size() % 2 ? "0" + hex : hex;
  Bytes out;
  for (size_t i = 0; i < h.size(); i += 2) out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return out;
}

// A big-endian number as `size` little-endian bytes.
Bytes LittleEndian(Bytes be, size_t size) {
  // Reversed first and resized second, so the zeros land on the high end and the value stays: {01,
  // 02} in four bytes gives 02 01 00 00. A size below the input's would cut off high bytes.
  std::reverse(be.begin(), be.end());
  be.resize(size, 0);
  return be;
}

// Leading zero bytes do not count. For {00, 05} the first byte set is the last one, which adds no
// whole bytes, and 05 takes three shifts to reach zero, so the result is 3. An input of zeros
// gives 0.
size_t BitLength(const Bytes& be) {
  for (size_t i = 0; i < be.size(); ++i)
    if (be[i]) {
      size_t bits = (be.size() - i - 1) * 8;
      for (uint8_t t = be[i]; t; t >>= 1) ++bits;
      return bits;
    }
  return 0;
}

constexpr const char* kNationalKeyOid = "1.2.804.2.1.1.1.1.3.1.1";
constexpr const char* kBigEndianKeyOid = "1.2.804.2.1.1.1.1.3.1.1.1.1";

// `extra` further encoded extensions after the key usage.
Bytes NationalCertificate(const Curve& c, const Bytes& storedKey, uint64_t serial, unsigned keyUsage,
                          const char* keyOid = kNationalKeyOid, const Bytes& extra = Bytes()) {
  // The key goes in as an OCTET STRING inside the BIT STRING, in the order the caller has already
  // given it. The identifier passed as keyOid tells the reader that order, so the two must agree.
  Bytes spki = Seq({Seq({Oid(keyOid), Seq({Oid(c.oid)})}), Bits(Octets(storedKey))});
  Bytes issuer = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))});
  Bytes subject =
      Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8(std::string("Signer ") + c.name))});
  Bytes validity = Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))});
  Bytes sigAlg = Seq({Oid(kNationalKeyOid)});
  // Extensions under the tag 0xA3 need a version 3 certificate, which is encoded as the number 2.
  // An empty `extra` adds no bytes to the list.
  Bytes tbs = Seq({Tlv(0xA0, Int(2)), Int(serial), sigAlg, issuer, validity, subject, spki,
                   Tlv(0xA3, Seq({KeyUsageExt(keyUsage), extra}))});
  // The signature is a constant fill that no key made, so these certificates serve where their own
  // signature is not checked.
  return Seq({tbs, sigAlg, Bits(Octets(Bytes(64, 0x42)))});
}

// GOST 34.311 (hash kind 1) and DSTU 7564 of 32, 48 and 64 bytes (kind 3).
struct Digest {
  DWORD kind;
  // In bytes, as the signing calls take it.
  DWORD length;
};
// Cases pick entries by index: 0 for GOST 34.311, 1 for DSTU 7564 of 32 bytes and 2 for 48. A new
// entry belongs at the end, or those cases would silently test another digest.
const Digest kDigests[] = {{1, 32}, {3, 32}, {3, 48}, {3, 64}};

// Keys and certificates are raw pointers held in two lists, one reference each, so a case may copy
// a Pair freely and must not release it.
class NationalSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SigningCurves().size(), 3u);
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  void TearDown() override {
    // Released here and not in a destructor, because m_env is a member and is still alive during
    // TearDown.
    for (auto* k : m_keys) k->Release();
    for (auto* c : m_certs) c->Release();
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // The certificate of one of the two keys of a curve, and that key.
  struct Pair {
    // Both pointers are borrowed from the fixture's lists. They stay null when MakePair fails, so
    // cases assert on the key before using it.
    IPKICertificate* cert = nullptr;
    IPKIPrivateKey* key = nullptr;
    Bytes d;  // little-endian, the provider's length
  };
  // `keyOid` the certificate's key identifier, which names the order of its key.
  Pair MakePair(const Curve& c, bool basePointKey, uint64_t serial = 0x51, unsigned keyUsage = 0x03,
                const char* keyOid = kNationalKeyOid, const Bytes& extra = Bytes()) {
    // Builds a matching certificate and key without curve arithmetic: the stored point and d are
    // chosen together by basePointKey. The checks are EXPECT because a function that returns a
    // value cannot use ASSERT.
    Pair p;
    Bytes point = FromHex(c.basePoint);
    // The number in the vector file may lack leading zeros, so the point is padded to the field's
    // width: 163 bits take 21 bytes, 257 take 33 and 431 take 54.
    point.insert(point.begin(), (c.m + 7) / 8 - point.size(), 0);
    // The bit is flipped while the point is still big-endian, where the last byte is the lowest.
    // After the reversal below it would be the first byte.
    if (!basePointKey) point.back() ^= 1;  // -P
    // This compares pointers, not text: a caller must pass the constant kBigEndianKeyOid itself,
    // as an equal string from elsewhere would store the key in little-endian order.
    Bytes stored = keyOid == kBigEndianKeyOid ? point : LittleEndian(point, point.size());
    p.cert = m_env.Certificate(NationalCertificate(c, stored, serial, keyUsage, keyOid, extra));
    EXPECT_NE(p.cert, nullptr);
    if (!p.cert) return p;
    m_certs.push_back(p.cert);
    Bytes n = FromHex(c.n);
    Bytes d(n.size(), 0);
    if (basePointKey) {
      d = n;
      // As n is odd, its last byte is at least 1 and the subtraction needs no borrow from the byte
      // before it.
      d.back() -= 1;  // n is odd
    } else {
      d.back() = 1;
    }
    // The provider counts in 16-bit steps: an order of 163 bits gives 2 * 11 = 22 bytes, though 21
    // would hold it, while 256 bits give 32. The key is padded to this length.
    size_t l = 2 * ((BitLength(n) + 15) / 16);
    Bytes dle = LittleEndian(d, l);
    p.d = dle;
    BYTE pub[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof pub;
    // The key takes its parameters from the certificate just made, so both are certain to lie on
    // the same curve.
    PKIRef<IPKIKeyParameters> parameters;
    EXPECT_EQ(p.cert->GetNationalPublicKey(pub, &length, parameters.out()), 0u);
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&p.key), 0u);
    if (!p.key) return p;
    // Listed before the key value is set, so the object is released in TearDown even if that step
    // fails.
    m_keys.push_back(p.key);
    EXPECT_EQ(p.key->SetNationalKey(dle.data(), (DWORD)dle.size(), parameters.get()), 0u);
    return p;
  }
  Bytes Take(Blob& b) { return m_env.Take(b); }
  // The content signed by `key` with a signer of digest `d` that names
  // `cert`, encoded and read back into `back` as a verifier gets it.
  void SignContent(const Digest& d, IPKIPrivateKey* key, IPKICertificate* cert, bool detached,
                   PKIRef<IPKISignedData>& back) {
    // ASSERT only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise
    // they would go on with an empty `back`.
    Blob content = AsBlob(m_content);
    PKIRef<IPKISignedData> sd;
    Blob out = {0, nullptr};
    if (d.kind == 1) {
      ASSERT_TRUE(F()->CreateSignedDataForData(&content, detached, key, cert, sd.out(), nullptr));
    } else {
      // This builder takes the digest explicitly, and the digest algorithm is then added to the
      // SignedData's list by a separate call.
      ASSERT_TRUE(F()->CreateSignedDataWithSigner(d.kind, d.length, "1.2.840.113549.1.7.1", &content, nullptr,
                                                  detached, key, cert, sd.out()));
      ASSERT_TRUE(F()->AddDigestAlgorithmEx(sd.get(), d.kind, d.length));
    }
    // The signature is made here, as EncodeSignedData signs the last signer before it wraps and
    // encodes. The result is a ContentInfo, which Decode reads with its default form.
    ASSERT_TRUE(F()->EncodeSignedData(sd.get(), key, cert, &out));
    Decode(Take(out), back);
    ASSERT_TRUE(back);
  }
  // Form 0 is used for a ContentInfo and form 1 for the bare SignedData that the Raw encoders
  // give. A failure is recorded but does not stop the case, so callers that depend on `sd` check
  // it.
  void Decode(const Bytes& der, PKIRef<IPKISignedData>& sd, DWORD form = 0) {
    Blob b = AsBlob(der);
    EXPECT_TRUE(F()->DecodeSignedDataAny(form, &b, sd.out(), nullptr, nullptr));
  }

  spkisigning::SigningEnvironment m_env;
  std::vector<IPKICertificate*> m_certs;
  std::vector<IPKIPrivateKey*> m_keys;
  // Two different texts, so that a signature over the first must fail against the second. They
  // contain bytes above 0x7F.
  Bytes m_content = Str("Національний підпис: the content to sign.");
  Bytes m_other = Str("Національний підпис: other content to sign.");
};

// Three curves, four digests and both content placements make 24 signatures, each tested against
// the right certificate and another one.
TEST_F(NationalSigning, RoundTripsForEveryDigestAndCurve) {
  for (const Curve& c : SigningCurves()) {
    // The other pair has its own key and its own serial, so a lookup by certificate must miss it
    // and a check by index must reject its key.
    Pair signer = MakePair(c, true), other = MakePair(c, false, 0x52);
    ASSERT_TRUE(signer.key && other.key);
    for (const Digest& d : kDigests) {
      for (bool detached : {false, true}) {
        SCOPED_TRACE(c.name + " kind " + std::to_string(d.kind) + " length " + std::to_string(d.length) +
                     (detached ? " detached" : " attached"));
        Blob content = AsBlob(m_content), otherContent = AsBlob(m_other);
        PKIRef<IPKISignedData> back;
        ASSERT_NO_FATAL_FAILURE(SignContent(d, signer.key, signer.cert, detached, back));
        // With the content inside, null is passed and the verifier must take it from the
        // structure; a detached signature needs it from the caller.
        const Blob* given = detached ? &content : nullptr;
        // For GOST 34.311 the index (DWORD)-1 has the signer looked up by certificate. The DSTU
        // 7564 call goes straight to index 0.
        auto verify = [&](IPKISignedData* s, const Blob* data, IPKICertificate* cert) -> BOOL {
          return d.kind == 1 ? F()->VerifySignerWithData(s, (DWORD)-1, data, cert, nullptr)
                             : F()->VerifySignerFull(s, 0, data, cert, d.kind, d.length, nullptr);
        };
        EXPECT_TRUE(verify(back.get(), given, signer.cert));
        // Another key's certificate: no signer of it, and by index its key does not fit.
        EXPECT_FALSE(verify(back.get(), given, other.cert));
        // Index 0 skips the lookup, so this refusal must come from checking the signer against the
        // wrong certificate and not from finding no signer.
        EXPECT_FALSE(d.kind == 1 ? F()->VerifySignerWithData(back.get(), 0, given, other.cert, nullptr)
                                 : F()->VerifySignerFull(back.get(), 0, given, other.cert, d.kind, d.length, nullptr));
        if (detached) {
          // Tried only for detached signatures, where the data passed in is the data that gets
          // digested.
          EXPECT_FALSE(verify(back.get(), &otherContent, signer.cert));
        }
        // The digest the signer states.
        DWORD kind = 0, length = 0;
        ASSERT_TRUE(F()->GetSignerDigestInfoByIndex(back.get(), (DWORD)-1, signer.cert, TRUE, &kind, &length));
        EXPECT_EQ(kind, d.kind);
        EXPECT_EQ(length, d.length);
      }
    }
  }
}

// The signed attributes of the first signer of a ContentInfo of SignedData
// in DER; empty when there are none.
Bytes FirstSignedAttributes(const Bytes& ci) {
  // Goes down one level at a time, from ContentInfo through its tagged content and SignedData to
  // the signers. A level without the expected items ends in an empty result, not in an access past
  // the end.
  const auto outer = ovtest::Items(ci.data(), ci.size());
  if (outer.size() != 2) return Bytes();
  const auto wrapped = ovtest::Items(outer[1].data(), outer[1].size());
  if (wrapped.size() != 1) return Bytes();
  const auto fields = ovtest::Items(wrapped[0].data(), wrapped[0].size());
  if (fields.empty()) return Bytes();
  // The signers are the last field of a SignedData, so taking the back avoids counting the
  // optional certificates and CRLs before them.
  const auto signers = ovtest::Items(fields.back().data(), fields.back().size());
  if (signers.empty()) return Bytes();
  // Inside a signer the tag 0xA0 marks the signed attributes; the unsigned ones have 0xA1. The
  // returned bytes include the tag and the length.
  for (const auto& e : ovtest::Items(signers[0].data(), signers[0].size()))
    if (e[0] == 0xA0) return Bytes(e.begin(), e.end());
  return Bytes();
}

// Another implementation writes its certificate key under one byte-order
// identifier and signs under the other: the signer's algorithm names the
// order of its signature. The signature is made by the same key read under
// the other identifier, over a reference to the certificate verified with.
TEST_F(NationalSigning, SignerOrderDiffersFromTheCertificateKeyIdentifier) {
  // The first identifier sets how the certificate stores its key, the second how the signing key's
  // own certificate does. The two rows cover both directions of the mismatch.
  struct Row {
    const char* certificateKey;
    const char* signingKey;
  } rows[] = {{kBigEndianKeyOid, kNationalKeyOid}, {kNationalKeyOid, kBigEndianKeyOid}};
  for (const Curve& c : SigningCurves()) {
    for (const Row& row : rows) {
      for (const Digest& d : {kDigests[0], kDigests[2]}) {
        SCOPED_TRACE(c.name + " certificate key " + row.certificateKey + " kind " +
                     std::to_string(d.kind));
        // The two pairs have the same curve, d and serial and differ in the identifier and the
        // stored byte order, so the mismatch is the one thing under test.
        Pair cert = MakePair(c, true, 0x51, 0x03, row.certificateKey);
        Pair signing = MakePair(c, true, 0x51, 0x03, row.signingKey);
        ASSERT_TRUE(cert.key && signing.key);
        Blob content = AsBlob(m_content), otherContent = AsBlob(m_other);
        PKIRef<IPKISignedData> back;
        // The signer names cert.cert while the key comes from the other pair, which is how the two
        // byte orders meet in one signature.
        ASSERT_NO_FATAL_FAILURE(SignContent(d, signing.key, cert.cert, true, back));
        for (const Blob* data : {&content, &otherContent}) {
          const BOOL expected = data == &content ? TRUE : FALSE;
          if (d.kind == 1) {
            // A GOST 34.311 signer is checked through both entry points, since
            // VerifySignerWithData takes no hash kind.
            EXPECT_EQ(F()->VerifySignerWithData(back.get(), (DWORD)-1, data, cert.cert, nullptr), expected);
          }
          EXPECT_EQ(F()->VerifySignerFull(back.get(), (DWORD)-1, data, cert.cert, d.kind, d.length, nullptr),
                    expected);
        }
        // Preparing for blocks looks at the signed attributes and the signature before any content
        // arrives, so the byte order must already be handled there.
        EXPECT_TRUE(F()->VerifySignerBeginEx(back.get(), (DWORD)-1, cert.cert));
      }
    }
  }
}

// A national signer's digest as a caller reads and verifies it: an identifier
// the national profile does not know, or SHA, is neither reported as
// GOST 34.311 nor verified; and a hash kind the caller names must be the
// signer's own, with content as with a hash.
TEST_F(NationalSigning, SignerDigestMustBeTheNationalOneItNames) {
  Pair signer = MakePair(SigningCurves()[0], true);
  ASSERT_TRUE(signer.key);
  for (const char* digestOid : {"1.2.804.2.1.1.1.1.2.9", "1.2.804.2.1.1.1.1.2.2.4", "2.16.840.1.101.3.4.2.1"}) {
    SCOPED_TRACE(digestOid);
    PKIRef<IPKISignedData> sd;
    ASSERT_NO_FATAL_FAILURE(SignContent(kDigests[0], signer.key, signer.cert, false, sd));
    PKIRef<IPKISignerInfo> si;
    ASSERT_EQ(sd->GetSigner(0, si.out()), 0u);
    // The signer is relabelled after a good signing and nothing else is changed, so the refusals
    // below come from the digest identifier.
    ASSERT_EQ(si->SetAlgorithms(digestOid, kNationalKeyOid), 0u);
    DWORD kind = 0, length = 0;
    EXPECT_FALSE(F()->GetSignerDigestInfo(si.get(), TRUE, &kind, &length)) << kind;
    EXPECT_FALSE(F()->GetSignerDigestInfoByIndex(sd.get(), (DWORD)-1, signer.cert, TRUE, &kind, &length));
    // Index 0 reaches the signer directly, so the refusal is not that of a failed lookup.
    EXPECT_FALSE(F()->VerifySignerWithData(sd.get(), 0, nullptr, signer.cert, nullptr));
  }

  struct Row {
    // What the signer was signed with and what the caller names. The rows cover a wrong length (32
    // against 48), a wrong kind, and a SHA kind whose length is given as 256.
    Digest signer, given;
  } rows[] = {
      {{3, 32}, {3, 32}}, {{3, 32}, {3, 48}}, {{3, 32}, {3, 64}}, {{3, 32}, {1, 32}},
      {{3, 32}, {2, 256}}, {{1, 32}, {1, 32}}, {{1, 32}, {3, 32}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("signer " + std::to_string(row.signer.kind) + "/" + std::to_string(row.signer.length) + " given " +
                 std::to_string(row.given.kind) + "/" + std::to_string(row.given.length));
    PKIRef<IPKISignedData> sd;
    ASSERT_NO_FATAL_FAILURE(SignContent(row.signer, signer.key, signer.cert, false, sd));
    // Both parts must agree: a 3/32 signer named as 3/48 has the right kind and must still fail.
    const BOOL expected = row.signer.kind == row.given.kind && row.signer.length == row.given.length;
    EXPECT_EQ(F()->VerifySignerFull(sd.get(), 0, nullptr, signer.cert, row.given.kind, row.given.length, nullptr),
              expected);
    PKIRef<IPKISignerInfo> si;
    ASSERT_EQ(sd->GetSigner(0, si.out()), 0u);
    BYTE digest[64];
    DWORD n = sizeof digest;
    // The signer's own digest is handed back as the hash. Its value is therefore right, and a
    // refusal can only come from the kind or length named beside it.
    ASSERT_EQ(si->GetMessageDigest(digest, &n), 0u);
    Blob hash = {n, digest};
    EXPECT_EQ(F()->VerifySignerFull(sd.get(), 0, nullptr, signer.cert, row.given.kind, row.given.length, &hash),
              expected);
  }
}

// Signs in blocks of 7 bytes and verifies in blocks of 9, so the block borders differ on the two
// sides and the result must not depend on them.
TEST_F(NationalSigning, BlockByBlockSigningAndVerification) {
  Pair signer = MakePair(SigningCurves()[1], true);
  ASSERT_TRUE(signer.key);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForStream(signer.key, signer.cert, sd.out()));
  for (size_t i = 0; i < m_content.size(); i += 7) {
    // The last block is shorter when the content is not a multiple of 7; without the minimum it
    // would read past the end.
    Blob part = {std::min<size_t>(7, m_content.size() - i), m_content.data() + i};
    ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &part));
  }
  // The digest must be finished before EncodeSignedData signs, because it is one of the attributes
  // the signature covers.
  ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));
  Blob out = {0, nullptr};
  ASSERT_TRUE(F()->EncodeSignedData(sd.get(), signer.key, signer.cert, &out));
  Bytes der = Take(out);

  Blob content = AsBlob(m_content);
  PKIRef<IPKISignedData> one;
  Decode(der, one);
  // The block-made signature is first checked in one call, so a failure further down points to
  // verifying in blocks.
  EXPECT_TRUE(F()->VerifySignerWithData(one.get(), (DWORD)-1, &content, signer.cert, nullptr));

  for (const Bytes& data : {m_content, m_other}) {
    PKIRef<IPKISignedData> back;
    // Decoded anew for each content, so that hashing from one pass cannot reach the next.
    Decode(der, back);
    EXPECT_FALSE(F()->FinishSignersHash(back.get())) << "no signer prepared yet";
    // This succeeds for the wrong content too, because only the signed attributes and the
    // signature are checked at this stage. The difference appears at FinishSignersHash.
    ASSERT_TRUE(F()->VerifySignerWithCertificate(back.get(), (DWORD)-1, signer.cert));
    for (size_t i = 0; i < data.size(); i += 9) {
      Blob part = {std::min<size_t>(9, data.size() - i), const_cast<BYTE*>(data.data()) + i};
      ASSERT_TRUE(F()->UpdateSignersHash(back.get(), &part));
    }
    EXPECT_EQ(F()->FinishSignersHash(back.get()), data == m_content ? TRUE : FALSE);
  }
}

// Has a second parser read the structure. The openssl command must be available, and the check
// looks for names in its text output.
TEST_F(NationalSigning, StructureAsOpenSSLDumpsIt) {
  Pair signer = MakePair(SigningCurves()[1], true);
  ASSERT_TRUE(signer.key);
  spkisigning::OpenSSLFolder dir;
  for (const Digest& d : {kDigests[0], kDigests[2]}) {
    SCOPED_TRACE(d.kind);
    Blob content = AsBlob(m_content);
    PKIRef<IPKISignedData> sd;
    if (d.kind == 1) {
      ASSERT_TRUE(F()->CreateSignedDataForData(&content, FALSE, signer.key, signer.cert, sd.out(), nullptr));
    } else {
      // The builder for an explicit digest needs the algorithm added to the SignedData afterwards,
      // as in SignContent.
      ASSERT_TRUE(F()->CreateSignedDataWithSigner(3, d.length, "1.2.840.113549.1.7.1", &content, nullptr, FALSE,
                                                  signer.key, signer.cert, sd.out()));
      ASSERT_TRUE(F()->AddDigestAlgorithmEx(sd.get(), 3, d.length));
    }
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->EncodeSignedData(sd.get(), signer.key, signer.cert, &out));
    const Bytes encoded = Take(out);
    // A SET OF in DER: in the order of the attributes' encodings.
    EXPECT_TRUE(ovtest::IsDerSetOf(FirstSignedAttributes(encoded)));
    dir.Write("national.der", encoded);
    // The dump goes to a file in the temporary folder and is read back from there, so no output is
    // taken from a pipe.
    ASSERT_TRUE(dir.Run("openssl asn1parse -inform DER -in national.der > dump.txt"));
    Bytes dumpBytes = dir.Read("dump.txt");
    std::string dump(dumpBytes.begin(), dumpBytes.end());
    // openssl names the national OIDs it knows and shows the others dotted.
    std::vector<std::string> expected = {":pkcs7-signedData",
                                         ":pkcs7-data",
                                         ":contentType",
                                         ":messageDigest",
                                         ":signingTime",
                                         ":id-smime-aa-signingCertificateV2",
                                         ":DSTU 4145-2002 little endian"};
    // One entry depends on the digest. For DSTU 7564 it is the dotted identifier used for the
    // 48-byte length, which is the length kDigests[2] has.
    expected.push_back(d.kind == 1 ? ":DSTU Gost 34311-95" : ":1.2.804.2.1.1.1.1.2.2.2");
    for (const std::string& e : expected) EXPECT_NE(dump.find(e), std::string::npos) << e << "\n" << dump;
  }
}

// ---- Edge cases of the builders ----

class NationalBuilders : public NationalSigning {
 protected:
  void SetUp() override {
    NationalSigning::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function. Without this test MakePair
    // would run on an environment that did not start.
    if (IsSkipped() || HasFatalFailure()) return;
    m_pair = MakePair(SigningCurves()[1], true);
    ASSERT_TRUE(m_pair.key);
    // The RSA certificate has the usages that allow signing, so where a national operation refuses
    // it, the key usage is not the reason.
    m_rsa = m_env.Certificate(spkitest::Certificate(spkitest::kRSA, {KeyUsageExt(0x03)}));
    ASSERT_NE(m_rsa, nullptr);
    m_certs.push_back(m_rsa);
  }
  // The key and certificate here are owned by the base fixture's lists, like those of any other
  // pair.
  Pair m_pair;
  IPKICertificate* m_rsa = nullptr;
};

TEST_F(NationalBuilders, KeyKindAndDigestChecks) {
  Blob content = AsBlob(m_content);
  PKIRef<IPKISignerInfo> signer;
  PKIRef<IPKISignedData> sd;
  // A national key beside an RSA certificate is refused by both builders, for a single signer and
  // for a whole SignedData.
  EXPECT_FALSE(F()->CreateSignerInfo(m_rsa, m_pair.key, "1.2.840.113549.1.7.1", &content, nullptr, signer.out()));
  EXPECT_FALSE(F()->CreateSignedData("1.2.840.113549.1.7.1", &content, nullptr, FALSE, m_pair.key, m_rsa, sd.out()));
  // The Ex builder takes DSTU 7564 alone: kind 1 is refused even with its proper length of 32, as
  // are an RSA certificate and the length 40, which is not one of 32, 48 and 64.
  EXPECT_FALSE(
      F()->CreateSignerInfoEx(1, 32, m_pair.cert, nullptr, "1.2.840.113549.1.7.1", &content, nullptr, signer.out()));
  EXPECT_FALSE(F()->CreateSignerInfoEx(3, 32, m_rsa, nullptr, "1.2.840.113549.1.7.1", &content, nullptr, signer.out()));
  EXPECT_FALSE(
      F()->CreateSignerInfoEx(3, 40, m_pair.cert, nullptr, "1.2.840.113549.1.7.1", &content, nullptr, signer.out()));

  // A national certificate without a linked RSA or ECDSA certificate signs in neither family.
  EXPECT_FALSE(F()->CreateSignedDataForDataRSA(&content, 0, nullptr, FALSE, m_pair.key, m_pair.cert, sd.out()));
  EXPECT_FALSE(F()->CreateSignedDataForDataECDSA(&content, 0, nullptr, FALSE, m_pair.key, m_pair.cert, sd.out()));
  EXPECT_FALSE(
      F()->CreateSignerInfoRSA(m_pair.cert, nullptr, "1.2.840.113549.1.7.1", &content, 0, nullptr, signer.out()));

  // Without a key: no signer, the content kept unless detached or a hash is given.
  BOOL hasContent = FALSE;
  // Starts at 9 so that the zero expected below must have been written by the call.
  DWORD count = 9;
  ASSERT_TRUE(F()->CreateSignedData("1.2.840.113549.1.7.1", &content, nullptr, FALSE, nullptr, m_pair.cert, sd.out()));
  ASSERT_EQ(sd->GetSignerCount(&count), 0u);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(sd->HasContent(&hasContent), 0u);
  EXPECT_TRUE(hasContent);
  BYTE hash[32] = {1};
  Blob h = {32, hash};
  // Here the content is passed and detached is FALSE, yet the given hash takes precedence and the
  // content is left out.
  ASSERT_TRUE(F()->CreateSignedData("1.2.840.113549.1.7.1", &content, &h, FALSE, nullptr, m_pair.cert, sd.out()));
  ASSERT_EQ(sd->HasContent(&hasContent), 0u);
  EXPECT_FALSE(hasContent);

  // The DSTU 7564 digest algorithm is listed once.
  ASSERT_TRUE(F()->CreateSignedDataEx("1.2.840.113549.1.7.1", &content, FALSE, sd.out()));
  EXPECT_TRUE(F()->AddDigestAlgorithmEx(sd.get(), 3, 48));
  EXPECT_TRUE(F()->AddDigestAlgorithmEx(sd.get(), 3, 48));
  // A refused length must not add an entry either: the count below is still 1 after two equal
  // additions and this one.
  EXPECT_FALSE(F()->AddDigestAlgorithmEx(sd.get(), 3, 40));
  ASSERT_EQ(sd->GetDigestAlgorithmCount(&count), 0u);
  EXPECT_EQ(count, 1u);
}

TEST_F(NationalBuilders, AddedSignerDigestsTheContentInside) {
  Blob content = AsBlob(m_content), other = AsBlob(m_other);
  PKIRef<IPKISignedData> sd;
  // With a null key the SignedData holds the content and has no signer, which lets AddSigner be
  // tested on its own.
  ASSERT_TRUE(F()->CreateSignedData("1.2.840.113549.1.7.1", &content, nullptr, FALSE, nullptr, m_pair.cert, sd.out()));
  BYTE hash[32] = {7};
  Blob h = {32, hash};
  // Both the content and the hash passed here are wrong for this SignedData. A signer that used
  // either one would fail the verification that follows.
  ASSERT_TRUE(F()->AddSigner(sd.get(), m_pair.key, m_pair.cert, &other, &h));
  ASSERT_TRUE(F()->SignLastSignerNow(sd.get(), m_pair.key, m_pair.cert));
  EXPECT_TRUE(F()->VerifySignerWithData(sd.get(), 0, nullptr, m_pair.cert, nullptr));
  // Content given beside the content inside: the inside one is checked.
  EXPECT_TRUE(F()->VerifySignerWithData(sd.get(), 0, &other, m_pair.cert, nullptr));

  // The Ex twin ignores a given hash the same way.
  ASSERT_TRUE(F()->AddSignerEx(sd.get(), 3, 32, &other, &h, m_pair.key, m_pair.cert));
  ASSERT_TRUE(F()->SignLastSigner(sd.get(), m_pair.key, m_pair.cert, FALSE));
  // The second signer has index 1, which makes index 2 the first one past the end.
  EXPECT_TRUE(F()->VerifySignerFull(sd.get(), 1, nullptr, m_pair.cert, 3, 32, nullptr));
  EXPECT_FALSE(F()->VerifySignerFull(sd.get(), 2, nullptr, m_pair.cert, 3, 32, nullptr)) << "index out of range";

  // Neither content nor hash nor content inside: refused before any signer is read.
  PKIRef<IPKISignedData> detached;
  // CreateSignedDataForData leaves the signer unsigned. That does not matter here, as both calls
  // must fail for want of anything to digest.
  ASSERT_TRUE(F()->CreateSignedDataForData(&content, TRUE, m_pair.key, m_pair.cert, detached.out(), nullptr));
  EXPECT_FALSE(F()->VerifySignerWithData(detached.get(), 0, nullptr, m_pair.cert, nullptr));
  EXPECT_FALSE(F()->VerifySignerFull(detached.get(), 0, nullptr, m_pair.cert, 3, 32, nullptr));
}

// Starts from a digest computed outside the formats layer and ends with the hash that an outside
// signer would receive.
TEST_F(NationalBuilders, HashGivenAndSignatureMadeElsewhere) {
  BYTE digest[32];
  BYTE sbox[64];
  ASSERT_TRUE(m_env.NationalProvider()->Parameters()->GetStandardSBox(0, sbox));
  const BYTE zero[32] = {0};
  // The digest has to be the one the library would compute itself, so it uses standard S-box 0 and
  // a start value of zeros. The check with the real content below confirms that they match.
  ASSERT_EQ(m_env.NationalProvider()->GOST34311HashData(m_content.data(), (DWORD)m_content.size(), sbox, zero, digest),
            0u);
  Blob h = {32, digest}, content = AsBlob(m_content);
  PKIRef<IPKISignedData> sd;
  // There is no content here, just its hash, so the builder cannot digest anything itself.
  ASSERT_TRUE(F()->CreateSignedDataForData(nullptr, FALSE, m_pair.key, m_pair.cert, sd.out(), &h));
  Blob out = {0, nullptr};
  // The Raw encoder gives a bare SignedData, which is why Decode is called with form 1.
  ASSERT_TRUE(F()->EncodeSignedDataRaw(sd.get(), m_pair.key, m_pair.cert, &out));
  PKIRef<IPKISignedData> back;
  Decode(Take(out), back, 1);
  EXPECT_TRUE(F()->VerifySignerWithData(back.get(), (DWORD)-1, nullptr, m_pair.cert, &h));
  // The same signature is now checked against the content, which proves that the given hash really
  // was that of the content.
  EXPECT_TRUE(F()->VerifySignerWithData(back.get(), (DWORD)-1, &content, m_pair.cert, nullptr));

  // The hash of the signed attributes for a signature made elsewhere stays
  // the same while the signing time is kept.
  PKIRef<IPKISignerInfo> signer;
  ASSERT_TRUE(F()->FindSignerByCertificate(back.get(), m_pair.cert, signer.out()));
  BYTE a[32], b[32];
  // TRUE keeps the time of signing. With FALSE each call would set the present time, and two calls
  // in different seconds would give different hashes.
  ASSERT_TRUE(F()->HashSignedAttributes(signer.get(), m_pair.cert, a, TRUE));
  ASSERT_TRUE(F()->HashSignedAttributesAlt(signer.get(), m_pair.cert, b, TRUE));
  EXPECT_EQ(memcmp(a, b, 32), 0);
  // The RSA certificate allows signing but has no national key parameters to hash with, so the
  // call must fail.
  EXPECT_FALSE(F()->HashSignedAttributes(signer.get(), m_rsa, a, TRUE));
}

TEST_F(NationalBuilders, EncodingWithoutKeyKeepsSignersUnsigned) {
  Blob content = AsBlob(m_content);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForData(&content, FALSE, m_pair.key, m_pair.cert, sd.out(), nullptr));
  Blob raw = {0, nullptr}, again = {0, nullptr};
  // Without a key the encoder must not touch the signer, so its output has to equal a direct
  // Encode of the same object.
  ASSERT_TRUE(F()->EncodeSignedDataRaw(sd.get(), nullptr, m_pair.cert, &raw));
  ASSERT_EQ(sd->Encode(&again), 0u);
  EXPECT_EQ(Take(raw), Take(again));
  // The signer names the certificate and has its digest, but it has no signature yet.
  EXPECT_FALSE(F()->VerifySignerWithData(sd.get(), 0, nullptr, m_pair.cert, nullptr));
  // A certificate without a signing key usage cannot sign.
  Pair agreement = MakePair(SigningCurves()[1], true, 0x77, 0x08);
  EXPECT_FALSE(F()->SignLastSigner(sd.get(), m_pair.key, agreement.cert, FALSE));
  // A null certificate skips the usage check, and the key by itself is enough to sign.
  EXPECT_TRUE(F()->SignLastSigner(sd.get(), m_pair.key, nullptr, FALSE));
  EXPECT_TRUE(F()->VerifySignerWithData(sd.get(), 0, nullptr, m_pair.cert, nullptr));
}

// A signer is made, signed, encoded and read back alone, and only then added to a SignedData. It
// must still verify, because its signature covers its own attributes and not the structure around
// it.
TEST_F(NationalBuilders, SeparateSignerInfoAppended) {
  Blob content = AsBlob(m_content);
  PKIRef<IPKISignerInfo> signer, back;
  ASSERT_TRUE(F()->CreateSignerInfo(m_pair.cert, m_pair.key, "1.2.840.113549.1.7.1", &content, nullptr, signer.out()));
  Blob encoded = {0, nullptr};
  ASSERT_TRUE(F()->SignSignerAndEncode(signer.get(), m_pair.key, m_pair.cert, &encoded));
  Bytes der = Take(encoded);
  Blob in = AsBlob(der);
  ASSERT_TRUE(F()->DecodeSignerInfo(&in, back.out()));
  PKIRef<IPKISignedData> sd;
  // Built with a null key so that it holds the content and no signer; the decoded one becomes its
  // only signer.
  ASSERT_TRUE(F()->CreateSignedData("1.2.840.113549.1.7.1", &content, nullptr, FALSE, nullptr, m_pair.cert, sd.out()));
  ASSERT_EQ(sd->AddSigner(back.get()), 0u);
  EXPECT_TRUE(F()->VerifySignerWithData(sd.get(), (DWORD)-1, nullptr, m_pair.cert, nullptr));
}

// The content-type attribute binds the encapsulated type, which the
// signature does not cover itself: a signer that names another type, or
// none beside other signed attributes, signed something else.
TEST_F(NationalBuilders, SignerMustNameTheContentTypeItSigned) {
  const char* const kData = "1.2.840.113549.1.7.1";
  const char* const kTSTInfo = "1.2.840.113549.1.9.16.1.4";
  const Bytes kContentTypeOid = Oid("1.2.840.113549.1.9.3");
  Blob content = AsBlob(m_content);
  const struct {
    const char* what;
    const char* signerType;  // the type the signer names
    const char* heldType;    // the SignedData's
    // The signer is signed again after the removal, so its signature is good and the missing
    // attribute is the one reason left to refuse it.
    bool dropType;           // the signer's attribute taken out, the signer signed again
    bool good;
  } rows[] = {{"the held type", kData, kData, false, true},
              {"another type than the held one", kTSTInfo, kData, false, false},
              {"the held type relabelled", kData, kTSTInfo, false, false},
              {"no type beside the other signed attributes", kData, kData, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    PKIRef<IPKISignerInfo> made, signer;
    // The signer is made for signerType, while the SignedData further down gets heldType. Making
    // them apart is what lets the two differ.
    ASSERT_TRUE(F()->CreateSignerInfo(m_pair.cert, m_pair.key, row.signerType, &content, nullptr, made.out()));
    Blob encoded = {0, nullptr};
    ASSERT_TRUE(F()->SignSignerAndEncode(made.get(), m_pair.key, m_pair.cert, &encoded));
    Bytes der = Take(encoded);
    if (row.dropType) {
      std::vector<Bytes> fields = ovtest::Items(der.data(), der.size());
      auto attributes = std::find_if(fields.begin(), fields.end(), [](const Bytes& f) { return f[0] == 0xA0; });
      ASSERT_NE(attributes, fields.end());
      Bytes kept;
      for (const Bytes& a : ovtest::Items(attributes->data(), attributes->size()))
        if (ovtest::Items(a.data(), a.size()).at(0) != kContentTypeOid) kept.insert(kept.end(), a.begin(), a.end());
      ASSERT_LT(kept.size() + 2, attributes->size());
      *attributes = ovtest::Tlv(0xA0, kept);
      // The signer is wrapped in a new SEQUENCE because removing an attribute changes the lengths
      // in front of it.
      Bytes all;
      for (const Bytes& f : fields) all.insert(all.end(), f.begin(), f.end());
      der = ovtest::Tlv(0x30, all);
    }
    Blob in = AsBlob(der);
    ASSERT_TRUE(F()->DecodeSignerInfo(&in, signer.out()));
    if (row.dropType) {
      // Removing the attribute broke the old signature. Without signing again the row would fail
      // for that reason and say nothing about the content type.
      ASSERT_TRUE(F()->SignSignerNow(signer.get(), m_pair.key, m_pair.cert));
    }
    PKIRef<IPKISignedData> sd, back;
    ASSERT_TRUE(F()->CreateSignedData(row.heldType, &content, nullptr, FALSE, nullptr, m_pair.cert, sd.out()));
    ASSERT_EQ(sd->AddSigner(signer.get()), 0u);
    Blob raw = {0, nullptr};
    // The key is null because the signer must go in as prepared; signing here would hide what the
    // row set up.
    ASSERT_TRUE(F()->EncodeSignedDataRaw(sd.get(), nullptr, m_pair.cert, &raw));
    Decode(Take(raw), back, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(F()->VerifySignerWithData(back.get(), 0, nullptr, m_pair.cert, nullptr), row.good ? TRUE : FALSE);
    // Block by block the same.
    Blob whole = AsBlob(m_content);
    // A refusal may come when the signer is prepared or at the end, so the three steps are joined
    // and only their combined outcome is compared.
    const BOOL streamed = F()->VerifySignerWithCertificate(back.get(), 0, m_pair.cert) &&
                          F()->UpdateSignersHash(back.get(), &whole) && F()->FinishSignersHash(back.get());
    EXPECT_EQ(streamed, row.good ? TRUE : FALSE);
  }
}

// ---- Time stamps: imprints and tokens ----

TEST_F(NationalBuilders, TimeStampImprintsAndTokens) {
  // Follows the two values a time stamp can cover, the content digest and the signature, and then
  // stores a token and reads it back in several ways.
  Blob content = AsBlob(m_content);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForData(&content, FALSE, m_pair.key, m_pair.cert, sd.out(), nullptr));
  // Signed explicitly, because the builder does not sign and the signature imprint below needs a
  // value.
  ASSERT_TRUE(F()->SignLastSignerNow(sd.get(), m_pair.key, m_pair.cert));

  // The content imprint is the message digest.
  BYTE imprint[32], digest[32];
  ASSERT_TRUE(F()->GetSignerContentHashForCertificate(m_pair.cert, sd.get(), imprint));
  PKIRef<IPKISignerInfo> signer;
  ASSERT_TRUE(F()->FindSignerByCertificate(sd.get(), m_pair.cert, signer.out()));
  DWORD n = sizeof digest;
  ASSERT_EQ(signer->GetMessageDigest(digest, &n), 0u);
  EXPECT_EQ(memcmp(imprint, digest, 32), 0);

  // The signature imprint is GOST 34.311 of the signature value under the certificate's S-box.
  BYTE value[200];
  DWORD length = sizeof value;
  ASSERT_EQ(signer->GetSignature(value, &length), 0u);
  BYTE sbox[64], expected[32], hash[32];
  const BYTE zero[32] = {0};
  ASSERT_TRUE(m_env.NationalProvider()->Parameters()->GetStandardSBox(0, sbox));
  ASSERT_EQ(m_env.NationalProvider()->GOST34311HashData(value, length, sbox, zero, expected), 0u);
  ASSERT_TRUE(F()->HashSignerSignatureByCertificate(m_pair.cert, sd.get(), hash));
  EXPECT_EQ(memcmp(hash, expected, 32), 0);
  // Without a certificate the result must be the same, which shows that the default S-box matches
  // the one of this certificate.
  ASSERT_TRUE(F()->HashSignerSignature(signer.get(), nullptr, hash));
  EXPECT_EQ(memcmp(hash, expected, 32), 0);

  // A token stored as the content time stamp reads back; by issuer and serial too.
  PKIRef<IPKIContentInfo> ci;
  // The SignedData serves as its own token: it is a well-formed ContentInfo, and the calls below
  // store and return it. The null key keeps its signature unchanged.
  ASSERT_TRUE(F()->WrapSignedData(sd.get(), nullptr, m_pair.cert, ci.out()));
  Blob tokenBlob = {0, nullptr};
  ASSERT_EQ(ci->Encode(&tokenBlob), 0u);
  Bytes token = Take(tokenBlob);
  Blob t = AsBlob(token);
  ASSERT_TRUE(F()->AddSignerContentTimeStampForCertificate(m_pair.cert, sd.get(), &t));
  BOOL present = FALSE;
  Blob read = {0, nullptr};
  ASSERT_TRUE(F()->GetSignerTimeStampTokenInfo(signer.get(), &present, &read));
  EXPECT_TRUE(present);
  EXPECT_EQ(Take(read), token);
  ASSERT_TRUE(F()->SetSignerSignatureTimeStamp(signer.get(), &t));
  char issuer[2048];
  // Serials take a fixed field of 20 bytes, so the flipped bit in the last byte below gives a
  // different serial of the same length.
  BYTE serial[20];
  ASSERT_TRUE(F()->GetCertificateIssuerAndSerial(m_pair.cert, issuer, serial, nullptr));
  ASSERT_TRUE(F()->GetSignerTimeStampTokenByIssuerAndSerial(issuer, serial, sd.get(), &read));
  EXPECT_EQ(Take(read), token);
  serial[19] ^= 1;
  EXPECT_FALSE(F()->GetSignerTimeStampTokenByIssuerAndSerial(issuer, serial, sd.get(), &read));
  // No signer in this SignedData names the RSA certificate, so there is nothing to attach the
  // token to.
  EXPECT_FALSE(F()->AddSignerContentTimeStampForCertificate(m_rsa, sd.get(), &t));
}

TEST_F(NationalBuilders, SignatureValueLengthLimits) {
  PKIRef<IPKISignerInfo> signer;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_SIGNER_INFO, PKI_IID_SIGNER_INFO, signer.outVoid()), 0u);
  // Stated as RSA, so the library keeps the value as given.
  ASSERT_EQ(signer->SetAlgorithms("2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1"), 0u);
  // One byte more than the largest length allowed, so the same array serves for the refused length
  // as well.
  BYTE value[1153];
  for (size_t i = 0; i < sizeof value; ++i) value[i] = (BYTE)i;
  BYTE hash[64], expected[64];
  DWORD bits = 0;
  struct Row {
    DWORD length;
    bool national;  // GOST 34.311 and DSTU 7564 take at most 152 bytes
    bool sha;       // SHA at most 1152
  };
  // The lengths come in pairs on each side of a limit: 152 and 153 for the national hashes, 1152
  // and 1153 for SHA.
  for (const Row& r : {Row{152, true, true}, Row{153, false, true}, Row{1152, false, true}, Row{1153, false, false}}) {
    SCOPED_TRACE(r.length);
    ASSERT_EQ(signer->SetSignature(value, r.length), 0u);
    EXPECT_EQ(F()->HashSignerSignature(signer.get(), nullptr, hash), r.national ? TRUE : FALSE);
    EXPECT_EQ(F()->HashSignerSignatureEx(signer.get(), nullptr, 3, 48, hash), r.national ? TRUE : FALSE);
    EXPECT_EQ(F()->HashSignerSignatureSHA(signer.get(), 256, hash), r.sha ? TRUE : FALSE);
    // Without a certificate the RSA and ECDSA imprints are SHA-1.
    ASSERT_EQ(F()->HashSignerSignatureRSA(signer.get(), nullptr, &bits, hash), r.sha ? TRUE : FALSE);
    // After a refusal neither the hash nor the bit count is looked at.
    if (!r.sha) continue;
    EXPECT_EQ(bits, 160u);
    ASSERT_EQ(m_env.InternationalProvider()->SHAHashData(value, r.length, 160, expected), 0u);
    // 160 bits are 20 bytes, so the rest of the 64-byte buffer is not compared.
    EXPECT_EQ(memcmp(hash, expected, 20), 0);
    ASSERT_TRUE(F()->HashSignerSignatureECDSA(signer.get(), nullptr, &bits, hash));
    EXPECT_EQ(bits, 160u);
  }
  EXPECT_FALSE(F()->HashSignerSignatureEx(signer.get(), nullptr, 1, 32, hash)) << "only hash kind 3";
}

}  // namespace

namespace {

// A binding that cannot sign leaves the signer without a signature.
TEST_F(NationalBuilders, BindingThatCannotSignFails) {
  // Each call is stopped at a different point: a null certificate, a certificate without a
  // national key, a binding with nothing behind it, and a null binding. The third one passes the
  // certificate checks and fails at the binding.
  Blob content = AsBlob(m_content);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForData(&content, FALSE, m_pair.key, m_pair.cert, sd.out(), nullptr));
  AlgorithmParametersBinding unbound;
  EXPECT_FALSE(F()->SignLastSignerWithBinding(sd.get(), &unbound, nullptr));
  EXPECT_FALSE(F()->SignLastSignerWithBinding(sd.get(), &unbound, m_rsa));
  EXPECT_FALSE(F()->SignLastSignerWithBinding(sd.get(), &unbound, m_pair.cert));
  EXPECT_FALSE(F()->SignLastSignerWithBinding(sd.get(), nullptr, m_pair.cert));
  PKIRef<IPKISignerInfo> signer;
  ASSERT_TRUE(F()->FindSignerByCertificate(sd.get(), m_pair.cert, signer.out()));
  DWORD length = 0;
  // Holds when no signature can be read or when its length is zero, since either one means that
  // the signer stayed unsigned.
  EXPECT_NE(signer->GetSignature(nullptr, &length) == 0 && length > 0, true);
}

}  // namespace

namespace {

// The signing-certificate reference decides: one entry naming this
// certificate, or verification fails even with a good signature.
TEST_F(NationalBuilders, SigningCertificateReferenceMustNameTheCertificate) {
  // Same curve and issuer name but another key and serial, so its hash and its serial can be mixed
  // in separately.
  Pair other = MakePair(SigningCurves()[1], false, 0x52);
  ASSERT_TRUE(other.key);
  BYTE sbox[64], hash[32], otherHash[32], serial[20], otherSerial[20];
  PKIRef<IPKIName> issuer;
  ASSERT_EQ(m_pair.cert->GetIssuerNameObject(issuer.out()), 0u);
  ASSERT_EQ(m_pair.cert->GetSerialNumber(serial), 0u);
  ASSERT_EQ(other.cert->GetSerialNumber(otherSerial), 0u);
  struct Row {
    const char* what;
    // Two entries are the same reference added twice, so that row fails on the number of entries
    // although each one names the right certificate.
    int entries;       // references in the set
    bool otherHash;    // the hash of the other certificate
    bool otherSerial;  // naming the other certificate's serial
    bool verifies;
  };
  const Row rows[] = {
      {"one matching entry", 1, false, false, true},
      {"two entries", 2, false, false, false},
      {"hash of another certificate", 1, true, false, false},
      {"issuer and serial of another certificate", 1, false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Blob content = AsBlob(m_content);
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(F()->CreateSignedDataForData(&content, FALSE, m_pair.key, m_pair.cert, sd.out(), nullptr));
    PKIRef<IPKISignerInfo> signer;
    ASSERT_TRUE(F()->FindSignerByCertificate(sd.get(), m_pair.cert, signer.out()));
    PKIRef<IPKIAttributes> refs;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_ATTRIBUTES, PKI_IID_ATTRIBUTES, refs.outVoid()), 0u);
    PKIRef<IPKIKeyParameters> parameters;
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    // The key is read for its parameters: their S-box is the one the certificate hashes must be
    // made with.
    ASSERT_EQ(m_pair.cert->GetNationalPublicKey(key, &length, parameters.out()), 0u);
    ASSERT_EQ(parameters->GetParameters(nullptr, nullptr, sbox), 0u);
    ASSERT_EQ(refs->HashCertificateGOST(m_pair.cert, sbox, hash), 0u);
    ASSERT_EQ(refs->HashCertificateGOST(other.cert, sbox, otherHash), 0u);
    for (int i = 0; i < r.entries; ++i)
      ASSERT_EQ(
          refs->AddGOSTEntry(r.otherHash ? otherHash : hash, TRUE, issuer.get(), r.otherSerial ? otherSerial : serial),
          0u);
    ASSERT_EQ(signer->SetSignedAttributes(refs.get()), 0u);
    // Signed after the reference is changed, so the signature covers the changed attributes and is
    // good. A refusal then comes from the reference.
    ASSERT_TRUE(F()->SignSignerNow(signer.get(), m_pair.key, m_pair.cert));
    EXPECT_EQ(F()->VerifySignerWithData(sd.get(), 0, nullptr, m_pair.cert, nullptr), r.verifies ? TRUE : FALSE);
    // Preparing for blocks must decide in the same way as the one-call check, before any content
    // is seen.
    EXPECT_EQ(F()->VerifySignerWithCertificate(sd.get(), 0, m_pair.cert), r.verifies ? TRUE : FALSE);
  }
}

// DSTU 7564 in blocks: the signer digests while signing, and the verifier
// checks the signed attributes first and the content after.
TEST_F(NationalBuilders, DSTU7564BlockByBlock) {
  for (DWORD length : {32u, 48u, 64u}) {
    SCOPED_TRACE(length);
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(F()->CreateSignedDataForDataWithDigest(3, length, m_pair.key, m_pair.cert, sd.out()));
    for (size_t i = 0; i < m_content.size(); i += 11) {
      Blob part = {std::min<size_t>(11, m_content.size() - i), m_content.data() + i};
      ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &part));
    }
    // Finishing stores the digest in the signer, and SignLastSigner then signs it. The encoder
    // below gets a null key, as the signing is already done.
    ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));
    ASSERT_TRUE(F()->SignLastSigner(sd.get(), m_pair.key, m_pair.cert, FALSE));
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->EncodeSignedDataRaw(sd.get(), nullptr, m_pair.cert, &out));
    Bytes der = Take(out);

    DWORD kind = 0, n = 0;
    BYTE digest[64];
    PKIRef<IPKISignedData> back;
    Decode(der, back, 1);
    ASSERT_TRUE(F()->GetSignerMessageDigestExByCertificate(m_pair.cert, back.get(), &kind, &n, digest));
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(n, length);
    Blob hash = {n, digest};
    EXPECT_TRUE(F()->VerifySignerFull(back.get(), (DWORD)-1, nullptr, m_pair.cert, 3, length, &hash));
    // One changed bit in the given hash must be enough, although the signature itself is
    // untouched.
    digest[0] ^= 1;
    EXPECT_FALSE(F()->VerifySignerFull(back.get(), (DWORD)-1, nullptr, m_pair.cert, 3, length, &hash));

    for (const Bytes& data : {m_content, m_other}) {
      PKIRef<IPKISignedData> again;
      Decode(der, again, 1);
      // Succeeds for both contents, because only the signed attributes are checked here; the wrong
      // content is found out at the end.
      ASSERT_TRUE(F()->VerifySignerBeginEx(again.get(), (DWORD)-1, m_pair.cert));
      Blob all = AsBlob(data);
      // The whole content goes in as one block, unlike the blocks of 11 bytes used for signing.
      ASSERT_TRUE(F()->UpdateSignersHash(again.get(), &all));
      EXPECT_EQ(F()->FinishSignersHash(again.get()), data == m_content ? TRUE : FALSE);
    }

    // The signature imprint of a DSTU 7564 signer.
    BYTE imprint[64], expected[64], value[200];
    DWORD valueLength = sizeof value;
    PKIRef<IPKISignerInfo> signer;
    ASSERT_EQ(back->GetSigner(0, signer.out()), 0u);
    ASSERT_EQ(signer->GetSignature(value, &valueLength), 0u);
    // The expected imprint comes straight from the provider, with the same length as the signer's
    // digest.
    ASSERT_EQ(m_env.NationalProvider()->DSTU7564HashData(value, valueLength, nullptr, length, expected), 0u);
    ASSERT_TRUE(F()->HashSignerSignatureExByCertificate(m_pair.cert, back.get(), 3, length, imprint));
    EXPECT_EQ(memcmp(imprint, expected, length), 0);
  }
}

// A signer that has no message digest yet is time-stamped over its signature.
TEST_F(NationalBuilders, ContentHashOfASignerWithoutDigest) {
  PKIRef<IPKISignerInfo> signer;
  // Neither content nor hash is given, so the signer is created without a message digest.
  ASSERT_TRUE(F()->CreateSignerInfo(m_pair.cert, nullptr, "1.2.840.113549.1.7.1", nullptr, nullptr, signer.out()));
  BYTE hash[32], expected[32];
  EXPECT_FALSE(F()->GetSignerContentHash(signer.get(), m_pair.cert, hash)) << "neither digest nor signature";
  // These 64 bytes are no real signature. They are only hashed, never verified, so any fixed value
  // would do.
  const BYTE rs[64] = {1, 2, 3};
  ASSERT_EQ(signer->SetSignature(rs, sizeof rs), 0u);
  ASSERT_TRUE(F()->GetSignerContentHash(signer.get(), m_pair.cert, hash));
  // With no digest to return, the content hash must fall back to the hash of the signature under
  // the same certificate.
  ASSERT_TRUE(F()->HashSignerSignature(signer.get(), m_pair.cert, expected));
  EXPECT_EQ(memcmp(hash, expected, 32), 0);
}

}  // namespace

namespace {

// A national signer without the signing-certificate attribute is in the
// national form: the token flag stays clear, and the tokens it carries are
// counted and read.
TEST_F(NationalBuilders, NationalFormSignerReadsItsTokens) {
  PKIRef<IPKISignerInfo> signer;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_SIGNER_INFO, PKI_IID_SIGNER_INFO, signer.outVoid()), 0u);
  ASSERT_EQ(signer->SetAlgorithms("1.2.804.2.1.1.1.1.2.1", kNationalKeyOid), 0u);
  // The count starts at 7, and the flag below at TRUE, so the zero and the FALSE must have been
  // written by the calls.
  DWORD kind = 0, count = 7;
  ASSERT_EQ(signer->GetKeyKind(&kind), 0u);
  ASSERT_EQ(kind, (DWORD)PKI_KEY_NATIONAL);
  BOOL present = TRUE;
  Blob token = {0, nullptr};
  ASSERT_TRUE(F()->GetSignerTimeStampTokenInfo(signer.get(), &present, &token));
  EXPECT_FALSE(present);
  // The count is a required output, so a null pointer is refused even though the signer itself can
  // be read.
  EXPECT_FALSE(F()->ReadSignerTimeStampToken(signer.get(), nullptr, &token));
  ASSERT_TRUE(F()->ReadSignerTimeStampToken(signer.get(), &count, &token));
  EXPECT_EQ(count, 0u);

  // A token stored as a signature time stamp reads back from the national form.
  const std::vector<uint8_t> stamp = {0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                      0x0D, 0x01, 0x07, 0x02, 0xA0, 0x02, 0x30, 0x00};
  Blob in = {stamp.size(), const_cast<BYTE*>(stamp.data())};
  ASSERT_TRUE(F()->SetSignerSignatureTimeStamp(signer.get(), &in));
  ASSERT_TRUE(F()->ReadSignerTimeStampToken(signer.get(), &count, &token));
  EXPECT_EQ(count, 1u);
  // Checked first because the next line builds a vector from the pointer.
  ASSERT_NE(token.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(token.data, token.data + token.length), stamp);
  // The token bytes belong to the caller and are released by hand here, as this case does not pass
  // them through Take.
  F()->FreeBlob(&token);
  ASSERT_TRUE(F()->GetSignerTimeStampTokenInfo(signer.get(), &present, nullptr));
  EXPECT_FALSE(present);
}

}  // namespace

namespace {

// The key object's parameter interface, holding a set with a key device.
class DeviceKey : public IPKIParameterSet {
 public:
  DWORD AddRef() override { return ++refs; }
  // Only counts and does not delete, because the object lives on the stack of the test that uses
  // it.
  DWORD Release() override { return --refs; }
  // Answers to one interface and adds a reference for it, as the caller will release it later.
  // Another identifier gives a failure code.
  DWORD QueryInterface(DWORD id, void** pp) override {
    if (id != PKI_IID_PARAMETER_SET) return 1;
    ++refs;
    *pp = static_cast<IPKIParameterSet*>(this);
    return 0;
  }
  DWORD StoreSet(const AlgorithmParameterSet*, DWORD) override { return 0; }
  DWORD GetKind() override { return 0x0B; }
  // Gives the same set for whatever index is asked, so a test controls the result through `held`
  // alone.
  DWORD GetSet(DWORD, AlgorithmParameterSet* p) override {
    *p = held;
    return 0;
  }
  DWORD DeclareKind(DWORD) override { return 0; }
  int refs = 1;
  AlgorithmParameterSet held = {};
};

// A device that holds d and signs with the real provider.
class SigningDevice final : public csptest::RecordingDevice {
 public:
  // The base class is called first so that the call is recorded, then the real signature is
  // written to s. The device uses its own copy of d, so csp and d must be set before it is bound.
  BOOL SignHash(const void* p, DSTU4145ParametersRecord* r, const BYTE* h, BYTE* s) override {
    RecordingDevice::SignHash(p, r, h, s);
    return csp->DSTU4145SignHash(h, (DSTU4145Parameters*)p, r, d.data(), s) == CSP_OK;
  }
  CSP* csp = nullptr;
  Bytes d;
};

// The key stays in the device: only the hash of the signed attributes goes
// out, and the signature set into the signer verifies.
// Curves whose order's byte length and the provider's L differ (163 bits)
// and agree (256 bits).
TEST_F(NationalBuilders, SignedThroughABindingToAKeyDevice) {
  // Goes the whole way from the binding to a verified signature, on one curve where a wrong length
  // for the two halves would show and one where it would not.
  for (const Curve& c : {SigningCurves()[0], SigningCurves()[1]})
    for (const Digest& d : {kDigests[0], kDigests[1]}) {
      SCOPED_TRACE(c.name + " kind " + std::to_string(d.kind));
      Pair pair = MakePair(c, true, 0x61);
      ASSERT_TRUE(pair.key);
      SigningDevice device;
      device.csp = m_env.NationalProvider();
      // The provider's little-endian form and length, as MakePair worked them out: 22 bytes for an
      // order of 163 bits.
      device.d = pair.d;
      DeviceKey keyObject;
      // The device is reached through the key object's parameter set, so it must be in place
      // before BindCSP reads it.
      keyObject.held.pKeyDevice = &device;
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSP(&binding, m_env.NationalProvider(), &keyObject, 1, 1);
      ASSERT_EQ(binding.initialised, 1u);
      Blob content = AsBlob(m_content);
      PKIRef<IPKISignedData> sd;
      if (d.kind == 1)
        ASSERT_TRUE(F()->CreateSignedDataForData(&content, FALSE, pair.key, pair.cert, sd.out(), nullptr));
      else
        ASSERT_TRUE(F()->CreateSignedDataWithSigner(3, 32, "1.2.840.113549.1.7.1", &content, nullptr, FALSE, pair.key,
                                                    pair.cert, sd.out()));
      // The count is taken just before signing, so the comparison below shows that this signing
      // went to the device exactly once.
      int before = device.Count(2);
      ASSERT_TRUE(F()->SignLastSignerWithBinding(sd.get(), &binding, pair.cert));
      EXPECT_EQ(device.Count(2), before + 1);
      Blob out = {0, nullptr};
      // A null key keeps the device's signature. With a key the encoder would sign again and the
      // test would no longer check the binding.
      ASSERT_TRUE(F()->EncodeSignedData(sd.get(), nullptr, pair.cert, &out));
      PKIRef<IPKISignedData> back;
      Decode(Take(out), back);
      EXPECT_TRUE(d.kind == 1 ? F()->VerifySignerWithData(back.get(), (DWORD)-1, nullptr, pair.cert, nullptr)
                              : F()->VerifySignerFull(back.get(), (DWORD)-1, nullptr, pair.cert, 3, 32, nullptr));
    }
}

}  // namespace

namespace {

// Further signers that digest in blocks, each checked on its own; and the
// split encoding with the content put in at its offset.
TEST_F(NationalBuilders, FurtherStreamSignersAndSplitEncoding) {
  // The two further signers use the largest and the smallest curve and m_pair the middle one, so
  // three signature lengths meet in one structure.
  Pair second = MakePair(SigningCurves()[2], true, 0x71), third = MakePair(SigningCurves()[0], true, 0x72);
  ASSERT_TRUE(second.key && third.key);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForStream(m_pair.key, m_pair.cert, sd.out()));
  Blob all = AsBlob(m_content);
  ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &all));
  ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));
  ASSERT_TRUE(F()->SignLastSignerNow(sd.get(), m_pair.key, m_pair.cert));
  // Added only after the first signer is finished and signed, because the update, finish and sign
  // calls reach just the last signer.
  ASSERT_TRUE(F()->AddSignerForStream(sd.get(), second.key, second.cert));
  ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &all));
  ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));
  ASSERT_TRUE(F()->SignLastSignerNow(sd.get(), second.key, second.cert));
  // The third signer uses DSTU 7564 of 64 bytes. It is finished but not signed here, as the split
  // call below signs it.
  ASSERT_TRUE(F()->AddSignerForStreamEx(sd.get(), 3, 64, third.key, third.cert));
  ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &all));
  ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));

  Blob out = {0, nullptr};
  ULONGLONG offset = 0;
  ASSERT_TRUE(F()->SignAndSplitContentInfo(sd.get(), third.key, third.cert, m_content.size(), &out, &offset));
  Bytes head = Take(out);
  ASSERT_LE(offset, head.size());
  // The content goes between the two parts of the encoding. The lengths in the head already count
  // it, so the joined bytes must decode as one complete structure.
  Bytes joined(head.begin(), head.begin() + (ptrdiff_t)offset);
  joined.insert(joined.end(), m_content.begin(), m_content.end());
  joined.insert(joined.end(), head.begin() + (ptrdiff_t)offset, head.end());
  PKIRef<IPKISignedData> back;
  Decode(joined, back);
  ASSERT_TRUE(back);
  DWORD count = 0;
  ASSERT_EQ(back->GetSignerCount(&count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(F()->VerifySignerWithData(back.get(), (DWORD)-1, nullptr, m_pair.cert, nullptr));
  EXPECT_TRUE(F()->VerifySignerWithData(back.get(), (DWORD)-1, nullptr, second.cert, nullptr));
  EXPECT_TRUE(F()->VerifySignerFull(back.get(), (DWORD)-1, nullptr, third.cert, 3, 64, nullptr));
  EXPECT_FALSE(F()->VerifySignerWithData(back.get(), 0, nullptr, second.cert, nullptr))
      << "signer 0 is the first key's";

  // All three prepared for blocks, then one pass over the content.
  PKIRef<IPKISignedData> blocks;
  Decode(joined, blocks);
  // Each signer is prepared by its index with its own certificate; the DSTU 7564 one goes through
  // the Ex call. A single update then has to feed all three digests.
  ASSERT_TRUE(F()->VerifySignerWithCertificate(blocks.get(), 0, m_pair.cert));
  ASSERT_TRUE(F()->VerifySignerWithCertificate(blocks.get(), 1, second.cert));
  ASSERT_TRUE(F()->VerifySignerBeginEx(blocks.get(), 2, third.cert));
  ASSERT_TRUE(F()->UpdateSignersHash(blocks.get(), &all));
  EXPECT_TRUE(F()->FinishSignersHash(blocks.get()));
}

// ---- CRLs and OCSP responses signed with a national key ----

bool Contains(const Bytes& der, const Bytes& part) {
  // A plain search for bytes that takes no account of the DER structure.
  return std::search(der.begin(), der.end(), part.begin(), part.end()) != der.end();
}

// The first INTEGER 0x42 (the listed serial) made 0x43: still DER, no longer signed.
Bytes ChangedSerial(Bytes der) {
  // The tag, the length and the value of a one-byte INTEGER. The new value has the same size, so
  // none of the lengths around it change.
  const Bytes serial = {0x02, 0x01, 0x42};
  auto at = std::search(der.begin(), der.end(), serial.begin(), serial.end());
  EXPECT_NE(at, der.end());
  if (at != der.end()) at[2] = 0x43;
  return der;
}

class NationalRevocation : public NationalSigning {
 protected:
  // A CA key of `keyOid`'s order that may sign CRLs, with a key identifier, and another one.
  void MakeIssuers(const char* keyOid) {
    // Both CA certificates get the same key identifier, so it cannot tell them apart and a wrong
    // issuer must be rejected by its key.
    Bytes ski = Ext("2.5.29.14", Octets(Bytes(32, 0x3C)));
    const Curve& c = SigningCurves()[1];
    m_ca = MakePair(c, true, 0x61, 0x43, keyOid, ski);
    m_other = MakePair(c, false, 0x62, 0x43, keyOid, ski);
    ASSERT_TRUE(m_ca.key && m_other.key);
  }
  // A successful response with one good answer for serial 0x42, signed by the CA key with `code`.
  bool SignResponse(DWORD code, Bytes& der) {
    BYTE nonce[20];
    memset(nonce, 0x11, sizeof nonce);
    Blob nb = {sizeof nonce, nonce};
    PKIRef<IPKIOCSPResponse> response;
    PKIRef<IPKIOCSPSingleRequest> id;
    BYTE hash[20];
    memset(hash, 0x2D, sizeof hash);
    // The other 19 bytes are zero, so the serial is encoded as the single byte that ChangedSerial
    // looks for.
    m_serial[19] = 0x42;
    if (!F()->CreateOCSPResponse(0, &nb, response.out()) ||
        m_env.Library()->CreateInstance(PKI_CLASS_OCSP_SINGLE_REQUEST, PKI_IID_OCSP_SINGLE_REQUEST, id.outVoid()) != 0 ||
        id->SetNameHash(2, hash) != 0 || id->SetKeyHash(2, hash) != 0 || id->SetSerialNumber(m_serial) != 0 ||
        !F()->AddOCSPSingleResponse(response.get(), id.get(), 3600, 0, nullptr, nullptr, 0, 0)) {
      // A response that could not be built is reported as a failure, because the FALSE returned
      // alone would look like the refusal some digest codes are expected to give.
      ADD_FAILURE() << "response not built";
      return false;
    }
    Blob out = {0, nullptr};
    if (!F()->SignOCSPResponse(response.get(), m_ca.key, m_ca.cert, PKI_KEY_NATIONAL, code, &out)) return false;
    der = Take(out);
    return true;
  }
  Pair m_ca, m_other;
  BYTE m_serial[20] = {0};
  SYSTEMTIME m_now = {2026, 4, 0, 1, 9, 0, 0, 0};
};

struct RevocationCase {
  const char* keyOid;
  bool dstu7564;
};

TEST_F(NationalRevocation, CrlSignedWithEitherHashIsCheckedAndAChangeFails) {
  const RevocationCase cases[] = {{kNationalKeyOid, false}, {kNationalKeyOid, true}, {kBigEndianKeyOid, true}};
  for (const RevocationCase& rc : cases) {
    SCOPED_TRACE(std::string(rc.keyOid) + (rc.dstu7564 ? " DSTU 7564" : " GOST 34.311"));
    // New issuers for each row, because the identifier also decides the byte order in which the
    // certificate stores its key.
    ASSERT_NO_FATAL_FAILURE(MakeIssuers(rc.keyOid));
    BYTE number[] = {0x07};
    Blob nb = {sizeof number, number};
    PKIRef<IPKICRL> crl;
    ASSERT_TRUE(F()->CreateCRL(&m_now, &m_now, &nb, crl.out()));
    m_serial[19] = 0x42;
    ASSERT_TRUE(F()->AddCRLEntry(crl.get(), m_serial, &m_now, 1, nullptr));
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->SignCRL(crl.get(), m_ca.key, m_ca.cert, PKI_KEY_NATIONAL, rc.dstu7564, &out));
    Bytes der = Take(out);
    EXPECT_TRUE(Contains(der, Oid(rc.dstu7564 ? "1.2.804.2.1.1.1.1.3.6.1.1" : kNationalKeyOid)));

    // Decoding and checking are joined in one answer, and each call decodes its own copy.
    auto verifies = [&](const Bytes& encoded, IPKICertificate* issuer) {
      Blob b = AsBlob(encoded);
      PKIRef<IPKICRL> back;
      return F()->DecodeCRL(&b, back.out()) && F()->VerifyCRLSignature(back.get(), issuer);
    };
    EXPECT_TRUE(verifies(der, m_ca.cert));
    // The other CA has the same name and key identifier, so the refusal depends on its key.
    EXPECT_FALSE(verifies(der, m_other.cert));
    EXPECT_FALSE(verifies(ChangedSerial(der), m_ca.cert));
  }
}

TEST_F(NationalRevocation, OcspResponseSignedByDigestCodeIsCheckedAndAChangeFails) {
  ASSERT_NO_FATAL_FAILURE(MakeIssuers(kNationalKeyOid));
  // Code 0 takes the certificate's own (GOST 34.311); every DSTU 7564 code signs with the 256-bit hash.
  const struct {
    DWORD code;
    bool signs;
    // Codes 7, 8 and 9 all come back as 7, since they sign with the same 256-bit hash. Codes 2 and
    // 10 are refused at signing.
    DWORD stated;  // GetDSTU7564Code, 0 when absent
  } cases[] = {{0, true, 0}, {1, true, 0}, {7, true, 7}, {8, true, 7}, {9, true, 7}, {2, false, 0}, {10, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("digest code " + std::to_string(c.code));
    Bytes der;
    ASSERT_EQ(SignResponse(c.code, der), c.signs);
    if (!c.signs) continue;

    auto decoded = [&](const Bytes& encoded, PKIRef<IPKIOCSPResponse>& back) {
      Blob b = AsBlob(encoded);
      return F()->DecodeOCSPResponse(&b, back.out());
    };
    // Three separate objects, so that the outcome of one verification cannot influence the next.
    PKIRef<IPKIOCSPResponse> back, changed, wrong;
    ASSERT_TRUE(decoded(der, back) && decoded(der, wrong) && decoded(ChangedSerial(der), changed));
    EXPECT_TRUE(F()->VerifyOCSPResponseSignature(m_ca.cert, back.get()));
    EXPECT_FALSE(F()->VerifyOCSPResponseSignature(m_other.cert, wrong.get()));
    EXPECT_FALSE(F()->VerifyOCSPResponseSignature(m_ca.cert, changed.get()));
    PKIRef<IPKIOCSPResponseDSTU> dstu;
    ASSERT_EQ(back->QueryInterface(PKI_IID_OCSP_RESPONSE_DSTU, dstu.outVoid()), 0u);
    DWORD stated = 0;
    // Where no code is stated the call must report absence and leave the 0 set above.
    EXPECT_EQ(dstu->GetDSTU7564Code(&stated), c.stated ? 0u : (DWORD)PKI_E_ABSENT);
    EXPECT_EQ(stated, c.stated);
  }
}

// The responder's certificate carried in the response is found by its
// issuer-name hash in the standard encoding and in each alternative form,
// by a DSTU 7564 hash, and not by another hash or serial.
TEST_F(NationalRevocation, ResponderCertificateFoundByEachNameForm) {
  // One signed response is searched again and again with different name hashes and serials, and a
  // hit must return the CA certificate exactly as encoded.
  ASSERT_NO_FATAL_FAILURE(MakeIssuers(kNationalKeyOid));
  Bytes der;
  ASSERT_TRUE(SignResponse(1, der));
  Blob b = AsBlob(der);
  PKIRef<IPKIOCSPResponse> response;
  ASSERT_TRUE(F()->DecodeOCSPResponse(&b, response.out()));
  PKIRef<IPKIName> issuer;
  ASSERT_EQ(m_ca.cert->GetIssuerNameObject(issuer.out()), 0u);
  BYTE serial[20], otherSerial[20];
  ASSERT_EQ(m_ca.cert->GetSerialNumber(serial), 0u);
  memcpy(otherSerial, serial, 20);
  otherSerial[19] ^= 1;
  Blob own = {0, nullptr};
  ASSERT_EQ(m_ca.cert->Encode(&own), 0u);
  Bytes want = Take(own);

  IPKIFormatsLibrary* lib = m_env.Library();
  BYTE standard[32], utf8[32], printable[32], held[32], dstu[32], wrong[32];
  ASSERT_EQ(lib->HashNameObjectGOST(issuer.get(), standard), 0u);
  // The form numbers are 1 for UTF8String, 0 for PrintableString and 2 for the encoding as held.
  ASSERT_EQ(lib->HashNameObjectGOSTForm(issuer.get(), 1, utf8), 0u);
  ASSERT_EQ(lib->HashNameObjectGOSTForm(issuer.get(), 0, printable), 0u);
  ASSERT_EQ(lib->HashNameObjectGOSTForm(issuer.get(), 2, held), 0u);
  ASSERT_EQ(lib->HashNameObjectDSTU7564(issuer.get(), 32, dstu), 0u);
  // A fixed value that matches none of the hashes above, for the row that must not be found.
  memset(wrong, 0xEE, sizeof wrong);
  // The alternative forms really differ from the encoding as held.
  EXPECT_NE(memcmp(standard, utf8, 32), 0);
  EXPECT_NE(memcmp(standard, printable, 32), 0);
  const struct {
    const char* what;
    DWORD code;
    const BYTE* hash;
    const BYTE* serial;
    // The code decides which hash is compared, so the GOST hash under code 7 finds nothing. Under
    // code 12 the name hash is not a criterion, and the right serial is enough despite the wrong
    // hash.
    bool found;
  } rows[] = {{"standard", 1, standard, serial, true},       {"UTF8String form", 1, utf8, serial, true},
              {"PrintableString form", 1, printable, serial, true}, {"form as held", 1, held, serial, true},
              {"DSTU 7564", 7, dstu, serial, true},          {"another hash", 1, wrong, serial, false},
              {"GOST hash as DSTU 7564", 7, standard, serial, false}, {"another serial", 1, standard, otherSerial, false},
              {"no name criterion", 12, wrong, serial, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Blob out = {0, nullptr};
    BOOL found = F()->FindOCSPResponseCertificate(response.get(), nullptr, row.code, row.hash, row.serial, nullptr,
                                                  nullptr, &out);
    EXPECT_EQ(found != FALSE, row.found);
    if (found) {
      // Read only after a hit, since a failed search has no certificate to compare.
      EXPECT_EQ(Take(out), want);
    }
  }
}

}  // namespace
