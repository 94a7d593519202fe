// The key usage a certification request asks for, with its key kind.

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

// Finds which key usage a request asks for by copying that one extension into a scratch
// certificate and reading it back there. The blob entry point decodes the bytes first and then
// passes the request object to the other one. Output pointers may be null, and a request without
// the extension counts as success with a flag of 0.
BOOL SPKIFormats::GetRequestKeyUsage(IPKICertificateRequest* pRequest, DWORD* pdwKeyKind, uint32_t* pdwHasKeyUsage,
                                     uint32_t* pdwKeyUsage) {
  if (!pRequest || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    if (pRequest->GetPublicKeyKind(&kind) != 0) return FALSE;
    // Stored before the extension is looked at, so the kind can be set even when the call then
    // returns FALSE.
    if (pdwKeyKind) *pdwKeyKind = kind;
    // The request's extension read through a certificate being built, which
    // parses it as its own.
    PKIRef<IPKICertificateBuilder> cert;
    if (!CreateObject(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE_BUILDER, cert.outVoid()) || cert->Initialize() != 0)
      return FALSE;
    DWORD r = cert->CopyExtension(pRequest, "2.5.29.15");
    // The usage word keeps the caller's value on this path, so it means something only when the
    // flag is 1.
    if (r == PKI_E_ABSENT) {
      if (pdwHasKeyUsage) *pdwHasKeyUsage = 0;
      return TRUE;
    }
    if (r != 0) return FALSE;
    if (pdwKeyUsage) {
      PKIRef<IPKIKeyUsage> usage;
      ULONGLONG bits = 0;
      if (cert->GetKeyUsage(usage.out()) != 0 || !usage || usage->GetBits(&bits) != 0) return FALSE;
      *pdwKeyUsage = (uint32_t)bits;
    }
    if (pdwHasKeyUsage) *pdwHasKeyUsage = 1;
    return TRUE;
  });
}

BOOL SPKIFormats::GetRequestBlobKeyUsage(const Blob* pRequest, DWORD* pdwKeyKind, uint32_t* pdwHasKeyUsage,
                                         uint32_t* pdwKeyUsage) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> request;
    if (!DecodeCertificateRequest(pRequest, request.out()) || !request) return FALSE;
    return GetRequestKeyUsage(request.get(), pdwKeyKind, pdwHasKeyUsage, pdwKeyUsage);
  });
}
