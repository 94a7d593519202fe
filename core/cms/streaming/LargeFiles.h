#ifndef OVSIGN_CMS_LARGEFILES_H
#define OVSIGN_CMS_LARGEFILES_H

// Files of 52,428,800 bytes or more are never read whole: the file exports
// hand them to the streaming operations, which move the content in pieces
// of 1 MiB and parse only the CMS structure around it. A signed or
// enveloped file written this way is the structure's encoding with the
// content spliced in at the place the encoder names.
//
// Every streaming operation fills a FileReport on failure: the kind says
// whose fault it was (1 the library, with its result code; 2 an input file;
// 4 an output file, both with code 65535) and the text says what failed.
// All offsets and sizes are 64-bit.

#include <functional>
#include <string>

#include "formats/AdapterBlob.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

constexpr ULONGLONG kLargeFileSize = 52428800;
constexpr ULONGLONG kFilePieceSize = 1048576;
// The largest structure prefix the incremental parse holds.
constexpr ULONGLONG kLargePrefixLimit = 4294967295ULL;

constexpr DWORD kFileFaultLibrary = 1;
constexpr DWORD kFileFaultInput = 2;
constexpr DWORD kFileFaultOutput = 4;
constexpr DWORD kFileFaultNoCode = 65535;
// The size of a report's text buffer.
constexpr size_t kFileReportTextSize = 1040;

struct FileReport {
  char* pszText;    // kFileReportTextSize bytes, or null
  BOOL bShow;       // show a message box as well
  HWND hWindow;     // repainted while content moves; parent of boxes
  DWORD* pdwKind;   // 1 on entry
  DWORD* pdwCode;   // 0 on entry
  // The operation's formats object, handed down by its frame; null while
  // the library is not started.
  SPKIFormats* pFormats;
};

// BeginFileReport sets kind 1 and code 0 and empties the text.
void BeginFileReport(const FileReport& report);

// ReportFileOperationError stores kind and code; with bWithCodeText the
// text is the message joined with the code's own text. Shown when asked.
void ReportFileOperationError(DWORD* pdwKind, DWORD* pdwCode, char* pszText, const char* pszMessage, DWORD dwKind,
                              BOOL bWithCodeText, DWORD dwCode, BOOL bShow, HWND hWindow);
// The two forms every operation uses: a library fault with its code, and
// a file fault (kind 2 or 4) without one. Both return FALSE.
BOOL FailLibrary(const FileReport& report, const char* pszMessage, DWORD dwCode);
BOOL FailFile(const FileReport& report, DWORD dwKind, const char* pszMessage);

// How a file export turns a failed streaming operation into its result:
// the text reported without a code; the code for kind 1, else 2.
DWORD FileReportResult(const char* pszText, DWORD dwKind, DWORD dwCode);

// RunFileOperation: a streaming operation run for a file export, with a
// report of its own, no box and no window, in the library's formats object;
// its failure is the export's result as FileReportResult makes it.
DWORD RunFileOperation(const std::function<BOOL(const FileReport& report)>& operation);

// IsLargeFile: TRUE for a file whose size can be read and is
// kLargeFileSize bytes or more.
BOOL IsLargeFile(const char* pszFileName);
// GetFileSizeByName: the 64-bit size of an existing file; FALSE when it
// cannot be opened or measured.
BOOL GetFileSizeByName(const char* pszFileName, ULONGLONG* pqwSize);

// ReadFileChunk: a new blob of the prefix followed by exactly dwLength
// bytes of the file at qwOffset. The caller frees both blobs.
BOOL ReadFileChunk(HANDLE hFile, ULONGLONG qwOffset, ULONGLONG qwLength, const Blob* pPrefix, Blob* pOut,
                   const FileReport& report);

// ReadContentInfoHeader: the outer ContentInfo of the file (of the type
// when one is given): its inner object's length and offset and the number
// of header bytes before it. 33 on any failure.
BOOL ReadContentInfoHeader(HANDLE hFile, ULONGLONG qwFileSize, const char* pszContentType, ULONGLONG* pqwInnerLength,
                           ULONGLONG* pqwInnerOffset, ULONGLONG* pqwHeaderLength, const FileReport& report);

// The SignedData steps of the header reader, in the given formats object:
// 1 while the crypto operations are not started, 0 when the adapter's step succeeds, else 33.
DWORD SplitSignedFileData(SPKIFormats* pFormats, const Blob* pPrefix, ULONGLONG* pqwStart, ULONGLONG* pqwLength,
                          ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded);
DWORD LocateSignedFileData(SPKIFormats* pFormats, const Blob* pPrefix, ULONGLONG qwContentLength,
                           IPKISignedData** ppSignedData, ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd,
                           ULONGLONG* pqwNeeded);

// Where a large file's structure and content lie. The decoded structure
// carries everything but the content (the caller releases it). With a
// content length of 0 the structure holds no content: whatever follows
// the structure in the file (from qwStructureLength on) is taken instead.
struct LargeFileLayout {
  ULONGLONG qwContentLength = 0;
  ULONGLONG qwContentOffset = 0;
  ULONGLONG qwStructureLength = 0;
  // The content the streaming operations take: inside the structure, or
  // the bytes behind it.
  ULONGLONG ContentStart() const { return qwContentLength != 0 ? qwContentOffset : qwStructureLength; }
  ULONGLONG ContentCount(ULONGLONG qwFileSize) const {
    if (qwContentLength != 0)
      return qwContentLength;
    return qwFileSize > qwStructureLength ? qwFileSize - qwStructureLength : 0;
  }
};

BOOL ReadSignedFileHeaderPart(HANDLE hFile, ULONGLONG qwFileSize, IPKISignedData** ppSignedData,
                              LargeFileLayout* pLayout, const FileReport& report);
BOOL ReadEnvelopedFileHeaderPart(HANDLE hFile, ULONGLONG qwFileSize, IPKIEnvelopedData** ppEnvelope,
                                 LargeFileLayout* pLayout, const FileReport& report);

// The structure of a large file alone, its content never read.
BOOL ReadLargeSignedFileHeader(const char* pszFileName, IPKISignedData** ppSignedData, const FileReport& report);
BOOL ReadLargeEnvelopedFileHeader(const char* pszFileName, IPKIEnvelopedData** ppEnvelope,
                                  const FileReport& report);

// CheckLargeFileStruct: TRUE when the file's outer ContentInfo spans the
// whole file.
BOOL CheckLargeFileStruct(const char* pszFileName, const FileReport& report);

// A SignedData without its content, from the encoding's bytes before the
// content and those after it: decoded as the same structure with the
// content left out (a detached signature over it). FALSE when the bytes
// are no such SignedData (or no formats object is given).
BOOL DecodeSignedDataAroundContent(SPKIFormats* pFormats, const Blob* pHead, const Blob* pTail,
                                   IPKISignedData** ppSignedData);

// Where the content lies in a SignedData's encoding at the start of p:
// FALSE when the bytes are no such start (or too few to tell). The end is
// the first byte after the SignedData; bAbsent a SignedData without
// content.
struct SignedDataHead {
  ULONGLONG qwContent = 0;
  ULONGLONG qwContentLength = 0;
  ULONGLONG qwEnd = 0;
  BOOL bAbsent = FALSE;
};
BOOL ReadSignedDataHead(const BYTE* p, ULONGLONG n, SignedDataHead* pHead);
// The length of a ContentInfo header of signed data at the start of p (up
// to its inner SignedData); 0 when p does not start with one.
ULONGLONG SignedContentInfoHeaderLength(const BYTE* p, ULONGLONG n);

// An input file open for reading, closed at scope end.
struct InputFile {
  HANDLE h = INVALID_HANDLE_VALUE;
  ULONGLONG qwSize = 0;
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Close(); }
  // Measures and opens the file; on failure reports kind 2 with the
  // texts given (the defaults of the input file when null).
  BOOL Open(const char* pszFileName, const FileReport& report, const char* pszSizeText = nullptr,
            const char* pszOpenText = nullptr, BOOL bWrite = FALSE);
  BOOL Seek(ULONGLONG qwOffset) const;
  void Close();
};

// An output written to a new file beside the target and renamed over it
// only by Commit: a failure leaves the target as it was and no file
// behind.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }
  // Create refuses a target that is one of the inputs (same file); the
  // temporary file is opened through the given formats object.
  BOOL Create(SPKIFormats* pFormats, const char* pszTarget, std::initializer_list<const char*> inputs,
              BOOL bReadBack = FALSE);
  BOOL Write(const BYTE* pData, ULONGLONG qwLength);
  BOOL Write(const Blob& blob) { return Write(blob.data, blob.length); }
  HANDLE Handle() const { return m_h; }
  BOOL Commit();
  void Discard();
  const std::string& Target() const { return m_target; }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
  std::string m_target, m_temporary;
};

// AllocatePiece: the one buffer of a piece, 1 MiB plus qwExtra bytes, in
// an adapter blob of the given formats object (wiped and freed with it).
BOOL AllocatePiece(SPKIFormats* pFormats, AdapterBlob& buffer, ULONGLONG qwExtra = 0);

// What went wrong while content moved.
enum class PieceFault { None, Read, Process, Write };

// StreamFileContent reads qwCount bytes of the input from its current
// position in pieces of at most 1 MiB, hands each to `process` (may be
// empty; a nonzero result stops with that code) and writes it to the
// output when one is given. The window is repainted around every step.
using PieceStep = std::function<DWORD(Blob* pPiece)>;
PieceFault StreamFileContent(HANDLE hInput, ULONGLONG qwCount, AdapterBlob& buffer, HWND hWindow,
                             const PieceStep& process, HANDLE hOutput, DWORD* pdwCode);

#endif
