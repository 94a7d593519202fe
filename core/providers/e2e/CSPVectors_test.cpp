// The published vectors of DSTU 7624, DSTU 7564, GOST 28147 and GOST 34.311
// through CSP over the real algobase and algoext. One runner per kind of
// vector file: every record goes through the facade's one-shot operations
// both ways, through a state in two pieces where the facade keeps one, and
// with a spoilt MAC or tag where it has one. A length that reaches the
// provider in the wrong unit (bytes for bits, bytes for blocks) fails here;
// the fake provider of the facade's own tests cannot tell.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "providers/testing/RealCSPTestSupport.h"

using ovtest::Bytes;
using ovtest::ToHex;
using ovtest::VectorRecord;
using realcsp::RealCSPTest;

namespace {

// A record the facade cannot run: every field is marked as deliberately
// unused and the reason goes to the log.
int s_nSkipped = 0;

// Marking the fields lets the record pass CheckAllUsed, which ForEachRecord still runs on it, and
// the counter moves it from the run total to the skipped total. The caller must return right
// afterwards, or the record would be both skipped and tested.
void SkipRecord(const VectorRecord& rec, const std::string& reason) {
  for (const auto& field : rec.fields) rec.Skip(field.first);
  std::cout << "record not run, " << rec.Where() << ": " << reason << std::endl;
  ++s_nSkipped;
}

// Runs every record of a file; each must use all its fields, and the file
// must hold the records the runner expects to run and to skip.
template <class F>
void ForEachRecord(const char* pszFile, int nRun, int nSkipped, F run) {
  // The counter is shared by all the runners in this file, so it starts from zero for each vector
  // file.
  s_nSkipped = 0;
  int nRecords = 0;
  for (const VectorRecord& rec : ovtest::ReadRecords(pszFile)) {
    SCOPED_TRACE(rec.Where());
    // A failed ASSERT inside run leaves just that lambda. The loop goes on to the next record, and
    // CheckAllUsed may then also report the fields the lambda did not reach.
    run(rec);
    rec.CheckAllUsed();
    ++nRecords;
  }
  // Exact totals catch a file that is cut short, empty or has grown without the runner being
  // looked at. For the DSTU 7564 hashes 26 records with 3 skipped give the 23 expected to run.
  EXPECT_EQ(nRecords - s_nSkipped, nRun) << pszFile;
  EXPECT_EQ(s_nSkipped, nSkipped) << pszFile;
}

DWORD Size(const Bytes& b) { return static_cast<DWORD>(b.size()); }

// The key-data hashes read a null pointer as "ask the key device": an empty
// message needs a pointer all the same.
const BYTE* KeyData(const Bytes& b) {
  // Static, so the returned pointer stays valid after the call. The length passed along with it is
  // 0, so its value has no effect on the hash.
  static const BYTE bNone = 0;
  return b.empty() ? &bNone : b.data();
}

// The cipher variant and key of a DSTU 7624 record.
struct KalynaKey {
  // The files give key and block sizes in bits and the facade takes bytes: 256 becomes 32. Both
  // fields are read here, so they count as used in every runner that builds a KalynaKey.
  explicit KalynaKey(const VectorRecord& rec)
      : key(rec.Hex("KEY")),
        dwKeySize(static_cast<DWORD>(rec.Number("KEY_BITS") / 8)),
        dwBlockSize(static_cast<DWORD>(rec.Number("BLOCK_BITS") / 8)) {
    // A fatal ASSERT cannot be used in a constructor, so a key of the wrong length is reported
    // with EXPECT and the record continues.
    EXPECT_EQ(key.size(), dwKeySize) << rec.Where();
  }
  Bytes key;
  DWORD dwKeySize, dwBlockSize;
};

// Base of the DSTU 7624 tests. It depends on a provider entry point that older providers may lack,
// and a skip raised in SetUp keeps the test body from running.
class DSTU7624Vectors : public RealCSPTest {
 protected:
  void SetUp() override {
    RealCSPTest::SetUp();
    RequireEntryPoint("DSTU7624AcquireState");
  }
};

TEST_F(DSTU7624Vectors, ECB) {
  ForEachRecord("dstu7624_ecb.txt", 8, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    // The operations work in place, so data starts as a copy and pt and ct remain the expected
    // values.
    Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT"), data = pt;
    ASSERT_EQ(csp.DSTU7624EncryptDataECB(data.data(), Size(data), nullptr, k.key.data(), k.dwKeySize, k.dwBlockSize),
              CSP_OK);
    EXPECT_EQ(ToHex(data), ToHex(ct));
    // Decryption starts from the published ciphertext rather than from the output above, so an
    // error in encryption cannot cancel out in the round trip.
    data = ct;
    ASSERT_EQ(csp.DSTU7624DecryptDataECB(data.data(), Size(data), nullptr, k.key.data(), k.dwKeySize, k.dwBlockSize),
              CSP_OK);
    EXPECT_EQ(ToHex(data), ToHex(pt));
  });
}

// The modes that keep the data length and take an IV: the one-shot
// operations, and where the facade has them, a state fed in two pieces.
struct IVMode {
  const char* pszFile;
  int nRecords;
  bool bShift;  // CFB: the record gives the segment size
  // One signature for all the modes: the bool chooses encryption or decryption, and the last DWORD
  // is the CFB segment size in bits, which the other modes ignore.
  std::function<CSPResult(CSP&, bool, BYTE*, DWORD, const KalynaKey&, const BYTE*, DWORD)> oneShot;
  // Feeds one piece to an acquired state. The DWORD before the handle is again the segment size in
  // bits.
  std::function<CSPResult(CSP&, bool, BYTE*, DWORD, DWORD, HANDLE*)> next;  // null: no state operation
};

// GoogleTest finds this overload by argument-dependent lookup and prints the file name for the
// parameter instead of the raw bytes of the structure.
void PrintTo(const IVMode& m, std::ostream* os) { *os << m.pszFile; }

class DSTU7624IVModes : public DSTU7624Vectors, public ::testing::WithParamInterface<IVMode> {};

TEST_P(DSTU7624IVModes, EveryRecord) {
  const IVMode& mode = GetParam();
  ForEachRecord(mode.pszFile, mode.nRecords, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    Bytes iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    // The record gives the segment in bytes and the facade wants bits, so 8 becomes 64. Zero marks
    // a mode without segments and steers the split further down.
    DWORD dwShift = mode.bShift ? static_cast<DWORD>(rec.Number("CFB_S_BYTES") * 8) : 0;
    for (bool bEncrypt : {true, false}) {
      const Bytes& in = bEncrypt ? pt : ct;
      const Bytes& out = bEncrypt ? ct : pt;
      Bytes data = in;
      ASSERT_EQ(mode.oneShot(csp, bEncrypt, data.data(), Size(data), k, iv.data(), dwShift), CSP_OK);
      EXPECT_EQ(ToHex(data), ToHex(out)) << (bEncrypt ? "encrypt" : "decrypt");
      if (!mode.next) continue;
      // Two pieces; CFB continues only after whole segments.
      DWORD dwUnit = dwShift ? dwShift / 8 : 1;
      // CFB rounds half the length down to whole segments: 48 bytes in 16-byte segments split into
      // 16 and 32. The other modes take half plus one, so 64 bytes split into 33 and 31, and the
      // second piece starts inside a block and needs the state to remember its place in the gamma.
      DWORD dwFirst = Size(in) / 2 / dwUnit * dwUnit + (dwShift ? 0 : 1);
      data = in;
      HANDLE h = nullptr;
      // The state carries the chaining value from piece to piece, so each direction acquires a new
      // one from the record's IV. A state used before would continue where it had stopped.
      ASSERT_EQ(csp.DSTU7624AcquireState(nullptr, k.key.data(), k.dwKeySize, iv.data(), k.dwBlockSize, &h), CSP_OK);
      EXPECT_EQ(mode.next(csp, bEncrypt, data.data(), dwFirst, dwShift, &h), CSP_OK);
      EXPECT_EQ(mode.next(csp, bEncrypt, data.data() + dwFirst, Size(in) - dwFirst, dwShift, &h), CSP_OK);
      EXPECT_EQ(csp.DSTU7624ReleaseState(&h), CSP_OK);
      EXPECT_EQ(ToHex(data), ToHex(out)) << "in two pieces";
    }
  });
}

// One instance per vector file. The lambdas have no captures and get the facade as an argument,
// because the parameters are created before any fixture exists.
INSTANTIATE_TEST_SUITE_P(
    Files, DSTU7624IVModes,
    ::testing::Values(
        IVMode{"dstu7624_ctr.txt", 5, false,
               [](CSP& c, bool e, BYTE* p, DWORD n, const KalynaKey& k, const BYTE* iv, DWORD) {
                 return e ? c.DSTU7624EncryptDataCTR(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize)
                          : c.DSTU7624DecryptDataCTR(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize);
               },
               [](CSP& c, bool e, BYTE* p, DWORD n, DWORD, HANDLE* h) {
                 return e ? c.DSTU7624EncryptDataCTRContinue(p, n, h) : c.DSTU7624DecryptDataCTRContinue(p, n, h);
               }},
        IVMode{"dstu7624_ofb.txt", 9, false,
               [](CSP& c, bool e, BYTE* p, DWORD n, const KalynaKey& k, const BYTE* iv, DWORD) {
                 return e ? c.DSTU7624EncryptDataOFB(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize)
                          : c.DSTU7624DecryptDataOFB(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize);
               },
               [](CSP& c, bool e, BYTE* p, DWORD n, DWORD, HANDLE* h) {
                 return e ? c.DSTU7624EncryptDataOFBContinue(p, n, h) : c.DSTU7624DecryptDataOFBContinue(p, n, h);
               }},
        IVMode{"dstu7624_cfb.txt", 7, true,
               [](CSP& c, bool e, BYTE* p, DWORD n, const KalynaKey& k, const BYTE* iv, DWORD s) {
                 return e ? c.DSTU7624EncryptDataCFB(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize, s)
                          : c.DSTU7624DecryptDataCFB(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize, s);
               },
               [](CSP& c, bool e, BYTE* p, DWORD n, DWORD s, HANDLE* h) {
                 // The segment size stands before the handle here but comes last in the one-shot
                 // call. It must be the same in both pieces, or the second would go on with a
                 // different feedback width.
                 return e ? c.DSTU7624EncryptDataCFBContinue(p, n, s, h)
                          : c.DSTU7624DecryptDataCFBContinue(p, n, s, h);
               }},
        IVMode{"dstu7624_xts.txt", 9, false,
               [](CSP& c, bool e, BYTE* p, DWORD n, const KalynaKey& k, const BYTE* iv, DWORD) {
                 // XTS passes a null next, so EveryRecord checks the one-shot operations in both
                 // directions and leaves out the split.
                 return e ? c.DSTU7624EncryptDataXTS(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize)
                          : c.DSTU7624DecryptDataXTS(p, n, nullptr, k.key.data(), k.dwKeySize, iv, k.dwBlockSize);
               },
               nullptr}));

// CTR from a byte offset: the facade turns the offset into the provider's
// block index.
TEST_F(DSTU7624Vectors, CTRAtABlockOffset) {
  ForEachRecord("dstu7624_ctr.txt", 5, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    Bytes iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    // The test works on what follows the first block. With no more than one block there would be
    // no tail, and for a shorter text the unsigned subtraction below would wrap.
    ASSERT_GT(pt.size(), k.dwBlockSize);
    for (bool bEncrypt : {true, false}) {
      Bytes data = bEncrypt ? pt : ct;
      const Bytes& out = bEncrypt ? ct : pt;
      HANDLE h = nullptr;
      ASSERT_EQ(csp.DSTU7624AcquireState(nullptr, k.key.data(), k.dwKeySize, iv.data(), k.dwBlockSize, &h), CSP_OK);
      // Counter mode can start at a later block without processing the earlier ones. With 16-byte
      // blocks the offset passed is 16, which is block index 1; an offset taken as an index would
      // select block 16 and give a different gamma.
      BYTE* pTail = data.data() + k.dwBlockSize;
      DWORD dwTail = Size(data) - k.dwBlockSize;
      EXPECT_EQ(bEncrypt ? csp.DSTU7624EncryptDataCTRAtOffset(pTail, dwTail, iv.data(), k.dwBlockSize, &h)
                         : csp.DSTU7624DecryptDataCTRAtOffset(pTail, dwTail, iv.data(), k.dwBlockSize, &h),
                CSP_OK);
      EXPECT_EQ(csp.DSTU7624ReleaseState(&h), CSP_OK);
      // The first block of data was never processed and still holds the input, so it is left out
      // of the comparison on both sides.
      EXPECT_EQ(ToHex(Bytes(data.begin() + k.dwBlockSize, data.end())), ToHex(Bytes(out.begin() + k.dwBlockSize, out.end())));
    }
  });
}

TEST_F(DSTU7624Vectors, CBC) {
  int nPadded = 0;
  ForEachRecord("dstu7624_cbc.txt", 9, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    Bytes iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT"), data = pt;
    // The length is passed twice, as the message length and as the buffer size. Equal values leave
    // no room for padding, so the output has to match the published ciphertext exactly.
    ASSERT_EQ(csp.DSTU7624EncryptDataCBC(data.data(), Size(data), Size(data), nullptr, k.key.data(), k.dwKeySize,
                                         iv.data(), k.dwBlockSize),
              CSP_OK);
    EXPECT_EQ(ToHex(data), ToHex(ct));
    data = ct;
    // Goes in as the ciphertext length and comes back as the plain length. With the 0 that follows
    // it the padding is kept, so the full length is expected.
    DWORD dwSize = Size(data);
    ASSERT_EQ(csp.DSTU7624DecryptDataCBC(data.data(), &dwSize, 0, nullptr, k.key.data(), k.dwKeySize, iv.data(),
                                         k.dwBlockSize),
              CSP_OK);
    EXPECT_EQ(dwSize, pt.size());
    EXPECT_EQ(ToHex(data), ToHex(pt));
    // A plain text that ends in the cipher's padding is also the padded
    // form of the shorter message: the provider pads that to the same text.
    data = ct;
    dwSize = Size(data);
    // The same ciphertext with padding removal on. A refusal or an unchanged length just means
    // that this text does not end in padding, which is no failure; the block is entered when the
    // provider found some and shortened the length.
    if (csp.DSTU7624DecryptDataCBC(data.data(), &dwSize, 1, nullptr, k.key.data(), k.dwKeySize, iv.data(),
                                   k.dwBlockSize) == CSP_OK &&
        dwSize < pt.size()) {
      // The padding begins with byte 0x80, so that byte must stand directly after the shortened
      // message.
      EXPECT_EQ(pt[dwSize], 0x80);
      data.assign(pt.begin(), pt.begin() + dwSize);
      // The room for the padding is filled with 0xEE, so the right ciphertext can come out only if
      // the provider writes the padding itself. For a 48-byte text shortened to 40, the buffer is
      // the 40 message bytes and 8 bytes of 0xEE.
      data.resize(pt.size(), 0xEE);
      ASSERT_EQ(csp.DSTU7624EncryptDataCBC(data.data(), dwSize, Size(data), nullptr, k.key.data(), k.dwKeySize,
                                           iv.data(), k.dwBlockSize),
                CSP_OK);
      EXPECT_EQ(ToHex(data), ToHex(ct)) << "padded by the provider from " << dwSize << " bytes";
      ++nPadded;
    }
  });
  // The padding branch depends on the data. Without this check a provider that never removed
  // padding would pass with the branch never entered.
  EXPECT_GE(nPadded, 1);
}

TEST_F(DSTU7624Vectors, KeyWrap) {
  ForEachRecord("dstu7624_kw.txt", 8, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    Bytes pt = rec.Hex("PT"), ct = rec.Hex("CT"), data = pt;
    // The wrapped key is longer than the key itself, so the buffer grows to the ciphertext length
    // first. The call then gets both numbers: the length of the input and the size of the buffer.
    data.resize(ct.size());
    ASSERT_EQ(csp.DSTU7624EncryptDataKW(data.data(), Size(pt), Size(data), nullptr, k.key.data(), k.dwKeySize,
                                        k.dwBlockSize),
              CSP_OK);
    EXPECT_EQ(ToHex(data), ToHex(ct));
    data = ct;
    DWORD dwSize = Size(data);
    ASSERT_EQ(csp.DSTU7624DecryptDataKW(data.data(), &dwSize, 0, nullptr, k.key.data(), k.dwKeySize, nullptr,
                                        k.dwBlockSize),
              CSP_OK);
    // Fatal on purpose: the next line builds a range from dwSize, which would be wrong for any
    // other value. The buffer keeps its longer size, so just the first dwSize bytes are compared.
    ASSERT_EQ(dwSize, pt.size());
    EXPECT_EQ(ToHex(Bytes(data.begin(), data.begin() + dwSize)), ToHex(pt));
    data = ct;
    // Key wrap has no separate MAC; a changed bit anywhere in the wrapped key has to be found by
    // the unwrap itself.
    data[data.size() / 2] ^= 4;
    // The successful unwrap has replaced dwSize with the plain length, so it is set back to the
    // full wrapped length. Otherwise the call could fail for its length and not for the changed
    // bit.
    dwSize = Size(data);
    EXPECT_EQ(csp.DSTU7624DecryptDataKW(data.data(), &dwSize, 0, nullptr, k.key.data(), k.dwKeySize, nullptr,
                                        k.dwBlockSize),
              CSP_PROVIDER_FAILED);
  });
}

// CMAC and GMAC: the MAC, its check, and the check of a spoilt MAC.
struct MACMode {
  const char* pszFile;
  int nRecords;
  // Both pointer types are taken from the CMAC methods, and the table below also stores the GMAC
  // methods in them. This compiles only as long as the two pairs share their signatures.
  decltype(&CSP::DSTU7624GetDataCMAC) pfnGet;
  decltype(&CSP::DSTU7624CheckDataCMAC) pfnCheck;
};

void PrintTo(const MACMode& m, std::ostream* os) { *os << m.pszFile; }

class DSTU7624MACs : public DSTU7624Vectors, public ::testing::WithParamInterface<MACMode> {};

TEST_P(DSTU7624MACs, EveryRecord) {
  const MACMode& mode = GetParam();
  ForEachRecord(mode.pszFile, mode.nRecords, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    Bytes msg = rec.Hex("MSG"), mac = rec.Hex("MAC");
    DWORD dwMACSize = static_cast<DWORD>(rec.Number("MAC_BYTES"));
    ASSERT_EQ(mac.size(), dwMACSize);
    Bytes out(64, 0);
    // The parentheses around csp.*mode.pfnGet are needed, because a call binds more tightly than
    // the member pointer operator.
    ASSERT_EQ((csp.*mode.pfnGet)(msg.data(), Size(msg), nullptr, k.key.data(), k.dwKeySize, k.dwBlockSize,
                                 out.data(), dwMACSize),
              CSP_OK);
    EXPECT_EQ(ToHex(out.data(), dwMACSize), ToHex(mac));
    EXPECT_EQ((csp.*mode.pfnCheck)(msg.data(), Size(msg), mac.data(), dwMACSize, nullptr, k.key.data(), k.dwKeySize,
                                   k.dwBlockSize),
              CSP_OK);
    // The last byte of the MAC is changed, so a check that stops short of the requested length
    // would wrongly accept it.
    mac[dwMACSize - 1] ^= 1;
    EXPECT_EQ((csp.*mode.pfnCheck)(msg.data(), Size(msg), mac.data(), dwMACSize, nullptr, k.key.data(), k.dwKeySize,
                                   k.dwBlockSize),
              CSP_PROVIDER_FAILED);
  });
}

INSTANTIATE_TEST_SUITE_P(Files, DSTU7624MACs,
                         ::testing::Values(MACMode{"dstu7624_cmac.txt", 2, &CSP::DSTU7624GetDataCMAC,
                                                   &CSP::DSTU7624CheckDataCMAC},
                                           MACMode{"dstu7624_gmac.txt", 4, &CSP::DSTU7624GetDataGMAC,
                                                   &CSP::DSTU7624CheckDataGMAC}));

TEST_F(DSTU7624Vectors, GCM) {
  ForEachRecord("dstu7624_gcm.txt", 5, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    Bytes iv = rec.Hex("IV"), aad = rec.Hex("AAD"), pt = rec.Hex("PT"), ct = rec.Hex("CT"), mac = rec.Hex("MAC");
    DWORD dwTagSize = static_cast<DWORD>(rec.Number("MAC_BYTES"));
    ASSERT_EQ(mac.size(), dwTagSize);
    // The tag buffer is larger than the tag asked for, and just its first dwTagSize bytes are
    // compared.
    Bytes data = pt, tag(64, 0);
    ASSERT_EQ(csp.DSTU7624EncryptDataGCM(data.data(), Size(data), aad.data(), Size(aad), nullptr, k.key.data(),
                                         k.dwKeySize, iv.data(), k.dwBlockSize, tag.data(), dwTagSize),
              CSP_OK);
    EXPECT_EQ(ToHex(data), ToHex(ct));
    EXPECT_EQ(ToHex(tag.data(), dwTagSize), ToHex(mac));
    data = ct;
    ASSERT_EQ(csp.DSTU7624DecryptDataGCM(data.data(), Size(data), aad.data(), Size(aad), mac.data(), dwTagSize,
                                         nullptr, k.key.data(), k.dwKeySize, iv.data(), k.dwBlockSize),
              CSP_OK);
    EXPECT_EQ(ToHex(data), ToHex(pt));
    data = ct;
    // The tag alone is changed while ciphertext, AAD and IV stay right, so a refusal can come from
    // nothing but the tag comparison.
    mac[0] ^= 0x20;
    EXPECT_EQ(csp.DSTU7624DecryptDataGCM(data.data(), Size(data), aad.data(), Size(aad), mac.data(), dwTagSize,
                                         nullptr, k.key.data(), k.dwKeySize, iv.data(), k.dwBlockSize),
              CSP_PROVIDER_FAILED);
    // After a refused tag the buffer must still hold the ciphertext: a caller never gets to see
    // plain text that failed authentication.
    EXPECT_EQ(ToHex(data), ToHex(ct));
  });
}

// CCM: the output is the ciphertext followed by the encrypted tag; after
// decryption the buffer holds the plain text and the tag.
TEST_F(DSTU7624Vectors, CCM) {
  ForEachRecord("dstu7624_ccm.txt", 4, 0, [&](const VectorRecord& rec) {
    KalynaKey k(rec);
    Bytes iv = rec.Hex("IV"), aad = rec.Hex("AAD"), pt = rec.Hex("PT"), ct = rec.Hex("CT"), mac = rec.Hex("MAC");
    DWORD dwTagSize = static_cast<DWORD>(rec.Number("MAC_BYTES"));
    UINT uNb = static_cast<UINT>(rec.Number("NB_BYTES"));
    ASSERT_EQ(mac.size(), dwTagSize);
    ASSERT_EQ(ct.size(), pt.size() + dwTagSize);
    Bytes data = pt;
    // The tag is written after the ciphertext in the same buffer, so room is made for it first: 32
    // bytes of text with a 16-byte tag need 48.
    data.resize(ct.size());
    ASSERT_EQ(csp.DSTU7624EncryptDataCCM(data.data(), Size(pt), uNb, aad.data(), Size(aad), nullptr, k.key.data(),
                                         k.dwKeySize, iv.data(), k.dwBlockSize, Size(data), dwTagSize),
              CSP_OK);
    EXPECT_EQ(ToHex(data), ToHex(ct));
    data = ct;
    // The argument order differs from the encryption call: uNb comes directly after the AAD
    // pointer and the AAD length moves to the end. These are all integers, so the compiler would
    // not notice them being swapped.
    ASSERT_EQ(csp.DSTU7624DecryptDataCCM(data.data(), Size(data), aad.data(), uNb, nullptr, k.key.data(), k.dwKeySize,
                                         iv.data(), k.dwBlockSize, Size(aad), dwTagSize),
              CSP_OK);
    EXPECT_EQ(ToHex(Bytes(data.begin(), data.begin() + pt.size())), ToHex(pt));
    EXPECT_EQ(ToHex(Bytes(data.begin() + pt.size(), data.end())), ToHex(mac));
    data = ct;
    // The last byte belongs to the encrypted tag, so the message part is still intact and the
    // refusal has to come from the tag.
    data.back() ^= 0x08;
    Bytes spoilt = data;
    EXPECT_EQ(csp.DSTU7624DecryptDataCCM(data.data(), Size(data), aad.data(), uNb, nullptr, k.key.data(), k.dwKeySize,
                                         iv.data(), k.dwBlockSize, Size(aad), dwTagSize),
              CSP_PROVIDER_FAILED);
    // On failure the buffer is left as it was passed in. The comparison is with the spoilt copy
    // and not with ct, because the changed byte must still be there too.
    EXPECT_EQ(ToHex(data), ToHex(spoilt));
  });
}

// Base of the DSTU 7564 tests, which depend on a hash entry point of their own: a provider with
// the cipher but without the hash skips these and still runs the others.
class DSTU7564Vectors : public RealCSPTest {
 protected:
  void SetUp() override {
    RealCSPTest::SetUp();
    RequireEntryPoint("DSTU7564AcquireState");
  }
};

TEST_F(DSTU7564Vectors, Hash) {
  ForEachRecord("dstu7564_hash.txt", 23, 3, [&](const VectorRecord& rec) {
    // A length such as 510 bits leaves a part of a byte that a byte count cannot express. The
    // return leaves the lambda, and ForEachRecord goes on with the next record.
    if (rec.Number("MSG_BITS") % 8) {
      SkipRecord(rec, "a message of whole bytes only: the facade takes byte lengths");
      return;
    }
    DWORD dwBits = static_cast<DWORD>(rec.Number("MSG_BITS"));
    DWORD dwHashSize = static_cast<DWORD>(rec.Number("HASH_BITS") / 8);
    Bytes msg = rec.Hex("MSG"), md = rec.Hex("MD");
    ASSERT_EQ(msg.size() * 8, dwBits);
    ASSERT_EQ(md.size(), dwHashSize);
    Bytes out(64, 0);
    ASSERT_EQ(csp.DSTU7564HashData(msg.data(), Size(msg), nullptr, dwHashSize, out.data()), CSP_OK);
    EXPECT_EQ(ToHex(out.data(), dwHashSize), ToHex(md));
    EXPECT_EQ(csp.DSTU7564CheckHash(msg.data(), Size(msg), nullptr, dwHashSize, md.data()), CSP_OK);
    // The key-data form takes the length in bits.
    out.assign(64, 0);
    // A byte length passed here would cover an eighth of the message and give another hash, so
    // this call pins the unit.
    ASSERT_EQ(csp.DSTU7564HashKeyData(KeyData(msg), dwBits, nullptr, dwHashSize, out.data()), CSP_OK);
    EXPECT_EQ(ToHex(out.data(), dwHashSize), ToHex(md)) << "key data";
    // In two pieces through a state.
    out.assign(64, 0);
    HANDLE h = nullptr;
    // Half the length rounded up: 5 bytes split into 3 and 2, and 1 byte into 1 and 0. An empty
    // message gives two empty pieces, so the state also has to accept a Continue that adds
    // nothing.
    DWORD dwFirst = Size(msg) / 2 + (msg.size() % 2);
    ASSERT_EQ(csp.DSTU7564HashDataBegin(nullptr, dwHashSize, &h), CSP_OK);
    EXPECT_EQ(csp.DSTU7564HashDataContinue(msg.data(), dwFirst, &h), CSP_OK);
    EXPECT_EQ(csp.DSTU7564HashDataContinue(msg.data() + dwFirst, Size(msg) - dwFirst, &h), CSP_OK);
    EXPECT_EQ(csp.DSTU7564HashDataEnd(out.data(), &h), CSP_OK);
    EXPECT_EQ(ToHex(out.data(), dwHashSize), ToHex(md)) << "in two pieces";
    // Done last, because md is the expected value of all the comparisons above.
    md[0] ^= 1;
    EXPECT_EQ(csp.DSTU7564CheckHash(msg.data(), Size(msg), nullptr, dwHashSize, md.data()), CSP_MAC_MISMATCH);
  });
}

TEST_F(DSTU7564Vectors, KeyedMAC) {
  // The MAC has an entry point of its own, so a provider with the plain hash alone passes the
  // fixture's check and skips just this test.
  if (!Has("DSTU7564HMACAcquireState")) GTEST_SKIP() << "algobase has no DSTU 7564 MAC";
  ForEachRecord("dstu7564_kmac.txt", 5, 0, [&](const VectorRecord& rec) {
    DWORD dwMACSize = static_cast<DWORD>(rec.Number("MAC_BITS") / 8);
    Bytes key = rec.Hex("KEY"), msg = rec.Hex("MSG"), mac = rec.Hex("MAC");
    ASSERT_EQ(mac.size(), dwMACSize);
    // The facade takes a single size for both the key and the MAC, so a record in which they
    // differ could not be run through these calls.
    ASSERT_EQ(key.size(), dwMACSize);
    Bytes out(64, 0);
    ASSERT_EQ(csp.DSTU7564HMAC(msg.data(), Size(msg), nullptr, key.data(), dwMACSize, out.data()), CSP_OK);
    EXPECT_EQ(ToHex(out.data(), dwMACSize), ToHex(mac));
    EXPECT_EQ(csp.DSTU7564CheckHMAC(msg.data(), Size(msg), nullptr, key.data(), dwMACSize, mac.data()), CSP_OK);
    out.assign(64, 0);
    HANDLE h = nullptr;
    // Half plus one, so a message of 64 bytes is split into 33 and 31 and the state has to join
    // the pieces in the middle of its internal buffer.
    DWORD dwFirst = Size(msg) / 2 + 1;
    ASSERT_EQ(csp.DSTU7564HMACBegin(nullptr, key.data(), dwMACSize, &h), CSP_OK);
    EXPECT_EQ(csp.DSTU7564HMACContinue(msg.data(), dwFirst, &h), CSP_OK);
    EXPECT_EQ(csp.DSTU7564HMACContinue(msg.data() + dwFirst, Size(msg) - dwFirst, &h), CSP_OK);
    EXPECT_EQ(csp.DSTU7564HMACEnd(out.data(), &h), CSP_OK);
    EXPECT_EQ(ToHex(out.data(), dwMACSize), ToHex(mac)) << "in two pieces";
    mac[dwMACSize / 2] ^= 0x40;
    EXPECT_EQ(csp.DSTU7564CheckHMAC(msg.data(), Size(msg), nullptr, key.data(), dwMACSize, mac.data()),
              CSP_MAC_MISMATCH);
  });
}

class GOSTVectors : public RealCSPTest {
 protected:
  // Returns a reference into the fixture's map, which lives as long as the test, so callers can
  // keep it while a record runs. For an unknown name the EXPECT fails and operator[] adds an empty
  // table under that name.
  const Bytes& SBox(const VectorRecord& rec) {
    std::string name = rec.Text("SBOX");
    EXPECT_TRUE(sboxes.count(name)) << name;
    return sboxes[name];
  }
  // Read anew for each test, since GoogleTest creates a new fixture object every time.
  std::map<std::string, Bytes> sboxes = realcsp::ProviderSBoxes();
};

TEST_F(GOSTVectors, GOST34311Hash) {
  ForEachRecord("gost34311_hash.txt", 7, 2, [&](const VectorRecord& rec) {
    // The provider hashes an empty message as the national libraries do
    // (one all-zero block); the facade has no way to ask for the other.
    if (rec.Has("EMPTY_MESSAGE_CONVENTION") && rec.Text("EMPTY_MESSAGE_CONVENTION").rfind("one all-zero", 0) != 0) {
      SkipRecord(rec, "empty message hashed by the other convention, which the facade does not offer");
      return;
    }
    const Bytes& sbox = SBox(rec);
    Bytes iv = rec.Hex("IV"), msg = rec.Hex("MSG"), md = rec.Hex("MD");
    BYTE out[32] = {};
    ASSERT_EQ(csp.GOST34311HashData(msg.data(), Size(msg), sbox.data(), iv.data(), out), CSP_OK);
    EXPECT_EQ(ToHex(out, 32), ToHex(md));
    EXPECT_EQ(csp.GOST34311CheckHash(msg.data(), Size(msg), sbox.data(), iv.data(), md.data()), CSP_OK);
    // The key-data form takes the length in bits.
    memset(out, 0, 32);
    // The length is in bits here, 32 bytes giving 256. KeyData replaces a null pointer for the
    // empty message, which would otherwise be read as a request to the key device.
    ASSERT_EQ(csp.GOST34311HashKeyData(KeyData(msg), Size(msg) * 8, sbox.data(), iv.data(), out), CSP_OK);
    EXPECT_EQ(ToHex(out, 32), ToHex(md)) << "key data";
    memset(out, 0, 32);
    HANDLE h = nullptr;
    // The same rounding up as for DSTU 7564, so an empty message passes through two empty Continue
    // calls and must still give the published hash.
    DWORD dwFirst = Size(msg) / 2 + (msg.size() % 2);
    ASSERT_EQ(csp.GOST34311HashDataBegin(sbox.data(), iv.data(), &h), CSP_OK);
    EXPECT_EQ(csp.GOST34311HashDataContinue(msg.data(), dwFirst, &h), CSP_OK);
    EXPECT_EQ(csp.GOST34311HashDataContinue(msg.data() + dwFirst, Size(msg) - dwFirst, &h), CSP_OK);
    EXPECT_EQ(csp.GOST34311HashDataEnd(out, &h), CSP_OK);
    EXPECT_EQ(ToHex(out, 32), ToHex(md)) << "in two pieces";
    // The last of the 32 bytes is changed, so the check has to compare the hash to its end.
    md[31] ^= 1;
    EXPECT_EQ(csp.GOST34311CheckHash(msg.data(), Size(msg), sbox.data(), iv.data(), md.data()), CSP_MAC_MISMATCH);
  });
}

// GOST 28147 by the record's mode: ECB and MAC through data protection
// (MAC of the plain data, then ECB), CFB through gamming with feedback, the
// counter mode through gamming.
TEST_F(GOSTVectors, GOST28147) {
  ForEachRecord("gost28147_vectors.txt", 13, 0, [&](const VectorRecord& rec) {
    const std::string mode = rec.Text("MODE");
    const Bytes& sbox = SBox(rec);
    Bytes key = rec.Hex("KEY"), pt = rec.Hex("PT");
    ASSERT_EQ(key.size(), 32u);
    // One ProtectData call produces both results, the encrypted data and the MAC of the plain
    // data, so the two modes share this branch and differ just in which result the record
    // publishes.
    if (mode == "ECB" || mode == "MAC") {
      Bytes data = pt, tail(8, 0);
      BYTE mac[4] = {};
      DWORD dwTail = 0;
      ASSERT_EQ(csp.ProtectData(data.data(), Size(data), sbox.data(), nullptr, mac, tail.data(), &dwTail, nullptr,
                                key.data()),
                CSP_OK);
      if (mode == "ECB") {
        // The ECB records hold whole 8-byte blocks, so no tail may appear; a tail would mean that
        // the last block was padded and is not the published one.
        ASSERT_EQ(dwTail, 0u);
        EXPECT_EQ(ToHex(data), ToHex(rec.Hex("CT")));
      } else {
        // The mac array holds 4 bytes, which is 32 bits, so a record with another MAC length could
        // not be compared.
        ASSERT_EQ(rec.Number("MAC_BITS"), 32u);
        EXPECT_EQ(ToHex(mac, 4), ToHex(rec.Hex("MAC")));
      }
      // Opens the output of ProtectData and not a ciphertext from the file, because the MAC
      // records are not asked for one.
      ASSERT_EQ(csp.UnprotectData(data.data(), Size(data), sbox.data(), nullptr, mac, tail.data(), dwTail, nullptr,
                                  key.data()),
                CSP_OK);
      EXPECT_EQ(ToHex(data), ToHex(pt));
      mac[1] ^= 2;
      EXPECT_EQ(csp.UnprotectData(data.data(), Size(data), sbox.data(), nullptr, mac, tail.data(), dwTail, nullptr,
                                  key.data()),
                CSP_MAC_MISMATCH);
    } else if (mode == "CFB" || mode == "CTR") {
      Bytes iv = rec.Hex("IV"), ct = rec.Hex("CT"), data = pt;
      bool bCFB = mode == "CFB";
      ASSERT_EQ(bCFB ? csp.GOST28147EncryptDataGOFBEx(data.data(), Size(data), sbox.data(), key.data(), iv.data(),
                                                       FALSE, FALSE)
                     : csp.GOST28147EncryptDataGMode(data.data(), Size(data), sbox.data(), key.data(), iv.data()),
                CSP_OK);
      EXPECT_EQ(ToHex(data), ToHex(ct));
      data = ct;
      // The counter mode XORs a gamma onto the data, so the encryption call also decrypts. With
      // feedback the gamma depends on the ciphertext, and a decryption call of its own is needed.
      ASSERT_EQ(bCFB ? csp.GOST28147DecryptDataGOFB(data.data(), Size(data), sbox.data(), key.data(), iv.data())
                     : csp.GOST28147EncryptDataGMode(data.data(), Size(data), sbox.data(), key.data(), iv.data()),
                CSP_OK);
      EXPECT_EQ(ToHex(data), ToHex(pt));
      // In two pieces through a context; CFB continues after whole blocks.
      data = pt;
      // CFB takes half the length rounded down to 8-byte blocks: 40 bytes split into 16 and 24.
      // The counter mode takes half plus one, here 21 and 19, so the second piece starts inside a
      // block.
      DWORD dwFirst = bCFB ? Size(data) / 16 * 8 : Size(data) / 2 + 1;
      GOST28147Context* pContext = nullptr;
      ASSERT_EQ(bCFB ? csp.GOST28147EncryptDataGOFBBegin(sbox.data(), key.data(), iv.data(), FALSE, &pContext)
                     : csp.GOST28147EncryptDataBegin(sbox.data(), key.data(), iv.data(), FALSE, &pContext),
                CSP_OK);
      // The pieces must go through in this order, because the context carries the feedback or the
      // counter from the first to the second. Both pointers stay valid since data is not resized
      // in between.
      for (auto [p, n] : {std::pair<BYTE*, DWORD>{data.data(), dwFirst},
                          std::pair<BYTE*, DWORD>{data.data() + dwFirst, Size(data) - dwFirst}})
        EXPECT_EQ(bCFB ? csp.GOST28147EncryptDataGOFBContinue(p, n, pContext)
                       : csp.GOST28147EncryptDataContinue(p, n, pContext),
                  CSP_OK);
      // One release call serves both kinds of context. It takes the address of the pointer, unlike
      // the Continue calls, which take the pointer itself.
      EXPECT_EQ(csp.GOST28147ReleaseEncryptState(&pContext), CSP_OK);
      EXPECT_EQ(ToHex(data), ToHex(ct)) << "in two pieces";
    } else {
      // Without this branch a record with a new mode would still count as run although nothing in
      // it had been compared.
      ADD_FAILURE() << "unknown mode " << mode;
    }
  });
}

}  // namespace
