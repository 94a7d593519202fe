#ifndef AUTHUI_EVENTSLOGINTERFACE_H
#define AUTHUI_EVENTSLOGINTERFACE_H

// The events-log object ovsign hands to the dialog library (its operation
// 29); the dialog library releases it with operation 0.

#include "winport.h"

class ICAEventsLog {
 public:
  virtual void Release() = 0;
  virtual DWORD GetVersion() = 0;
  virtual BOOL RegisterSource() = 0;
  virtual BOOL GetCertificateOwner(const void* pData, void** ppCertificate, char* pszOwner) = 0;
  virtual BOOL WriteEvent(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation) = 0;

 protected:
  ~ICAEventsLog() = default;
};

#endif
