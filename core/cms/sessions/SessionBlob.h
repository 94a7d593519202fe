#ifndef OVSIGN_CMS_SESSIONBLOB_H
#define OVSIGN_CMS_SESSIONBLOB_H

// A GOST 28147 session kept by the caller between two uses, in this or
// another process: a little-endian u32 L, a state record of L bytes and the
// peer's DER certificate (nothing for a session without one).
//
// The short record (4216 bytes) is written once the positioned form has
// sent: both keys and IVs, the position counter and the peer's names. The
// long record (12452 bytes) otherwise: both cipher contexts as the provider
// keeps them, so that the stream form goes on where it stood, and the
// peer's names. Loading trusts none of it as memory: every length and text
// is checked, and the contexts are made anew from the key, IV and
// key-stream position they hold (a context that is not exactly what the
// provider makes of those is refused). The keys are in the clear: the blob
// is as secret as the session.

#include "cms/sessions/SessionState.h"

constexpr DWORD kSessionRecordShortSize = 4216;
constexpr DWORD kSessionRecordLongSize = 12452;

// The records of a kind-0 state: 2 for another kind or a state without
// both contexts.
DWORD SessionStateToBlobShort(const SessionState* pState, BYTE* pRecord);
DWORD SessionStateToBlobLong(const SessionState* pState, BYTE* pRecord);

// A ready state of a record, holding the key and certificate when given
// (else none; the S-box is then the provider's built-in set 0). 1 not
// started; 2 a text without its end or a position that is not one the
// positioned form writes; 33 a key whose S-box cannot be read or a context
// the provider does not make of its key, IV and position; 34 the provider.
// bBuiltInSBox: the record is of a dynamic-key server, whose ciphers run on
// the built-in set 0 its client chose, not on the key's S-box (which then
// need not be readable).
DWORD SessionStateFromBlobShort(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pRecord,
                                SessionState** ppState, bool bBuiltInSBox = false);
DWORD SessionStateFromBlobLong(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pRecord,
                               SessionState** ppState, bool bBuiltInSBox = false);

// SaveSessionToBlob writes the blob of a state and its peer's certificate
// (null: none) into a new adapter blob. 65534 a raw multi-session; 2; 33
// the certificate does not encode; 6.
DWORD SaveSessionToBlob(const SessionState* pState, IPKICertificate* pPeerCertificate, ULONGLONG qwMultiSessionMode,
                        Blob* pOut);

// LoadSessionFromBlob: the state and the peer's certificate (null: the blob
// names none) of a blob. 2 a size or record length that does not fit; 33 a
// peer certificate that does not decode, has bytes around it or is not the
// one the record names; the record's codes.
DWORD LoadSessionFromBlob(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pBlob,
                          SessionState** ppState, IPKICertificate** ppPeerCertificate);

#endif
