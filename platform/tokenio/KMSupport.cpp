/*
 * Passwords kept as text, sizes and copies handed to callers, settings read from the registry, and
 * files read, replaced, listed and removed. The three settings readers all go through QueryValue,
 * which opens and closes the key within one call, so no handle outlives it. WriteFileWhole leans
 * on ListFolder to clear leftovers and then works in a fixed order: temporary file, flush, rename,
 * flush of the folder. Reading and removing a file keep an absent file apart from other failures,
 * so a caller can treat absence as a normal case.
 */
#include "KMSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SecureCompare.h"

namespace tokenio {

// Null counts as the empty text. The zero byte is stored too: "abc" takes four bytes and size()
// gives 3.
void SecretText::Assign(const char* psz) {
  if (psz == nullptr) psz = "";
  m_bytes.Assign(psz, strlen(psz) + 1);
}

bool SecretText::Equals(const SecretText& other) const {
  return size() == other.size() && ov::SecureEqual(c_str(), other.c_str(), size());
}

DWORD CopyName(const std::string& name, char* pszOut) {
  if (pszOut == nullptr) return KM_E_BAD_PARAMETER;
  // 256 characters and the zero byte just fill the 257-byte buffer.
  if (name.size() > kMaxName) return KM_E_FAILED;
  memcpy(pszOut, name.c_str(), name.size() + 1);
  return KM_OK;
}

DWORD HandOut(const uint8_t* data, size_t size, BYTE* pBuffer, DWORD* pdwSize) {
  if (pdwSize == nullptr) return KM_E_BAD_PARAMETER;
  if (pBuffer == nullptr) {
    *pdwSize = size;
    return KM_OK;
  }
  // With 40 bytes to give and room for 16, nothing is copied and the caller learns 40, enough to
  // retry.
  if (*pdwSize < size) {
    *pdwSize = size;
    return KM_E_BUFFER_TOO_SMALL;
  }
  if (size != 0) memcpy(pBuffer, data, size);
  *pdwSize = size;
  return KM_OK;
}

namespace {

// QueryValue reads one value of a key; false when either is missing.
bool QueryValue(const char* pszKey, const char* pszValue, DWORD& type, std::vector<BYTE>& data) {
  HKEY hKey = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, pszKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool ok = RegQueryValueEx(hKey, pszValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    data.assign(size, 0);
    ok = RegQueryValueEx(hKey, pszValue, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
    // The second query sets the size again, so the vector is cut to what was really read.
    data.resize(ok ? size : 0);
  }
  RegCloseKey(hKey);
  return ok;
}

}  // namespace

std::vector<std::string> ReadSettingsList(const char* pszKey, const char* pszValue) {
  std::vector<std::string> list;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!QueryValue(pszKey, pszValue, type, data) || (type != REG_MULTI_SZ && type != REG_SZ)) return list;
  std::string current;
  // For a REG_MULTI_SZ the bytes a, 0, b, 0, 0 give "a" and "b"; empty strings are dropped, so the
  // closing zero adds nothing.
  for (BYTE b : data) {
    if (b != 0) {
      current.push_back(static_cast<char>(b));
      continue;
    }
    if (!current.empty()) list.push_back(current);
    current.clear();
    if (type == REG_SZ) break;
  }
  // A value stored without its last zero byte still yields its final string.
  if (!current.empty()) list.push_back(current);
  return list;
}

std::string ReadSettingsText(const char* pszKey, const char* pszValue) {
  std::vector<std::string> list = ReadSettingsList(pszKey, pszValue);
  return list.empty() ? std::string() : list.front();
}

DWORD ReadSettingsNumber(const char* pszKey, const char* pszValue, DWORD dwDefault) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!QueryValue(pszKey, pszValue, type, data) || (type != REG_DWORD && type != REG_QWORD)) return dwDefault;
  DWORD value = 0;
  // A shorter value leaves the remaining bytes zero; of a longer one only the leading bytes are
  // taken, the low half on a little-endian machine.
  memcpy(&value, data.data(), data.size() < sizeof(value) ? data.size() : sizeof(value));
  return value;
}

DWORD ReadWholeFile(const std::string& path, ov::SecureBytes& out) {
  out.Clear();
  // Never waiting on a FIFO; only a regular file is read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? KM_E_NO_DATA : KM_E_IO;
  struct stat st;
  DWORD result = KM_E_IO;
  // The check is made on the open descriptor, so it concerns the very file that is read. Sizes of
  // 1 GiB and more are refused.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size < (1L << 30)) {
    out.Reset(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // An end of file here means the file shrank after fstat; done stays short and the result is
      // KM_E_IO, with the buffer cleared.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == out.size())
      result = KM_OK;
    else
      out.Clear();
  }
  close(fd);
  return result;
}

namespace {

// "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

DWORD WriteFileWhole(const std::string& path, const uint8_t* data, size_t size) {
  const std::string folder = FolderOf(path);
  const std::string prefix = BaseName(path) + ".tmp.";
  // This must run before mkostemp, since the new temporary name carries the same prefix and would
  // be removed as well.
  for (const std::string& name : ListFolder(folder))
    if (name.compare(0, prefix.size(), prefix) == 0) unlink((folder + "/" + name).c_str());
  // The temporary file lies in the target's folder because rename cannot cross file systems.
  std::string temp = path + ".tmp.XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return KM_E_IO;
  // The data is flushed before the rename; otherwise a crash could leave the new name on
  // incomplete contents.
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, data, size) && fsync(fd) == 0;
  // close stands first so that the descriptor is released even when an earlier step failed.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return KM_E_IO;
  }
  // The rename itself is made durable with the folder.
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return KM_OK;
}

DWORD RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return KM_OK;
  return errno == ENOENT ? KM_E_NO_DATA : KM_E_IO;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::vector<std::string> ExistingFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> result;
  // An empty name is dropped too: its first character reads as the zero byte, not a slash.
  for (const std::string& folder : folders)
    if (folder.size() <= kMaxName && folder[0] == '/' && IsFolder(folder)) result.push_back(folder);
  return result;
}

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, so that bytes from 0x80 up still shift to an index of 0 to 15; "K" (0x4b) gives
  // "4b".
  for (unsigned char c : text) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

bool Unhex(const std::string& hex, std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // Together with the refusal of upper-case digits, this leaves each text just one accepted
  // spelling. A bad digit found later leaves text partly filled.
  if (hex.empty() || hex.size() % 2) return false;
  text.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    text.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace tokenio
