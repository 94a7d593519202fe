// ov: own unit (file-local names shared with other files)
// The exports of the private-key manager: backup, destruction, password
// changes, the medium's tests, saving and loading key containers and the
// key information. Each makes a manager for the call; dialogs are allowed
// while UI mode is on.

#include <string.h>

#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CAPrivateKeyManager.h"
#include "keys/DeviceSession.h"
#include "keys/KeyExportSupport.h"
#include "ovsign.h"

namespace {

// A caller's data as a blob (not copied).
Blob InputBlob(const BYTE* pData, DWORD dwLength) { return Blob{dwLength, const_cast<BYTE*>(pData)}; }

}  // namespace

// The manager lives for this one call, and its code is returned through OVExport unchanged.
// Whether dialogs may appear is asked at the moment of the call, so a change of UI mode affects
// the next call.
OVSIGN_API OVErrorCode OVBackupPrivateKey(const OrvelKeyMedia* pSource, const OrvelKeyMedia* pTarget) {
  return OVExport([&]() -> DWORD {
    CAPrivateKeyManager manager;
    return manager.BackupPrivateKey(pSource, pTarget, IsExportSilent(), 0, nullptr, nullptr);
  });
}

OVSIGN_API OVErrorCode OVDestroyPrivateKey(const OrvelKeyMedia* pKeyMedia) {
  return OVExport([&]() -> DWORD {
    CAPrivateKeyManager manager;
    return manager.DestroyPrivateKey(pKeyMedia, IsExportSilent(), 0, nullptr, nullptr);
  });
}

// The medium carries the present password and the new one comes separately; a null in either is
// left for the manager to judge.
OVSIGN_API OVErrorCode OVChangePrivateKeyPassword(const OrvelKeyMedia* pKeyMedia, const char* pszNewPassword) {
  return OVExport([&]() -> DWORD {
    CAPrivateKeyManager manager;
    return manager.ChangePrivateKeyPassword(pKeyMedia, pszNewPassword, IsExportSilent(), 0, nullptr, nullptr);
  });
}

// Works on container bytes in memory, without a medium. The outputs are cleared before anything
// can fail, and the new container is handed out only on success, so after an error the caller
// finds no stale pointer.
OVSIGN_API OVErrorCode OVChangeSoftwarePrivateKeyPassword(const BYTE* pbContainer, DWORD dwContainerLength,
                                                          const char* pszOldPassword, const char* pszNewPassword,
                                                          BYTE** ppbNewContainer, DWORD* pdwNewContainerLength) {
  return OVExport({{pbContainer, dwContainerLength}}, [&]() -> DWORD {
    ClearBlobOutput(ppbNewContainer, pdwNewContainerLength);
    // The blob borrows the caller's bytes, so it is neither freed nor handed out here.
    const Blob container = InputBlob(pbContainer, dwContainerLength);
    Blob changed = {0, nullptr};
    CAPrivateKeyManager manager;
    // Absent input and absent outputs both reach the manager as null pointers. The output blob is
    // offered only if both the pointer and the length can be returned; one without the other
    // counts as none.
    const DWORD r = manager.ChangeSoftwarePrivateKeyPassword(
        pbContainer != nullptr ? &container : nullptr, pszOldPassword, pszNewPassword,
        ppbNewContainer != nullptr && pdwNewContainerLength != nullptr ? &changed : nullptr, IsExportSilent(), 0, nullptr);
    if (r == 0)
      HandOutBlob(&changed, ppbNewContainer, pdwNewContainerLength);
    return r;
  });
}

OVSIGN_API OVErrorCode OVIsHardwareKeyMedia(const OrvelKeyMedia* pKeyMedia, BOOL* pbHardware) {
  return OVExport([&]() -> DWORD {
    if (pbHardware == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    // The answer goes to a local first, so the caller's variable keeps its value when the call
    // fails. Unlike OVIsPrivateKeyExists, this export passes the manager's value on as it is, not
    // reduced to 0 or 1.
    uint32_t bProtected = 0;
    CAPrivateKeyManager manager;
    const DWORD r = manager.IsHardwareKeyMedia(pKeyMedia, &bProtected, IsExportSilent(), 0, nullptr, nullptr);
    if (r == 0)
      *pbHardware = static_cast<BOOL>(bProtected);
    return r;
  });
}

OVSIGN_API OVErrorCode OVIsPrivateKeyExists(const OrvelKeyMedia* pKeyMedia, BOOL* pbExists) {
  return OVExport([&]() -> DWORD {
    if (pbExists == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    uint32_t bExists = 0;
    CAPrivateKeyManager manager;
    const DWORD r = manager.IsPrivateKeyExists(pKeyMedia, &bExists, IsExportSilent(), 0, nullptr, nullptr);
    // Any nonzero answer becomes 1, so callers may compare with TRUE. On failure the output is
    // left as it was, and the return code has to be checked first.
    if (r == 0)
      *pbExists = bExists ? 1 : 0;
    return r;
  });
}

// The container is required and an empty one is refused before a manager is made. The key
// information is optional: a null pointer or a zero length means that none is passed on.
OVSIGN_API OVErrorCode OVSavePrivateKeyEx(const BYTE* pbContainer, DWORD dwContainerLength, const BYTE* pbKeyInfo,
                                          DWORD dwKeyInfoLength, const OrvelKeyMedia* pKeyMedia) {
  return OVExport({{pbContainer, dwContainerLength}, {pbKeyInfo, dwKeyInfoLength}}, [&]() -> DWORD {
    if (pbContainer == nullptr || dwContainerLength == 0)
      return OV_ERROR_BAD_PARAMETER;
    const Blob container = InputBlob(pbContainer, dwContainerLength);
    const Blob info = InputBlob(pbKeyInfo, dwKeyInfoLength);
    const bool bInfo = pbKeyInfo != nullptr && dwKeyInfoLength != 0;
    // The record's password opens the container too.
    char szPassword[65] = "";
    // Copies 64 bytes into a zeroed buffer of 65, so the last byte stays zero and the password is
    // a proper string even if it fills all 64 bytes of the field.
    if (pKeyMedia != nullptr)
      memcpy(szPassword, pKeyMedia->szPassword, sizeof szPassword - 1);
    CAPrivateKeyManager manager;
    // Without a medium the password is passed as null, not as the empty buffer, so the manager can
    // tell "not given" from "empty".
    const DWORD r = manager.WriteKeyContainer(&container, bInfo ? &info : nullptr,
                                              pKeyMedia != nullptr ? szPassword : nullptr, pKeyMedia, IsExportSilent(), 0,
                                              nullptr, nullptr);
    // The copy of the password is wiped once the manager is done with it, whether the code is zero
    // or not.
    ov::SecureWipe(szPassword, sizeof szPassword);
    return r;
  });
}

// Saves without key information: the null and 0 make the other export pass no record. That export
// brings its own OVExport, so none is needed here.
OVSIGN_API OVErrorCode OVSavePrivateKey(const BYTE* pbContainer, DWORD dwContainerLength,
                                        const OrvelKeyMedia* pKeyMedia) {
  return OVSavePrivateKeyEx(pbContainer, dwContainerLength, nullptr, 0, pKeyMedia);
}

// The container outputs are required, the information outputs optional. The record is loaded only
// if both its pointer and its length can be returned; given just one of them, the call still loads
// the container.
OVSIGN_API OVErrorCode OVLoadPrivateKeyEx(const OrvelKeyMedia* pKeyMedia, BYTE** ppbContainer,
                                          DWORD* pdwContainerLength, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength) {
  return OVExport([&]() -> DWORD {
    // Clearing comes before the check of the pointers, so ClearBlobOutput has to accept null, as
    // OVLoadPrivateKey passes it for the information pair.
    ClearBlobOutput(ppbContainer, pdwContainerLength);
    ClearBlobOutput(ppbKeyInfo, pdwKeyInfoLength);
    if (ppbContainer == nullptr || pdwContainerLength == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    const bool bInfo = ppbKeyInfo != nullptr && pdwKeyInfoLength != nullptr;
    Blob container = {0, nullptr}, info = {0, nullptr};
    CAPrivateKeyManager manager;
    const DWORD r =
        manager.LoadPrivateKey(pKeyMedia, &container, bInfo ? &info : nullptr, IsExportSilent(), 0, nullptr, nullptr);
    // Nothing is handed out after a failure, so the caller gets the container and the record it
    // asked for together or neither.
    if (r != 0)
      return r;
    HandOutBlob(&container, ppbContainer, pdwContainerLength);
    if (bInfo)
      HandOutBlob(&info, ppbKeyInfo, pdwKeyInfoLength);
    return 0;
  });
}

OVSIGN_API OVErrorCode OVLoadPrivateKey(const OrvelKeyMedia* pKeyMedia, BYTE** ppbContainer,
                                        DWORD* pdwContainerLength) {
  return OVLoadPrivateKeyEx(pKeyMedia, ppbContainer, pdwContainerLength, nullptr, nullptr);
}

OVSIGN_API OVErrorCode OVGetKeyInfo(const OrvelKeyMedia* pKeyMedia, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength) {
  return OVExport([&]() -> DWORD {
    ClearBlobOutput(ppbKeyInfo, pdwKeyInfoLength);
    if (ppbKeyInfo == nullptr || pdwKeyInfoLength == nullptr) {
      // The manager is not reached on this path, so the error is reported here; silent mode is
      // passed along to the report.
      ReportError(OV_TEXT("Виникла помилка при отриманні інформації про особистий ключ з носія ключової інформації"),
                  OV_ERROR_BAD_PARAMETER, IsExportSilent());
      return OV_ERROR_BAD_PARAMETER;
    }
    Blob info = {0, nullptr};
    CAPrivateKeyManager manager;
    const DWORD r = manager.GetKeyInfo(pKeyMedia, &info, IsExportSilent(), 0, nullptr, nullptr);
    if (r == 0)
      HandOutBlob(&info, ppbKeyInfo, pdwKeyInfoLength);
    return r;
  });
}

// Needs the container pointer and both outputs; a missing one is reported and refused before a
// manager is made. The password is passed on unchecked, and the container's length is likewise
// left to the manager.
OVSIGN_API OVErrorCode OVGetKeyInfoBinary(const BYTE* pbContainer, DWORD dwContainerLength, const char* pszPassword,
                                          BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength) {
  return OVExport({{pbContainer, dwContainerLength}}, [&]() -> DWORD {
    ClearBlobOutput(ppbKeyInfo, pdwKeyInfoLength);
    if (ppbKeyInfo == nullptr || pdwKeyInfoLength == nullptr || pbContainer == nullptr) {
      ReportError(OV_TEXT("Виникла помилка при отриманні інформації про особистий ключ"), OV_ERROR_BAD_PARAMETER,
                  IsExportSilent());
      return OV_ERROR_BAD_PARAMETER;
    }
    const Blob container = InputBlob(pbContainer, dwContainerLength);
    Blob info = {0, nullptr};
    CAPrivateKeyManager manager;
    const DWORD r = manager.GetKeyInfoBinary(&container, pszPassword, &info, IsExportSilent(), 0, nullptr);
    if (r == 0)
      HandOutBlob(&info, ppbKeyInfo, pdwKeyInfoLength);
    return r;
  });
}

// Reads the file and runs OVGetKeyInfoBinary on its bytes, so a guarded export runs inside this
// one. The outputs are cleared first because a file that cannot be read would otherwise leave old
// values in them. Null output pointers are refused by the inner export, not here.
OVSIGN_API OVErrorCode OVGetKeyInfoFile(const char* pszFileName, const char* pszPassword, BYTE** ppbKeyInfo,
                                        DWORD* pdwKeyInfoLength) {
  return OVExport([&]() -> DWORD {
    ClearBlobOutput(ppbKeyInfo, pdwKeyInfoLength);
    return WithKeyFile(pszFileName, [&](const BYTE* pData, DWORD dwSize) {
      return OVGetKeyInfoBinary(pData, dwSize, pszPassword, ppbKeyInfo, pdwKeyInfoLength);
    });
  });
}
