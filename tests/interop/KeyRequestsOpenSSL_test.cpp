// Bare key requests of every kind: RSA and ECDSA ones are checked by
// `openssl req -verify`, national ones by the adapter's own checks; each
// belongs to the key it was made for.

#include "KeysFixture.h"

namespace {

using namespace keystest;
using KeyRequests = OpenSSLKeys;

// The keys are read from openssl's files, copied into fresh key objects and used to sign requests
// built from the public halves in the certificates. Each result is judged twice, by the openssl
// command line and by the adapter after decoding it again.
TEST_F(KeyRequests, RSAAndECDSARequestsVerifyWithOpenSSL) {
  IPKIPrivateKey* rsaSource = m_env.PrivateKeyInfo(s_dir->Read("rsaA.p8"));
  IPKIPrivateKey* ecSource = m_env.PrivateKeyInfo(s_dir->Read("ecA.p8"));
  IPKICertificate* rsaCert = Cert(s_dir->Read("rsaA.der"));
  IPKICertificate* ecCert = Cert(s_dir->Read("ecA.der"));
  ASSERT_TRUE(rsaSource && ecSource && rsaCert && ecCert);
  // PrivateKeyInfo hands back a bare pointer, unlike NewKey, which registers its own, so the
  // fixture has to be given these two to release.
  m_keys.emplace_back(rsaSource);
  m_keys.emplace_back(ecSource);
  // Keys with their identifiers, as a key container holds them.
  IPKIPrivateKey* rsa = NewKey();
  IPKIPrivateKey* ec = NewKey();
  ASSERT_TRUE(F()->SetRSAKey(rsa, rsaSource, nullptr));
  ASSERT_TRUE(F()->SetECDSAKey(ec, ecSource, nullptr));

  Blob rsaRequest = {0, nullptr}, ecRequest = {0, nullptr};
  BYTE key[PKI_RSA_KEY_MAX];
  DWORD keyLength = sizeof key;
  ASSERT_EQ(rsaCert->GetRSAPublicKey(key, &keyLength), 0u);
  uint32_t record[2] = {0, 0};
  ASSERT_TRUE(F()->BuildRequestFromKey(rsa, nullptr, key, record, &rsaRequest));
  // The record goes in as zeros and is filled by the call; 2048 is the modulus size rsaA was
  // generated with.
  EXPECT_EQ(record[0], 2048u);
  EXPECT_EQ(record[1], 256u);

  PKIRef<IPKICertificate2> cert2;
  // The ECDSA public key is read through the second certificate interface. It yields the point and
  // the curve's domain record, and both go into the request below.
  ASSERT_EQ(ecCert->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()), 0u);
  BYTE point[PKI_ECDSA_KEY_MAX], domain[INTL_ECDSA_PARAMETERS_SIZE];
  WORD pointLength = 0;
  ASSERT_EQ(cert2->GetECDSAPublicKey(point, &pointLength, domain), 0u);
  ASSERT_TRUE(F()->BuildRequestFromKeyEx(ec, nullptr, 0, point, pointLength, domain, &ecRequest));

  // The request is held by pointer so that FreeBlob in the loop acts on the blob declared above
  // and not on a copy. The name is also the stem of file names: "rsa" gives rsa-bare.der and, with
  // an A added, rsaA.pem.
  struct Row {
    const char* name;
    Blob* request;
    IPKIPrivateKey* key;
    IPKICertificate* cert;
  } rows[] = {{"rsa", &rsaRequest, rsa, rsaCert}, {"ec", &ecRequest, ec, ecCert}};
  for (const Row& r : rows) {
    // A copy of the bytes, taken because the blob is freed at the end of the pass while both
    // openssl and the decoder work from them.
    Bytes der(r.request->data, r.request->data + r.request->length);
    s_dir->Write(std::string(r.name) + "-bare.der", der);
    // The pipe's status is that of grep, so the message decides and not openssl's exit code; 2>&1
    // lets grep see it on either stream.
    EXPECT_TRUE(s_dir->Run(std::string("openssl req -inform DER -in ") + r.name +
                           "-bare.der -verify -noout 2>&1 | grep -q 'verify OK'"))
        << r.name;
    // The same public key as openssl's own request of that key.
    EXPECT_TRUE(s_dir->Run(std::string("cmp <(openssl req -inform DER -in ") + r.name +
                           "-bare.der -noout -pubkey) <(openssl pkey -in " + r.name + "A.pem -pubout)"))
        << r.name;
    IPKICertificateRequest* request = Request(der);
    ASSERT_NE(request, nullptr) << r.name;
    EXPECT_TRUE(F()->VerifyCertificateRequestSignature(request)) << r.name;
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(FALSE, request, r.key)) << r.name;
    EXPECT_TRUE(F()->RequestMatchesCertificate(r.cert, request)) << r.name;
    F()->FreeBlob(r.request);
  }
  // Signed by another key, the request does not verify.
  IPKIPrivateKey* other = m_env.PrivateKeyInfo(s_dir->Read("ecB.p8"));
  ASSERT_NE(other, nullptr);
  m_keys.emplace_back(other);
  Blob wrong = {0, nullptr};
  // ecB's private key goes in with ecA's point. Building still succeeds, so the pair is not
  // compared at this stage and the mismatch shows only when the signature is verified.
  ASSERT_TRUE(F()->BuildRequestFromKeyEx(other, nullptr, 0, point, pointLength, domain, &wrong));
  s_dir->Write("wrong.der", Bytes(wrong.data, wrong.data + wrong.length));
  F()->FreeBlob(&wrong);
  // (openssl answers 0 either way; its message tells.)
  EXPECT_TRUE(s_dir->Run("openssl req -inform DER -in wrong.der -verify -noout 2>&1 | grep -q 'verify failure'"));
}

// Takes a request through its stages: an unsigned skeleton from a public key, a signature through
// the builder interface, encoding, and decoding again. The checks run on the decoded copy, so they
// cover the bytes as well as the object.
TEST_F(KeyRequests, NationalSkeletonSignedWithItsKey) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_NE(curve, nullptr);
  NationalSide national = NationalKeys(*curve);
  // The model only supplies the point, the parameters and the identifier to compare with. Its own
  // signature is filler and is not checked.
  IPKICertificateRequest* model = Request(NationalRequest(*curve, national.point[0]));
  ASSERT_NE(model, nullptr);
  BYTE idP[32];
  ASSERT_TRUE(F()->GetRequestPublicKeyID(model, idP));
  BYTE point[PKI_NATIONAL_KEY_MAX];
  DWORD pointLength = sizeof point;
  PKIRef<IPKIKeyParameters> parameters;
  ASSERT_EQ(model->GetNationalPublicKey(point, &pointLength, parameters.out()), 0u);

  // Only the national kinds have a skeleton.
  PKIRef<IPKICertificateRequest> none;
  // The fourth argument is the kind: 2 is refused here, while 1 is accepted below with the same
  // point and parameters.
  EXPECT_FALSE(F()->BuildKeyRequestSkeleton(point, pointLength, parameters.get(), 2, nullptr, none.out()));

  PKIRef<IPKICertificateRequest> skeleton;
  ASSERT_TRUE(F()->BuildKeyRequestSkeleton(point, pointLength, parameters.get(), 1, "1.2.804.2.1.1.1.3.9",
                                           skeleton.out()));
  PKIRef<IPKICertificateRequest2> builder;
  ASSERT_EQ(skeleton->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, builder.outVoid()), 0u);
  // d[0] is n - 1, whose public key is the P in the skeleton; with d[1] the signature would not
  // fit the request's own key. Signing comes before Encode so that the encoding includes the
  // signature.
  ASSERT_EQ(builder->SignNational(national.d[0].data(), (DWORD)national.d[0].size(), parameters.get()), 0u);
  Blob encoded = {0, nullptr};
  ASSERT_EQ(builder->Encode(&encoded), 0u);
  IPKICertificateRequest* request = Request(Bytes(encoded.data, encoded.data + encoded.length));
  // Released through the library, whose object filled the blob; blobs filled by the adapter go
  // back through F(). The bytes were already copied for Request.
  m_env.Library()->FreeBlob(&encoded);
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(F()->VerifyCertificateRequestSignature(request));
  BYTE id[32];
  ASSERT_TRUE(F()->GetRequestPublicKeyID(request, id));
  // The identifier follows from the public key, so the new request must give the model's value
  // although its signature and extensions differ.
  EXPECT_EQ(memcmp(id, idP, 32), 0);
  PKIRef<IPKIOidList> usages;
  ASSERT_EQ(request->GetExtKeyUsage(usages.out()), 0u);

  IPKIPrivateKey* key = NewKey();
  ASSERT_EQ(key->SetNationalKey(national.d[0].data(), (DWORD)national.d[0].size(), parameters.get()), 0u);
  ASSERT_EQ(key->SetKeyData(Identifier(idP).get()), 0u);
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(FALSE, request, key));
}

}  // namespace
