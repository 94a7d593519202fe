#ifndef OVDSIG_XADESDOM_H
#define OVDSIG_XADESDOM_H

// Stateless helpers over the parser's DOM shared by the XAdES, ASiC and
// trusted-list engines: finding the parts of a signature and of its XAdES
// properties, reading values and times, Base64 through the XML security
// library's transforms. Element pointers belong to the DOM; texts handed
// back are new (XMLText.h) unless a helper returns a DOM text.

#include <cstddef>
#include <cstdint>
#include <string>

#include <xercesc/dom/DOM.hpp>

#include "XMLText.h"
#include "winport.h"

namespace xc = XERCES_CPP_NAMESPACE;
class TXFMChain;

// Namespaces of the lookups, as 8-bit texts.
extern const char kNsXMLSignature[];
extern const char kNsXAdES132[];
extern const char kNsXAdES141[];
extern const char kNsASiC[];
extern const char kNsTrustedList[];
extern const char kNsODFSignature[];

// FindChildElement returns the first child element whose namespace and local
// name equal the given ones (8-bit ASCII), or null.
xc::DOMElement* FindChildElement(const xc::DOMNode* pParent, const char* pszLocalName, const char* pszNamespace);
// FindNextSibling returns the next following sibling with the node's own
// namespace and local name, or null.
xc::DOMElement* FindNextSibling(const xc::DOMNode* pNode);

// Document-level finders, each among the children of the node given.
xc::DOMElement* FindASiCXAdESSignatures(const xc::DOMNode* pNode);
xc::DOMElement* FindODFDocumentSignatures(const xc::DOMNode* pNode);
xc::DOMElement* FindODFSignatures(const xc::DOMNode* pNode);
xc::DOMElement* FindTrustServiceStatusList(const xc::DOMNode* pNode);
xc::DOMElement* FindSignature(const xc::DOMNode* pNode);

// Parts of a ds:Signature and of its XAdES properties; null when a step of
// the way is missing.
xc::DOMElement* FindFirstReference(const xc::DOMNode* pSignature);
bool IsSignedPropertiesReference(const xc::DOMElement* pReference);
xc::DOMElement* FindSignedProperties(const xc::DOMNode* pSignature);
xc::DOMElement* FindUnsignedProperties(const xc::DOMNode* pSignedProperties);
xc::DOMElement* FindKeyInfoCertificate(const xc::DOMNode* pSignature);
xc::DOMElement* FindSigningCertDigest(const xc::DOMNode* pSignedProperties);
xc::DOMElement* FindSignatureTimeStamp(const xc::DOMNode* pUnsignedProperties);
xc::DOMElement* FindFirstCertRef(const xc::DOMNode* pUnsignedProperties);
xc::DOMElement* FindFirstOCSPRef(const xc::DOMNode* pUnsignedProperties);
xc::DOMElement* FindFirstEncapsulatedCertificate(const xc::DOMNode* pUnsignedProperties);
xc::DOMElement* FindFirstEncapsulatedOCSPValue(const xc::DOMNode* pUnsignedProperties);
xc::DOMElement* FindArchiveTimeStamp(const xc::DOMNode* pUnsignedProperties);
xc::DOMElement* FindEncapsulatedTimeStamp(const xc::DOMNode* pTimeStamp);
// GetCanonicalizationAlgorithm and GetSignatureAlgorithm return the DOM's
// text of the Algorithm attribute of the element's first
// CanonicalizationMethod (SignatureMethod) child, or null.
const XMLCh* GetCanonicalizationAlgorithm(const xc::DOMNode* pElement);
const XMLCh* GetSignatureAlgorithm(const xc::DOMNode* pSignedInfo);
// FindDigitalIdCertificate: the X509Certificate of the first DigitalId
// child (trusted-list namespace) that has one, or null.
xc::DOMElement* FindDigitalIdCertificate(const xc::DOMNode* pElement);
// FindChildByLanguage: the first child of that name whose xml:lang equals
// the language, or null.
xc::DOMElement* FindChildByLanguage(const xc::DOMNode* pParent, const char* pszLocalName, const char* pszNamespace,
                                    const char* pszLanguage);

// Readers of the text held by an element's first child. Each returns true
// when a value was read and writes its output only then.
// ReadBooleanText: "true" 1, "false" 0, any other text nothing.
bool ReadBooleanText(const xc::DOMNode* pElement, int32_t* pValue);
// ReadIntegerText: a 32-bit signed decimal, sign-extended; text that is not
// one throws the parser's NumberFormatException.
bool ReadIntegerText(const xc::DOMNode* pElement, int64_t* pValue);
// FirstChildText: the value of the element's first child, or null.
const XMLCh* FirstChildText(const xc::DOMNode* pElement);
// ReadText: the text as new UTF-8.
bool ReadText(const xc::DOMNode* pElement, ParserText8& text);
bool ReadWideText(const xc::DOMNode* pElement, WideText& text);
// SetWideText replaces the holder's text by a parser text widened unit by
// unit (surrogates are not combined), NUL-terminated; null counts as empty.
bool SetWideText(WideText& text, const XMLCh* pszText);
// ReadBooleanAttribute: as ReadBooleanText on an attribute; pValue may be
// null to test only.
bool ReadBooleanAttribute(const xc::DOMElement* pElement, const XMLCh* pszName, int32_t* pValue);
// ReadWideAttribute: false when the attribute is absent.
bool ReadWideAttribute(const xc::DOMElement* pElement, const XMLCh* pszName, WideText& text);
// ReadDateTime reads "YYYY-MM-DDThh:mm:ss" into a zeroed record as UTC: a
// zone offset ("+02:00") is applied, "Z" or no zone is UTC, a fraction of
// a second is dropped; anything else after the seconds, or a field out of
// its range, is not read.
bool ReadDateTime(const xc::DOMNode* pElement, SYSTEMTIME* pTime);
// NarrowWideText copies a wide text with its NUL into a parser-text buffer
// of cchBuffer units, each character cut to its low 16 bits; false (and an
// empty buffer, when it has room) when it does not fit.
bool NarrowWideText(const wchar_t* pszText, XMLCh* pBuffer, size_t cchBuffer);

// FormatXAdESTime writes a time as "YYYY-MM-DDThh:mm:ssZ".
std::string FormatXAdESTime(const SYSTEMTIME& time);
// CurrentXAdESTime: the current UTC time in that form.
std::string CurrentXAdESTime();

// DecodeElementBase64 Base64-decodes the element's first text child through
// the XML security library's transform and reads up to cbBuffer bytes into
// the buffer; returns the number read (0 without a text child).
size_t DecodeElementBase64(const xc::DOMNode* pElement, uint8_t* pBuffer, size_t cbBuffer);
// MakeTransformChain returns a new chain whose first transform reads the
// node in its owner document; the caller deletes it.
TXFMChain* MakeTransformChain(xc::DOMNode* pNode);

#endif
