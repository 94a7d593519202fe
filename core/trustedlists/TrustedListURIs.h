#ifndef OVSIGN_TRUSTEDLISTS_TRUSTEDLISTURIS_H
#define OVSIGN_TRUSTEDLISTS_TRUSTEDLISTURIS_H

// The identifier URIs a trusted list names service types, statuses and
// qualifiers by. Each is a base and a path; two bases occur, ETSI's own
// and that of the national trusted-list scheme, which is a setting
// ("FileStore" group, "TSLNationalURIBase"). URIs are compared whole.

#include "winport.h"

// ETSI's base of the identifiers (ETSI TS 119 612).
extern const wchar_t kTSLEtsiURIBase[];

// XMLStringInList: 1 when the text equals one of the count entries; 0 for
// a null text or no entries.
BOOL XMLStringInList(LPCWSTR pszText, const LPCWSTR* ppList, DWORD dwCount);

// What a service type identifier names, under either base (with a null or
// empty national base, under ETSI's alone).
enum class TSLServiceType { Other, CA, TSA, OCSP };
TSLServiceType TSLServiceTypeOf(LPCWSTR pszType, LPCWSTR pszNationalBase);
// The "unspecified" service type, skipped wherever services are searched:
// its path alone or under either base.
BOOL TSLIsUnspecifiedServiceType(LPCWSTR pszType, LPCWSTR pszNationalBase);
// Whether a status URI is one under which a service counts as granted.
BOOL TSLIsGrantedStatus(LPCWSTR pszStatus, LPCWSTR pszNationalBase);

#endif
