// ov: own unit (file-local names shared with other files)
// The recipient's side on contexts: enveloped data and files developed with
// a private-key context's key, the sender and the recipients of an envelope
// told on a library context, and recipient records for an envelope's
// content key made with a key context that is among its recipients. The
// develop body and the large-file road are the global exports'.

#include <string>

#include "cms/envelopes/EnvelopeRecipientRecords.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/envelopes/EnvelopingExportFrame.h"
#include "cms/streaming/LargeFileEnveloping.h"
#include "cms/streaming/LargeFiles.h"
#include "cms/verification/SignatureVerification.h"
#include "contexts/ContextEnvelopes.h"
#include "contexts/ContextKeyFrame.h"
#include "formats/AdapterBlob.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

using EnvelopeHolder = ov::RefHolder<IPKIEnvelopedData>;

const char* DevelopText() { return OV_TEXT("Виникла помилка при розшифруванні даних"); }
const char* SenderInfoText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про відправника зашифрованих даних");
}
const char* RecipientsCountText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про кількість отримувачів");
}
const char* RecipientInfoText() { return OV_TEXT("Виникла помилка при отриманні інформації про отримувача"); }
const char* RecordText() { return OV_TEXT("Виникла помилка при формуванні даних отримувача"); }
// Shown both when the output names the input file and when writing the developed content fails.
const char* WriteText() { return OV_TEXT("Виникла помилка при записі файла з даними"); }
const char* EnvelopedFileReadText() { return OV_TEXT("Виникла помилка при зчитуванні зашифрованого файла"); }

// The sender certificate a develop takes: both pointer and length given.
const Blob* SenderOf(const Blob& sender) { return sender.data != nullptr && sender.length != 0 ? &sender : nullptr; }

// Shared by the data export and the file export's smaller files. The checks run in a fixed order:
// the envelope, then the key context, then the output pointers. An unreadable envelope is
// therefore told as a data format failure even when the key handle or the outputs are bad too.
DWORD DevelopBody(void* hKeyContext, const char* pszEnvelope, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength,
                  const BYTE* pSenderCertificate, ULONGLONG qwSenderCertificateLength, BYTE** ppData,
                  ULONGLONG* pqwDataLength, OrvelSenderInfo* pInfo) {
  // Cleared before the first step that can fail, so after an early failure the caller finds
  // isFilled 0 instead of whatever its memory held. OVCtxDevelopFile also reads the flag to decide
  // whether a record has to be freed.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  EnvelopeInput envelope;
  const Blob bytes = CtxBlob(pEnvelope, qwEnvelopeLength);
  if (!envelope.Read(pszEnvelope, bytes.data, bytes.length))
    return CtxFail(DevelopText(), OV_ERROR_DATA_FORMAT);
  // The false is the flag that MakeRecord sets to true to let a key opened on its device pass.
  return WithSigningKey(hKeyContext, DevelopText(), false, [&](const CtxSigningKey& key) -> DWORD {
    if (ppData == nullptr || pqwDataLength == nullptr)
      return CtxFail(DevelopText(), OV_ERROR_BAD_PARAMETER);
    // SenderOf gives back the address of this local or null, so the blob has to stay in scope
    // until the develop call returns.
    const Blob sender = CtxBlob(pSenderCertificate, qwSenderCertificateLength);
    AdapterBlob content;
    // The code goes back as it came, with no report added here, unlike the failures above that
    // pass through CtxFail.
    if (DWORD r = DevelopEnvelopeWithKey(key.scope.key.Key(), key.scope.key.Certificate(), envelope.Get(),
                                         SenderOf(sender), pInfo, &content.b))
      return r;
    return CtxHandOut(&content.b, DevelopText(), ppData, pqwDataLength);
  });
}

// An envelope read from a file: a large one without its encrypted content
// (decoded here), a smaller one whole.
struct EnvelopeFile {
  // After a successful Read one of the two holds the envelope: whole for a smaller file, decoded
  // for a large one. The callers hand both on, as BlobOrNull() and decoded.get(), and the cores
  // work from the one that is set.
  FileInput whole;
  EnvelopeHolder decoded;
  // 0, or the failure reported (a large file's as the streaming roads do).
  DWORD Read(const char* pszFile) {
    // The large road decodes only the header, so looking up senders or recipients does not load
    // the encrypted content into memory.
    if (IsLargeFile(pszFile))
      return RunFileOperation(
          [&](const FileReport& report) { return ReadLargeEnvelopedFileHeader(pszFile, decoded.out(), report); });
    return whole.Read(pszFile, false) ? 0 : CtxFileFault(EnvelopedFileReadText());
  }
  // The envelope the cores take: the blob, or the decoded one in its place.
  const Blob* BlobOrNull() {
    // Kept in a member because the caller gets its address: the pointer holds only while this
    // EnvelopeFile lives, and the blob only refers to the bytes owned by whole.
    m_blob = whole.AsBlob();
    return decoded ? nullptr : &m_blob;
  }

 private:
  Blob m_blob = {0, nullptr};
};

// The sender's certificate info and encoding, or the dynamic-key flag
// alone. Not reported.
DWORD SenderInfoBody(const OVContext& context, const Blob* pEnvelope, IPKIEnvelopedData* pDecoded,
                     const BYTE* pRecipientCertificate, ULONGLONG qwRecipientCertificateLength, DWORD* pbDynamicKey,
                     OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate, ULONGLONG* pqwCertificateLength) {
  // The recipient's certificate is required, as the sender lookup takes it along with the
  // envelope. A null, empty or undecodable one ends in the same data format code.
  CertificateHolder recipient;
  const Blob encoded = CtxBlob(pRecipientCertificate, qwRecipientCertificateLength);
  if (encoded.data == nullptr || encoded.length == 0 ||
      !ThePKIFormats()->DecodeCertificate(&encoded, recipient.out()) || !recipient)
    return OV_ERROR_DATA_FORMAT;
  IPKICertificate* pSender = nullptr;
  BOOL bDynamic = FALSE;
  if (DWORD r = GetEnvelopedDataSenderInfo(pEnvelope, recipient.get(), &pSender, &bDynamic, pDecoded))
    return r;
  // Held before the branches below, so each later return, early or not, leaves the release to the
  // holder.
  CertificateHolder sender(pSender);
  // The encoding is given only when both its pointer and its length can be stored; one without the
  // other counts as not asked for and is no error.
  const bool bData = ppCertificate != nullptr && pqwCertificateLength != nullptr;
  // With a dynamic key there is no sender certificate to tell about, so the flag is the whole
  // answer. A caller that gave no place for it is refused, since success with empty outputs would
  // hide why they are empty. The outputs it did give are cleared, so no stale pointer is later
  // freed or read.
  if (bDynamic) {
    if (pbDynamicKey == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    *pbDynamicKey = 1;
    if (ppInfo != nullptr)
      *ppInfo = nullptr;
    if (ppCertificate != nullptr)
      *ppCertificate = nullptr;
    if (pqwCertificateLength != nullptr)
      *pqwCertificateLength = 0;
    return 0;
  }
  if (pbDynamicKey != nullptr)
    *pbDynamicKey = 0;
  // A caller that wants only the flag is done here, and no certificate info is built for it.
  if (ppInfo == nullptr && !bData)
    return 0;
  // The context call writes a 32-bit length while the export's is 64-bit. A local takes it and is
  // widened after success; passing the caller's pointer through a cast would leave its upper half
  // unset.
  DWORD dwLength = 0;
  if (DWORD r = context.GetCertificateInfoExAndData(sender.get(), ppInfo, bData ? ppCertificate : nullptr,
                                                    bData ? &dwLength : nullptr))
    return r;
  if (bData)
    *pqwCertificateLength = dwLength;
  return 0;
}

// One body for both forms: the memory export passes a blob and a null pDecoded, the file export
// whichever of the two its file gave. Failures are reported here, so the exports return the code
// untouched.
DWORD RecipientsCountBody(const Blob* pEnvelope, IPKIEnvelopedData* pDecoded, ULONGLONG* pqwCount) {
  if (pqwCount == nullptr)
    return CtxFail(RecipientsCountText(), OV_ERROR_BAD_PARAMETER);
  // Counted into a local, so *pqwCount keeps its old value when the envelope cannot be read.
  DWORD dwCount = 0;
  if (DWORD r = GetEnvelopedDataRecipientsCount(pEnvelope, &dwCount, pDecoded))
    return CtxFail(RecipientsCountText(), r);
  *pqwCount = dwCount;
  return 0;
}

// Two stages: the core fills fixed buffers with the recipient's raw identifiers, then
// FormatRecipientInfo turns them into the caller's strings. The kind tells the second stage how to
// read the buffers.
DWORD RecipientInfoBody(ULONGLONG qwIndex, const Blob* pEnvelope, IPKIEnvelopedData* pDecoded, DWORD* pdwKind,
                        char** ppszIssuer, char** ppszSerial, char** ppszKeyId) {
  if (pdwKind == nullptr)
    return CtxFail(RecipientInfoText(), OV_ERROR_BAD_PARAMETER);
  // An index past 32 bits names no recipient.
  if (qwIndex > 0xFFFFFFFFULL)
    return CtxFail(RecipientInfoText(), OV_ERROR_DATA_FORMAT);
  // Sized for the longest issuer the core writes and filled with zeros, so c_str() below ends at
  // the text's own end and not at the buffer's.
  std::string issuer(spkicms::kIssuerChars, '\0');
  BYTE serial[20] = {}, keyId[32] = {};
  DWORD dwKind = 0;
  // The cast loses nothing because larger indexes were refused above. Without that check
  // 0x100000000 would be cut to 0 and the call would answer for another recipient.
  if (DWORD r = GetEnvelopedDataRecipientInfo(pEnvelope, DWORD(qwIndex), &dwKind, &issuer[0], serial, keyId, pDecoded))
    return CtxFail(RecipientInfoText(), r);
  *pdwKind = dwKind;
  // The kind is already stored at this point, so a caller has to go by the return code and not by
  // a changed *pdwKind.
  if (DWORD r = FormatRecipientInfo(dwKind, issuer.c_str(), serial, keyId, ppszIssuer, ppszSerial, ppszKeyId))
    return CtxFail(RecipientInfoText(), r);
  return 0;
}

// The record of the key context's own recipient entry in an envelope: the
// form the password record core opens.
DWORD OwnRecord(const Blob& envelope, IPKICertificate* pCertificate, AdapterBlob& record) {
  // The envelope is decoded, the entry matching the certificate is picked, and that entry alone is
  // encoded again into record. Failures are plain codes; MakeRecord reports them.
  EnvelopeHolder decoded;
  if (envelope.data == nullptr || !ThePKIFormats()->DecodeEnvelopedData(&envelope, decoded.out()) || !decoded)
    return OV_ERROR_DATA_FORMAT;
  return EncodeRecipient(decoded.get(), pCertificate, &record.b);
}

// The frame of the record exports: a key opened on its device passes.
template <class Make>
DWORD MakeRecord(void* hKeyContext, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength, BYTE** ppRecord,
                 ULONGLONG* pqwRecordLength, Make&& make) {
  // Two texts are in play: this one for a key context that cannot be used, RecordText for a
  // failure in making or handing out the record.
  return WithSigningKey(hKeyContext, OV_TEXT("Виникла помилка при формуванні даних про отримувача"), true,
                        [&](const CtxSigningKey& key) -> DWORD {
                          const Blob envelope = CtxBlob(pEnvelope, qwEnvelopeLength);
                          AdapterBlob record;
                          // The make callbacks return bare codes and this is the one place that
                          // reports them; a callback calling CtxFail itself would report the same
                          // failure twice.
                          if (DWORD r = make(key, envelope, &record.b))
                            return CtxFail(RecordText(), r);
                          return CtxHandOut(&record.b, RecordText(), ppRecord, pqwRecordLength);
                        });
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxDevelopData(void* hKeyContext, const char* pszEnvelope, const BYTE* pEnvelope,
                                       ULONGLONG qwEnvelopeLength, const BYTE* pSenderCertificate,
                                       ULONGLONG qwSenderCertificateLength, BYTE** ppData, ULONGLONG* pqwDataLength,
                                       OrvelSenderInfo* pInfo) {
  return CtxExport([&]() -> DWORD {
    return DevelopBody(hKeyContext, pszEnvelope, pEnvelope, qwEnvelopeLength, pSenderCertificate,
                       qwSenderCertificateLength, ppData, pqwDataLength, pInfo);
  });
}

OV_EXPORT OVErrorCode OVCtxDevelopFile(void* hKeyContext, const char* pszFileName, const BYTE* pSenderCertificate,
                                       ULONGLONG qwSenderCertificateLength, const char* pszOutputFileName,
                                       OrvelSenderInfo* pInfo) {
  return CtxExport([&]() -> DWORD {
    // Needed here as well as in DevelopBody, because the same-file refusal, the large road and a
    // failed read never get there.
    if (pInfo != nullptr)
      pInfo->isFilled = 0;
    // As the global file forms: the input itself is never the output.
    if (SameFile(pszFileName, pszOutputFileName))
      return CtxFileFault(WriteText());
    const Blob sender = CtxBlob(pSenderCertificate, qwSenderCertificateLength);
    // A large file is developed straight from file to file, so its content never passes through a
    // caller-sized buffer. The smaller ones below are read whole and go through DevelopBody.
    if (IsLargeFile(pszFileName))
      return WithSigningKey(hKeyContext, OV_TEXT("Виникла помилка при розшифруванні файла"), false,
                            [&](const CtxSigningKey& key) -> DWORD {
                              LargeDevelopOptions options;
                              options.pSenderCertificate = SenderOf(sender);
                              LargeSignInfo holder;
                              const DWORD r = RunFileOperation([&](const FileReport& report) {
                                return DevelopLargeFile(key.scope.key.Key(), key.scope.key.Certificate(),
                                                        pszFileName, pszOutputFileName, &holder, options, report);
                              });
                              // The struct copy hands the record's memory to the caller, so it
                              // must not be freed here too. In the other cases, a failure or a
                              // success with no pInfo, nobody receives a filled record and it is
                              // freed.
                              if (r == 0 && pInfo != nullptr)
                                *pInfo = holder.info;
                              else if (holder.info.isFilled)
                                FreeSignInfoRecord(&holder.info);
                              return r;
                            });
    FileInput input;
    if (!input.Read(pszFileName, false))
      return CtxFileFault(OV_TEXT("Виникла помилка при зчитуванні захищеного файла"));
    BYTE* pData = nullptr;
    ULONGLONG qwData = 0;
    // No text form is passed, so the file's bytes are taken as the envelope. A failure has been
    // reported inside, and pData has nothing to free.
    if (DWORD r = DevelopBody(hKeyContext, nullptr, input.pData, input.dwSize, pSenderCertificate,
                              qwSenderCertificateLength, &pData, &qwData, pInfo))
      return r;
    // The content goes beside the output and takes its place only whole.
    const DWORD r = CtxWriteOutput(pszOutputFileName, pData, qwData, WriteText());
    // Freed whether or not the write succeeded: the caller gets the file, never this buffer.
    FormatsFreeMemory(pData);
    // Developing succeeded but the file was not written, so the export fails as a whole. The
    // sender record made on the way is released, as a caller seeing an error would not free it.
    if (r != 0 && pInfo != nullptr && pInfo->isFilled)
      FreeSignInfoRecord(pInfo);
    return r;
  });
}

OV_EXPORT OVErrorCode OVCtxGetSenderInfo(void* hContext, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength,
                                         const BYTE* pRecipientCertificate, ULONGLONG qwRecipientCertificateLength,
                                         DWORD* pbDynamicKey, OrvelCertificateInfoEx** ppInfo,
                                         BYTE** ppSenderCertificate, ULONGLONG* pqwSenderCertificateLength) {
  return WithLibraryContext(hContext, SenderInfoText(), [&](OVContext& context) -> DWORD {
    const Blob envelope = CtxBlob(pEnvelope, qwEnvelopeLength);
    // SenderInfoBody does not report, so its code is reported here and kept. A dynamic-key
    // envelope with a null pbDynamicKey gives OV_ERROR_BAD_PARAMETER here, while
    // OVCtxGetFileSenderInfo turns the same case into 33.
    if (DWORD r = SenderInfoBody(context, &envelope, nullptr, pRecipientCertificate, qwRecipientCertificateLength,
                                 pbDynamicKey, ppInfo, ppSenderCertificate, pqwSenderCertificateLength))
      return CtxFail(SenderInfoText(), r);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCtxGetFileSenderInfo(void* hContext, const char* pszFileName,
                                             const BYTE* pRecipientCertificate,
                                             ULONGLONG qwRecipientCertificateLength, DWORD* pbDynamicKey,
                                             OrvelCertificateInfoEx** ppInfo, BYTE** ppSenderCertificate,
                                             ULONGLONG* pqwSenderCertificateLength) {
  return WithLibraryContext(hContext, SenderInfoText(), [&](OVContext& context) -> DWORD {
    EnvelopeFile file;
    if (DWORD r = file.Read(pszFileName))
      return r;
    // The file form tells every failure of the lookup as 33.
    if (SenderInfoBody(context, file.BlobOrNull(), file.decoded.get(), pRecipientCertificate,
                       qwRecipientCertificateLength, pbDynamicKey, ppInfo, ppSenderCertificate,
                       pqwSenderCertificateLength))
      return CtxFail(SenderInfoText(), OV_ERROR_DATA_FORMAT);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVCtxGetRecipientsCount(void* hContext, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength,
                                              ULONGLONG* pqwCount) {
  return WithLibraryContext(hContext, RecipientsCountText(), [&](OVContext&) -> DWORD {
    const Blob envelope = CtxBlob(pEnvelope, qwEnvelopeLength);
    return RecipientsCountBody(&envelope, nullptr, pqwCount);
  });
}

OV_EXPORT OVErrorCode OVCtxGetFileRecipientsCount(void* hContext, const char* pszFileName, ULONGLONG* pqwCount) {
  return WithLibraryContext(hContext, RecipientsCountText(), [&](OVContext&) -> DWORD {
    EnvelopeFile file;
    // Read has reported its own failure, so the code is passed on without a second CtxFail.
    if (DWORD r = file.Read(pszFileName))
      return r;
    return RecipientsCountBody(file.BlobOrNull(), file.decoded.get(), pqwCount);
  });
}

OV_EXPORT OVErrorCode OVCtxGetRecipientInfo(void* hContext, ULONGLONG qwIndex, const BYTE* pEnvelope,
                                            ULONGLONG qwEnvelopeLength, DWORD* pdwKind, char** ppszIssuer,
                                            char** ppszSerial, char** ppszKeyId) {
  return WithLibraryContext(hContext, RecipientInfoText(), [&](OVContext&) -> DWORD {
    const Blob envelope = CtxBlob(pEnvelope, qwEnvelopeLength);
    return RecipientInfoBody(qwIndex, &envelope, nullptr, pdwKind, ppszIssuer, ppszSerial, ppszKeyId);
  });
}

OV_EXPORT OVErrorCode OVCtxGetFileRecipientInfo(void* hContext, ULONGLONG qwIndex, const char* pszFileName,
                                                DWORD* pdwKind, char** ppszIssuer, char** ppszSerial,
                                                char** ppszKeyId) {
  return WithLibraryContext(hContext, RecipientInfoText(), [&](OVContext&) -> DWORD {
    EnvelopeFile file;
    if (DWORD r = file.Read(pszFileName))
      return r;
    return RecipientInfoBody(qwIndex, file.BlobOrNull(), file.decoded.get(), pdwKind, ppszIssuer, ppszSerial,
                             ppszKeyId);
  });
}

OV_EXPORT OVErrorCode OVCtxMakePasswordRecipient(void* hKeyContext, const BYTE* pEnvelope,
                                                 ULONGLONG qwEnvelopeLength, const BYTE* pSenderCertificate,
                                                 ULONGLONG qwSenderCertificateLength, const char* pszPassword,
                                                 BYTE** ppRecord, ULONGLONG* pqwRecordLength) {
  return MakeRecord(hKeyContext, pEnvelope, qwEnvelopeLength, ppRecord, pqwRecordLength,
                    [&](const CtxSigningKey& key, const Blob& envelope, Blob* pOut) -> DWORD {
                      // The record cores open the key context's own record.
                      AdapterBlob own;
                      // Unlike OVCtxMakeOtherRecipient, which gives its core the whole envelope,
                      // the password core takes a single recipient record. A key context that is
                      // not among the recipients therefore fails at this step, before the password
                      // is used.
                      if (DWORD r = OwnRecord(envelope, key.scope.key.Certificate(), own))
                        return r;
                      const Blob sender = CtxBlob(pSenderCertificate, qwSenderCertificateLength);
                      return MakePasswordRecipient(&own.b, sender.data != nullptr ? &sender : nullptr,
                                                   key.scope.key.Key(), 0, key.scope.key.Certificate(), pszPassword,
                                                   pOut);
                    });
}

OV_EXPORT OVErrorCode OVCtxMakeOtherRecipient(void* hKeyContext, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength,
                                              const BYTE* pCertificate, ULONGLONG qwCertificateLength,
                                              BYTE** ppRecord, ULONGLONG* pqwRecordLength) {
  return MakeRecord(hKeyContext, pEnvelope, qwEnvelopeLength, ppRecord, pqwRecordLength,
                    [&](const CtxSigningKey& key, const Blob& envelope, Blob* pOut) {
                      const Blob other = CtxBlob(pCertificate, qwCertificateLength);
                      return MakeOtherRecipientOfEnvelope(&envelope, key.scope.key.Key(), key.scope.key.Certificate(),
                                                          &other, pOut);
                    });
}
