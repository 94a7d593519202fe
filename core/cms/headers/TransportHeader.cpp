// ov: own unit (file-local names shared with other files)
#include "cms/headers/TransportHeader.h"

#include <cstdio>
#include <cstring>

#include "formats/codecs/TextCodecs.h"
#include "frame/CalendarTime.h"
#include "frame/FrameText.h"
#include "ovsign.h"

namespace {

// The writer copies this with its closing zero, so the 13 letters and the zero byte take 14 bytes.
// The 4-byte length after them makes up the 18 of kFixedSize.
const char kMagic[] = "TRANSPORTABLE";
constexpr DWORD kMagicLength = 13;
constexpr ULONGLONG kMaxTextLength = 0xFFFFFFFFull;
const char kReceiptKey[] = "KVTNUM";
const char kDefaultProgramVersion[] = "1.3.1";

const char* DefaultProgramType() { return OV_TEXT("Велмор Орвел-1. Бібліотека підпису"); }

size_t LengthOf(const char* psz) { return psz != nullptr ? strlen(psz) : 0; }

// A value with CR or LF would start a line of the writer's choosing (a
// forged "KVTNUM", say); one with "=" would shift where its key ends.
bool IsSafeValue(const char* psz) {
  return psz == nullptr || strpbrk(psz, "\r\n=") == nullptr;
}

// Writes the low byte first whatever the machine's own byte order: 132 becomes 84 00 00 00. GetU32
// is its inverse, and neither needs an aligned pointer.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

uint32_t GetU32(const BYTE* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Works in two passes: the first, with a null pBuffer, measures; the second writes. *pdwSize is
// only an output, so a size passed in it does not limit the write, and the buffer must hold what
// the measuring pass reported for the same fields and time.
DWORD TransportHeader::BuildTransportHeader(const TransportHeaderFields& fields, const SYSTEMTIME* pSendTime,
                                            BYTE* pBuffer, DWORD* pdwSize) {
  if (pdwSize == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const char* pszProgramType = fields.pszProgramType != nullptr ? fields.pszProgramType : DefaultProgramType();
  const char* pszProgramVersion = fields.pszProgramVersion != nullptr ? fields.pszProgramVersion
                                                                       : kDefaultProgramVersion;
  // The order here is the order of the lines in the header. SND_DATE is not in the table because
  // its value is made below, and it is put last.
  const struct {
    const char* pszKey;
    const char* pszValue;
  } lines[] = {{"CERTYPE", fields.pszCAType},   {"RCV_NAME", fields.pszRecipientName},
               {"EDRPOU", fields.pszEDRPOU},    {"FILENAME", fields.pszFileName},
               {"RCV_EMAIL", fields.pszRecipientEMail}, {"PRG_TYPE", pszProgramType},
               {"PRG_VER", pszProgramVersion}};
  SYSTEMTIME now = {};
  if (pSendTime == nullptr) {
    GetLocalTime(&now);
    pSendTime = &now;
  }
  // The fixed 100 bytes counted below include exactly 14 for the date. A year such as 10000 would
  // print 15 digits and the text would outgrow its stated length.
  if (pSendTime->wYear > 9999 || !IsCalendarTime(pSendTime))
    return OV_ERROR_BAD_PARAMETER;
  // Room for any WORD values; those checked above give 14 digits.
  char date[32];
  snprintf(date, sizeof date, "%04u%02u%02u%02u%02u%02u", unsigned(pSendTime->wYear), unsigned(pSendTime->wMonth),
           unsigned(pSendTime->wDay), unsigned(pSendTime->wHour), unsigned(pSendTime->wMinute),
           unsigned(pSendTime->wSecond));
  // The keys, "=" signs and line ends (85), the date and the zero byte.
  ULONGLONG qwText = 100;
  // Checks each value and adds its length before a byte is written, so a refused value leaves the
  // buffer and *pdwSize untouched. With values of 3, 3, 8, 5, 6, 4 and 3 bytes the text is 100 +
  // 32 = 132 and the header 150.
  for (const auto& line : lines) {
    if (!IsSafeValue(line.pszValue))
      return OV_ERROR_DATA_FORMAT;
    qwText += LengthOf(line.pszValue);
  }
  // The sum is kept in 64 bits, and this bound lets the text plus the 18 fixed bytes fit the
  // 32-bit size.
  if (qwText > kMaxTextLength - kFixedSize)
    return OV_ERROR_BAD_PARAMETER;
  *pdwSize = DWORD(kFixedSize + qwText);
  if (pBuffer == nullptr)
    return 0;
  memcpy(pBuffer, kMagic, kMagicLength + 1);
  // The stored length covers the text with its zero byte but not the 18 bytes before it.
  PutU32(pBuffer + kMagicLength + 1, uint32_t(qwText));
  BYTE* p = pBuffer + kFixedSize;
  // Appends one line and moves p past it. It does no bounds check, so what it writes must match
  // the count made above: key, "=", value, CR, LF.
  auto put = [&p](const char* pszKey, const char* pszValue) {
    const size_t cbKey = strlen(pszKey), cbValue = LengthOf(pszValue);
    memcpy(p, pszKey, cbKey);
    p += cbKey;
    *p++ = '=';
    if (cbValue != 0)
      memcpy(p, pszValue, cbValue);
    p += cbValue;
    *p++ = '\r';
    *p++ = '\n';
  };
  for (const auto& line : lines) put(line.pszKey, line.pszValue);
  put("SND_DATE", date);
  *p = 0;
  return 0;
}

// The result is built in a local blob and handed over at the end, so *pOut stays empty on failure.
// pData and pOut must be different blobs, since *pOut is cleared before the data is read.
DWORD TransportHeader::AppendTransportHeaderToData(const TransportHeaderFields& fields, const SYSTEMTIME* pSendTime,
                                                   const Blob* pData, Blob* pOut) {
  if (pData == nullptr || pOut == nullptr || (pData->data == nullptr && pData->length != 0))
    return OV_ERROR_BAD_PARAMETER;
  *pOut = {0, nullptr};
  // One time for both passes, so the size and the bytes agree.
  SYSTEMTIME time = {};
  if (pSendTime != nullptr)
    time = *pSendTime;
  else
    GetLocalTime(&time);
  DWORD dwHeader = 0;
  if (DWORD r = BuildTransportHeader(fields, &time, nullptr, &dwHeader))
    return r;
  Blob out = {0, nullptr};
  if (!CodecAllocBlob(&out, dwHeader + pData->length))
    return OV_ERROR_MEMORY;
  if (DWORD r = BuildTransportHeader(fields, &time, out.data, &dwHeader)) {
    CodecFreeMemory(out.data);
    return r;
  }
  if (pData->length != 0)
    memcpy(out.data + dwHeader, pData->data, pData->length);
  *pOut = out;
  return 0;
}

// Both outputs are cleared first and set only on success. For that reason pPayload must not be the
// blob pData points to: clearing it would lose the input.
DWORD TransportHeader::ParseTransportHeaderData(const HeaderContentTests& tests, const Blob* pData,
                                                DWORD* pdwReceiptNumber, Blob* pPayload) {
  if (pData == nullptr || pdwReceiptNumber == nullptr || pPayload == nullptr ||
      (pData->data == nullptr && pData->length != 0))
    return OV_ERROR_BAD_PARAMETER;
  *pPayload = {0, nullptr};
  *pdwReceiptNumber = 0;
  const BYTE* p = pData->data;
  const DWORD n = pData->length;
  DWORD dwReceipt = 0;
  DWORD dwOffset = 0;
  // The content tests come before the magic, so data they accept is not searched for a header. A
  // null test counts as "no", and empty data is not passed to them.
  const bool bCMS = n != 0 && ((tests.IsSignedData != nullptr && tests.IsSignedData(p, n)) ||
                               (tests.IsEnvelopedData != nullptr && tests.IsEnvelopedData(p, n)));
  if (!bCMS) {
    // The size is checked first because the other two conditions read the first 14 bytes. The
    // smallest accepted size is 19: the fixed part and one more byte.
    if (n < kFixedSize + 1 || p[kMagicLength] != 0 || memcmp(p, kMagic, kMagicLength) != 0)
      return OV_ERROR_DATA_FORMAT;
    const DWORD dwText = GetU32(p + kMagicLength + 1);
    if (n <= kFixedSize + dwText)
      return OV_ERROR_DATA_FORMAT;
    // Read before the payload is allocated, so a bad number returns with nothing to free.
    if (DWORD r = GetReceiptNumber(p + kFixedSize, dwText, &dwReceipt))
      return r;
    // With a text of 132 bytes the payload starts at offset 150. For data without a header the
    // offset stays 0 and the whole input is copied.
    dwOffset = kFixedSize + dwText;
  }
  Blob out = {0, nullptr};
  if (!CodecAllocBlob(&out, n - dwOffset))
    return OV_ERROR_MEMORY;
  if (n != dwOffset)
    memcpy(out.data, p + dwOffset, n - dwOffset);
  *pPayload = out;
  *pdwReceiptNumber = dwReceipt;
  return 0;
}

// Walks the text line by line and decides on the first line whose key matches; later ones are not
// looked at.
DWORD TransportHeader::GetReceiptNumber(const BYTE* pText, DWORD dwLength, DWORD* pdwNumber) {
  if (pdwNumber == nullptr || (pText == nullptr && dwLength != 0))
    return OV_ERROR_BAD_PARAMETER;
  *pdwNumber = 0;
  // The text ends at its zero byte.
  const BYTE* pEnd = pText != nullptr ? static_cast<const BYTE*>(memchr(pText, 0, dwLength)) : nullptr;
  if (pEnd == nullptr)
    pEnd = pText + dwLength;
  const DWORD cbKey = sizeof kReceiptKey - 1;
  // pLine is moved only past a CR LF, which is what keeps a "KVTNUM" inside a value from being
  // taken for a key.
  for (const BYTE* pLine = pText; pLine < pEnd;) {
    const BYTE* pBreak = FindInBuffer(pLine, DWORD(pEnd - pLine), "\r\n");
    const BYTE* pLineEnd = pBreak != nullptr ? pBreak : pEnd;
    const DWORD cbLine = DWORD(pLineEnd - pLine);
    // The key must be followed by "=" or by the end of the line. "KVTNUMBER=42" is passed over as
    // another key, while a bare "KVTNUM" is taken as the key and refused below.
    if (cbLine >= cbKey && memcmp(pLine, kReceiptKey, cbKey) == 0 && (cbLine == cbKey || pLine[cbKey] == '=')) {
      const BYTE* pValue = pLine + cbKey + 1;
      // The bare key is ruled out before the value's length is used, since pValue would then lie
      // past the line's end. Ten digits are enough for 4294967295.
      if (pBreak == nullptr || cbLine == cbKey || pLineEnd - pValue < 1 || pLineEnd - pValue > 10)
        return OV_ERROR_DATA_FORMAT;
      // Ten digits give at most 9999999999, which fits 64 bits, so the sum cannot wrap before the
      // range check.
      ULONGLONG qwValue = 0;
      for (const BYTE* q = pValue; q < pLineEnd; ++q) {
        if (*q < '0' || *q > '9')
          return OV_ERROR_DATA_FORMAT;
        qwValue = qwValue * 10 + (*q - '0');
      }
      if (qwValue == 0 || qwValue > 0xFFFFFFFFull)
        return OV_ERROR_DATA_FORMAT;
      *pdwNumber = DWORD(qwValue);
      return 0;
    }
    if (pBreak == nullptr)
      break;
    // Steps over the CR and LF; if they ended the text, the loop stops and the number stays 0.
    pLine = pBreak + 2;
  }
  return 0;
}

// Jumps between occurrences of the first character with memchr and compares the whole text only
// there. The buffer needs no zero byte.
const BYTE* TransportHeader::FindInBuffer(const BYTE* pBuffer, DWORD dwSize, const char* pszText) {
  if (pBuffer == nullptr || pszText == nullptr)
    return nullptr;
  const size_t cb = strlen(pszText);
  if (cb == 0 || cb > dwSize)
    return nullptr;
  for (const BYTE* p = pBuffer; p + cb <= pBuffer + dwSize; ++p) {
    // The length given to memchr is the number of start positions left at which the text still
    // fits, so the memcmp below stays inside the buffer. With 10 bytes, a text of 2 and p at the
    // start it is 9.
    p = static_cast<const BYTE*>(memchr(p, pszText[0], size_t(pBuffer + dwSize - cb + 1 - p)));
    if (p == nullptr)
      return nullptr;
    if (memcmp(p, pszText, cb) == 0)
      return p;
  }
  return nullptr;
}
