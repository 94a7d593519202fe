#ifndef OVSIGN_DOCUMENTS_XML_XMLLIBRARYBINDING_H
#define OVSIGN_DOCUMENTS_XML_XMLLIBRARYBINDING_H

// The core library's side of ovdsig: one thin wrapper per IXML operation and
// the bodies of the ASiC and XAdES exports, shared by the library-wide
// exports and their context twins. Each is given the binding's IXML object,
// the factory it was initialised with and the formats object results are
// made in (the XML scope); it returns 1 when the binding is not initialised
// (no IXML), the library's code for each XML code (XMLErrorToOV), and
// reports nothing: its frame does.
//
// Byte results are blobs of the scope's formats object (SPKIFormats::FreeBlob),
// identifiers its memory (SPKIFormats::FreeMemory); nothing is left behind
// on failure. Signature stores and certificates go to the caller with one
// reference. Name lists: 8-bit names in the "StringEncoding" code page, each
// ended by NUL, the list by an empty name; the items' data pointers and
// 64-bit lengths in parallel arrays.

#include "formats/ISPKIFormats.h"
#include "ovdsig/IXML.h"
#include "ovsign.h"
#include "winport.h"

class CAXMLCryptoProviderFactory;
class IFSCertificates;
class SPKIFormats;

struct XMLScope {
  // Null while the binding is not initialised.
  IXML* pXML = nullptr;
  CAXMLCryptoProviderFactory* pFactory = nullptr;
  SPKIFormats* pFormats = nullptr;
};

// XMLLibraryScope: the binding's IXML and factory (both null while it is
// not initialised, and why goes to the events log) and the library's
// formats object (documents/DocumentLibrariesStartup.cpp).
XMLScope XMLLibraryScope();

// The first IXML versions that have an operation.
constexpr DWORD kIXMLVersionAppendSign = 25;
constexpr DWORD kIXMLVersionTwoStepASiC = 31;
constexpr DWORD kIXMLVersionASiCSignerCertificate = 32;
constexpr DWORD kIXMLVersionTwoStepXAdES = 34;
constexpr DWORD kIXMLVersionRemoveSign = 35;

// ---- helpers -----------------------------------------------------------------

// GetSignerHashForKeyType: the hash family and size a key kind signs XML
// with: SHA-256 (2, 32) for RSA and ECDSA; for DSTU 4145 the certificate's
// own hash, GOST 34.311 (1, 0) or DSTU 7564 (3, 32), 33 when it cannot be
// read; 65534 for other kinds. Each output may be null.
DWORD GetSignerHashForKeyType(SPKIFormats* pFormats, DWORD dwKeyKind, IPKICertificate* pCertificate,
                              ULONGLONG* pqwHashFamily, DWORD* pdwHashSize);

// BuildTrustedCertificateBundle: the store's certificates of authorities as
// a degenerate CMS SignedData (ContentInfo) the XML verifier takes as chain
// material: every authority's when bAllAuthorities or bSelfSignedSubscribers,
// else only the self-signed roots; with bSelfSignedSubscribers also the
// self-signed certificates of subject type 4. Whether a chain ends in trust
// is the certificate services' decision, never the bundle's. 33 when the
// bundle cannot be made, 49 for a store entry that cannot be read.
DWORD BuildTrustedCertificateBundle(SPKIFormats* pFormats, IFSCertificates* pStore, Blob* pBundle,
                                    BOOL bSelfSignedSubscribers, BOOL bAllAuthorities);

// The record FillSignInfoFromStore fills: a present flag, then the signer.
struct XMLSignInfoRecord {
  uint32_t dwPresent;
  OrvelSignInfo info;
};

// FillSignInfoFromStore: the signer of a verified store (XAdES, or a CAdES
// signer of a container) with its signing and time-stamp times.
DWORD FillSignInfoFromStore(IXMLSignatureStore* pStore, XMLSignInfoRecord* pRecord);

// ---- the table wrappers --------------------------------------------------------

DWORD XMLCheck(const XMLScope& scope, const Blob* pXML);
DWORD XMLCheckSignature(const XMLScope& scope, const Blob* pXML);
// XMLSignTSL signs a trusted list in place with the key (PKI_KEY_* kind); a
// hash family of 0 lets the key kind choose.
DWORD XMLSignTSL(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                 const Blob* pList, Blob* pOut, ULONGLONG qwHashFamily, DWORD dwHashSize);
DWORD XMLVerifyTSLDefault(const XMLScope& scope, const Blob* pTrusted, const Blob* pList, DWORD dwSigner,
                          IXMLSignatureStore** ppStore);
// XMLFreeMemory gives an array the library handed out directly back to it
// and clears the blob; nothing while not initialised.
void XMLFreeMemory(const XMLScope& scope, Blob* pBlob);
DWORD XMLCheckASiCXAdES(const XMLScope& scope, const Blob* pContainer);
DWORD XMLASiCXAdESGetSignsCount(const XMLScope& scope, const Blob* pContainer, DWORD* pdwCount);
// The library's own array (XMLFreeMemory), not a copy.
DWORD XMLASiCGetDataObject(const XMLScope& scope, const Blob* pContainer, const char* pszName, Blob* pOut);
DWORD XMLASiCXAdESVerifySign(const XMLScope& scope, const Blob* pTrusted, const Blob* pContainer, DWORD dwSigner,
                             IXMLSignatureStore** ppStore);
DWORD XMLASiCIsAllContentCovered(const XMLScope& scope, const Blob* pContainer, IXMLSignatureStore* pStore,
                                 BOOL* pbCovered);
DWORD XMLASiCGetInfo(const XMLScope& scope, const Blob* pContainer, DWORD* pdwContainerType, DWORD* pdwSignType,
                     DWORD* pdwCount);
DWORD XMLASiCVerifyData(const XMLScope& scope, const Blob* pTrusted, const Blob* pContainer, DWORD dwSigner,
                        IXMLSignatureStore** ppStore);
DWORD XMLASiCGetSignatureStore(const XMLScope& scope, const Blob* pContainer, DWORD dwSigner,
                               IXMLSignatureStore** ppStore);
DWORD XMLASiCGetReference(const XMLScope& scope, const Blob* pContainer, const char* pszName, Blob* pOut);
DWORD XMLXAdESGetInfo(const XMLScope& scope, const Blob* pSignature, DWORD* pdwSignType, DWORD* pdwCount);
DWORD XMLXAdESVerifyData(const XMLScope& scope, const Blob* pTrusted, const char* pszNames,
                         const BYTE* const* ppbItems, const ULONGLONG* pqwItems, const Blob* pSignature,
                         DWORD dwSigner, IXMLSignatureStore** ppStore);
DWORD XMLXAdESGetSignatureStore(const XMLScope& scope, const Blob* pSignature, DWORD dwSigner,
                                IXMLSignatureStore** ppStore);
DWORD XMLXAdESGetReference(const XMLScope& scope, const Blob* pSignature, const char* pszName, Blob* pOut);
// XMLSetParameter (documents/DocumentLibrariesStartup.h) is the binding's
// wrapper of SetParameter.
DWORD XMLParseTSL(const XMLScope& scope, const Blob* pList, IXMLTSL** ppList);
// A null trusted blob verifies without trusted material.
DWORD XMLVerifyTSL(const XMLScope& scope, const Blob* pTrusted, const Blob* pList, DWORD dwSigner,
                   DWORD dwCheckFlags, IXMLSignatureStore** ppStore);

// ---- the bodies of the exports -------------------------------------------------

// The signing bodies sign with the key (PKI_KEY_* kind) and a certificate of
// that kind (the given one or one it links to: 65534 when neither is); a
// hash family of 0 lets the key kind choose (GetSignerHashForKeyType).
DWORD ASiCSignData(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                   DWORD dwContainerType, DWORD dwSignType, DWORD dwLevel, const char* pszNames,
                   const BYTE* const* ppbItems, const ULONGLONG* pqwItems, Blob* pOut, ULONGLONG qwHashFamily,
                   DWORD dwHashSize);
// 65534 before IXML version 25.
DWORD ASiCAppendSign(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                     DWORD dwLevel, const char* pszNames, const Blob* pContainer, Blob* pOut,
                     ULONGLONG qwHashFamily, DWORD dwHashSize);
DWORD ASiCGetSignerInfo(const XMLScope& scope, const Blob* pContainer, DWORD dwSigner,
                        IPKICertificate** ppCertificate);
// The sign time bodies: flags 0 or 1, a missing time all zero; each output
// may be null.
DWORD ASiCGetSignTimeInfo(const XMLScope& scope, const Blob* pContainer, DWORD dwSigner, uint32_t* pdwSigningTime,
                          SYSTEMTIME* pSigningTime, uint32_t* pdwSignerStamp, SYSTEMTIME* pSignerStamp,
                          uint32_t* pdwSignatureStamp, SYSTEMTIME* pSignatureStamp);
// The two-step bodies: 65534 before IXML version 31 (35 for RemoveSign).
DWORD ASiCCreateEmptySign(const XMLScope& scope, DWORD dwContainerType, DWORD dwSignType, const char* pszNames,
                          const BYTE* const* ppbItems, const ULONGLONG* pqwItems, Blob* pOut);
// ASiCCreateSignerBegin: a signer certificate (may be null) needs version 32.
DWORD ASiCCreateSignerBegin(const XMLScope& scope, DWORD dwHash, DWORD dwContainerHint, DWORD dwSignHint,
                            const char* pszNames, const Blob* pContainer, char** ppszIdentifier, Blob* pToBeSigned,
                            Blob* pOutContainer, DWORD dwKeyKind, IPKICertificate* pCertificate);
DWORD ASiCCreateSignerEnd(const XMLScope& scope, DWORD dwContainerHint, DWORD dwSignHint, DWORD dwLevel,
                          const char* pszIdentifier, const Blob* pValue, const Blob* pContainer, Blob* pOut);
DWORD ASiCRemoveSign(const XMLScope& scope, DWORD dwSigner, const Blob* pContainer, Blob* pOut);

DWORD XAdESSignData(const XMLScope& scope, DWORD dwKeyKind, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                    DWORD dwSignType, DWORD dwLevel, const char* pszNames, const BYTE* const* ppbItems,
                    const ULONGLONG* pqwItems, Blob* pOut, ULONGLONG qwHashFamily, DWORD dwHashSize);
DWORD XAdESGetSignerInfo(const XMLScope& scope, const Blob* pSignature, DWORD dwSigner,
                         IPKICertificate** ppCertificate);
// An XAdES signer has no signer time stamp: that flag is always 0.
DWORD XAdESGetSignTimeInfo(const XMLScope& scope, const Blob* pSignature, DWORD dwSigner, uint32_t* pdwSigningTime,
                           SYSTEMTIME* pSigningTime, uint32_t* pdwSignerStamp, SYSTEMTIME* pSignerStamp,
                           uint32_t* pdwSignatureStamp, SYSTEMTIME* pSignatureStamp);
// The two-step XAdES bodies: 65534 before IXML version 34.
DWORD XAdESCreateSignerBegin(const XMLScope& scope, DWORD dwHash, DWORD dwSignType, const char* pszNames,
                             const BYTE* const* ppbItems, const ULONGLONG* pqwItems, char** ppszIdentifier,
                             Blob* pToBeSigned, Blob* pSignature, DWORD dwKeyKind, IPKICertificate* pCertificate);
DWORD XAdESCreateSignerEnd(const XMLScope& scope, DWORD dwLevel, const char* pszIdentifier, const Blob* pValue,
                           const Blob* pSignature, Blob* pOut);

#endif
