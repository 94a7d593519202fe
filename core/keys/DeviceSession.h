#ifndef OVSIGN_KEYS_DEVICESESSION_H
#define OVSIGN_KEYS_DEVICESESSION_H

// What the device operations share: the device of a (type, device) pair or
// the open one handed in, its name and info, the named key of the call, and
// the closing of a device the call opened.

#include <stdint.h>

#include <string>

#include "SecureBuffer.h"
#include "formats/ISPKIFormats.h"
#include "tokenio/KeyMediaInterface.h"

// The named key of a call: given as arguments, or parsed from the password.
struct NamedKey {
  std::string name;
  std::string label;
  bool bNamed = false;     // both a name and a label: the key is selected
  bool bFromArgs = false;  // the caller gave them as arguments
  bool bParsed = false;    // the password had the named form
};

// MakeNamedKey: from the arguments when either is given, else from the
// password's "##name##label" form.
NamedKey MakeNamedKey(const char* pszPassword, const char* pszName, const char* pszLabel);

// The result of a refused opening by the info flags (0x80 rule).
DWORD OpenFailure(DWORD dwInfoFlags, DWORD dwResult);

// Whether the last device DeviceSession::Open opened on this thread turned
// the password down as wrong, on a device that tells that apart: its 18 is
// the code of other refusals too, and the report texts tell this one.
// ForgetRefusedPassword clears it where an operation starts.
bool LastOpenRefusedPassword();
void ForgetRefusedPassword();

class DeviceSession {
 public:
  DeviceSession() = default;
  ~DeviceSession() { End(); }
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Find finds the device: the open one handed in for KM_OPEN_DEVICE_INDEX
  // (its names from the password cache, 17 without a record), else the
  // type's object and the device's name. Then its info (17). 65534 without
  // the tokenio binding.
  DWORD Find(DWORD dwTypeIndex, DWORD dwDevIndex, IKMDeviceType* pOpenDevice);
  // Open opens a device this session found (not one handed in) with the
  // password (empty for info flag 0x2) and the open flags; 18 / 17. Notes
  // a wrong password for LastOpenRefusedPassword.
  DWORD Open(const char* pszPassword, DWORD dwOpenFlags);
  // CheckNamedKey: 65534 for a named key on a device without named keys,
  // told before Open so that the named form never reaches the device as
  // its password (a wrong one, and a try spent).
  DWORD CheckNamedKey(const NamedKey& key) const;
  // Select selects the named key when it is one.
  DWORD Select(const NamedKey& key);
  // End closes a device this session opened and releases one it found.
  void End();
  // Detach hands the device over: End then leaves it alone.
  IKMDeviceType* Detach();

  IKMDeviceType* Device() const { return m_pDevice; }
  const char* DeviceName() const { return m_szDeviceName; }
  const char* TypeName() const { return m_szTypeName; }
  DWORD Flags() const { return m_Info.dwFlags; }
  const KMDeviceInfo& Info() const { return m_Info; }
  bool OpenedHere() const { return m_bOpened; }
  bool HandedIn() const { return !m_bOwned; }

 private:
  IKMDeviceType* m_pDevice = nullptr;
  bool m_bOwned = false;
  bool m_bOpened = false;
  char m_szTypeName[257] = "";
  char m_szDeviceName[257] = "";
  KMDeviceInfo m_Info = {};
};

// The size of the object of a kind (the ReadData size query).
DWORD QueryDataSize(IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwKind, DWORD dwFlag, DWORD* pdwSize);
// ReadDataBlob reads the object of a kind into a formats blob: 6 no
// memory, 19 a failed read.
DWORD ReadDataBlob(IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwKind, DWORD dwFlag, Blob* pData);
// AllocFormatsBlob / FreeFormatsBlob over the formats object.
bool AllocFormatsBlob(Blob* pBlob, DWORD cb);
void FreeFormatsBlob(Blob* pBlob);

#endif
