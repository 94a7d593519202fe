#ifndef OV_AGENT_OVSIGNAGENT_H
#define OV_AGENT_OVSIGNAGENT_H

// The signing agent: its settings and trusted sites while it runs, the
// request filter with its two listeners, and the trust decisions the
// filter asks for.

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "IOVSignAgent.h"
#include "OVSASettings.h"
#include "OVSATrustedSitesList.h"
#include "RPCServer.h"

class OVSignAgent : public IOVSignAgent, public IRPCServerDelegate {
 public:
  OVSignAgent() = default;
  DWORD Release() override;
  BOOL IsRunning() override { return m_bRunning; }
  ULONGLONG Start() override;
  void Stop() override;
  ~OVSignAgent() override { Stop(); }
  BOOL IsClientAllowed(const char* pszAddress) override;
  // IsSiteTrusted admits an origin of the list, or one the user admits by
  // Yes (then stored). Only "https://" origins and "http://localhost[:port]"
  // are ever admitted; one question per origin at a time, and an origin the
  // user refused is not asked again while the agent runs.
  BOOL IsSiteTrusted(const char* pszOrigin) override;

  BOOL LoadSettings();
  void FreeSettings();

 private:
  BOOL Ask(const char* pszOrigin);

  DWORD m_bRunning = 0;
  RPCServer* m_pServer = nullptr;
  OVSASettings* m_pSettings = nullptr;
  OVSATrustedSitesList* m_pTrustedSites = nullptr;
  std::mutex m_AskLock;
  std::condition_variable m_AskDone;
  std::set<std::string> m_Asking;
  std::set<std::string> m_Refused;
};

// IsAdmissibleOrigin: an origin the agent may admit at all: "https://"
// followed by a host, or "http://localhost" with an optional port.
bool IsAdmissibleOrigin(const char* pszOrigin);

#endif
