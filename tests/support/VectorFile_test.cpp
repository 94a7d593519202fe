// The test kit's own checks: a record field no test reads fails that test, a
// missing vector folder is one clear failure and an empty list, and the
// curve file's numbers come out as the tests need them.

#include "VectorFile.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Dstu4145Curves.h"
#include "TempFolder.h"

namespace {

// Points the readers at another folder for the life of the object.
class VectorsAt {
 public:
  explicit VectorsAt(const std::string& dir) {
    const char* old = std::getenv("OV_VECTORS_DIR");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv("OV_VECTORS_DIR", dir.c_str(), 1);
  }
  ~VectorsAt() {
    if (m_had)
      setenv("OV_VECTORS_DIR", m_old.c_str(), 1);
    else
      unsetenv("OV_VECTORS_DIR");
  }

 private:
  bool m_had = false;
  std::string m_old;
};

const char kTwoRecords[] =
    "# two records\n"
    "COUNT = 1\nKEY = 00FF\nMSG = \nSOURCE = here\n\n"
    "COUNT = 2\nKEY = 0102\nMSG = 03\n";

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_folder.Dir().empty());
    ovtest::WriteFile(m_folder.Path("two.txt"), ovtest::Bytes(kTwoRecords, kTwoRecords + sizeof kTwoRecords - 1));
  }
  ovtest::TempFolder m_folder{"ov_vectorfile_"};
  VectorsAt m_at{m_folder.Dir()};
};

TEST_F(RecordFile, FieldsReadByName) {
  auto records = ovtest::ReadRecords("two.txt");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Hex("KEY"), (ovtest::Bytes{0x00, 0xFF}));
  EXPECT_TRUE(records[0].Hex("MSG").empty());
  EXPECT_EQ(records[1].Number("COUNT"), 2u);
  EXPECT_EQ(records[1].Text("KEY"), "0102");
  EXPECT_EQ(records[1].Hex("MSG"), ovtest::Bytes{3});
  EXPECT_EQ(records[1].Where(), "two.txt:7");
}

// What a test leaves unread: each row reads some fields of the second record
// and expects that many "was not used" failures when the record goes.
struct Unread {
  const char* name;
  bool readKey, readMsg, skipMsg, skipAll, checkEarly;
  int failures;
};

class UnreadFields : public RecordFile, public ::testing::WithParamInterface<Unread> {};

TEST_P(UnreadFields, FailTheTestWhenTheRecordGoes) {
  const Unread u = GetParam();
  auto run = [&] {
    auto records = ovtest::ReadRecords("two.txt");
    records[0].SkipAll();
    const ovtest::VectorRecord copy = records[1];  // copies share what was read
    if (u.readKey) copy.Hex("KEY");
    if (u.readMsg) records[1].Hex("MSG");
    if (u.skipMsg) records[1].Skip("MSG");
    if (u.skipAll) records[1].SkipAll();
    if (u.checkEarly) records[1].CheckAllUsed();
  };
  if (u.failures == 0) {
    run();
  } else if (u.failures == 1) {
    EXPECT_NONFATAL_FAILURE(run(), "was not used");
  } else {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      run();
    }
    EXPECT_EQ(results.size(), u.failures);
    for (int i = 0; i < results.size(); ++i)
      EXPECT_NE(std::string(results.GetTestPartResult(i).message()).find("was not used"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadFields,
                         ::testing::Values(Unread{"AllRead", true, true, false, false, false, 0},
                                           Unread{"MsgSkipped", true, false, true, false, false, 0},
                                           Unread{"RecordSkipped", false, false, false, true, false, 0},
                                           Unread{"MsgUnread", true, false, false, false, false, 1},
                                           Unread{"NothingRead", false, false, false, false, false, 2},
                                           Unread{"CheckedOnceOnly", true, false, false, false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the folder every reader fails once, naming the folder and the way
// to set it, and gives nothing to index: no test can crash on it.
TEST(MissingVectorFolder, EveryReaderFailsClearly) {
  VectorsAt at("/nonexistent/ov-vectors");
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(ovtest::ReadRecords("dstu7564_hash.txt").empty()),
                          "the vector folder /nonexistent/ov-vectors does not exist; set OV_VECTORS_DIR");
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(ovtest::ReadTables("gost28147_sboxes.txt").empty()),
                          "the vector folder /nonexistent/ov-vectors does not exist");
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(ovtest::Dstu4145Curves().empty()), "the vector folder");
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    EXPECT_EQ(ovtest::Dstu4145CurveNamed("M257_PB"), nullptr);
  }
  ASSERT_EQ(results.size(), 2);
  EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("the vector folder"), std::string::npos);
  EXPECT_NE(std::string(results.GetTestPartResult(1).message()).find("no curve M257_PB"), std::string::npos);
}

TEST(MissingVectorFolder, AMissingFileIsNamed) {
  const std::string dir = ovtest::VectorsDir();
  EXPECT_NONFATAL_FAILURE(ovtest::ReadRecords("no_such_vectors.txt"), "cannot open vector file " + dir);
}

// The curve file read into plain values: every field of every record used,
// the polynomial terms and the numbers in the forms the tests take.
TEST(Dstu4145CurveFile, EveryCurveReadWhole) {
  const auto& curves = ovtest::Dstu4145Curves();
  ASSERT_EQ(curves.size(), 15u);
  const ovtest::Dstu4145CurveRecord* m163 = ovtest::Dstu4145CurveNamed("M163_PB");
  ASSERT_TRUE(m163);
  EXPECT_EQ(m163->oid, "1.2.804.2.1.1.1.1.3.1.1.2.0");
  EXPECT_EQ(m163->m, 163u);
  EXPECT_EQ(m163->k[0], 7u);
  EXPECT_EQ(m163->k[1], 6u);
  EXPECT_EQ(m163->k[2], 3u);
  EXPECT_EQ(m163->a, 1u);
  EXPECT_EQ(m163->cofactor, 2u);
  EXPECT_EQ(m163->NBits(), 163u);
  EXPECT_FALSE(m163->onb);
  int onb = 0;
  for (const auto& c : curves) {
    if (!c.onb) continue;
    ++onb;
    EXPECT_EQ(c.k[0] | c.k[1] | c.k[2], 0u) << c.name;
  }
  EXPECT_EQ(onb, 5);
}

struct Poly {
  const char* text;
  uint32_t k[3];
};

class PolynomialTerms : public ::testing::TestWithParam<Poly> {};

TEST_P(PolynomialTerms, HighestFirstAfterTheLeadingOne) {
  uint32_t k[3] = {9, 9, 9};
  ovtest::PolynomialTerms(GetParam().text, k);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(k[i], GetParam().k[i]) << GetParam().text << " term " << i;
}

INSTANTIATE_TEST_SUITE_P(Forms, PolynomialTerms,
                         ::testing::Values(Poly{"x^163 + x^7 + x^6 + x^3 + 1", {7, 6, 3}},
                                           Poly{"x^167 + x^6 + 1", {6, 0, 0}},
                                           Poly{"x^173 + x^10 + x^2 + x + 1", {10, 2, 1}}));

TEST(BigNumbers, ByteAndWordOrders) {
  EXPECT_EQ(ovtest::BigEndianOf("10203"), (ovtest::Bytes{0x01, 0x02, 0x03}));
  EXPECT_EQ(ovtest::LittleEndianOf("10203"), (ovtest::Bytes{0x03, 0x02, 0x01}));
  EXPECT_EQ(ovtest::LittleEndianOf("10203", 5), (ovtest::Bytes{0x03, 0x02, 0x01, 0, 0}));
  EXPECT_NONFATAL_FAILURE(ovtest::LittleEndianOf("10203", 2), "more than 2 bytes");
  uint32_t w[3] = {7, 7, 7};
  ovtest::WordsOf("0102030405", w, 3);
  EXPECT_EQ(w[0], 0x02030405u);
  EXPECT_EQ(w[1], 0x01u);
  EXPECT_EQ(w[2], 0u);
}

// The shell runner gives the output and the exit status; a folder goes with
// everything in it.
TEST(TempFolderAndShell, OutputStatusAndCleanUp) {
  ovtest::ShellResult r = ovtest::RunShell("printf 'a b'; echo oops >&2; exit 3");
  EXPECT_EQ(r.output, "a b");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(ovtest::RunQuiet("echo noise; exit 0"), 0);
  EXPECT_EQ(ovtest::RunQuiet("exit 5"), 5);
  std::string dir;
  {
    ovtest::TempFolder folder("ov_tempfolder_");
    dir = folder.Dir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(folder.Run("mkdir inner && printf x > inner/f && printf yz > g"));
    EXPECT_EQ(folder.Read("g"), (ovtest::Bytes{'y', 'z'}));
    EXPECT_EQ(ovtest::RunQuiet("test -f '" + dir + "/inner/f'"), 0);
  }
  EXPECT_NE(ovtest::RunQuiet("test -e '" + dir + "'"), 0);
}

}  // namespace
