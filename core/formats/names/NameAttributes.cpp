// Names made attribute by attribute, and one attribute taken out of a
// name; every other attribute keeps its encoding, so the work is done on
// the name's DER form.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsDer.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// The library makes names from attribute tables from this version on.
constexpr ULONGLONG kNameTableVersion = 268;
// A name holds at most this many attributes.
constexpr uint32_t kMaxAttributes = 64;

using Bytes = std::vector<BYTE>;

using spkider::Element;
using spkider::OidText;
using spkider::Read;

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
