#ifndef OVSIGN_CONTEXTS_PRIVATEKEYCONTEXT_H
#define OVSIGN_CONTEXTS_PRIVATEKEYCONTEXT_H

// OVPrivateKeyContext: one private key of the caller with its own
// certificate, inside a library context. Several may exist at once; this
// is what the context API adds to the library's single current key. A key
// kept on its device is used through the device key and the two bindings
// the device filled; otherwise through the key object.

#include "RefHolder.h"
#include "formats/ISPKIFormats.h"
#include "frame/OVObject.h"
#include "winport.h"

class OVContext;
class IKMDeviceType;
struct AlgorithmParametersBinding;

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

 private:
  void ReleaseBinding(AlgorithmParametersBinding*& pBinding);
  bool UsesSecond(DWORD dwUseSecond, bool bSecondThere) const;

  OVContext* m_pOwner;
  IPKIPrivateKey* m_pPrivateKey = nullptr;
  ov::RefHolder<IPKICertificate> m_OwnCertificate;
  IKMDeviceType* m_pDeviceKey = nullptr;
  AlgorithmParametersBinding* m_pNationalBinding = nullptr;
  AlgorithmParametersBinding* m_pInternationalBinding = nullptr;
  IPKIPrivateKey* m_pSecondKey = nullptr;
  ov::RefHolder<IPKICertificate> m_SecondCertificate;
};

#endif
