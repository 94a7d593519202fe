// The signing side of the XAdES engine: the signature tree, its signed
// properties, the unsigned properties of the levels, two-step signing, and
// the document's lifecycle.

#include "XSECXAdES.h"

#include <cstring>
#include <string>

#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xsec/canon/XSECC14n20010315.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGObject.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECAlgorithmHandler.hpp>
#include <xsec/framework/XSECAlgorithmMapper.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/utils/XSECBinTXFMInputStream.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "URIEscaping.h"
#include "XAdESDOM.h"
#include "XML.h"
#include "XMLNames.h"
#include "XSECCryptoProviderImpl.h"
#include "XSECNationalAlgorithms.h"
#include "XSECSignatureSetup.h"
#include "XercesDOMParserWithoutNormalize.h"

namespace {

using namespace xmlnames;

// Sign and CreateSignerBegin both build with this method, and CreateSignerEnd falls back to it
// when SignedInfo names none, so the two signing paths produce the same canonical form.
const XMLCh kExcC14N[] = u"http://www.w3.org/2001/10/xml-exc-c14n#";
const XMLCh kAlgorithm[] = u"Algorithm";

// The issuer walk of a chain ends here at the latest: a provider whose
// issuer lookup never answers "no issuer" cannot make it run for ever.
constexpr int kMaxIssuerSteps = 16;

// The switches HashCanonical turns into canonicaliser calls. All three false means inclusive
// canonicalisation 1.0 without comments; the table below sets at most one of bExclusive and
// bInclusive11.
struct C14NSettings {
  bool bComments;
  bool bExclusive;
  bool bInclusive11;
};

// The canonicalisation methods by URI; false for any other URI.
bool EvalCanonicalizationMethod(const XMLCh* pszURI, C14NSettings& s) {
  static const struct {
    const char* pszURI;
    C14NSettings settings;
  } kMethods[] = {
      {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", {false, false, false}},
      {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", {true, false, false}},
      {"http://www.w3.org/2006/12/xml-c14n11", {false, false, true}},
      {"http://www.w3.org/2006/12/xml-c14n11#WithComments", {true, false, true}},
      {"http://www.w3.org/2001/10/xml-exc-c14n#", {false, true, false}},
      {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", {true, true, false}},
  };
  for (const auto& m : kMethods)
    if (EqualsASCII(pszURI, m.pszURI)) {
      // The settings are written on a match alone, so a caller must not read them after a false
      // result.
      s = m.settings;
      return true;
    }
  return false;
}

// A hash object of the digest URI's hash type from the bridge, or null.
std::unique_ptr<XSECCryptoHash> HashOfURI(const XMLCh* pszDigestURI) {
  // The cast succeeds only while the XML security library's global provider is the bridge. With
  // another provider, or a URI of hash type 0, the result is null, which the digest methods report
  // as length 0 and FindSignerCertificate as no certificate.
  const auto* pProvider = dynamic_cast<const XSECCryptoProviderImpl*>(XSECPlatformUtils::g_cryptoProvider);
  const unsigned uType = XSECGetHashType(pszDigestURI);
  if (pProvider == nullptr || uType == 0) return nullptr;
  return std::unique_ptr<XSECCryptoHash>(pProvider->HashOfType(uType));
}

// HashCanonical feeds the canonical form of a subtree into the hash in
// 1024-byte chunks; false for a URI that names no canonicalisation. Without
// a URI the canonicaliser keeps its own defaults.
bool HashCanonical(XSECCryptoHash& hash, xc::DOMNode* pNode, const XMLCh* pszC14NURI) {
  // The canonicaliser gets the owner document as well as the node, because namespace declarations
  // made on ancestors can belong to the canonical form of a subtree.
  XSECC14n20010315 c14n(pNode->getOwnerDocument(), pNode);
  if (pszC14NURI != nullptr) {
    C14NSettings s;
    if (!EvalCanonicalizationMethod(pszC14NURI, s)) return false;
    c14n.setCommentsProcessing(s.bComments);
    if (s.bExclusive) c14n.setExclusive();
    if (s.bInclusive11) c14n.setInclusive11();
  }
  unsigned char chunk[1024];
  // A read of 0 bytes marks the end. The hash runs on across chunks, and across calls with the
  // same hash object, which is how ArchiveTimeStampDigest joins several elements into one digest.
  for (XMLSize_t cb; (cb = c14n.outputBuffer(chunk, sizeof chunk)) > 0;) hash.hash(chunk, (unsigned int)cb);
  return true;
}

// Returns the number of bytes copied, and a smaller buffer cuts the digest without an error: a
// 64-byte digest into 32 bytes gives 32. The callers here pass 256 bytes, as large as the local
// buffer, so nothing is cut for them.
size_t FinishHash(XSECCryptoHash& hash, BYTE* pbBuffer, size_t cbBuffer) {
  unsigned char digest[256];
  const unsigned int cb = hash.finish(digest, sizeof digest);
  const size_t cbCopy = cb < cbBuffer ? cb : cbBuffer;
  memcpy(pbBuffer, digest, cbCopy);
  return cbCopy;
}

// Widens byte by byte, which is right for ASCII alone; other text has to go through
// TranscodeToXMLCh. The callers pass random ids, suffixes and formatted times.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A parser text of provider text (ASCII: Base64, identifiers).
ParserText ProviderText(const char* pszText, size_t cchText) {
  // The copy is made by length, so the provider's buffer needs no terminating zero: c_str()
  // supplies it. A zero inside the text would end it early.
  return TranscodeToXMLCh(std::string(pszText, cchText).c_str(), kCodePageUTF8);
}

// The provider's text, freed with the factory when it goes.
struct FactoryText {
  // The factory is borrowed and must outlive this object. Use one object for one provider call: a
  // second call writing to the same psz would lose the first pointer unfreed. The null test in the
  // destructor covers calls that failed before setting it.
  explicit FactoryText(IXMLCryptoProviderFactory* pFactory) : pFactory(pFactory) {}
  ~FactoryText() {
    if (psz != nullptr) pFactory->FreeMemory(psz, cch);
  }
  IXMLCryptoProviderFactory* pFactory;
  char* psz = nullptr;
  DWORD cch = 0;
};

// Takes over one reference without adding its own. The pointer is public so that its address can
// serve as an out parameter and AddCertificateChain can swap it. Do not copy an object of this
// type: both copies would release the same reference.
template <class T>
struct Released {
  explicit Released(T* p = nullptr) : p(p) {}
  ~Released() {
    if (p != nullptr) p->Release();
  }
  T* p;
};

// An element (in a namespace or, without one, under its whole prefixed
// name) with a text child when one is given.
xc::DOMElement* NewElement(xc::DOMDocument* pDocument, const XMLCh* pszNamespace, const XMLCh* pszName,
                           const XMLCh* pszText = nullptr) {
  // The element belongs to the document but has no parent until the caller appends it, so a caller
  // that gives up has to release it. One made by createElement has no namespace and a null local
  // name, even when its name carries a prefix.
  xc::DOMElement* p =
      pszNamespace != nullptr ? pDocument->createElementNS(pszNamespace, pszName) : pDocument->createElement(pszName);
  if (pszText != nullptr) p->appendChild(pDocument->createTextNode(pszText));
  return p;
}

// Guarded runs a signing step, turning the XML security layer's exceptions
// into result codes.
template <class Body>
DWORD Guarded(Body body) {
  // Nothing is rolled back on a failure. A signature half built stays in the document and in
  // m_pSig, and BuildSignature refuses to run again until SetDocument has reset the engine.
  try {
    return body();
  } catch (const XSECCryptoProviderException& e) {
    // This exception carries a result code of its own, so it is caught ahead of the wider handlers
    // and the provider's reason reaches the caller.
    return e.GetCode();
  } catch (const XSECException&) {
    return XML_BAD_DATA;
  } catch (const XSECCryptoException&) {
    return XML_BAD_DATA;
  } catch (const xc::DOMException&) {
    return XML_BAD_DATA;
  } catch (const xc::XMLException&) {
    return XML_BAD_DATA;
  } catch (const std::bad_alloc&) {
    return XML_NO_MEMORY;
  } catch (...) {
    return XML_BAD_DATA;
  }
}

// The bridge key class of a key type over a private key.
XSECCryptoKey* SigningKey(IXMLCryptoProviderFactory* pFactory, IXMLPrivateKey* pKey, DWORD dwKeyType) {
  // Every type but ECDSA gets the RSA class, DSTU 4145 included. The new key goes to
  // setSigningKey, and the signature object then owns it.
  if (dwKeyType == XML_KEY_ECDSA) return new XSECCryptoKeyECImpl(pFactory, pKey);
  return new XSECCryptoKeyRSAImpl(pFactory, pKey);
}

// The certificate's public key in the bridge key class of its type, or
// null.
XSECCryptoKey* CertificateKey(IXMLCertificate* pCertificate) {
  // The extra reference is meant for the wrapper, so the caller's own stays untouched. The key
  // returned is a clone and outlives the wrapper. The caller owns it: CreateSignerBegin passes it
  // on to the signature, CreateSignerEnd keeps it in a unique_ptr.
  pCertificate->AddRef();
  XSECCryptoX509Impl x509(pCertificate);
  return x509.clonePublicKey();
}

// Keeps a certificate from being listed twice. It compares the Base64 text character by character,
// so the same certificate with other line breaks would count as a different one. A null parent
// holds nothing and gives false.
bool HasChildWithText(const xc::DOMElement* pParent, const XMLCh* pszText) {
  if (pParent == nullptr) return false;
  for (const xc::DOMElement* p = pParent->getFirstElementChild(); p != nullptr; p = p->getNextElementSibling()) {
    const XMLCh* pszValue = FirstChildText(p);
    // An element made without a namespace has no local name and is compared under its whole
    // prefixed name; one with a namespace is compared by local name, whatever its prefix.
    if (xc::XMLString::equals(p->getLocalName() != nullptr ? p->getLocalName() : p->getNodeName(),
                              p->getLocalName() != nullptr ? u"EncapsulatedX509Certificate"
                                                           : xades_EncapsulatedX509Certificate) &&
        pszValue != nullptr && xc::XMLString::equals(pszValue, pszText))
      return true;
  }
  return false;
}

}  // namespace

DWORD XAdESParseDocument(const BYTE* pbXML, uint64_t cbXML, bool bSchemas, xc::DOMDocument** ppDocument) {
  const SchemaParse kind = SchemaParse::XAdESDocument;
  return ParseDocument(pbXML, cbXML, bSchemas ? &kind : nullptr, ppDocument);
}

// The buffer comes from the Xerces memory manager and passes to the caller, who must free it
// there, as ParserBytes does in TimeStampArchive. Both out pointers are written at the very end,
// so a failure leaves them as they were.
DWORD XAdESSerializeDocument(xc::DOMDocument* pDocument, BYTE** ppbData, uint64_t* pcbData) {
  if (pDocument == nullptr) return XML_EMPTY;
  xc::MemoryManager* pMemory = xc::XMLPlatformUtils::fgMemoryManager;
  try {
    auto* pImpl = static_cast<xc::DOMImplementationLS*>(xc::DOMImplementationRegistry::getDOMImplementation(u"LS"));
    if (pImpl == nullptr) return XML_EMPTY;
    std::unique_ptr<xc::DOMLSSerializer> serializer(pImpl->createLSSerializer(pMemory));
    std::unique_ptr<xc::DOMLSOutput> output(pImpl->createLSOutput(pMemory));
    xc::MemBufFormatTarget target(1023, pMemory);
    output->setByteStream(&target);
    output->setEncoding(u"utf-8");
    if (!serializer->write(pDocument, output.get())) return XML_EMPTY;
    const XMLSize_t cb = target.getLen();
    // At least one byte is asked for, so that an empty output still has a buffer to hand out.
    BYTE* pb = static_cast<BYTE*>(pMemory->allocate(cb != 0 ? cb : 1));
    memcpy(pb, target.getRawBuffer(), cb);
    // Either out pointer may be null. Without ppbData the buffer is freed here and the size is
    // still reported.
    if (ppbData != nullptr) *ppbData = pb;
    else pMemory->deallocate(pb);
    if (pcbData != nullptr) *pcbData = cb;
    return XML_OK;
  } catch (const std::bad_alloc&) {
    return XML_NO_MEMORY;
  } catch (const xc::OutOfMemoryException&) {
    return XML_NO_MEMORY;
  } catch (...) {
    return XML_EMPTY;
  }
}

// The resolver and the factory are borrowed and must outlive the engine, since the destructor
// releases neither. A null resolver is allowed: the SetUpSignature steps are then left out.
XSECXAdES::XSECXAdES(XSECURIResolver* pResolver, IXMLCryptoProviderFactory* pFactory)
    : m_pResolver(pResolver),
      m_pFactory(pFactory),
      m_pProvider(new XSECProvider()),
      m_pMemoryManager(xc::XMLPlatformUtils::fgMemoryManager) {}

// Going through SetDocument gives the needed order: signature objects first, then an owned
// document. m_pProvider, which Reset uses to release the signature, is a member and still alive
// while this body runs.
XSECXAdES::~XSECXAdES() { SetDocument(nullptr, false, nullptr); }

// Prepares the document a signature will go into. A document passed in is used as it is, and pbXML
// is then ignored. Without one, the enveloped type parses pbXML, while detached and enveloping
// start from an empty document where the Signature becomes the root.
DWORD XSECXAdES::Create(XAdESSignType type, const BYTE* pbXML, uint64_t cbXML, xc::DOMDocument* pDocument,
                        bool bOwned) {
  if (type != XAdESSignTypeDetached && type != XAdESSignTypeEnveloping && type != XAdESSignTypeEnveloped)
    return XML_UNSUPPORTED;
  if (pDocument == nullptr) {
    if (type != XAdESSignTypeEnveloped) {
      try {
        xc::DOMImplementation* pImpl = xc::DOMImplementationRegistry::getDOMImplementation(u"Core");
        pDocument = pImpl != nullptr ? pImpl->createDocument(m_pMemoryManager) : nullptr;
      } catch (...) {
        pDocument = nullptr;
      }
      if (pDocument == nullptr) return XML_NO_MEMORY;
    } else {
      if (pbXML == nullptr) return XML_BAD_DATA;
      if (DWORD r = XAdESParseDocument(pbXML, cbXML, false, &pDocument)) return r;
      // An enveloped signature is appended to the root element, so a document without one is of no
      // use. It is released here because SetDocument has not taken it over yet.
      if (pDocument->getDocumentElement() == nullptr) {
        pDocument->release();
        return XML_EMPTY;
      }
    }
    // A document made or parsed here belongs to the engine, whatever the caller passed in bOwned.
    bOwned = true;
  }
  // Reset, which SetDocument runs, leaves m_type alone, so the type may be set first.
  m_type = type;
  return SetDocument(pDocument, bOwned, nullptr);
}

DWORD XSECXAdES::SetDocument(xc::DOMDocument* pDocument, bool bOwned, xc::DOMNode* pSignaturesParent) {
  // The signature objects point into the old document: they go first.
  Reset();
  // Setting the same document again must not release it, or m_pDocument would point to freed
  // memory. A document the engine does not own is merely forgotten.
  if (m_bOwnsDocument && m_pDocument != nullptr && m_pDocument != pDocument) m_pDocument->release();
  m_pDocument = pDocument;
  m_bOwnsDocument = pDocument != nullptr && bOwned;
  m_pSignaturesParent = pSignaturesParent;
  return XML_OK;
}

DWORD XSECXAdES::Save(BYTE** ppbData, uint64_t* pcbData) {
  return XAdESSerializeDocument(m_pDocument, ppbData, pcbData);
}

// Forgets the signature being worked on without touching the document: a Signature element already
// appended stays there. The element pointers refer to nodes of the document and are just cleared;
// the signature object, the certificate and the store are held by the engine and released.
void XSECXAdES::Reset() {
  m_signatures.clear();
  m_pSignature = nullptr;
  m_pSignerCertificateElement = nullptr;
  m_pQualifyingProperties = m_pSignedProperties = m_pSignedSignatureProperties = nullptr;
  m_pSignedDataObjectProperties = m_pUnsignedProperties = m_pUnsignedSignatureProperties = nullptr;
  m_pSignatureTimeStamp = m_pCertificateValues = m_pRevocationValues = m_pOCSPValues = nullptr;
  m_pArchiveTimeStamp = nullptr;
  if (m_pSig != nullptr) m_pProvider->releaseSignature(m_pSig);
  m_pSig = nullptr;
  // The key info belongs to m_pSig and went with it, so it is cleared and not released.
  m_pKeyInfo = nullptr;
  if (m_pSignerCertificate != nullptr) m_pSignerCertificate->Release();
  m_pSignerCertificate = nullptr;
  m_signingTime = SYSTEMTIME{};
  m_signatureTimeStamp.reset();
  m_archiveTimeStamp.reset();
  m_certificateValues.clear();
  m_revocationValues.clear();
  m_referenceNames.clear();
  if (m_pStore != nullptr) m_pStore->Release();
  m_pStore = nullptr;
}

// One-step signing: it takes the certificate from the key, picks the algorithms, builds the tree,
// signs, and adds the properties of the level. Create or SetDocument must have supplied a document
// first, or BuildSignature gives XML_EMPTY.
DWORD XSECXAdES::Sign(IXMLPrivateKey* pKey, const XSECDataItems* pItems, XAdESSignLevel level) {
  if (pKey == nullptr) return XML_EMPTY;
  IXMLCertificate* pCertificate = nullptr;
  if (pKey->GetObject(XML_OBJECT_XML_CERTIFICATE, reinterpret_cast<void**>(&pCertificate)) != XML_OK ||
      pCertificate == nullptr)
    return XML_EMPTY;
  if (m_pSignerCertificate != nullptr) m_pSignerCertificate->Release();
  // GetObject hands out a reference, which is taken over without AddRef. CreateSignerBegin
  // differs: its certificate is lent by the caller, so it adds a reference.
  m_pSignerCertificate = pCertificate;
  const DWORD dwKeyType = pKey->GetKeyType();
  DWORD dwHash;
  switch (dwKeyType) {
    case XML_KEY_RSA:
    case XML_KEY_ECDSA: dwHash = XML_HASH_SHA256; break;
    case XML_KEY_DSTU4145: dwHash = XML_HASH_GOST34311; break;
    default: return XML_UNSUPPORTED;
  }
  // The key type sets the default hash, and a key object newer than version 7 overrides it. An RSA
  // key of version 7 signs with SHA-256; one of version 8 signs with what GetHashAlgorithm
  // answers. The switch has already refused other key types.
  if (pKey->GetVersion() > 7) dwHash = pKey->GetHashAlgorithm();
  const XMLCh* pszSignatureURI = XSECSignatureURI(dwKeyType, dwHash);
  const XMLCh* pszDigestURI = XSECDigestURI(dwHash);
  // Checked before BuildSignature, so that a combination without a URI leaves the document
  // unchanged.
  if (pszSignatureURI == nullptr || pszDigestURI == nullptr) return XML_UNSUPPORTED;
  return Guarded([&]() -> DWORD {
    if (DWORD r = BuildSignature(dwHash, pszDigestURI, pszSignatureURI, kExcC14N, pItems, nullptr)) return r;
    m_pSig->setSigningKey(SigningKey(m_pFactory, pKey, dwKeyType));
    // Signing fills in the reference digests and then the signature value, so everything a
    // reference covers must be in the tree by now. The unsigned properties come afterwards: no
    // reference covers them, and the first time stamp needs the finished SignatureValue.
    m_pSig->sign();
    return AddUnsignedProperties(dwHash, pszDigestURI, pszSignatureURI, kExcC14N, level);
  });
}

// Builds the whole signature except its value: KeyInfo, signed properties, a reference per item
// and one for the properties. Sign completes it with a private key; CreateSignerBegin computes the
// hash to be signed elsewhere.
DWORD XSECXAdES::BuildSignature(unsigned uHash, const XMLCh* pszDigestURI, const XMLCh* pszSignatureURI,
                                const XMLCh* pszC14NURI, const XSECDataItems* pItems, XMLCh* pszSignatureId) {
  // An m_pSig left from an earlier build is refused. SetDocument clears it through Reset.
  if (m_pDocument == nullptr || m_pSig != nullptr) return XML_EMPTY;
  if (pszC14NURI == nullptr || pszSignatureURI == nullptr || pszDigestURI == nullptr || uHash == 0 ||
      m_pSignerCertificate == nullptr)
    return XML_BAD_PARAMETER;
  // Without items there is nothing to refer to, except for an enveloped signature, which covers
  // its own document.
  if (pItems == nullptr && m_type != XAdESSignTypeEnveloped) return XML_EMPTY;
  const DWORD dwKeyType = m_pSignerCertificate->GetKeyType();
  if (dwKeyType != XML_KEY_RSA && dwKeyType != XML_KEY_ECDSA && dwKeyType != XML_KEY_DSTU4145)
    return XML_UNSUPPORTED;

  char szRandom[33];
  // One random value R ties the ids together: the signature is "id-R", its properties
  // "xades-id-R", the reference of the first item "id-R-1" and, when enveloping, its object
  // "o-id-R-1".
  MakeRandomId(szRandom);
  const std::string random = szRandom;
  const std::u16string signatureId = U16("id-" + random);
  const std::u16string propertiesId = u"xades-" + signatureId;

  m_pSig = m_pProvider->newSignature();
  if (m_pSig == nullptr) return XML_NO_MEMORY;
  // The prefix and the printing mode are set before createBlankSignature makes the first elements.
  // Without pretty printing the library adds no line breaks between them.
  m_pSig->setDSIGNSPrefix(ds);
  m_pSig->setPrettyPrint(false);
  xc::DOMElement* pSignature = m_pSig->createBlankSignature(m_pDocument, pszC14NURI, pszSignatureURI);
  pSignature->setAttributeNS(NsXMLSignature, Id, signatureId.c_str());
  pSignature->setIdAttributeNS(NsXMLSignature, Id, true);
  // In a document with content the Signature becomes the last child of the root; in the empty one
  // made by Create it becomes the root itself.
  if (xc::DOMElement* pRoot = m_pDocument->getDocumentElement()) pRoot->appendChild(pSignature);
  else m_pDocument->appendChild(pSignature);
  m_pSignature = pSignature;

  {
    FactoryText certificate(m_pFactory);
    // The provider's encoded certificate is text that goes into X509Certificate as it is.
    // FindSignerCertificate later decodes that element and compares its digest with the one in the
    // signed properties, so both must come from the same certificate.
    if (DWORD r = m_pSignerCertificate->GetEncoded(&certificate.psz, &certificate.cch)) return r;
    m_pKeyInfo = m_pSig->appendX509Data();
    if (m_pKeyInfo == nullptr) return XML_NO_MEMORY;
    ParserText text = ProviderText(certificate.psz, certificate.cch);
    if (!text) return XML_NO_MEMORY;
    m_pKeyInfo->appendX509Certificate(text.get());
  }

  DSIGObject* pObject = m_pSig->appendObject();
  if (pObject == nullptr) return XML_NO_MEMORY;
  m_pQualifyingProperties = NewElement(m_pDocument, NsXAdES132, xades_QualifyingProperties);
  m_pQualifyingProperties->setAttributeNS(NsXAdES132, Target, (u"#" + signatureId).c_str());
  // Declares the xades prefix for everything below. The unsigned properties added later are made
  // without a namespace, under a prefixed name, and get their namespace from this declaration when
  // the saved document is read again.
  m_pQualifyingProperties->setAttributeNS(NsXMLNS, xmlns_xades, NsXAdES132);
  pObject->appendChild(m_pQualifyingProperties);

  m_pSignedProperties = NewElement(m_pDocument, NsXAdES132, xades_SignedProperties);
  m_pSignedProperties->setAttributeNS(NsXAdES132, Id, propertiesId.c_str());
  // Declares the attribute as an ID. Look-up by attribute name is switched off further down, so
  // without this the reference "#xades-id-R" would not find its element.
  m_pSignedProperties->setIdAttributeNS(NsXAdES132, Id, true);
  m_pQualifyingProperties->appendChild(m_pSignedProperties);

  xc::DOMElement* pSignatureProperties = NewElement(m_pDocument, NsXAdES132, xades_SignedSignatureProperties);
  GetSystemTime(&m_signingTime);
  pSignatureProperties->appendChild(
      NewElement(m_pDocument, NsXAdES132, xades_SigningTime, U16(FormatXAdESTime(m_signingTime)).c_str()));
  xc::DOMElement* pSigningCertificate = NewElement(m_pDocument, NsXAdES132, xades_SigningCertificateV2);
  pSignatureProperties->appendChild(pSigningCertificate);
  // The parent is still unattached here, so one release frees it with all its children. Xerces
  // does not allow releasing a node that has a parent, which is why it is appended only after this
  // succeeds.
  if (DWORD r = AddCertificateElement(pSigningCertificate, m_pSignerCertificate, uHash)) {
    pSignatureProperties->release();
    return r;
  }
  m_pSignedProperties->appendChild(pSignatureProperties);
  m_pSignedSignatureProperties = pSignatureProperties;
  // Has to exist before the data references are added: AddDataReference puts one DataObjectFormat
  // per item into it and refuses to run without it.
  m_pSignedDataObjectProperties = NewElement(m_pDocument, NsXAdES132, xades_SignedDataObjectProperties);
  m_pSignedProperties->appendChild(m_pSignedDataObjectProperties);

  // Same-document references reach declared ids only.
  m_pSig->setIdByAttributeName(false);
  if (m_pResolver != nullptr) SetUpSignature(m_pSig, m_pResolver);

  if (pItems != nullptr) {
    // Suffixes count from 1, so two items get "R-1" and "R-2". A failure stops at that item and
    // leaves the earlier references in place.
    for (size_t n = 0; n < pItems->size(); ++n) {
      const std::string suffix = random + "-" + std::to_string(n + 1);
      if (DWORD r = AddDataReference(*(*pItems)[n], suffix.c_str(), pszDigestURI, pszC14NURI)) return r;
    }
  } else {
    // An enveloped signature given no item still covers its document.
    XSECDataItem document(u"", MimeTextXML, nullptr, 0, XSECDataItemRefer);
    if (DWORD r = AddDataReference(document, (random + "-1").c_str(), pszDigestURI, pszC14NURI)) return r;
  }
  // This reference puts the signing time, the certificate digest and the data formats under the
  // signature. Its digest is computed when the caller signs or asks for the hash, by which time
  // the properties must be final.
  DSIGReference* pReference =
      m_pSig->createReference((u"#" + propertiesId).c_str(), pszDigestURI, TypeSignedProperties);
  pReference->appendCanonicalizationTransform(kExcC14N);
  // The caller's buffer gets "id-" plus the random id and a zero. As szRandom holds at most 32
  // characters, 3 + 32 + 1 = 36 places are enough.
  if (pszSignatureId != nullptr) xc::XMLString::copyString(pszSignatureId, signatureId.c_str());
  return XML_OK;
}

DWORD XSECXAdES::AddCertificateElement(xc::DOMElement* pParent, IXMLCertificate* pCertificate, unsigned uHash) {
  xc::DOMElement* pCert = NewElement(m_pDocument, NsXAdES132, xades_Cert);
  xc::DOMElement* pDigest = NewElement(m_pDocument, NsXAdES132, xades_CertDigest);
  pCert->appendChild(pDigest);
  const DWORD dwVersion = pCertificate->GetVersion();
  // GetDigest, used up to version 9, takes no algorithm, so a SHA-256 request is written down as
  // SHA-1 there. From version 10 on GetDigestEx gets the algorithm, and SHA-256 stays SHA-256. The
  // URI and the digest call both use dwAlgorithm, so the named method follows the same choice.
  const DWORD dwAlgorithm = uHash == XML_HASH_SHA256 && dwVersion <= 9 ? (DWORD)XML_HASH_SHA1 : (DWORD)uHash;
  const XMLCh* pszURI = XSECDigestURI(dwAlgorithm);
  if (pszURI == nullptr) {
    pCert->release();
    return XML_UNSUPPORTED;
  }
  xc::DOMElement* pMethod = NewElement(m_pDocument, NsXMLSignature, ds_DigestMethod);
  pMethod->setAttributeNS(NsXMLSignature, kAlgorithm, pszURI);
  pDigest->appendChild(pMethod);
  FactoryText value(m_pFactory);
  const DWORD r = dwVersion >= 10 ? pCertificate->GetDigestEx(dwAlgorithm, &value.psz, &value.cch)
                                  : pCertificate->GetDigest(&value.psz, &value.cch);
  ParserText text = r == XML_OK && value.psz != nullptr ? ProviderText(value.psz, value.cch) : nullptr;
  // A call that succeeds without giving text is reported as XML_NO_MEMORY, the same as a failed
  // conversion. The element has no parent yet and can be released.
  if (r != XML_OK || !text) {
    pCert->release();
    return r != XML_OK ? r : (DWORD)XML_NO_MEMORY;
  }
  pDigest->appendChild(NewElement(m_pDocument, NsXMLSignature, ds_DigestValue, text.get()));
  pParent->appendChild(pCert);
  return XML_OK;
}

// Adds one item as a Reference plus a DataObjectFormat that describes it. For suffix "R-1" the
// reference URI is "#o-id-R-1" when enveloping, empty (the whole document) when enveloped, and the
// escaped item name when detached.
DWORD XSECXAdES::AddDataReference(const XSECDataItem& item, const char* pszSuffix, const XMLCh* pszDigestURI,
                                  const XMLCh* pszC14NURI) {
  if (m_pSignedDataObjectProperties == nullptr) return XML_EMPTY;
  const std::u16string suffix = U16(pszSuffix);
  ParserText escaped;
  const XMLCh* pszURI = u"";
  const std::u16string objectURI = u"#o-id-" + suffix;
  if (m_type == XAdESSignTypeEnveloping) {
    pszURI = objectURI.c_str();
  } else if (m_type != XAdESSignTypeEnveloped) {
    // The escaped name is held outside this branch because pszURI points into it until
    // createReference has run.
    escaped = EscapeURI(item.GetName());
    if (!escaped) return XML_NO_MEMORY;
    pszURI = escaped.get();
  }
  xc::DOMElement* pFormat = NewElement(m_pDocument, NsXAdES132, xades_DataObjectFormat);
  // Points at the Id given to the Reference below, "#id-R-1" for "id-R-1". Change the two
  // together, or the MIME type no longer belongs to any reference.
  pFormat->setAttributeNS(NsXAdES132, ObjectReference, (u"#id-" + suffix).c_str());
  pFormat->appendChild(NewElement(m_pDocument, NsXAdES132, xades_MimeType, item.GetMimeType()));
  DSIGReference* pReference = m_pSig->createReference(
      pszURI, pszDigestURI, m_type == XAdESSignTypeEnveloping ? TypeXMLSignatureObject : u"");
  pReference->setId((u"id-" + suffix).c_str());
  if (m_type == XAdESSignTypeEnveloped) {
    // The order matters: the enveloped transform takes the signature out of the nodes, and
    // canonicalisation then turns the rest into bytes. With the signature left in, the digest
    // would depend on the value still to be computed.
    pReference->appendEnvelopedSignatureTransform();
    pReference->appendCanonicalizationTransform(pszC14NURI);
  } else if (m_type == XAdESSignTypeEnveloping) {
    // The Object holds Base64 text, but with this transform the digest covers the decoded bytes,
    // that is, the item's data itself.
    pReference->appendBase64Transform();
    UseNodeTextBase64(pReference);
    ParserText text;
    // The size is tested before the cast to DWORD, which would otherwise turn 0x100000000 into 0.
    // The format element is not attached yet and has to be released on each way out of this
    // branch.
    if (item.GetSize() > 0xFFFFFFFFu ||
        EncodeBase64ToXMLCh(m_pFactory, item.GetData(), (DWORD)item.GetSize(), &text) != XML_OK || !text) {
      pFormat->release();
      return XML_NO_MEMORY;
    }
    DSIGObject* pObject = m_pSig->appendObject();
    if (pObject == nullptr) {
      pFormat->release();
      return XML_NO_MEMORY;
    }
    const std::u16string objectId = u"o-id-" + suffix;
    pObject->setId(objectId.c_str());
    auto* pElement = const_cast<xc::DOMElement*>(pObject->getElement());
    // Declares the Id so that the reference "#o-id-..." can find this object, as look-up by
    // attribute name is off.
    pElement->setIdAttribute(Id, true);
    pObject->appendChild(m_pDocument->createTextNode(text.get()));
  }
  m_pSignedDataObjectProperties->appendChild(pFormat);
  return XML_OK;
}

// Raises a finished signature to the requested level. Each level includes the ones below it: a
// time stamp on the signature value, then certificates and revocation data, then an archive time
// stamp over all of that. Sign and CreateSignerEnd both end here.
DWORD XSECXAdES::AddUnsignedProperties(unsigned uHash, const XMLCh* pszDigestURI, const XMLCh* pszSignatureURI,
                                       const XMLCh* pszC14NURI, XAdESSignLevel level) {
  if (m_pDocument == nullptr || m_pSig == nullptr || m_pSignerCertificate == nullptr || m_pSignature == nullptr)
    return XML_EMPTY;
  if (uHash == 0 || pszDigestURI == nullptr || pszSignatureURI == nullptr || pszC14NURI == nullptr)
    return XML_BAD_PARAMETER;
  if (level != XAdESSignLevelBasic && level != XAdESSignLevelTimeStamp && level != XAdESSignLevelValidationData &&
      level != XAdESSignLevelArchive)
    return XML_UNSUPPORTED;
  // Runs for the basic level too: KeyInfo must hold a certificate matching the digest in the
  // signed properties, or the signing fails here.
  m_pSignerCertificateElement = FindSignerCertificate(m_pSignature, m_pSignedProperties);
  if (m_pSignerCertificateElement == nullptr) return XML_EMPTY;
  if (level == XAdESSignLevelBasic) return XML_OK;

  if (m_pQualifyingProperties == nullptr) return XML_EMPTY;
  m_pUnsignedProperties = NewElement(m_pDocument, nullptr, xades_UnsignedProperties);
  m_pQualifyingProperties->appendChild(m_pUnsignedProperties);
  m_pUnsignedSignatureProperties = NewElement(m_pDocument, nullptr, xades_UnsignedSignatureProperties);
  m_pUnsignedProperties->appendChild(m_pUnsignedSignatureProperties);
  // Validation data and everything above it need a factory of version 9 or later; a plain time
  // stamp does not. The >= tests rely on the level values rising from basic to archive.
  if (level >= XAdESSignLevelValidationData && m_pFactory->GetVersion() < 9) return XML_UNSUPPORTED;

  BYTE digest[256];
  const size_t cbDigest = SignatureTimeStampDigest(pszDigestURI, pszC14NURI, digest, sizeof digest);
  // A length of 0 stands for any failure in the digest: no SignatureValue, an unknown method or an
  // exception.
  if (cbDigest == 0) return XML_EMPTY;
  {
    Released<IXMLCAServices> services;
    if (DWORD r = m_pFactory->CreateCAServices(&services.p)) return r;
    FactoryText token(m_pFactory);
    Released<IXMLCertificate> authority;
    // The authority certificate is not used here; it is received so that its reference gets
    // released. The token is text that goes into the XML unchanged.
    DWORD r = services.p->GetTimeStamp(uHash, digest, (DWORD)cbDigest, m_pSignerCertificate, nullptr, nullptr,
                                       m_pSignerCertificate->GetKeyType(), &token.psz, &token.cch, &authority.p);
    if (r != XML_OK) return r;
    if (token.psz == nullptr) return XML_PROVIDER_FAILED;
    if ((r = AddSignatureTimeStamp(pszC14NURI, token.psz, token.cch))) return r;
  }
  // The archive stamp hashes the signature time stamp and the validation data, so both must be in
  // place before it is requested.
  if (level >= XAdESSignLevelValidationData)
    if (DWORD r = AddValidationData(m_pSignerCertificate, false, m_pUnsignedSignatureProperties)) return r;
  if (level == XAdESSignLevelArchive) return TimeStampArchive(uHash, pszDigestURI, pszC14NURI);
  return XML_OK;
}

DWORD XSECXAdES::AddSignatureTimeStamp(const XMLCh* pszC14NURI, const char* pszToken, size_t cchToken) {
  if (m_pUnsignedSignatureProperties == nullptr) return XML_EMPTY;
  ParserText token = ProviderText(pszToken, cchToken);
  if (!token) return XML_NO_MEMORY;
  char szRandom[33];
  MakeRandomId(szRandom);
  m_pSignatureTimeStamp = NewElement(m_pDocument, nullptr, xades_SignatureTimeStamp);
  m_pSignatureTimeStamp->setAttribute(Id, U16(std::string("TS-") + szRandom).c_str());
  m_pUnsignedSignatureProperties->appendChild(m_pSignatureTimeStamp);
  // Records the method used for the stamped digest, so that a verifier can repeat it. The caller
  // must pass the URI it gave to SignatureTimeStampDigest; a null URI leaves the element out.
  if (pszC14NURI != nullptr) {
    xc::DOMElement* pMethod = NewElement(m_pDocument, nullptr, ds_CanonicalizationMethod);
    pMethod->setAttribute(kAlgorithm, pszC14NURI);
    m_pSignatureTimeStamp->appendChild(pMethod);
  }
  xc::DOMElement* pToken = NewElement(m_pDocument, nullptr, xades_EncapsulatedTimeStamp, token.get());
  pToken->setAttribute(Id, U16(std::string("ETS-") + szRandom).c_str());
  m_pSignatureTimeStamp->appendChild(pToken);
  return XML_OK;
}

// Call this after the digest has been taken, with the same canonicalisation URI. That URI must not
// be null here: in TimeStampArchive, ArchiveTimeStampDigest has already refused a null one.
DWORD XSECXAdES::AddArchiveTimeStamp(const XMLCh* pszC14NURI, const char* pszToken, size_t cchToken) {
  if (m_pUnsignedSignatureProperties == nullptr) return XML_EMPTY;
  ParserText token = ProviderText(pszToken, cchToken);
  if (!token) return XML_NO_MEMORY;
  m_pArchiveTimeStamp = NewElement(m_pDocument, NsXAdES141, xadesv141_ArchiveTimeStamp);
  m_pUnsignedSignatureProperties->appendChild(m_pArchiveTimeStamp);
  xc::DOMElement* pMethod = NewElement(m_pDocument, nullptr, ds_CanonicalizationMethod);
  pMethod->setAttribute(kAlgorithm, pszC14NURI);
  m_pArchiveTimeStamp->appendChild(pMethod);
  m_pArchiveTimeStamp->appendChild(NewElement(m_pDocument, nullptr, xades_EncapsulatedTimeStamp, token.get()));
  return XML_OK;
}

DWORD XSECXAdES::AddValidationData(IXMLCertificate* pCertificate, bool bIncludeSelf, xc::DOMElement* pParent) {
  if (pParent == nullptr) return XML_EMPTY;
  // Set before the chain is walked, because AddCertificateChain compares its target list with this
  // member to avoid duplicates. Signing leaves the certificate itself out of the list, since
  // KeyInfo already carries it.
  m_pCertificateValues = NewElement(m_pDocument, NsXAdES132, xades_CertificateValues);
  pParent->appendChild(m_pCertificateValues);
  if (DWORD r = AddCertificateChain(pCertificate, bIncludeSelf, m_pCertificateValues)) return r;
  m_pRevocationValues = NewElement(m_pDocument, NsXAdES132, xades_RevocationValues);
  m_pOCSPValues = NewElement(m_pDocument, NsXAdES132, xades_OCSPValues);
  m_pRevocationValues->appendChild(m_pOCSPValues);
  pParent->appendChild(m_pRevocationValues);

  FactoryText response(m_pFactory);
  Released<IXMLCertificate> responder;
  {
    Released<IXMLCAServices> services;
    if (DWORD r = m_pFactory->CreateCAServices(&services.p)) return r;
    // The status is asked for pCertificate alone, not for its issuers, so one OCSP response is
    // stored.
    if (DWORD r = services.p->GetCertificateStatus(pCertificate, &response.psz, &response.cch, &responder.p)) return r;
  }
  if (response.psz == nullptr) return XML_PROVIDER_FAILED;
  // The responder's own certificate is included, since the walk above adds only the issuers of
  // pCertificate. Issuers common to both chains are written once, thanks to the duplicate test.
  if (responder.p != nullptr)
    if (DWORD r = AddCertificateChain(responder.p, true, m_pCertificateValues)) return r;
  ParserText text = ProviderText(response.psz, response.cch);
  if (!text) return XML_NO_MEMORY;
  m_pOCSPValues->appendChild(NewElement(m_pDocument, NsXAdES132, xades_EncapsulatedOCSPValue, text.get()));
  return XML_OK;
}

// Walks from the certificate to its issuers and lists each one not listed yet. For a signer S
// issued by A under a self-issued root R, without bIncludeSelf: step 0 skips S, step 1 adds A,
// step 2 adds R, and step 3 meets R again and stops.
DWORD XSECXAdES::AddCertificateChain(IXMLCertificate* pCertificate, bool bIncludeSelf, xc::DOMElement* pValues) {
  // Balances the Release in the holder, so the caller's reference is kept while the holder moves
  // up the chain.
  pCertificate->AddRef();
  Released<IXMLCertificate> current(pCertificate);
  ParserText currentText;
  for (int step = 0;; ++step) {
    FactoryText encoded(m_pFactory);
    if (DWORD r = current.p->GetEncoded(&encoded.psz, &encoded.cch)) return r;
    ParserText text = encoded.psz != nullptr ? ProviderText(encoded.psz, encoded.cch) : nullptr;
    if (!text) return XML_NO_MEMORY;
    // A self-issued certificate is its own issuer: the walk ends there.
    if (currentText && xc::XMLString::equals(currentText.get(), text.get())) return XML_OK;
    // Step 0 is the starting certificate. When pValues is a list other than m_pCertificateValues
    // both are searched; when they are the same, one search is enough.
    if ((bIncludeSelf || step > 0) && !HasChildWithText(pValues, text.get()) &&
        (m_pCertificateValues == pValues || !HasChildWithText(m_pCertificateValues, text.get())))
      pValues->appendChild(NewElement(m_pDocument, NsXAdES132, xades_EncapsulatedX509Certificate, text.get()));
    // Steps 0 to 15 look at 16 certificates at most. Reaching the limit counts as success, and the
    // chain simply ends there.
    if (step + 1 >= kMaxIssuerSteps) return XML_OK;
    IXMLCertificate* pIssuer = nullptr;
    const DWORD r = current.p->GetIssuerCertificate(&pIssuer);
    // "No more issuers" and a null issuer both end the chain as success. Other codes fail the
    // call, while certificates already added stay in the list.
    if (r == XML_END_OF_ENUM) return XML_OK;
    if (r != XML_OK) return r;
    if (pIssuer == nullptr) return XML_OK;
    // The holder gives up the current certificate and takes over the issuer's reference. The text
    // moves to currentText, so that the next step can tell whether the issuer is the same
    // certificate.
    current.p->Release();
    current.p = pIssuer;
    currentText = std::move(text);
  }
}

// Stamps the signature with all its properties so far. It saves the document, reads it into a
// second engine, takes the digest there, and adds the token to the live document.
DWORD XSECXAdES::TimeStampArchive(unsigned uHash, const XMLCh* pszDigestURI, const XMLCh* pszC14NURI) {
  BYTE* pbSaved = nullptr;
  uint64_t cbSaved = 0;
  if (DWORD r = Save(&pbSaved, &cbSaved)) return r;
  ParserBytes saved(pbSaved);
  BYTE digest[256];
  size_t cbDigest = 0;
  {
    // The digest is taken over the saved form, as a verifier reads it.
    XSECXAdES copy(m_pResolver, m_pFactory);
    // Reading the saved form back matters for the unsigned properties: in the live tree they were
    // made without a namespace, and parsing binds their prefix to one, which the look-ups in
    // ArchiveTimeStampDigest ask for.
    if (DWORD r = copy.Load(saved.get(), cbSaved, nullptr, true, nullptr)) return r;
    XAdESSignType type;
    if (DWORD r = copy.GetSignatureType(&type)) return r;
    uint64_t qwCount = 0;
    if (DWORD r = copy.GetSignaturesCount(&qwCount)) return r;
    if (qwCount == 0) return XML_EMPTY;
    if (DWORD r = copy.LoadSigner(qwCount - 1, nullptr, 0)) return r;
    cbDigest = copy.ArchiveTimeStampDigest(pszDigestURI, pszC14NURI, digest, sizeof digest);
  }
  if (cbDigest == 0) return XML_EMPTY;
  Released<IXMLCAServices> services;
  if (DWORD r = m_pFactory->CreateCAServices(&services.p)) return r;
  FactoryText token(m_pFactory);
  // Needs no authority certificate, hence the null last argument. The digest outlives the copy
  // because it was written to a local buffer.
  if (DWORD r = services.p->GetTimeStamp(uHash, digest, (DWORD)cbDigest, m_pSignerCertificate, nullptr, nullptr,
                                         m_pSignerCertificate->GetKeyType(), &token.psz, &token.cch, nullptr))
    return r;
  if (token.psz == nullptr) return XML_PROVIDER_FAILED;
  return AddArchiveTimeStamp(pszC14NURI, token.psz, token.cch);
}

size_t XSECXAdES::SignatureTimeStampDigest(const XMLCh* pszDigestURI, const XMLCh* pszC14NURI, BYTE* pbBuffer,
                                           size_t cbBuffer) {
  try {
    // The stamp covers the whole SignatureValue element in canonical form, tags included, and not
    // the decoded signature bytes. A null pszC14NURI is allowed here, unlike in
    // ArchiveTimeStampDigest.
    xc::DOMElement* pValue = FindChildElement(m_pSignature, "SignatureValue", kNsXMLSignature);
    std::unique_ptr<XSECCryptoHash> hash = HashOfURI(pszDigestURI);
    if (pValue == nullptr || !hash || !HashCanonical(*hash, pValue, pszC14NURI)) return 0;
    return FinishHash(*hash, pbBuffer, cbBuffer);
  } catch (...) {
    return 0;
  }
}

// Feeds one hash in a fixed order: referenced data, SignedInfo, SignatureValue and KeyInfo, the
// unsigned properties, then the remaining objects. A change in this order gives another digest,
// and stamps already issued would no longer match. Returns 0 on any failure.
size_t XSECXAdES::ArchiveTimeStampDigest(const XMLCh* pszDigestURI, const XMLCh* pszC14NURI, BYTE* pbBuffer,
                                         size_t cbBuffer) {
  if (m_pSig == nullptr || m_pSignature == nullptr || m_pUnsignedSignatureProperties == nullptr) return 0;
  C14NSettings settings;
  // Tests the URI before any reference is read; the settings themselves are not used here, as
  // HashCanonical looks them up again.
  if (pszC14NURI == nullptr || !EvalCanonicalizationMethod(pszC14NURI, settings)) return 0;
  try {
    std::unique_ptr<XSECCryptoHash> hash = HashOfURI(pszDigestURI);
    if (!hash) return 0;
    // The data of every reference after its transforms.
    DSIGReferenceList* pReferences = m_pSig->getReferenceList();
    for (DSIGReferenceList::size_type i = 0; pReferences != nullptr && i < pReferences->getSize(); ++i) {
      std::unique_ptr<XSECBinTXFMInputStream> stream(pReferences->item(i)->makeBinInputStream());
      if (!stream) return 0;
      XMLByte chunk[1024];
      for (XMLSize_t cb; (cb = stream->readBytes(chunk, sizeof chunk)) > 0;) hash->hash(chunk, (unsigned int)cb);
    }
    // These three must be present: a missing one makes the digest fail.
    for (const char* pszName : {"SignedInfo", "SignatureValue", "KeyInfo"}) {
      xc::DOMElement* p = FindChildElement(m_pSignature, pszName, kNsXMLSignature);
      if (p == nullptr || !HashCanonical(*hash, p, pszC14NURI)) return 0;
    }
    // These are optional, and a missing one is passed over. They are hashed in the order of this
    // list, not in the order they have in the document.
    for (const char* pszName : {"SignatureTimeStamp", "CounterSignature", "CompleteCertificateRefs",
                                "CompleteRevocationRefs", "AttributeCertificateRefs", "AttributeRevocationRefs",
                                "CertificateValues", "RevocationValues", "SigAndRefsTimeStamp", "RefsOnlyTimeStamp"})
      if (xc::DOMElement* p = FindChildElement(m_pUnsignedSignatureProperties, pszName, kNsXAdES132))
        if (!HashCanonical(*hash, p, pszC14NURI)) return 0;
    if (xc::DOMElement* p = FindChildElement(m_pUnsignedSignatureProperties, "TimeStampValidationData", kNsXAdES141))
      if (!HashCanonical(*hash, p, pszC14NURI)) return 0;
    // The object with the qualifying properties is left out: its unsigned part was hashed piece by
    // piece above and is also where the archive stamp itself will be put.
    for (xc::DOMElement* p = FindChildElement(m_pSignature, "Object", kNsXMLSignature); p != nullptr;
         p = FindNextSibling(p))
      if (FindChildElement(p, "QualifyingProperties", kNsXAdES132) == nullptr && !HashCanonical(*hash, p, pszC14NURI))
        return 0;
    return FinishHash(*hash, pbBuffer, cbBuffer);
  } catch (...) {
    return 0;
  }
}

// Finds the KeyInfo certificate that the signed properties name by digest, and returns its element
// or null. Other certificates in KeyInfo are passed over, so their order does not decide who the
// signer is.
xc::DOMElement* XSECXAdES::FindSignerCertificate(xc::DOMElement* pSignature, xc::DOMElement* pSignedProperties) {
  xc::DOMElement* pCertDigest = FindSigningCertDigest(pSignedProperties);
  xc::DOMElement* pMethod = FindChildElement(pCertDigest, "DigestMethod", kNsXMLSignature);
  xc::DOMElement* pValue = FindChildElement(pCertDigest, "DigestValue", kNsXMLSignature);
  if (pMethod == nullptr || pValue == nullptr || !pMethod->hasAttributes()) return nullptr;
  // getAttribute gives an empty string for a missing attribute, so the node is tested first to
  // tell the two apart.
  const XMLCh* pszURI = pMethod->getAttributeNode(kAlgorithm) != nullptr ? pMethod->getAttribute(kAlgorithm) : nullptr;
  if (pszURI == nullptr || XSECPlatformUtils::g_algorithmMapper->mapURIToHandler(pszURI) == nullptr) return nullptr;
  try {
    // A digest longer than the buffer is no digest of ours: refused, not cut.
    BYTE expected[4096 + 1];
    const size_t cbExpected = DecodeElementBase64(pValue, expected, sizeof expected);
    if (cbExpected == 0 || cbExpected > 4096) return nullptr;
    xc::DOMElement* pKeyInfo = FindChildElement(pSignature, "KeyInfo", kNsXMLSignature);
    xc::DOMElement* pData = FindChildElement(pKeyInfo, "X509Data", kNsXMLSignature);
    for (xc::DOMElement* p = FindChildElement(pData, "X509Certificate", kNsXMLSignature); p != nullptr;
         p = FindNextSibling(p)) {
      const XMLCh* pszValue = FirstChildText(p);
      if (pszValue == nullptr) continue;
      // Base64 shrinks when decoded, four characters to three bytes, so the text length leaves
      // room to spare: 1000 characters give at most 750 bytes for a buffer of 1004.
      std::vector<BYTE> der(xc::XMLString::stringLen(pszValue) + 4);
      const size_t cbDer = DecodeElementBase64(p, der.data(), der.size());
      std::unique_ptr<XSECCryptoHash> hash = HashOfURI(pszURI);
      if (!hash) return nullptr;
      hash->hash(der.data(), (unsigned int)cbDer);
      BYTE digest[256];
      // Lengths are compared first, so a shorter digest cannot match as the beginning of a longer
      // one and memcmp stays within both buffers.
      if (FinishHash(*hash, digest, sizeof digest) == cbExpected && memcmp(digest, expected, cbExpected) == 0) return p;
    }
  } catch (...) {
  }
  return nullptr;
}

// First half of two-step signing: builds the signature without a value and hands out the hash to
// be signed elsewhere. CreateSignerEnd later puts the value into the same signature, found by the
// id written to pszSignatureId.
DWORD XSECXAdES::CreateSignerBegin(IXMLCertificate* pSigner, DWORD dwHash, const XSECDataItems* pItems,
                                   XMLCh* pszSignatureId, BYTE** ppbToBeSigned, uint64_t* pcbToBeSigned) {
  if (pSigner == nullptr) return XML_BAD_PARAMETER;
  pSigner->AddRef();
  if (m_pSignerCertificate != nullptr) m_pSignerCertificate->Release();
  m_pSignerCertificate = pSigner;
  DWORD dwAlgorithm = 0;
  // dwHash is a selector of its own, not an XML_HASH value: 1 and 2 both mean SHA-256. Other
  // numbers are refused, but the certificate has already been taken over by then.
  switch (dwHash) {
    case 1:
    case 2: dwAlgorithm = XML_HASH_SHA256; break;
    case 3: dwAlgorithm = XML_HASH_GOST34311; break;
    case 4: dwAlgorithm = XML_HASH_DSTU7564_256; break;
    default: return XML_UNSUPPORTED;
  }
  const XMLCh* pszDigestURI = XSECDigestURI(dwAlgorithm);
  const XMLCh* pszSignatureURI = XSECSignatureURI(pSigner->GetKeyType(), dwAlgorithm);
  if (pszDigestURI == nullptr || pszSignatureURI == nullptr) return XML_UNSUPPORTED;
  return Guarded([&]() -> DWORD {
    if (DWORD r = BuildSignature(dwAlgorithm, pszDigestURI, pszSignatureURI, kExcC14N, pItems, pszSignatureId))
      return r;
    XSECCryptoKey* pKey = CertificateKey(pSigner);
    if (pKey == nullptr) return XML_EMPTY;
    // The certificate's public key is enough, as nothing is signed here.
    m_pSig->setSigningKey(pKey);
    unsigned char hash[256];
    // Fills in the digests of the references, then hashes SignedInfo. The bytes handed out are
    // that hash, not SignedInfo itself, so the signing side must not hash them again.
    const unsigned int cbHash = m_pSig->calculateSignedInfoAndReferenceHash(hash, sizeof hash);
    if (cbHash == 0) return XML_EMPTY;
    // Allocated by the engine's memory manager; the caller has to free it there.
    BYTE* pb = static_cast<BYTE*>(m_pMemoryManager->allocate(cbHash));
    memcpy(pb, hash, cbHash);
    if (ppbToBeSigned != nullptr) *ppbToBeSigned = pb;
    else m_pMemoryManager->deallocate(pb);
    if (pcbToBeSigned != nullptr) *pcbToBeSigned = cbHash;
    return XML_OK;
  });
}

// Second half of two-step signing: puts a value made elsewhere into the prepared signature, checks
// it with the signer's key, and then adds the properties of the level.
DWORD XSECXAdES::CreateSignerEnd(XAdESSignLevel level, const XMLCh* pszSignatureId, const BYTE* pbValue,
                                 uint64_t cbValue) {
  if (m_pDocument == nullptr) return XML_EMPTY;
  XAdESSignType type;
  // The type is not used. The call comes first because m_signatures is searched below and
  // BuildSignature does not add to it.
  if (DWORD r = GetSignatureType(&type)) return r;
  xc::DOMElement* pSignature = nullptr;
  if (pszSignatureId == nullptr) {
    // Without an id the choice must be unambiguous: exactly one signature in the document.
    if (m_signatures.size() != 1) return XML_EMPTY;
    pSignature = m_signatures[0];
  } else {
    for (xc::DOMElement* p : m_signatures)
      if (xc::XMLString::equals(p->getAttribute(Id), pszSignatureId)) {
        pSignature = p;
        break;
      }
    if (pSignature == nullptr) return XML_EMPTY;
  }
  // The upper limit keeps the cast to DWORD below from cutting the length.
  if (pbValue == nullptr || cbValue == 0 || cbValue > 0xFFFFFFFFu) return XML_BAD_PARAMETER;
  return Guarded([&]() -> DWORD {
    if (DWORD r = LoadSigner(pSignature, nullptr, 0)) return r;
    xc::DOMElement* pSignedInfo = FindChildElement(m_pSignature, "SignedInfo", kNsXMLSignature);
    if (pSignedInfo == nullptr) return XML_BAD_DATA;
    // The methods are read back from SignedInfo and not remembered from CreateSignerBegin, so the
    // time stamps follow what the signature itself names.
    const XMLCh* pszC14NURI = GetCanonicalizationAlgorithm(pSignedInfo);
    if (pszC14NURI == nullptr) pszC14NURI = kExcC14N;
    const XMLCh* pszSignatureURI = GetSignatureAlgorithm(pSignedInfo);
    if (pszSignatureURI == nullptr) return XML_EMPTY;
    std::unique_ptr<XSECCryptoKey> key(CertificateKey(m_pSignerCertificate));
    unsigned uHashType = 0;
    // Gives the hash type that belongs to the signature method and this key. It is mapped back to
    // an XML_HASH value, so the time stamps use the same hash as the signature.
    if (!key || !XSECEvalSignatureMethod(pszSignatureURI, key.get(), uHashType)) return XML_EMPTY;
    const DWORD dwAlgorithm = XMLHashTypeFromXSEC(uHashType);
    const XMLCh* pszDigestURI = XSECDigestURI(dwAlgorithm);
    if (pszDigestURI == nullptr) return XML_UNSUPPORTED;
    xc::DOMElement* pValue = FindChildElement(m_pSignature, "SignatureValue", kNsXMLSignature);
    if (pValue == nullptr) return XML_EMPTY;
    ParserText text;
    if (EncodeBase64ToXMLCh(m_pFactory, pbValue, (DWORD)cbValue, &text) != XML_OK || !text) return XML_NO_MEMORY;
    // An existing text node is reused, so the new value replaces the text there instead of being
    // added after it.
    xc::DOMNode* pText = pValue->getFirstChild();
    while (pText != nullptr && pText->getNodeType() != xc::DOMNode::TEXT_NODE) pText = pText->getNextSibling();
    if (pText != nullptr) pText->setNodeValue(text.get());
    else pValue->appendChild(m_pDocument->createTextNode(text.get()));
    // A value made elsewhere must answer the prepared hash with the
    // signer's key before it is kept.
    if (DWORD r = CheckSignatureValue()) return r;
    return AddUnsignedProperties(dwAlgorithm, pszDigestURI, pszSignatureURI, pszC14NURI, level);
  });
}

// Checks the value over SignedInfo with the certificate the signed properties name.
// CreateSignerEnd calls it before requesting any time stamp, so a wrong value costs no request.
DWORD XSECXAdES::CheckSignatureValue() {
  xc::DOMElement* pCertificate = FindSignerCertificate(m_pSignature, m_pSignedProperties);
  if (pCertificate == nullptr) return XML_BAD_DATA;
  // A second signature object over the same elements, so that load() reads the value just written
  // and m_pSig keeps its own state. The guard below releases it on each way out, exceptions
  // included.
  DSIGSignature* pCheck = m_pProvider->newSignatureFromDOM(m_pDocument, m_pSignature);
  if (pCheck == nullptr) return XML_NO_MEMORY;
  struct Release {
    XSECProvider* p;
    DSIGSignature* s;
    ~Release() { p->releaseSignature(s); }
  } release{m_pProvider.get(), pCheck};
  // The same settings as in BuildSignature, made before load(), so that references resolve here as
  // they did when the hash was prepared.
  pCheck->setIdByAttributeName(false);
  if (m_pResolver != nullptr) SetUpSignature(pCheck, m_pResolver);
  pCheck->load();
  XSECKeyInfoResolverImpl resolver(m_pFactory, pCertificate);
  pCheck->setKeyInfoResolver(&resolver);
  // Verifies the signature value alone. The reference digests are not recomputed, so detached data
  // need not be at hand.
  return pCheck->verifySignatureOnly() ? (DWORD)XML_OK : (DWORD)XML_INVALID_SIGNATURE;
}
