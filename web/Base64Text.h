#ifndef OV_WEB_BASE64TEXT_H
#define OV_WEB_BASE64TEXT_H

// The service's Base64 codec (RFC 4648 alphabet with "=" padding, never a
// line break), which carries every byte parameter and result.

#include "winport.h"

// EncodeBase64Text gives the text of the bytes as a new NUL-terminated
// array (delete[]); 0 and nothing made when cbData is 0 (callers write the
// empty string for no bytes).
BOOL EncodeBase64Text(const BYTE* pbData, DWORD cbData, char** ppszText);
// DecodeBase64Text gives the bytes as a new array (delete[]) and their
// count. It refuses a text whose length is 0 or not a multiple of 4, or
// whose "=" padding is not one or two "=" that end it; any other character
// outside the alphabet counts as 0 (IsValidBase64Text refuses those).
BOOL DecodeBase64Text(const char* pszText, BYTE** ppbData, DWORD* pcbData);
// EncodeBase64Into writes the 4 * ceil(cbData / 3) characters of the text,
// without a NUL, into the caller's buffer.
void EncodeBase64Into(const BYTE* pbData, size_t cbData, char* pszOut);
// IsValidBase64Text: 1 for a well-formed, non-empty text.
BOOL IsValidBase64Text(const char* pszText);

#endif
