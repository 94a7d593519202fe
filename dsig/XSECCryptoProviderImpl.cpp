// The crypto provider and hash objects of the bridge, the hash-type maps,
// and the call that installs the bridge.

#include "XSECCryptoProviderImpl.h"

#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoBase64.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "XSECNationalAlgorithms.h"

// A const array at namespace scope would normally be private to its source file. The extern
// declaration in the header included above gives it external linkage, which the key and
// certificate classes need.
const XMLCh s_szXSECProviderName[] = u"Velmor";

namespace {

// Hash type → XMLHashAlgorithm id, from 0 to 10.
const DWORD s_xmlOfXSEC[] = {0, XML_HASH_SHA1, 0, XML_HASH_SHA224, XML_HASH_SHA256, XML_HASH_SHA384,
                             XML_HASH_SHA512, XML_HASH_GOST34311, XML_HASH_DSTU7564_256, XML_HASH_DSTU7564_384,
                             XML_HASH_DSTU7564_512};

// These texts are compared character by character with the URI in a document, so they must match
// the published identifiers exactly. Note that they are spread over several namespaces: SHA-256
// and SHA-512 sit under xmlenc, SHA-224 and SHA-384 under xmldsig-more.
const XMLCh s_szURISHA1[] = u"http://www.w3.org/2000/09/xmldsig#sha1";
const XMLCh s_szURISHA224[] = u"http://www.w3.org/2001/04/xmldsig-more#sha224";
const XMLCh s_szURISHA256[] = u"http://www.w3.org/2001/04/xmlenc#sha256";
const XMLCh s_szURISHA384[] = u"http://www.w3.org/2001/04/xmldsig-more#sha384";
const XMLCh s_szURISHA512[] = u"http://www.w3.org/2001/04/xmlenc#sha512";

// The digest URIs by hash type, in the order they are compared.
const struct {
  // Type 2, MD5, has no row, so both lookups treat it as unknown.
  unsigned uHashType;
  // Points to static text, so whoever receives it from XSECHashTypeToURI must not free it.
  const XMLCh* pszURI;
} s_digestURIs[] = {
    {1, s_szURISHA1},         {3, s_szURISHA224},          {4, s_szURISHA256},          {5, s_szURISHA384},
    {6, s_szURISHA512},       {7, s_szURIGOST34311},       {8, s_szURIDSTU7564_256},    {9, s_szURIDSTU7564_384},
    {10, s_szURIDSTU7564_512},
};

}  // namespace

DWORD XMLHashTypeFromXSEC(unsigned uHashType) {
  // The bound is taken from the table, which has 11 entries, so 10 is the last valid index and 11
  // gives 0. The position in the table is the hash type, so entries must not be reordered.
  return uHashType < sizeof s_xmlOfXSEC / sizeof s_xmlOfXSEC[0] ? s_xmlOfXSEC[uHashType] : 0;
}

unsigned XSECHashTypeFromXML(DWORD dwAlgorithm) {
  // The search starts at 1 and skips id 0. Without that test an id of 0 would match the empty MD5
  // slot and come back as type 2. The upper bound is written out, so it has to follow the table if
  // that grows.
  for (unsigned t = 1; t <= 10; ++t)
    if (dwAlgorithm != 0 && s_xmlOfXSEC[t] == dwAlgorithm)
      return t;
  return 0;
}

const XMLCh* XSECHashTypeToURI(unsigned uHashType) {
  for (const auto& row : s_digestURIs)
    if (row.uHashType == uHashType)
      return row.pszURI;
  return nullptr;
}

unsigned XSECHashTypeFromURI(const XMLCh* pszURI) {
  if (pszURI == nullptr)
    return 0;
  // The match is exact and case-sensitive, and a URI outside the table gives 0, the same as a null
  // one.
  for (const auto& row : s_digestURIs)
    if (xercesc::XMLString::equals(pszURI, row.pszURI))
      return row.uHashType;
  return 0;
}

DWORD XSECInstallCryptoBridge(IXMLCryptoProviderFactory* pFactory, bool* pbStarted) {
  // Cleared before anything can fail, so the caller's flag is defined on every return.
  if (pbStarted != nullptr)
    *pbStarted = false;
  if (pFactory == nullptr)
    return XML_EMPTY;
  try {
    XSECCryptoProviderImpl* pProvider = new XSECCryptoProviderImpl(pFactory);
    // A count above zero means the layer is already running. Then only the provider is swapped,
    // which leaves the start count alone, so the caller has nothing to stop.
    if (XSECPlatformUtils::initCount == 0) {
      XSECPlatformUtils::Initialise(pProvider);
      // Set straight after the start and before the registration. If the registration throws, the
      // call returns an error but the flag still says that the layer has to be stopped.
      if (pbStarted != nullptr)
        *pbStarted = true;
    } else
      XSECPlatformUtils::SetCryptoProvider(pProvider);
    // Runs on both paths, so a later call with another factory goes through the registration
    // again.
    RegisterNationalAlgorithms();
  } catch (const XSECCryptoProviderException& e) {
    // The specific exception must be caught before the general handler, otherwise its provider
    // code would be replaced by XML_BAD_DATA.
    return e.GetCode();
  } catch (...) {
    // Everything else, including a failed allocation, ends as one code, so no exception leaves
    // this function.
    return XML_BAD_DATA;
  }
  return XML_OK;
}

// ---- the provider --------------------------------------------------------------

XSECCryptoHash* XSECCryptoProviderImpl::hash(XSECCryptoHash::HashType type) const { return HashOfType(type); }

XSECCryptoHash* XSECCryptoProviderImpl::HashOfType(unsigned uHashType) const {
  IXMLHash* pHash = nullptr;
  // MD5 and numbers outside the table reach the factory as id 0. A failure code and a missing
  // object both end in the exception, so a returned hash object has a provider hash behind it.
  if (m_pFactory->CreateHash(XMLHashTypeFromXSEC(uHashType), &pHash) != XML_OK || pHash == nullptr)
    throw XSECCryptoException(XSECCryptoException::GeneralError, "XSECCryptoProviderImpl::hash - General error");
  return new XSECCryptoHashImpl(pHash);
}

XSECCryptoHash* XSECCryptoProviderImpl::HMAC(XSECCryptoHash::HashType) const {
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoProviderImpl::HMAC - HMAC support not available");
}

XSECCryptoKeyHMAC* XSECCryptoProviderImpl::keyHMAC() const {
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoProviderImpl::HMAC - HMAC support not available");
}

// The library's own Base64 coder: Debian's build has no XSCrypt one.
XSECCryptoBase64* XSECCryptoProviderImpl::base64() const { return new OpenSSLCryptoBase64(); }

XSECCryptoKeyDSA* XSECCryptoProviderImpl::keyDSA() const {
  // Throws, while keyRSA and keyEC answer null. Callers of this provider meet both forms of
  // refusal.
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoProviderImpl::keyDSA - DSA support not available");
}

XSECCryptoX509* XSECCryptoProviderImpl::X509() const {
  IXMLCertificate* pCertificate = nullptr;
  const DWORD dwResult = m_pFactory->CreateCertificate(&pCertificate);
  if (dwResult != XML_OK || pCertificate == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::GeneralError, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      "XSECCryptoProviderImpl::X509 - Failed to create XMLCertificate");
  // The certificate is still empty at this point and gets its content from loadX509Base64Bin. The
  // wrapper takes over the reference and releases it.
  return new XSECCryptoX509Impl(pCertificate);
}

XSECCryptoSymmetricKey* XSECCryptoProviderImpl::keySymmetric(XSECCryptoSymmetricKey::SymmetricKeyType) const {
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoProviderImpl::keySymmetric - Symmetric key support not available");
}

unsigned int XSECCryptoProviderImpl::getRandom(unsigned char* buffer, unsigned int numOctets) const {
  // The generator is requested only from factories that report version 8 or later. Older ones are
  // refused before any call to CreatePRNGenerator.
  if (m_pFactory->GetVersion() < 8)
    throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                              "XSECCryptoProviderImpl::getRandom - PRNGenerator support not available");
  IXMLPRNGenerator* pGenerator = nullptr;
  DWORD dwResult = m_pFactory->CreatePRNGenerator(&pGenerator);
  if (dwResult != XML_OK || pGenerator == nullptr)
    throw XSECCryptoProviderException(XSECCryptoException::GeneralError, dwResult != XML_OK ? dwResult : XML_EMPTY,
                                      "XSECCryptoProviderImpl::getRandom - Failed to create IXMLPRNGenerator");
  dwResult = pGenerator->Generate(buffer, numOctets);
  // Released before the result is looked at, so the failure path does not leak it.
  pGenerator->Release();
  if (dwResult != XML_OK)
    throw XSECCryptoProviderException(XSECCryptoException::GeneralError, dwResult,
                                      "XSECCryptoProviderImpl::getRandom - Failed to generate PRNG sequence");
  // There is no partial result: the caller gets the full count or an exception.
  return numOctets;
}

const XMLCh* XSECCryptoProviderImpl::getProviderName() const { return s_szXSECProviderName; }

// ---- hashes ----------------------------------------------------------------------

XSECCryptoHashImpl::~XSECCryptoHashImpl() {
  if (m_pHash != nullptr)
    m_pHash->Release();
}

// The provider hash is used without a null test, here and in the methods below, so it must be
// present. HashOfType ensures that for the objects it makes.
void XSECCryptoHashImpl::reset() { m_pHash->Reset(); }

void XSECCryptoHashImpl::hash(unsigned char* data, unsigned int length) {
  // Data may arrive in several pieces, each adding to the same digest until finish is called.
  const DWORD dwResult = m_pHash->Update(data, length);
  if (dwResult != XML_OK)
    throw XSECCryptoProviderException(XSECCryptoException::GeneralError, dwResult,
                                      "XSECCryptoHashImpl::hash - General error");
}

unsigned int XSECCryptoHashImpl::finish(unsigned char* hash, unsigned int maxLength) {
  const DWORD dwResult = m_pHash->Final(hash, maxLength);
  if (dwResult != XML_OK)
    throw XSECCryptoProviderException(XSECCryptoException::GeneralError, dwResult,
                                      "XSECCryptoHashImpl::finish - General error");
  // The return value is the digest's own size, not the buffer's: SHA-256 with a 64-byte buffer
  // gives 32. An algorithm without a known size throws, although Final has already run by then.
  const DWORD cbHash = XMLHashSize(m_pHash->GetHashAlgorithm());
  if (cbHash == 0)
    throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                              "XSECCryptoHashImpl::finish - Hash type support not available");
  return cbHash;
}

XSECCryptoHash::HashType XSECCryptoHashImpl::getHashType() const {
  switch (m_pHash->GetHashAlgorithm()) {
    case XML_HASH_SHA1: return HASH_SHA1;
    case XML_HASH_SHA224: return HASH_SHA224;
    case XML_HASH_SHA256: return HASH_SHA256;
    case XML_HASH_SHA384: return HASH_SHA384;
    case XML_HASH_SHA512: return HASH_SHA512;
    // The national hashes from HashOfType end here, because the library's enumeration has no value
    // to return for them. Code that handles them must carry the type number itself.
    default:
      throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                                "XSECCryptoHashImpl::getHashType - Hash type support not available");
  }
}

void XSECCryptoHashImpl::setKey(const XSECCryptoKey*) {
  throw XSECCryptoException(XSECCryptoException::UnsupportedError,
                            "XSECCryptoHashImpl::setKey - HMAC support not available");
}
