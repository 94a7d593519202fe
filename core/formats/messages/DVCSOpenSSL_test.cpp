// DVCS messages signed by a validation server we do not write: openssl's
// `cms -sign` with RSA and ECDSA keys over a DVCS response and a DVCS
// request. The response is accepted and read back; the request handed where
// a response is expected is refused.

#include <gtest/gtest.h>

#include <string>

#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using namespace spkitest;

// Checks the DVCS reading methods against messages produced by the openssl command line. The
// fixture starts the signing environment and makes an RSA and an EC signer in a working folder;
// Sign then writes the content there, runs openssl and reads the result back. For each signer the
// test takes a response through decoding, verification and reading, and then shows that a request
// decodes and verifies but is refused by the response readers.
class DVCSFromOpenSSL : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_env.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(ovtest::MakeOpenSSLSigners(m_dir, {"rsa", "ec"}));
  }
  Bytes Sign(const std::string& kind, const Bytes& content, const char* type) {
    m_dir.Write("content.der", content);
    std::string out = kind + "-" + type + ".p7";
    // -nodetach keeps the content inside the SignedData, where the readers need it, and -binary
    // keeps openssl from converting the DER as text. -econtent_type sets the type that the readers
    // compare.
    EXPECT_TRUE(m_dir.Run("openssl cms -sign -binary -nodetach -outform DER -in content.der -signer " + kind +
                          ".pem -inkey " + kind + ".key -econtent_type " + type + " -out " + out));
    return m_dir.Read(out);
  }
  spkisigning::SigningEnvironment m_env;
  spkisigning::OpenSSLFolder m_dir;
};

TEST_F(DVCSFromOpenSSL, ResponseAcceptedAndRequestRefused) {
  const Bytes info = Seq({Int(2), Int(11)});
  // A SHA-256 identifier with 32 filler bytes; the imprint is only compared as DER and matches no
  // real data.
  const Bytes imprint = Seq({Seq({Oid("2.16.840.1.101.3.4.2.1")}), Octets(Bytes(32, 0x5C))});
  const Bytes serial = Int(99), when = Tlv(0x18, Str("20250301101500Z"));
  // dvStatus [0] IMPLICIT PKIStatusInfo.
  const Bytes response = Seq({info, imprint, serial, when, Tlv(0xA0, Int(0))});
  const Bytes request = Seq({info, Octets(Bytes{'x'})});
  for (const std::string kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    PKIRef<IPKICertificate> cert(m_env.Certificate(m_dir.Read(kind + ".der")));
    ASSERT_TRUE(cert);
    Bytes signedResponse = Sign(kind, response, "1.2.840.113549.1.9.16.1.8");
    ASSERT_FALSE(signedResponse.empty());
    Blob in = spkisigning::AsBlob(signedResponse);
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(m_env.Formats()->DecodeDVCSResponse(&in, sd.out()));
    EXPECT_TRUE(m_env.Formats()->VerifyDVCSResponse(cert.get(), sd.get()));
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t error = 9;
    ASSERT_TRUE(m_env.Formats()->GetDVCSResponseError(sd.get(), &error, nullptr, nullptr));
    EXPECT_EQ(error, 0u);
    Blob values[5] = {};
    ASSERT_TRUE(m_env.Formats()->GetDVCSResponseInfo(sd.get(), &values[0], &values[1], &values[2], &values[3],
                                                     &values[4], nullptr, nullptr));
    EXPECT_EQ(m_env.Take(values[0]), info);
    EXPECT_EQ(m_env.Take(values[1]), imprint);
    EXPECT_EQ(m_env.Take(values[2]), serial);
    EXPECT_EQ(m_env.Take(values[3]), when);
    // The implicit tag is replaced by that of a SEQUENCE: A0 03 02 01 00 goes in and 30 03 02 01
    // 00 comes out.
    EXPECT_EQ(m_env.Take(values[4]), Seq({Int(0)}));

    Bytes signedRequest = Sign(kind, request, "1.2.840.113549.1.9.16.1.7");
    in = spkisigning::AsBlob(signedRequest);
    // Decoding succeeds because it does not look at the content type. The refusals below come from
    // comparing the type ending in 1.7 with the expected one ending in 1.8.
    ASSERT_TRUE(m_env.Formats()->DecodeDVCSResponse(&in, sd.out()));
    EXPECT_TRUE(m_env.Formats()->VerifyDVCSRequest(cert.get(), sd.get()));
    EXPECT_FALSE(m_env.Formats()->GetDVCSResponseError(sd.get(), &error, nullptr, nullptr));
    EXPECT_FALSE(m_env.Formats()->GetDVCSResponseInfo(sd.get(), &values[0], nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr));
    Blob a = {0, nullptr}, b = {0, nullptr};
    ASSERT_TRUE(m_env.Formats()->GetDVCSRequestData(sd.get(), &b, &a, nullptr));
    EXPECT_EQ(m_env.Take(a), info);
    m_env.Take(b);
  }
}

}  // namespace
