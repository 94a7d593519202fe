// Signature values over data: RSA and ECDSA values that openssl verifies
// with the key's certificate, national values checked with their
// certificate and request, the hash each key kind signs with, and the kinds
// a key object cannot sign with. openssl asn1parse reads every value.

#include "KeysFixture.h"

#include "algointl/IntlRecords.h"

namespace {

using namespace keystest;

class SignatureValuesOpenSSL : public OpenSSLKeys {
 protected:
  Bytes Sign(IPKIPrivateKey* key, DWORD kind, const Bytes& data) {
    Blob in = AsBlob(data), out = {0, nullptr};
    if (!F()->SignDataWithKeyKind(key, kind, &in, &out)) return Bytes();
    return m_env.Take(out);
  }
  bool VerifiedWith(IPKICertificate* cert, const Bytes& data, const Bytes& value) {
    Blob in = AsBlob(data), v = AsBlob(value);
    return F()->VerifySignatureValueWithCertificate(cert, &in, &v) != FALSE;
  }
  bool VerifiedWith(IPKICertificateRequest* request, const Bytes& data, const Bytes& value) {
    Blob in = AsBlob(data), v = AsBlob(value);
    return F()->VerifySignatureValueWithRequest(request, &in, &v) != FALSE;
  }
  // What openssl says of the raw signature `raw` over `data` with the public
  // key of `name`'s certificate under the digest `digest`.
  bool OpenSSLVerifies(const std::string& name, const std::string& digest, const Bytes& data, const Bytes& raw) {
    ovtest::WriteFile(s_dir->Path("data.bin"), data);
    ovtest::WriteFile(s_dir->Path("sig.bin"), raw);
    return s_dir->Run("openssl pkey -in " + name + ".pem -pubout -out " + name + ".pub && openssl dgst -" + digest +
                      " -verify " + name + ".pub -signature sig.bin data.bin");
  }
  // openssl's reading of an encoded value.
  std::string Parsed(const Bytes& value) {
    ovtest::WriteFile(s_dir->Path("value.der"), value);
    return ovtest::RunShell("openssl asn1parse -inform DER -in " + s_dir->Path("value.der")).output;
  }

  // The national keys P (d = n - 1) and -P (d = 1) on M257 with P's request
  // and certificate, and P's public key and parameters as the certificate holds them.
  struct National {
    IPKICertificateRequest* request = nullptr;
    IPKICertificate* cert = nullptr;
    IPKIPrivateKey* key[2] = {nullptr, nullptr};
    BYTE stored[PKI_NATIONAL_KEY_MAX];
    PKIRef<IPKIKeyParameters> parameters;
  };
  void MakeNational(National& n) {
    const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M257_PB");
    ASSERT_NE(curve, nullptr);
    NationalSide side = NationalKeys(*curve);
    n.request = Request(NationalRequest(*curve, side.point[0]));
    ASSERT_NE(n.request, nullptr);
    BYTE id[32];
    ASSERT_TRUE(F()->GetRequestPublicKeyID(n.request, id));
    n.cert = Cert(NationalCertificate(*curve, side.point[0], id));
    ASSERT_NE(n.cert, nullptr);
    DWORD length = sizeof n.stored;
    ASSERT_EQ(n.cert->GetNationalPublicKey(n.stored, &length, n.parameters.out()), 0u);
    for (int which = 0; which < 2; ++which) {
      n.key[which] = NewKey();
      ASSERT_NE(n.key[which], nullptr);
      ASSERT_EQ(n.key[which]->SetNationalKey(side.d[which].data(), (DWORD)side.d[which].size(), n.parameters.get()),
                0u);
    }
  }

  Bytes m_data = Str("Реєстраційні дані: the data signed directly.");
};

// The provider's r and s fields of a P-256 signature as Ecdsa-Sig-Value.
Bytes EcdsaSigValue(const BYTE record[INTL_ECDSA_SIGNATURE_SIZE]) {
  BYTE r[32], s[32];
  intl::BigEndianFromWords(record, 8, r);
  intl::BigEndianFromWords(record + INTL_EC_FIELD_SIZE, 8, s);
  auto integer = [](const BYTE* be) {
    Bytes v(be, be + 32);
    while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return Tlv(0x02, v);
  };
  return Seq({integer(r), integer(s)});
}

TEST_F(SignatureValuesOpenSSL, RSAValuesVerifyWithOpenSSLByModulusLength) {
  struct Row {
    const char* name;
    const char* digest;  // the one the modulus length asks for
    const char* other;
  } rows[] = {{"rsaA", "sha256", "sha1"}};
  // (A 2047-bit key would sign with SHA-1, but the provider takes only
  // moduli of whole bytes, so it refuses to sign with one.)
  for (const Row& row : rows) {
    IPKIPrivateKey* key = OpenSSLKey(row.name, row.name, false);
    IPKICertificate* cert = Cert(s_dir->Read(std::string(row.name) + ".der"));
    IPKICertificateRequest* request = Request(s_dir->Read(std::string(row.name) + ".csr"));
    ASSERT_TRUE(key && cert && request) << row.name;
    Bytes value = Sign(key, PKI_KEY_RSA, m_data);
    ASSERT_FALSE(value.empty()) << row.name;
    EXPECT_TRUE(VerifiedWith(cert, m_data, value)) << row.name;
    EXPECT_TRUE(VerifiedWith(request, m_data, value)) << row.name;
    Bytes changed = m_data;
    changed[3] ^= 1;
    EXPECT_FALSE(VerifiedWith(cert, changed, value)) << row.name;

    Blob v = AsBlob(value);
    BYTE raw[512];
    DWORD length = 0;
    ASSERT_TRUE(F()->DecodeRSASignatureValue(&v, raw, &length)) << row.name;
    EXPECT_EQ(length, 256u) << row.name;
    Bytes signature(raw, raw + length);
    EXPECT_TRUE(OpenSSLVerifies(row.name, row.digest, m_data, signature)) << row.name;
    EXPECT_FALSE(OpenSSLVerifies(row.name, row.other, m_data, signature)) << row.name;
    EXPECT_NE(Parsed(value).find("cont [ 1 ]"), std::string::npos) << row.name;
    EXPECT_FALSE(F()->DecodeNationalSignatureValue(&v, raw, &length)) << "an RSA value is no national one";
  }
}

TEST_F(SignatureValuesOpenSSL, ECDSAValuesVerifyWithOpenSSL) {
  IPKIPrivateKey* key = OpenSSLKey("ecA", "ecA", true);
  IPKICertificate* cert = Cert(s_dir->Read("ecA.der"));
  IPKICertificate* other = Cert(s_dir->Read("ecB.der"));
  IPKICertificateRequest* request = Request(s_dir->Read("ecA.csr"));
  ASSERT_TRUE(key && cert && other && request);
  Bytes value = Sign(key, PKI_KEY_ECDSA, m_data);
  ASSERT_FALSE(value.empty());
  EXPECT_TRUE(VerifiedWith(cert, m_data, value));
  EXPECT_TRUE(VerifiedWith(request, m_data, value));
  EXPECT_FALSE(VerifiedWith(other, m_data, value));
  Bytes changed = m_data;
  changed.back() ^= 0x80;
  EXPECT_FALSE(VerifiedWith(cert, changed, value));

  Blob v = AsBlob(value);
  BYTE record[INTL_ECDSA_SIGNATURE_SIZE];
  ASSERT_TRUE(F()->DecodeECDSASignatureValue(&v, record));
  EXPECT_TRUE(OpenSSLVerifies("ecA", "sha256", m_data, EcdsaSigValue(record)));
  EXPECT_NE(Parsed(value).find("cont [ 2 ]"), std::string::npos);
  // Encoding the record again gives the same value.
  Blob again = {0, nullptr};
  ASSERT_TRUE(F()->EncodeECDSASignatureValue(record, &again));
  EXPECT_EQ(m_env.Take(again), value);
}

TEST_F(SignatureValuesOpenSSL, NationalValuesVerifyWithTheirCertificateAndRequest) {
  National n;
  ASSERT_NO_FATAL_FAILURE(MakeNational(n));
  IPKIPrivateKey *keyP = n.key[0], *keyQ = n.key[1];
  IPKICertificate* certP = n.cert;
  IPKICertificateRequest* requestP = n.request;
  const BYTE* stored = n.stored;
  IPKIKeyParameters* parameters = n.parameters.get();

  Bytes value = Sign(keyP, PKI_KEY_NATIONAL, m_data);
  ASSERT_FALSE(value.empty());
  EXPECT_TRUE(VerifiedWith(certP, m_data, value));
  EXPECT_TRUE(VerifiedWith(requestP, m_data, value));
  Bytes changed = m_data;
  changed[0] ^= 1;
  EXPECT_FALSE(VerifiedWith(certP, changed, value));
  EXPECT_FALSE(VerifiedWith(certP, m_data, Sign(keyQ, PKI_KEY_NATIONAL, m_data))) << "-P's key";
  EXPECT_NE(Parsed(value).find("cont [ 0 ]"), std::string::npos);
  // Two halves of the provider's length for the 256-bit order.
  Blob v = AsBlob(value);
  BYTE raw[152];
  DWORD length = 0;
  ASSERT_TRUE(F()->DecodeNationalSignatureValue(&v, raw, &length));
  EXPECT_EQ(length, 64u);

  // The DSTU 7564 form is checked only by its own verifier, and the other way round.
  Blob in = AsBlob(m_data), out = {0, nullptr};
  ASSERT_TRUE(F()->SignDataValueEx(keyP, &in, &out));
  Bytes valueEx = m_env.Take(out);
  Blob vEx = AsBlob(valueEx);
  EXPECT_TRUE(F()->VerifyNationalSignatureValueEx(stored, parameters, &in, &vEx));
  EXPECT_FALSE(F()->VerifyNationalSignatureValue(stored, parameters, &in, &vEx));
  EXPECT_TRUE(F()->VerifyNationalSignatureValue(stored, parameters, &in, &v));
  EXPECT_FALSE(F()->VerifyNationalSignatureValueEx(stored, parameters, &in, &v));
  // The request's hash algorithm is GOST 34.311: the DSTU 7564 value does not pass it.
  EXPECT_FALSE(VerifiedWith(requestP, m_data, valueEx));
}

TEST_F(SignatureValuesOpenSSL, KindsTheKeyDoesNotHoldAreRefused) {
  National n;
  ASSERT_NO_FATAL_FAILURE(MakeNational(n));
  IPKIPrivateKey* nationalKey = n.key[0];
  IPKICertificate* certP = n.cert;
  IPKIPrivateKey* rsa = OpenSSLKey("rsaA", "rsaA", false);
  IPKIPrivateKey* ec = OpenSSLKey("ecA", "ecA", true);
  ASSERT_TRUE(rsa && ec);
  struct Row {
    const char* what;
    IPKIPrivateKey* key;
    DWORD kind;
  } rows[] = {{"RSA of a national key", nationalKey, PKI_KEY_RSA},
              {"ECDSA of a national key", nationalKey, PKI_KEY_ECDSA},
              {"national of an RSA key", rsa, PKI_KEY_NATIONAL},
              {"ECDSA of an RSA key", rsa, PKI_KEY_ECDSA},
              {"RSA of an ECDSA key", ec, PKI_KEY_RSA},
              {"kind 3", rsa, 3},
              {"any kind", ec, 0}};
  for (const Row& row : rows) EXPECT_TRUE(Sign(row.key, row.kind, m_data).empty()) << row.what;
  // A value of one kind checked against a certificate of another.
  IPKICertificate* rsaCert = Cert(s_dir->Read("rsaA.der"));
  ASSERT_NE(rsaCert, nullptr);
  EXPECT_FALSE(VerifiedWith(rsaCert, m_data, Sign(ec, PKI_KEY_ECDSA, m_data)));
  EXPECT_FALSE(VerifiedWith(certP, m_data, Sign(rsa, PKI_KEY_RSA, m_data)));
}

}  // namespace
