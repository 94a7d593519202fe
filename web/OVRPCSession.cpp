#include "OVRPCSession.h"

#include <cstring>
#include <new>

OVRPCSession::OVRPCSession(const char* pszOrigin, const RPCSessionClock* pClock) : RPCSession(pClock) {
  if (pszOrigin != nullptr && strlen(pszOrigin) <= kRPCMaxOrigin)
    strcpy(m_szOrigin, pszOrigin);
}

OVRPCSession::~OVRPCSession() { m_AllowedPaths.Clear(); }

BOOL OVRPCSession::IsBoundTo(const char* pszOrigin) const {
  return pszOrigin != nullptr && strcmp(m_szOrigin, pszOrigin) == 0 ? TRUE : FALSE;
}
