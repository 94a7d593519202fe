// A whole Java KeyStore opened as one key container: every private-key
// entry's protected key (the system's own container) opens with the one
// password and joins a key list, with the entry's chain in its certificates.

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// The own container's kind whose key is a key list already.
const DWORD kKindOwnList = 1;

}  // namespace

BOOL SPKIFormats::OpenJavaKeyStoreContainer(const Blob* pStore, LPCSTR pszPassword, IPKIPrivateKey** ppKey) {
  if (ppKey) *ppKey = nullptr;
  if (!pStore) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD version = 0, count = 0;
    Blob entries = {0, nullptr};
    PKIRef<IPKIPrivateKey> key;
    PKIRef<IPKIPrivateKey3> list;
    if (!ReadJavaKeyStoreHeader(pStore, &version, &count, &entries) || !CreatePrivateKeyObject(key.out()) ||
        key->QueryInterface(PKI_IID_KEY_LIST, list.outVoid()) != 0 || !list)
      return FALSE;
    DWORD added = 0;
    // The walk ends at the first entry that cannot be measured (normally the
    // digest at the end); the header's count is not trusted.
    for (ULONGLONG offset = 0;;) {
      Blob entry = {0, nullptr};
      DWORD isKey = 0;
      if (!GetJavaKeyStoreEntryAt(version, offset, &entries, &entry) || !GetJavaKeyStoreEntryKind(&entry, &isKey))
        break;
      offset += entry.length;
      if (!isKey) continue;
      Blob protectedKey = {0, nullptr};
      BOOL decoded = FALSE;
      DWORD kind = 0;
      PKIRef<IPKIPrivateKey> one;
      // Every key must open with the one password.
      if (!GetJavaKeyStoreEntryKey(&entry, &protectedKey) ||
          !OpenOwnKeyContainer(&protectedKey, pszPassword, FALSE, &decoded, &kind, one.out()))
        return FALSE;
      if (kind == kKindOwnList) continue;
      if (list->AddEntry(one.get(), nullptr) != 0) return FALSE;
      ++added;
      Blob bundle = {0, nullptr};
      PKIRef<IPKISignedData> chain;
      DWORD certificates = 0;
      bool read = GetJavaKeyStoreEntryCertificates(version, &entry, &bundle) && DecodeSignedData(&bundle, chain.out()) &&
                  chain->GetCertificateCount(&certificates) == 0;
      if (bundle.data) FreeBlob(&bundle);
      for (DWORD i = 0; read && i < certificates; ++i) {
        PKIRef<IPKICertificate> certificate;
        Blob der = {0, nullptr};
        if (chain->GetCertificate(i, certificate.out()) != 0 || !certificate || certificate->Encode(&der) != 0) break;
        DWORD r = list->AddCertificate(&der);
        FreeBlob(&der);
        if (r != 0) return FALSE;
      }
    }
    if (!added) return FALSE;
    // The keys take the positions their certificates ask for.
    PKIRef<IPKISignedData> all;
    if (GetKeyContainerCertificateBundle(key.get(), all.out(), nullptr) && !AssignContainerKeys(key.get(), all.get()))
      return FALSE;
    if (ppKey) *ppKey = key.Detach();
    return TRUE;
  });
}
