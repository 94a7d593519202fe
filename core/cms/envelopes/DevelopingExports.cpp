// The C exports of the recipient's side: developing data and files with the
// current key, telling envelopes apart, the sender and the recipients of an
// envelope, recipient records, developing through a password record, and
// new data for the recipients of an envelope without content.

#include <string.h>

#include <string>

#include "certificates/CertificateInfo.h"
#include "formats/AdapterBlob.h"
#include "cms/envelopes/EnvelopeRecipientRecords.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/envelopes/EnvelopingExportFrame.h"
#include "cms/streaming/LargeFileEnveloping.h"
#include "cms/streaming/LargeFiles.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/envelopes/EnvelopeAlgorithms.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

using EnvelopeHolder = ov::RefHolder<IPKIEnvelopedData>;

// Implements the recipient's side as thin exports over shared bodies: the exports run them inside
// a guard, directly or through their Ex form, and most file forms read the file and pass its bytes
// to the body the data form uses. Developing runs from DevelopDataBody into
// DevelopEnvelopeWithKey, which decodes the envelope, matches the recipient and develops, and
// HandOutContent then gives the caller the bytes. Adding and removing a recipient share
// ChangeEnvelope. Operations with the current key begin with RunEnvelopingFrame. Sender records
// are owned by the caller only on success, so error paths release what was already filled.
const char* DevelopText() { return OV_TEXT("Виникла помилка при розшифруванні даних"); }
const char* DevelopFileText() { return OV_TEXT("Виникла помилка при розшифруванні файла"); }
const char* EnvelopText() { return OV_TEXT("Виникла помилка при зашифруванні даних"); }

// The sender info a develop fills: the caller's record, or one of its own
// that is freed at scope end.
class SenderInfoSlot {
 public:
  // Clears the flag at once, so a develop that fails before filling the record leaves it marked as
  // empty, whatever the caller's memory held.
  explicit SenderInfoSlot(OrvelSenderInfo* pCaller) : m_p(pCaller != nullptr ? pCaller : &m_local) {
    m_p->isFilled = 0;
  }
  // A copy would keep m_p pointing at the other object's m_local, so copying is ruled out.
  SenderInfoSlot(const SenderInfoSlot&) = delete;
  SenderInfoSlot& operator=(const SenderInfoSlot&) = delete;
  // Only the slot's own record is freed here. The caller's record outlives the slot, and the
  // caller releases it with OVFreeSenderInfo.
  ~SenderInfoSlot() {
    if (m_p == &m_local && m_local.isFilled)
      FreeSignInfoRecord(&m_local);
  }
  // Never null, since the constructor falls back to m_local; the develop calls get a record even
  // when the caller wants none.
  OrvelSignInfo* Get() { return m_p; }

 private:
  OrvelSignInfo m_local = {};
  OrvelSignInfo* m_p;
};

// A develop that failed on an envelope asking for an algorithm this library
// does not take: 65534, reported with the algorithm's name; any other
// failure as it came.
DWORD ReportDevelopFailure(const Blob* pEnvelope, IPKIEnvelopedData* pDecoded, DWORD dwCode) {
  // Only a format error is looked into further. For example, a 33 for which
  // UntakenEnvelopeAlgorithm finds a name goes out as 65534, while a 33 with an empty name stays
  // 33.
  if (dwCode == OV_ERROR_DATA_FORMAT) {
    // pDecoded is null when decoding itself failed; then only the encoded envelope is there to
    // find the name in.
    const std::string name = UntakenEnvelopeAlgorithm(pEnvelope, pDecoded);
    if (!name.empty()) {
      const std::string text =
          std::string(DevelopText()) + OV_TEXT(". Алгоритм ") + name + OV_TEXT(" не підтримується");
      return ReportFailure(text.c_str(), OV_ERROR_NOT_SUPPORTED);
    }
  }
  return ReportFailure(DevelopText(), dwCode);
}

// Content handed to the caller as bytes (none for an empty content).
DWORD HandOutContent(Blob* pContent, const char* pszFailure, BYTE** ppData, DWORD* pdwDataLength) {
  // The null stands for the text output: developed content goes out as bytes only, unlike the
  // envelopes that share HandOutEnvelope.
  return HandOutEnvelope(pContent, pszFailure, nullptr, ppData, pdwDataLength);
}

// Takes the envelope as text or as bytes. The key, the envelope and the output pointers are
// checked in that order before anything is developed, so a call with a null output fails without
// the content having been decrypted.
DWORD DevelopDataBody(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                      const BYTE* pSenderCertificate, DWORD dwSenderCertificateLength, BYTE** ppData,
                      DWORD* pdwDataLength, OrvelSenderInfo* pInfo) {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::DevelopData, held, &pKey, &pCertificate))
    return r;
  EnvelopeInput envelope;
  if (!envelope.Read(pszEnvelope, pEnvelope, dwEnvelopeLength))
    return ReportFailure(DevelopText(), OV_ERROR_DATA_FORMAT);
  if (ppData == nullptr || pdwDataLength == nullptr)
    return ReportFailure(DevelopText(), OV_ERROR_BAD_PARAMETER);
  const Blob sender = {dwSenderCertificateLength, const_cast<BYTE*>(pSenderCertificate)};
  // The certificate counts as given only with both a pointer and a length; otherwise null is
  // passed on in its place.
  const bool bSender = pSenderCertificate != nullptr && dwSenderCertificateLength != 0;
  AdapterBlob content;
  // DevelopEnvelopeWithKey has reported its failure already, so the code is returned without a
  // second report.
  if (DWORD r = DevelopEnvelopeWithKey(pKey, pCertificate, envelope.Get(), bSender ? &sender : nullptr, pInfo,
                                       &content.b))
    return r;
  const DWORD r = HandOutContent(&content.b, DevelopText(), ppData, pdwDataLength);
  // The develop succeeded and may have filled the caller's record, but the call as a whole fails.
  // The record is released here because a caller that gets an error is not expected to free it.
  if (r != 0 && pInfo != nullptr)
    FreeSignInfoRecord(pInfo);
  return r;
}

// Takes one of two routes by file size. A large file is developed straight from file to file by
// DevelopLargeFile, while any other is read, developed in memory by DevelopDataBody and then
// written. Both refuse an output that is missing or is the input file itself.
DWORD DevelopFileBody(const char* pszInput, const BYTE* pSenderCertificate, DWORD dwSenderCertificateLength,
                      const char* pszOutput, OrvelSenderInfo* pInfo) {
  // Done before any step that can fail: the checks on the files return before a SenderInfoSlot
  // exists to clear the flag, and the caller must not take an old record for a new one.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  if (IsLargeFile(pszInput)) {
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::DevelopFile, held, &pKey, &pCertificate))
      return r;
    // The output is written while the input is still being read on this route, so the two must not
    // be the same file.
    if (pszOutput == nullptr || SameFile(pszInput, pszOutput))
      return ReportFailure(OV_TEXT("Виникла помилка при записі файла з даними"), OV_ERROR_BAD_PARAMETER);
    const Blob sender = {dwSenderCertificateLength, const_cast<BYTE*>(pSenderCertificate)};
    LargeDevelopOptions options;
    // The options hold a pointer to the local blob, so the blob has to stay in scope until
    // DevelopLargeFile returns.
    options.pSenderCertificate = pSenderCertificate != nullptr && dwSenderCertificateLength != 0 ? &sender : nullptr;
    LargeSignInfo holder;
    const DWORD r = RunFileOperation([&](const FileReport& report) {
      return DevelopLargeFile(pKey, pCertificate, pszInput, pszOutput, &holder, options, report);
    });
    // The record ends up with one owner. On success with a caller's record the structure is copied
    // over and its contents are the caller's from then on; in the other cases, including a failed
    // run that had already filled it, it is freed here.
    if (r == 0 && pInfo != nullptr)
      *pInfo = holder.info;
    else if (holder.info.isFilled)
      FreeSignInfoRecord(&holder.info);
    return r;
  }
  FileInput input;
  if (!input.Read(pszInput, false))
    return ReportFailure(OV_TEXT("Виникла помилка при зчитуванні захищеного файла"), OV_ERROR_BAD_PARAMETER);
  // Checked before developing, so that a bad output path costs no decryption and the protected
  // file is not overwritten by its own content.
  if (pszOutput == nullptr || SameFile(pszInput, pszOutput))
    return ReportFailure(OV_TEXT("Виникла помилка при записі файла з даними"), OV_ERROR_BAD_PARAMETER);
  BYTE* pData = nullptr;
  DWORD dwData = 0;
  // The null envelope text makes DevelopDataBody use the bytes. It has reported its own failure by
  // then; this second report puts the file message in place and keeps the same code.
  if (DWORD r = DevelopDataBody(nullptr, input.pData, input.dwSize, pSenderCertificate, dwSenderCertificateLength,
                                &pData, &dwData, pInfo))
    return ReportFailure(DevelopFileText(), r);
  // The result is kept in a variable so that the developed bytes are freed once, whether or not
  // the write succeeded.
  const bool bWritten = WriteFileDataReplacing(pszOutput, pData, dwData);
  OVFreeMemory(pData);
  if (bWritten)
    return 0;
  // The content was developed but never reached the file, so the call fails and the sender record
  // must not stay with the caller.
  if (pInfo != nullptr && pInfo->isFilled)
    FreeSignInfoRecord(pInfo);
  return ReportFailure(OV_TEXT("Виникла помилка при записі файла з даними"), OV_ERROR_BAD_PARAMETER);
}

// Turns a failed read into a bad-parameter code under the caller's message, so exports that differ
// only in wording can share it.
DWORD ReadEnvelopeFile(const char* pszFile, const char* pszText, FileInput& input) {
  return input.Read(pszFile, false) ? 0 : ReportFailure(pszText, OV_ERROR_BAD_PARAMETER);
}

const char* SenderInfoText() { return OV_TEXT("Виникла помилка при отриманні інформації про відправника зашифрованих даних"); }
const char* RecipientsCountText() { return OV_TEXT("Виникла помилка при отриманні інформації про кількість отримувачів"); }
const char* RecipientInfoText() { return OV_TEXT("Виникла помилка при отриманні інформації про отримувача"); }

// Needs the recipient's certificate but no private key. The answer takes one of two forms: a
// dynamic key, for which no certificate is handed out, or a sender's certificate, given as parsed
// information, as encoded bytes, or both.
DWORD GetSenderInfoBody(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                        const BYTE* pRecipientCertificate, DWORD dwRecipientCertificateLength, BOOL* pbDynamicKey,
                        OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate, DWORD* pdwCertificateLength) {
  // Cleared before the first check, so the caller finds null here after an early failure and also
  // in the dynamic-key case, which never sets it.
  if (ppInfo != nullptr)
    *ppInfo = nullptr;
  CertificateHolder recipient;
  const Blob encoded = {dwRecipientCertificateLength, const_cast<BYTE*>(pRecipientCertificate)};
  // A missing or empty certificate is refused before decoding, with the same code as one that does
  // not decode.
  if (pRecipientCertificate == nullptr || dwRecipientCertificateLength == 0 ||
      !ThePKIFormats()->DecodeCertificate(&encoded, recipient.out()) || !recipient)
    return ReportFailure(SenderInfoText(), OV_ERROR_DATA_FORMAT);
  EnvelopeInput envelope;
  if (!envelope.Read(pszEnvelope, pEnvelope, dwEnvelopeLength))
    return ReportFailure(SenderInfoText(), OV_ERROR_DATA_FORMAT);
  IPKICertificate* pSender = nullptr;
  BOOL bDynamic = FALSE;
  if (DWORD r = GetEnvelopedDataSenderInfo(envelope.Get(), recipient.get(), &pSender, &bDynamic, nullptr))
    return ReportFailure(SenderInfoText(), r);
  // Takes over the returned certificate before anything else can return, so each exit below
  // releases it.
  CertificateHolder sender(pSender);
  if (bDynamic) {
    // With a dynamic key there is no certificate to show, and this flag is the only thing that
    // tells the caller so. Without it a plain success would be misleading, hence the error.
    if (pbDynamicKey == nullptr)
      return ReportFailure(SenderInfoText(), OV_ERROR_BAD_PARAMETER);
    *pbDynamicKey = TRUE;
    if (ppCertificate != nullptr)
      *ppCertificate = nullptr;
    if (pdwCertificateLength != nullptr)
      *pdwCertificateLength = 0;
    return 0;
  }
  if (pbDynamicKey != nullptr)
    *pbDynamicKey = FALSE;
  // The bytes are handed out only when both the pointer and the length can be stored; one without
  // the other is treated as not asked for. If the information is not wanted either, the call still
  // succeeds and has told whether the key is dynamic.
  const bool bData = ppCertificate != nullptr && pdwCertificateLength != nullptr;
  if (ppInfo == nullptr && !bData)
    return 0;
  if (DWORD r = GetCertificateInfoExAndData(sender.get(), ppInfo, bData ? ppCertificate : nullptr,
                                            bData ? pdwCertificateLength : nullptr))
    return ReportFailure(SenderInfoText(), r);
  return 0;
}

// The envelope is read before the output pointer is checked, so a call with both wrong gets the
// format error and not the bad-parameter one.
DWORD RecipientsCountBody(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwLength, DWORD* pdwCount) {
  EnvelopeInput envelope;
  if (!envelope.Read(pszEnvelope, pEnvelope, dwLength))
    return ReportFailure(RecipientsCountText(), OV_ERROR_DATA_FORMAT);
  if (pdwCount == nullptr)
    return ReportFailure(RecipientsCountText(), OV_ERROR_BAD_PARAMETER);
  if (DWORD r = GetEnvelopedDataRecipientsCount(envelope.Get(), pdwCount, nullptr))
    return ReportFailure(RecipientsCountText(), r);
  return 0;
}

// Works in two steps: the raw issuer, serial and key identifier are fetched into local buffers,
// then FormatRecipientInfo turns them into the texts for the caller.
DWORD RecipientInfoBody(DWORD dwIndex, const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwLength,
                        DWORD* pdwKind, char** ppszIssuer, char** ppszSerial, char** ppszKeyId) {
  EnvelopeInput envelope;
  if (!envelope.Read(pszEnvelope, pEnvelope, dwLength))
    return ReportFailure(RecipientInfoText(), OV_ERROR_DATA_FORMAT);
  if (pdwKind == nullptr)
    return ReportFailure(RecipientInfoText(), OV_ERROR_BAD_PARAMETER);
  // The buffers start as zeros, so a field that the recipient's kind does not fill reaches the
  // formatting step as an empty text or zero bytes, not as leftover memory.
  std::string issuer(spkicms::kIssuerChars, '\0');
  BYTE serial[20] = {}, keyId[32] = {};
  DWORD dwKind = 0;
  if (DWORD r = GetEnvelopedDataRecipientInfo(envelope.Get(), dwIndex, &dwKind, &issuer[0], serial, keyId, nullptr))
    return ReportFailure(RecipientInfoText(), r);
  *pdwKind = dwKind;
  if (DWORD r = FormatRecipientInfo(dwKind, issuer.c_str(), serial, keyId, ppszIssuer, ppszSerial, ppszKeyId))
    return ReportFailure(RecipientInfoText(), r);
  return 0;
}

// The record exports' shared steps: the envelope decoded, changed by
// `change`, encoded again and handed out.
template <class Change>
DWORD ChangeEnvelope(const char* pszText, const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwLength,
                     Change change, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  // The change is made on a decoded object and the result is encoded into a new buffer, so the
  // caller's input stays as it was.
  EnvelopeInput input;
  EnvelopeHolder envelope;
  if (!input.Read(pszEnvelope, pEnvelope, dwLength) ||
      !ThePKIFormats()->DecodeEnvelopedData(input.Get(), envelope.out()) || !envelope)
    return ReportFailure(pszText, OV_ERROR_DATA_FORMAT);
  // The step returns 0 to go on. Any other code ends the call under the operation's own message,
  // before anything is encoded or handed out.
  if (DWORD r = change(envelope.get()))
    return ReportFailure(pszText, r);
  Blob encoded = {0, nullptr};
  if (!ThePKIFormats()->EncodeEnvelopedData(envelope.get(), &encoded))
    return ReportFailure(pszText, OV_ERROR_DATA_FORMAT);
  return HandOutEnvelope(&encoded, pszText, ppszOut, ppOut, pdwOutLength);
}

// Reports its own failure under a message about the recipient's certificate, so callers return the
// code as it is and do not report again.
DWORD DecodedCertificate(const BYTE* pCertificate, DWORD dwLength, CertificateHolder& out) {
  const Blob encoded = {dwLength, const_cast<BYTE*>(pCertificate)};
  if (pCertificate == nullptr || dwLength == 0 || !ThePKIFormats()->DecodeCertificate(&encoded, out.out()) || !out)
    return ReportFailure(OV_TEXT("Виникла помилка при розборі сертифіката отримувача"), OV_ERROR_DATA_FORMAT);
  return 0;
}

// Encrypts new data for the recipients an existing envelope already has. The current key's
// certificate must itself be among them, which is checked before AppendDataToEnvelope runs. bFile
// picks the operation passed to the frame and to the sender check; the remaining steps are the
// same for both.
DWORD AppendDataBody(bool bFile, const BYTE* pData, DWORD dwDataLength, const BYTE* pSenderCertificate,
                     DWORD dwSenderCertificateLength, const char* pszEnvelope, const BYTE* pEnvelope,
                     DWORD dwEnvelopeLength, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  // The frame fills both pointers, and held is declared outside the call so that it lasts as long
  // as they are used.
  if (DWORD r = RunEnvelopingFrame(bFile ? EnvelopingOperation::EnvelopFile : EnvelopingOperation::EnvelopData, held,
                                   &pKey, &pCertificate))
    return r;
  SenderChoice choice;
  if (DWORD r = SenderAgreementCheck(bFile, pCertificate, &choice, false))
    return r;
  EnvelopeInput envelope;
  if (!envelope.Read(pszEnvelope, pEnvelope, dwEnvelopeLength))
    return ReportFailure(EnvelopText(), OV_ERROR_DATA_FORMAT);
  BOOL bRecipient = FALSE;
  // Two failures are kept apart here: an error while looking, returned with its own code, and a
  // clean answer that the certificate is not a recipient, which becomes OV_ERROR_NOT_A_RECIPIENT.
  if (DWORD r = IsEnvelopedDataRecipient(envelope.Get(), pCertificate, &bRecipient, nullptr, nullptr))
    return ReportFailure(EnvelopText(), r);
  if (!bRecipient)
    return ReportFailure(EnvelopText(), OV_ERROR_NOT_A_RECIPIENT);
  const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
  const Blob sender = {dwSenderCertificateLength, const_cast<BYTE*>(pSenderCertificate)};
  const bool bSender = pSenderCertificate != nullptr && dwSenderCertificateLength != 0;
  Blob out = {0, nullptr};
  // The sender certificate is optional and goes in as null unless both its pointer and its length
  // were given.
  if (DWORD r = AppendDataToEnvelope(&data, envelope.Get(), FALSE, pKey, pCertificate, &out, bSender ? &sender : nullptr))
    return ReportFailure(EnvelopText(), r);
  return HandOutEnvelope(&out, EnvelopText(), ppszOut, ppOut, pdwOutLength);
}

}  // namespace

// Reports each of its failures itself, so a caller only passes the code on. On success pContent
// holds the developed content, and pInfo, when given, is the record the develop was told to fill.
DWORD DevelopEnvelopeWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pEnvelope,
                             const Blob* pSenderCertificate, OrvelSignInfo* pInfo, Blob* pContent) {
  // Made before decoding, so that the caller's record is marked empty even when the envelope
  // cannot be decoded.
  SenderInfoSlot info(pInfo);
  // Decoded once for the recipient match and the develop.
  EnvelopeHolder decoded;
  if (!ThePKIFormats()->DecodeEnvelopedData(pEnvelope, decoded.out()) || !decoded)
    return ReportDevelopFailure(pEnvelope, nullptr, OV_ERROR_DATA_FORMAT);
  BOOL bRecipient = FALSE;
  // The encoded envelope is left null because the decoded one is passed as the last argument.
  if (DWORD r = IsEnvelopedDataRecipient(nullptr, pCertificate, &bRecipient, nullptr, decoded.get()))
    return ReportFailure(DevelopText(), r);
  if (!bRecipient)
    return ReportFailure(DevelopText(), OV_ERROR_NOT_A_RECIPIENT);
  // Of the possible outputs only the content and the sender record are asked for; the nulls
  // decline the others.
  DevelopOutputs out = {pContent, nullptr, nullptr, nullptr, nullptr, info.Get(), nullptr};
  // The encoded envelope goes along with the decoded one, and both are needed again on failure to
  // name an algorithm that is not taken.
  if (DWORD r = DevelopDataWithKey(pEnvelope, pKey, pCertificate, out, pSenderCertificate, nullptr, 0, decoded.get()))
    return ReportDevelopFailure(pEnvelope, decoded.get(), r);
  return 0;
}

OV_EXPORT OVErrorCode OVDevelopData(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                    BYTE** ppData, DWORD* pdwDataLength, OrvelSenderInfo* pInfo) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}}, [&]() -> DWORD {
    return DevelopDataBody(pszEnvelope, pEnvelope, dwEnvelopeLength, nullptr, 0, ppData, pdwDataLength, pInfo);
  });
}

OV_EXPORT OVErrorCode OVDevelopDataEx(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                      const BYTE* pSenderCertificate, DWORD dwSenderCertificateLength,
                                      BYTE** ppData, DWORD* pdwDataLength, OrvelSenderInfo* pInfo) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}, {pSenderCertificate, dwSenderCertificateLength}},
                  [&]() -> DWORD {
                    return DevelopDataBody(pszEnvelope, pEnvelope, dwEnvelopeLength, pSenderCertificate,
                                           dwSenderCertificateLength, ppData, pdwDataLength, pInfo);
                  });
}

OV_EXPORT OVErrorCode OVDevelopFile(const char* pszInput, const char* pszOutput, OrvelSenderInfo* pInfo) {
  // The null and zero mean that no sender certificate is given, the same as an empty one in the Ex
  // form.
  return OVExport([&]() -> DWORD { return DevelopFileBody(pszInput, nullptr, 0, pszOutput, pInfo); });
}

OV_EXPORT OVErrorCode OVDevelopFileEx(const char* pszInput, const BYTE* pSenderCertificate,
                                      DWORD dwSenderCertificateLength, const char* pszOutput,
                                      OrvelSenderInfo* pInfo) {
  return OVExport({{pSenderCertificate, dwSenderCertificateLength}}, [&]() -> DWORD {
    return DevelopFileBody(pszInput, pSenderCertificate, dwSenderCertificateLength, pszOutput, pInfo);
  });
}

// FALSE is also the answer when the library is not initialised or the guard falls back to its
// default, so it does not prove that the data is something else. IsEnvelopedDataCore returns a
// code, where 0 means yes.
OV_EXPORT BOOL OVIsEnvelopedData(const BYTE* pData, DWORD dwLength) {
  return OVGuardValue(FALSE, {{pData, dwLength}}, [&]() -> BOOL {
    if (!OVCheckInitialized())
      return FALSE;
    const Blob blob = {dwLength, const_cast<BYTE*>(pData)};
    return pData != nullptr && dwLength != 0 && IsEnvelopedDataCore(&blob) == 0;
  });
}

OV_EXPORT BOOL OVIsEnvelopedFile(const char* pszFile) {
  return OVGuardValue(FALSE, [&]() -> BOOL {
    if (!OVCheckInitialized())
      return FALSE;
    // Of a large file only the envelope around its content is read.
    if (IsLargeFile(pszFile)) {
      // The text, the codes and the decoded header all go into locals that are dropped on return,
      // since the caller gets only a yes or no.
      char szText[kFileReportTextSize] = {0};
      DWORD dwKind = 0, dwCode = 0;
      EnvelopeHolder envelope;
      return ReadLargeEnvelopedFileHeader(pszFile, envelope.out(),
                                          {szText, FALSE, nullptr, &dwKind, &dwCode, ThePKIFormats()});
    }
    FileInput input;
    if (!input.Read(pszFile, false))
      return FALSE;
    // Calls the export itself, so the null and zero-length tests there cover the file's content
    // too: a file read as zero bytes gives FALSE.
    return OVIsEnvelopedData(input.pData, input.dwSize);
  });
}

OV_EXPORT OVErrorCode OVGetSenderInfo(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                      const BYTE* pRecipientCertificate, DWORD dwRecipientCertificateLength,
                                      BOOL* pbDynamicKey, OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                      DWORD* pdwCertificateLength) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}, {pRecipientCertificate, dwRecipientCertificateLength}},
                  [&]() -> DWORD {
                    return GetSenderInfoBody(pszEnvelope, pEnvelope, dwEnvelopeLength, pRecipientCertificate,
                                             dwRecipientCertificateLength, pbDynamicKey, ppInfo, ppCertificate,
                                             pdwCertificateLength);
                  });
}

OV_EXPORT OVErrorCode OVGetFileSenderInfo(const char* pszFile, const BYTE* pRecipientCertificate,
                                          DWORD dwRecipientCertificateLength, BOOL* pbDynamicKey,
                                          OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                          DWORD* pdwCertificateLength) {
  return OVExport({{pRecipientCertificate, dwRecipientCertificateLength}}, [&]() -> DWORD {
    FileInput input;
    // The file's bytes belong to input, which therefore has to stay in scope until the body has
    // returned.
    if (DWORD r = ReadEnvelopeFile(pszFile, OV_TEXT("Виникла помилка при зчитуванні захищеного файла"), input))
      return r;
    return GetSenderInfoBody(nullptr, input.pData, input.dwSize, pRecipientCertificate, dwRecipientCertificateLength,
                             pbDynamicKey, ppInfo, ppCertificate, pdwCertificateLength);
  });
}

OV_EXPORT void OVShowSenderInfo(OrvelSenderInfo* pInfo) {
  OVGuardVoid([&] {
    if (!OVCheckInitialized())
      return;
    // A record that was never filled has nothing to show, so the operator gets a message in place
    // of the dialog. The flag is the test here, which is why the develop functions clear it first.
    if (pInfo == nullptr || pInfo->isFilled == 0) {
      ReportError(OV_TEXT("Інформація про відправника відсутня"), 0, FALSE);
      return;
    }
    ShowSignInfoDialog(pInfo, (DWORD)pInfo->isTimeAvail, nullptr, nullptr);
  });
}

// A null or unfilled record is left alone, so the call may follow a failed develop. Nothing is
// freed either once the library is no longer initialised, so callers should release their records
// before stopping it.
OV_EXPORT void OVFreeSenderInfo(OrvelSenderInfo* pInfo) {
  OVGuardVoid([&] {
    if (pInfo != nullptr && pInfo->isFilled && TheLibraryState().Initialized())
      FreeSignInfoRecord(pInfo);
  });
}

OV_EXPORT OVErrorCode OVGetRecipientsCount(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwLength,
                                           DWORD* pdwCount) {
  return OVExport({{pEnvelope, dwLength, pszEnvelope}},
                  [&]() -> DWORD { return RecipientsCountBody(pszEnvelope, pEnvelope, dwLength, pdwCount); });
}

OV_EXPORT OVErrorCode OVGetFileRecipientsCount(const char* pszFile, DWORD* pdwCount) {
  return OVExport([&]() -> DWORD {
    FileInput input;
    if (DWORD r = ReadEnvelopeFile(pszFile, OV_TEXT("Виникла помилка при зчитуванні зашифрованого файла"), input))
      return r;
    return RecipientsCountBody(nullptr, input.pData, input.dwSize, pdwCount);
  });
}

OV_EXPORT OVErrorCode OVGetRecipientInfo(DWORD dwIndex, const char* pszEnvelope, const BYTE* pEnvelope,
                                         DWORD dwLength, DWORD* pdwKind, char** ppszIssuer, char** ppszSerial,
                                         char** ppszKeyId) {
  return OVExport({{pEnvelope, dwLength, pszEnvelope}}, [&]() -> DWORD {
    // The index is passed on unchecked; GetEnvelopedDataRecipientInfo judges it, and its code
    // comes back as the result.
    return RecipientInfoBody(dwIndex, pszEnvelope, pEnvelope, dwLength, pdwKind, ppszIssuer, ppszSerial, ppszKeyId);
  });
}

OV_EXPORT OVErrorCode OVGetFileRecipientInfo(DWORD dwIndex, const char* pszFile, DWORD* pdwKind, char** ppszIssuer,
                                             char** ppszSerial, char** ppszKeyId) {
  return OVExport([&]() -> DWORD {
    FileInput input;
    if (DWORD r = ReadEnvelopeFile(pszFile, OV_TEXT("Виникла помилка при зчитуванні зашифрованого файла"), input))
      return r;
    return RecipientInfoBody(dwIndex, nullptr, input.pData, input.dwSize, pdwKind, ppszIssuer, ppszSerial, ppszKeyId);
  });
}

OV_EXPORT OVErrorCode OVAppendRecipient(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                        const char* pszRecord, const BYTE* pRecord, DWORD dwRecordLength,
                                        char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}, {pRecord, dwRecordLength, pszRecord}}, [&]() -> DWORD {
    const char* pszText = OV_TEXT("Виникла помилка при додаванні даних отримувача");
    EnvelopeInput record;
    // The record is read before ChangeEnvelope decodes the envelope, so an unreadable record fails
    // early. The step below refers to it by reference, which holds because ChangeEnvelope runs the
    // step before it returns.
    if (!record.Read(pszRecord, pRecord, dwRecordLength))
      return ReportFailure(pszText, OV_ERROR_DATA_FORMAT);
    return ChangeEnvelope(
        pszText, pszEnvelope, pEnvelope, dwEnvelopeLength,
        [&](IPKIEnvelopedData* p) { return AddEncodedRecipient(p, record.Get()); }, ppszOut, ppOut, pdwOutLength);
  });
}

// Extracts the record of one recipient, chosen by certificate, and leaves the envelope unchanged.
// This is why it decodes for itself and does not go through ChangeEnvelope, which would encode and
// hand out the whole envelope.
OV_EXPORT OVErrorCode OVGetRecipient(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                     const BYTE* pCertificate, DWORD dwCertificateLength, char** ppszOut,
                                     BYTE** ppOut, DWORD* pdwOutLength) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}, {pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    const char* pszText = OV_TEXT("Виникла помилка при отриманні даних отримувача");
    CertificateHolder certificate;
    if (DWORD r = DecodedCertificate(pCertificate, dwCertificateLength, certificate))
      return r;
    EnvelopeInput input;
    EnvelopeHolder envelope;
    if (!input.Read(pszEnvelope, pEnvelope, dwEnvelopeLength) ||
        !ThePKIFormats()->DecodeEnvelopedData(input.Get(), envelope.out()) || !envelope)
      return ReportFailure(pszText, OV_ERROR_DATA_FORMAT);
    Blob record = {0, nullptr};
    // A certificate with no record in the envelope is left for EncodeRecipient to refuse; its code
    // is passed on under this operation's message.
    if (DWORD r = EncodeRecipient(envelope.get(), certificate.get(), &record))
      return ReportFailure(pszText, r);
    return HandOutEnvelope(&record, pszText, ppszOut, ppOut, pdwOutLength);
  });
}

OV_EXPORT OVErrorCode OVRemoveRecipient(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                        const BYTE* pCertificate, DWORD dwCertificateLength, char** ppszOut,
                                        BYTE** ppOut, DWORD* pdwOutLength) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}, {pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    const char* pszText = OV_TEXT("Виникла помилка при видаленні даних отримувача");
    CertificateHolder certificate;
    if (DWORD r = DecodedCertificate(pCertificate, dwCertificateLength, certificate))
      return r;
    return ChangeEnvelope(
        pszText, pszEnvelope, pEnvelope, dwEnvelopeLength,
        [&](IPKIEnvelopedData* p) -> DWORD {
          DWORD dwRemoved = 0;
          if (!ThePKIFormats()->RemoveRecipient(p, certificate.get(), &dwRemoved))
            return OV_ERROR_DATA_FORMAT;
          // The removal call can succeed and still remove nothing. A count of 0 becomes an error,
          // so the caller is not handed an unchanged envelope as if it had been altered; a count
          // of 1 or more lets the encoding go on.
          return dwRemoved != 0 ? 0 : OV_ERROR_NOT_A_RECIPIENT;
        },
        ppszOut, ppOut, pdwOutLength);
  });
}

// Opens the envelope with a password instead of the current key, so there is no RunEnvelopingFrame
// and no recipient match by certificate. The sender record follows the same rules as in
// DevelopDataBody: marked empty at the start and released if the content cannot be handed out.
OV_EXPORT OVErrorCode OVPasswordRecipientDevelopData(const char* pszEnvelope, const BYTE* pEnvelope,
                                                     DWORD dwEnvelopeLength, const char* pszRecord,
                                                     const BYTE* pRecord, DWORD dwRecordLength,
                                                     const char* pszPassword, BYTE** ppData, DWORD* pdwDataLength,
                                                     OrvelSenderInfo* pInfo) {
  return OVExport({{pEnvelope, dwEnvelopeLength, pszEnvelope}, {pRecord, dwRecordLength, pszRecord}}, [&]() -> DWORD {
    SenderInfoSlot info(pInfo);
    EnvelopeInput input, record;
    // Either form of the record, text or bytes, counts as given, and one that is given must be
    // readable. Leaving both null is allowed and is not an error.
    const bool bRecord = pszRecord != nullptr || pRecord != nullptr;
    if (!input.Read(pszEnvelope, pEnvelope, dwEnvelopeLength) ||
        (bRecord && !record.Read(pszRecord, pRecord, dwRecordLength)))
      return ReportFailure(DevelopText(), OV_ERROR_DATA_FORMAT);
    if (pszPassword == nullptr || ppData == nullptr || pdwDataLength == nullptr)
      return ReportFailure(DevelopText(), OV_ERROR_BAD_PARAMETER);
    EnvelopeHolder envelope;
    if (!ThePKIFormats()->DecodeEnvelopedData(input.Get(), envelope.out()) || !envelope)
      return ReportFailure(DevelopText(), OV_ERROR_DATA_FORMAT);
    // Without a record the envelope's own password recipient opens it.
    if (bRecord)
      if (DWORD r = AddEncodedRecipient(envelope.get(), record.Get()))
        return ReportFailure(DevelopText(), r);
    AdapterBlob content;
    // The record is added only to the decoded object in memory, so the caller's envelope does not
    // gain a recipient from this call.
    if (DWORD r = PasswordRecipientDevelopCore(envelope.get(), pszPassword, &content.b, nullptr, nullptr, nullptr,
                                               info.Get(), nullptr))
      return ReportFailure(DevelopText(), r);
    const DWORD r = HandOutContent(&content.b, DevelopText(), ppData, pdwDataLength);
    // Same rule as for a develop with a key: the record was for a success that did not come about,
    // so it is not left with the caller.
    if (r != 0 && pInfo != nullptr)
      FreeSignInfoRecord(pInfo);
    return r;
  });
}

OV_EXPORT OVErrorCode OVEnvelopAppendDataEx(const BYTE* pData, DWORD dwDataLength, const BYTE* pSenderCertificate,
                                            DWORD dwSenderCertificateLength, const char* pszEnvelope,
                                            const BYTE* pEnvelope, DWORD dwEnvelopeLength, char** ppszOut,
                                            BYTE** ppOut, DWORD* pdwOutLength) {
  return OVExport({{pData, dwDataLength},
                   {pSenderCertificate, dwSenderCertificateLength},
                   {pEnvelope, dwEnvelopeLength, pszEnvelope}},
                  [&]() -> DWORD {
                    return AppendDataBody(false, pData, dwDataLength, pSenderCertificate, dwSenderCertificateLength,
                                          pszEnvelope, pEnvelope, dwEnvelopeLength, ppszOut, ppOut, pdwOutLength);
                  });
}

OV_EXPORT OVErrorCode OVEnvelopAppendData(const BYTE* pData, DWORD dwDataLength, const char* pszEnvelope,
                                          const BYTE* pEnvelope, DWORD dwEnvelopeLength, char** ppszOut,
                                          BYTE** ppOut, DWORD* pdwOutLength) {
  // The guard is in the Ex form, so none is added here; the null and zero mean that no sender
  // certificate was given.
  return OVEnvelopAppendDataEx(pData, dwDataLength, nullptr, 0, pszEnvelope, pEnvelope, dwEnvelopeLength, ppszOut,
                               ppOut, pdwOutLength);
}

OV_EXPORT OVErrorCode OVEnvelopAppendFileEx(const char* pszDataFile, const BYTE* pSenderCertificate,
                                            DWORD dwSenderCertificateLength, const char* pszEnvelopeFile,
                                            const char* pszOutput) {
  return OVExport({{pSenderCertificate, dwSenderCertificateLength}}, [&]() -> DWORD {
    const char* pszReadText = OV_TEXT("Виникла помилка при зчитуванні файла з даними");
    const char* pszWriteText = OV_TEXT("Виникла помилка при записі захищеного файла");
    FileInput data, envelope;
    // Both reads share one message, so the operator is not told which of the two files failed.
    if (!data.Read(pszDataFile, true) || !envelope.Read(pszEnvelopeFile, true))
      return ReportFailure(pszReadText, OV_ERROR_BAD_PARAMETER);
    // The result goes to a third file. Writing over either input would destroy the data or the
    // envelope the result was made from.
    if (pszOutput == nullptr || SameFile(pszOutput, pszDataFile) || SameFile(pszOutput, pszEnvelopeFile))
      return ReportFailure(pszWriteText, OV_ERROR_BAD_PARAMETER);
    BYTE* pOut = nullptr;
    DWORD dwOut = 0;
    // Only bytes are asked for, as the result is going to a file. AppendDataBody has already
    // reported any failure of its own, and the report here adds the file message with the same
    // code.
    if (DWORD r = AppendDataBody(true, data.pData, data.dwSize, pSenderCertificate, dwSenderCertificateLength,
                                 nullptr, envelope.pData, envelope.dwSize, nullptr, &pOut, &dwOut))
      return ReportFailure(OV_TEXT("Виникла помилка при зашифруванні файла"), r);
    // The buffer is freed before the outcome is judged, so a failed write does not leak it.
    const bool bWritten = WriteFileDataReplacing(pszOutput, pOut, dwOut);
    OVFreeMemory(pOut);
    return bWritten ? 0 : ReportFailure(pszWriteText, OV_ERROR_BAD_PARAMETER);
  });
}

OV_EXPORT OVErrorCode OVEnvelopAppendFile(const char* pszDataFile, const char* pszEnvelopeFile,
                                          const char* pszOutput) {
  return OVEnvelopAppendFileEx(pszDataFile, nullptr, 0, pszEnvelopeFile, pszOutput);
}
