/*
 * Builds, reads, copies and writes trees of reference-counted JSON values. Each parse entry point
 * except the two single-step ones brings its text to a begin and end pointer and runs one template
 * parser, in which ParseAny calls ParseArray and ParseObject and they call it back for each
 * member. Values own their container by a reference, and containers own their elements, so
 * releasing the root lets go of the whole tree. Parsing, copying and writing carry the nesting
 * depth along and stop at the same limit. The writer is a template over its output, which lets
 * WriteText run it twice, first to measure and then to fill. Strings keep one of two forms, bytes
 * or wide, and the code that reads them has to ask which.
 */
#include "JSONValue.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <stdexcept>

#include "RefHolder.h"
#include "winport.h"

using ov::RefHolder;

// ---- String texts ---------------------------------------------------------

namespace {

// The cast to unsigned matters where wchar_t is signed: a negative unit becomes a huge number and
// counts as not ASCII. An empty text gives true, so it is held in the byte form.
bool AllASCII(const std::wstring& text) {
  for (wchar_t c : text)
    if (static_cast<uint32_t>(c) >= 128)
      return false;
  return true;
}

}  // namespace

JSONString::JSONString(std::wstring wide) {
  if (AllASCII(wide)) {
    m_ASCII.assign(wide.begin(), wide.end());
  } else {
    m_Wide = std::move(wide);
    m_bWide = true;
  }
}

// The bytes are not checked here. ToWide and the name order rely on each being below 128.
JSONString JSONString::FromASCII(std::string ascii) {
  JSONString text;
  text.m_ASCII = std::move(ascii);
  return text;
}

std::wstring JSONString::ToWide() const { return m_bWide ? m_Wide : std::wstring(m_ASCII.begin(), m_ASCII.end()); }

bool JSONString::HoldsNul() const {
  return m_bWide ? m_Wide.find(L'\0') != std::wstring::npos : m_ASCII.find('\0') != std::string::npos;
}

// ---- Values ---------------------------------------------------------------

JSONValue::JSONValue() : m_dwKind(JSON_KIND_NULL) {}
JSONValue::JSONValue(const std::wstring& text) : m_dwKind(JSON_KIND_STRING), m_String(text) {}
JSONValue::JSONValue(std::wstring&& text) : m_dwKind(JSON_KIND_STRING), m_String(std::move(text)) {}
// A null pointer gives a string value with empty text, not a value of the null kind.
JSONValue::JSONValue(const wchar_t* pszText)
    : m_dwKind(JSON_KIND_STRING), m_String(std::wstring(pszText ? pszText : L"")) {}
JSONValue::JSONValue(JSONString&& text) : m_dwKind(JSON_KIND_STRING), m_String(std::move(text)) {}
JSONValue::JSONValue(bool bValue) : m_dwKind(JSON_KIND_BOOLEAN), m_bBoolean(bValue ? 1 : 0) {}
JSONValue::JSONValue(double dValue) : m_dwKind(JSON_KIND_NUMBER), m_dNumber(dValue) {}

// A null container still makes a value of the array kind: it counts 0 elements and is written as
// [], but Copy refuses it. The object form behaves alike.
JSONValue::JSONValue(JSONArray* pArray) : m_dwKind(JSON_KIND_ARRAY), m_pArray(pArray) {
  if (m_pArray != nullptr)
    m_pArray->AddRef();
}

JSONValue::JSONValue(JSONObject* pObject) : m_dwKind(JSON_KIND_OBJECT), m_pObject(pObject) {
  if (m_pObject != nullptr)
    m_pObject->AddRef();
}

// At most one of the two pointers is set. Dropping the last reference to a container releases its
// members in turn, so a tree is freed recursively.
JSONValue::~JSONValue() {
  if (m_pArray != nullptr)
    m_pArray->Release();
  if (m_pObject != nullptr)
    m_pObject->Release();
}

size_t JSONValue::GetCount() const {
  if (m_dwKind == JSON_KIND_ARRAY && m_pArray != nullptr)
    return m_pArray->GetCount();
  if (m_dwKind == JSON_KIND_OBJECT && m_pObject != nullptr)
    return m_pObject->GetCount();
  return 0;
}

// True for any index below the count, even when that slot is still empty and GetAt gives null for
// it.
bool JSONValue::HasIndex(size_t nIndex) const {
  return m_dwKind == JSON_KIND_ARRAY && m_pArray != nullptr && nIndex < m_pArray->GetCount();
}

JSONValue* JSONValue::GetAt(size_t nIndex) const { return HasIndex(nIndex) ? m_pArray->GetAt(nIndex) : nullptr; }

// A member whose value is JSON null counts as present, because GetMember then returns a JSONValue
// of the null kind and not a null pointer.
bool JSONValue::HasMember(const std::wstring& name) const { return GetMember(name) != nullptr; }

JSONValue* JSONValue::GetMember(const std::wstring& name) const {
  return m_dwKind == JSON_KIND_OBJECT && m_pObject != nullptr ? m_pObject->Find(name) : nullptr;
}

std::vector<std::wstring> JSONValue::GetMemberNames() const {
  std::vector<std::wstring> names;
  if (m_dwKind == JSON_KIND_OBJECT && m_pObject != nullptr)
    for (const auto& member : m_pObject->GetMembers())
      names.push_back(member.first.ToWide());
  return names;
}

JSONValue* JSONValue::Copy() const {
  try {
    return CopyAt(0);
  } catch (...) {
    return nullptr;
  }
}

// Returns a new value, or null as soon as any part cannot be copied; Copy turns exceptions into
// the same null. Containers are taken at depths 0 to 255, while a plain value may still sit at
// depth 256.
JSONValue* JSONValue::CopyAt(int nDepth) const {
  switch (m_dwKind) {
    case JSON_KIND_STRING: return new JSONValue(JSONString(m_String));
    case JSON_KIND_BOOLEAN: return new JSONValue(m_bBoolean != 0);
    case JSON_KIND_NUMBER: return new JSONValue(m_dNumber);
    case JSON_KIND_ARRAY: {
      if (m_pArray == nullptr || nDepth >= kJSONValueMaxDepth)
        return nullptr;
      // The holder owns the half-built array, so an early return or an exception releases it with
      // the elements copied so far.
      RefHolder<JSONArray> copy(new JSONArray);
      copy->Reserve(m_pArray->GetCount());
      for (size_t i = 0; i < m_pArray->GetCount(); i++) {
        const JSONValue* pItem = m_pArray->GetAt(i);
        JSONValue* pCopy = pItem != nullptr ? pItem->CopyAt(nDepth + 1) : nullptr;
        // An empty slot ends here too, and one failed element fails the whole copy.
        if (pCopy == nullptr)
          return nullptr;
        copy->Append(pCopy);
      }
      // The new value takes its own reference, then the holder drops the first one on return,
      // which leaves the value as the only owner.
      return new JSONValue(copy.get());
    }
    case JSON_KIND_OBJECT: {
      if (m_pObject == nullptr || nDepth >= kJSONValueMaxDepth)
        return nullptr;
      RefHolder<JSONObject> copy(new JSONObject);
      for (const auto& member : m_pObject->GetMembers()) {
        JSONValue* pCopy = member.second->CopyAt(nDepth + 1);
        if (pCopy == nullptr)
          return nullptr;
        copy->Set(member.first, pCopy);
      }
      return new JSONValue(copy.get());
    }
    default: return new JSONValue();
  }
}

// ---- Containers -----------------------------------------------------------

void JSONArray::Append(JSONValue* pValue) {
  // push_back can throw while the vector grows. Until Detach the holder owns the reference, so the
  // value is released then and not leaked.
  RefHolder<JSONValue> hold(pValue);
  m_Items.push_back(pValue);
  hold.Detach();
}

bool JSONArray::SetAt(size_t nIndex, JSONValue* pValue) {
  if (nIndex >= m_Items.size()) {
    // The caller has given up its reference whether or not the index is good, so a refused value
    // is released here.
    if (pValue != nullptr)
      pValue->Release();
    return false;
  }
  if (m_Items[nIndex] != nullptr)
    m_Items[nIndex]->Release();
  m_Items[nIndex] = pValue;
  return true;
}

JSONArray::~JSONArray() {
  for (JSONValue* p : m_Items)
    if (p != nullptr)
      p->Release();
}

// A strict order that must come out the same whichever form each name is held in, since both forms
// mix in one map. The byte comparison is a shortcut that agrees with the loop for ASCII. For
// example "ab" sorts before "abc", and "z" (0x7A) before a name starting with 0xE9.
bool JSONNameOrder::operator()(const JSONString& a, const JSONString& b) const {
  if (a.IsASCII() && b.IsASCII())
    return a.ASCII() < b.ASCII();
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++) {
    const uint32_t ca = a.At(i), cb = b.At(i);
    if (ca != cb)
      return ca < cb;
  }
  return a.size() < b.size();
}

JSONValue* JSONObject::Find(const JSONString& name) const {
  auto it = m_Members.find(name);
  return it != m_Members.end() ? it->second : nullptr;
}

void JSONObject::Set(JSONString name, JSONValue* pValue) {
  // Covers an exception from the insertion below; the reference passes to the map only once the
  // member is in it.
  RefHolder<JSONValue> hold(pValue);
  auto it = m_Members.lower_bound(name);
  // lower_bound gives the first name not less than the new one. If the new one is not less than it
  // either, the two are equal, and only the value is exchanged while the stored name stays.
  if (it != m_Members.end() && !m_Members.key_comp()(name, it->first)) {
    it->second->Release();
    it->second = hold.Detach();
    return;
  }
  // The position already found serves as the hint, which spares a second search.
  m_Members.emplace_hint(it, std::move(name), pValue);
  hold.Detach();
}

// Member values are used without a null test here, in CopyAt and in WriteTo, so Set must be given
// a real value. JSON null is stored as a JSONValue of the null kind.
JSONObject::~JSONObject() {
  for (auto& member : m_Members)
    member.second->Release();
}

// ---- Parser ---------------------------------------------------------------

// One parser for both sources: wide text (the Part of the service that hands
// the parser wide text) and UTF-8 bytes. Everything outside strings is
// ASCII, so a byte of a multibyte sequence there fails like any other
// character that has no place; inside strings such sequences are decoded
// by winport, the very conversion the wide form would have gone through.

namespace {

// A string's text as it is read: ASCII bytes until the first other
// character, wide from then on.
class TextBuilder {
 public:
  template <class Ch>
  void AppendASCII(const Ch* p, const Ch* end) {
    if (m_bWide)
      m_Wide.append(p, end);
    else if constexpr (sizeof(Ch) == 1)
      m_ASCII.append(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    else
      m_ASCII.append(p, end);
  }
  // A character below 128 stays in the byte form only while nothing wider has come before it. Once
  // the text is wide, everything is added to the wide form, so exactly one of the two strings
  // holds the text.
  void Append(uint32_t c) {
    if (c < 128 && !m_bWide) {
      m_ASCII.push_back(static_cast<char>(c));
      return;
    }
    Widen();
    m_Wide.push_back(static_cast<wchar_t>(c));
  }
  // Appends UTF-8 bytes, all 0x80 and above; false when they are not UTF-8.
  bool AppendUTF8(const unsigned char* p, size_t n) {
    // The conversion takes its lengths as int.
    if (n > static_cast<size_t>(INT_MAX))
      return false;
    Widen();
    const size_t at = m_Wide.size();
    // Room for n characters is enough, because UTF-8 never decodes to more characters than it has
    // bytes. The second resize cuts the excess: C3 A9 reserves two places and keeps one. After a
    // failure the text is back at its old length.
    m_Wide.resize(at + n);
    const int cch = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(p),
                                        static_cast<int>(n), &m_Wide[at], static_cast<int>(n));
    m_Wide.resize(at + static_cast<size_t>(cch > 0 ? cch : 0));
    return cch > 0;
  }
  // Moves the text out, so the builder must be cleared before it is used again, as ParseObject
  // does for each name.
  JSONString Take() { return m_bWide ? JSONString(std::move(m_Wide)) : JSONString::FromASCII(std::move(m_ASCII)); }
  std::wstring TakeWide() {
    Widen();
    return std::move(m_Wide);
  }
  void Clear() {
    m_ASCII.clear();
    m_Wide.clear();
    m_bWide = false;
  }

 private:
  void Widen() {
    if (m_bWide)
      return;
    m_Wide.assign(m_ASCII.begin(), m_ASCII.end());
    m_ASCII.clear();
    m_bWide = true;
  }

  std::string m_ASCII;
  std::wstring m_Wide;
  bool m_bWide = false;
};

// Brings both source types to one unsigned range, so comparisons such as "128 and above" hold for
// bytes and wide characters alike. The byte parser runs on unsigned char for this reason; with a
// signed char, byte 0xC3 would turn into a huge value.
template <class Ch>
uint32_t Unit(Ch c) {
  return static_cast<uint32_t>(c);
}

template <class Ch>
bool IsBlank(Ch c) {
  const uint32_t u = Unit(c);
  return u == 9 || u == 10 || u == 13 || u == 32;
}

template <class Ch>
void SkipBlanks(const Ch*& pos, const Ch* end) {
  while (pos < end && IsBlank(*pos))
    pos++;
}

template <class Ch>
bool IsDigit(Ch c) {
  return Unit(c) >= '0' && Unit(c) <= '9';
}

// A literal matches without regard to ASCII case, and only when the text
// still holds as many characters.
template <class Ch>
bool MatchLiteral(const Ch* pos, const Ch* end, const char* pszLiteral) {
  // Only the text is folded to lower case, so the literal itself must be given in lower case. What
  // follows the match is not looked at: "trueX" matches, and the parse fails later at the X.
  const size_t n = strlen(pszLiteral);
  if (static_cast<size_t>(end - pos) < n)
    return false;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = Unit(pos[i]);
    if (c >= 'A' && c <= 'Z')
      c = c - 'A' + 'a';
    if (c != static_cast<uint32_t>(pszLiteral[i]))
      return false;
  }
  return true;
}

int HexDigit(uint32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Four hexadecimal digits at pos.
template <class Ch>
bool ReadHex4(const Ch* pos, const Ch* end, uint32_t* pValue) {
  // Does not move pos, so the caller steps over the digits itself. *pValue is set only on success.
  // For "00e9" v goes 0, 0, 0xE, 0xE9.
  if (end - pos < 4)
    return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    const int d = HexDigit(Unit(pos[i]));
    if (d < 0)
      return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *pValue = v;
  return true;
}

// Characters a string takes as they stand, a run at a time: ASCII other
// than the quote, the backslash and the controls (TAB is taken).
template <class Ch>
bool IsPlain(Ch c) {
  const uint32_t u = Unit(c);
  return (u >= 32 && u < 128 && u != '"' && u != '\\') || u == 9;
}

// Starts just after the opening quote and works on a copy of pos, which moves past the closing
// quote only on success. After a failure out may hold part of the text. Each round takes a run of
// plain characters and then deals with the one that stopped it.
template <class Ch>
bool ParseText(const Ch*& pos, const Ch* end, TextBuilder& out) {
  const Ch* p = pos;
  for (;;) {
    const Ch* run = p;
    while (p < end && IsPlain(*p))
      p++;
    out.AppendASCII(run, p);
    if (p == end)
      return false;
    const uint32_t c = Unit(*p);
    if (c == '"') {
      pos = p + 1;
      return true;
    }
    if (c >= 128) {
      if constexpr (sizeof(Ch) == 1) {
        // The whole stretch of high bytes is converted in one call, so no sequence is split
        // between calls. ASCII bytes cannot occur inside a UTF-8 sequence, so one cut short by a
        // quote is seen as invalid.
        const Ch* q = p;
        while (q < end && Unit(*q) >= 128)
          q++;
        if (!out.AppendUTF8(p, static_cast<size_t>(q - p)))
          return false;
        p = q;
      } else {
        out.Append(c);
        p++;
      }
      continue;
    }
    if (c != '\\')
      return false;  // a raw control character
    if (++p == end)
      return false;
    // Steps past the escape letter first, so in the u case p is already at the first hexadecimal
    // digit.
    switch (Unit(*p++)) {
      case 'n': out.Append('\n'); break;
      case 'r': out.Append('\r'); break;
      case 't': out.Append('\t'); break;
      case 'b': out.Append('\b'); break;
      case 'f': out.Append('\f'); break;
      case '"': out.Append('"'); break;
      case '/': out.Append('/'); break;
      case '\\': out.Append('\\'); break;
      case 'u': {
        uint32_t unit = 0;
        if (!ReadHex4(p, end, &unit))
          return false;
        p += 4;
        uint32_t low = 0;
        // The length test comes before p[0] and p[1] are read. A high and a low surrogate join
        // into one character: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
        // surrogate without its partner is kept as a unit of its own, and an escape after it is
        // read in the next round.
        if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && Unit(p[0]) == '\\' && Unit(p[1]) == 'u' &&
            ReadHex4(p + 2, end, &low) && low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        out.Append(unit);
        break;
      }
      default: return false;
    }
  }
}

// The number's arithmetic is stepwise in doubles: the integer digits, the
// fraction as a sum of d * 0.1^k added to them, then one multiplication or
// division by 10 per unit of the exponent. The steps stop once the value is
// zero or infinite, which no further step changes: "1e999999999" costs a few
// hundred steps, not 10^9.
template <class Ch>
JSONValue* ParseNumber(const Ch*& pos, const Ch* end) {
  // The caller has checked that pos is inside the text, at a minus or a digit. pos moves only when
  // the number is complete.
  const Ch* p = pos;
  const bool bNegative = Unit(*p) == '-';
  if (bNegative)
    p++;
  if (p == end)
    return nullptr;
  double value = 0;
  // A leading zero ends the integer part. "012" therefore gives 0 with pos at the 1, which the
  // caller then rejects, as neither a comma, a bracket nor the end of the text stands there.
  if (Unit(*p) == '0') {
    p++;
  } else if (Unit(*p) >= '1' && Unit(*p) <= '9') {
    while (p < end && IsDigit(*p))
      value = value * 10 + (Unit(*p++) - '0');
  } else {
    return nullptr;
  }
  if (p < end && Unit(*p) == '.') {
    p++;
    if (p == end || !IsDigit(*p))
      return nullptr;
    // For "1.25" the fraction gathers 2 * 0.1 and 5 * 0.01, with the usual rounding of doubles,
    // before it is added to 1.
    double fraction = 0, f = 0.1;
    while (p < end && IsDigit(*p)) {
      fraction += (Unit(*p++) - '0') * f;
      f *= 0.1;
    }
    value += fraction;
  }
  if (p < end && (Unit(*p) == 'e' || Unit(*p) == 'E')) {
    p++;
    bool bDivide = false;
    if (p < end && (Unit(*p) == '+' || Unit(*p) == '-'))
      bDivide = Unit(*p++) == '-';
    if (p == end || !IsDigit(*p))
      return nullptr;
    // Held as a double so that a long run of digits grows towards infinity and does not overflow
    // an integer. The loop below still ends, because the value reaches zero or infinity first.
    double exponent = 0;
    while (p < end && IsDigit(*p))
      exponent = exponent * 10 + (Unit(*p++) - '0');
    // Past 2^53 the count no longer moves by one; the value is long zero or
    // infinite by then.
    for (; exponent > 0 && value != 0 && !std::isinf(value); exponent -= 1)
      value = bDivide ? value / 10 : value * 10;
  }
  pos = p;
  // "-0" keeps its sign as negative zero. A number too large becomes infinite and is still a
  // number value; WriteNumber turns it into null.
  return new JSONValue(bNegative ? -value : value);
}

// Declared ahead because the array and object parsers below call it, and it calls them.
template <class Ch>
JSONValue* ParseAny(const Ch*& pos, const Ch* end, int nDepth);

// The first member of an array or object: 1 when one follows, 0 when the
// closing bracket (taken) ends it empty, -1 at the end of the text.
template <class Ch>
int FirstMember(const Ch*& pos, const Ch* end, uint32_t close) {
  SkipBlanks(pos, end);
  if (pos == end)
    return -1;
  if (Unit(*pos) != close)
    return 1;
  pos++;
  return 0;
}

// What follows a member: 1 for another one (blanks after the comma taken),
// 0 for the closing bracket (taken), -1 for anything else.
template <class Ch>
int NextMember(const Ch*& pos, const Ch* end, uint32_t close) {
  SkipBlanks(pos, end);
  if (pos == end)
    return -1;
  if (Unit(*pos) == ',') {
    pos++;
    SkipBlanks(pos, end);
    // A closing bracket after the comma is not caught here. For "[1,]" the result is 1 and
    // ParseAny then fails at the bracket; in an object the missing quote fails it.
    return pos == end ? -1 : 1;
  }
  if (Unit(*pos) != close)
    return -1;
  pos++;
  return 0;
}

// Starts just after the opening bracket. The outermost container has depth 0, so 256 levels are
// taken and the next one fails.
template <class Ch>
JSONValue* ParseArray(const Ch*& pos, const Ch* end, int nDepth) {
  if (pos == end || nDepth >= kJSONValueMaxDepth)
    return nullptr;
  RefHolder<JSONArray> array(new JSONArray);
  int nState = FirstMember(pos, end, ']');
  // For "[1, 2]" the state is 1 before each element and 0 once the closing bracket is taken. A
  // negative state means broken text, and the holder then releases what was built.
  while (nState > 0) {
    JSONValue* pItem = ParseAny(pos, end, nDepth + 1);
    if (pItem == nullptr)
      return nullptr;
    array->Append(pItem);
    nState = NextMember(pos, end, ']');
  }
  return nState < 0 ? nullptr : new JSONValue(array.get());
}

template <class Ch>
JSONValue* ParseObject(const Ch*& pos, const Ch* end, int nDepth) {
  if (pos == end || nDepth >= kJSONValueMaxDepth)
    return nullptr;
  RefHolder<JSONObject> object(new JSONObject);
  // One builder serves all names of the object.
  TextBuilder name;
  int nState = FirstMember(pos, end, '}');
  while (nState > 0) {
    if (Unit(*pos) != '"')
      return nullptr;
    pos++;
    name.Clear();
    if (!ParseText(pos, end, name))
      return nullptr;
    SkipBlanks(pos, end);
    if (pos == end || Unit(*pos) != ':')
      return nullptr;
    pos++;
    SkipBlanks(pos, end);
    JSONValue* pValue = ParseAny(pos, end, nDepth + 1);
    if (pValue == nullptr)
      return nullptr;
    // The last of repeated names wins.
    object->Set(name.Take(), pValue);
    nState = NextMember(pos, end, '}');
  }
  return nState < 0 ? nullptr : new JSONValue(object.get());
}

// Takes no leading blanks; the callers skip them first. When it returns null pos is where it was,
// since strings, numbers and containers are read through a copy of it.
template <class Ch>
JSONValue* ParseAny(const Ch*& pos, const Ch* end, int nDepth) {
  if (pos >= end)
    return nullptr;
  const uint32_t c = Unit(*pos);
  if (c == '"') {
    const Ch* p = pos + 1;
    TextBuilder text;
    if (!ParseText(p, end, text))
      return nullptr;
    pos = p;
    return new JSONValue(text.Take());
  }
  if (MatchLiteral(pos, end, "true")) {
    pos += 4;
    return new JSONValue(true);
  }
  if (MatchLiteral(pos, end, "false")) {
    pos += 5;
    return new JSONValue(false);
  }
  if (MatchLiteral(pos, end, "null")) {
    pos += 4;
    return new JSONValue();
  }
  if (c == '-' || (c >= '0' && c <= '9'))
    return ParseNumber(pos, end);
  // pos is inside the text, so pos + 1 is at most end. A character that starts no value leaves
  // pValue null.
  const Ch* p = pos + 1;
  JSONValue* pValue = nullptr;
  if (c == '[')
    pValue = ParseArray(p, end, nDepth);
  else if (c == '{')
    pValue = ParseObject(p, end, nDepth);
  if (pValue != nullptr)
    pos = p;
  return pValue;
}

// The whole text: one value between blanks, nothing else.
template <class Ch>
JSONValue* ParseWhole(const Ch* pos, const Ch* end) {
  try {
    SkipBlanks(pos, end);
    if (pos == end)
      return nullptr;
    // The holder releases the finished tree if anything but blanks follows it; Detach hands the
    // reference to the caller.
    RefHolder<JSONValue> value(ParseAny(pos, end, 0));
    if (!value)
      return nullptr;
    SkipBlanks(pos, end);
    return pos == end ? value.Detach() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// A single step, unlike Parse: text after the value is left for the caller, and running out of
// memory comes out as an exception.
JSONValue* JSONValue::ParseValue(const wchar_t*& pos, const wchar_t* end, int nDepth) {
  return ParseAny(pos, end, nDepth);
}

bool JSONValue::ParseString(const wchar_t*& pos, const wchar_t* end, std::wstring& out) {
  TextBuilder text;
  if (!ParseText(pos, end, text))
    return false;
  // Appends to what out already holds, and leaves it untouched when the string is bad.
  out += text.TakeWide();
  return true;
}

JSONValue* JSONValue::Parse(const wchar_t* pszText) {
  if (pszText == nullptr)
    return nullptr;
  return ParseWhole(pszText, pszText + wcslen(pszText));
}

JSONValue* JSONValue::ParseUTF8(const char* pbText, size_t cbText) {
  if (pbText == nullptr || cbText == 0)
    return nullptr;
  const auto* pos = reinterpret_cast<const unsigned char*>(pbText);
  const unsigned char* end = pos + cbText;
  // The wide form ends at a NUL; what follows must still be UTF-8.
  if (const void* nul = memchr(pos, 0, cbText)) {
    const auto* tail = static_cast<const unsigned char*>(nul) + 1;
    const size_t cbTail = static_cast<size_t>(end - tail);
    // This call only counts characters and so serves as a check of the bytes after the NUL. An
    // empty tail is passed over, since a length of zero would give 0, the same answer as invalid
    // bytes.
    if (cbTail > static_cast<size_t>(INT_MAX) ||
        (cbTail != 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(tail),
                                            static_cast<int>(cbTail), nullptr, 0) == 0))
      return nullptr;
    end = static_cast<const unsigned char*>(nul);
  }
  return ParseWhole(pos, end);
}

JSONValue* JSONValue::Parse(const char* pszText) {
  if (pszText == nullptr)
    return nullptr;
  try {
    const size_t cch = strlen(pszText);
    // Each wide character comes from at least one byte, so the byte count plus a terminator is
    // room enough.
    std::vector<wchar_t> wide(cch + 1);
    if (mbstowcs(wide.data(), pszText, cch + 1) == static_cast<size_t>(-1))
      return nullptr;
    wide[cch] = 0;
    return Parse(wide.data());
  } catch (...) {
    return nullptr;
  }
}

// ---- Writer ---------------------------------------------------------------

namespace {

// The writer's output is plain ASCII, held wide (Write) or in bytes
// (WriteText).
template <class Out>
void AppendLiteral(Out& out, const char* psz) {
  out.append(psz, psz + strlen(psz));
}

template <class Out>
void AppendUnitEscape(Out& out, uint32_t unit) {
  static const char kHexUpper[] = "0123456789ABCDEF";
  const char esc[6] = {'\\', 'u', kHexUpper[(unit >> 12) & 15], kHexUpper[(unit >> 8) & 15],
                       kHexUpper[(unit >> 4) & 15], kHexUpper[unit & 15]};
  out.append(esc, esc + 6);
}

// Narrower than what the parser takes raw: TAB, DEL, the slash and everything above ASCII go
// through AppendEscaped.
template <class Ch>
bool IsPlainOutput(Ch c) {
  const uint32_t u = Unit(c);
  return u >= 32 && u <= 126 && u != '"' && u != '/' && u != '\\';
}

template <class Out>
void AppendEscaped(Out& out, uint32_t c) {
  switch (c) {
    case 8: AppendLiteral(out, "\\b"); break;
    case 9: AppendLiteral(out, "\\t"); break;
    case 10: AppendLiteral(out, "\\n"); break;
    case 12: AppendLiteral(out, "\\f"); break;
    case 13: AppendLiteral(out, "\\r"); break;
    case '"': AppendLiteral(out, "\\\""); break;
    case '/': AppendLiteral(out, "\\/"); break;
    case '\\': AppendLiteral(out, "\\\\"); break;
    default:
      // Here come the remaining controls, DEL and all non-ASCII characters. Those above 0xFFFF are
      // split in two, the reverse of the join in ParseText: 0x1F600 less 0x10000 is 0xF600, which
      // gives D83D and DE00. A lone surrogate goes out as one escape and so reads back unchanged.
      if (c > 0x10FFFF)
        throw std::invalid_argument("not a character");
      if (c > 0xFFFF) {
        AppendUnitEscape(out, 0xD800 + ((c - 0x10000) >> 10));
        AppendUnitEscape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        AppendUnitEscape(out, c);
      }
  }
}

// Copies runs of plain characters in one call and escapes the character that ends each run.
template <class Out, class Ch>
void WriteUnits(Out& out, const Ch* p, const Ch* end) {
  while (p < end) {
    const Ch* run = p;
    while (p < end && IsPlainOutput(*p))
      p++;
    out.append(run, p);
    if (p == end)
      break;
    AppendEscaped(out, Unit(*p++));
  }
}

template <class Out>
void WriteString(Out& out, const JSONString& text) {
  out.push_back('"');
  if (text.IsASCII()) {
    const std::string& s = text.ASCII();
    WriteUnits(out, s.data(), s.data() + s.size());
  } else {
    const std::wstring& s = text.Wide();
    WriteUnits(out, s.data(), s.data() + s.size());
  }
  out.push_back('"');
}

// As printf's %.15g in the C locale: the decimal point is '.' whatever the
// process's locale says.
template <class Out>
void WriteNumber(Out& out, double d) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(d)) {
    AppendLiteral(out, "null");
    return;
  }
  char buf[64];
  // Fifteen digits with sign, point and exponent fit easily in 64 characters, so the result code
  // is not looked at. Rounding hides small errors, as 0.1 + 0.2 is written 0.3, but some doubles
  // do not read back exactly.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  out.append(buf, r.ptr);
}

}  // namespace

// Calls itself for each member with the depth raised by one. The limit also ends the walk through
// a tree that holds itself. When it throws, out is left with part of the text.
template <class Out>
void JSONValue::WriteTo(Out& out, int nDepth) const {
  switch (m_dwKind) {
    case JSON_KIND_STRING: WriteString(out, m_String); return;
    case JSON_KIND_BOOLEAN: AppendLiteral(out, m_bBoolean ? "true" : "false"); return;
    case JSON_KIND_NUMBER: WriteNumber(out, m_dNumber); return;
    case JSON_KIND_ARRAY: {
      if (nDepth >= kJSONValueMaxDepth)
        throw std::length_error("nested too deep");
      out.push_back('[');
      const size_t n = m_pArray != nullptr ? m_pArray->GetCount() : 0;
      for (size_t i = 0; i < n; i++) {
        const JSONValue* pItem = m_pArray->GetAt(i);
        if (pItem == nullptr)
          throw std::invalid_argument("empty array slot");
        if (i != 0)
          out.push_back(',');
        pItem->WriteTo(out, nDepth + 1);
      }
      out.push_back(']');
      return;
    }
    case JSON_KIND_OBJECT: {
      if (nDepth >= kJSONValueMaxDepth)
        throw std::length_error("nested too deep");
      out.push_back('{');
      bool bFirst = true;
      if (m_pObject != nullptr)
        for (const auto& member : m_pObject->GetMembers()) {
          if (!bFirst)
            out.push_back(',');
          bFirst = false;
          WriteString(out, member.first);
          out.push_back(':');
          member.second->WriteTo(out, nDepth + 1);
        }
      out.push_back('}');
      return;
    }
    default: AppendLiteral(out, "null"); return;
  }
}

std::wstring JSONValue::Write() const {
  std::wstring out;
  WriteTo(out, 0);
  return out;
}

namespace {

// The two passes of WriteText: one counts, the other fills the array of
// that size. A large text so costs one allocation of its size, not a
// growing string and a copy.
struct CountingOutput {
  size_t n = 0;
  void push_back(char) { n++; }
  template <class It>
  void append(It first, It last) {
    n += static_cast<size_t>(last - first);
  }
};

// Writes without a bounds check and relies on the first pass for the size. The plain overload
// copies byte runs at once; the template narrows wide runs, which loses nothing because only plain
// ASCII runs reach it.
struct FillingOutput {
  char* p;
  void push_back(char c) { *p++ = c; }
  void append(const char* first, const char* last) {
    memcpy(p, first, static_cast<size_t>(last - first));
    p += last - first;
  }
  template <class It>
  void append(It first, It last) {
    while (first != last)
      *p++ = static_cast<char>(*first++);
  }
};

}  // namespace

char* JSONValue::WriteText(size_t* pcch) const {
  // Both passes run the same WriteTo, so the sizes agree as long as the tree does not change in
  // between. {"a":1} counts 7, allocates 8 and reports 7.
  CountingOutput count;
  WriteTo(count, 0);
  // Frees the array if the second pass throws; release hands it to the caller at the end.
  std::unique_ptr<char[]> text(new char[count.n + 1]);
  FillingOutput fill{text.get()};
  WriteTo(fill, 0);
  text[count.n] = 0;
  if (pcch != nullptr)
    *pcch = count.n;
  return text.release();
}

// An empty result is unmistakable, since every written value has at least one character: an empty
// string value gives its two quotes.
std::wstring JSONValue::ToText(const JSONValue* pValue) {
  if (pValue == nullptr)
    return std::wstring();
  try {
    return pValue->Write();
  } catch (...) {
    return std::wstring();
  }
}
