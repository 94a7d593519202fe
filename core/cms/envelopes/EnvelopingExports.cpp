// The C exports that envelope data or files with the current key: by
// national key agreement for recipients named by issuer and serial or given
// as certificates, with or without signing first, with the sender's key or
// a one-time one; and by RSA key transport. Each runs the enveloping frame,
// the sender checks its form calls for, the builder, the recipients one by
// one (each checked before anything is encrypted to it) and the hand-out.

#include <functional>
#include <vector>

#include "RefHolder.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopingExportFrame.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/streaming/LargeFileEnveloping.h"
#include "cms/streaming/LargeFiles.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// The argument checks of a form (reported), before the sender checks.
using ArgumentCheck = std::function<DWORD()>;

// The building step and the hand-out step both report this text, so a caller tells them apart by
// the code alone; the hand-out's own failure is 6.
const char* DataText() { return OV_TEXT("Виникла помилка при зашифруванні даних"); }
// Reported by EnvelopFileWith on top of whatever the data form has already reported, with the data
// form's code kept.
const char* FileText() { return OV_TEXT("Виникла помилка при зашифруванні файла"); }

// How a national data form envelopes.
struct NationalForm {
  // Besides asking for a signature, this decides whether a form with a one-time sender key needs
  // the current key at all.
  BOOL bSign = FALSE;
  // Turns off the sender's key-agreement check in ChooseForSender, and with bSign false the
  // enveloping frame as well.
  bool bDynamicKey = false;
  // Goes to the builder unchanged, but EnvelopNationalFile does not carry it over, so a form that
  // sets it must have no streaming road.
  BOOL bNoContentTimeStamp = FALSE;
  // Same rule as for the time stamp flag: the data road passes it to the builder and the streaming
  // road does not.
  BOOL bAddCertificate = FALSE;
  // The richest form takes the algorithm from its caller (0: from the own
  // certificate).
  bool bAlgorithmGiven = false;
  // Read only when bAlgorithmGiven is set and bDynamicKey is not; the one-time key branch ignores
  // both algorithm fields.
  DWORD dwAlgorithm = 0;
  // Recipients added with the type given.
  bool bTyped = false;
  // Has no meaning unless bTyped is set. The two travel together to EnvelopForRecipients, which
  // adds each recipient with the type.
  DWORD dwRecipientType = 0;
  // The frame's text for a key that cannot sign before enveloping.
  bool bSignedFrameText = false;
  // The sender checks report with the file texts.
  bool bFile = false;
};

// The sender checks and the builder's choice of hash and algorithm.
DWORD ChooseForSender(const NationalForm& form, IPKICertificate* pCertificate, SenderChoice* pChoice) {
  // With a one-time key the own certificate is not asked to agree keys, so SenderAgreementCheck is
  // not run in this branch.
  if (form.bDynamicKey) {
    // The cipher for the unsigned case. When the form signs, the algorithm read from the own
    // certificate below overwrites it.
    pChoice->dwAlgorithm = ENVELOPE_ALGORITHM_GOST28147;
    // Must return before pCertificate is used: EnvelopNational skips the frame for this case, so
    // the certificate is null here. The hash choice keeps the SenderChoice defaults, kind 1 and
    // size 0.
    if (!form.bSign)
      return 0;
    // The hash is derived from the certificate unconditionally, as no algorithm given by a caller
    // is honoured in this branch.
    if (DWORD r = SenderSigningCheck(form.bFile, pCertificate, pChoice, true))
      return r;
    // A certificate that signs but names no envelope algorithm fails with the signing check's text
    // and 50, since the agreement check and its text play no part here.
    return GetEnvelopKeyAgreementAlgorithm(pCertificate, &pChoice->dwAlgorithm) ? 0
                                                                                : SigningCheckFailure(form.bFile);
  }
  // A given code of 0 counts as not given. OVEnvelopDataToRecipients passes 0 with bAlgorithmGiven
  // set, so bDerive is true and the certificate decides, just as in OVEnvelopDataEx; a code of 2
  // makes bDerive false and leads to ChooseGivenAlgorithm.
  const bool bDerive = !form.bAlgorithmGiven || form.dwAlgorithm == 0;
  // The signing check comes first, so when both checks would fail the caller sees the signing
  // text.
  if (form.bSign)
    if (DWORD r = SenderSigningCheck(form.bFile, pCertificate, pChoice, bDerive))
      return r;
  // Runs even when the caller gave the algorithm, because the sender's key still has to agree keys
  // with each recipient. bDerive false only stops the check from choosing the algorithm.
  if (DWORD r = SenderAgreementCheck(form.bFile, pCertificate, pChoice, bDerive))
    return r;
  if (bDerive)
    return 0;
  // Fills in both the cipher and the hash: 2 gives GOST 28147 with GOST 34.311, 8 or 9 gives DSTU
  // 7624 with DSTU 7564-256, and 5 is refused with 2. As this comes last, an unsuitable own
  // certificate is reported before a wrong code.
  return ChooseGivenAlgorithm(form.dwAlgorithm, pChoice);
}

// The common road of the national data forms. It takes the key, runs the form's argument checks,
// chooses hash and algorithm, and only then lets EnvelopForRecipients build the envelope and walk
// the recipients. This order settles which error a caller sees when several things are wrong, so
// moving a step changes the codes returned.
DWORD EnvelopNational(const NationalForm& form, const Blob& content, const ArgumentCheck& check,
                      const RecipientWalk& recipients, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  // pKey and pCertificate point to objects this holds, so it has to live until the envelope has
  // been built and encoded.
  HeldKey held;
  // Stays null, like the certificate below, for an unsigned form with a one-time key; the builder
  // then gets null for both.
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  // A one-time sender key that does not sign needs no key at all.
  if (!form.bDynamicKey || form.bSign)
    if (DWORD r = RunEnvelopingFrame(form.bSignedFrameText ? EnvelopingOperation::EnvelopSignedData
                                                           : EnvelopingOperation::EnvelopData, held,
                                     &pKey, &pCertificate))
      return r;
  // Comes after the frame, so a caller with no key and no issuer list gets 50 and not a parameter
  // error. For an unsigned one-time key form the frame is skipped and this is the first test made.
  if (DWORD r = check())
    return r;
  // Starts with the defaults of the struct, which ChooseForSender leaves in place where it derives
  // nothing.
  SenderChoice choice;
  if (DWORD r = ChooseForSender(form, pCertificate, &choice))
    return r;
  // The braces zero the whole struct first, so an option not set below reaches the builder as
  // zero.
  EnvelopeOptions options = {};
  options.bSign = form.bSign;
  options.pKey = pKey;
  options.pCertificate = pCertificate;
  options.bNoContentTimeStamp = form.bNoContentTimeStamp;
  options.bAddCertificate = form.bAddCertificate;
  options.bDynamicKey = form.bDynamicKey;
  options.qwHashKind = choice.qwHashKind;
  options.dwHashSize = choice.dwHashSize;
  options.dwAlgorithm = choice.dwAlgorithm;
  // An adapter blob: EnvelopForRecipients fills it and HandOutEnvelope frees it, so nothing here
  // may free it or read it after the hand-out.
  Blob encoded = {0, nullptr};
  if (DWORD r = EnvelopForRecipients(
          [&](IPKIEnvelopedData** ppEnvelope) { return MakeEnvelopedData(&content, options, ppEnvelope); },
          form.bTyped, form.dwRecipientType, recipients, DataText(), &encoded))
    return r;
  // Gives the caller Base64 text or bytes, depending on the output pointers. The file forms pass
  // null for the text and take the bytes.
  return HandOutEnvelope(&encoded, DataText(), ppszOut, ppOut, pdwOutLength);
}

// The common road of the RSA data forms. It differs from EnvelopNational in two ways: the current
// key is needed even when bSign is false, and no sender check or ChooseGivenAlgorithm runs here,
// so dwAlgorithm reaches the builder exactly as the caller gave it and a failure there is reported
// with DataText.
DWORD EnvelopRSA(DWORD dwAlgorithm, BOOL bSign, const Blob& content, const ArgumentCheck& check,
                 const RecipientWalk& recipients, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  // Holds the key and certificate that the builder closure below uses, so it must outlive the
  // EnvelopForRecipients call.
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::EnvelopData, held, &pKey, &pCertificate))
    return r;
  // As on the national road, a missing or unusable key is reported before a missing recipient
  // list.
  if (DWORD r = check())
    return r;
  Blob encoded = {0, nullptr};
  if (DWORD r = EnvelopForRecipients(
          [&](IPKIEnvelopedData** ppEnvelope) {
            return MakeEnvelopedDataRSA(dwAlgorithm, &content, bSign, pKey, pCertificate, ppEnvelope, 0, FALSE);
          },
          false, 0, recipients, DataText(), &encoded))
    return r;
  return HandOutEnvelope(&encoded, DataText(), ppszOut, ppOut, pdwOutLength);
}

// A form without argument checks (a closure: a plain function's type would
// be exported with its type information).
ArgumentCheck NoArguments() {
  // For forms that name a single recipient. Their issuer and serial are first looked at by the
  // recipient walk, so the frame and, on the national road, the sender checks report before a bad
  // name does.
  return []() -> DWORD { return 0; };
}

// The argument checks of the list forms.
ArgumentCheck NamesGiven(const char* pszIssuers, const char* pszSerials) {
  // Captures the pointers, not the texts, so the caller's lists must stay valid until the check
  // has run; it runs inside the same export call.
  return [=]() -> DWORD {
    // Tests for null only; an empty list passes and is left to the walk. With both lists null, the
    // issuer text is the one reported.
    if (pszIssuers == nullptr)
      return ReportFailure(OV_TEXT("Реквізити ЦСК сертифіката отримувача мають невірний формат"),
                           OV_ERROR_BAD_PARAMETER);
    // Same code as for the issuers, so only the text tells the caller which list was missing.
    if (pszSerials == nullptr)
      return ReportFailure(OV_TEXT("Серійний номер сертифіката отримувача має невірний формат"),
                           OV_ERROR_BAD_PARAMETER);
    return 0;
  };
}

// Looks at the count and the two outer arrays only. A single entry that does not decode is found
// later by ForEachCertificate, which reports it with 33.
ArgumentCheck CertificatesGiven(DWORD dwCount, const BYTE* const* ppCertificates, const DWORD* pdwLengths) {
  return [=]() -> DWORD {
    // The count is tested too, so an empty recipient list is refused here and never produces an
    // envelope that nobody can open.
    if (dwCount == 0 || ppCertificates == nullptr || pdwLengths == nullptr)
      return ReportFailure(OV_TEXT("Сертифікати одержувачів не вказані"), OV_ERROR_BAD_PARAMETER);
    return 0;
  };
}

// The walk does not start here: the closure keeps the pointers and runs when EnvelopForRecipients
// or CollectRecipients calls it. With bSingle true only the first serial is taken, so a longer
// list given to a single-recipient form adds one recipient.
RecipientWalk ByNames(const char* pszIssuers, const char* pszSerials, bool bSingle) {
  return [=](const RecipientVisitor& add) { return ForEachIssuerAndSerial(pszIssuers, pszSerials, bSingle, add); };
}

// The default options serve the RSA forms and the streaming road of OVEnvelopFileToRecipients; the
// national data forms pass their own through EnvelopForCertificates. Keep the defaults equal to
// what those data forms pass, or small and large files would check recipients differently.
RecipientWalk ByCertificates(DWORD dwCount, const BYTE* const* ppCertificates, const DWORD* pdwLengths,
                             BOOL bOffline = FALSE, BOOL bSecondOption = FALSE) {
  return [=](const RecipientVisitor& add) {
    return ForEachCertificate(dwCount, ppCertificates, pdwLengths, bOffline, bSecondOption, add);
  };
}

// Unlike ByNames, the certificate is found unchecked and then checked with the caller's options,
// so this is the walk for a named recipient whose form exposes those options.
RecipientWalk ByNameWithOptions(const char* pszIssuer, const char* pszSerial, BOOL bOffline, BOOL bSecondOption) {
  return [=](const RecipientVisitor& add) {
    return ForOneRecipientWithOptions(pszIssuer, pszSerial, bOffline, bSecondOption, add);
  };
}

// A view of the caller's bytes with the length first; it owns nothing and must not be freed as a
// blob. The const_cast is there because Blob holds a non-const pointer, so code that takes the
// result must only read through it.
Blob DataBlob(const BYTE* pData, DWORD dwDataLength) { return {dwDataLength, const_cast<BYTE*>(pData)}; }

// The certificate forms of national enveloping.
DWORD EnvelopForCertificates(const NationalForm& form, DWORD dwCount, const BYTE* const* ppCertificates,
                             const DWORD* pdwLengths, const BYTE* pData, DWORD dwDataLength, BOOL bOffline,
                             BOOL bSecondOption, char** ppszEnvelope, BYTE** ppEnvelope, DWORD* pdwEnvelopeLength) {
  // The same three list arguments go to both the check and the walk: the check refuses an absent
  // list before the sender checks, and the walk then reads the entries. The temporary blob and
  // closures live until EnvelopNational returns.
  return EnvelopNational(form, DataBlob(pData, dwDataLength), CertificatesGiven(dwCount, ppCertificates, pdwLengths),
                         ByCertificates(dwCount, ppCertificates, pdwLengths, bOffline, bSecondOption), ppszEnvelope,
                         ppEnvelope, pdwEnvelopeLength);
}

// The recipients a walk visits, held for the streaming roads.
DWORD CollectRecipients(const RecipientWalk& recipients, LargeRecipients& list) {
  // Turns a walk into a list, because the streaming functions take their recipients together and
  // not one by one. If the walk fails midway the list keeps those found so far, so a caller must
  // give up on a non-zero code and not use it.
  return recipients([&](IPKICertificate* pRecipient) -> DWORD {
    // The file is enveloped after the walk has returned, so the list needs a reference of its own
    // to keep each certificate alive until then.
    pRecipient->AddRef();
    list.emplace_back(pRecipient);
    return 0;
  });
}

// The streaming road of the RSA file forms: the frame, the form's checks
// and recipients, then the file enveloped in pieces.
DWORD EnvelopRSAFile(DWORD dwAlgorithm, BOOL bSign, const ArgumentCheck& check, const RecipientWalk& recipients,
                     const char* pszInput, const char* pszOutput) {
  // Must stay in scope until RunFileOperation returns, as the key and certificate are used while
  // the file is being processed.
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  // The EnvelopFile operation selects the file text for a key that is not usable; the data forms
  // ask with EnvelopData.
  if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::EnvelopFile, held, &pKey, &pCertificate))
    return r;
  if (DWORD r = check())
    return r;
  // Every recipient is found and checked before the enveloping of the file starts, so a bad one
  // ends the call before any piece is processed.
  LargeRecipients list;
  if (DWORD r = CollectRecipients(recipients, list))
    return r;
  // Only signing and the algorithm are set for RSA. The hash fields keep their defaults, where the
  // national road fills them from the sender checks.
  LargeEnvelopeOptions options;
  options.bSign = bSign;
  options.dwAlgorithm = dwAlgorithm;
  // RunFileOperation supplies the report object the streaming function works with, and its result
  // is the code of the whole form. The closure refers to locals of this function.
  return RunFileOperation([&](const FileReport& report) {
    return EnvelopLargeFileRSA(pKey, pCertificate, pszInput, pszOutput, list, options, report);
  });
}

// The streaming road of the national file forms: the frame, the form's
// checks, the sender checks with the file texts, the recipients, then the
// file signed (when asked) and enveloped in pieces by key agreement.
DWORD EnvelopNationalFile(NationalForm form, const ArgumentCheck& check, const RecipientWalk& recipients,
                          const char* pszInput, const char* pszOutput) {
  HeldKey held;
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  // Runs without the one-time key exception of EnvelopNational, so a form with bDynamicKey must
  // not be sent down this road.
  if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::EnvelopFile, held, &pKey, &pCertificate))
    return r;
  if (DWORD r = check())
    return r;
  // Set on this function's own copy of the form, which is why the form is taken by value. From
  // here on the sender checks report their file texts.
  form.bFile = true;
  SenderChoice choice;
  if (DWORD r = ChooseForSender(form, pCertificate, &choice))
    return r;
  // Filled after the sender checks, so an unsuitable own certificate is reported before a bad
  // recipient, the same order as on the data road.
  LargeRecipients list;
  if (DWORD r = CollectRecipients(recipients, list))
    return r;
  // Just four settings cross to the streaming road. The one-time key, the recipient type, the time
  // stamp flag and the add-certificate flag do not, so a file form that uses one of them is
  // written without a largeForm. To give such a form a streaming road, extend these options first;
  // otherwise large files would silently lose the setting.
  LargeEnvelopeOptions options;
  options.bSign = form.bSign;
  options.qwHashKind = choice.qwHashKind;
  options.dwHashSize = choice.dwHashSize;
  options.dwAlgorithm = choice.dwAlgorithm;
  return RunFileOperation([&](const FileReport& report) {
    return EnvelopLargeFile(pKey, pCertificate, pszInput, pszOutput, list, options, report);
  });
}

// A file form over its data form: a small input read whole (an empty one
// too), the envelope written in place of the output. A large file takes the
// streaming road of the form when it has one; the forms without one read
// it whole as well.
DWORD EnvelopFileWith(const char* pszInput, const char* pszOutput,
                      const std::function<DWORD(const Blob&, BYTE**, DWORD*)>& dataForm,
                      const std::function<DWORD()>& largeForm = nullptr) {
  // A form without a streaming road leaves largeForm empty, which tests as false, so the size is
  // not even asked for.
  if (largeForm && IsLargeFile(pszInput)) {
    // The output is tested before the streaming road starts, so a missing output name, or one that
    // names the input, ends the call before the key is taken.
    if (pszOutput == nullptr || SameFile(pszInput, pszOutput))
      return ReportFailure(OV_TEXT("Виникла помилка при записі захищеного файла"), OV_ERROR_BAD_PARAMETER);
    // Returned as it is, without the FileText report that wraps a failing data form below, because
    // the streaming road reports in its own file terms.
    return largeForm();
  }
  // Keeps the bytes until the function returns; the data form works on a view of them and makes no
  // copy at this point.
  FileInput input;
  // With true an empty file is read as zero bytes and enveloped as empty data, so it is not an
  // error. An unreadable input is reported before a bad output name here, the reverse of what a
  // large file can show.
  if (!input.Read(pszInput, true))
    return ReportFailure(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), OV_ERROR_BAD_PARAMETER);
  // Stops before the data form runs, so no key is used and nothing is encrypted for an output that
  // will be refused.
  if (pszOutput == nullptr || SameFile(pszInput, pszOutput))
    return ReportFailure(OV_TEXT("Виникла помилка при записі захищеного файла"), OV_ERROR_BAD_PARAMETER);
  // Filled by the data form with memory that belongs to this function once the form succeeds.
  BYTE* pEnvelope = nullptr;
  DWORD dwEnvelope = 0;
  // The data form is itself an export and has reported its cause. The file text is added with the
  // same code, so without a key the caller still gets 50. This path frees nothing, which relies on
  // a failing data form handing out no buffer.
  if (DWORD r = dataForm(input.AsBlob(), &pEnvelope, &dwEnvelope))
    return ReportFailure(FileText(), r);
  // The result is kept in a variable so that the envelope is freed whether or not the write
  // succeeded.
  const bool bWritten = WriteFileDataReplacing(pszOutput, pEnvelope, dwEnvelope);
  // The buffer came through an export's output pointer, so it is released the way an outside
  // caller would release it.
  OVFreeMemory(pEnvelope);
  return bWritten ? 0 : ReportFailure(OV_TEXT("Виникла помилка при записі захищеного файла"), OV_ERROR_BAD_PARAMETER);
}

}  // namespace

// The single-recipient national form with its options open to the caller. The algorithm is not
// among them: bAlgorithmGiven stays false, so the own certificate decides. OVEnvelopData and the
// small-file road of OVEnvelopFile both end up here, and a change shows in all three.
OV_EXPORT OVErrorCode OVEnvelopDataWithSettings(const char* pszIssuer, const char* pszSerial, BOOL bSign,
                                                const BYTE* pData, DWORD dwDataLength, BOOL bOffline,
                                                BOOL bSecondOption, BOOL bNoContentTimeStamp, BOOL bAddCertificate,
                                                char** ppszEnvelope, BYTE** ppEnvelope, DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    NationalForm form;
    form.bSign = bSign;
    form.bNoContentTimeStamp = bNoContentTimeStamp;
    form.bAddCertificate = bAddCertificate;
    // No argument check, so a null or malformed name comes to light in the walk, after the sender
    // checks.
    return EnvelopNational(form, DataBlob(pData, dwDataLength), NoArguments(),
                           ByNameWithOptions(pszIssuer, pszSerial, bOffline, bSecondOption), ppszEnvelope, ppEnvelope,
                           pdwEnvelopeLength);
  });
}

OV_EXPORT OVErrorCode OVEnvelopData(const char* pszIssuer, const char* pszSerial, BOOL bSign, const BYTE* pData,
                                    DWORD dwDataLength, char** ppszEnvelope, BYTE** ppEnvelope,
                                    DWORD* pdwEnvelopeLength) {
  // Needs no OVExport of its own, as the export it calls brings one.
  return OVEnvelopDataWithSettings(pszIssuer, pszSerial, bSign, pData, dwDataLength, FALSE, FALSE, FALSE, FALSE,
                                   ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
}

// Takes lists where OVEnvelopData takes one recipient. An issuer serves the serials after it until
// the next issuer, and the recipients go through the file store search of ForEachIssuerAndSerial,
// which has no options to pass.
OV_EXPORT OVErrorCode OVEnvelopDataEx(const char* pszIssuers, const char* pszSerials, BOOL bSign, const BYTE* pData,
                                      DWORD dwDataLength, char** ppszEnvelope, BYTE** ppEnvelope,
                                      DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    NationalForm form;
    form.bSign = bSign;
    return EnvelopNational(form, DataBlob(pData, dwDataLength), NamesGiven(pszIssuers, pszSerials),
                           ByNames(pszIssuers, pszSerials, false), ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

// The widest of the certificate forms; the three after it are this one with some arguments fixed.
// A new option for certificate recipients belongs here, with its neutral value added to those
// three calls and to OVEnvelopFileToRecipients.
OV_EXPORT OVErrorCode OVEnvelopDataToRecipientsWithSettingsEx(DWORD dwAlgorithm, DWORD dwCount,
                                                              const BYTE* const* ppCertificates,
                                                              const DWORD* pdwLengths, BOOL bSign, const BYTE* pData,
                                                              DWORD dwDataLength, BOOL bOffline, BOOL bSecondOption,
                                                              BOOL bNoContentTimeStamp, BOOL bAddCertificate,
                                                              char** ppszEnvelope, BYTE** ppEnvelope,
                                                              DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    NationalForm form;
    form.bSign = bSign;
    form.bNoContentTimeStamp = bNoContentTimeStamp;
    form.bAddCertificate = bAddCertificate;
    // Set even when dwAlgorithm is 0; ChooseForSender sorts that out, so the shorter forms can
    // pass 0 and have the algorithm derived.
    form.bAlgorithmGiven = true;
    form.dwAlgorithm = dwAlgorithm;
    return EnvelopForCertificates(form, dwCount, ppCertificates, pdwLengths, pData, dwDataLength, bOffline,
                                  bSecondOption, ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

OV_EXPORT OVErrorCode OVEnvelopDataToRecipients(DWORD dwCount, const BYTE* const* ppCertificates,
                                                const DWORD* pdwLengths, BOOL bSign, const BYTE* pData,
                                                DWORD dwDataLength, char** ppszEnvelope, BYTE** ppEnvelope,
                                                DWORD* pdwEnvelopeLength) {
  // The leading 0 asks for the algorithm of the own certificate, and the four FALSE values are the
  // default check options followed by the time stamp and add-certificate flags.
  return OVEnvelopDataToRecipientsWithSettingsEx(0, dwCount, ppCertificates, pdwLengths, bSign, pData, dwDataLength,
                                                 FALSE, FALSE, FALSE, FALSE, ppszEnvelope, ppEnvelope,
                                                 pdwEnvelopeLength);
}

OV_EXPORT OVErrorCode OVEnvelopDataToRecipientsWithSettings(DWORD dwCount, const BYTE* const* ppCertificates,
                                                            const DWORD* pdwLengths, BOOL bSign, const BYTE* pData,
                                                            DWORD dwDataLength, BOOL bOffline, BOOL bSecondOption,
                                                            BOOL bNoContentTimeStamp, BOOL bAddCertificate,
                                                            char** ppszEnvelope, BYTE** ppEnvelope,
                                                            DWORD* pdwEnvelopeLength) {
  // Passes all four options through; compared with the richest form the caller gives up only the
  // choice of algorithm.
  return OVEnvelopDataToRecipientsWithSettingsEx(0, dwCount, ppCertificates, pdwLengths, bSign, pData, dwDataLength,
                                                 bOffline, bSecondOption, bNoContentTimeStamp, bAddCertificate,
                                                 ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
}

// The name does not fix the option: bOffline is passed on as given, and FALSE is accepted.
OV_EXPORT OVErrorCode OVEnvelopDataToRecipientsOffline(DWORD dwCount, const BYTE* const* ppCertificates,
                                                       const DWORD* pdwLengths, BOOL bSign, const BYTE* pData,
                                                       DWORD dwDataLength, BOOL bOffline, BOOL bSecondOption,
                                                       char** ppszEnvelope, BYTE** ppEnvelope,
                                                       DWORD* pdwEnvelopeLength) {
  return OVEnvelopDataToRecipientsWithSettingsEx(0, dwCount, ppCertificates, pdwLengths, bSign, pData, dwDataLength,
                                                 bOffline, bSecondOption, FALSE, FALSE, ppszEnvelope, ppEnvelope,
                                                 pdwEnvelopeLength);
}

// Builds its own form instead of calling the settings form, because that one has no argument for
// the recipient type. The check options are fixed to FALSE.
OV_EXPORT OVErrorCode OVEnvelopDataToRecipientsEx(DWORD dwCount, const BYTE* const* ppCertificates,
                                                  const DWORD* pdwLengths, DWORD dwRecipientType, BOOL bSign,
                                                  const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                                  BYTE** ppEnvelope, DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    NationalForm form;
    form.bSign = bSign;
    // Needed along with the type itself; without it EnvelopForRecipients would add the recipients
    // untyped and dwRecipientType would be ignored.
    form.bTyped = true;
    form.dwRecipientType = dwRecipientType;
    return EnvelopForCertificates(form, dwCount, ppCertificates, pdwLengths, pData, dwDataLength, FALSE, FALSE,
                                  ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

// Downloads the recipients' certificates by the code given, re-encodes them and passes them on as
// if the caller had supplied them. The download result is a signed message whose certificates are
// the recipients.
OV_EXPORT OVErrorCode OVEnvelopDataToRecipientsWithOCode(const char* pszOCode, DWORD dwRecipientType, BOOL bSign,
                                                         const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                                         BYTE** ppEnvelope, DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    HeldKey held;
    IPKIPrivateKey* pKey = nullptr;
    IPKICertificate* pCertificate = nullptr;
    // Ends the call before the server is asked when there is no usable key. The pointers are not
    // used further, as EnvelopForCertificates runs the frame again for itself.
    if (DWORD r = RunEnvelopingFrame(EnvelopingOperation::EnvelopData, held, &pKey, &pCertificate))
      return r;
    SPKIFormats* pFormats = ThePKIFormats();
    Blob bundle = {0, nullptr};
    // The loader's own code is kept in the report, so the caller can tell a failed download from
    // an answer that does not decode.
    if (DWORD r = LoadCertificatesByOCodeFromCMP(pszOCode, nullptr, nullptr, nullptr, CMPSaveLoadedCertificates(),
                                                 &bundle))
      return ReportFailure(OV_TEXT("Виникла помилка при отриманні сертифікатів з сервера ЦСК"), r);
    ov::RefHolder<IPKISignedData> list;
    // Both conditions count: a call that succeeds but leaves the holder empty is treated as a
    // failed decode.
    const BOOL bDecoded = pFormats->DecodeSignedData(&bundle, list.out()) && list;
    // Freed before the result is looked at, so neither outcome leaks it. The list is still read
    // afterwards and must not depend on these bytes.
    pFormats->FreeBlob(&bundle);
    if (!bDecoded)
      return ReportFailure(OV_TEXT("Виникла помилка при розборі відповіді від сервера ЦСК"), OV_ERROR_DATA_FORMAT);
    // The recipients go the way of given certificates, each checked again
    // with the default options before it is added.
    std::vector<Blob> encodings;
    // Frees the encodings on every way out, including a return from the middle of the loop. It is
    // declared after the vector and so is destroyed before it, while the blobs can still be
    // reached. On the last return the enveloping has finished before this runs.
    struct Release {
      SPKIFormats* pFormats;
      std::vector<Blob>* pList;
      ~Release() {
        for (Blob& b : *pList)
          pFormats->FreeBlob(&b);
      }
    } release = {pFormats, &encodings};
    // The number of certificates is not known beforehand, so the loop ends at the first index that
    // gives none: with two certificates, 0 and 1 are stored and 2 breaks out.
    for (DWORD i = 0;; ++i) {
      ov::RefHolder<IPKICertificate> recipient;
      if (!pFormats->GetSignedDataCertificate(list.get(), i, recipient.out()) || !recipient)
        break;
      Blob encoded = {0, nullptr};
      // One certificate that cannot be encoded ends the whole call, so the envelope is never made
      // for just some of the recipients.
      if (!pFormats->EncodeObject(recipient.get(), &encoded))
        return ReportFailure(OV_TEXT("Виникла помилка при розборі сертифіката одержувача"), OV_ERROR_DATA_FORMAT);
      // From here on the release object is responsible for freeing the blob.
      encodings.push_back(encoded);
    }
    // An answer may decode properly and still carry no certificates; this gives it a code of its
    // own before CertificatesGiven would refuse the zero count as a bad parameter.
    if (encodings.empty())
      return ReportFailure(OV_TEXT("Виникла помилка при зашифруванні даних"), OV_ERROR_CERTIFICATE_NOT_FOUND);
    // Parallel to the lengths: entry i of both describes the same certificate. These are pointers
    // into the encodings, not copies, so the encodings must outlive the call below.
    std::vector<const BYTE*> certificates;
    std::vector<DWORD> lengths;
    for (const Blob& b : encodings) {
      certificates.push_back(b.data);
      lengths.push_back(DWORD(b.length));
    }
    NationalForm form;
    form.bSign = bSign;
    form.bTyped = true;
    form.dwRecipientType = dwRecipientType;
    return EnvelopForCertificates(form, DWORD(certificates.size()), certificates.data(), lengths.data(), pData,
                                  dwDataLength, FALSE, FALSE, ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

// With bSign FALSE this form works without any current key, because EnvelopNational then skips the
// frame; with bSign TRUE the key is needed for the signature.
OV_EXPORT OVErrorCode OVEnvelopDataExWithDynamicKey(const char* pszIssuers, const char* pszSerials, BOOL bSign,
                                                    BOOL bAddCertificate, const BYTE* pData, DWORD dwDataLength,
                                                    char** ppszEnvelope, BYTE** ppEnvelope,
                                                    DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    NationalForm form;
    form.bSign = bSign;
    form.bDynamicKey = true;
    form.bAddCertificate = bAddCertificate;
    // Makes a difference only when signing, since otherwise the frame that would report the text
    // is not run.
    form.bSignedFrameText = true;
    return EnvelopNational(form, DataBlob(pData, dwDataLength), NamesGiven(pszIssuers, pszSerials),
                           ByNames(pszIssuers, pszSerials, false), ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

// The certificate twin of the form above. It leaves bSignedFrameText false, so an unusable key is
// reported with the ordinary data text.
OV_EXPORT OVErrorCode OVEnvelopDataToRecipientsWithDynamicKey(DWORD dwCount, const BYTE* const* ppCertificates,
                                                              const DWORD* pdwLengths, BOOL bSign,
                                                              BOOL bAddCertificate, const BYTE* pData,
                                                              DWORD dwDataLength, char** ppszEnvelope,
                                                              BYTE** ppEnvelope, DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    NationalForm form;
    form.bSign = bSign;
    form.bDynamicKey = true;
    form.bAddCertificate = bAddCertificate;
    return EnvelopForCertificates(form, dwCount, ppCertificates, pdwLengths, pData, dwDataLength, FALSE, FALSE,
                                  ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

// A small file goes through the data export and a large one through EnvelopNationalFile. Both are
// given the same signing flag, and a change to how this form envelopes has to be made in both
// closures.
OV_EXPORT OVErrorCode OVEnvelopFile(const char* pszIssuer, const char* pszSerial, BOOL bSign, const char* pszInput,
                                    const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    return EnvelopFileWith(
        pszInput, pszOutput,
        [&](const Blob& data, BYTE** pp, DWORD* pdw) {
          // The null text pointer asks for bytes, which are what EnvelopFileWith writes to the
          // output.
          return OVEnvelopDataWithSettings(pszIssuer, pszSerial, bSign, data.data, data.length, FALSE, FALSE, FALSE,
                                           FALSE, nullptr, pp, pdw);
        },
        [&]() {
          NationalForm form;
          form.bSign = bSign;
          // The large road finds its recipient with ByNames and takes the first serial, while the
          // small road goes through ByNameWithOptions. A change to one search does not reach the
          // other.
          return EnvelopNationalFile(form, NoArguments(), ByNames(pszIssuer, pszSerial, true), pszInput, pszOutput);
        });
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileEx(const char* pszIssuers, const char* pszSerials, BOOL bSign,
                                      const char* pszInput, const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    return EnvelopFileWith(
        pszInput, pszOutput,
        [&](const Blob& data, BYTE** pp, DWORD* pdw) {
          return OVEnvelopDataEx(pszIssuers, pszSerials, bSign, data.data, data.length, nullptr, pp, pdw);
        },
        [&]() {
          NationalForm form;
          form.bSign = bSign;
          // Here both roads use the same check and the same walk over the lists, so the recipients
          // do not depend on the file's size.
          return EnvelopNationalFile(form, NamesGiven(pszIssuers, pszSerials), ByNames(pszIssuers, pszSerials, false),
                                     pszInput, pszOutput);
        });
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileToRecipients(DWORD dwCount, const BYTE* const* ppCertificates,
                                                const DWORD* pdwLengths, BOOL bSign, const char* pszInput,
                                                const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    return EnvelopFileWith(
        pszInput, pszOutput,
        [&](const Blob& data, BYTE** pp, DWORD* pdw) {
          return OVEnvelopDataToRecipientsWithSettingsEx(0, dwCount, ppCertificates, pdwLengths, bSign, data.data,
                                                         data.length, FALSE, FALSE, FALSE, FALSE, nullptr, pp, pdw);
        },
        [&]() {
          NationalForm form;
          form.bSign = bSign;
          // Omits the check options, so the FALSE defaults of ByCertificates apply, matching the
          // FALSE values in the data call above.
          return EnvelopNationalFile(form, CertificatesGiven(dwCount, ppCertificates, pdwLengths),
                                     ByCertificates(dwCount, ppCertificates, pdwLengths), pszInput, pszOutput);
        });
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileToRecipientsEx(DWORD dwCount, const BYTE* const* ppCertificates,
                                                  const DWORD* pdwLengths, DWORD dwRecipientType, BOOL bSign,
                                                  const char* pszInput, const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    // No streaming road, since that road cannot carry the recipient type; a large input is read
    // whole into memory.
    return EnvelopFileWith(pszInput, pszOutput, [&](const Blob& data, BYTE** pp, DWORD* pdw) {
      return OVEnvelopDataToRecipientsEx(dwCount, ppCertificates, pdwLengths, dwRecipientType, bSign, data.data,
                                         data.length, nullptr, pp, pdw);
    });
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileExWithDynamicKey(const char* pszIssuers, const char* pszSerials, BOOL bSign,
                                                    BOOL bAddCertificate, const char* pszInput,
                                                    const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    // Has no streaming road either: EnvelopNationalFile always takes the current key and has no
    // one-time sender key to offer.
    return EnvelopFileWith(pszInput, pszOutput, [&](const Blob& data, BYTE** pp, DWORD* pdw) {
      return OVEnvelopDataExWithDynamicKey(pszIssuers, pszSerials, bSign, bAddCertificate, data.data, data.length,
                                           nullptr, pp, pdw);
    });
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileToRecipientsWithDynamicKey(DWORD dwCount, const BYTE* const* ppCertificates,
                                                              const DWORD* pdwLengths, BOOL bSign,
                                                              BOOL bAddCertificate, const char* pszInput,
                                                              const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    // Read whole at any size, for the same reason as the form above.
    return EnvelopFileWith(pszInput, pszOutput, [&](const Blob& data, BYTE** pp, DWORD* pdw) {
      return OVEnvelopDataToRecipientsWithDynamicKey(dwCount, ppCertificates, pdwLengths, bSign, bAddCertificate,
                                                     data.data, data.length, nullptr, pp, pdw);
    });
  });
}

// A single recipient by name. The algorithm code is passed through unchecked by the sender checks,
// and the current key must be present even for an unsigned envelope.
OV_EXPORT OVErrorCode OVEnvelopDataRSA(DWORD dwAlgorithm, const char* pszIssuer, const char* pszSerial, BOOL bSign,
                                       const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope, BYTE** ppEnvelope,
                                       DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    // ByNames with true takes the first serial only and, unlike the national single-recipient
    // form, offers no check options.
    return EnvelopRSA(dwAlgorithm, bSign, DataBlob(pData, dwDataLength), NoArguments(),
                      ByNames(pszIssuer, pszSerial, true), ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

OV_EXPORT OVErrorCode OVEnvelopDataRSAEx(DWORD dwAlgorithm, const char* pszIssuers, const char* pszSerials,
                                         BOOL bSign, const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                         BYTE** ppEnvelope, DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    // The null tests on the lists run after the key frame and before the builder is called.
    return EnvelopRSA(dwAlgorithm, bSign, DataBlob(pData, dwDataLength), NamesGiven(pszIssuers, pszSerials),
                      ByNames(pszIssuers, pszSerials, false), ppszEnvelope, ppEnvelope, pdwEnvelopeLength);
  });
}

OV_EXPORT OVErrorCode OVEnvelopDataToRecipientsRSA(DWORD dwAlgorithm, DWORD dwCount,
                                                   const BYTE* const* ppCertificates, const DWORD* pdwLengths,
                                                   BOOL bSign, const BYTE* pData, DWORD dwDataLength,
                                                   char** ppszEnvelope, BYTE** ppEnvelope,
                                                   DWORD* pdwEnvelopeLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    // The walk keeps the default check options, as this form has no arguments for them.
    return EnvelopRSA(dwAlgorithm, bSign, DataBlob(pData, dwDataLength),
                      CertificatesGiven(dwCount, ppCertificates, pdwLengths),
                      ByCertificates(dwCount, ppCertificates, pdwLengths), ppszEnvelope, ppEnvelope,
                      pdwEnvelopeLength);
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileRSA(DWORD dwAlgorithm, const char* pszIssuer, const char* pszSerial, BOOL bSign,
                                       const char* pszInput, const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    return EnvelopFileWith(
        pszInput, pszOutput,
        [&](const Blob& data, BYTE** pp, DWORD* pdw) {
          return OVEnvelopDataRSA(dwAlgorithm, pszIssuer, pszSerial, bSign, data.data, data.length, nullptr, pp, pdw);
        },
        [&]() {
          // Mirrors the arguments of the data call above, with the same walk and no argument
          // check, so file size does not change which recipient is chosen.
          return EnvelopRSAFile(dwAlgorithm, bSign, NoArguments(), ByNames(pszIssuer, pszSerial, true), pszInput,
                                pszOutput);
        });
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileRSAEx(DWORD dwAlgorithm, const char* pszIssuers, const char* pszSerials,
                                         BOOL bSign, const char* pszInput, const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    return EnvelopFileWith(
        pszInput, pszOutput,
        [&](const Blob& data, BYTE** pp, DWORD* pdw) {
          return OVEnvelopDataRSAEx(dwAlgorithm, pszIssuers, pszSerials, bSign, data.data, data.length, nullptr, pp,
                                    pdw);
        },
        [&]() {
          // Unlike the single form, the lists are tested for null here too, matching what
          // OVEnvelopDataRSAEx does for a small file.
          return EnvelopRSAFile(dwAlgorithm, bSign, NamesGiven(pszIssuers, pszSerials),
                                ByNames(pszIssuers, pszSerials, false), pszInput, pszOutput);
        });
  });
}

OV_EXPORT OVErrorCode OVEnvelopFileToRecipientsRSA(DWORD dwAlgorithm, DWORD dwCount,
                                                   const BYTE* const* ppCertificates, const DWORD* pdwLengths,
                                                   BOOL bSign, const char* pszInput, const char* pszOutput) {
  return OVExport([&]() -> DWORD {
    return EnvelopFileWith(
        pszInput, pszOutput,
        [&](const Blob& data, BYTE** pp, DWORD* pdw) {
          return OVEnvelopDataToRecipientsRSA(dwAlgorithm, dwCount, ppCertificates, pdwLengths, bSign, data.data,
                                              data.length, nullptr, pp, pdw);
        },
        [&]() {
          // The list is checked again on this road because the large road never passes through the
          // data export, where a small file gets the same check.
          return EnvelopRSAFile(dwAlgorithm, bSign, CertificatesGiven(dwCount, ppCertificates, pdwLengths),
                                ByCertificates(dwCount, ppCertificates, pdwLengths), pszInput, pszOutput);
        });
  });
}
