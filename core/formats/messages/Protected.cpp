// Protected messages exchanged with the certification authority's CMP
// server (a code, a second word and data, as plain data, signed, or signed
// and enveloped for the authority), the certificate status change request
// the user signs, and the texts of both.

#include <cstring>
#include <string>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsObjectSigning.h"
#include "formats/SPKIFormatsText.h"

namespace {

using spkicms::kDataOid;
using spkicms::kSignedDataOid;
// A message body is two 32-bit words followed by the data. Building lays out that body and wraps
// it according to the mode: 0 as plain data, 1 signed, 2 signed and then enveloped. Opening runs
// the other way in two steps, first unwrapping down to the signed data and then verifying it and
// splitting the body, and the kind found by the first step steers the second. Status change
// requests take a separate path: they are filled field by field, signed with a national key and
// encoded, and can be decoded, read out and verified.
constexpr const char* kEnvelopedData = "1.2.840.113549.1.7.3";

// The low 24 bits of the flags hold the mode and the bits above them the options: 0x11000002 is
// mode 2 with both options set.
constexpr DWORD kModeMask = 0x00FFFFFF;
constexpr DWORD kDSTU7564Signer = 0x10000000;
constexpr DWORD kDSTU7624Envelope = 0x01000000;

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (BYTE)(v >> (8 * i));
}
uint32_t GetU32(const BYTE* p) {
  // Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by 24
  // as an int would not fit.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

BOOL SPKIFormats::DevelopEnvelopedContentWithOriginatorKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                                           IPKICertificate* pCertificate,
                                                           IPKICertificate* pOriginatorCertificate,
                                                           const BYTE* pOriginatorKey, ULONGLONG qwOriginatorKeyLength,
                                                           BOOL* pbSigned, Blob* pContent) {
  // The developer finds the originator's key in the envelope itself; the
  // record is not needed for that.
  (void)pOriginatorKey;
  (void)qwOriginatorKeyLength;
  return DevelopEnvelopedContent(pEnvelopedData, pKey, pCertificate, pOriginatorCertificate, 0, pbSigned, pContent);
}

BOOL SPKIFormats::OpenEnvelopedContentKeyWithOriginatorKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                                           AlgorithmParametersBinding* pBinding,
                                                           IPKICertificate* pCertificate,
                                                           IPKICertificate* pOriginatorCertificate,
                                                           const BYTE* pOriginatorKey, ULONGLONG qwOriginatorKeyLength) {
  // As above: the originator's key travels in the envelope.
  (void)pOriginatorKey;
  (void)qwOriginatorKeyLength;
  return OpenEnvelopedContentKey(pEnvelopedData, pKey, pBinding, pCertificate, pOriginatorCertificate);
}

// ---- building --------------------------------------------------------------

BOOL SPKIFormats::BuildProtectedMessage(DWORD dwFirst, DWORD dwSecond, const Blob* pData, DWORD dwFlags,
                                        IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                        IPKICertificate* pRecipient, Blob* pOut) {
  // A blob that claims a length without bytes is refused before anything is allocated. A null or
  // empty pData is allowed and gives a body of just the two words.
  if (!pOut || (pData && pData->length && !pData->data)) return FALSE;
  const DWORD mode = dwFlags & kModeMask;
  // The check is on the masked value, so option bits never make a mode invalid, while any other
  // low bit pattern above 2 does.
  if (mode > 2) return FALSE;
  const ULONGLONG dataLength = pData ? pData->length : 0;
  // The body is 8 bytes longer than the data and its size must fit 32 bits, so 4294967287 bytes of
  // data are the most that pass.
  if (dataLength > 0xFFFFFFFFull - 8) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob body = {0, nullptr};
    if (!AllocBlob(&body, dataLength + 8)) return FALSE;
    // Every return below frees the body through this destructor, so it stays alive until the
    // signed or plain content has been made from it.
    struct FreeBody {
      SPKIFormats* f;
      Blob* b;
      ~FreeBody() { f->FreeBlob(b); }
    } freeBody{this, &body};
    PutU32(body.data, (uint32_t)dwFirst);
    PutU32(body.data + 4, (uint32_t)dwSecond);
    if (dataLength) memcpy(body.data + 8, pData->data, (size_t)dataLength);

    // Plain data needs neither key nor certificate, which is why these are checked only after this
    // branch.
    if (mode == 0) {
      PKIRef<IPKIDataContent> data;
      PKIRef<IPKIContentInfo> info;
      return CreateObject(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()) &&
             data->SetData(&body) == 0 && CreateObject(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) &&
             info->SetType(kDataOid) == 0 && info->SetContent(data.get()) == 0 && info->Encode(pOut) == 0;
    }
    if (!pKey || !pCertificate) return FALSE;
    // RSA and ECDSA keys sign with SHA-256 on their own path; the flag that
    // selects it asks a national key for the DSTU 7564 signer instead.
    const DWORD kind = spkicms::KeyKind(pCertificate);
    PKIRef<IPKISignedData> sd;
    // The certificate's key kind decides first, so the DSTU 7564 flag has no effect on an RSA or
    // ECDSA key.
    BOOL made = kind == PKI_KEY_RSA
                    ? CreateSignedDataForDataRSA(&body, 256, nullptr, FALSE, pKey, pCertificate, sd.out())
                : kind == PKI_KEY_ECDSA
                    ? CreateSignedDataForDataECDSA(&body, 256, nullptr, FALSE, pKey, pCertificate, sd.out())
                : (dwFlags & kDSTU7564Signer)
                    ? CreateSignedDataWithSigner(3, 32, kDataOid, &body, nullptr, FALSE, pKey, pCertificate, sd.out())
                    : CreateSignedDataForData(&body, FALSE, pKey, pCertificate, sd.out(), nullptr);
    if (!made) return FALSE;
    // Encoding must follow the same key kind as the creation above. The raw form is the one that
    // goes inside the envelope, and UnwrapProtectedMessage reads it back with
    // DecodeRawAndReadFirstSigner.
    auto encode = [&](BOOL bRaw, Blob* pEncoded) {
      if (kind == PKI_KEY_RSA)
        return bRaw ? EncodeSignedDataRawRSA(sd.get(), pKey, pCertificate, pEncoded)
                    : EncodeSignedDataRSA(sd.get(), pKey, pCertificate, pEncoded);
      if (kind == PKI_KEY_ECDSA)
        return bRaw ? EncodeSignedDataRawECDSA(sd.get(), pKey, pCertificate, pEncoded)
                    : EncodeSignedDataECDSA(sd.get(), pKey, pCertificate, pEncoded);
      return bRaw ? EncodeSignedDataRaw(sd.get(), pKey, pCertificate, pEncoded)
                  : EncodeSignedData(sd.get(), pKey, pCertificate, pEncoded);
    };
    if (mode == 1) return encode(FALSE, pOut);

    // Only mode 2 needs a recipient, so mode 1 succeeds without one.
    if (!pRecipient) return FALSE;
    Blob signedBytes = {0, nullptr};
    if (!encode(TRUE, &signedBytes)) return FALSE;
    PKIRef<IPKIEnvelopedData> envelope;
    // Agreed with the sender's key, and once more with a one-time key, so
    // the authority opens it with or without the sender's certificate.
    BOOL ok = EnvelopBlobForRecipient((dwFlags & kDSTU7624Envelope) ? 9 : 2, &signedBytes, TRUE, pKey, pRecipient,
                                      envelope.out());
    // The signed bytes are released before the result is looked at, so a failed envelope does not
    // leak them.
    FreeBlob(&signedBytes);
    return ok && AddRecipientKind4(envelope.get(), pRecipient) && EncodeEnvelopedData(envelope.get(), pOut);
  });
}

// ---- opening ---------------------------------------------------------------

BOOL SPKIFormats::UnwrapProtectedMessage(IPKIContentInfo* pContentInfo, IPKIPrivateKey* pKey,
                                         IPKICertificate* pCertificate, IPKICertificate* pOriginatorCertificate,
                                         const BYTE* pOriginatorKey, ULONGLONG qwOriginatorKeyLength,
                                         DWORD* pdwKind, IPKISignedData** ppSignedData) {
  if (!pContentInfo) return FALSE;
  // Cleared before any work, so the caller finds null after a failure from here on.
  if (ppSignedData) *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    char type[128] = {};
    if (pContentInfo->GetType(type, sizeof type) != 0) return FALSE;
    PKIRef<IPKISignedData> sd;
    DWORD kind = 0;
    if (strcmp(type, kDataOid) == 0) {
      // Plain data is only classified here; its content is read later from the same content info,
      // so the caller has to keep that object.
      kind = 0;
    } else if (strcmp(type, kSignedDataOid) == 0) {
      kind = 1;
      // Success with a null object is treated as a failure too, because the code that follows
      // would hand it out as signed data.
      if (pContentInfo->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) != 0 || !sd)
        return FALSE;
    } else if (strcmp(type, kEnvelopedData) == 0) {
      kind = 2;
      PKIRef<IPKIEnvelopedData> envelope;
      // Only this kind needs the recipient's own key and certificate; plain and signed content
      // open without them.
      if (!pKey || !pCertificate ||
          pContentInfo->GetContent(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, envelope.outVoid()) != 0 ||
          !envelope)
        return FALSE;
      BOOL isSigned = FALSE;
      Blob inner = {0, nullptr};
      if (!DevelopEnvelopedContentWithOriginatorKey(envelope.get(), pKey, pCertificate, pOriginatorCertificate,
                                                    pOriginatorKey, qwOriginatorKeyLength, &isSigned, &inner))
        return FALSE;
      // Only signed content may travel in an envelope to or from the authority.
      BOOL ok = isSigned && DecodeRawAndReadFirstSigner(&inner, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, sd.out());
      // The signed data has been decoded by now, and the bytes are freed on both outcomes before
      // ok is tested.
      FreeBlob(&inner);
      if (!ok) return FALSE;
    } else {
      return FALSE;
    }
    // Both outputs are set only once the content has been opened, so pdwKind keeps its old value
    // on failure.
    if (pdwKind) *pdwKind = kind;
    if (ppSignedData) *ppSignedData = sd.Detach();
    return TRUE;
  });
}

// Splits the body into its two words and data once the content is accepted. Kind 0 is read from
// pContentInfo, while any other kind uses pSignedData and needs pAuthority. The outputs are
// written after the last check, apart from pData, which is emptied on entry.
BOOL SPKIFormats::VerifyProtectedMessage(IPKIContentInfo* pContentInfo, DWORD dwKind, IPKISignedData* pSignedData,
                                         IPKICertificate* pAuthority, ULONGLONG* pqwFirst, ULONGLONG* pqwSecond,
                                         Blob* pData) {
  if (pData) *pData = Blob{0, nullptr};
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob body = {0, nullptr};
    if (dwKind == 0) {
      // A reply checked against the authority must carry its signature: an
      // unsigned one could come from anybody.
      if (pAuthority || !pContentInfo) return FALSE;
      PKIRef<IPKIDataContent> data;
      if (pContentInfo->GetContent(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()) != 0 || !data ||
          data->GetData(&body) != 0)
        return FALSE;
    } else {
      // The signature is checked before the content is fetched, so no word of the body is read
      // from a message that fails verification.
      if (!pSignedData || !pAuthority || !VerifySignerByKeyKind(pSignedData, pAuthority, TRUE) ||
          !GetSignedDataContent(pSignedData, &body))
        return FALSE;
    }
    struct FreeBody {
      SPKIFormats* f;
      Blob* b;
      ~FreeBody() { f->FreeBlob(b); }
    } freeBody{this, &body};
    // Both words must be present, or the reads at offsets 0 and 4 would run past the body.
    if (body.length < 8 || !body.data) return FALSE;
    // A body of exactly 8 bytes is valid and leaves pData empty; one of 11 bytes gives a data blob
    // of 3, which the caller owns.
    if (pData && body.length > 8) {
      Blob out = {0, nullptr};
      if (!AllocBlob(&out, body.length - 8)) return FALSE;
      memcpy(out.data, body.data + 8, (size_t)(body.length - 8));
      *pData = out;
    }
    if (pqwFirst) *pqwFirst = GetU32(body.data);
    if (pqwSecond) *pqwSecond = GetU32(body.data + 4);
    return TRUE;
  });
}

// Chains the two steps with one certificate, pAuthority, as both originator and expected signer.
// It thereby also selects what is accepted: without it only plain data passes, and with it only
// signed content, enveloped or not.
BOOL SPKIFormats::OpenProtectedMessage(IPKIContentInfo* pContentInfo, IPKIPrivateKey* pKey,
                                       IPKICertificate* pCertificate, IPKICertificate* pAuthority,
                                       const BYTE* pOriginatorKey, ULONGLONG qwOriginatorKeyLength,
                                       ULONGLONG* pqwFirst, ULONGLONG* pqwSecond, Blob* pData) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    PKIRef<IPKISignedData> sd;
    return UnwrapProtectedMessage(pContentInfo, pKey, pCertificate, pAuthority, pOriginatorKey,
                                  qwOriginatorKeyLength, &kind, sd.out()) &&
           VerifyProtectedMessage(pContentInfo, kind, sd.get(), pAuthority, pqwFirst, pqwSecond, pData);
  });
}

// ---- texts -----------------------------------------------------------------

BOOL SPKIFormats::GetCMPStatusText(DWORD dwCode, LPSTR pszText) {
  // The caller's buffer must have room for the longest text and its zero, as no size is passed.
  if (!pszText) return FALSE;
  static const char* const texts[] = {
      "Запит оброблено",
      "Виникла помилка при розборі запиту",
      "Сертифікат заявника не знайдений",
      "Сертифікат заявника не чинний або пошкоджений",
      "Відкриті ключі у запиті не є унікальними",
      "Виникла помилка при роботі з БД",
      "Виникла помилка при обробці запиту",
      "Запит не може бути оброблений",
      "Сертифікат, який зазначений у запиті, не знайдений",
      "Сертифікат, який зазначений у запиті, не дійсний або його статус не може бути змінений",
      "Користувача не знайдено",
      "Користувач вже зареєстрований",
      "Запит на формування сертифіката прийнято на обробку",
      "Результат формування сертифіката не знайдено",
  };
  // Codes count from 1 and the table from 0: code 1 takes entry 0 and code 14 the last one. Code 0
  // and codes above 14 get the fallback text and still return TRUE.
  const char* text = dwCode >= 1 && dwCode <= 14 ? texts[dwCode - 1] : "Невизначений";
  strcpy(pszText, SPKIText(text));
  return TRUE;
}

// An unknown kind is not an error: both texts keep their defaults and the result is TRUE. The
// reason number matters only for kind 2; kinds 3 and 4 keep the default reason whatever dwReason
// holds.
BOOL SPKIFormats::GetStatusChangeRequestTexts(DWORD dwKind, DWORD dwReason, LPSTR pszKind, LPSTR pszReason) {
  static const char* const reasons[] = {"Компрометація ос. ключа ЦСК", "Компрометація ос. ключа",
                                        "Зміна даних про власника",     "Завершений строк чинності",
                                        "Формування нового",            "Припинення дії"};
  const char* kind = "Невизначений";
  const char* reason = "Відсутня";
  switch (dwKind) {
    case 1:
      kind = reason = "";
      break;
    case 2:
      kind = "Скасування";
      // Reasons 2 to 7 map to entries 0 to 5, so reason 5 takes entry 3; a number outside that
      // range gets its own text, different from the default.
      reason = dwReason >= 2 && dwReason <= 7 ? reasons[dwReason - 2] : "Не визначена";
      break;
    case 3:
      kind = "Блокування";
      break;
    case 4:
      kind = "Поновлення";
      break;
    default:
      break;
  }
  if (pszKind) strcpy(pszKind, SPKIText(kind));
  if (pszReason) strcpy(pszReason, SPKIText(reason));
  return TRUE;
}

// ---- certificate status change requests ------------------------------------

BOOL SPKIFormats::NameFromText(LPCSTR pszText, IPKIName** ppName) {
  std::wstring wide;
  PKIRef<IPKIName> name;
  if (!TextToWide(pszText, wide) || !CreateObject(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()) ||
      name->SetText(wide.c_str()) != 0)
    return FALSE;
  *ppName = name.Detach();
  return TRUE;
}

BOOL SPKIFormats::NameToText(IPKIName* pName, LPSTR pszText) {
  if (!pszText) return TRUE;
  // Ending the text first means that an absent name yields an empty string rather than the
  // caller's old bytes.
  pszText[0] = 0;
  if (!pName) return TRUE;
  std::wstring wide(kSPKINameChars, L'\0');
  // The count goes in as the capacity of the wide buffer, which bounds what GetText may write
  // there.
  DWORD chars = (DWORD)wide.size();
  return pName->GetText(&wide[0], &chars) == 0 && WideToText(wide.c_str(), pszText);
}

// Fills a request in the order target, requester, signer, then signs and encodes it. Texts given
// by the caller take precedence over pTarget, which may be null when the target is named by text
// and serial number.
BOOL SPKIFormats::MakeCertificateStatusRequest(IPKICertificate* pTarget, IPKICertificate* pSigner, IPKIPrivateKey* pKey,
                                               LPCSTR pszRequesterSubject, const BYTE* pRequesterKeyId,
                                               LPCSTR pszTargetIssuer, const BYTE* pTargetSerial, DWORD dwKind,
                                               DWORD dwReason, Blob* pOut) {
  if (!pSigner || !pKey || !pOut) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertStatusRequest> request;
    if (!CreateObject(PKI_CLASS_CERT_STATUS_REQUEST, PKI_IID_CERT_STATUS_REQUEST, request.outVoid())) return FALSE;
    PKIRef<IPKIName> issuer;
    BYTE serial[20];
    // Both halves are needed to name the target: an issuer without a serial number, or the
    // reverse, is ignored and pTarget is used instead.
    if (pszTargetIssuer && pTargetSerial) {
      if (!NameFromText(pszTargetIssuer, issuer.out())) return FALSE;
      memcpy(serial, pTargetSerial, 20);
    } else if (!pTarget || pTarget->GetIssuerNameObject(issuer.out()) != 0 || pTarget->GetSerialNumber(serial) != 0) {
      return FALSE;
    }
    if (request->SetTarget(issuer.get(), serial) != 0 || request->SetKind(dwKind) != 0 ||
        request->SetReason(dwReason) != 0)
      return FALSE;

    PKIRef<IPKIName> subject;
    BYTE keyId[32] = {};
    // The requester is chosen separately from the target, so a request may name its target by text
    // and still take the requester from pTarget.
    if (pszRequesterSubject && pRequesterKeyId) {
      if (!NameFromText(pszRequesterSubject, subject.out())) return FALSE;
      memcpy(keyId, pRequesterKeyId, 32);
    } else if (pTarget) {
      if (pTarget->GetSubjectNameObject(subject.out()) != 0 || !GetSubjectKeyID(pTarget, keyId)) return FALSE;
    }
    // With neither texts nor pTarget the subject stays null and the request carries no requester,
    // which GetCertificateStatusRequestInfo accepts.
    if (subject && request->SetRequester(subject.get(), keyId) != 0) return FALSE;

    // Only a key that may sign speaks for the holder: a key-agreement
    // certificate cannot ask for a status change.
    PKIRef<IPKIName> signerIssuer;
    BYTE signerSerial[20];
    if (!CanSign(pSigner) || pSigner->GetIssuerNameObject(signerIssuer.out()) != 0 ||
        pSigner->GetSerialNumber(signerSerial) != 0 || request->SetSigner(signerIssuer.get(), signerSerial) != 0)
      return FALSE;
    // Signing comes after every Set call and before Encode; a field added to the request belongs
    // above this step.
    if (!spkisign::SignWithNationalKey(pKey, [&](const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
          return request->SignNational(key, length, parameters);
        }))
      return FALSE;
    return request->Encode(pOut) == 0;
  });
}

// The result and ppRequest are the same pointer sharing one reference, so the caller releases it
// once, not twice. On failure both are null.
IPKICertStatusRequest* SPKIFormats::DecodeCertificateStatusRequest(const Blob* pBlob, IPKICertStatusRequest** ppRequest) {
  if (ppRequest) *ppRequest = nullptr;
  if (!pBlob || !pBlob->data) return nullptr;
  return SPKIGuard((IPKICertStatusRequest*)nullptr, [&]() -> IPKICertStatusRequest* {
    PKIRef<IPKICertStatusRequest> request;
    if (!CreateObject(PKI_CLASS_CERT_STATUS_REQUEST, PKI_IID_CERT_STATUS_REQUEST, request.outVoid()) ||
        request->Decode(pBlob) != 0)
      return nullptr;
    // One reference, returned and written out alike.
    IPKICertStatusRequest* out = request.Detach();
    if (ppRequest) *ppRequest = out;
    return out;
  });
}

// The target is required, while an absent requester or signer is accepted and gives an empty text
// and zero bytes.
BOOL SPKIFormats::GetCertificateStatusRequestInfo(IPKICertStatusRequest* pRequest, LPSTR pszRequester,
                                                  BYTE* pRequesterKeyId, LPSTR pszTargetIssuer, BYTE* pTargetSerial,
                                                  ULONGLONG* pqwKind, ULONGLONG* pqwReason, LPSTR pszSignerIssuer,
                                                  BYTE* pSignerSerial) {
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIName> requester, target, signer;
    BYTE keyId[32] = {}, serial[20] = {}, signerSerial[20] = {};
    DWORD r = pRequest->GetRequester(requester.out(), keyId);
    // PKI_E_ABSENT is the one error that is tolerated here; the name then stays null and
    // NameToText turns it into an empty text.
    if (r != 0 && r != PKI_E_ABSENT) return FALSE;
    r = pRequest->GetSigner(signer.out(), signerSerial);
    if (r != 0 && r != PKI_E_ABSENT) return FALSE;
    DWORD kind = 0, reason = 0;
    if (pRequest->GetTarget(target.out(), serial) != 0 || pRequest->GetKind(&kind) != 0 ||
        pRequest->GetReason(&reason) != 0 || !NameToText(requester.get(), pszRequester) ||
        !NameToText(target.get(), pszTargetIssuer) || !NameToText(signer.get(), pszSignerIssuer))
      return FALSE;
    // The binary and numeric outputs are written only after everything was read. The texts are
    // written earlier, one by one, so after a failure some of them may already be changed.
    if (pRequesterKeyId) memcpy(pRequesterKeyId, keyId, 32);
    if (pTargetSerial) memcpy(pTargetSerial, serial, 20);
    if (pqwKind) *pqwKind = kind;
    if (pqwReason) *pqwReason = reason;
    if (pSignerSerial) memcpy(pSignerSerial, signerSerial, 20);
    return TRUE;
  });
}

BOOL SPKIFormats::VerifyCertificateStatusRequest(IPKICertStatusRequest* pRequest, IPKICertificate* pSigner) {
  if (!pRequest || !pSigner) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    spkicms::NationalPublicKey key;
    // The certificate must be allowed to sign, the same rule MakeCertificateStatusRequest applies,
    // and its key must be readable as a national one before the signature is checked.
    return CanSign(pSigner) && key.Read(pSigner) &&
           pRequest->VerifyNational(key.key, key.length, key.parameters.get()) == 0;
  });
}
