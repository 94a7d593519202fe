// ov: own unit (file-local names shared with other files)
// Authentication data on a key context: the client signs the server's
// challenge and envelopes it to the server's certificate with its own
// key-agreement key; the server develops it with its key, compares it with
// the challenge it issued and learns from the signature who the client is.

#include <cstddef>
#include <cstring>

#include "SecureCompare.h"
#include "certificates/CertificateCheck.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/signing/SignedDataBuilder.h"
#include "contexts/ContextBlobs.h"
#include "contexts/ContextKeyFrame.h"
#include "formats/AdapterBlob.h"
#include "formats/FormatsStartup.h"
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

// Given bytes: a pointer and a length.
bool Given(const BYTE* pData, ULONGLONG qwLength) {
  return pData != nullptr && qwLength != 0;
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

// The curve of a certificate's national key; false when it has none.
bool NationalCurveOf(IPKICertificate* pCertificate, PKIDSTU4145Curve* pCurve) {
  BYTE publicKey[PKI_NATIONAL_KEY_MAX];
  DWORD dwLength = sizeof publicKey;
  ov::RefHolder<IPKIKeyParameters> parameters;
  *pCurve = {};
  return pCertificate != nullptr && pCertificate->GetNationalPublicKey(publicKey, &dwLength, parameters.out()) == 0 &&
         parameters && parameters->GetParameters(pCurve, nullptr, nullptr) == 0;
}

// Whether the client's key-agreement key agrees a key with the server's
// certificate: both on one curve (however it is named). A server that
// cannot is refused, not reached through a one-time key.
bool KeysAgree(IPKICertificate* pCertificate, IPKICertificate* pServer) {
  CertificateHold ownHold, serverHold;
  PKIDSTU4145Curve own, server;
  return NationalCurveOf(KeyAgreementCertificateOf(pCertificate, ownHold), &own) &&
         NationalCurveOf(KeyAgreementCertificateOf(pServer, serverHold), &server) &&
         memcmp(&own, &server, offsetof(PKIDSTU4145Curve, oid)) == 0;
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
      const Blob der = CtxInputBlob(pServerCertificate, qwServerCertificateLength);
      CertificateHold server;
      if (pFormats == nullptr || !pFormats->DecodeCertificate(&der, server.out()) || !server) {
        CtxFail(OV_TEXT("Виникла помилка при розборі сертифіката сервера"), OV_ERROR_DATA_FORMAT);
        return OV_ERROR_BAD_PARAMETER;
      }
      if (!KeysAgree(pCertificate, server.get()))
        return CtxFail(CreateText(), OV_ERROR_DATA_FORMAT);
      IPKICertificate* pSlot = server.get();
      if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pSlot, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
        return CtxFail(OV_TEXT("Виникла помилка при перевірці сертифіката сервера"), r);
      // Signed by the client, its certificate inside: the formats library
      // names the sender's key-agreement key in an envelope as it names a
      // one-time key, so only the signature tells the server who made it.
      EnvelopeOptions options = {};
      options.bSign = TRUE;
      options.pKey = pKey;
      options.pCertificate = pCertificate;
      options.bAddCertificate = TRUE;
      options.qwHashKind = 1;
      options.dwAlgorithm = dwAlgorithm;
      if (!GetSignHashAlgorithm(pCertificate, &options.qwHashKind, &options.dwHashSize, FALSE))
        return CtxFail(CreateText(), OV_ERROR_BAD_CERTIFICATE);
      const Blob challenge = CtxInputBlob(pChallenge, qwChallengeLength);
      ov::RefHolder<IPKIEnvelopedData> envelope;
      AdapterBlob out(pFormats);
      DWORD r = MakeEnvelopedData(&challenge, options, envelope.out());
      if (r == 0)
        r = AddEnvelopeRecipient(envelope.get(), server.get());
      if (r == 0)
        r = FinishEnvelopedData(envelope.get(), &out.b);
      if (r != 0)
        return CtxFail(CreateText(), r);
      CtxHandOutBlob(&out.b, ppAuthData, pqwAuthDataLength);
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
      const Blob data = CtxInputBlob(pAuthData, qwAuthDataLength);
      BOOL bRecipient = FALSE;
      if (DWORD r = IsEnvelopedDataRecipient(&data, pCertificate, &bRecipient, nullptr, nullptr))
        return CtxFail(CheckText(), r);
      if (!bRecipient)
        return CtxFail(CheckText(), OV_ERROR_NOT_A_RECIPIENT);
      AdapterBlob content(key.owner.GetPKIFormats());
      BOOL bSigned = FALSE;
      CertificateHold client;
      DevelopOutputs out = {};
      out.pContent = &content.b;
      out.pbSigned = &bSigned;
      out.ppSender = client.out();
      const DWORD r = DevelopDataWithKey(&data, pKey, pCertificate, out, nullptr, nullptr, 0);
      if (r != 0)
        return CtxFail(CheckText(), r);
      // Only the client's signature over the challenge proves its key; the
      // comparison takes the same time wherever the bytes differ.
      const bool bSame = content.b.length == qwChallengeLength &&
                         ov::SecureEqual(content.b.data, pChallenge, content.b.length);
      if (!bSigned || !client || !bSame)
        return CtxFail(CheckText(), OV_ERROR_AUTHENTICATION_DATA);
      DWORD dwLength = 0;
      BYTE** ppData = ppClientCertificate != nullptr && pqwClientCertificateLength != nullptr ? ppClientCertificate
                                                                                              : nullptr;
      const DWORD e = key.owner.GetCertificateInfoExAndData(client.get(), ppClientInfo, ppData,
                                                            ppData != nullptr ? &dwLength : nullptr);
      if (e == 0 && ppData != nullptr)
        *pqwClientCertificateLength = dwLength;
      return Reported(CheckText(), e);
    });
  });
}
