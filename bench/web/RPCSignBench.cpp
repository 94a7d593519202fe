// Signing through the service in process (ProcessRequest of SignRSA and of
// the national Sign, the key question answered at once) beside the export
// the method reaches (OVSignDataRSA, OVSignData) called directly with the
// same key and data, over 1 KiB and 1 MiB. The service binds the generated
// core library beside this program, as web_service_test does; the direct
// calls go through the same table.

#include <benchmark/benchmark.h>

#include <string>

#include "OVSignRPC.h"
#include "ServiceSignBench.h"

namespace {

using signbench::FixtureContainer;
using signbench::FixtureUser;

// The service over the started library.
struct World {
  OVSignRPC service;
  bool bStarted = service.Initialize();
  signbench::SigningLibrary lib;
  signbench::SendFn send = [this](const std::string& request) {
    char* pText = nullptr;
    ULONGLONG cb = 0;
    if (!service.ProcessRequestFromOrigin(1, 1, "https://bench.example", request.data(), request.size(), &pText,
                                          &cb))
      return std::string();
    std::string response(pText, cb);
    service.FreeMemory(pText);
    return response;
  };

  ~World() { service.Finalize(); }
  std::string SessionWithKey(bool bRSA) {
    if (!bStarted || !lib.ok)
      return "";
    return signbench::SessionWithKey(send, lib, bRSA ? FixtureUser::RSA : FixtureUser::NationalM257,
                                     bRSA ? FixtureContainer::OpenSSLPFX : FixtureContainer::PFX);
  }
};

World& TheWorld() {
  static World s_world;
  return s_world;
}

void Service(benchmark::State& state, bool bRSA) {
  World& w = TheWorld();
  const std::string session = w.SessionWithKey(bRSA);
  if (session.empty()) {
    state.SkipWithError("no session with a key");
    return;
  }
  signbench::ThroughService(state, w.send, signbench::SignRequest(w.lib.p, session, signbench::Data(state.range(0)), bRSA));
}

void Direct(benchmark::State& state, bool bRSA) {
  World& w = TheWorld();
  if (w.SessionWithKey(bRSA).empty()) {
    state.SkipWithError("no key");
    return;
  }
  signbench::DirectSign(state, w.lib.p, bRSA);
}

void BM_ServiceSignRSA(benchmark::State& state) { Service(state, true); }
void BM_DirectSignDataRSA(benchmark::State& state) { Direct(state, true); }
void BM_ServiceSign(benchmark::State& state) { Service(state, false); }
void BM_DirectSignData(benchmark::State& state) { Direct(state, false); }

BENCHMARK(BM_ServiceSignRSA)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSignDataRSA)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceSign)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSignData)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
