#ifndef OVSIGN_DOCUMENTS_COSECORES_H
#define OVSIGN_DOCUMENTS_COSECORES_H

// Signing and verifying COSE_Sign1 messages with a key, a certificate and
// the services an operation is given by its frame: the library-wide
// exports hand in the current key and the file store, a key context its
// own key. The cores report their failures (ReportError) and return the
// code.

#include <cstddef>

#include "JSON.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

class CSPI;
class SPKIFormats;

struct COSEServices {
  SPKIFormats* pFormats;
  CSPI* pCSPI;
  // The one certificate of the store whose SHA-256 hash begins with the
  // bytes: 0 with a reference the caller releases; 51 when none does or
  // more than one does; another code when the store fails.
  DWORD (*FindCertificateByKeyID)(const BYTE* pKeyID, size_t cbKeyID, IPKICertificate** ppCertificate);
  // 0 when the certificate may be relied upon now, else a code.
  DWORD (*CheckCertificate)(IPKICertificate* pCertificate);
};

// The key identifier this library writes: the first bytes of the SHA-256
// hash of the signing certificate's encoding.
const size_t kCOSEKeyIDLength = 8;
// The longest key identifier a message may carry.
const size_t kCOSEMaxKeyIDLength = 64;

// The operator's text for a message that does not parse.
const char* COSESignatureParseFailure();

// COSESignCore signs the JSON payload text with the key (the algorithm 4,
// 5 or 6: ES256, ES384, ES512) and hands out the encoded message in a new
// buffer. It signs with the certificate's ECDSA certificate, the given one
// or the one it links to, which must have the digital-signature usage, and
// names it by kCOSEKeyIDLength bytes of its hash. r and s have the length of
// the key's curve order. Codes: 0; 2 another algorithm; 50 no ECDSA
// certificate that may sign; 33 a payload that is not JSON or holds a
// number that is no CBOR integer, the key or certificate unreadable; 34 a
// provider failure.
DWORD COSESignCore(const COSEServices& services, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                   DWORD dwAlgorithm, const char* pszPayload, size_t cchPayload, IJSONMemoryBuffer** ppMessage);

// COSEVerifyCore checks the message's signature with the given DER
// certificate (null: the store's certificate the message's key identifier
// names, which must then be the kCOSEKeyIDLength bytes this library writes)
// after checking that certificate. With ppPayload it hands out the payload
// as JSON text in a new buffer, with pInfo it fills the signer's record
// (freed with OVFreeSignInfo; no time). Codes: 0; 33 a message that does not
// parse, a key identifier above kCOSEMaxKeyIDLength bytes (or not of the
// written length without a certificate), a certificate that does not
// decode; 50 a given certificate the key identifier does not name, or one
// that fails its check; 51 no single store certificate; 34 a provider
// failure; 35 a wrong signature.
DWORD COSEVerifyCore(const COSEServices& services, const BYTE* pMessage, size_t cbMessage,
                     const BYTE* pCertificate, size_t cbCertificate, IJSONMemoryBuffer** ppPayload,
                     OrvelSignInfo* pInfo);

// COSEDataFileWriteFailure: the text reported when a message or its data
// cannot be handed out or written.
const char* COSEDataFileWriteFailure();
// COSEHandOut copies a message or payload into memory of the formats object,
// a zero byte after it, for the outputs asked for: 0, or 6 (reported
// without a description) when it cannot.
DWORD COSEHandOut(SPKIFormats* pFormats, IJSONMemoryBuffer* pBuffer, BYTE** ppData, DWORD* pdwLength);
// COSEWriteBuffer writes the buffer as the whole file; false for no path or
// a failed write.
bool COSEWriteBuffer(const char* pszPath, IJSONMemoryBuffer* pBuffer);

#endif
