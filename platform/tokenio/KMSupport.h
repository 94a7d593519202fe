#pragma once
// What the device types of tokenio share: the guard at the object boundary,
// secrets, settings, data handed to callers, and files written whole.

#include <string>
#include <vector>

#include "Guard.h"
#include "SecureBuffer.h"
#include "tokenio/KeyMediaInterface.h"
#include "winport.h"

namespace tokenio {

// Run guards one operation: an exception becomes a result code.
template <class Body>
DWORD Run(Body&& body) noexcept {
  return ov::Guard<DWORD>(KM_E_FAILED, KM_E_NO_MEMORY, body);
}

// SecretText holds a password; its bytes are wiped when it goes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(const char* psz) { Assign(psz); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Clear(); }
  void Assign(const char* psz);
  void Assign(const SecretText& other) { Assign(other.c_str()); }
  void Clear() { m_bytes.Clear(); }
  const char* c_str() const { return m_bytes.empty() ? "" : reinterpret_cast<const char*>(m_bytes.data()); }
  size_t size() const { return m_bytes.empty() ? 0 : m_bytes.size() - 1; }
  bool empty() const { return size() == 0; }
  bool Equals(const SecretText& other) const;

 private:
  ov::SecureBytes m_bytes;  // the text and its zero byte
};

// Names longer than this do not fit the callers' 257-byte buffers.
constexpr size_t kMaxName = 256;

// CopyName puts `name` with its zero byte into a 257-byte buffer.
DWORD CopyName(const std::string& name, char* pszOut);
// IsDataKind tells whether `kind` is stored by the device types.
inline bool IsDataKind(DWORD kind) { return kind >= 1 && kind <= KM_KIND_MAX; }

// HandOut answers a ReadData call from `data`: with a null buffer the size,
// with a buffer too small KM_E_BUFFER_TOO_SMALL and the size, else a copy.
DWORD HandOut(const uint8_t* data, size_t size, BYTE* pBuffer, DWORD* pdwSize);

// Settings under HKEY_CURRENT_USER: a list (REG_MULTI_SZ, or one REG_SZ), a
// text, a number. Missing values give the empty list, "" or the default.
std::vector<std::string> ReadSettingsList(const char* pszKey, const char* pszValue);
std::string ReadSettingsText(const char* pszKey, const char* pszValue);
DWORD ReadSettingsNumber(const char* pszKey, const char* pszValue, DWORD dwDefault);

// Files. ReadWholeFile: KM_OK, KM_E_NO_DATA when the file is absent, KM_E_IO.
DWORD ReadWholeFile(const std::string& path, ov::SecureBytes& out);
// WriteFileWhole writes a temporary file beside `path`, flushes it and
// renames it over `path`, so a writer killed at any moment leaves the old
// file or the new one; copies killed writers left behind are removed.
DWORD WriteFileWhole(const std::string& path, const uint8_t* data, size_t size);
// RemoveFile: KM_OK, KM_E_NO_DATA when there was none, KM_E_IO.
DWORD RemoveFile(const std::string& path);
bool IsFolder(const std::string& path);
bool FileExists(const std::string& path);
// The names in a folder (no "." or ".."); empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& path);
// The folders a settings list names that exist and fit a device name.
std::vector<std::string> ExistingFolders(const std::vector<std::string>& folders);

// Hex is the lower-case hexadecimal form of `text` (file names of named keys).
std::string Hex(const std::string& text);
// Unhex reverses Hex; false for anything Hex does not make.
bool Unhex(const std::string& hex, std::string& text);

}  // namespace tokenio
