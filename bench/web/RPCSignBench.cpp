// Signing through the service in process (ProcessRequest of SignRSA and of
// the national Sign, the key question answered at once) beside the export
// the method reaches (OVSignDataRSA, OVSignData) called directly with the
// same key and data, over 1 KiB and 1 MiB. The service binds the generated
// core library beside this program, as web_service_test does; the direct
// calls go through the same table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OVBinding.h"
#include "OVSignRPC.h"
#include "SigningFixtures.h"
#include "TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

int AnswerYes(LPCWSTR, LPCWSTR, UINT, void*) { return IDYES; }

// The started library, the service over it and one page's session per key.
struct World {
  const SigningFixtures* pFixtures = nullptr;
  ovtest::TempFolder dir{"ovrpcbench_"};
  OVSignRPC service;
  const OV_INTERFACE* p = nullptr;
  bool ok = false;

  World() {
    std::string why;
    pFixtures = SigningFixtures::Get(&why);
    if (pFixtures == nullptr || !service.Initialize() || (p = OVGetInterface()) == nullptr ||
        !dir.Run("mkdir store && cp " + pFixtures->StoreDir() + "/* store/")) {
      fprintf(stderr, "the fixtures or the service did not start: %s\n", why.c_str());
      return;
    }
    p->OVSetProxySettings(FALSE, TRUE, "", "", "", "", FALSE);
    p->OVSetTSPSettings(FALSE, "", "");
    p->OVSetOCSPSettings(FALSE, FALSE, "", "");
    p->OVSetLDAPSettings(FALSE, "", "", TRUE, "", "");
    p->OVSetModeSettings(TRUE);
    p->OVSetFileStoreSettings(dir.Path("store").c_str(), FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, 3600);
    WPSetMessageBoxHandler(&AnswerYes, nullptr);
    ok = true;
  }
  ~World() {
    WPSetMessageBoxHandler(nullptr, nullptr);
    service.Finalize();
  }
  std::string Send(const std::string& request) {
    char* pText = nullptr;
    ULONGLONG cb = 0;
    if (!service.ProcessRequestFromOrigin(1, 1, "https://bench.example", request.data(), request.size(), &pText,
                                          &cb))
      return "";
    std::string response(pText, cb);
    service.FreeMemory(pText);
    return response;
  }
  // A session whose page read the user's key; its id as JSON text.
  std::string SessionWithKey(FixtureUser user, FixtureContainer kind) {
    const std::string opened =
        Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"IsPrivateKeyReaded\",\"params\":[],\"session_id\":null}");
    const size_t at = opened.find("\"session_id\":\"");
    if (at == std::string::npos)
      return "";
    const std::string session = opened.substr(at + 13, 34);
    p->OVResetPrivateKey();
    const std::string path = pFixtures->Container(user, kind);
    if (p->OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), nullptr) != 0)
      return "";
    return session;
  }
};

World& TheWorld() {
  static World s_world;
  return s_world;
}

Bytes Data(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = uint8_t(i * 131 + 7);
  return b;
}

std::string Request(OVSignRPC* pService, const char* pszMethod, const std::string& session, const Bytes& data,
                    bool bRSA) {
  char* pszBase64 = nullptr;
  pService->Base64Encode(data.data(), static_cast<DWORD>(data.size()), &pszBase64);
  std::string s = std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"") + pszMethod +
                  "\",\"session_id\":" + session +
                  ",\"params\":[{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"" +
                  pszBase64 + "\"}}" + (bRSA ? ",true,true]}" : "]}");
  pService->FreeMemory(pszBase64);
  return s;
}

void Service(benchmark::State& state, bool bRSA) {
  World& w = TheWorld();
  const std::string session = w.ok ? w.SessionWithKey(bRSA ? FixtureUser::RSA : FixtureUser::NationalM257,
                                                       bRSA ? FixtureContainer::OpenSSLPFX : FixtureContainer::PFX)
                                   : "";
  if (session.empty()) {
    state.SkipWithError("no session with a key");
    return;
  }
  const std::string request = Request(&w.service, bRSA ? "SignRSA" : "Sign", session, Data(state.range(0)), bRSA);
  for (auto _ : state) {
    const std::string response = w.Send(request);
    if (response.find("\"code\":0,") == std::string::npos) {
      state.SkipWithError(response.substr(0, 300).c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Direct(benchmark::State& state, bool bRSA) {
  World& w = TheWorld();
  if (!w.ok || w.SessionWithKey(bRSA ? FixtureUser::RSA : FixtureUser::NationalM257,
                                bRSA ? FixtureContainer::OpenSSLPFX : FixtureContainer::PFX)
                   .empty()) {
    state.SkipWithError("no key");
    return;
  }
  const Bytes data = Data(state.range(0));
  for (auto _ : state) {
    char* psz = nullptr;
    const DWORD r =
        bRSA ? w.p->OVSignDataRSA(data.data(), static_cast<DWORD>(data.size()), TRUE, TRUE, &psz, nullptr, nullptr)
             : w.p->OVSignData(data.data(), static_cast<DWORD>(data.size()), &psz, nullptr, nullptr);
    if (r != 0) {
      state.SkipWithError("the export failed");
      return;
    }
    w.p->OVFreeMemory(psz);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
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
