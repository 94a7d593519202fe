// Every test process keeps its settings in a folder of its own: ctest runs
// tests in parallel processes, and the default settings file is one per
// user, so started libraries would otherwise read each other's settings.
// Child processes inherit the folder; only the process that made it
// removes it. The events log of a test program linked with the library goes
// to a file there too (named by OV_TEST_SYSTEM_LOG), not to the machine's
// system log.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// The library's system-log hook, present only in programs linked with it.
typedef void (*SystemLogWriter)(const char* pszSource, int nPriority, const char* pszText);
SystemLogWriter SetSystemLogWriter(SystemLogWriter pfnWriter) __attribute__((weak));

namespace {

std::string g_dir;
pid_t g_owner = 0;

void RemovePrivateConfig() {
  if (getpid() != g_owner)
    return;
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

void WriteTestSystemLog(const char* pszSource, int nPriority, const char* pszText) {
  const char* pszFile = getenv("OV_TEST_SYSTEM_LOG");
  FILE* f = pszFile != nullptr ? fopen(pszFile, "a") : nullptr;
  if (f == nullptr)
    return;
  fprintf(f, "%s[%d] <%d> %s\n", pszSource, int(getpid()), nPriority, pszText);
  fclose(f);
}

const bool s_bPrivateConfig = [] {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/ovtest-config-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr)
    return false;
  g_dir = pattern;
  g_owner = getpid();
  setenv("XDG_CONFIG_HOME", g_dir.c_str(), 1);
  setenv("OV_TEST_SYSTEM_LOG", (g_dir + "/system.log").c_str(), 1);
  if (SetSystemLogWriter != nullptr)
    SetSystemLogWriter(WriteTestSystemLog);
  atexit(RemovePrivateConfig);
  return true;
}();

}  // namespace
