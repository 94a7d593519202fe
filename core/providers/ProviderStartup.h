#ifndef OVSIGN_PROVIDERS_PROVIDERSTARTUP_H
#define OVSIGN_PROVIDERS_PROVIDERSTARTUP_H

// How the library frame brings the two provider facades up and down. The
// frame calls these in its fixed start order and only from under its
// initialisation lock.

#include <new>

#include "winport.h"

class CSP;
class CSPI;

// ProviderFacades owns the process-wide facades; the functions below are the
// only ones that set them.
class ProviderFacades {
 public:
  // National and International return the facades: null until OVInitialize
  // has created them and again after OVFinalize.
  static CSP* National() { return s_Facades.m_pCSP; }
  static CSPI* International() { return s_Facades.m_pCSPI; }

 private:
  friend DWORD CSPCreateAndInitialize();
  friend void CSPDestroy();
  friend DWORD CSPICreateAndInitialize();
  friend void CSPIDestroy();

  // Create makes a facade and runs `setup` on it (0 or a result code); the
  // facade reaches `slot` only when setup succeeds, else it is deleted.
  template <typename Facade, typename Setup>
  static DWORD Create(Facade*& slot, Setup setup) {
    Facade* pFacade = new (std::nothrow) Facade();
    if (!pFacade) return 3;
    const DWORD rc = setup(*pFacade);
    if (rc != 0) {
      delete pFacade;
      return rc;
    }
    slot = pFacade;
    return 0;
  }

  template <typename Facade>
  static void Destroy(Facade*& slot) {
    delete slot;
    slot = nullptr;
  }

  static ProviderFacades s_Facades;
  CSP* m_pCSP = nullptr;
  CSPI* m_pCSPI = nullptr;
};

// CSPCreateAndInitialize creates the national facade, initialises it and gives it the
// library's default random generator. Returns 0, 3 when the national
// provider libraries cannot be loaded or initialised, or 34 when the random
// generator cannot be set up. On failure National() is null and nothing
// stays loaded.
DWORD CSPCreateAndInitialize();

// CSPDestroy deletes the national facade (if any) and clears it.
void CSPDestroy();

// CSPICreateAndInitialize creates the international facade, initialises it
// and its random generator. Returns 0, or 3 when either fails; on failure
// International() is null and nothing stays loaded.
DWORD CSPICreateAndInitialize();

// CSPIDestroy deletes the international facade (if any) and clears it.
void CSPIDestroy();

#endif
