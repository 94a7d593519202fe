// SignedData for DSTU 7564 digests and the digest a signer states.

#include <cstring>

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

BOOL SPKIFormats::CreateSignedDataEx(LPCSTR pszContentType, const Blob* pContent, BOOL bDetached,
                                     IPKISignedData** ppSignedData) {
  if (!pszContentType || !ppSignedData || !m_pLibrary) return FALSE;
  *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> sd;
    if (m_pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) != 0 ||
        sd->SetContentType(pszContentType) != 0)
      return FALSE;
    if (!bDetached && (!pContent || sd->SetContent(pContent) != 0)) return FALSE;
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::AddDigestAlgorithmEx(IPKISignedData* pSignedData, DWORD dwHashKind, DWORD dwHashLength) {
  const char* oid = dwHashKind == 3 ? DSTU7564Oid(dwHashLength) : nullptr;
  if (!pSignedData || !oid) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    if (pSignedData->GetDigestAlgorithmCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      char present[64];
      if (pSignedData->GetDigestAlgorithm(i, present, sizeof present) == 0 && strcmp(present, oid) == 0) return TRUE;
    }
    return pSignedData->AddDigestAlgorithm(oid) == 0;
  });
}

BOOL SPKIFormats::GetSignerDigestInfo(IPKISignerInfo* pSigner, BOOL bAllowPlain, DWORD* pdwHashKind,
                                      DWORD* pdwHashLength) {
  if (!pSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    uint32_t info[2] = {0, 0};
    DWORD kind = 0, length = 0, stated = 0;
    // Every signer of the library answers the DSTU 7564 interface; only one
    // of that hash kind is a DSTU 7564 signer, the others are plain ones. A
    // signer whose digest the interface cannot name has no digest info, as
    // its verification refuses it.
    PKIRef<IPKISignerInfoEx> ex;
    const bool answers = pSigner->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) == 0 && ex;
    if (answers && ex->GetHashKind(&stated) != 0) return FALSE;
    if (stated == 3) {
      kind = 3;
      if (ex->GetHashLength(&length) != 0) return FALSE;
    } else if (pSigner->GetDigestAlgorithmInfo(info) == 0 && info[0] == 3) {
      kind = 3;
      length = info[1] / 8;
    } else {
      DWORD keyKind = 0;
      if (!bAllowPlain || pSigner->GetKeyKind(&keyKind) != 0) return FALSE;
      if (keyKind == PKI_KEY_RSA || keyKind == PKI_KEY_ECDSA)
        kind = 2;
      else if (keyKind == PKI_KEY_NATIONAL)
        kind = 1;
      else
        return FALSE;
      // A plain signer's digest must be its key's: a national key with a SHA
      // digest is not a GOST 34.311 signer.
      if (answers && stated != kind) return FALSE;
    }
    if (kind == 3) {
    } else if (kind == 2) {
      if (pSigner->GetDigestAlgorithmInfo(info) != 0) return FALSE;
      length = info[1];
    } else if (kind == 1) {
      length = 32;
    } else {
      return FALSE;
    }
    if (pdwHashKind) *pdwHashKind = kind;
    if (pdwHashLength) *pdwHashLength = length;
    return TRUE;
  });
}

BOOL SPKIFormats::GetSignerDigestInfoByIndex(IPKISignedData* pSignedData, DWORD dwIndex, IPKICertificate* pCertificate,
                                             BOOL bAllowPlain, DWORD* pdwHashKind, DWORD* pdwHashLength) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return SignerAt(this, pSignedData, dwIndex, pCertificate, signer.out()) &&
           GetSignerDigestInfo(signer.get(), bAllowPlain, pdwHashKind, pdwHashLength);
  });
}
