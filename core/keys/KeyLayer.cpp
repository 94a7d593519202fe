/*
 * Lists the named keys of a device, composes the text of a failed key-media operation and keeps
 * two switches. EnumNamedPrivateKeys either checks a device object the caller has already opened
 * or opens one through a DeviceSession, and both ways end in EnumNamedKeyOnDevice, which talks to
 * the device's extension. The switches are stored in the shared run-time values, so a change is
 * seen by whatever reads those.
 */
#include "keys/KeyLayer.h"

#include <string.h>

#include "frame/ErrorCodes.h"
#include "frame/OperatorMessages.h"
#include "keys/DeviceSession.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyMediaStartup.h"
#include "keys/KeyMediaTypes.h"
#include "ovsign.h"
#include "settings/RuntimeParameters.h"

// The two switches are run-time parameters: their values live with the
// others, where the parameter export keeps them.
void SetReturnNamedKeyError(UINT bValue) {
  // Any nonzero value is stored as 1, so the getter returns 0 or 1 after a set.
  TheRuntimeValues().bReturnNamedKeyError = bValue ? 1 : 0;
}

void SetForceFastHardwarePFX(UINT bValue) {
  TheRuntimeValues().bForceFastHardwarePFX = bValue ? 1 : 0;
}

UINT GetReturnNamedKeyError() {
  return TheRuntimeValues().bReturnNamedKeyError;
}

UINT GetForceFastHardwarePFX() {
  return TheRuntimeValues().bForceFastHardwarePFX;
}

DWORD EnumNamedKeyOnDevice(IKMDeviceType* pDevice, DWORD dwKeyIndex, char* pszName) {
  void* pInterface = nullptr;
  DWORD r = GetDeviceExtension(pDevice, kKMNamedKeyExtension, &pInterface);
  if (r != 0)
    return r;
  auto* pNamed = static_cast<INamedKeyExtension*>(pInterface);
  // The version is checked before EnumKeys is called and is then passed to it, so an extension
  // below 7 is not asked for names at all.
  const DWORD dwVersion = pNamed->GetVersion();
  if (dwVersion < 7)
    return OV_ERROR_NOT_SUPPORTED;
  char szName[KM_NAMED_KEY_NAME_SIZE] = "";
  r = pNamed->EnumKeys(dwKeyIndex, szName, dwVersion);
  if (r == 1)
    return OV_ERROR_END_OF_ENUM;
  if (r != 0)
    return OV_ERROR_KEY_MEDIA;
  // The name is read into a local buffer and ended by force before strlen runs over it. pszName is
  // written only on success, and just up to the zero byte.
  szName[sizeof(szName) - 1] = '\0';
  memcpy(pszName, szName, strlen(szName) + 1);
  return 0;
}

DWORD EnumNamedPrivateKeys(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszPassword, DWORD dwKeyIndex,
                           IKMDeviceType* pOpenType, char* pszName) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszName == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // With an object from the caller, the type index and password are not used. The calls here serve
  // as checks: the cached password for KM_OPEN_DEVICE_INDEX, or the device at the index otherwise,
  // and then GetInfo, whose record is dropped.
  if (pOpenType != nullptr) {
    if (dwDevIndex == KM_OPEN_DEVICE_INDEX) {
      if (GetCachedKeyMediaPassword(pOpenType, nullptr, nullptr, nullptr, nullptr) != 0)
        return OV_ERROR_KEY_MEDIA;
    } else {
      char szDevice[257];
      if (pOpenType->EnumDevices(dwDevIndex, szDevice, 0) != 0)
        return OV_ERROR_KEY_MEDIA;
    }
    KMDeviceInfo info = {};
    if (pOpenType->GetInfo(nullptr, &info, nullptr) != 0)
      return OV_ERROR_KEY_MEDIA;
    return EnumNamedKeyOnDevice(pOpenType, dwKeyIndex, pszName);
  }
  DeviceSession session;
  DWORD r = session.Find(dwTypeIndex, dwDevIndex, nullptr);
  if (r != 0)
    return r;
  if ((r = session.Open(pszPassword, 0)) != 0)
    return r;
  return EnumNamedKeyOnDevice(session.Device(), dwKeyIndex, pszName);
}

char* FormatKeyMediaErrorMessage(DWORD dwTypeIndex, DWORD dwDevIndex, const char* pszMessage, DWORD dwCode,
                                 char* pszBuffer, size_t cbBuffer) {
  // With no room even for the zero byte nothing is written; otherwise the buffer holds a valid
  // string from the next step on.
  if (pszBuffer == nullptr || cbBuffer == 0)
    return pszBuffer;
  pszBuffer[0] = '\0';
  TextBuilder text(pszBuffer, cbBuffer);
  if (pszMessage != nullptr)
    text.Append(pszMessage).Append(".\n");
  if (dwCode != 0)
    text.Append(GetErrorText(OV_TEXT_ERROR_DESCRIPTION, OV_LANGUAGE_UKRAINIAN))
        .Append(": ")
        .Append(GetErrorText(dwCode, OV_LANGUAGE_UKRAINIAN))
        .Append(".\n");
  // The attempts text continues after what is already there: with 200 bytes and 150 remaining, 50
  // is passed as the used length. A full buffer skips it.
  if (dwCode == OV_ERROR_KEY_MEDIA_ACCESS && text.Remaining() > 0)
    AppendPasswordAttemptsText(dwTypeIndex, dwDevIndex, pszBuffer, cbBuffer - text.Remaining(), cbBuffer);
  return pszBuffer;
}
