// Signed and enveloped data written around content streamed from a file:
// the structure's two parts with the file between them, written to disk,
// pass `openssl cms -verify` (RSA, ECDSA) and `openssl cms -decrypt` (RSA),
// and the content is found again in prefixes of the file read so far.

#include <algorithm>

#include "formats/testing/SPKIFormatsPeerSuite.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr const char* kEnvelopedDataOid = "1.2.840.113549.1.7.3";

class SplitOpenSSL : public spkisigning::PeerSuite<SplitOpenSSL> {
 public:
  static bool Prepare(const spkisigning::OpenSSLFolder& dir) {
    // Large enough for multi-byte lengths, not a multiple of the block.
    Bytes content(200003);
    for (size_t i = 0; i < content.size(); ++i) content[i] = (uint8_t)(i * 131 + (i >> 9));
    dir.Write("content.bin", content);
    return spkisigning::MakeOpenSSLSigners(dir, {"rsa", "ec"}) &&
           spkisigning::MakeOpenSSLRecipient(dir, "recip", "/CN=Split recipient");
  }

 protected:
  void SetUp() override {
    PeerSuite::SetUp();
    ASSERT_EQ(m_content.size(), 200003u);
  }
  // The split encoding with `middle` at the offset, written to `name`.
  Bytes WriteAround(const Bytes& split, ULONGLONG offset, const Bytes& middle, const char* name) {
    EXPECT_LE(offset, split.size());
    Bytes file(split.begin(), split.begin() + (ptrdiff_t)std::min<ULONGLONG>(offset, split.size()));
    file.insert(file.end(), middle.begin(), middle.end());
    file.insert(file.end(), split.begin() + (ptrdiff_t)std::min<ULONGLONG>(offset, split.size()), split.end());
    s_dir->Write(name, file);
    return file;
  }
  // Locates the inner object of the ContentInfo in growing prefixes of the
  // file, as a reader would; gives the inner object's offset.
  ULONGLONG LocateInner(const Bytes& file, const char* type) {
    Blob tiny = {3, const_cast<BYTE*>(file.data())};
    ULONGLONG start = 9, length = 9, inner = 9, end = 9, needed = 0;
    EXPECT_FALSE(F()->LocateContentInfoContent(&tiny, type, &start, &length, &inner, &end, &needed));
    EXPECT_GT(needed, 0u);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(length, 0u);
    Blob head = {std::min<size_t>(file.size(), 4096), const_cast<BYTE*>(file.data())};
    EXPECT_TRUE(F()->LocateContentInfoContent(&head, type, &start, &length, &inner, &end, &needed));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, file.size());
    EXPECT_EQ(length, file.size());
    EXPECT_EQ(needed, 0u);
    // Found, but not of the type the caller expects.
    const char* other = std::string(type) == kSignedDataOid ? kEnvelopedDataOid : kSignedDataOid;
    ULONGLONG s = 0, l = 0, i = 0, e = 0, n = 0;
    EXPECT_FALSE(F()->LocateContentInfoContent(&head, other, &s, &l, &i, &e, &n));
    EXPECT_EQ(i, 0u);
    return inner;
  }
};

TEST_F(SplitOpenSSL, SignedAroundTheFileVerifiesInOpenSSL) {
  for (const char* name : {"rsa", "ec"}) {
    SCOPED_TRACE(name);
    bool rsa = std::string(name) == "rsa";
    auto cert = Cert(name);
    auto key = Key(name);
    ASSERT_TRUE(cert && key);
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(rsa ? F()->CreateSignedDataForStreamRSA(key.get(), cert.get(), sd.out())
                    : F()->CreateSignedDataForStreamECDSA(key.get(), cert.get(), sd.out()));
    // Hashed block by block, as the file is read.
    for (size_t at = 0; at < m_content.size(); at += 65536) {
      Blob block = {std::min<size_t>(65536, m_content.size() - at), m_content.data() + at};
      ASSERT_TRUE(F()->UpdateLastSignerHash(sd.get(), &block));
    }
    ASSERT_TRUE(F()->FinishLastSignerHash(sd.get()));
    ASSERT_EQ(sd->AddCertificate(cert.get()), 0u);
    Blob out = {0, nullptr};
    ULONGLONG offset = 0;
    ASSERT_TRUE(rsa ? F()->SignAndSplitContentInfoRSA(sd.get(), key.get(), cert.get(), m_content.size(), &out, &offset)
                    : F()->SignAndSplitContentInfoECDSA(sd.get(), key.get(), cert.get(), m_content.size(), &out,
                                                        &offset));
    Bytes split = m_env.Take(out);
    Bytes file = WriteAround(split, offset, m_content, "signed.p7m");
    EXPECT_TRUE(s_dir->Run("openssl cms -verify -inform DER -binary -in signed.p7m -CAfile ca.pem -out signed.out"));
    EXPECT_EQ(s_dir->Read("signed.out"), m_content);

    // Read back: the inner SignedData, then its content, from prefixes.
    ULONGLONG inner = LocateInner(file, kSignedDataOid);
    Blob rest = {std::min<size_t>(file.size() - inner, 4096), file.data() + inner};
    ULONGLONG start = 9, length = 0, content = 0, end = 0, needed = 9;
    ASSERT_TRUE(F()->SplitSignedDataEncoding(&rest, &start, &length, &content, &end, &needed));
    EXPECT_EQ(inner + content, offset);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(inner + end, file.size());
    EXPECT_EQ(length, end);
    EXPECT_EQ(needed, 0u);
    PKIRef<IPKISignedData> located;
    ULONGLONG content2 = 0, end2 = 0;
    ASSERT_TRUE(F()->LocateSignedDataContent(&rest, m_content.size(), located.out(), &content2, &end2, &needed));
    EXPECT_EQ(content2, content);
    EXPECT_EQ(end2, end);
    char type[64] = {0};
    ASSERT_EQ(located->GetContentType(type, sizeof type), 0u);
    EXPECT_STREQ(type, "1.2.840.113549.1.7.1");
    // Another declared length is not this SignedData's.
    PKIRef<IPKISignedData> wrong;
    EXPECT_FALSE(F()->LocateSignedDataContent(&rest, m_content.size() - 1, wrong.out(), &content2, &end2, &needed));
    EXPECT_FALSE(wrong);
    // A prefix ending in the SignedData's header asks for more.
    Blob shortRest = {5, file.data() + inner};
    EXPECT_FALSE(F()->SplitSignedDataEncoding(&shortRest, &start, &length, &content, &end, &needed));
    EXPECT_GT(needed, 0u);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(inner + end, file.size());
  }
}

TEST_F(SplitOpenSSL, BareSignedDataWithoutKeyStaysAsItIs) {
  auto cert = Cert("rsa");
  auto key = Key("rsa");
  Bytes small(m_content.begin(), m_content.begin() + 1000);
  Blob c = AsBlob(small);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForDataRSA(&c, 0, nullptr, FALSE, key.get(), cert.get(), sd.out()));
  ASSERT_TRUE(F()->SignLastSignerNowRSA(sd.get(), key.get(), cert.get()));
  Blob plain = {0, nullptr}, out = {0, nullptr};
  ASSERT_EQ(sd->Encode(&plain), 0u);
  Bytes unchanged = m_env.Take(plain);
  // No key: nothing signed, no length declared; the content is where the
  // plain encoding holds it.
  ULONGLONG offset = 0;
  ASSERT_TRUE(F()->SignAndSplitSignedDataRSA(sd.get(), nullptr, cert.get(), 5, &out, &offset));
  Bytes split = m_env.Take(out);
  EXPECT_EQ(split, unchanged);
  ASSERT_LE(offset + small.size(), split.size());
  EXPECT_TRUE(std::equal(small.begin(), small.end(), split.begin() + (ptrdiff_t)offset));
}

TEST_F(SplitOpenSSL, EnvelopedAroundTheFileDecryptsInOpenSSL) {
  auto cert = Cert("recip");
  auto key = Key("recip");
  ASSERT_TRUE(cert && key);
  // The encrypted bytes the block cipher gives for the file.
  PKIRef<IPKIEnvelopedData> ed;
  Blob c = AsBlob(m_content);
  ASSERT_TRUE(F()->EnvelopDataRSA(PKI_CIPHER_AES256, &c, FALSE, ed.out()));
  ASSERT_TRUE(F()->AddRecipientForLinkedCertificate(ed.get(), cert.get(), 1));
  Blob enc = {0, nullptr};
  ASSERT_EQ(ed->GetEncryptedContent(&enc), 0u);
  Bytes encrypted = m_env.Take(enc);
  ASSERT_EQ(encrypted.size() % 16, 0u);

  Blob out = {0, nullptr};
  ULONGLONG offset = 0;
  ASSERT_TRUE(F()->SplitEnvelopedContentInfo(ed.get(), encrypted.size(), &out, &offset));
  Bytes split = m_env.Take(out);
  EXPECT_LT(split.size(), 2048u);
  Bytes file = WriteAround(split, offset, encrypted, "enveloped.p7m");
  EXPECT_TRUE(s_dir->Run("openssl cms -decrypt -inform DER -binary -in enveloped.p7m -recip recip.pem -inkey "
                         "recip.key -out enveloped.out"));
  EXPECT_EQ(s_dir->Read("enveloped.out"), m_content);

  // Read back from prefixes, and developed with the envelope set up on one.
  ULONGLONG inner = LocateInner(file, kEnvelopedDataOid);
  Blob rest = {std::min<size_t>(file.size() - inner, 4096), file.data() + inner};
  ULONGLONG start = 9, length = 0, content = 0, end = 0, needed = 9;
  ASSERT_TRUE(F()->SplitEnvelopedDataEncoding(&rest, &start, &length, &content, &end, &needed));
  EXPECT_EQ(inner + content, offset);
  EXPECT_EQ(inner + end, file.size());
  EXPECT_EQ(length, end);
  PKIRef<IPKIEnvelopedData> located;
  ULONGLONG content2 = 0, end2 = 0;
  ASSERT_TRUE(F()->LocateEnvelopedDataContent(&rest, encrypted.size(), located.out(), &content2, &end2, &needed));
  EXPECT_EQ(content2, content);
  Blob cipher = AsBlob(encrypted);
  ASSERT_EQ(located->StoreEncryptedContent(&cipher), 0u);
  Blob developed = {0, nullptr};
  BOOL isSigned = 2;
  ASSERT_TRUE(F()->DevelopDataForOwnKey(located.get(), key.get(), cert.get(), &isSigned, &developed));
  EXPECT_EQ(m_env.Take(developed), m_content);
  // A prefix that ends inside the envelope's header asks for more; another
  // declared length is refused.
  Blob shortRest = {3, file.data() + inner};
  EXPECT_FALSE(F()->SplitEnvelopedDataEncoding(&shortRest, &start, &length, &content, &end, &needed));
  EXPECT_GT(needed, 0u);
  PKIRef<IPKIEnvelopedData> wrong;
  EXPECT_FALSE(F()->LocateEnvelopedDataContent(&rest, encrypted.size() + 16, wrong.out(), &content2, &end2, &needed));
  EXPECT_FALSE(wrong);
}

}  // namespace
