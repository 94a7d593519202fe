/*
 * Manages the client records and labeled data kept on a key media device, through the clients
 * extension of its device type. Open has to succeed first: it stores the device type and the
 * extension, and without them the other calls return OV_ERROR_NOT_SUPPORTED. The operations run
 * one at a time under m_Lock, check the names and labels they are given before these reach the
 * device, and turn its answers into library codes. The destructor closes the device and releases
 * the type.
 */
#include "contexts/ClientsContext.h"

#include <string.h>

#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "keys/DeviceSession.h"
#include "keys/KM.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaStartup.h"
#include "ovsign.h"

namespace {

// The limits of what is passed to the device, zero bytes not counted.
const size_t kNameLimit = 63;
const size_t kSecondLimit = 31;
const size_t kLabelLimit = 64;
// Lowest extension version for the labeled data calls: 8 is refused, 9 is accepted.
const DWORD kLabeledDataVersion = 9;

// Reads at most one character past the limit: for 63, a text of 63 passes, while a longer one
// stops at 64 and fails. Null and empty texts fail too.
bool Within(const char* psz, size_t cchMax) {
  return psz != nullptr && psz[0] != '\0' && strnlen(psz, cchMax + 1) <= cchMax;
}

bool ClientFields(const char* pszFirst, const char* pszSecond, DWORD dwKind, const char* pszThird) {
  return Within(pszFirst, kNameLimit) && Within(pszSecond, kSecondLimit) && dwKind >= 1 && dwKind <= 3 &&
         Within(pszThird, kNameLimit);
}

// For the extension calls that return TRUE on success; EnumClients returns a code instead.
DWORD Refused(BOOL bResult) {
  return bResult ? 0 : OV_ERROR_KEY_MEDIA;
}

}  // namespace

OVClientsContext::~OVClientsContext() {
  if (m_pType != nullptr) {
    // The extension came from the type, so closing and forgetting it precede the release.
    if (m_pExtension != nullptr)
      m_pType->Close(nullptr, 0);
    m_pExtension = nullptr;
    m_pType->Release();
    m_pType = nullptr;
  }
}

DWORD OVClientsContext::Open(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword) {
  KM* pKM = KeyMediaStarted() ? TheKM() : nullptr;
  if (pKM == nullptr || !pKM->Loaded()) {
    ReportError(OV_TEXT("Виникла помилка при відкритті пристрою"), OV_ERROR_NOT_SUPPORTED, FALSE);
    return OV_ERROR_NOT_SUPPORTED;
  }
  // OpenDevice takes over the reference from GetInterface; a null type is refused there.
  return OpenDevice(pszTypeName != nullptr ? pKM->GetInterface(pszTypeName) : nullptr, pszDeviceName, pszPassword);
}

DWORD OVClientsContext::OpenDevice(IKMDeviceType* pType, const char* pszDeviceName, const char* pszPassword) {
  std::lock_guard<std::mutex> hold(m_Lock);
  // Each failure leaves through here, which gives up the type reference. A device already opened
  // must be closed before this is called.
  auto fail = [&](DWORD dwCode) {
    if (pType != nullptr)
      pType->Release();
    ReportError(OV_TEXT("Виникла помилка при відкритті пристрою"), dwCode, FALSE);
    return dwCode;
  };
  // A second open is refused and the device already held stays as it was.
  if (m_pType != nullptr)
    return fail(OV_ERROR_UNKNOWN);
  if (pType == nullptr || pszDeviceName == nullptr)
    return fail(OV_ERROR_KEY_MEDIA);
  KMDeviceInfo info = {};
  if (pType->GetInfo(nullptr, &info, nullptr) != 0)
    return fail(OV_ERROR_KEY_MEDIA);
  const bool bEmpty = pszPassword == nullptr || pszPassword[0] == '\0';
  // An empty password passes only for a type that needs none or that has extensions.
  if (bEmpty && (info.dwFlags & (KM_INFO_NO_PASSWORD | KM_INFO_EXTENSIONS)) == 0)
    return fail(OV_ERROR_NOT_SUPPORTED);
  // With KM_INFO_NO_PASSWORD and "abc", the device is opened with "", and "abc" goes to the stored
  // key check below.
  const char* pszUsed = pszPassword == nullptr || (info.dwFlags & KM_INFO_NO_PASSWORD) != 0 ? "" : pszPassword;
  DWORD r = pType->Open(pszDeviceName, pszUsed, 0);
  if (r != 0)
    return fail(OpenFailure(info.dwFlags, r));
  // A medium without a password of its own: the user's key on it decides.
  if ((r = CheckStoredKeyPassword(pType, pszDeviceName, info.dwFlags, pszPassword)) != 0) {
    pType->Close(nullptr, 0);
    return fail(r);
  }
  void* pExtension = nullptr;
  KMDeviceInfo unused = {};
  // The extension is asked for only if the flags announce it.
  if ((info.dwFlags & KM_INFO_EXTENSIONS) == 0 ||
      pType->GetInfo(kKMClientsExtension, &unused, &pExtension) != 0 || pExtension == nullptr) {
    pType->Close(nullptr, 0);
    return fail(OV_ERROR_NOT_SUPPORTED);
  }
  // Both members are set together and only after every step succeeded, so a failed open can be
  // tried again.
  m_pType = pType;
  m_pExtension = static_cast<IClientsExtension*>(pExtension);
  return 0;
}

DWORD OVClientsContext::EnumClients(DWORD dwIndex, char* pszFirst, char* pszSecond, DWORD* pdwKind, char* pszText,
                                    DWORD dwLast) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (pszText != nullptr)
    pszText[0] = '\0';
  if (m_pExtension == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  // The extension gets null in place of pszText, so the caller's text stays the empty string set
  // above.
  const DWORD r = m_pExtension->EnumClients(dwIndex, pszFirst, pszSecond, pdwKind, nullptr, dwLast);
  if (r == 0)
    return 0;
  // 1 is the normal end of the list, not a device failure.
  return r == 1 ? OV_ERROR_END_OF_ENUM : OV_ERROR_KEY_MEDIA;
}

DWORD OVClientsContext::AddClient(const char* pszFirst, const char* pszSecond, DWORD dwKind, const char* pszThird,
                                  DWORD dwLast) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (m_pExtension == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  if (!ClientFields(pszFirst, pszSecond, dwKind, pszThird))
    return OV_ERROR_BAD_PARAMETER;
  return Refused(m_pExtension->AddClient(pszFirst, pszSecond, dwKind, pszThird, dwLast));
}

DWORD OVClientsContext::ChangeClient(const char* pszName, const char* pszFirst, const char* pszSecond, DWORD dwKind,
                                     const char* pszThird, DWORD dwLast) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (m_pExtension == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  // pszName selects the record; the new values are all required, even those that do not change.
  if (!Within(pszName, kNameLimit) || !ClientFields(pszFirst, pszSecond, dwKind, pszThird))
    return OV_ERROR_BAD_PARAMETER;
  return Refused(m_pExtension->ChangeClient(pszName, pszFirst, pszSecond, dwKind, pszThird, dwLast));
}

DWORD OVClientsContext::RemoveClient(const char* pszName) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (m_pExtension == nullptr)
    return OV_ERROR_NOT_SUPPORTED;
  if (!Within(pszName, kNameLimit))
    return OV_ERROR_BAD_PARAMETER;
  return Refused(m_pExtension->RemoveClient(pszName));
}

// Takes no lock, since its callers here hold m_Lock and std::mutex cannot be locked twice by one
// thread. The 0 for no extension fails their version test, so they need no null check.
DWORD OVClientsContext::LabeledDataVersion() {
  return m_pExtension == nullptr ? 0 : m_pExtension->GetVersion();
}

DWORD OVClientsContext::GetLabeledData(const char* pszLabel, BYTE** ppData, DWORD* pdwLength) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (LabeledDataVersion() < kLabeledDataVersion)
    return OV_ERROR_NOT_SUPPORTED;
  if (!Within(pszLabel, kLabelLimit) || ppData == nullptr || pdwLength == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppData = nullptr;
  *pdwLength = 0;
  DWORD dwSize = 0;
  // The first call, without a buffer, only asks for the size.
  if (!m_pExtension->ReadLabeledData(pszLabel, nullptr, &dwSize))
    return OV_ERROR_KEY_MEDIA;
  SPKIFormats* pFormats = ThePKIFormats();
  // At least one byte is requested, so empty data still yields a real pointer.
  auto* pData = pFormats != nullptr ? static_cast<BYTE*>(pFormats->AllocMemory(dwSize ? dwSize : 1)) : nullptr;
  if (pData == nullptr)
    return OV_ERROR_MEMORY;
  DWORD dwRead = dwSize;
  // dwRead goes in as the capacity and comes back as the count: with 100 allocated, 80 is accepted
  // and 101 refused. The whole buffer is wiped on failure, as part of it may already be filled.
  if (!m_pExtension->ReadLabeledData(pszLabel, pData, &dwRead) || dwRead > dwSize) {
    ov::SecureWipe(pData, dwSize);
    pFormats->FreeMemory(pData);
    return OV_ERROR_KEY_MEDIA;
  }
  *ppData = pData;
  *pdwLength = dwRead;
  return 0;
}

DWORD OVClientsContext::SetLabeledData(const char* pszLabel, const BYTE* pData, DWORD dwLength) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (LabeledDataVersion() < kLabeledDataVersion)
    return OV_ERROR_NOT_SUPPORTED;
  // Empty data is refused; RemoveLabeledData is the call for clearing a label.
  if (!Within(pszLabel, kLabelLimit) || pData == nullptr || dwLength == 0)
    return OV_ERROR_BAD_PARAMETER;
  return Refused(m_pExtension->WriteLabeledData(pszLabel, pData, dwLength));
}

DWORD OVClientsContext::RemoveLabeledData(const char* pszLabel) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (LabeledDataVersion() < kLabeledDataVersion)
    return OV_ERROR_NOT_SUPPORTED;
  if (!Within(pszLabel, kLabelLimit))
    return OV_ERROR_BAD_PARAMETER;
  return Refused(m_pExtension->RemoveLabeledData(pszLabel));
}
