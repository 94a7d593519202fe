// Inputs of 4 GiB and more through zlib, which counts its input in 32 bits:
// nothing past the first 4 GiB may be lost.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>

#include "formats/codecs/Compression.h"
#include "formats/codecs/TextCodecs.h"

namespace {

// Read-only zero pages of an anonymous mapping: no memory behind them.
class ZeroPages {
 public:
  explicit ZeroPages(size_t cb, int prot = PROT_READ) : m_cb(cb) {
    void* p = mmap(nullptr, cb, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    m_p = p == MAP_FAILED ? nullptr : static_cast<BYTE*>(p);
  }
  ~ZeroPages() {
    if (m_p != nullptr)
      munmap(m_p, m_cb);
  }
  BYTE* get() const { return m_p; }

 private:
  BYTE* m_p;
  size_t m_cb;
};

TEST(CompressionLarge, AStreamEndingPast4GiBOfInputIsReadToItsEnd) {
  // A short stream, then zeros that follow its end: handed over as one
  // input of 4 GiB and 10 bytes, whose low 32 bits alone would cut the
  // stream to 10 bytes.
  const char kText[] = "the whole of the input counts, not its low 32 bits";
  BYTE* pSmall = nullptr;
  DWORD cbSmall = 0;
  ASSERT_TRUE(CompressData(6, reinterpret_cast<const BYTE*>(kText), sizeof kText, &pSmall, &cbSmall));
  ASSERT_GT(cbSmall, 10u);
  const ULONGLONG cbInput = (4ull << 30) + 10;
  ZeroPages input(cbInput + 4096, PROT_READ | PROT_WRITE);
  ASSERT_NE(input.get(), nullptr);
  memcpy(input.get(), pSmall, cbSmall);
  CodecFreeMemory(pSmall);
  BYTE* pBack = nullptr;
  DWORD cbBack = 0;
  ASSERT_TRUE(UncompressData(input.get(), cbInput, &pBack, &cbBack));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pBack), cbBack), std::string(kText, sizeof kText));
  CodecFreeMemory(pBack);
}

}  // namespace
