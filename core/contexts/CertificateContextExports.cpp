// The exports of a key context's certificates and registration data at the
// authority (status change, new own certificates, device certificates, the
// registration data and the remote signing server's registration token),
// and those that describe a certificate or certificate request on a library
// context. The key context's key and own certificate go where the
// library-wide forms take the current key's; the bodies are theirs.

#include "RefHolder.h"
#include "certificates/RequestInfoRecords.h"
#include "certificates/cmp/CMPNewCertificates.h"
#include "certificates/cmp/CMPRegistration.h"
#include "contexts/ContextFrames.h"
#include "contexts/ContextKeyFrame.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/SPKIFormats.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/FrameText.h"
#include "keys/KeyExportSupport.h"
#include "keys/OwnCertificateRenewal.h"

namespace {

// The renewals, the status change and the inner key check of OVCtxMakeDeviceCertificate pass this
// one sentence to the key frame.
const char* StatusText() { return OV_TEXT("Виникла помилка при зміні статуса власного сертифіката"); }

// The request input pairs of the C forms as the CMP client's blobs; a pair
// without data is absent.
struct RequestInputs {
  // Storage for the entries that pointers refers to. Those pointers lead into this same object, so
  // a copy of the struct would still point at the blobs of the original; build it in place and
  // keep it alive until the call that reads it returns.
  Blob blobs[kNewCertificateSlots] = {};
  // What the callee receives: a null entry means no request for that slot, whatever its length
  // says.
  const Blob* pointers[kNewCertificateSlots] = {nullptr, nullptr, nullptr, nullptr};
  RequestInputs(const BYTE* const data[kNewCertificateSlots], const DWORD lengths[kNewCertificateSlots]) {
    for (DWORD i = 0; i < kNewCertificateSlots; ++i) {
      // Only the pointer decides. With data {sign, null, rsa, null} and lengths {300, 0, 500, 0},
      // pointers becomes {&blobs[0], null, &blobs[2], null}: a gap keeps its place and later
      // requests do not move up. A non-null pointer with length 0 still counts as present, as an
      // empty blob.
      if (data[i] == nullptr)
        continue;
      // The bytes are not copied, so the caller's buffers must stay valid for the whole call. The
      // cast is there because Blob holds a non-const pointer.
      blobs[i] = {lengths[i], const_cast<BYTE*>(data[i])};
      pointers[i] = &blobs[i];
    }
  }
};

// The renewal of the own certificates on the key context, after the key check.
DWORD RenewOwnCertificate(void* hKeyContext, OwnCertificateRenewal& renewal) {
  // The renewal is captured by reference, so the key context works on the caller's own object with
  // the output pointers in it.
  return WithSigningKey(hKeyContext, StatusText(), false, [&](const CtxSigningKey& k) {
    return k.keyContext.MakeNewOwnCertificate(renewal);
  });
}

}  // namespace

// Kind and reason go on unchecked; judging their values is left to the key context's method.
OV_EXPORT OVErrorCode OVCtxChangeOwnCertificatesStatus(void* hKeyContext, DWORD dwRequestKind, DWORD dwReasonIndex) {
  return WithSigningKey(hKeyContext, StatusText(), false, [&](const CtxSigningKey& k) {
    return k.keyContext.ChangeOwnCertificatesStatus(dwRequestKind, dwReasonIndex);
  });
}

OV_EXPORT OVErrorCode OVCtxMakeNewOwnCertificate(void* hKeyContext, DWORD dwSignKeyType, DWORD dwSignKind,
                                                 BOOL bNoSeparateKEPKey, DWORD dwKEPKind,
                                                 const char* pszParametersPath, DWORD dwInternational,
                                                 DWORD dwInternationalKind, const char* pszInternationalPath) {
  // Only the eight key settings go in: this form has no ECDSA settings and no place for the
  // request or the new certificates, unlike the Ex form below. The braces fill the settings by
  // position, so their order must follow the struct.
  OwnCertificateRenewal renewal =
      PlainRenewal({dwSignKeyType, dwSignKind, bNoSeparateKEPKey, dwKEPKind, pszParametersPath, dwInternational,
                    dwInternationalKind, pszInternationalPath});
  return RenewOwnCertificate(hKeyContext, renewal);
}

OV_EXPORT OVErrorCode OVCtxMakeNewOwnCertificateEx(
    void* hKeyContext, DWORD dwSignKeyType, DWORD dwSignKind, BOOL bNoSeparateKEPKey, DWORD dwKEPKind,
    const char* pszParametersPath, DWORD dwInternational, DWORD dwInternationalKind,
    const char* pszInternationalPath, DWORD dwECDSAKind, const char* pszECDSAPath, BYTE** ppRequest,
    DWORD* pdwRequestLength, BYTE** ppSignCertificate, DWORD* pdwSignCertificateLength, BYTE** ppKEPCertificate,
    DWORD* pdwKEPCertificateLength, BYTE** ppRSACertificate, DWORD* pdwRSACertificateLength,
    BYTE** ppECDSACertificate, DWORD* pdwECDSACertificateLength) {
  OwnCertificateRenewal renewal;
  // Filled by position, in the same order as in the plain form above. Several neighbours are
  // DWORDs, so two swapped values would still compile.
  renewal.keys = {dwSignKeyType,     dwSignKind,      bNoSeparateKEPKey,   dwKEPKind,
                  pszParametersPath, dwInternational, dwInternationalKind, pszInternationalPath};
  renewal.dwECDSAKind = dwECDSAKind;
  renewal.pszECDSAPath = pszECDSAPath;
  // Each output is the caller's pointer, the caller's length and an empty blob of the library's
  // own to start with.
  renewal.request = {ppRequest, pdwRequestLength, {0, nullptr}};
  // The slots are addressed by constant here, so these four lines may stand in any order, unlike
  // the positional arrays of the request forms.
  renewal.certificates[kNewSignCertificate] = {ppSignCertificate, pdwSignCertificateLength, {0, nullptr}};
  renewal.certificates[kNewKEPCertificate] = {ppKEPCertificate, pdwKEPCertificateLength, {0, nullptr}};
  renewal.certificates[kNewRSACertificate] = {ppRSACertificate, pdwRSACertificateLength, {0, nullptr}};
  renewal.certificates[kNewECDSACertificate] = {ppECDSACertificate, pdwECDSACertificateLength, {0, nullptr}};
  return RenewOwnCertificate(hKeyContext, renewal);
}

OV_EXPORT OVErrorCode OVCtxMakeNewOwnCertificateWithCR(void* hKeyContext, const BYTE* pSignRequest,
                                                       DWORD dwSignRequestLength, const BYTE* pKEPRequest,
                                                       DWORD dwKEPRequestLength, const BYTE* pRSARequest,
                                                       DWORD dwRSARequestLength, const BYTE* pECDSARequest,
                                                       DWORD dwECDSARequestLength) {
  // The position is the meaning: signature, KEP, RSA, ECDSA. The data and the lengths must keep
  // the same order, or a request would be paired with another one's length.
  const BYTE* const data[kNewCertificateSlots] = {pSignRequest, pKEPRequest, pRSARequest, pECDSARequest};
  const DWORD lengths[kNewCertificateSlots] = {dwSignRequestLength, dwKEPRequestLength, dwRSARequestLength,
                                               dwECDSARequestLength};
  // Lives on this frame, which outlasts the lambda below, so the pointers taken from it hold while
  // the key context reads them.
  RequestInputs requests(data, lengths);
  return WithSigningKey(hKeyContext, StatusText(), false, [&](const CtxSigningKey& k) {
    return k.keyContext.MakeNewOwnCertificateWithCR(requests.pointers);
  });
}

OV_EXPORT OVErrorCode OVCtxMakeDeviceCertificate(
    void* hKeyContext, const char* pszCommonName, const BYTE* pSignRequest, DWORD dwSignRequestLength,
    const BYTE* pKEPRequest, DWORD dwKEPRequestLength, const BYTE* pRSARequest, DWORD dwRSARequestLength,
    const BYTE* pECDSARequest, DWORD dwECDSARequestLength, const char* pszAddress, const char* pszPort,
    BYTE** ppSignCertificate, DWORD* pdwSignCertificateLength, BYTE** ppKEPCertificate,
    DWORD* pdwKEPCertificateLength, BYTE** ppRSACertificate, DWORD* pdwRSACertificateLength,
    BYTE** ppECDSACertificate, DWORD* pdwECDSACertificateLength) {
  // Same slot order as in OVCtxMakeNewOwnCertificateWithCR, and the outputs further down follow it
  // too, so request i and certificate i belong together.
  const BYTE* const data[kNewCertificateSlots] = {pSignRequest, pKEPRequest, pRSARequest, pECDSARequest};
  const DWORD lengths[kNewCertificateSlots] = {dwSignRequestLength, dwKEPRequestLength, dwRSARequestLength,
                                               dwECDSARequestLength};
  RequestInputs requests(data, lengths);
  // MakeDeviceCertificate is a free function, not a method of the key context, so the owner is
  // found first and the signing key is then taken under it. The two steps carry different
  // sentences: this one speaks of forming new certificates, the inner one of the status change.
  return WithChildOwner(
      PrivateKeyContextRegistry, hKeyContext, OV_TEXT("Виникла помилка при формуванні нових сертифікатів"),
      [&](OVContext& owner, void* hChild) -> DWORD {
        return WithOwnedSigningKey(owner, hChild, StatusText(), false, [&](const CtxSigningKey& k) -> DWORD {
          // One record for each slot, in the order of the requests. They stay local until the call
          // has succeeded.
          NewCertificateOutput outputs[kNewCertificateSlots] = {
              {ppSignCertificate, pdwSignCertificateLength, {0, nullptr}},
              {ppKEPCertificate, pdwKEPCertificateLength, {0, nullptr}},
              {ppRSACertificate, pdwRSACertificateLength, {0, nullptr}},
              {ppECDSACertificate, pdwECDSACertificateLength, {0, nullptr}}};
          Blob* targets[kNewCertificateSlots] = {};
          // MakeDeviceCertificate gets only these blob pointers and never sees the caller's own
          // output pointers. They come from outputs, which therefore has to outlive the call.
          for (DWORD i = 0; i < kNewCertificateSlots; ++i)
            targets[i] = outputs[i].Target();
          // The key and the certificate are both asked for with usage 0, so that they are chosen
          // by the same rule; changing one means changing the other.
          const DWORD r = MakeDeviceCertificate(pszCommonName, requests.pointers, pszAddress, pszPort,
                                                k.keyContext.GetPrivateKeyForUsage(0),
                                                k.keyContext.GetCertificateForUsage(0), targets, nullptr, nullptr,
                                                nullptr);
          // Handing out waits for the result of the whole call, so after a failure no certificate
          // is passed to the caller from here.
          if (r == 0)
            for (NewCertificateOutput& o : outputs)
              o.HandOut();
          return r;
        });
      });
}

OV_EXPORT OVErrorCode OVCtxGetOwnOrvelParams(void* hKeyContext, OrvelParams** ppParams) {
  return WithSigningKey(hKeyContext, OV_TEXT("Виникла помилка при отриманні реєстраційних даних користувача з БД ЦСК"),
                        false, [&](const CtxSigningKey& k) {
                          // The silent setting is read at the time of the call and passed down as
                          // an argument.
                          return k.keyContext.GetOwnOrvelParams(ppParams, IsExportSilent());
                        });
}

OV_EXPORT OVErrorCode OVCtxModifyOwnOrvelParams(void* hKeyContext, const char* pszPhone, const char* pszEMail) {
  return WithSigningKey(hKeyContext, OV_TEXT("Виникла помилка при зміні реєстраційних даних користувача"), false,
                        [&](const CtxSigningKey& k) { return k.keyContext.ModifyOwnOrvelParams(pszPhone, pszEMail); });
}

OV_EXPORT void OVCtxFreeOrvelParams(void* hContext, OrvelParams* pParams) {
  OVGuardVoid([&] {
    // Comes before any lookup, because both registries are used below.
    if (!CtxRegistriesReady())
      return;
    // Only a library context or a key context hands out registration data.
    OVObject* pOwner = hContext == nullptr ? nullptr : ContextRegistry()->AcquireItem(hContext);
    // Second try: the handle was not a library context, so it may be a key context, whose owner is
    // then the one to hold.
    if (pOwner == nullptr && hContext != nullptr)
      pOwner = PrivateKeyContextRegistry()->FindOwner(hContext);
    // A handle that neither registry knows leaves the record untouched. A null handle is let
    // through with no owner, so the record can also be freed without a context.
    if (pOwner == nullptr && hContext != nullptr)
      return;
    // Keeps the owner that was found until the record has been freed; with a null handle pOwner is
    // null here.
    CtxHold hold{pOwner};
    // The record carries the operator's pass phrase: the library-wide free
    // wipes it first.
    OVFreeOrvelParams(pParams);
  });
}

OV_EXPORT OVErrorCode OVCtxGetRemsigClientRegistrationToken(void* hKeyContext, DWORD dwValue, const char* pszClientID,
                                                            char** ppszToken) {
  return WithSigningKey(
      hKeyContext, OV_TEXT("Виникла помилка при отриманні токену реєстрації користувача на сервері підпису"), false,
      [&](const CtxSigningKey& k) {
        // As with device certificates, key and certificate are both taken for usage 0.
        return GetRemsigRegistrationToken(k.keyContext.GetPrivateKeyForUsage(0), k.keyContext.GetCertificateForUsage(0),
                                          nullptr, nullptr, nullptr, dwValue, pszClientID, ppszToken, FALSE, nullptr,
                                          nullptr);
      });
}

OV_EXPORT OVErrorCode OVCtxParseCertificateEx(void* hContext, const BYTE* pCertificate, DWORD dwCertificateLength,
                                              OrvelCertificateInfoEx** ppInfo) {
  const char* pszText = OV_TEXT("Виникла помилка при розборі сертифіката");
  return WithLibraryContext(hContext, pszText, [&](OVContext& context) -> DWORD {
    // Only wraps the caller's pointer and length; neither is looked at before the test below.
    const Blob encoded = {dwCertificateLength, const_cast<BYTE*>(pCertificate)};
    IPKICertificate* pDecoded = nullptr;
    // The order matters: null or empty input is turned away before the decoder is called. A call
    // that reports success but gives no certificate counts as a format failure as well.
    if (pCertificate == nullptr || dwCertificateLength == 0 ||
        !context.GetPKIFormats()->DecodeCertificate(&encoded, &pDecoded) || pDecoded == nullptr)
      return CtxFail(pszText, OV_ERROR_DATA_FORMAT);
    // Takes over the decoded certificate, so it is released on both returns below; pDecoded may be
    // used only while this holder lives.
    ov::RefHolder<IPKICertificate> certificate(pDecoded);
    // Without ppInfo the call only tells whether the bytes decode as a certificate. Failing to
    // describe a decoded certificate gives a different code from failing to decode it.
    if (ppInfo != nullptr && !context.GetCertificateInfoEx(pDecoded, ppInfo))
      return CtxFail(pszText, OV_ERROR_BAD_CERTIFICATE);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCtxGetCRInfo(void* hContext, const BYTE* pRequest, DWORD dwRequestLength,
                                     OrvelRequestInfo** ppInfo) {
  // The context itself is not used by the body; the handle only has to pass WithLibraryContext.
  return WithLibraryContext(hContext, OV_TEXT("Виникла помилка при розборі запиту на формування сертифіката"),
                            [&](OVContext&) { return GetCertificateRequestInfo(pRequest, dwRequestLength, ppInfo); });
}

OV_EXPORT void OVCtxFreeCRInfo(void* hContext, OrvelRequestInfo* pInfo) {
  OVGuardVoid([&] {
    if (!CtxRegistriesReady())
      return;
    // Without a handle there is no owner to look up or hold, so the record goes straight to the
    // library-wide free.
    if (hContext == nullptr) {
      FreeCertificateRequestInfo(pInfo);
      return;
    }
    // Accepts more kinds of handle than OVCtxFreeOrvelParams does: a hash context, for example,
    // leads to its library context. An unknown handle leaves the record as it is.
    OVContext* pOwner = CtxOwnerOf(hContext);
    if (pOwner == nullptr)
      return;
    // The owner is held while the record is examined and freed.
    CtxHold hold{pOwner};
    // A record never filled was never the library's to free.
    if (pInfo != nullptr && pInfo->isFilled != 0)
      FreeCertificateRequestInfo(pInfo);
  });
}
