// The bridge's keys, certificate and key-info resolver: each forwards to a
// provider object and checks that the key's real type fits the signature
// method before it signs or verifies.

#include <cstring>
#include <string>

#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGKeyInfoList.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>

#include "XMLText.h"
#include "XSECCryptoProviderImpl.h"

namespace {

// TakeOwnReference: the private key's own reference for a key object.
IXMLPrivateKey* TakeOwnReference(IXMLPrivateKey* pKey, const char* pszMessage) {
  // A null key is turned into XML_EMPTY without calling through it, so the one check below covers
  // a missing key, a refusing provider and a missing object alike.
  void* pSelf = nullptr;
  const DWORD dwResult = pKey != nullptr ? pKey->GetObject(XML_OBJECT_SELF, &pSelf) : (DWORD)XML_EMPTY;
  // A provider may report XML_OK and still hand back no object. That case is recorded as
  // XML_EMPTY, so the exception does not carry the success code. The same substitution is used
  // wherever this file fetches or copies a provider object.
  if (dwResult != XML_OK || pSelf == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      pszMessage);
  // The object came back as a plain void pointer, so this cast relies on XML_OBJECT_SELF yielding
  // exactly an IXMLPrivateKey pointer. The key classes hold the result as their own reference,
  // apart from the caller's.
  return static_cast<IXMLPrivateKey*>(pSelf);
}

// Refused: a key whose real type does not go with the signature method.
[[noreturn]] void RefuseKeyType(const char* pszWhere) {
  // The joined text is a temporary that lives until the throw expression has been evaluated, which
  // is long enough for the exception's constructor to read it.
  throw XSECCryptoProviderException(XSECCryptoException::X509Error, XML_ALGORITHM_NOT_ALLOWED,
                                    (std::string(pszWhere) + " - Key does not fit the signature method").c_str());
}

// VerifyResult: 0 valid, 9 invalid, anything else a failure.
bool VerifyResult(DWORD dwResult, const char* pszMessage) {
  if (dwResult == XML_OK)
    return true;
  // Only this code becomes false. A caller can therefore tell a signature that does not match from
  // a provider that could not do the check, which throws with the provider's code.
  if (dwResult == XML_INVALID_SIGNATURE)
    return false;
  throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult, pszMessage);
}

// SignInto signs the hash and writes the Base64 text with its NUL into the
// buffer; a text that does not fit is refused with 1.
unsigned int SignInto(IXMLCryptoProviderFactory* pFactory, IXMLPrivateKey* pKey, DWORD dwAlgorithm,
                      const unsigned char* pHash, unsigned int cbHash, char* pBuffer, unsigned int cbBuffer,
                      const char* pszMessage) {
  // The provider allocates the text and reports its length. The buffer belongs to the provider, so
  // it goes back through the factory's FreeMemory and not through delete or free.
  char* pszText = nullptr;
  DWORD cchText = 0;
  const DWORD dwResult = pKey->Sign(dwAlgorithm, pHash, cbHash, &pszText, &cchText);
  if (dwResult != XML_OK || pszText == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      pszMessage);
  // The comparison is strict because the NUL needs one place more than the text: 88 characters fit
  // a buffer of 89 but not one of 88. A null buffer counts as too small.
  const bool bFits = pBuffer != nullptr && cchText < cbBuffer;
  if (bFits) {
    memcpy(pBuffer, pszText, cchText);
    pBuffer[cchText] = '\0';
  }
  // The text is freed before the size check throws, so a buffer that is too small does not leak
  // it. This has to stay after the copy, which still reads the text.
  pFactory->FreeMemory(pszText, cchText);
  if (!bFits)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, XML_BUFFER_TOO_SMALL, pszMessage);
  return cchText;
}

// PublicKeyOf: the bridge's key over a certificate's public key: RSA and
// DSTU 4145 keys in the RSA class, ECDSA keys in the EC class, none for
// other keys.
XSECCryptoKey* PublicKeyOf(IXMLCertificate* pCertificate, const char* pszMessage) {
  // The type is looked at before the key object is requested, so a certificate with another kind
  // of key gives null and not an exception. Callers have to tell that null from the failures,
  // which throw.
  const DWORD dwType = pCertificate->GetKeyType();
  if (dwType != XML_KEY_RSA && dwType != XML_KEY_DSTU4145 && dwType != XML_KEY_ECDSA)
    return nullptr;
  IXMLPublicKey* pKey = nullptr;
  // The provider writes the pointer through a void** view of pKey, so the object asked for must
  // match the variable's type. Changing the XML_OBJECT_ constant means changing the declaration
  // too.
  const DWORD dwResult = pCertificate->GetObject(XML_OBJECT_PUBLIC_KEY, reinterpret_cast<void**>(&pKey));
  if (dwResult != XML_OK || pKey == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      pszMessage);
  // The new bridge key takes over the reference just obtained, so it is not released here.
  if (dwType == XML_KEY_ECDSA)
    return new XSECCryptoKeyECImpl(pKey);
  // Only RSA and DSTU 4145 keys reach this line. Both become the same class, and GetRealKeyType
  // tells them apart later.
  return new XSECCryptoKeyRSAImpl(pKey);
}

}  // namespace

// Hash type 4 with bEC false needs an RSA key, and with bEC true an ECDSA key. Hash type 8 needs a
// DSTU 4145 key and is refused for any EC call. Type 0 and types above 10 fit no key, so an
// unknown method ends in a refusal.
bool XSECKeyTypeFits(DWORD dwKeyType, unsigned uHashType, bool bEC) {
  if (uHashType >= 7 && uHashType <= 10)
    return !bEC && dwKeyType == XML_KEY_DSTU4145;
  if (uHashType >= 1 && uHashType <= 6)
    return dwKeyType == (bEC ? (DWORD)XML_KEY_ECDSA : (DWORD)XML_KEY_RSA);
  return false;
}

// ---- EC keys -----------------------------------------------------------------------

XSECCryptoKeyECImpl::XSECCryptoKeyECImpl(IXMLCryptoProviderFactory* pFactory, IXMLPrivateKey* pPrivateKey)
    : m_pFactory(pFactory),
      m_pPrivateKey(TakeOwnReference(pPrivateKey, "XSECCryptoKeyECImpl::clone - Failed to clone XMLPrivateKey")) {}

XSECCryptoKeyECImpl::~XSECCryptoKeyECImpl() {
  if (m_pPrivateKey != nullptr)
    m_pPrivateKey->Release();
  if (m_pPublicKey != nullptr)
    m_pPublicKey->Release();
}

XSECCryptoKey::KeyType XSECCryptoKeyECImpl::getKeyType() const {
  // A private key takes precedence, so an object made for signing reports itself as private.
  // KEY_NONE is left for an object that holds neither key.
  return m_pPrivateKey != nullptr ? KEY_EC_PRIVATE : m_pPublicKey != nullptr ? KEY_EC_PUBLIC : KEY_NONE;
}

const XMLCh* XSECCryptoKeyECImpl::getProviderName() const { return s_szXSECProviderName; }

XSECCryptoKey* XSECCryptoKeyECImpl::clone() const {
  // Only a public key can be copied. A signing key gives null here, not an exception, so code that
  // clones keys has to allow for null.
  if (m_pPublicKey == nullptr)
    return nullptr;
  IXMLPublicKey* pCopy = nullptr;
  // The copy is a provider object of its own, so original and clone can be destroyed in either
  // order. It carries no private key, so signing with the clone returns 0.
  const DWORD dwResult = m_pPublicKey->Clone(XML_OBJECT_PUBLIC_KEY, &pCopy);
  if (dwResult != XML_OK || pCopy == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      "XSECCryptoKeyECImpl::clone - Failed to clone XMLPublicKey");
  return new XSECCryptoKeyECImpl(pCopy);
}

bool XSECCryptoKeyECImpl::verifyBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen, char* base64Signature,
                                                   unsigned int sigLen) const {
  // Without a public key the answer is false, the same as for a signature that does not match. An
  // object built for signing therefore cannot verify its own output.
  if (m_pPublicKey == nullptr)
    return false;
  if (m_pPublicKey->GetKeyType() != XML_KEY_ECDSA)
    RefuseKeyType("XSECCryptoKeyECImpl::verifyBase64SignatureDSA");
  // This call receives only the hash bytes and their length, not the hash type, so the provider is
  // told XML_HASH_UNSPECIFIED. The RSA class does get the type and passes the matching id.
  return VerifyResult(m_pPublicKey->Verify(XML_HASH_UNSPECIFIED, hashBuf, hashLen, base64Signature, sigLen),
                      "XSECCryptoKeyECImpl::verifyBase64SignatureDSA - Failed to verify signature");
}

unsigned int XSECCryptoKeyECImpl::signBase64SignatureDSA(unsigned char* hashBuf, unsigned int hashLen,
                                                         char* base64SignatureBuf,
                                                         unsigned int base64SignatureBufLen) const {
  // A missing private key is reported as length 0, not as an exception. Every other failure below
  // throws, so a caller must check for 0 as well as catch.
  if (m_pPrivateKey == nullptr)
    return 0;
  if (m_pPrivateKey->GetKeyType() != XML_KEY_ECDSA)
    RefuseKeyType("XSECCryptoKeyECImpl::signBase64SignatureDSA");
  // The value returned is the length of the Base64 text without its NUL.
  return SignInto(m_pFactory, m_pPrivateKey, XML_HASH_UNSPECIFIED, hashBuf, hashLen, base64SignatureBuf,
                  base64SignatureBufLen, "XSECCryptoKeyECImpl::signBase64SignatureDSA - Failed to make signature");
}

// ---- RSA-class keys ------------------------------------------------------------

XSECCryptoKeyRSAImpl::XSECCryptoKeyRSAImpl(IXMLCryptoProviderFactory* pFactory, IXMLPrivateKey* pPrivateKey)
    : m_pFactory(pFactory),
      m_pPrivateKey(TakeOwnReference(pPrivateKey, "XSECCryptoKeyRSAImpl::clone - Failed to clone XMLPrivateKey")) {}

XSECCryptoKeyRSAImpl::~XSECCryptoKeyRSAImpl() {
  if (m_pPrivateKey != nullptr)
    m_pPrivateKey->Release();
  if (m_pPublicKey != nullptr)
    m_pPublicKey->Release();
}

XSECCryptoKey::KeyType XSECCryptoKeyRSAImpl::getKeyType() const {
  // A DSTU 4145 key is reported as an RSA key too, because the library's enumeration is answered
  // by class. GetRealKeyType gives the provider's own type.
  return m_pPrivateKey != nullptr ? KEY_RSA_PRIVATE : m_pPublicKey != nullptr ? KEY_RSA_PUBLIC : KEY_NONE;
}

const XMLCh* XSECCryptoKeyRSAImpl::getProviderName() const { return s_szXSECProviderName; }

DWORD XSECCryptoKeyRSAImpl::GetRealKeyType() const {
  // The public key is asked first, while getKeyType looks at the private key first. With one key
  // held the order makes no difference.
  if (m_pPublicKey != nullptr)
    return m_pPublicKey->GetKeyType();
  return m_pPrivateKey != nullptr ? m_pPrivateKey->GetKeyType() : (DWORD)XML_KEY_UNKNOWN;
}

XSECCryptoKey* XSECCryptoKeyRSAImpl::clone() const {
  // As in the EC class, a key without a public part gives null and the copy can only verify.
  if (m_pPublicKey == nullptr)
    return nullptr;
  IXMLPublicKey* pCopy = nullptr;
  const DWORD dwResult = m_pPublicKey->Clone(XML_OBJECT_PUBLIC_KEY, &pCopy);
  if (dwResult != XML_OK || pCopy == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      "XSECCryptoKeyRSAImpl::clone - Failed to clone XMLPublicKey");
  return new XSECCryptoKeyRSAImpl(pCopy);
}

bool XSECCryptoKeyRSAImpl::verifySHA1PKCS1Base64Signature(const unsigned char* hashBuf, unsigned int hashLen,
                                                          const char* base64Signature, unsigned int sigLen,
                                                          XSECCryptoHash::HashType type) const {
  // The library's enumeration value goes on as a plain number, so this call and the national
  // methods, whose types 8 to 10 the enumeration cannot hold, share one check and one path to the
  // provider.
  return VerifyHash(hashBuf, hashLen, base64Signature, sigLen, type);
}

unsigned int XSECCryptoKeyRSAImpl::signSHA1PKCS1Base64Signature(unsigned char* hashBuf, unsigned int hashLen,
                                                                char* base64SignatureBuf,
                                                                unsigned int base64SignatureBufLen,
                                                                XSECCryptoHash::HashType type) const {
  return SignHash(hashBuf, hashLen, base64SignatureBuf, base64SignatureBufLen, type);
}

bool XSECCryptoKeyRSAImpl::VerifyHash(const unsigned char* hashBuf, unsigned int hashLen, const char* base64Signature,
                                      unsigned int sigLen, unsigned uHashType) const {
  // No public key means false, not an exception. A key of the wrong kind is treated differently
  // and throws below, before the provider sees the signature.
  if (m_pPublicKey == nullptr)
    return false;
  if (!XSECKeyTypeFits(m_pPublicKey->GetKeyType(), uHashType, false))
    RefuseKeyType("XSECCryptoKeyRSAImpl::verifySHA1PKCS1Base64Signature");
  // The library's numbers and the provider's ids are separate numberings, so the type is
  // translated first: 8, for example, becomes XML_HASH_DSTU7564_256. The fit check above has to
  // use the untranslated number.
  const DWORD dwAlgorithm = XMLHashTypeFromXSEC(uHashType);
  const char* pszMessage = "XSECCryptoKeyRSAImpl::verifySHA1PKCS1Base64Signature - Failed to verify signature";
  // VerifyEx is used only on key objects that report version 7 or later. Older ones get Verify,
  // which takes no padding argument.
  if (m_pPublicKey->GetVersion() < 7)
    return VerifyResult(m_pPublicKey->Verify(dwAlgorithm, hashBuf, hashLen, base64Signature, sigLen), pszMessage);
  // The W3C methods of this class are PKCS #1 v1.5 (the library has no PSS).
  const DWORD dwPadding = uHashType <= 6 ? 1 : 0;
  // The fit check has already refused 0 and everything above 10, so the padding choice only has to
  // split at 6. Hash type 4 on an RSA key passes padding 1, and hash type 8 on a DSTU 4145 key
  // passes 0.
  return VerifyResult(m_pPublicKey->VerifyEx(dwAlgorithm, hashBuf, hashLen, base64Signature, sigLen, dwPadding),
                      pszMessage);
}

unsigned int XSECCryptoKeyRSAImpl::SignHash(const unsigned char* hashBuf, unsigned int hashLen,
                                            char* base64SignatureBuf, unsigned int base64SignatureBufLen,
                                            unsigned uHashType) const {
  // As in the EC class, 0 stands for a missing private key, while a key that does not fit the
  // method throws.
  if (m_pPrivateKey == nullptr)
    return 0;
  if (!XSECKeyTypeFits(m_pPrivateKey->GetKeyType(), uHashType, false))
    RefuseKeyType("XSECCryptoKeyRSAImpl::signSHA1PKCS1Base64Signature");
  // Sign has no padding argument, so unlike VerifyHash this path needs no version test. The
  // factory is passed along because it has to free the text the key returns.
  return SignInto(m_pFactory, m_pPrivateKey, XMLHashTypeFromXSEC(uHashType), hashBuf, hashLen, base64SignatureBuf,
                  base64SignatureBufLen, "XSECCryptoKeyRSAImpl::signSHA1PKCS1Base64Signature - Failed to make signature");
}

unsigned int XSECCryptoKeyRSAImpl::privateDecrypt(const unsigned char*, unsigned char*, unsigned int, unsigned int,
                                                  PaddingType, const XMLCh*, const XMLCh*, unsigned char*,
                                                  unsigned int) const {
  // Both encryption calls throw whatever their arguments are, so the output buffers stay
  // untouched. Keys of this class serve signatures only.
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoKeyRSAImpl::privateDecrypt - Support not available");
}

unsigned int XSECCryptoKeyRSAImpl::publicEncrypt(const unsigned char*, unsigned char*, unsigned int, unsigned int,
                                                 PaddingType, const XMLCh*, const XMLCh*, unsigned char*,
                                                 unsigned int) const {
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoKeyRSAImpl::publicEncrypt - Support not available");
}

unsigned int XSECCryptoKeyRSAImpl::getLength() const {
  // The length comes from the public key alone, so a signing key throws here even though it has a
  // length of its own. The provider's number is passed on unconverted.
  if (m_pPublicKey == nullptr)
    throw XSECCryptoException(XSECCryptoException::RSAError,
                              "XSECCryptoKeyRSAImpl::getLength - Failed to get PublicKey length");
  return (unsigned int)m_pPublicKey->GetKeyLength();
}

void XSECCryptoKeyRSAImpl::loadPublicModulusBase64BigNums(const char*, unsigned int) {
  // A key gets its material through the constructors only. This refusal is loud, whereas
  // loadPublicKeyBase64 of the EC class ignores its input and returns.
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoKeyRSAImpl::loadPublicModulusBase64BigNums - Support not available");
}

void XSECCryptoKeyRSAImpl::loadPublicExponentBase64BigNums(const char*, unsigned int) {
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoKeyRSAImpl::loadPublicExponentBase64BigNums - Support not available");
}

// ---- certificates --------------------------------------------------------------

XSECCryptoX509Impl::~XSECCryptoX509Impl() {
  if (m_pCertificate != nullptr)
    m_pCertificate->Release();
}

XSECCryptoKey::KeyType XSECCryptoX509Impl::getPublicKeyType() const {
  if (m_pCertificate == nullptr)
    return XSECCryptoKey::KEY_NONE;
  // A DSTU 4145 certificate falls to the default and reports KEY_NONE, although clonePublicKey
  // does make an RSA-class key for it. KEY_NONE here therefore does not prove that the certificate
  // yields no key.
  switch (m_pCertificate->GetKeyType()) {
    case XML_KEY_RSA: return XSECCryptoKey::KEY_RSA_PUBLIC;
    case XML_KEY_ECDSA: return XSECCryptoKey::KEY_EC_PUBLIC;
    default: return XSECCryptoKey::KEY_NONE;
  }
}

// The core library checks its own list signatures with the key of the
// same shared provider, so the certificate gives its key here too.
XSECCryptoKey* XSECCryptoX509Impl::clonePublicKey() const {
  // Each successful call builds a new key object with its own provider key, so the result does not
  // share state with earlier ones.
  return m_pCertificate != nullptr ? PublicKeyOf(m_pCertificate, "XSECCryptoX509Impl::clonePublicKey - Failed to create XMLPublicKey")
                                   : nullptr;
}

const XMLCh* XSECCryptoX509Impl::getProviderName() const { return s_szXSECProviderName; }

void XSECCryptoX509Impl::loadX509Base64Bin(const char* buf, unsigned int len) {
  if (m_pCertificate == nullptr)
    throw XSECCryptoException(XSECCryptoException::GeneralError,
                              "XSECCryptoX509Impl::loadX509Base64Bin - Internal object is empty");
  // The text is handed over by length and needs no NUL. The provider parses it first, so m_text
  // below changes only after a successful load and keeps the earlier text when this one throws.
  const DWORD dwResult = m_pCertificate->Load(buf, len);
  if (dwResult != XML_OK)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult,
                                      "XSECCryptoX509Impl::loadX509Base64Bin - Invalid format");
  // The source is counted by length while sbStrcpyIn reads up to a NUL. The temporary string
  // supplies that NUL, so nothing is read past len.
  m_text.sbStrcpyIn(std::string(buf, len).c_str());
}

// ---- the key-info resolver -------------------------------------------------------

XSECCryptoKey* XSECKeyInfoResolverImpl::resolveKey(const DSIGKeyInfoList* lst) const {
  // Every way of finding no certificate text leaves this null, so the single test further down
  // answers them all with no key.
  const XMLCh* pszText = nullptr;
  // A chosen certificate rules out the list completely: if its element has no content the result
  // is null, with no fallback to the KeyInfo entries.
  if (m_pChosen != nullptr) {
    const XERCES_CPP_NAMESPACE_QUALIFIER DOMNode* pFirst = m_pChosen->getFirstChild();
    // Only the first child is read, so the element's Base64 text is expected to sit in one text
    // node.
    pszText = pFirst != nullptr ? pFirst->getNodeValue() : nullptr;
  } else if (lst != nullptr && lst->getSize() > 0 && lst->item(0)->getKeyInfoType() == DSIGKeyInfo::KEYINFO_X509) {
    // The cast is allowed because the entry's type was tested just before. Only entry 0 counts: a
    // list that starts with a key name and has its X509 data second gives no key.
    const DSIGKeyInfoX509* pX509 = static_cast<const DSIGKeyInfoX509*>(lst->item(0));
    if (pX509->getCertificateListSize() > 0)
      pszText = pX509->getCertificateItem(0);
  }
  if (pszText == nullptr)
    return nullptr;
  // Base64 text is ASCII; anything else fails to load.
  std::string text;
  // Text that cannot be converted is treated like an absent certificate and gives null. Text that
  // converts but does not parse as a certificate throws below.
  if (!UTF8FromXMLCh(pszText, text))
    return nullptr;

  IXMLCertificate* pCertificate = nullptr;
  DWORD dwResult = m_pFactory->CreateCertificate(&pCertificate);
  if (dwResult != XML_OK || pCertificate == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      "XSECKeyInfoResolverImpl::resolveKey - Failed to create XMLCertificate");
  dwResult = pCertificate->Load(text.c_str(), (DWORD)text.size());
  if (dwResult != XML_OK) {
    // The certificate is not yet held by any owner object, so it must be released by hand before
    // the throw.
    pCertificate->Release();
    throw XSECCryptoProviderException(XSECCryptoException::X509Error, dwResult,
                                      "XSECKeyInfoResolverImpl::resolveKey - Failed to parse XMLCertificate");
  }
  // An unsupported key type comes back as null and is passed on as such, after the certificate has
  // been released.
  XSECCryptoKey* pKey = PublicKeyOf(pCertificate, "XSECKeyInfoResolverImpl::resolveKey - Failed to create XMLCertificate");
  // The returned key is used after this release, so it relies on the provider's public key object
  // outliving the certificate it came from.
  pCertificate->Release();
  return pKey;
}
