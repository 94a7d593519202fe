/*
 * Looks up result codes in a table built from ErrorTable.def and hands out their texts as
 * Windows-1251 bytes. The rows are compiled in as UTF-8; the first look-up converts them all into
 * one static pool, and later ones only read pointers into it. GetErrorText turns the language into
 * a column, and both message formatters and both exports get their texts through it. Row i of the
 * UTF-8 table and row i of the converted one must stay the same code.
 */
#include "frame/ErrorCodes.h"

#include <cstdio>
#include <cstring>

#include "frame/ExportGuard.h"
#include "frame/FrameText.h"

namespace {

struct ErrorRowUtf8 {
  DWORD dwCode;
  const char* pszTexts[3];
};

const ErrorRowUtf8 s_ErrorRowsUtf8[] = {
#define OV_ERROR_ROW(code, name, uk, ru, en) {code, {uk, ru, en}},
#include "frame/ErrorTable.def"
#undef OV_ERROR_ROW
    {0, {nullptr, nullptr, nullptr}},
};

// The closing null row is not counted, since its null texts must not reach the conversion or the
// look-up.
const size_t kRowCount = sizeof(s_ErrorRowsUtf8) / sizeof(s_ErrorRowsUtf8[0]) - 1;

const char kUnknownUtf8[] = "Невідома помилка";

// Room for every text of the table in Windows-1251, which never takes more
// bytes than UTF-8.
constexpr size_t kTextBytes = sizeof(kUnknownUtf8)
#define OV_ERROR_ROW(code, name, uk, ru, en) +sizeof(uk) + sizeof(ru) + sizeof(en)
#include "frame/ErrorTable.def"
#undef OV_ERROR_ROW
    ;

// The table in Windows-1251, converted once into static storage that has
// nothing to destroy, so that texts stay valid while the library unloads.
// The Ukrainian-only table of the single-language look-up is the Ukrainian
// column read on its own.
struct ErrorTable {
  char szPool[kTextBytes];
  const char* pszTexts[kRowCount][3];
  const char* pszUnknown;
};

ErrorTable s_Table;

bool ConvertTable() {
  char* p = s_Table.szPool;
  char* const pEnd = s_Table.szPool + sizeof(s_Table.szPool);
  // Appends one text to the pool and returns its start. The next text begins after the terminator:
  // a text of 16 characters moves p on by 17 bytes.
  auto put = [&](const char* pszUtf8) {
    ConvertToCodePage1251(pszUtf8, p, static_cast<size_t>(pEnd - p));
    const char* pszText = p;
    p += strlen(p) + 1;
    return pszText;
  };
  for (size_t i = 0; i < kRowCount; i++)
    for (int lang = 0; lang < 3; lang++)
      s_Table.pszTexts[i][lang] = put(s_ErrorRowsUtf8[i].pszTexts[lang]);
  s_Table.pszUnknown = put(kUnknownUtf8);
  return true;
}

const char* FindText(DWORD dwCode, int column) {
  // A function-local static is initialised once while other threads wait, so no caller sees a
  // half-filled table.
  static const bool s_bConverted = ConvertTable();
  (void)s_bConverted;
  for (size_t i = 0; i < kRowCount; i++)
    if (s_ErrorRowsUtf8[i].dwCode == dwCode)
      return s_Table.pszTexts[i][column];
  return s_Table.pszUnknown;
}

char s_szErrorMessage[1024];

void Compose(char* pszBuffer, size_t cbBuffer, const char* pszMessage, DWORD dwCode, BOOL bMultiline,
             DWORD dwLanguage) {
  // The size passed includes the terminator, so an overlong line loses its end, the code's text
  // first, and is still terminated.
  snprintf(pszBuffer, cbBuffer, bMultiline ? "%s.\n%s: %s" : "%s. %s: %s", pszMessage ? pszMessage : "",
           GetErrorText(OV_TEXT_ERROR_DESCRIPTION, dwLanguage), GetErrorText(dwCode, dwLanguage));
}

} // namespace

const char* GetErrorText(DWORD dwCode, DWORD dwLanguage) {
  // Language 3 gives column 2, while 0 and 7 both give column 0.
  int column = (dwLanguage >= 1 && dwLanguage <= 3) ? static_cast<int>(dwLanguage) - 1 : 0;
  return FindText(dwCode, column);
}

char* FormatErrorMessage(DWORD dwCode, const char* pszMessage, BOOL bMultiline, DWORD dwLanguage) {
  Compose(s_szErrorMessage, sizeof(s_szErrorMessage), pszMessage, dwCode, bMultiline, dwLanguage);
  return s_szErrorMessage;
}

void FormatErrorMessageTo(char* pszBuffer, const char* pszMessage, DWORD dwCode, BOOL bMultiline,
                          DWORD dwLanguage) {
  if (pszBuffer == nullptr)
    return;
  // Callers size their buffers for message, label and text: at least 1,025.
  Compose(pszBuffer, 1025, pszMessage, dwCode, bMultiline, dwLanguage);
}

void ClearErrorOutputs(DWORD* pdwCode, char* pszText) {
  if (pdwCode != nullptr)
    *pdwCode = 0;
  if (pszText != nullptr)
    *pszText = '\0';
}

void CopyStringIfBuffer(char* pszBuffer, const char* pszText) {
  // No size is passed, so the buffer must hold the text and its terminator. A null text is copied
  // as an empty one.
  if (pszBuffer != nullptr)
    strcpy(pszBuffer, pszText != nullptr ? pszText : "");
}

OV_EXPORT const char* OVGetErrorDesc(OVErrorCode dwError) {
  return OVGuardValue<const char*>("", [&] { return GetErrorText(dwError, 0); });
}

OV_EXPORT const char* OVGetErrorLangDesc(OVErrorCode dwError, OVLanguage dwLanguage) {
  return OVGuardValue<const char*>("", [&] { return GetErrorText(dwError, dwLanguage); });
}
