// ov: own unit (file-local names shared with other files)
// Attributes by OID of a key object, set and read through the entry view of
// the key list that holds it. Values may be secrets of the key media code:
// they are wiped like the keys.

#include <cstring>

#include "PrivateKey.h"
#include "SecureWipe.h"

namespace asn {

namespace {

struct WipedBytes {
  der::Bytes b;
  ~WipedBytes() {
    if (!b.empty()) ov::SecureWipe(b.data(), b.size());
  }
};

const int kOidAttributesTag = 15;

bool ValidOid(LPCSTR oid) {
  der::Bytes content;
  return oid && *oid && der::EncodeOid(oid, content);
}

// The view over the entries of one key list; it keeps the list alive.
class EntryAttributes final : public RefCounted<IPKIKeyEntryAttributes> {
 public:
  explicit EntryAttributes(PrivateKey* list) : m_list(list) { list->AddRef(); }

  DWORD GetEntryAttribute(DWORD index, LPCSTR oid, PKIBlob* value) override {
    if (!value) return PKI_E_INVALID_ARG;
    value->length = 0;
    value->data = nullptr;
    return Guarded([&]() -> DWORD {
      PrivateKey* entry = nullptr;
      DWORD r = Entry(index, entry);
      return r != PKI_OK ? r : entry->GetOidAttribute(oid, value);
    });
  }
  DWORD SetEntryAttribute(DWORD index, LPCSTR oid, const BYTE* value, DWORD length) override {
    return Guarded([&]() -> DWORD {
      PrivateKey* entry = nullptr;
      DWORD r = Entry(index, entry);
      return r != PKI_OK ? r : entry->SetOidAttribute(oid, value, length);
    });
  }

 private:
  // Entry `index` as this library's key object (the list holds a reference).
  DWORD Entry(DWORD index, PrivateKey*& entry) {
    Ref<IPKIPrivateKey> key;
    DWORD r = m_list->GetEntry(index, key.out(), nullptr, nullptr, nullptr);
    if (r != PKI_OK) return r;
    entry = dynamic_cast<PrivateKey*>(key.get());
    return entry ? (DWORD)PKI_OK : (DWORD)PKI_E_NO_INTERFACE;
  }
  Ref<PrivateKey> m_list;
};

}  // namespace

DWORD PrivateKey::QueryInterface(DWORD iid, void** out) {
  // The base's own answer, whatever interface chain the key object has.
  if (iid != PKI_IID_KEY_ENTRY_ATTRIBUTES) return RefCounted::QueryInterface(iid, out);
  if (!out) return PKI_E_INVALID_ARG;
  *out = nullptr;
  return Guarded([&]() -> DWORD {
    *out = static_cast<IPKIKeyEntryAttributes*>(new EntryAttributes(this));
    return PKI_OK;
  });
}

DWORD PrivateKey::GetOidAttribute(LPCSTR oid, PKIBlob* value) const {
  if (!ValidOid(oid) || !value) return PKI_E_INVALID_ARG;
  auto at = m_oidAttributes.find(oid);
  if (at == m_oidAttributes.end()) return PKI_E_ABSENT;
  return BlobFromBytes(at->second.Data(), at->second.Size(), value);
}

DWORD PrivateKey::SetOidAttribute(LPCSTR oid, const BYTE* value, DWORD length) {
  if (!ValidOid(oid) || (!value && length)) return PKI_E_INVALID_ARG;
  m_oidAttributes[oid].Assign(value, length);
  return PKI_OK;
}

DWORD PrivateKey::EncodeOidAttributes(der::Bytes& out) const {
  if (m_oidAttributes.empty()) return PKI_OK;
  WipedBytes all;
  for (const auto& a : m_oidAttributes) {
    WipedBytes item;
    item.b = der::EncodeOidElement(a.first);
    WipedBytes value;
    value.b = der::EncodeOctetString(a.second.Data(), a.second.Size());
    item.b.insert(item.b.end(), value.b.begin(), value.b.end());
    WipedBytes one;
    one.b = der::Encode(der::SequenceTag(), item.b);
    all.b.insert(all.b.end(), one.b.begin(), one.b.end());
  }
  WipedBytes seq, tagged;
  seq.b = der::Encode(der::SequenceTag(), all.b);
  tagged.b = der::Encode(der::Context(kOidAttributesTag, true), seq.b);
  out.insert(out.end(), tagged.b.begin(), tagged.b.end());
  return PKI_OK;
}

DWORD PrivateKey::DecodeOidAttributes(der::Reader& body) {
  der::Reader inner, list, item;
  if (!body.Enter(der::Context(kOidAttributesTag, true), inner)) return PKI_OK;
  if (!inner.EnterSequence(list) || !inner.AtEnd()) return PKI_E_BAD_ENCODING;
  while (!list.AtEnd()) {
    std::string oid;
    WipedBytes value;
    if (!list.EnterSequence(item) || !item.ReadOid(oid) || !item.ReadOctetString(value.b) || !item.AtEnd())
      return PKI_E_BAD_ENCODING;
    m_oidAttributes[oid].Assign(value.b.data(), value.b.size());
  }
  return PKI_OK;
}

}  // namespace asn
