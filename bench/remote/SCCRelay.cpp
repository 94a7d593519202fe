// 256 MiB downloaded from a far end on 127.0.0.1 three ways: through a gate
// of the secure channel client (the fixtures' national M257 user) and the
// gate emulator, which encrypts what the far end sends and the client
// decrypts; straight from the far end over loopback TCP; and, without any
// socket, the session cipher alone (OVSessionEncryptContinue in 1 MiB
// messages of a session the same user set up with the gate's key).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"
#include "remote/SCCManager.h"
#include "remote/testing/SCCGateEmulator.h"
#include "remote/testing/SCClientTestSupport.h"

namespace {

using keytest::FixtureContainer;
using keytest::FixtureUser;

constexpr size_t kTotal = size_t(256) << 20;
constexpr size_t kChunk = size_t(1) << 20;

// Sends kTotal bytes to every connection it accepts, then closes it.
class FarEnd {
 public:
  FarEnd() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (m_fd < 0 || bind(m_fd, (sockaddr*)&a, sizeof a) != 0 || listen(m_fd, 16) != 0 ||
        getsockname(m_fd, (sockaddr*)&a, &n) != 0)
      return;
    m_wPort = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      const std::vector<char> chunk(kChunk, 'z');
      while (!m_bStop) {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
          continue;
        const int c = accept(m_fd, nullptr, nullptr);
        if (c < 0)
          continue;
        size_t sent = 0;
        while (sent < kTotal) {
          const ssize_t r = send(c, chunk.data(), std::min(kChunk, kTotal - sent), MSG_NOSIGNAL);
          if (r <= 0)
            break;
          sent += (size_t)r;
        }
        close(c);
      }
    });
  }
  ~FarEnd() {
    m_bStop = true;
    if (m_thread.joinable())
      m_thread.join();
    if (m_fd >= 0)
      close(m_fd);
  }
  WORD Port() const { return m_wPort; }

 private:
  int m_fd = -1;
  WORD m_wPort = 0;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

// The bytes read from a connection to the local port until it ends.
size_t Download(WORD wPort) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(wPort);
  size_t total = 0;
  if (s >= 0 && connect(s, (sockaddr*)&a, sizeof a) == 0) {
    std::vector<char> buffer(kChunk);
    ssize_t r;
    while ((r = recv(s, buffer.data(), buffer.size(), 0)) > 0)
      total += (size_t)r;
  }
  if (s >= 0)
    close(s);
  return total;
}

// The started library with the client's key current, the gate's
// certificates in the store, the manager, a gate emulator relaying to the
// far end and a gate of the client towards it.
struct World {
  keytest::FixtureLibrary library;
  FarEnd farEnd;
  scctest::GateKey gateKey;
  std::unique_ptr<scctest::GateEmulator> pGate;
  WORD wLocal = 0;
  bool ok = false;
  World() {
    std::string why;
    if (!library.Start(&why)) {
      fprintf(stderr, "the library did not start: %s\n", why.c_str());
      return;
    }
    const ovtest::SigningFixtures* pFixtures = ovtest::SigningFixtures::Get();
    const std::string copy = "cp '" + pFixtures->Certificate(FixtureUser::NationalGate) + "' '" +
                             pFixtures->AgreementCertificate(FixtureUser::NationalGate) + "' '" + library.StoreDir() +
                             "/'";
    if (ovtest::RunQuiet(copy) != 0 || OVRefreshFileStore(TRUE) != 0 || SCCManagerCreate() != 0 ||
        !scctest::OpenGateKey(&library, FixtureUser::NationalGate, &gateKey)) {
      fprintf(stderr, "the gate's key or the manager could not be set up\n");
      return;
    }
    pGate.reset(new scctest::GateEmulator(gateKey.pKey, gateKey.pCertificate, farEnd.Port()));
    wLocal = scctest::FreePort();
    ok = pGate->Start() && OVSCClientStart() == 0 &&
         OVSCClientAddGate("bench", wLocal, "127.0.0.1", pGate->Port(), nullptr, nullptr) == 0;
    if (!ok)
      fprintf(stderr, "the client or its gate did not start\n");
  }
  ~World() {
    OVSCClientStop();
    pGate.reset();
    SCCManagerRelease();
  }
};

World& TheWorld() {
  static World s_world;
  return s_world;
}

void Downloaded(benchmark::State& state, WORD wPort) {
  for (auto _ : state) {
    if (Download(wPort) != kTotal)
      return state.SkipWithError("the download ended early");
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
}

void BM_ThroughGate(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the client, the gate or the library could not be set up");
  Downloaded(state, TheWorld().wLocal);
}

void BM_PlainLoopback(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the client, the gate or the library could not be set up");
  Downloaded(state, TheWorld().farEnd.Port());
}

// A session of the client's key with the gate's, set up through the
// exports with each end's key current in turn.
bool SessionPair(OrvelSession** ppClient, OrvelSession** ppServer) {
  World& w = TheWorld();
  BYTE *hello = nullptr, *answer = nullptr, *confirmation = nullptr;
  DWORD nHello = 0, nAnswer = 0, nConfirmation = 0;
  bool ok = w.library.ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX) == 0 &&
            OVClientSessionCreateStep1(3600, ppClient, &hello, &nHello) == 0 &&
            w.library.ReadKey(FixtureUser::NationalGate, FixtureContainer::PFX) == 0 &&
            OVServerSessionCreateStep1(3600, hello, nHello, ppServer, &answer, &nAnswer) == 0 &&
            w.library.ReadKey(FixtureUser::NationalM257, FixtureContainer::PFX) == 0 &&
            OVClientSessionCreateStep2(*ppClient, answer, nAnswer, &confirmation, &nConfirmation) == 0 &&
            OVServerSessionCreateStep2(*ppServer, confirmation, nConfirmation) == 0;
  for (BYTE* p : {hello, answer, confirmation})
    if (p != nullptr)
      OVFreeMemory(p);
  return ok;
}

void BM_SessionCipher(benchmark::State& state) {
  if (!TheWorld().ok)
    return state.SkipWithError("the client, the gate or the library could not be set up");
  OrvelSession *client = nullptr, *server = nullptr;
  if (!SessionPair(&client, &server))
    return state.SkipWithError("the session could not be set up");
  std::vector<BYTE> data(kChunk, 0x5A);
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += kChunk) {
      if (OVSessionEncryptContinue(client, data.data(), (DWORD)data.size()) != 0)
        return state.SkipWithError("the session refused the message");
    }
    benchmark::DoNotOptimize(data.data());
  }
  OVSessionDestroy(client);
  OVSessionDestroy(server);
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
}

BENCHMARK(BM_ThroughGate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainLoopback)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SessionCipher)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
