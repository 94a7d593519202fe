// The requests of the operator's account at the authority's CMP server: the
// bytes each one carries and the protection it travels under.

#include <string.h>

#include "SecureWipe.h"
#include "certificates/CMPRegistration.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

// TODO(cmp-frame): the CMP client's own test.
bool CMPServicesInitialized() { return ThePKIFormats() != nullptr; }
// A single high bit, so it can be OR-ed onto a small protection number without changing it.
#define CMP_PROTECTION_RSA_ECDSA 0x10000000

// Writes the value lowest byte first whatever the byte order of the machine: 0x01020304 becomes 04
// 03 02 01. The caller provides four writable bytes.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = BYTE(v >> (8 * i));
}

// One protected CMP message of a type around the data: 0 or 33.
DWORD BuildMessage(DWORD dwType, const BYTE* pData, size_t cbData, DWORD dwProtection, IPKIPrivateKey* pKey,
                   IPKICertificate* pCertificate, IPKICertificate* pServer, Blob* pRequest) {
  SPKIFormats* pFormats = ThePKIFormats();
  // The blob only borrows the caller's bytes, and the cast is there because its pointer is not
  // const. Empty data is passed on as a null blob, not as a blob of length 0.
  Blob data = {cbData, const_cast<BYTE*>(pData)};
  if (pFormats == nullptr ||
      !pFormats->BuildProtectedMessage(dwType, 0, cbData != 0 ? &data : nullptr, dwProtection, pKey, pCertificate,
                                       pServer, pRequest))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

}  // namespace

DWORD BuildCADatabaseVersionRequest(DWORD dwKind, Blob* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The kind fills the first four bytes and the last four stay zero, so kind 3 travels as 03 00 00
  // 00 00 00 00 00. Protection 0 goes with no key and no certificates.
  BYTE data[8] = {};
  PutU32(data, uint32_t(dwKind));
  return BuildMessage(CMP_TYPE_DATABASE_VERSION, data, sizeof data, 0, nullptr, nullptr, nullptr, pRequest);
}

DWORD BuildIssuePermissionRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, Blob* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // Needs no null test of its own, because CMPServicesInitialized has just tested the same
  // pointer.
  SPKIFormats* pFormats = ThePKIFormats();
  // Mode 1 is the base and the hash can only add the path flag: hash 8 gives 0x10000001. When the
  // hash cannot be read, the request is still built with plain mode 1.
  DWORD dwProtection = 1;
  DWORD dwHash = 0;
  // A key whose certificate hashes with DSTU 7564 signs on that path.
  if (pFormats->GetCertificateHashAlgorithm(pCertificate, &dwHash, nullptr) && dwHash >= 7 && dwHash <= 9)
    dwProtection |= CMP_PROTECTION_RSA_ECDSA;
  BYTE data[4] = {};
  return BuildMessage(CMP_TYPE_ISSUE_PERMISSION, data, sizeof data, dwProtection, pKey, pCertificate, nullptr,
                      pRequest);
}

DWORD BuildGetOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwVersion,
                                 Blob* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // Left without an initialiser because the two writes below fill all eight bytes. Version 3 gives
  // FF FF FF FF 03 00 00 00.
  BYTE data[8];
  PutU32(data, 0xFFFFFFFFu);
  PutU32(data + 4, uint32_t(dwVersion));
  return BuildMessage(CMP_TYPE_READ_REGISTRATION, data, sizeof data, 1, pKey, pCertificate, nullptr, pRequest);
}

DWORD BuildModifyOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                    const Blob* pRecord, Blob* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // Mode 2 is built with the server's certificate, so a missing one is refused here together with
  // an empty record, before any message is formed.
  if (pRecord == nullptr || pRecord->data == nullptr || pRecord->length == 0 || pServer == nullptr)
    return OV_ERROR_DATA_FORMAT;
  return BuildMessage(CMP_TYPE_CHANGE_REGISTRATION, pRecord->data, size_t(pRecord->length), 2, pKey, pCertificate,
                      pServer, pRequest);
}

DWORD BuildPaymentRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwType, const BYTE* pIdentifier,
                          const char* pszName, DWORD dwValue, const Blob* pData, Blob* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  // The record is allocated by the formats object, so it is given back through FreeBlob. The
  // result of BuildMessage is kept in r first, so that the record is released on failure as well.
  Blob record = {0, nullptr};
  if (!pFormats->WriteTaggedDataRecord(uint32_t(dwType), pIdentifier, pszName, uint32_t(dwValue),
                                       pData != nullptr && pData->length != 0 ? pData : nullptr, &record))
    return OV_ERROR_DATA_FORMAT;
  const DWORD r =
      BuildMessage(CMP_TYPE_PAYMENT, record.data, size_t(record.length), 1, pKey, pCertificate, nullptr, pRequest);
  pFormats->FreeBlob(&record);
  return r;
}

DWORD BuildRegistrationTokenRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                    DWORD dwValue, const char* pszClientID, Blob* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The bounded strnlen stops one character past the limit, which is enough to tell that an
  // identifier is too long. An empty identifier is accepted.
  if (pszClientID == nullptr || strnlen(pszClientID, CMP_CLIENT_ID_CHARS + 1) > CMP_CLIENT_ID_CHARS)
    return OV_ERROR_BAD_PARAMETER;
  // Fixed layout: the number 1, the identifier field with its terminator, then the value. Zero
  // filling pads a short identifier, and the length check above keeps at least one zero after the
  // longest.
  BYTE data[4 + CMP_CLIENT_ID_CHARS + 1 + 4] = {};
  PutU32(data, 1);
  memcpy(data + 4, pszClientID, strlen(pszClientID));
  PutU32(data + 4 + CMP_CLIENT_ID_CHARS + 1, uint32_t(dwValue));
  return BuildMessage(CMP_TYPE_REGISTRATION_TOKEN, data, sizeof data, pServer != nullptr ? 2 : 1, pKey,
                      pCertificate, pServer, pRequest);
}
