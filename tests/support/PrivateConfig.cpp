// Every test process keeps its settings in a folder of its own: ctest runs
// tests in parallel processes, and the default settings file is one per
// user, so started libraries would otherwise read each other's settings.
// Child processes inherit the folder; only the process that made it
// removes it.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

std::string g_dir;
pid_t g_owner = 0;

void RemovePrivateConfig() {
  if (getpid() != g_owner)
    return;
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

const bool s_bPrivateConfig = [] {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/ovtest-config-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr)
    return false;
  g_dir = pattern;
  g_owner = getpid();
  setenv("XDG_CONFIG_HOME", g_dir.c_str(), 1);
  atexit(RemovePrivateConfig);
  return true;
}();

}  // namespace
