#ifndef OVSIGN_CONTEXTS_KEYIDENTIFIERTEXTS_H
#define OVSIGN_CONTEXTS_KEYIDENTIFIERTEXTS_H

// Public-key identifiers (32 bytes) as the key exports of the context API
// take and give them: one text of 32 upper-case hexadecimal pairs each
// followed by a blank (96 characters), and lists of such texts, each ended
// by NUL, the list ended by an empty item. Input texts may be shorter:
// their digits are right-aligned, the missing leading bytes zero.

#include <vector>

#include "winport.h"

class SPKIFormats;

const size_t kKeyIDBytes = 32;
const size_t kKeyIDTextChars = 96;

// ParseKeyIDText: false for a null text or one that is not hexadecimal
// pairs with single blanks.
bool ParseKeyIDText(SPKIFormats* pFormats, const char* pszText, BYTE* pKeyID);

// MakeKeyIDList: the list text of dwCount identifiers (back to back in
// pIDs) as one block of the formats adapter (freed with its FreeMemory).
// 0; 6 out of memory; 33 an identifier that cannot be written.
DWORD MakeKeyIDList(SPKIFormats* pFormats, const BYTE* pIDs, DWORD dwCount, char** ppszList);

// ParseKeyIDList: every item of a list text into *pIDs, back to back; the
// list must hold exactly dwCount items. 0; 2 a null list or another number
// of items; 33 an item that is no identifier. The scan ends at the empty
// item, so the caller's list must have one.
DWORD ParseKeyIDList(SPKIFormats* pFormats, const char* pszList, DWORD dwCount, std::vector<BYTE>* pIDs);

#endif
