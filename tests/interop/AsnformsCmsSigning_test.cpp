// Signers signed and verified through the real providers: national keys on
// several curves with both digest kinds, RSA and ECDSA keys made by OpenSSL,
// whose SignedData `openssl cms -verify` must accept. A changed content byte,
// a changed signed attribute or another key must fail.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>

#include "Certificate.h"
#include "CmsAttributes.h"
#include "CmsContentInfo.h"
#include "CmsSignedData.h"
#include "CmsSignerInfo.h"
#include "DerBuilder.h"
#include "Dstu4145CurveRecord.h"
#include "ProviderBridge.h"
#include "Dstu4145.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "algointl/IntlRecords.h"
#include "providers/ProviderStartup.h"

extern "C" {
// The library's C entry points are declared here by hand, so their signatures must match the
// definitions exactly: with C linkage the linker compares names alone and would not notice a
// changed parameter list.
DWORD PKIInitialize(void);
DWORD PKIGetInterface(IPKIFormatsLibrary** library);
DWORD PKIFinalize(void);
}

namespace asn {
namespace {

using der::Bytes;

// Copies a blob that the library allocated and gives it back through the library's own
// FreeLibraryBlob, so no test keeps a pointer into it. Call it once for each encoded blob, and
// never on the result of View, whose bytes belong to a vector.
Bytes Take(PKIBlob& b) {
  Bytes out(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return out;
}

// Borrows the vector's bytes without a copy. The vector must outlive the blob and must not be
// resized meanwhile, so a named variable is needed, not a temporary. The const_cast serves only
// the blob's non-const pointer type: hand the result to calls that read their input.
PKIBlob View(const Bytes& b) { return PKIBlob{(DWORD)b.size(), const_cast<BYTE*>(b.data())}; }

// Repeatable content: byte i is (37 * i + 11 + salt) mod 256, so Sample(3000, 5) starts 16, 53,
// 90. As 37 is odd, the bytes run through all 256 values before they repeat.
Bytes Sample(size_t n, int salt) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * 37 + 11 + salt);
  return v;
}

SYSTEMTIME Now() {
  SYSTEMTIME t = {};
  GetSystemTime(&t);
  return t;
}

// The library with both real providers handed over, as the adapter does.
class Providers : public ::testing::Environment {
 public:
  // `ready` turns true only when the library interface and both providers came up. Any failure
  // leaves it false and the CmsCrypto tests skip instead of failing. A library obtained before a
  // provider failed is kept, and TearDown releases it.
  void SetUp() override {
    PKIInitialize();
    if (PKIGetInterface(&library) != 0) return;
    if (CSPCreateAndInitialize() == 0 && CSPICreateAndInitialize() == 0) {
      library->SetCSP(ProviderFacades::National());
      library->SetCSPI(ProviderFacades::International());
      ready = true;
    }
  }
  // The order matters: the library first lets go of both providers and is released, then the
  // providers are destroyed, and the library is finalized last. Destroying a provider earlier
  // would leave the library holding a dead pointer.
  void TearDown() override {
    if (library) {
      library->SetCSP(nullptr);
      library->SetCSPI(nullptr);
      library->Release();
    }
    CSPIDestroy();
    CSPDestroy();
    PKIFinalize();
  }
  IPKIFormatsLibrary* library = nullptr;
  bool ready = false;
};

// Registered during static initialization, hence before the tests run. GoogleTest owns the
// environment and deletes it, so this pointer is only for looking at and must not be deleted here.
Providers* s_env = static_cast<Providers*>(::testing::AddGlobalTestEnvironment(new Providers));

class CmsCrypto : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from this function alone. A derived SetUp that calls this one has to look
  // at IsSkipped() itself before it goes on.
  void SetUp() override {
    if (!s_env->ready) GTEST_SKIP() << "the real providers are not available";
  }
  // `iid` must be the identifier of I: the object comes back through an untyped pointer, so the
  // compiler cannot catch a mismatch. A failed creation is recorded but does not stop the test,
  // which is why a caller should check the reference before using it.
  template <class I>
  Ref<I> Create(DWORD classId, DWORD iid) {
    Ref<I> p;
    EXPECT_EQ(s_env->library->CreateInstance(classId, iid, p.outVoid()), 0u) << classId;
    return Ref<I>(p.Detach());
  }
};

// Helpers that return a value have to use EXPECT, because GoogleTest's ASSERT macros return void.
// After a failed decode the test therefore goes on with a certificate object that holds nothing
// useful.
Ref<Certificate> DecodeCertificate(const Bytes& der) {
  Ref<Certificate> c(new Certificate);
  PKIBlob b = View(der);
  EXPECT_EQ(c->Decode(&b), 0u);
  return Ref<Certificate>(c.Detach());
}

// The signer's identifier and its signing-certificate reference, as the
// adapter makes them: a GOST 34.311 (kind 1), SHA (kind 2, bits) or DSTU
// 7564 (kind 3, bytes) hash of the certificate with issuer and serial.
Ref<CmsSignerInfo> NewSigner(Certificate* cert, DWORD kind, DWORD length, const BYTE* sbox) {
  // The result has its identifier, certificate reference, content type and signing time, but no
  // message digest. The caller must digest the content before signing, or the signature is refused
  // with PKI_E_EMPTY. `length` counts bits for kind 2 (256) and bytes for kind 3 (32), and is not
  // used for kind 1. `sbox` is read for kind 1 alone, so the SHA signers pass null.
  Ref<CmsSignerInfo> si(new CmsSignerInfo);
  // The serial number travels as a fixed field of 20 bytes, the longest that RFC 5280 allows for a
  // certificate.
  BYTE serial[20];
  EXPECT_EQ(cert->GetSerialNumber(serial), 0u);
  Ref<IPKIName> issuer;
  EXPECT_EQ(cert->GetIssuerNameObject(issuer.out()), 0u);
  EXPECT_EQ(si->SetIdentifier(3, issuer.get(), serial, nullptr), 0u);
  Ref<CmsAttributes> refs(new CmsAttributes);
  // Room for the longest digest used here, 64 bytes: SHA-512 or the longest DSTU 7564 case.
  BYTE h[64];
  if (kind == 1) {
    EXPECT_EQ(refs->HashCertificateGOST(cert, sbox, h), 0u);
    EXPECT_EQ(refs->AddGOSTEntry(h, TRUE, issuer.get(), serial), 0u);
  } else if (kind == 2) {
    EXPECT_EQ(refs->HashCertificateSHA(cert, length, h), 0u);
    EXPECT_EQ(refs->AddSHAEntry(h, length, TRUE, issuer.get(), serial), 0u);
  } else {
    EXPECT_EQ(refs->HashCertificateDSTU(cert, 3, length, h), 0u);
    EXPECT_EQ(refs->AddDSTUEntry(3, h, length, TRUE, issuer.get(), serial), 0u);
  }
  EXPECT_EQ(si->SetSignedAttributes(refs.get()), 0u);
  EXPECT_EQ(si->SetContentType(cms::kData), 0u);
  SYSTEMTIME t = Now();
  EXPECT_EQ(si->SetSigningTime(&t), 0u);
  return Ref<CmsSignerInfo>(si.Detach());
}

// A signer read back from its encoding, as a verifier gets it.
Ref<CmsSignerInfo> Reread(CmsSignerInfo* si) {
  // The round trip leaves behind whatever the signing object keeps in memory, so a later
  // verification rests on what the encoding carries. `der` is gone when this function returns, so
  // the signer handed back must not depend on that buffer.
  PKIBlob b{0, nullptr};
  EXPECT_EQ(si->EncodeSignerInfo(&b), 0u);
  Bytes der = Take(b);
  Ref<CmsSignerInfo> again(new CmsSignerInfo);
  PKIBlob in = View(der);
  EXPECT_EQ(again->DecodeSignerInfo(&in), 0u);
  return Ref<CmsSignerInfo>(again.Detach());
}

// The encoding of a signer with one byte of its signed message digest
// changed: the structure still decodes, the signature must not hold.
Ref<CmsSignerInfo> WithChangedDigest(CmsSignerInfo* si) {
  // The original signer is only read and stays valid; the change is made in a copy of its
  // encoding. The digest buffer length goes in as capacity and comes back as the real size, which
  // then bounds the search.
  BYTE digest[64];
  DWORD n = sizeof digest;
  EXPECT_EQ(si->GetMessageDigest(digest, &n), 0u);
  PKIBlob b{0, nullptr};
  EXPECT_EQ(si->EncodeSignerInfo(&b), 0u);
  Bytes der = Take(b);
  // The digest is found by its value rather than by parsing. Flipping one bit inside it changes no
  // length and no tag, so the DER still decodes and the failure has to come from the signature
  // check. The write is guarded because EXPECT_NE does not stop the function when nothing was
  // found.
  auto at = std::search(der.begin(), der.end(), digest, digest + n);
  EXPECT_NE(at, der.end());
  if (at != der.end()) *(at + 3) ^= 0x01;
  Ref<CmsSignerInfo> changed(new CmsSignerInfo);
  PKIBlob in = View(der);
  EXPECT_EQ(changed->DecodeSignerInfo(&in), 0u);
  return Ref<CmsSignerInfo>(changed.Detach());
}

// ---- National keys ----

// The to-be-signed part of a self-issued national certificate: the key under
// `keyAlgorithm` with the curve element `curve` (a named curve's OID or
// explicit parameters), signed with `signatureAlgorithm`.
Bytes NationalTbs(const char* keyAlgorithm, const Bytes& curve, const Bytes& key, const char* signatureAlgorithm,
                  int serial) {
  // The algorithm parameters are a sequence with the curve element and nothing else. No S-box is
  // written, so the one used later is what the library reports for such a key.
  Bytes alg = der::EncodeSequence({der::EncodeOidElement(keyAlgorithm), der::EncodeSequence({curve})});
  Bytes octets = der::EncodeOctetString(key);
  // The public key is wrapped twice: its bytes in an OCTET STRING, and that whole element in the
  // BIT STRING with 0 unused bits. Leaving out the inner wrapping would give the library the bare
  // key where it expects an element.
  Bytes spki = der::EncodeSequence({alg, der::EncodeBitString(octets.data(), octets.size(), 0)});
  NameValue name;
  EXPECT_TRUE(name.ParseText(L"C=UA, O=Тест, CN=Підписувач"));
  // The validity ends with 2049, the last year RFC 5280 writes as UTCTime, so both ends have the
  // same time type.
  der::Time from{2024, 1, 1, 0, 0, 0, 0, false}, to{2049, 12, 31, 23, 59, 59, 0, false};
  Bytes sigAlg = der::EncodeSequence({der::EncodeOidElement(signatureAlgorithm)});
  // Version 2 in the explicit [0] tag means X.509 v3. The same name is written as issuer and as
  // subject, which makes the certificate self-issued, and `sigAlg` must equal the algorithm
  // outside the signed part.
  return der::EncodeSequence({der::Encode(der::Context(0, true), der::EncodeInteger(2)), der::EncodeInteger(serial),
                              sigAlg, name.Encode(), der::EncodeSequence({der::EncodeTime(from), der::EncodeTime(to)}),
                              name.Encode(), spki});
}

// The certificate of `tbs` with the national signature value r || s.
Bytes SignedCertificate(const Bytes& tbs, const char* signatureAlgorithm, const Bytes& rs) {
  // The signature is an OCTET STRING inside the BIT STRING, the same double wrapping as the public
  // key. `signatureAlgorithm` has to be the one given to NationalTbs, or the two fields of the
  // certificate disagree.
  Bytes sig = der::EncodeOctetString(rs);
  return der::EncodeSequence({tbs, der::EncodeSequence({der::EncodeOidElement(signatureAlgorithm)}),
                              der::EncodeBitString(sig.data(), sig.size(), 0)});
}

Bytes NationalCertificate(const char* algorithm, const std::string& curveOid, const Bytes& key, int serial) {
  // The signature is 64 equal bytes and is not computed from the contents. Such a certificate
  // serves for its key, issuer, serial and hash; NationalByteOrder, which checks certificate
  // signatures, signs its own.
  return SignedCertificate(NationalTbs(algorithm, der::EncodeOidElement(curveOid), key, algorithm, serial), algorithm,
                           Bytes(64, 0x42));
}

// Counts the significant bits of a 72-byte big-endian number. With the first non-zero byte 0x04 at
// index 51, the start is (72 - 51) * 8 = 168, and five shifts bring its top bit up, which leaves
// 163. The inner loop ends because that byte is not zero. An all-zero number gives 0.
size_t BitLength(const BYTE be[72]) {
  for (size_t i = 0; i < 72; ++i)
    if (be[i]) {
      size_t bits = (72 - i) * 8;
      for (BYTE b = be[i]; !(b & 0x80); b <<= 1) --bits;
      return bits;
    }
  return 0;
}

// A private key d of the curve, little-endian in the provider's length.
Bytes PrivateKeyOf(const PKIDSTU4145Curve& curve, int salt) {
  // The length is rounded up to whole 16-bit words. For an order of 163 bits that is 2 * 11 = 22
  // bytes, of which (163 - 1) / 8 = 20 are filled, so d stays below 2^160 and thus below the
  // order. The two top bytes remain zero. Another salt gives another key on the same curve.
  size_t nBits = BitLength(curve.n);
  Bytes d(2 * ((nBits + 15) / 16), 0);
  // Below the order: every byte under its top bit.
  for (size_t i = 0; i < (nBits - 1) / 8; ++i) d[i] = (uint8_t)(0x5A + 13 * i + 29 * salt);
  // An odd d cannot be zero, whatever the salt makes of the other bytes.
  d[0] |= 1;
  return d;
}

// A key pair with everything a test needs around it: `params` and `sbox` are read back from
// `cert`, so hashing and signing use the same parameters a verifier takes from the certificate.
// `pub` is in the byte order of the certificate's algorithm.
struct NationalKey {
  Bytes d;  // little-endian, the provider's length
  Bytes pub;
  Ref<Certificate> cert;
  Ref<IPKIKeyParameters> params;
  BYTE sbox[64];
};

std::unique_ptr<NationalKey> MakeNationalKey(const char* algorithm, const std::string& curveOid, int salt) {
  // Works in two passes, since the private key depends on the curve's order and the certificate on
  // the public key. The first certificate carries eight arbitrary key bytes and is used for its
  // parameters; the second holds the real key under serial 100 + salt, so keys of different salts
  // also differ in serial. Null comes back when the parameters cannot be read, so callers must
  // assert the result.
  auto k = std::make_unique<NationalKey>();
  // A first certificate gives the curve as the library reads it.
  Ref<Certificate> probe = DecodeCertificate(NationalCertificate(algorithm, curveOid, Bytes(8, 1), 1));
  BYTE buf[PKI_NATIONAL_KEY_MAX];
  DWORD n = sizeof buf;
  Ref<IPKIKeyParameters> params;
  EXPECT_EQ(probe->GetNationalPublicKey(buf, &n, params.out()), 0u);
  if (!params) return nullptr;
  PKIDSTU4145Curve curve;
  EXPECT_EQ(params->GetParameters(&curve, nullptr, nullptr), 0u);
  k->d = PrivateKeyOf(curve, salt);
  EXPECT_EQ(bridge::DSTU4145PublicKey(curve, k->d.data(), (DWORD)k->d.size(), k->pub), 0u);
  *k->cert.out() = DecodeCertificate(NationalCertificate(algorithm, curveOid, k->pub, 100 + salt)).Detach();
  // `n` is the capacity on the way in and the key length on the way out. The first call changed
  // it, so it has to be set again.
  n = sizeof buf;
  EXPECT_EQ(k->cert->GetNationalPublicKey(buf, &n, k->params.out()), 0u);
  EXPECT_EQ(Bytes(buf, buf + n), k->pub);
  EXPECT_EQ(k->params->GetParameters(nullptr, nullptr, k->sbox), 0u);
  return k;
}

// One row of the matrix. `keyObject` picks the way to sign: SignEx with a private key object, or
// SignNational with the raw key bytes.
struct NationalCase {
  const char* algorithm;
  const char* curve;
  DWORD kind;    // 1 GOST 34.311, 3 DSTU 7564
  DWORD length;  // hash bytes
  bool keyObject;
};

// Signed attributes as DER has them: a SET OF in the order of its encodings.
void ExpectSortedSignedAttributes(CmsSignerInfo* si) {
  // An ASSERT here ends this helper but not the test that called it. The order is checked because
  // the signature covers the DER form of the attributes: a verifier that sorts them itself would
  // hash other bytes if the signer had not.
  PKIBlob b{0, nullptr};
  ASSERT_EQ(si->EncodeSignedAttributes(&b), 0u);
  const Bytes set(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  EXPECT_GE(ovtest::Items(set.data(), set.size()).size(), 2u);
  EXPECT_TRUE(ovtest::IsDerSetOf(set));
}

class NationalSigning : public CmsCrypto, public ::testing::WithParamInterface<NationalCase> {};

TEST_P(NationalSigning, RoundTripAndFailures) {
  const NationalCase& c = GetParam();
  auto key = MakeNationalKey(c.algorithm, c.curve, 1);
  // The second key lies on the same curve under the same algorithm, so when it fails to verify
  // below the reason is its value, not a different size or format.
  auto other = MakeNationalKey(c.algorithm, c.curve, 2);
  ASSERT_TRUE(key && other);
  const Bytes content = Sample(3000, 5);
  PKIBlob cb = View(content);

  Ref<CmsSignerInfo> si = NewSigner(key->cert.get(), c.kind, c.length, key->sbox);
  if (c.kind == 1)
    ASSERT_EQ(si->DigestContent(&cb, key->params.get()), 0u);
  else
    ASSERT_EQ(si->DigestContentEx(3, c.length, &cb), 0u);
  if (c.keyObject) {
    Ref<IPKIPrivateKey> pk = Create<IPKIPrivateKey>(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY);
    ASSERT_TRUE(pk);
    ASSERT_EQ(pk->SetNationalKey(key->d.data(), (DWORD)key->d.size(), key->params.get()), 0u);
    ASSERT_EQ(si->SignEx(pk.get(), c.kind, c.length), 0u);
  } else {
    ASSERT_EQ(si->SignNational(key->d.data(), (DWORD)key->d.size(), key->params.get()), 0u);
  }

  // These values must follow from the digest and signing calls, since no call in this test names
  // the signer's algorithms directly.
  DWORD kind = 0, length = 0;
  ASSERT_EQ(si->GetHashKind(&kind), 0u);
  ASSERT_EQ(si->GetHashLength(&length), 0u);
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(length, c.length);
  DWORD keyKind = 0;
  ASSERT_EQ(si->GetKeyKind(&keyKind), 0u);
  EXPECT_EQ(keyKind, (DWORD)PKI_KEY_NATIONAL);
  ExpectSortedSignedAttributes(si.get());

  // r || s in halves of ceil(N / 8) bytes, N the order's bits.
  PKIDSTU4145Curve curve;
  ASSERT_EQ(key->params->GetParameters(&curve, nullptr, nullptr), 0u);
  BYTE value[200];
  DWORD valueLength = sizeof value;
  ASSERT_EQ(si->GetSignature(value, &valueLength), 0u);
  Bytes rs;
  der::Reader vr(value, valueLength);
  ASSERT_TRUE(vr.ReadOctetString(rs) && vr.AtEnd());
  // AtEnd above proves that nothing follows the OCTET STRING. For an order of 163 bits the halves
  // are 21 bytes and the value 42, not the 44 bytes of a provider working in whole 16-bit words.
  EXPECT_EQ(rs.size(), 2 * ((BitLength(curve.n) + 7) / 8));

  Ref<CmsSignerInfo> read = Reread(si.get());
  const BYTE* pub = key->pub.data();
  DWORD pubLength = (DWORD)key->pub.size();
  IPKIKeyParameters* params = key->params.get();
  EXPECT_EQ(read->VerifyContent(&cb, pub, pubLength, params), 0u);
  EXPECT_EQ(read->VerifyContentEx(&cb, pub, pubLength, params), 0u);

  // The hash a caller computed elsewhere.
  BYTE digest[64];
  DWORD n = sizeof digest;
  ASSERT_EQ(read->GetMessageDigest(digest, &n), 0u);
  ASSERT_EQ(n, c.length);
  Bytes d(digest, digest + n);
  // The stored digest equals the hash of the content, as VerifyContent has just shown, so it can
  // stand for a hash that a caller made without the library.
  PKIBlob hb = View(d);
  EXPECT_EQ(read->VerifyHash(&hb, pub, pubLength, params), 0u);
  EXPECT_EQ(read->VerifyHashEx(c.kind, c.length, &hb, pub, pubLength, params), 0u);

  // Block by block, with the prepared state the caller walks the signers by.
  EXPECT_NE(read->GetPreparedState(), 0u);
  ASSERT_EQ(read->VerifySignedAttributes(pub, pubLength, params), 0u);
  if (c.kind == 1)
    ASSERT_EQ(read->StartDigest(params), 0u);
  else
    ASSERT_EQ(read->StartDigestEx(3, c.length), 0u);
  EXPECT_EQ(read->GetPreparedState(), 0u);
  // The content goes in as 1000 and then 2000 bytes, in order. The result must equal the digest
  // that was made of all 3000 bytes at once.
  PKIBlob first{1000, const_cast<BYTE*>(content.data())}, rest{(DWORD)content.size() - 1000,
                                                               const_cast<BYTE*>(content.data()) + 1000};
  ASSERT_EQ(read->UpdateDigest(&first), 0u);
  ASSERT_EQ(read->UpdateDigest(&rest), 0u);
  // FALSE leaves the signed message digest as it is, so CompareMessageDigest has two values to
  // compare: the signed one and the one just computed. TRUE is the signing form and stores the
  // result as the attribute.
  ASSERT_EQ(read->FinishDigest(FALSE), 0u);
  EXPECT_EQ(read->CompareMessageDigest(), 0u);
  // A signed attribute changed after the check leaves the signer unprepared.
  Ref<CmsSignerInfo> later = Reread(si.get());
  ASSERT_EQ(later->VerifySignedAttributes(pub, pubLength, params), 0u);
  ASSERT_EQ(later->StartDigestEx(c.kind, c.length), 0u);
  EXPECT_EQ(later->GetPreparedState(), 0u);
  SYSTEMTIME t = Now();
  t.wYear = 2031;
  ASSERT_EQ(later->SetSigningTime(&t), 0u);
  EXPECT_NE(later->GetPreparedState(), 0u);
  EXPECT_EQ(later->VerifySignedAttributes(pub, pubLength, params), (DWORD)PKI_E_SIGNATURE);

  // Failures: a changed content byte, a changed signed attribute, another key.
  Bytes changed = content;
  changed[1234] ^= 0x20;
  PKIBlob xb = View(changed);
  EXPECT_EQ(read->VerifyContent(&xb, pub, pubLength, params), (DWORD)PKI_E_SIGNATURE);
  // `read` has already finished one digest. A new start is allowed on it, and with the changed
  // content the comparison must now fail although the signed attributes are still good.
  ASSERT_EQ(read->StartDigestEx(c.kind, c.length), 0u);
  if (c.kind == 1) {
    ASSERT_EQ(read->StartDigest(params), 0u);
  }
  ASSERT_EQ(read->UpdateDigest(&xb), 0u);
  ASSERT_EQ(read->FinishDigest(FALSE), 0u);
  EXPECT_EQ(read->CompareMessageDigest(), (DWORD)PKI_E_SIGNATURE);
  Ref<CmsSignerInfo> tampered = WithChangedDigest(si.get());
  EXPECT_EQ(tampered->VerifySignedAttributes(pub, pubLength, params), (DWORD)PKI_E_SIGNATURE);
  // A failed attribute check must not leave the signer marked as ready, or a caller walking the
  // signers would go on to digest content for it.
  EXPECT_NE(tampered->GetPreparedState(), 0u);
  EXPECT_EQ(read->VerifyContent(&cb, other->pub.data(), (DWORD)other->pub.size(), other->params.get()),
            (DWORD)PKI_E_SIGNATURE);

  // A signature made elsewhere over the hash of the signed attributes: the
  // signer takes r || s and verifies like one it signed itself.
  Ref<CmsSignerInfo> ext = NewSigner(key->cert.get(), c.kind, c.length, key->sbox);
  if (c.kind == 1)
    ASSERT_EQ(ext->DigestContent(&cb, params), 0u);
  else
    ASSERT_EQ(ext->DigestContentEx(3, c.length, &cb), 0u);
  BYTE h[64];
  // The hash may be taken only after the content was digested: the message digest is one of the
  // signed attributes, and setting it later would change the bytes that this hash covers.
  if (c.kind == 1) {
    ASSERT_EQ(ext->HashSignedAttributesGOST(params, h), 0u);
  } else {
    ASSERT_EQ(ext->HashSignedAttributesEx(3, c.length, h), 0u);
  }
  // As the providers give it: little-endian halves of whole 16-bit words,
  // which may be longer than the stored form, whatever order the key has;
  // the signer names the little-endian order for it.
  PKIDSTU4145Curve providerOrder = curve;
  providerOrder.littleEndian = TRUE;
  bridge::Bytes made;
  ASSERT_EQ(bridge::DSTU4145SignHash(providerOrder, h, c.length, key->d.data(), (DWORD)key->d.size(), made), 0u);
  rs.assign(made.begin(), made.end());
  // The raw r || s is passed here, while the byte-order tests pass it already wrapped in an OCTET
  // STRING; the signer accepts both forms. The comparison below shows that the wrapping is added
  // and the halves keep their length: 44 raw bytes are stored as 46, with tag and length.
  ASSERT_EQ(ext->SetSignature(rs.data(), (DWORD)rs.size()), 0u);
  Ref<CmsSignerInfo> extRead = Reread(ext.get());
  EXPECT_EQ(extRead->VerifyContent(&cb, pub, pubLength, params), 0u);
  BYTE stored[200];
  DWORD storedLength = sizeof stored;
  ASSERT_EQ(extRead->GetSignature(stored, &storedLength), 0u);
  EXPECT_EQ(Bytes(stored, stored + storedLength), der::EncodeOctetString(rs));
  DWORD k = 0;
  ASSERT_EQ(extRead->GetKeyKind(&k), 0u);
  EXPECT_EQ(k, (DWORD)PKI_KEY_NATIONAL);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, NationalSigning,
    ::testing::Values(NationalCase{oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.0", 1, 32, false},
                      NationalCase{oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.0", 3, 32, true},
                      NationalCase{oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.6", 1, 32, true},
                      NationalCase{oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.6", 3, 48, false},
                      NationalCase{oids::kDstu4145Be, "1.2.804.2.1.1.1.1.3.1.1.2.5", 3, 64, true},
                      NationalCase{oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.9", 3, 64, true},
                      NationalCase{oids::kDstu4145Be, "1.2.804.2.1.1.1.1.3.1.1.2.9", 1, 32, false}));

TEST_F(CmsCrypto, NationalStreamingSignerAndCertificateHashes) {
  auto key = MakeNationalKey(oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.3", 3);
  ASSERT_TRUE(key);
  const Bytes content = Sample(777, 9);
  Ref<CmsSignerInfo> si = NewSigner(key->cert.get(), 1, 32, key->sbox);
  ASSERT_EQ(si->StartDigest(key->params.get()), 0u);
  PKIBlob cb = View(content);
  ASSERT_EQ(si->UpdateDigest(&cb), 0u);
  // TRUE stores the finished digest as the signed attribute. Without it the property below would
  // be absent and signing would stop with PKI_E_EMPTY.
  ASSERT_EQ(si->FinishDigest(TRUE), 0u);
  BOOL present = FALSE;
  ASSERT_EQ(si->HasProperty(PKI_PROPERTY_MESSAGE_DIGEST, &present), 0u);
  EXPECT_TRUE(present);
  ASSERT_EQ(si->SignNational(key->d.data(), (DWORD)key->d.size(), key->params.get()), 0u);
  EXPECT_EQ(Reread(si.get())->VerifyContent(&cb, key->pub.data(), (DWORD)key->pub.size(), key->params.get()), 0u);

  // The signing-certificate hashes are the hashes of the certificate's encoding.
  PKIBlob b{0, nullptr};
  ASSERT_EQ(key->cert->Encode(&b), 0u);
  Bytes der = Take(b);
  Ref<CmsAttributes> refs(new CmsAttributes);
  BYTE a[64], e[64];
  // Each hash is made twice, by the attributes object and by the bridge over the encoded
  // certificate, so an error in choosing the bytes to hash shows up. Mind the units: 48 for DSTU
  // 7564 counts bytes, while 384 for SHA counts bits, and both give 48 bytes.
  ASSERT_EQ(refs->HashCertificateGOST(key->cert.get(), key->sbox, a), 0u);
  ASSERT_EQ(bridge::GOST34311Hash(der.data(), der.size(), key->sbox, e), 0u);
  EXPECT_EQ(Bytes(a, a + 32), Bytes(e, e + 32));
  ASSERT_EQ(refs->HashCertificateDSTU(key->cert.get(), 3, 48, a), 0u);
  ASSERT_EQ(bridge::DSTU7564Hash(der.data(), der.size(), 48, e), 0u);
  EXPECT_EQ(Bytes(a, a + 48), Bytes(e, e + 48));
  ASSERT_EQ(refs->HashCertificateSHA(key->cert.get(), 384, a), 0u);
  ASSERT_EQ(bridge::SHAHash(384, der.data(), der.size(), e), 0u);
  EXPECT_EQ(Bytes(a, a + 48), Bytes(e, e + 48));
  // Lengths outside the digest's set are refused as arguments, 40 bytes for DSTU 7564 and 192 bits
  // for SHA, rather than rounded to a neighbour.
  EXPECT_EQ(refs->HashCertificateDSTU(key->cert.get(), 3, 40, a), (DWORD)PKI_E_INVALID_ARG);
  EXPECT_EQ(refs->HashCertificateSHA(key->cert.get(), 192, a), (DWORD)PKI_E_INVALID_ARG);
  EXPECT_EQ(refs->HashCertificateGOST(nullptr, key->sbox, a), (DWORD)PKI_E_INVALID_ARG);
}

// Certificate hashes are remembered for the signing-certificate reference:
// each answer is still the hash of those very bytes under that S-box, for
// more certificates and S-boxes than are kept, and none comes without a
// provider.
TEST_F(CmsCrypto, RememberedCertificateHashesFollowTheBytesAndTheSBox) {
  std::vector<std::unique_ptr<NationalKey>> keys;
  // Six certificates with two S-boxes make 12 different questions, asked in three rounds. The
  // first round meets each for the first time; the later ones repeat them after others have come
  // between, so stale or mixed-up answers would show.
  for (int salt = 1; salt <= 6; ++salt) {
    keys.push_back(MakeNationalKey(oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.6", salt));
    ASSERT_TRUE(keys.back());
  }
  // A second S-box: the first row's first two packed bytes swapped.
  BYTE swapped[64];
  memcpy(swapped, keys[0]->sbox, 64);
  std::swap(swapped[0], swapped[1]);
  Ref<CmsAttributes> refs(new CmsAttributes);
  for (int round = 0; round < 3; ++round)
    for (const auto& key : keys)
      for (const BYTE* sbox : {static_cast<const BYTE*>(key->sbox), static_cast<const BYTE*>(swapped)}) {
        PKIBlob b{0, nullptr};
        ASSERT_EQ(key->cert->Encode(&b), 0u);
        const Bytes der = Take(b);
        BYTE got[32], want[32];
        // The expected value comes straight from the bridge each time. The same certificate is
        // asked under both S-boxes in a row, so an answer remembered by certificate alone would
        // fail on the second.
        ASSERT_EQ(bridge::GOST34311Hash(der.data(), der.size(), sbox, want), 0u);
        ASSERT_EQ(refs->HashCertificateGOST(key->cert.get(), sbox, got), 0u);
        EXPECT_EQ(Bytes(got, got + 32), Bytes(want, want + 32)) << round;
      }
  BYTE a[32], b[32];
  ASSERT_EQ(refs->HashCertificateGOST(keys[0]->cert.get(), keys[0]->sbox, a), 0u);
  ASSERT_EQ(refs->HashCertificateGOST(keys[0]->cert.get(), swapped, b), 0u);
  // Shows that the swapped S-box really changes the hash. If both gave the same value, the loop
  // above could not tell a mix-up of S-boxes.
  EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
  // The provider is shared by the whole process, so it must be put back before anything can leave
  // the test. That is why the check in between is an EXPECT: an ASSERT would return early and
  // leave later tests without a provider. The hash asked for was computed just above, so a
  // remembered value must not be handed out either.
  CSP* provider = bridge::NationalProvider();
  bridge::SetNationalProvider(nullptr);
  EXPECT_NE(refs->HashCertificateGOST(keys[0]->cert.get(), keys[0]->sbox, a), 0u);
  bridge::SetNationalProvider(provider);
  ASSERT_EQ(refs->HashCertificateGOST(keys[0]->cert.get(), keys[0]->sbox, b), 0u);
}

// Private keys made elsewhere may hold d >= N or be longer than the
// provider's L bytes: d + N and d + 256 N sign as d and give d's public key,
// through the bridge and through a key object; N and 2 N are no keys.
TEST_F(CmsCrypto, NationalKeysAtOrAboveN) {
  for (const char* oid : {"1.2.804.2.1.1.1.1.3.1.1.2.6", "1.2.804.2.1.1.1.1.3.1.1.2.9"}) {
    SCOPED_TRACE(oid);
    auto key = MakeNationalKey(oids::kDstu4145Le, oid, 6);
    ASSERT_TRUE(key);
    PKIDSTU4145Curve curve;
    ASSERT_EQ(key->params->GetParameters(&curve, nullptr, nullptr), 0u);
    const size_t L = key->d.size();
    // The order is stored big-endian in 72 bytes, so its lowest byte is at index 71; the loop
    // turns it round. Two spare bytes leave room for d + 256 N, which is one byte longer than N,
    // and for a carry.
    Bytes n(L + 2, 0);
    for (size_t i = 0; i < L; ++i) n[i] = curve.n[71 - i];
    // a + (b << 8 * shift), little-endian, L + 2 bytes.
    auto add = [&](const Bytes& a, const Bytes& b, size_t shift) {
      // Addition byte by byte with carry: 0xF0 + 0x20 = 0x110 writes 0x10 and carries 1 into the
      // next byte. With shift 1, b[0] is added at r[1], which multiplies b by 256.
      Bytes r(L + 2, 0);
      unsigned carry = 0;
      for (size_t i = 0; i < r.size(); ++i) {
        carry += (i < a.size() ? a[i] : 0) + (i >= shift && i - shift < b.size() ? b[i - shift] : 0);
        r[i] = (uint8_t)carry;
        carry >>= 8;
      }
      return r;
    };
    const Bytes content = Sample(500, 7);
    PKIBlob cb = View(content);
    for (size_t shift : {0u, 1u}) {
      SCOPED_TRACE(shift);
      Bytes d = add(key->d, n, shift);
      Bytes pub;
      // Both sums equal d modulo N, and the base point has order N, so multiplying it by either
      // gives the same public key. A bridge that cut the number to L bytes instead of reducing it
      // could get another key.
      ASSERT_EQ(bridge::DSTU4145PublicKey(curve, d.data(), (DWORD)d.size(), pub), 0u);
      EXPECT_EQ(pub, key->pub);
      Ref<IPKIPrivateKey> pk = Create<IPKIPrivateKey>(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY);
      ASSERT_EQ(pk->SetNationalKey(d.data(), (DWORD)d.size(), key->params.get()), 0u);
      Ref<CmsSignerInfo> si = NewSigner(key->cert.get(), 1, 32, key->sbox);
      ASSERT_EQ(si->DigestContent(&cb, key->params.get()), 0u);
      ASSERT_EQ(si->SignEx(pk.get(), 1, 32), 0u);
      EXPECT_EQ(Reread(si.get())->VerifyContent(&cb, key->pub.data(), (DWORD)key->pub.size(), key->params.get()), 0u);
    }
    // Both are zero modulo N and would give the point at infinity as public key, so the bridge and
    // the key object must refuse them, even though the numbers themselves are not zero.
    for (const Bytes& zero : {n, add(n, n, 0)}) {
      Bytes pub;
      EXPECT_EQ(bridge::DSTU4145PublicKey(curve, zero.data(), (DWORD)zero.size(), pub), (DWORD)PKI_E_INVALID_ARG);
      Ref<IPKIPrivateKey> pk = Create<IPKIPrivateKey>(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY);
      EXPECT_EQ(pk->SetNationalKey(zero.data(), (DWORD)zero.size(), key->params.get()), (DWORD)PKI_E_INVALID_ARG);
    }
  }
}

// A signature with even r verifies under Q + T (T of order 2) on M257 when
// the key is taken as given; a certificate key Q + T must not verify it.
TEST_F(CmsCrypto, NationalKeyOfOrder2NDoesNotVerify) {
  auto key = MakeNationalKey(oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.6", 8);
  ASSERT_TRUE(key);
  // The index must name the same curve as the identifier given to MakeNationalKey, since the key
  // made there is decoded on this curve. The cofactor of 4 matters too: a point of order 2 exists
  // because the cofactor is even.
  auto c = ov::Dstu4145Curve::FromBuiltin(6);
  ASSERT_TRUE(c && c->Cofactor() == 4);
  ov::Dstu4145Curve::Point q, t, qt;
  ASSERT_TRUE(ov::Dstu4145::DecodePublicKey(*c, key->pub.data(), key->pub.size(), q));
  t.infinity = false;
  // On y^2 + xy = x^3 + Ax^2 + B the point with x = 0 has y = sqrt(B). Its negative is (x, x + y),
  // which is the point itself, so it has order 2. The code sets only y and the infinity flag and
  // relies on x being zero in a new Point.
  c->Field().Sqrt(t.y, c->B());
  c->Add(qt, q, t);
  Bytes qtKey(key->pub.size());
  ov::Dstu4145::EncodePublicKey(*c, qt, qtKey.data(), qtKey.size());
  const Bytes content = Sample(300, 9);
  PKIBlob cb = View(content);
  Ref<CmsSignerInfo> si;
  // Verification uses r times the key, and r(Q + T) = rQ + rT. When r is even, rT vanishes and Q +
  // T behaves just like Q, so an even r is needed for the test to mean anything. About half of the
  // signatures have one; with a fresh r each time, 64 tries all miss with a chance near 1 in 2^64.
  for (int i = 0; i < 64 && !si; ++i) {
    Ref<CmsSignerInfo> next = NewSigner(key->cert.get(), 1, 32, key->sbox);
    ASSERT_EQ(next->DigestContent(&cb, key->params.get()), 0u);
    ASSERT_EQ(next->SignNational(key->d.data(), (DWORD)key->d.size(), key->params.get()), 0u);
    BYTE value[200];
    DWORD n = sizeof value;
    ASSERT_EQ(next->GetSignature(value, &n), 0u);
    Bytes rs;
    der::Reader vr(value, n);
    ASSERT_TRUE(vr.ReadOctetString(rs) && !rs.empty());
    if (!(rs[0] & 1)) *si.out() = next.Detach();  // r comes first, little-endian
  }
  ASSERT_TRUE(si);
  Ref<CmsSignerInfo> read = Reread(si.get());
  // The signature is first shown to be good under the real key. Otherwise the refusal of Q + T
  // below would prove nothing.
  EXPECT_EQ(read->VerifyContent(&cb, key->pub.data(), (DWORD)key->pub.size(), key->params.get()), 0u);
  EXPECT_NE(read->VerifyContent(&cb, qtKey.data(), (DWORD)qtKey.size(), key->params.get()), 0u);
}

TEST_F(CmsCrypto, SigningNeedsADigestAndAKindThatFits) {
  auto key = MakeNationalKey(oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.0", 4);
  ASSERT_TRUE(key);
  Ref<CmsSignerInfo> si = NewSigner(key->cert.get(), 1, 32, key->sbox);
  // No message digest yet.
  EXPECT_EQ(si->SignNational(key->d.data(), (DWORD)key->d.size(), key->params.get()), (DWORD)PKI_E_EMPTY);
  const Bytes content = Sample(10, 1);
  PKIBlob cb = View(content);
  ASSERT_EQ(si->DigestContentSHA(256, &cb), 0u);
  // A SHA signer is not signed with a national key.
  EXPECT_EQ(si->SignNational(key->d.data(), (DWORD)key->d.size(), key->params.get()), (DWORD)PKI_E_NOT_SUPPORTED);
  Ref<IPKIPrivateKey> pk = Create<IPKIPrivateKey>(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY);
  ASSERT_EQ(pk->SetNationalKey(key->d.data(), (DWORD)key->d.size(), key->params.get()), 0u);
  // The signer now holds a SHA-256 digest. Kind 3 disagrees with that digest, and kind 2 with 256
  // bits agrees with it but not with the national key, so both calls are refused as arguments.
  EXPECT_EQ(si->SignEx(pk.get(), 3, 32), (DWORD)PKI_E_INVALID_ARG);
  EXPECT_EQ(si->SignEx(pk.get(), 2, 256), (DWORD)PKI_E_INVALID_ARG);
  // A refused start must not leave a half-open digest behind, so the update, finish and compare
  // that follow all report that there is nothing to work on.
  EXPECT_EQ(si->StartDigestEx(3, 40), (DWORD)PKI_E_INVALID_ARG);
  EXPECT_EQ(si->UpdateDigest(&cb), (DWORD)PKI_E_EMPTY);
  EXPECT_EQ(si->FinishDigest(TRUE), (DWORD)PKI_E_EMPTY);
  EXPECT_EQ(si->CompareMessageDigest(), (DWORD)PKI_E_EMPTY);
  PKIBlob shortHash{3, const_cast<BYTE*>(content.data())};
  EXPECT_EQ(si->SetDigestEx(3, 32, &shortHash), (DWORD)PKI_E_INVALID_ARG);
}

// ---- Byte order of national signatures ----
//
// Another implementation may write its certificate key under one byte-order
// identifier and sign under the other, with halves as long as the order needs
// or as long as the providers' 16-bit words. The signature's own algorithm
// names its order: every combination below verifies, and a changed byte
// fails. The curves are the published records with their explicit
// parameters in the order of the key identifier.

// The providers' r || s (little-endian halves of 2 * ceil(N / 16) bytes) with
// halves of `half` bytes, in the order `littleEndian` names: the big-endian
// family stores the reverse of the whole.
Bytes InOrder(const bridge::Bytes& rs, size_t half, bool littleEndian) {
  // For an order of 163 bits the providers give halves of 22 bytes. With `half` = 21 each loses
  // its top byte, which is zero; this must happen while the halves are still little-endian,
  // because there the top byte is the last one. Reversing the whole afterwards also swaps the
  // halves, so the big-endian form begins with s.
  size_t h = rs.size() / 2;
  Bytes out;
  for (size_t part = 0; part < 2; ++part) {
    Bytes x(rs.begin() + (ptrdiff_t)(part * h), rs.begin() + (ptrdiff_t)((part + 1) * h));
    x.resize(half, 0);  // what is cut off is zero: r, s < N
    out.insert(out.end(), x.begin(), x.end());
  }
  if (!littleEndian) std::reverse(out.begin(), out.end());
  return out;
}

const char* OrderOid(bool littleEndian) { return littleEndian ? oids::kDstu4145Le : oids::kDstu4145Be; }

// Curve record, key identifier LE, certificate signature LE, signer LE,
// halves of the providers' width (else of ceil(bits(N) / 8) bytes).
using OrderCase = std::tuple<const char*, bool, bool, bool, bool>;

class NationalByteOrder : public CmsCrypto, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(NationalByteOrder, TheSignatureAlgorithmNamesTheOrder) {
  const char* curveName = nullptr;
  bool keyLe = false, certLe = false, signerLe = false, wide = false;
  std::tie(curveName, keyLe, certLe, signerLe, wide) = GetParam();
  const ovtest::Dstu4145CurveRecord* rec = ovtest::Dstu4145CurveNamed(curveName);
  ASSERT_TRUE(rec) << curveName;
  PKIDSTU4145Curve curve = ovtest::CurveOf(*rec);
  // The flag makes the bridge write the public key in the order of the key's identifier. The curve
  // element chosen for the certificate has to follow the same flag, or the key and its parameters
  // would be read in different orders.
  curve.littleEndian = keyLe ? TRUE : FALSE;
  const Bytes d = PrivateKeyOf(curve, 3);
  bridge::Bytes pub;
  ASSERT_EQ(bridge::DSTU4145PublicKey(curve, d.data(), (DWORD)d.size(), pub), 0u);
  const Bytes tbs = NationalTbs(OrderOid(keyLe), keyLe ? rec->derLe : rec->derBe, pub,
                                OrderOid(certLe), 7);

  // The key is read under either identifier.
  Ref<Certificate> probe = DecodeCertificate(SignedCertificate(tbs, OrderOid(certLe), Bytes(64, 0x42)));
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD keyLength = sizeof key;
  Ref<IPKIKeyParameters> params;
  ASSERT_EQ(probe->GetNationalPublicKey(key, &keyLength, params.out()), 0u);
  ASSERT_EQ(Bytes(key, key + keyLength), pub);
  PKIDSTU4145Curve read;
  BYTE sbox[64];
  // The S-box is needed before the certificate can be signed, because its signature is made over a
  // GOST 34.311 hash. The first certificate is decoded to obtain it; the properly signed one is
  // built from the same `tbs` afterwards.
  ASSERT_EQ(params->GetParameters(&read, nullptr, sbox), 0u);
  EXPECT_EQ(read.littleEndian, curve.littleEndian);

  // Raw signatures come from the providers little-endian, then take the form.
  PKIDSTU4145Curve providerOrder = curve;
  providerOrder.littleEndian = TRUE;
  // For an order of 163 bits the wide half has 22 bytes and the short one 21. For 256 bits both
  // come to 32, so the two forms are then the same.
  const size_t half = wide ? 2 * ((BitLength(curve.n) + 15) / 16) : (BitLength(curve.n) + 7) / 8;
  auto sign = [&](const BYTE* hash, bool littleEndian) {
    bridge::Bytes rs;
    EXPECT_EQ(bridge::DSTU4145SignHash(providerOrder, hash, 32, d.data(), (DWORD)d.size(), rs), 0u);
    return InOrder(rs, half, littleEndian);
  };
  // A changed byte in the middle of the first stored half.
  auto changed = [&](Bytes v) {
    // The first stored half is r in the little-endian form and s in the big-endian one, so over
    // the matrix both numbers get changed. The length stays the same, which leaves the signature
    // check as the ground for refusal.
    v[half / 2] ^= 0x10;
    return v;
  };

  BYTE hash[32];
  ASSERT_EQ(bridge::GOST34311Hash(tbs.data(), tbs.size(), sbox, hash), 0u);
  const Bytes certSignature = sign(hash, certLe);
  Ref<Certificate> cert = DecodeCertificate(SignedCertificate(tbs, OrderOid(certLe), certSignature));
  EXPECT_EQ(cert->VerifyNational(key, keyLength, params.get()), 0u);
  Ref<Certificate> badCert = DecodeCertificate(SignedCertificate(tbs, OrderOid(certLe), changed(certSignature)));
  EXPECT_EQ(badCert->VerifyNational(key, keyLength, params.get()), (DWORD)PKI_E_SIGNATURE);

  const Bytes content = Sample(500, 2);
  PKIBlob cb = View(content);
  Ref<CmsSignerInfo> si = NewSigner(cert.get(), 1, 32, sbox);
  ASSERT_EQ(si->DigestContent(&cb, params.get()), 0u);
  ASSERT_EQ(si->HashSignedAttributesGOST(params.get(), hash), 0u);
  // The algorithm identifiers lie outside the signed attributes in CMS, so naming them after the
  // hash was taken does not change what is signed. The signer's order is set apart from those of
  // the key and the certificate, which is the point of the matrix.
  ASSERT_EQ(si->SetAlgorithms(cms::kGost34311, OrderOid(signerLe)), 0u);
  const Bytes signerSignature = sign(hash, signerLe);
  for (bool bad : {false, true}) {
    SCOPED_TRACE(bad ? "changed byte" : "as signed");
    Bytes value = der::EncodeOctetString(bad ? changed(signerSignature) : signerSignature);
    // The same signer is used for both rounds: setting a signature replaces the one before. The
    // attributes stay untouched, so the hash signed above holds for both.
    ASSERT_EQ(si->SetSignature(value.data(), (DWORD)value.size()), 0u);
    Ref<CmsSignerInfo> back = Reread(si.get());
    const DWORD expected = bad ? (DWORD)PKI_E_SIGNATURE : 0u;
    EXPECT_EQ(back->VerifyContent(&cb, key, keyLength, params.get()), expected);
    EXPECT_EQ(back->VerifySignedAttributes(key, keyLength, params.get()), expected);
  }
}

// Four curves and four independent flags give 4 * 16 = 64 cases.
INSTANTIATE_TEST_SUITE_P(Matrix, NationalByteOrder,
                         ::testing::Combine(::testing::Values("M163_PB", "M257_PB", "M307_PB", "M431_PB"),
                                            ::testing::Bool(), ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           auto order = [](bool le) { return le ? "LE" : "BE"; };
                           // GoogleTest needs names that are unique and made of letters, digits
                           // and underscores. The five parts ensure the first:
                           // M163_PB_keyLE_certBE_signerLE_wide names one case.
                           return std::string(std::get<0>(info.param)) + "_key" + order(std::get<1>(info.param)) +
                                  "_cert" + order(std::get<2>(info.param)) + "_signer" +
                                  order(std::get<3>(info.param)) + (std::get<4>(info.param) ? "_wide" : "_short");
                         });

// A national key signs only with a national digest: a signer naming SHA or a
// digest the profile does not know is refused, even when its signature holds
// over the hash that digest would give.
TEST_F(CmsCrypto, NationalSignerWithAForeignDigestIsRefused) {
  auto key = MakeNationalKey(oids::kDstu4145Le, "1.2.804.2.1.1.1.1.3.1.1.2.0", 5);
  ASSERT_TRUE(key);
  const Bytes content = Sample(300, 4);
  PKIBlob cb = View(content);
  PKIDSTU4145Curve curve;
  ASSERT_EQ(key->params->GetParameters(&curve, nullptr, nullptr), 0u);
  // In the first row the content and the attributes are really hashed with the SHA digest that is
  // named. In the other rows both are hashed with GOST 34.311 and the signer then names another
  // identifier, so the mathematics holds and the name alone must lead to refusal.
  struct Row {
    const char* digestOid;
    DWORD shaBits;  // the hash the signature is made over; 0 GOST 34.311
  } rows[] = {
      {cms::kSha256, 256},
      {"1.2.804.2.1.1.1.1.2.9", 0},
      {"1.2.804.2.1.1.1.1.2.1.1", 0},
      {"1.2.804.2.1.1.1.1.2.2.4", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.digestOid);
    Ref<CmsSignerInfo> si = NewSigner(key->cert.get(), 1, 32, key->sbox);
    BYTE h[64];
    if (row.shaBits) {
      ASSERT_EQ(si->DigestContentSHA(row.shaBits, &cb), 0u);
      ASSERT_EQ(si->HashSignedAttributesSHA(row.shaBits, h), 0u);
    } else {
      ASSERT_EQ(si->DigestContent(&cb, key->params.get()), 0u);
      ASSERT_EQ(si->HashSignedAttributesGOST(key->params.get(), h), 0u);
    }
    bridge::Bytes rs;
    ASSERT_EQ(bridge::DSTU4145SignHash(curve, h, 32, key->d.data(), (DWORD)key->d.size(), rs), 0u);
    // The digest name is put in after hashing and replaces the one that the digest call had set.
    // Done earlier, it could be overwritten again by that call.
    ASSERT_EQ(si->SetAlgorithms(row.digestOid, oids::kDstu4145Le), 0u);
    Bytes value = der::EncodeOctetString(Bytes(rs.begin(), rs.end()));
    ASSERT_EQ(si->SetSignature(value.data(), (DWORD)value.size()), 0u);
    Ref<CmsSignerInfo> back = Reread(si.get());
    const BYTE* pub = key->pub.data();
    DWORD pubLength = (DWORD)key->pub.size();
    EXPECT_NE(back->VerifyContent(&cb, pub, pubLength, key->params.get()), 0u);
    EXPECT_NE(back->VerifySignedAttributes(pub, pubLength, key->params.get()), 0u);
    BYTE digest[64];
    DWORD n = sizeof digest;
    ASSERT_EQ(back->GetMessageDigest(digest, &n), 0u);
    // The signer's own message digest is handed in as the hash, so a difference between hashes
    // cannot be the cause of the failure.
    Bytes given(digest, digest + n);
    PKIBlob hb = View(given);
    EXPECT_NE(back->VerifyHash(&hb, pub, pubLength, key->params.get()), 0u);
    // What the digest info reads agrees: never GOST 34.311 for these.
    uint32_t info[2] = {0, 0};
    DWORD kind = 0;
    // Two outcomes are accepted: the call fails, or it answers with something other than kind 1.
    // Only a report of GOST 34.311 would be wrong.
    if (back->GetDigestAlgorithmInfo(info) == 0) {
      EXPECT_NE(info[0], 1u);
    }
    if (back->GetHashKind(&kind) == 0) {
      EXPECT_NE(kind, 1u);
    }
  }
}

// Null, empty and unknown inputs give result codes before any provider call.
TEST(CmsSignerInputs, RefusedWithResultCodes) {
  // A plain test without the fixture, so it also runs where the providers are not available. All
  // rows share this one signer, in order: none may start a digest or store anything, or rows such
  // as "compare without digest" would no longer test what they say.
  Ref<CmsSignerInfo> si(new CmsSignerInfo);
  const BYTE k[8] = {1};
  // An RSA digest record holds the modulus bits and then the digest bits; 200 is no SHA length.
  const uint32_t badRecord[2] = {2048, 200};
  PKIBlob empty{0, nullptr}, junk{4, const_cast<BYTE*>(k)};
  BYTE out[64];
  struct Row {
    // Each call is wrapped so that it runs in the loop below and a failure prints the row's text.
    // The lambdas capture by reference and must not outlive this test.
    const char* what;
    std::function<DWORD()> call;
  } rows[] = {
      {"start without parameters", [&] { return si->StartDigest(nullptr); }},
      {"update before start", [&] { return si->UpdateDigest(&junk); }},
      {"update without data", [&] { return si->UpdateDigest(nullptr); }},
      {"finish before start", [&] { return si->FinishDigest(FALSE); }},
      {"compare without digest", [&] { return si->CompareMessageDigest(); }},
      {"digest without parameters", [&] { return si->DigestContent(&junk, nullptr); }},
      {"national sign without key", [&] { return si->SignNational(nullptr, 0, nullptr); }},
      {"national verify without key", [&] { return si->VerifyContent(&junk, nullptr, 0, nullptr); }},
      {"national hash without content", [&] { return si->VerifyHash(&empty, k, 8, nullptr); }},
      {"RSA digest of 200 bits", [&] { return si->StartDigestRSA(badRecord); }},
      {"RSA digest without record", [&] { return si->DigestContentRSA(nullptr, &junk); }},
      {"RSA hash of a wrong length", [&] {
         // The record is valid here, but the blob has 4 bytes where a 256-bit hash needs 32.
         const uint32_t r[2] = {2048, 256};
         return si->SetDigestRSA(r, &junk);
       }},
      {"RSA sign without key", [&] { return si->SignRSA(nullptr, 0, badRecord); }},
      {"RSA verify without key", [&] { return si->VerifyContentRSA(&junk, nullptr, 0); }},
      {"RSA record without digest", [&] {
         uint32_t r[2];
         return si->GetRSADigestRecord(r);
       }},
      {"SHA of 192 bits", [&] { return si->StartDigestSHA(192); }},
      {"SHA content without blob", [&] { return si->DigestContentSHA(256, nullptr); }},
      {"ECDSA sign without domain", [&] { return si->SignECDSA(k, 8, nullptr); }},
      {"ECDSA verify without domain", [&] { return si->VerifyContentECDSA(&junk, k, 8, nullptr); }},
      {"ECDSA key object missing", [&] { return si->SignECDSAWithKey(nullptr, 256); }},
      {"RSA key object missing", [&] { return si->SignRSAWithKey(nullptr, 0); }},
      {"Ex key object missing", [&] { return si->SignEx(nullptr, 3, 32); }},
      {"Ex kind 4", [&] { return si->StartDigestEx(4, 32); }},
      {"Ex DSTU 7564 of 40 bytes", [&] { return si->DigestContentEx(3, 40, &junk); }},
      {"hash of attributes not there", [&] { return si->HashSignedAttributesSHA(256, out); }},
      {"hash of attributes to null", [&] { return si->HashSignedAttributesEx(3, 32, nullptr); }},
      {"GOST hash of attributes without parameters", [&] { return si->HashSignedAttributesGOST(nullptr, out); }},
      {"verify attributes not there", [&] { return si->VerifySignedAttributesRSA(k, 8); }},
  };
  for (const Row& row : rows) EXPECT_NE(row.call(), 0u) << row.what;
  EXPECT_NE(si->GetPreparedState(), 0u);
  DWORD kind = 0, length = 0;
  // After all the refused calls the signer still answers with the values of a new one, kind 1 and
  // 32 bytes, so no failed call has left a SHA or DSTU 7564 choice behind.
  ASSERT_EQ(si->GetHashKind(&kind), 0u);
  ASSERT_EQ(si->GetHashLength(&length), 0u);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(length, 32u);
}

// ---- RSA and ECDSA keys made by OpenSSL ----

// openssl runs in the keys' folder, their output dropped.
using ovtest::ReadFile;
using ovtest::WriteFile;
int Shell(const std::string& cmd) { return ovtest::RunQuiet(cmd); }

// `newkey` goes into the command line unquoted, so it can carry further options, as the EC rows do
// with -pkeyopt.
struct InternationalCase {
  const char* name;
  const char* newkey;  // openssl req -newkey argument
  DWORD kind;          // PKI_KEY_RSA or PKI_KEY_ECDSA
  DWORD bits;          // digest bits
  bool keyObject;      // 4247 with the key object, or the key value
};

class InternationalSigning : public CmsCrypto, public ::testing::WithParamInterface<InternationalCase> {
 protected:
  void SetUp() override {
    CmsCrypto::SetUp();
    // The skip in the base SetUp returned only from that function, so it is checked again before
    // work that needs the providers.
    if (IsSkipped()) return;
    if (Shell("openssl version") != 0) GTEST_SKIP() << "no openssl";
    const InternationalCase& c = GetParam();
    key = dir.Path("key.pem"), cert = dir.Path("cert.pem");
    // The certificate is self-signed, which lets the tests pass it to openssl as its own trust
    // anchor. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_EQ(Shell(std::string("openssl req -x509 -nodes -newkey ") + c.newkey + " -keyout " + key + " -out " + cert +
                    " -days 30 -subj '/C=UA/O=Interop/CN=" + c.name + "'"),
              0);
    // The key is converted to unencrypted PKCS #8 in DER, since LoadPrivateKeyInfo takes a
    // PrivateKeyInfo, not PEM.
    ASSERT_EQ(Shell("openssl pkcs8 -topk8 -nocrypt -in " + key + " -outform DER -out " + dir.Path("key.p8")), 0);
    ASSERT_EQ(Shell("openssl x509 -in " + cert + " -outform DER -out " + dir.Path("cert.der")), 0);
    Bytes p8 = ReadFile(dir.Path("key.p8"));
    *certificate.out() = DecodeCertificate(ReadFile(dir.Path("cert.der"))).Detach();
    *pk.out() = Create<IPKIPrivateKey>(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY).Detach();
    PKIBlob pb = View(p8);
    ASSERT_EQ(pk->LoadPrivateKeyInfo(&pb), 0u);
    ov::SecureWipe(p8.data(), p8.size());
    // A byte buffer the size of the ECDSA parameter structure, passed to the library as plain
    // memory. It stays zero for RSA keys, where nothing reads it.
    domain.assign(sizeof(IntlECDSAParameters), 0);
    if (c.kind == PKI_KEY_RSA) {
      pubLength = sizeof pub;
      ASSERT_EQ(certificate->GetRSAPublicKey(pub, &pubLength), 0u);
    } else {
      WORD n = 0;
      ASSERT_EQ(certificate->GetECDSAPublicKey(pub, &n, nullptr), 0u);
      pubLength = n;
      // The domain parameters come from the key object's second interface, and the private value
      // comes with them. Only the domain is wanted at this point, so the value is wiped at once.
      Ref<IPKIPrivateKey2> pk2;
      ASSERT_EQ(pk->QueryInterface(PKI_IID_PRIVATE_KEY2, pk2.outVoid()), 0u);
      BYTE d[PKI_ECDSA_PRIVATE_KEY_MAX];
      DWORD dn = sizeof d;
      ASSERT_EQ(pk2->GetECDSAKey(d, &dn, nullptr, nullptr, domain.data()), 0u);
      ov::SecureWipe(d, sizeof d);
    }
  }
  // Declared first, so it is destroyed after the members below and the folder's object lives as
  // long as the fixture. The files of both key formats stay there for the openssl commands in the
  // tests.
  ovtest::TempFolder dir{"asnforms_cms_"};
  std::string key, cert;
  Ref<Certificate> certificate;
  Ref<IPKIPrivateKey> pk;
  BYTE pub[PKI_RSA_KEY_MAX];
  DWORD pubLength = 0;
  std::vector<BYTE> domain;
};

TEST_P(InternationalSigning, OpenSSLVerifiesWhatWeSign) {
  const InternationalCase& c = GetParam();
  const Bytes content = Sample(2500, 3);
  PKIBlob cb = View(content);
  // The SHA kind does not use an S-box, hence the null.
  Ref<CmsSignerInfo> si = NewSigner(certificate.get(), 2, c.bits, nullptr);
  // The key-object cases digest at once, the others in blocks.
  PKIBlob head{700, const_cast<BYTE*>(content.data())}, tail{(DWORD)content.size() - 700,
                                                              const_cast<BYTE*>(content.data()) + 700};
  if (c.kind == PKI_KEY_RSA) {
    // The record pairs the size of the key with the digest, for example {2048, 256}, and is given
    // to the signer when the digest starts, before the private key is seen.
    uint32_t record[2] = {static_cast<uint32_t>(bridge::RSAModulusBits(pub, pubLength)),
                          static_cast<uint32_t>(c.bits)};
    if (c.keyObject) {
      ASSERT_EQ(si->DigestContentRSA(record, &cb), 0u);
    } else {
      ASSERT_EQ(si->StartDigestRSA(record), 0u);
      ASSERT_EQ(si->UpdateDigest(&head), 0u);
      ASSERT_EQ(si->UpdateDigest(&tail), 0u);
      ASSERT_EQ(si->FinishDigest(TRUE), 0u);
    }
    if (c.keyObject) {
      ASSERT_EQ(si->SignRSAWithKey(pk.get(), 0), 0u);
    } else {
      std::vector<BYTE> value(4800);
      DWORD n = (DWORD)value.size();
      uint32_t keyRecord[2];
      ASSERT_EQ(pk->GetRSAKey(value.data(), &n, keyRecord), 0u);
      ASSERT_EQ(si->SignRSA(value.data(), n, keyRecord), 0u);
      ov::SecureWipe(value.data(), value.size());
    }
  } else {
    if (c.keyObject) {
      ASSERT_EQ(si->DigestContentSHA(c.bits, &cb), 0u);
    } else {
      ASSERT_EQ(si->StartDigestSHA(c.bits), 0u);
      ASSERT_EQ(si->UpdateDigest(&head), 0u);
      ASSERT_EQ(si->UpdateDigest(&tail), 0u);
      ASSERT_EQ(si->FinishDigest(TRUE), 0u);
    }
    if (c.keyObject) {
      ASSERT_EQ(si->SignECDSAWithKey(pk.get(), c.bits), 0u);
    } else {
      Ref<IPKIPrivateKey2> pk2;
      ASSERT_EQ(pk->QueryInterface(PKI_IID_PRIVATE_KEY2, pk2.outVoid()), 0u);
      BYTE d[PKI_ECDSA_PRIVATE_KEY_MAX];
      DWORD dn = sizeof d;
      // The length is capacity going in and the real key length coming out, and that length is
      // what SignECDSA gets. The private value is wiped after signing.
      ASSERT_EQ(pk2->GetECDSAKey(d, &dn, nullptr, nullptr, domain.data()), 0u);
      ASSERT_EQ(si->SignECDSA(d, dn, domain.data()), 0u);
      ov::SecureWipe(d, sizeof d);
    }
  }
  DWORD keyKind = 0;
  ASSERT_EQ(si->GetKeyKind(&keyKind), 0u);
  EXPECT_EQ(keyKind, c.kind);
  ExpectSortedSignedAttributes(si.get());
  uint32_t info[2];
  ASSERT_EQ(si->GetDigestAlgorithmInfo(info), 0u);
  EXPECT_EQ(info[1], c.bits);

  // Our own verification, over content, hash and in blocks.
  Ref<CmsSignerInfo> read = Reread(si.get());
  BYTE digest[64];
  DWORD dl = sizeof digest;
  ASSERT_EQ(read->GetMessageDigest(digest, &dl), 0u);
  Bytes hash(digest, digest + dl);
  PKIBlob hb = View(hash);
  Bytes changed = content;
  changed[7] ^= 1;
  PKIBlob xb = View(changed);
  Ref<CmsSignerInfo> tampered = WithChangedDigest(si.get());
  if (c.kind == PKI_KEY_RSA) {
    EXPECT_EQ(read->VerifyContentRSA(&cb, pub, pubLength), 0u);
    uint32_t record[2];
    ASSERT_EQ(read->GetRSADigestRecord(record), 0u);
    EXPECT_EQ(record[0], bridge::RSAModulusBits(pub, pubLength));
    EXPECT_EQ(record[1], c.bits);
    EXPECT_EQ(read->VerifyHashRSA(record, &hb, pub, pubLength), 0u);
    ASSERT_EQ(read->VerifySignedAttributesRSA(pub, pubLength), 0u);
    // The digest is started here and the changed content is checked in between, by a call that
    // hashes for itself. The common part below then expects the signer still prepared and the
    // running digest still fit for the good content, so a whole-content check must not disturb a
    // digest in progress.
    ASSERT_EQ(read->StartDigestRSA(record), 0u);
    EXPECT_EQ(read->VerifyContentRSA(&xb, pub, pubLength), (DWORD)PKI_E_SIGNATURE);
    EXPECT_EQ(tampered->VerifySignedAttributesRSA(pub, pubLength), (DWORD)PKI_E_SIGNATURE);
  } else {
    EXPECT_EQ(read->VerifyContentECDSA(&cb, pub, pubLength, domain.data()), 0u);
    EXPECT_EQ(read->VerifyHashECDSA(c.bits, &hb, pub, pubLength, domain.data()), 0u);
    ASSERT_EQ(read->VerifySignedAttributesECDSA(pub, pubLength, domain.data()), 0u);
    ASSERT_EQ(read->StartDigestSHA(c.bits), 0u);
    EXPECT_EQ(read->VerifyContentECDSA(&xb, pub, pubLength, domain.data()), (DWORD)PKI_E_SIGNATURE);
    EXPECT_EQ(tampered->VerifySignedAttributesECDSA(pub, pubLength, domain.data()), (DWORD)PKI_E_SIGNATURE);
  }
  EXPECT_EQ(read->GetPreparedState(), 0u);
  ASSERT_EQ(read->UpdateDigest(&cb), 0u);
  ASSERT_EQ(read->FinishDigest(FALSE), 0u);
  EXPECT_EQ(read->CompareMessageDigest(), 0u);
  BYTE attrHash[64];
  ASSERT_EQ(read->HashSignedAttributesSHA(c.bits, attrHash), 0u);
  ASSERT_EQ(read->HashSignedAttributesEx(2, c.bits, attrHash + 0), 0u);

  // The SignedData, attached, detached and split around its content as a
  // file is signed in blocks, for openssl cms -verify.
  enum Form { kAttached, kDetached, kSplit };
  for (Form form : {kAttached, kDetached, kSplit}) {
    const bool attached = form != kDetached;
    Ref<CmsSignedData> sd(new CmsSignedData);
    char oid[64];
    ASSERT_EQ(si->GetAlgorithms(oid, sizeof oid, nullptr, 0), 0u);
    // SignedData lists the digest algorithms of its signers ahead of the content, so that a
    // verifier can hash in one pass. RFC 5652 lets a verifier reject a signer whose digest is not
    // listed.
    ASSERT_EQ(sd->AddDigestAlgorithm(oid), 0u);
    ASSERT_EQ(sd->SetContentType(cms::kData), 0u);
    if (form == kAttached) {
      ASSERT_EQ(sd->SetContent(&cb), 0u);
    }
    ASSERT_EQ(sd->AddSigner(si.get()), 0u);
    ASSERT_EQ(sd->AddCertificate(certificate.get()), 0u);
    Ref<CmsContentInfo> ci(new CmsContentInfo);
    ASSERT_EQ(ci->SetType(cms::kSignedData), 0u);
    PKIBlob b{0, nullptr};
    if (form == kSplit) {
      // The content itself is not given, but the outer DER lengths must count it, so its size has
      // to be declared before encoding. The encoding then comes out with a gap where the content
      // belongs.
      ASSERT_EQ(sd->DeclareContentLength(content.size()), 0u);
      ASSERT_EQ(ci->SetSplitContent(sd.get()), 0u);
      ASSERT_EQ(ci->EncodeSplit(&b), 0u);
      Bytes split = Take(b);
      PKIBlob all = View(split);
      ULONGLONG start = 0, inner = 0, end = 0, needed = 0, at = 0;
      // The place is found in two steps. This call finds where the SignedData begins, `inner`; the
      // second runs on the bytes from there and gives `at`, relative to that start. The content
      // thus goes in at inner + at: offsets of 20 and 30 would put it at byte 50.
      ASSERT_EQ(ci->LocateContent(&all, &start, &inner, &end, &needed), 0u);
      Ref<CmsSignedData> fresh(new CmsSignedData);
      PKIBlob rest{(DWORD)(split.size() - inner), split.data() + inner};
      ASSERT_EQ(fresh->LocateContent(&rest, &start, &at, &end, &needed), 0u);
      // Header, content and the remainder with certificates and signers are joined in that order.
      // The result must be the same kind of file as the attached form, since openssl reads it
      // without being told of the split.
      Bytes whole(split.begin(), split.begin() + (ptrdiff_t)(inner + at));
      whole.insert(whole.end(), content.begin(), content.end());
      whole.insert(whole.end(), split.begin() + (ptrdiff_t)(inner + at), split.end());
      WriteFile(dir.Path("sig.der"), whole);
    } else {
      ASSERT_EQ(ci->SetContent(sd.get()), 0u);
      ASSERT_EQ(ci->Encode(&b), 0u);
      WriteFile(dir.Path("sig.der"), Take(b));
    }
    WriteFile(dir.Path("data.bin"), content);
    WriteFile(dir.Path("changed.bin"), changed);
    // -binary keeps openssl from converting line endings, which would change the bytes that were
    // hashed. The split form counts as attached here, so its content is also read back from
    // out.bin and compared.
    std::string verify = "openssl cms -verify -binary -inform DER -in " + dir.Path("sig.der") + " -CAfile " + cert +
                         " -out " + dir.Path("out.bin");
    std::string detached = attached ? "" : " -content " + dir.Path("data.bin");
    EXPECT_EQ(Shell(verify + detached), 0) << form;
    if (attached) {
      EXPECT_EQ(ReadFile(dir.Path("out.bin")), content);
    } else {
      // The detached form is also tried with the changed file. This shows that openssl really
      // hashes the content given to it and does not merely accept the structure.
      EXPECT_NE(Shell(verify + " -content " + dir.Path("changed.bin")), 0);
    }
  }
}

TEST_P(InternationalSigning, WeVerifyWhatOpenSSLSigns) {
  const InternationalCase& c = GetParam();
  const Bytes content = Sample(1800, 8);
  WriteFile(dir.Path("data.bin"), content);
  // Digest bits turned into openssl's names; any size not listed falls to sha256, so a new case
  // with another size needs its own branch.
  const char* md = c.bits == 160 ? "sha1" : c.bits == 384 ? "sha384" : c.bits == 512 ? "sha512" : "sha256";
  for (bool attached : {true, false}) {
    // openssl makes a detached signature unless -nodetach is given, so both forms come from one
    // command. The HasContent check below confirms which one was read.
    ASSERT_EQ(Shell("openssl cms -sign -binary -outform DER -in " + dir.Path("data.bin") + " -signer " + cert +
                    " -inkey " + key + " -md " + md + (attached ? " -nodetach" : "") + " -out " + dir.Path("theirs.der")),
              0);
    Bytes der = ReadFile(dir.Path("theirs.der"));
    Ref<CmsContentInfo> ci(new CmsContentInfo);
    PKIBlob b = View(der);
    ASSERT_EQ(ci->Decode(&b), 0u);
    Ref<IPKISignedData> sd;
    ASSERT_EQ(ci->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()), 0u);
    BOOL has = FALSE;
    ASSERT_EQ(sd->HasContent(&has), 0u);
    EXPECT_EQ(has != FALSE, attached);
    Ref<IPKISignerInfo> signer;
    ASSERT_EQ(sd->GetSigner(0, signer.out()), 0u);
    Ref<IPKISignerInfoEx> ex;
    // The verifying calls for RSA and ECDSA belong to the extended interface, while the signed
    // data hands out the basic one. The content is passed in for both forms, also when the file
    // already carries it.
    ASSERT_EQ(signer->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()), 0u);
    uint32_t info[2];
    ASSERT_EQ(ex->GetDigestAlgorithmInfo(info), 0u);
    EXPECT_EQ(info[1], c.bits);
    Bytes changed = content;
    changed[100] ^= 4;
    PKIBlob cb = View(content), xb = View(changed);
    if (c.kind == PKI_KEY_RSA) {
      EXPECT_EQ(ex->VerifyContentRSA(&cb, pub, pubLength), 0u);
      EXPECT_EQ(ex->VerifyContentRSA(&xb, pub, pubLength), (DWORD)PKI_E_SIGNATURE);
    } else {
      EXPECT_EQ(ex->VerifyContentECDSA(&cb, pub, pubLength, domain.data()), 0u);
      EXPECT_EQ(ex->VerifyContentECDSA(&xb, pub, pubLength, domain.data()), (DWORD)PKI_E_SIGNATURE);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InternationalSigning,
    ::testing::Values(InternationalCase{"RSA2048-SHA256", "rsa:2048", PKI_KEY_RSA, 256, true},
                      InternationalCase{"RSA2048-SHA512", "rsa:2048", PKI_KEY_RSA, 512, false},
                      InternationalCase{"RSA1024-SHA1", "rsa:1024", PKI_KEY_RSA, 160, true},
                      InternationalCase{"P256-SHA256", "ec -pkeyopt ec_paramgen_curve:prime256v1", PKI_KEY_ECDSA,
                                        256, true},
                      InternationalCase{"P384-SHA384", "ec -pkeyopt ec_paramgen_curve:secp384r1", PKI_KEY_ECDSA, 384,
                                        false},
                      InternationalCase{"P521-SHA512", "ec -pkeyopt ec_paramgen_curve:secp521r1", PKI_KEY_ECDSA, 512,
                                        true}),
    [](const ::testing::TestParamInfo<InternationalCase>& info) {
      // GoogleTest does not accept a hyphen in a parameter name, so RSA2048-SHA256 becomes
      // RSA2048_SHA256. The unchanged name still goes into the certificate's subject.
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

}  // namespace
}  // namespace asn
