/*
 * Signs a caller-supplied signed part with a national, RSA or ECDSA key, and reads and writes
 * extension lists. Each signer picks the algorithm identifier, passes it to tbsOf, hashes the
 * bytes that come back and signs the hash through the bridge. This order is fixed, because the
 * hashed bytes contain the identifier. A signer fills oid and algorithm before the steps that can
 * still fail, so its output is complete only when it returns PKI_OK.
 */
#include "SignedObject.h"

#include <algorithm>

#include "KeyInfo.h"
#include "ProviderBridge.h"

namespace asn {

namespace {

constexpr const char* kDstu4145WithDstu7564 = "1.2.804.2.1.1.1.1.3.6.1.1";

// Maps a hash size in bits to the signature OID; null for another size, which SignRSAOver reports
// as PKI_E_NOT_SUPPORTED before it asks for the signed part.
const char* RSASignatureOid(DWORD bits) {
  switch (bits) {
    case 160: return "1.2.840.113549.1.1.5";
    case 224: return "1.2.840.113549.1.1.14";
    case 256: return "1.2.840.113549.1.1.11";
    case 384: return "1.2.840.113549.1.1.12";
    case 512: return "1.2.840.113549.1.1.13";
    default: return nullptr;
  }
}

const char* ECDSASignatureOidOfBits(DWORD bits) {
  switch (bits) {
    case 160: return "1.2.840.10045.4.1";
    case 224: return "1.2.840.10045.4.3.1";
    case 256: return "1.2.840.10045.4.3.2";
    case 384: return "1.2.840.10045.4.3.3";
    case 512: return "1.2.840.10045.4.3.4";
    default: return nullptr;
  }
}

}  // namespace

// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension, each type once.
bool ReadExtensionList(der::Reader& r, std::vector<Extension>& out) {
  // Appends to out, and an empty list is refused. On false, out may already hold the entries read
  // before the bad one, so callers should drop it.
  der::Reader exts;
  if (!r.EnterSequence(exts) || exts.AtEnd()) return false;
  // Repeats are looked for only from here on, so entries the caller already had in out do not
  // count as duplicates.
  size_t first = out.size();
  while (!exts.AtEnd()) {
    der::Reader x;
    Extension ext;
    if (!exts.EnterSequence(x) || !x.ReadOid(ext.oid)) return false;
    if (x.PeekTag(der::Universal(der::kBoolean))) {
      if (!x.ReadBoolean(ext.critical) || !ext.critical) return false;  // DER leaves out FALSE
    }
    if (!x.ReadOctetString(ext.value) || !x.AtEnd()) return false;
    // Lists are short: a scan finds a repeat without a set per list.
    for (size_t i = first; i < out.size(); ++i)
      if (out[i].oid == ext.oid) return false;
    out.push_back(std::move(ext));
  }
  return true;
}

// The inverse of ReadExtensionList: criticality is written only when true. An empty list gives an
// empty SEQUENCE, which the reader refuses.
der::Bytes EncodeExtensionList(const std::vector<Extension>& list) {
  std::vector<der::Bytes> exts;
  for (const auto& x : list) {
    std::vector<der::Bytes> parts{der::EncodeOidElement(x.oid)};
    if (x.critical) parts.push_back(der::EncodeBoolean(true));
    parts.push_back(der::EncodeOctetString(x.value));
    exts.push_back(der::EncodeSequence(parts));
  }
  return der::EncodeSequence(exts);
}

DWORD SignNationalOver(const SignedPart& tbsOf, const BYTE* key, DWORD length, IPKIKeyParameters* parameters,
                       SignatureValue& out, DWORD dstu7564Bytes) {
  // A key kept on a key device is named by the set its parameters keep.
  if (!parameters || (!key && !DeviceSetOfParameters(parameters))) return PKI_E_INVALID_ARG;
  // Zero selects GOST 34.311. Other sizes are refused before out is touched.
  if (dstu7564Bytes != 0 && dstu7564Bytes != 32 && dstu7564Bytes != 48 && dstu7564Bytes != 64)
    return PKI_E_NOT_SUPPORTED;
  PKIDSTU4145Curve curve;
  BYTE sbox[64];
  DWORD r = parameters->GetParameters(&curve, nullptr, sbox);
  if (r) return r;
  if (dstu7564Bytes) {
    // The DSTU 7564 form keeps its signature little-endian whatever the key's
    // order; the hash is named only when it is not the 256-bit one.
    out.oid = kDstu4145WithDstu7564;
    std::vector<der::Bytes> parts{der::EncodeOidElement(out.oid)};
    if (dstu7564Bytes != 32)
      parts.push_back(der::EncodeOidElement(dstu7564Bytes == 48 ? "1.2.804.2.1.1.1.1.2.2.2" : "1.2.804.2.1.1.1.1.2.2.3"));
    out.algorithm = der::EncodeSequence(parts);
  } else {
    out.oid = NationalAlgorithm(curve);
    out.algorithm = der::EncodeSequence({der::EncodeOidElement(out.oid)});
  }
  der::Bytes tbs = tbsOf(out.algorithm);
  BYTE hash[64];
  // 32 is the GOST 34.311 hash size; the DSTU 7564 branch below overwrites it inside the call's
  // arguments, so the signing step gets the size of the hash really made.
  DWORD size = 32;
  r = dstu7564Bytes ? bridge::DSTU7564Hash(tbs.data(), tbs.size(), size = dstu7564Bytes, hash)
                    : bridge::GOST34311Hash(tbs.data(), tbs.size(), sbox, hash);
  if (r) return r;
  der::Bytes signature;
  r = bridge::DSTU4145SignHash(curve, hash, size, key, length, signature, KeptSetOfParameters(parameters));
  if (r) return r;
  // Only a key whose curve is not little-endian needs its signature turned round.
  if (dstu7564Bytes && !curve.littleEndian) std::reverse(signature.begin(), signature.end());
  // The national signature goes into the BIT STRING wrapped in an OCTET STRING, while RSA and
  // ECDSA signatures go in as the bridge returns them.
  out.bits = der::EncodeOctetString(signature);
  return PKI_OK;
}

DWORD SignRSAOver(const SignedPart& tbsOf, const BYTE* key, const uint32_t record[2], SignatureValue& out) {
  if (!key || !record) return PKI_E_INVALID_ARG;
  const char* oid = RSASignatureOid(record[1]);
  if (!oid) return PKI_E_NOT_SUPPORTED;
  out.oid = oid;
  // RSA identifiers carry an explicit NULL as parameters; the ECDSA ones below have no parameters
  // at all.
  out.algorithm = der::EncodeSequence({der::EncodeOidElement(oid), der::EncodeNull()});
  der::Bytes tbs = tbsOf(out.algorithm);
  // 64 bytes hold the largest hash RSASignatureOid lets through, 512 bits.
  BYTE hash[64];
  DWORD r = bridge::SHAHash(record[1], tbs.data(), tbs.size(), hash);
  if (r) return r;
  der::Bytes signature;
  r = bridge::RSASignHash(record[1], hash, key, record[0], signature);
  if (r) return r;
  out.bits = std::move(signature);
  return PKI_OK;
}

DWORD SignECDSAOver(const SignedPart& tbsOf, const BYTE* key, DWORD length, const BYTE* domain, DWORD bits,
                    SignatureValue& out) {
  if (!key || !length || !domain) return PKI_E_INVALID_ARG;
  const char* oid = ECDSASignatureOidOfBits(bits);
  if (!oid) return PKI_E_NOT_SUPPORTED;
  out.oid = oid;
  out.algorithm = der::EncodeSequence({der::EncodeOidElement(oid)});
  der::Bytes tbs = tbsOf(out.algorithm);
  BYTE hash[64];
  DWORD r = bridge::SHAHash(bits, tbs.data(), tbs.size(), hash);
  if (r) return r;
  der::Bytes signature;
  // The hash length is passed in bytes: 256 bits give 32.
  r = bridge::ECDSASignHash(hash, bits / 8, key, length, domain, signature);
  if (r) return r;
  out.bits = std::move(signature);
  return PKI_OK;
}

}  // namespace asn
