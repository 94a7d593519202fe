/*
 * Finds a key-media type by name, opens one of its devices or takes the type alone, and keeps the
 * object with its extension pointers until the destructor lets it go. The static helpers build on
 * one another: GetKeyMediaType yields an object, OpenTypeDevice and TypeWithExtension add the open
 * or the extension, and they release the object when they fail. Open and OpenVirtual write the
 * fields only after those steps succeed, so a failed open leaves the context empty. Enumeration
 * uses two cursors: EnumVirtual moves the type cursor and restarts the device cursor, and
 * EnumDevices then walks the devices of that type.
 */
#include "contexts/DeviceContext.h"

#include <string.h>

#include "SecureWipe.h"
#include "frame/OperatorMessages.h"
#include "keys/CAKMExtension.h"
#include "keys/DeviceSession.h"
#include "keys/KM.h"
#include "keys/KeyMediaStartup.h"
#include "keys/KeyMediaTypes.h"

namespace {

const char* OpenText() {
  return OV_TEXT("Виникла помилка при відкритті пристрою");
}

const char* EnumText() {
  return OV_TEXT("Виникла помилка при переліченні пристроїв");
}

// The extension of an object by name, with a fresh copy of the type's info
// as the in-value.
void* ExtensionOf(IKMDeviceType* pDevice, const char* pszName, DWORD dwFlags) {
  KMDeviceInfo info = {};
  info.dwFlags = dwFlags;
  void* pExtension = nullptr;
  if (pDevice->GetInfo(pszName, &info, &pExtension) != 0)
    return nullptr;
  return pExtension;
}

}  // namespace

OVDeviceContext::~OVDeviceContext() {
  if (m_pDevice != nullptr) {
    // A virtual context took its extension from the type object without opening a device, so there
    // is nothing to close and only the release below applies.
    if (m_pDeviceExtension != nullptr || m_pIDCardExtension != nullptr)
      m_pDevice->Close(nullptr, 0);
    m_pIDCardExtension = nullptr;
    m_pVirtualExtension = nullptr;
    m_pDeviceExtension = nullptr;
    m_pKeysExtension = nullptr;
    m_pDevice->Release();
    m_pDevice = nullptr;
  }
}

DWORD OVDeviceContext::GetKeyMediaType(const char* pszTypeName, IKMDeviceType** ppDevice, DWORD* pdwFlags) {
  KM* pKM = KeyMediaStarted() ? TheKM() : nullptr;
  if (pKM == nullptr || !pKM->Loaded())
    return OV_ERROR_NOT_SUPPORTED;
  // A type the library registered itself answers before tokenio's, as the
  // device enumeration finds it.
  IKMDeviceType* pDevice = nullptr;
  if (CAKMExtension* pRegistry = pszTypeName != nullptr ? TheKMExtension() : nullptr)
    pDevice = pRegistry->GetKeyMediaType(pszTypeName);
  if (pDevice == nullptr && pszTypeName != nullptr)
    pDevice = pKM->GetInterface(pszTypeName);
  if (pDevice == nullptr)
    return OV_ERROR_KEY_MEDIA;
  KMDeviceInfo info = {};
  // Without an extension name the call only fills in the info, whose flags decide how callers may
  // go on with the type.
  if (pDevice->GetInfo(nullptr, &info, nullptr) != 0) {
    pDevice->Release();
    return OV_ERROR_KEY_MEDIA;
  }
  if (ppDevice != nullptr)
    *ppDevice = pDevice;
  else
    pDevice->Release();
  if (pdwFlags != nullptr)
    *pdwFlags = info.dwFlags;
  return 0;
}

DWORD OVDeviceContext::OpenTypeDevice(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword,
                                      IKMDeviceType** ppDevice, DWORD* pdwFlags) {
  // Cut, a longer password would open a device under a password its owner
  // never typed.
  if (pszPassword != nullptr && strnlen(pszPassword, kDevicePasswordMax + 1) > kDevicePasswordMax)
    return OV_ERROR_BAD_PARAMETER;
  IKMDeviceType* pDevice = nullptr;
  DWORD dwFlags = 0;
  DWORD r = GetKeyMediaType(pszTypeName, &pDevice, &dwFlags);
  if (r != 0)
    return r;
  // Zero-filled, so the copy below needs no terminator of its own. A password given to a type that
  // takes none is dropped, and the device is opened with the empty one.
  char szPassword[kDevicePasswordMax + 1] = "";
  if (pszPassword != nullptr && (dwFlags & KM_INFO_NO_PASSWORD) == 0)
    memcpy(szPassword, pszPassword, strlen(pszPassword));
  if ((dwFlags & (KM_INFO_NO_PASSWORD | KM_INFO_EXTENSIONS)) == 0 && szPassword[0] == '\0') {
    pDevice->Release();
    return OV_ERROR_NOT_SUPPORTED;
  }
  r = pszDeviceName != nullptr ? pDevice->Open(pszDeviceName, szPassword, 0) : KM_E_BAD_PARAMETER;
  // Wiped before the result is looked at, so that the failure return leaves no copy on the stack
  // either.
  ov::SecureWipe(szPassword, sizeof(szPassword));
  if (r != 0) {
    pDevice->Release();
    return OpenFailure(dwFlags, r);
  }
  if (ppDevice != nullptr) {
    *ppDevice = pDevice;
  } else {
    pDevice->Close(nullptr, 0);
    pDevice->Release();
  }
  if (pdwFlags != nullptr)
    *pdwFlags = dwFlags;
  return 0;
}

DWORD OVDeviceContext::TypeWithExtension(const char* pszTypeName, const char* pszExtension, IKMDeviceType** ppDevice,
                                         void** ppExtension, DWORD* pdwFlags) {
  IKMDeviceType* pDevice = nullptr;
  DWORD dwFlags = 0;
  const DWORD r = GetKeyMediaType(pszTypeName, &pDevice, &dwFlags);
  if (r != 0)
    return r;
  // A type without the extensions flag is not asked at all; it ends in the same 65534 as a type
  // that does not know the name.
  void* pExtension = (dwFlags & KM_INFO_EXTENSIONS) != 0 ? ExtensionOf(pDevice, pszExtension, dwFlags) : nullptr;
  if (pExtension == nullptr) {
    pDevice->Release();
    return OV_ERROR_NOT_SUPPORTED;
  }
  *ppDevice = pDevice;
  *ppExtension = pExtension;
  if (pdwFlags != nullptr)
    *pdwFlags = dwFlags;
  return 0;
}

void OVDeviceContext::TakeKeysExtension(DWORD dwFlags) {
  // Null is a valid outcome: the context stays open and only the key generation refuses it.
  // m_pDevice must be set before this call.
  m_pKeysExtension = static_cast<IKeysExtension*>(ExtensionOf(m_pDevice, kKMKeysExtension, dwFlags));
}

void OVDeviceContext::CopyDeviceName(const char* pszName) {
  m_szDeviceName[0] = '\0';
  if (pszName != nullptr) {
    // strncpy writes no terminator when the name fills the space, hence the explicit zero. A name
    // of 300 characters is kept as its first 256.
    strncpy(m_szDeviceName, pszName, sizeof(m_szDeviceName) - 1);
    m_szDeviceName[sizeof(m_szDeviceName) - 1] = '\0';
  }
}

DWORD OVDeviceContext::Open(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword) {
  if (m_pDevice != nullptr)
    return CtxFail(OpenText(), OV_ERROR_UNKNOWN);
  IKMDeviceType* pDevice = nullptr;
  DWORD dwFlags = 0;
  const DWORD r = OpenTypeDevice(pszTypeName, pszDeviceName, pszPassword, &pDevice, &dwFlags);
  if (r != 0)
    return CtxFail(OpenText(), r);
  void* pExtension =
      (dwFlags & KM_INFO_EXTENSIONS) != 0 ? ExtensionOf(pDevice, kKMPFUDeviceExtension, dwFlags) : nullptr;
  if (pExtension == nullptr) {
    // The device is already open here and not yet owned by the context, so the destructor would
    // not close it.
    pDevice->Close(nullptr, 0);
    pDevice->Release();
    return CtxFail(OpenText(), OV_ERROR_NOT_SUPPORTED);
  }
  m_pDevice = pDevice;
  m_pDeviceExtension = static_cast<IPFUDeviceExtension*>(pExtension);
  TakeKeysExtension(dwFlags);
  m_pIDCardExtension = nullptr;
  CopyDeviceName(pszDeviceName);
  return 0;
}

DWORD OVDeviceContext::OpenVirtual(const char* pszTypeName) {
  if (m_pDevice != nullptr)
    return CtxFail(OpenText(), OV_ERROR_UNKNOWN);
  IKMDeviceType* pDevice = nullptr;
  void* pExtension = nullptr;
  const DWORD r = TypeWithExtension(pszTypeName, kKMPFUExtension, &pDevice, &pExtension, nullptr);
  if (r != 0)
    return CtxFail(OpenText(), r);
  m_pDevice = pDevice;
  m_pVirtualExtension = static_cast<IPFUExtension*>(pExtension);
  return 0;
}

namespace {

const DWORD kRegisteredTypeBit = 0x4000000000000000UL;

// The key-media type index of a cursor position: tokenio's types first,
// then the types the library registered itself, so that those answer as
// tokenio's do. False past the last.
bool TypeIndexAt(ULONGLONG qwPosition, DWORD* pdwIndex, char* pszName) {
  if (EnumKeyMediaTypes(static_cast<DWORD>(qwPosition), pszName) == 0) {
    *pdwIndex = static_cast<DWORD>(qwPosition);
    return true;
  }
  // Counts tokenio's types to find where the registered ones begin. With 3 tokenio types, position
  // 4 fails above, the loop stops at 3, and the index becomes the bit with 1, the second
  // registered type.
  DWORD dwTokenio = 0;
  char szName[kDeviceNameSize];
  while (dwTokenio < qwPosition && EnumKeyMediaTypes(dwTokenio, szName) == 0) ++dwTokenio;
  const DWORD dwIndex = kRegisteredTypeBit | static_cast<DWORD>(qwPosition - dwTokenio);
  if (EnumKeyMediaTypes(dwIndex, pszName) != 0)
    return false;
  *pdwIndex = dwIndex;
  return true;
}

}  // namespace

DWORD OVDeviceContext::EnumVirtual(char* pszTypeName) {
  m_qwDeviceCursor = 0;
  for (;;) {
    char szName[kDeviceNameSize] = "";
    DWORD dwIndex = 0;
    if (!KeyMediaStarted())
      return CtxFail(EnumText(), OV_ERROR_NOT_INITIALIZED);
    if (!TypeIndexAt(m_qwTypeCursor, &dwIndex, szName))
      return OV_ERROR_END_OF_ENUM;
    // Advanced before the type is judged, so a skipped type is not met again. The cursor therefore
    // stands one past the current type, and zero means that no step was made.
    ++m_qwTypeCursor;
    memcpy(m_szTypeName, szName, sizeof(m_szTypeName));
    DWORD dwFlags = 0;
    if (GetKeyMediaType(m_szTypeName, nullptr, &dwFlags) != 0 || (dwFlags & KM_INFO_EXTENSIONS) == 0)
      continue;
    if (pszTypeName != nullptr)
      memcpy(pszTypeName, m_szTypeName, strlen(m_szTypeName) + 1);
    return 0;
  }
}

DWORD OVDeviceContext::EnumDevices(char* pszDeviceName) {
  if (m_qwTypeCursor == 0)
    return CtxFail(EnumText(), OV_ERROR_BAD_PARAMETER);
  for (;;) {
    char szName[kDeviceNameSize] = "", szType[kDeviceNameSize] = "";
    DWORD dwIndex = 0;
    // Turns the current type's position back into its index, as the context keeps only the cursor.
    // The name found here is not used; the open below takes m_szTypeName.
    if (!TypeIndexAt(m_qwTypeCursor - 1, &dwIndex, szType))
      return OV_ERROR_END_OF_ENUM;
    const DWORD r = EnumKeyMediaDevices(dwIndex, static_cast<DWORD>(m_qwDeviceCursor), szName);
    if (r == OV_ERROR_END_OF_ENUM)
      return r;
    if (r != 0)
      return CtxFail(EnumText(), r);
    ++m_qwDeviceCursor;
    DWORD dwFlags = 0;
    // A trial open: with no output pointer, OpenTypeDevice closes and releases the device again.
    // One that refuses the empty password is passed over silently, and the cursor has already
    // moved beyond it.
    if (OpenTypeDevice(m_szTypeName, szName, nullptr, nullptr, &dwFlags) != 0 ||
        (dwFlags & KM_INFO_EXTENSIONS) == 0)
      continue;
    if (pszDeviceName != nullptr)
      memcpy(pszDeviceName, szName, strlen(szName) + 1);
    return 0;
  }
}
