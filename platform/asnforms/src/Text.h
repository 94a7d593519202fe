#pragma once
// Text forms of the library: Windows-1251 8-bit texts, WCHAR wide texts, and
// the string types of DER values.

#include <string>

#include "asnforms/PKIFormats.h"
#include "der/Der.h"

namespace asn {

using WString = std::wstring;

// Windows-1251 to wide and back; a character 1251 lacks becomes '?'.
WString FromCP1251(const std::string& s);
std::string ToCP1251(const WString& w);

// A DER string value (UTF8String, PrintableString, BMPString ...) as wide text.
bool DecodeDirectoryString(const der::Element& e, WString& out);
// Wide text as UTF8String content.
std::string ToUtf8(const WString& w);

// Copies a wide text into a caller's buffer: (text, in capacity / out length).
DWORD CopyWide(const WString& w, LPWSTR out, DWORD* chars);
// Copies an 8-bit text into a buffer of `bytes` bytes, terminator included.
DWORD CopyText(const std::string& s, LPSTR out, DWORD bytes);

}  // namespace asn
