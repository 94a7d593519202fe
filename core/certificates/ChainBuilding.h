#ifndef OVSIGN_CERTIFICATES_CHAINBUILDING_H
#define OVSIGN_CERTIFICATES_CHAINBUILDING_H

// Collecting a certificate with its issuers (and, when asked, its
// authority's server certificates) into a certificate list for export and
// embedding, and testing whether the file store holds a chain up to a root.
//
// Issuers come from the trusted lists when their use is on, else from the
// file store. Every walk is bounded (kMaxIssuerChainDepth, the same bound as
// the in-store check) and remembers what it has visited, so certificates
// that name each other as issuer end in 51 instead of looping.

#include <string>

#include "certificates/TrustedListChecks.h"
#include "formats/ISPKIFormats.h"

class SPKIFormats;

// No real chain is this long; cross-certified authorities would be endless.
constexpr int kMaxIssuerChainDepth = 16;

// BuildCertificateChain adds the certificate (and, with issuers, its chain)
// to the list. With skip present nothing is added when the list already
// holds the certificate (and, with issuers, its issuer). Results: 0; 1 not
// initialised; 33 list operation; 49 store; 50 certificate unreadable; 51
// issuer not found (also an issuer cycle); a trusted-list search failure.
DWORD BuildCertificateChain(const TrustedListServices& services, IPKICertificate* pCertificate,
                            IPKISignedData* pList, BOOL bWithIssuers, BOOL bWithServers, BOOL bSkipPresent,
                            BOOL bNoTSL);

// AppendCertificateChain adds the certificate, its linked companions when
// asked, and each issuer after the certificate it issued, up to a root.
DWORD AppendCertificateChain(const TrustedListServices& services, IPKICertificate* pCertificate,
                             IPKISignedData* pList, BOOL bWithServers, BOOL bWithLinked, BOOL bNoTSL);

// BuildCertificateChainBundle: the chain with linked companions as a PKCS#7
// certificate bundle (freed with FreeBlob).
DWORD BuildCertificateChainBundle(const TrustedListServices& services, IPKICertificate* pCertificate,
                                  Blob* pBundle, BOOL bWithServers, BOOL bNoTSL);

// CheckStoreChainToRoot: 0 when the store (or a trusted list) holds the
// whole chain. A root counts only when the store holds that very encoding
// and its self-signature verifies; otherwise 51, as for a missing issuer.
DWORD CheckStoreChainToRoot(const TrustedListServices& services, IPKICertificate* pCertificate);

// CheckAuthorityServerCertificates: 0 when the store holds a certificate
// valid now of each server (sub-kind 1 CMP, 2 time stamps, 3 OCSP; 0 all)
// of the certificate's authority that the certificate does not name itself.
DWORD CheckAuthorityServerCertificates(const TrustedListServices& services, IPKICertificate* pCertificate,
                                       DWORD dwSubKind);

// The formats object's 8-bit texts of a certificate's names, with the serial
// and the two 32-byte key identifiers (each output may be null; a key
// identifier asked for must be present).
bool ReadIssuerText(SPKIFormats* pFormats, IPKICertificate* pCertificate, std::string* pIssuer, BYTE* pSerial,
                    BYTE* pAuthorityKeyID);
bool ReadSubjectText(SPKIFormats* pFormats, IPKICertificate* pCertificate, std::string* pSubject,
                     BYTE* pSubjectKeyID);

// FindIssuerInTrustedList: the certificate of the listed service whose
// identity is the issuer name with the authority key identifier (null when
// none is listed), with the search's own-identity flag; 0, or the search's
// failure. "AutoDownloadTSL" goes to the search. The list searched is
// handed out too when asked for (null when none was found).
DWORD FindIssuerInTrustedList(const TrustedListServices& services, LPCSTR pszIssuer, const BYTE* pAuthorityKeyID,
                              IPKICertificate** ppIssuer, BOOL* pbOwnIdentity, IXMLTSL** ppList = nullptr);

#endif
