// Certificate bundles: a SignedData without signers that carries only
// certificates (".p7b" files, certificate sets of the CA exchange), and the
// two small pairwise encode and decode helpers.

#include <cstring>

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

// Makes and reads SignedData objects wrapped in a ContentInfo. A caller creates an empty
// SignedData, adds encoded certificates to it and encodes the result; decoding runs the other way
// and hands certificates out by index. Arguments are checked first and the work then runs inside
// SPKIGuard with FALSE as its failure value. New objects stay in PKIRef holders until the last
// step has succeeded, and Detach then passes the reference to the caller, who must release it.
BOOL SPKIFormats::CreateEmptySignedData(IPKISignedData** ppSignedData) {
  if (!ppSignedData) return FALSE;
  *ppSignedData = nullptr;
  if (!m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> sd;
    if (!CreateObject(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid())) return FALSE;
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::AddCertificateToSignedData(IPKISignedData* pSignedData, const Blob* pCertificate) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> certificate;
    // Decoding comes first, so bytes that do not parse as a certificate fail here and
    // AddCertificate is not called.
    return DecodeCertificate(pCertificate, certificate.out()) && pSignedData->AddCertificate(certificate.get()) == 0;
  });
}

BOOL SPKIFormats::EncodeSignedDataAsContentInfo(IPKISignedData* pSignedData, Blob* pEncoded) {
  if (!pSignedData || !pEncoded || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIContentInfo> info;
    // The content type is set on the caller's own object, so encoding changes pSignedData. The
    // chain stops at the first failure, and Encode stands last so that pEncoded is written only
    // once type and content are both in place.
    return pSignedData->SetContentType(kDataOid) == 0 &&
           CreateObject(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) &&
           info->SetType(kSignedDataOid) == 0 && info->SetContent(pSignedData) == 0 && info->Encode(pEncoded) == 0;
  });
}

BOOL SPKIFormats::DecodeSignedData(const Blob* pBlob, IPKISignedData** ppSignedData) {
  if (!ppSignedData) return FALSE;
  *ppSignedData = nullptr;
  if (!pBlob || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIContentInfo> info;
    char type[64] = {};
    PKIRef<IPKISignedData> sd;
    // The type is compared before the content is requested, so a ContentInfo of another kind is
    // refused by its OID.
    if (!CreateObject(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) || info->Decode(pBlob) != 0 ||
        info->GetType(type, sizeof type) != 0 || strcmp(type, kSignedDataOid) != 0 ||
        info->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) != 0 || !sd)
      return FALSE;
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetSignedDataCertificate(IPKISignedData* pSignedData, DWORD dwIndex,
                                           IPKICertificate** ppCertificate) {
  if (!ppCertificate) return FALSE;
  *ppCertificate = nullptr;
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> entry;
    PKIRef<IPKICertificate> certificate;
    // QueryInterface yields a second reference: entry drops its own on return, while the one in
    // certificate goes to the caller. An index past the end fails here and leaves the output null.
    if (pSignedData->GetCertificate(dwIndex, entry.out()) != 0 || !entry ||
        entry->QueryInterface(PKI_IID_CERTIFICATE, certificate.outVoid()) != 0 || !certificate)
      return FALSE;
    *ppCertificate = certificate.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::EncodeObjectPair(IPKIObject* pFirst, IPKIObject* pSecond, Blob* pFirstEncoded, Blob* pSecondEncoded) {
  if (!pFirst || !pSecond || !pFirstEncoded || !pSecondEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pFirst->Encode(pFirstEncoded) != 0) return FALSE;
    if (pSecond->Encode(pSecondEncoded) == 0) return TRUE;
    // The first blob is already filled when the second encoding fails; freeing it means the caller
    // gets both blobs or neither.
    FreeBlob(pFirstEncoded);
    return FALSE;
  });
}

BOOL SPKIFormats::DecodePrivateKeyAndCertificate(const Blob* pKey, const Blob* pCertificate, IPKIPrivateKey** ppKey,
                                                 IPKICertificate** ppCertificate) {
  if (!ppKey || !ppCertificate) return FALSE;
  *ppKey = nullptr;
  *ppCertificate = nullptr;
  if (!pKey || !pCertificate || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey> key;
    PKIRef<IPKICertificate> certificate;
    // Both inputs must decode before either output is set, so a bad certificate does not leave the
    // caller holding a key alone.
    if (!CreateObject(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, key.outVoid()) ||
        key->LoadPrivateKeyInfo(pKey) != 0 || !DecodeCertificate(pCertificate, certificate.out()))
      return FALSE;
    *ppKey = key.Detach();
    *ppCertificate = certificate.Detach();
    return TRUE;
  });
}
