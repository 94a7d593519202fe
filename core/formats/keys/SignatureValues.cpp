// Signatures over a block of data made directly with a private key, kept in
// the formats library's signature-value object, and their checks against a
// certificate's or a request's public key. The providers see their own
// records; key copies are wiped on every path.

#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "algobase/Dstu4145Records.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/SignatureValues.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

using namespace spkicms;
using namespace spkisigvalue;

namespace {

// Turns data blobs into encoded signature values and checks such values against public keys.
// Signing reads the key, hashes the data, calls a provider and wraps the raw signature through an
// Encode method. Verification decodes the value, rebuilds the provider's layout, hashes the data
// again and asks the provider. National work goes through m_pCSP, RSA and ECDSA through m_pCSPI,
// and both directions must derive the same hash and layout from the key's parameters. The checks
// against a certificate or a request first find the key kind, then share one template that picks
// the verifier.
constexpr DWORD kProviderKeyBytes = DSTU4145_PUBLIC_KEY_SIZE;
// Serves twice: as the start vector of the GOST 34.311 hash, and as a non-null address that DataOf
// hands out for an empty blob, together with length 0.
const BYTE kZeroStartVector[32] = {0};

// Selects the setter or getter of the value object. DecodeBits takes everything but RSA as
// national, so ECDSA must not be passed to it.
enum class Form { National, RSA, ECDSA };

// Returns an empty reference when the library is null or creation fails, so callers must test the
// result before using it.
PKIRef<IPKISignatureValue> NewValue(IPKIFormatsLibrary* pLibrary) {
  PKIRef<IPKISignatureValue> v;
  if (!pLibrary || pLibrary->CreateInstance(PKI_CLASS_SIGNATURE_VALUE, PKI_IID_SIGNATURE_VALUE, v.outVoid()) != 0)
    v.Reset();
  return v;
}

// Wraps a raw signature in a fresh value object and encodes that. A zero length is refused except
// for ECDSA, whose setter takes no length.
BOOL EncodeValue(SPKIFormats& f, IPKIFormatsLibrary* pLibrary, Form form, const BYTE* pSignature, DWORD dwLength,
                 Blob* pEncoded) {
  if (!pSignature || !pEncoded || (form != Form::ECDSA && !dwLength)) return FALSE;
  PKIRef<IPKISignatureValue> v = NewValue(pLibrary);
  if (!v) return FALSE;
  // The national and RSA setters count bits: a 64-byte signature is passed as 512.
  DWORD r = form == Form::ECDSA    ? v->SetECDSAValue(pSignature)
            : form == Form::RSA    ? v->SetRSAValue(pSignature, 8 * dwLength)
                                   : v->SetNationalValue(pSignature, 8 * dwLength);
  return r == 0 && f.EncodeObject(v.get(), pEncoded);
}

// The bytes of a national or RSA value, refused when longer than `dwMax`.
BOOL DecodeBits(SPKIFormats& f, IPKIFormatsLibrary* pLibrary, Form form, const Blob* pEncoded, DWORD dwMax,
                BYTE* pSignature, DWORD* pdwLength) {
  if (!pEncoded || !pSignature) return FALSE;
  PKIRef<IPKISignatureValue> v = NewValue(pLibrary);
  if (!v || !f.DecodeObject(v.get(), pEncoded)) return FALSE;
  // `length` goes in as the room in pSignature, so the caller's buffer must hold dwMax bytes even
  // when a shorter signature is expected.
  DWORD length = dwMax, bits = 0;
  DWORD r = form == Form::RSA ? v->GetRSAValue(pSignature, &length, &bits)
                              : v->GetNationalValue(pSignature, &length, &bits);
  // An empty value is refused even when the getter succeeds. *pdwLength is written only after this
  // test, so a failure leaves it as it was.
  if (r != 0 || length == 0) return FALSE;
  if (pdwLength) *pdwLength = length;
  return TRUE;
}

// A data blob as the providers take it: one 32-bit length.
bool DataOf(const Blob* pData, const BYTE*& p, DWORD& length) {
  // Null data with length 0 is a valid empty message; null data with a length is not. The upper
  // bound keeps the cast below from cutting a length: 0x100000001 would become 1.
  if (!pData || (!pData->data && pData->length) || pData->length > 0xFFFFFFFFu) return false;
  p = pData->data ? pData->data : kZeroStartVector;
  length = (DWORD)pData->length;
  return true;
}

// The national parameters of a parameter object: the provider's records,
// the S-box of the hash and the provider's length of a signature half.
struct NationalDomain {
  PKIDSTU4145Curve curve;
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  // Filled by Read in every case, but used only when the hash is GOST 34.311.
  BYTE sbox[64];
  // Bytes in one half of a signature as the provider lays it out; set by Read.
  DWORD half = 0;
  // Must succeed before the other fields are used. A zero from RecordsOfCurve counts as failure.
  bool Read(IPKIKeyParameters* pParameters) {
    if (!pParameters || pParameters->GetParameters(&curve, nullptr, sbox) != 0) return false;
    DWORD orderBits = RecordsOfCurve(curve, parameters, record);
    // Rounds the order up to whole 16-bit units, in bytes: 256 bits give 32, 257 give 34. Both
    // halves together must fit kNationalSignatureMax, which lets callers use fixed buffers of that
    // size.
    half = 2 * ((orderBits + 15) / 16);
    return orderBits && 2 * half <= kNationalSignatureMax;
  }
};

// The national hash of `data`: GOST 34.311 under the S-box, or DSTU 7564.
bool NationalHash(CSP* pCSP, bool bDSTU7564, const NationalDomain& d, const Blob* pData, BYTE hash[32]) {
  const BYTE* p = nullptr;
  DWORD length = 0;
  if (!pCSP || !DataOf(pData, p, length)) return false;
  // The S-box in `d` enters only GOST 34.311; the DSTU 7564 hash does not depend on it.
  return bDSTU7564 ? pCSP->DSTU7564HashData(p, length, nullptr, 32, hash) == CSP_OK
                   : pCSP->GOST34311HashData(p, length, d.sbox, kZeroStartVector, hash) == CSP_OK;
}

}  // namespace

BOOL SPKIFormats::EncodeNationalSignatureValue(const BYTE* pSignature, DWORD dwLength, Blob* pEncoded) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The bound is tested before EncodeValue multiplies the length by 8, so the count of bits
    // cannot overflow.
    return dwLength <= kNationalSignatureMax &&
           EncodeValue(*this, m_pLibrary, Form::National, pSignature, dwLength, pEncoded);
  });
}

// pSignature needs room for kNationalSignatureMax bytes, whatever the curve; pdwLength may be
// null.
BOOL SPKIFormats::DecodeNationalSignatureValue(const Blob* pEncoded, BYTE* pSignature, DWORD* pdwLength) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return DecodeBits(*this, m_pLibrary, Form::National, pEncoded, kNationalSignatureMax, pSignature, pdwLength);
  });
}

BOOL SPKIFormats::EncodeRSASignatureValue(const BYTE* pSignature, DWORD dwLength, Blob* pEncoded) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return dwLength <= kRSAValueMax &&
           EncodeValue(*this, m_pLibrary, Form::RSA, pSignature, dwLength, pEncoded);
  });
}

// pSignature needs room for kRSAValueMax bytes, whatever the modulus; pdwLength may be null.
BOOL SPKIFormats::DecodeRSASignatureValue(const Blob* pEncoded, BYTE* pSignature, DWORD* pdwLength) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return DecodeBits(*this, m_pLibrary, Form::RSA, pEncoded, kRSAValueMax, pSignature, pdwLength);
  });
}

// No length is passed because pSignature is the provider's fixed-size record,
// INTL_ECDSA_SIGNATURE_SIZE bytes in SignDataECDSA. EncodeValue accepts the 0 for this form alone.
BOOL SPKIFormats::EncodeECDSASignatureValue(const BYTE* pSignature, Blob* pEncoded) {
  return SPKIGuard(FALSE,
                   [&]() -> BOOL { return EncodeValue(*this, m_pLibrary, Form::ECDSA, pSignature, 0, pEncoded); });
}

BOOL SPKIFormats::DecodeECDSASignatureValue(const Blob* pEncoded, BYTE* pSignature) {
  if (!pEncoded || !pSignature) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignatureValue> v = NewValue(m_pLibrary);
    return v && DecodeObject(v.get(), pEncoded) && v->GetECDSAValue(pSignature) == 0;
  });
}

// ---- signing ---------------------------------------------------------------

namespace {

// One flag selects both the hash and the provider's signing call, so the two cannot get out of
// step.
BOOL SignNational(SPKIFormats& f, CSP* pCSP, IPKIPrivateKey* pKey, bool bDSTU7564, const Blob* pData,
                  Blob* pEncoded) {
  if (!pKey || !pCSP || !pEncoded) return FALSE;
  ov::SecureBytes key(PKI_NATIONAL_KEY_MAX), providerKey(kProviderKeyBytes);
  DWORD length = (DWORD)key.size();
  PKIRef<IPKIKeyParameters> parameters;
  NationalDomain d;
  BYTE hash[32];
  // The order of these tests matters. The bound on `length` keeps the memcpy below inside
  // providerKey, and d.Read must come before NationalHash, which needs the S-box.
  if (pKey->GetNationalKey(key.data(), &length, parameters.out()) != 0 || length > kProviderKeyBytes ||
      !d.Read(parameters.get()) || !NationalHash(pCSP, bDSTU7564, d, pData, hash))
    return FALSE;
  memcpy(providerKey.data(), key.data(), length);
  BYTE signature[kNationalSignatureMax] = {0};
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  CSPResult r = bDSTU7564 ? binding.SignHashEx(32, hash, &d.parameters, &d.record, providerKey.data(), signature)
                          : binding.SignHash(hash, &d.parameters, &d.record, providerKey.data(), signature);
  // The provider's two halves of its own length: the order's, not the field's.
  return r == CSP_OK && f.EncodeNationalSignatureValue(signature, 2 * d.half, pEncoded);
}

}  // namespace

// Hashes with GOST 34.311 under the key's own S-box; VerifyNationalSignatureValue is the matching
// check.
BOOL SPKIFormats::SignDataValue(IPKIPrivateKey* pKey, const Blob* pData, Blob* pEncoded) {
  return SPKIGuard(FALSE, [&]() -> BOOL { return SignNational(*this, m_pCSP, pKey, false, pData, pEncoded); });
}

// Hashes with DSTU 7564; the matching check is VerifyNationalSignatureValueEx, as the plain one
// computes another hash.
BOOL SPKIFormats::SignDataValueEx(IPKIPrivateKey* pKey, const Blob* pData, Blob* pEncoded) {
  return SPKIGuard(FALSE, [&]() -> BOOL { return SignNational(*this, m_pCSP, pKey, true, pData, pEncoded); });
}

// The provider returns the signature as a word count followed by words; this method turns it into
// big-endian bytes of the modulus length before encoding.
BOOL SPKIFormats::SignDataRSA(IPKIPrivateKey* pKey, const Blob* pData, Blob* pEncoded) {
  if (!pKey || !pEncoded || !m_pCSPI) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const BYTE* p = nullptr;
    DWORD dataLength = 0;
    ov::SecureBytes key(kRSAKeyValueMax);
    DWORD length = (DWORD)key.size();
    uint32_t record[2] = {0, 0};
    // record[0] is the modulus length in bits. It is held to the provider's range before it
    // selects the digest and sizes the output.
    if (!DataOf(pData, p, dataLength) || pKey->GetRSAKey(key.data(), &length, record) != 0 ||
        record[0] < INTL_RSA_MIN_MODULUS_BITS || record[0] > INTL_RSA_MAX_MODULUS_BITS)
      return FALSE;
    // The digest size follows from the modulus size alone. VerifyRSASignatureValue derives it the
    // same way, so both sides agree without being told.
    IntlRSAParameters parameters = {record[0], (uint32_t)RSADigestBits(record[0])};
    BYTE hash[64];
    std::vector<BYTE> field(INTL_RSA_SIGNATURE_SIZE);
    if (m_pCSPI->SHAHashData(p, dataLength, parameters.dwHashBits, hash) != CSP_OK ||
        m_pCSPI->RSASignHash(hash, (const BYTE*)&parameters, key.data(), field.data()) != CSP_OK)
      return FALSE;
    // Every byte of the modulus: a 2047-bit key still signs with 256 bytes.
    uint32_t words = intl::ReadU32(field.data()), bytes = (record[0] + 7) / 8;
    // The count comes out of the provider's record and sizes the read below, so zero and anything
    // above the field's limit are refused first.
    if (!words || words > INTL_RSA_FIELD_MAX_WORDS) return FALSE;
    // Takes the larger of the two sizes and fills from the end. If a 2048-bit key's signature came
    // as 63 words, its 252 bytes would follow four zero bytes and the value would still be 256
    // long.
    std::vector<BYTE> be(words * 4 > bytes ? words * 4 : bytes, 0);
    intl::BigEndianFromWords(field.data() + 4, words, be.data() + be.size() - words * 4);
    // Keeps the last `bytes` bytes. A 2056-bit modulus has 257 bytes but 65 words, 260 bytes; the
    // three dropped in front are zero, since a signature is smaller than the modulus.
    return EncodeRSASignatureValue(be.data() + be.size() - bytes, bytes, pEncoded);
  });
}

BOOL SPKIFormats::SignDataECDSA(IPKIPrivateKey* pKey, DWORD dwHashBits, const Blob* pData, Blob* pEncoded) {
  // SHAOid serves here as the test that dwHashBits is a supported SHA size.
  if (!pKey || !pEncoded || !m_pCSPI || !SHAOid(dwHashBits)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const BYTE* p = nullptr;
    DWORD dataLength = 0;
    ov::SecureBytes value(kECDSAKeyValueMax), field(INTL_EC_FIELD_SIZE);
    DWORD length = (DWORD)value.size();
    BOOL present = FALSE;
    IntlECDSAParameters domain;
    // A successful call that leaves `present` FALSE still ends the signing: the key has no ECDSA
    // value.
    if (!DataOf(pData, p, dataLength) || !GetPrivateKeyValue(pKey, value.data(), &length, &present, (BYTE*)&domain) ||
        !present)
      return FALSE;
    uint32_t words = intl::WordCount(intl::ECFieldBits(domain));
    BYTE hash[64];
    BYTE signature[INTL_ECDSA_SIGNATURE_SIZE] = {0};
    // The size tests come first because the conversion writes `words` words into `field`; a
    // 521-bit curve needs 17 words, 68 bytes. The hash call takes its size in bits, the signing
    // call in bytes: 256 becomes 32.
    if (!words || words * 4 > INTL_EC_FIELD_SIZE || !intl::WordsFromBigEndian(value.data(), length, words, field.data()) ||
        m_pCSPI->SHAHashData(p, dataLength, dwHashBits, hash) != CSP_OK ||
        m_pCSPI->ECDSASignHash((UINT)(dwHashBits / 8), hash, (const BYTE*)&domain, field.data(), signature) != CSP_OK)
      return FALSE;
    return EncodeECDSASignatureValue(signature, pEncoded);
  });
}

// The key's flags are read first, so asking for a kind the key does not hold gives FALSE without
// trying to sign.
BOOL SPKIFormats::SignDataWithKeyKind(IPKIPrivateKey* pKey, DWORD dwKeyKind, const Blob* pData, Blob* pEncoded) {
  DWORD national = 0, international = 0;
  if (!GetPrivateKeyFlags(pKey, &national, &international)) return FALSE;
  switch (dwKeyKind) {
    // The hash is SHA-256 whatever the curve, which is why VerifyECDSASignatureValue tries 256
    // besides the curve's own hash.
    case PKI_KEY_ECDSA: return (international & PKI_KEY_ECDSA) && SignDataECDSA(pKey, 256, pData, pEncoded);
    case PKI_KEY_RSA: return (international & PKI_KEY_RSA) && SignDataRSA(pKey, pData, pEncoded);
    // The national kind means GOST 34.311 here; DSTU 7564 is reached only through SignDataValueEx.
    case PKI_KEY_NATIONAL: return (national & PKI_KEY_NATIONAL) && SignDataValue(pKey, pData, pEncoded);
    default: return FALSE;
  }
}

// ---- verification ----------------------------------------------------------

namespace {

// Brings the stored signature and the public key into the provider's layout, then hashes the data
// as SignNational does. pPublicKey comes without a length, so the caller must supply at least (m +
// 7) / 8 bytes.
BOOL VerifyNational(SPKIFormats& f, CSP* pCSP, bool bDSTU7564, const BYTE* pPublicKey,
                    IPKIKeyParameters* pParameters, const Blob* pData, const Blob* pEncoded) {
  NationalDomain d;
  if (!pPublicKey || !pCSP || !d.Read(pParameters)) return FALSE;
  BYTE stored[kNationalSignatureMax];
  DWORD length = 0;
  if (!f.DecodeNationalSignatureValue(pEncoded, stored, &length)) return FALSE;
  // Two halves, each brought to the provider's length.
  DWORD half = length / 2;
  // An odd length cannot be split into equal halves.
  if (length % 2 || half > kProviderKeyBytes) return FALSE;
  BYTE signature[kNationalSignatureMax] = {0};
  for (DWORD part = 0; part < 2; ++part) {
    const BYTE* h = stored + part * half;
    // A stored half may be longer than the provider's only if the surplus is zero. With d.half 34,
    // a 36-byte half passes when its bytes 34 and 35 are zero.
    for (DWORD i = d.half; i < half; ++i)
      if (h[i]) return FALSE;
    // The second half starts at d.half, not at the stored half's length. A shorter half leaves
    // zeros behind it: 32 bytes into 34 leave two.
    memcpy(signature + part * d.half, h, half < d.half ? half : d.half);
  }
  // The compressed point in the provider's little-endian order.
  DWORD width = (d.curve.m + 7) / 8;
  // The width comes from the parameter object, so it is bounded before it indexes `key`; m = 257
  // gives 33 bytes.
  if (!width || width > kProviderKeyBytes) return FALSE;
  BYTE key[kProviderKeyBytes] = {0};
  // When the curve is not little-endian the bytes are reversed: at width 33, key[0] takes
  // pPublicKey[32]. The rest of `key` stays zero.
  for (DWORD i = 0; i < width; ++i) key[i] = d.curve.littleEndian ? pPublicKey[i] : pPublicKey[width - 1 - i];
  BYTE hash[32];
  if (!NationalHash(pCSP, bDSTU7564, d, pData, hash)) return FALSE;
  CSPResult r = bDSTU7564 ? pCSP->DSTU4145VerifySignatureEx(32, hash, &d.parameters, &d.record, key, signature)
                          : pCSP->DSTU4145VerifySignature(hash, &d.parameters, &d.record, key, signature);
  // A wrong signature and a provider error both come back as FALSE; the caller cannot tell them
  // apart.
  return r == CSP_OK;
}

}  // namespace

BOOL SPKIFormats::VerifyNationalSignatureValue(const BYTE* pPublicKey, IPKIKeyParameters* pParameters,
                                               const Blob* pData, const Blob* pEncoded) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return VerifyNational(*this, m_pCSP, false, pPublicKey, pParameters, pData, pEncoded);
  });
}

BOOL SPKIFormats::VerifyNationalSignatureValueEx(const BYTE* pPublicKey, IPKIKeyParameters* pParameters,
                                                 const Blob* pData, const Blob* pEncoded) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return VerifyNational(*this, m_pCSP, true, pPublicKey, pParameters, pData, pEncoded);
  });
}

BOOL SPKIFormats::VerifyRSASignatureValue(const BYTE* pPublicKey, DWORD dwLength, const Blob* pData,
                                          const Blob* pEncoded) {
  if (!pPublicKey || !m_pCSPI) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::vector<BYTE> key(INTL_RSA_PUBLIC_KEY_SIZE), field(INTL_RSA_SIGNATURE_SIZE);
    uint32_t bits = 0;
    BYTE stored[kRSAValueMax];
    DWORD length = 0;
    const BYTE* p = nullptr;
    DWORD dataLength = 0;
    if (!RSAPublicRecord(pPublicKey, dwLength, key.data(), bits) || !DataOf(pData, p, dataLength) ||
        !DecodeRSASignatureValue(pEncoded, stored, &length))
      return FALSE;
    uint32_t words = intl::WordCount(bits);
    // Builds the layout SignDataRSA reads: the word count, then the words from byte 4. The count
    // follows the modulus, 64 words for 2048 bits, not the stored length.
    intl::WriteU32(field.data(), words);
    if (!intl::WordsFromBigEndian(stored, length, words, field.data() + 4)) return FALSE;
    IntlRSAParameters parameters = {bits, (uint32_t)RSADigestBits(bits)};
    BYTE hash[64];
    return m_pCSPI->SHAHashData(p, dataLength, parameters.dwHashBits, hash) == CSP_OK &&
           m_pCSPI->RSAVerifySignature(hash, (const BYTE*)&parameters, key.data(), field.data()) == CSP_OK;
  });
}

// pParameters must point to a whole IntlECDSAParameters, and pPublicKey to 1 + 2 * coord bytes:
// the mark, X and Y.
BOOL SPKIFormats::VerifyECDSASignatureValue(const BYTE* pParameters, const BYTE* pPublicKey, const Blob* pData,
                                            const Blob* pEncoded) {
  if (!pParameters || !pPublicKey || !m_pCSPI) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IntlECDSAParameters domain;
    // Copied because a byte pointer promises no alignment for the structure.
    memcpy(&domain, pParameters, sizeof domain);
    uint32_t fieldBits = intl::ECFieldBits(domain), words = intl::WordCount(fieldBits);
    // Coordinates are packed to whole bytes, not words: 521 bits take 66 bytes, though the
    // provider's 17 words take 68.
    size_t coord = (fieldBits + 7) / 8;
    BYTE key[INTL_ECDSA_PUBLIC_KEY_SIZE] = {0};
    BYTE signature[INTL_ECDSA_SIGNATURE_SIZE];
    const BYTE* p = nullptr;
    DWORD dataLength = 0;
    // 0x04 marks an uncompressed point, so compressed ones are refused. Y goes to the fixed offset
    // INTL_EC_FIELD_SIZE on every curve, and shorter coordinates leave zeros after them.
    if (!words || words * 4 > INTL_EC_FIELD_SIZE || pPublicKey[0] != 0x04 ||
        !intl::WordsFromBigEndian(pPublicKey + 1, coord, words, key) ||
        !intl::WordsFromBigEndian(pPublicKey + 1 + coord, coord, words, key + INTL_EC_FIELD_SIZE) ||
        !DataOf(pData, p, dataLength) || !DecodeECDSASignatureValue(pEncoded, signature))
      return FALSE;
    // The hash the curve is paired with, and SHA-256, which the library's
    // own signer of this kind uses on every curve.
    for (DWORD bits : {(DWORD)domain.dwHashBits, (DWORD)256}) {
      BYTE hash[64];
      // A hash size that is unsupported or fails moves on to the next candidate instead of ending
      // the check.
      if (!SHAOid(bits) || m_pCSPI->SHAHashData(p, dataLength, bits, hash) != CSP_OK) continue;
      if (m_pCSPI->ECDSAVerifySignature((UINT)(bits / 8), hash, (const BYTE*)&domain, key, signature) == CSP_OK)
        return TRUE;
    }
    return FALSE;
  });
}

namespace {

// The check of one key kind, with the key read from `T` (a certificate or
// a request) by the reader functions given.
template <class Owner, class ReadRSA, class ReadECDSA>
BOOL VerifyWithOwner(SPKIFormats& f, Owner* pOwner, DWORD dwKind, bool bDSTU7564, ReadRSA readRSA,
                     ReadECDSA readECDSA, const Blob* pData, const Blob* pEncoded) {
  if (dwKind == PKI_KEY_ECDSA) {
    BYTE key[PKI_ECDSA_KEY_MAX];
    IntlECDSAParameters domain;
    return readECDSA(key, (BYTE*)&domain) && f.VerifyECDSASignatureValue((const BYTE*)&domain, key, pData, pEncoded);
  }
  if (dwKind == PKI_KEY_RSA) {
    BYTE key[PKI_RSA_KEY_MAX];
    ULONGLONG length = 0;
    // The length is 64-bit, so it is bounded before the cast narrows it.
    return readRSA(key, &length) && length <= sizeof key && f.VerifyRSASignatureValue(key, (DWORD)length, pData, pEncoded);
  }
  // Kinds are compared whole, so a combination of flags is refused here. Both owners offer
  // GetNationalPublicKey under one name, so this kind needs no reader function.
  if (dwKind != PKI_KEY_NATIONAL) return FALSE;
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof key;
  PKIRef<IPKIKeyParameters> parameters;
  // Success without parameters is refused too, since the curve and S-box come from them.
  if (pOwner->GetNationalPublicKey(key, &length, parameters.out()) != 0 || !parameters) return FALSE;
  return bDSTU7564 ? f.VerifyNationalSignatureValueEx(key, parameters.get(), pData, pEncoded)
                   : f.VerifyNationalSignatureValue(key, parameters.get(), pData, pEncoded);
}

}  // namespace

BOOL SPKIFormats::VerifySignatureValueWithCertificate(IPKICertificate* pCertificate, const Blob* pData,
                                                      const Blob* pEncoded) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    uint32_t kind = 0;
    if (!GetCertificateKeyKind(pCertificate, &kind)) return FALSE;
    // `false` means a national value is checked under GOST 34.311 for every certificate.
    return VerifyWithOwner(
        *this, pCertificate, kind, false,
        [&](BYTE* key, ULONGLONG* length) { return GetCertificateRSAPublicKey(pCertificate, key, length); },
        [&](BYTE* key, BYTE* domain) {
          DWORD bits = 0;
          return GetCertificateECDSAKeySize(pCertificate, key, &bits) &&
                 GetCertificateECDSAParameters(pCertificate, domain);
        },
        pData, pEncoded);
  });
}

BOOL SPKIFormats::VerifySignatureValueWithRequest(IPKICertificateRequest* pRequest, const Blob* pData,
                                                  const Blob* pEncoded) {
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // `code` starts at 1, which selects GOST 34.311 below; another code selects DSTU 7564. It is
    // read only for a national key, as the other kinds ignore the flag.
    DWORD kind = 0, code = 1;
    if (pRequest->GetPublicKeyKind(&kind) != 0) return FALSE;
    if (kind == PKI_KEY_NATIONAL && !GetRequestHashAlgorithmCode(pRequest, &code)) return FALSE;
    return VerifyWithOwner(
        *this, pRequest, kind, code != 1,
        [&](BYTE* key, ULONGLONG* length) { return GetRequestRSAPublicKey(pRequest, key, length); },
        [&](BYTE* key, BYTE* domain) {
          DWORD bits = 0;
          return GetRequestECDSAKeySize(pRequest, key, &bits) && GetRequestECDSAParameters(pRequest, domain);
        },
        pData, pEncoded);
  });
}
