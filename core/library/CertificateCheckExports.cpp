// The C exports that check a certificate (by the engine, or by OCSP),
// obtain and check time stamps, and give a certificate's chain.

#include <string.h>

#include <vector>

#include "certificates/CertificateCheck.h"
#include "certificates/ChainBuilding.h"
#include "certificates/ExportArguments.h"
#include "certificates/OCSPChecks.h"
#include "certificates/TrustedListChecks.h"
#include "cms/timestamps/TimeStampClient.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

// Shared by the exports here that take an encoded certificate, so that an unreadable certificate
// is told apart from a failure of the operation itself.
const char* ParseMessage() {
  return OV_TEXT("Виникла помилка при розборі сертифіката");
}

// Returns false for a missing formats object, for null or empty input, and also when decoding
// reports success but gives no object. After true, the caller's reference holds a certificate that
// can be used without another null check.
bool Decode(const BYTE* pbCertificate, DWORD dwLength, PKIRef<IPKICertificate>* pCertificate) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pbCertificate == nullptr || dwLength == 0)
    return false;
  Blob encoded = {dwLength, const_cast<BYTE*>(pbCertificate)};
  return pFormats->DecodeCertificate(&encoded, pCertificate->out()) && pCertificate->get() != nullptr;
}

// Both settings are read under one lock, so the answer cannot mix the state before a change with
// the state after it.
bool OnlineWithOCSP() {
  SettingsLock lock;
  const SettingsCaches& caches = TheSettingsCaches();
  return caches.Mode.bOffline == 0 && caches.OCSP.bUse != 0;
}

// The caller's hash: decoded from Base64 when the text is given (held
// until the end of the scope), else the bytes as given.
class CallerHash {
 public:
  // The text wins when both forms are given. Text that cannot be decoded makes the object invalid,
  // but missing bytes do not: they give a valid object with null data and length 0, so callers
  // must still check Data and Length.
  CallerHash(const char* pszBase64, const BYTE* pbHash, DWORD dwLength) {
    if (pszBase64 != nullptr) {
      m_bDecoded = Base64Decode(pszBase64, &m_decoded) != 0;
      m_bValid = m_bDecoded;
      m_pData = m_decoded.data;
      m_dwLength = m_decoded.length;
    } else {
      m_pData = pbHash;
      m_dwLength = pbHash != nullptr ? dwLength : 0;
    }
  }
  ~CallerHash() {
    // Only the decoded buffer belongs to this object; bytes given by the caller are borrowed and
    // are not freed.
    if (m_bDecoded)
      CodecFreeMemory(m_decoded.data);
  }
  // A copy would hold the same decoded buffer, and both destructors would free it.
  CallerHash(const CallerHash&) = delete;
  CallerHash& operator=(const CallerHash&) = delete;
  bool Valid() const { return m_bValid; }
  const BYTE* Data() const { return m_pData; }
  DWORD Length() const { return m_dwLength; }

 private:
  Blob m_decoded = {0, nullptr};
  bool m_bDecoded = false;
  bool m_bValid = true;
  // Points into m_decoded or at the caller's own bytes, so it must not be used after either of
  // them is gone.
  const BYTE* m_pData = nullptr;
  DWORD m_dwLength = 0;
};

// The sizes in bytes of the hash algorithms 1 to 9, and their families as
// the time-stamp layer counts them (1 GOST 34.311, 2 SHA, 3 DSTU 7564).
const DWORD kHashBytes[10] = {0, 32, 20, 28, 32, 48, 64, 32, 48, 64};
// Entry 0 is a filler that lets the algorithm number serve as the index. The size alone does not
// tell the family: algorithms 5 and 8 both have 48 bytes but belong to families 2 and 3. A new
// algorithm needs an entry in both tables and a change to the range checks against 9.
const DWORD kHashFamily[10] = {0, 1, 2, 2, 2, 2, 2, 3, 3, 3};

// Serves both time-stamp exports. A null address means the configured server, any other value the
// server to ask. All arguments are checked before a token is requested.
DWORD GetStamp(DWORD dwAlgorithm, const char* pszHash, const BYTE* pbHash, DWORD dwHashLength,
               const BYTE* pbCertificate, DWORD dwCertificateLength, const char* pszAddress, const char* pszPort,
               BYTE** ppTSP, DWORD* pdwTSPLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні позначки часу");
  // The scope stays in a local variable until the function ends, because the sources derived from
  // it are used in the token calls below.
  const OperationScope scope = LibraryOperationScope();
  const ValidationSources src = ValidationSourcesOf(scope);
  // The setting that turns time stamping on is consulted only when no address was given; a caller
  // who names a server passes this step.
  if (pszAddress == nullptr) {
    BOOL bOn = FALSE;
    if (const DWORD r = IsTimeStampingOn(src, &bOn))
      return ExportFailure(pszMessage, r);
    if (!bOn)
      return ExportFailure(pszMessage, OV_ERROR_OFFLINE_MODE);
  }
  CallerHash hash(pszHash, pbHash, dwHashLength);
  if (!hash.Valid())
    return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
  PKIRef<IPKICertificate> certificate;
  DWORD dwKeyKind = 0;
  // The certificate is optional: without one, the reference stays empty and the key kind stays 0.
  // One that is given must decode and tell its key kind, and the order of the conditions ensures
  // that only a decoded certificate is asked.
  if (pbCertificate != nullptr && dwCertificateLength != 0 &&
      (!Decode(pbCertificate, dwCertificateLength, &certificate) || certificate->GetPublicKeyKind(&dwKeyKind) != 0))
    return ExportFailure(ParseMessage(), OV_ERROR_DATA_FORMAT);
  // Must come before the table lookup below, which has ten entries and uses this number as its
  // index.
  if (dwAlgorithm < 1 || dwAlgorithm > 9)
    return ExportFailure(pszMessage, OV_ERROR_NOT_SUPPORTED);
  // The length must match exactly: algorithm 5 needs 48 bytes, so 32 or 64 are refused. A hash
  // that was not given at all also ends here, with length 0.
  if (hash.Length() != kHashBytes[dwAlgorithm] || hash.Data() == nullptr)
    return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER);
  Blob token = {0, nullptr};
  DWORD r = 0;
  IPKICertificate* pCertificate = certificate.get();
  // Algorithm 1 has its own call, 2 to 6 go to the SHA calls, and 7 to 9 go to the general call.
  if (dwAlgorithm == 1) {
    r = GetTimeStampTokenGOST34311(src, pCertificate, hash.Data(), &token, nullptr, TRUE, pszAddress, pszPort, FALSE,
                                   nullptr);
  } else if (dwAlgorithm <= 6) {
    // The SHA calls take the size in bits: 20 bytes give 160, 48 bytes give 384.
    const DWORD dwBits = hash.Length() * 8;
    // The kind of key in the caller's certificate chooses between the two SHA requests.
    r = dwKeyKind == PKI_KEY_ECDSA ? GetTimeStampTokenSHAForECDSA(src, pCertificate, dwBits, hash.Data(), &token,
                                                                  nullptr, TRUE, pszAddress, pszPort, FALSE, nullptr)
                                   : GetTimeStampTokenSHA(src, pCertificate, dwBits, hash.Data(), &token, nullptr, TRUE,
                                                          pszAddress, pszPort, FALSE, nullptr);
  } else {
    // The general call takes the family number, 3 as in kHashFamily, and the size in bytes, not in
    // bits.
    r = GetTimeStampToken(src, pCertificate, 3, hash.Length(), hash.Data(), &token, nullptr, TRUE, pszAddress, pszPort,
                          FALSE, nullptr);
  }
  if (r != 0)
    return ExportFailure(pszMessage, r);
  // The token passes to the caller only when both outputs are given. Otherwise it is freed here,
  // and the call still succeeds.
  if (ppTSP != nullptr && pdwTSPLength != nullptr) {
    *ppTSP = token.data;
    *pdwTSPLength = token.length;
  } else {
    ThePKIFormats()->FreeBlob(&token);
  }
  return 0;
}

// Looks a certificate up and checks it in one call, then hands it out as text, as bytes or both,
// depending on the outputs given.
DWORD CheckByIssuerAndSerial(const char* pszIssuer, const char* pszSerial, char** ppszCertificate, BYTE** ppData,
                             DWORD* pdwLength, DWORD* pdwOCSPStatus) {
  const char* pszMessage = OV_TEXT("Виникла помилка при отриманні сертифіката");
  BYTE serial[20] = {};
  if (!IssuerTextFits(pszIssuer))
    return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
  if (const DWORD r = SerialFromText(pszSerial, serial))
    return ExportFailure(pszMessage, r);
  // A null certificate together with an issuer and a serial number makes CheckCertificate find the
  // certificate itself; the exports that already have one pass it in through the same argument.
  IPKICertificate* pFound = nullptr;
  ULONGLONG qwStatus = 0;
  const DWORD r =
      CheckCertificate(pszIssuer, serial, 0, &pFound, nullptr, 0, &qwStatus, FALSE, FALSE, nullptr, nullptr);
  // The reference takes over the found certificate before the result is looked at, so it is
  // released even if the check failed after finding it.
  PKIRef<IPKICertificate> certificate(pFound);
  // The status is stored before the result is examined, so the caller gets it along with a failed
  // check too.
  if (pdwOCSPStatus != nullptr)
    *pdwOCSPStatus = qwStatus;
  if (r != 0)
    return ExportFailure(pszMessage, r);
  if (const DWORD rOut = HandOutCertificate(certificate.get(), ppszCertificate, ppData, pdwLength))
    return ExportFailure(pszMessage, rOut);
  return 0;
}

// Each of the dwCount entries is passed to FreeMemory, so the entries must be either filled or
// null. While the pointer array is not yet zeroed, the count must be 0.
void FreeArrays(SPKIFormats* pFormats, DWORD dwCount, BYTE** ppCertificates, DWORD* pdwLengths) {
  if (ppCertificates != nullptr)
    for (DWORD i = 0; i < dwCount; ++i)
      pFormats->FreeMemory(ppCertificates[i]);
  pFormats->FreeMemory(ppCertificates);
  pFormats->FreeMemory(pdwLengths);
}

}  // namespace

OV_EXPORT OVErrorCode OVCheckCertificate(const BYTE* pbCertificate, DWORD dwLength) {
  return OVExport({{pbCertificate, dwLength}}, [&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (!Decode(pbCertificate, dwLength, &certificate))
      return ExportFailure(ParseMessage(), OV_ERROR_DATA_FORMAT);
    // The check takes the address of a pointer, so a plain copy is passed; the reference keeps its
    // ownership and releases the certificate at the end.
    IPKICertificate* pGiven = certificate.get();
    return CheckCertificate(nullptr, nullptr, 0, &pGiven, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
  });
}

OV_EXPORT OVErrorCode OVCheckCertificateByIssuerAndSerialEx(const char* pszIssuer, const char* pszSerial,
                                                            char** ppszCertificate, BYTE** ppData, DWORD* pdwLength,
                                                            DWORD* pdwOCSPStatus) {
  // Cleared outside the guarded call, so the caller reads 0 even if the body is never run.
  if (pdwOCSPStatus != nullptr)
    *pdwOCSPStatus = 0;
  return OVExport([&]() -> DWORD {
    return CheckByIssuerAndSerial(pszIssuer, pszSerial, ppszCertificate, ppData, pdwLength, pdwOCSPStatus);
  });
}

OV_EXPORT OVErrorCode OVCheckCertificateByIssuerAndSerial(const char* pszIssuer, const char* pszSerial,
                                                          char** ppszCertificate, BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    return CheckByIssuerAndSerial(pszIssuer, pszSerial, ppszCertificate, ppData, pdwLength, nullptr);
  });
}

OV_EXPORT OVErrorCode OVCheckCertificateByOCSP(const BYTE* pbCertificate, DWORD dwLength) {
  return OVExport({{pbCertificate, dwLength}}, [&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (!Decode(pbCertificate, dwLength, &certificate))
      return ExportFailure(ParseMessage(), OV_ERROR_DATA_FORMAT);
    // Tested after decoding, so an unreadable certificate is reported as such even in offline
    // mode. OCSP being switched off gives the same offline error.
    if (!OnlineWithOCSP())
      return ExportFailure(OV_TEXT("Виникла помилка при перевірці сертифіката"), OV_ERROR_OFFLINE_MODE);
    IPKICertificate* pGiven = certificate.get();
    return CheckCertificateByOCSP(nullptr, nullptr, 0, &pGiven, nullptr, TRUE, nullptr, nullptr, 0, FALSE, nullptr,
                                  nullptr);
  });
}

// Judges the certificate by a response that the caller already holds, at a time the caller may
// choose.
OV_EXPORT OVErrorCode OVCheckCertificateByOCSPResponse(const BYTE* pbCertificate, DWORD dwCertificateLength,
                                                       const BYTE* pbResponse, DWORD dwResponseLength,
                                                       const SYSTEMTIME* pTime) {
  return OVExport({{pbCertificate, dwCertificateLength}, {pbResponse, dwResponseLength}}, [&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (!Decode(pbCertificate, dwCertificateLength, &certificate))
      return ExportFailure(ParseMessage(), OV_ERROR_DATA_FORMAT);
    SPKIFormats* pFormats = ThePKIFormats();
    const char* pszMessage = OV_TEXT("Виникла помилка при перевірці сертифіката");
    PKIRef<IPKIOCSPResponse> response;
    Blob encoded = {dwResponseLength, const_cast<BYTE*>(pbResponse)};
    if (pbResponse == nullptr || dwResponseLength == 0 || !pFormats->DecodeOCSPResponse(&encoded, response.out()) ||
        !response)
      return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
    SYSTEMTIME utc = {};
    // The caller's time is local and the check works in UTC: in a zone two hours ahead, 14:00
    // becomes 12:00. Without a time, the current moment is taken, which GetSystemTime already
    // gives in UTC.
    if (pTime != nullptr && !pFormats->LocalTimeToUTC(pTime, &utc))
      return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
    if (pTime == nullptr)
      GetSystemTime(&utc);
    // These arrays and the address buffers only receive the details of the answers. They are
    // dropped on return, and the caller gets just the result code.
    ULONGLONG statuses[OCSP_MAX_ANSWERS] = {}, kinds[OCSP_MAX_ANSWERS] = {}, reasons[OCSP_MAX_ANSWERS] = {};
    SYSTEMTIME revoked[OCSP_MAX_ANSWERS] = {};
    char szAddress[257] = {}, szPort[6] = {};
    ULONGLONG qwTransport = 0;
    IPKICertificate* pGiven = certificate.get();
    return ProcessOCSPCertificateStatus(nullptr, nullptr, nullptr, 0, &pGiven, &utc, nullptr, response.get(), nullptr,
                                        statuses, kinds, reasons, revoked, TRUE, szAddress, szPort, &qwTransport,
                                        nullptr, 0, FALSE);
  });
}

OV_EXPORT OVErrorCode OVGetTSP(DWORD dwHashAlgorithm, const char* pszHash, const BYTE* pbHash, DWORD dwHashLength,
                               const BYTE* pbCertificate, DWORD dwCertificateLength, BYTE** ppTSP,
                               DWORD* pdwTSPLength) {
  return OVExport({{pbHash, dwHashLength}, {pbCertificate, dwCertificateLength}}, [&]() -> DWORD {
    // The null address selects the configured server and with it the check that time stamping is
    // on.
    return GetStamp(dwHashAlgorithm, pszHash, pbHash, dwHashLength, pbCertificate, dwCertificateLength, nullptr,
                    nullptr, ppTSP, pdwTSPLength);
  });
}

OV_EXPORT OVErrorCode OVGetTSPByAccessInfo(DWORD dwHashAlgorithm, const char* pszHash, const BYTE* pbHash,
                                           DWORD dwHashLength, const char* pszAddress, const char* pszPort,
                                           BYTE** ppTSP, DWORD* pdwTSPLength) {
  return OVExport({{pbHash, dwHashLength}}, [&]() -> DWORD {
    // An empty address is refused here because GetStamp takes null as a request for the configured
    // server; this export must not fall back to it silently.
    if (pszAddress == nullptr || pszAddress[0] == '\0')
      return ExportFailure(OV_TEXT("Виникла помилка при отриманні позначки часу"), OV_ERROR_BAD_PARAMETER);
    // No certificate is passed, so the request does not depend on a key kind. A missing port
    // becomes an empty string.
    return GetStamp(dwHashAlgorithm, pszHash, pbHash, dwHashLength, nullptr, 0, pszAddress,
                    pszPort != nullptr ? pszPort : "", ppTSP, pdwTSPLength);
  });
}

OV_EXPORT OVErrorCode OVCheckTSP(const BYTE* pbTSP, DWORD dwTSPLength, DWORD dwHashAlgorithm, const char* pszHash,
                                 const BYTE* pbHash, DWORD dwHashLength) {
  return OVExport({{pbTSP, dwTSPLength}, {pbHash, dwHashLength}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при перевірці позначки часу");
    if (pbTSP == nullptr || dwTSPLength == 0)
      return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
    // Only a token whose signature and server certificate were checked is
    // ever answered with success; the stamped hash is compared after that.
    const Blob token = {dwTSPLength, const_cast<BYTE*>(pbTSP)};
    // Filled from the token: the family of its hash, the size in bytes and the hash itself. The
    // buffer holds 64 bytes, the largest size in kHashBytes.
    DWORD dwKind = 0, dwSize = 0;
    BYTE imprint[64] = {};
    const OperationScope scope = LibraryOperationScope();
    if (const DWORD r = CheckTimeStamp(ValidationSourcesOf(scope), nullptr, nullptr, nullptr, &token, nullptr, &dwKind,
                                       &dwSize, imprint, TRUE, FALSE, FALSE))
      return ExportFailure(pszMessage, r);
    // Algorithm 0 asks only whether the token itself is good, and any hash that was passed is
    // ignored.
    if (dwHashAlgorithm == 0)
      return 0;
    if (dwHashAlgorithm > 9)
      return ExportFailure(pszMessage, OV_ERROR_NOT_SUPPORTED);
    // The range check above protects this lookup. A token over a SHA hash (family 2) is refused
    // when the caller names algorithm 7, although both may have 32 bytes.
    if (kHashFamily[dwHashAlgorithm] != dwKind)
      return ExportFailure(pszMessage, OV_ERROR_TSP_RESPONSE);
    // The hash is optional here as well: without one, the answer rests on the token and the
    // family.
    if (pszHash == nullptr && pbHash == nullptr && dwHashLength == 0)
      return 0;
    CallerHash hash(pszHash, pbHash, dwHashLength);
    if (!hash.Valid())
      return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
    // The order matters: equal lengths and the limit of the imprint buffer are established before
    // memcmp, so it reads past neither buffer.
    if (hash.Length() != dwSize || dwSize > sizeof(imprint) || hash.Data() == nullptr ||
        memcmp(hash.Data(), imprint, dwSize) != 0)
      return ExportFailure(pszMessage, OV_ERROR_TSP_RESPONSE);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVGetCertificateChain(const BYTE* pbCertificate, DWORD dwLength, DWORD* pdwCount,
                                            BYTE*** pppCertificates, DWORD** ppdwLengths) {
  return OVExport({{pbCertificate, dwLength}}, [&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при отриманні ланцюжка сертифікатів");
    PKIRef<IPKICertificate> certificate;
    if (!Decode(pbCertificate, dwLength, &certificate))
      return ExportFailure(ParseMessage(), OV_ERROR_DATA_FORMAT);
    if (pdwCount == nullptr || pppCertificates == nullptr || ppdwLengths == nullptr)
      return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER);
    SPKIFormats* pFormats = ThePKIFormats();
    PKIRef<IPKISignedData> list;
    // The empty signed data serves only as a container, into which the chain is collected and from
    // which it is read by index.
    if (!pFormats->CreateEmptySignedData(list.out()) || !list)
      return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
    if (const DWORD r =
            BuildCertificateChain(TheTrustedListServices(), certificate.get(), list.get(), TRUE, FALSE, FALSE, FALSE))
      return ExportFailure(pszMessage, r);
    certificate.Reset();
    DWORD dwCount = 0;
    if (list->GetCertificateCount(&dwCount) != 0 || dwCount == 0)
      return ExportFailure(pszMessage, OV_ERROR_DATA_FORMAT);
    auto** ppCertificates = static_cast<BYTE**>(pFormats->AllocMemory(sizeof(BYTE*) * dwCount));
    auto* pdwLengths = static_cast<DWORD*>(pFormats->AllocMemory(sizeof(DWORD) * dwCount));
    if (ppCertificates == nullptr || pdwLengths == nullptr) {
      // The pointer array may exist but is not yet zeroed, so the count 0 keeps its entries from
      // being read.
      FreeArrays(pFormats, 0, ppCertificates, pdwLengths);
      return ExportFailure(pszMessage, OV_ERROR_MEMORY);
    }
    // Needed by the failure path in the loop, which frees all entries, including those not
    // reached. The lengths hold no pointers and need no clearing.
    memset(ppCertificates, 0, sizeof(BYTE*) * dwCount);
    for (DWORD i = 0; i < dwCount; ++i) {
      PKIRef<IPKICertificate> item;
      Blob encoded = {0, nullptr};
      if (!pFormats->GetSignedDataCertificate(list.get(), i, item.out()) || !item ||
          !pFormats->EncodeObject(item.get(), &encoded)) {
        // The caller's outputs are set only after the loop, so a failure at any certificate leaves
        // them untouched and nothing points at the freed memory.
        FreeArrays(pFormats, dwCount, ppCertificates, pdwLengths);
        return ExportFailure(pszMessage, OV_ERROR_MEMORY);
      }
      // The encoded bytes now belong to the array; only the certificate object is released at the
      // end of each round.
      ppCertificates[i] = encoded.data;
      pdwLengths[i] = encoded.length;
    }
    *pdwCount = dwCount;
    *pppCertificates = ppCertificates;
    *ppdwLengths = pdwLengths;
    return 0;
  });
}
