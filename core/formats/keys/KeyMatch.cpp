// What a private-key object holds (sizes and identifiers), and whether it
// belongs to a certificate or a request: the identifier of each key kind
// and the provider's own check that the private key fits the public one.

// ov: own unit (file-local names shared with other files)
#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "algobase/Dstu4145Records.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/DenseKeyPositions.h"
#include "providers/AlgorithmParametersBinding.h"

using namespace spkicms;

namespace {

// The provider's key buffers are wider than any key the library hands out.
constexpr DWORD kProviderKeyBytes = DSTU4145_PUBLIC_KEY_SIZE;

// The holder is taken by reference: its pointer is read only after the call
// that fills it has run.
BOOL ReadIdentifier(DWORD dwResult, const PKIRef<IPKIKeyIdentifier>& id, BYTE* pOut) {
  return dwResult == 0 && id && id->GetValue(pOut) == 0;
}

// An identifier output of the info operations: zeros for a position that
// has none, like the size 0 of an absent key.
BOOL OptionalIdentifier(DWORD dwResult, const PKIRef<IPKIKeyIdentifier>& id, BYTE* pOut) {
  if (dwResult == PKI_E_ABSENT) {
    memset(pOut, 0, 32);
    return TRUE;
  }
  return ReadIdentifier(dwResult, id, pOut);
}

// A key size in bits from the op's byte length; an absent key gives 0, and a
// key in the dense form the bit length of its dense value.
BOOL KeyBits(SPKIFormats& formats, IPKIPrivateKey* pKey, bool bAgreement, DWORD dwResult, DWORD dwLength,
             ULONGLONG* pBits) {
  if (dwResult == PKI_E_ABSENT) {
    *pBits = 0;
    return TRUE;
  }
  if (dwResult == PKI_E_LONG_FORM) return spkidense::DenseValueBits(formats, pKey, bAgreement, pBits);
  if (dwResult != 0) return FALSE;
  *pBits = (ULONGLONG)dwLength * 8;
  return TRUE;
}

// The public side a private key is checked against: a certificate or a
// request, read through the same few questions.
struct PublicSide {
  DWORD kind = 0;
  BYTE id[32] = {0};
  std::vector<BYTE> key = std::vector<BYTE>(PKI_RSA_KEY_MAX);
  DWORD length = 0;
  PKIRef<IPKIKeyParameters> parameters;
  IntlECDSAParameters domain = {};
  // A national key in the dense form (little-endian), for a key object that
  // holds its private key in that form; empty when the side cannot give it.
  std::vector<BYTE> dense;
};

// The dense key of a certificate (interface `iid` of class `Dense`) or a
// request; a failed read leaves it empty.
template <class Dense>
void ReadDenseSide(SPKIFormats* pFormats, IPKIUnknown* pObject, DWORD iid, PublicSide& s) {
  PKIRef<Dense> dense;
  Blob key = {0, nullptr};
  if (pObject->QueryInterface(iid, dense.outVoid()) != 0 || !dense || dense->GetDensePublicKey(&key, nullptr) != 0)
    return;
  s.dense.assign(key.data, key.data + key.length);
  pFormats->FreeBlob(&key);
}

// The national side: the plain key and parameters, and the dense key; a key
// that only the dense form holds (260) leaves the parameters empty.
template <class Dense, class Object>
BOOL ReadNationalSide(SPKIFormats* pFormats, Object* pObject, DWORD iid, PublicSide& s, DWORD& length) {
  DWORD r = pObject->GetNationalPublicKey(s.key.data(), &length, s.parameters.out());
  ReadDenseSide<Dense>(pFormats, pObject, iid, s);
  if (r == PKI_E_LONG_FORM) {
    s.parameters.Reset();
    length = 0;
    return !s.dense.empty();
  }
  return r == 0 && s.parameters;
}

// The subject key identifier is read by the caller.
BOOL ReadCertificateSide(SPKIFormats* pFormats, IPKICertificate* pCertificate, PublicSide& s) {
  if (pCertificate->GetPublicKeyKind(&s.kind) != 0) return FALSE;
  DWORD length = (DWORD)s.key.size();
  if (s.kind == PKI_KEY_ECDSA) {
    PKIRef<IPKICertificate2> cert2;
    WORD l = 0;
    if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) != 0 || !cert2 ||
        cert2->GetECDSAPublicKey(s.key.data(), &l, (BYTE*)&s.domain) != 0)
      return FALSE;
    s.length = l;
    return TRUE;
  }
  if (s.kind == PKI_KEY_RSA) {
    if (pCertificate->GetRSAPublicKey(s.key.data(), &length) != 0) return FALSE;
  } else if (s.kind == PKI_KEY_NATIONAL) {
    if (!ReadNationalSide<IPKICertificateDense>(pFormats, pCertificate, PKI_IID_CERTIFICATE_DENSE, s, length))
      return FALSE;
  } else {
    return FALSE;
  }
  s.length = length;
  return TRUE;
}

BOOL ReadRequestSide(SPKIFormats* pFormats, IPKICertificateRequest* pRequest, PublicSide& s) {
  if (pRequest->GetPublicKeyKind(&s.kind) != 0 || !pFormats->GetRequestPublicKeyID(pRequest, s.id)) return FALSE;
  DWORD length = (DWORD)s.key.size();
  if (s.kind == PKI_KEY_ECDSA) {
    WORD l = 0;
    if (pRequest->GetECDSAPublicKey(s.key.data(), &l, (BYTE*)&s.domain) != 0) return FALSE;
    s.length = l;
    return TRUE;
  }
  if (s.kind == PKI_KEY_RSA) {
    if (pRequest->GetRSAPublicKey(s.key.data(), &length) != 0) return FALSE;
  } else if (s.kind == PKI_KEY_NATIONAL) {
    if (!ReadNationalSide<IPKICertificateRequestDense>(pFormats, pRequest, PKI_IID_CERTIFICATE_REQUEST_DENSE, s,
                                                       length))
      return FALSE;
  } else {
    return FALSE;
  }
  s.length = length;
  return TRUE;
}

}  // namespace

namespace spkicms {

namespace {

// A DER INTEGER's content at `p` (within `end`), leading zero dropped.
bool ReadInteger(const BYTE*& p, const BYTE* end, const BYTE*& value, size_t& length) {
  if (end - p < 2 || p[0] != 0x02) return false;
  size_t n = p[1], header = 2;
  if (n & 0x80) {
    size_t bytes = n & 0x7F;
    if (bytes == 0 || bytes > 2 || (size_t)(end - p) < 2 + bytes) return false;
    n = 0;
    for (size_t i = 0; i < bytes; ++i) n = (n << 8) | p[2 + i];
    header += bytes;
  }
  if ((size_t)(end - p) < header + n || n == 0) return false;
  value = p + header;
  length = n;
  p += header + n;
  while (length > 1 && *value == 0) {
    ++value;
    --length;
  }
  return true;
}

}  // namespace

// An RSAPublicKey encoding as the provider's public record (modulus and
// exponent fields) and the modulus bits.
bool RSAPublicRecord(const BYTE* der, DWORD length, BYTE* record, uint32_t& bits) {
  if (length < 2 || der[0] != 0x30) return false;
  const BYTE* end = der + length;
  const BYTE* p = der + 2;
  if (der[1] & 0x80) p += der[1] & 0x7F;
  const BYTE *n = nullptr, *e = nullptr;
  size_t nl = 0, el = 0;
  if (p > end || !ReadInteger(p, end, n, nl) || !ReadInteger(p, end, e, el) || p != end) return false;
  bits = (uint32_t)(nl * 8);
  for (BYTE top = n[0]; top && !(top & 0x80); top <<= 1) --bits;
  if (bits < INTL_RSA_MIN_MODULUS_BITS || bits > INTL_RSA_MAX_MODULUS_BITS) return false;
  memset(record, 0, INTL_RSA_PUBLIC_KEY_SIZE);
  // Each number keeps its own word count, as the provider and the key
  // loader write them: the provider compares the two records byte for byte.
  auto field = [](const BYTE* be, size_t length, BYTE* out) {
    uint32_t words = (uint32_t)((length + 3) / 4);
    if (words == 0 || words > INTL_RSA_FIELD_MAX_WORDS) return false;
    intl::WriteU32(out, words);
    return intl::WordsFromBigEndian(be, length, words, out + 4);
  };
  return field(n, nl, record) && field(e, el, record + INTL_RSA_FIELD_SIZE);
}

}  // namespace spkicms

namespace {

// The provider's national check of a private key (little-endian bytes)
// against a public key of the curve in `parameters`.
BOOL CheckNational(CSP* pCSP, bool bAgreement, const BYTE* pPrivate, DWORD dwPrivateLength,
                   IPKIKeyParameters* pParameters, const BYTE* pPublic, DWORD dwPublicLength) {
  PKIDSTU4145Curve curve;
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  if (!pCSP || !pParameters || pParameters->GetParameters(&curve, nullptr, nullptr) != 0 ||
      !RecordsOfCurve(curve, parameters, record))
    return FALSE;
  DWORD width = (curve.m + 7) / 8;
  if (dwPrivateLength > kProviderKeyBytes || dwPublicLength < width || dwPublicLength > kProviderKeyBytes)
    return FALSE;
  BYTE publicKey[kProviderKeyBytes] = {0};
  for (DWORD i = 0; i < dwPublicLength; ++i)
    publicKey[i] = curve.littleEndian ? pPublic[i] : pPublic[dwPublicLength - 1 - i];
  ov::SecureBytes privateKey(kProviderKeyBytes);
  if (pPrivate) memcpy(privateKey.data(), pPrivate, dwPrivateLength);
  // The library's key objects carry no provider parameter set: the facade's
  // own serves, and it carries the device that keeps a key without a value.
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, pPrivate ? 1 : 0);
  const BYTE* pKeyValue = pPrivate ? privateKey.data() : nullptr;
  CSPResult r = bAgreement ? binding.CheckKeyAgreementPrivateKey(&parameters, &record, pKeyValue, publicKey)
                           : binding.CheckPrivateKey(&parameters, &record, pKeyValue, publicKey);
  return r == CSP_OK;
}

// The provider's check of a dense private key (the signing or key-agreement
// position) against the side's dense public key, on the key's own record.
BOOL CheckDense(SPKIFormats* pFormats, CSP* pCSP, IPKIPrivateKey* pKey, bool bAgreement, const PublicSide& s) {
  if (!pCSP || s.dense.empty()) return FALSE;
  Blob value = {0, nullptr}, record = {0, nullptr};
  BOOL ok = bAgreement ? pFormats->GetKeyObjectPrivatePartEx(pKey, &value, &record)
                       : pFormats->GetKeyObjectPrivatePart(pKey, &value, &record);
  if (ok) {
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
    ok = binding.CheckDensePrivateKey(record.data, (DWORD)record.length, value.data, (DWORD)value.length,
                                      s.dense.data(), (DWORD)s.dense.size()) == CSP_OK;
  }
  if (value.data) ov::SecureWipe(value.data, (size_t)value.length);
  pFormats->FreeBlob(&value);
  pFormats->FreeBlob(&record);
  return ok;
}

// Steps 2-4 of the match for one key kind: the kind is held, the identifiers
// agree, and the provider accepts the pair. For a national key `bAgreement`
// takes the key-agreement half.
BOOL MatchKey(SPKIFormats* pFormats, CSP* pCSP, CSPI* pCSPI, IPKIPrivateKey* pKey, const PublicSide& s,
              bool bAgreement) {
  PKIRef<IPKIPrivateKey2> key2;
  DWORD flags = 0;
  if (pKey->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()) != 0 || !key2 || key2->GetKeyFlags(&flags) != 0)
    return FALSE;
  BYTE id[32] = {0};
  PKIRef<IPKIKeyIdentifier> keyId;
  if (s.kind == PKI_KEY_ECDSA) {
    if (!(flags & PKI_KEY_ECDSA) || !ReadIdentifier(key2->GetECDSAKeyIdentifier(keyId.out()), keyId, id) ||
        memcmp(id, s.id, 32) != 0 || !pCSPI)
      return FALSE;
    uint32_t words = intl::WordCount(intl::ECFieldBits(s.domain));
    size_t coord = (intl::ECFieldBits(s.domain) + 7) / 8;
    if (!words || words * 4 > INTL_EC_FIELD_SIZE || s.length != 1 + 2 * coord || s.key[0] != 0x04) return FALSE;
    BYTE publicKey[INTL_ECDSA_PUBLIC_KEY_SIZE] = {0};
    if (!intl::WordsFromBigEndian(s.key.data() + 1, coord, words, publicKey) ||
        !intl::WordsFromBigEndian(s.key.data() + 1 + coord, coord, words, publicKey + INTL_EC_FIELD_SIZE))
      return FALSE;
    ov::SecureBytes d(PKI_ECDSA_PRIVATE_KEY_MAX), field(INTL_EC_FIELD_SIZE);
    DWORD length = DWORD(d.size());
    IntlECDSAParameters domain;
    if (key2->GetECDSAKey(d.data(), &length, nullptr, nullptr, (BYTE*)&domain) != 0 ||
        memcmp(&domain, &s.domain, sizeof domain) != 0 ||
        !intl::WordsFromBigEndian(d.data(), length, words, field.data()))
      return FALSE;
    // A zero value is a key kept on its device, checked there.
    bool bOnDevice = true;
    for (size_t i = 0; i < field.size(); ++i) bOnDevice = bOnDevice && field.data()[i] == 0;
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, nullptr, 1, bOnDevice ? 0 : 1);
    return binding.ECDSACheckPrivateKey((const BYTE*)&s.domain, field.data(), publicKey) == CSP_OK;
  }
  if (s.kind == PKI_KEY_RSA) {
    if (!(flags & PKI_KEY_RSA) || !ReadIdentifier(pKey->GetRSAKeyIdentifier(keyId.out()), keyId, id) ||
        memcmp(id, s.id, 32) != 0 || !pCSPI)
      return FALSE;
    std::vector<BYTE> publicKey(INTL_RSA_PUBLIC_KEY_SIZE);
    uint32_t bits = 0;
    if (!RSAPublicRecord(s.key.data(), s.length, publicKey.data(), bits)) return FALSE;
    ov::SecureBytes privateKey(INTL_RSA_PRIVATE_KEY_SIZE);
    DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
    uint32_t record[2] = {0, 0};
    if (pKey->GetRSAKey(privateKey.data(), &length, record) != 0 || record[0] != bits) return FALSE;
    IntlRSAParameters parameters = {bits, (uint32_t)RSADigestBits(bits)};
    AlgorithmParametersBinding binding;
    // A key kept on its device is checked there: the provider's own set
    // carries the device.
    AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, nullptr, 1,
                                         intl::RSAPrivatePartAbsent(privateKey.data()) ? 0 : 1);
    // The provider's check compares the public record with the private
    // record's own first two fields.
    return binding.RSACheckPrivateKey((const BYTE*)&parameters, privateKey.data(), publicKey.data()) == CSP_OK;
  }
  if (s.kind != PKI_KEY_NATIONAL || !(flags & PKI_KEY_NATIONAL)) return FALSE;
  DWORD r = bAgreement ? pKey->GetKeyAgreementKeyIdentifier(keyId.out()) : pKey->GetKeyIdentifier(keyId.out());
  if (!ReadIdentifier(r, keyId, id) || memcmp(id, s.id, 32) != 0) return FALSE;
  ov::SecureBytes privateKey(PKI_NATIONAL_KEY_MAX);
  DWORD length = PKI_NATIONAL_KEY_MAX;
  PKIRef<IPKIKeyParameters> own;
  r = bAgreement ? pKey->GetKeyAgreementKey(privateKey.data(), &length)
                 : pKey->GetNationalKey(privateKey.data(), &length, own.out());
  // A key held in the dense form is checked in that form; one its device
  // holds, on the device.
  if (r == PKI_E_LONG_FORM) return CheckDense(pFormats, pCSP, pKey, bAgreement, s);
  if (r == PKI_E_ABSENT) return CheckNational(pCSP, bAgreement, nullptr, 0, s.parameters.get(), s.key.data(), s.length);
  if (r != 0) return FALSE;
  return CheckNational(pCSP, bAgreement, privateKey.data(), length, s.parameters.get(), s.key.data(), s.length);
}

}  // namespace

BOOL SPKIFormats::GetPrivateKeyInfo(IPKIPrivateKey* pKey, ULONGLONG* pqwSigningBits, ULONGLONG* pqwAgreementBits,
                                    BYTE* pSigningID, BYTE* pAgreementID) {
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ov::SecureBytes value(PKI_NATIONAL_KEY_MAX);
    if (pqwSigningBits) {
      DWORD length = PKI_NATIONAL_KEY_MAX;
      PKIRef<IPKIKeyParameters> parameters;
      if (!KeyBits(*this, pKey, false, pKey->GetNationalKey(value.data(), &length, parameters.out()), length,
                   pqwSigningBits))
        return FALSE;
    }
    if (pqwAgreementBits) {
      DWORD length = PKI_NATIONAL_KEY_MAX;
      if (!KeyBits(*this, pKey, true, pKey->GetKeyAgreementKey(value.data(), &length), length, pqwAgreementBits))
        return FALSE;
    }
    PKIRef<IPKIKeyIdentifier> id;
    if (pSigningID && !OptionalIdentifier(pKey->GetKeyIdentifier(id.out()), id, pSigningID)) return FALSE;
    id.Reset();
    return !pAgreementID ||
           OptionalIdentifier(pKey->GetKeyAgreementKeyIdentifier(id.out()), id, pAgreementID);
  });
}

BOOL SPKIFormats::GetPrivateKeyRSAInfo(IPKIPrivateKey* pKey, DWORD* pdwLength, BYTE* pID) {
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pdwLength) {
      ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
      DWORD length = INTL_RSA_PRIVATE_KEY_SIZE;
      uint32_t record[2] = {0, 0};
      DWORD r = pKey->GetRSAKey(value.data(), &length, record);
      if (r != 0 && r != PKI_E_ABSENT) return FALSE;
      *pdwLength = r == 0 ? length : 0;
    }
    PKIRef<IPKIKeyIdentifier> id;
    return !pID || OptionalIdentifier(pKey->GetRSAKeyIdentifier(id.out()), id, pID);
  });
}

BOOL SPKIFormats::CheckPrivateKeyMatchesCertificate(IPKICertificate* pCertificate, IPKIPrivateKey* pKey) {
  if (!pCertificate || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // One certificate's key, and for a national one its key-agreement half.
    auto matches = [&](IPKICertificate* pCert) -> BOOL {
      PublicSide side;
      if (!GetSubjectKeyID(pCert, side.id) || !ReadCertificateSide(this, pCert, side) ||
          !MatchKey(this, m_pCSP, m_pCSPI, pKey, side, false))
        return FALSE;
      if (side.kind != PKI_KEY_NATIONAL) return TRUE;
      PKIRef<IPKICertificate> agreement;
      if (pCert->GetKeyAgreementCertificate(agreement.out()) != 0 || !agreement) return TRUE;
      PublicSide half;
      return GetSubjectKeyID(agreement.get(), half.id) && ReadCertificateSide(this, agreement.get(), half) &&
             half.kind == PKI_KEY_NATIONAL && MatchKey(this, m_pCSP, m_pCSPI, pKey, half, true);
    };
    if (!matches(pCertificate)) return FALSE;
    // The companions must belong to the same key object.
    PKIRef<IPKICertificate> rsa;
    if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa && rsa.get() != pCertificate && !matches(rsa.get()))
      return FALSE;
    IPKICertificate* ecdsa = GetLinkedCertificate(pCertificate);
    return !ecdsa || ecdsa == pCertificate || matches(ecdsa);
  });
}

BOOL SPKIFormats::CheckPrivateKeyMatchesRequest(BOOL bKeyAgreement, IPKICertificateRequest* pRequest,
                                                IPKIPrivateKey* pKey) {
  if (!pRequest || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PublicSide side;
    return ReadRequestSide(this, pRequest, side) && MatchKey(this, m_pCSP, m_pCSPI, pKey, side, bKeyAgreement != FALSE);
  });
}
