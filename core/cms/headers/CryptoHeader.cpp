// ov: own unit (file-local names shared with other files)
#include "cms/headers/CryptoHeader.h"

#include <cstring>

#include "formats/codecs/TextCodecs.h"
#include "ovsign.h"

namespace {

const char kStampTag[] = "USC_STAMP";
// This tag has no underscore and kStampTag has one that starts no known suffix, so the parser
// compares both whole before it looks for a suffix.
const char kCertificateCryptTag[] = "CERTCRYPT";
const char kSignSuffix[] = "_SIGN";
const char kCryptSuffix[] = "_CRYPT";
const char kPlainCAType[] = "UA1";
// The byte a sign header carries for a CA type other than "UA1".
constexpr BYTE kOtherCATypeMark = 2;
// The largest length that fits the header's four length bytes.
constexpr ULONGLONG kMaxPayload = 0xFFFFFFFFull;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

// Each byte is widened to unsigned before the shift; a plain BYTE would become a signed int, and
// 0x80 or more shifted by 24 would not fit it.
uint32_t GetU32(const BYTE* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// The layout is the tag with its zero byte, one mark byte for a sign header of a CA type other
// than "UA1", then the length. "UA1" signed takes 9 + 4 = 13 bytes, "UA2" signed 9 + 1 + 4 = 14,
// and "UA1" encrypted 10 + 4 = 14.
DWORD CryptoHeader::BuildCryptoHeader(const char* pszCAType, DWORD dwHeaderType, ULONGLONG qwPayloadLength,
                                      BYTE* pBuffer, DWORD* pdwSize) {
  if (pdwSize == nullptr || (dwHeaderType != kCertificateCrypt && pszCAType == nullptr) ||
      qwPayloadLength > kMaxPayload)
    return OV_ERROR_BAD_PARAMETER;
  const size_t cbCAType = dwHeaderType == kCertificateCrypt ? 0 : strlen(pszCAType);
  // The limit keeps the tag size, summed below as a DWORD, far from overflow.
  if (cbCAType > 0xFFFF)
    return OV_ERROR_BAD_PARAMETER;
  // strcmp is reached only for kSign, for which the check above has already refused a null CA
  // type.
  const bool bMark = dwHeaderType == kSign && strcmp(pszCAType, kPlainCAType) != 0;
  const char* pszSuffix = dwHeaderType == kSign ? kSignSuffix : kCryptSuffix;
  const DWORD dwTag = dwHeaderType == kCertificateCrypt ? DWORD(sizeof kCertificateCryptTag)
                                                        : DWORD(cbCAType + strlen(pszSuffix) + 1);
  const DWORD dwSize = dwTag + (bMark ? 1 : 0) + 4;
  *pdwSize = dwSize;
  if (pBuffer == nullptr)
    return 0;
  // The copies below leave out the suffix's zero byte; this fill supplies it, and the parser needs
  // it to find the end of the tag.
  memset(pBuffer, 0, dwSize);
  if (dwHeaderType == kCertificateCrypt) {
    memcpy(pBuffer, kCertificateCryptTag, sizeof kCertificateCryptTag);
  } else {
    memcpy(pBuffer, pszCAType, cbCAType);
    memcpy(pBuffer + cbCAType, pszSuffix, strlen(pszSuffix));
  }
  if (bMark)
    pBuffer[dwTag] = kOtherCATypeMark;
  // The length takes the last four header bytes, with or without the mark, and the parser reads it
  // from the same place.
  PutU32(pBuffer + dwSize - 4, uint32_t(qwPayloadLength));
  return 0;
}

DWORD CryptoHeader::AppendCryptoHeaderToData(const char* pszCAType, DWORD dwHeaderType, const Blob* pData,
                                             Blob* pOut) {
  if (pData == nullptr || pOut == nullptr || (pData->data == nullptr && pData->length != 0))
    return OV_ERROR_BAD_PARAMETER;
  *pOut = {0, nullptr};
  DWORD dwHeader = 0;
  // The first call, without a buffer, measures the header and makes all the argument checks. The
  // second repeats the same arguments, so its result needs no test.
  if (DWORD r = BuildCryptoHeader(pszCAType, dwHeaderType, pData->length, nullptr, &dwHeader))
    return r;
  Blob out = {0, nullptr};
  if (!CodecAllocBlob(&out, dwHeader + pData->length))
    return OV_ERROR_MEMORY;
  BuildCryptoHeader(pszCAType, dwHeaderType, pData->length, out.data, &dwHeader);
  if (pData->length != 0)
    memcpy(out.data + dwHeader, pData->data, pData->length);
  *pOut = out;
  return 0;
}

// Works only on the tag; the mark byte, the length and the payload are left to
// ParseCryptoHeaderData. A failure after the pointer checks leaves pszName empty.
BOOL CryptoHeader::ParseCryptoHeaderName(const BYTE* pData, DWORD dwSize, char* pszName, DWORD* pdwType,
                                         DWORD* pdwNameSize) {
  if (pData == nullptr || pszName == nullptr || pdwType == nullptr || pdwNameSize == nullptr)
    return FALSE;
  memset(pszName, 0, kNameSize);
  // Finding a zero byte within dwSize first is what lets strcmp and strchr below run without
  // leaving the data.
  const BYTE* pZero = static_cast<const BYTE*>(memchr(pData, 0, dwSize));
  if (pZero == nullptr)
    return FALSE;
  const char* pszText = reinterpret_cast<const char*>(pData);
  const DWORD cbText = DWORD(pZero - pData);
  *pdwNameSize = cbText + 1;
  if (strcmp(pszText, kStampTag) == 0) {
    *pdwType = kStamp;
    return TRUE;
  }
  if (strcmp(pszText, kCertificateCryptTag) == 0) {
    *pdwType = kCertificateCrypt;
    return TRUE;
  }
  // The rest of the tag from the first underscore must equal a suffix exactly: "UA1_SIGN" splits
  // into "UA1" and "_SIGN".
  const char* pszSuffix = strchr(pszText, '_');
  if (pszSuffix == nullptr)
    return FALSE;
  if (strcmp(pszSuffix, kSignSuffix) == 0)
    *pdwType = kSign;
  else if (strcmp(pszSuffix, kCryptSuffix) == 0)
    *pdwType = kCrypt;
  else
    return FALSE;
  const size_t cbCAType = size_t(pszSuffix - pszText);
  // At most three characters are copied, so the fourth byte keeps the zero from memset. "UA12" is
  // thus kept as "UA1", and only dwNameSize still tells the two apart.
  memcpy(pszName, pszText, cbCAType < kNameSize - 1 ? cbCAType : kNameSize - 1);
  return TRUE;
}

DWORD CryptoHeader::ParseCryptoHeaderData(const HeaderContentTests& tests, const Blob* pData, char* pszName,
                                          DWORD* pdwType, DWORD* pdwHeaderSize, Blob* pPayload) {
  if (pData == nullptr || pdwType == nullptr || pdwHeaderSize == nullptr || pPayload == nullptr ||
      (pData->data == nullptr && pData->length != 0))
    return OV_ERROR_BAD_PARAMETER;
  *pPayload = {0, nullptr};
  const BYTE* p = pData->data;
  const DWORD n = pData->length;
  // The name is collected here and copied out at the end, so a refused header leaves the caller's
  // pszName as it was.
  char name[kNameSize] = {};
  DWORD dwType = 0, dwNameSize = 0, dwHeader = 0, dwPayload = n;
  if (n != 0 && ParseCryptoHeaderName(p, n, name, &dwType, &dwNameSize)) {
    if (dwType == kStamp) {
      dwHeader = kStampSize;
    } else {
      // sizeof kSignSuffix + 3 is 9, the size of "UA1_SIGN" with its zero byte. "UA12_SIGN" has
      // size 10 and so gets the extra mark byte although it also begins with "UA1".
      dwHeader = dwNameSize + 4;
      // The writer marks every CA type but "UA1" itself, so the whole CA
      // type decides here too, not its first three characters.
      if (dwType == kSign && !(dwNameSize == sizeof kSignSuffix + 3 &&
                               memcmp(p, kPlainCAType, 3) == 0))
        ++dwHeader;
    }
    // Must come before the length is read, or GetU32 could read past the end of a cut header.
    if (n < dwHeader)
      return OV_ERROR_BAD_PARAMETER;
    dwPayload = GetU32(p + dwHeader - 4);
    // The sum is made in 64 bits; in 32 bits a length near 0xFFFFFFFF would wrap to a small number
    // and pass. Bytes after the payload are accepted and not copied.
    if (ULONGLONG(dwHeader) + dwPayload > n)
      return OV_ERROR_BAD_PARAMETER;
  } else {
    memset(name, 0, sizeof name);
    // Without a tag dwHeader is still 0 and dwPayload still n, so the copy below takes the data
    // whole.
    if (n != 0 && tests.IsSignedData != nullptr && tests.IsSignedData(p, n))
      dwType = kSign;
    else if (n != 0 && tests.IsEnvelopedData != nullptr && tests.IsEnvelopedData(p, n))
      dwType = kCrypt;
    else
      return OV_ERROR_BAD_PARAMETER;
  }
  Blob out = {0, nullptr};
  // The type and the header size are stored only after this allocation, so every failure leaves
  // them unchanged, while pPayload has been emptied by then.
  if (!CodecAllocBlob(&out, dwPayload))
    return OV_ERROR_MEMORY;
  if (dwPayload != 0)
    memcpy(out.data, p + dwHeader, dwPayload);
  *pPayload = out;
  *pdwType = dwType;
  *pdwHeaderSize = dwHeader;
  if (pszName != nullptr)
    memcpy(pszName, name, kNameSize);
  return 0;
}
