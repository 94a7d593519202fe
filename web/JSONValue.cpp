#include "JSONValue.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

#include "RefHolder.h"

using ov::RefHolder;

// ---- Values ---------------------------------------------------------------

JSONValue::JSONValue() : m_dwKind(JSON_KIND_NULL) {}
JSONValue::JSONValue(const std::wstring& text) : m_dwKind(JSON_KIND_STRING), m_String(text) {}
JSONValue::JSONValue(std::wstring&& text) : m_dwKind(JSON_KIND_STRING), m_String(std::move(text)) {}
JSONValue::JSONValue(const wchar_t* pszText) : m_dwKind(JSON_KIND_STRING), m_String(pszText ? pszText : L"") {}
JSONValue::JSONValue(bool bValue) : m_dwKind(JSON_KIND_BOOLEAN), m_bBoolean(bValue ? 1 : 0) {}
JSONValue::JSONValue(double dValue) : m_dwKind(JSON_KIND_NUMBER), m_dNumber(dValue) {}

JSONValue::JSONValue(JSONArray* pArray) : m_dwKind(JSON_KIND_ARRAY), m_pArray(pArray) {
  if (m_pArray != nullptr)
    m_pArray->AddRef();
}

JSONValue::JSONValue(JSONObject* pObject) : m_dwKind(JSON_KIND_OBJECT), m_pObject(pObject) {
  if (m_pObject != nullptr)
    m_pObject->AddRef();
}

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

bool JSONValue::HasIndex(size_t nIndex) const {
  return m_dwKind == JSON_KIND_ARRAY && m_pArray != nullptr && nIndex < m_pArray->GetCount();
}

JSONValue* JSONValue::GetAt(size_t nIndex) const { return HasIndex(nIndex) ? m_pArray->GetAt(nIndex) : nullptr; }

bool JSONValue::HasMember(const std::wstring& name) const { return GetMember(name) != nullptr; }

JSONValue* JSONValue::GetMember(const std::wstring& name) const {
  return m_dwKind == JSON_KIND_OBJECT && m_pObject != nullptr ? m_pObject->Find(name) : nullptr;
}

std::vector<std::wstring> JSONValue::GetMemberNames() const {
  std::vector<std::wstring> names;
  if (m_dwKind == JSON_KIND_OBJECT && m_pObject != nullptr)
    for (const auto& member : m_pObject->GetMembers())
      names.push_back(member.first);
  return names;
}

JSONValue* JSONValue::Copy() const {
  try {
    return CopyAt(0);
  } catch (...) {
    return nullptr;
  }
}

JSONValue* JSONValue::CopyAt(int nDepth) const {
  switch (m_dwKind) {
    case JSON_KIND_STRING: return new JSONValue(m_String);
    case JSON_KIND_BOOLEAN: return new JSONValue(m_bBoolean != 0);
    case JSON_KIND_NUMBER: return new JSONValue(m_dNumber);
    case JSON_KIND_ARRAY: {
      if (m_pArray == nullptr || nDepth >= kJSONValueMaxDepth)
        return nullptr;
      RefHolder<JSONArray> copy(new JSONArray);
      copy->Reserve(m_pArray->GetCount());
      for (size_t i = 0; i < m_pArray->GetCount(); i++) {
        const JSONValue* pItem = m_pArray->GetAt(i);
        JSONValue* pCopy = pItem != nullptr ? pItem->CopyAt(nDepth + 1) : nullptr;
        if (pCopy == nullptr)
          return nullptr;
        copy->Append(pCopy);
      }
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
  RefHolder<JSONValue> hold(pValue);
  m_Items.push_back(pValue);
  hold.Detach();
}

bool JSONArray::SetAt(size_t nIndex, JSONValue* pValue) {
  if (nIndex >= m_Items.size()) {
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

bool JSONNameOrder::operator()(const std::wstring& a, const std::wstring& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++) {
    const uint32_t ca = static_cast<uint32_t>(a[i]);
    const uint32_t cb = static_cast<uint32_t>(b[i]);
    if (ca != cb)
      return ca < cb;
  }
  return a.size() < b.size();
}

JSONValue* JSONObject::Find(const std::wstring& name) const {
  auto it = m_Members.find(name);
  return it != m_Members.end() ? it->second : nullptr;
}

void JSONObject::Set(const std::wstring& name, JSONValue* pValue) { Set(std::wstring(name), pValue); }

void JSONObject::Set(std::wstring&& name, JSONValue* pValue) {
  RefHolder<JSONValue> hold(pValue);
  auto it = m_Members.lower_bound(name);
  if (it != m_Members.end() && !m_Members.key_comp()(name, it->first)) {
    it->second->Release();
    it->second = hold.Detach();
    return;
  }
  m_Members.emplace_hint(it, std::move(name), pValue);
  hold.Detach();
}

JSONObject::~JSONObject() {
  for (auto& member : m_Members)
    member.second->Release();
}

// ---- Parser ---------------------------------------------------------------

namespace {

bool IsBlank(wchar_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

void SkipBlanks(const wchar_t*& pos, const wchar_t* end) {
  while (pos < end && IsBlank(*pos))
    pos++;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A literal matches without regard to ASCII case, and only when the text
// still holds as many characters.
bool MatchLiteral(const wchar_t* pos, const wchar_t* end, const char* pszLiteral) {
  const size_t n = strlen(pszLiteral);
  if (static_cast<size_t>(end - pos) < n)
    return false;
  for (size_t i = 0; i < n; i++) {
    wchar_t c = pos[i];
    if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != static_cast<wchar_t>(pszLiteral[i]))
      return false;
  }
  return true;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  return -1;
}

// Four hexadecimal digits at pos.
bool ReadHex4(const wchar_t* pos, const wchar_t* end, uint32_t* pValue) {
  if (end - pos < 4)
    return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    const int d = HexDigit(pos[i]);
    if (d < 0)
      return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *pValue = v;
  return true;
}

// The number's arithmetic is stepwise in doubles: the integer digits, the
// fraction as a sum of d * 0.1^k added to them, then one multiplication or
// division by 10 per unit of the exponent. The steps stop once the value is
// zero or infinite, which no further step changes: "1e999999999" costs a few
// hundred steps, not 10^9.
JSONValue* ParseNumber(const wchar_t*& pos, const wchar_t* end) {
  const wchar_t* p = pos;
  const bool bNegative = *p == L'-';
  if (bNegative)
    p++;
  if (p == end)
    return nullptr;
  double value = 0;
  if (*p == L'0') {
    p++;
  } else if (*p >= L'1' && *p <= L'9') {
    while (p < end && IsDigit(*p))
      value = value * 10 + (*p++ - L'0');
  } else {
    return nullptr;
  }
  if (p < end && *p == L'.') {
    p++;
    if (p == end || !IsDigit(*p))
      return nullptr;
    double fraction = 0, f = 0.1;
    while (p < end && IsDigit(*p)) {
      fraction += (*p++ - L'0') * f;
      f *= 0.1;
    }
    value += fraction;
  }
  if (p < end && (*p == L'e' || *p == L'E')) {
    p++;
    bool bDivide = false;
    if (p < end && (*p == L'+' || *p == L'-'))
      bDivide = *p++ == L'-';
    if (p == end || !IsDigit(*p))
      return nullptr;
    double exponent = 0;
    while (p < end && IsDigit(*p))
      exponent = exponent * 10 + (*p++ - L'0');
    // Past 2^53 the count no longer moves by one; the value is long zero or
    // infinite by then.
    for (; exponent > 0 && value != 0 && !std::isinf(value); exponent -= 1)
      value = bDivide ? value / 10 : value * 10;
  }
  pos = p;
  return new JSONValue(bNegative ? -value : value);
}

JSONValue* ParseArray(const wchar_t*& pos, const wchar_t* end, int nDepth) {
  if (pos == end || nDepth >= kJSONValueMaxDepth)
    return nullptr;
  RefHolder<JSONArray> array(new JSONArray);
  for (bool bFirst = true;; bFirst = false) {
    SkipBlanks(pos, end);
    if (pos == end)
      return nullptr;
    if (bFirst && *pos == L']') {
      pos++;
      break;
    }
    JSONValue* pItem = JSONValue::ParseValue(pos, end, nDepth + 1);
    if (pItem == nullptr)
      return nullptr;
    array->Append(pItem);
    SkipBlanks(pos, end);
    if (pos == end)
      return nullptr;
    if (*pos == L',') {
      if (++pos == end)
        return nullptr;
      continue;
    }
    if (*pos != L']')
      return nullptr;
    pos++;
    break;
  }
  return new JSONValue(array.get());
}

JSONValue* ParseObject(const wchar_t*& pos, const wchar_t* end, int nDepth) {
  if (pos == end || nDepth >= kJSONValueMaxDepth)
    return nullptr;
  RefHolder<JSONObject> object(new JSONObject);
  std::wstring name;
  for (bool bFirst = true;; bFirst = false) {
    SkipBlanks(pos, end);
    if (pos == end)
      return nullptr;
    if (bFirst && *pos == L'}') {
      pos++;
      break;
    }
    if (*pos != L'"')
      return nullptr;
    pos++;
    name.clear();
    if (!JSONValue::ParseString(pos, end, name))
      return nullptr;
    SkipBlanks(pos, end);
    if (pos == end || *pos != L':')
      return nullptr;
    pos++;
    SkipBlanks(pos, end);
    if (pos == end)
      return nullptr;
    JSONValue* pValue = JSONValue::ParseValue(pos, end, nDepth + 1);
    if (pValue == nullptr)
      return nullptr;
    // The last of repeated names wins.
    object->Set(name, pValue);
    SkipBlanks(pos, end);
    if (pos == end)
      return nullptr;
    if (*pos == L',') {
      if (++pos == end)
        return nullptr;
      continue;
    }
    if (*pos != L'}')
      return nullptr;
    pos++;
    break;
  }
  return new JSONValue(object.get());
}

}  // namespace

JSONValue* JSONValue::ParseValue(const wchar_t*& pos, const wchar_t* end, int nDepth) {
  if (pos >= end)
    return nullptr;
  const wchar_t c = *pos;
  if (c == L'"') {
    const wchar_t* p = pos + 1;
    std::wstring text;
    if (!ParseString(p, end, text))
      return nullptr;
    pos = p;
    return new JSONValue(std::move(text));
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
  if (c == L'-' || IsDigit(c))
    return ParseNumber(pos, end);
  const wchar_t* p = pos + 1;
  JSONValue* pValue = nullptr;
  if (c == L'[')
    pValue = ParseArray(p, end, nDepth);
  else if (c == L'{')
    pValue = ParseObject(p, end, nDepth);
  if (pValue != nullptr)
    pos = p;
  return pValue;
}

bool JSONValue::ParseString(const wchar_t*& pos, const wchar_t* end, std::wstring& out) {
  const wchar_t* p = pos;
  for (;;) {
    // Plain characters are taken a run at a time.
    const wchar_t* run = p;
    while (p < end && *p != L'"' && *p != L'\\' && (static_cast<uint32_t>(*p) >= 32 || *p == 9))
      p++;
    out.append(run, p);
    if (p == end)
      return false;
    if (*p == L'"') {
      pos = p + 1;
      return true;
    }
    if (*p != L'\\')
      return false;  // a raw control character
    if (++p == end)
      return false;
    switch (*p++) {
      case L'n': out += L'\n'; break;
      case L'r': out += L'\r'; break;
      case L't': out += L'\t'; break;
      case L'b': out += L'\b'; break;
      case L'f': out += L'\f'; break;
      case L'"': out += L'"'; break;
      case L'/': out += L'/'; break;
      case L'\\': out += L'\\'; break;
      case L'u': {
        uint32_t unit = 0;
        if (!ReadHex4(p, end, &unit))
          return false;
        p += 4;
        uint32_t low = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == L'\\' && p[1] == L'u' &&
            ReadHex4(p + 2, end, &low) && low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        out += static_cast<wchar_t>(unit);
        break;
      }
      default: return false;
    }
  }
}

JSONValue* JSONValue::Parse(const wchar_t* pszText) {
  if (pszText == nullptr)
    return nullptr;
  try {
    const wchar_t* pos = pszText;
    const wchar_t* end = pszText + wcslen(pszText);
    SkipBlanks(pos, end);
    if (pos == end)
      return nullptr;
    RefHolder<JSONValue> value(ParseValue(pos, end, 0));
    if (!value)
      return nullptr;
    SkipBlanks(pos, end);
    return pos == end ? value.Detach() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

JSONValue* JSONValue::Parse(const char* pszText) {
  if (pszText == nullptr)
    return nullptr;
  try {
    const size_t cch = strlen(pszText);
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

const wchar_t kHexUpper[] = L"0123456789ABCDEF";

void AppendUnitEscape(std::wstring& out, uint32_t unit) {
  wchar_t esc[6] = {L'\\', L'u', kHexUpper[(unit >> 12) & 15], kHexUpper[(unit >> 8) & 15],
                    kHexUpper[(unit >> 4) & 15], kHexUpper[unit & 15]};
  out.append(esc, 6);
}

bool IsPlainOutput(wchar_t c) { return c >= 32 && c <= 126 && c != L'"' && c != L'/' && c != L'\\'; }

void WriteString(std::wstring& out, const std::wstring& text) {
  out += L'"';
  const wchar_t* p = text.data();
  const wchar_t* end = p + text.size();
  while (p < end) {
    const wchar_t* run = p;
    while (p < end && IsPlainOutput(*p))
      p++;
    out.append(run, p);
    if (p == end)
      break;
    const uint32_t c = static_cast<uint32_t>(*p++);
    switch (c) {
      case 8: out += L"\\b"; break;
      case 9: out += L"\\t"; break;
      case 10: out += L"\\n"; break;
      case 12: out += L"\\f"; break;
      case 13: out += L"\\r"; break;
      case '"': out += L"\\\""; break;
      case '/': out += L"\\/"; break;
      case '\\': out += L"\\\\"; break;
      default:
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
  out += L'"';
}

// As printf's %.15g in the C locale: the decimal point is '.' whatever the
// process's locale says.
void WriteNumber(std::wstring& out, double d) {
  if (!std::isfinite(d)) {
    out += L"null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  out.append(buf, r.ptr);
}

}  // namespace

void JSONValue::WriteTo(std::wstring& out, int nDepth) const {
  switch (m_dwKind) {
    case JSON_KIND_STRING: WriteString(out, m_String); return;
    case JSON_KIND_BOOLEAN: out += m_bBoolean ? L"true" : L"false"; return;
    case JSON_KIND_NUMBER: WriteNumber(out, m_dNumber); return;
    case JSON_KIND_ARRAY: {
      if (nDepth >= kJSONValueMaxDepth)
        throw std::length_error("nested too deep");
      out += L'[';
      const size_t n = m_pArray != nullptr ? m_pArray->GetCount() : 0;
      for (size_t i = 0; i < n; i++) {
        const JSONValue* pItem = m_pArray->GetAt(i);
        if (pItem == nullptr)
          throw std::invalid_argument("empty array slot");
        if (i != 0)
          out += L',';
        pItem->WriteTo(out, nDepth + 1);
      }
      out += L']';
      return;
    }
    case JSON_KIND_OBJECT: {
      if (nDepth >= kJSONValueMaxDepth)
        throw std::length_error("nested too deep");
      out += L'{';
      bool bFirst = true;
      if (m_pObject != nullptr)
        for (const auto& member : m_pObject->GetMembers()) {
          if (!bFirst)
            out += L',';
          bFirst = false;
          WriteString(out, member.first);
          out += L':';
          member.second->WriteTo(out, nDepth + 1);
        }
      out += L'}';
      return;
    }
    default: out += L"null"; return;
  }
}

std::wstring JSONValue::Write() const {
  std::wstring out;
  WriteTo(out, 0);
  return out;
}

std::wstring JSONValue::ToText(const JSONValue* pValue) {
  if (pValue == nullptr)
    return std::wstring();
  try {
    return pValue->Write();
  } catch (...) {
    return std::wstring();
  }
}
