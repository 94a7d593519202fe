/*
 * Lets tests watch a CSP facade from both sides: the fake provider libraries log the calls it
 * makes downwards, and the doubles here stand in for the random source, key device and national
 * key object handed to it. The fixture loads the same libraries as the facade, so both share one
 * log per library, cleared just before the facade is initialised. A test scripts a failure or sets
 * a flag on a double, drives the facade, then reads back counts and arguments. The doubles record
 * pointer values, not the bytes behind them.
 */
#pragma once
// Test support for CSP: the facade over the fake provider libraries, the
// fakes' call logs, and recording random sources and key devices.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

namespace csptest {

// Fake library names, relative to the suite's library directory.
inline const char* FullBase() { return "csptest/full/algobase.dylib"; }
inline const char* FullExtension() { return "csptest/full/algoext.dylib"; }

// The call log of one fake library (loaded by name, shared with CSP).
class FakeLog {
 public:
  FakeLog(const char* pszLibrary, const char* pszPrefix) : m_hModule(LoadLibrary(pszLibrary)), m_sPrefix(pszPrefix) {}
  ~FakeLog() {
    // Gives back the reference taken in the constructor; a library that failed to load has none to
    // release.
    if (m_hModule) FreeLibrary(m_hModule);
  }
  bool Loaded() const { return m_hModule != nullptr; }
  HMODULE Module() const { return m_hModule; }
  void Reset() { Call<void (*)()>("Reset")(); }
  int Calls(const char* pszName) { return Call<int (*)(const char*)>("Calls")(pszName); }
  uintptr_t Arg(const char* pszName, int n) { return Call<uintptr_t (*)(const char*, int)>("Arg")(pszName, n); }
  // Makes the entry point fail for the next nTimes calls (-1: always).
  void SetFail(const char* pszName, int nTimes) {
    Call<void (*)(const char*, int, int, int)>("SetFail")(pszName, 0, nTimes, 0);
  }

 private:
  template <class F>
  F Call(const char* pszSuffix) {
    // The exported name is the prefix followed by the suffix, so "FakeBase" and "Calls" look up
    // FakeBaseCalls. A missing export throws here, which fails the test at once instead of calling
    // through a null pointer.
    F f = reinterpret_cast<F>(GetProcAddress(m_hModule, (m_sPrefix + pszSuffix).c_str()));
    if (!f) throw std::runtime_error("fake control entry point missing");
    return f;
  }
  HMODULE m_hModule;
  std::string m_sPrefix;
};

// A random source that counts its draws; it fails while bFail is set.
class CountingSource : public IRandomSource {
 public:
  BOOL GenerateSequence(BYTE* pBuffer, DWORD dwLength) override {
    // Counted before the failure check, so a refused draw counts too.
    ++nDraws;
    if (bFail) return FALSE;
    // The draw number is mixed in so that successive draws differ but stay predictable: the first
    // draw starts 0xA4, 0xA3 and the second starts 0xA7.
    for (DWORD i = 0; i < dwLength; ++i) pBuffer[i] = static_cast<BYTE>(0xA5 ^ (i * 7) ^ nDraws);
    return TRUE;
  }
  int nDraws = 0;
  bool bFail = false;
};

// A key device that records which operation was called with what, and
// answers capability queries from a list.
class RecordingDevice : public IKeyDevice {
 public:
  struct Call {
    int nOperation;
    std::vector<const void*> args;
  };
  std::vector<Call> calls;
  std::vector<DWORD> answeredCodes;  // capability codes answered with yes
  bool bRefuse = false;

  int Count(int nOperation) const {
    int n = 0;
    for (auto& c : calls) n += c.nOperation == nOperation;
    return n;
  }
  // Searches from the newest call backwards. The pointer goes into the calls vector, so the next
  // recorded call may invalidate it.
  const Call* Last(int nOperation) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->nOperation == nOperation) return &*it;
    return nullptr;
  }

  BOOL Generate(int nOperation, DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) {
    calls.push_back({nOperation, {p, r, pub}});
    // A zero M marks a capability query: the code is taken from the record's Value and looked up
    // in answeredCodes, and bRefuse plays no part. The query is already logged, so Count includes
    // it with the real generations.
    if (p->M == 0) {
      for (DWORD c : answeredCodes)
        if (c == r->Value) return TRUE;
      return FALSE;
    }
    // The key is filled in even when the device is about to refuse, so a test must go by the
    // return value and not by the buffer.
    if (pub) memset(pub, 0x42, DSTU4145_PUBLIC_KEY_SIZE);
    return !bRefuse;
  }
  BOOL Done(int nOperation, std::vector<const void*> args) {
    // Logged before bRefuse is applied, so refused operations can be counted as well.
    calls.push_back({nOperation, std::move(args)});
    return !bRefuse;
  }
  BOOL GenerateKeys(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) override { return Generate(0, p, r, pub); }
  BOOL GenerateKeyAgreementKeys(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) override {
    return Generate(1, p, r, pub);
  }
  BOOL SignHash(const void* p, DSTU4145ParametersRecord* r, const BYTE* h, BYTE* s) override { return Done(2, {p, r, h, s}); }
  BOOL WrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, BYTE* ukm, BYTE* key, DWORD,
                     BYTE* mac) override {
    return Done(3, {p, r, peer, ukm, key, mac});
  }
  BOOL UnwrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, const BYTE* ukm, BYTE* key,
                       DWORD, const BYTE* mac) override {
    // Copied during the call because args keeps just the pointer, and the caller's parameters may
    // be gone or changed when the test looks.
    lastUnwrapWord = p->A;
    return Done(4, {p, r, peer, ukm, key, mac});
  }
  BOOL CheckPrivateKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* pub) override { return Done(5, {p, r, pub}); }
  BOOL CheckKeyAgreementPrivateKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* pub) override {
    return Done(6, {p, r, pub});
  }
  BOOL PassValues(void* a, void* b, void* c, void* d) override { return Done(7, {a, b, c, d}); }
  BOOL GetKeyDataValue(BYTE* v) override {
    memset(v, 0x17, 32);
    return Done(8, {v});
  }
  BOOL ECDHUAWrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD, const BYTE*,
                           DWORD, const BYTE*, const BYTE*, BYTE*, BYTE*) override {
    return Done(9, {p, r, peer});
  }
  BOOL ECDHUAUnwrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD, const BYTE*,
                             DWORD, const BYTE*, const BYTE*, BYTE*, BYTE*) override {
    lastUnwrapWord = p->A;
    return Done(10, {p, r, peer});
  }
  BOOL Reserved11() override { return FALSE; }
  BOOL Reserved12() override { return FALSE; }
  BOOL Reserved13() override { return FALSE; }
  BOOL Reserved14() override { return FALSE; }
  BOOL Reserved15() override { return FALSE; }
  BOOL Reserved16() override { return FALSE; }
  BOOL Reserved17() override { return FALSE; }
  BOOL Reserved18() override { return FALSE; }
  BOOL Reserved19() override { return FALSE; }
  BOOL GetPublicKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) override { return Done(20, {p, r, pub}); }
  BOOL GetKeyAgreementPublicKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) override {
    return Done(21, {p, r, pub});
  }
  BOOL CoupleMakeSignS(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* R, const BYTE* v, BYTE* S) override {
    // The output is written whatever bRefuse says; a null S is tolerated and still logged.
    if (S) memset(S, 0x33, DSTU4145_COUPLE_VALUE_BYTES);
    return Done(22, {p, r, R, v, S});
  }
  BOOL SignHashEx(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, DWORD, const BYTE* h, BYTE* s) override {
    return Done(23, {p, r, h, s});
  }
  BOOL ECDHKDFWrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD, const BYTE*,
                            DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD*) override {
    return Done(24, {p, r, peer});
  }
  BOOL ECDHKDFUnwrapSharedKey(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, const BYTE* peer, DWORD, const BYTE*,
                              DWORD, const BYTE*, DWORD, const BYTE*, BYTE*, DWORD*) override {
    return Done(25, {p, r, peer});
  }
  uint32_t lastUnwrapWord = 0;
};

// A national key object: its parameter interface holds a set of a kind, and
// records what is declared and stored.
class NationalKey : public IPKIParameterSet {
 public:
  DWORD AddRef() override { return ++refs; }
  // Does not delete at zero, so the object can be a local or a fixture member and a test can
  // compare refs with its starting value of 1.
  DWORD Release() override { return --refs; }
  DWORD QueryInterface(DWORD id, void** pp) override {
    // A refusal returns 1 without touching the output pointer or the count; a success returns 0
    // and adds a reference that the caller has to release.
    if (id != PKI_IID_PARAMETER_SET || !answers) return 1;
    ++refs;
    *pp = static_cast<IPKIParameterSet*>(this);
    return 0;
  }
  DWORD StoreSet(const AlgorithmParameterSet* p, DWORD k) override {
    // The set and kind are recorded even when refuseStore makes the call report failure.
    stored = *p;
    storedKind = k;
    return refuseStore ? 1 : 0;
  }
  DWORD GetKind() override { return kind; }
  DWORD GetSet(DWORD, AlgorithmParameterSet* p) override {
    *p = held;
    // The held set has been copied out by now, so failRead yields a filled buffer together with an
    // error code.
    return failRead ? 1 : 0;
  }
  DWORD DeclareKind(DWORD k) override {
    declared = k;
    return 0;
  }
  int refs = 1;
  bool answers = true, failRead = false, refuseStore = false;
  DWORD kind = 0x0B, declared = 0, storedKind = 0;
  AlgorithmParameterSet held = {}, stored = {};
};

// Parameters that the fake provider accepts, and an empty record.
inline DSTU4145Parameters SomeParameters() {
  DSTU4145Parameters p = {};
  // M must be neither 0 nor 0xDEAD, which the fake algobase refuses; 0 would also turn a
  // RecordingDevice generation into a capability query.
  p.A = 1;
  p.M = 163;
  p.B[0] = 0x1234;
  return p;
}

// A facade initialised over the full fakes, with the fakes' logs.
class FakeCSPTest : public ::testing::Test {
 protected:
  FakeCSPTest() : base(FullBase(), "FakeBase"), ext(FullExtension(), "FakeExt") {}
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so the log calls below and in
    // tests can rely on both modules.
    ASSERT_TRUE(base.Loaded() && ext.Loaded()) << "fake provider libraries not built";
    base.Reset();
    ext.Reset();
    // Runs after the resets, so calls made by Initialize stay in the logs. A test that counts from
    // zero has to reset them again.
    ASSERT_EQ(csp.Initialize(), CSP_OK);
  }
  // Declared before csp, so they are destroyed after it: the fixture's own references keep both
  // libraries loaded while the facade shuts down.
  FakeLog base, ext;
  CSP csp{FullBase(), FullExtension()};
};

}  // namespace csptest
