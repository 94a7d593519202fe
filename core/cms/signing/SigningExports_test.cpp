// The signing exports with a national key as the current key, in a started
// library whose file store trusts the key's authority: what they sign
// verifies through the verification exports (GOST 34.311 on M257 and M431,
// and DSTU 7564 signatures of every hash size), a changed byte does not, and
// the frame's and the inputs' refusals give their codes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TempFolder.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/stores/FSCertificates.h"
#include "cms/CryptoServices.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/NationalStoreTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;

// A reference to the pointer the exports take their signer from: assigning to it changes who signs
// from the next call on, and null stands for no key read.
cmstest::Party*& s_pSigner = cmstest::CurrentTestParty();

// Each test body runs once per curve name, which Curve() passes to the base fixture for its keys
// and certificates. The tests sign as the current party and verify through the public exports, so
// the two halves check each other.
class SigningExports : public cmstest::NationalStoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Curve() const override { return GetParam(); }
  // Passes no text and the raw signature bytes. A caller that gives pInfo frees it with
  // OVFreeSignInfo afterwards.
  DWORD Verify(const Bytes& sign, const Bytes& data, OrvelSignInfo* pInfo = nullptr) {
    return OVVerifyData(data.data(), data.size(), nullptr, sign.data(), sign.size(), pInfo);
  }

  // 17 bytes: 13 characters, then 0, 1, 2, 3. An export that took the data for a C string would
  // stop at the zero and lose the last four.
  const Bytes m_data = {'N', 'a', 't', 'i', 'o', 'n', 'a', 'l', ' ', 'd', 'a', 't', 'a', 0, 1, 2, 3};
};

TEST_P(SigningExports, SignedDataVerifiesAndAChangedByteDoesNot) {
  BYTE* p = nullptr;
  DWORD n = 0;
  // With no place for text given, the signature comes back as bytes in p and n, which Take turns
  // into a Bytes value.
  ASSERT_EQ(OVSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  const Bytes sign = Take(p, n);
  OrvelSignInfo info = {};
  ASSERT_EQ(Verify(sign, m_data, &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  const char* cn = info.subjCN;
  ASSERT_NE(cn, nullptr);
  EXPECT_STREQ(cn, "Test Signer");
  EXPECT_EQ(info.isTimeAvail, 1);
  OVFreeSignInfo(&info);
  Bytes changed = m_data;
  // One bit is enough: 'i' (0x69) becomes 'h' (0x68), and the check gives 35.
  changed[3] ^= 1;
  EXPECT_EQ(Verify(sign, changed), 35u);

  // As Base64 text, the same signature form.
  char* text = nullptr;
  ASSERT_EQ(OVSignData(m_data.data(), m_data.size(), &text, nullptr, nullptr), 0u);
  EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), text, nullptr, 0, nullptr), 0u);
  OVFreeMemory(text);

  // With the data inside: handed back; without the certificate it is found
  // in the store, once it is there.
  ASSERT_EQ(OVSignDataInternal(FALSE, m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  const Bytes inside = Take(p, n);
  // 51 because the signer's certificate is neither in the signature nor in the store yet. This has
  // to run before SaveCertificate below, after which the same bytes verify.
  EXPECT_EQ(OVVerifyDataInternal(nullptr, inside.data(), inside.size(), &p, &n, nullptr), 51u);
  Blob own = AsBlob(m_pki.Signer().der);
  ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&own, nullptr), 0u);
  ASSERT_EQ(OVVerifyDataInternal(nullptr, inside.data(), inside.size(), &p, &n, nullptr), 0u);
  EXPECT_EQ(Take(p, n), m_data);
  // The check for detached signatures refuses one that carries its data, even when that data
  // equals what is passed in.
  EXPECT_EQ(OVVerifyData(m_data.data(), m_data.size(), nullptr, inside.data(), inside.size(), nullptr), 33u);

  // A second signer over the first; the same certificate twice is refused.
  ASSERT_EQ(OVAppendSign(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), nullptr, &p, &n), 33u);
  // The time stamp server's party serves as a second signer with another certificate. The switch
  // lasts to the end of the test, so the append to `inside` is signed by it too.
  s_pSigner = &m_pki.TimeStampServer();
  ASSERT_EQ(OVAppendSign(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), nullptr, &p, &n), 0u);
  const Bytes both = Take(p, n);
  // Signers are counted from 0, so two of them answer at indexes 0 and 1.
  EXPECT_EQ(OVVerifyDataSpecific(m_data.data(), m_data.size(), 0, nullptr, both.data(), both.size(), nullptr), 0u);
  EXPECT_EQ(OVVerifyDataSpecific(m_data.data(), m_data.size(), 1, nullptr, both.data(), both.size(), nullptr), 0u);
  // No data is passed here: the message being appended to already holds it.
  ASSERT_EQ(OVAppendSignInternal(TRUE, nullptr, inside.data(), inside.size(), nullptr, &p, &n), 0u);
  const Bytes bothInside = Take(p, n);
  EXPECT_EQ(OVVerifyDataInternalSpecific(1, nullptr, bothInside.data(), bothInside.size(), &p, &n, nullptr), 0u);
  EXPECT_EQ(Take(p, n), m_data);
}

TEST_P(SigningExports, HashesOfTheRightLengthOnly) {
  BYTE hash[32];
  // Hashed with the signer's certificate at hand, so that the parameters of its key apply;
  // otherwise the hash might not match the one made from the data during verification.
  ASSERT_EQ(HashDataGOST34311(m_pki.Signer().cert.get(), m_data.data(), m_data.size(), hash), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVSignHash(nullptr, hash, sizeof hash, nullptr, &p, &n), 0u);
  const Bytes sign = Take(p, n);
  EXPECT_EQ(OVVerifyHash(nullptr, hash, sizeof hash, nullptr, sign.data(), sign.size(), nullptr), 0u);
  // A signature made over the ready hash also verifies against the data itself, so both roads hash
  // alike.
  EXPECT_EQ(Verify(sign, m_data), 0u);
  BYTE other[32];
  memcpy(other, hash, sizeof other);
  other[31] ^= 1;
  EXPECT_EQ(OVVerifyHash(nullptr, other, sizeof other, nullptr, sign.data(), sign.size(), nullptr), 35u);
  // GOST 34.311 signers take 32 bytes: signing and checking another length.
  BYTE longer[48] = {};
  EXPECT_EQ(OVSignHash(nullptr, longer, sizeof longer, nullptr, &p, &n), 33u);
  EXPECT_EQ(OVSignHash(nullptr, hash, 31, nullptr, &p, &n), 33u);
  // A wrong length gives 2 when checking but 33 when signing or appending.
  EXPECT_EQ(OVVerifyHash(nullptr, longer, sizeof longer, nullptr, sign.data(), sign.size(), nullptr), 2u);
  EXPECT_EQ(OVAppendSignHash(nullptr, longer, sizeof longer, nullptr, sign.data(), sign.size(), nullptr, &p, &n),
            33u);
  // '*' is outside the Base64 alphabet. The text takes the place of the hash bytes, hence the null
  // pointer and zero length.
  EXPECT_EQ(OVSignHash("not*base64", nullptr, 0, nullptr, &p, &n), 33u);
}

// The builder is called directly because it takes the hash kind and size as arguments, which the
// signing exports used in the other tests do not. Verification still goes through the exports and
// has to learn both from the signature.
TEST_P(SigningExports, DSTU7564SignaturesOfEveryHashSize) {
  cmstest::Party& s = m_pki.Signer();
  for (DWORD size : {32u, 48u, 64u}) {
    SCOPED_TRACE(size);
    const Blob data = AsBlob(m_data);
    Blob out = {0, nullptr};
    // Data mode: the data is given and the hash argument stays null. The detached flag keeps the
    // data out, so Verify has to supply it.
    ASSERT_EQ(MakeSignedData(s.key.get(), nullptr, s.cert.get(), 1,
                             SIGNED_DATA_DATA_MODE | SIGNED_DATA_DETACHED | SIGNED_DATA_ADD_CERTIFICATE,
                             HASH_KIND_DSTU7564, size, &data, nullptr, nullptr, &out),
              0u);
    const Bytes sign = cmstest::Take(out);
    EXPECT_EQ(Verify(sign, m_data), 0u);
    Bytes changed = m_data;
    changed[0] ^= 1;
    EXPECT_EQ(Verify(sign, changed), 35u);

    // Over a ready hash: the signer's own size only.
    Bytes hash(size, 0x3C);
    Blob hashSigned = {0, nullptr};
    // The other way round from the call above: no data mode, null data, and `size` bytes read from
    // the hash.
    ASSERT_EQ(MakeSignedData(s.key.get(), nullptr, s.cert.get(), 1, SIGNED_DATA_ADD_CERTIFICATE, HASH_KIND_DSTU7564,
                             size, nullptr, hash.data(), nullptr, &hashSigned),
              0u);
    const Bytes hashSign = cmstest::Take(hashSigned);
    EXPECT_EQ(OVVerifyHash(nullptr, hash.data(), size, nullptr, hashSign.data(), hashSign.size(), nullptr), 0u);
    hash[size - 1] ^= 1;
    EXPECT_EQ(OVVerifyHash(nullptr, hash.data(), size, nullptr, hashSign.data(), hashSign.size(), nullptr), 35u);
    // A length that is valid in itself but not this signer's: 32 is tried with 48, and 48 and 64
    // with 32. The answer is 33, where the GOST 34.311 signature above gives 2.
    const DWORD otherSize = size == 32 ? 48 : 32;
    Bytes otherHash(otherSize, 0x3C);
    EXPECT_EQ(OVVerifyHash(nullptr, otherHash.data(), otherSize, nullptr, hashSign.data(), hashSign.size(), nullptr),
              33u);
  }
}

TEST_P(SigningExports, FilesAndTheFrame) {
  ovtest::TempFolder files("signfiles_");
  files.Write("data.bin", m_data);
  const std::string data = files.Path("data.bin"), sign = files.Path("data.p7s"), att = files.Path("att.p7s");
  // TRUE makes a detached signature, so verifying names the data file. With FALSE the data is
  // inside, and the same argument of OVVerifyFile names the file it is written to.
  ASSERT_EQ(OVSignFile(data.c_str(), sign.c_str(), TRUE), 0u);
  EXPECT_EQ(OVVerifyFile(sign.c_str(), data.c_str(), nullptr), 0u);
  ASSERT_EQ(OVSignFile(data.c_str(), att.c_str(), FALSE), 0u);
  EXPECT_EQ(OVVerifyFile(att.c_str(), files.Path("out.bin").c_str(), nullptr), 0u);
  EXPECT_EQ(files.Read("out.bin"), m_data);
  s_pSigner = &m_pki.TimeStampServer();
  // The result goes to a third file; data.bin and data.p7s are only read.
  ASSERT_EQ(OVAppendSignFile(data.c_str(), sign.c_str(), files.Path("both.p7s").c_str(), TRUE), 0u);
  EXPECT_EQ(OVVerifyFileSpecific(1, files.Path("both.p7s").c_str(), data.c_str(), nullptr), 0u);
  // A missing data file and a missing signature file both give 2, while the signer is still in
  // place, so the code is about the files and not the key.
  EXPECT_EQ(OVSignFile(files.Path("none.bin").c_str(), sign.c_str(), TRUE), 2u);
  EXPECT_EQ(OVAppendSignFile(data.c_str(), files.Path("none.p7s").c_str(), sign.c_str(), TRUE), 2u);
  // No key read.
  s_pSigner = nullptr;
  BYTE* p = nullptr;
  DWORD n = 0;
  // Without a key the memory and the file export both give 50.
  EXPECT_EQ(OVSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 50u);
  EXPECT_EQ(OVSignFile(data.c_str(), sign.c_str(), TRUE), 50u);
}

// The curve name becomes the test's suffix. GoogleTest accepts only letters, digits and
// underscores there, so a new curve name must keep to them.
INSTANTIATE_TEST_SUITE_P(Curves, SigningExports, ::testing::Values("M257_PB", "M431_PB"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
