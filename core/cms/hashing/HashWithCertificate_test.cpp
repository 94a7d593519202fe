// The hash exports under a caller's certificate: a national key whose
// parameters carry their own S-box hashes under that S-box.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SBoxTables.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "RefHolder.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;
using cryptotest::CryptoLibraryTest;
using namespace spkitest;

Bytes Take(BYTE* p, DWORD cb) {
  Bytes out(p, p + cb);
  OVFreeMemory(p);
  return out;
}

// The hash of `msg` under `cert` through each export that takes one.
void ExpectEveryFormGives(const Bytes& cert, const Bytes& msg, const Bytes& md) {
  const DWORD cbCert = static_cast<DWORD>(cert.size());
  BYTE* p = nullptr;
  DWORD cb = 0;
  ASSERT_EQ(OVHashDataWithParams(cert.data(), cbCert, msg.data(), static_cast<DWORD>(msg.size()), nullptr, &p, &cb),
            0u);
  EXPECT_EQ(Take(p, cb), md) << "one-shot";

  ovtest::TempFolder dir("hashcert");
  dir.Write("msg.bin", msg);
  ASSERT_EQ(OVHashFileWithParams(cert.data(), cbCert, dir.Path("msg.bin").c_str(), nullptr, &p, &cb), 0u);
  EXPECT_EQ(Take(p, cb), md) << "file";

  void* hCtx = nullptr;
  ASSERT_EQ(OVHashDataBeginWithParamsCtx(cert.data(), cbCert, &hCtx), 0u);
  ASSERT_EQ(OVHashDataBeginWithParams(cert.data(), cbCert), 0u);
  for (size_t at = 0; at < msg.size();) {
    size_t piece = std::min<size_t>(msg.size() - at, 1 + at % 5);
    ASSERT_EQ(OVHashDataContinueCtx(&hCtx, msg.data() + at, static_cast<DWORD>(piece)), 0u);
    ASSERT_EQ(OVHashDataContinue(msg.data() + at, static_cast<DWORD>(piece)), 0u);
    at += piece;
  }
  ASSERT_EQ(OVHashDataEndCtx(hCtx, nullptr, &p, &cb), 0u);
  EXPECT_EQ(Take(p, cb), md) << "caller's stream";
  ASSERT_EQ(OVHashDataEnd(nullptr, &p, &cb), 0u);
  EXPECT_EQ(Take(p, cb), md) << "implicit stream";
}

// Every published record with a zero start vector, under a certificate that
// carries the record's S-box (a key whose signatures use DSTU 7564 hashes
// here with GOST 34.311 too); DKE No. 1 also with no S-box in the
// certificate, which must equal the plain OVHashData.
TEST_F(CryptoLibraryTest, CertificateSBoxGivesThePublishedHashes) {
  int n = 0;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("gost34311_hash.txt")) {
    // The providers hash an empty message as one all-zero block.
    const bool bOtherEmpty = rec.Has("EMPTY_MESSAGE_CONVENTION") &&
                             rec.Text("EMPTY_MESSAGE_CONVENTION").rfind("one all-zero", 0) != 0;
    if (rec.Hex("IV") != Bytes(32) || bOtherEmpty) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    const std::string sboxName = rec.Text("SBOX");
    const Bytes msg = rec.Hex("MSG"), md = rec.Hex("MD");
    for (const char* signature : {kWithGOST34311, kWithDSTU7564})
      ExpectEveryFormGives(NationalCertificateWithSBox(ovtest::SBoxOf(sboxName), signature), msg, md);
    if (sboxName == "DKE_1") {
      ExpectEveryFormGives(NationalCertificateWithSBox({}), msg, md);
      BYTE* p = nullptr;
      DWORD cb = 0;
      ASSERT_EQ(OVHashData(msg.data(), static_cast<DWORD>(msg.size()), nullptr, &p, &cb), 0u);
      EXPECT_EQ(Take(p, cb), md);
    }
    n++;
  }
  EXPECT_GE(n, 6);
}

// The own certificate the current key stands with, for the plain forms.
IPKICertificate* g_pOwnCertificate = nullptr;
HeldKey HoldOwnCertificate() { return HeldKey::Referencing(nullptr, g_pOwnCertificate); }

// The plain forms hash under the own certificate's parameters when its key
// is a national one; an RSA own certificate leaves the default ones.
TEST_F(CryptoLibraryTest, PlainFormsTakeTheOwnCertificatesSBox) {
  const ovtest::VectorRecord* pRecord = nullptr;
  const std::vector<ovtest::VectorRecord> records = ovtest::ReadRecords("gost34311_hash.txt");
  for (const ovtest::VectorRecord& rec : records) {
    if (pRecord == nullptr && rec.Hex("IV") == Bytes(32) && rec.Text("SBOX") != "DKE_1" && !rec.Hex("MSG").empty())
      pRecord = &rec;
    else
      rec.SkipAll();
  }
  ASSERT_NE(pRecord, nullptr);
  const Bytes msg = pRecord->Hex("MSG"), md = pRecord->Hex("MD");
  const Bytes sbox = ovtest::SBoxOf(pRecord->Text("SBOX"));
  pRecord->SkipAll();
  BYTE* p = nullptr;
  DWORD cb = 0;
  ASSERT_EQ(OVHashData(msg.data(), static_cast<DWORD>(msg.size()), nullptr, &p, &cb), 0u);
  const Bytes plain = Take(p, cb);
  ASSERT_NE(plain, md);
  ovtest::TempFolder dir("hashown");
  dir.Write("msg.bin", msg);

  struct Restore {
    SigningKeyEnvironment saved = TheSigningKeyEnvironment();
    ~Restore() {
      TheSigningKeyEnvironment() = saved;
      g_pOwnCertificate = nullptr;
    }
  } restore;
  const struct {
    const char* what;
    Bytes cert;
    Bytes expected;
  } rows[] = {
      {"national key with its S-box", NationalCertificateWithSBox(sbox), md},
      {"DSTU 7564 signatures, the same S-box", NationalCertificateWithSBox(sbox, kWithDSTU7564), md},
      {"RSA key", Certificate(kRSA, {}), plain},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Blob blob = {static_cast<DWORD>(row.cert.size()), const_cast<BYTE*>(row.cert.data())};
    ov::RefHolder<IPKICertificate> cert;
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&blob, cert.out()));
    g_pOwnCertificate = cert.get();
    TheSigningKeyEnvironment().HoldCurrentKey = HoldOwnCertificate;
    ASSERT_EQ(OVHashData(msg.data(), static_cast<DWORD>(msg.size()), nullptr, &p, &cb), 0u);
    EXPECT_EQ(Take(p, cb), row.expected) << "data";
    ASSERT_EQ(OVHashFile(dir.Path("msg.bin").c_str(), nullptr, &p, &cb), 0u);
    EXPECT_EQ(Take(p, cb), row.expected) << "file";
    TheSigningKeyEnvironment() = restore.saved;
    g_pOwnCertificate = nullptr;
  }
}

// Certificates the exports refuse: one that does not decode, and keys whose
// hash is neither GOST 34.311 nor DSTU 7564. A refused begin leaves no
// stream; a missing file gives 2 after the certificate was taken.
TEST_F(CryptoLibraryTest, CertificatesTheHashRefuses) {
  const Bytes data = {1, 2, 3};
  const struct {
    const char* what;
    Bytes cert;
  } rows[] = {
      {"not a certificate", {0x30, 0x02, 0x05, 0x00}},
      {"RSA key", Certificate(kRSA, {})},
      {"ECDSA key", Certificate(kECDSA, {})},
      {"empty", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const DWORD cbCert = static_cast<DWORD>(row.cert.size());
    BYTE* p = nullptr;
    DWORD cb = 0;
    EXPECT_EQ(OVHashDataWithParams(row.cert.data(), cbCert, data.data(), 3, nullptr, &p, &cb), 33u);
    EXPECT_EQ(OVHashFileWithParams(row.cert.data(), cbCert, "/nonexistent", nullptr, &p, &cb), 33u);
    EXPECT_EQ(p, nullptr);
    if (cbCert == 0)
      continue; // the stream forms take no certificate then
    void* h = nullptr;
    EXPECT_EQ(OVHashDataBeginWithParamsCtx(row.cert.data(), cbCert, &h), 33u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(OVHashDataBeginWithParams(row.cert.data(), cbCert), 33u);
    EXPECT_EQ(OVHashDataEnd(nullptr, &p, &cb), 65534u);
  }
  const Bytes national = NationalCertificateWithSBox({});
  BYTE* p = nullptr;
  DWORD cb = 0;
  EXPECT_EQ(OVHashFileWithParams(national.data(), static_cast<DWORD>(national.size()), "/nonexistent", nullptr, &p,
                                 &cb),
            2u);
  EXPECT_EQ(OVHashDataWithParams(national.data(), static_cast<DWORD>(national.size()), data.data(), 3, nullptr,
                                 nullptr, nullptr),
            2u);
}

} // namespace
