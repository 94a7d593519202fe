#ifndef OV_AGENT_IOVSIGNAGENT_H
#define OV_AGENT_IOVSIGNAGENT_H

// The signing agent as the manager sees it: one object from the library's
// one export. The manager calls slots 0 to 3 by position, so the order of
// the declarations is part of the interface.

#include "winport.h"

#define OVSIGNAGENT_API __attribute__((visibility("default")))

class IOVSignAgent {
 public:
  // Release stops and destroys the agent; 0.
  virtual DWORD Release() = 0;
  // IsRunning: 1 while started.
  virtual BOOL IsRunning() = 0;
  // Start (a running agent restarts): 0 started; 2 a listener or the web
  // signing service did not start; 4 the agent settings were not readable.
  virtual ULONGLONG Start() = 0;
  virtual void Stop() = 0;
  virtual ~IOVSignAgent() = default;
};

// The agent's trust decisions, asked by the request filter.
class IRPCServerDelegate {
 public:
  // IsClientAllowed: 1 for the address "127.0.0.1" only.
  virtual BOOL IsClientAllowed(const char* pszAddress) = 0;
  // IsSiteTrusted: 1 for an origin in the trusted sites or one the user
  // admits now.
  virtual BOOL IsSiteTrusted(const char* pszOrigin) = 0;

 protected:
  ~IRPCServerDelegate() = default;
};

extern "C" {
// OVSignAgentGetInterface makes a new agent, not running; 0 for a null
// out pointer or no memory.
OVSIGNAGENT_API BOOL OVSignAgentGetInterface(IOVSignAgent** ppAgent);
typedef BOOL (*OVSignAgentGetInterfaceProc)(IOVSignAgent**);
}

#endif
