/*
 * Checks the Base64, Base45 and zlib codecs against known vectors, malformed texts, streams
 * exchanged with Python's zlib, and an output size limit. Inputs go in as blobs that borrow a
 * std::string's bytes; outputs come back in memory that must be released with CodecFreeMemory,
 * either by the Owned and OwnedText guards or by a direct call. Most refusal checks look at the
 * return value, and several also check that no output pointer was handed out.
 */
#include "formats/codecs/TextCodecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/codecs/Compression.h"
#include "TempFolder.h"

namespace {

// Releases a decoder's output at scope end, including when a failed ASSERT returns early. The blob
// starts null, so a test can tell that a refused decode handed nothing out.
struct Owned {
  Blob b = {0, nullptr};
  ~Owned() { CodecFreeMemory(b.data); }
  // Built from the length and not up to a terminator, so zero bytes in decoded data survive the
  // comparison.
  std::string str() const { return std::string(reinterpret_cast<const char*>(b.data), b.length); }
};

struct OwnedText {
  char* p = nullptr;
  ~OwnedText() { CodecFreeMemory(p); }
};

// Borrows the bytes without copying, so the blob is usable only while the string lives and is not
// changed.
Blob View(const std::string& s) { return Blob{static_cast<DWORD>(s.size()), (BYTE*)s.data()}; }

// A null result becomes "<null>". '<' is in neither the Base64 nor the Base45 alphabet, so a
// refusal cannot be mistaken for encoded text.
std::string Enc64(const std::string& s) {
  Blob in = View(s);
  OwnedText t;
  t.p = Base64Encode(&in, nullptr);
  return t.p ? t.p : "<null>";
}

std::string Enc45(const std::string& s) {
  Blob in = View(s);
  OwnedText t;
  t.p = Base45Encode(&in, nullptr);
  return t.p ? t.p : "<null>";
}

TEST(Base64, RFC4648Examples) {
  struct {
    const char* data;
    const char* text;
  } rows[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
              {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}};
  // Every row runs both ways, so an encoder and a decoder that share the same mistake still fail
  // against the fixed text.
  for (auto& r : rows) {
    EXPECT_EQ(Enc64(r.data), r.text);
    Owned out;
    ASSERT_TRUE(Base64Decode(r.text, &out.b)) << r.text;
    EXPECT_EQ(out.str(), r.data);
  }
  // The input length comes from the blob, so a lone zero byte is data: its 8 bits fill two
  // characters, both 'A', and two '=' complete the group.
  EXPECT_EQ(Enc64(std::string(1, '\0')), "AA==");
  EXPECT_EQ(Enc64(""), "<null>");
  Blob three = View("abc"), empty = View("");
  // Three bytes make one group of four characters, and the fifth place is for the terminator.
  // Empty input has size 0, in line with the null result of encoding it.
  EXPECT_EQ(Base64EncodedSize(&three), 5u);
  EXPECT_EQ(Base64EncodedSize(&empty), 0u);
}

TEST(Base64, DecodingSkipsLineBreaksAndRefusesBadPadding) {
  struct {
    const char* text;
    bool skip;
    const char* result;  // null: refused
  } rows[] = {
      {"YW\nJj", true, "abc"},  {"YW\r\nJj\n", true, "abc"}, {"YW\nJj", false, nullptr},
      {"YQ=a", true, nullptr}, {"YQ==YQ==", true, nullptr}, {"Y===", true, nullptr},
      {"YWJ", true, nullptr},  {"", true, nullptr},          {"\n\n", true, nullptr},
      {"YQ==", false, "a"},
  };
  // The refused rows cover a character after padding, a second group after a padded one, a single
  // character before padding (6 bits, less than a byte), a group of three, and texts with nothing
  // left once line breaks are skipped.
  for (auto& r : rows) {
    Owned out;
    BOOL ok = Base64DecodeEx(r.text, strlen(r.text), &out.b, r.skip);
    EXPECT_EQ(ok != FALSE, r.result != nullptr) << r.text;
    if (ok && r.result) {
      EXPECT_EQ(out.str(), r.result);
    }
    if (!ok) {
      EXPECT_EQ(out.b.data, nullptr);
    }
  }
}

TEST(Base45, RFC9285Examples) {
  struct {
    const char* data;
    const char* text;
  } rows[] = {{"AB", "BB8"}, {"Hello!!", "%69 VD92EX0"}, {"base-45", "UJCLQE7W581"}, {"ietf!", "QED8WEX0"}};
  // Each byte pair is one number written as base-45 digits, lowest first. "AB" is 65 * 256 + 66 =
  // 16,706 = 11 + 11 * 45 + 8 * 2,025, which gives "BB8".
  for (auto& r : rows) {
    EXPECT_EQ(Enc45(r.data), r.text);
    Owned out;
    ASSERT_TRUE(Base45Decode(r.text, &out.b)) << r.text;
    EXPECT_EQ(out.str(), r.data);
  }
  std::string s12 = "abcdefghijkl";
  Blob twelve = View(s12);
  OwnedText t;
  t.p = Base45Encode(&twelve, nullptr);
  // Twelve bytes are six pairs of three characters each; strlen leaves the terminator out.
  EXPECT_EQ(strlen(t.p), 18u);
}

TEST(Base45, BadTextsAreRefused) {
  // Four characters, lower case, outside the alphabet, a group above 16 bits
  // (GGW is 65,536) and a last pair above 8 bits (":Z" is 1,664).
  for (const char* bad : {"BB8B", "bb8", "BB#", "GGW", ":Z", "", "A"}) {
    // Made anew for each text, so the null check below speaks for that text alone.
    Owned out;
    EXPECT_FALSE(Base45Decode(bad, &out.b)) << bad;
    EXPECT_EQ(out.b.data, nullptr);
  }
  Owned ok;
  // F, G and W are 15, 16 and 32: 15 + 16 * 45 + 32 * 2,025 = 65,535, the highest value two bytes
  // can hold.
  ASSERT_TRUE(Base45Decode("FGW", &ok.b));  // 65,535
  EXPECT_EQ(ok.str(), "\xFF\xFF");
}

// Makes repeatable, compressible text. The phrase repeats every 18 characters and the low bit
// flips at every 7th, so the whole pattern repeats every 126.
std::string Sample(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++)
    s += static_cast<char>("lorem ipsum dolor "[i % 18] ^ (i % 7 == 0 ? 1 : 0));
  return s;
}

TEST(Compression, ZeroBytesAtLevel6) {
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_TRUE(CompressData(6, reinterpret_cast<const BYTE*>(""), 0, &p, &n));
  // A zlib stream for no data: two header bytes, an empty final block (03 00) and the Adler-32 of
  // nothing, which is 1. The explicit 8 is needed because the expected bytes contain zeros.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
  CodecFreeMemory(p);
  // Levels run from 0 to 9. The next call passes -1, which zlib itself takes as its default level,
  // and expects a refusal here.
  EXPECT_FALSE(CompressData(10, reinterpret_cast<const BYTE*>("x"), 1, &p, &n));
  EXPECT_FALSE(CompressData(static_cast<DWORD>(-1), reinterpret_cast<const BYTE*>("x"), 1, &p, &n));
  EXPECT_FALSE(CompressData(6, reinterpret_cast<const BYTE*>("x"), 1, &p, nullptr));
  // A null output pointer asks for the size alone. At level 0 that is 2 header bytes, 5 of block
  // header, 3 of data and 4 of checksum.
  ASSERT_TRUE(CompressData(0, reinterpret_cast<const BYTE*>("abc"), 3, nullptr, &n));
  EXPECT_EQ(n, 2u + 5 + 3 + 4);  // a stored block
}

TEST(Compression, AgreesWithPythonZlibBothWays) {
  ovtest::TempFolder dir;
  std::string data = Sample(300000);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_TRUE(CompressData(9, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), &p, &n));
  dir.Write("ours.z", std::vector<uint8_t>(p, p + n));
  CodecFreeMemory(p);
  dir.Write("plain", std::vector<uint8_t>(data.begin(), data.end()));
  std::string cmd = "cd " + dir.Dir() +
                    " && /usr/bin/python3 -c \"import zlib;"
                    "d=open('plain','rb').read();"
                    "assert zlib.decompress(open('ours.z','rb').read())==d;"
                    "open('theirs.z','wb').write(zlib.compress(d,3))\" && echo done";
  // "echo done" runs only if Python exits cleanly, so a failed assert in the script shows up as
  // missing output.
  ASSERT_EQ(ovtest::Shell(cmd), "done\n");
  std::vector<uint8_t> theirs = dir.Read("theirs.z");
  ASSERT_TRUE(UncompressData(theirs.data(), static_cast<DWORD>(theirs.size()), &p, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), data);
  CodecFreeMemory(p);
}

TEST(Compression, DamagedTruncatedAndOversizedStreamsAreRefused) {
  std::string data = Sample(1 << 20);
  BYTE* z = nullptr;
  DWORD nz = 0;
  ASSERT_TRUE(CompressData(6, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), &z, &nz));
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_TRUE(UncompressData(z, nz, &p, &n));  // 1 MiB out of a few kilobytes
  EXPECT_EQ(n, data.size());
  CodecFreeMemory(p);
  // Half a stream has neither its final block nor its checksum, and must fail instead of giving
  // partial data.
  EXPECT_FALSE(UncompressData(z, nz / 2, &p, &n));
  // The last argument caps the output size. Half the real size is refused, while a cap equal to it
  // passes on the next line, so the limit is inclusive.
  EXPECT_FALSE(UncompressData(z, nz, &p, &n, 1 << 19));
  ASSERT_TRUE(UncompressData(z, nz, nullptr, &n, 1 << 20));
  EXPECT_EQ(n, 1u << 20);
  // The damage is done in place, so it has to come after the calls that need the stream whole. The
  // last byte belongs to the Adler-32.
  z[nz / 2] ^= 0x55;
  z[nz - 1] ^= 0x01;
  EXPECT_FALSE(UncompressData(z, nz, &p, &n));
  CodecFreeMemory(z);
  const BYTE notZlib[] = "not a zlib stream";
  EXPECT_FALSE(UncompressData(notZlib, sizeof notZlib, &p, &n));
}

TEST(Compression, ABombIsRefusedAtTheLimit) {
  // Zeros in 16 MiB pieces, each flushed: once the window is all zeros
  // every piece deflates to the same bytes, so a stream of any length is
  // made by repeating one piece (the checksum over the whole length).
  ovtest::TempFolder dir;
  // Each file is n pieces: a, then b n-2 times, then e with the final block. small.z holds 3 * 16
  // MiB = 48 MiB and bomb.z 64 * 16 MiB = 1 GiB.
  const char* script =
      "import zlib,sys\n"
      "z=bytes(1<<24)\n"
      "c=zlib.compressobj(9,zlib.DEFLATED,-15)\n"
      "a=c.compress(z)+c.flush(zlib.Z_SYNC_FLUSH)\n"
      "b=c.compress(z)+c.flush(zlib.Z_SYNC_FLUSH)\n"
      "assert b==c.compress(z)+c.flush(zlib.Z_SYNC_FLUSH)\n"
      "e=c.compress(z)+c.flush()\n"
      "for name,n in (('small.z',3),('bomb.z',64)):\n"
      "  s=1\n"
      "  for i in range(n): s=zlib.adler32(z,s)\n"
      "  open(name,'wb').write(b'\\x78\\xda'+a+b*(n-2)+e+s.to_bytes(4,'big'))\n"
      "print('done')\n";
  dir.Write("bomb.py", std::vector<uint8_t>(script, script + strlen(script)));
  ASSERT_EQ(ovtest::Shell("cd " + dir.Dir() + " && /usr/bin/python3 bomb.py"), "done\n");
  std::vector<uint8_t> small = dir.Read("small.z"), bomb = dir.Read("bomb.z");
  BYTE* p = nullptr;
  DWORD n = 0;
  // Shows that a stream stitched together this way is valid, so the refusal of the larger one
  // comes from its size and not its form. No output is requested, so p is still null for the check
  // at the end.
  ASSERT_TRUE(UncompressData(small.data(), static_cast<DWORD>(small.size()), nullptr, &n));
  EXPECT_EQ(n, 3u << 24);
  // 1 GiB from about a megabyte: refused at the limit, nothing handed out.
  EXPECT_FALSE(UncompressData(bomb.data(), static_cast<DWORD>(bomb.size()), &p, &n));
  EXPECT_EQ(p, nullptr);
}

}  // namespace
