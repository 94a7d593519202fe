#ifndef OVSIGN_CONTEXTS_DEVICECONTEXT_H
#define OVSIGN_CONTEXTS_DEVICECONTEXT_H

// OVDeviceContext: direct access to one key-media device of tokenio beyond
// reading a key from it: a real device (its "PFUDeviceExtension"), the
// device type alone as a virtual device (its "PFUExtension"), or an
// identity card (its "IDCardExtension"); the optional "KeysExtension" of a
// real device or card. A context in which nothing is open is the cursor of
// the enumeration of the types with extensions and of their devices.
//
// A context is free-standing: its handle is the object's address in the
// device-context registry, which holds one reference; an export reaches it
// through WithDeviceContext. A context is never reopened: each open export
// makes a new one and destroys it when the open fails. The extension
// pointers are borrowed from the device object and live as long as it.
// One context is not used by two threads at once.

#include "contexts/ContextFrames.h"
#include "frame/FrameText.h"
#include "frame/OVObject.h"
#include "tokenio/KeyMediaInterface.h"

// The identity card's extension; its operations belong to the identity-card
// side of the device contexts.
class IIDCardExtension;

// The key-media names the device context copies: 256 characters and the zero.
constexpr size_t kDeviceNameSize = 257;
// A device password of more than 79 characters is refused (2), never cut.
constexpr size_t kDevicePasswordMax = 79;

class OVDeviceContext final : public OVObject {
 public:
  OVDeviceContext() = default;
  // Closes a real device or an opened card, then releases the device object.
  ~OVDeviceContext() override;

  // GetKeyMediaType: a new object of the named type (handed out, or
  // released when ppDevice is null) and its info flags. 17 unknown type or
  // unreadable info; 65534 the library runs without key media. Not reported.
  static DWORD GetKeyMediaType(const char* pszTypeName, IKMDeviceType** ppDevice, DWORD* pdwFlags);
  // OpenTypeDevice opens a device of a type: the password is empty when
  // none is given or the type needs none (flag 0x2); 2 a password over 79
  // characters; 65534 an empty password a type without 0x2 and 0x1000
  // cannot take; 18 refused, or with flag 0x80 18 for a wrong password and
  // 17 for other refusals. The opened object is handed out, or closed and
  // released when ppDevice is null. Not reported; the password copy is wiped.
  static DWORD OpenTypeDevice(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword,
                              IKMDeviceType** ppDevice, DWORD* pdwFlags);

  // The opens; each reports its failure with "Виникла помилка при відкритті
  // пристрою". 65535 the context holds a device; 65534 the type or device
  // lacks the extension.
  DWORD Open(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword);
  DWORD OpenVirtual(const char* pszTypeName);
  // The card opens: the type's "IDCardExtension", then (not for the
  // virtual form) the card's own open with the access values; 18 refused.
  DWORD OpenIDCard(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                   const char* pszAccess2);
  DWORD OpenIDCardEx(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                     const char* pszAccess2, const char* pszAccess3, const char* pszAccess4);
  DWORD OpenIDCardVirtual(const char* pszTypeName);
  // GetIDCardVersionFromDevice runs on an unregistered context for one call.
  DWORD GetIDCardVersionFromDevice(const char* pszTypeName, DWORD dwValue, DWORD* pdwVersion);

  // EnumVirtual steps to the next key-media type with extensions (its name
  // into 257 bytes when a buffer is given); EnumDevices to the next device
  // of that type that opens with an empty password. 0; 7 past the last
  // (not reported); 2 devices before any type step. Other failures are
  // reported with "Виникла помилка при переліченні пристроїв".
  DWORD EnumVirtual(char* pszTypeName);
  DWORD EnumDevices(char* pszDeviceName);

  // The fields, read by the exports.
  IKMDeviceType* Device() const { return m_pDevice; }
  IPFUExtension* VirtualExtension() const { return m_pVirtualExtension; }
  IPFUDeviceExtension* DeviceExtension() const { return m_pDeviceExtension; }
  IKeysExtension* KeysExtension() const { return m_pKeysExtension; }
  IIDCardExtension* IDCardExtension() const { return m_pIDCardExtension; }
  const char* DeviceName() const { return m_szDeviceName; }
  const char* TypeName() const { return m_szTypeName; }
  ULONGLONG TypeCursor() const { return m_qwTypeCursor; }
  ULONGLONG DeviceCursor() const { return m_qwDeviceCursor; }

 private:
  // The type's object with the named extension of a type with flag 0x1000
  // (65534 otherwise; the object is released on failure). Not reported.
  static DWORD TypeWithExtension(const char* pszTypeName, const char* pszExtension, IKMDeviceType** ppDevice,
                                 void** ppExtension, DWORD* pdwFlags);
  // The optional keys extension of an opened device or card.
  void TakeKeysExtension(DWORD dwFlags);
  void CopyDeviceName(const char* pszName);

  IKMDeviceType* m_pDevice = nullptr;
  IPFUExtension* m_pVirtualExtension = nullptr;
  IPFUDeviceExtension* m_pDeviceExtension = nullptr;
  IKeysExtension* m_pKeysExtension = nullptr;
  char m_szDeviceName[kDeviceNameSize];
  char m_szTypeName[kDeviceNameSize];
  ULONGLONG m_qwTypeCursor = 0;
  ULONGLONG m_qwDeviceCursor = 0;
  IIDCardExtension* m_pIDCardExtension = nullptr;

  friend class OVDeviceContextCard;
};

// OVDeviceContextCard: the identity-card side's access to a context's
// fields (the card's open and its extension).
class OVDeviceContextCard {
 public:
  static void SetIDCard(OVDeviceContext& context, IKMDeviceType* pDevice, IIDCardExtension* pExtension) {
    context.m_pDevice = pDevice;
    context.m_pIDCardExtension = pExtension;
  }
  static DWORD TypeWithExtension(const char* pszTypeName, const char* pszExtension, IKMDeviceType** ppDevice,
                                 void** ppExtension, DWORD* pdwFlags) {
    return OVDeviceContext::TypeWithExtension(pszTypeName, pszExtension, ppDevice, ppExtension, pdwFlags);
  }
  static void TakeKeysExtension(OVDeviceContext& context, DWORD dwFlags) { context.TakeKeysExtension(dwFlags); }
  static void CopyDeviceName(OVDeviceContext& context, const char* pszName) { context.CopyDeviceName(pszName); }
};

// The object frame of a device-context export: the body gets the
// registered context, held for the call; a handle the registry does not
// hold reports the text with 2.
template <class Body>
DWORD WithDeviceContext(void* hContext, const char* pszMessage, Body&& body) noexcept {
  return WithObject<OVDeviceContext>(DeviceContextRegistry, hContext, pszMessage, body);
}

// The creation frame of a device-context export: a new context is opened
// by `open` (which reports its failure) and registered; a null output
// pointer and a registry refusal are reported with "Виникла помилка при
// створенні контексту пристрою бібліотеки".
template <class Open>
DWORD CreateDeviceContext(void** phContext, Open&& open) noexcept {
  return CreateObject(
      DeviceContextRegistry, phContext, OV_TEXT("Виникла помилка при створенні контексту пристрою бібліотеки"),
      []() -> OVObject* { return new (std::nothrow) OVDeviceContext(); },
      [&](OVObject& context) -> DWORD { return open(static_cast<OVDeviceContext&>(context)); });
}

#endif
