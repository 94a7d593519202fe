// The reading side of the XAdES engine: loading a signed document, typing
// its signatures, reading one signer into a signature store, verifying it
// and handing back the data it covers.
//
// A signature is read only where it binds what it says: its signed
// properties must be its own (under its ds:Object and qualifying properties
// aimed at its Id), its same-document references must reach its own
// ds:Object children, and a document with one id on two elements is
// refused. Otherwise a signed element could be moved or copied and another
// read in its place.

#include <cstring>
#include <memory>

#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGKeyInfoList.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "URIEscaping.h"
#include "XAdESDOM.h"
#include "XML.h"
#include "XMLNames.h"
#include "XSECCryptoProviderImpl.h"
#include "XSECSignatureSetup.h"
#include "XSECXAdES.h"

namespace {

// Digests and decoded digest values are read into buffers of this size.
constexpr size_t kDigestBuffer = 4096;

// Keeps an absent attribute (null) apart from an empty one (""). The callers need the difference:
// URI="" means the whole document, while a reference without a URI is skipped. The text belongs to
// the DOM.
const XMLCh* AttributeValue(const xc::DOMElement* pElement, const XMLCh* pszName) {
  if (pElement == nullptr || !pElement->hasAttributes()) return nullptr;
  const xc::DOMAttr* pAttr = pElement->getAttributeNode(pszName);
  return pAttr != nullptr ? pAttr->getValue() : nullptr;
}

// Takes null and nodes that are not elements, so callers can pass the result of getParentNode
// straight in.
bool IsNamed(const xc::DOMNode* pNode, const char* pszLocalName, const char* pszNamespace) {
  return pNode != nullptr && pNode->getNodeType() == xc::DOMNode::ELEMENT_NODE &&
         EqualsASCII(pNode->getNamespaceURI(), pszNamespace) && EqualsASCII(pNode->getLocalName(), pszLocalName);
}

// The element a "#id" URI names, or null for any other URI.
xc::DOMElement* ElementOfFragment(xc::DOMDocument* pDocument, const XMLCh* pszURI) {
  // The length test comes first: it refuses null, "" and a bare "#", so reading the first
  // character is sound.
  if (pDocument == nullptr || xc::XMLString::stringLen(pszURI) < 2 || pszURI[0] != u'#') return nullptr;
  // Finds only ids the DOM knows about, which is why Load registers the id attributes before
  // anything is read.
  return pDocument->getElementById(pszURI + 1);
}

// A ds:Object that is a child of this signature.
bool IsObjectOf(const xc::DOMElement* pElement, const xc::DOMElement* pSignature) {
  // Only a direct child counts; an Object nested deeper, or one of another signature, is refused.
  // IsNamed runs first, so a null element ends here.
  return IsNamed(pElement, "Object", kNsXMLSignature) && pElement->getParentNode() == pSignature;
}

// The signed properties belong to this signature: their parent is
// QualifyingProperties aimed at "#" and the signature's Id, inside one of
// the signature's own ds:Object children.
bool AreOwnSignedProperties(const xc::DOMElement* pSignedProperties, const xc::DOMElement* pSignature) {
  if (!IsNamed(pSignedProperties, "SignedProperties", kNsXAdES132)) return false;
  const xc::DOMNode* pQualifying = pSignedProperties->getParentNode();
  if (!IsNamed(pQualifying, "QualifyingProperties", kNsXAdES132)) return false;
  // The cast only changes the pointer type. The parent may be null or a document node, and IsNamed
  // inside IsObjectOf turns both down before anything else is asked of it.
  if (!IsObjectOf(static_cast<const xc::DOMElement*>(pQualifying->getParentNode()), pSignature)) return false;
  const XMLCh* pszId = AttributeValue(pSignature, xmlnames::Id);
  const XMLCh* pszTarget = AttributeValue(static_cast<const xc::DOMElement*>(pQualifying), xmlnames::Target);
  // With Id "id-7" the Target must be exactly "#id-7". A signature without an Id, or with an empty
  // one, cannot own signed properties.
  if (pszId == nullptr || *pszId == 0 || pszTarget == nullptr || pszTarget[0] != u'#') return false;
  return xc::XMLString::equals(pszTarget + 1, pszId);
}

// The first child text as 8-bit (ASCII for Base64) text, or null.
ParserText8 FirstChildText8(const xc::DOMNode* pElement) {
  const XMLCh* pszValue = FirstChildText(pElement);
  return pszValue != nullptr ? TranscodeFromXMLCh(pszValue, kCodePageUTF8) : nullptr;
}

// Releases a store on every path but the one that keeps it.
struct StoreRelease {
  void operator()(IXMLSignatureStore* p) const { p->Release(); }
};
using StoreHolder = std::unique_ptr<IXMLSignatureStore, StoreRelease>;

struct DocumentRelease {
  void operator()(xc::DOMDocument* p) const { p->release(); }
};

}  // namespace

DWORD XSECXAdES::Load(const BYTE* pbXML, uint64_t cbXML, xc::DOMDocument* pDocument, bool bOwned,
                      xc::DOMNode* pSignaturesParent) {
  if (pDocument == nullptr) {
    if (pbXML == nullptr) return XML_BAD_DATA;
    // The parsed document belongs to the engine whatever the caller passed as bOwned, because
    // nobody else holds a pointer to it.
    DWORD dwResult = XAdESParseDocument(pbXML, cbXML, true, &pDocument);
    if (dwResult != XML_OK) return dwResult;
    bOwned = true;
  }
  // DetermineSignatureType returns at once while a type is set, so a type left over here would be
  // taken for the new document's.
  m_type = XAdESSignTypeUnknown;
  SetDocument(pDocument, bOwned, pSignaturesParent);
  // Ids are made known by name (the schemas are not validated against,
  // so their ID types are not applied); one id on two elements would let a
  // reference reach an element other than the one read, and such a
  // document is not kept for reading.
  if (RegisterIdAttributes(pDocument) == 0) return XML_OK;
  // This drops the document just set. One passed with bOwned is released here, so the caller must
  // not use it after this XML_BAD_DATA; one not owned stays with the caller.
  SetDocument(nullptr, false, nullptr);
  return XML_BAD_DATA;
}

// Lists the signatures and derives one type that the data references of all of them must share.
// The result is kept in m_type, so later calls cost nothing until another document is loaded.
DWORD XSECXAdES::DetermineSignatureType() {
  if (m_pDocument == nullptr) return XML_EMPTY;
  if (m_type != XAdESSignTypeUnknown) return XML_OK;
  // An earlier run that failed part way may have left entries in the list.
  m_signatures.clear();
  if (m_pSignaturesParent != nullptr) {
    for (xc::DOMElement* p = FindSignature(m_pSignaturesParent); p != nullptr; p = FindNextSibling(p))
      m_signatures.push_back(p);
  } else {
    xc::DOMNodeList* pList = m_pDocument->getElementsByTagNameNS(u"http://www.w3.org/2000/09/xmldsig#", u"Signature");
    for (XMLSize_t i = 0; pList != nullptr && i < pList->getLength(); ++i)
      m_signatures.push_back(static_cast<xc::DOMElement*>(pList->item(i)));
  }
  // A document without signatures gives XML_NO_TIME_VALUE, which callers can tell from XML_EMPTY,
  // the answer when there is no document.
  if (m_signatures.empty()) return XML_NO_TIME_VALUE;
  XAdESSignType type = XAdESSignTypeUnknown;
  for (xc::DOMElement* pSignature : m_signatures) {
    xc::DOMElement* pReference = FindFirstReference(pSignature);
    if (pReference == nullptr) return XML_BAD_DATA;
    for (; pReference != nullptr; pReference = FindNextSibling(pReference)) {
      // The reference to the signed properties is present beside the data and says nothing about
      // where the data lies, so it takes no part in the type.
      if (IsSignedPropertiesReference(pReference) || !pReference->hasAttributes()) continue;
      const XMLCh* pszURI = AttributeValue(pReference, u"URI");
      if (pszURI == nullptr) continue;
      // Detached is what remains when the URI is neither empty nor an Object of this signature. A
      // "#id" that reaches some other element is therefore typed detached here, but LoadSigner
      // refuses it later.
      XAdESSignType here = XAdESSignTypeDetached;
      if (*pszURI == 0) {
        here = XAdESSignTypeEnveloped;
      } else if (xc::XMLString::equals(AttributeValue(pReference, xmlnames::Type), xmlnames::TypeXMLSignatureObject)) {
        // Enveloping data is an Object of this very signature: one elsewhere
        // in the document does not make it enveloping.
        if (IsObjectOf(ElementOfFragment(m_pDocument, pszURI), pSignature)) here = XAdESSignTypeEnveloping;
      }
      // The type is carried across signatures as well as references: a URI "" (3) followed by
      // "a.txt" (1) in the same document ends in XML_BAD_DATA.
      if (type != XAdESSignTypeUnknown && here != type) return XML_BAD_DATA;
      type = here;
    }
  }
  // Set only after every reference agreed, so a refused document is examined again on the next
  // call.
  m_type = type;
  return XML_OK;
}

DWORD XSECXAdES::GetSignatureType(XAdESSignType* pType) {
  DWORD dwResult = DetermineSignatureType();
  if (dwResult == XML_OK && pType != nullptr) *pType = m_type;
  return dwResult;
}

DWORD XSECXAdES::GetSignaturesCount(uint64_t* pqwCount) {
  DWORD dwResult = DetermineSignatureType();
  if (dwResult == XML_OK && pqwCount != nullptr) *pqwCount = m_signatures.size();
  return dwResult;
}

DWORD XSECXAdES::LoadSigner(uint64_t qwSigner, const BYTE* pbTrusted, uint64_t cbTrusted) {
  // Signers count from 0: with two signatures, 2 already gives XML_EMPTY. The list comes from
  // DetermineSignatureType, which Verify and GetSignerStore call first.
  if (qwSigner >= m_signatures.size()) return XML_EMPTY;
  return LoadSigner(m_signatures[qwSigner], pbTrusted, cbTrusted);
}

// Reads one signature into the fields and ends by building its store. Fields are replaced step by
// step, so after a failure they may mix two signers; use them only after XML_OK.
DWORD XSECXAdES::LoadSigner(xc::DOMElement* pSignature, const BYTE* pbTrusted, uint64_t cbTrusted) {
  // 1, 2: the signature object over the element.
  if (pSignature == nullptr) return XML_EMPTY;
  m_pSignature = pSignature;
  // The provider made the signature object, so it must also release it; the DOM element underneath
  // stays.
  if (m_pSig != nullptr) m_pProvider->releaseSignature(m_pSig);
  m_pSig = m_pProvider->newSignatureFromDOM(m_pDocument, pSignature);
  if (m_pSig == nullptr) return XML_NO_MEMORY;
  // Without a resolver the signature is still told not to look for ids by attribute name, so "#id"
  // references go through the ids known to the DOM, as getElementById does in this code.
  if (m_pResolver != nullptr)
    SetUpSignature(m_pSig, m_pResolver);
  else
    m_pSig->setIdByAttributeName(false);
  // Reads the references and key info out of the DOM; the key info list below and verify() work on
  // what this loads.
  m_pSig->load();
  // Enveloping Objects are read by the Base64 transform as their text.
  UseNodeTextBase64(m_pSig);

  // 3: the signed properties, which must be this signature's own.
  m_pSignedProperties = FindSignedProperties(pSignature);
  if (m_pSignedProperties == nullptr || !AreOwnSignedProperties(m_pSignedProperties, pSignature))
    return XML_BAD_DATA;
  // The cast holds because AreOwnSignedProperties has just checked that the parent is a
  // QualifyingProperties element.
  m_pQualifyingProperties = static_cast<xc::DOMElement*>(m_pSignedProperties->getParentNode());
  m_pSignedSignatureProperties = FindChildElement(m_pSignedProperties, "SignedSignatureProperties", kNsXAdES132);
  if (m_pSignedSignatureProperties == nullptr) return XML_BAD_DATA;
  // Optional, unlike SignedSignatureProperties: it may stay null.
  m_pSignedDataObjectProperties = FindChildElement(m_pSignedProperties, "SignedDataObjectProperties", kNsXAdES132);

  // Same-document data references reach only this signature's Objects.
  xc::DOMElement* pFirstReference = FindFirstReference(pSignature);
  if (pFirstReference == nullptr) return XML_BAD_DATA;
  for (xc::DOMElement* p = pFirstReference; p != nullptr; p = FindNextSibling(p)) {
    if (IsSignedPropertiesReference(p)) continue;
    const XMLCh* pszURI = AttributeValue(p, u"URI");
    // Other URIs pass: "" stands for the document itself, and a name such as "a.txt" is left to
    // the resolver. "#obj-1" passes only if that id sits on a ds:Object directly under this
    // signature.
    if (pszURI != nullptr && pszURI[0] == u'#' && !IsObjectOf(ElementOfFragment(m_pDocument, pszURI), pSignature))
      return XML_BAD_DATA;
  }

  // 4: the signer's certificate, the key-info certificate its digest names.
  m_pSignerCertificateElement = FindSignerCertificate(pSignature, m_pSignedProperties);
  if (m_pSignerCertificateElement == nullptr) return XML_BAD_DATA;
  ParserText8 signerText = FirstChildText8(m_pSignerCertificateElement);
  if (!signerText) return XML_BAD_DATA;
  IXMLCertificate* pCertificate = nullptr;
  DWORD dwResult = m_pFactory->CreateCertificate(&pCertificate);
  if (dwResult != XML_OK) return dwResult;
  if (pCertificate == nullptr) return XML_PROVIDER_FAILED;
  dwResult = pCertificate->Load(signerText.get(), (DWORD)strlen(signerText.get()));
  // Until the load succeeds the new certificate is held by the local pointer alone, so this path
  // has to release it.
  if (dwResult != XML_OK) {
    pCertificate->Release();
    return dwResult;
  }
  // The previous signer's certificate goes only once its successor has loaded, so the field holds
  // a valid reference throughout.
  if (m_pSignerCertificate != nullptr) m_pSignerCertificate->Release();
  m_pSignerCertificate = pCertificate;

  // 5: the key is taken from that certificate element, whatever comes
  // first in the key info.
  XSECKeyInfoResolverImpl resolver(m_pFactory, m_pSignerCertificateElement);
  // The signature keeps its own clone of the resolver, so this local object may go out of scope
  // before verify() asks for the key.
  m_pSig->setKeyInfoResolver(&resolver);

  // 6: the other key-info certificates are certificate values.
  m_certificateValues.clear();
  // One engine can read several signers in turn; without clearing, the values of the previous one
  // would reach the next store.
  m_revocationValues.clear();
  m_referenceNames.clear();
  DSIGKeyInfoList* pKeyInfos = m_pSig->getKeyInfoList();
  if (pKeyInfos == nullptr || pKeyInfos->isEmpty()) return XML_BAD_DATA;
  m_pKeyInfo = nullptr;
  // Stops at the first X509 key info; certificates in later ones are not collected.
  for (DSIGKeyInfoList::size_type i = 0; i < pKeyInfos->getSize() && m_pKeyInfo == nullptr; ++i)
    if (pKeyInfos->item(i)->getKeyInfoType() == DSIGKeyInfo::KEYINFO_X509)
      m_pKeyInfo = static_cast<DSIGKeyInfoX509*>(pKeyInfos->item(i));
  if (m_pKeyInfo == nullptr) return XML_BAD_DATA;
  for (int i = 0; i < m_pKeyInfo->getCertificateListSize(); ++i) {
    ParserText8 text = TranscodeFromXMLCh(m_pKeyInfo->getCertificateItem(i), kCodePageUTF8);
    if (!text) return XML_BAD_DATA;
    // The Base64 texts are compared, not the decoded certificates: a copy of the signer's
    // certificate with other line breaks stays in the list as a certificate value.
    if (strcmp(text.get(), signerText.get()) != 0) m_certificateValues.push_back(std::move(text));
  }

  // 7: the signing time.
  if (!ReadDateTime(FindChildElement(m_pSignedSignatureProperties, "SigningTime", kNsXAdES132), &m_signingTime))
    return XML_BAD_DATA;

  // 8 to 11, 13: the unsigned properties, each optional.
  m_pUnsignedProperties = FindChildElement(m_pQualifyingProperties, "UnsignedProperties", kNsXAdES132);
  m_pUnsignedSignatureProperties = nullptr;
  // These pointers must not survive from the previous signer, since FillSignatureStore derives the
  // level from them.
  m_pSignatureTimeStamp = m_pCertificateValues = m_pRevocationValues = m_pOCSPValues = m_pArchiveTimeStamp = nullptr;
  m_signatureTimeStamp.reset();
  m_archiveTimeStamp.reset();
  if (m_pUnsignedProperties != nullptr) {
    m_pUnsignedSignatureProperties =
        FindChildElement(m_pUnsignedProperties, "UnsignedSignatureProperties", kNsXAdES132);
    // The outer element is optional, but once present it must hold UnsignedSignatureProperties.
    if (m_pUnsignedSignatureProperties == nullptr) return XML_BAD_DATA;
    m_pSignatureTimeStamp = FindChildElement(m_pUnsignedSignatureProperties, "SignatureTimeStamp", kNsXAdES132);
    if (m_pSignatureTimeStamp != nullptr) {
      m_signatureTimeStamp = FirstChildText8(FindEncapsulatedTimeStamp(m_pSignatureTimeStamp));
      // A time stamp element without text is an error. Treating it as absent would quietly lower
      // the level and skip its check in Verify.
      if (!m_signatureTimeStamp) return XML_BAD_DATA;
    }
    m_pCertificateValues = FindChildElement(m_pUnsignedSignatureProperties, "CertificateValues", kNsXAdES132);
    for (xc::DOMElement* p = FindChildElement(m_pCertificateValues, "EncapsulatedX509Certificate", kNsXAdES132);
         p != nullptr; p = FindNextSibling(p)) {
      ParserText8 text = FirstChildText8(p);
      if (!text) return XML_BAD_DATA;
      // Appended after the certificates from the key info, so the store receives both kinds
      // through one list.
      m_certificateValues.push_back(std::move(text));
    }
    m_pRevocationValues = FindChildElement(m_pUnsignedSignatureProperties, "RevocationValues", kNsXAdES132);
    // RevocationValues may be absent, so this lookup and the next rely on FindChildElement
    // accepting a null parent.
    m_pOCSPValues = FindChildElement(m_pRevocationValues, "OCSPValues", kNsXAdES132);
    for (xc::DOMElement* p = FindChildElement(m_pOCSPValues, "EncapsulatedOCSPValue", kNsXAdES132); p != nullptr;
         p = FindNextSibling(p)) {
      ParserText8 text = FirstChildText8(p);
      if (!text) return XML_BAD_DATA;
      m_revocationValues.push_back(std::move(text));
    }
    // This element is looked up in the XAdES 1.4.1 namespace, while the other properties read here
    // are in 1.3.2.
    m_pArchiveTimeStamp = FindChildElement(m_pUnsignedSignatureProperties, "ArchiveTimeStamp", kNsXAdES141);
    if (m_pArchiveTimeStamp != nullptr) {
      m_archiveTimeStamp = FirstChildText8(FindEncapsulatedTimeStamp(m_pArchiveTimeStamp));
      if (!m_archiveTimeStamp) return XML_BAD_DATA;
    }
  }

  // 12: the names of the data references, unescaped.
  for (xc::DOMElement* p = pFirstReference; p != nullptr; p = FindNextSibling(p)) {
    if (IsSignedPropertiesReference(p) || !p->hasAttributes()) continue;
    const XMLCh* pszURI = AttributeValue(p, u"URI");
    if (pszURI == nullptr) continue;
    ParserText name = UnescapeURI(pszURI);
    if (!name) return XML_BAD_DATA;
    // Names keep the order of the references, and a same-document name keeps its "#".
    m_referenceNames.push_back(std::move(name));
  }

  // 14
  return FillSignatureStore(pbTrusted, cbTrusted);
}

// Builds a fresh store from the fields LoadSigner has read. It is filled in a local holder and
// becomes m_pStore only when every step succeeded; after a failure m_pStore is null.
DWORD XSECXAdES::FillSignatureStore(const BYTE* pbTrusted, uint64_t cbTrusted) {
  if (m_pSig == nullptr) return XML_EMPTY;
  // Gives up the engine's reference only; a store handed out earlier lives on through the
  // reference its caller holds.
  if (m_pStore != nullptr) m_pStore->Release();
  m_pStore = nullptr;
  IXMLSignatureStore* pNew = nullptr;
  DWORD dwResult = m_pFactory->CreateSignatureStore(&pNew);
  if (dwResult != XML_OK) return dwResult;
  if (pNew == nullptr) return XML_PROVIDER_FAILED;
  StoreHolder store(pNew);
  const bool bTrusted = pbTrusted != nullptr && cbTrusted != 0;
  if (bTrusted) {
    // The store takes a 32-bit length; a larger size would be cut short by the cast.
    if (cbTrusted > 0xFFFFFFFFu) return XML_BAD_PARAMETER;
    if ((dwResult = store->AddCertificate(pbTrusted, (DWORD)cbTrusted)) != XML_OK) return dwResult;
  }
  if ((dwResult = store->SetSigningTime(&m_signingTime)) != XML_OK) return dwResult;
  if ((dwResult = store->SetSignerCertificate(m_pSignerCertificate)) != XML_OK) return dwResult;
  if (m_signatureTimeStamp) {
    dwResult = store->SetSignatureTimeStamp(m_signatureTimeStamp.get(), (DWORD)strlen(m_signatureTimeStamp.get()));
    if (dwResult != XML_OK) return dwResult;
  }
  for (const ParserText8& text : m_certificateValues)
    if ((dwResult = store->AddCertificateValue(text.get(), (DWORD)strlen(text.get()))) != XML_OK) return dwResult;
  for (const ParserText8& text : m_revocationValues)
    if ((dwResult = store->AddRevocationValue(text.get(), (DWORD)strlen(text.get()))) != XML_OK) return dwResult;
  // The version tells which calls this store can take: archive time stamps need 24,
  // CheckValidationData needs 26, and SetSignLevel needs more than 18.
  const DWORD dwVersion = store->GetVersion();
  if (m_archiveTimeStamp) {
    // An older store makes the load fail instead of dropping the archive time stamp unnoticed.
    if (dwVersion < 24) return XML_UNSUPPORTED;
    dwResult = store->SetArchiveTimeStamp(m_archiveTimeStamp.get(), (DWORD)strlen(m_archiveTimeStamp.get()));
    if (dwResult != XML_OK) return dwResult;
  }
  BOOL bCovered = FALSE;
  if (m_pOCSPValues != nullptr) {
    // Without a trusted list, or with a store below 26, OCSP values count as covering by their
    // presence alone. Otherwise the store decides, from the certificates and revocation values
    // added above.
    if (!bTrusted || dwVersion < 26)
      bCovered = TRUE;
    else if ((dwResult = store->CheckValidationData(&bCovered)) != XML_OK)
      return dwResult;
  }
  // The level climbs only on a signature time stamp. With one it is 4; with certificate values and
  // coverage besides it is 16, and with an archive time stamp on top 32. An archive time stamp
  // without a signature time stamp stays at 1.
  uint64_t qwLevel = XAdESSignLevelBasic;
  if (m_signatureTimeStamp) {
    qwLevel = XAdESSignLevelTimeStamp;
    if (m_pCertificateValues != nullptr && bCovered)
      qwLevel = m_archiveTimeStamp ? XAdESSignLevelArchive : XAdESSignLevelValidationData;
  }
  if (dwVersion > 18 && (dwResult = store->SetSignLevel(qwLevel)) != XML_OK) return dwResult;
  for (const ParserText& name : m_referenceNames) {
    // Names go out in the library's code page s_dwCodePage, unlike the Base64 texts, which were
    // transcoded as UTF-8.
    ParserText8 text = TranscodeFromXMLCh(name.get(), s_dwCodePage);
    if (!text) return XML_NO_MEMORY;
    if ((dwResult = store->AddReferenceName(text.get())) != XML_OK) return dwResult;
  }
  // The holder passes its reference to the field, so it no longer releases the store.
  m_pStore = store.release();
  return XML_OK;
}

// Works in two halves: the store names the hash its time stamp uses, the engine computes that
// digest over the document, and the store compares. LoadSigner must have succeeded, since m_pStore
// is used unchecked.
DWORD XSECXAdES::CheckArchiveTimeStamp() {
  if (m_pStore->GetVersion() < 24) return XML_UNSUPPORTED;
  const XMLCh* pszDigestURI = XSECHashTypeToURI(XSECHashTypeFromXML(m_pStore->VerifyArchiveTimeStamp()));
  // A hash type with no digest URI ends here, before any digest is computed.
  if (pszDigestURI == nullptr) return XML_BAD_DATA;
  // The time stamp's own canonicalization method comes first; the one of ds:SignedInfo is the
  // fallback.
  const XMLCh* pszC14N = GetCanonicalizationAlgorithm(m_pArchiveTimeStamp);
  if (pszC14N == nullptr) {
    xc::DOMElement* pSignedInfo = FindChildElement(m_pSignature, "SignedInfo", kNsXMLSignature);
    if (pSignedInfo == nullptr) return XML_BAD_DATA;
    pszC14N = GetCanonicalizationAlgorithm(pSignedInfo);
  }
  BYTE digest[kDigestBuffer];
  const size_t cbDigest = ArchiveTimeStampDigest(pszDigestURI, pszC14N, digest, sizeof digest);
  if (cbDigest == 0) return XML_BAD_DATA;
  return m_pStore->CheckArchiveTimeStamp(digest, (DWORD)cbDigest);
}

// Follows the same two halves as CheckArchiveTimeStamp, but needs ds:SignedInfo from the start: a
// signature lacking it is refused even if the time stamp names its own canonicalization method.
DWORD XSECXAdES::CheckSignatureTimeStamp() {
  xc::DOMElement* pSignedInfo = FindChildElement(m_pSignature, "SignedInfo", kNsXMLSignature);
  if (pSignedInfo == nullptr) return XML_BAD_DATA;
  const XMLCh* pszDigestURI = XSECHashTypeToURI(XSECHashTypeFromXML(m_pStore->VerifySignatureTimeStamp()));
  if (pszDigestURI == nullptr) return XML_BAD_DATA;
  const XMLCh* pszC14N = GetCanonicalizationAlgorithm(m_pSignatureTimeStamp);
  if (pszC14N == nullptr) pszC14N = GetCanonicalizationAlgorithm(pSignedInfo);
  BYTE digest[kDigestBuffer];
  const size_t cbDigest = SignatureTimeStampDigest(pszDigestURI, pszC14N, digest, sizeof digest);
  if (cbDigest == 0) return XML_BAD_DATA;
  return m_pStore->CheckSignatureTimeStamp(digest, (DWORD)cbDigest);
}

// Checks run from the outside in: archive time stamp, signature time stamp, signer, then the XML
// signature itself. The first failure ends the call, and ppStore is then left unwritten.
DWORD XSECXAdES::Verify(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner, uint64_t qwFlags,
                        IXMLSignatureStore** ppStore) {
  DWORD dwResult = DetermineSignatureType();
  if (dwResult != XML_OK) return dwResult;
  if ((dwResult = LoadSigner(qwSigner, pbTrusted, cbTrusted)) != XML_OK) return dwResult;
  if (m_archiveTimeStamp && (dwResult = CheckArchiveTimeStamp()) != XML_OK) return dwResult;
  if (m_signatureTimeStamp && (dwResult = CheckSignatureTimeStamp()) != XML_OK) return dwResult;
  // Bit 1 skips the signer check; bits 2 and 4 become the two arguments of CheckSignerEx. Flags 6
  // give CheckSignerEx(1, 1), and 7 gives no signer check. A store up to version 24 has its plain
  // CheckSigner called, and bits 2 and 4 have no effect.
  if ((qwFlags & 1) == 0) {
    if (m_pStore->GetVersion() <= 24)
      dwResult = m_pStore->CheckSigner();
    else
      dwResult = m_pStore->CheckSignerEx((qwFlags & 2) != 0 ? 1 : 0, (qwFlags & 4) != 0 ? 1 : 0);
    if (dwResult != XML_OK) return dwResult;
  }
  // Covers both the digests of the references and the signature value, with the key from the
  // resolver set in LoadSigner. It runs whatever the flags say.
  if (!m_pSig->verify()) return XML_INVALID_SIGNATURE;
  if (ppStore == nullptr) return XML_OK;
  return m_pStore->GetObject(2, reinterpret_cast<void**>(ppStore));
}

// Describes a signer without verifying anything. With no trusted list, OCSP values count as
// covering, so the level can be higher than the one Verify sets for the same signer.
DWORD XSECXAdES::GetSignerStore(uint64_t qwSigner, IXMLSignatureStore** ppStore) {
  DWORD dwResult = DetermineSignatureType();
  if (dwResult != XML_OK) return dwResult;
  if ((dwResult = LoadSigner(qwSigner, nullptr, 0)) != XML_OK) return dwResult;
  if (ppStore == nullptr) return XML_OK;
  return m_pStore->GetObject(2, reinterpret_cast<void**>(ppStore));
}

DWORD XSECXAdES::GetReference(const XMLCh* pszName, BYTE** ppbData, uint64_t* pcbData) {
  DWORD dwResult = DetermineSignatureType();
  if (dwResult != XML_OK) return dwResult;
  if (m_type == XAdESSignTypeEnveloped) {
    // Enveloped data is the document as a whole and has no name to ask for.
    if (pszName != nullptr && *pszName != 0) return XML_UNSUPPORTED;
    // A copy without its signatures: serialised, parsed again without
    // schemas, every signature taken out.
    BYTE* pbCopy = nullptr;
    uint64_t cbCopy = 0;
    if ((dwResult = Save(&pbCopy, &cbCopy)) != XML_OK) return dwResult;
    ParserBytes copyBytes(pbCopy);
    xc::DOMDocument* pCopy = nullptr;
    if ((dwResult = XAdESParseDocument(pbCopy, cbCopy, false, &pCopy)) != XML_OK) return dwResult;
    std::unique_ptr<xc::DOMDocument, DocumentRelease> copy(pCopy);
    xc::DOMNodeList* pList = pCopy->getElementsByTagNameNS(u"http://www.w3.org/2000/09/xmldsig#", u"Signature");
    std::vector<xc::DOMNode*> signatures;
    // The node list is live and shrinks as elements are removed, so the signatures are collected
    // before the first removal.
    for (XMLSize_t i = 0; i < pList->getLength(); ++i) signatures.push_back(pList->item(i));
    for (xc::DOMNode* pSignature : signatures)
      if (xc::DOMNode* pParent = pSignature->getParentNode()) pParent->removeChild(pSignature)->release();
    // The result is written anew as UTF-8 and need not match the loaded bytes. The engine's own
    // document and its signature pointers are untouched.
    return XAdESSerializeDocument(pCopy, ppbData, pcbData);
  }
  if (m_type == XAdESSignTypeEnveloping) {
    if (pszName == nullptr) return XML_EMPTY;
    // The store lists the names as their URIs, with the "#".
    if (pszName[0] == u'#') ++pszName;
    xc::DOMElement* pObject = m_pDocument->getElementById(pszName);
    bool bOwn = false;
    // The id must belong to an Object of one of the listed signatures. An unknown id gives a null
    // pObject, which IsObjectOf refuses, so both cases end in XML_EMPTY.
    for (xc::DOMElement* pSignature : m_signatures) bOwn = bOwn || IsObjectOf(pObject, pSignature);
    if (!bOwn) return XML_EMPTY;
    ParserBytes data;
    DWORD cbData = 0;
    dwResult = DecodeBase64FromXMLCh(m_pFactory, FirstChildText(pObject), &data, &cbData);
    if (dwResult != XML_OK) return dwResult;
    if (pcbData != nullptr) *pcbData = cbData;
    // Either out pointer may be null; without ppbData the holder frees the decoded bytes and only
    // the size is reported.
    if (ppbData != nullptr) *ppbData = data.release();
    return XML_OK;
  }
  // Detached data lies outside the document, so there is nothing to hand back.
  return XML_EMPTY;
}
