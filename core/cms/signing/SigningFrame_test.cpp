// The signing-export frame over a current key the test puts in place, and
// the hashing services: the published DSTU 7564 vectors one-shot and in a
// stream split in two, the refusals of both hashes, the default S-box set.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TempFolder.h"
#include "VectorFile.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "cms/protection/DataProtection.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "cms/testing/SigningTestSupport.h"
#include "frame/FrameText.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "providers/CSPParametersData.h"
#include "settings/SettingsStartup.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;

// What the replaced key environment answers with. A test sets these three values, then runs the
// frame, which asks the environment for the key and whether it may sign. The pointers are borrowed
// from m_pki, which has to outlive their use.
struct CurrentKey {
  IPKIPrivateKey* pKey = nullptr;
  IPKICertificate* pCertificate = nullptr;
  DWORD dwUsable = 0;
};
// At namespace scope because the lambdas set in SetUp capture nothing. They read it when called,
// so a change in the middle of a test takes effect at the next export.
CurrentKey g_current;

// Puts a test-controlled key behind the process-wide signing environment for one test and restores
// the old one afterwards. SignData is the common way in: it runs the frame with a real signing
// core.
class SigningFrame : public cmstest::NationalSigningTest {
 protected:
  void SetUp() override {
    cmstest::NationalSigningTest::SetUp();
    // When the base has skipped or failed, its keys may not exist, so nothing of them is touched.
    if (IsSkipped() || HasFatalFailure())
      return;
    m_saved = TheSigningKeyEnvironment();
    g_current = {m_pki.Signer().key.get(), m_pki.Signer().cert.get(), 0};
    SigningKeyEnvironment& env = TheSigningKeyEnvironment();
    env.HoldCurrentKey = [] { return HeldKey::Referencing(g_current.pKey, g_current.pCertificate); };
    // 0 lets the key sign; another value is the refusal the frame has to deal with.
    env.CheckPrivateKeyUsable = [](const HeldKey&) -> DWORD { return g_current.dwUsable; };
    env.IsOnlineOCSPFirstMode = []() -> BOOL { return FALSE; };
  }
  void TearDown() override {
    // Restored before the base's TearDown, so the environment no longer leads to keys when the
    // base cleans up.
    TheSigningKeyEnvironment() = m_saved;
    g_current = {};
    cmstest::NationalSigningTest::TearDown();
  }
  // The frame around a core that signs the data with the key it is given.
  DWORD SignData(SigningOperation operation, char** ppszOut, BYTE** ppOut, DWORD* pdwOut, SigningKey* pSeen = nullptr) {
    return RunSigningExport(operation, FALSE, FALSE,
                            [&](const SigningKey& key, Blob* pOut) -> DWORD {
                              // Copies out the key the frame settled on, so that a test can look
                              // at its hash kind after the export has returned.
                              if (pSeen)
                                *pSeen = key;
                              Blob data = AsBlob(m_data);
                              // Hash kind and size come from the SigningKey, so the frame's choice
                              // is what gets signed with. There is no detached flag, so the data
                              // goes inside.
                              return MakeSignedData(key.pKey, nullptr, key.pCertificate, 1,
                                                    SIGNED_DATA_DATA_MODE | SIGNED_DATA_NO_CONTENT_TIME_STAMP,
                                                    key.qwHashKind, key.dwHashSize, &data, nullptr, nullptr, pOut);
                            },
                            ppszOut, ppOut, pdwOut);
  }

  // Filled at construction already, so TearDown restores the right environment even when SetUp
  // left early.
  SigningKeyEnvironment m_saved = TheSigningKeyEnvironment();
  Bytes m_data = {'f', 'r', 'a', 'm', 'e'};
};

TEST_F(SigningFrame, TheResultGoesOutAsTextOrBytes) {
  char* pszText = nullptr;
  SigningKey seen = {};
  // Only the text pointer is given, so only text is made; the second call below asks for bytes
  // instead.
  ASSERT_EQ(SignData(SigningOperation::Data, &pszText, nullptr, nullptr, &seen), 0u);
  ASSERT_NE(pszText, nullptr);
  EXPECT_EQ(seen.qwHashKind, HASH_KIND_GOST34311);
  Blob decoded = {0, nullptr};
  ASSERT_TRUE(DecodeBase64(pszText, &decoded));
  OVFreeMemory(pszText);
  // Copied so that the decoded blob can be released at once. The two buffers have different
  // release calls: OVFreeMemory for the export's text, FreeDataBlob for the decoder's result.
  Bytes der(decoded.data, decoded.data + decoded.length);
  FreeDataBlob(&decoded);
  BYTE* pBytes = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(SignData(SigningOperation::Data, nullptr, &pBytes, &dwLength), 0u);
  ASSERT_NE(pBytes, nullptr);
  EXPECT_GT(dwLength, 0u);
  OVFreeMemory(pBytes);
  Blob b = AsBlob(der);
  ov::RefHolder<IPKISignedData> sd;
  ASSERT_TRUE(ThePKIFormats()->DecodeSignedDataAny(0, &b, sd.out(), nullptr, nullptr));
  // The data argument is null because the signature holds the data.
  EXPECT_TRUE(ThePKIFormats()->VerifySignerWithData(sd.get(), 0, nullptr, m_pki.Signer().cert.get(), nullptr));
}

TEST_F(SigningFrame, WithoutAUsableKeyNothingIsSigned) {
  BYTE* pBytes = nullptr;
  DWORD dwLength = 0;
  // No key; a key that may not sign; a certificate without signing usage.
  g_current.pKey = nullptr;
  EXPECT_EQ(SignData(SigningOperation::Hash, nullptr, &pBytes, &dwLength), 50u);
  // The check's own code, 52, does not reach the caller: the frame turns it into 50.
  g_current = {m_pki.Signer().key.get(), m_pki.Signer().cert.get(), 52};
  EXPECT_EQ(SignData(SigningOperation::File, nullptr, &pBytes, &dwLength), 50u);
  // The environment calls this key usable, so the refusal can only come from the frame's look at
  // the certificate.
  g_current = {m_pki.Authority().key.get(), m_pki.Authority().cert.get(), 0};
  EXPECT_EQ(SignData(SigningOperation::Data, nullptr, &pBytes, &dwLength), 50u);
  // Still the initial null after three refusals, so a caller has nothing to free.
  EXPECT_EQ(pBytes, nullptr);
  // A core's failure is the export's.
  g_current = {m_pki.Signer().key.get(), m_pki.Signer().cert.get(), 0};
  // Unlike the 52 above, a code returned by the core passes through unchanged.
  EXPECT_EQ(RunSigningExport(SigningOperation::Data, FALSE, FALSE, [](const SigningKey&, Blob*) { return DWORD(35); },
                             nullptr, &pBytes, &dwLength),
            35u);
  EXPECT_EQ(pBytes, nullptr);
}

TEST_F(SigningFrame, TextsNameTheOperation) {
  EXPECT_STREQ(SigningTextsOf(SigningOperation::Data).pszFailure, OV_TEXT("Виникла помилка при підписі даних"));
  EXPECT_STREQ(SigningTextsOf(SigningOperation::File).pszFailure, OV_TEXT("Виникла помилка при підписі файла"));
  EXPECT_STREQ(SigningTextsOf(SigningOperation::Hash).pszNoValidKey,
               OV_TEXT("Без діючого особистого ключа та чинного сертифіката підпис геша не можливий"));
  SigningInput in;
  // "QUJD" is the values 16, 20, 9, 3 in six bits each, which regroup to 0x41 0x42 0x43, "ABC".
  EXPECT_EQ(in.Read(SigningOperation::Hash, "QUJD", nullptr, 0), 0u);
  ASSERT_EQ(in.Get()->length, 3u);
  EXPECT_EQ(memcmp(in.Get()->data, "ABC", 3), 0);
  BYTE raw[2] = {1, 2};
  EXPECT_EQ(in.Read(SigningOperation::Hash, nullptr, raw, 2), 0u);
  // Raw input is pointed at, not copied, so the caller's bytes must outlive the SigningInput. The
  // same object may be read into again.
  EXPECT_EQ(in.Get()->data, raw);
}

TEST_F(SigningFrame, DSTU7564VectorsOneShotAndInTwoPieces) {
  int checked = 0;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("dstu7564_hash.txt")) {
    const uint64_t bits = rec.Number("HASH_BITS"), msgBits = rec.Number("MSG_BITS");
    const Bytes msg = rec.Hex("MSG"), md = rec.Hex("MD");
    // The services count in bytes and the test covers the 32, 48 and 64 byte sizes, so other hash
    // sizes and messages with a broken last byte are passed over.
    if ((bits != 256 && bits != 384 && bits != 512) || msgBits % 8 != 0)
      continue;
    SCOPED_TRACE(rec.Where());
    const DWORD size = (DWORD)(bits / 8);
    Bytes out(size);
    ASSERT_EQ(HashDataDSTU7564(msg.data(), (DWORD)msg.size(), HASH_KIND_DSTU7564, size, out.data()), 0u);
    EXPECT_EQ(out, md);
    HANDLE state = nullptr;
    ASSERT_EQ(HashDSTU7564Begin(size, &state), 0u);
    // Integer division: 5 bytes split into 2 and 3, a single byte into 0 and 1. An empty piece
    // therefore has to be accepted too.
    const DWORD half = (DWORD)msg.size() / 2;
    ASSERT_EQ(HashDSTU7564Continue(&state, msg.data(), half), 0u);
    ASSERT_EQ(HashDSTU7564Continue(&state, msg.data() + half, (DWORD)msg.size() - half), 0u);
    Bytes streamed(size);
    ASSERT_EQ(HashDSTU7564End(&state, streamed.data()), 0u);
    EXPECT_EQ(streamed, md);
    ++checked;
  }
  // Without this the test would pass when the vector file gave no usable record.
  EXPECT_GT(checked, 0);
}

TEST_F(SigningFrame, HashRefusals) {
  BYTE out[64] = {};
  BYTE data[3] = {1, 2, 3};
  // The DSTU 7564 service refuses another hash's kind, even with a size that fits both.
  EXPECT_EQ(HashDataDSTU7564(data, 3, HASH_KIND_GOST34311, 32, out), 2u);
  EXPECT_EQ(HashDataGOST34311(nullptr, nullptr, 3, out), 2u);
  HANDLE state = nullptr;
  ASSERT_EQ(HashDSTU7564Begin(32, &state), 0u);
  // A null output leaves the state where it is, for a later end.
  EXPECT_EQ(HashDSTU7564End(&state, nullptr), 2u);
  EXPECT_NE(state, nullptr);
  // The state refused above still ends normally once there is a place for the result.
  EXPECT_EQ(HashDSTU7564End(&state, out), 0u);
  EXPECT_EQ(HashDSTU7564Begin(32, nullptr), 2u);
  // A certificate whose key has no readable parameters: 50, not 34.
  ov::RefHolder<IPKICertificate> rsa(cmstest::DecodedCertificate(spkitest::Certificate(spkitest::kRSA, {})));
  // The 50 is checked only if the certificate could be decoded at all.
  if (rsa) {
    EXPECT_EQ(HashDataGOST34311(rsa.get(), data, 3, out), 50u);
  }
  // Takes the layer down for the checks that expect 1, so it comes after those that need it. The
  // checks up to InitializeCryptoOperations are EXPECT and not ASSERT: an early return would leave
  // the layer down for later tests.
  FinalizeCryptoOperations();
  EXPECT_EQ(HashDataGOST34311(nullptr, data, 3, out), 1u);
  EXPECT_EQ(HashDSTU7564Begin(32, &state), 1u);
  EXPECT_EQ(GenerateRandomBytes(out, 8), 1u);
  // The one-shot DSTU 7564 hash needs no crypto-operations layer.
  EXPECT_EQ(HashDataDSTU7564(data, 3, HASH_KIND_DSTU7564, 32, out), 0u);
  InitializeCryptoOperations();
}

TEST_F(SigningFrame, TheDefaultSBoxIsTheStoresFirstSet) {
  EXPECT_EQ(memcmp(DefaultSBoxSet(), g_bStandardSBoxes[0], 64), 0);
  // A certificate whose key carries the default set hashes as no certificate.
  BYTE data[5] = {5, 4, 3, 2, 1};
  // Two results for the same data, one with no certificate and one with the signer's; equal bytes
  // show that both used the same S-boxes.
  BYTE plain[32], withCertificate[32];
  ASSERT_EQ(HashDataGOST34311(nullptr, data, 5, plain), 0u);
  ASSERT_EQ(HashDataGOST34311(m_pki.Signer().cert.get(), data, 5, withCertificate), 0u);
  EXPECT_EQ(memcmp(plain, withCertificate, 32), 0);
}

} // namespace
