// The verification core over national signatures in a started library with
// its file store, a national time-stamp server and a national OCSP server on
// 127.0.0.1: the signer's certificate is judged at the signing time, not
// now, and a signature time stamp counts only over the signature it sits
// on.

#include <gtest/gtest.h>

#include <cstring>

#include "cms/signing/SignedDataBuilder.h"
#include "cms/testing/LocalNationalServersTestSupport.h"
#include "cms/testing/ValidationStepsTestSupport.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/verification/SignatureVerification.h"
#include "ovsign.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;
using cmstest::Take;

class SignatureVerificationTest : public cmstest::NationalServicesTest {
 protected:
  // A detached signature of the party at the level, with its certificate.
  Bytes Sign(cmstest::Party& party, ULONGLONG qwLevel) {
    Blob in = AsBlob(m_data);
    Blob out = {0, nullptr};
    EXPECT_EQ(MakeSignedData(party.key.get(), nullptr, party.cert.get(), qwLevel,
                             SIGNED_DATA_DATA_MODE | SIGNED_DATA_DETACHED | SIGNED_DATA_ADD_CERTIFICATE |
                                 SIGNED_DATA_NO_CONTENT_TIME_STAMP,
                             HASH_KIND_GOST34311, 0, &in, nullptr, nullptr, &out),
              0u);
    return Take(out);
  }
  // The same with the signing-time attribute `when`.
  Bytes SignedAt(cmstest::Party& party, const SYSTEMTIME& when) {
    SPKIFormats* f = ThePKIFormats();
    Blob content = AsBlob(m_data);
    ov::RefHolder<IPKISignedData> sd;
    ov::RefHolder<IPKISignerInfo> signer;
    Blob out = {0, nullptr};
    if (!f->CreateSignedDataForData(&content, TRUE, party.key.get(), party.cert.get(), sd.out(), nullptr) ||
        sd->GetSigner(0, signer.out()) != 0 || signer->SetSigningTime(&when) != 0 ||
        !f->SignLastSigner(sd.get(), party.key.get(), party.cert.get(), TRUE) ||
        sd->AddCertificate(party.cert.get()) != 0 || !f->EncodeSignedData(sd.get(), nullptr, party.cert.get(), &out))
      return Bytes();
    return Take(out);
  }
  DWORD Verify(const Bytes& sign, SYSTEMTIME* pTime = nullptr) {
    Blob s = AsBlob(sign), data = AsBlob(m_data);
    return VerifySignedData(&s, &data, nullptr, nullptr, pTime, nullptr, nullptr, 0, nullptr, FALSE, FALSE);
  }

  Bytes m_data = Bytes(200, 0x3C);
};

// Each row's verdict follows its signing time, whatever the day the test
// runs: the first certificate has ended by now, and for a while the third
// had not begun.
TEST_F(SignatureVerificationTest, TheSignerCertificateIsJudgedAtTheSigningTime) {
  SetServices(FALSE, FALSE);  // the store's check alone
  const SYSTEMTIME kFrom = {2025, 2, 0, 1, 0, 0, 0, 0}, kEnded = {2025, 12, 0, 1, 0, 0, 0, 0};
  const SYSTEMTIME kLater = {2027, 3, 0, 1, 0, 0, 0, 0}, kEnd = {2035, 1, 0, 1, 0, 0, 0, 0};
  const SYSTEMTIME kMid2025 = {2025, 6, 0, 1, 12, 0, 0, 0}, kEarly2026 = {2026, 1, 0, 15, 12, 0, 0, 0};
  const struct {
    const char* what;
    SYSTEMTIME from, to, signedAt;
    DWORD expected;
  } rows[] = {
      {"valid then, expired now", kFrom, kEnded, kMid2025, 0},
      {"expired at the signing time", kFrom, kEnded, kEarly2026, OV_ERROR_CERTIFICATE_EXPIRED},
      {"not yet valid at the signing time", kLater, kEnd, kEarly2026, OV_ERROR_CERTIFICATE_EXPIRED},
      {"valid at the signing time", kFrom, kEnd, kEarly2026, 0},
  };
  BYTE serial = 0x30;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A certificate of its own per row: a confirmed status is kept a while.
    cmstest::Party signer;
    ASSERT_TRUE(m_pki.IssueNamed("Test Dated Signer", 0x03, Bytes(), serial++, row.from, row.to, signer));
    const Bytes sign = SignedAt(signer, row.signedAt);
    ASSERT_FALSE(sign.empty());
    SYSTEMTIME time = {};
    EXPECT_EQ(Verify(sign, &time), row.expected);
    if (row.expected == 0) {
      EXPECT_EQ(time.wYear, row.signedAt.wYear);
      EXPECT_EQ(time.wMonth, row.signedAt.wMonth);
    }
  }
}

// Through the export: a national signature with its signature time stamp
// verifies (its time is the signing time: it has no content time stamp); a
// changed byte of the data does not.
TEST_F(SignatureVerificationTest, ATimeStampedSignatureVerifiesThroughTheExport) {
  SetServices(TRUE, FALSE);
  const Bytes stamped = Sign(m_pki.Signer(), SIGN_LEVEL_TIME_STAMP);
  ASSERT_FALSE(stamped.empty());
  OrvelSignInfo info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(OVVerifyData(m_data.data(), (DWORD)m_data.size(), nullptr, stamped.data(), (DWORD)stamped.size(), &info),
            0u);
  EXPECT_EQ(info.isFilled, 1u);
  EXPECT_EQ(info.isTimeAvail, 1);
  EXPECT_EQ(info.isTimeStamp, 0);
  OVFreeSignInfo(&info);
  Bytes changed = m_data;
  changed[5] ^= 1;
  EXPECT_EQ(OVVerifyData(changed.data(), (DWORD)changed.size(), nullptr, stamped.data(), (DWORD)stamped.size(),
                         nullptr),
            35u);
}

// A good token over another signature value, moved onto a signer as its
// signature time stamp, covers nothing of that signer.
TEST_F(SignatureVerificationTest, ASignatureTimeStampOverAnotherSignatureIsRefused) {
  SetServices(TRUE, FALSE);
  cmstest::Party& s = m_pki.Signer();
  const Bytes stamped = Sign(s, SIGN_LEVEL_TIME_STAMP), plain = Sign(s, SIGN_LEVEL_BASIC);
  ASSERT_FALSE(stamped.empty());
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(Verify(stamped), 0u);
  EXPECT_EQ(Verify(plain), 0u);
  SPKIFormats* f = ThePKIFormats();
  Blob b = AsBlob(stamped);
  ov::RefHolder<IPKISignedData> from;
  ov::RefHolder<IPKISignerInfo> fromSigner;
  ASSERT_TRUE(f->DecodeSignedDataAny(0, &b, from.out(), nullptr, nullptr));
  ASSERT_EQ(from->GetSigner(0, fromSigner.out()), 0u);
  DWORD count = 0;
  Blob token = {0, nullptr};
  ASSERT_TRUE(f->ReadSignerTimeStampToken(fromSigner.get(), &count, &token));
  ASSERT_EQ(count, 1u);
  const Bytes moved = Take(token);

  // The plain signature with the moved token, and (as the control that the
  // rewrite itself keeps a signature good) with a token over its own value.
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "its own token" : "the moved token");
    Blob p = AsBlob(plain);
    ov::RefHolder<IPKISignedData> sd;
    ov::RefHolder<IPKISignerInfo> signer;
    ASSERT_TRUE(f->DecodeSignedDataAny(0, &p, sd.out(), nullptr, nullptr));
    ASSERT_EQ(sd->GetSigner(0, signer.out()), 0u);
    if (own) {
      ASSERT_EQ(AddSignedDataTimeStamp(sd.get(), s.cert.get(), TIME_STAMP_SIGNATURE, SIGN_LEVEL_TIME_STAMP,
                                       HASH_KIND_GOST34311, 32),
                0u);
    } else {
      Blob t = AsBlob(moved);
      ASSERT_TRUE(f->SetSignerSignatureTimeStamp(signer.get(), &t));
    }
    Blob out = {0, nullptr};
    ASSERT_TRUE(f->EncodeSignedData(sd.get(), nullptr, s.cert.get(), &out));
    EXPECT_EQ(Verify(Take(out)), own ? 0u : (DWORD)OV_ERROR_BAD_SIGNATURE);
  }
}

}  // namespace
