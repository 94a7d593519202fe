#include "XSECSignatureSetup.h"

#include <set>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMTreeWalker.hpp>

#include "XMLText.h"

namespace {

struct ParserTextLess {
  bool operator()(const XMLCh* a, const XMLCh* b) const { return xc::XMLString::compareString(a, b) < 0; }
};

bool IsIdName(const xc::DOMAttr* pAttr) {
  const XMLCh* pszName = pAttr->getLocalName() != nullptr ? pAttr->getLocalName() : pAttr->getName();
  return EqualsASCII(pszName, "Id");
}

}  // namespace

DWORD RegisterIdAttributes(xc::DOMDocument* pDocument) {
  if (pDocument == nullptr) return 0;
  std::set<const XMLCh*, ParserTextLess> ids;
  for (xc::DOMElement* pElement = pDocument->getDocumentElement(); pElement != nullptr;) {
    xc::DOMNamedNodeMap* pAttrs = pElement->getAttributes();
    for (XMLSize_t i = 0; pAttrs != nullptr && i < pAttrs->getLength(); ++i) {
      xc::DOMAttr* pAttr = static_cast<xc::DOMAttr*>(pAttrs->item(i));
      if (IsIdName(pAttr) && !pAttr->isId()) pElement->setIdAttributeNode(pAttr, true);
      if (pAttr->isId() && !ids.insert(pAttr->getValue()).second) return 5;
    }
    // Depth first, without recursion: a deep document cannot exhaust the stack.
    if (xc::DOMElement* pChild = pElement->getFirstElementChild()) {
      pElement = pChild;
      continue;
    }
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
  pSignature->setIdByAttributeName(false);
  pSignature->setURIResolver(pResolver);
}
