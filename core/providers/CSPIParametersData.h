#pragma once
// Built-in data of the international parameter store. Numbers are
// big-endian hex texts; the store turns them into algointl's records.

#include "winport.h"

struct CSPIStandardRSA {
  DWORD dwModulusBits;
  DWORD dwHashBits;
  const char* pszName;  // in the library's 8-bit code page (1251)
  const char* pszOID;
};

struct CSPIStandardDSA {
  DWORD dwPBits;
  DWORD dwQBits;
  DWORD dwHashBits;
  const char* pszName;
  const char* pszOID;
  const char* pszP;
  const char* pszQ;
  const char* pszG;
};

struct CSPIStandardCurve {
  DWORD dwFieldBits;
  DWORD dwHashBits;
  const char* pszName;
  const char* pszOID;
  const char* pszP;
  const char* pszA;
  const char* pszB;
  const char* pszGx;
  const char* pszGy;
  const char* pszN;
};

extern const CSPIStandardRSA g_StandardRSASizes[4];
extern const CSPIStandardDSA g_StandardDSAGroups[3];
extern const CSPIStandardCurve g_StandardECDSACurves[11];
