// ov: own unit (file-local names shared with other files)
#include "cms/envelopes/EnvelopedDataDevelop.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/TrustedListChecks.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/envelopes/EnvelopeRecords.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using EnvelopeRef = ov::RefHolder<IPKIEnvelopedData>;

// Events-log kind of the operations here; the envelope-building steps log under kind 6, so the two
// directions stay apart in the log.
constexpr DWORD kDecryptionEvent = 7;
constexpr DWORD kIssuerBytes = spkicms::kIssuerChars;

// Null while the crypto-operations count is zero, even if the adapter object exists. Callers turn
// null into OV_ERROR_NOT_INITIALIZED, either at once or through TakeEnvelope.
SPKIFormats* RunningFormats() { return IsCryptoOperationsInitialized() ? ThePKIFormats() : nullptr; }

// The layout decides which adapter call opens the content key and where the sender comes from.
// EmbeddedKey is key transport and needs no sender to decrypt; the other two are key agreement,
// where the originator has to be settled before the key can be opened.
enum class Layout { EmbeddedKey, OriginatorRecords, Legacy };

// The layout by the key mode, then the originator records; when the key
// mode cannot be told, by the kind of the first recipient.
bool LayoutOf(IPKIEnvelopedData* pEnvelope, Layout* pLayout) {
  BOOL bKeyMode = FALSE, bRecords = FALSE;
  // This fails when the content cipher is unknown to the library, which does not yet make the
  // envelope unreadable. The first recipient then decides: kind 1 gives EmbeddedKey, kind 2 gives
  // OriginatorRecords without a further look at the records, and anything else is refused.
  if (!EnvelopeKeyMode(pEnvelope, &bKeyMode)) {
    DWORD dwKind = 0;
    if (!EnvelopeFirstRecipientKind(pEnvelope, &dwKind) || (dwKind != 1 && dwKind != 2))
      return false;
    *pLayout = dwKind == 1 ? Layout::EmbeddedKey : Layout::OriginatorRecords;
    return true;
  }
  if (bKeyMode) {
    *pLayout = Layout::EmbeddedKey;
    return true;
  }
  if (!EnvelopeOriginatorRecords(pEnvelope, &bRecords))
    return false;
  *pLayout = bRecords ? Layout::OriginatorRecords : Layout::Legacy;
  return true;
}

// The envelope of the blob (decoded, held here) or the caller's object.
DWORD TakeEnvelope(SPKIFormats* pFormats, const Blob* pBlob, IPKIEnvelopedData* pGiven, EnvelopeRef& decoded,
                   IPKIEnvelopedData** ppEnvelope) {
  // The check sits here so that a caller may pass RunningFormats() straight in, as the recipient
  // count and recipient info functions do.
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // A blob takes precedence over a given object. In both cases *ppEnvelope is a borrowed pointer:
  // `decoded` owns the envelope made from the blob and must outlive its use, while a given object
  // stays the caller's and gets no extra reference.
  if (pBlob == nullptr) {
    *ppEnvelope = pGiven;
    return pGiven != nullptr ? 0 : OV_ERROR_BAD_PARAMETER;
  }
  if (!pFormats->DecodeEnvelopedData(pBlob, decoded.out()) || !decoded)
    return OV_ERROR_DATA_FORMAT;
  *ppEnvelope = decoded.get();
  return 0;
}

DWORD DecodeCertificateBlob(SPKIFormats* pFormats, const Blob* pBlob, CertificateRef& out) {
  return pFormats->DecodeCertificate(pBlob, out.out()) && out ? 0 : OV_ERROR_DATA_FORMAT;
}

// The stored certificate of an issuer and serial, checked now.
DWORD CheckedByIssuerAndSerial(LPCSTR pszIssuer, const BYTE* pSerial, CertificateRef& out) {
  // Null going in, so the certificate is looked up by the issuer and serial. A zero result that
  // still leaves it null is reported as not found, so success here means that `out` is filled.
  IPKICertificate* pFound = nullptr;
  const DWORD r =
      CheckCertificate(pszIssuer, pSerial, 0, &pFound, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
  if (r != 0)
    return r;
  *out.out() = pFound;
  return pFound != nullptr ? 0 : OV_ERROR_CERTIFICATE_NOT_FOUND;
}

// The stored certificate of a key identifier, checked now.
DWORD CheckedByKeyID(const BYTE* pKeyId, CertificateRef& out) {
  IPKICertificate* pFound = nullptr;
  if (DWORD r = FindCertificateByKeyID(TheTrustedListServices(), pKeyId, &pFound, FALSE, 0))
    return r;
  *out.out() = pFound;
  // The certificate just found is handed in for checking, which is why issuer and serial are null
  // in the call below.
  IPKICertificate* pChecked = pFound;
  const DWORD r =
      CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
  // The holder was filled before the check, so it is emptied again on failure; otherwise the
  // caller would be left with a certificate that did not pass.
  if (r != 0)
    out.Reset();
  return r;
}

// Records of one operation, freed at scope end.
struct OriginatorRecords {
  // Borrowed, and used once more by the destructor, so it must outlive this object.
  SPKIFormats* f;
  // Both records start zeroed because the destructor frees them on every path, including the one
  // where FindOwnRecipient fails before filling them.
  RecipientRecord who{};
  PublicKeyAgreementRecord key{};
  explicit OriginatorRecords(SPKIFormats* p) : f(p) {}
  // A copy would hold the same record pointers and free them a second time.
  OriginatorRecords(const OriginatorRecords&) = delete;
  OriginatorRecords& operator=(const OriginatorRecords&) = delete;
  ~OriginatorRecords() {
    f->FreeRecipientRecord(&who);
    f->FreePublicKeyAgreementRecord(&key);
  }
};

// The originator of the own entry of an originator-record envelope: the
// sender's certificate (carried, given, or found and checked) or, for a
// one-time key, none with *pbDynamic set.
DWORD FindOriginator(SPKIFormats* pFormats, IPKIEnvelopedData* pEnvelope, IPKICertificate* pCertificate,
                     const Blob* pSenderCertificate, CertificateRef& sender, BOOL* pbDynamic) {
  OriginatorRecords r(pFormats);
  // Besides the two records this may put a certificate carried by the envelope into `sender`. The
  // steps below rely on that: a filled `sender` afterwards means that no store search is needed.
  if (!pFormats->FindOwnRecipient(pEnvelope, pCertificate, &r.who, &r.key, sender.out()))
    return OV_ERROR_DATA_FORMAT;
  *pbDynamic = FALSE;
  // Tested before the given certificate is looked at, so a one-time key wins over
  // pSenderCertificate too. Success with an empty `sender` and *pbDynamic set is a regular result
  // that callers must handle.
  if (r.who.kind == 3) {
    // A one-time key names no sender, whatever the envelope carries.
    sender.Reset();
    *pbDynamic = TRUE;
    return 0;
  }
  // A given certificate replaces the carried one. If it does not decode, the operation fails and
  // does not fall back to the carried certificate or the store.
  if (pSenderCertificate != nullptr)
    if (DWORD e = DecodeCertificateBlob(pFormats, pSenderCertificate, sender))
      return e;
  if (sender)
    return 0;
  // Only the identifier is left to go by: kind 1 is searched by issuer and serial, kind 2 by key
  // identifier. Any other kind cannot name a sender and ends as a format error.
  if (r.who.kind == 1)
    return CheckedByIssuerAndSerial(r.who.issuerText, r.who.serial, sender);
  if (r.who.kind == 2)
    return CheckedByKeyID(r.who.keyId, sender);
  return OV_ERROR_DATA_FORMAT;
}

// The own certificate standing as the sender where the envelope names
// none: an unsigned content under a one-time key or a key-transport entry.
void OwnCertificateAsSender(IPKICertificate* pCertificate, CertificateRef& sender) {
  // The reference is taken before the old one is dropped: if `sender` already held this same
  // certificate, Reset could otherwise release the last reference to it. The holder owns the new
  // reference, so the caller's own count is unaffected.
  pCertificate->AddRef();
  sender.Reset();
  *sender.out() = pCertificate;
}

// The sender of an older-layout envelope: given, or named by issuer and
// serial and checked.
DWORD FindLegacyOriginator(SPKIFormats* pFormats, IPKIEnvelopedData* pEnvelope, IPKICertificate* pCertificate,
                           const Blob* pSenderCertificate, CertificateRef& sender) {
  // With a certificate given, the originator named in the envelope is not read at all.
  if (pSenderCertificate != nullptr)
    return DecodeCertificateBlob(pFormats, pSenderCertificate, sender);
  // Sized in advance because the adapter writes the text into the buffer. The string's size()
  // stays kIssuerBytes whatever was written, so the text is read through c_str(), up to its
  // terminator.
  std::string issuer(kIssuerBytes, '\0');
  BYTE serial[20] = {};
  if (!pFormats->GetEnvelopeOriginatorForCertificate(pEnvelope, pCertificate, &issuer[0], serial))
    return OV_ERROR_DATA_FORMAT;
  return CheckedByIssuerAndSerial(issuer.c_str(), serial, sender);
}

// Verifies a decrypted SignedData (bare) and puts the data inside into
// *pContent; the signer's certificate into `signer`.
DWORD VerifyEnvelopedSignedData(const Blob* pSignedData, IPKICertificate* pExpected, Blob* pContent,
                                CertificateRef& signer, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime) {
  *pContent = {0, nullptr};
  // In and out: a non-null value going in is the signer to verify against; with null the
  // verification reports the signer it found.
  IPKICertificate* pSigner = pExpected;
  const DWORD r = VerifySignedDataCore(pSignedData, nullptr, 0, kVerifyData | kVerifyBareSignedData, pContent,
                                       nullptr, 0, &pSigner, pdwIsTimeStamp, pTime, nullptr, nullptr, nullptr);
  if (r != 0) {
    // Verification may have put data out before it failed, and data from a failed check must not
    // reach the caller.
    ThePKIFormats()->FreeBlob(pContent);
    return r;
  }
  // A signer found by the verification comes with a reference that `signer` takes over. An
  // expected signer belongs to the caller, so a clone is held in its place; should cloning fail,
  // the verified content is still returned, with `signer` empty.
  if (pExpected == nullptr)
    *signer.out() = pSigner;
  else if (!ThePKIFormats()->CloneCertificate(pExpected, signer.out()))
    signer.Reset();
  return 0;
}

}  // namespace

// Replaces decrypted, unsigned content by the data inside its wrapping, for GOST 28147 envelopes
// only; content under other ciphers is left as it is. Content that turns out to have no wrapping
// is also a success. FALSE is kept for a missing adapter, a cipher that cannot be read or a data
// object that cannot be created, and leaves *pContent for the caller to free.
BOOL TakeDataObjectContent(IPKIEnvelopedData* pEnvelope, Blob* pContent) {
  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwCipher = 0;
  if (pFormats == nullptr || pEnvelope->GetContentEncryptionKind(&dwCipher) != 0)
    return FALSE;
  if (dwCipher != PKI_CIPHER_GOST28147)
    return TRUE;
  // A primitive OCTET STRING that is the whole blob: its header is dropped
  // in place, without another copy of the content.
  ULONGLONG qwHeader = 0, qwContent = 0;
  DWORD dwTag = 0, dwConstructed = 1, dwIndefinite = 1;
  // The lengths must add up to the whole blob, so that plain data which merely begins like an
  // OCTET STRING is not cut. For example 04 05 and five bytes of data give header 2 and content 5,
  // and 2 + 5 matches a blob of length 7.
  if (pFormats->CheckDataStruct(pContent, &qwHeader, &dwTag, &dwConstructed, &dwIndefinite, &qwContent) &&
      dwTag == 4 && dwConstructed == 0 && dwIndefinite == 0 && qwHeader + qwContent == pContent->length) {
    // Source and destination overlap, hence memmove. With header 2 and content 5 the data moves to
    // offsets 0..4, and the wipe below clears offsets 5..6, where the tail of the plaintext would
    // otherwise remain beyond the new length.
    memmove(pContent->data, pContent->data + qwHeader, (size_t)qwContent);
    ov::SecureWipe(pContent->data + qwContent, (size_t)qwHeader);
    pContent->length = (DWORD)qwContent;
    return TRUE;
  }
  IPKIFormatsLibrary* pLibrary = pFormats->GetPKIInterface();
  ov::RefHolder<IPKIDataContent> data;
  if (pLibrary == nullptr ||
      pLibrary->CreateInstance(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()) != 0 || !data)
    return FALSE;
  // A streamed envelope encrypts the data itself, with no data object
  // around it (as the file develop writes it): kept as it is.
  PKIBlob in = {(DWORD)pContent->length, pContent->data}, out = {0, nullptr};
  if (data->Decode(&in) != 0 || data->GetData(&out) != 0)
    return TRUE;
  // Only now is the old blob freed: `in` points into it, so it has to live until GetData has
  // delivered the new one.
  pFormats->FreeBlob(pContent);
  *pContent = out;
  return TRUE;
}

// Decodes the envelope, settles its layout, decrypts by the matching adapter call and, if the
// content is a SignedData, verifies it and returns the data inside. pKey and pCertificate are the
// recipient's own. The outputs for the sender, the sender record and the one-time key flag are
// cleared first; the signed flag, the time stamp flag and the time are written on success only.
DWORD DevelopDataWithKeyCore(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             const DevelopOutputs& out, const Blob* pSenderCertificate,
                             IPKICertificate* pExpectedSigner, DWORD dwDevelopOption, IPKIEnvelopedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (out.pbDynamicKey != nullptr)
    *out.pbDynamicKey = FALSE;
  if (out.pSenderInfo != nullptr)
    out.pSenderInfo->isFilled = 0;
  if (out.ppSender != nullptr)
    *out.ppSender = nullptr;
  if (out.pContent == nullptr || (pEnvelope == nullptr && pDecoded == nullptr) || pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *out.pContent = {0, nullptr};
  EnvelopeRef envelope;
  // The holder below releases its envelope at scope end, so the caller's object gets a reference
  // of its own here. Without it the caller's reference would be used up.
  if (pDecoded != nullptr)
    pDecoded->AddRef();
  Layout layout = Layout::OriginatorRecords;
  // A decoded object wins over the blob when both are given, the reverse of TakeEnvelope.
  if (pDecoded != nullptr)
    *envelope.out() = pDecoded;
  else if (!pFormats->DecodeEnvelopedData(pEnvelope, envelope.out()))
    return OV_ERROR_DATA_FORMAT;
  if (!envelope || !LayoutOf(envelope.get(), &layout))
    return OV_ERROR_DATA_FORMAT;
  // The formats library takes no develop option.
  if (dwDevelopOption != 0)
    return OV_ERROR_DATA_FORMAT;

  CertificateRef sender;
  BOOL bSigned = FALSE, bDynamic = FALSE;
  Blob decrypted = {0, nullptr};
  // Key transport decrypts without knowing the sender, so the sender is chosen afterwards, once it
  // is known whether the content is signed. For signed content it is left empty here and the given
  // sender certificate is not used: the signer takes that place below.
  if (layout == Layout::EmbeddedKey) {
    if (!pFormats->DevelopDataForOwnKey(envelope.get(), pKey, pCertificate, &bSigned, &decrypted))
      return OV_ERROR_DATA_FORMAT;
    if (!bSigned && pSenderCertificate != nullptr) {
      // The content is already decrypted at this point, so this failure path has to free it.
      if (DWORD r = DecodeCertificateBlob(pFormats, pSenderCertificate, sender)) {
        pFormats->FreeBlob(&decrypted);
        return r;
      }
    } else if (!bSigned) {
      OwnCertificateAsSender(pCertificate, sender);
    }
  } else if (layout == Layout::Legacy) {
    // The originator comes first because its certificate is an input of the key agreement in the
    // call below.
    if (DWORD r = FindLegacyOriginator(pFormats, envelope.get(), pCertificate, pSenderCertificate, sender))
      return r;
    if (!pFormats->DevelopEnvelopedDataContent(envelope.get(), pKey, pCertificate, sender.get(), &bSigned,
                                               &decrypted))
      return OV_ERROR_DATA_FORMAT;
  } else {
    // For a one-time key `sender` comes back empty, and the adapter then gets null as the sender's
    // certificate.
    if (DWORD r = FindOriginator(pFormats, envelope.get(), pCertificate, pSenderCertificate, sender, &bDynamic))
      return r;
    // The wrapping is taken off unsigned content only; a SignedData goes to the verification
    // exactly as decrypted. A failure of either step ends in the same clean-up.
    if (!pFormats->DevelopEnvelopedContent(envelope.get(), pKey, pCertificate, sender.get(), 0, &bSigned,
                                           &decrypted) ||
        (!bSigned && !TakeDataObjectContent(envelope.get(), &decrypted))) {
      pFormats->FreeBlob(&decrypted);
      return OV_ERROR_DATA_FORMAT;
    }
    // Done only after decryption, since a certificate put in earlier would have been passed to the
    // key agreement as the sender's. With signed content the holder stays empty and the signer
    // fills it.
    if (bDynamic && !bSigned)
      OwnCertificateAsSender(pCertificate, sender);
  }

  // Unsigned content reports these zero values.
  uint32_t dwIsTimeStamp = 0;
  SYSTEMTIME time = {};
  if (bSigned) {
    CertificateRef signer;
    const DWORD r =
        VerifyEnvelopedSignedData(&decrypted, pExpectedSigner, out.pContent, signer, &dwIsTimeStamp, &time);
    // The SignedData is finished with on success and failure alike, as the data inside is a
    // separate blob in *out.pContent. Unsigned content is not copied: the decrypted blob itself
    // passes to the caller.
    pFormats->FreeBlob(&decrypted);
    if (r != 0)
      return r;
    // The signer is the sender unless the envelope identified another
    // (the originator of the older layout, or one named by issuer,
    // serial or key identifier).
    if (!sender || layout == Layout::EmbeddedKey)
      sender = std::move(signer);
  } else {
    *out.pContent = decrypted;
  }
  if (out.pbSigned != nullptr)
    *out.pbSigned = bSigned;
  if (out.pbDynamicKey != nullptr)
    *out.pbDynamicKey = bDynamic;
  if (out.pdwIsTimeStamp != nullptr)
    *out.pdwIsTimeStamp = dwIsTimeStamp;
  if (out.pTime != nullptr)
    *out.pTime = time;
  // `sender` can still be empty after a success, when the expected signer could not be cloned; the
  // record then keeps the isFilled = 0 set at the start. The time is given only for signed
  // content.
  if (out.pSenderInfo != nullptr && sender)
    FillSignInfoRecord(out.pSenderInfo, sender.get(), bSigned, dwIsTimeStamp, bSigned ? &time : nullptr);
  // Detach passes the reference to the caller, who has to release it. If the caller does not ask
  // for the sender, the holder releases it.
  if (out.ppSender != nullptr)
    *out.ppSender = sender.Detach();
  return 0;
}

// The logging form of DevelopDataWithKeyCore: it writes one record for each call, successful or
// not.
DWORD DevelopDataWithKey(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                         const DevelopOutputs& out, const Blob* pSenderCertificate, IPKICertificate* pExpectedSigner,
                         DWORD dwDevelopOption, IPKIEnvelopedData* pDecoded) {
  IPKICertificate* pSender = nullptr;
  // The sender is always requested, through a copy of the outputs, because the log record needs it
  // even when the caller does not.
  DevelopOutputs withSender = out;
  withSender.ppSender = &pSender;
  const DWORD r =
      DevelopDataWithKeyCore(pEnvelope, pKey, pCertificate, withSender, pSenderCertificate, pExpectedSigner,
                             dwDevelopOption, pDecoded);
  // A success is logged with the sender's certificate, a failure with the recipient's own one, as
  // no sender is available then.
  LogCertificateEvent(kDecryptionEvent, r, nullptr, r == 0 && pSender != nullptr ? pSender : pCertificate);
  // The core leaves the pointer null on failure, so the caller gets either a reference to release
  // or null.
  if (out.ppSender != nullptr)
    *out.ppSender = pSender;
  else if (pSender != nullptr)
    pSender->Release();
  return r;
}

// Opens only the content key and leaves the content for DecryptEnvelopedDataPiece and
// FinishEnvelopedDataDecryption. *ppEnvelope works both ways: with a blob it receives the decoded
// envelope, and with a null blob it must already hold the envelope to open.
DWORD OpenEnvelopedDataCore(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                            IPKICertificate** ppSender, IPKIEnvelopedData** ppEnvelope, BOOL* pbDynamicKey,
                            const Blob* pSenderCertificate, DWORD dwDevelopOption) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (ppSender != nullptr)
    *ppSender = nullptr;
  if (pbDynamicKey != nullptr)
    *pbDynamicKey = FALSE;
  if (ppEnvelope == nullptr || pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  EnvelopeRef decoded;
  IPKIEnvelopedData* pOpened = nullptr;
  if (DWORD r = TakeEnvelope(pFormats, pEnvelope, *ppEnvelope, decoded, &pOpened))
    return r;
  Layout layout = Layout::OriginatorRecords;
  // A nonzero develop option is refused here as well, before any key is touched.
  if (!LayoutOf(pOpened, &layout) || dwDevelopOption != 0)
    return OV_ERROR_DATA_FORMAT;
  CertificateRef sender;
  BOOL bDynamic = FALSE;
  if (layout == Layout::Legacy) {
    if (DWORD r = FindLegacyOriginator(pFormats, pOpened, pCertificate, pSenderCertificate, sender))
      return r;
    if (!pFormats->UnwrapEnvelopeKey(pOpened, pKey, pCertificate, sender.get()))
      return OV_ERROR_DATA_FORMAT;
  } else if (layout == Layout::EmbeddedKey) {
    if (!pFormats->UnwrapEnvelopeKeyRSA(pOpened, pKey, pCertificate))
      return OV_ERROR_DATA_FORMAT;
    // Whether the content is signed is not known before it is decrypted, so without a given
    // certificate the own one stands as the sender here in every key-transport case.
    if (pSenderCertificate != nullptr) {
      if (DWORD r = DecodeCertificateBlob(pFormats, pSenderCertificate, sender))
        return r;
    } else {
      OwnCertificateAsSender(pCertificate, sender);
    }
  } else {
    if (DWORD r = FindOriginator(pFormats, pOpened, pCertificate, pSenderCertificate, sender, &bDynamic))
      return r;
    if (!pFormats->OpenEnvelopedContentKey(pOpened, pKey, nullptr, pCertificate, sender.get()))
      return OV_ERROR_DATA_FORMAT;
    // After the key is opened, for the same reason as in DevelopDataWithKeyCore: the key agreement
    // must see an empty sender for a one-time key.
    if (bDynamic)
      OwnCertificateAsSender(pCertificate, sender);
  }
  if (pbDynamicKey != nullptr)
    *pbDynamicKey = bDynamic;
  if (ppSender != nullptr)
    *ppSender = sender.Detach();
  // Only an envelope decoded here changes hands. With a null blob *ppEnvelope still holds the
  // caller's object, now with its key opened.
  if (pEnvelope != nullptr)
    *ppEnvelope = decoded.Detach();
  return 0;
}

// Logs failures only; the closing step of the decryption writes the record for the whole
// operation.
DWORD OpenEnvelopedData(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                        IPKICertificate** ppSender, IPKIEnvelopedData** ppEnvelope, BOOL* pbDynamicKey,
                        const Blob* pSenderCertificate, DWORD dwDevelopOption) {
  const DWORD r = OpenEnvelopedDataCore(pEnvelope, pKey, pCertificate, ppSender, ppEnvelope, pbDynamicKey,
                                        pSenderCertificate, dwDevelopOption);
  if (r != 0) {
    LogCertificateEvent(kDecryptionEvent, r, nullptr, pCertificate);
    // Cleared only when a blob was given. Otherwise the pointer is the caller's own envelope, and
    // clearing it would lose the reference.
    if (pEnvelope != nullptr && ppEnvelope != nullptr)
      *ppEnvelope = nullptr;
  }
  return r;
}

// Only a failed piece is logged, so that a large file does not leave one record for each of its
// pieces.
DWORD DecryptEnvelopedDataPiece(IPKIEnvelopedData* pEnvelope, Blob* pPiece) {
  return RunEnvelopeStep(kDecryptionEvent, false, [&](SPKIFormats* f) { return f->SetEncryptedContent(pEnvelope, pPiece); });
}

// Call it once, after the last piece: it logs its result every time, which gives a successful
// decryption its single record.
DWORD FinishEnvelopedDataDecryption(IPKIEnvelopedData* pEnvelope) {
  return RunEnvelopeStep(kDecryptionEvent, true, [&](SPKIFormats* f) { return f->DecryptEnvelopedDataContent(pEnvelope); });
}

namespace {

// The issuer must agree as exact text and the serial over all 20 bytes, so both sides have to come
// from the adapter in the same form.
bool SameIssuerAndSerial(LPCSTR pszIssuer, const BYTE* pSerial, LPCSTR pszOwnIssuer, const BYTE* pOwnSerial) {
  return strcmp(pszIssuer, pszOwnIssuer) == 0 && memcmp(pSerial, pOwnSerial, 20) == 0;
}

// The recipients of an envelope as identifiers: kind 1 issuer text and
// serial, kind 2 key identifier.
struct RecipientId {
  DWORD dwKind = 0;
  // A buffer the adapter writes into, filled with zeros so that c_str() ends properly; compare it
  // as a C string, not with the string operators.
  std::string issuer = std::string(kIssuerBytes, '\0');
  BYTE serial[20] = {};
  BYTE keyId[32] = {};
};

// Reads the i-th recipient by the call that suits the layout. FALSE also serves as the end of the
// list, since callers count up until a read fails.
bool ReadRecipientId(SPKIFormats* pFormats, IPKIEnvelopedData* pEnvelope, Layout layout, DWORD i, RecipientId& id) {
  if (layout == Layout::EmbeddedKey)
    return pFormats->GetKeyTransportRecipientInfo(pEnvelope, i, &id.dwKind, &id.issuer[0], id.serial, id.keyId);
  if (layout == Layout::Legacy) {
    // The older layout names recipients by issuer and serial only, and its call returns no kind,
    // so the kind is set by hand for Matches.
    id.dwKind = 1;
    return pFormats->GetRecipientInfoByIndex(pEnvelope, i, &id.issuer[0], id.serial, nullptr, nullptr);
  }
  return pFormats->GetRecipientInfoByIndexEx(pEnvelope, i, &id.dwKind, &id.issuer[0], id.serial, id.keyId, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The identifier of the certificate the layout compares with.
bool OwnRecipientId(SPKIFormats* pFormats, IPKICertificate* pCertificate, RecipientId& id) {
  if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, &id.issuer[0], id.serial, nullptr))
    return false;
  ov::RefHolder<IPKIKeyIdentifier> keyId;
  // In the own identifier dwKind is not a kind but a flag: 1 when keyId was filled, 0 when the
  // certificate has no readable key identifier. Issuer and serial are present in both cases, so a
  // missing identifier is no failure.
  id.dwKind = pCertificate->GetSubjectKeyIdentifier(keyId.out()) == 0 && keyId && keyId->GetValue(id.keyId) == 0;
  return true;
}

bool Matches(const RecipientId& r, const RecipientId& own) {
  if (r.dwKind == 1)
    return SameIssuerAndSerial(r.issuer.c_str(), r.serial, own.issuer.c_str(), own.serial);
  return r.dwKind == 2 && own.dwKind == 1 && memcmp(r.keyId, own.keyId, 32) == 0;
}

// The public key of a certificate as text, for telling the same key apart.
bool PublicKeyText(IPKICertificate* pCertificate, std::string& text) {
  BYTE key[PKI_RSA_KEY_MAX];
  // Capacity going in, the key's real length coming out.
  DWORD dwLength = sizeof key, dwKind = 0;
  if (pCertificate->GetPublicKeyKind(&dwKind) != 0)
    return false;
  // Stays in force for a key that is neither national nor RSA, so such a certificate yields no
  // text.
  DWORD r = PKI_E_NOT_SUPPORTED;
  if (dwKind == PKI_KEY_NATIONAL) {
    ov::RefHolder<IPKIKeyParameters> parameters;
    r = pCertificate->GetNationalPublicKey(key, &dwLength, parameters.out());
  } else if (dwKind == PKI_KEY_RSA) {
    r = pCertificate->GetRSAPublicKey(key, &dwLength);
  }
  if (r != 0)
    return false;
  // Assigned with its length, because the key is binary and may contain zero bytes.
  text.assign(reinterpret_cast<const char*>(key), dwLength);
  return true;
}

}  // namespace

// Tells whether the certificate is among the envelope's recipients. Not being one is a success
// with *pbRecipient FALSE; a nonzero code means that the question could not be answered. With
// ppOther given, a second pass looks in the store for another certificate of the same key that is
// a recipient.
DWORD IsEnvelopedDataRecipient(const Blob* pEnvelope, IPKICertificate* pCertificate, BOOL* pbRecipient,
                               IPKICertificate** ppOther, IPKIEnvelopedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (ppOther != nullptr)
    *ppOther = nullptr;
  if (pbRecipient == nullptr || pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pbRecipient = FALSE;
  EnvelopeRef decoded;
  IPKIEnvelopedData* pOpened = nullptr;
  Layout layout = Layout::OriginatorRecords;
  DWORD r = TakeEnvelope(pFormats, pEnvelope, pDecoded, decoded, &pOpened);
  if (r == 0 && !LayoutOf(pOpened, &layout))
    r = OV_ERROR_DATA_FORMAT;
  if (r != 0) {
    LogCertificateEvent(kDecryptionEvent, r, nullptr, pCertificate);
    return r;
  }
  // The certificate compared: the key-agreement one, or for key transport
  // the RSA one.
  CertificateRef hold;
  IPKICertificate* pCompared = pCertificate;
  if (layout == Layout::EmbeddedKey) {
    // Without a separate RSA certificate the given one is compared itself.
    if (pCertificate->GetRSACertificate(hold.out()) == 0 && hold)
      pCompared = hold.get();
  } else {
    pCompared = KeyAgreementCertificateOf(pCertificate, hold);
  }
  RecipientId own;
  std::vector<RecipientId> recipients;
  // If the own identifier cannot be read, the list stays empty, so the second pass has nothing to
  // search and the answer is FALSE.
  if (OwnRecipientId(pFormats, pCompared, own)) {
    for (DWORD i = 0;; ++i) {
      RecipientId id;
      if (!ReadRecipientId(pFormats, pOpened, layout, i, id))
        break;
      if (Matches(id, own)) {
        *pbRecipient = TRUE;
        return 0;
      }
      // Kept for the second pass, which then needs no further reading of the envelope.
      recipients.push_back(id);
    }
  }
  if (ppOther == nullptr)
    return 0;
  // Another certificate of the same key, from the store.
  std::string ownKey;
  if (!PublicKeyText(pCompared, ownKey))
    return 0;
  // The finders' results are not looked at: a recipient missing from the store leaves pFound null
  // and the loop moves on. The first certificate with an equal public key is handed to the caller,
  // who releases it; the others are released at the end of each turn.
  for (const RecipientId& id : recipients) {
    IPKICertificate* pFound = nullptr;
    if (id.dwKind == 1)
      FindCertificateByIssuerAndSerial(TheTrustedListServices(), id.issuer.c_str(), id.serial, &pFound, FALSE,
                                       nullptr, 0, nullptr, TRUE);
    else if (id.dwKind == 2)
      FindCertificateByKeyID(TheTrustedListServices(), id.keyId, &pFound, FALSE, 0);
    CertificateRef found(pFound);
    std::string key;
    if (found && PublicKeyText(found.get(), key) && key == ownKey) {
      *pbRecipient = TRUE;
      *ppOther = found.Detach();
      return 0;
    }
  }
  return 0;
}

// Decrypts with a sender's certificate supplied by the caller, so nothing is searched for in the
// store to open the key. It accepts only the originator-record layout with an originator named by
// issuer and serial; one-time keys, key identifiers, key transport and the older layout end as
// format errors.
DWORD DevelopAndVerifyDataWithKey(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  IPKICertificate* pSender, Blob* pContent, BOOL* pbSigned, uint32_t* pdwIsTimeStamp,
                                  SYSTEMTIME* pTime, DWORD dwDevelopOption) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pContent == nullptr || pEnvelope == nullptr || pCertificate == nullptr || pSender == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pContent = {0, nullptr};
  EnvelopeRef envelope;
  Layout layout = Layout::Legacy;
  if (dwDevelopOption != 0 || !pFormats->DecodeEnvelopedData(pEnvelope, envelope.out()) || !envelope ||
      !LayoutOf(envelope.get(), &layout) || layout != Layout::OriginatorRecords)
    return OV_ERROR_DATA_FORMAT;
  {
    OriginatorRecords r(pFormats);
    // The sender output is null because a certificate carried by the envelope is not wanted here;
    // only the kind of the originator is. The inner block frees the records before decryption
    // starts.
    if (!pFormats->FindOwnRecipient(envelope.get(), pCertificate, &r.who, &r.key, nullptr) || r.who.kind != 1)
      return OV_ERROR_DATA_FORMAT;
  }
  BOOL bSigned = FALSE;
  Blob decrypted = {0, nullptr};
  if (!pFormats->DevelopEnvelopedContent(envelope.get(), pKey, pCertificate, pSender, 0, &bSigned, &decrypted) ||
      (!bSigned && !TakeDataObjectContent(envelope.get(), &decrypted))) {
    pFormats->FreeBlob(&decrypted);
    return OV_ERROR_DATA_FORMAT;
  }
  if (pbSigned != nullptr)
    *pbSigned = bSigned;
  // Unsigned content leaves *pdwIsTimeStamp and *pTime as the caller set them, since only the
  // verification writes them.
  if (!bSigned) {
    *pContent = decrypted;
    return 0;
  }
  // The sender's certificate is the expected signer only when it can sign.
  const bool bCanSign = pFormats->CertificateHasKeyUsage(1, pSender) || pFormats->CertificateHasKeyUsage(2, pSender);
  // Receives the signer because the verification needs a place for it; it is released at return
  // and not reported.
  CertificateRef signer;
  const DWORD r = VerifyEnvelopedSignedData(&decrypted, bCanSign ? pSender : nullptr, pContent, signer,
                                            pdwIsTimeStamp, pTime);
  pFormats->FreeBlob(&decrypted);
  return r;
}

// An envelope is whatever the adapter can decode as one; no key or certificate is involved. A null
// blob counts as a format error here, not as a bad parameter.
DWORD IsEnvelopedDataCore(const Blob* pBlob) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  EnvelopeRef envelope;
  return pBlob != nullptr && pFormats->DecodeEnvelopedData(pBlob, envelope.out()) && envelope ? 0
                                                                                               : OV_ERROR_DATA_FORMAT;
}

// Finds the sender for one recipient without decrypting, so no private key is needed. For a
// one-time key it returns 0 with *ppSender null and *pbDynamicKey set.
DWORD GetEnvelopedDataSenderInfoCore(const Blob* pEnvelope, IPKICertificate* pRecipient, IPKICertificate** ppSender,
                                     BOOL* pbDynamicKey, IPKIEnvelopedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (ppSender == nullptr || pRecipient == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppSender = nullptr;
  EnvelopeRef decoded;
  IPKIEnvelopedData* pOpened = nullptr;
  if (DWORD r = TakeEnvelope(pFormats, pEnvelope, pDecoded, decoded, &pOpened))
    return r;
  BOOL bRecords = FALSE;
  if (!EnvelopeOriginatorRecords(pOpened, &bRecords))
    return OV_ERROR_DATA_FORMAT;
  CertificateRef sender;
  if (!bRecords) {
    if (DWORD r = FindLegacyOriginator(pFormats, pOpened, pRecipient, nullptr, sender))
      return r;
  } else {
    BOOL bDynamic = FALSE;
    if (DWORD r = FindOriginator(pFormats, pOpened, pRecipient, nullptr, sender, &bDynamic))
      return r;
    if (bDynamic) {
      // A caller that gave no place for the flag could not tell a null sender from a found one by
      // the result alone, so this case becomes an error for it.
      if (pbDynamicKey == nullptr)
        return OV_ERROR_DATA_FORMAT;
      *pbDynamicKey = TRUE;
      return 0;
    }
  }
  if (pbDynamicKey != nullptr)
    *pbDynamicKey = FALSE;
  *ppSender = sender.Detach();
  return 0;
}

DWORD GetEnvelopedDataSenderInfo(const Blob* pEnvelope, IPKICertificate* pRecipient, IPKICertificate** ppSender,
                                 BOOL* pbDynamicKey, IPKIEnvelopedData* pDecoded) {
  const DWORD r = GetEnvelopedDataSenderInfoCore(pEnvelope, pRecipient, ppSender, pbDynamicKey, pDecoded);
  if (r != 0)
    LogCertificateEvent(kDecryptionEvent, r, nullptr, pRecipient);
  return r;
}

// Neither count function nor the one below writes to the events log. A null adapter is caught
// inside TakeEnvelope.
DWORD GetEnvelopedDataRecipientsCount(const Blob* pEnvelope, DWORD* pdwCount, IPKIEnvelopedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  EnvelopeRef decoded;
  IPKIEnvelopedData* pOpened = nullptr;
  if (DWORD r = TakeEnvelope(pFormats, pEnvelope, pDecoded, decoded, &pOpened))
    return r;
  return pdwCount != nullptr && pFormats->GetRecipientsCount(pOpened, pdwCount) ? 0 : OV_ERROR_DATA_FORMAT;
}

DWORD GetEnvelopedDataRecipientInfo(const Blob* pEnvelope, DWORD dwIndex, DWORD* pdwKind, LPSTR pszIssuer,
                                    BYTE* pSerial, BYTE* pKeyId, IPKIEnvelopedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  EnvelopeRef decoded;
  IPKIEnvelopedData* pOpened = nullptr;
  if (DWORD r = TakeEnvelope(pFormats, pEnvelope, pDecoded, decoded, &pOpened))
    return r;
  BOOL bRecords = FALSE;
  // Recipients of the older layout are refused here, although ReadRecipientId can read them by
  // another call.
  if (!EnvelopeOriginatorRecords(pOpened, &bRecords) || !bRecords)
    return OV_ERROR_DATA_FORMAT;
  // The caller's buffers go to the adapter as they are. ReadRecipientId gives the same call
  // kIssuerBytes characters for the issuer, 20 bytes for the serial and 32 for the key identifier.
  // An index the adapter cannot read becomes a format error.
  return pFormats->GetRecipientInfoByIndexEx(pOpened, dwIndex, pdwKind, pszIssuer, pSerial, pKeyId, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

namespace {

// Copies into the adapter's memory, so the text must be freed with its FreeMemory, not with delete
// or free. The terminator is counted: "abc" takes 4 bytes.
DWORD CopyText(const char* pszText, char** ppOut) {
  const size_t n = strlen(pszText) + 1;
  *ppOut = static_cast<char*>(ThePKIFormats()->AllocMemory(n));
  if (*ppOut == nullptr)
    return OV_ERROR_MEMORY;
  memcpy(*ppOut, pszText, n);
  return 0;
}

}  // namespace

// Turns a recipient identifier into texts: issuer and serial for kind 1, the key identifier for
// kind 2. Any output may be null if it is not wanted. It asks for the adapter directly, so it also
// works while the crypto-operations count is zero.
DWORD FormatRecipientInfo(DWORD dwKind, LPCSTR pszIssuer, const BYTE* pSerial, const BYTE* pKeyId,
                          char** ppszIssuer, char** ppszSerial, char** ppszKeyId) {
  SPKIFormats* pFormats = ThePKIFormats();
  // Cleared before the first possible return, so that on every failure, and for the outputs of the
  // other kind, the caller finds null and not a stale pointer.
  for (char** pp : {ppszIssuer, ppszSerial, ppszKeyId})
    if (pp != nullptr)
      *pp = nullptr;
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  char text[256] = {};
  if (dwKind == 1) {
    if (ppszIssuer != nullptr)
      if (DWORD r = CopyText(pszIssuer != nullptr ? pszIssuer : "", ppszIssuer))
        return r;
    if (ppszSerial == nullptr)
      return 0;
    DWORD r = pFormats->FormatSerialHex(pSerial, FALSE, text) ? CopyText(text, ppszSerial) : OV_ERROR_DATA_FORMAT;
    // The issuer text was already made; it is taken back so that a failure hands out nothing the
    // caller would have to free.
    if (r != 0 && ppszIssuer != nullptr) {
      pFormats->FreeMemory(*ppszIssuer);
      *ppszIssuer = nullptr;
    }
    return r;
  }
  if (dwKind == 2) {
    if (ppszKeyId == nullptr)
      return 0;
    return pFormats->FormatKeyIDHex(pKeyId, TRUE, text) ? CopyText(text, ppszKeyId) : OV_ERROR_DATA_FORMAT;
  }
  return OV_ERROR_DATA_FORMAT;
}
