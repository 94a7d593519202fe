// A private key of a Java KeyStore taken out by its alias: the entry's
// protected key opened as a key container with the caller's password, and
// the entry's certificate chain as a bundle.

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

BOOL SPKIFormats::GetJavaKeyStorePrivateKey(const Blob* pStore, LPCSTR pszAlias, LPCSTR pszPassword,
                                            IPKIPrivateKey** ppKey, Blob* pBundle) {
  if (ppKey) *ppKey = nullptr;
  if (pBundle) *pBundle = Blob{0, nullptr};
  if (!pStore) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD version = 0, count = 0;
    Blob entries = {0, nullptr}, entry = {0, nullptr};
    if (!ReadJavaKeyStoreHeader(pStore, &version, &count, &entries) ||
        !FindJavaKeyStoreEntry(version, pszAlias, &entries, &entry))
      return FALSE;
    Blob bundle = {0, nullptr};
    if (pBundle && !GetJavaKeyStoreEntryCertificates(version, &entry, &bundle)) return FALSE;
    if (ppKey) {
      Blob key = {0, nullptr};
      DWORD kind = 0;
      if (!GetJavaKeyStoreEntryKey(&entry, &key) || !OpenKeyContainerEx(&key, pszPassword, TRUE, &kind, ppKey)) {
        if (bundle.data) FreeBlob(&bundle);
        return FALSE;
      }
    }
    if (pBundle) *pBundle = bundle;
    return TRUE;
  });
}
