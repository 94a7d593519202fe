// Reading a CRL of 200,000 entries made by `openssl ca -gencrl` at start
// (in a temporary folder, removed at the end): decoding, and 10,000
// look-ups by serial, each side by side with OpenSSL's d2i_X509_CRL and
// X509_CRL_get0_by_serial.

#include <benchmark/benchmark.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Crl.h"

namespace {

// Compares decoding and serial look-up in a large CRL between the asn classes and OpenSSL. The
// Fixture behind Data() writes a CA database, has the openssl tool turn it into a DER CRL and
// lists the serials to look up. Each row calls Ready() first, which builds the fixture on first
// use, outside the timed loop, and skips the row if no CRL came out. Both sides then work on the
// same bytes and the same serials.
constexpr int kEntries = 200000;
constexpr int kLookups = 10000;

struct Fixture {
  std::vector<uint8_t> der;
  std::vector<std::vector<uint8_t>> serials;  // 20-byte serials to look up, every 20th entry
  std::string dir;

  Fixture() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/ovbench_crl_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    {
      // The enclosing block closes the stream, so the whole index is on disk before openssl reads
      // it.
      std::ofstream index(dir + "/index.txt");
      for (int i = 0; i < kEntries; ++i) {
        // The serial is the base plus i * 7919 as sixteen hex digits: entry 20 adds 158,380 and
        // gets 1000000000026AAC.
        char line[160];
        // Serials of eight bytes, as CAs give them.
        snprintf(line, sizeof line, "R\t301231000000Z\t250101000000Z,keyCompromise\t%016llX\tunknown\t/CN=e%d\n",
                 0x1000000000000000ull + (unsigned long long)i * 7919, i);
        index << line;
      }
    }
    // The temporary stream is closed at the end of this statement, in time for the commands below.
    std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\ncertificate = ca.pem\n"
                                      "private_key = ca.key\ndefault_md = sha256\ndefault_crl_days = 7\n"
                                      "crlnumber = crlnumber\n";
    // Joined by &&, so the first step that fails ends the chain with a non-zero status and der
    // stays empty, which Ready() reports.
    std::string cmd = "cd " + dir +
                      " && echo 01 > crlnumber && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem"
                      " -subj /CN=Bench-CA -days 30 >/dev/null 2>&1 && openssl ca -config ca.cnf -gencrl -out crl.pem"
                      " >/dev/null 2>&1 && openssl crl -in crl.pem -outform DER -out crl.der >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return;
    std::ifstream in(dir + "/crl.der", std::ios::binary);
    der.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // 10,000 look-ups at a step of 20 end at entry 199,980, within the 200,000 written; the step,
    // formula and both constants must be changed together.
    for (int i = 0; i < kLookups; ++i) {
      std::vector<uint8_t> s(20, 0);
      unsigned long long v = 0x1000000000000000ull + (unsigned long long)(i * 20) * 7919;
      // Big-endian, right-aligned, with twelve zero bytes in front. For i = 1 the last three bytes
      // are 02 6A AC.
      for (int b = 0; b < 8; ++b) s[19 - b] = (uint8_t)(v >> (8 * b));
      serials.push_back(s);
    }
  }
  ~Fixture() {
    // dir is set only once mkdtemp has succeeded, so rm is not run on an empty path.
    if (!dir.empty()) system(("rm -rf " + dir).c_str());
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

bool Ready(benchmark::State& state) {
  if (Data().der.empty()) {
    state.SkipWithError("openssl could not make the CRL");
    return false;
  }
  return true;
}

void BM_DecodeAsnforms(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto& der = Data().der;
  // The blob only points at the fixture's bytes; the cast is there because its pointer is not
  // const.
  PKIBlob in = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  for (auto _ : state) {
    // A new object for each pass, dropped at its end, so building and freeing are timed as they
    // are in the OpenSSL row.
    asn::Ref<asn::Crl> crl(new asn::Crl);
    if (crl->Decode(&in) != 0) state.SkipWithError("decode failed");
    DWORD count = 0;
    crl->GetEntryCount(&count);
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)der.size());
}
BENCHMARK(BM_DecodeAsnforms)->Unit(benchmark::kMillisecond);

void BM_DecodeOpenSSL(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto& der = Data().der;
  for (auto _ : state) {
    // d2i_X509_CRL moves the pointer past what it read, so each pass needs a new one.
    const unsigned char* p = der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, (long)der.size());
    if (!crl) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(crl);
    X509_CRL_free(crl);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)der.size());
}
BENCHMARK(BM_DecodeOpenSSL)->Unit(benchmark::kMillisecond);

// 10,000 look-ups of listed serials on one decoded CRL; its index is made
// before the timing starts, as OpenSSL's sorting is.
void BM_LookupAsnforms(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto& der = Data().der;
  PKIBlob in = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  asn::Ref<asn::Crl> crl(new asn::Crl);
  crl->Decode(&in);
  {
    asn::Ref<IPKICRLEntry> e;
    crl->FindEntry(Data().serials[0].data(), e.out());
  }
  for (auto _ : state) {
    int found = 0;
    for (const auto& s : Data().serials) {
      asn::Ref<IPKICRLEntry> e;
      // The comparison binds before +=, so each look-up that returns 0 adds one.
      found += crl->FindEntry(s.data(), e.out()) == 0;
    }
    if (found != kLookups) state.SkipWithError("a serial was not found");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupAsnforms)->Unit(benchmark::kMicrosecond);

void BM_LookupOpenSSL(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto& der = Data().der;
  const unsigned char* p = der.data();
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, (long)der.size());
  std::vector<ASN1_INTEGER*> serials;
  for (const auto& s : Data().serials) {
    // The leading zero bytes do not change the number. The conversion to ASN1_INTEGER is done here
    // so that only the look-up is timed.
    BIGNUM* bn = BN_bin2bn(s.data(), (int)s.size(), nullptr);
    serials.push_back(BN_to_ASN1_INTEGER(bn, nullptr));
    BN_free(bn);
  }
  X509_REVOKED* r = nullptr;
  // The first look-up makes OpenSSL sort the list, which keeps that cost out of the loop.
  X509_CRL_get0_by_serial(crl, &r, serials[0]);
  for (auto _ : state) {
    int found = 0;
    // r is set to an entry the CRL still owns, so it is not freed.
    for (ASN1_INTEGER* s : serials) found += X509_CRL_get0_by_serial(crl, &r, s) != 0;
    if (found != kLookups) state.SkipWithError("a serial was not found");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  for (ASN1_INTEGER* s : serials) ASN1_INTEGER_free(s);
  X509_CRL_free(crl);
}
BENCHMARK(BM_LookupOpenSSL)->Unit(benchmark::kMicrosecond);

}  // namespace
