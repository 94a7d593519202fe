// The identity-card opens of a device context: the type's "IDCardExtension"
// and, but for the virtual form, the card's own open with the access values.
#include <string.h>

#include "SecureBuffer.h"
#include "contexts/DeviceContext.h"

namespace {

// Opens an identity card through the extension its device type offers, and reads a version through
// the same extension without storing a device. The two-value and four-value opens share one path:
// a context that already has a device is refused, the access values are copied and length-checked,
// the type and its extension are fetched, and the card is opened. Only then does the context
// receive the device, so a failed open stores nothing in it. Failures are returned through
// CtxFail.
const char* CardOpenText() { return OV_TEXT("Виникла помилка при відкритті пристрою"); }

// An access value the card gets as a copy of its own, wiped afterwards; one
// over kDevicePasswordMax characters is refused rather than cut.
struct AccessValue {
  // The extra element holds the terminator of a value of exactly kDevicePasswordMax characters.
  ov::SecureArray<kDevicePasswordMax + 1> text;
  bool given = false;
  bool ok = true;
  explicit AccessValue(const char* psz) {
    if (psz == nullptr) return;
    // The scan stops one past the limit, which is enough to tell a too long value: it gives n =
    // kDevicePasswordMax + 1 and ok becomes false.
    const size_t n = strnlen(psz, kDevicePasswordMax + 1);
    ok = n <= kDevicePasswordMax;
    given = ok;
    if (!ok) return;
    memcpy(text.b, psz, n);
    text.b[n] = 0;
  }
  // Null stays null, while an empty string has n = 0 and reaches the card as "".
  const char* c_str() const { return given ? reinterpret_cast<const char*>(text.b) : nullptr; }
};

// OpenCard: the card's open of two (Open) or four (OpenEx) access values.
DWORD OpenCard(OVDeviceContext& context, bool bEx, const char* pszTypeName, const char* pszCardName,
               const char* pszAccess1, const char* pszAccess2, const char* pszAccess3, const char* pszAccess4) {
  if (context.Device() != nullptr)
    return CtxFail(CardOpenText(), OV_ERROR_UNKNOWN);
  // These copies must outlive the card's open below, which gets pointers into them.
  const AccessValue access1(pszAccess1), access2(pszAccess2), access3(pszAccess3), access4(pszAccess4);
  if (!access1.ok || !access2.ok || !access3.ok || !access4.ok)
    return CtxFail(CardOpenText(), OV_ERROR_BAD_PARAMETER);
  IKMDeviceType* pDevice = nullptr;
  void* pExtension = nullptr;
  DWORD dwFlags = 0;
  const DWORD r =
      OVDeviceContextCard::TypeWithExtension(pszTypeName, kKMIDCardExtension, &pDevice, &pExtension, &dwFlags);
  if (r != 0)
    return CtxFail(CardOpenText(), r);
  auto* pCard = static_cast<IIDCardExtension*>(pExtension);
  const DWORD dwCard = bEx ? pCard->OpenEx(pszCardName, access1.c_str(), access2.c_str(), access3.c_str(),
                                           access4.c_str())
                           : pCard->Open(pszCardName, access1.c_str(), access2.c_str());
  // Whatever nonzero code the card answers, the caller sees OV_ERROR_KEY_MEDIA_ACCESS; the device
  // reference is dropped here because the context has not taken it.
  if (dwCard != 0) {
    pDevice->Release();
    return CtxFail(CardOpenText(), OV_ERROR_KEY_MEDIA_ACCESS);
  }
  OVDeviceContextCard::SetIDCard(context, pDevice, pCard);
  OVDeviceContextCard::TakeKeysExtension(context, dwFlags);
  OVDeviceContextCard::CopyDeviceName(context, pszCardName);
  return 0;
}

}  // namespace

DWORD OVDeviceContext::OpenIDCard(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                  const char* pszAccess2) {
  return OpenCard(*this, false, pszTypeName, pszCardName, pszAccess1, pszAccess2, nullptr, nullptr);
}

DWORD OVDeviceContext::OpenIDCardEx(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                    const char* pszAccess2, const char* pszAccess3, const char* pszAccess4) {
  return OpenCard(*this, true, pszTypeName, pszCardName, pszAccess1, pszAccess2, pszAccess3, pszAccess4);
}

// No card open is made and no access values are taken; the context just keeps the type and its
// extension.
DWORD OVDeviceContext::OpenIDCardVirtual(const char* pszTypeName) {
  if (m_pDevice != nullptr)
    return CtxFail(CardOpenText(), OV_ERROR_UNKNOWN);
  IKMDeviceType* pDevice = nullptr;
  void* pExtension = nullptr;
  const DWORD r = TypeWithExtension(pszTypeName, kKMIDCardExtension, &pDevice, &pExtension, nullptr);
  if (r != 0)
    return CtxFail(CardOpenText(), r);
  m_pDevice = pDevice;
  m_pIDCardExtension = static_cast<IIDCardExtension*>(pExtension);
  return 0;
}

DWORD OVDeviceContext::GetIDCardVersionFromDevice(const char* pszTypeName, DWORD dwValue, DWORD* pdwVersion) {
  const char* pszText = OV_TEXT("Виникла помилка при отриманні версії пристрою");
  if (pdwVersion == nullptr)
    return CtxFail(pszText, OV_ERROR_BAD_PARAMETER);
  IKMDeviceType* pDevice = nullptr;
  void* pExtension = nullptr;
  const DWORD r = TypeWithExtension(pszTypeName, kKMIDCardExtension, &pDevice, &pExtension, nullptr);
  if (r != 0)
    return CtxFail(pszText, r);
  // A local receives the version, so the caller's variable changes only on success.
  DWORD dwVersion = 0;
  const DWORD dwCard = static_cast<IIDCardExtension*>(pExtension)->GetVersionFromDevice(dwValue, &dwVersion);
  // Released before the result is checked, so both outcomes drop the reference once.
  pDevice->Release();
  if (dwCard != 0)
    return CtxFail(pszText, OV_ERROR_KEY_MEDIA_ACCESS);
  *pdwVersion = dwVersion;
  return 0;
}
