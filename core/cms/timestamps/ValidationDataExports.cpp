// ov: own unit (file-local names shared with other files)
// The C exports of the CAdES validation data: the upgrade of an encoded
// signer to a signing level, and the attribute values of revocation and CA
// certificate data made from what the caller supplies.

#include "RefHolder.h"
#include "formats/AdapterBlob.h"
#include "cms/CryptoServices.h"
#include "cms/ExportInput.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

const char* const kAppendFailure = OV_TEXT("Виникла помилка при додаванні непідписаних атрибутів до підпису");
const char* const kCreateFailure = OV_TEXT("Виникла помилка при створенні атрибутів");

// Passes the code straight back, so a failing path can report and return in one statement.
DWORD Report(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// Shared body of the two append exports. The signer is read from text or bytes, upgraded through
// AddSignerValidationData and handed out in the form the caller's pointers ask for. Every failure
// after the initialization check is reported with the append message.
DWORD AppendValidationData(const char* pszSigner, const BYTE* pSigner, DWORD dwSignerLength,
                           const BYTE* pCertificate, DWORD dwCertificateLength, ULONGLONG qwSignLevel,
                           char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  if (!OVCheckInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // Checked before any decoding or network work, so a call with nowhere to put its result costs
  // nothing.
  if (!HasResultOutput(ppszOut, ppOut, pdwOutLength))
    return Report(kAppendFailure, OV_ERROR_BAD_PARAMETER);
  ExportInput signer;
  if (!signer.Read(pszSigner, pSigner, dwSignerLength))
    return Report(kAppendFailure, OV_ERROR_DATA_FORMAT);
  // The blob borrows the caller's memory. The cast only fits the non-const field, and the
  // certificate is passed on as const.
  const Blob certificate = {dwCertificateLength, const_cast<BYTE*>(pCertificate)};
  Blob out = {0, nullptr};
  const OperationScope scope = LibraryOperationScope();
  // A null certificate pointer becomes a null blob pointer, not an empty blob. The upgrade then
  // runs without a certificate, and the steps that need one to collect data return 0.
  DWORD r = AddSignerValidationData(ValidationSourcesOf(scope), signer.Get(),
                                    pCertificate != nullptr ? &certificate : nullptr, &out, qwSignLevel);
  if (r == 0)
    r = HandOutResult(out.data, out.length, ppszOut, ppOut, pdwOutLength);
  // Runs on success and on failure alike. It must stay after HandOutResult, which still reads
  // out.data, and out starts as zero so there is a defined value to free when the upgrade fails
  // early.
  scope.pFormats->FreeBlob(&out);
  return r == 0 ? 0 : Report(kAppendFailure, r);
}

// HandOutValues: the references value and the values value, each when both
// its pointers are given; on a failure neither goes out.
DWORD HandOutValues(const Blob& refs, const Blob& values, BYTE** ppRefs, DWORD* pdwRefsLength, BYTE** ppValues,
                    DWORD* pdwValuesLength) {
  // A pair with just one pointer set counts as not asked for and is skipped without an error.
  const bool bRefs = ppRefs != nullptr && pdwRefsLength != nullptr;
  const bool bValues = ppValues != nullptr && pdwValuesLength != nullptr;
  BYTE* pRefs = nullptr;
  DWORD dwRefs = 0;
  // The references go to a local first, because the second hand-out can still fail. The values are
  // handed out last, so they can go straight to the caller's pointers.
  DWORD r = bRefs ? HandOutResult(refs.data, refs.length, nullptr, &pRefs, &dwRefs) : 0;
  if (r == 0 && bValues)
    r = HandOutResult(values.data, values.length, nullptr, ppValues, pdwValuesLength);
  if (r != 0) {
    // Takes back the references when the values could not be handed out. The pointer is null here
    // when no references were asked for.
    FormatsFreeMemory(pRefs);
    return Report(kCreateFailure, r);
  }
  if (bRefs) {
    *ppRefs = pRefs;
    *pdwRefsLength = dwRefs;
  }
  return 0;
}

// The status of a response given by the caller: 0 good, 82 not successful
// or unreadable, 83 revoked.
DWORD GivenResponseStatus(SPKIFormats* pFormats, const Blob* pResponse) {
  ov::RefHolder<IPKIOCSPResponse> response;
  ULONGLONG qwStatus = 0, qwType = 0, qwCertificateStatus = 0;
  uint32_t dwNonce = 0, dwReserved = 0;
  BYTE nonce[64] = {};
  // The order matters: an unsuccessful OCSP response has no single responses to read, so the
  // overall status is tested before entry 0 is fetched. Only that first entry is looked at, so
  // each given response is expected to answer for one certificate. The nonce and type outputs are
  // read and dropped.
  if (!pFormats->DecodeOCSPResponse(pResponse, response.out()) || !response ||
      !pFormats->GetOCSPResponseStatus(response.get(), &qwStatus, &dwNonce, nonce, &dwReserved, nullptr, &qwType) ||
      qwStatus != 0 ||
      !pFormats->GetOCSPSingleResponse(response.get(), 0, &qwCertificateStatus, nullptr, nullptr, nullptr, nullptr))
    return OV_ERROR_OCSP_RESPONSE;
  return qwCertificateStatus == 2 ? OV_ERROR_CERTIFICATE_REVOKED_OCSP : 0;
}

} // namespace

// Passes level 0, which EffectiveSignLevel turns into the level the steps work with.
OV_EXPORT OVErrorCode OVAppendValidationDataToSigner(const char* pszSigner, const BYTE* pSigner,
                                                     DWORD dwSignerLength, const BYTE* pCertificate,
                                                     DWORD dwCertificateLength, char** ppszOutSigner,
                                                     BYTE** ppOutSigner, DWORD* pdwOutSignerLength) {
  return OVGuard({{pSigner, dwSignerLength, pszSigner}, {pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    return AppendValidationData(pszSigner, pSigner, dwSignerLength, pCertificate, dwCertificateLength, 0,
                                ppszOutSigner, ppOutSigner, pdwOutSignerLength);
  });
}

// Differs from the plain export only in that the caller's sign type, widened to 64 bits, is the
// requested level.
OV_EXPORT OVErrorCode OVAppendValidationDataToSignerEx(const char* pszSigner, const BYTE* pSigner,
                                                       DWORD dwSignerLength, const BYTE* pCertificate,
                                                       DWORD dwCertificateLength, DWORD dwSignType,
                                                       char** ppszOutSigner, BYTE** ppOutSigner,
                                                       DWORD* pdwOutSignerLength) {
  return OVGuard({{pSigner, dwSignerLength, pszSigner}, {pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    return AppendValidationData(pszSigner, pSigner, dwSignerLength, pCertificate, dwCertificateLength, dwSignType,
                                ppszOutSigner, ppOutSigner, pdwOutSignerLength);
  });
}

// The responses must come in path order, because their position in the array becomes their
// position in the references. With both counts at zero, two values without entries are still
// encoded.
OV_EXPORT OVErrorCode OVCreateRevocationInfoAttributes(DWORD dwPathLength, DWORD dwOCSPCount,
                                                       const BYTE* const* ppOCSPResponses,
                                                       const DWORD* pdwOCSPResponseLengths, BYTE** ppRefs,
                                                       DWORD* pdwRefsLength, BYTE** ppValues,
                                                       DWORD* pdwValuesLength) {
  return OVExport([&]() -> DWORD {
    SPKIFormats* pFormats = ThePKIFormats();
    // There may be fewer responses than certificates in the path but not more. The arrays may be
    // null only when the response count is zero.
    if (dwPathLength < dwOCSPCount ||
        (dwOCSPCount != 0 && (ppOCSPResponses == nullptr || pdwOCSPResponseLengths == nullptr)))
      return Report(kCreateFailure, OV_ERROR_BAD_PARAMETER);
    ov::RefHolder<IPKIRevocationRefs> refs;
    ov::RefHolder<IPKIRevocationValues> values;
    if (pFormats == nullptr || !pFormats->CreateRevocationRefs(refs.out()) || !refs ||
        !pFormats->CreateRevocationValues(values.out()) || !values)
      return Report(kCreateFailure, OV_ERROR_DATA_FORMAT);
    // Each response is checked and then added to the references and the values in the same pass,
    // which keeps both in the same order. The first bad one ends the call with nothing handed out.
    for (DWORD i = 0; i < dwOCSPCount; ++i) {
      const Blob response = {pdwOCSPResponseLengths[i], const_cast<BYTE*>(ppOCSPResponses[i])};
      // An empty slot inside the array is reported as a bad response, unlike a missing array,
      // which is a bad parameter.
      if (response.data == nullptr)
        return Report(kCreateFailure, OV_ERROR_OCSP_RESPONSE);
      if (DWORD r = GivenResponseStatus(pFormats, &response))
        return Report(kCreateFailure, r);
      if (!pFormats->AddOCSPResponseToRevocationRefs(refs.get(), &response) ||
          !pFormats->AddOCSPResponseToRevocationValues(values.get(), &response))
        return Report(kCreateFailure, OV_ERROR_DATA_FORMAT);
    }
    // CAdES revocation references are matched to certificates by position, so path entries without
    // a response still need a place. With a path of 3 and 1 response, entries 1 and 2 are added
    // empty: the references hold 3 entries and the values 1.
    for (DWORD i = dwOCSPCount; i < dwPathLength; ++i)
      if (!pFormats->AddOCSPResponseToRevocationRefs(refs.get(), nullptr))
        return Report(kCreateFailure, OV_ERROR_DATA_FORMAT);
    // These holders must outlive the HandOutValues call, which reads their data.
    AdapterBlob encodedRefs, encodedValues;
    if (!pFormats->EncodeObject(refs.get(), &encodedRefs.b) || !pFormats->EncodeObject(values.get(), &encodedValues.b))
      return Report(kCreateFailure, OV_ERROR_DATA_FORMAT);
    return HandOutValues(encodedRefs.b, encodedValues.b, ppRefs, pdwRefsLength, ppValues, pdwValuesLength);
  });
}

// Certificates keep the caller's order in both values. They are not checked against each other as
// a chain here, and a count of zero still gives two encoded values.
OV_EXPORT OVErrorCode OVCreateCACertificateInfoAttributes(DWORD dwCount, const BYTE* const* ppCertificates,
                                                          const DWORD* pdwCertificateLengths, BYTE** ppRefs,
                                                          DWORD* pdwRefsLength, BYTE** ppValues,
                                                          DWORD* pdwValuesLength) {
  return OVExport([&]() -> DWORD {
    SPKIFormats* pFormats = ThePKIFormats();
    if (dwCount != 0 && (ppCertificates == nullptr || pdwCertificateLengths == nullptr))
      return Report(kCreateFailure, OV_ERROR_BAD_PARAMETER);
    ov::RefHolder<IPKICertificateRefs> refs;
    ov::RefHolder<IPKICertificateValues> values;
    if (pFormats == nullptr || !pFormats->CreateCertificateRefs(refs.out()) || !refs ||
        !pFormats->CreateCertificateValues(values.out()) || !values)
      return Report(kCreateFailure, OV_ERROR_DATA_FORMAT);
    for (DWORD i = 0; i < dwCount; ++i) {
      const Blob certificate = {pdwCertificateLengths[i], const_cast<BYTE*>(ppCertificates[i])};
      // The null test comes first, so an empty slot fails before either list is touched.
      if (certificate.data == nullptr || !pFormats->AddCertificateToCertificateRefs(refs.get(), &certificate) ||
          !pFormats->AddCertificateToCertificateValues(values.get(), &certificate))
        return Report(kCreateFailure, OV_ERROR_DATA_FORMAT);
    }
    AdapterBlob encodedRefs, encodedValues;
    // The two encoders signal success differently: Encode returns 0, while EncodeObject returns
    // true.
    if (refs->Encode(&encodedRefs.b) != 0 || !pFormats->EncodeObject(values.get(), &encodedValues.b))
      return Report(kCreateFailure, OV_ERROR_DATA_FORMAT);
    return HandOutValues(encodedRefs.b, encodedValues.b, ppRefs, pdwRefsLength, ppValues, pdwValuesLength);
  });
}
