#ifndef OVSIGN_SETTINGS_EVENTSLOGTESTSUPPORT_H
#define OVSIGN_SETTINGS_EVENTSLOGTESTSUPPORT_H

// The system-log lines the library writes while a capture lives, with the
// Log settings' "System" on meanwhile (both put back after).

#include <string>
#include <vector>

#include "frame/testing/FrameTestSupport.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace settingstest {

class EventsLogCapture {
 public:
  EventsLogCapture() : m_saved(TheSettingsCaches().Log) {
    s_pLive = this;
    TheSettingsCaches().Log.bSystem = 1;
    m_savedWriter = SetSystemLogWriter(&Write);
  }
  ~EventsLogCapture() {
    SetSystemLogWriter(m_savedWriter);
    TheSettingsCaches().Log = m_saved;
    s_pLive = nullptr;
  }
  EventsLogCapture(const EventsLogCapture&) = delete;
  EventsLogCapture& operator=(const EventsLogCapture&) = delete;

  // Whether a line holds the UTF-8 text, in whichever encoding the log
  // writes (UTF-8 or Windows-1251).
  bool Holds(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos || frametest::FromCp1251(line.c_str()).find(text) != std::string::npos)
        return true;
    return false;
  }
  std::vector<std::string> lines;

 private:
  static void Write(const char*, int, const char* pszText) {
    if (s_pLive != nullptr)
      s_pLive->lines.push_back(pszText != nullptr ? pszText : "");
  }
  static inline EventsLogCapture* s_pLive = nullptr;
  LogSettings m_saved;
  SystemLogWriter m_savedWriter = nullptr;
};

}  // namespace settingstest

#endif
