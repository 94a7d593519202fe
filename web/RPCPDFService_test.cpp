// PDF signatures through the service's own entry over the real core
// library and docseal: the page signs the one-page document with the key
// the library holds and pdfsig lists the one signature over the whole file
// but its contents; it signs with a private-key context read through the
// core (RSA) and pdfsig finds it valid; the signer comes back as the
// certificate.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "JSONRPCMessage.h"
#include "PdfPeers.h"
#include "RPCContextClasses.h"
#include "RPCServicePage.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "TestPdfFiles.h"

namespace pdfservice {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using rpctest::After;
using rpctest::MethodCode;
using rpctest::MethodResult;

const char kOrigin[] = "https://shop.example";

// The four numbers of the document's last /ByteRange.
std::vector<size_t> ByteRange(const Bytes& pdf) {
  // A copy by iterators keeps the zero bytes of the file, so the search runs over all of it.
  const std::string text(pdf.begin(), pdf.end());
  // Searched from the end, as an incremental update appends: the last entry belongs to the newest
  // signature.
  const size_t at = text.rfind("/ByteRange");
  std::vector<size_t> range;
  if (at == std::string::npos)
    return range;
  const char* p = text.c_str() + text.find('[', at) + 1;
  // strtoull skips the blanks before a number and leaves pEnd behind its last digit, where the
  // next turn starts. "[0 840 9034 966]" gives 0, 840, 9034 and 966.
  for (int i = 0; i < 4; ++i) {
    char* pEnd = nullptr;
    range.push_back(strtoull(p, &pEnd, 10));
    p = pEnd;
  }
  return range;
}

class PDFService : public rpctest::ServicePage {
 protected:
  PDFService() : ServicePage(kOrigin) {}
  static void SetUpTestSuite() {
    // The fixtures and pdfsig's database are made once for the suite. A failure is only noted
    // here, in s_why or s_bPeers; SetUp then fails each test with the reason.
    s_pFixtures = SigningFixtures::Get(&s_why);
    if (s_pFixtures == nullptr)
      return;
    s_peers = new ovtest::OpenSSLFolder("ovrpcpdfpeers_");
    // pdfsig's database trusts the RSA authority.
    s_bPeers = s_peers->Run("set -e; mkdir -p nss; certutil -N -d sql:nss --empty-password; certutil -A -n rsaca -t "
                            "CT,C,C -i " + s_pFixtures->AuthorityPem(FixtureUser::RSA) + " -d sql:nss");
  }
  static void TearDownTestSuite() {
    delete s_peers;
    s_peers = nullptr;
  }
  // The fixtures are checked before anything uses them, and the service is started before the
  // settings, which need its library pointer.
  void SetUp() override {
    ASSERT_NE(s_pFixtures, nullptr) << s_why;
    ASSERT_TRUE(s_bPeers) << "no NSS database for pdfsig";
    StartService();
    // Each test works on its own copy of the store, so nothing it does there changes the shared
    // fixtures.
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + s_pFixtures->StoreDir() + "/* store/"));
    ASSERT_TRUE(rpctest::NoServers(m_pLibrary));
    ASSERT_EQ(m_pLibrary->OVSetModeSettings(TRUE), 0u);
    ASSERT_EQ(m_pLibrary->OVSetFileStoreSettings(m_dir.Path("store").c_str(), FALSE, FALSE, FALSE, FALSE, FALSE,
                                                 FALSE, 3600),
              0u);
    // Signing asks the user first; the yes answers are queued ahead so that no test has to supply
    // its own.
    m_questions.answers = std::deque<int>(8, IDYES);
  }
  // The key is freed before the context it was read with, and both before the base class tears
  // down the service whose library frees them. Both are null in a test that made no key context.
  void TearDown() override {
    if (m_hKey != nullptr)
      m_pLibrary->OVCtxFreePrivateKey(m_hKey);
    if (m_hContext != nullptr)
      m_pLibrary->OVCtxFree(m_hContext);
    ServicePage::TearDown();
  }

  std::string ByteArray(const Bytes& data) { return rpctest::ByteArrayParam(m_pService, data); }
  Bytes Decode(const std::string& text) { return rpctest::DecodeJSONBase64(m_pService, text); }
  // The certificate of a signer answer, decoded.
  Bytes SignerCertificate(const std::string& answer) {
    // Gives the bytes of the certificate itself, so a test can compare them with the fixture's
    // file.
    const std::string result = MethodResult(answer);
    // Members are written in name order: the certificate's "data" comes
    // before the record's.
    return Decode(After(result, "\"data\":\"", "\""));
  }
  // A private-key context of the user read through the core, and its
  // token issued to the page's session as a reader of it would be.
  std::string KeyContextOfPage(FixtureUser user) {
    // The context is made directly through the core, not by a request, so the token has to be
    // issued by hand: find the page's session, build a message that belongs to it and let
    // WritePrivateKeyContext write the token into an item of that message. Its JSON text can then
    // be pasted into the params of a request.
    const Bytes key = SigningFixtures::Read(s_pFixtures->Container(user, FixtureContainer::PFX));
    // The context and the key are kept in members because the token refers to them after this
    // function returns; TearDown frees them.
    EXPECT_EQ(m_pLibrary->OVCtxCreate(&m_hContext), 0u);
    EXPECT_EQ(m_pLibrary->OVCtxReadPrivateKeyBinary(m_hContext, key.data(), static_cast<DWORD>(key.size()),
                                                    SigningFixtures::Password(), &m_hKey, nullptr),
              0u);
    OVRPCSession* pSession = nullptr;
    // The text returned here is what the calling test looks for to stop early.
    if (!static_cast<OVSignRPC*>(m_pService)->GetSessions()->FindSession(m_session.c_str(), &pSession))
      return "NO SESSION";
    // Takes over the reference FindSession gave and releases it on every way out.
    ov::RefHolder<OVRPCSession> session(pSession);
    JSONRPCMessage message(1, 1);
    // The method name is of no account, as the request is never dispatched; it is parsed only to
    // have a message that can make items.
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"M","params":[]})";
    EXPECT_TRUE(message.Parse(request.data(), static_cast<DWORD>(request.size())));
    // The token is issued to the message's session, so this has to come before the write; a token
    // of another session would be refused when the page uses it.
    message.SetSession(pSession);
    ov::RefHolder<IRPCItem> item;
    EXPECT_TRUE(message.CreateItem(item.out()));
    OrvelOwnerInfo owner = {};
    EXPECT_TRUE(WritePrivateKeyContext(&message, m_hKey, &owner, item.get()));
    return rpctest::ItemText(item.get());
  }

  static const SigningFixtures* s_pFixtures;
  static std::string s_why;
  static ovtest::OpenSSLFolder* s_peers;
  static bool s_bPeers;
  ovtest::TempFolder m_dir{"ovrpcpdf_"};
  void* m_hContext = nullptr;
  void* m_hKey = nullptr;
};
const SigningFixtures* PDFService::s_pFixtures = nullptr;
std::string PDFService::s_why;
ovtest::OpenSSLFolder* PDFService::s_peers = nullptr;
bool PDFService::s_bPeers = false;

TEST_F(PDFService, TheLibrarysKeySignsTheWholeDocumentButItsContentsAndTheSignatureVerifies) {
  // This key is loaded into the library itself, so PDFSign below needs no context.
  const Bytes key = SigningFixtures::Read(s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own));
  ASSERT_EQ(MethodCode(InSession("ReadPrivateKeyBinary",
                                 "[" + ByteArray(key) + ",\"" + SigningFixtures::Password() + "\"]")),
            "0");
  const Bytes plain = ovtest::OnePagePdf("Contract");
  const std::string answer = InSession("PDFSign", "[" + ByteArray(plain) + ",1]");
  ASSERT_EQ(MethodCode(answer), "0") << answer;
  const Bytes pdf = Decode(After(MethodResult(answer), "\"", "\""));
  ASSERT_GT(pdf.size(), plain.size());
  // Signing may only append: the original document has to be the unchanged beginning of the signed
  // one.
  EXPECT_EQ(Bytes(pdf.begin(), pdf.begin() + plain.size()), plain) << "an incremental update";
  // One signature; its ranges are the file but the hexadecimal contents.
  std::string report;
  // Only the report is looked at here; the signature itself is checked by PDFVerify further down.
  ovtest::ValidByPdfsig(*s_peers, pdf, &report);
  EXPECT_NE(report.find("Signature #1"), std::string::npos) << report;
  EXPECT_EQ(report.find("Signature #2"), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  const std::vector<size_t> range = ByteRange(pdf);
  ASSERT_EQ(range.size(), 4u);
  // The numbers are two pairs of offset and length. In a file of 10000 bytes, 0 840 9034 966
  // covers bytes 0 to 839 and 9034 to 9999, as 9034 + 966 = 10000. The gap between them is the
  // signature's contents.
  EXPECT_EQ(range[0], 0u);
  EXPECT_EQ(range[2] + range[3], pdf.size());
  // Stops the test before the two numbers are used as indexes if they do not enclose a gap.
  ASSERT_LT(range[1], range[2]);
  // The gap runs exactly from the opening to the closing bracket of the hexadecimal string: with
  // the numbers above, bytes 840 and 9033.
  EXPECT_EQ(pdf[range[1]], '<');
  EXPECT_EQ(pdf[range[2] - 1], '>');
  // pdfsig prints where each range ends, not its length, so the second one ends at the file's
  // size: [0 - 840], [9034 - 10000].
  EXPECT_NE(report.find("[0 - " + std::to_string(range[1]) + "], [" + std::to_string(range[2]) + " - " +
                        std::to_string(pdf.size()) + "]"),
            std::string::npos)
      << report;

  const std::string document = ByteArray(pdf);
  EXPECT_EQ(MethodResult(InSession("PDFGetSignsCount", "[" + document + "]")), "1");
  EXPECT_EQ(MethodCode(InSession("PDFVerify", "[0," + document + ",null]")), "0");
  // With false in place of null the result carries the signature's text. The line breaks in it are
  // still JSON escapes, so the search is for a backslash and an n.
  const std::string text = InSession("PDFVerify", "[0," + document + ",false]");
  ASSERT_EQ(MethodCode(text), "0") << text;
  EXPECT_NE(MethodResult(text).find("\\n"), std::string::npos) << text;
  // Index 1 is past the only signature. Verifying reports that as an error, while PDFGetSignerInfo
  // below does not.
  EXPECT_EQ(MethodCode(InSession("PDFVerify", "[1," + document + ",null]")), "7");
  EXPECT_EQ(SignerCertificate(InSession("PDFGetSignerInfo", "[0," + document + "]")),
            SigningFixtures::Read(s_pFixtures->Certificate(FixtureUser::NationalM257)));
  // Past the last signer: no error, no result.
  const std::string past = InSession("PDFGetSignerInfo", "[1," + document + "]");
  EXPECT_EQ(MethodCode(past), "0");
  EXPECT_EQ(MethodResult(past), "null");
}

TEST_F(PDFService, AKeyContextReadThroughTheCoreSignsWhatPdfsigFindsValid) {
  // An RSA key, because pdfsig's database trusts the RSA authority and can therefore judge the
  // signature as well as the range.
  const std::string key = KeyContextOfPage(FixtureUser::RSA);
  ASSERT_EQ(key.find("NO"), std::string::npos) << key;
  const std::string answer = InSession("CtxPDFSign", "[" + key + ",2," + ByteArray(ovtest::OnePagePdf("Offer")) + ",1]");
  ASSERT_EQ(MethodCode(answer), "0") << answer;
  const Bytes pdf = Decode(After(MethodResult(answer), "\"", "\""));
  std::string report;
  EXPECT_EQ(ovtest::ValidByPdfsig(*s_peers, pdf, &report), 1) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  // The signer through a library context of the page's own.
  const std::string context = MethodResult(InSession("CtxCreate", "[]"));
  ASSERT_NE(context.find("OrvelContext"), std::string::npos) << context;
  EXPECT_EQ(SignerCertificate(InSession("CtxPDFGetSignerInfo", "[" + context + ",0," + ByteArray(pdf) + "]")),
            SigningFixtures::Read(s_pFixtures->Certificate(FixtureUser::RSA)));
  EXPECT_EQ(MethodCode(InSession("CtxFree", "[" + context + "]")), "0");
}

}  // namespace pdfservice
