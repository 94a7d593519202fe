// The key-media library: its device types by name, in a fixed order.
#include <cstring>
#include <type_traits>

#include "FileMedia.h"
#include "IDCard.h"
#include "KMSupport.h"
#include "PersonalizableDevice.h"
#include "Pkcs11Token.h"
#include "ProtectedMedia.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

struct TypeEntry {
  const char* name;
  IKMDeviceType* (*make)();
};

template <class T>
IKMDeviceType* Make() {
  return new (std::nothrow) T();
}

const TypeEntry kTypes[] = {
    {KM_TYPE_FILE_MEDIA, Make<tokenio::FileMedia>},
    {KM_TYPE_PKCS11, Make<tokenio::Pkcs11Token>},
    {KM_TYPE_PROTECTED, Make<tokenio::ProtectedMedia>},
    {KM_TYPE_PERSONALIZABLE, Make<tokenio::PersonalizableDevice>},
    {KM_TYPE_ID_CARD, Make<tokenio::IDCard>},
};

}  // namespace

// KMEnumDeviceTypes: 0 and the type's name (257 bytes) while the index names
// a type; KM_E_NO_MORE past the last.
OV_EXPORT DWORD KMEnumDeviceTypes(DWORD dwIndex, char* pszName) {
  return tokenio::Run([&]() -> DWORD {
    if (pszName == nullptr) return KM_E_BAD_PARAMETER;
    if (dwIndex >= sizeof(kTypes) / sizeof(kTypes[0])) return KM_E_NO_MORE;
    return tokenio::CopyName(kTypes[dwIndex].name, pszName);
  });
}

// KMGetInterface: a new device-type object for a type name, null for an
// unknown type or when no memory is left.
OV_EXPORT IKMDeviceType* KMGetInterface(const char* pszTypeName) {
  return ov::Guard<IKMDeviceType*>(nullptr, [&]() -> IKMDeviceType* {
    if (pszTypeName == nullptr) return nullptr;
    for (const TypeEntry& type : kTypes)
      if (strcmp(type.name, pszTypeName) == 0) return type.make();
    return nullptr;
  });
}

// KMFinalize runs once before the library is unloaded; the objects hold
// everything they use, so nothing is left to undo here.
OV_EXPORT void KMFinalize() {}

// The exports keep the contract's signatures.
static_assert(std::is_same<decltype(&KMEnumDeviceTypes), PFN_KMEnumDeviceTypes>::value, "KMEnumDeviceTypes");
static_assert(std::is_same<decltype(&KMGetInterface), PFN_KMGetInterface>::value, "KMGetInterface");
static_assert(std::is_same<decltype(&KMFinalize), PFN_KMFinalize>::value, "KMFinalize");
