// The key usage of requests made by `openssl req`, read with their key kind.

#include <gtest/gtest.h>

#include <string>

#include "OpenSSLFolder.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkitest::Bytes;

// Makes real requests with the openssl tool, feeds their DER to the blob reader, and checks key
// kind, flag and usage bits. Inputs that must be refused follow at the end.
class RequestKeyUsage : public spkitest::FormatsFixture {};

TEST_F(RequestKeyUsage, AskedForOrNot) {
  ovtest::OpenSSLFolder dir;
  ASSERT_TRUE(dir.Run("openssl ecparam -genkey -name prime256v1 -noout -out ec.pem"));
  struct Row {
    const char* addext;
    // Usage bit n is read as 1 << n: digitalSignature (0) and keyAgreement (4) give 0x01 + 0x10 =
    // 0x11.
    uint32_t has, bits;
  } rows[] = {{"-addext keyUsage=critical,digitalSignature,keyAgreement", 1, 0x11},
              {"-addext keyUsage=nonRepudiation", 1, 0x02},
              {"", 0, 0xEEEE}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.addext);
    ASSERT_TRUE(dir.Run(std::string("openssl req -new -key ec.pem -subj /CN=K -outform DER -out r.der ") + r.addext));
    Bytes der = dir.Read("r.der");
    Blob blob = {der.size(), der.data()};
    DWORD kind = 0;
    // 7 is neither valid flag, so a reader that forgot to write it would fail in each row.
    uint32_t has = 7, bits = 0xEEEE;
    ASSERT_TRUE(m_pFormats->GetRequestBlobKeyUsage(&blob, &kind, &has, &bits));
    EXPECT_EQ(kind, (DWORD)PKI_KEY_ECDSA);
    EXPECT_EQ(has, r.has);
    EXPECT_EQ(bits, r.bits);  // left alone without a key usage
  }
  // An empty SEQUENCE is well-formed DER but has none of a request's fields, so decoding must
  // fail.
  Bytes junk = {0x30, 0x00};
  Blob bad = {junk.size(), junk.data()};
  DWORD kind = 0;
  uint32_t has = 0, bits = 0;
  EXPECT_FALSE(m_pFormats->GetRequestBlobKeyUsage(&bad, &kind, &has, &bits));
  EXPECT_FALSE(m_pFormats->GetRequestKeyUsage(nullptr, &kind, &has, &bits));
}

}  // namespace
