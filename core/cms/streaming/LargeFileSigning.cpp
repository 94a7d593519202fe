// ov: own unit (file-local names shared with other files)
#include "cms/streaming/LargeFileSigning.h"

#include <cstring>

#include "RefHolder.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/Signers.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/streaming/StreamSigning.h"
#include "cms/streaming/StreamVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "cms/signing/SigningExportFrame.h"
#include "frame/GUIDialogs.h"

namespace {

// Signs and verifies large files one piece at a time, so a content never has to be held in memory
// whole. An enclosed signature takes two passes: the first hashes the content and yields an
// encoding with the offset where the content belongs, the second copies the content between the
// two parts of that encoding. A detached signature needs the first pass alone, and its encoding is
// written as it stands. Files that are already signed have their structure read first, which tells
// where the content starts and how long it is. Outputs are committed as the last step, after the
// writing and any verification have succeeded.
const char* SignText() { return OV_TEXT("Виникла помилка при підписі файлу"); }
const char* VerifyText() { return OV_TEXT("Виникла помилка при перевірці підпису файлу"); }
const char* InputReadText() { return OV_TEXT("Виникла помилка при зчитуванні вхідного файлу"); }
const char* DataReadText() { return OV_TEXT("Виникла помилка при зчитуванні вихідного файлу"); }
const char* CreateText() { return OV_TEXT("Виникла помилка при створенні вихідного файлу"); }
const char* WriteText() { return OV_TEXT("Виникла помилка при записі у вихідний файл"); }

// The stream signer steps of one signature kind.
struct SignerSteps {
  // One of the kLargeSign values. The switches below treat whatever is neither national nor RSA as
  // ECDSA, so the kind has to be checked before the steps are made, as SignFileStream does.
  DWORD dwKind;
  // Both hash fields reach the national calls alone; the RSA and ECDSA steps ignore them.
  ULONGLONG qwHashKind;
  DWORD dwHashSize;

  // Starts a first signature on a new SignedData, handed out through pp. Continue and one of the
  // two End steps must then get the same object and use the same kind.
  DWORD Begin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData** pp) const {
    switch (dwKind) {
      case kLargeSignNational: return SignDataStreamBegin(pKey, pCertificate, pp, qwHashKind, dwHashSize);
      case kLargeSignRSA: return SignDataRSAStreamBegin(pKey, pCertificate, pp);
      default: return SignDataECDSAStreamBegin(pKey, pCertificate, pp);
    }
  }
  // Starts a further signature on top of an encoded earlier one. This serves detached signatures,
  // where the previous signature is small enough to be passed as a blob.
  DWORD BeginOn(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pPrevious,
                IPKISignedData** pp) const {
    switch (dwKind) {
      case kLargeSignNational:
        return AppendSignStreamBegin(pKey, pCertificate, pPrevious, pp, qwHashKind, dwHashSize);
      case kLargeSignRSA: return AppendSignRSAStreamBegin(pKey, pCertificate, pPrevious, pp);
      default: return AppendSignECDSAStreamBegin(pKey, pCertificate, pPrevious, pp);
    }
  }
  // Starts a further signature on a SignedData already decoded from the head of a signed file, so
  // p is changed in place and no new object is returned.
  DWORD BeginOnSignedData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData* p) const {
    switch (dwKind) {
      case kLargeSignNational:
        return AppendSignStreamBeginOnSignedData(pKey, pCertificate, p, qwHashKind, dwHashSize);
      case kLargeSignRSA: return AppendSignRSAStreamBeginOnSignedData(pKey, pCertificate, p);
      default: return AppendSignECDSAStreamBeginOnSignedData(pKey, pCertificate, p);
    }
  }
  DWORD Continue(IPKISignedData* p, const Blob* pPiece) const {
    switch (dwKind) {
      case kLargeSignNational: return SignDataStreamContinue(p, pPiece);
      case kLargeSignRSA: return SignDataRSAStreamContinue(p, pPiece);
      default: return SignDataECDSAStreamContinue(p, pPiece);
    }
  }
  // Ends a signature that stands apart from its data: pOut gets the complete encoding.
  DWORD End(IPKISignedData* p, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, Blob* pOut,
            const LargeSignOptions& o) const {
    switch (dwKind) {
      case kLargeSignNational:
        return SignDataStreamEnd(p, pKey, pCertificate, pOut, o.bAddCertificate, o.qwSignLevel, FALSE, FALSE,
                                 qwHashKind, dwHashSize);
      case kLargeSignRSA:
        return SignDataRSAStreamEnd(p, pKey, pCertificate, pOut, o.bAddCertificate, o.qwSignLevel, FALSE, FALSE);
      default:
        return SignDataECDSAStreamEnd(p, pKey, pCertificate, pOut, o.bAddCertificate, o.qwSignLevel, FALSE, FALSE);
    }
  }
  // Ends a signature that encloses its content without having the content at hand. The encoding is
  // built for qwLength content bytes but leaves them out, and pqwOffset tells where in pOut they
  // belong. qwLength must equal the number of bytes fed through Continue, or the lengths in the
  // encoding would not match the file.
  DWORD EndSplit(IPKISignedData* p, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwLength,
                 Blob* pOut, ULONGLONG* pqwOffset, const LargeSignOptions& o) const {
    switch (dwKind) {
      case kLargeSignNational:
        return SignDataStreamEndSplit(p, pKey, pCertificate, qwLength, pOut, pqwOffset, o.bAddCertificate, o.bBare,
                                      o.qwSignLevel, qwHashKind, dwHashSize);
      case kLargeSignRSA:
        return SignDataRSAStreamEndSplit(p, pKey, pCertificate, qwLength, pOut, pqwOffset, o.bAddCertificate,
                                         o.bBare, o.qwSignLevel);
      default:
        return SignDataECDSAStreamEndSplit(p, pKey, pCertificate, qwLength, pOut, pqwOffset, o.bAddCertificate,
                                           o.bBare, o.qwSignLevel);
    }
  }
};

// Opens the signed file and finds its content: the structure is read and
// released, the file stands at the content. FALSE (reported) when there is
// none.
BOOL OpenSignedContent(InputFile& input, const char* pszFile, ULONGLONG* pqwCount, const FileReport& report,
                       const char* pszNoContentText, DWORD dwNoContentKind) {
  if (!input.Open(pszFile, report))
    return FALSE;
  // Needed only to read the layout; the holder releases it on return, while the open input stays
  // with the caller.
  ov::RefHolder<IPKISignedData> decoded;
  LargeFileLayout layout;
  if (!ReadSignedFileHeaderPart(input.h, input.qwSize, decoded.out(), &layout, report))
    return FALSE;
  *pqwCount = layout.ContentCount(input.qwSize);
  // A count of zero means the file carries a signature without content, which this caller cannot
  // use. The seek leaves the file where StreamFileContent is to start reading.
  if (*pqwCount == 0 || !input.Seek(layout.ContentStart())) {
    // The caller chooses whether a missing content counts as a library error with a code or as a
    // fault of one of the files.
    if (dwNoContentKind == kFileFaultLibrary)
      return FailLibrary(report, pszNoContentText, OV_ERROR_DATA_FORMAT);
    return FailFile(report, dwNoContentKind, pszNoContentText);
  }
  return TRUE;
}

// Copies the content of the input (at its position) into the output,
// between the encoding's two parts.
BOOL WriteSpliced(InputFile& input, ULONGLONG qwCount, OutputFile& output, const Blob* pEncoding,
                  ULONGLONG qwOffset, const FileReport& report, const char* pszMemoryText) {
  // Checked before the subtraction below, which is unsigned: with a length of 1000 and an offset
  // of 1001 it would wrap to a huge size. An offset equal to the length is accepted and leaves an
  // empty second part.
  if (qwOffset > pEncoding->length)
    return FailLibrary(report, pszMemoryText, OV_ERROR_DATA_FORMAT);
  // For an encoding of 1000 bytes with offset 60, the output is bytes 0 to 59, then the qwCount
  // content bytes, then the remaining 940. Both parts point into pEncoding, which stays the owner
  // of the memory.
  const Blob first = {qwOffset, pEncoding->data};
  const Blob rest = {pEncoding->length - qwOffset, pEncoding->data + qwOffset};
  if (!output.Write(first))
    return FailFile(report, kFileFaultOutput, WriteText());
  AdapterBlob buffer;
  if (!AllocatePiece(report.pFormats, buffer))
    return FailLibrary(report, pszMemoryText, OV_ERROR_MEMORY);
  // The empty step means the pieces are copied unprocessed. No step can fail then, so a fault
  // other than reading is reported as a write fault.
  switch (StreamFileContent(input.h, qwCount, buffer, report.hWindow, PieceStep(), output.Handle(), nullptr)) {
    case PieceFault::None: break;
    case PieceFault::Read: return FailFile(report, kFileFaultInput, DataReadText());
    default: return FailFile(report, kFileFaultOutput, WriteText());
  }
  if (!output.Write(rest))
    return FailFile(report, kFileFaultOutput, WriteText());
  return TRUE;
}

}  // namespace

// Makes the signature only and writes no file. There are three ways in: a new signature over
// pszInput, a further detached signature over pszInput based on pPrevious, or a further signature
// inside the signed file pszInput. On success the caller owns pSignature; for a detached one the
// content offset stays 0.
BOOL SignFileStream(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput, Blob* pSignature,
                    ULONGLONG* pqwContentOffset, const LargeSignOptions& options, const Blob* pPrevious,
                    const FileReport& report) {
  BeginFileReport(report);
  *pqwContentOffset = 0;
  *pSignature = {0, nullptr};
  // An explicit kind wins over the bRSA flag: with dwKind 0 and bRSA set the kind is RSA, with
  // dwKind 0 and bRSA clear it is national, and with any other dwKind bRSA is not looked at.
  const DWORD dwKind = options.dwKind != 0 ? options.dwKind : options.bRSA ? kLargeSignRSA : kLargeSignNational;
  if (dwKind != kLargeSignNational && dwKind != kLargeSignRSA && dwKind != kLargeSignECDSA)
    return FailLibrary(report, SignText(), OV_ERROR_BAD_PARAMETER);
  const SignerSteps steps = {dwKind, options.qwHashKind, options.dwHashSize};
  ov::RefHolder<IPKISignedData> signer;
  const bool bIntoSignedFile = options.bAppend && !options.bDetached;
  // A signer that does not depend on the file is begun before the file is opened, so a key or
  // certificate refused here costs no reading. When signing into a signed file nothing is begun
  // yet, because its SignedData must first be read.
  if (!options.bAppend) {
    if (DWORD r = steps.Begin(pKey, pCertificate, signer.out()))
      return FailLibrary(report, SignText(), r);
  } else if (options.bDetached) {
    if (pPrevious == nullptr)
      return FailLibrary(report, SignText(), OV_ERROR_BAD_PARAMETER);
    if (DWORD r = steps.BeginOn(pKey, pCertificate, pPrevious, signer.out()))
      return FailLibrary(report, SignText(), r);
  }
  InputFile input;
  if (!input.Open(pszInput, report))
    return FALSE;
  AdapterBlob buffer;
  if (!AllocatePiece(report.pFormats, buffer))
    return FailLibrary(report, SignText(), OV_ERROR_MEMORY);
  // For plain data the whole file is signed; the count is replaced below when only a part of the
  // file is content.
  ULONGLONG qwCount = input.qwSize;
  if (bIntoSignedFile) {
    LargeFileLayout layout;
    // Here the signer comes from the file itself, with its earlier signatures, in place of one
    // made by Begin or BeginOn.
    if (!ReadSignedFileHeaderPart(input.h, input.qwSize, signer.out(), &layout, report))
      return FALSE;
    if (DWORD r = steps.BeginOnSignedData(pKey, pCertificate, signer.get()))
      return FailLibrary(report, SignText(), r);
    // Only the enclosed content is hashed, not the encoding around it. An empty content is
    // refused, since there would be nothing for the new signature to cover.
    qwCount = layout.ContentCount(input.qwSize);
    if (qwCount == 0 || !input.Seek(layout.ContentStart()))
      return FailFile(report, kFileFaultInput, SignText());
  }
  DWORD dwCode = 0;
  // The pieces are hashed and not written, hence the null output handle. An error code returned by
  // the step comes back in dwCode and is reported after the read fault has been ruled out.
  const PieceFault fault = StreamFileContent(
      input.h, qwCount, buffer, report.hWindow,
      [&](Blob* pPiece) { return steps.Continue(signer.get(), pPiece); }, nullptr, &dwCode);
  if (fault == PieceFault::Read)
    return FailFile(report, kFileFaultInput, InputReadText());
  if (fault != PieceFault::None)
    return FailLibrary(report, SignText(), dwCode);
  input.Close();
  // EndSplit gets the very count that was streamed, so the content copied later fits the encoded
  // lengths exactly.
  const DWORD r = options.bDetached
                      ? steps.End(signer.get(), pKey, pCertificate, pSignature, options)
                      : steps.EndSplit(signer.get(), pKey, pCertificate, qwCount, pSignature, pqwContentOffset,
                                       options);
  if (r != 0) {
    // After a failure the caller gets FALSE and has no signature to release, so anything the end
    // step left is freed here.
    report.pFormats->FreeBlob(pSignature);
    return FailLibrary(report, SignText(), r);
  }
  return TRUE;
}

// The meaning of pszPrevious depends on the mode: for a detached append it is the earlier
// signature, for an enclosed append it is the signed file that holds the content, and without
// bAppend it is not read.
BOOL SignLargeFile(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszInput, const char* pszOutput,
                   const char* pszPrevious, const LargeSignOptions& options, const FileReport& report) {
  BeginFileReport(report);
  AdapterBlob previous;
  if (options.bAppend && options.bDetached) {
    if (pszPrevious == nullptr || !report.pFormats->ReadFileToBlob(pszPrevious, &previous.b))
      return FailFile(report, kFileFaultInput, OV_TEXT("Виникла помилка при зчитуванні попереднього підпису з файлу"));
  }
  // In an enclosed append the data comes out of the signed file and pszInput is not used at all.
  const char* pszStreamed = options.bAppend && !options.bDetached ? pszPrevious : pszInput;
  AdapterBlob signature;
  ULONGLONG qwOffset = 0;
  // First pass. For an enclosed signature the same file is opened and read again below, so it must
  // not change between the two passes.
  if (!SignFileStream(pKey, pCertificate, pszStreamed, &signature.b, &qwOffset, options,
                      options.bAppend && options.bDetached ? &previous.b : nullptr, report))
    return FALSE;
  if (options.bDetached) {
    OutputFile output;
    if (!output.Create(report.pFormats, pszOutput, {pszInput, pszPrevious}) || !output.Write(signature.b) ||
        !output.Commit())
      return FailFile(report, kFileFaultOutput, OV_TEXT("Виникла помилка при записі підпису у вихідний файл"));
    return TRUE;
  }
  // The detached case has returned by now, so bAppend alone tells that the source is a signed file
  // whose content has to be cut out.
  return WriteSignedFileWithContent(pszStreamed, pszOutput, &signature.b, qwOffset, options.bAppend, report);
}

// Second pass: joins a split encoding with the content of pszSource. pSignature must have been
// built for exactly the content length found here.
BOOL WriteSignedFileWithContent(const char* pszSource, const char* pszOutput, const Blob* pSignature,
                                ULONGLONG qwContentOffset, BOOL bAppend, const FileReport& report) {
  InputFile input;
  ULONGLONG qwCount = 0;
  if (bAppend) {
    // The old encoding and its signatures are skipped, as the new encoding already carries them;
    // copying the whole file would nest one signed file inside the other.
    if (!OpenSignedContent(input, pszSource, &qwCount, report, InputReadText(), kFileFaultInput))
      return FALSE;
  } else {
    if (!input.Open(pszSource, report))
      return FALSE;
    // A plain file is copied from its first byte to its last, and unlike a signed source it may be
    // empty.
    qwCount = input.qwSize;
  }
  OutputFile output;
  if (!output.Create(report.pFormats, pszOutput, {pszSource}))
    return FailFile(report, kFileFaultOutput, CreateText());
  if (!WriteSpliced(input, qwCount, output, pSignature, qwContentOffset, report, SignText()))
    return FALSE;
  if (!output.Commit())
    return FailFile(report, kFileFaultOutput, WriteText());
  return TRUE;
}

// pszDataFile has two roles: for a detached signature it is the data that was signed and must be
// readable, for a signed file with content it is where the content goes if bWriteData is set.
BOOL VerifyLargeFile(const char* pszSignFile, const char* pszDataFile, LargeSignInfo* pInfo,
                     const LargeVerifyOptions& options, const FileReport& report) {
  BeginFileReport(report);
  LargeSignInfo local;
  // The record is filled even when the caller wants none, because the dialog may need it; the
  // local one then stands in.
  LargeSignInfo* pHolder = pInfo != nullptr ? pInfo : &local;
  // Cleared before anything can fail, so a caller never takes an old record for the result of a
  // failed verification.
  pHolder->info.isFilled = 0;
  ULONGLONG qwSignSize = 0;
  if (!GetFileSizeByName(pszSignFile, &qwSignSize))
    return FailFile(report, kFileFaultInput, OV_TEXT("Виникла помилка при визначенні розміру вхідного файлу"));
  InputFile signedFile, data;
  InputFile* pContent = &data;
  ULONGLONG qwCount = 0;
  AdapterBlob signature;
  ov::RefHolder<IPKISignedData> verifier;
  // The size of the file makes the first choice: below kLargeFileSize it is treated as a detached
  // signature and not searched for content. From that size on its structure is read, and it still
  // counts as detached if no content is found.
  bool bDetached = qwSignSize < kLargeFileSize;
  if (!bDetached) {
    if (!signedFile.Open(pszSignFile, report))
      return FALSE;
    LargeFileLayout layout;
    if (!ReadSignedFileHeaderPart(signedFile.h, signedFile.qwSize, verifier.out(), &layout, report))
      return FALSE;
    qwCount = layout.ContentCount(signedFile.qwSize);
    if (qwCount != 0) {
      if (!signedFile.Seek(layout.ContentStart()))
        return FailFile(report, kFileFaultInput, DataReadText());
      pContent = &signedFile;
    } else {
      // A signature alone, however large: over the data file.
      bDetached = true;
      signedFile.Close();
    }
  }
  if (bDetached) {
    if (!data.Open(pszDataFile, report, OV_TEXT("Виникла помилка при визначенні розміру вихідного файлу"),
                   DataReadText()))
      return FALSE;
    qwCount = data.qwSize;
    // A large signature was already decoded into the verifier while looking for content, so only a
    // small one is read whole here.
    if (!verifier && !report.pFormats->ReadFileToBlob(pszSignFile, &signature.b))
      return FailFile(report, kFileFaultInput, InputReadText());
  }
  // The content of a signed file goes to the data file only when asked;
  // a data file that exists already is compared, never replaced.
  OutputFile output;
  InputFile existing;
  // An empty name counts as no name, and then the content is verified without being written.
  const bool bWrite = !bDetached && options.bWriteData && pszDataFile != nullptr && pszDataFile[0] != 0;
  bool bCompare = false;
  if (bWrite) {
    ULONGLONG qwExisting = 0;
    if (GetFileSizeByName(pszDataFile, &qwExisting)) {
      // Different sizes cannot hold the same content, so this fails before any hashing. With equal
      // sizes the bytes are compared during the verification pass.
      if (qwExisting != qwCount || !existing.Open(pszDataFile, report))
        return FailFile(report, kFileFaultOutput, OV_TEXT("Виникла помилка при відкритті вихідного файлу"));
      bCompare = true;
    } else if (!output.Create(report.pFormats, pszDataFile, {pszSignFile})) {
      return FailFile(report, kFileFaultOutput, OV_TEXT("Виникла помилка при відкритті вихідного файлу"));
    }
  }
  IPKICertificate* pCertificate = nullptr;
  uint32_t dwIsTimeStamp = 0;
  SYSTEMTIME time = {};
  // Passed in and out: it either brings the SignedData decoded from the file, with no blob given,
  // or is null and receives the one made from the signature blob.
  IPKISignedData* pVerifier = verifier.get();
  if (DWORD r = VerifyDataStreamBegin(verifier ? nullptr : &signature.b, &pCertificate, &dwIsTimeStamp, &time,
                                      &pVerifier, options.dwSignerIndex, options.pTime, options.bOffline,
                                      options.bSecondOption))
    return FailLibrary(report, VerifyText(), r);
  // Only an object made by the call is taken over. One that came from the file is already held,
  // and holding it a second time would release it twice.
  if (!verifier)
    verifier = ov::RefHolder<IPKISignedData>(pVerifier);
  ov::RefHolder<IPKICertificate> certificate(pCertificate);
  AdapterBlob buffer, other;
  if (!AllocatePiece(report.pFormats, buffer) || (bCompare && !AllocatePiece(report.pFormats, other)))
    return FailLibrary(report, VerifyText(), OV_ERROR_MEMORY);
  bool bDiffers = false;
  DWORD dwCode = 0;
  const PieceFault fault = StreamFileContent(
      pContent->h, qwCount, buffer, report.hWindow,
      [&](Blob* pPiece) -> DWORD {
        if (DWORD r = VerifyDataStreamContinue(verifier.get(), pPiece))
          return r;
        // The existing file is read in step with the content, piece by piece, so its position
        // always matches. A difference is only noted, not returned: the signature is judged first,
        // and a bad one is reported as such even if the files differ too.
        if (bCompare) {
          DWORD dwRead = 0;
          if (!ReadFile(existing.h, other.b.data, pPiece->length, &dwRead, nullptr) || dwRead != pPiece->length ||
              memcmp(other.b.data, pPiece->data, pPiece->length) != 0)
            bDiffers = true;
        }
        return 0;
      },
      output.Handle(), &dwCode);
  if (fault == PieceFault::Read)
    return FailFile(report, kFileFaultInput, DataReadText());
  if (fault == PieceFault::Write)
    return FailFile(report, kFileFaultOutput, WriteText());
  if (fault != PieceFault::None)
    return FailLibrary(report, VerifyText(), dwCode);
  // The verdict on the signature falls here, after the last piece. It has to come before the
  // commit, since until now the content written out is unverified.
  if (DWORD r = VerifyDataStreamEnd(verifier.get()))
    return FailLibrary(report, VerifyText(), r);
  if (bDiffers)
    return FailFile(report, kFileFaultOutput, WriteText());
  // In the compare case nothing was written, as the file already holds these very bytes.
  if (bWrite && !bCompare && !output.Commit())
    return FailFile(report, kFileFaultOutput, WriteText());
  pHolder->dwWords[0] = 1;
  pHolder->dwWords[1] = 0;
  pHolder->info.isFilled = FillSignInfoRecord(&pHolder->info, certificate.get(), TRUE, dwIsTimeStamp, &time) ? 1 : 0;
  if (options.bShowSignInfo && pHolder->info.isFilled)
    ShowSignInfoDialog(&pHolder->info, 1, pHolder->dwWords, report.hWindow);
  // The local record is freed only after the dialog has used it. A record filled for the caller is
  // left for the caller to free.
  if (pHolder == &local && local.info.isFilled)
    FreeSignInfoRecord(&local.info);
  return TRUE;
}

// Extracts the content without verifying any signature; VerifyLargeFile does both in one pass.
BOOL GetDataFromLargeSignedFile(const char* pszSignFile, const char* pszOutput, const FileReport& report) {
  BeginFileReport(report);
  const char* pszReadText = OV_TEXT("Виникла помилка при зчитуванні файлу з підписаними даними");
  InputFile input;
  ULONGLONG qwCount = 0;
  // Opened here only so that a failure gives the texts about a signed file. It is closed again
  // because OpenSignedContent opens the same holder itself.
  if (!input.Open(pszSignFile, report,
                  OV_TEXT("Виникла помилка при визначенні розміру вхідного файлу з підписаними даними"),
                  OV_TEXT("Виникла помилка при відкритті файлу з підписаними даними")))
    return FALSE;
  input.Close();
  if (!OpenSignedContent(input, pszSignFile, &qwCount, report, pszReadText, kFileFaultInput))
    return FALSE;
  AdapterBlob buffer;
  if (!AllocatePiece(report.pFormats, buffer))
    return FailLibrary(report, OV_TEXT("Виникла помилка при отриманні даних з файлу з підписаними даними"),
                       OV_ERROR_MEMORY);
  OutputFile output;
  if (!output.Create(report.pFormats, pszOutput, {pszSignFile}))
    return FailFile(report, kFileFaultOutput, OV_TEXT("Виникла помилка при відкритті вихідного файлу"));
  switch (StreamFileContent(input.h, qwCount, buffer, report.hWindow, PieceStep(), output.Handle(), nullptr)) {
    case PieceFault::None: break;
    case PieceFault::Read: return FailFile(report, kFileFaultInput, pszReadText);
    default: return FailFile(report, kFileFaultOutput, WriteText());
  }
  if (!output.Commit())
    return FailFile(report, kFileFaultOutput, WriteText());
  return TRUE;
}

DWORD SignLargeFileExport(DWORD dwKeyKind, const char* pszDataFile, const char* pszSignFile,
                          const char* pszPreviousFile, BOOL bDetached, BOOL bAppend) {
  // Two callbacks are nested: the outer one supplies the key, its certificate and the hash
  // settings, the inner one the report that SignLargeFile fills. The options live in the outer
  // one, so they are still there while the inner one runs.
  return RunSigningFileExport(SigningOperation::File, dwKeyKind, [&](const SigningKey& k) {
    LargeSignOptions options;
    options.bDetached = bDetached;
    options.bAppend = bAppend;
    // A key kind that is neither RSA nor ECDSA is signed as national.
    options.dwKind = dwKeyKind == PKI_KEY_RSA     ? kLargeSignRSA
                     : dwKeyKind == PKI_KEY_ECDSA ? kLargeSignECDSA
                                                  : kLargeSignNational;
    options.qwHashKind = k.qwHashKind;
    options.dwHashSize = k.dwHashSize;
    return RunFileOperation([&](const FileReport& report) {
      return SignLargeFile(k.pKey, k.pCertificate, pszDataFile, pszSignFile, pszPreviousFile, options, report);
    });
  });
}

// Gives the signature as a small blob of its own, without loading the content: only the structure
// is decoded and encoded anew. The caller owns pSignature, and pbContent may be null.
BOOL ReadLargeSignedFileSignature(const char* pszFileName, Blob* pSignature, BOOL* pbContent,
                                  const FileReport& report) {
  BeginFileReport(report);
  *pSignature = {0, nullptr};
  InputFile input;
  if (!input.Open(pszFileName, report))
    return FALSE;
  ov::RefHolder<IPKISignedData> decoded;
  LargeFileLayout layout;
  if (!ReadSignedFileHeaderPart(input.h, input.qwSize, decoded.out(), &layout, report))
    return FALSE;
  if (!report.pFormats->EncodeSignedDataAsContentInfo(decoded.get(), pSignature))
    return FailLibrary(report, OV_TEXT("Виникла помилка при обробці файлу"), OV_ERROR_DATA_FORMAT);
  if (pbContent != nullptr)
    *pbContent = layout.ContentCount(input.qwSize) != 0 ? TRUE : FALSE;
  return TRUE;
}

namespace {

const char* BuildText() { return OV_TEXT("Виникла помилка при формуванні підписаного файла"); }
const char* SignatureWriteText() { return OV_TEXT("Виникла помилка при записі підпису у вихідний файл"); }
// The object identifier of the CMS content type "data", meaning plain bytes with no inner
// structure.
constexpr const char* kDataType = "1.2.840.113549.1.7.1";

// The encoders of one signature kind (FALSE for another kind).
BOOL EncodeWhole(SPKIFormats* pFormats, DWORD dwKind, IPKISignedData* pSignedData, Blob* pOut) {
  switch (dwKind) {
    case kLargeSignNational: return pFormats->EncodeSignedData(pSignedData, nullptr, nullptr, pOut);
    case kLargeSignRSA: return pFormats->EncodeSignedDataRSA(pSignedData, nullptr, nullptr, pOut);
    case kLargeSignECDSA: return pFormats->EncodeSignedDataECDSA(pSignedData, nullptr, nullptr, pOut);
    default: return FALSE;
  }
}

// Encodes for a content of qwLength bytes that is not in the result; WriteSpliced later puts it in
// at pqwOffset. EncodeWhole is the counterpart for signatures without content.
BOOL EncodeAround(SPKIFormats* pFormats, DWORD dwKind, IPKISignedData* pSignedData, ULONGLONG qwLength, Blob* pOut,
                  ULONGLONG* pqwOffset) {
  switch (dwKind) {
    case kLargeSignNational:
      return pFormats->SignAndSplitContentInfo(pSignedData, nullptr, nullptr, qwLength, pOut, pqwOffset);
    case kLargeSignRSA:
      return pFormats->SignAndSplitContentInfoRSA(pSignedData, nullptr, nullptr, qwLength, pOut, pqwOffset);
    case kLargeSignECDSA:
      return pFormats->SignAndSplitContentInfoECDSA(pSignedData, nullptr, nullptr, qwLength, pOut, pqwOffset);
    default: return FALSE;
  }
}

// A signature written whole in place of the output.
BOOL WriteSignatureFile(const char* pszOutput, std::initializer_list<const char*> inputs, const Blob& signature,
                        const FileReport& report) {
  OutputFile output;
  if (!output.Create(report.pFormats, pszOutput, inputs) || !output.Write(signature) || !output.Commit())
    return FailFile(report, kFileFaultOutput, SignatureWriteText());
  return TRUE;
}

}  // namespace

// Makes a SignedData with no signers yet, to which AppendSignerLargeFile can add them later.
// Without a data file the result is an empty detached signature, with one the data is enclosed. No
// private key is involved.
BOOL CreateEmptySignLargeFile(const char* pszDataFile, IPKICertificate* pCertificate, const char* pszOutput,
                              DWORD dwKind, ULONGLONG qwHashKind, DWORD dwHashSize, const FileReport& report) {
  BeginFileReport(report);
  (void)dwHashSize;
  ULONGLONG qwSize = 0;
  if (pszDataFile != nullptr && !GetFileSizeByName(pszDataFile, &qwSize))
    return FailFile(report, kFileFaultInput, OV_TEXT("Виникла помилка при визначенні розміру вхідного файлу"));
  SPKIFormats* pFormats = report.pFormats;
  ov::RefHolder<IPKISignedData> empty;
  BOOL bMade = FALSE;
  switch (dwKind) {
    case kLargeSignNational:
      if (qwHashKind != HASH_KIND_GOST34311 && qwHashKind != HASH_KIND_DSTU7564)
        return FailLibrary(report, BuildText(), OV_ERROR_BAD_PARAMETER);
      bMade = pFormats->CreateSignedDataEx(kDataType, nullptr, TRUE, empty.out());
      break;
    case kLargeSignRSA:
    case kLargeSignECDSA:
      // These two kinds build their structure with the help of the certificate, so it is required
      // here, while the national kind does without it.
      if (pCertificate == nullptr)
        return FailLibrary(report, BuildText(), OV_ERROR_BAD_PARAMETER);
      bMade = dwKind == kLargeSignRSA
                  ? pFormats->CreateSignedDataForDataRSA(nullptr, 0, nullptr, TRUE, nullptr, pCertificate, empty.out())
                  : pFormats->CreateSignedDataForDataECDSA(nullptr, 0, nullptr, TRUE, nullptr, pCertificate,
                                                           empty.out());
      break;
    default:
      return FailLibrary(report, BuildText(), OV_ERROR_BAD_PARAMETER);
  }
  // Success is accepted only when the call reports it and an object was really handed out, as the
  // encoders below use it at once.
  if (!bMade || !empty)
    return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
  AdapterBlob encoded;
  if (pszDataFile == nullptr) {
    if (!EncodeWhole(pFormats, dwKind, empty.get(), &encoded.b))
      return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
    return WriteSignatureFile(pszOutput, {}, encoded.b, report);
  }
  ULONGLONG qwOffset = 0;
  // The size taken at the start goes into the encoding, so the data file must still have that size
  // when it is copied below.
  if (!EncodeAround(pFormats, dwKind, empty.get(), qwSize, &encoded.b, &qwOffset))
    return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
  return WriteSignedFileWithContent(pszDataFile, pszOutput, &encoded.b, qwOffset, FALSE, report);
}

// Adds a signer that was made elsewhere: no key is used and the content is neither hashed nor
// checked against the signer. The file is rewritten to pszOutput with its earlier signers kept.
BOOL AppendSignerLargeFile(const char* pszSignedFile, const Blob* pSigner, IPKICertificate* pCertificate,
                           const char* pszOutput, DWORD dwKind, const FileReport& report) {
  BeginFileReport(report);
  SPKIFormats* pFormats = report.pFormats;
  ov::RefHolder<IPKISignerInfo> signer;
  // The signer and the kind are checked before the signed file is opened, so bad arguments cost no
  // reading.
  if (pSigner == nullptr || !pFormats->DecodeSignerInfo(pSigner, signer.out()) || !signer)
    return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
  if (dwKind != kLargeSignNational && dwKind != kLargeSignRSA && dwKind != kLargeSignECDSA)
    return FailLibrary(report, BuildText(), OV_ERROR_BAD_PARAMETER);
  // Opened for writing too, as a file that takes signers; it is never
  // written in place.
  InputFile input;
  if (!input.Open(pszSignedFile, report, nullptr, nullptr, TRUE))
    return FALSE;
  ov::RefHolder<IPKISignedData> decoded;
  LargeFileLayout layout;
  if (!ReadSignedFileHeaderPart(input.h, input.qwSize, decoded.out(), &layout, report))
    return FALSE;
  const ULONGLONG qwCount = layout.ContentCount(input.qwSize);
  // Positioned now for the copy at the end; the steps in between work on the decoded structure in
  // memory and leave the file position alone.
  if (qwCount != 0 && !input.Seek(layout.ContentStart()))
    return FailFile(report, kFileFaultInput, InputReadText());
  // The two calls report success in opposite ways, the first with 0 and the second with TRUE. The
  // signer's digest algorithm has to be listed in the SignedData as well, because a reader working
  // in one pass learns from that list which hashes to compute before it reaches the signers.
  if (decoded->AddSigner(signer.get()) != 0 || !AddSignerDigestAlgorithm(decoded.get(), signer.get()))
    return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
  // The certificate is optional; without it the signer is added alone.
  if (pCertificate != nullptr &&
      AddSignedDataCertificates(decoded.get(), pCertificate, dwKind == kLargeSignNational, FALSE,
                                dwKind == kLargeSignRSA, dwKind == kLargeSignECDSA) != 0)
    return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
  AdapterBlob encoded;
  if (qwCount == 0) {
    // Nothing signed is inside or behind it: a detached signature.
    if (!EncodeWhole(pFormats, dwKind, decoded.get(), &encoded.b))
      return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
    return WriteSignatureFile(pszOutput, {pszSignedFile}, encoded.b, report);
  }
  ULONGLONG qwOffset = 0;
  // The part before the content must be encoded anew too, not just the signers behind it: the
  // outer lengths stand at the front and grow with the added signer, while the content length
  // stays qwCount.
  if (!EncodeAround(pFormats, dwKind, decoded.get(), qwCount, &encoded.b, &qwOffset))
    return FailLibrary(report, BuildText(), OV_ERROR_DATA_FORMAT);
  OutputFile output;
  if (!output.Create(report.pFormats, pszOutput, {pszSignedFile}))
    return FailFile(report, kFileFaultOutput, CreateText());
  if (!WriteSpliced(input, qwCount, output, &encoded.b, qwOffset, report, BuildText()))
    return FALSE;
  if (!output.Commit())
    return FailFile(report, kFileFaultOutput, WriteText());
  return TRUE;
}
