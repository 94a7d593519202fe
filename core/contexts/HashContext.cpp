/*
 * Computes GOST 34.311, SHA or DSTU 7564 hashes through the owner's providers. Create settles the
 * kind's parameter, from a table or a certificate, and the constructor stores it. Start then opens
 * a provider state in m_hState, Update feeds it and Finish turns it into m_bHash, which GetHash
 * hands out. A non-null m_hState marks a running stream, and m_bFinished marks a value that may be
 * read. A failed Update or Finish ends the stream through Drop.
 */
#include "contexts/HashContext.h"

#include <string.h>

#include <new>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "cms/CryptoServices.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

namespace {

// The S-box of GOST R 34.11-94's test parameter set (the table of the
// GOST 34.311 examples) in the providers' packed form: rows K1 to K8 one
// after another, two entries a byte, the high four bits first.
const BYTE kTestParamSBox[64] = {
    0x4A, 0x92, 0xD8, 0x0E, 0x6B, 0x1C, 0x7F, 0x53, 0xEB, 0x4C, 0x6D, 0xFA, 0x23, 0x81, 0x07, 0x59,
    0x58, 0x1D, 0xA3, 0x42, 0xEF, 0xC7, 0x60, 0x9B, 0x7D, 0xA1, 0x08, 0x9F, 0xE4, 0x6C, 0xB2, 0x53,
    0x6C, 0x71, 0x5F, 0xD8, 0x4A, 0x9E, 0x03, 0xB2, 0x4B, 0xA0, 0x72, 0x1D, 0x36, 0x85, 0x9C, 0xFE,
    0xDB, 0x41, 0x3F, 0x59, 0x0A, 0xE7, 0x68, 0x2C, 0x1F, 0xD0, 0x57, 0xA4, 0x92, 0x3E, 0x6B, 0x8C,
};
// Create indexes this by kind minus 2 and kDSTUBytes by kind minus 7, so the order of both tables
// is tied to the kind numbers.
const DWORD kSHABits[] = {160, 224, 256, 384, 512};
const DWORD kDSTUBytes[] = {32, 48, 64};

bool IsSHABits(DWORD dwBits) {
  for (DWORD dwKnown : kSHABits)
    if (dwBits == dwKnown)
      return true;
  return false;
}

// The parameter of the kind's family that a certificate calls for: its
// S-box (kind 1), the SHA size its RSA or ECDSA key asks for (the requested
// SHA kind only picks the family), or the DSTU 7564 size of its hash
// algorithm. 33 when it cannot be decoded or a key length cannot be read,
// 50 when its key or hash algorithm does not serve.
DWORD ParameterOfCertificate(SPKIFormats* pFormats, DWORD dwKind, const BYTE* pCertificate, DWORD dwLength,
                             DWORD* pdwParameter, BYTE* pSBox) {
  Blob blob = {dwLength, const_cast<BYTE*>(pCertificate)};
  ov::RefHolder<IPKICertificate> cert;
  const bool bDecoded = pFormats != nullptr && pFormats->DecodeCertificate(&blob, cert.out()) && cert;
  // These kinds are handled before the general decode check, so a failed decode gives the same
  // code here as an unsuitable hash algorithm.
  if (dwKind >= 7) {
    DWORD dwSize = 0;
    if (!bDecoded || !pFormats->GetCertificateHashAlgorithm(cert.get(), nullptr, &dwSize))
      return OV_ERROR_BAD_CERTIFICATE;
    *pdwParameter = dwSize;
    return 0;
  }
  if (!bDecoded)
    return OV_ERROR_DATA_FORMAT;
  if (dwKind == 1)
    return ReadCertificateSBox(cert.get(), pSBox);
  DWORD dwBits = 0;
  switch (spkicms::KeyKind(cert.get())) {
  case PKI_KEY_RSA:
    dwBits = spkicms::CertificateRSABits(cert.get());
    if (dwBits == 0)
      return OV_ERROR_DATA_FORMAT;
    *pdwParameter = spkicms::RSADigestBits(dwBits);
    return 0;
  case PKI_KEY_ECDSA:
    dwBits = pFormats->ECDSAHashBits(cert.get());
    // Accepting only listed sizes keeps the value within m_bHash: the largest, 512 bits, fills its
    // 64 bytes.
    if (!IsSHABits(dwBits))
      return OV_ERROR_DATA_FORMAT;
    *pdwParameter = dwBits;
    return 0;
  default:
    return OV_ERROR_BAD_CERTIFICATE;
  }
}

} // namespace

OVHashContext::OVHashContext(OVContext* pOwner, DWORD dwKind, DWORD dwParameter, const BYTE* pSBox)
    : m_pOwner(pOwner), m_dwKind(dwKind >= 1 && dwKind <= 9 ? dwKind : 0), m_dwParameter(dwParameter) {
  // Copied, so the caller's table need not outlive this call. A null table selects the test set.
  if (m_dwKind == 1)
    memcpy(m_bSBox, pSBox != nullptr ? pSBox : kTestParamSBox, sizeof m_bSBox);
  m_pOwner->AddRef();
}

OVHashContext::~OVHashContext() {
  // Must come before the owner's Release, because Drop reaches the providers through m_pOwner.
  Drop();
  ov::SecureWipe(m_bHash, sizeof m_bHash);
  m_pOwner->Release();
}

DWORD OVHashContext::Create(OVContext* pOwner, DWORD dwKind, const BYTE* pCertificate, DWORD dwCertificateLength,
                            OVHashContext** ppContext) {
  if (pOwner == nullptr || ppContext == nullptr || dwKind < 1 || dwKind > 9)
    return OV_ERROR_BAD_PARAMETER;
  // Kind 4 takes kSHABits[2], 256 bits, and kind 8 takes kDSTUBytes[1], 48 bytes. Kind 1 has no
  // size parameter, as its variable part is the S-box.
  DWORD dwParameter = dwKind == 1 ? 0 : dwKind <= 6 ? kSHABits[dwKind - 2] : kDSTUBytes[dwKind - 7];
  BYTE bSBox[64];
  const BYTE* pSBox = nullptr;
  // If either the data or the length is missing, the defaults above stand and no error is given.
  if (pCertificate != nullptr && dwCertificateLength != 0) {
    DWORD r = ParameterOfCertificate(pOwner->GetPKIFormats(), dwKind, pCertificate, dwCertificateLength,
                                     &dwParameter, bSBox);
    if (r != 0)
      return r;
    // The buffer is filled for kind 1 only. The constructor reads it for no other kind, so passing
    // it along is harmless there.
    pSBox = bSBox;
  }
  OVHashContext* p = new (std::nothrow) OVHashContext(pOwner, dwKind, dwParameter, pSBox);
  if (p == nullptr)
    return OV_ERROR_MEMORY;
  *ppContext = p;
  return 0;
}

OVHashContext::Family OVHashContext::GetFamily() const {
  if (m_dwKind == 0)
    return kNone;
  return m_dwKind == 1 ? kGOST : m_dwKind <= 6 ? kSHA : kDSTU;
}

DWORD OVHashContext::HashLength() const {
  switch (GetFamily()) {
  case kGOST:
    return 32;
  case kSHA:
    // SHA sizes are kept in bits, so 224 gives 28 bytes, while DSTU sizes are already in bytes.
    return m_dwParameter / 8;
  case kDSTU:
    return m_dwParameter;
  default:
    return 0;
  }
}

// Ending a state makes the provider write a hash, so it goes to a scratch buffer large enough for
// the longest value and is wiped. With no state running this does nothing, so repeated calls are
// harmless.
void OVHashContext::Drop() {
  if (m_hState == nullptr)
    return;
  // The providers free a state when they end it.
  BYTE bScratch[64];
  switch (GetFamily()) {
  case kGOST:
    if (CSP* pCSP = m_pOwner->GetCSP())
      pCSP->GOST34311HashDataEnd(bScratch, &m_hState);
    break;
  case kSHA:
    if (CSPI* pCSPI = m_pOwner->GetCSPI())
      pCSPI->SHAHashDataEnd(bScratch, &m_hState);
    break;
  case kDSTU:
    HashDSTU7564End(&m_hState, bScratch);
    break;
  default:
    break;
  }
  ov::SecureWipe(bScratch, sizeof bScratch);
  // Cleared whatever the provider returned, so the old handle is not used again.
  m_hState = nullptr;
}

DWORD OVHashContext::Start() {
  // A Start during a running stream is refused and leaves that stream untouched.
  if (GetFamily() == kNone || m_hState != nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // From here GetHash refuses the previous value, even if the provider then fails to begin.
  m_bFinished = false;
  DWORD r = OV_ERROR_CRYPTO;
  switch (GetFamily()) {
  case kGOST:
    if (CSP* pCSP = m_pOwner->GetCSP())
      r = pCSP->GOST34311HashDataBegin(m_bSBox, nullptr, &m_hState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
    break;
  case kSHA:
    if (CSPI* pCSPI = m_pOwner->GetCSPI())
      r = pCSPI->SHAHashDataBegin(m_dwParameter, &m_hState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
    break;
  default:
    r = HashDSTU7564Begin(m_dwParameter, &m_hState);
    break;
  }
  // A handle left by a failed begin would make IsStarted report a running stream.
  if (r != 0)
    m_hState = nullptr;
  return r;
}

DWORD OVHashContext::Update(const BYTE* pData, DWORD dwLength) {
  if (m_hState == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // Tested before the length, so null data ends the stream even with length 0, while a non-null
  // pointer with length 0 changes nothing.
  if (pData == nullptr) {
    Drop();
    m_bFinished = false;
    return OV_ERROR_BAD_PARAMETER;
  }
  if (dwLength == 0)
    return 0;
  DWORD r = OV_ERROR_CRYPTO;
  switch (GetFamily()) {
  case kGOST:
    // The provider pointer is not tested here: this relies on Start having set a state only after
    // obtaining the provider.
    r = m_pOwner->GetCSP()->GOST34311HashDataContinue(pData, dwLength, &m_hState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
    break;
  case kSHA:
    r = m_pOwner->GetCSPI()->SHAHashDataContinue(pData, dwLength, &m_hState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
    break;
  default:
    r = HashDSTU7564Continue(&m_hState, pData, dwLength);
    break;
  }
  // After a failure the stream is gone, and further Update or Finish calls give
  // OV_ERROR_BAD_PARAMETER until a new Start.
  if (r != 0)
    Drop();
  return r;
}

DWORD OVHashContext::Finish() {
  if (m_hState == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  DWORD r = OV_ERROR_CRYPTO;
  switch (GetFamily()) {
  case kGOST:
    r = m_pOwner->GetCSP()->GOST34311HashDataEnd(m_bHash, &m_hState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
    break;
  case kSHA:
    r = m_pOwner->GetCSPI()->SHAHashDataEnd(m_bHash, &m_hState) == CSP_OK ? 0 : OV_ERROR_CRYPTO;
    break;
  default:
    r = HashDSTU7564End(&m_hState, m_bHash);
    break;
  }
  if (r != 0) {
    // Does nothing if the provider has already cleared the handle. m_bFinished stays false, so a
    // partly written m_bHash is not handed out.
    Drop();
    return r;
  }
  m_hState = nullptr;
  m_bFinished = true;
  return 0;
}

DWORD OVHashContext::HashData(const BYTE* pData, DWORD dwLength) {
  DWORD r = Start();
  if (r != 0)
    return r;
  // Finish runs even when this fails. Update has then dropped the state, so Finish only reports a
  // bad parameter, and the return below prefers Update's code as the real cause. Hashing an empty
  // message needs a non-null pointer with length 0.
  DWORD dwUpdate = Update(pData, dwLength);
  DWORD dwFinish = Finish();
  return dwUpdate != 0 ? dwUpdate : dwFinish;
}

DWORD OVHashContext::GetHash(BYTE** ppHash, DWORD* pdwLength) const {
  if (ppHash == nullptr || pdwLength == nullptr || !m_bFinished)
    return OV_ERROR_BAD_PARAMETER;
  // Only the first HashLength bytes of the 64-byte buffer belong to the value, for example 28 for
  // SHA-224.
  return HandOutResult(m_bHash, HashLength(), nullptr, ppHash, pdwLength);
}
