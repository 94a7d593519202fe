#ifndef OVSIGN_CMS_SESSIONCREATION_H
#define OVSIGN_CMS_SESSIONCREATION_H

// The set-ups of a new session handle once a frame has found the key: the
// global exports pass the library's current key, the context exports a
// key context's. Each makes and registers a session, runs its step and
// hands the handle (and the message, an adapter blob) out only on success;
// a session made here is ended on every failure. Failures are reported with
// "Виникла помилка при створенні сесії" (the load: "... відновленні
// сесії") and the step's code.

#include "formats/ISPKIFormats.h"
#include "ovsign.h"
#include "winport.h"

// The client's first message of the two-step set-up.
DWORD OpenClientSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                             OrvelSession** ppSession, Blob* pMessage);
// The server's answer to it, the keys of the kind (0 to 5).
DWORD OpenServerSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                             ULONGLONG qwKind, const Blob* pClientMessage, OrvelSession** ppSession, Blob* pAnswer);
// The server of a dynamic-key session (it has no peer certificate).
DWORD OpenServerDynamicKeySession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                                  const Blob* pClientMessage, OrvelSession** ppSession);
// The one-step client for the server's certificate, which the session
// keeps as its peer (a reference of its own).
DWORD OpenClientSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                        IPKICertificate* pServerCertificate, OrvelSession** ppSession, Blob* pMessage);
// The one-step server from the client's message.
DWORD OpenServerSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                        const Blob* pClientMessage, OrvelSession** ppSession);
// A session saved by OVSessionSave, with the key (both may be null: a
// blob whose state needs none).
DWORD OpenSavedSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pBlob,
                       OrvelSession** ppSession);

#endif
