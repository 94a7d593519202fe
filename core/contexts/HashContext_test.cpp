#include "contexts/HashContext.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "VectorFile.h"
#include "contexts/testing/LibraryContextTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes v(n);
  for (BYTE& b : v)
    b = static_cast<BYTE>(gen());
  return v;
}

Bytes FromHexText(const std::string& text) {
  Bytes v;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    v.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return v;
}

class HashContextTest : public contexttest::LibraryContextTest {
 protected:
  // The one-shot hash, or the code as its only byte on failure.
  Bytes Hash(DWORD dwKind, const Bytes& data) {
    BYTE* p = nullptr;
    DWORD n = 0;
    DWORD r = OVCtxHashData(h, dwKind, nullptr, 0, data.data(), static_cast<DWORD>(data.size()), &p, &n);
    if (r != 0)
      return {static_cast<BYTE>(r)};
    Bytes v(p, p + n);
    OVCtxFreeMemory(h, p);
    return v;
  }
  // The value of a stream handle, or the code as its only byte.
  static Bytes End(void* hHash) {
    BYTE* p = nullptr;
    DWORD n = 0;
    DWORD r = OVCtxHashDataEnd(hHash, &p, &n);
    if (r != 0)
      return {static_cast<BYTE>(r)};
    Bytes v(p, p + n);
    // The hash context's handle frees what it returned.
    OVCtxFreeMemory(hHash, p);
    return v;
  }
};

TEST_F(HashContextTest, SHAKindsEqualOpenSSL) {
  ovtest::TempFolder folder;
  const Bytes data = RandomBytes(100003, 7);
  folder.Write("data", data);
  const struct {
    DWORD kind;
    const char* name;
  } rows[] = {{2, "sha1"}, {3, "sha224"}, {4, "sha256"}, {5, "sha384"}, {6, "sha512"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string hex =
        ovtest::Shell(std::string("openssl dgst -") + row.name + " -r " + folder.Path("data") + " | cut -d' ' -f1");
    const Bytes expected = FromHexText(hex);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Hash(row.kind, data), expected);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVCtxHashFile(h, row.kind, nullptr, 0, folder.Path("data").c_str(), &p, &n), 0u);
    EXPECT_EQ(Bytes(p, p + n), expected);
    OVCtxFreeMemory(h, p);
  }
}

TEST_F(HashContextTest, NationalKindsEqualThePublishedVectors) {
  int n = 0;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    if (rec.Text("SBOX") != "GOST34311_TEST" || rec.Hex("IV") != Bytes(32, 0)) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    rec.SkipAll();
    const Bytes msg = rec.Hex("MSG");
    // The empty message is listed under both published conventions.
    if (msg.empty())
      continue;
    EXPECT_EQ(Hash(1, msg), rec.Hex("MD"));
    n++;
  }
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("dstu7564_hash.txt")) {
    const uint64_t bits = rec.Number("HASH_BITS");
    if ((bits != 256 && bits != 384 && bits != 512) || rec.Number("MSG_BITS") % 8 != 0) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    rec.SkipAll();
    EXPECT_EQ(Hash(bits == 256 ? 7 : bits == 384 ? 8 : 9, rec.Hex("MSG")), rec.Hex("MD"));
    n++;
  }
  EXPECT_GT(n, 4);
}

TEST_F(HashContextTest, StreamsEqualOneShotOnRandomSplits) {
  std::mt19937 gen(11);
  for (DWORD kind = 1; kind <= 9; kind++) {
    SCOPED_TRACE(kind);
    const Bytes data = RandomBytes(5000 + kind * 37, kind);
    const Bytes expected = Hash(kind, data);
    ASSERT_GT(expected.size(), 1u);
    void* hHash = nullptr;
    ASSERT_EQ(OVCtxHashDataBegin(h, kind, nullptr, 0, &hHash), 0u);
    size_t at = 0;
    while (at < data.size()) {
      size_t piece = std::min<size_t>(data.size() - at, gen() % 700);
      ASSERT_EQ(OVCtxHashDataContinue(hHash, data.data() + at, static_cast<DWORD>(piece)), 0u);
      at += piece;
    }
    EXPECT_EQ(End(hHash), expected);
    EXPECT_EQ(End(hHash), expected);
    EXPECT_EQ(OVCtxHashDataContinue(hHash, data.data(), 1), DWORD(OV_ERROR_BAD_PARAMETER));
    EXPECT_EQ(End(hHash), expected);
    OVCtxFreeHash(hHash);
    EXPECT_EQ(End(hHash), Bytes{BYTE(OV_ERROR_BAD_PARAMETER)});
  }
}

TEST_F(HashContextTest, StreamMisuseAndWrongKinds) {
  const Bytes none;
  void* hEmpty = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 4, nullptr, 0, &hEmpty), 0u);
  EXPECT_EQ(End(hEmpty), Hash(4, none));
  EXPECT_EQ(Hash(4, none).size(), 32u);
  void* hCut = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 1, nullptr, 0, &hCut), 0u);
  EXPECT_EQ(OVCtxHashDataContinue(hCut, nullptr, 0), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(End(hCut), Bytes{BYTE(OV_ERROR_BAD_PARAMETER)});
  for (DWORD kind : {0u, 10u}) {
    EXPECT_EQ(Hash(kind, none), Bytes{BYTE(OV_ERROR_BAD_PARAMETER)});
    void* hBad = &hBad;
    EXPECT_EQ(OVCtxHashDataBegin(h, kind, nullptr, 0, &hBad), DWORD(OV_ERROR_BAD_PARAMETER));
    EXPECT_EQ(hBad, &hBad);
  }
  EXPECT_EQ(OVCtxHashDataBegin(h, 4, nullptr, 0, nullptr), DWORD(OV_ERROR_BAD_PARAMETER));
  // A hash handle is no library context, and a library context no hash.
  EXPECT_EQ(OVCtxHashData(hEmpty, 4, nullptr, 0, none.data(), 0, nullptr, nullptr), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(OVCtxHashDataContinue(h, none.data(), 0), DWORD(OV_ERROR_BAD_PARAMETER));
  OVCtxFreeHash(h);
  EXPECT_EQ(Hash(4, none).size(), 32u);
  OVCtxFreeHash(hEmpty);
  OVCtxFreeHash(hCut);
}

// A stream keeps working after its owner's handle is freed; OVFinalize
// frees the streams a caller left open.
TEST_F(HashContextTest, StreamsOutliveTheirOwnersFree) {
  const Bytes data = RandomBytes(999, 3);
  const Bytes expected = Hash(9, data);
  void* hHash = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 9, nullptr, 0, &hHash), 0u);
  void* hLeft = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 2, nullptr, 0, &hLeft), 0u);
  OVCtxFree(h);
  EXPECT_EQ(OVCtxHashDataContinue(hHash, data.data(), static_cast<DWORD>(data.size())), 0u);
  EXPECT_EQ(End(hHash), expected);
  OVCtxFreeHash(hHash);
  EXPECT_EQ(OVCtxHashDataContinue(hLeft, data.data(), 3), 0u);
  h = nullptr;
}

TEST_F(HashContextTest, UnreadableFileIsReportedAsSuch) {
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVCtxHashFile(h, 4, nullptr, 0, "/nonexistent/file", &p, &n), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(p, nullptr);
}

} // namespace
