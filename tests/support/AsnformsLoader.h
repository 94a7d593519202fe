#pragma once
// asnforms loaded from the built libraries by file name, as the system loads
// it, for tests that reach it only through its entry points. Needs the
// platform headers on the include path.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "asnforms/PKIFormats.h"

namespace ovtest {

class AsnformsLoader {
 public:
  AsnformsLoader() = default;
  AsnformsLoader(const AsnformsLoader&) = delete;
  AsnformsLoader& operator=(const AsnformsLoader&) = delete;
  ~AsnformsLoader() { Unload(); }

  // Loads and initializes the library; a failure fails the current test and
  // leaves Interface() null.
  void Load() {
    m_h = dlopen(OV_LIB_DIR "/libasnforms.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_h, nullptr);
    auto init = (PKIInitializeProc)dlsym(m_h, "PKIInitialize");
    auto get = (PKIGetInterfaceProc)dlsym(m_h, "PKIGetInterface");
    m_fini = (PKIFinalizeProc)dlsym(m_h, "PKIFinalize");
    ASSERT_TRUE(init && get && m_fini);
    init();
    ASSERT_EQ(get(&m_lib), 0u);
  }
  // Releases the interface, finalizes and unloads; safe after a failed Load.
  void Unload() {
    if (m_lib) m_lib->Release();
    if (m_fini) m_fini();
    if (m_h) dlclose(m_h);
    m_lib = nullptr;
    m_fini = nullptr;
    m_h = nullptr;
  }
  IPKIFormatsLibrary* Interface() const { return m_lib; }

 private:
  void* m_h = nullptr;
  PKIFinalizeProc m_fini = nullptr;
  IPKIFormatsLibrary* m_lib = nullptr;
};

}  // namespace ovtest
