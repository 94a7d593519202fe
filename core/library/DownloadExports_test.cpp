// The HTTP download exports in a started library with the real connectors,
// against a file server on 127.0.0.1 that the test starts and stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LocalServer.h"
#include "TempFolder.h"
#include "frame/OutsideLibraries.h"
#include "frame/testing/FrameTestSupport.h"
#include "library/Library.h"
#include "ovsign.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

// Must keep the wording of DownloadFile's own message, because the failure test searches the
// captured box for it.
const char kDownloadFailed[] = "Виникла помилка при завантаженні файлу за протоколом HTTP";

class DownloadExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name is a process-wide setting, so the old pointer is kept for TearDown to put
    // back.
    m_savedFile = TheOutsideLibraries().ConnectorsLibrary.pszFileName;
    m_library = std::string(OV_LIB_DIR) + "/authlink.dylib";
    // Only the raw pointer is stored here, which is why the path lives in a member and not in a
    // local string: it has to last until OVFinalize has run.
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_library.c_str();
    LibraryComponents c = settingstest::PretendingComponents();
    // The pretending components get the real formats adapter, since DownloadFile allocates the
    // caller's buffer through ThePKIFormats() and answers OV_ERROR_MEMORY without it.
    c.FormatsCreate = TheDefaultComponents().FormatsCreate;
    c.FormatsDestroy = TheDefaultComponents().FormatsDestroy;
    TheComponents() = c;
    ASSERT_TRUE(m_files.Run("mkdir served && head -c 70000 /dev/urandom > served/ca.crl"));
    TheLibraryState().SetUIMode(0);
    ASSERT_EQ(OVInitialize(), 0u);
    // Boxes are off only during the start; the failure test needs them on to capture the messages.
    TheLibraryState().SetUIMode(1);
    // Downloads read the settings: the basic groups, without a proxy.
    ASSERT_EQ(OVSetFileStoreSettings(m_files.Path("store").c_str(), FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, 3600), 0u);
    ASSERT_EQ(OVSetProxySettings(FALSE, TRUE, "", "", "", "", FALSE), 0u);
    ASSERT_EQ(OVSetTSPSettings(FALSE, "", ""), 0u);
    ASSERT_EQ(OVSetOCSPSettings(FALSE, FALSE, "", ""), 0u);
    ASSERT_EQ(OVSetLDAPSettings(FALSE, "", "", TRUE, "", ""), 0u);
  }
  void TearDown() override {
    // Finalising comes first, while the components that the library was started with are still
    // installed.
    OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_savedFile;
  }
  settingstest::TempSettingsFile m_settings{"download_exports"};
  ovtest::TempFolder m_files{"ovdownload_"};
  const char* m_savedFile = nullptr;
  std::string m_library;
};

TEST_F(DownloadExports, IntoMemoryOrIntoAFile) {
  ovtest::LocalServer server({"files", m_files.Path("served")});
  ASSERT_FALSE(server.Port().empty());
  const std::string url = server.URL("/ca.crl");
  const std::vector<uint8_t> expected = m_files.Read("served/ca.crl");
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVDownloadFileViaHTTP(url.c_str(), nullptr, &pData, &dwLength), 0u);
  EXPECT_EQ(std::vector<uint8_t>(pData, pData + dwLength), expected);
  OVFreeMemory(pData);
  pData = nullptr;
  // The 30 reaches NetHTTPGet as dwParameter, where the plain export passes 0.
  ASSERT_EQ(OVDownloadFileViaHTTPEx(url.c_str(), 30, nullptr, &pData, &dwLength), 0u);
  EXPECT_EQ(dwLength, expected.size());
  OVFreeMemory(pData);
  // A file name wins over the outputs, which stay untouched.
  pData = nullptr;
  dwLength = 7;
  const std::string file = m_files.Path("saved.crl");
  ASSERT_EQ(OVDownloadFileViaHTTP(url.c_str(), file.c_str(), &pData, &dwLength), 0u);
  EXPECT_EQ(pData, nullptr);
  EXPECT_EQ(dwLength, 7u);
  EXPECT_EQ(m_files.Read("saved.crl"), expected);
}

TEST_F(DownloadExports, FailuresAreReportedWithTheirCodes) {
  ovtest::LocalServer server({"files", m_files.Path("served")});
  ASSERT_FALSE(server.Port().empty());
  frametest::BoxCapture capture;
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  // A null URL, or no file name together with a missing output pointer, is refused with 2 before
  // any request is made.
  EXPECT_EQ(OVDownloadFileViaHTTP(nullptr, nullptr, &pData, &dwLength), 2u);
  EXPECT_EQ(OVDownloadFileViaHTTP(server.URL("/ca.crl").c_str(), nullptr, &pData, nullptr), 2u);
  // The connector's own code is passed on unchanged.
  EXPECT_EQ(OVDownloadFileViaHTTP(server.URL("/none.crl").c_str(), nullptr, &pData, &dwLength), 10u);
  ASSERT_FALSE(capture.boxes.empty());
  EXPECT_NE(capture.boxes.back().text.find(kDownloadFailed), std::string::npos);
  const std::string unwritable = m_files.Path("no/such/folder/x.crl");
  // The download succeeds and the write fails, so the code is 2 with the writing message. Null
  // outputs are accepted here because a file name is given.
  EXPECT_EQ(OVDownloadFileViaHTTP(server.URL("/ca.crl").c_str(), unwritable.c_str(), nullptr, nullptr), 2u);
  EXPECT_NE(capture.boxes.back().text.find("Виникла помилка при записі отриманого файлу"), std::string::npos);
  // None of the failures above wrote to the output pointer.
  EXPECT_EQ(pData, nullptr);
}

TEST(DownloadExportsUninitialised, AnswerOne) {
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  // The mode is process-wide and is set back to 1 below for the tests that follow.
  TheLibraryState().SetUIMode(0);
  EXPECT_EQ(OVDownloadFileViaHTTP("http://127.0.0.1:1/", nullptr, &pData, &dwLength), 1u);
  EXPECT_EQ(OVDownloadFileViaHTTPEx("http://127.0.0.1:1/", 5, nullptr, &pData, &dwLength), 1u);
  TheLibraryState().SetUIMode(1);
}

}  // namespace
