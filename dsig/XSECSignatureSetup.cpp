/*
 * Prepares a parsed document and its signature so that references resolve by marked ids alone and
 * Base64 content is read from text. RegisterIdAttributes comes first, on the document, and
 * SetUpSignature follows before the signature is loaded, because it leaves the DOM's id marks as
 * the way to find an element. UseNodeTextBase64 needs a loaded signature, as it swaps transforms
 * inside the reference lists. The swapped transform then puts a text step before the decoder when
 * the chain delivers nodes.
 */
#include "XSECSignatureSetup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMTreeWalker.hpp>

#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGTransformBase64.hpp>
#include <xsec/dsig/DSIGTransformList.hpp>
#include <xsec/transformers/TXFMBase64.hpp>
#include <xsec/transformers/TXFMChain.hpp>

#include "XMLText.h"

namespace {

// Orders by content, not by pointer, so equal ids held in different buffers collide in the set.
struct ParserTextLess {
  bool operator()(const XMLCh* a, const XMLCh* b) const { return xc::XMLString::compareString(a, b) < 0; }
};

// The local name is null on attributes made without namespaces, so the full name is used then.
// With namespaces a prefix does not matter, while "id" and "ID" do not count.
bool IsIdName(const xc::DOMAttr* pAttr) {
  const XMLCh* pszName = pAttr->getLocalName() != nullptr ? pAttr->getLocalName() : pAttr->getName();
  return EqualsASCII(pszName, "Id");
}

// The string value of the input's node (its text descendants in document
// order) as UTF-8 bytes.
class TXFMNodeText : public TXFMBase {
 public:
  explicit TXFMNodeText(xc::DOMDocument* pDocument) : TXFMBase(pDocument) {}
  void setInput(TXFMBase* pInput) override {
    input = pInput;
    xc::DOMNode* pNode = pInput->getFragmentNode();
    // The text content of a DOM document node is null, so input without a fragment node is read
    // from the root element.
    if (pNode == nullptr && pInput->getDocument() != nullptr) pNode = pInput->getDocument()->getDocumentElement();
    if (pNode != nullptr && !UTF8FromXMLCh(pNode->getTextContent(), m_text))
      throw XSECException(XSECException::TransformInputOutputFail, "Base64 text is not readable");
  }
  ioType getInputType() const override { return DOM_NODES; }
  ioType getOutputType() const override { return BYTE_STREAM; }
  nodeType getNodeType() const override { return DOM_NODE_NONE; }
  // Hands out the text in pieces and answers 0 once it is used up: 10 bytes read 4 at a time give
  // 4, 4, 2 and 0. m_at does not pass the size, so the subtraction cannot wrap.
  unsigned int readBytes(XMLByte* const toFill, const unsigned int maxToFill) override {
    const size_t cb = std::min<size_t>(maxToFill, m_text.size() - m_at);
    memcpy(toFill, m_text.data() + m_at, cb);
    m_at += cb;
    return (unsigned int)cb;
  }

 private:
  std::string m_text;
  size_t m_at = 0;
};

// A Base64 transform that reads node input as its text; it stands in the
// reference's list for the layer's own, whose Transform element stays.
class DSIGTransformNodeTextBase64 : public DSIGTransform {
 public:
  DSIGTransformNodeTextBase64() : DSIGTransform(nullptr) {}
  void appendTransformer(TXFMChain* pChain) override {
    xc::DOMDocument* pDocument = pChain->getLastTxfm()->getDocument();
    if (pChain->getLastTxfm()->getOutputType() == TXFMBase::DOM_NODES) {
      std::unique_ptr<TXFMBase> text(new TXFMNodeText(pDocument));
      pChain->appendTxfm(text.get());
      // The chain owns the step from here. Until appendTxfm has returned, the pointer frees it if
      // the call throws, as setInput does for unreadable text.
      text.release();
    }
    std::unique_ptr<TXFMBase> base64(new TXFMBase64(pDocument));
    pChain->appendTxfm(base64.get());
    base64.release();
  }
  xc::DOMElement* createBlankTransform(xc::DOMDocument*) override {
    throw XSECException(XSECException::UnsupportedFunction, "stand-in transform has no element of its own");
  }
  void load() override {}
};

}  // namespace

void UseNodeTextBase64(DSIGReference* pReference) {
  DSIGTransformList* pList = pReference != nullptr ? pReference->getTransforms() : nullptr;
  if (pList == nullptr || pList->getSize() == 0) return;
  // The list deletes what it removes and only appends: the last transform
  // is the one that can be replaced in place.
  const DSIGTransformList::size_type last = pList->getSize() - 1;
  // This also makes a second call harmless: the replacement is not a DSIGTransformBase64, so it is
  // left in place.
  if (dynamic_cast<DSIGTransformBase64*>(pList->item(last)) == nullptr) return;
  // Made before the old one is removed, so a failed allocation leaves the list as it was.
  std::unique_ptr<DSIGTransform> replacement(new DSIGTransformNodeTextBase64());
  pList->removeTransform(last);
  pList->addTransform(replacement.get());
  replacement.release();
}

void UseNodeTextBase64(DSIGSignature* pSignature) {
  DSIGReferenceList* pReferences = pSignature != nullptr ? pSignature->getReferenceList() : nullptr;
  for (DSIGReferenceList::size_type i = 0; pReferences != nullptr && i < pReferences->getSize(); ++i)
    UseNodeTextBase64(pReferences->item(i));
}

DWORD RegisterIdAttributes(xc::DOMDocument* pDocument) {
  if (pDocument == nullptr) return 0;
  // Holds pointers to the attributes' own values, without copies, so the values must stay
  // unchanged during the walk.
  std::set<const XMLCh*, ParserTextLess> ids;
  for (xc::DOMElement* pElement = pDocument->getDocumentElement(); pElement != nullptr;) {
    xc::DOMNamedNodeMap* pAttrs = pElement->getAttributes();
    for (XMLSize_t i = 0; pAttrs != nullptr && i < pAttrs->getLength(); ++i) {
      xc::DOMAttr* pAttr = static_cast<xc::DOMAttr*>(pAttrs->item(i));
      if (IsIdName(pAttr) && !pAttr->isId()) pElement->setIdAttributeNode(pAttr, true);
      // Stops at the first repeated id. Attributes marked up to then stay marked, so a refused
      // document is not to be used further.
      if (pAttr->isId() && !ids.insert(pAttr->getValue()).second) return 5;
    }
    // Depth first, without recursion: a deep document cannot exhaust the stack.
    if (xc::DOMElement* pChild = pElement->getFirstElementChild()) {
      pElement = pChild;
      continue;
    }
    // Climbs until an element has a next sibling. In r(a(b), c) the walk goes r, a, b, climbs from
    // b to a and moves on to c. The root's parent is the document, not an element, which gives
    // null and ends the loop.
    while (pElement != nullptr && pElement->getNextElementSibling() == nullptr) {
      xc::DOMNode* pParent = pElement->getParentNode();
      pElement = pParent != nullptr && pParent->getNodeType() == xc::DOMNode::ELEMENT_NODE
                     ? static_cast<xc::DOMElement*>(pParent)
                     : nullptr;
    }
    if (pElement != nullptr) pElement = pElement->getNextElementSibling();
  }
  return 0;
}

void SetUpSignature(DSIGSignature* pSignature, XSECURIResolver* pResolver) {
  // With this off, "#id" finds an element only if its attribute is marked as an id in the DOM, so
  // RegisterIdAttributes must have run on the document.
  pSignature->setIdByAttributeName(false);
  pSignature->setURIResolver(pResolver);
}
