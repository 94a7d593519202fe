// OCSP through asnforms: a request built here (with a nonce) reads back in
// `openssl ocsp -req_text` and is answered by `openssl ocsp -index ...`;
// the answer reads back good, revoked (with reason and
// time) and unknown, and verifies with the responder's key. A response
// built and signed here passes `openssl ocsp -respin ... -CAfile`.

#include <gtest/gtest.h>

#include <cstring>

#include "RevocationFixture.h"

namespace {

using namespace revtest;
using ovtest::ReadFile;
using ovtest::RunShell;
using ovtest::Shell;

class OcspTest : public RevocationFixture {
 protected:
  // A CertID of openssl's kind (SHA-1) for a certificate of the CA.
  IPKIOCSPSingleRequest* CertId(IPKICertificate3* ca, const Bytes& serialOf) {
    // The caller owns the returned reference. Failures on the way are recorded but do not stop the
    // helper, because ASSERT macros cannot be used in a function that returns a value.
    IPKIOCSPSingleRequest* id = nullptr;
    EXPECT_EQ(m_lib->CreateInstance(PKI_CLASS_OCSP_SINGLE_REQUEST, PKI_IID_OCSP_SINGLE_REQUEST, (void**)&id), 0u);
    Held<IPKIName> subject;
    EXPECT_EQ(ca->GetSubjectNameObject(subject.out()), 0u);
    // A SHA-1 hash takes 20 bytes, which the 160 bits asked for below match. The key identifier is
    // read into 32 bytes, of which the first 20 are the hash.
    BYTE nameHash[20], keyHash[32];
    EXPECT_EQ(m_lib->HashNameObjectSHA(subject.p, 160, nameHash), 0u);
    // openssl's subject key identifier is the SHA-1 of the key bits, which
    // is what a CertID's issuer-key hash is.
    Held<IPKIKeyIdentifier> ski;
    EXPECT_EQ(ca->GetSubjectKeyIdentifier(ski.out()), 0u);
    EXPECT_EQ(ski->GetValue(keyHash), 0u);
    EXPECT_EQ(id->SetNameHash(2, nameHash), 0u);
    EXPECT_EQ(id->SetKeyHash(2, keyHash), 0u);
    BYTE serial[20] = {0};
    // Right-aligns the serial in the 20-byte field: the two bytes 10 00 land at positions 18 and
    // 19. The serial must not be longer than 20 bytes, or the start would fall before the array.
    memcpy(serial + 20 - serialOf.size(), serialOf.data(), serialOf.size());
    EXPECT_EQ(id->SetSerialNumber(serial), 0u);
    return id;
  }
};

// Both tests send this nonce. Its run of distinct bytes is easy to find in openssl's hex dump and
// in the encoded response.
const BYTE kNonce[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

TEST_F(OcspTest, OpensslResponderAnswersARequestBuiltHere) {
  std::string d = CA("rsa");
  Held<IPKICertificate3> ca(DecodeCertificate(ReadFile(d + "/ca.der")));
  Held<IPKICertificate3> responder(DecodeCertificate(ReadFile(d + "/ocsp.der")));
  ASSERT_TRUE(ca && responder);
  Held<IPKIOCSPRequest> request;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_OCSP_REQUEST, PKI_IID_OCSP_REQUEST, (void**)request.out()), 0u);
  // e1 revoked for key compromise, e5 valid, 0x7777 not issued.
  const Bytes serials[] = {{0x10, 0x00}, {0x10, 0x04}, {0x77, 0x77}};
  for (const Bytes& s : serials) {
    Held<IPKIOCSPSingleRequest> id(CertId(ca.p, s));
    ASSERT_EQ(request->AddEntry(id.p), 0u);
  }
  Held<IPKIOCSPNonce> nonce;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_OCSP_NONCE, PKI_IID_OCSP_NONCE, (void**)nonce.out()), 0u);
  ASSERT_EQ(nonce->SetValue(kNonce, sizeof kNonce), 0u);
  ASSERT_EQ(request->SetNonce(nonce.p), 0u);
  PKIBlob out = {0, nullptr};
  ASSERT_EQ(request->Encode(&out), 0u);
  ovtest::WriteFile(d + "/req.der", Bytes(out.data, out.data + out.length));
  m_lib->FreeBlob(&out);

  std::string text = Shell("openssl ocsp -reqin " + d + "/req.der -req_text");
  EXPECT_NE(text.find("Serial Number: 1000"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial Number: 7777"), std::string::npos) << text;
  // The 20 nonce bytes as hex, 01 to 14, show that openssl reads the extension just as it was set.
  EXPECT_NE(text.find("0102030405060708090A0B0C0D0E0F1011121314"), std::string::npos) << text;

  // openssl's responder answers it from its index. Its -port form would
  // listen on every address, so the request goes in by file.
  ASSERT_EQ(RunShell("cd " + d + " && timeout 30 openssl ocsp -index index.txt -CA ca.pem -rsigner ocsp.pem"
                     " -rkey ocsp.key -reqin req.der -respout resp.der >/dev/null 2>&1")
                .status,
            0);

  Held<IPKIOCSPResponseSigning> response;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_OCSP_RESPONSE, PKI_IID_OCSP_RESPONSE_SIGNING, (void**)response.out()),
            0u);
  // Running the responder produced this file, so the exit status is asserted first; otherwise a
  // stale or missing file would be read here.
  Bytes der = ReadFile(d + "/resp.der");
  PKIBlob in = {(DWORD)der.size(), der.data()};
  ASSERT_EQ(response->Decode(&in), 0u);
  // Starts at a value no check expects, so a getter that succeeds without writing its result is
  // caught by the comparison with 0.
  DWORD value = 99;
  ASSERT_EQ(response->GetResponseStatus(&value), 0u);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(response->GetSingleResponseCount(&value), 0u);
  ASSERT_EQ(value, 3u);
  // Status 1 is revoked, 0 is good and 2 is unknown, in the order of the serials above.
  const DWORD expected[] = {1, 0, 2};
  for (DWORD i = 0; i < 3; ++i) {
    Held<IPKIOCSPSingleResponse> single;
    ASSERT_EQ(response->GetSingleResponse(i, single.out()), 0u);
    ASSERT_EQ(single->GetStatus(&value), 0u);
    EXPECT_EQ(value, expected[i]) << i;
    Held<IPKIOCSPSingleRequest> id;
    ASSERT_EQ(single->GetCertID(id.out()), 0u);
    BYTE serial[20];
    ASSERT_EQ(id->GetSerialNumber(serial), 0u);
    // The serials asked about are two bytes long, so they occupy the end of the 20-byte field.
    EXPECT_EQ(Bytes(serial + 18, serial + 20), serials[i]);
    SYSTEMTIME when;
    DWORD reason = 0;
    if (expected[i] == 1) {
      ASSERT_EQ(single->GetRevocation(&when, &reason), 0u);
      EXPECT_EQ(reason, 1u);
      // The revocation time comes from the CA's index, so only a plausible year is required, while
      // the reason must be exactly 1, key compromise.
      EXPECT_GE(when.wYear, 2024);
    } else {
      // Good and unknown answers carry no revocation details, and the getter must say so instead
      // of returning an empty time.
      EXPECT_EQ(single->GetRevocation(&when, &reason), (DWORD)PKI_E_ABSENT);
    }
  }
  Held<IPKIOCSPNonce> back;
  ASSERT_EQ(response->GetNonce(back.out()), 0u);
  BYTE got[64];
  // Goes in as the capacity, 64, and comes back as the nonce's real length, 20, so the comparison
  // also catches a nonce that was cut or padded.
  DWORD length = sizeof got;
  ASSERT_EQ(back->GetValue(got, &length), 0u);
  EXPECT_EQ(Bytes(got, got + length), Bytes(kNonce, kNonce + sizeof kNonce));
  ASSERT_EQ(response->GetResponderIdKind(&value), 0u);
  // openssl identifies the responder by name unless told to use its key hash, so the name must be
  // readable and equal the subject of the signing certificate.
  EXPECT_EQ(value, 1u);
  WCHAR name[64];
  DWORD chars = 64;
  ASSERT_EQ(response->GetResponderName(name, &chars), 0u);
  EXPECT_EQ(std::wstring(name, chars), L"CN=eeocsp");

  // Signed by the responder's ECDSA key, which the response carries.
  ASSERT_EQ(response->GetCertificateCount(&value), 0u);
  EXPECT_GE(value, 1u);
  BYTE key[PKI_ECDSA_KEY_MAX], domain[540];
  WORD keyLength = 0;
  // The key comes from the responder's certificate on disk, not from the copy inside the response,
  // so the check does not rest on what the response says about itself.
  ASSERT_EQ(responder->GetECDSAPublicKey(key, &keyLength, domain), 0u);
  EXPECT_EQ(response->VerifyECDSA(key, keyLength, domain), 0u);
  // Encoding gives back the same bytes.
  ASSERT_EQ(response->Encode(&out), 0u);
  EXPECT_EQ(Bytes(out.data, out.data + out.length), der);
  m_lib->FreeBlob(&out);
  // A changed byte inside the signed part fails the check.
  Bytes changed = der;
  // The nonce is an extension within the signed data, which makes it a sure place to alter it.
  // Flipping the top bit turns its first byte from 01 into 81 and touches no tag or length, so the
  // response still decodes.
  auto at = std::search(changed.begin(), changed.end(), std::begin(kNonce), std::end(kNonce));
  ASSERT_NE(at, changed.end());
  *at ^= 0x80;
  in = {(DWORD)changed.size(), changed.data()};
  // The same object decodes again, so the new content has to replace the old, signature state
  // included, for the check below to fail.
  ASSERT_EQ(response->Decode(&in), 0u);
  EXPECT_EQ(response->VerifyECDSA(key, keyLength, domain), (DWORD)PKI_E_SIGNATURE);
}

TEST_F(OcspTest, ResponseBuiltHerePassesOpensslRespin) {
  std::string d = CA("rsa");
  Held<IPKICertificate3> ca(DecodeCertificate(ReadFile(d + "/ca.der")));
  Held<IPKICertificate3> responder(DecodeCertificate(ReadFile(d + "/ocsp.der")));
  Held<IPKIPrivateKey> key(LoadKey(ReadFile(d + "/ocsp.p8")));
  ASSERT_TRUE(ca && responder && key);
  Held<IPKIOCSPResponseSigning> response;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_OCSP_RESPONSE, PKI_IID_OCSP_RESPONSE_SIGNING, (void**)response.out()),
            0u);
  ASSERT_EQ(response->SetResponseStatus(0, TRUE), 0u);
  Held<IPKIName> subject;
  ASSERT_EQ(responder->GetSubjectNameObject(subject.out()), 0u);
  ASSERT_EQ(response->SetResponderNameObject(subject.p), 0u);
  SYSTEMTIME now;
  // Uses the current time because openssl compares an answer's update time with the clock and
  // warns when it is out of range.
  GetSystemTime(&now);
  ASSERT_EQ(response->SetProducedAt(&now), 0u);
  struct Row {
    Bytes serial;
    // Only the revoked row sets a status. The good row relies on a new single response starting
    // out as good, which openssl's "e5.pem: good" confirms.
    DWORD status;
  } rows[] = {{{0x10, 0x00}, 1}, {{0x10, 0x04}, 0}};
  for (const Row& row : rows) {
    Held<IPKIOCSPSingleRequest> id(CertId(ca.p, row.serial));
    Held<IPKIOCSPSingleResponse> single;
    ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_OCSP_SINGLE_RESPONSE, PKI_IID_OCSP_SINGLE_RESPONSE,
                                    (void**)single.out()),
              0u);
    ASSERT_EQ(single->SetCertID(id.p), 0u);
    ASSERT_EQ(single->SetThisUpdate(&now), 0u);
    if (row.status == 1) {
      // 5 January 2026 at 12:00, with the day of the week left at 0. Reason 1 is what openssl
      // prints as keyCompromise.
      SYSTEMTIME then = {2026, 1, 0, 5, 12, 0, 0, 0};
      ASSERT_EQ(single->SetRevocation(&then, 1), 0u);
    }
    ASSERT_EQ(response->AddSingleResponse(single.p), 0u);
  }
  Held<IPKIOCSPNonce> nonce;
  ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_OCSP_NONCE, PKI_IID_OCSP_NONCE, (void**)nonce.out()), 0u);
  ASSERT_EQ(nonce->SetValue(kNonce, sizeof kNonce), 0u);
  ASSERT_EQ(response->SetNonce(nonce.p), 0u);
  // The openssl command below is given only the CA certificate, so it has to find the signer's
  // certificate inside the response to check the signature.
  ASSERT_EQ(response->AddCertificate(responder.p), 0u);
  IPKIPrivateKey2* key2 = nullptr;
  ASSERT_EQ(key->QueryInterface(PKI_IID_PRIVATE_KEY2, (void**)&key2), 0u);
  Held<IPKIPrivateKey2> k2(key2);
  BYTE dv[64], domain[540];
  DWORD length = sizeof dv;
  ASSERT_EQ(k2->GetECDSAKey(dv, &length, nullptr, nullptr, domain), 0u);
  PKIBlob out = {0, nullptr};
  // As with a CRL, a successful response cannot be encoded before it is signed.
  EXPECT_EQ(response->Encode(&out), (DWORD)PKI_E_EMPTY) << "unsigned";
  ASSERT_EQ(response->SignECDSA(dv, length, domain, 256), 0u);
  ASSERT_EQ(response->Encode(&out), 0u);
  ovtest::WriteFile(d + "/made.ocsp", Bytes(out.data, out.data + out.length));
  m_lib->FreeBlob(&out);
  // openssl rebuilds the certificate IDs from -issuer and each -cert and looks them up in the
  // response, so the hashes made by CertId must match its own; -issuer has to come before the
  // -cert options that use it. With -no_nonce its own request carries no nonce that could clash
  // with the one in the response.
  std::string text = Shell("cd " + d + " && openssl ocsp -respin made.ocsp -CAfile ca.pem -issuer ca.pem -cert e1.pem -no_nonce"
                           " -cert e5.pem 2>&1 | cat");
  EXPECT_NE(text.find("Response verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("e1.pem: revoked"), std::string::npos) << text;
  EXPECT_NE(text.find("Reason: keyCompromise"), std::string::npos) << text;
  EXPECT_NE(text.find("e5.pem: good"), std::string::npos) << text;

  // An unsuccessful response has no body and encodes without a signature.
  ASSERT_EQ(response->SetResponseStatus(6, FALSE), 0u);
  ASSERT_EQ(response->Encode(&out), 0u);
  // The whole encoding is a sequence (30) of 3 bytes holding an enumerated value (0A) of length 1,
  // the status 6.
  EXPECT_EQ(Bytes(out.data, out.data + out.length), (Bytes{0x30, 0x03, 0x0A, 0x01, 0x06}));
  m_lib->FreeBlob(&out);
  Held<IPKIOCSPNonce> none;
  // The nonce set earlier belonged to the body, so it must be gone once the status has been
  // changed to one without a body.
  EXPECT_EQ(response->GetNonce(none.out()), (DWORD)PKI_E_ABSENT);
}

}  // namespace
