// ov: own unit (file-local names shared with other files)
#include "certificates/cmp/OwnRegistrationData.h"

#include <string.h>

#include "SecureWipe.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/cmp/CMPRegistration.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/messages/OrvelParamsLayout.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"

// ReadOwnRegistrationData copies the server's bytes straight onto this struct, so its size and
// field offsets must match the layout table.
static_assert(sizeof(OrvelParams) == 1834, "the record handed out is the first version and its Version word");
static_assert(offsetof(OrvelParams, phone) == ovparams::kPhone.offset, "phone");
static_assert(offsetof(OrvelParams, EMail) == ovparams::kEMail.offset, "e-mail");
static_assert(offsetof(OrvelParams, Version) == ovparams::kVersion, "version");

namespace {

// A copy of the registration data that wipes itself.
struct WipedCopy {
  std::vector<uint8_t> bytes;
  // Runs on each way out of ChangeOwnRegistrationData, refused texts and failed requests included.
  ~WipedCopy() { ov::SecureWipe(bytes.data(), bytes.size()); }
};

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// Puts a caller's text into a field of the record; false when it does not
// fit. `changed` tells whether the field now differs.
bool SetField(std::vector<uint8_t>& record, ovparams::Field field, const char* pszText, bool* pbChanged) {
  // A null text means the caller leaves this field alone; an equal text counts as no change, so
  // neither sets the flag.
  if (pszText == nullptr || ovparams::Text(record.data(), field) == pszText)
    return true;
  const size_t cch = strlen(pszText);
  // A text as long as the field is refused too, so that at least one zero byte ends it.
  if (cch >= field.width)
    return false;
  // The whole field is cleared first, otherwise a shorter text would leave the tail of the old one
  // behind it.
  memset(record.data() + field.offset, 0, field.width);
  memcpy(record.data() + field.offset, pszText, cch);
  *pbChanged = true;
  return true;
}

const char* ReadMessage() { return OV_TEXT("Виникла помилка при отриманні реєстраційних даних користувача з БД ЦСК"); }

}  // namespace

DWORD ReadOwnRegistrationData(SPKIFormats* pFormats, BOOL bSilent, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                              RegistrationDataCache& cache, OrvelParams** ppParams) {
  // Dropped before the first request, so a failure further on leaves an empty cache rather than
  // old data.
  cache.Release();

  IPKICertificate* pServer = nullptr;
  if (const DWORD r = GetCMPServerCertificate(pCertificate, &pServer, bSilent, bSilent, nullptr, nullptr))
    return r;
  char szAddress[257] = {}, szPort[6] = {};
  DWORD r = LoadCMPServerCertificate(pCertificate, pServer, szAddress, szPort, nullptr, bSilent, bSilent, nullptr,
                                     nullptr);
  // The certificate is needed only to load the server's address and port, so it is released
  // whether or not that worked.
  if (pServer != nullptr)
    pServer->Release();
  if (r != 0)
    return r;

  DWORD dwVersion = 0;
  Blob data = {0, nullptr};
  // The version obtained here is an input of the read that follows, so the read is skipped when
  // this fails.
  r = GetCADatabaseVersion(szAddress, szPort, CA_DATABASE_KIND_REGISTRATION, &dwVersion, bSilent, nullptr,
                           nullptr);
  if (r == 0)
    r = GetOwnOrvelParams(pKey, pCertificate, szAddress, szPort, dwVersion, &data, nullptr, bSilent, nullptr,
                          nullptr);
  if (r != 0)
    return Fail(ReadMessage(), r);
  cache.Take(pFormats, &data);
  if (ppParams == nullptr)
    return 0;

  Blob record = {0, nullptr};
  if (!pFormats->AllocBlob(&record, sizeof(OrvelParams))) {
    // Code 6 thus leaves neither a record nor cached data behind.
    cache.Release();
    return Fail(ReadMessage(), OV_ERROR_MEMORY);
  }
  memset(record.data, 0, sizeof(OrvelParams));
  const std::vector<uint8_t>& cached = cache.Data();
  // The data may be shorter or longer than the struct: a shorter one leaves zeros at the end, a
  // longer one is cut at 1834 bytes in the record but stays whole in the cache.
  memcpy(record.data, cached.data(), cached.size() < sizeof(OrvelParams) ? cached.size() : sizeof(OrvelParams));
  *ppParams = reinterpret_cast<OrvelParams*>(record.data);
  return 0;
}

DWORD ChangeOwnRegistrationData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, RegistrationDataCache& cache,
                                const char* pszPhone, const char* pszEMail, bool bDropAfterChange) {
  if (cache.Data().empty())
    return Fail(OV_TEXT("Реєстраційні дані користувача не зчитано"), OV_ERROR_BAD_PARAMETER);
  // The edits go into a copy, so the cache still matches the server when a text is refused or the
  // request fails.
  WipedCopy copy;
  copy.bytes = cache.Data();
  bool bChanged = false;
  if (!SetField(copy.bytes, ovparams::kPhone, pszPhone, &bChanged) ||
      !SetField(copy.bytes, ovparams::kEMail, pszEMail, &bChanged))
    return Fail(OV_TEXT("Виникла помилка при зміні реєстраційних даних користувача"), OV_ERROR_BAD_PARAMETER);
  if (!bChanged)
    return 0;
  const Blob record = {copy.bytes.size(), copy.bytes.data()};
  if (const DWORD r = ModifyOwnOrvelParams(pKey, pCertificate, nullptr, &record, FALSE, nullptr, nullptr))
    return r;
  // Replace empties the cache and then swaps, so the copy is left empty and its destructor has
  // nothing to wipe.
  if (bDropAfterChange)
    cache.Release();
  else
    cache.Replace(copy.bytes);
  return 0;
}

