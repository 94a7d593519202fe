// The C export of the secure confirmation dialog.

#include <string>

#include "SecureWipe.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

OV_EXPORT BOOL OVShowSecureConfirmDialog(HANDLE hHandle, const char* pszCaption, const char* pszText) {
  return OVGuardValue<BOOL>(FALSE, [&]() -> BOOL {
    if (!OVCheckInitialized())
      return FALSE;
    // The caption becomes the first line and the text follows it; with a null caption and the text
    // "Pay" the dialog gets "\nPay".
    std::string text = pszCaption != nullptr ? pszCaption : "";
    if (pszText != nullptr) {
      text += '\n';
      text += pszText;
    }
    DWORD r = ShowSecureConfirmDialog(0, hHandle, text.c_str(), nullptr);
    // The wipe precedes the checks of r, so it covers acceptance, cancel and error codes alike.
    ov::SecureWipe(&text[0], text.size());
    if (r == 0)
      return TRUE;
    // Cancelling is an ordinary answer and gives FALSE without a report.
    if (r != OV_ERROR_CANCELED)
      ReportError(OV_TEXT("Виникла помилка при відображенні захищенного діалогу "), r, FALSE);
    return FALSE;
  });
}
