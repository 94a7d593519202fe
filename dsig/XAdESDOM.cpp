/*
 * Finds and reads the parts of XAdES signatures, their ASiC or ODF containers and trusted lists in
 * a Xerces DOM. Lookups match namespace and local name and answer null for a null start, so one
 * can feed the next without checks between. From a signature, the typed reference leads to the
 * signed properties, whose parent leads to the unsigned ones with their time-stamps, certificates
 * and OCSP values. Readers then turn text or attributes into values, and DecodeElementBase64 runs
 * base64 text through a transform chain. Elements and XMLCh pointers returned still belong to the
 * document.
 */
#include "XAdESDOM.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <xercesc/util/XMLString.hpp>
#include <xsec/transformers/TXFMBase64.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>

#include "XMLNames.h"

// Namespaces are compared as whole strings, so the closing # is part of the name where there is
// one.
const char kNsXMLSignature[] = "http://www.w3.org/2000/09/xmldsig#";
const char kNsXAdES132[] = "http://uri.etsi.org/01903/v1.3.2#";
const char kNsXAdES141[] = "http://uri.etsi.org/01903/v1.4.1#";
const char kNsASiC[] = "http://uri.etsi.org/02918/v1.2.1#";
const char kNsTrustedList[] = "http://uri.etsi.org/02231/v2#";
const char kNsODFSignature[] = "urn:oasis:names:tc:opendocument:xmlns:digitalsignature:1.0";

namespace {

// This overload serves names taken from another node, as in FindNextSibling; the char one below
// serves constants.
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
  // There is no going back: if the first KeyInfo has no X509Data, a second KeyInfo is not tried.
  // One namespace holds for the whole path.
  for (const char* pszName : names) {
    if (pNode == nullptr) return nullptr;
    pAt = FindChildElement(pNode, pszName, pszNamespace);
    pNode = pAt;
  }
  return pAt;
}

// The whole text must match, with no trimming of spaces. pValue may be null when only the check
// matters, and it is left alone on failure.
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

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must already be known to be 1 to 12.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  year -= month <= 2;
  // Rounds down to a 400-year cycle for negative years too, so that yoe stays within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  // Day of the year from 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A cycle has 146097 days, and 719468 is the count at 1970-01-01. That date has era 4, yoe 369
  // and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int* pYear, int* pMonth, int* pDay) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // a cycle: doe 146096 gives 145999 / 365 = 399, where without it 146000 / 365 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so doy 306 gives 10, which is January. The month is stored
  // before the year because January and February add one to the year.
  const int64_t mp = (5 * doy + 2) / 153;
  *pDay = (int)(doy - (153 * mp + 2) / 5 + 1);
  *pMonth = (int)(mp < 10 ? mp + 3 : mp - 9);
  *pYear = (int)(yoe + era * 400 + (*pMonth <= 2));
}

}  // namespace

// Reads the value of the first child only. An empty element, or one whose first child is an
// element, gives null, and text in later children is not joined on.
const XMLCh* FirstChildText(const xc::DOMNode* pElement) {
  if (pElement == nullptr) return nullptr;
  const xc::DOMNode* pChild = pElement->getFirstChild();
  return pChild != nullptr ? pChild->getNodeValue() : nullptr;
}

// Looks at direct children only, in document order, and never deeper.
xc::DOMElement* FindChildElement(const xc::DOMNode* pParent, const char* pszLocalName, const char* pszNamespace) {
  if (pParent == nullptr) return nullptr;
  for (xc::DOMNode* pChild = pParent->getFirstChild(); pChild != nullptr; pChild = pChild->getNextSibling())
    if (SameName(pChild, pszLocalName, pszNamespace)) return AsElement(pChild);
  return nullptr;
}

// Takes the name to look for from the node itself and skips other siblings, so a loop over it
// visits the elements of one kind, such as the References of a SignedInfo.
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

// The signed properties are found through the reference that covers them, not by their place in
// the tree. The first reference of that type decides; if its URI does not lead to an element,
// later ones are not tried.
xc::DOMElement* FindSignedProperties(const xc::DOMNode* pSignature) {
  xc::DOMElement* pReference = FindFirstReference(pSignature);
  while (pReference != nullptr && !IsSignedPropertiesReference(pReference)) pReference = FindNextSibling(pReference);
  if (pReference == nullptr) return nullptr;
  const xc::DOMAttr* pURI = pReference->getAttributeNode(u"URI");
  if (pURI == nullptr) return nullptr;
  const XMLCh* pszURI = pURI->getValue();
  // Only a same-document URI with at least one character after the # is followed.
  if (xc::XMLString::stringLen(pszURI) < 2 || pszURI[0] != u'#') return nullptr;
  xc::DOMDocument* pDocument = pReference->getOwnerDocument();
  // getElementById knows only attributes marked as IDs, by a schema, a DTD or a call, so this
  // gives null until that has been done.
  return pDocument != nullptr ? pDocument->getElementById(pszURI + 1) : nullptr;
}

xc::DOMElement* FindUnsignedProperties(const xc::DOMNode* pSignedProperties) {
  if (pSignedProperties == nullptr) return nullptr;
  // The unsigned properties are a sibling of the signed ones, hence the step up to the parent.
  return FindChildElement(pSignedProperties->getParentNode(), "UnsignedProperties", kNsXAdES132);
}

xc::DOMElement* FindKeyInfoCertificate(const xc::DOMNode* pSignature) {
  return FindPath(pSignature, kNsXMLSignature, {"KeyInfo", "X509Data", "X509Certificate"});
}

xc::DOMElement* FindSigningCertDigest(const xc::DOMNode* pSignedProperties) {
  xc::DOMElement* pProperties = FindChildElement(pSignedProperties, "SignedSignatureProperties", kNsXAdES132);
  xc::DOMElement* pSigning = FindChildElement(pProperties, "SigningCertificate", kNsXAdES132);
  // The V2 form is used only when the older element is absent. Both lead to the digest by the same
  // Cert and CertDigest names.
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
  // The time-stamp is in the 1.4.1 namespace but its parent is in 1.3.2, so FindPath, which takes
  // a single namespace, cannot make this walk.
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
  // Unlike FindPath, this goes on to the next DigitalId when one holds no certificate.
  for (xc::DOMElement* pId = FindChildElement(pElement, "DigitalId", kNsTrustedList); pId != nullptr;
       pId = FindNextSibling(pId))
    if (xc::DOMElement* pCertificate = FindChildElement(pId, "X509Certificate", kNsTrustedList)) return pCertificate;
  return nullptr;
}

xc::DOMElement* FindChildByLanguage(const xc::DOMNode* pParent, const char* pszLocalName, const char* pszNamespace,
                                    const char* pszLanguage) {
  for (xc::DOMElement* pChild = FindChildElement(pParent, pszLocalName, pszNamespace); pChild != nullptr;
       pChild = FindNextSibling(pChild)) {
    // A child without xml:lang is passed over, and there is no fallback to another language.
    const xc::DOMAttr* pLang = pChild->getAttributeNode(xmlnames::xml_lang);
    if (pLang != nullptr && EqualsASCII(pLang->getValue(), pszLanguage)) return pChild;
  }
  return nullptr;
}

bool ReadBooleanText(const xc::DOMNode* pElement, int32_t* pValue) {
  return ReadBoolean(FirstChildText(pElement), pValue);
}

// False means a missing or empty element. Text that is not a number makes parseInt throw, and the
// exception goes on to the caller.
bool ReadIntegerText(const xc::DOMNode* pElement, int64_t* pValue) {
  if (pElement == nullptr || pElement->getFirstChild() == nullptr) return false;
  const XMLCh* pszText = FirstChildText(pElement);
  int32_t n = xc::XMLString::parseInt(pszText != nullptr ? pszText : u"");
  *pValue = n;
  return true;
}

// The output is replaced only on success; an element without text gives false, not an empty
// string.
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
  // Each UTF-16 unit gets its own wchar_t and surrogate pairs are not joined, even where wchar_t
  // is wider. NarrowWideText relies on this to turn the text back.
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

// The record is cleared first, so it is all zeros after any failure. It is filled only once the
// whole text has been checked.
bool ReadDateTime(const xc::DOMNode* pElement, SYSTEMTIME* pTime) {
  *pTime = SYSTEMTIME{};
  std::string text;
  if (!UTF8FromXMLCh(FirstChildText(pElement), text)) return false;
  int year, month, day, hour, minute, second, at = 0;
  // %n stores where the seconds ended and is not counted in the result, so 6 means every field was
  // read.
  if (sscanf(text.c_str(), "%d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &at) != 6)
    return false;
  const char* p = text.c_str() + at;
  // A fraction of a second is dropped, as the writer never writes one: a
  // time read and written again is the same text either way.
  if (*p == '.') {
    if (!isdigit((unsigned char)p[1])) return false;
    for (++p; isdigit((unsigned char)*p); ++p) {
    }
  }
  // A zone offset is applied, so the record is UTC whichever zone the
  // signer wrote; no zone at all is taken as UTC.
  int offset = 0;
  if (*p == 'Z') {
    ++p;
  } else if (*p == '+' || *p == '-') {
    int sign = *p == '-' ? -1 : 1, oh = 0, om = 0, used = 0;
    // Requiring five characters enforces two digits on each side: "+2:00" uses only four and is
    // refused.
    if (sscanf(p + 1, "%2d:%2d%n", &oh, &om, &used) != 2 || used != 5 || oh < 0 || oh > 14 || om < 0 || om > 59)
      return false;
    offset = sign * (oh * 60 + om);
    p += 1 + used;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p != 0) return false;
  // The month is tested before DaysInMonth uses it. 30827 is the last year a SYSTEMTIME can hold,
  // and second 60 is let through for leap seconds.
  if (year < 1 || year > 30827 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return false;
  // An offset east of UTC is subtracted: 2024-01-01T01:30:00+02:00 is 90 - 120 = -30 minutes into
  // the day, which becomes 2023-12-31 23:30. Offsets are whole minutes, so the seconds need no
  // change.
  int64_t minutes = DaysFromCivil(year, month, day) * 1440 + hour * 60 + minute - offset;
  // Rounds down before 1970 as well: -30 minutes gives day -1 and minute 1410, where plain
  // division would give day 0 and a negative minute.
  int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  int64_t minuteOfDay = minutes - days * 1440;
  CivilFromDays(days, &year, &month, &day);
  // Applying the offset can leave the range: 0001-01-01T00:00:00+01:00 falls in year 0.
  if (year < 1 || year > 30827) return false;
  pTime->wYear = (WORD)year;
  pTime->wMonth = (WORD)month;
  pTime->wDay = (WORD)day;
  pTime->wHour = (WORD)(minuteOfDay / 60);
  pTime->wMinute = (WORD)(minuteOfDay % 60);
  pTime->wSecond = (WORD)second;
  return true;
}

// The buffer must have room for the terminator, so four units hold three characters. Text that is
// too long is not cut: the buffer becomes an empty string and the result is false. Null text
// counts as empty and succeeds.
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

// The Z is written without any conversion, so the time passed in must already be UTC. Milliseconds
// are left out.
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
  // From here the chain owns pStart, so deleting the chain on failure frees both. The caller owns
  // the chain that is returned.
  TXFMChain* pChain = new TXFMChain(pStart);
  try {
    pStart->setInput(pDocument, pNode);
  } catch (...) {
    delete pChain;
    throw;
  }
  return pChain;
}

// Decodes the first text node among the children and returns the number of bytes written. Decoding
// stops when the buffer is full, so a result equal to cbBuffer may mean that more data was left.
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
  // One read may give fewer bytes than asked for, so reading goes on until the buffer is full or a
  // read gives none.
  while (cbRead < cbBuffer) {
    size_t cbAsk = cbBuffer - cbRead;
    // readBytes takes an unsigned int, so a larger size_t request is split into pieces instead of
    // being cut by the cast.
    if (cbAsk > 0x7FFFFFFF) cbAsk = 0x7FFFFFFF;
    unsigned int cb = chain->getLastTxfm()->readBytes(pBuffer + cbRead, (unsigned int)cbAsk);
    if (cb == 0) break;
    cbRead += cb;
  }
  return cbRead;
}
