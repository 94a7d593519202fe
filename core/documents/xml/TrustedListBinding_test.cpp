// ov: own unit (file-local names shared with other files)
// Trusted lists through the real ovdsig as the certificate services reach
// it: lists signed by the xmlsec1 command line verify with their signer and
// signing time; changed bytes and signatures of a shape that would let
// unsigned content pass are refused; the list store parses through it, and
// without it holds nothing and leaves the folder alone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "OpenSSLFolder.h"
#include "RefHolder.h"
#include "TempFolder.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/stores/FSTSLs.h"
#include "certificates/stores/FileStoreStartup.h"
#include "documents/DocumentLibrariesStartup.h"
#include "documents/testing/TrustedListSigningTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "formats/SPKIFormats.h"
#include "frame/OutsideLibraries.h"
#include "frame/RuntimeHooks.h"
#include "library/Library.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "providers/ProviderStartup.h"
#include "trustedlists/TrustedList.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TrustedListBinding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new ovtest::OpenSSLFolder("tlbind_");
    s_bSigners = ovtest::MakeOpenSSLSigners(*s_pDir, {"rsa", "ec"});
  }
  static void TearDownTestSuite() {
    delete s_pDir;
    s_pDir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_bSigners) << "openssl could not make the test signers";
    if (!filestoretest::UseRealFileStore()) GTEST_SKIP() << "no real algobase";
    TheComponents().XMLLibraryInitialize = TheDefaultComponents().XMLLibraryInitialize;
    TheComponents().XMLLibraryFinalize = TheDefaultComponents().XMLLibraryFinalize;
    // The signer is the checks' to vet: an empty store is enough.
    ASSERT_TRUE(m_dir.Run("mkdir store"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_NE(XMLLibraryScope().pXML, nullptr) << "ovdsig is not bound";
    m_pFormats = LibraryXMLCryptoServices().pFormats;
    ASSERT_NE(m_pFormats, nullptr);
  }
  void TearDown() override { filestoretest::StopLibrary(); }

  static tsltest::SigningSpec Signer(const std::string& kind) { return tsltest::SignerSpec(kind); }
  // The list of the interop fixture script (it validates against the list
  // schemas, as ovdsig requires), naming the RSA signer; signed by xmlsec1
  // from the shared template when a signer is given.
  static Bytes Signed(const tsltest::SigningSpec& s) {
    std::string tmpl = tsltest::SignatureTemplate(s);
    tmpl.replace(0, std::string("<ds:Signature").size(),
                 "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
    // ovdsig takes the signer's certificate from the signed properties.
    const std::string der = s.certificate.substr(0, s.certificate.size() - 4) + ".der";
    if (!s_pDir->Run("openssl dgst -sha256 -binary " + der + " | base64 -w0 > certdigest.txt")) return {};
    const Bytes digest = s_pDir->Read("certdigest.txt");
    tmpl.insert(tmpl.find("</xades:SignedSignatureProperties>"),
                "<xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod "
                "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
                    std::string(digest.begin(), digest.end()) +
                    "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>");
    s_pDir->Write("template.xml", Bytes(tmpl.begin(), tmpl.end()));
    if (!s_pDir->Run(Script() + " template.xml && rm -f signed.xml && xmlsec1 --sign --privkey-pem " + s.key + "," +
                     s.certificate +
                     " --id-attr:Id 'http://uri.etsi.org/01903/v1.3.2#:SignedProperties' --output signed.xml list.xml"))
      return {};
    return s_pDir->Read("signed.xml");
  }
  static Bytes Unsigned() {
    if (!s_pDir->Run(Script())) return {};
    return s_pDir->Read("list.xml");
  }
  static std::string Script() {
    return "base64 -w0 rsa.der > cert.b64 && python3 " OV_SOURCE_DIR
           "/tests/interop/TrustedListFixture.py list.xml \"$(cat cert.b64)\"";
  }
  static DWORD Verify(const Bytes& bytes, IXMLSignatureStore** ppStore) {
    return VerifyTSLThroughXMLLibrary(bytes.data(), bytes.size(), ppStore);
  }
  Bytes Encoded(IPKICertificate* pCertificate) {
    Blob der = {0, nullptr};
    if (!m_pFormats->EncodeObject(pCertificate, &der)) return {};
    Bytes out(der.data, der.data + der.length);
    m_pFormats->FreeBlob(&der);
    return out;
  }

  static ovtest::OpenSSLFolder* s_pDir;
  static bool s_bSigners;
  ovtest::TempFolder m_dir{"tlbind_lib_"};
  SPKIFormats* m_pFormats = nullptr;
};

ovtest::OpenSSLFolder* TrustedListBinding::s_pDir = nullptr;
bool TrustedListBinding::s_bSigners = false;

TEST_F(TrustedListBinding, RSAAndECDSASignersVerifyWithTheirCertificateAndSigningTime) {
  for (const std::string kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    const Bytes list = Signed(Signer(kind));
    ASSERT_FALSE(list.empty()) << "xmlsec1 could not sign";
    IXMLSignatureStore* pStore = nullptr;
    ASSERT_EQ(Verify(list, &pStore), 0u);
    ASSERT_NE(pStore, nullptr);
    ov::RefHolder<IXMLSignatureStore> store(pStore);
    IPKICertificate* pSigner = nullptr;
    ASSERT_EQ(XMLCertificateGetObject(pStore, &pSigner), 0u);
    ov::RefHolder<IPKICertificate> signer(pSigner);
    EXPECT_EQ(Encoded(pSigner), s_pDir->Read(kind + ".der"));
    BOOL present = FALSE;
    SYSTEMTIME t{};
    ASSERT_EQ(XMLSignatureStoreGetSigningTime(pStore, &present, &t), 0u);
    EXPECT_TRUE(present);
    EXPECT_EQ(t.wYear, 2026);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 2);
    EXPECT_EQ(t.wHour, 3);
    EXPECT_EQ(t.wMinute, 4);
    EXPECT_EQ(t.wSecond, 5);
    // Without the skip flag nobody vets the signer: no operator is given,
    // so the list is not trusted.
    const Blob blob = {list.size(), const_cast<BYTE*>(list.data())};
    IXMLSignatureStore* pUnvetted = nullptr;
    EXPECT_NE(XMLVerifyTSL(XMLLibraryScope(), nullptr, &blob, 0, 6, &pUnvetted), 0u);
    EXPECT_EQ(pUnvetted, nullptr);
  }
}

// No signing time, or one in properties the signature does not cover: the
// flag is clear (the checks then refuse the list).
TEST_F(TrustedListBinding, WithoutASignedSigningTimeTheFlagIsClear) {
  tsltest::SigningSpec none = Signer("ec");
  none.signingTime.clear();
  tsltest::SigningSpec unsignedTime = Signer("ec");
  unsignedTime.signProperties = false;
  for (const tsltest::SigningSpec& s : {none, unsignedTime}) {
    SCOPED_TRACE(s.signProperties ? "no signing time" : "an unsigned signing time");
    const Bytes list = Signed(s);
    ASSERT_FALSE(list.empty());
    IXMLSignatureStore* pStore = nullptr;
    const DWORD rc = Verify(list, &pStore);
    ov::RefHolder<IXMLSignatureStore> store(pStore);
    if (rc != 0) {
      EXPECT_EQ(pStore, nullptr);
      continue;
    }
    BOOL present = TRUE;
    SYSTEMTIME t{};
    t.wYear = 1;
    EXPECT_EQ(XMLSignatureStoreGetSigningTime(pStore, &present, &t), 0u);
    EXPECT_FALSE(present);
    EXPECT_EQ(t.wYear, 0);
  }
}

// One changed byte anywhere the signature covers, and signatures whose
// shape would let content pass that the signature does not cover.
TEST_F(TrustedListBinding, ChangedOrMisshapenListsFail) {
  const Bytes good = Signed(Signer("rsa"));
  ASSERT_FALSE(good.empty());
  std::string missing;
  const std::vector<tsltest::ChangedList> cases =
      tsltest::ChangedLists(good, "Test provider", "</tsl:SchemeInformation>", &missing);
  EXPECT_EQ(missing, "");
  for (const tsltest::ChangedList& c : cases) {
    SCOPED_TRACE(c.what);
    IXMLSignatureStore* pStore = nullptr;
    EXPECT_NE(Verify(c.bytes, &pStore), 0u);
    EXPECT_EQ(pStore, nullptr);
    if (pStore) pStore->Release();
  }
}

// The store parses through the binding; without ovdsig it parses nothing,
// and deletes nothing, even where it may delete what does not parse.
TEST_F(TrustedListBinding, TheListStoreParsesThroughTheBinding) {
  ovtest::TempFolder folder("tlbind_store_");
  const Bytes list = Unsigned();
  ASSERT_FALSE(list.empty());
  folder.Write("list.xml", list);
  {
    FSTSLs store(m_pFormats, ProviderFacades::International(), ParseTSLThroughXMLLibrary);
    ASSERT_EQ(store.Open(folder.Dir().c_str(), FALSE, TRUE), 0u);
    FSTSLItem* item = nullptr;
    ASSERT_EQ(store.FindByTerritoryAndDistributionPoint(L"UA", L"http://example.org/tsl.xml", &item), 0u);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetList()->GetDataLength(), list.size());
  }
  XMLLibraryFinalize();
  ASSERT_EQ(XMLLibraryScope().pXML, nullptr);
  FSTSLs store(m_pFormats, ProviderFacades::International(), ParseTSLThroughXMLLibrary);
  ASSERT_EQ(store.Open(folder.Dir().c_str(), FALSE, TRUE), 0u);
  FSTSLItem* item = nullptr;
  EXPECT_EQ(store.FindByTerritoryAndDistributionPoint(L"UA", L"http://example.org/tsl.xml", &item), 5u);
  EXPECT_EQ(folder.Read("list.xml"), list);
}

// The store's watcher parses on its own thread while the library's last
// stop may be ending the XML library: each parse finds it whole or gone.
TEST_F(TrustedListBinding, AParseOnAnotherThreadMeetsTheLastStopWholeOrNotAtAll) {
  const Bytes list = Unsigned();
  ASSERT_FALSE(list.empty());
  std::atomic<bool> bDone{false};
  std::atomic<int> nParsed{0}, nGone{0}, nOther{0};
  std::thread watcher([&] {
    while (!bDone) {
      IXMLTSL* pList = nullptr;
      const DWORD r = TheRuntimeHooks().ParseTSL(list.data(), list.size(), &pList);
      if (pList != nullptr) pList->Release();
      (r == 0 ? nParsed : r == 1 ? nGone : nOther)++;
    }
  });
  // The watcher ends however the test does.
  struct Joined {
    std::atomic<bool>& bDone;
    std::thread& thread;
    ~Joined() {
      bDone = true;
      thread.join();
    }
  } joined{bDone, watcher};
  for (int i = 0; i < 5; i++) {
    // Each stop comes once a parse went through the running library, while
    // the next is under way.
    const int nBefore = nParsed.load();
    for (int waited = 0; nParsed.load() == nBefore && waited < 10000; waited++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(nParsed.load(), nBefore) << "no parse went through the running library";
    XMLLibraryFinalize();
    ASSERT_EQ(XMLLibraryInitialize(), 0u);
  }
  EXPECT_EQ(nOther.load(), 0);
}

}  // namespace
