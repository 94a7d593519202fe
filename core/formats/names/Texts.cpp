// Hex texts of identifiers and serials, and the display texts of key usage,
// extended key usage and policies.

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "frame/FrameText.h"

// Converts key identifiers, serials and byte strings to hex and back, and turns usage bits and
// OIDs into display names. Hex output goes through WriteHex, while the two parsers walk the text
// from its end and build bytes with HexDigitPairToByte. Names come from the built-in tables first
// and then from the registry. Built-in phrases pass through SPKIText, which converts each one to
// code page 1251 once and keeps it in a map shared under a lock. Output methods take no buffer
// size, so the caller must provide room for the longest result.
const char* SPKIText(const char* pszUtf8) {
  static std::mutex s_lock;
  static std::map<std::string, std::string> s_texts;
  std::lock_guard<std::mutex> lock(s_lock);
  auto it = s_texts.find(pszUtf8);
  // Entries are not erased and std::map nodes do not move on insertion, so the pointer returned
  // below stays valid after the lock is released and other texts are added.
  if (it == s_texts.end()) it = s_texts.emplace(pszUtf8, ToCodePage1251(pszUtf8)).first;
  return it->second.c_str();
}

namespace {

// OpenExtKeyUsageKey picks index 0 for type 1 and index 1 for type 4, so the order matters.
const char* kExtKeyUsageKeys[] = {
    "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Common\\OIDs\\ExtKeyUsages\\CA\\",
    "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Common\\OIDs\\ExtKeyUsages\\Orvel\\",
};

struct OidName {
  const char* oid;
  const char* name;
};

const OidName kExtKeyUsageNames[] = {
    {"1.3.6.1.5.5.7.3.8", "Формування позначок часу"},
    {"1.3.6.1.5.5.7.3.9", "Підпис OCSP-відповідей"},
    {"1.3.6.1.5.5.7.3.10", "Підпис DVCS-відповідей"},
    {"1.3.6.1.4.1.19398.1.1.8.1", "Обробка CMP-повідомлень"},
    {"1.3.6.1.4.1.19398.1.1.8.2", "Адміністратор реєстрації"},
    {"1.3.6.1.4.1.19398.1.1.8.11", "Сервер безпеки"},
    {"1.3.6.1.4.1.19398.1.1.8.12", "Сервер"},
    {"1.3.6.1.4.1.19398.1.1.8.13", "Користувач"},
    {"1.3.6.1.4.1.19398.1.1.8.21", "Електронний ключ Кварц-1"},
    {"1.3.6.1.4.1.19398.1.1.8.22", "Смарт-карта Топаз-1К"},
    {"1.3.6.1.4.1.19398.1.1.8.23", "Криптомодуль Скеля-61"},
    {"1.3.6.1.4.1.19398.1.1.8.34", "ID-картка громадянина"},
    {"1.3.6.1.4.1.19398.1.1.8.24", "Криптомодуль Скеля-301"},
    {"1.3.6.1.4.1.19398.1.1.8.25", "Шлюз захисту Заслін-301"},
    {"1.3.6.1.4.1.19398.1.1.8.26", "Електронний ключ іншого виробника"},
    {"1.3.6.1.4.1.19398.1.1.8.27", "Смарт-карта іншого виробника"},
    {"1.3.6.1.4.1.19398.1.1.8.28", "Криптомодуль іншого виробника"},
    {"1.3.6.1.4.1.19398.1.1.8.36", "ID-картка іншого виробника"},
    {"1.3.6.1.4.1.19398.1.1.8.29", "SIM-картка"},
    {"1.3.6.1.4.1.19398.1.1.8.30", "Шлюз захисту іншого виробника"},
    {"1.3.6.1.4.1.19398.1.1.8.31", "IP-шифратор"},
    {"1.3.6.1.4.1.19398.1.1.8.35", "Мобільний криптомодуль"},
    {"1.3.6.1.4.1.19398.1.1.8.32", "Мережевий криптомодуль"},
    {"1.3.6.1.4.1.19398.1.1.8.33", "Хмарний криптомодуль"},
    {"1.2.804.2.1.1.1.3.9", "Цифрова печатка"},
    {"1.3.6.1.5.5.7.3.1", "SSL-сервер"},
    {"1.3.6.1.5.5.7.3.2", "SSL-клієнт"},
    {"1.3.6.1.4.1.311.20.2.2", "Автентифікація за смарт-картою"},
};

// The index is the bit number in the usage mask. Each phrase must end in a comma and a space,
// because FormatKeyUsageText cuts exactly two characters from the end.
const char* kKeyUsagePhrases[] = {
    "ЕЦП, ",
    "Неспростовність, ",
    "Шифрування ключів, ",
    "Шифрування даних, ",
    "Протоколи розподілу ключів, ",
    "Підпис сертифікатів, ",
    "Підпис СВС, ",
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Needs 2n+1 bytes of output, or 3n+1 when spaced, since a space follows the last pair too. With n
// of 0 it writes an empty string.
void WriteHex(const BYTE* p, size_t n, BOOL bSpaced, LPSTR out) {
  for (size_t i = 0; i < n; ++i) out += sprintf(out, bSpaced ? "%02X " : "%02X", p[i]);
  *out = 0;
}

// Returns null for a type other than 1 or 4 as well as for a key that cannot be opened. A key that
// is returned must be closed by the caller.
HKEY OpenExtKeyUsageKey(HKEY root, ULONGLONG type) {
  const char* path = type == 1 ? kExtKeyUsageKeys[0] : type == 4 ? kExtKeyUsageKeys[1] : nullptr;
  HKEY key = nullptr;
  if (!path || RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

}  // namespace

// The low digit comes first because the parsers read backwards: ('A', '3') gives 0x3A. A low
// character that is not hex counts as 0, and a high one that is not hex is dropped, leaving just
// the low digit.
BYTE SPKIFormats::HexDigitPairToByte(char cLow, char cHigh) {
  int low = HexDigit(cLow);
  int high = HexDigit(cHigh);
  if (low < 0) low = 0;
  if (high < 0) return (BYTE)low;
  return (BYTE)(high * 16 + low);
}

// Reads exactly 32 bytes, so the text takes 65 bytes with its terminator, or 97 when spaced.
BOOL SPKIFormats::FormatKeyIDHex(const BYTE* pKeyID, BOOL bSpaced, LPSTR pszText) {
  if (!pKeyID || !pszText) return FALSE;
  WriteHex(pKeyID, 32, bSpaced, pszText);
  return TRUE;
}

// Fills the identifier from its last byte, so short text is right-aligned: "AB" gives 31 zero
// bytes and then 0xAB. Pairs beyond the last 32 are ignored.
BOOL SPKIFormats::ParseKeyIDHex(LPCSTR pszText, BYTE* pKeyID) {
  if (!pszText || !pKeyID) return FALSE;
  memset(pKeyID, 0, 32);
  size_t pos = strlen(pszText);
  int stored = 0;
  while (stored < 32 && pos >= 2) {
    if (pszText[pos - 1] == ' ') {
      --pos;  // one space before each pair
      // Without this check, a single character left after the space would make the read of the
      // high digit start before the text.
      if (pos < 2) break;
    }
    pKeyID[31 - stored++] = HexDigitPairToByte(pszText[pos - 1], pszText[pos - 2]);
    pos -= 2;
  }
  return TRUE;
}

BOOL SPKIFormats::FormatSerialHex(const BYTE* pSerial, BOOL bSpaced, LPSTR pszText) {
  if (!pSerial || !pszText) return FALSE;
  // Stops at 19 so that the last byte is kept: an all-zero serial prints as "00". Eighteen zero
  // bytes followed by 01 2C print as "012C".
  int skip = 0;
  while (skip < 19 && pSerial[skip] == 0) ++skip;
  WriteHex(pSerial + skip, 20 - skip, bSpaced, pszText);
  return TRUE;
}

BOOL SPKIFormats::ParseSerialHex(LPCSTR pszText, BYTE* pSerial) {
  if (!pszText || !pSerial) return FALSE;
  memset(pSerial, 0, 20);
  size_t pos = strlen(pszText);
  int stored = 0;
  while (stored < 20 && pos > 0) {
    if (pszText[pos - 1] == ' ') {
      --pos;
      continue;
    }
    char low = pszText[pos - 1];
    // A space stands in for a missing high digit, so an odd leading digit is kept: "ABC" ends in
    // the bytes 0A BC.
    char high = pos >= 2 ? pszText[pos - 2] : ' ';
    pSerial[19 - stored++] = HexDigitPairToByte(low, high);
    pos = pos >= 2 ? pos - 2 : 0;
  }
  return TRUE;
}

BOOL SPKIFormats::FormatBytesHex(const BYTE* pData, DWORD dwBytes, DWORD dwBits, BOOL bSpaced, LPSTR pszText) {
  if (!pszText) return FALSE;
  // The bit count is used just when the byte count is 0, and is rounded up: 9 bits give 2 bytes.
  DWORD n = dwBytes ? dwBytes : (dwBits + 7) / 8;
  if (n && !pData) return FALSE;
  WriteHex(pData, n, bSpaced, pszText);
  return TRUE;
}

// Bits above 6 are ignored. The mask 0x3 joins the first two phrases, and a mask with none of the
// seven bits gives an empty string.
BOOL SPKIFormats::FormatKeyUsageText(ULONGLONG bits, LPSTR pszText) {
  if (!pszText) return FALSE;
  std::string text;
  for (int i = 0; i < 7; ++i)
    if (bits & (1ULL << i)) text += SPKIText(kKeyUsagePhrases[i]);
  if (text.size() >= 2) text.resize(text.size() - 2);
  strcpy(pszText, text.c_str());
  return TRUE;
}

// The built-in table wins over the registry, and type 1 over type 4. An OID with no name is
// returned as its own text, still with TRUE, so the result does not tell whether a name was found.
BOOL SPKIFormats::GetExtKeyUsageName(LPCSTR pszOID, LPSTR pszName) {
  if (!pszOID || !pszName) return FALSE;
  for (const auto& e : kExtKeyUsageNames)
    if (strcmp(pszOID, e.oid) == 0) {
      strcpy(pszName, SPKIText(e.name));
      return TRUE;
    }
  if (GetRegistryExtKeyUsageName(1, pszOID, pszName) || GetRegistryExtKeyUsageName(4, pszOID, pszName))
    return TRUE;
  strcpy(pszName, pszOID);
  return TRUE;
}

BOOL SPKIFormats::GetPolicyName(LPCSTR pszOID, LPSTR pszName) {
  if (!pszOID || !pszName) return FALSE;
  strcpy(pszName, strcmp(pszOID, "1.2.804.2.1.1.1.2.2") == 0 ? SPKIText("Правила посиленої сертифікації") : pszOID);
  return TRUE;
}

BOOL SPKIFormats::ListRegistryExtKeyUsages(ULONGLONG type, LPSTR pszMultiString) {
  if (!pszMultiString || (type != 1 && type != 4)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    HKEY key = OpenExtKeyUsageKey(HKEY_LOCAL_MACHINE, type);
    // The user's key is a fallback for a machine key that cannot be opened; the two lists are not
    // merged.
    if (!key) key = OpenExtKeyUsageKey(HKEY_CURRENT_USER, type);
    if (!key) return FALSE;
    std::string list;
    LSTATUS status = ERROR_SUCCESS;
    for (DWORD i = 0;; ++i) {
      char name[258];
      // RegEnumValue overwrites the length with that of the name it read, so it has to be set
      // again on each pass.
      DWORD nameLength = sizeof name - 1;
      DWORD valueType = 0;
      status = RegEnumValue(key, i, name, &nameLength, nullptr, &valueType, nullptr, nullptr);
      if (status != ERROR_SUCCESS) break;
      if (valueType != REG_SZ) continue;
      list.append(name, strnlen(name, sizeof name));
      list.push_back('\0');
    }
    RegCloseKey(key);
    // Only running out of values counts as a complete list; another error discards what was
    // collected and leaves the output untouched.
    if (status != ERROR_NO_MORE_ITEMS) return FALSE;
    // The extra null ends the multi-string: "1.2" and "1.3" take 4 + 4 + 1 = 9 bytes. With no
    // string values the output is a single null.
    list.push_back('\0');
    memcpy(pszMultiString, list.data(), list.size());
    return TRUE;
  });
}

BOOL SPKIFormats::GetRegistryExtKeyUsageName(ULONGLONG type, LPCSTR pszOID, LPSTR pszName) {
  if (!pszOID || !pszName || (type != 1 && type != 4)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Unlike the listing, this also tries the user's key when the machine key opens but lacks a
    // usable string value for the OID.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key = OpenExtKeyUsageKey(root, type);
      if (!key) continue;
      char value[258] = {0};
      DWORD valueType = 0, size = sizeof value - 1;
      LSTATUS status = RegQueryValueEx(key, pszOID, nullptr, &valueType, (LPBYTE)value, &size);
      RegCloseKey(key);
      if (status == ERROR_SUCCESS && valueType == REG_SZ) {
        // Registry strings may be stored without a terminator, so one is added after the bytes
        // read. The size passed in leaves one byte of the buffer free for it.
        value[size < sizeof value ? size : sizeof value - 1] = 0;
        strcpy(pszName, value);
        return TRUE;
      }
    }
    return FALSE;
  });
}
