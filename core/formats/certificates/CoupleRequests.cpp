// Two-party key requests: each party sends a signed request for its share;
// both must be made for the same domain parameters. The joint request holds
// the common public key and goes out unsigned: the parties sign it together
// and the finished signature is put in at the end.

#include <cstring>

#include "SecureWipe.h"
#include "algobase/Dstu4145Records.h"
#include "formats/certificates/CoupleRequestParameters.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsText.h"
#include "providers/CSP.h"

using namespace spkicms;

namespace {

// Signature algorithms of the joint request, by the parameter flag.
const char* const kGost34311Set = "1.2.804.2.1.1.1.1.3.1.1";
const char* const kGost34311Clear = "1.2.804.2.1.1.1.1.3.1.2";
const char* const kDstu7564Set = "1.2.804.2.1.1.1.1.3.6.1.1";
const char* const kDstu7564Clear = "1.2.804.2.1.1.1.1.3.6.1.2";

// The provider's public keys are 76-byte fields; a request holds the first
// (m + 7) / 8 bytes of one.
const DWORD kProviderKeyBytes = 76;

// Rounds the field's bits up to whole bytes: m = 257 gives 264 / 8 = 33, and m = 431 gives 438 / 8
// = 54.
DWORD KeyBytesOf(const DSTU4145Parameters& p) { return (p.M + 7) / 8; }

// The length of a two-party signature: r and s, each as long as the
// provider's private value for an order of that many bits.
DWORD SignatureBytesOf(const DSTU4145ParametersRecord& r) { return 4 * ((r.Value + 15) / 16); }

// Gives a second interface to the same request object, so what is set through the builder becomes
// part of that request.
BOOL Builder(IPKICertificateRequest* pRequest, PKIRef<IPKICertificateRequest2>& builder) {
  return pRequest->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, builder.outVoid()) == 0 && builder;
}

// Makes a request around the common key, sets its signature algorithm and encodes it without a
// signature. Both the direct builders and the check of two received requests end here, so their
// outputs have one form.
BOOL BuildJointRequest(SPKIFormats* pFormats, const BYTE* pCommonKey, DWORD dwLength, IPKIKeyParameters* pParameters,
                       BOOL bSecondFlag, BOOL bDSTU7564, LPCSTR pszUsage, Blob* pEncoded) {
  PKIRef<IPKICertificateRequest> request;
  PKIRef<IPKICertificateRequest2> builder;
  if (!pFormats->BuildKeyRequestSkeleton(pCommonKey, dwLength, pParameters, PKI_KEY_NATIONAL, pszUsage, request.out()) ||
      !Builder(request.get(), builder))
    return FALSE;
  // The bSecondFlag argument chooses only between the GOST 34311 algorithms. For DSTU 7564 the
  // choice is made again from the flag held in the parameters object.
  const char* oid = bSecondFlag ? kGost34311Set : kGost34311Clear;
  if (bDSTU7564) {
    DWORD flag = 0;
    if (pParameters->GetFlag(&flag) != 0) return FALSE;
    oid = flag ? kDstu7564Set : kDstu7564Clear;
  }
  return builder->PrepareUnsigned(oid) == 0 && builder->Encode(pEncoded) == 0;
}

// The key's length is not passed: it follows from the curve, so pCommonKey must hold at least (m +
// 7) / 8 bytes.
BOOL BuildCoupleRequestOf(SPKIFormats* pFormats, IPKIFormatsLibrary* pLibrary, const BYTE* pCommonKey,
                          const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                          BOOL bFirstFlag, BOOL bSecondFlag, const BYTE* pSBox, LPCSTR pszUsage, BOOL bDSTU7564,
                          Blob* pEncoded) {
  // The S-box may be null only while bFirstFlag is clear, because it is not read then.
  if (!pCommonKey || !pParameters || !pRecord || !pEncoded || !pLibrary || (bFirstFlag && !pSBox)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIDSTU4145Curve curve;
    PKIRef<IPKIKeyParameters> parameters;
    // The order matters: the two provider records are first joined into one curve, then an empty
    // parameters object is created and filled from it. A failure at any step leaves nothing
    // encoded.
    if (!CurveOfRecords(*pParameters, *pRecord, curve) ||
        pLibrary->CreateInstance(PKI_CLASS_KEY_PARAMETERS, PKI_IID_KEY_PARAMETERS, parameters.outVoid()) != 0 ||
        !parameters || parameters->SetParameters(&curve, bFirstFlag ? pSBox : nullptr) != 0)
      return FALSE;
    // Without bFirstFlag the second flag has no meaning, so FALSE is passed whatever the caller
    // gave.
    return BuildJointRequest(pFormats, pCommonKey, KeyBytesOf(*pParameters), parameters.get(),
                                       bFirstFlag ? bSecondFlag : FALSE, bDSTU7564, pszUsage, pEncoded);
  });
}

}  // namespace

// Names a GOST 34311 signature algorithm in the request; BuildCoupleRequestEx takes the same
// arguments and names a DSTU 7564 one.
BOOL SPKIFormats::BuildCoupleRequest(const BYTE* pCommonKey, const DSTU4145Parameters* pParameters,
                                     const DSTU4145ParametersRecord* pRecord, BOOL bFirstFlag, BOOL bSecondFlag,
                                     DWORD, const BYTE* pSBox, LPCSTR pszUsage, Blob* pEncoded) {
  return BuildCoupleRequestOf(this, m_pLibrary, pCommonKey, pParameters, pRecord, bFirstFlag, bSecondFlag, pSBox,
                              pszUsage, FALSE, pEncoded);
}

BOOL SPKIFormats::BuildCoupleRequestEx(const BYTE* pCommonKey, const DSTU4145Parameters* pParameters,
                                       const DSTU4145ParametersRecord* pRecord, BOOL bFirstFlag, BOOL bSecondFlag,
                                       DWORD, const BYTE* pSBox, LPCSTR pszUsage, Blob* pEncoded) {
  return BuildCoupleRequestOf(this, m_pLibrary, pCommonKey, pParameters, pRecord, bFirstFlag, bSecondFlag, pSBox,
                              pszUsage, TRUE, pEncoded);
}

namespace {

// Takes both parties' signed requests to the joint one: decode, verify each signature, compare the
// domain parameters, combine the two public keys and encode the result. The signatures are
// verified before anything else is read from the requests, so each share is shown to belong to its
// sender.
BOOL CheckCoupleRequestOf(SPKIFormats* pFormats, CSP* pCSP, const Blob* pFirst, const Blob* pSecond, BOOL bDSTU7564,
                          Blob* pJoint) {
  if (!pFirst || !pSecond || !pJoint || !pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> requests[2];
    if (!pFormats->DecodeCertificateRequest(pFirst, requests[0].out()) ||
        !pFormats->DecodeCertificateRequest(pSecond, requests[1].out()))
      return FALSE;
    for (auto& r : requests)
      if (!pFormats->VerifyCertificateRequestSignature(r.get())) return FALSE;
    CoupleRequestParameters p;
    memset(&p, 0, sizeof p);
    // Besides comparing, this fills p with the shared parameters, which the key lengths, the
    // provider call and the algorithm choice below all use.
    if (!pFormats->CompareCoupleRequests(requests[0].get(), requests[1].get(), &p)) return FALSE;
    // The first request that names a key-storage usage gives it; a search
    // that fails counts as none.
    char usage[kSPKIOidBytes] = "";
    for (auto& r : requests) {
      BOOL found = FALSE;
      if (pFormats->FindKeyStorageKeyUsageInRequest(r.get(), &found, usage) && found) break;
      usage[0] = 0;
    }
    BYTE keys[2][kProviderKeyBytes];
    BYTE common[kProviderKeyBytes];
    // A request fills only the start of each field, for example 33 of the 76 bytes when m = 257.
    // Zeroing gives the provider defined bytes in the rest.
    memset(keys, 0, sizeof keys);
    memset(common, 0, sizeof common);
    PKIRef<IPKIKeyParameters> parameters;
    for (int i = 0; i < 2; ++i) {
      DWORD length = kProviderKeyBytes;
      // The length goes in as the field's capacity and must come back as exactly the size the
      // curve requires, so a shorter or longer key is refused. Only the first request is asked for
      // its parameters.
      if (requests[i]->GetNationalPublicKey(keys[i], &length, i == 0 ? parameters.out() : nullptr) != 0 ||
          length != KeyBytesOf(p.parameters))
        return FALSE;
    }
    // The provider derives the common public key from the two public shares alone; no private
    // value is involved.
    if (!parameters ||
        pCSP->DSTU4145CoupleMakeCommonKey(&p.parameters, &p.record, keys[0], keys[1], common) != CSP_OK)
      return FALSE;
    // The joint request keeps the first request's parameters as they are
    // encoded there (a named curve stays named).
    return BuildJointRequest(pFormats, common, KeyBytesOf(p.parameters), parameters.get(), p.bFirstFlag ? p.bSecondFlag : FALSE,
                             bDSTU7564, usage[0] ? usage : nullptr, pJoint);
  });
}

}  // namespace

// Gives the joint request a GOST 34311 algorithm; CheckCoupleRequestEx differs only in choosing
// DSTU 7564.
BOOL SPKIFormats::CheckCoupleRequest(const Blob* pFirst, const Blob* pSecond, Blob* pJoint) {
  return CheckCoupleRequestOf(this, m_pCSP, pFirst, pSecond, FALSE, pJoint);
}

BOOL SPKIFormats::CheckCoupleRequestEx(const Blob* pFirst, const Blob* pSecond, Blob* pJoint) {
  return CheckCoupleRequestOf(this, m_pCSP, pFirst, pSecond, TRUE, pJoint);
}

// Puts the parties' finished signature into the encoded joint request and encodes it again. Only
// the signature's length and padding are tested here; the value itself goes in as given.
BOOL SPKIFormats::ReadCoupleRequestKey(const Blob* pEncoded, const BYTE* pSignature, DWORD dwLength, Blob* pResult) {
  if (!pEncoded || !pSignature || !pResult || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> request;
    DWORD kind = 0;
    if (!DecodeCertificateRequest(pEncoded, request.out()) || request->GetPublicKeyKind(&kind) != 0 ||
        kind != PKI_KEY_NATIONAL)
      return FALSE;
    CoupleRequestParameters p;
    memset(&p, 0, sizeof p);
    // The signature's length is worked out from these parameters, so the provider must accept them
    // first.
    if (!GetRequestKeyParameters(request.get(), &p.parameters, &p.record, &p.bFirstFlag, &p.bSecondFlag, &p.dwValue,
                                 p.sbox) ||
        m_pCSP->DSTU4145CheckParameters(&p.parameters, &p.record) != CSP_OK)
      return FALSE;
    // The signature may come in a larger zero-filled field; nothing but
    // zeros may follow it there.
    DWORD needed = SignatureBytesOf(p.record);
    // Each half of the signature is rounded up to an even number of bytes: a Value of 256 needs 4
    // * 16 = 64 bytes, and 257 needs 4 * 17 = 68.
    if (dwLength < needed) return FALSE;
    for (DWORD i = needed; i < dwLength; ++i)
      if (pSignature[i]) return FALSE;
    PKIRef<IPKICertificateRequest2> builder;
    // Only the needed bytes are stored, without the zeros that may follow them.
    return Builder(request.get(), builder) && builder->SetSignatureValue(pSignature, needed, 1) == 0 &&
           builder->Encode(pResult) == 0;
  });
}

// Works on the caller's own request object, which keeps the new signature value after the call,
// even if encoding then fails.
BOOL SPKIFormats::SetRequestValueAndEncodeEx(IPKICertificateRequest* pRequest, const BYTE* pValue, DWORD dwLength,
                                             Blob* pEncoded) {
  if (!pRequest || !pValue || !dwLength || !pEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest2> builder;
    return Builder(pRequest, builder) && builder->SetSignatureValue(pValue, dwLength, 0) == 0 &&
           builder->Encode(pEncoded) == 0;
  });
}

BOOL SPKIFormats::SetRequestValueAndEncode(IPKICertificateRequest* pRequest, const Blob* pValue, Blob* pEncoded) {
  if (!pValue) return FALSE;
  // A blob with null data or zero length is refused by the called method, so only the blob pointer
  // needs a test here.
  return SetRequestValueAndEncodeEx(pRequest, pValue->data, pValue->length, pEncoded);
}
