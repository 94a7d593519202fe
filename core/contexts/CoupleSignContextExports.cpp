// ov: own unit (file-local names shared with other files)
// Two-party signing on key contexts: the first step of either party makes
// a couple-sign context, registered as a child of the key context's owner
// until OVCtxFreeCoupleSign; the second steps continue it by its handle.
// The protocol and its state are the couple-sign context's own.

#include "contexts/ContextFrames.h"
#include "contexts/CoupleSignContext.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "frame/FrameText.h"

namespace {

const char* CoupleText() {
  return OV_TEXT("Виникла помилка при створенні парного підпису");
}

// A message a step handed out, freed unless it reaches the caller.
struct StepMessage {
  BYTE* p = nullptr;
  DWORD dwLength = 0;
  StepMessage() = default;
  StepMessage(const StepMessage&) = delete;
  StepMessage& operator=(const StepMessage&) = delete;
  ~StepMessage() { FormatsFreeMemory(p); }
  void HandTo(BYTE** pp, DWORD* pdw) {
    *pp = p;
    *pdw = dwLength;
    p = nullptr;
  }
};

// Step 1 of either party: a new couple-sign context of the key context's
// owner, its step run with the key context, then registered; nothing is
// left behind when any of it fails.
template <class Step>
DWORD CreateCoupleSign(void* hKeyContext, BYTE** ppMessage, DWORD* pdwLength, void** phCoupleSign, Step&& step) {
  return CtxExport([&]() -> DWORD {
    if (ppMessage == nullptr || pdwLength == nullptr || phCoupleSign == nullptr)
      return CtxFail(CoupleText(), OV_ERROR_BAD_PARAMETER);
    return WithChild<OVPrivateKeyContext>(
        PrivateKeyContextRegistry, OVContext::kKeyTable, hKeyContext, CoupleText(),
        [&](OVContext& owner, OVPrivateKeyContext& keyContext) -> DWORD {
          StepMessage message;
          const DWORD r = CreateChild<OVCoupleSignContext>(
              CoupleSignContextRegistry, OVContext::kCoupleSignTable, owner, phCoupleSign, CoupleText(),
              [&](OVCoupleSignContext& couple) { return step(couple, keyContext, message); });
          if (r == 0)
            message.HandTo(ppMessage, pdwLength);
          return r;
        });
  });
}

// Step 2 of either party on a registered couple-sign context.
template <class Step>
DWORD ContinueCoupleSign(void* hCoupleSign, Step&& step) {
  return WithChild<OVCoupleSignContext>(CoupleSignContextRegistry, OVContext::kCoupleSignTable, hCoupleSign,
                                        CoupleText(), step);
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxClientCreateCoupleSignStep1(void* hKeyContext, ULONGLONG qwAlgorithm, BYTE** ppMessage,
                                                       DWORD* pdwMessageLength, void** phCoupleSign) {
  return CreateCoupleSign(hKeyContext, ppMessage, pdwMessageLength, phCoupleSign,
                          [&](OVCoupleSignContext& couple, OVPrivateKeyContext& key, StepMessage& message) {
                            return couple.ClientCreateStep1(&key, DWORD(qwAlgorithm), &message.p,
                                                            &message.dwLength);
                          });
}

OV_EXPORT OVErrorCode OVCtxServerCreateCoupleSignStep1(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                                       DWORD dwHashLength, const BYTE* pClientMessage,
                                                       DWORD dwClientMessageLength, BYTE** ppServerMessage,
                                                       DWORD* pdwServerMessageLength, void** phCoupleSign) {
  return CreateCoupleSign(hKeyContext, ppServerMessage, pdwServerMessageLength, phCoupleSign,
                          [&](OVCoupleSignContext& couple, OVPrivateKeyContext& key, StepMessage& message) {
                            return couple.ServerCreateStep1(&key, DWORD(qwAlgorithm), pHash, dwHashLength,
                                                            pClientMessage, dwClientMessageLength, &message.p,
                                                            &message.dwLength);
                          });
}

OV_EXPORT OVErrorCode OVCtxClientCreateCoupleSignStep2(void* hCoupleSign, const BYTE* pServerMessage,
                                                       DWORD dwServerMessageLength, BYTE** ppClientMessage,
                                                       DWORD* pdwClientMessageLength) {
  return ContinueCoupleSign(hCoupleSign, [&](OVContext&, OVCoupleSignContext& couple) -> DWORD {
    return couple.ClientCreateStep2(pServerMessage, dwServerMessageLength, ppClientMessage, pdwClientMessageLength);
  });
}

// The signature value's form follows the owner's EncodeECDSASignValue for
// ECDSA; a national signature has one form only.
OV_EXPORT OVErrorCode OVCtxServerCreateCoupleSignStep2(void* hCoupleSign, const BYTE* pClientMessage,
                                                       DWORD dwClientMessageLength, BYTE** ppSignature,
                                                       DWORD* pdwSignatureLength) {
  return ContinueCoupleSign(hCoupleSign, [&](OVContext& owner, OVCoupleSignContext& couple) -> DWORD {
    const DWORD dwEncode =
        couple.GetAlgorithm() == OVCoupleSignContext::kAlgorithmECDSA ? owner.GetEncodeECDSASignValue() : 0;
    return couple.ServerCreateStep2(pClientMessage, dwClientMessageLength, dwEncode, ppSignature,
                                    pdwSignatureLength);
  });
}

OV_EXPORT OVErrorCode OVCtxServerCreateCoupleSignStep2Ex(void* hCoupleSign, const BYTE* pClientMessage,
                                                         DWORD dwClientMessageLength, DWORD dwEncode,
                                                         BYTE** ppSignature, DWORD* pdwSignatureLength) {
  return ContinueCoupleSign(hCoupleSign, [&](OVContext&, OVCoupleSignContext& couple) -> DWORD {
    return couple.ServerCreateStep2(pClientMessage, dwClientMessageLength, dwEncode, ppSignature,
                                    pdwSignatureLength);
  });
}

// The joint public key of a request: a couple-sign context for this call
// only, so no handle is left behind.
OV_EXPORT OVErrorCode OVCtxServerCreateCoupleCRBegin(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwHashKind,
                                                     const BYTE* pClientData, DWORD dwClientDataLength,
                                                     BYTE** ppRequest, DWORD* pdwRequestLength, BYTE** ppHash,
                                                     DWORD* pdwHashLength) {
  const char* pszText = OV_TEXT("Виникла помилка при створенні відкритого ключа парного підпису");
  return WithChild<OVPrivateKeyContext>(
      PrivateKeyContextRegistry, OVContext::kKeyTable, hKeyContext, pszText,
      [&](OVContext& owner, OVPrivateKeyContext& keyContext) -> DWORD {
        OVCoupleSignContext* pCouple = new (std::nothrow) OVCoupleSignContext(&owner);
        if (pCouple == nullptr)
          return CtxFail(pszText, OV_ERROR_MEMORY);
        pCouple->AddRef();
        CtxHold hold{pCouple};
        return pCouple->ServerCreateCRBegin(&keyContext, DWORD(qwAlgorithm), dwHashKind, pClientData,
                                            dwClientDataLength, ppRequest, pdwRequestLength, ppHash,
                                            pdwHashLength);
      });
}

OV_EXPORT void OVCtxFreeCoupleSign(void* hCoupleSign) {
  ReleaseChild(CoupleSignContextRegistry, OVContext::kCoupleSignTable, hCoupleSign);
}
