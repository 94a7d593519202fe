// Key generation through the generation core of a started library (the
// core behind OVGeneratePrivateKey2, whose kinds cannot name M431), per kind:
// national keys on M257 and M431 (beside one signature on the same curve,
// which a new key should cost less than twice of), RSA-2048 and RSA-3072
// and ECDSA P-256 (beside OpenSSL's EVP_PKEY_keygen, what `openssl genpkey`
// runs). Each new key comes back as a container with its request. The
// national pair alone (the provider's generation, nothing else) and the
// provider's curve check, which the core runs on every call (the provider
// remembers the curves it has checked), have rows of their own, and so has
// the container write of a new key alone (the password derivation is most
// of it) and, beside OpenSSL's P-256 key, one P-256 signature over a
// request-sized body: the parts a new key cannot do without.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "TempFolder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/KeyGeneration.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

struct World {
  ovtest::TempFolder home{"ovbenchkeygen_"};
  bool ok = false;
  World() {
    RegSetRegFilePath(home.Path("registry.ini").c_str());
    if (!filestoretest::UseRealFileStore()) return;
    TheComponents().KeyMediaInitialize = TheDefaultComponents().KeyMediaInitialize;
    TheComponents().KeyMediaFinalize = TheDefaultComponents().KeyMediaFinalize;
    ok = filestoretest::WriteSettings(home.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}) && OVInitialize() == 0;
  }
  ~World() {
    if (ok) OVFinalize();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

const char* const kPassword = "bench key password";

// One new key of the kinds given (signature kinds as the generation core
// takes them: 2 is M257, 4 M431), its container and request freed again;
// the key object too unless ppKey takes it.
bool Generate(DWORD dwDSTUType, DWORD dwSignKind, DWORD dwInternational, DWORD dwRSAKind, DWORD dwECDSAKind,
              IPKIPrivateKey** ppKey = nullptr) {
  Blob container = {0, nullptr}, sign = {0, nullptr}, rsa = {0, nullptr}, ecdsa = {0, nullptr};
  PrivateKeyGeneration g;
  g.pszPassword = kPassword;
  g.dwDSTUKeyType = dwDSTUType;
  g.dwSignatureKind = dwSignKind;
  g.dwInternational = dwInternational;
  g.dwRSAKind = dwRSAKind;
  g.dwECDSAKind = dwECDSAKind;
  g.pContainer = &container;
  g.bContainerAsData = TRUE;
  g.pSignatureRequest = dwDSTUType ? &sign : nullptr;
  g.pRSARequest = (dwInternational & 2) ? &rsa : nullptr;
  g.pECDSARequest = (dwInternational & 4) ? &ecdsa : nullptr;
  g.ppKey = ppKey;
  g.bSilent = TRUE;
  const DWORD r = GeneratePrivateKeyCore(g);
  for (Blob* p : {&container, &sign, &rsa, &ecdsa}) ThePKIFormats()->FreeBlob(p);
  return r == 0;
}

void Run(benchmark::State& state, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwInternational, DWORD dwRSAKind,
         DWORD dwECDSAKind) {
  if (!TheWorld().ok) {
    state.SkipWithError("the library did not start");
    return;
  }
  for (auto _ : state)
    if (!Generate(dwDSTUType, dwSignKind, dwInternational, dwRSAKind, dwECDSAKind)) {
      state.SkipWithError("generation failed");
      return;
    }
}

// The container write of one new key of the kinds given, as the generation
// core makes it for a key handed back as data.
void ContainerWrite(benchmark::State& state, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwInternational,
                    DWORD dwECDSAKind) {
  IPKIPrivateKey* pKey = nullptr;
  if (!TheWorld().ok || !Generate(dwDSTUType, dwSignKind, dwInternational, 0, dwECDSAKind, &pKey) ||
      pKey == nullptr) {
    ReleasePrivateKey(pKey);
    state.SkipWithError("no key");
    return;
  }
  DWORD dwKind = dwDSTUType == OV_DSTU_KEY_USUAL ? 2 : 1, dwNeeded = 0;
  if (ThePKIFormats()->GetKeyContainerFormatKind(pKey, 7, &dwNeeded) && dwNeeded > dwKind) dwKind = dwNeeded;
  for (auto _ : state) {
    Blob out = {0, nullptr};
    if (!ThePKIFormats()->WriteKeyContainerByKind(pKey, nullptr, dwKind, 0, FALSE, kPassword, &out)) {
      state.SkipWithError("the write failed");
      break;
    }
    ThePKIFormats()->FreeBlob(&out);
  }
  ReleasePrivateKey(pKey);
}
void BM_NationalContainerWrite_M257(benchmark::State& state) { ContainerWrite(state, 1, 2, 0, 0); }
void BM_ECDSAContainerWrite_P256(benchmark::State& state) { ContainerWrite(state, 0, 0, 4, 2); }

void BM_NationalKey_M257(benchmark::State& state) { Run(state, 1, 2, 0, 0, 0); }
void BM_NationalKey_M431(benchmark::State& state) { Run(state, 1, 4, 0, 0, 0); }
void BM_RSAKey_2048(benchmark::State& state) { Run(state, 0, 0, 2, 2, 0); }
void BM_RSAKey_3072(benchmark::State& state) { Run(state, 0, 0, 2, 3, 0); }
void BM_ECDSAKey_P256(benchmark::State& state) { Run(state, 0, 0, 4, 0, 2); }

// One national signature with a key of the same curve.
void NationalSignature(benchmark::State& state, DWORD dwKind) {
  CSP* pCSP = TheWorld().ok ? ProviderFacades::National() : nullptr;
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  if (pCSP == nullptr || !GetSignatureCurve(dwKind, &p, &r)) {
    state.SkipWithError("no provider");
    return;
  }
  std::vector<BYTE> d(512), q(512), signature(512), hash(32, 0x5A);
  if (pCSP->DSTU4145GenerateKeys(&p, &r, d.data(), q.data()) != 0) {
    state.SkipWithError("no key");
    return;
  }
  for (auto _ : state)
    if (pCSP->DSTU4145SignHash(hash.data(), &p, &r, d.data(), signature.data()) != 0) {
      state.SkipWithError("signing failed");
      return;
    }
}
void BM_NationalSignature_M257(benchmark::State& state) { NationalSignature(state, 2); }

// The key pair alone: what a new key costs beside its container and request.
void NationalKeyPair(benchmark::State& state, DWORD dwKind, bool bCheckOnly) {
  CSP* pCSP = TheWorld().ok ? ProviderFacades::National() : nullptr;
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  if (pCSP == nullptr || !GetSignatureCurve(dwKind, &p, &r)) {
    state.SkipWithError("no provider");
    return;
  }
  std::vector<BYTE> d(512), q(512);
  for (auto _ : state)
    if ((bCheckOnly ? pCSP->DSTU4145CheckParameters(&p, &r) : pCSP->DSTU4145GenerateKeys(&p, &r, d.data(), q.data())) !=
        0) {
      state.SkipWithError("the provider failed");
      return;
    }
}
void BM_NationalKeyPair_M257(benchmark::State& state) { NationalKeyPair(state, 2, false); }
void BM_NationalKeyPair_M431(benchmark::State& state) { NationalKeyPair(state, 4, false); }
void BM_NationalCurveCheck_M257(benchmark::State& state) { NationalKeyPair(state, 2, true); }
void BM_NationalCurveCheck_M431(benchmark::State& state) { NationalKeyPair(state, 4, true); }
void BM_NationalSignature_M431(benchmark::State& state) { NationalSignature(state, 4); }

void OpenSSLKey(benchmark::State& state, int id, int bits, const char* pszCurve) {
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(id, nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
              (bits == 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) > 0) &&
              (pszCurve == nullptr || EVP_PKEY_CTX_set_group_name(ctx, pszCurve) > 0) &&
              EVP_PKEY_keygen(ctx, &key) > 0;
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
      state.SkipWithError("OpenSSL failed");
      return;
    }
  }
}
void BM_OpenSSL_RSA_2048(benchmark::State& state) { OpenSSLKey(state, EVP_PKEY_RSA, 2048, nullptr); }
void BM_OpenSSL_RSA_3072(benchmark::State& state) { OpenSSLKey(state, EVP_PKEY_RSA, 3072, nullptr); }
void BM_OpenSSL_P256(benchmark::State& state) { OpenSSLKey(state, EVP_PKEY_EC, 0, "P-256"); }

// One ECDSA P-256 signature with SHA-256 over 300 bytes, a request body's size.
void BM_OpenSSL_P256_Sign(benchmark::State& state) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  std::vector<unsigned char> body(300, 0x30), signature(80);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = signature.size();
    const bool ok = key != nullptr && ctx != nullptr &&
                    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) > 0 &&
                    EVP_DigestSign(ctx, signature.data(), &n, body.data(), body.size()) > 0;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
      state.SkipWithError("OpenSSL failed");
      break;
    }
  }
  EVP_PKEY_free(key);
}

BENCHMARK(BM_NationalKey_M257)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalContainerWrite_M257)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalSignature_M257)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalKeyPair_M257)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalCurveCheck_M257)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalKey_M431)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalSignature_M431)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalKeyPair_M431)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NationalCurveCheck_M431)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RSAKey_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_RSA_2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RSAKey_3072)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_RSA_3072)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ECDSAKey_P256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_P256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_P256_Sign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ECDSAContainerWrite_P256)->Unit(benchmark::kMillisecond);

}  // namespace
