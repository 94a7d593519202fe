// JSON text to the value model and back.

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "JSON.h"
#include "JSONArena.h"

namespace json_detail {
// These functions build the tree for the parser. The New ones called during a parse are given its
// arena. The Adopt ones take over the reference they are handed rather than adding one, which is
// why the parser never releases a part after passing it on. A Release added after such a call
// would drop a reference the tree still counts on.
JSONArena* NewArena(size_t cchText);
IJSONValue* NewValue(JSONArena* pArena);
IJSONString* NewString(JSONArena* pArena, const char* p, size_t n);
void AdoptString(IJSONValue* v, IJSONString* s);
void AdoptObject(IJSONValue* v, IJSONObject* o);
void AdoptArray(IJSONValue* v, IJSONArray* a);
IJSONArray* NewArray(JSONArena* pArena);
void ArrayAdoptAll(IJSONArray* a, IJSONValue* const* pp, size_t n);
IJSONObject* NewObject(JSONArena* pArena);
BOOL ObjectAdoptField(IJSONObject* o, IJSONString* name, IJSONValue* v);
}  // namespace json_detail

using namespace json_detail;

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digit's value 0 to 15, or -1, which Hex4 takes as the end of a valid escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Appends cp as one to four UTF-8 bytes, the lead byte holding the top bits and each later byte
// six more. 0x20AC gives E2 82 AC and 0x1F600 gives F0 9F 98 80. There is no range check here:
// String has already refused lone surrogates, and a joined pair cannot exceed 0x10FFFF.
void PutUTF8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A recursive descent parser with one cursor, m_p, that moves forward through the text up to
// m_end. A null or false result means the text is refused, and the cursor is then left wherever
// the error was met, so nothing may be parsed after a failure.
class Parser {
 public:
  Parser(const char* p, const char* end, JSONArena* pArena) : m_p(p), m_end(end), m_pArena(pArena) {}
  ~Parser() {
    // Items of arrays left open by a failure (or a lack of memory).
    for (IJSONValue* v : m_items)
      v->Release();
  }

  // Picks the kind of value from its first character and leaves m_p just past it. The caller must
  // have skipped blanks and checked AtEnd, since *m_p is read at once. A character that starts no
  // value leaves v null, which is also how the item after the last comma in "[1,]" is refused.
  IJSONValue* Value(int depth) {
    const char* start = m_p;
    IJSONValue* v = nullptr;
    char c = *m_p;
    if (c == '"') {
      IJSONString* s = String();
      if (s == nullptr)
        return nullptr;
      v = NewValue(m_pArena);
      AdoptString(v, s);
    } else if (c == '{') {
      // depth counts the containers around this value, so the outermost container gets 1. With the
      // limit at 512, 512 nested arrays parse and a 513th is refused.
      v = Object(depth + 1);
    } else if (c == '[') {
      v = Array(depth + 1);
    } else if (Word("true") || Word("false")) {
      bool t = (c == 't' || c == 'T');
      m_p += t ? 4 : 5;
      v = NewValue(m_pArena);
      v->SetBoolean(t ? TRUE : FALSE);
    } else if (Word("null")) {
      m_p += 4;
      v = NewValue(m_pArena);
    } else if (c == '-' || IsDigit(c)) {
      double d = 0;
      if (!Number(&d))
        return nullptr;
      v = NewValue(m_pArena);
      v->SetNumber(d);
    }
    // The span runs from the value's first character to its last, without the blanks around it;
    // for a string it includes the quotes and the escapes as written.
    if (v != nullptr)
      v->SetRawText(start, static_cast<size_t>(m_p - start));
    return v;
  }

  void SkipBlanks() {
    while (m_p < m_end && IsBlank(*m_p))
      m_p++;
  }
  bool AtEnd() const { return m_p >= m_end; }

 private:
  // The word, without regard to case, wholly within the input.
  bool Word(const char* w) const {
    size_t n = strlen(w);
    // The length test comes first, so that a text ending in "tru" is not read past its end.
    if (static_cast<size_t>(m_end - m_p) < n)
      return false;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "TRUE" and "True" match
    // too; w itself must be in small letters.
    for (size_t i = 0; i < n; i++)
      if ((m_p[i] | 0x20) != w[i])
        return false;
    return true;
  }

  // Reads four hex digits at p, which may lie ahead of m_p, and moves nothing: the caller steps
  // over them. *pv is set only on success.
  bool Hex4(const char* p, unsigned* pv) const {
    if (m_end - p < 4)
      return false;
    unsigned v = 0;
    for (int i = 0; i < 4; i++) {
      int h = HexValue(p[i]);
      if (h < 0)
        return false;
      v = (v << 4) | static_cast<unsigned>(h);
    }
    *pv = v;
    return true;
  }

  // Starts on the opening quote and ends past the closing one. The first scan stops at a quote, a
  // backslash or the end; only the quote finishes there. Otherwise the cursor goes back to the
  // start and the text is decoded piece by piece into m_scratch, where a missing closing quote is
  // also found.
  IJSONString* String() {
    m_p++;
    // Most strings have no escape: they are taken from the text as they stand.
    const char* start = m_p;
    while (m_p < m_end && *m_p != '"' && *m_p != '\\')
      m_p++;
    if (m_p < m_end && *m_p == '"') {
      m_p++;
      return NewString(m_pArena, start, static_cast<size_t>(m_p - 1 - start));
    }
    m_p = start;
    m_scratch.clear();
    size_t nul = std::string::npos;  // a decoded code point 0 cuts the text there
    for (;;) {
      const char* run = m_p;
      while (m_p < m_end && *m_p != '"' && *m_p != '\\')
        m_p++;
      m_scratch.append(run, static_cast<size_t>(m_p - run));
      if (m_p >= m_end)
        return nullptr;
      if (*m_p == '"') {
        m_p++;
        break;
      }
      // A backslash needs a character after it within the input before m_p[1] may be read.
      if (m_end - m_p < 2)
        return nullptr;
      char e = m_p[1];
      m_p += 2;
      switch (e) {
        case '"': m_scratch += '"'; break;
        case '/': m_scratch += '/'; break;
        case '\\': m_scratch += '\\'; break;
        case 'b': m_scratch += '\b'; break;
        case 'f': m_scratch += '\f'; break;
        case 'n': m_scratch += '\n'; break;
        case 'r': m_scratch += '\r'; break;
        case 't': m_scratch += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(m_p, &cp))
            return nullptr;
          m_p += 4;
          // A low surrogate is valid only as the second half of a pair, so one met first is
          // refused.
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return nullptr;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u' || !Hex4(m_p + 2, &lo) || lo < 0xDC00 ||
                lo > 0xDFFF)
              return nullptr;
            m_p += 6;
            cp = ((cp - 0xD800) << 10) + (lo - 0xDC00) + 0x10000;
          }
          if (cp == 0 && nul == std::string::npos)
            nul = m_scratch.size();
          PutUTF8(m_scratch, cp);
          break;
        }
        default: return nullptr;
      }
    }
    size_t n = m_scratch.size();
    if (nul != std::string::npos)
      n = nul;
    // A raw NUL cannot occur: the input ends at the first one.
    return NewString(m_pArena, m_scratch.data(), n);
  }

  // Gathers the number straight into a double: whole digits, then the fraction, then the exponent.
  // For "2.5e2" v is 2, then 2.5, then 25 and 250.
  bool Number(double* pd) {
    bool neg = false;
    if (*m_p == '-') {
      neg = true;
      m_p++;
      if (m_p >= m_end)
        return false;
    }
    double v = 0;
    // A leading zero stands alone. In "01" the cursor stops before the 1, which the caller then
    // refuses as neither a separator nor the end.
    if (m_p < m_end && *m_p == '0') {
      m_p++;
    } else {
      while (m_p < m_end && IsDigit(*m_p))
        v = v * 10 + (*m_p++ - '0');
    }
    if (m_p < m_end && *m_p == '.') {
      m_p++;
      if (m_p >= m_end || !IsDigit(*m_p))
        return false;
      double frac = 0, factor = 0.1;
      while (m_p < m_end && IsDigit(*m_p)) {
        frac += (*m_p++ - '0') * factor;
        factor *= 0.1;
      }
      v += frac;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
      m_p++;
      bool down = false;
      if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
        down = *m_p++ == '-';
      if (m_p >= m_end || !IsDigit(*m_p))
        return false;
      long exp = 0;
      while (m_p < m_end && IsDigit(*m_p)) {
        // Stops growing exp while still consuming its digits. The largest value that passes the
        // test, 99999999, becomes at most 999999999, which fits a 32-bit long.
        if (exp < 100000000)
          exp = exp * 10 + (*m_p - '0');
        m_p++;
      }
      // One step at a time; once the value is 0 or infinite more steps
      // change nothing, so a huge exponent costs no time.
      for (long i = 0; i < exp && v != 0 && v - v == 0; i++)
        v = down ? v / 10 : v * 10;
    }
    *pd = neg ? -v : v;
    return true;
  }

  // Reads members until the closing brace. Each failure breaks out of the loop to the one place
  // that releases o, and a name not yet handed to the object is released before the break.
  IJSONValue* Object(int depth) {
    if (depth > kJSONMaxDepth)
      return nullptr;
    m_p++;
    IJSONObject* o = NewObject(m_pArena);
    bool first = true;
    for (;;) {
      SkipBlanks();
      if (AtEnd())
        break;
      if (first && *m_p == '}') {
        m_p++;
        return Wrap(o);
      }
      // An empty object is accepted only before the first member. After a comma the loop demands a
      // quote, so {"a":1,} is refused.
      first = false;
      if (*m_p != '"')
        break;
      IJSONString* name = String();
      if (name == nullptr)
        break;
      SkipBlanks();
      if (AtEnd() || *m_p != ':') {
        name->Release();
        break;
      }
      m_p++;
      SkipBlanks();
      IJSONValue* v = AtEnd() ? nullptr : Value(depth);
      if (v == nullptr) {
        name->Release();
        break;
      }
      SkipBlanks();
      // From this call on the loop releases neither name nor v, whatever the answer; only o is
      // left to drop.
      if (!ObjectAdoptField(o, name, v) || AtEnd())
        break;
      if (*m_p == ',') {
        m_p++;
        continue;
      }
      if (*m_p == '}') {
        m_p++;
        return Wrap(o);
      }
      break;
    }
    o->Release();
    return nullptr;
  }

  // The items gather on the parser's stack and go into the array at once.
  IJSONValue* Array(int depth) {
    if (depth > kJSONMaxDepth)
      return nullptr;
    m_p++;
    // Arrays still open share m_items, and base marks where this one's items begin. In [1,[2,3]]
    // the inner array has base 1: it takes 2 and 3, shrinks the stack back to one item, and is
    // then pushed as the outer array's second.
    const size_t base = m_items.size();
    bool first = true;
    for (;;) {
      SkipBlanks();
      if (AtEnd())
        break;
      if (first && *m_p == ']') {
        m_p++;
        return Wrap(base);
      }
      first = false;
      IJSONValue* v = Value(depth);
      if (v == nullptr)
        break;
      m_items.push_back(v);
      SkipBlanks();
      if (AtEnd())
        break;
      if (*m_p == ',') {
        m_p++;
        continue;
      }
      if (*m_p == ']') {
        m_p++;
        return Wrap(base);
      }
      break;
    }
    DropItems(base);
    return nullptr;
  }

  // Releases only this array's items; those below base belong to the arrays around it, which drop
  // them as the failure passes up.
  void DropItems(size_t base) {
    for (size_t i = base; i < m_items.size(); i++)
      m_items[i]->Release();
    m_items.resize(base);
  }

  IJSONValue* Wrap(size_t base) {
    IJSONArray* a = NewArray(m_pArena);
    if (m_items.size() > base)
      ArrayAdoptAll(a, m_items.data() + base, m_items.size() - base);
    // The array now holds these references, so they must leave the stack without a Release;
    // otherwise ~Parser or DropItems would release them again.
    m_items.resize(base);
    IJSONValue* v = NewValue(m_pArena);
    AdoptArray(v, a);
    return v;
  }

  IJSONValue* Wrap(IJSONObject* o) {
    IJSONValue* v = NewValue(m_pArena);
    AdoptObject(v, o);
    return v;
  }

  const char* m_p;
  const char* m_end;
  JSONArena* m_pArena;
  // Shared by all strings with escapes and overwritten by the next one; one is enough because
  // String never calls itself.
  std::string m_scratch;
  std::vector<IJSONValue*> m_items;
};

// The parser's hold on its arena, dropped however the parse ends; the tree
// handed out holds its own.
struct ArenaHold {
  JSONArena* p;
  ~ArenaHold() {
    // Sealing comes first because Release may delete the arena. After it, Take answers null and
    // later changes to the tree cannot carve from blocks that other threads may share.
    p->Seal();
    p->Release();
  }
};

// The writer's output, handed to the buffer in large pieces.
class Writer {
 public:
  explicit Writer(IJSONMemoryBuffer* pBuffer) : m_pBuffer(pBuffer) { m_out.reserve(kChunk + 64); }

  bool Value(IJSONValue* v, int depth) {
    // Bounds the recursion for trees built by hand. A parsed tree passes: its innermost container
    // is at depth 511 at most, and the values in that one at 512.
    if (depth > kJSONMaxDepth)
      return false;
    DWORD kind = 0;
    v->GetType(&kind);
    switch (kind) {
      case JSON_NULL: m_out += "null"; break;
      case JSON_BOOLEAN: {
        BOOL b = FALSE;
        v->GetBoolean(&b);
        m_out += b ? "true" : "false";
        break;
      }
      case JSON_NUMBER: {
        double d = 0;
        v->GetNumber(&d);
        // JSON has no infinities or NaN: such a number makes the write fail
        // rather than give text no reader takes.
        if (d - d != 0)
          return false;
        char sz[33];
        // Sixteen significant digits: 0.1 is written as 0.1, 1e15 in full and 1e16 as 1e+16. The
        // longest form, such as -1.234567890123457e-308, takes 24 bytes with its NUL.
        snprintf(sz, sizeof sz, "%.16g", d);
        m_out += sz;
        break;
      }
      case JSON_STRING: {
        IJSONString* s = nullptr;
        v->GetString(&s);
        bool ok = String(s->GetText());
        s->Release();
        if (!ok)
          return false;
        break;
      }
      case JSON_OBJECT: {
        IJSONObject* o = nullptr;
        v->GetObject(&o);
        bool ok = Object(o, depth);
        o->Release();
        if (!ok)
          return false;
        break;
      }
      case JSON_ARRAY: {
        IJSONArray* a = nullptr;
        v->GetArray(&a);
        bool ok = Array(a, depth);
        a->Release();
        if (!ok)
          return false;
        break;
      }
      default: return false;
    }
    // Flushing is tried after each value, not within one, so a long string is gathered whole and
    // m_out may grow well past kChunk.
    return Flush(false);
  }

  bool Flush(bool bAll) {
    if (m_out.size() < kChunk && !bAll)
      return true;
    if (!m_pBuffer->Append(m_out.data(), m_out.size()))
      return false;
    m_out.clear();
    return true;
  }

 private:
  static const size_t kChunk = 65536;

  bool Object(IJSONObject* o, int depth) {
    m_out += '{';
    // ForEachMember takes a plain function pointer, so the callback can capture nothing and finds
    // its state through this context.
    struct Ctx {
      Writer* w;
      int depth;
      bool first;
    } ctx{this, depth, true};
    BOOL ok = o->ForEachMember(
        [](void* c, IJSONString* name, IJSONValue* value) {
          auto* x = static_cast<Ctx*>(c);
          if (!x->first)
            x->w->m_out += ',';
          x->first = false;
          // Member names are escaped like every other string.
          if (!x->w->String(name->GetText()))
            return 0;
          x->w->m_out += ':';
          // Answering 0 ends the walk, which carries a failure deep in the tree up through each
          // enclosing object.
          return x->w->Value(value, x->depth + 1) ? 1 : 0;
        },
        &ctx);
    m_out += '}';
    return ok != FALSE;
  }

  bool Array(IJSONArray* a, int depth) {
    m_out += '[';
    DWORD n = a->GetCount();
    for (DWORD i = 0; i < n; i++) {
      if (i)
        m_out += ',';
      IJSONValue* item = nullptr;
      if (!a->GetValue(i, &item))
        return false;
      bool ok = Value(item, depth + 1);
      item->Release();
      if (!ok)
        return false;
    }
    m_out += ']';
    return true;
  }

  // Takes values up to 0xFFFF: the six characters and the NUL fill 7 of the 8 bytes. Larger code
  // points must be split into surrogates first.
  void Escape(unsigned cp) {
    char sz[8];
    snprintf(sz, sizeof sz, "\\u%04X", cp);
    m_out += sz;
  }

  // Copies runs of plain ASCII at once and escapes what stops a run. Null text is written as an
  // empty string, and malformed UTF-8 fails the whole write.
  bool String(const char* psz) {
    m_out += '"';
    if (psz != nullptr) {
      const auto* p = reinterpret_cast<const unsigned char*>(psz);
      while (*p) {
        const unsigned char* run = p;
        while (*p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\' && *p != '/')
          p++;
        m_out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        unsigned char c = *p;
        if (c == 0)
          break;
        if (c == '"' || c == '\\' || c == '/') {
          m_out += '\\';
          m_out += static_cast<char>(c);
          p++;
        } else if (c < 0x20) {
          static const char kShort[] = "btn\0fr";
          if (c >= 8 && c <= 13 && kShort[c - 8]) {
            m_out += '\\';
            m_out += kShort[c - 8];
          } else {
            // Every other control character as \u00XX, never raw.
            Escape(c);
          }
          p++;
        } else {
          unsigned cp = 0;
          int len = Decode(p, &cp);
          if (len == 0)
            return false;
          p += len;
          if (cp >= 0x10000) {
            // The reverse of the joining in the parser: 0x1F600 leaves 0xF600, which gives D83D
            // and DE00.
            cp -= 0x10000;
            Escape(0xD800 + (cp >> 10));
            Escape(0xDC00 + (cp & 0x3FF));
          } else {
            Escape(cp);
          }
        }
      }
    }
    m_out += '"';
    return true;
  }

  // One UTF-8 sequence of 2 to 4 bytes: its length, or 0 for an overlong,
  // truncated or surrogate form or one above 0x10FFFF.
  static int Decode(const unsigned char* p, unsigned* pcp) {
    unsigned c = p[0], cp, min;
    int n;
    // Lead bytes C0 and C1 could only begin overlong forms and those above F4 only values past
    // 0x10FFFF, so they are refused along with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return 0;
    }
    for (int i = 1; i < n; i++) {
      // This test also keeps the read within the text: the closing NUL is no continuation byte, so
      // a cut sequence stops there.
      if ((p[i] & 0xC0) != 0x80)
        return 0;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // min catches the longer overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    *pcp = cp;
    return n;
  }

  IJSONMemoryBuffer* m_pBuffer;
  std::string m_out;
};

}  // namespace

BOOL JSONParse(const char* pszText, size_t cch, IJSONValue** ppValue) {
  if (pszText == nullptr || cch == 0 || ppValue == nullptr)
    return FALSE;
  try {
    // The text ends at the first NUL within cch. If that is the very first byte, the text is empty
    // and refused below.
    const char* end = static_cast<const char*>(memchr(pszText, 0, cch));
    if (end == nullptr)
      end = pszText + cch;
    // Declared before the parser so that it is destroyed after it: ~Parser may still release items
    // that lie in the arena.
    ArenaHold arena = {NewArena(static_cast<size_t>(end - pszText))};
    Parser parser(pszText, end, arena.p);
    parser.SkipBlanks();
    if (parser.AtEnd())
      return FALSE;
    IJSONValue* v = parser.Value(0);
    if (v == nullptr)
      return FALSE;
    parser.SkipBlanks();
    // Anything but blanks after the value refuses the whole text, as in "1 2". *ppValue is written
    // only on success.
    if (!parser.AtEnd()) {
      v->Release();
      return FALSE;
    }
    *ppValue = v;
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

BOOL JSONWrite(IJSONValue* pValue, IJSONMemoryBuffer** ppBuffer, BOOL bTerminate) {
  if (pValue == nullptr || ppBuffer == nullptr)
    return FALSE;
  IJSONMemoryBuffer* pBuffer = nullptr;
  if (!JSONMemoryBuffer::Create(&pBuffer))
    return FALSE;
  bool ok = false;
  try {
    Writer w(pBuffer);
    // The order matters: the last piece must reach the buffer before the NUL, which has to be its
    // final byte.
    ok = w.Value(pValue, 0) && w.Flush(true) && (!bTerminate || pBuffer->Append("", 1));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // A failed write hands out nothing: the partly filled buffer is released and *ppBuffer stays as
  // it was.
  if (!ok) {
    pBuffer->Release();
    return FALSE;
  }
  *ppBuffer = pBuffer;
  return TRUE;
}
