// Certificates and requests for national keys in the dense form, made by the
// national provider: on a recommended curve (the fixed records hold it) and
// on a curve over GF(2^577), whose order does not fit the fixed records.

#include <algorithm>
#include <string>

#include "DerBuilder.h"
#include "Dstu4145Curves.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

const char* kDstu4145Le = "1.2.804.2.1.1.1.1.3.1.1";
const char* kDstu4145Be = "1.2.804.2.1.1.1.1.3.1.1.1.1";

// A curve in the terms of the dense record: f(x) = x^m + x^k + 1, and the
// big-endian b, N and compressed base point.
struct Curve {
  uint32_t m, k, a;
  std::string b, n, basePoint;
  std::string oid;  // the named curve, or empty
};

// y^2 + xy = x^3 + x^2 + b over GF(2^577); the group order, 2N, was counted
// with PARI/GP, and the provider checks N's primality and N P = O itself.
const Curve kM577 = {
    577, 25, 1,
    "17f1ad4b0b0f7e1d49bb8b7a1b5f2112f7817b4b3b10a816b96bb274bc94d37bd01c33cf21a500f2ff43ad9f982da32560d9a6b36a83303626"
    "cef424c2240b3241ffe0a75daf0e2c",
    "1000000000000000000000000000000000000000000000000000000000000000000000000fe085b9c80e9927c03b86b3cba33bba99ee38e6b"
    "bf6de9ae4484456f3461fc96cc01be85",
    "7ee0680b8d6a5c26347e2a38a18a3259b09408db783c499cc6d1be6e513bc21338d2a1e559c749f7a7bd2b424db10ae6c768b94d5efb16bd"
    "537fad98ec2ee3311bd4de4b51fe49c7",
    ""};

Curve FromFile(const std::string& name) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed(name);
  if (!c || c->k[1]) return Curve{};
  return Curve{c->m, c->k[0], c->a, c->b, c->n, c->pCompressed, c->oid};
}

void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((BYTE)(v >> (8 * i)));
}

// The dense record, with the cofactor left for the provider to derive.
Bytes DenseRecord(const Curve& c) {
  const size_t eb = (c.m + 7) / 8;
  Bytes n = ovtest::LittleEndianOf(c.n), r;
  PutLe32(r, c.m);
  PutLe32(r, c.a);
  PutLe32(r, c.k);
  PutLe32(r, 0);
  PutLe32(r, 0);
  PutLe32(r, 0);
  PutLe32(r, 0);
  PutLe32(r, (uint32_t)n.size());
  Bytes b = ovtest::LittleEndianOf(c.b, eb), p = ovtest::LittleEndianOf(c.basePoint, eb);
  r.insert(r.end(), b.begin(), b.end());
  r.insert(r.end(), n.begin(), n.end());
  r.insert(r.end(), p.begin(), p.end());
  return r;
}

Bytes UnsignedInteger(const std::string& hex) {
  Bytes v = ovtest::BigEndianOf(hex);
  v.erase(v.begin(), std::find_if(v.begin(), v.end(), [](BYTE x) { return x != 0; }));
  if (v.empty() || (v[0] & 0x80)) v.insert(v.begin(), 0);
  return ovtest::Tlv(0x02, v);
}

// The subject public key info: the curve written out with little-endian
// octet strings, or named in the big-endian family (key bytes reversed).
Bytes PublicKeyInfo(const Curve& c, const Bytes& publicKey, bool named) {
  using namespace ovtest;
  const size_t eb = (c.m + 7) / 8;
  if (named) {
    Bytes be(publicKey.rbegin(), publicKey.rend());
    return Seq({Seq({Oid(kDstu4145Be), Seq({Oid(c.oid)})}), Bits(Octets(be))});
  }
  Bytes curve = Seq({Seq({Int(c.m), Int(c.k)}), Int(c.a), Octets(LittleEndianOf(c.b, eb)), UnsignedInteger(c.n),
                     Octets(LittleEndianOf(c.basePoint, eb))});
  return Seq({Seq({Oid(kDstu4145Le), Seq({curve})}), Bits(Octets(publicKey))});
}

struct DensePair {
  Bytes record, value, publicKey;
};

class DenseCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    s_caReady = s_dir->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key >/dev/null 2>&1 "
                           "&& openssl pkcs8 -topk8 -nocrypt -in ca.key -outform DER -out ca.p8");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    ASSERT_TRUE(s_caReady);
  }
  SPKIFormats* F() { return m_env.Formats(); }

  bool Pair(const Curve& c, DensePair& pair) {
    if (!c.m) return false;
    pair.record = DenseRecord(c);
    // The provider's length of a private key: 2 ceil(bits(N) / 16).
    Bytes n = ovtest::BigEndianOf(c.n);
    n.erase(n.begin(), std::find_if(n.begin(), n.end(), [](BYTE x) { return x != 0; }));
    size_t bits = n.size() * 8;
    for (BYTE top = n.empty() ? 0x80 : n[0]; !(top & 0x80); top <<= 1) --bits;
    pair.value.assign(2 * ((bits + 15) / 16), 0);
    pair.publicKey.assign((c.m + 7) / 8, 0);
    Bytes record = pair.record;
    return m_env.NationalProvider()->DSTU4145GenerateDenseKeys(record.data(), (DWORD)record.size(),
                                                                pair.value.data(), (DWORD)pair.value.size(),
                                                                pair.publicKey.data(),
                                                                (DWORD)pair.publicKey.size()) == CSP_OK;
  }
  // A key object holding the pair; its identifier is the one given, or made
  // from the public key when `id` is zero.
  PKIRef<IPKIPrivateKey> Attached(const DensePair& pair, BYTE id[32], bool own) {
    PKIRef<IPKIPrivateKey> key;
    EXPECT_TRUE(F()->CreatePrivateKeyObject(key.out()));
    Blob value = AsBlob(pair.value), source = AsBlob(pair.publicKey), record = AsBlob(pair.record);
    EXPECT_TRUE(F()->AttachPublicKeyObject(key.get(), &value, own ? &source : nullptr, &record, nullptr, id));
    return key;
  }
  // A certificate of `info`, issued by an RSA key made by openssl; `usage`
  // is the first byte of the key usage bits (0x88 digital signature and key
  // agreement).
  Bytes Issue(const Bytes& info, const BYTE id[32], BYTE usage = 0x88, size_t idBytes = 32) {
    PKIRef<IPKIPrivateKey> ca(m_env.PrivateKeyInfo(s_dir->Read("ca.p8")));
    PKIRef<IPKICertificateBuilder> built;
    PKIRef<IPKIName> issuer, subject;
    EXPECT_TRUE(ca);
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE_BUILDER, built.outVoid()), 0u);
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, issuer.outVoid()), 0u);
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, subject.outVoid()), 0u);
    if (!ca || !built || !issuer || !subject) return {};
    EXPECT_EQ(issuer->SetText(L"C=UA, CN=Dense CA"), 0u);
    EXPECT_EQ(subject->SetText(L"C=UA, CN=Dense Holder"), 0u);
    BYTE serial[20] = {0};
    serial[19] = 7;
    const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2030, 1, 0, 1, 0, 0, 0, 0};
    Blob spki = AsBlob(info);
    Bytes usageBits = ovtest::Tlv(0x03, {0x03, usage}), ski = ovtest::Octets(Bytes(id, id + idBytes));
    Blob usageValue = AsBlob(usageBits), skiValue = AsBlob(ski);
    std::vector<BYTE> record(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = (DWORD)record.size();
    uint32_t bits[2] = {0, 0};
    EXPECT_EQ(built->Initialize(), 0u);
    EXPECT_EQ(built->SetSerialNumber(serial), 0u);
    EXPECT_EQ(built->SetIssuerName(issuer.get()), 0u);
    EXPECT_EQ(built->SetSubjectName(subject.get()), 0u);
    EXPECT_EQ(built->SetValidity(&from, &to), 0u);
    EXPECT_EQ(built->SetPublicKeyInfo(&spki), 0u);
    EXPECT_EQ(built->SetExtension("2.5.29.15", TRUE, &usageValue), 0u);
    EXPECT_EQ(built->SetExtension("2.5.29.14", FALSE, &skiValue), 0u);
    EXPECT_EQ(ca->GetRSAKey(record.data(), &length, bits), 0u);
    EXPECT_EQ(built->SignRSA(record.data(), bits), 0u);
    ov::SecureWipe(record.data(), record.size());
    Blob out = {0, nullptr};
    EXPECT_EQ(built->Encode(&out), 0u);
    return m_env.Take(out);
  }
  Bytes Take(Blob& b) { return m_env.Take(b); }

  // A row's curve, two key pairs on it and a key object holding the first.
  struct RowKeys {
    Curve curve;
    DensePair pair, other;
    BYTE id[32] = {0};
    PKIRef<IPKIPrivateKey> key;
  };
  void MakeRowKeys(bool large, RowKeys& k) {
    k.curve = large ? kM577 : FromFile("M257_PB");
    ASSERT_TRUE(Pair(k.curve, k.pair));
    ASSERT_TRUE(Pair(k.curve, k.other));
    k.key = Attached(k.pair, k.id, true);
    ASSERT_TRUE(k.key);
  }

  spkisigning::SigningEnvironment m_env;
  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_caReady;
};

spkisigning::OpenSSLFolder* DenseCertificates::s_dir = nullptr;
bool DenseCertificates::s_caReady = false;

struct Row {
  const char* label;
  bool large;  // the GF(2^577) curve, else M257
  bool named;  // named in the big-endian family, else written out
  DWORD plain;  // the plain read's answer
};

TEST_F(DenseCertificates, CertificateGivesTheDenseKeyAndMatchesOnlyItsKey) {
  const Row rows[] = {
      {"GF(2^577) written out", true, false, PKI_E_LONG_FORM},
      {"M257 written out", false, false, 0},
      {"M257 named, big-endian", false, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RowKeys k;
    ASSERT_NO_FATAL_FAILURE(MakeRowKeys(row.large, k));
    const Curve& curve = k.curve;
    const DensePair &pair = k.pair, &other = k.other;
    BYTE* id = k.id;
    PKIRef<IPKIPrivateKey>& key = k.key;
    Bytes der = Issue(PublicKeyInfo(curve, pair.publicKey, row.named), id);
    ASSERT_FALSE(der.empty());
    PKIRef<IPKICertificate> cert(m_env.Certificate(der));
    ASSERT_TRUE(cert);

    BYTE plain[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof plain;
    PKIRef<IPKIKeyParameters> parameters;
    EXPECT_EQ(cert->GetNationalPublicKey(plain, &length, parameters.out()), row.plain);
    EXPECT_EQ(cert->GetNationalPublicKey(plain, &length, nullptr), row.plain);

    // The dense read: the pair's public key and record, also through the adapter.
    PKIRef<IPKICertificateDense> dense;
    ASSERT_EQ(cert->QueryInterface(PKI_IID_CERTIFICATE_DENSE, dense.outVoid()), 0u);
    Blob value = {0, nullptr}, record = {0, nullptr};
    PKIRef<IPKIPublicValue> object;
    ASSERT_EQ(dense->GetDensePublicKey(&value, object.out()), 0u);
    EXPECT_EQ(Take(value), pair.publicKey);
    ASSERT_TRUE(object);
    ASSERT_EQ(object->GetPublicValue(&record), 0u);
    EXPECT_EQ(Take(record), pair.record);
    ASSERT_TRUE(F()->GetCertificateDensePublicKey(cert.get(), &value));
    EXPECT_EQ(Take(value), pair.publicKey);

    // The key-agreement long key exists only where the plain read fails.
    PKIRef<IPKIKeyParameters> longParameters;
    EXPECT_EQ(F()->PrepareLongCertificateKey(cert.get(), &value, longParameters.out()), (BOOL)(row.plain != 0));
    if (row.plain) {
      EXPECT_EQ(Take(value), pair.publicKey);
      EXPECT_TRUE(longParameters);
    }

    // The certificate's key position and identifier need no key value.
    LONG position = -2;
    ASSERT_TRUE(F()->GetKeyPositionForCertificate(cert.get(), &position));
    EXPECT_EQ(position, 0);
    DWORD same = 0;
    ASSERT_TRUE(F()->KeyMatchesCertificateKeyID(key.get(), cert.get(), &same));
    EXPECT_EQ(same, 1u);

    // The key matches its certificate; a key under the same identifier
    // with another private value does not.
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(cert.get(), key.get()));
    PKIRef<IPKIPrivateKey> impostor = Attached(other, id, false);
    EXPECT_FALSE(F()->CheckPrivateKeyMatchesCertificate(cert.get(), impostor.get()));

    // With a certificate for key agreement alone the private value is the
    // long key, and the certificate gives the parameters.
    Bytes agreementDer = Issue(PublicKeyInfo(curve, pair.publicKey, row.named), id, 0x08);
    PKIRef<IPKICertificate> agreement(m_env.Certificate(agreementDer));
    ASSERT_TRUE(agreement);
    Blob longKey = {0, nullptr};
    PKIRef<IPKIKeyParameters> agreementParameters;
    ASSERT_TRUE(F()->PrepareLongKeyAgreement(key.get(), agreement.get(), &longKey, agreementParameters.out()));
    EXPECT_EQ(Take(longKey), pair.value);
    PKIRef<IPKIPublicValue> agreementRecord;
    ASSERT_EQ(agreementParameters->QueryInterface(PKI_IID_PUBLIC_VALUE, agreementRecord.outVoid()), 0u);
    ASSERT_EQ(agreementRecord->GetPublicValue(&record), 0u);
    EXPECT_EQ(Take(record), pair.record);
    EXPECT_FALSE(F()->PrepareLongKeyAgreement(key.get(), cert.get(), &longKey, nullptr)) << "signing as well";

    // openssl does not know the algorithm but parses the certificate.
    s_dir->Write("dense.der", der);
    EXPECT_TRUE(s_dir->Run("openssl asn1parse -inform DER -in dense.der >/dev/null 2>&1"));
    EXPECT_TRUE(
        s_dir->Run("openssl x509 -inform DER -in dense.der -noout -text 2>/dev/null | grep -q 'Dense Holder'"));
  }
}

// A signing certificate with a key-agreement companion: both halves of the
// key object are checked in the dense form.
TEST_F(DenseCertificates, CompanionForKeyAgreementIsCheckedDensely) {
  DensePair signing, agreement, other;
  ASSERT_TRUE(Pair(kM577, signing));
  ASSERT_TRUE(Pair(kM577, agreement));
  ASSERT_TRUE(Pair(kM577, other));
  BYTE id[32] = {0};
  PKIRef<IPKIPrivateKey> key = Attached(signing, id, true);
  ASSERT_TRUE(key);
  PKIRef<IPKIPrivateKeyDense> dense;
  PKIRef<IPKIPublicValue> object;
  PKIRef<IPKIKeyIdentifier> agreementId;
  ASSERT_EQ(key->QueryInterface(PKI_IID_PRIVATE_KEY_DENSE, dense.outVoid()), 0u);
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()), 0u);
  ASSERT_EQ(object->SetPublicValue(agreement.record.data(), (DWORD)agreement.record.size()), 0u);
  ASSERT_EQ(dense->SetDenseKeyAgreementKey(agreement.value.data(), (DWORD)agreement.value.size(), object.get()), 0u);
  const BYTE id20[32] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, agreementId.outVoid()), 0u);
  ASSERT_EQ(agreementId->SetValue20(id20), 0u);
  ASSERT_EQ(key->SetKeyAgreementKeyData(agreementId.get()), 0u);

  PKIRef<IPKICertificate> cert(m_env.Certificate(Issue(PublicKeyInfo(kM577, signing.publicKey, false), id)));
  ASSERT_TRUE(cert);
  for (const DensePair* half : {&agreement, &other}) {
    PKIRef<IPKICertificate> companion(
        m_env.Certificate(Issue(PublicKeyInfo(kM577, half->publicKey, false), id20, 0x08, 20)));
    ASSERT_TRUE(companion);
    ASSERT_EQ(cert->SetLinkedCertificate(PKI_KEY_NATIONAL, companion.get()), 0u);
    EXPECT_EQ(F()->CheckPrivateKeyMatchesCertificate(cert.get(), key.get()), (BOOL)(half == &agreement));
  }
}

// Requests made here for dense keys: the self-signature check, the
// identifier and the key match take the dense form where the plain read
// cannot.
TEST_F(DenseCertificates, RequestsForDenseKeys) {
  const Row rows[] = {
      {"GF(2^577)", true, false, PKI_E_LONG_FORM},
      {"M257", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RowKeys k;
    ASSERT_NO_FATAL_FAILURE(MakeRowKeys(row.large, k));
    const DensePair &pair = k.pair, &other = k.other;
    BYTE* id = k.id;
    PKIRef<IPKIPrivateKey>& key = k.key;
    Blob value = AsBlob(pair.value), record = AsBlob(pair.record), encoded = {0, nullptr};
    ASSERT_TRUE(F()->BuildSeparatedKeyRequestEncoded(&value, pair.publicKey.data(), (DWORD)pair.publicKey.size(),
                                                     &record, nullptr, nullptr, &encoded));
    Bytes der = Take(encoded);
    Blob in = AsBlob(der);
    PKIRef<IPKICertificateRequest> request;
    ASSERT_TRUE(F()->DecodeCertificateRequest(&in, request.out()));

    BYTE plain[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof plain;
    PKIRef<IPKIKeyParameters> parameters;
    EXPECT_EQ(request->GetNationalPublicKey(plain, &length, parameters.out()), row.plain);
    Blob got = {0, nullptr};
    ASSERT_TRUE(F()->GetCertificateRequestValue(request.get(), &got));
    EXPECT_EQ(Take(got), pair.publicKey);
    EXPECT_TRUE(F()->VerifyCertificateRequestSignature(request.get()));
    BYTE requestId[32] = {0};
    ASSERT_TRUE(F()->GetRequestPublicKeyID(request.get(), requestId));
    EXPECT_TRUE(std::equal(id, id + 32, requestId));
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(FALSE, request.get(), key.get()));
    PKIRef<IPKIPrivateKey> impostor = Attached(other, id, false);
    EXPECT_FALSE(F()->CheckPrivateKeyMatchesRequest(FALSE, request.get(), impostor.get()));

    // Without a stated identifier a request signed with the dense key has
    // the identifier of that key, whether the plain read takes it or not.
    PKIRef<IPKICertificateRequestDense> bare;
    PKIRef<IPKIPublicValue> object;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST_DENSE,
                                              bare.outVoid()),
              0u);
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_PUBLIC_VALUE, object.outVoid()), 0u);
    ASSERT_EQ(object->SetPublicValue(pair.record.data(), (DWORD)pair.record.size()), 0u);
    ASSERT_EQ(bare->SetDensePublicKey(pair.publicKey.data(), (DWORD)pair.publicKey.size(), object.get()), 0u);
    ASSERT_EQ(bare->SignDense(pair.value.data(), (DWORD)pair.value.size(), object.get(), 32), 0u);
    ASSERT_EQ(bare->Encode(&encoded), 0u);
    Bytes bareDer = Take(encoded);
    in = AsBlob(bareDer);
    PKIRef<IPKICertificateRequest> decoded;
    ASSERT_TRUE(F()->DecodeCertificateRequest(&in, decoded.out()));
    BYTE derived[32] = {0};
    ASSERT_TRUE(F()->GetRequestPublicKeyID(decoded.get(), derived));
    EXPECT_TRUE(std::equal(id, id + 32, derived));
    DWORD code = 0;
    ASSERT_TRUE(F()->GetRequestHashAlgorithm(decoded.get(), &code, nullptr));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(F()->VerifyCertificateRequestSignature(decoded.get()));

    // A changed signature no longer verifies.
    der[der.size() - 3] ^= 0x01;
    in = AsBlob(der);
    PKIRef<IPKICertificateRequest> changed;
    ASSERT_TRUE(F()->DecodeCertificateRequest(&in, changed.out()));
    EXPECT_FALSE(F()->VerifyCertificateRequestSignature(changed.get()));
  }
}

}  // namespace
