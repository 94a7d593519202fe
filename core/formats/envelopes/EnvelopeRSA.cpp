// EnvelopedData for RSA recipients: padded content under a block cipher,
// recipients by key transport, unwrapping with the own RSA key and a whole
// check of the padding on the way back.

#include "formats/envelopes/Envelope.h"

using namespace spkicms;
using namespace spkienv;

namespace {

// The RSA key value of a private-key object, wiped when it goes.
struct RSAKeyValue {
  BYTE bytes[kRSAKeyValueMax];
  // Starts as the room in bytes, because GetRSAKey takes the capacity in and gives the used length
  // back through the same variable.
  DWORD length = sizeof bytes;
  uint32_t record[2] = {0, 0};
  // The whole buffer is wiped and not just the used length, and being a destructor it also covers
  // the early returns of UnwrapRSAKey.
  ~RSAKeyValue() { ov::SecureWipe(bytes, sizeof bytes); }
};

}  // namespace

// Pads the content, encrypts it and returns an envelope that has no recipients yet;
// AddRecipientForLinkedCertificate adds them afterwards.
BOOL SPKIFormats::EnvelopDataRSA(DWORD dwCipherKind, const Blob* pContent, BOOL bSigned,
                                 IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  // Null data is accepted with length 0, in which case the block consists of padding alone.
  if (!pContent || (!pContent->data && pContent->length) || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    size_t block = BlockOfKind(dwCipherKind);
    size_t padded = PaddedLength(pContent->length, block);
    Blob blob = {0, nullptr};
    if (!AllocBlob(&blob, padded)) return FALSE;
    if (pContent->length) memcpy(blob.data, pContent->data, pContent->length);
    // The value of a padding byte is the number of padding bytes: 20 bytes of content padded to 32
    // end in twelve bytes of value 12. CheckPadding relies on this when the content comes back.
    memset(blob.data + pContent->length, (int)(padded - pContent->length), padded - pContent->length);
    // The work blob borrows the memory of blob, so blob may be freed only after
    // StoreEncryptedContent has run.
    PKIBlob work = {(DWORD)blob.length, blob.data};
    PKIRef<IPKIEnvelopedData> ed;
    // The steps run in this order and stop at the first failure: content type and cipher are set
    // before the content is encrypted, and the result is stored last.
    BOOL ok = CreateObject(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) &&
              ed->SetContentType(bSigned ? kSignedDataOid : kDataOid) == 0 && ed->SetCipher(dwCipherKind, 0) == 0 &&
              ed->SetContent(&work) == 0 && ed->Encrypt() == 0 && ed->StoreEncryptedContent(&work) == 0;
    FreeBlob(&blob);
    if (!ok) return FALSE;
    *ppEnvelopedData = ed.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::AddRecipientForLinkedCertificate(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate,
                                                   DWORD dwKind) {
  if (!pEnvelopedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> linked;
    // The returned pointer may rest on the reference kept in linked, so linked has to live as long
    // as cert is used.
    IPKICertificate* cert = RSACertificate(pCertificate, linked);
    if (!cert) return FALSE;
    // One of the three usages is enough to be added as a recipient, whereas UnwrapRSAKey insists
    // on usage 16.
    if (!CertificateHasKeyUsage(16, cert) && !CertificateHasKeyUsage(8, cert) && !CertificateHasKeyUsage(4, cert))
      return FALSE;
    // Kind 1 is taken as 4, and then only 2 to 4 pass: 0 and 5 are refused, while 1 and 4 give the
    // same entry.
    DWORD kind = dwKind == 1 ? 4 : dwKind;
    if (kind < 2 || kind > 4) return FALSE;
    BYTE serial[20], keyId[32] = {0};
    PKIRef<IPKIName> issuer;
    if (cert->GetSerialNumber(serial) != 0 || cert->GetIssuerNameObject(issuer.out()) != 0) return FALSE;
    // Kinds 2 and 3 need a key identifier and fail without one. Kind 4 goes on with the
    // zero-filled buffer.
    if ((kind == 2 || kind == 3) && !SubjectKeyId(cert, keyId)) return FALSE;
    BYTE key[PKI_RSA_KEY_MAX];
    DWORD length = sizeof key;
    if (cert->GetRSAPublicKey(key, &length) != 0) return FALSE;
    return pEnvelopedData->AddKeyTransRecipient(kind, issuer.get(), serial, keyId, key, length) == 0;
  });
}

// The index counts key-transport entries alone, so it differs from the index of
// GetRecipientByIndex as soon as the envelope also has key-agreement recipients.
BOOL SPKIFormats::GetKeyTransportRecipientInfo(IPKIEnvelopedData* pEnvelopedData, DWORD dwIndex, DWORD* pdwKind,
                                               LPSTR pszIssuer, BYTE* pSerial, BYTE* pKeyId) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0, seen = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      DWORD kind = 0;
      if (pEnvelopedData->GetRecipientInfoKind(i, &kind) != 0) return FALSE;
      // seen grows only for kind 1, because the left test ends the expression for other kinds.
      // With kinds 2, 1, 1 and dwIndex 1, the second info raises seen to 1 and the third is the
      // match.
      if (kind != 1 || seen++ != dwIndex) continue;
      PKIRef<IPKIKeyTransRecipientInfo> info;
      WCHAR issuer[kIssuerChars];
      DWORD chars = kIssuerChars, idKind = 0;
      BYTE serial[20], keyId[32];
      if (pEnvelopedData->GetKeyTransRecipientInfo(i, info.out()) != 0 ||
          info->GetIdentity(&idKind, issuer, &chars, serial, keyId) != 0)
        return FALSE;
      if (idKind == 1) {
        // The caller's buffer must hold kIssuerChars bytes, since that size is passed on without
        // being asked for.
        if (pszIssuer && m_pLibrary->WideToMultiByte(issuer, pszIssuer, kIssuerChars) != 0) return FALSE;
        if (pSerial) memcpy(pSerial, serial, 20);
      } else if (idKind == 2) {
        if (pKeyId) memcpy(pKeyId, keyId, 32);
      } else {
        return FALSE;
      }
      // Written last, so the kind is set only on success. Outputs of the other identity kind keep
      // the values the caller gave them.
      if (pdwKind) *pdwKind = idKind;
      return TRUE;
    }
    return FALSE;
  });
}

namespace {

// The own RSA key unwraps the content key into the envelope.
DWORD UnwrapRSAKey(SPKIFormats* f, IPKIEnvelopedData* ed, IPKIPrivateKey* key, IPKICertificate* certificate) {
  PKIRef<IPKICertificate> linked;
  IPKICertificate* cert = RSACertificate(certificate, linked);
  if (!cert || !key || !f->CertificateHasKeyUsage(16, cert)) return PKI_E_INVALID_ARG;
  RSAKeyValue value;
  if (key->GetRSAKey(value.bytes, &value.length, value.record) != 0) return PKI_E_INVALID_ARG;
  std::wstring issuer;
  BYTE serial[20], keyId[32] = {0};
  if (!IssuerText(cert, issuer) || cert->GetSerialNumber(serial) != 0) return PKI_E_INVALID_ARG;
  // A certificate without a key identifier is no error here: null is passed and the entry has to
  // be found by issuer and serial.
  BOOL hasKeyId = SubjectKeyId(cert, keyId);
  // A key object that gives no key bytes is passed as null with length 0, leaving the record to
  // stand for the key.
  return ed->UnwrapKeyTransport(issuer.c_str(), serial, hasKeyId ? keyId : nullptr,
                                value.length ? value.bytes : nullptr, value.length, value.record);
}

// Developing: the content key unwrapped and the content decrypted into
// `content` (a formats blob the caller frees). The content kind: 1
// signedData, 0 data.
BOOL OpenRSAEnvelope(SPKIFormats* f, IPKIEnvelopedData* ed, IPKIPrivateKey* key,
                     IPKICertificate* certificate, Blob* content, int* kind) {
  return DecryptContent(f, ed, [&] { return UnwrapRSAKey(f, ed, key, certificate); }, content, kind);
}

}  // namespace

BOOL SPKIFormats::DevelopDataForOwnKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                       IPKICertificate* pCertificate, BOOL* pbSigned, Blob* pContent) {
  if (!pEnvelopedData || !pContent) return FALSE;
  pContent->length = 0;
  pContent->data = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    int kind = -1;
    DWORD cipher = 0;
    // The cipher is read before decrypting because its block size is needed to check the padding.
    if (pEnvelopedData->GetContentEncryptionKind(&cipher) != 0) return FALSE;
    if (!OpenRSAEnvelope(this, pEnvelopedData, pKey, pCertificate, pContent, &kind)) return FALSE;
    size_t length = 0;
    // Content with bad padding is freed and not returned, so the caller gets either whole content
    // or an empty blob.
    if (!CheckPadding(pContent->data, pContent->length, BlockOfKind(cipher), &length)) {
      FreeBlob(pContent);
      return FALSE;
    }
    // The padding is wiped while the old length is still known. For 32 decrypted bytes with 20 of
    // content, the 12 bytes from offset 20 are cleared and then length becomes 20; the block
    // itself is not made smaller.
    ov::SecureWipe(pContent->data + length, pContent->length - length);
    pContent->length = length;
    if (pbSigned) *pbSigned = kind == 1;
    return TRUE;
  });
}

// Gives an envelope with content type and cipher set but neither content nor recipients, for
// callers that add these themselves.
BOOL SPKIFormats::CreateEncryptedContentData(DWORD dwCipherKind, IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIEnvelopedData> ed;
    if (!CreateObject(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) ||
        ed->SetContentType(kDataOid) != 0 || ed->SetCipher(dwCipherKind, 0) != 0)
      return FALSE;
    *ppEnvelopedData = ed.Detach();
    return TRUE;
  });
}

// Only the envelope is tested here; a null key is refused in UnwrapRSAKey. The unwrapped key stays
// in the envelope and no content is touched.
BOOL SPKIFormats::UnwrapEnvelopeKeyRSA(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                       IPKICertificate* pCertificate) {
  if (!pEnvelopedData) return FALSE;
  // The key alone: an envelope opened to take new content has none yet.
  return SPKIGuard(FALSE, [&]() -> BOOL { return UnwrapRSAKey(this, pEnvelopedData, pKey, pCertificate) == 0; });
}
