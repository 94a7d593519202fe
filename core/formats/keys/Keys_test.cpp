// Name hashes and key objects of SPKIFormats over the real asnforms and the
// real providers: identifiers and parameter objects set into a private-key
// object, the RSA key and its identifier, and a national signature checked
// with a certificate's key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Dstu4145CurveRecord.h"
#include "Dstu4145Curves.h"
#include "VectorFile.h"
#include "algobase/Dstu4145Records.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCurveRecords.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "../asnforms/src/TestKeys.h"

namespace {

using spkisigning::Bytes;

using spkicurves::Curve;
using spkicurves::CurveNamed;

// Each test gets its own signing environment. m_f and m_lib are borrowed from it, so the tests
// release the objects they create but not these two.
class SPKIFormatsKeys : public ::testing::Test {
 protected:
  // An environment that cannot start skips the test with the reason instead of failing it.
  void SetUp() override {
    std::string why;
    if (!m_env.Start(&why)) GTEST_SKIP() << why;
    m_f = m_env.Formats();
    m_lib = m_env.Library();
  }
  // A key pair of the curve from the national provider.
  void KeyPair(Curve& c, BYTE* d, Bytes& pub) {
    // The provider writes into a 76-byte buffer, and only the bytes the degree needs are kept:
    // (257 + 7) / 8 = 33 for M257_PB and 21 for a degree of 163. This is the same rounding
    // BuildKeyObjects applies when it reads the key.
    BYTE pub76[76] = {0};
    ASSERT_EQ(m_env.NationalProvider()->DSTU4145GenerateKeys(&c.parameters, &c.record, d, pub76), 0u);
    pub.assign(pub76, pub76 + (c.parameters.M + 7) / 8);
  }
  // The named curve from the vector file and a key pair on it.
  void KeyPairOn(const char* name, Curve& c, BYTE* d, Bytes& pub) {
    c = CurveNamed(name);
    // A keyBytes of zero means the name was not found. An ASSERT here only leaves this helper,
    // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(c.keyBytes, 0u) << "no curve " << name;
    KeyPair(c, d, pub);
  }
  // Hashes directly with the provider, so expected values do not pass through the code under test.
  // Zero is success.
  BYTE Gost(const Bytes& b, BYTE out[32]) {
    return (BYTE)m_env.NationalProvider()->GOST34311HashData(b.data(), (DWORD)b.size(), nullptr, nullptr, out);
  }

  spkisigning::SigningEnvironment m_env;
  SPKIFormats* m_f = nullptr;
  IPKIFormatsLibrary* m_lib = nullptr;
};

// Shows that both name hashes cover the encoded name: the same text is encoded through a name
// object, hashed directly by each provider, and the results are compared.
TEST_F(SPKIFormatsKeys, NameTextsHashOverTheirEncoding) {
  BYTE gost[32], sha[20], direct[32];
  ASSERT_TRUE(m_f->ConvertNameText("C=UA, CN=Test", gost));
  ASSERT_TRUE(m_f->ConvertNameTextLimited("C=UA, CN=Test", sha));
  IPKIName* name = nullptr;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, (void**)&name), 0u);
  ASSERT_EQ(name->SetText(L"C=UA, CN=Test"), 0u);
  Blob enc = {0, nullptr};
  ASSERT_EQ(name->Encode(&enc), 0u);
  // The encoding is copied so that the library's blob can be freed before the checks, which might
  // end the test early.
  Bytes der(enc.data, enc.data + enc.length);
  m_lib->FreeBlob(&enc);
  name->Release();
  ASSERT_EQ(Gost(der, direct), 0);
  EXPECT_EQ(0, memcmp(gost, direct, 32));
  // The 32-byte buffer is used a second time, but SHA at 160 bits fills only 20 bytes, so only 20
  // are compared.
  ASSERT_EQ(m_env.InternationalProvider()->SHAHashData(der.data(), (DWORD)der.size(), 160, direct), 0u);
  EXPECT_EQ(0, memcmp(sha, direct, 20));
  EXPECT_FALSE(m_f->ConvertNameText(nullptr, gost));
  // Valid text that is not a distinguished name has to fail in the library.
  EXPECT_FALSE(m_f->ConvertNameText("not a name", gost));
}

// One key object goes through three builds in turn: signing from the public key, key agreement
// from the record this produced, and signing again with the derived identifier. The order matters,
// because the second build reads the first one's record.
TEST_F(SPKIFormatsKeys, SigningAndKeyAgreementObjects) {
  Curve c;
  BYTE d[64] = {0};
  Bytes pub;
  ASSERT_NO_FATAL_FAILURE(KeyPairOn("M257_PB", c, d, pub));
  ASSERT_EQ(c.keyBytes, 32u);
  // Only the public half is used from here on, so the private value is cleared at once.
  memset(d, 0, sizeof d);
  BYTE expected[32];
  ASSERT_EQ(Gost(pub, expected), 0);

  IPKIPrivateKey* key = nullptr;
  ASSERT_TRUE(m_f->CreatePrivateKeyObject(&key));
  PKIKeyDataRecord record = {};
  // With no separate key list the parameters go into the key itself, and the record comes back
  // owned by the test.
  ASSERT_TRUE(m_f->BuildKeyObjects(key, nullptr, pub.data(), &c.parameters, &c.record, FALSE, nullptr, &record));
  ASSERT_EQ(record.identifier.length, 32u);
  EXPECT_EQ(0, memcmp(record.identifier.data, expected, 32));
  IPKIKeyIdentifier* id = nullptr;
  BYTE value[32];
  // The identifier is read back from the key object as well, since a correct record alone would
  // not show that it was stored.
  ASSERT_EQ(key->GetKeyIdentifier(&id), 0u);
  ASSERT_EQ(id->GetValue(value), 0u);
  EXPECT_EQ(0, memcmp(value, expected, 32));
  id->Release();
  IPKIKeyParameters* parameters = nullptr;
  ASSERT_EQ(key->GetParameters(&parameters), 0u);
  PKIDSTU4145Curve curve;
  ASSERT_EQ(parameters->GetParameters(&curve, nullptr, nullptr), 0u);
  // These values came through CurveOfRecords, and the nonzero k[0] is what marks the polynomial
  // basis.
  EXPECT_EQ(curve.m, 257u);
  EXPECT_EQ(curve.k[0], 12u);
  parameters->Release();

  // The key-agreement twin, from the record of the first build.
  ASSERT_TRUE(m_f->BuildKeyAgreementObjects(key, nullptr, nullptr, &c.parameters, &c.record, FALSE, nullptr, 1,
                                            nullptr, &record));
  // No public key was passed, so the encoded record was the only source, and the identifier has to
  // equal the one from the signing build.
  ASSERT_EQ(key->GetKeyAgreementKeyIdentifier(&id), 0u);
  ASSERT_EQ(id->GetValue(value), 0u);
  EXPECT_EQ(0, memcmp(value, expected, 32));
  id->Release();
  ASSERT_EQ(key->GetKeyAgreementParameters(&parameters), 0u);
  parameters->Release();
  // The key-agreement build only read the record, so its blobs are still the test's to free, once.
  m_lib->FreeBlob(&record.encoded);
  m_lib->FreeBlob(&record.identifier);

  // Derivation by DSTU 7564: the identifier is that hash of the key.
  PKIKeyDataRecord derived = {};
  // The derive flag is the only input that changes compared with the first build. It needs a
  // library of version 272 or later.
  ASSERT_TRUE(m_f->BuildKeyObjects(key, nullptr, pub.data(), &c.parameters, &c.record, TRUE, nullptr, &derived));
  BYTE dstu[32];
  ASSERT_EQ(m_env.NationalProvider()->DSTU7564HashData(pub.data(), (DWORD)pub.size(), nullptr, 32, dstu), 0u);
  EXPECT_EQ(0, memcmp(derived.identifier.data, dstu, 32));
  m_lib->FreeBlob(&derived.encoded);
  m_lib->FreeBlob(&derived.identifier);
  key->Release();
}

// Each build here fails at an early check, before anything is set, so both the caller's record and
// the key have to come out empty.
TEST_F(SPKIFormatsKeys, FailedBuildsLeaveTheCallersRecord) {
  Curve c;
  BYTE d[64] = {0};
  Bytes pub;
  ASSERT_NO_FATAL_FAILURE(KeyPairOn("M163_PB", c, d, pub));
  IPKIPrivateKey* key = nullptr;
  ASSERT_TRUE(m_f->CreatePrivateKeyObject(&key));
  PKIKeyDataRecord record = {};
  EXPECT_FALSE(m_f->BuildKeyObjects(key, nullptr, nullptr, &c.parameters, &c.record, FALSE, nullptr, nullptr));
  // A record without an encoding counts as no source at all, just like a null pointer.
  EXPECT_FALSE(m_f->BuildKeyObjects(key, nullptr, nullptr, &c.parameters, &c.record, FALSE, nullptr, &record));
  Curve bad = c;
  // A zero degree is refused by CurveOfRecords even though the public key is present.
  bad.parameters.M = 0;
  EXPECT_FALSE(m_f->BuildKeyObjects(key, nullptr, pub.data(), &bad.parameters, &bad.record, FALSE, nullptr, &record));
  EXPECT_EQ(record.encoded.data, nullptr);
  EXPECT_EQ(record.identifier.data, nullptr);
  IPKIKeyIdentifier* id = nullptr;
  // An absent identifier shows that the failed builds stored nothing in the key.
  EXPECT_EQ(key->GetKeyIdentifier(&id), (DWORD)PKI_E_ABSENT);
  key->Release();
}

TEST_F(SPKIFormatsKeys, RSAKeyAndItsIdentifier) {
  // An RSA key pair of the international provider in its records.
  IntlRSAParameters params = {2048, 256};
  // The provider's records have fixed sizes, so a real key pair is generated and its public half
  // is encoded by hand below.
  Bytes priv(INTL_RSA_PRIVATE_KEY_SIZE), pubRecord(INTL_RSA_PUBLIC_KEY_SIZE);
  ASSERT_EQ(m_env.InternationalProvider()->RSAGenerateKeys((BYTE*)&params, priv.data(), pubRecord.data()), 0u);
  // Its RSAPublicKey encoding.
  auto integer = [](const uint8_t* field) {
    // A field starts with its word count, followed by the words, which are turned into big-endian
    // bytes.
    uint32_t words = intl::ReadU32(field);
    Bytes be(words * 4);
    intl::BigEndianFromWords(field + 4, words, be.data());
    while (be.size() > 1 && be[0] == 0) be.erase(be.begin());
    // A DER integer is signed, so a set top bit needs a zero byte in front. A modulus of 256 bytes
    // with the top bit set grows to 257, and its header becomes 02 82 01 01.
    if (be[0] & 0x80) be.insert(be.begin(), 0);
    Bytes out = {0x02};
    // Lengths from 256 up take two length bytes, those from 128 to 255 take one after 0x81, and
    // shorter ones stand alone.
    if (be.size() >= 0x100) out.push_back(0x82), out.push_back((uint8_t)(be.size() >> 8));
    else if (be.size() >= 0x80) out.push_back(0x81);
    out.push_back((uint8_t)be.size());
    out.insert(out.end(), be.begin(), be.end());
    return out;
  };
  // The modulus field comes first in the record and the exponent follows one field size later,
  // which is also the order the encoding needs.
  Bytes n = integer(pubRecord.data()), e = integer(pubRecord.data() + INTL_RSA_FIELD_SIZE);
  Bytes body = n;
  body.insert(body.end(), e.begin(), e.end());
  // The two-byte length form fits without a test, because the modulus alone brings the body above
  // 255 bytes.
  Bytes der = {0x30, 0x82, (uint8_t)(body.size() >> 8), (uint8_t)body.size()};
  der.insert(der.end(), body.begin(), body.end());

  IPKIPrivateKey* key = nullptr;
  ASSERT_TRUE(m_f->CreatePrivateKeyObject(&key));
  uint32_t bits[2] = {2048, 256};
  BYTE info[32];
  // The buffer starts as 0xEE so that the zeros expected in its last 12 bytes can only come from
  // the call.
  memset(info, 0xEE, sizeof info);
  ASSERT_TRUE(m_f->GetPublicKeyParametersInfo(key, priv.data(), der.data(), bits, info));
  uint32_t words[5];
  // The identifier is computed again straight from the library, with the length known here rather
  // than read from the encoding.
  ASSERT_EQ(m_lib->RSAKeyIdentifier(der.data(), (DWORD)der.size(), words), 0u);
  EXPECT_EQ(0, memcmp(info, words, 20));
  EXPECT_EQ(Bytes(info + 20, info + 32), Bytes(12, 0));
  IPKIKeyIdentifier* id = nullptr;
  BYTE value[32];
  ASSERT_EQ(key->GetRSAKeyIdentifier(&id), 0u);
  ASSERT_EQ(id->GetValue(value), 0u);
  // All 32 bytes are compared, so the stored identifier has to carry the zero tail too.
  EXPECT_EQ(0, memcmp(value, info, 32));
  id->Release();
  Bytes back(INTL_RSA_PRIVATE_KEY_SIZE);
  DWORD length = (DWORD)back.size();
  uint32_t record[2];
  // The private record and the bit counts must come back from the key object exactly as they were
  // stored.
  ASSERT_EQ(key->GetRSAKey(back.data(), &length, record), 0u);
  EXPECT_EQ(back, priv);
  EXPECT_EQ(record[0], 2048u);
  // Without key bytes the caller's record gives the identifier.
  BYTE given[32] = {1, 2, 3};
  // With a null public key the buffer is an input, and its leading bytes 1, 2, 3 have to show up
  // in the stored identifier.
  ASSERT_TRUE(m_f->GetPublicKeyParametersInfo(key, priv.data(), nullptr, bits, given));
  ASSERT_EQ(key->GetRSAKeyIdentifier(&id), 0u);
  ASSERT_EQ(id->GetValue(value), 0u);
  EXPECT_EQ(value[0], 1);
  EXPECT_EQ(value[2], 3);
  id->Release();
  // Both copies of the private key are cleared before the buffers are given up.
  std::fill(priv.begin(), priv.end(), 0);
  std::fill(back.begin(), back.end(), 0);
  key->Release();
}

// Builds a self-signed certificate step by step: parameters from a key object, an encoding with an
// empty signature, signing in place, and then a check before signing, after it, and after a change
// to the content.
TEST_F(SPKIFormatsKeys, ObjectVerifiedByCertificate) {
  Curve c;
  BYTE d[64] = {0};
  Bytes pub;
  ASSERT_NO_FATAL_FAILURE(KeyPairOn("M257_PB", c, d, pub));
  IPKIPrivateKey* key = nullptr;
  ASSERT_TRUE(m_f->CreatePrivateKeyObject(&key));
  // This key object holds only public data and serves to get the encoded curve parameters for the
  // certificate's key field.
  ASSERT_TRUE(m_f->BuildKeyObjects(key, nullptr, pub.data(), &c.parameters, &c.record, FALSE, nullptr, nullptr));
  IPKIKeyParameters* parameters = nullptr;
  ASSERT_EQ(key->GetParameters(&parameters), 0u);
  Blob enc = {0, nullptr};
  ASSERT_EQ(parameters->GetParameters(nullptr, &enc, nullptr), 0u);
  Bytes params(enc.data, enc.data + enc.length);
  m_lib->FreeBlob(&enc);
  using spkitest::Seq;
  using spkitest::Tlv;
  Bytes alg = Seq({spkitest::Oid("1.2.804.2.1.1.1.1.3.1.1")});
  Bytes name = spkitest::Name({spkitest::Attribute("2.5.4.3", spkitest::Utf8("Object Signer"))});
  // Issuer and subject are the same name, and the embedded public key belongs to the private value
  // in `d`, so the certificate can be checked with itself.
  Bytes tbs = Seq({Tlv(0xA0, spkitest::Int(2)), spkitest::Int(9), alg, name,
                   Seq({Tlv(0x17, spkitest::Str("250101000000Z")), Tlv(0x17, spkitest::Str("350101000000Z"))}), name,
                   Seq({Seq({spkitest::Oid("1.2.804.2.1.1.1.1.3.1.1"), params}), spkitest::Bits(spkitest::Octets(pub))})});
  // The 64 zero bytes only give the decoder a well-formed signature field until the real signature
  // replaces them.
  Bytes der = Seq({tbs, alg, spkitest::Bits(spkitest::Octets(Bytes(64, 0)))});
  IPKICertificate* cert = m_env.Certificate(der);
  ASSERT_NE(cert, nullptr);
  EXPECT_FALSE(m_f->VerifyObjectByCertificate(cert, cert));  // not signed yet
  // The signing key from a private-key object made from the raw value.
  PKIDSTU4145Curve curve;
  ASSERT_EQ(parameters->GetParameters(&curve, nullptr, nullptr), 0u);
  // Signing needs the private value, which `key` never received, so a second key object is made
  // from the raw bytes.
  IPKIPrivateKey* signing = nullptr;
  ASSERT_EQ(asntest::MakeNationalKey(m_lib, d, c.keyBytes, curve, nullptr, nullptr, 0, &signing), 0u);
  // Once the object holds the key the raw copy is cleared, and `value` gets the same treatment
  // after signing.
  memset(d, 0, sizeof d);
  BYTE value[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof value;
  IPKIKeyParameters* signingParameters = nullptr;
  ASSERT_EQ(signing->GetNationalKey(value, &length, &signingParameters), 0u);
  // The signature is written into the certificate object itself, so the next check uses the same
  // pointer as the one that failed.
  ASSERT_EQ(cert->SignNational(value, length, signingParameters), 0u);
  memset(value, 0, sizeof value);
  signingParameters->Release();
  signing->Release();
  EXPECT_TRUE(m_f->VerifyObjectByCertificate(cert, cert));
  Blob signedBlob = {0, nullptr};
  ASSERT_EQ(cert->Encode(&signedBlob), 0u);
  Bytes signedDer(signedBlob.data, signedBlob.data + signedBlob.length);
  m_lib->FreeBlob(&signedBlob);
  std::string marker = "Object Signer";
  // The first match is the issuer's name. Flipping its lowest bit turns the O (0x4F) into N
  // (0x4E), which keeps all lengths intact, so the certificate still decodes and only the
  // signature check can fail.
  auto at = std::search(signedDer.begin(), signedDer.end(), marker.begin(), marker.end());
  ASSERT_NE(at, signedDer.end());
  *at ^= 1;
  IPKICertificate* changed = m_env.Certificate(signedDer);
  ASSERT_NE(changed, nullptr);
  // The key comes from the unchanged certificate, so the altered content is the sole reason for
  // the refusal.
  EXPECT_FALSE(m_f->VerifyObjectByCertificate(changed, cert));
  changed->Release();
  cert->Release();
  parameters->Release();
  key->Release();
}

}  // namespace

namespace {

using spkitest::Seq;
using spkitest::Tlv;

// A request with the subject-type attribute (its signature is not looked at).
spkitest::Bytes RequestWithSubjectType(const std::string& oid) {
  spkitest::Bytes attributes;
  // An empty identifier leaves the attribute set empty, which gives a request without a subject
  // type.
  if (!oid.empty()) attributes = Seq({spkitest::Oid("1.3.6.1.4.1.19398.1.1.9"), Tlv(0x31, spkitest::Oid(oid))});
  spkitest::Bytes info = Seq({spkitest::Int(0), spkitest::DefaultSubject(), spkitest::PublicKeyInfo(spkitest::kRSA),
                              Tlv(0xA0, attributes)});
  return Seq({info, spkitest::SignatureAlgorithm(spkitest::kRSA), spkitest::Bits(spkisigning::Bytes(256, 0x33))});
}

class RequestSubjectTypes : public spkitest::FormatsFixture {
 protected:
  // The caller releases the request. EXPECT is used because ASSERT cannot leave a function that
  // returns a value.
  IPKICertificateRequest* Request(const spkitest::Bytes& der) {
    IPKICertificateRequest* r = nullptr;
    EXPECT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST, (void**)&r), 0u);
    Blob b = {der.size(), const_cast<BYTE*>(der.data())};
    EXPECT_EQ(r->Decode(&b), 0u);
    return r;
  }
};

// The value 77 marks an output that was not written. It stays in the subtype for types 1, 3 and 4,
// and in both outputs for the unlisted 9.8 and for 9.1.1, which only begins like a listed entry.
// These still answer TRUE; only the missing attribute gives FALSE.
TEST_F(RequestSubjectTypes, MappedByTheTable) {
  struct Row {
    const char* oid;
    ULONGLONG type, subtype;
    BOOL result;
  } rows[] = {
      {"1.3.6.1.4.1.19398.1.1.9.1", 1, 77, TRUE}, {"1.3.6.1.4.1.19398.1.1.9.2", 2, 1, TRUE},
      {"1.3.6.1.4.1.19398.1.1.9.3", 2, 2, TRUE},  {"1.3.6.1.4.1.19398.1.1.9.4", 2, 3, TRUE},
      {"1.3.6.1.4.1.19398.1.1.9.7", 2, 4, TRUE},  {"1.3.6.1.4.1.19398.1.1.9.5", 3, 77, TRUE},
      {"1.3.6.1.4.1.19398.1.1.9.6", 4, 77, TRUE}, {"1.3.6.1.4.1.19398.1.1.9.8", 77, 77, TRUE},
      {"1.3.6.1.4.1.19398.1.1.9.1.1", 77, 77, TRUE}, {"", 77, 77, FALSE},
  };
  for (const auto& row : rows) {
    IPKICertificateRequest* r = Request(RequestWithSubjectType(row.oid));
    ASSERT_NE(r, nullptr);
    // Both outputs are set anew for each row, so a value left by the previous row cannot pass for
    // a result.
    ULONGLONG type = 77, subtype = 77;
    EXPECT_EQ(m_pFormats->GetRequestSubjectType(r, &type, &subtype), row.result) << row.oid;
    EXPECT_EQ(type, row.type) << row.oid;
    EXPECT_EQ(subtype, row.subtype) << row.oid;
    r->Release();
  }
}

// Questions to the national provider go through as they are: a code the
// provider answers itself succeeds; one only a key device answers, and every
// key-agreement question, fail without a device.
TEST_F(SPKIFormatsKeys, NationalKeyParameterQueries) {
  // Code 8 appears with both values of `agreement`: it succeeds for 0 and fails for 1, so the
  // answer depends on the pair and not on the code alone.
  struct Row {
    DWORD agreement, code;
    BOOL answer;
  } rows[] = {{0, 8, TRUE}, {0, 13, TRUE}, {0, 6, FALSE}, {1, 1, FALSE}, {1, 8, FALSE}};
  for (const auto& r : rows)
    EXPECT_EQ(m_f->QueryNationalKeyParameters(nullptr, r.agreement, r.code), r.answer) << r.agreement << " " << r.code;
}

// Parameter objects for signing: from the provider's records, or copied
// from the parameters a key already holds.
TEST_F(SPKIFormatsKeys, NationalKeyParametersFromRecordsOrKey) {
  Curve c = CurveNamed("M257_PB");
  if (!c.keyBytes) GTEST_SKIP() << "no M257_PB in the vector file";
  PKIRef<IPKIKeyParameters> made;
  ASSERT_TRUE(m_f->MakeNationalKeyParameters(nullptr, &c.parameters, &c.record, nullptr, made.out()));
  PKIDSTU4145Curve curve;
  BYTE sbox[64];
  ASSERT_EQ(made->GetParameters(&curve, nullptr, sbox), 0u);
  EXPECT_EQ(curve.m, 257u);
  // The expected curve is taken from the vector file through a separate helper, so comparing n
  // also checks the byte order that CurveOfRecords produces.
  const ovtest::Dstu4145CurveRecord* rec = ovtest::Dstu4145CurveNamed("M257_PB");
  PKIDSTU4145Curve expected = ovtest::CurveOf(*rec);
  EXPECT_EQ(memcmp(curve.n, expected.n, 72), 0);
  // The flag starts at 9 so that the zero must have been written by the call. Zero means no own
  // S-box, as none was passed.
  DWORD flag = 9;
  ASSERT_EQ(made->GetFlag(&flag), 0u);
  EXPECT_EQ(flag, 0u);

  IPKIPrivateKey* key = nullptr;
  ASSERT_TRUE(m_f->CreatePrivateKeyObject(&key));
  PKIRef<IPKIPrivateKey> holder(key);
  BYTE d[76] = {};
  Bytes pub;
  KeyPair(c, d, pub);
  ASSERT_TRUE(m_f->BuildKeyObjects(key, nullptr, pub.data(), &c.parameters, &c.record, FALSE, nullptr, nullptr));
  PKIRef<IPKIKeyParameters> copied;
  // Both records may be null here because the key supplies the curve.
  ASSERT_TRUE(m_f->MakeNationalKeyParameters(key, nullptr, nullptr, nullptr, copied.out()));
  PKIDSTU4145Curve again;
  ASSERT_EQ(copied->GetParameters(&again, nullptr, nullptr), 0u);
  EXPECT_EQ(again.m, 257u);
  EXPECT_EQ(memcmp(again.n, expected.n, 72), 0);
  // The coefficient from the key has to equal the one in the object made from the records, so both
  // ways lead to the same curve.
  EXPECT_EQ(memcmp(again.b, curve.b, 72), 0);

  // One record without the other is refused when there is no key, and so is a null output pointer.
  EXPECT_FALSE(m_f->MakeNationalKeyParameters(nullptr, nullptr, &c.record, nullptr, copied.out()));
  EXPECT_FALSE(m_f->MakeNationalKeyParameters(nullptr, &c.parameters, &c.record, nullptr, nullptr));
}

// The key identifier of a national request: GOST 34.311 of its key, or
// DSTU 7564 of it when asked; the hash variant takes the request's own hash.
TEST_F(SPKIFormatsKeys, NationalRequestKeyIdentifiers) {
  using namespace spkitest;
  Bytes info = Seq({Int(0), DefaultSubject(), PublicKeyInfo(kNational), Tlv(0xA0, {})});
  // The signature is filler, as computing the identifier depends only on the request's key.
  Bytes der = Seq({info, SignatureAlgorithm(kNational), Bits(Bytes(64, 0x77))});
  PKIRef<IPKICertificateRequest> request;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST, request.outVoid()), 0u);
  Blob blob = spkisigning::AsBlob(der);
  ASSERT_EQ(request->Decode(&blob), 0u);

  Bytes key(33, 0x5A);  // the key of PublicKeyInfo(kNational)
  BYTE gost[32], dstu[32], id[32];
  ASSERT_EQ(Gost(key, gost), 0);
  ASSERT_EQ(m_env.NationalProvider()->DSTU7564HashData(key.data(), (DWORD)key.size(), nullptr, 32, dstu), 0u);
  ASSERT_TRUE(m_f->ComputeRequestKeyIdentifier(request.get(), FALSE, FALSE, id));
  EXPECT_EQ(memcmp(id, gost, 32), 0);
  // The last flag alone switches the hash from GOST 34.311 to DSTU 7564.
  ASSERT_TRUE(m_f->ComputeRequestKeyIdentifier(request.get(), FALSE, TRUE, id));
  EXPECT_EQ(memcmp(id, dstu, 32), 0);
  // With both flags set the request's own hash wins over the DSTU 7564 flag, so the result equals
  // the first one.
  ASSERT_TRUE(m_f->ComputeRequestKeyIdentifier(request.get(), TRUE, TRUE, id));
  EXPECT_EQ(memcmp(id, gost, 32), 0);  // a national request's own hash is GOST 34.311
}

}  // namespace
