#ifndef OVSIGN_FORMATS_SPKIFORMATSNATIONALPARTY_H
#define OVSIGN_FORMATS_SPKIFORMATSNATIONALPARTY_H

// For tests: a national party (certificate and private-key object) on the
// first curve with a cofactor, with the key d = n - 1 whose public key is
// the base point P, as signing and as key-agreement key. Valid keys without
// any curve arithmetic in the test.

#include <algorithm>
#include <string>

#include "Dstu4145Curves.h"
#include "formats/SPKIFormatsCurveRecords.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace spkiparty {

using spkitest::Bytes;

struct Party {
  PKIRef<IPKICertificate> cert;
  PKIRef<IPKIPrivateKey> key;
  Bytes der;
};

inline const ovtest::Dstu4145CurveRecord* PartyCurve() {
  for (const auto& c : ovtest::Dstu4145Curves())
    if (c.cofactor) return &c;
  return nullptr;
}

// A key pair of the party curve made by the national provider: d as key
// objects hold it, the public key as a certificate stores it.
struct PartyKeyPair {
  Bytes d, pub;
};
inline PartyKeyPair NewPartyKeyPair(spkisigning::SigningEnvironment& env) {
  PartyKeyPair pair;
  const ovtest::Dstu4145CurveRecord* curve = PartyCurve();
  EXPECT_TRUE(curve);
  if (!curve) return pair;
  spkicurves::Curve c = spkicurves::CurveNamed(curve->name);
  BYTE d[DSTU4145_PUBLIC_KEY_SIZE] = {0}, pub[DSTU4145_PUBLIC_KEY_SIZE] = {0};
  EXPECT_EQ(env.NationalProvider()->DSTU4145GenerateKeys(&c.parameters, &c.record, d, pub), 0u);
  pair.d.assign(d, d + c.keyBytes);
  pair.pub.assign(pub, pub + (curve->m + 7) / 8);
  return pair;
}

// A certificate with the key usage given, a 32-byte key identifier (every
// byte keyIdByte, or one taken from the serial when it is negative) and the
// subject's common name; its signature is not looked at. Its key is P, or
// `certified` when given; the key object holds d = n - 1, or the signing and
// key-agreement keys given.
inline Party NationalParty(spkisigning::SigningEnvironment& env, unsigned usage, uint64_t serial,
                           const std::string& name = "Party", int keyIdByte = -1,
                           const PartyKeyPair* certified = nullptr, const PartyKeyPair* signing = nullptr,
                           const PartyKeyPair* agreement = nullptr,
                           const ovtest::Dstu4145CurveRecord* pCurve = nullptr) {
  using namespace spkitest;
  Party p;
  const ovtest::Dstu4145CurveRecord* curve = pCurve != nullptr ? pCurve : PartyCurve();
  EXPECT_TRUE(curve);
  if (!curve) return p;
  Bytes point = ovtest::BigEndianOf(curve->pCompressed);
  point.insert(point.begin(), (curve->m + 7) / 8 - point.size(), 0);
  std::reverse(point.begin(), point.end());
  if (certified) point = certified->pub;
  Bytes spki = Seq({Seq({Oid("1.2.804.2.1.1.1.1.3.1.1"), Seq({Oid(curve->oid)})}), Bits(Octets(point))});
  Bytes issuer = spkitest::Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))});
  Bytes subject = spkitest::Name({Attribute("2.5.4.3", Utf8(name))});
  Bytes validity = Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))});
  Bytes alg = Seq({Oid("1.2.804.2.1.1.1.1.3.1.1")});
  Bytes keyId(32, (uint8_t)(keyIdByte < 0 ? 0x40 + (serial & 0x3F) : keyIdByte));
  Bytes tbs = Seq({Tlv(0xA0, Int(2)), Int(serial), alg, issuer, validity, subject, spki,
                   Tlv(0xA3, Seq({KeyUsageExt(usage), Ext("2.5.29.14", Octets(keyId))}))});
  p.der = Seq({tbs, alg, Bits(Octets(Bytes(64, 0x42)))});
  p.cert = PKIRef<IPKICertificate>(env.Certificate(p.der));
  EXPECT_TRUE(p.cert);
  if (!p.cert) return p;
  Bytes d = ovtest::BigEndianOf(curve->n);
  d.back() -= 1;
  std::reverse(d.begin(), d.end());
  d.resize(2 * ((curve->NBits() + 15) / 16), 0);
  BYTE pub[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof pub;
  PKIRef<IPKIKeyParameters> parameters;
  EXPECT_EQ(p.cert->GetNationalPublicKey(pub, &length, parameters.out()), 0u);
  EXPECT_EQ(env.Library()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, p.key.outVoid()), 0u);
  if (!p.key) return p;
  const Bytes& own = signing ? signing->d : d;
  const Bytes& agreeing = agreement ? agreement->d : own;
  EXPECT_EQ(p.key->SetNationalKey(own.data(), (DWORD)own.size(), parameters.get()), 0u);
  EXPECT_EQ(p.key->SetKeyAgreementKey(agreeing.data(), (DWORD)agreeing.size()), 0u);
  return p;
}

// An envelope encoded as a ContentInfo and read back, as a recipient gets
// it; the encoding goes to `der` when asked for.
inline PKIRef<IPKIEnvelopedData> EnvelopeReadBack(spkisigning::SigningEnvironment& env, IPKIEnvelopedData* ed,
                                                  Bytes* der = nullptr) {
  Blob encoded = {0, nullptr};
  PKIRef<IPKIEnvelopedData> read;
  EXPECT_TRUE(env.Formats()->EncodeEnvelopedData(ed, &encoded));
  Bytes bytes = env.Take(encoded);
  Blob in = spkisigning::AsBlob(bytes);
  EXPECT_TRUE(env.Formats()->DecodeEnvelopedData(&in, read.out()));
  if (der) *der = bytes;
  return read;
}

}  // namespace spkiparty

#endif
