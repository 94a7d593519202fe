#ifndef OVSIGN_CONTEXTS_PRIVATEKEYCONTEXT_H
#define OVSIGN_CONTEXTS_PRIVATEKEYCONTEXT_H

// OVPrivateKeyContext: one private key of the caller with its own
// certificate, inside a library context. Several may exist at once; this
// is what the context API adds to the library's single current key. A key
// kept on its device is used through the device key and the two bindings
// the device filled; otherwise through the key object.

#include "RefHolder.h"
#include "certificates/cmp/OwnRegistrationData.h"
#include "formats/ISPKIFormats.h"
#include "frame/OVObject.h"
#include "keys/OwnCertificateRenewal.h"
#include "ovsign.h"
#include "winport.h"

class OVContext;
class IKMDeviceType;
struct AlgorithmParametersBinding;

// The owner's parameters a read goes by.
class CSP;
class CSPI;

struct KeyReadOptions {
  DWORD dwCheckPrivateKey = 1;
  DWORD dwExportableContext = 0;
  DWORD dwUseCouplePrivateKey = 0;
  DWORD dwUseTessgatePrivateKey = 0;
  // The frame's word whether the operator sees progress and dialogs.
  bool bUIMode = false;
  // The providers a device's key parameters start from: the context's.
  CSP* pCSP = nullptr;
  CSPI* pCSPI = nullptr;
  static KeyReadOptions Of(const OVContext& owner);
};

class OVPrivateKeyContext final : public OVObject {
 public:
  enum : DWORD { kKeyOnly = 1, kOpenedKey = 2 };

  // The context holds a reference on its owner for its whole life.
  explicit OVPrivateKeyContext(OVContext* pOwner);
  ~OVPrivateKeyContext() override;

  OVContext* GetOwner() const { return m_pOwner; }

  // HasKey: the owner, and the key object (the device key with kOpenedKey)
  // and, unless kKeyOnly, the own certificate.
  bool HasKey(DWORD dwFlags) const;
  // CheckKeyAndCertificate: HasKey(dwFlags) and the own certificate usable
  // now. False with 50 (the operator is warned) when the key is missing, or
  // with the certificate check's code; *pdwCode (when given) gets the code.
  bool CheckKeyAndCertificate(DWORD dwFlags, DWORD* pdwCode);

  // The key and the certificate for a usage: the second ones when asked for
  // and present while the own certificate has no linked RSA certificate;
  // else the own ones. No reference is added.
  IPKIPrivateKey* GetPrivateKeyForUsage(DWORD dwUseSecond) const;
  IPKICertificate* GetCertificateForUsage(DWORD dwUseSecond) const;

  // Null unless the key was opened on its device.
  AlgorithmParametersBinding* GetNationalBinding() const { return m_pNationalBinding; }
  AlgorithmParametersBinding* GetInternationalBinding() const { return m_pInternationalBinding; }
  IKMDeviceType* GetDeviceKey() const { return m_pDeviceKey; }

  // SetPrivateKey takes a reference on the key (null clears) and drops the
  // second key; SetOwnCertificate does the same for the certificates.
  void SetPrivateKey(IPKIPrivateKey* pKey);
  void SetOwnCertificate(IPKICertificate* pCertificate);
  // SetSecondKey: the further key read beside the own one, with its
  // certificate; takes over the caller's references (either may be null).
  void SetSecondKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate);

  // The loads, each on a new key context (they empty it first) and each
  // through the key reading the library's current key uses, never touching
  // that key. A medium comes from the caller, else the key-media settings,
  // else the dialog; a password that does not end inside the medium's
  // buffer is refused (2), never cut. Failures are reported; 0 or a code.
  // The owner info (when given) is filled from the own certificate.
  DWORD ReadPrivateKey(const OrvelKeyMedia* pMedium, const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo);
  DWORD ReadNamedPrivateKey(const OrvelKeyMedia* pMedium, const char* pszName, const char* pszLabel,
                            const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo);
  // Data shorter than 64 bytes names a medium ("type<separator>device"),
  // longer data is a key container. Never a second key.
  DWORD ReadPrivateKeyBinary(const BYTE* pData, DWORD dwLength, const char* pszPassword,
                             const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo);
  // OpenKeyOnDevice: the key stays on its device, used through the device
  // key and the bindings the device filled; no key object, no certificate.
  DWORD OpenKeyOnDevice(const OrvelKeyMedia* pMedium, const KeyReadOptions& options);

  // FindCertificates: the own certificate of the key (checked, warned of and
  // its CRLs downloaded with bCheck), the second one cleared. 2 without a key.
  DWORD FindCertificates(bool bCheck, OrvelOwnerInfo* pOwnerInfo);
  // WarnIfExpiring tells the operator when the own certificate or the key's
  // usage period ends within 10 days; false when that cannot be told.
  bool WarnIfExpiring();

  // EnumOwnCertificates: the own certificate, its key-agreement companion,
  // its RSA companion (else the second certificate) and its ECDSA companion,
  // the absent ones skipped; a new reference in *ppCertificate. 0; 7 past
  // the last; 50 without key or certificate (the operator is warned).
  DWORD EnumOwnCertificates(DWORD dwIndex, IPKICertificate** ppCertificate);
  // GetOwnCertificate: the first of them of the key kind (any for 0) whose
  // key usage has all the bits asked for; for RSA, else the second
  // certificate when its usage fits. 0; 50; 33 unreadable; 51 none (both
  // reported).
  DWORD GetOwnCertificate(DWORD dwKeyKind, ULONGLONG qwKeyUsage, IPKICertificate** ppCertificate);

  // The key-side operations at the authority's CMP server; each needs the
  // key and its own certificate (else the operator is warned and 50).
  // ChangeOwnCertificatesStatus: request 1 revoke with reason index 0..2,
  // 2 hold with reason index 0; anything else 2 without a word to the
  // server. The registration data read last stays with this context (wiped
  // when it goes); a successful change drops it.
  DWORD ChangeOwnCertificatesStatus(DWORD dwRequestKind, DWORD dwReasonIndex);

  // IsKeyMediumProtected: whether the key lives on a medium that guards it
  // (a key read from files or data does not). 50 without a key; 33, or the
  // device's code, reported.
  DWORD IsKeyMediumProtected(bool* pbProtected);
  // EnumKeyInfo: the public-key identifiers of key entry dwIndex (at most
  // *pdwCount, 32 bytes each) and the key usage of the first one with a
  // certificate (FindPrivateKeyCertificate). 2 on a protected medium; 7
  // unreported past the last entry (33 at entry 0); others reported.
  DWORD EnumKeyInfo(DWORD dwIndex, DWORD* pdwCount, BYTE* pIDs, ULONGLONG* pqwKeyUsage);
  // GetCertificateFromKey: without an identifier the own certificate, else
  // the certificate of that 32-byte public-key identifier among the key's
  // own ones, then in the store; a new reference. 2 on a protected medium or
  // without an own certificate; the search's code; all reported.
  DWORD GetCertificateFromKey(const BYTE* pKeyID, IPKICertificate** ppCertificate);
  // ExportKeyContainer(PFX): the keys the identifiers name (32 bytes each),
  // each in a container of its own (dwCount formats blobs) or all in one
  // PFX, under the password (asked of the operator when null); bSilent
  // keeps every window shut. Only a key read with "ExportableContext" on
  // leaves its context: else 2, as on a protected medium; all reported.
  DWORD ExportKeyContainer(const char* pszPassword, DWORD dwCount, const BYTE* pIDs, Blob* pBlobs, BOOL bSilent);
  DWORD ExportKeyContainerPFX(const char* pszPassword, DWORD dwCount, const BYTE* pIDs, const uint32_t* pFlags,
                              BOOL bWithCertificates, Blob* pBlob, BOOL bSilent);
  // PrepareNamedPrivateKey: on a key opened on its device, selects the
  // named key and makes the certificate given its own certificate (the old
  // ones go first). 18 without a device key; 33 the certificate does not
  // decode; the selection's code; all reported.
  DWORD PrepareNamedPrivateKey(const char* pszName, const char* pszLabel, const BYTE* pCertificate, DWORD dwLength);
  // DestroyKeyOnDevice: the key's own object (kind 6) on the device the key
  // was read from; 50 without a key; 65534 a key read from no device.
  DWORD DestroyKeyOnDevice();
  // DestroyNamedKey: the named key on the device of an opened key; 65534
  // without one. A named key the device cannot read is left where it is.
  DWORD DestroyNamedKey(const char* pszName);
  // MakeNewOwnCertificate: new keys and their certificates through the
  // authority's CMP server, the new key replacing this one on its medium;
  // 13 offline and 50 without a usable key and own certificate (both
  // reported), else the renewal's code. MakeNewOwnCertificateWithCR: the
  // same checks, then certificates for the caller's requests (null: none).
  DWORD MakeNewOwnCertificate(OwnCertificateRenewal& renewal);
  DWORD MakeNewOwnCertificateWithCR(const Blob* pRequests[kNewCertificateSlots]);
  // bSilent: no dialogs of the CMP client.
  DWORD GetOwnOrvelParams(OrvelParams** ppParams, BOOL bSilent);
  DWORD ModifyOwnOrvelParams(const char* pszPhone, const char* pszEMail);

 private:
  void ReleaseBinding(AlgorithmParametersBinding*& pBinding);
  bool UsesSecond(DWORD dwUseSecond, bool bSecondThere) const;
  void ReleaseDeviceKey();
  // Empties every field but the owner, in the order of the loads.
  void Reset();
  // Takes over the caller's reference of a key just opened.
  void AdoptPrivateKey(IPKIPrivateKey* pKey);
  DWORD ReadFromMedium(const OrvelKeyMedia* pMedium, const char* pszName, const char* pszLabel,
                       const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo, bool bSecondKey);
  // The checks before an export: the key, its medium and the read's word.
  DWORD CheckExportable(BOOL bSilent);
  // The steps after a key was opened: the couple key's check, or the
  // certificates, the event line and (with pszSecondKeyPassword) the second
  // key from the key's device.
  DWORD CompleteRead(const KeyReadOptions& options, OrvelOwnerInfo* pOwnerInfo, BOOL bHasMedium, DWORD dwType,
                     DWORD dwDevice, const char* pszSecondKeyPassword);

  OVContext* m_pOwner;
  IPKIPrivateKey* m_pPrivateKey = nullptr;
  ov::RefHolder<IPKICertificate> m_OwnCertificate;
  RegistrationDataCache m_RegistrationData;
  IKMDeviceType* m_pDeviceKey = nullptr;
  AlgorithmParametersBinding* m_pNationalBinding = nullptr;
  AlgorithmParametersBinding* m_pInternationalBinding = nullptr;
  // Set by a read with "ExportableContext" on.
  bool m_bExportable = false;
  IPKIPrivateKey* m_pSecondKey = nullptr;
  ov::RefHolder<IPKICertificate> m_SecondCertificate;
};

#endif
