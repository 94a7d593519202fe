// ov: own unit (file-local names shared with other files)
// The operator's account at the CMP server against the test CMP server on
// 127.0.0.1: revocation and hold of the own certificates (then the
// certificate checked against the authority's new CRL, made by openssl),
// the protection a reply must have, the database version a server gives,
// payment information, the registration data read and changed, and the
// remote signing server's registration token, signed or, for national keys,
// enveloped for the server with replies enveloped for the operator. The
// current key is a fixture user's (or a new subscriber of the server's
// authority), national, RSA or ECDSA; the server's authority is of its
// kind. They sit with the key tests, which read the shared fixture keys.

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "ScriptedDialogs.h"
#include "certificates/CertificateStatusCache.h"
#include "certificates/cmp/CMPRegistration.h"
#include "certificates/cmp/CMPStatusChange.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/messages/OrvelParamsLayout.h"
#include "formats/messages/OwnRecords.h"
#include "frame/FrameText.h"
#include "frame/GUILibrary.h"
#include "frame/LibraryState.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/testing/CMPTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"

namespace {

using ovtest::CMPBytes;
using ovtest::CMPTestFault;
using ovtest::CMPTestKeyKind;
using ovtest::CMPTestReply;
using ovtest::CMPTestRequest;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

CMPBytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
uint32_t AtU32(const CMPBytes& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                  uint32_t(b[at + 3]) << 24
                            : 0xDEADBEEF;
}

struct KeyCase {
  const char* name;
  FixtureUser user;
  CMPTestKeyKind kind;
  // The DNS name of the server's certificate.
  const char* dns = "cmp.test";
};

class CMPAccount : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_library.Start(&why, true, false, true)) {
      if (why == "no real algobase")
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_TRUE(keytest::StartTrustedCMPServer(GetParam().kind, GetParam().dns, &m_authority, &m_server, &why))
        << why;
    ASSERT_EQ(m_library.ReadKey(GetParam().user, FixtureContainer::PFX), 0u);
    m_own = SigningFixtures::Read(m_library.Fixtures().Certificate(GetParam().user));
    // The authority's database knows the operator's certificates: the
    // national operator's key-agreement certificate is the one its
    // enveloped replies are for.
    m_server->AddCertificate(m_own);
    if (IsNational())
      m_server->AddCertificate(SigningFixtures::Read(m_library.Fixtures().AgreementCertificate(GetParam().user)));
    AnswerDatabaseVersion(2);
  }
  void TearDown() override {
    m_server.reset();
    m_authority.reset();
    m_library.Stop();
  }

  // The database version request answered unprotected with a version.
  void AnswerDatabaseVersion(uint32_t version) {
    m_server->SetHandler(CMP_TYPE_DATABASE_VERSION, [version](const CMPTestRequest&) {
      return CMPTestReply{CMP_TYPE_DATABASE_VERSION, 1, U32(version), 0};
    });
  }
  // A handler that answers a type with status 1, signed, and no data.
  void AnswerProcessed(uint32_t type) {
    m_server->SetHandler(type, [type](const CMPTestRequest&) { return CMPTestReply{type, 1, {}, 1}; });
  }
  // The requests of a type that came in.
  std::vector<CMPTestRequest> RequestsOf(uint32_t type) const {
    std::vector<CMPTestRequest> found;
    for (const CMPTestRequest& r : m_server->Requests())
      if (r.type == type)
        found.push_back(r);
    return found;
  }
  bool IsNational() const { return GetParam().kind == CMPTestKeyKind::National; }
  const char* Port() const { return m_server->Port().c_str(); }
  // The server's certificate as the library decodes it (the caller releases
  // it).
  IPKICertificate* ServerCertificate() const {
    const CMPBytes& der = m_authority->ServerCertificate();
    Blob b = {der.size(), const_cast<BYTE*>(der.data())};
    IPKICertificate* p = nullptr;
    return ThePKIFormats()->DecodeCertificate(&b, &p) ? p : nullptr;
  }

  keytest::FixtureLibrary m_library;
  std::unique_ptr<ovtest::CMPTestAuthority> m_authority;
  std::unique_ptr<ovtest::CMPTestServer> m_server;
  CMPBytes m_own;
};

// The fixture authority of an openssl user revokes the certificate and
// publishes its CRL, as the CA does after the CMP server took the request.
CMPBytes RevokedByOpenSSL(const keytest::FixtureLibrary& library, FixtureUser user) {
  const ovtest::TempFolder& dir = library.Folder();
  const std::string pem = library.Fixtures().AuthorityPem(user);
  const std::string prefix = pem.substr(0, pem.size() - strlen("-ca.pem"));
  const std::string base = prefix.substr(prefix.rfind('/') + 1);
  if (!dir.Run("mkdir -p ca && cp '" + prefix + "'-* ca/ && chmod -R u+w ca && cd ca && openssl ca -config " + base +
               "-ca.cnf -revoke '" + library.Fixtures().CertificatePem(user) +
               "' -crl_reason keyCompromise -batch 2>/dev/null && openssl ca -config " + base +
               "-ca.cnf -gencrl -out new.pem -batch 2>/dev/null && openssl crl -in new.pem -outform DER -out "
               "new.crl"))
    return {};
  return dir.Read("ca/new.crl");
}

TEST_P(CMPAccount, RevocationIsSignedByTheKeyAndTheCertificateIsThenRevoked) {
  AnswerProcessed(CMP_TYPE_STATUS_CHANGE);
  // Reason index 2 goes out as reason 6.
  ASSERT_EQ(OVChangeOwnCertificatesStatus(1, 2), 0u);
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_STATUS_CHANGE);
  ASSERT_EQ(sent.size(), 1u);
  // No CMP-server certificate is named by the own certificate: signed only.
  EXPECT_EQ(sent[0].level, 1);
  EXPECT_EQ(sent[0].signerCertificate, m_own);
  // A database of version 2 takes the key form of the search record.
  ASSERT_TRUE(sent[0].data.size() == 112 || sent[0].data.size() == 144) << sent[0].data.size();
  const size_t tail = sent[0].data.size() - 12;
  EXPECT_GE(AtU32(sent[0].data, 0), 1u);
  EXPECT_EQ(AtU32(sent[0].data, tail), uint32_t(CMP_STATUS_REVOKE));
  EXPECT_EQ(AtU32(sent[0].data, tail + 4), 6u);

  if (IsNational())
    return;  // the national fixture authority has no openssl CA
  const CMPBytes crl = RevokedByOpenSSL(m_library, GetParam().user);
  ASSERT_FALSE(crl.empty());
  ASSERT_EQ(OVSaveCRL(TRUE, crl.data(), DWORD(crl.size())), 0u);
  // The status the key's reading found is neither cached nor marked in the
  // store any more.
  ASSERT_EQ(OVInitializeCertificateStatusCache(16, 3600), 0u);
  ASSERT_EQ(FileStoreRefresh(TRUE), 0u);
  EXPECT_EQ(OVCheckCertificate(m_own.data(), DWORD(m_own.size())), OV_ERROR_CERTIFICATE_REVOKED_CRL);
}

TEST_P(CMPAccount, HoldTakesReasonOneAndRefusedArgumentsReachNoServer) {
  AnswerProcessed(CMP_TYPE_STATUS_CHANGE);
  ASSERT_EQ(OVChangeOwnCertificatesStatus(2, 0), 0u);
  std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_STATUS_CHANGE);
  ASSERT_EQ(sent.size(), 1u);
  const size_t tail = sent[0].data.size() - 12;
  EXPECT_EQ(AtU32(sent[0].data, tail), uint32_t(CMP_STATUS_HOLD));
  EXPECT_EQ(AtU32(sent[0].data, tail + 4), 1u);

  const int before = m_server->HTTPRequestCount();
  struct Row {
    DWORD kind, index;
  } rows[] = {{2, 1}, {1, 3}, {0, 0}, {3, 0}};
  for (const Row& row : rows)
    EXPECT_EQ(OVChangeOwnCertificatesStatus(row.kind, row.index), OV_ERROR_BAD_PARAMETER) << row.kind << row.index;
  // A hold with any reason but 1 is refused before the server is asked.
  char szError[CMP_ERROR_TEXT_SIZE] = "";
  EXPECT_EQ(ChangeOwnCertificatesStatus(GetCurrentPrivateKey(), GetOwnCertificate(), CMP_STATUS_HOLD, 0, nullptr,
                                        szError),
            OV_ERROR_BAD_PARAMETER);
  EXPECT_NE(strstr(szError, OV_TEXT("Виникла помилка при формуванні запиту на зміну статусу сертифіката")), nullptr);
  EXPECT_EQ(m_server->HTTPRequestCount(), before);
}

TEST_P(CMPAccount, StatusChangeReplyMustBeSignedByTheServerAndEchoTheType) {
  struct Row {
    const char* what;
    CMPTestReply reply;
    DWORD result;
  } rows[] = {
      {"signed by the server", {CMP_TYPE_STATUS_CHANGE, 1, {}, 1}, 0},
      {"not protected", {CMP_TYPE_STATUS_CHANGE, 1, {}, 0}, OV_ERROR_NOT_SUPPORTED},
      {"another type", {CMP_TYPE_STATUS_CHANGE + 1, 1, {}, 1}, OV_ERROR_DATA_FORMAT},
      {"status 9", {CMP_TYPE_STATUS_CHANGE, 9, {}, 1}, OV_ERROR_CERTIFICATE_NOT_FOUND},
      {"status 8", {CMP_TYPE_STATUS_CHANGE, 8, {}, 1}, OV_ERROR_NOT_SUPPORTED},
      {"status 10", {CMP_TYPE_STATUS_CHANGE, 10, {}, 1}, OV_ERROR_DATA_FORMAT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m_server->SetHandler(CMP_TYPE_STATUS_CHANGE, [&row](const CMPTestRequest&) { return row.reply; });
    EXPECT_EQ(OVChangeOwnCertificatesStatus(1, 0), row.result);
  }
  // A reply signed by a key the library does not hold is refused; so is
  // the database version signed by it, which leaves the older request form.
  AnswerProcessed(CMP_TYPE_STATUS_CHANGE);
  m_server->SetFault(CMPTestFault::OtherKey, 1, 2);
  EXPECT_NE(OVChangeOwnCertificatesStatus(1, 0), 0u);
}

TEST_P(CMPAccount, PaymentGoesAsATaggedRecordSignedByTheKey) {
  AnswerProcessed(CMP_TYPE_PAYMENT);
  const BYTE identifier[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const BYTE data[] = {'s', 'u', 'm', '=', '1', '0'};
  ASSERT_EQ(OVAddPayment(3, identifier, "order 17", 1000, data, sizeof data), 0u);
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_PAYMENT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].level, 1);
  EXPECT_EQ(sent[0].signerCertificate, m_own);
  ovrec::RecordFields fields;
  ASSERT_TRUE(ovrec::ReadRecord(ovrec::RecordKind::Tagged, sent[0].data.data(), sent[0].data.size(), &fields));
  EXPECT_EQ(fields.words[0], 3u);
  EXPECT_EQ(fields.words[1], 1000u);
  EXPECT_EQ(memcmp(fields.identifier, identifier, 16), 0);
  EXPECT_EQ(std::string((const char*)fields.name.data, fields.name.length), "order 17");
  EXPECT_EQ(CMPBytes(fields.data[0].data, fields.data[0].data + fields.data[0].length), CMPBytes(data, data + 6));

  // A status but 1 fails the payment.
  m_server->SetFault(CMPTestFault::Status, 7, 1);
  EXPECT_EQ(OVAddPayment(3, nullptr, nullptr, 0, nullptr, 0), OV_ERROR_DATA_FORMAT);
}

// With the server's certificate known the request goes enveloped for it and
// the reply comes enveloped for the operator; one the operator cannot open,
// or whose envelope was changed, leaves no token. Envelopes are made by
// national key agreement only: RSA and ECDSA operators send nothing.
TEST_P(CMPAccount, RegistrationTokenEnvelopedBothWays) {
  const CMPBytes record = {1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 5, 0, 0, 0, 't', 'o', 'k', 'e', 'n'};
  m_server->SetHandler(CMP_TYPE_REGISTRATION_TOKEN, [&record](const CMPTestRequest& request) {
    // A readable request is no request of this kind.
    return CMPTestReply{CMP_TYPE_REGISTRATION_TOKEN, request.level == 2 ? 1u : 7u, record, 2};
  });
  PKIRef<IPKICertificate> server(ServerCertificate());
  ASSERT_TRUE(server);
  char* pszToken = nullptr;
  char szError[CMP_ERROR_TEXT_SIZE] = "";
  if (!IsNational()) {
    EXPECT_EQ(GetRemsigRegistrationToken(GetCurrentPrivateKey(), GetOwnCertificate(), server.get(), "127.0.0.1",
                                         Port(), 7, "client-1", &pszToken, TRUE, nullptr, szError),
              OV_ERROR_DATA_FORMAT);
    EXPECT_EQ(pszToken, nullptr);
    EXPECT_EQ(m_server->HTTPRequestCount(), 0);
    return;
  }
  ASSERT_EQ(GetRemsigRegistrationToken(GetCurrentPrivateKey(), GetOwnCertificate(), server.get(), "127.0.0.1", Port(),
                                       7, "client-1", &pszToken, TRUE, nullptr, szError),
            0u)
      << szError;
  ASSERT_NE(pszToken, nullptr);
  EXPECT_STREQ(pszToken, "token");
  ThePKIFormats()->FreeMemory(pszToken);
  pszToken = nullptr;
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_REGISTRATION_TOKEN);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].level, 2);
  EXPECT_EQ(sent[0].signerCertificate, m_own);
  EXPECT_EQ(std::string((const char*)sent[0].data.data() + 4), "client-1");
  EXPECT_EQ(AtU32(sent[0].data, 69), 7u);

  struct Row {
    CMPTestFault fault;
    const char* text;
  } rows[] = {
      {CMPTestFault::OtherRecipient, "Виникла помилка при розборі відповіді від CMP-сервера ЦСК"},
      {CMPTestFault::TamperedEnvelope, "Виникла помилка при відкритті відповіді від CMP-сервера ЦСК"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.fault));
    m_server->SetFault(row.fault, 1, 1);
    EXPECT_EQ(GetRemsigRegistrationToken(GetCurrentPrivateKey(), GetOwnCertificate(), server.get(), "127.0.0.1",
                                         Port(), 7, "client-1", &pszToken, TRUE, nullptr, szError),
              OV_ERROR_DATA_FORMAT);
    EXPECT_NE(strstr(szError, ToCodePage1251(row.text).c_str()), nullptr) << szError;
    EXPECT_EQ(pszToken, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, CMPAccount,
                         ::testing::Values(KeyCase{"National", FixtureUser::NationalM257, CMPTestKeyKind::National},
                                           KeyCase{"RSA", FixtureUser::RSA, CMPTestKeyKind::RSA},
                                           KeyCase{"ECDSA", FixtureUser::ECDSA, CMPTestKeyKind::ECDSA}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// The questions whose signing does not differ by key, asked with the
// national key.
class CMPAccountNational : public CMPAccount {};

TEST_P(CMPAccountNational, DatabaseVersionOfEachAnswer) {
  struct Row {
    const char* what;
    uint32_t status;
    CMPBytes data;
    DWORD kind;
    DWORD result;
    DWORD version;
  } rows[] = {
      {"version 5", 1, U32(5), 3, 0, 5},
      {"an old server, registration data", 2, {}, 1, 0, 3},
      {"an old server, requests", 2, {}, 3, 0, 0},
      {"an old server, kind 10", 2, {}, 10, 0, 1},
      {"an old server, another kind", 2, {}, 7, OV_ERROR_NOT_SUPPORTED, 0},
      {"eight bytes", 1, CMPBytes(8, 1), 3, OV_ERROR_DATA_FORMAT, 0},
      {"no data", 1, {}, 3, OV_ERROR_DATA_FORMAT, 0},
      {"a database error", 6, {}, 3, OV_ERROR_DATA_FORMAT, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m_server->SetHandler(CMP_TYPE_DATABASE_VERSION, [&row](const CMPTestRequest&) {
      return CMPTestReply{CMP_TYPE_DATABASE_VERSION, row.status, row.data, 0};
    });
    DWORD dwVersion = 99;
    char szError[CMP_ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(GetCADatabaseVersion("127.0.0.1", Port(), row.kind, &dwVersion, TRUE, nullptr, szError), row.result);
    if (row.result == 0) {
      EXPECT_EQ(dwVersion, row.version);
    }
    if (row.data.size() == 8) {
      EXPECT_NE(strstr(szError, OV_TEXT("Невірний розмір відповіді від CMP-сервера ЦСК")), nullptr) << szError;
    }
  }
  // The question itself: kind and a zero word, unprotected.
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_DATABASE_VERSION);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].level, 0);
  EXPECT_EQ(sent[0].data, CMPBytes({3, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_P(CMPAccountNational, RegistrationDataMustHoldItsVersionsRecord) {
  CMPBytes record(ovparams::kRecordBytes, 0);
  memcpy(record.data() + ovparams::kPhone.offset, "+380441234567", 13);
  size_t answered = 0;
  m_server->SetHandler(CMP_TYPE_READ_REGISTRATION, [&](const CMPTestRequest&) {
    return CMPTestReply{CMP_TYPE_READ_REGISTRATION, 1, CMPBytes(record.begin(), record.begin() + answered), 1};
  });
  struct Row {
    DWORD version;
    size_t answered;
    DWORD result;
  } rows[] = {{1, 1830, 0}, {1, 1829, OV_ERROR_DATA_FORMAT}, {7, 2827, 0}, {9, 2827, 0},
              {7, 2823, OV_ERROR_DATA_FORMAT}, {0, 2827, OV_ERROR_DATA_FORMAT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.version) + " " + std::to_string(row.answered));
    answered = row.answered;
    Blob data = {0, nullptr};
    ASSERT_EQ(GetOwnOrvelParams(GetCurrentPrivateKey(), GetOwnCertificate(), "127.0.0.1", Port(), row.version, &data,
                                nullptr, TRUE, nullptr, nullptr),
              row.result);
    if (row.result != 0)
      continue;
    EXPECT_EQ(data.length, row.answered);
    EXPECT_EQ(ovparams::Text(data.data, ovparams::kPhone), "+380441234567");
    ThePKIFormats()->FreeBlob(&data);
  }
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_READ_REGISTRATION);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].level, 1);
  EXPECT_EQ(sent[0].data, CMPBytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}));
}

TEST_P(CMPAccountNational, RegistrationExportsNeedTheDataReadFirst) {
  EXPECT_EQ(OVModifyOwnOrvelParams("+380", nullptr), OV_ERROR_BAD_PARAMETER);
  OVResetPrivateKey();
  OrvelParams* pParams = nullptr;
  EXPECT_EQ(OVGetOwnOrvelParams(&pParams), OV_ERROR_BAD_CERTIFICATE);
  EXPECT_EQ(pParams, nullptr);
  EXPECT_EQ(OVChangeOwnCertificatesStatus(1, 0), OV_ERROR_BAD_CERTIFICATE);
  EXPECT_EQ(OVAddPayment(1, nullptr, nullptr, 0, nullptr, 0), OV_ERROR_BAD_CERTIFICATE);
}

TEST_P(CMPAccountNational, RegistrationTokenIsTheRecordsDataAndABadIdentifierSendsNothing) {
  CMPBytes record = {1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 5, 0, 0, 0, 't', 'o', 'k', 'e', 'n'};
  m_server->SetHandler(CMP_TYPE_REGISTRATION_TOKEN, [&record](const CMPTestRequest&) {
    return CMPTestReply{CMP_TYPE_REGISTRATION_TOKEN, 1, record, 1};
  });
  char* pszToken = nullptr;
  const std::string id65(65, 'i'), id64(64, 'i');
  EXPECT_EQ(GetRemsigRegistrationToken(GetCurrentPrivateKey(), GetOwnCertificate(), nullptr, "127.0.0.1", Port(), 7,
                                       id65.c_str(), &pszToken, TRUE, nullptr, nullptr),
            OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);

  ASSERT_EQ(GetRemsigRegistrationToken(GetCurrentPrivateKey(), GetOwnCertificate(), nullptr, "127.0.0.1", Port(), 7,
                                       id64.c_str(), &pszToken, TRUE, nullptr, nullptr),
            0u);
  ASSERT_NE(pszToken, nullptr);
  EXPECT_STREQ(pszToken, "token");
  ThePKIFormats()->FreeMemory(pszToken);
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_REGISTRATION_TOKEN);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data.size(), 73u);
  EXPECT_EQ(AtU32(sent[0].data, 69), 7u);

  // The server reports that the signing server failed: the record's code.
  record[8] = 3;
  EXPECT_EQ(GetRemsigRegistrationToken(GetCurrentPrivateKey(), GetOwnCertificate(), nullptr, "127.0.0.1", Port(), 7,
                                       id64.c_str(), &pszToken, TRUE, nullptr, nullptr),
            OV_ERROR_DATA_FORMAT);
  EXPECT_EQ(pszToken, nullptr);
}

TEST_P(CMPAccountNational, IssuePermissionByTheStatusOfTheSignedReply) {
  struct Row {
    uint32_t status;
    int level;
    DWORD result;
  } rows[] = {{1, 1, 0},
              {2, 1, OV_ERROR_NOT_SUPPORTED},
              {8, 1, OV_ERROR_NOT_SUPPORTED},
              {11, 1, OV_ERROR_NOT_SUPPORTED},
              {3, 1, OV_ERROR_DATA_FORMAT},
              {1, 0, OV_ERROR_NOT_SUPPORTED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " at level " + std::to_string(row.level));
    m_server->SetHandler(CMP_TYPE_ISSUE_PERMISSION, [&row](const CMPTestRequest&) {
      return CMPTestReply{CMP_TYPE_ISSUE_PERMISSION, row.status, {}, row.level};
    });
    EXPECT_EQ(CheckCertificateIssuePermission(GetCurrentPrivateKey(), GetOwnCertificate(), "127.0.0.1", Port(), TRUE,
                                              nullptr, nullptr, FALSE),
              row.result);
  }
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_ISSUE_PERMISSION);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].level, 1);
  EXPECT_EQ(sent[0].data, U32(0));
}

TEST_P(CMPAccountNational, StoredFileOfACertificate) {
  char szFile[2048] = "";
  ASSERT_EQ(GetStoredCertificateFileName(GetOwnCertificate(), szFile), 0u);
  // The store names its files with the system's separator.
  std::string path = szFile;
  std::replace(path.begin(), path.end(), '\\', '/');
  EXPECT_EQ(SigningFixtures::Read(path), m_own) << szFile;
  // The server's authority's own certificate is held; one of another is not.
  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(CMPTestKeyKind::National, ThePKIFormats(), "stranger");
  ASSERT_TRUE(stranger);
  const CMPBytes& der = stranger->ServerCertificate();
  Blob b = {der.size(), const_cast<BYTE*>(der.data())};
  IPKICertificate* pStranger = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &pStranger));
  EXPECT_EQ(GetStoredCertificateFileName(pStranger, szFile), OV_ERROR_CERTIFICATE_NOT_FOUND);
  pStranger->Release();
}

INSTANTIATE_TEST_SUITE_P(Keys, CMPAccountNational,
                         ::testing::Values(KeyCase{"National", FixtureUser::NationalM257, CMPTestKeyKind::National}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Status changes of a national operator whose certificate names the test
// server as its authority's CA-issuers access point: the server's
// certificate found there, the request goes enveloped for it, and the
// enveloped reply is opened with the operator's key. The server's handler
// revokes or holds the signer's certificate in its authority's next CRL.
class CMPEnvelopedStatusChange : public CMPAccount {
 protected:
  void SetUp() override {
    CMPAccount::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    const CMPBytes served = m_authority->ServerCertificate();
    m_server->SetRawHandler([served](const std::string& path, const CMPBytes&) {
      return path == "/ca-issuers.cer" ? served : CMPBytes();
    });
    m_authority->SetCAIssuersURL("http://127.0.0.1:" + m_server->Port() + "/ca-issuers.cer");
    m_server->SetHandler(CMP_TYPE_STATUS_CHANGE, [this](const CMPTestRequest& request) {
      // The key form of the search record ends with the operation and the
      // reason; only an enveloped request is taken.
      const CMPTestReply refused = {CMP_TYPE_STATUS_CHANGE, 2, {}, 1};
      if (request.level != 2 || request.data.size() < 12)
        return refused;
      const size_t tail = request.data.size() - 12;
      const uint32_t operation = AtU32(request.data, tail), reason = AtU32(request.data, tail + 4);
      if (operation != CMP_STATUS_REVOKE && operation != CMP_STATUS_HOLD)
        return refused;
      m_authority->Revoke(request.signerCertificate, operation == CMP_STATUS_HOLD ? 6 : int(reason));
      return CMPTestReply{CMP_TYPE_STATUS_CHANGE, 1, {}, 2};
    });
  }

  // A new subscriber of the server's authority, its certificate in the
  // store and in the server's database, read as the current key.
  CMPBytes ReadNewSubscriber(const std::string& name) {
    CMPBytes container, certificate;
    if (!m_authority->MakeSubscriber(name, SigningFixtures::Password(), &container, &certificate)) {
      ADD_FAILURE() << "no subscriber";
      return {};
    }
    m_server->AddCertificate(certificate);
    EXPECT_EQ(OVSaveCertificate(certificate.data(), DWORD(certificate.size())), 0u);
    EXPECT_EQ(OVReadPrivateKeyBinary(container.data(), DWORD(container.size()), SigningFixtures::Password(), nullptr),
              0u);
    return certificate;
  }
};

TEST_P(CMPEnvelopedStatusChange, RevocationAndHoldTravelEnvelopedAndTheCertificateIsThenRevoked) {
  struct Row {
    const char* what;
    DWORD kind, index;
    uint32_t operation, reason;
  } rows[] = {
      {"revocation", 1, 1, CMP_STATUS_REVOKE, 3},
      {"hold", 2, 0, CMP_STATUS_HOLD, CMP_HOLD_REASON},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const CMPBytes own = ReadNewSubscriber(std::string("Subscriber for ") + row.what);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(OVCheckCertificate(own.data(), DWORD(own.size())), 0u);
    const size_t before = RequestsOf(CMP_TYPE_STATUS_CHANGE).size();

    ASSERT_EQ(OVChangeOwnCertificatesStatus(row.kind, row.index), 0u);
    const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_STATUS_CHANGE);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().level, 2);
    EXPECT_EQ(sent.back().signerCertificate, own);
    const size_t tail = sent.back().data.size() - 12;
    EXPECT_EQ(AtU32(sent.back().data, tail), row.operation);
    EXPECT_EQ(AtU32(sent.back().data, tail + 4), row.reason);

    // The authority publishes its CRL; the status found before is neither
    // cached (as once its lifetime is over) nor marked in the store any
    // more.
    const CMPBytes crl = m_authority->CRL();
    ASSERT_EQ(OVSaveCRL(TRUE, crl.data(), DWORD(crl.size())), 0u);
    DestroyCertificateStatusCache();
    ASSERT_EQ(FileStoreRefresh(TRUE), 0u);
    EXPECT_EQ(OVCheckCertificate(own.data(), DWORD(own.size())), OV_ERROR_CERTIFICATE_REVOKED_CRL);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, CMPEnvelopedStatusChange,
                         ::testing::Values(KeyCase{"National", FixtureUser::NationalM257, CMPTestKeyKind::National,
                                                   ""}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// The registration data through the exports. The server's certificate is
// the one the operator chooses (the own certificate names none); it has no
// DNS name, so the server is the settings' one.
class CMPRegistrationExports : public CMPAccount {
 protected:
  void SetUp() override {
    CMPAccount::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    m_dir.Write("server.cer", m_authority->ServerCertificate());
    ASSERT_EQ(LoadGUI(), 0u);
    m_bGUI = true;
    ovtest::ScriptedDialogs::Answer(("ShowCertificateListDialog = 1 selected=" + m_dir.Path("server.cer")).c_str());
    TheLibraryState().SetUIMode(1);
    AnswerDatabaseVersion(7);
  }
  void TearDown() override {
    TheLibraryState().SetUIMode(0);
    ovtest::ScriptedDialogs::Answer(nullptr);
    if (m_bGUI)
      UnloadGUI();
    CMPAccount::TearDown();
  }
  ovtest::TempFolder m_dir{"ovcmpreg_"};
  ovtest::ScriptedDialogs m_dialogs{m_dir};
  bool m_bGUI = false;
};

// The server's database holds the record; a change arrives enveloped for
// the server and replaces it, and the operator reads the change back. Reads
// are answered enveloped for the operator.
TEST_P(CMPRegistrationExports, ReadChangeAndReadBackTheRegistrationData) {
  CMPBytes held(ovparams::kRecordBytes, 0);
  auto put = [](CMPBytes& record, ovparams::Field f, const char* text) {
    memset(record.data() + f.offset, 0, f.width);
    memcpy(record.data() + f.offset, text, strlen(text));
  };
  put(held, ovparams::kCommonName, "Operator");
  put(held, ovparams::kPhone, "+380441234567");
  put(held, ovparams::kEMail, "op@example.test");
  put(held, ovparams::kUPN, "newer field");
  held[ovparams::kVersion] = 7;
  m_server->SetHandler(CMP_TYPE_READ_REGISTRATION, [&held](const CMPTestRequest&) {
    return CMPTestReply{CMP_TYPE_READ_REGISTRATION, 1, held, 2};
  });
  m_server->SetHandler(CMP_TYPE_CHANGE_REGISTRATION, [&held](const CMPTestRequest& request) {
    // The record is taken only as it must travel: enveloped.
    if (request.level != 2)
      return CMPTestReply{CMP_TYPE_CHANGE_REGISTRATION, 2, {}, 1};
    held = request.data;
    return CMPTestReply{CMP_TYPE_CHANGE_REGISTRATION, 1, {}, 1};
  });

  EXPECT_EQ(OVModifyOwnOrvelParams("+380", nullptr), OV_ERROR_BAD_PARAMETER) << "nothing read yet";
  OrvelParams* pParams = nullptr;
  ASSERT_EQ(OVGetOwnOrvelParams(&pParams), 0u);
  ASSERT_NE(pParams, nullptr);
  EXPECT_STREQ(pParams->commonName, "Operator");
  EXPECT_STREQ(pParams->phone, "+380441234567");
  EXPECT_STREQ(pParams->EMail, "op@example.test");
  const uint32_t version = pParams->Version;  // packed: read by value
  EXPECT_EQ(version, 7u);
  OVFreeOrvelParams(pParams);
  // The server asked is the settings' one, for version 7 of the record.
  const std::vector<CMPTestRequest> read = RequestsOf(CMP_TYPE_READ_REGISTRATION);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].data, CMPBytes({0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}));

  // The same texts change nothing and send nothing; a text too long for its
  // field is refused.
  int before = m_server->HTTPRequestCount();
  EXPECT_EQ(OVModifyOwnOrvelParams("+380441234567", "op@example.test"), 0u);
  EXPECT_EQ(OVModifyOwnOrvelParams(std::string(33, '1').c_str(), nullptr), OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(OVModifyOwnOrvelParams(nullptr, std::string(129, 'e').c_str()), OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(m_server->HTTPRequestCount(), before);

  // The whole record goes back with only the phone changed.
  CMPBytes expected = held;
  put(expected, ovparams::kPhone, "+380501112233");
  ASSERT_EQ(OVModifyOwnOrvelParams("+380501112233", nullptr), 0u);
  const std::vector<CMPTestRequest> changed = RequestsOf(CMP_TYPE_CHANGE_REGISTRATION);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].level, 2);
  EXPECT_EQ(changed[0].signerCertificate, m_own);
  EXPECT_EQ(changed[0].data, expected);
  ASSERT_EQ(OVGetOwnOrvelParams(&pParams), 0u);
  ASSERT_NE(pParams, nullptr);
  EXPECT_STREQ(pParams->phone, "+380501112233");
  EXPECT_STREQ(pParams->EMail, "op@example.test");
  EXPECT_STREQ(pParams->commonName, "Operator");
  OVFreeOrvelParams(pParams);

  // A change the server refuses leaves the data kept as it was read: the
  // texts read are still no change.
  m_server->SetFault(CMPTestFault::Status, 7, 1);
  EXPECT_EQ(OVModifyOwnOrvelParams(nullptr, "other@example.test"), OV_ERROR_DATA_FORMAT);
  before = m_server->HTTPRequestCount();
  EXPECT_EQ(OVModifyOwnOrvelParams("+380501112233", "op@example.test"), 0u);
  EXPECT_EQ(m_server->HTTPRequestCount(), before);

  // A read whose reply the operator cannot open, or whose envelope was
  // changed, hands nothing out and keeps nothing to change.
  for (CMPTestFault fault : {CMPTestFault::OtherRecipient, CMPTestFault::TamperedEnvelope}) {
    SCOPED_TRACE(int(fault));
    m_server->SetFault(fault);
    pParams = nullptr;
    EXPECT_EQ(OVGetOwnOrvelParams(&pParams), OV_ERROR_DATA_FORMAT);
    EXPECT_EQ(pParams, nullptr);
    m_server->SetFault(CMPTestFault::None);
    EXPECT_EQ(OVModifyOwnOrvelParams("+380", nullptr), OV_ERROR_BAD_PARAMETER);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, CMPRegistrationExports,
                         ::testing::Values(KeyCase{"National", FixtureUser::NationalM257, CMPTestKeyKind::National,
                                                   ""}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

}  // namespace
