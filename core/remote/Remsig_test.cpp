// The remote signing client against the test server of tests/support,
// which answers with the library's own server side and the shared
// fixtures' national user as the server's key.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <limits.h>
#include <unistd.h>

#include "JSON.h"
#include "RefHolder.h"
#include "RemsigTestServer.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"
#include "library/Library.h"
#include "remote/RemoteStartup.h"
#include "remote/RemsigStartup.h"
#include "remote/RemsigRegistry.h"
#include "remote/RemsigTransport.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::RemsigServerSwitches;
using ovtest::RemsigTestServer;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

const char* const kClient = "client-1";
const std::string kToken = "0123456789abcdef0123456789abcdef0123";

std::vector<uint8_t> Hash(const std::string& data) {
  BYTE* p = nullptr;
  DWORD n = 0;
  if (OVHashData(reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size(), nullptr, &p, &n) != 0) return {};
  Bytes b(p, p + n);
  OVFreeMemory(p);
  return b;
}

int Count(const std::vector<std::string>& methods, const std::string& method) {
  int n = 0;
  for (const std::string& m : methods) n += m == method;
  return n;
}

// The inner request of the last call of a method, as text and parsed.
std::string LastCall(const RemsigTestServer& server, const std::string& method) {
  std::string text;
  for (const ovtest::RemsigServerCall& c : server.Calls())
    if (c.method == method) text = c.request;
  return text;
}

ov::RefHolder<IJSONObject> LastRequest(const RemsigTestServer& server, const std::string& method) {
  return ov::RefHolder<IJSONObject>(ovtest::ParseJSONObject(LastCall(server, method)));
}

std::string Text(IJSONObject* p, const char* pszName) {
  return ovtest::JSONTextMember(p, pszName);
}

// The test library starts without the client's registry: it is started
// here and stopped with the library.
bool StartRegistry() {
  TheComponents().RemsigClientFinalize = TheDefaultComponents().RemsigClientFinalize;
  return RemsigClientInitialize() == 0 && RemsigClientIsInitialized();
}

void SetWaitLimit(UINT seconds) {
  ASSERT_EQ(OVSetRuntimeParameter("RemsigWaitTimeout", &seconds, sizeof seconds), 0u);
}

// One library over the fixtures for the suite, the national user's key
// current (the server's), another user's key in a context for the server's
// wrong signer, and a server per test.
class RemsigClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_library = new keytest::FixtureLibrary();
    s_started = s_library->Start(&s_why, true, false, true);
    if (!s_started)
      return;
    if (!StartRegistry())
      s_why = "the registry did not start";
    const std::string other = s_library->Fixtures().Container(FixtureUser::NationalM431, FixtureContainer::PFX);
    if (!s_why.empty()) {
    } else if (s_library->ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX) != 0)
      s_why = "the server's key was not read";
    else if (OVCtxCreate(&s_hContext) != 0 ||
             OVCtxReadPrivateKeyFile(s_hContext, other.c_str(), SigningFixtures::Password(), &s_hOther, nullptr) != 0)
      s_why = "the other signer's key was not read";
    s_started = s_why.empty();
  }
  static void TearDownTestSuite() {
    if (s_hOther != nullptr) OVCtxFreePrivateKey(s_hOther);
    if (s_hContext != nullptr) OVCtxFree(s_hContext);
    s_hOther = s_hContext = nullptr;
    delete s_library;
    s_library = nullptr;
  }
  void SetUp() override {
    if (!s_started && s_why == "no real algobase") GTEST_SKIP() << s_why;
    ASSERT_TRUE(s_started) << s_why;
    const SigningFixtures& f = s_library->Fixtures();
    m_server.reset(new RemsigTestServer(SigningFixtures::Read(f.Certificate(FixtureUser::NationalM257)),
                                        SigningFixtures::Read(f.AgreementCertificate(FixtureUser::NationalM257)),
                                        s_hOther, m_bodies.Dir()));
    ASSERT_FALSE(m_server->Port().empty());
    SetWaitLimit(5);
  }
  void TearDown() override {
    if (s_started) SetWaitLimit(0);
  }

  DWORD SignHash(const Bytes& hash, std::string* pSignature, const char* pszClient = kClient) {
    char* psz = nullptr;
    const DWORD r = OVRemsigClientSignHash(Address().c_str(), nullptr, pszClient, nullptr, nullptr, nullptr,
                                           hash.data(), (DWORD)hash.size(), "DSTU4145", &psz, nullptr, nullptr);
    if (psz != nullptr) {
      if (pSignature != nullptr) *pSignature = psz;
      OVFreeMemory(psz);
    }
    return r;
  }
  DWORD SignHashAsync(const Bytes& hash, std::string* pOperation, const char* pszClient = kClient) {
    char* psz = nullptr;
    const DWORD r = OVRemsigClientSignHashAsync(Address().c_str(), nullptr, pszClient, "originator", nullptr,
                                                nullptr, hash.data(), (DWORD)hash.size(), "DSTU4145", &psz);
    if (psz != nullptr) {
      *pOperation = psz;
      OVFreeMemory(psz);
    }
    return r;
  }
  DWORD CheckStatus(const std::string& operation, std::string* pSignature, bool* pbNull,
                    const char* pszClient = kClient) {
    char* psz = nullptr;
    const DWORD r = OVRemsigClientCheckSignHashStatus(Address().c_str(), nullptr, pszClient, operation.c_str(), &psz,
                                                      nullptr, nullptr);
    *pbNull = psz == nullptr;
    if (psz != nullptr) {
      *pSignature = psz;
      OVFreeMemory(psz);
    }
    return r;
  }
  std::string Address() const { return m_server->Address(); }
  void Switch(RemsigServerSwitches s) { m_server->SetSwitches(s); }

  static inline keytest::FixtureLibrary* s_library = nullptr;
  static inline bool s_started = false;
  static inline std::string s_why;
  static inline void* s_hContext = nullptr;
  static inline void* s_hOther = nullptr;
  ovtest::TempFolder m_bodies{"ovremsig_"};
  std::unique_ptr<RemsigTestServer> m_server;
};

TEST_F(RemsigClient, SignHashVerifiesForTheUsersCertificate) {
  const Bytes hash = Hash("a document the remote key signs");
  ASSERT_EQ(hash.size(), 32u);
  std::string signature;
  ASSERT_EQ(SignHash(hash, &signature), 0u);
  OrvelSignInfo info = {};
  ASSERT_EQ(OVVerifyHash(nullptr, hash.data(), (DWORD)hash.size(), signature.c_str(), nullptr, 0, &info), 0u);
  EXPECT_EQ(std::string(info.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM257));
  OVFreeSignInfo(&info);
  // Another hash does not verify with it.
  const Bytes other = Hash("another document");
  OrvelSignInfo none = {};
  EXPECT_NE(OVVerifyHash(nullptr, other.data(), (DWORD)other.size(), signature.c_str(), nullptr, 0, &none), 0u);
  const std::vector<std::string> methods = m_server->Methods();
  EXPECT_EQ(methods, (std::vector<std::string>{"get-certificates", "acquire-operation-id", "sign", "sign-status"}));

  // Without descriptions: the host's name (at most 15 characters of it) and
  // no operation description.
  char host[HOST_NAME_MAX + 1] = "";
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  host[HOST_NAME_MAX] = '\0';
  ov::RefHolder<IJSONObject> sign = LastRequest(*m_server, "sign");
  ASSERT_TRUE(sign);
  EXPECT_EQ(Text(sign.get(), "originatorDescription"),
            "\xD0\x9D\xD0\xB0\xD0\xB7\xD0\xB2\xD0\xB0 \xD0\xA0\xD0\xA1: " + std::string(host).substr(0, 15) + ".");
  EXPECT_FALSE(sign->HasMember("operationDescription"));
  EXPECT_EQ(Text(sign.get(), "signatureFormat"), "PKCS7");
  EXPECT_EQ(Text(sign.get(), "clientId"), kClient);
  EXPECT_EQ(Text(sign.get(), "time").size(), 19u);
  EXPECT_FALSE(sign->HasMember("token"));
}

TEST_F(RemsigClient, KeyGenerationRequestsAndAnUnfinishedStatus) {
  struct Row {
    const char* national;
    BOOL bSignKeyForKeyAgreement;
    const char* international;
    const char* keyParameters;
  };
  const Row rows[] = {
      {"DSTU4145-257", TRUE, nullptr,
       R"({"uaAlgorithmName":"DSTU4145-257","uaDSKeyLength":257,"useDSKeyAsKEP":true,"uaKEPKeyLength":257})"},
      {"DSTU4145-257", FALSE, "RSA", R"({"uaAlgorithmName":"DSTU4145-257","uaDSKeyLength":257,"useDSKeyAsKEP":false,)"
                                     R"("uaKEPKeyLength":431,"internationalAlgorithmName":"RSA",)"
                                     R"("internationalKeyLength":2048})"},
      {nullptr, FALSE, "RSA", R"({"internationalAlgorithmName":"RSA","internationalKeyLength":2048})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keyParameters);
    char* pszOperation = nullptr;
    ASSERT_EQ(OVRemsigClientGeneratePrivateKeyAsync(Address().c_str(), nullptr, kClient, "originator", "keys",
                                                    row.national, 257, row.bSignKeyForKeyAgreement, 431,
                                                    row.international, 2048, &pszOperation),
              0u);
    ov::RefHolder<IJSONObject> request = LastRequest(*m_server, "generate-pk");
    ov::RefHolder<IJSONObject> parameters;
    ASSERT_TRUE(request && request->GetObject("keyParameters", parameters.out()) && parameters);
    // Member order carries no meaning.
    ov::RefHolder<IJSONObject> expected(ovtest::ParseJSONObject(row.keyParameters));
    ASSERT_TRUE(expected);
    EXPECT_TRUE(parameters->Equals(expected.get())) << LastCall(*m_server, "generate-pk");
    EXPECT_EQ(Text(request.get(), "operationDescription"), "keys");
    // The server has not finished: every triple is empty.
    BYTE* requests[3] = {reinterpret_cast<BYTE*>(1), reinterpret_cast<BYTE*>(1), reinterpret_cast<BYTE*>(1)};
    DWORD sizes[3] = {9, 9, 9};
    char names[3][1056] = {"x", "x", "x"};
    EXPECT_EQ(OVRemsigClientCheckGeneratePrivateKeyStatus(Address().c_str(), nullptr, kClient, pszOperation,
                                                          &requests[0], &sizes[0], names[0], &requests[1], &sizes[1],
                                                          names[1], &requests[2], &sizes[2], names[2]),
              0u);
    OVFreeMemory(pszOperation);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(requests[i], nullptr);
      EXPECT_EQ(sizes[i], 0u);
      EXPECT_STREQ(names[i], "");
    }
  }
  // Without either name the request cannot be made: the operation is
  // released.
  char* pszOperation = nullptr;
  m_server->ClearCalls();
  EXPECT_EQ(OVRemsigClientGeneratePrivateKeyAsync(Address().c_str(), nullptr, kClient, nullptr, nullptr, nullptr, 0,
                                                  FALSE, 0, nullptr, 0, &pszOperation),
            OV_ERROR_DATA_FORMAT);
  EXPECT_EQ(pszOperation, nullptr);
  EXPECT_EQ(m_server->Methods(),
            (std::vector<std::string>{"get-certificates", "acquire-operation-id", "release-operation-id"}));
}

TEST_F(RemsigClient, AsyncStatusBeforeAndAfterTheEndAndTheTokenOfTheNextSign) {
  const Bytes hash = Hash("asynchronous");
  RemsigServerSwitches s;
  s.bHold = true;
  s.token = kToken;
  Switch(s);
  std::string operation, signature;
  ASSERT_EQ(SignHashAsync(hash, &operation, "client-async"), 0u);
  EXPECT_EQ(operation.size(), 88u);
  bool bNull = false;
  ASSERT_EQ(CheckStatus(operation, &signature, &bNull, "client-async"), 0u);
  EXPECT_TRUE(bNull);
  s.bHold = false;
  Switch(s);
  ASSERT_EQ(CheckStatus(operation, &signature, &bNull, "client-async"), 0u);
  ASSERT_FALSE(bNull);
  OrvelSignInfo info = {};
  EXPECT_EQ(OVVerifyHash(nullptr, hash.data(), (DWORD)hash.size(), signature.c_str(), nullptr, 0, &info), 0u);
  OVFreeSignInfo(&info);
  EXPECT_EQ(Count(m_server->Methods(), "release-operation-id"), 0);

  // The first "sign" went without a token; the next one carries it.
  m_server->ClearCalls();
  std::string second;
  ASSERT_EQ(SignHashAsync(hash, &second, "client-async"), 0u);
  std::string request;
  for (const ovtest::RemsigServerCall& c : m_server->Calls())
    if (c.method == "sign") request = c.request;
  EXPECT_NE(request.find("\"token\":\"" + kToken + "\""), std::string::npos) << request;
  EXPECT_NE(request.find("\"originatorDescription\":\"originator\""), std::string::npos) << request;
}

TEST_F(RemsigClient, FaultsOfTheServer) {
  struct Row {
    const char* what;
    RemsigServerSwitches switches;
    DWORD dwExpected;
    std::vector<std::string> methods;  // what the server sees, in order
  };
  auto with = [](void (*set)(RemsigServerSwitches&)) {
    RemsigServerSwitches s;
    set(s);
    return s;
  };
  const std::vector<Row> rows = {
      {"refused", with([](RemsigServerSwitches& s) { s.bRefuse = true; }), OV_ERROR_CANCELED,
       {"get-certificates", "acquire-operation-id", "sign", "sign-status", "release-operation-id"}},
      {"errorCode", with([](RemsigServerSwitches& s) { s.bErrorCode = true; }), OV_ERROR_DATA_FORMAT,
       {"get-certificates", "acquire-operation-id"}},
      {"other signer", with([](RemsigServerSwitches& s) { s.bOtherSigner = true; }), OV_ERROR_BAD_CERTIFICATE,
       {"get-certificates", "acquire-operation-id"}},
      {"key agreement only", with([](RemsigServerSwitches& s) { s.bOnlyKeyAgreement = true; }),
       OV_ERROR_DATA_FORMAT, {"get-certificates"}},
  };
  const Bytes hash = Hash("faults");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m_server->ClearCalls();
    Switch(row.switches);
    EXPECT_EQ(SignHash(hash, nullptr), row.dwExpected);
    EXPECT_EQ(m_server->Methods(), row.methods);
  }
}

TEST_F(RemsigClient, RefusedStatusReadReleasesTheOperation) {
  std::string operation, signature;
  ASSERT_EQ(SignHashAsync(Hash("refused"), &operation), 0u);
  RemsigServerSwitches s;
  s.bRefuse = true;
  Switch(s);
  m_server->ClearCalls();
  bool bNull = false;
  EXPECT_EQ(CheckStatus(operation, &signature, &bNull), OV_ERROR_CANCELED);
  EXPECT_EQ(m_server->Methods(),
            (std::vector<std::string>{"get-certificates", "sign-status", "release-operation-id"}));
  std::string released;
  for (const ovtest::RemsigServerCall& c : m_server->Calls())
    if (c.method == "release-operation-id") released = c.request;
  EXPECT_NE(released.find(operation), std::string::npos);
}

TEST_F(RemsigClient, WaitEndsAtItsLimitAndReleasesTheOperation) {
  RemsigServerSwitches s;
  s.bHold = true;
  Switch(s);
  SetWaitLimit(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SignHash(Hash("never finished"), nullptr), OV_ERROR_HTTP_REQUEST);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.9);
  // The round under way at the limit still ends; a loaded machine slows it.
  EXPECT_LT(seconds, 4.0);
  const std::vector<std::string> methods = m_server->Methods();
  ASSERT_FALSE(methods.empty());
  EXPECT_EQ(methods.back(), "release-operation-id");
  // The status was asked again after the first round.
  EXPECT_GE(Count(methods, "sign-status"), 2);
}

TEST_F(RemsigClient, ClientIdTheRegistryRefusesFailsEveryStatusReadAndReleases) {
  const std::string longId(65, 'c');
  RemsigServerSwitches s;
  s.bHold = true;
  Switch(s);
  for (bool bFinished : {false, true}) {
    SCOPED_TRACE(bFinished ? "finished" : "not finished");
    s.bHold = !bFinished;
    Switch(s);
    std::string operation, signature;
    ASSERT_EQ(SignHashAsync(Hash("long id"), &operation, longId.c_str()), 0u);
    m_server->ClearCalls();
    bool bNull = false;
    EXPECT_EQ(CheckStatus(operation, &signature, &bNull, longId.c_str()), OV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(bNull);
    EXPECT_EQ(m_server->Methods(),
              (std::vector<std::string>{"get-certificates", "sign-status", "release-operation-id"}));
  }
  // A 64-character id is kept.
  s.bHold = false;
  Switch(s);
  EXPECT_EQ(SignHash(Hash("64"), nullptr, std::string(64, 'c').c_str()), 0u);
}

TEST_F(RemsigClient, SeveralHashesGiveOneRecordEach) {
  const Bytes a = Hash("first"), b = Hash("second");
  const BYTE* hashes[] = {a.data(), nullptr};
  const DWORD sizes[] = {(DWORD)a.size(), 0};
  char* pszOperation = nullptr;
  ASSERT_EQ(OVRemsigClientSignHashesAsync(Address().c_str(), nullptr, kClient, nullptr, "both", "one\0two\0",
                                          nullptr, 2, hashes, sizes, "DSTU4145", &pszOperation),
            0u);
  OrvelRemsigSignHashResult** pp = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVRemsigClientCheckSignHashesStatus(Address().c_str(), nullptr, kClient, pszOperation, &pp, &n), 0u);
  OVFreeMemory(pszOperation);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(pp[0]->version, 1u);
  EXPECT_EQ(pp[0]->error, 0u);
  ASSERT_NE(pp[0]->pszSignature, nullptr);
  OrvelSignInfo info = {};
  EXPECT_EQ(OVVerifyHash(nullptr, a.data(), (DWORD)a.size(), pp[0]->pszSignature, nullptr, 0, &info), 0u);
  OVFreeSignInfo(&info);
  // The empty hash got no signature: error 34 with the server's code and text.
  EXPECT_EQ(pp[1]->error, OV_ERROR_CRYPTO);
  EXPECT_EQ(pp[1]->pszSignature, nullptr);
  EXPECT_EQ(pp[1]->statusCode, 7u);
  ASSERT_NE(pp[1]->pszStatus, nullptr);
  EXPECT_STREQ(pp[1]->pszStatus, "no signature");
  OVRemsigClientFreeSignHashesResults(pp, n);
  std::string request;
  for (const ovtest::RemsigServerCall& c : m_server->Calls())
    if (c.method == "sign") request = c.request;
  EXPECT_NE(request.find("\"operationDescriptions\":[\"one\",\"two\"]"), std::string::npos) << request;
  EXPECT_NE(request.find("\"operationDescription\":\"both\""), std::string::npos) << request;
  (void)b;
}

// The framing as other programs read it: the certificates list through
// curl, python3 and openssl; every body the client posted a JSON object of
// exactly "authData" and "encryptedData" in Base64, sent as JSON.
TEST_F(RemsigClient, FramingAsOtherProgramsReadIt) {
  ASSERT_EQ(SignHash(Hash("framing"), nullptr), 0u);
  // curl where it is installed, else python3's own HTTP client.
  const std::string url = "'" + Address() + "/get-certificates'";
  const ovtest::ShellResult listed = ovtest::RunShell(
      "{ if command -v curl >/dev/null; then curl -sf " + url +
      "; else python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read()"
      ".decode())' " + url + "; fi; } | python3 -m json.tool");
  ASSERT_EQ(listed.status, 0) << listed.output;
  const std::string script = R"(
import base64, json, os, subprocess, sys
listed = json.loads(open(sys.argv[1]).read().split('\n', 1)[1])
for c in listed['certificates']:
    der = base64.b64decode(c, validate=True)
    out = subprocess.run(['openssl', 'x509', '-inform', 'DER', '-noout', '-text'], input=der,
                         capture_output=True)
    assert out.returncode == 0 and b'Certificate:' in out.stdout, out.stderr
folder = open(sys.argv[1]).read().split('\n', 1)[0]
names = sorted(os.listdir(folder))
assert len(names) >= 3, names
for name in names:
    body = json.loads(open(os.path.join(folder, name), 'rb').read().decode('utf-8'))
    assert isinstance(body, dict) and sorted(body) == ['authData', 'encryptedData'], (name, body)
    for k in body:
        base64.b64decode(body[k], validate=True)
print('ok', len(names))
)";
  const ovtest::ShellResult checked = ovtest::RunPython(script, m_bodies.Dir() + "\n" + listed.output);
  EXPECT_EQ(checked.status, 0) << checked.output;
  for (const std::string& type : m_server->ContentTypes())
    EXPECT_TRUE(type.empty() || type == "application/json") << type;
  const std::vector<std::string> types = m_server->ContentTypes();
  EXPECT_EQ(std::count(types.begin(), types.end(), "application/json"), 3);
}

TEST(RemsigURL, BuildURL) {
  struct Row {
    const char* address;
    const char* port;
    const char* method;
    const char* url;
  };
  const Row rows[] = {
      {"https://host.example/base/path", nullptr, "sign", "https://host.example/base/path/sign"},
      {"https://host.example/base/", nullptr, "sign", "https://host.example/base/sign"},
      {"http://host.example///base", nullptr, "sign", "http://host.example/base/sign"},
      {"HTTP://host.example/base", nullptr, nullptr, "http://host.example/base"},
      {"host.example/base", nullptr, "sign", "host.example/base/sign"},
      {"https://host.example", nullptr, "sign", "https://host.example/sign"},
      {"https://host.example", nullptr, nullptr, "https://host.example"},
      {"https://host.example:8443/b", "", "sign", "https://host.example:8443/b/sign"},
      {"https://host.example:8443/b", "9443", "sign", "https://host.example:9443/b/sign"},
      {"https://host.example/b", "9443", "sign", "https://host.example:9443/b/sign"},
      {"https://host.example:0/b", nullptr, "sign", "https://host.example/b/sign"},
      {"https://host.example:65536/b", nullptr, "sign", "https://host.example/b/sign"},
      {"https://host.example:65535/b", nullptr, "sign", "https://host.example:65535/b/sign"},
  };
  for (const Row& row : rows) {
    char url[REMSIG_URL_SIZE];
    EXPECT_STREQ(RemsigBuildURL(row.address, row.port, row.method, url), row.url) << row.address;
  }
  // The URL is cut to 256 characters.
  const std::string longPath = "https://h/" + std::string(300, 'p');
  char url[REMSIG_URL_SIZE];
  EXPECT_EQ(strlen(RemsigBuildURL(longPath.c_str(), nullptr, "sign", url)), 256u);
}

TEST(RemsigRegistry, TokensByClientId) {
  RemsigClientRegistry registry;
  char token[37] = "";
  EXPECT_EQ(registry.GetToken(kClient, token), OV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(registry.SetToken(kClient, kToken.c_str()), OV_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(registry.Initialize(), 0u);
  ASSERT_EQ(registry.Initialize(), 0u);
  EXPECT_EQ(registry.GetToken(kClient, token), OV_ERROR_BAD_PARAMETER);
  const std::string id64(64, 'i'), id65(65, 'i');
  EXPECT_EQ(registry.SetToken(id65.c_str(), kToken.c_str()), OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(registry.SetToken(id65.c_str(), nullptr), OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(registry.SetToken(id64.c_str(), kToken.c_str()), 0u);
  ASSERT_EQ(registry.GetToken(id64.c_str(), token), 0u);
  EXPECT_EQ(std::string(token), kToken);
  // Tokens of 35 and 37 characters change nothing, also for a new client.
  EXPECT_EQ(registry.SetToken(id64.c_str(), kToken.substr(1).c_str()), 0u);
  EXPECT_EQ(registry.SetToken(id64.c_str(), (kToken + "x").c_str()), 0u);
  EXPECT_EQ(registry.SetToken(kClient, (kToken + "x").c_str()), 0u);
  EXPECT_EQ(registry.GetToken(kClient, nullptr), OV_ERROR_BAD_PARAMETER);
  ASSERT_EQ(registry.GetToken(id64.c_str(), token), 0u);
  EXPECT_EQ(std::string(token), kToken);
  const std::string second(36, 'z');
  EXPECT_EQ(registry.SetToken(id64.c_str(), second.c_str()), 0u);
  ASSERT_EQ(registry.GetToken(id64.c_str(), token), 0u);
  EXPECT_EQ(std::string(token), second);
  EXPECT_EQ(registry.Remove(id64.c_str()), 0u);
  EXPECT_EQ(registry.Remove(id64.c_str()), OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(registry.SetToken(kClient, kToken.c_str()), 0u);
  registry.Finalize();
  EXPECT_FALSE(registry.IsInitialized());
  EXPECT_EQ(registry.GetToken(kClient, token), OV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(registry.Remove(kClient), OV_ERROR_NOT_INITIALIZED);
}

// A stop of the library during a wait ends the wait at once.
TEST(RemsigFinalize, FinalizeEndsAWait) {
  keytest::FixtureLibrary library;
  std::string why;
  if (!library.Start(&why, true, false, true)) {
    if (why == "no real algobase") GTEST_SKIP() << why;
    FAIL() << why;
  }
  ASSERT_EQ(library.ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX), 0u);
  ASSERT_TRUE(StartRegistry());
  const SigningFixtures& f = library.Fixtures();
  RemsigTestServer server(SigningFixtures::Read(f.Certificate(FixtureUser::NationalM257)),
                          SigningFixtures::Read(f.AgreementCertificate(FixtureUser::NationalM257)), nullptr, "");
  RemsigServerSwitches s;
  s.bHold = true;
  server.SetSwitches(s);
  SetWaitLimit(0);
  const Bytes hash = Hash("finalised");
  DWORD r = 0;
  std::chrono::steady_clock::time_point ended;
  std::thread signer([&] {
    char* psz = nullptr;
    r = OVRemsigClientSignHash(server.Address().c_str(), nullptr, kClient, nullptr, nullptr, nullptr, hash.data(),
                               (DWORD)hash.size(), "DSTU4145", &psz, nullptr, nullptr);
    ended = std::chrono::steady_clock::now();
  });
  // The stop comes after the server has answered (its handler uses the
  // library too), while the client waits for its next round.
  for (int i = 0; i < 500 && server.Answered("sign-status") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  OVFinalize();
  signer.join();
  EXPECT_NE(r, 0u);
  EXPECT_LT(std::chrono::duration<double>(ended - start).count(), 1.0);
  EXPECT_FALSE(RemsigClientIsInitialized());
}

}  // namespace
