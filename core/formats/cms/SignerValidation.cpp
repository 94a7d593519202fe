// CAdES validation data inside a signer: adding the references and values
// of a chain and its OCSP responses, and finding, for a certificate, the
// OCSP response and the certificate value the signer carries.

#include <cstring>

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

// Stores and looks up the validation data a signer carries. References and values are separate
// lists: entry 0 belongs to the signer's own certificate and entry n + 1 to the certificate
// reference at position n, while values are searched for the one that fits an entry.
// GetCertificateRefIndex turns a certificate into an entry index, the Find methods turn an index
// into an OCSP response or certificate value, and GetCertificateValidationData combines these
// steps for one certificate. Methods that work with references first require a library of at least
// this version.
constexpr ULONGLONG kLibraryWithValidationData = 259;
// Capacity in wide characters, not bytes; Read uses it for the buffer and for the size it states
// to the library.
constexpr DWORD kResponderChars = 2048;

// The library answers "absent" for a signer without the attribute.
bool CountOrZero(DWORD dwResult, DWORD& count) {
  // Absence becomes a successful zero, while other errors still fail. Callers may name the same
  // variable in both arguments, because count is a reference and is read only after the library
  // call has filled it.
  if (dwResult == PKI_E_ABSENT) count = 0;
  return dwResult == 0 || dwResult == PKI_E_ABSENT;
}

// Responder identity and produced-at time, as a reference holds them.
struct ResponderIdentity {
  // Kind 1 identifies the responder by name; for other kinds the key hash is compared.
  DWORD kind = 0;
  std::wstring name;
  BYTE keyHash[32] = {};
  DWORD keyHashLength = 0;
  SYSTEMTIME producedAt = {};

  bool Read(IPKIOCSPResponseRef* pReference) {
    WCHAR text[kResponderChars];
    DWORD chars = kResponderChars;
    // Goes in as the buffer's capacity and comes back as the length of the hash.
    keyHashLength = sizeof keyHash;
    if (pReference->GetResponder(&kind, text, &chars, keyHash, &keyHashLength) != 0 ||
        pReference->GetProducedAt(&producedAt) != 0)
      return false;
    // Only the field that belongs to the kind is kept, so a leftover hash length cannot accompany
    // a name.
    if (kind == 1) {
      name.assign(text, chars);
      keyHashLength = 0;
    }
    return true;
  }
  // Kinds, names or key hashes of the same length, and every byte of the
  // time record (milliseconds included) must agree.
  bool operator==(const ResponderIdentity& other) const {
    // SYSTEMTIME consists of eight 16-bit fields without padding, so a byte comparison is exact.
    if (kind != other.kind || memcmp(&producedAt, &other.producedAt, sizeof producedAt) != 0) return false;
    if (kind == 1) return name == other.name;
    return keyHashLength == other.keyHashLength && memcmp(keyHash, other.keyHash, keyHashLength) == 0;
  }
};

// A null library or a failed version query counts as too old. The bound is inclusive: 259 passes
// and 258 does not.
bool LibraryAtLeast(IPKIFormatsLibrary* pLibrary, ULONGLONG version) {
  ULONGLONG have = 0;
  return pLibrary && pLibrary->GetVersion(&have) == 0 && have >= version;
}

// Compares the issuer text and all 20 serial bytes, not the whole certificate. If either side
// cannot be read the answer is false, the same as for a different certificate.
bool IsSignerOwnCertificate(SPKIFormats* pFormats, IPKISignerInfo* pSigner, IPKICertificate* pCertificate) {
  char signerIssuer[kIssuerChars], issuer[kIssuerChars];
  BYTE signerSerial[20], serial[20];
  return pFormats->GetSignerIssuerTextAndSerial(pSigner, nullptr, signerIssuer, signerSerial) &&
         pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer, serial, nullptr) &&
         strcmp(signerIssuer, issuer) == 0 && memcmp(signerSerial, serial, 20) == 0;
}

}  // namespace

BOOL SPKIFormats::AddSignerOCSPResponse(IPKISignerInfo* pSigner, IPKIOCSPResponse* pResponse, DWORD dwHashKind,
                                        DWORD dwHashLength) {
  if (!pSigner || !pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!LibraryAtLeast(m_pLibrary, kLibraryWithValidationData)) return FALSE;
    DWORD kind = dwHashKind, length = dwHashLength;
    // Kind 0 means "use the signer's digest". With plain signers disallowed, GetSignerDigestInfo
    // answers only for kind 3, so for an RSA signer kind and length both end up 0 and
    // CreateOCSPResponseRef receives them that way.
    if (!kind && !GetSignerDigestInfo(pSigner, FALSE, &kind, &length)) kind = length = 0;
    PKIRef<IPKIOCSPResponseRef> ref;
    // The reference is added before the value, and a failure at any step stops the ones after it.
    return CreateOCSPResponseRef(pResponse, kind, length, ref.out()) && pSigner->AddRevocationReference(ref.get()) == 0 &&
           pSigner->AddOCSPValue(pResponse) == 0;
  });
}

BOOL SPKIFormats::AddSignerCertificateRefs(IPKISignerInfo* pSigner, IPKISignedData* pCertificates, DWORD dwHashKind,
                                           DWORD dwHashLength) {
  if (!pSigner || !pCertificates) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!LibraryAtLeast(m_pLibrary, kLibraryWithValidationData)) return FALSE;
    DWORD certificates = 0, present = 0;
    if (pCertificates->GetCertificateCount(&certificates) != 0) return FALSE;
    // Without certificates nothing is added, not even the revocation entry for the signer itself.
    if (!certificates) return TRUE;
    // Must be read before the loop below adds references, since it is the starting point for
    // filling up the revocation entries.
    if (!CountOrZero(pSigner->GetValidationEntryCount(&present), present)) return FALSE;
    PKIRef<IPKISignerInfoEx> ex;
    const bool coded = pSigner->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) == 0 && ex;
    // Without the extended interface the digest cannot be passed on, so only kinds 0 and 1, or
    // kind 2 with 160 bits, are accepted.
    if (!coded && !(dwHashKind <= 1 || (dwHashKind == 2 && dwHashLength == 160))) return FALSE;
    // Kind 2 lengths arrive in bits and are passed on in bytes, so 256 becomes 32. Other kinds go
    // through as given, which matches the units GetSignerDigestInfo reports.
    const DWORD length = dwHashKind == 2 ? dwHashLength / 8 : dwHashLength;
    for (DWORD i = 0; i < certificates; ++i) {
      PKIRef<IPKICertificate> certificate;
      if (pCertificates->GetCertificate(i, certificate.out()) != 0) return FALSE;
      DWORD r = coded ? ex->AddCertificateReferenceEx(certificate.get(), TRUE, dwHashKind, length)
                      : pSigner->AddCertificateReference(certificate.get(), TRUE, 0);
      if (r != 0) return FALSE;
    }
    // Every certificate and the signer's own get a revocation entry.
    for (DWORD added = present; added < certificates + 1; ++added) {
      // Empty references bring the total up to one more than the certificates. With 3 certificates
      // and 2 entries present, two are added to reach 4; with 4 or more present, none.
      PKIRef<IPKIOCSPResponseRef> empty;
      if (!NewObject(m_pLibrary, PKI_CLASS_OCSP_RESPONSE_REF, PKI_IID_OCSP_RESPONSE_REF, empty.outVoid()) ||
          pSigner->AddRevocationReference(empty.get()) != 0)
        return FALSE;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::AddSignerCertificateValues(IPKISignerInfo* pSigner, IPKISignedData* pCertificates) {
  if (!pSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    if (pCertificates && pCertificates->GetCertificateCount(&count) != 0) return FALSE;
    // A null or empty container still makes one call with a null certificate, and that call's
    // result is returned. AddSignerCertificateRefs, by contrast, simply succeeds when there is
    // nothing to add.
    if (!count) return pSigner->AddCertificateValue(nullptr) == 0;
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> certificate;
      if (pCertificates->GetCertificate(i, certificate.out()) != 0 ||
          pSigner->AddCertificateValue(certificate.get()) != 0)
        return FALSE;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateRefIndex(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD* pdwIndex) {
  if (!pSigner || !pCertificate || !pdwIndex) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!LibraryAtLeast(m_pLibrary, kLibraryWithValidationData)) return FALSE;
    DWORD entries = 0, index = 0;
    if (!CountOrZero(pSigner->GetValidationEntryCount(&entries), entries)) return FALSE;
    // The signer's own certificate keeps index 0 and is not looked up among the references.
    if (!IsSignerOwnCertificate(this, pSigner, pCertificate)) {
      int32_t position = -1;
      if (pSigner->GetCertificateRefPosition(pCertificate, &position) != 0 || position < 0) return FALSE;
      // Shifts past the signer's own entry: reference position 0 becomes entry 1. A negative
      // position means the certificate is not referenced.
      index = (DWORD)position + 1;
    }
    // Also rejects the signer's own certificate when there are no entries at all. The output is
    // written only after this check.
    if (index >= entries) return FALSE;
    *pdwIndex = index;
    return TRUE;
  });
}

BOOL SPKIFormats::GetSignerCertificateRefPosition(IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                                  DWORD* pdwPosition) {
  // The other pointers are checked by GetCertificateRefIndex. The result undoes its shift, so
  // entry 3 gives position 2.
  if (!pdwPosition) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD index = 0;
    // The signer's own certificate has an entry but no position.
    if (!GetCertificateRefIndex(pSigner, pCertificate, &index) || index == 0) return FALSE;
    *pdwPosition = index - 1;
    return TRUE;
  });
}

BOOL SPKIFormats::FindOCSPResponseForRef(IPKISignerInfo* pSigner, DWORD dwIndex, IPKIOCSPResponse** ppResponse) {
  // A null ppResponse is allowed when the caller only wants to know whether a response exists.
  if (ppResponse) *ppResponse = nullptr;
  if (!pSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!LibraryAtLeast(m_pLibrary, kLibraryWithValidationData)) return FALSE;
    DWORD entries = 0, values = 0;
    // The index must also lie below the number of stored responses: with 2 responses, index 2
    // fails before any comparison.
    if (!CountOrZero(pSigner->GetValidationEntryCount(&entries), entries) || !entries ||
        !CountOrZero(pSigner->GetOCSPValueCount(&values), values) || dwIndex >= values)
      return FALSE;
    PKIRef<IPKIValidationEntry> entry;
    PKIRef<IPKIOCSPResponseRef> ref;
    if (pSigner->GetValidationEntry(dwIndex, entry.out()) != 0 || entry->GetRevocationRef(ref.out()) != 0) return FALSE;
    DWORD code = 0, length = 0;
    BYTE hash[64];
    if (!GetOCSPResponseRefHash(ref.get(), &code, &length, hash)) return FALSE;
    ResponderIdentity wanted;
    // A code of 0 means the reference has no hash, so the responder identity and time must be
    // readable to compare by.
    if (!code && !wanted.Read(ref.get())) return FALSE;
    for (DWORD j = 0; j < values; ++j) {
      PKIRef<IPKIOCSPResponse> response;
      // The starting values are ones the test below rejects, so a response counts only when the
      // library reports status 0 and type 1. An unsuitable response is skipped and the search goes
      // on.
      DWORD status = 1, type = 0;
      if (pSigner->GetOCSPValue(j, response.out()) != 0 || response->GetResponseStatus(&status) != 0 || status != 0 ||
          response->GetResponseType(&type) != 0 || type != 1)
        continue;
      bool match = false;
      if (code) {
        match = CheckOCSPResponseRefHash(response.get(), code, length, hash);
      } else {
        // No hash: the response is taken only when its identity is the
        // reference's exactly; anything else counts as absent data.
        PKIRef<IPKIOCSPResponseRef> own;
        ResponderIdentity found;
        // A temporary reference is built from the stored response to bring its responder and time
        // into the same form as the wanted one. Its own hash is not compared.
        match = CreateOCSPResponseRef(response.get(), 2, 160, own.out()) && found.Read(own.get()) && found == wanted;
      }
      if (match) {
        // The first match wins, and Detach hands the reference over to the caller.
        if (ppResponse) *ppResponse = response.Detach();
        return TRUE;
      }
    }
    return FALSE;
  });
}

BOOL SPKIFormats::FindOCSPResponseForSignerRef(IPKISignedData* pSignedData, DWORD dwSigner, DWORD dwIndex,
                                               IPKIOCSPResponse** ppResponse) {
  // Cleared here as well, because a failed GetSigner means FindOCSPResponseForRef never runs.
  if (ppResponse) *ppResponse = nullptr;
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return pSignedData->GetSigner(dwSigner, signer.out()) == 0 &&
           FindOCSPResponseForRef(signer.get(), dwIndex, ppResponse);
  });
}

BOOL SPKIFormats::FindCertificateValueForRef(IPKISignerInfo* pSigner, DWORD dwIndex, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!LibraryAtLeast(m_pLibrary, kLibraryWithValidationData)) return FALSE;
    DWORD entries = 0, values = 0;
    // An absent value list need not be turned into zero here: with no values the search would
    // return FALSE anyway.
    if (!CountOrZero(pSigner->GetValidationEntryCount(&entries), entries) || dwIndex >= entries ||
        pSigner->GetCertificateValueCount(&values) != 0)
      return FALSE;
    PKIRef<IPKIValidationEntry> entry;
    BOOL has = FALSE, named = FALSE;
    // The length starts as the capacity of hash and is then replaced by the stored hash's length.
    DWORD code = 0, length = 64;
    BYTE hash[64], serial[20];
    WCHAR issuer[kIssuerChars];
    DWORD chars = kIssuerChars;
    // An entry may hold only a revocation reference; without a certificate reference there is
    // nothing to match.
    if (pSigner->GetValidationEntry(dwIndex, entry.out()) != 0 || entry->HasCertificateRef(&has) != 0 || !has ||
        entry->GetCertificateRefHash(&code, hash, &length) != 0 ||
        entry->GetCertificateRefIssuerSerial(issuer, &chars, &named, serial) != 0)
      return FALSE;
    const std::wstring issuerText(issuer, named ? chars : 0);
    for (DWORD j = 0; j < values; ++j) {
      PKIRef<IPKICertificate> value;
      if (pSigner->GetCertificateValue(j, value.out()) != 0) continue;
      // When the reference names issuer and serial, both must agree before the hash is checked.
      // Without them the hash alone decides.
      if (named) {
        WCHAR own[kIssuerChars];
        DWORD ownChars = kIssuerChars;
        BYTE ownSerial[20];
        if (value->GetIssuerName(own, &ownChars) != 0 || std::wstring(own, ownChars) != issuerText ||
            value->GetSerialNumber(ownSerial) != 0 || memcmp(ownSerial, serial, 20) != 0)
          continue;
      }
      // The hash must match in either case; an equal issuer and serial are not enough.
      if (CheckCertificateRefHash(value.get(), code, length, hash)) {
        if (ppCertificate) *ppCertificate = value.Detach();
        return TRUE;
      }
    }
    return FALSE;
  });
}

BOOL SPKIFormats::GetCertificateValidationData(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD dwWhat,
                                               DWORD* pdwKind, IPKIOCSPResponse** ppResponse,
                                               IPKICertificate** ppValue) {
  // All outputs are cleared first, so the early failures leave no stale kind or pointer behind.
  if (pdwKind) *pdwKind = 0;
  if (ppResponse) *ppResponse = nullptr;
  if (ppValue) *ppValue = nullptr;
  if (!pSigner || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!LibraryAtLeast(m_pLibrary, kLibraryWithValidationData)) return FALSE;
    PKIRef<IPKIOCSPResponse> response;
    PKIRef<IPKICertificate> value;
    DWORD index = 0;
    if (GetCertificateRefIndex(pSigner, pCertificate, &index)) {
      PKIRef<IPKIValidationEntry> entry;
      BOOL hasRevocation = FALSE, hasCertificate = FALSE;
      if (pSigner->GetValidationEntry(index, entry.out()) != 0 || entry->HasRevocationRef(&hasRevocation) != 0 ||
          entry->HasCertificateRef(&hasCertificate) != 0)
        return FALSE;
      // Bit 1 of dwWhat asks for the OCSP response and bit 2 for the certificate value, so 3 asks
      // for both. The results of the searches are ignored on purpose: a missing item leaves its
      // pointer null and is not an error.
      if ((dwWhat & 1) && hasRevocation) FindOCSPResponseForRef(pSigner, index, response.out());
      if ((dwWhat & 2) && hasCertificate) FindCertificateValueForRef(pSigner, index, value.out());
    } else {
      // A time-stamp signer lists no entry for its own certificate: its
      // first values are the ones that belong to it.
      char type[64] = {0};
      // Only a signer's own certificate in a time-stamp token may go on without an entry; any
      // other certificate without one fails.
      if (!IsSignerOwnCertificate(this, pSigner, pCertificate) || pSigner->GetContentType(type, sizeof type) != 0 ||
          strcmp(type, kTSTInfoOid) != 0)
        return FALSE;
      DWORD count = 0;
      if ((dwWhat & 1) && pSigner->GetOCSPValueCount(&count) == 0 && count) pSigner->GetOCSPValue(0, response.out());
      if ((dwWhat & 2) && pSigner->GetCertificateValueCount(&count) == 0 && count)
        pSigner->GetCertificateValue(0, value.out());
    }
    // Must be worked out before Detach empties the two references.
    const bool both = response && value;
    // A response takes precedence: 1 is reported even when a value was found too, 2 means a value
    // alone, and 0 means neither.
    if (pdwKind) *pdwKind = response ? 1 : value ? 2 : 0;
    if (ppResponse) *ppResponse = response.Detach();
    if (ppValue) *ppValue = value.Detach();
    // A caller that passes pdwKind gets TRUE even when nothing was found and must look at the
    // kind. Without pdwKind, TRUE means that both items were found.
    return pdwKind || both ? TRUE : FALSE;
  });
}
