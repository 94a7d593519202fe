/*
 * Builds and parses the DER forms of CAdES validation data: hash references to OCSP responses and
 * certificates, and the lists that carry the responses and certificates themselves. Helpers in the
 * unnamed namespace reduce an OCSP response to its BasicOCSPResponse, map digest codes to OIDs and
 * hash the bytes; the classes store encoded elements and put them together again in Encode. Each
 * Decode parses into local variables and replaces the object's state only once the whole input is
 * accepted. Hashing and storing are separate steps: the Hash methods only return a digest, and the
 * caller passes it to SetHash or AddWithCode.
 */
#include "Validation.h"

#include <cstring>

#include "Certificate.h"
#include "KeyInfo.h"
#include "Name.h"
#include "ProviderBridge.h"
#include "Text.h"

namespace asn {

namespace {

using cms::Bytes;

// The index is the digest code used throughout the interface, so the order must not change: code 2
// is SHA-1, code 4 is SHA-256. Slot 0 is null because code 0 means that no hash is present. A new
// entry also needs the limits in CodeOfOid and ValidCode raised.
const char* const kDigestOids[] = {nullptr,
                                   cms::kGost34311,
                                   cms::kSha1,
                                   "2.16.840.1.101.3.4.2.4",
                                   cms::kSha256,
                                   "2.16.840.1.101.3.4.2.2",
                                   "2.16.840.1.101.3.4.2.3",
                                   "1.2.804.2.1.1.1.1.2.2.1",
                                   "1.2.804.2.1.1.1.1.2.2.2",
                                   "1.2.804.2.1.1.1.1.2.2.3"};

// Returns 0 for an OID outside the table, which ReadOtherHash treats as a failure.
DWORD CodeOfOid(const std::string& oid) {
  // The search starts at 1 because comparing a std::string with the null pointer in slot 0 is
  // undefined.
  for (DWORD c = 1; c < 10; ++c)
    if (oid == kDigestOids[c]) return c;
  return 0;
}

// Must pass before a caller's code is used as an index into kDigestOids; it also rejects 0.
bool ValidCode(DWORD code) { return code >= 1 && code <= 9; }

// OtherHash: a bare SHA-1 OCTET STRING, or the algorithm and the value.
Bytes EncodeOtherHash(DWORD code, const Bytes& hash) {
  if (code == 2) return der::EncodeOctetString(hash);
  // The AlgorithmIdentifier is written without parameters. ReadOtherHash also accepts a NULL
  // there, so an element read with NULL is written back without it.
  return der::EncodeSequence(
      {der::EncodeSequence({der::EncodeOidElement(kDigestOids[code])}), der::EncodeOctetString(hash)});
}

// Reads either form by looking at the next tag. The outputs may already be changed when it returns
// false, so callers pass a temporary object and drop it on failure.
bool ReadOtherHash(der::Reader& r, DWORD& code, Bytes& hash) {
  if (r.PeekTag(der::Universal(der::kOctetString))) {
    code = 2;
    return r.ReadOctetString(hash) && hash.size() == 20;
  }
  der::Reader seq, alg;
  std::string oid;
  if (!r.EnterSequence(seq) || !seq.EnterSequence(alg) || !alg.ReadOid(oid)) return false;
  // Parameters may be absent or a single NULL; anything else after the OID is refused.
  if (!alg.AtEnd() && (!alg.ReadNull() || !alg.AtEnd())) return false;
  code = CodeOfOid(oid);
  // An unknown algorithm gives code 0 and fails here. The value's length must match the digest, so
  // later users of the stored pair can rely on the size.
  return code && seq.ReadOctetString(hash) && seq.AtEnd() && hash.size() == bridge::HashSizeOfCode(code);
}

// The BasicOCSPResponse of an OCSPResponse, or the input when it is one.
bool BasicOf(const uint8_t* p, size_t n, Bytes& basic) {
  der::Reader r(p, n), seq;
  der::Element first;
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.Peek(first)) return false;
  // The first child tells the two forms apart: an OCSPResponse starts with its ENUMERATED status,
  // a BasicOCSPResponse with a SEQUENCE. Input without the ENUMERATED is passed on unchanged and
  // not examined further here; IdentifierOf does that for the callers that need it.
  if (first.tag != der::Universal(der::kEnumerated)) {
    basic.assign(p, p + n);
    return true;
  }
  der::Reader wrap, bytes;
  std::string type;
  Bytes inner;
  // Only status 0, successful, is accepted, as other statuses carry no response bytes. The OID
  // names the basic response type. The inner bytes get their own DER check because the check on
  // the outer input sees them only as an opaque OCTET STRING.
  if (!seq.Read(first) || first.length != 1 || first.content[0] != 0 || !seq.Enter(der::Context(0, true), wrap) ||
      !wrap.EnterSequence(bytes) || !bytes.ReadOid(type) || type != "1.3.6.1.5.5.7.48.1.1" ||
      !bytes.ReadOctetString(inner) || !der::ValidateSingle(inner.data(), inner.size(), der::Rules::DER))
    return false;
  basic = std::move(inner);
  return true;
}

// Responder identity and produced-at time of a BasicOCSPResponse.
bool IdentifierOf(const Bytes& basic, Bytes& responder, der::Time& producedAt) {
  der::Reader r(basic.data(), basic.size()), seq, data;
  der::Element e;
  if (!r.EnterSequence(seq) || !seq.EnterSequence(data)) return false;
  // The version is an optional [0] element and is skipped when present.
  if (data.PeekTag(der::Context(0, true)) && !data.Read(e)) return false;
  // ResponderID is a choice: [1] holds the responder's name, [2] the hash of its key.
  if (!data.Read(e) || e.tag.cls != der::kContext || (e.tag.number != 1 && e.tag.number != 2)) return false;
  // Kept with its context tag, so ToBytes can place it in the reference unchanged.
  responder = e.Raw();
  return data.Expect(der::Universal(der::kGeneralizedTime), e) && der::DecodeTime(e, producedAt);
}

// The caller's buffer must have room for the whole digest: length is only written, never read as a
// capacity. The digest is made in a local buffer first, so a failed hash leaves the caller's
// buffer untouched. The 64 bytes fit SHA-512, code 6.
DWORD HashOf(const Bytes& data, DWORD code, BYTE* hash, DWORD* length) {
  BYTE h[64];
  DWORD size = 0;
  DWORD r = bridge::HashByCode(code, nullptr, data.data(), data.size(), h, &size);
  if (r) return r;
  memcpy(hash, h, size);
  if (length) *length = size;
  return PKI_OK;
}

// Chooses which bytes of a response are used: with second false the input exactly as given, with
// second true the BasicOCSPResponse inside it. Either way the input must be one DER element.
DWORD ResponseForm(const PKIBlob* response, bool second, Bytes& out) {
  if (!response || !response->data) return PKI_E_INVALID_ARG;
  if (!der::ValidateSingle(response->data, response->length, der::Rules::DER)) return PKI_E_BAD_ENCODING;
  if (!second) {
    out.assign(response->data, response->data + response->length);
    return PKI_OK;
  }
  return BasicOf(response->data, response->length, out) ? PKI_OK : PKI_E_BAD_ENCODING;
}

// The BasicOCSPResponse of a response's DER with its identifier.
DWORD ReadResponse(const PKIBlob* response, Bytes& basic, Bytes& responder, der::Time& producedAt) {
  DWORD r = ResponseForm(response, true, basic);
  if (r) return r;
  return IdentifierOf(basic, responder, producedAt) ? PKI_OK : PKI_E_BAD_ENCODING;
}

// Copies the certificate's encoding and releases the blob it came in; out stays unchanged when
// Encode fails.
DWORD CertificateBytes(IPKICertificate* certificate, Bytes& out) {
  if (!certificate) return PKI_E_INVALID_ARG;
  PKIBlob b = {0, nullptr};
  DWORD r = certificate->Encode(&b);
  if (r) return r;
  out.assign(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return PKI_OK;
}

// Checks the output pointer here, so the Encode methods can hand theirs on unchecked.
DWORD EncodeBytes(const Bytes& b, PKIBlob* out) {
  if (!out) return PKI_E_INVALID_ARG;
  return BlobFromBytes(b.data(), b.size(), out);
}

// The elements of a SEQUENCE OF, each whole.
bool ReadSequenceOf(const PKIBlob* in, std::vector<Bytes>& items) {
  // Null input returns false just like malformed input, so the Decode methods built on this helper
  // report PKI_E_BAD_ENCODING for both. An empty SEQUENCE succeeds with no items.
  if (!in || !in->data) return false;
  der::Reader r(in->data, in->length), seq;
  if (!r.EnterSequence(seq) || !r.AtEnd()) return false;
  std::vector<Bytes> v;
  der::Element e;
  while (!seq.AtEnd()) {
    if (!seq.Read(e)) return false;
    v.push_back(e.Raw());
  }
  items = std::move(v);
  return true;
}

}  // namespace

// ---- OCSP response reference (OcspResponsesID) ----

bool OCSPResponseRef::FromBytes(const uint8_t* p, size_t n) {
  // Everything is parsed into v and moved to the members at the end, so a failure at any point
  // leaves this object as it was.
  der::Reader r(p, n), seq, id;
  der::Element e;
  OCSPResponseRef v;
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.EnterSequence(id) || !id.Read(e) || e.tag.cls != der::kContext ||
      (e.tag.number != 1 && e.tag.number != 2))
    return false;
  v.m_responder = e.Raw();
  if (!id.Expect(der::Universal(der::kGeneralizedTime), e) || !der::DecodeTime(e, v.m_producedAt) || !id.AtEnd())
    return false;
  // The hash is optional. When it is absent v.m_code stays 0, and the assignment below clears a
  // hash set earlier.
  if (!seq.AtEnd() && (!ReadOtherHash(seq, v.m_code, v.m_hash) || !seq.AtEnd())) return false;
  m_responder = std::move(v.m_responder);
  m_producedAt = v.m_producedAt;
  m_haveIdentifier = true;
  m_code = v.m_code;
  m_hash = std::move(v.m_hash);
  return true;
}

// Needs an identifier; Encode checks for one first, and other callers must do the same.
Bytes OCSPResponseRef::ToBytes() const {
  der::Time t = m_producedAt;
  // The identifier's time is a GeneralizedTime, and FromBytes accepts nothing else there, so the
  // form is set whatever the stored value says.
  t.generalized = true;
  Bytes content = der::EncodeSequence({m_responder, der::EncodeTime(t)});
  // Code 0 leaves the optional hash out altogether.
  if (m_code) der::Append(content, EncodeOtherHash(m_code, m_hash));
  return der::Encode(der::SequenceTag(), content);
}

DWORD OCSPResponseRef::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    // RevocationRefs::AddEntry relies on this exact code to recognise a reference that should
    // become an empty entry.
    if (!m_haveIdentifier) return PKI_E_EMPTY;
    return EncodeBytes(ToBytes(), out);
  });
}

DWORD OCSPResponseRef::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

// Reports the kind, then fills only the outputs that belong to it: kind 1 uses name and chars,
// kind 2 uses keyHash and keyHashLength. The other pair is left untouched.
DWORD OCSPResponseRef::GetResponder(DWORD* kind, LPWSTR name, DWORD* chars, BYTE* keyHash, DWORD* keyHashLength) {
  return Guarded([&]() -> DWORD {
    if (!kind) return PKI_E_INVALID_ARG;
    if (!m_haveIdentifier) return PKI_E_EMPTY;
    der::Reader r(m_responder.data(), m_responder.size());
    der::Element e;
    if (!r.Read(e)) return PKI_E_BAD_ENCODING;
    *kind = e.tag.number;
    // Steps inside the context tag to the Name or OCTET STRING it wraps.
    der::Reader content(e);
    if (e.tag.number == 1) {
      NameValue v;
      if (!v.Decode(content)) return PKI_E_BAD_ENCODING;
      // A null chars asks for the kind only, though the name has still been decoded, so a
      // malformed one fails either way.
      return chars ? CopyWide(v.Text(), name, chars) : PKI_OK;
    }
    Bytes hash;
    if (!content.ReadOctetString(hash)) return PKI_E_BAD_ENCODING;
    return keyHashLength ? cms::CopyBytes(hash, keyHash, keyHashLength) : PKI_OK;
  });
}

DWORD OCSPResponseRef::GetProducedAt(SYSTEMTIME* time) {
  if (!time) return PKI_E_INVALID_ARG;
  if (!m_haveIdentifier) return PKI_E_EMPTY;
  cms::ToSystemTime(m_producedAt, time);
  return PKI_OK;
}

DWORD OCSPResponseRef::GetHash(DWORD* code, BYTE* hash, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (!code) return PKI_E_INVALID_ARG;
    *code = m_code;
    // Code 0 with PKI_OK means the reference has no hash; hash and length are not written then, so
    // the caller must look at the code first.
    if (!m_code) return PKI_OK;
    return length ? cms::CopyBytes(m_hash, hash, length) : PKI_OK;
  });
}

// Works only on the response passed in and neither reads nor changes this object.
DWORD OCSPResponseRef::GetResponseSignatureInfo(const PKIBlob* response, DWORD* keyKind, DWORD* code) {
  return Guarded([&]() -> DWORD {
    if (!keyKind || !code) return PKI_E_INVALID_ARG;
    Bytes basic;
    DWORD r = ResponseForm(response, true, basic);
    if (r) return r;
    der::Reader rd(basic.data(), basic.size()), seq, alg;
    der::Element data, algorithm;
    std::string oid;
    // The algorithm follows the signed data. Peek captures the whole AlgorithmIdentifier before
    // EnterSequence moves past it: the OID alone gives the key kind, while the digest code is
    // worked out from the full element with its parameters.
    if (!rd.EnterSequence(seq) || !seq.Read(data) || !seq.Peek(algorithm) || !seq.EnterSequence(alg) ||
        !alg.ReadOid(oid))
      return PKI_E_BAD_ENCODING;
    *keyKind = SignatureKindOfAlgorithm(oid);
    *code = Certificate::DigestCodeOfSignature(algorithm.Raw());
    return PKI_OK;
  });
}

// Replaces the responder and time but not the hash, so a reference moved to another response also
// needs a new SetHash.
DWORD OCSPResponseRef::SetIdentifier(const PKIBlob* response) {
  return Guarded([&]() -> DWORD {
    Bytes basic, responder;
    der::Time producedAt;
    DWORD r = ReadResponse(response, basic, responder, producedAt);
    if (r) return r;
    m_responder = std::move(responder);
    m_producedAt = producedAt;
    m_haveIdentifier = true;
    return PKI_OK;
  });
}

DWORD OCSPResponseRef::SetHash(DWORD code, const BYTE* hash, DWORD length) {
  return Guarded([&]() -> DWORD {
    // The length must be exactly the digest's size. The value is not compared with any response.
    if (!ValidCode(code) || !hash || length != bridge::HashSizeOfCode(code)) return PKI_E_INVALID_ARG;
    m_code = code;
    m_hash.assign(hash, hash + length);
    return PKI_OK;
  });
}

// The fixed array sizes match the digests: 32 bytes for code 1 and 20 for code 2.
DWORD OCSPResponseRef::SetGOSTHash(const BYTE hash[32]) { return SetHash(1, hash, 32); }
DWORD OCSPResponseRef::SetSHA1Hash(const BYTE hash[20]) { return SetHash(2, hash, 20); }

// Hashes the BasicOCSPResponse even when a full OCSPResponse is given. The hash buffer must hold
// the digest of the chosen code, and length may be null.
DWORD OCSPResponseRef::HashWithCode(const PKIBlob* response, DWORD code, BYTE* hash, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (!ValidCode(code) || !hash) return PKI_E_INVALID_ARG;
    Bytes data;
    DWORD r = ResponseForm(response, true, data);
    return r ? r : HashOf(data, code, hash, length);
  });
}

// Hashes the input as given, wrapper included. For a full OCSPResponse the result therefore
// differs from HashGOSTSecond; for a bare BasicOCSPResponse the two are equal.
DWORD OCSPResponseRef::HashGOSTFirst(const PKIBlob* response, BYTE hash[32]) {
  return Guarded([&]() -> DWORD {
    Bytes data;
    DWORD r = ResponseForm(response, false, data);
    return r ? r : HashOf(data, 1, hash, nullptr);
  });
}
DWORD OCSPResponseRef::HashSHA1First(const PKIBlob* response, BYTE hash[20]) {
  return Guarded([&]() -> DWORD {
    Bytes data;
    DWORD r = ResponseForm(response, false, data);
    return r ? r : HashOf(data, 2, hash, nullptr);
  });
}
DWORD OCSPResponseRef::HashGOSTSecond(const PKIBlob* response, BYTE hash[32]) {
  return HashWithCode(response, 1, hash, nullptr);
}
DWORD OCSPResponseRef::HashSHA1Second(const PKIBlob* response, BYTE hash[20]) {
  return HashWithCode(response, 2, hash, nullptr);
}

// ---- CompleteRevocationRefs: CrlOcspRef { ocspids [1] OcspListID } ----

DWORD RevocationRefs::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    std::vector<Bytes> refs;
    for (const Bytes& e : m_entries) {
      // An empty entry is written as an empty SEQUENCE, bytes 30 00, so the entries after it keep
      // their index.
      if (e.empty()) {
        refs.push_back(der::EncodeSequence({}));
        continue;
      }
      // The inner SEQUENCE is the list of response identifiers, here with one member; the outer
      // one is the OcspListID that the [1] tag wraps.
      Bytes list = der::EncodeSequence({der::EncodeSequence({e})});
      refs.push_back(der::EncodeSequence({der::Encode(der::Context(1, true), list)}));
    }
    return EncodeBytes(der::EncodeSequence(refs), out);
  });
}

DWORD RevocationRefs::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    std::vector<Bytes> items, entries;
    if (!ReadSequenceOf(in, items)) return PKI_E_BAD_ENCODING;
    for (const Bytes& item : items) {
      der::Reader r(item.data(), item.size()), seq, ocsp, list, ids;
      if (!r.EnterSequence(seq)) return PKI_E_BAD_ENCODING;
      Bytes entry;
      if (seq.PeekTag(der::Context(0, true))) {
        der::Element skip;
        seq.Read(skip);  // CRL references are kept by no caller here
      }
      // An item without the [1] element still adds an empty entry, which keeps indexes in step
      // with the input.
      if (seq.Enter(der::Context(1, true), ocsp)) {
        der::Element e;
        if (!ocsp.EnterSequence(list) || !list.EnterSequence(ids) || !ids.Read(e)) return PKI_E_BAD_ENCODING;
        // A throwaway object proves that the element parses, so a malformed reference is refused
        // now instead of in a later GetEntry.
        OCSPResponseRef check;
        if (!check.FromBytes(e.whole, e.wholeLength)) return PKI_E_BAD_ENCODING;
        entry = e.Raw();
      }
      entries.push_back(std::move(entry));
    }
    m_entries = std::move(entries);
    return PKI_OK;
  });
}

// Stores the reference's encoding, not the object, so later changes to the reference do not reach
// this list. A null reference adds an empty entry.
DWORD RevocationRefs::AddEntry(IPKIOCSPResponseRef* reference) {
  return Guarded([&]() -> DWORD {
    if (!reference) {
      m_entries.emplace_back();
      return PKI_OK;
    }
    PKIBlob b = {0, nullptr};
    DWORD r = reference->Encode(&b);
    // A reference without an identifier is an empty entry.
    if (r == PKI_E_EMPTY) {
      m_entries.emplace_back();
      return PKI_OK;
    }
    if (r) return r;
    m_entries.emplace_back(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    return PKI_OK;
  });
}

DWORD RevocationRefs::GetCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_entries.size();
  return PKI_OK;
}

DWORD RevocationRefs::GetEntry(DWORD index, IPKIOCSPResponseRef** reference) {
  return Guarded([&]() -> DWORD {
    if (!reference) return PKI_E_INVALID_ARG;
    *reference = nullptr;
    if (index >= m_entries.size()) return PKI_E_INDEX;
    // An empty entry is told apart from an index past the end: PKI_E_ABSENT here, PKI_E_INDEX
    // above.
    if (m_entries[index].empty()) return PKI_E_ABSENT;
    // Each call parses the stored bytes into a new object, so changing it does not alter the list.
    // Ref releases it if parsing fails; Detach hands it to the caller.
    Ref<OCSPResponseRef> ref(new OCSPResponseRef);
    if (!ref->FromBytes(m_entries[index].data(), m_entries[index].size())) return PKI_E_BAD_ENCODING;
    *reference = ref.Detach();
    return PKI_OK;
  });
}

// ---- RevocationValues { ocspVals [1] SEQUENCE OF BasicOCSPResponse } ----

DWORD RevocationValues::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    std::vector<Bytes> parts;
    // With no responses the [1] element is left out and the result is an empty SEQUENCE.
    if (!m_responses.empty()) parts.push_back(der::Encode(der::Context(1, true), der::EncodeSequence(m_responses)));
    return EncodeBytes(der::EncodeSequence(parts), out);
  });
}

DWORD RevocationValues::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    der::Reader r(in->data, in->length), seq, ocsp, list;
    if (!r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    std::vector<Bytes> responses;
    der::Element e;
    // CRL values in [0] are stepped over and not kept, so Encode does not write them back.
    if (seq.PeekTag(der::Context(0, true)) && !seq.Read(e)) return PKI_E_BAD_ENCODING;
    if (seq.Enter(der::Context(1, true), ocsp)) {
      if (!ocsp.EnterSequence(list)) return PKI_E_BAD_ENCODING;
      // Elements are stored whole without a look inside, unlike AddResponse, which parses the
      // identifier first.
      while (!list.AtEnd()) {
        if (!list.Read(e)) return PKI_E_BAD_ENCODING;
        responses.push_back(e.Raw());
      }
    }
    m_responses = std::move(responses);
    return PKI_OK;
  });
}

DWORD RevocationValues::GetCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_responses.size();
  return PKI_OK;
}

DWORD RevocationValues::GetResponse(DWORD index, PKIBlob* basic) {
  return Guarded([&]() -> DWORD {
    if (!basic) return PKI_E_INVALID_ARG;
    if (index >= m_responses.size()) return PKI_E_INDEX;
    return EncodeBytes(m_responses[index], basic);
  });
}

// A full OCSPResponse is unwrapped, since this list holds the basic form. The responder and time
// are read only as a check that the response has them, then dropped.
DWORD RevocationValues::AddResponse(const PKIBlob* response) {
  return Guarded([&]() -> DWORD {
    Bytes basic, responder;
    der::Time producedAt;
    DWORD r = ReadResponse(response, basic, responder, producedAt);
    if (r) return r;
    m_responses.push_back(std::move(basic));
    return PKI_OK;
  });
}

// ---- CompleteCertificateRefs: SEQUENCE OF OtherCertID ----

DWORD CertificateRefs::GetCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_entries.size();
  return PKI_OK;
}

DWORD CertificateRefs::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    std::vector<Bytes> ids;
    for (const Entry& e : m_entries) {
      Bytes content = EncodeOtherHash(e.code, e.hash);
      // An empty issuer marks an entry without issuer and serial, and the optional part is
      // omitted.
      if (!e.issuer.empty()) {
        // GeneralNames with a single directoryName. The [4] tag wraps the complete Name element
        // because Name is itself a choice.
        Bytes names = der::EncodeSequence({der::Encode(der::Context(4, true), e.issuer)});
        der::Append(content, der::EncodeSequence({names, der::Encode(der::Universal(der::kInteger), e.serial)}));
      }
      ids.push_back(der::Encode(der::SequenceTag(), content));
    }
    return EncodeBytes(der::EncodeSequence(ids), out);
  });
}

DWORD CertificateRefs::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    std::vector<Bytes> items;
    if (!ReadSequenceOf(in, items)) return PKI_E_BAD_ENCODING;
    std::vector<Entry> entries;
    for (const Bytes& item : items) {
      der::Reader r(item.data(), item.size()), seq;
      Entry e;
      if (!r.EnterSequence(seq) || !ReadOtherHash(seq, e.code, e.hash)) return PKI_E_BAD_ENCODING;
      if (!seq.AtEnd()) {
        der::Reader is, names, dn;
        der::Element name, serial;
        // Exactly one directoryName is accepted, as an Entry has room for one issuer; the AtEnd
        // checks refuse further names or trailing elements.
        if (!seq.EnterSequence(is) || !is.EnterSequence(names) || !names.Enter(der::Context(4, true), dn) ||
            !dn.Read(name) || !dn.AtEnd() || !names.AtEnd() || !is.ReadIntegerBytes(serial) || !is.AtEnd() ||
            !seq.AtEnd())
          return PKI_E_BAD_ENCODING;
        e.issuer = name.Raw();
        // The serial is kept as raw INTEGER content, so Encode writes back the same bytes, sign
        // byte included.
        e.serial.assign(serial.content, serial.content + serial.length);
      }
      entries.push_back(std::move(e));
    }
    m_entries = std::move(entries);
    return PKI_OK;
  });
}

// Every output is optional. They are filled in order, so an error may come after code or hash has
// been written.
DWORD CertificateRefs::GetEntry(DWORD index, DWORD* code, BYTE* hash, DWORD* length, LPWSTR issuer, DWORD* chars,
                                BOOL* withIssuerSerial, BYTE serial[20]) {
  return Guarded([&]() -> DWORD {
    if (index >= m_entries.size()) return PKI_E_INDEX;
    const Entry& e = m_entries[index];
    if (code) *code = e.code;
    if (length) {
      DWORD r = cms::CopyBytes(e.hash, hash, length);
      if (r) return r;
    }
    if (withIssuerSerial) *withIssuerSerial = !e.issuer.empty();
    // Without an issuer, serial and issuer text stay unwritten although the call succeeds;
    // withIssuerSerial tells the caller which case it is.
    if (e.issuer.empty()) return PKI_OK;
    // A serial that cannot be put into the 20-byte form ends the call before the issuer text is
    // produced.
    if (serial && !cms::SerialTo20(e.serial, serial)) return PKI_E_NOT_SUPPORTED;
    if (chars) {
      NameValue v;
      if (!v.Decode(e.issuer.data(), e.issuer.size())) return PKI_E_BAD_ENCODING;
      return CopyWide(v.Text(), issuer, chars);
    }
    return PKI_OK;
  });
}

DWORD CertificateRefs::AddWithCode(DWORD code, const BYTE* hash) {
  return Guarded([&]() -> DWORD {
    if (!ValidCode(code) || !hash) return PKI_E_INVALID_ARG;
    Entry e;
    e.code = code;
    // No length is passed, so hash must point to as many bytes as the code's digest has: 20 for
    // code 2, for example.
    e.hash.assign(hash, hash + bridge::HashSizeOfCode(code));
    m_entries.push_back(std::move(e));
    return PKI_OK;
  });
}

DWORD CertificateRefs::AddGOST(const BYTE hash[32]) { return AddWithCode(1, hash); }
DWORD CertificateRefs::AddDefault(const BYTE hash[20]) { return AddWithCode(2, hash); }

// The entry must already exist, added by one of the Add methods or by Decode. The issuer is
// encoded before anything is changed, so if that fails the entry keeps its old values.
DWORD CertificateRefs::SetIssuerSerial(DWORD index, IPKIName* issuer, const BYTE serial[20]) {
  return Guarded([&]() -> DWORD {
    if (!issuer || !serial) return PKI_E_INVALID_ARG;
    if (index >= m_entries.size()) return PKI_E_INDEX;
    PKIBlob b = {0, nullptr};
    DWORD r = issuer->Encode(&b);
    if (r) return r;
    m_entries[index].issuer.assign(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    m_entries[index].serial = cms::SerialFrom20(serial);
    return PKI_OK;
  });
}

// Lets the caller supply the key parameters for the GOST hash; HashCertificate with code 1 has no
// way to take them.
DWORD CertificateRefs::HashCertificateGOST(IPKICertificate* certificate, IPKIKeyParameters* parameters,
                                           BYTE hash[32]) {
  return Guarded([&]() -> DWORD {
    Bytes der;
    if (!hash) return PKI_E_INVALID_ARG;
    DWORD r = CertificateBytes(certificate, der);
    return r ? r : bridge::GOST34311HashWithParameters(parameters, der.data(), der.size(), hash);
  });
}

DWORD CertificateRefs::HashCertificateDefault(IPKICertificate* certificate, BYTE hash[20]) {
  return HashCertificate(certificate, 2, hash, nullptr);
}

// Hashes the certificate's full encoding and stores nothing; the caller passes the digest on to
// AddWithCode. The buffer must hold the digest of the chosen code.
DWORD CertificateRefs::HashCertificate(IPKICertificate* certificate, DWORD code, BYTE* hash, DWORD* length) {
  return Guarded([&]() -> DWORD {
    if (!ValidCode(code) || !hash) return PKI_E_INVALID_ARG;
    Bytes der;
    DWORD r = CertificateBytes(certificate, der);
    return r ? r : HashOf(der, code, hash, length);
  });
}

// ---- CertificateValues: SEQUENCE OF Certificate ----

DWORD CertificateValues::Encode(PKIBlob* out) {
  return Guarded([&] { return EncodeBytes(der::EncodeSequence(m_certificates), out); });
}

DWORD CertificateValues::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    std::vector<Bytes> items;
    if (!ReadSequenceOf(in, items)) return PKI_E_BAD_ENCODING;
    // The elements are not parsed as certificates here; they are stored as read.
    m_certificates = std::move(items);
    return PKI_OK;
  });
}

// Keeps a copy of the encoding, so the list does not depend on the certificate object afterwards.
DWORD CertificateValues::AddCertificate(IPKICertificate* certificate) {
  return Guarded([&]() -> DWORD {
    Bytes der;
    DWORD r = CertificateBytes(certificate, der);
    if (r) return r;
    m_certificates.push_back(std::move(der));
    return PKI_OK;
  });
}

DWORD CertificateValues::GetCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_certificates.size();
  return PKI_OK;
}

DWORD CertificateValues::GetCertificate(DWORD index, IPKICertificate** certificate) {
  return Guarded([&] { return cms::CertificateAt(m_certificates, index, certificate); });
}

}  // namespace asn
