/*
 * Runs one session with a key device: Find picks it and reads its info, Open opens it with the
 * password, and End closes and releases it. A device that the caller had already opened is only
 * borrowed, so Open and End leave it alone. CheckNamedKey and Select deal with a key chosen by
 * name and label, and the free functions below read the device's data into blobs from the formats
 * library.
 */
#include "keys/DeviceSession.h"

#include <string.h>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyMediaTypes.h"
#include "ovsign.h"

NamedKey MakeNamedKey(const char* pszPassword, const char* pszName, const char* pszLabel) {
  NamedKey key;
  // Arguments win over the password. One of them alone sets bFromArgs but not bNamed, so Select
  // would do nothing with it.
  if (pszName != nullptr || pszLabel != nullptr) {
    key.bFromArgs = true;
    key.name = pszName != nullptr ? pszName : "";
    key.label = pszLabel != nullptr ? pszLabel : "";
    key.bNamed = pszName != nullptr && pszLabel != nullptr;
    return key;
  }
  if (pszPassword == nullptr || strncmp(pszPassword, "##", 2) != 0)
    return key;
  // "##k1##main" gives the name "k1" and the label "main". Without a second "##" the text is an
  // ordinary password; any later "##" stays in the label.
  const char* pszEnd = strstr(pszPassword + 2, "##");
  if (pszEnd == nullptr)
    return key;
  key.name.assign(pszPassword + 2, static_cast<size_t>(pszEnd - pszPassword - 2));
  key.label = pszEnd + 2;
  key.bNamed = true;
  key.bParsed = true;
  return key;
}

namespace {

// Kept per thread, so an open on one thread can't change what another learns about its own last
// attempt.
thread_local bool t_bPasswordRefused = false;

}  // namespace

bool LastOpenRefusedPassword() { return t_bPasswordRefused; }
void ForgetRefusedPassword() { t_bPasswordRefused = false; }

DWORD OpenFailure(DWORD dwInfoFlags, DWORD dwResult) {
  // Without this flag the device's result can't single out a wrong password, so every failure is
  // reported as an access error.
  if ((dwInfoFlags & KM_INFO_WRONG_PASSWORD_RESULT) == 0)
    return OV_ERROR_KEY_MEDIA_ACCESS;
  return dwResult == KM_E_WRONG_PASSWORD ? OV_ERROR_KEY_MEDIA_ACCESS : OV_ERROR_KEY_MEDIA;
}

DWORD DeviceSession::Find(DWORD dwTypeIndex, DWORD dwDevIndex, IKMDeviceType* pOpenDevice) {
  // Lets a session be used again: the device of an earlier Find is closed and released first.
  End();
  if (dwDevIndex == KM_OPEN_DEVICE_INDEX && pOpenDevice != nullptr) {
    if (GetCachedKeyMediaPassword(pOpenDevice, m_szTypeName, m_szDeviceName, nullptr, nullptr) != 0)
      return OV_ERROR_KEY_MEDIA;
    m_pDevice = pOpenDevice;
    m_bOwned = false;
  } else {
    if (IsFileSystemType(dwTypeIndex))
      return OV_ERROR_KEY_MEDIA;
    IKMDeviceType* pType = nullptr;
    DWORD r = GetKeyMediaTypeInterface(dwTypeIndex, &pType, m_szTypeName);
    if (r != 0)
      return r == OV_ERROR_NOT_SUPPORTED || r == OV_ERROR_NOT_INITIALIZED ? r : OV_ERROR_KEY_MEDIA;
    m_pDevice = pType;
    // Set before the calls that can fail, so End releases the interface after a failed Find too.
    m_bOwned = true;
    if (pType->EnumDevices(dwDevIndex, m_szDeviceName, 0) != 0)
      return OV_ERROR_KEY_MEDIA;
    m_szDeviceName[sizeof(m_szDeviceName) - 1] = '\0';
  }
  memset(&m_Info, 0, sizeof(m_Info));
  if (m_pDevice->GetInfo(nullptr, &m_Info, nullptr) != 0)
    return OV_ERROR_KEY_MEDIA;
  return 0;
}

DWORD DeviceSession::Open(const char* pszPassword, DWORD dwOpenFlags) {
  if (!m_bOwned || m_pDevice == nullptr)
    return 0;
  const char* pszUsed = (m_Info.dwFlags & KM_INFO_NO_PASSWORD) != 0 || pszPassword == nullptr ? "" : pszPassword;
  const DWORD r = m_pDevice->Open(m_szDeviceName, pszUsed, dwOpenFlags);
  // Written on each real attempt, so a successful open also clears an earlier refusal.
  t_bPasswordRefused = r == KM_E_WRONG_PASSWORD && (m_Info.dwFlags & KM_INFO_WRONG_PASSWORD_RESULT) != 0;
  if (r != 0)
    return OpenFailure(m_Info.dwFlags, r);
  m_bOpened = true;
  return 0;
}

DWORD DeviceSession::CheckNamedKey(const NamedKey& key) const {
  if (!key.bNamed || GetDeviceExtension(m_pDevice, kKMNamedKeyExtension, nullptr) == 0)
    return 0;
  return OV_ERROR_NOT_SUPPORTED;
}

DWORD DeviceSession::Select(const NamedKey& key) {
  if (!key.bNamed)
    return 0;
  return SelectNamedKey(m_pDevice, key.name.c_str(), key.label.c_str());
}

void DeviceSession::End() {
  if (m_pDevice != nullptr && m_bOwned) {
    // Close is called only after a successful Open, but the reference is released either way.
    if (m_bOpened)
      m_pDevice->Close(m_szDeviceName, 0);
    m_pDevice->Release();
  }
  m_pDevice = nullptr;
  m_bOwned = false;
  m_bOpened = false;
}

// Neither closes nor releases: an owned device passes to the caller as it is, still open if Open
// succeeded.
IKMDeviceType* DeviceSession::Detach() {
  IKMDeviceType* p = m_pDevice;
  m_pDevice = nullptr;
  m_bOwned = false;
  m_bOpened = false;
  return p;
}

DWORD QueryDataSize(IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwKind, DWORD dwFlag, DWORD* pdwSize) {
  DWORD dwSize = 0;
  const DWORD r = pDevice->ReadData(pszDeviceName, dwKind, nullptr, &dwSize, dwFlag);
  // A null buffer asks for the size, so "too small" is an expected answer here, not a failure.
  if (r != 0 && r != KM_E_BUFFER_TOO_SMALL)
    return r;
  *pdwSize = dwSize;
  return 0;
}

bool AllocFormatsBlob(Blob* pBlob, DWORD cb) {
  pBlob->length = 0;
  pBlob->data = nullptr;
  SPKIFormats* pFormats = ThePKIFormats();
  return pFormats != nullptr && pFormats->AllocBlob(pBlob, cb) != FALSE;
}

void FreeFormatsBlob(Blob* pBlob) {
  if (pBlob == nullptr || pBlob->data == nullptr)
    return;
  if (SPKIFormats* pFormats = ThePKIFormats())
    pFormats->FreeBlob(pBlob);
}

DWORD ReadDataBlob(IKMDeviceType* pDevice, const char* pszDeviceName, DWORD dwKind, DWORD dwFlag, Blob* pData) {
  DWORD dwSize = 0;
  if (QueryDataSize(pDevice, pszDeviceName, dwKind, dwFlag, &dwSize) != 0)
    return OV_ERROR_READ_PRIVATE_KEY;
  Blob blob = {0, nullptr};
  if (!AllocFormatsBlob(&blob, dwSize))
    return OV_ERROR_MEMORY;
  DWORD dwRead = dwSize;
  // A device reporting more than was allocated is refused, as the blob's length would then run
  // past its memory.
  if (pDevice->ReadData(pszDeviceName, dwKind, blob.data, &dwRead, dwFlag) != 0 || dwRead > dwSize) {
    FreeFormatsBlob(&blob);
    return OV_ERROR_READ_PRIVATE_KEY;
  }
  // The length is what was really read: 100 bytes allocated and 96 read give 96. The caller frees
  // the blob with FreeFormatsBlob.
  blob.length = dwRead;
  *pData = blob;
  return 0;
}
