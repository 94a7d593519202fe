// The identity-card opens of a device context. Until the card's extension
// is there, a type is asked for its "IDCardExtension" and none has one.
#include "contexts/DeviceContext.h"

namespace {

const char kIDCardExtensionName[] = "IDCardExtension";

DWORD NoCard(const char* pszTypeName) {
  IKMDeviceType* pDevice = nullptr;
  void* pExtension = nullptr;
  DWORD r = OVDeviceContextCard::TypeWithExtension(pszTypeName, kIDCardExtensionName, &pDevice, &pExtension, nullptr);
  if (r == 0) {
    pDevice->Release();
    r = OV_ERROR_NOT_SUPPORTED;
  }
  return r;
}

}  // namespace

DWORD OVDeviceContext::OpenIDCard(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                  const char* pszAccess2) {
  (void)pszCardName;
  (void)pszAccess1;
  (void)pszAccess2;
  if (m_pDevice != nullptr)
    return CtxFail(OV_TEXT("Виникла помилка при відкритті пристрою"), OV_ERROR_UNKNOWN);
  return CtxFail(OV_TEXT("Виникла помилка при відкритті пристрою"), NoCard(pszTypeName));
}

DWORD OVDeviceContext::OpenIDCardEx(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                    const char* pszAccess2, const char* pszAccess3, const char* pszAccess4) {
  (void)pszAccess3;
  (void)pszAccess4;
  return OpenIDCard(pszTypeName, pszCardName, pszAccess1, pszAccess2);
}

DWORD OVDeviceContext::OpenIDCardVirtual(const char* pszTypeName) {
  return OpenIDCard(pszTypeName, nullptr, nullptr, nullptr);
}

DWORD OVDeviceContext::GetIDCardVersionFromDevice(const char* pszTypeName, DWORD dwValue, DWORD* pdwVersion) {
  (void)dwValue;
  if (pdwVersion == nullptr)
    return CtxFail(OV_TEXT("Виникла помилка при отриманні версії пристрою"), OV_ERROR_BAD_PARAMETER);
  return CtxFail(OV_TEXT("Виникла помилка при отриманні версії пристрою"), NoCard(pszTypeName));
}
