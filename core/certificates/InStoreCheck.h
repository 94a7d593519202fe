#ifndef OVSIGN_CERTIFICATES_INSTORECHECK_H
#define OVSIGN_CERTIFICATES_INSTORECHECK_H

// The offline status check of a certificate: its chain up to a root held in
// the certificate store (or vouched for by a trusted list), validity periods
// and signatures, the key-agreement companion and the CRLs of the CRL store,
// which are downloaded when missing and allowed. What it proves is marked in
// the stores (confirmed issuer entries, checked CRLs).
//
// With CRL checking on, a certificate whose issuer has no current CRL in the
// store never passes: it fails with 55 unless "AllowInvalidCRLs" is set, and
// then the waiver goes into the events log.

#include <stddef.h>

#include "certificates/CRLChecks.h"
#include "certificates/stores/IFSCertificates.h"

// The trusted-list checks belong to another part of the certificate
// services; they are reached through these entries, which that part (or a
// test) fills. Without them the trusted lists are not consulted.
struct InStoreTrustedListHooks {
  // The "TSL" group: "UseTSL" and "AutoDownloadTSL"; FALSE without settings.
  BOOL (*GetTrustedListSettings)(UINT* pbUseTSL, UINT* pbAutoDownloadTSL);
  // Whether a listed service is the certificate itself or its issuer.
  BOOL (*IsCertificateInTrustedList)(IPKICertificate* pCertificate);
  // Vouches for a certificate at the check time: 0, or a result code with
  // the text written. *pbOwnIdentity: the certificate is itself a listed
  // service identity; *ppIssuer (or null): the issuer's certificate, a
  // reference the caller releases.
  DWORD (*CheckCertificateByTrustedList)(IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime,
                                         BOOL bAnyServiceType, BOOL* pbOwnIdentity, IPKICertificate** ppIssuer,
                                         char* pszText, size_t cbText);
};

// TheInStoreTrustedListHooks: the process's entries.
InStoreTrustedListHooks& TheInStoreTrustedListHooks();

// What the check works with; the file store facade holds it.
struct InStoreServices {
  CRLServices crl;
  IFSCertificates* pCertificates;
  // The run-time parameter "CheckCertChainOnSignTime".
  BOOL bCheckChainOnSignTime;
};

// TheInStoreServices: the file store facade's stores and formats object.
InStoreServices TheInStoreServices();

// Why a chain check failed, where its code alone does not say: the store
// holds the issuer of a certificate, but it was not yet (or no longer)
// valid when the certificate was issued (51).
enum class ChainFailure { None, IssuerNotYetValid, IssuerNoLongerValid };

// CheckCertificateChainInStore checks pCertificate at the check time (null:
// now). bEnd: the certificate asked about (0 for issuers reached through
// the chain); pOwnEntry: its store entry, for issuers. Results: 0; 1 not
// initialised; 49 store; 50 unreadable or wrong signature; 51 no issuer or
// root; 52 outside its validity; 53 revoked; 54 bad CRL; 55 no current CRL;
// a download's code; a trusted-list failure. *pReason (when given): why,
// where the code alone does not say.
DWORD CheckCertificateChainInStore(const InStoreServices& services, IFSCertificates* pStore,
                                   IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, BOOL bEnd,
                                   char* pszText, size_t cbText, BOOL bNoCRLCheck, IPKISignerInfo* pSigner,
                                   FSCertificateEntry* pOwnEntry, BOOL bNoTSL, ChainFailure* pReason = nullptr);

// CheckCertificateByStore: the check over the given store (null: the
// global one) with trusted lists allowed and no own entry.
DWORD CheckCertificateByStore(IPKICertificate* pCertificate, const SYSTEMTIME* pCheckTime, BOOL bEnd,
                              char* pszText, size_t cbText, BOOL bNoCRLCheck, IPKISignerInfo* pSigner,
                              IFSCertificates* pStore, ChainFailure* pReason = nullptr);

// CheckCertificateInStore: the check of an end certificate.
DWORD CheckCertificateInStore(IFSCertificates* pStore, IPKICertificate* pCertificate, IPKISignerInfo* pSigner,
                              const SYSTEMTIME* pCheckTime, BOOL bNoCRLCheck, char* pszText, size_t cbText,
                              BOOL bNoTSL);

// IsCACertificateExemptFromStatusCheck: "NoCACertStatusCheck" is set and the
// certificate is of a certification authority (subject type 1) or one of
// its servers (2).
BOOL IsCACertificateExemptFromStatusCheck(SPKIFormats* pFormats, IPKICertificate* pCertificate);

#endif
