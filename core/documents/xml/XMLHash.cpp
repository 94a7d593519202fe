// Digests for the XML library: SHA on the international provider, GOST
// 34.311 and DSTU 7564 on the national one, each state made at the first
// Update and ended by Final or Reset.

#include <cstring>

#include "SecureWipe.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

namespace {

const BYTE kZeroStartVector[32] = {};

enum class Family { None, SHA, GOST, DSTU7564 };

// The range tests rely on the identifiers of a family being consecutive; a new identifier placed
// inside a range would silently join that family.
Family FamilyOf(DWORD dwAlgorithm) {
  if (dwAlgorithm >= XML_HASH_SHA1 && dwAlgorithm <= XML_HASH_SHA512)
    return Family::SHA;
  if (dwAlgorithm == XML_HASH_GOST34311)
    return Family::GOST;
  if (dwAlgorithm >= XML_HASH_DSTU7564_256 && dwAlgorithm <= XML_HASH_DSTU7564_512)
    return Family::DSTU7564;
  return Family::None;
}

}  // namespace

// The S-box is copied into the object, so the caller's table need not outlive the constructor. One
// passed in pSBox wins over the services' default. No provider state is made yet.
CAXMLHash::CAXMLHash(const XMLCryptoServices& services, DWORD dwAlgorithm, const BYTE* pSBox)
    : m_pCSP(services.pCSP), m_pCSPI(services.pCSPI), m_dwAlgorithm(dwAlgorithm) {
  const BYTE* pDefault = pSBox != nullptr ? pSBox : services.pDefaultSBox;
  if (pDefault != nullptr)
    memcpy(m_sbox, pDefault, sizeof m_sbox);
  else
    memset(m_sbox, 0, sizeof m_sbox);
}

// Ends a state that Update began and Final did not reach.
CAXMLHash::~CAXMLHash() { Reset(); }

// There is no count: the first Release destroys the object, so it has one owner and must come from
// new. The local object in XMLHashData must not be released this way.
ULONGLONG CAXMLHash::Release() {
  delete this;
  return 0;
}

// Each state is ended into scratch bytes nobody wants.
void CAXMLHash::Drop() {
  // 64 bytes hold the longest digest, 512 bits.
  BYTE scratch[64];
  if (m_hSHA != nullptr && m_pCSPI != nullptr)
    m_pCSPI->SHAHashDataEnd(scratch, &m_hSHA);
  if (m_hGOST != nullptr && m_pCSP != nullptr)
    m_pCSP->GOST34311HashDataEnd(scratch, &m_hGOST);
  if (m_hDSTU7564 != nullptr && m_pCSP != nullptr)
    m_pCSP->DSTU7564HashDataEnd(scratch, &m_hDSTU7564);
  ov::SecureWipe(scratch, sizeof scratch);
  // Cleared even where a provider was missing and no End call was made, so the next Update starts
  // afresh.
  m_hSHA = m_hGOST = m_hDSTU7564 = nullptr;
}

DWORD CAXMLHash::Reset() {
  Drop();
  return XML_OK;
}

DWORD CAXMLHash::Update(const BYTE* pData, DWORD cbData) {
  static const BYTE s_empty = 0;
  const BYTE* p = pData != nullptr ? pData : &s_empty;
  if (pData == nullptr && cbData != 0)
    return XML_EMPTY;
  CSP* pCSP = m_pCSP;
  CSPI* pCSPI = m_pCSPI;
  switch (FamilyOf(m_dwAlgorithm)) {
    case Family::SHA: {
      // Digest sizes in bits, indexed by distance from XML_HASH_SHA1: a distance of 2 gives 256.
      // The order has to follow the identifiers.
      static const DWORD bits[] = {160, 224, 256, 384, 512};
      if (pCSPI == nullptr)
        return XML_PROVIDER_FAILED;
      // Begin runs only for the first piece; later calls find the handle set and go straight to
      // Continue.
      if (m_hSHA == nullptr && pCSPI->SHAHashDataBegin(bits[m_dwAlgorithm - XML_HASH_SHA1], &m_hSHA) != CSP_OK)
        return XML_PROVIDER_FAILED;
      return pCSPI->SHAHashDataContinue(p, cbData, &m_hSHA) == CSP_OK ? XML_OK : XML_PROVIDER_FAILED;
    }
    case Family::GOST:
      if (pCSP == nullptr)
        return XML_PROVIDER_FAILED;
      if (m_hGOST == nullptr && pCSP->GOST34311HashDataBegin(m_sbox, kZeroStartVector, &m_hGOST) != CSP_OK)
        return XML_PROVIDER_FAILED;
      return pCSP->GOST34311HashDataContinue(p, cbData, &m_hGOST) == CSP_OK ? XML_OK : XML_PROVIDER_FAILED;
    case Family::DSTU7564:
      if (pCSP == nullptr)
        return XML_PROVIDER_FAILED;
      // The size here is in bytes, the same value Final copies by, whereas the SHA call above
      // takes bits. The object's S-box is not used for this family.
      if (m_hDSTU7564 == nullptr &&
          pCSP->DSTU7564HashDataBegin(nullptr, XMLHashSize(m_dwAlgorithm), &m_hDSTU7564) != CSP_OK)
        return XML_PROVIDER_FAILED;
      return pCSP->DSTU7564HashDataContinue(p, cbData, &m_hDSTU7564) == CSP_OK ? XML_OK : XML_PROVIDER_FAILED;
    case Family::None:
      break;
  }
  return XML_UNSUPPORTED;
}

// Ends the state and copies the digest out. Without an earlier Update there is no state, which
// gives XML_PROVIDER_FAILED.
DWORD CAXMLHash::Final(BYTE* pBuffer, DWORD cbBuffer) {
  BYTE digest[64];
  CSPResult r = CSP_OK;
  switch (FamilyOf(m_dwAlgorithm)) {
    case Family::SHA:
      if (m_hSHA == nullptr || m_pCSPI == nullptr)
        return XML_PROVIDER_FAILED;
      r = m_pCSPI->SHAHashDataEnd(digest, &m_hSHA);
      // Forgotten whatever End returned, so the destructor does not end the same state twice.
      m_hSHA = nullptr;
      break;
    case Family::GOST:
      if (m_hGOST == nullptr || m_pCSP == nullptr)
        return XML_PROVIDER_FAILED;
      r = m_pCSP->GOST34311HashDataEnd(digest, &m_hGOST);
      m_hGOST = nullptr;
      break;
    case Family::DSTU7564:
      if (m_hDSTU7564 == nullptr || m_pCSP == nullptr)
        return XML_PROVIDER_FAILED;
      r = m_pCSP->DSTU7564HashDataEnd(digest, &m_hDSTU7564);
      m_hDSTU7564 = nullptr;
      break;
    case Family::None:
      return XML_UNSUPPORTED;
  }
  if (r != CSP_OK)
    return XML_PROVIDER_FAILED;
  const DWORD size = XMLHashSize(m_dwAlgorithm);
  // The size is checked after the state has ended, so a buffer that is too small costs the digest:
  // the data must be fed again from the start.
  if (pBuffer == nullptr || cbBuffer < size)
    return XML_BUFFER_TOO_SMALL;
  memcpy(pBuffer, digest, size);
  return XML_OK;
}

DWORD XMLHashData(const XMLCryptoServices& services, DWORD dwAlgorithm, const BYTE* pSBox, const BYTE* pData,
                  DWORD cbData, BYTE* pHash, DWORD cbHash) {
  // A local object, so its destructor drops the state when Update fails after Begin.
  CAXMLHash hash(services, dwAlgorithm, pSBox);
  // Called even for cbData 0, because Final needs the state it creates.
  DWORD r = hash.Update(pData, cbData);
  return r != XML_OK ? r : hash.Final(pHash, cbHash);
}
