// Signers of SignedData: decoding, lookup by certificate, by issuer and
// serial or by index, what a signer says about itself, its attributes and
// the time-stamp tokens it carries.

#include <cstring>
#include <string>

#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsText.h"

using namespace spkicms;

namespace {

// Decodes a SignedData of `dwForm` (as DecodeSignedDataAny takes it) and
// reads its first signer.
BOOL DecodeWithFirstSigner(SPKIFormats* f, DWORD dwForm, const Blob* pBlob, BOOL* pbContentAbsent, LPSTR pszIssuer,
                           BYTE* pSerial, SYSTEMTIME* pSigningTime, LPSTR pszTSPIssuer, BYTE* pTSPSerial,
                           SYSTEMTIME* pTSPTime, IPKISignedData** ppSignedData) {
  // The decode goes into a local reference, so a failure at either step leaves pbContentAbsent and
  // ppSignedData as the caller set them. The issuer, serial and time buffers go straight to
  // GetSignerInfoAtIndex and may already be filled when it fails, so they count only after TRUE.
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> sd;
    BOOL content = FALSE;
    // Signer 0 has to be readable: a SignedData that decodes but gives no first signer is refused
    // here, although DecodeSignedDataAny alone accepts it.
    if (!f->DecodeSignedDataAny(dwForm, pBlob, sd.out(), &content, nullptr) ||
        !f->GetSignerInfoAtIndex(sd.get(), 0, pszIssuer, pSerial, pSigningTime, pszTSPIssuer, pTSPSerial, pTSPTime))
      return FALSE;
    // The flag is the reverse of what DecodeSignedDataAny reports: content carried inside gives
    // FALSE, a detached signature gives TRUE.
    if (pbContentAbsent) *pbContentAbsent = !content;
    // Detach passes the reference to the caller, who then has to release it. Without ppSignedData
    // the object goes away with `sd`.
    if (ppSignedData) *ppSignedData = sd.Detach();
    return TRUE;
  });
}

// Adds an attribute of `pszOID`, its value set by `setValue`, to the signer
// of the certificate: among its signed or its unsigned attributes.
template <class SetValue>
BOOL AddAttributeToSigner(SPKIFormats* f, IPKIFormatsLibrary* pLibrary, IPKISignedData* pSignedData,
                          IPKICertificate* pCertificate, LPCSTR pszOID, bool bSigned, SetValue setValue) {
  // Works on the first signer that matches the certificate. When one certificate signed twice, the
  // later signer cannot be reached through here.
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKIAttribute> attribute;
    // The order of the chain matters. The lookup comes first, so nothing is created when the
    // certificate has no signer, and the attribute joins the signer last, once its type and value
    // are set, so a value that is refused leaves the signer unchanged.
    return f->FindSignerByCertificate(pSignedData, pCertificate, signer.out()) &&
           NewObject(pLibrary, PKI_CLASS_ATTRIBUTE, PKI_IID_ATTRIBUTE, attribute.outVoid()) &&
           attribute->SetType(pszOID) == 0 && setValue(attribute.get()) == 0 &&
           (bSigned ? signer->AddSignedAttribute(attribute.get()) : signer->AddUnsignedAttribute(attribute.get())) == 0;
  });
}

}  // namespace

// Gives the issuer name and the 20-byte serial of the signer's certificate, whichever way the
// signer names it. Kind 1 holds both directly. Kind 2 holds a key identifier, which is resolved
// through the signing-certificate reference and, if that gives only a hash, through the
// certificates in pSignedData. Other kinds fail. Results are built in locals and copied out at the
// end, so a failure leaves the caller's buffers untouched.
BOOL SPKIFormats::GetSignerIdentifier(IPKISignerInfo* pSigner, IPKISignedData* pSignedData, LPWSTR pszIssuer,
                                      BYTE* pSerial) {
  if (!pSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0, chars = kIssuerChars;
    WCHAR issuer[kIssuerChars];
    BYTE serial[20], keyId[32];
    if (pSigner->GetIdentifier(&kind, issuer, &chars, serial, keyId) != 0) return FALSE;
    if (kind == 2) {
      // Only the signing-certificate reference or the certificates the
      // SignedData carries can name the certificate of a key identifier.
      BOOL present = FALSE;
      PKIRef<IPKIAttributes> refs;
      DWORD count = 0;
      // Exactly one reference is accepted. With none there is nothing to resolve the key
      // identifier by, and with several there is no rule here for which of them is the signer's.
      if (pSigner->HasSigningCertificate(&present) != 0 || !present ||
          pSigner->GetSigningCertificate(refs.out()) != 0 || refs->GetCount(&count) != 0 || count != 1)
        return FALSE;
      BOOL withIssuerSerial = FALSE;
      BYTE hash[64];
      DWORD bits = 0;
      // `chars` goes in as the room in `issuer` and is passed by address, so a call may change it.
      // It is set back to the full size before each further use of the buffer.
      chars = kIssuerChars;
      // The reference may be of the SHA or of the GOST kind. The SHA reading is tried first and
      // any failure of it leads to the GOST one; only when both fail is the signer given up.
      if (refs->GetSHAEntry(hash, &bits, issuer, &chars, &withIssuerSerial, serial) != 0) {
        chars = kIssuerChars;
        if (refs->GetGOSTEntry(hash, issuer, &chars, &withIssuerSerial, serial) != 0) return FALSE;
      }
      // Issuer and serial are optional in a reference. When they are left out, only the carried
      // certificates can supply them, so a null pSignedData fails here but does no harm in the
      // cases above.
      if (!withIssuerSerial) {
        if (!pSignedData) return FALSE;
        DWORD certs = 0;
        bool found = false;
        if (pSignedData->GetCertificateCount(&certs) != 0) return FALSE;
        for (DWORD i = 0; i < certs && !found; ++i) {
          PKIRef<IPKICertificate> cert;
          BYTE id[32];
          // A certificate that cannot be read or has no key identifier is passed over, since
          // another one in the set may still match.
          if (pSignedData->GetCertificate(i, cert.out()) != 0 || !GetSubjectKeyID(cert.get(), id)) continue;
          if (memcmp(id, keyId, 32) != 0) continue;
          chars = kIssuerChars;
          // After the identifier has matched, a failure to read the name or serial is final and no
          // further certificate is tried.
          if (cert->GetIssuerName(issuer, &chars) != 0 || cert->GetSerialNumber(serial) != 0) return FALSE;
          found = true;
        }
        if (!found) return FALSE;
      }
    } else if (kind != 1) {
      return FALSE;
    }
    // The copy is not bounded by a size argument: pszIssuer needs room for kIssuerChars wide
    // characters. Either output may be null when the caller does not want it.
    if (pszIssuer) wcscpy(pszIssuer, issuer);
    if (pSerial) memcpy(pSerial, serial, 20);
    return TRUE;
  });
}

// Callers size their issuer buffers by the bound the text header gives.
static_assert(kIssuerChars == kSPKIIssuerTextBytes, "issuer texts are written up to kIssuerChars bytes");

// Narrow-text form of GetSignerIdentifier, and the one the lookups below compare by. pszIssuer
// needs kIssuerChars bytes, or may be null to get the serial alone. The serial is written before
// the text is converted, so it may be set even when the conversion fails.
BOOL SPKIFormats::GetSignerIssuerTextAndSerial(IPKISignerInfo* pSigner, IPKISignedData* pSignedData, LPSTR pszIssuer,
                                               BYTE* pSerial) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    WCHAR issuer[kIssuerChars];
    if (!GetSignerIdentifier(pSigner, pSignedData, issuer, pSerial)) return FALSE;
    return !pszIssuer || m_pLibrary->WideToMultiByte(issuer, pszIssuer, kIssuerChars) == 0;
  });
}

// Walks the signers in order and hands the first match to the caller, who owns the reference. The
// issuer is compared as exact text, so pszIssuer has to be spelled as GetSignerIssuerTextAndSerial
// writes it, for example "C=UA, CN=Test CA"; other spacing or order does not match.
BOOL SPKIFormats::FindSignerByIssuerAndSerial(IPKISignedData* pSignedData, LPCSTR pszIssuer, const BYTE* pSerial,
                                              IPKISignerInfo** ppSigner) {
  if (!pSignedData || !pszIssuer || !pSerial || !ppSigner) return FALSE;
  *ppSigner = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    if (pSignedData->GetSignerCount(&count) != 0 || count < 1) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKISignerInfo> signer;
      char issuer[kIssuerChars];
      BYTE serial[20];
      // A signer whose identity cannot be read ends the search with FALSE, even if a later one
      // would match. FindSignerIndexByCertificate skips such a signer instead.
      if (pSignedData->GetSigner(i, signer.out()) != 0 ||
          !GetSignerIssuerTextAndSerial(signer.get(), pSignedData, issuer, serial))
        return FALSE;
      if (strcmp(issuer, pszIssuer) == 0 && memcmp(serial, pSerial, 20) == 0) {
        *ppSigner = signer.Detach();
        return TRUE;
      }
    }
    return FALSE;
  });
}

// Turns the certificate into its issuer and serial and searches by these, so the match is by
// identity and not by key. The attribute functions below reach their signer this way.
BOOL SPKIFormats::FindSignerByCertificate(IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                                          IPKISignerInfo** ppSigner) {
  if (!pSignedData || !pCertificate || !ppSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    // Only national, RSA and ECDSA keys are accepted. For another kind the function fails before
    // it looks at any signer.
    if (pCertificate->GetPublicKeyKind(&kind) != 0 ||
        (kind != PKI_KEY_NATIONAL && kind != PKI_KEY_RSA && kind != PKI_KEY_ECDSA))
      return FALSE;
    char issuer[kIssuerChars];
    BYTE serial[20];
    if (!GetCertificateIssuerAndSerial(pCertificate, issuer, serial, nullptr)) return FALSE;
    return FindSignerByIssuerAndSerial(pSignedData, issuer, serial, ppSigner);
  });
}

BOOL SPKIFormats::GetSignerKeyKindByIssuerAndSerial(IPKISignedData* pSignedData, LPCSTR pszIssuer,
                                                    const BYTE* pSerial, DWORD* pdwKeyKind) {
  if (!pdwKeyKind) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    // The null checks of the SignedData, issuer and serial are left to the lookup, which also
    // fails when no signer matches.
    return FindSignerByIssuerAndSerial(pSignedData, pszIssuer, pSerial, signer.out()) &&
           signer->GetKeyKind(pdwKeyKind) == 0;
  });
}

// Tells apart several signers of one certificate. dwOccurrence counts from 0 among the matching
// signers, while the result is an index among all the signers, ready for GetSigner.
BOOL SPKIFormats::FindSignerIndexByCertificate(IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                                               DWORD dwOccurrence, DWORD* pdwIndex) {
  if (!pSignedData || !pCertificate || !pdwIndex) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    // There cannot be more matches than signers, so an occurrence at or past the count fails at
    // once. This also covers a SignedData with no signers.
    if (pSignedData->GetSignerCount(&count) != 0 || dwOccurrence >= count) return FALSE;
    char issuer[kIssuerChars];
    BYTE serial[20];
    if (!GetCertificateIssuerAndSerial(pCertificate, issuer, serial, nullptr)) return FALSE;
    DWORD seen = 0;
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKISignerInfo> signer;
      char signerIssuer[kIssuerChars];
      BYTE signerSerial[20];
      // An unreadable signer is skipped without being counted, but it still takes up its index.
      if (pSignedData->GetSigner(i, signer.out()) != 0 ||
          !GetSignerIssuerTextAndSerial(signer.get(), pSignedData, signerIssuer, signerSerial))
        continue;
      // `seen` grows only for a signer whose issuer and serial both match, because && stops before
      // it otherwise. With signers other, cert, cert and dwOccurrence 1: index 0 does not match,
      // index 1 compares 0 with 1 and raises `seen` to 1, and index 2 compares 1 with 1 and is
      // returned.
      if (strcmp(issuer, signerIssuer) == 0 && memcmp(serial, signerSerial, 20) == 0 && seen++ == dwOccurrence) {
        *pdwIndex = i;
        return TRUE;
      }
    }
    return FALSE;
  });
}

// The signer comes without its SignedData, so null is passed on. A signer known only by a key
// identifier, whose reference lacks issuer and serial, therefore compares as FALSE. FALSE means
// either a mismatch or a failed read.
BOOL SPKIFormats::CompareSignerWithCertificate(IPKISignerInfo* pSigner, IPKICertificate* pCertificate) {
  if (!pSigner || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    char issuer[kIssuerChars], signerIssuer[kIssuerChars];
    BYTE serial[20], signerSerial[20];
    return GetCertificateIssuerAndSerial(pCertificate, issuer, serial, nullptr) &&
           GetSignerIssuerTextAndSerial(pSigner, nullptr, signerIssuer, signerSerial) &&
           strcmp(issuer, signerIssuer) == 0 && memcmp(serial, signerSerial, 20) == 0;
  });
}

// Form 0 expects a ContentInfo around the SignedData; any other value expects the bare SignedData.
// Each output may be null, and with all three null the call just tests whether the bytes decode.
BOOL SPKIFormats::DecodeSignedDataAny(DWORD dwForm, const Blob* pBlob, IPKISignedData** ppSignedData, BOOL* pbContent,
                                      DWORD* pdwSignerCount) {
  if (!pBlob || !pBlob->data || !m_pLibrary) return FALSE;
  if (ppSignedData) *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> sd;
    if (dwForm == 0) {
      PKIRef<IPKIContentInfo> ci;
      char type[64];
      // The content type is compared before the content is taken out, so a ContentInfo of another
      // type is refused whatever it holds.
      if (!NewObject(m_pLibrary, PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) ||
          ci->Decode(pBlob) != 0 || ci->GetType(type, sizeof type) != 0 || strcmp(type, kSignedDataOid) != 0 ||
          ci->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) != 0)
        return FALSE;
    } else if (!NewObject(m_pLibrary, PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) ||
               sd->Decode(pBlob) != 0) {
      return FALSE;
    }
    if (pbContent && sd->HasContent(pbContent) != 0) return FALSE;
    if (pdwSignerCount && sd->GetSignerCount(pdwSignerCount) != 0) return FALSE;
    // The object is handed over last. If a query above fails, `sd` still owns it and ppSignedData
    // stays null, though pbContent may already be set.
    if (ppSignedData) *ppSignedData = sd.Detach();
    return TRUE;
  });
}

// Reads one signer in two parts: its own identity and signing time, then the authority of its
// first signature time stamp. The outputs are optional, but the signer's identity is resolved even
// if neither issuer nor serial is asked for, so a signer that cannot be identified fails the call.
BOOL SPKIFormats::GetSignerInfoAtIndex(IPKISignedData* pSignedData, DWORD dwIndex, LPSTR pszIssuer, BYTE* pSerial,
                                       SYSTEMTIME* pSigningTime, LPSTR pszTSPIssuer, BYTE* pTSPSerial,
                                       SYSTEMTIME* pTSPTime) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    if (pSignedData->GetSigner(dwIndex, signer.out()) != 0 ||
        !GetSignerIssuerTextAndSerial(signer.get(), pSignedData, pszIssuer, pSerial))
      return FALSE;
    if (pSigningTime) {
      DWORD r = signer->GetSigningTime(pSigningTime);
      // A signer without a signing time gets the current UTC time, which a caller cannot tell from
      // a stored one. HasSignerSigningTime answers that question. Any other error fails the call.
      if (r == PKI_E_ABSENT)
        GetSystemTime(pSigningTime);
      else if (r != 0)
        return FALSE;
    }
    // The token is not opened unless one of its values is wanted, so a broken token does not
    // disturb a caller who asks only about the signer.
    if (!pszTSPIssuer && !pTSPSerial && !pTSPTime) return TRUE;
    // The empty text is the sign of "no time stamp". In that case the call returns TRUE and leaves
    // pTSPSerial and pTSPTime unwritten, so a caller who needs to know should pass pszTSPIssuer.
    if (pszTSPIssuer) pszTSPIssuer[0] = 0;
    DWORD count = 0;
    if (signer->GetSignatureTimeStampCount(&count) != 0) return FALSE;
    if (count == 0) return TRUE;
    // The authority is the single signer of the token.
    PKIRef<IPKIContentInfo> token;
    PKIRef<IPKISignedData> tokenData;
    PKIRef<IPKISignerInfo> tokenSigner;
    DWORD signers = 0;
    // Only the first token is read, however many there are. A token with no signer or with more
    // than one is refused, since its authority would not be clear.
    if (signer->GetSignatureTimeStamp(0, token.out()) != 0 ||
        token->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, tokenData.outVoid()) != 0 ||
        tokenData->GetSignerCount(&signers) != 0 || signers != 1 || tokenData->GetSigner(0, tokenSigner.out()) != 0)
      return FALSE;
    char issuer[kIssuerChars];
    BYTE serial[20];
    // The token's own SignedData is passed, not the outer one, because a key identifier of the
    // authority has to be resolved among the certificates that the token carries.
    if (!GetSignerIssuerTextAndSerial(tokenSigner.get(), tokenData.get(), issuer, serial)) return FALSE;
    if (pszTSPIssuer) strcpy(pszTSPIssuer, issuer);
    if (pTSPSerial) memcpy(pTSPSerial, serial, 20);
    // The token's own time is its TSTInfo's, which the time-stamp reader
    // gives; the signer's signing time stands in until it is read.
    if (pTSPTime && tokenSigner->GetSigningTime(pTSPTime) != 0) memset(pTSPTime, 0, sizeof *pTSPTime);
    return TRUE;
  });
}

BOOL SPKIFormats::DecodeAndReadFirstSigner(const Blob* pBlob, BOOL* pbContentAbsent, LPSTR pszIssuer, BYTE* pSerial,
                                           SYSTEMTIME* pSigningTime, LPSTR pszTSPIssuer, BYTE* pTSPSerial,
                                           SYSTEMTIME* pTSPTime, IPKISignedData** ppSignedData) {
  // Form 0: the bytes are a ContentInfo that holds the SignedData.
  return DecodeWithFirstSigner(this, 0, pBlob, pbContentAbsent, pszIssuer, pSerial, pSigningTime, pszTSPIssuer,
                               pTSPSerial, pTSPTime, ppSignedData);
}

BOOL SPKIFormats::DecodeRawAndReadFirstSigner(const Blob* pBlob, BOOL* pbContentAbsent, LPSTR pszIssuer,
                                              BYTE* pSerial, SYSTEMTIME* pSigningTime, LPSTR pszTSPIssuer,
                                              BYTE* pTSPSerial, SYSTEMTIME* pTSPTime, IPKISignedData** ppSignedData) {
  // Form 1: the bytes are the SignedData itself, without a ContentInfo around it.
  return DecodeWithFirstSigner(this, 1, pBlob, pbContentAbsent, pszIssuer, pSerial, pSigningTime, pszTSPIssuer,
                               pTSPSerial, pTSPTime, ppSignedData);
}

BOOL SPKIFormats::HasSignerSigningTime(IPKISignedData* pSignedData, DWORD dwIndex, BOOL* pbPresent) {
  if (!pSignedData || !pbPresent) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    SYSTEMTIME t;
    if (pSignedData->GetSigner(dwIndex, signer.out()) != 0) return FALSE;
    DWORD r = signer->GetSigningTime(&t);
    // Absence is an answer and gives TRUE with *pbPresent FALSE. Any other error, a bad index
    // included, gives FALSE and leaves *pbPresent as it was.
    if (r != 0 && r != PKI_E_ABSENT) return FALSE;
    *pbPresent = r == 0;
    return TRUE;
  });
}

BOOL SPKIFormats::GetSignedDataContent(IPKISignedData* pSignedData, Blob* pContent) {
  if (!pSignedData || !pContent) return FALSE;
  return SPKIGuard(FALSE, [&] { return pSignedData->GetContent(pContent) == 0; });
}

// Decodes a signer on its own, outside any SignedData. If it is known only by a key identifier,
// callers of GetSignerIdentifier may still have to supply a SignedData with its certificate.
BOOL SPKIFormats::DecodeSignerInfo(const Blob* pBlob, IPKISignerInfo** ppSigner) {
  if (!pBlob || !ppSigner) return FALSE;
  *ppSigner = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    if (!NewObject(m_pLibrary, PKI_CLASS_SIGNER_INFO, PKI_IID_SIGNER_INFO, signer.outVoid()) ||
        signer->DecodeSignerInfo(pBlob) != 0)
      return FALSE;
    *ppSigner = signer.Detach();
    return TRUE;
  });
}

// ---- Attributes ----

BOOL SPKIFormats::GetSignerAttributeString(IPKISignedData* pSignedData, IPKICertificate* pCertificate, LPCSTR pszOID,
                                           LPSTR pszValue, DWORD dwValueSize) {
  // pSignedData and pCertificate are checked by FindSignerByCertificate, so only the remaining
  // pointers are tested here.
  if (!pszOID || !pszValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKIAttribute> attribute;
    DWORD count = 0, length = dwValueSize;
    // Looks among the signed attributes only and wants exactly one of the type: none and several
    // both fail, so a caller does not get one of two conflicting values. `length` goes in as the
    // size of the caller's buffer.
    return FindSignerByCertificate(pSignedData, pCertificate, signer.out()) &&
           signer->GetSignedAttributeCount(pszOID, &count) == 0 && count == 1 &&
           signer->GetSignedAttribute(pszOID, 0, attribute.out()) == 0 && attribute->GetText(pszValue, &length) == 0;
  });
}

BOOL SPKIFormats::GetSignerAttributeInteger(IPKISignedData* pSignedData, IPKICertificate* pCertificate, LPCSTR pszOID,
                                            int32_t* pValue) {
  if (!pszOID || !pValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKIAttribute> attribute;
    DWORD count = 0;
    // Same rule as for text: one signed attribute of the type, and its value has to read as an
    // integer.
    return FindSignerByCertificate(pSignedData, pCertificate, signer.out()) &&
           signer->GetSignedAttributeCount(pszOID, &count) == 0 && count == 1 &&
           signer->GetSignedAttribute(pszOID, 0, attribute.out()) == 0 && attribute->GetInteger(pValue) == 0;
  });
}

// Gives the encoded value, tag and length included: an integer of -5 comes back as 02 01 FB. The
// count here takes in unsigned attributes too, unlike the text and integer readers. The caller
// frees pValue with FreeBlob.
BOOL SPKIFormats::GetSignerAttributeValue(IPKISignerInfo* pSigner, LPCSTR pszOID, Blob* pValue) {
  if (!pSigner || !pszOID || !pValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIAttribute> attribute;
    DWORD count = 0;
    return pSigner->GetAttributeCount(pszOID, &count) == 0 && count == 1 &&
           pSigner->GetAttribute(pszOID, 0, attribute.out()) == 0 && attribute->GetData(pValue) == 0;
  });
}

BOOL SPKIFormats::GetSignerAttributeData(IPKISignedData* pSignedData, IPKICertificate* pCertificate, LPCSTR pszOID,
                                         Blob* pValue) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The OID and the output are checked inside GetSignerAttributeValue, once the signer has been
    // found.
    return WithSignerOfCertificate(this, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
      return GetSignerAttributeValue(pSigner, pszOID, pValue);
    });
  });
}

BOOL SPKIFormats::GetSignerAttributeValueByCertificate(IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                                                       LPCSTR pszOID, Blob* pValue) {
  // Same result as GetSignerAttributeData under a second name; a change there applies to both.
  return GetSignerAttributeData(pSignedData, pCertificate, pszOID, pValue);
}

BOOL SPKIFormats::AddSignerAttributeString(IPKISignedData* pSignedData, IPKICertificate* pCertificate, LPCSTR pszOID,
                                           LPCSTR pszValue) {
  if (!pszOID || !pszValue) return FALSE;
  // `true` puts it among the signed attributes. In CMS the signature covers these, so they have to
  // be added before the signer is signed; one added later no longer agrees with the signature.
  return AddAttributeToSigner(this, m_pLibrary, pSignedData, pCertificate, pszOID, true,
                              [&](IPKIAttribute* a) { return a->SetText(pszValue); });
}

BOOL SPKIFormats::AddSignerAttributeInteger(IPKISignedData* pSignedData, IPKICertificate* pCertificate, LPCSTR pszOID,
                                            int32_t value) {
  if (!pszOID) return FALSE;
  return AddAttributeToSigner(this, m_pLibrary, pSignedData, pCertificate, pszOID, true,
                              [&](IPKIAttribute* a) { return a->SetInteger(value); });
}

BOOL SPKIFormats::AddSignerAttributeData(IPKISignedData* pSignedData, IPKICertificate* pCertificate, LPCSTR pszOID,
                                         const Blob* pValue) {
  if (!pszOID || !pValue) return FALSE;
  return AddAttributeToSigner(this, m_pLibrary, pSignedData, pCertificate, pszOID, true,
                              [&](IPKIAttribute* a) { return a->SetData(pValue); });
}

BOOL SPKIFormats::AddSignerAttributeToCertificateSigner(IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                                                        LPCSTR pszOID, const Blob* pValue) {
  if (!pszOID || !pValue) return FALSE;
  // `false` puts it among the unsigned attributes, which the signature does not cover, so this can
  // be done on a finished signer. Read it back with GetSignerAttributeValue; the text and integer
  // readers do not look there.
  return AddAttributeToSigner(this, m_pLibrary, pSignedData, pCertificate, pszOID, false,
                              [&](IPKIAttribute* a) { return a->SetData(pValue); });
}

// Makes an attribute that belongs to no signer yet, and the caller owns it. With a null
// ppAttribute it only tells whether the attribute can be made.
BOOL SPKIFormats::CreateAttribute(LPCSTR pszOID, const Blob* pValue, IPKIAttribute** ppAttribute) {
  if (!pszOID || !pValue) return FALSE;
  if (ppAttribute) *ppAttribute = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    PKIRef<IPKIAttribute> attribute;
    // The library has to report version 260 or later. At 259 this fails, while
    // SetSignerSignatureTimeStamp still works.
    if (!m_pLibrary || m_pLibrary->GetVersion(&version) != 0 || version < 260 ||
        !NewObject(m_pLibrary, PKI_CLASS_ATTRIBUTE, PKI_IID_ATTRIBUTE, attribute.outVoid()) ||
        attribute->SetType(pszOID) != 0 || attribute->SetValue(pValue) != 0)
      return FALSE;
    if (ppAttribute) *ppAttribute = attribute.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetSignerMessageDigest(IPKISignedData* pSignedData, DWORD dwIndex, Blob* pDigest) {
  if (!pSignedData || !pDigest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    DWORD length = 0;
    // The first call passes no buffer and only asks for the length, which the blob is then sized
    // by.
    if (pSignedData->GetSigner(dwIndex, signer.out()) != 0 || signer->GetMessageDigest(nullptr, &length) != 0 ||
        !AllocBlob(pDigest, length))
      return FALSE;
    // If the second call fails, the blob is freed here, so the caller owns a buffer only after
    // TRUE and then releases it with FreeBlob.
    if (signer->GetMessageDigest(pDigest->data, &length) != 0) {
      FreeBlob(pDigest);
      return FALSE;
    }
    return TRUE;
  });
}

// ---- Time-stamp tokens ----

BOOL SPKIFormats::AddSignerContentTimeStamp(IPKISignerInfo* pSigner, const Blob* pToken) {
  if (!pSigner || !pToken) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIContentInfo> token;
    // The token is decoded as a ContentInfo first, so bytes that do not decode never reach the
    // signer. GetSignerTimeStampTokenInfo reads it back.
    return NewObject(m_pLibrary, PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, token.outVoid()) &&
           token->Decode(pToken) == 0 && pSigner->SetContentTimeStamp(token.get()) == 0;
  });
}

BOOL SPKIFormats::SetSignerSignatureTimeStamp(IPKISignerInfo* pSigner, const Blob* pToken) {
  if (!pSigner || !pToken) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    PKIRef<IPKIContentInfo> token;
    // Needs library version 259 or later. The token is added to those of the signature, while the
    // readers in this file return the one at index 0, so a second token raises the count but is
    // not the one they give.
    return m_pLibrary && m_pLibrary->GetVersion(&version) == 0 && version >= 259 &&
           NewObject(m_pLibrary, PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, token.outVoid()) &&
           token->Decode(pToken) == 0 && pSigner->AddSignatureTimeStamp(token.get()) == 0;
  });
}

namespace {

// The national form of a signer keeps its time stamps in a time record: no
// signing-certificate attribute and a national key. A signer whose key kind
// cannot be read yet (not signed) is taken in the CAdES form.
bool IsNationalForm(IPKISignerInfo* pSigner) {
  BOOL flag = FALSE;
  DWORD kind = 0;
  // A failed query gives false, just as a signing-certificate attribute or another key kind does,
  // so in doubt the signer is handled in the CAdES form.
  return pSigner->HasSigningCertificate(&flag) == 0 && !flag && pSigner->GetKeyKind(&kind) == 0 &&
         kind == PKI_KEY_NATIONAL;
}

}  // namespace

// Reports the content time stamp, not the signature one. Absence is a success with *pbPresent
// FALSE; FALSE as the result means that the token could not be read or encoded.
BOOL SPKIFormats::GetSignerTimeStampTokenInfo(IPKISignerInfo* pSigner, BOOL* pbPresent, Blob* pToken) {
  if (!pSigner || !pbPresent) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // A national-form signer is reported as having no content time stamp without being asked for
    // one.
    if (IsNationalForm(pSigner)) {
      *pbPresent = FALSE;
      return TRUE;
    }
    PKIRef<IPKIContentInfo> token;
    DWORD r = pSigner->GetContentTimeStamp(token.out());
    if (r == PKI_E_ABSENT) {
      *pbPresent = FALSE;
      return TRUE;
    }
    // The token is encoded before *pbPresent becomes TRUE, so the flag is not raised for a token
    // the caller did not get. A null pToken asks for presence alone.
    if (r != 0 || (pToken && token->Encode(pToken) != 0)) return FALSE;
    *pbPresent = TRUE;
    return TRUE;
  });
}

BOOL SPKIFormats::ReadSignerTimeStampToken(IPKISignerInfo* pSigner, DWORD* pdwCount, Blob* pToken) {
  if (!pSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // A national-form signer keeps its tokens in a time record when it has
    // one; that record is never made by this formats library. Without one
    // its tokens are the signature time stamps it carries, as a stamp added
    // here stores them.
    if (IsNationalForm(pSigner)) {
      BOOL record = FALSE;
      // A signer that has a time record is refused, since its count of signature time stamps would
      // not speak for the tokens in the record.
      if (pSigner->HasTimeRecord(&record) != 0 || record) return FALSE;
    }
    DWORD count = 0;
    if (pSigner->GetSignatureTimeStampCount(&count) != 0) return FALSE;
    if (pdwCount) *pdwCount = count;
    // With no tokens the result depends on what was asked: a caller who passed pdwCount learns of
    // the zero there and gets TRUE, while one who wanted only the token gets FALSE.
    if (count == 0) return pdwCount != nullptr;
    if (!pToken) return TRUE;
    PKIRef<IPKIContentInfo> token;
    // Encodes the first token only, even if the count is higher. The count has been written by
    // now, so it may be set although this step fails.
    return pSigner->GetSignatureTimeStamp(0, token.out()) == 0 && token->Encode(pToken) == 0;
  });
}

BOOL SPKIFormats::ReadSignerTimeStampTokenByIndex(IPKISignedData* pSignedData, DWORD dwIndex, DWORD* pdwCount,
                                                  Blob* pToken) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    // An index past the last signer fails in GetSigner, before pdwCount or pToken is touched.
    return pSignedData->GetSigner(dwIndex, signer.out()) == 0 &&
           ReadSignerTimeStampToken(signer.get(), pdwCount, pToken);
  });
}
