// ov: own unit (file-local names shared with other files)
// The enveloping exports of private-key contexts: data and files enveloped
// for recipients given as certificates, by national key agreement (the
// context's key-agreement key, or a one-time one) or by RSA key transport,
// optionally signed with the context's key first; and data put into an
// envelope without content. The builder, the recipient walk and the
// large-file roads are the ones the global exports use, handed the key
// context's key and certificate.

#include <functional>

#include "cms/envelopes/EnvelopeRecipientRecords.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/envelopes/EnvelopingExportFrame.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/streaming/LargeFileEnveloping.h"
#include "cms/streaming/LargeFiles.h"
#include "contexts/ContextEnvelopes.h"
#include "contexts/ContextKeyFrame.h"
#include "formats/AdapterBlob.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// Turns data or files into encrypted envelopes on a key context's behalf. Each exported call packs
// its arguments into a CtxRecipients and, for the national forms, a CtxEnvelopForm, then goes
// through one of a few shared bodies. WithSigningKey lends the key and certificate to a callback,
// so work that needs them happens inside it. A result is built in an AdapterBlob and handed out or
// written to a file only after every earlier step has returned 0. File calls fork on size: small
// inputs are read whole and take the data road, large ones are streamed. Nothing is kept here
// between calls.
const char* DataText() { return OV_TEXT("Виникла помилка при зашифруванні даних"); }
const char* FileText() { return OV_TEXT("Виникла помилка при зашифруванні файла"); }
const char* ReadText() { return OV_TEXT("Виникла помилка при зчитуванні файла з даними"); }
const char* WriteText() { return OV_TEXT("Виникла помилка при записі захищеного файла"); }

// The recipients as the context exports take them.
struct CtxRecipients {
  // These are the caller's own parallel arrays, held by pointer and never copied: entry i of
  // ppCertificates has its length at entry i of pqwLengths. Both arrays must stay valid until the
  // export returns.
  ULONGLONG qwCount;
  const BYTE* const* ppCertificates;
  const ULONGLONG* pqwLengths;

  // A count of zero is refused just like a missing array, so an envelope that nobody could open is
  // never started.
  bool Given() const { return qwCount != 0 && ppCertificates != nullptr && pqwLengths != nullptr; }
  // Each certificate decoded (undecodable: reported with 33, 2 returned)
  // and, when bCheck, checked with the two options.
  RecipientWalk Walk(bool bCheck, DWORD dwOption1, DWORD dwOption2) const {
    // The returned closure takes a copy of the struct, not this, because it may be called after
    // the CtxRecipients it came from is gone. The copy still points at the caller's arrays. No
    // certificate is decoded until the closure is called with a visitor.
    const CtxRecipients given = *this;
    return [given, bCheck, dwOption1, dwOption2](const RecipientVisitor& add) {
      return ForEachCertificateOf(
          given.qwCount, [&given](ULONGLONG i) { return CtxBlob(given.ppCertificates[i], given.pqwLengths[i]); },
          bCheck, BOOL(dwOption1), BOOL(dwOption2), OV_ERROR_BAD_PARAMETER, add);
    };
  }
};

// What the national forms differ in.
struct CtxEnvelopForm {
  // Zero is no cipher but a request to choose one from the sender's side; see ChooseForContext.
  // Any other value is taken as the caller's explicit choice.
  DWORD dwAlgorithm = 0;
  ULONGLONG qwRecipientType = 0;
  // The two options matter only while the check is on. As the tests use them, 1 in the first keeps
  // the check off the network and 1 in the second leaves CRLs out of it.
  DWORD dwCheckOption1 = 0;
  DWORD dwCheckOption2 = 0;
  // Skipping leaves out the check but not the decoding, so a recipient that is no certificate is
  // still refused.
  bool bSkipCheck = false;
  // The DWORD flags come straight from the exported calls and count as set for any nonzero value.
  // They are turned into bool by comparison with 0 where the builder options are filled.
  DWORD bSign = 0;
  DWORD bNoContentTimeStamp = 0;
  DWORD bAppendCertificate = 0;
  bool bDynamicKey = false;
};

// The recipient type goes to the recipient adder unchanged; one beyond 32
// bits is refused there as any other unknown type.
DWORD RecipientType(ULONGLONG qwType) { return qwType <= 0xFFFFFFFFULL ? DWORD(qwType) : 0; }

// The recipients required, before the handle is looked at; then the data.
DWORD DataFormArguments(const CtxRecipients& recipients, const BYTE* pData, ULONGLONG qwDataLength) {
  // This comes first so that missing recipients are reported as such even when the data is missing
  // too.
  if (!recipients.Given())
    return CtxFail(OV_TEXT("Сертифікати одержувачів не вказані"), OV_ERROR_BAD_PARAMETER);
  // A Blob carries a 32-bit length, so 0xFFFFFFFF is the largest size let through. At 0x100000000
  // the narrowed length would be 0, and the envelope would silently lose its content.
  if (HasMissingInput({{pData, qwDataLength}}) || qwDataLength > 0xFFFFFFFFULL)
    return CtxFail(DataText(), OV_ERROR_DATA_FORMAT);
  return 0;
}

// The sender checks and the choice of hash and content cipher.
DWORD ChooseForContext(const CtxEnvelopForm& form, IPKICertificate* pCertificate, SenderChoice* pChoice) {
  // First pass: the sender's certificate must be fit for what the form asks, signing and agreement
  // each only when used. It runs before the cipher is looked at, so an unfit sender is refused
  // even when the caller names an algorithm. Each check returns 0 on success, and the first
  // failure ends the choice.
  if (form.bSign)
    if (DWORD r = SenderSigningCheck(false, pCertificate, pChoice, false))
      return r;
  if (!form.bDynamicKey)
    if (DWORD r = SenderAgreementCheck(false, pCertificate, pChoice, false))
      return r;
  // A named cipher ends the choice here, so the second pass below never overrides it. Cipher 5,
  // for example, is refused with 2, while 2 and 9 are accepted.
  if (form.dwAlgorithm != 0)
    return ChooseGivenAlgorithm(form.dwAlgorithm, pChoice);
  // A one-time key keeps GOST 28147: there is no key-agreement certificate
  // of the sender's to take it from.
  pChoice->dwAlgorithm = ENVELOPE_ALGORITHM_GOST28147;
  // Second pass: the same checks with the last argument true, which lets them fill in the choice.
  // Signing goes first and agreement last, so where both write a field the agreement certificate
  // has the final word.
  if (form.bSign)
    if (DWORD r = SenderSigningCheck(false, pCertificate, pChoice, true))
      return r;
  if (!form.bDynamicKey)
    return SenderAgreementCheck(false, pCertificate, pChoice, true);
  return 0;
}

// The envelope body of the national data forms and small files.
DWORD EnvelopBody(const CtxSigningKey& key, const CtxEnvelopForm& form, const CtxRecipients& recipients,
                  const Blob& content, Blob* pEncoded) {
  IPKIPrivateKey* pKey = key.scope.key.Key();
  IPKICertificate* pCertificate = key.scope.key.Certificate();
  // The choice has to be complete before the options are filled, since the hash kind, hash size
  // and cipher are copied out of it below.
  SenderChoice choice;
  if (DWORD r = ChooseForContext(form, pCertificate, &choice))
    return r;
  // Value-initialised, so an option not named below stays zero instead of holding stack garbage.
  EnvelopeOptions options = {};
  options.bSign = form.bSign != 0;
  options.pKey = pKey;
  options.pCertificate = pCertificate;
  options.bNoContentTimeStamp = form.bNoContentTimeStamp != 0;
  options.bAddCertificate = form.bAppendCertificate != 0;
  options.bDynamicKey = form.bDynamicKey;
  options.qwHashKind = choice.qwHashKind;
  options.dwHashSize = choice.dwHashSize;
  options.dwAlgorithm = choice.dwAlgorithm;
  // The builder is passed as a callback that makes the envelope, and the recipients as a walk that
  // feeds the adder. Both refer to locals of this function, so they are good only during this
  // call. The true marks the national form, where the recipient type counts; the RSA export passes
  // false and 0 in the same places.
  return EnvelopForRecipients(
      [&](IPKIEnvelopedData** ppEnvelope) { return MakeEnvelopedData(&content, options, ppEnvelope); }, true,
      RecipientType(form.qwRecipientType),
      recipients.Walk(!form.bSkipCheck, form.dwCheckOption1, form.dwCheckOption2), DataText(), pEncoded);
}

// The national data forms: the recipients required before the handle is
// looked at, then the key frame and the body.
DWORD EnvelopData(void* hKeyContext, const CtxEnvelopForm& form, const CtxRecipients& recipients, const BYTE* pData,
                  ULONGLONG qwDataLength, BYTE** ppEnvelope, ULONGLONG* pqwEnvelopeLength) {
  return CtxExport([&]() -> DWORD {
    // Checked outside WithSigningKey on purpose: a call without recipients fails for that reason
    // even if its handle is unknown, and no key is taken for a call that cannot succeed.
    if (DWORD r = DataFormArguments(recipients, pData, qwDataLength))
      return r;
    return WithSigningKey(hKeyContext, DataText(), false, [&](const CtxSigningKey& key) -> DWORD {
      // Owns the encoded envelope until CtxHandOut. If EnvelopBody fails, the return below comes
      // before the caller's output pointers are reached.
      AdapterBlob encoded;
      if (DWORD r = EnvelopBody(key, form, recipients, CtxBlob(pData, qwDataLength), &encoded.b))
        return r;
      return CtxHandOut(&encoded.b, DataText(), ppEnvelope, pqwEnvelopeLength);
    });
  });
}

// A large file by streaming: the sender checks with the file texts, the
// algorithm always from the own certificate, the recipients checked
// without options, then the file enveloped in pieces.
DWORD EnvelopLargeFileBody(const CtxSigningKey& key, const CtxEnvelopForm& form, const CtxRecipients& recipients,
                           const char* pszInput, const char* pszOutput) {
  IPKIPrivateKey* pKey = key.scope.key.Key();
  IPKICertificate* pCertificate = key.scope.key.Certificate();
  SenderChoice choice;
  // The last argument is true here, so the check and the hash choice happen in one pass. Without a
  // signature the hash fields keep their SenderChoice defaults.
  if (form.bSign)
    if (DWORD r = SenderSigningCheck(true, pCertificate, &choice, true))
      return r;
  // Called with false because the cipher is not wanted from it: GetEnvelopKeyAgreementAlgorithm
  // reads that from the certificate just below.
  if (!form.bDynamicKey)
    if (DWORD r = SenderAgreementCheck(true, pCertificate, &choice, false))
      return r;
  // This runs for a one-time key as well, so the own certificate must yield an agreement algorithm
  // on this road whichever key is used. Small files differ: with a one-time key they use GOST
  // 28147.
  if (!GetEnvelopKeyAgreementAlgorithm(pCertificate, &choice.dwAlgorithm))
    return AgreementCheckFailure(true);
  // Recipients are gathered before the file is opened for enveloping, so one bad certificate ends
  // the call before any output is begun. The order of the caller's array is kept.
  LargeRecipients list;
  if (DWORD r = recipients.Walk(true, 0, 0)([&](IPKICertificate* pRecipient) -> DWORD {
        // The walk only lends each certificate to the visitor. The extra reference belongs to the
        // list and keeps the certificate alive after the walk has moved on.
        pRecipient->AddRef();
        list.emplace_back(pRecipient);
        return 0;
      }))
    return r;
  // The form's algorithm, check options, skip flag and time stamp flag are not carried over. The
  // file exports build their forms with PlainForm, which leaves all of those at their defaults.
  LargeEnvelopeOptions options;
  options.bSign = form.bSign != 0;
  options.bAddCertificate = form.bAppendCertificate != 0;
  options.bDynamicKey = form.bDynamicKey;
  // Goes with the recipient type on the next line, as the true argument does in EnvelopBody.
  options.bTyped = true;
  options.dwRecipientType = RecipientType(form.qwRecipientType);
  options.qwHashKind = choice.qwHashKind;
  options.dwHashSize = choice.dwHashSize;
  options.dwAlgorithm = choice.dwAlgorithm;
  return RunFileOperation([&](const FileReport& report) {
    return EnvelopLargeFile(pKey, pCertificate, pszInput, pszOutput, list, options, report);
  });
}

// Arguments are tested in order of cost: recipients, then the two paths, then the file's size, and
// only then is anything read or a key taken.
DWORD EnvelopFile(void* hKeyContext, const CtxEnvelopForm& form, const CtxRecipients& recipients,
                  const char* pszInput, const char* pszOutput) {
  return CtxExport([&]() -> DWORD {
    if (!recipients.Given())
      return CtxFail(OV_TEXT("Сертифікати одержувачів не вказані"), OV_ERROR_BAD_PARAMETER);
    // As the global file forms: the input itself is never the output.
    if (SameFile(pszInput, pszOutput))
      return CtxFileFault(WriteText());
    // The size decides the road before the input is read, so a large file is never loaded into
    // memory. This road takes the key itself, while the small one leaves that to EnvelopData.
    if (IsLargeFile(pszInput))
      return WithSigningKey(hKeyContext, FileText(), false, [&](const CtxSigningKey& key) {
        return EnvelopLargeFileBody(key, form, recipients, pszInput, pszOutput);
      });
    // Holds the file's bytes for the rest of the call; EnvelopData is given a pointer into it, not
    // a copy.
    FileInput input;
    if (!input.Read(pszInput, true))
      return CtxFileFault(ReadText());
    BYTE* pEnvelope = nullptr;
    ULONGLONG qwEnvelope = 0;
    // Goes through the same function as the data exports, so a small file gets the same argument
    // checks. An input that counts as missing data is refused there with the data text, not the
    // file text.
    if (DWORD r = EnvelopData(hKeyContext, form, recipients, input.pData, input.dwSize, &pEnvelope, &qwEnvelope))
      return r;
    // The result is kept so that the envelope is freed whether or not the write succeeded.
    // Returning directly from the write would leak it.
    const DWORD r = CtxWriteOutput(pszOutput, pEnvelope, qwEnvelope, WriteText());
    FormatsFreeMemory(pEnvelope);
    return r;
  });
}

// New data for the recipients of an envelope without content, under its
// content key (opened with the context's key).
DWORD AppendBody(const CtxSigningKey& key, const Blob& data, const Blob* pSender, const Blob& envelope,
                 Blob* pEncoded) {
  // The certificate is used twice, to find the matching recipient and to open the content key, so
  // both steps speak of the same key.
  IPKICertificate* pCertificate = key.scope.key.Certificate();
  BOOL bRecipient = FALSE;
  // Asked first so that a stranger's key gets its own code, 37 in the tests, and not whatever
  // opening the content key would fail with. The call's own result is separate from the answer: 0
  // with bRecipient FALSE means a readable envelope for others.
  if (DWORD r = IsEnvelopedDataRecipient(&envelope, pCertificate, &bRecipient, nullptr, nullptr))
    return CtxFail(DataText(), r);
  if (!bRecipient)
    return CtxFail(DataText(), OV_ERROR_NOT_A_RECIPIENT);
  // The envelope must be one without content; the tests get 2 for an envelope that already has
  // some. pSender may be null when the caller names no sender certificate.
  if (DWORD r = AppendDataToEnvelope(&data, &envelope, FALSE, key.scope.key.Key(), pCertificate, pEncoded, pSender))
    return CtxFail(DataText(), r);
  return 0;
}

CtxRecipients Recipients(ULONGLONG qwCount, const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths) {
  return {qwCount, ppCertificates, pqwLengths};
}

// Fills what the simple exports let a caller set. The rest keeps its defaults: cipher chosen from
// the sender, recipients checked with both options 0, and the content time stamp not suppressed.
CtxEnvelopForm PlainForm(ULONGLONG qwRecipientType, DWORD bSign, DWORD bAppendCertificate, bool bDynamicKey) {
  CtxEnvelopForm form;
  form.qwRecipientType = qwRecipientType;
  form.bSign = bSign;
  form.bAppendCertificate = bAppendCertificate;
  form.bDynamicKey = bDynamicKey;
  return form;
}

}  // namespace

OV_EXPORT OVErrorCode OVCtxEnvelopData(void* hKeyContext, ULONGLONG qwCount, const BYTE* const* ppCertificates,
                                       const ULONGLONG* pqwLengths, ULONGLONG qwRecipientType, DWORD bSign,
                                       DWORD bAppendCertificate, const BYTE* pData, ULONGLONG qwDataLength,
                                       BYTE** ppEnvelope, ULONGLONG* pqwEnvelopeLength) {
  return EnvelopData(hKeyContext, PlainForm(qwRecipientType, bSign, bAppendCertificate, false),
                     Recipients(qwCount, ppCertificates, pqwLengths), pData, qwDataLength, ppEnvelope,
                     pqwEnvelopeLength);
}

// Differs from OVCtxEnvelopData only in the last PlainForm argument. That one flag drops the
// sender's agreement check and makes GOST 28147 the cipher.
OV_EXPORT OVErrorCode OVCtxEnvelopDataWithDynamicKey(void* hKeyContext, ULONGLONG qwCount,
                                                     const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                     ULONGLONG qwRecipientType, DWORD bSign, DWORD bAppendCertificate,
                                                     const BYTE* pData, ULONGLONG qwDataLength, BYTE** ppEnvelope,
                                                     ULONGLONG* pqwEnvelopeLength) {
  return EnvelopData(hKeyContext, PlainForm(qwRecipientType, bSign, bAppendCertificate, true),
                     Recipients(qwCount, ppCertificates, pqwLengths), pData, qwDataLength, ppEnvelope,
                     pqwEnvelopeLength);
}

OV_EXPORT OVErrorCode OVCtxEnvelopDataWithSettingsEx(void* hKeyContext, DWORD dwAlgorithm, ULONGLONG qwCount,
                                                     const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                     ULONGLONG qwRecipientType, DWORD dwCheckOption1,
                                                     DWORD dwCheckOption2, DWORD bSkipRecipientCheck, DWORD bSign,
                                                     DWORD bNoContentTimeStamp, DWORD bAppendCertificate,
                                                     const BYTE* pData, ULONGLONG qwDataLength, BYTE** ppEnvelope,
                                                     ULONGLONG* pqwEnvelopeLength) {
  // Starts from the plain form with the context's own agreement key, then adds the settings that
  // only this export and its wrapper below can reach.
  CtxEnvelopForm form = PlainForm(qwRecipientType, bSign, bAppendCertificate, false);
  form.dwAlgorithm = dwAlgorithm;
  form.dwCheckOption1 = dwCheckOption1;
  form.dwCheckOption2 = dwCheckOption2;
  form.bSkipCheck = bSkipRecipientCheck != 0;
  form.bNoContentTimeStamp = bNoContentTimeStamp;
  return EnvelopData(hKeyContext, form, Recipients(qwCount, ppCertificates, pqwLengths), pData, qwDataLength,
                     ppEnvelope, pqwEnvelopeLength);
}

OV_EXPORT OVErrorCode OVCtxEnvelopDataWithSettings(void* hKeyContext, ULONGLONG qwCount,
                                                   const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                   ULONGLONG qwRecipientType, DWORD dwCheckOption1,
                                                   DWORD dwCheckOption2, DWORD bSkipRecipientCheck, DWORD bSign,
                                                   DWORD bNoContentTimeStamp, DWORD bAppendCertificate,
                                                   const BYTE* pData, ULONGLONG qwDataLength, BYTE** ppEnvelope,
                                                   ULONGLONG* pqwEnvelopeLength) {
  // Passing 0 as the algorithm leaves the cipher to be picked from the sender's certificate, so
  // the two exports share every other rule.
  return OVCtxEnvelopDataWithSettingsEx(hKeyContext, 0, qwCount, ppCertificates, pqwLengths, qwRecipientType,
                                        dwCheckOption1, dwCheckOption2, bSkipRecipientCheck, bSign,
                                        bNoContentTimeStamp, bAppendCertificate, pData, qwDataLength, ppEnvelope,
                                        pqwEnvelopeLength);
}

OV_EXPORT OVErrorCode OVCtxEnvelopFile(void* hKeyContext, ULONGLONG qwCount, const BYTE* const* ppCertificates,
                                       const ULONGLONG* pqwLengths, ULONGLONG qwRecipientType, DWORD bSign,
                                       DWORD bAppendCertificate, const char* pszFileName,
                                       const char* pszOutputFileName) {
  return EnvelopFile(hKeyContext, PlainForm(qwRecipientType, bSign, bAppendCertificate, false),
                     Recipients(qwCount, ppCertificates, pqwLengths), pszFileName, pszOutputFileName);
}

OV_EXPORT OVErrorCode OVCtxEnvelopFileWithDynamicKey(void* hKeyContext, ULONGLONG qwCount,
                                                     const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                     ULONGLONG qwRecipientType, DWORD bSign, DWORD bAppendCertificate,
                                                     const char* pszFileName, const char* pszOutputFileName) {
  return EnvelopFile(hKeyContext, PlainForm(qwRecipientType, bSign, bAppendCertificate, true),
                     Recipients(qwCount, ppCertificates, pqwLengths), pszFileName, pszOutputFileName);
}

OV_EXPORT OVErrorCode OVCtxEnvelopDataRSA(void* hKeyContext, ULONGLONG qwCount, const BYTE* const* ppCertificates,
                                          const ULONGLONG* pqwLengths, DWORD dwAlgorithm, DWORD bSign,
                                          DWORD bAppendCertificate, const BYTE* pData, ULONGLONG qwDataLength,
                                          BYTE** ppEnvelope, ULONGLONG* pqwEnvelopeLength) {
  // No CtxEnvelopForm is used here: RSA transport needs no agreement key, so the sender checks of
  // ChooseForContext are left out and the caller's dwAlgorithm goes to the builder unchanged, 0
  // included.
  const CtxRecipients recipients = Recipients(qwCount, ppCertificates, pqwLengths);
  return CtxExport([&]() -> DWORD {
    if (DWORD r = DataFormArguments(recipients, pData, qwDataLength))
      return r;
    return WithSigningKey(hKeyContext, DataText(), false, [&](const CtxSigningKey& key) -> DWORD {
      const Blob content = CtxBlob(pData, qwDataLength);
      AdapterBlob encoded;
      if (DWORD r = EnvelopForRecipients(
              [&](IPKIEnvelopedData** ppEnvelope) {
                // Key and certificate are asked for by algorithm instead of taken from the scope.
                // A national context holding a second, RSA key can then sign with it when
                // "UseTessgatePrivateKey" is on. Both must be asked for with the same algorithm,
                // or the signature would not match the certificate.
                return MakeEnvelopedDataRSA(dwAlgorithm, &content, BOOL(bSign != 0), key.KeyFor(kCtxAlgorithmRSA),
                                            key.CertificateFor(kCtxAlgorithmRSA), ppEnvelope, 0,
                                            BOOL(bAppendCertificate != 0));
              },
              false, 0, recipients.Walk(true, 0, 0), DataText(), &encoded.b))
        return r;
      return CtxHandOut(&encoded.b, DataText(), ppEnvelope, pqwEnvelopeLength);
    });
  });
}

OV_EXPORT OVErrorCode OVCtxEnvelopAppendData(void* hKeyContext, const BYTE* pData, ULONGLONG qwDataLength,
                                             const BYTE* pSenderCertificate, ULONGLONG qwSenderCertificateLength,
                                             const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength, BYTE** ppOut,
                                             ULONGLONG* pqwOutLength) {
  return WithSigningKey(hKeyContext, DataText(), false, [&](const CtxSigningKey& key) -> DWORD {
    // The checks sit inside the key frame, the reverse of the enveloping forms: a bad handle is
    // reported before missing data is. Both lengths must fit the 32-bit length of a Blob.
    if (HasMissingInput({{pData, qwDataLength}, {pEnvelope, qwEnvelopeLength}}) || qwDataLength > 0xFFFFFFFFULL ||
        qwEnvelopeLength > 0xFFFFFFFFULL)
      return CtxFail(DataText(), OV_ERROR_DATA_FORMAT);
    const Blob sender = CtxBlob(pSenderCertificate, qwSenderCertificateLength);
    AdapterBlob encoded;
    // A sender blob without a data pointer is passed on as null, meaning that no sender was named,
    // and not as an empty certificate that would have to be decoded.
    if (DWORD r = AppendBody(key, CtxBlob(pData, qwDataLength), sender.data != nullptr ? &sender : nullptr,
                             CtxBlob(pEnvelope, qwEnvelopeLength), &encoded.b))
      return r;
    return CtxHandOut(&encoded.b, DataText(), ppOut, pqwOutLength);
  });
}

OV_EXPORT OVErrorCode OVCtxEnvelopAppendFile(void* hKeyContext, const char* pszDataFileName,
                                             const BYTE* pSenderCertificate, ULONGLONG qwSenderCertificateLength,
                                             const char* pszEnvelopedFileName, const char* pszOutputFileName) {
  return CtxExport([&]() -> DWORD {
    // The envelope is read whole: one too large for that is refused before
    // the key is touched.
    if (IsLargeFile(pszEnvelopedFileName))
      return CtxFail(FileText(), OV_ERROR_BAD_PARAMETER);
    // The output is compared with both inputs, since writing over either would destroy it. This
    // happens before any file is read.
    if (SameFile(pszOutputFileName, pszDataFileName) || SameFile(pszOutputFileName, pszEnvelopedFileName))
      return CtxFileFault(WriteText());
    const Blob sender = CtxBlob(pSenderCertificate, qwSenderCertificateLength);
    const Blob* pSender = sender.data != nullptr ? &sender : nullptr;
    // Only the data may be large. This road repeats the recipient test of AppendBody, because the
    // streaming call takes file names and does not pass through that function.
    if (IsLargeFile(pszDataFileName))
      return WithSigningKey(hKeyContext, FileText(), false, [&](const CtxSigningKey& key) -> DWORD {
        FileInput envelope;
        if (!envelope.Read(pszEnvelopedFileName, false))
          return CtxFileFault(ReadText());
        const Blob encoded = envelope.AsBlob();
        BOOL bRecipient = FALSE;
        // Settled before the file operation starts, so a key that is no recipient is refused
        // without any output being begun.
        if (DWORD r = IsEnvelopedDataRecipient(&encoded, key.scope.key.Certificate(), &bRecipient, nullptr, nullptr))
          return CtxFail(DataText(), r);
        if (!bRecipient)
          return CtxFail(DataText(), OV_ERROR_NOT_A_RECIPIENT);
        return RunFileOperation([&](const FileReport& report) {
          // The envelope goes in by name, not as the blob read above, which served only the
          // recipient test.
          return EnvelopAppendLargeFile(key.scope.key.Key(), key.scope.key.Certificate(), pszDataFileName,
                                        pszEnvelopedFileName, pszOutputFileName, 0, pSender, report);
        });
      });
    FileInput data, envelope;
    // Both files are read before the key is asked for, so an unreadable file is reported ahead of
    // a bad handle.
    if (!data.Read(pszDataFileName, true) || !envelope.Read(pszEnvelopedFileName, true))
      return CtxFileFault(ReadText());
    // Declared outside the key frame so that the result outlives it: the key is needed only for
    // AppendBody, and the output is written after the frame has ended. A failure inside returns
    // before the output file is touched.
    AdapterBlob encoded;
    if (DWORD r = WithSigningKey(hKeyContext, FileText(), false, [&](const CtxSigningKey& key) {
          return AppendBody(key, data.AsBlob(), pSender, envelope.AsBlob(), &encoded.b);
        }))
      return r;
    return CtxWriteOutput(pszOutputFileName, encoded.b.data, encoded.b.length, WriteText());
  });
}
