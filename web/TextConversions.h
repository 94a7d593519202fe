#ifndef OV_WEB_TEXTCONVERSIONS_H
#define OV_WEB_TEXTCONVERSIONS_H

// Conversions between the service's wide texts (32-bit characters) and
// 8-bit texts in a code page, through winport's MultiByteToWideChar and
// WideCharToMultiByte. Every result is a new array (delete[]) or the
// caller's buffer; a failure leaves nothing allocated behind.
//
// A conversion fails rather than change the text: bytes that are not UTF-8,
// and characters the target code page cannot hold, are refused instead of
// becoming U+FFFD or "?". Byte 0x98, which Windows-1251 leaves without a
// character, reads as U+0098 and U+0098 writes back as 0x98 (winport's rule,
// as Win32's), so an 8-bit text keeps every byte through its wide form.

#include "winport.h"

// UTF8ToWideText converts exactly cbText bytes of UTF-8 (no terminator
// needed) into a new NUL-terminated wide text; 0 when they give no
// character or are not UTF-8.
BOOL UTF8ToWideText(const char* pbText, DWORD cbText, wchar_t** ppwszText);
// WideToUTF8Text converts a NUL-terminated wide text into a new UTF-8 buffer
// that holds a terminating NUL; *pcbText counts the NUL unless
// bWithoutTerminator is set.
BOOL WideToUTF8Text(const wchar_t* pwszText, char** ppbText, DWORD* pcbText, BOOL bWithoutTerminator);
// MultiByteToWideText converts a NUL-terminated 8-bit text (null counts as
// "") into a new wide text.
BOOL MultiByteToWideText(const char* pszText, wchar_t** ppwszText, UINT dwCodePage);
// MultiByteToWideBuffer converts into the caller's buffer of cchCapacity + 1
// characters; 0 when the text with its terminator needs more.
BOOL MultiByteToWideBuffer(const char* pszText, DWORD cchCapacity, wchar_t* pwszBuffer, UINT dwCodePage);
// WideToMultiByteText converts into a new 8-bit text of at most cbMaxLength
// bytes without the terminator (0: no limit).
BOOL WideToMultiByteText(const wchar_t* pwszText, DWORD cbMaxLength, char** ppszText, UINT dwCodePage);
// WideToMultiByteBuffer converts into the caller's buffer of cbCapacity + 1
// bytes; 0 when the text needs more than cbCapacity bytes besides its NUL.
BOOL WideToMultiByteBuffer(const wchar_t* pwszText, DWORD cbCapacity, char* pszBuffer, UINT dwCodePage);

#endif
