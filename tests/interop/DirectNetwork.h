#ifndef OVSIGN_TESTS_DIRECTNETWORK_H
#define OVSIGN_TESTS_DIRECTNETWORK_H
// The network facade over the built authlink, online, without a proxy and
// with a 15 s bound, for tests that fetch from servers on 127.0.0.1. Stop
// puts back the library name and the facade's entries it replaced.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "certificates/NetFacade.h"
#include "frame/OutsideLibraries.h"

namespace nettest {

class DirectNetwork {
 public:
  ::testing::AssertionResult Start() {
    m_savedNet = TheNetEnvironment();
    m_savedLibrary = TheOutsideLibraries().ConnectorsLibrary.pszFileName;
    m_library = std::string(OV_LIB_DIR) + "/authlink.dylib";
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_library.c_str();
    m_started = true;
    NetEnvironment& net = TheNetEnvironment();
    net.LoadSettings = [](BOOL) -> DWORD { return 0; };
    net.IsOffline = []() -> BOOL { return FALSE; };
    net.GetProxySettingsInUse = [](ProxySettings* p) -> BOOL {
      memset(p, 0, sizeof(*p));
      return TRUE;
    };
    if (NetInitialize(FALSE, 65001) != 0)
      return ::testing::AssertionFailure() << "the network facade did not start";
    if (NetSetConnectionsTimeout(15) != 0)
      return ::testing::AssertionFailure() << "the time-out was refused";
    return ::testing::AssertionSuccess();
  }
  void Stop() {
    if (!m_started)
      return;
    m_started = false;
    NetFinalize();
    TheNetEnvironment() = m_savedNet;
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_savedLibrary;
  }

 private:
  bool m_started = false;
  NetEnvironment m_savedNet{};
  const char* m_savedLibrary = nullptr;
  std::string m_library;
};

}  // namespace nettest

#endif
