// The self-signed request of a national key: the bare request of the key,
// then its signature with the key itself, by GOST 34.311 or, in the second
// form, by DSTU 7564 with a 32-byte hash and a DSTU 7564 key identifier.

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// The key kinds of the request skeleton: GOST 34.311 and DSTU 7564 forms.
const DWORD kFirstFormKind = PKI_KEY_NATIONAL;
const DWORD kSecondFormKind = 7;
const DWORD kSecondFormHashBytes = 32;

}  // namespace

BOOL SPKIFormats::BuildSignedRequest(const BYTE* pPrivate, DWORD dwPrivateLength, const BYTE* pPublicKey,
                                     DWORD dwPublicLength, IPKIKeyParameters* pParameters, LPCSTR pszUsage,
                                     BOOL bSecondForm, AlgorithmParametersBinding* pBinding, Blob* pEncoded) {
  if (!pPrivate || !dwPrivateLength || !pParameters || !pEncoded) return FALSE;
  // The library's key parameters keep no provider parameter set, so a
  // binding cannot be applied to them: that is a failed application.
  if (pBinding) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> made;
    if (!BuildKeyRequestSkeleton(pPublicKey, dwPublicLength, pParameters, bSecondForm ? kSecondFormKind : kFirstFormKind,
                                 pszUsage, made.out()) ||
        !made)
      return FALSE;
    DWORD r = PKI_E_FAIL;
    if (bSecondForm) {
      PKIRef<IPKICertificateRequest3> request;
      if (made->QueryInterface(PKI_IID_CERTIFICATE_REQUEST3, request.outVoid()) != 0 || !request) return FALSE;
      r = request->SignDSTU7564(pPrivate, dwPrivateLength, pParameters, kSecondFormHashBytes);
    } else {
      PKIRef<IPKICertificateRequest2> request;
      if (made->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, request.outVoid()) != 0 || !request) return FALSE;
      r = request->SignNational(pPrivate, dwPrivateLength, pParameters);
    }
    return r == 0 && made->Encode(pEncoded) == 0;
  });
}
