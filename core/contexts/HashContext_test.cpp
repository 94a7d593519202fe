/*
 * Tests the exported hash calls against outside references and against each other. SHA values are
 * compared with the openssl command line and the national kinds with vector files, while file and
 * stream results have to equal the same expected values or the one-shot result. The fixture's Hash
 * and End turn a failure into a one-byte value holding the code, so a single comparison covers
 * both the value and the error. Further tests cover certificates, handle misuse, streams that
 * outlive their owner and a file that cannot be read.
 */
#include "contexts/HashContext.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "SBoxTables.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "contexts/testing/LibraryContextTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;

// The seed is fixed by each caller, so the data is the same on every run and a failure can be
// repeated.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes v(n);
  for (BYTE& b : v)
    b = static_cast<BYTE>(gen());
  return v;
}

// Reads two characters per byte and drops a lone last one, so 0aff followed by a line end gives
// the bytes 0a and ff.
Bytes FromHexText(const std::string& text) {
  Bytes v;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    v.push_back(static_cast<BYTE>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return v;
}

class HashContextTest : public contexttest::LibraryContextTest {
 protected:
  // The one-shot hash (under the certificate's parameters when one is
  // given), or the code as its only byte on failure.
  Bytes Hash(DWORD dwKind, const Bytes& data, const Bytes& certificate = {}) {
    BYTE* p = nullptr;
    DWORD n = 0;
    // An empty certificate goes in as a null pointer with length 0, which asks for the kind's own
    // parameters.
    DWORD r = OVCtxHashData(h, dwKind, certificate.empty() ? nullptr : certificate.data(),
                            static_cast<DWORD>(certificate.size()), data.data(), static_cast<DWORD>(data.size()), &p,
                            &n);
    // One byte cannot be mistaken for a hash, as the kinds tested here give far longer values. The
    // code is cut to its low 8 bits.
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
  // 100003 bytes is no multiple of the 64-byte or 128-byte SHA blocks, so the last block is a
  // partial one.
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
    // A command that failed to run would give no hex text; stopping here keeps that apart from a
    // wrong hash.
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
    // Kind 1 is called without a certificate here, so only records with the default S-box and an
    // all-zero start value can match.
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
    // Only the three sizes that have a kind are taken, and only messages of whole bytes, since the
    // exports count length in bytes.
    if ((bits != 256 && bits != 384 && bits != 512) || rec.Number("MSG_BITS") % 8 != 0) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    rec.SkipAll();
    EXPECT_EQ(Hash(bits == 256 ? 7 : bits == 384 ? 8 : 9, rec.Hex("MSG")), rec.Hex("MD"));
    n++;
  }
  // Fails when the filters above leave fewer than five records, so a run that compared almost
  // nothing does not count as success.
  EXPECT_GT(n, 4);
}

// With a certificate the requested kind only picks the family: an RSA key
// of fewer than 2048 bits calls for SHA-1, a longer one for SHA-256, an
// ECDSA key for its domain's size; a national key gives its S-box to GOST
// 34.311 and its hash algorithm's size to DSTU 7564. One-shot, file and
// stream alike.
TEST_F(HashContextTest, CertificatesChooseTheParameters) {
  ovtest::TempFolder folder;
  const Bytes data = RandomBytes(70001, 5);
  folder.Write("data", data);
  // The shell stops at the first key that cannot be made. 1024 falls below the 2048-bit limit and
  // 2048 sits exactly on it, which counts as the longer side.
  ASSERT_TRUE(folder.Run("for b in 1024 2048; do openssl req -x509 -newkey rsa:$b -nodes -keyout r$b.key"
                         " -subj /CN=RSA$b -days 2 -outform DER -out r$b.der 2>/dev/null || exit 1; done"
                         " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-521 -nodes -keyout e.key"
                         " -subj /CN=EC -days 2 -outform DER -out e.der 2>/dev/null"));
  const auto openssl = [&](const char* name) {
    return FromHexText(ovtest::Shell(std::string("openssl dgst -") + name + " -r " + folder.Path("data") +
                                     " | cut -d' ' -f1"));
  };
  // A published GOST 34.311 value under an S-box other than the default.
  Bytes sbox, message, published;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    rec.SkipAll();
    // published stays empty until a record fits, so the first one wins and later records are only
    // skipped.
    if (published.empty() && rec.Text("SBOX") != "GOST34311_TEST" && rec.Hex("IV") == Bytes(32, 0) &&
        !rec.Hex("MSG").empty()) {
      sbox = ovtest::SBoxOf(rec.Text("SBOX"));
      message = rec.Hex("MSG");
      published = rec.Hex("MD");
    }
  }
  ASSERT_FALSE(published.empty());
  const Bytes national = spkitest::NationalCertificateWithSBox(sbox);
  // The same S-box, but with DSTU 7564 as the hash algorithm, for the row where 512 bits are asked
  // for and the 256-bit value is expected.
  const Bytes nationalDSTU = spkitest::NationalCertificateWithSBox(sbox, spkitest::kWithDSTU7564);
  const struct {
    const char* what;
    DWORD kind;
    Bytes certificate;
    Bytes message;
    Bytes expected;
  } rows[] = {
      {"RSA 1024, SHA-512 asked", 6, folder.Read("r1024.der"), data, openssl("sha1")},
      {"RSA 1024, SHA-224 asked", 3, folder.Read("r1024.der"), data, openssl("sha1")},
      {"RSA 2048, SHA-512 asked", 6, folder.Read("r2048.der"), data, openssl("sha256")},
      {"RSA 2048, SHA-1 asked", 2, folder.Read("r2048.der"), data, openssl("sha256")},
      {"ECDSA P-521, SHA-1 asked", 2, folder.Read("e.der"), data, openssl("sha512")},
      {"national S-box", 1, national, message, published},
      {"national over DSTU 7564, 512 asked", 9, nationalDSTU, data, Hash(7, data)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // More than one byte means that Hash gave a value and not an error code for the last row, and
    // that openssl gave output for its rows.
    ASSERT_GT(row.expected.size(), 1u);
    ASSERT_FALSE(row.certificate.empty());
    EXPECT_EQ(Hash(row.kind, row.message, row.certificate), row.expected);
    folder.Write("message", row.message);
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD cbCertificate = static_cast<DWORD>(row.certificate.size());
    ASSERT_EQ(OVCtxHashFile(h, row.kind, row.certificate.data(), cbCertificate, folder.Path("message").c_str(), &p, &n),
              0u);
    EXPECT_EQ(Bytes(p, p + n), row.expected) << "file";
    OVCtxFreeMemory(h, p);
    void* hHash = nullptr;
    ASSERT_EQ(OVCtxHashDataBegin(h, row.kind, row.certificate.data(), cbCertificate, &hHash), 0u);
    ASSERT_EQ(OVCtxHashDataContinue(hHash, row.message.data(), static_cast<DWORD>(row.message.size())), 0u);
    EXPECT_EQ(End(hHash), row.expected) << "stream";
    OVCtxFreeHash(hHash);
  }
}

// Certificates that cannot serve: 33 when one does not decode for GOST
// 34.311 or SHA, 50 when its key or hash algorithm does not fit; a
// certificate with a zero length is no certificate.
TEST_F(HashContextTest, CertificatesTheKindsRefuse) {
  const Bytes data = {1, 2, 3};
  const Bytes garbage = {0x30, 0x02, 0x05, 0x00};
  const Bytes rsa = spkitest::Certificate(spkitest::kRSA, {});
  const Bytes national = spkitest::NationalCertificateWithSBox({});
  const struct {
    const char* what;
    DWORD kind;
    Bytes certificate;
    DWORD code;
  } rows[] = {
      {"not a certificate, GOST", 1, garbage, OV_ERROR_DATA_FORMAT},
      {"not a certificate, SHA", 4, garbage, OV_ERROR_DATA_FORMAT},
      {"not a certificate, DSTU", 8, garbage, OV_ERROR_BAD_CERTIFICATE},
      {"RSA key has no S-box", 1, rsa, OV_ERROR_BAD_CERTIFICATE},
      {"national key for SHA", 5, national, OV_ERROR_BAD_CERTIFICATE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Hash(row.kind, data, row.certificate), Bytes{BYTE(row.code)});
    // The handle starts as its own address, a recognisable value, so the check below shows that a
    // failed Begin leaves the caller's variable alone.
    void* hHash = &hHash;
    EXPECT_EQ(OVCtxHashDataBegin(h, row.kind, row.certificate.data(), static_cast<DWORD>(row.certificate.size()),
                                 &hHash),
              row.code);
    EXPECT_EQ(hHash, &hHash);
  }
  BYTE* p = nullptr;
  DWORD n = 0;
  // The pointer leads to bytes that do not decode, but with length 0 they do not matter: the
  // result has to equal the hash with no certificate.
  ASSERT_EQ(OVCtxHashData(h, 4, garbage.data(), 0, data.data(), 3, &p, &n), 0u);
  EXPECT_EQ(Bytes(p, p + n), Hash(4, data));
  OVCtxFreeMemory(h, p);
}

TEST_F(HashContextTest, StreamsEqualOneShotOnRandomSplits) {
  std::mt19937 gen(11);
  for (DWORD kind = 1; kind <= 9; kind++) {
    SCOPED_TRACE(kind);
    // Lengths run from 5037 for kind 1 to 5333 for kind 9, so each kind gets data of its own
    // length.
    const Bytes data = RandomBytes(5000 + kind * 37, kind);
    const Bytes expected = Hash(kind, data);
    ASSERT_GT(expected.size(), 1u);
    void* hHash = nullptr;
    ASSERT_EQ(OVCtxHashDataBegin(h, kind, nullptr, 0, &hHash), 0u);
    size_t at = 0;
    while (at < data.size()) {
      // gen() % 700 can be 0, so empty pieces with a non-null pointer are part of the test; they
      // must not end the stream. The minimum keeps the last piece inside the data.
      size_t piece = std::min<size_t>(data.size() - at, gen() % 700);
      ASSERT_EQ(OVCtxHashDataContinue(hHash, data.data() + at, static_cast<DWORD>(piece)), 0u);
      at += piece;
    }
    EXPECT_EQ(End(hHash), expected);
    // End can be repeated for the same value. Continue after it is refused, and that refusal does
    // not spoil the value, as the third End shows.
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
  // A null piece fails even with length 0 and leaves the stream without a value, so End fails too.
  EXPECT_EQ(OVCtxHashDataContinue(hCut, nullptr, 0), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(End(hCut), Bytes{BYTE(OV_ERROR_BAD_PARAMETER)});
  // 0 and 10 lie just outside the kinds 1 to 9.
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
  // Freeing a library context through the hash call must do nothing; the hash on h in the next
  // line shows that it still works.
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
  // h is already freed here, so this passes only if the stream does not depend on its owner's
  // handle.
  EXPECT_EQ(OVCtxHashDataContinue(hHash, data.data(), static_cast<DWORD>(data.size())), 0u);
  EXPECT_EQ(End(hHash), expected);
  OVCtxFreeHash(hHash);
  EXPECT_EQ(OVCtxHashDataContinue(hLeft, data.data(), 3), 0u);
  // The handle was freed above, so the fixture is left with null and not with a dead handle. hLeft
  // stays open on purpose, for OVFinalize to free.
  h = nullptr;
}

TEST_F(HashContextTest, UnreadableFileIsReportedAsSuch) {
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVCtxHashFile(h, 4, nullptr, 0, "/nonexistent/file", &p, &n), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(p, nullptr);
}

} // namespace
