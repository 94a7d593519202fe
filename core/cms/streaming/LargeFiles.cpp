// ov: own unit (file-local names shared with other files)
#include "cms/streaming/LargeFiles.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "RefHolder.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ErrorCodes.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// The CMS content types asked of ReadContentInfoHeader. The first is the same identifier that
// SignedContentInfoHeaderLength compares as encoded bytes, so the two must stay in step.
constexpr const char* kSignedDataType = "1.2.840.113549.1.7.2";
constexpr const char* kEnvelopedDataType = "1.2.840.113549.1.7.3";

const char* ParseText() { return OV_TEXT("Виникла помилка при обробці файлу"); }
const char* ReadText() { return OV_TEXT("Виникла помилка при зчитуванні вхідного файлу"); }

// A null target is skipped and a null message gives an empty text. Longer messages are cut to
// kFileReportTextSize with the terminator, so the caller's buffer must be at least that large.
void CopyReportText(char* pszText, const char* pszMessage) {
  if (pszText != nullptr)
    snprintf(pszText, kFileReportTextSize, "%s", pszMessage != nullptr ? pszMessage : "");
}

// A parse step over a prefix: TRUE when it is done; otherwise *pqwNeeded
// is how many more bytes it asks for (0: it never will be).
using PrefixParse = std::function<BOOL(const Blob* pPrefix, ULONGLONG* pqwNeeded)>;

// Reads the file from qwStart on, never past qwLimit, into a growing
// prefix until `parse` is done: the first read is 1 MiB, each next one the
// count asked for when that is larger than the last read, else twice the
// last. The prefix stays the caller's (freed with the adapter).
BOOL GrowPrefix(HANDLE hFile, ULONGLONG qwStart, ULONGLONG qwLimit, const PrefixParse& parse, AdapterBlob& prefix,
                const FileReport& report) {
  SPKIFormats* pFormats = report.pFormats;
  ULONGLONG qwRead = kFilePieceSize, qwLastNeeded = 0;
  bool bAsked = false;
  for (;;) {
    const ULONGLONG qwAt = qwStart + prefix.b.length;
    // Compared before subtracting, because the values are unsigned: a start past the limit gives 0
    // bytes left and not a huge count.
    const ULONGLONG qwLeft = qwLimit > qwAt ? qwLimit - qwAt : 0;
    const ULONGLONG qwCount = std::min(qwLeft, qwRead);
    // Nothing left to read means the last parse wanted more than the range holds. The prefix limit
    // bounds memory, since the whole prefix is held at once.
    if (qwCount == 0 || prefix.b.length + qwCount > kLargePrefixLimit)
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
    Blob grown = {0, nullptr};
    if (!ReadFileChunk(hFile, qwAt, qwCount, &prefix.b, &grown, report))
      return FALSE;
    // Freed only after ReadFileChunk has copied the old bytes into the new blob. When that read
    // fails, the old prefix is still intact and remains the caller's to free.
    pFormats->FreeBlob(&prefix.b);
    prefix.b = grown;
    ULONGLONG qwNeeded = 0;
    if (parse(&prefix.b, &qwNeeded))
      return TRUE;
    // A parse that asks for nothing, for more than the file holds, or for
    // the same again after it was given, will not succeed.
    const ULONGLONG qwEnd = qwStart + prefix.b.length;
    // The inner min keeps the subtraction from wrapping when the prefix ends at or past the limit.
    // A repeated request counts as hopeless only if the last read was at least as long as the
    // request.
    if (qwNeeded == 0 || qwNeeded > qwLimit - std::min(qwLimit, qwEnd) ||
        prefix.b.length + qwNeeded > kLargePrefixLimit || (bAsked && qwNeeded == qwLastNeeded && qwCount >= qwNeeded))
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
    bAsked = true;
    qwLastNeeded = qwNeeded;
    // Doubling keeps the number of reparses low when a parse asks in tiny steps. After a first
    // read of 1 MiB, a request for 10 bytes makes the next read 2 MiB, while a request for 5 MiB
    // is read as 5 MiB.
    qwRead = qwNeeded > qwCount ? qwNeeded : qwCount * 2;
  }
}

// Walks the DER elements of a structure's head (definite lengths only).
struct DerWalk {
  const BYTE* p;
  size_t n;
  size_t at = 0;
  // The header of an element of the tag: the walk stands at its content.
  bool Enter(BYTE tag, size_t* pLength = nullptr) {
    if (at + 2 > n || p[at] != tag)
      return false;
    size_t length = p[at + 1], header = 2;
    // The long form: the low seven bits count the length bytes that follow, high byte first. For
    // 82 01 00, k is 2, the length is 256 and the header takes 4 bytes with the tag. A count of 0
    // would be the indefinite form and is refused.
    if (length & 0x80) {
      const size_t k = length & 0x7F;
      if (k == 0 || k > 8 || at + 2 + k > n)
        return false;
      length = 0;
      for (size_t i = 0; i < k; ++i)
        length = (length << 8) | p[at + 2 + i];
      header += k;
    }
    // The content may run past the head: only the header has to be present. That is what lets a
    // head end right where a large content starts; Skip adds the check that the element is whole.
    at += header;
    if (pLength != nullptr)
      *pLength = length;
    return true;
  }
  // A whole element of the tag, which the head must hold.
  bool Skip(BYTE tag) {
    size_t length = 0;
    if (!Enter(tag, &length) || length > n - at)
      return false;
    at += length;
    return true;
  }
  // For optional elements: another tag leaves the walk where it is and succeeds. A head that ends
  // here fails, as it cannot show whether the element is there.
  bool SkipIf(BYTE tag) { return at < n && p[at] == tag ? Skip(tag) : at < n; }
};

// Writes the shortest DER length. 300 is 0x012C, so the digits are gathered as 2C, 01 and written
// back in reverse: 82 01 2C after the tag. Lengths under 128 take one byte.
void PutHeader(std::vector<BYTE>& out, BYTE tag, size_t length) {
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back((BYTE)length);
    return;
  }
  BYTE digits[8];
  int k = 0;
  for (size_t v = length; v != 0; v >>= 8)
    digits[k++] = (BYTE)(v & 0xFF);
  out.push_back((BYTE)(0x80 | k));
  while (k > 0)
    out.push_back(digits[--k]);
}

// Where the parts of a SignedData's head lie: the version and digest
// algorithms, the content type, the content's start and length.
struct SignedHead {
  // All are offsets from the start of the SignedData, not of the file; contentLength is as
  // declared in the content's header.
  size_t leadStart = 0, leadEnd = 0, typeStart = 0, typeEnd = 0, content = 0, contentLength = 0;
};

// Succeeds only if a content is present as [0] with a primitive octet string; the content bytes
// themselves need not be in the buffer. With 6-byte headers, a 3-byte version, a 16-byte digest
// set and an 11-byte type, leadStart is 6, leadEnd 25, typeStart 31, typeEnd 42 and content 54.
bool ParseSignedHead(const BYTE* p, size_t n, SignedHead* pHead) {
  DerWalk w{p, n};
  if (!w.Enter(0x30))
    return false;
  pHead->leadStart = w.at;
  if (!w.Skip(0x02) || !w.Skip(0x31))
    return false;
  pHead->leadEnd = w.at;
  if (!w.Enter(0x30))
    return false;
  pHead->typeStart = w.at;
  if (!w.Skip(0x06))
    return false;
  pHead->typeEnd = w.at;
  if (!w.Enter(0xA0) || !w.Enter(0x04, &pHead->contentLength))
    return false;
  pHead->content = w.at;
  return true;
}

// Whether a SignedData's head, read far enough, shows an encapsulated
// content info with no content (its type alone).
bool SignedHeadWithoutContent(const BYTE* p, size_t n) {
  DerWalk w{p, n};
  size_t length = 0;
  if (!w.Enter(0x30) || !w.Skip(0x02) || !w.Skip(0x31) || !w.Enter(0x30, &length))
    return false;
  const size_t start = w.at;
  // The type must fill the sequence exactly: an 11-byte type in a sequence of length 11 means no
  // content, while any longer sequence has something after the type.
  return w.Skip(0x06) && w.at - start == length;
}

// The same for an EnvelopedData's encrypted content info.
bool EnvelopedHeadWithoutContent(const BYTE* p, size_t n) {
  DerWalk w{p, n};
  size_t length = 0;
  // The 0xA0 element is the optional originator info before the recipients. The recipient set must
  // lie whole in the head, so many recipients need a longer prefix.
  if (!w.Enter(0x30) || !w.Skip(0x02) || !w.SkipIf(0xA0) || !w.Skip(0x31) || !w.Enter(0x30, &length))
    return false;
  const size_t start = w.at;
  return w.Skip(0x06) && w.Skip(0x30) && w.at - start == length;
}

// The encrypted content's start and length in an EnvelopedData's head.
bool ParseEnvelopedHead(const BYTE* p, size_t n, size_t* pContent, size_t* pLength) {
  DerWalk w{p, n};
  // Tag 0x80 is the encrypted content as an implicitly tagged primitive string, so its bytes
  // follow directly with no inner octet string header, unlike in a SignedData.
  if (!w.Enter(0x30) || !w.Skip(0x02) || !w.SkipIf(0xA0) || !w.Skip(0x31) || !w.Enter(0x30) || !w.Skip(0x06) ||
      !w.Skip(0x30) || !w.Enter(0x80, pLength))
    return false;
  *pContent = w.at;
  return true;
}

}  // namespace

// Sets the state a caller sees if nothing fails later: library kind, code 0, empty text. Each
// pointer may be null.
void BeginFileReport(const FileReport& report) {
  if (report.pdwKind != nullptr)
    *report.pdwKind = kFileFaultLibrary;
  if (report.pdwCode != nullptr)
    *report.pdwCode = 0;
  if (report.pszText != nullptr)
    report.pszText[0] = 0;
}

void ReportFileOperationError(DWORD* pdwKind, DWORD* pdwCode, char* pszText, const char* pszMessage, DWORD dwKind,
                              BOOL bWithCodeText, DWORD dwCode, BOOL bShow, HWND hWindow) {
  if (pdwKind != nullptr)
    *pdwKind = dwKind;
  if (pdwCode != nullptr)
    *pdwCode = dwCode;
  // Built in a local buffer first, so the message box has its text even when the caller passed no
  // text buffer.
  char szText[kFileReportTextSize];
  if (bWithCodeText)
    FormatErrorMessageTo(szText, pszMessage, dwCode, FALSE, 0);
  else
    CopyReportText(szText, pszMessage);
  CopyReportText(pszText, szText);
  // The report is filled before this point, so suppressing the display changes only the box and
  // never what the caller gets back.
  if (bShow && IsErrorDisplaySuppressed() == 0) {
    const char* pszShown = bWithCodeText ? FormatErrorMessage(dwCode, pszMessage, TRUE, 0) : szText;
    ShowMessageBox(hWindow, pszShown, OV_TEXT("Повідомлення оператору"), MB_ICONERROR | OV_MB_DEFAULT_DESKTOP_ONLY);
  }
}

// Returns FALSE in every case, so that a failing step can report and leave in one statement. The
// code goes into both the report and the text.
BOOL FailLibrary(const FileReport& report, const char* pszMessage, DWORD dwCode) {
  ReportFileOperationError(report.pdwKind, report.pdwCode, report.pszText, pszMessage, kFileFaultLibrary, TRUE,
                           dwCode, report.bShow, report.hWindow);
  return FALSE;
}

// For faults of the file itself, where no library code applies: the text stays as given and the
// code is set to kFileFaultNoCode.
BOOL FailFile(const FileReport& report, DWORD dwKind, const char* pszMessage) {
  ReportFileOperationError(report.pdwKind, report.pdwCode, report.pszText, pszMessage, dwKind, FALSE,
                           kFileFaultNoCode, report.bShow, report.hWindow);
  return FALSE;
}

// Turns a report into an export's return value. A library fault without a code becomes
// OV_ERROR_UNKNOWN, so a failure is never returned as 0; file faults all become
// OV_ERROR_BAD_PARAMETER.
DWORD FileReportResult(const char* pszText, DWORD dwKind, DWORD dwCode) {
  ReportError(pszText, 0, FALSE);
  if (dwKind == kFileFaultLibrary)
    return dwCode != 0 ? dwCode : OV_ERROR_UNKNOWN;
  return OV_ERROR_BAD_PARAMETER;
}

BOOL GetFileSizeByName(const char* pszFileName, ULONGLONG* pqwSize) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pszFileName == nullptr || pqwSize == nullptr)
    return FALSE;
  HANDLE hFile = INVALID_HANDLE_VALUE;
  // Without a running adapter the size is still asked, as before it starts.
  if (pFormats != nullptr) {
    if (!pFormats->OpenFile(pszFileName, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &hFile))
      return FALSE;
  } else {
    hFile = CreateFile(pszFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
      return FALSE;
  }
  const DWORD dwSize = GetFileSize(hFile, nullptr);
  // INVALID_FILE_SIZE can also be a genuine size value, so the last error decides. It is read
  // before CloseHandle, which could change it.
  const bool bKnown = dwSize != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
  CloseHandle(hFile);
  if (!bKnown)
    return FALSE;
  *pqwSize = dwSize;
  return TRUE;
}

// A file whose size cannot be found counts as not large, so FALSE does not prove that the file
// exists. A size equal to the threshold is large.
BOOL IsLargeFile(const char* pszFileName) {
  ULONGLONG qwSize = 0;
  return GetFileSizeByName(pszFileName, &qwSize) && qwSize >= kLargeFileSize;
}

// Builds one new blob: the bytes of pPrefix, then qwLength bytes of the file from qwOffset.
// pPrefix is only copied and stays the caller's; on success pOut must be freed with the adapter.
BOOL ReadFileChunk(HANDLE hFile, ULONGLONG qwOffset, ULONGLONG qwLength, const Blob* pPrefix, Blob* pOut,
                   const FileReport& report) {
  SPKIFormats* pFormats = report.pFormats;
  *pOut = {0, nullptr};
  const ULONGLONG qwKept = pPrefix != nullptr ? pPrefix->length : 0;
  if (pFormats == nullptr || qwKept + qwLength > kLargePrefixLimit || !pFormats->AllocBlob(pOut, qwKept + qwLength))
    return FailLibrary(report, ReadText(), OV_ERROR_MEMORY);
  if (qwKept != 0)
    memcpy(pOut->data, pPrefix->data, qwKept);
  DWORD dwRead = 0;
  if (SetFilePointer(hFile, (LONG)qwOffset, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !ReadFile(hFile, pOut->data + qwKept, qwLength, &dwRead, nullptr) || dwRead != qwLength) {
    // A read shorter than asked is a failure too, so a partly filled blob is released here and not
    // handed out.
    pFormats->FreeBlob(pOut);
    return FailFile(report, kFileFaultInput, ReadText());
  }
  return TRUE;
}

// Finds where the structure inside the ContentInfo starts and how long it is, reading only as much
// of the file as the split needs. A null content type is passed on by CheckLargeFileStruct. The
// inner offset and the header length are the same number, as the ContentInfo must start at offset
// 0.
BOOL ReadContentInfoHeader(HANDLE hFile, ULONGLONG qwFileSize, const char* pszContentType, ULONGLONG* pqwInnerLength,
                           ULONGLONG* pqwInnerOffset, ULONGLONG* pqwHeaderLength, const FileReport& report) {
  ULONGLONG qwEnd = 0, qwInner = 0;
  AdapterBlob prefix;
  // Runs once for each longer prefix. The captured qwInner and qwEnd count only after GrowPrefix
  // has returned TRUE.
  const PrefixParse parse = [&](const Blob* p, ULONGLONG* pqwNeeded) -> BOOL {
    ULONGLONG qwStart = 0, qwLength = 0;
    *pqwNeeded = 0;
    const DWORD r = SplitContentInfoFileData(p, pszContentType, &qwStart, &qwLength, &qwInner, &qwEnd, pqwNeeded);
    return r == 0 && qwStart == 0 && qwInner <= qwEnd;
  };
  if (!GrowPrefix(hFile, 0, qwFileSize, parse, prefix, report))
    return FALSE;
  // The end comes from declared lengths, so a file that was cut short is caught here. Bytes after
  // the end are accepted; CheckLargeFileStruct is the stricter check.
  if (qwEnd > qwFileSize)
    return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  *pqwInnerLength = qwEnd - qwInner;
  *pqwInnerOffset = qwInner;
  *pqwHeaderLength = qwInner;
  return TRUE;
}

// Returns 0 when the prefix reached the content. After a failure the callers here look at
// *pqwNeeded to tell a prefix that is too short from one that is malformed, so they set it to 0
// before the call.
DWORD SplitSignedFileData(SPKIFormats* pFormats, const Blob* pPrefix, ULONGLONG* pqwStart, ULONGLONG* pqwLength,
                          ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd, ULONGLONG* pqwNeeded) {
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return pFormats->SplitSignedDataEncoding(pPrefix, pqwStart, pqwLength, pqwContentOffset, pqwEnd, pqwNeeded)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

// Takes the content's length from the caller, because the prefix ends before the content. The
// result codes are those of SplitSignedFileData.
DWORD LocateSignedFileData(SPKIFormats* pFormats, const Blob* pPrefix, ULONGLONG qwContentLength,
                           IPKISignedData** ppSignedData, ULONGLONG* pqwContentOffset, ULONGLONG* pqwEnd,
                           ULONGLONG* pqwNeeded) {
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return pFormats->LocateSignedDataContent(pPrefix, qwContentLength, ppSignedData, pqwContentOffset, pqwEnd,
                                           pqwNeeded)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

// pHead must reach at least to the content's first byte and pTail must start right after its last
// one. The result is a SignedData like that of a detached signature, so the memory needed does not
// depend on the content's size.
BOOL DecodeSignedDataAroundContent(SPKIFormats* pFormats, const Blob* pHead, const Blob* pTail,
                                   IPKISignedData** ppSignedData) {
  *ppSignedData = nullptr;
  if (pFormats == nullptr || pHead == nullptr || pTail == nullptr || pHead->data == nullptr)
    return FALSE;
  // SignedData { version, digestAlgorithms, encapContentInfo { type,
  // [0] content }, certificates, crls, signerInfos }: rebuilt with the
  // content left out of its encapsulated info.
  const BYTE* p = pHead->data;
  SignedHead head;
  if (!ParseSignedHead(p, pHead->length, &head))
    return FALSE;
  std::vector<BYTE> encap;
  // The sequence gets a new header because its old length counted the content. For an 11-byte type
  // the info shrinks to 30 0B and the type.
  PutHeader(encap, 0x30, head.typeEnd - head.typeStart);
  encap.insert(encap.end(), p + head.typeStart, p + head.typeEnd);
  const size_t body = (head.leadEnd - head.leadStart) + encap.size() + pTail->length;
  std::vector<BYTE> encoded;
  // Ten bytes are the longest header PutHeader can write: the tag, the length's count byte and
  // eight length bytes.
  encoded.reserve(body + 10);
  PutHeader(encoded, 0x30, body);
  encoded.insert(encoded.end(), p + head.leadStart, p + head.leadEnd);
  encoded.insert(encoded.end(), encap.begin(), encap.end());
  if (pTail->length != 0)
    encoded.insert(encoded.end(), pTail->data, pTail->data + pTail->length);
  // Borrows the vector's memory, so this blob must not be freed with the adapter.
  const Blob whole = {encoded.size(), encoded.data()};
  // Starts as TRUE, so the rebuilt structure is accepted only when the decoder itself reports that
  // there is no content.
  BOOL bContent = TRUE;
  ov::RefHolder<IPKISignedData> decoded;
  if (!pFormats->DecodeSignedDataAny(1, &whole, decoded.out(), &bContent, nullptr) || bContent)
    return FALSE;
  *ppSignedData = decoded.Detach();
  return TRUE;
}

BOOL ReadSignedDataHead(const BYTE* p, ULONGLONG n, SignedDataHead* pHead) {
  *pHead = SignedDataHead();
  if (p == nullptr)
    return FALSE;
  DerWalk w{p, (size_t)n};
  size_t length = 0;
  if (!w.Enter(0x30, &length))
    return FALSE;
  // The declared end, counted from p. It may lie far beyond n, as the buffer need hold only the
  // head.
  pHead->qwEnd = w.at + length;
  if (SignedHeadWithoutContent(p, (size_t)n)) {
    // Here the content's offset and length keep their initial values, so callers must look at
    // bAbsent before using them.
    pHead->bAbsent = TRUE;
    return TRUE;
  }
  SignedHead head;
  if (!ParseSignedHead(p, (size_t)n, &head) || head.content + head.contentLength > pHead->qwEnd)
    return FALSE;
  pHead->qwContent = head.content;
  pHead->qwContentLength = head.contentLength;
  return TRUE;
}

// Gives the number of bytes before the SignedData, or 0 if p does not start with such a
// ContentInfo. With two 6-byte headers around the 11-byte type the result is 6 + 11 + 6 = 23.
ULONGLONG SignedContentInfoHeaderLength(const BYTE* p, ULONGLONG n) {
  // SEQUENCE { OID 1.2.840.113549.1.7.2, [0] { SignedData } }
  static const BYTE kType[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  DerWalk w{p, (size_t)n};
  if (p == nullptr || !w.Enter(0x30) || w.at + sizeof kType > n || memcmp(p + w.at, kType, sizeof kType) != 0)
    return 0;
  w.at += sizeof kType;
  return w.Enter(0xA0) ? w.at : 0;
}

// Decodes a signed file without loading its content: the head is read up to the content, the
// content is skipped, the tail is read, and both are joined. qwInner and the layout's offset count
// from the file's start; qwContent and qwEnd count from the SignedData's start.
BOOL ReadSignedFileHeaderPart(HANDLE hFile, ULONGLONG qwFileSize, IPKISignedData** ppSignedData,
                              LargeFileLayout* pLayout, const FileReport& report) {
  *ppSignedData = nullptr;
  *pLayout = LargeFileLayout();
  ULONGLONG qwInnerLength = 0, qwInner = 0, qwHeader = 0;
  if (!ReadContentInfoHeader(hFile, qwFileSize, kSignedDataType, &qwInnerLength, &qwInner, &qwHeader, report))
    return FALSE;
  const ULONGLONG qwInnerEnd = qwInner + qwInnerLength;
  SPKIFormats* pFormats = report.pFormats;
  // Phase one: the SignedData up to its content.
  ULONGLONG qwContent = 0, qwLength = 0, qwEnd = 0;
  bool bAbsent = false;
  AdapterBlob head;
  const PrefixParse split = [&](const Blob* p, ULONGLONG* pqwNeeded) -> BOOL {
    ULONGLONG qwStart = 0, qwLen = 0;
    *pqwNeeded = 0;
    if (SplitSignedFileData(pFormats, p, &qwStart, &qwLen, &qwContent, &qwEnd, pqwNeeded) == 0) {
      // The split's length runs to the SignedData's end; the content's own
      // length is what lies between its offset and the signers.
      return TRUE;
    }
    // No content at all: the structure is whole in what was read.
    if (*pqwNeeded == 0 && p->length == qwInnerLength) {
      bAbsent = true;
      return TRUE;
    }
    // The whole structure is read only when it holds no content.
    if (*pqwNeeded == 0 && p->length < qwInnerLength && SignedHeadWithoutContent(p->data, p->length))
      *pqwNeeded = qwInnerLength - p->length;
    return FALSE;
  };
  if (!GrowPrefix(hFile, qwInner, qwInnerEnd, split, head, report))
    return FALSE;
  ov::RefHolder<IPKISignedData> decoded;
  if (bAbsent) {
    if (!pFormats->DecodeSignedDataAny(1, &head.b, decoded.out(), nullptr, nullptr))
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
    // The content's offset and length stay at their initial values, and the structure is all there
    // is.
    pLayout->qwStructureLength = qwHeader + qwInnerLength;
    *ppSignedData = decoded.Detach();
    return TRUE;
  }
  // The content's length from its header; the adapter sets the SignedData
  // up on the head with that length declared.
  {
    SignedHead parsed;
    // The walk is cut off at the offset the adapter found, and must arrive at that same offset.
    // The last test keeps the content inside the SignedData, so the tail length below cannot wrap.
    if (!ParseSignedHead(head.b.data, (size_t)std::min<ULONGLONG>(head.b.length, qwContent), &parsed) ||
        parsed.content != qwContent || qwContent + parsed.contentLength > qwInnerLength)
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
    qwLength = parsed.contentLength;
    // Used only for this check and dropped with the block; the object handed back is decoded later
    // from head and tail.
    ov::RefHolder<IPKISignedData> probe;
    const Blob upTo = {qwContent, head.b.data};
    ULONGLONG qwOffset = 0, qwEndLocated = 0, qwNeeded = 0;
    if (LocateSignedFileData(pFormats, &upTo, qwLength, probe.out(), &qwOffset, &qwEndLocated, &qwNeeded) != 0 ||
        qwOffset != qwContent)
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  }
  // The SignedData must fill its ContentInfo exactly, otherwise stray bytes would be taken as part
  // of the tail.
  if (qwEnd != qwInnerLength)
    return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  // Phase two: the bytes after the content, the content itself skipped.
  const ULONGLONG qwTailStart = qwInner + qwContent + qwLength;
  const ULONGLONG qwTailLength = qwInnerEnd - qwTailStart;
  AdapterBlob tail;
  if (qwTailLength != 0 && !ReadFileChunk(hFile, qwTailStart, qwTailLength, nullptr, &tail.b, report))
    return FALSE;
  const Blob headPart = {qwContent, head.b.data};
  if (!DecodeSignedDataAroundContent(pFormats, &headPart, &tail.b, decoded.out()))
    return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  pLayout->qwContentLength = qwLength;
  pLayout->qwContentOffset = qwInner + qwContent;
  pLayout->qwStructureLength = qwHeader + qwInnerLength - qwLength;
  *ppSignedData = decoded.Detach();
  return TRUE;
}

// Follows the signed reader's first phase, but decodes from the head alone: bytes after the
// encrypted content are not read, though qwStructureLength counts them.
BOOL ReadEnvelopedFileHeaderPart(HANDLE hFile, ULONGLONG qwFileSize, IPKIEnvelopedData** ppEnvelope,
                                 LargeFileLayout* pLayout, const FileReport& report) {
  *ppEnvelope = nullptr;
  *pLayout = LargeFileLayout();
  ULONGLONG qwInnerLength = 0, qwInner = 0, qwHeader = 0;
  if (!ReadContentInfoHeader(hFile, qwFileSize, kEnvelopedDataType, &qwInnerLength, &qwInner, &qwHeader, report))
    return FALSE;
  const ULONGLONG qwInnerEnd = qwInner + qwInnerLength;
  SPKIFormats* pFormats = report.pFormats;
  ULONGLONG qwContent = 0, qwEnd = 0;
  bool bAbsent = false;
  AdapterBlob head;
  const PrefixParse split = [&](const Blob* p, ULONGLONG* pqwNeeded) -> BOOL {
    ULONGLONG qwStart = 0, qwLen = 0;
    *pqwNeeded = 0;
    if (SplitEnvelopedFileData(p, &qwStart, &qwLen, &qwContent, &qwEnd, pqwNeeded) == 0)
      return TRUE;
    if (*pqwNeeded == 0 && p->length == qwInnerLength) {
      bAbsent = true;
      return TRUE;
    }
    if (*pqwNeeded == 0 && p->length < qwInnerLength && EnvelopedHeadWithoutContent(p->data, p->length))
      *pqwNeeded = qwInnerLength - p->length;
    return FALSE;
  };
  if (!GrowPrefix(hFile, qwInner, qwInnerEnd, split, head, report))
    return FALSE;
  ov::RefHolder<IPKIEnvelopedData> decoded;
  if (bAbsent) {
    // An envelope without encrypted content: decoded whole, as a ContentInfo.
    AdapterBlob whole;
    // Read again from offset 0, because the prefix in head starts at the inner structure and lacks
    // the ContentInfo header that is decoded here.
    if (!ReadFileChunk(hFile, 0, qwHeader + qwInnerLength, nullptr, &whole.b, report))
      return FALSE;
    if (!pFormats->DecodeEnvelopedData(&whole.b, decoded.out()))
      return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
    pLayout->qwStructureLength = qwHeader + qwInnerLength;
    *ppEnvelope = decoded.Detach();
    return TRUE;
  }
  // The encrypted content's length from its header.
  size_t parsedContent = 0, parsedLength = 0;
  // The adapter's split and the local walk must agree on the content's offset, and the content
  // must end within the envelope, before its length is used.
  if (qwEnd != qwInnerLength ||
      !ParseEnvelopedHead(head.b.data, (size_t)std::min<ULONGLONG>(head.b.length, qwContent), &parsedContent,
                          &parsedLength) ||
      parsedContent != qwContent || qwContent + parsedLength > qwInnerLength)
    return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  const ULONGLONG qwLength = parsedLength;
  const Blob upTo = {qwContent, head.b.data};
  ULONGLONG qwOffset = 0, qwEndLocated = 0, qwNeeded = 0;
  // Unlike the probe in the signed reader, the object set up here is the result.
  if (LocateEnvelopedFileData(&upTo, qwLength, decoded.out(), &qwOffset, &qwEndLocated, &qwNeeded) != 0 ||
      qwOffset != qwContent)
    return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  pLayout->qwContentLength = qwLength;
  pLayout->qwContentOffset = qwInner + qwContent;
  pLayout->qwStructureLength = qwHeader + qwInnerLength - qwLength;
  *ppEnvelope = decoded.Detach();
  return TRUE;
}

// For callers that need only the signature's data: the layout is dropped. The report is not reset
// here, so that is left to the caller.
BOOL ReadLargeSignedFileHeader(const char* pszFileName, IPKISignedData** ppSignedData, const FileReport& report) {
  InputFile input;
  if (!input.Open(pszFileName, report))
    return FALSE;
  LargeFileLayout layout;
  return ReadSignedFileHeaderPart(input.h, input.qwSize, ppSignedData, &layout, report);
}

BOOL ReadLargeEnvelopedFileHeader(const char* pszFileName, IPKIEnvelopedData** ppEnvelope,
                                  const FileReport& report) {
  InputFile input;
  if (!input.Open(pszFileName, report))
    return FALSE;
  LargeFileLayout layout;
  return ReadEnvelopedFileHeaderPart(input.h, input.qwSize, ppEnvelope, &layout, report);
}

BOOL CheckLargeFileStruct(const char* pszFileName, const FileReport& report) {
  BeginFileReport(report);
  InputFile input;
  if (!input.Open(pszFileName, report, OV_TEXT("Виникла помилка при визначенні розміру файлу"),
                  OV_TEXT("Виникла помилка при відкритті файлу")))
    return FALSE;
  ULONGLONG qwInnerLength = 0, qwInner = 0, qwHeader = 0;
  if (!ReadContentInfoHeader(input.h, input.qwSize, nullptr, &qwInnerLength, &qwInner, &qwHeader, report))
    return FALSE;
  // The ContentInfo must end exactly at the end of the file, so trailing bytes fail here although
  // the header readers accept them.
  if (qwInner + qwInnerLength != input.qwSize)
    return FailLibrary(report, ParseText(), OV_ERROR_DATA_FORMAT);
  return TRUE;
}

BOOL InputFile::Open(const char* pszFileName, const FileReport& report, const char* pszSizeText,
                     const char* pszOpenText, BOOL bWrite) {
  Close();
  // The size is taken through a handle of its own, closed again before the real open. Both opens
  // ask for no sharing, so they must not overlap.
  if (!GetFileSizeByName(pszFileName, &qwSize))
    return FailFile(report, kFileFaultInput,
                    pszSizeText != nullptr ? pszSizeText
                                           : OV_TEXT("Виникла помилка при визначенні розміру вхідного файлу"));
  SPKIFormats* pFormats = report.pFormats;
  if (pFormats == nullptr ||
      !pFormats->OpenFile(pszFileName, bWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, 0, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, &h) ||
      GetFileType(h) != FILE_TYPE_DISK) {
    Close();
    return FailFile(report, kFileFaultInput,
                    pszOpenText != nullptr ? pszOpenText : OV_TEXT("Виникла помилка при відкритті вхідного файлу"));
  }
  return TRUE;
}

BOOL InputFile::Seek(ULONGLONG qwOffset) const {
  return SetFilePointer(h, (LONG)qwOffset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

// Marks the handle as closed, so repeated calls do nothing; Open relies on this when an object is
// used again.
void InputFile::Close() {
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
}

// Opens a temporary file that takes the target's name only in Commit, so a failed operation leaves
// the target as it was. A target that is also one of the inputs is refused; null inputs are
// skipped.
BOOL OutputFile::Create(SPKIFormats* pFormats, const char* pszTarget, std::initializer_list<const char*> inputs,
                        BOOL bReadBack) {
  Discard();
  if (!IsReplaceableOutput(pszTarget))
    return FALSE;
  for (const char* pszInput : inputs) {
    // With an error code the comparison does not throw: a target that does not exist yet gives
    // false and is accepted.
    std::error_code ec;
    if (pszInput != nullptr && std::filesystem::equivalent(pszTarget, pszInput, ec))
      return FALSE;
  }
  m_target = pszTarget;
  // Beside the target, so that the rename in Commit stays within one directory.
  m_temporary = TemporaryPathBeside(pszTarget);
  const DWORD dwAccess = bReadBack ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  if (pFormats == nullptr ||
      !pFormats->OpenFile(m_temporary.c_str(), dwAccess, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &m_h)) {
    m_h = INVALID_HANDLE_VALUE;
    // Forgotten, because CREATE_NEW also fails when the name is taken: Discard must not delete a
    // file that was not created here.
    m_temporary.clear();
    return FALSE;
  }
  return TRUE;
}

// An empty write succeeds without touching pData, but still needs an open file. A failed write
// leaves the temporary file in place until Discard.
BOOL OutputFile::Write(const BYTE* pData, ULONGLONG qwLength) {
  if (m_h == INVALID_HANDLE_VALUE)
    return FALSE;
  if (qwLength == 0)
    return TRUE;
  DWORD dwWritten = 0;
  return WriteFile(m_h, pData, qwLength, &dwWritten, nullptr) && dwWritten == qwLength;
}

BOOL OutputFile::Commit() {
  if (m_h == INVALID_HANDLE_VALUE)
    return FALSE;
  // Closed before the rename, and the result is checked, since a failing close can mean that data
  // did not reach the disk.
  const BOOL bClosed = CloseHandle(m_h);
  m_h = INVALID_HANDLE_VALUE;
  if (!bClosed || std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    Discard();
    return FALSE;
  }
  // After the rename there is nothing temporary left, so a later Discard has no file to delete.
  m_temporary.clear();
  return TRUE;
}

// Closes before deleting, as a file opened without sharing cannot be deleted on Windows. It may be
// called in any state, and repeatedly.
void OutputFile::Discard() {
  if (m_h != INVALID_HANDLE_VALUE)
    CloseHandle(m_h);
  m_h = INVALID_HANDLE_VALUE;
  if (!m_temporary.empty())
    DeleteFile(m_temporary.c_str());
  m_temporary.clear();
}

// qwExtra is room behind the piece: StreamFileContent reads at most kFilePieceSize bytes even into
// a larger buffer, which leaves the rest free for the step.
BOOL AllocatePiece(SPKIFormats* pFormats, AdapterBlob& buffer, ULONGLONG qwExtra) {
  return pFormats != nullptr && pFormats->AllocBlob(&buffer.b, kFilePieceSize + qwExtra);
}

// Reads from the handle's current position, so the caller must seek first, and the buffer must
// come allocated. With 1 MiB pieces, 2.5 MiB are handled as 1, 1 and 0.5 MiB.
PieceFault StreamFileContent(HANDLE hInput, ULONGLONG qwCount, AdapterBlob& buffer, HWND hWindow,
                             const PieceStep& process, HANDLE hOutput, DWORD* pdwCode) {
  const ULONGLONG qwPiece = std::min<ULONGLONG>(kFilePieceSize, buffer.b.length);
  while (qwCount != 0) {
    const ULONGLONG qwNow = std::min(qwCount, qwPiece);
    if (hWindow != nullptr)
      UpdateWindow(hWindow);
    DWORD dwRead = 0;
    if (!ReadFile(hInput, buffer.b.data, qwNow, &dwRead, nullptr) || dwRead != qwNow)
      return PieceFault::Read;
    if (hWindow != nullptr)
      UpdateWindow(hWindow);
    Blob piece = {qwNow, buffer.b.data};
    if (process) {
      // Any code but 0 stops the run before this piece is written. *pdwCode is set only for this
      // fault, while pieces already written stay in the output.
      if (DWORD r = process(&piece)) {
        if (pdwCode != nullptr)
          *pdwCode = r;
        return PieceFault::Process;
      }
      if (hWindow != nullptr)
        UpdateWindow(hWindow);
    }
    if (hOutput != INVALID_HANDLE_VALUE && hOutput != nullptr) {
      DWORD dwWritten = 0;
      // Writes the piece as it stands after the step, whose length may differ from what was read;
      // an empty piece writes nothing.
      if (piece.length != 0 &&
          (!WriteFile(hOutput, piece.data, piece.length, &dwWritten, nullptr) || dwWritten != piece.length))
        return PieceFault::Write;
    }
    // Counts input bytes, whatever length was written.
    qwCount -= qwNow;
  }
  return PieceFault::None;
}
