/*
 * Turns key-medium indexes into readable text and finds the indexes again from a text. The
 * formatting functions add to a caller's buffer through one helper that cuts at its size, so a
 * message can be built by calling them in turn on the same buffer. The search walks the types and,
 * under each matching type, its devices, using the same name helpers.
 */
#include "keys/KeyMediaNames.h"

#include <cctype>
#include <cstring>
#include <string>

#include "frame/FrameText.h"
#include "ovsign.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaTypes.h"

namespace {

// The enumeration calls receive no buffer size, so every name buffer passed to them has this size.
const size_t kNameSize = 257;

bool TypeName(DWORD dwTypeIndex, char* pszName) {
  pszName[0] = '\0';
  return EnumKeyMediaTypes(dwTypeIndex, pszName) == 0;
}

bool DeviceName(DWORD dwTypeIndex, DWORD dwDeviceIndex, char* pszName) {
  pszName[0] = '\0';
  return EnumKeyMediaDevices(dwTypeIndex, dwDeviceIndex, pszName) == 0;
}

// Builds the whole text in a separate string first, because the buffer is both source and target.
// It must already hold a terminated string.
void Append(char* pszText, size_t cbText, const std::string& more) {
  std::string joined = std::string(pszText) + more;
  CopyTextTruncated(joined.c_str(), pszText, cbText);
}

// Both texts must have at least n bytes. The casts matter because tolower is undefined for
// negative values, which Cyrillic bytes can be where char is signed.
bool SameIgnoringCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
      return false;
  return true;
}

}  // namespace

void FormatKeyMediumText(DWORD dwTypeIndex, DWORD dwDeviceIndex, char* pszText, size_t cbText) {
  if (pszText == nullptr || cbText == 0)
    return;
  char type[kNameSize], device[kNameSize];
  const char* pszUnknown = OV_TEXT("не визначено");
  std::string text = std::string(OV_TEXT("Інф. про носій ос. ключа: тип - ")) +
                     (TypeName(dwTypeIndex, type) ? type : pszUnknown) + OV_TEXT(", назва - ") +
                     (DeviceName(dwTypeIndex, dwDeviceIndex, device) ? device : pszUnknown);
  Append(pszText, cbText, text);
}

void AppendNamedKeyText(const char* pszPassword, const char* pszNamedKey, char* pszText, size_t cbText) {
  if (pszText == nullptr)
    return;
  // "##" name "##" label names a key; the password itself never goes in.
  if (pszPassword != nullptr && strncmp(pszPassword, "##", 2) == 0) {
    // The search starts after the opening marks: "##alice##pw" adds "alice", while "##alice" has
    // no second pair and adds nothing.
    const char* pEnd = strstr(pszPassword + 2, "##");
    if (pEnd != nullptr)
      Append(pszText, cbText,
             std::string(OV_TEXT(", ім'я користувача - ")) + std::string(pszPassword + 2, pEnd - pszPassword - 2));
  }
  if (pszNamedKey != nullptr)
    Append(pszText, cbText, std::string(OV_TEXT(", ід. ключа - ")) + pszNamedKey);
}

void AppendPasswordAttempts(DWORD dwTypeIndex, DWORD dwDeviceIndex, char* pszText, size_t cbText) {
  if (pszText != nullptr)
    AppendPasswordAttemptsText(dwTypeIndex, dwDeviceIndex, pszText, strlen(pszText), cbText);
}

// Returns the first match in enumeration order. For type "Fake medium" and text "Fake
// medium/fake-1", n is 11, the length is 18, and the 6 bytes from position 12 are compared with
// the device names.
DWORD FindKeyMediumByText(const char* pszText, DWORD dwLength, DWORD* pdwTypeIndex, DWORD* pdwDeviceIndex) {
  if (pszText == nullptr || pdwTypeIndex == nullptr || pdwDeviceIndex == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The text ends at its first zero byte within the length.
  const size_t length = strnlen(pszText, dwLength);
  char name[kNameSize];
  for (DWORD type = 0; TypeName(type, name); ++type) {
    // Taken before the device loop reuses the name buffer. The length test below also rejects a
    // text with nothing after the separator.
    const size_t n = strlen(name);
    // The type's whole name, then exactly one separator, then a device name.
    if (n + 1 >= length || !SameIgnoringCase(name, pszText, n))
      continue;
    const char* pszDevice = pszText + n + 1;
    const size_t deviceLength = length - n - 1;
    for (DWORD device = 0; DeviceName(type, device, name); ++device) {
      if (strlen(name) == deviceLength && SameIgnoringCase(name, pszDevice, deviceLength)) {
        *pdwTypeIndex = type;
        *pdwDeviceIndex = device;
        return 0;
      }
    }
  }
  return OV_ERROR_OPEN_PRIVATE_KEY;
}
