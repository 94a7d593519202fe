/*
 * Keeps a key's 32-byte identifier in an object and builds records pairing its DER form with the
 * raw bytes. The object starts empty unless made by NewKeyData, and GetValue answers only after it
 * has been filled, by Decode or SetValue20. MakeKeyDataRecord needs no such object: it hashes the
 * key through the bridge and writes the same OCTET STRING that Decode reads.
 */
#include "KeyObjects.h"

#include <cstring>

#include "ProviderBridge.h"

namespace asn {

namespace {

// The encoded key data: the identifier as an OCTET STRING.
class KeyData : public RefCounted<IPKIKeyIdentifier> {
 public:
  KeyData() = default;
  explicit KeyData(const BYTE id[32]) : m_set(true) { memcpy(m_id, id, 32); }

  DWORD GetValue(BYTE id[32]) override {
    if (!id) return PKI_E_INVALID_ARG;
    if (!m_set) return PKI_E_EMPTY;
    memcpy(id, m_id, 32);
    return PKI_OK;
  }
  DWORD Decode(const PKIBlob* encoded) override {
    return Guarded([&]() -> DWORD {
      if (!encoded || !encoded->data) return PKI_E_INVALID_ARG;
      der::Reader r(encoded->data, encoded->length);
      der::Bytes id;
      // All checks come before m_id is touched, so a refused encoding leaves an earlier identifier
      // in place.
      if (!der::ValidateSingle(encoded->data, encoded->length, der::Rules::DER) || !r.ReadOctetString(id) ||
          !r.AtEnd() || id.size() != 32)
        return PKI_E_BAD_ENCODING;
      memcpy(m_id, id.data(), 32);
      m_set = true;
      return PKI_OK;
    });
  }
  DWORD SetValue20(const BYTE id[20]) override {
    if (!id) return PKI_E_INVALID_ARG;
    // Clears bytes 20 to 31, which could still hold the tail of an earlier 32-byte identifier.
    memset(m_id, 0, 32);
    memcpy(m_id, id, 20);
    m_set = true;
    return PKI_OK;
  }

 private:
  BYTE m_id[32] = {0};
  bool m_set = false;
};

}  // namespace

DWORD CreateKeyData(DWORD iid, void** out) {
  Ref<KeyData> k(new KeyData);
  return k->QueryInterface(iid, out);
}

IPKIKeyIdentifier* NewKeyData(const BYTE id[32]) { return new KeyData(id); }

DWORD MakeKeyDataRecord(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD code,
                        PKIKeyDataRecord* record) {
  if (!key || !length || !record) return PKI_E_INVALID_ARG;
  if (code != 1 && (code < 7 || code > 9)) return PKI_E_INVALID_ARG;
  BYTE hash[64];
  DWORD size = 0, r;
  if (code == 1) {
    r = bridge::GOST34311HashWithParameters(parameters, key, length, hash);
    size = 32;
  } else {
    r = bridge::HashByCode(code, nullptr, key, length, hash, &size);
  }
  if (r) return r;
  // Identifiers are 32 bytes: a longer hash keeps its first 32.
  BYTE id[32];
  memcpy(id, hash, 32);
  der::Bytes encoded = der::EncodeOctetString(id, 32);
  PKIKeyDataRecord out = {};
  r = BlobFromBytes(encoded.data(), encoded.size(), &out.encoded);
  if (!r) r = BlobFromBytes(id, 32, &out.identifier);
  if (r) {
    // Reached when either blob fails; the caller's record is still unwritten, so only the first
    // blob needs releasing here.
    FreeLibraryBlob(&out.encoded);
    return r;
  }
  *record = out;
  return PKI_OK;
}

}  // namespace asn
