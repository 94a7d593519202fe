// Small services of the adapter: the sizes of the registration-parameters
// record, the "-S" number of CRL names, the encoder and decoder of any
// library object, fingerprints and long numbers as hex, a small code table
// and the size of the interface itself.

#include <cstdio>
#include <cstring>
#include <string>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"

namespace {

// Every line of the list is one slot, and the positions run from 0 without
// a gap: then the number of lines is the size of the interface.
constexpr long kListedPositions[] = {
#define SPKI_OP(position, Ret, Name, Params, Source) position,
#define SPKI_PENDING(position, Name) position,
#define SPKI_RESERVED(position) position,
#include "formats/ISPKIFormats.def"
#undef SPKI_OP
#undef SPKI_PENDING
#undef SPKI_RESERVED
};
constexpr DWORD kOperationCount = sizeof kListedPositions / sizeof kListedPositions[0];

constexpr bool PositionsRunWithoutGap() {
  for (DWORD i = 0; i < kOperationCount; ++i)
    if (kListedPositions[i] != (long)i) return false;
  return true;
}
static_assert(PositionsRunWithoutGap(), "ISPKIFormats.def: every position once, in order from 0");

// OrvelParams: its size tells its version.
constexpr ULONGLONG kUserInfoRecordSizes[] = {1830, 1937, 2194, 2197, 2212, 2823, 2827};

struct CodePair {
  DWORD code;
  DWORD index;
};
constexpr CodePair kCodeTable[] = {{365, 1}, {373, 2}, {377, 3}};

// The leading zero bytes of a big-endian number, leaving at least one byte.
size_t LeadingZeros(const BYTE* p, size_t size) {
  size_t skip = 0;
  while (skip + 1 < size && p[skip] == 0) ++skip;
  return skip;
}

}  // namespace

DWORD SPKIFormats::GetOperationCount() { return kOperationCount; }

BOOL SPKIFormats::GetUserInfoRecordVersion(ULONGLONG qwSize, DWORD* pdwVersion) {
  for (DWORD i = 0; i < sizeof kUserInfoRecordSizes / sizeof kUserInfoRecordSizes[0]; ++i)
    if (kUserInfoRecordSizes[i] == qwSize) {
      if (pdwVersion) *pdwVersion = i + 1;
      return TRUE;
    }
  return FALSE;
}

BOOL SPKIFormats::GetUserInfoRecordSize(DWORD dwVersion, ULONGLONG* pqwSize) {
  if (dwVersion < 1 || dwVersion > sizeof kUserInfoRecordSizes / sizeof kUserInfoRecordSizes[0]) return FALSE;
  if (pqwSize) *pqwSize = kUserInfoRecordSizes[dwVersion - 1];
  return TRUE;
}

BOOL SPKIFormats::CodeToIndex(DWORD dwCode, DWORD* pdwIndex) {
  for (const auto& p : kCodeTable)
    if (p.code == dwCode) {
      if (pdwIndex) *pdwIndex = p.index;
      return TRUE;
    }
  return FALSE;
}

BOOL SPKIFormats::IndexToCode(DWORD dwIndex, DWORD* pdwCode) {
  for (const auto& p : kCodeTable)
    if (p.index == dwIndex) {
      if (pdwCode) *pdwCode = p.code;
      return TRUE;
    }
  return FALSE;
}

// ---- "-S%d" names ----------------------------------------------------------

BOOL SPKIFormats::ParseNameSuffixNumber(LPCSTR pszName, LPCSTR* ppszSuffix, int32_t* pNumber) {
  if (!pszName) return FALSE;
  const char* dash = strrchr(pszName, '-');
  int number = 0;
  if (!dash || sscanf(dash, "-S%d", &number) != 1) return FALSE;
  if (ppszSuffix) *ppszSuffix = dash;
  if (pNumber) *pNumber = number;
  return TRUE;
}

BOOL SPKIFormats::MakeNameWithSuffix(LPCSTR pszName, int32_t number, LPSTR pszText) {
  if (!pszText) return TRUE;
  if (!pszName || !*pszName) return FALSE;
  std::string name(pszName);
  size_t cut = name.size(), rest = name.size();
  LPCSTR suffix = nullptr;
  if (ParseNameSuffixNumber(pszName, &suffix, nullptr)) {
    cut = (size_t)(suffix - pszName);
    rest = cut + 2;
    if (rest < name.size() && (name[rest] == '-' || name[rest] == '+')) ++rest;
    while (rest < name.size() && name[rest] >= '0' && name[rest] <= '9') ++rest;
  } else {
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) cut = rest = dot;
  }
  std::string out = name.substr(0, cut);
  if (number != 0) out += "-S" + std::to_string(number);
  out += name.substr(rest);
  memcpy(pszText, out.c_str(), out.size() + 1);
  return TRUE;
}

BOOL SPKIFormats::GetCertificateCRLSuffixNumber(IPKICertificate* pCertificate, int32_t* pNumber) {
  if (!pCertificate) return FALSE;
  std::string url(kSPKITextBytes, '\0');
  if (!GetCertificateCRLDistributionPoints(pCertificate, 0, &url[0]) &&
      !GetCertificateCRLDistributionPoints(pCertificate, 1, &url[0]))
    return FALSE;
  return ParseNameSuffixNumber(url.c_str(), nullptr, pNumber);
}

BOOL SPKIFormats::MakeCRLNameWithSuffix(DWORD dwKind, LPCSTR pszName, DWORD dwKeyKind, IPKICertificate* pCertificate,
                                        int32_t number, LPSTR pszText) {
  if (pszName) return MakeNameWithSuffix(pszName, number, pszText);
  if (!pCertificate || dwKind > 1) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The distribution point of the certificate of the asked key kind: the
    // certificate itself, else its ECDSA or RSA companion.
    IPKICertificate* source = pCertificate;
    PKIRef<IPKICertificate> rsa;
    DWORD kind = 0;
    if (pCertificate->GetPublicKeyKind(&kind) == 0 && kind != dwKeyKind) {
      if (IPKICertificate* ecdsa = GetLinkedCertificate(pCertificate))
        source = ecdsa;
      else if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa)
        source = rsa.get();
    }
    std::string url(kSPKITextBytes, '\0');
    if (!GetCertificateCRLDistributionPoints(source, dwKind, &url[0])) return FALSE;
    return MakeNameWithSuffix(url.c_str(), number, pszText);
  });
}

// ---- Encoder ---------------------------------------------------------------

BOOL SPKIFormats::EncodeObject(IPKIObject* pObject, Blob* pBlob) {
  if (!pObject || !pBlob || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob encoded = {0, nullptr};
    if (pObject->Encode(&encoded) != 0 || !encoded.data) return FALSE;
    *pBlob = encoded;
    return TRUE;
  });
}

BOOL SPKIFormats::DecodeObject(IPKIObject* pObject, const Blob* pBlob) {
  if (!pObject || !pBlob || !pBlob->data || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL { return pObject->Decode(pBlob) == 0; });
}

// The middle three outputs (tag, constructed, indefinite) are only handed on.
BOOL SPKIFormats::CheckDataStruct(const Blob* pData, ULONGLONG* pqwHeader, DWORD* pdwTag, DWORD* pdwConstructed,
                                  DWORD* pdwIndefinite, ULONGLONG* pqwContent) {
  if (!pData || !pData->data || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIDataChecker> checker;
    return CreateObject(PKI_CLASS_DATA_CHECKER, PKI_IID_DATA_CHECKER, checker.outVoid()) &&
           checker->Check(pData, pqwHeader, pdwTag, pdwConstructed, pdwIndefinite, pqwContent) == 0;
  });
}

// ---- Hex texts -------------------------------------------------------------

BOOL SPKIFormats::ParseFingerprintHex(LPCSTR pszText, BYTE* pBuffer, DWORD dwSize) {
  if (!pBuffer) return TRUE;
  memset(pBuffer, 0, dwSize);
  if (!pszText) return TRUE;
  size_t pos = strlen(pszText);
  DWORD stored = 0;
  // From the end: the later digit of a pair is its low half; a digit
  // without a partner before it is not read.
  auto previousDigit = [&](char* digit) {
    while (pos > 0 && pszText[pos - 1] == ' ') --pos;
    if (pos == 0) return false;
    *digit = pszText[--pos];
    return true;
  };
  char low = 0, high = 0;
  while (stored < dwSize && previousDigit(&low) && previousDigit(&high))
    pBuffer[dwSize - 1 - stored++] = HexDigitPairToByte(low, high);
  return TRUE;
}

BOOL SPKIFormats::FormatBigNumberHex(const BYTE* pNumber, BOOL bKeepSign, BOOL bSpaced, LPSTR pszText) {
  if (!pNumber || !pszText) return FALSE;
  const size_t size = 76;
  size_t skip = LeadingZeros(pNumber, size);
  // A number whose top bit is set keeps one zero byte, so it reads as positive.
  if (bKeepSign && skip > 0 && (pNumber[skip] & 0x80)) --skip;
  return FormatBytesHex(pNumber + skip, (DWORD)(size - skip), 0, bSpaced, pszText);
}

BOOL SPKIFormats::FormatCertificateHashHex(const BYTE* pValue, BOOL bSpaced, LPSTR pszText) {
  if (!pValue || !pszText) return FALSE;
  const size_t size = 152;
  size_t skip = LeadingZeros(pValue, size);
  return FormatBytesHex(pValue + skip, (DWORD)(size - skip), 0, bSpaced, pszText);
}

void SPKIFormats::FormatLongNumberHex(const BYTE* pNumber, BOOL bSpaced, LPSTR pszText) {
  if (!pNumber || !pszText) return;
  const size_t size = 600;
  size_t skip = LeadingZeros(pNumber, size);
  FormatBytesHex(pNumber + skip, (DWORD)(size - skip), 0, bSpaced, pszText);
}
