#ifndef OVSIGN_TRUSTEDLISTS_TRUSTEDLISTSIGNATURE_H
#define OVSIGN_TRUSTEDLISTS_TRUSTEDLISTSIGNATURE_H

// The XML signature of a trusted list: an enveloped signature (XAdES) made
// by an RSA or ECDSA signer whose certificate the signature's key
// information carries. Verified with xml-security-c over Xerces-C.
//
// What is accepted, and why:
// - exactly one signature, a child of the list's root element;
// - one reference to the whole document (URI ""), transformed by the
//   enveloped-signature transform and at most canonicalisation, so what is
//   verified is the list itself and not some part of it;
// - every other reference names, by "#Id", an element inside the
//   signature (the XAdES signed properties), canonicalised only;
// - the signer is the first X509Certificate of the key information; the
//   signature is checked with that certificate's public key only, never
//   with a key named elsewhere;
// - the signing time is the XAdES SigningTime of signed properties that a
//   verified reference covers; elsewhere it is not taken.

#include "winport.h"
#include "formats/ISPKIFormats.h"

struct IPKICertificate;
class ISPKIFormats;

// What a verified list's signature says: its signer and signing time. A
// read-only shape of its own until the list's verification hands out the
// XAdES signature store.
class IXMLListSignature {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The signer's certificate (DER); the bytes stay the store's.
  virtual BOOL GetSignerCertificate(const BYTE** ppData, DWORD* pdwLength) = 0;
  // GetSigningTime: TRUE with the signed signing time (UTC), FALSE (and
  // zeros) when the signature carries none.
  virtual BOOL GetSigningTime(SYSTEMTIME* pTime) = 0;

 protected:
  virtual ~IXMLListSignature() = default;
};

// XMLVerifyTSL verifies the enveloped signature of a list's bytes: 0 with
// the signature information handed out (a new reference); 2 for a bad
// argument (detached data, a reserved argument, an option other than 1, no
// list or no output); 33 when the bytes are not XML, or carry no signature,
// or one not of the accepted shape, or no signer certificate; 34 when the
// signature's algorithms or the signer's key cannot be used; 35 when the
// signature does not verify; 6 when memory runs out; 65535 when the XML
// libraries cannot start. Nothing is handed out on failure.
DWORD XMLVerifyTSL(const Blob* pDetached, const Blob* pList, void* pReserved, DWORD dwOption,
                   IXMLListSignature** ppStore);

// XMLCertificateGetObject: 0 with a new reference to the signer's
// certificate object; 2 for a null argument; 33 when the certificate does
// not decode.
DWORD XMLCertificateGetObject(ISPKIFormats* pFormats, IXMLListSignature* pStore, IPKICertificate** ppCertificate);

// XMLSignatureStoreGetSigningTime: 0 with the present flag and the time (a
// zero time when absent); 2 for a null argument.
DWORD XMLSignatureStoreGetSigningTime(IXMLListSignature* pStore, BOOL* pbPresent, SYSTEMTIME* pTime);

#endif
