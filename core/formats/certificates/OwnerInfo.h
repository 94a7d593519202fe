#ifndef OVSIGN_FORMATS_CERTIFICATES_OWNERINFO_H
#define OVSIGN_FORMATS_CERTIFICATES_OWNERINFO_H

// OrvelOwnerInfo: whose certificate it is, as the C interface reports it.
// Texts are zero-terminated 8-bit strings the library allocates; a filled
// record has every one of them (an absent value is an empty text) and goes
// back through FreeOwnerInfo. OrvelSignInfo begins with the same layout.

#include <cstddef>

#include "ovsign.h"
#include "winport.h"

class SPKIFormats;
struct IPKICertificate;

// The 17 texts both records begin with, after their filled flag.
#define ORVEL_OWNER_INFO_TEXTS \
  char* issuer;                \
  char* issuerCN;              \
  char* serial;                \
  char* subject;               \
  char* subjCN;                \
  char* subjOrg;               \
  char* subjOrgUnit;           \
  char* subjTitle;             \
  char* subjState;             \
  char* subjLocality;          \
  char* subjFullName;          \
  char* subjAddress;           \
  char* subjPhone;             \
  char* subjEMail;             \
  char* subjDNS;               \
  char* subjEDRPOUCode;        \
  char* subjDRFOCode;


static_assert(sizeof(OrvelOwnerInfo) == 140, "record layout of the C interface");
static_assert(offsetof(OrvelOwnerInfo, subjDRFOCode) == 132, "record layout of the C interface");

// The 17 texts of an owner record, from `issuer` on, at pRecord + 4. With
// bNeedKeyID the certificate must have a subject key identifier (or an RSA
// or ECDSA key to derive one from). Nothing is allocated unless all is
// read; on a failure the texts are left null.
BOOL FillOwnerTexts(SPKIFormats* pFormats, void* pRecord, IPKICertificate* pCertificate, BOOL bNeedKeyID);
// Releases the 17 texts of an owner record and nulls them.
void FreeOwnerTexts(SPKIFormats* pFormats, void* pRecord);

#endif
