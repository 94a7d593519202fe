// ov: own unit (file-local names shared with other files)
// The requests of the operator's account at the authority's CMP server: the
// bytes each one carries and the protection it travels under.

#include <string.h>

#include "SecureWipe.h"
#include "certificates/cmp/CMPRegistration.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

// Writes v least significant byte first, whatever the byte order of the machine: 0x01020304
// becomes 04 03 02 01. The caller must provide four writable bytes at p; p need not be aligned.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = BYTE(v >> (8 * i));
}

// The protected message of a prepared request.
template <class Prepare>
DWORD Build(Blob* pMessage, Prepare prepare) {
  // The request lives in this frame until the message is written, so its copy of the data is wiped
  // on both returns. A preparation code other than 0 goes back unchanged and *pMessage is then not
  // touched.
  CMPAccountRequest request;
  if (const DWORD r = prepare(&request))
    return r;
  return request.BuildMessage(pMessage);
}

}  // namespace

// The wipe must come before the delete and takes its size from m_blob.length, so that length has
// to stay equal to the size allocated in Set.
CMPAccountRequest::~CMPAccountRequest() {
  if (m_pData == nullptr)
    return;
  ov::SecureWipe(m_pData, size_t(m_blob.length));
  delete[] m_pData;
}

// May be called again on the same object: the earlier copy is wiped and freed first, so pData must
// not point into it. Only the data is copied. The key and certificate pointers are stored as
// given, and the caller keeps those objects alive until the request has been used.
void CMPAccountRequest::Set(DWORD dwType, const BYTE* pData, size_t cbData, DWORD dwProtection, IPKIPrivateKey* pKey,
                            IPKICertificate* pCertificate, IPKICertificate* pServer) {
  if (m_pData != nullptr) {
    ov::SecureWipe(m_pData, size_t(m_blob.length));
    delete[] m_pData;
    // Cleared before the new allocation: if that throws, the destructor would otherwise free the
    // old block a second time. It also leaves the pointer null when the new data is empty.
    m_pData = nullptr;
  }
  if (cbData != 0) {
    m_pData = new BYTE[cbData];
    memcpy(m_pData, pData, cbData);
  }
  m_blob = Blob{cbData, m_pData};
  m_request.dwType = dwType;
  // Empty data is passed on as a null pointer, not as a blob of length 0. Otherwise the pointer
  // leads to this object's own m_blob, so a copied object would refer to the first one's blob and
  // free the same bytes twice.
  m_request.pData = cbData != 0 ? &m_blob : nullptr;
  m_request.dwProtection = dwProtection;
  m_request.pKey = pKey;
  m_request.pCertificate = pCertificate;
  m_request.pServerCertificate = pServer;
}

// A missing formats adapter and a refused message end in the same code, so the caller cannot tell
// them apart.
DWORD CMPAccountRequest::BuildMessage(Blob* pMessage) const {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr ||
      !pFormats->BuildProtectedMessage(m_request.dwType, 0, m_request.pData, m_request.dwProtection, m_request.pKey,
                                       m_request.pCertificate, m_request.pServerCertificate, pMessage))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

DWORD PrepareCADatabaseVersionRequest(DWORD dwKind, CMPAccountRequest* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The kind fills the first four bytes and the other four stay zero: kind 3 travels as 03 00 00
  // 00 00 00 00 00.
  BYTE data[8] = {};
  PutU32(data, uint32_t(dwKind));
  // The plain level needs no key or certificate, so this question can be asked before any key is
  // at hand.
  pRequest->Set(CMP_TYPE_DATABASE_VERSION, data, sizeof data, CMP_LEVEL_PLAIN, nullptr, nullptr, nullptr);
  return 0;
}

DWORD PrepareIssuePermissionRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, CMPAccountRequest* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pKey == nullptr || pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  DWORD dwProtection = CMP_LEVEL_SIGNED;
  // If the hash algorithm cannot be read, the request stays at the plain signed level. The codes
  // 7, 8 and 9 add the RSA/ECDSA flag with OR, which keeps the signed level; 6 or 10 changes
  // nothing.
  DWORD dwHash = 0;
  // A key whose certificate hashes with DSTU 7564 signs on that path.
  if (ThePKIFormats()->GetCertificateHashAlgorithm(pCertificate, &dwHash, nullptr) && dwHash >= 7 && dwHash <= 9)
    dwProtection |= CMP_PROTECTION_RSA_ECDSA;
  const BYTE data[4] = {};
  pRequest->Set(CMP_TYPE_ISSUE_PERMISSION, data, sizeof data, dwProtection, pKey, pCertificate, nullptr);
  return 0;
}

DWORD PrepareGetOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwVersion,
                                   CMPAccountRequest* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pKey == nullptr || pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Left without an initial value because the two writes below fill all eight bytes. Version 2
  // gives FF FF FF FF 02 00 00 00.
  BYTE data[8];
  PutU32(data, 0xFFFFFFFFu);
  PutU32(data + 4, uint32_t(dwVersion));
  pRequest->Set(CMP_TYPE_READ_REGISTRATION, data, sizeof data, CMP_LEVEL_SIGNED, pKey, pCertificate, nullptr);
  return 0;
}

DWORD PrepareModifyOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                      const Blob* pRecord, CMPAccountRequest* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The record travels only enveloped for the server.
  if (pKey == nullptr || pCertificate == nullptr || pServer == nullptr || pRecord == nullptr ||
      pRecord->data == nullptr || pRecord->length == 0)
    return OV_ERROR_DATA_FORMAT;
  // There is no fallback to a merely signed message as in the token request: without a server
  // certificate the check above has already returned. The record's length is taken as it stands
  // and is not compared with a record version.
  pRequest->Set(CMP_TYPE_CHANGE_REGISTRATION, pRecord->data, size_t(pRecord->length), CMP_LEVEL_ENVELOPED, pKey,
                pCertificate, pServer);
  return 0;
}

DWORD PreparePaymentRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwType,
                            const BYTE* pIdentifier, const char* pszName, DWORD dwValue, const Blob* pData,
                            CMPAccountRequest* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pKey == nullptr || pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  SPKIFormats* pFormats = ThePKIFormats();
  Blob record = {0, nullptr};
  // Data of length 0 is treated like missing data, so the writer sees either null or a blob with
  // content.
  if (!pFormats->WriteTaggedDataRecord(uint32_t(dwType), pIdentifier, pszName, uint32_t(dwValue),
                                       pData != nullptr && pData->length != 0 ? pData : nullptr, &record))
    return OV_ERROR_DATA_FORMAT;
  // Set copies the record, so the adapter's blob can be freed straight after it; freeing it before
  // would leave Set reading released memory.
  pRequest->Set(CMP_TYPE_PAYMENT, record.data, size_t(record.length), CMP_LEVEL_SIGNED, pKey, pCertificate, nullptr);
  pFormats->FreeBlob(&record);
  return 0;
}

DWORD PrepareRegistrationTokenRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                      DWORD dwValue, const char* pszClientID, CMPAccountRequest* pRequest) {
  if (!CMPServicesInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // Looks at no more than 65 characters, so a very long text is not read to its end. 64 characters
  // pass, 65 fail, and an empty text passes. The test stands before the key test, so a bad
  // identifier gives its own code even when the key is missing too.
  if (pszClientID == nullptr || strnlen(pszClientID, CMP_CLIENT_ID_CHARS + 1) > CMP_CLIENT_ID_CHARS)
    return OV_ERROR_BAD_PARAMETER;
  if (pKey == nullptr || pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // The layout has 73 bytes: the number 1 at offset 0, the identifier at 4 in a field of 65, and
  // dwValue at 69. The zero fill ends and pads the identifier: "abc" takes offsets 4 to 6, and 7
  // to 68 stay zero.
  BYTE data[4 + CMP_CLIENT_ID_CHARS + 1 + 4] = {};
  PutU32(data, 1);
  memcpy(data + 4, pszClientID, strlen(pszClientID));
  PutU32(data + 4 + CMP_CLIENT_ID_CHARS + 1, uint32_t(dwValue));
  // The server's certificate alone decides the protection: enveloped when it is given, signed only
  // when it is null.
  pRequest->Set(CMP_TYPE_REGISTRATION_TOKEN, data, sizeof data,
                pServer != nullptr ? CMP_LEVEL_ENVELOPED : CMP_LEVEL_SIGNED, pKey, pCertificate, pServer);
  return 0;
}

DWORD BuildCADatabaseVersionRequest(DWORD dwKind, Blob* pRequest) {
  // The lambdas here and below capture by reference, which holds because Build calls them before
  // it returns and does not keep them.
  return Build(pRequest, [&](CMPAccountRequest* p) { return PrepareCADatabaseVersionRequest(dwKind, p); });
}

DWORD BuildGetOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwVersion,
                                 Blob* pRequest) {
  return Build(pRequest,
               [&](CMPAccountRequest* p) { return PrepareGetOrvelParamsRequest(pKey, pCertificate, dwVersion, p); });
}

DWORD BuildModifyOrvelParamsRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                    const Blob* pRecord, Blob* pRequest) {
  return Build(pRequest, [&](CMPAccountRequest* p) {
    return PrepareModifyOrvelParamsRequest(pKey, pCertificate, pServer, pRecord, p);
  });
}

DWORD BuildRegistrationTokenRequest(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServer,
                                    DWORD dwValue, const char* pszClientID, Blob* pRequest) {
  return Build(pRequest, [&](CMPAccountRequest* p) {
    return PrepareRegistrationTokenRequest(pKey, pCertificate, pServer, dwValue, pszClientID, p);
  });
}
