/*
 * Checks what an event leaves behind: the text and priority of its system-log entry, and the bytes
 * of its UDP record. The fixture swaps in a writer that stores entries in g_Entries and empties
 * the cached Log settings, so a test switches on the sinks it needs; Receiver plays the log server
 * on the loopback address. Tests then call WriteEventsLog, a library loader or the start-up code
 * and compare what arrived. The writer, settings and encoding are shared by the process, so
 * TearDown puts them back. The last test stays outside the fixture to reach the default writer.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "LibraryLoading.h"
#include "documents/DocumentLibrariesStartup.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/testing/FrameDoubles.h"
#include "frame/testing/FrameTestSupport.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

// One call of the system-log writer, kept as copies so that it outlives the buffers the log built
// its text in.
struct Entry {
  std::string source;
  int priority;
  std::string text;
};
std::vector<Entry> g_Entries;

void CaptureWriter(const char* pszSource, int nPriority, const char* pszText) {
  g_Entries.push_back({pszSource, nPriority, pszText});
}

// A UDP receiver on 127.0.0.1 with a port of its own.
class Receiver {
 public:
  // Binding with port 0 lets the system choose a free port, and getsockname then reads back which
  // one it was; parallel test runs therefore do not collide.
  Receiver() {
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = std::to_string(ntohs(a.sin_port));
    // A record that never comes fails its test after five seconds instead of hanging it.
    timeval tv = {5, 0};
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~Receiver() { close(m_socket); }
  // The next datagram, empty when none came (non-blocking when bWait is off).
  std::vector<BYTE> Next(bool bWait = true) {
    // The buffer is larger than a record of 1576 bytes, so a datagram that is too long shows up in
    // the size check rather than being cut to fit.
    std::vector<BYTE> buffer(4096);
    ssize_t n = recv(m_socket, buffer.data(), buffer.size(), bWait ? 0 : MSG_DONTWAIT);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
  }
  const std::string& Port() const { return m_port; }

 private:
  int m_socket;
  std::string m_port;
};

// Reads a field in the machine's own byte order. The offset is not checked, so the tests assert
// the record's size first.
uint32_t U32(const std::vector<BYTE>& r, size_t offset) {
  uint32_t v;
  memcpy(&v, &r[offset], 4);
  return v;
}

class EventsLog : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Entries.clear();
    m_savedWriter = SetSystemLogWriter(CaptureWriter);
    m_saved = TheSettingsCaches().Log;
    m_savedEncoding = TheLibraryState().LogEncoding();
    TheSettingsCaches().Log = {};
    // 65001 is the UTF-8 code page: entries can then be compared directly with the literals in
    // this source.
    TheLibraryState().SetLogEncoding(65001);
  }
  void TearDown() override {
    SetSystemLogWriter(m_savedWriter);
    TheSettingsCaches().Log = m_saved;
    TheLibraryState().SetLogEncoding(m_savedEncoding);
  }
  // Turns the UDP sink on and points it at the receiver; the system log stays as the test set it.
  void ReportTo(const Receiver& r) {
    TheSettingsCaches().Log.bReportAgent = 1;
    strcpy(TheSettingsCaches().Log.Server.szAddress, "127.0.0.1");
    strcpy(TheSettingsCaches().Log.Server.szPort, r.Port().c_str());
  }
  // The start of an entry's text, built from the current process and thread ids, so the event has
  // to be written on the thread that compares it.
  std::string Prefix() const {
    return "Ід. процесу - " + std::to_string(GetCurrentProcessId()) + ", ід. потоку - " +
           std::to_string(GetCurrentThreadId()) + ". ";
  }
  LogSettings m_saved;
  SystemLogWriter m_savedWriter = nullptr;
  DWORD m_savedEncoding;
};

// Owners and information go in as Windows-1251 and come out in the encoding set for the log. Code
// 0 gives a notice that ends in success; another code gives an error with its description, and the
// owner is then left out.
TEST_F(EventsLog, SystemLogTexts) {
  TheSettingsCaches().Log.bSystem = 1;
  std::string owner = ToCodePage1251("Іваненко");
  WriteEventsLog(4, 0, owner.c_str(), "", TRUE);
  WriteEventsLog(3, 2, owner.c_str(), "", TRUE);
  // Kind 13 has no name of its own, and the line break in the information turns into a space,
  // which keeps the entry on one line.
  WriteEventsLog(13, 0, "", ToCodePage1251("рядок\nдругий").c_str(), TRUE);
  TheLibraryState().SetLogEncoding(0);  // the 8-bit text as it stands
  WriteEventsLog(1, 0, "", "", TRUE);
  ASSERT_EQ(g_Entries.size(), 4u);
  EXPECT_EQ(g_Entries[0].source, "Бібліотека підпису");
  EXPECT_EQ(g_Entries[0].priority, LOG_NOTICE);
  EXPECT_EQ(g_Entries[0].text, Prefix() + "Підпис даних. Власник: Іваненко. Виконано успішно");
  EXPECT_EQ(g_Entries[1].priority, LOG_ERR);
  EXPECT_EQ(g_Entries[1].text, Prefix() + "Зчитування особистого ключа. Під час виконання виникла помилка. "
                                          "Опис помилки: Невірний параметр");
  EXPECT_EQ(g_Entries[2].text, Prefix() + "Невизначена. Додаткова інформація: рядок другий. Виконано успішно");
  EXPECT_EQ(frametest::FromCp1251(g_Entries[3].text.c_str()), Prefix() + "Ініціалізація. Виконано успішно");
  // An event type that is none of the three OV_EVENTLOG values is refused.
  EXPECT_FALSE(WriteSystemLog("s", "t", 0x1234, 0));
}

TEST_F(EventsLog, UdpRecordLayout) {
  Receiver receiver;
  ReportTo(receiver);
  SYSTEMTIME before;
  // Only the year is compared later, since the finer fields may move on before the record is
  // built.
  GetLocalTime(&before);
  std::string owner(1000, 'o');
  WriteEventsLog(5, 35, owner.c_str(), "info", TRUE);
  std::vector<BYTE> r = receiver.Next();
  ASSERT_EQ(r.size(), 1576u);
  // The offsets add up as 4 bytes of level, 16 of time, four 4-byte numbers from 20 to 35, then
  // two texts of 768 bytes and a NUL each: 36 + 769 = 805 and 805 + 769 = 1574, with two zero
  // bytes up to 1576.
  EXPECT_EQ(U32(r, 0), 3u);
  uint16_t year;
  memcpy(&year, &r[4], 2);
  EXPECT_EQ(year, before.wYear);
  EXPECT_EQ(U32(r, 20), 0u);
  EXPECT_EQ(U32(r, 24), 5u);
  EXPECT_EQ(U32(r, 28), 35u);
  EXPECT_EQ(U32(r, 32), 0u);
  // The owner is cut to 768 bytes; its field ends in a NUL.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[36])), std::string(768, 'o'));
  EXPECT_EQ(r[804], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(&r[805]), "info");
  EXPECT_EQ(r[1573] | r[1574] | r[1575], 0);
  EXPECT_TRUE(IsEventsLogRecordValid(r.data()));

  // Success is level 1; kind 13 cannot be sent.
  WriteEventsLog(2, 0, "", "", TRUE);
  r = receiver.Next();
  ASSERT_EQ(r.size(), 1576u);
  EXPECT_EQ(U32(r, 0), 1u);
  WriteEventsLog(13, 0, "", "", TRUE);
  // No datagram is expected here, so the call does not wait out the receive timeout.
  EXPECT_TRUE(receiver.Next(false).empty());
  EXPECT_TRUE(g_Entries.empty());  // System off
}

TEST_F(EventsLog, OnlyErrorsSuppressesSuccesses) {
  Receiver receiver;
  ReportTo(receiver);
  TheSettingsCaches().Log.bSystem = 1;
  TheSettingsCaches().Log.bOnlyErrors = 1;
  // The success goes first: were it sent, it would be the first datagram read and its code would
  // be 0, not 34.
  WriteEventsLog(4, 0, "", "", TRUE);
  WriteEventsLog(4, 34, "", "", TRUE);
  std::vector<BYTE> r = receiver.Next();
  ASSERT_EQ(r.size(), 1576u);
  EXPECT_EQ(U32(r, 28), 34u);
  EXPECT_TRUE(receiver.Next(false).empty());
  ASSERT_EQ(g_Entries.size(), 1u);
  EXPECT_EQ(g_Entries[0].priority, LOG_ERR);
}

TEST_F(EventsLog, RecordChecksAndObject) {
  BYTE record[1576];
  // Each refused call breaks one limit: level 4, flag 2, code 65536. The accepted one sits on the
  // edge with code 65535, and its null texts count as empty.
  EXPECT_FALSE(BuildEventsLogRecord(4, 0, 1, 0, 0, "", "", record));
  EXPECT_FALSE(BuildEventsLogRecord(1, 2, 1, 0, 0, "", "", record));
  EXPECT_FALSE(BuildEventsLogRecord(1, 0, 1, 65536, 0, "", "", record));
  ASSERT_TRUE(BuildEventsLogRecord(1, 0, 12, 65535, 0, nullptr, nullptr, record));
  EXPECT_TRUE(IsEventsLogRecordValid(record));
  // Byte 804 is the last of the owner's field and has to be NUL for the record to be valid.
  record[804] = 'x';
  EXPECT_FALSE(IsEventsLogRecordValid(record));
  // Six Cyrillic letters take 12 bytes in UTF-8 and a NUL, far more than the 4 offered.
  char out[4] = "abc";
  EXPECT_FALSE(ConvertCodePage(ToCodePage1251("довгий").c_str(), 1251, out, sizeof(out), 65001));

  // The object has to come from new, because Release deletes it and its destructor is private.
  ICAEventsLog* pLog = new CAEventsLog();
  EXPECT_EQ(pLog->GetVersion(), 5u);
  EXPECT_TRUE(pLog->RegisterSource());
  char owner[16] = "x";
  void* pCertificate = nullptr;
  EXPECT_FALSE(pLog->GetCertificateOwner(nullptr, &pCertificate, owner));
  EXPECT_STREQ(owner, "");
  TheSettingsCaches().Log.bSystem = 1;
  EXPECT_TRUE(pLog->WriteEvent(6, 0, "", ""));
  EXPECT_EQ(g_Entries.size(), 1u);
  pLog->Release();
}

// A library that does not load, or lacks an entry point it needs, is named
// in the events log with the loader's reason, as an initialisation error;
// the loaders' result codes stay as they were.
TEST_F(EventsLog, LoaderFailuresNameTheFileAndTheReason) {
  TheSettingsCaches().Log = LogSettings{};
  TheSettingsCaches().Log.bSystem = 1;
  // This call installs the sink through which the loaders report; without it the failures below
  // would leave no entries.
  RegisterEventsSource("x");
  frametest::DoubleBinding doubles;
  doubles.Bind(TheOutsideLibraries().PKILibrary, "/none", "asnforms.dylib");
  EXPECT_EQ(LoadPKILibrary(), 5u);
  doubles.Bind(TheOutsideLibraries().PKILibrary, "/partial", "asnforms.dylib");
  EXPECT_EQ(LoadPKILibrary(), 5u);
  doubles.Bind(TheOutsideLibraries().ConnectorsLibrary, "", "asnforms.dylib");
  EXPECT_FALSE(LoadConnectorsLibrary());
  const std::string none = frametest::DoublePath("/none", "asnforms.dylib");
  const std::string partial = frametest::DoublePath("/partial", "asnforms.dylib");
  const std::string plain = frametest::DoublePath("", "asnforms.dylib");
  const std::string expected[] = {
      "Бібліотеку " + none + " не завантажено: libasnforms.so or asnforms.so not found in " + FRAME_DOUBLES_DIR +
          "/none",
      "Бібліотеку " + partial + " не завантажено: no entry point PKIGetInterface",
      "Бібліотеку " + plain + " не завантажено: no entry point CAConnectorsGetInterface",
  };
  ASSERT_EQ(g_Entries.size(), std::size(expected));
  for (size_t i = 0; i < g_Entries.size(); ++i) {
    EXPECT_EQ(g_Entries[i].priority, LOG_ERR);
    const std::string& text = g_Entries[i].text;  // the fixture logs UTF-8
    EXPECT_NE(text.find(". Ініціалізація. Під час виконання виникла помилка. Опис помилки: " + expected[i]),
              std::string::npos)
        << text;
  }
  // TearDown does not remove the sink, so the test does it itself and later tests start without
  // it.
  ov::SetLibraryFailureSink(nullptr);
}

// The XML library without its entry point is no news at every start (the
// library goes on without it): an XML operation that needs it logs why.
TEST_F(EventsLog, AMissingXMLEntryPointIsLoggedWhenAnXMLOperationAsks) {
  TheSettingsCaches().Log = LogSettings{};
  TheSettingsCaches().Log.bSystem = 1;
  RegisterEventsSource("x");
  frametest::DoubleBinding doubles;
  doubles.Bind(TheOutsideLibraries().XMLLibrary, "", "asnforms.dylib");
  EXPECT_EQ(XMLLibraryInitialize(), 65534u);
  EXPECT_TRUE(g_Entries.empty()) << g_Entries[0].text;
  // Starts as a non-null value so that the check for null proves the failing call cleared it.
  void* pXML = &pXML;
  EXPECT_EQ(XMLLibraryForOperation(&pXML), 1u);
  EXPECT_EQ(pXML, nullptr);
  ASSERT_EQ(g_Entries.size(), 1u);
  EXPECT_NE(g_Entries[0].text.find("Бібліотеку " + frametest::DoublePath("", "asnforms.dylib") +
                                   " не завантажено: no entry point XMLGetInterface"),
            std::string::npos)
      << g_Entries[0].text;
  // With its entry point it is handed out, and nothing is logged.
  g_Entries.clear();
  doubles.Bind(TheOutsideLibraries().XMLLibrary, "", "ovdsig.dylib");
  ASSERT_EQ(XMLLibraryInitialize(), 0u);
  EXPECT_EQ(XMLLibraryForOperation(&pXML), 0u);
  EXPECT_NE(pXML, nullptr);
  XMLLibraryFinalize();
  EXPECT_TRUE(g_Entries.empty());
  ov::SetLibraryFailureSink(nullptr);
}

// A first start, with nothing stored yet, is a successful start (the
// settings service's 4 only means incomplete settings), and its entry says
// so.
TEST_F(EventsLog, FirstStartIsLoggedAsASuccess) {
  settingstest::TempSettingsFile settings("first_start");
  settingstest::PretendingLibrary library;
  ASSERT_EQ(OVInitialize(), 0u);
  // Confirms that this really was a start without stored settings, the case the test is about.
  EXPECT_TRUE(OVDoesNeedSetSettings());
  OVFinalize();
  std::vector<std::string> starts;
  // (Libraries that did not load have entries of their own.)
  for (const Entry& e : g_Entries)
    if (e.text.find("Ініціалізація") != std::string::npos && e.text.find("Бібліотеку ") == std::string::npos)
      starts.push_back(e.text);
  ASSERT_EQ(starts.size(), 1u);
  // Cutting off the ids and comparing to the end of the text also proves that no error description
  // follows.
  EXPECT_EQ(starts[0].substr(starts[0].find("Ініціалізація")), "Ініціалізація. Виконано успішно") << starts[0];
}

// A test program's events go to a file of its process, never to the
// machine's system log.
TEST(TestProcessEventsLog, GoesToTheProcessFile) {
  const char* pszFile = getenv("OV_TEST_SYSTEM_LOG");
  ASSERT_NE(pszFile, nullptr);
  // An old file would put another entry on the first line, the only one read below.
  remove(pszFile);
  ASSERT_TRUE(WriteSystemLog("ovtest", "an event of the tests", OV_EVENTLOG_WARNING, 0));
  FILE* f = fopen(pszFile, "r");
  ASSERT_NE(f, nullptr);
  char line[512] = "";
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  EXPECT_NE(strstr(line, "an event of the tests"), nullptr) << line;
}

} // namespace
