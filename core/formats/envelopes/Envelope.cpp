// EnvelopedData for national key agreement, and the ContentInfo of type
// envelopedData every envelope travels in.

#include "formats/SPKIFormatsDer.h"
#include "formats/envelopes/Envelope.h"

using namespace spkicms;
using namespace spkienv;

// Wraps the envelope in a content info and encodes that. pEncoded is written only after every step
// has succeeded, and then takes over the encoder's buffer without copying it.
BOOL SPKIFormats::EncodeEnvelopedData(IPKIEnvelopedData* pEnvelopedData, Blob* pEncoded) {
  if (!pEnvelopedData || !pEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIContentInfo> ci;
    PKIBlob out = {0, nullptr};
    if (!CreateObject(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) ||
        ci->SetType(kEnvelopedDataOid) != 0 || ci->SetContent(pEnvelopedData) != 0 || ci->Encode(&out) != 0)
      return FALSE;
    pEncoded->length = out.length;
    pEncoded->data = out.data;
    return TRUE;
  });
}

namespace {

// The enveloped data of a content info in definite lengths with nothing
// after it, found in place: decoded straight from the caller's bytes, it
// spares the content info's own copy of the whole envelope.
bool FindInnerEnvelope(const Blob* pEncoded, PKIBlob* pInner) {
  // The content bytes of the same OID as kEnvelopedDataOid, without tag and length, so the type
  // can be compared without being turned into text. The first byte packs two arcs: 1 * 40 + 2 =
  // 0x2A.
  static const BYTE kEnvelopedOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
  const BYTE* end = pEncoded->data + pEncoded->length;
  spkider::Element info, type, explicitContent, envelope;
  // The length of the OID is compared before its bytes, so memcmp stays inside the element. A
  // false result is not a refusal: it sends DecodeEnvelopedData to the content info's own decoder.
  if (!spkider::Read(pEncoded->data, end, info) || info.tag != 0x30 || info.end() != end ||
      !spkider::Read(info.content, end, type) || type.tag != 0x06 || type.length != sizeof kEnvelopedOid ||
      memcmp(type.content, kEnvelopedOid, sizeof kEnvelopedOid) != 0 ||
      !spkider::Read(type.end(), end, explicitContent) || explicitContent.tag != 0xA0 ||
      explicitContent.end() != end || !spkider::Read(explicitContent.content, end, envelope) ||
      envelope.tag != 0x30 || envelope.end() != end)
    return false;
  // Starts at the tag and not at the content, because the envelope's decoder needs the whole
  // element. The result points into the caller's buffer, owns nothing, and must not be freed or
  // outlive it.
  pInner->data = const_cast<BYTE*>(envelope.start);
  pInner->length = (DWORD)(envelope.end() - envelope.start);
  return true;
}

}  // namespace

// Tries the envelope in place first and falls back to a full content info decode. The output
// pointer is cleared before the other checks, so a caller finds null after any failure past the
// first test.
BOOL SPKIFormats::DecodeEnvelopedData(const Blob* pEncoded, IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  // Keeps the length within a DWORD, which both paths below cast it to; a larger one would be cut
  // short silently.
  if (!pEncoded || !pEncoded->data || pEncoded->length > 0xFFFFFFFFu) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIBlob inner = {0, nullptr};
    if (FindInnerEnvelope(pEncoded, &inner)) {
      // Once the outer layers have matched, a failed decode is final. The content info path would
      // meet the same envelope bytes.
      PKIRef<IPKIEnvelopedData> ed;
      if (!CreateObject(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) || !ed ||
          ed->Decode(&inner) != 0)
        return FALSE;
      *ppEnvelopedData = ed.Detach();
      return TRUE;
    }
    // Reached when the outer layers are not plain definite-length DER ending with the buffer, or
    // when the type differs. The content info's decoder then decides on the encoding, and the type
    // is compared as text.
    PKIRef<IPKIContentInfo> ci;
    PKIBlob in = {(DWORD)pEncoded->length, pEncoded->data};
    char type[kOidBytes] = {0};
    if (!CreateObject(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) || ci->Decode(&in) != 0 ||
        ci->GetType(type, sizeof type) != 0 || strcmp(type, kEnvelopedDataOid) != 0)
      return FALSE;
    PKIRef<IPKIEnvelopedData> ed;
    if (ci->GetContent(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) != 0 || !ed) return FALSE;
    *ppEnvelopedData = ed.Detach();
    return TRUE;
  });
}

namespace {

// A national key value with its length, wiped when it goes.
struct NationalKeyValue {
  // The length works both ways: callers set it to the capacity before a read and find the real
  // size in it afterwards. Wiping in the destructor covers the early returns too.
  BYTE bytes[kNationalKeyRecordBytes] = {0};
  DWORD length = 0;
  ~NationalKeyValue() { ov::SecureWipe(bytes, sizeof bytes); }
};

}  // namespace

// Reads the public key and curve parameters from the certificate that holds the key-agreement key,
// which may be one linked to pCertificate. Every output is optional, so callers pass null for the
// parts they do not need.
BOOL SPKIFormats::GetRecipientKeyAgreementData(DWORD dwMode, IPKICertificate* pCertificate, BYTE* pKeyRecord,
                                               DWORD* pdwKeyLength, IPKIKeyParameters** ppParameters,
                                               BYTE* pCipherParameters) {
  if (ppParameters) *ppParameters = nullptr;
  if (!pCertificate) return FALSE;
  (void)dwMode;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    // The usage is checked on the certificate that will supply the key, which is the linked one
    // when there is one.
    if (!CertificateHasKeyUsage(16, cert)) return FALSE;
    BYTE key[kNationalKeyRecordBytes] = {0};
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    if (cert->GetNationalPublicKey(key, &length, parameters.out()) != 0 || !parameters) return FALSE;
    if (pCipherParameters && parameters->GetParameters(nullptr, nullptr, pCipherParameters) != 0) return FALSE;
    // The whole 76-byte record is copied whatever the key's length, so pKeyRecord must have room
    // for all of it. The record starts zeroed.
    if (pKeyRecord) memcpy(pKeyRecord, key, sizeof key);
    if (pdwKeyLength) *pdwKeyLength = length;
    if (ppParameters) *ppParameters = parameters.Detach();
    return TRUE;
  });
}

// Picks the private key value that agrees with pCertificate, takes the curve and cipher parameters
// from that certificate, and reports through pbDynamic when a one-time key has to stand in. A
// returned length of 0 means no key value could be read: either a key device does the agreement or
// a one-time key is needed.
BOOL SPKIFormats::GetSenderKeyAgreementData(DWORD dwMode, BOOL bDynamicAllowed, IPKIPrivateKey* pKey,
                                            IPKICertificate* pCertificate, BYTE* pKeyRecord, DWORD* pdwKeyLength,
                                            IPKIKeyParameters** ppParameters, BYTE* pCipherParameters,
                                            BOOL* pbDynamic) {
  if (ppParameters) *ppParameters = nullptr;
  // Cleared before the argument checks, so a caller that reads it after a failure does not see an
  // old value.
  if (pbDynamic) *pbDynamic = FALSE;
  if (!pKey || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    if (!CertificateHasKeyUsage(16, cert)) return FALSE;
    uint32_t dual = 0, separate = 0;
    DWORD own = 0;
    if (!CertificateHasSignatureAndAgreementUsage(cert, &dual)) return FALSE;
    // A key or certificate without an identifier is not the other's.
    if (!KeyMatchesCertificateKeyID(pKey, cert, &own)) own = 0;
    // Read from the certificate passed in, not the linked one, and only in mode 0. In other modes
    // `separate` stays 0 and the choice rests on `dual` and `own`.
    if (dwMode == 0 && !GetCertificateKeyFlag(pCertificate, &separate)) separate = 0;
    // A dual-use key, or the certificate of the key itself, agrees with the
    // signing key; any other with the separate key-agreement key, or with
    // the signing key when the key object has none (the signing key doubles).
    NationalKeyValue value;
    value.length = sizeof value.bytes;
    // Starting as absent means that skipping the first branch leads straight to the signing key
    // below.
    DWORD r = PKI_E_ABSENT;
    // The curve the key lives on: its key-agreement key's own, else the
    // signing key's.
    PKIRef<IPKIKeyParameters> keyCurve;
    // With separate = 0, dual = 0 and own = 1 the signing key is read at once. With separate = 1
    // the key-agreement key is tried first, even when dual is 1.
    if (separate || (!dual && !own)) {
      r = pKey->GetKeyAgreementKey(value.bytes, &value.length);
      if (r == 0 && (pKey->GetKeyAgreementParameters(keyCurve.out()) != 0 || !keyCurve)) {
        // Drops whatever the failed call left before asking for the signing key's curve. If that
        // gives none either, SameCurve treats the null as no objection.
        keyCurve.Reset();
        pKey->GetParameters(keyCurve.out());
      }
    }
    if (r == PKI_E_ABSENT) {
      // The earlier read may have changed the length and set a curve, so both are reset before the
      // signing key is read.
      value.length = sizeof value.bytes;
      keyCurve.Reset();
      r = pKey->GetNationalKey(value.bytes, &value.length, keyCurve.out());
    }
    // Absence is not an error here: length 0 carries it on to the next step. Any other code ends
    // the call, so a failing key is not quietly replaced by a one-time one.
    if (r == PKI_E_ABSENT) value.length = 0;
    else if (r != 0) return FALSE;
    BOOL dynamic = FALSE;
    // A key that cannot be read takes part only through a key device that
    // agrees with it; otherwise a one-time key stands in when allowed.
    if (value.length == 0 && !QueryNationalKeyParameters(pKey, 0, 6)) {
      // Without pbDynamic the caller could not learn that the sender key was not used, so that
      // case is refused like a plain ban on one-time keys.
      if (!bDynamicAllowed || !pbDynamic) return FALSE;
      dynamic = TRUE;
    }
    PKIRef<IPKIKeyParameters> parameters;
    BYTE sbox[64];
    // The parameters and cipher table come from the recipient's side, since both parties must
    // calculate with the same ones. pCertificate is passed as received because the callee looks up
    // the linked certificate itself.
    if (!GetRecipientKeyAgreementData(dwMode, pCertificate, nullptr, nullptr, parameters.out(), sbox)) return FALSE;
    // A key value taken on another curve's parameters agrees no key its
    // owner has.
    if (value.length != 0 && !SameCurve(keyCurve.get(), parameters.get())) return FALSE;
    // The one-time key is made on the recipient's curve, which the provider
    // must accept.
    if (dynamic && !ProviderAcceptsCurve(m_pCSP, parameters.get())) return FALSE;
    // The key, length, cipher and curve outputs are written only from here on, after the last
    // check that can fail. As above, the full 76 bytes are copied, so the caller's buffer must
    // hold them all.
    if (pKeyRecord) memcpy(pKeyRecord, value.bytes, sizeof value.bytes);
    if (pdwKeyLength) *pdwKeyLength = value.length;
    if (pCipherParameters) memcpy(pCipherParameters, sbox, 64);
    if (pbDynamic) *pbDynamic = dynamic;
    if (ppParameters) *ppParameters = parameters.Detach();
    return TRUE;
  });
}

// Builds an envelope with its cipher parameters and one recipient entry but no content. The type
// is set to data for now; SealEnvelope sets it again once the real content is known.
BOOL SPKIFormats::CreateEnvelopedDataForRecipient(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                                  IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  if (!pKey || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    if (!CertificateHasKeyUsage(16, cert)) return FALSE;
    // Issuer and serial come from the certificate that holds the agreement key, not necessarily
    // pCertificate. OpenNationalEnvelope looks for the own entry by the same pair, so the two must
    // stay in step.
    BYTE serial[20];
    PKIRef<IPKIName> issuer;
    if (cert->GetSerialNumber(serial) != 0 || cert->GetIssuerNameObject(issuer.out()) != 0) return FALSE;
    NationalKeyValue sender;
    BYTE sbox[64];
    BOOL dynamic = FALSE;
    PKIRef<IPKIKeyParameters> parameters;
    // pCertificate is the recipient's. It is passed here because the choice of sender key, the
    // curve and the cipher table all depend on it.
    if (!GetSenderKeyAgreementData(0, TRUE, pKey, pCertificate, sender.bytes, &sender.length, parameters.out(), sbox,
                                   &dynamic))
      return FALSE;
    NationalKeyValue recipient;
    if (!GetRecipientKeyAgreementData(0, pCertificate, recipient.bytes, &recipient.length, nullptr, nullptr))
      return FALSE;
    PKIRef<IPKIEnvelopedData> ed;
    if (!CreateObject(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()) ||
        ed->SetContentType(kDataOid) != 0 || ed->SetCipherParameters(sbox, 0) != 0)
      return FALSE;
    // A sender key that cannot take part gives way to a key pair made for
    // this envelope alone.
    DWORD added = dynamic ? ed->AddOneTimeKeyAgreementRecipient(recipient.bytes, recipient.length, issuer.get(),
                                                                serial, parameters.get())
                          : ed->AddKeyAgreementRecipient(sender.bytes, sender.length, recipient.bytes,
                                                         recipient.length, issuer.get(), serial, parameters.get());
    // `added` is an error code, with 0 for success. The caller's pointer is still null at this
    // point, so a half-built envelope does not get out.
    if (added != 0) return FALSE;
    *ppEnvelopedData = ed.Detach();
    return TRUE;
  });
}

// Does the whole job in one call: builds the envelope, prepares the content, then encrypts. The
// key and certificate are not checked here because CreateEnvelopedDataForRecipient refuses nulls.
BOOL SPKIFormats::EnvelopDataForRecipient(const Blob* pContent, BOOL bSigned, IPKIPrivateKey* pKey,
                                          IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelopedData) {
  if (!ppEnvelopedData) return FALSE;
  *ppEnvelopedData = nullptr;
  // A null data pointer is accepted only with length 0, so empty content can be enveloped.
  if (!pContent || (!pContent->data && pContent->length) || pContent->length > 0xFFFFFFF0u) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIEnvelopedData> ed;
    if (!CreateEnvelopedDataForRecipient(pKey, pCertificate, ed.out())) return FALSE;
    // Data goes in a data-content object; signed data as it is.
    Blob content = {0, nullptr};
    // The prepared bytes belong to this call until SealEnvelope, which frees them whether or not
    // it succeeds. Freeing them here as well would release them twice.
    if (!EnvelopeContentBytes(PKI_CIPHER_GOST28147, pContent, bSigned, &content)) return FALSE;
    return SealEnvelope(this, ed, &content, bSigned, ppEnvelopedData);
  });
}

// Only stores the plain content. EncryptEnvelopedDataContent must follow before the envelope holds
// anything encrypted.
BOOL SPKIFormats::SetEnvelopedDataContent(IPKIEnvelopedData* pEnvelopedData, Blob* pContent) {
  if (!pEnvelopedData || !pContent || pContent->length > 0xFFFFFFFFu) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return pEnvelopedData->SetContent(pContent) == 0;
  });
}

BOOL SPKIFormats::EncryptEnvelopedDataContent(IPKIEnvelopedData* pEnvelopedData) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&] { return pEnvelopedData->Encrypt() == 0; });
}

// The decrypting counterpart of SetEnvelopedDataContent: it stores encrypted bytes for a later
// DecryptEnvelopedDataContent.
BOOL SPKIFormats::SetEncryptedContent(IPKIEnvelopedData* pEnvelopedData, Blob* pContent) {
  if (!pEnvelopedData || !pContent || pContent->length > 0xFFFFFFFFu) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return pEnvelopedData->SetEncryptedContent(pContent) == 0;
  });
}

// The content key must already be unwrapped in the envelope. DecryptContent shows the full order:
// unwrap, set the encrypted content, decrypt.
BOOL SPKIFormats::DecryptEnvelopedDataContent(IPKIEnvelopedData* pEnvelopedData) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&] { return pEnvelopedData->Decrypt() == 0; });
}

namespace {

// Unwraps the content key for the own entry and decrypts the content into
// `content` (a formats blob). Kind: 1 signedData, 0 data, -1 other. The
// originator's key comes from its certificate, else from the key record
// given, else from the envelope itself.
BOOL OpenNationalEnvelope(SPKIFormats* f, IPKIEnvelopedData* ed, IPKIPrivateKey* key, IPKICertificate* own,
                          IPKICertificate* sender, const BYTE* originatorKey, DWORD originatorLength, Blob* content,
                          int* kind) {
  // The linked certificate is looked up again here because the own entry is searched for by its
  // issuer and serial. A null `own` ends at the next check.
  PKIRef<IPKICertificate> hold;
  IPKICertificate* cert = KeyAgreementCertificate(own, hold);
  if (!cert || !f->CertificateHasKeyUsage(16, cert)) return FALSE;
  NationalKeyValue mine, theirs;
  BYTE sbox[64];
  PKIRef<IPKIKeyParameters> parameters;
  // One-time keys are not allowed when opening: a fresh key could not agree with an entry made for
  // the recipient's existing one. A null `key` is refused inside this call.
  if (!f->GetSenderKeyAgreementData(0, FALSE, key, own, mine.bytes, &mine.length, parameters.out(), sbox, nullptr))
    return FALSE;
  // The sender's certificate wins when a key record is given as well; the record is then ignored.
  if (sender) {
    if (!f->GetRecipientKeyAgreementData(0, sender, theirs.bytes, &theirs.length, nullptr, nullptr)) return FALSE;
  } else if (originatorKey) {
    // Bounds the copy by the 76-byte record: 76 is taken, 77 refused. A length of 0 with a pointer
    // is an error and does not fall back to the envelope's own key.
    if (originatorLength == 0 || originatorLength > sizeof theirs.bytes) return FALSE;
    memcpy(theirs.bytes, originatorKey, originatorLength);
    theirs.length = originatorLength;
  }
  // When the caller names the originator, that key is passed on. Otherwise null goes to the unwrap
  // call, which leaves the key recorded in the envelope.
  const bool pinned = sender || originatorKey;
  std::wstring issuer;
  BYTE serial[20];
  if (!IssuerText(cert, issuer) || cert->GetSerialNumber(serial) != 0) return FALSE;
  // Senders may name the own entry by its key identifier instead.
  BYTE keyId[32] = {0};
  const bool hasKeyId = SubjectKeyId(cert, keyId);
  // The lambda captures the key values by reference. That holds because DecryptContent runs it
  // before returning, while they are still in scope and not yet wiped.
  return DecryptContent(
      f, ed,
      [&] {
        return ed->UnwrapKeyAgreementFor(issuer.c_str(), serial, hasKeyId ? keyId : nullptr, mine.bytes, mine.length,
                                         parameters.get(), pinned ? theirs.bytes : nullptr,
                                         pinned ? theirs.length : 0);
      },
      content, kind);
}

}  // namespace

// Passes no originator key record, so without a sender certificate the originator's key is the one
// in the envelope.
BOOL SPKIFormats::DevelopEnvelopedDataContent(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                              IPKICertificate* pCertificate, IPKICertificate* pSenderCertificate,
                                              BOOL* pbSigned, Blob* pContent) {
  return DevelopNationalEnvelope(pEnvelopedData, pKey, pCertificate, pSenderCertificate, nullptr, 0, pbSigned,
                                 pContent);
}

// Opens the envelope and returns the content in the form EnvelopDataForRecipient took it: signed
// data unchanged, plain data taken out of its data-content object.
BOOL SPKIFormats::DevelopNationalEnvelope(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                          IPKICertificate* pCertificate, IPKICertificate* pSenderCertificate,
                                          const BYTE* pOriginatorKey, DWORD dwOriginatorKeyLength, BOOL* pbSigned,
                                          Blob* pContent) {
  if (!pEnvelopedData || !pContent) return FALSE;
  // Cleared first so that a failure leaves no stale pointer for the caller to free.
  pContent->length = 0;
  pContent->data = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob plain = {0, nullptr};
    int kind = -1;
    if (!OpenNationalEnvelope(this, pEnvelopedData, pKey, pCertificate, pSenderCertificate, pOriginatorKey,
                              dwOriginatorKeyLength, &plain, &kind))
      return FALSE;
    // Ownership of the decrypted bytes moves to the caller here, so this path must not free
    // `plain`.
    if (kind == 1) {
      *pContent = plain;
      if (pbSigned) *pbSigned = TRUE;
      return TRUE;
    }
    // Only kind 0 gets here, because DecryptContent has already refused every type other than
    // signedData and data.
    PKIRef<IPKIDataContent> data;
    PKIBlob in = {(DWORD)plain.length, plain.data};
    PKIBlob out = {0, nullptr};
    BOOL ok = CreateObject(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()) && data->Decode(&in) == 0 &&
              data->GetData(&out) == 0;
    // Freed before the result is tested so that both outcomes release it. `out` is used after this
    // line, so it must not depend on these bytes.
    FreeBlob(&plain);
    if (!ok) return FALSE;
    pContent->length = out.length;
    pContent->data = out.data;
    if (pbSigned) *pbSigned = FALSE;
    return TRUE;
  });
}

// Opens the envelope in full, decryption included, and throws the plain bytes away. What the
// caller gets is the envelope object with its content key unwrapped.
BOOL SPKIFormats::UnwrapEnvelopeKey(IPKIEnvelopedData* pEnvelopedData, IPKIPrivateKey* pKey,
                                    IPKICertificate* pCertificate, IPKICertificate* pSenderCertificate) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob plain = {0, nullptr};
    int kind = -1;
    if (!OpenNationalEnvelope(this, pEnvelopedData, pKey, pCertificate, pSenderCertificate, nullptr, 0, &plain,
                              &kind))
      return FALSE;
    // Freed before the kind is looked at, so no result leaks it. The call then succeeds only for
    // content of type data.
    FreeBlob(&plain);
    return kind == 0;
  });
}

// Adds one more recipient to an existing envelope with a one-time key pair, so no sender key is
// needed. The usage check happens inside GetRecipientKeyAgreementData.
BOOL SPKIFormats::AddKeyAgreementRecipientForCertificate(IPKIEnvelopedData* pEnvelopedData,
                                                         IPKICertificate* pCertificate) {
  if (!pEnvelopedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* cert = KeyAgreementCertificate(pCertificate, hold);
    BYTE serial[20];
    PKIRef<IPKIName> issuer;
    if (cert->GetSerialNumber(serial) != 0 || cert->GetIssuerNameObject(issuer.out()) != 0) return FALSE;
    NationalKeyValue recipient;
    PKIRef<IPKIKeyParameters> parameters;
    // Asks for the curve, which the one-time key pair has to be made on, but not for the cipher
    // parameters: those are already the envelope's and shared by all its recipients.
    if (!GetRecipientKeyAgreementData(0, pCertificate, recipient.bytes, &recipient.length, parameters.out(), nullptr))
      return FALSE;
    return pEnvelopedData->AddOneTimeKeyAgreementRecipient(recipient.bytes, recipient.length, issuer.get(), serial,
                                                           parameters.get()) == 0;
  });
}
