#ifndef OVSIGN_CMS_CRYPTOOPERATIONSSTARTUP_H
#define OVSIGN_CMS_CRYPTOOPERATIONSSTARTUP_H

// Start and stop of the crypto-operations layer of signing and enveloping.

#include <mutex>

#include "winport.h"

// InitializeCryptoOperations: reference counted; always 0. The first
// reference fills the default S-box set from the national parameter store's
// built-in set 0 and registers the password-protected text forms as the settings
// store's text protection unless one is registered already; the last
// FinalizeCryptoOperations takes them back.
DWORD InitializeCryptoOperations();
// FinalizeCryptoOperations drops one reference (never below 0).
void FinalizeCryptoOperations();
// IsCryptoOperationsInitialized: the reference count is not 0.
BOOL IsCryptoOperationsInitialized();
// DefaultSBoxSet: the library's default 64-byte GOST 28147-89 S-box set, the
// one of hashing and protection when no certificate or caller names one.
const BYTE* DefaultSBoxSet();
// ResetImplicitOperations ends the implicit stream operation and frees the
// implicit hash, signing and verifying contexts.
void ResetImplicitOperations();

// The implicit stream operation that runs (0 none, 1 signing, 2 verifying,
// 3 hashing) and the hash context of an implicit hash stream (null when
// none); written by the stream exports.
int& ImplicitStreamOperation();
void*& ImplicitHashContext();
// ImplicitStreamLock guards the implicit stream state between the stream
// exports of every kind: two threads on it get an error, never a context
// freed under the other.
std::mutex& ImplicitStreamLock();

#endif
