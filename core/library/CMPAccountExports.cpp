// ov: own unit (file-local names shared with other files)
// The C exports of the operator's account at the authority's CMP server for
// the current key: revocation and hold of the own certificates, payment
// information, and the registration data read and changed.

#include <string.h>

#include <vector>

#include "SecureWipe.h"
#include "certificates/cmp/CMPRegistration.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/cmp/CMPStatusChange.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/messages/OrvelParamsLayout.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "library/CMPAccount.h"
#include "ovsign.h"

static_assert(sizeof(OrvelParams) == 1834, "the record handed out is the first version and its Version word");
static_assert(offsetof(OrvelParams, phone) == ovparams::kPhone.offset, "phone");
static_assert(offsetof(OrvelParams, EMail) == ovparams::kEMail.offset, "e-mail");
static_assert(offsetof(OrvelParams, Version) == ovparams::kVersion, "version");

namespace {

// The whole registration data OVGetOwnOrvelParams read last; it holds the
// operator's pass phrase, so it is wiped whenever it goes.
class RegistrationDataCache {
 public:
  ~RegistrationDataCache() { Release(); }
  void Release() {
    ov::SecureWipe(m_data.data(), m_data.size());
    m_data.clear();
    m_data.shrink_to_fit();
  }
  // Takes the formats adapter's blob over, wiping and freeing it.
  void Take(SPKIFormats* pFormats, Blob* pData) {
    Release();
    m_data.assign(pData->data, pData->data + pData->length);
    ov::SecureWipe(pData->data, size_t(pData->length));
    pFormats->FreeBlob(pData);
  }
  void Replace(std::vector<uint8_t>& data) {
    Release();
    m_data.swap(data);
  }
  const std::vector<uint8_t>& Data() const { return m_data; }

 private:
  std::vector<uint8_t> m_data;
};

RegistrationDataCache s_RegistrationData;

// A copy of the registration data that wipes itself.
struct WipedCopy {
  std::vector<uint8_t> bytes;
  ~WipedCopy() { ov::SecureWipe(bytes.data(), bytes.size()); }
};

DWORD NoKey() {
  AskOperator(OV_TEXT("Особистий ключ не зчитано"), 0, 0, FALSE);
  return OV_ERROR_BAD_CERTIFICATE;
}

// Whether a private key and its own certificate are read; they are held
// in `held` for the caller's operation.
bool KeyRead(HeldKey& held, IPKIPrivateKey** ppKey, IPKICertificate** ppCertificate) {
  held = HoldCurrentPrivateKey();
  *ppKey = held.Key();
  *ppCertificate = held.Certificate();
  return held.Complete();
}

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// Puts a caller's text into a field of the record; false when it does not
// fit. `changed` tells whether the field now differs.
bool SetField(std::vector<uint8_t>& record, ovparams::Field field, const char* pszText, bool* pbChanged) {
  if (pszText == nullptr || ovparams::Text(record.data(), field) == pszText)
    return true;
  const size_t cch = strlen(pszText);
  if (cch >= field.width)
    return false;
  memset(record.data() + field.offset, 0, field.width);
  memcpy(record.data() + field.offset, pszText, cch);
  *pbChanged = true;
  return true;
}

const char* ReadMessage() { return OV_TEXT("Виникла помилка при отриманні реєстраційних даних користувача з БД ЦСК"); }

DWORD GetOwnOrvelParamsBody(OrvelParams** ppParams) {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  if (!KeyRead(held, &pKey, &pCertificate))
    return NoKey();
  s_RegistrationData.Release();
  SPKIFormats* pFormats = ThePKIFormats();
  const BOOL bSilent = TheLibraryState().UIMode() == 0;

  IPKICertificate* pServer = nullptr;
  if (const DWORD r = GetCMPServerCertificate(pCertificate, &pServer, bSilent, bSilent, nullptr, nullptr))
    return r;
  char szAddress[257] = {}, szPort[6] = {};
  DWORD r = LoadCMPServerCertificate(pCertificate, pServer, szAddress, szPort, nullptr, bSilent, bSilent, nullptr,
                                     nullptr);
  if (pServer != nullptr)
    pServer->Release();
  if (r != 0)
    return r;

  DWORD dwVersion = 0;
  Blob data = {0, nullptr};
  r = GetCADatabaseVersion(szAddress, szPort, CA_DATABASE_KIND_REGISTRATION, &dwVersion, bSilent, nullptr,
                           nullptr);
  if (r == 0)
    r = GetOwnOrvelParams(pKey, pCertificate, szAddress, szPort, dwVersion, &data, nullptr, bSilent, nullptr,
                          nullptr);
  if (r != 0)
    return Fail(ReadMessage(), r);
  s_RegistrationData.Take(pFormats, &data);
  if (ppParams == nullptr)
    return 0;

  Blob record = {0, nullptr};
  if (!pFormats->AllocBlob(&record, sizeof(OrvelParams))) {
    s_RegistrationData.Release();
    return Fail(ReadMessage(), OV_ERROR_MEMORY);
  }
  memset(record.data, 0, sizeof(OrvelParams));
  const std::vector<uint8_t>& cached = s_RegistrationData.Data();
  memcpy(record.data, cached.data(), cached.size() < sizeof(OrvelParams) ? cached.size() : sizeof(OrvelParams));
  *ppParams = reinterpret_cast<OrvelParams*>(record.data);
  return 0;
}

DWORD ModifyOwnOrvelParamsBody(const char* pszPhone, const char* pszEMail) {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  if (!KeyRead(held, &pKey, &pCertificate))
    return NoKey();
  if (s_RegistrationData.Data().empty())
    return Fail(OV_TEXT("Реєстраційні дані користувача не зчитано"), OV_ERROR_BAD_PARAMETER);
  WipedCopy copy;
  copy.bytes = s_RegistrationData.Data();
  bool bChanged = false;
  if (!SetField(copy.bytes, ovparams::kPhone, pszPhone, &bChanged) ||
      !SetField(copy.bytes, ovparams::kEMail, pszEMail, &bChanged))
    return Fail(OV_TEXT("Виникла помилка при зміні реєстраційних даних користувача"), OV_ERROR_BAD_PARAMETER);
  if (!bChanged)
    return 0;
  const Blob record = {copy.bytes.size(), copy.bytes.data()};
  if (const DWORD r = ModifyOwnOrvelParams(pKey, pCertificate, nullptr, &record, FALSE, nullptr, nullptr))
    return r;
  s_RegistrationData.Replace(copy.bytes);
  return 0;
}

}  // namespace

void ReleaseOwnOrvelParamsCache() { s_RegistrationData.Release(); }

OV_EXPORT OVErrorCode OVChangeOwnCertificatesStatus(DWORD dwRequestKind, DWORD dwReasonIndex) {
  return OVExport([&]() -> DWORD {
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (!KeyRead(held, &pKey, &pCertificate))
      return NoKey();
    static const DWORD s_RevocationReasons[] = {1, 3, 6};
    DWORD dwOperation = 0, dwReason = 0;
    if (dwRequestKind == 1 && dwReasonIndex < 3) {
      dwOperation = CMP_STATUS_REVOKE;
      dwReason = s_RevocationReasons[dwReasonIndex];
    } else if (dwRequestKind == 2 && dwReasonIndex == 0) {
      dwOperation = CMP_STATUS_HOLD;
      dwReason = CMP_HOLD_REASON;
    } else {
      return Fail(OV_TEXT("Виникла помилка при зміні статуса власного сертифіката"), OV_ERROR_BAD_PARAMETER);
    }
    return ChangeOwnCertificatesStatus(pKey, pCertificate, dwOperation, dwReason, nullptr, nullptr);
  });
}

OV_EXPORT OVErrorCode OVAddPayment(DWORD dwType, const BYTE* pbIdentifier, const char* pszName, DWORD dwValue,
                                   const BYTE* pbData, DWORD dwDataLength) {
  return OVExport({{pbData, dwDataLength}}, [&]() -> DWORD {
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (!KeyRead(held, &pKey, &pCertificate))
      return NoKey();
    const Blob data = {pbData != nullptr ? dwDataLength : 0, const_cast<BYTE*>(pbData)};
    return AddPayment(pKey, pCertificate, dwType, pbIdentifier, pszName, dwValue, &data, nullptr, nullptr, nullptr,
                      nullptr);
  });
}

OV_EXPORT OVErrorCode OVGetOwnOrvelParams(OrvelParams** ppParams) {
  return OVExport([&]() -> DWORD { return GetOwnOrvelParamsBody(ppParams); });
}

OV_EXPORT OVErrorCode OVModifyOwnOrvelParams(const char* pszPhone, const char* pszEMail) {
  return OVExport([&]() -> DWORD { return ModifyOwnOrvelParamsBody(pszPhone, pszEMail); });
}

OV_EXPORT void OVFreeOrvelParams(OrvelParams* pParams) {
  OVGuardVoid([&] {
    SPKIFormats* pFormats = ThePKIFormats();
    if (pParams == nullptr || !TheLibraryState().Initialized() || pFormats == nullptr)
      return;
    // The record carries the operator's pass phrase.
    ov::SecureWipe(pParams, sizeof(OrvelParams));
    pFormats->FreeMemory(pParams);
  });
}
