#ifndef OVDSIG_XSECSIGNATURESETUP_H
#define OVDSIG_XSECSIGNATURESETUP_H

// What every signature and trusted list the library opens is given before
// the XML security layer reads it: the library's own URI resolver and Id
// rules. "#id" references reach only attributes named Id, and an id that
// names two elements makes the document refused: otherwise a reference
// could be answered by an element the signer never signed.

#include <xercesc/dom/DOMDocument.hpp>
#include <xsec/dsig/DSIGSignature.hpp>

#include "winport.h"

namespace xc = XERCES_CPP_NAMESPACE;

// RegisterIdAttributes marks every attribute named Id of the document as
// its element's id; 0, or 5 (bad data) when two elements carry the same id
// (the parser's own ID-typed attributes counted too).
DWORD RegisterIdAttributes(xc::DOMDocument* pDocument);

// SetUpSignature gives a signature a copy of the resolver (the library's
// XSECXAdESURIResolverImpl) and turns off the layer's search for ids by
// attribute name, which would take an attribute of any element.
void SetUpSignature(DSIGSignature* pSignature, XSECURIResolver* pResolver);

class DSIGReference;

// UseNodeTextBase64 makes the Base64 transforms of a reference (of every
// reference of a loaded signature) read a same-document node as its text,
// the node-set's string value: the layer reads nodes only through XPath,
// which it is built without. Byte input is decoded as before. Only a Base64
// transform that comes last is replaced (the one XAdES objects carry).
void UseNodeTextBase64(DSIGReference* pReference);
void UseNodeTextBase64(DSIGSignature* pSignature);

#endif
