// ov: own unit (file-local names shared with other files)
#include "cms/protection/DataProtection.h"

#include <stdlib.h>
#include <string.h>

#include "cms/CryptoOperationsStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "SecureBuffer.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/CSPParameters.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"

namespace {

// Protected data is laid out as n encrypted bytes, a tail of s bytes, one byte holding s, and the
// 4-byte MAC. The last two are the trailer, which Unprotect finds by counting back from the end.
const DWORD kMACSize = 4;
const DWORD kTrailerSize = 1 + kMACSize;

const BYTE kZeroStartVector[32] = {};

// The data-protection key of installations that were given no other value.
const BYTE kDefaultDataProtectionKey[32] = {0x5D, 0x0E, 0xA3, 0x71, 0xC8, 0x2F, 0x94, 0x16, 0xE7, 0x3B, 0x60,
                                            0xD9, 0x84, 0x25, 0xBA, 0x4C, 0x13, 0xF0, 0x6E, 0xA5, 0x37, 0xCB,
                                            0x92, 0x08, 0x7D, 0xE1, 0x54, 0x2A, 0xBF, 0x69, 0x03, 0xC6};

// The data-protection key, read afresh for each use and wiped with its holder.
struct DataProtectionKey : ov::SecureArray<32> {
  // The built-in value is copied first, so each way out of the constructor leaves a complete key.
  // Protecting and unprotecting must find the same value, or the data does not come back.
  DataProtectionKey() {
    memcpy(b, kDefaultDataProtectionKey, sizeof(b));
    HKEY hKey = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CSP_PROTECTION_REG_PATH, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
      return;
    // Larger than the key so that a value of another length can be read and then turned down by
    // its size. Only a binary value of exactly 32 bytes replaces the default.
    BYTE bValue[64];
    DWORD dwType = 0, cb = sizeof(bValue);
    if (RegQueryValueEx(hKey, OV_DATA_PROTECTION_KEY_VALUE, nullptr, &dwType, bValue, &cb) == ERROR_SUCCESS &&
        dwType == REG_BINARY && cb == sizeof(b))
      memcpy(b, bValue, sizeof(b));
    // The buffer may hold the key, so it is wiped whether or not the value was used.
    ov::SecureWipe(bValue, sizeof(bValue));
    RegCloseKey(hKey);
  }
};

const BYTE* DefaultSBox() { return g_bStandardSBoxes[0]; }

// A blob that is wiped and freed when it goes out of scope unless released.
struct ScopedBlob {
  Blob b = {0, nullptr};
  ~ScopedBlob() { FreeDataBlob(&b); }
  // Passes ownership to the caller. The destructor then finds a null pointer and does nothing.
  Blob Release() {
    Blob r = b;
    b = {0, nullptr};
    return r;
  }
};

// A null pointer is allowed only together with length 0.
bool ValidBlob(const Blob* p) { return p != nullptr && (p->data != nullptr || p->length == 0); }

// The password functions pass a null key and the key functions a null password. *pProtected is
// written only on success, and the caller then owns the blob.
DWORD Protect(const char* pszPassword, const BYTE* pKey, const BYTE* pSBox, const Blob* pData, Blob* pProtected) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The length bound leaves room for what is added, at most 7 tail bytes and 5 of trailer, so the
  // sum below cannot wrap in 32 bits.
  if (!ValidBlob(pData) || pProtected == nullptr || pData->length > 0xFFFFFFF0UL)
    return OV_ERROR_BAD_PARAMETER;
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  // The provider works in place, so it is given a copy and the caller's data stays as it was.
  ScopedBlob work;
  if (!AllocDataBlob(&work.b, pData->length))
    return OV_ERROR_MEMORY;
  if (pData->length)
    memcpy(work.b.data, pData->data, pData->length);
  BYTE bMAC[kMACSize] = {};
  BYTE bTail[8] = {};
  DWORD s = 0;
  // s counts the bytes used in bTail. It has to be below 8, because it is used as a copy length
  // from that 8-byte array and is stored for Unprotect, which takes no larger value.
  if (pCSP->ProtectData(work.b.data, work.b.length, pSBox, kZeroStartVector, bMAC, bTail, &s, pszPassword,
                        pKey) != CSP_OK ||
      s >= 8) {
    ov::SecureWipe(bTail, sizeof(bTail));
    return OV_ERROR_CRYPTO;
  }
  DWORD n = work.b.length;
  ScopedBlob out;
  // For 13 bytes of data the tail is 3, which completes the second block of 8, and the result is
  // 13 + 3 + 1 + 4 = 21 bytes.
  if (!AllocDataBlob(&out.b, n + s + kTrailerSize)) {
    ov::SecureWipe(bTail, sizeof(bTail));
    return OV_ERROR_MEMORY;
  }
  if (n)
    memcpy(out.b.data, work.b.data, n);
  memcpy(out.b.data + n, bTail, s);
  out.b.data[n + s] = static_cast<BYTE>(s);
  memcpy(out.b.data + n + s + 1, bMAC, kMACSize);
  ov::SecureWipe(bTail, sizeof(bTail));
  *pProtected = out.Release();
  return 0;
}

// Takes the layout apart from the end and checks it before the provider is called. *pData is set
// only when the provider accepts the data.
DWORD Unprotect(const char* pszPassword, const BYTE* pKey, const BYTE* pSBox, const Blob* pProtected, Blob* pData) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (!ValidBlob(pProtected) || pData == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  DWORD L = pProtected->length;
  // The trailer and at least one encrypted byte; this also keeps the index on the next line from
  // going below zero.
  if (L < kTrailerSize + 1)
    return OV_ERROR_BAD_PARAMETER;
  // In a blob of 21 bytes this is byte 16. If it holds 3, then n = 21 - 3 - 5 = 13.
  DWORD s = pProtected->data[L - kTrailerSize];
  // Has to come before n is computed: the lengths are unsigned, and a tail longer than the blob
  // would wrap to a huge n.
  if (s >= 8 || L < s + kTrailerSize + 1)
    return OV_ERROR_BAD_PARAMETER;
  DWORD n = L - s - kTrailerSize;
  // Only the tail the protection makes for n bytes is well formed; the
  // provider reads no more than that.
  if (s != (8 - n % 8) % 8)
    return OV_ERROR_BAD_PARAMETER;
  CSP* pCSP = ProviderFacades::National();
  if (pCSP == nullptr)
    return OV_ERROR_CRYPTO;
  ScopedBlob work;
  if (!AllocDataBlob(&work.b, n))
    return OV_ERROR_MEMORY;
  memcpy(work.b.data, pProtected->data, n);
  // The MAC and the tail are read from the caller's blob and only the n bytes are copied. On
  // failure the working copy is released by its holder and not returned.
  if (pCSP->UnprotectData(work.b.data, n, pSBox, kZeroStartVector, pProtected->data + L - kMACSize,
                          pProtected->data + n, s, pszPassword, pKey) != CSP_OK)
    return OV_ERROR_CRYPTO;
  *pData = work.Release();
  return 0;
}

// Gives -1 for characters outside the alphabet, including "=", which DecodeBase64 handles before
// it calls this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Uses the formats object when there is one and the C heap otherwise. FreeDataBlob makes the same
// choice again, so the object must not appear or go away while a blob is alive.
BOOL AllocDataBlob(Blob* pBlob, DWORD size) {
  if (ThePKIFormats() != nullptr)
    return ThePKIFormats()->AllocBlob(pBlob, size);
  // Asking for at least one byte gives an empty blob a pointer that is not null, so null can only
  // mean failure.
  void* p = calloc(size ? size : 1, 1);
  if (p == nullptr)
    return FALSE;
  pBlob->length = size;
  pBlob->data = static_cast<BYTE*>(p);
  return TRUE;
}

void FreeDataBlob(Blob* pBlob) {
  if (pBlob == nullptr || pBlob->data == nullptr)
    return;
  if (ThePKIFormats() != nullptr) {
    ThePKIFormats()->FreeBlob(pBlob);
  } else {
    ov::SecureWipe(pBlob->data, pBlob->length);
    free(pBlob->data);
  }
  // Clearing the blob makes a second call on it harmless.
  pBlob->data = nullptr;
  pBlob->length = 0;
}

DWORD ProtectDataWithPassword(const char* pszPassword, const Blob* pData, Blob* pProtected) {
  return Protect(pszPassword, nullptr, DefaultSBox(), pData, pProtected);
}

DWORD UnprotectDataWithPassword(const char* pszPassword, const Blob* pProtected, Blob* pData) {
  return Unprotect(pszPassword, nullptr, DefaultSBox(), pProtected, pData);
}

// A null key selects the data-protection key and a null S-box the default one. The same choice
// must be made to unprotect.
DWORD ProtectDataWithKey(const BYTE* pKey, const BYTE* pSBox, const Blob* pData, Blob* pProtected) {
  if (pKey != nullptr)
    return Protect(nullptr, pKey, pSBox ? pSBox : DefaultSBox(), pData, pProtected);
  // Kept in a local object so that the key lives through the call and is wiped on return.
  DataProtectionKey key;
  return Protect(nullptr, key.b, pSBox ? pSBox : DefaultSBox(), pData, pProtected);
}

DWORD UnprotectDataWithKey(const BYTE* pKey, const BYTE* pSBox, const Blob* pProtected, Blob* pData) {
  if (pKey != nullptr)
    return Unprotect(nullptr, pKey, pSBox ? pSBox : DefaultSBox(), pProtected, pData);
  DataProtectionKey key;
  return Unprotect(nullptr, key.b, pSBox ? pSBox : DefaultSBox(), pProtected, pData);
}

// Protects the text and encodes the result in Base64. With a null pszOut the result overwrites
// pszText, so that buffer must be writable and hold cbOut bytes.
DWORD ProtectTextByPassword(const char* pszText, char* pszOut, DWORD cbOut, const char* pszPassword) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszText == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  size_t cch = strlen(pszText);
  if (cch >= 0xFFFFFF00UL)
    return OV_ERROR_BAD_PARAMETER;
  // The ending zero is protected too, which gives UnprotectTextByPassword something to check.
  // "secret" is 7 bytes with it, 13 when protected, and 20 characters of Base64.
  Blob text = {static_cast<DWORD>(cch + 1), reinterpret_cast<BYTE*>(const_cast<char*>(pszText))};
  ScopedBlob protectedText;
  DWORD r = pszPassword ? ProtectDataWithPassword(pszPassword, &text, &protectedText.b)
                        : ProtectDataWithKey(nullptr, nullptr, &text, &protectedText.b);
  if (r != 0)
    return r;
  if (Base64TextSize(protectedText.b.length) >= cbOut)
    return OV_ERROR_BAD_PARAMETER;
  char* pszTarget = pszOut ? pszOut : const_cast<char*>(pszText);
  return EncodeBase64(protectedText.b.data, protectedText.b.length, pszTarget, cbOut) ? 0 : OV_ERROR_BAD_PARAMETER;
}

DWORD UnprotectTextByPassword(const char* pszText, char* pszOut, DWORD cbOut, const char* pszPassword) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszText == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  ScopedBlob decoded;
  if (!DecodeBase64(pszText, &decoded.b))
    return OV_ERROR_BAD_PARAMETER;
  // A successful Unprotect gives at least one byte, so the checks below may look at the last one.
  ScopedBlob plain;
  DWORD r = pszPassword ? UnprotectDataWithPassword(pszPassword, &decoded.b, &plain.b)
                        : UnprotectDataWithKey(nullptr, nullptr, &decoded.b, &plain.b);
  if (r != 0)
    return r;
  // The plaintext must be a text with its NUL; anything else is not ours.
  if (plain.b.length > cbOut || plain.b.data[plain.b.length - 1] != 0 ||
      memchr(plain.b.data, 0, plain.b.length) != plain.b.data + plain.b.length - 1)
    return OV_ERROR_BAD_PARAMETER;
  // As in ProtectTextByPassword, a null output means writing over the input. That works because
  // the decoded text is in its own blob by now.
  char* pszTarget = pszOut ? pszOut : const_cast<char*>(pszText);
  memcpy(pszTarget, plain.b.data, plain.b.length);
  return 0;
}

// Protects the data and keeps only the MAC, the last 4 bytes. The encrypted part is dropped with
// its holder.
DWORD ComputeDataMAC(const char* pszPassword, const Blob* pData, Blob* pMAC) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (!ValidBlob(pData) || pMAC == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  ScopedBlob protectedData;
  DWORD r = ProtectDataWithPassword(pszPassword, pData, &protectedData.b);
  // Errors of the inner call other than "not initialized" are reported as a cryptographic failure.
  if (r != 0)
    return r == OV_ERROR_NOT_INITIALIZED ? r : OV_ERROR_CRYPTO;
  ScopedBlob mac;
  if (!AllocDataBlob(&mac.b, kMACSize))
    return OV_ERROR_MEMORY;
  memcpy(mac.b.data, protectedData.b.data + protectedData.b.length - kMACSize, kMACSize);
  *pMAC = mac.Release();
  return 0;
}

// Four characters for each group of three bytes begun, and the ending zero: 13 bytes need 4 * 5 +
// 1 = 21.
DWORD Base64TextSize(DWORD cbData) { return 4 * ((cbData + 2) / 3) + 1; }

BOOL EncodeBase64(const BYTE* pData, DWORD cbData, char* pszText, DWORD cbText) {
  // The limit on cbData is tested before Base64TextSize is called, as the size would no longer fit
  // 32 bits for much larger values.
  if ((pData == nullptr && cbData) || pszText == nullptr || cbData > 0xBFFFFFF0UL || Base64TextSize(cbData) > cbText)
    return FALSE;
  if (cbData == 0) {
    *pszText = 0;
    return TRUE;
  }
  Blob in = {cbData, const_cast<BYTE*>(pData)};
  return Base64Encode(&in, pszText) != nullptr;
}

// Goes over the text twice: first to count the characters that matter, then to decode them. Line
// breaks may stand anywhere; other characters outside the alphabet, blanks included, are refused.
BOOL DecodeBase64(const char* pszText, Blob* pData) {
  if (pszText == nullptr || pData == nullptr)
    return FALSE;
  size_t cch = 0;
  for (const char* p = pszText; *p; p++)
    if (*p != '\r' && *p != '\n')
      cch++;
  if (cch == 0 || cch % 4 != 0 || cch > 0xFFFFFFF0UL)
    return FALSE;
  ScopedBlob out;
  // The most the text can give. Padding shortens it at the end.
  if (!AllocDataBlob(&out.b, static_cast<DWORD>(cch / 4 * 3)))
    return FALSE;
  DWORD n = 0, quad[4];
  size_t k = 0, seen = 0;
  int nPad = 0;
  for (const char* p = pszText; *p; p++) {
    if (*p == '\r' || *p == '\n')
      continue;
    seen++;
    int v;
    if (*p == '=') {
      // Padding only in the last two places of the last group.
      if (seen + 1 < cch)
        return FALSE;
      nPad++;
      v = 0;
    } else {
      // Once padding has begun only more padding may follow, which rules out a group such as
      // "TQ=A".
      if (nPad)
        return FALSE;
      v = Base64Value(*p);
      if (v < 0)
        return FALSE;
    }
    quad[k++] = static_cast<DWORD>(v);
    if (k == 4) {
      // Four values of 6 bits make 24. "TWFu" is 19, 22, 5 and 46, which gives the bytes 4D 61 6E,
      // "Man".
      DWORD w = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      out.b.data[n++] = static_cast<BYTE>(w >> 16);
      out.b.data[n++] = static_cast<BYTE>(w >> 8);
      out.b.data[n++] = static_cast<BYTE>(w);
      k = 0;
    }
  }
  // Each "=" was decoded as zero bits and produced one byte too many. "TQ==" writes three bytes
  // and keeps one.
  out.b.length = n - nPad;
  *pData = out.Release();
  return TRUE;
}
