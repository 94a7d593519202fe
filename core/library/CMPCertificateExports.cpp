// The C exports of the CA's CMP services that concern the caller's own
// certificates: new certificates with new keys, and the two steps of a
// two-party (couple) certificate request.

#include <string.h>

#include "SecureWipe.h"

#include "formats/AdapterBlob.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/keys/PrivateKeys.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/NewCertificates.h"
#include "keys/OwnCertificateRenewal.h"
#include "keys/NewCertificateForCaller.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"
#include "settings/SettingsStartup.h"

namespace {

// The current key and certificate are held once, and the same hold serves both the renewal and its
// check, so both look at one key even if another is read meanwhile. The pointers are passed on
// before the hold is known to be complete; the callback is what tells a missing key from an
// unusable one.
DWORD MakeNewOwnCertificate(const NewKeyDescription& keys) {
  const HeldKey held = HoldCurrentPrivateKey();
  OwnCertificateRenewal renewal = PlainRenewal(keys);
  // The callback captures `held` by reference, so the hold has to outlive this call.
  return MakeNewOwnCertificateInPlace(held.Key(), held.Certificate(), renewal, [&held] {
    if (!held.Complete()) {
      TellPrivateKeyNotRead();
      return RenewalKeyCheck::kMissing;
    }
    return CheckPrivateKeyUsable(held, nullptr) ? RenewalKeyCheck::kUsable : RenewalKeyCheck::kUnusable;
  });
}

const char* CoupleRequestFailedText() {
  return OV_TEXT("Виникла помилка при створенні парного запиту на формування сертифіката");
}

// Hands its code back unchanged, so a caller can report and return in one statement:
// ReportCouple(OV_ERROR_MEMORY) shows the text and yields OV_ERROR_MEMORY.
DWORD ReportCouple(DWORD dwCode) {
  ReportError(CoupleRequestFailedText(), dwCode, FALSE);
  return dwCode;
}

// The hash codes of the two request forms a joint request can take.
const DWORD kHashGOST34311 = 1;
bool IsDSTU7564Hash(DWORD dwCode) { return dwCode == 7 || dwCode == 8 || dwCode == 9; }

// What the two parties sign: the hash of the joint request's first element
// (its to-be-signed part), by the request's own hash algorithm and, for
// GOST 34.311, the S-box of its key parameters.
bool HashJointRequest(SPKIFormats* pFormats, const Blob& joint, DWORD dwHashCode, DWORD dwHashSize, BYTE* pHash) {
  CSP* pCSP = ProviderFacades::National();
  // A DER SEQUENCE starts with 0x30. The four-byte minimum keeps the read of the length byte below
  // within the blob.
  if (pCSP == nullptr || joint.data == nullptr || joint.length < 4 || joint.data[0] != 0x30)
    return false;
  // Size of the outer header. A length byte under 0x80 is the length itself, so the header takes 2
  // bytes; otherwise its low seven bits count the length bytes that follow. For 30 82 01 F4 that
  // is 2 + 2 = 4.
  const size_t cbHeader = joint.data[1] < 0x80 ? 2 : 2 + (joint.data[1] & 0x7F);
  // The inner element's tag and first length byte must lie in the blob before its length is worked
  // out.
  if (cbHeader + 2 > joint.length)
    return false;
  // The length is counted from the element's own tag, so the hash covers its header as well as its
  // contents. Zero means no usable element.
  const size_t cbInfo = spkikeys::SequenceLength(joint.data + cbHeader);
  if (cbInfo == 0 || cbHeader + cbInfo > joint.length)
    return false;
  const BYTE* pInfo = joint.data + cbHeader;
  if (dwHashCode == kHashGOST34311) {
    // The S-box is in the request's key parameters, so the joint request is decoded here. The
    // other outputs are filled by the call but not used.
    PKIRef<IPKICertificateRequest> request;
    DSTU4145Parameters parameters;
    DSTU4145ParametersRecord record;
    BOOL bFirst = FALSE, bSecond = FALSE;
    DWORD dwValue = 0;
    BYTE sbox[64];
    if (!pFormats->DecodeCertificateRequest(&joint, request.out()) ||
        !pFormats->GetRequestKeyParameters(request.get(), &parameters, &record, &bFirst, &bSecond, &dwValue, sbox))
      return false;
    return pCSP->GOST34311HashData(pInfo, DWORD(cbInfo), sbox, nullptr, pHash) == CSP_OK;
  }
  // This hash has several output sizes, so the wanted one is passed; the GOST branch passes none,
  // its result being 32 bytes.
  return pCSP->DSTU7564HashData(pInfo, DWORD(cbInfo), nullptr, dwHashSize, pHash) == CSP_OK;
}

// Decodes both requests to compare their hash algorithms, joins them, then hashes the joint
// request into the value to be signed. The four outputs are written only after the last step that
// can fail, so on an error the caller's variables stay as they were.
DWORD CreateCoupleRequestBegin(const BYTE* pFirst, DWORD dwFirst, const BYTE* pSecond, DWORD dwSecond,
                               BYTE** ppJoint, DWORD* pdwJoint, BYTE** ppValue, DWORD* pdwValue) {
  if (ppJoint == nullptr || pdwJoint == nullptr || ppValue == nullptr || pdwValue == nullptr)
    return ReportCouple(OV_ERROR_BAD_PARAMETER);
  SPKIFormats* pFormats = ThePKIFormats();
  // Returned without a message, unlike the other failures here.
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pFirst == nullptr || pSecond == nullptr || dwFirst == 0 || dwSecond == 0)
    return ReportCouple(OV_ERROR_DATA_FORMAT);
  const Blob first = {dwFirst, const_cast<BYTE*>(pFirst)};
  const Blob second = {dwSecond, const_cast<BYTE*>(pSecond)};
  DWORD codes[2] = {0, 0}, sizes[2] = {0, 0};
  {
    // The decoded requests live only in this block; the algorithm codes and sizes are all that
    // later steps need from them.
    PKIRef<IPKICertificateRequest> requests[2];
    if (!pFormats->DecodeCertificateRequest(&first, requests[0].out()) ||
        !pFormats->DecodeCertificateRequest(&second, requests[1].out()))
      return ReportCouple(OV_ERROR_DATA_FORMAT);
    for (int i = 0; i < 2; ++i)
      if (!pFormats->GetRequestHashAlgorithm(requests[i].get(), &codes[i], &sizes[i]))
        return ReportCouple(OV_ERROR_DATA_FORMAT);
  }
  // One hash has to serve both parties, so code and size must both agree. Codes 7 and 8 are
  // refused together although each is accepted alone, and so is code 7 with sizes 32 and 48.
  if (codes[0] != codes[1] || sizes[0] != sizes[1] || (codes[0] != kHashGOST34311 && !IsDSTU7564Hash(codes[0])))
    return ReportCouple(OV_ERROR_DATA_FORMAT);
  AdapterBlob joint;
  // Either call also builds the joint request in `joint`, which is hashed and handed out below.
  const BOOL bJoined = codes[0] == kHashGOST34311 ? pFormats->CheckCoupleRequest(&first, &second, &joint.b)
                                                 : pFormats->CheckCoupleRequestEx(&first, &second, &joint.b);
  BYTE hash[64] = {};
  // For GOST 34.311 the size read from the request is ignored; for the other codes it decides the
  // length of the value.
  const DWORD cbValue = codes[0] == kHashGOST34311 ? 32 : sizes[0];
  // The order matters: the size is tested against the 64-byte buffer before anything is hashed
  // into it. A size of 48 passes, while 0 or 65 stops here.
  if (!bJoined || cbValue == 0 || cbValue > sizeof hash ||
      !HashJointRequest(pFormats, joint.b, codes[0], cbValue, hash))
    return ReportCouple(OV_ERROR_DATA_FORMAT);
  // The hash is in a stack array, so the caller gets a copy in a blob allocated by the formats
  // object.
  AdapterBlob value;
  if (!pFormats->AllocBlob(&value.b, cbValue))
    return ReportCouple(OV_ERROR_MEMORY);
  memcpy(value.b.data, hash, cbValue);
  // Both blobs are given up only now that nothing more can fail, so the caller receives both
  // buffers or neither.
  const Blob jointOut = joint.Release();
  const Blob valueOut = value.Release();
  *ppJoint = jointOut.data;
  *pdwJoint = jointOut.length;
  *ppValue = valueOut.data;
  *pdwValue = valueOut.length;
  return 0;
}

// The finished signature of a joint request comes at most in a field of
// this size.
const DWORD kCoupleSignatureField = 152;

// Puts a finished signature into a request, by a different route for each key kind. The request is
// checked before the signature, so when both are bad the request's error is the one returned.
DWORD CreateCoupleRequestEnd(const BYTE* pRequest, DWORD dwRequest, const BYTE* pSignature, DWORD dwSignature,
                             BYTE** ppFinished, DWORD* pdwFinished) {
  if (ppFinished == nullptr || pdwFinished == nullptr)
    return ReportCouple(OV_ERROR_BAD_PARAMETER);
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const Blob request = {dwRequest, const_cast<BYTE*>(pRequest)};
  PKIRef<IPKICertificateRequest> decoded;
  if (pRequest == nullptr || dwRequest == 0 || !pFormats->DecodeCertificateRequest(&request, decoded.out()))
    return ReportCouple(OV_ERROR_BAD_PARAMETER);
  DWORD dwKind = 0;
  if (decoded->GetPublicKeyKind(&dwKind) != 0)
    return ReportCouple(OV_ERROR_DATA_FORMAT);
  if (dwKind != PKI_KEY_ECDSA && dwKind != PKI_KEY_NATIONAL)
    return ReportCouple(OV_ERROR_NOT_SUPPORTED);
  // The upper bound holds for both key kinds, and the copy into the fixed field below relies on
  // it.
  if (pSignature == nullptr || dwSignature == 0 || dwSignature > kCoupleSignatureField)
    return ReportCouple(OV_ERROR_BAD_PARAMETER);
  AdapterBlob finished;
  if (dwKind == PKI_KEY_ECDSA) {
    // An ECDSA signature goes in at its exact length, into the request already decoded.
    const Blob value = {dwSignature, const_cast<BYTE*>(pSignature)};
    if (!pFormats->SetRequestValueAndEncode(decoded.get(), &value, &finished.b))
      return ReportCouple(OV_ERROR_DATA_FORMAT);
  } else {
    // A national signature is padded with zeros to the full field: 64 bytes leave 88 zero bytes
    // after them. The call below gets the field's size, not the signature's, and takes the encoded
    // request instead of the decoded one.
    BYTE field[kCoupleSignatureField] = {};
    memcpy(field, pSignature, dwSignature);
    if (!pFormats->ReadCoupleRequestKey(&request, field, sizeof field, &finished.b))
      return ReportCouple(OV_ERROR_DATA_FORMAT);
  }
  const Blob out = finished.Release();
  *ppFinished = out.data;
  *pdwFinished = out.length;
  return 0;
}

}  // namespace

// Has no ECDSA parameters of its own, so the international kind and path are passed a second time
// in their place. Only the new container is handed out.
OV_EXPORT OVErrorCode OVMakeNewCertificate(const OrvelKeyMedia* pKeyMedia, const BYTE* pContainer,
                                           DWORD dwContainerLength, const char* pszPassword, DWORD dwSignKeyType,
                                           DWORD dwSignKind, BOOL bNoSeparateKEPKey, DWORD dwKEPKind,
                                           const char* pszParametersPath, DWORD dwInternational,
                                           DWORD dwInternationalKind, const char* pszInternationalPath,
                                           const OrvelKeyMedia* pNewKeyMedia, const char* pszNewPassword,
                                           BYTE** ppNewContainer, DWORD* pdwNewContainerLength) {
  return OVExport({{pContainer, dwContainerLength}}, [&]() -> DWORD {
    const NewKeyDescription keys = {dwSignKeyType,     dwSignKind,      bNoSeparateKEPKey,   dwKEPKind,
                                    pszParametersPath, dwInternational, dwInternationalKind, pszInternationalPath};
    // The container is asked for by its data pointer; its size must come
    // with it.
    if (ppNewContainer != nullptr && pdwNewContainerLength == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    NewCertificateOutput outputs[] = {{ppNewContainer, pdwNewContainerLength, {0, nullptr}}};
    return MakeNewCertificateForCaller(pKeyMedia, pContainer, dwContainerLength, pszPassword, keys,
                                       keys.dwInternationalKind, keys.pszInternationalPath, pNewKeyMedia,
                                       pszNewPassword, outputs, 1);
  });
}

// Takes the ECDSA kind and path apart from the international ones, and can hand out the
// certificates and the request besides the container.
OV_EXPORT OVErrorCode OVMakeNewCertificateEx(
    const OrvelKeyMedia* pKeyMedia, const BYTE* pContainer, DWORD dwContainerLength, const char* pszPassword,
    DWORD dwSignKeyType, DWORD dwSignKind, BOOL bNoSeparateKEPKey, DWORD dwKEPKind, const char* pszParametersPath,
    DWORD dwInternational, DWORD dwInternationalKind, const char* pszInternationalPath, DWORD dwECDSAKind,
    const char* pszECDSAPath, const OrvelKeyMedia* pNewKeyMedia, const char* pszNewPassword, BYTE** ppNewContainer,
    DWORD* pdwNewContainerLength, BYTE** ppSignCertificate, DWORD* pdwSignCertificateLength,
    BYTE** ppKEPCertificate, DWORD* pdwKEPCertificateLength, BYTE** ppRSACertificate,
    DWORD* pdwRSACertificateLength, BYTE** ppECDSACertificate, DWORD* pdwECDSACertificateLength,
    BYTE** ppRequest, DWORD* pdwRequestLength) {
  return OVExport({{pContainer, dwContainerLength}}, [&]() -> DWORD {
    const NewKeyDescription keys = {dwSignKeyType,     dwSignKind,      bNoSeparateKEPKey,   dwKEPKind,
                                    pszParametersPath, dwInternational, dwInternationalKind, pszInternationalPath};
    // The rows carry no labels, so their order is what tells the outputs apart. The container
    // stays first, as it is the single row OVMakeNewCertificate passes.
    NewCertificateOutput outputs[] = {{ppNewContainer, pdwNewContainerLength, {0, nullptr}},
                            {ppSignCertificate, pdwSignCertificateLength, {0, nullptr}},
                            {ppKEPCertificate, pdwKEPCertificateLength, {0, nullptr}},
                            {ppRSACertificate, pdwRSACertificateLength, {0, nullptr}},
                            {ppECDSACertificate, pdwECDSACertificateLength, {0, nullptr}},
                            {ppRequest, pdwRequestLength, {0, nullptr}}};
    return MakeNewCertificateForCaller(pKeyMedia, pContainer, dwContainerLength, pszPassword, keys, dwECDSAKind,
                                       pszECDSAPath, pNewKeyMedia, pszNewPassword, outputs,
                                       sizeof outputs / sizeof outputs[0]);
  });
}

// Works on the key currently read, so it takes no medium, container or password and returns
// nothing but the code.
OV_EXPORT OVErrorCode OVMakeNewOwnCertificate(DWORD dwSignKeyType, DWORD dwSignKind, BOOL bNoSeparateKEPKey,
                                              DWORD dwKEPKind, const char* pszParametersPath,
                                              DWORD dwInternational, DWORD dwInternationalKind,
                                              const char* pszInternationalPath) {
  return OVExport([&]() -> DWORD {
    const NewKeyDescription keys = {dwSignKeyType,     dwSignKind,      bNoSeparateKEPKey,   dwKEPKind,
                                    pszParametersPath, dwInternational, dwInternationalKind, pszInternationalPath};
    return MakeNewOwnCertificate(keys);
  });
}

// Nothing is kept between the two steps: the caller has to carry the joint request, together with
// the signature made over the returned value, to OVCreateCREnd.
OV_EXPORT OVErrorCode OVCreateCoupleCRBegin(const BYTE* pFirstRequest, DWORD dwFirstRequestLength,
                                            const BYTE* pSecondRequest, DWORD dwSecondRequestLength,
                                            BYTE** ppJointRequest, DWORD* pdwJointRequestLength, BYTE** ppValue,
                                            DWORD* pdwValueLength) {
  return OVExport({{pFirstRequest, dwFirstRequestLength}, {pSecondRequest, dwSecondRequestLength}}, [&]() -> DWORD {
    return CreateCoupleRequestBegin(pFirstRequest, dwFirstRequestLength, pSecondRequest, dwSecondRequestLength,
                                    ppJointRequest, pdwJointRequestLength, ppValue, pdwValueLength);
  });
}

// The result depends on the arguments alone, so the request must be passed in again in full.
OV_EXPORT OVErrorCode OVCreateCREnd(const BYTE* pRequest, DWORD dwRequestLength, const BYTE* pSignature,
                                    DWORD dwSignatureLength, BYTE** ppRequest, DWORD* pdwRequestLength) {
  return OVExport({{pRequest, dwRequestLength}, {pSignature, dwSignatureLength}}, [&]() -> DWORD {
    return CreateCoupleRequestEnd(pRequest, dwRequestLength, pSignature, dwSignatureLength, ppRequest,
                                  pdwRequestLength);
  });
}
