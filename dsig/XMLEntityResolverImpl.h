#ifndef OVDSIG_XMLENTITYRESOLVERIMPL_H
#define OVDSIG_XMLENTITYRESOLVERIMPL_H

// Answers every request of the parser for a schema, a DTD or an external
// entity from the texts the library holds, so that no parse reads a file or
// reaches a network.

#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

namespace xc = XERCES_CPP_NAMESPACE;

class XMLEntityResolverImpl : public xc::XMLEntityResolver {
 public:
  ~XMLEntityResolverImpl() override {}

  // resolveEntity returns a new memory source (the parser deletes it): the
  // embedded text whose system id equals the requested one exactly, or an
  // empty text for any other id. It never returns null, which would hand
  // the request to the parser's own file and network access.
  xc::InputSource* resolveEntity(xc::XMLResourceIdentifier* pResource) override;

  // EmbeddedSlot returns the slot of the text a system id names, or -1.
  static int EmbeddedSlot(const XMLCh* pszSystemId);
};

#endif
