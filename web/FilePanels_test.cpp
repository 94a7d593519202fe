// The service's file panels on an Xvfb screen: a worker thread sends the
// requests, as an agent listener does, while the main thread runs the
// application's loop and a user played by xdotool answers the panels.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <string>
#include <vector>

#include "PanelkitTestSupport.h"
#include "RPCRecordingService.h"
#include "TempFolder.h"

namespace filepanels {

using rpctest::Handler;
using rpctest::RecordingService;

const char kTitle[] = "Оберіть файл для підпису";
const char kFolderName[] = "Документи з пробілом";

std::string Q(const std::string& text) {
  return "\"" + text + "\"";
}

// The text of a JSON string result: its quotes dropped, "\/" and "\uXXXX"
// (a character of the Basic Multilingual Plane) undone.
std::string TextOf(const std::string& json) {
  if (json.size() < 2 || json.front() != '"')
    return "<" + json + ">";
  std::string out;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      out += json[i];
    } else if (json[i + 1] == 'u' && i + 5 < json.size()) {
      const unsigned c = static_cast<unsigned>(std::stoul(json.substr(i + 2, 4), nullptr, 16));
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
      i += 5;
    } else {
      out += json[++i];
    }
  }
  return out;
}

// A scratch folder in the build tree: a panel lists every folder above the
// one it opens in, and the system's temporary folder may hold thousands.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string tmpl = std::string(OV_PANELS_TEST_DIR) + "/panels_XXXXXX";
    mkdir(OV_PANELS_TEST_DIR, 0700);
    if (mkdtemp(&tmpl[0]) != nullptr)
      m_dir = tmpl;
  }
  ~ScratchFolder() {
    if (!m_dir.empty())
      ovtest::RunQuiet("rm -rf '" + m_dir + "'");
  }
  const std::string& Dir() const { return m_dir; }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  std::vector<uint8_t> Read(const std::string& name) const { return ovtest::ReadFile(Path(name)); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const { ovtest::WriteFile(Path(name), bytes); }

 private:
  std::string m_dir;
};

class FilePanels : public RecordingService {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pnktest::StartApplication()) << "no display"; }
  void SetUp() override {
    RecordingService::SetUp();
    ASSERT_FALSE(m_Dir.Dir().empty());
    ASSERT_EQ(mkdir(m_Folder.c_str(), 0700), 0);
  }
  // Select runs the method on a worker while the main thread runs the loop.
  Outcome Select(Handler handler, const std::string& params) {
    Outcome outcome{~0u, ""};
    pnktest::RunApplicationWhile([&] { outcome = Run(m_SessionA.get(), params, handler); });
    return outcome;
  }
  Outcome Call(Handler handler, const std::string& params) { return Run(m_SessionA.get(), params, handler); }
  // The page was refused the whole file system: from here on only what the
  // user picks, or allows one by one, is reached.
  void RefuseAll() {
    m_Boxes.answers = {IDNO, IDNO};
    EXPECT_FALSE(m_SessionA->CheckFileAccess(m_Dir.Path("elsewhere").c_str(), RPC_PATH_FILE));
    ASSERT_EQ(m_SessionA->GetPermissionState(), UINT(kRPCPermissionRefused));
    m_Boxes.texts.clear();
  }

  ScratchFolder m_Dir;
  const std::string m_Folder = m_Dir.Path(kFolderName);
};

// A user who types `text` into the panel and presses `key`, after its
// screenshot.
bool Answer(const std::string&, const std::string& shot, const std::string& text, const std::string& key) {
  pnktest::Screenshot(shot);
  return pnktest::TypeInto(kTitle, text, key) && pnktest::WaitForNoWindow(kTitle);
}

// The user types the file's name in the folder the panel opens in, a
// folder named outside ASCII, with spaces; the path comes back whole.
TEST_F(FilePanels, TheOpenPanelGivesTheTypedPath) {
  m_Dir.Write(std::string(kFolderName) + "/signed file.txt", {'t'});
  m_Dir.Write(std::string(kFolderName) + "/other.txt", {'x'});
  pnktest::WindowAnswer user(kTitle, [&](const std::string& window) {
    return Answer(window, "panel-open", "signed file.txt", "Return");
  });
  const Outcome chosen = Select(&OVSignRPC::OnSelectFile,
                                "[true,\"\",\"Тексти|*.txt\"," + Q(m_Folder) + ",\"Файл для підпису\"," + Q(kTitle) + "]");
  ASSERT_TRUE(user.Join());
  EXPECT_EQ(chosen.dwCode, 0u);
  EXPECT_EQ(TextOf(chosen.result), m_Folder + "/signed file.txt");
}

// The save panel proposes the bare name; the user takes it. The full path
// comes back and is then written and read without a question, by the same
// bytes the file system names the folder with, while the file beside it
// still asks.
TEST_F(FilePanels, TheSavePanelProposesTheBareNameAndTheChosenPathNeedsNoQuestion) {
  m_Dir.Write(std::string(kFolderName) + "/other.txt", {'x'});
  RefuseAll();
  pnktest::WindowAnswer user(kTitle, [&](const std::string&) {
    pnktest::Screenshot("panel-save");
    return pnktest::ClickButton(kTitle, "OK") || pnktest::WaitForNoWindow(kTitle);
  });
  const Outcome chosen =
      Select(&OVSignRPC::OnSelectFile, "[false,\"звіт.p7s\",null," + Q(m_Folder) + ",null," + Q(kTitle) + "]");
  ASSERT_TRUE(user.Join());
  EXPECT_EQ(chosen.dwCode, 0u);
  const std::string path = m_Folder + "/звіт.p7s";
  EXPECT_EQ(TextOf(chosen.result), path);
  EXPECT_EQ(Call(&OVSignRPC::OnWriteFile,
                 "[" + Q(path) + ",{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"AQI=\"}}]")
                .dwCode,
            0u);
  const Outcome read = Call(&OVSignRPC::OnReadFile, "[" + Q(path) + "]");
  EXPECT_EQ(read.dwCode, 0u);
  EXPECT_NE(read.result.find("\"AQI=\""), std::string::npos) << read.result;
  EXPECT_TRUE(m_Boxes.texts.empty());
  EXPECT_TRUE(m_Dir.Read(std::string(kFolderName) + "/звіт.p7s") == (std::vector<uint8_t>{1, 2}));
  m_Boxes.answers = {IDNO};
  EXPECT_EQ(Call(&OVSignRPC::OnReadFile, "[" + Q(m_Folder + "/other.txt") + "]").dwCode, 2u);
  EXPECT_EQ(m_Boxes.texts.size(), 1u);
}

// A cancel is no failure: the empty path comes back and allows nothing.
TEST_F(FilePanels, ACancelledPanelGivesTheEmptyPath) {
  struct Row {
    const char* what;
    Handler handler;
    std::string params;
  } rows[] = {
      {"open", &OVSignRPC::OnSelectFile, "[true,\"\",null," + Q(m_Folder) + ",null," + Q(kTitle) + "]"},
      {"save", &OVSignRPC::OnSelectFile, "[false,\"a.txt\",null," + Q(m_Folder) + ",null," + Q(kTitle) + "]"},
      {"folder", &OVSignRPC::OnSelectFolder, "[" + Q(m_Folder) + ",null," + Q(kTitle) + "]"},
  };
  RefuseAll();
  for (const Row& row : rows) {
    pnktest::WindowAnswer user(kTitle, [&](const std::string&) {
      pnktest::Screenshot(std::string("panel-cancel-") + row.what);
      // The panel may close only after the click's wait for it.
      return pnktest::ClickButton(kTitle, "Cancel") || pnktest::WaitForNoWindow(kTitle);
    });
    const Outcome chosen = Select(row.handler, row.params);
    ASSERT_TRUE(user.Join()) << row.what;
    EXPECT_EQ(chosen.dwCode, 0u) << row.what;
    EXPECT_EQ(chosen.result, "\"\"") << row.what;
  }
  EXPECT_TRUE(m_Boxes.texts.empty());
}

}  // namespace filepanels
