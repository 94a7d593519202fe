// ov: own unit (file-local names shared with other files)
// The exports that read, test and reset the library's current private key
// and let the operator choose a key medium.

#include <cstring>

#include "SecureWipe.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediumChoice.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "settings/OVSettings.h"
#include "settings/SettingsStartup.h"

namespace {

// These exports let a caller load the library's current private key from a key medium, a memory
// buffer or a file, ask whether it can still be used, drop it, or have a medium chosen. The three
// readers first mark the caller's owner info as not filled, then hand over to the functions of the
// current key, which is the state the exports share. Bodies run inside the OVExport and OVGuard
// wrappers.
const DWORD kReadingProgress = 12;

BOOL IsSilent() { return TheLibraryState().UIMode() ? FALSE : TRUE; }

KeyMediumReading CurrentKeyReading() {
  return {OV_TEXT("Зчитування особистого ключа"), kReadingProgress, TheLibraryState().UIMode() != 0,
          [](DWORD r) { return KeyReadFailureText(r, nullptr); }};
}

}  // namespace

OVSIGN_API OVErrorCode OVReadPrivateKey(const OrvelKeyMedia* pKeyMedia, OrvelOwnerInfo* pOwnerInfo) {
  return OVExport([&]() -> DWORD {
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    // A key read is kept unless another medium is named.
    if (HoldCurrentPrivateKey().Complete() &&
        (pKeyMedia == nullptr || IsCurrentPrivateKeyFrom(pKeyMedia->dwTypeIndex, pKeyMedia->dwDevIndex))) {
      // The held key is matched by type and device index alone, and a null medium accepts
      // whichever complete key is held. Owner info is then filled from the own certificate without
      // another read.
      if (pOwnerInfo != nullptr)
        FillOwnerInfoFromOwnCertificate(pOwnerInfo);
      return 0;
    }
    // A null pKeyMedia is passed on as it is; the callback takes indexes and password from the
    // medium it receives, not from pKeyMedia.
    return ReadFromKeyMedium(pKeyMedia, CurrentKeyReading(), [&](const OrvelKeyMedia& medium) {
      return ReadCurrentPrivateKeyFromMedium(medium.dwTypeIndex, medium.dwDevIndex, medium.szPassword, pOwnerInfo);
    });
  });
}

OVSIGN_API OVErrorCode OVReadPrivateKeyBinary(const BYTE* pbData, DWORD dwDataLength, const char* pszPassword,
                                              OrvelOwnerInfo* pOwnerInfo) {
  return OVExport({{pbData, dwDataLength}}, [&]() -> DWORD {
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    if (pbData == nullptr || pszPassword == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    return ReadCurrentPrivateKey(pbData, dwDataLength, pszPassword, pOwnerInfo);
  });
}

OVSIGN_API OVErrorCode OVReadPrivateKeyFile(const char* pszFileName, const char* pszPassword,
                                            OrvelOwnerInfo* pOwnerInfo) {
  return OVExport([&]() -> DWORD {
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    BYTE* pData = nullptr;
    DWORD dwSize = 0;
    // A null name and an unreadable file end alike: one message, silent without UI mode, and
    // OV_ERROR_BAD_PARAMETER.
    if (pszFileName == nullptr || !ReadFileData(pszFileName, &pData, &dwSize, 0)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з особистим ключем"), 0, IsSilent());
      return OV_ERROR_BAD_PARAMETER;
    }
    // A null password becomes a result instead of an early return, so the buffer below is still
    // wiped and freed.
    const DWORD r = pszPassword ? ReadCurrentPrivateKey(pData, dwSize, pszPassword, pOwnerInfo)
                                : (DWORD)OV_ERROR_BAD_PARAMETER;
    // The bytes hold the key container, so they are overwritten before the memory goes back to the
    // heap.
    ov::SecureWipe(pData, dwSize);
    delete[] pData;
    return r;
  });
}

OVSIGN_API BOOL OVIsPrivateKeyReaded(void) {
  return OVGuardValue<BOOL>(FALSE, [&]() -> BOOL {
    const HeldKey held = HoldCurrentPrivateKey();
    if (!TheLibraryState().Initialized() || !held.Complete())
      return FALSE;
    // Holding a complete key is not enough: it is bound to the providers again, and a nonzero
    // result, as when its medium is gone, gives FALSE.
    return BindPrivateKeyToProviders(held.Key()) == 0 ? TRUE : FALSE;
  });
}

OVSIGN_API void OVResetPrivateKey(void) {
  OVGuardVoid([&] {
    if (TheLibraryState().Initialized())
      ResetCurrentPrivateKey();
  });
}

OVSIGN_API OVErrorCode OVGetPrivateKeyMedia(OrvelKeyMedia* pKeyMedia) {
  return OVExport([&]() -> DWORD {
    if (pKeyMedia == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    // Same as OVGetPrivateKeyMediaEx with dwOption 0.
    return ChooseKeyMedium(0, pKeyMedia);
  });
}

OVSIGN_API OVErrorCode OVGetPrivateKeyMediaEx(DWORD dwOption, OrvelKeyMedia* pKeyMedia) {
  return OVExport([&]() -> DWORD {
    if (pKeyMedia == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    return ChooseKeyMedium(dwOption, pKeyMedia);
  });
}
