/*
 * Connects opened private keys with the medium they came from. Key-file list lookups and password
 * caching are passed straight on to their own modules. Binding asks a device what it offers, then
 * hands its key device and random source to the national provider and its extension interface to
 * the international one, applying the result to the key object. Reading a second key starts from
 * the device recorded for the first key, so it yields nothing for a key that has no device.
 */
#include "keys/PrivateKeyMediaAccess.h"


#include <cstring>

#include "authui/KeyMediaObjects.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/PrivateKeyDevices.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"
#include "providers/ProviderStartup.h"
#include "settings/RuntimeParameters.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

// Whether the device a key was read from is still among its type's devices
// (a medium taken out, a token removed, are not).
bool IsDevicePresent(IKMDeviceType* pDevice) {
  // The device's own name comes from its password cache record, so a device without such a record
  // counts as absent. The names of the type's present devices are then compared with it until the
  // enumeration returns anything but KM_OK.
  char szDevice[KM_NAME_SIZE] = {}, szName[KM_NAME_SIZE] = {};
  if (GetCachedKeyMediaPassword(pDevice, nullptr, szDevice, nullptr, nullptr) != 0)
    return false;
  for (DWORD i = 0; pDevice->EnumDevices(i, szName, 0) == KM_OK; ++i)
    if (strcmp(szName, szDevice) == 0)
      return true;
  return false;
}

}  // namespace

bool ResolveKeyFileList(DWORD dwTypeIndex, DWORD dwDeviceIndex, std::string* pList) {
  return IsFileSystemType(dwTypeIndex) && GetKeyFileList(dwTypeIndex, dwDeviceIndex, pList);
}

void CacheKeyFilePassword(IPKIPrivateKey* pKey, const char* pszPath, const char* pszPassword) {
  AddCachedKeyFilePassword(pKey, pszPath, pszPassword);
}

void ForgetKeyFilePassword(IPKIPrivateKey* pKey) { RemoveCachedKeyFilePassword(pKey); }

void ForgetKeyMediaPassword(IKMDeviceType* pDevice) { RemoveCachedKeyMediaPassword(pDevice); }

DWORD BindKeyDeviceToProviders(IPKIPrivateKey* pKey, IKMDeviceType* pDevice) {
  // A key that came from a file or from data has no device, and having nothing to bind is success.
  if (pDevice == nullptr)
    return 0;
  KMDeviceInfo info = {};
  if (pDevice->GetInfo(nullptr, &info, nullptr) != KM_OK || !IsDevicePresent(pDevice))
    return OV_ERROR_KEY_MEDIA;
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  CSPI* pCSPI = ProviderFacades::International();
  if (pFormats == nullptr || pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  IPKIParameterObject* pKeyObject = reinterpret_cast<IPKIParameterObject*>(pKey);
  if (info.dwFlags & (KM_INFO_PROTECTED | KM_INFO_RANDOM_SOURCE)) {
    AlgorithmParametersBinding national;
    // The binding starts without a key object, collects the device's interfaces, and reaches the
    // key only through ApplyToObject below; without that call the key's parameters would not carry
    // them.
    AlgorithmParametersBinding::BindCSP(&national, pCSP, nullptr, 1, 0);
    if ((info.dwFlags & KM_INFO_PROTECTED) && national.SetKeyDevice(info.pKeyDevice) != CSP_OK)
      return OV_ERROR_CRYPTO;
    if (info.pRandomSource != nullptr && national.SetRandomSource(info.pRandomSource) != CSP_OK)
      return OV_ERROR_CRYPTO;
    if (!national.ApplyToObject(pKeyObject))
      return OV_ERROR_CRYPTO;
  }
  IInterfaceExtension* pExtension = nullptr;
  void* pInternational = nullptr;
  KMDeviceInfo unused = {};
  // A missing international provider, extension or interface is no error: the key is then bound
  // for the national algorithms alone. Once the device does offer the interface, a refusal or an
  // incompatible key fails the whole binding.
  if (pCSPI != nullptr && (info.dwFlags & KM_INFO_EXTENSIONS) &&
      pDevice->GetInfo(kKMInterfaceExtension, &unused, reinterpret_cast<void**>(&pExtension)) == KM_OK &&
      pExtension != nullptr && pExtension->GetInterface(KM_INTERFACE_INTERNATIONAL, 0, &pInternational) &&
      pInternational != nullptr) {
    AlgorithmParametersBinding international;
    AlgorithmParametersBinding::BindCSPI(&international, pCSPI, nullptr, 1, 0);
    if (international.SetCSPIKeyDevice(static_cast<IKeyDeviceI*>(pInternational)) != CSP_OK ||
        !international.IsKeyCompatible(pKeyObject))
      return OV_ERROR_CRYPTO;
  }
  return 0;
}

void ReadTessgatePrivateKey(IPKIPrivateKey* pKey, const char* pszPassword, IPKIPrivateKey** ppKey,
                            IPKICertificate** ppCertificate) {
  *ppKey = nullptr;
  *ppCertificate = nullptr;
  if (TheRuntimeValues().bUseTessgatePrivateKey)
    ReadSecondPrivateKey(pKey, pszPassword, ppKey, ppCertificate);
}

void ReadSecondPrivateKey(IPKIPrivateKey* pKey, const char* pszPassword, IPKIPrivateKey** ppKey,
                          IPKICertificate** ppCertificate) {
  *ppKey = nullptr;
  *ppCertificate = nullptr;
  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwNational = 0, dwInternational = 0;
  IKMDeviceType* pDevice = GetPrivateKeyDevice(pKey);
  // A key whose flags already show RSA is left alone. Both outputs are null by now, so each early
  // return reads as "no second key".
  if (pFormats == nullptr || pDevice == nullptr ||
      !pFormats->GetPrivateKeyFlags(pKey, &dwNational, &dwInternational) || (dwInternational & PKI_KEY_RSA))
    return;
  OpenPrivateKeyFromDevice(pDevice, pszPassword, ppKey, ppCertificate);
}
