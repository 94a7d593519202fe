/*
 * Checks the start and stop of the key-media layer and the life of its password caches, with
 * doubles in place of the outside libraries. The fixture records each cache record as it is freed
 * and, at the end of a test, drops the references still held. The tests then read three traces:
 * the return codes, the doubles' log of loads and calls, and the bytes of the freed records. Those
 * bytes must be all zero, which is how wiping is observed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame/LibraryState.h"
#include "frame/testing/FrameDoubles.h"
#include "keys/KM.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyMediaStartup.h"

using frametest::DoubleBinding;
using Lines = std::vector<std::string>;

namespace {

// What the caches freed: each record's bytes as they were when freed.
std::vector<std::vector<unsigned char>> s_Freed;

// The bytes are copied at once, because the record's memory goes as soon as the observer returns.
void Watch(const void* p, size_t cb) {
  const auto* b = static_cast<const unsigned char*>(p);
  s_Freed.emplace_back(b, b + cb);
}

bool AllZero(const std::vector<unsigned char>& bytes) {
  for (unsigned char b : bytes)
    if (b != 0)
      return false;
  return true;
}

class KeyMediaStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Freed.clear();
    SetPasswordRecordFreeObserver(Watch);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave several references, so they are dropped until
    // none is left. The observer is removed after that, so it still sees the records this frees.
    while (KeyMediaStarted())
      KeyMediaFinalize();
    SetPasswordRecordFreeObserver(nullptr);
  }
  DoubleBinding m_Doubles;
};

// A made-up address, as in 0x1001 for Device(1). Nothing lives there, so the caches may use the
// pointer only as a key and must not follow it. Key does the same from 0x2000.
IKMDeviceType* Device(int n) {
  return reinterpret_cast<IKMDeviceType*>(static_cast<uintptr_t>(0x1000 + n));
}

IPKIPrivateKey* Key(int n) {
  return reinterpret_cast<IPKIPrivateKey*>(static_cast<uintptr_t>(0x2000 + n));
}

TEST_F(KeyMediaStartup, CountsReferencesAndUnbindsAtTheLast) {
  ASSERT_EQ(KeyMediaInitialize(0), 0u);
  ASSERT_EQ(KeyMediaInitialize(0), 0u);
  KeyMediaFinalize();
  // One stop of two starts leaves everything in place.
  EXPECT_TRUE(KeyMediaStarted());
  ASSERT_NE(TheKM(), nullptr);
  EXPECT_NE(TheKMExtension(), nullptr);
  EXPECT_EQ(AddCachedKeyMediaPassword(Device(1), "t", "d", nullptr, nullptr), 0u);
  // Two starts, yet a single load: the second only raised the count.
  EXPECT_EQ(m_Doubles.Log(), (Lines{"load:tokenio"}));
  KeyMediaFinalize();
  EXPECT_FALSE(KeyMediaStarted());
  EXPECT_EQ(TheKM(), nullptr);
  EXPECT_EQ(TheKMExtension(), nullptr);
  EXPECT_EQ(TheOutsideLibraries().KeyMediaLibrary.hModule, nullptr);
  // The library is told to finalize before it is unloaded.
  EXPECT_EQ(m_Doubles.Log(), (Lines{"load:tokenio", "KMFinalize", "unload:tokenio"}));
  // A stop too many finds the count at 0 and returns, so the count does not wrap round.
  KeyMediaFinalize();
  EXPECT_EQ(AddCachedKeyMediaPassword(Device(1), "t", "d", nullptr, nullptr), 1u);
}

TEST_F(KeyMediaStartup, SoftwareModeStartsNothing) {
  EXPECT_EQ(KeyMediaInitialize(OV_INIT_KEY_MEDIA_SOFTWARE), 0u);
  EXPECT_FALSE(KeyMediaStarted());
  EXPECT_EQ(TheKM(), nullptr);
  EXPECT_TRUE(m_Doubles.Log().empty());
  ASSERT_EQ(KeyMediaInitialize(0), 0u);
  // Software mode takes no reference even while the layer runs, so the single stop below brings
  // the count from 1 to 0.
  EXPECT_EQ(KeyMediaInitialize(OV_INIT_KEY_MEDIA_SOFTWARE), 0u);
  KeyMediaFinalize();
  EXPECT_FALSE(KeyMediaStarted());
}

TEST_F(KeyMediaStartup, MissingLibraryFailsWithThree) {
  // Points the binding at a folder without the library, so Load fails and the start has to leave
  // nothing behind.
  m_Doubles.Bind(TheOutsideLibraries().KeyMediaLibrary, "/none", "tokenio.dylib");
  EXPECT_EQ(KeyMediaInitialize(0), 3u);
  EXPECT_FALSE(KeyMediaStarted());
  EXPECT_EQ(TheKM(), nullptr);
  EXPECT_EQ(TheOutsideLibraries().KeyMediaLibrary.hModule, nullptr);
}

TEST_F(KeyMediaStartup, BareNameLoadsFromTheLibraryFolderNotTheSearchPath) {
  // A search path pointing at the doubles must not matter.
  const char* pszSaved = getenv("OV_LIB_DIR");
  // Copied because the text getenv returned may change or go once setenv replaces the variable.
  std::string saved = pszSaved != nullptr ? pszSaved : "";
  setenv("OV_LIB_DIR", FRAME_DOUBLES_DIR, 1);
  // The file name sits in a structure shared by the whole process, so the old pointer is kept and
  // put back at the end.
  const char* pszBound = TheOutsideLibraries().KeyMediaLibrary.pszFileName;
  TheOutsideLibraries().KeyMediaLibrary.pszFileName = "tokenio.dylib";
  char szPath[1041];
  ASSERT_TRUE(KeyMediaLibraryPath(szPath, sizeof(szPath)));
  EXPECT_EQ(szPath[0], '/');
  char szFolder[1041];
  ASSERT_GT(WPGetLibraryDirectory(szFolder, sizeof(szFolder)), 0u);
  EXPECT_EQ(std::string(szPath), std::string(szFolder) + "/tokenio.dylib");
  // The start succeeds with the library from that folder; an empty log afterwards proves it was
  // not the double.
  EXPECT_EQ(KeyMediaInitialize(0), 0u);
  KeyMediaFinalize();
  // The double was never loaded.
  EXPECT_TRUE(m_Doubles.Log().empty());
  TheOutsideLibraries().KeyMediaLibrary.pszFileName = pszBound;
  if (pszSaved != nullptr)
    setenv("OV_LIB_DIR", saved.c_str(), 1);
  else
    unsetenv("OV_LIB_DIR");
}

TEST_F(KeyMediaStartup, CachesKeepRecordsWhileStartedAndWipeThemWhenFreed) {
  ASSERT_EQ(KeyMediaInitialize(0), 0u);
  ASSERT_EQ(AddCachedKeyMediaPassword(Device(1), "type", "device", "name", "secret-1"), 0u);
  ASSERT_EQ(AddCachedKeyMediaPassword(Device(2), nullptr, "device-2", nullptr, "secret-2"), 0u);
  ASSERT_EQ(AddCachedKeyFilePassword(Key(1), "/keys/Key-6.dat", "secret-3"), 0u);
  // A second record under one address keeps the first.
  ASSERT_EQ(AddCachedKeyMediaPassword(Device(1), "other", "other", nullptr, "other"), 0u);
  // The refused second add still built a record, and that one is freed: hence one entry here while
  // Device(1) keeps its first texts.
  ASSERT_EQ(s_Freed.size(), 1u);
  EXPECT_TRUE(AllZero(s_Freed[0]));

  char szType[257], szDevice[257], szName[65], szPassword[65];
  ASSERT_EQ(GetCachedKeyMediaPassword(Device(1), szType, szDevice, szName, szPassword), 0u);
  EXPECT_STREQ(szType, "type");
  EXPECT_STREQ(szDevice, "device");
  EXPECT_STREQ(szName, "name");
  EXPECT_STREQ(szPassword, "secret-1");
  // Null outputs are skipped, and the null texts given for Device(2) come back as empty ones.
  ASSERT_EQ(GetCachedKeyMediaPassword(Device(2), szType, nullptr, szName, nullptr), 0u);
  EXPECT_STREQ(szType, "");
  EXPECT_STREQ(szName, "");
  // No record: 7 and the outputs as they were.
  strcpy(szDevice, "untouched");
  EXPECT_EQ(GetCachedKeyMediaPassword(Device(3), nullptr, szDevice, nullptr, nullptr), 7u);
  EXPECT_STREQ(szDevice, "untouched");
  EXPECT_EQ(RemoveCachedKeyMediaPassword(Device(3)), 7u);
  EXPECT_EQ(ClearCachedKeyMediaPassword(Device(3)), 7u);

  // Clearing empties the password but keeps the record, so the device name is still found and
  // nothing is freed.
  EXPECT_EQ(ClearCachedKeyMediaPassword(Device(1)), 0u);
  ASSERT_EQ(GetCachedKeyMediaPassword(Device(1), nullptr, szDevice, nullptr, szPassword), 0u);
  EXPECT_STREQ(szDevice, "device");
  EXPECT_STREQ(szPassword, "");

  char szPath[1041];
  ASSERT_EQ(GetCachedKeyFilePassword(Key(1), szPath, szPassword), 0u);
  EXPECT_STREQ(szPath, "/keys/Key-6.dat");
  EXPECT_STREQ(szPassword, "secret-3");
  EXPECT_EQ(ClearCachedKeyFilePassword(Key(1)), 0u);
  ASSERT_EQ(GetCachedKeyFilePassword(Key(1), nullptr, szPassword), 0u);
  EXPECT_STREQ(szPassword, "");
  EXPECT_EQ(GetCachedKeyFilePassword(Key(2), szPath, szPassword), 7u);

  EXPECT_EQ(RemoveCachedKeyMediaPassword(Device(2)), 0u);
  ASSERT_EQ(s_Freed.size(), 2u);
  EXPECT_TRUE(AllZero(s_Freed[1]));
  // The whole packed record is seen, not just its password: 257 + 257 + 65 + 65 = 644 bytes.
  EXPECT_EQ(sizeof(KeyMediaPasswordRecord), s_Freed[1].size());
  EXPECT_EQ(GetCachedKeyMediaPassword(Device(2), nullptr, nullptr, nullptr, nullptr), 7u);

  // The stop frees what is left, every record wiped.
  KeyMediaFinalize();
  // Four in all: the refused duplicate, Device(2), and now Key(1) and Device(1), the two still
  // held at the stop.
  ASSERT_EQ(s_Freed.size(), 4u);
  for (const auto& record : s_Freed)
    EXPECT_TRUE(AllZero(record));
  // Third in the list is the key-file record, 1041 + 65 = 1106 bytes, because that cache is
  // destroyed before the key-media one.
  EXPECT_EQ(s_Freed[2].size(), sizeof(KeyFilePasswordRecord));
  // After the stop the answer is 1, not 7: whether the layer is started is checked before any
  // lookup.
  EXPECT_EQ(GetCachedKeyFilePassword(Key(1), szPath, szPassword), 1u);
  EXPECT_EQ(RemoveCachedKeyFilePassword(Key(1)), 1u);
}

TEST_F(KeyMediaStartup, OverlongTextsAreCutToTheirFields) {
  ASSERT_EQ(KeyMediaInitialize(0), 0u);
  std::string longName(400, 'n');
  std::string longPassword(100, 'p');
  ASSERT_EQ(AddCachedKeyMediaPassword(Device(1), longName.c_str(), longName.c_str(), longName.c_str(),
                                      longPassword.c_str()),
            0u);
  char szType[257], szDevice[257], szName[65], szPassword[65];
  ASSERT_EQ(GetCachedKeyMediaPassword(Device(1), szType, szDevice, szName, szPassword), 0u);
  // Each field keeps its last byte for the terminator: 400 letters become 256 in a field of 257,
  // and 100 become 64 in one of 65.
  EXPECT_EQ(strlen(szType), 256u);
  EXPECT_EQ(strlen(szDevice), 256u);
  EXPECT_EQ(strlen(szName), 64u);
  EXPECT_EQ(strlen(szPassword), 64u);
}

} // namespace
