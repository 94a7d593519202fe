/*
 * Moves the content key of a CMS envelope between recipients by treating a recipient info as a
 * separately encoded record. A record is decoded into a fresh envelope, opened with the own key,
 * joined there by a further recipient (a password or another certificate), and that recipient's
 * entry is encoded as the new record. The two functions for another certificate differ in how they
 * open the envelope and share RecordForOther for the rest. Two further paths decrypt through a
 * password, verifying signed content on the way, and put content into an envelope that has none,
 * under the key it already holds.
 */
#include "cms/envelopes/EnvelopeRecipientRecords.h"

#include <string.h>

#include <functional>

#include "RefHolder.h"
#include "formats/AdapterBlob.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using EnvelopeRef = ov::RefHolder<IPKIEnvelopedData>;
using RecipientRef = ov::RefHolder<IPKIRecipientInfo>;

constexpr DWORD kEncryptionEvent = 6;
const char kDataOid[] = "1.2.840.113549.1.7.1";
const char kSignedDataOid[] = "1.2.840.113549.1.7.2";

SPKIFormats* RunningFormats() { return IsCryptoOperationsInitialized() ? ThePKIFormats() : nullptr; }

// Whether the envelope's recipients take key transport (its key mode, or
// the kind of its first recipient); false when neither tells.
bool KeyTransportRecipients(IPKIEnvelopedData* pEnvelope, BOOL* pbKeyMode) {
  // The result says whether the mode is known; the mode itself goes to pbKeyMode. The content
  // cipher has the first word when the envelope names one.
  if (EnvelopeKeyMode(pEnvelope, pbKeyMode))
    return true;
  DWORD dwKind = 0;
  // Kind 1 gives TRUE and kind 2, key agreement, gives FALSE. Other kinds leave the caller's flag
  // unwritten, so it may be read after a true result only.
  if (!EnvelopeFirstRecipientKind(pEnvelope, &dwKind) || (dwKind != 1 && dwKind != 2))
    return false;
  *pbKeyMode = dwKind == 1;
  return true;
}

}  // namespace

DWORD AddEncodedRecipient(IPKIEnvelopedData* pEnvelope, const Blob* pRecord) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  RecipientRef record;
  // A null envelope, a record that does not decode and one the envelope will not take share one
  // code, so the caller cannot tell them apart.
  if (pEnvelope == nullptr || !pFormats->CreateRecipientObject(pRecord, record.out()) || !record ||
      !pFormats->SetEnvelopedDataValue(pEnvelope, record.get()))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

DWORD EncodeRecipient(IPKIEnvelopedData* pEnvelope, IPKICertificate* pCertificate, Blob* pRecord) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pEnvelope == nullptr || pRecord == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Stays null when no certificate is given. MakePasswordRecipient uses that to fetch the password
  // entry it has just set, which belongs to no certificate.
  IPKICertificate* pSelected = nullptr;
  if (pCertificate != nullptr) {
    BOOL bKeyMode = FALSE;
    if (!KeyTransportRecipients(pEnvelope, &bKeyMode))
      return OV_ERROR_NOT_A_RECIPIENT;
    // The entry is looked up by the certificate whose key fits the recipients. AES-256 content,
    // for example, sets the key mode and selects the RSA key; a GOST 28147 envelope selects the
    // national one.
    pSelected = pFormats->SelectCertificateForKeyKind(pCertificate, bKeyMode ? PKI_KEY_RSA : PKI_KEY_NATIONAL, 16);
    if (pSelected == nullptr)
      return OV_ERROR_NOT_A_RECIPIENT;
  }
  RecipientRef record;
  if (!pFormats->GetRecipientDataForCertificate(pEnvelope, pSelected, record.out()) || !record)
    return OV_ERROR_NOT_A_RECIPIENT;
  return pFormats->EncodeObject(record.get(), pRecord) ? 0 : OV_ERROR_DATA_FORMAT;
}

DWORD OpenRecipientRecord(const Blob* pRecord, const Blob* pSenderCertificate, IPKIPrivateKey* pKey,
                          DWORD dwDevelopOption, IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Cleared ahead of the steps that can fail, so their error returns leave the caller with null.
  if (ppEnvelope != nullptr)
    *ppEnvelope = nullptr;
  EnvelopeRef envelope;
  if (!pFormats->CreateEncryptedContentOfData(envelope.out()) || !envelope)
    return OV_ERROR_DATA_FORMAT;
  if (DWORD r = AddEncodedRecipient(envelope.get(), pRecord))
    return r;
  // OpenEnvelopedData takes the envelope by address. With no encoded envelope as its first
  // argument it works on the object passed in, and the code below goes on using the holder, which
  // keeps the ownership.
  IPKIEnvelopedData* pOpened = envelope.get();
  IPKICertificate* pSender = nullptr;
  if (DWORD r = OpenEnvelopedData(nullptr, pKey, pCertificate, &pSender, &pOpened, nullptr, pSenderCertificate,
                                  dwDevelopOption))
    return r;
  // The sender's certificate arrives with a reference of its own and is not needed here.
  if (pSender != nullptr)
    pSender->Release();
  // Without ppEnvelope the call still tells whether the own key opens the record; the envelope is
  // then dropped with its holder.
  if (ppEnvelope != nullptr)
    *ppEnvelope = envelope.Detach();
  return 0;
}

DWORD MakePasswordRecipient(const Blob* pRecord, const Blob* pSenderCertificate, IPKIPrivateKey* pKey,
                            DWORD dwDevelopOption, IPKICertificate* pCertificate, LPCSTR pszPassword, Blob* pOut) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pszPassword == nullptr || pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  EnvelopeRef envelope;
  if (DWORD r = OpenRecipientRecord(pRecord, pSenderCertificate, pKey, dwDevelopOption, pCertificate,
                                    envelope.out()))
    return r;
  // Setting the password creates the password recipient. It needs the content key, so the record
  // has to be opened first.
  if (!pFormats->SetEnvelopedDataOption(envelope.get(), pszPassword))
    return OV_ERROR_DATA_FORMAT;
  return EncodeRecipient(envelope.get(), nullptr, pOut);
}

namespace {

// The record of the other certificate in an envelope that `open` opens with
// the own key: a national key joins as a sender first, so that the new
// recipient gets the content key by agreement with it.
DWORD RecordForOther(const std::function<DWORD(EnvelopeRef&)>& open, IPKIPrivateKey* pKey,
                     IPKICertificate* pCertificate, const Blob* pOtherCertificate, Blob* pOut) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  DWORD dwKind = 0;
  CertificateRef other;
  // The own key's kind and the other certificate are settled before the envelope is opened, so bad
  // arguments cost no decryption.
  if (pCertificate == nullptr || pOut == nullptr || pCertificate->GetPublicKeyKind(&dwKind) != 0 ||
      !pFormats->DecodeCertificate(pOtherCertificate, other.out()) || !other)
    return OV_ERROR_DATA_FORMAT;
  EnvelopeRef envelope;
  if (DWORD r = open(envelope))
    return r;
  // Must come before the other recipient is added. An RSA key skips this step, because key
  // transport encrypts the content key straight to the recipient's public key and needs no sender
  // key.
  if (dwKind == PKI_KEY_NATIONAL && !pFormats->AddRecipientWithKey(envelope.get(), pKey, nullptr, pCertificate))
    return OV_ERROR_DATA_FORMAT;
  // A failure here is also written to the events log by the callee, against the other certificate.
  if (DWORD r = AddEnvelopeRecipientOfType(envelope.get(), other.get(), 4))
    return r;
  return EncodeRecipient(envelope.get(), other.get(), pOut);
}

}  // namespace

DWORD MakeOtherRecipient(const Blob* pRecord, const Blob* pSenderCertificate, IPKIPrivateKey* pKey,
                         DWORD dwDevelopOption, IPKICertificate* pCertificate, const Blob* pOtherCertificate,
                         Blob* pOut) {
  return RecordForOther(
      [&](EnvelopeRef& envelope) {
        return OpenRecipientRecord(pRecord, pSenderCertificate, pKey, dwDevelopOption, pCertificate, envelope.out());
      },
      pKey, pCertificate, pOtherCertificate, pOut);
}

DWORD MakeOtherRecipientOfEnvelope(const Blob* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                   const Blob* pOtherCertificate, Blob* pOut) {
  return RecordForOther(
      [&](EnvelopeRef& envelope) {
        // Whatever comes back goes into the holder before the result is looked at, so an envelope
        // returned next to an error is released as well.
        IPKIEnvelopedData* pOpened = nullptr;
        const DWORD r = OpenEnvelopedData(pEnvelope, pKey, pCertificate, nullptr, &pOpened, nullptr, nullptr, 0);
        *envelope.out() = pOpened;
        return r;
      },
      pKey, pCertificate, pOtherCertificate, pOut);
}

DWORD PasswordRecipientDevelopCore(IPKIEnvelopedData* pEnvelope, LPCSTR pszPassword, Blob* pContent,
                                   BOOL* pbSigned, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime,
                                   OrvelSignInfo* pSenderInfo, IPKICertificate** ppSigner) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Reset first, so that after an error or unsigned content the caller sees a record that was not
  // filled.
  if (pSenderInfo != nullptr)
    pSenderInfo->isFilled = 0;
  if (ppSigner != nullptr)
    *ppSigner = nullptr;
  if (pContent == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *pContent = {0, nullptr};
  BOOL bSigned = FALSE;
  Blob decrypted = {0, nullptr};
  if (!pFormats->DevelopEnvelopedDataWithPassword(pEnvelope, pszPassword, &bSigned, &decrypted))
    return OV_ERROR_DATA_FORMAT;
  if (pbSigned != nullptr)
    *pbSigned = bSigned;
  // Unsigned content passes to the caller as it is, buffer ownership included. The signer stays
  // null, and pdwIsTimeStamp and pTime are not written.
  if (!bSigned) {
    *pContent = decrypted;
    return 0;
  }
  IPKICertificate* pSigner = nullptr;
  uint32_t dwIsTimeStamp = 0;
  SYSTEMTIME time = {};
  // The decrypted bytes are bare signed data, the form MakeEnvelopedDataCore puts in with
  // SIGNED_DATA_BARE. The verifier writes the inner data to pContent, so the decrypted buffer is
  // freed on success and failure alike.
  const DWORD r = VerifySignedDataCore(&decrypted, nullptr, 0, kVerifyData | kVerifyBareSignedData, pContent,
                                       nullptr, 0, &pSigner, &dwIsTimeStamp, &time, nullptr, nullptr, nullptr);
  pFormats->FreeBlob(&decrypted);
  // The verifier may have produced content before it failed; freeing it keeps unverified data from
  // the caller. pbSigned has been written by now and can be TRUE next to an error.
  if (r != 0) {
    pFormats->FreeBlob(pContent);
    return r;
  }
  CertificateRef signer(pSigner);
  if (pdwIsTimeStamp != nullptr)
    *pdwIsTimeStamp = dwIsTimeStamp;
  if (pTime != nullptr)
    *pTime = time;
  if (pSenderInfo != nullptr)
    FillSignInfoRecord(pSenderInfo, signer.get(), bSigned, dwIsTimeStamp, &time);
  // Detached last, because FillSignInfoRecord above still reads the signer through the holder.
  if (ppSigner != nullptr)
    *ppSigner = signer.Detach();
  return 0;
}

DWORD AppendDataToEnvelopeCore(const Blob* pData, const Blob* pEnvelope, BOOL bSigned, IPKIPrivateKey* pKey,
                               IPKICertificate* pCertificate, Blob* pOut, const Blob* pSenderCertificate) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pData == nullptr || pOut == nullptr || pEnvelope == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  EnvelopeRef envelope;
  IPKICertificate* pSender = nullptr;
  // Opening recovers the content key that the new content is encrypted under, and hands back the
  // sender, which is held just to be released.
  if (DWORD r = OpenEnvelopedData(pEnvelope, pKey, pCertificate, &pSender, envelope.out(), nullptr,
                                  pSenderCertificate, 0))
    return r;
  CertificateRef sender(pSender);
  char type[64] = {};
  // The envelope's declared content type has to agree with bSigned. Nothing is signed in this
  // function, so with bSigned set pData must be signed data already.
  if (envelope->GetContentType(type, sizeof type) != 0 ||
      strcmp(type, bSigned ? kSignedDataOid : kDataOid) != 0)
    return OV_ERROR_DATA_FORMAT;
  PKIBlob held = {0, nullptr};
  const DWORD got = envelope->GetEncryptedContent(&held);
  // An envelope counts as having no content in two forms: the field is absent, or it is present
  // with length 0. One held byte is enough to refuse. The length is read before the blob is freed.
  if (got == 0) {
    const bool bEmpty = held.length == 0;
    pFormats->FreeBlob(&held);
    if (!bEmpty)
      return OV_ERROR_BAD_PARAMETER;
  } else if (got != PKI_E_ABSENT) {
    return OV_ERROR_DATA_FORMAT;
  }
  DWORD dwCipher = 0;
  if (!pFormats->PrepareEnvelopedDataForAppend(envelope.get()) || envelope->GetContentEncryptionKind(&dwCipher) != 0)
    return OV_ERROR_DATA_FORMAT;
  // The content as the envelope's cipher takes it: padded for the block
  // ciphers, GOST 28147 data in a data object.
  AdapterBlob content;
  if (!pFormats->EnvelopeContentBytes(dwCipher, pData, bSigned, &content.b))
    return OV_ERROR_MEMORY;
  // The envelope holds this piece and the finish step encrypts it in place. The content buffer
  // must therefore stay alive and unmoved until StoreEncryptedContent has taken the ciphertext
  // from the same blob.
  if (DWORD r = EncryptEnvelopedDataPiece(envelope.get(), &content.b))
    return r;
  if (DWORD r = FinishEnvelopedDataEncryption(envelope.get()))
    return r;
  if (envelope->StoreEncryptedContent(&content.b) != 0)
    return OV_ERROR_DATA_FORMAT;
  return FinishEnvelopedData(envelope.get(), pOut);
}

DWORD AppendDataToEnvelope(const Blob* pData, const Blob* pEnvelope, BOOL bSigned, IPKIPrivateKey* pKey,
                           IPKICertificate* pCertificate, Blob* pOut, const Blob* pSenderCertificate) {
  const DWORD r = AppendDataToEnvelopeCore(pData, pEnvelope, bSigned, pKey, pCertificate, pOut, pSenderCertificate);
  LogEvent(kEncryptionEvent, r);
  return r;
}
