// The key-side operations of a private-key context at the authority's CMP
// server (the test server of tests/support on 127.0.0.1): the context's own
// key signs its status changes while the library has no current key, the
// reasons go out as the CRL reasons they stand for, refused requests and
// registration data not yet read reach no server; the context's key is
// renewed in place on its medium and has the caller's requests issued (13
// offline, 50 without its certificate), and a named key of a medium is
// renewed under its name; its registration data take a phone
// of 32 and an e-mail of 128 characters, not one more.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "certificates/cmp/CMPRegistration.h"
#include "certificates/cmp/CMPStatusChange.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/messages/OrvelParamsLayout.h"
#include "frame/GUILibrary.h"
#include "frame/LibraryState.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/OwnCertificateRenewal.h"
#include "keys/testing/CMPTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"

namespace {

using ovtest::CMPBytes;
using ovtest::CMPTestReply;
using ovtest::CMPTestRequest;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

uint32_t AtU32(const CMPBytes& b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                  uint32_t(b[at + 3]) << 24
                            : 0xDEADBEEF;
}

// A library context beside the test CMP server of an authority of the
// kind, whose database knows the user's certificates; m_hKey is the key
// context a test reads.
class ContextAtCMPServer : public ::testing::Test {
 protected:
  // pszDNS: the DNS name of the server's certificate ("" none: the server is
  // the settings' one).
  void StartFor(FixtureUser user, ovtest::CMPTestKeyKind kind, bool bCheckCRLs, bool bKeyMedia,
                const char* pszDNS = "cmp.test") {
    std::string why;
    if (!m_library.Start(&why, bCheckCRLs, bKeyMedia, true)) {
      if (why == "no real algobase")
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_TRUE(keytest::StartTrustedCMPServer(kind, pszDNS, &m_authority, &m_server, &why)) << why;
    m_own = SigningFixtures::Read(m_library.Fixtures().Certificate(user));
    m_server->AddCertificate(m_own);
    const std::string agreement = m_library.Fixtures().AgreementCertificate(user);
    if (!agreement.empty())
      m_server->AddCertificate(SigningFixtures::Read(agreement));
    ASSERT_EQ(OVCtxCreate(&h), 0u);
  }
  void TearDown() override {
    if (m_hKey != nullptr)
      OVCtxFreePrivateKey(m_hKey);
    if (h != nullptr)
      OVCtxFree(h);
    m_server.reset();
    m_authority.reset();
    m_library.Stop();
  }
  void AnswerDatabaseVersion(uint8_t version) {
    m_server->SetHandler(CMP_TYPE_DATABASE_VERSION, [version](const CMPTestRequest&) {
      return CMPTestReply{CMP_TYPE_DATABASE_VERSION, 1, {version, 0, 0, 0}, 0};
    });
  }
  OVPrivateKeyContext& Key() { return *static_cast<OVPrivateKeyContext*>(m_hKey); }
  std::vector<CMPTestRequest> RequestsOf(uint32_t type) const {
    std::vector<CMPTestRequest> found;
    for (const CMPTestRequest& r : m_server->Requests())
      if (r.type == type)
        found.push_back(r);
    return found;
  }

  keytest::FixtureLibrary m_library;
  std::unique_ptr<ovtest::CMPTestAuthority> m_authority;
  std::unique_ptr<ovtest::CMPTestServer> m_server;
  CMPBytes m_own;
  void* h = nullptr;
  void* m_hKey = nullptr;
};

class PrivateKeyContextCMP : public ContextAtCMPServer {
 protected:
  void SetUp() override {
    StartFor(FixtureUser::RSA, ovtest::CMPTestKeyKind::RSA, true, false);
    if (IsSkipped() || HasFatalFailure())
      return;
    AnswerDatabaseVersion(2);
    m_server->SetHandler(CMP_TYPE_STATUS_CHANGE,
                         [](const CMPTestRequest&) { return CMPTestReply{CMP_TYPE_STATUS_CHANGE, 1, {}, 1}; });
    const std::string path = m_library.Fixtures().Container(FixtureUser::RSA, FixtureContainer::PFX);
    ASSERT_EQ(OVCtxReadPrivateKeyFile(h, path.c_str(), SigningFixtures::Password(), &m_hKey, nullptr), 0u);
  }
  std::vector<CMPTestRequest> StatusChanges() const { return RequestsOf(CMP_TYPE_STATUS_CHANGE); }
};

TEST_F(PrivateKeyContextCMP, StatusChangesGoOutSignedByTheContextsKeyWithTheirReasons) {
  ASSERT_EQ(GetCurrentPrivateKey(), nullptr);
  struct Row {
    DWORD kind, index;
    uint32_t operation, reason;
  } rows[] = {{1, 0, CMP_STATUS_REVOKE, 1}, {1, 1, CMP_STATUS_REVOKE, 3}, {1, 2, CMP_STATUS_REVOKE, 6},
              {2, 0, CMP_STATUS_HOLD, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + "/" + std::to_string(row.index));
    const size_t before = StatusChanges().size();
    ASSERT_EQ(Key().ChangeOwnCertificatesStatus(row.kind, row.index), 0u);
    const std::vector<CMPTestRequest> sent = StatusChanges();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().signerCertificate, m_own);
    const size_t tail = sent.back().data.size() - 12;
    EXPECT_EQ(AtU32(sent.back().data, tail), row.operation);
    EXPECT_EQ(AtU32(sent.back().data, tail + 4), row.reason);
  }
  // Refused requests, and a change of registration data never read, reach
  // no server.
  const int before = m_server->HTTPRequestCount();
  EXPECT_EQ(Key().ChangeOwnCertificatesStatus(1, 3), 2u);
  EXPECT_EQ(Key().ChangeOwnCertificatesStatus(2, 1), 2u);
  EXPECT_EQ(Key().ModifyOwnOrvelParams("+380", nullptr), 2u);
  EXPECT_EQ(m_server->HTTPRequestCount(), before);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

// The registration token at the remote signing server is asked for with
// the context's key, signed by its own certificate, at the settings' server.
TEST_F(PrivateKeyContextCMP, TheRegistrationTokenIsAskedForWithTheContextsKey) {
  const CMPBytes record = {1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 5, 0, 0, 0, 't', 'o', 'k', 'e', 'n'};
  m_server->SetHandler(CMP_TYPE_REGISTRATION_TOKEN, [&record](const CMPTestRequest&) {
    return CMPTestReply{CMP_TYPE_REGISTRATION_TOKEN, 1, record, 1};
  });
  char* pszToken = nullptr;
  ASSERT_EQ(OVCtxGetRemsigClientRegistrationToken(m_hKey, 7, "client-1", &pszToken), 0u);
  ASSERT_NE(pszToken, nullptr);
  EXPECT_STREQ(pszToken, "token");
  memset(pszToken, 0, strlen(pszToken));
  OVCtxFreeMemory(m_hKey, pszToken);
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_REGISTRATION_TOKEN);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].signerCertificate, m_own);
  EXPECT_EQ(AtU32(sent[0].data, 69), 7u);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

}  // namespace

namespace {

// A formats blob handed out by a renewal, freed at the end.
struct Output {
  BYTE* p = nullptr;
  DWORD n = 0;
  CMPBytes Get() const { return p != nullptr ? CMPBytes(p, p + n) : CMPBytes(); }
  ~Output() {
    if (p != nullptr)
      OVFreeMemory(p);
  }
};

// The RSA user's key on a file medium of the test's own, read into a key
// context: renewed through the context, the new key replaces it there.
class PrivateKeyContextRenewal : public ContextAtCMPServer {
 protected:
  void SetUp() override {
    // The server's certificate names localhost, which resolves at once.
    StartFor(FixtureUser::RSA, ovtest::CMPTestKeyKind::RSA, false, true, "localhost");
    if (IsSkipped() || HasFatalFailure())
      return;
    OVSetUIMode(FALSE);
    // A key list is stored again as a PFX when it is read, and the device
    // then keeps its password, which the new key on the medium takes.
    m_folder =
        m_library.AddFileMedium("m1", m_library.Fixtures().Container(FixtureUser::RSA, FixtureContainer::OwnList));
    ASSERT_TRUE(keytest::FindKeyMedium(m_folder, &m_medium));
    strcpy(m_medium.szPassword, SigningFixtures::Password());
    // Version 5: no issue permission is asked first.
    AnswerDatabaseVersion(5);
    keytest::IssueRequests(*m_server, m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE, &m_issued, &m_received);
    ASSERT_EQ(OVCtxReadPrivateKey(h, &m_medium, &m_hKey, nullptr), 0u);
  }
  CMPBytes StoredKey() const { return SigningFixtures::Read(m_folder + "/OVKey-6.dat"); }
  // A request the caller made: the RSA user's own one, in DER.
  CMPBytes RSARequest() const {
    const std::string csr = m_library.Fixtures().Dir() + "/rsa.csr";
    if (!m_library.Folder().Run("openssl req -in '" + csr + "' -outform DER -out rsa.p10"))
      return {};
    return m_library.Folder().Read("rsa.p10");
  }
  static OwnCertificateRenewal RSARenewal() {
    OwnCertificateRenewal renewal;
    renewal.keys.bNoSeparateKEPKey = TRUE;
    renewal.keys.dwInternational = 2;
    renewal.keys.dwInternationalKind = 2;
    return renewal;
  }

  std::string m_folder;
  OrvelKeyMedia m_medium = {0, 0, {}};
  std::vector<CMPBytes> m_issued;
  CMPTestRequest m_received;
};

TEST_F(PrivateKeyContextRenewal, TheContextsKeyIsRenewedInPlaceAndOfflineGives13) {
  ASSERT_EQ(GetCurrentPrivateKey(), nullptr);
  const CMPBytes original = StoredKey();
  ASSERT_FALSE(original.empty());

  // Offline, neither form reaches the server.
  OwnCertificateRenewal offline = RSARenewal();
  const Blob* none[kNewCertificateSlots] = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  EXPECT_EQ(Key().MakeNewOwnCertificate(offline), DWORD(OV_ERROR_OFFLINE_MODE));
  EXPECT_EQ(Key().MakeNewOwnCertificateWithCR(none), DWORD(OV_ERROR_OFFLINE_MODE));
  ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
  // Requests the caller did not give are not asked for either.
  EXPECT_EQ(Key().MakeNewOwnCertificateWithCR(none), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);

  // The caller's request is issued, asked for by the context's key.
  const CMPBytes caller = RSARequest();
  ASSERT_FALSE(caller.empty());
  const Blob callerBlob = {caller.size(), const_cast<uint8_t*>(caller.data())};
  const Blob* requests[kNewCertificateSlots] = {nullptr, nullptr, &callerBlob, nullptr};
  ASSERT_EQ(Key().MakeNewOwnCertificateWithCR(requests), 0u);
  EXPECT_EQ(m_received.signerCertificate, m_own);
  EXPECT_EQ(m_issued.size(), 1u);
  EXPECT_EQ(StoredKey(), original);
  m_issued.clear();

  // The renewal goes signed by the context's own certificate; the issued
  // certificate and the request come back, and the new key is on the medium.
  Output request, rsa;
  OwnCertificateRenewal renewal = RSARenewal();
  renewal.request = {&request.p, &request.n, {0, nullptr}};
  renewal.certificates[kNewRSACertificate] = {&rsa.p, &rsa.n, {0, nullptr}};
  ASSERT_EQ(Key().MakeNewOwnCertificate(renewal), 0u);
  EXPECT_EQ(m_received.type, uint32_t(CMP_REQUEST_NEW_CERTIFICATE));
  EXPECT_EQ(m_received.signerCertificate, m_own);
  ASSERT_EQ(m_issued.size(), 1u);
  EXPECT_EQ(rsa.Get(), m_issued[0]);
  EXPECT_FALSE(request.Get().empty());
  EXPECT_NE(StoredKey(), original);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

// A named key of the medium is renewed through the library context: the
// renewal signs with the named key, whose place the new key takes, while
// the medium's own key stays; a name the medium lacks and offline mode
// reach no server.
TEST_F(PrivateKeyContextRenewal, ANamedKeyIsRenewedUnderItsName) {
  const std::string named = m_folder + "/OVNamed-616c696365";
  ASSERT_TRUE(m_library.Folder().Run("mkdir -p '" + named + "' && cp '" + m_folder + "'/OVKey-* '" + named + "/'"));
  const CMPBytes original = StoredKey();
  auto renew = [&](const char* pszName) {
    // The new key's name goes nowhere: no new medium is given.
    return OVCtxMakeNewNamedCertificate(h, &m_medium, pszName, "label", nullptr, 0, nullptr, 0, 0, TRUE, 0, nullptr,
                                        2, 2, nullptr, nullptr, "elsewhere", "label", nullptr, nullptr, nullptr);
  };
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  EXPECT_EQ(renew("alice"), DWORD(OV_ERROR_OFFLINE_MODE));
  ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
  EXPECT_EQ(renew("bob"), DWORD(OV_ERROR_READ_PRIVATE_KEY));
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);
  EXPECT_EQ(OVCtxMakeNewNamedCertificate(&m_medium, &m_medium, "alice", "label", nullptr, 0, nullptr, 0, 0, TRUE, 0,
                                         nullptr, 2, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DWORD(OV_ERROR_BAD_PARAMETER))
      << "not a context";

  const CMPBytes before = SigningFixtures::Read(named + "/OVKey-6.dat");
  ASSERT_EQ(renew("alice"), 0u);
  EXPECT_EQ(m_received.signerCertificate, m_own);
  EXPECT_EQ(m_issued.size(), 1u);
  EXPECT_NE(SigningFixtures::Read(named + "/OVKey-6.dat"), before);
  EXPECT_EQ(StoredKey(), original);
  EXPECT_NE(system(("test -e '" + m_folder + "/OVNamed-656c73657768657265'").c_str()), 0);
}

// The plain export carries no ECDSA values: the international kind gives
// the curve of the ECDSA key the mask asks for.
TEST_F(PrivateKeyContextRenewal, ThePlainExportMakesTheECDSAKeyOfTheInternationalKind) {
  ASSERT_EQ(OVCtxMakeNewOwnCertificate(m_hKey, 0, 1, TRUE, 0, nullptr, 4, 2, nullptr), 0u);
  ASSERT_EQ(m_issued.size(), 1u);
  PKIRef<IPKICertificate> issued;
  Blob b = {m_issued[0].size(), m_issued[0].data()};
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&b, issued.out()) && issued);
  DWORD dwKind = 0;
  EXPECT_TRUE(issued->GetPublicKeyKind(&dwKind) == 0 && dwKind == PKI_KEY_ECDSA);
}

TEST_F(PrivateKeyContextRenewal, AKeyWithoutItsCertificateIsNotRenewed) {
  // A two-party key is read without a certificate: both forms give 50.
  void* hCouple = nullptr;
  const uint32_t one = 1;
  ASSERT_EQ(OVCtxSetParameter(h, "UseCouplePrivateKey", &one, sizeof one), 0u);
  ASSERT_EQ(OVCtxReadPrivateKey(h, &m_medium, &hCouple, nullptr), 0u);
  OVPrivateKeyContext& couple = *static_cast<OVPrivateKeyContext*>(hCouple);
  OwnCertificateRenewal renewal = RSARenewal();
  EXPECT_EQ(couple.MakeNewOwnCertificate(renewal), DWORD(OV_ERROR_BAD_CERTIFICATE));
  const CMPBytes request = RSARequest();
  ASSERT_FALSE(request.empty());
  const Blob blob = {request.size(), const_cast<uint8_t*>(request.data())};
  const Blob* requests[kNewCertificateSlots] = {nullptr, nullptr, &blob, nullptr};
  EXPECT_EQ(couple.MakeNewOwnCertificateWithCR(requests), DWORD(OV_ERROR_BAD_CERTIFICATE));
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);
  OVCtxFreePrivateKey(hCouple);
}

}  // namespace

namespace {

// The national user's registration data read through a key context and
// changed through it. The server's certificate is the one the operator
// chooses (the own certificate names none).
class PrivateKeyContextRegistration : public ContextAtCMPServer {
 protected:
  void SetUp() override {
    StartFor(FixtureUser::NationalM257, ovtest::CMPTestKeyKind::National, true, false, "");
    if (IsSkipped() || HasFatalFailure())
      return;
    AnswerDatabaseVersion(7);
    const std::string path = m_library.Fixtures().Container(FixtureUser::NationalM257, FixtureContainer::PFX);
    ASSERT_EQ(OVCtxReadPrivateKeyFile(h, path.c_str(), SigningFixtures::Password(), &m_hKey, nullptr), 0u);
    m_dir.Write("server.cer", m_authority->ServerCertificate());
    ASSERT_EQ(LoadGUI(), 0u);
    m_bGUI = true;
    ovtest::ScriptedDialogs::Answer(("ShowCertificateListDialog = 1 selected=" + m_dir.Path("server.cer")).c_str());
    TheLibraryState().SetUIMode(1);
    m_held.assign(ovparams::kRecordBytes, 0);
    Put(m_held, ovparams::kPhone, "+380441234567");
    Put(m_held, ovparams::kEMail, "op@example.test");
    m_held[ovparams::kVersion] = 7;
    m_server->SetHandler(CMP_TYPE_READ_REGISTRATION, [this](const CMPTestRequest&) {
      return CMPTestReply{CMP_TYPE_READ_REGISTRATION, 1, m_held, 2};
    });
    m_server->SetHandler(CMP_TYPE_CHANGE_REGISTRATION, [this](const CMPTestRequest& request) {
      m_held = request.data;
      return CMPTestReply{CMP_TYPE_CHANGE_REGISTRATION, 1, {}, 1};
    });
  }
  void TearDown() override {
    TheLibraryState().SetUIMode(0);
    ovtest::ScriptedDialogs::Answer(nullptr);
    if (m_bGUI)
      UnloadGUI();
    ContextAtCMPServer::TearDown();
  }
  static void Put(CMPBytes& record, ovparams::Field f, const std::string& text) {
    memset(record.data() + f.offset, 0, f.width);
    memcpy(record.data() + f.offset, text.data(), text.size());
  }
  static std::string Text(const CMPBytes& record, ovparams::Field f) {
    const char* p = reinterpret_cast<const char*>(record.data() + f.offset);
    return std::string(p, strnlen(p, f.width));
  }

  ovtest::TempFolder m_dir{"ovctxreg_"};
  ovtest::ScriptedDialogs m_dialogs{m_dir};
  bool m_bGUI = false;
  CMPBytes m_held;
};

TEST_F(PrivateKeyContextRegistration, APhoneOf32AndAnEMailOf128CharactersGoOneMoreIsRefused) {
  struct Row {
    size_t phone, email;
    DWORD code;
  } rows[] = {{32, 0, 0}, {33, 0, OV_ERROR_BAD_PARAMETER}, {0, 128, 0}, {0, 129, OV_ERROR_BAD_PARAMETER}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.phone) + "/" + std::to_string(row.email));
    // Each change needs the data read anew.
    OrvelParams* pParams = nullptr;
    ASSERT_EQ(Key().GetOwnOrvelParams(&pParams, FALSE), 0u);
    ASSERT_NE(pParams, nullptr);
    OVFreeOrvelParams(pParams);
    const std::string phone(row.phone, '5'), email(row.email, 'e');
    const size_t before = RequestsOf(CMP_TYPE_CHANGE_REGISTRATION).size();
    EXPECT_EQ(Key().ModifyOwnOrvelParams(row.phone ? phone.c_str() : nullptr, row.email ? email.c_str() : nullptr),
              row.code);
    const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_CHANGE_REGISTRATION);
    ASSERT_EQ(sent.size(), before + (row.code == 0 ? 1 : 0));
    if (row.code == 0) {
      EXPECT_EQ(Text(m_held, row.phone ? ovparams::kPhone : ovparams::kEMail), row.phone ? phone : email);
    }
  }
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

}  // namespace

namespace {

// The exports over the same renewal: the caller's request and new keys are
// issued; the renewed key, read again, has its new certificate revoked by
// its own request, and the authority's next CRL lists it with the reason.
TEST_F(PrivateKeyContextRenewal, TheExportsRenewAndTheRenewedCertificateIsRevoked) {
  const CMPBytes caller = RSARequest();
  ASSERT_FALSE(caller.empty());
  ASSERT_EQ(OVCtxMakeNewOwnCertificateWithCR(m_hKey, nullptr, 0, nullptr, 0, caller.data(), DWORD(caller.size()),
                                             nullptr, 0),
            0u);
  ASSERT_EQ(m_issued.size(), 1u);
  m_issued.clear();

  // A device's certificate from the same request, asked for by the key.
  std::vector<CMPBytes> device;
  CMPTestRequest deviceRequest;
  keytest::IssueRequests(*m_server, m_authority.get(), CMP_REQUEST_DEVICE_CERTIFICATE, &device, &deviceRequest);
  Output deviceRSA;
  ASSERT_EQ(OVCtxMakeDeviceCertificate(m_hKey, "Door controller 7", nullptr, 0, nullptr, 0, caller.data(),
                                       DWORD(caller.size()), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &deviceRSA.p, &deviceRSA.n, nullptr, nullptr),
            0u);
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(deviceRSA.Get(), device[0]);
  EXPECT_EQ(deviceRequest.signerCertificate, m_own);

  Output request, rsa;
  ASSERT_EQ(OVCtxMakeNewOwnCertificateEx(m_hKey, 0, 0, TRUE, 0, nullptr, 2, 2, nullptr, 0, nullptr, &request.p,
                                         &request.n, nullptr, nullptr, nullptr, nullptr, &rsa.p, &rsa.n, nullptr,
                                         nullptr),
            0u);
  ASSERT_EQ(m_issued.size(), 1u);
  EXPECT_EQ(rsa.Get(), m_issued[0]);
  EXPECT_FALSE(request.Get().empty());
  const CMPBytes renewed = m_issued[0];
  // The authority's database knows what it issued.
  m_server->AddCertificate(renewed);

  m_server->SetHandler(CMP_TYPE_STATUS_CHANGE, [this](const CMPTestRequest& r) {
    const size_t tail = r.data.size() >= 12 ? r.data.size() - 12 : 0;
    if (AtU32(r.data, tail) == CMP_STATUS_REVOKE)
      m_authority->Revoke(r.signerCertificate, int(AtU32(r.data, tail + 4)));
    return CMPTestReply{CMP_TYPE_STATUS_CHANGE, 1, {}, 1};
  });
  void* hRenewed = nullptr;
  ASSERT_EQ(OVCtxReadPrivateKey(h, &m_medium, &hRenewed, nullptr), 0u);
  // Reason index 1 is the change of affiliation.
  EXPECT_EQ(OVCtxChangeOwnCertificatesStatus(hRenewed, 1, 1), 0u);
  OVCtxFreePrivateKey(hRenewed);
  const std::vector<CMPTestRequest> sent = RequestsOf(CMP_TYPE_STATUS_CHANGE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].signerCertificate, renewed);

  const ovtest::TempFolder& dir = m_library.Folder();
  dir.Write("renewed.cer", renewed);
  dir.Write("next.crl", m_authority->CRL());
  // The serial as openssl prints it, looked for among the CRL's entries.
  const std::string script =
      "serial=$(openssl x509 -inform DER -in renewed.cer -noout -serial | cut -d= -f2)\n"
      "openssl crl -inform DER -in next.crl -noout -text > next.txt || exit 1\n"
      "grep -A4 \"Serial Number: $serial\" next.txt | grep -q 'Affiliation Changed'\n";
  dir.Write("listed.sh", CMPBytes(script.begin(), script.end()));
  EXPECT_TRUE(dir.Run("bash listed.sh"));
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

TEST_F(PrivateKeyContextRenewal, TheExportsCheckTheKeyBeforeTheServerIsAsked) {
  // Offline: 13 from every form.
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  EXPECT_EQ(OVCtxMakeNewOwnCertificate(m_hKey, 0, 0, TRUE, 0, nullptr, 2, 2, nullptr), DWORD(OV_ERROR_OFFLINE_MODE));
  EXPECT_EQ(OVCtxMakeNewOwnCertificateWithCR(m_hKey, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
            DWORD(OV_ERROR_OFFLINE_MODE));
  ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
  // Without CheckPrivateKey a key without its certificate is told of and 50.
  const uint32_t zero = 0, one = 1;
  ASSERT_EQ(OVCtxSetParameter(h, "CheckPrivateKey", &zero, sizeof zero), 0u);
  ASSERT_EQ(OVCtxSetParameter(h, "UseCouplePrivateKey", &one, sizeof one), 0u);
  void* hCouple = nullptr;
  ASSERT_EQ(OVCtxReadPrivateKey(h, &m_medium, &hCouple, nullptr), 0u);
  EXPECT_EQ(OVCtxMakeNewOwnCertificate(hCouple, 0, 0, TRUE, 0, nullptr, 2, 2, nullptr),
            DWORD(OV_ERROR_BAD_CERTIFICATE));
  EXPECT_EQ(OVCtxChangeOwnCertificatesStatus(hCouple, 1, 0), DWORD(OV_ERROR_BAD_CERTIFICATE));
  EXPECT_EQ(OVCtxGetOwnOrvelParams(hCouple, nullptr), DWORD(OV_ERROR_BAD_CERTIFICATE));
  OVCtxFreePrivateKey(hCouple);
  int unknown = 0;
  EXPECT_EQ(OVCtxChangeOwnCertificatesStatus(&unknown, 1, 0), DWORD(OV_ERROR_BAD_PARAMETER));
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);
}

}  // namespace
