#ifndef OVSIGN_KEYS_KEYMEDIATYPES_H
#define OVSIGN_KEYS_KEYMEDIATYPES_H

// Key-media types and their devices by index: tokenio's types (0, 1, ...),
// the registry's types (bit 62 set, the rest their position), and the file
// system (a negative index, whose device index is a registered key-file
// list, keys/KeyFileLists.h). Names are written into 257-byte buffers.

#include "tokenio/KeyMediaInterface.h"

// EnumKeyMediaTypes: 0 and the type's name; 1 not started, 2 no buffer, 7
// no such type.
DWORD EnumKeyMediaTypes(DWORD dwTypeIndex, char* pszName);
// EnumKeyMediaDevicesOfType: the device at an index of a named type (the
// registry's first, then tokenio's); 1, 2 no name or buffer, 65534 no
// tokenio binding, 17 an unknown type, 7 no such device.
DWORD EnumKeyMediaDevicesOfType(const char* pszTypeName, DWORD dwDevIndex, char* pszName);
// NewKeyMediaTypeObject: a new object of a named type (the registry's
// first, then tokenio's); 65534 no tokenio binding, 17 an unknown type.
DWORD NewKeyMediaTypeObject(const char* pszTypeName, IKMDeviceType** ppType);
// EnumKeyMediaDevices: the device of a (type, device) pair; for the file
// system the first key-file name of the list, a name of 257 characters or
// more cut to 253 and "..."; 2 also for a pair that names no registered
// list. 1, 2, 7, 17, 65534.
DWORD EnumKeyMediaDevices(DWORD dwTypeIndex, DWORD dwDevIndex, char* pszName);
// GetKeyMediaTypeInterface: a new device-type object of a type index that is
// not the file system, and the type's name (257 bytes, may be null); 1 not
// started, 65534 no tokenio binding (tokenio types), 17 no such type.
DWORD GetKeyMediaTypeInterface(DWORD dwTypeIndex, IKMDeviceType** ppType, char* pszTypeName);

// The owner of a device-type object for a scope: released at its end.
class DeviceTypeHolder {
 public:
  explicit DeviceTypeHolder(IKMDeviceType* p = nullptr) : m_p(p) {}
  ~DeviceTypeHolder() { Reset(); }
  DeviceTypeHolder(const DeviceTypeHolder&) = delete;
  DeviceTypeHolder& operator=(const DeviceTypeHolder&) = delete;
  IKMDeviceType* get() const { return m_p; }
  IKMDeviceType** out() {
    Reset();
    return &m_p;
  }
  IKMDeviceType* Detach() {
    IKMDeviceType* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset() {
    if (m_p != nullptr)
      m_p->Release();
    m_p = nullptr;
  }

 private:
  IKMDeviceType* m_p;
};

#endif
