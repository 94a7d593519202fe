/*
 * Classifies the identifier URIs of a trusted list by taking a known base off the front and
 * looking the remaining path up in fixed tables. PathAfter does the splitting, InTables tries
 * ETSI's base and then the national one, and XMLStringInList compares what is left, whole and
 * case-sensitively. The functions for types and statuses mostly differ in the tables they hand to
 * InTables. The national base comes in with each call, so no state is kept between calls.
 */
#include "trustedlists/TrustedListURIs.h"

#include <wchar.h>

const wchar_t kTSLEtsiURIBase[] = L"http://uri.etsi.org";

namespace {

const LPCWSTR kCAPaths[] = {L"/TrstSvc/Svctype/CA/QC", L"/TrstSvc/Svctype/CA/PKC",
                            L"/TrstSvc/Svctype/NationalRootCA-QC"};
// Looked up under the national base only; the same path under ETSI's base stays unrecognised.
const LPCWSTR kNationalCAPaths[] = {L"/TrstSvc/Svctype/MR-CA/QC", L"/TrstSvc/Svctype/National-CA/QC"};
const LPCWSTR kTSAPaths[] = {L"/TrstSvc/Svctype/TSA", L"/TrstSvc/Svctype/TSA/QTST", L"/TrstSvc/Svctype/TSA/TSS-QC",
                             L"/TrstSvc/Svctype/TSA/TSS-AdESQCandQES"};
const LPCWSTR kNationalTSAPaths[] = {L"/TrstSvc/Svctype/MR-TSA/QTST", L"/TrstSvc/Svctype/National-TSA/QTST"};
const LPCWSTR kOCSPPaths[] = {L"/TrstSvc/Svctype/Certstatus/OCSP", L"/TrstSvc/Svctype/Certstatus/OCSP/QC"};
const LPCWSTR kNationalOCSPPaths[] = {L"/TrstSvc/Svctype/National-Certstatus/OCSP"};
const LPCWSTR kGrantedPaths[] = {L"/TrstSvc/TrustedList/Svcstatus/undersupervision",
                                 L"/TrstSvc/TrustedList/Svcstatus/supervisionincessation",
                                 L"/TrstSvc/TrustedList/Svcstatus/accredited",
                                 L"/TrstSvc/TrustedList/Svcstatus/setbynationallaw",
                                 L"/TrstSvc/TrustedList/Svcstatus/granted",
                                 L"/TrstSvc/TrustedList/Svcstatus/recognisedatnationallevel"};
// The same statuses as the lists of the earlier form (ETSI TS 102 231)
// name them, which the parser also reads: under ETSI's base only.
const LPCWSTR kEarlierGrantedPaths[] = {L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/undersupervision",
                                        L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/supervisionincessation",
                                        L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/accredited",
                                        L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/setbynationallaw",
                                        L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/granted",
                                        L"/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/recognisedatnationallevel"};

template <size_t N>
constexpr DWORD CountOf(const LPCWSTR (&)[N]) {
  // Taking the array by reference keeps its bound, so a plain pointer does not compile here and a
  // table can grow without a count to update.
  return static_cast<DWORD>(N);
}

// The path after a base the URI starts with, or null.
LPCWSTR PathAfter(LPCWSTR pszURI, LPCWSTR pszBase) {
  const size_t n = wcslen(pszBase);
  // Without the n != 0 test an empty base would match every URI, since comparing zero characters
  // yields equality, and a bare path would then pass as a national one.
  return n != 0 && wcsncmp(pszURI, pszBase, n) == 0 ? pszURI + n : nullptr;
}


// Whether the URI is one of the paths under ETSI's base or under the
// national one, or one of the national scheme's own paths.
bool InTables(LPCWSTR pszURI, LPCWSTR pszNationalBase, const LPCWSTR* ppCommon, DWORD dwCommon,
              const LPCWSTR* ppNational, DWORD dwNational) {
  if (pszURI == nullptr)
    return false;
  // A URI under ETSI's base whose path is not in the common table is not refused yet: it still
  // goes through the national check below.
  if (LPCWSTR path = PathAfter(pszURI, kTSLEtsiURIBase))
    if (XMLStringInList(path, ppCommon, dwCommon))
      return true;
  if (pszNationalBase == nullptr)
    return false;
  LPCWSTR path = PathAfter(pszURI, pszNationalBase);
  // The null test must come first, as it covers a URI under neither base. A caller without
  // national paths passes a null list and a count of 0, which XMLStringInList answers with FALSE.
  return path != nullptr && (XMLStringInList(path, ppCommon, dwCommon) || XMLStringInList(path, ppNational, dwNational));
}

}  // namespace

BOOL XMLStringInList(LPCWSTR pszText, const LPCWSTR* ppList, DWORD dwCount) {
  if (pszText == nullptr || ppList == nullptr)
    return FALSE;
  for (DWORD i = 0; i < dwCount; ++i)
    if (ppList[i] != nullptr && wcscmp(pszText, ppList[i]) == 0)
      return TRUE;
  return FALSE;
}

TSLServiceType TSLServiceTypeOf(LPCWSTR pszType, LPCWSTR pszNationalBase) {
  // The three groups of tables share no path, so the order of these checks does not affect the
  // result.
  if (InTables(pszType, pszNationalBase, kCAPaths, CountOf(kCAPaths), kNationalCAPaths, CountOf(kNationalCAPaths)))
    return TSLServiceType::CA;
  if (InTables(pszType, pszNationalBase, kTSAPaths, CountOf(kTSAPaths), kNationalTSAPaths, CountOf(kNationalTSAPaths)))
    return TSLServiceType::TSA;
  if (InTables(pszType, pszNationalBase, kOCSPPaths, CountOf(kOCSPPaths), kNationalOCSPPaths,
               CountOf(kNationalOCSPPaths)))
    return TSLServiceType::OCSP;
  return TSLServiceType::Other;
}

BOOL TSLIsUnspecifiedServiceType(LPCWSTR pszType, LPCWSTR pszNationalBase) {
  static const LPCWSTR kUnspecified[] = {L"/TrstSvc/Svctype/unspecified"};
  // The path alone as well as under either base: lists write it whole.
  return pszType != nullptr && (XMLStringInList(pszType, kUnspecified, 1) ||
                                InTables(pszType, pszNationalBase, kUnspecified, 1, nullptr, 0));
}

BOOL TSLIsGrantedStatus(LPCWSTR pszStatus, LPCWSTR pszNationalBase) {
  if (pszStatus == nullptr)
    return FALSE;
  // Kept apart from the InTables call because InTables would accept these paths under the national
  // base as well.
  if (LPCWSTR path = PathAfter(pszStatus, kTSLEtsiURIBase))
    if (XMLStringInList(path, kEarlierGrantedPaths, CountOf(kEarlierGrantedPaths)))
      return TRUE;
  return InTables(pszStatus, pszNationalBase, kGrantedPaths, CountOf(kGrantedPaths), nullptr, 0);
}
