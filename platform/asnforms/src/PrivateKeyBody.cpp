// A private-key object as one DER value, for the national key container:
//   Body ::= SEQUENCE {
//     signing     [0] National OPTIONAL,
//     agreement   [1] National OPTIONAL,
//     rsa         [2] OCTET STRING OPTIONAL,   -- PKCS #8
//     rsaId       [3] OCTET STRING OPTIONAL,
//     ecdsa       [4] OCTET STRING OPTIONAL,   -- PKCS #8
//     ecdsaId     [5] OCTET STRING OPTIONAL,
//     entries     [6] SEQUENCE OF SEQUENCE { id OCTET STRING OPTIONAL, body Body } OPTIONAL,
//     certificates [7] SEQUENCE OF Certificate OPTIONAL,
//     attributes  [8] SEQUENCE OF SEQUENCE { number INTEGER, value OCTET STRING } OPTIONAL,
//     dense       [9] ... OPTIONAL,            -- PrivateKeyDenseBody.cpp
//     oidAttributes [15] SEQUENCE OF SEQUENCE { type OBJECT IDENTIFIER, value OCTET STRING } OPTIONAL }
//   National ::= SEQUENCE { value OCTET STRING, algorithm OBJECT IDENTIFIER,
//                           parameters ANY, id OCTET STRING OPTIONAL }
// Every copy of a secret is wiped.

#include <cstring>

#include "KeyInfo.h"
#include "KeyObjects.h"
#include "PrivateKey.h"
#include "SecureWipe.h"

namespace asn {

// Turns a private-key object into one DER SEQUENCE and back, and keeps the numbered attributes
// that travel in it. EncodeBody collects the optional elements in tag order, lets EncodeDenseBody
// and EncodeOidAttributes append theirs, and calls itself for entries. DecodeBody walks the same
// order with a single forward reader and passes most of what it reads to the object's own setters
// and loaders. The two helpers for identifiers and the two for national keys mirror each other, so
// a change to one side of the format needs the same change on the other.
bool EncodeBodyId(IPKIKeyIdentifier* id, der::Bytes& out) {
  BYTE v[32];
  if (!id || id->GetValue(v) != PKI_OK) return false;
  out = der::EncodeOctetString(v, 32);
  return true;
}

// Takes the bare 32 bytes, without tag and length. They are wrapped in an OCTET STRING again
// because the identifier object's Decode is given the encoded form. The caller's pointer is
// written only on success, and Detach passes the reference on to it.
DWORD DecodeBodyId(const der::Bytes& value, IPKIKeyIdentifier** out) {
  if (value.size() != 32) return PKI_E_BAD_ENCODING;
  Ref<IPKIKeyIdentifier> id;
  DWORD r = CreateKeyData(PKI_IID_KEY_IDENTIFIER, id.outVoid());
  if (r) return r;
  der::Bytes encoded = der::EncodeOctetString(value);
  PKIBlob b = {encoded.size(), encoded.data()};
  if ((r = id->Decode(&b)) != PKI_OK) return r;
  *out = id.Detach();
  return PKI_OK;
}

namespace {

using der::Bytes;
using der::Reader;

// Wipes what the buffer holds when the scope ends, so the early error returns below need no
// cleanup of their own.
struct Wiped {
  Bytes b;
  ~Wiped() {
    if (!b.empty()) ov::SecureWipe(b.data(), b.size());
  }
};

// Fails with PKI_E_ABSENT when there are no parameters, since the curve they report selects the
// algorithm identifier. An empty value is written as an empty OCTET STRING (04 00), which is how
// DecodeBody recognises a key held on a device.
DWORD EncodeNational(const SecretBytes& value, IPKIKeyParameters* parameters, IPKIKeyIdentifier* id, Wiped& out) {
  PKIDSTU4145Curve curve;
  PKIBlob encoded = {0, nullptr};
  DWORD r = parameters ? parameters->GetParameters(&curve, &encoded, nullptr) : (DWORD)PKI_E_ABSENT;
  if (r) return r;
  Bytes params(encoded.data, encoded.data + encoded.length);
  FreeLibraryBlob(&encoded);
  Wiped octets;
  octets.b = der::EncodeOctetString(value.Data(), value.Size());
  std::vector<Bytes> parts{octets.b, der::EncodeOidElement(NationalAlgorithm(curve)), params};
  Bytes idBytes;
  // A missing or unreadable identifier is not an error here: the optional last element is left
  // out.
  if (EncodeBodyId(id, idBytes)) parts.push_back(idBytes);
  out.b = der::EncodeSequence(parts);
  ov::SecureWipe(parts[0].data(), parts[0].size());
  return PKI_OK;
}

// Holds one decoded key until DecodeBody has checked it, so a refused element passes nothing on to
// the object.
struct NationalRead {
  Wiped value;
  Ref<IPKIKeyParameters> parameters;
  Ref<IPKIKeyIdentifier> id;
};

// Reads one National from r but does not check that r ends there; the caller does that. The
// algorithm and the raw parameters element are put into a PublicKeyInfo because
// MakeNationalParameters builds the parameters object from that form.
DWORD DecodeNational(Reader& r, NationalRead& out) {
  Reader seq;
  PublicKeyInfo info;
  der::Element params;
  if (!r.EnterSequence(seq) || !seq.ReadOctetString(out.value.b) || !seq.ReadOid(info.algorithm) ||
      !seq.Read(params))
    return PKI_E_BAD_ENCODING;
  info.parameters = params.Raw();
  info.kind = PKI_KEY_NATIONAL;
  DWORD res = MakeNationalParameters(info, out.parameters.out());
  if (res) return res;
  // Whatever follows the parameters must be exactly one identifier; a further element makes the
  // encoding bad.
  if (!seq.AtEnd()) {
    Bytes id;
    if (!seq.ReadOctetString(id) || !seq.AtEnd()) return PKI_E_BAD_ENCODING;
    if ((res = DecodeBodyId(id, out.id.out())) != PKI_OK) return res;
  }
  return PKI_OK;
}

}  // namespace

DWORD PrivateKey::EncodeBody(SecretBytes& out) const {
  return Guarded([&]() -> DWORD {
    // One slot for each of the tags 0 to 8, with the tag as index. Slots left empty add no bytes,
    // and joining them by index gives the ascending order DecodeBody depends on.
    std::vector<Wiped> parts(9);
    auto tagged = [](int n, const Bytes& content) { return der::Encode(der::Context(n, true), content); };
    Wiped one;
    DWORD r;
    // A key that a key device holds is written without its value: its
    // parameters and key data name it.
    if (!m_signing.value.Empty() || IsDeviceHeld(m_signing, nullptr)) {
      if ((r = EncodeNational(m_signing.value, m_signing.parameters.get(), m_signing.id.get(), one)) != PKI_OK)
        return r;
      parts[0].b = tagged(0, one.b);
    }
    if (!m_agreement.value.Empty() || IsDeviceHeld(m_agreement, &m_signing)) {
      // An agreement key without parameters of its own is written with the signing key's, so its
      // element can be read without the other. With neither present, EncodeNational returns
      // PKI_E_ABSENT and the whole encoding fails.
      IPKIKeyParameters* p = m_agreement.parameters ? m_agreement.parameters.get() : m_signing.parameters.get();
      if ((r = EncodeNational(m_agreement.value, p, m_agreement.id.get(), one)) != PKI_OK) return r;
      parts[1].b = tagged(1, one.b);
    }
    SecretBytes info;
    Bytes id;
    if (!m_rsa.Empty()) {
      // The key goes out as PKCS #8, not as the internal record, so that DecodeBody can hand it to
      // LoadPrivateKeyInfo. Its identifier has an element of its own and is written only together
      // with the key.
      if ((r = EncodePrivateKeyInfo(PKI_KEY_RSA, info)) != PKI_OK) return r;
      parts[2].b = tagged(2, der::EncodeOctetString(info.Data(), info.Size()));
      if (EncodeBodyId(m_rsaId.get(), id)) parts[3].b = tagged(3, id);
    }
    if (!m_ecdsa.Empty()) {
      if ((r = EncodePrivateKeyInfo(PKI_KEY_ECDSA, info)) != PKI_OK) return r;
      parts[4].b = tagged(4, der::EncodeOctetString(info.Data(), info.Size()));
      if (EncodeBodyId(m_ecdsaId.get(), id)) parts[5].b = tagged(5, id);
    }
    if (!m_entries.empty()) {
      Wiped list;
      for (const Entry& e : m_entries) {
        // Entries are held through an interface that has no EncodeBody, so an entry of another
        // class cannot be written and ends the encoding with PKI_E_NO_INTERFACE.
        auto* own = dynamic_cast<PrivateKey*>(e.key.get());
        if (!own) return PKI_E_NO_INTERFACE;
        SecretBytes body;
        if ((r = own->EncodeBody(body)) != PKI_OK) return r;
        Wiped item;
        // An entry with an identifier starts 04 20 and 32 bytes, 34 in all, before the nested
        // body; one without starts directly with the body's SEQUENCE tag 30. The reader tells the
        // two apart by that first tag.
        if (e.hasId) item.b = der::EncodeOctetString(e.id, 32);
        item.b.insert(item.b.end(), body.Data(), body.Data() + body.Size());
        Wiped wrapped;
        wrapped.b = der::Encode(der::SequenceTag(), item.b);
        list.b.insert(list.b.end(), wrapped.b.begin(), wrapped.b.end());
      }
      Wiped seq;
      seq.b = der::Encode(der::SequenceTag(), list.b);
      parts[6].b = tagged(6, seq.b);
    }
    if (!m_certificates.empty()) {
      Bytes all;
      // Certificates are stored encoded, so they are joined as they stand.
      for (const auto& c : m_certificates) all.insert(all.end(), c.begin(), c.end());
      parts[7].b = tagged(7, der::Encode(der::SequenceTag(), all));
    }
    if (!m_attributes.empty()) {
      Wiped all;
      // The map iterates by ascending number, so equal attributes give equal bytes whatever order
      // they were set in.
      for (const auto& a : m_attributes) {
        Wiped item;
        // Widened to 64 bits so that a number above 0x7FFFFFFF stays positive: 0xFFFFFFFF is
        // written as 4294967295.
        item.b = der::EncodeInteger((int64_t)a.first);
        Bytes value = der::EncodeOctetString(a.second.Data(), a.second.Size());
        item.b.insert(item.b.end(), value.begin(), value.end());
        ov::SecureWipe(value.data(), value.size());
        Wiped one;
        one.b = der::Encode(der::SequenceTag(), item.b);
        all.b.insert(all.b.end(), one.b.begin(), one.b.end());
      }
      Wiped seq;
      seq.b = der::Encode(der::SequenceTag(), all.b);
      parts[8].b = tagged(8, seq.b);
    }
    Wiped body;
    for (const auto& p : parts) body.b.insert(body.b.end(), p.b.begin(), p.b.end());
    // Tags 9 and 15 follow the slots in the same buffer, in the order DecodeBody reads them.
    if ((r = EncodeDenseBody(body.b)) != PKI_OK || (r = EncodeOidAttributes(body.b)) != PKI_OK) return r;
    Wiped whole;
    whole.b = der::Encode(der::SequenceTag(), body.b);
    // The output is assigned last, so an error return above leaves it as it was.
    out.Assign(whole.b.data(), whole.b.size());
    return PKI_OK;
  });
}

// Expects an empty object. Each optional element is looked for once, in ascending tag order, and
// one that does not match stays unread. An unknown, repeated or misplaced element therefore
// surfaces at the final end check: an rsaId [3] without an rsa [2] is never entered and the body
// is refused.
DWORD PrivateKey::DecodeBody(const uint8_t* p, size_t n) {
  return Guarded([&]() -> DWORD {
    Reader r(p, n), seq, inner;
    if (!r.EnterSequence(seq) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    DWORD res;
    for (int half = 0; half < 2; ++half) {
      if (!seq.Enter(der::Context(half, true), inner)) continue;
      NationalRead k;
      // A zero res at this point means the key was read but bytes follow it inside the tag, which
      // is reported as a bad encoding.
      if ((res = DecodeNational(inner, k)) != PKI_OK || !inner.AtEnd()) return res ? res : (DWORD)PKI_E_BAD_ENCODING;
      DWORD length = (DWORD)k.value.b.size();
      // No value: the key is on its device and only its key data names it.
      const bool bOnDevice = length == 0;
      if (bOnDevice && !k.id) return PKI_E_BAD_ENCODING;
      if (half == 0) {
        // A key on its device has no value to set, so its parameters alone go in at index 0.
        if ((res = bOnDevice ? AddToList(m_signing, k.parameters.get(), 0)
                             : SetNationalKey(k.value.b.data(), length, k.parameters.get())) != PKI_OK)
          return res;
        if (k.id && (res = SetKeyData(k.id.get())) != PKI_OK) return res;
      } else {
        if ((!bOnDevice && (res = SetKeyAgreementKey(k.value.b.data(), length)) != PKI_OK) ||
            (res = SetKeyAgreementParameters(k.parameters.get())) != PKI_OK)
          return res;
        if (k.id && (res = SetKeyAgreementKeyData(k.id.get())) != PKI_OK) return res;
      }
    }
    // RSA and ECDSA share one path: the key's tag is 2 or 4 and its identifier's is the next one,
    // 3 or 5. The identifier is looked for only after its key was loaded.
    for (int tag : {2, 4}) {
      if (!seq.Enter(der::Context(tag, true), inner)) continue;
      Wiped info;
      if (!inner.ReadOctetString(info.b) || !inner.AtEnd()) return PKI_E_BAD_ENCODING;
      PKIBlob b = {info.b.size(), info.b.data()};
      if ((res = LoadPrivateKeyInfo(&b)) != PKI_OK) return res;
      if (seq.Enter(der::Context(tag + 1, true), inner)) {
        Bytes id;
        Ref<IPKIKeyIdentifier> made;
        if (!inner.ReadOctetString(id) || !inner.AtEnd() || (res = DecodeBodyId(id, made.out())) != PKI_OK)
          return res ? res : (DWORD)PKI_E_BAD_ENCODING;
        Ref<IPKIKeyIdentifier>& slot = tag == 2 ? m_rsaId : m_ecdsaId;
        // Releases a reference the slot may already hold before the new one is written over it.
        slot.Reset();
        *slot.out() = made.Detach();
      }
    }
    if (seq.Enter(der::Context(6, true), inner)) {
      Reader list, item;
      if (!inner.EnterSequence(list) || !inner.AtEnd()) return PKI_E_BAD_ENCODING;
      while (!list.AtEnd()) {
        if (!list.EnterSequence(item)) return PKI_E_BAD_ENCODING;
        Bytes id;
        bool hasId = item.PeekTag(der::Universal(der::kOctetString));
        if (hasId && (!item.ReadOctetString(id) || id.size() != 32)) return PKI_E_BAD_ENCODING;
        der::Element body;
        if (!item.Read(body) || !item.AtEnd()) return PKI_E_BAD_ENCODING;
        Ref<PrivateKey> entry(new PrivateKey);
        Bytes raw = body.Raw();
        res = entry->DecodeBody(raw.data(), raw.size());
        // The raw copy contains the nested object's keys, so it is wiped before the result is
        // looked at, on failure as well.
        ov::SecureWipe(raw.data(), raw.size());
        if (res != PKI_OK || (res = AddEntry(entry.get(), hasId ? id.data() : nullptr)) != PKI_OK)
          return res ? res : (DWORD)PKI_E_BAD_ENCODING;
      }
    }
    if (seq.Enter(der::Context(7, true), inner)) {
      Reader list;
      if (!inner.EnterSequence(list) || !inner.AtEnd()) return PKI_E_BAD_ENCODING;
      while (!list.AtEnd()) {
        der::Element c;
        if (!list.Read(c)) return PKI_E_BAD_ENCODING;
        Bytes raw = c.Raw();
        PKIBlob b = {raw.size(), raw.data()};
        if ((res = AddCertificate(&b)) != PKI_OK) return res;
      }
    }
    if (seq.Enter(der::Context(8, true), inner)) {
      Reader list, item;
      if (!inner.EnterSequence(list) || !inner.AtEnd()) return PKI_E_BAD_ENCODING;
      while (!list.AtEnd()) {
        int64_t number = -1;
        Wiped value;
        // The range check makes the cast to DWORD below lossless; without it 4294967296 would be
        // stored as attribute 0.
        if (!list.EnterSequence(item) || !item.ReadSmallInteger(number) || number < 0 || number > 0xFFFFFFFF ||
            !item.ReadOctetString(value.b) || !item.AtEnd())
          return PKI_E_BAD_ENCODING;
        // If a number occurs twice, the later value replaces the earlier one.
        m_attributes[(DWORD)number].Assign(value.b.data(), value.b.size());
      }
    }
    // Both return PKI_OK for a body without their element, as older bodies are.
    if ((res = DecodeDenseBody(seq)) != PKI_OK || (res = DecodeOidAttributes(seq)) != PKI_OK) return res;
    return seq.AtEnd() ? (DWORD)PKI_OK : (DWORD)PKI_E_BAD_ENCODING;
  });
}

// An attribute stored with no bytes is still found; PKI_E_ABSENT means the number was never set or
// has been removed.
DWORD PrivateKey::GetAttribute(DWORD number, PKIBlob* value) {
  return Guarded([&]() -> DWORD {
    if (!value) return PKI_E_INVALID_ARG;
    auto at = m_attributes.find(number);
    if (at == m_attributes.end()) return PKI_E_ABSENT;
    return BlobFromBytes(at->second.Data(), at->second.Size(), value);
  });
}

// Adds the number or replaces its value. A null pointer is accepted with length 0 and stores an
// empty value.
DWORD PrivateKey::SetAttribute(DWORD number, const BYTE* value, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (!value && length) return PKI_E_INVALID_ARG;
    m_attributes[number].Assign(value, length);
    return PKI_OK;
  });
}

// Removing a number that is not there succeeds too.
DWORD PrivateKey::RemoveAttribute(DWORD number) {
  return Guarded([&]() -> DWORD {
    m_attributes.erase(number);
    return PKI_OK;
  });
}

// Needs no Guarded of its own, as DecodeBody runs inside one.
DWORD PrivateKey::DecodeKeyBody(const PKIBlob* body) {
  if (!body || !body->data || !body->length) return PKI_E_INVALID_ARG;
  return DecodeBody(body->data, body->length);
}

}  // namespace asn
