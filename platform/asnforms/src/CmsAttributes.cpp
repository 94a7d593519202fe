/*
 * Keeps the list of certificate references that a signer's signing-certificate attribute carries:
 * a hash of the certificate and, if wanted, its issuer and serial number. The HashCertificate
 * methods compute a hash, the Add methods append a reference with it, and ToAttribute encodes the
 * list. FromAttribute goes the other way and replaces the list. The entry getters read the first
 * reference alone and expect the caller to ask for its kind, which GetHashKind tells.
 */
#include "CmsAttributes.h"

#include <cstring>

#include "Name.h"
#include "ProviderBridge.h"

namespace asn {

using cms::Bytes;

namespace {

// Takes the size in bits, while DstuOid takes bytes. Null marks an unsupported size, and callers
// rely on that as their argument check.
const char* ShaOid(DWORD bits) {
  switch (bits) {
    case 160: return cms::kSha1;
    case 224: return "2.16.840.1.101.3.4.2.4";
    case 256: return cms::kSha256;
    case 384: return "2.16.840.1.101.3.4.2.2";
    case 512: return "2.16.840.1.101.3.4.2.3";
    default: return nullptr;
  }
}

const char* DstuOid(DWORD bytes) {
  switch (bytes) {
    case 32: return "1.2.804.2.1.1.1.1.2.2.1";
    case 48: return "1.2.804.2.1.1.1.1.2.2.2";
    case 64: return "1.2.804.2.1.1.1.1.2.2.3";
    default: return nullptr;
  }
}

}  // namespace

// The reference is completed before it joins the list, so a failure adds nothing. Kind is 1 for
// GOST, 2 for SHA and 3 for DSTU, and the getters compare it later. The issuer is kept as its
// encoding, ready for ToAttribute to embed.
DWORD CmsAttributes::Add(uint32_t kind, const std::string& hashOid, const BYTE* hash, size_t n, BOOL withIssuerSerial,
                         IPKIName* issuer, const BYTE serial[20]) {
  return Guarded([&]() -> DWORD {
    if (!hash) return PKI_E_INVALID_ARG;
    CertReference r;
    r.kind = kind;
    r.hashOid = hashOid;
    r.hash.assign(hash, hash + n);
    r.withIssuerSerial = withIssuerSerial != FALSE;
    if (r.withIssuerSerial) {
      if (!issuer || !serial) return PKI_E_INVALID_ARG;
      PKIBlob b{0, nullptr};
      DWORD rc = issuer->Encode(&b);
      if (rc) return rc;
      r.issuer.assign(b.data, b.data + b.length);
      FreeLibraryBlob(&b);
      r.serial = cms::SerialFrom20(serial);
    }
    m_refs.push_back(std::move(r));
    return PKI_OK;
  });
}

DWORD CmsAttributes::AddGOSTEntry(const BYTE hash[32], BOOL withIssuerSerial, IPKIName* issuer, const BYTE serial[20]) {
  return Add(1, cms::kGost34311, hash, 32, withIssuerSerial, issuer, serial);
}

DWORD CmsAttributes::AddSHAEntry(const BYTE* hash, DWORD bits, BOOL withIssuerSerial, IPKIName* issuer,
                                 const BYTE serial[20]) {
  const char* oid = ShaOid(bits);
  if (!oid) return PKI_E_INVALID_ARG;
  // Bits become bytes here: 160 gives a 20-byte hash.
  return Add(2, oid, hash, bits / 8, withIssuerSerial, issuer, serial);
}

DWORD CmsAttributes::AddDSTUEntry(DWORD, const BYTE* hash, DWORD bytes, BOOL withIssuerSerial, IPKIName* issuer,
                                  const BYTE serial[20]) {
  const char* oid = DstuOid(bytes);
  if (!oid) return PKI_E_INVALID_ARG;
  return Add(3, oid, hash, bytes, withIssuerSerial, issuer, serial);
}

DWORD CmsAttributes::GetCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_refs.size();
  return PKI_OK;
}

DWORD CmsAttributes::GetHashKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  if (m_refs.empty()) return PKI_E_EMPTY;
  *kind = m_refs[0].kind;
  return PKI_OK;
}

// Output pointers are optional. The hash buffer must have room for the whole hash; passing null
// for it along with a length asks for the size first.
DWORD CmsAttributes::Entry(uint32_t kind, BYTE* hash, DWORD* length, LPWSTR issuer, DWORD* chars,
                           BOOL* withIssuerSerial, BYTE serial[20]) const {
  return Guarded([&]() -> DWORD {
    if (m_refs.empty()) return PKI_E_EMPTY;
    const CertReference& r = m_refs[0];
    if (r.kind != kind) return PKI_E_NOT_SUPPORTED;
    if (hash) memcpy(hash, r.hash.data(), r.hash.size());
    if (length) *length = (DWORD)r.hash.size();
    if (withIssuerSerial) *withIssuerSerial = r.withIssuerSerial;
    // Cleared early so that a reference without issuer and serial gives zeros instead of what the
    // caller's buffer held.
    if (serial) memset(serial, 0, 20);
    if (!r.withIssuerSerial) {
      // The terminator is written only when the buffer has room for a character.
      if (issuer && chars && *chars) issuer[0] = 0;
      return PKI_OK;
    }
    if (serial && !cms::SerialTo20(r.serial, serial)) return PKI_E_BAD_ENCODING;
    if (issuer || chars) {
      NameValue name;
      if (!name.Decode(r.issuer.data(), r.issuer.size())) return PKI_E_BAD_ENCODING;
      return CopyWide(name.Text(), issuer, chars);
    }
    return PKI_OK;
  });
}

DWORD CmsAttributes::GetGOSTEntry(BYTE hash[32], LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial,
                                  BYTE serial[20]) {
  // Entry copies as many bytes as are stored, and this caller's buffer is fixed at 32, so the size
  // is checked before the copy.
  if (!m_refs.empty() && m_refs[0].kind == 1 && m_refs[0].hash.size() != 32) return PKI_E_BAD_ENCODING;
  return Entry(1, hash, nullptr, issuer, chars, withIssuerSerial, serial);
}

DWORD CmsAttributes::GetSHAEntry(BYTE* hash, DWORD* bits, LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial,
                                 BYTE serial[20]) {
  // Entry counts bytes and this method answers in bits: 32 becomes 256.
  DWORD n = 0;
  DWORD r = Entry(2, hash, &n, issuer, chars, withIssuerSerial, serial);
  if (!r && bits) *bits = n * 8;
  return r;
}

DWORD CmsAttributes::GetDSTUEntry(BYTE* hash, DWORD* bytes, LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial,
                                  BYTE serial[20]) {
  return Entry(3, hash, bytes, issuer, chars, withIssuerSerial, serial);
}

bool CmsAttributes::ToAttribute(cms::Attr& out) const {
  if (m_refs.empty()) return false;
  bool v1 = true;
  // The first version of the attribute has no field for an algorithm and implies SHA-1. One
  // reference with another hash therefore moves the whole list to version 2, where the SHA-1
  // entries name their algorithm too.
  for (const CertReference& r : m_refs) v1 = v1 && r.hashOid == cms::kSha1;
  std::vector<Bytes> ids;
  for (const CertReference& r : m_refs) {
    std::vector<Bytes> parts;
    // ESSCertIDv2: SHA-256 is the default and so left out.
    if (!v1 && r.hashOid != cms::kSha256) parts.push_back(der::EncodeSequence({der::EncodeOidElement(r.hashOid)}));
    parts.push_back(der::EncodeOctetString(r.hash));
    if (r.withIssuerSerial) {
      // The issuer goes in as a GeneralName of the directoryName form. Tag 4 wraps the name's full
      // encoding instead of replacing its tag, because Name is a CHOICE.
      Bytes general = der::Encode(der::Context(4, true), r.issuer);
      parts.push_back(der::EncodeSequence(
          {der::EncodeSequence({general}), der::Encode(der::Universal(der::kInteger), r.serial)}));
    }
    ids.push_back(der::EncodeSequence(parts));
  }
  out.oid = v1 ? cms::kSigningCertificate : cms::kSigningCertificateV2;
  // The inner sequence is the list of references; the outer one is the attribute value itself,
  // with its optional policies left out.
  out.values = {der::EncodeSequence({der::EncodeSequence(ids)})};
  return true;
}

// Parses into a local list and swaps it in at the end, so a malformed value returns false and
// leaves the earlier references in place.
bool CmsAttributes::FromAttribute(const std::string& oid, const Bytes& value) {
  bool v1 = oid == cms::kSigningCertificate;
  if (!v1 && oid != cms::kSigningCertificateV2) return false;
  der::Reader top(value.data(), value.size()), outer, list;
  if (!top.EnterSequence(outer) || !outer.EnterSequence(list)) return false;
  std::vector<CertReference> refs;
  while (!list.AtEnd()) {
    der::Reader id;
    if (!list.EnterSequence(id)) return false;
    CertReference r;
    r.hashOid = v1 ? cms::kSha1 : cms::kSha256;
    // The hash is an OCTET STRING, so a SEQUENCE in first place can only be the algorithm; without
    // it the SHA-256 default set above stands.
    if (!v1 && id.PeekTag(der::SequenceTag())) {
      der::Reader alg;
      if (!id.EnterSequence(alg) || !alg.ReadOid(r.hashOid)) return false;
    }
    uint32_t bits = 0;
    // Also sets the kind, which the getters need to match. One reference with an unknown hash
    // rejects the attribute.
    if (!cms::DigestInfoOf(r.hashOid, r.kind, bits)) return false;
    // The length must suit the algorithm: for SHA-256, 32 bytes times 8 is 256.
    if (!id.ReadOctetString(r.hash) || r.hash.size() * 8 != bits) return false;
    if (!id.AtEnd()) {
      der::Reader is, names, dir;
      der::Element serial, name;
      if (!id.EnterSequence(is) || !is.EnterSequence(names) || !names.Enter(der::Context(4, true), dir) ||
          !dir.Read(name) || !is.ReadIntegerBytes(serial))
        return false;
      r.withIssuerSerial = true;
      // Keeps the name with its tag and length, the form in which Add stores it, so ToAttribute
      // can wrap it again. The serial is kept as content bytes without a header.
      r.issuer = name.Raw();
      r.serial.assign(serial.content, serial.content + serial.length);
    }
    refs.push_back(std::move(r));
  }
  m_refs = std::move(refs);
  return true;
}

namespace {

// The certificate's whole encoding, as the signing-certificate hashes cover it.
DWORD CertificateBytes(IPKICertificate* certificate, Bytes& out) {
  if (!certificate) return PKI_E_INVALID_ARG;
  PKIBlob b{0, nullptr};
  DWORD r = certificate->Encode(&b);
  if (r) return r;
  // Copied out so that the library's blob can be freed here and callers have nothing to release.
  out.assign(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return PKI_OK;
}

}  // namespace

// The S-box is the caller's choice and is not recorded in the reference, so whoever compares the
// hash must use the same one.
DWORD CmsAttributes::HashCertificateGOST(IPKICertificate* certificate, const BYTE sbox[64], BYTE hash[32]) {
  return Guarded([&]() -> DWORD {
    if (!sbox || !hash) return PKI_E_INVALID_ARG;
    Bytes c;
    DWORD r = CertificateBytes(certificate, c);
    return r ? r : bridge::GOST34311HashOfPublic(c.data(), c.size(), sbox, hash);
  });
}

DWORD CmsAttributes::HashCertificateSHA(IPKICertificate* certificate, DWORD bits, BYTE* hash) {
  return Guarded([&]() -> DWORD {
    // The size is checked before the certificate is encoded. The same bits value then goes to
    // AddSHAEntry with the hash.
    if (!hash || !ShaOid(bits)) return PKI_E_INVALID_ARG;
    Bytes c;
    DWORD r = CertificateBytes(certificate, c);
    return r ? r : bridge::SHAHash(bits, c.data(), c.size(), hash);
  });
}

DWORD CmsAttributes::HashCertificateDSTU(IPKICertificate* certificate, DWORD kind, DWORD bytes, BYTE* hash) {
  return Guarded([&]() -> DWORD {
    if (!hash || kind != 3 || !DstuOid(bytes)) return PKI_E_INVALID_ARG;
    Bytes c;
    DWORD r = CertificateBytes(certificate, c);
    return r ? r : bridge::DSTU7564Hash(c.data(), c.size(), bytes, hash);
  });
}

}  // namespace asn
