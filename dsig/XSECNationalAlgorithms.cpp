// The national algorithm URIs, our lookups over the library's, the
// signature and digest URI tables, and the handler with its hash
// transform.

#include "XSECNationalAlgorithms.h"

#include <cstring>
#include <memory>
#include <string>

#include <xercesc/util/XMLString.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/transformers/TXFMBase.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>
#include <xsec/utils/XSECSafeBuffer.hpp>

#include "XSECCryptoProviderImpl.h"

// The library's own URI lookups: exported by xml-security-c 2.0, declared
// in a header it does not install.
class XSECAlgorithmSupport {
 public:
  // These declarations must match the library's exported functions in name and parameter types, or
  // the program will not link.
  static XSECCryptoHash::HashType getHashType(const XMLCh* uri);
  static bool evalSignatureMethod(const XMLCh* uri, const XSECCryptoKey* key, XSECCryptoHash::HashType& hashType);
};

// The prefixes are macros so that they can be joined with the names behind them into single
// literals at compile time.
#define DSIG_BASE u"http://www.w3.org/2000/09/xmldsig#"
#define DSIG_MORE u"http://www.w3.org/2001/04/xmldsig-more#"
#define XENC_BASE u"http://www.w3.org/2001/04/xmlenc#"
#define DSIG_MORE_2007 u"http://www.w3.org/2007/05/xmldsig-more#"

const XMLCh s_szURIGOST34311[] = XENC_BASE u"gost34311";
const XMLCh s_szURIDSTU7564_256[] = XENC_BASE u"dstu7564-256";
// The 384-bit hash sits under xmldsig-more, unlike the 256 and 512 ones under xmlenc. The handler
// is registered for these exact strings.
const XMLCh s_szURIDSTU7564_384[] = DSIG_MORE u"dstu7564-384";
const XMLCh s_szURIDSTU7564_512[] = XENC_BASE u"dstu7564-512";
const XMLCh s_szURIDSTU4145_GOST34311[] = DSIG_MORE u"dstu4145-gost34311";
const XMLCh s_szURIDSTU4145_DSTU7564_256[] = DSIG_MORE u"dstu4145-dstu7564-256";
const XMLCh s_szURIDSTU4145_DSTU7564_384[] = DSIG_MORE u"dstu4145-dstu7564-384";
const XMLCh s_szURIDSTU4145_DSTU7564_512[] = DSIG_MORE u"dstu4145-dstu7564-512";

namespace {

const XMLCh s_szDSIGBase[] = DSIG_BASE;
const XMLCh s_szDSIGMore[] = DSIG_MORE;
const XMLCh s_szXENCBase[] = XENC_BASE;

// The RSA-PSS methods: the library does not know them and the provider's
// bare signing has no PSS form.
const XMLCh* const s_pssURIs[] = {DSIG_MORE_2007 u"sha1-rsa-MGF1", DSIG_MORE_2007 u"sha224-rsa-MGF1",
                                  DSIG_MORE_2007 u"sha256-rsa-MGF1", DSIG_MORE_2007 u"sha384-rsa-MGF1",
                                  DSIG_MORE_2007 u"sha512-rsa-MGF1"};

// The hash names of the lookup, with their hash types.
const struct {
  // Types 1 to 6 carry the library's own numbers, and 7 to 10 are added here for the national
  // hashes. The lookups below rely on that border at 7.
  const XMLCh* pszName;
  unsigned uHashType;
} s_hashNames[] = {{u"md5", 2},           {u"sha1", 1},          {u"sha224", 3},          {u"sha256", 4},
                   {u"sha384", 5},        {u"sha512", 6},        {u"gost34311", 7},       {u"dstu7564-256", 8},
                   {u"dstu7564-384", 9},  {u"dstu7564-512", 10}};

const struct {
  const XMLCh* pszURI;
  unsigned uHashType;
} s_nationalSignatures[] = {{s_szURIDSTU4145_GOST34311, 7},
                            {s_szURIDSTU4145_DSTU7564_256, 8},
                            {s_szURIDSTU4145_DSTU7564_384, 9},
                            {s_szURIDSTU4145_DSTU7564_512, 10}};

// The engine's table: key type, hash id, signature method.
const struct {
  // The table is read both ways: from key type and hash id to the URI, and from the URI back to
  // its key type. Each URI stands in it once, so the first match is the only one.
  DWORD dwKeyType;
  DWORD dwAlgorithm;
  const XMLCh* pszURI;
} s_signatureURIs[] = {
    {XML_KEY_RSA, XML_HASH_SHA1, DSIG_BASE u"rsa-sha1"},
    {XML_KEY_RSA, XML_HASH_SHA224, DSIG_MORE u"rsa-sha224"},
    {XML_KEY_RSA, XML_HASH_SHA256, DSIG_MORE u"rsa-sha256"},
    {XML_KEY_RSA, XML_HASH_SHA384, DSIG_MORE u"rsa-sha384"},
    {XML_KEY_RSA, XML_HASH_SHA512, DSIG_MORE u"rsa-sha512"},
    {XML_KEY_ECDSA, XML_HASH_SHA1, DSIG_MORE u"ecdsa-sha1"},
    {XML_KEY_ECDSA, XML_HASH_SHA224, DSIG_MORE u"ecdsa-sha224"},
    {XML_KEY_ECDSA, XML_HASH_SHA256, DSIG_MORE u"ecdsa-sha256"},
    {XML_KEY_ECDSA, XML_HASH_SHA384, DSIG_MORE u"ecdsa-sha384"},
    {XML_KEY_ECDSA, XML_HASH_SHA512, DSIG_MORE u"ecdsa-sha512"},
    {XML_KEY_DSTU4145, XML_HASH_GOST34311, s_szURIDSTU4145_GOST34311},
    {XML_KEY_DSTU4145, XML_HASH_DSTU7564_256, s_szURIDSTU4145_DSTU7564_256},
    {XML_KEY_DSTU4145, XML_HASH_DSTU7564_384, s_szURIDSTU4145_DSTU7564_384},
    {XML_KEY_DSTU4145, XML_HASH_DSTU7564_512, s_szURIDSTU4145_DSTU7564_512},
};

bool Equals(const XMLCh* a, const XMLCh* b) { return xercesc::XMLString::equals(a, b); }

// After: the rest of the URI behind a prefix, or null.
const XMLCh* After(const XMLCh* pszURI, const XMLCh* pszPrefix) {
  // The result points into the caller's string and lives only as long as it does. A URI that ends
  // in xmlenc#sha256 gives "sha256"; the bare prefix gives an empty string, not null.
  return xercesc::XMLString::startsWith(pszURI, pszPrefix) ? pszURI + xercesc::XMLString::stringLen(pszPrefix)
                                                           : nullptr;
}

// The whole name must match, including case; 0 stands for an unknown one.
unsigned HashTypeOfName(const XMLCh* pszName) {
  for (const auto& row : s_hashNames)
    if (Equals(pszName, row.pszName))
      return row.uHashType;
  return 0;
}

// True does not mean an RSA key: the bridge also keeps DSTU 4145 keys in this class, so the real
// type has to be checked apart from this.
bool IsRSAClass(const XSECCryptoKey* pKey) {
  const XSECCryptoKey::KeyType t = pKey->getKeyType();
  return t == XSECCryptoKey::KEY_RSA_PUBLIC || t == XSECCryptoKey::KEY_RSA_PRIVATE || t == XSECCryptoKey::KEY_RSA_PAIR;
}

bool IsECClass(const XSECCryptoKey* pKey) {
  const XSECCryptoKey::KeyType t = pKey->getKeyType();
  return t == XSECCryptoKey::KEY_EC_PUBLIC || t == XSECCryptoKey::KEY_EC_PRIVATE || t == XSECCryptoKey::KEY_EC_PAIR;
}

bool IsPSS(const XMLCh* pszURI) {
  for (const XMLCh* p : s_pssURIs)
    if (Equals(pszURI, p))
      return true;
  return false;
}

// As it never returns, functions with a result can end in a call to it without a return statement.
[[noreturn]] void Refuse(DWORD dwCode, const char* pszMessage) {
  throw XSECCryptoProviderException(XSECCryptoException::UnsupportedError, dwCode, pszMessage);
}

const XSECCryptoProviderImpl& Provider() {
  // The cast gives null both when no provider is set and when it is another class, so one check
  // covers both.
  const XSECCryptoProviderImpl* p = dynamic_cast<const XSECCryptoProviderImpl*>(XSECPlatformUtils::g_cryptoProvider);
  if (p == nullptr)
    Refuse(XML_EMPTY, "XSECNationalAlgorithmHandler - The crypto bridge is not installed");
  return *p;
}

// A digest over the byte stream before it, hashed whole when it is set up,
// through one of the provider's hash objects (owned).
class TXFMProviderHash : public TXFMBase {
 public:
  // Takes over the hash object, which the destructor deletes.
  TXFMProviderHash(XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument* pDocument, XSECCryptoHash* pHash)
      : TXFMBase(pDocument), m_pHash(pHash) {}
  ~TXFMProviderHash() override { delete m_pHash; }
  ioType getInputType() const override { return BYTE_STREAM; }
  ioType getOutputType() const override { return BYTE_STREAM; }
  nodeType getNodeType() const override { return DOM_NODE_NONE; }
  // All input is read here and not on the first readBytes, so the digest is ready once the
  // transform has its input. The type is checked first, because nodes cannot be read as bytes.
  void setInput(TXFMBase* pInput) override {
    input = pInput;
    if (pInput->getOutputType() != BYTE_STREAM)
      throw XSECException(XSECException::TransformInputOutputFail, "TXFMProviderHash - Input must be a byte stream");
    keepComments = pInput->getCommentsStatus();
    unsigned char buffer[4096];
    unsigned int n;
    while ((n = pInput->readBytes(buffer, sizeof buffer)) > 0)
      m_pHash->hash(buffer, n);
    m_cbDigest = m_pHash->finish(m_digest, sizeof m_digest);
  }
  unsigned int readBytes(XMLByte* const toFill, const unsigned int maxToFill) override {
    // Hands out what is left of the digest, up to the room given. With a 32-byte digest and reads
    // of 20, the calls return 20, 12 and then 0, which marks the end.
    const unsigned int n = m_cbDigest - m_cbOut < maxToFill ? m_cbDigest - m_cbOut : maxToFill;
    memcpy(toFill, m_digest + m_cbOut, n);
    m_cbOut += n;
    return n;
  }

 private:
  XSECCryptoHash* m_pHash;
  unsigned char m_digest[64] = {};
  unsigned int m_cbDigest = 0;
  unsigned int m_cbOut = 0;
};

// AppendHash puts a hash of the type at the end of the chain, with a
// canonical form first when the chain ends in nodes.
void AppendHash(TXFMChain* pChain, unsigned uHashType) {
  XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument* pDocument = pChain->getLastTxfm()->getDocument();
  // The hash accepts only bytes, so a chain that ends in nodes gets a canonicalization step first;
  // a chain that already ends in bytes is hashed as it is.
  if (pChain->getLastTxfm()->getOutputType() == TXFMBase::DOM_NODES) {
    std::unique_ptr<TXFMC14n> c14n(new TXFMC14n(pDocument));
    pChain->appendTxfm(c14n.get());
    // The pointer is given up only after appendTxfm has returned. If that throws, the transform is
    // still freed here; afterwards it belongs to the chain.
    c14n.release();
  }
  std::unique_ptr<TXFMProviderHash> hash(new TXFMProviderHash(pDocument, Provider().HashOfType(uHashType)));
  pChain->appendTxfm(hash.get());
  hash.release();
}

// SigningKey: the bridge's RSA-class key of a national method, which must
// hold a DSTU 4145 key.
const XSECCryptoKeyRSAImpl& NationalKey(const XMLCh* pszURI, const XSECCryptoKey* pKey, unsigned& uHashType) {
  // Checked before the key, so that a PSS method is reported as unsupported and not as a key that
  // does not fit.
  if (IsPSS(pszURI))
    Refuse(XML_UNSUPPORTED, "XSECNationalAlgorithmHandler - RSA-PSS support not available");
  const XSECCryptoKeyRSAImpl* pRSA = dynamic_cast<const XSECCryptoKeyRSAImpl*>(pKey);
  // The order matters: XSECEvalSignatureMethod sets uHashType, which XSECKeyTypeFits then reads.
  // The second check is needed because the first sees only the key class. A true RSA key with
  // dstu4145-gost34311 passes the first with type 7 and is refused by the second. A null key or
  // one of another class fails the cast and is refused too.
  if (pRSA == nullptr || !XSECEvalSignatureMethod(pszURI, pKey, uHashType) ||
      !XSECKeyTypeFits(pRSA->GetRealKeyType(), uHashType, false))
    Refuse(XML_ALGORITHM_NOT_ALLOWED, "XSECNationalAlgorithmHandler - Key does not fit the signature method");
  return *pRSA;
}

// ReadDigest hashes the canonical bytes at the end of the chain and reads
// the digest.
unsigned int ReadDigest(TXFMChain* pChain, unsigned uHashType, unsigned char (&digest)[64]) {
  AppendHash(pChain, uHashType);
  unsigned int n = 0, got;
  // One read may return less than asked, so reading goes on until the digest ends or the buffer is
  // full. A 32-byte digest ends at the second read, which returns 0; a 64-byte one ends because no
  // room is left. The count returned is the digest's length.
  while (n < sizeof digest && (got = pChain->getLastTxfm()->readBytes(digest + n, sizeof digest - n)) > 0)
    n += got;
  return n;
}

}  // namespace

unsigned XSECGetHashType(const XMLCh* pszURI) {
  if (pszURI == nullptr)
    return 0;
  for (const XMLCh* pszPrefix : {s_szDSIGBase, s_szDSIGMore, s_szXENCBase}) {
    const XMLCh* pszName = After(pszURI, pszPrefix);
    if (pszName == nullptr)
      continue;
    const unsigned t = HashTypeOfName(pszName);
    // A name of the library's own, such as sha256, is found in the table as well but is left to
    // the library, which decides whether it allows that name behind this prefix.
    if (t >= 7)
      return t;
  }
  return XSECAlgorithmSupport::getHashType(pszURI);
}

// The hash type is both input and output: on the library's path the value passed in is handed on,
// so callers should set it beforehand. A false result does not mean that it was left unchanged.
bool XSECEvalSignatureMethod(const XMLCh* pszURI, const XSECCryptoKey* pKey, unsigned& uHashType) {
  if (pszURI == nullptr || pKey == nullptr)
    return false;
  for (const auto& row : s_nationalSignatures)
    if (Equals(pszURI, row.pszURI)) {
      // Set before the key class is checked, so a refused key still leaves the method's hash type
      // behind.
      uHashType = row.uHashType;
      return IsRSAClass(pKey);
    }
  if (const XMLCh* pszRest = After(pszURI, s_szDSIGMore)) {
    // The split is at the first dash, because a hash name may have one of its own:
    // dstu4145-dstu7564-512 splits at index 8 into dstu4145 and dstu7564-512.
    const int dash = xercesc::XMLString::indexOf(pszRest, u'-');
    // This leaves out a name without a dash, where indexOf gives -1, and one with nothing before
    // it.
    if (dash > 0) {
      const std::u16string family(pszRest, pszRest + dash);
      const unsigned t = HashTypeOfName(pszRest + dash + 1);
      // Handled here when either half is national, so dstu4145-sha256 and rsa-gost34311 both stay
      // in this block, while rsa-sha256 goes on to the library.
      if (family == u"dstu4145" || t >= 7) {
        bool bFits = false;
        // An unknown hash name, as in dstu4145-none, fits no key and ends in a refusal without
        // reaching the library.
        if (t != 0) {
          if (family == u"dstu4145" || family == u"rsa")
            bFits = IsRSAClass(pKey);
          else if (family == u"ecdsa")
            bFits = IsECClass(pKey);
          else if (family == u"hmac")
            bFits = pKey->getKeyType() == XSECCryptoKey::KEY_HMAC;
        }
        if (bFits)
          uHashType = t;
        return bFits;
      }
    }
  }
  // Only 0 to 6 are values of the library's type; a national number or any larger one is replaced
  // by HASH_NONE before the call.
  XSECCryptoHash::HashType t = uHashType <= 6 ? (XSECCryptoHash::HashType)uHashType : XSECCryptoHash::HASH_NONE;
  const bool bAccepted = XSECAlgorithmSupport::evalSignatureMethod(pszURI, pKey, t);
  // Written back even when the method was refused.
  uHashType = t;
  return bAccepted;
}

const XMLCh* XSECSignatureURI(DWORD dwKeyType, DWORD dwAlgorithm) {
  for (const auto& row : s_signatureURIs)
    if (row.dwKeyType == dwKeyType && row.dwAlgorithm == dwAlgorithm)
      return row.pszURI;
  // Null means that the key type and hash have no common method, for example RSA with GOST 34.311.
  return nullptr;
}

// The id is turned into a hash type first, since the two numberings differ: GOST 34.311 is id 6
// but hash type 7.
const XMLCh* XSECDigestURI(DWORD dwAlgorithm) { return XSECHashTypeToURI(XSECHashTypeFromXML(dwAlgorithm)); }

bool XSECSignatureURIFitsKey(const XMLCh* pszURI, DWORD dwKeyType) {
  if (pszURI == nullptr)
    return false;
  // The first match decides, and a URI missing from the table fits no key type, even if the
  // library knows the method.
  for (const auto& row : s_signatureURIs)
    if (Equals(pszURI, row.pszURI))
      return row.dwKeyType == dwKeyType;
  return false;
}

// ---- the handler -------------------------------------------------------------------

bool XSECNationalAlgorithmHandler::encryptToSafeBuffer(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                                                       XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument*,
                                                       safeBuffer&) const {
  // This handler serves hashing and signing only; this method and the next three refuse whatever
  // they are given.
  Refuse(XML_UNSUPPORTED, "XSECNationalAlgorithmHandler - Encryption support not available");
}

unsigned int XSECNationalAlgorithmHandler::decryptToSafeBuffer(TXFMChain*, XENCEncryptionMethod*,
                                                               const XSECCryptoKey*,
                                                               XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument*,
                                                               safeBuffer&) const {
  Refuse(XML_UNSUPPORTED, "XSECNationalAlgorithmHandler - Encryption support not available");
}

bool XSECNationalAlgorithmHandler::appendDecryptCipherTXFM(TXFMChain*, XENCEncryptionMethod*, const XSECCryptoKey*,
                                                           XERCES_CPP_NAMESPACE_QUALIFIER DOMDocument*) const {
  Refuse(XML_UNSUPPORTED, "XSECNationalAlgorithmHandler - Encryption support not available");
}

XSECCryptoKey* XSECNationalAlgorithmHandler::createKeyForURI(const XMLCh*, const unsigned char*, unsigned int) const {
  Refuse(XML_UNSUPPORTED, "XSECNationalAlgorithmHandler - Key support not available");
}

bool XSECNationalAlgorithmHandler::appendHashTxfm(TXFMChain* inputBytes, const XMLCh* URI) const {
  const unsigned t = XSECGetHashType(URI);
  // Hash types below 7 belong to the library, and 0 is an unknown URI; both are refused before the
  // chain is touched.
  if (t < 7)
    Refuse(XML_UNSUPPORTED, "XSECNationalAlgorithmHandler::appendHashTxfm - Hash type support not available");
  AppendHash(inputBytes, t);
  return true;
}

bool XSECNationalAlgorithmHandler::appendSignatureHashTxfm(TXFMChain* inputBytes, const XMLCh* URI,
                                                           const XSECCryptoKey* key) const {
  unsigned t = 0;
  // Called for its checks and for the hash type it puts in t; the key itself is not needed to
  // append the hash. It throws before the chain is changed.
  NationalKey(URI, key, t);
  AppendHash(inputBytes, t);
  return true;
}

unsigned int XSECNationalAlgorithmHandler::signToSafeBuffer(TXFMChain* inputBytes, const XMLCh* URI,
                                                            const XSECCryptoKey* key, unsigned int,
                                                            safeBuffer& result) const {
  unsigned t = 0;
  // The key is checked before ReadDigest, which adds transforms to the chain and uses up its
  // input.
  const XSECCryptoKeyRSAImpl& rsa = NationalKey(URI, key, t);
  unsigned char digest[64];
  const unsigned int cbDigest = ReadDigest(inputBytes, t, digest);
  // Base64 of the longest signature (2 x 76 bytes) with room to spare.
  char text[1024];
  // SignHash writes the signature as Base64 text and returns its length; 0 means that nothing was
  // signed and becomes an exception below.
  const unsigned int cchText = rsa.SignHash(digest, cbDigest, text, sizeof text, t);
  if (cchText == 0)
    Refuse(XML_EMPTY, "XSECNationalAlgorithmHandler::signToSafeBuffer - No private key");
  // The text is copied up to its terminating zero, so SignHash has to leave one.
  result.sbStrcpyIn(text);
  return cchText;
}

bool XSECNationalAlgorithmHandler::verifyBase64Signature(TXFMChain* inputBytes, const XMLCh* URI, const char* sig,
                                                         unsigned int, const XSECCryptoKey* key) const {
  unsigned t = 0;
  const XSECCryptoKeyRSAImpl& rsa = NationalKey(URI, key, t);
  unsigned char digest[64];
  const unsigned int cbDigest = ReadDigest(inputBytes, t, digest);
  // The length parameter is left unnamed and unused; the length is taken with strlen, so the
  // signature must end in a zero. A null signature is passed on with length 0.
  return rsa.VerifyHash(digest, cbDigest, sig, sig != nullptr ? (unsigned int)strlen(sig) : 0, t);
}

// Digest and signature URIs are registered one by one, as each names a separate algorithm, and the
// same handler class serves them all. The provider is not needed yet: it is looked up when a hash
// is appended.
void RegisterNationalAlgorithms() {
  const XSECNationalAlgorithmHandler handler;
  for (const XMLCh* pszURI :
       {s_szURIDSTU4145_GOST34311, s_szURIGOST34311, s_szURIDSTU4145_DSTU7564_256, s_szURIDSTU7564_256,
        s_szURIDSTU4145_DSTU7564_384, s_szURIDSTU7564_384, s_szURIDSTU4145_DSTU7564_512, s_szURIDSTU7564_512})
    XSECPlatformUtils::registerAlgorithmHandler(pszURI, handler);
  // The PSS methods are registered only to be turned down: they reach NationalKey, which refuses
  // them with a message of their own.
  for (const XMLCh* pszURI : s_pssURIs)
    XSECPlatformUtils::registerAlgorithmHandler(pszURI, handler);
}
