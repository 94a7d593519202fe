// Subject identifiers: the semantics identifiers of the subject name
// ("TINUA-...", "NTRUA-..."), the national codes a certificate carries in
// its directory attributes or its name, and the small matchers they use.
//
// The formats library's tax-number conversion (op 20) takes mode 1 when an
// identifier is built and mode 2 when one is read; asnforms documents what it
// accepts (Library.def).

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsWide.h"

namespace {

// Where in the subject name a national code may stand: attribute, prefix,
// largest value length behind the prefix, and the directory-attribute OID
// the same code has (null: none).
struct SubjectCodeRow {
  const char* oid;
  // Null means no prefix: the whole attribute value is the code.
  const char* prefix;
  // Counts only what follows the prefix: with "TINUA-" and 10, a value may have 7 to 16 characters
  // in all.
  DWORD maxLength;
  const char* directoryOid;
};

const SubjectCodeRow kSubjectCodeTable[7] = {
    {"2.5.4.9", nullptr, 128, nullptr},
    {"1.2.840.113549.1.9.1", nullptr, 128, nullptr},
    {"2.5.4.97", "NTRUA-", 10, "1.2.804.2.1.1.1.11.1.4.2.1"},
    {"2.5.4.5", "TAXUA-", 10, "1.2.804.2.1.1.1.11.1.4.1.1"},
    {"2.5.4.5", "TINUA-", 10, "1.2.804.2.1.1.1.11.1.4.1.1"},
    {"2.5.4.5", "PASUA-", 10, "1.2.804.2.1.1.1.11.1.4.1.1"},
    {"2.5.4.5", "IDNUA-", 14, "1.2.804.2.1.1.1.11.1.4.11.1"},
};

// The national directory attributes by OID, as the formats library numbers them.
struct DirectoryCode {
  const char* oid;
  DWORD code;
};
// The order of the first seven entries matters: GetRequestSubjectCodes pairs them by index with
// the slots of MapNationalAttributeValues. The eighth lies outside that loop, so a new entry
// belongs at the end.
const DirectoryCode kDirectoryCodes[] = {
    {"1.2.804.2.1.1.1.11.1.4.2.1", PKI_DIR_EDRPOU},    {"1.2.804.2.1.1.1.11.1.4.1.1", PKI_DIR_DRFO},
    {"1.2.804.2.1.1.1.11.1.4.3.1", PKI_DIR_NBU},       {"1.2.804.2.1.1.1.11.1.4.4.1", PKI_DIR_SPFM},
    {"1.2.804.2.1.1.1.11.1.4.5.1", PKI_DIR_O_CODE},    {"1.2.804.2.1.1.1.11.1.4.6.1", PKI_DIR_OU_CODE},
    {"1.2.804.2.1.1.1.11.1.4.7.1", PKI_DIR_USER_CODE}, {"1.2.804.2.1.1.1.11.1.4.11.1", PKI_DIR_UNZR},
};

// Written in pieces so that no "??" starts a trigraph.
#define SPKI_ANY_TWO "?" "?"
// ParseIdentifier recognises this pattern by its address, not its text, so both lists below must
// hold this very constant and no literal copy of it.
const char* const kNationalSchemePattern = SPKI_ANY_TWO ":" SPKI_ANY_TWO "-*";
// Except for the last, every pattern has three scheme letters, two country letters and a dash.
// ParseIdentifier cuts at the fixed offsets 3 and 6 that follow from this.
const char* const kNaturalPersonPatterns[] = {"PAS" SPKI_ANY_TWO "-*", "IDC" SPKI_ANY_TWO "-*",
                                              "PNO" SPKI_ANY_TWO "-*", "TAX" SPKI_ANY_TWO "-*",
                                              "TIN" SPKI_ANY_TWO "-*", kNationalSchemePattern};
const char* const kLegalPersonPatterns[] = {"VAT" SPKI_ANY_TWO "-*", "NTR" SPKI_ANY_TWO "-*",
                                            kNationalSchemePattern};
#undef SPKI_ANY_TWO

// An identifier the subject name can hold: its serialNumber and
// organizationIdentifier attributes are at most 64 characters.
constexpr size_t kIdentifierMax = 64;

// Matches text t of tn characters against pattern p of pn, by length and not by terminator. "?"
// takes one character. "*" may take none when more pattern follows, as in "AC" against "A*C", but
// at the end of the pattern it needs at least one: "A" does not match "A*".
bool Match(const char* t, size_t tn, const char* p, size_t pn) {
  // An empty side matches only another empty side, so "*" does not match "". In the recursion this
  // makes a final "*" fail here while text is left, and the caller's loop carries it to the last
  // character.
  if (tn == 0 || pn == 0) return tn == 0 && pn == 0;
  size_t i = 0, j = 0;
  while (i < tn) {
    if (j == pn) return false;
    if (p[j] == '?') {
      ++i, ++j;
    } else if (p[j] == '*') {
      // Tries the rest of the pattern from the current character, before "*" takes it. On failure
      // i moves on while j stays on the "*", which so grows by one character each round.
      if (Match(t + i, tn - i, p + j + 1, pn - j - 1)) return true;
      // The last text character takes the "*" with it.
      if (i == tn - 1) ++j;
      ++i;
    } else {
      if (p[j] != t[i]) return false;
      ++i, ++j;
    }
  }
  // The text is used up; pattern left over means no match. "TINUA-" stops before the "*" of its
  // pattern and fails here.
  return j == pn;
}

// The first `rows` rows of the subject code table over the certificate's
// subject name; a certificate without one has nothing to find.
BOOL ReadNameByCodeTable(SPKIFormats* pFormats, IPKIName* pName, DWORD rows, LPSTR* ppszOutputs) {
  // The table's rows are turned into the separate columns ReadSubjectCodesByTable takes. Only the
  // first `rows` entries are filled, and the same capped count is passed on; ppszOutputs must have
  // that many entries.
  LPCSTR oids[7], prefixes[7];
  DWORD lengths[7];
  for (DWORD row = 0; row < rows && row < 7; ++row) {
    oids[row] = kSubjectCodeTable[row].oid;
    prefixes[row] = kSubjectCodeTable[row].prefix;
    lengths[row] = kSubjectCodeTable[row].maxLength;
  }
  return pFormats->ReadSubjectCodesByTable(pName, rows < 7 ? rows : 7, oids, prefixes, ppszOutputs, lengths);
}

// A failing call counts like an absent name: the result is TRUE and the outputs keep what they
// held, so callers that need empty strings clear them beforehand.
BOOL ReadSubjectNameByCodeTable(SPKIFormats* pFormats, IPKICertificate* pCertificate, DWORD rows, LPSTR* ppszOutputs) {
  PKIRef<IPKIName> name;
  if (pCertificate->GetSubjectNameObject(name.out()) != 0 || !name) return TRUE;
  return ReadNameByCodeTable(pFormats, name.get(), rows, ppszOutputs);
}

}  // namespace

// Null is accepted for a side whose length is zero. The texts need no terminator, since only the
// given lengths are read.
BOOL SPKIFormats::WildcardMatch(LPCSTR pszText, DWORD dwTextLength, LPCSTR pszPattern, DWORD dwPatternLength) {
  if ((dwTextLength && !pszText) || (dwPatternLength && !pszPattern)) return FALSE;
  return Match(pszText, dwTextLength, pszPattern, dwPatternLength);
}

BOOL SPKIFormats::FindTextInMultiString(LPCSTR pszList, LPCSTR pszText) {
  if (!pszList || !pszText || !pszList[0] || !pszText[0]) return FALSE;
  // The list is a run of zero-terminated strings closed by an empty one. Each step skips a string
  // and its zero; without the closing empty string the walk would not stop.
  for (LPCSTR p = pszList; *p; p += strlen(p) + 1)
    if (strcmp(p, pszText) == 0) return TRUE;
  return FALSE;
}

// Finds the first certificate that meets each criterion given; with both a subject and a key
// identifier, both must fit. pKeyID points to 32 bytes. When nothing is found *pdwIndex is left as
// it was.
BOOL SPKIFormats::FindCertificateInList(IPKISignedData* pList, LPCWSTR pszSubject, const BYTE* pKeyID,
                                        DWORD* pdwIndex) {
  if (!pList || (!pszSubject && !pKeyID)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    if (pList->GetCertificateCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> entry;
      // An entry that cannot be fetched is passed over, but one that does not yield the
      // certificate interface ends the search.
      if (pList->GetCertificate(i, entry.out()) != 0 || !entry) continue;
      PKIRef<IPKICertificate> certificate;
      if (entry->QueryInterface(PKI_IID_CERTIFICATE, certificate.outVoid()) != 0 || !certificate) return FALSE;
      if (pszSubject) {
        DWORD chars = 0;
        // The first call only asks for the length, so "buffer too small" is an expected answer
        // here; any other error skips this entry.
        DWORD r = certificate->GetSubjectName(nullptr, &chars);
        if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) continue;
        std::vector<WCHAR> subject(chars + 1);
        chars = (DWORD)subject.size();
        if (certificate->GetSubjectName(subject.data(), &chars) != 0 || wcscmp(subject.data(), pszSubject) != 0)
          continue;
      }
      if (pKeyID) {
        BYTE keyID[32];
        // All 32 bytes are compared, so a shorter identifier must be padded by the caller just as
        // GetSubjectKeyID fills it.
        if (!GetSubjectKeyID(certificate.get(), keyID) || memcmp(keyID, pKeyID, 32) != 0) continue;
      }
      if (pdwIndex) *pdwIndex = i;
      return TRUE;
    }
    return FALSE;
  });
}

// ---- Semantics identifiers ------------------------------------------------

BOOL SPKIFormats::BuildTaxIdentifier(LPCSTR pszCountry, LPCSTR pszTaxNumber, LPSTR pszIdentifier) {
  if (pszIdentifier) pszIdentifier[0] = 0;
  if (!pszCountry || !pszTaxNumber || !pszCountry[0] || !pszTaxNumber[0]) return FALSE;
  // Without an output this is only a check that both texts are there; the number itself is not
  // looked at.
  if (!pszIdentifier) return TRUE;
  if (!m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring wide;
    if (!TextToWide(pszTaxNumber, wide)) return FALSE;
    std::vector<WCHAR> converted(wide.size() + 1);
    DWORD chars = (DWORD)converted.size();
    // The number goes through the conversion before it is joined, so the identifier holds the
    // converted form, and a number the library refuses gives FALSE with an empty output.
    if (m_pLibrary->ConvertTaxNumber(wide.c_str(), 1, converted.data(), &chars) != 0) return FALSE;
    char number[kSPKITextBytes];
    if (!WideToText(converted.data(), number)) return FALSE;
    std::string text = std::string("TIN") + pszCountry + "-" + number;
    // The output needs room for 65 bytes, the zero included. "TINUA-1234567890" takes 17 of them.
    if (text.size() > kIdentifierMax) return FALSE;
    memcpy(pszIdentifier, text.c_str(), text.size() + 1);
    return TRUE;
  });
}

// The code is joined as given, with no conversion and so no need of the library. With a two-letter
// country it may have up to 58 characters, since "NTR", the country and the dash take 6 of the 64.
BOOL SPKIFormats::BuildTradeRegisterIdentifier(LPCSTR pszCountry, LPCSTR pszCode, LPSTR pszIdentifier) {
  if (pszIdentifier) pszIdentifier[0] = 0;
  if (!pszCountry || !pszCode || !pszCountry[0] || !pszCode[0]) return FALSE;
  if (!pszIdentifier) return TRUE;
  std::string text = std::string("NTR") + pszCountry + "-" + pszCode;
  if (text.size() > kIdentifierMax) return FALSE;
  memcpy(pszIdentifier, text.c_str(), text.size() + 1);
  return TRUE;
}

namespace {

// The two parsers differ only in their patterns.
template <size_t N>
BOOL ParseIdentifier(SPKIFormats* pFormats, const char* const (&patterns)[N], LPCSTR pszIdentifier,
                     LPSTR pszCountry, LPSTR pszValue) {
  if (!pszIdentifier) return FALSE;
  DWORD length = (DWORD)strnlen(pszIdentifier, kSPKITextBytes);
  const char* matched = nullptr;
  for (const char* pattern : patterns)
    if (pFormats->WildcardMatch(pszIdentifier, length, pattern, (DWORD)strlen(pattern))) {
      matched = pattern;
      break;
    }
  if (!matched) return FALSE;
  // Cleared only once a pattern has matched: for an identifier of no known scheme the caller's
  // buffers stay untouched.
  if (pszCountry) pszCountry[0] = 0;
  if (pszValue) pszValue[0] = 0;
  // "12:34-5" is accepted, but has no country at offset 3, so both outputs stay empty.
  if (matched == kNationalSchemePattern) return TRUE;
  if (pszCountry) memcpy(pszCountry, pszIdentifier + 3, 2), pszCountry[2] = 0;
  // A match has at least one character behind the dash, so length is 7 or more and the unsigned
  // subtraction cannot wrap. "TINUA-12345678901" leaves 17 - 6 = 11, over the limit: the call
  // still returns TRUE with the country, and the value stays empty. The buffers need 3 and 11
  // bytes.
  if (strncmp(pszIdentifier + 3, "UA", 2) == 0 && length - 6 <= 10 && pszValue)
    memcpy(pszValue, pszIdentifier + 6, length - 6 + 1);
  return TRUE;
}

}  // namespace

BOOL SPKIFormats::ParseNaturalPersonIdentifier(LPCSTR pszIdentifier, LPSTR pszCountry, LPSTR pszValue) {
  return ParseIdentifier(this, kNaturalPersonPatterns, pszIdentifier, pszCountry, pszValue);
}

BOOL SPKIFormats::ParseLegalPersonIdentifier(LPCSTR pszIdentifier, LPSTR pszCountry, LPSTR pszValue) {
  return ParseIdentifier(this, kLegalPersonPatterns, pszIdentifier, pszCountry, pszValue);
}

// ---- Subject codes ----------------------------------------------------------

BOOL SPKIFormats::ReadSubjectCodesByTable(IPKIName* pName, DWORD dwCount, const LPCSTR* ppszOIDs,
                                          const LPCSTR* ppszPrefixes, LPSTR* ppszOutputs,
                                          const DWORD* pdwMaxLengths) {
  if (!pName || !ppszOIDs || !ppszOutputs || !pdwMaxLengths || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    for (DWORD i = 0; i < dwCount; ++i) {
      if (!ppszOIDs[i] || !ppszOutputs[i]) continue;
      BOOL found = FALSE;
      char value[kSPKITextBytes];
      // A row that finds nothing leaves its output alone. Rows that share an output depend on
      // this, as a later row would otherwise wipe what an earlier one found.
      if (!FindNameValue(pName, ppszOIDs[i], 0, &found, value) || !found) continue;
      LPCSTR prefix = ppszPrefixes ? ppszPrefixes[i] : nullptr;
      size_t n = prefix ? strlen(prefix) : 0, length = strlen(value);
      // At least one and at most pdwMaxLengths[i] characters must follow the prefix. With "TAXUA-"
      // n is 6, so a bare "TAXUA-" is skipped, and so is any value above 16 characters.
      if (length <= n || length > n + pdwMaxLengths[i] || strncmp(value, prefix ? prefix : "", n) != 0) continue;
      const char* rest = value + n;
      char converted[kSPKITextBytes];
      if (prefix && strcmp(prefix, "TINUA-") == 0) {
        std::wstring wide;
        WCHAR out[64];
        DWORD chars = 64;
        // When the conversion fails, rest still points behind the prefix and the number is handed
        // out as it stands in the name.
        if (TextToWide(rest, wide) && m_pLibrary->ConvertTaxNumber(wide.c_str(), 2, out, &chars) == 0 &&
            WideToText(out, converted))
          rest = converted;
      }
      memmove(ppszOutputs[i], rest, strlen(rest) + 1);
    }
    return TRUE;
  });
}

// Gives each row of the subject code table the caller's output for the same code, or null.
// ppszRecord must have seven entries. One output can land in several rows: the DRFO output fills
// rows 3, 4 and 5, counted from 0.
BOOL SPKIFormats::MapSubjectCodeOutputs(DWORD dwCount, const LPCSTR* ppszOIDs, LPSTR* ppszOutputs,
                                        LPSTR* ppszRecord) {
  if (!ppszRecord) return TRUE;
  for (int row = 0; row < 7; ++row) {
    ppszRecord[row] = nullptr;
    const char* oid = kSubjectCodeTable[row].directoryOid;
    if (!oid || !ppszOIDs || !ppszOutputs) continue;
    for (DWORD i = 0; i < dwCount; ++i)
      if (ppszOIDs[i] && strcmp(ppszOIDs[i], oid) == 0) {
        // The first of several equal OIDs gets the value; the outputs of the others are not
        // mapped.
        ppszRecord[row] = ppszOutputs[i];
        break;
      }
  }
  return TRUE;
}

BOOL SPKIFormats::GetCertificateSubjectCodes(IPKICertificate* pCertificate, BOOL bFallback, DWORD dwCount,
                                             const LPCSTR* ppszOIDs, LPSTR* ppszOutputs) {
  if (!pCertificate || !ppszOIDs || !ppszOutputs || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Needed here as well as in GetDirectoryAttributeTexts, which is not called when the
    // certificate has no directory attributes.
    for (DWORD i = 0; i < dwCount; ++i)
      if (ppszOutputs[i]) ppszOutputs[i][0] = 0;

    PKIRef<IPKIDirectoryAttributes> attributes;
    DWORD r = pCertificate->GetSubjectDirectoryAttributes(attributes.out());
    if (r != 0 && r != PKI_E_ABSENT) return FALSE;
    if (r == 0 && attributes && !GetDirectoryAttributeTexts(attributes.get(), dwCount, ppszOIDs, ppszOutputs))
      return FALSE;

    if (!bFallback) return TRUE;
    LPSTR record[7];
    MapSubjectCodeOutputs(dwCount, ppszOIDs, ppszOutputs, record);
    // Runs after the directory attributes, so a code found in the name replaces the one read from
    // them.
    return ReadSubjectNameByCodeTable(this, pCertificate, 7, record);
  });
}

BOOL SPKIFormats::GetCertificateSubjectCodesEx(IPKICertificate* pCertificate, DWORD dwCount, const LPCSTR* ppszOIDs,
                                               LPSTR* ppszOutputs) {
  return GetCertificateSubjectCodes(pCertificate, TRUE, dwCount, ppszOIDs, ppszOutputs);
}

BOOL SPKIFormats::GetDirectoryAttributeTexts(IPKIDirectoryAttributes* pAttributes, DWORD dwCount,
                                             const LPCSTR* ppszOIDs, LPSTR* ppszOutputs) {
  // The count is passed on as int32_t below, hence the upper bound.
  if (!pAttributes || !ppszOIDs || !ppszOutputs || dwCount == 0 || dwCount > 0x7fffffff) return FALSE;
  // One buffer per OID of its largest length; an OID without one stays unread.
  void** buffers = AllocAttributeBuffers((int32_t)dwCount, const_cast<LPCSTR*>(ppszOIDs), (int32_t)sizeof(WCHAR));
  if (!buffers) return FALSE;
  // Returns inside the lambda end only the lambda, so FreeAttributeBuffers below is reached on
  // failures too.
  BOOL ok = SPKIGuard(FALSE, [&]() -> BOOL {
    for (DWORD i = 0; i < dwCount; ++i) {
      if (!ppszOutputs[i]) continue;
      ppszOutputs[i][0] = 0;
      ULONGLONG length = 0;
      if (!buffers[i] || !GetAttributeMaxLength(ppszOIDs[i], &length)) continue;
      const DirectoryCode* code = nullptr;
      for (const auto& c : kDirectoryCodes)
        if (strcmp(c.oid, ppszOIDs[i]) == 0) code = &c;
      BOOL present = FALSE;
      // An OID with a known length but no number in the library's list is left empty, without an
      // error.
      if (!code) continue;
      if (pAttributes->HasAttribute(code->code, &present) != 0) return FALSE;
      if (!present) continue;
      DWORD chars = (DWORD)length + 1;
      DWORD r = pAttributes->GetAttribute(code->code, (LPWSTR)buffers[i], &chars);
      // A value longer than its attribute allows is no code: left empty.
      if (r == PKI_E_BUFFER_TOO_SMALL) continue;
      // Any other error ends the whole call; outputs filled in earlier rounds keep their values.
      if (r != 0) return FALSE;
      ((LPWSTR)buffers[i])[length] = 0;
      if (!WideToText((LPCWSTR)buffers[i], ppszOutputs[i])) return FALSE;
    }
    return TRUE;
  });
  FreeAttributeBuffers((int32_t)dwCount, buffers);
  return ok;
}

BOOL SPKIFormats::GetRequestSubjectCodes(IPKICertificateRequest* pRequest, DWORD dwCount, const LPCSTR* ppszOIDs,
                                         LPSTR* ppszOutputs) {
  if (!pRequest || !ppszOIDs || !ppszOutputs || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    for (DWORD i = 0; i < dwCount; ++i)
      if (ppszOutputs[i]) ppszOutputs[i][0] = 0;
    PKIRef<IPKIName> name;
    // The name is fetched first because both later steps use it. An absent one is no error, but
    // any other failure is.
    DWORD rn = pRequest->GetSubjectNameObject(name.out());
    if (rn != 0 && rn != PKI_E_ABSENT) return FALSE;

    PKIRef<IPKIDirectoryAttributes> attributes;
    DWORD r = pRequest->GetSubjectDirectoryAttributes(attributes.out());
    if (r != 0 && r != PKI_E_ABSENT) return FALSE;
    if (r == 0 && attributes) {
      if (!GetDirectoryAttributeTexts(attributes.get(), dwCount, ppszOIDs, ppszOutputs)) return FALSE;
    } else if (name) {
      // Without directory attributes the seven codes may stand in the
      // subject name itself, under the same OIDs.
      LPSTR slots[7];
      // Slots are null for codes the caller did not ask for; the index is that of kDirectoryCodes.
      MapNationalAttributeValues((int32_t)dwCount, const_cast<LPCSTR*>(ppszOIDs), ppszOutputs, slots);
      for (int slot = 0; slot < 7; ++slot)
        if (slots[slot] && !FindNameValue(name.get(), kDirectoryCodes[slot].oid, 0, nullptr, slots[slot]))
          return FALSE;
    }

    LPSTR record[7];
    MapSubjectCodeOutputs(dwCount, ppszOIDs, ppszOutputs, record);
    bool any = false;
    // When none of the requested OIDs belongs to a table row, the name need not be searched.
    for (LPSTR slot : record) any = any || slot;
    if (!any || !name) return TRUE;
    return ReadNameByCodeTable(this, name.get(), 7, record);
  });
}

BOOL SPKIFormats::GetRequestUPN(IPKICertificateRequest* pRequest, LPSTR pszUPN) {
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pszUPN) pszUPN[0] = 0;
    PKIRef<IPKIGeneralNames> names;
    DWORD r = pRequest->GetSubjectAltNames(names.out());
    // No alternative names is a success with an empty result.
    if (r == PKI_E_ABSENT || (r == 0 && !names)) return TRUE;
    if (r != 0) return FALSE;
    DWORD count = 0;
    if (names->GetCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      DWORD kind = 0;
      std::wstring text;
      // Fills both the text and kind, so each entry is read whatever its kind, and one unreadable
      // entry fails the call.
      if (!ReadWide(text, [&](LPWSTR b, DWORD* c) { return names->GetEntry(i, &kind, b, c); })) return FALSE;
      // The last user principal name of the list is the one kept.
      if (kind == PKI_NAME_UPN && pszUPN && !WideToText(text.c_str(), pszUPN)) return FALSE;
    }
    return TRUE;
  });
}

// The DRFO output stands in three rows, one for each prefix it may have. The "IDNUA-" row is left
// out. Outputs are not cleared here, so they keep their old text when nothing is found.
BOOL SPKIFormats::ReadSubjectNameAttributes(IPKICertificate* pCertificate, LPSTR pszAddress, LPSTR pszEMail,
                                            LPSTR pszEDRPOU, LPSTR pszDRFO) {
  // The first six rows of the subject code table, in its order.
  LPSTR outputs[6] = {pszAddress, pszEMail, pszEDRPOU, pszDRFO, pszDRFO, pszDRFO};
  return ReadSubjectNameByCodeTable(this, pCertificate, 6, outputs);
}

// Unlike the certificate form, a null name gives FALSE here.
BOOL SPKIFormats::ReadNameAttributes(IPKIName* pName, LPSTR pszAddress, LPSTR pszEMail, LPSTR pszEDRPOU,
                                     LPSTR pszDRFO) {
  LPSTR outputs[6] = {pszAddress, pszEMail, pszEDRPOU, pszDRFO, pszDRFO, pszDRFO};
  return ReadNameByCodeTable(this, pName, 6, outputs);
}

// ---- Name parts -------------------------------------------------------------

void SPKIFormats::ConvertNameToWide(LPCWSTR pszName, LPWSTR pszSerial, LPWSTR pszCountry, LPWSTR pszState,
                                    LPWSTR pszLocality, LPWSTR pszOrganization, LPWSTR pszOrgUnit,
                                    LPWSTR pszCommonName, LPWSTR pszSurname, LPWSTR pszGivenName, LPWSTR pszTitle) {
  if (!pszName || !m_pLibrary) return;
  SPKIGuard(0, [&] {
    PKINameParts parts;
    // The status of the split is not looked at; thanks to the zeroing, a split that writes nothing
    // gives empty strings.
    memset(&parts, 0, sizeof parts);
    m_pLibrary->SplitName(pszName, &parts);
    struct Out {
      LPWSTR out;
      const WCHAR* part;
      size_t room;
    };
    // The rooms are the sizes of kPartChars in Names.cpp and must change together with them.
    const Out outs[] = {{pszSerial, parts.serialNumber, 65},
                        {pszCountry, parts.country, 3},
                        {pszState, parts.state, 129},
                        {pszLocality, parts.locality, 129},
                        {pszOrganization, parts.organization, 65},
                        {pszOrgUnit, parts.organizationalUnit, 65},
                        {pszCommonName, parts.commonName, 65},
                        {pszSurname, parts.surname, 41},
                        {pszGivenName, parts.givenName, 33},
                        {pszTitle, parts.title, 65}};
    for (const Out& o : outs) {
      if (!o.out) continue;
      // At most room - 1 characters are copied, so the zero written at o.out[n] stays inside the
      // caller's buffer.
      size_t n = wcsnlen(o.part, o.room - 1);
      memcpy(o.out, o.part, n * sizeof(WCHAR));
      o.out[n] = 0;
    }
    return 0;
  });
}
