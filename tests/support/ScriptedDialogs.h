#pragma once
// The headless dialog library's settings for one test: its log goes to a
// file of the test's folder, script and version are cleared on both ends,
// and what it logged is read back line by line.

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace ovtest {

class ScriptedDialogs {
 public:
  explicit ScriptedDialogs(const TempFolder& folder) : m_log(folder.Path("authui.log")) {
    Clear();
    setenv("OV_AUTHUI_LOG", m_log.c_str(), 1);
  }
  ~ScriptedDialogs() {
    Clear();
    unsetenv("OV_AUTHUI_LOG");
  }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // The answers the dialogs give (null: none, every dialog is refused).
  static void Answer(const char* pszAnswers) {
    if (pszAnswers != nullptr)
      setenv("OV_AUTHUI_ANSWERS", pszAnswers, 1);
    else
      unsetenv("OV_AUTHUI_ANSWERS");
  }
  // The lines logged since the last call (those starting with the prefix,
  // when given); the log starts again empty.
  std::vector<std::string> Log(const char* pszPrefix = nullptr) {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
      if (pszPrefix == nullptr || line.rfind(pszPrefix, 0) == 0)
        lines.push_back(line);
    remove(m_log.c_str());
    return lines;
  }

 private:
  static void Clear() {
    unsetenv("OV_AUTHUI_SCRIPT");
    unsetenv("OV_AUTHUI_ANSWERS");
    unsetenv("OV_AUTHUI_VERSION");
  }
  std::string m_log;
};

}  // namespace ovtest
