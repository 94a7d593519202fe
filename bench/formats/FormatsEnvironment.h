/*
 * Starts both providers, loads asnforms and hands the providers to its library object, setting ok
 * only once every step has succeeded. A failed step leaves the constructor early, so users must
 * test ok before touching library.
 */
#ifndef OV_BENCH_FORMATS_FORMATSENVIRONMENT_H
#define OV_BENCH_FORMATS_FORMATSENVIRONMENT_H

// Providers and the formats library, as the library brings them up, for the
// benchmarks that go through asnforms.

#include "asnforms/PKIFormats.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

struct FormatsEnvironment {
  CSP csp;
  CSPI cspi;
  HMODULE lib = nullptr;
  PKIFinalizeProc finalize = nullptr;
  IPKIFormatsLibrary* library = nullptr;
  bool ok = false;

  FormatsEnvironment() {
    if (csp.Initialize() != 0 || csp.InitializePRNGEx(0, nullptr, nullptr, nullptr) != 0) return;
    if (cspi.Initialize() != 0 || cspi.InitializePRNG(nullptr, nullptr, nullptr) != 0) return;
    lib = LoadLibrary("asnforms.dylib");
    if (!lib) return;
    auto init = (PKIInitializeProc)GetProcAddress(lib, "PKIInitialize");
    auto get = (PKIGetInterfaceProc)GetProcAddress(lib, "PKIGetInterface");
    finalize = (PKIFinalizeProc)GetProcAddress(lib, "PKIFinalize");
    ok = init && get && finalize && init() == 0 && get(&library) == 0 && library->SetCSP(&csp) == 0 &&
         library->SetCSPI(&cspi) == 0;
  }
  ~FormatsEnvironment() {
    // The providers are detached first because csp and cspi are members, destroyed only after this
    // body ends.
    if (library) {
      library->SetCSP(nullptr);
      library->SetCSPI(nullptr);
      library->Release();
    }
    // Runs before FreeLibrary because the pointer leads into the loaded module.
    if (finalize) finalize();
    if (lib) FreeLibrary(lib);
  }
  // A copy would release library and unload the module a second time.
  FormatsEnvironment(const FormatsEnvironment&) = delete;
  FormatsEnvironment& operator=(const FormatsEnvironment&) = delete;
};

#endif
