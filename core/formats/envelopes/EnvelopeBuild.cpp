// National envelopes built through the key-agreement and recipient records:
// a recipient added from the sender's key record, from the recipient's
// public key with a one-time sender key, or for a certificate and a key.

#include "formats/envelopes/Envelope.h"
#include "formats/envelopes/EnvelopeRecords.h"

using namespace spkicms;
using namespace spkienv;

BOOL SPKIFormats::EnvelopeContentBytes(DWORD dwCipher, const Blob* pContent, BOOL bSigned, Blob* pOut) {
  pOut->length = 0;
  pOut->data = nullptr;
  if (dwCipher >= PKI_CIPHER_DES_EDE3 && dwCipher <= PKI_CIPHER_AES256) {
    size_t padded = PaddedLength(pContent->length, BlockOfKind(dwCipher));
    if (!AllocBlob(pOut, padded)) return FALSE;
    if (pContent->length) memcpy(pOut->data, pContent->data, pContent->length);
    memset(pOut->data + pContent->length, (int)(padded - pContent->length), padded - pContent->length);
    return TRUE;
  }
  // Only GOST 28147 data travels as a data object.
  if (bSigned || dwCipher != PKI_CIPHER_GOST28147) {
    if (!AllocBlob(pOut, pContent->length)) return FALSE;
    if (pContent->length) memcpy(pOut->data, pContent->data, pContent->length);
    return TRUE;
  }
  PKIRef<IPKIDataContent> data;
  PKIBlob in = {(DWORD)pContent->length, pContent->data};
  PKIBlob out = {0, nullptr};
  if (!CreateObject(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()) || data->SetData(&in) != 0 ||
      data->Encode(&out) != 0)
    return FALSE;
  pOut->length = out.length;
  pOut->data = out.data;
  return TRUE;
}

BOOL SPKIFormats::AddKeyAgreementRecipient(IPKIEnvelopedData* pEnvelopedData, const RecipientRecord* pRecipient,
                                           const PrivateKeyAgreementRecord* pKey) {
  if (!pEnvelopedData || !pRecipient || !pKey) return FALSE;
  if (pRecipient->kind != 4 || !pRecipient->issuerObject) return FALSE;
  // Keys longer than the record's fixed field are not made here.
  if (pKey->longKey.length || !pKey->parameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return pEnvelopedData->AddKeyRecipient(pKey->key, pKey->bits, 4, pRecipient->issuerObject, pRecipient->serial,
                                           pKey->parameters) == 0;
  });
}

BOOL SPKIFormats::EnvelopDataWithRecipientInfo(DWORD dwCipher, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                               IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  // A one-time sender key needs no certificate: the content then takes
  // the default S-box.
  if (!pCertificate && pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Records r(this);
    if ((pKey && !MakeRecipientRecord(4, pCertificate, &r.own)) ||
        !MakePrivateKeyAgreementRecord(0, pKey, pCertificate, &r.key))
      return FALSE;
    PKIRef<IPKIEnvelopedData> ed;
    // The content key exists before a recipient can be given it.
    if (!CreateObject(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) ||
        ed->SetContentType(kDataOid) != 0 || !SetContentEncryptionAlgorithm(ed.get(), dwCipher, r.key.sbox))
      return FALSE;
    // Without a sender key the envelope has no recipient yet.
    if (pKey && !AddKeyAgreementRecipient(ed.get(), &r.own, &r.key)) return FALSE;
    *ppEnvelopedData = ed.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::EnvelopBlobForRecipient(DWORD dwCipher, const Blob* pContent, BOOL bSigned, IPKIPrivateKey* pKey,
                                          IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  if (!pContent || (!pContent->data && pContent->length) || pContent->length > 0xFFFFFFF0u) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIEnvelopedData> ed;
    if (!EnvelopDataWithRecipientInfo(dwCipher, pKey, pCertificate, ed.out())) return FALSE;
    DWORD kind = 0;
    Blob content = {0, nullptr};
    if (ed->GetContentEncryptionKind(&kind) != 0 || !EnvelopeContentBytes(kind, pContent, bSigned, &content))
      return FALSE;
    return SealEnvelope(this, ed, &content, bSigned, ppEnvelopedData);
  });
}

BOOL SPKIFormats::AddRecipient(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate, DWORD dwKind) {
  if (!pEnvelopedData || !pCertificate || dwKind < 1 || dwKind > 4) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Records r(this);
    if (!MakeRecipientRecord(dwKind, pCertificate, &r.own) || !MakePublicKeyAgreementRecord(pCertificate, &r.originator))
      return FALSE;
    // A key longer than the record's fixed field is not made here.
    if (r.originator.longKey.length) return FALSE;
    return pEnvelopedData->AddRecordRecipient((DWORD)r.own.kind, r.own.issuerObject, r.own.serial, r.own.keyId,
                                              r.originator.key, r.originator.bits, r.originator.parameters, 1) == 0;
  });
}

BOOL SPKIFormats::AddRecipientKind4(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate) {
  return AddRecipient(pEnvelopedData, pCertificate, 4);
}

BOOL SPKIFormats::AddRecipientWithKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                      AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate) {
  if (!pEnvelopedData || !pCertificate || (!pKey && !pBinding)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Records r(this);
    if (!MakeRecipientRecord(4, pCertificate, &r.own)) return FALSE;
    // Without a key object the binding stands for the sender's key.
    if (pKey ? !MakePrivateKeyAgreementRecord(1, pKey, pCertificate, &r.key) || r.key.defaultParameters
             : !MakePrivateKeyAgreementRecordForBinding(pBinding, pCertificate, &r.key))
      return FALSE;
    return AddKeyAgreementRecipient(pEnvelopedData, &r.own, &r.key);
  });
}
