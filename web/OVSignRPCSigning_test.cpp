// Signing and verifying through the service over the real core library (the
// generated library beside this program passes the built exports on), with
// a box handler that answers the key question and counts it: openssl checks
// what the service signed, and the service checks what openssl signed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <codecvt>
#include <locale>
#include <string>
#include <vector>

#include "OVBinding.h"
#include "OVSignRPC.h"
#include "RPCContextClasses.h"
#include "RefHolder.h"
#include "RPCTestObjects.h"
#include "SignWebSettings.h"
#include "SigningFixtures.h"
#include "LocalServer.h"
#include "TempFolder.h"
#include "VectorFile.h"

namespace rpcsigntest {
namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// The origin every request is sent under. The questions quote it, so KeyQuestions builds its
// expected text from it.
const char kOrigin[] = "https://shop.example";

using rpctest::After;
using rpctest::MethodCode;
// The text result of a method, "" for any other.
std::string TextResult(const std::string& response) {
  // Takes the raw string up to its closing quote; the loop below then undoes the JSON escapes.
  const std::string escaped = After(response, "},\"result\":\"", "\"");
  std::string text;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
      text += escaped[i];
      continue;
    }
    const char c = escaped[++i];
    // An escape for a line feed or return becomes that character, and any other escaped character
    // stands for itself: AB\/C turns into AB/C, which Base64 text needs. Code point escapes are
    // not decoded.
    text += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return text;
}
// Adds quotes and escapes nothing, so the text given must hold no quote or backslash.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The boxes shown, answered with one answer; their texts as UTF-8.
struct Boxes {
  // Yes by default, so a test sets this only when it wants a refusal.
  int nAnswer = IDYES;
  std::vector<std::string> texts;
  // Static, because the handler is a plain function; the object comes back through the context
  // pointer given at registration. Texts are kept as UTF-8 so they compare with the literals in
  // the source.
  static int Answer(LPCWSTR text, LPCWSTR, UINT, void* context) {
    auto* self = static_cast<Boxes*>(context);
    std::wstring_convert<std::codecvt_utf8<wchar_t>> utf8;
    self->texts.push_back(utf8.to_bytes(text));
    return self->nAnswer;
  }
};

// Brings up one service for each test over its own copy of the certificate store, with the
// questions answered by m_Boxes. The fixtures are made once for the suite. A test normally reads a
// key, sends requests as a page would and compares the code, the result and the boxes that were
// shown.
class ServiceSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_pFixtures = SigningFixtures::Get(&s_why); }
  void SetUp() override {
    // A failed assertion here skips the test body, so the reason the fixtures could not be made is
    // printed in its place.
    ASSERT_NE(s_pFixtures, nullptr) << s_why;
    ASSERT_TRUE(OVSignRPCGetInterface(&m_pService));
    ASSERT_TRUE(m_pService->Initialize());
    const OV_INTERFACE* pLibrary = OVGetInterface();
    ASSERT_NE(pLibrary, nullptr);
    // A copy for each test, so that nothing the library does to its store reaches the shared
    // fixtures.
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + s_pFixtures->StoreDir() + "/* store/"));
    // The store opens once the basic groups are all there: no servers.
    ASSERT_TRUE(rpctest::NoServers(pLibrary));
    // Keeps the library off the network. The revocation test turns it back to FALSE, as it wants a
    // request to go out.
    ASSERT_EQ(pLibrary->OVSetModeSettings(TRUE), 0u);
    ASSERT_EQ(pLibrary->OVSetFileStoreSettings(m_dir.Path("store").c_str(), FALSE, FALSE, FALSE, FALSE, FALSE, FALSE,
                                               3600),
              0u);
    // The handler keeps the address of m_Boxes, so TearDown has to unset it before the member is
    // destroyed.
    WPSetMessageBoxHandler(&Boxes::Answer, &m_Boxes);
    // Comes last because opening a session already sends a request through the service.
    m_Session = NewSession();
  }
  void TearDown() override {
    WPSetMessageBoxHandler(nullptr, nullptr);
    // TearDown also runs after a SetUp that stopped early, when the service may never have been
    // obtained.
    if (m_pService != nullptr) {
      m_pService->Finalize();
      m_pService->Release();
    }
  }

  std::string Send(const std::string& method, const std::string& params, const std::string& session) {
    // The session is put in as raw JSON: a quoted identifier, the word null to ask for a new one,
    // or an empty string to leave the member out. The params must be a complete JSON array.
    const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params +
                                (session.empty() ? "" : ",\"session_id\":" + session) + "}";
    return rpctest::Exchange(m_pService, kOrigin, request);
  }
  std::string Send(const std::string& method, const std::string& params) { return Send(method, params, m_Session); }
  std::string NewSession() {
    // Any method would do; sent with a null session, it makes the service open one and name it in
    // the response. The identifier is stored with its quotes, ready for Send.
    return Quoted(After(Send("IsPrivateKeyReaded", "[]", "null"), "\"session_id\":\"", "\""));
  }

  std::string Base64(const Bytes& data) {
    char* psz = nullptr;
    // Uses the service's own encoder, so the memory goes back through the service's FreeMemory.
    EXPECT_TRUE(m_pService->Base64Encode(data.data(), static_cast<DWORD>(data.size()), &psz));
    std::string text = psz != nullptr ? psz : "";
    m_pService->FreeMemory(psz);
    return text;
  }
  Bytes Unbase64(const std::string& text) {
    BYTE* pb = nullptr;
    DWORD cb = 0;
    // Text that does not decode gives an empty value, so the comparison that follows reports it.
    if (!m_pService->Base64Decode(text.c_str(), &pb, &cb))
      return {};
    Bytes data(pb, pb + cb);
    m_pService->FreeMemory(pb);
    return data;
  }
  std::string ByteArray(const Bytes& data) {
    return "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"" + Base64(data) + "\"}}";
  }
  // Reads the user's key in the container into the library for the session.
  std::string ReadKey(FixtureUser user, FixtureContainer kind) {
    const Bytes key = SigningFixtures::Read(s_pFixtures->Container(user, kind));
    // Returns the method's code as text, "0" when the key was read, for the caller to assert on.
    return MethodCode(Send("ReadPrivateKeyBinary",
                           "[" + ByteArray(key) + "," + Quoted(SigningFixtures::Password()) + "]"));
  }
  // Compares whole texts, so a question with another wording, another site or another purpose is
  // not counted. Tests also check the total number of boxes where no other box may appear.
  size_t KeyQuestions(const char* pszWord) const {
    size_t n = 0;
    for (const std::string& text : m_Boxes.texts)
      if (text == std::string("Web-сайт ") + kOrigin + " запитує дозвіл на використання ос. ключа для " + pszWord +
                      ". Дозволити?")
        ++n;
    return n;
  }
  // Hashes through the library directly, past the service, which makes it an independent value to
  // compare the service with.
  std::string HashOf(const Bytes& data) {
    char* psz = nullptr;
    EXPECT_EQ(OVGetInterface()->OVHashData(data.data(), static_cast<DWORD>(data.size()), &psz, nullptr, nullptr), 0u);
    std::string hash = psz != nullptr ? psz : "";
    OVGetInterface()->OVFreeMemory(psz);
    return hash;
  }

  // KeyContextToken: the "OrvelPrivateKeyContext" the page's session holds
  // for a key context the test read through the library itself.
  std::string KeyContextToken(void* hKey) {
    auto* pService = static_cast<OVSignRPC*>(m_pService);
    ov::RefHolder<OVRPCSession> session;
    // The stored session has quotes around it and FindSession wants it bare, so the first and last
    // characters are cut: five characters with quotes leave the three inside.
    EXPECT_TRUE(pService->GetSessions()->FindSession(m_Session.substr(1, m_Session.size() - 2).c_str(), session.out()));
    JSONRPCMessage message(1, 1);
    const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"M\",\"params\":[]}";
    // The message is only a vehicle: it must be parsed and given the session before items are
    // created, because the key context is written for the session of the message.
    EXPECT_TRUE(message.Parse(request.data(), static_cast<DWORD>(request.size())));
    message.SetSession(session.get());
    ov::RefHolder<IRPCItem> item;
    EXPECT_TRUE(message.CreateItem(item.out()));
    OrvelOwnerInfo owner = {};
    EXPECT_TRUE(WritePrivateKeyContext(&message, hKey, &owner, item.get()));
    return rpctest::ItemText(item.get());
  }

  static const SigningFixtures* s_pFixtures;
  static std::string s_why;
  IOVSignRPC* m_pService = nullptr;
  ovtest::TempFolder m_dir{"ovrpcsign_"};
  Boxes m_Boxes;
  std::string m_Session;
  // 1024 bytes of 0x5A, which is the letter Z; the archive test relies on that when it compares
  // the stored file.
  const Bytes m_Data = Bytes(1024, 0x5A);
};

const SigningFixtures* ServiceSigning::s_pFixtures = nullptr;
std::string ServiceSigning::s_why;

TEST_F(ServiceSigning, OpenSSLAcceptsTheRSAAndECDSASignaturesAfterOneQuestion) {
  const struct {
    FixtureUser user;
    const char* pszMethod;
  } rows[] = {{FixtureUser::RSA, "SignRSA"}, {FixtureUser::ECDSA, "SignECDSA"}};
  m_dir.Write("data", m_Data);
  // Both rows run in one test, so what the first leaves behind has to be cleared for the second.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pszMethod);
    // Permission belongs to a session, so each row opens a new one; otherwise the second row would
    // not ask at all and the count of one would fail. It is opened before the key is read, since
    // opening resets the key.
    m_Session = NewSession();
    m_Boxes.texts.clear();
    ASSERT_EQ(ReadKey(row.user, FixtureContainer::OpenSSLPFX), "0");
    const std::string params = "[" + ByteArray(m_Data) + ",true,true]";
    const std::string response = Send(row.pszMethod, params);
    ASSERT_EQ(MethodCode(response), "0") << response;
    // The session was allowed the key: the second signature asks nothing.
    EXPECT_EQ(MethodCode(Send(row.pszMethod, params)), "0");
    EXPECT_EQ(m_Boxes.texts.size(), 1u);
    EXPECT_EQ(KeyQuestions("підпису"), 1u);
    m_dir.Write("sig.der", Unbase64(TextResult(response)));
    // The signed data is supplied with -content, and -binary stops openssl from converting line
    // ends. With -CAfile the signer's certificate must also chain to that user's authority, so a
    // correct signature by the wrong key does not pass.
    const ovtest::ShellResult verified = ovtest::RunShell(
        "cd '" + m_dir.Dir() + "' && openssl cms -verify -binary -inform DER -in sig.der -content data -CAfile " +
        s_pFixtures->AuthorityPem(row.user) + " -out /dev/null 2>&1");
    EXPECT_EQ(verified.status, 0) << verified.output;
  }
}

TEST_F(ServiceSigning, OpenSSLSignaturesVerifyAndAChangedByteDoesNot) {
  m_dir.Write("data", m_Data);
  Bytes changed = m_Data;
  // Flips one bit, 0x5A to 0x5B, in the middle of the data; the length stays the same.
  changed[100] ^= 1;
  for (FixtureUser user : {FixtureUser::RSA, FixtureUser::ECDSA}) {
    SCOPED_TRACE(SigningFixtures::Name(user));
    ASSERT_TRUE(m_dir.Run("openssl cms -sign -binary -outform DER -in data -out sig.der -signer " +
                          s_pFixtures->CertificatePem(user) + " -inkey " + s_pFixtures->PrivateKeyPem(user)));
    const std::string sign = Quoted(Base64(m_dir.Read("sig.der")));
    // The last argument, null, asks for the information as an object; false below asks for text.
    const std::string response = Send("Verify", "[" + sign + "," + ByteArray(m_Data) + ",null]");
    ASSERT_EQ(MethodCode(response), "0") << response;
    EXPECT_NE(response.find("\"className\":\"OrvelSignInfo\""), std::string::npos) << response;
    EXPECT_EQ(After(response, "\"subjCN\":\"", "\""), SigningFixtures::CommonName(user)) << response;
    // Compares without undoing escapes. That works because this data encodes as Wlpa repeated and
    // ends in Wg==, with no slash for JSON to escape.
    EXPECT_EQ(After(response, "{\"classFields\":{\"data\":\"", "\""), Base64(m_Data))
        << response;
    // Expects one exact code, so a call that fails for a different reason does not count as a
    // detected change.
    EXPECT_EQ(MethodCode(Send("Verify", "[" + sign + "," + ByteArray(changed) + ",false]")), "35");
  }
  // Nothing was signed: nobody was asked.
  EXPECT_TRUE(m_Boxes.texts.empty());
}

// One signature is checked twice, against the data and against a hash the library computed
// separately. Both agree only if the service signs that same hash of the data.
TEST_F(ServiceSigning, NationalSignVerifiesAsDataAndAsItsHash) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX), "0");
  const std::string signed_ = Send("Sign", "[" + ByteArray(m_Data) + "]");
  ASSERT_EQ(MethodCode(signed_), "0") << signed_;
  const std::string sign = Quoted(TextResult(signed_));
  const std::string cn = SigningFixtures::CommonName(FixtureUser::NationalM257);
  const std::string verified = Send("Verify", "[" + sign + "," + ByteArray(m_Data) + ",null]");
  ASSERT_EQ(MethodCode(verified), "0") << verified;
  EXPECT_EQ(After(verified, "\"subjCN\":\"", "\""), cn);
  // The text form: the subject, a line feed and the signing time.
  const std::string text = Send("VerifyHash", "[" + Quoted(HashOf(m_Data)) + "," + sign + ",false]");
  ASSERT_EQ(MethodCode(text), "0") << text;
  // Only the first line is compared, as the signing time changes from run to run. Without a line
  // feed find gives npos, npos + 1 wraps to 0 and the left side is empty, so the check fails as it
  // should.
  EXPECT_EQ(TextResult(text).substr(0, TextResult(text).find('\n') + 1), After(verified, "\"subject\":\"", "\"") + "\n")
      << text;
  // The signing asked once; the two verifications added nothing.
  EXPECT_EQ(KeyQuestions("підпису"), 1u);
}

TEST_F(ServiceSigning, ARefusedOrFailedQuestionSignsNothing) {
  ASSERT_EQ(ReadKey(FixtureUser::RSA, FixtureContainer::OpenSSLPFX), "0");
  // IDNO is the user's refusal and 0 is what a message box returns when it could not be shown.
  // Both must end in code 12 and no signature.
  for (int nAnswer : {IDNO, 0}) {
    m_Boxes.nAnswer = nAnswer;
    const std::string response = Send("SignRSA", "[" + ByteArray(m_Data) + ",true,true]");
    EXPECT_EQ(MethodCode(response), "12") << response;
    EXPECT_EQ(TextResult(response), "") << response;
  }
  // Two questions for two attempts: a refusal is not remembered, so the user can still agree
  // later.
  EXPECT_EQ(KeyQuestions("підпису"), 2u);
}

TEST_F(ServiceSigning, EachHashSignatureAsksAgain) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX), "0");
  const std::string hash = Quoted(HashOf(m_Data));
  // The counterpart of the data signatures above, where the second call asks nothing: a hash is
  // chosen by the page, so each of the two calls asks.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(MethodCode(Send("SignHash", "[" + hash + "]")), "0");
  EXPECT_EQ(KeyQuestions("підпису"), 2u);
}

TEST_F(ServiceSigning, AStreamStaysWithTheSessionThatBeganIt) {
  // A page that opens its session resets the key: the other page first.
  const std::string other = NewSession();
  ASSERT_EQ(ReadKey(FixtureUser::RSA, FixtureContainer::OpenSSLPFX), "0");
  // Half of the 1024 bytes, sent twice. The data is one repeated byte, so the two halves are equal
  // and together make m_Data.
  const Bytes half(m_Data.begin(), m_Data.begin() + 512);
  // No begin is needed: the first piece opens the stream and makes it this session's.
  ASSERT_EQ(MethodCode(Send("ContinueRSASign", "[" + ByteArray(half) + "]")), "0");
  EXPECT_EQ(MethodCode(Send("ContinueRSASign", "[" + ByteArray(Bytes(16, 1)) + "]", other)), "2");
  // Also refused through the other signing method, as both kinds of signature feed one signing
  // stream.
  EXPECT_EQ(MethodCode(Send("ContinueSign", "[" + ByteArray(Bytes(16, 1)) + "]", other)), "2");
  // The other page may not end the stream either, or it would be handed a signature over data it
  // never sent.
  EXPECT_EQ(MethodCode(Send("EndRSASign", "[false]", other)), "2");
  ASSERT_EQ(MethodCode(Send("ContinueRSASign", "[" + ByteArray(half) + "]")), "0");
  const std::string ended = Send("EndRSASign", "[false]");
  ASSERT_EQ(MethodCode(ended), "0") << ended;
  // The other page's data never reached the stream.
  const std::string verified = Send("Verify", "[" + Quoted(TextResult(ended)) + "," + ByteArray(m_Data) + ",false]");
  EXPECT_EQ(MethodCode(verified), "0") << verified;
  // Ended, the stream is no page's: the library answers for itself that
  // none was begun.
  EXPECT_EQ(MethodCode(Send("EndRSASign", "[false]", other)), "65534");
}

// The serial openssl prints for a certificate, upper case, no leading
// zeros.
std::string SerialOf(const std::string& pem) {
  const ovtest::ShellResult r = ovtest::RunShell("openssl x509 -noout -serial -in " + pem + " 2>&1");
  // The output has the form serial=0A1F, so the text after the equals sign is taken, cut at the
  // line end and stripped of zeros to A1F.
  std::string serial = r.output.substr(r.output.find('=') + 1);
  serial = serial.substr(0, serial.find_first_of("\r\n"));
  // A serial of zeros only gives npos, which min turns into the size, so the result is empty and
  // substr does not throw.
  return serial.substr(std::min(serial.find_first_not_of('0'), serial.size()));
}
// A Base64 member of a response, its "\/" escapes undone.
std::string Base64Member(const std::string& response, const std::string& key) {
  std::string text = After(response, key, "\"");
  // Dropping every backslash is enough here, because Base64 itself contains none.
  text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
  return text;
}
// Also strips leading zeros, which the name does not say, so that the library's serial has the
// same form as SerialOf gives.
std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text.substr(std::min(text.find_first_not_of('0'), text.size()));
}

// Builds one signature with an RSA and an ECDSA signer and reads it back through the service, both
// as text and as a file. What openssl was given is the measure for every field.
TEST_F(ServiceSigning, TheSignersOfAnOpenSSLSignatureAreTheOnesOpenSSLPutThere) {
  m_dir.Write("data", m_Data);
  const FixtureUser users[] = {FixtureUser::RSA, FixtureUser::ECDSA};
  std::string signers;
  for (FixtureUser user : users)
    signers += " -signer " + s_pFixtures->CertificatePem(user) + " -inkey " + s_pFixtures->PrivateKeyPem(user);
  // With -nodetach the data is inside the signature, so the file stands on its own. Each -inkey
  // belongs to the -signer before it, which is why the loop adds them in pairs.
  ASSERT_TRUE(m_dir.Run("openssl cms -sign -binary -nodetach -outform DER -in data -out two.der" + signers));
  const Bytes two = m_dir.Read("two.der");
  const std::string sign = Quoted(Base64(two));
  EXPECT_NE(Send("IsSigned", "[" + ByteArray(two) + "]").find("\"result\":true"), std::string::npos);
  // The plain data must give false, or a method that always says true would pass.
  EXPECT_NE(Send("IsSigned", "[" + ByteArray(m_Data) + "]").find("\"result\":false"), std::string::npos);
  EXPECT_NE(Send("GetSignsCount", "[" + sign + "]").find("\"result\":2"), std::string::npos);
  const std::string file = Quoted(m_dir.Path("two.der"));
  EXPECT_NE(Send("GetFileSignsCount", "[" + file + "]").find("\"result\":2"), std::string::npos);
  // Each signer once, whichever order openssl wrote them in: its subject,
  // its serial and its certificate as openssl has them.
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const std::string index = std::to_string(i);
    const std::string info = Send("GetSignerInfo", "[" + index + "," + sign + "]");
    ASSERT_EQ(MethodCode(info), "0") << info;
    names.push_back(After(info, "\"subjCN\":\"", "\""));
    // Chooses the second user when the name is not the first one's; the next check then fails if
    // it is neither.
    const FixtureUser user = names.back() == SigningFixtures::CommonName(users[0]) ? users[0] : users[1];
    EXPECT_EQ(names.back(), SigningFixtures::CommonName(user));
    EXPECT_EQ(Upper(After(info, "\"serial\":\"", "\"")), SerialOf(s_pFixtures->CertificatePem(user))) << info;
    const std::string certificate = Send("GetSignerCertificate", "[" + index + "," + sign + "]");
    ASSERT_EQ(MethodCode(certificate), "0") << certificate;
    const Bytes der = Unbase64(Base64Member(certificate, "{\"classFields\":{\"data\":\""));
    EXPECT_EQ(der, SigningFixtures::Read(s_pFixtures->Certificate(user))) << SigningFixtures::Name(user);
    const std::string fromFile = Send("GetFileSignerCertificate", "[" + index + "," + file + "]");
    EXPECT_EQ(Unbase64(Base64Member(fromFile, "{\"classFields\":{\"data\":\"")), der);
  }
  // Guards against one signer being reported under both indexes, which the checks in the loop
  // would accept.
  EXPECT_NE(names[0], names[1]);
  // Past the last signer: the library's code and no result.
  const std::string past = Send("GetSignerInfo", "[2," + sign + "]");
  EXPECT_NE(MethodCode(past), "0");
  EXPECT_NE(past.find("\"result\":null"), std::string::npos) << past;
}

TEST_F(ServiceSigning, AFileHashesAsItsDataAndTheVectorAsPublished) {
  // A few hundred KiB cross every block and read size.
  Bytes data(300 * 1024 + 17);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  m_dir.Write("data", data);
  const std::string hash = TextResult(Send("Hash", "[" + ByteArray(data) + "]"));
  ASSERT_FALSE(hash.empty());
  EXPECT_EQ(TextResult(Send("HashFile", "[" + Quoted(m_dir.Path("data")) + "]")), hash);
  EXPECT_EQ(hash, HashOf(data));
  // The stream in pieces gives the same.
  const size_t half = data.size() / 2;
  ASSERT_EQ(MethodCode(Send("ContinueHash", "[" + ByteArray(Bytes(data.begin(), data.begin() + half)) + "]")), "0");
  ASSERT_EQ(MethodCode(Send("ContinueHash", "[" + ByteArray(Bytes(data.begin() + half, data.end())) + "]")), "0");
  EXPECT_EQ(TextResult(Send("EndHash", "[]")), hash);
  // The published message under a certificate of the default S-box.
  const std::string certificate = ByteArray(SigningFixtures::Read(s_pFixtures->Certificate(FixtureUser::NationalM257)));
  int n = 0;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    // Records for another S-box or another start value are passed over, as the certificate used
    // here fixes both.
    if (rec.Text("SBOX") != "DKE_1" || rec.Hex("IV") != Bytes(32)) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    const Bytes msg = rec.Hex("MSG"), md = rec.Hex("MD");
    const std::string response = Send("HashWithParams", "[" + certificate + "," + ByteArray(msg) + "]");
    EXPECT_EQ(Unbase64(TextResult(response)), md) << response;
    m_dir.Write("msg", msg);
    const std::string file = Send("HashFileWithParams", "[" + certificate + "," + Quoted(m_dir.Path("msg")) + "]");
    EXPECT_EQ(Unbase64(TextResult(file)), md) << file;
    ++n;
  }
  // Without this the test would pass when the filter matched no record at all.
  EXPECT_GE(n, 1);
}

// Checks that the question comes before the network and not just before the answer: the marker
// file shows whether a request arrived.
TEST_F(ServiceSigning, TheCAHearsOfARevocationOnlyAfterTheUsersYes) {
  // A server that marks each request it takes in; what it answers is no
  // CMP reply, so the library's call fails after the request went out.
  const std::string marker = m_dir.Path("request-in");
  ovtest::LocalServer server({"silent", "0", marker});
  ASSERT_FALSE(server.Port().empty());
  const OV_INTERFACE* pLibrary = OVGetInterface();
  // The library was set offline in SetUp; without this no request would go out and the second half
  // could not succeed.
  ASSERT_EQ(pLibrary->OVSetModeSettings(FALSE), 0u);
  ASSERT_EQ(pLibrary->OVSetCMPSettings(TRUE, "127.0.0.1", server.Port().c_str(), ""), 0u);
  ASSERT_EQ(ReadKey(FixtureUser::RSA, FixtureContainer::OpenSSLPFX), "0");
  m_Boxes.nAnswer = IDNO;
  EXPECT_EQ(MethodCode(Send("ChangeOwnCertificatesStatus", "[1,0]")), "12");
  ASSERT_EQ(m_Boxes.texts.size(), 1u);
  EXPECT_EQ(m_Boxes.texts[0], std::string("Web-сайт ") + kOrigin +
                                  " запитує дозвіл на зміну статусу (скасування або блокування) ваших сертифікатів у "
                                  "ЦСК. Дозволити?");
  // Checked before the answer changes to yes, because the marker stays once it has been made.
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the server was reached";
  m_Boxes.nAnswer = IDYES;
  // The call still fails, as the server sends no proper reply, but with some other code than the
  // refusal's 12.
  EXPECT_NE(MethodCode(Send("ChangeOwnCertificatesStatus", "[1,0]")), "12");
  EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "the server was not reached";
}

// A folder of the file key media for the library's key generation.
class ServiceKeyGeneration : public ServiceSigning {
 protected:
  void SetUp() override {
    // The base goes first, since the folder is made inside the test's own directory and the
    // library has to be set up before its media are listed.
    ServiceSigning::SetUp();
    ASSERT_TRUE(m_dir.Run("mkdir -m 700 medium"));
    const std::string folder = m_dir.Path("medium");
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\KeyMedia\\FileMedia", 0,
                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    const LONG lSet = RegSetValueEx(hKey, "Folders", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                    static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(hKey);
    ASSERT_EQ(lSet, ERROR_SUCCESS);
    const OV_INTERFACE* pLibrary = OVGetInterface();
    char sz[257] = "";
    // Finds the indexes by searching for the folder's name among all devices, because they depend
    // on which media the machine has. ~0u means not found yet; the outer loop ends at the first
    // type that holds the folder. The inner loop reuses sz for the device names.
    for (DWORD t = 0; pLibrary->OVEnumKeyMediaTypes(t, sz) == 0 && m_dwType == ~0u; ++t)
      for (DWORD d = 0; pLibrary->OVEnumKeyMediaDevices(t, d, sz) == 0; ++d)
        if (folder == sz) {
          m_dwType = t;
          m_dwDevice = d;
        }
    ASSERT_NE(m_dwType, ~0u) << folder;
  }
  void TearDown() override {
    // Removed before the base is torn down, so that later tests do not find a medium whose folder
    // is gone.
    RegDeleteKey(HKEY_CURRENT_USER, "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\KeyMedia\\FileMedia");
    ServiceSigning::TearDown();
  }
  std::string Medium() const {
    return "{\"className\":\"OrvelKeyMedia\",\"classVersion\":1,\"classFields\":{\"typeIndex\":" +
           std::to_string(m_dwType) + ",\"devIndex\":" + std::to_string(m_dwDevice) +
           ",\"password\":\"medium Pass 9\"}}";
  }

  DWORD m_dwType = ~0u, m_dwDevice = 0;
};

// Makes one key request twice, differing in the last two flags alone. The form that would give the
// page the key must ask the user; the form that leaves it on the medium must not. openssl then
// checks the request that came out.
TEST_F(ServiceKeyGeneration, AnRSARequestOnAFolderMediumIsOneOpenSSLVerifiesAndDescribesAlike) {
  // No national key, an RSA key of the installation's parameters; the page
  // asks for the key itself, then for its information only.
  const std::string params = "[false," + Medium() + ",false,0,1,false,1,null,2,2,null," +
                             rpctest::OrvelInfoObject("Web Owner", "Web Org", "UA") + ",null,";
  // Stays at no for the whole test. The second call can therefore succeed only if it shows no
  // question.
  m_Boxes.nAnswer = IDNO;
  const std::string refused = Send("GeneratePrivateKeyEx", params + "false,true]");
  EXPECT_EQ(MethodCode(refused), "12") << refused;
  ASSERT_EQ(m_Boxes.texts.size(), 1u);
  EXPECT_EQ(m_Boxes.texts[0],
            std::string("Web-сайт ") + kOrigin + " запитує дозвіл на отримання нового ос. ключа. Дозволити?");
  // A refusal must leave no trace, so the medium is looked at and not just the response.
  EXPECT_EQ(ovtest::RunShell("ls -A " + m_dir.Path("medium")).output, "") << "nothing was made";
  m_Boxes.texts.clear();
  const std::string response = Send("GeneratePrivateKeyEx", params + "true,false]");
  ASSERT_EQ(MethodCode(response), "0") << response;
  EXPECT_TRUE(m_Boxes.texts.empty());
  EXPECT_EQ(After(response, "\"requestType\":", ",}"), "3") << response;
  const Bytes request = Unbase64(Base64Member(response, "\"request\":\""));
  m_dir.Write("rsa.p10", request);
  ASSERT_TRUE(m_dir.Run("openssl req -verify -inform DER -noout -in rsa.p10 2>/dev/null"));
  // The RFC2253 form lists the name from its last part to its first, which is why CN stands before
  // C.
  const ovtest::ShellResult subject = ovtest::RunShell("openssl req -inform DER -noout -subject -nameopt RFC2253 -in " +
                                                       m_dir.Path("rsa.p10") + " 2>&1");
  // The subject given, and nothing else.
  EXPECT_EQ(subject.output, "subject=CN=Web Owner,O=Web Org,C=UA\n");
  // The key went onto the medium; the page got none.
  EXPECT_EQ(response.find("\"privateKey\":\""), std::string::npos) << response;
  EXPECT_NE(ovtest::RunShell("ls " + m_dir.Path("medium")).output, "");
  // GetCRInfo reads what openssl reads.
  const std::string info = Send("GetCRInfo", "[" + ByteArray(request) + ",3,null]");
  ASSERT_EQ(MethodCode(info), "0") << info;
  const ovtest::ShellResult text =
      ovtest::RunShell("openssl req -inform DER -noout -text -in " + m_dir.Path("rsa.p10") + " 2>&1");
  EXPECT_NE(text.output.find("rsaEncryption"), std::string::npos);
  EXPECT_EQ(After(info, "\"publicKeyType\":", ","), "2") << info;
  // Puts the service's number into openssl's own phrase, so a value of 2048 must be found as
  // "Public-Key: (2048 bit)". No key size is fixed in the test.
  EXPECT_NE(text.output.find("Public-Key: (" + After(info, "\"publicKeyBits\":", ",") + " bit)"), std::string::npos)
      << info << text.output;
  EXPECT_EQ(After(info, "\"subjCN\":\"", "\""), "Web Owner") << info;
  EXPECT_EQ(After(info, "\"subjOrg\":\"", "\""), "Web Org") << info;
  EXPECT_EQ(After(info, "\"defaultRequestFileName\":\"", "\""), "") << info;
}

// The key pre-expiration warning switched on before the service starts.
class ServiceKeyWarning : public ServiceSigning {
 protected:
  void SetUp() override {
    SignWebSettings* pSettings = nullptr;
    ASSERT_EQ(SignWebSettingsInitialize(nullptr, nullptr, &pSettings), 1);
    KeyPreExpirationSettings record = {};
    record.bShowWarning = 1;
    // The certificate of the RSAEndingSoon user has to end within this span, or no warning would
    // be due.
    record.dwBeforeDays = 15;
    record.dwCheckInterval = 24;
    const int nWritten = pSettings->SetKeyPreExpiration(&record);
    // Freed before the result is asserted, since a failed ASSERT leaves the function at once.
    delete pSettings;
    ASSERT_EQ(nWritten, 1);
    ServiceSigning::SetUp();
  }
  size_t Warnings() const {
    size_t n = 0;
    for (const std::string& text : m_Boxes.texts)
      if (text.rfind("Строк дії кваліфікованого сертифікату відкритого ключа ", 0) == 0)
        ++n;
    return n;
  }
};

TEST_F(ServiceKeyWarning, AKeyReadWarnsOfItsCertificatesEndAndAFailedReadDoesNot) {
  const Bytes pfx = SigningFixtures::Read(s_pFixtures->Container(FixtureUser::RSAEndingSoon, FixtureContainer::OpenSSLPFX));
  // The wrong password comes first, while no key is loaded, so a warning counted here could come
  // only from the failed read.
  EXPECT_NE(MethodCode(Send("ReadPrivateKeyBinary", "[" + ByteArray(pfx) + "," +
                                                        Quoted(SigningFixtures::WrongPassword()) + "]")),
            "0");
  EXPECT_EQ(Warnings(), 0u);
  // The question itself succeeds with code 0; that there is no key is told by the result, false.
  EXPECT_EQ(MethodCode(Send("IsPrivateKeyReaded", "[]")), "0");
  EXPECT_NE(Send("IsPrivateKeyReaded", "[]").find("\"result\":false"), std::string::npos);
  EXPECT_EQ(ReadKey(FixtureUser::RSAEndingSoon, FixtureContainer::OpenSSLPFX), "0");
  EXPECT_EQ(Warnings(), 1u);
  EXPECT_NE(Send("IsPrivateKeyReaded", "[]").find("\"result\":true"), std::string::npos);
  // A key the page reset is no key.
  EXPECT_EQ(MethodCode(Send("ResetPrivateKey", "[]")), "0");
  EXPECT_NE(Send("IsPrivateKeyReaded", "[]").find("\"result\":false"), std::string::npos);
}

TEST_F(ServiceKeyWarning, AKeyReadIntoAContextWarnsOfItsCertificatesEnd) {
  const std::string created = Send("CtxCreate", "[]");
  ASSERT_EQ(MethodCode(created), "0") << created;
  // The context is handed back to the service as the JSON it came in, with nothing taken out of
  // it.
  const std::string context = rpctest::MethodResult(created);
  const Bytes pfx =
      SigningFixtures::Read(s_pFixtures->Container(FixtureUser::RSAEndingSoon, FixtureContainer::OpenSSLPFX));
  const std::string read = Send("CtxReadPrivateKeyBinary", "[" + context + "," + ByteArray(pfx) + "," +
                                                               Quoted(SigningFixtures::Password()) + "]");
  EXPECT_EQ(MethodCode(read), "0") << read;
  EXPECT_EQ(Warnings(), 1u);
  // The library's current key is not the context's.
  EXPECT_NE(Send("IsPrivateKeyReaded", "[]").find("\"result\":false"), std::string::npos);
}

// The national key signs two files into an ASiC-E container: python3's
// zipfile finds "mimetype" first and stored, the signature under META-INF,
// and unzip tests the archive whole.
TEST_F(ServiceSigning, AnASiCContainerOfTwoFilesIsAWellFormedArchive) {
  ASSERT_EQ(ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX), "0");
  const std::string items = "[" + ByteArray(m_Data) + "," + ByteArray(Bytes{'t', 'w', 'o'}) + "]";
  const std::string response = Send("ASiCSign", "[2,2,1,[\"first.bin\",\"second.txt\"]," + items + "]");
  ASSERT_EQ(MethodCode(response), "0") << response;
  EXPECT_EQ(KeyQuestions("підпису"), 1u);
  // The container arrives as Base64 text and is kept as bytes, for the outside tools first and
  // then for the service.
  const Bytes container = Unbase64(TextResult(response));
  m_dir.Write("signed.asice", container);
  // The script opens the file named by its argument and reads the archive's path from it. It
  // prints ok only after all assertions have held, so the caller needs to compare the output
  // alone.
  const char kZipCheck[] = R"(import sys, zipfile
with zipfile.ZipFile(open(sys.argv[1]).read().strip()) as z:
    first = z.infolist()[0]
    assert first.filename == 'mimetype', first.filename
    assert first.compress_type == zipfile.ZIP_STORED, first.compress_type
    assert any(i.filename.startswith('META-INF/') and 'signature' in i.filename.lower() for i in z.infolist()), z.namelist()
    assert z.read('first.bin') == b'Z' * 1024 and z.read('second.txt') == b'two', z.namelist()
print('ok')
)";
  EXPECT_EQ(ovtest::RunPython(kZipCheck, m_dir.Path("signed.asice")).output, "ok\n");
  // A second opinion: unzip reads every entry and compares its checksum, which covers the
  // signature files too.
  const ovtest::ShellResult tested = ovtest::RunShell("unzip -t '" + m_dir.Path("signed.asice") + "' 2>&1");
  EXPECT_EQ(tested.status, 0) << tested.output;
  // And the service reads it back.
  const std::string count = Send("ASiCGetSignsCount", "[" + ByteArray(container) + "]");
  // Two files were signed but by one signer, so the count is 1.
  EXPECT_EQ(rpctest::MethodResult(count), "1") << count;
  const std::string signer = Send("ASiCGetSignerInfo", "[0," + ByteArray(container) + "]");
  ASSERT_EQ(MethodCode(signer), "0") << signer;
  EXPECT_NE(signer.find("\"className\""), std::string::npos) << signer;
}

// An RSA key context signs an enveloped XAdES signature that xmlsec1
// accepts under the RSA user's authority.
TEST_F(ServiceSigning, AnRSAKeyContextSignsAnEnvelopedSignatureThatXmlsecAccepts) {
  const OV_INTERFACE* pLibrary = OVGetInterface();
  void* hContext = nullptr;
  void* hKey = nullptr;
  // The key is read through the library itself; KeyContextToken then gives the session a token for
  // it, as if the page had read it.
  ASSERT_EQ(pLibrary->OVCtxCreate(&hContext), 0u);
  ASSERT_EQ(pLibrary->OVCtxReadPrivateKeyFile(hContext,
                                              s_pFixtures->Container(FixtureUser::RSA, FixtureContainer::PFX).c_str(),
                                              SigningFixtures::Password(), &hKey, nullptr),
            0u);
  const std::string document = "<doc><v>signed</v></doc>";
  const std::string response = Send("CtxXAdESSign", "[" + KeyContextToken(hKey) + ",2,3,1,[\"doc.xml\"],[" +
                                                        ByteArray(Bytes(document.begin(), document.end())) + "]]");
  // The key goes before the context it was read into. Both are freed before the response is
  // asserted, so that a failed check does not leave them behind.
  pLibrary->OVCtxFreePrivateKey(hKey);
  pLibrary->OVCtxFree(hContext);
  ASSERT_EQ(MethodCode(response), "0") << response;
  EXPECT_EQ(KeyQuestions("підпису"), 1u);
  m_dir.Write("sig.xml", Unbase64(TextResult(response)));
  // xmlsec1 must be told that Id is an identifier on SignedProperties, as the document has no DTD
  // to say so and the signature's reference to that element could not be resolved. The authority
  // is given with --trusted-pem, so the chain is checked as well.
  const ovtest::ShellResult verified =
      ovtest::RunShell("cd '" + m_dir.Dir() +
                       "' && xmlsec1 --verify --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "
                       "--trusted-pem " +
                       s_pFixtures->AuthorityPem(FixtureUser::RSA) + " sig.xml 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.output;
  // The service verifies it too.
  const std::string verify = Send("XAdESVerify", "[null,null,0," + ByteArray(m_dir.Read("sig.xml")) + ",null]");
  EXPECT_EQ(MethodCode(verify), "0") << verify;
}

}  // namespace
}  // namespace rpcsigntest
