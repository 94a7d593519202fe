// Requests per second over one kept-alive HTTP connection: GetVersion
// through the agent (filter, CORS, the web signing service), beside the
// same web server layer answering a fixed body of the same size (the plain
// round trip); and the national Sign of 1 KiB through the agent, on a key
// the page read through the service, beside OVSignData called directly on
// the same key. The agent runs over a private registry in /tmp; the
// service it loads and this program bind the same core library, the
// generated one beside them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "IOVSignAgent.h"
#include "OVSASettings.h"
#include "OVSATrustedSitesList.h"
#include "ServiceSignBench.h"
#include "testing/LoopbackPorts.h"
#include "webhost/webhost.h"

namespace {

using agenttest::FreePort;

const char kOrigin[] = "https://bench.test";
const char kGetVersion[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetVersion\",\"params\":[]}";

// A POST of the JSON-RPC text from the trusted origin.
std::string Post(const std::string& body) {
  return std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ") + kOrigin +
         "\r\nContent-Type: application/json-rpc\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// One kept-alive connection that sends a request and reads its chunked
// answer to the last chunk.
class Client {
 public:
  explicit Client(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = agenttest::Loopback(port);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~Client() {
    if (m_fd >= 0)
      close(m_fd);
  }
  // Round: 1 for a 200 answer read whole.
  bool Round(const std::string& request) {
    if (m_fd < 0 || send(m_fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
      return false;
    m_in.clear();
    char buf[4096];
    while (m_in.find("\r\n0\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
      if (n <= 0)
        return false;
      m_in.append(buf, static_cast<size_t>(n));
    }
    return m_in.compare(0, 12, "HTTP/1.1 200") == 0;
  }
  const std::string& Last() const { return m_in; }
  // The last answer's body without its chunk framing.
  std::string Body() const {
    std::string body;
    size_t at = m_in.find("\r\n\r\n");
    if (at == std::string::npos)
      return body;
    for (at += 4;;) {
      const size_t eol = m_in.find("\r\n", at);
      const size_t cb = strtoul(m_in.c_str() + at, nullptr, 16);
      if (eol == std::string::npos || cb == 0)
        break;
      body.append(m_in, eol + 2, cb);
      at = eol + 2 + cb + 2;
    }
    return body;
  }

 private:
  int m_fd = -1;
  std::string m_in;
};

struct AgentWorld {
  IOVSignAgent* pAgent = nullptr;
  int nPort = 0;
  std::string body;  // the service's answer, for the plain server to repeat
  char szDir[64] = "/tmp/ovbench_agent_XXXXXX";

  AgentWorld() {
    if (mkdtemp(szDir) == nullptr)
      return;
    setenv("XDG_CONFIG_HOME", szDir, 1);
    const std::string pem = std::string(szDir) + "/agent.pem";
    const std::string cmd = "cd '" + std::string(szDir) +
                            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem "
                            "-out c.pem -days 2 -subj /CN=127.0.0.1 2>/dev/null && cat k.pem c.pem > agent.pem";
    if (system(cmd.c_str()) != 0)
      return;
    OVSASettings* pSettings = nullptr;
    OVSATrustedSitesList* pSites = nullptr;
    if (!OVSASettingsInitialize(nullptr, nullptr, &pSettings) ||
        !OVSATrustedSitesListInitialize(nullptr, nullptr, &pSites))
      return;
    nPort = FreePort();
    OVSA_SETTINGS_COMMON c = {};
    snprintf(c.szHTTPPort, sizeof c.szHTTPPort, "%d", nPort);
    snprintf(c.szHTTPSPort, sizeof c.szHTTPSPort, "%d", FreePort());
    snprintf(c.szPrivKeyPath, sizeof c.szPrivKeyPath, "%s", pem.c_str());
    const bool ok = pSettings->SetCommon(&c) && pSites->AddSite(kOrigin);
    delete pSettings;
    delete pSites;
    if (!ok || !OVSignAgentGetInterface(&pAgent) || pAgent->Start() != 0) {
      fprintf(stderr, "the agent did not start\n");
      return;
    }
    Client client(nPort);
    if (client.Round(Post(kGetVersion)))
      body = client.Body();
  }
  ~AgentWorld() {
    if (pAgent != nullptr)
      pAgent->Release();
    system(("rm -rf '" + std::string(szDir) + "'").c_str());
  }
};

AgentWorld& World() {
  static AgentWorld s_world;
  return s_world;
}

void BM_AgentGetVersion(benchmark::State& state) {
  if (World().body.empty()) {
    state.SkipWithError("the agent did not answer");
    return;
  }
  Client client(World().nPort);
  const std::string request = Post(kGetVersion);
  for (auto _ : state)
    if (!client.Round(request)) {
      state.SkipWithError("a round failed");
      return;
    }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentGetVersion)->UseRealTime();

// The plain round trip: the web server layer alone, answering with the
// agent's own chunked body.
long PlainHandler(WHConnection* c, int nEvent, const void*, size_t cbData) {
  if (nEvent == WH_EVENT_DATA)
    return static_cast<long>(cbData);
  if (nEvent != WH_EVENT_REQUEST)
    return 1;
  const std::string& body = *static_cast<const std::string*>(WHServerUser(WHConnectionServer(c)));
  WHSendStatus(c, 200);
  WHSendHeader(c, "Access-Control-Allow-Origin", kOrigin);
  WHSendHeader(c, "Content-Type", "application/json-rpc");
  return WHSendData(c, body.data(), body.size());
}

void BM_PlainRoundTrip(benchmark::State& state) {
  static std::string s_body = World().body.empty() ? std::string("{}") : World().body;
  WHServer* pServer = WHCreate(&s_body, PlainHandler);
  const int port = FreePort();
  const std::string listening = "127.0.0.1:" + std::to_string(port);
  if (pServer == nullptr || WHSetListening(pServer, listening.c_str()) != nullptr) {
    state.SkipWithError("the plain server did not start");
    WHDestroy(pServer);
    return;
  }
  bool bStop = false;
  std::thread poller([&] {
    while (!__atomic_load_n(&bStop, __ATOMIC_ACQUIRE))
      WHPoll(pServer, 1000);
  });
  {
    Client client(port);
    const std::string request = Post(kGetVersion);
    for (auto _ : state)
      if (!client.Round(request)) {
        state.SkipWithError("a round failed");
        break;
      }
  }
  __atomic_store_n(&bStop, true, __ATOMIC_RELEASE);
  WHWake(pServer);
  poller.join();
  WHDestroy(pServer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainRoundTrip)->UseRealTime();

// The page's connection to the agent, the library the service started and
// a session of the page that read the national key through the service.
struct SigningWorld {
  Client client{World().nPort};
  signbench::SigningLibrary lib;
  signbench::SendFn send = [this](const std::string& request) {
    return client.Round(Post(request)) ? client.Body() : std::string();
  };
  std::string session;

  SigningWorld() {
    if (!World().body.empty() && lib.ok)
      session = signbench::SessionWithKey(send, lib, signbench::FixtureUser::NationalM257,
                                          signbench::FixtureContainer::PFX);
  }
};

SigningWorld& Signing() {
  static SigningWorld s_world;
  return s_world;
}

void BM_AgentSign(benchmark::State& state) {
  SigningWorld& w = Signing();
  if (w.session.empty()) {
    state.SkipWithError("no session with a key");
    return;
  }
  signbench::ThroughService(state, w.send, signbench::SignRequest(w.lib.p, w.session, signbench::Data(state.range(0)),
                                                                  false));
}
BENCHMARK(BM_AgentSign)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same key, loaded in the library the agent's service uses.
void BM_DirectSignData(benchmark::State& state) {
  SigningWorld& w = Signing();
  if (w.session.empty()) {
    state.SkipWithError("no key");
    return;
  }
  signbench::DirectSign(state, w.lib.p, false);
}
BENCHMARK(BM_DirectSignData)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
