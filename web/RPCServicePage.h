#ifndef OV_WEB_RPCSERVICEPAGE_H
#define OV_WEB_RPCSERVICEPAGE_H

// One page of the service's own entry over the real core library: the
// service started, the page's session made by its first request, its
// requests in that session, and the boxes answered from a script.

#include <gtest/gtest.h>

#include <string>

#include "OVBinding.h"
#include "OVSignRPC.h"
#include "RPCRecordingService.h"
#include "RPCTestObjects.h"

namespace rpctest {

class ServicePage : public ::testing::Test {
 protected:
  explicit ServicePage(const char* pszOrigin) : m_pszOrigin(pszOrigin) {}

  // StartService: the service and the library initialised, with the
  // page's session; the boxes answered from m_questions.
  void StartService() {
    ASSERT_TRUE(OVSignRPCGetInterface(&m_pService));
    ASSERT_TRUE(m_pService->Initialize());
    m_pLibrary = OVGetInterface();
    ASSERT_NE(m_pLibrary, nullptr);
    m_session = After(Send("GetVersion", "[]", "null"), "\"session_id\":\"", "\"");
    ASSERT_EQ(m_session.size(), 32u);
    WPSetMessageBoxHandler(&Boxes::Answer, &m_questions);
  }
  void TearDown() override {
    WPSetMessageBoxHandler(nullptr, nullptr);
    if (m_pService != nullptr) {
      m_pService->Finalize();
      m_pService->Release();
    }
  }

  std::string Send(const std::string& method, const std::string& params, const std::string& session) {
    return Exchange(m_pService, m_pszOrigin,
                    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params +
                        ",\"session_id\":" + session + "}");
  }
  std::string InSession(const std::string& method, const std::string& params) {
    return Send(method, params, "\"" + m_session + "\"");
  }

  const char* m_pszOrigin;
  IOVSignRPC* m_pService = nullptr;
  const OV_INTERFACE* m_pLibrary = nullptr;
  std::string m_session;
  Boxes m_questions;
};

}  // namespace rpctest

#endif
