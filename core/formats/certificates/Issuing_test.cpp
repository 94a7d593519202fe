// Issuing RSA and ECDSA certificates from openssl requests, checked by the
// openssl command line: the chain verifies and the extensions are those the
// authority chose, whatever the request asked for. National certificates
// issued from templates, checked through the national provider.

#include "formats/certificates/Issuing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Dstu4145Curves.h"
#include "SecureWipe.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "providers/AlgorithmParametersBinding.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// The script runs under set -e, so one failing openssl command ends it with a nonzero status. For
// rsa and ec alike it leaves a self-signed authority, a plain subject request, and a second
// request made with the same subject key that asks for CA rights, certificate signing, a policy
// and a mail address. The P-521 pair is made once, outside the loop. Keys are also converted to
// unencrypted PKCS#8 DER, the form that Key() loads.
const char* kMakeAuthorities = R"(set -e
for k in rsa ec; do
  if [ $k = rsa ]; then NEW="-newkey rsa:2048"; else NEW="-newkey ec -pkeyopt ec_paramgen_curve:P-256"; fi
  openssl req -x509 $NEW -nodes -keyout $k-ca.key -out $k-ca.pem -days 30 -subj "/C=UA/O=Test/CN=Issuing $k CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -addext subjectKeyIdentifier=hash 2>/dev/null
  openssl x509 -in $k-ca.pem -outform DER -out $k-ca.der
  openssl pkcs8 -topk8 -nocrypt -in $k-ca.key -outform DER -out $k-ca.p8
  openssl req -new $NEW -nodes -keyout $k-ee.key -outform DER -out $k-ee.csr -subj "/C=UA/CN=Subject $k" 2>/dev/null
  openssl pkcs8 -topk8 -nocrypt -in $k-ee.key -outform DER -out $k-ee.p8
  openssl req -new -key $k-ee.key -outform DER -out $k-ca-asked.csr -subj "/C=UA/CN=Wants CA $k" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,digitalSignature \
    -addext subjectAltName=email:subject@example.test -addext "certificatePolicies=1.2.3.4" 2>/dev/null
done
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-521 -nodes -keyout p521.key -out p521.pem -days 30 \
  -subj "/C=UA/CN=P-521 Owner" 2>/dev/null
openssl x509 -in p521.pem -outform DER -out p521.der
openssl pkcs8 -topk8 -nocrypt -in p521.key -outform DER -out p521.p8
)";

// Shared ground for the openssl-backed tests. The folder of generated files is static and lives
// for a whole suite, while the signing environment and the held interfaces are new for each test.
// Tests leave their output in the same folder, so each needs file names of its own.
class Issuing : public ::testing::Test {
 protected:
  // Runs once per suite, before its first test. IssuingFrontEnd inherits this function but counts
  // as a suite of its own to gtest, so the folder and the authorities are made again for it after
  // the earlier suite has deleted its own.
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    // The length comes from strlen, so the terminating zero of the literal stays out of the
    // script.
    s_dir->Write("make.sh", Bytes(kMakeAuthorities, kMakeAuthorities + strlen(kMakeAuthorities)));
    // Only the exit status is kept here. SetUp turns a false value into a failure of each test,
    // with a message.
    s_ready = s_dir->Run("bash make.sh >/dev/null 2>&1");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    // Cleared so that no stale pointer is left between suites. The next SetUpTestSuite assigns a
    // new folder.
    s_dir = nullptr;
  }
  // A fatal failure here makes gtest skip the test body but still call TearDown, which then finds
  // an empty list and releases nothing.
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the test authorities";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  // The held interfaces are released here because TearDown runs before the fixture's members are
  // destroyed, so they go while m_env still exists.
  void TearDown() override {
    for (auto* o : m_held) o->Release();
  }
  SPKIFormats* F() { return m_env.Formats(); }
  // Takes over the caller's reference: TearDown releases it, so a test must not release it as
  // well. A null pointer is passed through without being recorded, which lets callers assert on
  // the result.
  template <class T>
  T* Hold(T* o) {
    if (o) m_held.push_back(o);
    return o;
  }
  IPKICertificate* Cert(const std::string& name) { return Hold(m_env.Certificate(s_dir->Read(name))); }
  IPKIPrivateKey* Key(const std::string& name) { return Hold(m_env.PrivateKeyInfo(s_dir->Read(name))); }
  // Builds a name object from its text form, such as "C=UA, CN=Subject", for the builders that
  // take a name instead of reading it from the request.
  IPKIName* Name(const wchar_t* text) {
    IPKIName* name = nullptr;
    // The library's interfaces report success as 0 and are compared with 0u, while the SPKIFormats
    // calls return a BOOL. EXPECT is used because gtest's ASSERT macros work only in functions
    // returning void.
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, (void**)&name), 0u);
    EXPECT_EQ(name->SetText(text), 0u);
    return Hold(name);
  }
  // Makes a serial for subject type 4, user number 77 and the given counter. The result sits in
  // the fixture's one m_serial buffer, so the next call overwrites it and the pointer must be used
  // before then.
  BYTE* Serial(IPKICertificate* issuer, DWORD counter) {
    EXPECT_TRUE(F()->MakeCertificateSerial(issuer, nullptr, 4, 77, counter, m_serial));
    return m_serial;
  }
  // openssl's text of a certificate saved as `name`.der.
  std::string Text(const Bytes& der, const std::string& name) {
    // Leaves both name.der and name.pem in the folder. Verifies and VerifiesAtAnyTime read the PEM
    // file, so Text has to run first with the same name.
    s_dir->Write(name + ".der", der);
    return ovtest::Shell("cd " + s_dir->Dir() + " && openssl x509 -inform DER -in " + name + ".der -out " + name +
                         ".pem && openssl x509 -in " + name + ".pem -noout -text");
  }
  // The first argument is a complete file name and the second has no extension, as in
  // Verifies("rsa-ca.pem", "companion"). openssl also checks the validity period against the
  // current time here.
  bool Verifies(const std::string& ca, const std::string& name) {
    return s_dir->Run("openssl verify -CAfile " + ca + " " + name + ".pem >/dev/null 2>&1");
  }
  // The chain alone, for validity periods chosen in the past.
  bool VerifiesAtAnyTime(const std::string& ca, const std::string& name) {
    return s_dir->Run("openssl verify -no_check_time -CAfile " + ca + " " + name + ".pem >/dev/null 2>&1");
  }

  // Owned by the suite: allocated in SetUpTestSuite, deleted in TearDownTestSuite.
  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
  // One reference per entry. An object held twice would be released twice.
  std::vector<IPKIUnknown*> m_held;
  // Backs the pointer that Serial returns. Twenty bytes is the full serial size used throughout
  // these tests.
  BYTE m_serial[20] = {};
};
spkisigning::OpenSSLFolder* Issuing::s_dir = nullptr;
bool Issuing::s_ready = false;

// One MakeCertificate call and what openssl must print for its result. Fields that a row does not
// vary are fixed in the call itself.
struct BuildRow {
  const char* label;
  const char* kind;  // "rsa" or "ec"
  // Type and subtype together select the kind of certificate: 4 and 0 for the natural person row,
  // 2 and 2 for time stamping, 2 and 3 for the OCSP responder.
  ULONGLONG type, subtype;
  // Each entry ends with a zero and the list ends with one more. The literals write one \0
  // themselves and the compiler adds the second.
  const char* purposes;  // multi-string
  const char* qcType;
  // When true, key usage ends on 1 January 2026 while the certificate runs to 1 January 2027. When
  // false the two periods are equal, and the rows that look for the extension then expect none.
  bool ownKeyPeriod;  // a key-usage period other than the validity
  bool noCheck;
  bool selfSigned;
  // Substrings of openssl's text output. An empty list checks nothing.
  std::vector<const char*> present, absent;
};

TEST_F(Issuing, BuiltCertificatesVerifyAndCarryTheChosenExtensions) {
  // The third SYSTEMTIME member is the day of the week, left at 0 here. The fourth is the day of
  // the month, so these are 1 January 2025 and 1 January 2027.
  const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2027, 1, 0, 1, 0, 0, 0, 0};
  const SYSTEMTIME keyTo = {2026, 1, 0, 1, 0, 0, 0, 0};
  const BuildRow rows[] = {
      {"natural person",
       "rsa",
       4,
       0,
       nullptr,
       nullptr,
       false,
       false,
       false,
       {"Digital Signature, Non Repudiation", "CRL Distribution Points", "http://ca.test/full.crl",
        "OCSP - URI:http://ca.test/ocsp", "Subject Alternative Name", "email:subject@example.test"},
       {"Private Key Usage Period", "CA:TRUE", "Extended Key Usage"}},
      {"web QC type",
       "ec",
       4,
       0,
       nullptr,
       "0.4.0.1862.1.6.3",
       true,
       false,
       false,
       {"Digital Signature", "Private Key Usage Period", "qcStatements"},
       {"Non Repudiation"}},
      {"time stamping",
       "rsa",
       2,
       2,
       "1.3.6.1.5.5.7.3.8\0",
       nullptr,
       false,
       false,
       false,
       {"Time Stamping", "Digital Signature, Non Repudiation"},
       {"Private Key Usage Period"}},
      {"OCSP responder",
       "ec",
       2,
       3,
       "1.3.6.1.5.5.7.3.9\0",
       nullptr,
       false,
       true,
       false,
       {"OCSP Signing", "OCSP No Check"},
       {"CRL Distribution Points"}},
      {"self-signed", "ec", 4, 0, nullptr, nullptr, false, false, true, {"Digital Signature"}, {}},
  };
  // Each row issues one certificate, has openssl print it, compares the text with the row's two
  // lists and then verifies the signature chain.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string k = row.kind;
    // A null issuer asks for a self-signed certificate. The key must then be the one that matches
    // the request, so the row switches from the authority's key to the subject's.
    IPKICertificate* ca = row.selfSigned ? nullptr : Cert(k + "-ca.der");
    IPKIPrivateKey* key = Key(k + (row.selfSigned ? "-ee.p8" : "-ca.p8"));
    ASSERT_TRUE(key && (row.selfSigned || ca));
    Bytes request = s_dir->Read(k + "-ee.csr");
    Blob r = AsBlob(request), out = {};
    // A self-signed certificate has no issuer to derive a serial from, so fixed bytes are used: 11
    // 22 followed by eighteen zeros.
    BYTE serial[20] = {0x11, 0x22};
    const BYTE* s = ca ? Serial(ca, 5) : serial;
    // The first pair of dates is the validity and the second pair the key-usage period. With
    // ownKeyPeriod the second pair is 2025 to 2026 inside a validity of 2025 to 2027.
    ASSERT_TRUE(F()->MakeCertificate(
        ca, key, &r, s, Name(L"C=UA, CN=Subject"), &from, &to, &from, row.ownKeyPeriod ? &keyTo : &to, nullptr, nullptr,
        nullptr, "subject@example.test", row.type, row.subtype, row.purposes, row.noCheck, "http://ca.test/full.crl",
        nullptr, "http://ca.test/ocsp", nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
        nullptr, row.qcType, nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, &out));
    Bytes der = m_env.Take(out);
    // The file name is made of the label's first letter and the key kind, for example built-nrsa
    // or built-wec. A new row needs a combination not yet taken, or it overwrites an earlier row's
    // files.
    std::string text = Text(der, std::string("built-") + row.label[0] + k);
    for (const char* p : row.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    // The whole text is searched, so an absent string must not occur in any other field either,
    // such as the subject name.
    for (const char* a : row.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
    std::string name = std::string("built-") + row.label[0] + k;
    if (row.selfSigned) {
      // The authority key identifier names the certificate's own key.
      size_t ski = text.find("Subject Key Identifier:"), aki = text.find("Authority Key Identifier:");
      ASSERT_TRUE(ski != std::string::npos && aki != std::string::npos) << text;
      // openssl prints the identifier on the line after its heading, indented. Seventy characters
      // are enough to hold the indent and the value.
      std::string skiValue = text.substr(text.find('\n', ski) + 1, 70);
      // A 20-byte identifier prints as 40 hex digits and 19 colons, which makes 59 characters. An
      // identifier of another length would need another number here.
      skiValue = skiValue.substr(skiValue.find_first_not_of(' '), 59);
      // The search starts at the authority heading. From the beginning of the text it could match
      // the subject identifier itself and prove nothing.
      EXPECT_NE(text.find(skiValue, aki), std::string::npos) << text;
      // openssl does not normally check the signature of a trusted self-signed certificate, so
      // -check_ss_sig asks for it. The certificate is no CA, and -partial_chain lets it serve as
      // the trust anchor all the same.
      EXPECT_TRUE(s_dir->Run("openssl verify -check_ss_sig -partial_chain -CAfile " + name + ".pem " + name +
                             ".pem >/dev/null 2>&1"));
    } else {
      EXPECT_TRUE(Verifies(k + "-ca.pem", name)) << text;
    }
  }
}

// Fills in the optional parts of a certificate: the directory attributes, user principal name, web
// names, statements, policy and access points.
TEST_F(Issuing, QualifiedMarksNamesAndAccessPoints) {
  const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2027, 1, 0, 1, 0, 0, 0, 0};
  Bytes request = s_dir->Read("rsa-ee.csr");
  Blob r = AsBlob(request);
  // The two arrays are parallel and the call receives their count, 2. The second attribute has an
  // empty value, so the call is also shown to accept one.
  LPCSTR oids[] = {"1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.2.1"};
  LPCSTR values[] = {"1234567890", ""};
  // Self-signed, so that nothing takes the marks away; under the openssl
  // authority (not qualified itself) they are dropped.
  for (bool selfSigned : {true, false}) {
    SCOPED_TRACE(selfSigned);
    IPKICertificate* ca = selfSigned ? nullptr : Cert("rsa-ca.der");
    IPKIPrivateKey* key = Key(selfSigned ? "rsa-ee.p8" : "rsa-ca.p8");
    BYTE own[20] = {0x01, 0x02, 0x03};
    Blob out = {};
    // The web names are passed as one string separated by a semicolon and must come out as two DNS
    // entries. No key-usage period is given, so both of its pointers are null.
    ASSERT_TRUE(F()->MakeCertificate(
        ca, key, &r, selfSigned ? own : Serial(ca, 2), Name(L"C=UA, CN=Qualified, SERIALNUMBER=TINUA-1234567890"),
        &from, &to, nullptr, nullptr, "Khreshchatyk 1", "+380441234567", "a.example.test;b.example.test", nullptr, 4, 0,
        nullptr, FALSE, nullptr, nullptr, nullptr, "http://ca.test/ca.crt", "http://ca.test/tsp", 2, oids, values,
        "subject@upn.test", 1, 1, 1000, "UAH", 0, "https://ca.test/cps", "https://ca.test/pds", nullptr, nullptr,
        nullptr, nullptr, nullptr, 1, FALSE, 0, FALSE, TRUE, FALSE, FALSE, 0, &out));
    std::string name = selfSigned ? "qualified-self" : "qualified-under";
    std::string text = Text(m_env.Take(out), name);
    // These do not depend on the issuer and are expected in both passes.
    const char* always[] = {
        "DNS:a.example.test, DNS:b.example.test", "othername: UPN:", "CA Issuers - URI:http://ca.test/ca.crt",
        "Time Stamping - URI:http://ca.test/tsp", "qcStatements",    "Subject Directory Attributes"};
    for (const char* p : always) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    const char* qualifiedOnly[] = {"Policy: 1.2.804.2.1.1.1.2.2", "CPS: https://ca.test/cps"};
    // Compares presence with selfSigned, so a single line demands the policy marks in the first
    // pass and their absence in the second.
    for (const char* p : qualifiedOnly) EXPECT_EQ(text.find(p) != std::string::npos, selfSigned) << p << "\n" << text;
    // The self-signed result has no authority above it, so the chain is checked only in the second
    // pass.
    if (!selfSigned) {
      EXPECT_TRUE(Verifies("rsa-ca.pem", name)) << text;
    }
  }
}

TEST_F(Issuing, RequestsNeverChooseTheirOwnConstraints) {
  const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2027, 1, 0, 1, 0, 0, 0, 0};
  for (std::string k : {"rsa", "ec"}) {
    SCOPED_TRACE(k);
    IPKICertificate* ca = Cert(k + "-ca.der");
    IPKIPrivateKey* key = Key(k + "-ca.p8");
    Bytes asked = s_dir->Read(k + "-ca-asked.csr");
    // Keeps the issuer, key, serial and dates fixed, so that calls differ only in the request and
    // the certificate type. It returns the raw BOOL because the test needs refusals as well as
    // successes.
    auto issue = [&](const Bytes& request, ULONGLONG type, Blob* out) {
      Blob r = AsBlob(request);
      return F()->MakeCertificateFromRequest(ca, key, &r, nullptr, Serial(ca, 9), &from, &to, nullptr, nullptr, type, 0,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                             FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, out);
    };
    Blob out = {};
    // The request is well formed and properly signed. What is tested is that its demands are
    // dropped, not that it is refused.
    ASSERT_TRUE(issue(asked, 4, &out));
    std::string text = Text(m_env.Take(out), "asked-" + k);
    EXPECT_TRUE(Verifies(k + "-ca.pem", "asked-" + k));
    EXPECT_EQ(text.find("CA:TRUE"), std::string::npos) << text;
    EXPECT_EQ(text.find("Certificate Sign"), std::string::npos) << text;
    EXPECT_EQ(text.find("1.2.3.4"), std::string::npos) << text;
    EXPECT_NE(text.find("email:subject@example.test"), std::string::npos) << text;  // who the subject is stays
    // The match relies on openssl printing names with spaces around the equals sign.
    EXPECT_NE(text.find("Subject: C = UA, CN = Wants CA " + k), std::string::npos) << text;

    // A request whose signature does not verify gets nothing, not even as a CA.
    Bytes broken = asked;
    // The signature is the last element of a certificate request. Changing the fifth byte from the
    // end damages the signature value and leaves the signed content and the DER lengths as they
    // were.
    broken[broken.size() - 5] ^= 0x01;
    Blob none = {};
    EXPECT_FALSE(issue(broken, 4, &none));
    EXPECT_FALSE(issue(broken, 1, &none));
    // After both refusals the output blob is still empty, so there is nothing to take or free.
    EXPECT_EQ(none.data, nullptr);
    Blob r = AsBlob(broken);
    // The other builder takes the subject name from the caller, but it too must refuse the damaged
    // request.
    EXPECT_FALSE(F()->MakeCertificate(ca, key, &r, Serial(ca, 1), Name(L"CN=X"), &from, &to, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, 1, 0, nullptr, FALSE, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE,
                                      FALSE, FALSE, 0, &none));
  }
}

// Two steps: the authority issues an ordinary certificate, then that certificate is offered as an
// issuer with its own matching key.
TEST_F(Issuing, AnIssuerThatCannotSignCertificatesIssuesNothing) {
  const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2027, 1, 0, 1, 0, 0, 0, 0};
  // A certificate issued here for a natural person, used as an issuer.
  IPKICertificate* ca = Cert("ec-ca.der");
  IPKIPrivateKey* key = Key("ec-ca.p8");
  Bytes request = s_dir->Read("ec-ee.csr");
  Blob r = AsBlob(request), out = {};
  // The issued certificate carries the public key of ec-ee.csr, whose private half is ec-ee.p8.
  // The second call depends on that match.
  ASSERT_TRUE(F()->MakeCertificateFromRequest(ca, key, &r, nullptr, Serial(ca, 3), &from, &to, nullptr, nullptr, 4, 0,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                              FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, &out));
  Bytes der = m_env.Take(out);
  IPKICertificate* notCA = Hold(m_env.Certificate(der));
  ASSERT_NE(notCA, nullptr);
  Blob again = {};
  // The key belongs to notCA, so the refusal comes from what the certificate allows and not from a
  // mismatched key pair. The serial is still derived from the real authority, which leaves the
  // issuer as the faulty part.
  EXPECT_FALSE(F()->MakeCertificateFromRequest(notCA, Key("ec-ee.p8"), &r, nullptr, Serial(ca, 4), &from, &to, nullptr,
                                               nullptr, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                               0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, &again));
}

// Issues a type 3 certificate with a payment-service role and reads the role back in two ways:
// through the library's statement interfaces and in openssl's text.
TEST_F(Issuing, RoleStatementNamesTheOrganisation) {
  const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2027, 1, 0, 1, 0, 0, 0, 0};
  IPKICertificate* ca = Cert("ec-ca.der");
  IPKIPrivateKey* key = Key("ec-ca.p8");
  Bytes request = s_dir->Read("ec-ee.csr");
  Blob r = AsBlob(request), out = {};
  // The role identifiers and role names are two parallel multi-strings. Each holds one entry here,
  // which is why the role count must come out as 1.
  ASSERT_TRUE(F()->MakeCertificateFromRequest(
      ca, key, &r, nullptr, Serial(ca, 6), &from, &to, nullptr, nullptr, 3, 0, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, "Bank Authority", "UA-NBU", "NTRUA-12345678",
      "0.4.0.19495.1.1\0", "PSP_AS\0", 0, FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, &out));
  Bytes der = m_env.Take(out);
  std::string text = Text(der, "psd2");
  IPKICertificate* issued = Hold(m_env.Certificate(der));
  ASSERT_NE(issued, nullptr);
  // PKIRef releases its interface at the end of the scope, so these two do not go through Hold.
  PKIRef<IPKIQCStatements> statements;
  PKIRef<IPKIPSD2Statement> psd2;
  BOOL present = FALSE;
  DWORD roles = 0;
  ASSERT_EQ(issued->GetQCStatements(statements.out()), 0u);
  // The PSD2 view is another interface of the same statements object. Obtaining it does not yet
  // show that the statement is there, so GetPresent is asked separately.
  ASSERT_EQ(statements->QueryInterface(PKI_IID_PSD2_STATEMENT, psd2.outVoid()), 0u);
  ASSERT_EQ(psd2->GetPresent(&present), 0u);
  ASSERT_EQ(psd2->GetRoleCount(&roles), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(roles, 1u);
  // The request's subject has just a country and a common name, so this attribute can only have
  // come from the call's arguments.
  EXPECT_NE(text.find("organizationIdentifier = NTRUA-12345678"), std::string::npos) << text;
  EXPECT_NE(text.find("qcStatements"), std::string::npos) << text;
  EXPECT_TRUE(Verifies("ec-ca.pem", "psd2")) << text;
}

TEST_F(Issuing, RSARequestUnderAnECDSAIssuerIsSignedByItsRSACompanion) {
  const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2027, 1, 0, 1, 0, 0, 0, 0};
  IPKICertificate* ec = Cert("ec-ca.der");
  IPKICertificate* rsa = Cert("rsa-ca.der");
  // Registers the RSA certificate as the one the ECDSA authority uses for RSA keys. The issuing
  // call below names just the ECDSA certificate, so the link is how the RSA one is found.
  ASSERT_EQ(ec->SetLinkedCertificate(PKI_KEY_RSA, rsa), 0u);
  // One key object holding both of the authority's keys.
  IPKIPrivateKey* key = Key("ec-ca.p8");
  Bytes rsaKey = s_dir->Read("rsa-ca.p8");
  Blob k = AsBlob(rsaKey);
  // Loads a second key into the object that already holds the ECDSA key. The signature must be
  // made with the RSA one, so both have to be available in the single key argument.
  ASSERT_EQ(key->LoadPrivateKeyInfo(&k), 0u);
  Bytes request = s_dir->Read("rsa-ee.csr");
  Blob r = AsBlob(request), out = {};
  // The issuer and the serial passed in belong to the ECDSA certificate. The checks below expect
  // the result to belong to the RSA one.
  ASSERT_TRUE(F()->MakeCertificateFromRequest(ec, key, &r, nullptr, Serial(ec, 8), &from, &to, nullptr, nullptr, 4, 0,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                              FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, &out));
  Bytes der = m_env.Take(out);
  std::string text = Text(der, "companion");
  // Checked against the RSA authority. A certificate signed by the ECDSA key would not verify
  // here.
  EXPECT_TRUE(Verifies("rsa-ca.pem", "companion")) << text;
  // The serial was rebuilt for the RSA certificate's key identifier.
  IPKICertificate* issued = Hold(m_env.Certificate(der));
  ASSERT_NE(issued, nullptr);
  BYTE serial[20], expected[20];
  ASSERT_EQ(issued->GetSerialNumber(serial), 0u);
  // The same type, user number and counter as in Serial(ec, 8), but with the RSA certificate as
  // issuer. All 20 bytes must agree.
  ASSERT_TRUE(F()->MakeCertificateSerial(rsa, nullptr, 4, 77, 8, expected));
  EXPECT_EQ(memcmp(serial, expected, 20), 0);
}

// Moves the end of a self-signed authority's validity and checks that its name, serial and key
// identifier survive, so certificates that refer to it by these still match.
TEST_F(Issuing, ReissuedAuthorityKeepsEverythingButItsEnd) {
  for (std::string k : {"rsa", "ec"}) {
    SCOPED_TRACE(k);
    IPKICertificate* ca = Cert(k + "-ca.der");
    IPKIPrivateKey* key = Key(k + "-ca.p8");
    // The first date lies after the authority's start and the second long before it, because the
    // authorities are created when the suite starts.
    const SYSTEMTIME end = {2031, 6, 0, 15, 12, 0, 0, 0}, early = {2001, 1, 0, 1, 0, 0, 0, 0};
    Blob out = {};
    ASSERT_TRUE(F()->ReissueCertificate(key, ca, &end, &out));
    std::string name = "reissued-" + k;
    std::string text = Text(m_env.Take(out), name);
    EXPECT_NE(text.find("Not After : Jun 15 12:00:00 2031 GMT"), std::string::npos) << text;
    EXPECT_NE(text.find("Issuing " + k + " CA"), std::string::npos) << text;
    // The reissued authority acts as trust anchor and as the certificate under test, so openssl
    // has to accept it as a root in its own right.
    EXPECT_TRUE(s_dir->Run("openssl verify -CAfile " + name + ".pem " + name + ".pem >/dev/null 2>&1")) << text;
    std::string before = ovtest::Shell("cd " + s_dir->Dir() + " && openssl x509 -in " + k +
                                       "-ca.pem -noout -serial -ext subjectKeyIdentifier");
    std::string after = ovtest::Shell("cd " + s_dir->Dir() + " && openssl x509 -in " + name +
                                      ".pem -noout -serial -ext subjectKeyIdentifier");
    // Both outputs hold the serial and the subject key identifier, and comparing them as whole
    // strings covers the two at once.
    EXPECT_EQ(before, after);
    Blob none = {};
    // An end that comes before the beginning is refused.
    EXPECT_FALSE(F()->ReissueCertificate(key, ca, &early, &none));
  }
}

// A certificate put together from its parts here gets the subject's ECDSA key
// and is signed by the authority's; a bare request is signed by its own key.
// A P-521 private value is longer than 64 bytes: it is read whole.
TEST_F(Issuing, P521PrivateValuesAreReadWhole) {
  IPKIPrivateKey* key = Key("p521.p8");
  ASSERT_TRUE(key);
  // The buffer has the library's maximum size for a private value. A 64-byte buffer, as the P-256
  // test uses, would be too short here.
  BYTE value[PKI_ECDSA_PRIVATE_KEY_MAX], domain[INTL_ECDSA_PARAMETERS_SIZE];
  // Goes in as the buffer's capacity and comes back as the length of the value.
  DWORD length = sizeof value;
  BOOL present = FALSE;
  // The call can succeed without a key of this kind being there, so the present flag is checked as
  // well.
  ASSERT_TRUE(F()->GetPrivateKeyValue(key, value, &length, &present, domain) && present);
  // A 521-bit number needs 66 bytes.
  EXPECT_GT(length, 64u);
  // The buffer held a private key in the clear, so it is wiped once the length has been checked.
  ov::SecureWipe(value, sizeof value);
}

// Follows the low-level route: raw key values are read out of the key objects and the request,
// then set on a certificate builder and on a request, and openssl judges the signatures.
TEST_F(Issuing, ECDSAKeysSetOnCertificatesAndRequestsPassOpenSSL) {
  IPKICertificate* ca = Cert("ec-ca.der");
  IPKIPrivateKey* caKey = Key("ec-ca.p8");
  IPKIPrivateKey* eeKey = Key("ec-ee.p8");
  ASSERT_TRUE(ca && caKey && eeKey);
  Bytes csr = s_dir->Read("ec-ee.csr");
  Blob r = AsBlob(csr);
  IPKICertificateRequest* request = nullptr;
  ASSERT_TRUE(F()->DecodeCertificateRequest(&r, &request));
  Hold(request);
  BYTE point[PKI_ECDSA_KEY_MAX];
  DWORD bits = 0;
  // Yields the subject's public point together with the curve size in bits. The 65-byte point
  // length used further down is right only for 256 bits, hence the assertion that follows.
  ASSERT_TRUE(F()->GetRequestECDSAKeySize(request, point, &bits));
  ASSERT_EQ(bits, 256u);
  // A P-256 private value takes 32 bytes, so 64 is ample. The domain buffers receive the curve
  // parameters that must accompany each value in the setters.
  BYTE caValue[64], eeValue[64], caDomain[INTL_ECDSA_PARAMETERS_SIZE], eeDomain[INTL_ECDSA_PARAMETERS_SIZE];
  DWORD caLength = sizeof caValue, eeLength = sizeof eeValue;
  BOOL present = FALSE;
  ASSERT_TRUE(F()->GetPrivateKeyValue(caKey, caValue, &caLength, &present, caDomain) && present);
  ASSERT_TRUE(F()->GetPrivateKeyValue(eeKey, eeValue, &eeLength, &present, eeDomain) && present);

  IPKICertificateBuilder* built = nullptr;
  // The ordinary certificate class is created through its builder interface. It starts empty and
  // is filled by the setters below.
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE_BUILDER, (void**)&built), 0u);
  Hold(built);
  const SYSTEMTIME from = {2025, 1, 0, 1, 0, 0, 0, 0}, to = {2027, 1, 0, 1, 0, 0, 0, 0};
  PKIRef<IPKIName> issuer;
  // The issuer name is taken from the authority's certificate and not typed in, because openssl
  // finds the issuer by comparing it with that certificate's subject.
  ASSERT_EQ(ca->GetSubjectNameObject(issuer.out()), 0u);
  // Comes before the setters, since they fill the certificate that is started here.
  ASSERT_EQ(built->Initialize(), 0u);
  ASSERT_EQ(built->SetSerialNumber(Serial(ca, 9)), 0u);
  ASSERT_EQ(built->SetIssuerName(issuer.get()), 0u);
  ASSERT_EQ(built->SetSubjectName(Name(L"C=UA, CN=Parts")), 0u);
  ASSERT_EQ(built->SetValidity(&from, &to), 0u);
  // The public key is the subject's, the signing key on the next line the authority's. Swapping
  // the two would give a certificate that does not verify under ec-ca.pem.
  ASSERT_TRUE(F()->SetCertificateECDSAPublicKey(built, point, eeDomain));
  ASSERT_TRUE(F()->SetCertificateSigningECDSAKey(built, caValue, TRUE, caDomain));
  Blob out = {};
  // The parts become finished, signed DER here, so every field and the signing key have to be set
  // beforehand.
  ASSERT_EQ(built->Encode(&out), 0u);
  Bytes der = m_env.Take(out);
  std::string text = Text(der, "parts");
  EXPECT_NE(text.find("CN = Parts"), std::string::npos) << text;
  EXPECT_TRUE(Verifies("ec-ca.pem", "parts")) << text;

  // The bare request of the subject's key, signed through the setter and
  // through the forwarding builder.
  IPKICertificateRequest* bare = nullptr;
  // An uncompressed P-256 point is one marker byte and two coordinates of 32 bytes, 65 in all.
  ASSERT_TRUE(F()->BuildECDSARequest(point, 1 + 2 * 32, eeDomain, nullptr, &bare));
  Hold(bare);
  // A request is signed with the private half of the key it carries, which proves possession of
  // that key. So the subject's value is used here, not the authority's.
  ASSERT_TRUE(F()->SetRequestSigningECDSAKey(bare, eeValue, TRUE, eeDomain));
  ASSERT_EQ(bare->Encode(&out), 0u);
  s_dir->Write("bare-set.der", m_env.Take(out));
  // Does in one call what BuildECDSARequest, the setter and Encode did above. Both results have to
  // pass the same openssl check.
  ASSERT_TRUE(F()->BuildRequestFromKeyExDefault(eeValue, eeLength, point, 1 + 2 * 32, eeDomain, &out));
  s_dir->Write("bare-default.der", m_env.Take(out));
  // openssl checks the signature with the public key inside the request, so no other file is
  // needed.
  for (const char* name : {"bare-set.der", "bare-default.der"})
    EXPECT_TRUE(s_dir->Run(std::string("openssl req -inform DER -in ") + name + " -verify -noout >/dev/null 2>&1"))
        << name;

  // What cannot be a signing key is refused.
  BYTE noDomain[INTL_ECDSA_PARAMETERS_SIZE] = {};
  // Each refusal changes one thing in a call of the kind that succeeded above: the flag, the curve
  // parameters, the request or the private value.
  EXPECT_FALSE(F()->SetCertificateSigningECDSAKey(built, caValue, FALSE, caDomain));
  EXPECT_FALSE(F()->SetCertificateSigningECDSAKey(built, caValue, TRUE, noDomain));
  EXPECT_FALSE(F()->SetCertificateECDSAPublicKey(built, point, noDomain));
  EXPECT_FALSE(F()->SetRequestSigningECDSAKey(bare, eeValue, TRUE, noDomain));
  EXPECT_FALSE(F()->SetRequestSigningECDSAKey(nullptr, eeValue, TRUE, eeDomain));
  EXPECT_FALSE(F()->BuildRequestFromKeyExDefault(nullptr, 0, point, 1 + 2 * 32, eeDomain, &out));
  // Both private values are wiped after their last use, the refused calls included.
  ov::SecureWipe(caValue, sizeof caValue);
  ov::SecureWipe(eeValue, sizeof eeValue);
}

// Registration records of openssl requests, issued through the front end:
// the table differs only by the record's parameters, the counter and the
// caller's validity choices.
struct FrontRow {
  const char* label;
  const char* kind;        // "rsa" or "ec"
  // Also decides the user number in the serial: a record with parameters supplies its own, one
  // without leaves the caller's 77.
  uint32_t paramsVersion;  // 0: the record carries no parameters
  uint32_t hidden;         // the parameters' hidden-fields mask (version 7)
  // A counter of 0 asks for a random serial. A nonzero suffix names a series list, so 3 turns
  // full.crl into full-S3.crl. With 0 years the record's own end applies.
  DWORD counter, suffix, years;
  // The certificate starts at the later of earliest and recordBegin. It ends at the earlier of
  // recordEnd and the start plus the given years.
  SYSTEMTIME earliest, recordBegin, recordEnd;
  std::vector<const char*> present, absent;
};

// Adds the registration record to the inherited authorities: Params builds the personal data,
// Record wraps it with a request, and Issue turns the record into a certificate.
class IssuingFrontEnd : public Issuing {
 protected:
  // Registration parameters of a natural person, of the given version.
  Bytes Params(uint32_t version, uint32_t hidden) {
    // Fields lie at fixed byte offsets in a packed block. The last one is a 4-byte word at 2823,
    // which gives the size of 2827.
    Bytes p(2827, 0);
    // Copies the characters without their terminator. The zero-filled buffer provides it, so the
    // text must be shorter than its field.
    auto text = [&](size_t at, const char* s) { memcpy(p.data() + at, s, strlen(s)); };
    // Writes the value least significant byte first, one byte at a time, because most offsets are
    // not aligned. For example 321, which is 0x141, becomes 41 01 00 00.
    auto word = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) p[at + i] = (BYTE)(v >> (8 * i));
    };
    // The user number. It reappears in the issued serial as 41010000, where the tests look for it.
    word(0, 321);
    text(4, "Ivan Petrenko");
    text(69, "Kyiv");
    text(327, "Test Org");
    text(684, "Petrenko");
    text(725, "Ivan");
    text(758, "ivan@example.test");
    text(1144, "12345678");
    text(1155, "1234567890");
    word(1830, version);
    // Fields of later versions are filled only when the version has them. A version 3 block
    // therefore leaves the country empty, and the certificate falls back to UA.
    if (version >= 2) text(1834, "OC1");
    if (version >= 3) text(1937, "ivan@corp.test");
    if (version >= 4) text(2194, "PL");
    // Each set bit hides one field. Bits 2 and 9 together give 0x204 and remove the organisation
    // and the mail address.
    if (version >= 7) word(2823, hidden);
    return p;
  }
  // Writes a record holding exactly one request, in the RSA slot or the ECDSA slot according to
  // the row's kind. The other slots get an empty blob.
  Bytes Record(const FrontRow& row, const Bytes& request) {
    Bytes params = Params(row.paramsVersion, row.hidden);
    Blob r = AsBlob(request), none = {0, nullptr}, out = {0, nullptr};
    bool rsa = std::string(row.kind) == "rsa";
    // Version 0 passes no parameter block at all, which differs from a block whose version field
    // is zero. The same begin and end are given twice, so the two periods of the record coincide.
    EXPECT_TRUE(F()->WriteRegistrationData(
        row.paramsVersion ? params.data() : nullptr, &row.recordBegin, &row.recordEnd, &row.recordBegin,
        &row.recordEnd, nullptr, 0, 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &none,
        &none, rsa ? &r : &none, rsa ? &none : &r, FALSE, 0, nullptr, FALSE, nullptr, 0x15, 0x11, FALSE, 0, 0, 0, FALSE,
        0, nullptr, nullptr, nullptr, 0, nullptr, 0, &out));
    return m_env.Take(out);
  }
  // The index picks a request within the record, and 0 is the first. The BOOL is returned
  // unchecked, so that the same helper serves successes and refusals.
  BOOL Issue(IPKICertificate* ca, IPKIPrivateKey* key, const Bytes& record, const FrontRow& row, Blob* out,
             DWORD index = 0) {
    Blob rec = AsBlob(record);
    return F()->IssueCertificateFromRegistrationData(
        ca, key, &rec, index, 77, row.counter, "http://ca.test/full.crl", nullptr, row.suffix, "http://ca.test/ocsp",
        nullptr, nullptr, FALSE, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, &row.earliest, row.years, out);
  }
};

TEST_F(IssuingFrontEnd, RecordsBecomeCertificatesThatOpenSSLAccepts) {
  const SYSTEMTIME feb1 = {2024, 2, 0, 1, 0, 0, 0, 0}, mar1 = {2024, 3, 0, 1, 0, 0, 0, 0};
  const SYSTEMTIME feb29 = {2024, 2, 0, 29, 0, 0, 0, 0}, jan1 = {2024, 1, 0, 1, 0, 0, 0, 0};
  const SYSTEMTIME end2030 = {2030, 1, 0, 1, 0, 0, 0, 0}, end2024 = {2024, 12, 0, 1, 0, 0, 0, 0};
  // In the first row the record begins on 1 March, after the caller's 1 February, so March wins.
  // In the recorded-end row, one year from 1 February 2024 would reach 2025, but the record ends
  // on 1 December 2024 and that is kept.
  const FrontRow rows[] = {
      {"parameters v7", "rsa", 7, 0, 5, 0, 1, feb1, mar1, end2030,
       {"Not Before: Mar  1 00:00:00 2024 GMT", "Not After : Mar  1 00:00:00 2025 GMT", "C = PL", "O = Test Org",
        "CN = Ivan Petrenko", "serialNumber = TINPL-", "email:ivan@example.test", "Subject Directory Attributes",
        "URI:http://ca.test/full.crl"},
       {"Private Key Usage Period"}},
      {"leap day and a series CRL", "ec", 7, 0, 6, 3, 1, feb29, jan1, end2030,
       {"Not Before: Feb 29 00:00:00 2024 GMT", "Not After : Feb 28 00:00:00 2025 GMT", "URI:http://ca.test/full-S3.crl"},
       {"full.crl\n"}},
      {"recorded end wins", "rsa", 7, 0, 7, 0, 1, feb1, jan1, end2024,
       {"Not Before: Feb  1 00:00:00 2024 GMT", "Not After : Dec  1 00:00:00 2024 GMT"},
       {}},
      {"hidden organisation and mail", "rsa", 7, (1u << 2) | (1u << 9), 8, 0, 0, feb1, jan1, end2030,
       {"CN = Ivan Petrenko", "Not After : Jan  1 00:00:00 2030 GMT"},
       {"Test Org", "ivan@example.test"}},
      {"version 3 has no country", "ec", 3, 0, 9, 0, 1, feb1, jan1, end2030, {"C = UA", "serialNumber = TINUA-"}, {"PL"}},
      {"no parameters", "rsa", 0, 0, 10, 0, 1, feb1, jan1, end2030, {"CN = Subject rsa"}, {"Ivan"}},
      {"random serial", "ec", 7, 0, 0, 0, 1, feb1, jan1, end2030, {"CN = Ivan Petrenko"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string k = row.kind;
    IPKICertificate* ca = Cert(k + "-ca.der");
    IPKIPrivateKey* key = Key(k + "-ca.p8");
    ASSERT_TRUE(ca && key);
    Bytes record = Record(row, s_dir->Read(k + "-ee.csr"));
    Blob out = {};
    ASSERT_TRUE(Issue(ca, key, record, row, &out));
    // The row's position gives the file name, front-0 and so on, so rows cannot overwrite one
    // another.
    std::string name = std::string("front-") + std::to_string(&row - rows);
    std::string text = Text(m_env.Take(out), name);
    EXPECT_TRUE(VerifiesAtAnyTime(k + "-ca.pem", name)) << text;
    for (const char* p : row.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    for (const char* a : row.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
    std::string serial = ovtest::Shell("cd " + s_dir->Dir() + " && openssl x509 -in " + name + ".pem -noout -serial");
    // openssl prints "serial=" and then the hex digits. What follows the equals sign is kept, and
    // the loop below strips the line end.
    serial = serial.substr(serial.find('=') + 1);
    // openssl drops leading zero bytes, so the line may be short of 40 digits.
    while (!serial.empty() && isspace((unsigned char)serial.back())) serial.pop_back();
    if (row.counter) {
      // Subject type, user number (the parameters' own, else the caller's) and counter.
      char tail[25];
      // Three 4-byte words, least significant byte first. For type 4, user 321 and counter 5 the
      // tail is 04000000 41010000 05000000. Without parameters the middle word is 4D000000, which
      // is 77.
      snprintf(tail, sizeof tail, "04000000%02X%02X0000%02X000000", row.paramsVersion ? 0x41 : 77,
               row.paramsVersion ? 0x01 : 0, (unsigned)row.counter);
      EXPECT_EQ(serial.substr(serial.size() - 24), tail) << serial;
    } else {
      // Shorter only when leading zero bytes were drawn.
      ASSERT_LE(serial.size(), 40u) << serial;
      if (serial.size() == 40) {
        // The top bit is clear, so the DER integer is positive without an extra leading byte and
        // stays within 20 bytes.
        EXPECT_LT(std::stoul(serial.substr(0, 2), nullptr, 16), 0x80u) << serial;
      }
    }
  }
}

TEST_F(IssuingFrontEnd, BrokenRecordsAndRequestsIssueNothing) {
  const SYSTEMTIME from = {2024, 2, 0, 1, 0, 0, 0, 0}, to = {2030, 1, 0, 1, 0, 0, 0, 0};
  FrontRow row = {"", "rsa", 7, 0, 5, 0, 1, from, from, to, {}, {}};
  IPKICertificate* ca = Cert("rsa-ca.der");
  IPKIPrivateKey* key = Key("rsa-ca.p8");
  Bytes request = s_dir->Read("rsa-ee.csr");
  Bytes good = Record(row, request);
  // Cuts the record off at 150 bytes, well inside its content.
  Bytes truncated(good.begin(), good.begin() + 150);
  Bytes forged = request;
  forged[forged.size() - 5] ^= 0x01;  // the request's own signature
  // Writing the record does not check the request's signature, so Record succeeds with the forged
  // one. The refusal has to come from issuing.
  Bytes unsigned_ = Record(row, forged);
  Bytes shortened = good;
  shortened.resize(good.size() - 1);  // the last field now ends past the record
  Blob out = {};
  EXPECT_FALSE(Issue(ca, key, truncated, row, &out));
  EXPECT_FALSE(Issue(ca, key, unsigned_, row, &out));
  EXPECT_FALSE(Issue(ca, key, shortened, row, &out));
  // The record holds one request at index 0, so index 1 points past it.
  EXPECT_FALSE(Issue(ca, key, good, row, &out, 1));
  EXPECT_FALSE(Issue(ca, nullptr, good, row, &out));
  // Five refusals in a row have left the output blob untouched.
  EXPECT_EQ(out.data, nullptr);
  // The unchanged record is accepted with the same issuer and key, which shows that the refusals
  // above were due to the changes made.
  EXPECT_TRUE(Issue(ca, key, good, row, &out));
  m_env.Take(out);
}

// Renewal: the subject, its directory attributes, type and user number come
// from the certificate being renewed; the periods follow the mode.
TEST_F(IssuingFrontEnd, RenewalKeepsTheSubjectAndRestartsThePeriods) {
  IPKICertificate* ca = Cert("rsa-ca.der");
  IPKIPrivateKey* key = Key("rsa-ca.p8");
  ASSERT_TRUE(ca && key);
  Bytes csr = s_dir->Read("rsa-ee.csr");
  Blob r = AsBlob(csr), out = {};
  // Periods around today: three years of validity, two of key usage.
  time_t t = time(nullptr);
  struct tm now;
  // UTC, like the times in the certificates. tm_year counts from 1900 and tm_mon from 0, hence the
  // two corrections.
  gmtime_r(&t, &now);
  WORD year = (WORD)(now.tm_year + 1900), month = (WORD)(now.tm_mon + 1);
  // The first of the month exists in every year, so shifting the year never yields an invalid
  // date. In 2030 this gives a validity of 2029 to 2032 and key usage until 2031.
  const SYSTEMTIME from = {(WORD)(year - 1), month, 0, 1, 0, 0, 0, 0}, to = {(WORD)(year + 2), month, 0, 1, 0, 0, 0, 0};
  const SYSTEMTIME keyTo = {(WORD)(year + 1), month, 0, 1, 0, 0, 0, 0};
  auto inYears = [&](int n) { return std::to_string(year + n); };
  LPCSTR oids[] = {"1.2.804.2.1.1.1.11.1.4.1.1"};
  LPCSTR values[] = {"1234567890"};
  // The certificate to be renewed. It carries a mail purpose, an organisation identifier, a
  // directory attribute and a shorter key-usage period, so the rows can tell which of these
  // survive.
  ASSERT_TRUE(F()->MakeCertificate(
      ca, key, &r, Serial(ca, 5), Name(L"C=UA, CN=Renewed, OID.2.5.4.97=NTRUA-12345678"), &from, &to, &from, &keyTo,
      nullptr, nullptr, nullptr, "old@example.test", 4, 0, "1.3.6.1.5.5.7.3.4\0", FALSE, nullptr, nullptr, nullptr,
      nullptr, nullptr, 1, oids, values, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, &out));
  IPKICertificate* existing = Hold(m_env.Certificate(m_env.Take(out)));
  ASSERT_NE(existing, nullptr);

  Bytes params = Params(7, 0);
  // Modes 2 and 3 give one and two years from now. Mode 0 keeps the old end at year + 2, and mode
  // 1 repeats the old length of three years, reaching year + 3. The organisation identifier stays
  // only in the row that sets orgIdMark.
  const struct {
    const char* label;
    DWORD mode;
    uint32_t orgIdMark;
    bool withParams;
    std::string endYear;
    std::vector<std::string> present, absent;
  } rows[] = {
      {"one year", 2, 0, false, inYears(1),
       {"CN = Renewed", "Subject Directory Attributes", "E-mail Protection"},
       {"organizationIdentifier", "Private Key Usage Period"}},
      {"two years, organisation kept", 3, 1, false, inYears(2), {"organizationIdentifier = NTRUA-12345678"}, {}},
      {"ends kept", 0, 0, false, inYears(2), {"Private Key Usage Period", " 1 00:00:00 " + inYears(2)}, {}},
      {"lengths kept", 1, 0, false, inYears(3), {"Private Key Usage Period"}, {}},
      {"new parameters", 2, 0, true, inYears(1), {"CN = Ivan Petrenko", "email:ivan@example.test"}, {"Renewed"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Neither the subject type nor the user number is passed, just the new counter 11. The serial
    // check at the end of the loop shows where the other two come from.
    ASSERT_TRUE(F()->RenewCertificate(ca, key, &r, existing, 11, 0x15, row.withParams ? params.data() : nullptr,
                                      nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, FALSE, 0, row.mode, 0,
                                      0, nullptr, nullptr, 0, row.orgIdMark, FALSE, nullptr, nullptr, &out));
    std::string name = std::string("renewed-") + std::to_string(&row - rows);
    std::string text = Text(m_env.Take(out), name);
    EXPECT_TRUE(Verifies("rsa-ca.pem", name)) << text;
    size_t end = text.find("Not After : ");
    ASSERT_NE(end, std::string::npos) << text;
    // The search is confined to the Not After line, since the same year could occur elsewhere in
    // the text.
    EXPECT_NE(text.substr(end, text.find('\n', end) - end).find(" " + row.endYear + " GMT"), std::string::npos) << text;
    for (const auto& p : row.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    for (const auto& a : row.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
    std::string serial = ovtest::Shell("cd " + s_dir->Dir() + " && openssl x509 -in " + name + ".pem -noout -serial");
    // Type 4, user 77 and counter 11 as little-endian words. The user number is that of the old
    // certificate even in the last row, whose new parameters carry 321.
    EXPECT_NE(serial.find("040000004D0000000B000000"), std::string::npos) << serial;
  }
  Bytes forged = csr;
  forged[forged.size() - 5] ^= 0x01;
  Blob f = AsBlob(forged);
  // The certificate being renewed does not replace the proof of possession: a request with a
  // damaged signature is refused here too.
  EXPECT_FALSE(F()->RenewCertificate(ca, key, &f, existing, 11, 0x15, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                     nullptr, nullptr, FALSE, 0, 2, 0, 0, nullptr, nullptr, 0, 0, FALSE, nullptr,
                                     nullptr, &out));
  // Without an existing certificate there is nothing to renew, however good the request is.
  EXPECT_FALSE(F()->RenewCertificate(ca, key, &r, nullptr, 11, 0x15, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                     nullptr, nullptr, FALSE, 0, 2, 0, 0, nullptr, nullptr, 0, 0, FALSE, nullptr,
                                     nullptr, &out));
}

TEST(IssuingDates, LeapDayPlusAYear) {
  // 29 February stays where the target year has one, as in 2028, and becomes the 28th otherwise.
  // The last row crosses 2100, which is divisible by 4 but is no leap year.
  const struct {
    SYSTEMTIME in;
    int years;
    WORD year, month, day;
  } rows[] = {
      {{2024, 2, 0, 29, 10, 0, 0, 0}, 1, 2025, 2, 28},
      {{2024, 2, 0, 29, 10, 0, 0, 0}, 4, 2028, 2, 29},
      {{2023, 3, 0, 1, 0, 0, 0, 0}, 2, 2025, 3, 1},
      {{2096, 2, 0, 29, 0, 0, 0, 0}, 4, 2100, 2, 28},
  };
  for (const auto& row : rows) {
    SYSTEMTIME t = spkiissue::AddYears(row.in, row.years);
    EXPECT_EQ(t.wYear, row.year);
    EXPECT_EQ(t.wMonth, row.month);
    EXPECT_EQ(t.wDay, row.day);
    // The time of day must pass through unchanged, which the rows at 10 o'clock can show.
    EXPECT_EQ(t.wHour, row.in.wHour);
  }
}

}  // namespace

namespace {

using namespace spkitest;

// An odd number of digits gets a leading zero, so "ABC" becomes 0A BC. The byte order stays that
// of the text, most significant first.
Bytes HexBytes(const std::string& hex) {
  std::string h = hex.size() % 2 ? "0" + hex : hex;
  Bytes out;
  for (size_t i = 0; i < h.size(); i += 2) out.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return out;
}

// National certificates over M257: the authority's public key is the base
// point (stored little-endian), so its private key is n - 1 (Q = -dP) and no
// key pair has to be generated.
class NationalTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    m_curve = ovtest::Dstu4145CurveNamed("M257_PB");
    ASSERT_NE(m_curve, nullptr);
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  void TearDown() override {
    for (auto* o : m_held) o->Release();
  }
  // Assembles a certificate by hand, for use as an authority or as a template. The tests pass key
  // usage 0x60 for an authority and 0x03 for a subject. An empty extra adds no extension.
  Bytes Certificate(unsigned keyUsage, const Bytes& extra, const char* cn) {
    Bytes point = HexBytes(m_curve->pCompressed);
    // The hex text may lack leading zeros, so the point is padded in front to the full field
    // width, 33 bytes for a 257-bit field, before it is reversed. Padding after the reversal would
    // have to go at the other end.
    point.insert(point.begin(), (m_curve->m + 7) / 8 - point.size(), 0);
    std::reverse(point.begin(), point.end());
    // The point is wrapped in an OCTET STRING inside the BIT STRING of the key info.
    Bytes spki = Seq({Seq({Oid("1.2.804.2.1.1.1.1.3.1.1"), Seq({Oid(m_curve->oid)})}), Bits(Octets(point))});
    Bytes name = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8(cn))});
    // Tag 0x17 is UTCTime with a two-digit year, so this runs from 1 January 2024 to the end of
    // 2034 and covers the periods issued below.
    Bytes validity = Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))});
    Bytes sigAlg = Seq({Oid("1.2.804.2.1.1.1.1.3.1.1")});
    // A fixed identifier of 32 equal bytes is easy to recognise when it returns as the authority
    // key identifier of an issued certificate.
    Bytes ski = Ext("2.5.29.14", Octets(Bytes(32, 0x5C)));
    // Tag A0 wraps the version, where 2 means v3, and A3 wraps the extensions. The same name
    // stands as issuer and subject.
    Bytes tbs = Seq({Tlv(0xA0, Int(2)), Int(0x77), sigAlg, name, validity, name, spki,
                     Tlv(0xA3, Seq({KeyUsageExt(keyUsage), ski, extra}))});
    // The signature is 64 filler bytes and does not verify. These certificates can serve as issuer
    // or template but must not be checked themselves.
    return Seq({tbs, sigAlg, Bits(Octets(Bytes(64, 0x42)))});
  }
  IPKICertificate* Cert(const Bytes& der) {
    IPKICertificate* c = m_env.Certificate(der);
    if (c) m_held.push_back(c);
    return c;
  }
  // Takes the curve parameters from the certificate's own public key, so that the private value is
  // used with exactly the parameters the verifier will read.
  IPKIPrivateKey* AuthorityKey(IPKICertificate* ca) {
    BYTE pub[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof pub;
    PKIRef<IPKIKeyParameters> parameters;
    EXPECT_EQ(ca->GetNationalPublicKey(pub, &length, parameters.out()), 0u);
    IPKIPrivateKey* key = nullptr;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key), 0u);
    m_held.push_back(key);
    // With d = n - 1, -dP = -(n - 1)P = P because nP is zero. That is the base point which
    // Certificate() wrote as the public key.
    Bytes d = PrivateValue();
    EXPECT_EQ(key->SetNationalKey(d.data(), (DWORD)d.size(), parameters.get()), 0u);
    return key;
  }
  IPKIName* NameObject(const wchar_t* text) {
    IPKIName* name = nullptr;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, (void**)&name), 0u);
    if (name) m_held.push_back(name);
    // If no object was created, the value 1 stands in for a failure code, so the expectation fails
    // without a call through a null pointer.
    EXPECT_EQ(name ? name->SetText(text) : 1u, 0u);
    return name;
  }
  // n - 1, little-endian, in whole 16-bit words.
  Bytes PrivateValue() {
    Bytes n = HexBytes(m_curve->n);
    size_t first = 0;
    while (first < n.size() && n[first] == 0) ++first;
    // Counts the significant bits of n: whole bytes first, then the loop below takes off the zero
    // bits at the top. A top byte of 0x01 takes off seven.
    size_t bits = (n.size() - first) * 8;
    for (uint8_t top = first < n.size() ? n[first] : 0; top && !(top & 0x80); top <<= 1) --bits;
    // An odd number ends in a nonzero byte, so subtracting 1 never borrows from the byte before
    // it.
    n.back() -= 1;  // n is odd
    Bytes d(n.rbegin(), n.rend());
    // Rounds up to whole 16-bit words: 256 bits give 32 bytes, 257 would give 34. After the
    // reversal the high zero bytes are at the end, so resizing drops or adds only those.
    d.resize(2 * ((bits + 15) / 16), 0);
    return d;
  }

  // Points at a record from the curve lookup. The fixture does not free it.
  const ovtest::Dstu4145CurveRecord* m_curve = nullptr;
  spkisigning::SigningEnvironment m_env;
  std::vector<IPKIUnknown*> m_held;
};

TEST_F(NationalTemplates, IssuedFromTemplateVerifiesAndKeepsAZeroQualifiedMark) {
  // A qualified authority (its statements carry QcCompliance).
  Bytes qc = Ext("1.3.6.1.5.5.7.1.3", Seq({Seq({Oid("0.4.0.1862.1.1")})}));
  IPKICertificate* ca = Cert(Certificate(0x60, qc, "National CA"));
  ASSERT_NE(ca, nullptr);
  IPKIPrivateKey* key = AuthorityKey(ca);
  // The template supplies the subject, the key and the extensions. Its filler signature does not
  // hinder issuing.
  Bytes templ = Certificate(0x03, Bytes(), "Template subject");
  Blob t = AsBlob(templ);
  SYSTEMTIME from = {2025, 3, 0, 1, 0, 0, 0, 0}, to = {2026, 3, 0, 1, 0, 0, 0, 0};
  BYTE serial[20] = {0x12, 0x34};
  ovtest::OpenSSLFolder dir("issuing-national");
  // The authority is qualified in every row, so the first row shows that a mark of 0 still leaves
  // the statements out. The third row sets the CA mark alone.
  const struct {
    uint32_t qualified, ca;
    bool statements, constraintsCA;
  } rows[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.qualified * 10 + row.ca);
    Blob out = {};
    ASSERT_TRUE(m_env.Formats()->IssueCertificate(&t, key, ca, &from, &to, serial, row.qualified, nullptr, nullptr,
                                                  row.ca, &out));
    Bytes der = m_env.Take(out);
    IPKICertificate* issued = Cert(der);
    ASSERT_NE(issued, nullptr);
    EXPECT_TRUE(m_env.Formats()->VerifyCertificateByIssuer(issued, ca));
    PKIRef<IPKIQCStatements> statements;
    // The getter returns nonzero when the certificate has no statements, so its success is
    // compared with the row's expectation.
    EXPECT_EQ(issued->GetQCStatements(statements.out()) == 0, row.statements);
    PKIRef<IPKIBasicConstraints> bc;
    BOOL isCA = FALSE;
    // Without basic constraints isCA keeps its FALSE, which the rows that expect no CA accept just
    // as they would an explicit FALSE.
    if (issued->GetBasicConstraints(bc.out()) == 0) bc->GetCA(&isCA);
    EXPECT_EQ(isCA != FALSE, row.constraintsCA);
    PKIRef<IPKIKeyIdentifier> aki;
    BYTE id[32];
    ASSERT_EQ(issued->GetAuthorityKeyIdentifier(aki.out()), 0u);
    ASSERT_EQ(aki->GetValue(id), 0u);
    // Must equal the authority's subject key identifier, the 32 bytes of 0x5C set in
    // Certificate().
    EXPECT_EQ(Bytes(id, id + 32), Bytes(32, 0x5C));
    dir.Write("national.der", der);
    // asn1parse checks just the DER structure and lists the strings, while the signature was
    // checked above through the library.
    auto parsed = ovtest::RunShell("openssl asn1parse -inform DER -in " + dir.Path("national.der"));
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_NE(parsed.output.find("Template subject"), std::string::npos) << parsed.output;
  }
  // A changed byte of the issued certificate fails the national check.
  Blob out = {};
  ASSERT_TRUE(m_env.Formats()->IssueCertificate(&t, key, ca, &from, &to, serial, 0, nullptr, nullptr, 0, &out));
  Bytes der = m_env.Take(out);
  der[der.size() / 2] ^= 0x01;
  IPKICertificate* broken = Cert(der);
  // The changed byte may also spoil the encoding, and then no certificate comes back at all. That
  // counts as a refusal, so the check runs only for one that still decodes.
  if (broken) {
    EXPECT_FALSE(m_env.Formats()->VerifyCertificateByIssuer(broken, ca));
  }

  // An authority whose key usage lacks certificate signing issues nothing.
  IPKICertificate* signer = Cert(Certificate(0x03, Bytes(), "Not a CA"));
  Blob none = {};
  // This certificate carries the same public key as the authority, so the private key fits it and
  // a wrong key is not the cause of the refusal.
  EXPECT_FALSE(m_env.Formats()->IssueCertificate(&t, key, signer, &from, &to, serial, 1, nullptr, nullptr, 0, &none));
}

// Self-signed national requests of both forms, the second with DSTU 7564:
// each verifies, and both builders issue certificates for them that verify
// under the national authority. A changed byte makes both refuse.
TEST_F(NationalTemplates, SignedNationalRequestsAreIssuedByBothBuilders) {
  Bytes qc = Ext("1.3.6.1.5.5.7.1.3", Seq({Seq({Oid("0.4.0.1862.1.1")})}));
  IPKICertificate* ca = Cert(Certificate(0x60, qc, "National CA"));
  ASSERT_NE(ca, nullptr);
  IPKIPrivateKey* key = AuthorityKey(ca);
  // The requests are made with the authority's own key pair, the one pair whose private value is
  // known here. Subject and issuer therefore share a key, though their names differ.
  BYTE pub[PKI_NATIONAL_KEY_MAX];
  DWORD pubLength = sizeof pub;
  PKIRef<IPKIKeyParameters> parameters;
  ASSERT_EQ(ca->GetNationalPublicKey(pub, &pubLength, parameters.out()), 0u);
  Bytes d = PrivateValue();
  SPKIFormats* f = m_env.Formats();
  const SYSTEMTIME from = {2025, 3, 0, 1, 0, 0, 0, 0}, to = {2026, 3, 0, 1, 0, 0, 0, 0};
  BYTE serial[20] = {0x21, 0x43};
  ovtest::OpenSSLFolder dir("issuing-national-requests");
  // The last row goes through the default-options shortcut.
  const struct {
    BOOL second;
    const char* signatureOid;
    bool shortcut;
  } rows[] = {{FALSE, ":DSTU 4145-2002 little endian", false},
              {TRUE, ":1.2.804.2.1.1.1.1.3.6.1.1", false},
              {FALSE, ":DSTU 4145-2002 little endian", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.second << row.shortcut);
    Blob out = {};
    // The shortcut takes no digest choice and must give the same signature algorithm as the first
    // row.
    if (row.shortcut)
      ASSERT_TRUE(f->MakeCertificateRequestDefault(d.data(), (DWORD)d.size(), pub, pubLength, parameters.get(), nullptr,
                                                   &out));
    else
      ASSERT_TRUE(f->BuildSignedRequest(d.data(), (DWORD)d.size(), pub, pubLength, parameters.get(), nullptr,
                                        row.second, nullptr, &out));
    Bytes request = m_env.Take(out);
    dir.Write("request.der", request);
    auto parsed = ovtest::RunShell("openssl asn1parse -inform DER -in " + dir.Path("request.der"));
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_NE(parsed.output.find(row.signatureOid), std::string::npos) << parsed.output;
    Blob r = AsBlob(request);
    PKIRef<IPKICertificateRequest> decoded;
    ASSERT_TRUE(f->DecodeCertificateRequest(&r, decoded.out()));
    // The library must accept its own request before the builders are tried, so that a failure
    // there points at issuing and not at the request.
    EXPECT_TRUE(f->VerifyCertificateRequestSignature(decoded.get()));

    // This builder is given the subject name. The next one reads the subject from the request and
    // receives the text "4321" in addition.
    ASSERT_TRUE(f->MakeCertificate(ca, key, &r, serial, NameObject(L"C=UA, CN=National subject"), &from, &to, &from, &to,
                                   nullptr, nullptr, nullptr, nullptr, 4, 0, nullptr, FALSE, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE,
                                   FALSE, FALSE, 0, &out));
    IPKICertificate* made = Cert(m_env.Take(out));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(f->VerifyCertificateByIssuer(made, ca));
    ASSERT_TRUE(f->MakeCertificateFromRequest(ca, key, &r, "4321", serial, &from, &to, &from, &to, 4, 0, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0,
                                              FALSE, FALSE, FALSE, FALSE, 0, &out));
    Bytes fromRequest = m_env.Take(out);
    IPKICertificate* kept = Cert(fromRequest);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(f->VerifyCertificateByIssuer(kept, ca));
    dir.Write("kept.der", fromRequest);
    parsed = ovtest::RunShell("openssl asn1parse -inform DER -in " + dir.Path("kept.der"));
    // The text passed to MakeCertificateFromRequest has to appear among the strings of the
    // finished certificate.
    EXPECT_NE(parsed.output.find("4321"), std::string::npos) << parsed.output;

    // No proof of possession, no certificate.
    Bytes forged = request;
    // The third byte from the end lies in the signature value, so the request still has its
    // original content and lengths.
    forged[forged.size() - 3] ^= 0x01;
    Blob fr = AsBlob(forged);
    EXPECT_FALSE(f->MakeCertificateFromRequest(ca, key, &fr, "4321", serial, &from, &to, &from, &to, 4, 0, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                               FALSE, 0, FALSE, FALSE, FALSE, FALSE, 0, &out));
  }
  Blob none = {};
  AlgorithmParametersBinding binding;
  // Without key parameters there is no curve to sign on. The next call gives the parameters but
  // adds an unfilled binding, and it is refused as well.
  EXPECT_FALSE(f->BuildSignedRequest(d.data(), (DWORD)d.size(), pub, pubLength, nullptr, nullptr, FALSE, nullptr, &none));
  EXPECT_FALSE(f->BuildSignedRequest(d.data(), (DWORD)d.size(), pub, pubLength, parameters.get(), nullptr, FALSE,
                                     &binding, &none));
  EXPECT_EQ(none.data, nullptr);
}

}  // namespace
