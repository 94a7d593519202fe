// A store folder of 10,000 certificates (about 12 MB, made at start with
// OpenSSL and removed at the end): opening it, per certificate, against
// OpenSSL reading and parsing the same files; and 100,000 lookups by subject
// key identifier.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../formats/FormatsEnvironment.h"
#include "certificates/stores/FSCertificates.h"
#include "formats/SPKIFormats.h"

namespace {

// Measures opening a folder of certificates as a store, parsing the same files with OpenSSL, and
// finding entries by key identifier. StoreFolder makes the certificates once and remembers their
// paths, identifiers and total size; Environment supplies the formats object the stores need. Both
// are built on first use through Env() and Folder(), before the timed loops, and destroyed at
// exit. Each row first checks that all the files were made, since its per-item figures divide by
// the fixed count.
constexpr int kCertificates = 10000;
constexpr int kLookups = 100000;

using Bytes = std::vector<uint8_t>;

// SPKIFormats over the providers and the formats library.
struct Environment : FormatsEnvironment {
  SPKIFormats* formats = nullptr;
  Environment() {
    // Left null when the base could not be set up; rows that need it test ok first.
    if (ok) formats = new SPKIFormats(&csp, &cspi, library);
  }
  // Runs before the base class is torn down, so the formats object goes while the providers it was
  // given still exist.
  ~Environment() { delete formats; }
};

// The folder of certificates: an RSA-2048 subject key (as most stored
// certificates carry), each certificate with its own serial, subject and
// subject key identifier, signed by one P-256 CA key.
struct StoreFolder {
  std::string dir;
  std::vector<std::string> files;
  std::vector<Bytes> keyIDs;
  size_t bytes = 0;

  StoreFolder() {
    char path[] = "/tmp/ovbenchstoreXXXXXX";
    // Returning here leaves files empty, and the rows' size check then skips them.
    if (!mkdtemp(path)) return;
    dir = path;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* subjectKey = EVP_RSA_gen(2048);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "C", MBSTRING_ASC, (const unsigned char*)"UA", -1, -1, 0);
    X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_ASC, (const unsigned char*)"Benchmark Authority", -1, -1, 0);
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC, (const unsigned char*)"Benchmark CA", -1, -1, 0);
    for (int i = 0; i < kCertificates; ++i) {
      X509* x = X509_new();
      // The field counts from zero, so 2 means version 3, the one that allows extensions.
      X509_set_version(x, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(x), 100000 + i);
      X509_set_issuer_name(x, issuer);
      X509_NAME* subject = X509_NAME_new();
      const std::string cn = "Benchmark Subject " + std::to_string(i);
      X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC, (const unsigned char*)"UA", -1, -1, 0);
      X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, (const unsigned char*)"Benchmark Organisation", -1,
                                 -1, 0);
      X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_ASC, (const unsigned char*)"Certificates Department", -1,
                                 -1, 0);
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, (const unsigned char*)cn.c_str(), -1, -1, 0);
      X509_set_subject_name(x, subject);
      X509_NAME_free(subject);
      X509_gmtime_adj(X509_getm_notBefore(x), -3600);
      X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
      X509_set_pubkey(x, subjectKey);
      // Random identifiers, not hashes of the key: all the certificates share one subject key, so
      // hashes would all be equal and a look-up could not tell them apart.
      Bytes id(20);
      RAND_bytes(id.data(), 20);
      ASN1_OCTET_STRING* ski = ASN1_OCTET_STRING_new();
      ASN1_OCTET_STRING_set(ski, id.data(), 20);
      // The extension holds its own encoding of the value, so ski is freed straight after.
      X509_add1_ext_i2d(x, NID_subject_key_identifier, ski, 0, 0);
      ASN1_OCTET_STRING_free(ski);
      X509V3_CTX ctx;
      X509V3_set_ctx(&ctx, nullptr, x, nullptr, nullptr, 0);
      // The first element names the pair type, which lets the others be plain braces.
      for (auto [nid, value] : {std::pair<int, const char*>{NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                                {NID_ext_key_usage, "clientAuth,emailProtection"},
                                {NID_crl_distribution_points, "URI:http://crl.benchmark.example/full.crl"},
                                {NID_certificate_policies, "1.2.804.2.1.1.1.2.2"},
                                {NID_info_access, "OCSP;URI:http://ocsp.benchmark.example/services/ocsp/,"
                                                  "caIssuers;URI:http://ca.benchmark.example/certificates/ca.p7b"},
                                {NID_subject_alt_name, "email:subject@benchmark.example,DNS:subject.benchmark.example"},
                                {NID_freshest_crl, "URI:http://crl.benchmark.example/delta.crl"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores a copy, so ext is still ours to free; the comma keeps both calls
        // under the if.
        if (ext) X509_add_ext(x, ext, -1), X509_EXTENSION_free(ext);
      }
      // Signed last, because the signature covers every field and extension set above.
      X509_sign(x, caKey, EVP_sha256());
      unsigned char* der = nullptr;
      const int n = i2d_X509(x, &der);
      X509_free(x);
      // A certificate that could not be encoded is left out of files, so the count falls short and
      // the rows skip.
      if (n <= 0) continue;
      const std::string file = dir + "/c" + std::to_string(i) + ".cer";
      FILE* f = fopen(file.c_str(), "wb");
      if (f) fwrite(der, 1, (size_t)n, f), fclose(f);
      OPENSSL_free(der);
      files.push_back(file);
      // Padded with zeros from 20 to 32 bytes, because FindByKeyID is handed a bare pointer with
      // no length.
      id.resize(32, 0);
      keyIDs.push_back(id);
      bytes += (size_t)n;
    }
    X509_NAME_free(issuer);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(subjectKey);
  }
  ~StoreFolder() {
    // rmdir removes only an empty folder, so the files must go first.
    for (const std::string& f : files) unlink(f.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

Environment& Env() {
  static Environment e;
  return e;
}
StoreFolder& Folder() {
  static StoreFolder f;
  return f;
}

void BM_OpenStore(benchmark::State& state) {
  if (!Env().ok || Folder().files.size() != kCertificates) return state.SkipWithError("no environment or folder");
  for (auto _ : state) {
    // A new store for each pass, so nothing read by an earlier one is reused.
    FSCertificates store(Env().formats);
    if (store.Open(Folder().dir.c_str(), FALSE, FALSE) != 0) return state.SkipWithError("open failed");
    // Counting and closing are kept out of the figure; the count proves that the open really read
    // everything.
    state.PauseTiming();
    DWORD n = 0;
    store.GetCount(&n, FALSE, 0, 0);
    if (n != kCertificates) return state.SkipWithError("not every certificate was read");
    store.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCertificates);
  state.counters["MB"] = (double)Folder().bytes / 1e6;
  // The two flags turn the count into time per item: a pass of 1 s over 10,000 certificates shows
  // as 100 microseconds.
  state.counters["per_certificate"] =
      benchmark::Counter((double)kCertificates, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Three passes are fixed by hand, as each one reads all 10,000 files.
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond)->Iterations(3);

// What OpenSSL takes to read and parse the same files.
void BM_OpenSSLParse(benchmark::State& state) {
  if (Folder().files.size() != kCertificates) return state.SkipWithError("no folder");
  for (auto _ : state) {
    for (const std::string& file : Folder().files) {
      std::ifstream in(file, std::ios::binary);
      // The extra parentheses keep this from being read as a function declaration.
      Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // d2i_X509 moves the pointer it is given, so der's own start is not passed directly.
      const unsigned char* p = der.data();
      X509* x = d2i_X509(nullptr, &p, (long)der.size());
      if (!x) return state.SkipWithError("openssl could not parse");
      benchmark::DoNotOptimize(X509_get_subject_name(x));
      X509_free(x);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCertificates);
  state.counters["per_certificate"] =
      benchmark::Counter((double)kCertificates, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenSSLParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindByKeyID(benchmark::State& state) {
  if (!Env().ok || Folder().files.size() != kCertificates) return state.SkipWithError("no environment or folder");
  // Static, because the library may call this function several times while it settles the number
  // of iterations; the folder is then opened only once. It is built after Env(), so at exit it is
  // destroyed before the formats object it uses.
  static FSCertificates store(Env().formats);
  if (!store.IsOpened() && store.Open(Folder().dir.c_str(), FALSE, FALSE) != 0)
    return state.SkipWithError("open failed");
  // A fixed seed gives the same order of look-ups in every run.
  std::mt19937 random(7);
  std::vector<const BYTE*> wanted;
  // The pointers lead into keyIDs, which no longer changes once the folder is built. With 100,000
  // draws from 10,000 identifiers, each comes up about ten times.
  for (int i = 0; i < kLookups; ++i) wanted.push_back(Folder().keyIDs[random() % kCertificates].data());
  for (auto _ : state) {
    for (const BYTE* id : wanted) {
      FSCertificateEntry* e = nullptr;
      if (store.FindByKeyID(nullptr, id, &e, nullptr) != 0) return state.SkipWithError("not found");
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  // Inverted as in the rows above: 100,000 look-ups in 10 ms show as 100 ns each.
  state.counters["per_lookup"] =
      benchmark::Counter((double)kLookups, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindByKeyID)->Unit(benchmark::kMillisecond);

}  // namespace
