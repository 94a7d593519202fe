/*
 * Keeps the RPC sessions: a hash table of named sessions, one default session, and a thread that
 * removes expired ones. Sessions are counted by reference: the table takes and drops its own
 * through OnAdd and OnRelease, and callers must release what they are handed. m_Lock covers
 * starting and stopping, while m_WaitLock serves the signalling to the thread. A sweep collects
 * the expired sessions in a table walk and removes them afterwards.
 */
#include "OVRPCSessions.h"

#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "SecureWipe.h"

namespace {

void OnAdd(void* pValue) { static_cast<RPCSession*>(pValue)->AddRef(); }
void OnRelease(void* pValue) { static_cast<RPCSession*>(pValue)->Release(); }

// A taken list of the expired sessions of one walk; a failed allocation ends
// the walk.
int CollectExpired(void* pContext, void* pValue) {
  auto* pExpired = static_cast<std::vector<OVRPCSession*>*>(pContext);
  auto* pSession = static_cast<OVRPCSession*>(pValue);
  if (!pSession->IsExpired())
    return 1;
  try {
    // Listed before it is counted, so a push_back that throws leaves no reference behind. Sessions
    // listed earlier are still swept; the rest wait for the next sweep.
    pExpired->push_back(pSession);
  } catch (...) {
    return 0;
  }
  pSession->AddRef();
  return 1;
}

}  // namespace

BOOL DrawSessionId(char (&szId)[kRPCSessionIdDigits + 1]) {
  unsigned char abRandom[kRPCSessionIdDigits / 2];
  if (!DrawRandomBytes(abRandom, sizeof abRandom))
    return FALSE;
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < sizeof abRandom; ++i) {
    // High half first: a byte 0x3C gives the digits 3 and C.
    szId[2 * i] = kDigits[abRandom[i] >> 4];
    szId[2 * i + 1] = kDigits[abRandom[i] & 0x0F];
  }
  szId[kRPCSessionIdDigits] = '\0';
  ov::SecureWipe(abRandom, sizeof abRandom);
  return TRUE;
}

OVRPCSessions::OVRPCSessions() {
  InitializeCriticalSection(&m_Lock);
  m_Sessions.SetCallbacks(OnAdd, OnRelease);
}

OVRPCSessions::~OVRPCSessions() {
  Stop();
  DeleteCriticalSection(&m_Lock);
  m_Sessions.Clear();
}

BOOL OVRPCSessions::StartDefaultSession() {
  EnterCriticalSection(&m_Lock);
  BOOL bOk = TRUE;
  if (m_pDefaultSession.load() == nullptr) {
    OVRPCSession* pSession = new (std::nothrow) OVRPCSession("", &m_Clock);
    bOk = FALSE;
    if (pSession != nullptr) {
      pSession->AddRef();
      {
        std::lock_guard<std::mutex> wait(m_WaitLock);
        // Set before the thread exists, since RunSweeps leaves at once when it reads 0.
        m_bRunning = 1;
      }
      m_hCleanupThread = CreateThread(nullptr, 0, CleanupThreadProc, this, 0, nullptr);
      if (m_hCleanupThread == nullptr) {
        m_bRunning = 0;
        pSession->Release();
      } else {
        m_pDefaultSession = pSession;
        bOk = TRUE;
      }
    }
  }
  LeaveCriticalSection(&m_Lock);
  return bOk;
}

BOOL OVRPCSessions::GetDefaultSession(OVRPCSession** ppSession) {
  OVRPCSession* pSession = m_pDefaultSession.load();
  if (ppSession == nullptr || pSession == nullptr)
    return FALSE;
  pSession->AddRef();
  *ppSession = pSession;
  return TRUE;
}

BOOL OVRPCSessions::CreateSession(const char* pszOrigin, OVRPCSession** ppSession) {
  if (ppSession == nullptr || pszOrigin == nullptr || strlen(pszOrigin) > kRPCMaxOrigin)
    return FALSE;
  OVRPCSession* pSession = new (std::nothrow) OVRPCSession(pszOrigin, &m_Clock);
  if (pSession == nullptr)
    return FALSE;
  // An id already in the table is drawn again, never shared.
  for (int nTry = 0; nTry < 4; ++nTry) {
    char szId[kRPCSessionIdDigits + 1];
    if (!DrawSessionId(szId))
      break;
    pSession->SetId(szId);
    BOOL bExisted = FALSE;
    // On success the table holds one reference through OnAdd, and the AddRef below is the
    // caller's. A failure without bExisted is no clash of ids, so drawing again would not help.
    if (m_Sessions.AddIfAbsentByName(pSession->GetId(), pSession, &bExisted)) {
      pSession->AddRef();
      *ppSession = pSession;
      return TRUE;
    }
    if (!bExisted)
      break;
  }
  delete pSession;
  return FALSE;
}

BOOL OVRPCSessions::FindSession(const char* pszId, OVRPCSession** ppSession) {
  if (pszId == nullptr || ppSession == nullptr || pszId[0] == '\0')
    return FALSE;
  void* pValue = nullptr;
  if (!m_Sessions.FindByName(pszId, 0, &pValue))
    return FALSE;
  *ppSession = static_cast<OVRPCSession*>(pValue);
  return TRUE;
}

// The sweep thread must never enter m_Lock, because Stop holds it while waiting for that thread to
// end. A second call finds a null session and a null handle and changes nothing.
void OVRPCSessions::Stop() {
  EnterCriticalSection(&m_Lock);
  OVRPCSession* pDefault = m_pDefaultSession.exchange(nullptr);
  if (pDefault != nullptr)
    pDefault->Release();
  if (m_hCleanupThread != nullptr) {
    {
      // Changed under the wait lock so that the notify cannot fall between the thread's test of
      // the flag and its sleep, which would leave the join waiting out the whole interval.
      std::lock_guard<std::mutex> wait(m_WaitLock);
      m_bRunning = 0;
    }
    m_Wake.notify_all();
    // The thread notices the stop between two sessions of a sweep at the
    // latest, so joining it is quick.
    WaitForSingleObject(m_hCleanupThread, INFINITE);
    CloseHandle(m_hCleanupThread);
    m_hCleanupThread = nullptr;
  }
  LeaveCriticalSection(&m_Lock);
}

void OVRPCSessions::SetSweepInterval(DWORD dwMilliseconds) {
  {
    std::lock_guard<std::mutex> wait(m_WaitLock);
    m_dwSweepInterval = dwMilliseconds;
    m_bIntervalChanged = true;
  }
  m_Wake.notify_all();
}

DWORD OVRPCSessions::CleanupThreadProc(LPVOID pContext) {
  static_cast<OVRPCSessions*>(pContext)->RunSweeps();
  return 0;
}

BOOL OVRPCSessions::StopRequested() { return m_bRunning.load() == 0 ? TRUE : FALSE; }

void OVRPCSessions::RunSweeps() {
  std::unique_lock<std::mutex> wait(m_WaitLock);
  while (m_bRunning.load() != 0) {
    const auto interval = std::chrono::milliseconds(m_dwSweepInterval.load());
    // True means a stop or a new interval, not a timeout, so nothing is swept and the wait starts
    // afresh. An interval cut to ten minutes after fifty have passed gives a sweep ten minutes
    // from then.
    if (m_Wake.wait_for(wait, interval, [this] { return m_bRunning.load() == 0 || m_bIntervalChanged; })) {
      m_bIntervalChanged = false;
      continue;
    }
    wait.unlock();
    Sweep();
    wait.lock();
  }
}

void OVRPCSessions::Sweep() {
  std::vector<OVRPCSession*> expired;
  // Removal waits until the walk is over, so this thread does not change the table under ForEach.
  // The reference from CollectExpired keeps the session and its id alive while RemoveByName drops
  // the table's own.
  m_Sessions.ForEach(CollectExpired, &expired);
  for (OVRPCSession* pSession : expired) {
    // After a stop the table's own release takes what is left.
    if (!StopRequested())
      m_Sessions.RemoveByName(pSession->GetId());
    pSession->Release();
  }
  m_qwSweeps.fetch_add(1, std::memory_order_relaxed);
}
