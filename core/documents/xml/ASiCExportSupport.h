#ifndef OVSIGN_DOCUMENTS_XML_ASICEXPORTSUPPORT_H
#define OVSIGN_DOCUMENTS_XML_ASICEXPORTSUPPORT_H

// What the ASiC exports and their context twins share: the texts they
// report with, and the data objects' lengths as the XML binding takes them.

#include <cstring>
#include <vector>

#include "frame/FrameText.h"
#include "winport.h"

inline const char* ASiCSignFailure() { return OV_TEXT("Виникла помилка при підписі ASiC-контейнера"); }
inline const char* ASiCSignerInfoFailure() {
  return OV_TEXT("Виникла помилка при отриманні інформації про підписувача ASiC-контейнера");
}

// ASiCItemLengths: the caller's lengths, one per name of the list, as the
// binding's 64-bit array (empty for no list or no lengths).
inline std::vector<ULONGLONG> ASiCItemLengths(const char* pszNames, const DWORD* pdwLengths) {
  std::vector<ULONGLONG> lengths;
  if (pszNames == nullptr || pdwLengths == nullptr)
    return lengths;
  for (const char* psz = pszNames; *psz != '\0'; psz += strlen(psz) + 1)
    lengths.push_back(pdwLengths[lengths.size()]);
  return lengths;
}

#endif
