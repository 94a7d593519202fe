// The service's file panels on an Xvfb screen: a worker thread sends the
// requests, as an agent listener does, while the main thread runs the
// application's loop and a user played by xdotool answers the panels.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <string>
#include <vector>

#include "PanelkitTestSupport.h"
#include "IOVSignRPC.h"
#include "RPCRecordingService.h"
#include "RPCTestObjects.h"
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

// The shipped service library in a GUI host: Panelkit is in this process,
// so the service loads the panel library beside it and a page's panel is
// shown; the chosen path is then written and read in the page's session
// with no question (none could be answered: no box handler is installed).
TEST_F(FilePanels, TheShippedServiceShowsPanelsUnderAGUIHost) {
  const std::string lib = OV_LIB_DIR;
  void* hService = dlopen((lib + "/libovsignweb.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(hService, nullptr) << dlerror();
  using GetInterfaceProc = BOOL (*)(IOVSignRPC**);
  const auto pfnGet = reinterpret_cast<GetInterfaceProc>(dlsym(hService, "OVSignRPCGetInterface"));
  IOVSignRPC* pService = nullptr;
  ASSERT_TRUE(pfnGet != nullptr && pfnGet(&pService));
  ASSERT_TRUE(pService->Initialize());
  // A title of its own: the panels of the tests before may still be
  // there, hidden, under theirs.
  const char kShippedTitle[] = "Файл для служби";
  pnktest::WindowAnswer user(kShippedTitle, [&](const std::string&) {
    pnktest::Screenshot("panel-shipped");
    return pnktest::ClickButton(kShippedTitle, "OK") || pnktest::WaitForNoWindow(kShippedTitle);
  });
  const char kOrigin[] = "https://panels.example";
  std::string selected;
  pnktest::RunApplicationWhile([&] {
    selected = rpctest::Exchange(pService, kOrigin,
                                 "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"SelectFile\",\"params\":[false,\"shipped.p7s\",null," +
                                     Q(m_Folder) + ",null," + Q(kShippedTitle) + "],\"session_id\":null}");
  });
  ASSERT_TRUE(user.Join());
  const std::string key = "\"result\":{\"error\":{\"code\":0,";
  ASSERT_NE(selected.find(key), std::string::npos) << selected;
  const size_t at = selected.find("\"result\":\"", selected.find(key) + key.size());
  ASSERT_NE(at, std::string::npos) << selected;
  const std::string chosen = TextOf(selected.substr(at + 9, selected.find('"', at + 10) - at - 8));
  EXPECT_EQ(chosen, m_Folder + "/shipped.p7s");
  const std::string idKey = "\"session_id\":\"";
  const size_t idAt = selected.find(idKey);
  ASSERT_NE(idAt, std::string::npos) << selected;
  const std::string id = selected.substr(idAt + idKey.size(), 32);
  const std::string written = rpctest::Exchange(
      pService, kOrigin,
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"WriteFile\",\"params\":[" + Q(chosen) +
          ",{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"c2g=\"}}],\"session_id\":\"" +
          id + "\"}");
  EXPECT_NE(written.find(key), std::string::npos) << written;
  const std::string read = rpctest::Exchange(
      pService, kOrigin,
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ReadFile\",\"params\":[" + Q(chosen) + "],\"session_id\":\"" + id + "\"}");
  EXPECT_NE(read.find(key), std::string::npos) << read;
  EXPECT_NE(read.find("\"data\":\"c2g=\""), std::string::npos) << read;
  void* hPanels = dlopen((lib + "/libovsignweb_panels.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(hPanels, nullptr);
  if (hPanels != nullptr)
    dlclose(hPanels);
  pService->Finalize();
  EXPECT_EQ(pService->Release(), 0u);
  // The service stays loaded: the panel library it brought in keeps
  // GNUstep's classes, which never unload.
}

}  // namespace filepanels
