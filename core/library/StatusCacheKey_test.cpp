// The status cache over real certificates in a started library: the key is
// the SHA-1 of the certificate's encoding, so two decodings of one
// certificate share their entry.

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "certificates/CertificateStatusCache.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"

namespace {

class StatusCacheKey : public cryptotest::CryptoLibraryTest {
 protected:
  // The components must be in place before OVInitialize, which starts the library with them. The
  // file store's start and stop are put back to the defaults over the crypto set.
  void SetUp() override {
    LibraryComponents c = cryptotest::RealCryptoComponents();
    c.FileStoreInitialize = TheDefaultComponents().FileStoreInitialize;
    c.FileStoreFinalize = TheDefaultComponents().FileStoreFinalize;
    TheComponents() = c;
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    TheLibraryState().SetUIMode(0);
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(m_folder.Run(
        "for n in a b; do openssl req -x509 -newkey rsa:2048 -nodes -keyout $n.key -subj /CN=$n -days 2 "
        "-outform DER -out $n.der 2>/dev/null || exit 1; done"));
  }
  // The bytes stay in m_der for the life of the test; growing the outer vector moves the inner
  // ones without moving their data. A failed decoding is only recorded here, and the caller
  // asserts on the null. The caller also releases the certificate.
  IPKICertificate* Decode(const std::string& name) {
    m_der.push_back(m_folder.Read(name));
    Blob blob = {DWORD(m_der.back().size()), m_der.back().data()};
    IPKICertificate* p = nullptr;
    EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&blob, &p));
    return p;
  }
  ovtest::TempFolder m_folder{"ovstatuskey_"};
  std::vector<std::vector<uint8_t>> m_der;
};

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  char b[3];
  // Two digits and the terminator fill the three bytes, and the zero padding keeps 0x0a as "0a",
  // as openssl prints it.
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST_F(StatusCacheKey, KeyIsTheSHA1OfTheEncoding) {
  IPKICertificate* pA = Decode("a.der");
  IPKICertificate* pA2 = Decode("a.der");
  IPKICertificate* pB = Decode("b.der");
  ASSERT_TRUE(pA && pA2 && pB);
  BYTE key[20] = {};
  ASSERT_EQ(TheStatusCacheEnvironment().GetCertificateKey(pA, key), 0u);
  const std::string expected = ovtest::Shell("openssl dgst -sha1 -r " + m_folder.Path("a.der") + " | cut -c1-40");
  // The shell output keeps the line end that cut writes, so one is added to the computed digits.
  EXPECT_EQ(Hex(key, sizeof(key)) + "\n", expected);
  ASSERT_EQ(InitializeCertificateStatusCache(16, 60), 0u);
  ASSERT_EQ(AddCertificateGroupStatusToCache(pA), 0u);
  // Only pA was added, yet pA2 is found because both decodings give the same 20-byte key. The
  // other certificate, pB, gets 7.
  EXPECT_EQ(IsCertificateStatusCached(pA2), 0u);
  EXPECT_EQ(IsCertificateGroupStatusCached(pA2), 0u);
  EXPECT_EQ(IsCertificateStatusCached(pB), 7u);
  // An interval of 3601 is refused with 2, while 60 was accepted above for the same size of 16.
  EXPECT_EQ(OVInitializeCertificateStatusCache(16, 3601), 2u);
  for (IPKICertificate* p : {pA, pA2, pB})
    p->Release();
}

}  // namespace
