#ifndef OVSIGN_TRUSTEDLISTS_TRUSTEDLISTSERVERCERTIFICATES_H
#define OVSIGN_TRUSTEDLISTS_TRUSTEDLISTSERVERCERTIFICATES_H

// The time-stamping and OCSP server certificates a trusted list names for
// one authority, for chains collected with the authority's servers.

#include "formats/ISPKIFormats.h"
#include "trustedlists/TrustedList.h"

// XMLTSPFindServiceByCertificate walks the providers in list order and adds
// to the bag every certificate of a time-stamping or OCSP service whose
// issuer text and 32-byte authority key identifier are the given ones and
// whose subject type pair is not the given pair; the walk ends after the
// first provider that gave one. 0 (also when none is found); 50 when a
// service certificate's issuer, key identifier or type cannot be read; 33
// when it does not decode or cannot be added; 2 for a null argument. Types
// are read under ETSI's base and the national one (null: the default).
DWORD XMLTSPFindServiceByCertificate(ISPKIFormats* pFormats, LPCSTR pszIssuer, const BYTE* pAuthorityKeyID,
                                     ULONGLONG qwType, ULONGLONG qwSubtype, IXMLTSL* pList, IPKISignedData* pBag,
                                     LPCWSTR pszNationalBase);

#endif
