// ov: own unit (file-local names shared with other files)
#include "Tsp.h"

#include <cstring>

#include "CmsContentInfo.h"

namespace asn {

namespace {

// An INTEGER's content from big-endian unsigned bytes.
cms::Bytes UnsignedContent(const uint8_t* p, size_t n) {
  // Encodes a whole INTEGER and reads it back to drop the tag and length. The content stays a
  // positive number: a single byte 0x80 becomes 0x00 0x80.
  cms::Bytes e = der::EncodeUnsignedInteger(p, n);
  der::Reader r(e.data(), e.size());
  der::Element el;
  r.Read(el);
  // el points into e, so the content must be copied before e goes out of scope.
  return cms::Bytes(el.content, el.content + el.length);
}

// Keeps the content bytes as read, sign byte included, so numbers of any length are written back
// unchanged by IntegerElement. On failure content is untouched.
bool ReadInteger(der::Reader& r, cms::Bytes& content) {
  der::Element e;
  if (!r.ReadIntegerBytes(e)) return false;
  content.assign(e.content, e.content + e.length);
  return true;
}

cms::Bytes IntegerElement(const cms::Bytes& content) { return der::Encode(der::Universal(der::kInteger), content); }

// The trial encoding is the check; its result is thrown away. Null is not valid.
bool ValidOid(LPCSTR oid) {
  cms::Bytes c;
  return oid && der::EncodeOid(oid, c);
}

// PKIFailureInfo: named bits, bit 0 first.
DWORD FailInfoFromBits(const cms::Bytes& bits) {
  // Bit 0 is the top bit of the first byte, so a byte 0x20 sets bit 2 and gives 4. Bytes after the
  // fourth are ignored.
  DWORD v = 0;
  for (size_t i = 0; i < bits.size() && i < 4; ++i)
    for (int b = 0; b < 8; ++b)
      if (bits[i] & (0x80 >> b)) v |= 1u << (i * 8 + b);
  return v;
}

cms::Bytes FailInfoElement(DWORD v) {
  // The inverse of FailInfoFromBits, cut after the highest set bit as DER asks for named bits. For
  // v = 4, top is 2: one byte 0x20 with 7 - 2 = 5 unused bits. v must not be 0; ToBytes leaves the
  // field out then.
  int top = 31;
  while (top >= 0 && !(v & (1u << top))) --top;
  cms::Bytes bytes((size_t)(top / 8 + 1), 0);
  for (int i = 0; i <= top; ++i)
    if (v & (1u << i)) bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  return der::EncodeBitString(bytes.data(), bytes.size(), 7 - top % 8);
}

template <class Object>
DWORD EncodeObject(const Object& o, bool ready, PKIBlob* out) {
  // Shared tail of the three Encode methods. The caller decides through ready whether the required
  // fields are there, and ToBytes runs only if they are.
  if (!out) return PKI_E_INVALID_ARG;
  if (!ready) return PKI_E_EMPTY;
  cms::Bytes b = o.ToBytes();
  return BlobFromBytes(b.data(), b.size(), out);
}

}  // namespace

bool ImprintValue::Read(der::Reader& r) {
  // Fills the members while it reads, so a failure can leave them half set; the FromBytes methods
  // therefore call it on a temporary object.
  der::Reader seq, alg;
  der::Element e;
  if (!r.EnterSequence(seq) || !seq.Peek(e) || !seq.EnterSequence(alg) || !alg.ReadOid(oid)) return false;
  // Parameters are absent or NULL for every digest we know.
  if (!alg.AtEnd() && (!alg.ReadNull() || !alg.AtEnd())) return false;
  // Peek took the whole element before the reader went into it. Keeping it raw preserves whether
  // the parameters were NULL or absent, so the imprint is written back as it came.
  algorithm = e.Raw();
  return seq.ReadOctetString(hash) && seq.AtEnd();
}

// Checks nothing: SetImprint has already matched the OID with the length. The identifier made here
// has no parameters.
void ImprintValue::Set(LPCSTR hashOid, const BYTE* p, DWORD n) {
  oid = hashOid;
  algorithm = der::EncodeSequence({der::EncodeOidElement(oid)});
  hash.assign(p, p + n);
}

cms::Bytes ImprintValue::Encode() const { return der::EncodeSequence({algorithm, der::EncodeOctetString(hash)}); }

// ---- TSTInfo ----

bool TSTInfo::FromBytes(const uint8_t* p, size_t n) {
  // Parses into a temporary and moves the fields over only after the last check, so a refused
  // input leaves this object as it was. Bytes after the outer SEQUENCE are refused.
  der::Reader r(p, n), seq;
  int64_t version = 0;
  TSTInfo v;
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.ReadSmallInteger(version) || version != 1 ||
      !seq.ReadOid(v.m_policy) || !v.m_imprint.Read(seq) || !ReadInteger(seq, v.m_serial))
    return false;
  der::Element e;
  if (!seq.Expect(der::Universal(der::kGeneralizedTime), e) || !der::DecodeTime(e, v.m_genTime)) return false;
  v.m_haveTime = true;
  // Accuracy and ordering are optional and kept as raw elements; their contents are not
  // interpreted here, only carried over to ToBytes.
  if (seq.PeekTag(der::SequenceTag()) && seq.Read(e)) v.m_accuracy = e.Raw();
  if (seq.PeekTag(der::Universal(der::kBoolean)) && seq.Read(e)) v.m_ordering = e.Raw();
  if (seq.PeekTag(der::Universal(der::kInteger)) && !ReadInteger(seq, v.m_nonce)) return false;
  // What may follow the nonce are elements with context tag 0 or 1. They are gathered raw, in the
  // order met, and written back as one run.
  while (!seq.AtEnd()) {
    if (!seq.Read(e) || e.tag.cls != der::kContext || e.tag.number > 1) return false;
    der::Append(v.m_tail, e.Raw());
  }
  // A field added to the class must be moved here too, or decoding would silently drop it.
  m_policy = std::move(v.m_policy);
  m_imprint = std::move(v.m_imprint);
  m_serial = std::move(v.m_serial);
  m_genTime = v.m_genTime;
  m_haveTime = true;
  m_accuracy = std::move(v.m_accuracy);
  m_ordering = std::move(v.m_ordering);
  m_nonce = std::move(v.m_nonce);
  m_tail = std::move(v.m_tail);
  return true;
}

cms::Bytes TSTInfo::ToBytes() const {
  der::Time t = m_genTime;
  // Forces GeneralizedTime, the only time type FromBytes accepts in this place.
  t.generalized = true;
  cms::Bytes content = der::EncodeInteger(1);
  der::Append(content, der::EncodeOidElement(m_policy));
  der::Append(content, m_imprint.Encode());
  der::Append(content, IntegerElement(m_serial));
  der::Append(content, der::EncodeTime(t));
  // Optional raw elements need no test: an empty one appends nothing.
  der::Append(content, m_accuracy);
  der::Append(content, m_ordering);
  if (!m_nonce.empty()) der::Append(content, IntegerElement(m_nonce));
  der::Append(content, m_tail);
  return der::Encode(der::SequenceTag(), content);
}

DWORD TSTInfo::Encode(PKIBlob* out) {
  return Guarded([&] {
    // Policy, imprint, serial number and time are all required; if one is lacking the result is
    // PKI_E_EMPTY.
    return EncodeObject(*this, !m_policy.empty() && !m_imprint.oid.empty() && !m_serial.empty() && m_haveTime, out);
  });
}

DWORD TSTInfo::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

DWORD TSTInfo::GetGenTime(SYSTEMTIME* time, BOOL* withFraction) {
  if (!time) return PKI_E_INVALID_ARG;
  if (!m_haveTime) return PKI_E_EMPTY;
  cms::ToSystemTime(m_genTime, time);
  // Derived from the stored milliseconds, so a time with a fraction of exactly zero reports FALSE.
  if (withFraction) *withFraction = m_genTime.millisecond != 0;
  return PKI_OK;
}

DWORD TSTInfo::SetGenTime(const SYSTEMTIME* time, BOOL withFraction) {
  if (!time || time->wYear < 1 || time->wYear > 9999 || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 ||
      time->wDay > 31 || time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999)
    return PKI_E_INVALID_ARG;
  m_genTime = cms::FromSystemTime(*time);
  m_genTime.generalized = true;
  // Without withFraction the caller's milliseconds are dropped, and GetGenTime will then report no
  // fraction.
  m_genTime.millisecond = withFraction ? time->wMilliseconds : 0;
  m_haveTime = true;
  return PKI_OK;
}

// Common check of the three hash getters, which pass kind 1, 2 or 3. The returned pointer refers
// to m_imprint and holds only until the imprint changes.
DWORD TSTInfo::HashOfKind(uint32_t kind, const cms::Bytes** hash, uint32_t* bits) const {
  uint32_t k = 0, b = 0;
  if (m_imprint.oid.empty()) return PKI_E_EMPTY;
  if (!cms::DigestInfoOf(m_imprint.oid, k, b) || k != kind) return PKI_E_NOT_SUPPORTED;
  // The digest length comes from decoded input, so it must match the algorithm before a getter
  // copies it into the caller's buffer.
  if (m_imprint.hash.size() * 8 != b) return PKI_E_BAD_ENCODING;
  *hash = &m_imprint.hash;
  *bits = b;
  return PKI_OK;
}

// Looks at the OID alone. A hash of the wrong length still reports its kind here and fails later
// in the getter with PKI_E_BAD_ENCODING.
DWORD TSTInfo::GetHashKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  uint32_t k = 0, b = 0;
  if (m_imprint.oid.empty()) return PKI_E_EMPTY;
  if (!cms::DigestInfoOf(m_imprint.oid, k, b)) return PKI_E_NOT_SUPPORTED;
  *kind = k;
  return PKI_OK;
}

DWORD TSTInfo::GetNationalHash(BYTE hash[32]) {
  if (!hash) return PKI_E_INVALID_ARG;
  const cms::Bytes* h = nullptr;
  uint32_t bits = 0;
  DWORD r = HashOfKind(1, &h, &bits);
  if (r) return r;
  memcpy(hash, h->data(), 32);
  return PKI_OK;
}

// bits is output only, so the caller's buffer must have room for the digest whatever its size; a
// 512-bit one takes 64 bytes.
DWORD TSTInfo::GetInternationalHash(BYTE* hash, DWORD* bits) {
  if (!hash || !bits) return PKI_E_INVALID_ARG;
  const cms::Bytes* h = nullptr;
  uint32_t b = 0;
  DWORD r = HashOfKind(2, &h, &b);
  if (r) return r;
  memcpy(hash, h->data(), h->size());
  *bits = b;
  return PKI_OK;
}

DWORD TSTInfo::GetDSTUHash(BYTE* hash, DWORD* length) {
  if (!hash || !length) return PKI_E_INVALID_ARG;
  const cms::Bytes* h = nullptr;
  uint32_t b = 0;
  DWORD r = HashOfKind(3, &h, &b);
  if (r) return r;
  // As above, the length passed in is not read as a capacity; it receives the digest size in
  // bytes.
  memcpy(hash, h->data(), h->size());
  *length = b / 8;
  return PKI_OK;
}

DWORD TSTInfo::SetImprint(LPCSTR hashOid, const BYTE* hash, DWORD length) {
  return Guarded([&]() -> DWORD {
    uint32_t kind = 0, bits = 0;
    // length is in bytes and must be exactly the digest's: a 256-bit hash needs 32.
    if (!hashOid || !hash || !cms::DigestInfoOf(hashOid, kind, bits) || length * 8 != bits) return PKI_E_INVALID_ARG;
    m_imprint.Set(hashOid, hash, length);
    return PKI_OK;
  });
}

DWORD TSTInfo::SetSerialNumber(const BYTE serial[20]) {
  return Guarded([&]() -> DWORD {
    if (!serial) return PKI_E_INVALID_ARG;
    m_serial = cms::SerialFrom20(serial);
    return PKI_OK;
  });
}

DWORD TSTInfo::GetSerialNumber(BYTE serial[20]) {
  if (!serial) return PKI_E_INVALID_ARG;
  if (m_serial.empty()) return PKI_E_EMPTY;
  // PKI_E_NOT_SUPPORTED means that the stored number exists but could not be given in the 20-byte
  // form.
  return cms::SerialTo20(m_serial, serial) ? PKI_OK : PKI_E_NOT_SUPPORTED;
}

DWORD TSTInfo::GetNonce(BYTE nonce[20]) {
  if (!nonce) return PKI_E_INVALID_ARG;
  // The nonce is optional, so its lack is PKI_E_ABSENT; the required fields report PKI_E_EMPTY
  // instead.
  if (m_nonce.empty()) return PKI_E_ABSENT;
  return cms::SerialTo20(m_nonce, nonce) ? PKI_OK : PKI_E_NOT_SUPPORTED;
}

DWORD TSTInfo::SetNonce(const BYTE* nonce) {
  return Guarded([&]() -> DWORD {
    // Null removes the nonce, and ToBytes then leaves the field out.
    if (!nonce) {
      m_nonce.clear();
      return PKI_OK;
    }
    m_nonce = cms::SerialFrom20(nonce);
    return PKI_OK;
  });
}

DWORD TSTInfo::GetPolicy(LPSTR oid, DWORD oidBytes) {
  if (m_policy.empty()) return PKI_E_EMPTY;
  return cms::CopyOid(m_policy, oid, oidBytes);
}

DWORD TSTInfo::SetPolicy(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    if (!ValidOid(oid)) return PKI_E_INVALID_ARG;
    m_policy = oid;
    return PKI_OK;
  });
}

DWORD TSTInfo::GetImprintAlgorithm(LPSTR oid, DWORD oidBytes) {
  if (m_imprint.oid.empty()) return PKI_E_EMPTY;
  return cms::CopyOid(m_imprint.oid, oid, oidBytes);
}

// ---- TimeStampReq ----

bool TimeStampRequest::FromBytes(const uint8_t* p, size_t n) {
  // Works like TSTInfo::FromBytes: a temporary takes the fields and this object changes only when
  // everything was accepted.
  der::Reader r(p, n), seq;
  int64_t version = 0;
  TimeStampRequest v;
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.ReadSmallInteger(version) || version != 1 ||
      !v.m_imprint.Read(seq))
    return false;
  // Each optional field is tested by its tag in the fixed order of the SEQUENCE. One that is out
  // of place matches no later test and is refused by the AtEnd check.
  if (seq.PeekTag(der::Universal(der::kOid)) && !seq.ReadOid(v.m_policy)) return false;
  if (seq.PeekTag(der::Universal(der::kInteger)) && !ReadInteger(seq, v.m_nonce)) return false;
  if (seq.PeekTag(der::Universal(der::kBoolean))) {
    bool b = false;
    // DER leaves the default FALSE out.
    if (!seq.ReadBoolean(b) || !b) return false;
    v.m_certReq = true;
  }
  der::Element e;
  // Extensions stay one raw [0] element and are written back without being read.
  if (seq.PeekTag(der::Context(0, true)) && seq.Read(e)) v.m_extensions = e.Raw();
  if (!seq.AtEnd()) return false;
  m_imprint = std::move(v.m_imprint);
  m_policy = std::move(v.m_policy);
  m_nonce = std::move(v.m_nonce);
  m_certReq = v.m_certReq;
  m_extensions = std::move(v.m_extensions);
  return true;
}

cms::Bytes TimeStampRequest::ToBytes() const {
  // Must keep the order FromBytes reads. The policy comes after the imprint here, but before it in
  // TSTInfo.
  cms::Bytes content = der::EncodeInteger(1);
  der::Append(content, m_imprint.Encode());
  if (!m_policy.empty()) der::Append(content, der::EncodeOidElement(m_policy));
  if (!m_nonce.empty()) der::Append(content, IntegerElement(m_nonce));
  if (m_certReq) der::Append(content, der::EncodeBoolean(true));
  der::Append(content, m_extensions);
  return der::Encode(der::SequenceTag(), content);
}

DWORD TimeStampRequest::Encode(PKIBlob* out) {
  // Only the imprint is required; the other fields are optional or have a default.
  return Guarded([&] { return EncodeObject(*this, !m_imprint.oid.empty(), out); });
}

DWORD TimeStampRequest::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

DWORD TimeStampRequest::GetNationalHash(BYTE hash[32]) {
  if (!hash) return PKI_E_INVALID_ARG;
  if (m_imprint.oid.empty()) return PKI_E_EMPTY;
  // Compares with the one national OID directly; for other digests GetImprint gives the OID and
  // the bytes.
  if (m_imprint.oid != cms::kGost34311) return PKI_E_NOT_SUPPORTED;
  if (m_imprint.hash.size() != 32) return PKI_E_BAD_ENCODING;
  memcpy(hash, m_imprint.hash.data(), 32);
  return PKI_OK;
}

DWORD TimeStampRequest::SetNationalHash(const BYTE hash[32]) { return SetImprint(cms::kGost34311, hash, 32); }

DWORD TimeStampRequest::GetImprint(LPSTR hashOid, DWORD oidBytes, BYTE* hash, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (m_imprint.oid.empty()) return PKI_E_EMPTY;
    // Each half can be skipped with a null hashOid or length. The OID is copied first, so it may
    // already be written when the hash copy fails.
    if (hashOid) {
      DWORD r = cms::CopyOid(m_imprint.oid, hashOid, oidBytes);
      if (r) return r;
    }
    return length ? cms::CopyBytes(m_imprint.hash, hash, length) : PKI_OK;
  });
}

DWORD TimeStampRequest::SetImprint(LPCSTR hashOid, const BYTE* hash, DWORD length) {
  return Guarded([&]() -> DWORD {
    uint32_t kind = 0, bits = 0;
    if (!hashOid || !hash || !cms::DigestInfoOf(hashOid, kind, bits) || length * 8 != bits) return PKI_E_INVALID_ARG;
    m_imprint.Set(hashOid, hash, length);
    return PKI_OK;
  });
}

// Gives the INTEGER's content bytes, so a nonce whose first byte has its top bit set comes back
// with a zero byte in front, one byte longer than it was set.
DWORD TimeStampRequest::GetNonce(BYTE* nonce, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (m_nonce.empty()) return PKI_E_ABSENT;
    return cms::CopyBytes(m_nonce, nonce, length);
  });
}

DWORD TimeStampRequest::SetNonce(const BYTE* nonce, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!nonce) {
      m_nonce.clear();
      return PKI_OK;
    }
    // Unlike TSTInfo's fixed 20 bytes, a request's nonce may have 1 to 64 bytes, read as a
    // big-endian unsigned number.
    if (!length || length > 64) return PKI_E_INVALID_ARG;
    m_nonce = UnsignedContent(nonce, length);
    return PKI_OK;
  });
}

DWORD TimeStampRequest::GetCertReq(BOOL* certReq) {
  if (!certReq) return PKI_E_INVALID_ARG;
  *certReq = m_certReq;
  return PKI_OK;
}

DWORD TimeStampRequest::SetCertReq(BOOL certReq) {
  m_certReq = certReq != FALSE;
  return PKI_OK;
}

DWORD TimeStampRequest::GetPolicy(LPSTR oid, DWORD oidBytes) {
  // The policy is optional in a request, hence PKI_E_ABSENT where TSTInfo, which requires one,
  // says PKI_E_EMPTY.
  if (m_policy.empty()) return PKI_E_ABSENT;
  return cms::CopyOid(m_policy, oid, oidBytes);
}

DWORD TimeStampRequest::SetPolicy(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    if (!ValidOid(oid)) return PKI_E_INVALID_ARG;
    m_policy = oid;
    return PKI_OK;
  });
}

// ---- TimeStampResp ----

bool TimeStampResponse::FromBytes(const uint8_t* p, size_t n) {
  // Reads the status SEQUENCE and then an optional token, again through a temporary so that a
  // refused input changes nothing.
  der::Reader r(p, n), seq, info;
  TimeStampResponse v;
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.EnterSequence(info) || !info.ReadSmallInteger(v.m_status) ||
      v.m_status < 0 || v.m_status > 5)
    return false;
  der::Element e;
  // The status text is carried raw, without a look at the strings inside.
  if (info.PeekTag(der::SequenceTag()) && info.Read(e)) v.m_statusText = e.Raw();
  if (info.PeekTag(der::Universal(der::kBitString))) {
    cms::Bytes bits;
    int unused = 0;
    if (!info.ReadBitString(bits, unused)) return false;
    v.m_failInfo = FailInfoFromBits(bits);
  }
  if (!info.AtEnd()) return false;
  if (!seq.AtEnd()) {
    // Only the token's outer SEQUENCE tag is checked here; its contents are first parsed by
    // GetToken, so a response can decode and its token still be refused.
    if (!seq.Expect(der::SequenceTag(), e) || !seq.AtEnd()) return false;
    v.m_token = e.Raw();
  }
  m_status = v.m_status;
  m_haveStatus = true;
  m_statusText = std::move(v.m_statusText);
  m_failInfo = v.m_failInfo;
  m_token = std::move(v.m_token);
  return true;
}

cms::Bytes TimeStampResponse::ToBytes() const {
  cms::Bytes info = der::EncodeInteger(m_status);
  der::Append(info, m_statusText);
  // Zero means no failure bits, and the field is left out; FailInfoElement needs at least one set
  // bit.
  if (m_failInfo) der::Append(info, FailInfoElement(m_failInfo));
  cms::Bytes content = der::Encode(der::SequenceTag(), info);
  der::Append(content, m_token);
  return der::Encode(der::SequenceTag(), content);
}

DWORD TimeStampResponse::Encode(PKIBlob* out) {
  // A status of 0 is valid, so a separate flag, not the value, tells whether one was set.
  return Guarded([&] { return EncodeObject(*this, m_haveStatus, out); });
}

DWORD TimeStampResponse::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

DWORD TimeStampResponse::GetStatus(DWORD* status, DWORD* failInfo) {
  if (!status) return PKI_E_INVALID_ARG;
  if (!m_haveStatus) return PKI_E_EMPTY;
  *status = (DWORD)m_status;
  if (failInfo) *failInfo = m_failInfo;
  return PKI_OK;
}

DWORD TimeStampResponse::SetStatus(DWORD status, DWORD failInfo) {
  // Accepts the same status range as FromBytes; failure bits may go up to bit 30.
  if (status > 5 || failInfo > 0x7FFFFFFF) return PKI_E_INVALID_ARG;
  m_status = (int64_t)status;
  m_failInfo = failInfo;
  // The old text belonged to the former status, so it goes; the token is left as it is.
  m_statusText.clear();
  m_haveStatus = true;
  return PKI_OK;
}

DWORD TimeStampResponse::GetToken(IPKIContentInfo** token) {
  return Guarded([&]() -> DWORD {
    if (!token) return PKI_E_INVALID_ARG;
    *token = nullptr;
    if (m_token.empty()) return PKI_E_ABSENT;
    // Each call parses a new object from the stored bytes. Ref releases it if parsing fails, and
    // Detach hands the reference to the caller on success.
    Ref<CmsContentInfo> ci(new CmsContentInfo);
    if (!ci->FromBytes(m_token.data(), m_token.size())) return PKI_E_BAD_ENCODING;
    *token = ci.Detach();
    return PKI_OK;
  });
}

DWORD TimeStampResponse::SetToken(IPKIContentInfo* token) {
  return Guarded([&]() -> DWORD {
    // Null removes the token, which makes GetToken answer PKI_E_ABSENT.
    if (!token) {
      m_token.clear();
      return PKI_OK;
    }
    PKIBlob b{0, nullptr};
    // Stores the encoding, not the object: later changes to the caller's token do not show here.
    // If encoding fails, the earlier token stays.
    DWORD r = token->Encode(&b);
    if (r) return r;
    m_token.assign(b.data, b.data + b.length);
    // The blob is freed only after its bytes were copied into m_token.
    FreeLibraryBlob(&b);
    return PKI_OK;
  });
}

}  // namespace asn
