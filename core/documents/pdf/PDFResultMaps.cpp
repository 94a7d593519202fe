/*
 * Translates result codes between docseal and the library and pairs hash kinds and sizes with hash
 * ids. One direction is a table indexed by docseal code, the other a switch plus three runs
 * computed by offset, so a new code has to be entered in both. The two are not exact inverses,
 * because three docseal codes share 33.
 */
#include "documents/pdf/PDFResultMaps.h"

#include <iterator>

#include "docseal/PDFRecords.h"

namespace {

// By docseal code, 0 to PDF_ERROR_LAST.
const DWORD kPDFToOV[] = {0,  34, 33, 33, 6,  65534, 33, 35, 2,  7,  4,  5,  8,  13, 49,
                          50, 51, 52, 53, 54, 55,    65, 66, 67, 68, 81, 82, 83, 84, 85};
// The bound test in PDFErrorToOV relies on this length.
static_assert(std::size(kPDFToOV) == PDF_ERROR_LAST + 1, "one entry per docseal code");

}  // namespace

DWORD PDFErrorToOV(DWORD dwPDFError) {
  return dwPDFError <= PDF_ERROR_LAST ? kPDFToOV[dwPDFError] : 65535;
}

DWORD OVErrorToPDF(DWORD dwError) {
  switch (dwError) {
    case 0:
      return PDF_OK;
    case 2:
      return PDF_ERROR_BAD_ARGUMENT;
    case 4:
      return PDF_ERROR_SETTINGS;
    case 5:
      return PDF_ERROR_HTTP;
    case 6:
      return PDF_ERROR_MEMORY;
    case 7:
      return PDF_ERROR_NO_SUCH_SIGNATURE;
    case 8:
      return PDF_ERROR_PROXY;
    case 13:
      return PDF_ERROR_OFFLINE;
    case 33:
      return PDF_ERROR_FORMATS;
    case 34:
      return PDF_ERROR_CRYPTO;
    case 35:
      return PDF_ERROR_WRONG_SIGNATURE;
    case 65534:
      return PDF_ERROR_UNSUPPORTED;
    default:
      break;
  }
  // These runs keep their order, so an offset is enough: 52 becomes 14 + 3 = 17.
  if (dwError >= 49 && dwError <= 55)
    return 14 + (dwError - 49);
  if (dwError >= 65 && dwError <= 68)
    return 21 + (dwError - 65);
  if (dwError >= 81 && dwError <= 85)
    return 25 + (dwError - 81);
  return PDF_ERROR_GENERAL;
}

// Kind 1 ignores the size; kinds 2 and 3 need an exact digest size.
DWORD HashIdFromKind(ULONGLONG qwHashKind, DWORD dwHashSize) {
  switch (qwHashKind) {
    case 1:
      return PDF_HASH_GOST34311;
    case 2:
      switch (dwHashSize) {
        case 20:
          return PDF_HASH_SHA1;
        case 28:
          return PDF_HASH_SHA224;
        case 32:
          return PDF_HASH_SHA256;
        case 48:
          return PDF_HASH_SHA384;
        case 64:
          return PDF_HASH_SHA512;
        default:
          return 0;
      }
    case 3:
      return dwHashSize == 32   ? PDF_HASH_DSTU7564_256
             : dwHashSize == 48 ? PDF_HASH_DSTU7564_384
             : dwHashSize == 64 ? PDF_HASH_DSTU7564_512
                                : 0;
    default:
      return 0;
  }
}

DWORD PDFHashSize(DWORD dwHashId) {
  // Indexed by hash id: id 8 gives 48, and id 10 is past the end and gives 0.
  static const DWORD kSizes[] = {0, 20, 28, 32, 48, 64, 32, 32, 48, 64};
  return dwHashId < std::size(kSizes) ? kSizes[dwHashId] : 0;
}
