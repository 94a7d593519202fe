// CAdES validation data: certificate and revocation references, their
// hashes, and the certificate and revocation values. The library's reference
// objects hash a response's DER, so response objects are encoded for them.

#include <cstring>

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

// The hash length of a reference code; 0 for a code without one.
DWORD LengthOfCode(DWORD dwCode) {
  // Indexed by code: 1 is GOST 34.311, 2 to 6 are SHA-1 to SHA-512, and 7 to 9 are DSTU 7564 with
  // 32, 48 and 64 bytes. It must stay in step with CodeOfSHABits and CodeOfDSTUBytes: 384 bits
  // gives code 5, whose entry here is 48 bytes.
  static const DWORD s_lengths[10] = {20, 32, 20, 28, 32, 48, 64, 32, 48, 64};
  return dwCode < 10 ? s_lengths[dwCode] : 0;
}

DWORD CodeOfSHABits(DWORD dwBits) {
  // Takes bits, while CodeOfDSTUBytes takes bytes. In both, 0 means an unsupported length, and the
  // callers treat it as a failure.
  switch (dwBits) {
    case 160: return 2;
    case 224: return 3;
    case 256: return 4;
    case 384: return 5;
    case 512: return 6;
    default: return 0;
  }
}

DWORD CodeOfDSTUBytes(DWORD dwBytes) {
  switch (dwBytes) {
    case 32: return 7;
    case 48: return 8;
    case 64: return 9;
    default: return 0;
  }
}

template <class Object>
BOOL NewValidationObject(IPKIFormatsLibrary* pLibrary, DWORD dwClass, DWORD dwIid, Object** ppObject) {
  // Clears the caller's pointer before the object is requested, so a failure does not leave a
  // stale one behind.
  if (!ppObject) return FALSE;
  *ppObject = nullptr;
  return NewObject(pLibrary, dwClass, dwIid, reinterpret_cast<void**>(ppObject));
}

// A response object's DER, freed with the holder.
struct EncodedResponse {
  Blob blob = {0, nullptr};
  IPKIFormatsLibrary* library = nullptr;
  EncodedResponse(IPKIFormatsLibrary* pLibrary, IPKIOCSPResponse* pResponse) : library(pLibrary) {
    // A failed encoding is turned into the empty blob, so get() returns null for it just as it
    // does for a null response. Callers need that one test only.
    if (pResponse && pResponse->Encode(&blob) != 0) blob = {0, nullptr};
  }
  ~EncodedResponse() {
    // The DER is given back through the same library object, which therefore has to outlive the
    // holder.
    if (blob.data && library) library->FreeBlob(&blob);
  }
  // A copy would free the same DER twice.
  EncodedResponse(const EncodedResponse&) = delete;
  EncodedResponse& operator=(const EncodedResponse&) = delete;
  const Blob* get() const { return blob.data ? &blob : nullptr; }
};

}  // namespace

// Builds a reference to pResponse hashed as dwHashKind says: 0 follows the response's own
// signature, 1 is GOST 34.311, 2 is SHA and 3 is DSTU 7564. dwHashLength is in bits for kind 2 and
// in bytes for kind 3, and is ignored for 0 and 1. A null response gives an empty reference, not
// an error.
BOOL SPKIFormats::CreateOCSPResponseRef(IPKIOCSPResponse* pResponse, DWORD dwHashKind, DWORD dwHashLength,
                                        IPKIOCSPResponseRef** ppReference) {
  if (!ppReference) return FALSE;
  *ppReference = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOCSPResponseRef> ref;
    if (!NewObject(m_pLibrary, PKI_CLASS_OCSP_RESPONSE_REF, PKI_IID_OCSP_RESPONSE_REF, ref.outVoid())) return FALSE;
    if (pResponse) {
      EncodedResponse encoded(m_pLibrary, pResponse);
      const Blob* der = encoded.get();
      if (!der) return FALSE;
      DWORD code = 0;
      if (dwHashKind == 0) {
        DWORD keyKind = 0, signatureCode = 0;
        // The signature decides the hash: RSA and ECDSA give SHA-1 (code 2), and national keys
        // give 7 or 1. A key of another kind leaves the code at 0, which is refused below.
        if (ref->GetResponseSignatureInfo(der, &keyKind, &signatureCode) != 0) return FALSE;
        if (keyKind == PKI_KEY_RSA || keyKind == PKI_KEY_ECDSA)
          code = 2;
        else if (keyKind == PKI_KEY_NATIONAL)
          // A DSTU 7564 response of any length gets the 256-bit reference hash.
          code = signatureCode >= 7 && signatureCode <= 9 ? 7 : 1;
      } else if (dwHashKind == 1) {
        code = 1;
      } else if (dwHashKind == 2) {
        code = CodeOfSHABits(dwHashLength);
      } else if (dwHashKind == 3) {
        code = CodeOfDSTUBytes(dwHashLength);
      }
      // Code 0 collects the unsupported cases, such as kind 2 with 128 bits or a kind above 3. The
      // identifier is set before the hash, and both come from the same DER.
      if (!code || ref->SetIdentifier(der) != 0) return FALSE;
      BYTE hash[64];
      DWORD length = 0;
      if (code == 1) {
        // GOST 34.311 has its own pair of calls; the other codes share the pair that takes a code
        // and a length.
        if (ref->HashGOSTSecond(der, hash) != 0 || ref->SetGOSTHash(hash) != 0) return FALSE;
      } else if (ref->HashWithCode(der, code, hash, &length) != 0 || ref->SetHash(code, hash, length) != 0) {
        return FALSE;
      }
    }
    *ppReference = ref.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateOCSPResponseRefV1(IPKIOCSPResponse* pResponse, IPKIOCSPResponseRef** ppReference) {
  // The first form knows SHA-1 and GOST 34.311 only: the signer's kind chooses.
  return CreateOCSPResponseRef(pResponse, 0, 0, ppReference);
}

// Reads a reference's hash as a code, a length and bytes. pHash may be null when just the first
// two are wanted; otherwise it needs room for up to 64 bytes.
BOOL SPKIFormats::GetOCSPResponseRefHash(IPKIOCSPResponseRef* pReference, DWORD* pdwCode, DWORD* pdwLength,
                                         BYTE* pHash) {
  if (!pReference || !pdwCode || !pdwLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD code = 0, length = 64;
    BYTE hash[64];
    // Codes of 10 and above are outside the length table and are refused, so LengthOfCode is not
    // asked about them.
    if (pReference->GetHash(&code, hash, &length) != 0 || code >= 10) return FALSE;
    *pdwCode = code;
    *pdwLength = LengthOfCode(code);
    // Code 0 copies nothing, so pHash keeps what the caller had in it.
    if (code && pHash) memcpy(pHash, hash, length);
    return TRUE;
  });
}

// Recomputes the hash of pResponse and compares it with the one a reference states. dwLength may
// not exceed the code's own length, which keeps the comparison inside the 64-byte buffer: code 4
// allows up to 32.
BOOL SPKIFormats::CheckOCSPResponseRefHash(IPKIOCSPResponse* pResponse, DWORD dwCode, DWORD dwLength,
                                           const BYTE* pExpected) {
  if (!pResponse || !pExpected || dwCode < 1 || dwCode > 9 || dwLength == 0 || dwLength > LengthOfCode(dwCode))
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOCSPResponseRef> ref;
    if (!NewObject(m_pLibrary, PKI_CLASS_OCSP_RESPONSE_REF, PKI_IID_OCSP_RESPONSE_REF, ref.outVoid())) return FALSE;
    EncodedResponse encoded(m_pLibrary, pResponse);
    const Blob* der = encoded.get();
    if (!der) return FALSE;
    BYTE hash[64];
    DWORD length = 0;
    // The second form first, then the first form.
    if (dwCode == 1) {
      // A mismatch of the second form is not final, because the reference may have been made with
      // the first. Just codes 1 and 2 have a first form to fall back on.
      if (ref->HashGOSTSecond(der, hash) == 0 && memcmp(hash, pExpected, dwLength) == 0) return TRUE;
      return ref->HashGOSTFirst(der, hash) == 0 && memcmp(hash, pExpected, dwLength) == 0;
    }
    if (ref->HashWithCode(der, dwCode, hash, &length) == 0 && memcmp(hash, pExpected, dwLength) == 0)
      return TRUE;
    return dwCode == 2 && ref->HashSHA1First(der, hash) == 0 && memcmp(hash, pExpected, dwLength) == 0;
  });
}

BOOL SPKIFormats::CreateRevocationRefs(IPKIRevocationRefs** ppRefs) {
  return NewValidationObject(m_pLibrary, PKI_CLASS_REVOCATION_REFS, PKI_IID_REVOCATION_REFS, ppRefs);
}

BOOL SPKIFormats::AddOCSPResponseToRevocationRefs(IPKIRevocationRefs* pRefs, const Blob* pResponse) {
  if (!pRefs) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // A null response is a request for an entry without a reference, so the list still grows by
    // one place.
    if (!pResponse) return pRefs->AddEntry(nullptr) == 0;
    PKIRef<IPKIOCSPResponse> response;
    PKIRef<IPKIOCSPResponseRef> ref;
    // Kind 0 lets the response's own signature choose the reference hash.
    return DecodeOCSPResponse(pResponse, response.out()) && CreateOCSPResponseRef(response.get(), 0, 0, ref.out()) &&
           pRefs->AddEntry(ref.get()) == 0;
  });
}

BOOL SPKIFormats::CreateRevocationValues(IPKIRevocationValues** ppValues) {
  return NewValidationObject(m_pLibrary, PKI_CLASS_REVOCATION_VALUES, PKI_IID_REVOCATION_VALUES, ppValues);
}

BOOL SPKIFormats::AddOCSPResponseToRevocationValues(IPKIRevocationValues* pValues, const Blob* pResponse) {
  if (!pValues || !pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Decoded first, so that only a response the library reads is stored.
    PKIRef<IPKIOCSPResponse> response;
    return DecodeOCSPResponse(pResponse, response.out()) && pValues->AddResponse(pResponse) == 0;
  });
}

BOOL SPKIFormats::CreateCertificateRefs(IPKICertificateRefs** ppRefs) {
  return NewValidationObject(m_pLibrary, PKI_CLASS_CERTIFICATE_REFS, PKI_IID_CERTIFICATE_REFS, ppRefs);
}

// Completes the entry added last, so it has to run directly after the add and before another entry
// joins the list.
BOOL SPKIFormats::SetLastCertificateRefIssuerSerial(IPKICertificateRefs* pRefs, IPKICertificate* pCertificate) {
  if (!pRefs || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    BYTE serial[20];
    PKIRef<IPKIName> issuer;
    // An empty list is refused first; without that test count - 1 would wrap round to the largest
    // DWORD.
    return pRefs->GetCount(&count) == 0 && count > 0 && pCertificate->GetSerialNumber(serial) == 0 &&
           pCertificate->GetIssuerNameObject(issuer.out()) == 0 &&
           pRefs->SetIssuerSerial(count - 1, issuer.get(), serial) == 0;
  });
}

// Adds the certificate's hash and then its issuer and serial number to the same entry. If the
// second step fails, the hash entry stays in pRefs, so a FALSE return does not mean the list is
// unchanged.
BOOL SPKIFormats::AddCertificateToCertificateRefsEx(IPKICertificateRefs* pRefs, DWORD dwHashKind,
                                                    DWORD dwHashLength, const Blob* pCertificate) {
  if (!pRefs || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> cert;
    if (!DecodeCertificate(pCertificate, cert.out())) return FALSE;
    DWORD kind = KeyKind(cert.get());
    DWORD code = 0;
    if (kind == PKI_KEY_RSA || kind == PKI_KEY_ECDSA) {
      // RSA and ECDSA certificates take the library's default 20-byte hash and accept no other
      // choice.
      if (dwHashKind != 0) return FALSE;
      BYTE hash[20];
      if (pRefs->HashCertificateDefault(cert.get(), hash) != 0 || pRefs->AddDefault(hash) != 0) return FALSE;
      return SetLastCertificateRefIssuerSerial(pRefs, cert.get());
    }
    if (kind != PKI_KEY_NATIONAL) return FALSE;
    if (dwHashKind == 3) {
      // A caller who names DSTU 7564 must give a length of 32, 48 or 64 bytes.
      code = CodeOfDSTUBytes(dwHashLength);
      if (!code) return FALSE;
    } else {
      PKIRef<IPKICertificate3> cert3;
      DWORD own = 0;
      // A certificate that lacks this interface or cannot tell its hash algorithm is not an error;
      // it is treated as stating none.
      if (cert->QueryInterface(PKI_IID_CERTIFICATE3, cert3.outVoid()) != 0 || cert3->GetHashAlgorithm(&own) != 0)
        own = 0;
      // The certificate's own code is kept if it is 1 or 7 to 9. Anything else becomes 7, so 0 or
      // a SHA code such as 4 leads to the 256-bit DSTU 7564 hash.
      code = own == 1 || (own >= 7 && own <= 9) ? own : 7;
    }
    BYTE hash[64];
    if (code == 1) {
      NationalPublicKey key;
      // The GOST hash is computed with the parameters of the certificate's own key, so the key is
      // read first.
      if (!key.Read(cert.get()) || pRefs->HashCertificateGOST(cert.get(), key.parameters.get(), hash) != 0 ||
          pRefs->AddGOST(hash) != 0)
        return FALSE;
    } else {
      PKIRef<IPKICertificateRefsEx> ex;
      DWORD length = 0;
      // The other codes need the extended interface of the same list; the entry it adds is the one
      // completed below.
      if (pRefs->QueryInterface(PKI_IID_CERTIFICATE_REFS_EX, ex.outVoid()) != 0 ||
          ex->HashCertificate(cert.get(), code, hash, &length) != 0 || ex->AddWithCode(code, hash) != 0)
        return FALSE;
    }
    return SetLastCertificateRefIssuerSerial(pRefs, cert.get());
  });
}

BOOL SPKIFormats::AddCertificateToCertificateRefs(IPKICertificateRefs* pRefs, const Blob* pCertificate) {
  return AddCertificateToCertificateRefsEx(pRefs, 0, 0, pCertificate);
}

BOOL SPKIFormats::GetCertificateRefHash(IPKICertificateRefs* pRefs, DWORD dwIndex, DWORD* pdwCode, DWORD* pdwLength,
                                        BYTE* pHash) {
  if (!pRefs || !pdwCode || !pdwLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD code = 0, length = 64;
    BYTE hash[64];
    // The four nulls stand for the parts of the entry not wanted here. As in
    // GetOCSPResponseRefHash, a code outside the length table is refused.
    if (pRefs->GetEntry(dwIndex, &code, hash, &length, nullptr, nullptr, nullptr, nullptr) != 0 || code >= 10)
      return FALSE;
    *pdwCode = code;
    *pdwLength = LengthOfCode(code);
    if (code && pHash) memcpy(pHash, hash, length);
    return TRUE;
  });
}

// Uses a fresh, empty reference list just for its hash methods; nothing is added to it. The limits
// on dwCode and dwLength are those of CheckOCSPResponseRefHash.
BOOL SPKIFormats::CheckCertificateRefHash(IPKICertificate* pCertificate, DWORD dwCode, DWORD dwLength,
                                          const BYTE* pExpected) {
  if (!pCertificate || !pExpected || dwCode < 1 || dwCode > 9 || dwLength == 0 || dwLength > LengthOfCode(dwCode))
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRefsEx> refs;
    BYTE hash[64];
    DWORD length = 0;
    if (!NewObject(m_pLibrary, PKI_CLASS_CERTIFICATE_REFS, PKI_IID_CERTIFICATE_REFS_EX, refs.outVoid())) return FALSE;
    if (dwCode == 1) {
      // The standard S-box, as the references of other signers are made.
      if (refs->HashCertificateGOST(pCertificate, nullptr, hash) != 0) return FALSE;
    } else if (refs->HashCertificate(pCertificate, dwCode, hash, &length) != 0) {
      return FALSE;
    }
    return memcmp(hash, pExpected, dwLength) == 0;
  });
}

BOOL SPKIFormats::CreateCertificateValues(IPKICertificateValues** ppValues) {
  return NewValidationObject(m_pLibrary, PKI_CLASS_CERTIFICATE_VALUES, PKI_IID_CERTIFICATE_VALUES, ppValues);
}

BOOL SPKIFormats::AddCertificateToCertificateValues(IPKICertificateValues* pValues, const Blob* pCertificate) {
  if (!pValues || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> cert;
    // Decoding comes first, so bytes that are not a readable certificate leave the values
    // unchanged.
    return DecodeCertificate(pCertificate, cert.out()) && pValues->AddCertificate(cert.get()) == 0;
  });
}

// Compares the certificate's 20-byte serial number with that of the single answer at dwIndex. The
// status in that answer is not looked at, so TRUE says nothing about revocation.
BOOL SPKIFormats::OCSPResponseMatchesCertificate(IPKIOCSPResponse* pResponse, DWORD dwIndex,
                                                 IPKICertificate* pCertificate) {
  if (!pResponse || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE serial[20], answered[20];
    PKIRef<IPKIOCSPSingleResponse> single;
    PKIRef<IPKIOCSPSingleRequest> id;
    return pCertificate->GetSerialNumber(serial) == 0 && pResponse->GetSingleResponse(dwIndex, single.out()) == 0 &&
           single->GetCertID(id.out()) == 0 && id->GetSerialNumber(answered) == 0 &&
           memcmp(serial, answered, 20) == 0;
  });
}
