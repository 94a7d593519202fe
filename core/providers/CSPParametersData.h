#pragma once
// Built-in data of the national parameter store.

#include "facades/CSPTypes.h"

struct CSPStandardCurve {
  BOOL bPolynomial;
  const char* pszName;  // in the library's 8-bit code page (1251)
  const char* pszOID;
  DWORD dwBits;         // bit length of the order N
  DSTU4145Parameters Parameters;
  DSTU4145ParametersRecord Record;
};

// Ten polynomial-basis curves (index 0 to 9), then five normal-basis ones.
extern const CSPStandardCurve g_StandardCurves[15];
extern const BYTE g_bStandardSBoxes[10][64];
extern const BYTE g_bStandardDSTU7624SBox[1024];
