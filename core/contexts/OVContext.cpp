/*
 * Tears down a library context's child objects, stores its parameters, and makes and frees
 * certificate and signature records through library-wide functions. A context and its children
 * hold references on each other, so the tables must be emptied to break the cycle: DropChildren
 * does it, run by the destructor or by the purge hook registered at static initialisation. The
 * stored parameters are read back when an operation runs; here the ResolveOIDs word shapes the
 * certificate records. The provider accessors keep nothing in the context and ask the shared
 * facades at each call.
 */
#include "contexts/OVContext.h"

#include <stdint.h>
#include <string.h>

#include "certificates/CertificateInfo.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/CtxRegistriesStartup.h"
#include "providers/ProviderStartup.h"

namespace {

void PurgeContext(OVObject* pOwner) {
  static_cast<OVContext*>(pOwner)->DropChildren();
}

// The registries learn at start-up how to break a context's cycle with its
// children at finalisation.
const bool s_bPurgeSet = (SetCtxOwnerPurge(PurgeContext), true);

} // namespace

OVContext::~OVContext() {
  DropChildren();
}

void OVContext::DropChildren() {
  // A child freed here gives back its reference on this context, so without the caller's own
  // reference the context could be deleted between two of these lines.
  m_Children[kCoupleSignTable].Clear();
  m_Children[kHashTable].Clear();
  m_Children[kKeyTable].Clear();
}

bool OVContext::GetCertificateInfoEx(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo) const {
  return ppInfo != nullptr && NewCertificateInfoEx(pCertificate, ppInfo, m_dwResolveOIDs != 0 ? 1 : 0) == 0;
}

DWORD OVContext::GetCertificateInfoExAndData(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo,
                                             BYTE** ppData, DWORD* pdwLength) const {
  // The :: is needed because this member hides the library function of the same name.
  DWORD r = ::GetCertificateInfoExAndData(pCertificate, ppInfo, ppData, pdwLength, m_dwResolveOIDs != 0 ? 1 : 0);
  // Every failure of the record is one to the context's callers.
  return r == 0 || r == OV_ERROR_DATA_FORMAT ? r : DWORD(OV_ERROR_BAD_CERTIFICATE);
}

void OVContext::FreeMemory(void* pMemory) const {
  if (pMemory != nullptr)
    FormatsFreeMemory(pMemory);
}

void OVContext::FreeCertOwnerInfo(OrvelOwnerInfo* pInfo) const {
  SPKIFormats* pFormats = GetPKIFormats();
  // Without the formats object the record is left as it is.
  if (pInfo != nullptr && pInfo->isFilled != 0 && pFormats != nullptr)
    pFormats->FreeOwnerInfo(pInfo);
}

void OVContext::FreeCertificateInfoEx(OrvelCertificateInfoEx* pInfo) const {
  if (pInfo != nullptr && pInfo->isFilled != 0)
    ::FreeCertificateInfoEx(pInfo);
}

void OVContext::FreeSignInfo(OrvelSignInfo* pInfo) const {
  if (pInfo != nullptr && pInfo->isFilled != 0)
    FreeSignInfoRecord(pInfo);
}

bool OVContext::SetParameter(const char* pszName, const void* pValue, DWORD dwSize) {
  // The value is a 32-bit word whatever the width of DWORD.
  uint32_t dwValue = 0;
  if (pszName == nullptr || pValue == nullptr || dwSize != sizeof dwValue)
    return false;
  // Copied bytewise because the caller's pointer need not be aligned for a 32-bit read.
  memcpy(&dwValue, pValue, sizeof dwValue);
  if (strcmp(pszName, "CheckPrivateKey") == 0) {
    m_dwCheckPrivateKey = dwValue;
    return true;
  }
  const struct {
    const char* pszName;
    DWORD OVContext::*pField;
  } flags[] = {
      {"ResolveOIDs", &OVContext::m_dwResolveOIDs},
      {"ExportableContext", &OVContext::m_dwExportableContext},
      {"UseCouplePrivateKey", &OVContext::m_dwUseCouplePrivateKey},
      {"EncodeECDSASignValue", &OVContext::m_dwEncodeECDSASignValue},
      {"UseTessgatePrivateKey", &OVContext::m_dwUseTessgatePrivateKey},
  };
  // The value 5 is stored as 1 under "ResolveOIDs", while "CheckPrivateKey" above keeps 5.
  for (const auto& f : flags) {
    if (strcmp(pszName, f.pszName) == 0) {
      this->*f.pField = dwValue != 0 ? 1 : 0;
      return true;
    }
  }
  return false;
}

CSP* OVContext::GetCSP() const {
  return ProviderFacades::National();
}

CSPI* OVContext::GetCSPI() const {
  return ProviderFacades::International();
}

SPKIFormats* OVContext::GetPKIFormats() const {
  return ThePKIFormats();
}
