/*
 * Walks the headers of a SignedData, EnvelopedData or ContentInfo to find where its content
 * starts, even if the content itself has not arrived. Wrappers around the content are entered by
 * header alone, while the small elements before it must be present in full. Offsets count from the
 * start of the buffer and nothing is kept between calls, so after PKI_E_MORE_INPUT the caller
 * starts again with a longer prefix. The missing byte count covers only the element being read, so
 * several rounds may be needed.
 */
#include "CmsSplit.h"

namespace asn {
namespace cms {

namespace {

// Tags are compared as whole bytes, including the constructed bit. A constructed OCTET STRING
// (0x24) therefore does not pass for 0x04.
enum : uint8_t { kTagSequence = 0x30, kTagSet = 0x31, kTagInteger = 0x02, kTagOid = 0x06, kTagOctets = 0x04,
                 kTagExplicit0 = 0xA0, kTagImplicit0 = 0x80 };

// Reads a header with tag `tag` at pos and advances past it.
DWORD Expect(const uint8_t* p, size_t n, uint64_t& pos, uint8_t tag, Header& h, uint64_t& needed) {
  DWORD r = ReadHeaderAt(p, n, pos, h, needed);
  if (r) return r;
  if (h.tag != tag) return PKI_E_BAD_ENCODING;
  pos += h.headerLength;
  return PKI_OK;
}

// Reads a whole element with tag `tag` at pos; `whole` points into p.
DWORD ExpectWhole(const uint8_t* p, size_t n, uint64_t& pos, uint8_t tag, const uint8_t*& whole, size_t& wholeLength,
                  uint64_t& needed) {
  Header h;
  // Kept so that a shortage can put `pos` back on the element's header, and so that `whole`
  // includes that header.
  uint64_t at = pos;
  DWORD r = Expect(p, n, pos, tag, h, needed);
  if (r) return r;
  if (pos + h.length > n) {
    needed = pos + h.length - n;
    pos = at;
    return PKI_E_MORE_INPUT;
  }
  whole = p + at;
  wholeLength = (size_t)(pos + h.length - at);
  pos += h.length;
  return PKI_OK;
}

DWORD ReadOidAt(const uint8_t* p, size_t n, uint64_t& pos, std::string& oid, uint64_t& needed) {
  const uint8_t* w = nullptr;
  size_t wn = 0;
  DWORD r = ExpectWhole(p, n, pos, kTagOid, w, wn, needed);
  if (r) return r;
  der::Reader rd(w, wn);
  return rd.ReadOid(oid) ? PKI_OK : PKI_E_BAD_ENCODING;
}

}  // namespace

// Asks for bytes in two stages, first tag and first length byte, then the remaining length bytes.
// For 30 82 01 at position 0 the header takes 4 bytes, so `needed` is 1.
DWORD ReadHeaderAt(const uint8_t* p, size_t n, uint64_t pos, Header& h, uint64_t& needed) {
  needed = 0;
  if (pos + 2 > n) {
    needed = pos + 2 - n;
    return PKI_E_MORE_INPUT;
  }
  h.tag = p[pos];
  // Low five bits all set announce a tag number that continues in further bytes.
  if ((h.tag & 0x1F) == 0x1F) return PKI_E_BAD_ENCODING;
  uint8_t first = p[pos + 1];
  if (first < 0x80) {
    h.headerLength = 2;
    h.length = first;
    return PKI_OK;
  }
  size_t count = first & 0x7F;
  if (count == 0 || count > 8) return PKI_E_BAD_ENCODING;  // indefinite, or beyond 64 bits
  if (pos + 2 + count > n) {
    needed = pos + 2 + count - n;
    return PKI_E_MORE_INPUT;
  }
  uint64_t length = 0;
  for (size_t i = 0; i < count; ++i) length = (length << 8) | p[pos + 2 + i];
  // Lengths stay below 2^62 so that the callers can add one to a position without wrapping 64
  // bits.
  if (length >> 62) return PKI_E_BAD_ENCODING;
  h.headerLength = 2 + count;
  h.length = length;
  return PKI_OK;
}

Bytes HeaderOf(uint8_t tag, uint64_t length) {
  Bytes out{tag};
  if (length < 0x80) {
    out.push_back((uint8_t)length);
    return out;
  }
  // The length bytes come out lowest first and are written in reverse: 300 is collected as 2C 01
  // and gives 82 01 2C after the tag.
  uint8_t digits[8];
  int count = 0;
  for (uint64_t v = length; v; v >>= 8) digits[count++] = (uint8_t)v;
  out.push_back((uint8_t)(0x80 | count));
  while (count) out.push_back(digits[--count]);
  return out;
}

// Fields of `out` are filled as they are read, so after a failure some may be set; the content
// offset and length are written only on success.
DWORD LocateSignedData(const uint8_t* p, size_t n, SignedDataLayout& out, uint64_t& needed) {
  needed = 0;
  if (!p && n) return PKI_E_INVALID_ARG;
  uint64_t pos = 0;
  Header outer, encap, explicit0, octets;
  DWORD r = Expect(p, n, pos, kTagSequence, outer, needed);
  if (r) return r;
  out.end = pos + outer.length;
  const uint8_t* w = nullptr;
  size_t wn = 0;
  if ((r = ExpectWhole(p, n, pos, kTagInteger, w, wn, needed)) != 0) return r;
  if ((r = ExpectWhole(p, n, pos, kTagSet, w, wn, needed)) != 0) return r;
  out.digests.assign(w, w + wn);
  if ((r = Expect(p, n, pos, kTagSequence, encap, needed)) != 0) return r;
  uint64_t encapEnd = pos + encap.length;
  if ((r = ReadOidAt(p, n, pos, out.contentType, needed)) != 0) return r;
  // Nothing follows the content type, so the content is detached.
  if (pos == encapEnd) return PKI_E_ABSENT;
  if ((r = Expect(p, n, pos, kTagExplicit0, explicit0, needed)) != 0) return r;
  uint64_t explicitEnd = pos + explicit0.length;
  // Only the header of the OCTET STRING has to be present; its bytes may lie beyond the prefix.
  if ((r = Expect(p, n, pos, kTagOctets, octets, needed)) != 0) return r;
  // One primitive OCTET STRING filling [0], [0] filling the encapsulated
  // content info, all inside the SignedData.
  if (pos + octets.length != explicitEnd || explicitEnd != encapEnd || encapEnd > out.end) return PKI_E_BAD_ENCODING;
  out.content = pos;
  out.contentLength = octets.length;
  return PKI_OK;
}

DWORD LocateEnvelopedData(const uint8_t* p, size_t n, EnvelopedDataLayout& out, uint64_t& needed) {
  needed = 0;
  if (!p && n) return PKI_E_INVALID_ARG;
  uint64_t pos = 0;
  Header outer, eci, encrypted;
  DWORD r = Expect(p, n, pos, kTagSequence, outer, needed);
  if (r) return r;
  out.end = pos + outer.length;
  // Everything from the version to the recipients is later copied unchanged into the head.
  uint64_t leadStart = pos;
  const uint8_t* w = nullptr;
  size_t wn = 0;
  if ((r = ExpectWhole(p, n, pos, kTagInteger, w, wn, needed)) != 0) return r;
  // The originator info is optional: peek at the next tag.
  if (pos >= n) {
    needed = pos + 1 - n;
    return PKI_E_MORE_INPUT;
  }
  if (p[pos] == kTagExplicit0 && (r = ExpectWhole(p, n, pos, kTagExplicit0, w, wn, needed)) != 0) return r;
  if ((r = ExpectWhole(p, n, pos, kTagSet, w, wn, needed)) != 0) return r;
  uint64_t leadEnd = pos;
  if ((r = Expect(p, n, pos, kTagSequence, eci, needed)) != 0) return r;
  uint64_t eciEnd = pos + eci.length;
  // Starts after the header, because that header's length counts the encrypted bytes and has to be
  // written anew.
  uint64_t eciStart = pos;
  if ((r = ExpectWhole(p, n, pos, kTagOid, w, wn, needed)) != 0) return r;
  if ((r = ExpectWhole(p, n, pos, kTagSequence, w, wn, needed)) != 0) return r;
  uint64_t eciHeadEnd = pos;
  if (eciEnd > out.end) return PKI_E_BAD_ENCODING;
  if (pos == eciEnd) return PKI_E_ABSENT;
  // One primitive [0] holding the encrypted bytes, filling the info.
  if ((r = Expect(p, n, pos, kTagImplicit0, encrypted, needed)) != 0) return r;
  // Nothing may follow the encrypted bytes inside this SEQUENCE. Elements after it in the
  // EnvelopedData are allowed, but do not go into the head.
  if (pos + encrypted.length != eciEnd) return PKI_E_BAD_ENCODING;
  out.content = pos;
  out.contentLength = encrypted.length;
  // The inner SEQUENCE is built first because its size is part of the outer length. With 40 bytes
  // of type and algorithm it takes 42; after 200 leading bytes the body is 242, so the head starts
  // 30 81 F2.
  Bytes eciPart = HeaderOf(kTagSequence, eciHeadEnd - eciStart);
  eciPart.insert(eciPart.end(), p + eciStart, p + eciHeadEnd);
  uint64_t bodyLength = (leadEnd - leadStart) + eciPart.size();
  out.head = HeaderOf(kTagSequence, bodyLength);
  out.head.insert(out.head.end(), p + leadStart, p + leadEnd);
  out.head.insert(out.head.end(), eciPart.begin(), eciPart.end());
  return PKI_OK;
}

// Only the header must be present, so the result may be larger than n.
DWORD WholeLengthOf(const uint8_t* p, size_t n, uint64_t& length) {
  Header h;
  uint64_t needed = 0;
  DWORD r = ReadHeaderAt(p, n, 0, h, needed);
  if (r) return r;
  length = h.headerLength + h.length;
  return PKI_OK;
}

DWORD LocateContentInfo(const uint8_t* p, size_t n, ContentInfoLayout& out, uint64_t& needed) {
  needed = 0;
  if (!p && n) return PKI_E_INVALID_ARG;
  uint64_t pos = 0;
  Header outer, explicit0;
  DWORD r = Expect(p, n, pos, kTagSequence, outer, needed);
  if (r) return r;
  out.end = pos + outer.length;
  if ((r = ReadOidAt(p, n, pos, out.type, needed)) != 0) return r;
  if (pos == out.end) return PKI_E_ABSENT;
  if ((r = Expect(p, n, pos, kTagExplicit0, explicit0, needed)) != 0) return r;
  // The explicit [0] must end exactly where the ContentInfo ends.
  if (pos + explicit0.length != out.end) return PKI_E_BAD_ENCODING;
  // This is the offset of the inner object's own header; offsets found within that object are
  // added to it.
  out.inner = pos;
  return PKI_OK;
}

}  // namespace cms
}  // namespace asn
