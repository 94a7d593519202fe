// ov: own unit (file-local names shared with other files)
// Recognising an incoming CMS message of the certification authority (plain
// data, signed data or enveloped data), with the one signer or recipient it
// must have, and opening it afterwards.

#include "formats/envelopes/Envelope.h"

using namespace spkicms;

namespace {

// The library from which signers carry a further value.
constexpr ULONGLONG kSignerValueVersion = 257;
constexpr DWORD kIdentifierRecordBytes = 80;

// Message kinds.
constexpr DWORD kKindData = 0;
constexpr DWORD kKindSigned = 1;
constexpr DWORD kKindEnveloped = 2;

template <class T>
void Put(T* out, T value) {
  if (out) *out = value;
}

bool LibraryAtLeast(IPKIFormatsLibrary* pLibrary, ULONGLONG version) {
  ULONGLONG have = 0;
  return pLibrary && pLibrary->GetVersion(&have) == 0 && have >= version;
}

}  // namespace

BOOL SPKIFormats::GetSignerExtraValue(IPKISignerInfo* pSigner, ULONGLONG* pqwValue) {
  if (!pSigner || !pqwValue) return FALSE;
  *pqwValue = 0;
  // This formats library keeps no further value for a signer: it is 0
  // wherever the library is new enough to be asked.
  return LibraryAtLeast(m_pLibrary, kSignerValueVersion);
}

BOOL SPKIFormats::GetSignerValueByIssuerAndSerial(IPKISignedData* pSignedData, LPCSTR pszIssuer, const BYTE* pSerial,
                                                  ULONGLONG* pqwValue) {
  if (!pqwValue) return FALSE;
  *pqwValue = 0;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return FindSignerByIssuerAndSerial(pSignedData, pszIssuer, pSerial, signer.out()) &&
           GetSignerExtraValue(signer.get(), pqwValue);
  });
}

BOOL SPKIFormats::DetectContentType(const Blob* pEncoded, DWORD* pdwSenderKind, ULONGLONG* pqwValue, LPSTR pszName,
                                    BYTE* pSerial, BYTE* pIdentifier, ULONGLONG* pqwIdentifierValue,
                                    DWORD* pdwFamily, DWORD* pdwKind, IPKICAMessage** ppMessage) {
  if (ppMessage) *ppMessage = nullptr;
  if (!pEncoded || !pEncoded->data || !ppMessage || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICAMessage> message;
    PKIRef<IPKIContentInfo> ci;
    char type[spkienv::kOidBytes] = {0};
    if (!NewObject(m_pLibrary, PKI_CLASS_CA_MESSAGE, PKI_IID_CA_MESSAGE, message.outVoid()) ||
        !NewObject(m_pLibrary, PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) ||
        ci->Decode(pEncoded) != 0 || ci->GetType(type, sizeof type) != 0)
      return FALSE;
    DWORD senderKind = 0, family = 0, kind = 0;
    ULONGLONG value = 0;
    if (strcmp(type, spkienv::kEnvelopedDataOid) == 0) {
      kind = kKindEnveloped;
      PKIRef<IPKIEnvelopedData> ed;
      DWORD cipher = 0, recipients = 0;
      if (ci->GetContent(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) != 0) return FALSE;
      // An unknown cipher reads as code 0, which is not of the DSTU 7624 family.
      ed->GetContentEncryptionKind(&cipher);
      family = (cipher == 8 || cipher == 9) ? 3 : 1;
      if (!GetRecipientsCount(ed.get(), &recipients) || recipients != 1) return FALSE;
      // The one recipient must be named by issuer and serial: the library
      // gives no identifier record of the other form.
      BYTE serial[20] = {0};
      char issuer[kIssuerChars] = {0};
      if (!GetRecipientInfoByIndex(ed.get(), 0, issuer, serial, nullptr, nullptr)) return FALSE;
      senderKind = 1;
      if (pszName) strcpy(pszName, issuer);
      if (pSerial) memcpy(pSerial, serial, 20);
      // The recipient's further value: none in this library, 0 in every version.
      if (message->SetMessageObject(ed.get()) != 0) return FALSE;
    } else if (strcmp(type, kSignedDataOid) == 0) {
      kind = kKindSigned;
      senderKind = 1;
      PKIRef<IPKISignedData> sd;
      PKIRef<IPKISignerInfo> signer;
      DWORD signers = 0, length = 0;
      if (ci->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) != 0 ||
          sd->GetSignerCount(&signers) != 0 || signers != 1 || sd->GetSigner(0, signer.out()) != 0 ||
          !GetSignerDigestInfo(signer.get(), TRUE, &family, &length))
        return FALSE;
      char issuer[kIssuerChars] = {0};
      BYTE serial[20] = {0};
      if (!GetSignerIssuerTextAndSerial(signer.get(), sd.get(), issuer, serial)) return FALSE;
      if (pszName) strcpy(pszName, issuer);
      if (pSerial) memcpy(pSerial, serial, 20);
      if (LibraryAtLeast(m_pLibrary, kSignerValueVersion) && !GetSignerExtraValue(signer.get(), &value)) return FALSE;
      if (message->SetMessageObject(sd.get()) != 0) return FALSE;
    } else if (strcmp(type, kDataOid) == 0) {
      PKIRef<IPKIDataContent> data;
      if (ci->GetContent(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()) != 0 ||
          message->SetMessageObject(data.get()) != 0)
        return FALSE;
    } else {
      return FALSE;
    }
    Put(pdwSenderKind, senderKind);
    Put(pqwValue, value);
    if (pIdentifier) memset(pIdentifier, 0, kIdentifierRecordBytes);
    Put(pqwIdentifierValue, (ULONGLONG)0);
    Put(pdwFamily, family);
    Put(pdwKind, kind);
    *ppMessage = message.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::UnwrapCAMessage(IPKICAMessage* pMessage, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  IPKICertificate* pOriginatorCertificate, const BYTE* pOriginatorKeyRecord,
                                  DWORD dwOriginatorKeyRecordLength, DWORD* pdwKind, ULONGLONG* pqwEnvelopeValue,
                                  LPSTR pszSignerIssuer, BYTE* pSignerSerial, IPKIObject** ppInner,
                                  Blob* pContent) {
  Put(pqwEnvelopeValue, (ULONGLONG)0);
  if (!pMessage) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    if (pMessage->GetMessageKind(&kind) != 0) return FALSE;
    if (kind == kKindData) {
      Put(pdwKind, kind);
      return TRUE;
    }
    if (ppInner) *ppInner = nullptr;
    if (pContent) *pContent = {0, nullptr};
    PKIRef<IPKISignedData> inner;
    if (kind == kKindEnveloped) {
      PKIRef<IPKIEnvelopedData> ed;
      if (pMessage->GetMessageObject(PKI_IID_ENVELOPED_DATA, ed.outVoid()) != 0) return FALSE;
      // Developed for the own key: RSA recipients by key transport, national
      // ones by key agreement with the originator's key, from its
      // certificate or given as a key record. A key transport has no
      // originator key: a record given for one is a wrong argument.
      const bool rsa = KeyKind(pCertificate) == PKI_KEY_RSA;
      if ((pOriginatorKeyRecord == nullptr) != (dwOriginatorKeyRecordLength == 0) ||
          dwOriginatorKeyRecordLength > spkienv::kNationalKeyRecordBytes || (rsa && pOriginatorKeyRecord))
        return FALSE;
      Blob developed = {0, nullptr};
      BOOL isSigned = FALSE;
      BOOL ok = rsa ? DevelopDataForOwnKey(ed.get(), pKey, pCertificate, &isSigned, &developed)
                    : DevelopNationalEnvelope(ed.get(), pKey, pCertificate, pOriginatorCertificate,
                                              pOriginatorKeyRecord, dwOriginatorKeyRecordLength, &isSigned,
                                              &developed);
      // The envelope's further value, as the formats library keeps it.
      ULONGLONG value = 0;
      if (ok && !GetExtendedObjectValue(ed.get(), &value)) value = 0;
      ed.Reset();
      if (!ok) return FALSE;
      Put(pqwEnvelopeValue, value);
      if (!isSigned) {
        if (!pContent) {
          FreeBlob(&developed);
          return FALSE;
        }
        *pContent = developed;
        Put(pdwKind, kind);
        return TRUE;
      }
      BOOL absent = FALSE;
      ok = DecodeRawAndReadFirstSigner(&developed, &absent, pszSignerIssuer, pSignerSerial, nullptr, nullptr,
                                       nullptr, nullptr, inner.out());
      FreeBlob(&developed);
      if (!ok || absent) return FALSE;
    } else if (kind != kKindSigned || pMessage->GetMessageObject(PKI_IID_SIGNED_DATA, inner.outVoid()) != 0) {
      return FALSE;
    }
    if (ppInner) *ppInner = inner.Detach();
    Put(pdwKind, kind);
    return TRUE;
  });
}
