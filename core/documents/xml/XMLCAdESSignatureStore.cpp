// The CAdES signature store of an ASiC container: a copy of the SignedData
// and one selected signer, read, verified and raised through the library's
// CMS cores.

#include <cstring>

#include "RefHolder.h"
#include "cms/signing/Signers.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/verification/SignedDataInspection.h"
#include "documents/xml/XMLResultMaps.h"
#include "documents/xml/XMLStores.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

// Keeps a copy of a SignedData and the index of one signer, and answers questions about that
// signer by decoding on first use and caching the result. SetSignedData has to come first; it
// selects signer 0, and SelectSigner drops the cached answers so that they do not outlive a change
// of signer. Verification and certificate lookup share one cached certificate. Raising the level
// builds a new SignedData for the caller and leaves the stored copy as it was. The reference name
// list reports an exception while adding as an error code.
DWORD XMLReferenceNames::Add(const char* pszName) {
  if (pszName == nullptr)
    return XML_EMPTY;
  try {
    m_names.emplace_back(pszName);
  } catch (...) {
    return XML_NO_MEMORY;
  }
  return XML_OK;
}

ULONGLONG CAXMLCAdESSignatureStore::Release() {
  const ULONGLONG n = --m_qwRefs;
  if (n == 0)
    delete this;
  return n;
}

// The pointer handed out is borrowed: the store keeps the reference, and the pointer is good only
// until SelectSigner or SetSignedData resets it. A failed lookup is not cached, so the next call
// tries again.
DWORD CAXMLCAdESSignatureStore::SignerCertificate(IPKICertificate** ppCertificate) {
  if (m_data.empty())
    return XML_EMPTY;
  if (!m_certificate) {
    const Blob b = Data();
    IPKICertificate* pFound = nullptr;
    if (DWORD r = GetSignedDataSignerCertificate(&b, &pFound, m_dwSigner, nullptr))
      return OVErrorToXML(r);
    m_certificate = ov::RefHolder<IPKICertificate>(pFound);
  }
  *ppCertificate = m_certificate.get();
  return XML_OK;
}

// Takes over the caller's reference. A certificate already cached stays and the new one is
// released, so pointers lent out by SignerCertificate remain valid.
void CAXMLCAdESSignatureStore::KeepCertificate(IPKICertificate* pCertificate) {
  if (pCertificate == nullptr)
    return;
  if (m_certificate)
    pCertificate->Release();
  else
    m_certificate = ov::RefHolder<IPKICertificate>(pCertificate);
}

DWORD CAXMLCAdESSignatureStore::GetObject(DWORD dwKind, void** ppObject) {
  if (ppObject == nullptr)
    return XML_EMPTY;
  // Both kinds give the store itself with a reference added for the caller. The cast to the
  // interface comes before the conversion to void*, since the caller will read the pointer as that
  // interface.
  if (dwKind == 2 || dwKind == 3) {
    ++m_qwRefs;
    *ppObject = static_cast<IXMLCAdESSignatureStore*>(this);
    return XML_OK;
  }
  if (dwKind != XML_OBJECT_CERTIFICATE)
    return XML_UNSUPPORTED;
  IPKICertificate* pCertificate = nullptr;
  if (DWORD r = SignerCertificate(&pCertificate))
    return r;
  // The caller gets a reference of its own through QueryInterface, apart from the one the store
  // keeps.
  return pCertificate->QueryInterface(PKI_IID_CERTIFICATE, ppObject) == 0 && *ppObject != nullptr ? XML_OK
                                                                                                 : XML_BAD_DATA;
}

DWORD CAXMLCAdESSignatureStore::ReadSignerTime() {
  if (m_data.empty())
    return XML_EMPTY;
  // Having read is tracked apart from having found, so a signer without a time is remembered too
  // and not decoded again. Members are set only after success, which leaves a failed read to be
  // retried.
  if (!m_dwTimeRead) {
    const Blob b = Data();
    uint32_t dwStamped = 0, dwAvailable = 0;
    SYSTEMTIME time = {};
    if (DWORD r = GetSignerTime(&b, &dwStamped, &time, m_dwSigner, &dwAvailable, nullptr, nullptr))
      return OVErrorToXML(r);
    m_dwTimeRead = 1;
    m_dwTimeAvailable = dwAvailable;
    m_dwFromContentStamp = dwStamped;
    m_signerTime = time;
  }
  return XML_OK;
}

DWORD CAXMLCAdESSignatureStore::GetSigningTime(SYSTEMTIME* pTime) {
  if (DWORD r = ReadSignerTime())
    return r;
  if (!m_dwTimeAvailable)
    return XML_NO_TIME_VALUE;
  if (pTime != nullptr)
    *pTime = m_signerTime;
  return XML_OK;
}

DWORD CAXMLCAdESSignatureStore::GetSignerTimeStampTime(SYSTEMTIME* pTime) {
  if (DWORD r = ReadSignerTime())
    return r;
  // The same cached time serves GetSigningTime, but here it must come from a stamp. With a time
  // available and dwStamped 0, GetSigningTime succeeds while this gives XML_NO_TIME_VALUE.
  if (!m_dwTimeAvailable || !m_dwFromContentStamp)
    return XML_NO_TIME_VALUE;
  if (pTime != nullptr)
    *pTime = m_signerTime;
  return XML_OK;
}

DWORD CAXMLCAdESSignatureStore::GetSignatureTimeStampTime(SYSTEMTIME* pTime) {
  if (m_data.empty())
    return XML_EMPTY;
  // Cached apart from the signer time, as this stamp comes from a different lookup with its own
  // availability.
  if (!m_dwStampRead) {
    const Blob b = Data();
    uint32_t dwAvailable = 0;
    SYSTEMTIME time = {};
    if (DWORD r = GetSignerSignatureTimeStamp(&b, m_dwSigner, nullptr, &dwAvailable, &time, nullptr, nullptr))
      return OVErrorToXML(r);
    m_dwStampRead = 1;
    m_dwStampAvailable = dwAvailable;
    m_stampTime = time;
  }
  if (!m_dwStampAvailable)
    return XML_NO_TIME_VALUE;
  if (pTime != nullptr)
    *pTime = m_stampTime;
  return XML_OK;
}

ULONGLONG CAXMLCAdESSignatureStore::GetSignLevel() {
  // Zero stands for not yet known. A failure leaves it zero, so the caller sees 0 and the next
  // call tries again.
  if (m_qwSignLevel == 0 && !m_data.empty() && m_s.Scope != nullptr) {
    const OperationScope scope = m_s.Scope();
    const Blob b = Data();
    ULONGLONG qwLevel = 0;
    if (GetSignedDataSignType(ValidationSourcesOf(scope), m_dwSigner, &b, &qwLevel, nullptr) == 0)
      m_qwSignLevel = qwLevel;
  }
  return m_qwSignLevel;
}

DWORD CAXMLCAdESSignatureStore::GetSignersCount() {
  // Zero again means not counted; an unreadable SignedData therefore reports 0 signers, which
  // SelectSigner turns into a refusal.
  if (m_dwCount == 0 && !m_data.empty()) {
    const Blob b = Data();
    DWORD dwCount = 0;
    if (GetSignedDataSignsCount(&b, &dwCount, nullptr) == 0)
      m_dwCount = dwCount;
  }
  return m_dwCount;
}

DWORD CAXMLCAdESSignatureStore::SetSignedData(const BYTE* pbSignedData, DWORD cbSignedData) {
  if (pbSignedData == nullptr || cbSignedData == 0)
    return XML_EMPTY;
  m_data.clear();
  try {
    m_data.assign(pbSignedData, pbSignedData + cbSignedData);
  } catch (...) {
    return XML_NO_MEMORY;
  }
  // Selecting signer 0 doubles as the check of the input: data that cannot be counted or has no
  // signers fails here, and the store is emptied rather than left holding it.
  const DWORD r = SelectSigner(0);
  if (r != XML_OK)
    m_data.clear();
  return r;
}

DWORD CAXMLCAdESSignatureStore::SelectSigner(DWORD dwIndex) {
  if (m_data.empty())
    return XML_EMPTY;
  // The caches go before the index is checked. With two signers, index 2 is refused, m_dwSigner
  // keeps its old value and later calls fill the caches for that signer again. The count is
  // cleared as well because new data also arrives through here.
  m_certificate.Reset();
  m_dwTimeRead = m_dwTimeAvailable = m_dwFromContentStamp = 0;
  m_dwStampRead = m_dwStampAvailable = 0;
  m_dwCount = 0;
  m_qwSignLevel = 0;
  if (dwIndex >= GetSignersCount())
    return XML_EMPTY;
  m_dwSigner = dwIndex;
  return XML_OK;
}

// The selected signer checked by the library's verification core. The
// signer's certificate is judged at the time of a time stamp; the signing
// time a signer claims is its own word, so without a time stamp it is now.
DWORD CAXMLCAdESSignatureStore::Verify(Blob* pData, const BYTE* pHash, DWORD cbHash) {
  const Blob b = Data();
  IPKICertificate* pFound = nullptr;
  // Content is checked only when a data blob is passed; the hash callers pass null and leave that
  // flag out.
  const VerificationFlags flags = kVerifyNowWithoutStamp | (pData != nullptr ? kVerifyData : 0);
  const DWORD r = VerifySignedDataCore(&b, nullptr, m_dwSigner, flags, pData, pHash, cbHash, &pFound, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
  if (r != 0)
    return OVErrorToXML(r);
  // Saves a later lookup of the certificate, and happens only once the signature has been
  // verified.
  KeepCertificate(pFound);
  return XML_OK;
}

DWORD CAXMLCAdESSignatureStore::VerifyHash(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash) {
  if (m_data.empty() || pHash == nullptr)
    return XML_EMPTY;
  if (dwAlgorithm >= XML_HASH_SHA1 && dwAlgorithm <= XML_HASH_SHA512) {
    if (cbHash != 20 && cbHash != 28 && cbHash != 32 && cbHash != 48 && cbHash != 64)
      return OVErrorToXML(OV_ERROR_BAD_PARAMETER);
    // RSA and ECDSA signers alike: the core takes the signer's own key
    // kind's check, and the signer's digest says how much is the hash.
    BYTE hash64[64] = {};
    // The length test above bounds this copy. The core is given all 64 bytes, so a 32-byte hash
    // arrives followed by 32 zero bytes.
    memcpy(hash64, pHash, cbHash);
    return Verify(nullptr, hash64, sizeof hash64);
  }
  if (dwAlgorithm == XML_HASH_GOST34311) {
    if (cbHash != 32)
      return OVErrorToXML(OV_ERROR_BAD_PARAMETER);
    return Verify(nullptr, pHash, cbHash);
  }
  if (dwAlgorithm >= XML_HASH_DSTU7564_256 && dwAlgorithm <= XML_HASH_DSTU7564_512) {
    if (cbHash != 32 && cbHash != 48 && cbHash != 64)
      return OVErrorToXML(OV_ERROR_BAD_PARAMETER);
    return Verify(nullptr, pHash, cbHash);
  }
  // An algorithm outside the three groups is answered like missing input.
  return XML_EMPTY;
}

// With null pData the blob starts empty and the core may fill it with the signature's own content.
// Only such a copy is freed afterwards, whatever the result; otherwise the blob points at the
// caller's memory.
DWORD CAXMLCAdESSignatureStore::VerifyData(const BYTE* pData, DWORD cbData) {
  if (m_data.empty())
    return XML_EMPTY;
  Blob data = {cbData, const_cast<BYTE*>(pData)};
  if (pData == nullptr)
    data = {0, nullptr};
  const DWORD r = Verify(&data, nullptr, 0);
  // A signature that carries its content hands a copy of it out.
  if (pData == nullptr && data.data != nullptr && m_s.pFormats != nullptr)
    m_s.pFormats->FreeBlob(&data);
  return r;
}

// Takes the selected signer out, adds validation data to it for the wanted level, prepares a
// SignedData without it and appends the raised signer. The stored data and its caches do not
// change, so a caller who wants to go on with the result has to set it.
DWORD CAXMLCAdESSignatureStore::RaiseSignLevel(ULONGLONG qwLevel, BYTE** ppbSignedData, DWORD* pcbSignedData) {
  if (m_data.empty())
    return XML_EMPTY;
  SPKIFormats* pFormats = m_s.pFormats;
  if (pFormats == nullptr || m_s.Scope == nullptr)
    return XML_EMPTY;
  const Blob b = Data();
  AdapterBlob signer(pFormats), encoded(pFormats), raised(pFormats), content(pFormats), empty(pFormats),
      made(pFormats);
  if (DWORD r = GetSignedDataSigner(&b, &signer.b, m_dwSigner, nullptr))
    return OVErrorToXML(r);
  IPKICertificate* pCertificate = nullptr;
  if (DWORD r = SignerCertificate(&pCertificate))
    return r;
  // The validation step takes the certificate as an encoded blob, while the builders further down
  // take the object.
  if (pCertificate->Encode(&encoded.b) != 0)
    return XML_BAD_DATA;
  const OperationScope scope = m_s.Scope();
  if (DWORD r = AddSignerValidationData(ValidationSourcesOf(scope), &signer.b, &encoded.b, &raised.b, qwLevel))
    return OVErrorToXML(r);
  uint32_t dwKind = 0;
  if (!pFormats->GetCertificateKeyKind(pCertificate, &dwKind))
    return XML_BAD_DATA;
  DWORD r = 0;
  // With signers 0, 1 and 2 and signer 1 selected, removal leaves 0 and 2 in the base. A lone
  // signer gets a newly created base instead.
  if (GetSignersCount() > 1) {
    // The other signers stay: the raised one takes the place of the old.
    r = RemoveSignerCore(m_dwSigner, &b, &empty.b);
  } else {
    // A signature that carries its content keeps it.
    BOOL bDetached = TRUE;
    // The content is fetched only when the signature is not detached; failing to read it stops the
    // work, as the result would otherwise lose what was signed.
    if (IsSignedDataDetached(&b, &bDetached) != 0 || (!bDetached && GetSignedDataContent(&b, &content.b) != 0))
      return XML_BAD_DATA;
    const Blob* pContent = bDetached ? nullptr : &content.b;
    switch (dwKind) {
      case PKI_KEY_ECDSA: r = CreateEmptySignedDataECDSA(pContent, pCertificate, bDetached, &empty.b); break;
      case PKI_KEY_RSA: r = CreateEmptySignedDataRSA(pContent, pCertificate, bDetached, &empty.b); break;
      // The national empty form lists no digest algorithm: the signer
      // brings its own.
      case PKI_KEY_NATIONAL: r = CreateEmptySignedData(pContent, bDetached, &empty.b); break;
      default: r = OV_ERROR_NOT_SUPPORTED;
    }
  }
  // Either branch leaves its base in empty, so the append is the same for both and depends only on
  // the certificate's key kind.
  if (r == 0)
    switch (dwKind) {
      case PKI_KEY_ECDSA: r = AppendSignerToSignedDataECDSA(&empty.b, &raised.b, pCertificate, &made.b); break;
      case PKI_KEY_RSA: r = AppendSignerToSignedDataRSA(&empty.b, &raised.b, pCertificate, &made.b); break;
      case PKI_KEY_NATIONAL: r = AppendSignerToSignedData(&empty.b, &raised.b, pCertificate, &made.b); break;
      default: r = OV_ERROR_NOT_SUPPORTED;
    }
  if (r != 0)
    return OVErrorToXML(r);
  // Release takes the bytes out of made so that they outlive it and belong to the caller. A null
  // ppbSignedData still succeeds, and the result is dropped.
  if (ppbSignedData != nullptr) {
    const Blob out = made.Release();
    *ppbSignedData = out.data;
    if (pcbSignedData != nullptr)
      *pcbSignedData = out.length;
  }
  return XML_OK;
}
