#ifndef OVSIGN_PROVIDERS_PROVIDERSTARTUP_H
#define OVSIGN_PROVIDERS_PROVIDERSTARTUP_H

// How the library frame brings the two provider facades up and down. The
// frame calls these in its fixed start order and only from under its
// initialisation lock.

#include "winport.h"

class CSP;
class CSPI;

// The process-wide facades: null until OVInitialize has created them and
// again after OVFinalize.
extern CSP* s_pCSP;
extern CSPI* s_pCSPI;

// CSPCreateAndInitialize creates s_pCSP, initialises it and gives it the
// library's default random generator. Returns 0, 3 when the national
// provider libraries cannot be loaded or initialised, or 34 when the random
// generator cannot be set up. On failure s_pCSP is null and nothing stays
// loaded.
DWORD CSPCreateAndInitialize();

// CSPDestroy deletes s_pCSP (if any) and clears it.
void CSPDestroy();

// CSPICreateAndInitialize creates s_pCSPI, initialises it and its random
// generator. Returns 0, or 3 when either fails; on failure s_pCSPI is null and
// nothing stays loaded.
DWORD CSPICreateAndInitialize();

// CSPIDestroy deletes s_pCSPI (if any) and clears it.
void CSPIDestroy();

#endif
