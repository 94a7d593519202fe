#ifndef OVSIGN_SETTINGS_SETTINGSTESTSUPPORT_H
#define OVSIGN_SETTINGS_SETTINGSTESTSUPPORT_H

// Shared by the settings tests: a temporary settings file in place of the
// user's own, a stand-in data protection, and a start of the library whose
// providers and formats adapter only pretend.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BaseSettings.h"
#include "frame/OperatorMessages.h"
#include "library/Library.h"

namespace settingstest {

// A reversible stand-in for the library's data protection: "P:" and the hex
// of the bytes XOR 0x5A.
inline DWORD FakeProtect(const char* pszText, char* pszOut, DWORD cbOut, const char*) {
  std::string out = "P:";
  char sz[3];
  for (const char* p = pszText; *p; p++) {
    snprintf(sz, sizeof(sz), "%02X", static_cast<unsigned char>(*p ^ 0x5A));
    out += sz;
  }
  if (out.size() + 1 > cbOut)
    return 2;
  memcpy(pszOut, out.c_str(), out.size() + 1);
  return 0;
}

inline DWORD FakeUnprotect(const char* pszText, char* pszOut, DWORD cbOut, const char*) {
  if (strncmp(pszText, "P:", 2) != 0 || strlen(pszText) % 2 != 0)
    return 2;
  std::string out;
  for (const char* p = pszText + 2; *p; p += 2)
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16) ^ 0x5A);
  if (out.size() + 1 > cbOut)
    return 2;
  memcpy(pszOut, out.c_str(), out.size() + 1);
  return 0;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points winport's registry at a fresh temporary file while it lives.
class TempSettingsFile {
 public:
  explicit TempSettingsFile(const char* pszTag) {
    m_path = ::testing::TempDir() + "settings_" + pszTag + "_" + std::to_string(GetCurrentProcessId()) + ".reg";
    remove(m_path.c_str());
    rmdir((m_path + ".lock").c_str());
    remove((m_path + ".lock").c_str());
    RegSetRegFilePath(m_path.c_str());
  }
  ~TempSettingsFile() {
    RegSetRegFilePath(nullptr);
    remove(m_path.c_str());
    rmdir((m_path + ".lock").c_str());
    remove((m_path + ".lock").c_str());
  }
  // Writes fail from now on (the lock file cannot be opened); reads work.
  void MakeUnwritable() {
    remove((m_path + ".lock").c_str());
    mkdir((m_path + ".lock").c_str(), 0700);
  }
  void MakeWritable() { rmdir((m_path + ".lock").c_str()); }
  std::string Contents() const { return ReadWholeFile(m_path); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// The production steps but for the providers and the formats adapter.
inline LibraryComponents PretendingComponents() {
  LibraryComponents c = TheDefaultComponents();
  c.CSPCreateAndInitialize = [] { return DWORD(0); };
  c.CSPDestroy = [] {};
  c.CSPICreateAndInitialize = [] { return DWORD(0); };
  c.CSPIDestroy = [] {};
  c.FormatsCreate = [] { return DWORD(0); };
  c.FormatsDestroy = [] {};
  return c;
}

// The library as the settings tests run it while this lives: the stand-in
// data protection, pretending providers, UI mode off. It finalises the
// library and restores all three when it goes.
class PretendingLibrary {
 public:
  PretendingLibrary() {
    SetTextProtection(FakeProtect, FakeUnprotect);
    TheComponents() = PretendingComponents();
    TheLibraryState().SetUIMode(0);
  }
  ~PretendingLibrary() {
    OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheLibraryState().SetUIMode(1);
    SetTextProtection(nullptr, nullptr);
  }
  PretendingLibrary(const PretendingLibrary&) = delete;
  PretendingLibrary& operator=(const PretendingLibrary&) = delete;
};

// Readies a test run in a child process to start the library over the
// pretending components, without UI, on the settings file of its parent.
inline void PretendOnSettingsFile(const char* pszFile) {
  SetTextProtection(FakeProtect, FakeUnprotect);
  RegSetRegFilePath(pszFile);
  TheComponents() = PretendingComponents();
  TheLibraryState().SetUIMode(0);
}

} // namespace settingstest

#endif
