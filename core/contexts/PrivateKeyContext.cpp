// ov: own unit (file-local names shared with other files)
#include "contexts/PrivateKeyContext.h"

#include "contexts/OVContext.h"
#include "formats/SPKIFormatsGuard.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

// The own certificate's linked RSA certificate takes the place of a second
// key read beside it.
bool HasLinkedRSACertificate(IPKICertificate* pCertificate) {
  PKIRef<IPKICertificate> rsa;
  return pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa;
}

void ReleaseKey(IPKIPrivateKey*& pKey) {
  ReleasePrivateKey(pKey);
  pKey = nullptr;
}

}  // namespace

OVPrivateKeyContext::OVPrivateKeyContext(OVContext* pOwner) : m_pOwner(pOwner) {
  if (m_pOwner != nullptr)
    m_pOwner->AddRef();
}

OVPrivateKeyContext::~OVPrivateKeyContext() {
  ReleaseKey(m_pPrivateKey);
  m_OwnCertificate.Reset();
  ReleaseBinding(m_pNationalBinding);
  ReleaseBinding(m_pInternationalBinding);
  if (m_pDeviceKey != nullptr)
    m_pDeviceKey->Release();
  m_pDeviceKey = nullptr;
  ReleaseKey(m_pSecondKey);
  m_SecondCertificate.Reset();
  if (m_pOwner != nullptr)
    m_pOwner->Release();
}

void OVPrivateKeyContext::ReleaseBinding(AlgorithmParametersBinding*& pBinding) {
  // The binding's destructor gives back the parameters object it holds.
  delete pBinding;
  pBinding = nullptr;
}

bool OVPrivateKeyContext::HasKey(DWORD dwFlags) const {
  if (m_pOwner == nullptr)
    return false;
  if ((dwFlags & kOpenedKey) != 0 ? m_pDeviceKey == nullptr : m_pPrivateKey == nullptr)
    return false;
  return (dwFlags & kKeyOnly) != 0 || bool(m_OwnCertificate);
}

bool OVPrivateKeyContext::CheckKeyAndCertificate(DWORD dwFlags, DWORD* pdwCode) {
  if (!HasKey(dwFlags)) {
    if (pdwCode != nullptr)
      *pdwCode = OV_ERROR_BAD_CERTIFICATE;
    TellPrivateKeyNotRead();
    return false;
  }
  if (!m_OwnCertificate) {
    // A key-only check has nothing more to look at.
    if (pdwCode != nullptr)
      *pdwCode = 0;
    return true;
  }
  return CheckOwnCertificateUsable(m_OwnCertificate.get(), pdwCode) != FALSE;
}

bool OVPrivateKeyContext::UsesSecond(DWORD dwUseSecond, bool bSecondThere) const {
  return dwUseSecond != 0 && bSecondThere && m_OwnCertificate && !HasLinkedRSACertificate(m_OwnCertificate.get());
}

IPKIPrivateKey* OVPrivateKeyContext::GetPrivateKeyForUsage(DWORD dwUseSecond) const {
  return UsesSecond(dwUseSecond, m_pSecondKey != nullptr) ? m_pSecondKey : m_pPrivateKey;
}

IPKICertificate* OVPrivateKeyContext::GetCertificateForUsage(DWORD dwUseSecond) const {
  return UsesSecond(dwUseSecond, bool(m_SecondCertificate)) ? m_SecondCertificate.get() : m_OwnCertificate.get();
}

void OVPrivateKeyContext::SetPrivateKey(IPKIPrivateKey* pKey) {
  if (pKey != nullptr)
    pKey->AddRef();
  ReleaseKey(m_pPrivateKey);
  m_pPrivateKey = pKey;
  ReleaseKey(m_pSecondKey);
}

void OVPrivateKeyContext::SetOwnCertificate(IPKICertificate* pCertificate) {
  if (pCertificate != nullptr)
    pCertificate->AddRef();
  m_OwnCertificate = ov::RefHolder<IPKICertificate>(pCertificate);
  m_SecondCertificate.Reset();
}
