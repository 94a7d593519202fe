#ifndef OVDSIG_XSECCRYPTOPROVIDERIMPL_H
#define OVDSIG_XSECCRYPTOPROVIDERIMPL_H

// The crypto bridge: xml-security-c's crypto provider, hash, key, X509 and
// key-info classes over the provider objects the library is initialised
// with (ovdsig/XMLProviders.h). Nothing here computes a digest or a
// signature; every step goes to an object the factory made. A provider
// object's failure travels up as an XSECCryptoProviderException carrying
// its XMLResult code.

#include <xercesc/dom/DOM.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKeyEC.hpp>
#include <xsec/enc/XSECCryptoKeyRSA.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/enc/XSECCryptoX509.hpp>
#include <xsec/enc/XSECKeyInfoResolver.hpp>
#include <xsec/utils/XSECSafeBuffer.hpp>

#include "ovdsig/XMLProviders.h"

// XSECInstallCryptoBridge makes an XSECCryptoProviderImpl over the factory
// the crypto provider of xml-security-c (starting the security layer when
// it is not started yet; Xerces-C must be) and registers the national
// algorithm handler for its URIs (XSECNationalAlgorithms.h). A later call
// replaces the provider, so a new factory takes over. The factory is not
// owned and must outlive every use of the layer. Returns 0, 4 for a null
// factory, 5 when the layer refuses. *pbStarted (when given) tells whether
// this call started the layer, so that its caller stops it again.
DWORD XSECInstallCryptoBridge(IXMLCryptoProviderFactory* pFactory, bool* pbStarted = nullptr);

// The provider name every class of the bridge reports.
extern const XMLCh s_szXSECProviderName[];

// An XSECCryptoException with the XMLResult code of the provider object
// that failed (or of the check that refused).
class XSECCryptoProviderException : public XSECCryptoException {
 public:
  XSECCryptoProviderException(XSECCryptoExceptionType eType, DWORD dwCode, const char* pszMessage)
      : XSECCryptoException(eType, pszMessage), m_dwCode(dwCode) {}
  DWORD GetCode() const { return m_dwCode; }

 private:
  DWORD m_dwCode;
};

// Hash types of xml-security-c (1 SHA-1, 2 MD5, 3 to 6 SHA-224 to SHA-512)
// with ours beyond the library's enumeration. They travel as plain numbers:
// the library's enumeration cannot hold 8 to 10.
enum : unsigned {
  XSEC_HASH_GOST34311 = 7,
  XSEC_HASH_DSTU7564_256 = 8,
  XSEC_HASH_DSTU7564_384 = 9,
  XSEC_HASH_DSTU7564_512 = 10,
};

// XMLHashTypeFromXSEC: the XMLHashAlgorithm id of a hash type (0 for MD5
// and outside 1 to 10). XSECHashTypeFromXML: back (0 for id 7 and outside
// 1 to 10).
DWORD XMLHashTypeFromXSEC(unsigned uHashType);
unsigned XSECHashTypeFromXML(DWORD dwAlgorithm);
// XSECHashTypeToURI: the digest-method URI of a hash type (static text),
// null for MD5 and outside 1 to 10. XSECHashTypeFromURI: the hash type of
// a digest-method URI, 0 when it is none of the nine.
const XMLCh* XSECHashTypeToURI(unsigned uHashType);
unsigned XSECHashTypeFromURI(const XMLCh* pszURI);

class XSECCryptoProviderImpl : public XSECCryptoProvider {
 public:
  explicit XSECCryptoProviderImpl(IXMLCryptoProviderFactory* pFactory) : m_pFactory(pFactory) {}
  ~XSECCryptoProviderImpl() override {}
  unsigned int getMaxHashSize() const override { return 64; }
  using XSECCryptoProvider::hash;
  XSECCryptoHash* hash(XSECCryptoHash::HashType type) const override;
  // HashOfType: a hash object of any hash type, ours included (the
  // library's enumeration ends at SHA-512); throws as hash does.
  XSECCryptoHash* HashOfType(unsigned uHashType) const;
  using XSECCryptoProvider::HMAC;
  XSECCryptoHash* HMAC(XSECCryptoHash::HashType type) const override;
  XSECCryptoKeyHMAC* keyHMAC() const override;
  XSECCryptoBase64* base64() const override;
  XSECCryptoKeyDSA* keyDSA() const override;
  XSECCryptoKeyRSA* keyRSA() const override { return nullptr; }
  XSECCryptoKeyEC* keyEC() const override { return nullptr; }
  XSECCryptoKey* keyDER(const char*, unsigned long, bool) const override { return nullptr; }
  XSECCryptoX509* X509() const override;
  bool algorithmSupported(XSECCryptoSymmetricKey::SymmetricKeyType) const override { return false; }
  bool algorithmSupported(XSECCryptoHash::HashType) const override { return false; }
  XSECCryptoSymmetricKey* keySymmetric(XSECCryptoSymmetricKey::SymmetricKeyType alg) const override;
  unsigned int getRandom(unsigned char* buffer, unsigned int numOctets) const override;
  const XMLCh* getProviderName() const override;

  IXMLCryptoProviderFactory* GetFactory() const { return m_pFactory; }

 private:
  IXMLCryptoProviderFactory* m_pFactory;
};

// One digest over an IXMLHash, which it owns.
class XSECCryptoHashImpl : public XSECCryptoHash {
 public:
  explicit XSECCryptoHashImpl(IXMLHash* pHash) : m_pHash(pHash) {}
  ~XSECCryptoHashImpl() override;
  void reset() override;
  void hash(unsigned char* data, unsigned int length) override;
  unsigned int finish(unsigned char* hash, unsigned int maxLength) override;
  HashType getHashType() const override;
  void setKey(const XSECCryptoKey* key) override;

 private:
  IXMLHash* m_pHash;
};

// XSECKeyTypeFits: whether a key of this XMLKeyType may sign or verify with
// a signature method of this hash type: the W3C hash types (1 to 6) go with
// RSA or ECDSA keys, ours (7 to 10) with DSTU 4145 keys only, so that an
// RSA certificate never answers for a national signature method nor a
// national one for an RSA method.
bool XSECKeyTypeFits(DWORD dwKeyType, unsigned uHashType, bool bEC);

// The provider keys a bridge key holds: the factory (none in a clone), a
// signer's private key (its own reference) or a public key (owned).
struct XSECProviderKeys {
  // Takes its own reference of the private key; a provider exception with
  // the message when it cannot.
  XSECProviderKeys(IXMLCryptoProviderFactory* pFactory, IXMLPrivateKey* pPrivateKey, const char* pszMessage);
  explicit XSECProviderKeys(IXMLPublicKey* pPublic) : pPublicKey(pPublic) {}
  XSECProviderKeys(const XSECProviderKeys&) = delete;
  XSECProviderKeys& operator=(const XSECProviderKeys&) = delete;
  ~XSECProviderKeys();
  // ClonePublicKey: a copy of the public key, null without one; a provider
  // exception with the message when the copy fails.
  IXMLPublicKey* ClonePublicKey(const char* pszMessage) const;
  IXMLCryptoProviderFactory* pFactory = nullptr;
  IXMLPrivateKey* pPrivateKey = nullptr;
  IXMLPublicKey* pPublicKey = nullptr;
};

// An EC key: a signer's private key or a public key.
class XSECCryptoKeyECImpl : public XSECCryptoKeyEC {
 public:
  XSECCryptoKeyECImpl(IXMLCryptoProviderFactory* pFactory, IXMLPrivateKey* pPrivateKey);
  explicit XSECCryptoKeyECImpl(IXMLPublicKey* pPublicKey) : m_keys(pPublicKey) {}
  ~XSECCryptoKeyECImpl() override {}
  KeyType getKeyType() const override;
  const XMLCh* getProviderName() const override;
  XSECCryptoKey* clone() const override;
  bool verifyBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64Signature,
                                unsigned int sigLen) const override;
  unsigned int signBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64SignatureBuf,
                                      unsigned int base64SignatureBufLen) const override;
  void loadPublicKeyBase64(const char*, const char*, unsigned int) override {}

 private:
  XSECProviderKeys m_keys;
};

// An RSA-class key: RSA keys, and DSTU 4145 keys, which the national
// signature methods use through this class.
class XSECCryptoKeyRSAImpl : public XSECCryptoKeyRSA {
 public:
  XSECCryptoKeyRSAImpl(IXMLCryptoProviderFactory* pFactory, IXMLPrivateKey* pPrivateKey);
  explicit XSECCryptoKeyRSAImpl(IXMLPublicKey* pPublicKey) : m_keys(pPublicKey) {}
  ~XSECCryptoKeyRSAImpl() override {}
  KeyType getKeyType() const override;
  const XMLCh* getProviderName() const override;
  XSECCryptoKey* clone() const override;
  bool verifySHA1PKCS1Base64Signature(const unsigned char* hashBuf, unsigned int hashLen, const char* base64Signature,
                                      unsigned int sigLen, XSECCryptoHash::HashType type) const override;
  unsigned int signSHA1PKCS1Base64Signature(unsigned char* hashBuf, unsigned int hashLen, char* base64SignatureBuf,
                                            unsigned int base64SignatureBufLen,
                                            XSECCryptoHash::HashType type) const override;
  unsigned int privateDecrypt(const unsigned char*, unsigned char*, unsigned int, unsigned int, PaddingType,
                              const XMLCh*, const XMLCh*, unsigned char*, unsigned int) const override;
  unsigned int publicEncrypt(const unsigned char*, unsigned char*, unsigned int, unsigned int, PaddingType,
                             const XMLCh*, const XMLCh*, unsigned char*, unsigned int) const override;
  unsigned int getLength() const override;
  void loadPublicModulusBase64BigNums(const char*, unsigned int) override;
  void loadPublicExponentBase64BigNums(const char*, unsigned int) override;

  // VerifyHash and SignHash take any hash type, ours included (the
  // library's operations above carry its enumeration only); the key must
  // fit the hash type (XSECKeyTypeFits), else a provider exception with 3.
  bool VerifyHash(const unsigned char* hashBuf, unsigned int hashLen, const char* base64Signature, unsigned int sigLen,
                  unsigned uHashType) const;
  unsigned int SignHash(const unsigned char* hashBuf, unsigned int hashLen, char* base64SignatureBuf,
                        unsigned int base64SignatureBufLen, unsigned uHashType) const;
  // GetRealKeyType: the XMLKeyType of the key held (0 with none).
  DWORD GetRealKeyType() const;

 private:
  XSECProviderKeys m_keys;
};

// A certificate over an IXMLCertificate (its own reference).
class XSECCryptoX509Impl : public XSECCryptoX509 {
 public:
  explicit XSECCryptoX509Impl(IXMLCertificate* pCertificate) : m_pCertificate(pCertificate) {}
  ~XSECCryptoX509Impl() override;
  XSECCryptoKey::KeyType getPublicKeyType() const override;
  // clonePublicKey: the certificate's key in the bridge's key classes (none
  // while nothing is loaded or for other key types).
  XSECCryptoKey* clonePublicKey() const override;
  const XMLCh* getProviderName() const override;
  void loadX509Base64Bin(const char* buf, unsigned int len) override;
  // The Base64 text last loaded.
  safeBuffer& getDEREncodingSB() override { return m_text; }
  const safeBuffer& getDEREncodingSB() const override { return m_text; }

 private:
  IXMLCertificate* m_pCertificate;
  safeBuffer m_text;
};

// Turns a signature's KeyInfo into its verification key: the certificate
// the engine chose for the signer when it gives one, else the first
// certificate of the first X509Data entry. RSA and DSTU 4145 certificates
// give an XSECCryptoKeyRSAImpl, ECDSA ones an XSECCryptoKeyECImpl, others
// none.
class XSECKeyInfoResolverImpl : public XSECKeyInfoResolver {
 public:
  XSECKeyInfoResolverImpl(IXMLCryptoProviderFactory* pFactory, const XERCES_CPP_NAMESPACE_QUALIFIER DOMElement* pChosenCertificate = nullptr)
      : m_pFactory(pFactory), m_pChosen(pChosenCertificate) {}
  ~XSECKeyInfoResolverImpl() override {}
  XSECCryptoKey* resolveKey(const DSIGKeyInfoList* lst) const override;
  XSECKeyInfoResolver* clone() const override { return new XSECKeyInfoResolverImpl(m_pFactory, m_pChosen); }

 private:
  IXMLCryptoProviderFactory* m_pFactory;
  const XERCES_CPP_NAMESPACE_QUALIFIER DOMElement* m_pChosen;
};

#endif
