// Reading PKCS #10 certificate requests: the subject and its parts, the
// requested extensions, the public key and its identifier.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsWide.h"

using namespace spkicms;

namespace {

// Turns an encoded request into an object and copies its parts into buffers the caller owns.
// GetRequestInfo does most of the work: it goes through the parts in a fixed order and mostly
// skips those whose pointers are null. A missing optional extension is not an error. A failure
// stops the call at once, so buffers filled by earlier steps keep their contents even though the
// result is FALSE.
constexpr DWORD kMaxRequestUsages = 32;

}  // namespace

BOOL SPKIFormats::DecodeCertificateRequest(const Blob* pBlob, IPKICertificateRequest** ppRequest) {
  if (!ppRequest) return FALSE;
  *ppRequest = nullptr;
  // The output is already null here, so a caller that ignores the result still finds no stale
  // pointer. On success the caller owns the reference that Detach gives up.
  if (!pBlob || !pBlob->data) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> request;
    if (!NewObject(m_pLibrary, PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST, request.outVoid()) ||
        request->Decode(pBlob) != 0)
      return FALSE;
    *ppRequest = request.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetRequestSubjectPublicKey(IPKICertificateRequest* pRequest, BYTE* pKey, DWORD* pdwLength) {
  if (!pRequest || !pKey || !pdwLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyParameters> parameters;
    // The length goes in as the room in pKey and comes back as the bytes used. The caller's own
    // *pdwLength is not consulted, so pKey must have room for PKI_NATIONAL_KEY_MAX bytes.
    DWORD length = PKI_NATIONAL_KEY_MAX;
    if (pRequest->GetNationalPublicKey(pKey, &length, parameters.out()) != 0) return FALSE;
    *pdwLength = length;
    return TRUE;
  });
}

BOOL SPKIFormats::GetRequestRSAPublicKey(IPKICertificateRequest* pRequest, BYTE* pKey, ULONGLONG* pqwLength) {
  if (!pRequest || !pKey || !pqwLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // As with the national key, the room is assumed and not asked for: pKey must hold
    // PKI_RSA_KEY_MAX bytes whatever *pqwLength says on entry.
    DWORD length = PKI_RSA_KEY_MAX;
    if (pRequest->GetRSAPublicKey(pKey, &length) != 0) return FALSE;
    *pqwLength = length;
    return TRUE;
  });
}

// The library's identifier of a request's RSA key, in the 32-byte field.
BOOL SPKIFormats::RequestRSAKeyIdentifier(IPKICertificateRequest* pRequest, BYTE* pKeyID) {
  std::vector<BYTE> key(PKI_RSA_KEY_MAX);
  DWORD length = (DWORD)key.size();
  uint32_t words[5];
  if (pRequest->GetRSAPublicKey(key.data(), &length) != 0 ||
      m_pLibrary->RSAKeyIdentifier(key.data(), length, words) != 0)
    return FALSE;
  // Five 4-byte words make 20 bytes, so the last 12 of the 32 must be zeroed or they would keep
  // old buffer contents.
  memset(pKeyID, 0, 32);
  memcpy(pKeyID, words, 20);
  return TRUE;
}

// The identifier of a key only the dense form holds: that form's.
BOOL SPKIFormats::RequestDenseKeyIdentifier(IPKICertificateRequest* pRequest, BYTE* pKeyID) {
  Blob dense = {0, nullptr};
  if (!GetCertificateRequestValue(pRequest, &dense)) return FALSE;
  // The result is kept in a variable so that the blob is freed whether or not the identifier could
  // be made.
  BOOL made = spkikeys::DenseKeyIdentifier(m_pLibrary, dense.data, (DWORD)dense.length, pKeyID);
  FreeBlob(&dense);
  return made;
}

// The request's own identifier, else the one the library derives from the
// key (a national one by the request's own hash).
BOOL SPKIFormats::GetRequestPublicKeyID(IPKICertificateRequest* pRequest, BYTE* pKeyID) {
  return ComputeRequestKeyIdentifier(pRequest, TRUE, FALSE, pKeyID);
}

BOOL SPKIFormats::GetRequestInfo(IPKICertificateRequest* pRequest, LPSTR pszSubject, LPSTR pszAddress,
                                 LPSTR pszPhone, LPSTR pszDNS, LPSTR pszEMail, LPSTR pszCRLPoint,
                                 LPSTR pszDeltaCRLPoint, LPSTR pszEDRPOU, LPSTR pszDRFO, LPSTR pszNBU, LPSTR pszSPFM,
                                 LPSTR pszOCode, LPSTR pszOUCode, LPSTR pszUserCode, BYTE* pPublicKeyID,
                                 SYSTEMTIME* pNotBefore, SYSTEMTIME* pNotAfter, uint32_t* pdwValidity,
                                 SYSTEMTIME* pKeyNotBefore, SYSTEMTIME* pKeyNotAfter, uint32_t* pdwKeyPeriod,
                                 LPSTR pszExtKeyUsages, LPSTR pszSignerIssuer, BYTE* pSignerSerial) {
  if (!pRequest || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pszSubject) {
      std::wstring subject;
      if (!ReadWide(subject, [&](LPWSTR b, DWORD* c) { return pRequest->GetSubjectName(b, c); }) ||
          !WideToText(subject.c_str(), pszSubject))
        return FALSE;
    }

    if (pszAddress || pszPhone || pszDNS || pszEMail) {
      PKIRef<IPKIGeneralNames> names;
      DWORD r = pRequest->GetSubjectAltNames(names.out());
      if (r != 0 && r != PKI_E_ABSENT) return FALSE;
      if (!ReadAltNameTexts(names.get(), pszAddress, pszPhone, pszDNS, pszEMail, nullptr)) return FALSE;
    }

    // CRL points: any scheme, in the order the request lists them.
    if (pszCRLPoint || pszDeltaCRLPoint) {
      // Both texts are emptied first because the helper below leaves its output untouched when
      // there is no entry to copy.
      if (pszCRLPoint) pszCRLPoint[0] = 0;
      if (pszDeltaCRLPoint) pszDeltaCRLPoint[0] = 0;
      auto entry = [&](IPKIGeneralNames* list, DWORD index, LPSTR out) -> BOOL {
        DWORD count = 0, kind = 0;
        // No list, no such index or an unwanted output all count as success; only an entry that
        // exists but can't be read or converted fails.
        if (!out || !list || list->GetCount(&count) != 0 || index >= count) return TRUE;
        std::wstring text;
        return ReadWide(text, [&](LPWSTR b, DWORD* c) { return list->GetEntry(index, &kind, b, c); }) &&
               WideToText(text.c_str(), out);
      };
      PKIRef<IPKIGeneralNames> points, freshest;
      DWORD r = pRequest->GetCRLDistributionPoints(points.out());
      if (r != 0 && r != PKI_E_ABSENT) return FALSE;
      DWORD rf = pRequest->GetFreshestCRL(freshest.out());
      if (rf != 0 && rf != PKI_E_ABSENT) return FALSE;
      if (!entry(points.get(), 0, pszCRLPoint)) return FALSE;
      // Without a freshest-CRL list the second ordinary point serves as the delta one: points A, B
      // give CRL A and delta B. With a list F, delta is F's first entry, and if that list is empty
      // the delta stays empty with no fallback to B.
      if (!(freshest ? entry(freshest.get(), 0, pszDeltaCRLPoint) : entry(points.get(), 1, pszDeltaCRLPoint)))
        return FALSE;
    }

    // The reader gets these by position alone, so the order of the array is part of the contract
    // with ReadDirectoryCodeTexts.
    LPSTR codes[] = {pszEDRPOU, pszDRFO, pszNBU, pszSPFM, pszOCode, pszOUCode, pszUserCode};
    PKIRef<IPKIDirectoryAttributes> attrs;
    // Unlike the alternative names above, any error here is treated as if there were no
    // attributes, and the reader is called with null.
    if (pRequest->GetSubjectDirectoryAttributes(attrs.out()) != 0) attrs.Reset();
    if (!ReadDirectoryCodeTexts(attrs.get(), codes)) return FALSE;

    // These four buffers were already given to the readers above, so this step sees whatever they
    // left there.
    if (pszAddress || pszEMail || pszEDRPOU || pszDRFO) {
      PKIRef<IPKIName> name;
      // A subject name object that can't be obtained is skipped quietly, but a failure while
      // reading its attributes fails the whole call.
      if (pRequest->GetSubjectNameObject(name.out()) == 0 && name &&
          !ReadNameAttributes(name.get(), pszAddress, pszEMail, pszEDRPOU, pszDRFO))
        return FALSE;
    }

    if (pPublicKeyID && !GetRequestPublicKeyID(pRequest, pPublicKeyID)) return FALSE;

    // A period is read only when both of its times are asked for, and then
    // its flag must be given too.
    auto period = [&](DWORD (IPKICertificateRequest::*get)(IPKIPeriod**), SYSTEMTIME* from, SYSTEMTIME* to,
                      uint32_t* flag) -> BOOL {
      // Cleared before the other checks, so the flag is 0 on each path but full success, even when
      // only one of the two times was asked for.
      if (flag) *flag = 0;
      if (!from || !to) return TRUE;
      if (!flag) return FALSE;
      PKIRef<IPKIPeriod> p;
      DWORD r = (pRequest->*get)(p.out());
      // The two times are not written here, so the flag is the only sign that they hold nothing.
      if (r == PKI_E_ABSENT) return TRUE;
      if (r != 0 || p->GetPeriod(from, to) != 0) return FALSE;
      *flag = 1;
      return TRUE;
    };
    if (!period(&IPKICertificateRequest::GetRequestedValidity, pNotBefore, pNotAfter, pdwValidity) ||
        !period(&IPKICertificateRequest::GetPrivateKeyUsagePeriod, pKeyNotBefore, pKeyNotAfter, pdwKeyPeriod))
      return FALSE;

    if (pszExtKeyUsages) {
      // One OID text after another, each with its zero, then an empty text.
      LPSTR out = pszExtKeyUsages;
      PKIRef<IPKIOidList> usages;
      // count starts at 0, so an absent extension skips the loop and leaves just the closing empty
      // text.
      DWORD r = pRequest->GetExtKeyUsage(usages.out()), count = 0;
      if (r != 0 && r != PKI_E_ABSENT) return FALSE;
      if (r == 0 && usages->GetCount(&count) != 0) return FALSE;
      // Usages past the 32nd are dropped without an error.
      for (DWORD i = 0; i < count && i < kMaxRequestUsages; ++i) {
        // Each entry is offered the full kSPKIOidBytes however much is already written, so the
        // caller's buffer should allow for 32 such entries and the final zero.
        if (usages->GetEntry(i, out, kSPKIOidBytes) != 0) return FALSE;
        // Steps over the text and its zero: "1.2.3" and "1.2.4" start at offsets 0 and 6, and the
        // closing zero lands at 12, 13 bytes in all.
        out += strlen(out) + 1;
      }
      *out = 0;
    }

    // The request names no signer of its own: the signer text stays empty.
    if (pszSignerIssuer && pSignerSerial) {
      pszSignerIssuer[0] = 0;
      // The serial field is 20 bytes. If only one of the two signer outputs is given, neither is
      // touched.
      memset(pSignerSerial, 0, 20);
    }
    return TRUE;
  });
}
