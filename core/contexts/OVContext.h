#ifndef OVSIGN_CONTEXTS_OVCONTEXT_H
#define OVSIGN_CONTEXTS_OVCONTEXT_H

// OVContext: a library context of the context API, the owner of private-key
// and two-party signing contexts. It has no providers of its own: the
// accessors give the library's one CSP, CSPI and SPKIFormats. Its six
// parameters are plain words read when an operation runs.

#include "formats/ISPKIFormats.h"
#include "frame/HandleRegistry.h"
#include "frame/OVObject.h"
#include "ovsign.h"
#include "winport.h"

class CSP;
class CSPI;
class SPKIFormats;

class OVContext final : public OVObject {
 public:
  // The three child tables; each holds one reference on each child in it,
  // and each child one on this context, so a context lives on after
  // OVCtxFree while any of its children does.
  enum ChildTable { kKeyTable, kHashTable, kCoupleSignTable, kChildTables };

  OVContext() = default;
  ~OVContext() override;

  // AddChild enters a new child (false when the table refuses it);
  // AcquireChild takes a reference for the caller on a child of this
  // context (null when it is not in the table; give it back with
  // HandleRegistry::Release); RemoveChild drops the table's reference.
  bool AddChild(ChildTable table, OVObject* pChild) { return m_Children[table].Add(pChild); }
  OVObject* AcquireChild(ChildTable table, const void* hChild) { return m_Children[table].AcquireItem(hChild); }
  void RemoveChild(ChildTable table, const void* hChild) { m_Children[table].Remove(hChild); }
  // DropChildren empties the tables (couple-sign, hash, key); the caller
  // holds a reference on this context.
  void DropChildren();

  // GetCertificateInfoEx: a new extended record of the certificate (freed
  // with FreeCertificateInfoEx), the extended key usages by this context's
  // "ResolveOIDs"; false with nothing stored when it cannot be made.
  bool GetCertificateInfoEx(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo) const;
  // GetCertificateInfoExAndData: the record when ppInfo is given, the
  // certificate's encoding (freed with FreeMemory) when both data outputs
  // are: 0, 50 when the record cannot be made, 33 when the encoding fails
  // (no record is left then). Not reported here.
  DWORD GetCertificateInfoExAndData(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo, BYTE** ppData,
                                    DWORD* pdwLength) const;

  // Freeing memory and records that context exports returned, as the
  // library-wide free exports do; unfilled records are left alone.
  void FreeMemory(void* pMemory) const;
  void FreeCertOwnerInfo(OrvelOwnerInfo* pInfo) const;
  void FreeCertificateInfoEx(OrvelCertificateInfoEx* pInfo) const;
  void FreeSignInfo(OrvelSignInfo* pInfo) const;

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

  // GetSignValue: the bare signature value of a ready hash made with the key
  // of one of this context's key contexts under a signature algorithm code
  // (1 to 4), without any CMS structure; with dwEncodeECDSA nonzero an
  // ECDSA value is DER-encoded, else r followed by s. The value is freed
  // with FreeMemory. Failures are reported; 0 or a code.
  DWORD GetSignValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash, ULONGLONG qwHashLength,
                     BYTE** ppValue, ULONGLONG* pqwLength, DWORD dwEncodeECDSA);

  // The library-wide objects; null while the library is not initialised.
  CSP* GetCSP() const;
  CSPI* GetCSPI() const;
  SPKIFormats* GetPKIFormats() const;

 private:
  HandleRegistry m_Children[kChildTables];
  DWORD m_dwCheckPrivateKey = 1;
  DWORD m_dwResolveOIDs = 1;
  DWORD m_dwExportableContext = 0;
  DWORD m_dwUseCouplePrivateKey = 0;
  DWORD m_dwEncodeECDSASignValue = 1;
  DWORD m_dwUseTessgatePrivateKey = 0;
};

#endif
