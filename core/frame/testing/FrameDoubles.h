#ifndef OVSIGN_FRAME_FRAMEDOUBLES_H
#define OVSIGN_FRAME_FRAMEDOUBLES_H

// The frame's tests bind the doubles of testlibs/ in place of the outside
// libraries and read what they recorded.

#include <stdlib.h>

#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "frame/GUILibrary.h"
#include "frame/OutsideLibraries.h"
#include "keys/KeyMediaStartup.h"

namespace frametest {

inline std::string DoublePath(const char* pszSubdir, const char* pszFile) {
  return std::string(FRAME_DOUBLES_DIR) + pszSubdir + "/" + pszFile;
}

// Points every loader at the doubles while it lives; the log starts empty.
class DoubleBinding {
 public:
  DoubleBinding() {
    m_log = ::testing::TempDir() + "frame_doubles_" + std::to_string(GetCurrentProcessId()) + ".log";
    remove(m_log.c_str());
    setenv("OV_FRAME_TEST_LOG", m_log.c_str(), 1);
    unsetenv("OV_FRAME_TEST_FAIL");
    Bind(TheOutsideLibraries().PKILibrary, "", "asnforms.dylib");
    Bind(TheOutsideLibraries().XMLLibrary, "", "ovdsig.dylib");
    Bind(TheOutsideLibraries().ConnectorsLibrary, "", "authlink.dylib");
    Bind(TheOutsideLibraries().LDAPLibrary, "", "dirclient.dylib");
    Bind(TheOutsideLibraries().KeyMediaLibrary, "", "tokenio.dylib");
    Bind(TheOutsideLibraries().GUILibrary, "", "authui.dylib");
  }
  ~DoubleBinding() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
      it->first->pszFileName = it->second;
    unsetenv("OV_FRAME_TEST_LOG");
    unsetenv("OV_FRAME_TEST_FAIL");
    remove(m_log.c_str());
  }
  void Bind(OutsideLibrary& lib, const char* pszSubdir, const char* pszFile) {
    m_paths.push_back(DoublePath(pszSubdir, pszFile));
    m_saved.push_back({&lib, lib.pszFileName});
    lib.pszFileName = m_paths.back().c_str();
  }
  void Fail(const char* pszEntries) { setenv("OV_FRAME_TEST_FAIL", pszEntries, 1); }
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  void ClearLog() { remove(m_log.c_str()); }

 private:
  std::string m_log;
  std::vector<std::pair<OutsideLibrary*, const char*>> m_saved;
  // A list keeps the bound paths where the loaders point.
  std::list<std::string> m_paths;
};

} // namespace frametest

#endif
