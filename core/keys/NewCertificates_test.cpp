// New certificates through the CA's CMP server, against the test CMP server
// on 127.0.0.1: new keys for the fixtures' national, RSA and ECDSA users,
// issued by a test authority and checked before they are kept; issued
// certificates that do not carry the new key or do not chain are refused
// and not imported; device certificates (type 27); the two-party request
// exports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "certificates/cmp/CMPClient.h"
#include "certificates/cmp/CMPNewCertificates.h"
#include "certificates/TrustedListChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/NewCertificates.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"
#include "certificates/OwnCertificateSearch.h"
#include "keys/testing/CMPTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using keytest::FixtureContainer;
using keytest::FixtureUser;
using ovtest::CMPBytes;
using ovtest::CMPTestAuthority;
using ovtest::CMPTestKeyKind;
using ovtest::CMPTestReply;
using ovtest::CMPTestRequest;
using ovtest::CMPTestServer;
using ovtest::SigningFixtures;
using Bytes = std::vector<BYTE>;

const char* kNewPassword = "renewed key pass 1";

// A library output pair, freed at the end.
struct Out {
  BYTE* p = nullptr;
  DWORD n = 0;
  Bytes Get() const { return p ? Bytes(p, p + n) : Bytes(); }
  ~Out() {
    if (p) OVFreeMemory(p);
  }
};

Blob AsBlob(const Bytes& b) { return {b.size(), const_cast<BYTE*>(b.data())}; }

PKIRef<IPKICertificate> Decode(const Bytes& der) {
  PKIRef<IPKICertificate> c;
  Blob b = AsBlob(der);
  ThePKIFormats()->DecodeCertificate(&b, c.out());
  return c;
}

// Whether the file store holds a certificate of this encoding.
bool InFileStore(const Bytes& der) {
  PKIRef<IPKICertificate> c = Decode(der);
  if (!c) return false;
  char issuer[1025] = "";
  BYTE serial[20] = {};
  if (!ThePKIFormats()->GetCertificateIssuerAndSerial(c.get(), issuer, serial, nullptr)) return false;
  // Test authorities may share names and serials: the very encoding counts.
  IFSCertificates* pStore = TheTrustedListServices().pCertificates;
  FSCertificateEntry* pEntry = nullptr;
  PKIRef<IPKICertificate> stored;
  Blob encoded = {0, nullptr};
  if (pStore->FindByIssuerAndSerial(issuer, serial, &pEntry) != 0 || pEntry == nullptr ||
      pStore->GetCertificate(pEntry, stored.out()) != 0 || !stored || stored->Encode(&encoded) != 0)
    return false;
  const bool same = Bytes(encoded.data, encoded.data + encoded.length) == der;
  ThePKIFormats()->FreeBlob(&encoded);
  return same;
}

struct Kind {
  const char* name;
  FixtureUser user;
  CMPTestKeyKind authority;
  DWORD dwDSTUType, dwInternational;
};

class NewCertificateBase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_library.Start(&why, false, true, true)) {
      if (why == "no real algobase") GTEST_SKIP() << why;
      FAIL() << why;
    }
    OVSetUIMode(FALSE);
  }
  void TearDown() override {
    // The authorities' objects are the library's: gone before it stops.
    m_server.reset();
    m_authority.reset();
    m_library.Stop();
  }

  // An authority of the kind and its server; the file store learns the
  // authority (and the server's certificate) unless told not to.
  bool StartServer(CMPTestKeyKind kind, bool bKnown = true) {
    std::string why;
    m_authority = CMPTestAuthority::Make(kind, ThePKIFormats(), "localhost", &why);
    if (!m_authority) {
      ADD_FAILURE() << "no test authority: " << why;
      return false;
    }
    m_server.reset(new CMPTestServer(m_authority.get()));
    if (m_server->Port().empty()) {
      ADD_FAILURE() << "the test server did not start";
      return false;
    }
    if (bKnown) {
      Store(m_authority->CACertificate());
      Store(m_authority->ServerCertificate());
    }
    // The server knows the operators who sign their requests.
    for (FixtureUser user : {FixtureUser::NationalM257, FixtureUser::RSA, FixtureUser::ECDSA})
      m_server->AddCertificate(SigningFixtures::Read(m_library.Fixtures().Certificate(user)));
    return OVSetCMPSettings(TRUE, "127.0.0.1", m_server->Port().c_str(), "") == 0;
  }
  static void Store(const Bytes& der) {
    Blob b = AsBlob(der);
    ASSERT_EQ(TheTrustedListServices().pCertificates->SaveCertificate(&b, nullptr), 0u);
  }

  // The type-1 and type-27 handler: every request of the registration data
  // issued by `issuer` (the server's own authority by default), or the
  // certificate `substitute` in place of each.
  void IssueFrom(CMPTestAuthority* issuer, uint32_t type, const Bytes* substitute = nullptr) {
    keytest::IssueRequests(*m_server, issuer, type, &m_issued, &m_received, substitute);
  }

  keytest::FixtureLibrary m_library;
  std::unique_ptr<CMPTestAuthority> m_authority;
  std::unique_ptr<CMPTestServer> m_server;
  CMPTestRequest m_received;
  std::vector<Bytes> m_issued;
};

// The renewal of OVMakeNewCertificateEx for the fixture user's container:
// the new key comes back as a container.
struct Renewal {
  Out container, sign, kep, rsa, ecdsa, request;
  DWORD Run(const keytest::FixtureLibrary& library, FixtureUser user, DWORD dwDSTUType, DWORD dwInternational) {
    const Bytes current = SigningFixtures::Read(library.Fixtures().Container(user, FixtureContainer::Own));
    return OVMakeNewCertificateEx(nullptr, current.data(), (DWORD)current.size(), SigningFixtures::Password(),
                                  dwDSTUType, 1, TRUE, 0, nullptr, dwInternational, 2, nullptr, 2, nullptr, nullptr,
                                  kNewPassword, &container.p, &container.n, &sign.p, &sign.n, &kep.p, &kep.n, &rsa.p,
                                  &rsa.n, &ecdsa.p, &ecdsa.n, &request.p, &request.n);
  }
  Bytes Issued(DWORD dwDSTUType, DWORD dwInternational) const {
    if (dwDSTUType) return sign.Get();
    return (dwInternational & 2) ? rsa.Get() : ecdsa.Get();
  }
};

class NewCertificates : public NewCertificateBase, public ::testing::WithParamInterface<Kind> {};

TEST_P(NewCertificates, NewKeysGetCertificatesThatVerifyAndCarryThem) {
  const Kind& k = GetParam();
  ASSERT_TRUE(StartServer(k.authority));
  IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
  Renewal r;
  ASSERT_EQ(r.Run(m_library, k.user, k.dwDSTUType, k.dwInternational), 0u);

  // The request went signed, as a registration record of one request.
  EXPECT_EQ(m_received.type, 1u);
  EXPECT_EQ(m_received.level, 1);
  EXPECT_FALSE(r.request.Get().empty());
  ASSERT_EQ(m_issued.size(), 1u);
  const Bytes issued = r.Issued(k.dwDSTUType, k.dwInternational);
  EXPECT_EQ(issued, m_issued[0]);
  EXPECT_TRUE(InFileStore(issued));

  // It verifies under the test authority and belongs to the new key.
  PKIRef<IPKICertificate> certificate = Decode(issued), ca = Decode(m_authority->CACertificate());
  ASSERT_TRUE(certificate && ca);
  EXPECT_TRUE(ThePKIFormats()->VerifyCertificateByIssuer(certificate.get(), ca.get()));
  const Bytes container = r.container.Get();
  Blob c = AsBlob(container);
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(ThePKIFormats()->OpenKeyContainer(&c, kNewPassword, key.out()) && key);
  if (ThePKIFormats()->IsKeyList(key.get())) {
    EXPECT_TRUE(ThePKIFormats()->AssignContainerKeysForCertificate(key.get(), certificate.get()));
  }
  EXPECT_TRUE(ThePKIFormats()->CheckPrivateKeyMatchesCertificate(certificate.get(), key.get()));
  if (k.authority != CMPTestKeyKind::National) {
    // openssl agrees that the authority signed it.
    m_library.Folder().Write("ca.der", m_authority->CACertificate());
    m_library.Folder().Write("issued.der", issued);
    EXPECT_TRUE(m_library.Folder().Run("openssl x509 -inform DER -in ca.der -out ca.pem && "
                                       "openssl x509 -inform DER -in issued.der -out issued.pem && "
                                       "openssl verify -CAfile ca.pem issued.pem"));
  }
}

TEST_P(NewCertificates, IssuedCertificatesThatDoNotBelongAreRefusedAndNotImported) {
  const Kind& k = GetParam();
  ASSERT_TRUE(StartServer(k.authority));
  std::string why;
  std::unique_ptr<CMPTestAuthority> stranger = CMPTestAuthority::Make(k.authority, ThePKIFormats(), "other", &why);
  ASSERT_TRUE(stranger) << why;
  // A certificate of the server's own authority, but for the key of an
  // earlier renewal (not the new one).
  IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
  Renewal first;
  ASSERT_EQ(first.Run(m_library, k.user, k.dwDSTUType, k.dwInternational), 0u);
  const Bytes otherKey = first.Issued(k.dwDSTUType, k.dwInternational);
  ASSERT_FALSE(otherKey.empty());

  struct Row {
    const char* what;
    CMPTestAuthority* issuer;
    const Bytes* substitute;
    DWORD code;
  } rows[] = {
      {"an authority the store does not hold", stranger.get(), nullptr, OV_ERROR_CERTIFICATE_NOT_FOUND},
      {"a certificate of another key", m_authority.get(), &otherKey, OV_ERROR_BAD_CERTIFICATE},
  };
  for (const Row& row : rows) {
    m_issued.clear();
    IssueFrom(row.issuer, CMP_REQUEST_NEW_CERTIFICATE, row.substitute);
    Renewal r;
    EXPECT_EQ(r.Run(m_library, k.user, k.dwDSTUType, k.dwInternational), row.code) << row.what;
    EXPECT_TRUE(r.container.Get().empty() && r.Issued(k.dwDSTUType, k.dwInternational).empty()) << row.what;
    ASSERT_EQ(m_issued.size(), 1u) << row.what;
    if (row.substitute == nullptr) {
      EXPECT_FALSE(InFileStore(m_issued[0])) << row.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Users, NewCertificates,
                         ::testing::Values(Kind{"National", FixtureUser::NationalM257, CMPTestKeyKind::National, 1, 0},
                                           Kind{"RSA", FixtureUser::RSA, CMPTestKeyKind::RSA, 0, 2},
                                           Kind{"ECDSA", FixtureUser::ECDSA, CMPTestKeyKind::ECDSA, 0, 4}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

class NewCertificateFrame : public NewCertificateBase {};

// The plain forms name no ECDSA values of their own: the international kind
// and folder give the curve of the ECDSA key the mask asks for, and the
// issued certificate carries that key. The context API's named-key twin
// does as the library's export.
TEST_F(NewCertificateFrame, ThePlainFormsMakeTheECDSAKeyOfTheInternationalKind) {
  ASSERT_TRUE(StartServer(CMPTestKeyKind::ECDSA));
  const Bytes current =
      SigningFixtures::Read(m_library.Fixtures().Container(FixtureUser::ECDSA, FixtureContainer::Own));
  void* hContext = nullptr;
  ASSERT_EQ(OVCtxCreate(&hContext), 0u);
  const std::unique_ptr<void, void (*)(void*)> freeContext(hContext, OVCtxFree);
  m_library.Folder().Write("ca.der", m_authority->CACertificate());
  ASSERT_TRUE(m_library.Folder().Run("openssl x509 -inform DER -in ca.der -out ca.pem"));
  struct Row {
    bool bContext;
    DWORD dwKind;
    const char* curve;
  } rows[] = {{false, 2, "prime256v1"}, {false, 3, "secp384r1"}, {true, 2, "prime256v1"}};
  for (const Row& row : rows) {
    m_issued.clear();
    IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
    Out container;
    const DWORD r =
        row.bContext
            ? OVCtxMakeNewNamedCertificate(hContext, nullptr, nullptr, nullptr, current.data(), (DWORD)current.size(),
                                           SigningFixtures::Password(), 0, 1, TRUE, 0, nullptr, 4, row.dwKind,
                                           nullptr, nullptr, nullptr, nullptr, kNewPassword, &container.p,
                                           &container.n)
            : OVMakeNewCertificate(nullptr, current.data(), (DWORD)current.size(), SigningFixtures::Password(), 0, 1,
                                   TRUE, 0, nullptr, 4, row.dwKind, nullptr, nullptr, kNewPassword, &container.p,
                                   &container.n);
    ASSERT_EQ(r, 0u) << row.curve << " context " << row.bContext;
    ASSERT_EQ(m_issued.size(), 1u) << row.curve;
    EXPECT_TRUE(InFileStore(m_issued[0])) << row.curve;
    PKIRef<IPKICertificate> certificate = Decode(m_issued[0]);
    ASSERT_TRUE(certificate) << row.curve;
    DWORD dwKeyKind = 0;
    EXPECT_TRUE(certificate->GetPublicKeyKind(&dwKeyKind) == 0 && dwKeyKind == PKI_KEY_ECDSA) << row.curve;
    const Bytes key = container.Get();
    Blob c = AsBlob(key);
    PKIRef<IPKIPrivateKey> opened;
    ASSERT_TRUE(ThePKIFormats()->OpenKeyContainer(&c, kNewPassword, opened.out()) && opened) << row.curve;
    if (ThePKIFormats()->IsKeyList(opened.get())) {
      EXPECT_TRUE(ThePKIFormats()->AssignContainerKeysForCertificate(opened.get(), certificate.get()));
    }
    EXPECT_TRUE(ThePKIFormats()->CheckPrivateKeyMatchesCertificate(certificate.get(), opened.get())) << row.curve;
    // openssl reads the curve from the certificate's key and agrees that
    // the authority signed it.
    m_library.Folder().Write("issued.der", m_issued[0]);
    EXPECT_TRUE(m_library.Folder().Run(
        "openssl x509 -inform DER -in issued.der -out issued.pem && openssl verify -CAfile ca.pem issued.pem && "
        "openssl x509 -in issued.pem -noout -pubkey > pub.pem && "
        "openssl pkey -pubin -in pub.pem -noout -text | grep -q 'ASN1 OID: " +
        std::string(row.curve) + "'"))
        << row.curve;
  }
}

// The renewal of the key that was read makes its ECDSA key the same way
// and writes it to the key's medium.
TEST_F(NewCertificateFrame, TheReadKeysRenewalMakesTheECDSAKeyOfTheInternationalKind) {
  ASSERT_TRUE(StartServer(CMPTestKeyKind::ECDSA));
  IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
  // A key list is stored again as a PFX when it is read, and the device
  // then keeps its password, which the new key on the medium takes.
  const std::string folder =
      m_library.AddFileMedium("e1", m_library.Fixtures().Container(FixtureUser::ECDSA, FixtureContainer::OwnList));
  OrvelKeyMedia medium = {0, 0, {}};
  ASSERT_TRUE(!folder.empty() && keytest::FindKeyMedium(folder, &medium));
  strcpy(medium.szPassword, SigningFixtures::Password());
  ASSERT_EQ(OVReadPrivateKey(&medium, nullptr), 0u);
  ASSERT_EQ(OVMakeNewOwnCertificate(0, 1, TRUE, 0, nullptr, 4, 2, nullptr), 0u);
  ASSERT_EQ(m_issued.size(), 1u);
  PKIRef<IPKICertificate> certificate = Decode(m_issued[0]);
  ASSERT_TRUE(certificate);
  DWORD dwKeyKind = 0;
  EXPECT_TRUE(certificate->GetPublicKeyKind(&dwKeyKind) == 0 && dwKeyKind == PKI_KEY_ECDSA);
  const Bytes stored = SigningFixtures::Read(folder + "/OVKey-6.dat");
  Blob c = AsBlob(stored);
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(ThePKIFormats()->OpenKeyContainer(&c, SigningFixtures::Password(), key.out()) && key);
  if (ThePKIFormats()->IsKeyList(key.get())) {
    EXPECT_TRUE(ThePKIFormats()->AssignContainerKeysForCertificate(key.get(), certificate.get()));
  }
  EXPECT_TRUE(ThePKIFormats()->CheckPrivateKeyMatchesCertificate(certificate.get(), key.get()));
}

TEST_F(NewCertificateFrame, DeviceCertificatesAreAskedWithType27) {
  ASSERT_TRUE(StartServer(CMPTestKeyKind::National));
  IssueFrom(m_authority.get(), CMP_REQUEST_DEVICE_CERTIFICATE);
  ASSERT_EQ(m_library.ReadKey(FixtureUser::NationalM257, FixtureContainer::Own), 0u);
  // The device's request: a new national key handed back as data.
  OrvelKeyMedia medium = {0, 0, {}};
  strcpy(medium.szPassword, kNewPassword);
  Out container, info, request;
  char name[OV_REQUEST_FILE_NAME_SIZE] = "";
  ASSERT_EQ(OVGeneratePrivateKey(&medium, 1, 1, 0, nullptr, 0, 0, nullptr, &container.p, &container.n, &info.p,
                                 &info.n, &request.p, &request.n, name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
            0u);
  const Bytes requestBytes = request.Get();
  const Blob requestBlob = AsBlob(requestBytes);
  const Blob* requests[kNewCertificateSlots] = {&requestBlob, nullptr, nullptr, nullptr};
  Blob issued = {0, nullptr};
  Blob* outputs[kNewCertificateSlots] = {&issued, nullptr, nullptr, nullptr};
  char error[1025] = "";
  ASSERT_EQ(MakeDeviceCertificate("Door controller 7", requests, nullptr, nullptr, GetCurrentPrivateKey(),
                                  GetOwnCertificate(), outputs, nullptr, error, nullptr),
            0u)
      << error;
  EXPECT_EQ(m_received.type, 27u);
  ASSERT_EQ(m_issued.size(), 1u);
  EXPECT_EQ(Bytes(issued.data, issued.data + issued.length), m_issued[0]);
  ThePKIFormats()->FreeBlob(&issued);
  // The device's name and key usage travel in the registration record.
  const std::string data(m_received.data.begin(), m_received.data.end());
  EXPECT_NE(data.find("Door controller 7"), std::string::npos);
  EXPECT_NE(data.find("1.2.804.2.1.1.1.3.9"), std::string::npos);
  // No name, or no request: nothing is sent.
  const size_t sent = m_server->Requests().size();
  EXPECT_EQ(MakeDeviceCertificate("", requests, nullptr, nullptr, GetCurrentPrivateKey(), GetOwnCertificate(),
                                  outputs, nullptr, error, nullptr),
            OV_ERROR_BAD_PARAMETER);
  const Blob* none[kNewCertificateSlots] = {nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(MakeDeviceCertificate("Door", none, nullptr, nullptr, GetCurrentPrivateKey(), GetOwnCertificate(),
                                  outputs, nullptr, error, nullptr),
            OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(m_server->Requests().size(), sent);
}

TEST_F(NewCertificateFrame, OfflineAndBadArgumentsSendNothing) {
  ASSERT_TRUE(StartServer(CMPTestKeyKind::National));
  IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  Renewal offline;
  EXPECT_EQ(offline.Run(m_library, FixtureUser::NationalM257, 1, 0), OV_ERROR_OFFLINE_MODE);
  EXPECT_EQ(OVMakeNewOwnCertificate(1, 1, TRUE, 0, nullptr, 0, 0, nullptr), OV_ERROR_OFFLINE_MODE);
  ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
  // Without a current key OVMakeNewOwnCertificate has nothing to renew.
  EXPECT_EQ(OVMakeNewOwnCertificate(1, 1, TRUE, 0, nullptr, 0, 0, nullptr), OV_ERROR_BAD_CERTIFICATE);
  // The new container is asked for without its password.
  const Bytes current =
      SigningFixtures::Read(m_library.Fixtures().Container(FixtureUser::NationalM257, FixtureContainer::Own));
  Out container;
  EXPECT_EQ(OVMakeNewCertificate(nullptr, current.data(), (DWORD)current.size(), SigningFixtures::Password(), 1, 1,
                                 TRUE, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, &container.p, &container.n),
            OV_ERROR_BAD_PARAMETER);
  // A wrong password of the current key.
  EXPECT_EQ(OVMakeNewCertificate(nullptr, current.data(), (DWORD)current.size(), SigningFixtures::WrongPassword(), 1,
                                 1, TRUE, 0, nullptr, 0, 0, nullptr, nullptr, kNewPassword, &container.p,
                                 &container.n),
            OV_ERROR_OPEN_PRIVATE_KEY);
  EXPECT_EQ(container.p, nullptr);
  EXPECT_TRUE(m_server->Requests().empty());
}

TEST_F(NewCertificateFrame, ARequestGoesSignedWithTheRSAFlagOnlyFromDatabaseVersion6) {
  ASSERT_TRUE(StartServer(CMPTestKeyKind::National));
  PKIRef<IPKICertificate> national =
      Decode(SigningFixtures::Read(m_library.Fixtures().Certificate(FixtureUser::NationalM257)));
  ASSERT_TRUE(national);
  struct Row {
    BOOL bInternationalKey;
    DWORD dwVersion, dwProtection;
  } rows[] = {{TRUE, 5, 1}, {TRUE, 0, 1}, {TRUE, 6, 1 | CMP_PROTECTION_RSA_ECDSA}, {FALSE, 8, 1}};
  for (const Row& row : rows)
    EXPECT_EQ(ProtectionForNewCertificate(row.bInternationalKey, national.get(), row.dwVersion), row.dwProtection)
        << row.dwVersion;
}

// A party's request, its key generated as data: national on a signature
// kind, else RSA.
Bytes PartyRequest(DWORD dwSignKind) {
  OrvelKeyMedia medium = {0, 0, {}};
  strcpy(medium.szPassword, kNewPassword);
  Out container, info, request;
  char name[OV_REQUEST_FILE_NAME_SIZE] = "";
  Out rsa;
  char rsaName[OV_REQUEST_FILE_NAME_SIZE] = "";
  if (OVGeneratePrivateKey(&medium, dwSignKind ? 1 : 0, dwSignKind, 0, nullptr, dwSignKind ? 0 : 2, 2, nullptr,
                           &container.p, &container.n, &info.p, &info.n, &request.p, &request.n, name, nullptr,
                           nullptr, nullptr, &rsa.p, &rsa.n, rsaName) != 0)
    return {};
  return dwSignKind ? request.Get() : rsa.Get();
}

TEST_F(NewCertificateFrame, CoupleRequestsAreJoinedAndFinished) {
  const Bytes first = PartyRequest(1), second = PartyRequest(1), otherCurve = PartyRequest(2);
  ASSERT_FALSE(first.empty() || second.empty() || otherCurve.empty());
  Out joint, value;
  ASSERT_EQ(OVCreateCoupleCRBegin(first.data(), (DWORD)first.size(), second.data(), (DWORD)second.size(), &joint.p,
                                  &joint.n, &value.p, &value.n),
            0u);
  ASSERT_EQ(value.n, 32u) << "a GOST 34.311 hash";
  const Bytes jointBytes = joint.Get();
  Blob jb = AsBlob(jointBytes);
  PKIRef<IPKICertificateRequest> decoded;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&jb, decoded.out()));
  // The same pair gives the same value; another pair another.
  Out again, againValue, swapped, swappedValue;
  ASSERT_EQ(OVCreateCoupleCRBegin(first.data(), (DWORD)first.size(), second.data(), (DWORD)second.size(), &again.p,
                                  &again.n, &againValue.p, &againValue.n),
            0u);
  EXPECT_EQ(againValue.Get(), value.Get());

  struct Row {
    const char* what;
    const Bytes& a;
    const Bytes& b;
    DWORD code;
  } rows[] = {
      {"another curve", first, otherCurve, OV_ERROR_DATA_FORMAT},
      {"not a request", first, Bytes{0x30, 0x00}, OV_ERROR_DATA_FORMAT},
  };
  for (const Row& row : rows) {
    Out j, v;
    EXPECT_EQ(OVCreateCoupleCRBegin(row.a.data(), (DWORD)row.a.size(), row.b.data(), (DWORD)row.b.size(), &j.p, &j.n,
                                    &v.p, &v.n),
              row.code)
        << row.what;
    EXPECT_EQ(j.p, nullptr) << row.what;
  }
  EXPECT_EQ(OVCreateCoupleCRBegin(first.data(), (DWORD)first.size(), second.data(), (DWORD)second.size(), &joint.p,
                                  &joint.n, &value.p, nullptr),
            OV_ERROR_BAD_PARAMETER);

  // The finished signature: two values of the curve's width (M191: 24 bytes
  // each), at most 152 bytes.
  Bytes signature(48, 0x11);
  Out finished;
  ASSERT_EQ(OVCreateCREnd(jointBytes.data(), (DWORD)jointBytes.size(), signature.data(), (DWORD)signature.size(),
                          &finished.p, &finished.n),
            0u);
  const Bytes done = finished.Get();
  EXPECT_NE(std::search(done.begin(), done.end(), signature.begin(), signature.end()), done.end());
  Blob db = AsBlob(done);
  PKIRef<IPKICertificateRequest> finishedRequest;
  EXPECT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&db, finishedRequest.out()));
  Out tooLong;
  const Bytes big(153, 1);
  EXPECT_EQ(OVCreateCREnd(jointBytes.data(), (DWORD)jointBytes.size(), big.data(), (DWORD)big.size(), &tooLong.p,
                          &tooLong.n),
            OV_ERROR_BAD_PARAMETER);
  const Bytes rsa = SigningFixtures::Read(m_library.Fixtures().Certificate(FixtureUser::RSA));
  EXPECT_EQ(OVCreateCREnd(rsa.data(), (DWORD)rsa.size(), signature.data(), (DWORD)signature.size(), &tooLong.p,
                          &tooLong.n),
            OV_ERROR_BAD_PARAMETER)
      << "a certificate is no request";
  const Bytes rsaRequest = PartyRequest(0);
  ASSERT_FALSE(rsaRequest.empty());
  EXPECT_EQ(OVCreateCREnd(rsaRequest.data(), (DWORD)rsaRequest.size(), signature.data(), (DWORD)signature.size(),
                          &tooLong.p, &tooLong.n),
            OV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(tooLong.p, nullptr);
}

}  // namespace

namespace {

// A renewal in place on a file key medium: the CA database version decides
// whether the issue permission is asked first (type 35 from version 8), and
// the new key replaces the current one only once its certificate was issued
// and checked.
class NewCertificateInPlace : public NewCertificateBase {
 protected:
  void SetUp() override {
    NewCertificateBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_folder = m_library.AddFileMedium(
        "m1", m_library.Fixtures().Container(FixtureUser::NationalM257, FixtureContainer::Own));
    ASSERT_FALSE(m_folder.empty());
    ASSERT_TRUE(keytest::FindKeyMedium(m_folder, &m_medium));
    strcpy(m_medium.szPassword, SigningFixtures::Password());
    ASSERT_TRUE(StartServer(CMPTestKeyKind::National));
  }
  void Version(uint32_t version) {
    m_server->SetHandler(22, [version](const CMPTestRequest& r) {
      CMPTestReply reply;
      reply.type = r.type;
      reply.data = {(uint8_t)version, (uint8_t)(version >> 8), 0, 0};
      return reply;
    });
  }
  void Permission(uint32_t status) {
    m_server->SetHandler(35, [status](const CMPTestRequest& r) {
      CMPTestReply reply;
      reply.type = r.type;
      reply.status = status;
      reply.level = 1;
      return reply;
    });
  }
  Bytes StoredKey() const { return SigningFixtures::Read(m_folder + "/OVKey-6.dat"); }
  DWORD Renew() {
    return OVMakeNewCertificate(&m_medium, nullptr, 0, nullptr, 1, 1, TRUE, 0, nullptr, 0, 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
  }
  std::vector<uint32_t> Types() const {
    std::vector<uint32_t> types;
    for (const CMPTestRequest& r : m_server->Requests()) types.push_back(r.type);
    return types;
  }

  std::string m_folder;
  OrvelKeyMedia m_medium = {0, 0, {}};
};

TEST_F(NewCertificateInPlace, TheNewKeyReplacesTheCurrentOneOnlyOnceItsCertificateIsIssued) {
  const Bytes original = StoredKey();
  ASSERT_FALSE(original.empty());
  std::string why;
  std::unique_ptr<CMPTestAuthority> stranger = CMPTestAuthority::Make(CMPTestKeyKind::National, ThePKIFormats(),
                                                                      "other", &why);
  ASSERT_TRUE(stranger) << why;

  // Version 8: the permission is asked first; refused, nothing else goes.
  Version(8);
  Permission(8);
  IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
  EXPECT_EQ(Renew(), OV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(Types(), (std::vector<uint32_t>{22, 35}));
  EXPECT_EQ(StoredKey(), original);

  // Version 5: no permission asked; a certificate the store cannot vouch
  // for leaves the current key where it was.
  Version(5);
  IssueFrom(stranger.get(), CMP_REQUEST_NEW_CERTIFICATE);
  EXPECT_EQ(Renew(), OV_ERROR_CERTIFICATE_NOT_FOUND);
  EXPECT_EQ(Types(), (std::vector<uint32_t>{22, 35, 22, 1}));
  EXPECT_EQ(StoredKey(), original);

  // Permitted and issued: the medium holds the new key of the certificate.
  Version(8);
  Permission(1);
  m_issued.clear();
  IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
  ASSERT_EQ(Renew(), 0u);
  EXPECT_EQ(Types(), (std::vector<uint32_t>{22, 35, 22, 1, 22, 35, 1}));
  const Bytes renewed = StoredKey();
  ASSERT_NE(renewed, original);
  ASSERT_EQ(m_issued.size(), 1u);
  EXPECT_TRUE(InFileStore(m_issued[0]));
  Blob c = AsBlob(renewed);
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(ThePKIFormats()->OpenKeyContainer(&c, SigningFixtures::Password(), key.out()) && key);
  PKIRef<IPKICertificate> certificate = Decode(m_issued[0]);
  ASSERT_TRUE(certificate);
  if (ThePKIFormats()->IsKeyList(key.get())) {
    EXPECT_TRUE(ThePKIFormats()->AssignContainerKeysForCertificate(key.get(), certificate.get()));
  }
  EXPECT_TRUE(ThePKIFormats()->CheckPrivateKeyMatchesCertificate(certificate.get(), key.get()));
}

}  // namespace

namespace {

// A new key medium that names the medium of the current key, and the same
// named key, is a renewal in place: the new key replaces the current one
// there once its certificate was issued (under the new medium's password
// when it gives another). Any other medium takes the new key beside it.
TEST_F(NewCertificateInPlace, ANewMediumNamingTheCurrentOneRenewsInPlace) {
  const Bytes original = StoredKey();
  ASSERT_FALSE(original.empty());
  Version(5);
  IssueFrom(m_authority.get(), CMP_REQUEST_NEW_CERTIFICATE);
  OrvelKeyMedia same = m_medium;
  strcpy(same.szPassword, kNewPassword);
  ASSERT_EQ(OVMakeNewCertificate(&m_medium, nullptr, 0, nullptr, 1, 1, TRUE, 0, nullptr, 0, 0, nullptr, &same,
                                 nullptr, nullptr, nullptr),
            0u);
  // In place: the database version was asked before the request.
  EXPECT_EQ(Types(), (std::vector<uint32_t>{22, 1}));
  const Bytes renewed = StoredKey();
  ASSERT_NE(renewed, original);
  ASSERT_EQ(m_issued.size(), 1u);
  PKIRef<IPKICertificate> certificate = Decode(m_issued[0]);
  ASSERT_TRUE(certificate);
  Blob c = AsBlob(renewed);
  PKIRef<IPKIPrivateKey> old;
  EXPECT_FALSE(ThePKIFormats()->OpenKeyContainer(&c, SigningFixtures::Password(), old.out()));
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(ThePKIFormats()->OpenKeyContainer(&c, kNewPassword, key.out()) && key);
  if (ThePKIFormats()->IsKeyList(key.get())) {
    EXPECT_TRUE(ThePKIFormats()->AssignContainerKeysForCertificate(key.get(), certificate.get()));
  }
  EXPECT_TRUE(ThePKIFormats()->CheckPrivateKeyMatchesCertificate(certificate.get(), key.get()));

  // Another (empty) medium: the key goes there, the current one stays.
  const std::string other = m_library.AddFileMedium("m2", m_library.Fixtures().Container(
                                                              FixtureUser::NationalM257, FixtureContainer::Own));
  ASSERT_FALSE(other.empty());
  ASSERT_EQ(remove((other + "/OVKey-6.dat").c_str()), 0);
  OrvelKeyMedia elsewhere = {0, 0, {}};
  ASSERT_TRUE(keytest::FindKeyMedium(other, &elsewhere));
  ASSERT_NE(elsewhere.dwDevIndex, m_medium.dwDevIndex);
  strcpy(elsewhere.szPassword, kNewPassword);
  OrvelKeyMedia current = m_medium;
  strcpy(current.szPassword, kNewPassword);
  // The server's database knows the renewed certificate that signs now.
  m_server->AddCertificate(m_issued[0]);
  m_issued.clear();
  ASSERT_EQ(OVMakeNewCertificate(&current, nullptr, 0, nullptr, 1, 1, TRUE, 0, nullptr, 0, 0, nullptr, &elsewhere,
                                 nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(Types(), (std::vector<uint32_t>{22, 1, 1})) << "no version asked for a new medium";
  EXPECT_EQ(StoredKey(), renewed);
  EXPECT_FALSE(SigningFixtures::Read(other + "/OVKey-6.dat").empty());
}

// A renewal through an intermediate key: the request the current key signed
// for the intermediate key is completed with the registration data of the
// new keys and the intermediate key's signature value over it, signed
// again by the current key, as the server reads it.
TEST_F(NewCertificateFrame, AnIntermediateRequestCarriesTheNewKeysVouchedByTheIntermediateKey) {
  ASSERT_TRUE(StartServer(CMPTestKeyKind::National));
  ASSERT_EQ(m_library.ReadKey(FixtureUser::NationalM257, FixtureContainer::Own), 0u);
  SPKIFormats* f = ThePKIFormats();
  char password[65] = "";
  GetIntermediateKeyPassword(password, sizeof password);
  Blob container = {0, nullptr}, intermediateRequest = {0, nullptr};
  PKIRef<IPKIPrivateKey> intermediate;
  PrivateKeyGeneration g;
  g.pszPassword = password;
  g.bContainerAsData = TRUE;
  g.pContainer = &container;
  g.dwDSTUKeyType = OV_DSTU_KEY_USUAL;
  g.dwSignatureKind = 1;
  g.pSignatureRequest = &intermediateRequest;
  g.bSilent = TRUE;
  g.ppKey = intermediate.out();
  ASSERT_EQ(GeneratePrivateKeyCore(g), 0u);
  f->FreeBlob(&container);
  SentCertificateRequests one;
  one.pRequests[kNewSignCertificate] = &intermediateRequest;
  Blob intermediateRecord = {0, nullptr}, request = {0, nullptr};
  ASSERT_EQ(BuildNewCertificateRecord(one, &intermediateRecord), 0u);
  ASSERT_TRUE(f->BuildProtectedMessage(CMP_REQUEST_NEW_CERTIFICATE, 0, &intermediateRecord, 1, GetCurrentPrivateKey(),
                                       GetOwnCertificate(), nullptr, &request));
  const Bytes newRequest = PartyRequest(1);
  ASSERT_FALSE(newRequest.empty());
  const Blob newBlob = AsBlob(newRequest);
  SentCertificateRequests sent;
  sent.pRequests[kNewSignCertificate] = &newBlob;
  Blob newRecord = {0, nullptr};
  ASSERT_EQ(BuildNewCertificateRecord(sent, &newRecord), 0u);

  // Without the intermediate key nothing is completed.
  char error[1025] = "";
  const Bytes before(request.data, request.data + request.length);
  EXPECT_EQ(MakeNewCertificateRequest(FALSE, GetCurrentPrivateKey(), GetOwnCertificate(), sent, 1, nullptr, &request,
                                      nullptr, error, nullptr),
            OV_ERROR_DATA_FORMAT);
  EXPECT_EQ(Bytes(request.data, request.data + request.length), before);
  ASSERT_EQ(MakeNewCertificateRequest(FALSE, GetCurrentPrivateKey(), GetOwnCertificate(), sent, 1, intermediate.get(),
                                      &request, nullptr, error, nullptr),
            0u)
      << error;

  // The server takes it as the current key's signed request for the
  // intermediate key.
  m_server->SetHandler(CMP_REQUEST_NEW_CERTIFICATE, [this](const CMPTestRequest& r) {
    m_received = r;
    return CMPTestReply{CMP_REQUEST_NEW_CERTIFICATE, 8, {}, 0};
  });
  BYTE* pReply = nullptr;
  ULONGLONG qwReply = 0;
  ASSERT_EQ(CMPExchange("127.0.0.1", m_server->Port().c_str(), request.data, request.length, &pReply, &qwReply), 0u);
  Blob reply = {qwReply, pReply};
  f->FreeBlob(&reply);
  EXPECT_EQ(m_received.level, 1);
  EXPECT_EQ(m_received.type, uint32_t(CMP_REQUEST_NEW_CERTIFICATE));
  EXPECT_EQ(m_received.data, Bytes(intermediateRecord.data, intermediateRecord.data + intermediateRecord.length));
  EXPECT_EQ(m_received.signerCertificate,
            SigningFixtures::Read(m_library.Fixtures().Certificate(FixtureUser::NationalM257)));

  // The renewal attributes of the current key's signer.
  PKIRef<IPKISignedData> signedData;
  ASSERT_TRUE(f->DecodeSignedData(&request, signedData.out()) && signedData);
  Blob data = {0, nullptr}, value = {0, nullptr};
  ASSERT_TRUE(f->GetSignerAttributeValueByCertificate(signedData.get(), GetOwnCertificate(),
                                                      "1.3.6.1.4.1.19398.1.1.10.1", &data));
  // The data as an OCTET STRING of the registration data.
  const Bytes got(data.data, data.data + data.length), expected(newRecord.data, newRecord.data + newRecord.length);
  ASSERT_GT(got.size(), expected.size());
  EXPECT_EQ(got[0], 0x04);
  EXPECT_LE(got.size() - expected.size(), 6u);
  EXPECT_EQ(Bytes(got.end() - expected.size(), got.end()), expected);
  ASSERT_TRUE(f->GetSignerAttributeValueByCertificate(signedData.get(), GetOwnCertificate(),
                                                      "1.3.6.1.4.1.19398.1.1.10.2", &value));
  PKIRef<IPKICertificateRequest> decoded;
  ASSERT_TRUE(f->DecodeCertificateRequest(&intermediateRequest, decoded.out()));
  EXPECT_TRUE(f->VerifySignatureValueWithRequest(decoded.get(), &newRecord, &value));
  Bytes changed(newRecord.data, newRecord.data + newRecord.length);
  changed[changed.size() / 2] ^= 1;
  Blob changedBlob = AsBlob(changed);
  EXPECT_FALSE(f->VerifySignatureValueWithRequest(decoded.get(), &changedBlob, &value));
  for (Blob* p : {&data, &value, &newRecord, &intermediateRecord, &intermediateRequest, &request})
    f->FreeBlob(p);
  ReleasePrivateKey(intermediate.Detach());
}

TEST_F(NewCertificateFrame, TheIntermediateKeyPasswordIsASetting) {
  char password[65] = "";
  GetIntermediateKeyPassword(password, sizeof password);
  EXPECT_STREQ(password, "HollowBridgingSecretKeys");
  ASSERT_EQ(OVSetStorageParameter(TRUE, OV_INTERMEDIATE_KEY_PASSWORD_SETTING, "an installation's own value"), 0u);
  GetIntermediateKeyPassword(password, sizeof password);
  EXPECT_STREQ(password, "an installation's own value");
  char small[5] = "";
  GetIntermediateKeyPassword(small, sizeof small);
  EXPECT_STREQ(small, "an i");
}

}  // namespace
