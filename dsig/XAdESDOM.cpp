#include "XAdESDOM.h"

#include <cstdio>
#include <cstring>

#include <xercesc/util/XMLString.hpp>
#include <xsec/transformers/TXFMBase64.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>

#include "XMLNames.h"

const char kNsXMLSignature[] = "http://www.w3.org/2000/09/xmldsig#";
const char kNsXAdES132[] = "http://uri.etsi.org/01903/v1.3.2#";
const char kNsXAdES141[] = "http://uri.etsi.org/01903/v1.4.1#";
const char kNsASiC[] = "http://uri.etsi.org/02918/v1.2.1#";
const char kNsTrustedList[] = "http://uri.etsi.org/02231/v2#";
const char kNsODFSignature[] = "urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0";

namespace {

bool SameName(const xc::DOMNode* pNode, const XMLCh* pszLocalName, const XMLCh* pszNamespace) {
  return xc::XMLString::equals(pNode->getNamespaceURI(), pszNamespace) &&
         xc::XMLString::equals(pNode->getLocalName(), pszLocalName);
}

bool SameName(const xc::DOMNode* pNode, const char* pszLocalName, const char* pszNamespace) {
  return EqualsASCII(pNode->getNamespaceURI(), pszNamespace) && EqualsASCII(pNode->getLocalName(), pszLocalName);
}

xc::DOMElement* AsElement(xc::DOMNode* pNode) {
  return pNode != nullptr && pNode->getNodeType() == xc::DOMNode::ELEMENT_NODE ? static_cast<xc::DOMElement*>(pNode)
                                                                               : nullptr;
}

// FindPath walks from a node through the first child of each name in turn.
xc::DOMElement* FindPath(const xc::DOMNode* pNode, const char* pszNamespace, std::initializer_list<const char*> names) {
  xc::DOMElement* pAt = nullptr;
  for (const char* pszName : names) {
    if (pNode == nullptr) return nullptr;
    pAt = FindChildElement(pNode, pszName, pszNamespace);
    pNode = pAt;
  }
  return pAt;
}

const XMLCh* FirstChildText(const xc::DOMNode* pElement) {
  if (pElement == nullptr) return nullptr;
  const xc::DOMNode* pChild = pElement->getFirstChild();
  return pChild != nullptr ? pChild->getNodeValue() : nullptr;
}

bool ReadBoolean(const XMLCh* pszText, int32_t* pValue) {
  if (xc::XMLString::equals(pszText, xmlnames::true_)) {
    if (pValue != nullptr) *pValue = 1;
    return true;
  }
  if (xc::XMLString::equals(pszText, xmlnames::false_)) {
    if (pValue != nullptr) *pValue = 0;
    return true;
  }
  return false;
}

const XMLCh* AlgorithmOf(const xc::DOMNode* pElement, const char* pszChild) {
  if (pElement == nullptr) return nullptr;
  xc::DOMElement* pMethod = FindChildElement(pElement, pszChild, kNsXMLSignature);
  if (pMethod == nullptr || !pMethod->hasAttributes()) return nullptr;
  const xc::DOMAttr* pAttr = pMethod->getAttributeNode(u"Algorithm");
  return pAttr != nullptr ? pAttr->getValue() : nullptr;
}

}  // namespace

xc::DOMElement* FindChildElement(const xc::DOMNode* pParent, const char* pszLocalName, const char* pszNamespace) {
  if (pParent == nullptr) return nullptr;
  for (xc::DOMNode* pChild = pParent->getFirstChild(); pChild != nullptr; pChild = pChild->getNextSibling())
    if (SameName(pChild, pszLocalName, pszNamespace)) return AsElement(pChild);
  return nullptr;
}

xc::DOMElement* FindNextSibling(const xc::DOMNode* pNode) {
  if (pNode == nullptr) return nullptr;
  for (xc::DOMNode* pNext = pNode->getNextSibling(); pNext != nullptr; pNext = pNext->getNextSibling())
    if (SameName(pNext, pNode->getLocalName(), pNode->getNamespaceURI())) return AsElement(pNext);
  return nullptr;
}

xc::DOMElement* FindASiCXAdESSignatures(const xc::DOMNode* pNode) {
  return FindChildElement(pNode, "XAdESSignatures", kNsASiC);
}

xc::DOMElement* FindODFDocumentSignatures(const xc::DOMNode* pNode) {
  return FindChildElement(pNode, "document-signatures", kNsODFSignature);
}

xc::DOMElement* FindODFSignatures(const xc::DOMNode* pNode) {
  return FindChildElement(pNode, "signatures", kNsODFSignature);
}

xc::DOMElement* FindTrustServiceStatusList(const xc::DOMNode* pNode) {
  return FindChildElement(pNode, "TrustServiceStatusList", kNsTrustedList);
}

xc::DOMElement* FindSignature(const xc::DOMNode* pNode) {
  return FindChildElement(pNode, "Signature", kNsXMLSignature);
}

xc::DOMElement* FindFirstReference(const xc::DOMNode* pSignature) {
  return FindPath(pSignature, kNsXMLSignature, {"SignedInfo", "Reference"});
}

bool IsSignedPropertiesReference(const xc::DOMElement* pReference) {
  if (pReference == nullptr || !pReference->hasAttributes()) return false;
  const xc::DOMAttr* pType = pReference->getAttributeNode(xmlnames::Type);
  return pType != nullptr && xc::XMLString::equals(pType->getValue(), xmlnames::TypeSignedProperties);
}

xc::DOMElement* FindSignedProperties(const xc::DOMNode* pSignature) {
  xc::DOMElement* pReference = FindFirstReference(pSignature);
  while (pReference != nullptr && !IsSignedPropertiesReference(pReference)) pReference = FindNextSibling(pReference);
  if (pReference == nullptr) return nullptr;
  const xc::DOMAttr* pURI = pReference->getAttributeNode(u"URI");
  if (pURI == nullptr) return nullptr;
  const XMLCh* pszURI = pURI->getValue();
  if (xc::XMLString::stringLen(pszURI) < 2 || pszURI[0] != u'#') return nullptr;
  xc::DOMDocument* pDocument = pReference->getOwnerDocument();
  return pDocument != nullptr ? pDocument->getElementById(pszURI + 1) : nullptr;
}

xc::DOMElement* FindUnsignedProperties(const xc::DOMNode* pSignedProperties) {
  if (pSignedProperties == nullptr) return nullptr;
  return FindChildElement(pSignedProperties->getParentNode(), "UnsignedProperties", kNsXAdES132);
}

xc::DOMElement* FindKeyInfoCertificate(const xc::DOMNode* pSignature) {
  return FindPath(pSignature, kNsXMLSignature, {"KeyInfo", "X509Data", "X509Certificate"});
}

xc::DOMElement* FindSigningCertDigest(const xc::DOMNode* pSignedProperties) {
  xc::DOMElement* pProperties = FindChildElement(pSignedProperties, "SignedSignatureProperties", kNsXAdES132);
  xc::DOMElement* pSigning = FindChildElement(pProperties, "SigningCertificate", kNsXAdES132);
  if (pSigning == nullptr) pSigning = FindChildElement(pProperties, "SigningCertificateV2", kNsXAdES132);
  return FindPath(pSigning, kNsXAdES132, {"Cert", "CertDigest"});
}

xc::DOMElement* FindSignatureTimeStamp(const xc::DOMNode* pUnsignedProperties) {
  return FindPath(pUnsignedProperties, kNsXAdES132, {"UnsignedSignatureProperties", "SignatureTimeStamp"});
}

xc::DOMElement* FindFirstCertRef(const xc::DOMNode* pUnsignedProperties) {
  return FindPath(pUnsignedProperties, kNsXAdES132,
                  {"UnsignedSignatureProperties", "CompleteCertificateRefs", "CertRefs", "Cert"});
}

xc::DOMElement* FindFirstOCSPRef(const xc::DOMNode* pUnsignedProperties) {
  return FindPath(pUnsignedProperties, kNsXAdES132,
                  {"UnsignedSignatureProperties", "CompleteRevocationRefs", "OCSPRefs", "OCSPRef"});
}

xc::DOMElement* FindFirstEncapsulatedCertificate(const xc::DOMNode* pUnsignedProperties) {
  return FindPath(pUnsignedProperties, kNsXAdES132,
                  {"UnsignedSignatureProperties", "CertificateValues", "EncapsulatedX509Certificate"});
}

xc::DOMElement* FindFirstEncapsulatedOCSPValue(const xc::DOMNode* pUnsignedProperties) {
  return FindPath(pUnsignedProperties, kNsXAdES132,
                  {"UnsignedSignatureProperties", "RevocationValues", "OCSPValues", "EncapsulatedOCSPValue"});
}

xc::DOMElement* FindArchiveTimeStamp(const xc::DOMNode* pUnsignedProperties) {
  return FindChildElement(FindChildElement(pUnsignedProperties, "UnsignedSignatureProperties", kNsXAdES132),
                          "ArchiveTimeStamp", kNsXAdES141);
}

xc::DOMElement* FindEncapsulatedTimeStamp(const xc::DOMNode* pTimeStamp) {
  return FindChildElement(pTimeStamp, "EncapsulatedTimeStamp", kNsXAdES132);
}

const XMLCh* GetCanonicalizationAlgorithm(const xc::DOMNode* pElement) {
  return AlgorithmOf(pElement, "CanonicalizationMethod");
}

const XMLCh* GetSignatureAlgorithm(const xc::DOMNode* pSignedInfo) {
  return AlgorithmOf(pSignedInfo, "SignatureMethod");
}

xc::DOMElement* FindDigitalIdCertificate(const xc::DOMNode* pElement) {
  for (xc::DOMElement* pId = FindChildElement(pElement, "DigitalId", kNsTrustedList); pId != nullptr;
       pId = FindNextSibling(pId))
    if (xc::DOMElement* pCertificate = FindChildElement(pId, "X509Certificate", kNsTrustedList)) return pCertificate;
  return nullptr;
}

xc::DOMElement* FindChildByLanguage(const xc::DOMNode* pParent, const char* pszLocalName, const char* pszNamespace,
                                    const char* pszLanguage) {
  for (xc::DOMElement* pChild = FindChildElement(pParent, pszLocalName, pszNamespace); pChild != nullptr;
       pChild = FindNextSibling(pChild)) {
    const xc::DOMAttr* pLang = pChild->getAttributeNode(xmlnames::xml_lang);
    if (pLang != nullptr && EqualsASCII(pLang->getValue(), pszLanguage)) return pChild;
  }
  return nullptr;
}

bool ReadBooleanText(const xc::DOMNode* pElement, int32_t* pValue) {
  return ReadBoolean(FirstChildText(pElement), pValue);
}

bool ReadIntegerText(const xc::DOMNode* pElement, int64_t* pValue) {
  if (pElement == nullptr || pElement->getFirstChild() == nullptr) return false;
  const XMLCh* pszText = FirstChildText(pElement);
  int32_t n = xc::XMLString::parseInt(pszText != nullptr ? pszText : u"");
  *pValue = n;
  return true;
}

bool ReadText(const xc::DOMNode* pElement, ParserText8& text) {
  std::string utf8;
  if (!UTF8FromXMLCh(FirstChildText(pElement), utf8)) return false;
  text = ParserCopy8(utf8);
  return true;
}

bool ReadWideText(const xc::DOMNode* pElement, WideText& text) {
  const XMLCh* pszText = FirstChildText(pElement);
  return pszText != nullptr && SetWideText(text, pszText);
}

bool SetWideText(WideText& text, const XMLCh* pszText) {
  XMLSize_t cch = xc::XMLString::stringLen(pszText);
  text.reset();
  text.reset(new wchar_t[cch + 1]);
  for (XMLSize_t i = 0; i < cch; ++i) text[i] = (wchar_t)pszText[i];
  text[cch] = 0;
  return true;
}

bool ReadBooleanAttribute(const xc::DOMElement* pElement, const XMLCh* pszName, int32_t* pValue) {
  if (pElement == nullptr) return false;
  const xc::DOMAttr* pAttr = pElement->getAttributeNode(pszName);
  return pAttr != nullptr && ReadBoolean(pAttr->getValue(), pValue);
}

bool ReadWideAttribute(const xc::DOMElement* pElement, const XMLCh* pszName, WideText& text) {
  if (pElement == nullptr) return false;
  const xc::DOMAttr* pAttr = pElement->getAttributeNode(pszName);
  return pAttr != nullptr && SetWideText(text, pAttr->getValue());
}

bool ReadDateTime(const xc::DOMNode* pElement, SYSTEMTIME* pTime) {
  *pTime = SYSTEMTIME{};
  std::string text;
  if (!UTF8FromXMLCh(FirstChildText(pElement), text)) return false;
  short year, month, day, hour, minute, second;
  if (sscanf(text.c_str(), "%hd-%2hd-%2hdT%2hd:%2hd:%2hdZ", &year, &month, &day, &hour, &minute, &second) != 6)
    return false;
  pTime->wYear = (WORD)year;
  pTime->wMonth = (WORD)month;
  pTime->wDay = (WORD)day;
  pTime->wHour = (WORD)hour;
  pTime->wMinute = (WORD)minute;
  pTime->wSecond = (WORD)second;
  return true;
}

bool NarrowWideText(const wchar_t* pszText, XMLCh* pBuffer, size_t cchBuffer) {
  if (pBuffer == nullptr || cchBuffer == 0) return false;
  size_t cch = pszText != nullptr ? wcslen(pszText) : 0;
  if (cch >= cchBuffer) {
    pBuffer[0] = 0;
    return false;
  }
  for (size_t i = 0; i < cch; ++i) pBuffer[i] = (XMLCh)((uint32_t)pszText[i] & 0xFFFF);
  pBuffer[cch] = 0;
  return true;
}

std::string FormatXAdESTime(const SYSTEMTIME& time) {
  char sz[64];
  snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.wYear, time.wMonth, time.wDay, time.wHour,
           time.wMinute, time.wSecond);
  return sz;
}

std::string CurrentXAdESTime() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return FormatXAdESTime(now);
}

TXFMChain* MakeTransformChain(xc::DOMNode* pNode) {
  xc::DOMDocument* pDocument = pNode->getOwnerDocument();
  TXFMDocObject* pStart = new TXFMDocObject(pDocument);
  TXFMChain* pChain = new TXFMChain(pStart);
  try {
    pStart->setInput(pDocument, pNode);
  } catch (...) {
    delete pChain;
    throw;
  }
  return pChain;
}

size_t DecodeElementBase64(const xc::DOMNode* pElement, uint8_t* pBuffer, size_t cbBuffer) {
  if (pElement == nullptr) return 0;
  xc::DOMNode* pText = pElement->getFirstChild();
  while (pText != nullptr && pText->getNodeType() != xc::DOMNode::TEXT_NODE) pText = pText->getNextSibling();
  if (pText == nullptr) return 0;
  std::unique_ptr<TXFMChain> chain(MakeTransformChain(pText));
  // The text node is serialised (as UTF-8) before it is decoded. The chain
  // owns a transform only once it is appended.
  std::unique_ptr<TXFMBase> c14n(new TXFMC14n(pText->getOwnerDocument()));
  chain->appendTxfm(c14n.get());
  c14n.release();
  std::unique_ptr<TXFMBase> base64(new TXFMBase64(pText->getOwnerDocument()));
  chain->appendTxfm(base64.get());
  base64.release();
  size_t cbRead = 0;
  while (cbRead < cbBuffer) {
    size_t cbAsk = cbBuffer - cbRead;
    if (cbAsk > 0x7FFFFFFF) cbAsk = 0x7FFFFFFF;
    unsigned int cb = chain->getLastTxfm()->readBytes(pBuffer + cbRead, (unsigned int)cbAsk);
    if (cb == 0) break;
    cbRead += cb;
  }
  return cbRead;
}
