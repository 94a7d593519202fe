#include "formats/keys/JavaKeyProtection.h"

#include "formats/SPKIFormatsDer.h"

namespace {

constexpr BYTE kSequence = 0x30, kOid = 0x06;
const char kKeytoolProtection[] = "1.3.6.1.4.1.42.2.17.1.1";

// The algorithm OID of an EncryptedPrivateKeyInfo (SEQUENCE { SEQUENCE {
// OID, ... }, OCTET STRING }); empty for anything else.
std::string ProtectionOid(const Blob& key) {
  spkider::Element outer, algorithm, oid;
  const BYTE* p = key.data;
  const BYTE* end = key.data + key.length;
  if (!spkider::Read(p, end, outer) || outer.tag != kSequence) return {};
  p = outer.content;
  if (!spkider::Read(p, outer.end(), algorithm) || algorithm.tag != kSequence) return {};
  p = algorithm.content;
  if (!spkider::Read(p, algorithm.end(), oid) || oid.tag != kOid) return {};
  return spkider::OidText(oid.content, oid.length);
}

}  // namespace

std::string UnreadJavaKeyProtection(SPKIFormats* pFormats, const Blob* pStore) {
  DWORD version = 0;
  Blob entries = {0, nullptr};
  if (pFormats == nullptr || pStore == nullptr || !pFormats->ReadJavaKeyStoreHeader(pStore, &version, nullptr, &entries))
    return {};
  // As the container reader walks it: up to the first entry that cannot be
  // measured.
  for (ULONGLONG offset = 0;;) {
    Blob entry = {0, nullptr}, key = {0, nullptr};
    DWORD isKey = 0;
    if (!pFormats->GetJavaKeyStoreEntryAt(version, offset, &entries, &entry) ||
        !pFormats->GetJavaKeyStoreEntryKind(&entry, &isKey))
      return {};
    offset += entry.length;
    if (isKey && pFormats->GetJavaKeyStoreEntryKey(&entry, &key) && ProtectionOid(key) == kKeytoolProtection)
      return std::string("keytool (") + kKeytoolProtection + ")";
  }
}
