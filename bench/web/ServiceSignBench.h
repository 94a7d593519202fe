#pragma once
// What the signing benchmarks through the service share: the core library
// (bound here unless a service in the process bound it already) over the
// signing fixtures' store with a box handler that answers Yes at once, the
// request texts, a page's session whose key was read through the service,
// and the direct export call the service's Sign reaches. The program binds
// the generated core library beside it; a service in the same folder binds
// the same one.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "OVBinding.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "winport.h"

namespace signbench {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
// Sends one JSON-RPC request to the service; its response, "" on failure.
using SendFn = std::function<std::string(const std::string&)>;

inline int AnswerYes(LPCWSTR, LPCWSTR, UINT, void*) { return IDYES; }

// The library with no servers and the fixtures' store, the key question
// answered Yes.
struct SigningLibrary {
  const SigningFixtures* pFixtures = nullptr;
  ovtest::TempFolder dir{"ovsignbench_"};
  const OV_INTERFACE* p = nullptr;
  bool ok = false;

  SigningLibrary() {
    std::string why;
    pFixtures = SigningFixtures::Get(&why);
    if (pFixtures == nullptr || !OVLoad() || (p = OVGetInterface()) == nullptr ||
        !dir.Run("mkdir store && cp " + pFixtures->StoreDir() + "/* store/")) {
      fprintf(stderr, "the fixtures or the library did not start: %s\n", why.c_str());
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
  ~SigningLibrary() { WPSetMessageBoxHandler(nullptr, nullptr); }
  SigningLibrary(const SigningLibrary&) = delete;
  SigningLibrary& operator=(const SigningLibrary&) = delete;
};

inline Bytes Data(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = uint8_t(i * 131 + 7);
  return b;
}

inline std::string ByteArray(const OV_INTERFACE* p, const Bytes& data) {
  char* pszBase64 = nullptr;
  if (p->OVBASE64Encode(data.data(), static_cast<DWORD>(data.size()), &pszBase64) != 0)
    return "null";
  std::string s =
      std::string("{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"") + pszBase64 +
      "\"}}";
  p->OVFreeMemory(pszBase64);
  return s;
}

// session: the id as JSON text ("null" opens one); params: a JSON array.
inline std::string Request(const char* pszMethod, const std::string& session, const std::string& params) {
  return std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"") + pszMethod + "\",\"session_id\":" + session +
         ",\"params\":" + params + "}";
}

// The signing request of SignRSA (attached, with the certificate) or Sign.
inline std::string SignRequest(const OV_INTERFACE* p, const std::string& session, const Bytes& data, bool bRSA) {
  return Request(bRSA ? "SignRSA" : "Sign", session, "[" + ByteArray(p, data) + (bRSA ? ",true,true]" : "]"));
}

inline bool Succeeded(const std::string& response) { return response.find("\"code\":0,") != std::string::npos; }

// A new page's session (its id as JSON text) that read the user's key
// through the service; "" when either failed.
inline std::string SessionWithKey(const SendFn& send, const SigningLibrary& lib, FixtureUser user,
                                  FixtureContainer kind) {
  const std::string opened = send(Request("IsPrivateKeyReaded", "null", "[]"));
  const size_t at = opened.find("\"session_id\":\"");
  if (at == std::string::npos)
    return "";
  const std::string session = opened.substr(at + 13, 34);
  const Bytes key = SigningFixtures::Read(lib.pFixtures->Container(user, kind));
  const std::string read = send(Request(
      "ReadPrivateKeyBinary", session,
      "[" + ByteArray(lib.p, key) + ",\"" + SigningFixtures::Password() + "\"]"));
  return Succeeded(read) ? session : "";
}

// The signing requests of one session, each to succeed.
inline void ThroughService(benchmark::State& state, const SendFn& send, const std::string& request) {
  for (auto _ : state) {
    const std::string response = send(request);
    if (!Succeeded(response)) {
      state.SkipWithError(response.substr(0, 300).c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The export the service's method reaches, on the key loaded now.
inline void DirectSign(benchmark::State& state, const OV_INTERFACE* p, bool bRSA) {
  const Bytes data = Data(state.range(0));
  for (auto _ : state) {
    char* psz = nullptr;
    const DWORD r = bRSA ? p->OVSignDataRSA(data.data(), static_cast<DWORD>(data.size()), TRUE, TRUE, &psz, nullptr,
                                            nullptr)
                         : p->OVSignData(data.data(), static_cast<DWORD>(data.size()), &psz, nullptr, nullptr);
    if (r != 0) {
      state.SkipWithError("the export failed");
      return;
    }
    p->OVFreeMemory(psz);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace signbench
