// Recognising a reply of the authority's CMP server: the content-type
// detector without its sender value, which the protected-message callers
// never read.

#include "formats/SPKIFormats.h"

BOOL SPKIFormats::DetectProtectedContentType(const Blob* pEncoded, DWORD* pdwSenderKind, LPSTR pszName, BYTE* pSerial,
                                             BYTE* pIdentifier, ULONGLONG* pqwIdentifierValue, DWORD* pdwFamily,
                                             DWORD* pdwKind, IPKICAMessage** ppMessage) {
  return DetectContentType(pEncoded, pdwSenderKind, nullptr, pszName, pSerial, pIdentifier, pqwIdentifierValue,
                           pdwFamily, pdwKind, ppMessage);
}
