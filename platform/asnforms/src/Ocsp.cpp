/*
 * Builds, reads, signs and verifies OCSP requests and responses in DER. Value structs for a
 * certificate identifier and a single response do their own parsing and encoding; the interface
 * objects wrap copies of them, so editing an object after adding it changes nothing in the
 * message. Decoders collect into locals and store after the last check. A response is built in
 * order: SetResponseStatus with a body, then responder, time and entries, then a signing call,
 * then Encode. Editing the signed part drops the signature, so it must be signed again.
 */
#include "Ocsp.h"

#include <cstring>

#include "CmsCommon.h"
#include "Extensions.h"
#include "KeyInfo.h"
#include "ProviderBridge.h"
#include "Sha1.h"
#include "SignedObject.h"

namespace asn {

namespace {

using der::Bytes;
using der::Element;
using der::Reader;

constexpr const char* kBasicResponse = "1.3.6.1.5.5.7.48.1.1";
constexpr const char* kNonce = "1.3.6.1.5.5.7.48.1.2";
// Bounds both Nonce::SetValue and the stack buffer in NonceOf, so the two have to change together.
constexpr size_t kMaxNonce = 128;

// Ties each hash code of the interface to its OID and its digest size in bytes. Code 1 is served
// by the GOST accessors, 2 to 6 by the SHA ones and 7 to 9 by the DSTU 7564 ones. Those ranges are
// written out as numbers in the accessors and in CertIdValue::Encode, so a new row means checking
// them too.
const struct {
  DWORD code;
  const char* oid;
  DWORD size;
} kCertIdDigests[] = {
    {1, "1.2.804.2.1.1.1.1.2.1", 32},   {2, "1.3.14.3.2.26", 20},
    {3, "2.16.840.1.101.3.4.2.4", 28},  {4, "2.16.840.1.101.3.4.2.1", 32},
    {5, "2.16.840.1.101.3.4.2.2", 48},  {6, "2.16.840.1.101.3.4.2.3", 64},
    {7, "1.2.804.2.1.1.1.1.2.2.1", 32}, {8, "1.2.804.2.1.1.1.1.2.2.2", 48},
    {9, "1.2.804.2.1.1.1.1.2.2.3", 64},
};

// Returns 0 for a code outside the table. Code 0 has no row, which lets CertIdValue use it for "no
// algorithm chosen yet".
DWORD SizeOfCode(DWORD code) {
  for (const auto& d : kCertIdDigests)
    if (d.code == code) return d.size;
  return 0;
}

DWORD CopyHash(const Bytes& h, BYTE* out, DWORD* length) {
  if (!out) return PKI_E_INVALID_ARG;
  // Reached when the algorithm is known but just the other hash of the pair has been set.
  if (h.empty()) return PKI_E_EMPTY;
  memcpy(out, h.data(), h.size());
  if (length) *length = (DWORD)h.size();
  return PKI_OK;
}

// Fractions of a second are dropped because the GeneralizedTime profile of RFC 5280 has none:
// 12:30:15.250 is kept as 12:30:15.
der::Time Generalized(const SYSTEMTIME& st) {
  der::Time t = cms::FromSystemTime(st);
  t.generalized = true;  // RFC 6960 times are GeneralizedTime
  t.millisecond = 0;
  return t;
}

// The nonce extension's value: RFC 8954 wraps the bytes in an OCTET STRING;
// a value that is not one is taken as it stands.
Bytes NonceOfValue(const Bytes& v) {
  Reader r(v.data(), v.size());
  Bytes inner;
  // Both tests are needed, or raw bytes that merely begin like an OCTET STRING would be cut short.
  // 04 02 AA BB yields AA BB, while 04 02 AA BB CC is returned whole.
  if (r.ReadOctetString(inner) && r.AtEnd()) return inner;
  return v;
}

// An empty value means that no nonce has been set. SetValue refuses empty input, so it cannot
// bring an object back to that state.
class Nonce : public RefCounted<IPKIOCSPNonce> {
 public:
  Nonce() = default;
  explicit Nonce(Bytes v) : m_value(std::move(v)) {}
  // Meant for two calls: a null buffer returns the needed size, and the second call copies. With a
  // 16-byte nonce and *length of 8, the call sets *length to 16 and returns PKI_E_BUFFER_TOO_SMALL
  // without touching the buffer.
  DWORD GetValue(BYTE* value, DWORD* length) override {
    if (!length) return PKI_E_INVALID_ARG;
    if (m_value.empty()) return PKI_E_EMPTY;
    if (!value) {
      *length = (DWORD)m_value.size();
      return PKI_OK;
    }
    if (*length < m_value.size()) {
      *length = (DWORD)m_value.size();
      return PKI_E_BUFFER_TOO_SMALL;
    }
    memcpy(value, m_value.data(), m_value.size());
    *length = (DWORD)m_value.size();
    return PKI_OK;
  }
  DWORD SetValue(const BYTE* value, DWORD length) override {
    return Guarded([&]() -> DWORD {
      if (!value || length == 0 || length > kMaxNonce) return PKI_E_INVALID_ARG;
      m_value.assign(value, value + length);
      return PKI_OK;
    });
  }
  const Bytes& Value() const { return m_value; }

 private:
  Bytes m_value;
};

// Reads an object of this library directly and asks a foreign one through GetValue. A null pointer
// or a failing GetValue gives an empty result, which the SetNonce methods report as an error.
Bytes NonceOf(IPKIOCSPNonce* nonce) {
  if (auto* own = dynamic_cast<Nonce*>(nonce)) return own->Value();
  BYTE v[kMaxNonce];
  DWORD n = sizeof v;
  if (!nonce || nonce->GetValue(v, &n) != 0) return Bytes();
  return Bytes(v, v + n);
}

// A certificate identifier under construction: one hash code shared by the issuer name hash and
// key hash, plus the serial number. The parts may be set in any order; whether they are complete
// is checked when the object is put to use, by OcspRequest::AddEntry or through
// OcspResponse::AddSingleResponse.
class SingleRequest : public RefCounted<IPKIOCSPSingleRequestDSTU> {
 public:
  SingleRequest() = default;
  explicit SingleRequest(CertIdValue v) : m_value(std::move(v)) {}

  DWORD GetHashCode(DWORD* code) override {
    if (!code) return PKI_E_INVALID_ARG;
    if (!m_value.code) return PKI_E_EMPTY;
    *code = m_value.code;
    return PKI_OK;
  }
  DWORD GetNameHashGOST(BYTE hash[32]) override { return Get(1, 1, m_value.nameHash, hash, nullptr); }
  DWORD SetNameHashGOST(const BYTE hash[32]) override { return SetNameHash(1, hash); }
  DWORD GetKeyHashGOST(BYTE hash[32]) override { return Get(1, 1, m_value.keyHash, hash, nullptr); }
  DWORD SetKeyHashGOST(const BYTE hash[32]) override { return SetKeyHash(1, hash); }
  DWORD GetNameHashSHA(BYTE* hash, DWORD* length) override { return Get(2, 6, m_value.nameHash, hash, length); }
  DWORD SetNameHashSHA1(const BYTE hash[20]) override { return SetNameHash(2, hash); }
  DWORD GetKeyHashSHA(BYTE* hash, DWORD* length) override { return Get(2, 6, m_value.keyHash, hash, length); }
  DWORD SetKeyHashSHA1(const BYTE hash[20]) override { return SetKeyHash(2, hash); }
  DWORD GetSerialNumber(BYTE serial[20]) override {
    if (!serial) return PKI_E_INVALID_ARG;
    if (!m_value.hasSerial) return PKI_E_EMPTY;
    // The value keeps the content bytes of the INTEGER, which need not fit the fixed 20-byte form
    // of the interface; a serial that cannot be converted gives PKI_E_LONG_FORM.
    return cms::SerialTo20(m_value.serial, serial) ? (DWORD)PKI_OK : (DWORD)PKI_E_LONG_FORM;
  }
  DWORD SetSerialNumber(const BYTE serial[20]) override {
    return Guarded([&]() -> DWORD {
      if (!serial) return PKI_E_INVALID_ARG;
      m_value.serial = cms::SerialFrom20(serial);
      m_value.hasSerial = true;
      return PKI_OK;
    });
  }
  DWORD SetNameHash(DWORD code, const BYTE* hash) override { return Set(code, hash, m_value.nameHash); }
  DWORD SetKeyHash(DWORD code, const BYTE* hash) override { return Set(code, hash, m_value.keyHash); }
  DWORD GetNameHashDSTU7564(BYTE* hash, DWORD* length) override { return Get(7, 9, m_value.nameHash, hash, length); }
  // Narrower than SetNameHash, which takes any code of the table.
  DWORD SetNameHashDSTU7564(DWORD code, const BYTE* hash) override {
    return code >= 7 && code <= 9 ? SetNameHash(code, hash) : (DWORD)PKI_E_INVALID_ARG;
  }
  DWORD GetKeyHashDSTU7564(BYTE* hash, DWORD* length) override { return Get(7, 9, m_value.keyHash, hash, length); }
  DWORD SetKeyHashDSTU7564(DWORD code, const BYTE* hash) override {
    return code >= 7 && code <= 9 ? SetKeyHash(code, hash) : (DWORD)PKI_E_INVALID_ARG;
  }

  const CertIdValue& Value() const { return m_value; }

 private:
  // Answers only when the stored code lies within the accessor's range. A fresh object has code 0,
  // below the ranges used here, so it gives PKI_E_NOT_SUPPORTED and not PKI_E_EMPTY.
  DWORD Get(DWORD low, DWORD high, const Bytes& h, BYTE* out, DWORD* length) {
    if (m_value.code < low || m_value.code > high) return PKI_E_NOT_SUPPORTED;
    return CopyHash(h, out, length);
  }
  // Stores one hash, reading as many bytes from the caller as the code's digest size. For example,
  // a name hash set under code 1 followed by a key hash under code 2 leaves code 2 with the key
  // hash alone; the name hash must then be set again under code 2.
  DWORD Set(DWORD code, const BYTE* hash, Bytes& slot) {
    return Guarded([&]() -> DWORD {
      DWORD size = SizeOfCode(code);
      if (!hash || !size) return PKI_E_INVALID_ARG;
      // A CertID has one algorithm: a hash of another code drops the other one.
      if (m_value.code && m_value.code != code) {
        m_value.nameHash.clear();
        m_value.keyHash.clear();
      }
      m_value.code = code;
      slot.assign(hash, hash + size);
      return PKI_OK;
    });
  }
  CertIdValue m_value;
};

// Gives null for a null pointer and for an object of another implementation; the callers here
// report both as PKI_E_INVALID_ARG. The result points into the object, so they copy the value and
// do not keep the pointer.
const CertIdValue* CertIdOf(IPKIOCSPSingleRequest* id) {
  auto* own = dynamic_cast<SingleRequest*>(id);
  return own ? &own->Value() : nullptr;
}

// The status of one certificate. Status 0 is good, 1 revoked and 2 unknown, which are the tag
// numbers of the CertStatus choice in RFC 6960.
class SingleResponse : public RefCounted<IPKIOCSPSingleResponse> {
 public:
  SingleResponse() = default;
  explicit SingleResponse(SingleResponseValue v) : m_value(std::move(v)) {}

  // Hands out a new object holding a copy, so edits to it take effect here only when it is passed
  // back through SetCertID.
  DWORD GetCertID(IPKIOCSPSingleRequest** id) override {
    return Guarded([&]() -> DWORD {
      if (!id) return PKI_E_INVALID_ARG;
      *id = nullptr;
      if (!m_value.id.code) return PKI_E_EMPTY;
      *id = new SingleRequest(m_value.id);
      return PKI_OK;
    });
  }
  // An incomplete identifier is accepted here; OcspResponse::AddSingleResponse catches it by a
  // trial encoding.
  DWORD SetCertID(IPKIOCSPSingleRequest* id) override {
    return Guarded([&]() -> DWORD {
      const CertIdValue* v = CertIdOf(id);
      if (!v) return PKI_E_INVALID_ARG;
      m_value.id = *v;
      return PKI_OK;
    });
  }
  DWORD GetStatus(DWORD* status) override {
    if (!status) return PKI_E_INVALID_ARG;
    *status = m_value.status;
    return PKI_OK;
  }
  DWORD SetStatus(DWORD status) override {
    if (status > 2) return PKI_E_INVALID_ARG;
    m_value.status = status;
    // A reason belongs to the revoked status alone; -1 stands for "none given" and keeps the field
    // out of the encoding.
    if (status != 1) m_value.reason = -1;
    return PKI_OK;
  }
  DWORD GetThisUpdate(SYSTEMTIME* time) override {
    if (!time) return PKI_E_INVALID_ARG;
    if (!m_value.hasThisUpdate) return PKI_E_EMPTY;
    TimeToSystemTime(m_value.thisUpdate, time);
    return PKI_OK;
  }
  DWORD SetThisUpdate(const SYSTEMTIME* time) override {
    if (!time) return PKI_E_INVALID_ARG;
    m_value.thisUpdate = Generalized(*time);
    m_value.hasThisUpdate = true;
    return PKI_OK;
  }
  DWORD GetNextUpdate(SYSTEMTIME* time) override {
    if (!time) return PKI_E_INVALID_ARG;
    // nextUpdate is optional in the format, so its lack is PKI_E_ABSENT, whereas a missing
    // thisUpdate means an unfinished object and gives PKI_E_EMPTY.
    if (!m_value.hasNextUpdate) return PKI_E_ABSENT;
    TimeToSystemTime(m_value.nextUpdate, time);
    return PKI_OK;
  }
  // A null time removes the field.
  DWORD SetNextUpdate(const SYSTEMTIME* time) override {
    m_value.hasNextUpdate = time != nullptr;
    if (time) m_value.nextUpdate = Generalized(*time);
    return PKI_OK;
  }
  // Either output may be null when the caller does not want it. A revocation without a reason is
  // reported as 0xFFFFFFFF, the value SetRevocation takes for the same case.
  DWORD GetRevocation(SYSTEMTIME* time, DWORD* reason) override {
    if (m_value.status != 1) return PKI_E_ABSENT;
    if (time) TimeToSystemTime(m_value.revocationTime, time);
    if (reason) *reason = m_value.reason < 0 ? 0xFFFFFFFFu : (DWORD)m_value.reason;
    return PKI_OK;
  }
  // Sets the revoked status itself, so no SetStatus call is needed before it. Reasons run from 0
  // to 10 without 7, which RFC 5280 leaves unused; Decode applies the same limits, so what is set
  // here can be read back.
  DWORD SetRevocation(const SYSTEMTIME* time, DWORD reason) override {
    if (!time || (reason != 0xFFFFFFFFu && (reason > 10 || reason == 7))) return PKI_E_INVALID_ARG;
    m_value.status = 1;
    m_value.revocationTime = Generalized(*time);
    m_value.reason = reason == 0xFFFFFFFFu ? -1 : (int)reason;
    return PKI_OK;
  }
  const SingleResponseValue& Value() const { return m_value; }

 private:
  SingleResponseValue m_value;
};

// Turns down a time that was read in another form than GeneralizedTime, such as UTCTime.
bool ReadGeneralizedTime(Reader& r, der::Time& t) { return der::ReadTime(r, t) && t.generalized; }

}  // namespace

DWORD CertIdCodeOfOid(const std::string& oid) {
  for (const auto& d : kCertIdDigests)
    if (oid == d.oid) return d.code;
  return 0;
}

const char* CertIdOidOfCode(DWORD code) {
  for (const auto& d : kCertIdDigests)
    if (d.code == code) return d.oid;
  return nullptr;
}

// Fills a local value and moves it over at the end, so a refused identifier leaves the object
// unchanged. The reader may still have advanced; callers give up on the whole message in that
// case.
bool CertIdValue::Decode(Reader& r) {
  Reader seq, alg;
  CertIdValue v;
  std::string oid;
  Element serialElement;
  if (!r.EnterSequence(seq) || !seq.EnterSequence(alg) || !alg.ReadOid(oid)) return false;
  // The algorithm parameters may be missing or NULL, since peers write both; anything else, or
  // data after the NULL, is refused.
  if (!alg.AtEnd() && (!alg.ReadNull() || !alg.AtEnd())) return false;
  v.code = CertIdCodeOfOid(oid);
  if (!v.code || !seq.ReadOctetString(v.nameHash) || !seq.ReadOctetString(v.keyHash) ||
      !seq.ReadIntegerBytes(serialElement) || !seq.AtEnd())
    return false;
  // Hashes of another length than the algorithm's are refused, never relabelled.
  if (v.nameHash.size() != SizeOfCode(v.code) || v.keyHash.size() != SizeOfCode(v.code)) return false;
  // The content bytes are kept as encoded, with a leading 00 where the sign needs one, so Encode
  // can write the same INTEGER back.
  v.serial.assign(serialElement.content, serialElement.content + serialElement.length);
  v.hasSerial = true;
  *this = std::move(v);
  return true;
}

// Fails on an incomplete value without touching `out`. AddEntry relies on this as its completeness
// test, and SingleResponseValue::Encode passes the failure on.
bool CertIdValue::Encode(Bytes& out) const {
  const char* oid = CertIdOidOfCode(code);
  DWORD size = SizeOfCode(code);
  // The sizes must match the code exactly: code 2 needs two hashes of 20 bytes. Code 0 has no OID
  // and fails here as well.
  if (!oid || nameHash.size() != size || keyHash.size() != size || !hasSerial) return false;
  // SHA algorithms carry NULL parameters, as RFC 6960 peers write them.
  Bytes alg = code >= 2 && code <= 6 ? der::EncodeSequence({der::EncodeOidElement(oid), der::EncodeNull()})
                                     : der::EncodeSequence({der::EncodeOidElement(oid)});
  out = der::EncodeSequence(
      {alg, der::EncodeOctetString(nameHash), der::EncodeOctetString(keyHash),
       der::Encode(der::Universal(der::kInteger), serial)});
  return true;
}

// Reads one SingleResponse in its fixed order: identifier, status, thisUpdate, optional
// nextUpdate, optional extensions. The closing AtEnd test turns a misplaced or unknown field into
// a failure.
bool SingleResponseValue::Decode(Reader& r) {
  Reader seq;
  SingleResponseValue v;
  if (!r.EnterSequence(seq) || !v.id.Decode(seq)) return false;
  Element status;
  if (!seq.Read(status) || status.tag.cls != der::kContext) return false;
  // Good and unknown are implicit NULLs, so they must be primitive and empty: 80 00 is good and 82
  // 00 is unknown. Revoked is constructed, starts with A1 and carries a time.
  if (status.tag.number == 0 || status.tag.number == 2) {
    if (status.tag.constructed || status.length != 0) return false;
    v.status = status.tag.number == 0 ? 0 : 2;
  } else if (status.tag.number == 1 && status.tag.constructed) {
    v.status = 1;
    Reader info(status.content, status.length);
    if (!ReadGeneralizedTime(info, v.revocationTime)) return false;
    Reader reason;
    // The reason is optional. If some other element stands in its place, Enter does not take it
    // and the AtEnd test below refuses it.
    if (info.Enter(der::Context(0, true), reason)) {
      Element e;
      // The length is tested before content[0] is read, since an empty ENUMERATED would have no
      // byte there.
      if (!reason.Expect(der::Universal(der::kEnumerated), e) || !reason.AtEnd() || e.length != 1 ||
          e.content[0] > 10 || e.content[0] == 7)
        return false;
      v.reason = e.content[0];
    }
    if (!info.AtEnd()) return false;
  } else {
    return false;
  }
  if (!ReadGeneralizedTime(seq, v.thisUpdate)) return false;
  v.hasThisUpdate = true;
  Reader next;
  if (seq.Enter(der::Context(0, true), next)) {
    if (!ReadGeneralizedTime(next, v.nextUpdate) || !next.AtEnd()) return false;
    v.hasNextUpdate = true;
  }
  // The list is parsed just to check its form. What is stored is the whole element with its [1]
  // tag, so Encode appends it as it is; wrapping it again would nest the tag twice.
  if (seq.PeekTag(der::Context(1, true))) {
    Element e;
    seq.Read(e);
    Reader x(e.content, e.length);
    std::vector<Extension> exts;
    if (!ReadExtensionList(x, exts) || !x.AtEnd()) return false;
    v.extensions = e.Raw();
  }
  if (!seq.AtEnd()) return false;
  *this = std::move(v);
  return true;
}

// Needs a complete identifier and thisUpdate; otherwise it returns false and leaves `out` alone.
// Decode and this method must agree on the order of the fields.
bool SingleResponseValue::Encode(Bytes& out) const {
  Bytes id_;
  if (!hasThisUpdate || !id.Encode(id_)) return false;
  Bytes status_;
  if (status == 1) {
    std::vector<Bytes> info{der::EncodeTime(revocationTime)};
    // Zero is a real reason code and is written; a negative value leaves the field out.
    if (reason >= 0) {
      uint8_t code = (uint8_t)reason;
      info.push_back(der::Encode(der::Context(0, true), der::Encode(der::Universal(der::kEnumerated), &code, 1)));
    }
    Bytes content;
    for (const auto& b : info) der::Append(content, b);
    status_ = der::Encode(der::Context(1, true), content);
  } else {
    // Status 0 becomes 80 00 and status 2 becomes 82 00, an implicit NULL with no content.
    status_ = der::Encode(der::Context(status == 0 ? 0 : 2, false), nullptr, 0);
  }
  std::vector<Bytes> items{id_, status_, der::EncodeTime(thisUpdate)};
  if (hasNextUpdate) items.push_back(der::Encode(der::Context(0, true), der::EncodeTime(nextUpdate)));
  if (!extensions.empty()) items.push_back(extensions);
  out = der::EncodeSequence(items);
  return true;
}

// ---- request ----

DWORD OcspRequest::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (m_entries.empty()) return PKI_E_EMPTY;
    // The order of the pushes is the order of the encoding: requestor [1], request list,
    // extensions [2].
    std::vector<Bytes> tbs;
    if (m_hasRequestor)
      tbs.push_back(der::Encode(der::Context(1, true), der::Encode(der::Context(4, true), m_requestor.Encode())));
    std::vector<Bytes> list;
    for (const auto& e : m_entries) {
      Bytes id;
      if (!e.Encode(id)) return PKI_E_EMPTY;
      list.push_back(der::EncodeSequence({id}));
    }
    tbs.push_back(der::EncodeSequence(list));
    if (m_hasNonce) {
      // The nonce is put in an OCTET STRING, which NonceOfValue takes off again on reading.
      std::vector<Extension> exts{{kNonce, false, der::EncodeOctetString(m_nonce)}};
      tbs.push_back(der::Encode(der::Context(2, true), EncodeExtensionList(exts)));
    }
    // The inner sequence is the part a signature would cover; the outer one is the request itself.
    Bytes b = der::EncodeSequence({der::EncodeSequence(tbs)});
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

// Replaces the object only after the whole input has been accepted, so a failed decode keeps the
// former request. Entry extensions and a signature are passed over and not stored, so encoding the
// object again does not reproduce them.
DWORD OcspRequest::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    if (!der::ValidateSingle(in->data, in->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
    Reader r(in->data, in->length), req, tbs;
    if (!r.EnterSequence(req) || !req.EnterSequence(tbs)) return PKI_E_BAD_ENCODING;
    Reader version;
    // An explicit version is accepted as long as it is 0.
    if (tbs.Enter(der::Context(0, true), version)) {
      int64_t v = 0;
      if (!version.ReadSmallInteger(v) || v != 0 || !version.AtEnd()) return PKI_E_BAD_ENCODING;
    }
    NameValue requestor;
    bool hasRequestor = false;
    Reader name;
    if (tbs.Enter(der::Context(1, true), name)) {
      Reader dn;
      // Only a directory name is kept; other kinds are read past.
      if (name.Enter(der::Context(4, true), dn)) {
        if (!requestor.Decode(dn) || !dn.AtEnd()) return PKI_E_BAD_ENCODING;
        hasRequestor = true;
      } else {
        GeneralName g;
        if (!ReadGeneralName(name, g)) return PKI_E_BAD_ENCODING;
      }
      if (!name.AtEnd()) return PKI_E_BAD_ENCODING;
    }
    Reader list;
    std::vector<CertIdValue> entries;
    // A request with no entries is refused, in line with Encode, which will not write one.
    if (!tbs.EnterSequence(list) || list.AtEnd()) return PKI_E_BAD_ENCODING;
    while (!list.AtEnd()) {
      Reader one;
      CertIdValue id;
      if (!list.EnterSequence(one) || !id.Decode(one)) return PKI_E_BAD_ENCODING;
      Reader exts;
      if (one.Enter(der::Context(0, true), exts)) {
        std::vector<Extension> x;
        // Extensions of an entry must be well formed even though their values are not used.
        if (!ReadExtensionList(exts, x) || !exts.AtEnd()) return PKI_E_BAD_ENCODING;
      }
      if (!one.AtEnd()) return PKI_E_BAD_ENCODING;
      entries.push_back(std::move(id));
    }
    Bytes nonce;
    bool hasNonce = false;
    Reader extWrap;
    if (tbs.Enter(der::Context(2, true), extWrap)) {
      std::vector<Extension> exts;
      if (!ReadExtensionList(extWrap, exts) || !extWrap.AtEnd()) return PKI_E_BAD_ENCODING;
      for (const auto& x : exts) {
        // Other extensions are ignored. If the nonce occurs more than once, the last one counts,
        // and an empty one is treated as no nonce.
        if (x.oid != kNonce) continue;
        nonce = NonceOfValue(x.value);
        hasNonce = !nonce.empty();
      }
    }
    if (!tbs.AtEnd()) return PKI_E_BAD_ENCODING;
    Element signature;
    // The optional signature follows the request body and is read so that the AtEnd test can still
    // catch trailing data.
    if (req.PeekTag(der::Context(0, true)) && !req.Read(signature)) return PKI_E_BAD_ENCODING;
    if (!req.AtEnd()) return PKI_E_BAD_ENCODING;
    m_entries = std::move(entries);
    m_nonce = std::move(nonce);
    m_hasNonce = hasNonce;
    m_requestor = std::move(requestor);
    m_hasRequestor = hasRequestor;
    return PKI_OK;
  });
}

DWORD OcspRequest::GetEntryCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_entries.size();
  return PKI_OK;
}

// The trial encoding proves that both hashes and the serial are present and of the right size, so
// Encode will not fail later on this entry.
DWORD OcspRequest::AddEntry(IPKIOCSPSingleRequest* entry) {
  return Guarded([&]() -> DWORD {
    const CertIdValue* v = CertIdOf(entry);
    Bytes check;
    if (!v || !v->Encode(check)) return PKI_E_INVALID_ARG;
    m_entries.push_back(*v);
    return PKI_OK;
  });
}

// The result is a copy; changing it does not alter the entry in the request.
DWORD OcspRequest::GetEntry(DWORD index, IPKIOCSPSingleRequest** entry) {
  return Guarded([&]() -> DWORD {
    if (!entry) return PKI_E_INVALID_ARG;
    *entry = nullptr;
    if (index >= m_entries.size()) return PKI_E_INDEX;
    *entry = new SingleRequest(m_entries[index]);
    return PKI_OK;
  });
}

DWORD OcspRequest::GetNonce(IPKIOCSPNonce** nonce) {
  return Guarded([&]() -> DWORD {
    if (!nonce) return PKI_E_INVALID_ARG;
    *nonce = nullptr;
    if (!m_hasNonce) return PKI_E_ABSENT;
    *nonce = new Nonce(m_nonce);
    return PKI_OK;
  });
}

// A null pointer removes the nonce, whereas an object without a value is an error and leaves the
// current nonce in place.
DWORD OcspRequest::SetNonce(IPKIOCSPNonce* nonce) {
  return Guarded([&]() -> DWORD {
    if (!nonce) {
      m_hasNonce = false;
      m_nonce.clear();
      return PKI_OK;
    }
    Bytes v = NonceOf(nonce);
    if (v.empty()) return PKI_E_EMPTY;
    m_nonce = std::move(v);
    m_hasNonce = true;
    return PKI_OK;
  });
}

DWORD OcspRequest::GetRequestorName(LPWSTR text, DWORD* chars) {
  return Guarded([&]() -> DWORD {
    if (!m_hasRequestor) return PKI_E_ABSENT;
    return CopyWide(m_requestor.Text(), text, chars);
  });
}

// Null removes the name. Text is parsed into a local first, so text that does not parse keeps the
// current name.
DWORD OcspRequest::SetRequestorName(LPCWSTR text) {
  return Guarded([&]() -> DWORD {
    if (!text) {
      m_hasRequestor = false;
      return PKI_OK;
    }
    NameValue n;
    if (!n.ParseText(text)) return PKI_E_INVALID_ARG;
    m_requestor = std::move(n);
    m_hasRequestor = true;
    return PKI_OK;
  });
}

// ---- response ----

void OcspResponse::Changed() {
  m_tbs.clear();
  m_signature.clear();
}

// The common gate of the methods that need a basic response. PKI_E_EMPTY means that neither Decode
// nor SetResponseStatus has succeeded yet; PKI_E_ABSENT means a response of status alone, such as
// an error reply.
DWORD OcspResponse::Body() const {
  if (!m_ready) return PKI_E_EMPTY;
  return m_body ? (DWORD)PKI_OK : (DWORD)PKI_E_ABSENT;
}

// Gives the bytes the signature covers. After Decode or signing it returns the kept bytes, so
// verification runs over exactly what was received or signed and not over a new encoding that
// might differ. Otherwise it builds them from the fields.
Bytes OcspResponse::Tbs() const {
  if (!m_tbs.empty()) return m_tbs;
  std::vector<Bytes> items;
  if (m_byName)
    items.push_back(der::Encode(der::Context(1, true), m_responderName.Encode()));
  else
    items.push_back(der::Encode(der::Context(2, true), der::EncodeOctetString(m_responderKey)));
  items.push_back(der::EncodeTime(m_producedAt));
  std::vector<Bytes> list;
  for (const auto& s : m_responses) {
    Bytes one;
    // AddSingleResponse and Decode let in complete entries alone, so no entry is expected to be
    // passed over here.
    if (s.Encode(one)) list.push_back(std::move(one));
  }
  items.push_back(der::EncodeSequence(list));
  if (!m_extensions.empty()) items.push_back(der::Encode(der::Context(1, true), EncodeExtensionList(m_extensions)));
  return der::EncodeSequence(items);
}

// Writes the status, and for a response with a body the signed basic response as well. A
// status-only response needs no signature.
DWORD OcspResponse::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (!m_ready) return PKI_E_EMPTY;
    // Decode and SetResponseStatus keep the status at 6 or below, so it fits one byte.
    uint8_t status = (uint8_t)m_status;
    std::vector<Bytes> items{der::Encode(der::Universal(der::kEnumerated), &status, 1)};
    if (m_body) {
      if (m_signature.empty()) return PKI_E_EMPTY;  // a basic response is always signed
      std::vector<Bytes> basic{Tbs(), m_signatureAlgorithm,
                               der::EncodeBitString(m_signature.data(), m_signature.size(), 0)};
      if (!m_certificates.empty())
        basic.push_back(der::Encode(der::Context(0, true), der::EncodeSequence(m_certificates)));
      // The basic response is encoded on its own and carried as the content of an OCTET STRING
      // next to its type OID, so Decode needs a second reader for it.
      Bytes response = der::EncodeSequence(
          {der::EncodeOidElement(kBasicResponse), der::EncodeOctetString(der::EncodeSequence(basic))});
      items.push_back(der::Encode(der::Context(0, true), response));
    }
    Bytes b = der::EncodeSequence(items);
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

// Reads into a fresh field set and swaps it in at the end, so a refused response keeps the former
// state. No signature is checked here; that takes one of the verifying methods and a key.
DWORD OcspResponse::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    if (!der::ValidateSingle(in->data, in->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
    Reader r(in->data, in->length), top;
    Element status;
    // Status values run from 0 to 6 without 4, which RFC 6960 does not use.
    if (!r.EnterSequence(top) || !top.Expect(der::Universal(der::kEnumerated), status) || status.length != 1 ||
        status.content[0] > 6 || status.content[0] == 4)
      return PKI_E_BAD_ENCODING;
    // Starting from fresh fields keeps remains of an earlier response, such as its certificates,
    // out of the new one.
    OcspResponseFields v;
    v.m_ready = true;
    v.m_status = status.content[0];
    Reader bytesWrap;
    if (top.Enter(der::Context(0, true), bytesWrap)) {
      Reader rb;
      std::string type;
      Bytes octets;
      if (!bytesWrap.EnterSequence(rb) || !bytesWrap.AtEnd() || !rb.ReadOid(type) || !rb.ReadOctetString(octets) ||
          !rb.AtEnd())
        return PKI_E_BAD_ENCODING;
      // A body belongs to status 0 alone, and just the basic type is understood. Both cases are
      // PKI_E_NOT_SUPPORTED, to tell them from broken DER.
      if (type != kBasicResponse || v.m_status != 0) return PKI_E_NOT_SUPPORTED;
      v.m_body = true;
      Reader br(octets.data(), octets.size()), basic, tbs;
      Element tbsElement, alg;
      if (!br.EnterSequence(basic) || !br.AtEnd() || !basic.Expect(der::SequenceTag(), tbsElement))
        return PKI_E_BAD_ENCODING;
      // Kept with tag and length, because the signature covers the whole element. Tbs returns
      // these bytes to the verifying methods.
      v.m_tbs = tbsElement.Raw();
      tbs = Reader(tbsElement);
      Reader version;
      if (tbs.Enter(der::Context(0, true), version)) {
        int64_t n = 0;
        if (!version.ReadSmallInteger(n) || n != 0 || !version.AtEnd()) return PKI_E_BAD_ENCODING;
      }
      Reader id;
      if (tbs.Enter(der::Context(1, true), id)) {
        if (!v.m_responderName.Decode(id) || !id.AtEnd()) return PKI_E_BAD_ENCODING;
        v.m_byName = true;
      } else if (tbs.Enter(der::Context(2, true), id)) {
        // The upper bound lets GetResponderKeyHashNational copy the value into its 32-byte output.
        if (!id.ReadOctetString(v.m_responderKey) || !id.AtEnd() || v.m_responderKey.empty() ||
            v.m_responderKey.size() > 32)
          return PKI_E_BAD_ENCODING;
        v.m_byName = false;
      } else {
        return PKI_E_BAD_ENCODING;
      }
      if (!ReadGeneralizedTime(tbs, v.m_producedAt)) return PKI_E_BAD_ENCODING;
      Reader list;
      if (!tbs.EnterSequence(list)) return PKI_E_BAD_ENCODING;
      // Unlike the request list, this one may be empty.
      while (!list.AtEnd()) {
        SingleResponseValue s;
        if (!s.Decode(list)) return PKI_E_BAD_ENCODING;
        v.m_responses.push_back(std::move(s));
      }
      Reader extWrap;
      if (tbs.Enter(der::Context(1, true), extWrap)) {
        if (!ReadExtensionList(extWrap, v.m_extensions) || !extWrap.AtEnd()) return PKI_E_BAD_ENCODING;
      }
      if (!tbs.AtEnd()) return PKI_E_BAD_ENCODING;
      if (!basic.Expect(der::SequenceTag(), alg)) return PKI_E_BAD_ENCODING;
      // The whole algorithm element is kept, parameters included, for verification and for writing
      // it back; the OID is pulled out separately to tell the kind of signature.
      v.m_signatureAlgorithm = alg.Raw();
      Reader algReader(alg.content, alg.length);
      int unused = 0;
      // Signatures are whole bytes, so a bit string with unused bits is refused.
      if (!algReader.ReadOid(v.m_signatureOid) || !basic.ReadBitString(v.m_signature, unused) || unused != 0)
        return PKI_E_BAD_ENCODING;
      Reader certsWrap;
      if (basic.Enter(der::Context(0, true), certsWrap)) {
        Reader certs;
        if (!certsWrap.EnterSequence(certs) || !certsWrap.AtEnd()) return PKI_E_BAD_ENCODING;
        while (!certs.AtEnd()) {
          Element c;
          // Just the outer SEQUENCE is checked here. Certificates stay encoded, and GetCertificate
          // works from those bytes.
          if (!certs.Expect(der::SequenceTag(), c)) return PKI_E_BAD_ENCODING;
          v.m_certificates.push_back(c.Raw());
        }
      }
      if (!basic.AtEnd()) return PKI_E_BAD_ENCODING;
    }
    if (!top.AtEnd()) return PKI_E_BAD_ENCODING;
    // Assigns the field part alone, so the reference count of the object is not touched.
    static_cast<OcspResponseFields&>(*this) = std::move(v);
    return PKI_OK;
  });
}

// Starts a new response and discards what the object held, signature and certificates included, so
// it has to come before the other setters. SetResponseStatus(0, TRUE) opens a basic response;
// SetResponseStatus(1, FALSE) gives a bare error reply, and status 1 with a body is refused.
DWORD OcspResponse::SetResponseStatus(DWORD status, BOOL body) {
  return Guarded([&]() -> DWORD {
    if (status > 6 || status == 4 || (body && status != 0)) return PKI_E_INVALID_ARG;
    OcspResponseFields fresh;
    fresh.m_ready = true;
    fresh.m_status = status;
    fresh.m_body = body != FALSE;
    static_cast<OcspResponseFields&>(*this) = std::move(fresh);
    return PKI_OK;
  });
}

// The shared frame of the signing methods: it checks that the responder and the production time
// are set, lets `sign` fill a SignatureValue, and stores the result after success. A failed
// signing therefore leaves an earlier signature and its bytes in place.
template <class F>
DWORD OcspResponse::Sign(F sign) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    if (m_producedAt.year == 0 || (m_byName && m_responderName.Empty()) || (!m_byName && m_responderKey.empty()))
      return PKI_E_EMPTY;
    // Built once and later moved into m_tbs, so the bytes kept for Encode and verification are the
    // very bytes that were signed.
    Bytes tbs = Tbs();
    SignatureValue s;
    // The callback ignores its argument because the signed part of an OCSP response does not name
    // the signature algorithm, so the bytes are the same for any algorithm.
    r = sign([&](const Bytes&) { return tbs; }, s);
    if (r) return r;
    m_tbs = std::move(tbs);
    m_signatureAlgorithm = s.algorithm;
    m_signatureOid = s.oid;
    m_signature = std::move(s.bits);
    return PKI_OK;
  });
}

DWORD OcspResponse::SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return Sign([&](const SignedPart& tbs, SignatureValue& s) { return SignNationalOver(tbs, key, length, parameters, s); });
}

// Codes 7 to 9 select the digest; the signer is given its size and not the code.
DWORD OcspResponse::SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD code) {
  if (code < 7 || code > 9) return PKI_E_INVALID_ARG;
  return Sign([&](const SignedPart& tbs, SignatureValue& s) {
    return SignNationalOver(tbs, key, length, parameters, s, bridge::HashSizeOfCode(code));
  });
}

// Tells which DSTU 7564 digest a national signature uses. Another kind of signature yields 0 and a
// different digest a code outside 7 to 9, and both are reported as PKI_E_ABSENT.
DWORD OcspResponse::GetDSTU7564Code(DWORD* code) {
  if (!code) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  if (m_signature.empty()) return PKI_E_EMPTY;
  DWORD c = SignatureKindOfAlgorithm(m_signatureOid) == PKI_KEY_NATIONAL
                ? Certificate::DigestCodeOfSignature(m_signatureAlgorithm)
                : 0;
  if (c < 7 || c > 9) return PKI_E_ABSENT;
  *code = c;
  return PKI_OK;
}

DWORD OcspResponse::SignRSA(const BYTE* key, const uint32_t record[2]) {
  return Sign([&](const SignedPart& tbs, SignatureValue& s) { return SignRSAOver(tbs, key, record, s); });
}

DWORD OcspResponse::SignECDSA(const BYTE* key, DWORD length, const BYTE* domain, DWORD bits) {
  return Sign([&](const SignedPart& tbs, SignatureValue& s) { return SignECDSAOver(tbs, key, length, domain, bits, s); });
}

// The signature and the kept bytes are set and cleared together, so once a signature is present
// Tbs returns the stored bytes. VerifyRSA and VerifyECDSA follow the same steps.
DWORD OcspResponse::VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    if (m_signature.empty()) return PKI_E_EMPTY;
    return VerifyNationalOver(Tbs(), m_signatureAlgorithm, m_signatureOid, m_signature, key, length, parameters);
  });
}

DWORD OcspResponse::VerifyRSA(const BYTE* key, DWORD length) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    if (m_signature.empty()) return PKI_E_EMPTY;
    return VerifyRSAOver(Tbs(), m_signatureAlgorithm, m_signatureOid, m_signature, key, length);
  });
}

DWORD OcspResponse::VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    if (m_signature.empty()) return PKI_E_EMPTY;
    return VerifyECDSAOver(Tbs(), m_signatureAlgorithm, m_signatureOid, m_signature, key, length, domain);
  });
}

// Copies the value after a trial encoding has shown it to be complete. The check comes before
// Changed, so a refused entry does not cost the response its signature.
DWORD OcspResponse::AddSingleResponse(IPKIOCSPSingleResponse* response) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    auto* own = dynamic_cast<SingleResponse*>(response);
    Bytes check;
    if (!own || !own->Value().Encode(check)) return PKI_E_INVALID_ARG;
    Changed();
    m_responses.push_back(own->Value());
    return PKI_OK;
  });
}

DWORD OcspResponse::GetResponseType(DWORD* type) {
  if (!type) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  *type = 1;
  return PKI_OK;
}

DWORD OcspResponse::GetSingleResponseCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  *count = (DWORD)m_responses.size();
  return PKI_OK;
}

// Returns a copy, so edits to it do not reach the signed response.
DWORD OcspResponse::GetSingleResponse(DWORD index, IPKIOCSPSingleResponse** response) {
  return Guarded([&]() -> DWORD {
    if (!response) return PKI_E_INVALID_ARG;
    *response = nullptr;
    DWORD r = Body();
    if (r) return r;
    if (index >= m_responses.size()) return PKI_E_INDEX;
    *response = new SingleResponse(m_responses[index]);
    return PKI_OK;
  });
}

DWORD OcspResponse::GetResponseStatus(DWORD* status) {
  if (!status) return PKI_E_INVALID_ARG;
  if (!m_ready) return PKI_E_EMPTY;
  *status = m_status;
  return PKI_OK;
}

DWORD OcspResponse::HasResponseBytes(BOOL* present) {
  if (!present) return PKI_E_INVALID_ARG;
  if (!m_ready) return PKI_E_EMPTY;
  *present = m_body ? TRUE : FALSE;
  return PKI_OK;
}

// 1 means by name and 2 by key hash, matching the tags [1] and [2] of the encoding.
DWORD OcspResponse::GetResponderIdKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  *kind = m_byName ? 1 : 2;
  return PKI_OK;
}

DWORD OcspResponse::GetResponderName(LPWSTR text, DWORD* chars) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    if (!m_byName) return PKI_E_ABSENT;
    return CopyWide(m_responderName.Text(), text, chars);
  });
}

// The text is parsed before Changed is called, so bad text leaves the signature valid. Success
// also switches the responder from key hash to name.
DWORD OcspResponse::SetResponderName(LPCWSTR text) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    NameValue n;
    if (!text || !n.ParseText(text)) return PKI_E_INVALID_ARG;
    Changed();
    m_responderName = std::move(n);
    m_byName = true;
    return PKI_OK;
  });
}

// Takes name objects made by this library; ValueOf gives null for others.
DWORD OcspResponse::SetResponderNameObject(IPKIName* name) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    const NameValue* v = Name::ValueOf(name);
    if (!v) return PKI_E_INVALID_ARG;
    Changed();
    m_responderName = *v;
    m_byName = true;
    return PKI_OK;
  });
}

// The length is not reported: a 20-byte hash fills bytes 0 to 19 and leaves 20 to 31 zero.
// GetResponderKeyHash differs in accepting nothing but 20 bytes.
DWORD OcspResponse::GetResponderKeyHashNational(BYTE hash[32]) {
  if (!hash) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  if (m_byName) return PKI_E_ABSENT;
  memset(hash, 0, 32);
  memcpy(hash, m_responderKey.data(), m_responderKey.size());
  return PKI_OK;
}

DWORD OcspResponse::GetResponderKeyHash(BYTE hash[32]) {
  if (!hash) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  if (m_byName) return PKI_E_ABSENT;
  if (m_responderKey.size() != 20) return PKI_E_NOT_SUPPORTED;  // RFC 6960: SHA-1 of the key
  memset(hash, 0, 32);
  memcpy(hash, m_responderKey.data(), 20);
  return PKI_OK;
}

DWORD OcspResponse::GetProducedAt(SYSTEMTIME* time) {
  if (!time) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  // Year 0 marks a time that has not been set; Sign uses the same test.
  if (m_producedAt.year == 0) return PKI_E_EMPTY;
  TimeToSystemTime(m_producedAt, time);
  return PKI_OK;
}

DWORD OcspResponse::SetProducedAt(const SYSTEMTIME* time) {
  if (!time) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  Changed();
  m_producedAt = Generalized(*time);
  return PKI_OK;
}

DWORD OcspResponse::GetCertificateCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  *count = (DWORD)m_certificates.size();
  return PKI_OK;
}

DWORD OcspResponse::GetCertificate(DWORD index, IPKICertificate** certificate) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    return cms::CertificateAt(m_certificates, index, certificate);
  });
}

// Encodes through the interface and keeps a copy of the bytes. Changed is not called, so a
// certificate can be added before or after signing.
DWORD OcspResponse::AddCertificate(IPKICertificate* certificate) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    if (!certificate) return PKI_E_INVALID_ARG;
    PKIBlob b = {0, nullptr};
    r = certificate->Encode(&b);
    if (r) return r;
    Bytes der(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    // The certificates are outside the signed part.
    m_certificates.push_back(std::move(der));
    return PKI_OK;
  });
}

// The value must be one complete DER element. A second extension with the same OID is refused, so
// an existing nonce is replaced through SetNonce and not here.
DWORD OcspResponse::AddExtension(LPCSTR oid, BOOL critical, const PKIBlob* value) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    Bytes content;
    // EncodeOid serves as a check of the OID text; its output is not used.
    if (!oid || !value || !value->data || !der::EncodeOid(oid, content)) return PKI_E_INVALID_ARG;
    if (!der::ValidateSingle(value->data, value->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
    for (const auto& x : m_extensions)
      if (x.oid == oid) return PKI_E_INVALID_ARG;
    Changed();
    m_extensions.push_back({oid, critical != FALSE, Bytes(value->data, value->data + value->length)});
    return PKI_OK;
  });
}

DWORD OcspResponse::GetSignatureKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  DWORD r = Body();
  if (r) return r;
  DWORD k = SignatureKindOfAlgorithm(m_signatureOid);
  if (!k) return PKI_E_NOT_SUPPORTED;
  *kind = k;
  return PKI_OK;
}

// Searches the extensions for the first nonce. One that is present but empty is PKI_E_BAD_ENCODING
// here, whereas a request treats it as missing.
DWORD OcspResponse::GetNonce(IPKIOCSPNonce** nonce) {
  return Guarded([&]() -> DWORD {
    if (!nonce) return PKI_E_INVALID_ARG;
    *nonce = nullptr;
    DWORD r = Body();
    if (r) return r;
    for (const auto& x : m_extensions) {
      if (x.oid != kNonce) continue;
      Bytes v = NonceOfValue(x.value);
      if (v.empty()) return PKI_E_BAD_ENCODING;
      *nonce = new Nonce(std::move(v));
      return PKI_OK;
    }
    return PKI_E_ABSENT;
  });
}

// Null is an error here, unlike in the request, where it removes the nonce.
DWORD OcspResponse::SetNonce(IPKIOCSPNonce* nonce) {
  return Guarded([&]() -> DWORD {
    DWORD r = Body();
    if (r) return r;
    Bytes v = NonceOf(nonce);
    if (v.empty()) return PKI_E_INVALID_ARG;
    Changed();
    // Replacing the value in place keeps a single nonce, with its position and critical flag
    // unchanged.
    for (auto& x : m_extensions) {
      if (x.oid == kNonce) {
        x.value = der::EncodeOctetString(v);
        return PKI_OK;
      }
    }
    m_extensions.push_back({kNonce, false, der::EncodeOctetString(v)});
    return PKI_OK;
  });
}

// The new object carries one reference, which obj takes over. A successful query adds the caller's
// own, and an unsupported interface makes obj free the object on return.
DWORD CreateOcspObject(DWORD classId, DWORD iid, void** out) {
  IPKIUnknown* p = nullptr;
  switch (classId) {
    case PKI_CLASS_OCSP_REQUEST: p = new OcspRequest; break;
    case PKI_CLASS_OCSP_SINGLE_REQUEST: p = new SingleRequest; break;
    case PKI_CLASS_OCSP_NONCE: p = new Nonce; break;
    case PKI_CLASS_OCSP_RESPONSE: p = new OcspResponse; break;
    case PKI_CLASS_OCSP_SINGLE_RESPONSE: p = new SingleResponse; break;
    default: return PKI_E_NOT_SUPPORTED;
  }
  Ref<IPKIUnknown> obj(p);
  return obj->QueryInterface(iid, out);
}

}  // namespace asn
