// Certificate info records made by a library context: the extended key
// usages follow the context's "ResolveOIDs", not the library's run-time
// parameter, and the record and the encoding come as the caller asks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "TempFolder.h"
#include "contexts/ContextFrames.h"
#include "contexts/OVContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ContextCertificateInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(m_files.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.key"
                            " -subj /C=UA/O=Test/CN=Info -days 2 -addext keyUsage=digitalSignature"
                            " -addext extendedKeyUsage=serverAuth"
                            " -outform DER -out c.der 2>/dev/null"));
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_EQ(OVCtxCreate(&h), 0u);
    m_der = m_files.Read("c.der");
    Blob blob = {static_cast<DWORD>(m_der.size()), m_der.data()};
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&blob, m_cert.out()));
    m_pContext = static_cast<OVContext*>(ContextRegistry()->AcquireItem(h));
    ASSERT_NE(m_pContext, nullptr);
  }
  void TearDown() override {
    UINT bResolve = 1;
    OVSetRuntimeParameter("ResolveOIDs", &bResolve, sizeof(bResolve));
    HandleRegistry::Release(m_pContext);
    m_cert = {};
    OVCtxFree(h);
    filestoretest::StopLibrary();
  }
  // The extended key usages of the record the context makes.
  std::string Usages() {
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (!m_pContext->GetCertificateInfoEx(m_cert.get(), &pInfo))
      return "(none)";
    std::string s = pInfo->extKeyUsages != nullptr ? pInfo->extKeyUsages : "";
    OVCtxFreeCertificateInfoEx(h, pInfo);
    return s;
  }

  settingstest::TempSettingsFile m_settings{"ctxcertinfo"};
  ovtest::TempFolder m_files{"ovctxinfo_"};
  ov::RefHolder<IPKICertificate> m_cert;
  Bytes m_der;
  void* h = nullptr;
  OVContext* m_pContext = nullptr;
};

// The context's parameter decides, whatever the library's run-time one says.
TEST_F(ContextCertificateInfoTest, ExtendedKeyUsagesFollowTheContextsResolveOIDs) {
  const std::string name = SPKIText("SSL-сервер");
  for (UINT bLibrary : {0u, 1u}) {
    SCOPED_TRACE(bLibrary);
    ASSERT_EQ(OVSetRuntimeParameter("ResolveOIDs", &bLibrary, sizeof(bLibrary)), 0u);
    uint32_t dwValue = 0;
    ASSERT_EQ(OVCtxSetParameter(h, "ResolveOIDs", &dwValue, 4), 0u);
    EXPECT_EQ(Usages(), "1.3.6.1.5.5.7.3.1");
    dwValue = 1;
    ASSERT_EQ(OVCtxSetParameter(h, "ResolveOIDs", &dwValue, 4), 0u);
    EXPECT_EQ(Usages(), name);
  }
}

TEST_F(ContextCertificateInfoTest, RecordAndDataAsAsked) {
  OrvelCertificateInfoEx* pInfo = nullptr;
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  // A record output with only one of the data outputs: the record alone.
  ASSERT_EQ(m_pContext->GetCertificateInfoExAndData(m_cert.get(), &pInfo, nullptr, &dwLength), 0u);
  ASSERT_NE(pInfo, nullptr);
  EXPECT_EQ(std::string(pInfo->subjCN), "Info");
  EXPECT_EQ(dwLength, 0u);
  OVCtxFreeCertificateInfoEx(h, pInfo);
  pInfo = nullptr;
  // No record output: the encoding alone.
  ASSERT_EQ(m_pContext->GetCertificateInfoExAndData(m_cert.get(), nullptr, &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), m_der);
  OVCtxFreeMemory(h, pData);
  // No certificate: no record, the caller's 50.
  EXPECT_EQ(m_pContext->GetCertificateInfoExAndData(nullptr, &pInfo, nullptr, nullptr),
            DWORD(OV_ERROR_BAD_CERTIFICATE));
  EXPECT_EQ(pInfo, nullptr);
}

} // namespace
