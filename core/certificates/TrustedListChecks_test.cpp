// ov: own unit (file-local names shared with other files)
// Trusted-list checks over a real list store and certificate store: lists
// signed by xmlsec1, a list of lists that vouches (or not) for the signer of
// a national list, and certificates made by openssl that the lists name.

#include "certificates/TrustedListChecks.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "OpenSSLFolder.h"
#include "certificates/stores/FSCertificates.h"
#include "documents/testing/TrustedListSigningTestSupport.h"
#include "documents/testing/TrustedListOwnCheckTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tsltest::ListSpec;

const char kListsURL[] = "http://lotl.test/eu.xml";
const char kGranted[] = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted";
const char kWithdrawn[] = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/withdrawn";

std::string Now() {
  char text[32];
  const time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

SYSTEMTIME Time(WORD y, WORD mo, WORD d) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  return t;
}

// The certificates: list signers "rsa" and "ec" (UA), a listed root with a
// user it issued and a twin of the same name and serial, another root not
// listed anywhere, and a Greek root.
struct Certificates {
  ovtest::OpenSSLFolder dir{"tlcheck_"};
  bool ok = false;
  static Certificates& Get() {
    static Certificates* s = [] {
      auto* c = new Certificates();
      c->ok = ovtest::MakeOpenSSLSigners(c->dir, {"rsa", "ec"}) &&
              c->dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj "
                         "'/C=UA/CN=Listed Root' -set_serial 4660 -addext 'keyUsage=keyCertSign,cRLSign' && openssl x509 "
                         "-in root.pem -outform DER -out root.der") &&
              // Another root of the same name and serial number.
              c->dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout twin.key -out twin.pem -days 30 -subj "
                         "'/C=UA/CN=Listed Root' -set_serial 4660 -addext 'keyUsage=keyCertSign,cRLSign' && openssl "
                         "x509 -in twin.pem -outform DER -out twin.der") &&
              c->dir.Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout user.key -out "
                         "user.csr -subj '/C=UA/CN=User' && openssl x509 -req -in user.csr -CA root.pem -CAkey root.key "
                         "-set_serial 7 -days 30 -out user.pem -extfile <(printf 'keyUsage=digitalSignature\\n"
                         "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid') && openssl x509 -in user.pem "
                         "-outform DER -out user.der") &&
              c->dir.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key "
                         "-out other.pem -days 30 -subj '/C=UA/CN=Other Root' && openssl x509 -in other.pem -outform "
                         "DER -out other.der") &&
              c->dir.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout gr.key "
                         "-out gr.pem -days 30 -subj '/C=GR/CN=Greek Root' -addext "
                         "'keyUsage=digitalSignature,keyCertSign' && openssl x509 -in gr.pem -outform DER -out gr.der");
      return c;
    }();
    return *s;
  }
  Bytes Der(const std::string& name) const { return dir.Read(name + ".der"); }
};

tsltest::ServiceSpec CAService(const Bytes& der, const std::string& status = kGranted) {
  tsltest::ServiceSpec s;
  s.certificateBase64 = tsltest::Base64(der);
  s.status = status;
  return s;
}

class TrustedListChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_env.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(Certificates::Get().ok) << "openssl could not make the certificates";
    m_savedEnvironment = TheTrustedListEnvironment();
    TheTrustedListEnvironment() = {};
    Reopen();
  }
  void TearDown() override {
    TheTrustedListEnvironment() = m_savedEnvironment;
    m_lists.reset();
    m_certificates.reset();
  }
  // Empty stores in new folders, the certificate store holding `trusted`.
  void Reopen(std::initializer_list<const char*> trusted = {}) {
    m_lists.reset();
    m_certificates.reset();
    m_listFolder = std::make_unique<ovtest::TempFolder>("tlcheck_lists_");
    m_certificateFolder = std::make_unique<ovtest::TempFolder>("tlcheck_certs_");
    m_lists =
        std::make_unique<FSTSLs>(m_env.Formats(), m_env.InternationalProvider(), tsltest::OwnParser(m_env.Formats()));
    m_certificates = std::make_unique<FSCertificates>(m_env.Formats());
    for (const char* name : trusted) m_certificateFolder->Write(std::string(name) + ".cer", Set().Der(name));
    ASSERT_EQ(m_lists->Open(m_listFolder->Dir().c_str(), FALSE, FALSE), 0u);
    ASSERT_EQ(m_certificates->Open(m_certificateFolder->Dir().c_str(), FALSE, FALSE), 0u);
    m_services = {TRUE, m_env.Formats(), m_lists.get(), m_certificates.get(), L"http://national.test",
                  tsltest::OwnVerifier(m_env.Formats())};
  }
  const Certificates& Set() { return Certificates::Get(); }
  IPKICertificate* Certificate(const std::string& name) {
    IPKICertificate* c = m_env.Certificate(Set().Der(name));
    EXPECT_NE(c, nullptr) << name;
    if (c) m_held.emplace_back(c);
    return c;
  }
  // A list signed by a signer of the set ("rsa", "ec", "gr"), now or at the
  // time given ("none": without a signing time).
  Bytes Sign(const ListSpec& spec, const std::string& signer, const std::string& at = std::string()) {
    tsltest::SigningSpec s;
    s.key = signer + ".key";
    s.certificate = signer + ".pem";
    s.ecdsa = signer != "rsa";
    s.signingTime = at.empty() ? Now() : at == "none" ? std::string() : at;
    Bytes bytes = tsltest::SignList(Set().dir, tsltest::MakeList(spec), s);
    EXPECT_FALSE(bytes.empty()) << "xmlsec1 could not sign";
    return bytes;
  }
  void Store(const Bytes& bytes) {
    Blob blob = {bytes.size(), const_cast<BYTE*>(bytes.data())};
    ASSERT_EQ(m_lists->SaveTSL(&blob), 0u);
  }
  // The national list: the root as a CA service, a pointer to the list of
  // lists; signed by "rsa".
  ListSpec NationalList(const std::string& status = kGranted, bool pointsToLists = true,
                        const std::string& listed = "root") {
    ListSpec spec;
    tsltest::ServiceSpec service = CAService(Set().Der(listed), status);
    if (status != kGranted) {
      service.start = "2025-06-01T00:00:00Z";
      service.history = {{kGranted, "2020-01-01T00:00:00Z"}};
    }
    spec.services = {service};
    if (pointsToLists) spec.pointers = {{kListsURL, "EU", ""}};
    return spec;
  }
  // The list of lists, naming `vouched` as the signer of the national list.
  ListSpec ListOfLists(const std::string& vouched) {
    ListSpec spec;
    spec.territory = "EU";
    spec.points = {kListsURL};
    spec.pointers = {{"http://tsl.test/UA.xml", "UA", tsltest::Base64(Set().Der(vouched))}};
    return spec;
  }
  IXMLTSL* StoredList(const wchar_t* territory) {
    FSTSLItem* item = Item(territory);
    IXMLTSL* list = nullptr;
    if (!item || m_lists->GetTSL(item, &list) != 0) return nullptr;
    m_lists_held.emplace_back(list);
    return list;
  }
  FSTSLItem* Item(const wchar_t* territory) {
    DWORD count = 0;
    FSTSLItem** items = nullptr;
    if (m_lists->FindAllByTerritory(territory, &count, &items) != 0 || count == 0) return nullptr;
    FSTSLItem* item = items[0];
    m_lists->FreeItemArray(items);
    return item;
  }

  spkisigning::SigningEnvironment m_env;
  TrustedListEnvironment m_savedEnvironment{};
  std::unique_ptr<ovtest::TempFolder> m_listFolder, m_certificateFolder;
  std::unique_ptr<FSTSLs> m_lists;
  std::unique_ptr<FSCertificates> m_certificates;
  TrustedListServices m_services{};
  std::vector<ov::RefHolder<IPKICertificate>> m_held;
  std::vector<ov::RefHolder<IXMLTSL>> m_lists_held;
  char m_text[1025] = {};
};

// The list of lists is signed by "ec", which the certificate store holds;
// the national list by "rsa", which only the list of lists vouches for.
TEST_F(TrustedListChecks, ListSignaturesUpToTheListOfLists) {
  struct Case {
    const char* what;
    std::string vouched;      // signer the list of lists names for UA; empty: no list of lists stored
    bool pointsToLists;       // the national list points to the list of lists
    std::string listsSigner;  // who signs the list of lists
    bool changeByte;          // one byte of the national list changed after signing
    std::string signedAt;     // the national list's signing time (empty: now)
    DWORD rc;
  } cases[] = {
      {"vouched by the list of lists", "rsa", true, "ec", false, "", 0},
      {"a signer the list of lists does not name", "ec", true, "ec", false, "", 51},
      {"no pointer to the list of lists", "rsa", false, "ec", false, "", 51},
      {"no list of lists in the store", "", true, "ec", false, "", 51},
      {"a list of lists signed by a certificate not in the store", "rsa", true, "rsa", false, "", 51},
      {"one changed byte", "rsa", true, "ec", true, "", 35},
      {"no signing time", "rsa", true, "ec", false, "none", 33},
      {"signed before the signer's validity", "rsa", true, "ec", false, "2001-01-01T00:00:00Z", 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reopen({"ec"});
    Bytes national = Sign(NationalList(kGranted, c.pointsToLists), "rsa", c.signedAt);
    if (c.changeByte) {
      const std::string text(national.begin(), national.end());
      const size_t at = text.find("Test Provider");
      ASSERT_NE(at, std::string::npos);
      national[at] ^= 0x01;
    }
    Store(national);
    if (!c.vouched.empty()) Store(Sign(ListOfLists(c.vouched), c.listsSigner));
    IXMLTSL* list = StoredList(L"UA");
    ASSERT_NE(list, nullptr);
    m_text[0] = 0;
    EXPECT_EQ(VerifyTSLSignature(m_services, list, m_text, sizeof m_text), c.rc);
    EXPECT_EQ(m_text[0] == 0, c.rc == 0) << m_text;
  }
}

TEST_F(TrustedListChecks, ASignerOfAnotherCountryFails) {
  ListSpec spec = NationalList();
  spec.territory = "PL";
  Store(Sign(spec, "rsa"));
  IXMLTSL* list = StoredList(L"PL");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(VerifyTSLSignature(m_services, list, m_text, sizeof m_text), 50u);
}

// A root vouched for by the list passes while its service is granted; a
// certificate it issued is verified against the listed root; a withdrawn
// service fails at a time after the withdrawal.
TEST_F(TrustedListChecks, CertificatesVouchedForByTheList) {
  const SYSTEMTIME now = [] {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return t;
  }();
  const SYSTEMTIME before = Time(2024, 1, 1);
  struct Case {
    const char* what;
    std::string status;
    const char* certificate;
    const SYSTEMTIME* at;
    DWORD rc;
    BOOL own;
    const char* listed = "root";
  } cases[] = {
      {"the listed root", kGranted, "root", &now, 0, TRUE},
      {"a user the root issued", kGranted, "user", &now, 0, FALSE},
      {"a root withdrawn before the check time", kWithdrawn, "root", &now, 52, FALSE},
      {"a root withdrawn after the check time", kWithdrawn, "root", &before, 0, TRUE},
      {"a user of a root withdrawn before the check time", kWithdrawn, "user", &now, 52, FALSE},
      {"a root the list does not name", kGranted, "other", &now, 50, FALSE},
      {"a root whose listed twin differs", kGranted, "root", &now, 50, FALSE, "twin"},
      {"a user whose listed issuer is the twin", kGranted, "user", &now, 50, FALSE, "twin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reopen({"ec"});
    Store(Sign(NationalList(c.status, true, c.listed), "rsa"));
    Store(Sign(ListOfLists("rsa"), "ec"));
    BOOL own = 7;
    IPKICertificate* issuer = nullptr;
    m_text[0] = 0;
    EXPECT_EQ(CheckCertificateByTrustedList(m_services, Certificate(c.certificate), c.at, FALSE, &own, &issuer, m_text,
                                            sizeof m_text),
              c.rc)
        << m_text;
    ov::RefHolder<IPKICertificate> holdIssuer(issuer);
    if (c.rc != 0) continue;
    EXPECT_EQ(own, c.own);
    ASSERT_EQ(issuer != nullptr, !c.own);
    if (issuer) {
      BOOL equal = FALSE;
      ASSERT_TRUE(m_env.Formats()->CompareCertificateEncodings(issuer, Certificate("root"), &equal));
      EXPECT_TRUE(equal);
    }
  }
  // The list's signature was verified once and remembered.
  Reopen({"ec"});
  Store(Sign(NationalList(), "rsa"));
  Store(Sign(ListOfLists("rsa"), "ec"));
  FSTSLItem* item = Item(L"UA");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(m_lists->GetCheckedFlag(item));
  EXPECT_EQ(CheckCertificateByTrustedList(m_services, Certificate("root"), &now, FALSE, nullptr, nullptr, nullptr, 0), 0u);
  EXPECT_TRUE(m_lists->GetCheckedFlag(item));
}

// "GR" certificates are looked for in the lists of "EL".
TEST_F(TrustedListChecks, GreekCertificatesAreSearchedInTheELLists) {
  Reopen({"gr"});
  ListSpec spec;
  spec.territory = "EL";
  spec.points = {"http://tsl.test/EL.xml"};
  spec.services = {CAService(Set().Der("gr"))};
  Store(Sign(spec, "gr"));
  BOOL own = FALSE;
  EXPECT_EQ(CheckCertificateByTrustedList(m_services, Certificate("gr"), nullptr, FALSE, &own, nullptr, m_text,
                                          sizeof m_text),
            0u)
      << m_text;
  EXPECT_TRUE(own);
  EXPECT_TRUE(IsCertificateInTrustedList(m_services, Certificate("gr")));
}

TEST_F(TrustedListChecks, FindingServicesAndTheirCertificates) {
  // Nothing stored: nothing found, and no failure.
  FSTSLItem* item = reinterpret_cast<FSTSLItem*>(1);
  IXMLTSPService* service = reinterpret_cast<IXMLTSPService*>(1);
  EXPECT_EQ(FindTSLService(m_services, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, TRUE,
                           Certificate("root"), FALSE, &item, nullptr, &service, nullptr, nullptr, 0),
            0u);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(service, nullptr);
  EXPECT_FALSE(IsCertificateInTrustedList(m_services, Certificate("root")));
  // Nothing to search by.
  EXPECT_EQ(FindTSLService(m_services, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, TRUE, nullptr,
                           FALSE, nullptr, nullptr, nullptr, nullptr, m_text, sizeof m_text),
            2u);

  Store(Sign(NationalList(), "rsa"));
  EXPECT_TRUE(IsCertificateInTrustedList(m_services, Certificate("root")));
  EXPECT_TRUE(IsCertificateInTrustedList(m_services, Certificate("user")));  // through its issuer
  EXPECT_FALSE(IsCertificateInTrustedList(m_services, Certificate("other")));

  char issuer[1024] = {};
  BYTE serial[20] = {};
  ASSERT_TRUE(m_env.Formats()->GetCertificateIssuerAndSerial(Certificate("root"), issuer, serial, nullptr));
  IPKICertificate* found = nullptr;
  ASSERT_EQ(FindCertificateInTSL(m_services, issuer, serial, &found), 0u);
  ov::RefHolder<IPKICertificate> holdFound(found);
  BOOL equal = FALSE;
  ASSERT_TRUE(m_env.Formats()->CompareCertificateEncodings(found, Certificate("root"), &equal));
  EXPECT_TRUE(equal);
  serial[19] ^= 1;
  IPKICertificate* none = nullptr;
  EXPECT_EQ(FindCertificateInTSL(m_services, issuer, serial, &none), 51u);
  EXPECT_EQ(none, nullptr);

  // A CA service by its name; an OCSP service there is none of.
  IPKICertificate* byName = nullptr;
  EXPECT_EQ(GetTSLServiceCertificate(m_services, issuer, nullptr, 0, 0, 1, 0, nullptr, &byName), 0u);
  ov::RefHolder<IPKICertificate> holdByName(byName);
  EXPECT_NE(byName, nullptr);
  IPKICertificate* ocsp = nullptr;
  EXPECT_EQ(GetTSLServiceCertificate(m_services, issuer, nullptr, 0, 0, 2, 3, nullptr, &ocsp), 51u);
}

// With automatic download the territory's lists are refreshed first, and a
// failed refresh is the search's result.
TEST_F(TrustedListChecks, AutomaticDownloadRefreshesTheTerritory) {
  static std::wstring s_asked;
  static DWORD s_result;
  TheTrustedListEnvironment().RefreshTSLs = [](LPCWSTR territory) {
    s_asked = territory;
    return s_result;
  };
  for (DWORD result : {0u, 10u}) {
    s_asked.clear();
    s_result = result;
    EXPECT_EQ(FindTSLService(m_services, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, TRUE,
                             Certificate("user"), TRUE, nullptr, nullptr, nullptr, nullptr, m_text, sizeof m_text),
              result);
    EXPECT_EQ(s_asked, L"UA");  // a subscriber's territory is its issuer's
  }
}

}  // namespace
