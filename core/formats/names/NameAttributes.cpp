// Names made attribute by attribute, and one attribute taken out of a
// name; every other attribute keeps its encoding, so the work is done on
// the name's DER form.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// The library makes names from attribute tables from this version on.
constexpr ULONGLONG kNameTableVersion = 268;
// A name holds at most this many attributes.
constexpr uint32_t kMaxAttributes = 64;

using Bytes = std::vector<BYTE>;

// One DER element inside [p, end): its tag, where its content starts and
// its length; false when the header does not fit.
struct Element {
  BYTE tag = 0;
  const BYTE* start = nullptr;  // the whole element
  const BYTE* content = nullptr;
  size_t length = 0;
  const BYTE* end() const { return content + length; }
};

bool Read(const BYTE* p, const BYTE* end, Element& e) {
  if (end - p < 2) return false;
  e.start = p;
  e.tag = *p++;
  size_t n = *p++;
  if (n & 0x80) {
    size_t bytes = n & 0x7F;
    if (bytes == 0 || bytes > 4 || (size_t)(end - p) < bytes) return false;
    n = 0;
    while (bytes--) n = (n << 8) | *p++;
  }
  if ((size_t)(end - p) < n) return false;
  e.content = p;
  e.length = n;
  return true;
}

void PutLength(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back((BYTE)n);
    return;
  }
  BYTE b[4];
  int k = 0;
  for (; n; n >>= 8) b[k++] = (BYTE)n;
  out.push_back((BYTE)(0x80 | k));
  while (k) out.push_back(b[--k]);
}

Bytes Wrap(BYTE tag, const Bytes& content) {
  Bytes out{tag};
  PutLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The dotted text of an OBJECT IDENTIFIER's content.
std::string OidText(const BYTE* p, size_t n) {
  std::string out;
  unsigned long long arc = 0;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    if (arc > (~0ull >> 7)) return std::string();
    arc = (arc << 7) | (p[i] & 0x7F);
    if (p[i] & 0x80) continue;
    if (first) {
      unsigned long long top = arc < 80 ? arc / 40 : 2;
      out = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      out += "." + std::to_string(arc);
    }
    arc = 0;
  }
  return out;
}

// The name's encoding without the first attribute of type `oid`, and its
// relative name when that held nothing else; false when there is none or
// the encoding does not parse.
bool WithoutFirst(const Bytes& name, const char* oid, Bytes& out) {
  Element outer;
  if (!Read(name.data(), name.data() + name.size(), outer) || outer.tag != 0x30) return false;
  Bytes rdns;
  bool removed = false;
  for (const BYTE* p = outer.content; p < outer.end();) {
    Element rdn;
    if (!Read(p, outer.end(), rdn) || rdn.tag != 0x31) return false;
    p = rdn.end();
    Bytes kept;
    bool changed = false;
    for (const BYTE* q = rdn.content; q < rdn.end();) {
      Element atv, type;
      if (!Read(q, rdn.end(), atv) || atv.tag != 0x30 || !Read(atv.content, atv.end(), type) || type.tag != 0x06)
        return false;
      q = atv.end();
      if (!removed && OidText(type.content, type.length) == oid) {
        removed = changed = true;
        continue;
      }
      kept.insert(kept.end(), atv.start, atv.end());
    }
    if (!changed) {
      rdns.insert(rdns.end(), rdn.start, rdn.end());
    } else if (!kept.empty()) {
      Bytes set = Wrap(0x31, kept);
      rdns.insert(rdns.end(), set.begin(), set.end());
    }
  }
  if (!removed) return false;
  out = Wrap(0x30, rdns);
  return true;
}

}  // namespace

BOOL SPKIFormats::MakeNameFromAttributes(uint32_t dwCount, const LPCSTR* ppszOIDs, const LPCSTR* ppszValues,
                                         IPKIName** ppName) {
  if (!ppName) return FALSE;
  *ppName = nullptr;
  if (!dwCount || dwCount > kMaxAttributes || !ppszOIDs || !ppszValues || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    if (m_pLibrary->GetVersion(&version) != 0 || version < kNameTableVersion) return FALSE;
    std::vector<std::wstring> values(dwCount);
    std::vector<LPCWSTR> wide(dwCount);
    for (uint32_t i = 0; i < dwCount; ++i) {
      if (!ppszOIDs[i] || !ppszValues[i] || !TextToWide(ppszValues[i], values[i])) return FALSE;
      wide[i] = values[i].c_str();
    }
    IPKIName* name = nullptr;
    if (m_pLibrary->MakeName(dwCount, ppszOIDs, wide.data(), &name) != 0 || !name) return FALSE;
    *ppName = name;
    return TRUE;
  });
}

BOOL SPKIFormats::RemoveNameAttribute(IPKIName* pName, LPCSTR pszOID) {
  if (!pName || !pszOID || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob encoded = {0, nullptr};
    if (!EncodeObject(pName, &encoded)) return FALSE;
    Bytes name(encoded.data, encoded.data + encoded.length), changed;
    FreeBlob(&encoded);
    if (!WithoutFirst(name, pszOID, changed)) return FALSE;
    Blob blob = {changed.size(), changed.data()};
    return DecodeObject(pName, &blob);
  });
}
