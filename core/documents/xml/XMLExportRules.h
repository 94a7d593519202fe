#ifndef OVSIGN_DOCUMENTS_XML_XMLEXPORTRULES_H
#define OVSIGN_DOCUMENTS_XML_XMLEXPORTRULES_H

// The steps every ASiC and XAdES export shares around the bodies of the XML
// binding: the current key for a signature, the verification with the
// trusted bundle of the file store, and the hand-out of a signer's times,
// reference names and level. Each reports its failures with the export's
// message (not silently) and returns the code.

#include <functional>

#include "cms/signing/SigningExportFrame.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "formats/OperationScope.h"

// XMLReported: the body's result, reported with the message when nonzero.
DWORD XMLReported(const char* pszMessage, DWORD dwResult);

// XMLTakeLibraryKey: the scope's key and own certificate ("Особистий ключ не
// зчитано", 50), its usability (50), the certificate's signing usage and
// national hash (pszKeyUsage, 50) into `key`.
DWORD XMLTakeLibraryKey(const OperationScope& scope, const char* pszKeyUsage, SigningKey& key);

// The verification of one signer with the trusted bundle: gives the signer's
// store (the caller's reference).
using XMLVerifyStep = std::function<DWORD(const Blob* pTrusted, IXMLSignatureStore** ppStore)>;

// XMLVerifyWithBundle: the bundle of the scope's store (pszBundle on
// failure), the verification (pszVerify), then the signer into pSignInfo
// when given (freed otherwise).
DWORD XMLVerifyWithBundle(const OperationScope& scope, const char* pszBundle, const char* pszVerify,
                          const XMLVerifyStep& verify, OrvelSignInfo* pSignInfo);

// XMLHandOutTimeInfo: a new time record (OVFreeTimeInfo) from a time
// body's values, when asked for; 6 without memory.
DWORD XMLHandOutTimeInfo(SPKIFormats* pFormats, const char* pszMessage, uint32_t dwSigning,
                         const SYSTEMTIME& signing, uint32_t dwSignerStamp, const SYSTEMTIME& signerStamp,
                         uint32_t dwSignatureStamp, const SYSTEMTIME& signatureStamp, OrvelTimeInfo** ppInfo);

// XMLHandOutReferenceNames: the store's reference names as a name list in
// memory of the formats object (freed at once without an output); 33 when
// there are none, 6 without memory.
DWORD XMLHandOutReferenceNames(SPKIFormats* pFormats, const char* pszMessage, IXMLSignatureStore* pStore,
                               char** ppszNames);

// XMLHandOutSignLevel: the store's level into *pdwLevel when given; a level
// of 0 is reported with code 0 and leaves *pdwLevel alone.
DWORD XMLHandOutSignLevel(const char* pszMessage, IXMLSignatureStore* pStore, DWORD* pdwLevel);

// XMLHandOutBlob: a body's blob to a pointer and length.
inline void XMLHandOutBlob(const Blob& blob, BYTE** ppData, DWORD* pdwLength) {
  *ppData = blob.data;
  *pdwLength = blob.length;
}

#endif
