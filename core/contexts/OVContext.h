#ifndef OVSIGN_CONTEXTS_OVCONTEXT_H
#define OVSIGN_CONTEXTS_OVCONTEXT_H

// OVContext: a library context of the context API, the owner of private-key
// and two-party signing contexts. It has no providers of its own: the
// accessors give the library's one CSP, CSPI and SPKIFormats. Its six
// parameters are plain words read when an operation runs.

#include "frame/OVObject.h"
#include "winport.h"

class CSP;
class CSPI;
class SPKIFormats;

class OVContext final : public OVObject {
 public:
  OVContext() = default;
  ~OVContext() override = default;

  // SetParameter stores one parameter by its exact name; the value is a
  // 4-byte word. "CheckPrivateKey" keeps the caller's value, the others are
  // stored as 0 or 1. False for a null name or value, an unknown name or
  // another size; nothing changes then.
  bool SetParameter(const char* pszName, const void* pValue, DWORD dwSize);

  DWORD GetCheckPrivateKey() const { return m_dwCheckPrivateKey; }
  DWORD GetResolveOIDs() const { return m_dwResolveOIDs; }
  DWORD GetExportableContext() const { return m_dwExportableContext; }
  DWORD GetUseCouplePrivateKey() const { return m_dwUseCouplePrivateKey; }
  DWORD GetEncodeECDSASignValue() const { return m_dwEncodeECDSASignValue; }
  DWORD GetUseTessgatePrivateKey() const { return m_dwUseTessgatePrivateKey; }

  // The library-wide objects; null while the library is not initialised.
  CSP* GetCSP() const;
  CSPI* GetCSPI() const;
  SPKIFormats* GetPKIFormats() const;

 private:
  DWORD m_dwCheckPrivateKey = 1;
  DWORD m_dwResolveOIDs = 1;
  DWORD m_dwExportableContext = 0;
  DWORD m_dwUseCouplePrivateKey = 0;
  DWORD m_dwEncodeECDSASignValue = 1;
  DWORD m_dwUseTessgatePrivateKey = 0;
};

#endif
