/*
 * Builds, encodes, parses and opens CMS EnvelopedData. One content key in m_key ties the parts
 * together: the cipher setters generate it, the Add methods wrap it for a recipient, the Unwrap
 * methods recover it, and Encrypt and Decrypt apply it to a caller's buffer in place. A sender
 * therefore chooses the cipher first, then adds recipients and encrypts; a reader decodes, unwraps
 * and then decrypts. Recipients are shared records, so the objects handed out for them by index
 * see and change the envelope itself. Parsing rewrites the kept parts with definite lengths, and
 * encoding rebuilds the known recipient kinds from their fields.
 */
#include "CmsEnvelopedData.h"

#include <algorithm>
#include <cstring>

#include "Certificate.h"
#include "CmsRecipientInfo.h"
#include "KeyInfo.h"
#include "Name.h"
#include "ProviderBridge.h"
#include "SecureCompare.h"
#include "Text.h"

namespace asn {

using cms::Bytes;
using der::Element;
using der::Reader;
using der::Rules;

namespace {

constexpr const char* kAes128Cbc = "2.16.840.1.101.3.4.1.2";
constexpr const char* kAes192Cbc = "2.16.840.1.101.3.4.1.22";
constexpr const char* kAes256Cbc = "2.16.840.1.101.3.4.1.42";
constexpr const char* kDesEde3Cbc = "1.2.840.113549.3.7";
constexpr const char* kGost28147Cfb = "1.2.804.2.1.1.1.1.1.1.3";
constexpr const char* kGost28147Wrap = "1.2.804.2.1.1.1.1.1.1.5";
// dhSinglePass-cofactorDH-gost34311kdf-scheme of the national profile.
constexpr const char* kNationalKeyAgreement = "1.2.804.2.1.1.1.1.3.4";
// The same agreement with the DSTU 7564 KDF, and the DSTU 7624 key wrap
// (256-bit block and key) it goes with.
constexpr const char* kNationalKdfAgreement = "1.2.804.2.1.1.1.1.3.7";
constexpr const char* kDstu7624Wrap = "1.2.804.2.1.1.1.1.1.3.11.3";
// DSTU 7624 in counter mode, 128-bit block, 256-bit key.
constexpr const char* kDstu7624Ctr = "1.2.804.2.1.1.1.1.1.3.2.2";
constexpr DWORD kUkmBytes = 64;
// Length of a key wrapped with GOST 28147. AddAgreement sizes the buffer with it before the bridge
// writes there, and Unwrap refuses any other length before the bridge reads.
constexpr DWORD kWrappedKeyBytes = 44;

// One supported content cipher. The lengths decide how much key and IV is generated, and which
// lengths are accepted from a caller or from a decoded envelope.
struct CipherInfo {
  DWORD kind;
  const char* oid;
  DWORD keyBytes;
  DWORD ivBytes;
};

// FromBytes copies an IV into a 16-byte array, so a row with a longer one needs larger buffers.
// UnwrapKeyTransport accepts 16 to 32 key bytes when the cipher is unknown, a range that must
// cover each row.
const CipherInfo kCiphers[] = {
    {PKI_CIPHER_GOST28147, kGost28147Cfb, 32, 8}, {PKI_CIPHER_DES_EDE3, kDesEde3Cbc, 24, 8},
    {PKI_CIPHER_AES128, kAes128Cbc, 16, 16},     {PKI_CIPHER_AES192, kAes192Cbc, 24, 16},
    {PKI_CIPHER_AES256, kAes256Cbc, 32, 16},     {PKI_CIPHER_DSTU7624, kDstu7624Ctr, 32, 16},
};

const CipherInfo* CipherOfKind(DWORD kind) {
  for (const CipherInfo& c : kCiphers)
    if (c.kind == kind) return &c;
  // Null also answers kind 0, the value an envelope has before a cipher is chosen or when its
  // algorithm was not recognised.
  return nullptr;
}

const CipherInfo* CipherOfOid(const std::string& oid) {
  for (const CipherInfo& c : kCiphers)
    if (oid == c.oid) return &c;
  return nullptr;
}

// The key-encryption algorithm of key-agreement recipients of a content
// cipher: the DSTU 7564 KDF and DSTU 7624 wrap for DSTU 7624 content, the
// GOST 34.311 KDF and GOST 28147 wrap otherwise.
Bytes AlgorithmIdentifier(const std::string& oid, const Bytes& parameters);
// The result is compared byte for byte with the stored algorithm of a recipient: AddAgreement uses
// it to find a group to join, Unwrap to choose the unwrapping method. A change in the encoding
// here stops both from recognising existing envelopes.
Bytes KeyAgreementAlgorithm(bool kdf) {
  return kdf ? AlgorithmIdentifier(kNationalKdfAgreement, AlgorithmIdentifier(kDstu7624Wrap, der::EncodeNull()))
             : AlgorithmIdentifier(kNationalKeyAgreement, AlgorithmIdentifier(kGost28147Wrap, der::EncodeNull()));
}

// What BER producers write, in DER lengths: streamed envelopes come with
// indefinite lengths, and the parts kept whole are written back definite.
Bytes DefiniteContent(const uint8_t* p, size_t n, int depth);

Bytes Definite(const Element& e, int depth = 0) {
  if (!e.tag.constructed) return e.Raw();
  // A string sent in fragments becomes one primitive string: 24 80 04 02 AA BB 04 01 CC 00 00
  // turns into 04 03 AA BB CC. Other constructed elements keep their tag and have their content
  // rewritten the same way.
  if (e.tag == der::Universal(der::kOctetString, true)) {
    Reader r(e.whole, e.wholeLength, Rules::BER);
    Bytes joined;
    r.ReadOctetString(joined);
    return der::EncodeOctetString(joined);
  }
  return der::Encode(e.tag, DefiniteContent(e.content, e.length, depth + 1));
}

// Rewrites the elements one after another and joins them, calling back into Definite for each. The
// depth goes to the reader, so that nested levels are counted from the outermost element.
Bytes DefiniteContent(const uint8_t* p, size_t n, int depth) {
  Bytes out;
  Reader r(p, n, Rules::BER, depth);
  Element e;
  while (r.Read(e)) der::Append(out, Definite(e, depth));
  return out;
}

Bytes AlgorithmIdentifier(const std::string& oid, const Bytes& parameters) {
  std::vector<Bytes> parts{der::EncodeOidElement(oid)};
  // Empty parameters are left out altogether. A caller that wants an explicit NULL passes its
  // encoding, as KeyAgreementAlgorithm does.
  if (!parameters.empty()) parts.push_back(parameters);
  return der::EncodeSequence(parts);
}

bool ReadAlgorithm(Reader& r, std::string& oid, Bytes& parameters) {
  Reader alg;
  if (!r.EnterSequence(alg) || !alg.ReadOid(oid)) return false;
  parameters.clear();
  // Parameters are optional: an empty result means they were absent. More than one element after
  // the OID is refused by the final check.
  if (!alg.AtEnd()) {
    Element p;
    if (!alg.Read(p)) return false;
    parameters = Definite(p);
  }
  return alg.AtEnd();
}

// IssuerAndSerialNumber.
bool ReadIssuerSerial(Reader& r, cms::Identity& id) {
  Reader seq;
  Element name, serial;
  if (!r.EnterSequence(seq) || !seq.Expect(der::SequenceTag(), name) || !seq.ReadIntegerBytes(serial) ||
      !seq.AtEnd())
    return false;
  // Identity kinds used throughout: 1 is issuer and serial, 2 a key identifier, 3 a bare public
  // key, which occurs for originators only.
  id.kind = 1;
  id.issuer = Definite(name);
  id.serial.assign(serial.content, serial.content + serial.length);
  return true;
}

// The serial goes out with the content bytes it was read with, leading sign byte included, so a
// decoded identity encodes to the same number.
Bytes EncodeIssuerSerial(const cms::Identity& id) {
  return der::EncodeSequence({id.issuer, der::Encode(der::Universal(der::kInteger), id.serial)});
}

// A key identifier given as 32 bytes, left-aligned and zero-filled, as it is
// encoded: the 20-byte SHA-1 form when the rest is zero.
Bytes KeyIdBytes(const BYTE* keyId) {
  size_t n = 32;
  // The length is not passed in, so it is inferred from the tail: if bytes 20 to 31 are zero the
  // identifier is written as 20 bytes, and a single non-zero byte among them makes it 32.
  if (std::all_of(keyId + 20, keyId + 32, [](BYTE b) { return b == 0; })) n = 20;
  return Bytes(keyId, keyId + n);
}

// Writes an identity into optional output fields. Serial and key identifier are cleared first, so
// the field that does not belong to the identity's kind reads as zeros; the kind tells the caller
// which one to use.
DWORD IdentityOut(const cms::Identity& id, DWORD* kind, LPWSTR issuer, DWORD* chars, BYTE serial[20],
                  BYTE keyId[32]) {
  if (kind) *kind = id.kind;
  if (serial) memset(serial, 0, 20);
  if (keyId) memset(keyId, 0, 32);
  if (id.kind == 1) {
    if (serial && !cms::SerialTo20(id.serial, serial)) return PKI_E_BAD_ENCODING;
    // The issuer name is decoded only when its text or length is asked for, so a caller that wants
    // just the serial does not fail on a name that cannot be decoded.
    if (issuer || chars) {
      NameValue name;
      if (!name.Decode(id.issuer.data(), id.issuer.size())) return PKI_E_BAD_ENCODING;
      return CopyWide(name.Text(), issuer, chars);
    }
    return PKI_OK;
  }
  if (id.kind == 2) cms::CopyKeyId(id.keyId, keyId);
  // These identities have no issuer, so the text comes back empty with length 0. The terminator is
  // written only when the caller's buffer has room for at least one character.
  if (chars) {
    if (issuer && *chars) issuer[0] = 0;
    *chars = 0;
  }
  return PKI_OK;
}

// Whether an identity names the recipient given by issuer text and serial,
// or by key identifier (either may be null).
bool IdentityMatches(const cms::Identity& id, LPCWSTR issuer, const BYTE* serial, const BYTE* keyId) {
  if (id.kind == 1 && issuer && serial) {
    BYTE s[20];
    NameValue name;
    // Both serials are compared in the 20-byte right-aligned form, so a leading zero byte in the
    // encoding makes no difference. A serial that does not fit in 20 bytes matches nothing. The
    // issuer is compared as text, exactly.
    return cms::SerialTo20(id.serial, s) && ov::SecureEqual(s, serial, 20) &&
           name.Decode(id.issuer.data(), id.issuer.size()) && name.Text() == WString(issuer);
  }
  if (id.kind == 2 && keyId) {
    BYTE k[32];
    // Both sides are compared zero-filled to 32 bytes: a stored 20-byte identifier matches a
    // caller's field that holds the same 20 bytes followed by 12 zeros.
    cms::CopyKeyId(id.keyId, k);
    return ov::SecureEqual(k, keyId, 32);
  }
  return false;
}

DWORD IdentityFromName(IPKIName* issuer, const BYTE serial[20], cms::Identity& id) {
  const NameValue* name = issuer ? Name::ValueOf(issuer) : nullptr;
  if (!name || !serial) return PKI_E_INVALID_ARG;
  id.kind = 1;
  id.issuer = name->Encode();
  id.serial = cms::SerialFrom20(serial);
  return PKI_OK;
}

// A recipient identity by the kind of a recipient record: 1 or 4 issuer and
// serial, 2 or 3 key identifier.
DWORD IdentityOfKind(DWORD kind, IPKIName* issuer, const BYTE serial[20], const BYTE* keyId, cms::Identity& id) {
  // The four record kinds fold into two identity kinds here: 1 and 4 become identity kind 1, 2 and
  // 3 become kind 2.
  if (kind == 1 || kind == 4) return IdentityFromName(issuer, serial, id);
  if ((kind != 2 && kind != 3) || !keyId) return PKI_E_INVALID_ARG;
  id.kind = 2;
  id.keyId = KeyIdBytes(keyId);
  return PKI_OK;
}

// ---- recipient infos ----

bool ReadKeyTrans(Reader& r, cms::RecipientInfo& ri) {
  Reader seq;
  int64_t version = 0;
  if (!r.EnterSequence(seq) || !seq.ReadSmallInteger(version)) return false;
  // The tag of the next element decides between key identifier and issuer with serial; the version
  // number read above plays no part in the choice.
  if (seq.PeekTag(der::Context(0, false))) {
    Element ski;
    if (!seq.Expect(der::Context(0, false), ski)) return false;
    ri.rid.kind = 2;
    ri.rid.keyId.assign(ski.content, ski.content + ski.length);
  } else if (!ReadIssuerSerial(seq, ri.rid)) {
    return false;
  }
  Element alg;
  if (!seq.Expect(der::SequenceTag(), alg) || !seq.ReadOctetString(ri.encryptedKey) || !seq.AtEnd()) return false;
  ri.algorithm = Definite(alg);
  ri.kind = 1;
  return true;
}

// The originator is a choice inside an explicit [0]: a SEQUENCE is issuer and serial, a primitive
// [0] a key identifier, a constructed [1] a public key. Any other tag, or a second element, fails
// the recipient.
bool ReadOriginator(Reader& r, cms::Identity& id) {
  Reader explicitTag;
  if (!r.Enter(der::Context(0, true), explicitTag)) return false;
  Element e;
  if (!explicitTag.Peek(e)) return false;
  if (e.tag == der::SequenceTag()) {
    if (!ReadIssuerSerial(explicitTag, id)) return false;
  } else if (e.tag == der::Context(0, false)) {
    explicitTag.Read(e);
    id.kind = 2;
    id.keyId.assign(e.content, e.content + e.length);
  } else if (e.tag == der::Context(1, true)) {
    explicitTag.Read(e);
    id.kind = 3;
    // The same content as a SubjectPublicKeyInfo.
    id.publicKey = der::Encode(der::SequenceTag(), DefiniteContent(e.content, e.length, 0));
    // The parsed value is dropped; this only ensures that a key which cannot be parsed is refused
    // while decoding.
    PublicKeyInfo info;
    if (!ParsePublicKeyInfo(id.publicKey, info)) return false;
  } else {
    return false;
  }
  return explicitTag.AtEnd();
}

bool ReadKeyAgree(Reader& r, cms::RecipientInfo& ri) {
  Reader seq;
  int64_t version = 0;
  if (!r.Enter(der::Context(1, true), seq) || !seq.ReadSmallInteger(version) || version != 3 ||
      !ReadOriginator(seq, ri.originator))
    return false;
  // The user keying material is optional, and hasUkm records its presence separately, so an empty
  // string remains distinct from an absent one.
  if (seq.PeekTag(der::Context(1, true))) {
    Reader ukm;
    if (!seq.Enter(der::Context(1, true), ukm) || !ukm.ReadOctetString(ri.ukm) || !ukm.AtEnd()) return false;
    ri.hasUkm = true;
  }
  Element alg;
  Reader keys;
  if (!seq.Expect(der::SequenceTag(), alg) || !seq.EnterSequence(keys) || !seq.AtEnd()) return false;
  ri.algorithm = Definite(alg);
  while (!keys.AtEnd()) {
    Reader one;
    cms::EncryptedKey ek;
    if (!keys.EnterSequence(one)) return false;
    // Each wrapped key names its recipient by a key identifier under [0] or, without that tag, by
    // issuer and serial.
    if (one.PeekTag(der::Context(0, true))) {
      Reader rkid;
      Element ski;
      if (!one.Enter(der::Context(0, true), rkid) || !rkid.Expect(der::Universal(der::kOctetString), ski))
        return false;
      ek.rid.kind = 2;
      ek.rid.keyId.assign(ski.content, ski.content + ski.length);
    } else if (!ReadIssuerSerial(one, ek.rid)) {
      return false;
    }
    if (!one.ReadOctetString(ek.key) || !one.AtEnd()) return false;
    ri.keys.push_back(std::move(ek));
  }
  // The kind is set last, once the list of keys has been read to its end.
  ri.kind = 2;
  return true;
}

// Kinds 1 and 2 are built anew from their fields, so a key removed from a record disappears from
// the encoding. Any other kind is written from the bytes saved when it was read.
Bytes EncodeRecipientInfo(const cms::RecipientInfo& ri) {
  if (ri.kind == 1) {
    Bytes rid = ri.rid.kind == 2 ? der::Encode(der::Context(0, false), ri.rid.keyId) : EncodeIssuerSerial(ri.rid);
    // The version follows the identity: 2 with a key identifier, 0 with issuer and serial.
    return der::EncodeSequence(
        {der::EncodeInteger(ri.rid.kind == 2 ? 2 : 0), rid, ri.algorithm, der::EncodeOctetString(ri.encryptedKey)});
  }
  if (ri.kind != 2) return ri.raw;
  Bytes originator;
  if (ri.originator.kind == 1) originator = EncodeIssuerSerial(ri.originator);
  else if (ri.originator.kind == 2) originator = der::Encode(der::Context(0, false), ri.originator.keyId);
  else {
    Reader r(ri.originator.publicKey.data(), ri.originator.publicKey.size());
    Element spki;
    r.Read(spki);
    // Takes the content out of the stored SEQUENCE and puts it under [1], the reverse of the step
    // in ReadOriginator.
    originator = der::Encode(der::Context(1, true), spki.content, spki.length);
  }
  std::vector<Bytes> keys;
  for (const cms::EncryptedKey& k : ri.keys) {
    Bytes rid = k.rid.kind == 2
                    ? der::Encode(der::Context(0, true), der::EncodeOctetString(k.rid.keyId))
                    : EncodeIssuerSerial(k.rid);
    keys.push_back(der::EncodeSequence({rid, der::EncodeOctetString(k.key)}));
  }
  std::vector<Bytes> parts{der::EncodeInteger(3), der::Encode(der::Context(0, true), originator)};
  if (ri.hasUkm) parts.push_back(der::Encode(der::Context(1, true), der::EncodeOctetString(ri.ukm)));
  parts.push_back(ri.algorithm);
  parts.push_back(der::EncodeSequence(keys));
  Bytes content;
  for (const Bytes& p : parts) der::Append(content, p);
  return der::Encode(der::Context(1, true), content);
}

// The curve, S-box-free, of a parameters object.
DWORD CurveOf(IPKIKeyParameters* parameters, PKIDSTU4145Curve& curve) {
  if (!parameters) return PKI_E_INVALID_ARG;
  return parameters->GetParameters(&curve, nullptr, nullptr);
}

// ---- the recipient-info objects ----

class KeyAgreeRecipientInfo : public RefCounted<IPKIKeyAgreeRecipientInfo> {
 public:
  // Shares the envelope's record and does not copy it. The object stays usable after the recipient
  // is removed from the envelope, and an edit made through it shows in the envelope's next
  // encoding.
  explicit KeyAgreeRecipientInfo(cms::SharedRecipientInfo info) : m_info(std::move(info)) {}

  DWORD GetOriginator(DWORD* kind, LPWSTR issuer, DWORD* chars, BYTE serial[20], BYTE keyId[32], BYTE publicKey[76],
                      DWORD* bits) override {
    return Guarded([&]() -> DWORD {
      const cms::Identity& o = m_info->originator;
      if (publicKey) memset(publicKey, 0, 76);
      if (bits) *bits = 0;
      if (o.kind == 3) {
        PublicKeyInfo info;
        if (!ParsePublicKeyInfo(o.publicKey, info)) return PKI_E_BAD_ENCODING;
        // The caller's field is fixed at 76 bytes, so a longer key is reported and not cut.
        // Shorter ones are left-aligned in the zeroed field, and `bits` gives the real length: 33
        // bytes are reported as 264.
        if (info.key.size() > 76) return PKI_E_LONG_FORM;
        if (publicKey) memcpy(publicKey, info.key.data(), info.key.size());
        if (bits) *bits = (DWORD)info.key.size() * 8;
      }
      return IdentityOut(o, kind, issuer, chars, serial, keyId);
    });
  }
  DWORD GetUKM(BYTE* ukm, DWORD* length) override {
    if (!length) return PKI_E_INVALID_ARG;
    // Absence has its own status, so that it cannot be taken for keying material of length zero.
    if (!m_info->hasUkm) return PKI_E_ABSENT;
    return cms::CopyBytes(m_info->ukm, ukm, length);
  }
  DWORD GetEncryptedKeyCount(DWORD* count) override {
    if (!count) return PKI_E_INVALID_ARG;
    *count = (DWORD)m_info->keys.size();
    return PKI_OK;
  }
  DWORD GetEncryptedKeyIdentity(DWORD index, DWORD* kind, LPWSTR issuer, DWORD* chars, BYTE serial[20],
                                BYTE keyId[32]) override {
    return Guarded([&]() -> DWORD {
      if (index >= m_info->keys.size()) return PKI_E_INDEX;
      return IdentityOut(m_info->keys[index].rid, kind, issuer, chars, serial, keyId);
    });
  }
  DWORD GetEncryptedKey(DWORD index, BYTE* key, DWORD* length) override {
    if (!length) return PKI_E_INVALID_ARG;
    if (index >= m_info->keys.size()) return PKI_E_INDEX;
    return cms::CopyBytes(m_info->keys[index].key, key, length);
  }
  DWORD GetOriginatorParameters(IPKIKeyParameters** parameters) override {
    return Guarded([&]() -> DWORD {
      if (!parameters) return PKI_E_INVALID_ARG;
      *parameters = nullptr;
      // Only an originator given as a public key carries curve parameters; for the other two kinds
      // they have to come from the sender's certificate.
      if (m_info->originator.kind != 3) return PKI_E_ABSENT;
      PublicKeyInfo info;
      if (!ParsePublicKeyInfo(m_info->originator.publicKey, info)) return PKI_E_BAD_ENCODING;
      return MakeNationalParameters(info, parameters);
    });
  }
  DWORD GetOriginatorIssuerName(IPKIName** name) override {
    return Guarded([&]() -> DWORD {
      if (!name) return PKI_E_INVALID_ARG;
      *name = nullptr;
      if (m_info->originator.kind != 1) return PKI_E_ABSENT;
      NameValue value;
      if (!value.Decode(m_info->originator.issuer.data(), m_info->originator.issuer.size())) return PKI_E_BAD_ENCODING;
      *name = new Name(value);
      return PKI_OK;
    });
  }
  DWORD RemoveEncryptedKey(DWORD index) override {
    if (index >= m_info->keys.size()) return PKI_E_INDEX;
    // Erases from the shared record, so the envelope loses the key too, and keys after it move
    // down one index. Delete from the highest index down when removing several.
    m_info->keys.erase(m_info->keys.begin() + index);
    return PKI_OK;
  }

 private:
  cms::SharedRecipientInfo m_info;
};

class KeyTransRecipientInfo : public RefCounted<IPKIKeyTransRecipientInfo> {
 public:
  explicit KeyTransRecipientInfo(cms::SharedRecipientInfo info) : m_info(std::move(info)) {}

  DWORD GetIdentity(DWORD* kind, LPWSTR issuer, DWORD* chars, BYTE serial[20], BYTE keyId[32]) override {
    return Guarded([&] { return IdentityOut(m_info->rid, kind, issuer, chars, serial, keyId); });
  }
  DWORD GetEncryptedKey(BYTE* key, DWORD* length) override {
    if (!length) return PKI_E_INVALID_ARG;
    return cms::CopyBytes(m_info->encryptedKey, key, length);
  }
  DWORD GetAlgorithm(LPSTR oid, DWORD oidBytes) override {
    return Guarded([&]() -> DWORD {
      // The algorithm is stored as a whole encoded element, so the OID is parsed out on each call.
      Reader r(m_info->algorithm.data(), m_info->algorithm.size());
      std::string o;
      Bytes p;
      if (!ReadAlgorithm(r, o, p)) return PKI_E_BAD_ENCODING;
      return cms::CopyOid(o, oid, oidBytes);
    });
  }

 private:
  cms::SharedRecipientInfo m_info;
};

}  // namespace

bool cms::ReadRecipientInfo(der::Reader& r, RecipientInfo& ri) {
  Element e;
  // Peek leaves the element in the reader: its bytes are saved to `raw` first, and then the reader
  // for its kind consumes it.
  if (!r.Peek(e)) return false;
  ri.raw = Definite(e);
  if (e.tag == der::SequenceTag()) return ReadKeyTrans(r, ri);
  if (e.tag == der::Context(1, true)) return ReadKeyAgree(r, ri);
  // Other kinds (KEK, password, other) are kept as they are.
  r.Read(e);
  // Kind 0 marks a record that is carried but not interpreted; the search loops in the unwrap
  // methods pass over it.
  ri.kind = 0;
  return true;
}

Bytes cms::EncodeRecipientInfoElement(const RecipientInfo& ri) { return EncodeRecipientInfo(ri); }

CmsEnvelopedData::~CmsEnvelopedData() { ov::SecureWipe(m_iv, sizeof m_iv); }

void CmsEnvelopedData::DropKey() {
  // The stream was started with this key, so it is ended before the key is cleared.
  m_stream.End();
  m_key.Clear();
}

// Starts a fresh content key and IV for the cipher. Recipients added earlier hold the previous key
// wrapped, so the cipher has to be settled before the first of them is added.
DWORD CmsEnvelopedData::NewKey(DWORD kind, const BYTE* sbox) {
  const CipherInfo* c = CipherOfKind(kind);
  if (!c) return PKI_E_NOT_SUPPORTED;
  if (kind == PKI_CIPHER_GOST28147) {
    if (sbox) memcpy(m_sbox, sbox, 64);
    else if (std::all_of(m_sbox, m_sbox + 64, [](BYTE b) { return b == 0; })) return PKI_E_INVALID_ARG;
  }
  m_key.Reset(c->keyBytes);
  DWORD r = bridge::RandomBytes(m_key.data(), c->keyBytes);
  if (!r) r = bridge::RandomBytes(m_iv, c->ivBytes);
  if (r) {
    DropKey();
    return r;
  }
  // Set only after both random draws succeed. The algorithm kept from a decoded envelope is
  // cleared because AlgorithmElement needs it only when the cipher kind is unknown.
  m_kind = kind;
  m_algorithm.clear();
  m_algorithmParameters.clear();
  return PKI_OK;
}

Bytes CmsEnvelopedData::AlgorithmElement() const {
  const CipherInfo* c = CipherOfKind(m_kind);
  // A cipher that was not recognised is written back with the OID and parameters it was decoded
  // with.
  if (!c) return AlgorithmIdentifier(m_algorithm, m_algorithmParameters);
  Bytes iv = der::EncodeOctetString(m_iv, c->ivBytes);
  // GOST 28147 carries a SEQUENCE of the IV and the 64-byte S-box; the other ciphers have the IV
  // alone as their parameter.
  if (m_kind != PKI_CIPHER_GOST28147) return AlgorithmIdentifier(c->oid, iv);
  return AlgorithmIdentifier(c->oid, der::EncodeSequence({iv, der::EncodeOctetString(m_sbox, 64)}));
}

// Produces the pieces around the encrypted content: version, originator information and recipients
// in `lead`, content type and cipher in `eciHead`, unprotected attributes in `tail`. Lengths and
// outer headers are added by LayOut.
void CmsEnvelopedData::EncodeParts(Bytes& lead, Bytes& eciHead, Bytes& tail) const {
  bool onlyTransport = std::all_of(m_recipients.begin(), m_recipients.end(),
                                   [](const cms::SharedRecipientInfo& r) { return r.get()->kind == 1 && r->rid.kind == 1; });
  bool plain = m_certificates.empty() && m_crls.empty() && m_unprotected.empty() && onlyTransport;
  // Password and other recipients make it version 3.
  bool other = std::any_of(m_recipients.begin(), m_recipients.end(),
                           [](const cms::SharedRecipientInfo& r) {
                             return r->kind == 0 && !r->raw.empty() && (r->raw[0] == 0xA3 || r->raw[0] == 0xA4);
                           });
  // With key transport by issuer and serial alone and no certificates, CRLs or unprotected
  // attributes the version is 0. One key agreement recipient makes it 2, and a raw recipient
  // tagged A3 or A4 makes it 3 whatever else is present.
  lead = der::EncodeInteger(plain ? 0 : other ? 3 : 2);
  if (!m_certificates.empty() || !m_crls.empty()) {
    Bytes info;
    if (!m_certificates.empty()) {
      Bytes set;
      for (const Bytes& c : m_certificates) der::Append(set, c);
      der::Append(info, der::Encode(der::Context(0, true), set));
    }
    // m_crls is kept as a complete [1] element and is appended as it is, whereas certificates are
    // stored one by one and need their [0] wrapper built above.
    der::Append(info, m_crls);
    der::Append(lead, der::Encode(der::Context(0, true), info));
  }
  std::vector<Bytes> infos;
  for (const cms::SharedRecipientInfo& ri : m_recipients) infos.push_back(EncodeRecipientInfo(*ri));
  // Kept in their order: recipients are addressed by index.
  der::Append(lead, der::EncodeSet(infos, false));
  eciHead = der::EncodeOidElement(m_contentType);
  der::Append(eciHead, AlgorithmElement());
  // Also a complete element with its own tag, or empty when there are no such attributes.
  tail = m_unprotected;
}

// The encoding without its bulk: the encrypted content goes between `eci`
// (with its header) and `tail`, so it can be copied once, straight into
// place.
struct CmsEnvelopedData::Layout {
  // In the order they are written; the encrypted bytes come between contentHeader and tail.
  Bytes header, lead, eciHeader, eci, contentHeader, tail;
};

// Works from the inside out, since each header needs the length of what it encloses. With eci 40,
// content 300, lead 100 and no tail: contentHeader takes 4 bytes, eciLength is 344, eciHeader
// takes 4 more, and the outer length is 100 + 4 + 344 = 448.
void CmsEnvelopedData::LayOut(Layout& l) const {
  EncodeParts(l.lead, l.eci, l.tail);
  // Empty content still gets a header of length 0, while absent content gets none; m_hasContent
  // keeps the two apart.
  if (m_hasContent) der::AppendHeader(l.contentHeader, der::Context(0, false), m_encrypted.size());
  const size_t eciLength = l.eci.size() + (m_hasContent ? l.contentHeader.size() + m_encrypted.size() : 0);
  der::AppendHeader(l.eciHeader, der::SequenceTag(), eciLength);
  const size_t leadLength = l.lead.size() + l.eciHeader.size() + eciLength + l.tail.size();
  der::AppendHeader(l.header, der::SequenceTag(), leadLength);
}

// Gives the encoding as a plain byte vector, which CmsContentInfo::SetContent can move into place
// without going through a library blob.
DWORD CmsEnvelopedData::EncodeInto(Bytes& out) {
  return Guarded([&]() -> DWORD {
    if (m_recipients.empty() && !m_kind && m_algorithm.empty()) return PKI_E_EMPTY;
    // With a declared length the ciphertext is not kept here, so the split encoding is returned in
    // place of a full one.
    if (m_declared) {
      out = SplitBytes();
      return PKI_OK;
    }
    Layout l;
    LayOut(l);
    out.clear();
    // Reserving the exact total keeps the large content from being moved by a reallocation during
    // the appends.
    out.reserve(l.header.size() + l.lead.size() + l.eciHeader.size() + l.eci.size() + l.contentHeader.size() +
                (m_hasContent ? m_encrypted.size() : 0) + l.tail.size());
    der::Append(out, l.header);
    der::Append(out, l.lead);
    der::Append(out, l.eciHeader);
    der::Append(out, l.eci);
    if (m_hasContent) {
      der::Append(out, l.contentHeader);
      der::Append(out, m_encrypted);
    }
    der::Append(out, l.tail);
    return PKI_OK;
  });
}

// Parses a complete envelope into local variables and moves them into the members at the end. BER
// is accepted, so indefinite lengths and fragmented strings are fine, but trailing bytes are not.
bool CmsEnvelopedData::FromBytes(const uint8_t* p, size_t n) {
  Reader r(p, n, Rules::BER), seq;
  int64_t version = 0;
  if (!r.EnterSequence(seq) || !r.AtEnd() || !seq.ReadSmallInteger(version) || version < 0 || version > 4)
    return false;
  std::vector<Bytes> certificates;
  Bytes crls;
  if (seq.PeekTag(der::Context(0, true))) {
    Reader info;
    if (!seq.Enter(der::Context(0, true), info)) return false;
    if (info.PeekTag(der::Context(0, true))) {
      Reader set;
      if (!info.Enter(der::Context(0, true), set)) return false;
      while (!set.AtEnd()) {
        Element c;
        if (!set.Read(c)) return false;
        // Stored in definite form one by one, because GetCertificate addresses them by index and
        // decodes each on its own.
        certificates.push_back(Definite(c));
      }
    }
    if (info.PeekTag(der::Context(1, true))) {
      Element c;
      if (!info.Read(c)) return false;
      crls = Definite(c);
    }
    if (!info.AtEnd()) return false;
  }
  Reader set;
  if (!seq.Enter(der::SetTag(), set)) return false;
  std::vector<cms::SharedRecipientInfo> recipients;
  while (!set.AtEnd()) {
    auto ri = std::make_shared<cms::RecipientInfo>();
    if (!cms::ReadRecipientInfo(set, *ri)) return false;
    recipients.push_back(ri);
  }
  Reader eci;
  std::string type, algorithm;
  Bytes parameters;
  if (!seq.EnterSequence(eci) || !eci.ReadOid(type) || !ReadAlgorithm(eci, algorithm, parameters)) return false;
  bool hasContent = false;
  Bytes encrypted;
  if (!eci.AtEnd()) {
    // The content is optional, as it may travel separately. The tag passed here replaces the usual
    // OCTET STRING tag.
    if (!eci.ReadOctetString(encrypted, der::Context(0, false)) || !eci.AtEnd()) return false;
    hasContent = true;
  }
  Bytes unprotected;
  if (!seq.AtEnd()) {
    Element u;
    if (!seq.Expect(der::Context(1, true), u)) return false;
    unprotected = Definite(u);
  }
  if (!seq.AtEnd()) return false;
  // The content cipher and its parameters.
  DWORD kind = 0;
  BYTE iv[16] = {0}, sbox[64] = {0};
  // An unknown algorithm is not an error: kind stays 0 and the algorithm is kept for re-encoding,
  // though the content cannot be decrypted. For a known one, malformed parameters reject the whole
  // envelope.
  if (const CipherInfo* c = CipherOfOid(algorithm)) {
    Reader pr(parameters.data(), parameters.size(), Rules::BER);
    Bytes ivBytes, dke;
    if (c->kind == PKI_CIPHER_GOST28147) {
      Reader ps;
      // GOST 28147 parameters must be exactly an IV and a 64-byte S-box; the length check protects
      // the fixed-size copy below.
      if (!pr.EnterSequence(ps) || !ps.ReadOctetString(ivBytes) || !ps.ReadOctetString(dke) || !ps.AtEnd() ||
          dke.size() != 64)
        return false;
      memcpy(sbox, dke.data(), 64);
    } else if (!pr.ReadOctetString(ivBytes)) {
      return false;
    }
    if (!pr.AtEnd() || ivBytes.size() != c->ivBytes) return false;
    memcpy(iv, ivBytes.data(), ivBytes.size());
    kind = c->kind;
  }
  // The checks are finished at this point, so an envelope that is refused leaves the object as it
  // was.
  m_certificates.swap(certificates);
  m_crls.swap(crls);
  m_recipients.swap(recipients);
  m_unprotected.swap(unprotected);
  m_contentType = type;
  m_kind = kind;
  m_algorithm = kind ? std::string() : algorithm;
  m_algorithmParameters = kind ? Bytes() : parameters;
  memcpy(m_iv, iv, sizeof iv);
  memcpy(m_sbox, sbox, sizeof sbox);
  m_hasContent = hasContent;
  m_encrypted.swap(encrypted);
  m_declared = false;
  m_declaredLength = 0;
  // A key from an earlier envelope does not belong to the one just read; it has to be unwrapped or
  // set again before Decrypt.
  DropKey();
  return true;
}

DWORD CmsEnvelopedData::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    // Nothing to encode: no recipients, no chosen cipher and no algorithm carried over from
    // decoding.
    if (m_recipients.empty() && !m_kind && m_algorithm.empty()) return PKI_E_EMPTY;
    if (m_declared) {
      Bytes b = SplitBytes();
      return BlobFromBytes(b.data(), b.size(), out);
    }
    Layout l;
    LayOut(l);
    // Absent content adds a span of length zero, matching the empty contentHeader.
    const size_t content = m_hasContent ? m_encrypted.size() : 0;
    return BlobFromSpans({{l.header.data(), l.header.size()},
                           {l.lead.data(), l.lead.size()},
                           {l.eciHeader.data(), l.eciHeader.size()},
                           {l.eci.data(), l.eci.size()},
                           {l.contentHeader.data(), l.contentHeader.size()},
                           {m_encrypted.data(), content},
                           {l.tail.data(), l.tail.size()}},
                          out);
  });
}

DWORD CmsEnvelopedData::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

DWORD CmsEnvelopedData::SetCipherParameters(const BYTE sbox[64], DWORD) {
  if (!sbox) return PKI_E_INVALID_ARG;
  memcpy(m_sbox, sbox, 64);
  // When GOST 28147 is already selected only the S-box changes, and the key and IV stay. Otherwise
  // this also switches to that cipher with a new key and IV.
  if (m_kind != PKI_CIPHER_GOST28147) return Guarded([&] { return NewKey(PKI_CIPHER_GOST28147, sbox); });
  return PKI_OK;
}

// DSTU 7624 content is chosen through op 67 only.
DWORD CmsEnvelopedData::SetContentEncryptionAlgorithm(DWORD kind, const BYTE* sbox, DWORD) {
  if (kind == PKI_CIPHER_DSTU7624) return PKI_E_NOT_SUPPORTED;
  return Guarded([&] { return NewKey(kind, sbox); });
}

DWORD CmsEnvelopedData::SetCipher(DWORD kind, DWORD) {
  if (kind == PKI_CIPHER_DSTU7624) return PKI_E_NOT_SUPPORTED;
  return Guarded([&] { return NewKey(kind, nullptr); });
}

DWORD CmsEnvelopedData::SetExtendedContentCipher(DWORD kind, DWORD first, DWORD second) {
  if (kind != PKI_CIPHER_DSTU7624 || first || second) return PKI_E_NOT_SUPPORTED;
  return Guarded([&] { return NewKey(kind, nullptr); });
}

// Replaces the generated key but keeps the IV. The length must fit the chosen cipher, and
// recipients must be added afterwards, since those already present hold the earlier key.
DWORD CmsEnvelopedData::SetContentEncryptionKey(const BYTE* key, DWORD length) {
  return Guarded([&]() -> DWORD {
    const CipherInfo* c = CipherOfKind(m_kind);
    if (!c) return PKI_E_NOT_SUPPORTED;
    if (!key || length != c->keyBytes) return PKI_E_INVALID_ARG;
    // Ending the stream makes the next piece start a new one under the new key.
    m_stream.End();
    m_key.Assign(key, length);
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::GetContentEncryptionKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  *kind = m_kind;
  return m_kind ? PKI_OK : PKI_E_NOT_SUPPORTED;
}

DWORD CmsEnvelopedData::SetContent(PKIBlob* content) {
  if (!content || (!content->data && content->length)) return PKI_E_INVALID_ARG;
  // Only the pointer is kept. The caller's blob must stay valid until Encrypt, which overwrites
  // its data with the ciphertext.
  m_plain = content;
  return PKI_OK;
}

DWORD CmsEnvelopedData::Encrypt() {
  return Guarded([&]() -> DWORD {
    if (!m_plain) return PKI_E_EMPTY;
    if (m_key.size() == 0) {
      // With no key yet, one is made for the selected cipher, or for GOST 28147 when none is
      // selected; that default works only if an S-box was set before.
      DWORD r = NewKey(m_kind ? m_kind : PKI_CIPHER_GOST28147, nullptr);
      if (r) return r;
    }
    DWORD r = 0;
    if (m_declared) {
      // Content of declared length arrives in pieces, one per pair of SetContent and Encrypt. The
      // stream begins with the first piece, or when the last use was decryption, and otherwise
      // continues so that the cipher state carries over.
      if (!m_stream.Running() || !m_stream.Encrypting())
        r = m_stream.Begin(m_kind, true, m_key.data(), m_iv, m_sbox);
      if (!r) r = m_stream.Step(m_plain->data, m_plain->length);
    } else {
      r = bridge::ContentCipher(m_kind, true, m_key.data(), m_iv, m_sbox, m_plain->data, m_plain->length);
    }
    // Whole content is copied into the envelope from the caller's buffer, which now holds
    // ciphertext. Pieces of a declared content are not kept: the caller writes them out after the
    // split encoding.
    if (!r && !m_declared) {
      m_encrypted.assign(m_plain->data, m_plain->data + m_plain->length);
      m_hasContent = true;
    }
    // Dropped whether or not the cipher succeeded, so a second Encrypt without a new SetContent
    // returns PKI_E_EMPTY and cannot encrypt the same buffer twice.
    m_plain = nullptr;
    return r;
  });
}

DWORD CmsEnvelopedData::StoreEncryptedContent(const PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    if (!content || (!content->data && content->length)) return PKI_E_INVALID_ARG;
    // Takes a copy for the encoding. SetEncryptedContent, by contrast, only points Decrypt at a
    // buffer and does not alter what is encoded.
    m_encrypted.assign(content->data, content->data + content->length);
    m_hasContent = true;
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::GetEncryptedContent(PKIBlob* content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    if (!m_hasContent) return PKI_E_ABSENT;
    return BlobFromBytes(m_encrypted.data(), m_encrypted.size(), content);
  });
}

DWORD CmsEnvelopedData::SetEncryptedContent(PKIBlob* content) {
  if (!content || (!content->data && content->length)) return PKI_E_INVALID_ARG;
  m_cipher = content;
  return PKI_OK;
}

// Works on the buffer given to SetEncryptedContent and leaves the plaintext there; content held in
// the envelope must first be fetched with GetEncryptedContent. The key comes from one of the
// unwrap methods or from SetContentEncryptionKey.
DWORD CmsEnvelopedData::Decrypt() {
  return Guarded([&]() -> DWORD {
    if (!m_cipher) return PKI_E_EMPTY;
    if (m_key.size() == 0) return PKI_E_ABSENT;
    DWORD r = 0;
    if (m_declared) {
      // Mirrors Encrypt: a stream that is not running, or was encrypting, is started again from
      // the IV, and later pieces continue it.
      if (!m_stream.Running() || m_stream.Encrypting())
        r = m_stream.Begin(m_kind, false, m_key.data(), m_iv, m_sbox);
      if (!r) r = m_stream.Step(m_cipher->data, m_cipher->length);
    } else {
      r = bridge::ContentCipher(m_kind, false, m_key.data(), m_iv, m_sbox, m_cipher->data, m_cipher->length);
    }
    m_cipher = nullptr;
    return r;
  });
}

DWORD CmsEnvelopedData::GetContentType(LPSTR oid, DWORD oidBytes) {
  return Guarded([&] { return cms::CopyOid(m_contentType, oid, oidBytes); });
}

DWORD CmsEnvelopedData::SetContentType(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    Bytes check;
    // The encoded bytes are not used; encoding is how the text is checked to be a valid OID.
    if (!oid || !der::EncodeOid(oid, check)) return PKI_E_INVALID_ARG;
    m_contentType = oid;
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::GetCertificateCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_certificates.size();
  return PKI_OK;
}

DWORD CmsEnvelopedData::AddCertificate(IPKICertificate* certificate) {
  return Guarded([&]() -> DWORD {
    if (!certificate) return PKI_E_INVALID_ARG;
    PKIBlob b{0, nullptr};
    DWORD r = certificate->Encode(&b);
    if (r) return r;
    // Keeps the encoding, not the object, so later changes to the certificate object do not reach
    // the envelope.
    m_certificates.emplace_back(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::GetCertificate(DWORD index, IPKICertificate** certificate) {
  return Guarded([&] { return cms::CertificateAt(m_certificates, index, certificate); });
}

DWORD CmsEnvelopedData::GetRecipientInfoCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_recipients.size();
  return PKI_OK;
}

DWORD CmsEnvelopedData::GetRecipientInfoKind(DWORD index, DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  if (index >= m_recipients.size()) return PKI_E_INDEX;
  *kind = m_recipients[index]->kind;
  return PKI_OK;
}

DWORD CmsEnvelopedData::GetKeyAgreeRecipientInfo(DWORD index, IPKIKeyAgreeRecipientInfo** info) {
  return Guarded([&]() -> DWORD {
    if (!info) return PKI_E_INVALID_ARG;
    *info = nullptr;
    if (index >= m_recipients.size()) return PKI_E_INDEX;
    if (m_recipients[index]->kind != 2) return PKI_E_NOT_SUPPORTED;
    *info = new KeyAgreeRecipientInfo(m_recipients[index]);
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::GetKeyTransRecipientInfo(DWORD index, IPKIKeyTransRecipientInfo** info) {
  return Guarded([&]() -> DWORD {
    if (!info) return PKI_E_INVALID_ARG;
    *info = nullptr;
    if (index >= m_recipients.size()) return PKI_E_INDEX;
    if (m_recipients[index]->kind != 1) return PKI_E_NOT_SUPPORTED;
    *info = new KeyTransRecipientInfo(m_recipients[index]);
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::RemoveRecipientInfo(DWORD index) {
  if (index >= m_recipients.size()) return PKI_E_INDEX;
  // Recipients after this one move down an index, so indices read earlier must be looked up again.
  m_recipients.erase(m_recipients.begin() + index);
  return PKI_OK;
}

// Adds a recipient whose RSA public key encrypts the content key. The key has to exist already,
// and the record joins the list only after the encryption succeeds, so a failure leaves the
// envelope unchanged.
DWORD CmsEnvelopedData::AddKeyTransRecipient(DWORD kind, IPKIName* issuer, const BYTE serial[20], const BYTE* keyId,
                                             const BYTE* publicKey, DWORD length) {
  return Guarded([&]() -> DWORD {
    if (m_key.size() == 0) return PKI_E_EMPTY;
    if (!publicKey || !length) return PKI_E_INVALID_ARG;
    auto ri = std::make_shared<cms::RecipientInfo>();
    ri->kind = 1;
    DWORD r = IdentityOfKind(kind, issuer, serial, keyId, ri->rid);
    if (r) return r;
    ri->algorithm = AlgorithmIdentifier(cms::kRsaEncryption, der::EncodeNull());
    r = bridge::RSAEncryptKey(publicKey, length, m_key.data(), (DWORD)m_key.size(), ri->encryptedKey);
    if (r) return r;
    m_recipients.push_back(ri);
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::UnwrapKeyTransport(LPCWSTR issuer, const BYTE* serial, const BYTE* keyId, const BYTE* key,
                                           DWORD length, const uint32_t record[2]) {
  return Guarded([&]() -> DWORD {
    if (!key || !length || !record) return PKI_E_INVALID_ARG;
    // A recipient record on its own names no content cipher: its key is
    // taken at any length the cipher kinds have.
    const CipherInfo* c = CipherOfKind(m_kind);
    if (!c && m_kind != 0) return PKI_E_NOT_SUPPORTED;
    for (const cms::SharedRecipientInfo& ri : m_recipients) {
      // The first matching record settles the result: if its key does not decrypt, later records
      // are not tried.
      if (ri->kind != 1 || !IdentityMatches(ri->rid, issuer, serial, keyId)) continue;
      BYTE cek[64];
      DWORD n = 0;
      DWORD r = bridge::RSADecryptKey(key, record[0], ri->encryptedKey.data(), ri->encryptedKey.size(), cek,
                                      sizeof cek, &n);
      // A key of the wrong length is the same failure as a wrong padding.
      if (!r && (c ? n != c->keyBytes : n < 16 || n > 32)) r = PKI_E_SIGNATURE;
      // The key is stored only on success, and the stack copy is wiped on either outcome before
      // returning.
      if (!r) m_key.Assign(cek, n);
      ov::SecureWipe(cek, sizeof cek);
      return r;
    }
    return PKI_E_ABSENT;
  });
}

DWORD CmsEnvelopedData::AddKeyAgreementRecipient(const BYTE* senderKey, DWORD senderLength, const BYTE* recipientKey,
                                                 DWORD recipientLength, IPKIName* issuer, const BYTE serial[20],
                                                 IPKIKeyParameters* parameters) {
  return Guarded([&] {
    cms::Identity rid;
    DWORD r = IdentityFromName(issuer, serial, rid);
    if (r) return r;
    // Passing false lets this recipient join an existing group with the same sender key, so one
    // record can serve several recipients.
    return AddAgreement(senderKey, senderLength, recipientKey, recipientLength, rid, parameters, false);
  });
}

DWORD CmsEnvelopedData::AddOneTimeKeyAgreementRecipient(const BYTE* recipientKey, DWORD recipientLength,
                                                        IPKIName* issuer, const BYTE serial[20],
                                                        IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    cms::Identity rid;
    DWORD r = IdentityFromName(issuer, serial, rid);
    if (r) return r;
    return AddOneTime(recipientKey, recipientLength, rid, parameters);
  });
}

// Uses a fresh key pair on the curve of the given parameters as the sender's key. The private half
// lives only for this call, and the public half is ignored here because AddAgreement derives it
// again.
DWORD CmsEnvelopedData::AddOneTime(const BYTE* recipientKey, DWORD recipientLength, const cms::Identity& rid,
                                   IPKIKeyParameters* parameters) {
  PKIDSTU4145Curve curve;
  DWORD r = CurveOf(parameters, curve);
  if (r) return r;
  ov::SecureBytes d;
  Bytes unused;
  r = bridge::DSTU4145NewKeyPair(curve, d, unused);
  if (r) return r;
  // Passing true gives the recipient a record of its own; AddAgreement then skips the search for a
  // group with the same sender.
  return AddAgreement(d.data(), (DWORD)d.size(), recipientKey, recipientLength, rid, parameters, true);
}

DWORD CmsEnvelopedData::AddRecordRecipient(DWORD kind, IPKIName* issuer, const BYTE serial[20], const BYTE keyId[32],
                                           const BYTE* recipientKey, ULONGLONG bits, IPKIKeyParameters* parameters,
                                           DWORD flag) {
  return Guarded([&]() -> DWORD {
    // Key sizes arrive in bits and must be whole bytes: 264 becomes 33 below, while 260 is
    // refused. The upper limit also ensures that the division fits the narrower DWORD.
    if (flag != 1 || !recipientKey || bits == 0 || bits % 8 || bits > 8ull * PKI_NATIONAL_KEY_MAX)
      return PKI_E_INVALID_ARG;
    cms::Identity rid;
    DWORD r = IdentityOfKind(kind, issuer, serial, keyId, rid);
    if (r) return r;
    return AddOneTime(recipientKey, (DWORD)(bits / 8), rid, parameters);
  });
}

DWORD CmsEnvelopedData::AddKeyRecipient(const BYTE* senderKey, ULONGLONG bits, DWORD kind, IPKIName* issuer,
                                        const BYTE serial[20], IPKIKeyParameters* parameters) {
  return Guarded([&]() -> DWORD {
    // No key value: the parameters name the key device that holds it.
    const bool onDevice = bits == 0 && DeviceSetOfParameters(parameters);
    if (kind != 4 || (!onDevice && (!senderKey || bits == 0 || bits % 8 || bits > 8ull * PKI_NATIONAL_KEY_MAX)))
      return PKI_E_INVALID_ARG;
    // With the key on a device the pointer is dropped, since AddAgreement takes a null sender key
    // as the sign to use the device named by the parameters.
    if (onDevice) senderKey = nullptr;
    Bytes recipientKey;
    // This call has no argument for the recipient's public key; it is taken from the same
    // parameters object that supplies the curve.
    if (!PublicKeyOfParameters(parameters, recipientKey)) return PKI_E_INVALID_ARG;
    cms::Identity rid;
    DWORD r = IdentityFromName(issuer, serial, rid);
    if (r) return r;
    return AddAgreement(senderKey, (DWORD)(bits / 8), recipientKey.data(), (DWORD)recipientKey.size(), rid,
                        parameters, false);
  });
}

// Wraps the content key for one recipient under a secret agreed between the sender's private key
// and the recipient's public key. Recipients of the same sender key share a record with one
// originator and one UKM, unless `ownGroup` asks for a new record.
DWORD CmsEnvelopedData::AddAgreement(const BYTE* senderKey, DWORD senderLength, const BYTE* recipientKey,
                                     DWORD recipientLength, const cms::Identity& rid, IPKIKeyParameters* parameters,
                                     bool ownGroup) {
  {
    const bool kdf = m_kind == PKI_CIPHER_DSTU7624;
    // Both wraps take a 32-byte key, and the cipher decides which one is used; other ciphers have
    // no key agreement here.
    if (m_key.size() != 32 || (m_kind != PKI_CIPHER_GOST28147 && !kdf)) return PKI_E_EMPTY;
    const AlgorithmParameterSet* device = senderKey ? nullptr : DeviceSetOfParameters(parameters);
    if ((!senderKey && !device) || !recipientKey) return PKI_E_INVALID_ARG;
    const Bytes scheme = KeyAgreementAlgorithm(kdf);
    PKIDSTU4145Curve curve;
    DWORD r = CurveOf(parameters, curve);
    if (r) return r;
    cms::EncryptedKey ek;
    ek.rid = rid;
    Bytes senderPublic;
    // The sender's public key is needed twice: to find an existing record of this sender and to
    // name the originator of a new one.
    r = device ? bridge::DSTU4145DevicePublicKey(curve, device, senderPublic)
               : bridge::DSTU4145PublicKey(curve, senderKey, senderLength, senderPublic);
    if (r) return r;
    // One recipient info per sender key.
    cms::SharedRecipientInfo ri;
    for (const cms::SharedRecipientInfo& have : ownGroup ? std::vector<cms::SharedRecipientInfo>() : m_recipients) {
      PublicKeyInfo info;
      // A record is joined only when scheme, public key and UKM are all in place, because the new
      // key is wrapped with that record's UKM and described by its algorithm.
      if (have->kind == 2 && have->originator.kind == 3 && have->hasUkm && have->algorithm == scheme &&
          ParsePublicKeyInfo(have->originator.publicKey, info) && info.key == senderPublic)
        ri = have;
    }
    bool fresh = !ri;
    if (fresh) {
      ri = std::make_shared<cms::RecipientInfo>();
      ri->kind = 2;
      ri->originator.kind = 3;
      PKIBlob encoded{0, nullptr};
      r = parameters->GetParameters(nullptr, &encoded, nullptr);
      if (r) return r;
      Bytes algorithmParameters(encoded.data, encoded.data + encoded.length);
      FreeLibraryBlob(&encoded);
      // The point is encoded as an OCTET STRING, which then becomes the content of the BIT STRING
      // in the public key structure.
      Bytes point = der::EncodeOctetString(senderPublic);
      ri->originator.publicKey =
          der::EncodeSequence({AlgorithmIdentifier(NationalAlgorithm(curve), algorithmParameters),
                               der::EncodeBitString(point.data(), point.size(), 0)});
      // Random keying material is drawn once per record; keys added to it later reuse the same
      // value.
      ri->ukm.resize(kUkmBytes);
      ri->hasUkm = true;
      r = bridge::RandomBytes(ri->ukm.data(), kUkmBytes);
      if (r) return r;
      ri->algorithm = scheme;
    }
    if (kdf) {
      r = bridge::NationalKdfWrapKey(curve, senderKey, senderLength, recipientKey, recipientLength, ri->ukm.data(),
                                     (DWORD)ri->ukm.size(), m_key.data(), ek.key, device);
    } else {
      // The bridge writes into this buffer without being told its size, so it has to be sized
      // beforehand. The KDF variant above gets the vector itself.
      ek.key.resize(kWrappedKeyBytes);
      r = bridge::NationalWrapKey(curve, senderKey, senderLength, recipientKey, recipientLength, ri->ukm.data(),
                                  (DWORD)ri->ukm.size(), m_sbox, m_key.data(), ek.key.data(), device);
    }
    if (r) return r;
    ri->keys.push_back(std::move(ek));
    // A new record is added only after its first key was wrapped. For a joined record the push
    // above already changed the envelope, since `ri` is shared with the list.
    if (fresh) m_recipients.push_back(ri);
    return PKI_OK;
  }
}

DWORD CmsEnvelopedData::UnwrapKeyAgreement(LPCWSTR issuer, const BYTE serial[20], const BYTE* ownKey, DWORD ownLength,
                                           IPKIKeyParameters* parameters, const BYTE* originatorKey,
                                           DWORD originatorLength, const BYTE* sbox) {
  // Looks up by issuer and serial only, and accepts an S-box that takes the place of the
  // envelope's own.
  if (!issuer || !serial) return PKI_E_INVALID_ARG;
  return Unwrap(issuer, serial, nullptr, ownKey, ownLength, parameters, originatorKey, originatorLength, sbox);
}

DWORD CmsEnvelopedData::UnwrapKeyAgreementFor(LPCWSTR issuer, const BYTE serial[20], const BYTE keyId[32],
                                              const BYTE* ownKey, DWORD ownLength, IPKIKeyParameters* parameters,
                                              const BYTE* originatorKey, DWORD originatorLength) {
  // Either identity is enough. When both are given, each wrapped key is compared by whichever form
  // it carries.
  if (!keyId && (!issuer || !serial)) return PKI_E_INVALID_ARG;
  return Unwrap(issuer, serial, keyId, ownKey, ownLength, parameters, originatorKey, originatorLength, nullptr);
}

// Finds the wrapped key addressed to the given recipient, repeats the key agreement from the
// recipient's side and stores the result in m_key. The sender's public key comes from the caller
// or, failing that, from the record itself.
DWORD CmsEnvelopedData::Unwrap(LPCWSTR issuer, const BYTE* serial, const BYTE* keyId, const BYTE* ownKey,
                               DWORD ownLength, IPKIKeyParameters* parameters, const BYTE* originatorKey,
                               DWORD originatorLength, const BYTE* sbox) {
  return Guarded([&]() -> DWORD {
    // Without a key value the parameters must name the key device holding it.
    const AlgorithmParameterSet* device = ownKey ? nullptr : DeviceSetOfParameters(parameters);
    if (!ownKey && !device) return PKI_E_INVALID_ARG;
    // An envelope made of a recipient record alone names no content
    // cipher yet: the key is unwrapped all the same, a GOST 28147 wrap under
    // the S-box of the own key's parameters.
    if (m_kind != 0 && m_kind != PKI_CIPHER_GOST28147 && m_kind != PKI_CIPHER_DSTU7624) return PKI_E_NOT_SUPPORTED;
    PKIDSTU4145Curve curve;
    DWORD r = CurveOf(parameters, curve);
    if (r) return r;
    BYTE ownSBox[64];
    if (!sbox && m_kind == 0) {
      // With no cipher known, m_sbox holds nothing of use, so the S-box is read from the own key's
      // parameters, and the call fails if they have none.
      if (!parameters || parameters->GetParameters(nullptr, nullptr, ownSBox) != 0) return PKI_E_INVALID_ARG;
      sbox = ownSBox;
    }
    const Bytes kdfScheme = KeyAgreementAlgorithm(true);
    for (const cms::SharedRecipientInfo& ri : m_recipients) {
      if (ri->kind != 2) continue;
      // The scheme is read from each record and not from the content cipher, which is what lets a
      // lone record without a cipher be unwrapped.
      const bool kdf = ri->algorithm == kdfScheme;
      for (const cms::EncryptedKey& ek : ri->keys) {
        if (!IdentityMatches(ek.rid, issuer, serial, keyId)) continue;
        // A caller's key takes precedence over the one in the record; a null pointer makes an
        // empty range here and is filled in below.
        Bytes peer(originatorKey, originatorKey + (originatorKey ? originatorLength : 0));
        if (!originatorKey) {
          PublicKeyInfo info;
          // An originator given by name or identifier has no key in the record. The caller then
          // has to find it and pass it in, and is told so by PKI_E_ABSENT.
          if (ri->originator.kind != 3 || !ParsePublicKeyInfo(ri->originator.publicKey, info)) return PKI_E_ABSENT;
          peer = info.key;
        }
        // Reported with the same status as a failed unwrap in UnwrapKeyTransport. The fixed length
        // matters because the GOST unwrap is not given the size of the wrapped key.
        if ((!kdf && ek.key.size() != kWrappedKeyBytes) || !ri->hasUkm) return PKI_E_SIGNATURE;
        BYTE cek[32];
        r = kdf ? bridge::NationalKdfUnwrapKey(curve, ownKey, ownLength, peer.data(), (DWORD)peer.size(),
                                               ri->ukm.data(), (DWORD)ri->ukm.size(), ek.key.data(),
                                               (DWORD)ek.key.size(), cek, device)
                : bridge::NationalUnwrapKey(curve, ownKey, ownLength, peer.data(), (DWORD)peer.size(), ri->ukm.data(),
                                            (DWORD)ri->ukm.size(), sbox ? sbox : m_sbox, ek.key.data(), cek, device);
        if (!r) m_key.Assign(cek, 32);
        ov::SecureWipe(cek, sizeof cek);
        // Returns with the first matching key, even on failure; PKI_E_ABSENT below means that no
        // key was addressed to this recipient.
        return r;
      }
    }
    return PKI_E_ABSENT;
  });
}

// Readies the envelope for another content under the same key and recipients, which saves wrapping
// the key again. A key of the cipher's length must already be present.
DWORD CmsEnvelopedData::PrepareForContent() {
  return Guarded([&]() -> DWORD {
    const CipherInfo* c = CipherOfKind(m_kind);
    if (!c || m_key.size() != c->keyBytes) return PKI_E_EMPTY;
    // The key stays; the IV is new, so that no two contents share both.
    DWORD r = bridge::RandomBytes(m_iv, c->ivBytes);
    if (r) return r;
    // Pending buffers and the old ciphertext go, so until the next Encrypt the envelope encodes
    // without content and cannot pair old ciphertext with the new IV.
    m_plain = nullptr;
    m_cipher = nullptr;
    m_encrypted.clear();
    m_hasContent = false;
    return PKI_OK;
  });
}

// Returns a copy of one recipient as a separate object, so changing it does not touch the
// envelope, unlike the objects from GetKeyAgreeRecipientInfo and GetKeyTransRecipientInfo. With no
// identity given it succeeds only if the choice is unambiguous.
DWORD CmsEnvelopedData::GetRecipient(LPCWSTR issuer, const BYTE* serial, const BYTE* keyId,
                                     IPKIRecipientInfo** info) {
  return Guarded([&]() -> DWORD {
    if (!info) return PKI_E_INVALID_ARG;
    *info = nullptr;
    if (!issuer && !serial && !keyId) {
      // The only recipient, when there is exactly one.
      if (m_recipients.size() != 1 || (m_recipients[0]->kind == 2 && m_recipients[0]->keys.size() != 1))
        return PKI_E_ABSENT;
      *info = new CmsRecipientInfo(*m_recipients[0]);
      return PKI_OK;
    }
    for (const cms::SharedRecipientInfo& ri : m_recipients) {
      if (ri->kind == 1 && IdentityMatches(ri->rid, issuer, serial, keyId)) {
        *info = new CmsRecipientInfo(*ri);
        return PKI_OK;
      }
      if (ri->kind != 2) continue;
      for (const cms::EncryptedKey& k : ri->keys) {
        if (!IdentityMatches(k.rid, issuer, serial, keyId)) continue;
        cms::RecipientInfo one = *ri;
        // Narrows the copy to the matching key but keeps the originator, UKM and algorithm, which
        // are needed to unwrap it. A record with three keys yields an object with one.
        one.keys = {k};
        *info = new CmsRecipientInfo(std::move(one));
        return PKI_OK;
      }
    }
    return PKI_E_ABSENT;
  });
}

DWORD CmsEnvelopedData::AddRecipient(IPKIRecipientInfo* info) {
  return Guarded([&]() -> DWORD {
    const cms::RecipientInfo* value = CmsRecipientInfo::ValueOf(info);
    if (!value) return PKI_E_INVALID_ARG;
    // Stores a copy, so the caller's object and the envelope do not affect each other afterwards.
    // The record's key was wrapped elsewhere and is not checked against m_key.
    m_recipients.push_back(std::make_shared<cms::RecipientInfo>(*value));
    return PKI_OK;
  });
}

DWORD CmsEnvelopedData::GetExtendedValue(ULONGLONG* value) {
  if (!value) return PKI_E_INVALID_ARG;
  *value = 0;
  return PKI_OK;
}

}  // namespace asn
