// ov: own unit (file-local names shared with other files)
#include "cms/envelopes/EnvelopedDataBuilder.h"

#include <string.h>

#include "certificates/CertificateCheck.h"
#include "formats/AdapterBlob.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SignedDataBuilder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using EnvelopeRef = ov::RefHolder<IPKIEnvelopedData>;

constexpr DWORD kEncryptionEvent = 6;
// Compared with the version the formats library reports; an older library has the numeric envelope
// option refused before any work is done.
constexpr ULONGLONG kEnvelopeOptionVersion = 269;

// The formats adapter while the crypto-operations layer runs; null (the
// callers answer 1) otherwise.
SPKIFormats* RunningFormats() { return IsCryptoOperationsInitialized() ? ThePKIFormats() : nullptr; }

// Runs the certificate check with default arguments. CheckCertificate takes the pointer by
// address, so a local copy is passed and the caller's pointer keeps its value.
DWORD CheckOwn(IPKICertificate* pCertificate) {
  IPKICertificate* pChecked = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

// A library that is missing or does not report its version counts as too old. Against 269, a
// version of 268 gives false, while 269 and 270 give true.
bool LibraryAtLeast(SPKIFormats* pFormats, ULONGLONG qwVersion) {
  IPKIFormatsLibrary* pLibrary = pFormats->GetPKIInterface();
  ULONGLONG qwHave = 0;
  return pLibrary != nullptr && pLibrary->GetVersion(&qwHave) == 0 && qwHave >= qwVersion;
}

// Puts the certificate into the envelope as the originator's; the envelope
// is released and the caller's pointer cleared when that fails.
DWORD AddOriginatorCertificate(IPKIEnvelopedData** ppEnvelope, IPKICertificate* pCertificate) {
  // The library's own code is dropped: a failure here always reads as a data format error, with
  // the envelope already gone.
  if ((*ppEnvelope)->AddCertificate(pCertificate) == 0)
    return 0;
  (*ppEnvelope)->Release();
  *ppEnvelope = nullptr;
  return OV_ERROR_DATA_FORMAT;
}

// The certificate of the RSA road: the own certificate's RSA certificate
// when it links one, else the own certificate.
IPKICertificate* RSASenderCertificate(IPKICertificate* pCertificate, CertificateRef& hold) {
  // The returned pointer is borrowed. For a linked certificate the reference sits in hold, which
  // must outlive the use of the pointer; otherwise the caller's own pointer comes back with no
  // reference added.
  if (pCertificate->GetRSACertificate(hold.out()) == 0 && hold)
    return hold.get();
  return pCertificate;
}

}  // namespace

// Gives the linked key-agreement certificate, or the certificate itself when it links none; null
// stays null. The result is borrowed from hold or from the caller, so hold has to live as long as
// the pointer is used.
IPKICertificate* KeyAgreementCertificateOf(IPKICertificate* pCertificate, ov::RefHolder<IPKICertificate>& hold) {
  if (pCertificate == nullptr)
    return nullptr;
  if (pCertificate->GetKeyAgreementCertificate(hold.out()) == 0 && hold)
    return hold.get();
  return pCertificate;
}

// The return value says whether the cipher could be read, and *pbKeyMode whether recipients take
// key transport. The test is a range over the cipher constants with both ends included, so
// PKI_CIPHER_AES256 gives TRUE and a constant outside it, such as GOST 28147, gives FALSE. A
// cipher constant added inside the range would change mode with it. On FALSE the flag is not
// written.
BOOL EnvelopeKeyMode(IPKIEnvelopedData* pEnvelope, BOOL* pbKeyMode) {
  DWORD dwKind = 0;
  if (pEnvelope == nullptr || pEnvelope->GetContentEncryptionKind(&dwKind) != 0)
    return FALSE;
  *pbKeyMode = dwKind >= PKI_CIPHER_DES_EDE3 && dwKind <= PKI_CIPHER_AES256;
  return TRUE;
}

// Reads the kind of entry 0 alone. Callers let it speak for the whole envelope when no content
// cipher is named.
BOOL EnvelopeFirstRecipientKind(IPKIEnvelopedData* pEnvelope, DWORD* pdwKind) {
  return pEnvelope != nullptr && pEnvelope->GetRecipientInfoKind(0, pdwKind) == 0;
}

// Looks through the key-agreement entries for an originator of a kind other than 1. Originators 1
// and 1 give FALSE, 1 and 2 give TRUE, and an envelope with key-transport entries alone gives
// TRUE. One unreadable entry fails the whole call and leaves *pbRecords unwritten.
BOOL EnvelopeOriginatorRecords(IPKIEnvelopedData* pEnvelope, BOOL* pbRecords) {
  DWORD dwCount = 0;
  if (pEnvelope == nullptr || pEnvelope->GetRecipientInfoCount(&dwCount) != 0)
    return FALSE;
  bool bAgreement = false, bRecords = false;
  for (DWORD i = 0; i < dwCount; ++i) {
    DWORD dwKind = 0;
    if (pEnvelope->GetRecipientInfoKind(i, &dwKind) != 0)
      return FALSE;
    if (dwKind != 2)
      continue;
    ov::RefHolder<IPKIKeyAgreeRecipientInfo> info;
    WCHAR issuer[1024];
    // Set anew for each entry: the call takes dwChars by address, and a length left from the
    // previous entry would shrink the room for the next issuer.
    DWORD dwChars = 1024, dwOriginator = 0, dwBits = 0;
    BYTE serial[20], keyId[32], key[76];
    if (pEnvelope->GetKeyAgreeRecipientInfo(i, info.out()) != 0 || !info)
      return FALSE;
    DWORD r = info->GetOriginator(&dwOriginator, issuer, &dwChars, serial, keyId, key, &dwBits);
    // Only the originator's kind is used, so an issuer name that does not fit its buffer is no
    // reason to fail. If the kind were left unset, its initial 0 would count as a record.
    if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL)
      return FALSE;
    bAgreement = true;
    bRecords = bRecords || dwOriginator != 1;
  }
  // No key-agreement recipient at all reads as records: nothing older.
  *pbRecords = bRecords || !bAgreement;
  return TRUE;
}

// Works in a fixed order: check the own certificate, sign if asked, envelope the result, add the
// originator's certificate. Errors after the envelope exists release it and clear *ppEnvelope.
DWORD MakeEnvelopedDataCore(const Blob* pContent, const EnvelopeOptions& o, IPKIEnvelopedData** ppEnvelope) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (ppEnvelope == nullptr || pContent == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppEnvelope = nullptr;
  if (o.dwEnvelopeOption != 0 && !LibraryAtLeast(pFormats, kEnvelopeOptionVersion))
    return OV_ERROR_DATA_FORMAT;

  // The own certificate may be missing in one case, a one-time sender key without signing. The
  // check below repeats this condition, so CheckOwn is not reached with null.
  if ((o.bSign || !o.bDynamicKey) && o.pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (o.bSign || !o.bDynamicKey)
    if (DWORD r = CheckOwn(o.pCertificate))
      return r;
  AdapterBlob signedData;
  const Blob* pEnveloped = pContent;
  if (o.bSign) {
    // Signing comes before enveloping, so the signature and the signer's certificate end up inside
    // the encrypted content. bAddCertificate acts twice: here for the signed data, and further
    // down for the envelope.
    const ULONGLONG qwFlags = SIGNED_DATA_DATA_MODE | SIGNED_DATA_BARE |
                              (o.bNoContentTimeStamp ? SIGNED_DATA_NO_CONTENT_TIME_STAMP : 0) |
                              (o.bAddCertificate ? SIGNED_DATA_ADD_CERTIFICATE : 0);
    if (DWORD r = MakeSignedData(o.pKey, nullptr, o.pCertificate, o.qwSignLevel, qwFlags, o.qwHashKind, o.dwHashSize,
                                 pContent, nullptr, nullptr, &signedData.b))
      return r;
    pEnveloped = &signedData.b;
  }
  // A one-time sender key without a certificate of the sender: the content
  // takes the library's default S-box.
  IPKIPrivateKey* pKey = o.bDynamicKey ? nullptr : o.pKey;
  // pEnveloped may point at signedData, which is why that blob is declared outside the signing
  // block. The certificate is passed even when the one-time key leaves pKey null.
  if (!pFormats->EnvelopBlobForRecipient(o.dwAlgorithm, pEnveloped, o.bSign, pKey, o.pCertificate, ppEnvelope) ||
      *ppEnvelope == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Recipients need the sender's key-agreement certificate to derive the shared key, and it may be
  // a different one from the signing certificate. With a one-time key there is no matching
  // certificate to add.
  if (o.bAddCertificate && !o.bDynamicKey) {
    CertificateRef hold;
    if (DWORD r = AddOriginatorCertificate(ppEnvelope, KeyAgreementCertificateOf(o.pCertificate, hold)))
      return r;
  }
  // The formats library takes no numeric envelope option (its one option
  // is a password recipient's password): setting one fails.
  if (o.dwEnvelopeOption != 0) {
    (*ppEnvelope)->Release();
    *ppEnvelope = nullptr;
    return OV_ERROR_DATA_FORMAT;
  }
  return 0;
}

DWORD MakeEnvelopedData(const Blob* pContent, const EnvelopeOptions& options, IPKIEnvelopedData** ppEnvelope) {
  const DWORD r = MakeEnvelopedDataCore(pContent, options, ppEnvelope);
  // Failures alone are logged here; success is recorded by FinishEnvelopedData once the envelope
  // is encoded.
  if (r != 0)
    LogCertificateEvent(kEncryptionEvent, r, nullptr, options.pCertificate);
  return r;
}

DWORD AddEnvelopeRecipientCore(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pEnvelope == nullptr || pRecipient == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  BOOL bKeyMode = FALSE;
  // The mode comes from the content cipher alone, so an envelope that names none is refused.
  // AddEnvelopeRecipientOfTypeCore has a fallback for that case.
  if (!EnvelopeKeyMode(pEnvelope, &bKeyMode))
    return OV_ERROR_DATA_FORMAT;
  const BOOL bAdded = bKeyMode ? pFormats->AddRecipientForLinkedCertificate(pEnvelope, pRecipient, 4)
                               : pFormats->AddRecipientKind4(pEnvelope, pRecipient);
  return bAdded ? 0 : OV_ERROR_DATA_FORMAT;
}

DWORD AddEnvelopeRecipient(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient) {
  const DWORD r = AddEnvelopeRecipientCore(pEnvelope, pRecipient);
  if (r != 0)
    LogCertificateEvent(kEncryptionEvent, r, nullptr, pRecipient);
  return r;
}

DWORD AddEnvelopeRecipientOfTypeCore(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient, DWORD dwType) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (dwType < 1 || dwType > 4 || pEnvelope == nullptr || pRecipient == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  BOOL bKeyMode = FALSE;
  // An envelope built from a single record names no cipher, so its first recipient decides: kind 1
  // means key transport, kind 2 key agreement. RecordForOther relies on this. A first recipient of
  // another kind is refused, since neither way of adding can be chosen.
  if (!EnvelopeKeyMode(pEnvelope, &bKeyMode)) {
    DWORD dwKind = 0;
    if (!EnvelopeFirstRecipientKind(pEnvelope, &dwKind) || (dwKind != 1 && dwKind != 2))
      return OV_ERROR_DATA_FORMAT;
    bKeyMode = dwKind == 1;
  }
  const BOOL bAdded = bKeyMode ? pFormats->AddRecipientForLinkedCertificate(pEnvelope, pRecipient, dwType)
                               : pFormats->AddRecipient(pEnvelope, pRecipient, dwType);
  return bAdded ? 0 : OV_ERROR_DATA_FORMAT;
}

DWORD AddEnvelopeRecipientOfType(IPKIEnvelopedData* pEnvelope, IPKICertificate* pRecipient, DWORD dwType) {
  const DWORD r = AddEnvelopeRecipientOfTypeCore(pEnvelope, pRecipient, dwType);
  if (r != 0)
    LogCertificateEvent(kEncryptionEvent, r, nullptr, pRecipient);
  return r;
}

DWORD FinishEnvelopedData(IPKIEnvelopedData* pEnvelope, Blob* pOut) {
  SPKIFormats* pFormats = RunningFormats();
  DWORD r = 0;
  // The outcomes meet in one exit because this step logs success as well as failure, including the
  // case where crypto operations are not initialized. Null arguments read as a data format error.
  if (pFormats == nullptr)
    r = OV_ERROR_NOT_INITIALIZED;
  else if (pEnvelope == nullptr || pOut == nullptr || !pFormats->EncodeEnvelopedData(pEnvelope, pOut))
    r = OV_ERROR_DATA_FORMAT;
  LogEvent(kEncryptionEvent, r);
  return r;
}

// Picks the content algorithm from the hash algorithm of the key-agreement certificate. Code 1
// gives GOST 28147 and codes 7 to 9 give DSTU 7624, so 8 gives DSTU 7624 while 2 returns FALSE
// with the output untouched. A null pdwAlgorithm just asks whether there is an algorithm. The
// adapter is fetched directly, so this works without the crypto operations being initialized.
BOOL GetEnvelopKeyAgreementAlgorithm(IPKICertificate* pCertificate, DWORD* pdwAlgorithm) {
  SPKIFormats* pFormats = ThePKIFormats();
  CertificateRef hold;
  IPKICertificate* pAgreement = KeyAgreementCertificateOf(pCertificate, hold);
  DWORD dwCode = 0;
  if (pFormats == nullptr || pAgreement == nullptr ||
      !pFormats->GetCertificateHashAlgorithm(pAgreement, &dwCode, nullptr))
    return FALSE;
  DWORD dwAlgorithm = 0;
  if (dwCode == 1)
    dwAlgorithm = ENVELOPE_ALGORITHM_GOST28147;
  else if (dwCode >= 7 && dwCode <= 9)
    dwAlgorithm = ENVELOPE_ALGORITHM_DSTU7624;
  else
    return FALSE;
  if (pdwAlgorithm != nullptr)
    *pdwAlgorithm = dwAlgorithm;
  return TRUE;
}

// Starts an envelope whose content follows later through EncryptEnvelopedDataPiece and
// FinishEnvelopedDataEncryption. The own certificate is required and checked unless a one-time key
// is used.
DWORD BeginEnvelopedDataStream(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope,
                               BOOL bAddCertificate, BOOL bDynamicKey, DWORD dwAlgorithm) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (ppEnvelope == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  *ppEnvelope = nullptr;
  // From here an error travels in r and the later steps are skipped, so a failure is logged at one
  // place below. The two returns above leave no log record.
  DWORD r = 0;
  if (!bDynamicKey)
    r = pCertificate != nullptr ? CheckOwn(pCertificate) : OV_ERROR_BAD_PARAMETER;
  if (r == 0 && !pFormats->EnvelopDataWithRecipientInfo(dwAlgorithm, bDynamicKey ? nullptr : pKey, pCertificate,
                                                        ppEnvelope))
    r = OV_ERROR_DATA_FORMAT;
  if (r == 0 && bAddCertificate && !bDynamicKey) {
    CertificateRef hold;
    r = AddOriginatorCertificate(ppEnvelope, KeyAgreementCertificateOf(pCertificate, hold));
  }
  if (r != 0)
    LogCertificateEvent(kEncryptionEvent, r, nullptr, pCertificate);
  return r;
}

// Turns the adapter's yes or no into a result code and decides on logging: a failure of the step
// is logged, a success only when bLogAlways is set. Without initialized crypto operations the step
// does not run and nothing is logged.
DWORD RunEnvelopeStep(DWORD dwEventKind, bool bLogAlways, const std::function<BOOL(SPKIFormats*)>& step) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  const DWORD r = step(pFormats) ? 0 : OV_ERROR_DATA_FORMAT;
  if (r != 0 || bLogAlways)
    LogEvent(dwEventKind, r);
  return r;
}

// The formats library encrypts and decrypts an envelope's content as one
// piece under the envelope's IV: the piece steps hold the piece, the finish
// steps run the cipher over it in place.
DWORD EncryptEnvelopedDataPiece(IPKIEnvelopedData* pEnvelope, Blob* pPiece) {
  // A piece that was taken leaves no log record; the finish step logs either outcome. The envelope
  // goes on using the caller's piece, so it must live until that step is done.
  return RunEnvelopeStep(kEncryptionEvent, false,
                         [&](SPKIFormats* f) { return f->SetEnvelopedDataContent(pEnvelope, pPiece); });
}

DWORD FinishEnvelopedDataEncryption(IPKIEnvelopedData* pEnvelope) {
  return RunEnvelopeStep(kEncryptionEvent, true, [&](SPKIFormats* f) { return f->EncryptEnvelopedDataContent(pEnvelope); });
}

// Encodes the envelope around content that is kept elsewhere: pFirst gets the bytes before the
// content's place and pSecond those after it, while qwContentLength states the size of the content
// between them. An encoding of 300 bytes with an offset of 200 gives parts of 200 and 100 bytes.
DWORD EncodeEnvelopedDataSplit(IPKIEnvelopedData* pEnvelope, ULONGLONG qwContentLength, Blob* pFirst,
                               Blob* pSecond) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  DWORD r = OV_ERROR_DATA_FORMAT;
  AdapterBlob encoded;
  ULONGLONG qwOffset = 0;
  // The offset test keeps the subtraction below from wrapping around. An offset equal to the
  // length is accepted and leaves the second part empty.
  if (pFirst != nullptr && pSecond != nullptr &&
      pFormats->SplitEnvelopedContentInfo(pEnvelope, qwContentLength, &encoded.b, &qwOffset) &&
      qwOffset <= encoded.b.length) {
    const ULONGLONG qwRest = encoded.b.length - qwOffset;
    // Both parts are allocated before anything is copied, so an allocation failure never leaves
    // one part filled.
    if (pFormats->AllocBlob(pFirst, qwOffset) && pFormats->AllocBlob(pSecond, qwRest)) {
      // Zero lengths are skipped because an empty blob may have a null pointer, which memcpy must
      // not be given even for zero bytes.
      if (qwOffset)
        memcpy(pFirst->data, encoded.b.data, qwOffset);
      if (qwRest)
        memcpy(pSecond->data, encoded.b.data + qwOffset, qwRest);
      r = 0;
    } else {
      // The second allocation may be the one that failed, so the first part is given back and the
      // caller has nothing to free.
      pFormats->FreeBlob(pFirst);
      r = OV_ERROR_MEMORY;
    }
  }
  LogEvent(kEncryptionEvent, r);
  return r;
}

DWORD SplitContentInfoFileData(const Blob* pPrefix, LPCSTR pszContentType, ULONGLONG* pqwLength,
                               ULONGLONG* pqwOffset, ULONGLONG* pqwKept, ULONGLONG* pqwNext, ULONGLONG* pqwNeeded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // The search is left to the formats library and its outputs go straight to the caller. Neither
  // outcome is logged here or in the two functions that follow.
  return pFormats->LocateContentInfoContent(pPrefix, pszContentType, pqwLength, pqwOffset, pqwKept, pqwNext,
                                            pqwNeeded)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

DWORD SplitEnvelopedFileData(const Blob* pPrefix, ULONGLONG* pqwStart, ULONGLONG* pqwLength,
                             ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return pFormats->SplitEnvelopedDataEncoding(pPrefix, pqwStart, pqwLength, pqwContentOffset, pqwEnd, pqwNeeded)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

DWORD LocateEnvelopedFileData(const Blob* pPrefix, ULONGLONG qwContentLength, IPKIEnvelopedData** ppEnvelope,
                              ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // Unlike SplitEnvelopedFileData, this takes the content length from the caller and also hands
  // out an envelope object.
  return pFormats->LocateEnvelopedDataContent(pPrefix, qwContentLength, ppEnvelope, pqwContentOffset, pqwEnd,
                                              pqwNeeded)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

DWORD MakeEnvelopedDataRSACore(DWORD dwAlgorithm, const Blob* pContent, BOOL bSign, IPKIPrivateKey* pKey,
                               IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope, DWORD dwSignOption,
                               BOOL bAddCertificate) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // The own certificate is needed for signing or for being added. Plain enveloping does without
  // it, as key transport involves no sender key.
  if (ppEnvelope == nullptr || pContent == nullptr || ((bSign || bAddCertificate) && pCertificate == nullptr))
    return OV_ERROR_BAD_PARAMETER;
  *ppEnvelope = nullptr;
  AdapterBlob signedData;
  const Blob* pEnveloped = pContent;
  if (bSign) {
    // A local copy, since CheckCertificate takes the pointer by address and pCertificate is still
    // needed for signing and for the originator entry.
    IPKICertificate* pChecked = pCertificate;
    if (DWORD r =
            CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
      return r;
    // The signing option is the content time stamp's: 0 takes one as the
    // settings say, anything else leaves it out.
    if (DWORD r = MakeSignedDataRSA(TRUE, pKey, pCertificate, pContent, &signedData.b, FALSE,
                                    dwSignOption != 0 ? TRUE : FALSE, bAddCertificate))
      return r;
    pEnveloped = &signedData.b;
  }
  // No recipient is passed here, so the envelope has to get its recipients through the recipient
  // functions afterwards.
  if (!pFormats->EnvelopDataRSA(dwAlgorithm, pEnveloped, bSign, ppEnvelope) || *ppEnvelope == nullptr)
    return OV_ERROR_DATA_FORMAT;
  if (bAddCertificate) {
    CertificateRef hold;
    return AddOriginatorCertificate(ppEnvelope, RSASenderCertificate(pCertificate, hold));
  }
  return 0;
}

DWORD MakeEnvelopedDataRSA(DWORD dwAlgorithm, const Blob* pContent, BOOL bSign, IPKIPrivateKey* pKey,
                           IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope, DWORD dwSignOption,
                           BOOL bAddCertificate) {
  const DWORD r = MakeEnvelopedDataRSACore(dwAlgorithm, pContent, bSign, pKey, pCertificate, ppEnvelope, dwSignOption,
                                           bAddCertificate);
  // Covers the failures of the core function, including bad arguments; pCertificate may be null in
  // this log call.
  if (r != 0)
    LogCertificateEvent(kEncryptionEvent, r, nullptr, pCertificate);
  return r;
}

DWORD BeginEnvelopedDataStreamRSA(DWORD dwAlgorithm, IPKICertificate* pCertificate, IPKIEnvelopedData** ppEnvelope,
                                  BOOL bAddCertificate) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (ppEnvelope == nullptr || (bAddCertificate && pCertificate == nullptr))
    return OV_ERROR_BAD_PARAMETER;
  *ppEnvelope = nullptr;
  // The certificate is checked just when it is to be added. Otherwise it plays no part in the
  // envelope and may be null.
  DWORD r = bAddCertificate ? CheckOwn(pCertificate) : 0;
  if (r == 0 && (!pFormats->CreateEncryptedContentData(dwAlgorithm, ppEnvelope) || *ppEnvelope == nullptr))
    r = OV_ERROR_DATA_FORMAT;
  // Here r takes the result of adding the certificate, so a failure reaches the log below with the
  // envelope already released and the caller's pointer null.
  if (r == 0 && bAddCertificate) {
    CertificateRef hold;
    r = AddOriginatorCertificate(ppEnvelope, RSASenderCertificate(pCertificate, hold));
  }
  if (r != 0)
    LogCertificateEvent(kEncryptionEvent, r, nullptr, pCertificate);
  return r;
}
