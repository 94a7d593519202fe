// The CRL and OCSP operations of SPKIFormats over asnforms and the real
// providers, against CRLs and responses of the openssl command line and
// with what they build checked by it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DerBuilder.h"
#include "RevocationFixture.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;
using ovtest::ReadFile;
using ovtest::Shell;

// The folder is shared by the tests of a suite and the environment belongs to one test. A CA is
// made only when a test first asks for its kind.
class RevocationFormats : public ::testing::Test {
 protected:
  // OcspFormats inherits this function, so it runs again for that suite with a new folder. That
  // works because the teardown of the suite before has deleted the old one.
  static void SetUpTestSuite() {
    s_folder = new ovtest::OpenSSLFolder("revspki");
    s_ready = !s_folder->Dir().empty();
  }
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test CAs";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  static std::string CA(const std::string& kind) {
    std::string d = revtest::RevocationCA(*s_folder, kind);
    EXPECT_FALSE(d.empty()) << "openssl could not make the " << kind << " CA";
    return d;
  }
  // This and Crl return references the caller owns; the tests put them straight into Held.
  IPKICertificate* Cert(const std::string& path) { return m_env.Certificate(ReadFile(path)); }
  // Gives null for a CRL that does not decode and records no failure, so the caller must check the
  // result.
  IPKICRL* Crl(const Bytes& der) {
    Blob b = AsBlob(der);
    IPKICRL* crl = nullptr;
    return F()->DecodeCRL(&b, &crl) ? crl : nullptr;
  }

  static ovtest::OpenSSLFolder* s_folder;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
};
ovtest::OpenSSLFolder* RevocationFormats::s_folder = nullptr;
bool RevocationFormats::s_ready = false;

// Reads the full CRL that openssl made from the revocation database and compares each value with
// what the CA script put there.
TEST_F(RevocationFormats, CrlInfoEntriesAndFileNames) {
  std::string d = CA("rsa");
  Bytes der = ReadFile(d + "/full.crl");
  revtest::Held<IPKICRL> crl(Crl(der));
  revtest::Held<IPKICertificate> ca(Cert(d + "/ca.der"));
  ASSERT_TRUE(crl && ca);
  char issuer[1024];
  SYSTEMTIME thisUpdate, nextUpdate;
  BYTE aki[32], number[20];
  ULONGLONG flags = 99;
  ASSERT_TRUE(F()->GetCRLInfo(crl.p, issuer, &thisUpdate, &nextUpdate, aki, number, &flags));
  EXPECT_STREQ(issuer, "CN=Test CA");
  // This CRL has a next update, an authority key identifier and a number, and all three low bits
  // are set. The CRL built without a next update in the next test reports 0x4.
  EXPECT_EQ(flags, 0x7u);
  // The script starts crlnumber at 05 and makes the full CRL before the delta, so the full one
  // takes number 5. Numbers are right-aligned in the 20 bytes, which puts it in the last one.
  EXPECT_EQ(number[19], 5);
  uint32_t present = 0;
  BYTE ski[32];
  ASSERT_TRUE(F()->GetCertificateKeyIdentifierFlag(ca.p, &present, nullptr));
  revtest::Held<IPKIKeyIdentifier> id;
  // `keyid:always` copies the CA's subject key identifier into the CRL. Comparing all 32 bytes
  // also requires both readers to fill the tail behind a shorter identifier in the same way.
  ASSERT_EQ(ca->GetSubjectKeyIdentifier(id.out()), 0u);
  ASSERT_EQ(id->GetValue(ski), 0u);
  EXPECT_EQ(memcmp(aki, ski, 32), 0);

  // e1 key compromise, e2 with an invalidity date, e3 on hold, e4 no reason.
  struct Row {
    DWORD reason;
    // Bit 0 says that the entry has a reason and bit 1 that it has an invalidity date. Only e2 has
    // both, hence 0x3; e4 has neither, so its reason is not compared.
    ULONGLONG flags;
  } rows[] = {{1, 0x1}, {1, 0x3}, {6, 0x1}, {0, 0x0}};
  for (DWORD i = 0; i < 4; ++i) {
    BYTE serial[20];
    SYSTEMTIME date, invalidity;
    DWORD reason = 0;
    ASSERT_TRUE(F()->GetCRLEntry(crl.p, i, serial, &date, &reason, &invalidity, &flags)) << i;
    EXPECT_EQ(flags, rows[i].flags) << i;
    if (flags & 1) {
      EXPECT_EQ(reason, rows[i].reason) << i;
    }
    // The CA numbers certificates from hexadecimal 1000 in the order e1, e2 and so on. For i = 2
    // the last two bytes are 0x10 and 0x02, which is 0x1002, the serial of e3.
    EXPECT_EQ(serial[18] * 256 + serial[19], 0x1000 + (int)i);
  }
  // Only four certificates are revoked, so index 4 is one past the end and must be refused.
  EXPECT_FALSE(F()->GetCRLEntry(crl.p, 4, nullptr, nullptr, nullptr, nullptr, &flags));

  // 32 bytes in hex take 64 characters and the terminator. The file name uses only the first 8
  // characters, which are the first 4 bytes of the identifier.
  char hex[65], name[64];
  ASSERT_TRUE(F()->FormatKeyIDHex(aki, FALSE, hex));
  Blob b = AsBlob(der);
  // The number passed in picks the suffix, 1 for Full and 2 for Delta. The CRL supplies only the
  // key identifier, so the same full CRL can be given both names.
  ASSERT_TRUE(F()->GetCRLFileName(&b, 1, name));
  EXPECT_EQ(std::string(name), "CA-" + std::string(hex, 8) + "-Full.crl");
  ASSERT_TRUE(F()->GetCRLFileName(&b, 2, name));
  EXPECT_EQ(std::string(name), "CA-" + std::string(hex, 8) + "-Delta.crl");
  // Forty bytes are far less than the outer length announces, so the CRL cannot be decoded and
  // there is no identifier to build a name from.
  Bytes broken(der.begin(), der.begin() + 40);
  b = AsBlob(broken);
  EXPECT_FALSE(F()->GetCRLFileName(&b, 1, name));

  // The CA may sign CRLs; an end-entity certificate may not.
  EXPECT_TRUE(F()->VerifyCRLSignature(crl.p, ca.p));
  revtest::Held<IPKICertificate> ee(Cert(d + "/e5.der"));
  EXPECT_FALSE(F()->VerifyCRLSignature(crl.p, ee.p));
}

// Builds a delta CRL with two entries, signs it, lets openssl judge it, reads it back and finally
// damages it. Both key kinds go through the same steps.
TEST_F(RevocationFormats, CrlBuiltAndSignedPassesOpensslVerify) {
  for (const char* kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    std::string d = CA(kind);
    revtest::Held<IPKICertificate> ca(Cert(d + "/ca.der"));
    revtest::Held<IPKIPrivateKey> key(m_env.PrivateKeyInfo(ReadFile(d + "/ca.p8")));
    ASSERT_TRUE(ca && key);
    // SYSTEMTIME lists year, month, day of week, day, hour and minute. So `now` is 1 April 2026
    // 09:00 and `then` is 30 March 2026 12:15, with the day of week left at 0.
    SYSTEMTIME now = {2026, 4, 0, 1, 9, 0, 0, 0}, then = {2026, 3, 0, 30, 12, 15, 0, 0};
    // The number is big-endian: 0x0102 is 258. It comes back right-aligned, as 1 in number[18] and
    // 2 in number[19].
    BYTE num[] = {0x01, 0x02};
    Blob nb = {sizeof num, num};
    revtest::Held<IPKICRL> crl;
    // No next update.
    ASSERT_TRUE(F()->CreateCRL(&now, nullptr, &nb, crl.out()));
    // Serials are 20 bytes, right-aligned, so the last byte alone gives 0x42 and then 0x43.
    BYTE serial[20] = {0};
    serial[19] = 0x42;
    // Reason 1 comes with an invalidity date. The next entry has reason 5 and no date, and openssl
    // prints that reason as Cessation Of Operation.
    ASSERT_TRUE(F()->AddCRLEntry(crl.p, serial, &now, 1, &then));
    serial[19] = 0x43;
    ASSERT_TRUE(F()->AddCRLEntry(crl.p, serial, &now, 5, nullptr));
    // The base is 0x0101, or 257, one below this CRL's own number 258.
    BYTE base[] = {0x01, 0x01};
    Blob bb = {sizeof base, base};
    ASSERT_TRUE(F()->SetCRLDeltaIndicator(crl.p, &bb));
    // One distribution point in DER: the outer 0xA0 is distributionPoint, the inner one is
    // fullName, and 0x86 marks a URI name. The two sequences around them are the point and the
    // list of points.
    Bytes points = ovtest::Seq({ovtest::Seq({ovtest::Tlv(0xA0, ovtest::Tlv(0xA0, ovtest::Tlv(0x86, ovtest::Str(
                                                                                      "http://ca.test/delta.crl"))))})});
    Blob pb = AsBlob(points);
    // With the points given as a blob, no certificate is needed. The next test uses the other
    // form, where the blob is null and the points come from a certificate.
    ASSERT_TRUE(F()->SetCRLFreshestCRL(crl.p, &pb, 0, nullptr));
    DWORD keyKind = std::string(kind) == "rsa" ? PKI_KEY_RSA : PKI_KEY_ECDSA;
    Blob out = {0, nullptr};
    // Signing comes last because the signature covers the entries and extensions; anything added
    // later would not be part of what was signed.
    ASSERT_TRUE(F()->SignCRL(crl.p, key.p, ca.p, keyKind, FALSE, &out));
    Bytes der = m_env.Take(out);
    ovtest::WriteFile(d + "/spki.crl", der);
    // openssl may print its verdict to stderr, so both streams are joined. Through `cat` the
    // pipeline no longer ends with openssl's status, and the checks on the text decide.
    std::string text = Shell("openssl crl -inform DER -in " + d + "/spki.crl -CAfile " + d +
                             "/ca.pem -noout -verify -text 2>&1 | cat");
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("Delta CRL Indicator: critical"), std::string::npos) << text;
    EXPECT_NE(text.find("URI:http://ca.test/delta.crl"), std::string::npos) << text;
    EXPECT_NE(text.find("Cessation Of Operation"), std::string::npos) << text;
    EXPECT_NE(text.find("Next Update: NONE"), std::string::npos) << text;
    // A 2048-bit RSA key signs with SHA-256; the P-256 key with the hash its domain names.
    EXPECT_NE(text.find(keyKind == PKI_KEY_RSA ? "sha256WithRSAEncryption" : "ecdsa-with-SHA256"), std::string::npos)
        << text;

    revtest::Held<IPKICRL> back(Crl(der));
    ASSERT_TRUE(back);
    EXPECT_TRUE(F()->VerifyCRLSignature(back.p, ca.p));
    SYSTEMTIME next;
    // Filled with a pattern so that a year of 0 proves the call cleared the structure; left
    // untouched, wYear would read 0x5A5A, or 23130.
    memset(&next, 0x5A, sizeof next);
    ULONGLONG flags = 0;
    BYTE number[20];
    ASSERT_TRUE(F()->GetCRLInfo(back.p, nullptr, nullptr, &next, nullptr, number, &flags));
    EXPECT_EQ(flags, 0x4u) << "no next update";
    EXPECT_EQ(next.wYear, 0) << "an absent next update is not a date";
    EXPECT_EQ(number[18], 1);
    EXPECT_EQ(number[19], 2);
    uint32_t present = 0;
    char point[1024];
    ASSERT_TRUE(F()->GetCRLFreshestCRLPoint(back.p, &present, point));
    EXPECT_EQ(present, 1u);
    EXPECT_STREQ(point, "http://ca.test/delta.crl");
    // A changed byte of the signed part fails the check.
    static const BYTE kBase[] = {0x04, 0x04, 0x02, 0x02, 0x01, 0x01};  // the base number's extension value
    // The pattern is an octet string of 4 bytes holding a 2-byte INTEGER, 0x0101. Searching for
    // the whole encoding avoids hitting a chance 01 01 elsewhere.
    auto at = std::search(der.begin(), der.end(), std::begin(kBase), std::end(kBase));
    ASSERT_NE(at, der.end());
    // Byte 5 is the low byte of the base number, which becomes 0x0109. No length changes, so the
    // CRL still decodes and only its signature can fail.
    at[5] = 0x09;
    revtest::Held<IPKICRL> changed(Crl(der));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(F()->VerifyCRLSignature(changed.p, ca.p));
  }
}

// Covers the form of SetCRLFreshestCRL without a blob, which takes the extension from the
// certificate for the requested key kind.
TEST_F(RevocationFormats, FreshestCrlFromTheIssuerCertificate) {
  std::string d = CA("rsa");
  revtest::Held<IPKICertificate> ca(Cert(d + "/ca.der")), ee(Cert(d + "/e5.der"));
  ASSERT_TRUE(ca && ee);
  SYSTEMTIME now = {2026, 4, 0, 1, 9, 0, 0, 0};
  BYTE num = 3;
  Blob nb = {1, &num};
  revtest::Held<IPKICRL> crl;
  ASSERT_TRUE(F()->CreateCRL(&now, &now, &nb, crl.out()));
  // Starts at 9 so that the 0 expected after the first call must have been written by
  // GetCRLFreshestCRLPoint.
  uint32_t present = 9;
  char point[1024];
  // A certificate without the extension leaves the CRL as it was.
  ASSERT_TRUE(F()->SetCRLFreshestCRL(crl.p, nullptr, PKI_KEY_ECDSA, ee.p));
  ASSERT_TRUE(F()->GetCRLFreshestCRLPoint(crl.p, &present, point));
  EXPECT_EQ(present, 0u);
  // The requested kind matches the CA's own key, so its own certificate is the source, and the
  // address is the one the v3ca section of the CA configuration sets.
  ASSERT_TRUE(F()->SetCRLFreshestCRL(crl.p, nullptr, PKI_KEY_RSA, ca.p));
  ASSERT_TRUE(F()->GetCRLFreshestCRLPoint(crl.p, &present, point));
  EXPECT_EQ(present, 1u);
  EXPECT_STREQ(point, "http://ca.test/delta-from-ca.crl");
  // The RSA CA has no companion of another kind.
  EXPECT_FALSE(F()->SetCRLFreshestCRL(crl.p, nullptr, PKI_KEY_ECDSA, ca.p));
  EXPECT_FALSE(F()->SetCRLFreshestCRL(crl.p, nullptr, 3, ca.p));
}

TEST_F(RevocationFormats, CrlReasonTexts) {
  struct Row {
    DWORD code;
    const char* text;
  } rows[] = {{1, "Компрометація ос. ключа"}, {2, "Компрометація ос. ключа ЦСК"}, {6, "Блокування"},
              {8, "Поновлення"},              {0, "Не визначена"},                {7, "Не визначена"},
              {99, "Не визначена"}};
  // Codes 7 and 99 must give the same text as 0: an unassigned or out-of-range reason is described
  // as undefined and is not an error.
  for (const Row& row : rows) {
    char text[128];
    ASSERT_TRUE(F()->GetCRLReasonText(row.code, text));
    // The expected literals go through SPKIText first, so the table can hold readable text while
    // the comparison uses the converted form.
    EXPECT_STREQ(text, SPKIText(row.text)) << row.code;
  }
  EXPECT_TRUE(F()->ReservedOperation96());
}

// Adds a full exchange with openssl's responder to the CRL fixture, and uses the same CAs, whose
// index.txt tells the responder what is revoked.
class OcspFormats : public RevocationFormats {
 protected:
  // A request built here for the certificate (or, without one, for the
  // issuer data), read back, and answered by openssl's responder from its
  // index; the response decoded.
  IPKIOCSPResponse* Ask(const std::string& d, IPKICertificate* cert, BYTE nonce[20], IPKIOCSPRequest** request,
                        const BYTE* serial = nullptr, const BYTE* keyHash = nullptr) {
    Blob out = {0, nullptr};
    // With a certificate, the identifiers come from it and the code is 0. Without one, the issuer
    // name, serial and key hash are passed with code 2, the code a SHA-1 identifier reports when
    // read back. The nonce is an output: the call fills the caller's buffer.
    EXPECT_TRUE(F()->BuildOCSPRequest(cert, nullptr, cert ? nullptr : "CN=Test CA", serial, keyHash, cert ? 0 : 2,
                                      nullptr, nonce, &out));
    Bytes req = m_env.Take(out);
    // The file names are fixed, so each call overwrites the request and response before it. A test
    // that wants to inspect the files must do so before asking again.
    ovtest::WriteFile(d + "/spki_req.der", req);
    Blob rb = AsBlob(req);
    EXPECT_TRUE(F()->DecodeOCSPRequest(&rb, request));
    // The responder works from files alone, without a network. The timeout keeps a hanging openssl
    // from blocking the test run.
    EXPECT_EQ(ovtest::RunShell("cd " + d + " && timeout 30 openssl ocsp -index index.txt -CA ca.pem -rsigner ocsp.pem"
                               " -rkey ocsp.key -reqin spki_req.der -respout spki_resp.der >/dev/null 2>&1")
                  .status,
              0);
    Bytes resp = ReadFile(d + "/spki_resp.der");
    Blob b = AsBlob(resp);
    IPKIOCSPResponse* response = nullptr;
    EXPECT_TRUE(F()->DecodeOCSPResponse(&b, &response));
    // The response and the object stored in `request` both belong to the caller. Either may be
    // null after a failure, so tests check them before use.
    return response;
  }
};

// Asks about a revoked, a valid and an unknown certificate, and expects the statuses 2, 0 and 1.
TEST_F(OcspFormats, RequestsAnsweredByOpenssl) {
  std::string d = CA("rsa");
  revtest::Held<IPKICertificate> ca(Cert(d + "/ca.der")), e1(Cert(d + "/e1.der")), e5(Cert(d + "/e5.der")),
      responder(Cert(d + "/ocsp.der"));
  ASSERT_TRUE(ca && e1 && e5 && responder);

  BYTE nonce[20] = {0};
  revtest::Held<IPKIOCSPRequest> request;
  revtest::Held<IPKIOCSPResponse> response(Ask(d, e1.p, nonce, request.out()));
  ASSERT_TRUE(request && response);
  // spki_req.der still holds the request for e1 here; the next Ask replaces it.
  std::string text = Shell("openssl ocsp -reqin " + d + "/spki_req.der -req_text");
  EXPECT_NE(text.find("Hash Algorithm: sha1"), std::string::npos) << text;
  // openssl prints serials in hexadecimal, so 1000 is the 0x1000 of e1, the first certificate the
  // CA issued.
  EXPECT_NE(text.find("Serial Number: 1000"), std::string::npos) << text;
  EXPECT_NE(text.find("OCSP Nonce"), std::string::npos) << text;

  uint32_t present = 0, requestor = 0;
  Blob n = {0, nullptr};
  char name[1024];
  ULONGLONG count = 0;
  ASSERT_TRUE(F()->GetOCSPRequestInfo(request.p, &present, &n, &requestor, name, &count));
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(present, 1u);
  EXPECT_EQ(m_env.Take(n), Bytes(nonce, nonce + 20));
  EXPECT_EQ(requestor, 0u);
  DWORD code = 0;
  BYTE serial[20];
  ASSERT_TRUE(F()->GetOCSPRequestEntry(request.p, 0, &code, nullptr, nullptr, serial, nullptr));
  // Code 2 goes with the sha1 identifier openssl reports above; such an identifier has a 20-byte
  // key hash.
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(serial[18] * 256 + serial[19], 0x1000);
  EXPECT_FALSE(F()->GetOCSPRequestEntry(request.p, 1, &code, nullptr, nullptr, serial, nullptr));

  ULONGLONG status = 99, value = 0;
  uint32_t noncePresent = 0, reserved = 7;
  BYTE got[20];
  ASSERT_TRUE(F()->GetOCSPResponseStatus(response.p, &status, &noncePresent, got, &reserved, nullptr, &value));
  // This is the status of the response as a whole, where 0 means successful. The state of the
  // certificate is read separately from the single response below.
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(noncePresent, 1u);
  EXPECT_EQ(memcmp(got, nonce, 20), 0);
  EXPECT_EQ(reserved, 0u);
  // The value is 1 for this answered request; the unsuccessful response without a body in
  // ResponseBuiltAndSignedPassesOpensslRespin gives 0.
  EXPECT_EQ(value, 1u);

  // Revoked for key compromise: status 2, kind 2 (revocation), reason 3.
  ULONGLONG kind = 0, reason = 0;
  SYSTEMTIME when = {};
  Blob certificate = {0, nullptr};
  ASSERT_TRUE(F()->GetOCSPSingleResponse(response.p, 0, &status, &certificate, &when, &kind, &reason));
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(reason, 3u);
  EXPECT_GE(when.wYear, 2026);
  EXPECT_EQ(certificate.length, 0u) << "the response carries only the responder's certificate";

  EXPECT_TRUE(F()->VerifyOCSPResponseSignature(responder.p, response.p));
  // The response is signed with the responder's own key, so the certificate of the CA that issued
  // the responder must not verify it.
  EXPECT_FALSE(F()->VerifyOCSPResponseSignature(ca.p, response.p));
  uint32_t byName = 0;
  BYTE keyHash[32];
  ULONGLONG keyKind = 0;
  ASSERT_TRUE(F()->GetOCSPResponderID(response.p, &byName, name, keyHash, &keyKind));
  EXPECT_EQ(byName, 1u);
  // The script requests each certificate with the subject ee plus its loop name, so the responder
  // is called eeocsp. Its key is ECDSA even under the RSA CA, because all certificates issued in
  // that loop have P-256 keys.
  EXPECT_STREQ(name, "CN=eeocsp");
  EXPECT_EQ(keyKind, (ULONGLONG)PKI_KEY_ECDSA);
  // The responder's own certificate is found by its subject.
  ASSERT_TRUE(F()->FindOCSPResponseCertificate(response.p, nullptr, 0, nullptr, nullptr, "CN=eeocsp", nullptr,
                                               &certificate));
  EXPECT_EQ(m_env.Take(certificate), ReadFile(d + "/ocsp.der"));

  // A second request has its own nonce: the first response does not answer it.
  BYTE other[20];
  revtest::Held<IPKIOCSPRequest> second;
  revtest::Held<IPKIOCSPResponse> good(Ask(d, e5.p, other, second.out()));
  ASSERT_TRUE(good);
  EXPECT_NE(memcmp(other, nonce, 20), 0);
  // `got` still holds the nonce of the first response, so this is the comparison a client would
  // use to reject an old answer.
  EXPECT_NE(memcmp(got, other, 20), 0) << "nonce mismatch";
  ASSERT_TRUE(F()->GetOCSPSingleResponse(good.p, 0, &status, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(status, 0u);

  // By issuer data alone, for a serial the CA never issued.
  revtest::Held<IPKIKeyIdentifier> ski;
  ASSERT_EQ(ca->GetSubjectKeyIdentifier(ski.out()), 0u);
  BYTE caKey[32], never[20] = {0};
  ASSERT_EQ(ski->GetValue(caKey), 0u);
  // This makes the serial 0x7777. The CA's index holds only 0x1000 to 0x1005, so the responder has
  // to answer unknown.
  never[19] = 0x77, never[18] = 0x77;
  revtest::Held<IPKIOCSPRequest> third;
  revtest::Held<IPKIOCSPResponse> unknown(Ask(d, nullptr, other, third.out(), never, caKey));
  ASSERT_TRUE(unknown);
  ASSERT_TRUE(F()->GetOCSPSingleResponse(unknown.p, 0, &status, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(status, 1u);
}

TEST_F(OcspFormats, StatusMapping) {
  // Each row gives a CRL reason and the kind and reason number expected for it. Hold (6) and
  // removal from the CRL (8) have kinds of their own, 3 and 4, while the rest are revocations of
  // kind 2. Reasons 7 and 12 are treated like 0, giving kind 2 and reason 1.
  struct Row {
    DWORD crlReason;
    ULONGLONG kind, reason;
  } rows[] = {{0, 2, 1}, {1, 2, 3}, {2, 2, 2}, {4, 2, 6}, {6, 3, 1}, {7, 2, 1}, {8, 4, 1}, {12, 2, 1}};
  for (const Row& row : rows) {
    ULONGLONG kind = 0, reason = 0;
    ASSERT_TRUE(F()->GetOCSPStatusMapping(row.crlReason, &kind, &reason));
    EXPECT_EQ(kind, row.kind) << row.crlReason;
    EXPECT_EQ(reason, row.reason) << row.crlReason;
  }
}

// Here the roles are turned round: the response is built and signed by the code under test, and
// openssl verifies it.
TEST_F(OcspFormats, ResponseBuiltAndSignedPassesOpensslRespin) {
  std::string d = CA("rsa");
  revtest::Held<IPKICertificate> e1(Cert(d + "/e1.der")), e5(Cert(d + "/e5.der")), responder(Cert(d + "/ocsp.der"));
  revtest::Held<IPKIPrivateKey> key(m_env.PrivateKeyInfo(ReadFile(d + "/ocsp.p8")));
  ASSERT_TRUE(e1 && e5 && responder && key);
  // The CertIDs come from a request built here.
  Blob out = {0, nullptr};
  BYTE nonce[20];
  // Both requests are made only to obtain certificate identifiers. They share one nonce buffer, so
  // the response below carries the nonce of the second.
  ASSERT_TRUE(F()->BuildOCSPRequest(e1.p, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nonce, &out));
  Bytes r1 = m_env.Take(out);
  ASSERT_TRUE(F()->BuildOCSPRequest(e5.p, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nonce, &out));
  Bytes r5 = m_env.Take(out);
  revtest::Held<IPKIOCSPRequest> q1, q5;
  Blob b1 = AsBlob(r1), b5 = AsBlob(r5);
  ASSERT_TRUE(F()->DecodeOCSPRequest(&b1, q1.out()) && F()->DecodeOCSPRequest(&b5, q5.out()));
  revtest::Held<IPKIOCSPSingleRequest> id1, id5;
  // The last output is the single request object, which AddOCSPSingleResponse takes as the
  // identity of the certificate being answered.
  ASSERT_TRUE(F()->GetOCSPRequestEntry(q1.p, 0, nullptr, nullptr, nullptr, nullptr, id1.out()));
  ASSERT_TRUE(F()->GetOCSPRequestEntry(q5.p, 0, nullptr, nullptr, nullptr, nullptr, id5.out()));

  Blob nb = {sizeof nonce, nonce};
  revtest::Held<IPKIOCSPResponse> response;
  ASSERT_TRUE(F()->CreateOCSPResponse(0, &nb, response.out()));
  SYSTEMTIME then = {2026, 2, 0, 3, 4, 5, 6, 0};
  // Kind 2 reason 3 (key compromise) is RFC reason 1.
  ASSERT_TRUE(F()->AddOCSPSingleResponse(response.p, id1.p, 3600, 2, nullptr, &then, 2, 3));
  // An archive cutoff of 2026-01-01 00:00:00Z goes with the good answer.
  using ovtest::Tlv;
  const Bytes time = Tlv(0x18, ovtest::Str("20260101000000Z"));
  // A single extension: its OID and an octet string around the time. The critical flag is left out
  // because DER omits a value equal to the default FALSE.
  Bytes cutoff = ovtest::Seq({ovtest::Oid("1.3.6.1.5.5.7.48.1.6"), Tlv(0x04, time)});
  Blob eb = AsBlob(cutoff);
  // Malformed extensions are refused: a cut value, a value that is not one element, FALSE spelt out.
  Bytes cut(cutoff.begin(), cutoff.end() - 1);
  // The octet string holds the time followed by a NULL, 05 00. Each element is well formed alone,
  // but an extension value must be exactly one.
  Bytes loose = ovtest::Seq({ovtest::Oid("1.3.6.1.5.5.7.48.1.6"), Tlv(0x04, ovtest::Cat({time, {0x05, 0x00}}))});
  Bytes spelt = ovtest::Seq({ovtest::Oid("1.3.6.1.5.5.7.48.1.6"), Tlv(0x01, {0x00}), Tlv(0x04, time)});
  for (Bytes* bad : {&cut, &loose, &spelt}) {
    Blob bb = AsBlob(*bad);
    EXPECT_FALSE(F()->AddOCSPSingleResponse(response.p, id5.p, 3600, 0, &bb, nullptr, 0, 0));
  }
  ASSERT_TRUE(F()->AddOCSPSingleResponse(response.p, id5.p, 3600, 0, &eb, nullptr, 0, 0));
  // Certificate status runs from 0 for good through 1 for unknown to 2 for revoked, so 3 has no
  // meaning and must be refused.
  EXPECT_FALSE(F()->AddOCSPSingleResponse(response.p, id5.p, 0, 3, nullptr, nullptr, 0, 0));
  ASSERT_TRUE(F()->SignOCSPResponse(response.p, key.p, responder.p, PKI_KEY_ECDSA, 0, &out));
  ovtest::WriteFile(d + "/spki_made.ocsp", m_env.Take(out));
  // -issuer has to stand before the -cert options, because openssl pairs each certificate with the
  // issuer named so far. With -no_nonce its own request carries none, so the nonce in our response
  // is not compared.
  std::string text = Shell("cd " + d + " && openssl ocsp -respin spki_made.ocsp -CAfile ca.pem -issuer ca.pem"
                           " -cert e1.pem -cert e5.pem -no_nonce -resp_text 2>&1 | cat");
  EXPECT_NE(text.find("Response verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("OCSP Archive Cutoff"), std::string::npos) << text;
  EXPECT_NE(text.find("Jan  1 00:00:00 2026 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("e1.pem: revoked"), std::string::npos) << text;
  EXPECT_NE(text.find("Reason: keyCompromise"), std::string::npos) << text;
  EXPECT_NE(text.find("e5.pem: good"), std::string::npos) << text;
  // Both entries were added with 3600, and this line shows that a next update was written.
  EXPECT_NE(text.find("Next Update:"), std::string::npos) << text;

  // An unsuccessful response goes without a body and reports no nonce.
  revtest::Held<IPKIOCSPResponse> refused;
  // Status 6 is unauthorized in the OCSP standard. A nonce is passed all the same, to show that it
  // does not get into a response without a body.
  ASSERT_TRUE(F()->CreateOCSPResponse(6, &nb, refused.out()));
  ASSERT_TRUE(F()->SignOCSPResponse(refused.p, key.p, responder.p, 0, 0, &out));
  Bytes der = m_env.Take(out);
  // The whole response is a sequence of 3 bytes holding an enumerated value of 1 byte, 6. There is
  // no signature, although a key and a certificate were passed.
  EXPECT_EQ(der, (Bytes{0x30, 0x03, 0x0A, 0x01, 0x06}));
  Blob db = AsBlob(der);
  revtest::Held<IPKIOCSPResponse> back;
  ASSERT_TRUE(F()->DecodeOCSPResponse(&db, back.out()));
  // These start with values other than the expected ones, so each result must come from the call.
  ULONGLONG status = 0, value = 9;
  uint32_t present = 9;
  BYTE got[20];
  ASSERT_TRUE(F()->GetOCSPResponseStatus(back.p, &status, &present, got, nullptr, nullptr, &value));
  EXPECT_EQ(status, 6u);
  EXPECT_EQ(present, 0u);
  EXPECT_EQ(value, 0u);
}

// The request for a certificate asks about each of its companions too, in
// the order key agreement, ECDSA, each by its own identifiers.
TEST_F(OcspFormats, RequestAsksAboutEveryCompanion) {
  std::string rsaCA = CA("rsa"), ecCA = CA("ec");
  // The authority key identifier is 32 bytes long. That length is what makes the national
  // certificates' entries come out with code 1, where the openssl ones have 20 bytes and code 2.
  Bytes aki = ovtest::Seq({ovtest::Tlv(0x80, Bytes(32, 0x6B))});
  // Builds a national certificate that differs from the others only in serial and key usage, so
  // the entries of the request can be told apart by serial.
  auto national = [&](int serial, unsigned usage) {
    return m_env.Certificate(spkitest::Certificate(spkitest::kNational,
                                                   {spkitest::KeyUsageExt(usage), spkitest::Ext("2.5.29.35", aki)},
                                                   spkitest::DefaultSubject(), ovtest::Int(serial)));
  };
  // A national signing certificate with its key-agreement companion and an
  // ECDSA or an RSA companion made by openssl. The end entities of both
  // openssl CAs have P-256 keys, so the RSA one is issued here.
  ASSERT_EQ(ovtest::RunQuiet("cd " + rsaCA + " && printf 'authorityKeyIdentifier=keyid\\nkeyUsage=critical,"
                             "digitalSignature\\n' > rsa_ee.ext && openssl req -new -newkey rsa:2048 -nodes -keyout"
                             " rsa_ee.key -out rsa_ee.csr -subj /CN=rsaee && openssl x509 -req -in rsa_ee.csr -CA"
                             " ca.pem -CAkey ca.key -set_serial 0x7703 -days 30 -outform DER -out rsa_ee.der"
                             " -extfile rsa_ee.ext"),
            0);
  // Each row supplies the third certificate of a request. That e3 is on hold does not matter,
  // since the request is only built and read here, not answered.
  const struct {
    DWORD kind;
    std::string file;
  } companions[] = {{PKI_KEY_ECDSA, ecCA + "/e3.der"}, {PKI_KEY_RSA, rsaCA + "/rsa_ee.der"}};
  for (const auto& companion : companions) {
    SCOPED_TRACE(companion.kind);
    // The owner is made anew in each pass, so the companion linked in the first pass does not add
    // a fourth entry in the second.
    revtest::Held<IPKICertificate> owner(national(0x7701, 0x03)), other(Cert(companion.file)),
        agreement(national(0x7702, 0x10));
    ASSERT_TRUE(owner && other && agreement);
    ASSERT_EQ(owner->SetLinkedCertificate(PKI_KEY_NATIONAL, agreement.p), 0u);
    ASSERT_EQ(owner->SetLinkedCertificate(companion.kind, other.p), 0u);

    BYTE nonce[20];
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->BuildOCSPRequest(owner.p, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nonce, &out));
    Bytes der = m_env.Take(out);
    Blob rb = AsBlob(der);
    revtest::Held<IPKIOCSPRequest> request;
    ASSERT_TRUE(F()->DecodeOCSPRequest(&rb, request.out()));
    ULONGLONG count = 0;
    ASSERT_TRUE(F()->GetOCSPRequestInfo(request.p, nullptr, nullptr, nullptr, nullptr, &count));
    ASSERT_EQ(count, 3u);
    // The expected order is the owner, its key-agreement companion and then the ECDSA or RSA one,
    // which is also the order in which they are linked above.
    const struct {
      IPKICertificate* cert;
      DWORD code;  // by the length of the certificate's issuer key identifier
    } expected[] = {{owner.p, 1}, {agreement.p, 1}, {other.p, 2}};
    for (DWORD i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      DWORD code = 0;
      BYTE nameHash[64], keyHash[64], serial[20], want[20], id[32];
      ASSERT_TRUE(F()->GetOCSPRequestEntry(request.p, i, &code, nameHash, keyHash, serial, nullptr));
      EXPECT_EQ(code, expected[i].code);
      ASSERT_EQ(expected[i].cert->GetSerialNumber(want), 0u);
      EXPECT_EQ(memcmp(serial, want, 20), 0);
      uint32_t present = 0;
      ASSERT_TRUE(F()->GetCertificateKeyIdentifier(expected[i].cert, &present, id));
      EXPECT_EQ(present, 1u);
      // The issuer key hash must equal the key identifier read from that same certificate. A code
      // of 1 compares 32 bytes and a code of 2 compares 20, since `id` is a 32-byte buffer
      // whichever length applies.
      EXPECT_EQ(memcmp(keyHash, id, code == 1 ? 32 : 20), 0);
    }
    ovtest::WriteFile(rsaCA + "/companions_req.der", der);
    std::string text = Shell("openssl ocsp -reqin " + rsaCA + "/companions_req.der -req_text 2>&1 | cat");
    size_t ids = 0;
    // Counts the printed identifiers. Searching on from at + 1 steps past the current match, which
    // would otherwise be found again for ever.
    for (size_t at = text.find("Certificate ID:"); at != std::string::npos; at = text.find("Certificate ID:", at + 1))
      ++ids;
    EXPECT_EQ(ids, 3u) << text;
  }
}

}  // namespace
