// ov: own unit (file-local names shared with other files)
#include "keys/KeyMediaTypes.h"

#include <string.h>

#include <string>

#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "keys/CAKMExtension.h"
#include "keys/KM.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediaStartup.h"

namespace {

// Only bit 62 is set here. ExtensionTypeName clears it to get the registry's position, so index
// 0x4000000000000001 asks for position 1.
const DWORD kExtensionBit = 0x4000000000000000UL;
const size_t kNameSize = KM_NAME_SIZE;

// Copies at most kNameSize - 1 characters and then ends the text, so pszOut must have room for
// kNameSize bytes and a longer name is cut.
void CopyName(char* pszOut, const char* pszName) {
  size_t n = strnlen(pszName, kNameSize - 1);
  memcpy(pszOut, pszName, n);
  pszOut[n] = '\0';
}

// The registry's type at a bit-62 index, as a name.
bool ExtensionTypeName(DWORD dwTypeIndex, char* pszName) {
  // Without a registry the answer is false, the same as for a position the registry does not know;
  // callers choose the code.
  CAKMExtension* pRegistry = TheKMExtension();
  return pRegistry != nullptr && pRegistry->GetKeyMediaTypeName(dwTypeIndex & ~kExtensionBit, pszName) == 0;
}

// The name of a tokenio type at an index: 65534 without the binding, 17
// when tokenio has no such type.
DWORD TokenioTypeName(DWORD dwTypeIndex, char* pszTypeName) {
  KM* pKM = TheKM();
  if (pKM == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  if (pKM->EnumDeviceTypes(dwTypeIndex, pszTypeName) != 0)
    return OV_ERROR_KEY_MEDIA;
  // A name that fills the whole buffer is ended here, before anyone reads it as text.
  pszTypeName[kNameSize - 1] = '\0';
  return 0;
}

// The name of a device of a type object: 17 without the object, 7 past the
// last device.
DWORD DeviceOfType(IKMDeviceType* pType, DWORD dwDevIndex, char* pszName) {
  if (pType == nullptr)
    return OV_ERROR_KEY_MEDIA;
  // The name goes into a local buffer first, so pszName stays as it was when the enumeration
  // fails.
  char szName[kNameSize] = "";
  if (pType->EnumDevices(dwDevIndex, szName, 0) != 0)
    return OV_ERROR_END_OF_ENUM;
  szName[kNameSize - 1] = '\0';
  CopyName(pszName, szName);
  return 0;
}

} // namespace

// The file-system test must come before the bit-62 test, because an index of all ones has bit 62
// set as well. A missing registry or tokenio binding ends the enumeration with 7, just like an
// index past the last type.
DWORD EnumKeyMediaTypes(DWORD dwTypeIndex, char* pszName) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszName == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (IsFileSystemType(dwTypeIndex)) {
    CopyName(pszName, OV_TEXT("файлова система"));
    return 0;
  }
  char szName[kNameSize] = "";
  if (IsExtensionType(dwTypeIndex)) {
    if (!ExtensionTypeName(dwTypeIndex, szName))
      return OV_ERROR_END_OF_ENUM;
  } else {
    KM* pKM = TheKM();
    if (pKM == nullptr || pKM->EnumDeviceTypes(dwTypeIndex, szName) != 0)
      return OV_ERROR_END_OF_ENUM;
  }
  szName[kNameSize - 1] = '\0';
  CopyName(pszName, szName);
  return 0;
}

DWORD EnumKeyMediaDevicesOfType(const char* pszTypeName, DWORD dwDevIndex, char* pszName) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszTypeName == nullptr || pszName == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  DeviceTypeHolder type;
  // DeviceOfType answers 17 for a null object, so an unknown type keeps that code; another
  // failure, such as 65534, is passed on unchanged.
  if (DWORD r = NewKeyMediaTypeObject(pszTypeName, type.out()))
    return r == OV_ERROR_KEY_MEDIA ? DeviceOfType(nullptr, dwDevIndex, pszName) : r;
  return DeviceOfType(type.get(), dwDevIndex, pszName);
}

// On success the caller owns the object and must release it, and ppType itself must not be null.
// The tokenio binding is required even for a registry type, since its check comes first.
DWORD NewKeyMediaTypeObject(const char* pszTypeName, IKMDeviceType** ppType) {
  *ppType = nullptr;
  KM* pKM = TheKM();
  if (pKM == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  if (pszTypeName == nullptr)
    return OV_ERROR_KEY_MEDIA;
  // The registry is asked first, so its type wins when tokenio has one of the same name.
  if (CAKMExtension* pRegistry = TheKMExtension())
    *ppType = pRegistry->GetKeyMediaType(pszTypeName);
  if (*ppType == nullptr)
    *ppType = pKM->GetInterface(pszTypeName);
  return *ppType != nullptr ? 0 : OV_ERROR_KEY_MEDIA;
}

DWORD EnumKeyMediaDevices(DWORD dwTypeIndex, DWORD dwDevIndex, char* pszName) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszName == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (IsFileSystemType(dwTypeIndex)) {
    std::string list;
    if (!GetKeyFileList(dwTypeIndex, dwDevIndex, &list))
      return OV_ERROR_BAD_PARAMETER;
    std::string first = FirstKeyFileName(list);
    // A name of 256 characters still fits with its terminator. One of 300 keeps its first 253 and
    // gets three dots, 256 in all.
    if (first.size() >= kNameSize)
      first = first.substr(0, kNameSize - 4) + "...";
    memcpy(pszName, first.c_str(), first.size() + 1);
    return 0;
  }
  char szTypeName[kNameSize] = "";
  if (IsExtensionType(dwTypeIndex)) {
    CAKMExtension* pRegistry = TheKMExtension();
    if (pRegistry == nullptr)
      return OV_ERROR_END_OF_ENUM;
    // An unknown position answers 17 here, while EnumKeyMediaTypes answers 7 for the same index.
    if (!ExtensionTypeName(dwTypeIndex, szTypeName))
      return OV_ERROR_KEY_MEDIA;
    // The object comes straight from the registry, with no second try at tokenio; the holder
    // releases it once the device name is copied.
    DeviceTypeHolder type(pRegistry->GetKeyMediaType(szTypeName));
    return DeviceOfType(type.get(), dwDevIndex, pszName);
  }
  if (DWORD r = TokenioTypeName(dwTypeIndex, szTypeName))
    return r;
  // The index has become a name by now, and the lookup by name starts again with the registry.
  return EnumKeyMediaDevicesOfType(szTypeName, dwDevIndex, pszName);
}

// The object handed out belongs to the caller. Once the arguments pass, *ppType is null on every
// failure, and pszTypeName is written only on success.
DWORD GetKeyMediaTypeInterface(DWORD dwTypeIndex, IKMDeviceType** ppType, char* pszTypeName) {
  if (!KeyMediaStarted())
    return OV_ERROR_NOT_INITIALIZED;
  if (ppType == nullptr || IsFileSystemType(dwTypeIndex))
    return OV_ERROR_BAD_PARAMETER;
  *ppType = nullptr;
  char szTypeName[kNameSize] = "";
  IKMDeviceType* pType = nullptr;
  if (IsExtensionType(dwTypeIndex)) {
    CAKMExtension* pRegistry = TheKMExtension();
    if (pRegistry == nullptr || !ExtensionTypeName(dwTypeIndex, szTypeName))
      return OV_ERROR_KEY_MEDIA;
    pType = pRegistry->GetKeyMediaType(szTypeName);
  } else {
    if (DWORD r = TokenioTypeName(dwTypeIndex, szTypeName))
      return r;
    // TheKM() was already checked by TokenioTypeName, which returns 65534 without it.
    pType = TheKM()->GetInterface(szTypeName);
  }
  if (pType == nullptr)
    return OV_ERROR_KEY_MEDIA;
  *ppType = pType;
  if (pszTypeName != nullptr)
    CopyName(pszTypeName, szTypeName);
  return 0;
}

OV_EXPORT OVErrorCode OVEnumKeyMediaTypes(DWORD dwTypeIndex, char* pszTypeName) {
  return OVExport([&]() -> DWORD {
    const DWORD r = EnumKeyMediaTypes(dwTypeIndex, pszTypeName);
    // Code 7 is how a caller's counting loop ends, so it is returned without a report.
    if (r != 0 && r != OV_ERROR_END_OF_ENUM)
      ReportError(OV_TEXT("Виникла помилка при отриманні інформації про тип носія ключової інформації"), r, FALSE);
    return r;
  });
}

OV_EXPORT OVErrorCode OVEnumKeyMediaDevices(DWORD dwTypeIndex, DWORD dwDevIndex, char* pszDevName) {
  return OVExport([&]() -> DWORD {
    const DWORD r = EnumKeyMediaDevices(dwTypeIndex, dwDevIndex, pszDevName);
    // As with the types, the end of the devices is not reported; a pair that names no registered
    // list (2) is.
    if (r != 0 && r != OV_ERROR_END_OF_ENUM)
      ReportError(OV_TEXT("Виникла помилка при отриманні інформації про носій ключової інформації"), r, FALSE);
    return r;
  });
}
