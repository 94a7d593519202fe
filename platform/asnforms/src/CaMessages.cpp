/*
 * Builds, reads, signs and checks DER messages about certificate validation: a request, its
 * response, and a signed certificate status request. The first two keep their fields as encoded
 * elements; setters check a blob's outer shape and store the bytes, and Encode joins them in wire
 * order. Each Decode parses into locals and moves them into the object at the end, so refused
 * input leaves the old contents. A response is either an error notice or certificate information,
 * and setting one drops the other. In the status request, setters drop the signature, so signing
 * comes last.
 */
#include "CaMessages.h"

#include <cstring>

#include "Name.h"
#include "SignedObject.h"

namespace asn {

namespace {

using cms::Bytes;
using der::Element;
using der::Reader;

// One whole DER element, accepted by `fits`; an empty blob clears when
// `optional`.
DWORD TakeElement(const PKIBlob* value, bool optional, bool (*fits)(const Element&), Bytes& out) {
  // A null data pointer is accepted only with length 0, which counts as an empty blob.
  if (!value || (!value->data && value->length)) return PKI_E_INVALID_ARG;
  if (!value->length) {
    if (!optional) return PKI_E_INVALID_ARG;
    out.clear();
    return PKI_OK;
  }
  // Checks the whole blob, nested elements and trailing bytes included; fits then looks only at
  // the outer element.
  if (!der::ValidateSingle(value->data, (size_t)value->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
  Reader r(value->data, (size_t)value->length);
  Element e;
  if (!r.Read(e) || (fits && !fits(e))) return PKI_E_BAD_ENCODING;
  // The only write of new content, reached after all checks. Setters pass a member directly as out
  // and rely on it staying unchanged when the value is refused.
  out.assign(value->data, value->data + value->length);
  return PKI_OK;
}

DWORD Give(const Bytes& b, PKIBlob* out) {
  // A null output means the caller does not want this part. Getters for which the output is
  // mandatory test for null before calling.
  if (!out) return PKI_OK;
  *out = PKIBlob{0, nullptr};
  // An unset field is reported as success with an empty blob, not as an error.
  return b.empty() ? PKI_OK : BlobFromBytes(b.data(), b.size(), out);
}

// Two outputs, or neither: the first is freed when the second fails.
DWORD GivePair(const Bytes& a, PKIBlob* outA, const Bytes& b, PKIBlob* outB) {
  DWORD r = Give(a, outA);
  if (r) return r;
  r = Give(b, outB);
  // outA may be null when only the second part was wanted, and then there is nothing to free.
  if (r && outA) FreeLibraryBlob(outA);
  return r;
}

bool IsSequence(const Element& e) { return e.tag == der::SequenceTag(); }
bool IsInteger(const Element& e) { return e.tag == der::Universal(der::kInteger); }
// Data ::= CHOICE { message OCTET STRING, messageImprint DigestInfo,
//   certs SEQUENCE OF TargetEtcChain }.
bool IsRequestData(const Element& e) { return e.tag == der::Universal(der::kOctetString) || IsSequence(e); }
// DVCSTime ::= CHOICE { GeneralizedTime, timeStampToken ContentInfo }.
bool IsResponseTime(const Element& e) { return e.tag == der::Universal(der::kGeneralizedTime) || IsSequence(e); }
bool AnyElement(const Element&) { return true; }

// [n] IMPLICIT of a SEQUENCE: the same content under a context tag, and back.
Bytes Retag(const Bytes& element, const der::Tag& tag) {
  // The read result is not tested, so element must already hold one well-formed element. The
  // stored fields passed here do, since TakeElement or Decode checked them.
  Reader r(element.data(), element.size());
  Element e;
  r.Read(e);
  return der::Encode(tag, e.content, e.length);
}
// An absent optional field counts as success and leaves out as it was; false means the tag was
// there but the element could not be read. The result is stored with a SEQUENCE tag, the form the
// setters also require: A0 03 02 01 05 becomes 30 03 02 01 05.
bool ReadImplicitSequence(Reader& r, uint32_t number, Bytes& out) {
  if (!r.PeekTag(der::Context(number, true))) return true;
  Element e;
  if (!r.Read(e)) return false;
  out = der::Encode(der::SequenceTag(), e.content, e.length);
  return true;
}

// Variadic because the preprocessor splits a braced body at commas outside parentheses, such as
// the one in {m_info, m_data}; __VA_ARGS__ joins the pieces again.
#define DVCS_GUARD(...) Guarded([&]() -> DWORD __VA_ARGS__)

}  // namespace

// ---- DVCSRequest -----------------------------------------------------------

DWORD DVCSRequest::Encode(PKIBlob* out) {
  // Information and data are mandatory, while the transaction is written only if there is one. The
  // parts are already encoded, so they are only wrapped in the outer SEQUENCE.
  return DVCS_GUARD({
    if (!out) return PKI_E_INVALID_ARG;
    if (m_info.empty() || m_data.empty()) return PKI_E_EMPTY;
    std::vector<Bytes> parts = {m_info, m_data};
    if (!m_transaction.empty()) parts.push_back(m_transaction);
    Bytes b = der::EncodeSequence(parts);
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD DVCSRequest::Decode(const PKIBlob* in) {
  return DVCS_GUARD({
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    Reader outer(in->data, (size_t)in->length), r;
    Element info, data, transaction;
    if (!outer.EnterSequence(r) || !outer.AtEnd() || !r.Read(info) || !IsSequence(info) || !r.Read(data) ||
        !IsRequestData(data))
      return PKI_E_BAD_ENCODING;
    Bytes tail;
    if (!r.AtEnd()) {
      // The third element may have any tag, but nothing may follow it.
      if (!r.Read(transaction) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
      // Kept with its own tag, so Encode can write it back as it came. Without a third element
      // tail stays empty, which clears a transaction left from an earlier message.
      tail = transaction.Raw();
    }
    m_info = info.Raw();
    m_data = data.Raw();
    m_transaction = std::move(tail);
    return PKI_OK;
  });
}

DWORD DVCSRequest::GetRequestInformation(PKIBlob* value) {
  return DVCS_GUARD({ return value ? Give(m_info, value) : PKI_E_INVALID_ARG; });
}
DWORD DVCSRequest::SetRequestInformation(const PKIBlob* value) {
  // m_info is handed over as the target itself, which works because TakeElement leaves it alone on
  // failure. An empty blob is refused, so a field once set can be replaced but not cleared here.
  return DVCS_GUARD({ return TakeElement(value, false, IsSequence, m_info); });
}
DWORD DVCSRequest::GetData(PKIBlob* value) {
  return DVCS_GUARD({ return value ? Give(m_data, value) : PKI_E_INVALID_ARG; });
}
DWORD DVCSRequest::SetData(const PKIBlob* value) {
  return DVCS_GUARD({ return TakeElement(value, false, IsRequestData, m_data); });
}

// ---- DVCSResponse ----------------------------------------------------------
//   DVCSResponse ::= CHOICE { dvCertInfo DVCSCertInfo,
//                             dvErrorNote [0] DVCSErrorNotice }   (implicit tags)

DWORD DVCSResponse::Encode(PKIBlob* out) {
  return DVCS_GUARD({
    if (!out) return PKI_E_INVALID_ARG;
    Bytes b;
    if (m_error) {
      if (m_errorStatus.empty()) return PKI_E_EMPTY;
      // The [0] tag takes the place of the SEQUENCE header, so the two parts are joined without
      // one. A status of 30 03 02 01 02 with no transaction gives A0 05 30 03 02 01 02.
      Bytes content = m_errorStatus;
      der::Append(content, m_errorTransaction);
      b = der::Encode(der::Context(0, true), content);
    } else {
      // These four are mandatory. The other fields are left out when empty.
      if (m_info.empty() || m_imprint.empty() || m_serial.empty() || m_time.empty()) return PKI_E_EMPTY;
      std::vector<Bytes> parts;
      if (!m_version.empty()) parts.push_back(m_version);
      for (const Bytes* p : {&m_info, &m_imprint, &m_serial, &m_time}) parts.push_back(*p);
      // Status and policy are stored as SEQUENCEs and get their context tags only here, undoing
      // ReadImplicitSequence.
      if (!m_status.empty()) parts.push_back(Retag(m_status, der::Context(0, true)));
      if (!m_policy.empty()) parts.push_back(Retag(m_policy, der::Context(1, true)));
      // Written as it stands, because Decode stored it with its [2] tag still on.
      if (!m_reqSignature.empty()) parts.push_back(m_reqSignature);
      if (!m_items.empty()) {
        std::vector<Bytes> chains;
        for (const auto& item : m_items) {
          std::vector<Bytes> one = {item.target};
          if (!item.chain.empty()) one.push_back(item.chain);
          chains.push_back(der::EncodeSequence(one));
        }
        parts.push_back(der::Encode(der::Context(3, true), der::EncodeSequence(chains)));
      }
      if (!m_extensions.empty()) parts.push_back(m_extensions);
      b = der::EncodeSequence(parts);
    }
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

// Everything is read into v and moved over once the whole message has been accepted. Fields of the
// arm that was not read are empty in v, so moving them also wipes what the object held before. A
// new field must be added to the moves at the end, or its decoded value is lost.
DWORD DVCSResponse::Decode(const PKIBlob* in) {
  return DVCS_GUARD({
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    Reader outer(in->data, (size_t)in->length), r;
    DVCSResponse v;
    if (outer.Enter(der::Context(0, true), r)) {
      Element status, transaction;
      // Nothing may follow the [0] element, and the status must come first in it.
      if (!outer.AtEnd() || !r.Read(status) || !IsSequence(status)) return PKI_E_BAD_ENCODING;
      v.m_error = true;
      v.m_errorStatus = status.Raw();
      if (!r.AtEnd()) {
        if (!r.Read(transaction) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
        v.m_errorTransaction = transaction.Raw();
      }
    } else {
      if (!outer.EnterSequence(r) || !outer.AtEnd()) return PKI_E_BAD_ENCODING;
      Element e;
      // The version is optional and is recognised by its tag alone: the request information that
      // would otherwise stand here is a SEQUENCE, not an INTEGER.
      if (r.PeekTag(der::Universal(der::kInteger))) {
        if (!r.Read(e)) return PKI_E_BAD_ENCODING;
        v.m_version = e.Raw();
      }
      if (!r.Read(e) || !IsSequence(e)) return PKI_E_BAD_ENCODING;
      v.m_info = e.Raw();
      if (!r.Read(e) || !IsSequence(e)) return PKI_E_BAD_ENCODING;
      v.m_imprint = e.Raw();
      if (!r.Read(e) || !IsInteger(e)) return PKI_E_BAD_ENCODING;
      v.m_serial = e.Raw();
      if (!r.Read(e) || !IsResponseTime(e)) return PKI_E_BAD_ENCODING;
      v.m_time = e.Raw();
      // Both are optional but must come in this order, because each call looks only at the next
      // element.
      if (!ReadImplicitSequence(r, 0, v.m_status) || !ReadImplicitSequence(r, 1, v.m_policy))
        return PKI_E_BAD_ENCODING;
      if (r.PeekTag(der::Context(2, true))) {
        if (!r.Read(e)) return PKI_E_BAD_ENCODING;
        v.m_reqSignature = e.Raw();
      }
      Reader certs, list;
      if (r.Enter(der::Context(3, true), certs)) {
        // A list that is present must have at least one item. This agrees with Encode, which
        // leaves the list out when there are none.
        if (!certs.EnterSequence(list) || !certs.AtEnd() || list.AtEnd()) return PKI_E_BAD_ENCODING;
        while (!list.AtEnd()) {
          Reader chain;
          Element target, rest;
          if (!list.EnterSequence(chain) || !chain.Read(target)) return PKI_E_BAD_ENCODING;
          Item item{target.Raw(), {}};
          // Only a SEQUENCE is taken as the chain; anything else stays unread and is turned down
          // by the end check below.
          if (chain.PeekTag(der::SequenceTag())) {
            if (!chain.Read(rest)) return PKI_E_BAD_ENCODING;
            item.chain = rest.Raw();
          }
          // pathProcInput is not carried by the items.
          if (!chain.AtEnd()) return PKI_E_NOT_SUPPORTED;
          v.m_items.push_back(std::move(item));
        }
      }
      if (!r.AtEnd()) {
        // Whatever was not consumed above ends up here, so misplaced fields are refused too. With
        // [1] before [0], the [1] is read as the policy, and the [0] then fails for not being a
        // SEQUENCE.
        if (!r.Read(e) || !IsSequence(e) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
        v.m_extensions = e.Raw();
      }
    }
    m_error = v.m_error;
    m_errorStatus = std::move(v.m_errorStatus);
    m_errorTransaction = std::move(v.m_errorTransaction);
    m_version = std::move(v.m_version);
    m_info = std::move(v.m_info);
    m_imprint = std::move(v.m_imprint);
    m_serial = std::move(v.m_serial);
    m_time = std::move(v.m_time);
    m_status = std::move(v.m_status);
    m_policy = std::move(v.m_policy);
    m_reqSignature = std::move(v.m_reqSignature);
    m_extensions = std::move(v.m_extensions);
    m_items = std::move(v.m_items);
    return PKI_OK;
  });
}

// Returns to an empty certificate information response. Each stored field must be listed here, or
// its old value would survive a switch between the two arms.
void DVCSResponse::Reset() {
  m_error = false;
  for (Bytes* b : {&m_errorStatus, &m_errorTransaction, &m_version, &m_info, &m_imprint, &m_serial, &m_time,
                   &m_status, &m_policy, &m_reqSignature, &m_extensions})
    b->clear();
  m_items.clear();
}

DWORD DVCSResponse::IsErrorNotice(BOOL* error) {
  if (!error) return PKI_E_INVALID_ARG;
  *error = m_error ? TRUE : FALSE;
  return PKI_OK;
}

// Either output may be null. A notice without a transaction gives an empty blob for it.
DWORD DVCSResponse::GetErrorNotice(PKIBlob* status, PKIBlob* transaction) {
  return DVCS_GUARD({
    if (!m_error) return PKI_E_ABSENT;
    return GivePair(m_errorStatus, status, m_errorTransaction, transaction);
  });
}

// Both values are checked before Reset, so a refused call keeps the current response. On success
// all certificate information, items included, is dropped. A null or empty transaction means none.
DWORD DVCSResponse::SetErrorNotice(const PKIBlob* status, const PKIBlob* transaction) {
  return DVCS_GUARD({
    Bytes s, t;
    DWORD r = TakeElement(status, false, IsSequence, s);
    if (!r && transaction) r = TakeElement(transaction, true, AnyElement, t);
    if (r) return r;
    Reset();
    m_error = true;
    m_errorStatus = std::move(s);
    m_errorTransaction = std::move(t);
    return PKI_OK;
  });
}

// field refers to a member of this object, which Reset clears, so the new value waits in v until
// afterwards. Replacing an error notice leaves the other mandatory fields empty, and Encode
// returns PKI_E_EMPTY until they are set.
DWORD DVCSResponse::SetCertInfoValue(Bytes& field, const PKIBlob* value, bool (*fits)(const Element&)) {
  return DVCS_GUARD({
    Bytes v;
    DWORD r = TakeElement(value, false, fits, v);
    if (r) return r;
    if (m_error) Reset();
    field = std::move(v);
    return PKI_OK;
  });
}

DWORD DVCSResponse::GetRequestInformation(PKIBlob* value) {
  // PKI_E_ABSENT means the response is an error notice. In certificate information, a field not
  // yet set gives PKI_OK with an empty blob.
  return DVCS_GUARD({ return m_error ? PKI_E_ABSENT : value ? Give(m_info, value) : PKI_E_INVALID_ARG; });
}
DWORD DVCSResponse::SetRequestInformation(const PKIBlob* value) { return SetCertInfoValue(m_info, value, IsSequence); }
DWORD DVCSResponse::GetMessageImprint(PKIBlob* value) {
  return DVCS_GUARD({ return m_error ? PKI_E_ABSENT : value ? Give(m_imprint, value) : PKI_E_INVALID_ARG; });
}
DWORD DVCSResponse::SetMessageImprint(const PKIBlob* value) { return SetCertInfoValue(m_imprint, value, IsSequence); }
DWORD DVCSResponse::GetSerialNumber(PKIBlob* value) {
  return DVCS_GUARD({ return m_error ? PKI_E_ABSENT : value ? Give(m_serial, value) : PKI_E_INVALID_ARG; });
}
DWORD DVCSResponse::SetSerialNumber(const PKIBlob* value) { return SetCertInfoValue(m_serial, value, IsInteger); }
DWORD DVCSResponse::GetResponseTime(PKIBlob* value) {
  return DVCS_GUARD({ return m_error ? PKI_E_ABSENT : value ? Give(m_time, value) : PKI_E_INVALID_ARG; });
}
DWORD DVCSResponse::SetResponseTime(const PKIBlob* value) { return SetCertInfoValue(m_time, value, IsResponseTime); }

DWORD DVCSResponse::GetStatusAndPolicy(PKIBlob* status, PKIBlob* policy) {
  return DVCS_GUARD({ return m_error ? PKI_E_ABSENT : GivePair(m_status, status, m_policy, policy); });
}

// Both fields are replaced together, and null or empty clears one. Passing only a policy therefore
// removes an existing status; to keep it, read it first and pass it back.
DWORD DVCSResponse::SetStatusAndPolicy(const PKIBlob* status, const PKIBlob* policy) {
  return DVCS_GUARD({
    Bytes s, p;
    PKIBlob none = {0, nullptr};
    DWORD r = TakeElement(status ? status : &none, true, IsSequence, s);
    if (!r) r = TakeElement(policy ? policy : &none, true, IsSequence, p);
    if (r) return r;
    if (m_error) Reset();
    m_status = std::move(s);
    m_policy = std::move(p);
    return PKI_OK;
  });
}

DWORD DVCSResponse::GetItem(DWORD index, PKIBlob* target, PKIBlob* chain) {
  return DVCS_GUARD({
    if (m_error) return PKI_E_ABSENT;
    if (index >= m_items.size()) return PKI_E_INDEX;
    return GivePair(m_items[index].target, target, m_items[index].chain, chain);
  });
}

// Appends without looking for duplicates. The target may be any single DER element, while the
// chain, if given, must be a SEQUENCE, since Decode recognises it by that tag.
DWORD DVCSResponse::AddItem(const PKIBlob* target, const PKIBlob* chain) {
  return DVCS_GUARD({
    Item item;
    PKIBlob none = {0, nullptr};
    DWORD r = TakeElement(target, false, AnyElement, item.target);
    if (!r) r = TakeElement(chain ? chain : &none, true, IsSequence, item.chain);
    if (r) return r;
    if (m_error) Reset();
    m_items.push_back(std::move(item));
    return PKI_OK;
  });
}

// ---- CertStatusRequest -----------------------------------------------------

namespace {

bool NameBytes(IPKIName* name, Bytes& out) {
  if (!name) return false;
  // A name of this library's own class is encoded from its value directly. Another implementation
  // of the interface goes through its Encode, and its bytes are validated because they are
  // embedded unchanged in the message.
  if (const NameValue* v = Name::ValueOf(name)) {
    out = v->Encode();
    return true;
  }
  PKIBlob b = {0, nullptr};
  if (name->Encode(&b) != PKI_OK) return false;
  bool ok = b.data && der::ValidateSingle(b.data, (size_t)b.length, der::Rules::DER);
  if (ok) out.assign(b.data, b.data + b.length);
  // Freed whether or not the bytes were accepted; by now they have been copied to out.
  FreeLibraryBlob(&b);
  return ok;
}

// out must not be null; the getters call this only when the caller asked for the name.
DWORD NameObject(const Bytes& encoded, IPKIName** out) {
  NameValue v;
  if (!v.Decode(encoded.data(), encoded.size())) return PKI_E_BAD_ENCODING;
  *out = new Name(v);
  return PKI_OK;
}

// serial holds only the content bytes of the INTEGER, so the tag and length are added here: 05
// becomes 02 01 05.
Bytes IssuerSerial(const Bytes& issuer, const Bytes& serial) {
  return der::EncodeSequence({issuer, der::Encode(der::Universal(der::kInteger), serial)});
}

bool ReadIssuerSerial(Reader& r, Bytes& issuer, Bytes& serial) {
  Reader inner;
  Element name, number;
  BYTE check[20];
  if (!r.EnterSequence(inner) || !inner.Read(name) || !IsSequence(name) || !inner.ReadIntegerBytes(number) ||
      !inner.AtEnd())
    return false;
  issuer = name.Raw();
  serial.assign(number.content, number.content + number.length);
  NameValue v;
  // Tests now what the getters need later: the name must parse and the serial must fit 20 bytes.
  // The converted serial in check is thrown away.
  return v.Decode(issuer.data(), issuer.size()) && cms::SerialTo20(serial, check);
}

}  // namespace

// Called by each setter after it changes a signed field. Encode and VerifyNational then return
// PKI_E_EMPTY until the request is signed again.
void CertStatusRequest::Unsign() {
  m_algorithm.clear();
  m_signature.clear();
  m_signatureOid.clear();
}

// Encode, SignNational, VerifyNational and the comparison in Decode all rebuild the signed bytes
// here, so a change of order or form affects all four and must be matched in Decode.
Bytes CertStatusRequest::EncodeTbs(const Bytes&) const {
  std::vector<Bytes> parts = {IssuerSerial(m_targetIssuer, m_targetSerial), der::EncodeInteger(m_kind),
                              der::EncodeInteger(m_reason)};
  // An empty name is what marks the requester as absent; the key identifier is not consulted.
  if (!m_requesterName.empty())
    parts.push_back(
        der::Encode(der::Context(0, true), der::EncodeSequence({m_requesterName, der::EncodeOctetString(m_requesterKeyId)})));
  parts.push_back(IssuerSerial(m_signerIssuer, m_signerSerial));
  return der::EncodeSequence(parts);
}

DWORD CertStatusRequest::Encode(PKIBlob* out) {
  return DVCS_GUARD({
    if (!out) return PKI_E_INVALID_ARG;
    if (m_signature.empty()) return PKI_E_EMPTY;
    Bytes b = der::EncodeSequence(
        {EncodeTbs(m_algorithm), m_algorithm, der::EncodeBitString(m_signature.data(), m_signature.size(), 0)});
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD CertStatusRequest::Decode(const PKIBlob* in) {
  return DVCS_GUARD({
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    Reader outer(in->data, (size_t)in->length), r, tbs;
    CertStatusRequest v;
    Element algorithm;
    Bytes bits;
    int unused = 0;
    if (!outer.EnterSequence(r) || !outer.AtEnd() || !r.EnterSequence(tbs) ||
        !ReadIssuerSerial(tbs, v.m_targetIssuer, v.m_targetSerial) || !tbs.ReadSmallInteger(v.m_kind) ||
        !tbs.ReadSmallInteger(v.m_reason))
      return PKI_E_BAD_ENCODING;
    Reader requester, who;
    if (tbs.Enter(der::Context(0, true), requester)) {
      Element name;
      // The identifier must be exactly 32 bytes, because GetRequester copies that many without
      // checking the size.
      if (!requester.EnterSequence(who) || !requester.AtEnd() || !who.Read(name) || !IsSequence(name) ||
          !who.ReadOctetString(v.m_requesterKeyId) || !who.AtEnd() || v.m_requesterKeyId.size() != 32)
        return PKI_E_BAD_ENCODING;
      v.m_requesterName = name.Raw();
    }
    if (!ReadIssuerSerial(tbs, v.m_signerIssuer, v.m_signerSerial) || !tbs.AtEnd() || !r.Read(algorithm) ||
        !IsSequence(algorithm) || !r.ReadBitString(bits, unused) || unused != 0 || bits.empty() || !r.AtEnd())
      return PKI_E_BAD_ENCODING;
    Reader alg(algorithm);
    if (!alg.ReadOid(v.m_signatureOid)) return PKI_E_BAD_ENCODING;
    v.m_algorithm = algorithm.Raw();
    v.m_signature = std::move(bits);
    // A decoded request encodes back to the same bytes, or it is not DER.
    Bytes again = der::EncodeSequence(
        {v.EncodeTbs(v.m_algorithm), v.m_algorithm, der::EncodeBitString(v.m_signature.data(), v.m_signature.size(), 0)});
    if (again.size() != in->length || memcmp(again.data(), in->data, again.size()) != 0) return PKI_E_BAD_ENCODING;
    m_targetIssuer = std::move(v.m_targetIssuer);
    m_targetSerial = std::move(v.m_targetSerial);
    m_kind = v.m_kind;
    m_reason = v.m_reason;
    m_requesterName = std::move(v.m_requesterName);
    m_requesterKeyId = std::move(v.m_requesterKeyId);
    m_signerIssuer = std::move(v.m_signerIssuer);
    m_signerSerial = std::move(v.m_signerSerial);
    m_algorithm = std::move(v.m_algorithm);
    m_signature = std::move(v.m_signature);
    m_signatureOid = std::move(v.m_signatureOid);
    return PKI_OK;
  });
}

// The target and the signer must be set first; the requester is optional. The signature goes into
// s and reaches the members only on success, so a failed attempt leaves an earlier signature in
// place.
DWORD CertStatusRequest::SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return DVCS_GUARD({
    if (m_targetIssuer.empty() || m_signerIssuer.empty()) return PKI_E_EMPTY;
    SignatureValue s;
    DWORD r = SignNationalOver([&](const Bytes& algorithm) { return EncodeTbs(algorithm); }, key, length,
                               parameters, s);
    if (r) return r;
    m_algorithm = std::move(s.algorithm);
    m_signatureOid = std::move(s.oid);
    m_signature = std::move(s.bits);
    return PKI_OK;
  });
}

// Verifies over bytes rebuilt from the fields, not over the received ones. For a decoded request
// they are the same, since Decode refuses input that does not encode back identically.
DWORD CertStatusRequest::VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
  return DVCS_GUARD({
    if (m_signature.empty()) return PKI_E_EMPTY;
    return VerifyNationalOver(EncodeTbs(m_algorithm), m_algorithm, m_signatureOid, m_signature, key, length,
                              parameters);
  });
}

// Either output may be null. The serial is written before the name is built, so it may already be
// filled in when the name fails.
DWORD CertStatusRequest::GetTarget(IPKIName** issuer, BYTE serial[20]) {
  return DVCS_GUARD({
    if (m_targetIssuer.empty()) return PKI_E_EMPTY;
    if (serial && !cms::SerialTo20(m_targetSerial, serial)) return PKI_E_BAD_ENCODING;
    return issuer ? NameObject(m_targetIssuer, issuer) : PKI_OK;
  });
}

// Both arguments are checked before anything is stored, so a refused call keeps the old target and
// the signature.
DWORD CertStatusRequest::SetTarget(IPKIName* issuer, const BYTE serial[20]) {
  return DVCS_GUARD({
    Bytes name;
    if (!serial || !NameBytes(issuer, name)) return PKI_E_INVALID_ARG;
    m_targetIssuer = std::move(name);
    m_targetSerial = cms::SerialFrom20(serial);
    Unsign();
    return PKI_OK;
  });
}

DWORD CertStatusRequest::GetKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  *kind = (DWORD)m_kind;
  return PKI_OK;
}
DWORD CertStatusRequest::SetKind(DWORD kind) {
  // The limit is the largest positive signed 32-bit value: 0x7FFFFFFF is accepted and 0x80000000
  // refused. A refused value leaves the signature intact.
  if (kind > 0x7FFFFFFF) return PKI_E_INVALID_ARG;
  m_kind = (int64_t)kind;
  Unsign();
  return PKI_OK;
}
DWORD CertStatusRequest::GetReason(DWORD* reason) {
  if (!reason) return PKI_E_INVALID_ARG;
  *reason = (DWORD)m_reason;
  return PKI_OK;
}
DWORD CertStatusRequest::SetReason(DWORD reason) {
  // Same limit as for the kind, again tested before the signature is dropped.
  if (reason > 0x7FFFFFFF) return PKI_E_INVALID_ARG;
  m_reason = (int64_t)reason;
  Unsign();
  return PKI_OK;
}

DWORD CertStatusRequest::GetRequester(IPKIName** subject, BYTE keyId[32]) {
  return DVCS_GUARD({
    if (m_requesterName.empty()) return PKI_E_ABSENT;
    if (keyId) memcpy(keyId, m_requesterKeyId.data(), 32);
    return subject ? NameObject(m_requesterName, subject) : PKI_OK;
  });
}

// Name and key identifier are set together, which keeps the identifier at 32 bytes whenever a name
// is present.
DWORD CertStatusRequest::SetRequester(IPKIName* subject, const BYTE keyId[32]) {
  return DVCS_GUARD({
    Bytes name;
    if (!keyId || !NameBytes(subject, name)) return PKI_E_INVALID_ARG;
    m_requesterName = std::move(name);
    m_requesterKeyId.assign(keyId, keyId + 32);
    Unsign();
    return PKI_OK;
  });
}

// An unset signer gives PKI_E_ABSENT, whereas an unset target gives PKI_E_EMPTY.
DWORD CertStatusRequest::GetSigner(IPKIName** issuer, BYTE serial[20]) {
  return DVCS_GUARD({
    if (m_signerIssuer.empty()) return PKI_E_ABSENT;
    if (serial && !cms::SerialTo20(m_signerSerial, serial)) return PKI_E_BAD_ENCODING;
    return issuer ? NameObject(m_signerIssuer, issuer) : PKI_OK;
  });
}

// Names the signer by issuer and serial. These are part of the signed bytes, so this has to come
// before SignNational.
DWORD CertStatusRequest::SetSigner(IPKIName* issuer, const BYTE serial[20]) {
  return DVCS_GUARD({
    Bytes name;
    if (!serial || !NameBytes(issuer, name)) return PKI_E_INVALID_ARG;
    m_signerIssuer = std::move(name);
    m_signerSerial = cms::SerialFrom20(serial);
    Unsign();
    return PKI_OK;
  });
}

}  // namespace asn
