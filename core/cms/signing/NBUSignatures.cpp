// ov: own unit (file-local names shared with other files)
#include "cms/signing/NBUSignatures.h"

#include <cstring>

#include "RefHolder.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateLookups.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/cmp/CMPJSONQueries.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "cms/signing/RawSignatures.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

// 100-nanosecond intervals from 1601 to 1970.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ull;
// FILETIME counts in steps of 100 nanoseconds, ten million to the second.
constexpr ULONGLONG kFileTimePerSecond = 10000000ull;
// The size check: a field degree whose signature would need more than 480 bits.
constexpr DWORD kSizeCheckBits = 480;
constexpr DWORD kNationalKeyKind = 1;
constexpr ULONGLONG kDigitalSignatureUsage = 1;

// Lowest byte first, whatever the byte order of the machine: 0x01020304 is stored as 04 03 02 01.
// GetU32 is its inverse, and the two must change together or existing records stop reading
// correctly.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

uint32_t GetU32(const BYTE* p) {
  // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The local clock in seconds since 1970, counted as if it were UTC.
uint32_t LocalSecondsSince1970() {
  SYSTEMTIME local = {};
  FILETIME ft = {};
  GetLocalTime(&local);
  if (!SystemTimeToFileTime(&local, &ft))
    return 0;
  // The masks keep 32 bits of each half even where DWORD is a wider type.
  const ULONGLONG qw = (ULONGLONG(ft.dwHighDateTime & 0xFFFFFFFFu) << 32) | (ft.dwLowDateTime & 0xFFFFFFFFu);
  // A clock at or before 1970 gives 0, as does a failed conversion above. VerifyNBUSignature reads
  // 0 as a record without a time.
  return qw > kUnixEpochInFileTime ? uint32_t((qw - kUnixEpochInFileTime) / kFileTimePerSecond) : 0;
}

// The record's local seconds as a UTC time.
bool RecordTime(SPKIFormats* pFormats, uint32_t dwSeconds, SYSTEMTIME* pUTC) {
  // Reverses LocalSecondsSince1970: 1 second gives 116444736010000000. The product is taken in 64
  // bits, where even the largest 32-bit count fits.
  const ULONGLONG qw = ULONGLONG(dwSeconds) * kFileTimePerSecond + kUnixEpochInFileTime;
  FILETIME ft = {DWORD(qw & 0xFFFFFFFFu), DWORD(qw >> 32)};
  SYSTEMTIME local = {};
  return FileTimeToSystemTime(&ft, &local) && pFormats->LocalTimeToUTC(&local, pUTC);
}

// The signature over the data under an S-box set: its hash, then the check.
DWORD CheckUnder(IPKICertificate* pCertificate, IPKICertificate* pSBoxOf, const Blob* pData, const BYTE* pSignature) {
  // Empty data may arrive with a null pointer; the hash call then gets a real address with the
  // length 0.
  static const BYTE s_empty = 0;
  BYTE hash[kGOST34311HashSize];
  // pSBoxOf names the certificate whose S-box is used, null meaning the default one. A hashing
  // error other than OV_ERROR_BAD_CERTIFICATE becomes OV_ERROR_CRYPTO, so OV_ERROR_BAD_SIGNATURE
  // can come just from the signature check itself. The fallback in VerifyNBUSignature relies on
  // that.
  const DWORD r = HashDataGOST34311(pSBoxOf, pData->data != nullptr ? pData->data : &s_empty, pData->length, hash);
  if (r != 0)
    return r == OV_ERROR_BAD_CERTIFICATE ? r : OV_ERROR_CRYPTO;
  return VerifyBareSignature(pCertificate, hash, pSignature, kNBUSignatureRoom);
}

// SelectNewestCertificate: the certificate of the list whose validity
// starts last (the earlier of equal ones); FALSE for a list that does not
// decode, is empty or has an unreadable entry.
BOOL SelectNewestCertificate(SPKIFormats* pFormats, const Blob* pList, IPKICertificate** ppCertificate) {
  *ppCertificate = nullptr;
  ov::RefHolder<IPKISignedData> list;
  if (!pFormats->DecodeSignedData(pList, list.out()) || !list)
    return FALSE;
  ov::RefHolder<IPKICertificate> newest;
  SYSTEMTIME newestStart = {};
  for (DWORD i = 0;; ++i) {
    ov::RefHolder<IPKICertificate> entry;
    if (!pFormats->GetSignedDataCertificate(list.get(), i, entry.out()) || !entry)
      break;
    SYSTEMTIME start = {}, end = {};
    if (!pFormats->GetCertificateValidity(entry.get(), &start, &end, nullptr, nullptr, nullptr))
      return FALSE;
    // The strict comparison keeps the first of two entries that start at the same moment.
    if (!newest || pFormats->CompareSystemTimes(&start, &newestStart) > 0) {
      newest = std::move(entry);
      newestStart = start;
    }
  }
  if (!newest)
    return FALSE;
  *ppCertificate = newest.Detach();
  return TRUE;
}

// The signer from the CMP server, by its list query or its direct download,
// checked now like a stored one.
DWORD FetchSigner(SPKIFormats* pFormats, LPCSTR pszNBUCode, BOOL bCertificateList, const SYSTEMTIME* pTime,
                  IPKICertificate** ppSigner) {
  const BOOL bSave = CMPSaveLoadedCertificates() ? TRUE : FALSE;
  ov::RefHolder<IPKICertificate> signer;
  if (bCertificateList) {
    Blob list = {0, nullptr};
    if (DWORD r = GetCertificatesByNBUCodeFromCMP(pszNBUCode, kNationalKeyKind, kDigitalSignatureUsage, pTime, nullptr,
                                                  nullptr, &list, nullptr, nullptr, bSave))
      return r;
    // The list is freed right after the selection and before its result is tested, so both
    // outcomes release it.
    const BOOL bSelected = SelectNewestCertificate(pFormats, &list, signer.out());
    pFormats->FreeBlob(&list);
    if (!bSelected)
      return OV_ERROR_DATA_FORMAT;
  } else if (DWORD r = LoadCertificateByNBUCodeFromCMP(pszNBUCode, pTime, nullptr, nullptr, nullptr, nullptr, bSave,
                                                       signer.out())) {
    return r;
  }
  // The CMP queries were given the signing time, but the fetched certificate still has to pass the
  // certificate check here. Until it does, *ppSigner is not written.
  IPKICertificate* pChecked = signer.get();
  if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
    return r;
  *ppSigner = signer.Detach();
  return 0;
}

}  // namespace

// Builds the record: the signature, zeros up to kNBUSignatureRoom, then four bytes of local time.
// Everything that can refuse the key or fail in signing runs before the allocation, so those
// failures leave pOut untouched.
DWORD MakeNBUSignature(const OperationScope& scope, IPKIPrivateKey* pKey, const Blob* pData, BOOL bCheckSize,
                       Blob* pOut) {
  SPKIFormats* pFormats = scope.pFormats;
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pData == nullptr || pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  BareSigningKey key;
  if (DWORD r = key.Read(pKey, true))
    return r;
  const DWORD m = key.FieldDegree();
  // Twice the field degree, rounded to a multiple of 16 bits. Degree 239 gives 478 + 14 = 492, cut
  // to 480, and passes; degree 241 gives 496 and is refused.
  if (bCheckSize && ((2 * m + 14) & ~DWORD(15)) > kSizeCheckBits)
    return OV_ERROR_BAD_CERTIFICATE;
  // Never past the record: a longer signature is refused with or without the flag.
  if (key.SignatureLength() > kNBUSignatureRoom)
    return OV_ERROR_BAD_CERTIFICATE;
  BYTE hash[kGOST34311HashSize];
  // Hashing goes through the key object, which supplies the parameters; the verifier has to arrive
  // at the same hash from the certificate.
  if (DWORD r = key.HashData(pData->data, pData->length, hash))
    return r;
  BareSignature signature;
  if (DWORD r = key.SignHash(hash, &signature))
    return r;
  const uint32_t dwSeconds = LocalSecondsSince1970();
  if (!pFormats->AllocBlob(pOut, kNBURecordSize))
    return OV_ERROR_MEMORY;
  // A signature shorter than its room must be followed by zeros, because the check is handed the
  // full kNBUSignatureRoom bytes.
  memset(pOut->data, 0, kNBURecordSize);
  memcpy(pOut->data, signature.value, signature.dwLength);
  PutU32(pOut->data + kNBUSignatureRoom, dwSeconds);
  return 0;
}

// The overload for callers holding raw bytes. It takes the number of entries from the decoded list
// and reads each one, so a single entry that can't be read fails the whole call, with
// *ppCertificate left null.
BOOL SelectNewestCertificate(const BYTE* pList, DWORD dwLength, IPKICertificate** ppCertificate) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (ppCertificate == nullptr)
    return FALSE;
  *ppCertificate = nullptr;
  if (pFormats == nullptr || pList == nullptr || dwLength == 0)
    return FALSE;
  const Blob list = {dwLength, const_cast<BYTE*>(pList)};
  ov::RefHolder<IPKISignedData> bundle;
  DWORD dwCount = 0;
  if (!pFormats->DecodeSignedData(&list, bundle.out()) || !bundle || bundle->GetCertificateCount(&dwCount) != 0 ||
      dwCount == 0)
    return FALSE;
  ov::RefHolder<IPKICertificate> newest;
  SYSTEMTIME newestStart = {};
  for (DWORD i = 0; i < dwCount; ++i) {
    ov::RefHolder<IPKICertificate> entry;
    SYSTEMTIME notBefore = {}, notAfter = {}, keyBefore = {}, keyAfter = {};
    uint32_t dwKeyPeriod = 0;
    if (!pFormats->GetSignedDataCertificate(bundle.get(), i, entry.out()) || !entry ||
        !pFormats->GetCertificateValidity(entry.get(), &notBefore, &notAfter, &dwKeyPeriod, &keyBefore, &keyAfter))
      return FALSE;
    // The first entry is taken unconditionally, which gives newestStart a real value before it is
    // compared. Later ones must start strictly later to replace it.
    if (!newest || pFormats->CompareSystemTimes(&notBefore, &newestStart) > 0) {
      newest = std::move(entry);
      newestStart = notBefore;
    }
  }
  *ppCertificate = newest.Detach();
  return TRUE;
}

// Runs in stages: read the record, find the signer in the store or over CMP, check the signature.
// *pStage holds the stage reached, so on failure it tells the caller where the check stopped. The
// time and its flag are written on success alone, and *ppSigner stays null on failure.
DWORD VerifyNBUSignature(const OperationScope& scope, const NBUCheckSources& sources, LPCSTR pszNBUCode,
                         BOOL bCertificateList, const Blob* pData, const Blob* pRecord, IPKICertificate** ppSigner,
                         SYSTEMTIME* pTime, BOOL* pbHasTime, NBUStage* pStage) {
  SPKIFormats* pFormats = scope.pFormats;
  NBUStage stage = NBUStage::Record;
  if (pStage == nullptr)
    pStage = &stage;
  *pStage = NBUStage::Record;
  if (ppSigner != nullptr)
    *ppSigner = nullptr;
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pData == nullptr || pRecord == nullptr || pTime == nullptr || pbHasTime == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The length must match exactly, as the time is read at a fixed offset from the start.
  if (pRecord->data == nullptr || pRecord->length != kNBURecordSize)
    return OV_ERROR_BAD_SIGNATURE;
  const uint32_t dwSeconds = GetU32(pRecord->data + kNBUSignatureRoom);
  SYSTEMTIME time = {};
  const bool bHasTime = dwSeconds != 0;
  // The time is converted before the search because a CMP query needs it; one that can't be
  // converted ends the check while the stage is still Record.
  if (bHasTime && !RecordTime(pFormats, dwSeconds, &time))
    return OV_ERROR_DATA_FORMAT;
  *pStage = NBUStage::Search;
  ov::RefHolder<IPKICertificate> signer;
  if (DWORD r = FindCertificateByNBUCode(sources.lookups, pszNBUCode, kNationalKeyKind,
                                         kDigitalSignatureUsage, signer.out(), nullptr)) {
    // The codes for which a download may help: the store has no usable certificate for this NBU
    // code. Any other lookup error is returned as it is.
    const bool bFetch = r == OV_ERROR_BAD_CERTIFICATE || r == OV_ERROR_CERTIFICATE_NOT_FOUND ||
                        r == OV_ERROR_CERTIFICATE_EXPIRED || r == OV_ERROR_CERTIFICATE_REVOKED_CRL || r == 83;
    // Fetching also needs the record's time for the query and a CMP client in use. Otherwise the
    // original lookup error goes back with the stage still at Search, and the caller shows the
    // search message.
    if (!bFetch || !bHasTime || !CMPClientInUse())
      return r;
    *pStage = NBUStage::Download;
    if (DWORD f = FetchSigner(pFormats, pszNBUCode, bCertificateList, &time, signer.out()))
      return f;
  }
  *pStage = NBUStage::Signature;
  // The first try uses the S-box of the signer's own certificate.
  DWORD r = CheckUnder(signer.get(), signer.get(), pData, pRecord->data);
  // The second try is for signatures hashed under the default S-box. It needs the setting and a
  // plain signature mismatch; other errors are final.
  if (r == OV_ERROR_BAD_SIGNATURE && sources.bDefaultSBoxFallback) {
    BYTE own[64], standard[64];
    // With equal S-boxes the second try would repeat the first, so it is skipped. If either can't
    // be read, the mismatch found above stands.
    if (ReadCertificateSBox(signer.get(), own) == 0 && ReadCertificateSBox(nullptr, standard) == 0 &&
        memcmp(own, standard, sizeof own) != 0)
      r = CheckUnder(signer.get(), nullptr, pData, pRecord->data);
  }
  if (r != 0)
    return r;
  *pbHasTime = bHasTime ? TRUE : FALSE;
  *pTime = time;
  // Detach passes the reference to the caller; without ppSigner the holder releases it on return.
  if (ppSigner != nullptr)
    *ppSigner = signer.Detach();
  return 0;
}
