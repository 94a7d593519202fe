// The Base64, Base45 and compression exports in a started library.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/testing/FrameTestSupport.h"
#include "library/Library.h"
#include "ovsign.h"
#include "settings/testing/SettingsTestSupport.h"
#include "TempFolder.h"

namespace {

// These texts say that an error occurred while forming data, parsing data and reading a file with
// data. They are matched as parts of a box's text.
const char kForming[] = "Виникла помилка при формуванні даних";
const char kParsing[] = "Виникла помилка при розборі даних";
const char kReading[] = "Виникла помилка при зчитуванні файла з даними";

// The library with the real formats adapter (its allocator hands out what
// OVFreeMemory takes back) and everything else pretending.
class CodecExports : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryComponents c = settingstest::PretendingComponents();
    // The create and destroy functions are taken as a pair, so that the adapter is destroyed by
    // the side that made it.
    c.FormatsCreate = TheDefaultComponents().FormatsCreate;
    c.FormatsDestroy = TheDefaultComponents().FormatsDestroy;
    TheComponents() = c;
    // Mode 0 covers only the start of the library; mode 1 follows once it is up.
    TheLibraryState().SetUIMode(0);
    ASSERT_EQ(OVInitialize(), 0u);
    // Reports reach the box handler of the test.
    TheLibraryState().SetUIMode(1);
  }
  void TearDown() override {
    // Finalising comes before the default components return, so the library stops with the same
    // set it started with.
    OVFinalize();
    TheComponents() = TheDefaultComponents();
    TheLibraryState().SetUIMode(1);
  }
  // As a member it is made before SetUp and lasts until after TearDown, around the whole run of
  // the library.
  settingstest::TempSettingsFile m_settings{"codec_exports"};
};

// Copies by length, since the bytes may contain zeros, then frees the library's buffer: p must not
// be used afterwards.
std::string Take(BYTE* p, DWORD n) {
  std::string s(reinterpret_cast<char*>(p), n);
  OVFreeMemory(p);
  return s;
}

// The encoders give no length, so the copy relies on the terminating zero.
std::string TakeText(char* p) {
  std::string s(p);
  OVFreeMemory(p);
  return s;
}

// Only the newest box counts; with none captured the answer is false.
bool LastBoxSays(const frametest::BoxCapture& c, const char* text) {
  return !c.boxes.empty() && c.boxes.back().text.find(text) != std::string::npos;
}

TEST_F(CodecExports, TextCodecsAndTheirCodes) {
  frametest::BoxCapture capture;
  const BYTE abc[] = {'a', 'b', 'c'}, AB[] = {'A', 'B'};
  char* t = nullptr;
  ASSERT_EQ(OVBASE64Encode(abc, 3, &t), 0u);
  EXPECT_EQ(TakeText(t), "YWJj");
  ASSERT_EQ(OVBASE45Encode(AB, 2, &t), 0u);
  // "AB" is 65 * 256 + 66 = 16706 = 11 + 11 * 45 + 8 * 2025, and the digits 11, 11, 8 are written
  // lowest first as B, B, 8.
  EXPECT_EQ(TakeText(t), "BB8");
  BYTE* p = nullptr;
  DWORD n = 0;
  // The line break inside the text is skipped, not refused.
  ASSERT_EQ(OVBASE64Decode("YW\nJj", &p, &n), 0u);
  EXPECT_EQ(Take(p, n), "abc");
  ASSERT_EQ(OVBASE45Decode("QED8WEX0", &p, &n), 0u);
  EXPECT_EQ(Take(p, n), "ietf!");
  EXPECT_TRUE(capture.boxes.empty());

  // Lambdas without captures convert to plain function pointers, so each row brings its own
  // outputs. Bad input gives 33, a zero length 6 and a missing output pointer 2. "GGW" uses valid
  // characters but amounts to 16 + 16 * 45 + 32 * 2025 = 65536, one more than two bytes hold.
  struct {
    DWORD (*call)();
    DWORD code;
    const char* text;
  } rows[] = {
      {[] { char* x = nullptr; return OVBASE64Encode(nullptr, 3, &x); }, 33, kForming},
      {[] { char* x = nullptr; return OVBASE64Encode(reinterpret_cast<const BYTE*>("a"), 0, &x); }, 6, kForming},
      {[] { char* x = nullptr; return OVBASE45Encode(reinterpret_cast<const BYTE*>("a"), 0, &x); }, 6, kForming},
      {[] { return OVBASE64Encode(reinterpret_cast<const BYTE*>("a"), 1, nullptr); }, 2, kForming},
      {[] { BYTE* x = nullptr; DWORD m = 0; return OVBASE64Decode(nullptr, &x, &m); }, 33, kParsing},
      {[] { BYTE* x = nullptr; DWORD m = 0; return OVBASE64Decode("YQ=a", &x, &m); }, 33, kParsing},
      {[] { BYTE* x = nullptr; DWORD m = 0; return OVBASE45Decode("bb8", &x, &m); }, 33, kParsing},
      {[] { BYTE* x = nullptr; DWORD m = 0; return OVBASE45Decode("GGW", &x, &m); }, 33, kParsing},
  };
  for (auto& r : rows) {
    EXPECT_EQ(r.call(), r.code);
    EXPECT_TRUE(LastBoxSays(capture, r.text)) << r.code;
  }
}

TEST_F(CodecExports, CompressionDataAndFiles) {
  frametest::BoxCapture capture;
  BYTE* p = nullptr;
  DWORD n = 0;
  // Empty input is accepted through a non-null pointer; a null one with length 0 gives 2 further
  // down, and with length 1 gives 33.
  ASSERT_EQ(OVCompressData(6, reinterpret_cast<const BYTE*>(""), 0, &p, &n), 0u);
  std::string empty = Take(p, n);
  // A zlib header, an empty final block and the checksum 1 of no data. The length 8 is explicit
  // because the string contains zeros.
  EXPECT_EQ(empty, std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
  // Level 10 is one above the highest zlib level.
  EXPECT_EQ(OVCompressData(10, reinterpret_cast<const BYTE*>("x"), 1, &p, &n), 33u);
  EXPECT_TRUE(LastBoxSays(capture, kForming));
  EXPECT_EQ(OVCompressData(6, nullptr, 1, &p, &n), 33u);
  EXPECT_TRUE(LastBoxSays(capture, kForming));
  EXPECT_EQ(OVCompressData(6, nullptr, 0, &p, &n), 2u);
  EXPECT_EQ(OVUncompressData(reinterpret_cast<const BYTE*>("not zlib"), 8, &p, &n), 33u);
  ASSERT_EQ(OVUncompressData(reinterpret_cast<const BYTE*>(empty.data()), 8, &p, &n), 0u);
  EXPECT_EQ(Take(p, n), "");

  ovtest::TempFolder dir;
  std::string plain(100000, 'q');
  dir.Write("plain", std::vector<uint8_t>(plain.begin(), plain.end()));
  dir.Write("empty", {});
  ASSERT_EQ(OVCompressFile(9, dir.Path("plain").c_str(), dir.Path("plain.z").c_str()), 0u);
  ASSERT_EQ(OVUncompressFile(dir.Path("plain.z").c_str(), dir.Path("back").c_str()), 0u);
  EXPECT_EQ(dir.Read("back"), std::vector<uint8_t>(plain.begin(), plain.end()));
  // zlib itself reads back every byte.
  ASSERT_EQ(ovtest::RunQuiet("/usr/bin/python3 -c \"import zlib;open('" + dir.Path("peer") +
                             "','wb').write(zlib.decompress(open('" + dir.Path("plain.z") + "','rb').read()))\""),
            0);
  EXPECT_EQ(dir.Read("peer"), std::vector<uint8_t>(plain.begin(), plain.end()));

  // Unlike an empty buffer in memory, an empty file is refused, and the box speaks of reading.
  EXPECT_EQ(OVCompressFile(6, dir.Path("empty").c_str(), dir.Path("empty.z").c_str()), 2u);
  EXPECT_TRUE(LastBoxSays(capture, kReading));
  EXPECT_EQ(OVCompressFile(6, nullptr, nullptr), 2u);
  // A missing target path is accepted as long as the source can be read.
  EXPECT_EQ(OVCompressFile(6, dir.Path("plain").c_str(), nullptr), 0u);
  // A run of the letter q is no zlib stream, so decoding fails and nothing can be read back from
  // the target.
  EXPECT_EQ(OVUncompressFile(dir.Path("plain").c_str(), dir.Path("never").c_str()), 33u);
  EXPECT_TRUE(dir.Read("never").empty());
  EXPECT_EQ(OVCompressFile(6, dir.Path("plain").c_str(), dir.Path("no/such/dir/x").c_str()), 2u);
  // The code 2 is the same as for a source that cannot be used; the text, about writing the
  // compressed file, tells the two apart.
  EXPECT_TRUE(LastBoxSays(capture, "Виникла помилка при записі стиснутого файла з даними"));
}

// A plain TEST without the fixture, so nothing starts the library. The arguments are well formed,
// which leaves the missing start as the reason for the 1.
TEST(CodecExportsUninitialised, AnswerOne) {
  char* t = nullptr;
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVBASE64Encode(reinterpret_cast<const BYTE*>("a"), 1, &t), 1u);
  EXPECT_EQ(OVBASE45Decode("BB8", &p, &n), 1u);
  EXPECT_EQ(OVCompressData(6, reinterpret_cast<const BYTE*>("a"), 1, &p, &n), 1u);
  EXPECT_EQ(OVUncompressFile("x", "y"), 1u);
}

}  // namespace
