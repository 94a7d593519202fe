// The secure channel's header methods and the remote signing methods end to
// end: requests through the service over the core library beside this
// program. Headers made by the library are parsed back by it; a remote
// signing server is reached only when the policy lists it and the user said
// Yes, which a listener on 127.0.0.1 that counts its connections shows.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CountingListener.h"
#include "OVSignRPC.h"
#include "RPCRecordingService.h"
#include "RPCTestObjects.h"
#include "TempFolder.h"

namespace remoteservice {

using ovtest::CountingListener;

class RemoteService : public ::testing::Test {
 protected:
  void SetUp() override {
    IOVSignRPC* p = nullptr;
    ASSERT_TRUE(OVSignRPCGetInterface(&p));
    m_p = p;
    WPSetMessageBoxHandler(&rpctest::Boxes::Answer, &m_Boxes);
  }
  void TearDown() override {
    WPSetMessageBoxHandler(nullptr, nullptr);
    if (m_p != nullptr) {
      EXPECT_EQ(m_p->Release(), 0u);
    }
  }
  // Start: the service with a policy listing the servers ("" for none).
  void Start(const std::string& servers) {
    const std::string policy = m_dir.Path("signweb.policy");
    ASSERT_TRUE(rpctest::WritePolicyFile(policy, "RemsigServers=" + servers + "\n"));
    static_cast<OVSignRPC*>(m_p)->SetPolicyFile(policy.c_str());
    ASSERT_TRUE(m_p->Initialize());
  }
  std::string Send(const std::string& method, const std::string& params) {
    const std::string request =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params + ",\"session_id\":null}";
    char* pText = nullptr;
    ULONGLONG cb = 0;
    if (!m_p->ProcessRequestFromOrigin(1, 1, "https://a.example", request.data(), request.size(), &pText, &cb))
      return "NO RESPONSE";
    std::string response(pText, cb);
    m_p->FreeMemory(pText);
    return response;
  }
  // The value of a string result, or of an object result's member.
  static std::string Text(const std::string& response, const std::string& key) {
    const size_t at = response.find(key);
    if (at == std::string::npos)
      return "ABSENT";
    const size_t begin = at + key.size();
    return response.substr(begin, response.find_first_of("\",}", begin) - begin);
  }
  static std::string Code(const std::string& response) { return Text(response, "\"error\":{\"code\":"); }

  IOVSignRPC* m_p = nullptr;
  ovtest::TempFolder m_dir;
  rpctest::Boxes m_Boxes;
};

TEST_F(RemoteService, ATransportHeaderAppendedIsParsedBackToTheDataAndReceiptNumber) {
  ASSERT_EQ(ovtest::RunQuiet("cd '" + m_dir.Path("") + "' && openssl req -x509 -newkey rsa:2048 -nodes "
                             "-keyout k.pem -out c.pem -days 2 "
                             "-subj '/C=UA/O=Receiver Org/CN=Receiver' -addext keyUsage=critical,keyEncipherment "
                             "-addext basicConstraints=CA:FALSE 2>/dev/null && openssl x509 -in c.pem -outform DER -out c.der"),
            0);
  const std::vector<uint8_t> der = ovtest::ReadFile(m_dir.Path("c.der"));
  ASSERT_FALSE(der.empty());
  char* pszCertificate = nullptr;
  ASSERT_TRUE(m_p->Base64Encode(der.data(), static_cast<DWORD>(der.size()), &pszCertificate));
  const std::string certificate = pszCertificate;
  m_p->FreeMemory(pszCertificate);
  Start("");
  auto ByteArray = [](const std::string& base64) {
    return "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"" + base64 + "\"}}";
  };
  // "payload bytes" in Base64.
  const std::string data = "cGF5bG9hZCBieXRlcw==";
  const std::string appended = Send("AppendTransportHeader", "[\"UA1\",\"report.p7s\",\"tax@receiver.example\"," +
                                                                  ByteArray(certificate) + "," + ByteArray(data) + "]");
  const std::string withHeader = Text(appended, "\"data\":\"");
  ASSERT_NE(withHeader, "ABSENT") << appended;
  BYTE* pb = nullptr;
  DWORD cb = 0;
  ASSERT_TRUE(m_p->Base64Decode(withHeader.c_str(), &pb, &cb));
  const std::string header(reinterpret_cast<char*>(pb), cb);
  m_p->FreeMemory(pb);
  EXPECT_NE(header.find("FILENAME=report.p7s"), std::string::npos) << header;
  EXPECT_NE(header.find("RCV_EMAIL=tax@receiver.example"), std::string::npos) << header;
  EXPECT_NE(header.find("Receiver Org"), std::string::npos) << header;

  const std::string parsed = Send("ParseTransportHeader", "[" + ByteArray(withHeader) + "]");
  EXPECT_EQ(Text(parsed, "\"className\":\""), "OrvelTransportHeader") << parsed;
  EXPECT_EQ(Text(parsed, "\"receiptNumber\":"), "0") << parsed;
  EXPECT_EQ(Text(parsed, "\"cryptoData\":\""), data) << parsed;

}

TEST_F(RemoteService, ASigningServerIsReachedOnlyWhenListedAndAllowed) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the allow-list comes from a policy file owned by root";
  CountingListener listed, unlisted;
  Start("http://127.0.0.1:" + listed.Address().substr(17, listed.Address().find("/remsig") - 17));
  auto Sign = [&](const CountingListener& server) {
    return Send("RemsigClientSignHashAsync", "[\"" + server.Address() + "\",\"\",\"client\",\"originator\",\"operation\","
                "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\",\"DSTU4145\"]");
  };
  m_Boxes.answers = {IDYES};
  EXPECT_EQ(Code(Sign(unlisted)), "2");
  EXPECT_TRUE(m_Boxes.texts.empty()) << "nothing is asked for a server off the list";
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Code(Sign(listed)), "12");
  ASSERT_EQ(m_Boxes.texts.size(), 1u);
  EXPECT_NE(m_Boxes.texts[0].find(L"https://a.example"), std::wstring::npos);
  EXPECT_EQ(listed.Accepted(), 0);
  EXPECT_EQ(unlisted.Accepted(), 0);
  // Yes: the call is the library's (whose settings this program never
  // wrote, so it ends before the listener hangs up on it).
  m_Boxes.answers = {IDYES};
  const std::string reached = Sign(listed);
  EXPECT_NE(Code(reached), "2") << reached;
  EXPECT_NE(Code(reached), "12") << reached;
  EXPECT_EQ(unlisted.Accepted(), 0);
}

}  // namespace remoteservice
