/*
 * Translates result codes in both directions by scanning one table built from a shared list. The
 * first matching row decides, and an unknown code gets a fixed fallback.
 */
#include "documents/xml/XMLResultMaps.h"

namespace {

struct ResultRow {
  DWORD dwXML;
  DWORD dwCore;
  bool bBack;
};

const ResultRow kRows[] = {
#define XML_RESULT_ROW(code, name, core, back) {code, core, back != 0},
#include "ovdsig/XMLResult.def"
#undef XML_RESULT_ROW
};

}  // namespace

DWORD XMLErrorToOV(DWORD dwXMLResult) {
  for (const ResultRow& row : kRows)
    if (row.dwXML == dwXMLResult)
      return row.dwCore;
  return 65535;
}

DWORD OVErrorToXML(DWORD dwCoreCode) {
  // The flag settles which row answers where several share a core code: 33 becomes 5, not 1, 4 or
  // 8.
  for (const ResultRow& row : kRows)
    if (row.bBack && row.dwCore == dwCoreCode)
      return row.dwXML;
  return XML_UNKNOWN;
}
