/*
 * Converts 32-byte key identifiers to and from NUL-separated hexadecimal lists, leaving the digits
 * of an item to the formats adapter. The writer sizes one block up front and fills it at a fixed
 * stride; the reader walks to the empty item and then compares the count.
 */
#include "contexts/KeyIdentifierTexts.h"

#include <cstring>

#include "formats/SPKIFormats.h"
#include "ovsign.h"

bool ParseKeyIDText(SPKIFormats* pFormats, const char* pszText, BYTE* pKeyID) {
  return pFormats != nullptr && pszText != nullptr && pFormats->ParseKeyIDHex(pszText, pKeyID) != FALSE;
}

DWORD MakeKeyIDList(SPKIFormats* pFormats, const BYTE* pIDs, DWORD dwCount, char** ppszList) {
  *ppszList = nullptr;
  // Each item with its NUL, then the empty item.
  const size_t cbList = size_t(dwCount) * (kKeyIDTextChars + 1) + 1;
  // Two identifiers take 2 * 97 + 1 = 195 bytes; none still take one, for the empty item.
  auto* pszList = static_cast<char*>(pFormats->AllocMemory(cbList));
  if (pszList == nullptr)
    return OV_ERROR_MEMORY;
  char* p = pszList;
  for (DWORD i = 0; i < dwCount; ++i) {
    // The stride of 97 holds only for texts of exactly 96 characters.
    if (!pFormats->FormatKeyIDHex(pIDs + kKeyIDBytes * i, TRUE, p) || strlen(p) != kKeyIDTextChars) {
      pFormats->FreeMemory(pszList);
      return OV_ERROR_DATA_FORMAT;
    }
    p += kKeyIDTextChars + 1;
  }
  *p = '\0';
  *ppszList = pszList;
  return 0;
}

DWORD ParseKeyIDList(SPKIFormats* pFormats, const char* pszList, DWORD dwCount, std::vector<BYTE>* pIDs) {
  pIDs->clear();
  if (pszList == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  DWORD dwItems = 0;
  for (const char* p = pszList; *p != '\0'; p += strlen(p) + 1) {
    BYTE id[kKeyIDBytes];
    if (!ParseKeyIDText(pFormats, p, id))
      return OV_ERROR_DATA_FORMAT;
    pIDs->insert(pIDs->end(), id, id + kKeyIDBytes);
    ++dwItems;
  }
  if (dwItems != dwCount) {
    pIDs->clear();
    return OV_ERROR_BAD_PARAMETER;
  }
  return 0;
}
