#pragma once
// The tests reach tokenio as ovsign does: loaded by file name, its exports
// looked up by name, its objects called through the contract. Settings go
// to a settings file of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "tokenio/KeyMediaInterface.h"
#include "winport.h"

namespace tokeniotest {

struct Library {
  HMODULE module = nullptr;
  PFN_KMEnumDeviceTypes enumTypes = nullptr;
  PFN_KMGetInterface getInterface = nullptr;
  PFN_KMFinalize finalize = nullptr;
};

// The library, loaded once for the test program.
inline const Library& Tokenio() {
  static const Library library = [] {
    Library l;
    l.module = LoadLibrary(KM_LIBRARY_NAME);
    if (l.module != nullptr) {
      l.enumTypes = reinterpret_cast<PFN_KMEnumDeviceTypes>(GetProcAddress(l.module, KM_EXPORT_ENUM_DEVICE_TYPES));
      l.getInterface = reinterpret_cast<PFN_KMGetInterface>(GetProcAddress(l.module, KM_EXPORT_GET_INTERFACE));
      l.finalize = reinterpret_cast<PFN_KMFinalize>(GetProcAddress(l.module, KM_EXPORT_FINALIZE));
    }
    return l;
  }();
  return library;
}

struct ReleaseType {
  void operator()(IKMDeviceType* p) const {
    if (p != nullptr) p->Release();
  }
};
using TypeObject = std::unique_ptr<IKMDeviceType, ReleaseType>;

inline TypeObject MakeType(const char* name) {
  return TypeObject(Tokenio().getInterface != nullptr ? Tokenio().getInterface(name) : nullptr);
}

// A settings file of the test's own, in a folder of its own, for as long as
// the object lives.
class TestSettings {
 public:
  TestSettings() { RegSetRegFilePath(m_folder.Path("settings.reg").c_str()); }
  ~TestSettings() { RegSetRegFilePath(nullptr); }
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;

  const ovtest::TempFolder& Folder() const { return m_folder; }

  void SetList(const char* key, const char* value, const std::vector<std::string>& items) {
    std::string data;
    for (const std::string& item : items) data += item + '\0';
    data += '\0';
    Set(key, value, REG_MULTI_SZ, data);
  }
  void SetText(const char* key, const char* value, const std::string& text) { Set(key, value, REG_SZ, text + '\0'); }
  void SetNumber(const char* key, const char* value, DWORD number) {
    Set(key, value, REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof(number)));
  }

 private:
  void Set(const char* key, const char* value, DWORD type, const std::string& data) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(hKey, value, 0, type, reinterpret_cast<const BYTE*>(data.data()), data.size()),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
  }

  ovtest::TempFolder m_folder{"tokenio_"};
};

// ReadKind reads a data kind whole the way ovsign does: the size, then the data.
inline DWORD ReadKind(IKMDeviceType* type, const char* device, DWORD kind, std::vector<BYTE>& out) {
  out.clear();
  DWORD size = 0;
  DWORD result = type->ReadData(device, kind, nullptr, &size, 1);
  if (result != KM_OK) return result;
  out.resize(size);
  result = type->ReadData(device, kind, out.data(), &size, 1);
  out.resize(result == KM_OK ? size : 0);
  return result;
}

inline DWORD WriteKind(IKMDeviceType* type, const char* device, DWORD kind, const std::vector<BYTE>& data) {
  return type->WriteData(device, kind, data.data(), data.size(), 0);
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

template <class Extension>
Extension* GetExtension(IKMDeviceType* type, const char* name) {
  void* p = nullptr;
  return type->GetInfo(name, nullptr, &p) == KM_OK ? static_cast<Extension*>(p) : nullptr;
}

inline DWORD InfoFlags(IKMDeviceType* type) {
  KMDeviceInfo info = {};
  return type->GetInfo(nullptr, &info, nullptr) == KM_OK ? info.dwFlags : 0;
}

// ToolPresent tells whether a command the test needs is installed; in CI
// (CI=true) a missing one is a failure, elsewhere the test is skipped.
inline bool InCI() {
  const char* ci = getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace tokeniotest

// TOKENIO_REQUIRE ends the test when `present` is false: a failure in
// CI, a skip elsewhere.
#define TOKENIO_REQUIRE(present, what)       \
  do {                                       \
    if (!(present)) {                        \
      if (tokeniotest::InCI()) {             \
        FAIL() << what << " is missing";     \
      }                                      \
      GTEST_SKIP() << what << " is missing"; \
    }                                        \
  } while (0)
