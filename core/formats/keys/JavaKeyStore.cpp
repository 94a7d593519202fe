// Java KeyStore files, read byte by byte: the header, the entries and their
// aliases, protected keys and certificate chains. Nothing here writes one.
// Every blob handed out points into the caller's store; only alias texts
// and certificate bundles are new.

#include <cstring>
#include <vector>

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

constexpr DWORD kMagic = 0xFEEDFEEDu;
constexpr DWORD kPrivateKeyEntry = 1;
constexpr DWORD kTrustedCertificateEntry = 2;

uint32_t Be32(const BYTE* p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }
uint32_t Be16(const BYTE* p) { return ((uint32_t)p[0] << 8) | p[1]; }

// Offsets are 64-bit so that no length read from the file can wrap them.
bool Within(ULONGLONG need, ULONGLONG size) { return need <= size; }

// A null data pointer passes only with length zero, so a later length check also guards the reads.
bool ValidBlob(const Blob* p) { return p && (p->data || p->length == 0); }

// The tag of an entry at its first byte, when it is one of the two kinds.
bool EntryTag(const BYTE* p, ULONGLONG size, DWORD* pdwTag) {
  if (size < 4) return false;
  DWORD tag = Be32(p);
  if (tag != kPrivateKeyEntry && tag != kTrustedCertificateEntry) return false;
  *pdwTag = tag;
  return true;
}

// The raw UTF-8 alias of an entry.
bool EntryAliasBytes(const Blob* pEntry, const BYTE** ppAlias, DWORD* pdwLength) {
  // Six bytes come before the alias: the four-byte tag and the two-byte alias length. An alias of
  // 3 bytes thus needs an entry of at least 9.
  if (!ValidBlob(pEntry) || pEntry->length < 6) return false;
  DWORD n = Be16(pEntry->data + 4);
  if (!Within(6ull + n, pEntry->length)) return false;
  *ppAlias = pEntry->data + 6;
  *pdwLength = n;
  return true;
}

// UTF-8 bytes to the 8-bit text of the default code page.
bool AliasToText(const BYTE* pAlias, DWORD dwLength, std::string& text) {
  // An empty alias has no text, so its entry cannot be found by name, only by its kind.
  if (dwLength == 0) return false;
  // Each conversion runs twice, first for the size and then for the data. Lengths are passed
  // explicitly because the alias in the file has no terminating zero.
  int wide = MultiByteToWideChar(CP_UTF8, 0, (LPCSTR)pAlias, (int)dwLength, nullptr, 0);
  if (wide <= 0) return false;
  std::vector<WCHAR> w((size_t)wide);
  if (MultiByteToWideChar(CP_UTF8, 0, (LPCSTR)pAlias, (int)dwLength, w.data(), wide) != wide) return false;
  int bytes = WideCharToMultiByte(CP_ACP, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  text.assign((size_t)bytes, '\0');
  return WideCharToMultiByte(CP_ACP, 0, w.data(), wide, &text[0], bytes, nullptr, nullptr) == bytes;
}

// Only A to Z are folded; bytes above the ASCII range must match exactly, whatever the code page.
bool EqualIgnoringAsciiCase(const std::string& a, LPCSTR b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The key field of a private-key entry: the offset of its bytes and their count.
bool EntryKeyField(const Blob* pEntry, ULONGLONG* pqwKey, DWORD* pdwKeyLength) {
  DWORD tag = 0;
  const BYTE* alias = nullptr;
  DWORD n = 0;
  if (!EntryAliasBytes(pEntry, &alias, &n) || !EntryTag(pEntry->data, pEntry->length, &tag) ||
      tag != kPrivateKeyEntry)
    return false;
  // After the alias come eight bytes of creation time, four of key length, then the key. With a
  // 3-byte alias, a is 9, the length is read at 17 and the key starts at 21; a 100-byte key then
  // needs 121 bytes.
  ULONGLONG a = 6ull + n;
  if (!Within(a + 12, pEntry->length)) return false;
  DWORD k = Be32(pEntry->data + a + 8);
  if (!Within(a + 12 + k, pEntry->length)) return false;
  *pqwKey = a + 12;
  *pdwKeyLength = k;
  return true;
}

}  // namespace

// The header is 12 bytes: magic, version and entry count, all big-endian. The entries blob is
// everything after it, including whatever follows the last entry, so walkers stop at the first
// entry that fails to measure. Each output may be null, and none is written on failure.
BOOL SPKIFormats::ReadJavaKeyStoreHeader(const Blob* pStore, DWORD* pdwVersion, DWORD* pdwCount, Blob* pEntries) {
  if (!ValidBlob(pStore) || pStore->length < 12) return FALSE;
  const BYTE* p = pStore->data;
  DWORD version = Be32(p + 4);
  if (Be32(p) != kMagic || (version != 1 && version != 2)) return FALSE;
  if (pdwVersion) *pdwVersion = version;
  if (pdwCount) *pdwCount = Be32(p + 8);
  if (pEntries) {
    pEntries->length = pStore->length - 12;
    pEntries->data = pStore->data + 12;
  }
  return TRUE;
}

// Measures one entry by stepping over its fields, since the format stores no total length. Version
// 2, a trusted certificate, a 3-byte alias, a 5-byte type name and 500 bytes of certificate: a is
// 9, p starts at 17, reaches 24 after the type and ends at 528.
BOOL SPKIFormats::GetJavaKeyStoreEntryAt(DWORD dwVersion, ULONGLONG qwOffset, const Blob* pEntries, Blob* pEntry) {
  if (!ValidBlob(pEntries) || !pEntry) return FALSE;
  const ULONGLONG size = pEntries->length;
  const BYTE* base = pEntries->data;
  const ULONGLONG o = qwOffset;
  // The offset is compared with the size first, because o + 6 could wrap for a huge qwOffset.
  if (o > size || !Within(o + 6, size)) return FALSE;
  ULONGLONG a = o + 6 + Be16(base + o + 4);
  if (!Within(a + 8, size)) return FALSE;
  ULONGLONG p = a + 8;
  DWORD tag = 0;
  if (!EntryTag(base + o, size - o, &tag)) return FALSE;
  // A trusted entry holds exactly one certificate and no count field; a private-key entry stores
  // its chain's count after the key.
  ULONGLONG c = 1;
  if (tag == kPrivateKeyEntry) {
    if (!Within(a + 12, size)) return FALSE;
    ULONGLONG q = a + 12 + Be32(base + a + 8);
    if (!Within(q + 4, size)) return FALSE;
    c = Be32(base + q);
    p = q + 4;
  }
  // The count comes from the file and may be huge, but each round uses at least four bytes checked
  // against the size, so the loop cannot outrun the blob.
  for (ULONGLONG i = 0; i < c; ++i) {
    // From version 2 on, a type name with a two-byte length precedes each certificate.
    if (dwVersion >= 2) {
      if (!Within(p + 2, size)) return FALSE;
      p += 2 + Be16(base + p);
    }
    if (!Within(p + 4, size)) return FALSE;
    p += 4 + (ULONGLONG)Be32(base + p);
    if (!Within(p, size)) return FALSE;
  }
  // The checks keep p within a 32-bit size, so the cast loses nothing. A measured entry is at
  // least 18 bytes long, so a walk that adds its length always moves forward.
  pEntry->length = (DWORD)(p - o);
  pEntry->data = const_cast<BYTE*>(base + o);
  return TRUE;
}

// With an alias, the first entry of either kind whose name matches wins; with a null alias, the
// first private-key entry does. *pEntry is written only on a match.
BOOL SPKIFormats::FindJavaKeyStoreEntry(DWORD dwVersion, LPCSTR pszAlias, const Blob* pEntries, Blob* pEntry) {
  if (!pEntry) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob entry = {0, nullptr};
    for (ULONGLONG offset = 0; GetJavaKeyStoreEntryAt(dwVersion, offset, pEntries, &entry);
         offset += entry.length) {
      bool match = false;
      if (pszAlias) {
        const BYTE* alias = nullptr;
        DWORD n = 0;
        std::string text;
        // An alias that cannot be converted counts as no match, and the search goes on.
        match = EntryAliasBytes(&entry, &alias, &n) && AliasToText(alias, n, text) &&
                EqualIgnoringAsciiCase(text, pszAlias);
      } else {
        DWORD flag = 0;
        match = GetJavaKeyStoreEntryKind(&entry, &flag) && flag == 1;
      }
      if (match) {
        *pEntry = entry;
        return TRUE;
      }
    }
    return FALSE;
  });
}

BOOL SPKIFormats::GetJavaKeyStoreEntryKind(const Blob* pEntry, DWORD* pdwPrivateKey) {
  DWORD tag = 0;
  if (!ValidBlob(pEntry) || !pdwPrivateKey || !EntryTag(pEntry->data, pEntry->length, &tag)) return FALSE;
  *pdwPrivateKey = tag == kPrivateKeyEntry ? 1 : 0;
  return TRUE;
}

BOOL SPKIFormats::GetJavaKeyStoreEntryAlias(const Blob* pEntry, LPSTR* ppszAlias) {
  if (!ppszAlias) return FALSE;
  *ppszAlias = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const BYTE* alias = nullptr;
    DWORD n = 0;
    std::string text;
    if (!EntryAliasBytes(pEntry, &alias, &n) || !AliasToText(alias, n, text)) return FALSE;
    // One byte more than the text, for the terminating zero. The caller owns this copy.
    char* out = (char*)AllocMemory(text.size() + 1);
    if (!out) return FALSE;
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *ppszAlias = out;
    return TRUE;
  });
}

BOOL SPKIFormats::GetJavaKeyStoreEntryKey(const Blob* pEntry, Blob* pKey) {
  ULONGLONG offset = 0;
  DWORD length = 0;
  if (!pKey || !EntryKeyField(pEntry, &offset, &length)) return FALSE;
  pKey->length = length;
  pKey->data = pEntry->data + offset;
  return TRUE;
}

// Collects the entry's chain into a signed-data object and encodes that as a content info. One
// certificate that fails to decode fails the whole call, and the bundle stays empty.
BOOL SPKIFormats::GetJavaKeyStoreEntryCertificates(DWORD dwVersion, const Blob* pEntry, Blob* pBundle) {
  if (pBundle) *pBundle = {0, nullptr};
  ULONGLONG key = 0;
  DWORD keyLength = 0;
  if (!EntryKeyField(pEntry, &key, &keyLength)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const ULONGLONG size = pEntry->length;
    const BYTE* base = pEntry->data;
    // The chain starts right after the key: for a key at 21 of 100 bytes, the count is at 121 and
    // the first certificate's fields at 125.
    ULONGLONG p = key + keyLength;
    if (!Within(p + 4, size)) return FALSE;
    DWORD count = Be32(base + p);
    p += 4;
    PKIRef<IPKISignedData> sd;
    if (!CreateObject(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) ||
        sd->SetContentType(kDataOid) != 0)
      return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      if (dwVersion >= 2) {
        if (!Within(p + 2, size)) return FALSE;
        p += 2 + Be16(base + p);
      }
      if (!Within(p + 4, size)) return FALSE;
      DWORD d = Be32(base + p);
      p += 4;
      // Checked before the blob is formed, so the decoder is never given bytes beyond the entry.
      if (!Within(p + d, size)) return FALSE;
      Blob der = {d, const_cast<BYTE*>(base + p)};
      p += d;
      PKIRef<IPKICertificate> certificate;
      if (!DecodeCertificate(&der, certificate.out()) || sd->AddCertificate(certificate.get()) != 0) return FALSE;
    }
    // Without an output the call only tests that the entry's certificates all decode.
    if (!pBundle) return TRUE;
    PKIRef<IPKIContentInfo> ci;
    PKIBlob out = {0, nullptr};
    if (!CreateObject(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) ||
        ci->SetType(kSignedDataOid) != 0 || ci->SetContent(sd.get()) != 0 || ci->Encode(&out) != 0)
      return FALSE;
    *pBundle = out;
    return TRUE;
  });
}

// dwIndex counts private-key entries from zero and skips trusted ones: in a store of trusted, key,
// key, index 1 names the third entry. Each call walks the store again from the start, so no state
// is kept between calls.
BOOL SPKIFormats::EnumJavaKeyStoreAliases(const Blob* pStore, DWORD dwIndex, LPSTR* ppszAlias) {
  if (!ppszAlias) return FALSE;
  *ppszAlias = nullptr;
  DWORD version = 0;
  Blob entries = {0, nullptr};
  if (!ReadJavaKeyStoreHeader(pStore, &version, nullptr, &entries)) return FALSE;
  Blob entry = {0, nullptr};
  DWORD seen = 0;
  for (ULONGLONG offset = 0; GetJavaKeyStoreEntryAt(version, offset, &entries, &entry); offset += entry.length) {
    DWORD flag = 0;
    if (!GetJavaKeyStoreEntryKind(&entry, &flag) || flag != 1) continue;
    if (seen++ == dwIndex) return GetJavaKeyStoreEntryAlias(&entry, ppszAlias);
  }
  return FALSE;
}
