// Public keys of certificates for the XML library, checked against bare
// signatures over a hash with the providers' own verification.

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "algointl/IntlRecords.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/codecs/TextCodecs.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

namespace {

// The longest signature each kind takes: two 76-byte halves (DSTU 4145,
// ECDSA), a 4096-bit RSA modulus.
constexpr DWORD kTwoHalvesMax = 152;
// The limit is in bytes while the provider states its own in bits: 4096 / 8 = 512.
constexpr DWORD kRSASignatureMax = INTL_RSA_MAX_MODULUS_BITS / 8;

// Keeps a signature that was checked and found wrong apart from a check the provider could not
// carry out, so that a caller does not take the second for the first.
DWORD ProviderResult(CSPResult r) {
  if (r == CSP_OK)
    return XML_OK;
  return r == CSP_BAD_SIGNATURE ? XML_INVALID_SIGNATURE : XML_PROVIDER_FAILED;
}

// The decoded signature, wiped and freed on every path.
struct DecodedSignature {
  Blob b = {0, nullptr};
  // The bytes are wiped before they are freed, as they may not be touched afterwards. The codec
  // allocated them, so its own function frees them.
  ~DecodedSignature() {
    ov::SecureWipe(b.data, b.length);
    CodecFreeMemory(b.data);
  }
};

}  // namespace

// The key material of one certificate in the providers' own layouts. Only the group that belongs
// to the key's type is filled and the others stay zero. Clone relies on a plain copy of the whole
// structure.
struct CAXMLPublicKey::Value {
  // DSTU 4145: the compressed point in the provider's order, the curve's
  // records and the provider's length of a signature half.
  BYTE nationalKey[DSTU4145_PUBLIC_KEY_SIZE] = {};
  DSTU4145Parameters parameters = {};
  DSTU4145ParametersRecord record = {};
  // ECDSA: the point as the provider's record and the curve.
  BYTE ecdsaKey[INTL_ECDSA_PUBLIC_KEY_SIZE] = {};
  // Filled and handed to the provider as raw bytes, so its layout must stay that of the provider's
  // record.
  IntlECDSAParameters domain = {};
  // RSA: the provider's public record and the modulus bits.
  BYTE rsaKey[INTL_RSA_PUBLIC_KEY_SIZE] = {};
  uint32_t dwRSABits = 0;
};

// Takes over pValue, which the destructor deletes. The callers give up their own hold on it only
// once the object exists.
CAXMLPublicKey::CAXMLPublicKey(const XMLCryptoServices& services, DWORD dwType, ULONGLONG qwSize, Value* pValue)
    : m_s(services),
      m_dwType(dwType), m_qwSize(qwSize), m_p(pValue) {}

CAXMLPublicKey::~CAXMLPublicKey() { delete m_p; }

// There is no reference count: the first Release destroys the key. Whoever needs another holder
// makes a Clone.
ULONGLONG CAXMLPublicKey::Release() {
  delete this;
  return 0;
}

// Reads the key kind from the certificate, converts the key and its parameters to the provider's
// layout and only then builds the object. *ppKey is written on success alone.
DWORD CAXMLPublicKey::FromCertificate(const XMLCryptoServices& services, IPKICertificate* pCertificate,
                                      IXMLPublicKey** ppKey) {
  SPKIFormats* pFormats = services.pFormats;
  if (pFormats == nullptr || pCertificate == nullptr || ppKey == nullptr)
    return XML_EMPTY;
  uint32_t kind = 0;
  if (!pFormats->GetCertificateKeyKind(pCertificate, &kind))
    return XML_BAD_DATA;
  // The holder frees the value on each early return below.
  std::unique_ptr<Value> v(new (std::nothrow) Value);
  if (!v)
    return XML_NO_MEMORY;
  DWORD dwType = XML_KEY_UNKNOWN;
  ULONGLONG qwSize = 0;
  if (kind == PKI_KEY_NATIONAL) {
    spkicms::NationalPublicKey key;
    PKIDSTU4145Curve curve = {};
    // The conditions run in order, as each needs what the one before it filled in. A curve for
    // which RecordsOfCurve gives 0 ends as bad data.
    if (!key.Read(pCertificate) || !key.parameters || key.parameters->GetParameters(&curve, nullptr, nullptr) != 0 ||
        spkicms::RecordsOfCurve(curve, v->parameters, v->record) == 0)
      return XML_BAD_DATA;
    CSP* pCSP = services.pCSP;
    if (pCSP == nullptr || pCSP->DSTU4145CheckParameters(&v->parameters, &v->record) != CSP_OK)
      return XML_PROVIDER_FAILED;
    // Whole bytes for m bits: a curve of 257 bits takes (257 + 7) / 8 = 33. The width must fit
    // both the bytes that were read and the destination.
    const DWORD width = (curve.m + 7) / 8;
    if (width == 0 || width > key.length || width > sizeof v->nationalKey)
      return XML_BAD_DATA;
    // The provider wants the lowest byte first. A little-endian key is copied as it is, any other
    // is reversed: with a width of 33, byte 0 comes from key[32].
    for (DWORD i = 0; i < width; ++i)
      v->nationalKey[i] = curve.littleEndian ? key.key[i] : key.key[width - 1 - i];
    dwType = XML_KEY_DSTU4145;
    qwSize = curve.m;
  } else if (kind == PKI_KEY_ECDSA) {
    BYTE point[PKI_ECDSA_KEY_MAX] = {};
    DWORD dwBits = 0;
    if (!pFormats->GetCertificateECDSAKeySize(pCertificate, point, &dwBits) ||
        !pFormats->GetCertificateECDSAParameters(pCertificate, reinterpret_cast<BYTE*>(&v->domain)))
      return XML_BAD_DATA;
    // The field size sets both widths: 256 bits make coordinates of 32 bytes, 521 bits make 66.
    const uint32_t fieldBits = intl::ECFieldBits(v->domain), words = intl::WordCount(fieldBits);
    const size_t coordinate = (fieldBits + 7) / 8;
    // Only an uncompressed point is taken, marked by 0x04 and followed by x and y. For 256 bits
    // that is 1 + 2 * 32 = 65 bytes, which must fit the buffer. Each coordinate then gets its own
    // field of INTL_EC_FIELD_SIZE bytes. The size checks come first because the conversions rely
    // on them.
    if (words == 0 || words * 4 > INTL_EC_FIELD_SIZE || 1 + 2 * coordinate > sizeof point || point[0] != 0x04 ||
        !intl::WordsFromBigEndian(point + 1, coordinate, words, v->ecdsaKey) ||
        !intl::WordsFromBigEndian(point + 1 + coordinate, coordinate, words, v->ecdsaKey + INTL_EC_FIELD_SIZE))
      return XML_BAD_DATA;
    dwType = XML_KEY_ECDSA;
    qwSize = dwBits;
  } else if (kind == PKI_KEY_RSA) {
    BYTE der[PKI_RSA_KEY_MAX];
    ULONGLONG length = 0;
    if (!pFormats->GetCertificateRSAPublicKey(pCertificate, der, &length) || length > sizeof der ||
        !spkicms::RSAPublicRecord(der, (DWORD)length, v->rsaKey, v->dwRSABits))
      return XML_BAD_DATA;
    dwType = XML_KEY_RSA;
    // An RSA size is given in bytes, 256 for a 2048-bit modulus, unlike the bits reported for the
    // national curves.
    qwSize = v->dwRSABits / 8;
  } else {
    return XML_UNSUPPORTED;
  }
  // The value is lent with get() and released after the allocation has succeeded; releasing it
  // earlier would leak it when memory runs out.
  CAXMLPublicKey* pKey = new (std::nothrow) CAXMLPublicKey(services, dwType, qwSize, v.get());
  if (pKey == nullptr)
    return XML_NO_MEMORY;
  v.release();
  *ppKey = pKey;
  return XML_OK;
}

DWORD CAXMLPublicKey::Clone(DWORD dwKind, IXMLPublicKey** ppKey) {
  if (dwKind != XML_OBJECT_PUBLIC_KEY)
    return XML_UNSUPPORTED;
  if (ppKey == nullptr)
    return XML_EMPTY;
  // The copy has its own value, so original and clone can be released in either order. Failure of
  // either allocation ends in the same null check.
  std::unique_ptr<Value> v(new (std::nothrow) Value(*m_p));
  CAXMLPublicKey* pKey = v ? new (std::nothrow) CAXMLPublicKey(m_s, m_dwType, m_qwSize, v.get()) : nullptr;
  if (pKey == nullptr)
    return XML_NO_MEMORY;
  v.release();
  *ppKey = pKey;
  return XML_OK;
}

DWORD CAXMLPublicKey::Verify(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, const char* pszSignature,
                             DWORD cchSignature) {
  // Padding 0 selects the plain RSA check; the other key types do not look at the padding.
  return VerifyEx(dwAlgorithm, pHash, cbHash, pszSignature, cchSignature, 0);
}

DWORD CAXMLPublicKey::VerifyEx(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, const char* pszSignature,
                               DWORD cchSignature, DWORD dwPadding) {
  if (dwAlgorithm < XML_HASH_SHA1 || dwAlgorithm > XML_HASH_DSTU7564_512)
    return XML_ALGORITHM_NOT_ALLOWED;
  // An unspecified algorithm has no size to compare with, so its hash is held only to the limit of
  // 1 to 64 bytes further down.
  if (dwAlgorithm != XML_HASH_UNSPECIFIED && cbHash != XMLHashSize(dwAlgorithm))
    return XML_BAD_DATA;
  if (pHash == nullptr || pszSignature == nullptr)
    return XML_EMPTY;
  // Every hash field below is 64 bytes.
  if (cbHash == 0 || cbHash > 64)
    return XML_BAD_DATA;
  DecodedSignature signature;
  if (!Base64DecodeEx(pszSignature, cchSignature, &signature.b, TRUE) || signature.b.length == 0)
    return XML_BAD_DATA;
  const BYTE* s = signature.b.data;
  const DWORD cb = signature.b.length;
  // The hash goes into a zero-filled field of full size: a 32-byte hash is followed by 32 zero
  // bytes.
  BYTE hash[64] = {};
  memcpy(hash, pHash, cbHash);

  if (m_dwType == XML_KEY_DSTU4145) {
    if (!XMLDSTU4145HashAllowed(dwAlgorithm))
      return XML_ALGORITHM_NOT_ALLOWED;
    // The limit guards the copy into the fixed field below. A shorter signature leaves zeros at
    // the end.
    if (cb > kTwoHalvesMax)
      return XML_BAD_DATA;
    CSP* pCSP = m_s.pCSP;
    if (pCSP == nullptr)
      return XML_PROVIDER_FAILED;
    BYTE field[kTwoHalvesMax] = {};
    memcpy(field, s, cb);
    // The provider takes these records through non-const pointers, so it gets copies and the key's
    // own stay as they were.
    DSTU4145Parameters parameters = m_p->parameters;
    DSTU4145ParametersRecord record = m_p->record;
    // The GOST 34.311 call takes no hash length, while the extended call is told it.
    CSPResult r = dwAlgorithm == XML_HASH_GOST34311
                      ? pCSP->DSTU4145VerifySignature(hash, &parameters, &record, m_p->nationalKey, field)
                      : pCSP->DSTU4145VerifySignatureEx(cbHash, hash, &parameters, &record, m_p->nationalKey, field);
    return ProviderResult(r);
  }
  CSPI* pCSPI = m_s.pCSPI;
  if (m_dwType == XML_KEY_ECDSA) {
    // r and s have equal lengths, so an odd number of bytes cannot be split: 64 bytes are two
    // halves of 32.
    if (cb > kTwoHalvesMax || cb % 2 != 0)
      return XML_BAD_DATA;
    const uint32_t words = intl::WordCount(intl::ECFieldBits(m_p->domain));
    BYTE field[INTL_ECDSA_SIGNATURE_SIZE] = {};
    // A half that the conversion below refuses counts as a wrong signature, not as bad data.
    const DWORD half = cb / 2;
    // r and s each as a field of the provider, r first.
    if (!intl::WordsFromBigEndian(s, half, words, field) ||
        !intl::WordsFromBigEndian(s + half, half, words, field + INTL_EC_FIELD_SIZE))
      return XML_INVALID_SIGNATURE;
    if (pCSPI == nullptr)
      return XML_PROVIDER_FAILED;
    return ProviderResult(pCSPI->ECDSAVerifySignature(cbHash, hash, reinterpret_cast<const BYTE*>(&m_p->domain),
                                                      m_p->ecdsaKey, field));
  }
  if (m_dwType == XML_KEY_RSA) {
    if (cb > kRSASignatureMax)
      return XML_BAD_DATA;
    // The signature field starts with its word count in 4 bytes, and the number follows. A
    // 2048-bit modulus has 64 words of 4 bytes, so 256 bytes start at offset 4.
    const uint32_t words = intl::WordCount(m_p->dwRSABits);
    std::vector<BYTE> field(INTL_RSA_SIGNATURE_SIZE, 0);
    intl::WriteU32(field.data(), words);
    if (!intl::WordsFromBigEndian(s, cb, words, field.data() + 4))
      return XML_INVALID_SIGNATURE;
    if (pCSPI == nullptr)
      return XML_PROVIDER_FAILED;
    // Both sizes are in bits: a 32-byte hash is passed on as 256.
    const IntlRSAParameters parameters = {m_p->dwRSABits, (uint32_t)(8 * cbHash)};
    const BYTE* p = reinterpret_cast<const BYTE*>(&parameters);
    // Padding 2 selects the extended check, and any other value, including the 0 that Verify
    // passes, the plain one.
    return ProviderResult(dwPadding == 2 ? pCSPI->RSAVerifySignatureEx(hash, p, m_p->rsaKey, field.data())
                                         : pCSPI->RSAVerifySignature(hash, p, m_p->rsaKey, field.data()));
  }
  return XML_UNSUPPORTED;
}
