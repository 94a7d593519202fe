// Key identifiers of key objects and key lists, and keys placed by the
// certificates that came with them (openssl's RSA and ECDSA certificates,
// national ones built here).

#include <vector>

#include "KeysFixture.h"

namespace {

using namespace keystest;
using KeyIdentifiers = OpenSSLKeys;

// A national certificate of `point` whose key usage is `usage` (bit 0
// digital signature ... bit 4 key agreement).
Bytes NationalCertificateWithUsage(const ovtest::Dstu4145CurveRecord& c, const Bytes& point, const BYTE id[32],
                                   unsigned usage) {
  Bytes issuer = Name({Attribute("2.5.4.3", Utf8("Test CA"))});
  Bytes validity = Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))});
  // X.509 names the signature algorithm twice, inside the signed part and next to the signature,
  // so the same bytes are used in both places.
  Bytes sigAlg = Seq({Oid(kNationalKeyOid)});
  // The subject key identifier carries the caller's id, so the certificate can be matched to a key
  // by identifier as well as by its public key.
  Bytes ski = Ext("2.5.29.14", Octets(Bytes(id, id + 32)));
  // Version 2 means X.509 v3, which is required for the extensions under tag A3.
  Bytes tbs = Seq({Tlv(0xA0, Int(2)), Int(0x78), sigAlg, issuer, validity, DefaultSubject(), NationalKeyInfo(c, point),
                   Tlv(0xA3, Seq({KeyUsageExt(usage), ski}))});
  // The signature is 64 bytes of 0x42, so the certificate serves only calls that do not verify it.
  return Seq({tbs, sigAlg, Bits(Octets(Bytes(64, 0x42)))});
}

TEST(KeyIdentifierBytes, ReverseInPlace) {
  // Odd and even lengths differ in the middle: with five bytes the 3 stays where it is, with four
  // there is no middle byte. The empty row must succeed too, though its data pointer may be null.
  struct Row {
    Bytes in, out;
  } rows[] = {{{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}, {{7}, {7}}, {{}, {}}};
  spkisigning::SigningEnvironment env;
  std::string why;
  ASSERT_TRUE(env.Start(&why)) << why;
  // The rows are taken by plain reference because the call changes r.in itself.
  for (Row& r : rows) {
    EXPECT_TRUE(env.Formats()->ReverseBytes(r.in.data(), (DWORD)r.in.size()));
    EXPECT_EQ(r.in, r.out);
  }
}

// SetUp takes the identifier m_idP and the parameters from a request for the first key, d[0]. The
// second key, d[1], shares the parameters but has no request, so tests compare m_idP only with the
// first.
class NationalIdentifiers : public KeyIdentifiers {
 protected:
  void SetUp() override {
    KeyIdentifiers::SetUp();
    m_curve = ovtest::Dstu4145CurveNamed("M257_PB");
    ASSERT_NE(m_curve, nullptr);
    m_side = NationalKeys(*m_curve);
    IPKICertificateRequest* requestP = Request(NationalRequest(*m_curve, m_side.point[0]));
    ASSERT_NE(requestP, nullptr);
    ASSERT_TRUE(F()->GetRequestPublicKeyID(requestP, m_idP));
    BYTE point[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof point;
    ASSERT_EQ(requestP->GetNationalPublicKey(point, &length, m_parameters.out()), 0u);
  }
  // The national key d (its stored identifier `id`).
  IPKIPrivateKey* National(const Bytes& d, const BYTE* id) {
    IPKIPrivateKey* k = NewKey();
    EXPECT_EQ(k->SetNationalKey(d.data(), (DWORD)d.size(), m_parameters.get()), 0u);
    // Without an id the key carries none, and calls have to compute identifiers from the key
    // itself. Several tests depend on that difference.
    if (id) {
      EXPECT_EQ(k->SetKeyData(Identifier(id).get()), 0u);
    }
    return k;
  }
  IPKIPrivateKey* ListOf(std::vector<IPKIPrivateKey*> keys) {
    IPKIPrivateKey* list = NewKey();
    PKIRef<IPKIPrivateKey3> list3;
    EXPECT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, list3.outVoid()), 0u);
    // Entries keep the order of the vector, so a position in it is the entry index the tests use.
    for (IPKIPrivateKey* k : keys) EXPECT_EQ(list3->AddEntry(k, nullptr), 0u);
    return list;
  }
  IPKISignedData* Bundle(std::vector<Bytes> certificates) {
    IPKISignedData* sd = nullptr;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, (void**)&sd), 0u);
    // The fixture takes the reference and releases it at the end, so callers use the returned
    // pointer and must not release it.
    m_bundles.emplace_back(sd);
    EXPECT_EQ(sd->SetContentType("1.2.840.113549.1.7.1"), 0u);
    for (const Bytes& c : certificates) EXPECT_EQ(sd->AddCertificate(Cert(c)), 0u);
    return sd;
  }

  const ovtest::Dstu4145CurveRecord* m_curve = nullptr;
  NationalSide m_side;
  BYTE m_idP[32];
  PKIRef<IPKIKeyParameters> m_parameters;
  std::vector<PKIRef<IPKISignedData>> m_bundles;
};

TEST_F(NationalIdentifiers, NationalKeyGivesTheIdentifierOfItsRequest) {
  DWORD count = 0;
  // Room for four identifiers of 32 bytes. The count is checked against 4 below, but the call
  // itself is given no capacity.
  BYTE ids[4][32];
  ASSERT_TRUE(F()->GetKeyIdentifiers(National(m_side.d[0], nullptr), &count, &ids[0][0]));
  ASSERT_GE(count, 2u);
  EXPECT_LE(count, 4u);
  EXPECT_EQ(memcmp(ids[0], m_idP, 32), 0);
  // Without a stored identifier a position is not counted.
  EXPECT_FALSE(F()->GetKeyIdentifierAt(National(m_side.d[0], nullptr), FALSE, 0, nullptr, nullptr, nullptr));
  DWORD kind = 0;
  BYTE id[32];
  ASSERT_TRUE(F()->GetKeyIdentifierAt(National(m_side.d[0], m_idP), FALSE, 0, &kind, &count, id));
  EXPECT_EQ(kind, 1u);
  // The same key gave two or more computed identifiers above. Asked by position, only the stored
  // one counts.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(memcmp(id, m_idP, 32), 0);
}

TEST_F(NationalIdentifiers, CollectedListHoldsEveryKeysFirstIdentifierFirst) {
  IPKIPrivateKey* list = ListOf({National(m_side.d[0], nullptr), National(m_side.d[1], nullptr)});
  DWORD each[2] = {0, 0};
  BYTE entry[2][4][32];
  // Each entry is asked on its own first, which gives the expected content for the collected list.
  for (DWORD i = 0; i < 2; ++i) ASSERT_TRUE(F()->GetEntryKeyIdentifiers(list, i, nullptr, &each[i], &entry[i][0][0]));
  DWORD keys = 0, total = 0;
  // A null buffer asks only for the counts. The total it leaves behind then serves as the capacity
  // of the second call, in units of identifiers and not bytes.
  ASSERT_TRUE(F()->CollectKeyIdentifiers(list, FALSE, &keys, &total, nullptr));
  EXPECT_EQ(keys, 2u);
  ASSERT_EQ(total, each[0] + each[1]);
  std::vector<BYTE> all(total * 32);
  ASSERT_TRUE(F()->CollectKeyIdentifiers(list, FALSE, &keys, &total, all.data()));
  // The expected order is the first identifier of every key, then the rest key by key. If the
  // entries had two and three identifiers, the list would be A0, B0, A1, B1, B2.
  std::vector<const BYTE*> want = {entry[0][0], entry[1][0]};
  for (DWORD k = 0; k < 2; ++k)
    for (DWORD i = 1; i < each[k]; ++i) want.push_back(entry[k][i]);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(memcmp(all.data() + i * 32, want[i], 32), 0) << i;
  // A smaller list is filled as far as it goes; the counts stay whole.
  std::vector<BYTE> three(3 * 32 + 32, 0xEE);
  DWORD capacity = 3;
  ASSERT_TRUE(F()->CollectKeyIdentifiers(list, FALSE, &keys, &capacity, three.data()));
  EXPECT_EQ(capacity, total);
  EXPECT_EQ(memcmp(three.data(), all.data(), 3 * 32), 0);
  EXPECT_EQ(three[3 * 32], 0xEE);

  DWORD index = 9;
  ASSERT_TRUE(F()->FindEntryByIdentifier(list, entry[1][0], &index));
  EXPECT_EQ(index, 1u);
  // A key is found by its second identifier too, not only by the first.
  EXPECT_TRUE(F()->FindKeyContainerKey(list, entry[1][1], &index));
  EXPECT_EQ(index, 1u);
  // Only the first byte is 0x55; the other 31 are zero.
  BYTE unknown[32] = {0x55};
  EXPECT_FALSE(F()->FindEntryByIdentifier(list, unknown, &index));
  EXPECT_FALSE(F()->GetEntryKeyByIdentifier(list, unknown, nullptr));
}

TEST_F(NationalIdentifiers, CertificatePositionsFollowKindAndUsage) {
  // Positions 0 and 1 are for national keys, 2 for RSA and 3 for ECDSA. A national certificate
  // goes to 1 only when key agreement stands without a signing use: usage 1 << 4 gives 1, but 1 |
  // 1 << 4 gives 0. Key encipherment alone gives -1, and the call still succeeds, so callers must
  // look at the position and not just the result.
  struct Row {
    const char* what;
    Bytes certificate;
    LONG position;
  } rows[] = {
      {"national, key agreement only", NationalCertificateWithUsage(*m_curve, m_side.point[0], m_idP, 1u << 4), 1},
      {"national, signature and key agreement",
       NationalCertificateWithUsage(*m_curve, m_side.point[0], m_idP, 1u | (1u << 4)), 0},
      {"national, certificate signing", NationalCertificateWithUsage(*m_curve, m_side.point[0], m_idP, 1u << 5), 0},
      {"national, key encipherment only", NationalCertificateWithUsage(*m_curve, m_side.point[0], m_idP, 1u << 2), -1},
      {"RSA", s_dir->Read("rsaA.der"), 2},
      {"ECDSA", s_dir->Read("ecA.der"), 3},
  };
  for (const Row& r : rows) {
    // No row expects 7, so a position that was never written is noticed.
    LONG position = 7;
    IPKICertificate* c = Cert(r.certificate);
    ASSERT_NE(c, nullptr) << r.what;
    EXPECT_TRUE(F()->GetKeyPositionForCertificate(c, &position)) << r.what;
    EXPECT_EQ(position, r.position) << r.what;
  }
}

TEST_F(NationalIdentifiers, KeysArePlacedByTheirCertificates) {
  // A key list of RSA, ECDSA and a national key; a signing certificate
  // for the national one, and openssl's certificates for the others.
  IPKIPrivateKey* rsa = m_env.PrivateKeyInfo(s_dir->Read("rsaA.p8"));
  IPKIPrivateKey* ec = m_env.PrivateKeyInfo(s_dir->Read("ecA.p8"));
  ASSERT_TRUE(rsa && ec);
  m_keys.emplace_back(rsa);
  m_keys.emplace_back(ec);
  // The entries stand as RSA, ECDSA, national, which is not the order of the positions, so an
  // entry's index cannot pass for its position.
  IPKIPrivateKey* list = ListOf({rsa, ec, National(m_side.d[0], nullptr)});
  Bytes signing = NationalCertificateWithUsage(*m_curve, m_side.point[0], m_idP, 1u);
  // The certificates come in yet another order. Placement must match each one to its key instead
  // of pairing them by index.
  IPKISignedData* bundle = Bundle({s_dir->Read("ecA.der"), signing, s_dir->Read("rsaA.der")});
  ASSERT_TRUE(F()->AssignContainerKeys(list, bundle));

  DWORD national = 0, international = 0;
  ASSERT_TRUE(F()->GetPrivateKeyFlags(list, &national, &international));
  // The national key sets 1. The international flags are 6 = 2 + 4, two bits for the two
  // international keys.
  EXPECT_EQ(national, 1u);
  EXPECT_EQ(international, 6u);
  // The list itself is passed, not one entry, so the check has to find the fitting key inside it.
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(Cert(s_dir->Read("rsaA.der")), list));
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(Cert(s_dir->Read("ecA.der")), list));
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(Cert(signing), list));
  // One national key stands at both national positions.
  BYTE at0[32], at1[32];
  DWORD kind = 0;
  ASSERT_TRUE(F()->GetKeyIdentifierAt(list, FALSE, 0, &kind, nullptr, at0));
  // The certificate allows only signatures, yet position 1 answers with the same identifier,
  // because no other national key is there to take it.
  ASSERT_TRUE(F()->GetKeyIdentifierAt(list, FALSE, 1, &kind, nullptr, at1));
  EXPECT_EQ(memcmp(at0, m_idP, 32), 0);
  EXPECT_EQ(memcmp(at1, m_idP, 32), 0);
  DWORD flag = 0;
  ASSERT_TRUE(F()->KeyMatchesCertificateKeyID(list, Cert(signing), &flag));
  EXPECT_EQ(flag, 1u);

  // Taken out again by identifier: the RSA key is the one of openssl's certificate.
  BYTE rsaId[32];
  // Position 2 belongs to RSA and reports kind 2, where the national key in an earlier test
  // reported kind 1.
  ASSERT_TRUE(F()->GetKeyIdentifierAt(list, FALSE, 2, &kind, nullptr, rsaId));
  EXPECT_EQ(kind, 2u);
  PKIRef<IPKIPrivateKey> out;
  ASSERT_TRUE(F()->ExtractKeyByIdentifier(list, rsaId, out.out()));
  // The extracted key is checked against the certificate, so finding some key under the identifier
  // is not enough.
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(Cert(s_dir->Read("rsaA.der")), out.get()));
  BYTE unknown[32] = {0x55};
  PKIRef<IPKIPrivateKey> none;
  EXPECT_FALSE(F()->ExtractKeyByIdentifier(list, unknown, none.out()));
}

TEST_F(NationalIdentifiers, CertificatesOfNoKeyPlaceNothing) {
  // The list holds a national key and the bundle an RSA certificate, so nothing can match. That is
  // not an error: the call succeeds and the object remains a key list.
  IPKIPrivateKey* list = ListOf({National(m_side.d[1], nullptr)});
  IPKISignedData* bundle = Bundle({s_dir->Read("rsaB.der")});
  ASSERT_TRUE(F()->AssignContainerKeys(list, bundle));
  EXPECT_TRUE(F()->IsKeyList(list));
  // The key list's certificates come back as a bundle.
  EXPECT_FALSE(F()->GetKeyContainerCertificateBundle(list, nullptr, nullptr));
  PKIRef<IPKIPrivateKey3> list3;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, list3.outVoid()), 0u);
  Bytes der = s_dir->Read("rsaB.der");
  Blob b = AsBlob(der), encoded = {0, nullptr};
  // The certificate is added to the list directly as DER. Before this the list had none and the
  // bundle call failed; now it succeeds.
  ASSERT_EQ(list3->AddCertificate(&b), 0u);
  PKIRef<IPKISignedData> out;
  // The object and its encoding are both asked for, so the count is checked on one and openssl
  // reads the other.
  ASSERT_TRUE(F()->GetKeyContainerCertificateBundle(list, out.out(), &encoded));
  DWORD count = 0;
  EXPECT_EQ(out->GetCertificateCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  s_dir->Write("bundle.der", Bytes(encoded.data, encoded.data + encoded.length));
  F()->FreeBlob(&encoded);
  // The pattern allows blanks around the equals sign, since openssl releases print the name with
  // or without them.
  EXPECT_TRUE(s_dir->Run("openssl pkcs7 -inform DER -in bundle.der -print_certs -noout | grep -q 'CN *= *rsaB'"));
}

}  // namespace
