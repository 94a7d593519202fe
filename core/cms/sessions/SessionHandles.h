#ifndef OVSIGN_CMS_SESSIONHANDLES_H
#define OVSIGN_CMS_SESSIONHANDLES_H

// The session handles the session exports give out. A handle is used only
// once the session registry has found it, so a destroyed or foreign handle
// answers 2, from any thread; calls on one session are serialised by its
// own lock.

#include <mutex>
#include <new>

#include "cms/sessions/SessionState.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/CtxRegistriesStartup.h"
#include "frame/FrameText.h"
#include "frame/OVObject.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

// Which end of which set-up a session is; the server of a two-step set-up
// counts as authenticated only once the client's confirmation checked.
enum class SessionRole {
  Client,
  Server,
  DynamicClient,
  DynamicServer,
  Restored,
  RawMultiServer,
  RawMultiClient,
  OneStepClient,
  OneStepServer,
};

// The multi-session modes of a handle: an ordinary session, the client of a
// raw multi-session (decrypts only) and its server (encrypts only).
constexpr ULONGLONG kOrdinarySession = 0;
constexpr ULONGLONG kRawMultiSessionClient = 1;
constexpr ULONGLONG kRawMultiSessionServer = 2;

class SessionObject final : public OVObject {
 public:
  SessionObject(DWORD dwCheckInterval, SessionRole role) : dwCheckInterval(dwCheckInterval), role(role) {}
  ~SessionObject() override {
    DestroySessionState(pState);
    if (pPeerCertificate != nullptr)
      pPeerCertificate->Release();
  }

  bool HasPeer() const { return pPeerCertificate != nullptr || bNoPeerCertificate; }
  bool Ready() const { return pState != nullptr && HasPeer() && (role != SessionRole::Server || bConfirmed); }

  std::mutex lock;
  const DWORD dwCheckInterval;
  const SessionRole role;
  SessionState* pState = nullptr;
  IPKICertificate* pPeerCertificate = nullptr;
  // A session whose end has no peer certificate (the server of a
  // dynamic-key session or of a raw multi-session).
  bool bNoPeerCertificate = false;
  bool bConfirmed = false;
  SYSTEMTIME nextCheckTime = {};
  ULONGLONG qwMultiSessionMode = kOrdinarySession;
};

// The handle of a session is the address of its object, the registry's key.
inline OrvelSession* HandleOf(SessionObject* p) {
  return reinterpret_cast<OrvelSession*>(static_cast<OVObject*>(p));
}

// A registered session for the length of one call, its lock held.
class SessionCall {
 public:
  explicit SessionCall(OrvelSession* hSession) {
    HandleRegistry* pRegistry = SessionRegistry();
    OVObject* pObject = pRegistry != nullptr && hSession != nullptr ? pRegistry->AcquireItem(hSession) : nullptr;
    // The registry holds sessions alone.
    m_p = static_cast<SessionObject*>(pObject);
    if (m_p != nullptr)
      m_lock = std::unique_lock<std::mutex>(m_p->lock);
  }
  ~SessionCall() {
    if (m_lock.owns_lock())
      m_lock.unlock();
    HandleRegistry::Release(m_p);
  }
  SessionCall(const SessionCall&) = delete;
  SessionCall& operator=(const SessionCall&) = delete;
  SessionObject* operator->() const { return m_p; }
  SessionObject* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  SessionObject* m_p = nullptr;
  std::unique_lock<std::mutex> m_lock;
};

inline const char* SessionCreateText() {
  return OV_TEXT("Виникла помилка при створенні сесії");
}
inline const char* SessionEncryptText() {
  return OV_TEXT("Виникла помилка при зашифруванні даних");
}
inline const char* SessionDecryptText() {
  return OV_TEXT("Виникла помилка при розшифруванні даних");
}

// Reports the message with the code's text (or alone) and returns the code.
inline DWORD SessionFail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}
inline DWORD SessionFailAlone(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, 0, FALSE);
  return dwCode;
}

// The current key and its own certificate, usable, held in `held` (the
// outputs are its objects): 0, or 50 reported with the operation's text for
// a key that cannot be used.
inline DWORD CurrentSessionKey(HeldKey& held, IPKIPrivateKey** ppKey, IPKICertificate** ppCertificate,
                               const char* pszUnusable = nullptr) {
  SigningKeyEnvironment& env = TheSigningKeyEnvironment();
  held = env.HoldCurrentKey();
  *ppKey = held.Key();
  *ppCertificate = held.Certificate();
  if (!held.Complete())
    return SessionFailAlone(OV_TEXT("Особистий ключ не зчитано"), OV_ERROR_BAD_CERTIFICATE);
  if (env.CheckPrivateKeyUsable(held) != 0)
    return SessionFailAlone(
        pszUnusable != nullptr ? pszUnusable
                               : OV_TEXT("Без діючого особистого ключа та чинного сертифіката створення сесії не можливе"),
        OV_ERROR_BAD_CERTIFICATE);
  return 0;
}

// Registers a new session; null (6) when memory or the registry fails.
inline SessionObject* NewSession(DWORD dwCheckInterval, SessionRole role) {
  HandleRegistry* pRegistry = SessionRegistry();
  SessionObject* p = new (std::nothrow) SessionObject(dwCheckInterval, role);
  if (p == nullptr)
    return nullptr;
  p->AddRef();
  const bool bAdded = pRegistry != nullptr && pRegistry->Add(p);
  p->Release();
  return bAdded ? p : nullptr;
}

// Ends a session: it leaves the registry; its state goes with the last call
// that still holds it.
inline void EndSession(OrvelSession* hSession) {
  if (HandleRegistry* pRegistry = SessionRegistry())
    pRegistry->Remove(hSession);
}

// Hands a blob of the formats adapter out as library memory.
inline void HandOut(Blob* pBlob, BYTE** ppData, DWORD* pdwSize) {
  *ppData = pBlob->data;
  *pdwSize = (DWORD)pBlob->length;
  *pBlob = {0, nullptr};
}

#endif
