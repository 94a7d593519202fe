// Envelopes, password protection and crypto sessions through the service's
// own entry over the real core library (through the generated library
// beside this program), with the shared signing fixtures: an RSA envelope
// openssl opens, a national envelope developed again after the user said
// Yes, and what a No, a wrong password and a foreign or closed session
// token answer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OVSignRPC.h"
#include "RPCTestObjects.h"
#include "SigningFixtures.h"
#include "TempFolder.h"

namespace envelopeservice {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

// The origin Send uses by default. The tests look for it in the text of the key question, so the
// user is told which page asks.
const char kOrigin[] = "https://a.example";
// A second page, needed to show that a token is bound to the page that created it.
const char kOtherOrigin[] = "https://b.example";

using rpctest::After;
using rpctest::MethodCode;
using rpctest::MethodResult;

// The key questions a page's requests raised, answered from a script.
struct KeyQuestions {
  // Counts refusals as well as consents; a test that looks at one phase alone sets it back to 0.
  int nAsked = 0;
  int nAnswer = IDYES;
  std::wstring last;
  // Static so that it can serve as a plain callback; the object to record into comes back through
  // context.
  static int Answer(LPCWSTR text, LPCWSTR, UINT, void* context) {
    auto* self = static_cast<KeyQuestions*>(context);
    // Copied into a string, so a test can still read the question after the call that raised it
    // has returned.
    self->last = text;
    ++self->nAsked;
    return self->nAnswer;
  }
};

// Each test gets its own folder, certificate store, service and page session, while the key and
// certificate fixtures are shared by the suite. Requests go through the service's entry;
// m_pLibrary is used beside it to choose the current key.
class EnvelopeService : public ::testing::Test {
 protected:
  // A failure here leaves a null pointer and a reason in s_why, which SetUp then reports for each
  // test.
  static void SetUpTestSuite() { s_fixtures = SigningFixtures::Get(&s_why); }

  void SetUp() override {
    ASSERT_NE(s_fixtures, nullptr) << s_why;
    // Merges the signing and the enveloping certificates into one store, so that either set is
    // found during a test.
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + s_fixtures->StoreDir() + "/* " + s_fixtures->EnvelopingStoreDir() +
                          "/* store/"));
    m_settings = m_dir.Path("settings.reg");
    // Redirects the settings to a file in the test's folder before the service is created.
    // TearDown undoes it.
    RegSetRegFilePath(m_settings.c_str());
    ASSERT_TRUE(OVSignRPCGetInterface(&m_pService));
    ASSERT_TRUE(m_pService->Initialize());
    m_pLibrary = OVGetInterface();
    ASSERT_NE(m_pLibrary, nullptr);
    ASSERT_EQ(rpctest::UseOfflineLibrary(m_pLibrary, m_dir.Path("store"), TRUE), 0u);
    // A page's session; its first request reset the key, which the test
    // then reads straight through the library.
    m_session = After(Send("GetVersion", "[]", "null"), "\"session_id\":\"", "\"");
    ASSERT_EQ(m_session.size(), 32u);
    // Installed last, so the counter starts with the questions of the test itself.
    WPSetMessageBoxHandler(&KeyQuestions::Answer, &m_questions);
  }
  // The handler goes first, because its context points into this fixture. The service goes after
  // the requests that free keys and contexts, as those still need it. This also runs when an
  // assertion in SetUp has failed, hence the check of m_pService.
  void TearDown() override {
    WPSetMessageBoxHandler(nullptr, nullptr);
    // Keys are freed before the contexts they were read into.
    for (const std::string& key : m_keys)
      InSession("CtxFreePrivateKey", "[" + key + "]");
    for (const std::string& context : m_contexts)
      InSession("CtxFree", "[" + context + "]");
    if (m_pService != nullptr) {
      m_pService->Finalize();
      m_pService->Release();
    }
    RegSetRegFilePath(nullptr);
  }

  // session is inserted as raw JSON: the word null for a page without a session, or a token that
  // already has its quotes. params is likewise a complete JSON array.
  std::string Send(const std::string& method, const std::string& params, const std::string& session,
                   const char* pszOrigin = kOrigin) {
    const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params +
                                ",\"session_id\":" + session + "}";
    char* pText = nullptr;
    ULONGLONG cb = 0;
    // The text returned here is not JSON, so a missing response shows up in the test's own checks
    // of code and result.
    if (!m_pService->ProcessRequestFromOrigin(1, 1, pszOrigin, request.data(), request.size(), &pText, &cb))
      return "NO RESPONSE";
    // Built with the explicit length and copied before the service frees its buffer.
    std::string response(pText, cb);
    m_pService->FreeMemory(pText);
    return response;
  }
  std::string InSession(const std::string& method, const std::string& params) {
    return Send(method, params, "\"" + m_session + "\"");
  }
  // Makes the user's key the current one, replacing any earlier key. A failed ASSERT leaves only
  // this helper, not the test that called it.
  void ReadKey(FixtureUser user) {
    m_pLibrary->OVResetPrivateKey();
    ASSERT_EQ(m_pLibrary->OVReadPrivateKeyFile(s_fixtures->Container(user, FixtureContainer::PFX).c_str(),
                                               SigningFixtures::Password(), nullptr),
              0u);
  }
  std::string ByteArray(const Bytes& bytes) { return rpctest::ByteArrayParam(m_pService, bytes); }
  // The page's key context of the user: a library context and the user's
  // PFX read into it, both through the page's own methods.
  std::string KeyContext(FixtureUser user) {
    // MethodResult gives the value as it stands in the JSON, so it can be put straight into the
    // next request.
    const std::string context = MethodResult(InSession("CtxCreate", "[]"));
    m_contexts.push_back(context);
    const Bytes pfx = SigningFixtures::Read(s_fixtures->Container(user, FixtureContainer::PFX));
    const std::string read = InSession("CtxReadPrivateKeyBinary", "[" + context + "," + ByteArray(pfx) + ",\"" +
                                                                      SigningFixtures::Password() + "\"]");
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(MethodCode(read), "0") << read;
    m_keys.push_back(MethodResult(read));
    return m_keys.back();
  }
  // Expects the base64 text without its JSON quotes; callers strip them or cut the text out with
  // After.
  Bytes Decode(const std::string& text) { return rpctest::DecodeJSONBase64(m_pService, text); }

  static const SigningFixtures* s_fixtures;
  static std::string s_why;
  ovtest::TempFolder m_dir{"ovrpcenvelope_"};
  std::string m_settings;
  IOVSignRPC* m_pService = nullptr;
  const OV_INTERFACE* m_pLibrary = nullptr;
  std::string m_session;
  KeyQuestions m_questions;
  std::vector<std::string> m_contexts, m_keys;
};
const SigningFixtures* EnvelopeService::s_fixtures = nullptr;
std::string EnvelopeService::s_why;

// 700 bytes computed modulo 256: 3, 32, 61 and so on, with i = 9 giving 264 - 256 = 8. As 29 is
// odd, every byte value occurs once in each full run of 256, zero and line-break bytes included.
const Bytes kContent = [] {
  Bytes b;
  for (int i = 0; i < 700; ++i) b.push_back(static_cast<uint8_t>(i * 29 + 3));
  return b;
}();

// Checks the envelope against an independent implementation, not against the library's own develop
// methods.
TEST_F(EnvelopeService, RSAEnvelopeToAnOpenSSLCertificateOpensInOpenSSL) {
  ReadKey(FixtureUser::RSA);
  const Bytes recipient = SigningFixtures::Read(s_fixtures->Certificate(FixtureUser::RSAEncipherment));
  // The false is signData. Together with the RSA form it leaves no use of the sender's key to ask
  // about.
  const std::string response =
      InSession("EnvelopToRecipientsRSA", "[7,[" + ByteArray(recipient) + "],false," + ByteArray(kContent) + "]");
  ASSERT_EQ(MethodCode(response), "0") << response;
  const std::string text = MethodResult(response);
  ASSERT_GT(text.size(), 2u);
  // The result is a quoted string, so the first and last characters are dropped. The size check
  // above keeps size() - 2 from wrapping around.
  m_dir.Write("rsa.der", Decode(text.substr(1, text.size() - 2)));
  // The -binary option keeps openssl from converting line endings, which would spoil the
  // byte-for-byte comparison.
  ASSERT_TRUE(m_dir.Run("openssl cms -decrypt -binary -inform DER -in rsa.der -recip '" +
                        s_fixtures->CertificatePem(FixtureUser::RSAEncipherment) + "' -inkey '" +
                        s_fixtures->PrivateKeyPem(FixtureUser::RSAEncipherment) + "' -out back.bin 2>/dev/null"));
  EXPECT_EQ(m_dir.Read("back.bin"), kContent);
  // Enveloping asks nothing.
  EXPECT_EQ(m_questions.nAsked, 0);
}

// Runs both sides in one session: the first user envelopes, then the current key is changed to the
// recipient's and the same page develops the envelope.
TEST_F(EnvelopeService, NationalEnvelopeDevelopsOnlyAfterTheUserSaysYes) {
  ReadKey(FixtureUser::NationalM257);
  const Bytes recipient = SigningFixtures::Read(s_fixtures->AgreementCertificate(FixtureUser::NationalM257B));
  const std::string enveloped =
      InSession("EnvelopToRecipients", "[[" + ByteArray(recipient) + "],true," + ByteArray(kContent) + "]");
  ASSERT_EQ(MethodCode(enveloped), "0") << enveloped;
  // The sender's key signs and agrees the content key: a question for each.
  EXPECT_EQ(m_questions.nAsked, 2);
  // Starts a new count, so that the 3 at the end covers the develop calls alone.
  m_questions.nAsked = 0;
  const std::string envelope = MethodResult(enveloped);
  // From here the recipient's key is the current one; without the change the sender's key would be
  // used to develop.
  ReadKey(FixtureUser::NationalM257B);

  // A refusal gives code 12 and a null result, yet it counts as one question. The text of that
  // question must name the page and the use of the key.
  m_questions.nAnswer = IDNO;
  const std::string refused = InSession("Develop", "[" + envelope + ",false]");
  EXPECT_EQ(MethodCode(refused), "12") << refused;
  EXPECT_EQ(MethodResult(refused), "null") << refused;
  EXPECT_EQ(m_questions.nAsked, 1);
  EXPECT_NE(m_questions.last.find(L"https://a.example"), std::wstring::npos);
  EXPECT_NE(m_questions.last.find(L"шифрування"), std::wstring::npos);

  m_questions.nAnswer = IDYES;
  // The envelope still has its JSON quotes and goes in unchanged. The show parameter is null here
  // and false in the other calls, so both are accepted.
  const std::string developed = InSession("Develop", "[" + envelope + ",null]");
  ASSERT_EQ(MethodCode(developed), "0") << developed;
  EXPECT_NE(developed.find("\"className\":\"OrvelSenderInfo\""), std::string::npos) << developed;
  // The sender information must name the first user, although the current key is now the second
  // user's.
  EXPECT_NE(developed.find(SigningFixtures::CommonName(FixtureUser::NationalM257)), std::string::npos) << developed;
  const std::string data = After(developed, "\"data\":\"", "\"");
  EXPECT_EQ(Decode(data), kContent);
  // Each develop asks again.
  EXPECT_EQ(MethodCode(InSession("Develop", "[" + envelope + ",false]")), "0");
  // One refused call and two accepted ones since the reset: 1 + 2 = 3.
  EXPECT_EQ(m_questions.nAsked, 3);
}

TEST_F(EnvelopeService, WrongPasswordGivesTheLibrarysCodeAndNoData) {
  const std::string protectedText =
      MethodResult(InSession("ProtectDataByPassword", "[" + ByteArray(kContent) + ",\"right pass\"]"));
  ASSERT_GT(protectedText.size(), 2u);
  // Opening with the right password first shows that the protected text is good, so the failure
  // below comes from the password alone.
  const std::string opened = InSession("UnprotectDataByPassword", "[" + protectedText + ",\"right pass\"]");
  ASSERT_EQ(MethodCode(opened), "0") << opened;
  EXPECT_EQ(Decode(After(opened, "\"data\":\"", "\"")), kContent);
  // The library's own error code has to reach the page unchanged, with null in place of any data.
  const std::string wrong = InSession("UnprotectDataByPassword", "[" + protectedText + ",\"wrong pass\"]");
  EXPECT_EQ(MethodCode(wrong), std::to_string(OV_ERROR_CRYPTO)) << wrong;
  EXPECT_EQ(MethodResult(wrong), "null") << wrong;
}

// Follows one crypto session from creation to closing and checks who may use its token at each
// stage.
TEST_F(EnvelopeService, SessionTokenOfAnotherPageOrClosedAnswers2) {
  ReadKey(FixtureUser::NationalM257);
  const std::string created = InSession("ClientSessionCreateStep1", "[600]");
  ASSERT_EQ(MethodCode(created), "0") << created;
  const std::string session = MethodResult(created);
  EXPECT_NE(After(created, "\"data\":\"", "\"").size(), 0u) << created;
  // The other page gets a valid session of its own, so the 2 below is due to the foreign token and
  // not to a missing page session.
  const std::string other = After(Send("GetVersion", "[]", "null", kOtherOrigin), "\"session_id\":\"", "\"");
  ASSERT_EQ(other.size(), 32u);
  EXPECT_EQ(MethodCode(Send("SessionIsInitialized", "[" + session + "]", "\"" + other + "\"", kOtherOrigin)), "2");
  // The failed attempt from the other page has not harmed the session. Its owner gets code 0 and
  // the value false, as only the first step has been made.
  const std::string alive = InSession("SessionIsInitialized", "[" + session + "]");
  EXPECT_EQ(MethodCode(alive), "0");
  EXPECT_EQ(MethodResult(alive), "false") << alive;
  // After closing, the token answers 2 for a query and for a second close, the same code the other
  // page received.
  EXPECT_EQ(MethodCode(InSession("SessionClose", "[" + session + "]")), "0");
  EXPECT_EQ(MethodCode(InSession("SessionIsInitialized", "[" + session + "]")), "2");
  EXPECT_EQ(MethodCode(InSession("SessionClose", "[" + session + "]")), "2");
}

// Signs with a key held in a context of the page, without ReadKey, and lets openssl verify the
// result.
TEST_F(EnvelopeService, ContextSignatureOfAnRSAKeyVerifiesInOpenSSL) {
  const std::string key = KeyContext(FixtureUser::RSA);
  const Bytes data(1024, 0x5a);
  m_questions.nAnswer = IDNO;
  // A refused signature gives code 12, as a refused develop does.
  EXPECT_EQ(MethodCode(InSession("CtxSign", "[" + key + ",2," + ByteArray(data) + ",false,true]")), "12");
  m_questions.nAnswer = IDYES;
  const std::string signed_ = InSession("CtxSign", "[" + key + ",2," + ByteArray(data) + ",false,true]");
  ASSERT_EQ(MethodCode(signed_), "0") << signed_;
  // The refusal and the consent both count, so the second call asked again.
  EXPECT_EQ(m_questions.nAsked, 2);
  EXPECT_NE(m_questions.last.find(L"https://a.example"), std::wstring::npos);
  const std::string text = MethodResult(signed_);
  ASSERT_GT(text.size(), 2u);
  m_dir.Write("ctx.p7s", Decode(text.substr(1, text.size() - 2)));
  m_dir.Write("data.bin", data);
  // The option -purpose any lifts the check of the certificate's purpose; the chain is still
  // verified against the given authority.
  ASSERT_TRUE(m_dir.Run("openssl cms -verify -binary -inform DER -in ctx.p7s -purpose any -CAfile '" +
                        s_fixtures->AuthorityPem(FixtureUser::RSA) + "' -out back.bin 2>/dev/null"));
  EXPECT_EQ(m_dir.Read("back.bin"), data);
}

// Sender and recipient are open side by side as two key contexts, so no current key has to be
// exchanged between enveloping and developing.
TEST_F(EnvelopeService, ContextEnvelopeDevelopsUnderTheRecipientsKeyContext) {
  const std::string sender = KeyContext(FixtureUser::NationalM257);
  const std::string recipient = KeyContext(FixtureUser::NationalM257B);
  const Bytes certificate = SigningFixtures::Read(s_fixtures->AgreementCertificate(FixtureUser::NationalM257B));
  const std::string enveloped =
      InSession("CtxEnvelop", "[" + sender + ",[" + ByteArray(certificate) + "],1,false,true," + ByteArray(kContent) + "]");
  ASSERT_EQ(MethodCode(enveloped), "0") << enveloped;
  // The sender's key agrees the content key; it does not sign.
  EXPECT_EQ(m_questions.nAsked, 1);
  // The envelope goes in with its JSON quotes, preceded by the recipient's key context, which is
  // the key that develops it.
  const std::string developed = InSession("CtxDevelop", "[" + recipient + "," + MethodResult(enveloped) + ",null,null]");
  ASSERT_EQ(MethodCode(developed), "0") << developed;
  // One question for the sender's agreement and one for the recipient's develop: 1 + 1 = 2.
  EXPECT_EQ(m_questions.nAsked, 2);
  EXPECT_NE(developed.find(SigningFixtures::CommonName(FixtureUser::NationalM257)), std::string::npos) << developed;
  EXPECT_EQ(Decode(After(developed, "\"data\":\"", "\"")), kContent);
}

}  // namespace envelopeservice
