// Signing and verifying through the C interface of a started library, with
// the national M257 signer of the signing tests' authority and an ECDSA
// P-256 signer made here, beside OpenSSL's CMS_sign and CMS_verify of the
// same data with the same ECDSA key, and OVCtxVerifyData on a library
// context beside OVVerifyData. The signers' certificates are in the
// file store; after the first check their status comes from the status
// cache. The GOST 34.311 hash of the data alone shows how much of the
// national figures is hashing.

#include <benchmark/benchmark.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/stores/FSCertificates.h"
#include "cms/CryptoServices.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SigningTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

IPKIPrivateKey* s_pKey = nullptr;
IPKICertificate* s_pCertificate = nullptr;

HeldKey CurrentKey() {
  return s_pKey != nullptr ? HeldKey::Referencing(s_pKey, s_pCertificate) : HeldKey();
}

// With OV_BENCH_LOG_STDERR set the events log's system entries are also
// shown; they go on to the library's own writer, whose cost is part of
// every figure.
SystemLogWriter s_pfnLibraryWriter = nullptr;
void ShowAndWrite(const char* pszSource, int nPriority, const char* pszText) {
  fprintf(stderr, "%s\n", pszText);
  if (s_pfnLibraryWriter) s_pfnLibraryWriter(pszSource, nPriority, pszText);
}

Bytes Der(int (*encode)(void*, unsigned char**), void* p) {
  unsigned char* out = nullptr;
  int n = encode(p, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return b;
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate of `key` issued by `issuer` (itself when null) under
// `issuerKey`: an authority or a signer, with key identifiers.
X509* MakeCertificate(const char* pszName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial,
                      bool authority) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)pszName, -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  AddExtension(cert, &ctx, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(cert, &ctx, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation");
  AddExtension(cert, &ctx, NID_subject_key_identifier, "hash");
  AddExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, issuerKey, EVP_sha256());
  return cert;
}

// The started library and both signers, made once.
struct World {
  ovtest::TempFolder home{"ovbenchsign_"};
  cmstest::NationalPki pki;
  EVP_PKEY* ecKey = nullptr;
  X509* ecCert = nullptr;
  EVP_PKEY* ecRootKey = nullptr;
  X509* ecRoot = nullptr;
  ov::RefHolder<IPKIPrivateKey> ecdsaKey;
  ov::RefHolder<IPKICertificate> ecdsaCertificate;
  bool ok = false;

  World() {
    RegSetRegFilePath(home.Path("registry.ini").c_str());
    if (getenv("OV_BENCH_LOG_STDERR")) s_pfnLibraryWriter = SetSystemLogWriter(ShowAndWrite);
    if (!filestoretest::UseRealFileStore() || !filestoretest::WriteSettings(home.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}) ||
        OVInitialize() != 0 || !pki.Make("M257_PB"))
      return;
    // Confirmed statuses hold for the store's check interval (an hour).
    if (OVInitializeCertificateStatusCache(16, 3600) != 0) return;
    Blob ca = cmstest::AsBlob(pki.Authority().der);
    if (TheStoreCertificates()->SaveCertificate(&ca, nullptr) != 0) return;
    // An ECDSA root in the store and the signer it issues.
    ecRootKey = EVP_EC_gen("P-256");
    ecRoot = MakeCertificate("Bench ECDSA Root", ecRootKey, nullptr, ecRootKey, 1, true);
    ecKey = EVP_EC_gen("P-256");
    ecCert = MakeCertificate("Bench ECDSA Signer", ecKey, ecRoot, ecRootKey, 2, false);
    const Bytes rootDer = Der((int (*)(void*, unsigned char**))i2d_X509, ecRoot);
    Blob r = cmstest::AsBlob(rootDer);
    if (TheStoreCertificates()->SaveCertificate(&r, nullptr) != 0) return;
    const Bytes certDer = Der((int (*)(void*, unsigned char**))i2d_X509, ecCert);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(ecKey);
    const Bytes keyDer = Der((int (*)(void*, unsigned char**))i2d_PKCS8_PRIV_KEY_INFO, p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
    Blob c = cmstest::AsBlob(certDer), k = cmstest::AsBlob(keyDer);
    ok = TheStoreCertificates()->SaveCertificate(&c, nullptr) == 0 &&
         ThePKIFormats()->DecodeCertificate(&c, ecdsaCertificate.out()) &&
         ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                            ecdsaKey.outVoid()) == 0 &&
         ecdsaKey->LoadPrivateKeyInfo(&k) == 0;
    TheSigningKeyEnvironment() = {CurrentKey, [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
  }
  ~World() {
    ecdsaKey.Reset();
    ecdsaCertificate.Reset();
    pki.Clear();
    filestoretest::StopLibrary();
    X509_free(ecCert);
    EVP_PKEY_free(ecKey);
    X509_free(ecRoot);
    EVP_PKEY_free(ecRootKey);
    RegSetRegFilePath(nullptr);
    SetSystemLogWriter(nullptr);
  }
  void Use(bool national) {
    s_pKey = national ? pki.Signer().key.get() : ecdsaKey.get();
    s_pCertificate = national ? pki.Signer().cert.get() : ecdsaCertificate.get();
  }
};

World& TheWorld() {
  static World s_world;
  return s_world;
}

Bytes Data(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 131 + 7);
  return b;
}

Bytes SignHere(const Bytes& data) {
  BYTE* p = nullptr;
  DWORD n = 0;
  if (OVSignData(data.data(), data.size(), nullptr, &p, &n) != 0) return {};
  Bytes b(p, p + n);
  OVFreeMemory(p);
  return b;
}

void BM_OVSignData(benchmark::State& state, bool national) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  w.Use(national);
  const Bytes data = Data(state.range(0));
  for (auto _ : state)
    if (SignHere(data).empty()) return state.SkipWithError("OVSignData failed");
  state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_OVVerifyData(benchmark::State& state, bool national) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  w.Use(national);
  const Bytes data = Data(state.range(0)), sign = SignHere(data);
  for (auto _ : state)
    if (OVVerifyData(data.data(), data.size(), nullptr, sign.data(), sign.size(), nullptr) != 0)
      return state.SkipWithError("OVVerifyData failed");
  state.SetBytesProcessed(state.iterations() * data.size());
}

// OVCtxVerifyData on a library context over the same signature as
// BM_OVVerifyData: the context's frame is all it adds.
void BM_OVCtxVerifyData(benchmark::State& state, bool national) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  w.Use(national);
  const Bytes data = Data(state.range(0)), sign = SignHere(data);
  void* hContext = nullptr;
  if (OVCtxCreate(&hContext) != 0) return state.SkipWithError("OVCtxCreate failed");
  for (auto _ : state)
    if (OVCtxVerifyData(hContext, data.data(), data.size(), 0, sign.data(), sign.size(), nullptr) != 0) {
      OVCtxFree(hContext);
      return state.SkipWithError("OVCtxVerifyData failed");
    }
  OVCtxFree(hContext);
  state.SetBytesProcessed(state.iterations() * data.size());
}

// The GOST 34.311 hash of the data under the signer's parameters, the part
// of a national signature that grows with the data.
void BM_GOST34311Hash(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  const Bytes data = Data(state.range(0));
  BYTE hash[32];
  for (auto _ : state)
    if (HashDataGOST34311(w.pki.Signer().cert.get(), data.data(), data.size(), hash) != 0)
      return state.SkipWithError("hash failed");
  state.SetBytesProcessed(state.iterations() * data.size());
}

Bytes OpenSSLSign(World& w, const Bytes& data) {
  BIO* in = BIO_new_mem_buf(data.data(), (int)data.size());
  CMS_ContentInfo* cms = CMS_sign(w.ecCert, w.ecKey, nullptr, in, CMS_BINARY | CMS_DETACHED);
  Bytes out = cms ? Der((int (*)(void*, unsigned char**))i2d_CMS_ContentInfo, cms) : Bytes();
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  return out;
}

void BM_CMS_sign(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  const Bytes data = Data(state.range(0));
  for (auto _ : state)
    if (OpenSSLSign(w, data).empty()) return state.SkipWithError("CMS_sign failed");
  state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_CMS_verify(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  const Bytes data = Data(state.range(0)), sign = OpenSSLSign(w, data);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, w.ecRoot);
  for (auto _ : state) {
    const unsigned char* p = sign.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, (long)sign.size());
    BIO* content = BIO_new_mem_buf(data.data(), (int)data.size());
    const int good = cms && CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY | CMS_DETACHED);
    BIO_free(content);
    CMS_ContentInfo_free(cms);
    if (!good) {
      X509_STORE_free(store);
      return state.SkipWithError("CMS_verify failed");
    }
  }
  X509_STORE_free(store);
  state.SetBytesProcessed(state.iterations() * data.size());
}

// A 256 MiB file signed detached by OVSignFile with the national key (files
// of 50 MiB or more are read in pieces), beside the GOST 34.311 hash of the
// same bytes from memory; the file stays in the page cache. The peak memory
// growth while signing is a counter: it should not grow with the file. The
// hash row holds the bytes in memory, so it comes after the signing row.
constexpr size_t kLargeFileBytes = size_t(256) << 20;

const std::string& LargeFile() {
  static const std::string s_path = [] {
    const std::string path = TheWorld().home.Path("large.bin");
    FILE* f = fopen(path.c_str(), "wb");
    const Bytes piece = Data(1 << 20);
    for (size_t i = 0; f && i < kLargeFileBytes / piece.size(); ++i) fwrite(piece.data(), 1, piece.size(), f);
    if (f) fclose(f);
    return path;
  }();
  return s_path;
}

// The process's resident peak in KiB (VmHWM).
long PeakResidentKiB() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  fclose(f);
  return kib;
}

void BM_OVSignLargeFile(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  w.Use(true);
  const std::string& data = LargeFile();
  const std::string sign = w.home.Path("large.p7s");
  const long before = PeakResidentKiB();
  for (auto _ : state)
    if (OVSignFile(data.c_str(), sign.c_str(), TRUE) != 0) return state.SkipWithError("OVSignFile failed");
  state.counters["peak_growth_MiB"] = double(PeakResidentKiB() - before) / 1024;
  state.SetBytesProcessed(state.iterations() * kLargeFileBytes);
}

void BM_LargeFileHash(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) return state.SkipWithError("the library or the signers could not be set up");
  const Bytes piece = Data(1 << 20);
  Bytes whole;
  whole.reserve(kLargeFileBytes);
  for (size_t i = 0; i < kLargeFileBytes / piece.size(); ++i) whole.insert(whole.end(), piece.begin(), piece.end());
  BYTE hash[32];
  for (auto _ : state)
    if (HashDataGOST34311(w.pki.Signer().cert.get(), whole.data(), whole.size(), hash) != 0)
      return state.SkipWithError("hash failed");
  state.SetBytesProcessed(state.iterations() * kLargeFileBytes);
}

BENCHMARK_CAPTURE(BM_OVSignData, National_M257, true)->Arg(1024)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_OVVerifyData, National_M257, true)->Arg(1024)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_OVCtxVerifyData, National_M257, true)->Arg(1024);
BENCHMARK(BM_GOST34311Hash)->Arg(1024)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_OVSignData, ECDSA_P256, false)->Arg(1024)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_OVVerifyData, ECDSA_P256, false)->Arg(1024)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_OVCtxVerifyData, ECDSA_P256, false)->Arg(1024);
BENCHMARK(BM_CMS_sign)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_CMS_verify)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_OVSignLargeFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeFileHash)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
