// The own entry of a national envelope and its originator, read into
// records; the recipients by index; and the content key unwrapped from the
// records of the own key and the originator.

#include "formats/envelopes/Envelope.h"
#include "formats/envelopes/EnvelopeRecords.h"

using namespace spkicms;
using namespace spkienv;

namespace {

// 8-bit text of a wide issuer name into a block of the formats allocator,
// with room for any character the conversion may need.
bool NarrowIssuer(SPKIFormats* f, IPKIFormatsLibrary* lib, const WCHAR* issuer, DWORD chars, char** out) {
  // Four bytes are set aside for one wide character plus one for the terminator, so ten characters
  // give a block of 41 bytes. Both callers bring chars below kIssuerChars first, which keeps the
  // product small.
  DWORD room = 4 * chars + 1;
  *out = (char*)f->AllocMemory(room);
  if (!*out) return false;
  memset(*out, 0, room);
  // A failed conversion frees nothing: the block is already stored in *out, so the record that
  // owns that field still holds it.
  return lib->WideToMultiByte(issuer, *out, room) == 0;
}

// A copy of wide text into a block of the formats allocator.
bool CopyWide(SPKIFormats* f, const WCHAR* issuer, DWORD chars, WCHAR** out) {
  *out = (WCHAR*)f->AllocMemory((ULONGLONG)(chars + 1) * sizeof(WCHAR));
  if (!*out) return false;
  // The source is copied by count and then terminated here, so the copy ends at chars even if the
  // source text runs on.
  memcpy(*out, issuer, (size_t)chars * sizeof(WCHAR));
  (*out)[chars] = 0;
  return true;
}

}  // namespace

// The originator of a key-agreement info into the records asked for: a
// public key (kind 3), a key identifier (2), or issuer text, issuer object
// and serial (1).
BOOL SPKIFormats::ReadEnvelopeOriginator(IPKIKeyAgreeRecipientInfo* pInfo, RecipientRecord* pWho,
                                         PublicKeyAgreementRecord* pKey) {
  // The zero fill leaves the text terminated when fewer characters than the buffer holds are
  // written, which the narrow conversion relies on, since it takes no length.
  WCHAR issuer[kIssuerChars] = {0};
  DWORD kind = 0, chars = kIssuerChars, bits = 0;
  BYTE serial[20], keyId[32], key[kNationalKeyRecordBytes];
  if (pInfo->GetOriginator(&kind, issuer, &chars, serial, keyId, key, &bits) != 0) return FALSE;
  // The length goes in as the buffer size and comes back as the text length. A result at or above
  // the size is cut to kIssuerChars - 1, so later copies stay inside issuer.
  if (chars >= kIssuerChars) chars = kIssuerChars - 1;
  pWho->kind = kind;
  // A bare public key goes to pKey and not to pWho, where only the kind is set. A caller that
  // passes no pKey still gets TRUE and learns the kind.
  if (kind == 3) {
    if (pKey) {
      memcpy(pKey->key, key, sizeof key);
      pKey->bits = bits;
    }
    return TRUE;
  }
  if (kind == 2) {
    memcpy(pWho->keyId, keyId, 32);
    return TRUE;
  }
  // A kind outside 1 to 3 fails, though pWho->kind already holds it by then.
  if (kind != 1) return FALSE;
  memcpy(pWho->serial, serial, 20);
  // The text comes first and the issuer object is fetched only if that worked. A failure can leave
  // the record half filled, which is why the callers read into local records and move them out
  // after success.
  return NarrowIssuer(this, m_pLibrary, issuer, chars, &pWho->issuerText) &&
         pInfo->GetOriginatorIssuerName(&pWho->issuerObject) == 0;
}

// Walks the key-agreement infos until an entry names the certificate, then reads the originator of
// that info, since the entries of one info share it. The first match wins, and "not found" returns
// FALSE just as an error does.
BOOL SPKIFormats::FindOwnRecipient(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate,
                                   RecipientRecord* pOriginator, PublicKeyAgreementRecord* pOriginatorKey,
                                   IPKICertificate** ppOriginatorCertificate) {
  if (ppOriginatorCertificate) *ppOriginatorCertificate = nullptr;
  if (!pEnvelopedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    if (!CertificateHasKeyUsage(16, KeyAgreementCertificate(pCertificate, hold))) return FALSE;
    DWORD groups = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&groups) != 0) return FALSE;
    Records r(this);
    if (!MakeRecipientRecord(0, pCertificate, &r.own)) return FALSE;
    static const BYTE kNoKeyId[32] = {0};
    // A record without a key identifier must not match an entry by that field, so kind 2 entries
    // are compared only when this flag is set.
    bool hasKeyId = memcmp(r.own.keyId, kNoKeyId, 32) != 0;
    for (DWORD i = 0; i < groups; ++i) {
      DWORD infoKind = 0;
      if (pEnvelopedData->GetRecipientInfoKind(i, &infoKind) != 0) return FALSE;
      // Recipients of other kinds are passed over and do not end the search, but a kind that
      // cannot be read does.
      if (infoKind != 2) continue;
      PKIRef<IPKIKeyAgreeRecipientInfo> info;
      DWORD n = 0;
      if (pEnvelopedData->GetKeyAgreeRecipientInfo(i, info.out()) != 0 || info->GetEncryptedKeyCount(&n) != 0)
        return FALSE;
      for (DWORD j = 0; j < n; ++j) {
        WCHAR issuer[kIssuerChars];
        BYTE serial[20], keyId[32];
        DWORD kind = 0, chars = kIssuerChars;
        if (info->GetEncryptedKeyIdentity(j, &kind, issuer, &chars, serial, keyId) != 0) return FALSE;
        // An entry of kind 1 needs both the issuer text and the full 20-byte serial to agree: the
        // right issuer with a serial that differs in one byte is someone else's entry. Kind 2 is
        // decided by the key identifier alone.
        bool mine = (kind == 1 && wcscmp(issuer, r.own.issuerWide) == 0 && memcmp(serial, r.own.serial, 20) == 0) ||
                    (kind == 2 && hasKeyId && memcmp(keyId, r.own.keyId, 32) == 0);
        if (!mine) continue;
        if (!ReadEnvelopeOriginator(info.get(), &r.who, &r.originator)) return FALSE;
        // An originator of kind 3 is a bare key, so there is no certificate to look for. Kind 1
        // searches by issuer and serial, kind 2 by key identifier, and the unused arguments are
        // passed as null.
        if (ppOriginatorCertificate && r.who.kind != 3) {
          // An originator whose certificate is not carried is still reported.
          FindEnvelopeCertificate(pEnvelopedData, r.who.kind == 1 ? r.who.issuerText : nullptr,
                                  r.who.kind == 1 ? r.who.serial : nullptr, r.who.kind == 2 ? r.who.keyId : nullptr,
                                  ppOriginatorCertificate);
        }
        // The caller's records are touched only now, when the originator has been read, so a
        // failed search leaves them as they were.
        if (pOriginator) MoveRecipientRecord(pOriginator, &r.who);
        if (pOriginatorKey) MovePublicKeyAgreementRecord(pOriginatorKey, &r.originator);
        return TRUE;
      }
    }
    return FALSE;
  });
}

// Treats the recipients as one flat list over the infos: a key-agreement info adds as many places
// as it has encrypted keys, a key-transport info adds one.
BOOL SPKIFormats::GetRecipientByIndex(IPKIEnvelopedData* pEnvelopedData, DWORD dwIndex, RecipientRecord* pRecipient,
                                      RecipientRecord* pOriginator, PublicKeyAgreementRecord* pOriginatorKey) {
  if (!pEnvelopedData || !pRecipient) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD groups = 0;
    if (pEnvelopedData->GetRecipientInfoCount(&groups) != 0) return FALSE;
    for (DWORD i = 0; i < groups; ++i) {
      // The count stays 0 for an info of another kind, so the index test below skips it without
      // using up an index.
      DWORD infoKind = 0, n = 0;
      if (pEnvelopedData->GetRecipientInfoKind(i, &infoKind) != 0) return FALSE;
      PKIRef<IPKIKeyAgreeRecipientInfo> agree;
      PKIRef<IPKIKeyTransRecipientInfo> transport;
      if (infoKind == 2) {
        if (pEnvelopedData->GetKeyAgreeRecipientInfo(i, agree.out()) != 0 || agree->GetEncryptedKeyCount(&n) != 0)
          return FALSE;
      } else if (infoKind == 1) {
        if (pEnvelopedData->GetKeyTransRecipientInfo(i, transport.out()) != 0) return FALSE;
        n = 1;
      }
      // The index is made relative to the next info. With two infos of two keys and dwIndex 3, the
      // first leaves 1, and 1 is below 2 in the second, so its second key is taken.
      if (dwIndex >= n) {
        dwIndex -= n;
        continue;
      }
      Records r(this);
      // A key-transport entry has no originator: its records stay empty.
      if (agree && (pOriginator || pOriginatorKey) && !ReadEnvelopeOriginator(agree.get(), &r.who, &r.originator))
        return FALSE;
      WCHAR issuer[kIssuerChars] = {0};
      DWORD kind = 0, chars = kIssuerChars;
      BYTE serial[20], keyId[32];
      // One of the two references is set here: an info that filled neither has n = 0 and was
      // skipped above.
      DWORD got = agree ? agree->GetEncryptedKeyIdentity(dwIndex, &kind, issuer, &chars, serial, keyId)
                        : transport->GetIdentity(&kind, issuer, &chars, serial, keyId);
      if (got != 0) return FALSE;
      if (chars >= kIssuerChars) chars = kIssuerChars - 1;
      // Only the fields that belong to the kind are filled, so the caller must look at kind before
      // it reads the issuer, the serial or the key identifier.
      r.own.kind = kind;
      if (kind == 1) {
        memcpy(r.own.serial, serial, 20);
        if (!NarrowIssuer(this, m_pLibrary, issuer, chars, &r.own.issuerText) ||
            !CopyWide(this, issuer, chars, &r.own.issuerWide))
          return FALSE;
      } else if (kind == 2) {
        memcpy(r.own.keyId, keyId, 32);
      }
      // The outputs are handed over after the last read that can fail, so an error does not leave
      // one record new and another old.
      MoveRecipientRecord(pRecipient, &r.own);
      if (pOriginator) MoveRecipientRecord(pOriginator, &r.who);
      if (pOriginatorKey) MovePublicKeyAgreementRecord(pOriginatorKey, &r.originator);
      return TRUE;
    }
    return FALSE;
  });
}

// Unwraps the content key of the own entry from the records of the own key
// and, when given, of the originator's certificate.
BOOL SPKIFormats::UnwrapOwnContentKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                      AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                      IPKICertificate* pOriginatorCertificate) {
  Records r(this);
  // pEnvelopedData is used without a test, so callers check it first, and they run this inside
  // SPKIGuard. When both a key and a binding are given, the key is used.
  if ((!pKey && !pBinding) || !MakeRecipientRecord(0, pCertificate, &r.own) || !r.own.issuerWide) return FALSE;
  // A key object whose record reports default parameters is refused, while a record made from a
  // binding is not tested for this.
  if (pKey ? !MakePrivateKeyAgreementRecord(0, pKey, pCertificate, &r.key) || r.key.defaultParameters
           : !MakePrivateKeyAgreementRecordForBinding(pBinding, pCertificate, &r.key))
    return FALSE;
  if (pOriginatorCertificate && !MakePublicKeyAgreementRecord(pOriginatorCertificate, &r.originator)) return FALSE;
  // The own entry may name the certificate by its key identifier as well.
  static const BYTE kNoKeyId[32] = {0};
  const bool hasKeyId = memcmp(r.own.keyId, kNoKeyId, 32) != 0;
  // Lengths go over in bytes, so 256 bits become 32. A key record with 0 bits is passed as a null
  // key of length 0, and a missing originator certificate likewise as null and 0.
  return pEnvelopedData->UnwrapKeyAgreementFor(
             r.own.issuerWide, r.own.serial, hasKeyId ? r.own.keyId : nullptr, r.key.bits ? r.key.key : nullptr,
             (DWORD)(r.key.bits / 8),
             r.key.parameters, pOriginatorCertificate ? r.originator.key : nullptr,
             pOriginatorCertificate ? (DWORD)(r.originator.bits / 8) : 0) == 0;
}

BOOL SPKIFormats::DevelopEnvelopedContent(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                          IPKICertificate* pCertificate, IPKICertificate* pOriginatorCertificate,
                                          DWORD dwReserved, BOOL* pbSigned, Blob* pContent) {
  (void)dwReserved;
  if (!pEnvelopedData || !pCertificate || !pContent) return FALSE;
  // The output is emptied before any work, so a caller that frees it after a failure does not meet
  // an old pointer.
  pContent->length = 0;
  pContent->data = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    int kind = -1;
    // The unwrapping is handed to DecryptContent as a callback. A missing key and a failed unwrap
    // give the same PKI_E_ABSENT, so the cause is not visible further up.
    auto unwrap = [&]() -> DWORD {
      return pKey && UnwrapOwnContentKey(pEnvelopedData, pKey, nullptr, pCertificate, pOriginatorCertificate)
                 ? (DWORD)PKI_OK
                 : (DWORD)PKI_E_ABSENT;
    };
    if (!DecryptContent(this, pEnvelopedData, unwrap, pContent, &kind)) return FALSE;
    // Kind 1 is signed data. The flag is written on success only, so callers should not read it
    // after FALSE.
    if (pbSigned) *pbSigned = kind == 1;
    return TRUE;
  });
}

BOOL SPKIFormats::OpenEnvelopedContentKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                          AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                          IPKICertificate* pOriginatorCertificate) {
  if (!pEnvelopedData || !pCertificate || (!pKey && !pBinding)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The binding is dropped when a key is present. Success also needs a content kind that is
    // recognised, although no content is decrypted here; the unwrapped key stays with the envelope
    // for later calls.
    return UnwrapOwnContentKey(pEnvelopedData, pKey, pKey ? nullptr : pBinding, pCertificate,
                               pOriginatorCertificate) &&
           ContentKind(pEnvelopedData) >= 0;
  });
}
