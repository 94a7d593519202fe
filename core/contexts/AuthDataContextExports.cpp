// Authentication data on a key context: the client envelopes the server's
// challenge to the server's certificate with its own key-agreement key and
// names itself as the originator; the server develops it with its key,
// compares it with the challenge it issued and learns who the client is.

#include "SecureCompare.h"
#include "certificates/CertificateCheck.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "contexts/ContextKeyFrame.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"

namespace {

using CertificateHold = ov::RefHolder<IPKICertificate>;

const char* CreateText() {
  return OV_TEXT("Виникла помилка при створенні даних автентифікації");
}
const char* CheckText() {
  return OV_TEXT("Виникла помилка при перевірці даних автентифікації");
}
const char* NoDataText() {
  return OV_TEXT("Дані автентифікації не вказано");
}

// Given bytes: a pointer and a length the adapter's blobs can carry.
bool Given(const BYTE* pData, ULONGLONG qwLength) {
  return pData != nullptr && qwLength != 0 && qwLength <= 0xFFFFFFFFULL;
}

Blob InputBlob(const BYTE* pData, ULONGLONG qwLength) {
  return {DWORD(qwLength), const_cast<BYTE*>(pData)};
}

// An argument test of these exports: the sentence alone, 2.
DWORD RefuseArgument(const char* pszText) {
  ReportError(pszText, 0, FALSE);
  return OV_ERROR_BAD_PARAMETER;
}

DWORD Reported(const char* pszText, DWORD dwCode) {
  return dwCode == 0 ? 0 : CtxFail(pszText, dwCode);
}

// The own certificate must agree keys by DSTU 4145 (itself or its linked
// key-agreement certificate) and name an envelope algorithm: 0, or 50
// reported.
DWORD AgreementAlgorithm(IPKICertificate* pCertificate, DWORD* pdwAlgorithm) {
  CertificateHold hold;
  IPKICertificate* pAgreement = KeyAgreementCertificateOf(pCertificate, hold);
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats != nullptr && pAgreement != nullptr && pFormats->CertificateHasKeyUsage(16, pAgreement) &&
      GetEnvelopKeyAgreementAlgorithm(pCertificate, pdwAlgorithm))
    return 0;
  return CtxFail(OV_TEXT("Виникла помилка при створенні даних автентифікації. Зчитаний особистий ключ не містить "
                         "сертифіката призначеного для протоколу розподілу ключів для алгоритму ДСТУ 4145"),
                 OV_ERROR_BAD_CERTIFICATE);
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxCreateAuthData(void* hKeyContext, const BYTE* pServerCertificate,
                                          ULONGLONG qwServerCertificateLength, const BYTE* pChallenge,
                                          ULONGLONG qwChallengeLength, BYTE** ppAuthData,
                                          ULONGLONG* pqwAuthDataLength) {
  return CtxExport([&]() -> DWORD {
    if (!Given(pServerCertificate, qwServerCertificateLength))
      return RefuseArgument(OV_TEXT("Сертифікат сервера автентифікації не вказано"));
    if (!Given(pChallenge, qwChallengeLength))
      return RefuseArgument(NoDataText());
    if (ppAuthData == nullptr || pqwAuthDataLength == nullptr)
      return CtxFail(CreateText(), OV_ERROR_BAD_PARAMETER);
    return WithSigningKey(hKeyContext, CreateText(), false, [&](const CtxSigningKey& key) -> DWORD {
      IPKIPrivateKey* pKey = key.scope.key.Key();
      IPKICertificate* pCertificate = key.scope.key.Certificate();
      DWORD dwAlgorithm = 0;
      if (DWORD r = AgreementAlgorithm(pCertificate, &dwAlgorithm))
        return r;
      SPKIFormats* pFormats = key.owner.GetPKIFormats();
      const Blob der = InputBlob(pServerCertificate, qwServerCertificateLength);
      CertificateHold server;
      if (pFormats == nullptr || !pFormats->DecodeCertificate(&der, server.out()) || !server) {
        CtxFail(OV_TEXT("Виникла помилка при розборі сертифіката сервера"), OV_ERROR_DATA_FORMAT);
        return OV_ERROR_BAD_PARAMETER;
      }
      IPKICertificate* pSlot = server.get();
      if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pSlot, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
        return CtxFail(OV_TEXT("Виникла помилка при перевірці сертифіката сервера"), r);
      // Not signed: the key agreement with the client's own key is what
      // proves the key; the originator certificate names the client.
      EnvelopeOptions options = {};
      options.pKey = pKey;
      options.pCertificate = pCertificate;
      options.bAddCertificate = TRUE;
      options.qwHashKind = 1;
      options.dwAlgorithm = dwAlgorithm;
      const Blob challenge = InputBlob(pChallenge, qwChallengeLength);
      ov::RefHolder<IPKIEnvelopedData> envelope;
      AdapterBlob out(pFormats);
      DWORD r = MakeEnvelopedData(&challenge, options, envelope.out());
      if (r == 0)
        r = AddEnvelopeRecipient(envelope.get(), server.get());
      if (r == 0)
        r = FinishEnvelopedData(envelope.get(), &out.b);
      if (r != 0)
        return CtxFail(CreateText(), r);
      const Blob made = out.Release();
      *ppAuthData = made.data;
      *pqwAuthDataLength = made.length;
      return 0;
    });
  });
}

OV_EXPORT OVErrorCode OVCtxCheckAuthData(void* hKeyContext, const BYTE* pChallenge, ULONGLONG qwChallengeLength,
                                         const BYTE* pAuthData, ULONGLONG qwAuthDataLength,
                                         OrvelCertificateInfoEx** ppClientInfo, BYTE** ppClientCertificate,
                                         ULONGLONG* pqwClientCertificateLength) {
  return CtxExport([&]() -> DWORD {
    if (!Given(pChallenge, qwChallengeLength) || !Given(pAuthData, qwAuthDataLength))
      return RefuseArgument(NoDataText());
    return WithSigningKey(hKeyContext, CheckText(), false, [&](const CtxSigningKey& key) -> DWORD {
      IPKIPrivateKey* pKey = key.scope.key.Key();
      IPKICertificate* pCertificate = key.scope.key.Certificate();
      const Blob data = InputBlob(pAuthData, qwAuthDataLength);
      BOOL bRecipient = FALSE;
      if (DWORD r = IsEnvelopedDataRecipient(&data, pCertificate, &bRecipient, nullptr, nullptr))
        return CtxFail(CheckText(), r);
      if (!bRecipient)
        return CtxFail(CheckText(), OV_ERROR_NOT_A_RECIPIENT);
      AdapterBlob content(key.owner.GetPKIFormats());
      BOOL bSigned = FALSE, bDynamicKey = FALSE;
      CertificateHold client;
      DevelopOutputs out = {};
      out.pContent = &content.b;
      out.pbSigned = &bSigned;
      out.ppSender = client.out();
      out.pbDynamicKey = &bDynamicKey;
      if (DWORD r = DevelopDataWithKey(&data, pKey, pCertificate, out, nullptr, nullptr, 0))
        return CtxFail(CheckText(), r);
      // Only the client's own key-agreement key proves its key: a signed
      // content, a one-time key or no named client does not. The
      // comparison takes the same time wherever the bytes differ.
      const bool bSame = content.b.length == qwChallengeLength &&
                         ov::SecureEqual(content.b.data, pChallenge, content.b.length);
      if (bSigned || bDynamicKey || !client || !bSame)
        return CtxFail(CheckText(), OV_ERROR_AUTHENTICATION_DATA);
      DWORD dwLength = 0;
      BYTE** ppData = ppClientCertificate != nullptr && pqwClientCertificateLength != nullptr ? ppClientCertificate
                                                                                              : nullptr;
      const DWORD r = key.owner.GetCertificateInfoExAndData(client.get(), ppClientInfo, ppData,
                                                            ppData != nullptr ? &dwLength : nullptr);
      if (r == 0 && ppData != nullptr)
        *pqwClientCertificateLength = dwLength;
      return Reported(CheckText(), r);
    });
  });
}
