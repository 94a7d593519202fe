// ov: own unit (file-local names shared with other files)
// The exports of what a key-media device tells about itself and of the
// private-key information recomputed from the keys.

#include <stddef.h>
#include <string.h>

#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CAPrivateKeyManager.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyExportSupport.h"
#include "keys/KeyInfoRecovery.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaTypes.h"
#include "ovsign.h"

// Callers receive this record as raw memory through the exported functions, so its size and field
// offsets are a binary contract. A field that is added, reordered or resized stops the build here
// instead of shifting what existing callers read.
static_assert(sizeof(OrvelKeyMediaDeviceInfo) == 48 && offsetof(OrvelKeyMediaDeviceInfo, deviceNameAlias) == 8 &&
                  offsetof(OrvelKeyMediaDeviceInfo, leftPasswordAttempts) == 24 &&
                  offsetof(OrvelKeyMediaDeviceInfo, isUAKeysAvailable) == 40,
              "the device info record keeps its layout");

namespace {

const char* RecoverFailedText() { return OV_TEXT("Виникла помилка при обчисленні інформації про особистий ключ"); }

// What the device's "DeviceInfoExtension" tells, by its version.
DWORD AskDeviceInfo(DWORD dwTypeIndex, DWORD dwDevIndex, OrvelKeyMediaDeviceInfo* pInfo, char* pszAlias) {
  // The name found from the two indices is the key for each extension query below, so the
  // enumeration has to succeed first.
  char szDevice[257] = "";
  DWORD r = EnumKeyMediaDevices(dwTypeIndex, dwDevIndex, szDevice);
  if (r != 0)
    return r;
  IKMDeviceType* pType = nullptr;
  if ((r = GetKeyMediaTypeInterface(dwTypeIndex, &pType, nullptr)) != 0)
    return r;
  // The holder lives until the function returns, so it spans all the extension calls below.
  DeviceTypeHolder type(pType);
  void* pInterface = nullptr;
  if ((r = GetDeviceExtension(pType, kKMDeviceInfoExtension, &pInterface)) != 0)
    return r;
  auto* pExtension = static_cast<IDeviceInfoExtension*>(pInterface);
  const DWORD dwVersion = pExtension->GetVersion();
  // The caller's buffer must have at least 257 chars, because index 256 is written below whatever
  // the device returned. A failed alias query is not an error: the flag becomes 0, anything partly
  // written is dropped, and the function goes on.
  pszAlias[0] = '\0';
  pInfo->isDeviceNameAliasAvailable = pExtension->GetAlias(szDevice, pszAlias) == 0 ? 1 : 0;
  pszAlias[256] = '\0';
  if (!pInfo->isDeviceNameAliasAvailable)
    pszAlias[0] = '\0';
  // The queries depend on the extension version: version 3 gets neither block, 4 gets the attempt
  // counts only, 5 gets both. Skipped fields keep the zeros the caller put there. The counts go
  // through locals, so a failed query leaves the record's counts untouched.
  if (dwVersion >= 4) {
    DWORD dwLeft = 0, dwAllowed = 0;
    pInfo->isPasswordAttemptsAvailable = pExtension->GetPasswordAttempts(szDevice, &dwLeft, &dwAllowed) == 0 ? 1 : 0;
    if (pInfo->isPasswordAttemptsAvailable) {
      pInfo->leftPasswordAttempts = dwLeft;
      pInfo->maxPasswordAttempts = dwAllowed;
    }
  }
  if (dwVersion >= 5) {
    BOOL bPresent = 0;
    pInfo->isUAKeysAvailable = pExtension->GetKeysPresent(szDevice, &bPresent, 0) == 0 ? 1 : 0;
    // The conditional covers the whole "and" expression, so the field is exactly 0 or 1 even if
    // the extension sets another nonzero BOOL.
    pInfo->isUAKeysExists = pInfo->isUAKeysAvailable && bPresent ? 1 : 0;
  }
  return 0;
}

}  // namespace

// With a null pKeyMedia the user picks the medium in a dialog; otherwise the caller's indices are
// used. On success the caller owns the record and its alias string and gives both back through
// OVFreeKeyMediaDeviceInfo.
OVSIGN_API OVErrorCode OVGetKeyMediaDeviceInfo(const OrvelKeyMedia* pKeyMedia, OrvelKeyMediaDeviceInfo** ppInfo) {
  return OVExport([&]() -> DWORD {
    if (ppInfo == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    *ppInfo = nullptr;
    SPKIFormats* pFormats = ThePKIFormats();
    if (pFormats == nullptr)
      return OV_ERROR_NOT_INITIALIZED;
    OrvelKeyMedia medium = {};
    if (pKeyMedia != nullptr) {
      // Only the indices are copied, since the query below needs no password.
      medium.dwTypeIndex = pKeyMedia->dwTypeIndex;
      medium.dwDevIndex = pKeyMedia->dwDevIndex;
    } else {
      KeyMediaChoice choice = {&medium.dwTypeIndex, &medium.dwDevIndex, medium.szPassword};
      const DWORD r = ShowKeyMediaDialog(nullptr, 0, 0, nullptr, choice, nullptr);
      // The wipe comes before the result check, so the password is cleared whether the dialog
      // succeeded or failed.
      ov::SecureWipe(medium.szPassword, sizeof medium.szPassword);
      if (r != 0) {
        ReportError(OV_TEXT("Виникла помилка при виборі носія ключової інформації"), r, IsExportSilent());
        return r;
      }
    }
    OrvelKeyMediaDeviceInfo info = {};
    char szAlias[257] = "";
    DWORD r = AskDeviceInfo(medium.dwTypeIndex, medium.dwDevIndex, &info, szAlias);
    if (r == 0) {
      auto* pInfo = static_cast<OrvelKeyMediaDeviceInfo*>(pFormats->AllocMemory(sizeof(OrvelKeyMediaDeviceInfo)));
      // The terminator is counted, so a five-character alias takes 6 bytes. A device without an
      // alias still gets a 1-byte empty string, which keeps deviceNameAlias non-null in each
      // returned record.
      const size_t n = strlen(szAlias);
      char* pszAlias = static_cast<char*>(pFormats->AllocMemory(n + 1));
      // The two allocations are checked together, and on failure both pointers are given back, so
      // a single successful one does not leak.
      if (pInfo == nullptr || pszAlias == nullptr) {
        pFormats->FreeMemory(pInfo);
        pFormats->FreeMemory(pszAlias);
        r = OV_ERROR_MEMORY;
      } else {
        memcpy(pszAlias, szAlias, n + 1);
        // The record is completed locally and *ppInfo is set last, so the caller sees either a
        // full record or null.
        info.version = 2;
        info.deviceNameAlias = pszAlias;
        *pInfo = info;
        *ppInfo = pInfo;
      }
    }
    if (r != 0)
      ReportError(OV_TEXT("Виникла помилка при отриманні інформації про носій ключової інформації"), r, IsExportSilent());
    return r;
  });
}

OVSIGN_API void OVFreeKeyMediaDeviceInfo(OrvelKeyMediaDeviceInfo* pInfo) {
  OVGuardVoid([&] {
    SPKIFormats* pFormats = ThePKIFormats();
    if (!TheLibraryState().Initialized() || pInfo == nullptr || pFormats == nullptr)
      return;
    // The alias must be freed before the memset, which erases the only pointer to it. Both blocks
    // came from AllocMemory of the same formats object, so they go back through its FreeMemory.
    pFormats->FreeMemory(pInfo->deviceNameAlias);
    memset(pInfo, 0, sizeof *pInfo);
    pFormats->FreeMemory(pInfo);
  });
}

OVSIGN_API OVErrorCode OVRecoverKeyInfo(const OrvelKeyMedia* pKeyMedia, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength) {
  return OVExport([&]() -> DWORD {
    if (ppbKeyInfo == nullptr || pdwKeyInfoLength == nullptr) {
      ReportError(OV_TEXT("Виникла помилка при обчисленні інформації про особистий ключ з носія ключової інформації"),
                  OV_ERROR_BAD_PARAMETER, IsExportSilent());
      return OV_ERROR_BAD_PARAMETER;
    }
    *ppbKeyInfo = nullptr;
    *pdwKeyInfoLength = 0;
    Blob info = {0, nullptr};
    CAPrivateKeyManager manager;
    // The silent setting is passed into the manager, and a failure is returned from here without a
    // ReportError call. The outputs then stay null and 0, as set above.
    const DWORD r = manager.RecoverKeyInfo(pKeyMedia, &info, IsExportSilent(), 0, nullptr, nullptr);
    if (r == 0)
      HandOutBlob(&info, ppbKeyInfo, pdwKeyInfoLength);
    return r;
  });
}

// Unlike the medium-based export, this one reports a recovery failure itself. A null password is
// not rejected here but goes on to RecoverContainerKeyInfo as it is.
OVSIGN_API OVErrorCode OVRecoverKeyInfoBinary(const BYTE* pbContainer, DWORD dwContainerLength,
                                              const char* pszPassword, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength) {
  return OVExport({{pbContainer, dwContainerLength}}, [&]() -> DWORD {
    if (ppbKeyInfo == nullptr || pdwKeyInfoLength == nullptr || pbContainer == nullptr) {
      ReportError(RecoverFailedText(), OV_ERROR_BAD_PARAMETER, IsExportSilent());
      return OV_ERROR_BAD_PARAMETER;
    }
    *ppbKeyInfo = nullptr;
    *pdwKeyInfoLength = 0;
    // The blob borrows the caller's bytes without copying them; the cast is there only because
    // Blob holds a non-const pointer.
    const Blob container = {dwContainerLength, const_cast<BYTE*>(pbContainer)};
    Blob info = {0, nullptr};
    const DWORD r = RecoverContainerKeyInfo(&container, pszPassword, &info, TRUE);
    if (r != 0) {
      ReportError(RecoverFailedText(), r, IsExportSilent());
      return r;
    }
    HandOutBlob(&info, ppbKeyInfo, pdwKeyInfoLength);
    return 0;
  });
}

OVSIGN_API OVErrorCode OVRecoverKeyInfoFile(const char* pszFileName, const char* pszPassword, BYTE** ppbKeyInfo,
                                            DWORD* pdwKeyInfoLength) {
  return OVExport([&]() -> DWORD {
    return WithKeyFile(pszFileName, [&](const BYTE* pData, DWORD dwSize) {
      // The file's content takes the same path as an in-memory container, so checking and clearing
      // the outputs and reporting recovery errors are left to that export.
      return OVRecoverKeyInfoBinary(pData, dwSize, pszPassword, ppbKeyInfo, pdwKeyInfoLength);
    });
  });
}

// The key is read and made current, its information is recomputed, the read is completed, and only
// then is it logged. A failure in either middle step resets the current key, so an error from them
// never leaves it loaded.
OVSIGN_API OVErrorCode OVReadAndRecoverPrivateKeyBinary(const BYTE* pbData, DWORD dwDataLength,
                                                        const char* pszPassword, OrvelOwnerInfo* pOwnerInfo) {
  return OVExport({{pbData, dwDataLength}}, [&]() -> DWORD {
    // Cleared before the first check, so an early return cannot leave an old owner record marked
    // as filled.
    if (pOwnerInfo != nullptr)
      pOwnerInfo->isFilled = 0;
    if (pbData == nullptr || pszPassword == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    DWORD dwType = 0, dwDevice = 0;
    DWORD r = ReadPrivateKeyFromBinary(pbData, dwDataLength, pszPassword, &dwType, &dwDevice);
    if (r != 0)
      return r;
    // No half-read key is left current.
    if ((r = RecoverPrivateKeyInfo(HoldCurrentPrivateKey().Key(), nullptr, TRUE, 2)) != 0) {
      ReportError(RecoverFailedText(), r, IsExportSilent());
      // The temporary from HoldCurrentPrivateKey ended with the condition above, so it is no
      // longer held when the key is reset.
      ResetCurrentPrivateKey();
      return r;
    }
    if ((r = CompletePrivateKeyRead(pOwnerInfo)) != 0) {
      ResetCurrentPrivateKey();
      return r;
    }
    // The first argument turns on the input length: 63 bytes give TRUE, 64 give FALSE.
    LogPrivateKeyRead(dwDataLength < 64 ? TRUE : FALSE, dwType, dwDevice, 0, HoldCurrentPrivateKey().Certificate(),
                      nullptr);
    return 0;
  });
}
