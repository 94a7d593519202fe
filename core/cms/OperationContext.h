#ifndef OVSIGN_CMS_OPERATIONCONTEXT_H
#define OVSIGN_CMS_OPERATIONCONTEXT_H

// The streaming operation context: a signing stream (its stream signer) or
// a verification stream (its verifier, the signer's certificate and time),
// held by a caller of the Ctx exports or as the library's implicit stream.
//
// Contexts live in a registry: a handle the library did not make, or one
// already freed, is known as such and never read. A context also records
// what it began with (the kind of signer, the key and certificate, each
// with a reference held), so that its end can refuse another kind or a key
// that changed meanwhile. A continue step that fails marks the context
// failed instead of freeing it: the caller's handle stays valid until the
// end or a reset frees it.

#include "formats/ISPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

constexpr ULONGLONG OPERATION_CONTEXT_MARKER = 1;
constexpr ULONGLONG OPERATION_SIGNING = 1;
constexpr ULONGLONG OPERATION_VERIFICATION = 2;

struct OrvelOperationContext {
  ULONGLONG qwMarker = OPERATION_CONTEXT_MARKER;
  ULONGLONG qwKind = 0;
  // Signing: the SignedData whose last signer runs a digest.
  IPKISignedData* pStreamSigner = nullptr;
  // Verification: the decoded SignedData, the signer's certificate, and
  // whether the signer's time (UTC) came from a content time stamp.
  IPKISignedData* pVerifier = nullptr;
  IPKICertificate* pCertificate = nullptr;
  uint32_t dwIsTimeStamp = 0;
  SYSTEMTIME time = {};
  // What a signing stream began with.
  DWORD dwSignerKind = 0;
  IPKIPrivateKey* pBeganKey = nullptr;
  IPKICertificate* pBeganCertificate = nullptr;
  ULONGLONG qwHashKind = 0;
  DWORD dwHashSize = 0;
  // Non-zero once a continue step failed: the code it failed with.
  DWORD dwFailure = 0;
};

// NewOperationContext: a registered context of the kind, or null.
OrvelOperationContext* NewOperationContext(ULONGLONG qwKind);
// FreeOperationContext releases what a registered context holds and
// deletes it; null or an unknown handle is left alone.
void FreeOperationContext(OrvelOperationContext* pContext);
// IsOperationContext: the handle is a registered context of the kind.
bool IsOperationContext(OrvelOperationContext* pContext, ULONGLONG qwKind);
// RecordSigningStart keeps the signer kind, key and certificate (with a
// reference each) and the hash the stream began with.
void RecordSigningStart(OrvelOperationContext* pContext, DWORD dwSignerKind, IPKIPrivateKey* pKey,
                        IPKICertificate* pCertificate, ULONGLONG qwHashKind, DWORD dwHashSize);
// BeganWith: the stream began with this signer kind, key and certificate.
bool BeganWith(const OrvelOperationContext* pContext, DWORD dwSignerKind, IPKIPrivateKey* pKey,
               IPKICertificate* pCertificate);

// The implicit contexts of the forms without Ctx (null when none).
OrvelOperationContext*& ImplicitSignContext();
OrvelOperationContext*& ImplicitVerifyContext();

#endif
