// Signer lookup, signer values, attributes and time-stamp tokens of the
// adapter over the real asnforms.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "formats/SPKIFormatsGuard.h"
#include "formats/cms/SignInfo.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace spkitest {
namespace {

// The type that a ContentInfo has to name for form 0 of DecodeSignedDataAny to accept it.
constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";

// Gives each test an empty SignedData and two RSA certificates of the same issuer. They differ in
// serial, 0x1234 for m_cert and 0x99 for m_other, so a lookup that ignored the serial would pick
// the wrong signer.
class Signers : public FormatsFixture {
 protected:
  void SetUp() override {
    FormatsFixture::SetUp();
    ASSERT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, m_sd.outVoid()), 0u);
    m_cert = Decode(Certificate(kRSA, {}));
    m_other = Decode(Certificate(kRSA, {}, DefaultSubject(), Int(0x99)));
    ASSERT_TRUE(m_cert && m_other);
  }
  void TearDown() override {
    // The signers and the SignedData came from the library of the base fixture, so they are
    // released before its TearDown runs.
    m_signers.clear();
    m_sd.Reset();
    FormatsFixture::TearDown();
  }
  // A signer of `cert` as a signing operation leaves it.
  IPKISignerInfo* AddSigner(IPKICertificate* cert, bool withTime = true) {
    // The list keeps a reference to each signer, so the raw pointer returned below stays valid
    // until TearDown. Each reference has its own allocation, so `si` does not move when the list
    // grows.
    m_signers.emplace_back(new PKIRef<IPKISignerInfo>);
    PKIRef<IPKISignerInfo>& si = *m_signers.back();
    EXPECT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_SIGNER_INFO, PKI_IID_SIGNER_INFO, si.outVoid()), 0u);
    PKIRef<IPKIName> issuer;
    BYTE serial[20];
    EXPECT_EQ(cert->GetIssuerNameObject(issuer.out()), 0u);
    EXPECT_EQ(cert->GetSerialNumber(serial), 0u);
    EXPECT_EQ(si->SetIdentifier(3, issuer.get(), serial, nullptr), 0u);
    EXPECT_EQ(si->SetAlgorithms("2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.1"), 0u);
    EXPECT_EQ(si->SetContentType("1.2.840.113549.1.7.1"), 0u);
    // The remaining 29 bytes are zero. SignerValuesByIndex looks for the 3 at index 2.
    BYTE digest[32] = {1, 2, 3};
    EXPECT_EQ(si->SetMessageDigest(digest, sizeof digest), 0u);
    if (withTime) {
      SYSTEMTIME t = {};
      t.wYear = 2026, t.wMonth = 7, t.wDay = 1, t.wHour = 9;
      EXPECT_EQ(si->SetSigningTime(&t), 0u);
    }
    // Four arbitrary bytes are enough, as no test here verifies a signature.
    const BYTE sig[4] = {9, 9, 9, 9};
    EXPECT_EQ(si->SetSignature(sig, sizeof sig), 0u);
    // The SignedData shares this object: TimeStampTokensStoredAndReadBack changes the signer
    // through the returned pointer and reads the change through m_sd.
    EXPECT_EQ(m_sd->AddSigner(si.get()), 0u);
    return si.get();
  }
  // The type is given apart from the content, so a test can also label a SignedData wrongly.
  Bytes Wrap(IPKIObject* inner, const char* type) {
    PKIRef<IPKIContentInfo> ci;
    EXPECT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()), 0u);
    EXPECT_EQ(ci->SetType(type), 0u);
    EXPECT_EQ(ci->SetContent(inner), 0u);
    Blob b{0, nullptr};
    EXPECT_EQ(ci->Encode(&b), 0u);
    return Take(b);
  }
  // Copies the bytes out and frees the blob, so a test can compare them without cleaning up on
  // each path.
  Bytes Take(Blob& b) {
    Bytes out(b.data, b.data + b.length);
    m_pFormats->FreeBlob(&b);
    return out;
  }

  PKIRef<IPKISignedData> m_sd;
  IPKICertificate* m_cert = nullptr;
  IPKICertificate* m_other = nullptr;
  std::vector<std::unique_ptr<PKIRef<IPKISignerInfo>>> m_signers;
};

// The order other, cert, cert makes an index differ from an occurrence: the first signer of m_cert
// is at 1 and the second at 2.
TEST_F(Signers, DecodeFormsAndLookup) {
  AddSigner(m_other);
  AddSigner(m_cert);
  AddSigner(m_cert, false);
  Bytes wrapped = Wrap(m_sd.get(), kSignedDataOid);
  Blob b{wrapped.size(), wrapped.data()};
  PKIRef<IPKISignedData> sd;
  // Starts as TRUE, so the FALSE expected below has to be written by the decoder.
  BOOL content = TRUE;
  DWORD count = 0;
  ASSERT_TRUE(m_pFormats->DecodeSignedDataAny(0, &b, sd.out(), &content, &count));
  EXPECT_FALSE(content);
  EXPECT_EQ(count, 3u);
  // The bare form does not take a ContentInfo, nor the ContentInfo form one of type data.
  EXPECT_FALSE(m_pFormats->DecodeSignedDataAny(1, &b, nullptr, nullptr, nullptr));
  // The same SignedData under the type of plain data: only the label is wrong, so the type check
  // is what refuses it.
  Bytes data = Wrap(m_sd.get(), "1.2.840.113549.1.7.1");
  Blob d{data.size(), data.data()};
  EXPECT_FALSE(m_pFormats->DecodeSignedDataAny(0, &d, nullptr, nullptr, nullptr));

  DWORD index = 7;
  ASSERT_TRUE(m_pFormats->FindSignerIndexByCertificate(sd.get(), m_cert, 0, &index));
  EXPECT_EQ(index, 1u);
  ASSERT_TRUE(m_pFormats->FindSignerIndexByCertificate(sd.get(), m_cert, 1, &index));
  EXPECT_EQ(index, 2u);
  // Occurrence 2 is below the count of 3, so the loop runs and finds just two matches. Occurrence
  // 3 on the next line is stopped earlier, by the check against the count.
  EXPECT_FALSE(m_pFormats->FindSignerIndexByCertificate(sd.get(), m_cert, 2, &index));
  EXPECT_FALSE(m_pFormats->FindSignerIndexByCertificate(sd.get(), m_cert, 3, &index));

  PKIRef<IPKISignerInfo> signer;
  ASSERT_TRUE(m_pFormats->FindSignerByCertificate(sd.get(), m_cert, signer.out()));
  EXPECT_TRUE(m_pFormats->CompareSignerWithCertificate(signer.get(), m_cert));
  EXPECT_FALSE(m_pFormats->CompareSignerWithCertificate(signer.get(), m_other));
  char issuer[2048];
  BYTE serial[20];
  ASSERT_TRUE(m_pFormats->GetSignerIssuerTextAndSerial(signer.get(), sd.get(), issuer, serial));
  EXPECT_STREQ(issuer, "C=UA, CN=Test CA");
  // The serial is right-aligned in its 20 bytes, so 0x1234 fills the last two.
  EXPECT_EQ(serial[18], 0x12);
  EXPECT_EQ(serial[19], 0x34);
  DWORD kind = 0;
  ASSERT_TRUE(m_pFormats->GetSignerKeyKindByIssuerAndSerial(sd.get(), issuer, serial, &kind));
  EXPECT_EQ(kind, (DWORD)PKI_KEY_RSA);
  // Turns 0x34 into 0x35. The issuer still matches, so the serial alone has to make the lookup
  // fail.
  serial[19] ^= 1;
  EXPECT_FALSE(m_pFormats->FindSignerByIssuerAndSerial(sd.get(), issuer, serial, signer.out()));

  PKIRef<IPKISignedData> empty;
  ASSERT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, empty.outVoid()), 0u);
  EXPECT_FALSE(m_pFormats->FindSignerByCertificate(empty.get(), m_cert, signer.out()));
}

TEST_F(Signers, SignerValuesByIndex) {
  AddSigner(m_cert);
  AddSigner(m_other, false);
  // The "x" shows that the text is really cleared when the signer has no time stamp.
  char issuer[2048], tsp[2048] = "x";
  BYTE serial[20];
  SYSTEMTIME t = {};
  ASSERT_TRUE(m_pFormats->GetSignerInfoAtIndex(m_sd.get(), 0, issuer, serial, &t, tsp, nullptr, nullptr));
  EXPECT_EQ(t.wYear, 2026);
  EXPECT_EQ(t.wHour, 9);
  EXPECT_STREQ(tsp, "");
  BOOL present = FALSE;
  ASSERT_TRUE(m_pFormats->HasSignerSigningTime(m_sd.get(), 0, &present));
  EXPECT_TRUE(present);
  // `present` is still TRUE from the first signer, so the second call has to write FALSE.
  ASSERT_TRUE(m_pFormats->HasSignerSigningTime(m_sd.get(), 1, &present));
  EXPECT_FALSE(present);
  // Without a signing time the current time stands in.
  SYSTEMTIME now;
  GetSystemTime(&now);
  ASSERT_TRUE(m_pFormats->GetSignerInfoAtIndex(m_sd.get(), 1, issuer, serial, &t, nullptr, nullptr, nullptr));
  EXPECT_EQ(t.wYear, now.wYear);
  EXPECT_EQ(serial[19], 0x99);
  // There are two signers, so index 2 is the first one out of range.
  EXPECT_FALSE(m_pFormats->GetSignerInfoAtIndex(m_sd.get(), 2, issuer, serial, &t, nullptr, nullptr, nullptr));
  EXPECT_FALSE(m_pFormats->HasSignerSigningTime(m_sd.get(), 2, &present));

  Blob digest{0, nullptr};
  ASSERT_TRUE(m_pFormats->GetSignerMessageDigest(m_sd.get(), 0, &digest));
  EXPECT_EQ(digest.length, 32u);
  EXPECT_EQ(digest.data[2], 3);
  m_pFormats->FreeBlob(&digest);
  EXPECT_FALSE(m_pFormats->GetSignerMessageDigest(m_sd.get(), 2, &digest));
}

TEST_F(Signers, AttributesByOid) {
  AddSigner(m_cert);
  const char* oid = "1.2.804.2.1.1.1.11.1.4.1.1";
  ASSERT_TRUE(m_pFormats->AddSignerAttributeString(m_sd.get(), m_cert, oid, "value"));
  char text[64];
  ASSERT_TRUE(m_pFormats->GetSignerAttributeString(m_sd.get(), m_cert, oid, text, sizeof text));
  EXPECT_STREQ(text, "value");
  int32_t n = 0;
  // The value is text, so reading it as an integer has to fail instead of converting it.
  EXPECT_FALSE(m_pFormats->GetSignerAttributeInteger(m_sd.get(), m_cert, oid, &n));
  ASSERT_TRUE(m_pFormats->AddSignerAttributeInteger(m_sd.get(), m_cert, "1.2.3.5", -5));
  ASSERT_TRUE(m_pFormats->GetSignerAttributeInteger(m_sd.get(), m_cert, "1.2.3.5", &n));
  EXPECT_EQ(n, -5);
  Blob value{0, nullptr};
  ASSERT_TRUE(m_pFormats->GetSignerAttributeData(m_sd.get(), m_cert, "1.2.3.5", &value));
  // The data form is the encoded integer: tag 02, length 01, then -5 as one byte, 256 - 5 = 251 =
  // FB.
  EXPECT_EQ(Take(value), Bytes({0x02, 0x01, 0xFB}));
  // A second attribute of the type makes every read fail.
  ASSERT_TRUE(m_pFormats->AddSignerAttributeString(m_sd.get(), m_cert, oid, "again"));
  EXPECT_FALSE(m_pFormats->GetSignerAttributeString(m_sd.get(), m_cert, oid, text, sizeof text));
  EXPECT_FALSE(m_pFormats->GetSignerAttributeData(m_sd.get(), m_cert, oid, &value));
  // No signer of the certificate: nothing is added.
  EXPECT_FALSE(m_pFormats->AddSignerAttributeString(m_sd.get(), m_other, "1.2.3.6", "v"));
  EXPECT_FALSE(m_pFormats->AddSignerAttributeInteger(m_sd.get(), m_other, "1.2.3.6", 1));
  PKIRef<IPKISignerInfo> signer;
  ASSERT_EQ(m_sd->GetSigner(0, signer.out()), 0u);
  // Starts at 9, so the zero below shows that the query ran and that the refused additions left
  // nothing behind.
  DWORD count = 9;
  ASSERT_EQ(signer->GetAttributeCount("1.2.3.6", &count), 0u);
  EXPECT_EQ(count, 0u);
  // Unsigned attributes by their encoded value.
  Bytes encoded = Octets({1, 2});
  Blob in{encoded.size(), encoded.data()};
  ASSERT_TRUE(m_pFormats->AddSignerAttributeToCertificateSigner(m_sd.get(), m_cert, "1.2.3.7", &in));
  // The attribute was stored as unsigned, and this reader finds it because it is not limited to
  // signed ones.
  ASSERT_TRUE(m_pFormats->GetSignerAttributeValueByCertificate(m_sd.get(), m_cert, "1.2.3.7", &value));
  EXPECT_EQ(Take(value), encoded);
  PKIRef<IPKIAttribute> attribute;
  ASSERT_TRUE(m_pFormats->CreateAttribute("1.2.3.8", &in, attribute.out()));
}

TEST_F(Signers, TimeStampTokensStoredAndReadBack) {
  IPKISignerInfo* signer = AddSigner(m_cert);
  DWORD count = 5;
  Blob token{0, nullptr};
  // A signer with no tokens: without a count pointer the call fails, with one it succeeds and
  // reports 0.
  EXPECT_FALSE(m_pFormats->ReadSignerTimeStampToken(signer, nullptr, &token));
  ASSERT_TRUE(m_pFormats->ReadSignerTimeStampToken(signer, &count, &token));
  EXPECT_EQ(count, 0u);
  BOOL present = TRUE;
  ASSERT_TRUE(m_pFormats->GetSignerTimeStampTokenInfo(signer, &present, nullptr));
  EXPECT_FALSE(present);

  // A token: SignedData of TSTInfo content whose one signer is the authority.
  PKIRef<IPKISignedData> tsd;
  ASSERT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, tsd.outVoid()), 0u);
  ASSERT_EQ(tsd->SetContentType("1.2.840.113549.1.9.16.1.4"), 0u);
  // AddSigner works on m_sd, so the token's SignedData takes its place for one call. The outer one
  // is held by a raw pointer meanwhile and put back after, with nothing released in between.
  // `signer` still belongs to the outer one.
  IPKISignedData* outer = m_sd.Detach();
  *m_sd.out() = tsd.Detach();
  AddSigner(m_other);
  *tsd.out() = m_sd.Detach();
  *m_sd.out() = outer;
  Bytes tokenDer = Wrap(tsd.get(), kSignedDataOid);
  Blob in{tokenDer.size(), tokenDer.data()};
  ASSERT_TRUE(m_pFormats->SetSignerSignatureTimeStamp(signer, &in));
  ASSERT_TRUE(m_pFormats->AddSignerContentTimeStamp(signer, &in));

  ASSERT_TRUE(m_pFormats->ReadSignerTimeStampTokenByIndex(m_sd.get(), 0, &count, &token));
  EXPECT_EQ(count, 1u);
  // The token has to come back byte for byte, since its own signature would not survive a changed
  // encoding.
  EXPECT_EQ(Take(token), tokenDer);
  ASSERT_TRUE(m_pFormats->GetSignerTimeStampTokenInfo(signer, &present, &token));
  EXPECT_TRUE(present);
  EXPECT_EQ(Take(token), tokenDer);
  // Also shows that the swap worked: the authority's signer went into the token, and the outer
  // SignedData still has one signer.
  EXPECT_FALSE(m_pFormats->ReadSignerTimeStampTokenByIndex(m_sd.get(), 1, &count, &token));

  char issuer[2048], tsp[2048];
  BYTE serial[20], tspSerial[20];
  ASSERT_TRUE(m_pFormats->GetSignerInfoAtIndex(m_sd.get(), 0, issuer, serial, nullptr, tsp, tspSerial, nullptr));
  EXPECT_STREQ(tsp, "C=UA, CN=Test CA");
  // 0x99 is the serial of m_other, the token's signer; m_cert, the outer signer, would give 0x34
  // here.
  EXPECT_EQ(tspSerial[19], 0x99);
}

TEST_F(Signers, SignInfoFromTheCertificate) {
  // The serial 0A BC is expected as "0ABC" below, so each byte keeps both of its digits.
  IPKICertificate* cert = Decode(Certificate(kRSA, {}, DefaultSubject(), Tlv(0x02, {0x0A, 0xBC})));
  ASSERT_NE(cert, nullptr);
  OrvelSignInfo info;
  SYSTEMTIME t = {};
  t.wYear = 2026, t.wMonth = 1, t.wDay = 10, t.wHour = 10;
  ASSERT_TRUE(m_pFormats->FillSignInfo(&info, cert, FALSE, TRUE, &t));
  EXPECT_EQ(info.isFilled, 1u);
  EXPECT_EQ(info.isTimeStamp, 0);
  // A time is passed in, yet with the third argument FALSE it is not stored.
  EXPECT_EQ(info.time.wYear, 0);
  auto text = [&](int i) {
    char* p;
    // The text pointers are read by position: they start 4 bytes in and are 8 bytes apart, so
    // text(2) is at 4 + 16 = 20. That is not a multiple of 8, which is why memcpy is used and not
    // a cast.
    memcpy(&p, (BYTE*)&info + 4 + 8 * i, sizeof p);
    return std::string(p);
  };
  EXPECT_EQ(text(0), "C=UA, CN=Test CA");
  EXPECT_EQ(text(1), "Test CA");
  EXPECT_EQ(text(2), "0ABC");
  EXPECT_EQ(text(3), "C=UA, O=Test Org, CN=Test Subject");
  EXPECT_EQ(text(4), "Test Subject");
  EXPECT_EQ(text(5), "Test Org");
  EXPECT_EQ(text(10), " ");
  m_pFormats->FreeSignInfo(&info);
  // Freeing twice has to be harmless and leave the structure marked as not filled.
  m_pFormats->FreeSignInfo(&info);
  EXPECT_EQ(info.isFilled, 0u);

  ASSERT_TRUE(m_pFormats->FillSignInfo(&info, cert, TRUE, TRUE, &t));
  EXPECT_EQ(info.isTimeStamp, 1);
  // 10:00 goes in and 12:00 comes out, as the winter offset is two hours.
  EXPECT_EQ(info.time.wHour, 12);  // national winter time
  m_pFormats->FreeSignInfo(&info);
}

}  // namespace
}  // namespace spkitest

namespace spkitest {
namespace {

TEST_F(Signers, DigestAlgorithmsAndSignerDigests) {
  PKIRef<IPKISignedData> sd;
  const char text[] = "data";
  // Length 4 leaves out the terminating zero of the array.
  Blob content{4, (BYTE*)text};
  ASSERT_TRUE(m_pFormats->CreateSignedDataEx("1.2.840.113549.1.7.1", &content, FALSE, sd.out()));
  BOOL present = FALSE;
  ASSERT_EQ(sd->HasContent(&present), 0u);
  EXPECT_TRUE(present);
  ASSERT_TRUE(m_pFormats->AddDigestAlgorithmEx(sd.get(), 3, 48));
  // The same algorithm again succeeds but is not listed twice, so the count below stays at 1.
  ASSERT_TRUE(m_pFormats->AddDigestAlgorithmEx(sd.get(), 3, 48));
  EXPECT_FALSE(m_pFormats->AddDigestAlgorithmEx(sd.get(), 3, 40));
  EXPECT_FALSE(m_pFormats->AddDigestAlgorithmEx(sd.get(), 1, 32));
  DWORD count = 0;
  ASSERT_EQ(sd->GetDigestAlgorithmCount(&count), 0u);
  EXPECT_EQ(count, 1u);

  IPKISignerInfo* signer = AddSigner(m_cert);
  DWORD kind = 0, length = 0;
  // The same signer is refused with FALSE and accepted with TRUE. After its algorithms are changed
  // below, FALSE is accepted.
  EXPECT_FALSE(m_pFormats->GetSignerDigestInfo(signer, FALSE, &kind, &length));
  ASSERT_TRUE(m_pFormats->GetSignerDigestInfo(signer, TRUE, &kind, &length));
  EXPECT_EQ(kind, 2u);
  // The SHA-256 length is given in bits here, not as 32 bytes.
  EXPECT_EQ(length, 256u);
  // With -1 as the index the call succeeds on the certificate given. Index 1, past the only
  // signer, fails further down although the same certificate is passed.
  ASSERT_TRUE(m_pFormats->GetSignerDigestInfoByIndex(m_sd.get(), (DWORD)-1, m_cert, TRUE, &kind, &length));
  EXPECT_EQ(kind, 2u);
  EXPECT_FALSE(m_pFormats->GetSignerDigestInfoByIndex(m_sd.get(), 1, m_cert, TRUE, &kind, &length));
  ASSERT_EQ(signer->SetAlgorithms("1.2.804.2.1.1.1.1.2.2.3", "1.2.804.2.1.1.1.1.3.1.1"), 0u);
  ASSERT_TRUE(m_pFormats->GetSignerDigestInfo(signer, FALSE, &kind, &length));
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(length, 64u);
}

}  // namespace
}  // namespace spkitest
