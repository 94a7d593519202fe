#ifndef OVSIGN_CMS_VALIDATIONSOURCES_H
#define OVSIGN_CMS_VALIDATIONSOURCES_H

// ValidationSources: what the time-stamp client and the validation-data
// steps read, taken once per operation: its scope (the formats object and
// the settings) and the trusted lists and store that issuer search and chain
// building walk.

#include "certificates/TrustedListChecks.h"
#include "formats/OperationScope.h"

struct ValidationSources {
  const OperationScope& scope;
  TrustedListServices lists;
};

// ValidationSourcesOf: the scope's sources, its trusted lists and certificate
// store included.
ValidationSources ValidationSourcesOf(const OperationScope& scope);

// WithLibrarySources runs a step in the library's sources (no key): the form
// of the callers that hold no scope of their own yet.
template <class Step>
auto WithLibrarySources(Step&& step) {
  const OperationScope scope = LibraryOperationScope();
  return step(ValidationSourcesOf(scope));
}

#endif
