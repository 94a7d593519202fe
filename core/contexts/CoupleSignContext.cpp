// ov: own unit (file-local names shared with other files)
#include "contexts/CoupleSignContext.h"

#include <string.h>

#include <vector>

#include "SecureBuffer.h"
#include "SecureWipe.h"
#include "algobase/Dstu4145Api.h"
#include "algointl/IntlRecords.h"
#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/PrivateKeys.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSPI.h"

namespace {

// Regions of the state; a context is only ever one party of one algorithm,
// so the ECDSA server's r may overlap the client's step-1 state.
const size_t kShareOffset = 0;
// Both national parties use this slot: the server fills it in step 1 and the client fills it in
// step 2 from the server's answer.
const size_t kCommonROffset = 76;
// Filled by the ECDSA client in step 1 and read back in its step 2. The ECDSA server derives its
// parameters from the key in each step instead. The region runs up to the step state, 688 - 152 =
// 536 bytes.
const size_t kParametersOffset = 152;
const size_t kStepStateOffset = 688;
// Holds r as a 76-byte big-endian value, not in the provider's word form, so server step 2 can use
// it without conversion.
const size_t kServerROffset = 764;
// One number slot: 76 bytes are 19 words of 32 bits. A point takes two slots, x at 0 and y at 76,
// however short the curve's own coordinates are.
const size_t kValue = 76;

// The client's first ECDSA message: the public part of its couple record
// (the Paillier modulus), its encrypted key share and its step-1 value.
const size_t kModulusOffset = INTL_COUPLE_MODULUS_OFFSET;
const size_t kModulusSize = INTL_COUPLE_MODULUS_SIZE;
const size_t kEncryptedKeySize = INTL_COUPLE_CIPHERTEXT_SIZE;
const size_t kStepValueSize = INTL_COUPLE_STEP_SIZE;
// The step-1 value comes last because its length varies. The server learns that length by
// subtracting this offset from the message size.
const size_t kStepValueAt = kModulusSize + kEncryptedKeySize;
const size_t kPartialSignatureSize = INTL_COUPLE_CIPHERTEXT_SIZE;

const char* StepText() { return OV_TEXT("Виникла помилка при формуванні парного підпису"); }
// Used when step 1 is asked for an unknown algorithm; failures inside a step report StepText
// instead.
const char* UnsupportedText() { return OV_TEXT("Виникла помилка при створенні парного підпису"); }
const char* RequestText() { return OV_TEXT("Виникла помилка при формуванні відкритого ключа парного підпису"); }

// A plain pointer cast: it makes no interface query and takes no reference, so the key object must
// outlive whatever is bound over it.
IPKIParameterObject* AsParameterObject(IPKIPrivateKey* pKey) { return reinterpret_cast<IPKIParameterObject*>(pKey); }

// The provider binding of one step: the key context's own binding for a key
// kept on its device, else one made over the key object for this step.
class StepBinding {
 public:
  // Picks the binding once, at construction. m_pUsed may point at the m_Own member of the same
  // object, so an instance must not be copied or moved; each step makes one as a local and drops
  // it on return.
  StepBinding(OVContext* pOwner, OVPrivateKeyContext* pKeyContext, bool bInternational) {
    if (pKeyContext->HasKey(OVPrivateKeyContext::kOpenedKey)) {
      m_pUsed = bInternational ? pKeyContext->GetInternationalBinding() : pKeyContext->GetNationalBinding();
      return;
    }
    IPKIParameterObject* pKey = AsParameterObject(pKeyContext->GetPrivateKeyForUsage(0));
    if (bInternational)
      AlgorithmParametersBinding::BindCSPI(&m_Own, pOwner->GetCSPI(), pKey, 1, 1);
    else
      AlgorithmParametersBinding::BindCSP(&m_Own, pOwner->GetCSP(), pKey, 1, 1);
    m_pUsed = &m_Own;
  }
  // Null when the device gave no binding: the step fails with 34.
  AlgorithmParametersBinding* get() { return m_pUsed; }

 private:
  AlgorithmParametersBinding m_Own;
  AlgorithmParametersBinding* m_pUsed = nullptr;
};

// Rounds up to whole bytes: 256 bits give 32, 257 bits give 33, 521 bits give 66.
DWORD ByteCount(DWORD dwBits) { return (dwBits + 7) / 8; }

// The field degree m and the order's bit length n of the provider's records.
DWORD FieldBytes(const DSTU4145Parameters& p) { return ByteCount(p.M); }

// The provider's signature is r then s, each of its scalar length: the
// order's bits rounded up to whole 16-bit words.
DWORD NationalSignatureBytes(const DSTU4145ParametersRecord& r) { return 2 * (2 * ((r.Value + 15) / 16)); }

// The couple parameters start with the field's bit length as a 64-bit number in host byte order.
// It is copied out because the byte buffer need not be aligned for a direct read.
uint64_t CoupleFieldBits(const BYTE* pParameters) {
  uint64_t qwBits = 0;
  memcpy(&qwBits, pParameters, sizeof qwBits);
  return qwBits;
}

// Returns 0 for a missing or too large field size, which callers must treat as failure. The range
// is tested on the 64-bit value, before it is narrowed to 32 bits.
uint32_t FieldWords(const BYTE* pParameters) {
  uint64_t qwBits = CoupleFieldBits(pParameters);
  if (qwBits == 0 || qwBits > INTL_EC_MAX_FIELD_BITS)
    return 0;
  return intl::WordCount(static_cast<uint32_t>(qwBits));
}

// A number of the provider's field form as a 76-byte big-endian value,
// right-aligned.
void FieldToBigEndian(const BYTE* pField, uint32_t dwWords, BYTE* pOut) {
  // Clearing the slot first supplies the leading zeros. With 8 words the number takes 32 bytes and
  // starts at offset 76 - 32 = 44. The caller must have made sure that dwWords * 4 is at most 76,
  // or the write would start before pOut.
  memset(pOut, 0, kValue);
  intl::BigEndianFromWords(pField, dwWords, pOut + kValue - dwWords * 4);
}

// The reverse of FieldToBigEndian, except that the input may have its own length. The whole
// 76-byte slot is cleared first, so words above dwWords read as zero. A false result must be
// handled as bad input.
bool BigEndianToField(const BYTE* pValue, size_t cbValue, uint32_t dwWords, BYTE* pField) {
  memset(pField, 0, kValue);
  return intl::WordsFromBigEndian(pValue, cbValue, dwWords, pField);
}

// Stops before the last byte, so a value of zero still keeps one byte: 00 00 05 gives 2, and 00 00
// 00 also gives 2. Trimmed messages are therefore never empty.
size_t LeadingZeros(const BYTE* p, size_t n) {
  size_t i = 0;
  while (i + 1 < n && p[i] == 0)
    ++i;
  return i;
}

// Copies a result into a blob from the formats allocator, which then belongs to the caller. The
// two outputs are written only after the allocation succeeds, so on failure they keep their old
// values.
DWORD HandOut(const BYTE* pData, size_t cbData, BYTE** ppOut, DWORD* pdwSize) {
  Blob b = {0, nullptr};
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || !pFormats->AllocBlob(&b, cbData))
    return OV_ERROR_MEMORY;
  // An empty source may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (cbData != 0)
    memcpy(b.data, pData, cbData);
  *ppOut = b.data;
  *pdwSize = static_cast<DWORD>(cbData);
  return 0;
}

}  // namespace

// A national share's key data for one step.
struct OVCoupleSignContext::NationalShare {
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  ov::SecureArray<kValue> key;
  // Zero means that the value stays on the device or was not asked for; Key() then gives null, and
  // the provider call gets no key bytes.
  DWORD dwKeyLength = 0;
  const BYTE* Key() const { return dwKeyLength != 0 ? key.b : nullptr; }
};

OVCoupleSignContext::OVCoupleSignContext(OVContext* pOwner) : m_pOwner(pOwner) {
  if (m_pOwner != nullptr)
    m_pOwner->AddRef();
}

OVCoupleSignContext::~OVCoupleSignContext() {
  // Ends any exchange still running, which wipes its state and drops the key context while the
  // owner is still referenced.
  Reset();
  if (m_pOwner != nullptr)
    m_pOwner->Release();
}

// Returns the object to idle. A null m_pKeyContext is what lets step 1 start a new exchange, and
// the state is wiped because it holds the secret per-signature values. Called after a successful
// step 2, on failure inside a step and at destruction, so it must work when nothing was taken.
void OVCoupleSignContext::Reset() {
  m_qwAlgorithm = kAlgorithmNone;
  ov::SecureWipe(m_bCoupleState, sizeof m_bCoupleState);
  if (m_pKeyContext != nullptr)
    m_pKeyContext->Release();
  m_pKeyContext = nullptr;
  m_dwIsClient = 0;
}

// Ends the exchange, reports the text and gives the code back, so a step can write "return
// Fail(...)". It also matters in step 1 before Take, because the state buffer may already be
// partly filled.
DWORD OVCoupleSignContext::Fail(DWORD dwCode, const char* pszText) {
  Reset();
  ReportError(pszText, dwCode, FALSE);
  return dwCode;
}

// Marks the exchange as running. Step 1 calls it last, after the message was handed out, so a
// failed step leaves no key context held. The reference added here is dropped by Reset. Any
// earlier m_pKeyContext would be overwritten without a release, which is why the entry points
// first insist that it is null.
void OVCoupleSignContext::Take(OVPrivateKeyContext* pKeyContext, uint64_t qwAlgorithm, bool bClient) {
  pKeyContext->AddRef();
  m_pKeyContext = pKeyContext;
  m_qwAlgorithm = qwAlgorithm;
  m_dwIsClient = bClient ? 1 : 0;
}

// ---- key data ---------------------------------------------------------------

bool OVCoupleSignContext::GetCoupleKeyPublicData(OVPrivateKeyContext* pKeyContext, BYTE* pKey, DWORD* pdwLength,
                                                 DSTU4145Parameters* pParameters,
                                                 DSTU4145ParametersRecord* pRecord) {
  if (pKeyContext == nullptr)
    return false;
  // A key shorter than 76 bytes is copied to the start of the slot, and the rest stays zero.
  if (pKey != nullptr)
    memset(pKey, 0, kValue);
  PKIRef<IPKIKeyParameters> parameters;
  DWORD dwLength = 0;
  bool bDone = false;
  if (!pKeyContext->HasKey(OVPrivateKeyContext::kOpenedKey)) {
    IPKIPrivateKey* pPrivate = pKeyContext->GetPrivateKeyForUsage(0);
    ov::SecureArray<PKI_NATIONAL_KEY_MAX> value;
    // Capacity on the way in, actual length on the way out. Success needs 1 to 76 bytes, since the
    // value must fit one slot.
    dwLength = sizeof value.b;
    bDone = pPrivate != nullptr && pPrivate->GetNationalKey(value.b, &dwLength, parameters.out()) == 0 &&
            parameters && dwLength != 0 && dwLength <= kValue;
    if (bDone && pKey != nullptr)
      memcpy(pKey, value.b, dwLength);
  } else {
    // The value stays on the device; the certificate names the curve.
    IPKICertificate* pCertificate = pKeyContext->GetCertificateForUsage(0);
    BYTE publicKey[PKI_NATIONAL_KEY_MAX];
    DWORD dwPublic = sizeof publicKey;
    bDone = pCertificate != nullptr &&
            pCertificate->GetNationalPublicKey(publicKey, &dwPublic, parameters.out()) == 0 && parameters;
    // The zero length tells the caller that there is no key value here and that the device must
    // use its own.
    dwLength = 0;
  }
  // Either branch ends with a parameters object; its curve is turned into the two record forms
  // that the provider calls take.
  PKIDSTU4145Curve curve = {};
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  if (bDone)
    bDone = parameters->GetParameters(&curve, nullptr, nullptr) == 0 && spkicms::RecordsOfCurve(curve, p, r) != 0;
  // On failure the key slot is wiped, as the value may have been copied before the curve turned
  // out unusable. The other outputs are left unwritten.
  if (!bDone) {
    if (pKey != nullptr)
      ov::SecureWipe(pKey, kValue);
    return false;
  }
  if (pdwLength != nullptr)
    *pdwLength = dwLength;
  if (pParameters != nullptr)
    *pParameters = p;
  if (pRecord != nullptr)
    *pRecord = r;
  return true;
}

// Reads the couple record out of the key object. It fails for a key kept on its device, whose
// record cannot be read out. Either output may be null: client step 1 asks for the public part,
// client step 2 for the whole record.
bool OVCoupleSignContext::GetCoupleKeySecretData(OVPrivateKeyContext* pKeyContext, BYTE* pRecord,
                                                 BYTE* pPublicPart) {
  if (pKeyContext == nullptr || pKeyContext->HasKey(OVPrivateKeyContext::kOpenedKey))
    return false;
  IPKIPrivateKey* pPrivate = pKeyContext->GetPrivateKeyForUsage(0);
  if (pPrivate == nullptr)
    return false;
  // The couple record sits in the key object's record position.
  ov::SecureBytes record(INTL_COUPLE_RECORD_SIZE);
  DWORD dwLength = static_cast<DWORD>(record.size());
  uint32_t info[2] = {0, 0};
  // The length must match exactly and the first 32-bit number must be the couple version, so an
  // ordinary RSA key in this position is not taken for a couple record.
  if (pPrivate->GetRSAKey(record.data(), &dwLength, info) != 0 || dwLength != INTL_COUPLE_RECORD_SIZE ||
      intl::ReadU32(record.data()) != INTL_COUPLE_VERSION)
    return false;
  if (pRecord != nullptr)
    memcpy(pRecord, record.data(), INTL_COUPLE_RECORD_SIZE);
  // The public part is the beginning of the record, so copying fewer bytes is enough to leave the
  // secret part out.
  if (pPublicPart != nullptr)
    memcpy(pPublicPart, record.data(), INTL_COUPLE_PUBLIC_RECORD_SIZE);
  return true;
}

// The ECDSA counterpart of GetCoupleKeyPublicData: it gives the key in the provider's word form
// and the curve in the couple form. For a key on its device the curve comes from the certificate,
// the length is 0 and the key slot is all zeros.
bool OVCoupleSignContext::GetCoupleKeyParameters(OVPrivateKeyContext* pKeyContext, BYTE* pKey, DWORD* pdwLength,
                                                 BYTE* pParameters) {
  if (pKeyContext == nullptr)
    return false;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return false;
  IntlECDSAParameters domain;
  memset(&domain, 0, sizeof domain);
  ov::SecureArray<kValue> field;
  DWORD dwLength = 0;
  if (!pKeyContext->HasKey(OVPrivateKeyContext::kOpenedKey)) {
    IPKIPrivateKey* pPrivate = pKeyContext->GetPrivateKeyForUsage(0);
    ov::SecureArray<PKI_ECDSA_PRIVATE_KEY_MAX> value;
    DWORD dwValue = sizeof value.b;
    BOOL bPresent = FALSE;
    if (pPrivate == nullptr ||
        !pFormats->GetPrivateKeyValue(pPrivate, value.b, &dwValue, &bPresent, reinterpret_cast<BYTE*>(&domain)) ||
        !bPresent)
      return false;
    // The key object gives the value big-endian, but the provider wants words. The field size
    // decides how many, and they must fit the 76-byte slot.
    uint32_t dwWords = intl::WordCount(intl::ECFieldBits(domain));
    if (dwWords == 0 || dwWords * 4 > kValue || !intl::WordsFromBigEndian(value.b, dwValue, dwWords, field.b))
      return false;
    // The length is the full slot, whatever the curve. Callers only tell zero from non-zero: zero
    // means that the key stays on the device.
    dwLength = kValue;
  } else {
    IPKICertificate* pCertificate = pKeyContext->GetCertificateForUsage(0);
    if (pCertificate == nullptr ||
        !pFormats->GetCertificateECDSAParameters(pCertificate, reinterpret_cast<BYTE*>(&domain)))
      return false;
  }
  // The certificate branch has not looked at the field size yet, so an empty domain is refused
  // here.
  if (intl::ECFieldBits(domain) == 0)
    return false;
  if (pKey != nullptr)
    memcpy(pKey, field.b, kValue);
  if (pdwLength != nullptr)
    *pdwLength = dwLength;
  if (pParameters != nullptr) {
    IntlECDSACoupleParameters couple;
    intl::CoupleParametersFromECDSA(domain, &couple);
    memcpy(pParameters, &couple, sizeof couple);
  }
  return true;
}

// Runs before every step, so a key context that lost its key since step 1 is noticed in step 2.
// With checking switched on and a certificate present, key and certificate are checked together;
// otherwise it is enough that a key is loaded. Without one the operator is told and the step is
// refused.
bool OVCoupleSignContext::CheckCoupleKey(OVPrivateKeyContext* pKeyContext) const {
  if (pKeyContext == nullptr || m_pOwner == nullptr)
    return false;
  const bool bOpened = pKeyContext->HasKey(OVPrivateKeyContext::kOpenedKey);
  if (m_pOwner->GetCheckPrivateKey() != 0 && pKeyContext->GetCertificateForUsage(0) != nullptr)
    return pKeyContext->CheckKeyAndCertificate(bOpened ? DWORD(OVPrivateKeyContext::kOpenedKey) : DWORD(0), nullptr);
  if (pKeyContext->HasKey(bOpened ? OVPrivateKeyContext::kOpenedKey : OVPrivateKeyContext::kKeyOnly))
    return true;
  AskOperator(OV_TEXT("Особистий ключ не зчитано"), MB_OK, 0, FALSE);
  return false;
}

// ---- client step 1 ------------------------------------------------------------

DWORD OVCoupleSignContext::ClientCreateStep1(OVPrivateKeyContext* pKeyContext, DWORD dwAlgorithm, BYTE** ppMessage,
                                             DWORD* pdwSize) {
  // One object runs one exchange at a time. The code is returned directly, not through Fail, so a
  // misplaced call does not destroy an exchange that is already running.
  if (ppMessage == nullptr || pdwSize == nullptr || pKeyContext == nullptr || m_pKeyContext != nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (!CheckCoupleKey(pKeyContext))
    return OV_ERROR_BAD_CERTIFICATE;
  if (dwAlgorithm == kAlgorithmDSTU4145)
    return ClientStep1DSTU(pKeyContext, ppMessage, pdwSize);
  if (dwAlgorithm == kAlgorithmECDSA)
    return ClientStep1ECDSA(pKeyContext, ppMessage, pdwSize);
  ReportError(UnsupportedText(), OV_ERROR_NOT_SUPPORTED, FALSE);
  return OV_ERROR_NOT_SUPPORTED;
}

// Makes the client's secret share and its public r. The private key itself is not needed until
// step 2, so only the curve records are read here.
DWORD OVCoupleSignContext::ClientStep1DSTU(OVPrivateKeyContext* pKeyContext, BYTE** ppMessage, DWORD* pdwSize) {
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  if (!GetCoupleKeyPublicData(pKeyContext, nullptr, nullptr, &parameters, &record))
    return Fail(OV_ERROR_DATA_FORMAT, StepText());
  BYTE r[kValue] = {};
  StepBinding binding(m_pOwner, pKeyContext, false);
  if (binding.get() == nullptr ||
      binding.get()->DSTU4145CoupleMakeSignR(&parameters, &record, r, m_bCoupleState + kShareOffset) != CSP_OK)
    return Fail(OV_ERROR_CRYPTO, StepText());
  // Just the field's bytes of the slot are sent: a field of degree 257 gives 33 bytes. The server
  // accepts exactly this length.
  DWORD dwCode = HandOut(r, FieldBytes(parameters), ppMessage, pdwSize);
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  Take(pKeyContext, kAlgorithmDSTU4145, true);
  return 0;
}

DWORD OVCoupleSignContext::ClientStep1ECDSA(OVPrivateKeyContext* pKeyContext, BYTE** ppMessage, DWORD* pdwSize) {
  // This step reads both the couple record and the key value out of the key object, which is not
  // possible for a key kept on its device.
  if (pKeyContext->HasKey(OVPrivateKeyContext::kOpenedKey))
    return Fail(OV_ERROR_NOT_SUPPORTED, StepText());
  ov::SecureArray<INTL_COUPLE_PUBLIC_RECORD_SIZE> publicPart;
  if (!GetCoupleKeySecretData(pKeyContext, nullptr, publicPart.b))
    return Fail(OV_ERROR_DATA_FORMAT, StepText());
  // The parameters are written straight into the state, because client step 2 reads them from
  // there.
  BYTE* pParameters = m_bCoupleState + kParametersOffset;
  ov::SecureArray<kValue> key;
  DWORD dwKeyLength = 0;
  if (!GetCoupleKeyParameters(pKeyContext, key.b, &dwKeyLength, pParameters) || dwKeyLength == 0)
    return Fail(OV_ERROR_DATA_FORMAT, StepText());
  const uint32_t dwWords = FieldWords(pParameters);
  if (dwWords == 0 || dwWords * 4 > kValue)
    return Fail(OV_ERROR_DATA_FORMAT, StepText());
  // Sized for the longest step-1 value; the length actually sent is worked out at the end.
  std::vector<BYTE> message(kStepValueAt + kStepValueSize, 0);
  BYTE stepValue[kStepValueSize] = {};
  StepBinding binding(m_pOwner, pKeyContext, true);
  bool bDone = binding.get() != nullptr &&
               binding.get()->ECDSACouplePart1EncryptKey(publicPart.b, pParameters, key.b,
                                                         message.data() + kModulusSize) == CSP_OK;
  // The key value is needed for the encryption alone, so it is wiped at once, whether or not that
  // call succeeded.
  ov::SecureWipe(key.b, sizeof key.b);
  bDone = bDone && binding.get()->ECDSACouplePart1Step1(pParameters, m_bCoupleState + kStepStateOffset,
                                                        stepValue) == CSP_OK;
  if (!bDone)
    return Fail(OV_ERROR_CRYPTO, StepText());
  memcpy(message.data(), publicPart.b + kModulusOffset, kModulusSize);
  // The step-1 value is a point: both coordinates go big-endian, and its
  // leading zero bytes stay home.
  BYTE point[2 * kValue];
  const size_t cbCoordinate = dwWords * 4;
  // The provider keeps x and y in separate 76-byte slots. Here they are packed next to each other,
  // cbCoordinate bytes each, so the server can split them again from the end.
  intl::BigEndianFromWords(stepValue, dwWords, point);
  intl::BigEndianFromWords(stepValue + kValue, dwWords, point + cbCoordinate);
  // A 256-bit field takes 8 words, so the point has 64 bytes; if x starts with one zero byte, 63
  // are sent. The server aligns the value to the right, which brings the dropped zeros back.
  const size_t skip = LeadingZeros(point, 2 * cbCoordinate);
  memcpy(message.data() + kStepValueAt, point + skip, 2 * cbCoordinate - skip);
  DWORD dwCode = HandOut(message.data(), kStepValueAt + 2 * cbCoordinate - skip, ppMessage, pdwSize);
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  Take(pKeyContext, kAlgorithmECDSA, true);
  return 0;
}

// ---- server step 1 ------------------------------------------------------------

DWORD OVCoupleSignContext::ServerCreateStep1(OVPrivateKeyContext* pKeyContext, DWORD dwAlgorithm, const BYTE* pHash,
                                             DWORD dwHashSize, const BYTE* pMessage, DWORD dwMessageSize,
                                             BYTE** ppAnswer, DWORD* pdwAnswerSize) {
  // Same conditions as in client step 1, but here a refused call is also reported.
  if (ppAnswer == nullptr || pdwAnswerSize == nullptr || pKeyContext == nullptr || m_pKeyContext != nullptr) {
    ReportError(StepText(), OV_ERROR_BAD_PARAMETER, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  }
  if (!CheckCoupleKey(pKeyContext))
    return OV_ERROR_BAD_CERTIFICATE;
  if (dwAlgorithm == kAlgorithmECDSA)
    return ServerStep1ECDSA(pKeyContext, pHash, dwHashSize, pMessage, dwMessageSize, ppAnswer, pdwAnswerSize);
  if (dwAlgorithm == kAlgorithmDSTU4145)
    return ServerStep1DSTU(pKeyContext, pHash, dwHashSize, pMessage, dwMessageSize, ppAnswer, pdwAnswerSize);
  ReportError(UnsupportedText(), OV_ERROR_NOT_SUPPORTED, FALSE);
  return OV_ERROR_NOT_SUPPORTED;
}

DWORD OVCoupleSignContext::ServerStep1ECDSA(OVPrivateKeyContext* pKeyContext, const BYTE* pHash, DWORD dwHashSize,
                                            const BYTE* pMessage, DWORD dwMessageSize, BYTE** ppAnswer,
                                            DWORD* pdwAnswerSize) {
  // The accepted sizes are those of SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512. The test must
  // come before the copy into the 64-byte buffer.
  if (pHash == nullptr ||
      (dwHashSize != 20 && dwHashSize != 28 && dwHashSize != 32 && dwHashSize != 48 && dwHashSize != 64))
    return Fail(OV_ERROR_BAD_PARAMETER, StepText());
  BYTE hash[64] = {};
  memcpy(hash, pHash, dwHashSize);
  // At least one byte of the step-1 value must follow the modulus and the encrypted share, and no
  // more than the buffer below can hold.
  if (pMessage == nullptr || dwMessageSize <= kStepValueAt || dwMessageSize > kStepValueAt + kStepValueSize)
    return Fail(OV_ERROR_BAD_PARAMETER, StepText());
  // The server sees only the modulus of the client's record.
  BYTE publicPart[INTL_COUPLE_PUBLIC_RECORD_SIZE] = {};
  memcpy(publicPart + kModulusOffset, pMessage, kModulusSize);
  // The value is placed at the end of a zeroed buffer, which restores the leading zeros that the
  // client dropped.
  BYTE point[kStepValueSize] = {};
  memcpy(point + kStepValueSize - (dwMessageSize - kStepValueAt), pMessage + kStepValueAt,
         dwMessageSize - kStepValueAt);
  BYTE parameters[INTL_ECDSA_COUPLE_PARAMETERS_SIZE];
  ov::SecureArray<kValue> key;
  DWORD dwKeyLength = 0;
  if (!GetCoupleKeyParameters(pKeyContext, key.b, &dwKeyLength, parameters))
    return Fail(OV_ERROR_DATA_FORMAT, StepText());
  const uint32_t dwWords = FieldWords(parameters);
  const size_t cbCoordinate = dwWords * 4;
  // Takes the point back into the provider's layout, x in the first slot and y in the second. With
  // 32-byte coordinates, x is read from 64 bytes before the end of the buffer and y from 32 before
  // it, and everything in front of them must be zero.
  BYTE stepValue[kStepValueSize] = {};
  // A point of another curve does not fit this one's coordinates.
  if (dwWords == 0 || cbCoordinate > kValue || LeadingZeros(point, kStepValueSize) < kStepValueSize - 2 * cbCoordinate ||
      !BigEndianToField(point + kStepValueSize - 2 * cbCoordinate, cbCoordinate, dwWords, stepValue) ||
      !BigEndianToField(point + kStepValueSize - cbCoordinate, cbCoordinate, dwWords, stepValue + kValue))
    return Fail(OV_ERROR_BAD_PARAMETER, StepText());
  BYTE r[kValue] = {};
  BYTE partial[kPartialSignatureSize] = {};
  StepBinding binding(m_pOwner, pKeyContext, true);
  // The hash length goes in as bits, so 32 bytes become 256. The client's encrypted share is used
  // in place inside the message, right after the modulus.
  bool bDone = binding.get() != nullptr &&
               binding.get()->ECDSACouplePart2Step(8 * dwHashSize, hash, publicPart, parameters,
                                                   dwKeyLength != 0 ? key.b : nullptr, stepValue,
                                                   pMessage + kModulusSize, r, partial) == CSP_OK;
  ov::SecureWipe(key.b, sizeof key.b);
  if (!bDone)
    return Fail(OV_ERROR_CRYPTO, StepText());
  // r stays here for step 2 and is not part of the answer, which carries the partial signature
  // alone.
  FieldToBigEndian(r, dwWords, m_bCoupleState + kServerROffset);
  DWORD dwCode = HandOut(partial, sizeof partial, ppAnswer, pdwAnswerSize);
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  Take(pKeyContext, kAlgorithmECDSA, false);
  return 0;
}

DWORD OVCoupleSignContext::ServerStep1DSTU(OVPrivateKeyContext* pKeyContext, const BYTE* pHash, DWORD dwHashSize,
                                           const BYTE* pMessage, DWORD dwMessageSize, BYTE** ppAnswer,
                                           DWORD* pdwAnswerSize) {
  NationalShare share;
  BYTE peerR[kValue];
  // The private key is not needed before step 2. ReadNationalStep has already reset and reported
  // on failure, so its code is passed on as it is.
  DWORD dwCode = ReadNationalStep(pKeyContext, false, pMessage, dwMessageSize, share, peerR);
  if (dwCode != 0)
    return dwCode;
  if (pHash == nullptr || dwHashSize != 32)
    return Fail(OV_ERROR_BAD_PARAMETER, StepText());
  StepBinding binding(m_pOwner, pKeyContext, false);
  // Writes two things into the state: the server's secret share and the common r. Both are needed
  // again in step 2, while the common r is also the answer to the client.
  if (binding.get() == nullptr ||
      binding.get()->DSTU4145CoupleMakeCommonSignR(&share.parameters, &share.record, pHash, peerR,
                                                   m_bCoupleState + kShareOffset,
                                                   m_bCoupleState + kCommonROffset) != CSP_OK)
    return Fail(OV_ERROR_CRYPTO, StepText());
  dwCode = HandOut(m_bCoupleState + kCommonROffset, FieldBytes(share.parameters), ppAnswer, pdwAnswerSize);
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  Take(pKeyContext, kAlgorithmDSTU4145, false);
  return 0;
}

// Common start of the national steps that receive a message: it loads the curve, and the key if
// asked, then checks the peer's value and widens it to a slot. On failure it has already called
// Fail.
DWORD OVCoupleSignContext::ReadNationalStep(OVPrivateKeyContext* pKeyContext, bool bWithKey, const BYTE* pPeer,
                                            DWORD dwPeerSize, NationalShare& share, BYTE* pPeerValue) {
  if (!GetCoupleKeyPublicData(pKeyContext, bWithKey ? share.key.b : nullptr, bWithKey ? &share.dwKeyLength : nullptr,
                              &share.parameters, &share.record))
    return Fail(OV_ERROR_DATA_FORMAT, StepText());
  // Every national message is the field's bytes of a 76-byte value.
  const DWORD cbField = FieldBytes(share.parameters);
  if (pPeer == nullptr || dwPeerSize != cbField || cbField > kValue)
    return Fail(OV_ERROR_BAD_PARAMETER, StepText());
  // National values sit at the start of the slot with zeros after them, unlike the ECDSA values,
  // which are aligned to the right.
  memset(pPeerValue, 0, kValue);
  memcpy(pPeerValue, pPeer, dwPeerSize);
  return 0;
}

// ---- client step 2 ------------------------------------------------------------

DWORD OVCoupleSignContext::ClientCreateStep2(const BYTE* pAnswer, DWORD dwAnswerSize, BYTE** ppMessage,
                                             DWORD* pdwSize) {
  // Needs an exchange begun by this object as the client. A wrong call returns without a reset, so
  // the exchange can still be continued properly.
  if (m_pKeyContext == nullptr || ppMessage == nullptr || pdwSize == nullptr || m_dwIsClient == 0)
    return OV_ERROR_BAD_PARAMETER;
  if (!CheckCoupleKey(m_pKeyContext))
    return OV_ERROR_BAD_CERTIFICATE;
  if (m_qwAlgorithm == kAlgorithmECDSA)
    return ClientStep2ECDSA(pAnswer, dwAnswerSize, ppMessage, pdwSize);
  if (m_qwAlgorithm == kAlgorithmDSTU4145)
    return ClientStep2DSTU(pAnswer, dwAnswerSize, ppMessage, pdwSize);
  return Fail(OV_ERROR_NOT_SUPPORTED, StepText());
}

DWORD OVCoupleSignContext::ClientStep2ECDSA(const BYTE* pAnswer, DWORD dwAnswerSize, BYTE** ppMessage,
                                            DWORD* pdwSize) {
  if (pAnswer == nullptr || dwAnswerSize != kPartialSignatureSize)
    return Fail(OV_ERROR_BAD_PARAMETER, StepText());
  ov::SecureBytes record(INTL_COUPLE_RECORD_SIZE);
  if (!GetCoupleKeySecretData(m_pKeyContext, record.data(), nullptr))
    return Fail(OV_ERROR_DATA_FORMAT, StepText());
  // The provider is called directly, without a StepBinding: the secret record was read from the
  // key object, so no device takes part in this step.
  CSPI* pCSPI = m_pOwner->GetCSPI();
  const BYTE* pParameters = m_bCoupleState + kParametersOffset;
  const BYTE zero[kValue] = {};
  BYTE signature[INTL_ECDSA_SIGNATURE_SIZE] = {};
  bool bDone = pCSPI != nullptr && pCSPI->ECDSACouplePart1Step2(record.data(), pParameters,
                                                                m_bCoupleState + kStepStateOffset, zero, pAnswer,
                                                                signature) == CSP_OK;
  // The record holds secret key material and is cleared before the result is even looked at.
  record.Clear();
  const uint32_t dwWords = FieldWords(pParameters);
  if (!bDone || dwWords == 0 || dwWords * 4 > kValue)
    return Fail(OV_ERROR_CRYPTO, StepText());
  BYTE s[kValue];
  // Only s, the second slot of the signature, is sent; the server kept its own r from step 1.
  // Leading zeros are dropped and the server puts them back.
  FieldToBigEndian(signature + kValue, dwWords, s);
  const size_t skip = LeadingZeros(s, kValue);
  DWORD dwCode = HandOut(s + skip, kValue - skip, ppMessage, pdwSize);
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  // The exchange is used up. In this kind of signature a per-signature secret used for two
  // different hashes reveals the private key, so the state must not survive a finished step 2.
  Reset();
  return 0;
}

DWORD OVCoupleSignContext::ClientStep2DSTU(const BYTE* pAnswer, DWORD dwAnswerSize, BYTE** ppMessage,
                                           DWORD* pdwSize) {
  NationalShare share;
  // The server's common r is read straight into the state slot, from where the signing call takes
  // it together with the share made in step 1.
  BYTE* pCommonR = m_bCoupleState + kCommonROffset;
  DWORD dwCode = ReadNationalStep(m_pKeyContext, true, pAnswer, dwAnswerSize, share, pCommonR);
  if (dwCode != 0)
    return dwCode;
  BYTE s[kValue] = {};
  StepBinding binding(m_pOwner, m_pKeyContext, false);
  if (binding.get() == nullptr ||
      binding.get()->DSTU4145CoupleMakeSignS(&share.parameters, &share.record, share.Key(), pCommonR,
                                             m_bCoupleState + kShareOffset, s) != CSP_OK)
    return Fail(OV_ERROR_CRYPTO, StepText());
  // s goes out at the field's length, not the order's, because the server's ReadNationalStep
  // insists on that size.
  dwCode = HandOut(s, FieldBytes(share.parameters), ppMessage, pdwSize);
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  Reset();
  return 0;
}

// ---- server step 2 ------------------------------------------------------------

DWORD OVCoupleSignContext::ServerCreateStep2(const BYTE* pMessage, DWORD dwMessageSize, DWORD dwEncode,
                                             BYTE** ppSignature, DWORD* pdwSize) {
  // The mirror of the client's test: an exchange must be running and this object must be its
  // server.
  if (m_pKeyContext == nullptr || ppSignature == nullptr || pdwSize == nullptr || m_dwIsClient != 0)
    return OV_ERROR_BAD_PARAMETER;
  if (!CheckCoupleKey(m_pKeyContext))
    return OV_ERROR_BAD_CERTIFICATE;
  if (m_qwAlgorithm == kAlgorithmECDSA)
    return ServerStep2ECDSA(pMessage, dwMessageSize, dwEncode, ppSignature, pdwSize);
  if (m_qwAlgorithm == kAlgorithmDSTU4145) {
    // The encoded form exists for ECDSA alone. Asking for it here ends the exchange, as Fail
    // resets the state.
    if (dwEncode != 0)
      return Fail(OV_ERROR_NOT_SUPPORTED, StepText());
    return ServerStep2DSTU(pMessage, dwMessageSize, ppSignature, pdwSize);
  }
  return Fail(OV_ERROR_NOT_SUPPORTED, StepText());
}

DWORD OVCoupleSignContext::ServerStep2ECDSA(const BYTE* pMessage, DWORD dwMessageSize, DWORD dwEncode,
                                            BYTE** ppSignature, DWORD* pdwSize) {
  // The client sends s without leading zeros, so any length from 1 to 76 bytes is valid; the copy
  // below aligns it to the right again.
  if (pMessage == nullptr || dwMessageSize == 0 || dwMessageSize > kValue)
    return Fail(OV_ERROR_BAD_PARAMETER, StepText());
  BYTE s[kValue] = {};
  memcpy(s + kValue - dwMessageSize, pMessage, dwMessageSize);
  const BYTE* r = m_bCoupleState + kServerROffset;
  DWORD dwCode = 0;
  // A non-zero dwEncode gives r and s as an encoded pair of integers, otherwise they are joined at
  // fixed length. The encoded form needs no curve, so the parameters are read in the other branch
  // alone.
  if (dwEncode != 0) {
    std::vector<BYTE> der;
    spkikeys::EncodeIntegerPair(r, kValue, s, kValue, der);
    dwCode = HandOut(der.data(), der.size(), ppSignature, pdwSize);
  } else {
    BYTE parameters[INTL_ECDSA_COUPLE_PARAMETERS_SIZE];
    if (!GetCoupleKeyParameters(m_pKeyContext, nullptr, nullptr, parameters))
      return Fail(OV_ERROR_DATA_FORMAT, StepText());
    const uint64_t qwBits = CoupleFieldBits(parameters);
    // Each half takes the field's size in bytes: 32 for 256 bits, so 64 in total, and 66 for 521
    // bits, so 132 in total. The last cbHalf bytes of each 76-byte value are taken.
    const size_t cbHalf = static_cast<size_t>((qwBits + 7) / 8);
    if (cbHalf == 0 || cbHalf > kValue)
      return Fail(OV_ERROR_DATA_FORMAT, StepText());
    BYTE signature[2 * kValue];
    memcpy(signature, r + kValue - cbHalf, cbHalf);
    memcpy(signature + cbHalf, s + kValue - cbHalf, cbHalf);
    dwCode = HandOut(signature, 2 * cbHalf, ppSignature, pdwSize);
  }
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  Reset();
  return 0;
}

DWORD OVCoupleSignContext::ServerStep2DSTU(const BYTE* pMessage, DWORD dwMessageSize, BYTE** ppSignature,
                                           DWORD* pdwSize) {
  NationalShare share;
  BYTE peerS[kValue];
  DWORD dwCode = ReadNationalStep(m_pKeyContext, true, pMessage, dwMessageSize, share, peerS);
  if (dwCode != 0)
    return dwCode;
  BYTE signature[DSTU4145_MAX_SIGNATURE_BYTES] = {};
  StepBinding binding(m_pOwner, m_pKeyContext, false);
  // Joins the client's s with this side's key, the common r and the share from step 1. The key
  // pointer is null for a key on its device, and the binding then works with the device's own key.
  const bool bDone = binding.get() != nullptr &&
                     binding.get()->DSTU4145CoupleMakeCommonSign(&share.parameters, &share.record, share.Key(),
                                                                 m_bCoupleState + kCommonROffset,
                                                                 m_bCoupleState + kShareOffset, peerS,
                                                                 signature) == CSP_OK;
  // Worked out from the order's bits: 256 bits are 16 words of 16 bits, so 32 bytes per half and
  // 64 in total; 257 bits need 17 words, so 34 and 68. It is compared with the buffer before
  // anything is copied out.
  const DWORD cbSignature = NationalSignatureBytes(share.record);
  if (!bDone || cbSignature > sizeof signature)
    return Fail(OV_ERROR_CRYPTO, StepText());
  dwCode = HandOut(signature, cbSignature, ppSignature, pdwSize);
  if (dwCode != 0)
    return Fail(dwCode, StepText());
  Reset();
  return 0;
}

// ---- joint public key of a request ------------------------------------------

DWORD OVCoupleSignContext::ServerCreateCRBegin(OVPrivateKeyContext* pKeyContext, DWORD dwAlgorithm,
                                               DWORD dwHashKind, const BYTE* pRequest, DWORD dwRequestSize,
                                               BYTE** ppRequest, DWORD* pdwRequestSize, BYTE** ppHash,
                                               DWORD* pdwHashSize) {
  // Reports without a reset. This call keeps nothing in the object, so a signature exchange that
  // is running stays as it was.
  auto fail = [](DWORD dwCode) {
    ReportError(RequestText(), dwCode, FALSE);
    return dwCode;
  };
  if (ppRequest == nullptr || pdwRequestSize == nullptr || ppHash == nullptr || pdwHashSize == nullptr ||
      pKeyContext == nullptr)
    return fail(OV_ERROR_BAD_PARAMETER);
  if (!CheckCoupleKey(pKeyContext))
    return OV_ERROR_BAD_CERTIFICATE;
  if (dwAlgorithm != kAlgorithmECDSA)
    return fail(OV_ERROR_NOT_SUPPORTED);
  // Both tables are indexed by dwHashKind - 2 and must stay in the same order. Kind 4, for
  // example, gives 256 bits and the OID of ECDSA with SHA-256.
  static const DWORD kHashBits[] = {160, 224, 256, 384, 512};
  static const char* const kSignatureOids[] = {"1.2.840.10045.4.1", "1.2.840.10045.4.3.1", "1.2.840.10045.4.3.2",
                                               "1.2.840.10045.4.3.3", "1.2.840.10045.4.3.4"};
  if (dwHashKind < 2 || dwHashKind > 6 || pRequest == nullptr || dwRequestSize == 0)
    return fail(OV_ERROR_BAD_PARAMETER);
  const DWORD dwHashBits = kHashBits[dwHashKind - 2];
  SPKIFormats* pFormats = m_pOwner->GetPKIFormats();
  CSPI* pCSPI = m_pOwner->GetCSPI();
  if (pFormats == nullptr || pCSPI == nullptr)
    return fail(OV_ERROR_NOT_INITIALIZED);

  // The client's request for its share, signed by that share.
  Blob in = {dwRequestSize, const_cast<BYTE*>(pRequest)};
  PKIRef<IPKICertificateRequest> request;
  BYTE point[PKI_ECDSA_KEY_MAX] = {};
  DWORD dwFieldBits = 0;
  IntlECDSAParameters requestDomain;
  // The order matters: the request's own signature is verified before its key and curve are used,
  // which shows that the client holds the private part of the share it offers.
  if (!pFormats->DecodeCertificateRequest(&in, request.out()) ||
      !pFormats->VerifyCertificateRequestSignature(request.get()) ||
      !pFormats->GetRequestECDSAKeySize(request.get(), point, &dwFieldBits) ||
      !pFormats->GetRequestECDSAParameters(request.get(), reinterpret_cast<BYTE*>(&requestDomain)))
    return fail(OV_ERROR_BAD_PARAMETER);

  BYTE parameters[INTL_ECDSA_COUPLE_PARAMETERS_SIZE];
  BYTE requestParameters[INTL_ECDSA_COUPLE_PARAMETERS_SIZE];
  ov::SecureArray<kValue> key;
  DWORD dwKeyLength = 0;
  if (!GetCoupleKeyParameters(pKeyContext, key.b, &dwKeyLength, parameters))
    return fail(OV_ERROR_DATA_FORMAT);
  // The request's curve is brought into the same form as the server's, so that the two can be
  // compared byte by byte.
  intl::CoupleParametersFromECDSA(requestDomain, reinterpret_cast<IntlECDSACoupleParameters*>(requestParameters));
  const uint32_t dwWords = FieldWords(parameters);
  // The encoded point uses whole bytes and the provider whole words: a 521-bit field has 66-byte
  // coordinates but takes 17 words, or 68 bytes. The two sizes must not be mixed up.
  const size_t cbCoordinate = ByteCount(dwFieldBits);
  // Both shares must live on one curve.
  if (memcmp(parameters, requestParameters, sizeof parameters) != 0 || dwWords == 0 || dwWords * 4 > kValue ||
      point[0] != 0x04)
    return fail(OV_ERROR_BAD_PARAMETER);
  // Same slot layout as in the signing steps. The leading 0x04 marks an uncompressed point, so x
  // starts at byte 1 and y follows directly after it.
  BYTE peer[2 * kValue] = {};
  BYTE joint[2 * kValue] = {};
  if (!intl::WordsFromBigEndian(point + 1, cbCoordinate, dwWords, peer) ||
      !intl::WordsFromBigEndian(point + 1 + cbCoordinate, cbCoordinate, dwWords, peer + kValue))
    return fail(OV_ERROR_BAD_PARAMETER);
  StepBinding binding(m_pOwner, pKeyContext, true);
  const bool bJoint = binding.get() != nullptr &&
                      binding.get()->ECDSACoupleMakeCommonKey(parameters, dwKeyLength != 0 ? key.b : nullptr, peer,
                                                              joint) == CSP_OK;
  ov::SecureWipe(key.b, sizeof key.b);
  if (!bJoint)
    return fail(OV_ERROR_CRYPTO);

  // The joint key as a point, in a bare key request of the client's
  // key-storage usage, unsigned.
  BYTE jointPoint[PKI_ECDSA_KEY_MAX] = {0x04};
  BYTE be[kValue];
  // Each half is widened to 76 big-endian bytes, and its last cbCoordinate bytes go into the
  // point, x first and then y.
  for (int half = 0; half < 2; ++half) {
    FieldToBigEndian(joint + half * kValue, dwWords, be);
    memcpy(jointPoint + 1 + half * cbCoordinate, be + kValue - cbCoordinate, cbCoordinate);
  }
  char usage[kSPKIOidBytes] = "";
  BOOL bFound = FALSE;
  // The usage is optional: when the client's request names none, the string is emptied and the
  // builder below gets a null pointer.
  if (!pFormats->FindKeyStorageKeyUsageInRequest(request.get(), &bFound, usage) || !bFound)
    usage[0] = '\0';
  PKIRef<IPKICertificateRequest> made;
  PKIRef<IPKICertificateRequest2> builder;
  AdapterBlob encoded;
  // The joint key is put on the curve named in the client's request, which was found equal to the
  // server's above. The signature algorithm is already named here, although the signature itself
  // is still to be made by the two parties.
  if (!pFormats->BuildECDSARequest(jointPoint, static_cast<DWORD>(1 + 2 * cbCoordinate),
                                   reinterpret_cast<const BYTE*>(&requestDomain), usage[0] ? usage : nullptr,
                                   made.out()) ||
      made->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, builder.outVoid()) != 0 || !builder ||
      builder->PrepareUnsigned(kSignatureOids[dwHashKind - 2]) != 0 ||
      builder->Encode(&encoded.b) != 0)
    return fail(OV_ERROR_DATA_FORMAT);

  // What the two parties sign: the request's first element.
  const BYTE* pEncoded = encoded.b.data;
  // Length of the outer SEQUENCE header. A second byte below 0x80 is the length itself, so the
  // header has 2 bytes; otherwise its low 7 bits count the length bytes that follow, so 0x82 gives
  // 2 + 2 = 4.
  size_t cbHeader = 0;
  if (encoded.b.length > 4 && pEncoded[0] == 0x30)
    cbHeader = pEncoded[1] < 0x80 ? 2 : 2 + (pEncoded[1] & 0x7F);
  const size_t cbInfo = cbHeader != 0 ? spkikeys::SequenceLength(pEncoded + cbHeader) : 0;
  BYTE hash[64] = {};
  // The inner element must lie wholly inside the encoding before it is hashed. It is hashed
  // together with its own tag and length.
  if (cbInfo == 0 || cbHeader + cbInfo > encoded.b.length ||
      pCSPI->SHAHashData(pEncoded + cbHeader, static_cast<DWORD>(cbInfo), dwHashBits, hash) != CSP_OK)
    return fail(OV_ERROR_DATA_FORMAT);
  // The hash is allocated while the encoded request still belongs to its AdapterBlob, so a failure
  // here hands nothing out. After that nothing can fail, and the four outputs are set together.
  // The caller then owns both buffers, and the hash has a size that server step 1 accepts, such as
  // 224 / 8 = 28 bytes.
  Blob hashOut = {0, nullptr};
  if (!pFormats->AllocBlob(&hashOut, dwHashBits / 8))
    return fail(OV_ERROR_MEMORY);
  memcpy(hashOut.data, hash, dwHashBits / 8);
  Blob requestOut = encoded.Release();
  *ppRequest = requestOut.data;
  *pdwRequestSize = static_cast<DWORD>(requestOut.length);
  *ppHash = hashOut.data;
  *pdwHashSize = static_cast<DWORD>(hashOut.length);
  return 0;
}
