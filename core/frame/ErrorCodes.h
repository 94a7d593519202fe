#ifndef OVSIGN_FRAME_ERRORCODES_H
#define OVSIGN_FRAME_ERRORCODES_H

// The library's result codes and their texts in three languages. Every text
// handed out is static Windows-1251.

#include "ovsign.h"

// GetErrorText: the text of a code in a language (1, 2, 3; any other value
// Ukrainian); "Невідома помилка" for a code not in the table.
const char* GetErrorText(DWORD dwCode, DWORD dwLanguage);

// FormatErrorMessage writes "%s. %s: %s" (or "%s.\n%s: %s" when multiline)
// of the message, the label and the code's text into the process's one static
// buffer of 1,024 bytes and returns it; valid until the next call on any
// thread. The message is Windows-1251; an overlong text is cut to the buffer.
char* FormatErrorMessage(DWORD dwCode, const char* pszMessage, BOOL bMultiline, DWORD dwLanguage);

// FormatErrorMessageTo writes the same text into a caller's buffer of at
// least 1,025 bytes; nothing when the buffer is null.
void FormatErrorMessageTo(char* pszBuffer, const char* pszMessage, DWORD dwCode, BOOL bMultiline,
                          DWORD dwLanguage);

// ClearErrorOutputs zeroes the code output and empties the text output, each
// when given.
void ClearErrorOutputs(DWORD* pdwCode, char* pszText);

// CopyStringIfBuffer copies the text into the buffer when the buffer is given.
void CopyStringIfBuffer(char* pszBuffer, const char* pszText);

#endif
