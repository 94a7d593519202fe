// The agent end to end, as the manager runs it: the library from the folder
// of this program (with the service, the TLS library and the core library
// beside it), its settings in the registry, both listeners on 127.0.0.1 on
// free ports, and curl, openssl and python3 as the browser's stand-ins.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "IOVSignAgent.h"
#include "OVSASettings.h"
#include "OVSATrustedSitesList.h"
#include "TempFolder.h"
#include "testing/LoopbackPorts.h"

namespace {

using ovtest::RunPython;
using ovtest::RunShell;
using ovtest::ShellResult;
using ovtest::TempFolder;
using agenttest::FreePort;
using agenttest::Listens;

const char kTrusted[] = "https://trusted.test";

// The box handler: counts the questions and gives the answer set.
std::atomic<int> g_nQuestions{0};
std::atomic<int> g_nAnswer{IDNO};
std::atomic<int> g_nThinkMs{0};
int AnswerBox(LPCWSTR, LPCWSTR, UINT, void*) {
  ++g_nQuestions;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_nThinkMs.load()));
  return g_nAnswer;
}

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One curl request, its answer parsed from -i output (curl decodes chunks).
Answer Curl(const std::string& args) {
  const ShellResult r = RunShell("curl -s -i --http1.1 --max-time 10 " + args);
  Answer a;
  const size_t end = r.output.find("\r\n\r\n");
  const std::string head = r.output.substr(0, end);
  a.body = end == std::string::npos ? "" : r.output.substr(end + 4);
  size_t at = 0;
  while (at < head.size()) {
    size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos)
      eol = head.size();
    const std::string line = head.substr(at, eol - at);
    at = eol + 2;
    if (line.rfind("HTTP/", 0) == 0) {
      a.status = atoi(line.c_str() + line.find(' ') + 1);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    for (char& c : name)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return a;
}

const char kGetVersion[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetVersion\",\"params\":[]}";

class SignAgent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pFolder = new TempFolder("ovagent_");
    // One file with the key and the certificate, as the manager writes it.
    ASSERT_TRUE(s_pFolder->Run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.pem "
        "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null && cat key.pem cert.pem > agent.pem"));
    WPSetMessageBoxHandler(&AnswerBox, nullptr);
    s_hAgent = LoadLibrary(OV_AGENT_TEST_DIR "/libovagent.so");
    ASSERT_NE(s_hAgent, nullptr);
    s_pfnGetInterface = reinterpret_cast<OVSignAgentGetInterfaceProc>(GetProcAddress(s_hAgent, "OVSignAgentGetInterface"));
    ASSERT_NE(s_pfnGetInterface, nullptr);
  }
  static void TearDownTestSuite() {
    WPSetMessageBoxHandler(nullptr, nullptr);
    delete s_pFolder;
    s_pFolder = nullptr;
  }

  void SetUp() override {
    m_nHTTP = FreePort();
    m_nHTTPS = FreePort();
    m_nPage = FreePort();
    m_page = "http://localhost:" + std::to_string(m_nPage);
    WriteSettings(m_nHTTPS);
    OVSATrustedSitesList* pSites = nullptr;
    ASSERT_TRUE(OVSATrustedSitesListInitialize(nullptr, nullptr, &pSites));
    pSites->DeleteSites();
    ASSERT_TRUE(pSites->AddSite(m_page.c_str()));
    ASSERT_TRUE(pSites->AddSite(kTrusted));
    delete pSites;
    g_nQuestions = 0;
    g_nAnswer = IDNO;
    g_nThinkMs = 0;
    ASSERT_TRUE(s_pfnGetInterface(&m_pAgent));
  }
  void TearDown() override {
    if (m_pAgent != nullptr) {
      EXPECT_EQ(m_pAgent->Release(), 0u);
    }
  }

  void WriteSettings(int nHTTPS) {
    OVSASettings* pSettings = nullptr;
    ASSERT_TRUE(OVSASettingsInitialize(nullptr, nullptr, &pSettings));
    OVSA_SETTINGS_COMMON c = {};
    c.bAutoRun = c.bRunAsProcess = 1;
    snprintf(c.szHTTPPort, sizeof c.szHTTPPort, "%d", m_nHTTP);
    snprintf(c.szHTTPSPort, sizeof c.szHTTPSPort, "%d", nHTTPS);
    snprintf(c.szPrivKeyPath, sizeof c.szPrivKeyPath, "%s", s_pFolder->Path("agent.pem").c_str());
    ASSERT_TRUE(pSettings->SetCommon(&c));
    delete pSettings;
  }

  std::string URL(bool bTLS) const {
    return bTLS ? "https://127.0.0.1:" + std::to_string(m_nHTTPS) : "http://127.0.0.1:" + std::to_string(m_nHTTP);
  }
  std::string CurlTLS(bool bTLS) const {
    return bTLS ? "--cacert '" + s_pFolder->Path("cert.pem") + "' " : "";
  }

  static TempFolder* s_pFolder;
  static HMODULE s_hAgent;
  static OVSignAgentGetInterfaceProc s_pfnGetInterface;
  IOVSignAgent* m_pAgent = nullptr;
  int m_nHTTP = 0, m_nHTTPS = 0, m_nPage = 0;
  std::string m_page;
};

TempFolder* SignAgent::s_pFolder = nullptr;
HMODULE SignAgent::s_hAgent = nullptr;
OVSignAgentGetInterfaceProc SignAgent::s_pfnGetInterface = nullptr;

// Every row over HTTP and again over HTTPS: the same answers on both.
TEST_F(SignAgent, RequestTableOverHTTPAndHTTPS) {
  ASSERT_EQ(m_pAgent->Start(), 0u);
  EXPECT_EQ(m_pAgent->IsRunning(), 1);
  struct Row {
    const char* what;
    std::string args;  // after the URL
    int status;
    bool bCORS;        // Access-Control-Allow-Origin is the Origin
    bool bPreflight;   // the four preflight headers too
    bool bJSON;        // a JSON-RPC body of the service
  };
  const std::string json = "-H 'Content-Type: application/json-rpc' --data-binary '" + std::string(kGetVersion) + "'";
  const std::string trusted = "-H 'Origin: " + std::string(kTrusted) + "' ";
  const std::string page = "-H 'Origin: " + m_page + "' ";
  const Row rows[] = {
      {"POST, trusted origin", trusted + json, 200, true, false, true},
      {"POST, trusted page on localhost", page + json, 200, true, false, true},
      {"charset=utf-8", trusted + "-H 'Content-Type: application/json-rpc; charset=utf-8' --data-binary '" +
                            kGetVersion + "'", 200, true, false, true},
      {"charset=UTF-8", trusted + "-H 'Content-Type: application/json-rpc; charset=UTF-8' --data-binary '" +
                            kGetVersion + "'", 200, true, false, true},
      {"charset=latin1", trusted + "-H 'Content-Type: application/json-rpc; charset=latin1' --data-binary '" +
                             kGetVersion + "'", 415, true, false, false},
      {"text/plain", trusted + "-H 'Content-Type: text/plain' --data-binary '" + kGetVersion + "'", 415, true, false,
       false},
      {"preflight", trusted + "-X OPTIONS -H 'Access-Control-Request-Method: POST'", 200, true, true, false},
      {"GET", trusted, 400, false, false, false},
      {"POST without Origin", json, 400, false, false, false},
      {"Origin null", "-H 'Origin: null' " + json, 400, false, false, false},
      {"plain-http origin", "-H 'Origin: http://evil.test' " + json, 400, false, false, false},
      {"localhost look-alike", "-H 'Origin: http://localhost.evil.test' " + json, 400, false, false, false},
  };
  std::string bodies;
  for (bool bTLS : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (bTLS ? " over HTTPS" : " over HTTP"));
      const Answer a = Curl(CurlTLS(bTLS) + URL(bTLS) + "/ " + row.args);
      EXPECT_EQ(a.status, row.status);
      const std::string origin = row.args.rfind(page, 0) == 0 ? m_page : kTrusted;
      EXPECT_EQ(a.headers.count("access-control-allow-origin") ? a.headers.at("access-control-allow-origin") : "",
                row.bCORS ? origin : "");
      EXPECT_EQ(a.headers.count("access-control-allow-methods") != 0, row.bPreflight);
      if (row.bPreflight) {
        EXPECT_EQ(a.headers.at("access-control-allow-methods"), "POST");
        EXPECT_EQ(a.headers.at("access-control-allow-headers"), "Content-Type");
        EXPECT_EQ(a.headers.at("access-control-max-age"), "60");
        EXPECT_EQ(a.headers.at("access-control-allow-private-network"), "true");
      }
      EXPECT_EQ(a.headers.count("content-type") ? a.headers.at("content-type") : "",
                row.bJSON ? "application/json-rpc" : "");
      EXPECT_EQ(a.headers.count("transfer-encoding") ? a.headers.at("transfer-encoding") : "", "chunked");
      if (row.bJSON)
        bodies += a.body + "\n";
      else
        EXPECT_EQ(a.body, "");
    }
  }
  EXPECT_EQ(g_nQuestions, 0);
  // The bodies are the service's JSON-RPC answers of GetVersion.
  const ShellResult check = RunPython(
      "import json, re, sys\n"
      "n = 0\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    r = json.loads(line)\n"
      "    assert r['jsonrpc'] == '2.0' and r['id'] == 1, line\n"
      "    assert r['result']['result'] == '1.3.100', line\n"
      "    n += 1\n"
      "print('read', n)\n",
      bodies);
  EXPECT_EQ(check.output, "read 8\n") << check.output;
}

// The agent alone is no GUI host: a page's SelectFile answers that no
// panel could be shown, and the panel library beside the service is never
// loaded (with it would come GNUstep's run time).
TEST_F(SignAgent, WithoutAGUIHostNoPanelIsShown) {
  ASSERT_EQ(m_pAgent->Start(), 0u);
  const std::string select =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"SelectFile\",\"params\":[true,\"\",null,null,null,null],"
      "\"session_id\":null}";
  const Answer a = Curl(URL(false) + "/ -H 'Origin: " + kTrusted +
                        "' -H 'Content-Type: application/json-rpc' --data-binary '" + select + "'");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("\"result\":{\"error\":{\"code\":2,"), std::string::npos) << a.body;
  EXPECT_EQ(dlopen(OV_AGENT_TEST_DIR "/libovsignweb_panels.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlopen("libPanelkit.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// TLS 1.2 or 1.3 with the key file of the settings.
TEST_F(SignAgent, HandshakeWithTheKeyFile) {
  ASSERT_EQ(m_pAgent->Start(), 0u);
  const ShellResult r = RunShell("{ { openssl s_client -brief -connect 127.0.0.1:" + std::to_string(m_nHTTPS) +
                                 " -CAfile '" + s_pFolder->Path("cert.pem") + "' </dev/null; } 2>&1; }");
  EXPECT_TRUE(r.output.find("Protocol version: TLSv1.3") != std::string::npos ||
              r.output.find("Protocol version: TLSv1.2") != std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Verification: OK"), std::string::npos) << r.output;
  // Nothing older is offered.
  const ShellResult old = RunShell("{ { openssl s_client -brief -tls1_1 -connect 127.0.0.1:" +
                                   std::to_string(m_nHTTPS) + " </dev/null; } 2>&1; }");
  EXPECT_EQ(old.output.find("Protocol version"), std::string::npos) << old.output;
}

// The user's answer: only Yes admits (and stores); No sticks while the
// agent runs; a box that fails refuses and is asked again.
TEST_F(SignAgent, OnlyYesAdmitsAnUnknownSite) {
  ASSERT_EQ(m_pAgent->Start(), 0u);
  const std::string json = "-H 'Content-Type: application/json-rpc' --data-binary '" + std::string(kGetVersion) + "'";
  struct Row {
    const char* origin;
    int answer;
    int status;
    int questions;  // after the row
    bool bStored;
  };
  const Row rows[] = {
      {"https://failed.test", 0, 400, 1, false},   {"https://failed.test", 0, 400, 2, false},
      {"https://refused.test", IDNO, 400, 3, false}, {"https://refused.test", IDYES, 400, 3, false},
      {"https://cancel.test", IDCANCEL, 400, 4, false}, {"https://asked.test", IDYES, 200, 5, true},
      {"https://asked.test", IDNO, 200, 5, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.origin);
    g_nAnswer = row.answer;
    const Answer a = Curl(URL(false) + "/ -H 'Origin: " + row.origin + "' " + json);
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(g_nQuestions, row.questions);
    OVSATrustedSitesList* pSites = nullptr;
    ASSERT_TRUE(OVSATrustedSitesListInitialize(nullptr, nullptr, &pSites));
    EXPECT_EQ(pSites->IsSiteExists(row.origin), row.bStored ? 1 : 0);
    delete pSites;
  }
}

// Both listeners ask about the same new origin at once: one question, and
// its Yes admits both requests.
TEST_F(SignAgent, OneQuestionPerOriginAtATime) {
  ASSERT_EQ(m_pAgent->Start(), 0u);
  g_nAnswer = IDYES;
  g_nThinkMs = 300;
  const std::string args = "-s -o /dev/null -w '%{http_code}\\n' --max-time 10 -H 'Origin: https://both.test' "
                           "-H 'Content-Type: application/json-rpc' --data-binary '" + std::string(kGetVersion) + "' ";
  const ShellResult r = RunShell("{ curl " + args + URL(false) + "/ & curl " + args + CurlTLS(true) + URL(true) +
                                 "/ & wait; }");
  EXPECT_EQ(r.output, "200\n200\n");
  EXPECT_EQ(g_nQuestions, 1);
}

// A browser's own view: a page of the trusted localhost origin gets the
// version through the CORS preflight; a page of another port is asked
// about, refused, and its fetch fails on the preflight.
TEST_F(SignAgent, BrowserPagesOfTrustedAndRefusedOrigins) {
  const char kChromium[] = "/usr/bin/chromium";
  if (access(kChromium, X_OK) != 0)
    GTEST_SKIP() << "no " << kChromium;
  ASSERT_EQ(m_pAgent->Start(), 0u);
  const int nOther = FreePort();
  const TempFolder profiles("ovagent_browser_");
  const ShellResult r = RunShell("python3 '" OV_TEST_DATA_DIR "/agent/browser_fetch.py' " + std::string(kChromium) +
                                 " '" + profiles.Dir() + "' " + URL(false) + " " + std::to_string(m_nPage) + " " +
                                 std::to_string(nOther));
  EXPECT_EQ(r.output, std::to_string(m_nPage) + " version 1.3.100\n" + std::to_string(nOther) + " failed TypeError\n");
  EXPECT_EQ(g_nQuestions, 1);  // the other port's preflight, answered No
}

// Bodies: a refused origin is answered before its body is read, a trusted
// one above the limit gets 413, and neither is taken into memory.
TEST_F(SignAgent, LargeBodiesAreNotRead) {
  ASSERT_EQ(m_pAgent->Start(), 0u);
  // A client that announces 65 MiB, sends it in pieces while nothing has
  // come back, and stops at the answer: prints the status and how much it
  // got to send.
  const ShellResult r = RunPython(
      "import select, socket, sys\n"
      "port = int(open(sys.argv[1]).read())\n"
      "size = 65 * 1024 * 1024\n"
      "piece = b'x' * 65536\n"
      "for origin in ('https://untrusted.test', 'https://trusted.test'):\n"
      "    s = socket.create_connection(('127.0.0.1', port))\n"
      "    s.sendall(('POST / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nOrigin: %s\\r\\n'\n"
      "               'Content-Type: application/json-rpc\\r\\nContent-Length: %d\\r\\n\\r\\n' % (origin, size)).encode())\n"
      "    sent = 0\n"
      "    s.setblocking(False)\n"
      "    while sent < size:\n"
      "        r, w, _ = select.select([s], [s], [], 5)\n"
      "        if r or not w:\n"
      "            break\n"
      "        try:\n"
      "            sent += s.send(piece)\n"
      "        except (BlockingIOError, BrokenPipeError, ConnectionResetError):\n"
      "            break\n"
      "    s.setblocking(True)\n"
      "    s.settimeout(5)\n"
      "    answer = s.recv(4096).decode('latin-1')\n"
      "    print(answer.split(' ')[1], 'small' if sent < 16 * 1024 * 1024 else 'sent %d' % sent)\n"
      "    s.close()\n",
      std::to_string(m_nHTTP));
  EXPECT_EQ(r.output, "400 small\n413 small\n") << r.output;
  EXPECT_EQ(g_nQuestions, 1);  // the untrusted origin, asked and refused on its headers
}

TEST_F(SignAgent, TakenHTTPSPortFailsTheStartAndLeavesNothing) {
  int nTaken = 0;
  const int s = agenttest::BoundSocket(&nTaken);
  ASSERT_EQ(listen(s, 1), 0);
  m_nHTTPS = nTaken;
  WriteSettings(m_nHTTPS);
  EXPECT_EQ(m_pAgent->Start(), 2u);
  EXPECT_EQ(m_pAgent->IsRunning(), 0);
  EXPECT_FALSE(Listens(m_nHTTP));
  close(s);
  // What the failed start made is gone: the next start binds both again.
  EXPECT_EQ(m_pAgent->Start(), 0u);
  EXPECT_TRUE(Listens(m_nHTTP));
  EXPECT_TRUE(Listens(m_nHTTPS));
  // A start of a running agent restarts it on the same ports.
  EXPECT_EQ(m_pAgent->Start(), 0u);
  EXPECT_EQ(Curl(URL(true) + "/ " + CurlTLS(true) + "-H 'Origin: " + kTrusted +
                 "' -H 'Content-Type: application/json-rpc' --data-binary '" + kGetVersion + "'")
                .status,
            200);
  m_pAgent->Stop();
  EXPECT_FALSE(Listens(m_nHTTP));
}

TEST_F(SignAgent, IncompleteSettingsGiveFour) {
  OVSASettings* pSettings = nullptr;
  ASSERT_TRUE(OVSASettingsInitialize(nullptr, nullptr, &pSettings));
  ASSERT_TRUE(pSettings->SetString("Common", "HTTPPort", "123456"));
  delete pSettings;
  EXPECT_EQ(m_pAgent->Start(), 4u);
  EXPECT_EQ(m_pAgent->IsRunning(), 0);
}

}  // namespace
