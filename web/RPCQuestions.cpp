/*
 * Builds the questions put to the user and shows them in a message box. AskOriginAction picks the
 * site, turns the action into code page 1251, has FormatServiceQuestion fill the template, and
 * passes the text to ShowServiceBox. Any failure on the way counts as a refusal, since only IDYES
 * grants the action.
 */
#include "RPCQuestions.h"

#include <cstdio>

#include "OVRPCSession.h"
#include "TextConversions.h"

namespace {

constexpr UINT kCodePage1251 = 1251;

const wchar_t kCaption[] = L"Велмор Орвел-1. Web-бібліотека підпису";

}  // namespace

int ShowServiceBox(const char* pszText, UINT uStyle, UINT dwCodePage) {
  if (pszText == nullptr)
    return 0;
  wchar_t wszText[kRPCMaxBoxText + 1];
  if (!MultiByteToWideBuffer(pszText, kRPCMaxBoxText, wszText, dwCodePage))
    return 0;
  // With no handler there is nobody to ask, and 0 is not an answer any caller can take for yes.
  if (!WPIsMessageBoxHandlerInstalled())
    return 0;
  return MessageBoxW(nullptr, wszText, kCaption, uStyle);
}

BOOL ServiceText1251(const char* pszUtf8, char* pszOut, DWORD cbOut) {
  if (pszUtf8 == nullptr || pszOut == nullptr || cbOut == 0)
    return FALSE;
  wchar_t* pwszText = nullptr;
  if (!MultiByteToWideText(pszUtf8, &pwszText, CP_UTF8))
    return FALSE;
  const BOOL bDone = WideToMultiByteBuffer(pwszText, cbOut - 1, pszOut, kCodePage1251);
  // The wide text is freed whether or not the second conversion worked.
  delete[] pwszText;
  return bDone;
}

BOOL FormatServiceQuestion(const char* pszTemplate, const char* pszFirst, const char* pszSecond, char* pszOut) {
  char szTemplate[kRPCQuestionBytes];
  if (!ServiceText1251(pszTemplate, szTemplate, sizeof szTemplate))
    return FALSE;
  // The template is itself the format, so it must be the program's own text with at most two %s.
  // The arguments go in unconverted and must already be in code page 1251. snprintf returns the
  // full length needed, so an overlong question is refused rather than shown cut.
  const int n = snprintf(pszOut, kRPCQuestionBytes, szTemplate, pszFirst, pszSecond);
  return n > 0 && static_cast<DWORD>(n) <= kRPCMaxBoxText ? TRUE : FALSE;
}

BOOL AskOriginAction(OVRPCSession* pSession, const char* pszOrigin, const char* pszAction) {
  if (pSession == nullptr || pszAction == nullptr)
    return FALSE;
  // A named session is bound to its page's Origin; only the default
  // session takes the one its caller read from the request.
  const char* pszSite = pSession->IsDefault() ? pszOrigin : pSession->GetOrigin();
  if (pszSite == nullptr || *pszSite == '\0')
    return FALSE;
  char szAction[kRPCQuestionBytes];
  char szText[kRPCQuestionBytes];
  if (!ServiceText1251(pszAction, szAction, sizeof szAction) ||
      !FormatServiceQuestion("Web-сайт %s запитує дозвіл на %s. Дозволити?", pszSite, szAction, szText))
    return FALSE;
  return ShowServiceBox(szText, kRPCActionQuestionStyle) == IDYES ? TRUE : FALSE;
}
