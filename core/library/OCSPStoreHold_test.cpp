// The OCSP checks reach the certificate store while another thread finalises
// and re-creates it: each check holds the stores for as long as it uses
// them, so the thread sanitizer sees no use of a store being destroyed.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "certificates/OCSPChecks.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

// A root, an OCSP signer of it and a user, and openssl's answer about the
// user, signed by the signer and carrying its certificate.
bool MakeResponse(const ovtest::TempFolder& d) {
  return d.Run(
      "set -e\n"
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem"
      " -subj '/CN=Hold Root' -days 2 -addext 'basicConstraints=critical,CA:true' 2>/dev/null\n"
      "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\n' > ocsp.ext\n"
      "for c in ocsp user; do openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $c.key"
      " -out $c.csr -subj /CN=$c 2>/dev/null; done\n"
      "openssl x509 -req -in ocsp.csr -CA root.pem -CAkey root.key -set_serial 2 -days 2 -extfile ocsp.ext"
      " -out ocsp.pem 2>/dev/null\n"
      "openssl x509 -req -in user.csr -CA root.pem -CAkey root.key -set_serial 3 -days 2 -out user.pem 2>/dev/null\n"
      "printf 'V\\t301231235959Z\\t\\t03\\tunknown\\t/CN=user\\n' > index.txt\n"
      "openssl ocsp -issuer root.pem -cert user.pem -no_nonce -reqout user.req 2>/dev/null\n"
      "openssl ocsp -index index.txt -CA root.pem -rsigner ocsp.pem -rkey ocsp.key -reqin user.req"
      " -respout user.resp -ndays 1 2>/dev/null\n");
}

class OCSPStoreHoldThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(MakeResponse(m_files)) << "openssl could not make the OCSP answer";
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  void TearDown() override { filestoretest::StopLibrary(); }
  settingstest::TempSettingsFile m_settings{"ocspstorehold"};
  ovtest::TempFolder m_files{"ovocsphold_"};
};

TEST_F(OCSPStoreHoldThreads, ChecksRacingAFinaliseUseNoDestroyedStore) {
  std::vector<uint8_t> der = m_files.Read("user.resp");
  ASSERT_FALSE(der.empty());
  Blob blob = {DWORD(der.size()), der.data()};
  IPKIOCSPResponse* pResponse = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeOCSPResponse(&blob, &pResponse));
  ASSERT_NE(pResponse, nullptr);

  std::atomic<bool> bStop{false};
  std::atomic<int> nAnswered{0};
  std::thread checker([&] {
    while (!bStop.load()) {
      // Not initialised (1) while the store is gone; otherwise the store is
      // searched for the responder before anything else.
      const DWORD r = VerifyOCSPResponse(pResponse, nullptr, nullptr, 0, TRUE, nullptr, nullptr);
      IPKICertificate* pResponder = nullptr;
      GetOCSPServerCertificate(pResponse, nullptr, &pResponder, nullptr, nullptr, 0);
      if (pResponder != nullptr)
        pResponder->Release();
      if (r != OV_ERROR_NOT_INITIALIZED)
        nAnswered++;
    }
  });
  // The library's own reference is dropped and taken again: the last
  // finalise destroys the stores each round.
  for (int round = 0; round < 40; round++) {
    FileStoreFinalize();
    std::this_thread::yield();
    EXPECT_EQ(FileStoreInitialize(0), 0u);
    EXPECT_EQ(FileStoreOpen(), 0u);
    std::this_thread::yield();
  }
  while (nAnswered.load() == 0)
    std::this_thread::yield();
  bStop = true;
  checker.join();
  pResponse->Release();
}

}  // namespace
