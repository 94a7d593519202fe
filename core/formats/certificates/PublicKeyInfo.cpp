// The encoded SubjectPublicKeyInfo of a certificate or request, and the key
// identifier of one, through the formats library's public-key-info object.

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// The library computes identifiers of an encoded key from this version on.
constexpr ULONGLONG kKeyInfoIdentifierVersion = 273;

}  // namespace

BOOL SPKIFormats::GetOwnerPublicKeyInfo(IPKIObject* pOwner, Blob* pBlob) {
  if (!pOwner || !pBlob || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPublicKeyInfo> info;
    if (m_pLibrary->CreateInstance(PKI_CLASS_PUBLIC_KEY_INFO, PKI_IID_PUBLIC_KEY_INFO, info.outVoid()) != 0 || !info ||
        info->LoadFrom(pOwner) != 0)
      return FALSE;
    return EncodeObject(info.get(), pBlob);
  });
}

BOOL SPKIFormats::GetCertSubjectPublicKeyInfo(IPKICertificate* pCertificate, Blob* pBlob) {
  return GetOwnerPublicKeyInfo(pCertificate, pBlob);
}

BOOL SPKIFormats::GetCertRequestSubjectPublicKeyInfo(IPKICertificateRequest* pRequest, Blob* pBlob) {
  return GetOwnerPublicKeyInfo(pRequest, pBlob);
}

BOOL SPKIFormats::GetSubjectPublicKeyInfoID(const Blob* pEncoded, DWORD dwForm, BYTE* pKeyID) {
  if (!pEncoded || !pKeyID || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    if (m_pLibrary->GetVersion(&version) != 0 || version < kKeyInfoIdentifierVersion) return FALSE;
    PKIRef<IPKIPublicKeyInfo> info;
    if (m_pLibrary->CreateInstance(PKI_CLASS_PUBLIC_KEY_INFO, PKI_IID_PUBLIC_KEY_INFO, info.outVoid()) != 0 || !info ||
        !DecodeObject(info.get(), pEncoded))
      return FALSE;
    return info->GetKeyIdentifier(dwForm, pKeyID, nullptr) == 0;
  });
}
