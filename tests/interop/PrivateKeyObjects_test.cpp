// The adapter's view of private-key objects: kinds, presence of the private
// values, key lists, and keys taken out of one object and put into another,
// checked against openssl's keys and certificates.

#include "KeysFixture.h"

namespace {

using namespace keystest;
using PrivateKeyObjects = OpenSSLKeys;

struct Kinds {
  DWORD national, international;
  BOOL hasNational, hasPrivate, lacks, list;
};

Kinds KindsOf(SPKIFormats* f, IPKIPrivateKey* k) {
  Kinds r = {99, 99, 9, 9, 9, 9};
  EXPECT_TRUE(f->GetPrivateKeyFlags(k, &r.national, &r.international));
  EXPECT_TRUE(f->HasNationalKey(k, &r.hasNational));
  EXPECT_TRUE(f->HasPrivateKey(k, &r.hasPrivate));
  EXPECT_TRUE(f->LacksPrivateKeyPart(k, &r.lacks));
  r.list = f->IsKeyList(k);
  return r;
}

void ExpectKinds(const Kinds& got, const Kinds& want, const char* what) {
  EXPECT_EQ(got.national, want.national) << what;
  EXPECT_EQ(got.international, want.international) << what;
  EXPECT_EQ(got.hasNational != FALSE, want.hasNational != FALSE) << what;
  EXPECT_EQ(got.hasPrivate != FALSE, want.hasPrivate != FALSE) << what;
  EXPECT_EQ(got.lacks != FALSE, want.lacks != FALSE) << what;
  EXPECT_EQ(got.list != FALSE, want.list != FALSE) << what;
}

TEST_F(PrivateKeyObjects, KindsAndPresenceOfEveryKindAndOfKeyLists) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_NE(curve, nullptr);
  NationalSide national = NationalKeys(*curve);
  IPKICertificateRequest* requestP = Request(NationalRequest(*curve, national.point[0]));
  IPKICertificateRequest* requestQ = Request(NationalRequest(*curve, national.point[1]));
  ASSERT_TRUE(requestP && requestQ);
  BYTE idP[32], idQ[32];
  ASSERT_TRUE(F()->GetRequestPublicKeyID(requestP, idP));
  ASSERT_TRUE(F()->GetRequestPublicKeyID(requestQ, idQ));
  BYTE point[PKI_NATIONAL_KEY_MAX];
  DWORD pointLength = sizeof point;
  PKIRef<IPKIKeyParameters> parameters;
  ASSERT_EQ(requestP->GetNationalPublicKey(point, &pointLength, parameters.out()), 0u);

  // A signing key whose key-agreement key is itself (equal identifiers,
  // no value of its own), and one whose agreement identifier differs.
  auto nationalKey = [&](const BYTE* agreementId) {
    IPKIPrivateKey* k = NewKey();
    EXPECT_EQ(k->SetNationalKey(national.d[0].data(), (DWORD)national.d[0].size(), parameters.get()), 0u);
    EXPECT_EQ(k->SetKeyData(Identifier(idP).get()), 0u);
    EXPECT_EQ(k->SetKeyAgreementKeyData(Identifier(agreementId).get()), 0u);
    return k;
  };
  IPKIPrivateKey* sameHalf = nationalKey(idP);
  IPKIPrivateKey* otherHalf = nationalKey(idQ);
  IPKIPrivateKey* rsa = m_env.PrivateKeyInfo(s_dir->Read("rsaA.p8"));
  IPKIPrivateKey* ec = m_env.PrivateKeyInfo(s_dir->Read("ecA.p8"));
  ASSERT_TRUE(rsa && ec);
  m_keys.emplace_back(rsa);
  m_keys.emplace_back(ec);

  // A key list of an RSA entry, then two national entries, then a third
  // national one that its set-up must ignore.
  IPKIPrivateKey* list = NewKey();
  PKIRef<IPKIPrivateKey3> list3;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, list3.outVoid()), 0u);
  IPKIPrivateKey* agreement = NewKey();
  ASSERT_EQ(agreement->SetNationalKey(national.d[1].data(), (DWORD)national.d[1].size(), parameters.get()), 0u);
  ASSERT_EQ(agreement->SetKeyData(Identifier(idQ).get()), 0u);
  ASSERT_EQ(list3->AddEntry(rsa, nullptr), 0u);
  ASSERT_EQ(list3->AddEntry(sameHalf, idP), 0u);
  ASSERT_EQ(list3->AddEntry(agreement, idQ), 0u);
  ASSERT_EQ(list3->AddEntry(otherHalf, nullptr), 0u);

  struct Row {
    const char* what;
    IPKIPrivateKey* key;
    Kinds want;
  } rows[] = {
      {"RSA only", rsa, {0, 2, FALSE, TRUE, FALSE, FALSE}},
      {"ECDSA only", ec, {0, 4, FALSE, TRUE, FALSE, FALSE}},
      {"national, agreement key is the signing key", sameHalf, {1, 0, TRUE, TRUE, FALSE, FALSE}},
      {"national, agreement key without its value", otherHalf, {1, 0, TRUE, TRUE, TRUE, FALSE}},
      {"key list, second entry national", list, {0, 0, TRUE, TRUE, TRUE, TRUE}},
  };
  for (const Row& r : rows) ExpectKinds(KindsOf(F(), r.key), r.want, r.what);

  DWORD kind = 0;
  BOOL hasId = TRUE;
  BYTE id[32];
  PKIRef<IPKIPrivateKey> entry;
  ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(list, 0, entry.out(), &kind, &hasId, id));
  EXPECT_EQ(kind, 2u);
  EXPECT_FALSE(hasId);
  ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(list, 2, nullptr, &kind, &hasId, id));
  EXPECT_EQ(kind, 1u);
  EXPECT_TRUE(hasId);
  EXPECT_EQ(memcmp(id, idQ, 32), 0);
  EXPECT_FALSE(F()->GetKeyContainerEntryByIndex(list, 4, nullptr, &kind, nullptr, nullptr));

  // The set-up: RSA from entry 0, signing key from entry 1, key agreement
  // from entry 2 (d = 1, identifier Q); entry 3 changes nothing.
  ASSERT_TRUE(F()->CheckKeyContainerKeys(list));
  DWORD n = 0, i = 0;
  ASSERT_TRUE(F()->GetPrivateKeyFlags(list, &n, &i));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(i, 2u);
  BYTE value[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof value;
  ASSERT_EQ(list->GetKeyAgreementKey(value, &length), 0u);
  EXPECT_EQ(Bytes(value, value + length), national.d[1]);
  ULONGLONG signingBits = 0, agreementBits = 0;
  BYTE signingId[32], agreementId[32];
  ASSERT_TRUE(F()->GetPrivateKeyInfo(list, &signingBits, &agreementBits, signingId, agreementId));
  // Both keys of the curve have the provider's length of its keys.
  EXPECT_GT(signingBits, 0u);
  EXPECT_EQ(agreementBits, signingBits);
  EXPECT_EQ(memcmp(signingId, idP, 32), 0);
  EXPECT_EQ(memcmp(agreementId, idQ, 32), 0);
  // The set-up list now signs for the request of P and agrees for that of Q.
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(FALSE, requestP, list));
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(TRUE, requestQ, list));
  // A single key passes the check at once.
  EXPECT_TRUE(F()->CheckKeyContainerKeys(rsa));
}

// Keys taken out into objects of their own, and put into empty objects with
// identifiers derived from their public keys: each then belongs to openssl's
// certificate of the same key.
TEST_F(PrivateKeyObjects, ExtractAndSetRoundTripsMatchOpenSSLCertificates) {
  IPKIPrivateKey* rsa = m_env.PrivateKeyInfo(s_dir->Read("rsaA.p8"));
  IPKIPrivateKey* ec = m_env.PrivateKeyInfo(s_dir->Read("ecA.p8"));
  IPKICertificate* rsaCert = Cert(s_dir->Read("rsaA.der"));
  IPKICertificate* ecCert = Cert(s_dir->Read("ecA.der"));
  ASSERT_TRUE(rsa && ec && rsaCert && ecCert);
  m_keys.emplace_back(rsa);
  m_keys.emplace_back(ec);

  struct Row {
    const char* what;
    IPKIPrivateKey* source;
    IPKICertificate* cert;
    BOOL (SPKIFormats::*set)(IPKIPrivateKey*, IPKIPrivateKey*, const BYTE*);
    BOOL (SPKIFormats::*extract)(IPKIPrivateKey*, IPKIPrivateKey**);
    DWORD international;
  } rows[] = {
      {"RSA", rsa, rsaCert, &SPKIFormats::SetRSAKey, &SPKIFormats::ExtractRSAKey, 2},
      {"ECDSA", ec, ecCert, &SPKIFormats::SetECDSAKey, &SPKIFormats::ExtractECDSAKey, 4},
  };
  for (const Row& r : rows) {
    IPKIPrivateKey* target = NewKey();
    ASSERT_TRUE((F()->*r.set)(target, r.source, nullptr)) << r.what;
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(r.cert, target)) << r.what;
    PKIRef<IPKIPrivateKey> single;
    ASSERT_TRUE((F()->*r.extract)(target, single.out())) << r.what;
    DWORD n = 9, i = 9;
    ASSERT_TRUE(F()->GetPrivateKeyFlags(single.get(), &n, &i));
    EXPECT_EQ(n, 0u) << r.what;
    EXPECT_EQ(i, r.international) << r.what;
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(r.cert, single.get())) << r.what;
    // The other kind is not there to take out.
    PKIRef<IPKIPrivateKey> none;
    EXPECT_FALSE((F()->*(r.international == 2 ? &SPKIFormats::ExtractECDSAKey : &SPKIFormats::ExtractRSAKey))(
        target, none.out()))
        << r.what;
  }

  // The ECDSA identifier is the certificate's, its value present.
  BOOL present = FALSE;
  BYTE id[32], ski[32];
  ASSERT_TRUE(F()->GetECDSAKeyInfo(ec, &present, id));
  EXPECT_TRUE(present);
  PKIRef<IPKIKeyIdentifier> certId;
  ASSERT_EQ(ecCert->GetSubjectKeyIdentifier(certId.out()), 0u);
  ASSERT_EQ(certId->GetValue(ski), 0u);
  EXPECT_EQ(memcmp(id, ski, 20), 0);
  BYTE value[64], domain[INTL_ECDSA_PARAMETERS_SIZE];
  DWORD length = sizeof value;
  ASSERT_TRUE(F()->GetPrivateKeyValue(ec, value, &length, &present, domain));
  // The value comes without leading zero bytes: one key in 256 has 31.
  EXPECT_TRUE(length == 32u || (length > 0 && length < 32u && value[0] != 0)) << length;
  EXPECT_TRUE(present);
}

TEST_F(PrivateKeyObjects, RSAHashBitsFollowTheModulusLength) {
  struct Row {
    const char* name;
    uint32_t bits, hashBits;
  } rows[] = {{"rsa2047", 2047, 160}, {"rsaA", 2048, 256}};
  for (const Row& r : rows) {
    IPKIPrivateKey* source = m_env.PrivateKeyInfo(s_dir->Read(std::string(r.name) + ".p8"));
    ASSERT_NE(source, nullptr) << r.name;
    m_keys.emplace_back(source);
    IPKIPrivateKey* target = NewKey();
    ASSERT_TRUE(F()->SetRSAKey(target, source, nullptr)) << r.name;
    std::vector<BYTE> record(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = (DWORD)record.size();
    uint32_t words[2] = {0, 0};
    ASSERT_EQ(target->GetRSAKey(record.data(), &length, words), 0u) << r.name;
    EXPECT_EQ(words[0], r.bits) << r.name;
    EXPECT_EQ(words[1], r.hashBits) << r.name;
    DWORD rsaLength = 0;
    BYTE rsaId[32];
    ASSERT_TRUE(F()->GetPrivateKeyRSAInfo(target, &rsaLength, rsaId)) << r.name;
    EXPECT_EQ(rsaLength, (DWORD)INTL_RSA_PRIVATE_KEY_SIZE) << r.name;
  }
}

}  // namespace
