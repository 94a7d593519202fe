// What the started library puts in place for the layers below it: the
// dialog library's parameter block with the connectors, the directory
// client and the stores, the store state recomputed after a dialog, and the
// OCSP checks' responder lookup in the stored trusted lists.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "certificates/OCSPChecks.h"
#include "certificates/stores/FSCRLs.h"
#include "certificates/stores/FSTSLs.h"
#include "certificates/stores/FileStoreStartup.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/GUIDialogs.h"
#include "frame/GUILibrary.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

class LibraryHooks : public ::testing::Test {
 protected:
  // Without the XML library the lists are parsed and verified by the core.
  tsltest::OwnListChecksInHooks m_ownListChecks;
  void SetUp() override {
    if (!filestoretest::UseRealFileStore(true))
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  void TearDown() override { filestoretest::StopLibrary(); }
  settingstest::TempSettingsFile m_settings{"libraryhooks"};
  ovtest::TempFolder m_files{"ovhooks_"};
};

TEST_F(LibraryHooks, DialogsGetTheServiceObjectsAndTheStoreStateFollowsThem) {
  ovtest::ScriptedDialogs dialogs(m_files);
  ASSERT_EQ(LoadGUI(), 0u);
  dialogs.Log();
  ASSERT_EQ(TheFileStoreState().bOpened.load(), 1u);
  EXPECT_EQ(ShowSettingsDialog(0, nullptr, nullptr), OV_ERROR_CANCELED);
  std::vector<std::string> log = dialogs.Log("ShowSettingsDialog");
  ASSERT_EQ(log.size(), 1u);
  for (const char* object : {" connectors", " ldap", " stores"})
    EXPECT_NE(log[0].find(object), std::string::npos) << object << " missing in: " << log[0];
  EXPECT_EQ(TheFileStoreState().bOpened.load(), 1u) << "all three stores are still open";

  // A store closed behind the facade's back (as a settings dialog may
  // leave it): the state after the next dialog says so.
  TheStoreCRLs()->Close();
  ShowSettingsDialog(0, nullptr, nullptr);
  EXPECT_EQ(TheFileStoreState().bOpened.load(), 0u);
  UnloadGUI();
}

TEST_F(LibraryHooks, OCSPResponderIsLookedUpInTheStoredTrustedLists) {
  ASSERT_TRUE(m_files.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ocsp.key "
                          "-subj '/C=UA/O=Test/CN=Listed OCSP' -days 30 -addext 'keyUsage=digitalSignature' "
                          "-addext 'extendedKeyUsage=OCSPSigning' -outform DER -out ocsp.der 2>/dev/null"));
  const std::vector<uint8_t> der = m_files.Read("ocsp.der");
  ASSERT_FALSE(der.empty());
  tsltest::ListSpec list;
  tsltest::ServiceSpec service;
  service.type = "http://uri.etsi.org/TrstSvc/Svctype/Certstatus/OCSP/QC";
  service.certificateBase64 = tsltest::Base64(der);
  list.services.push_back(service);
  const std::string xml = tsltest::MakeList(list);
  Blob blob = {xml.size(), reinterpret_cast<BYTE*>(const_cast<char*>(xml.data()))};
  ASSERT_EQ(TheStoreTSLs()->SaveTSL(&blob), 0u);

  Blob encoded = {der.size(), const_cast<BYTE*>(der.data())};
  IPKICertificate* pListed = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&encoded, &pListed));
  char subject[2048] = "";
  ASSERT_TRUE(ThePKIFormats()->GetCertificateSubjectInfo(pListed, subject, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr));
  pListed->Release();

  IPKICertificate* pFound = nullptr;
  ASSERT_EQ(TheOCSPCheckEnvironment().GetTSLServiceCertificate(subject, nullptr, 0, 0, 2, 3, nullptr, &pFound), 0u);
  ASSERT_NE(pFound, nullptr);
  Blob back = {0, nullptr};
  ASSERT_EQ(pFound->Encode(&back), 0u);
  EXPECT_EQ(std::vector<uint8_t>(back.data, back.data + back.length), der);
  ThePKIFormats()->FreeBlob(&back);
  pFound->Release();
  EXPECT_EQ(TheOCSPCheckEnvironment().GetTSLServiceCertificate("CN=Not Listed,C=UA", nullptr, 0, 0, 2, 3, nullptr,
                                                               &pFound),
            51u);
}

}  // namespace
