// The certificate exports of a started library over a store of the shared
// signing fixtures (national users made by the library, RSA and ECDSA ones
// by openssl) and an openssl authority with certificates that carry an
// e-mail address and the national subject codes, revoked certificates,
// full and delta CRLs and two requests: what the exports report is
// compared with what openssl says of the same files.

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DerBuilder.h"
#include "OpenSSLFolder.h"
#include "ScriptedDialogs.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "frame/FrameText.h"
#include "frame/GUILibrary.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;

// The codes the openssl authority's "codes" certificate carries.
const char kEDRPOU[] = "12345678";
// The lookup test searches with these same constants, so the certificate and the queries cannot
// drift apart.
const char kDRFO[] = "1234567890";
const char kNBU[] = "123456";
const char kOCode[] = "987654";

// Upper case, two digits a byte and no separators: the bytes 30 0A give "300A". WithoutSpaces
// brings openssl's output to the same form, so the two can be compared directly.
std::string Hex(const Bytes& der) {
  std::string hex;
  for (uint8_t b : der) {
    char sz[3];
    snprintf(sz, sizeof(sz), "%02X", b);
    hex += sz;
  }
  return hex;
}

// The subject-directory-attributes extension with the four codes, as
// openssl's configuration takes a DER extension.
std::string CodesExtension() {
  using namespace ovtest;
  // An attribute is a SEQUENCE of its OID and a SET (tag 0x31) of values, here with a single
  // PrintableString.
  auto attribute = [](const char* oid, const char* value) { return Seq({Oid(oid), Tlv(0x31, Printable(value))}); };
  const Bytes der =
      Seq({attribute("1.2.804.2.1.1.1.11.1.4.2.1", kEDRPOU), attribute("1.2.804.2.1.1.1.11.1.4.1.1", kDRFO),
           attribute("1.2.804.2.1.1.1.11.1.4.3.1", kNBU), attribute("1.2.804.2.1.1.1.11.1.4.5.1", kOCode)});
  // With the prefix "DER:" openssl takes the hex digits as the raw extension value and does not
  // interpret them.
  return "DER:" + Hex(der);
}

const char kAuthorityScript[] = R"SH(set -e
CODES="$1"
mkdir -p ca; touch ca/index.txt; echo 1000 > ca/serial; echo 01 > ca/crlnumber
cat > ca.cnf <<EOF
[ca]
default_ca = d
[d]
dir = ca
database = \$dir/index.txt
new_certs_dir = \$dir
certificate = ca.pem
private_key = ca.key
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
default_days = 365
default_crl_days = 7
policy = pol
unique_subject = no
[pol]
commonName = supplied
organizationName = optional
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[mail]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = email:mail@example.org
[codes]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
2.5.29.9 = $CODES
[full_crl]
authorityKeyIdentifier = keyid:always
issuingDistributionPoint = critical,@idp
[idp]
fullname = URI:http://127.0.0.1/export.crl
[delta_crl]
authorityKeyIdentifier = keyid:always
2.5.29.27 = critical,ASN1:INTEGER:1
EOF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/C=UA/O=Export Tests/CN=Export Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
for n in mail codes rev1 rev2; do
  ext=leaf; [ $n = mail ] && ext=mail; [ $n = codes ] && ext=codes
  K="-newkey ec -pkeyopt ec_paramgen_curve:P-256"; [ $n = mail ] && K="-newkey rsa:2048"
  openssl req -new $K -nodes -keyout $n.key -out $n.csr -subj "/O=Export Tests/CN=Export $n"
  openssl ca -batch -config ca.cnf -extensions $ext -in $n.csr -out $n.pem -notext
  openssl x509 -in $n.pem -outform DER -out $n.der
done
openssl ca -config ca.cnf -revoke rev1.pem -crl_reason keyCompromise
openssl ca -config ca.cnf -revoke rev2.pem -crl_reason superseded
openssl ca -config ca.cnf -gencrl -crlexts full_crl -out full.crl.pem
openssl ca -config ca.cnf -gencrl -crlexts delta_crl -out delta.crl.pem
for c in full delta; do openssl crl -in $c.crl.pem -outform DER -out $c.crl; done
openssl x509 -in ca.pem -outform DER -out ca.der
openssl req -new -newkey rsa:2048 -nodes -keyout rsareq.key -outform DER -out rsa.csr \
  -subj "/C=UA/ST=Kyivska/L=Kyiv/O=Request Org/OU=Request Unit/CN=Request RSA/title=Engineer/SN=Surname/GN=Given" \
  -addext "subjectAltName=email:req@example.org,DNS:req.example.org"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ecreq.key -outform DER -out ec.csr \
  -subj "/CN=Request EC"
)SH";

// Null until the suite is set up and also when the script failed, in which case SetUp fails the
// tests.
ovtest::OpenSSLFolder* s_pAuthority = nullptr;

// A std::string must not be built from a null pointer, so a missing field becomes a visible word
// in the failure message instead of a crash.
std::string Text(const char* psz) {
  return psz != nullptr ? psz : "<null>";
}

// What `openssl ... -text` prints after a label on its line.
std::string After(const std::string& text, const std::string& label) {
  // Takes the first occurrence of the label and the rest of that line: "serial=1000\n" with the
  // label "serial=" gives "1000". A missing label gives an empty text, which callers see as a
  // mismatch.
  const size_t at = text.find(label);
  if (at == std::string::npos)
    return "";
  const size_t from = at + label.size();
  // When no newline follows, the length comes out larger than what is left, and substr then stops
  // at the end of the text.
  return text.substr(from, text.find('\n', from) - from);
}

// Brings hex dumps to one form: "ab:01 \n" becomes "AB01". The cast to unsigned char is needed
// because toupper is undefined for negative character values.
std::string WithoutSpaces(std::string s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != ':' && c != '\n')
      out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

// "Dec 16 17:40:00 2026 GMT" as a calendar time.
SYSTEMTIME OpenSSLTime(const std::string& text) {
  static const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char month[4] = {};
  int day = 0, hour = 0, minute = 0, second = 0, year = 0;
  SYSTEMTIME t = {};
  // All six fields must be read, otherwise the time stays zero and the comparison fails. The
  // leading space in the format skips any blanks, and the zone after the year is not read.
  if (sscanf(text.c_str(), " %3s %d %d:%d:%d %d", month, &day, &hour, &minute, &second, &year) == 6) {
    const char* at = strstr(kMonths, month);
    t.wYear = WORD(year);
    // The offset in the month string gives the number: "Dec" stands at 33, and 33 / 3 + 1 = 12. An
    // unknown name gives month 0.
    t.wMonth = at != nullptr ? WORD((at - kMonths) / 3 + 1) : 0;
    t.wDay = WORD(day);
    t.wHour = WORD(hour);
    t.wMinute = WORD(minute);
    t.wSecond = WORD(second);
  }
  return t;
}

// Times are compared as this text, so the weekday and the milliseconds, which OpenSSLTime leaves
// at zero, play no part, and a mismatch is readable.
std::string Show(SYSTEMTIME t) {
  char sz[40];
  snprintf(sz, sizeof sz, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return sz;
}

class CertificateStoreExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pAuthority = new ovtest::OpenSSLFolder("ovexportpki_");
    // Computed before the script runs, because the codes go to it as its one argument and from
    // there into the certificate's extension.
    const std::string codes = CodesExtension();
    if (!ovtest::MakeOncePerBuildTree(*s_pAuthority, "certificate-exports-1", [&](const ovtest::OpenSSLFolder& d) {
          // The range ends at strlen, so the terminating zero of the array does not get into the
          // script file.
          ovtest::WriteFile(d.Path("make.sh"), Bytes(kAuthorityScript, kAuthorityScript + strlen(kAuthorityScript)));
          return d.Run("bash make.sh '" + codes + "' >make.log 2>&1");
        })) {
      // A null pointer is how SetUp learns of the failure, so the folder object is dropped here
      // and not kept half made.
      delete s_pAuthority;
      s_pAuthority = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_pAuthority;
    s_pAuthority = nullptr;
  }
  void SetUp() override {
    std::string why;
    m_fixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_fixtures, nullptr) << why;
    ASSERT_NE(s_pAuthority, nullptr) << "openssl could not make the authority";
    // The test works on a copy of the fixture store, since tests save and delete certificates and
    // the original is shared. Of the openssl authority only the CA goes in here; a test that needs
    // the leaves saves them itself.
    ASSERT_TRUE(m_dir.Run("mkdir store && cp " + m_fixtures->StoreDir() + "/* store/ && cp '" +
                          s_pAuthority->Path("ca.der") + "' store/export-ca.cer"));
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    // CRLs are not checked: the authority's CRL lists revocations.
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    // Fingerprints kept, times as openssl prints them.
    int32_t one = 1;
    ASSERT_EQ(OVSetRuntimeParameter("FSCalculateFingerprint", &one, sizeof one), 0u);
    ASSERT_EQ(OVSetRuntimeParameter("UseUTCTime", &one, sizeof one), 0u);
  }
  void TearDown() override {
    // Both parameters go back to zero before the library stops, so the values set here do not
    // reach later tests. The results are not checked, as gtest also runs TearDown after a SetUp
    // that skipped before the library was started.
    int32_t zero = 0;
    OVSetRuntimeParameter("UseUTCTime", &zero, sizeof zero);
    OVSetRuntimeParameter("FSCalculateFingerprint", &zero, sizeof zero);
    filestoretest::StopLibrary();
  }
  static Bytes Authority(const std::string& name) { return s_pAuthority->Read(name); }
  static std::string AuthorityPath(const std::string& name) { return s_pAuthority->Path(name); }
  // A failing call is recorded but does not stop the test, and the count is then whatever the
  // export left, 0 if it wrote nothing.
  DWORD Count(DWORD dwType, DWORD dwSubType = 0) {
    DWORD n = 0;
    EXPECT_EQ(OVGetCertificatesCount(dwType, dwSubType, &n), 0u);
    return n;
  }
  // The expected serial comes from openssl and not from the library, so the two are independent.
  std::string Serial(const std::string& pem) {
    return After(ovtest::Shell("openssl x509 -noout -serial -in '" + pem + "'"), "serial=");
  }

  const SigningFixtures* m_fixtures = nullptr;
  ovtest::TempFolder m_dir{"ovstoreexports_"};
  settingstest::TempSettingsFile m_settings{"storeexports"};
};

TEST_F(CertificateStoreExports, CountsAndWalksMatchTheStoreFolder) {
  // What the folder holds, by openssl: every certificate file, the
  // authorities among them by their basic constraints.
  DWORD files = 0, authorities = 0;
  // Prints one line a file, its name and the number of CA:TRUE lines in its basic constraints, for
  // example "export-ca.cer 1". A certificate without the extension gives 0.
  const std::string listing = ovtest::Shell("cd '" + m_dir.Path("store") +
                                            "' && for f in *.cer; do echo \"$f\" "
                                            "$(openssl x509 -inform DER -in \"$f\" -noout -ext basicConstraints "
                                            "2>/dev/null | grep -c CA:TRUE); done");
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    // If the last line has no newline, the position moves to the end of the listing, which ends
    // the loop. Adding 1 to npos would wrap to 0 and start again.
    at = end == std::string::npos ? listing.size() : end + 1;
    if (line.empty())
      continue;
    ++files;
    // The comparison adds 1 for an authority and 0 otherwise.
    authorities += line.back() == '1';
  }
  // Guards the comparisons below: had the shell command failed, the listing would be empty and an
  // empty store would match it.
  ASSERT_GE(files, 10u);
  EXPECT_EQ(Count(0), files);
  EXPECT_EQ(Count(1), authorities);
  // Types 1 and 4 split the store between them: what is not an authority is counted as type 4.
  EXPECT_EQ(Count(4), files - authorities);
  EXPECT_EQ(Count(2), 0u);

  // Enumeration until 7, from the first again with index 0.
  for (int pass = 0; pass < 2; ++pass) {
    DWORD walked = 0;
    OrvelOwnerInfo info;
    DWORD r = 0;
    // The index is the number walked so far. A successful call fills the record, which has to be
    // freed before the next one reuses it; 7 marks the end of the list.
    while ((r = OVEnumCertificates(4, 0, walked, &info)) == 0) {
      // The unary plus passes a promoted copy of the field, so EXPECT_EQ, which takes its
      // arguments by reference, does not bind to the member itself.
      EXPECT_EQ(+info.isFilled, 1);
      EXPECT_FALSE(Text(info.subjCN).empty());
      OVFreeCertOwnerInfo(&info);
      ++walked;
    }
    EXPECT_EQ(r, 7u);
    EXPECT_EQ(walked, files - authorities);
  }
  // The walk with filters: the two national users' key-agreement
  // certificates are the national ones with that usage; no ECDSA CA with
  // CRL signing and key agreement at once.
  struct Filter {
    // Kind 1 is a national key, 2 RSA and 4 ECDSA. The usage is a bit mask, and 0 asks for none in
    // particular. The last filter takes the RSA authorities, one of which is the export-ca.cer
    // that SetUp added.
    DWORD type, kind, usage, expected;
  } filters[] = {{4, 1, 16, 2}, {0, 4, 16 | 64, 0}, {1, 2, 0, 2}};
  for (const Filter& f : filters) {
    SCOPED_TRACE(std::to_string(f.kind) + "/" + std::to_string(f.usage));
    DWORD n = 0;
    OrvelCertificateInfoEx* pInfo = nullptr;
    BYTE* pData = nullptr;
    DWORD cb = 0;
    DWORD r = 0;
    while ((r = OVEnumCertificatesEx(f.type, 0, f.kind, f.usage, n, &pInfo, &pData, &cb)) == 0) {
      EXPECT_EQ(+pInfo->publicKeyType, f.kind);
      // Every bit asked for must be there, not just one: for 16 | 64 the masked value has to be
      // 80.
      EXPECT_EQ(pInfo->keyUsageType & f.usage, f.usage);
      OrvelCertificateInfoEx* pParsed = nullptr;
      EXPECT_EQ(OVParseCertificateEx(pData, cb, &pParsed), 0u) << "the DER given is the certificate described";
      if (pParsed != nullptr) {
        EXPECT_STREQ(pParsed->serial, pInfo->serial);
      }
      OVFreeCertificateInfoEx(pParsed);
      OVFreeCertificateInfoEx(pInfo);
      OVFreeMemory(pData);
      ++n;
    }
    EXPECT_EQ(r, 7u);
    EXPECT_EQ(n, f.expected);
  }

  // The bundle of every certificate, as openssl reads it.
  BYTE* pBundle = nullptr;
  DWORD cbBundle = 0;
  ASSERT_EQ(OVGetCertificates(&pBundle, &cbBundle), 0u);
  // Copied to a file before the buffer is freed, since openssl reads it from there.
  m_dir.Write("bundle.p7b", Bytes(pBundle, pBundle + cbBundle));
  EXPECT_EQ(OVIsCertificates(pBundle, cbBundle), 0u);
  OVFreeMemory(pBundle);
  const std::string printed = ovtest::Shell("openssl pkcs7 -inform DER -in '" + m_dir.Path("bundle.p7b") +
                                            "' -print_certs -noout 2>/dev/null | grep -c '^subject='");
  // The leading "0" keeps stoul from throwing when the command printed nothing. It changes no
  // number, because "012" is read in base 10 as 12.
  EXPECT_EQ(std::stoul("0" + WithoutSpaces(printed)), files);

  // An openssl bundle is one, a certificate is none, nor a missing file.
  ASSERT_TRUE(
      m_dir.Run("openssl crl2pkcs7 -nocrl -certfile '" + AuthorityPath("mail.pem") + "' -outform DER -out mail.p7b"));
  Bytes p7b = m_dir.Read("mail.p7b");
  EXPECT_EQ(OVIsCertificates(p7b.data(), p7b.size()), 0u);
  EXPECT_EQ(OVIsCertificatesFile(m_dir.Path("mail.p7b").c_str()), 0u);
  Bytes cer = Authority("mail.der");
  // One certificate's DER is sound in itself but no bundle, so the answer is 33. A file that
  // cannot be found gives 2.
  EXPECT_EQ(OVIsCertificates(cer.data(), cer.size()), 33u);
  EXPECT_EQ(OVIsCertificatesFile(m_dir.Path("absent.p7b").c_str()), 2u);

  // Saving adds one; the saved one is found and can be deleted.
  ASSERT_EQ(OVSaveCertificate(cer.data(), cer.size()), 0u);
  EXPECT_EQ(Count(0), files + 1);
  // A serial text has up to 40 hex digits and a terminator. The issuer and serial found here are
  // the key for the calls that follow.
  char issuer[1024] = {}, serial[41] = {};
  ASSERT_EQ(OVGetCertificateByEMail("mail@example.org", 0, 0, nullptr, issuer, serial), 0u);
  EXPECT_EQ(std::string(serial), Serial(AuthorityPath("mail.pem")));
  BYTE* pFound = nullptr;
  DWORD cbFound = 0;
  ASSERT_EQ(OVGetCertificate(issuer, serial, nullptr, &pFound, &cbFound), 0u);
  EXPECT_EQ(Bytes(pFound, pFound + cbFound), cer);
  OVFreeMemory(pFound);
  char* pszBase64 = nullptr;
  // The old buffer has just been freed. Cleared to null, the pointer can show that the next call
  // hands out no DER.
  pFound = nullptr;
  ASSERT_EQ(OVGetCertificate(issuer, serial, &pszBase64, &pFound, &cbFound), 0u);
  EXPECT_EQ(pFound, nullptr) << "with a Base64 output no DER";
  // With -w0 base64 writes one line and no newline at the end, so the texts can be compared as
  // they are.
  EXPECT_EQ(std::string(pszBase64), ovtest::Shell("base64 -w0 '" + AuthorityPath("mail.der") + "'"));
  OVFreeMemory(pszBase64);
  // Serial texts that name no certificate are refused before the search.
  for (const char* bad : {"", "XYZ", "12G4", "10000000000000000000000000000000000000001"}) {
    // The cases are an empty text, one without hex digits, one with a single wrong digit and one
    // of proper digits that is too long. The code 33 sets them apart from 51, which means a sound
    // key that finds nothing.
    SCOPED_TRACE(bad);
    EXPECT_EQ(OVDeleteCertificate(issuer, bad), 33u);
    EXPECT_EQ(OVGetCertificate(issuer, bad, nullptr, &pFound, &cbFound), 33u);
  }
  // 1100 characters are more than the 1024 that the issuer buffers here hold.
  const std::string longIssuer(1100, 'A');
  EXPECT_EQ(OVGetCertificate(longIssuer.c_str(), serial, nullptr, &pFound, &cbFound), 33u);
  ASSERT_EQ(OVDeleteCertificate(issuer, serial), 0u);
  // After the deletion both the lookup and a second deletion answer 51, and the count below is
  // back where it began.
  EXPECT_EQ(OVGetCertificate(issuer, serial, nullptr, &pFound, &cbFound), 51u);
  EXPECT_EQ(OVDeleteCertificate(issuer, serial), 51u);
  EXPECT_EQ(Count(0), files);
}

TEST_F(CertificateStoreExports, LookupsByAddressCodesFingerprintAndKey) {
  for (const char* name : {"mail.der", "codes.der"}) {
    // These leaves are not in the store after SetUp. Nothing has to remove them later, as the
    // store folder belongs to this test's fixture.
    Bytes der = Authority(name);
    ASSERT_EQ(OVSaveCertificate(der.data(), der.size()), 0u) << name;
  }
  char issuer[1024] = {}, serial[41] = {};
  const std::string codesSerial = Serial(AuthorityPath("codes.pem"));
  // Found, with a key kind and a usage that fits, or missing.
  struct Lookup {
    // A row calls one export with the two output buffers. Its serial is compared only where 0 is
    // expected. The mail certificate has an RSA key, so kind 2 with the signing usage finds it and
    // kind 4 answers 51.
    const char* what;
    std::function<DWORD(char*, char*)> find;
    DWORD expected;
    std::string serial;
  } lookups[] = {
      {"e-mail", [](char* i, char* s) { return OVGetCertificateByEMail("mail@example.org", 2, 1, nullptr, i, s); }, 0,
       Serial(AuthorityPath("mail.pem"))},
      {"e-mail of another key kind",
       [](char* i, char* s) { return OVGetCertificateByEMail("mail@example.org", 4, 0, nullptr, i, s); }, 51, ""},
      {"missing e-mail",
       [](char* i, char* s) { return OVGetCertificateByEMail("nobody@example.org", 0, 0, nullptr, i, s); }, 51, ""},
      {"NBU code", [](char* i, char* s) { return OVGetCertificateByNBUCode(kNBU, 4, 0, nullptr, i, s); }, 0,
       codesSerial},
      {"missing NBU code", [](char* i, char* s) { return OVGetCertificateByNBUCode("654321", 0, 0, nullptr, i, s); },
       51, ""},
      {"organisation code", [](char* i, char* s) { return OVEnumCertificatesByOCode(kOCode, 0, 0, nullptr, 0, i, s); },
       0, codesSerial},
      {"organisation code, next",
       [](char* i, char* s) {
         OVEnumCertificatesByOCode(kOCode, 0, 0, nullptr, 0, i, s);
         // One certificate carries the code, so index 1 is already past the end and gives 7, the
         // same answer as the other enumerations.
         return OVEnumCertificatesByOCode(kOCode, 0, 0, nullptr, 1, i, s);
       },
       7, ""},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.what);
    // Cleared so that a serial left by the row before cannot satisfy this one.
    memset(serial, 0, sizeof serial);
    EXPECT_EQ(l.find(issuer, serial), l.expected);
    if (l.expected == 0) {
      EXPECT_EQ(std::string(serial), l.serial);
      EXPECT_NE(std::string(issuer).find("Export Test CA"), std::string::npos) << issuer;
    }
  }
  // Every certificate of an organisation code at once.
  DWORD nIssuers = 9, nCertificates = 9;
  // Filled with 'x' so that the terminators tested below must have been written by the export and
  // were not there already.
  std::vector<char> issuers(2048, 'x'), serials(64, 'x');
  ASSERT_EQ(OVGetCertificatesByOCode(kOCode, 0, 0, nullptr, &nIssuers, &nCertificates, issuers.data(), serials.data()),
            0u);
  EXPECT_EQ(nIssuers, 1u);
  EXPECT_EQ(nCertificates, 1u);
  EXPECT_EQ(std::string(serials.data()), codesSerial);
  // The serials are texts one after another, closed by an empty one. For the serial "1001" index 4
  // ends the text and index 5 must be the zero that ends the list.
  EXPECT_EQ(serials[codesSerial.size() + 1], '\0') << "the list ends with an empty text";
  ASSERT_EQ(
      OVGetCertificatesByOCode("000000", 0, 0, nullptr, &nIssuers, &nCertificates, issuers.data(), serials.data()), 0u);
  // Unlike the lookups of a single certificate, which answer 51, this export returns 0 with a
  // count of 0 and an empty list.
  EXPECT_EQ(nCertificates, 0u);
  EXPECT_EQ(serials[0], '\0');
  EXPECT_EQ(serials[1], '\0');

  // EDRPOU and DRFO codes together.
  CertificateInfoList* pList = nullptr;
  ASSERT_EQ(OVGetCertificatesByEDRPOUAndDRFOCode(kEDRPOU, kDRFO, 0, 0, 0, nullptr, &pList), 0u);
  // A fatal assertion, because the lines below read the first item.
  ASSERT_EQ(pList->count, 1u);
  EXPECT_STREQ(pList->items[0]->subjCN, "Export codes");
  EXPECT_STREQ(pList->items[0]->subjEDRPOUCode, kEDRPOU);
  EXPECT_STREQ(pList->items[0]->subjDRFOCode, kDRFO);
  OVFreeCertificates(pList);
  // Reset after freeing, so that the null seen after the failed search shows that no list was
  // handed out.
  pList = nullptr;
  EXPECT_EQ(OVGetCertificatesByEDRPOUAndDRFOCode("87654321", kDRFO, 0, 0, 0, nullptr, &pList), 51u);
  EXPECT_EQ(pList, nullptr);

  // By fingerprint, as openssl prints it.
  for (const char* name : {"mail", "codes"}) {
    SCOPED_TRACE(name);
    const std::string fingerprint = WithoutSpaces(After(
        ovtest::Shell("openssl x509 -noout -fingerprint -sha1 -in '" + AuthorityPath(std::string(name) + ".pem") + "'"),
        "Fingerprint="));
    // A SHA-1 hash has 20 bytes and so 40 digits. This stops the test here if openssl's label was
    // not found, before an empty text is used as a search key.
    ASSERT_EQ(fingerprint.size(), 40u);
    OrvelCertificateInfoEx* pInfo = nullptr;
    BYTE* pData = nullptr;
    DWORD cb = 0;
    ASSERT_EQ(OVGetCertificateByFingerprint(fingerprint.c_str(), &pInfo, &pData, &cb), 0u);
    // The record has a fingerprint to compare because SetUp switched on FSCalculateFingerprint.
    EXPECT_EQ(std::string(pInfo->fingerprint), fingerprint);
    EXPECT_EQ(std::string(pInfo->subjCN), std::string("Export ") + name);
    EXPECT_EQ(Bytes(pData, pData + cb), Authority(std::string(name) + ".der"));
    OVFreeCertificateInfoEx(pInfo);
    OVFreeMemory(pData);
  }
  // The outputs may be null where nothing is found. Forty digits make a proper fingerprint that
  // matches no certificate (51), while four are refused as input (33).
  EXPECT_EQ(OVGetCertificateByFingerprint(std::string(40, 'A').c_str(), nullptr, nullptr, nullptr), 51u);
  EXPECT_EQ(OVGetCertificateByFingerprint("ABCD", nullptr, nullptr, nullptr), 33u);

  // By key information: the block key generation hands out, made here from
  // a national user's two certificates.
  auto keyID = [](const std::string& path) {
    // Turns a certificate file into the 32-byte identifier of its public key. A file that does not
    // parse gives 32 zeros, which then fails in the lookups.
    Bytes der = SigningFixtures::Read(path);
    OrvelCertificateInfoEx* pInfo = nullptr;
    Bytes id(32, 0);
    if (OVParseCertificateEx(der.data(), der.size(), &pInfo) == 0) {
      unsigned v = 0;
      const char* p = pInfo->publicKeyID;
      // The identifier is printed as two digits and a separator for each byte, so byte i starts at
      // character i * 3; byte 2 is at 6.
      for (size_t i = 0; i < 32 && sscanf(p + i * 3, "%2X", &v) == 1; ++i)
        id[i] = uint8_t(v);
      OVFreeCertificateInfoEx(pInfo);
    }
    return id;
  };
  const FixtureUser user = FixtureUser::NationalM257;
  // Four bytes apart stand the version at 0 and the flags at 4, 8 and 12. The signing key's
  // identifier fills bytes 16 to 47 and the key-agreement one 48 to 79. The rest stays zero.
  Bytes block(112, 0);
  block[0] = 1;  // version 1
  block[4] = 1;  // a national key
  block[8] = 1;  // and its key-agreement key
  const Bytes sign = keyID(m_fixtures->Certificate(user)), agreement = keyID(m_fixtures->AgreementCertificate(user));
  memcpy(&block[16], sign.data(), 32);
  memcpy(&block[48], agreement.data(), 32);
  // The kind and usage choose among the keys in the block: for the national user usage 0 gives the
  // signing certificate and 16 the key-agreement one. A kind that the block does not offer gives
  // 2, not the 51 of a search without a match.
  struct ByKey {
    const char* what;
    const Bytes* pBlock;
    DWORD kind, usage;
    DWORD expected;
    std::string certificate;
  } byKey[] = {
      {"national signing key", &block, 1, 0, 0, m_fixtures->Certificate(user)},
      {"national key agreement", &block, 1, 16, 0, m_fixtures->AgreementCertificate(user)},
      {"an RSA key the block has not", &block, 2, 0, 2, ""},
      {"an ECDSA key of a version-1 block with mask 6", &block, 4, 0, 2, ""},
  };
  for (const ByKey& k : byKey) {
    SCOPED_TRACE(k.what);
    // A copy for each row, because the ECDSA row changes byte 12 and the shared block must stay as
    // it was for the calls after the loop.
    Bytes b = *k.pBlock;
    if (k.kind == 4)
      b[12] = 6;
    BYTE* pData = nullptr;
    DWORD cb = 0;
    EXPECT_EQ(
        OVGetCertificateByKeyInfoWithSettings(nullptr, nullptr, b.data(), b.size(), k.kind, k.usage, 1, &pData, &cb),
        k.expected);
    if (k.expected == 0) {
      EXPECT_EQ(Bytes(pData, pData + cb), SigningFixtures::Read(k.certificate));
    }
    OVFreeMemory(pData);
  }
  BYTE* pData = nullptr;
  DWORD cb = 0;
  // Without a kind and a usage the export gives the signing certificate, although the block also
  // names the key-agreement one.
  ASSERT_EQ(OVGetCertificateByKeyInfo(nullptr, nullptr, block.data(), block.size(), &pData, &cb), 0u);
  EXPECT_EQ(Bytes(pData, pData + cb), SigningFixtures::Read(m_fixtures->Certificate(user)));
  OVFreeMemory(pData);
  // 100 bytes are less than the 112 of a block, so the length is refused with 2 before any search.
  EXPECT_EQ(OVGetCertificateByKeyInfo(nullptr, nullptr, block.data(), 100, &pData, &cb), 2u);
  Bytes unknown = block;
  // Byte 20 lies inside the signing identifier (16 to 47). The key-agreement identifier is
  // untouched, so the 51 shows that it does not stand in for the signing one.
  unknown[20] ^= 0xFF;
  EXPECT_EQ(OVGetCertificateByKeyInfo(nullptr, nullptr, unknown.data(), unknown.size(), &pData, &cb), 51u);
  // The CMP forms need a CMP server: none in the settings and no dialog to
  // choose one.
  EXPECT_EQ(OVGetCertificatesByKeyInfo(block.data(), block.size(), nullptr, nullptr, &pData, &cb), 9u);
  EXPECT_EQ(OVGetCertificatesByNBUCodeAndCMP(kNBU, 0, 0, nullptr, &pData, &cb), 9u);
}

// The own certificates depend on the key that is read: without one the answer is 50, with one the
// list starts with what belongs to that key.
TEST_F(CertificateStoreExports, OwnCertificatesOfTheReadKey) {
  OrvelCertificateInfoEx* pInfo = nullptr;
  EXPECT_EQ(OVEnumOwnCertificates(0, &pInfo), 50u) << "no key read";
  BYTE* pData = nullptr;
  DWORD cb = 0;
  EXPECT_EQ(OVGetOwnCertificate(nullptr, &pData, &cb), 50u);
  struct Own {
    // The national user has separate signing and key-agreement certificates, so two are listed.
    // The RSA user has a single one.
    FixtureUser user;
    size_t count;  // the own certificate and its companions
  } users[] = {{FixtureUser::NationalM257, 2}, {FixtureUser::RSA, 1}};
  for (const Own& own : users) {
    SCOPED_TRACE(SigningFixtures::Name(own.user));
    ASSERT_EQ(OVReadPrivateKeyFile(m_fixtures->Container(own.user, ovtest::FixtureContainer::Own).c_str(),
                                   SigningFixtures::Password(), nullptr),
              0u);
    // With no output for Base64 the DER is handed out, and it must be the signing certificate byte
    // for byte.
    ASSERT_EQ(OVGetOwnCertificate(nullptr, &pData, &cb), 0u);
    EXPECT_EQ(Bytes(pData, pData + cb), SigningFixtures::Read(m_fixtures->Certificate(own.user)));
    OVFreeMemory(pData);
    size_t n = 0;
    DWORD r = 0;
    while ((r = OVEnumOwnCertificates(n, &pInfo)) == 0) {
      EXPECT_STREQ(pInfo->subjCN, SigningFixtures::CommonName(own.user).c_str());
      OVFreeCertificateInfoEx(pInfo);
      ++n;
    }
    EXPECT_EQ(r, 7u);
    EXPECT_EQ(n, own.count);
    // Drops the key so that the next user starts without one.
    OVResetPrivateKey();
  }
}

TEST_F(CertificateStoreExports, CRLAndRequestRecordsAgreeWithOpenSSL) {
  // A full CRL with an issuing distribution point and two revocations with
  // reasons, and its delta.
  for (const char* name : {"full", "delta"}) {
    SCOPED_TRACE(name);
    // openssl describes the PEM file while the library parses the DER made from it, so both speak
    // of the same CRL.
    const std::string text =
        ovtest::Shell("openssl crl -noout -text -in '" + AuthorityPath(std::string(name) + ".crl.pem") + "'");
    Bytes der = Authority(std::string(name) + ".crl");
    OrvelCRLDetailedInfo info;
    ASSERT_EQ(OVParseCRL(der.data(), der.size(), &info), 0u);
    ASSERT_EQ(+info.isFilled, 1);
    // X.509 encodes the version of a v2 CRL as the integer 1.
    EXPECT_EQ(+info.version, 1u);
    EXPECT_STREQ(info.issuerCN, "Export Test CA");
    EXPECT_NE(std::string(info.issuer).find("Export Tests"), std::string::npos) << info.issuer;
    EXPECT_EQ(Show(info.thisUpdate), Show(OpenSSLTime(After(text, "Last Update: "))));
    EXPECT_EQ(Show(info.nextUpdate), Show(OpenSSLTime(After(text, "Next Update: "))));
    const size_t at = text.find("CRL Number:");
    ASSERT_NE(at, std::string::npos);
    // openssl prints the number on the line after its label, so After cannot fetch it. The text
    // between the first and the second newline is taken, which gives 1 for the full CRL and 2 for
    // the delta.
    EXPECT_EQ(+info.crlNumber,
              std::stoul(WithoutSpaces(text.substr(
                  text.find('\n', at) + 1, text.find('\n', text.find('\n', at) + 1) - text.find('\n', at) - 1))));
    const size_t aki = text.find("Authority Key Identifier:");
    ASSERT_NE(aki, std::string::npos);
    std::string keyid = WithoutSpaces(
        text.substr(text.find('\n', aki) + 1, text.find('\n', text.find('\n', aki) + 1) - text.find('\n', aki) - 1));
    // Where openssl puts "keyid:" before the digits, WithoutSpaces has made it "KEYID", and these
    // five letters are cut off.
    if (keyid.rfind("KEYID", 0) == 0)
      keyid = keyid.substr(5);
    // Compared over the length that openssl prints, because the library's identifier may be
    // longer: the public key test shows a SHA-1 identifier filled up with zeros to 64 digits.
    EXPECT_EQ(WithoutSpaces(info.issuerPublicKeyID).substr(0, keyid.size()), keyid);
    size_t revoked = 0;
    // openssl prints this label once for each revoked certificate, so the count is 2 for both
    // CRLs.
    for (size_t p = text.find("Serial Number:"); p != std::string::npos; p = text.find("Serial Number:", p + 1))
      ++revoked;
    EXPECT_EQ(+info.revokedItemsCount, revoked);
    OVFreeCRLDetailedInfo(&info);
    // Freeing also clears the flag, so the record no longer claims to hold data.
    EXPECT_EQ(+info.isFilled, 0);
  }
  EXPECT_EQ(OVParseCRL(reinterpret_cast<const BYTE*>("junk"), 4, nullptr), 33u);

  // The full CRL in the store, by the enumeration and by issuer and number.
  Bytes full = Authority("full.crl");
  DWORD before = 0, after = 0;
  ASSERT_EQ(OVGetCRLsCount(&before), 0u);
  ASSERT_EQ(OVSaveCRL(1, full.data(), full.size()), 0u);
  ASSERT_EQ(OVGetCRLsCount(&after), 0u);
  EXPECT_EQ(after, before + 1);
  OrvelCRLDetailedInfo parsed;
  // The record parsed from the file is the reference for both the enumeration and the search by
  // issuer and number below.
  ASSERT_EQ(OVParseCRL(full.data(), full.size(), &parsed), 0u);
  bool seen = false;
  OrvelCRLInfo info;
  DWORD r = 0;
  for (DWORD i = 0; (r = OVEnumCRLs(i, &info)) == 0; ++i) {
    // The fixtures may have CRLs of their own in the store, so the one just saved is looked for by
    // its issuer and not by its place.
    if (std::string(info.issuerCN) == "Export Test CA") {
      seen = true;
      EXPECT_EQ(+info.crlNumber, +parsed.crlNumber);
      EXPECT_EQ(Show(info.thisUpdate), Show(parsed.thisUpdate));
      EXPECT_EQ(Show(info.nextUpdate), Show(parsed.nextUpdate));
      EXPECT_STREQ(info.issuer, parsed.issuer);
    }
    // Freed after the comparisons and before the next round, which fills the same record again.
    OVFreeCRLInfo(&info);
  }
  EXPECT_EQ(r, 7u);
  EXPECT_TRUE(seen);
  OrvelCRLDetailedInfo stored;
  ASSERT_EQ(OVGetCRLDetailedInfo(parsed.issuer, parsed.crlNumber, &stored), 0u);
  EXPECT_EQ(+stored.revokedItemsCount, +parsed.revokedItemsCount);
  EXPECT_STREQ(stored.issuerPublicKeyID, parsed.issuerPublicKeyID);
  OVFreeCRLDetailedInfo(&stored);
  // The issuer is known but has no CRL of that number (1 + 100 = 101), and for this the answer is
  // 55.
  EXPECT_EQ(OVGetCRLDetailedInfo(parsed.issuer, parsed.crlNumber + 100, &stored), 55u);
  // Freed last, because its issuer text was the key of both searches above.
  OVFreeCRLDetailedInfo(&parsed);

  // Requests of both international kinds.
  Bytes rsa = Authority("rsa.csr");
  OrvelRequestInfo* pRequest = nullptr;
  ASSERT_EQ(OVGetCRInfo(rsa.data(), rsa.size(), &pRequest), 0u);
  EXPECT_EQ(+pRequest->version, 4u);
  EXPECT_EQ(+pRequest->isSimple, 0);
  EXPECT_EQ(+pRequest->isSelfSigned, 1);
  EXPECT_STREQ(pRequest->signIssuer, "");
  // The keys are openssl's short names, so that a field can be looked up in the subject listing as
  // name=value.
  const std::map<std::string, std::string> fields = {
      {"CN", Text(pRequest->subjCN)},      {"O", Text(pRequest->subjOrg)},    {"OU", Text(pRequest->subjOrgUnit)},
      {"L", Text(pRequest->subjLocality)}, {"ST", Text(pRequest->subjState)}, {"title", Text(pRequest->subjTitle)},
      {"C", Text(pRequest->subjCountry)}};
  const std::string lines = ovtest::Shell("openssl req -inform DER -noout -subject -nameopt sep_multiline,sname -in '" +
                                          AuthorityPath("rsa.csr") + "'");
  for (const auto& f : fields) {
    SCOPED_TRACE(f.first);
    // The indent before the name and the newline after the value make the match cover a whole
    // line. "O=Request Org" alone would also be found in a longer value that begins the same way.
    EXPECT_NE(lines.find("    " + f.first + "=" + f.second + "\n"), std::string::npos) << lines;
  }
  // Made of the surname and the given name with a space between them. The ECDSA request has
  // neither, which leaves the single space expected further down.
  EXPECT_STREQ(pRequest->subjFullName, "Surname Given");
  EXPECT_STREQ(pRequest->subjEMail, "req@example.org");
  EXPECT_STREQ(pRequest->subjDNS, "req.example.org");
  EXPECT_EQ(+pRequest->publicKeyType, 2u);
  EXPECT_EQ(+pRequest->publicKeyBits, 2048u);
  // An RSA key is described by its modulus and exponent, and this field stays empty. For the ECDSA
  // request it holds the point.
  EXPECT_STREQ(pRequest->publicKey, "");
  EXPECT_EQ(WithoutSpaces(pRequest->RSAModul),
            After(ovtest::Shell("openssl req -inform DER -noout -modulus -in '" + AuthorityPath("rsa.csr") + "'"),
                  "Modulus="));
  // The bytes of 65537 from the highest down, with a space after each one including the last.
  EXPECT_STREQ(pRequest->RSAExponent, "01 00 01 ");
  OVFreeCRInfo(pRequest);

  Bytes ec = Authority("ec.csr");
  ASSERT_EQ(OVGetCRInfo(ec.data(), ec.size(), &pRequest), 0u);
  EXPECT_STREQ(pRequest->subjCN, "Request EC");
  EXPECT_STREQ(pRequest->subjFullName, " ");
  EXPECT_EQ(+pRequest->publicKeyType, 4u);
  EXPECT_EQ(+pRequest->publicKeyBits, 256u);
  // The point: the last 65 bytes of openssl's SubjectPublicKeyInfo.
  ASSERT_TRUE(m_dir.Run("openssl req -inform DER -in '" + AuthorityPath("ec.csr") +
                        "' -pubkey -noout | openssl pkey -pubin -outform DER -out ec.spki"));
  Bytes spki = m_dir.Read("ec.spki");
  // Needed for the subtraction in the next line. An uncompressed P-256 point has 65 bytes: the
  // leading 04 and two coordinates of 32 bytes.
  ASSERT_GT(spki.size(), 65u);
  EXPECT_EQ(WithoutSpaces(pRequest->publicKey), Hex(Bytes(spki.end() - 65, spki.end())));
  OVFreeCRInfo(pRequest);
  EXPECT_EQ(OVGetCRInfo(ec.data(), ec.size(), nullptr), 0u) << "only whether it can be described";
  // A CRL is sound DER but not a request, so it is refused with 33.
  EXPECT_EQ(OVGetCRInfo(full.data(), full.size(), &pRequest), 33u);
}

TEST_F(CertificateStoreExports, PublicKeyInformationAgreesWithOpenSSL) {
  struct Case {
    const char* what;
    std::string path;    // the DER file
    std::string pubkey;  // openssl's command that prints its public key (PEM)
    bool request;
  } cases[] = {
      {"RSA certificate", AuthorityPath("mail.der"), "openssl x509 -inform DER -pubkey -noout -in", false},
      {"ECDSA certificate", AuthorityPath("codes.der"), "openssl x509 -inform DER -pubkey -noout -in", false},
      {"RSA request", AuthorityPath("rsa.csr"), "openssl req -inform DER -pubkey -noout -in", true},
      {"ECDSA request", AuthorityPath("ec.csr"), "openssl req -inform DER -pubkey -noout -in", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first command prints the public key as PEM and the second rewrites it as DER, the form
    // that the export gives.
    ASSERT_TRUE(m_dir.Run(c.pubkey + " '" + c.path + "' | openssl pkey -pubin -outform DER -out expected.der"));
    Bytes der = ovtest::ReadFile(c.path);
    BYTE* pData = nullptr;
    DWORD cb = 0;
    ASSERT_EQ(c.request ? OVGetCertRequestSubjectPublicKeyInfo(der.data(), der.size(), &pData, &cb)
                        : OVGetCertSubjectPublicKeyInfo(der.data(), der.size(), &pData, &cb),
              0u);
    // Copied before the buffer is freed, because the identifier below is computed from it.
    const Bytes spki(pData, pData + cb);
    OVFreeMemory(pData);
    EXPECT_EQ(spki, m_dir.Read("expected.der"));
    // The wrong decoder refuses.
    EXPECT_EQ(c.request ? OVGetCertSubjectPublicKeyInfo(der.data(), der.size(), &pData, &cb)
                        : OVGetCertRequestSubjectPublicKeyInfo(der.data(), der.size(), &pData, &cb),
              33u);
    // The SHA-1 form of the identifier is the certificate's own key
    // identifier (openssl's "hash" method).
    char* pszID = nullptr;
    ASSERT_EQ(OVGetSubjectPublicKeyInfoID(spki.data(), spki.size(), 1, &pszID), 0u);
    // The text has 64 digits even for SHA-1, whose 20 bytes need 40. The other 24 are zeros at the
    // end.
    ASSERT_EQ(strlen(pszID), 64u);
    if (!c.request) {
      // openssl prints the extension's title first, and tail keeps the line with the value. The
      // requests were made without this extension, so there is nothing to compare for them.
      const std::string ski =
          ovtest::Shell("openssl x509 -inform DER -noout -ext subjectKeyIdentifier -in '" + c.path + "' | tail -1");
      EXPECT_EQ(std::string(pszID), WithoutSpaces(ski) + std::string(24, '0'));
    }
    OVFreeMemory(pszID);
  }
  // This is well-formed DER, a SEQUENCE with the INTEGER 1, so the refusal is about the structure
  // and not about broken encoding.
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  char* pszID = nullptr;
  EXPECT_EQ(OVGetSubjectPublicKeyInfoID(junk.data(), junk.size(), 1, &pszID), 33u);
  EXPECT_EQ(pszID, nullptr);
}

// The dialog exports with the headless dialog library answering.
TEST_F(CertificateStoreExports, DialogsChooseAndShowCertificates) {
  ovtest::ScriptedDialogs dialogs(m_dir);
  // The test's components load no dialog library: this one is taken here.
  ASSERT_EQ(OVSetUIMode(1), 0u);
  ASSERT_EQ(LoadGUI(), 0u);
  const std::string rsa = m_fixtures->Certificate(FixtureUser::RSA);
  // One certificate chosen for its owner information; a refusal is 12.
  OrvelOwnerInfo owner;
  memset(&owner, 0, sizeof owner);
  // The scripted answer makes the dialog return 1 with this file as the choice. It stays in force
  // until it is replaced, so the next call, which passes no record, gets it too.
  ovtest::ScriptedDialogs::Answer(("ShowCertificateListDialog = 1 selected=" + rsa).c_str());
  ASSERT_EQ(OVSelectCertificateInfo(&owner), 0u);
  EXPECT_EQ(+owner.isFilled, 1);
  EXPECT_EQ(Text(owner.subjCN), SigningFixtures::CommonName(FixtureUser::RSA));
  OVFreeCertOwnerInfo(&owner);
  EXPECT_EQ(OVSelectCertificateInfo(nullptr), 0u);
  // With the script taken away the dialog counts as refused: the export gives 12 and leaves the
  // record marked as not filled.
  ovtest::ScriptedDialogs::Answer(nullptr);
  EXPECT_EQ(OVSelectCertificateInfo(&owner), 12u);
  EXPECT_EQ(+owner.isFilled, 0);

  // Recipients: without a key any usable certificate; with a national key,
  // its own key-agreement certificate (the same parameters).
  const std::string agreement = m_fixtures->AgreementCertificate(FixtureUser::NationalM257);
  // The names are expected in the order in which the files were chosen.
  struct Recipients {
    const char* what;
    bool bKey;
    std::string chosen;
    std::vector<std::string> names;
  } rows[] = {
      {"two, no key read",
       false,
       rsa + "," + m_fixtures->Certificate(FixtureUser::ECDSA),
       {SigningFixtures::CommonName(FixtureUser::RSA), SigningFixtures::CommonName(FixtureUser::ECDSA)}},
      {"key agreement with the same parameters",
       true,
       agreement,
       {SigningFixtures::CommonName(FixtureUser::NationalM257)}},
  };
  for (const Recipients& row : rows) {
    SCOPED_TRACE(row.what);
    // The key is read before the dialog is opened, since it decides which certificates may be
    // recipients.
    if (row.bKey) {
      ASSERT_EQ(
          OVReadPrivateKeyFile(m_fixtures->Container(FixtureUser::NationalM257, ovtest::FixtureContainer::Own).c_str(),
                               SigningFixtures::Password(), nullptr),
          0u);
    }
    // With dialogs on, the dialog library's checker passes each chosen one.
    ovtest::ScriptedDialogs::Answer(
        ("ShowCertificateListDialogEx = 1 selected=" + row.chosen + ";ShowSelectCertificateDialog34 = 1 answer=0")
            .c_str());
    CertificateInfoList* pList = nullptr;
    ASSERT_EQ(OVGetReceiversCertificates(&pList), 0u);
    // A fatal assertion, because the loop below indexes the list by the expected number of names.
    ASSERT_EQ(pList->count, row.names.size());
    for (size_t i = 0; i < row.names.size(); ++i)
      EXPECT_EQ(Text(pList->items[i]->subjCN), row.names[i]);
    OVFreeReceiversCertificates(pList);
    // Done in both rows, so that a key cannot reach the refusal check and the windows below, which
    // expect none.
    OVResetPrivateKey();
  }
  ovtest::ScriptedDialogs::Answer(nullptr);
  CertificateInfoList* pList = nullptr;
  EXPECT_EQ(OVGetReceiversCertificatesRSA(&pList), 12u);
  EXPECT_EQ(pList, nullptr);

  // The windows: a certificate under its title ("Сертифікат" without one),
  // nothing of the own certificate before a key is read.
  dialogs.Log();
  // The same DER is shown twice, first with an empty title to get the default one and then with a
  // title of its own.
  Bytes der = SigningFixtures::Read(rsa);
  OVShowCertificate("", der.data(), der.size());
  OVShowCertificate("Peer", der.data(), der.size());
  OVShowOwnCertificate();
  OVShowCertificates();
  OVShowCRLs();
  const std::vector<std::string> log = dialogs.Log("Show");
  // Five windows are asked for but four are logged: without a key OVShowOwnCertificate opens none.
  // The entries therefore follow the calls with that one left out.
  ASSERT_EQ(log.size(), 4u);
  // The title is written in code page 1251, so the expected text is converted before the search.
  EXPECT_NE(log[0].find("certificate title=" + ToCodePage1251("Сертифікат")), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("certificate title=Peer"), std::string::npos) << log[1];
  EXPECT_EQ(log[2].rfind("ShowCertificatesDialog", 0), 0u);
  EXPECT_EQ(log[3].rfind("ShowCRLsDialog", 0), 0u);
  // Taken down in the reverse order of the start: the dialog library first, then the mode that
  // allows dialogs.
  UnloadGUI();
  OVSetUIMode(0);
}

// Before OVInitialize every export answers 1 and hands nothing out; the
// OCSP answer lifetime needs no initialisation.
TEST(CertificateExportsFrame, AnswerOneBeforeInitialisation) {
  // This test has no fixture, so nothing starts the library for it. If an earlier test left it
  // running, the answers below would mean nothing, and the test stops here.
  ASSERT_FALSE(OVIsInitialized());
  BYTE* pData = nullptr;
  DWORD cb = 0;
  char issuer[1024] = {}, serial[41] = {};
  // An empty SEQUENCE, which is valid DER but none of the objects these exports parse. Together
  // with the null outputs it shows that the missing start is reported before the arguments are
  // looked at.
  const BYTE der[] = {0x30, 0x00};
  // The calls share the same output variables by reference, so one check of pData after the loop
  // covers those that could hand out a buffer.
  const std::vector<std::function<DWORD()>> calls = {
      [&] { return OVGetCertificatesCount(0, 0, &cb); },
      [&] { return OVEnumCRLs(0, nullptr); },
      [&] { return OVParseCRL(der, sizeof der, nullptr); },
      [&] { return OVGetCRInfo(der, sizeof der, nullptr); },
      [&] { return OVSaveCertificate(der, sizeof der); },
      [&] { return OVGetCertificates(&pData, &cb); },
      [&] { return OVIsCertificates(der, sizeof der); },
      [&] { return OVGetCertificate("CN=x", "01", nullptr, &pData, &cb); },
      [&] { return OVGetCertificateByEMail("a@b", 0, 0, nullptr, issuer, serial); },
      [&] { return OVCheckCertificate(der, sizeof der); },
      [&] { return OVGetTSP(4, nullptr, der, sizeof der, nullptr, 0, &pData, &cb); },
      [&] { return OVCheckTSP(der, sizeof der, 0, nullptr, nullptr, 0); },
      [&] { return OVGetCertSubjectPublicKeyInfo(der, sizeof der, &pData, &cb); },
      [&] { return OVSelectCertificateInfo(nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i](), 1u);
  }
  EXPECT_EQ(pData, nullptr);
  // 2400 is the largest lifetime accepted, and 2401 is refused with 2. Neither gives the 1 of the
  // calls above.
  EXPECT_EQ(OVSetOCSPResponseExpireTime(2400), 0u);
  EXPECT_EQ(OVSetOCSPResponseExpireTime(2401), 2u);
  // The three release functions have to accept null even without a started library. There is no
  // result to compare; returning from them is the test.
  OVFreeCRInfo(nullptr);
  OVFreeCertificates(nullptr);
  OVFreeCertOwnerInfo(nullptr);
}

}  // namespace
