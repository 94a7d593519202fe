// The qualification fields of the extended certificate info record in a
// started library: isQSCD and isPowerCert follow the stored trusted list
// while "UseTSL" is on and the certificate's own statements while it is
// off; the first-form record never asks the list.

#include <gtest/gtest.h>

#include <string>

#include "certificates/testing/CertificateQualificationTestSupport.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/stores/FSTSLs.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using qualtest::Bytes;
using qualtest::Certificates;

class CertificateInfoQualification : public ::testing::Test {
 protected:
  // Without the XML library the lists are parsed and verified by the core.
  tsltest::OwnListChecksInHooks m_ownListChecks;
  void SetUp() override {
    if (!filestoretest::UseRealFileStore()) GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(Certificates::Get().ok) << "openssl could not make the certificates";
    ASSERT_TRUE(m_files.Run("mkdir store"));
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
    const std::string xml = qualtest::ListNamingTheRoot();
    Blob blob = {xml.size(), reinterpret_cast<BYTE*>(const_cast<char*>(xml.data()))};
    ASSERT_NE(TheStoreTSLs(), nullptr);
    ASSERT_EQ(TheStoreTSLs()->SaveTSL(&blob), 0u);
  }
  void TearDown() override {
    OVSetTSLSettings(FALSE, FALSE, "");
    filestoretest::StopLibrary();
  }
  // isQSCD and isPowerCert of the extended record, or -1 when it is not made.
  std::pair<int, int> Extended(const std::string& name) {
    const Bytes der = Certificates::Get().dir.Read(name + ".der");
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (OVParseCertificateEx(der.data(), der.size(), &pInfo) != 0 || pInfo == nullptr) return {-1, -1};
    const std::pair<int, int> out = {pInfo->isQSCD, pInfo->isPowerCert};
    OVFreeCertificateInfoEx(pInfo);
    return out;
  }

  settingstest::TempSettingsFile m_settings{"info_qualification"};
  ovtest::TempFolder m_files{"ovinfoqual_"};
};

TEST_F(CertificateInfoQualification, FieldsFollowTheListWhileItIsUsed) {
  using Fields = std::pair<int, int>;
  ASSERT_EQ(OVSetTSLSettings(TRUE, FALSE, ""), 0u);
  EXPECT_EQ(Extended("listed-plain"), Fields(1, 1)) << "the list makes it qualified";
  EXPECT_EQ(Extended("listed-denied"), Fields(0, 1)) << "its own compliance statement still counts";
  EXPECT_EQ(Extended("unlisted-qualified"), Fields(1, 1)) << "no service: its statements";

  ASSERT_EQ(OVSetTSLSettings(FALSE, FALSE, ""), 0u);
  EXPECT_EQ(Extended("listed-plain"), Fields(0, 0));
  EXPECT_EQ(Extended("listed-denied"), Fields(1, 1));

  // The first form takes only the certificate's statements.
  ASSERT_EQ(OVSetTSLSettings(TRUE, FALSE, ""), 0u);
  const Bytes der = Certificates::Get().dir.Read("listed-plain.der");
  OrvelCertificateInfo info = {};
  ASSERT_EQ(OVParseCertificate(der.data(), der.size(), &info), 0u);
  EXPECT_EQ(info.isFilled, 1);
  EXPECT_EQ(info.isPowerCert, 0);
  OVFreeCertificateInfo(&info);
}

}  // namespace
