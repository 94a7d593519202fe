#ifndef OVSIGN_CMS_SESSIONPROTOCOL_H
#define OVSIGN_CMS_SESSIONPROTOCOL_H

// Setting up a session between a client and a server, each with its own key
// and certificate, in two exchanges:
//   1. the client signs 32 random bytes (with its certificate and the linked
//      key-agreement certificate in the message);
//   2. the server checks that signature, draws the session keys, signs them
//      with the randoms in a key record and envelopes it to the client's
//      key-agreement certificate; the client develops it, checks the
//      server's signature and its own random, and may answer with a signed
//      and enveloped confirmation of both randoms, which the server checks.
// A dynamic-key session is set up in one message from a client without a
// key: it draws GOST 28147 keys itself and envelopes them, with a one-time
// sender key, to the server's certificate.
//
// The messages are DER; the blobs handed out are the formats adapter's
// (SPKIFormats::FreeBlob). The message formats carry no integrity check of
// the traffic that follows: sessions run inside an authenticated transport.
// Every core returns a result code, 1 while the crypto-operations layer is
// not started, and writes its client-authentication record to the events
// log where it checks a peer.

#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/sessions/SessionState.h"

// CreateClientSessionStep1: the client's first message and its new state
// (keys not yet known). 2 missing argument or unreadable hash algorithm; 51 a
// certificate with neither a linked key-agreement certificate nor the
// key-agreement usage; 34 drawing failed; the signing's code.
DWORD CreateClientSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, Blob* pMessage,
                               SessionState** ppState);

// CreateServerSessionStep1: checks the client's message (its signer's
// certificate, now), draws the keys of the kind (0 to 4, or 5: 0 for a
// GOST 34.311 signature, else 1), starts the contexts and makes the answer.
// The client's certificate goes out (the caller releases it) with the
// state. 2 missing argument, a kind above 5 or content other than 32 bytes;
// 33 a client certificate without a key-agreement certificate linked to it;
// 50 its key-agreement certificate's hash cannot be read; the check's,
// signing's and enveloping's codes.
DWORD CreateServerSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pClientMessage,
                               Blob* pAnswer, IPKICertificate** ppClientCertificate, SessionState** ppState,
                               ULONGLONG qwKind);

// CreateClientSessionStep2: develops the server's answer (the envelope, or
// a SignedData around it) with the state's key, checks the server's
// signature and certificate and the client's random, and starts the
// contexts; with pConfirmation the confirmation for the server. The
// server's verified certificate goes to *ppPeerCertificate (the caller
// releases it). 36 a record of the wrong length, length field, kind or
// random; 51 no key-agreement certificate linked to the server's for the
// confirmation; the develop's and check's codes. The state is the caller's
// whatever the result.
DWORD CreateClientSessionStep2(SessionState* pState, const Blob* pAnswer, Blob* pConfirmation,
                               IPKICertificate** ppPeerCertificate);

// CreateServerSessionStep2: checks the client's confirmation: enveloped to
// the server, signed by the session's client and naming both randoms. 36
// when it does not; the develop's and check's codes.
DWORD CreateServerSessionStep2(SessionState* pState, const Blob* pConfirmation);

// CreateClientDynamicKeySession: the client's message for the server's
// certificate and its ready state. 34 the provider failed; the enveloping's
// codes.
DWORD CreateClientDynamicKeySession(IPKICertificate* pServerCertificate, Blob* pMessage, SessionState** ppState);

// CreateServerDynamicKeySession: the server's ready state from the client's
// message. 33 a message not enveloped with a one-time sender key (signed, or
// naming its sender); 36 a key record other than 144 bytes; 34; the
// develop's codes.
DWORD CreateServerDynamicKeySession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pMessage,
                                    SessionState** ppState);

// SetSessionPeerFields: the peer's issuer, serial and subject in the state.
void SetSessionPeerFields(SessionState* pState, IPKICertificate* pPeer);

// SealSessionContent envelopes a session record with the options to one
// recipient into a new blob: the enveloping's codes.
DWORD SealSessionContent(const Blob* pContent, const EnvelopeOptions& options, IPKICertificate* pPeer, Blob* pOut);
// SignAndSealSessionRecord: signed with the own key (GOST 34.311, the own
// certificate in the signature and the envelope), enveloped with GOST 28147.
DWORD SignAndSealSessionRecord(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pContent,
                               IPKICertificate* pPeer, Blob* pOut);

#endif
