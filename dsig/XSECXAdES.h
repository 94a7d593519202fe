#ifndef OVDSIG_XSECXADES_H
#define OVDSIG_XSECXADES_H

// The XAdES engine: one object works on one DOM document for the length of
// one operation. It builds a ds:Signature with XAdES qualifying properties
// (signing in XSECXAdES.cpp), or reads, checks and describes the
// signatures of a document (XSECXAdESVerify.cpp). It has no cryptography of
// its own: keys, hashes, time stamps, OCSP answers and certificates come
// from the provider factory's objects, through the crypto bridge.

#include <cstdint>
#include <memory>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xsec/framework/XSECURIResolver.hpp>

#include "XMLText.h"
#include "XSECDataItem.h"
#include "ovdsig/XMLProviders.h"
#include "winport.h"

namespace xc = XERCES_CPP_NAMESPACE;

class DSIGSignature;
class DSIGKeyInfoX509;
class XSECProvider;

// Where the signed data lies. 0 until a loaded document's type is known.
enum XAdESSignType : uint64_t {
  XAdESSignTypeUnknown = 0,
  XAdESSignTypeDetached = 1,
  XAdESSignTypeEnveloping = 2,
  XAdESSignTypeEnveloped = 3,
};

// What the unsigned properties hold: nothing (B-B), a signature time stamp
// (B-T), validation data besides (B-LT), an archive time stamp besides
// (B-LTA). Signing takes these four values only.
enum XAdESSignLevel : uint64_t {
  XAdESSignLevelBasic = 1,
  XAdESSignLevelTimeStamp = 4,
  XAdESSignLevelValidationData = 16,
  XAdESSignLevelArchive = 32,
};

using XSECDataItems = std::vector<std::unique_ptr<XSECDataItem>>;

// XAdESParseDocument parses XML bytes from memory with namespaces on; with
// bSchemas the embedded XML Signature and XAdES schemas serve the parse
// (never validating). 0 with a new document the caller owns, 5 for a parse
// error, 6 when no input source can be made.
DWORD XAdESParseDocument(const BYTE* pbXML, uint64_t cbXML, bool bSchemas, xc::DOMDocument** ppDocument);
// XAdESSerializeDocument writes a document as UTF-8 into a buffer of the
// parser's memory manager (freed when there is no out pointer); 4 for no
// document or a failed write, 6 without memory.
DWORD XAdESSerializeDocument(xc::DOMDocument* pDocument, BYTE** ppbData, uint64_t* pcbData);

// Characters of a signature id ("id-" and 32 hexadecimal characters) with
// its NUL: the size of CreateSignerBegin's identifier buffer.
constexpr size_t kXAdESSignatureIdChars = 36;

class XSECXAdES {
 public:
  // Neither the resolver (may be null) nor the factory is owned.
  XSECXAdES(XSECURIResolver* pResolver, IXMLCryptoProviderFactory* pFactory);
  virtual ~XSECXAdES();
  XSECXAdES(const XSECXAdES&) = delete;
  XSECXAdES& operator=(const XSECXAdES&) = delete;

  // Signing side (XSECXAdES.cpp).

  // Create starts a signature document of a type: a new empty one for
  // detached and enveloping signatures, the parsed XML for enveloped ones,
  // or the document given (owned when bOwned).
  DWORD Create(XAdESSignType type, const BYTE* pbXML, uint64_t cbXML, xc::DOMDocument* pDocument, bool bOwned);
  // SetDocument releases an owned previous document, keeps this one and
  // resets the signature state.
  DWORD SetDocument(xc::DOMDocument* pDocument, bool bOwned, xc::DOMNode* pSignaturesParent);
  // Save serialises the document as UTF-8 into a buffer of the parser's
  // memory manager (no terminating NUL).
  DWORD Save(BYTE** ppbData, uint64_t* pcbData);
  // Sign signs the items (or the document itself, enveloped, with none)
  // with the key and adds the unsigned properties of the level.
  DWORD Sign(IXMLPrivateKey* pKey, const XSECDataItems* pItems, XAdESSignLevel level);
  // CreateSignerBegin builds the signature for the signer's certificate
  // with an empty value and hands out the hash of its canonical
  // ds:SignedInfo; the signature id goes to the buffer (at least
  // kXAdESSignatureIdChars units) when one is given.
  DWORD CreateSignerBegin(IXMLCertificate* pSigner, DWORD dwHash, const XSECDataItems* pItems,
                          XMLCh* pszSignatureId, BYTE** ppbToBeSigned, uint64_t* pcbToBeSigned);
  // CreateSignerEnd, on a loaded document: puts the value made elsewhere
  // into the signature of that id (the only one without an id) and adds the
  // unsigned properties of the level.
  DWORD CreateSignerEnd(XAdESSignLevel level, const XMLCh* pszSignatureId, const BYTE* pbValue, uint64_t cbValue);
  // Reset forgets the signatures of the document and the current signer.
  void Reset();

  // Reading side (XSECXAdESVerify.cpp).

  // Load parses the bytes (unless a document is given) with the embedded
  // schemas, never validating, and sets the document.
  DWORD Load(const BYTE* pbXML, uint64_t cbXML, xc::DOMDocument* pDocument, bool bOwned,
             xc::DOMNode* pSignaturesParent);
  DWORD GetSignatureType(XAdESSignType* pType);
  DWORD GetSignaturesCount(uint64_t* pqwCount);
  // GetReference: the data an enveloped or enveloping signature covers.
  DWORD GetReference(const XMLCh* pszName, BYTE** ppbData, uint64_t* pcbData);
  // Verify checks one signer and hands its store out with a new reference.
  DWORD Verify(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner, uint64_t qwFlags,
               IXMLSignatureStore** ppStore);
  DWORD GetSignerStore(uint64_t qwSigner, IXMLSignatureStore** ppStore);
  // LoadSigner reads one signer into the engine and fills its store.
  DWORD LoadSigner(xc::DOMElement* pSignature, const BYTE* pbTrusted, uint64_t cbTrusted);
  DWORD LoadSigner(uint64_t qwSigner, const BYTE* pbTrusted, uint64_t cbTrusted);

  // What the signing side shares with the reading side (XSECXAdES.cpp).

  // FindSignerCertificate: the ds:X509Certificate of the key info that
  // matches the signing certificate's CertDigest under the signed
  // properties, or null.
  xc::DOMElement* FindSignerCertificate(xc::DOMElement* pSignature, xc::DOMElement* pSignedProperties);
  // The digests the two time stamps cover, written into the buffer; 0 on
  // any failure.
  size_t SignatureTimeStampDigest(const XMLCh* pszDigestURI, const XMLCh* pszC14NURI, BYTE* pbBuffer,
                                  size_t cbBuffer);
  size_t ArchiveTimeStampDigest(const XMLCh* pszDigestURI, const XMLCh* pszC14NURI, BYTE* pbBuffer,
                                size_t cbBuffer);

  xc::DOMDocument* GetDocument() const { return m_pDocument; }

 private:
  // Signing steps (XSECXAdES.cpp).
  DWORD BuildSignature(unsigned uHash, const XMLCh* pszDigestURI, const XMLCh* pszSignatureURI,
                       const XMLCh* pszC14NURI, const XSECDataItems* pItems, XMLCh* pszSignatureId);
  DWORD AddCertificateElement(xc::DOMElement* pParent, IXMLCertificate* pCertificate, unsigned uHash);
  DWORD AddDataReference(const XSECDataItem& item, const char* pszSuffix, const XMLCh* pszDigestURI,
                         const XMLCh* pszC14NURI);
  DWORD AddUnsignedProperties(unsigned uHash, const XMLCh* pszDigestURI, const XMLCh* pszSignatureURI,
                              const XMLCh* pszC14NURI, XAdESSignLevel level);
  DWORD AddSignatureTimeStamp(const XMLCh* pszC14NURI, const char* pszToken, size_t cchToken);
  DWORD AddArchiveTimeStamp(const XMLCh* pszC14NURI, const char* pszToken, size_t cchToken);
  DWORD AddValidationData(IXMLCertificate* pCertificate, bool bIncludeSelf, xc::DOMElement* pParent);
  DWORD AddCertificateChain(IXMLCertificate* pCertificate, bool bIncludeSelf, xc::DOMElement* pValues);
  DWORD TimeStampArchive(unsigned uHash, const XMLCh* pszDigestURI, const XMLCh* pszC14NURI);
  // CheckSignatureValue: 0 when the current signature's value verifies
  // over its ds:SignedInfo with the signer's certificate, else 9.
  DWORD CheckSignatureValue();

  // Reading steps (XSECXAdESVerify.cpp).
  DWORD DetermineSignatureType();
  DWORD FillSignatureStore(const BYTE* pbTrusted, uint64_t cbTrusted);
  DWORD CheckArchiveTimeStamp();
  DWORD CheckSignatureTimeStamp();

  // 1, 2: not owned.
  XSECURIResolver* m_pResolver;
  IXMLCryptoProviderFactory* m_pFactory;
  // 3
  xc::DOMDocument* m_pDocument = nullptr;
  bool m_bOwnsDocument = false;
  // 4: the signatures are its children; null searches the whole document.
  xc::DOMNode* m_pSignaturesParent = nullptr;
  // 5, 6, 7
  std::vector<xc::DOMElement*> m_signatures;
  xc::DOMElement* m_pSignature = nullptr;
  xc::DOMElement* m_pSignerCertificateElement = nullptr;
  // 8
  xc::DOMElement* m_pQualifyingProperties = nullptr;
  xc::DOMElement* m_pSignedProperties = nullptr;
  xc::DOMElement* m_pSignedSignatureProperties = nullptr;
  xc::DOMElement* m_pSignedDataObjectProperties = nullptr;
  xc::DOMElement* m_pUnsignedProperties = nullptr;
  xc::DOMElement* m_pUnsignedSignatureProperties = nullptr;
  // 9
  xc::DOMElement* m_pSignatureTimeStamp = nullptr;
  xc::DOMElement* m_pCertificateValues = nullptr;
  xc::DOMElement* m_pRevocationValues = nullptr;
  xc::DOMElement* m_pOCSPValues = nullptr;
  xc::DOMElement* m_pArchiveTimeStamp = nullptr;
  // 10
  XAdESSignType m_type = XAdESSignTypeUnknown;
  // 11, 12: made and released through field 13.
  DSIGSignature* m_pSig = nullptr;
  DSIGKeyInfoX509* m_pKeyInfo = nullptr;
  // 13
  std::unique_ptr<XSECProvider> m_pProvider;
  // 14: one reference held.
  IXMLCertificate* m_pSignerCertificate = nullptr;
  // 15: UTC.
  SYSTEMTIME m_signingTime{};
  // 16 to 20: Base64 texts and reference names.
  ParserText8 m_signatureTimeStamp;
  std::vector<ParserText8> m_certificateValues;
  std::vector<ParserText8> m_revocationValues;
  std::vector<ParserText> m_referenceNames;
  ParserText8 m_archiveTimeStamp;
  // 21: one reference held.
  IXMLSignatureStore* m_pStore = nullptr;
  // 22
  xc::MemoryManager* m_pMemoryManager;
};

#endif
