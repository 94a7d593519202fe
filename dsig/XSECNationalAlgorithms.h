#ifndef OVDSIG_XSECNATIONALALGORITHMS_H
#define OVDSIG_XSECNATIONALALGORITHMS_H

// The national algorithms in the XML security layer: GOST 34.311 and DSTU
// 7564 digests and DSTU 4145 signatures. xml-security-c knows the W3C
// algorithms only and its hash-type enumeration ends at SHA-512, so these
// URIs get a handler of their own, hashing through the provider's IXMLHash
// and signing and verifying with the bridge's RSA-class keys, and the
// library's URI lookups are wrapped by ours.

#include <xsec/framework/XSECAlgorithmHandler.hpp>

#include "ovdsig/XMLProviders.h"

class XSECCryptoKey;

// The eight URIs (static texts).
extern const XMLCh s_szURIGOST34311[];
extern const XMLCh s_szURIDSTU7564_256[];
extern const XMLCh s_szURIDSTU7564_384[];
extern const XMLCh s_szURIDSTU7564_512[];
extern const XMLCh s_szURIDSTU4145_GOST34311[];
extern const XMLCh s_szURIDSTU4145_DSTU7564_256[];
extern const XMLCh s_szURIDSTU4145_DSTU7564_384[];
extern const XMLCh s_szURIDSTU4145_DSTU7564_512[];

// XSECGetHashType: the hash type (1 to 10, XSECCryptoProviderImpl.h) of a
// digest or signature URI's hash: ours for the national hash names under
// the XML Signature, additional-URIs or XML Encryption namespace, the
// library's answer for the rest; 0 for none.
unsigned XSECGetHashType(const XMLCh* pszURI);

// XSECEvalSignatureMethod: whether a signature method URI goes with the
// key, writing its hash type. The DSTU 4145 methods (and the additional
// URIs' "dstu4145-" family or national hash names) are ours and want an
// RSA-class key; the library answers the W3C ones. False without a key.
bool XSECEvalSignatureMethod(const XMLCh* pszURI, const XSECCryptoKey* pKey, unsigned& uHashType);

// XSECSignatureURI: the signature method URI of an XMLKeyType with an
// XMLHashAlgorithm (static text), null when the pair has none.
const XMLCh* XSECSignatureURI(DWORD dwKeyType, DWORD dwAlgorithm);
// XSECDigestURI: the digest method URI of an XMLHashAlgorithm, null for 7
// and unknown ids.
const XMLCh* XSECDigestURI(DWORD dwAlgorithm);

// XSECSignatureURIFitsKey: whether a signature method URI may be checked
// with a certificate whose key is of this XMLKeyType: rsa-* only RSA,
// ecdsa-* only ECDSA, dstu4145-* only DSTU 4145; any other URI never.
bool XSECSignatureURIFitsKey(const XMLCh* pszURI, DWORD dwKeyType);

// The handler of the national URIs and of the RSA-PSS ones, which the
// library does not know and the provider cannot sign: they answer 7.
class XSECNationalAlgorithmHandler : public XSECAlgorithmHandler {
 public:
  bool encryptToSafeBuffer(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                           XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument*, safeBuffer&) const override;
  unsigned int decryptToSafeBuffer(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                                   XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument*, safeBuffer&) const override;
  bool appendDecryptCipherTXFM(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                               XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument*) const override;
  unsigned int signToSafeBuffer(TXFMChain* inputBytes, const XMLCh* URI, const XSECCryptoKey* key,
                                unsigned int outputLength, safeBuffer& result) const override;
  bool verifyBase64Signature(TXFMChain* inputBytes, const XMLCh* URI, const char* sig, unsigned int outputLength,
                             const XSECCryptoKey* key) const override;
  bool appendSignatureHashTxfm(TXFMChain* inputBytes, const XMLCh* URI, const XSECCryptoKey* key) const override;
  bool appendHashTxfm(TXFMChain* inputBytes, const XMLCh* URI) const override;
  XSECCryptoKey* createKeyForURI(const XMLCh*, const unsigned char*, unsigned int) const override;
  XSECAlgorithmHandler* clone() const override { return new XSECNationalAlgorithmHandler(); }
};

// RegisterNationalAlgorithms registers the handler for the eight URIs and
// the RSA-PSS ones with the started security layer.
void RegisterNationalAlgorithms();

#endif
