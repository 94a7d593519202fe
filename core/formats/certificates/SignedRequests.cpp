// The self-signed request of a national key: the bare request of the key,
// then its signature with the key itself, by GOST 34.311 or, in the second
// form, by DSTU 7564 with a 32-byte hash and a DSTU 7564 key identifier.

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/keys/PrivateKeys.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

namespace {

// The key kinds of the request skeleton: GOST 34.311 and DSTU 7564 forms.
const DWORD kFirstFormKind = PKI_KEY_NATIONAL;
const DWORD kSecondFormKind = 7;
const DWORD kSecondFormHashBytes = 32;

// Signature algorithms of national requests by the curve's byte order.
const char kDSTU4145LittleEndianOid[] = "1.2.804.2.1.1.1.1.3.1.1";
const char kDSTU4145BigEndianOid[] = "1.2.804.2.1.1.1.1.3.1.1.1.1";

}  // namespace

namespace spkicms {

BOOL SignRequestThroughBinding(SPKIFormats* pFormats, CSP* pCSP, IPKICertificateRequest2* pRequest,
                               IPKIKeyParameters* pParameters, AlgorithmParametersBinding* pBinding) {
  PKIDSTU4145Curve curve;
  BYTE sbox[64];
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  PKIBlob encoded = {0, nullptr};
  if (!pFormats || !pCSP || !pRequest || !pParameters || !pBinding || pParameters->GetParameters(&curve, nullptr, sbox) != 0 ||
      !RecordsOfCurve(curve, parameters, record) ||
      pRequest->PrepareUnsigned(curve.littleEndian ? kDSTU4145LittleEndianOid : kDSTU4145BigEndianOid) != 0 ||
      pRequest->Encode(&encoded) != 0)
    return FALSE;
  // What is signed: the request's first element.
  const BYTE* p = encoded.data;
  const size_t header = encoded.length > 4 && p[0] == 0x30 ? (p[1] < 0x80 ? 2 : 2 + (p[1] & 0x7F)) : 0;
  const size_t info = header != 0 ? spkikeys::SequenceLength(p + header) : 0;
  BYTE hash[32];
  const bool bHashed = info != 0 && header + info <= encoded.length &&
                       pCSP->GOST34311HashData(p + header, (DWORD)info, sbox, nullptr, hash) == CSP_OK;
  pFormats->FreeBlob(&encoded);
  BYTE signature[2 * 4 * DSTU4145_MAX_WORDS] = {};
  return bHashed && pBinding->SignHash(hash, &parameters, &record, nullptr, signature) == CSP_OK &&
         pRequest->SetSignatureValue(signature, 4 * ((record.Value + 15) / 16), 1) == 0;
}

}  // namespace spkicms

// The parameters a request is signed with under a binding: a copy of the
// caller's that keeps the binding's set, so the caller's object is left as
// it was and the signature runs where the key lives.
BOOL SPKIFormats::BoundKeyParameters(IPKIKeyParameters* pParameters, AlgorithmParametersBinding* pBinding,
                                     IPKIKeyParameters** ppBound) {
  *ppBound = nullptr;
  PKIDSTU4145Curve curve;
  BYTE sbox[64], own[64];
  DWORD ownLength = sizeof own;
  if (pParameters->GetParameters(&curve, nullptr, sbox) != 0) return FALSE;
  DWORD r = pParameters->GetOwnSBox(own, &ownLength);
  if (r != 0 && r != PKI_E_ABSENT) return FALSE;
  PKIRef<IPKIKeyParameters> copy;
  if (!CreateObject(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS, copy.outVoid()) || !copy ||
      copy->SetParameters(&curve, r == 0 ? own : nullptr) != 0 ||
      pBinding->ApplyToObject(reinterpret_cast<IPKIParameterObject*>(copy.get())) != 1)
    return FALSE;
  *ppBound = copy.Detach();
  return TRUE;
}

BOOL SPKIFormats::BuildSignedRequest(const BYTE* pPrivate, DWORD dwPrivateLength, const BYTE* pPublicKey,
                                     DWORD dwPublicLength, IPKIKeyParameters* pParameters, LPCSTR pszUsage,
                                     BOOL bSecondForm, AlgorithmParametersBinding* pBinding, Blob* pEncoded) {
  if (!pParameters || !pEncoded) return FALSE;
  // Without a key value only a binding to the key device that holds the
  // key can sign.
  if (pPrivate ? !dwPrivateLength : !pBinding) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> made;
    if (!BuildKeyRequestSkeleton(pPublicKey, dwPublicLength, pParameters, bSecondForm ? kSecondFormKind : kFirstFormKind,
                                 pszUsage, made.out()) ||
        !made)
      return FALSE;
    PKIRef<IPKIKeyParameters> bound;
    if (pBinding && !BoundKeyParameters(pParameters, pBinding, bound.out())) return FALSE;
    IPKIKeyParameters* signing = bound ? bound.get() : pParameters;
    DWORD r = PKI_E_FAIL;
    if (bSecondForm) {
      PKIRef<IPKICertificateRequest3> request;
      if (made->QueryInterface(PKI_IID_CERTIFICATE_REQUEST3, request.outVoid()) != 0 || !request) return FALSE;
      r = request->SignDSTU7564(pPrivate, pPrivate ? dwPrivateLength : 0, signing, kSecondFormHashBytes);
    } else {
      PKIRef<IPKICertificateRequest2> request;
      if (made->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, request.outVoid()) != 0 || !request) return FALSE;
      r = request->SignNational(pPrivate, pPrivate ? dwPrivateLength : 0, signing);
    }
    return r == 0 && made->Encode(pEncoded) == 0;
  });
}
