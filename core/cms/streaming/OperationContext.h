#ifndef OVSIGN_CMS_OPERATIONCONTEXT_H
#define OVSIGN_CMS_OPERATIONCONTEXT_H

// The streaming operation context: a signing stream (its stream signer) or
// a verification stream (its verifier, the signer's certificate and time),
// held by a caller of the Ctx exports or as the library's implicit stream.
//
// Contexts live in a registry: a handle the library did not make, or one
// already freed, is known as such and never read. A signing context holds
// what it began with (the kind of signer, the key and its certificate) to
// its end: the end refuses another kind of signer, and signs with that key
// even when the current key was replaced meanwhile. A continue step that
// fails marks the context failed instead of freeing it: the caller's
// handle stays valid until the end or a reset frees it.

#include "formats/ISPKIFormats.h"
#include "formats/keys/HeldKey.h"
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
  HeldKey began;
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
// RecordSigningStart keeps the signer kind, the key and certificate (held
// until the context is freed) and the hash the stream began with.
void RecordSigningStart(OrvelOperationContext* pContext, DWORD dwSignerKind, const HeldKey& key,
                        ULONGLONG qwHashKind, DWORD dwHashSize);

// The implicit contexts of the forms without Ctx (null when none).
OrvelOperationContext*& ImplicitSignContext();
OrvelOperationContext*& ImplicitVerifyContext();

#endif
