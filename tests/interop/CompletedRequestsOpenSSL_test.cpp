// Requests completed for the certification authority: the subject and the
// profile's extensions are put on a bare request and it is signed again by
// its own key. openssl checks the signature and reads what was asked for.

#include <string>

#include "KeysFixture.h"

namespace {

using namespace keystest;
using CompletedRequests = OpenSSLKeys;

// The NUL-separated OID list the adapter takes.
std::string OidList(std::initializer_list<const char*> oids) {
  // Each OID gets its own NUL and one more NUL ends the list, so {"1.2", "1.3"} becomes 1.2, NUL,
  // 1.3, NUL, NUL. The std::string keeps the embedded NULs, while c_str() hands over only a
  // pointer: the adapter has to find the end by that empty last entry. An empty list gives a lone
  // NUL.
  std::string s;
  for (const char* o : oids) s += std::string(o) + '\0';
  return s + '\0';
}

// Runs each key twice, with usageBoth off and on, so that the key usage can be compared for the
// same key. Both flavours ask for a qualified request with a subject, a phone, an e-mail, one
// directory attribute and one extended usage.
TEST_F(CompletedRequests, OpenSSLReadsTheSubjectAndExtensionsOfCompletedRequests) {
  const std::string clientAuth = OidList({"1.3.6.1.5.5.7.3.2"});
  // Parallel to attributeValues: entry i here names the type of value i there. The count passed in
  // the call, 1, must match the length of both arrays.
  const LPCSTR attributeOIDs[] = {"1.2.804.2.1.1.1.11.1.4.1.1"};
  const LPCSTR attributeValues[] = {"1234567890"};
  struct Row {
    const char* name;
    bool ecdsa;
    // With 0 the request asks for the two signing usages only. With 1 it also asks for the usage
    // that fits the algorithm: Key Encipherment for RSA, Key Agreement for EC.
    uint32_t usageBoth;
    // The closing newline matters: without it the shorter text would also be found in a line that
    // goes on with Key Encipherment, and the rows with usageBoth 0 could not fail on an extra
    // usage.
    const char* keyUsage;
  } const rows[] = {
      {"rsaA", false, 0, "Digital Signature, Non Repudiation\n"},
      {"rsaA", false, 1, "Digital Signature, Non Repudiation, Key Encipherment\n"},
      {"ecA", true, 0, "Digital Signature, Non Repudiation\n"},
      {"ecA", true, 1, "Digital Signature, Non Repudiation, Key Agreement\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.usageBoth ? " both" : ""));
    IPKIPrivateKey* key = OpenSSLKey(r.name, r.name, r.ecdsa);
    ASSERT_NE(key, nullptr);
    Bytes bare = s_dir->Read(std::string(r.name) + ".csr");
    Blob in = AsBlob(bare), out = {0, nullptr};
    ASSERT_TRUE(F()->BuildGeneratedKeyRequest(key, &in, "CN=Test Owner,O=Test Org,C=UA", nullptr, "+380441234567",
                                              nullptr, "owner@example.org", nullptr, 1, attributeOIDs,
                                              attributeValues, clientAuth.c_str(), 1, r.usageBoth, 0, &out));
    // The bytes are copied out before FreeBlob releases the adapter's buffer.
    s_dir->Write("completed.der", Bytes(out.data, out.data + out.length));
    F()->FreeBlob(&out);
    // The outcome is the exit status of grep, the last command of the pipe, so the test rests on
    // the printed verdict. 2>&1 is there to catch that verdict when openssl prints it on stderr.
    EXPECT_TRUE(s_dir->Run("openssl req -inform DER -in completed.der -verify -noout 2>&1 | grep -q 'verify OK'"));
    ASSERT_TRUE(s_dir->Run("openssl req -inform DER -in completed.der -noout -text > completed.txt"));
    const Bytes printed = s_dir->Read("completed.txt");
    const std::string text(printed.begin(), printed.end());
    for (const char* expected :
         {"Subject: CN = Test Owner, O = Test Org, C = UA", "X509v3 Subject Key Identifier", "critical",
          r.keyUsage, "TLS Web Client Authentication", "email:owner@example.org", "CA:FALSE",
          "X509v3 Subject Directory Attributes"})
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Qualified asks for the national policy and statements of national keys only.
    EXPECT_EQ(text.find("1.2.804.2.1.1.1.2.2"), std::string::npos) << text;
  }
}

// Works in a chain: the bare request is completed with two usages, the result is completed again
// without a list, and then its list is replaced by another. The blob named completed feeds both
// later steps and a refusal, so it is freed only at the end.
TEST_F(CompletedRequests, TheExtendedKeyUsageIsReplacedAndTheRequestSignedAgain) {
  IPKIPrivateKey* key = OpenSSLKey("ecA", "ecA", true);
  ASSERT_NE(key, nullptr);
  Bytes bare = s_dir->Read("ecA.csr");
  Blob in = AsBlob(bare), completed = {0, nullptr}, changed = {0, nullptr};
  const std::string first = OidList({"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.1"});
  ASSERT_TRUE(F()->BuildGeneratedKeyRequest(key, &in, "CN=Owner", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                            nullptr, nullptr, first.c_str(), 0, 0, 0, &completed));
  // Without a list of its own, a completed request keeps the usages it asked for.
  Blob kept = {0, nullptr};
  // The input is the completed request, not the bare one, and the OID list is null. Both usages
  // must come back in their first order, index 0 and then index 1.
  ASSERT_TRUE(F()->BuildGeneratedKeyRequest(key, &completed, "CN=Owner", nullptr, nullptr, nullptr, nullptr, nullptr,
                                            0, nullptr, nullptr, nullptr, 0, 0, 0, &kept));
  IPKICertificateRequest* keptRequest = Request(Bytes(kept.data, kept.data + kept.length));
  ASSERT_NE(keptRequest, nullptr);
  char oid[128] = "";
  ASSERT_TRUE(F()->GetRequestExtKeyUsageAt(keptRequest, 0, oid));
  EXPECT_STREQ(oid, "1.3.6.1.5.5.7.3.2");
  ASSERT_TRUE(F()->GetRequestExtKeyUsageAt(keptRequest, 1, oid));
  EXPECT_STREQ(oid, "1.3.6.1.5.5.7.3.1");
  F()->FreeBlob(&kept);

  const std::string second = OidList({"1.3.6.1.5.5.7.3.4"});
  ASSERT_TRUE(F()->ChangeRequestExtKeyUsage(key, &completed, second.c_str(), 0, 0, &changed));
  s_dir->Write("changed.der", Bytes(changed.data, changed.data + changed.length));
  F()->FreeBlob(&changed);
  EXPECT_TRUE(s_dir->Run("openssl req -inform DER -in changed.der -verify -noout 2>&1 | grep -q 'verify OK'"));
  EXPECT_TRUE(s_dir->Run("openssl req -inform DER -in changed.der -noout -text | grep -q 'E-mail Protection'"));
  // Both earlier usages print with the prefix "TLS Web", so one search shows that the old list was
  // replaced and not extended. The check before it has found text in the same output, so a miss
  // here doesn't come from openssl failing to read the file.
  EXPECT_FALSE(s_dir->Run("openssl req -inform DER -in changed.der -noout -text | grep -q 'TLS Web'"));
  EXPECT_TRUE(s_dir->Run("openssl req -inform DER -in changed.der -noout -subject | grep -q 'CN = Owner'"));

  // Another key, a request with no extensions and a request of no kind are refused.
  IPKIPrivateKey* other = OpenSSLKey("ecB", "ecB", true);
  ASSERT_NE(other, nullptr);
  // The key ecB is not the one whose public key the ecA request carries, so signing again with it
  // would give a request that doesn't verify.
  EXPECT_FALSE(F()->ChangeRequestExtKeyUsage(other, &completed, second.c_str(), 0, 0, &changed));
  EXPECT_FALSE(F()->BuildGeneratedKeyRequest(other, &in, "CN=Owner", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                             nullptr, nullptr, nullptr, 0, 0, 0, &changed));
  // The blob was freed above and then passed to two refused calls. Null here means that neither
  // left a buffer to release or a stale pointer.
  EXPECT_EQ(changed.data, nullptr);
  IPKICertificateRequest* plain = Request(bare);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(F()->SetRequestExtKeyUsage(plain, second.c_str()));
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  Blob bad = AsBlob(junk);
  EXPECT_FALSE(F()->ChangeRequestExtKeyUsage(key, &bad, second.c_str(), 0, 0, &changed));
  F()->FreeBlob(&completed);
}

// The model request serves only to supply the key identifier, the public point and the curve
// parameters. From these a bare request is built and signed, then completed as qualified with the
// same private key.
TEST_F(CompletedRequests, AQualifiedNationalRequestCarriesThePolicyAndStatements) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M257_PB");
  ASSERT_NE(curve, nullptr);
  NationalSide national = NationalKeys(*curve);
  IPKICertificateRequest* model = Request(NationalRequest(*curve, national.point[0]));
  ASSERT_NE(model, nullptr);
  BYTE id[32];
  ASSERT_TRUE(F()->GetRequestPublicKeyID(model, id));
  BYTE point[PKI_NATIONAL_KEY_MAX];
  // Goes in as the capacity of the buffer and comes out as the length of the point, which
  // BuildSignedRequest then takes.
  DWORD pointLength = sizeof point;
  PKIRef<IPKIKeyParameters> parameters;
  ASSERT_EQ(model->GetNationalPublicKey(point, &pointLength, parameters.out()), 0u);
  Blob bare = {0, nullptr};
  ASSERT_TRUE(F()->BuildSignedRequest(national.d[0].data(), (DWORD)national.d[0].size(), point, pointLength,
                                      parameters.get(), "1.2.804.2.1.1.1.3.9", FALSE, nullptr, &bare));
  IPKIPrivateKey* key = NewKey();
  // Must be the same private value that signed the bare request, since a key that doesn't match
  // the request is refused.
  ASSERT_EQ(key->SetNationalKey(national.d[0].data(), (DWORD)national.d[0].size(), parameters.get()), 0u);
  ASSERT_EQ(key->SetKeyData(Identifier(id).get()), 0u);

  Blob out = {0, nullptr};
  // No usage list is given, so the usage set in the bare request has to survive; it is read back
  // below at index 0.
  ASSERT_TRUE(F()->BuildGeneratedKeyRequest(key, &bare, "CN=National Owner,C=UA", nullptr, nullptr, nullptr,
                                            nullptr, nullptr, 0, nullptr, nullptr, nullptr, 1, 0, 0, &out));
  Bytes der(out.data, out.data + out.length);
  F()->FreeBlob(&out);
  F()->FreeBlob(&bare);
  IPKICertificateRequest* request = Request(der);
  ASSERT_NE(request, nullptr);
  // The adapter itself checks the national signature here; openssl is used below only to parse the
  // structure.
  EXPECT_TRUE(F()->VerifyCertificateRequestSignature(request));
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(FALSE, request, key));
  char oid[128] = "";
  ASSERT_TRUE(F()->GetRequestExtKeyUsageAt(request, 0, oid));
  EXPECT_STREQ(oid, "1.2.804.2.1.1.1.3.9");
  s_dir->Write("national.der", der);
  // asn1parse shows extension values as hex dumps, not as decoded fields, which is why the policy
  // and the statement are looked for as encoded bytes in hex.
  ASSERT_TRUE(s_dir->Run("openssl asn1parse -inform DER -in national.der > national.txt"));
  const Bytes parsed = s_dir->Read("national.txt");
  const std::string text(parsed.begin(), parsed.end());
  // The national policy and the national qualified statement, inside their values.
  for (const char* expected : {"06092A8624020101010202", "06092A8624020101010201", "X509v3 Certificate Policies",
                               "X509v3 Basic Constraints", "X509v3 Key Usage", "commonName"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

}  // namespace
