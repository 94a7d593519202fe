// The registration data record and the CA response container on the
// adapter: the byte work is in RegistrationRecords.cpp, here are the blobs,
// the expected key usage of a request and the adapter's guard.

#include <cstring>

#include "formats/messages/RegistrationRecords.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/certificates/Issuing.h"

namespace {

// Gathers the long argument lists of the adapter into ovreg input structures and wraps the
// resulting bytes in blobs. A write computes the size, allocates, fills, and hands the blob to the
// caller only at the end, so a failed call leaves the caller's blob as it was. A read checks the
// whole record or container first and then mostly returns pointers into the caller's own bytes,
// which stay valid only as long as that blob does. A response container is created first and then
// filled. Adding a certificate resets its status word to zero, so a failure status has to be set
// after the last addition.
ovreg::TextArg Text(LPCSTR p) {
  ovreg::TextArg t;
  t.text = p;
  return t;
}
// The length is an upper bound: the stored text ends at the first zero byte or at this count,
// whichever comes first, so the source needs no terminator.
ovreg::TextArg CountedText(LPCSTR p, ULONGLONG length) {
  ovreg::TextArg t;
  t.text = p;
  t.length = length;
  t.counted = true;
  return t;
}
// A null blob leaves the span at its defaults. The record writer counts a span as present only
// when it has both a pointer and a non-zero length.
ovreg::SpanArg Span(const Blob* b) {
  ovreg::SpanArg s;
  if (b) {
    s.data = b->data;
    s.length = b->length;
  }
  return s;
}

}  // namespace

namespace spkiissue {

// Works out the two flags that GetExpectedKeyUsage needs for one request. The slot is the one
// FindRegistrationRequest reports: 0 signature, 1 agreement, 2 RSA, 3 ECDSA. The outputs are
// assigned at the end, so a failure leaves them untouched.
BOOL RegistrationKeyUsageChoice(SPKIFormats& formats, const ovreg::RegistrationView& view, uint32_t slot,
                                BOOL* pbCombined, BOOL* pbAgreementOnly) {
  ULONGLONG type = view.Word(80), subtype = view.Word(84);
  BOOL combined = FALSE, agreementOnly = FALSE;
  switch (slot) {
    case 0: {
      // A version-1 header ends at byte 180, so for that version this word is not a header field,
      // and the value is replaced below.
      BOOL signForAgreement = view.Word(180) != 0;
      if (view.version == 1) {
        // Before the word existed the subject type decided it.
        ULONGLONG bits = 0;
        if (!formats.GetExpectedKeyUsage(type, subtype, 1, FALSE, TRUE, &bits)) return FALSE;
        signForAgreement = (bits & 0x10) != 0;
      }
      // Word 156 is the length of the separate agreement request. The signature key takes on
      // agreement as well only when no such request is in the record.
      combined = signForAgreement && view.Word(156) == 0;
      break;
    }
    case 1:
      agreementOnly = TRUE;
      break;
    case 2: {
      uint32_t flags = view.Word(216);
      // Records before version 5 have no flag word here, and their RSA key counts as combined.
      // From version 5 on, flags 0x05 set both outputs, 0x04 sets only agreementOnly, and 0x01
      // sets neither.
      combined = view.version < 5 || ((flags & 0x01) && (flags & 0x14));
      agreementOnly = view.version >= 5 && (flags & 0x14);
      break;
    }
    default: {
      uint32_t flags = view.Word(220);
      // ECDSA follows the same pattern with its own bits: 0x11 sets both outputs, 0x10 only
      // agreementOnly, 0x01 neither.
      combined = view.version < 5 || (flags & 0x11) == 0x11;
      agreementOnly = view.version >= 5 && (flags & 0x10);
      break;
    }
  }
  *pbCombined = combined;
  *pbAgreementOnly = agreementOnly;
  return TRUE;
}

}  // namespace spkiissue

// The caller does not choose the record version: ChooseRegistrationVersion derives it from which
// arguments are given. On success the new blob passes to the caller.
BOOL SPKIFormats::WriteRegistrationData(
    const BYTE* pParams, const SYSTEMTIME* pCertBegin, const SYSTEMTIME* pCertEnd, const SYSTEMTIME* pKeyBegin,
    const SYSTEMTIME* pKeyEnd, const BYTE* pExtKeyUsages, ULONGLONG qwExtKeyUsagesLength, DWORD dwSubjType,
    DWORD dwSubjSubType, LPCSTR pszSignCRL1, LPCSTR pszSignCRL2, LPCSTR pszRSACRL1, LPCSTR pszRSACRL2,
    LPCSTR pszECDSACRL1, LPCSTR pszECDSACRL2, LPCSTR pszOCSP, LPCSTR pszTSP, const Blob* pSignRequest,
    const Blob* pAgreementRequest, const Blob* pRSARequest, const Blob* pECDSARequest, BOOL bLimitValueAvailable,
    DWORD dwLimitValue, LPCSTR pszCurrency, BOOL bSignKeyForAgreement, LPCSTR pszExtraText, DWORD dwRSAKeyUsageFlags,
    DWORD dwECDSAKeyUsageFlags, BOOL bIssueMarksPresent, DWORD dwQualifiedMark, DWORD dwQSCDMark,
    DWORD dwSemanticsMark, BOOL bOrgIdMarkPresent, DWORD dwOrgIdMark, LPCSTR pszQCType,
    LPCSTR pszOrganizationIdentifier, LPCSTR pszQCText1, ULONGLONG qwQCText1Length, LPCSTR pszQCText2,
    ULONGLONG qwQCText2Length, Blob* pRecord) {
  // The times are copied as raw 16-byte blocks through a byte pointer, so another structure size
  // would shift or cut them.
  static_assert(sizeof(SYSTEMTIME) == 16, "the record holds 16-byte system times");
  if (!pRecord) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ovreg::RegistrationInput in;
    in.params = pParams;
    const SYSTEMTIME* times[4] = {pCertBegin, pCertEnd, pKeyBegin, pKeyEnd};
    for (int i = 0; i < 4; ++i) in.times[i] = reinterpret_cast<const uint8_t*>(times[i]);
    in.extKeyUsages.data = pExtKeyUsages;
    // A length without a pointer is dropped, so the two can't disagree.
    in.extKeyUsages.length = pExtKeyUsages ? qwExtKeyUsagesLength : 0;
    in.subjType = (uint32_t)dwSubjType;
    in.subjSubType = (uint32_t)dwSubjSubType;
    in.signCRL1 = Text(pszSignCRL1);
    in.signCRL2 = Text(pszSignCRL2);
    in.rsaCRL1 = Text(pszRSACRL1);
    in.rsaCRL2 = Text(pszRSACRL2);
    in.ecdsaCRL1 = Text(pszECDSACRL1);
    in.ecdsaCRL2 = Text(pszECDSACRL2);
    in.ocsp = Text(pszOCSP);
    in.tsp = Text(pszTSP);
    in.signRequest = Span(pSignRequest);
    in.agreementRequest = Span(pAgreementRequest);
    in.rsaRequest = Span(pRSARequest);
    in.ecdsaRequest = Span(pECDSARequest);
    // The record stores these words as given. A BOOL may hold any non-zero value, so it is reduced
    // to 0 or 1 here.
    in.isLimitValueAvailable = bLimitValueAvailable ? 1 : 0;
    in.limitValue = (uint32_t)dwLimitValue;
    in.currency = pszCurrency;
    in.signKeyForAgreement = bSignKeyForAgreement ? 1 : 0;
    in.extraText = Text(pszExtraText);
    in.rsaKeyUsageFlags = (uint32_t)dwRSAKeyUsageFlags;
    in.ecdsaKeyUsageFlags = (uint32_t)dwECDSAKeyUsageFlags;
    in.issueMarksPresent = bIssueMarksPresent ? 1 : 0;
    in.qualifiedMark = (uint32_t)dwQualifiedMark;
    in.qscdMark = (uint32_t)dwQSCDMark;
    in.semanticsMark = (uint32_t)dwSemanticsMark;
    in.orgIdMarkPresent = bOrgIdMarkPresent ? 1 : 0;
    in.orgIdMark = (uint32_t)dwOrgIdMark;
    in.qcType = Text(pszQCType);
    in.organizationIdentifier = Text(pszOrganizationIdentifier);
    in.qcText1 = CountedText(pszQCText1, qwQCText1Length);
    in.qcText2 = CountedText(pszQCText2, qwQCText2Length);

    uint64_t size = 0;
    // Fails before anything is allocated when the parameter version is outside 1 to 7, the
    // currency of an available limit is longer than three characters, or the total does not fit 32
    // bits.
    if (!ovreg::RegistrationRecordSize(in, &size)) return FALSE;
    Blob out = {0, nullptr};
    if (!AllocBlob(&out, size)) return FALSE;
    // The writer computes the size again and refuses a buffer of any other length. The blob is
    // still local here, so this path has to free it.
    if (!ovreg::WriteRegistrationRecord(in, out.data, out.length)) {
      FreeBlob(&out);
      return FALSE;
    }
    *pRecord = out;
    return TRUE;
  });
}

// The index counts only the requests that are present, not the header slots. The request and CRL
// pointers returned point into pRecord and must not be freed on their own.
BOOL SPKIFormats::GetRegistrationDataRequest(const Blob* pRecord, DWORD dwIndex, Blob* pRequest, DWORD* pdwSubjType,
                                             DWORD* pdwSubjSubType, DWORD* pdwKeyKind, ULONGLONG* pqwKeyUsage,
                                             LPCSTR* ppszCRL1, LPCSTR* ppszCRL2) {
  // DWORD can be wider than 32 bits on some platforms. Without this test an index of 0x100000000
  // would be cut to 0 and find the first request.
  if (!pRecord || dwIndex > 0xFFFFFFFFul) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ovreg::RegistrationView view;
    ovreg::RegistrationRequest found;
    if (!ovreg::CheckRegistrationRecord(pRecord->data, pRecord->length, &view) ||
        !ovreg::FindRegistrationRequest(view, (uint32_t)dwIndex, &found))
      return FALSE;
    ULONGLONG type = view.Word(80), subtype = view.Word(84);
    BOOL combined = FALSE, agreementOnly = FALSE;
    if (!spkiissue::RegistrationKeyUsageChoice(*this, view, found.slot, &combined, &agreementOnly)) return FALSE;
    ULONGLONG usage = 0;
    // The usage is computed before any output is written, so a failure here leaves all the
    // caller's variables unchanged.
    if (!GetExpectedKeyUsage(type, subtype, (DWORD)found.keyKind, combined, agreementOnly, &usage)) return FALSE;
    if (pRequest) {
      pRequest->data = const_cast<BYTE*>(found.request);
      pRequest->length = found.requestLength;
    }
    if (pdwSubjType) *pdwSubjType = (DWORD)type;
    if (pdwSubjSubType) *pdwSubjSubType = (DWORD)subtype;
    if (pdwKeyKind) *pdwKeyKind = found.keyKind;
    if (pqwKeyUsage) *pqwKeyUsage = usage;
    if (ppszCRL1) *ppszCRL1 = found.crl1;
    if (ppszCRL2) *ppszCRL2 = found.crl2;
    return TRUE;
  });
}

// A non-null pParams must have room for kParamsRecordCapacity bytes, because the copy clears that
// much before filling it. The other results are pointers into the record.
BOOL SPKIFormats::ReadRegistrationData(const Blob* pRecord, BYTE* pParams, const SYSTEMTIME** ppCertBegin,
                                       const SYSTEMTIME** ppCertEnd, const SYSTEMTIME** ppKeyBegin,
                                       const SYSTEMTIME** ppKeyEnd, const BYTE** ppExtKeyUsages) {
  if (!pRecord) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ovreg::RegistrationView view;
    if (!ovreg::CheckRegistrationRecord(pRecord->data, pRecord->length, &view)) return FALSE;
    // A record without parameters fails only when the caller asks for them; with a null pParams
    // the times and the list can still be read.
    if (pParams && !ovreg::CopyRegistrationParams(view, pParams)) return FALSE;
    const SYSTEMTIME** times[4] = {ppCertBegin, ppCertEnd, ppKeyBegin, ppKeyEnd};
    // The four times lie one after another at bytes 16, 32, 48 and 64. A time that was not given
    // when the record was written is not reported as null: its pointer leads to 16 zero bytes.
    for (int i = 0; i < 4; ++i)
      if (times[i]) *times[i] = reinterpret_cast<const SYSTEMTIME*>(view.data + 16 + 16 * i);
    if (ppExtKeyUsages) *ppExtKeyUsages = ovreg::RegistrationExtKeyUsages(view);
    return TRUE;
  });
}

// ---- CA response container -------------------------------------------------

BOOL SPKIFormats::CreateCAResponse(DWORD dwVersion, ULONGLONG qwCapacity, Blob* pContainer) {
  // The range is tested before the cast, so a wide value such as 0x100000001 can't turn into
  // version 1. A header size of 0 marks an unknown version.
  uint32_t header = dwVersion <= 7 ? ovreg::CAResponseHeaderSize((uint32_t)dwVersion) : 0;
  // Offsets are 32-bit words: the whole container must be reachable by them.
  if (!pContainer || !header || qwCapacity > 0xFFFFFFFFull - header) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob out = {0, nullptr};
    // The capacity is the room for certificates alone; the header comes on top. Version 3 with a
    // capacity of 1000 gives 1048 bytes.
    if (!AllocBlob(&out, header + qwCapacity)) return FALSE;
    ovreg::WriteCAResponseHeader(out.data, (uint32_t)dwVersion);
    *pContainer = out;
    return TRUE;
  });
}

// A non-zero status makes the certificate readers refuse the whole container, even if sections
// were already filled.
BOOL SPKIFormats::SetCAResponseStatus(Blob* pContainer, DWORD dwStatus, DWORD dwDetail) {
  if (!pContainer || !ovreg::CheckCAResponseHeader(pContainer->data, pContainer->length)) return FALSE;
  ovreg::WriteU32(pContainer->data + 8, (uint32_t)dwStatus);
  ovreg::WriteU32(pContainer->data + 12, (uint32_t)dwDetail);
  return TRUE;
}

// The key usage selects a section only for key kind 1, where it separates the two sections of that
// kind. The container keeps its size, so the certificate has to fit in the room left.
BOOL SPKIFormats::AddCAResponseCertificate(Blob* pContainer, DWORD dwKeyKind, DWORD dwKeyUsage,
                                           const Blob* pCertificate) {
  if (!pContainer || !pCertificate || dwKeyKind > 0xFFFFFFFFul) return FALSE;
  return ovreg::AddCAResponseSection(pContainer->data, pContainer->length, (uint32_t)dwKeyKind,
                                     (uint32_t)dwKeyUsage, pCertificate->data, pCertificate->length)
             ? TRUE
             : FALSE;
}

// Only the header is checked, so the status can still be read when it is non-zero and the
// certificates are not available.
BOOL SPKIFormats::GetCAResponseStatus(const Blob* pContainer, DWORD* pdwStatus, DWORD* pdwDetail) {
  if (!pContainer || !ovreg::CheckCAResponseHeader(pContainer->data, pContainer->length)) return FALSE;
  if (pdwStatus) *pdwStatus = ovreg::ReadU32(pContainer->data + 8);
  if (pdwDetail) *pdwDetail = ovreg::ReadU32(pContainer->data + 12);
  return TRUE;
}

BOOL SPKIFormats::GetCAResponseCertificate(const Blob* pContainer, DWORD dwIndex, Blob* pCertificate,
                                           DWORD* pdwKeyKind, DWORD* pdwKeyUsage) {
  ovreg::CAResponseSection s;
  if (!pContainer || dwIndex > 0xFFFFFFFFul ||
      !ovreg::GetCAResponseSection(pContainer->data, pContainer->length, (uint32_t)dwIndex, &s))
    return FALSE;
  if (pCertificate) {
    // No copy is made: the certificate lies inside the container and lives as long as it does.
    pCertificate->data = const_cast<BYTE*>(s.data);
    pCertificate->length = s.length;
  }
  if (pdwKeyKind) *pdwKeyKind = s.keyKind;
  // This is the fixed mask of the section, not the usage passed when the certificate was added.
  if (pdwKeyUsage) *pdwKeyUsage = s.mask;
  return TRUE;
}

// Unlike the lookup by index, this one returns a copy in a newly allocated blob, which the caller
// owns and which outlives the container.
BOOL SPKIFormats::GetCAResponseCertificateOfKind(const Blob* pContainer, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                 Blob* pCertificate) {
  ovreg::CAResponseSection s;
  if (!pContainer || !pCertificate || dwKeyKind > 0xFFFFFFFFul ||
      !ovreg::GetCAResponseSectionOfKind(pContainer->data, pContainer->length, (uint32_t)dwKeyKind,
                                         (uint32_t)dwKeyUsage, &s))
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob out = {0, nullptr};
    if (!AllocBlob(&out, s.length)) return FALSE;
    memcpy(out.data, s.data, (size_t)s.length);
    *pCertificate = out;
    return TRUE;
  });
}
