#ifndef OVSIGN_FRAME_OPERATORMESSAGES_H
#define OVSIGN_FRAME_OPERATORMESSAGES_H

// Telling the operator about failures and asking simple questions through
// winport's message boxes, and the bounded builders of report texts. All
// texts are Windows-1251 (OV_TEXT for literals).

#include <stddef.h>

#include "winport.h"


// Every box of the library carries this flag (default desktop only).
#define OV_MB_DEFAULT_DESKTOP_ONLY 0x20000

// ShowOperatorMessage composes the message and, for a nonzero code, a line
// feed and "Опис помилки: <Ukrainian text of the code>"; copies it into the
// text output (1,040 bytes) when given, and shows it in a box only when UI
// mode is on, errors are not suppressed and the call is not silent. Returns
// the button pressed, or 0 when no box was shown.
int ShowOperatorMessage(const char* pszMessage, DWORD dwCode, char* pszTextOut, UINT uFlags, BOOL bSilent);

// ReportError: ShowOperatorMessage with a stop icon.
int ReportError(const char* pszMessage, DWORD dwCode, BOOL bSilent);

// AskOperator: ShowOperatorMessage with the caller's buttons and a warning
// icon; 0 when no box was shown, which a Yes/No caller takes as No.
int AskOperator(const char* pszMessage, UINT uButtons, DWORD dwCode, BOOL bSilent);

// ShowMessageBox: winport's MessageBox for callers that compose their own
// text and caption.
int ShowMessageBox(HWND hWnd, const char* pszText, const char* pszCaption, UINT uFlags);

// ReportErrorEx stores the code and the composed text into the outputs given
// (the text output at least 1,025 bytes) and, when show is set and errors are
// not suppressed, shows a box whatever the UI mode.
void ReportErrorEx(DWORD dwCode, DWORD* pdwCodeOut, const char* pszMessage, char* pszTextOut, BOOL bShow,
                   HWND hParent, DWORD dwLanguage);

// AskErrorQuestion: as ReportErrorEx with a Yes/No box; returns the answer,
// or IDYES when no box is shown so that an unattended operation goes on.
int AskErrorQuestion(DWORD dwCode, DWORD* pdwCodeOut, const char* pszMessage, char* pszTextOut, BOOL bShow,
                     HWND hParent, DWORD dwLanguage);

UINT IsErrorDisplaySuppressed();
void SetErrorDisplaySuppressed(UINT bSuppressed);

// Report texts grow in a caller's buffer of a given size; one that does not
// fit ends in "..." within exactly that size. Each returns the buffer and
// does nothing for a null buffer.

// CopyTextTruncated puts the text at the start of the buffer.
char* CopyTextTruncated(const char* pszText, char* pszBuffer, size_t cbBuffer);
// PutSentenceEnd appends "." and a line feed.
char* PutSentenceEnd(char* pszBuffer, size_t cbBuffer);
// FormatCMPServerInfoText: the message and "." when given, then the CMP
// server's address (and port) or "Інформація відсутня".
char* FormatCMPServerInfoText(const void* pUnused, const char* pszMessage, const char* pszAddress,
                              const char* pszPort, char* pszBuffer, size_t cbBuffer);

// TextBuilder appends chunks under the truncation rule of the report texts.
class TextBuilder {
 public:
  TextBuilder(char* pszBuffer, size_t cbBuffer, size_t position = 0)
      : m_pszBuffer(pszBuffer), m_cbBuffer(cbBuffer), m_Position(position) {}
  TextBuilder& Append(const char* pszChunk);
  size_t Remaining() const { return m_cbBuffer - m_Position; }

 private:
  char* m_pszBuffer;
  size_t m_cbBuffer;
  size_t m_Position;
};

#endif
