// The file-system methods: what they move, checked by the system's own
// tools, what they refuse, and what a refusal or a failure leaves behind.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Base64Text.h"
#include "RPCRecordingService.h"
#include "TempFolder.h"

namespace filemethods {

using rpctest::Handler;
using rpctest::RecordingService;
using Bytes = std::vector<uint8_t>;

// Drives the file-system request handlers through a recorded service with scripted question boxes,
// then checks the disk with separate tools and raw system calls. Each test sets what the session
// may reach, sends a JSON parameter array through Call, and compares the answer code, the JSON
// result, the files left behind and the questions shown. The small helpers turn paths and bytes
// into the JSON the handlers take and turn results back into bytes. Answers and recorded questions
// live in m_Boxes, so they must be set or cleared before the call they belong to. One helper class
// makes a folder that runs out of space, for the test of failed writes.
constexpr size_t kMiB = 1048576;

// Makes a JSON string literal. Quote and backslash alone are escaped, so the text must hold no
// control characters; UTF-8 bytes pass through as they are. A path ending in A\.. comes out ending
// in A\\.. so that the handler sees the single backslash again.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ByteArray(const Bytes& data) {
  char* pszText = nullptr;
  // A non-fatal check, because gtest's ASSERT macros return without a value and do not compile in
  // a function that returns one. The null test below keeps a failed encoding from reaching the
  // string constructor.
  EXPECT_TRUE(EncodeBase64Text(data.data(), data.size(), &pszText));
  const std::string text = pszText != nullptr ? pszText : "";
  // The encoder hands over an array that belongs to the caller; the text was copied into the
  // string above, so it can go now.
  delete[] pszText;
  return "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"" + text + "\"}}";
}

// A JSON text without its escapes of "/" (the only ones in these results).
std::string Unescaped(const std::string& json) {
  std::string out;
  // A backslash is dropped just where a slash follows it: a\/b becomes a/b, while \" stays whole.
  // The bound on i + 1 lets a backslash at the very end through without reading past it.
  for (size_t i = 0; i < json.size(); ++i)
    if (!(json[i] == '\\' && i + 1 < json.size() && json[i + 1] == '/'))
      out += json[i];
  return out;
}

// The bytes of an "OrvelByteArray" result.
Bytes DataOf(const std::string& result) {
  const std::string key = "\"data\":\"";
  const size_t at = result.find(key);
  // A result without the key, such as null, gives empty bytes, the same as data that cannot be
  // decoded. Tests therefore check the answer code as well as the bytes.
  if (at == std::string::npos)
    return {};
  // Base64 has no quote character, so the first quote after the key ends the value. With the key
  // at 10 and its 8 characters, the value starts at 18; a closing quote at 22 gives a count of 22
  // - 10 - 8 = 4.
  const std::string text =
      Unescaped(result.substr(at + key.size(), result.find('"', at + key.size()) - at - key.size()));
  BYTE* pb = nullptr;
  DWORD cb = 0;
  if (!DecodeBase64Text(text.c_str(), &pb, &cb))
    return {};
  // Copied before the decoder's array, which the caller owns, is released.
  Bytes out(pb, pb + cb);
  delete[] pb;
  return out;
}

Bytes Random(size_t cb, unsigned seed) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 generator(seed);
  Bytes out(cb);
  for (auto& b : out)
    b = static_cast<uint8_t>(generator());
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself: a dangling link counts as existing, and a link is not mistaken
  // for the file it points to.
  return lstat(path.c_str(), &st) == 0;
}

class FileMethods : public RecordingService {
 protected:
  void SetUp() override {
    // The base prepares the service, the boxes and the session first. A fatal failure here makes
    // gtest skip the test body, so no path is built from an empty folder name.
    RecordingService::SetUp();
    ASSERT_FALSE(m_Dir.Dir().empty());
  }
  Outcome Call(Handler handler, const std::string& params, OVRPCSession* pSession = nullptr) {
    // Without a session given, the request runs in m_SessionA, the one most tests grant rights to.
    return Run(pSession != nullptr ? pSession : m_SessionA.get(), params, handler);
  }
  // One Yes to the whole file system for the session.
  void GrantAll(OVRPCSession* pSession) {
    // The permission lasts in the session, so later calls in the test should ask nothing. The
    // recorded question is cleared at the end so that a check for empty texts sees just what the
    // test itself caused. A failed ASSERT leaves this helper but does not stop the test that
    // called it.
    m_Boxes.answers = {IDYES};
    ASSERT_TRUE(pSession->CheckFileAccess(m_Dir.Dir().c_str(), RPC_PATH_FOLDER));
    ASSERT_EQ(pSession->GetPermissionState(), UINT(kRPCPermissionGranted));
    m_Boxes.texts.clear();
  }
  // A No to the whole file system; then only the folder is allowed.
  void AllowOnly(OVRPCSession* pSession, const std::string& folder) {
    // The order matters: the first answer is for the whole file system, the second for the folder.
    // The check succeeds through the second answer although the session's state stays refused.
    m_Boxes.answers = {IDNO, IDYES};
    ASSERT_TRUE(pSession->CheckFileAccess(folder.c_str(), RPC_PATH_FOLDER));
    ASSERT_EQ(pSession->GetPermissionState(), UINT(kRPCPermissionRefused));
    m_Boxes.texts.clear();
  }
  std::string P(const std::string& name) const { return m_Dir.Path(name); }
  // The path already quoted, ready to be placed in a parameter array.
  std::string Q(const std::string& name) const { return Quoted(P(name)); }

  // gtest builds a new fixture object for each test, so each test has its own folder object.
  ovtest::TempFolder m_Dir{"ovfilemethods_"};
};

TEST_F(FileMethods, WhatIsWrittenReadCopiedAndAppendedIsWhatTheToolsSee) {
  GrantAll(m_SessionA.get());
  // Three whole 1 MiB blocks and 17 bytes more, so that the block loop of the append below also
  // runs a short last round.
  const Bytes data = Random(3 * kMiB + 17, 1);
  // The expected file is written by the test's own helper, not by the method under test, so the
  // two cannot share one mistake.
  m_Dir.Write("want_a", data);
  ASSERT_EQ(Call(&OVSignRPC::OnWriteFile, "[" + Q("a.bin") + "," + ByteArray(data) + "]").dwCode, 0u);
  EXPECT_TRUE(m_Dir.Run("cmp a.bin want_a && test \"$(sha256sum < a.bin)\" = \"$(sha256sum < want_a)\""));

  const Outcome whole = Call(&OVSignRPC::OnReadFile, "[" + Q("a.bin") + "]");
  ASSERT_EQ(whole.dwCode, 0u);
  EXPECT_TRUE(DataOf(whole.result) == data);
  const Outcome size = Call(&OVSignRPC::OnGetFileSize, "[" + Q("a.bin") + "]");
  EXPECT_EQ(size.dwCode, 0u);
  EXPECT_EQ(size.result, std::to_string(data.size()));

  // A range across the first 1 MiB boundary.
  const Outcome range =
      Call(&OVSignRPC::OnReadFileWithOffset, "[" + Q("a.bin") + "," + std::to_string(kMiB - 5) + ",10]");
  ASSERT_EQ(range.dwCode, 0u);
  EXPECT_TRUE(DataOf(range.result) == Bytes(data.begin() + kMiB - 5, data.begin() + kMiB + 5));

  // Exactly one whole block and an empty remainder.
  ASSERT_EQ(
      Call(&OVSignRPC::OnCopyFileWithOffset, "[" + Q("a.bin") + ",100," + std::to_string(kMiB) + "," + Q("b.bin") + "]")
          .dwCode,
      0u);
  // The size is checked on its own because cmp -n stops after that many bytes and would accept a
  // longer b.bin. The -i 100:0 skips 100 bytes of a.bin and none of b.bin.
  EXPECT_TRUE(m_Dir.Run("test $(stat -c %s b.bin) = " + std::to_string(kMiB) + " && cmp -i 100:0 -n " +
                        std::to_string(kMiB) + " a.bin b.bin"));

  // The target comes first and the source second. What follows is the 1 MiB copied from offset 100
  // with the whole of a.bin after it.
  ASSERT_EQ(Call(&OVSignRPC::OnAppendFile, "[" + Q("b.bin") + "," + Q("a.bin") + "]").dwCode, 0u);
  Bytes appended(data.begin() + 100, data.begin() + 100 + kMiB);
  appended.insert(appended.end(), data.begin(), data.end());
  m_Dir.Write("want_b", appended);
  EXPECT_TRUE(m_Dir.Run("cmp b.bin want_b && test \"$(sha256sum < b.bin)\" = \"$(sha256sum < want_b)\""));
  EXPECT_TRUE(m_Boxes.texts.empty());
}

// Names outside ASCII are the file system's own: each method reaches the
// file by the bytes the page's text has in UTF-8, the allowed folder covers
// what is inside it, the escapes are still refused, and a question names the
// path as the page wrote it.
TEST_F(FileMethods, NamesOutsideASCIIReachTheFilesTheFileSystemNamesSo) {
  const std::string a = P("Документи");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(P("Інше").c_str(), 0700), 0);
  ovtest::WriteFile(P("Інше/таємне.txt"), {'s'});
  // A link inside the allowed folder that leads to the folder outside it, used by the escapes
  // below.
  ASSERT_EQ(symlink(P("Інше").c_str(), P("Документи/посилання").c_str()), 0);
  AllowOnly(m_SessionA.get(), a);
  const Bytes data = {'d', 'a', 't', 'a'};
  const std::string file = Q("Документи/Нова тека/файл.txt");
  const std::string copy = Q("Документи/копія.txt");
  // The rows depend on their order: the folder must exist before the file is written, and the file
  // before it is copied. Offset 1 and size 3 of "data" give "ata"; appending "data" makes
  // "atadata", the 7 bytes the size check expects later.
  const struct Row {
    const char* what;
    Handler handler;
    std::string params;
    std::string on_disk;  // then holds this (relative name)
    Bytes bytes;
  } rows[] = {
      {"create", &OVSignRPC::OnCreateFolder, "[" + Q("Документи/Нова тека") + "]", "", {}},
      {"write", &OVSignRPC::OnWriteFile, "[" + file + "," + ByteArray(data) + "]", "Документи/Нова тека/файл.txt", data},
      {"copy", &OVSignRPC::OnCopyFileWithOffset, "[" + file + ",1,3," + copy + "]", "Документи/копія.txt",
       {'a', 't', 'a'}},
      {"append", &OVSignRPC::OnAppendFile, "[" + copy + "," + file + "]", "Документи/копія.txt",
       {'a', 't', 'a', 'd', 'a', 't', 'a'}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Call(row.handler, row.params).dwCode, 0u) << row.what;
    if (!row.on_disk.empty()) {
      EXPECT_TRUE(m_Dir.Read(row.on_disk) == row.bytes) << row.what;
    }
  }
  struct stat st;
  EXPECT_TRUE(lstat(P("Документи/Нова тека").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  const Outcome read = Call(&OVSignRPC::OnReadFile, "[" + file + "]");
  EXPECT_EQ(read.dwCode, 0u);
  EXPECT_TRUE(DataOf(read.result) == data);
  const Outcome size = Call(&OVSignRPC::OnGetFileSize, "[" + copy + "]");
  EXPECT_EQ(size.dwCode, 0u);
  EXPECT_EQ(size.result, "7");
  EXPECT_EQ(Call(&OVSignRPC::OnDeleteFile, "[" + copy + "]").dwCode, 0u);
  EXPECT_FALSE(Exists(P("Документи/копія.txt")));
  EXPECT_TRUE(m_Boxes.texts.empty());

  // The escapes: refused by the path rules without a question, or, for the
  // link and the file outside, asked about under the page's own name.
  const std::string outside = m_Dir.Dir() + "/Інше/таємне.txt";
  const struct Escape {
    std::string path;
    bool asked;
  } escapes[] = {
      {a + "/../Інше/таємне.txt", false},
      {a + "\\..\\Інше\\таємне.txt", false},
      {a + "/посилання/таємне.txt", true},
      {outside, true},
  };
  for (const Escape& escape : escapes) {
    m_Boxes.answers = {IDNO};
    m_Boxes.texts.clear();
    EXPECT_EQ(Call(&OVSignRPC::OnReadFile, "[" + Quoted(escape.path) + "]").dwCode, 2u) << escape.path;
    EXPECT_EQ(Call(&OVSignRPC::OnDeleteFile, "[" + Quoted(escape.path) + "]").dwCode, 2u) << escape.path;
    // Two questions, since the read and the delete each ask once. It must be fatal: the text check
    // after the loop uses the first entry, which the last row, the file outside, leaves there.
    ASSERT_EQ(m_Boxes.texts.size(), escape.asked ? 2u : 0u) << escape.path;
  }
  // Widened byte by byte, which is right for an ASCII folder path alone; the Ukrainian part of the
  // expected text is therefore a wide literal.
  const std::wstring dir(m_Dir.Dir().begin(), m_Dir.Dir().end());
  EXPECT_EQ(m_Boxes.texts[0], L"Web-сайт запитує дозвіл на доступ до файлу " + dir + L"/Інше/таємне.txt. Дозволити?");
  EXPECT_TRUE(ovtest::ReadFile(outside) == Bytes{'s'});
}

TEST_F(FileMethods, FailuresAnswerTwoAndLeaveNothingBehind) {
  // With everything granted, the refusals below come from the methods and their parameters, not
  // from a missing permission.
  GrantAll(m_SessionA.get());
  m_Dir.Write("small", Random(100, 2));
  m_Dir.Write("empty", {});
  m_Dir.Write("target", {'t'});
  // truncate makes a sparse file one byte over the transfer limit without filling the disk.
  ASSERT_TRUE(m_Dir.Run("truncate -s " + std::to_string(kRPCMaxTransfer + 1) + " huge"));
  // One x is dropped again where a slash is put in front, so the path sent is kRPCMaxPath + 1
  // bytes long, the shortest that FitsPath refuses.
  const std::string big(kRPCMaxPath + 1, 'x');
  // The source "small" has 100 bytes: 90 + 20 runs 10 past its end, 50 + 51 just one. In that copy
  // the destination is already created when the short read fails, so its absence shows that
  // CopyFileRange removed it. With a missing source the destination is not opened at all.
  const struct Row {
    const char* what;
    Handler handler;
    std::string params;
    const char* absent;  // a name that must not exist afterwards, or null
  } rows[] = {
      {"a range past the end", &OVSignRPC::OnReadFileWithOffset, "[" + Q("small") + ",90,20]", nullptr},
      {"a range past the limit", &OVSignRPC::OnReadFileWithOffset,
       "[" + Q("small") + ",0," + std::to_string(kRPCMaxTransfer + 1) + "]", nullptr},
      {"a copy larger than the source", &OVSignRPC::OnCopyFileWithOffset,
       "[" + Q("small") + ",50,51," + Q("copy") + "]", "copy"},
      {"a copy from a missing source", &OVSignRPC::OnCopyFileWithOffset, "[" + Q("none") + ",0,1," + Q("copy") + "]",
       "copy"},
      {"a whole file past the limit", &OVSignRPC::OnReadFile, "[" + Q("huge") + "]", nullptr},
      {"an empty file read whole", &OVSignRPC::OnReadFile, "[" + Q("empty") + "]", nullptr},
      {"a missing file", &OVSignRPC::OnReadFile, "[" + Q("none") + "]", "none"},
      {"the size of a missing file", &OVSignRPC::OnGetFileSize, "[" + Q("none") + "]", "none"},
      {"a write past offset 0 of a missing file", &OVSignRPC::OnWriteFileWithOffset,
       "[" + Q("none") + ",5," + ByteArray({1}) + "]", "none"},
      {"an append of a missing source", &OVSignRPC::OnAppendFile, "[" + Q("target") + "," + Q("none") + "]", "none"},
      {"an append to a missing target", &OVSignRPC::OnAppendFile, "[" + Q("none") + "," + Q("small") + "]", "none"},
      {"a delete of a missing file", &OVSignRPC::OnDeleteFile, "[" + Q("none") + "]", nullptr},
      {"a path of 1041 bytes", &OVSignRPC::OnReadFile, "[\"/" + big.substr(1) + "\"]", nullptr},
      {"no path", &OVSignRPC::OnReadFile, "[]", nullptr},
      {"a parameter to the work folder", &OVSignRPC::OnGetInstallPath, "[null]", nullptr},
      {"the open panel where there is none", &OVSignRPC::OnSelectFile, "[true,\"\",null,null,null,null]", nullptr},
      {"the save panel where there is none", &OVSignRPC::OnSelectFile, "[false,\"a.txt\",null,null,null,null]",
       nullptr},
      {"the folder panel where there is none", &OVSignRPC::OnSelectFolder, "[null,null,null]", nullptr},
  };
  for (const Row& row : rows) {
    const Outcome outcome = Call(row.handler, row.params);
    EXPECT_EQ(outcome.dwCode, 2u) << row.what;
    EXPECT_EQ(outcome.result, "null") << row.what;
    if (row.absent != nullptr) {
      EXPECT_FALSE(Exists(P(row.absent))) << row.what;
    }
  }
  // The failed append left its target as it was: both sizes are taken before anything is opened
  // for writing.
  EXPECT_TRUE(m_Dir.Read("target") == Bytes{'t'});
  EXPECT_TRUE(m_Boxes.texts.empty());
  const Outcome folder = Call(&OVSignRPC::OnGetInstallPath, "[]");
  EXPECT_EQ(folder.dwCode, 0u);
  EXPECT_EQ(Unescaped(folder.result), Quoted(m_Service.GetWorkFolder()));
}

TEST_F(FileMethods, AHugeRangeIsRefusedBeforeAnythingIsAskedOrHeld) {
  // A fresh session: a question before the refusal would show.
  m_Dir.Write("small", {1, 2, 3});
  // 2 to the 40th is 1099511627776, whose low 32 bits are all zero. A size cut to 32 bits would
  // become 0 and slip under the transfer limit.
  const Outcome outcome =
      Call(&OVSignRPC::OnReadFileWithOffset, "[" + Q("small") + ",0," + std::to_string(1ULL << 40) + "]");
  EXPECT_EQ(outcome.dwCode, 2u);
  EXPECT_TRUE(m_Boxes.texts.empty());
}

TEST_F(FileMethods, WritesReplaceOrPatchAndKeepTheFilesMode) {
  GrantAll(m_SessionA.get());
  m_Dir.Write("f", Random(1000, 3));
  // 0640 differs from the 0600 that mkostemp gives its new file, so the mode check below fails
  // unless ReplaceFile carries the old mode over.
  ASSERT_EQ(chmod(P("f").c_str(), 0640), 0);
  // Offset 0 means replace: WriteFileRange passes it to WriteWholeFile, so the 1000 old bytes
  // become 4 instead of keeping their tail.
  ASSERT_EQ(
      Call(&OVSignRPC::OnWriteFileWithOffset, "[" + Q("f") + ",0," + ByteArray({'a', 'b', 'c', 'd'}) + "]").dwCode, 0u);
  EXPECT_TRUE(m_Dir.Read("f") == (Bytes{'a', 'b', 'c', 'd'}));
  // Any other offset writes in place: XYZ at offset 2 of "abcd" covers c and d and lengthens the
  // file to 5 bytes.
  ASSERT_EQ(Call(&OVSignRPC::OnWriteFileWithOffset, "[" + Q("f") + ",2," + ByteArray({'X', 'Y', 'Z'}) + "]").dwCode,
            0u);
  EXPECT_TRUE(m_Dir.Read("f") == (Bytes{'a', 'b', 'X', 'Y', 'Z'}));
  ASSERT_EQ(Call(&OVSignRPC::OnWriteFile, "[" + Q("f") + "," + ByteArray({'n'}) + "]").dwCode, 0u);
  EXPECT_TRUE(m_Dir.Read("f") == Bytes{'n'});
  struct stat st;
  ASSERT_EQ(stat(P("f").c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing of the replacing is left in the folder.
  EXPECT_EQ(ovtest::Shell("ls -A " + m_Dir.Dir()), "f\n");
  ASSERT_EQ(Call(&OVSignRPC::OnDeleteFile, "[" + Q("f") + "]").dwCode, 0u);
  EXPECT_FALSE(Exists(P("f")));
}

TEST_F(FileMethods, NoPathLeadsOutOfWhatWasAllowed) {
  const std::string a = P("A");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(P("A/x").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/etc", P("A/etc").c_str()), 0);
  ovtest::WriteFile(P("secret"), {'s'});
  ASSERT_EQ(symlink(P("secret").c_str(), P("A/secret").c_str()), 0);
  // Enough to climb from anywhere to the root, in the page's backslashes.
  std::string climb;
  // Twelve steps up are meant to exceed the folder's depth; further steps at the root stay at the
  // root.
  for (int i = 0; i < 12; ++i)
    climb += "..\\";
  // Refused for their text alone, so they are tried even in a session that was granted the whole
  // file system. They mix both separators, a dot component, three dots and a trailing space after
  // two dots.
  const std::string escapes[] = {
      a + "/../etc/passwd",
      a + "/x/" + climb + "etc\\passwd",
      a + "/x/..\\..\\secret",
      a + "\\..\\",
      a + "\\..\\secret",
      a + "/./x/../../secret",
      a + "/x/...",
      "relative/path",
      a + "/x/.. /secret",
  };
  // Their text stays inside A and just the links lead out, so they are tried where A is the limit.
  // A Yes to the whole file system would cover their targets too.
  const std::string links[] = {a + "/etc/passwd", a + "/secret"};
  // The textual escapes, after one Yes to the whole file system and with
  // only A allowed; the links, with only A allowed.
  for (int granted = 0; granted < 2; ++granted) {
    // A new session for each round, because the answer given in one round would otherwise still
    // hold in the next.
    ov::RefHolder<OVRPCSession> session;
    ASSERT_TRUE(m_Service.GetSessions()->CreateSession("https://c.example", session.out()));
    if (granted)
      GrantAll(session.get());
    else
      AllowOnly(session.get(), a);
    std::vector<std::string> paths(std::begin(escapes), std::end(escapes));
    if (!granted)
      paths.insert(paths.end(), std::begin(links), std::end(links));
    // Taken after the grant, so the comparison at the end shows that no refused path was added to
    // the allowed list.
    const int nAllowed = session->GetAllowedPaths()->GetCount();
    for (const std::string& path : paths) {
      m_Boxes.answers = {IDNO};
      const Outcome read = Call(&OVSignRPC::OnReadFile, "[" + Quoted(path) + "]", session.get());
      EXPECT_EQ(read.dwCode, 2u) << path << " granted " << granted;
      EXPECT_EQ(Call(&OVSignRPC::OnWriteFile, "[" + Quoted(path) + "," + ByteArray({'w'}) + "]", session.get()).dwCode,
                2u)
          << path;
      EXPECT_EQ(Call(&OVSignRPC::OnCreateFolder, "[" + Quoted(path) + "]", session.get()).dwCode, 2u) << path;
    }
    EXPECT_EQ(Call(&OVSignRPC::OnCreateFolder, "[" + Quoted(a + "/..\\..\\x") + "]", session.get()).dwCode, 2u);
    EXPECT_EQ(session->GetAllowedPaths()->GetCount(), nAllowed);
  }
  // The writes through A/secret did not reach the file behind the link.
  EXPECT_TRUE(ovtest::ReadFile(P("secret")) == Bytes{'s'});
  EXPECT_FALSE(Exists(P("x")));
}

TEST_F(FileMethods, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  ASSERT_EQ(mkdir(P("A").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(P("A/deep").c_str(), 0700), 0);
  ovtest::WriteFile(P("secret"), {'s'});
  AllowOnly(m_SessionA.get(), P("A"));
  const struct Row {
    const char* what;
    Handler handler;
    // Each row needs a file of its own: the Yes allows that file for the session, and a second
    // request for it might bring up no box to run the swap in.
    std::string file;  // under A/deep, asked for once
    std::string rest;  // the parameters after it
  } rows[] = {
      {"read", &OVSignRPC::OnReadFile, "r", "]"},
      {"write", &OVSignRPC::OnWriteFile, "w", "," + ByteArray({'w'}) + "]"},
      {"write at an offset", &OVSignRPC::OnWriteFileWithOffset, "o", ",1," + ByteArray({'w'}) + "]"},
      {"range", &OVSignRPC::OnReadFileWithOffset, "g", ",0,1]"},
      {"copy from", &OVSignRPC::OnCopyFileWithOffset, "c", ",0,1," + Q("A/copy") + "]"},
  };
  for (const Row& row : rows) {
    const std::string file = P("A/deep/" + row.file);
    ovtest::WriteFile(file, {'f'});
    // The file deeper than A is asked for; while the box is up the page's
    // accomplice puts a link in its place.
    m_Boxes.answers = {IDYES};
    // Runs while the question is shown, after the path was resolved and before the file is opened.
    // The old file is unlinked first, since symlink fails on a name that exists.
    m_Boxes.Then = [&] {
      unlink(file.c_str());
      if (symlink(P("secret").c_str(), file.c_str()) != 0)
        ADD_FAILURE() << "no link";
    };
    const Outcome outcome = Call(row.handler, "[" + Quoted(file) + row.rest);
    // The function holds a reference to this round's file name, so it must not outlive the round.
    m_Boxes.Then = nullptr;
    // The opens carry WP_O_NOFOLLOW and fail on a link as the last component; the whole write
    // finds by lstat that the name is not a plain file.
    EXPECT_EQ(outcome.dwCode, 2u) << row.what;
    EXPECT_EQ(m_Boxes.texts.size(), 1u) << row.what;
    m_Boxes.texts.clear();
    EXPECT_TRUE(ovtest::ReadFile(P("secret")) == Bytes{'s'}) << row.what;
  }
  // CopyFileRange opens the source before the destination, so the refused source left no copy.
  EXPECT_FALSE(Exists(P("A/copy")));
}

TEST_F(FileMethods, CreateFolderAllowsTheFolderItMadeAndNothingElse) {
  ASSERT_EQ(mkdir(P("A").c_str(), 0700), 0);
  AllowOnly(m_SessionA.get(), P("A"));
  const int nAllowed = m_SessionA->GetAllowedPaths()->GetCount();
  // A/new is a subfolder of A, allowed without a question; once made, a
  // file inside it needs none either.
  ASSERT_EQ(Call(&OVSignRPC::OnCreateFolder, "[" + Q("A/new") + "]").dwCode, 0u);
  struct stat st;
  ASSERT_EQ(lstat(P("A/new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(m_SessionA->GetAllowedPaths()->GetCount(), nAllowed + 1);
  EXPECT_EQ(Call(&OVSignRPC::OnWriteFile, "[" + Q("A/new/f") + "," + ByteArray({'f'}) + "]").dwCode, 0u);
  // A folder that is there already is accepted, and allowed again.
  EXPECT_EQ(Call(&OVSignRPC::OnCreateFolder, "[" + Q("A/new") + "]").dwCode, 0u);
  // The list does not merge repeats: A/new now stands in it twice, which is why the count grows by
  // one for each successful call.
  EXPECT_EQ(m_SessionA->GetAllowedPaths()->GetCount(), nAllowed + 2);
  EXPECT_TRUE(m_Boxes.texts.empty());
  // A file by that name is no folder.
  EXPECT_EQ(Call(&OVSignRPC::OnCreateFolder, "[" + Q("A/new/f") + "]").dwCode, 2u);
  EXPECT_EQ(m_SessionA->GetAllowedPaths()->GetCount(), nAllowed + 2);
}

TEST_F(FileMethods, TheDefaultSessionIsRefusedWithoutAQuestion) {
  ov::RefHolder<OVRPCSession> shared;
  ASSERT_TRUE(m_Service.GetSessions()->GetDefaultSession(shared.out()));
  m_Dir.Write("f", {'f'});
  // Yes is ready for each request, so a question, if one were asked, would be answered in favour
  // and the refusal would not happen.
  m_Boxes.answers = {IDYES, IDYES, IDYES};
  EXPECT_EQ(Call(&OVSignRPC::OnReadFile, "[" + Q("f") + "]", shared.get()).dwCode, 2u);
  EXPECT_EQ(Call(&OVSignRPC::OnCreateFolder, "[" + Q("d") + "]", shared.get()).dwCode, 2u);
  EXPECT_EQ(Call(&OVSignRPC::OnCreateFolder, "[" + Quoted(m_Service.GetWorkFolder()) + "]", shared.get()).dwCode, 2u);
  EXPECT_TRUE(m_Boxes.texts.empty());
  EXPECT_FALSE(Exists(P("d")));
}

// A folder whose disk is full after 1 MiB: a tmpfs of that size where this
// process may mount one (in a mount namespace of its own thread), else a
// file-size limit, which fails a write past 1 MiB the same way.
class FullDisk {
 public:
  explicit FullDisk(const std::string& folder) : m_folder(folder) {
    // The steps depend on each other: the thread gets its own mount namespace, then all mounts are
    // made private so that the new one does not spread to the rest of the system, then the tmpfs
    // is mounted. If one fails, Fill sets the limit instead. The mount hides what the folder held,
    // so the object must be made before files are put there.
    m_bMounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  // Call once the old file is in place; the limit would have stopped that too.
  void Fill() {
    if (m_bMounted)
      return;
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
    // the write to fail with an error.
    m_oldSignal = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    // Only the soft limit is lowered. The hard one is kept, so the destructor can raise the soft
    // limit back without special rights.
    struct rlimit limit = m_old;
    limit.rlim_cur = kMiB;
    m_bLimited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Undoes whichever way was taken. MNT_DETACH lets the unmount succeed even if something in the
  // folder is still open.
  ~FullDisk() {
    if (m_bMounted)
      umount2(m_folder.c_str(), MNT_DETACH);
    if (m_bLimited) {
      setrlimit(RLIMIT_FSIZE, &m_old);
      signal(SIGXFSZ, m_oldSignal);
    }
  }
  // Meaningful after Fill, since the limit is not set before that.
  bool Ready() const { return m_bMounted || m_bLimited; }

 private:
  std::string m_folder;
  bool m_bMounted = false;
  bool m_bLimited = false;
  struct rlimit m_old = {};
  sighandler_t m_oldSignal = SIG_DFL;
};

TEST_F(FileMethods, AWriteThatFindsTheDiskFullLeavesTheOldFileWhole) {
  GrantAll(m_SessionA.get());
  ASSERT_EQ(mkdir(P("full").c_str(), 0700), 0);
  // Made before the old file is written, or the mount would cover it. As a local it is also
  // destroyed before the fixture's m_Dir, so the folder is unmounted first.
  FullDisk disk(P("full"));
  const Bytes old = Random(300 * 1024, 4);
  ovtest::WriteFile(P("full/f"), old);
  m_Dir.Write("want", old);
  disk.Fill();
  ASSERT_TRUE(disk.Ready());
  // 1.5 MiB is more than either form of the limit admits, whatever the 300 KiB of the old file
  // take.
  const std::string larger = ByteArray(Random(3 * kMiB / 2, 5));
  EXPECT_EQ(Call(&OVSignRPC::OnWriteFile, "[" + Q("full/f") + "," + larger + "]").dwCode, 2u);
  // Offset 0 takes the same way as the whole write: the data goes to a temporary file beside the
  // old one, which is renamed over it after success and unlinked after a failure.
  EXPECT_EQ(Call(&OVSignRPC::OnWriteFileWithOffset, "[" + Q("full/f") + ",0," + larger + "]").dwCode, 2u);
  EXPECT_TRUE(m_Dir.Run("test \"$(sha256sum < full/f)\" = \"$(sha256sum < want)\""));
  EXPECT_EQ(ovtest::Shell("ls -A " + P("full")), "f\n");
}

TEST_F(FileMethods, OffsetsPastFourGiBReachTheirBytes) {
  GrantAll(m_SessionA.get());
  ASSERT_TRUE(m_Dir.Run("truncate -s 6G sparse"));
  // 5368709120, past what 32 bits hold; cut to 32 bits it would be 1073741824 and land at 1 GiB,
  // inside the file but at the wrong place.
  const unsigned long long offset = 5ULL << 30;
  const Bytes data = Random(4096, 6);
  ASSERT_EQ(Call(&OVSignRPC::OnWriteFileWithOffset,
                 "[" + Q("sparse") + "," + std::to_string(offset + 3) + "," + ByteArray(data) + "]")
                .dwCode,
            0u);
  // 4100 is 3 + 4096 + 1: the range starts 3 bytes before the data and ends one after it. The
  // zeros of the sparse file on both sides show that the write began and stopped exactly where it
  // should.
  const Outcome range =
      Call(&OVSignRPC::OnReadFileWithOffset, "[" + Q("sparse") + "," + std::to_string(offset) + ",4100]");
  ASSERT_EQ(range.dwCode, 0u);
  Bytes want(3, 0);
  want.insert(want.end(), data.begin(), data.end());
  want.push_back(0);
  EXPECT_TRUE(DataOf(range.result) == want);
  m_Dir.Write("want", want);
  // The two flags make dd count skip and count in bytes instead of blocks. The pipe checks the
  // same range without the read method.
  EXPECT_TRUE(m_Dir.Run("dd if=sparse iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                        " count=4100 status=none | cmp - want"));
  // The size is still 6442450944: a write inside the file does not change its length, and the
  // result is not cut to 32 bits.
  EXPECT_EQ(Call(&OVSignRPC::OnGetFileSize, "[" + Q("sparse") + "]").result, std::to_string(6ULL << 30));
}

}  // namespace filemethods
