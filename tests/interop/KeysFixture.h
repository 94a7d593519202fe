/*
 * Supplies key material from two sources: openssl commands write RSA and EC files into a folder
 * shared by a suite, and the national structures are assembled in memory from a curve record. The
 * fixture decodes both through the adapter and keeps the references, so tests can use plain
 * pointers until they end. National data is made in order: NationalKeys gives points and private
 * values, NationalRequest wraps a point, and the identifier read from that request goes into
 * NationalCertificate.
 */
#pragma once
// Keys for the private-key tests: RSA and ECDSA keys, certificates and
// requests made by openssl once per suite, and national keys on M257 (d = n - 1
// has the public key P, d = 1 has -P, so no curve arithmetic is needed here).

#include <cstring>

#include "Dstu4145Curves.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace keystest {

using spkisigning::AsBlob;
using spkisigning::Bytes;
using namespace spkitest;

// Serves both as the algorithm of the public key and as the signature algorithm of the national
// requests and certificates.
inline constexpr const char* kNationalKeyOid = "1.2.804.2.1.1.1.1.3.1.1";

// Tests use this class through aliases, and gtest takes the suite name from the alias, so the
// openssl keys are made anew for each alias and shared by the tests under it.
class OpenSSLKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    // Each step after the first reads the PEM file, hence the && chain, which also makes one
    // failure fail the whole. The certificate is self-signed with the key of the request, so
    // NAME.der and NAME.csr hold the same public key.
    auto make = [](const std::string& name, const std::string& algorithm) {
      return "openssl genpkey " + algorithm + " -out " + name + ".pem && openssl pkcs8 -topk8 -nocrypt -in " + name +
             ".pem -outform DER -out " + name + ".p8 && openssl req -new -x509 -key " + name + ".pem -subj '/CN=" +
             name + "' -days 30 -outform DER -out " + name + ".der && openssl req -new -key " + name +
             ".pem -subj '/CN=" + name + "' -outform DER -out " + name + ".csr";
    };
    const std::string rsa = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
    const std::string ec = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
    s_ready = s_dir->Run(make("rsaA", rsa)) && s_dir->Run(make("rsaB", rsa)) && s_dir->Run(make("ecA", ec)) &&
              s_dir->Run(make("ecB", ec)) && s_dir->Run(make("rsa2047", "-algorithm RSA -pkeyopt rsa_keygen_bits:2047"));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so tests need not check for
    // the files themselves.
    ASSERT_TRUE(s_ready) << "openssl could not make the test keys";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // The fixture keeps the reference and the caller borrows the pointer. On failure the test is
  // marked failed but goes on with null, so callers assert before use.
  IPKICertificate* Cert(const Bytes& der) {
    IPKICertificate* c = m_env.Certificate(der);
    EXPECT_NE(c, nullptr);
    if (c) m_certs.emplace_back(c);
    return c;
  }
  IPKICertificateRequest* Request(const Bytes& der) {
    Blob b = AsBlob(der);
    PKIRef<IPKICertificateRequest> r;
    EXPECT_TRUE(F()->DecodeCertificateRequest(&b, r.out()));
    if (!r) return nullptr;
    m_requests.emplace_back(r.Detach());
    return m_requests.back().get();
  }
  IPKIPrivateKey* NewKey() {
    IPKIPrivateKey* k = nullptr;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&k), 0u);
    if (k) m_keys.emplace_back(k);
    return k;
  }
  // The identifier object a key container would keep beside the key.
  PKIRef<IPKIKeyIdentifier> Identifier(const BYTE id[32]) {
    PKIRef<IPKIKeyIdentifier> data;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_DATA, PKI_IID_KEY_IDENTIFIER, data.outVoid()), 0u);
    // Decode expects an encoded value, so the 32 raw bytes are first wrapped as an octet string.
    Bytes encoded = Octets(Bytes(id, id + 32));
    Blob b = AsBlob(encoded);
    EXPECT_EQ(data->Decode(&b), 0u);
    return data;
  }
  // An RSA or ECDSA key from openssl's PKCS #8, carrying the identifier of
  // the request `idOf` (the same for its certificate).
  IPKIPrivateKey* OpenSSLKey(const std::string& name, const std::string& idOf, bool ecdsa) {
    IPKIPrivateKey* k = m_env.PrivateKeyInfo(s_dir->Read(name + ".p8"));
    EXPECT_NE(k, nullptr);
    if (!k) return nullptr;
    m_keys.emplace_back(k);
    BYTE id[32] = {0};
    // The identifier comes from the request of idOf and not from the key just read. With "rsaB"
    // and "rsaA" the result is B's private key under A's identifier.
    EXPECT_TRUE(F()->GetRequestPublicKeyID(Request(s_dir->Read(idOf + ".csr")), id));
    PKIRef<IPKIKeyIdentifier> data = Identifier(id);
    // The two kinds keep their identifier in different places: RSA through the base interface,
    // ECDSA through IPKIPrivateKey2.
    if (!ecdsa) {
      EXPECT_EQ(k->SetPublicKeyInfoData(data.get()), 0u);
    } else {
      PKIRef<IPKIPrivateKey2> k2;
      EXPECT_EQ(k->QueryInterface(PKI_IID_PRIVATE_KEY2, k2.outVoid()), 0u);
      EXPECT_EQ(k2->SetECDSAKeyData(data.get()), 0u);
    }
    return k;
  }

  static inline spkisigning::OpenSSLFolder* s_dir = nullptr;
  static inline bool s_ready = false;
  // Declared before the vectors, so it is destroyed after them and the held objects are released
  // while the environment still exists.
  spkisigning::SigningEnvironment m_env;
  std::vector<PKIRef<IPKICertificate>> m_certs;
  std::vector<PKIRef<IPKICertificateRequest>> m_requests;
  std::vector<PKIRef<IPKIPrivateKey>> m_keys;
};

// The national side: the public keys P and -P on M257 (little-endian, as
// stored), their private keys, and a request and a certificate for each.
struct NationalSide {
  Bytes point[2];
  Bytes d[2];
};

// A DSTU 4145 public key is -dP. For d = 1 that is -P, and for d = n - 1 it is P, because nP is
// zero.
inline NationalSide NationalKeys(const ovtest::Dstu4145CurveRecord& c) {
  NationalSide s;
  // Whole bytes for a field element: m = 257 gives 264 / 8 = 33. Leading zeros are put back before
  // the bytes are reversed.
  size_t width = (c.m + 7) / 8;
  Bytes p = ovtest::BigEndianOf(c.pCompressed);
  p.insert(p.begin(), width - p.size(), 0);
  s.point[0] = Bytes(p.rbegin(), p.rend());
  s.point[1] = s.point[0];
  // Byte 0 holds the lowest bit after the reversal. Negating a point keeps x and, for odd m, flips
  // just this bit.
  s.point[1][0] ^= 1;  // -P: the last bit of the compressed form
  Bytes n = ovtest::BigEndianOf(c.n);
  size_t bits = 0;
  // Finds the bit length of n: eight for each byte from the first nonzero one, less the leading
  // zero bits of that byte.
  for (size_t i = 0; i < n.size() && !bits; ++i)
    if (n[i]) {
      bits = (n.size() - i) * 8;
      for (uint8_t t = n[i]; !(t & 0x80); t <<= 1) --bits;
    }
  // Rounds up to whole 16-bit words: 256 bits give 2 * (271 / 16) = 32 bytes, 257 bits give 34.
  size_t l = 2 * ((bits + 15) / 16);
  Bytes nm1 = n;
  // An odd last byte is at least 1, so the subtraction never borrows from the byte before it.
  nm1.back() -= 1;  // n is odd
  s.d[0] = Bytes(nm1.rbegin(), nm1.rend());
  // In little-endian order the padding goes at the end, which leaves the value as it was.
  s.d[0].resize(l, 0);
  s.d[1] = Bytes(l, 0);
  s.d[1][0] = 1;
  return s;
}

inline Bytes NationalKeyInfo(const ovtest::Dstu4145CurveRecord& c, const Bytes& point) {
  return Seq({Seq({Oid(kNationalKeyOid), Seq({Oid(c.oid)})}), Bits(Octets(point))});
}

inline Bytes NationalRequest(const ovtest::Dstu4145CurveRecord& c, const Bytes& point) {
  Bytes info = Seq({Int(0), DefaultSubject(), NationalKeyInfo(c, point), Tlv(0xA0, {})});
  // The signature is 64 fixed bytes, not computed over info, so this request suits tests that read
  // the key and not ones that verify it.
  return Seq({info, Seq({Oid(kNationalKeyOid)}), Bits(Octets(Bytes(64, 0x42)))});
}

inline Bytes NationalCertificate(const ovtest::Dstu4145CurveRecord& c, const Bytes& point, const BYTE id[32]) {
  Bytes issuer = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))});
  Bytes validity = Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))});
  Bytes sigAlg = Seq({Oid(kNationalKeyOid)});
  Bytes ski = Ext("2.5.29.14", Octets(Bytes(id, id + 32)));
  Bytes tbs = Seq({Tlv(0xA0, Int(2)), Int(0x77), sigAlg, issuer, validity, DefaultSubject(), NationalKeyInfo(c, point),
                   Tlv(0xA3, Seq({KeyUsageExt(0x03), ski}))});
  return Seq({tbs, sigAlg, Bits(Octets(Bytes(64, 0x42)))});
}

}  // namespace keystest
