// A signer's key for the XML library: bare signatures over a hash with the
// providers' signing, and CMS signers over a hash with the library's own
// signer builders.

#include <cstring>
#include <vector>

#include "RefHolder.h"
#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "cms/signing/RawSignatures.h"
#include "cms/signing/Signers.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "documents/xml/XMLResultMaps.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "keys/PrivateKeyOpening.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSPI.h"

namespace {

// Gives the XML library a key object that signs a finished hash in two forms. Sign picks the
// national, ECDSA or RSA function by key kind, collects the bytes in a Signature and hands them
// out as text; SignEx instead chains three CMS builders into a SignedData with one signer. Both
// check the algorithm and the hash length first, then take the entry of the right kind through
// KeyOfItsKind. The constructor takes references of its own to the key and certificate, which the
// destructor gives back.
enum : ULONGLONG { kFamilyGOST34311 = 1, kFamilySHA = 2, kFamilyDSTU7564 = 3 };
// The signer builders' hash kind of DSTU 7564.
const ULONGLONG kDSTU7564HashKind = 3;
// A bit of dwLevel, not a level: 129 has it set and asks for chain data, 1 does not. SignEx turns
// it into a flag but still passes dwLevel on with the bit in place.
const DWORD kLevelChainData = 128;

// A bare signature: the bytes and their length.
struct Signature {
  // Must hold the longest signature of each kind: one number of the modulus length for RSA, two of
  // the field length for ECDSA, dwLength bytes for the national form.
  BYTE value[2 * INTL_RSA_FIELD_SIZE] = {};
  DWORD length = 0;
};

DWORD SignNational(IPKIPrivateKey* pKey, DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, Signature& out) {
  if (!XMLDSTU4145HashAllowed(dwAlgorithm))
    return XML_ALGORITHM_NOT_ALLOWED;
  BareSigningKey key;
  if (key.Read(pKey, false) != 0)
    return XML_PROVIDER_FAILED;
  BareSignature signature;
  // The GOST 34.311 hash has one fixed size, so SignHash takes no length; DSTU 7564 comes in
  // several, so SignHashEx is told cbHash.
  const DWORD r = dwAlgorithm == XML_HASH_GOST34311 ? key.SignHash(pHash, &signature)
                                                    : key.SignHashEx(cbHash, pHash, &signature);
  if (r != 0)
    return XML_PROVIDER_FAILED;
  memcpy(out.value, signature.value, signature.dwLength);
  out.length = signature.dwLength;
  return XML_OK;
}

// The provider's number field of `words` words as `bytes` big-endian bytes.
void TakeRightAligned(const BYTE* pField, uint32_t words, DWORD bytes, BYTE* pOut) {
  // The buffer is as wide as the larger of the two sizes, and both steps below align to its end.
  // 17 words for 66 bytes convert to 68, of which the first two are dropped; 63 words for 256
  // bytes land at offset 4, after four zero bytes.
  std::vector<BYTE> be(words * 4 > bytes ? words * 4 : bytes, 0);
  intl::BigEndianFromWords(pField, words, be.data() + be.size() - words * 4);
  memcpy(pOut, be.data() + be.size() - bytes, bytes);
}

// Reads the private value and curve from the key, signs through the provider and joins the two
// numbers of the signature. Relies on Sign having limited cbHash to 64.
DWORD SignECDSA(SPKIFormats* pFormats, CSPI* pCSPI, IPKIPrivateKey* pKey, const BYTE* pHash, DWORD cbHash,
                Signature& out) {
  ov::SecureArray<PKI_ECDSA_PRIVATE_KEY_MAX> value;
  ov::SecureArray<INTL_EC_FIELD_SIZE> field;
  // Capacity on the way in, the value's real length on the way out.
  DWORD dwValue = (DWORD)value.size();
  BOOL bPresent = FALSE;
  IntlECDSAParameters domain = {};
  if (!pFormats->GetPrivateKeyValue(pKey, value.data(), &dwValue, &bPresent, reinterpret_cast<BYTE*>(&domain)))
    return XML_EMPTY;
  // 256 bits make 8 words, or 32 bytes. A count of zero means no usable curve, and a larger one
  // than INTL_EC_FIELD_SIZE allows would overrun the field buffer, so both end here.
  const uint32_t bits = intl::ECFieldBits(domain), words = intl::WordCount(bits);
  if (words == 0 || words * 4 > INTL_EC_FIELD_SIZE ||
      (bPresent && !intl::WordsFromBigEndian(value.data(), dwValue, words, field.data())))
    return XML_EMPTY;
  BYTE hash[64] = {};
  memcpy(hash, pHash, cbHash);
  // A key without its value signs on its device.
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
  BYTE signature[INTL_ECDSA_SIGNATURE_SIZE] = {};
  if (binding.ECDSASignHash(cbHash, hash, reinterpret_cast<const BYTE*>(&domain), bPresent ? field.data() : nullptr,
                            signature) != CSP_OK)
    return XML_PROVIDER_FAILED;
  // Both numbers get the field's full byte length, leading zeros included, so that a reader can
  // split the signature in the middle: 256 bits give 32 + 32 = 64 bytes, 521 bits give 66 + 66 =
  // 132.
  const DWORD half = (bits + 7) / 8;
  TakeRightAligned(signature, words, half, out.value);
  // The provider's second number starts at a fixed offset, however few words the curve uses.
  TakeRightAligned(signature + INTL_EC_FIELD_SIZE, words, half, out.value + half);
  out.length = 2 * half;
  return XML_OK;
}

DWORD SignRSA(CSPI* pCSPI, IPKIPrivateKey* pKey, const BYTE* pHash, DWORD cbHash, Signature& out) {
  ov::SecureBytes key(spkicms::kRSAKeyValueMax);
  DWORD length = (DWORD)key.size();
  uint32_t record[2] = {0, 0};
  // record[0] is the modulus length in bits. It sets the output length below, so it must be within
  // the limits before anything is computed from it.
  if (pKey->GetRSAKey(key.data(), &length, record) != 0 || record[0] < INTL_RSA_MIN_MODULUS_BITS ||
      record[0] > INTL_RSA_MAX_MODULUS_BITS)
    return XML_EMPTY;
  // RSASignHash has no length argument; the hash size travels here in bits, 256 for a 32-byte
  // hash.
  const IntlRSAParameters parameters = {record[0], (uint32_t)(8 * cbHash)};
  BYTE hash[64] = {};
  memcpy(hash, pHash, cbHash);
  std::vector<BYTE> field(INTL_RSA_SIGNATURE_SIZE);
  if (pCSPI->RSASignHash(hash, reinterpret_cast<const BYTE*>(&parameters), key.data(), field.data()) != CSP_OK)
    return XML_PROVIDER_FAILED;
  // The result starts with its own word count, and the number follows at offset 4. The count
  // decides how much is read, so it is checked before the conversion.
  const uint32_t words = intl::ReadU32(field.data());
  const DWORD bytes = (record[0] + 7) / 8;
  if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS)
    return XML_PROVIDER_FAILED;
  // The signature is as long as the modulus, 256 bytes for 2048 bits, even when the number itself
  // is shorter.
  TakeRightAligned(field.data() + 4, words, bytes, out.value);
  out.length = bytes;
  return XML_OK;
}

// The key of the kind itself: a key list (a container of several keys)
// hands out its first entry of that kind.
ov::RefHolder<IPKIPrivateKey> EntryOfKind(SPKIFormats* pFormats, IPKIPrivateKey* pKey, ULONGLONG qwKind) {
  // The holder releases what it is given, so a single key needs a reference added; a list entry
  // already arrives with one.
  if (!pFormats->IsKeyList(pKey)) {
    pKey->AddRef();
    return ov::RefHolder<IPKIPrivateKey>(pKey);
  }
  // The list is not asked for its length: the first index that yields no entry ends the search
  // with an empty holder, which KeyOfItsKind reports as XML_EMPTY.
  for (DWORD i = 0;; ++i) {
    IPKIPrivateKey* pEntry = nullptr;
    DWORD kind = 0;
    if (!pFormats->GetKeyContainerEntryByIndex(pKey, i, &pEntry, &kind, nullptr, nullptr))
      return ov::RefHolder<IPKIPrivateKey>();
    // Held before its kind is compared, so that an entry of another kind is released as the loop
    // moves on.
    ov::RefHolder<IPKIPrivateKey> entry(pEntry);
    if (kind == qwKind)
      return entry;
  }
}

// Frees its blob on every way out of SignEx. Whoever passes the bytes on must clear b first.
struct OwnedBlob {
  SPKIFormats* pFormats;
  Blob b = {0, nullptr};
  ~OwnedBlob() {
    if (b.data != nullptr)
      pFormats->FreeBlob(&b);
  }
};

}  // namespace

// A constructor has no result to report a failed QueryInterface with, so the methods test m_pKey
// and m_pCertificate for null when they need them.
CAXMLPrivateKey::CAXMLPrivateKey(const XMLCryptoServices& services, const XMLPrivateKeyInfo& info)
    : m_s(services), m_qwKeyKind(info.qwKeyKind) {
  if (info.pPrivateKey != nullptr) {
    void* p = nullptr;
    if (static_cast<IPKIPrivateKey*>(info.pPrivateKey)->QueryInterface(PKI_IID_PRIVATE_KEY, &p) == 0)
      m_pKey = static_cast<IPKIPrivateKey*>(p);
  }
  if (info.pCertificate != nullptr) {
    void* p = nullptr;
    if (static_cast<IPKICertificate*>(info.pCertificate)->QueryInterface(PKI_IID_CERTIFICATE, &p) == 0)
      m_pCertificate = static_cast<IPKICertificate*>(p);
  }
  // The hash fields are read from version 2 of the record on; for an older one the members keep
  // their initial values.
  if (info.qwVersion >= 2) {
    m_qwHashFamily = info.qwHashFamily;
    m_qwHashSize = info.qwHashSize;
  }
}

CAXMLPrivateKey::~CAXMLPrivateKey() {
  ReleasePrivateKey(m_pKey);
  if (m_pCertificate != nullptr)
    m_pCertificate->Release();
}

DWORD CAXMLPrivateKey::GetObject(DWORD dwKind, void** ppObject) {
  if (dwKind == XML_OBJECT_SELF) {
    if (ppObject == nullptr)
      return XML_EMPTY;
    // The caller gets this same object with one more reference, which it has to release.
    ++m_qwRefs;
    *ppObject = static_cast<IXMLPrivateKey*>(this);
    return XML_OK;
  }
  if (dwKind != XML_OBJECT_XML_CERTIFICATE)
    return XML_UNSUPPORTED;
  if (ppObject == nullptr || m_pCertificate == nullptr)
    return XML_EMPTY;
  void* p = nullptr;
  // The reference gained here passes to the new CAXMLCertificate; it is released by hand just when
  // that object could not be allocated.
  if (m_pCertificate->QueryInterface(PKI_IID_CERTIFICATE, &p) != 0 || p == nullptr)
    return XML_BAD_DATA;
  CAXMLCertificate* pMade = new (std::nothrow) CAXMLCertificate(m_s, static_cast<IPKICertificate*>(p));
  if (pMade == nullptr) {
    static_cast<IPKICertificate*>(p)->Release();
    return XML_NO_MEMORY;
  }
  *ppObject = static_cast<IXMLCertificate*>(pMade);
  return XML_OK;
}

DWORD CAXMLPrivateKey::GetKeyType() { return XMLKeyTypeOfKind(m_qwKeyKind); }

// Callers must have checked m_pKey and the formats object for null, as Sign and SignEx do, because
// the search uses both directly.
DWORD CAXMLPrivateKey::KeyOfItsKind(ov::RefHolder<IPKIPrivateKey>& key) const {
  if (m_qwKeyKind != PKI_KEY_NATIONAL && m_qwKeyKind != PKI_KEY_ECDSA && m_qwKeyKind != PKI_KEY_RSA)
    return XML_UNSUPPORTED;
  key = EntryOfKind(m_s.pFormats, m_pKey, m_qwKeyKind);
  return key ? XML_OK : XML_EMPTY;
}

// Family 1 is accepted with whatever size, since its hash has just one. Other families need an
// exact pair: (2, 32) gives SHA-256, (3, 48) gives DSTU 7564-384, and a pair outside the table,
// such as (2, 33), gives 0.
DWORD CAXMLPrivateKey::GetHashAlgorithm() {
  if (m_qwHashFamily == kFamilyGOST34311)
    return XML_HASH_GOST34311;
  const struct {
    ULONGLONG qwFamily, qwSize;
    DWORD dwAlgorithm;
  } choices[] = {{kFamilyDSTU7564, 32, XML_HASH_DSTU7564_256}, {kFamilyDSTU7564, 48, XML_HASH_DSTU7564_384},
                 {kFamilyDSTU7564, 64, XML_HASH_DSTU7564_512}, {kFamilySHA, 20, XML_HASH_SHA1},
                 {kFamilySHA, 28, XML_HASH_SHA224},            {kFamilySHA, 32, XML_HASH_SHA256},
                 {kFamilySHA, 48, XML_HASH_SHA384},            {kFamilySHA, 64, XML_HASH_SHA512}};
  for (const auto& c : choices)
    if (c.qwFamily == m_qwHashFamily && c.qwSize == m_qwHashSize)
      return c.dwAlgorithm;
  return 0;
}

DWORD CAXMLPrivateKey::Sign(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, char** ppszSignature,
                            DWORD* pcchSignature) {
  // A range test, so it depends on the numeric order of the XML_HASH_ values between these two.
  if (dwAlgorithm < XML_HASH_SHA1 || dwAlgorithm > XML_HASH_DSTU7564_512)
    return XML_ALGORITHM_NOT_ALLOWED;
  // Every hash field of the providers is 64 bytes; the national forms take
  // the algorithm's own length.
  if (pHash == nullptr || cbHash == 0 || cbHash > 64 ||
      (dwAlgorithm != XML_HASH_UNSPECIFIED && cbHash != XMLHashSize(dwAlgorithm)))
    return XML_BAD_DATA;
  SPKIFormats* pFormats = m_s.pFormats;
  CSPI* pCSPI = m_s.pCSPI;
  if (m_pKey == nullptr || pFormats == nullptr)
    return XML_EMPTY;
  ov::RefHolder<IPKIPrivateKey> key;
  if (DWORD r = KeyOfItsKind(key))
    return r;
  Signature signature;
  // This initial value is the answer when an ECDSA or RSA key has no provider to sign with; the
  // national branch does not use pCSPI.
  DWORD r = XML_PROVIDER_FAILED;
  if (m_qwKeyKind == PKI_KEY_NATIONAL)
    r = SignNational(key.get(), dwAlgorithm, pHash, cbHash, signature);
  else if (pCSPI != nullptr && m_qwKeyKind == PKI_KEY_ECDSA)
    r = SignECDSA(pFormats, pCSPI, key.get(), pHash, cbHash, signature);
  else if (pCSPI != nullptr)
    r = SignRSA(pCSPI, key.get(), pHash, cbHash, signature);
  if (r != XML_OK)
    return r;
  return XMLHandOutText(signature.value, signature.length, ppszSignature, pcchSignature);
}

// Builds an empty SignedData, then a signer over the hash, then joins them. Unlike Sign it needs
// the certificate, and the hash length must match the algorithm without exception.
DWORD CAXMLPrivateKey::SignEx(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, DWORD dwLevel, BYTE** ppbSigned,
                              DWORD* pcbSigned) {
  if (!XMLSigningHashAllowed(dwAlgorithm) || dwAlgorithm > XML_HASH_DSTU7564_512)
    return XML_ALGORITHM_NOT_ALLOWED;
  if (pHash == nullptr || cbHash != XMLHashSize(dwAlgorithm))
    return XML_BAD_DATA;
  SPKIFormats* pFormats = m_s.pFormats;
  if (m_pKey == nullptr || m_pCertificate == nullptr || pFormats == nullptr)
    return XML_EMPTY;
  ov::RefHolder<IPKIPrivateKey> key;
  if (DWORD r = KeyOfItsKind(key))
    return r;
  const BOOL bWithoutChainData = (dwLevel & kLevelChainData) == 0;
  BYTE hash[64] = {};
  memcpy(hash, pHash, cbHash);
  OwnedBlob empty{pFormats}, signer{pFormats}, made{pFormats};
  DWORD r = 0;
  if (m_qwKeyKind == PKI_KEY_ECDSA || m_qwKeyKind == PKI_KEY_RSA) {
    const bool bECDSA = m_qwKeyKind == PKI_KEY_ECDSA;
    // The ECDSA and RSA builders take the hash size in bits, 256 for 32 bytes, while the DSTU 7564
    // builder below takes cbHash in bytes.
    const DWORD bits = 8 * cbHash;
    r = bECDSA ? CreateEmptySignedDataECDSA(nullptr, m_pCertificate, TRUE, &empty.b)
               : CreateEmptySignedDataRSA(nullptr, m_pCertificate, TRUE, &empty.b);
    // Each step runs only if the one before returned 0, so r still holds the first error when it
    // is mapped at the end.
    if (r == 0)
      r = bECDSA ? CreateSignerECDSA(key.get(), m_pCertificate, bits, hash, &signer.b, FALSE, FALSE, dwLevel,
                                     bWithoutChainData)
                 : CreateSignerRSA(key.get(), m_pCertificate, bits, hash, &signer.b, FALSE, FALSE, dwLevel,
                                   bWithoutChainData);
    if (r == 0)
      r = bECDSA ? AppendSignerToSignedDataECDSA(&empty.b, &signer.b, m_pCertificate, &made.b)
                 : AppendSignerToSignedDataRSA(&empty.b, &signer.b, m_pCertificate, &made.b);
  } else {
    // The national empty form lists no digest algorithm: the signer brings its own.
    r = CreateEmptySignedData(nullptr, TRUE, &empty.b);
    if (r == 0)
      r = dwAlgorithm == XML_HASH_GOST34311
              ? CreateSignerForHashValue(key.get(), m_pCertificate, hash, &signer.b, FALSE, FALSE, dwLevel,
                                         bWithoutChainData)
              : CreateSignerForHash(key.get(), m_pCertificate, kDSTU7564HashKind, cbHash, hash, &signer.b, FALSE,
                                    FALSE, dwLevel, bWithoutChainData);
    if (r == 0)
      r = AppendSignerToSignedData(&empty.b, &signer.b, m_pCertificate, &made.b);
  }
  // The builders answer with the core library's codes, which the XML library does not share.
  if (r != 0)
    return OVErrorToXML(r);
  // With a null ppbSigned the call still succeeds, and the finished bytes are freed with made.
  if (ppbSigned != nullptr) {
    *ppbSigned = made.b.data;
    if (pcbSigned != nullptr)
      *pcbSigned = made.b.length;
    // The caller owns the bytes now; without this the destructor of made would free them on
    // return. The length has to be copied out before it is cleared.
    made.b = {0, nullptr};
  }
  return XML_OK;
}

