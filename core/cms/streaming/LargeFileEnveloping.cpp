// ov: own unit (file-local names shared with other files)
#include "cms/streaming/LargeFileEnveloping.h"

#include <cstring>
#include <filesystem>

#include "SecureWipe.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/streaming/StreamVerification.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "keys/PrivateKeyOpening.h"

namespace {

// The PKCS #7 object identifier of SignedData. EnvelopAround writes it as the content type when
// the content is signed, and DevelopLargeFile compares with it to decide whether there is a
// signature to verify.
constexpr const char* kSignedDataType = "1.2.840.113549.1.7.2";

const char* EncryptText() { return OV_TEXT("Виникла помилка при зашифруванні файлу"); }
const char* DecryptText() { return OV_TEXT("Виникла помилка при розшифруванні файлу"); }
const char* ParseText() { return OV_TEXT("Виникла помилка при обробці файлу"); }
const char* InputReadText() { return OV_TEXT("Виникла помилка при зчитуванні вхідного файлу"); }
const char* WriteText() { return OV_TEXT("Виникла помилка при записі у вихідний файл"); }

// The block of the content cipher: the padded CBC kinds, else 1.
ULONGLONG CipherBlock(IPKIEnvelopedData* pEnvelope) {
  DWORD dwKind = 0;
  // An unreadable kind counts as a cipher without padding; it is not reported here.
  if (pEnvelope->GetContentEncryptionKind(&dwKind) != 0)
    return 1;
  if (dwKind == PKI_CIPHER_DES_EDE3)
    return 8;
  // A range test, so the AES kinds must keep consecutive values with 128 first and 256 last.
  if (dwKind >= PKI_CIPHER_AES128 && dwKind <= PKI_CIPHER_AES256)
    return 16;
  return 1;
}

// One piece through the envelope's running cipher, in place.
DWORD CipherPiece(IPKIEnvelopedData* pEnvelope, Blob* pPiece, bool bEncrypt) {
  SPKIFormats* pFormats = ThePKIFormats();
  // Each direction takes two calls in a fixed order: the piece is handed to the envelope, then the
  // cipher runs over it. The first call's code is passed on; the second only says yes or no, so
  // its failure becomes a format error.
  if (bEncrypt) {
    if (DWORD r = EncryptEnvelopedDataPiece(pEnvelope, pPiece))
      return r;
    return pFormats->EncryptEnvelopedDataContent(pEnvelope) ? 0 : OV_ERROR_DATA_FORMAT;
  }
  if (DWORD r = DecryptEnvelopedDataPiece(pEnvelope, pPiece))
    return r;
  return pFormats->DecryptEnvelopedDataContent(pEnvelope) ? 0 : OV_ERROR_DATA_FORMAT;
}

// The plain stream of an envelope gathered into pieces of 1 MiB (a
// multiple of every block), each encrypted and written as it fills; the
// last one padded when the cipher pads.
class EncryptingWriter {
 public:
  // Keeps references, so envelope, output and buffer must outlive the writer. The buffer needs
  // room for a full piece plus one block, because Finish adds the padding behind what is already
  // there.
  EncryptingWriter(IPKIEnvelopedData* pEnvelope, OutputFile& output, AdapterBlob& buffer, ULONGLONG qwBlock)
      : m_pEnvelope(pEnvelope), m_output(output), m_buffer(buffer), m_qwBlock(qwBlock) {}
  // FALSE with the report filled.
  BOOL Append(const BYTE* p, ULONGLONG n, const FileReport& report) {
    while (n != 0) {
      // Between calls m_qwFill stays below a full piece, so k is at least 1 and the loop ends.
      // With 1,048,000 bytes gathered and 1,000 coming, 576 fill the piece, it is flushed, and the
      // other 424 start the next.
      const ULONGLONG k = std::min(n, kFilePieceSize - m_qwFill);
      memcpy(m_buffer.b.data + m_qwFill, p, k);
      m_qwFill += k;
      p += k;
      n -= k;
      // Only full pieces are flushed from here, so the cipher sees whole blocks until the last
      // call.
      if (m_qwFill == kFilePieceSize && !Flush(report))
        return FALSE;
    }
    return TRUE;
  }
  // To be called once, after the last Append: it pads, and nothing may follow padding.
  BOOL Finish(const FileReport& report) {
    if (m_qwBlock > 1) {
      // Always adds 1 to a whole block. For a block of 8, 13 gathered bytes get three bytes of
      // value 3, and 16 get eight bytes of value 8. An empty stream becomes one block of padding,
      // which matches the length EnvelopAround announces.
      const ULONGLONG qwPad = m_qwBlock - m_qwFill % m_qwBlock;
      memset(m_buffer.b.data + m_qwFill, (int)qwPad, qwPad);
      m_qwFill += qwPad;
    }
    // Without padding the buffer may be empty here, when the stream was empty or ended exactly on
    // a piece; then there is nothing to write.
    return m_qwFill == 0 || Flush(report);
  }

 private:
  BOOL Flush(const FileReport& report) {
    Blob piece = {m_qwFill, m_buffer.b.data};
    // Repaints the window between pieces, since a long file keeps this thread from its messages.
    if (report.hWindow != nullptr)
      UpdateWindow(report.hWindow);
    if (DWORD r = CipherPiece(m_pEnvelope, &piece, true))
      return FailLibrary(report, EncryptText(), r);
    if (!m_output.Write(piece))
      return FailFile(report, kFileFaultOutput, WriteText());
    // Reset only once the piece is written. After a failure the callers give up the whole
    // operation.
    m_qwFill = 0;
    return TRUE;
  }

  IPKIEnvelopedData* m_pEnvelope;
  OutputFile& m_output;
  AdapterBlob& m_buffer;
  ULONGLONG m_qwBlock;
  ULONGLONG m_qwFill = 0;
};

// The plain stream of an envelope read back: the encrypted content
// decrypted 1 MiB at a time, the padding taken off the last piece (checked
// whole first). Bytes handed back (PushBack) come first again.
class DecryptingReader {
 public:
  // The input must already stand at the first encrypted byte; qwCount is the length of the
  // encrypted content, not of the file. The buffer has to hold one full piece.
  DecryptingReader(HANDLE hInput, ULONGLONG qwCount, IPKIEnvelopedData* pEnvelope, AdapterBlob& buffer,
                   ULONGLONG qwBlock, bool bUnpad)
      : m_hInput(hInput), m_qwLeft(qwCount), m_pEnvelope(pEnvelope), m_buffer(buffer), m_qwBlock(qwBlock),
        m_bUnpad(bUnpad) {}
  ~DecryptingReader() { ov::SecureWipe(m_pending.data(), m_pending.size()); }

  // The next bytes (valid until the next call), empty at the end.
  BOOL Next(Blob* pView, const FileReport& report) {
    *pView = {0, nullptr};
    if (!m_pending.empty()) {
      // The view handed out has to stay valid until the next call, so the bytes move to m_held
      // instead of being dropped. What m_held contained before is now in m_pending, and is wiped
      // and emptied.
      m_held.swap(m_pending);
      ov::SecureWipe(m_pending.data(), m_pending.size());
      m_pending.clear();
      *pView = {m_held.size(), m_held.data()};
      return TRUE;
    }
    // The end is an empty view with TRUE. Drain takes it as the normal finish, Take as a broken
    // structure.
    if (m_qwLeft == 0)
      return TRUE;
    const ULONGLONG qwNow = std::min(m_qwLeft, kFilePieceSize);
    if (report.hWindow != nullptr)
      UpdateWindow(report.hWindow);
    DWORD dwRead = 0;
    // A short read is an error as well: the header promised these bytes.
    if (!ReadFile(m_hInput, m_buffer.b.data, qwNow, &dwRead, nullptr) || dwRead != qwNow)
      return FailFile(report, kFileFaultInput, OV_TEXT("Виникла помилка при зчитуванні вихідного файлу"));
    Blob piece = {qwNow, m_buffer.b.data};
    if (DWORD r = CipherPiece(m_pEnvelope, &piece, false))
      return FailLibrary(report, DecryptText(), r);
    m_qwLeft -= qwNow;
    // Only the last piece carries padding. Pieces are whole multiples of the block, so the padding
    // is never split between two. A piece made of nothing but padding becomes empty, which rightly
    // reads as the end.
    if (m_qwLeft == 0 && m_bUnpad && !Unpad(&piece))
      return FailLibrary(report, DecryptText(), OV_ERROR_DATA_FORMAT);
    *pView = piece;
    return TRUE;
  }
  // Takes exactly n bytes, handing them to `sink` as they come; a stream
  // that ends first is a broken structure.
  template <class Sink>
  BOOL Take(ULONGLONG n, const FileReport& report, Sink sink) {
    while (n != 0) {
      Blob view;
      if (!Next(&view, report))
        return FALSE;
      if (view.length == 0)
        return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
      // The view may reach past what was asked for. If 10 bytes are wanted and 4,096 arrive, the
      // sink gets 10 and 4,086 are pushed back for the next reader.
      const ULONGLONG k = std::min(n, view.length);
      // A sink that returns FALSE has to fill the report itself; nothing is added here.
      if (!sink(view.data, k))
        return FALSE;
      if (k < view.length)
        PushBack(view.data + k, view.length - k);
      n -= k;
    }
    return TRUE;
  }
  // Hands every remaining piece to `sink` (which may shorten it).
  template <class Sink>
  BOOL Drain(const FileReport& report, Sink sink) {
    // The sink gets the view by reference and may move its start or cut its length.
    for (;;) {
      Blob view;
      if (!Next(&view, report))
        return FALSE;
      if (view.length == 0)
        return TRUE;
      if (!sink(view))
        return FALSE;
    }
  }
  void PushBack(const BYTE* p, ULONGLONG n) {
    // Copied first, because p may point into the piece buffer or m_held, which the next read
    // reuses. The returned bytes go in front of those already waiting: "DEF" pushed back while
    // "GH" waits reads as "DEFGH".
    std::vector<BYTE> rest(p, p + n);
    rest.insert(rest.end(), m_pending.begin(), m_pending.end());
    ov::SecureWipe(m_pending.data(), m_pending.size());
    m_pending.swap(rest);
  }

 private:
  // The padding of the CBC kinds: 1 to block bytes, all of its value.
  bool Unpad(Blob* pPiece) const {
    if (m_qwBlock <= 1)
      return true;
    // Encrypted whole blocks give whole blocks back, so any other length means damaged content.
    if (pPiece->length < m_qwBlock || pPiece->length % m_qwBlock != 0)
      return false;
    const BYTE n = pPiece->data[pPiece->length - 1];
    // Checked before the loop: a value above the block size could otherwise send it in front of
    // the piece's first byte.
    if (n == 0 || n > m_qwBlock)
      return false;
    // With a block of 8 and a 16-byte piece ending in 3, the last three bytes must all be 3, which
    // leaves 13.
    for (ULONGLONG i = 1; i <= n; ++i)
      if (pPiece->data[pPiece->length - i] != n)
        return false;
    pPiece->length -= n;
    return true;
  }

  HANDLE m_hInput;
  // Encrypted bytes not yet read; reaching 0 marks the last piece.
  ULONGLONG m_qwLeft;
  IPKIEnvelopedData* m_pEnvelope;
  AdapterBlob& m_buffer;
  ULONGLONG m_qwBlock;
  bool m_bUnpad;
  // m_pending is what Next gives out first; m_held backs the view it last gave out from there.
  std::vector<BYTE> m_pending, m_held;
};

// The body both enveloping roads share once the envelope is begun.
BOOL EnvelopAround(IPKIEnvelopedData* pEnvelope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                   const char* pszInput, const char* pszOutput, const LargeRecipients& recipients,
                   const LargeEnvelopeOptions& options, const Blob* pSignature, ULONGLONG qwSignatureOffset,
                   bool bPadded, const FileReport& report) {
  (void)pKey;
  (void)pCertificate;
  // Recipients have to be in place before the envelope is encoded below, since they are part of
  // the bytes written ahead of the content.
  for (const auto& recipient : recipients) {
    const DWORD r = options.bTyped ? AddEnvelopeRecipientOfType(pEnvelope, recipient.get(), options.dwRecipientType)
                                   : AddEnvelopeRecipient(pEnvelope, recipient.get());
    if (r != 0)
      return FailLibrary(report, EncryptText(), r);
  }
  if (options.bSign && pEnvelope->SetContentType(kSignedDataType) != 0)
    return FailLibrary(report, EncryptText(), OV_ERROR_DATA_FORMAT);
  ULONGLONG qwSize = 0;
  if (!GetFileSizeByName(pszInput, &qwSize))
    return FailFile(report, kFileFaultInput, OV_TEXT("Виникла помилка при визначенні розміру вхідного файлу"));
  // With a signature the plain stream is the signature's first part, the file, and the signature's
  // rest.
  const ULONGLONG qwPlain = qwSize + (pSignature != nullptr ? pSignature->length : 0);
  const ULONGLONG qwBlock = bPadded ? CipherBlock(pEnvelope) : 1;
  // The length stands in the header, which is written before anything is encrypted, so it must
  // equal what Finish will produce. For a block of 8, 20 plain bytes give (20 / 8 + 1) * 8 = 24,
  // and 16 also give 24, as a full block of padding is added.
  const ULONGLONG qwEncrypted = qwBlock > 1 ? (qwPlain / qwBlock + 1) * qwBlock : qwPlain;
  AdapterBlob first, second;
  // Encodes everything but the content: `first` goes before it and `second` after it.
  if (DWORD r = EncodeEnvelopedDataSplit(pEnvelope, qwEncrypted, &first.b, &second.b))
    return FailLibrary(report, EncryptText(), r);
  AdapterBlob buffer, piece;
  // Two buffers: the file is read into `piece`, while `buffer` gathers the plain stream, whose
  // piece borders shift by the signature's first part. Only `buffer` needs the extra block for
  // padding.
  if (!AllocatePiece(report.pFormats, buffer, qwBlock) || !AllocatePiece(report.pFormats, piece))
    return FailLibrary(report, EncryptText(), OV_ERROR_MEMORY);
  InputFile input;
  if (!input.Open(pszInput, report))
    return FALSE;
  OutputFile output;
  if (!output.Create(report.pFormats, pszOutput, {pszInput}))
    return FailFile(report, kFileFaultOutput, OV_TEXT("Виникла помилка при створенні вихідного файлу"));
  if (!output.Write(first.b))
    return FailFile(report, kFileFaultOutput, WriteText());
  EncryptingWriter writer(pEnvelope, output, buffer, qwBlock);
  // The bytes up to the offset are the SignedData's beginning; the file then lands where its
  // content belongs.
  if (pSignature != nullptr && !writer.Append(pSignature->data, qwSignatureOffset, report))
    return FALSE;
  BOOL bWritten = TRUE;
  const PieceFault fault = StreamFileContent(
      input.h, input.qwSize, piece, report.hWindow,
      [&](Blob* pPiece) -> DWORD {
        // A failed Append has filled the report already, so the code returned here only stops the
        // streaming.
        bWritten = writer.Append(pPiece->data, pPiece->length, report);
        return bWritten ? 0 : OV_ERROR_DATA_FORMAT;
      },
      nullptr, nullptr);
  // A read fault is the one case with no report yet; for the others below it must not be
  // overwritten.
  if (fault == PieceFault::Read)
    return FailFile(report, kFileFaultInput, InputReadText());
  if (fault != PieceFault::None || !bWritten)
    return FALSE;
  if (pSignature != nullptr &&
      !writer.Append(pSignature->data + qwSignatureOffset, pSignature->length - qwSignatureOffset, report))
    return FALSE;
  // The padding belongs to the encrypted content, so it is written before the envelope's closing
  // part.
  if (!writer.Finish(report))
    return FALSE;
  // The output is committed only here; each earlier failure returns without doing so.
  if (!output.Write(second.b) || !output.Commit())
    return FailFile(report, kFileFaultOutput, WriteText());
  return TRUE;
}

// The signature made first, split around the file's content, bare.
BOOL SignForEnvelope(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput, DWORD dwKind,
                     const LargeEnvelopeOptions& options, AdapterBlob& signature, ULONGLONG* pqwOffset,
                     const FileReport& report) {
  LargeSignOptions sign;
  // Not detached, yet bare: the structure is built for inner content that is left out, and the
  // offset says where it goes. The file is read here for the signature and again for encryption,
  // so it must not change in between.
  sign.bDetached = FALSE;
  sign.bBare = TRUE;
  sign.dwKind = dwKind;
  sign.bAddCertificate = options.bAddCertificate;
  sign.qwSignLevel = options.qwSignLevel;
  sign.qwHashKind = options.qwHashKind;
  sign.dwHashSize = options.dwHashSize;
  return SignFileStream(pKey, pCertificate, pszInput, &signature.b, pqwOffset, sign, nullptr, report);
}

}  // namespace

// Envelops a file for the national algorithms, signed first if asked. The signature is made
// complete before the envelope is begun, because its length counts towards the length in the
// envelope's header.
BOOL EnvelopLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput,
                      const char* pszOutput, const LargeRecipients& recipients, const LargeEnvelopeOptions& options,
                      const FileReport& report) {
  BeginFileReport(report);
  // Checked before signing, which would read the whole file.
  if (options.dwAlgorithm != ENVELOPE_ALGORITHM_GOST28147 && options.dwAlgorithm != ENVELOPE_ALGORITHM_DSTU7624)
    return FailLibrary(report, EncryptText(), OV_ERROR_BAD_PARAMETER);
  AdapterBlob signature;
  ULONGLONG qwOffset = 0;
  if (options.bSign && !SignForEnvelope(pKey, pCertificate, pszInput, kLargeSignNational, options, signature,
                                        &qwOffset, report))
    return FALSE;
  ov::RefHolder<IPKIEnvelopedData> envelope;
  if (DWORD r = BeginEnvelopedDataStream(pKey, pCertificate, envelope.out(), options.bAddCertificate,
                                         options.bDynamicKey, options.dwAlgorithm))
    return FailLibrary(report, EncryptText(), r);
  // FALSE for padding: the encrypted length equals the plain one. The signature blob stays alive
  // in this function until the writing is done.
  return EnvelopAround(envelope.get(), pKey, pCertificate, pszInput, pszOutput, recipients, options,
                       options.bSign ? &signature.b : nullptr, qwOffset, false, report);
}

// The same course as EnvelopLargeFile with an RSA signature and envelope. The private key is used
// only for the signature, and the content is padded if its cipher works in padded blocks.
BOOL EnvelopLargeFileRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput,
                         const char* pszOutput, const LargeRecipients& recipients,
                         const LargeEnvelopeOptions& options, const FileReport& report) {
  BeginFileReport(report);
  // A range test, so new RSA algorithms have to be numbered between these two.
  if (options.dwAlgorithm < ENVELOPE_ALGORITHM_RSA_FIRST || options.dwAlgorithm > ENVELOPE_ALGORITHM_RSA_LAST)
    return FailLibrary(report, EncryptText(), OV_ERROR_BAD_PARAMETER);
  AdapterBlob signature;
  ULONGLONG qwOffset = 0;
  if (options.bSign &&
      !SignForEnvelope(pKey, pCertificate, pszInput, kLargeSignRSA, options, signature, &qwOffset, report))
    return FALSE;
  ov::RefHolder<IPKIEnvelopedData> envelope;
  if (DWORD r = BeginEnvelopedDataStreamRSA(options.dwAlgorithm, pCertificate, envelope.out(),
                                            options.bAddCertificate))
    return FailLibrary(report, EncryptText(), r);
  return EnvelopAround(envelope.get(), pKey, pCertificate, pszInput, pszOutput, recipients, options,
                       options.bSign ? &signature.b : nullptr, qwOffset, true, report);
}

// Fills an envelope that has recipients but no content yet. The key is recovered as a recipient
// would do it, and the file is then encrypted under it, so whoever could open the empty envelope
// can open the result.
BOOL EnvelopAppendLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszData,
                            const char* pszEnvelope, const char* pszOutput, DWORD dwDevelopOption,
                            const Blob* pSenderCertificate, const FileReport& report) {
  BeginFileReport(report);
  SPKIFormats* pFormats = report.pFormats;
  AdapterBlob whole;
  // The envelope is read whole into memory; it is expected to hold no content.
  if (pszEnvelope == nullptr || !pFormats->ReadFileToBlob(pszEnvelope, &whole.b))
    return FailFile(report, kFileFaultInput, InputReadText());
  std::error_code ec;
  // The output may not be the envelope file itself. With the error code overload an output that
  // does not exist yet compares as different and does not throw.
  if (pszOutput == nullptr || std::filesystem::equivalent(pszOutput, pszEnvelope, ec))
    return FailFile(report, kFileFaultOutput, OV_TEXT("Виникла помилка при створенні вихідного файлу"));
  // The envelope's own faults are the input's, as their codes say.
  const auto fail = [&](DWORD dwCode) {
    // Takes the place of FailLibrary in the steps on the envelope, to report them as faults of the
    // input file.
    ReportFileOperationError(report.pdwKind, report.pdwCode, report.pszText, EncryptText(), kFileFaultInput, TRUE,
                             dwCode, report.bShow, report.hWindow);
    return FALSE;
  };
  ov::RefHolder<IPKIEnvelopedData> envelope;
  IPKICertificate* pSender = nullptr;
  // Whatever the reason for not opening, the caller gets the bad parameter code.
  if (OpenEnvelopedData(&whole.b, pKey, pCertificate, &pSender, envelope.out(), nullptr, pSenderCertificate,
                        dwDevelopOption) != 0)
    return fail(OV_ERROR_BAD_PARAMETER);
  ov::RefHolder<IPKICertificate> sender(pSender);
  char type[64] = {0};
  // Only plain data may be added: the file goes in as it is, without a signature around it.
  if (envelope->GetContentType(type, sizeof type) != 0 || strcmp(type, "1.2.840.113549.1.7.1") != 0)
    return fail(OV_ERROR_DATA_FORMAT);
  PKIBlob held = {0, nullptr};
  const DWORD got = envelope->GetEncryptedContent(&held);
  // Absent content and content of length 0 both count as empty. Content that is there gives the
  // bad parameter code, and a failure to read it the format code.
  const bool bEmpty = got == PKI_E_ABSENT || (got == 0 && held.length == 0);
  if (got == 0)
    pFormats->FreeBlob(&held);
  if (!bEmpty)
    return fail(got == 0 ? OV_ERROR_BAD_PARAMETER : OV_ERROR_DATA_FORMAT);
  if (!pFormats->PrepareEnvelopedDataForAppend(envelope.get()))
    return fail(OV_ERROR_DATA_FORMAT);
  LargeEnvelopeOptions options;
  // No recipients and no signature are added, as the envelope brings its own recipients. Padding
  // is allowed, and CipherBlock decides by the envelope's cipher whether there is any.
  return EnvelopAround(envelope.get(), pKey, pCertificate, pszData, pszOutput, {}, options, nullptr, 0, true,
                       report);
}

namespace {

// The signed content of an envelope: its SignedData's head parsed from the
// first decrypted bytes, the content to the output, the rest of the
// SignedData decoded, and the content verified (read back from the output
// when it came inside the SignedData).
BOOL DevelopSigned(DecryptingReader& reader, OutputFile& output, LargeSignInfo* pHolder, const FileReport& report,
                   bool* pbVerified) {
  std::vector<BYTE> head;
  // Wipes the decrypted head on every way out of the function.
  struct Wipe {
    std::vector<BYTE>& v;
    ~Wipe() { ov::SecureWipe(v.data(), v.size()); }
  } wipe{head};
  SignedDataHead layout;
  ULONGLONG qwInfo = 0;
  for (;;) {
    Blob view;
    if (!reader.Next(&view, report))
      return FALSE;
    // An empty view means the stream ended before the head was complete. The limit, four pieces or
    // 4 MiB, keeps a head that never becomes readable from filling the memory.
    if (view.length == 0 || head.size() + view.length > 4 * kFilePieceSize)
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
    head.insert(head.end(), view.data, view.data + view.length);
    // Parsed again from the start after each piece, as the head may be cut anywhere. The offsets
    // in `layout` count from behind this outer header, which is why qwInfo is added to them below.
    qwInfo = SignedContentInfoHeaderLength(head.data(), head.size());
    if (ReadSignedDataHead(head.data() + qwInfo, head.size() - qwInfo, &layout))
      break;
  }
  ov::RefHolder<IPKISignedData> decoded;
  SPKIFormats* pFormats = report.pFormats;
  const ULONGLONG qwEnd = qwInfo + layout.qwEnd;
  if (layout.bAbsent) {
    // The data follows the SignedData: the whole structure first.
    if (head.size() < qwEnd &&
        !reader.Take(qwEnd - head.size(), report, [&](const BYTE* p, ULONGLONG n) {
          head.insert(head.end(), p, p + n);
          return TRUE;
        }))
      return FALSE;
    const Blob whole = {layout.qwEnd, head.data() + qwInfo};
    if (!pFormats->DecodeSignedDataAny(1, &whole, decoded.out(), nullptr, nullptr))
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
    // What was read beyond the structure is the start of the data. If it ends at 3,000 and the
    // first piece was 1,048,576 bytes, 1,045,576 go back.
    if (head.size() > qwEnd)
      reader.PushBack(head.data() + qwEnd, head.size() - qwEnd);
  } else {
    const ULONGLONG qwContent = qwInfo + layout.qwContent;
    // Content bytes read along with the head go back, so that the Take below starts at the
    // content's first byte. This has to come before the resize, which cuts them off.
    if (head.size() > qwContent)
      reader.PushBack(head.data() + qwContent, head.size() - qwContent);
    head.resize(qwContent);
    if (!reader.Take(layout.qwContentLength, report, [&](const BYTE* p, ULONGLONG n) {
          return output.Write(p, n) ? TRUE : FailFile(report, kFileFaultOutput, WriteText());
        }))
      return FALSE;
    std::vector<BYTE> tail;
    // What is left after the content: with the end at 5,000, the content at 100 and 4,000 bytes
    // long, 900 bytes of certificates and signers remain.
    if (!reader.Take(layout.qwEnd - layout.qwContent - layout.qwContentLength, report,
                     [&](const BYTE* p, ULONGLONG n) {
                       tail.insert(tail.end(), p, p + n);
                       return TRUE;
                     }))
      return FALSE;
    // Head and tail are decoded together without the content, so its size does not matter for
    // memory.
    const Blob headPart = {layout.qwContent, head.data() + qwInfo}, tailPart = {tail.size(), tail.data()};
    if (!DecodeSignedDataAroundContent(pFormats, &headPart, &tailPart, decoded.out()))
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  }
  IPKICertificate* pSigner = nullptr;
  uint32_t dwIsTimeStamp = 0;
  SYSTEMTIME time = {};
  IPKISignedData* pVerifier = decoded.get();
  if (DWORD r = VerifyDataStreamBegin(nullptr, &pSigner, &dwIsTimeStamp, &time, &pVerifier, 0, nullptr, FALSE,
                                      FALSE))
    return FailLibrary(report, InputReadText(), r);
  ov::RefHolder<IPKICertificate> signer(pSigner);
  if (layout.bAbsent) {
    // One pass: each piece goes into the running check, then to the output.
    if (!reader.Drain(report, [&](Blob& view) -> BOOL {
          if (DWORD r = VerifyDataStreamContinue(decoded.get(), &view))
            return FailLibrary(report, DecryptText(), r);
          return output.Write(view) ? TRUE : FailFile(report, kFileFaultOutput, WriteText());
        }))
      return FALSE;
  } else {
    // The content is in the output already: read back and verified.
    AdapterBlob buffer;
    if (!AllocatePiece(report.pFormats, buffer))
      return FailLibrary(report, DecryptText(), OV_ERROR_MEMORY);
    DWORD dwCode = 0;
    // Writing left the file pointer at the end of the content.
    if (SetFilePointer(output.Handle(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
      return FailFile(report, kFileFaultOutput, WriteText());
    const PieceFault fault = StreamFileContent(
        output.Handle(), layout.qwContentLength, buffer, report.hWindow,
        [&](Blob* pPiece) { return VerifyDataStreamContinue(decoded.get(), pPiece); }, nullptr, &dwCode);
    // A read fault here is the output file's, as that is what is being read back.
    if (fault == PieceFault::Read)
      return FailFile(report, kFileFaultOutput, WriteText());
    if (fault != PieceFault::None)
      return FailLibrary(report, DecryptText(), dwCode);
    // Whatever the envelope holds after the SignedData is decrypted too.
    if (!reader.Drain(report, [](Blob&) { return TRUE; }))
      return FALSE;
  }
  // The signature is decided only here, when all content is already written. A failure makes
  // DevelopLargeFile return before its Commit.
  if (DWORD r = VerifyDataStreamEnd(decoded.get()))
    return FailLibrary(report, DecryptText(), r);
  pHolder->info.isFilled = FillSignInfoRecord(&pHolder->info, signer.get(), TRUE, dwIsTimeStamp, &time) ? 1 : 0;
  *pbVerified = true;
  return TRUE;
}

}  // namespace

BOOL DevelopLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput,
                      const char* pszOutput, LargeSignInfo* pInfo, const LargeDevelopOptions& options,
                      const FileReport& report) {
  BeginFileReport(report);
  // Stands in when the caller wants no information, so the code below has one record to fill in
  // either case.
  LargeSignInfo local;
  LargeSignInfo* pHolder = pInfo != nullptr ? pInfo : &local;
  // Cleared at once, so that a failure leaves no record that looks filled.
  pHolder->info.isFilled = 0;
  InputFile input;
  if (!input.Open(pszInput, report))
    return FALSE;
  ov::RefHolder<IPKIEnvelopedData> envelope;
  LargeFileLayout layout;
  if (!ReadEnvelopedFileHeaderPart(input.h, input.qwSize, envelope.out(), &layout, report))
    return FALSE;
  const ULONGLONG qwCount = layout.ContentCount(input.qwSize);
  // The reader starts from the file's current position, so it has to be at the content now.
  if (!input.Seek(layout.ContentStart()))
    return FailFile(report, kFileFaultInput, InputReadText());
  BOOL bRecipient = FALSE;
  ov::RefHolder<IPKICertificate> other;
  if (DWORD r = IsEnvelopedDataRecipient(nullptr, pCertificate, &bRecipient, other.out(), envelope.get()))
    return FailLibrary(report, DecryptText(), r);
  if (!bRecipient)
    return FailLibrary(report, DecryptText(), OV_ERROR_NOT_A_RECIPIENT);
  IPKICertificate* pOwn = pCertificate;
  if (other) {
    // Another certificate of the key answers only for a key on a device.
    if (!IsPrivateKeyOnDevice(pKey))
      return FailLibrary(report, DecryptText(), OV_ERROR_NOT_A_RECIPIENT);
    // The certificate found in the envelope replaces the caller's for opening it.
    pOwn = other.get();
  }
  IPKICertificate* pSender = nullptr;
  IPKIEnvelopedData* pOpened = envelope.get();
  BOOL bDynamicKey = FALSE;
  // The envelope is already decoded from the header, so no blob is passed and pOpened names the
  // one to work on.
  if (DWORD r = OpenEnvelopedData(nullptr, pKey, pOwn, &pSender, &pOpened, &bDynamicKey, options.pSenderCertificate,
                                  options.dwDevelopOption))
    return FailLibrary(report, DecryptText(), r);
  ov::RefHolder<IPKICertificate> sender(pSender);
  BOOL bKeyMode = FALSE;
  char type[64] = {0};
  if (!EnvelopeKeyMode(envelope.get(), &bKeyMode) || envelope->GetContentType(type, sizeof type) != 0)
    return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  const bool bSigned = strcmp(type, kSignedDataType) == 0;
  const ULONGLONG qwBlock = CipherBlock(envelope.get());
  OutputFile output;
  // The last argument is set for signed content, which DevelopSigned may read back through the
  // same handle.
  if (!output.Create(report.pFormats, pszOutput, {pszInput}, bSigned ? TRUE : FALSE))
    return FailFile(report, kFileFaultOutput, OV_TEXT("Виникла помилка при відкритті вихідного файлу"));
  AdapterBlob buffer;
  if (!AllocatePiece(report.pFormats, buffer))
    return FailLibrary(report, DecryptText(), OV_ERROR_MEMORY);
  DecryptingReader reader(input.h, qwCount, envelope.get(), buffer, qwBlock, bKeyMode != FALSE);
  bool bVerified = false;
  if (bSigned) {
    if (!DevelopSigned(reader, output, pHolder, report, &bVerified))
      return FALSE;
  } else {
    DWORD dwKind = 0;
    // Looked at for this one cipher only, and only in the first piece, where a wrapping header
    // would be.
    bool bFirst = envelope->GetContentEncryptionKind(&dwKind) == 0 && dwKind == PKI_CIPHER_GOST28147;
    if (!reader.Drain(report, [&](Blob& view) -> BOOL {
      if (bFirst) {
        // Key-agreement envelopes may wrap their data in an OCTET STRING
        // that spans the whole content.
        bFirst = false;
        if (view.length >= 2 && view.data[0] == 0x04) {
          // Reads the DER length. For 04 82 10 00 the low bits give k = 2 length bytes, the length
          // is 0x1000 = 4,096 and the header takes 4 bytes. The loop stops at the end of the view
          // if k claims more.
          ULONGLONG qwLength = view.data[1], qwHeader = 2;
          if (qwLength & 0x80) {
            const ULONGLONG k = qwLength & 0x7F;
            qwLength = 0;
            for (ULONGLONG i = 0; i < k && 2 + i < view.length; ++i)
              qwLength = (qwLength << 8) | view.data[2 + i];
            qwHeader += k;
          }
          // The header is dropped only if it accounts for the whole content, 4 + 4,096 = 4,100 in
          // that example. Data that merely begins with 0x04 is written unchanged.
          if (qwHeader <= view.length && qwHeader + qwLength == qwCount) {
            view.data += qwHeader;
            view.length -= qwHeader;
          }
        }
      }
      return output.Write(view) ? TRUE : FailFile(report, kFileFaultOutput, WriteText());
        }))
      return FALSE;
  }
  // Reached only after all content is decrypted and written and, if signed, verified.
  if (!output.Commit())
    return FailFile(report, kFileFaultOutput, WriteText());
  pHolder->dwWords[0] = bVerified ? 1 : 0;
  pHolder->dwWords[1] = 1;
  // Without a signature the record describes the envelope's sender and has no time.
  if (!bVerified && sender)
    pHolder->info.isFilled = FillSignInfoRecord(&pHolder->info, sender.get(), FALSE, FALSE, nullptr) ? 1 : 0;
  if (options.bShowSignInfo && pHolder->info.isFilled)
    ShowSignInfoDialog(&pHolder->info, 1, pHolder->dwWords, report.hWindow);
  // Only the local record is freed, after the dialog has shown it. One the caller passed in stays
  // filled for the caller to free.
  if (pHolder == &local && local.info.isFilled)
    FreeSignInfoRecord(&local.info);
  return TRUE;
}
