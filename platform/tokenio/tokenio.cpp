// The key-media library as far as loading, initialising and finalising go.
#include <type_traits>

#include "tokenio/KeyMediaInterface.h"
#include "winport.h"

// KMEnumDeviceTypes: 0 and the type's name (257 bytes) while the index names
// a type; nonzero past the last. There are no types here.
OV_EXPORT DWORD KMEnumDeviceTypes(DWORD dwIndex, char* pszName) {
  (void)dwIndex;
  if (pszName != nullptr)
    pszName[0] = '\0';
  return KM_E_NO_MORE;
}

// KMGetInterface: a new device-type object for a type name, null for an
// unknown type (every type here).
OV_EXPORT IKMDeviceType* KMGetInterface(const char* pszTypeName) {
  (void)pszTypeName;
  return nullptr;
}

// KMFinalize runs once before the library is unloaded.
OV_EXPORT void KMFinalize() {}

// The exports keep the contract's signatures.
static_assert(std::is_same<decltype(&KMEnumDeviceTypes), PFN_KMEnumDeviceTypes>::value, "KMEnumDeviceTypes");
static_assert(std::is_same<decltype(&KMGetInterface), PFN_KMGetInterface>::value, "KMGetInterface");
static_assert(std::is_same<decltype(&KMFinalize), PFN_KMFinalize>::value, "KMFinalize");
