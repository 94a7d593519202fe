// Whether a certificate is qualified: its qualified statements (ETSI EN
// 319 412-5), the policies that put its key on a qualified device, and the
// extended key usages that name a class of key-storage device.
//
// The number/text reader takes the QcType statement (how many types, the
// first as dotted text); the statement entry reader takes the PSD2
// statement (authority name and identifier, role names).

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"

namespace {

// The national policy whose qualifier text the library reports.
constexpr const char* kNationalPolicy = "1.2.804.2.1.1.1.2.2";

// One exact match is enough. IsQSCDCertificate compares whole texts with strcmp, so an OID that
// only begins with an entry, such as 0.4.0.194112.1.2.5, does not count.
const char* const kQSCDPolicies[] = {"0.4.0.1456.1.1", "0.4.0.194112.1.2", "0.4.0.194112.1.3",
                                     "1.2.804.2.1.1.1.2.4"};

// The device classes are 1.3.6.1.4.1.19398.1.1.8.21 to .36.
constexpr const char* kKeyStorageArc = "1.3.6.1.4.1.19398.1.1.8.";

// The statements of a certificate: 1 with the object, 0 when the extension
// is absent, -1 on a failure.
int ReadStatements(IPKICertificate* pCertificate, PKIRef<IPKIQCStatements>& statements) {
  // Absence is kept apart from failure so that a caller can return `have == 0`: a certificate
  // without the extension is a success with cleared outputs, while another error code or a null
  // object becomes -1 and fails the call.
  DWORD r = pCertificate->GetQCStatements(statements.out());
  if (r == PKI_E_ABSENT) return 0;
  return r == 0 && statements ? 1 : -1;
}

}  // namespace

// Accepts the arc followed by exactly two digits, the first not zero, and then checks the range.
// For an OID ending in .8.29 the tail is "29", which gives 2 * 10 + 9 = 29 and passes; a tail of
// "13" is well formed but below 21.
BOOL SPKIFormats::IsKeyStorageDeviceKeyUsage(LPCSTR pszOID) {
  if (!pszOID) return FALSE;
  size_t n = strlen(kKeyStorageArc);
  if (strncmp(pszOID, kKeyStorageArc, n) != 0) return FALSE;
  const char* arc = pszOID + n;
  // The exact length keeps the value between 10 and 99, so the arithmetic below cannot overflow,
  // and it refuses a short tail such as "2" as well as a longer one such as "210".
  if (strlen(arc) != 2 || arc[0] < '1' || arc[0] > '9' || arc[1] < '0' || arc[1] > '9') return FALSE;
  int value = (arc[0] - '0') * 10 + (arc[1] - '0');
  return value >= 21 && value <= 36;
}

// The answer is in *pbQSCD alone: the result is TRUE on every path, also for a null certificate,
// so a caller must look at the flag.
BOOL SPKIFormats::IsQSCDCertificate(IPKICertificate* pCertificate, BOOL* pbQSCD) {
  if (pbQSCD) *pbQSCD = FALSE;
  if (!pCertificate) return TRUE;
  char oid[kSPKIOidBytes];
  for (DWORD i = 0; GetCertificatePolicy(pCertificate, i, oid); ++i)
    for (const char* p : kQSCDPolicies)
      if (strcmp(oid, p) == 0) {
        if (pbQSCD) *pbQSCD = TRUE;
        return TRUE;
      }
  return TRUE;
}

BOOL SPKIFormats::GetCertificateQCStatementsEx(IPKICertificate* pCertificate, BOOL* pbQualified) {
  // The object form reads a certificate's statements the same way.
  return GetObjectQCStatementsEx(pCertificate, pbQualified);
}

// A certificate without statements and one whose statements list no type both succeed with number
// 0 and an empty text. No size is passed for pszText, which must have room for kSPKIOidBytes
// characters.
BOOL SPKIFormats::GetCertificateQCStatementsCount(IPKICertificate* pCertificate, DWORD* pdwNumber, LPSTR pszText) {
  if (pdwNumber) *pdwNumber = 0;
  if (pszText) pszText[0] = 0;
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIQCStatements> statements;
    int have = ReadStatements(pCertificate, statements);
    if (have <= 0) return have == 0;
    DWORD number = 0;
    // The first call has no buffer and asks only for the number. The text is fetched by a second
    // call when there is a type and the caller wants it, and *pdwNumber is set only after both
    // succeeded.
    if (statements->GetTypes(&number, nullptr, 0) != 0) return FALSE;
    if (number && pszText && statements->GetTypes(&number, pszText, kSPKIOidBytes) != 0) return FALSE;
    if (pdwNumber) *pdwNumber = number;
    return TRUE;
  });
}

// Takes the flag from the statements, where IsQSCDCertificate goes by policy OIDs, so the two can
// differ for one certificate. A missing extension is a success with FALSE; a null certificate is a
// failure.
BOOL SPKIFormats::GetCertificateQCStatementsOptional(IPKICertificate* pCertificate, BOOL* pbQSCD) {
  if (pbQSCD) *pbQSCD = FALSE;
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIQCStatements> statements;
    int have = ReadStatements(pCertificate, statements);
    if (have <= 0) return have == 0;
    BOOL sscd = FALSE;
    if (statements->GetSSCD(&sscd) != 0) return FALSE;
    if (pbQSCD) *pbQSCD = sscd ? TRUE : FALSE;
    return TRUE;
  });
}

// Each output may be null and is then skipped. When the statement is absent the call succeeds and
// leaves the text buffers untouched. Check the result before the flag, which is set before the
// texts are read.
BOOL SPKIFormats::GetCertificateQCStatementEntry(IPKICertificate* pCertificate, BOOL* pbPresent, LPSTR pszFirst,
                                                 LPSTR pszSecond, LPSTR pszList, DWORD dwListRoom,
                                                 LPWSTR pszWideList, DWORD dwWideListRoom) {
  if (pbPresent) *pbPresent = FALSE;
  if (!pCertificate || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIQCStatements> statements;
    int have = ReadStatements(pCertificate, statements);
    if (have <= 0) return have == 0;
    PKIRef<IPKIPSD2Statement> entry;
    if (statements->QueryInterface(PKI_IID_PSD2_STATEMENT, entry.outVoid()) != 0 || !entry) return FALSE;
    BOOL present = FALSE;
    DWORD count = 0;
    if (entry->GetPresent(&present) != 0) return FALSE;
    if (!present) return TRUE;
    if (entry->GetRoleCount(&count) != 0) return FALSE;
    // A statement without roles is reported as not present, so the flag stays FALSE.
    if (count == 0) return TRUE;
    if (pbPresent) *pbPresent = TRUE;

    // Reads a wide text in two steps: a call without a buffer gives the length, for which both
    // success and "buffer too small" are accepted, and a second call fills a buffer one character
    // larger. No room is passed for `out`, so it must hold whatever WideToText writes.
    auto readText = [&](DWORD (IPKIPSD2Statement::*get)(LPWSTR, DWORD*), LPSTR out) -> BOOL {
      if (!out) return TRUE;
      DWORD chars = 0;
      DWORD r = (entry.get()->*get)(nullptr, &chars);
      if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
      std::vector<WCHAR> text(chars + 1);
      chars = (DWORD)text.size();
      return (entry.get()->*get)(text.data(), &chars) == 0 && WideToText(text.data(), out);
    };
    if (!readText(&IPKIPSD2Statement::GetAuthorityName, pszFirst) ||
        !readText(&IPKIPSD2Statement::GetAuthorityId, pszSecond))
      return FALSE;

    // Both lists end with an empty text, for which each room keeps one character.
    size_t used = 0, usedWide = 0;
    // The lists stop differently. A role too long for the wide list ends the loop before the
    // narrow list gets it, while one too long for the narrow list closes only that list and the
    // wide one goes on.
    bool narrowOpen = pszList && dwListRoom > 0, wideOpen = pszWideList && dwWideListRoom > 0;
    for (DWORD i = 0; i < count && (narrowOpen || wideOpen); ++i) {
      DWORD chars = 0;
      DWORD r = entry->GetRole(i, nullptr, 0, nullptr, &chars);
      if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
      std::vector<WCHAR> name(chars + 1);
      chars = (DWORD)name.size();
      if (entry->GetRole(i, nullptr, 0, name.data(), &chars) != 0) return FALSE;
      if (wideOpen) {
        // The - 1 keeps the place of the closing empty text. PSP_AS needs 6 + 1 = 7 characters:
        // with room 8 the test is 7 > 7 and it fits, with room 7 it is 7 > 6 and the loop ends.
        if (usedWide + chars + 1 > dwWideListRoom - 1) break;  // both lists end here
        memcpy(pszWideList + usedWide, name.data(), (chars + 1) * sizeof(WCHAR));
        usedWide += chars + 1;
      }
      if (narrowOpen) {
        char text[kSPKITextBytes];
        if (!WideToText(name.data(), text)) return FALSE;
        size_t n = strlen(text);
        if (used + n + 1 > dwListRoom - 1) {
          narrowOpen = false;
        } else {
          memcpy(pszList + used, text, n + 1);
          used += n + 1;
        }
      }
    }
    // Every copy was checked against the room less one, so `used` is still a valid index here;
    // with no role copied this writes an empty list.
    if (pszList && dwListRoom > 0) pszList[used] = 0;
    if (pszWideList && dwWideListRoom > 0) pszWideList[usedWide] = 0;
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificatePolicyQualifierText(IPKICertificate* pCertificate, LPSTR pszText) {
  if (!pCertificate || !pszText) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOidList> policies;
    if (pCertificate->GetCertificatePolicies(policies.out()) != 0 || !policies) return FALSE;
    PKIRef<IPKICertificatePolicies> texts;
    // Without this interface there is no text to report: the call succeeds and pszText stays as
    // the caller left it, so clear it beforehand.
    if (policies->QueryInterface(PKI_IID_CERTIFICATE_POLICIES, texts.outVoid()) != 0 || !texts) return TRUE;
    DWORD chars = 0;
    DWORD r = texts->GetPolicyText(kNationalPolicy, nullptr, &chars);
    if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
    std::vector<WCHAR> text(chars + 1);
    chars = (DWORD)text.size();
    return texts->GetPolicyText(kNationalPolicy, text.data(), &chars) == 0 && WideToText(text.data(), pszText);
  });
}

// Finding nothing is a success with *pbFound FALSE, also when the extension is absent. The first
// match in request order wins, and pszOID is written only then, with at most kSPKIOidBytes
// characters.
BOOL SPKIFormats::FindKeyStorageKeyUsageInRequest(IPKICertificateRequest* pRequest, BOOL* pbFound, LPSTR pszOID) {
  if (pbFound) *pbFound = FALSE;
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOidList> usages;
    DWORD r = pRequest->GetExtKeyUsage(usages.out());
    if (r == PKI_E_ABSENT) return TRUE;
    DWORD count = 0;
    if (r != 0 || !usages || usages->GetCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      char oid[kSPKIOidBytes];
      if (usages->GetEntry(i, oid, sizeof oid) != 0) return FALSE;
      if (!IsKeyStorageDeviceKeyUsage(oid)) continue;
      if (pbFound) *pbFound = TRUE;
      if (pszOID) strcpy(pszOID, oid);
      return TRUE;
    }
    return TRUE;
  });
}
