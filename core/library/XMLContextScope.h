#ifndef OVSIGN_LIBRARY_XMLCONTEXTSCOPE_H
#define OVSIGN_LIBRARY_XMLCONTEXTSCOPE_H

// The XML scope of a context export: the binding's ovdsig and factory, the
// context's formats object for the results; and what a signature-algorithm
// code of the ASiC and XAdES context exports asks of their bodies.

#include "contexts/ContextKeyFrame.h"
#include "contexts/OVContext.h"
#include "documents/xml/XMLLibraryBinding.h"

inline XMLScope ContextXMLScope(const OVContext& context) {
  XMLScope scope = XMLLibraryScope();
  scope.pFormats = context.GetPKIFormats();
  return scope;
}

// The key kind the signing certificate carries and the hash (SHA-256 for
// RSA and ECDSA, the national ones by the code).
struct XMLContextAlgorithm {
  ULONGLONG qwCode;
  DWORD dwKeyKind;
  ULONGLONG qwHashFamily;
  DWORD dwHashSize;
};

// XMLContextAlgorithmOf: the code's row, or null for a code outside 1 to 4.
inline const XMLContextAlgorithm* XMLContextAlgorithmOf(ULONGLONG qwCode) {
  static const XMLContextAlgorithm s_algorithms[] = {
      {kCtxAlgorithmDSTU4145, PKI_KEY_NATIONAL, 1, 0},
      {kCtxAlgorithmRSA, PKI_KEY_RSA, 2, 32},
      {kCtxAlgorithmECDSA, PKI_KEY_ECDSA, 2, 32},
      {kCtxAlgorithmDSTU4145DSTU7564, PKI_KEY_NATIONAL, 3, 32},
  };
  for (const XMLContextAlgorithm& a : s_algorithms)
    if (a.qwCode == qwCode)
      return &a;
  return nullptr;
}

#endif
