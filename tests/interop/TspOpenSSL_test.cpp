// Time-stamp requests, responses and tokens through SPKIFormats against
// `openssl ts`: openssl's requests parse here, its replies decode with
// status, policy, time and imprint, a reply signed here verifies in openssl
// over the stamped data and not over other data.

#include <cstring>
#include <ctime>

#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/cms/TimeStampRecords.h"
#include "TestTimes.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// OpenSSL reads this as tsa.cnf. Its relative paths assume that the commands run inside the test
// folder. A query that names no policy is stamped with default_policy, ending in .1. The one
// ending in .5 has to stand in other_policies, or openssl would reject the query that asks for it
// in ReplyTokenGivesGenTimeAndPolicy.
const char kTsaConfig[] =
    "[ tsa ]\n"
    "default_tsa = tsa1\n"
    "[ tsa1 ]\n"
    "dir = .\n"
    "serial = ./tsaserial\n"
    "crypto_device = builtin\n"
    "signer_cert = ./tsa.pem\n"
    "certs = ./ca.pem\n"
    "signer_key = ./tsa.key\n"
    "signer_digest = sha256\n"
    "default_policy = 1.3.6.1.4.1.61001.1\n"
    "other_policies = 1.3.6.1.4.1.61001.5\n"
    "digests = sha1, sha256, sha384, sha512\n"
    "ordering = no\n"
    "tsa_name = no\n"
    "ess_cert_id_chain = no\n"
    "ess_cert_id_alg = sha256\n";

// The folder and the authority in it are made once and shared by the tests, while m_env and m_tsa
// belong to a single test. Files left by one test stay for the next, so a test writes its own
// queries and replies before it reads them.
class TspOpenSSL : public ::testing::Test {
 protected:
  // Nothing is asserted here. The outcome goes into s_ready, and SetUp turns a failure into a
  // failed assertion in the test at hand.
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    // A time-stamping authority (RSA, critical timeStamping usage) under the test CA.
    s_ready = spkisigning::MakeOpenSSLSigners(*s_dir, {"ec"}) &&
              s_dir->Run("openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj '/C=UA/CN=Test TSA'"
                         " && openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
                         " -out tsa.pem -extfile <(printf 'extendedKeyUsage=critical,timeStamping\\n"
                         "keyUsage=critical,digitalSignature,nonRepudiation')"
                         " && openssl x509 -in tsa.pem -outform DER -out tsa.der"
                         " && openssl pkcs8 -topk8 -nocrypt -in tsa.key -outform DER -out tsa.p8"
                         " && echo 2A > tsaserial");
    // The minus one keeps the string's closing zero byte out of the file.
    s_dir->Write("tsa.cnf", Bytes(kTsaConfig, kTsaConfig + sizeof kTsaConfig - 1));
    s_dir->Write("data.bin", Bytes{'s', 't', 'a', 'm', 'p', ' ', 'm', 'e', '\n'});
    // Same length as data.bin and different in one letter, e against E, so a check that tells the
    // two files apart must depend on the content.
    s_dir->Write("other.bin", Bytes{'s', 't', 'a', 'm', 'p', ' ', 'm', 'E', '\n'});
    // This has to follow the writing of data.bin. With -binary the file holds the 32 raw digest
    // bytes, which the tests compare directly with imprints.
    s_ready = s_ready && s_dir->Run("openssl dgst -sha256 -binary data.bin > data.sha256");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A failed assertion here keeps the test body from running, so the tests may use m_tsa and the
  // files of the authority without checking them again.
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test authority";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_tsa = m_env.Certificate(s_dir->Read("tsa.der"));
    ASSERT_NE(m_tsa, nullptr);
  }
  void TearDown() override {
    // googletest calls TearDown even after a fatal failure in SetUp, when m_tsa may still be null.
    // The release comes before m_env is destroyed together with the fixture.
    if (m_tsa) m_tsa->Release();
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // The token of an encoded response, as its SignedData.
  PKIRef<IPKISignedData> TokenOf(const Bytes& response, DWORD* pStatus = nullptr, DWORD* pDetail = nullptr) {
    // Stays empty on the early returns below. Fatal assertions cannot be used in a function that
    // returns a value, so callers must assert the result before they use it.
    PKIRef<IPKISignedData> sd;
    Blob b = AsBlob(response);
    PKIRef<IPKITimeStampResponse> resp;
    Blob token = {0, nullptr};
    // 99 is neither a granted status nor an empty failure mask, so a call that leaves these
    // untouched cannot pass for the expected 0 and 0.
    DWORD status = 99, detail = 99;
    EXPECT_TRUE(F()->DecodeTimeStampResponse(&b, resp.out()));
    if (!resp) return sd;
    EXPECT_TRUE(F()->GetTimeStampResponseInfo(resp.get(), &status, &detail, &token));
    // Status and detail are handed over before the token is looked at, so a caller gets them even
    // when the response carries no token.
    if (pStatus) *pStatus = status;
    if (pDetail) *pDetail = detail;
    if (!token.data) return sd;
    Bytes der = m_env.Take(token);
    Blob t = AsBlob(der);
    EXPECT_TRUE(F()->DecodeSignedDataWithFirstSigner(&t, sd.out()));
    return sd;
  }

  // A TSTInfo over the SHA-256 of data.bin, with the policy and serial given.
  Bytes TSTInfoHere(const char* policy, BYTE serialLast) {
    // Builds the TSTInfo field by field through the library object instead of from a request,
    // which lets the caller fix the policy and the serial. The time is the current UTC time.
    // Failures are recorded without stopping, and empty bytes come back if nothing was encoded.
    PKIRef<IPKITSTInfo> info;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_TST_INFO, PKI_IID_TST_INFO, info.outVoid()), 0u);
    if (!info) return {};
    Bytes digest = s_dir->Read("data.sha256");
    BYTE serial[20] = {0};
    // Serial numbers are 20 bytes with the lowest byte last, so serialLast 7 gives nineteen zero
    // bytes and then 7.
    serial[19] = serialLast;
    SYSTEMTIME now;
    GetSystemTime(&now);
    Blob out = {0, nullptr};
    EXPECT_EQ(info->SetPolicy(policy), 0u);
    // The OID is that of SHA-256 and must agree with data.sha256, since openssl hashes the data
    // with the algorithm named here when it verifies.
    EXPECT_EQ(info->SetImprint("2.16.840.1.101.3.4.2.1", digest.data(), (DWORD)digest.size()), 0u);
    EXPECT_EQ(info->SetSerialNumber(serial), 0u);
    EXPECT_EQ(info->SetGenTime(&now, FALSE), 0u);
    EXPECT_EQ(info->Encode(&out), 0u);
    return out.data ? m_env.Take(out) : Bytes{};
  }

  // The policy of an encoded TSTInfo; empty when it does not read.
  std::string PolicyOf(const Bytes& info) {
    PKIRef<IPKITSTInfo> read;
    char policy[128] = {0};
    Blob b = AsBlob(info);
    // The order matters: the chain ends at the first failure, so Decode is not tried when no
    // object was created. The empty result matches none of the policies the tests expect, so a
    // failed read shows up as a mismatch.
    if (m_env.Library()->CreateInstance(PKI_CLASS_TST_INFO, PKI_IID_TST_INFO, read.outVoid()) != 0 ||
        read->Decode(&b) != 0 || read->GetPolicy(policy, sizeof policy) != 0)
      return {};
    return policy;
  }

  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
  IPKICertificate* m_tsa = nullptr;
};
spkisigning::OpenSSLFolder* TspOpenSSL::s_dir = nullptr;
bool TspOpenSSL::s_ready = false;

TEST_F(TspOpenSSL, OpenSSLQueryParsesHere) {
  // -cert sets the certificate request flag and -tspolicy the policy. The nonce needs no option,
  // because openssl adds one unless told not to.
  ASSERT_TRUE(s_dir->Run("openssl ts -query -data data.bin -sha256 -cert -tspolicy 1.3.6.1.4.1.61001.5 -out q.tsq"));
  Bytes query = s_dir->Read("q.tsq");
  Blob b = AsBlob(query);
  PKIRef<IPKITimeStampRequest> request;
  ASSERT_TRUE(F()->DecodeTimeStampRequestObject(&b, request.out()));
  char oid[64];
  BYTE hash[64];
  // Carries the buffer size in and the number of bytes out. After GetImprint it is 32, so it is
  // set back to 64 before GetNonce uses the same buffer.
  DWORD length = sizeof hash;
  ASSERT_EQ(request->GetImprint(oid, sizeof oid, hash, &length), 0u);
  EXPECT_STREQ(oid, "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(Bytes(hash, hash + length), s_dir->Read("data.sha256"));
  BOOL certReq = FALSE;
  EXPECT_EQ(request->GetCertReq(&certReq), 0u);
  EXPECT_TRUE(certReq);
  ASSERT_EQ(request->GetPolicy(oid, sizeof oid), 0u);
  EXPECT_STREQ(oid, "1.3.6.1.4.1.61001.5");
  length = sizeof hash;
  EXPECT_EQ(request->GetNonce(hash, &length), 0u);
  // Encoded again it is the same request.
  Blob again = {0, nullptr};
  ASSERT_EQ(request->Encode(&again), 0u);
  // Compared byte for byte with openssl's own encoding, so a field dropped or reordered while
  // decoding or encoding would show.
  EXPECT_EQ(m_env.Take(again), query);
  // Not a national imprint: the national reader refuses it.
  BYTE national[32];
  // A SHA-256 imprint is 32 bytes long too, so the refusal cannot rest on the length of the hash.
  EXPECT_FALSE(F()->DecodeTimeStampRequestValue(&b, national, nullptr));
}

TEST_F(TspOpenSSL, RequestsMadeHereParseInOpenSSL) {
  Bytes digest = s_dir->Read("data.sha256");
  Blob request = {0, nullptr};
  // The size is given in bits here: 256 goes with the 32 bytes of the digest.
  ASSERT_TRUE(F()->CreateTimeStampRequestAlias(256, digest.data(), &request));
  s_dir->Write("here.tsq", m_env.Take(request));
  EXPECT_TRUE(s_dir->Run("openssl ts -query -in here.tsq -text | grep -q 'Hash Algorithm: sha256'"));
  // openssl stamps the request and then checks its reply against the data itself, which proves
  // that the imprint survived. With -untrusted it has the authority's certificate at hand even if
  // the reply carries none.
  EXPECT_TRUE(s_dir->Run("openssl ts -reply -config tsa.cnf -queryfile here.tsq -out here.tsr"
                         " && openssl ts -verify -in here.tsr -data data.bin -CAfile ca.pem -untrusted tsa.pem"));
  // A length with no SHA algorithm is refused, not relabelled.
  EXPECT_FALSE(F()->CreateTimeStampRequest(192, digest.data(), &request));

  // The national request carries the GOST 34.311 imprint and reads back.
  BYTE national[32], back[32];
  // Gives 1, 8, 15 and so on up to 218 for i = 31, with no overflow and no value twice, so moved
  // or reversed bytes would fail the comparison.
  for (int i = 0; i < 32; ++i) national[i] = (BYTE)(i * 7 + 1);
  ASSERT_TRUE(F()->MakeNationalTimeStampRequest(national, &request));
  Bytes der = m_env.Take(request);
  s_dir->Write("national.tsq", der);
  EXPECT_TRUE(s_dir->Run("openssl asn1parse -inform DER -in national.tsq | grep -q 'DSTU Gost 34311-95'"));
  Blob b = AsBlob(der);
  ASSERT_TRUE(F()->DecodeTimeStampRequestValue(&b, back, nullptr));
  EXPECT_EQ(memcmp(back, national, 32), 0);
}

TEST_F(TspOpenSSL, OpenSSLReplyDecodesWithStatusPolicyTimeAndImprint) {
  // openssl adds one to tsaserial for a reply and writes it back, and other tests make replies in
  // the same folder. Setting it to 2A here makes the serial 2B whatever ran before.
  ASSERT_TRUE(s_dir->Run("openssl ts -query -data data.bin -sha256 -cert -out q.tsq && echo 2A > tsaserial"
                         " && openssl ts -reply -config tsa.cnf -queryfile q.tsq -out r.tsr"));
  // Read after openssl has stamped, so the token's time may lie slightly before it. The check
  // below takes the absolute difference and allows two minutes.
  time_t before = time(nullptr);
  DWORD status = 99, detail = 99;
  PKIRef<IPKISignedData> token = TokenOf(s_dir->Read("r.tsr"), &status, &detail);
  ASSERT_TRUE(token);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(detail, 0u);

  char issuer[2048], policy[128];
  BYTE serial[20], hash[64], value[20];
  SYSTEMTIME gen;
  ULONGLONG kind = 0, length = 0;
  ASSERT_TRUE(F()->GetTimeStampTokenInfo(token.get(), issuer, serial, &gen, &kind, &length, hash, value, policy));
  // The issuer is that of the signer's certificate, so the name of the test CA is expected and not
  // that of the authority.
  EXPECT_NE(std::string(issuer).find("Test CA"), std::string::npos);
  // Kind 2 with length 32 stands for SHA-256. The length is in bytes, unlike the 256 bits passed
  // when a request is created.
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(Bytes(hash, hash + 32), s_dir->Read("data.sha256"));
  // The query named no policy, so this is default_policy from tsa.cnf.
  EXPECT_STREQ(policy, "1.3.6.1.4.1.61001.1");
  BYTE expectSerial[20] = {0};
  expectSerial[19] = 0x2B;  // openssl counts up before it stamps
  EXPECT_EQ(memcmp(value, expectSerial, 20), 0);
  EXPECT_LE(std::abs((long)(ovtest::UnixTime(gen) - before)), 120L);

  EXPECT_TRUE(F()->VerifySignedDataByCertificate(m_tsa, token.get()));
  char name[128];
  // A policy without a name of its own comes back as its OID text, and the call still succeeds.
  ASSERT_TRUE(F()->GetTimeStampPolicyName(policy, name));
  EXPECT_STREQ(name, "1.3.6.1.4.1.61001.1");
}

TEST_F(TspOpenSSL, ResponseSignedHereVerifiesInOpenSSLOverItsDataOnly) {
  IPKIPrivateKey* key = m_env.PrivateKeyInfo(s_dir->Read("tsa.p8"));
  ASSERT_NE(key, nullptr);
  Bytes info = TSTInfoHere("1.3.6.1.4.1.61001.1", 7);
  Blob tst = AsBlob(info), response = {0, nullptr};
  ASSERT_TRUE(F()->MakeTimeStampResponse(&tst, 0, 0, key, m_tsa, PKI_KEY_RSA, 2, 256, TRUE, &response));
  key->Release();
  Bytes made = m_env.Take(response);
  s_dir->Write("made.tsr", made);
  // No -untrusted is given, so openssl has to find the signer's certificate inside the token. The
  // second command differs in the data file alone, so its failure comes from the imprint.
  EXPECT_TRUE(s_dir->Run("openssl ts -verify -in made.tsr -data data.bin -CAfile ca.pem"));
  EXPECT_FALSE(s_dir->Run("openssl ts -verify -in made.tsr -data other.bin -CAfile ca.pem"));
  EXPECT_TRUE(s_dir->Run("openssl ts -reply -in made.tsr -text | grep -q 'Policy OID: 1.3.6.1.4.1.61001.1'"));

  // Here: the token's signature holds and its imprint is that of the data only.
  PKIRef<IPKISignedData> token = TokenOf(made);
  ASSERT_TRUE(token);
  EXPECT_TRUE(F()->VerifySignedDataByCertificate(m_tsa, token.get()));
  BYTE hash[64];
  ULONGLONG length = 0;
  // Outputs that are not wanted may be null; here the length and the hash are enough.
  ASSERT_TRUE(F()->GetTimeStampTokenInfo(token.get(), nullptr, nullptr, nullptr, nullptr, &length, hash, nullptr,
                                         nullptr));
  ASSERT_EQ(length, 32u);
  ASSERT_TRUE(s_dir->Run("openssl dgst -sha256 -binary other.bin > other.sha256"));
  EXPECT_EQ(Bytes(hash, hash + 32), s_dir->Read("data.sha256"));
  EXPECT_NE(Bytes(hash, hash + 32), s_dir->Read("other.sha256"));
  // A certificate that did not sign the token does not verify it.
  IPKICertificate* other = m_env.Certificate(s_dir->Read("ec.der"));
  ASSERT_NE(other, nullptr);
  // The token is the one that verified with m_tsa above, so the refusal comes from the
  // certificate.
  EXPECT_FALSE(F()->VerifySignedDataByCertificate(other, token.get()));
  other->Release();
}

TEST_F(TspOpenSSL, TokenWithTwoSignersHasNoSingleSigner) {
  IPKIPrivateKey* key = m_env.PrivateKeyInfo(s_dir->Read("tsa.p8"));
  ASSERT_NE(key, nullptr);
  Bytes info = TSTInfoHere("1.3.6.1.4.1.61001.1", 8);
  Blob tst = AsBlob(info), response = {0, nullptr};
  ASSERT_TRUE(F()->MakeTimeStampResponse(&tst, 0, 0, key, m_tsa, PKI_KEY_RSA, 2, 256, FALSE, &response));
  key->Release();
  PKIRef<IPKISignedData> token = TokenOf(m_env.Take(response));
  ASSERT_TRUE(token);
  PKIRef<IPKISignerInfo> signer;
  ASSERT_EQ(token->GetSigner(0, signer.out()), 0u);
  // Adds the token's own signer a second time. Both entries are the same, yet the count is now
  // two.
  ASSERT_EQ(token->AddSigner(signer.get()), 0u);
  char issuer[2048];
  BYTE serial[20];
  SYSTEMTIME gen;
  // Asking for both issuer and serial calls for exactly one signer, and with two the whole call
  // fails.
  EXPECT_FALSE(F()->GetTimeStampTokenInfo(token.get(), issuer, serial, &gen, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
  // With one of the two signer outputs the signer step is skipped.
  EXPECT_TRUE(F()->GetTimeStampTokenInfo(token.get(), issuer, nullptr, &gen, nullptr, nullptr, nullptr, nullptr,
                                         nullptr));
}

TEST_F(TspOpenSSL, RejectionStatusAndFailureInformationReadBack) {
  PKIRef<IPKITimeStampResponse> resp;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_TIME_STAMP_RESPONSE, PKI_IID_TIME_STAMP_RESPONSE,
                                            resp.outVoid()),
            0u);
  // rejection, badAlg and unacceptedPolicy
  ASSERT_EQ(resp->SetStatus(2, (1u << 0) | (1u << 15)), 0u);
  Blob out = {0, nullptr};
  ASSERT_EQ(resp->Encode(&out), 0u);
  Bytes der = m_env.Take(out);
  s_dir->Write("reject.tsr", der);
  EXPECT_TRUE(s_dir->Run("openssl ts -reply -in reject.tsr -text | grep -q 'Status: Rejected'"));
  EXPECT_TRUE(s_dir->Run("openssl ts -reply -in reject.tsr -text | grep -q 'unrecognized or unsupported algorithm'"));
  Blob b = AsBlob(der);
  PKIRef<IPKITimeStampResponse> back;
  ASSERT_TRUE(F()->DecodeTimeStampResponse(&b, back.out()));
  DWORD status = 0, detail = 0;
  Blob token = {0, nullptr};
  // A rejection carries no token, so asking for one makes the call fail. With null in its place
  // the status and the failure bits can be read.
  EXPECT_FALSE(F()->GetTimeStampResponseInfo(back.get(), &status, &detail, &token));
  ASSERT_TRUE(F()->GetTimeStampResponseInfo(back.get(), &status, &detail, nullptr));
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(detail, (1u << 0) | (1u << 15));
}

TEST_F(TspOpenSSL, NationalPoliciesHaveTheirName) {
  char name[128];
  // Five different OIDs share one name: one from a separate branch, the GOST 34.311 policy, and
  // the three that BuildTSTInfo picks by DSTU 7564 hash size.
  for (const char* oid : {"1.2.804.2.1.1.1.1.2.3", "1.2.804.2.1.1.1.2.3.1", "1.2.804.2.1.1.1.2.3.4.1.1",
                          "1.2.804.2.1.1.1.2.3.4.2.1", "1.2.804.2.1.1.1.2.3.4.3.1"}) {
    ASSERT_TRUE(F()->GetTimeStampPolicyName(oid, name));
    // "Правила фіксування часу" in Windows-1251.
    EXPECT_STREQ(name, "\xCF\xF0\xE0\xE2\xE8\xEB\xE0 \xF4\xB3\xEA\xF1\xF3\xE2\xE0\xED\xED\xFF \xF7\xE0\xF1\xF3") << oid;
  }
  // This OID is the common beginning of four of those above. It comes back unchanged, so a name is
  // given for a full match and not for a prefix.
  ASSERT_TRUE(F()->GetTimeStampPolicyName("1.2.804.2.1.1.1.2.3", name));
  EXPECT_STREQ(name, "1.2.804.2.1.1.1.2.3");
}

// The token of `openssl ts -reply` gives the time and policy openssl
// prints; its one signer is named; content of type data is no token.
TEST_F(TspOpenSSL, ReplyTokenGivesGenTimeAndPolicy) {
  // The first policy is the configured default and the second is listed under other_policies, so
  // the token must follow the query and not simply the default.
  for (const char* policy : {"1.3.6.1.4.1.61001.1", "1.3.6.1.4.1.61001.5"}) {
    SCOPED_TRACE(policy);
    ASSERT_TRUE(s_dir->Run(std::string("openssl ts -query -data data.bin -sha256 -cert -tspolicy ") + policy +
                           " -out p.tsq && openssl ts -reply -queryfile p.tsq -config tsa.cnf -section tsa1 -out p.tsr"
                           " && openssl ts -reply -in p.tsr -text > p.txt"));
    PKIRef<IPKISignedData> token = TokenOf(s_dir->Read("p.tsr"));
    ASSERT_TRUE(token);
    char got[128] = {0};
    ASSERT_TRUE(F()->GetTimeStampPolicy(token.get(), got));
    EXPECT_STREQ(got, policy);
    SYSTEMTIME gen = {};
    ASSERT_TRUE(F()->GetTimeStampGenTime(token.get(), &gen));
    // "Time stamp: Dec 15 21:40:07 2026 GMT" as openssl prints it.
    std::string text = ovtest::Shell("cd " + s_dir->Dir() + " && sed -n 's/^Time stamp: //p' p.txt");
    struct tm t = {};
    // strptime stops after the year and leaves GMT unread. Both sides are UTC, so no zone
    // conversion is needed. tm counts years from 1900 and months from 0: December 2026 is 126 and
    // 11, against wYear 2026 and wMonth 12.
    ASSERT_NE(strptime(text.c_str(), "%b %d %H:%M:%S %Y", &t), nullptr) << text;
    EXPECT_EQ(gen.wYear, t.tm_year + 1900);
    EXPECT_EQ(gen.wMonth, t.tm_mon + 1);
    EXPECT_EQ(gen.wDay, t.tm_mday);
    EXPECT_EQ(gen.wHour, t.tm_hour);
    EXPECT_EQ(gen.wMinute, t.tm_min);
    EXPECT_EQ(gen.wSecond, t.tm_sec);
    char issuer[2048] = {0};
    BYTE serial[20] = {0};
    EXPECT_TRUE(F()->VerifyTimeStampSigner(token.get(), issuer, serial));
    EXPECT_NE(std::string(issuer).find("CN="), std::string::npos);
  }
  // A SignedData of plain data has no TSTInfo.
  ASSERT_TRUE(s_dir->Run("openssl cms -sign -binary -nodetach -in data.bin -signer tsa.pem -inkey tsa.key "
                         "-outform DER -out plain.p7s"));
  Bytes plain = s_dir->Read("plain.p7s");
  Blob b = AsBlob(plain);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->DecodeSignedDataWithFirstSigner(&b, sd.out()));
  SYSTEMTIME gen;
  char policy[128];
  EXPECT_FALSE(F()->GetTimeStampGenTime(sd.get(), &gen));
  EXPECT_FALSE(F()->GetTimeStampPolicy(sd.get(), policy));
}

// A TSTInfo built here for openssl's query, signed here, passes
// `openssl ts -verify -queryfile`: the imprint and the nonce are the
// query's, the policy the one of its hash.
TEST_F(TspOpenSSL, TSTInfoBuiltForOpenSSLQueryVerifies) {
  ASSERT_TRUE(s_dir->Run("openssl ts -query -data data.bin -sha256 -cert -out b.tsq"));
  Bytes query = s_dir->Read("b.tsq");
  Blob q = AsBlob(query);
  PKIRef<IPKITimeStampRequest> request;
  ASSERT_TRUE(F()->DecodeTimeStampRequestObject(&q, request.out()));
  TimeStampImprint imprint = {};
  BOOL certReq = FALSE, hasNonce = FALSE;
  Blob nonce = {0, nullptr};
  ASSERT_TRUE(F()->ReadTimeStampRequest(request.get(), &imprint, &certReq, &hasNonce, &nonce));
  EXPECT_EQ(imprint.dwHashKind, 2u);
  EXPECT_EQ(imprint.dwHashSize, 32u);
  EXPECT_EQ(Bytes(imprint.hash, imprint.hash + 32), s_dir->Read("data.sha256"));
  EXPECT_TRUE(certReq);
  EXPECT_TRUE(hasNonce);
  // openssl picks the nonce at random, so its length is checked by range. A 64-bit value with the
  // top bit set needs a leading zero byte to stay positive, which makes nine bytes; small values
  // take fewer.
  EXPECT_GT(nonce.length, 0u);
  EXPECT_LE(nonce.length, 9u);  // openssl's 64-bit nonce, as its INTEGER holds it
  m_env.Take(nonce);

  SYSTEMTIME now;
  GetSystemTime(&now);
  BYTE serial[20] = {0};
  serial[19] = 0x33;
  Blob tst = {0, nullptr};
  // The imprint and the nonce come from the request, while the time and the serial come from the
  // caller. The query names no policy, so the one checked at the end was chosen by BuildTSTInfo.
  ASSERT_TRUE(F()->BuildTSTInfo(request.get(), &now, serial, &tst));
  Bytes info = m_env.Take(tst);
  IPKIPrivateKey* key = m_env.PrivateKeyInfo(s_dir->Read("tsa.p8"));
  ASSERT_NE(key, nullptr);
  Blob in = AsBlob(info), response = {0, nullptr};
  ASSERT_TRUE(F()->MakeTimeStampResponse(&in, 0, 0, key, m_tsa, PKI_KEY_RSA, 2, 256, TRUE, &response));
  key->Release();
  s_dir->Write("b.tsr", m_env.Take(response));
  // With -queryfile openssl compares the reply with the query, nonce included, so a TSTInfo that
  // lost the nonce would fail here although its signature holds.
  EXPECT_TRUE(s_dir->Run("openssl ts -verify -queryfile b.tsq -in b.tsr -CAfile ca.pem"));
  EXPECT_TRUE(s_dir->Run("openssl ts -reply -in b.tsr -text | grep -q 'Policy OID: 0.4.0.2023.1.1'"));
  EXPECT_TRUE(s_dir->Run("openssl ts -reply -in b.tsr -text | grep -q 'Serial number: 0x33'"));
}

// The policy by the request's hash, and the requests of the DSTU 7564 form.
TEST_F(TspOpenSSL, PolicyByHashAndRequestKinds) {
  struct Case {
    DWORD kind, size;
    const char* policy;  // null: no TSTInfo can be built
  };
  // Kind 3 is accepted with 32, 48 and 64 bytes, each with its own policy, and refused with 40.
  // Kinds 1 and 2 are refused even with 32 bytes, although ReadTimeStampRequest reports kind 2 for
  // openssl's SHA-256 query.
  const Case cases[] = {
      {3, 32, "1.2.804.2.1.1.1.2.3.4.1.1"}, {3, 48, "1.2.804.2.1.1.1.2.3.4.2.1"},
      {3, 64, "1.2.804.2.1.1.1.2.3.4.3.1"}, {3, 40, nullptr}, {1, 32, nullptr}, {2, 32, nullptr},
  };
  BYTE hash[64];
  for (int i = 0; i < 64; ++i) hash[i] = (BYTE)(i + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.size));
    Blob request = {0, nullptr};
    // The result is compared with a bool, so success has to be exactly 1. The refused cases end
    // here, as they have no request to read.
    ASSERT_EQ(F()->CreateTimeStampRequestObject(c.kind, c.size, hash, &request), c.policy != nullptr);
    if (!c.policy) continue;
    Bytes der = m_env.Take(request);
    Blob b = AsBlob(der);
    PKIRef<IPKITimeStampRequest> parsed;
    ASSERT_TRUE(F()->DecodeTimeStampRequestObject(&b, parsed.out()));
    TimeStampImprint imprint = {};
    // Starts as TRUE so that the FALSE expected below must have been written by the call. Requests
    // made here carry no nonce, unlike those of openssl.
    BOOL hasNonce = TRUE;
    ASSERT_TRUE(F()->ReadTimeStampRequest(parsed.get(), &imprint, nullptr, &hasNonce, nullptr));
    EXPECT_EQ(imprint.dwHashKind, 3u);
    EXPECT_EQ(imprint.dwHashSize, c.size);
    EXPECT_FALSE(hasNonce);
    SYSTEMTIME now;
    GetSystemTime(&now);
    BYTE serial[20] = {0};
    serial[19] = 1;
    Blob tst = {0, nullptr};
    ASSERT_TRUE(F()->BuildTSTInfo(parsed.get(), &now, serial, &tst));
    EXPECT_EQ(PolicyOf(m_env.Take(tst)), c.policy);
  }
  // The GOST 34.311 form gets the national policy.
  Blob national = {0, nullptr};
  // The national imprint is 32 bytes, so the first half of the 64-byte pattern serves as the hash.
  ASSERT_TRUE(F()->MakeNationalTimeStampRequest(hash, &national));
  Bytes der = m_env.Take(national);
  Blob b = AsBlob(der);
  PKIRef<IPKITimeStampRequest> parsed;
  ASSERT_TRUE(F()->DecodeTimeStampRequestObject(&b, parsed.out()));
  SYSTEMTIME now;
  GetSystemTime(&now);
  // Left all zero: BuildTSTInfo has to accept that too, and the policy is what is checked here.
  BYTE serial[20] = {0};
  Blob tst = {0, nullptr};
  ASSERT_TRUE(F()->BuildTSTInfo(parsed.get(), &now, serial, &tst));
  EXPECT_EQ(PolicyOf(m_env.Take(tst)), "1.2.804.2.1.1.1.2.3.1");
}

// A plain TEST without the fixture, so it runs even when openssl could not make the authority.
TEST(TimeStampHashCodes, ByKeyKindAndHashSize) {
  struct Case {
    DWORD keyKind, family, size, flag, code;
  };
  // Sizes are in bytes, and code 0 means that no algorithm fits. RSA and ECDSA rows ignore neither
  // size nor kind: 32 gives 4, while 24 gives 0. For national keys the family counts as well:
  // family 0 with 64 gives 9, family 1 with 32 gives 1, and the same row with the flag set gives
  // 0.
  const Case cases[] = {
      {PKI_KEY_RSA, 0, 20, 0, 2},      {PKI_KEY_RSA, 0, 28, 0, 3},      {PKI_KEY_ECDSA, 0, 32, 0, 4},
      {PKI_KEY_ECDSA, 0, 48, 0, 5},    {PKI_KEY_RSA, 0, 64, 0, 6},      {PKI_KEY_RSA, 0, 24, 0, 0},
      {PKI_KEY_NATIONAL, 0, 64, 0, 9}, {PKI_KEY_NATIONAL, 0, 48, 0, 8}, {PKI_KEY_NATIONAL, 1, 32, 0, 1},
      {PKI_KEY_NATIONAL, 1, 32, 1, 0}, {PKI_KEY_NATIONAL, 2, 32, 0, 0}, {PKI_KEY_NATIONAL, 1, 20, 0, 0},
      {3, 0, 32, 0, 0},
  };
  // Built from three null pointers, so the code must follow from the four arguments alone, with no
  // library behind it.
  SPKIFormats formats(nullptr, nullptr, nullptr);
  for (const Case& c : cases)
    EXPECT_EQ(formats.GetHashAlgorithmCodeForKey(c.keyKind, c.family, c.size, c.flag), c.code)
        << c.keyKind << " " << c.family << " " << c.size << " " << c.flag;
}

}  // namespace
