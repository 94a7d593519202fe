// Recipient records and the password option of envelopes made by
// `openssl cms -encrypt`: a recipient's record taken out, its entry removed
// and the record put back opens in openssl again; an envelope opened here
// and set to a password opens with `openssl cms -pwri_password`.

#include <gtest/gtest.h>

#include "formats/envelopes/Envelope.h"
#include "formats/testing/SPKIFormatsPeerSuite.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

class EnvelopeRecordsOpenSSL : public spkisigning::PeerSuite<EnvelopeRecordsOpenSSL> {
 public:
  static bool Prepare(const spkisigning::OpenSSLFolder& dir) {
    spkisigning::WriteOpenSSLContent(dir, 700, 11, 3);
    return spkisigning::MakeOpenSSLRecipient(dir, "a", "/C=UA/CN=Recipient a") &&
           spkisigning::MakeOpenSSLRecipient(dir, "b", "/C=UA/CN=Recipient b");
  }

 protected:
  PKIRef<IPKIEnvelopedData> Decoded(const Bytes& der) { return m_env.DecodedEnvelope(der); }
  Bytes Encoded(IPKIEnvelopedData* ed) { return m_env.EncodedEnvelope(ed); }
  // What openssl develops of `der` with the key of `name`; empty when it fails.
  Bytes OpenSSLDevelop(const Bytes& der, const std::string& how) {
    s_dir->Write("here.der", der);
    s_dir->Run("rm -f here.out");
    // A refusal comes back as empty bytes, which a successful decryption of empty content would
    // also give, so the tests need content that is not empty.
    if (!s_dir->Run("openssl cms -decrypt -inform DER -in here.der -binary -out here.out " + how)) return {};
    return s_dir->Read("here.out");
  }
};

TEST_F(EnvelopeRecordsOpenSSL, RecordPutBackOpensAgain) {
  for (const char* keyid : {"", " -keyid"}) {
    SCOPED_TRACE(*keyid ? "key identifier" : "issuer and serial");
    ASSERT_TRUE(s_dir->Run(std::string("openssl cms -encrypt -binary -aes256") + keyid +
                           " -in content.bin -outform DER -out two.der a.pem b.pem"));
    PKIRef<IPKIEnvelopedData> ed = Decoded(s_dir->Read("two.der"));
    ASSERT_TRUE(ed);
    auto b = Cert("b");
    PKIRef<IPKIRecipientInfo> record;
    // The record has to be copied out while b is still a recipient, because the removal below
    // takes its entry away.
    ASSERT_TRUE(F()->GetRecipientDataForCertificate(ed.get(), b.get(), record.out()));
    Blob encoded = {0, nullptr};
    ASSERT_TRUE(F()->EncodeObject(record.get(), &encoded));
    Bytes recordB = m_env.Take(encoded);

    DWORD removed = 0;
    ASSERT_TRUE(F()->RemoveRecipient(ed.get(), b.get(), &removed));
    EXPECT_EQ(removed, 1u);
    Bytes without = Encoded(ed.get());
    // Failing for b while a still opens the same bytes shows that the removal took one entry and
    // left the content and the other wrapped key intact.
    EXPECT_TRUE(OpenSSLDevelop(without, "-recip b.pem -inkey b.key").empty());
    EXPECT_EQ(OpenSSLDevelop(without, "-recip a.pem -inkey a.key"), m_content);

    Blob in = AsBlob(recordB);
    PKIRef<IPKIRecipientInfo> back;
    ASSERT_TRUE(F()->CreateRecipientObject(&in, back.out()));
    // The record holds the content key wrapped for b, so it fits again only because the content is
    // still encrypted under that same key.
    ASSERT_TRUE(F()->SetEnvelopedDataValue(ed.get(), back.get()));
    Bytes again = Encoded(ed.get());
    EXPECT_EQ(OpenSSLDevelop(again, "-recip b.pem -inkey b.key"), m_content);
    // Decoding the bytes anew makes this check depend on what was encoded, not on state left in
    // ed.
    PKIRef<IPKIEnvelopedData> here = Decoded(again);
    auto key = Key("b");
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->DevelopDataForOwnKey(here.get(), key.get(), b.get(), nullptr, &out));
    EXPECT_EQ(m_env.Take(out), m_content);
  }
}

TEST_F(EnvelopeRecordsOpenSSL, PasswordOptionOpensWithThePassword) {
  for (const char* cipher : {"-aes128", "-aes256", "-des3"}) {
    SCOPED_TRACE(cipher);
    ASSERT_TRUE(s_dir->Run(std::string("openssl cms -encrypt -binary ") + cipher +
                           " -in content.bin -outform DER -out one.der a.pem"));
    PKIRef<IPKIEnvelopedData> ed = Decoded(s_dir->Read("one.der"));
    ASSERT_TRUE(ed);
    EXPECT_FALSE(F()->SetEnvelopedDataOption(ed.get(), "pass word 1")) << "no content key before opening";
    auto a = Cert("a");
    auto key = Key("a");
    Blob out = {0, nullptr};
    // Developing on this same object is what lets the password call, refused above, succeed below.
    ASSERT_TRUE(F()->DevelopDataForOwnKey(ed.get(), key.get(), a.get(), nullptr, &out));
    EXPECT_EQ(m_env.Take(out), m_content);
    ASSERT_TRUE(F()->SetEnvelopedDataOption(ed.get(), "pass word 1"));
    Bytes withPassword = Encoded(ed.get());
    EXPECT_EQ(OpenSSLDevelop(withPassword, "-pwri_password 'pass word 1'"), m_content);
    EXPECT_TRUE(OpenSSLDevelop(withPassword, "-pwri_password 'pass word 2'").empty());
    EXPECT_TRUE(OpenSSLDevelop(withPassword, "-recip a.pem -inkey a.key").empty()) << "for the password alone";
    // The password recipient is now the only record.
    PKIRef<IPKIRecipientInfo> only;
    // A password record names no certificate, so null is passed for it. The temporary envelope
    // lives until the full expression ends, which covers the call.
    EXPECT_TRUE(F()->GetRecipientDataForCertificate(Decoded(withPassword).get(), nullptr, only.out()));
  }
}

}  // namespace
