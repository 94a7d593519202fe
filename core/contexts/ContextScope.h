#ifndef OVSIGN_CONTEXTS_CONTEXTSCOPE_H
#define OVSIGN_CONTEXTS_CONTEXTSCOPE_H

// The scope of a context export: what its frame hands the same core a
// global export's frame does, taken from a library context and, where the
// operation signs or decrypts, a private-key context.

#include "formats/OperationScope.h"

class OVContext;
class OVPrivateKeyContext;

// ContextOperationScope: ready while the context registries are. Holds the
// key context's key and own certificate for the operation (its own
// references: freeing the key context meanwhile frees neither), and its
// second key and certificate when the context uses the couple key and the
// key context has a second one; the library's settings, the context's
// providers and formats object; the operator reports; the context's
// "CheckPrivateKey", "ResolveOIDs" and "EncodeECDSASignValue" as the output
// options. A null key context gives a scope without a key (hashing, and
// verification against given certificates).
OperationScope ContextOperationScope(const OVContext& context, const OVPrivateKeyContext* pKeyContext);

#endif
