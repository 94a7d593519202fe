#ifndef OVSIGN_CERTIFICATES_CERTIFICATEINFO_H
#define OVSIGN_CERTIFICATES_CERTIFICATEINFO_H

// The library's description of a certificate in its two C records
// (OrvelCertificateInfo and OrvelCertificateInfoEx of ovsign.h): the
// fillers, the clear functions and the record-and-encoding helper the
// exports share.

#include "formats/ISPKIFormats.h"
#include "ovsign.h"

// The run-time parameter the fillers read; its reader
// (CertificateInfoSettings.cpp) is put here when the library is loaded.
// Null: names are shown.
struct CertificateInfoEnvironment {
  BOOL (*ResolveOIDs)();
};

CertificateInfoEnvironment& TheCertificateInfoEnvironment();

// FillCertificateInfo zeroes the record and fills it from the certificate:
// TRUE, or FALSE with the record left zero and nothing allocated. Texts are
// Windows-1251.
BOOL FillCertificateInfo(IPKICertificate* pCertificate, OrvelCertificateInfo* pInfo);
// The extended fillers give the extended key usages by display name when
// nResolveOIDs is 1, as dotted numbers when 0, and as the library's
// run-time parameter "ResolveOIDs" says with kLibraryResolveOIDs (a library
// context passes its own parameter).
const int kLibraryResolveOIDs = -1;

// FillCertificateInfoEx: the same for the extended record, texts in the
// library's string encoding.
BOOL FillCertificateInfoEx(IPKICertificate* pCertificate, OrvelCertificateInfoEx* pInfo,
                           int nResolveOIDs = kLibraryResolveOIDs);
// The clear functions free every text of a filled record and zero it; a
// null or unfilled record is left alone.
void ClearCertificateInfo(OrvelCertificateInfo* pInfo);
void ClearCertificateInfoEx(OrvelCertificateInfoEx* pInfo);

// NewCertificateInfoEx allocates a zeroed extended record with the formats
// object (6 when it cannot) and fills it (50, the record freed, when the
// certificate cannot be described).
DWORD NewCertificateInfoEx(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo,
                           int nResolveOIDs = kLibraryResolveOIDs);
// FreeCertificateInfoEx clears and frees a record of NewCertificateInfoEx;
// nothing while the library is not initialised.
void FreeCertificateInfoEx(OrvelCertificateInfoEx* pInfo);

// GetCertificateInfoExAndData: with ppInfo a new extended record; with both
// data outputs the certificate's encoding in memory of the formats object.
// 0; 6 or 50 as above; 33 when the encoding fails (the record made here is
// freed and *ppInfo set to null).
DWORD GetCertificateInfoExAndData(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo, BYTE** ppData,
                                  DWORD* pdwLength, int nResolveOIDs = kLibraryResolveOIDs);

#endif
