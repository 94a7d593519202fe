// Numbered attributes of a key object, kept in the key container beside the
// keys: the public key computed once from the private one and read back
// afterwards, the container's kind marker, an entry marker and two opaque
// values of the key media code.

// ov: own unit (file-local names shared with other files)
#include <cstring>

#include "SecureBuffer.h"
#include "algobase/Dstu4145Records.h"
#include "formats/SPKIFormatsCms.h"
#include "providers/CSP.h"

using namespace spkicms;

namespace {

// Numbers 1 and 2 each hold one cached public key. GetCachedPublicKey picks between them by
// bAgreement alone, so the signing and the key-agreement key never share a cache slot.
const DWORD kSigningPublicKey = 1;
const DWORD kAgreementPublicKey = 2;
const DWORD kKindMarker = 5;
const DWORD kMediaValue6 = 6;
const DWORD kMediaValue7 = 7;
const DWORD kEntryMarker = 8;
// The length a cached public key must have, and also the size of the buffer that receives the
// private value in GetCachedPublicKey.
const DWORD kPublicKeyBytes = 76;
const DWORD kKindMarkerBytes = 8;
const DWORD kEntryMarkerBytes = 4;
const DWORD kMediaValueBytes = 1024;
// The provider's answer that it cannot compute the key here (a key held
// elsewhere): nothing is cached then.
const CSPResult kProviderCannot = 2;

PKIRef<IPKIPrivateKey4> Attributes(IPKIPrivateKey* pKey) {
  PKIRef<IPKIPrivateKey4> a;
  if (pKey) pKey->QueryInterface(PKI_IID_KEY_ATTRIBUTES, a.outVoid());
  return a;
}

// The attribute into `value`; false when it is not set or the object keeps none.
bool ReadAttribute(IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pKey, DWORD dwNumber, ov::SecureBytes& value) {
  // A value of length zero still counts as set and comes back as true with an empty buffer.
  // GetCachedPublicKey relies on this to tell a remembered failure from a key that was never
  // computed.
  PKIRef<IPKIPrivateKey4> a = Attributes(pKey);
  PKIBlob b = {0, nullptr};
  if (!a || a->GetAttribute(dwNumber, &b) != 0) return false;
  value = ov::SecureBytes(b.length);
  if (b.length) memcpy(value.data(), b.data, b.length);
  // The library's copy is wiped before FreeBlob, because afterwards the memory is no longer ours
  // to clear; the copy in `value` lives in a SecureBytes.
  if (b.data) ov::SecureWipe(b.data, b.length);
  pLibrary->FreeBlob(&b);
  return true;
}

}  // namespace

// The blob is passed on just as the key object fills it, with no length check, and the caller has
// to free it, as ReadAttribute does.
BOOL SPKIFormats::GetKeyContainerAttribute(IPKIPrivateKey* pKey, DWORD dwNumber, Blob* pValue) {
  if (!pKey || !pValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey4> a = Attributes(pKey);
    return a && a->GetAttribute(dwNumber, pValue) == 0;
  });
}

BOOL SPKIFormats::SetKeyContainerAttribute(IPKIPrivateKey* pKey, DWORD dwNumber, const Blob* pValue) {
  // Null data is accepted with length 0, which stores an empty value; null data with any other
  // length is refused.
  if (!pKey || !pValue || (!pValue->data && pValue->length)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey4> a = Attributes(pKey);
    return a && a->SetAttribute(dwNumber, pValue->data, (DWORD)pValue->length) == 0;
  });
}

// Removing differs from storing an empty value: once attribute 1 or 2 is removed,
// GetCachedPublicKey computes the key again, while an empty value makes it fail at once.
BOOL SPKIFormats::RemoveKeyContainerAttribute(IPKIPrivateKey* pKey, DWORD dwNumber) {
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey4> a = Attributes(pKey);
    return a && a->RemoveAttribute(dwNumber) == 0;
  });
}

namespace {

// The 1024-byte values: only a stored value of exactly that length counts.
BOOL GetMediaValue(IPKIFormatsLibrary* pLibrary, IPKIPrivateKey* pKey, DWORD dwNumber, BYTE* pValue) {
  if (!pKey || !pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ov::SecureBytes value;
    // A missing value and one of another length both give FALSE and leave pValue untouched. With a
    // null pValue the call only tells whether a usable value is there.
    if (!ReadAttribute(pLibrary, pKey, dwNumber, value) || value.size() != kMediaValueBytes) return FALSE;
    if (pValue) memcpy(pValue, value.data(), kMediaValueBytes);
    return TRUE;
  });
}

}  // namespace

BOOL SPKIFormats::GetKeyContainerAttribute6(IPKIPrivateKey* pKey, BYTE* pValue) {
  return GetMediaValue(m_pLibrary, pKey, kMediaValue6, pValue);
}

BOOL SPKIFormats::GetKeyContainerAttribute7(IPKIPrivateKey* pKey, BYTE* pValue) {
  return GetMediaValue(m_pLibrary, pKey, kMediaValue7, pValue);
}

BOOL SPKIFormats::SetKeyContainerAttribute6(IPKIPrivateKey* pKey, const BYTE* pValue) {
  if (!pValue) return FALSE;
  // No length comes with the pointer, so the caller must supply 1024 readable bytes. The cast only
  // satisfies the pointer type of Blob; the setter takes the blob as const.
  Blob b = {kMediaValueBytes, const_cast<BYTE*>(pValue)};
  return SetKeyContainerAttribute(pKey, kMediaValue6, &b);
}

BOOL SPKIFormats::SetKeyContainerAttribute7(IPKIPrivateKey* pKey, const BYTE* pValue) {
  if (!pValue) return FALSE;
  Blob b = {kMediaValueBytes, const_cast<BYTE*>(pValue)};
  return SetKeyContainerAttribute(pKey, kMediaValue7, &b);
}

// The key's own flags decide when they name at least one key; otherwise the kinds of the entries
// are joined with OR. A key without either still gives TRUE with mask 0, so callers must look at
// the mask and not only at the result.
BOOL SPKIFormats::GetKeyContainerKeyMask(IPKIPrivateKey* pKey, DWORD* pdwMask) {
  if (!pdwMask) return FALSE;
  *pdwMask = 0;
  DWORD national = 0, international = 0;
  if (GetPrivateKeyFlags(pKey, &national, &international) && (national | international)) {
    *pdwMask = national | international;
    return TRUE;
  }
  DWORD kind = 0;
  for (DWORD i = 0; GetKeyContainerEntryByIndex(pKey, i, nullptr, &kind, nullptr, nullptr); ++i) *pdwMask |= kind;
  return TRUE;
}

// Yields 0 for no key within dwMask, 1 for RSA or ECDSA, 2 for national and 3 for national with a
// nonzero marker; 1 to 3 are the kinds WriteKeyContainerByKind takes. National wins over the
// others: a key with national and RSA parts gives 2 or 3, but 1 when dwMask admits RSA only.
BOOL SPKIFormats::GetKeyContainerFormatKind(IPKIPrivateKey* pKey, DWORD dwMask, DWORD* pdwKind) {
  if (!pKey || !pdwKind || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD mask = 0;
    GetKeyContainerKeyMask(pKey, &mask);
    mask &= dwMask;
    if (mask & PKI_KEY_NATIONAL) {
      ov::SecureBytes marker;
      // A marker of any length but 8 is treated like a missing one, and so are 8 zero bytes: all
      // of these give kind 2. One nonzero byte among the 8 is enough for kind 3.
      bool marked = ReadAttribute(m_pLibrary, pKey, kKindMarker, marker) && marker.size() == kKindMarkerBytes;
      bool nonzero = false;
      for (size_t i = 0; marked && i < marker.size(); ++i) nonzero = nonzero || marker.data()[i] != 0;
      *pdwKind = nonzero ? 3 : 2;
    } else {
      *pdwKind = (mask & (PKI_KEY_RSA | PKI_KEY_ECDSA)) ? 1 : 0;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::HasKeyContainerMarkedEntry(IPKIPrivateKey* pKey) {
  if (!pKey || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The loop has no bound of its own; it ends when the lookup refuses an index. An entry whose
    // marker is missing, of another length or all zero is passed over and does not stop the
    // search.
    for (DWORD i = 0;; ++i) {
      PKIRef<IPKIPrivateKey> entry;
      if (!GetKeyContainerEntryByIndex(pKey, i, entry.out(), nullptr, nullptr, nullptr)) return FALSE;
      ov::SecureBytes marker;
      if (!ReadAttribute(m_pLibrary, entry.get(), kEntryMarker, marker) || marker.size() != kEntryMarkerBytes) continue;
      for (size_t b = 0; b < kEntryMarkerBytes; ++b)
        if (marker.data()[b]) return TRUE;
    }
  });
}

BOOL SPKIFormats::GetCachedPublicKey(IPKIPrivateKey* pKey, BOOL bAgreement, ULONGLONG* pqwValue, BYTE* pPublicKey,
                                     DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord,
                                     BYTE* pSBox) {
  if (!pKey || !m_pLibrary || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const DWORD number = bAgreement ? kAgreementPublicKey : kSigningPublicKey;
    ov::SecureBytes stored;
    bool cached = ReadAttribute(m_pLibrary, pKey, number, stored);
    // A stored value is never computed again: it must be a whole key.
    if (cached && stored.size() != kPublicKeyBytes) return FALSE;
    // Only the public key is cached. Bit length, curve records and S-box come from the key object,
    // so asking for any of them reads the private value even when the public key is already
    // stored.
    const bool onlyKey = !pqwValue && !pParameters && !pRecord && !pSBox;
    if (cached && onlyKey) {
      if (pPublicKey) memcpy(pPublicKey, stored.data(), kPublicKeyBytes);
      return TRUE;
    }
    ov::SecureBytes value(kPublicKeyBytes);
    DWORD length = PKI_NATIONAL_KEY_MAX;
    PKIRef<IPKIKeyParameters> parameters;
    if (bAgreement) {
      // A key-agreement key may have parameters of its own; when it gives none, the general
      // parameters of the key are used.
      if (pKey->GetKeyAgreementKey(value.data(), &length) != 0 ||
          (pKey->GetKeyAgreementParameters(parameters.out()) != 0 && pKey->GetParameters(parameters.out()) != 0))
        return FALSE;
    } else if (pKey->GetNationalKey(value.data(), &length, parameters.out()) != 0) {
      return FALSE;
    }
    PKIDSTU4145Curve curve;
    DSTU4145Parameters p;
    DSTU4145ParametersRecord r;
    BYTE sbox[64];
    if (!parameters || parameters->GetParameters(&curve, nullptr, sbox) != 0 || !RecordsOfCurve(curve, p, r))
      return FALSE;
    BYTE publicKey[kPublicKeyBytes] = {0};
    if (cached) {
      memcpy(publicKey, stored.data(), kPublicKeyBytes);
    } else {
      // The empty value stored after a lasting failure makes the next call stop at the length
      // check above, since 0 is not 76, before the private value is read.
      CSPResult result = bAgreement ? m_pCSP->DSTU4145GetKeyAgreementPublicKey(&p, &r, value.data(), publicKey)
                                    : m_pCSP->DSTU4145GetPublicKey(&p, &r, value.data(), publicKey);
      PKIRef<IPKIPrivateKey4> a = Attributes(pKey);
      if (result != CSP_OK) {
        // A key the provider cannot compute here leaves no trace; any other
        // failure is remembered as an empty value.
        if (result != kProviderCannot && a) a->SetAttribute(number, nullptr, 0);
        return FALSE;
      }
      // A cache that cannot be written still gives the key.
      if (a) a->SetAttribute(number, publicKey, kPublicKeyBytes);
    }
    if (pPublicKey) memcpy(pPublicKey, publicKey, kPublicKeyBytes);
    // Outputs are written only here, after every step has succeeded, so a failed call leaves them
    // as they were. The bit count is that of whole bytes in the private value, not the curve's
    // degree: 33 bytes give 264.
    if (pqwValue) *pqwValue = (ULONGLONG)length * 8;
    if (pParameters) *pParameters = p;
    if (pRecord) *pRecord = r;
    if (pSBox) memcpy(pSBox, sbox, sizeof sbox);
    return TRUE;
  });
}
