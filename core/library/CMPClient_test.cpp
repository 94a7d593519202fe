// The CMP client's exchange, reply checks and operation frame in a started
// library, against the test CMP server on 127.0.0.1 with national, RSA and
// ECDSA authorities whose certificates the file store holds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/stores/FSCRLs.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/ReceivedCertificateChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/FrameText.h"
#include "frame/GUILibrary.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "settings/SettingsStartup.h"
#include "ovsign.h"

namespace {

using ovtest::CMPBytes;
using ovtest::CMPTestFault;
using ovtest::CMPTestKeyKind;
using ovtest::CMPTestReply;
using ovtest::CMPTestRequest;

// The request type the tests send: the CA database version (8 bytes),
// which the server may answer plain or signed.
constexpr DWORD kType = 22;

std::string Text1251(const char* pszUtf8) { return ToCodePage1251(pszUtf8); }

bool Contains(const char* pszText, const std::string& part) {
  return std::string(pszText).find(part) != std::string::npos;
}

class CMPClientTest : public ::testing::TestWithParam<CMPTestKeyKind> {
 protected:
  void SetUp() override {
    if (!filestoretest::UseRealFileStore(true))
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0));
    ASSERT_EQ(OVInitialize(), 0u);
    // National keys come from the started library's provider.
    std::string why;
    m_authority = ovtest::CMPTestAuthority::Make(GetParam(), ThePKIFormats(), "localhost", &why);
    ASSERT_TRUE(m_authority) << why;
    for (const CMPBytes* p : {&m_authority->CACertificate(), &m_authority->ServerCertificate()}) {
      Blob b = {p->size(), const_cast<BYTE*>(p->data())};
      ASSERT_EQ(StoreSaveCertificate(&b), 0u);
    }
    m_files.Write("server.cer", m_authority->ServerCertificate());
    m_server.reset(new ovtest::CMPTestServer(m_authority.get()));
    ASSERT_FALSE(m_server->Port().empty());
    TheCMPEnvironment().SetCMPSettingsCache("127.0.0.1", m_server->Port().c_str());
    Answer(1);
  }
  void TearDown() override {
    // The authority's objects are the library's: gone before it stops.
    m_server.reset();
    m_authority.reset();
    filestoretest::StopLibrary();
  }

  static void SetOffline(UINT bOffline) {
    SettingsLock lock;
    TheSettingsCaches().Mode.bOffline = bOffline;
  }
  static void SetUse(UINT bUse) {
    SettingsLock lock;
    TheSettingsCaches().CMP.bUse = bUse;
  }

  // One plain request of kType in the frame, the reply taken at the levels
  // given.
  DWORD Run(DWORD dwLowest, DWORD dwHighest, ovtest::CMPBytes* pData = nullptr, BOOL bTakeStatus = FALSE,
            DWORD* pdwStatus = nullptr) {
    CMPFrame frame;
    frame.bSilent = TRUE;
    frame.pszErrorText = m_text;
    const CMPBytes eight(8, 0x01);
    Blob data = {eight.size(), const_cast<BYTE*>(eight.data())};
    CMPRequest request;
    request.dwType = kType;
    request.pData = &data;
    CMPReplyRules rules;
    rules.dwLowestLevel = dwLowest;
    rules.dwHighestLevel = dwHighest;
    rules.bTakeStatus = bTakeStatus;
    CMPReply reply;
    const DWORD r = RunCMPOperation(frame, request, rules, &reply);
    if (r == 0) {
      if (pData != nullptr)
        pData->assign(reply.data.data, reply.data.data + reply.data.length);
      if (pdwStatus != nullptr)
        *pdwStatus = reply.dwStatus;
      EXPECT_EQ(reply.dwType, kType);
    } else {
      EXPECT_EQ(reply.data.data, nullptr) << "nothing is handed out on failure";
    }
    FreeCMPReply(&reply);
    return r;
  }

  void Answer(int level, uint32_t status = 1, CMPBytes data = CMPBytes(8, 0x07)) {
    m_server->SetHandler(kType, [=](const CMPTestRequest& r) {
      CMPTestReply reply;
      reply.type = r.type;
      reply.status = status;
      reply.data = data;
      reply.level = level;
      return reply;
    });
  }

  settingstest::TempSettingsFile m_settings{"cmpclient"};
  ovtest::TempFolder m_files{"ovcmp_"};
  std::unique_ptr<ovtest::CMPTestAuthority> m_authority;
  std::unique_ptr<ovtest::CMPTestServer> m_server;
  char m_text[CMP_ERROR_TEXT_SIZE] = "";
};

TEST_P(CMPClientTest, SignedReplyOfTheHeldServerIsTakenWithItsData) {
  CMPBytes data;
  ASSERT_EQ(Run(1, 1, &data), 0u) << m_text;
  EXPECT_EQ(data, CMPBytes(8, 0x07));
  ASSERT_EQ(m_server->Requests().size(), 1u);
  const CMPTestRequest request = m_server->Requests()[0];
  EXPECT_EQ(request.level, 0);
  EXPECT_EQ(request.type, kType);
  EXPECT_EQ(request.second, 0u);
  EXPECT_EQ(request.data, CMPBytes(8, 0x01));
  EXPECT_STREQ(m_text, "");
}

TEST_P(CMPClientTest, PlainReplyToAnOperationOfSignedRepliesIsRefused) {
  Answer(0);
  EXPECT_EQ(Run(1, 1), OV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(Contains(m_text, Text1251("Відповідь від CMP-сервера ЦСК не захищена"))) << m_text;
  // The same reply where a plain one is allowed.
  CMPBytes data;
  EXPECT_EQ(Run(0, 1, &data), 0u) << m_text;
  EXPECT_EQ(data, CMPBytes(8, 0x07));
  // A signed reply where only a plain one is allowed.
  Answer(1);
  EXPECT_EQ(Run(0, 0), OV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(Contains(m_text, Text1251("Відповідь від CMP-сервера ЦСК підписана"))) << m_text;
}

TEST_P(CMPClientTest, ReplyOfEightBytesGivesEmptyData) {
  for (int level : {0, 1}) {
    Answer(level, 1, CMPBytes());
    CMPBytes data(3, 0xEE);
    ASSERT_EQ(Run(0, 1, &data), 0u) << level << ": " << m_text;
    EXPECT_TRUE(data.empty()) << level;
  }
}

// Each status but 1 fails unless the caller takes it, with the status's
// text after the common line.
TEST_P(CMPClientTest, StatusesFailWithTheirTexts) {
  struct Row {
    uint32_t status;
    DWORD code;
    const char* text;
  } rows[] = {
      {2, 33, "Виникла помилка при розборі запиту"},
      {3, 33, "Сертифікат заявника не знайдений"},
      {4, 33, "Сертифікат заявника не чинний або пошкоджений"},
      {5, 33, "Відкриті ключі у запиті не є унікальними"},
      {6, 33, "Виникла помилка при роботі з БД"},
      {7, 33, "Виникла помилка при обробці запиту"},
      {8, 65534, "Запит не може бути оброблений"},
      {9, 51, "Сертифікат, який зазначений у запиті, не знайдений"},
      {10, 33, "Сертифікат, який зазначений у запиті, не дійсний або його статус не може бути змінений"},
      {11, 33, "Користувача не знайдено"},
      {12, 33, "Користувач вже зареєстрований"},
      {13, 33, "Запит на формування сертифіката прийнято на обробку"},
      {14, 33, "Результат формування сертифіката не знайдено"},
      {15, 33, "Невизначений"},
      {0, 33, "Невизначений"},
  };
  for (const Row& row : rows) {
    m_server->SetFault(CMPTestFault::Status, row.status);
    EXPECT_EQ(Run(1, 1), row.code) << row.status;
    const std::string expected =
        Text1251("Результат обробки запиту CMP-сервером ЦСК") + ":\n" + Text1251(row.text);
    EXPECT_EQ(std::string(m_text).rfind(expected, 0), 0u) << row.status << ": " << m_text;
    DWORD dwStatus = 0;
    EXPECT_EQ(Run(1, 1, nullptr, TRUE, &dwStatus), 0u) << row.status;
    EXPECT_EQ(dwStatus, row.status);
  }
}

// What the server may get wrong, each refused with its code and text.
TEST_P(CMPClientTest, BadAnswersAreRefused) {
  struct Row {
    CMPTestFault fault;
    DWORD lowest, highest, code;
    const char* text;
  } rows[] = {
      {CMPTestFault::ShortReply, 0, 1, 33, "Виникла помилка при розборі відповіді від CMP-сервера ЦСК"},
      {CMPTestFault::ShortReply, 1, 1, 65534, "Відповідь від CMP-сервера ЦСК не захищена"},
      {CMPTestFault::NotCMS, 0, 1, 33, "Виникла помилка при розборі відповіді від CMP-сервера ЦСК"},
      {CMPTestFault::EmptyBody, 0, 1, 33, "Виникла помилка при розборі відповіді від CMP-сервера ЦСК"},
      {CMPTestFault::WrongType, 1, 1, 33, "Невірний тип відповіді від CMP-сервера ЦСК"},
      {CMPTestFault::Unsigned, 1, 1, 65534, "Відповідь від CMP-сервера ЦСК не захищена"},
      // Another authority's server of the same names, not in the store.
      {CMPTestFault::OtherKey, 1, 1, 51,
       "Виникла помилка при пошуку та визначенні статусу сертифіката CMP-сервера ЦСК"},
      {CMPTestFault::DropConnection, 0, 1, 5, "Виникла помилка при обміні даними з CMP-сервером ЦСК"},
      {CMPTestFault::HTTPError, 0, 1, 5, "Виникла помилка при обміні даними з CMP-сервером ЦСК"},
  };
  for (const Row& row : rows) {
    m_server->SetFault(row.fault, 1, 1);
    EXPECT_EQ(Run(row.lowest, row.highest), row.code) << (int)row.fault << ": " << m_text;
    EXPECT_TRUE(Contains(m_text, Text1251(row.text))) << (int)row.fault << ": " << m_text;
  }
  // And the next proper answer is taken again.
  EXPECT_EQ(Run(1, 1), 0u) << m_text;
}

// A reply signed by a subscriber of the server's own authority, valid and
// held: no CMP server's certificate, so it does not speak for the server.
TEST_P(CMPClientTest, ReplyOfASubscriberIsRefused) {
  const CMPBytes& subscriber = m_authority->SubscriberCertificate();
  Blob b = {subscriber.size(), const_cast<BYTE*>(subscriber.data())};
  ASSERT_EQ(StoreSaveCertificate(&b), 0u);
  m_server->SetFault(CMPTestFault::SubscriberKey, 1, 1);
  EXPECT_EQ(Run(1, 1), OV_ERROR_BAD_CERTIFICATE);
  EXPECT_TRUE(Contains(m_text, Text1251("Виникла помилка при пошуку та визначенні статусу сертифіката CMP-сервера ЦСК")))
      << m_text;
  EXPECT_EQ(Run(1, 1), 0u) << m_text;
}

TEST_P(CMPClientTest, OfflineModeSendsNothing) {
  SetOffline(1);
  EXPECT_EQ(Run(0, 1), OV_ERROR_OFFLINE_MODE);
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);
}

TEST_P(CMPClientTest, ExchangeHandsOutTheAnswerAndFailsWithoutAServer) {
  const CMPBytes request = ovtest::CMPTestServer::DataContentInfo(ovtest::CMPTestServer::Message(kType, 0, {}));
  BYTE* pReply = nullptr;
  ULONGLONG qwReply = 0;
  ASSERT_EQ(CMPExchange("127.0.0.1", m_server->Port().c_str(), request.data(), request.size(), &pReply, &qwReply), 0u);
  ASSERT_NE(pReply, nullptr);
  Blob reply = {qwReply, pReply};
  DWORD dwType = 0;
  Blob data = {0, nullptr};
  EXPECT_EQ(ProcessCMPReplyChecked(nullptr, nullptr, &reply, 1, 1, &dwType, nullptr, &data, TRUE, nullptr, m_text),
            0u)
      << m_text;
  EXPECT_EQ(dwType, kType);
  EXPECT_EQ(data.length, 8u);
  ThePKIFormats()->FreeBlob(&data);
  ThePKIFormats()->FreeBlob(&reply);

  // A port nobody listens on: the facade's failure, nothing handed out.
  std::string port;
  {
    ovtest::CMPTestServer gone(nullptr);
    port = gone.Port();
  }
  EXPECT_EQ(CMPExchange("127.0.0.1", port.c_str(), request.data(), request.size(), &pReply, &qwReply), 5u);
  EXPECT_EQ(pReply, nullptr);
  EXPECT_EQ(qwReply, 0u);
}

// Without the settings' server the operator chooses the server's
// certificate once; its DNS name and port 80 then stay in the cache.
TEST_P(CMPClientTest, ServerAddressFromSettingsOrAChosenCertificate) {
  SetUse(0);
  char szAddress[CMP_ADDRESS_SIZE] = "x", szPort[CMP_PORT_SIZE] = "x";
  SetCertificateDialogs(FALSE);
  EXPECT_EQ(GetCMPServerAddress(szAddress, szPort, nullptr, m_text, FALSE, 0, FALSE), OV_ERROR_NO_OPERATOR_DIALOG);
  EXPECT_EQ(Run(0, 1), OV_ERROR_NO_OPERATOR_DIALOG);
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);

  ovtest::ScriptedDialogs dialogs(m_files);
  ASSERT_EQ(LoadGUI(), 0u);
  ovtest::ScriptedDialogs::Answer(
      ("ShowCertificateListDialog = 1 selected=" + m_files.Path("server.cer")).c_str());
  EXPECT_EQ(GetCMPServerAddress(szAddress, szPort, nullptr, m_text, TRUE, 0, TRUE), OV_ERROR_NO_OPERATOR_DIALOG)
      << "a silent call asks nobody";
  ASSERT_EQ(GetCMPServerAddress(szAddress, szPort, nullptr, m_text, FALSE, 0, TRUE), 0u) << m_text;
  EXPECT_STREQ(szAddress, "localhost");
  EXPECT_STREQ(szPort, "80");
  EXPECT_EQ(dialogs.Log("ShowCertificateListDialog").size(), 1u);
  ovtest::ScriptedDialogs::Answer(nullptr);
  szAddress[0] = szPort[0] = 0;
  EXPECT_EQ(GetCMPServerAddress(szAddress, szPort, nullptr, m_text, TRUE, 0, FALSE), 0u);
  EXPECT_STREQ(szAddress, "localhost");
  EXPECT_STREQ(szPort, "80");
  EXPECT_TRUE(dialogs.Log("ShowCertificateListDialog").empty()) << "asked once only";

  // A refusal is no failure to report.
  SetUse(0);
  m_text[0] = 0;
  EXPECT_EQ(GetCMPServerAddress(szAddress, szPort, nullptr, m_text, FALSE, 0, TRUE), OV_ERROR_CANCELED);
  EXPECT_STREQ(m_text, "");
  UnloadGUI();
}

// An own certificate of the test authority for a new openssl key, naming
// the test server as its CA-issuers access point; empty for national keys.
CMPBytes OwnCertificate(const ovtest::TempFolder& folder, ovtest::CMPTestAuthority* pAuthority,
                        const std::string& port, const char* pszName) {
  if (pAuthority->Kind() == CMPTestKeyKind::National)
    return {};
  const std::string options = pAuthority->Kind() == CMPTestKeyKind::RSA ? "-newkey rsa:2048"
                                                                         : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
  if (!folder.Run("openssl req -new " + options + " -nodes -keyout " + pszName + ".key -subj /CN=" + pszName +
                  " -outform DER -out " + pszName + ".csr 2>/dev/null && openssl pkcs8 -topk8 -nocrypt -in " +
                  pszName + ".key -outform DER -out " + pszName + ".p8"))
    return {};
  pAuthority->SetCAIssuersURL("http://127.0.0.1:" + port + "/ca-issuers.cer");
  return pAuthority->Issue(folder.Read(std::string(pszName) + ".csr"), pszName);
}

IPKICertificate* Decoded(const CMPBytes& der) {
  Blob b = {der.size(), const_cast<BYTE*>(der.data())};
  IPKICertificate* p = nullptr;
  return ThePKIFormats()->DecodeCertificate(&b, &p) ? p : nullptr;
}

// A signed request of an RSA subscriber, answered enveloped for it: opened
// with its key, signed by the held server, whose certificate is handed out.
TEST_P(CMPClientTest, EnvelopedReplyIsOpenedWithTheOwnKey) {
  if (GetParam() != CMPTestKeyKind::RSA)
    GTEST_SKIP() << "the own key is an openssl one; national envelopes are opened in the account's tests";
  const CMPBytes certificate = OwnCertificate(m_files, m_authority.get(), m_server->Port(), "user");
  ASSERT_FALSE(certificate.empty());
  const CMPBytes pkcs8 = m_files.Read("user.p8");
  Blob keyBlob = {pkcs8.size(), const_cast<BYTE*>(pkcs8.data())};
  PKIRef<IPKIPrivateKey> key;
  ASSERT_EQ(ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                                key.outVoid()),
            0u);
  ASSERT_EQ(key->LoadPrivateKeyInfo(&keyBlob), 0u);
  PKIRef<IPKICertificate> own(Decoded(certificate));
  ASSERT_TRUE(own);
  // The signed request carries no certificate: the server knows the user.
  m_server->AddCertificate(certificate);
  Answer(2);

  CMPFrame frame;
  frame.bSilent = TRUE;
  frame.pszErrorText = m_text;
  CMPRequest request;
  request.dwType = kType;
  request.dwProtection = CMP_LEVEL_SIGNED | CMP_PROTECTION_RSA_ECDSA;
  request.pKey = key.get();
  request.pCertificate = own.get();
  CMPReplyRules rules;
  rules.dwLowestLevel = 1;
  rules.dwHighestLevel = 2;
  rules.bServerCertificate = TRUE;
  CMPReply reply;
  ASSERT_EQ(RunCMPOperation(frame, request, rules, &reply), 0u) << m_text;
  EXPECT_EQ(CMPBytes(reply.data.data, reply.data.data + reply.data.length), CMPBytes(8, 0x07));
  ASSERT_NE(reply.pServerCertificate, nullptr);
  Blob encoded = {0, nullptr};
  ASSERT_EQ(reply.pServerCertificate->Encode(&encoded), 0u);
  EXPECT_EQ(CMPBytes(encoded.data, encoded.data + encoded.length), m_authority->ServerCertificate());
  ThePKIFormats()->FreeBlob(&encoded);
  FreeCMPReply(&reply);
  ASSERT_EQ(m_server->Requests().size(), 1u);
  EXPECT_EQ(m_server->Requests()[0].level, 1);
  EXPECT_EQ(m_server->Requests()[0].signerCertificate, certificate);

  // Where only signed replies are taken, the envelope is refused.
  rules.dwHighestLevel = 1;
  EXPECT_EQ(RunCMPOperation(frame, request, rules, &reply), OV_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(Contains(m_text, Text1251("Відповідь від CMP-сервера ЦСК зашифрована"))) << m_text;
}

// The server certificate named by the own certificate's access point, for
// signing and key agreement (or key encipherment), is taken after one
// search; one of an authority the store lacks is not.
TEST_P(CMPClientTest, ServerCertificateByTheAccessPoint) {
  const CMPBytes own = OwnCertificate(m_files, m_authority.get(), m_server->Port(), "own");
  if (GetParam() == CMPTestKeyKind::National)
    GTEST_SKIP() << "the own certificate is made from an openssl request";
  ASSERT_FALSE(own.empty());
  const CMPBytes served = m_authority->ServerCertificate();
  m_server->SetRawHandler([served](const std::string& path, const CMPBytes&) {
    return path == "/ca-issuers.cer" ? served : CMPBytes();
  });
  PKIRef<IPKICertificate> ownCertificate(Decoded(own));
  ASSERT_TRUE(ownCertificate);
  PKIRef<IPKICertificate> found;
  ASSERT_EQ(FindCMPServerCertificateByAIA(ownCertificate.get(), found.out(), nullptr), 0u);
  ASSERT_TRUE(found);
  Blob encoded = {0, nullptr};
  ASSERT_EQ(found->Encode(&encoded), 0u);
  EXPECT_EQ(CMPBytes(encoded.data, encoded.data + encoded.length), served);
  ThePKIFormats()->FreeBlob(&encoded);

  // The address follows the certificate found, whatever the settings say.
  char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "", szEMail[CMP_EMAIL_SIZE] = "x";
  ASSERT_EQ(LoadCMPServerCertificate(ownCertificate.get(), nullptr, szAddress, szPort, szEMail, TRUE, TRUE, nullptr,
                                     m_text),
            0u)
      << m_text;
  EXPECT_STREQ(szAddress, "localhost");
  EXPECT_STREQ(szPort, "80");
  EXPECT_STREQ(szEMail, "");

  // A served certificate of an authority the store does not hold is not
  // taken.
  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(GetParam(), ThePKIFormats(), "stranger");
  ASSERT_TRUE(stranger);
  const CMPBytes foreign = stranger->ServerCertificate();
  m_server->SetRawHandler([foreign](const std::string&, const CMPBytes&) { return foreign; });
  found.Reset();
  EXPECT_NE(FindCMPServerCertificateByAIA(ownCertificate.get(), found.out(), nullptr), 0u);
  EXPECT_FALSE(found);
}

TEST_P(CMPClientTest, ServerFromItsCertificateOrTheSettings) {
  std::unique_ptr<ovtest::CMPTestAuthority> twoNames =
      ovtest::CMPTestAuthority::Make(GetParam(), ThePKIFormats(), "cmp.test,DNS:cmp2.test");
  if (GetParam() == CMPTestKeyKind::National)
    GTEST_SKIP() << "a national certificate names one server here";
  ASSERT_TRUE(twoNames);
  PKIRef<IPKICertificate> server(Decoded(twoNames->ServerCertificate()));
  ASSERT_TRUE(server);
  char szAddress[CMP_ADDRESS_SIZE] = "", szPort[CMP_PORT_SIZE] = "";
  ASSERT_EQ(DetermineCMPServer(nullptr, server.get(), szAddress, szPort, nullptr, TRUE, TRUE, nullptr, m_text, FALSE),
            0u);
  EXPECT_STREQ(szAddress, "cmp.test;cmp2.test");
  EXPECT_STREQ(szPort, "80");

  // No certificate: the settings, or 4 without them.
  ASSERT_EQ(DetermineCMPServer(nullptr, nullptr, szAddress, szPort, nullptr, TRUE, TRUE, nullptr, m_text, FALSE), 0u);
  EXPECT_STREQ(szAddress, "127.0.0.1");
  EXPECT_EQ(std::string(szPort), m_server->Port());
  SetUse(0);
  SetCertificateDialogs(FALSE);
  EXPECT_EQ(DetermineCMPServer(nullptr, nullptr, szAddress, szPort, nullptr, FALSE, TRUE, nullptr, m_text, FALSE),
            OV_ERROR_READ_SETTINGS);
  EXPECT_TRUE(Contains(m_text, Text1251("Виникла помилка при визначенні параметрів CMP-сервера"))) << m_text;
}

// What the server left in a folder enters the store only when it chains to
// an authority the store holds; the folder is emptied either way.
TEST_P(CMPClientTest, DownloadedCertificatesAreImportedOnlyWhenTheyChain) {
  const CMPBytes issued = OwnCertificate(m_files, m_authority.get(), m_server->Port(), "issued");
  if (GetParam() == CMPTestKeyKind::National)
    GTEST_SKIP() << "the certificate is made from an openssl request";
  ASSERT_FALSE(issued.empty());
  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(GetParam(), ThePKIFormats(), "stranger");
  ASSERT_TRUE(stranger);
  auto held = [](const CMPBytes& der) {
    PKIRef<IPKICertificate> c(Decoded(der));
    char issuer[2048] = "";
    BYTE serial[20] = {};
    EXPECT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(c.get(), issuer, serial, nullptr));
    IPKICertificate* p = nullptr;
    const bool found = GetCertificateByIssuerAndSerial(issuer, serial, &p) == 0;
    if (p != nullptr)
      p->Release();
    return found;
  };
  const std::string folder = m_files.Path("download");
  ASSERT_TRUE(m_files.Run("mkdir -p download"));

  // A foreign root with its server: they vouch only for each other.
  m_files.Write("download/root.cer", stranger->CACertificate());
  m_files.Write("download/server.cer", stranger->ServerCertificate());
  EXPECT_EQ(ImportCertificatesFromDirectory(folder.c_str(), TRUE, nullptr, m_text), OV_ERROR_CERTIFICATE_NOT_FOUND);
  EXPECT_TRUE(Contains(m_text, Text1251("Виникла помилка при перевірці завантажених сертифікатів"))) << m_text;
  EXPECT_FALSE(held(stranger->CACertificate()));
  EXPECT_FALSE(held(stranger->ServerCertificate()));
  EXPECT_TRUE(m_files.Run("test -z \"$(ls download)\""));

  // A certificate of the held authority, with the authority as the server
  // sends it.
  m_files.Write("download/ca.cer", m_authority->CACertificate());
  m_files.Write("download/issued.cer", issued);
  ASSERT_EQ(ImportCertificatesFromDirectory(folder.c_str(), TRUE, nullptr, m_text), 0u) << m_text;
  EXPECT_TRUE(held(issued));
  EXPECT_TRUE(m_files.Run("test -z \"$(ls download)\""));
}

// The CRLs of the store verify with their issuers; one of an authority of
// the same name but another key does not.
TEST_P(CMPClientTest, StoredCRLsAreCheckedWithTheirIssuers) {
  const CMPBytes crl = m_authority->CRL();
  ASSERT_FALSE(crl.empty());
  Blob b = {crl.size(), const_cast<BYTE*>(crl.data())};
  ASSERT_EQ(StoreSaveCRL(&b, TRUE), 0u);
  EXPECT_EQ(CheckStoreCRLs(TheStoreCRLs()), 0u);

  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(GetParam(), ThePKIFormats(), "stranger");
  ASSERT_TRUE(stranger);
  const CMPBytes foreign = stranger->CRL();
  ASSERT_FALSE(foreign.empty());
  Blob f = {foreign.size(), const_cast<BYTE*>(foreign.data())};
  ASSERT_EQ(StoreSaveCRL(&f, TRUE), 0u);
  // No issuer of its key (51), or the one of its name does not verify it
  // (54).
  const DWORD r = CheckStoreCRLs(TheStoreCRLs());
  EXPECT_TRUE(r == OV_ERROR_CERTIFICATE_NOT_FOUND || r == OV_ERROR_BAD_CRL) << r;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CMPClientTest, 
                         ::testing::Values(CMPTestKeyKind::National, CMPTestKeyKind::RSA, CMPTestKeyKind::ECDSA),
                         [](const ::testing::TestParamInfo<CMPTestKeyKind>& info) {
                           return info.param == CMPTestKeyKind::National ? std::string("National")
                                  : info.param == CMPTestKeyKind::RSA    ? std::string("RSA")
                                                                         : std::string("ECDSA");
                         });

}  // namespace
