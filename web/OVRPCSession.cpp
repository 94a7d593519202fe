/*
 * Keeps the Origin a session is bound to, set once at construction, and the password of the chosen
 * key medium, which is replaced and handed out under one lock and wiped at the end.
 */
#include "OVRPCSession.h"

#include <cstring>
#include <new>

#include "SecureWipe.h"

OVRPCSession::OVRPCSession(const char* pszOrigin, const RPCSessionClock* pClock) : RPCSession(pClock) {
  if (pszOrigin != nullptr && strlen(pszOrigin) <= kRPCMaxOrigin)
    strcpy(m_szOrigin, pszOrigin);
}

OVRPCSession::~OVRPCSession() {
  m_AllowedPaths.Clear();
  ov::SecureWipe(m_szChosenPassword, sizeof m_szChosenPassword);
}

// The old choice is wiped before the new one is checked, so a call with a null password or one of
// 65 characters or more leaves no choice at all.
void OVRPCSession::KeepChosenKeyMedia(DWORD dwType, DWORD dwDevice, const char* pszPassword) {
  std::lock_guard<std::mutex> lock(m_ChosenLock);
  ov::SecureWipe(m_szChosenPassword, sizeof m_szChosenPassword);
  m_bChosen = FALSE;
  if (IsDefault() || pszPassword == nullptr || strlen(pszPassword) >= sizeof m_szChosenPassword)
    return;
  strcpy(m_szChosenPassword, pszPassword);
  m_dwChosenType = dwType;
  m_dwChosenDevice = dwDevice;
  m_bChosen = TRUE;
}

BOOL OVRPCSession::ChosenKeyMediaPassword(DWORD dwType, DWORD dwDevice, char* pszPassword) {
  std::lock_guard<std::mutex> lock(m_ChosenLock);
  if (!m_bChosen || dwType != m_dwChosenType || dwDevice != m_dwChosenDevice)
    return FALSE;
  memcpy(pszPassword, m_szChosenPassword, sizeof m_szChosenPassword);
  return TRUE;
}

BOOL OVRPCSession::IsBoundTo(const char* pszOrigin) const {
  return pszOrigin != nullptr && strcmp(m_szOrigin, pszOrigin) == 0 ? TRUE : FALSE;
}
