// ECDSA keys of CRLs and OCSP responses handed over through SPKIFormats:
// what they sign passes the openssl command line, and the checking key of a
// certificate accepts the signature of its own key only.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RevocationFixture.h"
#include "SecureWipe.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using ovtest::ReadFile;
using ovtest::Shell;
using revtest::Held;
using spkisigning::AsBlob;
using spkisigning::Bytes;

// The openssl folder is shared by the tests of the suite, while the signing environment is started
// anew for each. Certificates and keys made by openssl are read from m_dir, signed objects are
// built through F(), and their encodings go back to openssl to be verified.
class ECDSAObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_folder = new ovtest::OpenSSLFolder("ecdsaspki"); }
  static void TearDownTestSuite() {
    // The folder is freed only after the last test, since m_dir and the zero folder lie inside it.
    delete s_folder;
    s_folder = nullptr;
  }
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_dir = revtest::RevocationCA(*s_folder, "ec");
    ASSERT_FALSE(m_dir.empty()) << "openssl could not make the ECDSA CA";
  }
  SPKIFormats* F() { return m_env.Formats(); }
  // The callers put the returned pointer into a Held, which keeps it for the length of the test.
  IPKICertificate* Cert(const std::string& name) { return m_env.Certificate(ReadFile(m_dir + "/" + name)); }

  spkisigning::SigningEnvironment m_env;
  std::string m_dir;
  static ovtest::OpenSSLFolder* s_folder;
};
ovtest::OpenSSLFolder* ECDSAObjects::s_folder = nullptr;

// A P-256 CA whose private value starts with a zero byte, so a value read
// back without its length must keep its width.
bool MakeLeadingZeroCA(const ovtest::OpenSSLFolder& folder) {
  // ECPrivateKey: version 1, d = 00 11 11 ... 11, named curve prime256v1.
  Bytes ec = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20, 0x00};
  // These 31 bytes follow the 0x00 already in place and make up the 32 that 04 20 announces. The
  // outer length 0x31 is 49: 3 bytes of version, 34 of private value and 12 of curve.
  ec.insert(ec.end(), 31, 0x11);
  // Tag a0 wraps ten bytes: the object identifier's tag, its length 08 and its eight bytes. The
  // public key is left out, and openssl computes it from the private value.
  const BYTE curve[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  ec.insert(ec.end(), curve, curve + sizeof curve);
  if (!folder.Run("mkdir -p zero")) return false;
  folder.Write("zero/ca.ec", ec);
  // The steps are joined by && because each needs files from an earlier one. The test uses three
  // results: ca.der as the issuer, ca.p8 as the unencrypted key and ca.pem for openssl's check.
  // The cRLSign usage entitles this CA to sign the CRL.
  return folder.Run("cd zero && openssl ec -inform DER -in ca.ec -out ca.key"
                    " && openssl req -x509 -new -key ca.key -subj '/CN=Zero CA' -days 3650 -out ca.pem"
                    " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                    " && openssl x509 -in ca.pem -outform DER -out ca.der"
                    " && openssl pkcs8 -topk8 -nocrypt -in ca.key -outform DER -out ca.p8");
}

TEST_F(ECDSAObjects, CRLSignedWithTheKeyValuePassesOpenssl) {
  ASSERT_TRUE(MakeLeadingZeroCA(*s_folder));
  const std::string zero = s_folder->Path("zero");
  // A firstZeroBytes of 0 means that nothing is expected of the first byte: the other CA's key may
  // start with any value, even zero.
  struct Case {
    std::string dir;
    size_t firstZeroBytes;
  } cases[] = {{m_dir, 0}, {zero, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Held<IPKICertificate> ca(m_env.Certificate(ReadFile(c.dir + "/ca.der"))), other(Cert("e1.der"));
    Held<IPKIPrivateKey> key(m_env.PrivateKeyInfo(ReadFile(c.dir + "/ca.p8")));
    ASSERT_TRUE(ca && other && key);
    PKIRef<IPKIPrivateKey2> key2;
    ASSERT_EQ(key->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()), 0u);
    BYTE value[64];
    // Goes in as the room in the buffer, 64, and must come back as 32, the full P-256 width. For
    // the zero CA a trimmed value would give 31.
    DWORD length = sizeof value;
    IntlECDSAParameters domain;
    ASSERT_EQ(key2->GetECDSAKey(value, &length, nullptr, nullptr, (BYTE*)&domain), 0u);
    EXPECT_EQ(length, 32u);
    if (c.firstZeroBytes) {
      EXPECT_EQ(value[0], 0);
    }

    SYSTEMTIME now = {2026, 4, 0, 1, 9, 0, 0, 0};
    BYTE number[] = {0x07};
    Blob nb = {sizeof number, number};
    Held<IPKICRL> crl;
    ASSERT_TRUE(F()->CreateCRL(&now, nullptr, &nb, crl.out()));
    BYTE serial[20] = {0};
    serial[19] = 0x42;
    ASSERT_TRUE(F()->AddCRLEntry(crl.p, serial, &now, 1, nullptr));
    PKIRef<IPKIName> subject;
    // The issuer name must equal the CA's subject, because openssl looks up the verifying
    // certificate in ca.pem by that name.
    ASSERT_EQ(ca->GetSubjectNameObject(subject.out()), 0u);
    ASSERT_EQ(crl->SetIssuerName(subject.get()), 0u);
    // The refused call comes first and on the same CRL, so the test also shows that a refusal
    // leaves the object fit for the accepted call after it.
    EXPECT_FALSE(F()->SetCRLSigningECDSAKey(crl.p, value, FALSE, (const BYTE*)&domain));
    BOOL signedOk = F()->SetCRLSigningECDSAKey(crl.p, value, TRUE, (const BYTE*)&domain);
    // The private value is wiped before the result is asserted, since a failing ASSERT_TRUE
    // returns at once and would skip the wipe.
    ov::SecureWipe(value, sizeof value);
    ASSERT_TRUE(signedOk);
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->EncodeObject(crl.p, &out));
    Bytes der = m_env.Take(out);
    ovtest::WriteFile(c.dir + "/ecdsa_value.crl", der);
    // Stderr is merged in because openssl writes its verdict there. The pipe into cat makes the
    // exit status that of cat, so the verdict is judged from the text alone.
    std::string text = Shell("openssl crl -inform DER -in " + c.dir + "/ecdsa_value.crl -CAfile " + c.dir +
                             "/ca.pem -noout -verify -text 2>&1 | cat");
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;

    Blob db = AsBlob(der);
    Held<IPKICRL> back;
    ASSERT_TRUE(F()->DecodeCRL(&db, back.out()));
    // The decoded CRL must take the key of the CA that signed it and then refuse the key of e1,
    // which did not.
    EXPECT_TRUE(F()->CopyCertificateECDSAKeyToCRL(back.p, ca.p));
    EXPECT_FALSE(F()->CopyCertificateECDSAKeyToCRL(back.p, other.p));
  }
}

TEST_F(ECDSAObjects, OCSPResponseSignedWithTheKeyObjectPassesOpenssl) {
  Held<IPKICertificate> e1(Cert("e1.der")), responder(Cert("ocsp.der"));
  Held<IPKIPrivateKey> key(m_env.PrivateKeyInfo(ReadFile(m_dir + "/ocsp.p8")));
  ASSERT_TRUE(e1 && responder && key);
  Blob out = {0, nullptr};
  BYTE nonce[20];
  // Fills nonce as well as the encoded request; the same 20 bytes are handed to the response
  // below.
  ASSERT_TRUE(F()->BuildOCSPRequest(e1.p, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nonce, &out));
  Bytes request = m_env.Take(out);
  Blob rb = AsBlob(request);
  Held<IPKIOCSPRequest> q;
  ASSERT_TRUE(F()->DecodeOCSPRequest(&rb, q.out()));
  Held<IPKIOCSPSingleRequest> id;
  // The entry is taken from the decoded request, so the response names the certificate exactly as
  // the request did, and openssl can match it to e1.pem.
  ASSERT_TRUE(F()->GetOCSPRequestEntry(q.p, 0, nullptr, nullptr, nullptr, nullptr, id.out()));

  Blob nb = {sizeof nonce, nonce};
  Held<IPKIOCSPResponse> response;
  ASSERT_TRUE(F()->CreateOCSPResponse(0, &nb, response.out()));
  ASSERT_TRUE(F()->AddOCSPSingleResponse(response.p, id.p, 3600, 0, nullptr, nullptr, 0, 0));
  PKIRef<IPKIOCSPResponseSigning> signing;
  PKIRef<IPKIName> subject;
  ASSERT_EQ(response->QueryInterface(PKI_IID_OCSP_RESPONSE_SIGNING, signing.outVoid()), 0u);
  // The responder is named by its certificate's subject, which lets openssl pick the signer among
  // the certificates in the response. That certificate has to be added below, as the command line
  // supplies only ca.pem.
  ASSERT_EQ(responder->GetSubjectNameObject(subject.out()), 0u);
  ASSERT_EQ(signing->SetResponderNameObject(subject.get()), 0u);
  // The curve number is the library's own business: any given one is taken as it is.
  ASSERT_TRUE(F()->SetOCSPSigningECDSAKey(response.p, key.p, 3));
  ASSERT_EQ(signing->AddCertificate(responder.p), 0u);
  ASSERT_TRUE(F()->EncodeObject(response.p, &out));
  Bytes der = m_env.Take(out);
  ovtest::WriteFile(m_dir + "/ecdsa_key.ocsp", der);
  // Running inside the folder keeps the bare name e1.pem, which openssl repeats in its status
  // line. From -cert it builds a request of its own, whose nonce could not equal the one in this
  // response, hence -no_nonce.
  std::string text = Shell("cd " + m_dir + " && openssl ocsp -respin ecdsa_key.ocsp -CAfile ca.pem -issuer ca.pem"
                           " -cert e1.pem -no_nonce 2>&1 | cat");
  EXPECT_NE(text.find("Response verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("e1.pem: good"), std::string::npos) << text;

  Blob db = AsBlob(der);
  Held<IPKIOCSPResponse> back;
  ASSERT_TRUE(F()->DecodeOCSPResponse(&db, back.out()));
  // Only the responder's key fits the signature. The key of e1 must be refused although the same
  // CA issued that certificate.
  EXPECT_TRUE(F()->CopyCertificateECDSAKeyToOCSP(back.p, responder.p));
  EXPECT_FALSE(F()->CopyCertificateECDSAKeyToOCSP(back.p, e1.p));
}

}  // namespace
