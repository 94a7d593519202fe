// Small services over whichever object the caller holds: the seed of a
// key's random generator, the companion flag, the extended key usages of a certificate or request by index, the
// qualified statements a request carries, RSA signing of any object that
// signs itself, the integers kept on a certificate, name attributes set by
// type, an issuer name formatted with the caller's separators, and the DER
// re-encoding of a BER element.

#include <cstring>
#include <string>
#include <vector>

#include "SecureWipe.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"

namespace {

// The library versions that first set and format name attributes.
constexpr ULONGLONG kNameSettersVersion = 263;
// Formatting needs one version more than setting: a library that reports 263 accepts
// SetNameAttribute and SetNameAttributeEx, while FormatObjectName still returns FALSE.
constexpr ULONGLONG kNameFormatVersion = 264;

// A null library or a failing GetVersion counts as too old, so callers may pass m_pLibrary without
// checking it first.
bool LibraryAtLeast(IPKIFormatsLibrary* pLibrary, ULONGLONG needed) {
  ULONGLONG version = 0;
  return pLibrary && pLibrary->GetVersion(&version) == 0 && version >= needed;
}

// The qualified statements of a request, or else of a certificate: the
// library's answer (11 when the extension is absent).
DWORD ObjectStatements(IPKIObject* pObject, PKIRef<IPKIQCStatements>& statements) {
  // The request interface is asked first, so an object offering both interfaces is answered as a
  // request and its certificate side is not consulted.
  PKIRef<IPKICertificateRequest> request;
  if (pObject->QueryInterface(PKI_IID_CERTIFICATE_REQUEST, request.outVoid()) == 0 && request)
    return request->GetQCStatements(statements.out());
  PKIRef<IPKICertificate> certificate;
  if (pObject->QueryInterface(PKI_IID_CERTIFICATE, certificate.outVoid()) == 0 && certificate)
    return certificate->GetQCStatements(statements.out());
  // Neither interface is offered. Both callers test only for a nonzero result, so this ends the
  // same way as an absent extension.
  return PKI_E_NO_INTERFACE;
}

// Signs `pObject` through `T`'s SignRSA when the object offers it; -1 when not.
template <class T>
int SignAs(IPKIObject* pObject, DWORD iid, const BYTE* key, const uint32_t record[2]) {
  // The three results must stay distinct: -1 lets SignObjectRSA try the next interface, while 0
  // means the interface was there but SignRSA failed, which ends the search.
  PKIRef<T> signer;
  if (pObject->QueryInterface(iid, signer.outVoid()) != 0 || !signer) return -1;
  return signer->SignRSA(key, record) == 0 ? 1 : 0;
}

}  // namespace

// Builds a generator seed object, fills it and hangs it on the key. The steps are joined by &&, so
// the key is changed only after SetValues has accepted the values. The S-box is required; a null
// seed pointer becomes 0 and null material becomes 32 zero bytes.
BOOL SPKIFormats::CreateKeyParametersObject(IPKIPrivateKey* pKey, const BYTE* pSBox, const ULONGLONG* pqwSeed,
                                            const BYTE* pMaterial) {
  if (!pKey || !pSBox || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIGeneratorSeed> seed;
    const BYTE zeros[32] = {0};
    return m_pLibrary->CreateInstance(PKI_CLASS_GENERATOR_SEED, PKI_IID_GENERATOR_SEED, seed.outVoid()) == 0 &&
           seed && seed->SetValues(pSBox, pqwSeed ? *pqwSeed : 0, pMaterial ? pMaterial : zeros) == 0 &&
           pKey->SetGeneratorSeed(seed.get()) == 0;
  });
}

// Answers through the companion certificate rather than through the certificate's own key usage.
// FALSE means the question could not be answered, not that the flag is 0.
BOOL SPKIFormats::GetCertificateKeyFlag(IPKICertificate* pCertificate, uint32_t* pdwFlag) {
  if (!pCertificate || !pdwFlag) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // A national certificate's separate key-agreement key is the key of its
    // key-agreement companion.
    PKIRef<IPKICertificate> companion;
    DWORD r = pCertificate->GetKeyAgreementCertificate(companion.out());
    // Having no companion is a valid answer, so it gives flag 0 and TRUE. A success code with an
    // empty reference is treated the same way.
    if (r == PKI_E_ABSENT || (r == 0 && !companion)) {
      *pdwFlag = 0;
      return TRUE;
    }
    // Any other error leaves *pdwFlag as the caller had it.
    if (r != 0) return FALSE;
    *pdwFlag = 1;
    return TRUE;
  });
}

// Indexes count from 0, and an index at or past the count gives FALSE, so a caller can list the
// usages by counting up until the first FALSE. Errors give FALSE too, so the end of the list and a
// failure look alike. pszOID comes without a size: the caller's buffer must have room for any
// string that fits in kSPKIOidBytes.
BOOL SPKIFormats::GetRequestExtKeyUsageAt(IPKIObject* pObject, DWORD dwIndex, LPSTR pszOID) {
  if (!pObject || !pszOID) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOidList> usages;
    PKIRef<IPKICertificateRequest> request;
    PKIRef<IPKICertificate> certificate;
    // Stays an error when the object is neither a request nor a certificate, so the common check
    // below refuses it.
    DWORD r = PKI_E_NO_INTERFACE;
    if (pObject->QueryInterface(PKI_IID_CERTIFICATE_REQUEST, request.outVoid()) == 0 && request)
      r = request->GetExtKeyUsage(usages.out());
    else if (pObject->QueryInterface(PKI_IID_CERTIFICATE, certificate.outVoid()) == 0 && certificate)
      r = certificate->GetExtKeyUsage(usages.out());
    DWORD count = 0;
    if (r != 0 || !usages || usages->GetCount(&count) != 0 || dwIndex >= count) return FALSE;
    // GetEntry writes into a local buffer of known size, and the text is copied out only after
    // success, so a failed call leaves pszOID untouched.
    char oid[kSPKIOidBytes];
    if (usages->GetEntry(dwIndex, oid, sizeof oid) != 0) return FALSE;
    strcpy(pszOID, oid);
    return TRUE;
  });
}

// Reports the compliance statement. The return value says whether the statements could be read,
// and *pbQualified carries the answer, so callers must check both; on failure *pbQualified is not
// written.
BOOL SPKIFormats::GetObjectQCStatementsEx(IPKIObject* pObject, BOOL* pbQualified) {
  if (!pObject || !pbQualified) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIQCStatements> statements;
    BOOL qualified = FALSE;
    if (ObjectStatements(pObject, statements) != 0 || !statements || statements->GetCompliance(&qualified) != 0)
      return FALSE;
    *pbQualified = qualified ? TRUE : FALSE;
    return TRUE;
  });
}

// Same contract as GetObjectQCStatementsEx, but for the SSCD statement: an object with statements
// but without this one gives TRUE with *pbQSCD set to FALSE.
BOOL SPKIFormats::GetObjectQCStatementsOptional(IPKIObject* pObject, BOOL* pbQSCD) {
  if (!pObject || !pbQSCD) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIQCStatements> statements;
    BOOL sscd = FALSE;
    if (ObjectStatements(pObject, statements) != 0 || !statements || statements->GetSSCD(&sscd) != 0) return FALSE;
    *pbQSCD = sscd ? TRUE : FALSE;
    return TRUE;
  });
}

// Copies the RSA key out of pKey, completes the record with a digest size, then offers both to
// each signing interface in turn until one is present. A zero dwHashBits leaves the choice of
// digest to the key.
BOOL SPKIFormats::SignObjectRSA(IPKIObject* pObject, IPKIPrivateKey* pKey, DWORD dwHashBits) {
  if (!pObject || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::vector<BYTE> key(spkicms::kRSAKeyValueMax);
    DWORD length = (DWORD)key.size();
    uint32_t record[2] = {0, 0};
    // Starts as "failed", so a key without an RSA part passes over the signing block, still
    // reaches the wipe and returns FALSE.
    int signedIt = 0;
    if (pKey->GetRSAKey(key.data(), &length, record) == 0 && length) {
      // GetRSAKey fills record[0], from which RSADigestBits derives the default. With dwHashBits 0
      // a 1024-bit key signs with SHA-1, while 512 forces SHA-512 whatever the key.
      record[1] = dwHashBits ? dwHashBits : (uint32_t)spkicms::RSADigestBits(record[0]);
      // The objects of the library that sign themselves with an RSA record.
      signedIt = SignAs<IPKIOCSPResponseSigning>(pObject, PKI_IID_OCSP_RESPONSE_SIGNING, key.data(), record);
      // Each further attempt runs only while the result is -1. A 0 from an interface that is
      // present stops the chain, so a failed signature is not retried through another interface.
      if (signedIt < 0) signedIt = SignAs<IPKICRL>(pObject, PKI_IID_CRL, key.data(), record);
      if (signedIt < 0)
        signedIt = SignAs<IPKICertificateBuilder>(pObject, PKI_IID_CERTIFICATE_BUILDER, key.data(), record);
      if (signedIt < 0)
        signedIt =
            SignAs<IPKICertificateRequest2>(pObject, PKI_IID_CERTIFICATE_REQUEST_BUILDER, key.data(), record);
    }
    // The buffer holds private key material. No branch above returns early, so the wipe also
    // follows a failed key read or a failed signature.
    ov::SecureWipe(key.data(), key.size());
    // Folds both 0 (signing failed) and -1 (no signing interface) into FALSE.
    return signedIt == 1;
  });
}

// A stored 0 cannot be told from nothing stored, so setting a property to 0 is also the way to
// clear it.
BOOL SPKIFormats::HasCertificateProperty(IPKIObject* pObject, DWORD dwKey) {
  // The library keeps nothing under a key beyond the stored value, so the
  // stored value alone answers.
  return GetCertificateProperty(pObject, dwKey) != 0;
}

// Works on any object that offers the pair interface; one that does not, such as a name, gives
// FALSE.
BOOL SPKIFormats::SetObjectPairValue(IPKIObject* pObject, ULONGLONG qwFirst, ULONGLONG qwSecond) {
  if (!pObject) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPairValue> pair;
    return pObject->QueryInterface(PKI_IID_PAIR_VALUE, pair.outVoid()) == 0 && pair &&
           pair->SetPairValue(qwFirst, qwSecond) == 0;
  });
}

// dwOption is the position among attributes of the same type: an existing position is replaced,
// the next free one appends, and a larger one is refused. With one common name present, 0 replaces
// it, 1 adds a second and 3 fails.
BOOL SPKIFormats::SetNameAttribute(IPKIName* pName, LPCSTR pszOID, DWORD dwOption, LPCSTR pszText) {
  if (!pName || !pszOID || !pszText || !LibraryAtLeast(m_pLibrary, kNameSettersVersion)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring wide;
    PKIRef<IPKIName2> name;
    // The text is converted first, so text that cannot be converted fails before the name is
    // touched.
    return TextToWide(pszText, wide) && pName->QueryInterface(PKI_IID_NAME2, name.outVoid()) == 0 && name &&
           name->SetAttribute(pszOID, dwOption, wide.c_str()) == 0;
  });
}

// Differs from SetNameAttribute in taking no position and in the string type: even a country code
// is written as UTF8String.
BOOL SPKIFormats::SetNameAttributeEx(IPKIName* pName, LPCSTR pszOID, LPCSTR pszText) {
  if (!pName || !pszOID || !pszText || !LibraryAtLeast(m_pLibrary, kNameSettersVersion)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring wide;
    PKIRef<IPKIName2> name;
    return TextToWide(pszText, wide) && pName->QueryInterface(PKI_IID_NAME2, name.outVoid()) == 0 && name &&
           name->SetAttributeUTF8(pszOID, wide.c_str()) == 0;
  });
}

// Formats the issuer of a certificate or of a CRL. dwChars counts wide characters, not bytes, and
// a buffer too small for the text gives FALSE. The prefix goes only before attributes written as a
// bare OID; null for both strings gives ", " between attributes and no prefix.
BOOL SPKIFormats::FormatObjectName(IPKIObject* pObject, LPWSTR pszText, DWORD dwChars, LPCWSTR pszPrefix,
                                   LPCWSTR pszSeparator) {
  if (!pObject || !pszText || !dwChars || !LibraryAtLeast(m_pLibrary, kNameFormatVersion)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIName> issuer;
    PKIRef<IPKICertificate> certificate;
    PKIRef<IPKICRL> crl;
    DWORD r = PKI_E_NO_INTERFACE;
    if (pObject->QueryInterface(PKI_IID_CERTIFICATE, certificate.outVoid()) == 0 && certificate)
      r = certificate->GetIssuerNameObject(issuer.out());
    else if (pObject->QueryInterface(PKI_IID_CRL, crl.outVoid()) == 0 && crl)
      r = crl->GetIssuerNameObject(issuer.out());
    PKIRef<IPKIName2> name;
    if (r != 0 || !issuer || issuer->QueryInterface(PKI_IID_NAME2, name.outVoid()) != 0 || !name) return FALSE;
    // FormatText takes the size by pointer, so it gets a local copy; whatever it writes back there
    // is not passed on to the caller.
    DWORD chars = dwChars;
    return name->FormatText(pszText, &chars, pszPrefix, pszSeparator) == 0;
  });
}

// Decodes the element and encodes it again, which turns 30 81 03 02 01 01 into 30 03 02 01 01.
// Input that does not decode, including input with a trailing byte, gives FALSE. The caller
// releases the output with FreeBlob.
BOOL SPKIFormats::CanonicalizeEncodedObject(const Blob* pBlob, Blob* pOut) {
  if (!pBlob || !pBlob->data || !pOut || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICanonicalObject> object;
    if (m_pLibrary->CreateInstance(PKI_CLASS_CANONICAL_OBJECT, PKI_IID_CANONICAL_OBJECT, object.outVoid()) != 0 ||
        !object || object->Decode(pBlob) != 0)
      return FALSE;
    return object->Encode(pOut) == 0;
  });
}
