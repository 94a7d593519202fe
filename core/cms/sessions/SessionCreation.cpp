/*
 * Turns each way of starting a session (one-step, two-step, dynamic-key, restored from a blob)
 * into a registered handle. The exported functions differ only in the role, the error text and a
 * lambda; the shared Open template does the rest. The lambda gets the locked session object and
 * has the set-up routine write the cipher state, and where there is one the peer certificate,
 * straight into its fields. Its return code decides whether Open hands out the handle or ends the
 * session and reports the code.
 */
#include "cms/sessions/SessionCreation.h"

#include "cms/sessions/SessionBlob.h"
#include "cms/sessions/SessionHandles.h"
#include "cms/sessions/SessionProtocol.h"
#include "cms/sessions/SessionResume.h"

namespace {

const char* LoadText() {
  return OV_TEXT("Виникла помилка при відновленні сесії");
}

// Registers a new session, runs the step on it under its lock and hands
// the handle out; the session ends when the step fails.
template <class Step>
DWORD Open(ULONGLONG qwCheckInterval, SessionRole role, const char* pszText, OrvelSession** ppSession, Step&& step) {
  // Tested before anything is registered, so no session is left behind whose handle could not be
  // returned.
  if (ppSession == nullptr)
    return SessionFail(pszText, OV_ERROR_BAD_PARAMETER);
  SessionObject* pSession = NewSession(qwCheckInterval, role);
  if (pSession == nullptr)
    return SessionFail(pszText, OV_ERROR_MEMORY);
  DWORD r;
  {
    // The inner block limits the lifetime of the call object: the session's lock is given up
    // before EndSession runs on the same handle. If the handle does not resolve, the step is not
    // run and the result is a bad parameter.
    SessionCall call(HandleOf(pSession));
    r = call ? step(*call.get()) : DWORD(OV_ERROR_BAD_PARAMETER);
  }
  // On this path *ppSession is not written, so the caller's variable keeps its earlier value.
  if (r != 0) {
    EndSession(HandleOf(pSession));
    return SessionFail(pszText, r);
  }
  *ppSession = HandleOf(pSession);
  return 0;
}

}  // namespace

DWORD OpenClientSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                             OrvelSession** ppSession, Blob* pMessage) {
  return Open(qwCheckInterval, SessionRole::Client, SessionCreateText(), ppSession, [&](SessionObject& session) {
    return CreateClientSessionStep1(pKey, pCertificate, pMessage, &session.pState);
  });
}

DWORD OpenServerSessionStep1(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                             ULONGLONG qwKind, const Blob* pClientMessage, OrvelSession** ppSession, Blob* pAnswer) {
  return Open(qwCheckInterval, SessionRole::Server, SessionCreateText(), ppSession, [&](SessionObject& session) {
    return CreateServerSessionStep1(pKey, pCertificate, pClientMessage, pAnswer, &session.pPeerCertificate,
                                    &session.pState, qwKind);
  });
}

DWORD OpenServerDynamicKeySession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                                  const Blob* pClientMessage, OrvelSession** ppSession) {
  return Open(qwCheckInterval, SessionRole::DynamicServer, SessionCreateText(), ppSession,
              [&](SessionObject& session) {
                const DWORD r = CreateServerDynamicKeySession(pKey, pCertificate, pClientMessage, &session.pState);
                // Marks the missing peer certificate as the final outcome of a successful set-up.
                // The client's step 1 sets neither this flag nor a certificate.
                session.bNoPeerCertificate = r == 0;
                return r;
              });
}

DWORD OpenClientSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                        IPKICertificate* pServerCertificate, OrvelSession** ppSession, Blob* pMessage) {
  return Open(qwCheckInterval, SessionRole::OneStepClient, SessionCreateText(), ppSession,
              [&](SessionObject& session) {
                const DWORD r = CreateClientSession(pKey, pCertificate, pServerCertificate, pMessage, &session.pState);
                // The reference is taken only after success, so a failed set-up leaves the
                // caller's count as it was.
                if (r == 0 && pServerCertificate != nullptr) {
                  pServerCertificate->AddRef();
                  session.pPeerCertificate = pServerCertificate;
                }
                return r;
              });
}

DWORD OpenServerSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwCheckInterval,
                        const Blob* pClientMessage, OrvelSession** ppSession) {
  return Open(qwCheckInterval, SessionRole::OneStepServer, SessionCreateText(), ppSession,
              [&](SessionObject& session) {
                return CreateServerSession(pKey, pCertificate, pClientMessage, &session.pState,
                                           &session.pPeerCertificate);
              });
}

DWORD OpenSavedSession(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pBlob,
                       OrvelSession** ppSession) {
  // The blob carries no check interval, so 0 is passed.
  return Open(0, SessionRole::Restored, LoadText(), ppSession, [&](SessionObject& session) {
    const DWORD r = LoadSessionFromBlob(pKey, pCertificate, pBlob, &session.pState, &session.pPeerCertificate);
    // True only for a load that succeeded without a certificate; with code 33 the pointer may be
    // null too, but the flag stays false.
    session.bNoPeerCertificate = r == 0 && session.pPeerCertificate == nullptr;
    return r;
  });
}
