// Whether a private key belongs to a certificate or a request, for every key
// kind, with the key-agreement half of a national key.

#include "KeysFixture.h"

namespace {

using namespace keystest;
using KeyMatchOpenSSL = OpenSSLKeys;

// Each key kind gets three private keys: the right one, another one, and that other one stored
// under the right one's identifier. The third is the telling case, since a check that compared
// identifiers alone would accept it; its rows hold only if the key values themselves are compared.
TEST_F(KeyMatchOpenSSL, KeysAgainstTheirOwnAndOtherCertificatesAndRequests) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_NE(curve, nullptr);
  NationalSide national = NationalKeys(*curve);

  // National: requests for P and -P give the identifiers; the certificate of P carries P's.
  IPKICertificateRequest* requestP = Request(NationalRequest(*curve, national.point[0]));
  // point[1] is -P, the public key of d = 1. For keyP this is a foreign request when its signing
  // key is asked about, and its own when the key-agreement half is.
  IPKICertificateRequest* requestQ = Request(NationalRequest(*curve, national.point[1]));
  ASSERT_TRUE(requestP && requestQ);
  BYTE idP[32], idQ[32];
  ASSERT_TRUE(F()->GetRequestPublicKeyID(requestP, idP));
  ASSERT_TRUE(F()->GetRequestPublicKeyID(requestQ, idQ));
  // The request has to be read first, because idP goes into the certificate as its subject key
  // identifier. certP and keyP then carry the same 32 bytes.
  IPKICertificate* certP = Cert(NationalCertificate(*curve, national.point[0], idP));
  ASSERT_NE(certP, nullptr);
  BYTE stored[PKI_NATIONAL_KEY_MAX];
  DWORD storedLength = sizeof stored;
  PKIRef<IPKIKeyParameters> parameters;
  // The parameters are what the test needs from this call: the national keys below are set with
  // them, so they lie on the certificate's curve.
  ASSERT_EQ(certP->GetNationalPublicKey(stored, &storedLength, parameters.out()), 0u);
  // A signing key d with the identifier of `id`; with `agreement` also the
  // key-agreement key -P (d = 1) with its own identifier.
  auto nationalKey = [&](int which, const BYTE* id, bool agreement) {
    IPKIPrivateKey* k = NewKey();
    // EXPECT and not ASSERT, since an ASSERT returns without a value and would not compile in a
    // lambda that returns a pointer.
    EXPECT_EQ(k->SetNationalKey(national.d[which].data(), (DWORD)national.d[which].size(), parameters.get()), 0u);
    EXPECT_EQ(k->SetKeyData(Identifier(id).get()), 0u);
    if (agreement) {
      EXPECT_EQ(k->SetKeyAgreementKey(national.d[1].data(), (DWORD)national.d[1].size()), 0u);
      EXPECT_EQ(k->SetKeyAgreementParameters(parameters.get()), 0u);
      EXPECT_EQ(k->SetKeyAgreementKeyData(Identifier(idQ).get()), 0u);
    }
    return k;
  };
  // Two pairs in one key: d = n - 1 for P under idP, and d = 1 for -P under idQ. It must match
  // requestP with agreement FALSE and requestQ with agreement TRUE, and neither the other way
  // round.
  IPKIPrivateKey* keyP = nationalKey(0, idP, true);
  // Its signing key does belong to requestQ, yet the row with agreement TRUE expects no match: a
  // signing key must not stand in for an absent key-agreement half.
  IPKIPrivateKey* keyQ = nationalKey(1, idQ, false);
  IPKIPrivateKey* keyQNamedP = nationalKey(1, idP, false);  // the wrong key under P's identifier

  IPKIPrivateKey* rsaA = OpenSSLKey("rsaA", "rsaA", false);
  IPKIPrivateKey* rsaB = OpenSSLKey("rsaB", "rsaB", false);
  IPKIPrivateKey* rsaBNamedA = OpenSSLKey("rsaB", "rsaA", false);
  IPKIPrivateKey* ecA = OpenSSLKey("ecA", "ecA", true);
  IPKIPrivateKey* ecB = OpenSSLKey("ecB", "ecB", true);
  IPKIPrivateKey* ecBNamedA = OpenSSLKey("ecB", "ecA", true);
  IPKICertificate* rsaCert = Cert(s_dir->Read("rsaA.der"));
  IPKICertificate* ecCert = Cert(s_dir->Read("ecA.der"));
  IPKICertificateRequest* rsaRequest = Request(s_dir->Read("rsaA.csr"));
  IPKICertificateRequest* ecRequest = Request(s_dir->Read("ecA.csr"));
  // The rows pass these pointers on without looking at them, so one that failed to load has to
  // stop the test here.
  ASSERT_TRUE(rsaA && rsaB && rsaBNamedA && ecA && ecB && ecBNamedA && rsaCert && ecCert && rsaRequest && ecRequest);

  // A row sets either cert or request and leaves the other null. A non-null cert selects the
  // certificate check, which takes no agreement flag, so that field counts only in request rows.
  struct Row {
    const char* what;
    IPKICertificate* cert;  // or the request
    IPKICertificateRequest* request;
    BOOL agreement;
    IPKIPrivateKey* key;
    bool match;
  } rows[] = {
      {"national own certificate", certP, nullptr, FALSE, keyP, true},
      {"national other key", certP, nullptr, FALSE, keyQ, false},
      {"national other key, same identifier", certP, nullptr, FALSE, keyQNamedP, false},
      {"national own request", nullptr, requestP, FALSE, keyP, true},
      {"national other request", nullptr, requestQ, FALSE, keyP, false},
      {"national key-agreement half", nullptr, requestQ, TRUE, keyP, true},
      {"national key-agreement half, other request", nullptr, requestP, TRUE, keyP, false},
      {"national without a key-agreement half", nullptr, requestQ, TRUE, keyQ, false},
      {"national for an RSA certificate", rsaCert, nullptr, FALSE, keyP, false},
      {"RSA for a national certificate", certP, nullptr, FALSE, rsaA, false},
      {"ECDSA for an RSA certificate", rsaCert, nullptr, FALSE, ecA, false},
      {"RSA own certificate", rsaCert, nullptr, FALSE, rsaA, true},
      {"RSA own request", nullptr, rsaRequest, FALSE, rsaA, true},
      {"RSA other key", rsaCert, nullptr, FALSE, rsaB, false},
      {"RSA other key, same identifier", rsaCert, nullptr, FALSE, rsaBNamedA, false},
      {"RSA other key, same identifier, request", nullptr, rsaRequest, FALSE, rsaBNamedA, false},
      {"ECDSA own certificate", ecCert, nullptr, FALSE, ecA, true},
      {"ECDSA own request", nullptr, ecRequest, FALSE, ecA, true},
      {"ECDSA other key", ecCert, nullptr, FALSE, ecB, false},
      {"ECDSA other key, same identifier", ecCert, nullptr, FALSE, ecBNamedA, false},
      {"ECDSA other key, same identifier, request", nullptr, ecRequest, FALSE, ecBNamedA, false},
  };
  for (const Row& r : rows) {
    BOOL got = r.cert ? F()->CheckPrivateKeyMatchesCertificate(r.cert, r.key)
                      : F()->CheckPrivateKeyMatchesRequest(r.agreement, r.request, r.key);
    EXPECT_EQ(got != FALSE, r.match) << r.what;
  }
}

}  // namespace
