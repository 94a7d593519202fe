/*
 * Composes failure texts and questions and puts them into message boxes. ShowOperatorMessage,
 * which ReportError and AskOperator call, shows nothing when UI mode is off, errors are suppressed
 * or the call is silent. ReportErrorEx and AskErrorQuestion fill their outputs first and then heed
 * only the show argument and the suppression flag. The bounded texts are built by TextBuilder,
 * which carries the write position from chunk to chunk.
 */
#include "frame/OperatorMessages.h"

#include <cstdio>
#include <cstring>

#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"

namespace {
// Error boxes suppressed (the run-time parameter "ShowErrors" set to 0).
UINT s_bSuppressErrors = 0;

// ReportErrorEx's composed text goes into buffers of at least this size.
const size_t kReportTextSize = 1025;

// The output describes the code even when it is 0, whereas ShowReportBox then shows the message
// alone.
void ComposeReport(DWORD dwCode, const char* pszMessage, char* pszTextOut, DWORD dwLanguage) {
  if (pszTextOut == nullptr)
    return;
  if (pszMessage != nullptr)
    FormatErrorMessageTo(pszTextOut, pszMessage, dwCode, FALSE, dwLanguage);
  else
    snprintf(pszTextOut, kReportTextSize, "%s", GetErrorText(dwCode, dwLanguage));
}

int ShowReportBox(DWORD dwCode, const char* pszMessage, HWND hParent, DWORD dwLanguage, UINT uFlags) {
  const char* pszText;
  if (dwCode != 0 && pszMessage != nullptr)
    pszText = FormatErrorMessage(dwCode, pszMessage, FALSE, dwLanguage);
  else if (dwCode != 0)
    pszText = GetErrorText(dwCode, dwLanguage);
  else
    pszText = pszMessage != nullptr ? pszMessage : "";
  return MessageBox(hParent, pszText, GetErrorText(OV_TEXT_OPERATOR_MESSAGE, dwLanguage), uFlags);
}

} // namespace

int ShowOperatorMessage(const char* pszMessage, DWORD dwCode, char* pszTextOut, UINT uFlags, BOOL bSilent) {
  char szText[1040];
  // Cut rather than overrun: callers pass single sentences.
  snprintf(szText, sizeof(szText), "%s", pszMessage != nullptr ? pszMessage : "");
  if (dwCode != 0) {
    // The description gets only the room left: after a message of 1,039 characters that is one
    // byte, which takes the terminator.
    size_t len = strlen(szText);
    snprintf(szText + len, sizeof(szText) - len, "%s%s: %s", len != 0 ? "\n" : "",
             GetErrorText(OV_TEXT_ERROR_DESCRIPTION, 0), GetErrorText(dwCode, 0));
  }
  // Copied before the display checks, so the caller gets the text even when no box appears.
  if (pszTextOut != nullptr)
    memcpy(pszTextOut, szText, strlen(szText) + 1);
  if (s_bSuppressErrors != 0 || bSilent || TheLibraryState().UIMode() == 0)
    return 0;
  return MessageBox(nullptr, szText, OV_TEXT("Повідомлення оператору"), uFlags | OV_MB_DEFAULT_DESKTOP_ONLY);
}

int ReportError(const char* pszMessage, DWORD dwCode, BOOL bSilent) {
  return ShowOperatorMessage(pszMessage, dwCode, nullptr, MB_ICONERROR, bSilent);
}

int AskOperator(const char* pszMessage, UINT uButtons, DWORD dwCode, BOOL bSilent) {
  return ShowOperatorMessage(pszMessage, dwCode, nullptr, uButtons | MB_ICONWARNING, bSilent);
}

int ShowMessageBox(HWND hWnd, const char* pszText, const char* pszCaption, UINT uFlags) {
  return MessageBox(hWnd, pszText, pszCaption, uFlags);
}

void ReportErrorEx(DWORD dwCode, DWORD* pdwCodeOut, const char* pszMessage, char* pszTextOut, BOOL bShow,
                   HWND hParent, DWORD dwLanguage) {
  if (pdwCodeOut != nullptr)
    *pdwCodeOut = dwCode;
  ComposeReport(dwCode, pszMessage, pszTextOut, dwLanguage);
  if (bShow && s_bSuppressErrors == 0)
    ShowReportBox(dwCode, pszMessage, hParent, dwLanguage, OV_MB_DEFAULT_DESKTOP_ONLY | MB_ICONERROR);
}

int AskErrorQuestion(DWORD dwCode, DWORD* pdwCodeOut, const char* pszMessage, char* pszTextOut, BOOL bShow,
                     HWND hParent, DWORD dwLanguage) {
  if (pdwCodeOut != nullptr)
    *pdwCodeOut = dwCode;
  ComposeReport(dwCode, pszMessage, pszTextOut, dwLanguage);
  // The code and text outputs are already filled here, so an unattended caller still receives them
  // along with IDYES.
  if (!bShow || s_bSuppressErrors != 0)
    return IDYES;
  return ShowReportBox(dwCode, pszMessage, hParent, dwLanguage,
                       OV_MB_DEFAULT_DESKTOP_ONLY | MB_ICONWARNING | MB_YESNO);
}

UINT IsErrorDisplaySuppressed() {
  return s_bSuppressErrors;
}

void SetErrorDisplaySuppressed(UINT bSuppressed) {
  s_bSuppressErrors = bSuppressed;
}

TextBuilder& TextBuilder::Append(const char* pszChunk) {
  if (m_pszBuffer == nullptr)
    return *this;
  if (pszChunk == nullptr)
    pszChunk = "";
  size_t k = strlen(pszChunk);
  size_t left = m_cbBuffer - m_Position;
  // The four spare bytes keep room for "..." and its terminator should a later chunk not fit. In
  // 10 bytes "123456" fits (6 + 4), while "1234567" would need 11 and becomes "123456...".
  if (left >= k + 4) {
    memcpy(m_pszBuffer + m_Position, pszChunk, k + 1);
    m_Position += k;
    return *this;
  }
  if (left >= 5)
    memcpy(m_pszBuffer + m_Position, pszChunk, left - 4);
  // The dots take the last four bytes of the buffer, over whatever stands there. Below five bytes
  // there is no room for a character and the dots, so nothing is written.
  if (m_cbBuffer >= 5)
    memcpy(m_pszBuffer + m_cbBuffer - 4, "...", 4);
  // With no room left, later chunks fail the fit test and only write the same dots again.
  m_Position = m_cbBuffer;
  return *this;
}

char* CopyTextTruncated(const char* pszText, char* pszBuffer, size_t cbBuffer) {
  TextBuilder(pszBuffer, cbBuffer).Append(pszText);
  return pszBuffer;
}

char* PutSentenceEnd(char* pszBuffer, size_t cbBuffer) {
  if (pszBuffer == nullptr)
    return pszBuffer;
  // strnlen stops at the size, so the position cannot pass the end and make the remaining room
  // wrap around.
  size_t len = strnlen(pszBuffer, cbBuffer);
  TextBuilder(pszBuffer, cbBuffer, len).Append(".\n");
  return pszBuffer;
}

char* FormatCMPServerInfoText(const void* pUnused, const char* pszMessage, const char* pszAddress,
                              const char* pszPort, char* pszBuffer, size_t cbBuffer) {
  (void)pUnused;
  if (pszBuffer == nullptr)
    return pszBuffer;
  // Append writes nothing for a chunk that does not fit a tiny buffer, so the empty string is set
  // beforehand.
  if (cbBuffer != 0)
    pszBuffer[0] = '\0';
  TextBuilder text(pszBuffer, cbBuffer);
  if (pszMessage != nullptr)
    text.Append(pszMessage).Append(".\n");
  text.Append(OV_TEXT("DNS-ім'я чи IP-адреса CMP-сервера: "));
  // The port is written only after an address; without one the text says that the information is
  // absent.
  if (pszAddress != nullptr && *pszAddress != '\0') {
    text.Append(pszAddress);
    if (pszPort != nullptr && *pszPort != '\0')
      text.Append(":").Append(pszPort);
  } else {
    text.Append(OV_TEXT("Інформація відсутня"));
  }
  text.Append(".\n");
  return pszBuffer;
}
