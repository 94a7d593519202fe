#pragma once
// A small DER reader and writer. The reader walks encodings without copying;
// in strict mode it accepts only DER, in BER mode it also accepts the
// indefinite lengths and constructed strings that CMS producers emit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace asn {
namespace der {

using Bytes = std::vector<uint8_t>;

enum : uint8_t {
  kUniversal = 0x00,
  kApplication = 0x40,
  kContext = 0x80,
  kPrivate = 0xC0,
  kConstructed = 0x20,
};

enum : uint32_t {
  kBoolean = 1,
  kInteger = 2,
  kBitString = 3,
  kOctetString = 4,
  kNull = 5,
  kOid = 6,
  kEnumerated = 10,
  kUtf8String = 12,
  kSequence = 16,
  kSet = 17,
  kNumericString = 18,
  kPrintableString = 19,
  kT61String = 20,
  kIA5String = 22,
  kUtcTime = 23,
  kGeneralizedTime = 24,
  kVisibleString = 26,
  kUniversalString = 28,
  kBmpString = 30,
};

// Nesting deeper than this is refused: no structure of the PKI goes near it,
// and it bounds the stack of the recursive checks.
constexpr int kMaxDepth = 48;

enum class Rules { DER, BER };

// A tag: class bits (kUniversal ... kPrivate), constructed flag, number.
struct Tag {
  uint8_t cls = 0;
  bool constructed = false;
  uint32_t number = 0;

  bool operator==(const Tag& o) const { return cls == o.cls && constructed == o.constructed && number == o.number; }
  bool operator!=(const Tag& o) const { return !(*this == o); }
};

inline Tag Universal(uint32_t n, bool constructed = false) { return Tag{kUniversal, constructed, n}; }
inline Tag Context(uint32_t n, bool constructed) { return Tag{kContext, constructed, n}; }
inline Tag SequenceTag() { return Tag{kUniversal, true, kSequence}; }
inline Tag SetTag() { return Tag{kUniversal, true, kSet}; }

// One element read from the input. `whole` covers header, content and, for
// an indefinite length, the end-of-contents octets.
struct Element {
  Tag tag;
  const uint8_t* whole = nullptr;
  size_t wholeLength = 0;
  const uint8_t* content = nullptr;
  size_t length = 0;
  bool indefinite = false;

  Bytes Raw() const { return Bytes(whole, whole + wholeLength); }
};

// A cursor over encoded bytes. Every read either succeeds and advances, or
// fails and leaves the cursor where it was.
class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* data, size_t length, Rules rules = Rules::DER, int depth = 0)
      : m_p(data), m_n(length), m_rules(rules), m_depth(depth) {}
  explicit Reader(const Element& e, Rules rules = Rules::DER, int depth = 0)
      : m_p(e.content), m_n(e.length), m_rules(rules), m_depth(depth) {}

  bool AtEnd() const { return m_n == 0; }
  size_t Remaining() const { return m_n; }
  Rules GetRules() const { return m_rules; }
  int Depth() const { return m_depth; }

  // Reads the next element of any tag.
  bool Read(Element& out);
  // Looks at the next element without consuming it.
  bool Peek(Element& out) const;
  bool PeekTag(const Tag& t) const;
  // Reads the next element when it has tag `t`.
  bool Expect(const Tag& t, Element& out);
  // Enters a constructed element of tag `t`: `inner` reads its content.
  bool Enter(const Tag& t, Reader& inner);
  bool EnterSequence(Reader& inner) { return Enter(SequenceTag(), inner); }

  bool ReadBoolean(bool& value);
  // INTEGER content, minimal two's complement, as it stands.
  bool ReadIntegerBytes(Element& out, const Tag& t = Universal(kInteger));
  bool ReadSmallInteger(int64_t& value, const Tag& t = Universal(kInteger));
  bool ReadNull();
  bool ReadOid(std::string& dotted);
  // BIT STRING: the bytes and the number of unused bits in the last byte.
  bool ReadBitString(Bytes& bits, int& unusedBits, const Tag& t = Universal(kBitString));
  // OCTET STRING; in BER mode a constructed one is joined.
  bool ReadOctetString(Bytes& value, const Tag& t = Universal(kOctetString));

  // Constructs a reader over the content of `e` one level deeper.
  bool Inner(const Element& e, Reader& inner) const;

 private:
  bool ReadHeader(const uint8_t* p, size_t n, Element& out, int depth) const;

  const uint8_t* m_p = nullptr;
  size_t m_n = 0;
  Rules m_rules = Rules::DER;
  int m_depth = 0;
};

// Checks that `data` is exactly one well-formed element (nested elements
// included, down to kMaxDepth) and nothing after it.
bool ValidateSingle(const uint8_t* data, size_t length, Rules rules);

// Primitive value checks, shared by the reader and tests.
bool IsMinimalInteger(const uint8_t* p, size_t n);
bool DecodeOid(const uint8_t* p, size_t n, std::string& dotted);
bool EncodeOid(const std::string& dotted, Bytes& content);

// Times. The decoder checks the DER forms: UTCTime YYMMDDHHMMSSZ and
// GeneralizedTime YYYYMMDDHHMMSS[.fff]Z without trailing zeros.
struct Time {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  bool generalized = false;
};
bool ReadTime(Reader& r, Time& t);
bool DecodeTime(const Element& e, Time& t);
Bytes EncodeTime(const Time& t);

// Writer: encodes whole elements. Lengths are always minimal.
void AppendHeader(Bytes& out, const Tag& t, size_t length);
Bytes Encode(const Tag& t, const uint8_t* content, size_t length);
inline Bytes Encode(const Tag& t, const Bytes& content) { return Encode(t, content.data(), content.size()); }
Bytes EncodeSequence(const std::vector<Bytes>& items);
Bytes EncodeSet(const std::vector<Bytes>& items, bool sortAsSetOf);
Bytes EncodeBoolean(bool v);
Bytes EncodeInteger(int64_t v);
// From big-endian unsigned magnitude: adds a zero byte when the top bit is set.
Bytes EncodeUnsignedInteger(const uint8_t* p, size_t n);
Bytes EncodeNull();
Bytes EncodeOidElement(const std::string& dotted);
Bytes EncodeBitString(const uint8_t* p, size_t n, int unusedBits);
Bytes EncodeOctetString(const uint8_t* p, size_t n);
inline Bytes EncodeOctetString(const Bytes& b) { return EncodeOctetString(b.data(), b.size()); }
inline void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace der
}  // namespace asn
