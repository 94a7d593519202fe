#include "frame/ErrorCodes.h"

#include <cstdio>
#include <cstring>
#include <string>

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

const size_t kRowCount = sizeof(s_ErrorRowsUtf8) / sizeof(s_ErrorRowsUtf8[0]) - 1;

// The table in Windows-1251, converted once. The Ukrainian-only table of the
// single-language look-up is the Ukrainian column read on its own.
class ErrorTable {
 public:
  ErrorTable() : m_UnknownText(ToCodePage1251("Невідома помилка")) {
    for (size_t i = 0; i < kRowCount; i++)
      for (int lang = 0; lang < 3; lang++)
        m_Texts[i][lang] = ToCodePage1251(s_ErrorRowsUtf8[i].pszTexts[lang]);
  }

  const char* Find(DWORD dwCode, int column) const {
    for (size_t i = 0; i < kRowCount; i++)
      if (s_ErrorRowsUtf8[i].dwCode == dwCode)
        return m_Texts[i][column].c_str();
    return m_UnknownText.c_str();
  }

 private:
  std::string m_Texts[kRowCount][3];
  std::string m_UnknownText;
};

const ErrorTable& Table() {
  static const ErrorTable s_Table;
  return s_Table;
}

char s_szErrorMessage[1024];

void Compose(char* pszBuffer, size_t cbBuffer, const char* pszMessage, DWORD dwCode, BOOL bMultiline,
             DWORD dwLanguage) {
  snprintf(pszBuffer, cbBuffer, bMultiline ? "%s.\n%s: %s" : "%s. %s: %s", pszMessage ? pszMessage : "",
           GetErrorText(OV_TEXT_ERROR_DESCRIPTION, dwLanguage), GetErrorText(dwCode, dwLanguage));
}

} // namespace

const char* GetErrorText(DWORD dwCode, DWORD dwLanguage) {
  int column = (dwLanguage >= 1 && dwLanguage <= 3) ? static_cast<int>(dwLanguage) - 1 : 0;
  return Table().Find(dwCode, column);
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
  if (pszBuffer != nullptr)
    strcpy(pszBuffer, pszText != nullptr ? pszText : "");
}

OV_EXPORT const char* OVGetErrorDesc(OVErrorCode dwError) {
  return OVGuardValue<const char*>("", [&] { return GetErrorText(dwError, 0); });
}

OV_EXPORT const char* OVGetErrorLangDesc(OVErrorCode dwError, OVLanguage dwLanguage) {
  return OVGuardValue<const char*>("", [&] { return GetErrorText(dwError, dwLanguage); });
}
