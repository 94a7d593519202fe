/*
 * Tests the Dstu7624 block cipher, its modes of operation and its constant tables in three ways:
 * against recorded vectors read from text files, by comparing the portable path with the vector
 * one on the same input, and by encrypting and decrypting back to the start. For the vector tests,
 * ForEachRecord hands each record to a body on the available paths, Keyed builds the cipher from
 * the record's fields, and CheckStream adds the cut points and both directions for CTR and OFB. A
 * cipher needs SetKey before use, and a stream object needs Start before Process. The path and
 * multiplication switches belong to no cipher object, so a test that changes them has to leave
 * them in a state that suits the next one.
 */
#include "Dstu7624.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "BothPathsTest.h"
#include "VectorFile.h"

namespace ovalgo {
namespace {

using ovtest::Bytes;
using ovtest::ToHex;

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void; after a refused key
// the object is still returned and the test goes on to fail in its comparisons.
std::unique_ptr<Dstu7624> Keyed(const ovtest::VectorRecord& rec) {
  auto c = std::make_unique<Dstu7624>();
  const Bytes key = rec.Hex("KEY");
  EXPECT_TRUE(c->SetKey(rec.Number("BLOCK_BITS"), rec.Number("KEY_BITS"), key.data()));
  return c;
}

// Runs `body` once per record of `file` on both paths and checks that every
// field was read.
void ForEachRecord(const std::string& file, const std::function<void(const ovtest::VectorRecord&)>& body) {
  auto records = ovtest::ReadRecords(file);
  // Without this check a file that yields no records would pass, as the loop below would have
  // nothing to run.
  ASSERT_FALSE(records.empty()) << file;
  // `body` runs again for the same record on another path, so it must build its cipher and buffers
  // afresh and keep nothing between calls.
  OnEveryPath([&] {
    for (const auto& rec : records) {
      SCOPED_TRACE(rec.Where());
      body(rec);
      // Has to come after `body`, which does the reading: a field that the body ignores then shows
      // up as a failure instead of going untested.
      rec.CheckAllUsed();
    }
  });
}

// Many blocks through the vector form and the portable one, at every length
// up to 4 KiB, from offsets that are not block aligned; CTR also cut in two.
TEST(Dstu7624, VectorFormMatchesPortableAtEveryLength) {
  // The seed is fixed and the output of mt19937 is set by the C++ standard, so a failing size and
  // length can be reproduced with the same bytes.
  std::mt19937 rng(7624);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  const size_t sizes[][2] = {{128, 128}, {128, 256}, {256, 256}, {256, 512}, {512, 512}};
  for (const auto& sz : sizes) {
    SCOPED_TRACE(std::to_string(sz[0]) + "/" + std::to_string(sz[1]));
    Dstu7624 c;
    const Bytes key = random(sz[1] / 8), iv = random(sz[0] / 8), data = random(4096 + 64);
    ASSERT_TRUE(c.SetKey(sz[0], sz[1], key.data()));
    const size_t bb = c.BlockBytes();
    // Calls `run` twice, first portable and then not, and puts the earlier setting back. `run`
    // must therefore copy its input and start its own stream state, or the second call would begin
    // from what the first one left.
    auto both = [&](const std::function<Bytes()>& run) {
      const bool was = ForcePortable(true);
      const Bytes want = run();
      ForcePortable(false);
      const Bytes got = run();
      ForcePortable(was);
      return want == got;
    };
    for (size_t len = 0; len <= 4096; ++len) {
      // The offset runs from 0 to 12, so the source range ends at 4096 + 12 at the latest, inside
      // the 4096 + 64 bytes of `data`.
      const size_t off = len % 13;
      const bool ctrSame = both([&] {
        Bytes d(data.begin() + off, data.begin() + off + len);
        Dstu7624Ctr ctr;
        ctr.Start(c, iv.data());
        // The cut lies between 0 and three blocks and never exceeds len. With 16-byte blocks and
        // len 100 it is 100 % 49 = 2, so the second call gets 98 bytes and must first use up the
        // keystream left over from the block begun by the first.
        const size_t cut = len % (3 * bb + 1);
        ctr.Process(c, d.data(), cut);
        ctr.Process(c, d.data() + cut, len - cut);
        return d;
      });
      ASSERT_TRUE(ctrSame) << "CTR of " << len << " bytes";
      const bool gcmSame = both([&] {
        Bytes d(data.begin() + off, data.begin() + off + len), tag(bb);
        Dstu7624GcmEncrypt(c, iv.data(), d.data(), d.size(), data.data() + 1, len / 3, tag.data(), tag.size());
        // The tag is appended to the ciphertext so that the one comparison in `both` covers the
        // two of them.
        d.insert(d.end(), tag.begin(), tag.end());
        return d;
      });
      ASSERT_TRUE(gcmSame) << "GCM of " << len << " bytes";
      // The raw block calls take a count of blocks, so other lengths stop here; length 0 passes
      // and tests a count of zero.
      if (len % bb != 0) continue;
      for (bool decrypt : {false, true}) {
        // Decryption is fed the same random bytes as encryption. That works because the cipher is
        // a permutation of blocks, so any block is a valid ciphertext.
        const bool same = both([&] {
          Bytes d(data.begin() + off, data.begin() + off + len);
          if (decrypt)
            c.DecryptBlocks(d.data(), d.data(), len / bb);
          else
            c.EncryptBlocks(d.data(), d.data(), len / bb);
          return d;
        });
        ASSERT_TRUE(same) << (decrypt ? "decryption" : "encryption") << " of " << len / bb << " blocks";
      }
    }
    // CBC decryption goes through the many-block form in runs and undoes encryption.
    for (size_t blocks : {1, 17, 63, 64, 65, 130}) {
      // Keeps the slice inside `data`, which starts at offset 3. With 64-byte blocks, 64 blocks
      // are 4096 bytes and still run, while 65 would be 4160 and are skipped.
      if (blocks * bb > 4096) continue;
      const bool cbcSame = both([&] {
        const Bytes plain(data.begin() + 3, data.begin() + 3 + blocks * bb);
        Bytes d = plain;
        EXPECT_EQ(Dstu7624CbcEncrypt(c, iv.data(), d.data(), d.size(), d.size()), d.size());
        const Bytes ct = d;
        EXPECT_EQ(Dstu7624CbcDecrypt(c, iv.data(), d.data(), d.size(), false), d.size());
        EXPECT_EQ(d, plain);
        // Only the ciphertext is returned for comparison between the paths; the decrypted text has
        // already been checked against `plain` inside the lambda, once on each path.
        return ct;
      });
      ASSERT_TRUE(cbcSame) << "CBC decryption of " << blocks << " blocks";
    }
    // Unaligned buffers, out of place.
    Bytes in = random(4096 + 1), out1(4096 + 3), out2(4096 + 3);
    // This gives 256, 128 or 64 blocks for blocks of 16, 32 and 64 bytes, each a whole number of
    // 64-block runs.
    const size_t blocks = 4096 / bb;
    ForcePortable(true);
    c.EncryptBlocks(in.data() + 1, out1.data() + 3, blocks);
    ForcePortable(false);
    c.EncryptBlocks(in.data() + 1, out2.data() + 3, blocks);
    // The vectors are compared whole, so the three zero bytes in front of the output count too: a
    // write before the start on one path only would show.
    EXPECT_EQ(out1, out2);
    c.DecryptBlocks(out2.data() + 3, out2.data() + 3, blocks);
    // The text began at offset 1 of `in` and was written at offset 3 of `out2`, hence the
    // different starts; both ranges are 4096 bytes long.
    EXPECT_EQ(Bytes(out2.begin() + 3, out2.end()), Bytes(in.begin() + 1, in.end()));
  }
}

// Splits of a message for the streaming modes: whole, and cut in two at a
// point that is not a block boundary.
std::vector<size_t> Cuts(size_t len) { return {len, len / 3, len > 0 ? len - 1 : 0}; }

TEST(Dstu7624, Ecb) {
  ForEachRecord("dstu7624_ecb.txt", [](const ovtest::VectorRecord& rec) {
    auto c = Keyed(rec);
    Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT");
    Bytes buf = pt;
    c->EncryptBlocks(buf.data(), buf.data(), buf.size() / c->BlockBytes());
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    c->DecryptBlocks(buf.data(), buf.data(), buf.size() / c->BlockBytes());
    EXPECT_EQ(ToHex(buf), ToHex(pt));
    // The same object keyed again gives the same result.
    const Bytes key = rec.Hex("KEY");
    // The decryption above has put the plaintext back in `buf`, so the encryption after this call
    // starts from the same input as the first. Anything left over from the earlier key setup would
    // change the result.
    ASSERT_TRUE(c->SetKey(rec.Number("BLOCK_BITS"), rec.Number("KEY_BITS"), key.data()));
    c->EncryptBlocks(buf.data(), buf.data(), buf.size() / c->BlockBytes());
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    // 67 copies at once go through the vector form's whole and padded runs.
    Bytes many, manyCt;
    // ECB has no chaining, so repeating the plaintext simply repeats the ciphertext. For a record
    // of one block, 67 blocks are one full run of 64 and 3 left over.
    for (int i = 0; i < 67; ++i) {
      many.insert(many.end(), pt.begin(), pt.end());
      manyCt.insert(manyCt.end(), ct.begin(), ct.end());
    }
    c->EncryptBlocks(many.data(), many.data(), many.size() / c->BlockBytes());
    EXPECT_EQ(ToHex(many), ToHex(manyCt));
    c->DecryptBlocks(many.data(), many.data(), many.size() / c->BlockBytes());
    EXPECT_EQ(many.size(), 67 * pt.size());
    for (size_t i = 0; i < many.size(); i += pt.size()) EXPECT_EQ(ToHex(many.data() + i, pt.size()), ToHex(pt));
  });
}

// Blocks encrypted and decrypted four at a time give what one at a time
// gives, for every block size (each interleaves its own way).
TEST(Dstu7624, EcbOfManyBlocksMatchesBlockByBlock) {
  const size_t sizes[][2] = {{128, 128}, {128, 256}, {256, 256}, {256, 512}, {512, 512}};
  for (const auto& sz : sizes) {
    Dstu7624 c;
    Bytes key(sz[1] / 8);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 29 + 3);
    ASSERT_TRUE(c.SetKey(sz[0], sz[1], key.data()));
    const size_t bb = c.BlockBytes();
    // Nine blocks are two groups of four and a single one, so both the grouped code and the
    // handling of the remainder are reached.
    Bytes data(9 * bb);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes whole = data, single = data;
    c.EncryptBlocks(whole.data(), whole.data(), 9);
    for (size_t off = 0; off < single.size(); off += bb) c.EncryptBlocks(single.data() + off, single.data() + off, 1);
    EXPECT_EQ(ToHex(whole), ToHex(single)) << sz[0] << "/" << sz[1];
    c.DecryptBlocks(whole.data(), whole.data(), 9);
    EXPECT_EQ(ToHex(whole), ToHex(data)) << sz[0] << "/" << sz[1];
    for (size_t off = 0; off < single.size(); off += bb) c.DecryptBlocks(single.data() + off, single.data() + off, 1);
    EXPECT_EQ(ToHex(single), ToHex(data)) << sz[0] << "/" << sz[1];
  }
}

// `start` and `process` adapt the differing signatures of the stream classes. `process` is also
// told the direction, which the CTR and OFB callers ignore because there both directions XOR the
// same keystream.
template <class Stream>
void CheckStream(const ovtest::VectorRecord& rec, const char* file,
                 const std::function<void(Stream&, const Dstu7624&, const Bytes&)>& start,
                 const std::function<void(Stream&, const Dstu7624&, uint8_t*, size_t, bool)>& process) {
  (void)file;
  auto c = Keyed(rec);
  const Bytes iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
  for (size_t cut : Cuts(pt.size())) {
    for (bool decrypt : {false, true}) {
      // A new object for each direction and cut, so that no keystream position carries over from
      // the previous pass.
      Stream s;
      start(s, *c, iv);
      Bytes buf = decrypt ? ct : pt;
      process(s, *c, buf.data(), cut, decrypt);
      // When the cut is the whole message, this call has length zero and must change nothing.
      process(s, *c, buf.data() + cut, buf.size() - cut, decrypt);
      EXPECT_EQ(ToHex(buf), ToHex(decrypt ? pt : ct)) << "cut " << cut << (decrypt ? " decrypt" : " encrypt");
    }
  }
}

TEST(Dstu7624, Ctr) {
  ForEachRecord("dstu7624_ctr.txt", [](const ovtest::VectorRecord& rec) {
    CheckStream<Dstu7624Ctr>(
        rec, "ctr", [](Dstu7624Ctr& s, const Dstu7624& c, const Bytes& iv) { s.Start(c, iv.data()); },
        [](Dstu7624Ctr& s, const Dstu7624& c, uint8_t* d, size_t n, bool) { s.Process(c, d, n); });
  });
}

TEST(Dstu7624, CtrSeekMatchesTheStream) {
  Dstu7624 c;
  const Bytes key(32, 7), iv(32, 9);
  ASSERT_TRUE(c.SetKey(256, 512 / 2, key.data()));
  Bytes whole(32 * 10, 0);
  // The input is all zero, so the output is the bare keystream and two stretches of it can be
  // compared directly.
  Dstu7624Ctr s;
  s.Start(c, iv.data());
  s.Process(c, whole.data(), whole.size());
  Bytes part(32 * 4, 0);
  s.Start(c, iv.data());
  // Seek counts in blocks, not bytes: after Seek(6) the output must equal the whole stream from
  // byte 32 * 6 = 192. The four blocks of `part` are blocks 6 to 9, the rest of the ten.
  s.Seek(6);
  s.Process(c, part.data(), part.size());
  EXPECT_EQ(ToHex(part), ToHex(Bytes(whole.begin() + 32 * 6, whole.end())));
}

TEST(Dstu7624, Ofb) {
  ForEachRecord("dstu7624_ofb.txt", [](const ovtest::VectorRecord& rec) {
    CheckStream<Dstu7624Ofb>(
        rec, "ofb", [](Dstu7624Ofb& s, const Dstu7624& c, const Bytes& iv) { s.Start(c, iv.data()); },
        [](Dstu7624Ofb& s, const Dstu7624& c, uint8_t* d, size_t n, bool) { s.Process(c, d, n); });
  });
}

TEST(Dstu7624, Cfb) {
  ForEachRecord("dstu7624_cfb.txt", [](const ovtest::VectorRecord& rec) {
    auto c = Keyed(rec);
    const size_t s = rec.Number("CFB_S_BYTES");
    const Bytes iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    // Whole, and split at a segment boundary.
    for (size_t cut : {pt.size(), (pt.size() / s / 2) * s}) {
      // The second cut is half the segments, rounded down, times the segment size: 64 bytes in
      // segments of 8 give 64 / 8 / 2 = 4 segments, a cut at 32. Keeping to a multiple of `s`
      // means the first call never ends inside a segment.
      for (bool decrypt : {false, true}) {
        Dstu7624Cfb cfb;
        ASSERT_TRUE(cfb.Start(*c, iv.data(), s));
        Bytes buf = decrypt ? ct : pt;
        EXPECT_TRUE(cfb.Process(*c, buf.data(), cut, decrypt));
        EXPECT_TRUE(cfb.Process(*c, buf.data() + cut, buf.size() - cut, decrypt));
        EXPECT_EQ(ToHex(buf), ToHex(decrypt ? pt : ct));
      }
    }
  });
}

TEST(Dstu7624, Cbc) {
  ForEachRecord("dstu7624_cbc.txt", [](const ovtest::VectorRecord& rec) {
    auto c = Keyed(rec);
    const Bytes iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    Bytes buf = pt;
    // The capacity given equals the message length, so there is no space for padding and the
    // record has to consist of whole blocks. The matching decryption passes false so that nothing
    // is stripped.
    ASSERT_EQ(Dstu7624CbcEncrypt(*c, iv.data(), buf.data(), buf.size(), buf.size()), ct.size());
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    EXPECT_EQ(Dstu7624CbcDecrypt(*c, iv.data(), buf.data(), buf.size(), false), pt.size());
    EXPECT_EQ(ToHex(buf), ToHex(pt));
  });
}

TEST(Dstu7624, CbcPadding) {
  Dstu7624 c;
  const Bytes key(16, 1), iv(16, 2);
  ASSERT_TRUE(c.SetKey(128, 128, key.data()));
  for (size_t len : {1u, 15u, 16u, 17u, 46u}) {
    Bytes data(len, 0x5A), buf(64, 0);
    std::copy(data.begin(), data.end(), buf.begin());
    // Rounds up to whole blocks: 46 becomes 61 / 16 * 16 = 48, while 16 stays 16. A message of
    // whole blocks gets no padding at all, so the ciphertext does not tell whether there is any,
    // and the caller has to say so through the last argument of the decryption.
    const size_t padded = (len + 15) / 16 * 16;
    ASSERT_EQ(Dstu7624CbcEncrypt(c, iv.data(), buf.data(), len, buf.size()), padded);
    EXPECT_EQ(Dstu7624CbcDecrypt(c, iv.data(), buf.data(), padded, padded != len), len);
    EXPECT_EQ(ToHex(Bytes(buf.begin(), buf.begin() + len)), ToHex(data));
  }
  // 20 bytes would be padded to 32, more than the capacity of 20. Encryption reports this as 0.
  Bytes small(20);
  EXPECT_EQ(Dstu7624CbcEncrypt(c, iv.data(), small.data(), 20, 20), 0u);  // no room for the padding
  Bytes junk(16, 0);
  // Encrypting a whole zero block adds no padding, so asking for its removal finds only zeros.
  // Decryption reports that as SIZE_MAX, which cannot be mistaken for a length.
  EXPECT_EQ(Dstu7624CbcEncrypt(c, iv.data(), junk.data(), 16, 16), 16u);
  EXPECT_EQ(Dstu7624CbcDecrypt(c, iv.data(), junk.data(), 16, true), SIZE_MAX);  // no 80 marker
}

TEST(Dstu7624, Cmac) {
  ForEachRecord("dstu7624_cmac.txt", [](const ovtest::VectorRecord& rec) {
    auto c = Keyed(rec);
    const Bytes msg = rec.Hex("MSG"), want = rec.Hex("MAC");
    Bytes mac(rec.Number("MAC_BYTES"));
    Dstu7624Cmac(*c, msg.data(), msg.size(), mac.data(), mac.size());
    EXPECT_EQ(ToHex(mac), ToHex(want));
  });
}

// A short message and the same message padded by hand to a whole block must
// not share a MAC: the two take different subkeys.
TEST(Dstu7624, CmacPaddedBlockDiffersFromWholeBlock) {
  for (const auto& sz : std::vector<std::pair<size_t, size_t>>{{128, 128}, {128, 256}, {256, 256}, {256, 512},
                                                                {512, 512}}) {
    Dstu7624 c;
    const Bytes key(sz.second / 8, 0x5A);
    ASSERT_TRUE(c.SetKey(sz.first, sz.second, key.data()));
    const size_t B = c.BlockBytes();
    for (size_t len : {size_t{0}, size_t{1}, B - 1, B + 3}) {
      SCOPED_TRACE(testing::Message() << sz.first << "/" << sz.second << " len " << len);
      Bytes msg(len, 0x33), padded = msg;
      padded.push_back(0x80);
      // Pads to the end of the block that holds the 80 byte. With B = 16, a length of 19 gives (19
      // / 16 + 1) * 16 = 32; a length of 15 is already full after the 80, and the empty message
      // becomes one block.
      padded.resize((len / B + 1) * B, 0);
      Bytes a(B), b(B);
      Dstu7624Cmac(c, msg.data(), msg.size(), a.data(), a.size());
      Dstu7624Cmac(c, padded.data(), padded.size(), b.data(), b.size());
      EXPECT_NE(a, b);
    }
  }
}

TEST(Dstu7624, Gmac) {
  for (bool portable : {false, true}) {
    const bool was = Dstu7624UsePortableClmul(portable);
    ForEachRecord("dstu7624_gmac.txt", [](const ovtest::VectorRecord& rec) {
      auto c = Keyed(rec);
      const Bytes msg = rec.Hex("MSG"), want = rec.Hex("MAC");
      Bytes mac(rec.Number("MAC_BYTES"));
      Dstu7624Gmac(*c, msg.data(), msg.size(), mac.data(), mac.size());
      EXPECT_EQ(ToHex(mac), ToHex(want));
    });
    Dstu7624UsePortableClmul(!was);
  }
  // The setting would outlast this test, so it is turned off for the ones that follow.
  Dstu7624UsePortableClmul(false);
}

TEST(Dstu7624, Gcm) {
  for (bool portable : {false, true}) {
    // ForEachRecord repeats the records on the cipher's paths inside this loop, so both settings
    // of the multiplication are combined with each path.
    Dstu7624UsePortableClmul(portable);
    ForEachRecord("dstu7624_gcm.txt", [](const ovtest::VectorRecord& rec) {
      auto c = Keyed(rec);
      const Bytes iv = rec.Hex("IV"), aad = rec.Hex("AAD"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
      const Bytes want = rec.Hex("MAC");
      Bytes tag(rec.Number("MAC_BYTES")), buf = pt;
      Dstu7624GcmEncrypt(*c, iv.data(), buf.data(), buf.size(), aad.data(), aad.size(), tag.data(), tag.size());
      EXPECT_EQ(ToHex(buf), ToHex(ct));
      EXPECT_EQ(ToHex(tag), ToHex(want));
      // Checks against the record's tag and not the one just computed, so decryption is tested on
      // its own terms.
      EXPECT_TRUE(Dstu7624GcmDecrypt(*c, iv.data(), buf.data(), buf.size(), aad.data(), aad.size(), want.data(),
                                     want.size()));
      EXPECT_EQ(ToHex(buf), ToHex(pt));
      // Negative rows: a changed tag, ciphertext or additional data is refused
      // and leaves the data as given.
      for (int what = 0; what < 3; ++what) {
        // Byte 0 of the chosen buffer is flipped, so each record in the file needs a non-empty
        // tag, ciphertext and additional data.
        Bytes t = want, d = ct, a = aad;
        (what == 0 ? t : what == 1 ? d : a)[0] ^= 1;
        const Bytes before = d;
        EXPECT_FALSE(Dstu7624GcmDecrypt(*c, iv.data(), d.data(), d.size(), a.data(), a.size(), t.data(), t.size()));
        EXPECT_EQ(ToHex(d), ToHex(before));
      }
    });
  }
  Dstu7624UsePortableClmul(false);
}

TEST(Dstu7624, Ccm) {
  ForEachRecord("dstu7624_ccm.txt", [](const ovtest::VectorRecord& rec) {
    auto c = Keyed(rec);
    const Bytes iv = rec.Hex("IV"), aad = rec.Hex("AAD"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    const Bytes mac = rec.Hex("MAC");
    const size_t tagBytes = rec.Number("MAC_BYTES"), nb = rec.Number("NB_BYTES");
    ASSERT_EQ(mac.size(), tagBytes);
    Bytes buf = pt;
    // Encryption works in place and appends the tag, so the buffer needs tagBytes beyond the text.
    // The record's CT covers both parts.
    buf.resize(pt.size() + tagBytes);
    ASSERT_TRUE(Dstu7624CcmEncrypt(*c, iv.data(), nb, buf.data(), pt.size(), aad.data(), aad.size(), tagBytes));
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    ASSERT_TRUE(Dstu7624CcmDecrypt(*c, iv.data(), nb, buf.data(), buf.size(), aad.data(), aad.size(), tagBytes));
    EXPECT_EQ(ToHex(Bytes(buf.begin(), buf.begin() + pt.size())), ToHex(pt));
    // After decryption the tail of the buffer holds the tag in its plain form, which is compared
    // with the record's MAC.
    EXPECT_EQ(ToHex(Bytes(buf.begin() + pt.size(), buf.end())), ToHex(mac));
    // The last byte of `ct` belongs to the tag and the first to the text, if there is any, so
    // damage to either part must be refused with the buffer left unchanged.
    for (size_t pos : {size_t{0}, ct.size() - 1}) {
      Bytes bad = ct;
      bad[pos] ^= 0x10;
      const Bytes before = bad;
      EXPECT_FALSE(Dstu7624CcmDecrypt(*c, iv.data(), nb, bad.data(), bad.size(), aad.data(), aad.size(), tagBytes));
      EXPECT_EQ(ToHex(bad), ToHex(before));
    }
  });
}

TEST(Dstu7624, Xts) {
  ForEachRecord("dstu7624_xts.txt", [](const ovtest::VectorRecord& rec) {
    auto c = Keyed(rec);
    const Bytes iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    Bytes buf = pt;
    ASSERT_TRUE(Dstu7624XtsEncrypt(*c, iv.data(), buf.data(), buf.size()));
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    ASSERT_TRUE(Dstu7624XtsDecrypt(*c, iv.data(), buf.data(), buf.size()));
    EXPECT_EQ(ToHex(buf), ToHex(pt));
  });
}

TEST(Dstu7624, Kw) {
  ForEachRecord("dstu7624_kw.txt", [](const ovtest::VectorRecord& rec) {
    auto c = Keyed(rec);
    const Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT");
    EXPECT_EQ(Dstu7624KwWrappedLength(pt.size(), c->BlockBytes()), ct.size());
    Bytes buf = pt;
    buf.resize(ct.size());
    // Wrapping makes the data longer and is done in place, which is why the buffer was first grown
    // to the wrapped length. The two directions signal failure differently: wrapping returns 0,
    // unwrapping SIZE_MAX.
    ASSERT_EQ(Dstu7624KwWrap(*c, buf.data(), pt.size(), buf.size()), ct.size());
    EXPECT_EQ(ToHex(buf), ToHex(ct));
    ASSERT_EQ(Dstu7624KwUnwrap(*c, buf.data(), buf.size()), pt.size());
    EXPECT_EQ(ToHex(Bytes(buf.begin(), buf.begin() + pt.size())), ToHex(pt));
    for (size_t pos : {size_t{0}, ct.size() / 2, ct.size() - 1}) {
      Bytes bad = ct;
      bad[pos] ^= 0x01;
      EXPECT_EQ(Dstu7624KwUnwrap(*c, bad.data(), bad.size()), SIZE_MAX);
    }
    Bytes shortBuf = pt;
    // The capacity here is only the plain length, less than the wrapped one, so the call must
    // refuse.
    EXPECT_EQ(Dstu7624KwWrap(*c, shortBuf.data(), pt.size(), pt.size()), 0u);
  });
}

TEST(Dstu7624, ConstantsMatchTheTables) {
  auto tables = ovtest::ReadTables("dstu7624_constants.txt");
  const auto& t = *DstuTables::Standard();
  for (int i = 0; i < 4; ++i) {
    const auto& s = tables["SBOX_" + std::to_string(i)].rows;
    const auto& is = tables["INV_SBOX_" + std::to_string(i)].rows;
    ASSERT_EQ(s.size(), 16u);
    ASSERT_EQ(is.size(), 16u);
    for (int r = 0; r < 16; ++r)
      for (int col = 0; col < 16; ++col) {
        // The reference tables are 16 by 16, with the high half of the input byte as row and the
        // low half as column: row 2, column 11 is entry 16 * 2 + 11 = 43.
        EXPECT_EQ(t.S[i][16 * r + col], ovtest::FromHex(s[r][col])[0]);
        EXPECT_EQ(t.IS[i][16 * r + col], ovtest::FromHex(is[r][col])[0]);
      }
  }
  // With S(x) = 1 the tables hold the matrix columns themselves.
  const auto& mds = tables["MDS_MATRIX"].rows;
  const auto& inv = tables["INV_MDS_MATRIX"].rows;
  ASSERT_EQ(mds.size(), 8u);
  ASSERT_EQ(inv.size(), 8u);
  for (int j = 0; j < 8; ++j) {
    // x and y are the inputs that the S-box and its inverse map to 1. The searches end because
    // each box is a permutation and so contains 1. Eight matrix columns share four boxes, hence j
    // & 3: column 6 uses box 2.
    int x = 0, y = 0;
    while (t.S[j & 3][x] != 1) ++x;
    while (t.IS[j & 3][y] != 1) ++y;
    for (int r = 0; r < 8; ++r) {
      // A table entry packs a matrix column into one word with row r in byte r, so row 3 is read
      // from bits 24 to 31.
      EXPECT_EQ((t.T[j][x] >> (8 * r)) & 0xFF, ovtest::FromHex(mds[r][j])[0]);
      EXPECT_EQ((t.IT[j][y] >> (8 * r)) & 0xFF, ovtest::FromHex(inv[r][j])[0]);
    }
  }
}

TEST(Dstu7624, CustomSboxes) {
  // Swapping two entries of every S-box gives another valid set: it must
  // change the cipher and still decrypt; a set that is not a permutation is
  // refused.
  Bytes sbox(DstuTables::StandardSboxes(), DstuTables::StandardSboxes() + kDstuSboxSetSize);
  // Exchanging two entries keeps each value present exactly once, so the set remains a permutation
  // and can be inverted.
  for (int i = 0; i < 4; ++i) std::swap(sbox[256 * i + 3], sbox[256 * i + 200]);
  Dstu7624 a, b;
  const Bytes key(64, 0x33);
  ASSERT_TRUE(a.SetKey(512, 512, key.data()));
  ASSERT_TRUE(b.SetKey(512, 512, key.data()));
  // Comes after SetKey with no second SetKey, so the new boxes must take effect under the key
  // already set.
  ASSERT_TRUE(b.SetSbox(sbox.data()));
  Bytes x(64, 0x11), y = x;
  a.EncryptBlocks(x.data(), x.data(), 1);
  b.EncryptBlocks(y.data(), y.data(), 1);
  EXPECT_NE(ToHex(x), ToHex(y));
  b.DecryptBlocks(y.data(), y.data(), 1);
  EXPECT_EQ(ToHex(y), ToHex(Bytes(64, 0x11)));
  // Entry 5 now repeats entry 6 and its old value is gone, so the first box can no longer be
  // inverted.
  sbox[5] = sbox[6];
  EXPECT_FALSE(b.SetSbox(sbox.data()));
  // A null pointer brings back the standard boxes. `y` was decrypted to the starting text above,
  // so encrypting it must now give the same as `a`, which also shows that the key survived the
  // changes and the refused set.
  EXPECT_TRUE(b.SetSbox(nullptr));
  b.EncryptBlocks(y.data(), y.data(), 1);
  EXPECT_EQ(ToHex(y), ToHex(x));
}

TEST(Dstu7624, RejectsInvalidSizes) {
  Dstu7624 c;
  const Bytes key(64, 0);
  // The accepted pairs elsewhere in these tests have a key as long as the block or twice as long.
  // These break that in both directions or use other sizes. A 1024-bit key would take 128 bytes
  // and `key` has 64, so the refusal has to come before the key is read.
  for (auto [b, k] : {std::pair<size_t, size_t>{128, 512}, {256, 128}, {512, 256}, {64, 64}, {512, 1024}})
    EXPECT_FALSE(c.SetKey(b, k, key.data())) << b << "/" << k;
}

// Every mode round-trips every length from 0 to 3 blocks + 1 in buffers of
// exactly the needed size, so that the sanitizers see any access past them.
TEST(Dstu7624, EveryModeRoundTripsEveryLength) {
  for (auto [bb, kb] : {std::pair<size_t, size_t>{128, 128}, {256, 512}, {512, 512}}) {
    Dstu7624 c;
    const Bytes key(kb / 8, 0x21);
    ASSERT_TRUE(c.SetKey(bb, kb, key.data()));
    const size_t B = bb / 8;
    const Bytes iv(B, 0x5C);
    // At length 0 the vectors are empty and data() may be null, so the modes called outside the
    // length conditions below must accept that with a zero size.
    for (size_t len = 0; len <= 3 * B + 1; ++len) {
      SCOPED_TRACE(std::to_string(bb) + " " + std::to_string(len));
      Bytes plain(len);
      for (size_t i = 0; i < len; ++i) plain[i] = static_cast<uint8_t>(i * 13 + 1);
      {
        // The same buffer goes through CTR, OFB and CFB in turn. Each pair of passes restores the
        // plaintext, so the next mode starts from it again.
        Bytes d = plain;
        Dstu7624Ctr e, f;
        e.Start(c, iv.data());
        e.Process(c, d.data(), d.size());
        f.Start(c, iv.data());
        f.Process(c, d.data(), d.size());
        EXPECT_EQ(d, plain);
        Dstu7624Ofb o1, o2;
        o1.Start(c, iv.data());
        o1.Process(c, d.data(), d.size());
        o2.Start(c, iv.data());
        o2.Process(c, d.data(), d.size());
        EXPECT_EQ(d, plain);
        Dstu7624Cfb c1, c2;
        // Segments are half a block, and most lengths here are no multiple of that: a single call
        // must accept a short last segment.
        ASSERT_TRUE(c1.Start(c, iv.data(), B / 2));
        ASSERT_TRUE(c2.Start(c, iv.data(), B / 2));
        EXPECT_TRUE(c1.Process(c, d.data(), d.size(), false));
        EXPECT_TRUE(c2.Process(c, d.data(), d.size(), true));
        EXPECT_EQ(d, plain);
      }
      if (len > 0) {
        const size_t padded = (len + B - 1) / B * B;
        Bytes d = plain;
        d.resize(padded);
        ASSERT_EQ(Dstu7624CbcEncrypt(c, iv.data(), d.data(), len, d.size()), padded);
        ASSERT_EQ(Dstu7624CbcDecrypt(c, iv.data(), d.data(), padded, padded != len), len);
        EXPECT_EQ(Bytes(d.begin(), d.begin() + len), plain);
        // The MAC values are not compared here; the calls are made so that reads past the
        // exact-size message are noticed.
        Bytes mac(B);
        Dstu7624Cmac(c, plain.data(), plain.size(), mac.data(), mac.size());
        Dstu7624Gmac(c, plain.data(), plain.size(), mac.data(), mac.size());
        // Sized by Dstu7624KwWrappedLength, so the wrap below must fill the buffer exactly and
        // return its full size.
        d.assign(Dstu7624KwWrappedLength(len, B), 0);
        std::copy(plain.begin(), plain.end(), d.begin());
        ASSERT_EQ(Dstu7624KwWrap(c, d.data(), len, d.size()), d.size());
        ASSERT_EQ(Dstu7624KwUnwrap(c, d.data(), d.size()), len);
        EXPECT_EQ(Bytes(d.begin(), d.begin() + len), plain);
      }
      // XTS needs at least one whole block. Lengths such as B + 1 also test a short tail after it.
      if (len >= B) {
        Bytes d = plain;
        ASSERT_TRUE(Dstu7624XtsEncrypt(c, iv.data(), d.data(), d.size()));
        ASSERT_TRUE(Dstu7624XtsDecrypt(c, iv.data(), d.data(), d.size()));
        EXPECT_EQ(d, plain);
      }
      {
        Bytes d = plain, tag(B);
        const Bytes aad(len / 2, 0x77);
        Dstu7624GcmEncrypt(c, iv.data(), d.data(), d.size(), aad.data(), aad.size(), tag.data(), tag.size());
        EXPECT_TRUE(Dstu7624GcmDecrypt(c, iv.data(), d.data(), d.size(), aad.data(), aad.size(), tag.data(),
                                       tag.size()));
        EXPECT_EQ(d, plain);
        Bytes e = plain;
        // Leaves room for the 16-byte tag that encryption writes after the text; decryption then
        // takes the full size, and only the first `len` bytes are compared.
        e.resize(len + 16);
        ASSERT_TRUE(Dstu7624CcmEncrypt(c, iv.data(), 4, e.data(), len, aad.data(), aad.size(), 16));
        EXPECT_TRUE(Dstu7624CcmDecrypt(c, iv.data(), 4, e.data(), e.size(), aad.data(), aad.size(), 16));
        EXPECT_EQ(Bytes(e.begin(), e.begin() + len), plain);
      }
    }
  }
}

}  // namespace
}  // namespace ovalgo
