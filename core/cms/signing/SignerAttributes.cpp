/*
 * Removes chosen unsigned attributes from a CMS signer by editing its DER. RemoveSignerAttributes
 * encodes the dotted identifiers, has the signer encode itself, lets Strip rebuild the bytes
 * without the matching attributes, and decodes the result back into the same signer. The other
 * fields are copied byte for byte, so the signed attributes and the signature value do not change.
 * The signer is written only in the last step, so an earlier failure leaves it as it was.
 */
#include "cms/signing/SignerAttributes.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsDer.h"

namespace {

using Bytes = std::vector<BYTE>;

// The context tag [1], constructed, which marks the unsigned attributes in a SignerInfo.
constexpr BYTE kUnsignedAttributesTag = 0xA1;
constexpr BYTE kSequenceTag = 0x30;
constexpr BYTE kOidTag = 0x06;

// Element: one DER element's place in a buffer.
struct Element {
  size_t start = 0;
  // The size of the tag and length bytes together, so the contents begin at start + header.
  size_t header = 0;
  size_t length = 0;
  size_t End() const { return start + header + length; }
};

bool ReadElement(const Bytes& der, size_t at, size_t limit, Element* pElement) {
  if (at + 2 > limit)
    return false;
  size_t length = der[at + 1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    // Refuses the indefinite form (0x80) and lengths of more than four bytes. For example, length
    // bytes 82 01 10 give 0x110 = 272 and a header of 4.
    if (n == 0 || n > 4 || at + 2 + n > limit)
      return false;
    length = 0;
    for (size_t i = 0; i < n; ++i)
      length = (length << 8) | der[at + 2 + i];
    header += n;
  }
  // Written as a subtraction, which cannot wrap because the header is already known to fit,
  // whereas adding up a huge length might.
  if (length > limit - at - header)
    return false;
  *pElement = {at, header, length};
  return true;
}

// Whether the attribute's type is one of the encoded identifiers.
bool Named(const Bytes& der, const Element& attribute, const std::vector<Bytes>& oids) {
  Element type;
  const size_t inside = attribute.start + attribute.header;
  // The order matters: ReadElement proves that the byte at `inside` exists before it is read. An
  // attribute of another shape counts as not named and is kept.
  if (der[attribute.start] != kSequenceTag || !ReadElement(der, inside, attribute.End(), &type) ||
      der[inside] != kOidTag)
    return false;
  for (const Bytes& oid : oids)
    if (oid.size() == type.End() - type.start && memcmp(der.data() + type.start, oid.data(), oid.size()) == 0)
      return true;
  return false;
}

// Strip: the SignerInfo without the named unsigned attributes; false when
// it is not a SignerInfo.
bool Strip(const Bytes& der, const std::vector<Bytes>& oids, Bytes* pOut) {
  Element outer;
  // The outer sequence must fill the buffer exactly; trailing bytes are refused.
  if (der.empty() || der[0] != kSequenceTag || !ReadElement(der, 0, der.size(), &outer) || outer.End() != der.size())
    return false;
  Bytes body;
  size_t at = outer.header;
  while (at < der.size()) {
    Element field;
    if (!ReadElement(der, at, der.size(), &field))
      return false;
    if (der[at] != kUnsignedAttributesTag) {
      body.insert(body.end(), der.begin() + (long)at, der.begin() + (long)field.End());
    } else {
      Bytes kept;
      size_t inner = at + field.header;
      while (inner < field.End()) {
        Element attribute;
        if (!ReadElement(der, inner, field.End(), &attribute))
          return false;
        if (!Named(der, attribute, oids))
          kept.insert(kept.end(), der.begin() + (long)inner, der.begin() + (long)attribute.End());
        inner = attribute.End();
      }
      // When no attribute is left the whole field goes, since CMS does not allow an empty
      // attribute set.
      if (!kept.empty()) {
        spkider::AppendTLV(body, kUnsignedAttributesTag, kept);
      }
    }
    at = field.End();
  }
  pOut->clear();
  spkider::AppendTLV(*pOut, kSequenceTag, body);
  return true;
}

// EncodeOid: the DER of a dotted object identifier; false when malformed.
bool EncodeOid(const char* pszOid, unsigned char* pOut, size_t* pcbOut) {
  // On entry *pcbOut is the room in pOut, on success the bytes written. A null or empty string
  // yields no arcs and is refused below.
  std::vector<unsigned long> arcs;
  const char* p = pszOid;
  while (p != nullptr && *p != 0) {
    char* end = nullptr;
    arcs.push_back(strtoul(p, &end, 10));
    if (end == p || (*end != '.' && *end != 0))
      return false;
    p = *end == '.' ? end + 1 : end;
  }
  if (arcs.size() < 2 || arcs[0] > 2)
    return false;
  Bytes content;
  // Seven bits a byte, highest group first, with the top bit set on all but the last: 804 = 6 *
  // 128 + 36 becomes 86 24.
  auto base128 = [&](unsigned long v) {
    BYTE digits[10];
    size_t n = 0;
    do {
      digits[n++] = (BYTE)(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 1)
      content.push_back((BYTE)(digits[--n] | 0x80));
    content.push_back(digits[0]);
  };
  // The first two arcs share one number: 1.2 gives 42.
  base128(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i)
    base128(arcs[i]);
  // The limit keeps the length in a single byte and the result within the caller's 128.
  if (content.size() > 125 || *pcbOut < content.size() + 2)
    return false;
  pOut[0] = kOidTag;
  pOut[1] = (BYTE)content.size();
  memcpy(pOut + 2, content.data(), content.size());
  *pcbOut = content.size() + 2;
  return true;
}

} // namespace

BOOL RemoveSignerAttributes(IPKISignerInfo* pSigner, std::initializer_list<const char*> oids) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pSigner == nullptr)
    return FALSE;
  std::vector<Bytes> encodedOids;
  for (const char* pszOid : oids) {
    BYTE oid[128];
    size_t cb = sizeof oid;
    if (!EncodeOid(pszOid, oid, &cb))
      return FALSE;
    encodedOids.emplace_back(oid, oid + cb);
  }
  Blob encoded = {0, nullptr};
  if (pSigner->EncodeSignerInfo(&encoded) != 0 || encoded.data == nullptr)
    return FALSE;
  Bytes der(encoded.data, encoded.data + encoded.length);
  pFormats->FreeBlob(&encoded);
  Bytes stripped;
  if (!Strip(der, encodedOids, &stripped))
    return FALSE;
  // Nothing matched, so the signer needs no decoding and the call still succeeds.
  if (stripped == der)
    return TRUE;
  Blob in = {stripped.size(), stripped.data()};
  return pSigner->DecodeSignerInfo(&in) == 0;
}
