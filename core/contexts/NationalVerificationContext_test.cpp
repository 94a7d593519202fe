// National signatures verified on a library context, in a started library
// whose file store trusts the test authority (M257 and M431): what the
// library-wide signing exports make verifies, a ready hash is taken at the
// lengths the signer's hash kind has, a hash context's value verifies, and
// the signer's record follows the context's "ResolveOIDs".

#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "cms/CryptoServices.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/testing/NationalStoreTestSupport.h"
#include "ovsign.h"

namespace ctxnational {

using cmstest::AsBlob;
using cmstest::Bytes;

class CtxNationalVerification : public cmstest::NationalStoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Curve() const override { return GetParam(); }
  void SetUp() override {
    NationalStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(OVCtxCreate(&h), 0u);
  }
  void TearDown() override {
    OVCtxFree(h);
    NationalStoreTest::TearDown();
  }
  Bytes SignData() {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
    return Take(p, n);
  }
  // A signature of the signer's key with a DSTU 7564 hash of the size, over
  // the data (detached) or over a ready hash.
  Bytes SignDSTU7564(DWORD dwSize, const Bytes* pHash) {
    cmstest::Party& s = m_pki.Signer();
    const Blob data = AsBlob(m_data);
    Blob out = {0, nullptr};
    const ULONGLONG qwFlags = pHash != nullptr ? SIGNED_DATA_ADD_CERTIFICATE
                                               : SIGNED_DATA_DATA_MODE | SIGNED_DATA_DETACHED |
                                                     SIGNED_DATA_ADD_CERTIFICATE;
    EXPECT_EQ(MakeSignedData(s.key.get(), nullptr, s.cert.get(), 1, qwFlags, HASH_KIND_DSTU7564, dwSize,
                             pHash != nullptr ? nullptr : &data, pHash != nullptr ? pHash->data() : nullptr, nullptr,
                             &out),
              0u);
    return cmstest::Take(out);
  }
  DWORD VerifyHashValue(const Bytes& sign, const Bytes& hash) {
    return OVCtxVerifyHashValue(h, hash.data(), hash.size(), 0, sign.data(), sign.size(), nullptr);
  }

  void* h = nullptr;
  const Bytes m_data = {'C', 't', 'x', ' ', 'n', 'a', 't', 'i', 'o', 'n', 'a', 'l', 0, 1, 2, 3};
};

TEST_P(CtxNationalVerification, WhatTheLibraryWideExportsSignVerifies) {
  const Bytes sign = SignData();
  OrvelSignInfo info = {};
  ASSERT_EQ(OVCtxVerifyData(h, m_data.data(), m_data.size(), 0, sign.data(), sign.size(), &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  const char* cn = info.subjCN;
  ASSERT_NE(cn, nullptr);
  EXPECT_STREQ(cn, "Test Signer");
  OVCtxFreeSignInfo(h, &info);
  Bytes changed = m_data;
  changed[2] ^= 1;
  EXPECT_EQ(OVCtxVerifyData(h, changed.data(), changed.size(), 0, sign.data(), sign.size(), &info), 35u);
  EXPECT_EQ(info.isFilled, 0u);

  // Over its GOST 34.311 hash: 32 bytes, and no other length.
  Bytes hash(32);
  ASSERT_EQ(HashDataGOST34311(m_pki.Signer().cert.get(), m_data.data(), m_data.size(), hash.data()), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVSignHash(nullptr, hash.data(), hash.size(), nullptr, &p, &n), 0u);
  const Bytes hashSign = Take(p, n);
  EXPECT_EQ(VerifyHashValue(hashSign, hash), 0u);
  EXPECT_EQ(VerifyHashValue(sign, hash), 0u);
  Bytes other = hash;
  other[31] ^= 1;
  EXPECT_EQ(VerifyHashValue(hashSign, other), 35u);
  EXPECT_EQ(VerifyHashValue(hashSign, Bytes(48, 0x3C)), 2u);
  EXPECT_EQ(VerifyHashValue(hashSign, Bytes(31, 0x3C)), 2u);
}

TEST_P(CtxNationalVerification, DSTU7564SignersTakeTheirHashes) {
  // The 48-byte hash a GOST 34.311 signer refuses, a DSTU 7564-384 one takes.
  const Bytes hash(48, 0x3C);
  EXPECT_EQ(VerifyHashValue(SignDSTU7564(48, &hash), hash), 0u);
  EXPECT_EQ(VerifyHashValue(SignDSTU7564(48, &hash), Bytes(48, 0x3D)), 35u);
  // The data signed with DSTU 7564-384, its hash made on a hash context of
  // that kind.
  const Bytes sign = SignDSTU7564(48, nullptr);
  void* hHash = nullptr;
  ASSERT_EQ(OVCtxHashDataBegin(h, 8, nullptr, 0, &hHash), 0u);
  ASSERT_EQ(OVCtxHashDataContinue(hHash, m_data.data(), m_data.size()), 0u);
  OrvelSignInfo info = {};
  EXPECT_EQ(OVCtxVerifyHash(hHash, 0, sign.data(), sign.size(), &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  OVCtxFreeSignInfo(h, &info);
  OVCtxFreeHash(hHash);
}

TEST_P(CtxNationalVerification, TheSignerRecordFollowsTheContextsResolveOIDs) {
  cmstest::CurrentTestParty() = &m_pki.TimeStampServer();
  const Bytes sign = SignData();
  for (uint32_t dwResolve : {0u, 1u}) {
    SCOPED_TRACE(dwResolve);
    ASSERT_EQ(OVCtxSetParameter(h, "ResolveOIDs", &dwResolve, 4), 0u);
    OrvelCertificateInfoEx* pInfo = nullptr;
    ASSERT_EQ(OVCtxGetSignerInfo(h, 0, sign.data(), sign.size(), &pInfo, nullptr, nullptr), 0u);
    const std::string usages = pInfo->extKeyUsages != nullptr ? pInfo->extKeyUsages : "";
    EXPECT_EQ(std::string(pInfo->subjCN), "Test National TSA");
    if (dwResolve == 0)
      EXPECT_EQ(usages, cmstest::kTimeStampingOid);
    else
      EXPECT_EQ(usages.find("1.3.6"), std::string::npos) << usages;
    OVCtxFreeCertificateInfoEx(h, pInfo);
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, CtxNationalVerification, ::testing::Values("M257_PB", "M431_PB"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace ctxnational
