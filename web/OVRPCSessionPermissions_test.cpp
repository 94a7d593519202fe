/*
 * Drives the session's permission questions with scripted message boxes and real files, folders
 * and links in a temporary folder. A Boxes object is installed as the message box handler; it
 * records what each box showed and plays back the next answer, so a test can check the verdict,
 * the state left behind and the number of boxes. The handler keeps a bare pointer to that object,
 * so it has to be removed before the object goes away.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "OVRPCSession.h"
#include "RPCQuestions.h"
#include "TempFolder.h"

namespace {

const wchar_t kCaption[] = L"Велмор Орвел-1. Web-бібліотека підпису";
const wchar_t kWholeQuestion[] = L"Web-сайт запитує повний дозвіл на доступ до файлової системи. Дозволити?";
const char kSessionId[] = "0123456789ABCDEF0123456789ABCDEF";
const char kOrigin[] = "https://a.example";

// The boxes a handler was shown, answered from a script (0 once it runs
// out: a handler that fails).
struct Boxes {
  std::deque<int> answers;
  std::vector<std::wstring> texts;
  std::vector<UINT> styles;
  std::vector<std::wstring> captions;

  // The box is recorded before the script is consulted, so one that fails with 0 still counts as
  // shown. The context is the Boxes object given when the handler was installed.
  static int Answer(LPCWSTR text, LPCWSTR caption, UINT type, void* context) {
    auto* self = static_cast<Boxes*>(context);
    self->texts.emplace_back(text);
    self->captions.emplace_back(caption);
    self->styles.push_back(type);
    if (self->answers.empty())
      return 0;
    const int answer = self->answers.front();
    self->answers.pop_front();
    return answer;
  }
};

std::wstring PathQuestion(const wchar_t* mode, const std::string& path) {
  // The path is widened byte by byte, which is right only for ASCII paths.
  return std::wstring(L"Web-сайт запитує дозвіл на доступ до ") + mode + L" " + std::wstring(path.begin(), path.end()) +
         L". Дозволити?";
}

class SessionPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without an id this would be the default session, which refuses every path without asking.
    m_session.SetId(kSessionId);
    ASSERT_EQ(mkdir(Path("allowed").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("outside").c_str(), 0700), 0);
    ovtest::WriteFile(Path("outside/secret.txt"), {'s'});
    ovtest::WriteFile(Path("allowed/mine.txt"), {'m'});
  }
  // m_boxes dies with the fixture, so the handler must not outlive the test, even one that an
  // assertion ended early.
  void TearDown() override { WPSetMessageBoxHandler(nullptr, nullptr); }

  void Install(std::deque<int> answers) {
    // Only the answers are replaced; the boxes recorded so far stay until a test clears them.
    m_boxes.answers = std::move(answers);
    WPSetMessageBoxHandler(&Boxes::Answer, &m_boxes);
  }
  // The session after a No to the whole file system, the box forgotten.
  void RefuseWholeFileSystem() {
    // The single No answers the whole-file-system question. The path question that follows finds
    // the script empty and gets 0, so no path is stored.
    Install({IDNO});
    m_session.CheckFileAccess(Path("allowed/mine.txt").c_str(), RPC_PATH_FILE);
    ASSERT_EQ(m_session.GetPermissionState(), UINT(kRPCPermissionRefused));
    m_boxes.texts.clear();
    m_boxes.styles.clear();
    m_boxes.captions.clear();
  }
  std::string Path(const std::string& name) const { return m_dir.Path(name); }

  ovtest::TempFolder m_dir;
  OVRPCSession m_session{kOrigin};
  Boxes m_boxes;
};

TEST_F(SessionPermissions, OnlyAYesGrantsAndAFailedBoxStoresNothing) {
  struct Row {
    const char* name;
    bool handler;
    std::deque<int> answers;  // whole file system, then the one path
    bool allowed;
    UINT state;
    int stored;
    size_t boxes;
  };
  // A Yes to the whole file system is kept as the state, so no path is stored and no second box
  // comes. When the first box fails the state stays NotAsked, yet the path question still follows,
  // which makes two boxes with nothing granted.
  const Row rows[] = {
      {"whole file system Yes", true, {IDYES}, true, kRPCPermissionGranted, 0, 1},
      {"path Yes", true, {IDNO, IDYES}, true, kRPCPermissionRefused, 1, 2},
      {"path No", true, {IDNO, IDNO}, false, kRPCPermissionRefused, 0, 2},
      {"path box fails", true, {IDNO, 0}, false, kRPCPermissionRefused, 0, 2},
      {"path Cancel", true, {IDNO, IDCANCEL}, false, kRPCPermissionRefused, 0, 2},
      {"both boxes fail", true, {0, 0}, false, kRPCPermissionNotAsked, 0, 2},
      {"no handler", false, {}, false, kRPCPermissionNotAsked, 0, 0},
  };
  const std::string path = Path("outside/secret.txt");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OVRPCSession session(kOrigin);
    session.SetId(kSessionId);
    Boxes boxes;
    boxes.answers = row.answers;
    // Without a handler no box is recorded, and the check must refuse by itself.
    WPSetMessageBoxHandler(row.handler ? &Boxes::Answer : nullptr, &boxes);
    EXPECT_EQ(session.CheckFileAccess(path.c_str(), RPC_PATH_FILE), row.allowed ? TRUE : FALSE);
    EXPECT_EQ(session.GetPermissionState(), row.state);
    EXPECT_EQ(session.GetAllowedPaths()->GetCount(), row.stored);
    // This has to stop the test on a mismatch, because the recorded boxes are indexed right after
    // it.
    ASSERT_EQ(boxes.texts.size(), row.boxes);
    if (row.boxes > 0) {
      EXPECT_EQ(boxes.texts[0], kWholeQuestion);
      EXPECT_EQ(boxes.captions[0], kCaption);
      EXPECT_EQ(boxes.styles[0], 0x270044u);
    }
    if (row.boxes > 1) {
      EXPECT_EQ(boxes.texts[1], PathQuestion(L"файлу", path));
    }
    // boxes ends with this pass of the loop, so the handler that points to it is taken out first.
    WPSetMessageBoxHandler(nullptr, nullptr);
  }
}

TEST_F(SessionPermissions, TheDefaultSessionIsRefusedWithoutABox) {
  // It is never given an id, which is what makes it the default session; an Origin alone would not
  // change that.
  OVRPCSession shared("");
  // Both answers are Yes, so a box shown by mistake would grant and be noticed.
  Install({IDYES, IDYES});
  for (const std::string& path : {Path("allowed/mine.txt"), Path("outside"), std::string("/")}) {
    EXPECT_FALSE(shared.CheckFileAccess(path.c_str(), RPC_PATH_FILE)) << path;
    EXPECT_FALSE(shared.CheckFileAccess(path.c_str(), RPC_PATH_FOLDER)) << path;
    EXPECT_FALSE(shared.AddAllowedPath(path.c_str(), RPC_PATH_FOLDER)) << path;
  }
  EXPECT_TRUE(m_boxes.texts.empty());
  EXPECT_EQ(shared.GetAllowedPaths()->GetCount(), 0);
  EXPECT_EQ(shared.GetPermissionState(), UINT(kRPCPermissionNotAsked));
}

TEST_F(SessionPermissions, GrantsCoverWhatTheResolvedPathReaches) {
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("allowed/out").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/secret.txt").c_str(), Path("allowed/secret-link").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/new.txt").c_str(), Path("allowed/dangling").c_str()), 0);
  // A folder must exist to resolve, whereas new.txt and deeper.txt are left uncreated: for a file
  // it is enough that its folder exists.
  ASSERT_EQ(mkdir(Path("allowed/sub").c_str(), 0700), 0);
  struct Row {
    std::string path;
    DWORD mode;
    bool allowedRefused;  // after No to the whole file system, folder "allowed" granted
    bool allowedGranted;  // after Yes to the whole file system
  };
  // A grant covers the folder itself and what lies directly in it: allowed/sub passes, but the
  // folder of allowed/sub/deeper.txt is allowed/sub, which was not granted. The last five rows
  // fail even after a Yes to everything, because the path is resolved before the state is looked
  // at.
  const Row rows[] = {
      {Path("allowed/new.txt"), RPC_PATH_FILE, true, true},
      {Path("allowed/sub"), RPC_PATH_FOLDER, true, true},
      {Path("allowed/sub/deeper.txt"), RPC_PATH_FILE, false, true},
      // Links out of the granted folder are not in it.
      {Path("allowed/out/secret.txt"), RPC_PATH_FILE, false, true},
      {Path("allowed/secret-link"), RPC_PATH_FILE, false, true},
      {Path("allowed/out"), RPC_PATH_FOLDER, false, true},
      // A link that leads nowhere would create its target when written.
      {Path("allowed/dangling"), RPC_PATH_FILE, false, false},
      {Path("missing/new.txt"), RPC_PATH_FILE, false, false},
      {"allowed/new.txt", RPC_PATH_FILE, false, false},
      {"new.txt", RPC_PATH_FILE, false, false},
      {Path("allowed/../outside/secret.txt"), RPC_PATH_FILE, false, false},
  };
  for (bool granted : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.path + (granted ? " (whole file system)" : ""));
      OVRPCSession session(kOrigin);
      session.SetId(kSessionId);
      Boxes boxes;
      // This answers the whole-file-system question, which comes first; storing the grant for the
      // folder below shows no box and uses up no answer.
      boxes.answers = {granted ? IDYES : IDNO};
      WPSetMessageBoxHandler(&Boxes::Answer, &boxes);
      ASSERT_TRUE(session.AddAllowedPath(Path("allowed").c_str(), RPC_PATH_FOLDER));
      // The one-path question, where it comes, is answered No.
      boxes.answers.push_back(IDNO);
      EXPECT_EQ(session.CheckFileAccess(row.path.c_str(), row.mode),
                (granted ? row.allowedGranted : row.allowedRefused) ? TRUE : FALSE);
      WPSetMessageBoxHandler(nullptr, nullptr);
    }
  }
}

TEST_F(SessionPermissions, AYesForAPathGrantsItsResolvedForm) {
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("allowed/out").c_str()), 0);
  // With the whole file system already refused, the path question is the only one left, so the
  // single Yes below goes to it.
  RefuseWholeFileSystem();
  Install({IDYES});
  const std::string viaLink = Path("allowed/out");
  ASSERT_TRUE(m_session.CheckFileAccess(viaLink.c_str(), RPC_PATH_FOLDER));
  ASSERT_EQ(m_boxes.texts.size(), 1u);
  // The question shows the path as the page gave it.
  EXPECT_EQ(m_boxes.texts[0], PathQuestion(L"папки", viaLink));
  char real[4096];
  ASSERT_NE(realpath(Path("outside").c_str(), real), nullptr);
  // The expected text comes from realpath because the temporary folder may itself be reached
  // through a link. A stored folder ends with the separator.
  EXPECT_EQ(std::string(m_session.GetAllowedPaths()->GetString(0)), std::string(real) + "/");
  // Covered now, under either name, without another box.
  EXPECT_TRUE(m_session.CheckFileAccess(Path("outside/secret.txt").c_str(), RPC_PATH_FILE));
  EXPECT_TRUE(m_session.CheckFileAccess(Path("allowed/out/secret.txt").c_str(), RPC_PATH_FILE));
  EXPECT_EQ(m_boxes.texts.size(), 1u);
}

TEST_F(SessionPermissions, ThePrivateKeyQuestionNamesTheSessionsOrigin) {
  const std::wstring question =
      L"Web-сайт https://a.example запитує дозвіл на використання ос. ключа для підпису. Дозволити?";
  Install({IDYES, IDNO, 0});
  // The site name passed in must not show in the box, since a named session is shown by its own
  // Origin. The three calls get Yes, No and a failure, and each brings a new box, so the first Yes
  // was not remembered.
  EXPECT_TRUE(m_session.AskPrivateKeyUsage("Ваш банк", kRPCKeyUseSigning));
  EXPECT_FALSE(m_session.AskPrivateKeyUsage("Ваш банк", kRPCKeyUseSigning));
  EXPECT_FALSE(m_session.AskPrivateKeyUsage("Ваш банк", kRPCKeyUseSigning));
  ASSERT_EQ(m_boxes.texts.size(), 3u);
  for (const std::wstring& text : m_boxes.texts)
    EXPECT_EQ(text, question);
  // Refused without a box: an operation above the last, a default session
  // without an Origin, a text longer than a box shows.
  Install({IDYES, IDYES, IDYES});
  m_boxes.texts.clear();
  EXPECT_FALSE(m_session.AskPrivateKeyUsage(kOrigin, kRPCKeyUseEnveloping + 1));
  OVRPCSession shared("");
  EXPECT_FALSE(shared.AskPrivateKeyUsage("", kRPCKeyUseAuthentication));
  // The name alone would fill a box, so with the question's words around it the text is too long.
  EXPECT_FALSE(shared.AskPrivateKeyUsage(std::string(kRPCMaxBoxText, 'a').c_str(), kRPCKeyUseAuthentication));
  EXPECT_TRUE(m_boxes.texts.empty());
  // The three scripted answers are still there, as the refusals above showed no box. The default
  // session has no Origin of its own, so here the name passed in is the one shown.
  EXPECT_TRUE(shared.AskPrivateKeyUsage(kOrigin, kRPCKeyUseAuthentication));
  ASSERT_EQ(m_boxes.texts.size(), 1u);
  EXPECT_EQ(m_boxes.texts[0],
            L"Web-сайт https://a.example запитує дозвіл на використання ос. ключа для автентифікації. Дозволити?");
  WPSetMessageBoxHandler(nullptr, nullptr);
  // Without a handler the question cannot be shown, and that counts as a refusal.
  EXPECT_FALSE(m_session.AskPrivateKeyUsage(kOrigin, kRPCKeyUseAuthentication));
}

// This test has no fixture to clean up after it, so it removes the handler itself.
TEST(ServiceBoxes, NoBoxWithoutAHandlerAndOnlyYesCounts) {
  WPSetMessageBoxHandler(nullptr, nullptr);
  OVRPCSession session(kOrigin);
  EXPECT_FALSE(session.AskUser("Дозволити?"));
  // IDOK is refused like a failure: the answer is compared with IDYES, not tested for being
  // nonzero.
  struct Row {
    int answer;
    BOOL granted;
  } rows[] = {{IDYES, TRUE}, {IDNO, FALSE}, {0, FALSE}, {IDOK, FALSE}, {IDCANCEL, FALSE}, {-1, FALSE}};
  for (const Row& row : rows) {
    Boxes boxes;
    boxes.answers = {row.answer};
    WPSetMessageBoxHandler(&Boxes::Answer, &boxes);
    EXPECT_EQ(session.AskUser("Q"), row.granted) << row.answer;
    EXPECT_EQ(boxes.texts.size(), 1u);
  }
  // Too long for a box: not shown.
  Boxes boxes;
  boxes.answers = {IDYES};
  WPSetMessageBoxHandler(&Boxes::Answer, &boxes);
  // The limit is inclusive: one character more is refused without using the Yes, which the text of
  // exactly the greatest length then receives, so one box is recorded.
  EXPECT_FALSE(session.AskUser(std::string(kRPCMaxBoxText + 1, 'a').c_str()));
  EXPECT_TRUE(session.AskUser(std::string(kRPCMaxBoxText, 'a').c_str()));
  EXPECT_EQ(boxes.texts.size(), 1u);
  WPSetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace
