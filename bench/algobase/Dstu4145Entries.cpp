// DSTU 4145 through the entry points of libalgobase.so, loaded by name as
// the facade loads it: signing with the nonce drawn from the national
// generator, verification, the draw on its own, and a signature on a fresh
// state (parameters, key and generator set anew), which shows any per-call
// rebuilding of curves or tables. bench_Dstu4145 times the same on the core.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "../../platform/include/algobase/Dstu4145Api.h"
#include "../../platform/include/algobase/Dstu4145PrngApi.h"
#include "Dstu4145Curve.h"

namespace {

// Times DSTU 4145 calls made through function pointers taken from a library opened with dlopen.
// Lib() fills the pointer table once, and each row tests its ok flag first, because Generator()
// and Signer call through those pointers. Signer turns the built-in curve picked by the row's
// argument into records and opens a state holding them, the shared generator and a hash. The rows
// then put keys on such states and time signing or verifying, or draw from the generator with no
// state at all.
struct Api {
// The .def list is expanded here for the fields and again in Lib() for the look-ups, so an entry
// added there gets both.
#define ALGOBASE_REQUIRED(ret, name, params) PFN_##name name = nullptr;
#define ALGOBASE_OPTIONAL(ret, name, params) PFN_##name name = nullptr;
#include "../../platform/include/algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
  bool ok = false;
};

// Filled on the first call and kept for the whole run; the library is not closed, so the pointers
// stay usable.
const Api& Lib() {
  static const Api s_api = [] {
    Api api;
    const char* dir = std::getenv("OV_LIB_DIR");
    // The environment variable wins over the build-time macro of the same name.
    const std::string path = std::string(dir ? dir : OV_LIB_DIR) + "/libalgobase.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return api;
    }
// The symbol looked up is the entry's own name; one that dlsym does not find leaves its pointer
// null.
#define ALGOBASE_BIND_(ret, name, params) api.name = reinterpret_cast<PFN_##name>(dlsym(lib, #name));
#define ALGOBASE_REQUIRED ALGOBASE_BIND_
#define ALGOBASE_OPTIONAL ALGOBASE_BIND_
#include "../../platform/include/algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
#undef ALGOBASE_BIND_
    // Stays false on the early return above, so a failed dlopen makes each row skip with an error.
    api.ok = api.DSTU4145AcquireState && api.DSTU4145PseudoRNGInitialize;
    return api;
  }();
  return s_api;
}

// One generator, seeded with fixed values on first use, serves all the states and rows. It calls
// through the table, so Lib().ok must have been tested before.
HANDLE Generator() {
  static HANDLE s_prng = [] {
    const BYTE seed[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dateTime[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    BYTE key[32] = {0x42};
    return Lib().DSTU4145PseudoRNGInitialize(seed, dateTime, key, nullptr);
  }();
  return s_prng;
}

// A state with the built-in curve's records, a key pair and the generator.
struct Signer {
  explicit Signer(benchmark::State& st) {
    size_t count;
    const auto* all = ov::Dstu4145Curve::BuiltinCurves(&count);
    const size_t i = static_cast<size_t>(st.range(0));
    st.SetLabel(all[i].name);
    // Both records must be filled before Open(), which passes their addresses to the library.
    ov::Dstu4145Curve::FromBuiltin(i)->ToRecords(&params, &record);
    state = Open(Lib());
    if (!state) st.SkipWithError("no state");
  }
  ~Signer() {
    if (state) Lib().DSTU4145ReleaseState(state);
  }
  HANDLE Open(const Api& api) const {
    HANDLE s = api.DSTU4145AcquireState(DSTU4145_MODE_COMPUTE, 0);
    // The chain stops at the first refusal; the state is then released below, so a caller gets a
    // fully set state or null.
    if (s && api.DSTU4145SetStateParameters(s, &params, DSTU4145_KIND_PARAMETERS) &&
        api.DSTU4145SetStateParameters(s, &record, DSTU4145_KIND_RECORD) &&
        api.DSTU4145SetStateParameters(s, Generator(), DSTU4145_KIND_GENERATOR) &&
        api.DSTU4145SetStateParameters(s, hash, DSTU4145_KIND_HASH))
      return s;
    if (s) api.DSTU4145ReleaseState(s);
    return nullptr;
  }
  DSTU4145Parameters params{};
  DSTU4145ParametersRecord record{};
  BYTE hash[32] = {1, 2, 3};
  HANDLE state = nullptr;
};

void BM_EntrySign(benchmark::State& st) {
  const Api& api = Lib();
  if (!api.ok) return st.SkipWithError("libalgobase.so not loaded");
  Signer s(st);
  if (!api.DSTU4145GenerateParameters(s.state, DSTU4145_GENERATE_KEY_PAIR)) return st.SkipWithError("no key");
  for (auto _ : st) {
    // Setting the hash is part of each pass, so its cost is within the signing figure.
    if (!api.DSTU4145SetStateParameters(s.state, s.hash, DSTU4145_KIND_HASH) || !api.DSTU4145SignHash(s.state))
      st.SkipWithError("signing failed");
  }
}

void BM_EntryVerify(benchmark::State& st) {
  const Api& api = Lib();
  if (!api.ok) return st.SkipWithError("libalgobase.so not loaded");
  Signer s(st);
  BYTE key[DSTU4145_PUBLIC_KEY_BYTES], sig[DSTU4145_MAX_SIGNATURE_BYTES];
  if (!api.DSTU4145GenerateParameters(s.state, DSTU4145_GENERATE_KEY_PAIR) || !api.DSTU4145SignHash(s.state) ||
      !api.DSTU4145GetStateParameters(s.state, key, DSTU4145_KIND_PUBLIC_KEY) ||
      !api.DSTU4145GetStateParameters(s.state, sig, DSTU4145_KIND_SIGNATURE))
    return st.SkipWithError("no signature");
  // Open() sets the same hash that was signed, so the public key and signature are all that must
  // be carried over; v is given no private key.
  HANDLE v = s.Open(api);
  if (!v || !api.DSTU4145SetStateParameters(v, key, DSTU4145_KIND_PUBLIC_KEY) ||
      !api.DSTU4145SetStateParameters(v, sig, DSTU4145_KIND_SIGNATURE))
    return st.SkipWithError("no verifying state");
  for (auto _ : st) {
    if (!api.DSTU4145VerifySignature(v)) st.SkipWithError("verification failed");
  }
  api.DSTU4145ReleaseState(v);
}

// Everything a one-shot caller sets, then one signature.
void BM_EntrySignFreshState(benchmark::State& st) {
  const Api& api = Lib();
  if (!api.ok) return st.SkipWithError("libalgobase.so not loaded");
  Signer s(st);
  BYTE d[DSTU4145_MAX_SIGNATURE_BYTES / 2] = {0};
  if (!api.DSTU4145GenerateParameters(s.state, DSTU4145_GENERATE_KEY_PAIR) ||
      !api.DSTU4145GetStateParameters(s.state, d, DSTU4145_KIND_PRIVATE_KEY))
    return st.SkipWithError("no key");
  BYTE sig[DSTU4145_MAX_SIGNATURE_BYTES];
  for (auto _ : st) {
    // Acquiring, setting and releasing the state are all timed. Signer's own Open() has already
    // called Generator(), so its seeding is not.
    HANDLE h = s.Open(api);
    if (!h || !api.DSTU4145SetStateParameters(h, d, DSTU4145_KIND_PRIVATE_KEY) || !api.DSTU4145SignHash(h) ||
        !api.DSTU4145GetStateParameters(h, sig, DSTU4145_KIND_SIGNATURE))
      st.SkipWithError("signing failed");
    if (h) api.DSTU4145ReleaseState(h);
  }
}

// The signing nonce's draw: 32 bytes of the national generator.
void BM_EntryNonceDraw(benchmark::State& st) {
  const Api& api = Lib();
  if (!api.ok) return st.SkipWithError("libalgobase.so not loaded");
  BYTE out[32];
  for (auto _ : st) {
    if (!api.DSTU4145PseudoRNGGenerateSequence(out, sizeof out, Generator())) st.SkipWithError("draw failed");
    benchmark::DoNotOptimize(out);
  }
}

// Runs while the rows are being registered, before main, so it asks the linked-in core and not the
// loaded library. A count of 3 would give the arguments 0, 1 and 2, which Signer uses as curve
// indexes.
void Curves(benchmark::internal::Benchmark* b) {
  size_t count;
  ov::Dstu4145Curve::BuiltinCurves(&count);
  for (size_t i = 0; i < count; ++i) b->Arg(static_cast<int64_t>(i));
}

}  // namespace

BENCHMARK(BM_EntrySign)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntryVerify)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntrySignFreshState)->Apply(Curves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntryNonceDraw)->Unit(benchmark::kMicrosecond);
