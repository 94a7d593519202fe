// Certificates a signer lists: a time-stamp token carries its TSA's
// certificate among those of its SignedData, and the certificate checker
// finds it there by the subject and key identifier it expects.

#include <cstring>
#include <string>

#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsText.h"

using namespace spkicms;

BOOL SPKIFormats::FindSignerListedCertificate(IPKISignerInfo* pSigner, LPCSTR pszSubject, const BYTE* pSubjectKeyID,
                                              IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pSigner || !pszSubject || !pSubjectKeyID || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    if (m_pLibrary->GetVersion(&version) != 0 || version < 259) return FALSE;
    // Only a time-stamp signer: one that carries a token, or signs a TSTInfo.
    BOOL present = FALSE;
    if (!GetSignerTimeStampTokenInfo(pSigner, &present, nullptr) || !present) {
      char type[128] = {};
      if (pSigner->GetContentType(type, sizeof type) != 0 || strcmp(type, kTSTInfoOid) != 0) return FALSE;
    }
    DWORD count = 0;
    if (pSigner->GetListedCertificateCount(&count) != 0) return FALSE;
    std::string subject(kSPKITextBytes, '\0');
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> certificate;
      BYTE keyID[32];
      // A listed certificate that cannot be read is not the one asked for.
      if (pSigner->GetListedCertificate(i, certificate.out()) != 0 || !certificate ||
          !GetCertificateSubjectInfo(certificate.get(), &subject[0], keyID, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr))
        continue;
      if (strcmp(subject.c_str(), pszSubject) != 0 || memcmp(keyID, pSubjectKeyID, 32) != 0) continue;
      if (ppCertificate) *ppCertificate = certificate.Detach();
      return TRUE;
    }
    return FALSE;
  });
}
