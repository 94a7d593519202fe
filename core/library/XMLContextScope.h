#ifndef OVSIGN_LIBRARY_XMLCONTEXTSCOPE_H
#define OVSIGN_LIBRARY_XMLCONTEXTSCOPE_H

// The XML scope of a context export: the binding's ovdsig and factory, the
// context's formats object for the results.

#include "contexts/OVContext.h"
#include "documents/xml/XMLLibraryBinding.h"

inline XMLScope ContextXMLScope(const OVContext& context) {
  XMLScope scope = XMLLibraryScope();
  scope.pFormats = context.GetPKIFormats();
  return scope;
}

#endif
