#ifndef OVSIGN_CMS_SESSIONRESUME_H
#define OVSIGN_CMS_SESSIONRESUME_H

// Three more ways to a session state:
//  - the one-step session: the client draws both directions' GOST 28147
//    keys, signs them with its random in a 112-byte record and envelopes it
//    to the server's certificate; the server develops it and is ready;
//  - the resume of a cached session: the client names it by an identifier
//    derived from its keys, and the gate's answer carries fresh keys
//    protected under a key derived from the same cached keys;
//  - the copy of a live state, which a session cache keeps for resume. A
//    copy does not send while its source (or an older copy) still lives, so
//    no two live states run one key stream.
// Every operation returns a result code, 1 while the crypto-operations
// layer is not started; blobs handed out are the formats adapter's.

#include "cms/sessions/SessionState.h"

constexpr DWORD kClientSessionKeyRecordSize = 112;
constexpr DWORD kSessionResumeIDSize = 32;

// CreateClientSession: the client's one message for the server's
// certificate and the client's ready state. 2; 33 the key cannot agree
// keys; 34 drawing or the cipher start failed; the enveloping's codes.
DWORD CreateClientSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pServerCertificate,
                          Blob* pMessage, SessionState** ppState);

// CreateServerSession: the server's ready state from the client's message,
// whose content must be signed by the client; its certificate goes out
// (the caller releases it) when asked. 2; 33 the key cannot agree keys; 36
// content that is not a signed 112-byte record; 34; the develop's codes.
DWORD CreateServerSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pMessage,
                          SessionState** ppState, IPKICertificate** ppClientCertificate);

// GetSessionResumeID: the 32-byte identifier of a state's keys (both ends
// of a session compute the same): the hash of the XOR of its two keys,
// GOST 34.311 for kind 0, DSTU 7564 for kinds 1 to 4. 2; 6; 34.
DWORD GetSessionResumeID(const SessionState* pState, Blob* pID);

// CreateClientSessionResumeStep1: the resume request for a cached state
// and the new state (key and certificate, no keys yet) it will fill.
DWORD CreateClientSessionResumeStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                     const SessionState* pCached, Blob* pRequest, SessionState** ppNew);

// FinishClientSession completes the new state from the gate's answer:
// 5 mod 8 bytes (at least 13) the GOST form, 1 mod 32 the DSTU form. The
// cached state is not changed. 2; 36 an answer of another length, one that
// does not open or carries a record of the wrong length, length field or
// kind; the S-box's and cipher start's codes.
DWORD FinishClientSession(const SessionState* pCached, SessionState* pNew, const Blob* pAnswer);

// CloneSessionState: a copy that goes on from where the state stands. 2;
// 6 out of memory or the provider refused.
DWORD CloneSessionState(const SessionState* pState, SessionState** ppCopy);

#endif
