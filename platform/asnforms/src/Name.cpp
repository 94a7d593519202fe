/*
 * Converts X.500 distinguished names between DER, text such as CN=A, O=B, and a fixed record of
 * name parts. NameValue holds the parsed form, a list of relative names that each hold pairs of
 * type and encoded value; Name wraps it as an interface object and records whether it was set.
 * Text passes through Tokenize, type lookup and value encoding, while DER is read directly and its
 * values are kept as they came. Parsing builds its result aside and swaps it in at the end, so
 * text or DER that does not parse leaves the former name in place.
 */
#include "Name.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "KeptEntries.h"

namespace asn {

namespace {

struct TypeName {
  const char* name;
  const char* oid;
};

// The first name of an OID is the one written; all are read.
const TypeName kTypeNames[] = {
    {"CN", "2.5.4.3"},
    {"SN", "2.5.4.4"},
    {"surname", "2.5.4.4"},
    {"serialNumber", "2.5.4.5"},
    {"C", "2.5.4.6"},
    {"L", "2.5.4.7"},
    {"ST", "2.5.4.8"},
    {"S", "2.5.4.8"},
    {"street", "2.5.4.9"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"title", "2.5.4.12"},
    {"T", "2.5.4.12"},
    {"description", "2.5.4.13"},
    {"businessCategory", "2.5.4.15"},
    {"postalCode", "2.5.4.17"},
    {"name", "2.5.4.41"},
    {"GN", "2.5.4.42"},
    {"givenName", "2.5.4.42"},
    {"G", "2.5.4.42"},
    {"initials", "2.5.4.43"},
    {"generationQualifier", "2.5.4.44"},
    {"dnQualifier", "2.5.4.46"},
    {"pseudonym", "2.5.4.65"},
    {"organizationIdentifier", "2.5.4.97"},
    {"emailAddress", "1.2.840.113549.1.9.1"},
    {"E", "1.2.840.113549.1.9.1"},
    {"UID", "0.9.2342.19200300.100.1.1"},
    {"DC", "0.9.2342.19200300.100.1.25"},
};

// Lengths are compared first, so the loop stays within both strings.
bool IEquals(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

bool IsPrintable(const WString& v) {
  for (wchar_t c : v) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    // wcschr finds the terminator too, so a zero character would pass as allowed without the
    // second test.
    if (!wcschr(L" '()+,-./:=?", c) || c == 0) return false;
  }
  return true;
}

// The value element written for a text value of a type.
der::Bytes ValueFor(const std::string& oid, const WString& v) {
  // E-mail address and domain component become IA5String; country, serial number and DN qualifier
  // become PrintableString if their characters allow it. Other types, and values that do not fit,
  // are written as UTF8String.
  bool ia5 = oid == "1.2.840.113549.1.9.1" || oid == "0.9.2342.19200300.100.1.25";
  bool printable = oid == "2.5.4.6" || oid == "2.5.4.5" || oid == "2.5.4.46";
  if (ia5 || (printable && IsPrintable(v))) {
    bool ascii = std::all_of(v.begin(), v.end(), [](wchar_t c) { return c < 0x80; });
    if (ascii) {
      // Narrowing to char loses nothing here, as every character is below 0x80.
      std::string s(v.begin(), v.end());
      return der::Encode(der::Universal(ia5 ? der::kIA5String : der::kPrintableString), (const uint8_t*)s.data(),
                         s.size());
    }
  }
  std::string u = ToUtf8(v);
  return der::Encode(der::Universal(der::kUtf8String), (const uint8_t*)u.data(), u.size());
}

int HexValue(wchar_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the text form into (type, value) pairs; `plus` marks a value that
// joins the previous relative name.
struct TextAttribute {
  // The type as written, a short name or a dotted OID; ParseText resolves it later.
  std::string type;
  WString value;
  der::Bytes raw;  // from a "#hex" value
  bool plus = false;
};

// Reads type, equals sign, value and separator in turn, and stops with false at the first error,
// when out may already hold earlier pairs. The text CN=A+SN=B, O=C gives three entries, of which
// only the second has plus set.
bool Tokenize(const WString& text, std::vector<TextAttribute>& out) {
  size_t i = 0, n = text.size();
  bool plus = false;
  auto skipSpaces = [&] {
    while (i < n && text[i] == L' ') ++i;
  };
  skipSpaces();
  // Blank text is a valid empty name. A trailing separator is not: it starts another attribute,
  // which fails for want of an equals sign.
  if (i == n) return true;
  for (;;) {
    skipSpaces();
    TextAttribute a;
    a.plus = plus;
    size_t start = i;
    while (i < n && text[i] != L'=') ++i;
    if (i == n) return false;
    WString type = text.substr(start, i - start);
    while (!type.empty() && type.back() == L' ') type.pop_back();
    if (type.empty()) return false;
    // The type is narrowed to char below, so characters outside ASCII are refused before they
    // could be cut to something else.
    for (wchar_t c : type)
      if (c >= 0x80) return false;
    a.type.assign(type.begin(), type.end());
    ++i;  // '='
    skipSpaces();
    // The hex digits spell a complete DER element with tag and length: #0C0141 is the UTF8String
    // A. The loop ends at the first character that is not part of a pair, so an odd digit is left
    // over and fails the separator test further down.
    if (i < n && text[i] == L'#') {
      ++i;
      while (i + 1 < n && HexValue(text[i]) >= 0 && HexValue(text[i + 1]) >= 0) {
        a.raw.push_back((uint8_t)(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
        i += 2;
      }
      if (a.raw.empty() || !der::ValidateSingle(a.raw.data(), a.raw.size(), der::Rules::DER)) return false;
    } else {
      bool quoted = i < n && text[i] == L'"';
      if (quoted) ++i;
      size_t lastKept = 0;  // length of the value up to its last escaped or quoted character
      for (;;) {
        if (i == n) {
          if (quoted) return false;
          break;
        }
        wchar_t c = text[i];
        // After the closing quote only spaces may follow before a separator or the end. Moving
        // lastKept to the full length protects trailing spaces inside the quotes.
        if (quoted && c == L'"') {
          ++i;
          lastKept = a.value.size();
          quoted = false;
          skipSpaces();
          break;
        }
        // Separators end a value only outside quotes; within them they are plain characters.
        if (!quoted && (c == L',' || c == L'+' || c == L';')) break;
        if (c == L'\\') {
          if (i + 1 == n) return false;
          int h1 = HexValue(text[i + 1]);
          int h2 = i + 2 < n ? HexValue(text[i + 2]) : -1;
          // Two hex digits after a backslash are one byte; otherwise the next character is taken
          // literally. Bytes are gathered as a run because one character may span several: \D0\90
          // is the single letter U+0410.
          if (h1 >= 0 && h2 >= 0) {
            // Escaped UTF-8 bytes: collect the run, then decode it.
            std::string bytes;
            while (i + 2 < n && text[i] == L'\\' && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
              bytes.push_back((char)(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
              i += 3;
            }
            der::Element e;
            // The bytes are wrapped as a UTF8String element so that DecodeDirectoryString, which
            // also reads values from DER, does the decoding; a run it refuses fails the whole
            // text.
            der::Bytes tlv = der::Encode(der::Universal(der::kUtf8String), (const uint8_t*)bytes.data(), bytes.size());
            der::Reader r(tlv.data(), tlv.size());
            WString w;
            if (!r.Read(e) || !DecodeDirectoryString(e, w)) return false;
            a.value += w;
          } else {
            a.value.push_back(text[i + 1]);
            i += 2;
          }
          // Marks the escaped character as kept. If A is followed by an escaped space and then a
          // plain one, lastKept is 2 and the trimming below removes only the plain one.
          lastKept = a.value.size();
          continue;
        }
        a.value.push_back(c);
        ++i;
      }
      // Unescaped trailing spaces are not part of the value.
      while (a.value.size() > lastKept && a.value.back() == L' ') a.value.pop_back();
    }
    out.push_back(a);
    skipSpaces();
    if (i == n) return true;
    if (text[i] != L',' && text[i] != L'+' && text[i] != L';') return false;
    plus = text[i] == L'+';
    ++i;
  }
}

}  // namespace

// An OID that is not in the table comes back unchanged; NameValue::Text relies on that to see when
// its prefix is needed.
std::string AttributeTypeName(const std::string& oid) {
  for (const auto& t : kTypeNames)
    if (oid == t.oid) return t.name;
  return oid;
}

// Table names are tried before the dotted form, and letter case does not matter. An optional OID.
// in front is dropped, and the encoder then decides whether the rest is an OID. On failure oid is
// not touched.
bool AttributeTypeOid(const std::string& name, std::string& oid) {
  for (const auto& t : kTypeNames)
    if (IEquals(name, t.name)) {
      oid = t.oid;
      return true;
    }
  std::string dotted = name;
  if (dotted.size() > 4 && IEquals(dotted.substr(0, 4), "OID.")) dotted = dotted.substr(4);
  der::Bytes c;
  if (!der::EncodeOid(dotted, c)) return false;
  oid = dotted;
  return true;
}

// Makes a value that Tokenize splits back correctly. The equals sign needs no escape, as Tokenize
// looks for it only before the value. None of the characters escaped with a bare backslash is a
// hex digit, so the result cannot be mistaken for an escaped byte.
WString EscapeValue(const WString& v) {
  WString out;
  for (size_t i = 0; i < v.size(); ++i) {
    wchar_t c = v[i];
    bool esc = wcschr(L",+\"\\<>;", c) != nullptr && c != 0;
    // A leading # would be read as the start of a hex value, and spaces at either end would be
    // dropped.
    if ((i == 0 && (c == L'#' || c == L' ')) || (i + 1 == v.size() && c == L' ')) esc = true;
    if (c == 0) {
      out += L"\\00";
      continue;
    }
    if (esc) out.push_back(L'\\');
    out.push_back(c);
  }
  return out;
}

bool StringValue(const der::Bytes& value, WString& text) {
  der::Reader r(value.data(), value.size());
  der::Element e;
  return r.Read(e) && DecodeDirectoryString(e, text);
}

// A value that is not a readable string is shown as # and the hex of the whole element, tag and
// length included, which is the form Tokenize accepts. Strings are returned without escapes.
WString AttributeValueText(const der::Bytes& value) {
  WString w;
  if (StringValue(value, w)) return w;
  static const char* hex = "0123456789ABCDEF";
  w = L"#";
  for (uint8_t b : value) {
    w.push_back(hex[b >> 4]);
    w.push_back(hex[b & 15]);
  }
  return w;
}

// Reads a sequence of sets, each holding sequences of exactly one OID and one value. An empty
// outer sequence is accepted, an empty set is not. Data after the name is left in the outer reader
// for the caller.
bool NameValue::Decode(der::Reader& outer) {
  der::Reader seq;
  if (!outer.EnterSequence(seq)) return false;
  std::vector<std::vector<NameAttribute>> rdns;
  while (!seq.AtEnd()) {
    der::Reader set;
    if (!seq.Enter(der::SetTag(), set) || set.AtEnd()) return false;
    std::vector<NameAttribute> rdn;
    while (!set.AtEnd()) {
      der::Reader ava;
      NameAttribute a;
      der::Element v;
      if (!set.EnterSequence(ava) || !ava.ReadOid(a.oid) || !ava.Read(v) || !ava.AtEnd()) return false;
      // The value is kept with its tag and length, so Encode writes it back with the string type
      // it came with.
      a.value = v.Raw();
      rdn.push_back(std::move(a));
    }
    rdns.push_back(std::move(rdn));
  }
  m_rdns.swap(rdns);
  return true;
}

bool NameValue::Decode(const uint8_t* p, size_t n) {
  if (!der::ValidateSingle(p, n, der::Rules::DER)) return false;
  der::Reader r(p, n);
  return Decode(r) && r.AtEnd();
}

der::Bytes NameValue::Encode() const {
  std::vector<der::Bytes> sets;
  for (const auto& rdn : m_rdns) {
    std::vector<der::Bytes> avas;
    for (const auto& a : rdn) avas.push_back(der::EncodeSequence({der::EncodeOidElement(a.oid), a.value}));
    sets.push_back(der::EncodeSet(avas, false));
  }
  return der::EncodeSequence(sets);
}

// Form 0 writes strings as PrintableString where the characters allow it and as UTF8String
// elsewhere; other forms write UTF8String for every string. Values that cannot be read as strings
// are copied unchanged.
der::Bytes NameValue::EncodeStringsAs(int form) const {
  std::vector<der::Bytes> sets;
  for (const auto& rdn : m_rdns) {
    std::vector<der::Bytes> avas;
    for (const auto& a : rdn) {
      der::Bytes value = a.value;
      WString text;
      if (StringValue(a.value, text)) {
        std::string u = ToUtf8(text);
        bool ascii = std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
        if (form == 0 && ascii && IsPrintable(text))
          value = der::Encode(der::Universal(der::kPrintableString), (const uint8_t*)u.data(), u.size());
        else
          value = der::Encode(der::Universal(der::kUtf8String), (const uint8_t*)u.data(), u.size());
      }
      avas.push_back(der::EncodeSequence({der::EncodeOidElement(a.oid), value}));
    }
    sets.push_back(der::EncodeSet(avas, form != 2));
  }
  return der::EncodeSequence(sets);
}

// The attribute starts a new relative name at the end and is never joined to the last one. The
// value must already be a complete encoded element.
void NameValue::Append(const std::string& oid, const der::Bytes& value) { m_rdns.push_back({NameAttribute{oid, value}}); }

der::Bytes NameValueFor(const std::string& oid, const WString& value) { return ValueFor(oid, value); }

// Gives null for a null pointer, for another implementation of the interface and for a name not
// yet set. The pointer refers into the object, so it must not outlive it.
const NameValue* Name::ValueOf(IPKIName* name) {
  Name* n = dynamic_cast<Name*>(name);
  return n && n->m_set ? &n->m_value : nullptr;
}

WString NameValue::Text() const { return Text(L"", L", "); }

namespace {

KeptEntries<der::Bytes, WString, 16>& TheKeptNameTexts() {
  static KeptEntries<der::Bytes, WString, 16> s_texts;
  return s_texts;
}

}  // namespace

// The lookup compares the complete encoding, so a hit needs no decoding. Only names that decode
// are kept, and always in the default text form, so a caller with its own prefix or separator must
// use NameValue::Text directly.
bool NameTextOfDer(const der::Bytes& der, WString& text) {
  if (TheKeptNameTexts().Find([&](const der::Bytes& kept) { return kept == der; }, text)) return true;
  NameValue name;
  if (!name.Decode(der.data(), der.size())) return false;
  text = name.Text();
  TheKeptNameTexts().Keep(der, text);
  return true;
}

WString NameValue::Text(const WString& prefix, const WString& separator) const {
  WString out;
  for (size_t i = 0; i < m_rdns.size(); ++i) {
    if (i) out += separator;
    for (size_t j = 0; j < m_rdns[i].size(); ++j) {
      const auto& a = m_rdns[i][j];
      if (j) out += L" + ";
      std::string t = AttributeTypeName(a.oid);
      // Only types without a short name get the prefix: with OID. the result is OID.1.2.3=...,
      // which AttributeTypeOid can read back.
      if (t == a.oid) out += prefix;
      out += WString(t.begin(), t.end());
      out += L"=";
      WString v;
      // The hex form must stay unescaped, since a backslash before its # would turn it into
      // ordinary text.
      out += StringValue(a.value, v) ? EscapeValue(v) : AttributeValueText(a.value);
    }
  }
  return out;
}

bool NameValue::ParseText(const WString& text) {
  std::vector<TextAttribute> attrs;
  if (!Tokenize(text, attrs)) return false;
  std::vector<std::vector<NameAttribute>> rdns;
  for (auto& t : attrs) {
    NameAttribute a;
    if (!AttributeTypeOid(t.type, a.oid)) return false;
    // Tokenize refuses a hex value without bytes, so an empty raw means that the value was given
    // as text.
    a.value = t.raw.empty() ? ValueFor(a.oid, t.value) : t.raw;
    if (t.plus && !rdns.empty())
      rdns.back().push_back(std::move(a));
    else
      rdns.push_back({std::move(a)});
  }
  // DER orders the values of a multi-valued relative name by their encoding.
  for (auto& rdn : rdns)
    std::sort(rdn.begin(), rdn.end(), [](const NameAttribute& x, const NameAttribute& y) {
      // Whole encoded pairs are compared byte by byte. SN=B+CN=A is stored with CN first, because
      // the two encodings first differ in the last OID byte, 3 against 4.
      return der::EncodeSequence({der::EncodeOidElement(x.oid), x.value}) <
             der::EncodeSequence({der::EncodeOidElement(y.oid), y.value});
    });
  m_rdns.swap(rdns);
  return true;
}

size_t NameValue::AttributeCount() const {
  size_t n = 0;
  for (const auto& r : m_rdns) n += r.size();
  return n;
}

// The index counts only attributes of the given type, through all relative names in order: in
// OU=A, O=X, OU=B index 1 finds B.
bool NameValue::Find(const std::string& oid, size_t index, WString& value) const {
  for (const auto& rdn : m_rdns)
    for (const auto& a : rdn)
      if (a.oid == oid) {
        if (index == 0) {
          value = AttributeValueText(a.value);
          return true;
        }
        --index;
      }
  return false;
}

// Replaces the attribute at the index among those of its type, or appends one if the index is just
// past the last. With two OU values, 0 and 1 replace, 2 appends and 3 is refused.
bool NameValue::Set(const std::string& oid, size_t index, const der::Bytes& value) {
  size_t seen = 0;
  for (auto& rdn : m_rdns)
    for (auto& a : rdn)
      if (a.oid == oid && seen++ == index) {
        a.value = value;
        return true;
      }
  if (seen != index) return false;
  Append(oid, value);
  return true;
}

namespace {

struct PartField {
  const char* oid;
  size_t offset;
  size_t chars;  // field size, terminator included
};

// Takes offset and size from the struct itself, so a row stays right when a field changes length.
// The null pointer is only an operand of sizeof and is never read.
#define PART(field, oid) \
  { oid, offsetof(PKINameParts, field), sizeof(((PKINameParts*)0)->field) / sizeof(WCHAR) }
// The order of the rows is the order in which ComposeNameParts writes the parts.
const PartField kParts[] = {
    PART(serialNumber, "2.5.4.5"), PART(country, "2.5.4.6"),       PART(state, "2.5.4.8"),
    PART(locality, "2.5.4.7"),     PART(organization, "2.5.4.10"), PART(organizationalUnit, "2.5.4.11"),
    PART(commonName, "2.5.4.3"),   PART(surname, "2.5.4.4"),       PART(givenName, "2.5.4.42"),
    PART(title, "2.5.4.12"),
};
#undef PART

// The offset is in bytes, hence the step through char*.
WCHAR* FieldOf(PKINameParts* p, const PartField& f) { return (WCHAR*)((char*)p + f.offset); }
const WCHAR* FieldOf(const PKINameParts* p, const PartField& f) { return (const WCHAR*)((const char*)p + f.offset); }

}  // namespace

DWORD SplitNameParts(LPCWSTR text, PKINameParts* parts) {
  if (!text || !parts) return PKI_E_INVALID_ARG;
  NameValue v;
  if (!v.ParseText(text)) return PKI_E_BAD_ENCODING;
  // Cleared only after the text has parsed, so an error leaves the caller's record untouched, and
  // parts missing from the name come out empty.
  memset(parts, 0, sizeof *parts);
  for (const auto& f : kParts) {
    WString value;
    if (!v.Find(f.oid, 0, value)) continue;
    // Too long a value is cut without an error, with one place left for the terminator: a field of
    // 64 characters keeps 63. Only the first value of each type is taken.
    if (value.size() > f.chars - 1) value.resize(f.chars - 1);
    memcpy(FieldOf(parts, f), value.c_str(), (value.size() + 1) * sizeof(WCHAR));
  }
  return PKI_OK;
}

DWORD ComposeNameParts(const PKINameParts* parts, WString& text) {
  if (!parts) return PKI_E_INVALID_ARG;
  WString out;
  for (const auto& f : kParts) {
    const WCHAR* field = FieldOf(parts, f);
    // The count stops at the field size, so a field filled to the end without a terminator is not
    // read past its bounds.
    size_t len = 0;
    while (len < f.chars && field[len]) ++len;
    if (!len) continue;
    if (!out.empty()) out += L", ";
    std::string t = AttributeTypeName(f.oid);
    out += WString(t.begin(), t.end()) + L"=" + EscapeValue(WString(field, len));
  }
  text.swap(out);
  return PKI_OK;
}

DWORD Name::Encode(PKIBlob* out) {
  return Guarded([&] {
    if (!out) return (DWORD)PKI_E_INVALID_ARG;
    // An unset name is an error, while a set name without attributes encodes normally.
    if (!m_set) return (DWORD)PKI_E_EMPTY;
    der::Bytes b = m_value.Encode();
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD Name::Decode(const PKIBlob* in) {
  return Guarded([&] {
    if (!in || !in->data) return (DWORD)PKI_E_INVALID_ARG;
    NameValue v;
    if (!v.Decode(in->data, in->length)) return (DWORD)PKI_E_BAD_ENCODING;
    m_value = v;
    m_set = true;
    return (DWORD)PKI_OK;
  });
}

DWORD Name::GetText(LPWSTR text, DWORD* chars) {
  return Guarded([&] { return m_set ? CopyWide(m_value.Text(), text, chars) : (DWORD)PKI_E_EMPTY; });
}

DWORD Name::SetText(LPCWSTR text) {
  return Guarded([&] {
    if (!text) return (DWORD)PKI_E_INVALID_ARG;
    NameValue v;
    if (!v.ParseText(text)) return (DWORD)PKI_E_BAD_ENCODING;
    m_value = v;
    m_set = true;
    return (DWORD)PKI_OK;
  });
}

// Does not look at m_set: a fresh object reports 0, where GetText would return PKI_E_EMPTY.
DWORD Name::GetAttributeCount(DWORD* count) {
  if (!count) return PKI_E_INVALID_ARG;
  *count = (DWORD)m_value.AttributeCount();
  return PKI_OK;
}

DWORD Name::FindAttribute(LPCSTR oid, DWORD index, LPWSTR value, DWORD* chars) {
  return Guarded([&] {
    if (!oid) return (DWORD)PKI_E_INVALID_ARG;
    WString v;
    if (!m_value.Find(oid, index, v)) return (DWORD)PKI_E_ABSENT;
    return CopyWide(v, value, chars);
  });
}

namespace {

// A dotted OID the encoder takes.
bool ValidOid(LPCSTR oid) {
  // Short names such as CN are not resolved here. The string is stored as given, and Find and Set
  // compare it literally with the OIDs in the name.
  der::Bytes content;
  return oid && der::EncodeOid(oid, content);
}

}  // namespace

// Works on a fresh object too, so a name can be built attribute by attribute, starting with index
// 0. A refused index leaves the name unchanged.
DWORD Name::SetAttribute(LPCSTR oid, DWORD index, LPCWSTR value) {
  return Guarded([&] {
    if (!ValidOid(oid) || !value) return (DWORD)PKI_E_INVALID_ARG;
    if (!m_value.Set(oid, index, ValueFor(oid, value))) return (DWORD)PKI_E_INDEX;
    m_set = true;
    return (DWORD)PKI_OK;
  });
}

DWORD Name::SetAttributeUTF8(LPCSTR oid, LPCWSTR value) {
  return Guarded([&] {
    if (!ValidOid(oid) || !value) return (DWORD)PKI_E_INVALID_ARG;
    std::string u = ToUtf8(value);
    // Index 0 either replaces the first value of the type or appends one, so Set cannot fail here.
    // Encoding directly bypasses ValueFor, which would pick another string type for a country, for
    // example.
    m_value.Set(oid, 0, der::Encode(der::Universal(der::kUtf8String), (const uint8_t*)u.data(), u.size()));
    m_set = true;
    return (DWORD)PKI_OK;
  });
}

DWORD Name::FormatText(LPWSTR text, DWORD* chars, LPCWSTR prefix, LPCWSTR separator) {
  return Guarded([&] {
    if (!m_set) return (DWORD)PKI_E_EMPTY;
    // With both arguments null the result equals that of GetText.
    return CopyWide(m_value.Text(prefix ? prefix : L"", separator ? separator : L", "), text, chars);
  });
}

}  // namespace asn
