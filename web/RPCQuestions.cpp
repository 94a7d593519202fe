#include "RPCQuestions.h"

#include "TextConversions.h"

namespace {

constexpr UINT kCodePage1251 = 1251;

const wchar_t kCaption[] = L"Велмор Орвел-1. Web-бібліотека підпису";

}  // namespace

int ShowServiceBox(const char* pszText, UINT uStyle) {
  if (pszText == nullptr)
    return 0;
  wchar_t wszText[kRPCMaxBoxText + 1];
  if (!MultiByteToWideBuffer(pszText, kRPCMaxBoxText, wszText, kCodePage1251))
    return 0;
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
  delete[] pwszText;
  return bDone;
}
