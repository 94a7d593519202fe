// ov: own unit (file-local names shared with other files)
#include "cms/signing/RawSignatures.h"

#include <cstring>
#include <vector>

#include "RefHolder.h"
#include "SecureBuffer.h"
#include "SecureWipe.h"
#include "algobase/Dstu4145Records.h"
#include "certificates/CertificateCheck.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/CertificateLookups.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"

namespace {

// Makes and checks national signatures, both bare and in the raw form that puts a header before
// the signature: the signer's serial tail and the signing time as a FILETIME. BareSigningKey must
// first be loaded by Read, for a key that gives its value, or by ReadOpened, for a key that signs
// on its device; hashing and signing then work from the curve, S-box and domain records kept in
// its State. MakeRawSignature runs that sequence and writes the header. VerifyRawSignature takes
// the header apart, settles on a certificate by the tail and leaves the mathematics to VerifyBare,
// which rebuilds the domain records from that certificate.
const BYTE kZeroStartVector[32] = {0};
// Sizes both the private key buffer in State and the public key buffer in VerifyBare.
constexpr DWORD kProviderKeyBytes = DSTU4145_PUBLIC_KEY_SIZE;
constexpr size_t kIssuerChars = 1024;

// The provider's length of a signature: two halves of 2 * ceil(bits / 16)
// bytes each for an order of `bits` bits.
DWORD ProviderSignatureLength(DWORD dwOrderBits) {
  // An order of 163 bits gives (163 + 15) / 16 = 11, so 44 bytes in two halves of 22; 256 bits
  // give 16, so 64 bytes.
  return 4 * ((dwOrderBits + 15) / 16);
}

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01. GetU32
// is its inverse, and the two must stay in step for the raw header to be readable.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

uint32_t GetU32(const BYTE* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The certificate's serial tail (bytes 16 to 19 of its serial record).
bool SerialTailOf(SPKIFormats* pFormats, IPKICertificate* pCertificate, uint32_t* pdwTail) {
  // The issuer and key ID are filled by the same call but not used; only the serial goes on to
  // give the tail.
  std::vector<char> issuer(kIssuerChars, 0);
  BYTE serial[20] = {};
  BYTE keyID[32] = {};
  if (pFormats == nullptr || !pFormats->GetCertificateIssuerAndSerial(pCertificate, issuer.data(), serial, keyID))
    return false;
  *pdwTail = pFormats->GetSerialNumberTail(serial);
  return true;
}

}  // namespace

// Exactly one of pKey and pBinding is set by a successful load, and Sign picks its way of working
// by whether pBinding is null.
struct BareSigningKey::State {
  ov::SecureBytes key{kProviderKeyBytes};
  ov::RefHolder<IPKIKeyParameters> parameters;
  // Borrowed, with no reference taken: the key object must outlive the signing calls. The same
  // holds for pBinding.
  IPKIPrivateKey* pKey = nullptr;
  // A key opened on its device signs through this binding, without a value.
  AlgorithmParametersBinding* pBinding = nullptr;
  PKIDSTU4145Curve curve = {};
  DSTU4145Parameters domain = {};
  DSTU4145ParametersRecord record = {};
  BYTE sbox[64] = {};
  // Stays 0 until ReadCurve succeeds in building the records; SignatureLength is derived from it.
  DWORD dwOrderBits = 0;
};

BareSigningKey::BareSigningKey() : m_p(new State) {}

BareSigningKey::~BareSigningKey() {
  // The record is a plain structure that deleting State would not clear, so it is wiped first,
  // while m_p is still valid.
  ov::SecureWipe(&m_p->record, sizeof m_p->record);
  delete m_p;
}

// Common to both ways of loading. Fills the curve, the domain records and the order size, and
// writes the S-box that HashData uses later.
DWORD BareSigningKey::ReadCurve(IPKIKeyParameters* pParameters, BYTE* pSBox) {
  if (pParameters == nullptr || pParameters->GetParameters(&m_p->curve, nullptr, pSBox) != 0)
    return OV_ERROR_DATA_FORMAT;
  m_p->dwOrderBits = spkicms::RecordsOfCurve(m_p->curve, m_p->domain, m_p->record);
  // Zero order bits mean no records could be built for the curve. The bound on the length is what
  // lets Sign copy a signature into BareSignature without a test of its own.
  if (m_p->dwOrderBits == 0 || ProviderSignatureLength(m_p->dwOrderBits) > kBareSignatureMax)
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

DWORD BareSigningKey::Read(IPKIPrivateKey* pKey, bool bCheckParameters) {
  if (pKey == nullptr)
    return OV_ERROR_DATA_FORMAT;
  ov::SecureBytes value(PKI_NATIONAL_KEY_MAX);
  // Goes in as the room available and comes back as the length of the key. It is compared with
  // kProviderKeyBytes because the copy further down goes into that smaller-purpose buffer.
  DWORD dwLength = (DWORD)value.size();
  if (pKey->GetNationalKey(value.data(), &dwLength, m_p->parameters.out()) != 0 || dwLength > kProviderKeyBytes)
    return OV_ERROR_DATA_FORMAT;
  if (DWORD r = ReadCurve(m_p->parameters.get(), m_p->sbox))
    return r;
  // Optional, since it costs a provider call; MakeRawSignature passes false and does without it.
  if (bCheckParameters) {
    CSP* pCSP = ProviderFacades::National();
    if (pCSP == nullptr || pCSP->DSTU4145CheckParameters(&m_p->domain, &m_p->record) != CSP_OK)
      return OV_ERROR_DATA_FORMAT;
  }
  // Done last, so a Read that fails on a new object leaves pKey null, and Sign then refuses
  // instead of using a half-loaded key.
  memcpy(m_p->key.data(), value.data(), dwLength);
  m_p->pKey = pKey;
  return 0;
}

// The device does not give the key's value, so the curve and S-box come from the parameters of the
// certificate's public key. The public key bytes themselves are not kept.
DWORD BareSigningKey::ReadOpened(IPKICertificate* pCertificate, AlgorithmParametersBinding* pBinding) {
  BYTE publicKey[PKI_NATIONAL_KEY_MAX];
  DWORD dwKeyLength = sizeof publicKey;
  if (pCertificate == nullptr || pBinding == nullptr ||
      pCertificate->GetNationalPublicKey(publicKey, &dwKeyLength, m_p->parameters.out()) != 0)
    return OV_ERROR_DATA_FORMAT;
  if (DWORD r = ReadCurve(m_p->parameters.get(), m_p->sbox))
    return r;
  m_p->pBinding = pBinding;
  return 0;
}

DWORD BareSigningKey::FieldDegree() const { return m_p->curve.m; }

DWORD BareSigningKey::SignatureLength() const { return ProviderSignatureLength(m_p->dwOrderBits); }

DWORD BareSigningKey::HashData(const BYTE* pData, DWORD dwLength, BYTE* pHash) const {
  CSP* pCSP = ProviderFacades::National();
  // Gives the provider a valid address when empty data comes as a null pointer; null data must
  // therefore come with length 0.
  static const BYTE s_empty = 0;
  // Uses the S-box stored by ReadCurve, so the key has to be loaded before anything is hashed.
  if (pCSP == nullptr || dwLength > 0xFFFFFFFFul ||
      pCSP->GOST34311HashData(pData != nullptr ? pData : &s_empty, dwLength, m_p->sbox, kZeroStartVector, pHash) !=
          CSP_OK)
    return OV_ERROR_CRYPTO;
  return 0;
}

DWORD BareSigningKey::SignHash(const BYTE* pHash, BareSignature* pSignature) const {
  // Length 0 is the mark by which Sign chooses the plain GOST 34.311 call.
  return Sign(0, pHash, pSignature);
}

DWORD BareSigningKey::SignHashEx(DWORD dwHashLength, const BYTE* pHash, BareSignature* pSignature) const {
  // Besides odd sizes this keeps out 0, which Sign would otherwise take as the request for the
  // plain form.
  if (dwHashLength != 32 && dwHashLength != 48 && dwHashLength != 64)
    return OV_ERROR_CRYPTO;
  return Sign(dwHashLength, pHash, pSignature);
}

DWORD BareSigningKey::Sign(DWORD dwHashLength, const BYTE* pHash, BareSignature* pSignature) const {
  CSP* pCSP = ProviderFacades::National();
  // Declared at function level because pBinding may point to it until the signing call is over.
  AlgorithmParametersBinding own;
  AlgorithmParametersBinding* pBinding = m_p->pBinding;
  // No device binding means the key came through Read: a temporary one is bound to the national
  // provider and the key object.
  if (pBinding == nullptr) {
    if (pCSP == nullptr || m_p->pKey == nullptr)
      return OV_ERROR_CRYPTO;
    AlgorithmParametersBinding::BindCSP(&own, pCSP, reinterpret_cast<IPKIParameterObject*>(m_p->pKey), 1, 1);
    pBinding = &own;
  }
  // Only a key read from its object gives its value; an opened one signs on its device.
  const BYTE* pValue = m_p->pBinding == nullptr ? m_p->key.data() : nullptr;
  BYTE signature[2 * 4 * DSTU4145_MAX_WORDS] = {};
  // The binding gets a writable copy, so the stored record stays as ReadCurve left it for the next
  // signature.
  DSTU4145ParametersRecord record = m_p->record;
  const CSPResult r = dwHashLength == 0
                          ? pBinding->SignHash(pHash, &m_p->domain, &record, pValue, signature)
                          : pBinding->SignHashEx(dwHashLength, pHash, &m_p->domain, &record, pValue, signature);
  if (r != CSP_OK)
    return OV_ERROR_CRYPTO;
  const DWORD dwLength = SignatureLength();
  // Clears the whole array, not just the used part: MakeRawSignature may take more bytes than
  // dwLength, and those must be zero.
  memset(pSignature->value, 0, sizeof pSignature->value);
  memcpy(pSignature->value, signature, dwLength);
  pSignature->dwLength = dwLength;
  pSignature->dwFieldDegree = m_p->curve.m;
  return 0;
}

namespace {

// dwHashLength 0: the GOST 34.311 form.
DWORD VerifyBare(IPKICertificate* pCertificate, DWORD dwHashLength, const BYTE* pHash, const BYTE* pSignature,
                 DWORD dwSignatureLength) {
  // The parameters are read from the certificate on each call, so candidates with different curves
  // can be checked one after another.
  CSP* pCSP = ProviderFacades::National();
  if (pCertificate == nullptr || pCSP == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  BYTE publicKey[PKI_NATIONAL_KEY_MAX];
  DWORD dwKeyLength = sizeof publicKey;
  ov::RefHolder<IPKIKeyParameters> parameters;
  PKIDSTU4145Curve curve = {};
  if (pCertificate->GetNationalPublicKey(publicKey, &dwKeyLength, parameters.out()) != 0 || !parameters ||
      parameters->GetParameters(&curve, nullptr, nullptr) != 0)
    return OV_ERROR_BAD_CERTIFICATE;
  DSTU4145Parameters domain = {};
  DSTU4145ParametersRecord record = {};
  // Whole bytes for one field element: degree 257 gives (257 + 7) / 8 = 33.
  const DWORD dwWidth = (curve.m + 7) / 8;
  // The width must fit both the key that was read and the provider's buffer, as the loop below
  // indexes both by it. A degree of 0 would give width 0 and is refused too.
  if (spkicms::RecordsOfCurve(curve, domain, record) == 0 || dwWidth == 0 || dwWidth > dwKeyLength ||
      dwWidth > kProviderKeyBytes)
    return OV_ERROR_BAD_CERTIFICATE;
  // The compressed point in the provider's little-endian order.
  BYTE key[kProviderKeyBytes] = {0};
  // A key in big-endian order is reversed, so three bytes 01 02 03 become 03 02 01. Bytes past the
  // width stay zero.
  for (DWORD i = 0; i < dwWidth; ++i) key[i] = curve.littleEndian ? publicKey[i] : publicKey[dwWidth - 1 - i];
  BYTE signature[kBareSignatureMax] = {0};
  // The provider call takes no signature length, so it gets a full-size buffer in which a shorter
  // signature is followed by zeros.
  memcpy(signature, pSignature, dwSignatureLength < kBareSignatureMax ? dwSignatureLength : kBareSignatureMax);
  const CSPResult r = dwHashLength == 0
                          ? pCSP->DSTU4145VerifySignature(pHash, &domain, &record, key, signature)
                          : pCSP->DSTU4145VerifySignatureEx(dwHashLength, pHash, &domain, &record, key, signature);
  // Whatever the provider's reason for refusing, the caller sees a wrong signature; trouble with
  // the certificate or its curve has returned earlier under its own code.
  return r == CSP_OK ? 0 : OV_ERROR_BAD_SIGNATURE;
}

}  // namespace

DWORD VerifyBareSignature(IPKICertificate* pCertificate, const BYTE* pHash, const BYTE* pSignature,
                          DWORD dwSignatureLength) {
  return VerifyBare(pCertificate, 0, pHash, pSignature, dwSignatureLength);
}

DWORD VerifyBareSignatureEx(IPKICertificate* pCertificate, DWORD dwHashLength, const BYTE* pHash,
                            const BYTE* pSignature, DWORD dwSignatureLength) {
  // Length 0 would make VerifyBare use the plain form, so it is refused here with the other sizes.
  if (dwHashLength != 32 && dwHashLength != 48 && dwHashLength != 64)
    return OV_ERROR_BAD_SIGNATURE;
  return VerifyBare(pCertificate, dwHashLength, pHash, pSignature, dwSignatureLength);
}

DWORD MakeRawSignature(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                       const Blob* pData, const BYTE* pHash, Blob* pOut) {
  // Keeps the signature at the length the provider produced.
  return MakeRawSignature(scope, pKey, pCertificate, pData, pHash, RawSignatureLength::kProvider, pOut);
}

// Signs the hash if one is given, else hashes the data with the key's S-box. The hash covers the
// data alone; the tail and time are put beside the signature afterwards. pOut is not touched until
// the signature is ready.
DWORD MakeRawSignature(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                       const Blob* pData, const BYTE* pHash, RawSignatureLength length, Blob* pOut) {
  SPKIFormats* pFormats = scope.pFormats;
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pOut == nullptr || (pHash == nullptr && pData == nullptr))
    return OV_ERROR_BAD_PARAMETER;
  uint32_t dwTail = 0;
  // The certificate is needed only for this tail, by which a verifier finds the signer again.
  if (!SerialTailOf(pFormats, pCertificate, &dwTail))
    return OV_ERROR_BAD_CERTIFICATE;
  SYSTEMTIME now = {};
  FILETIME ft = {};
  GetSystemTime(&now);
  SystemTimeToFileTime(&now, &ft);
  BareSigningKey key;
  if (DWORD r = key.Read(pKey, false))
    return r;
  BYTE hash[kGOST34311HashSize];
  // A given hash takes precedence over the data and must be kGOST34311HashSize bytes long.
  if (pHash != nullptr)
    memcpy(hash, pHash, sizeof hash);
  else if (DWORD r = key.HashData(pData->data, pData->length, hash))
    return r;
  BareSignature signature;
  if (DWORD r = key.SignHash(hash, &signature))
    return r;
  // The field form rounds the degree up to bytes: for degree 163 it is 2 * 21 = 42, where a
  // 163-bit order gives the provider's length of 44. It can also be the longer one: degree 257
  // gives 66 against 64 for a 256-bit order, and the last two bytes are then the zeros left by
  // Sign.
  const DWORD dwLength =
      length == RawSignatureLength::kField ? 2 * ((signature.dwFieldDegree + 7) / 8) : signature.dwLength;
  // ReadCurve has already bounded the provider's length; the field form is computed from the
  // degree and needs this test before the copy.
  if (dwLength > kBareSignatureMax)
    return OV_ERROR_CRYPTO;
  if (!pFormats->AllocBlob(pOut, kRawHeaderSize + dwLength))
    return OV_ERROR_MEMORY;
  // Tail, low half and high half of the time, in the order VerifyRawSignature reads them at
  // offsets 0, 4 and 8.
  PutU32(pOut->data, dwTail);
  PutU32(pOut->data + 4, uint32_t(ft.dwLowDateTime));
  PutU32(pOut->data + 8, uint32_t(ft.dwHighDateTime));
  memcpy(pOut->data + kRawHeaderSize, signature.value, dwLength);
  return 0;
}

namespace {

// The signature over the data or the hash with one certificate's key.
DWORD CheckWith(IPKICertificate* pCertificate, const RawCheck& check) {
  // Expects what VerifyRawSignature has established: a signature longer than the header, and data
  // or a hash present.
  BYTE hash[kGOST34311HashSize];
  if (check.pHash != nullptr) {
    memcpy(hash, check.pHash, sizeof hash);
  } else {
    static const BYTE s_empty = 0;
    const BYTE* pData = check.pData->data != nullptr ? check.pData->data : &s_empty;
    // Hashing takes the certificate as an argument, so the hash is computed anew for each
    // candidate rather than once for the search.
    const DWORD r = HashDataGOST34311(pCertificate, pData, check.pData->length, hash);
    // A certificate error passes through; other hashing failures become OV_ERROR_CRYPTO, so that
    // they are not taken for a wrong signature.
    if (r != 0)
      return r == OV_ERROR_BAD_CERTIFICATE ? r : OV_ERROR_CRYPTO;
  }
  const Blob& s = *check.pSignature;
  return VerifyBareSignature(pCertificate, hash, s.data + kRawHeaderSize, s.length - kRawHeaderSize);
}

}  // namespace

DWORD VerifyRawSignature(const OperationScope& scope, const RawCheck& check, SYSTEMTIME* pSigningTime,
                         IPKICertificate** ppSigner, BOOL* pbLookupCode) {
  SPKIFormats* pFormats = scope.pFormats;
  // Both outputs are reset before the first return, so a caller may look at them after a failure.
  // The signing time is written only on success.
  if (pbLookupCode != nullptr)
    *pbLookupCode = FALSE;
  if (ppSigner != nullptr)
    *ppSigner = nullptr;
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (check.pSignature == nullptr || (check.pData == nullptr && check.pHash == nullptr))
    return OV_ERROR_BAD_PARAMETER;
  const Blob& s = *check.pSignature;
  // A header with nothing after it is a wrong signature, while one too long for the buffers is a
  // format error. Passing this test also keeps the subtraction below from wrapping.
  if (s.data == nullptr || s.length <= kRawHeaderSize)
    return OV_ERROR_BAD_SIGNATURE;
  if (s.length - kRawHeaderSize > kBareSignatureMax)
    return OV_ERROR_DATA_FORMAT;
  const uint32_t dwTail = GetU32(s.data);
  // The low half comes first, both in FILETIME and in the record. Halves that do not convert to a
  // calendar time are refused before a certificate is looked at.
  FILETIME ft = {GetU32(s.data + 4), GetU32(s.data + 8)};
  SYSTEMTIME signingTime = {};
  if (!FileTimeToSystemTime(&ft, &signingTime))
    return OV_ERROR_DATA_FORMAT;
  ov::RefHolder<IPKICertificate> signer;
  if (check.pCertificate != nullptr) {
    if (!pFormats->DecodeCertificate(check.pCertificate, signer.out()) || !signer)
      return OV_ERROR_DATA_FORMAT;
    uint32_t dwOwn = 0;
    // A given certificate must be the one the signature names: a different tail ends the check
    // before the signature is tried.
    if (!SerialTailOf(pFormats, signer.get(), &dwOwn) || dwOwn != dwTail)
      return OV_ERROR_BAD_CERTIFICATE;
    IPKICertificate* pChecked = signer.get();
    if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr,
                                   nullptr)) {
      // A refusal from the certificate check counts as a lookup code; a failure of CheckWith below
      // leaves the flag FALSE.
      if (pbLookupCode != nullptr)
        *pbLookupCode = TRUE;
      return r;
    }
    if (DWORD r = CheckWith(signer.get(), check))
      return r;
  } else {
    // Four bytes of a serial cannot single out a certificate for certain, so the search confirms a
    // candidate by trying the signature with it. The flag keeps the outcome of the latest trial
    // and stays false if no candidate was tried.
    bool bConfirmCode = false;
    const DWORD r = FindRawSignerCertificate(
        dwTail,
        [&](IPKICertificate* pCandidate) {
          const DWORD c = CheckWith(pCandidate, check);
          bConfirmCode = c != 0;
          return c;
        },
        signer.out(), nullptr, nullptr);
    if (r != 0) {
      // A refusal of the signature is this check's own; the rest the search's.
      if (pbLookupCode != nullptr)
        *pbLookupCode = bConfirmCode ? FALSE : TRUE;
      return r;
    }
  }
  if (pSigningTime != nullptr)
    *pSigningTime = signingTime;
  // Detach hands the reference to the caller, who must release it; without ppSigner the holder
  // releases it on return.
  if (ppSigner != nullptr)
    *ppSigner = signer.Detach();
  return 0;
}
