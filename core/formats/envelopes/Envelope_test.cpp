// Block padding of decrypted envelope content: checked whole, every fault
// refused alike.

#include <gtest/gtest.h>

#include <vector>

#include "formats/envelopes/Envelope.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Padding is never zero bytes long, so the last byte can always be read as the count: empty
// content still takes a full 16-byte block.
TEST(EnvelopePadding, PaddedLengthAddsAWholeBlockWhenEven) {
  EXPECT_EQ(spkienv::PaddedLength(16, 16), 32u);
  EXPECT_EQ(spkienv::PaddedLength(16, 8), 24u);
  EXPECT_EQ(spkienv::PaddedLength(0, 16), 16u);
  EXPECT_EQ(spkienv::PaddedLength(17, 16), 32u);
  EXPECT_EQ(spkienv::BlockOfKind(PKI_CIPHER_DES_EDE3), 8u);
  EXPECT_EQ(spkienv::BlockOfKind(PKI_CIPHER_AES128), 16u);
}

TEST(EnvelopePadding, EveryPaddingFaultIsRefused) {
  auto padded = [](size_t content, size_t block) {
    Bytes b(content, 0x41);
    // The count runs from 1 to the block size: 13 bytes in blocks of 16 get three bytes of 3, and
    // 16 bytes get sixteen of 16.
    size_t p = block - content % block;
    b.insert(b.end(), p, (uint8_t)p);
    return b;
  };
  struct Case {
    const char* name;
    Bytes data;
    size_t block;
    bool ok;
    size_t length;
  };
  Bytes full = padded(16, 16);  // 16 bytes and a whole block of padding
  ASSERT_EQ(full.size(), 32u);
  Bytes tooLarge = full;
  // A count of 17 would still fit in the 32 bytes of data, so it is the block size that has to
  // refuse it.
  tooLarge[31] = 17;
  Bytes zero = full;
  zero[31] = 0;
  Bytes middle = full;
  // Padding fills bytes 16 to 31 here; the last byte still reads 16, so only a comparison of every
  // pad byte finds this.
  middle[20] = 0x0F;
  Bytes first = padded(13, 16);
  first[13] = 2;
  Bytes overLength(16, 16);
  overLength[0] = 1;
  const Case cases[] = {
      {"16 bytes padded to 32", full, 16, true, 16},
      {"one pad byte", padded(15, 16), 16, true, 15},
      {"DES block", padded(16, 8), 8, true, 16},
      {"pad byte larger than the block", tooLarge, 16, false, 0},
      {"zero pad", zero, 16, false, 0},
      {"wrong middle pad byte", middle, 16, false, 0},
      {"wrong first pad byte", first, 16, false, 0},
      {"only padding", Bytes(16, 16), 16, true, 0},
      {"pad byte of another length inside", overLength, 16, false, 0},
      {"not whole blocks", Bytes(15, 1), 16, false, 0},
      {"empty", Bytes(), 16, false, 0},
  };
  for (const Case& c : cases) {
    size_t length = 99;
    // The length is compared only for accepted data.
    EXPECT_EQ(spkienv::CheckPadding(c.data.data(), c.data.size(), c.block, &length), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(length, c.length) << c.name;
    }
  }
}

}  // namespace
