// Qualified statements, policies, extended key usages and the owner info
// record, read from certificates made by openssl (extensions from its
// configuration files) and by python3-cryptography for the PSD2 statement
// openssl has no syntax for.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "formats/certificates/OwnerInfo.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "frame/FrameText.h"

namespace {

using spkitest::Bytes;
using spkitest::FormatsFixture;

// Make selects one section by name through -extensions, so a new kind of certificate needs only a
// new section here. The sections that hold qualified statements spell the extension out with
// openssl's ASN1:SEQUENCE syntax, where each `id` is the statement's OID and whatever follows it
// is the statement's content.
constexpr const char* kExtensions = R"(
[ req ]
distinguished_name = dn
[ dn ]
[ plain ]
basicConstraints = critical,CA:TRUE
subjectKeyIdentifier = hash
[ policies_qscd ]
certificatePolicies = 1.2.804.2.1.1.1.2.2, 1.2.804.2.1.1.1.2.4
[ policies_plain ]
certificatePolicies = 1.2.804.2.1.1.1.2.2
[ policies_longer ]
certificatePolicies = 0.4.0.194112.1.2.5, 0.4.0.194112.1.3
[ policy_texts ]
certificatePolicies = @national_notice, @other_cps
[ national_notice ]
policyIdentifier = 1.2.804.2.1.1.1.2.2
CPS.1 = "http://ca.test/cps"
userNotice.1 = @notice
[ notice ]
explicitText = "UTF8:Кваліфікований сертифікат"
[ other_cps ]
policyIdentifier = 1.2.804.2.1.1.1.2.4
CPS.1 = "http://ca.test/other"
[ policy_cps_only ]
certificatePolicies = @cps_only
[ cps_only ]
policyIdentifier = 1.2.804.2.1.1.1.2.2
CPS.1 = "http://ca.test/cps"
[ eku ]
extendedKeyUsage = 1.3.6.1.5.5.7.3.2, 1.3.6.1.4.1.19398.1.1.8.29, 1.3.6.1.4.1.19398.1.1.8.13
[ qc_full ]
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qcs_full
[ qcs_full ]
s1 = SEQUENCE:qc_compliance
s2 = SEQUENCE:qc_sscd
s3 = SEQUENCE:qc_type
[ qc_only_type ]
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qcs_type
[ qcs_type ]
s1 = SEQUENCE:qc_type
[ qc_compliance ]
id = OID:0.4.0.1862.1.1
[ qc_sscd ]
id = OID:0.4.0.1862.1.4
[ qc_type ]
id = OID:0.4.0.1862.1.6
types = SEQUENCE:qc_types
[ qc_types ]
t1 = OID:0.4.0.1862.1.6.2
t2 = OID:0.4.0.1862.1.6.1
[ owner ]
subjectKeyIdentifier = hash
subjectAltName = email:a@x.ua, email:b@x.ua, DNS:h.x.ua
)";

// A PSD2 statement (ETSI TS 119 495) with two roles, by python3-cryptography.
constexpr const char* kPSD2Script = R"(
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
import datetime
def tlv(tag, body):
    n = len(body)
    head = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
    return bytes([tag]) + head + body
def oid(text):
    arcs = [int(a) for a in text.split('.')]
    body = bytes([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 127]
        a >>= 7
        while a:
            chunk.insert(0, 128 | (a & 127))
            a >>= 7
        body += bytes(chunk)
    return tlv(6, body)
utf8 = lambda s: tlv(12, s.encode())
roles = tlv(0x30, tlv(0x30, oid('0.4.0.19495.1.1') + utf8('PSP_AS')) + tlv(0x30, oid('0.4.0.19495.1.3') + utf8('PSP_AI')))
psd2 = tlv(0x30, oid('0.4.0.19495.2') + tlv(0x30, roles + utf8('Національний банк') + utf8('UA-NBU')))
qcs = tlv(0x30, tlv(0x30, oid('0.4.0.1862.1.1')) + psd2)
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'PSP')])
now = datetime.datetime(2026, 1, 1)
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(7).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.UnrecognizedExtension(x509.ObjectIdentifier('1.3.6.1.5.5.7.1.3'), qcs), False)
        .sign(key, hashes.SHA256()))
open('psd2.der', 'wb').write(cert.public_bytes(serialization.Encoding.DER))
)";

// The folder, the key and the PSD2 certificate are shared by the suite, while each test makes the
// other certificates it needs with that key. Make names its file after the section, so a second
// certificate of one section replaces the first file; the bytes are read back before Make returns.
class Qualified : public FormatsFixture {
 protected:
  // gtest runs this once before the first test. A failed command is only remembered in s_ready, so
  // a test that uses the folder has to assert s_ready before anything else.
  static void SetUpTestSuite() {
    s_dir = new ovtest::OpenSSLFolder;
    s_dir->Write("ext.cnf", Bytes(kExtensions, kExtensions + strlen(kExtensions)));
    s_dir->Write("psd2.py", Bytes(kPSD2Script, kPSD2Script + strlen(kPSD2Script)));
    s_ready = s_dir->Run("openssl ecparam -genkey -name prime256v1 -noout -out key.pem") &&
              s_dir->Run("/usr/bin/python3 psd2.py");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // A self-signed certificate with the extensions of one section.
  IPKICertificate* Make(const std::string& section, const std::string& subject = "/C=UA/CN=Test",
                        const std::string& serial = "0x1234") {
    // Returns null when openssl fails, so callers check the pointer. The subject stands between
    // single quotes in a shell command and must not contain one itself.
    std::string file = section + ".der";
    if (!s_dir->Run("openssl req -new -x509 -utf8 -config ext.cnf -key key.pem -days 30 -set_serial " + serial +
                    " -extensions " + section + " -outform DER -out " + file + " -subj '" + subject + "'"))
      return nullptr;
    return Decode(s_dir->Read(file));
  }
  static ovtest::OpenSSLFolder* s_dir;
  static bool s_ready;
};
ovtest::OpenSSLFolder* Qualified::s_dir = nullptr;
bool Qualified::s_ready = false;

// The rows show that policies are compared whole: policies_longer is TRUE because of its second
// policy, 0.4.0.194112.1.3, as its first only begins with a listed OID. The national policy alone,
// in policies_plain, does not mark a device.
TEST_F(Qualified, PoliciesMarkAQualifiedDevice) {
  ASSERT_TRUE(s_ready);
  struct Row {
    const char* section;
    BOOL qscd;
  } rows[] = {{"policies_qscd", TRUE}, {"policies_plain", FALSE}, {"policies_longer", TRUE}, {"plain", FALSE}};
  for (const auto& r : rows) {
    IPKICertificate* c = Make(r.section);
    ASSERT_NE(c, nullptr) << r.section;
    // 7 is neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the comparison
    // below.
    BOOL qscd = 7;
    EXPECT_TRUE(m_pFormats->IsQSCDCertificate(c, &qscd)) << r.section;
    EXPECT_EQ(qscd, r.qscd) << r.section;
  }
}

// The rows take both ends of the range 21 to 36, the value 37 just above it, 13 below it, tails of
// one and three digits, the arc without a tail, and an OID from elsewhere.
TEST_F(Qualified, KeyStorageUsages) {
  ASSERT_TRUE(s_ready);
  struct Row {
    const char* oid;
    bool device;
  } rows[] = {{"1.3.6.1.4.1.19398.1.1.8.21", true}, {"1.3.6.1.4.1.19398.1.1.8.36", true},
              {"1.3.6.1.4.1.19398.1.1.8.29", true}, {"1.3.6.1.4.1.19398.1.1.8.13", false},
              {"1.3.6.1.4.1.19398.1.1.8.2", false}, {"1.3.6.1.4.1.19398.1.1.8.37", false},
              {"1.3.6.1.4.1.19398.1.1.8.210", false}, {"1.3.6.1.4.1.19398.1.1.8", false},
              {"1.3.6.1.5.5.7.3.2", false}};
  for (const auto& r : rows) EXPECT_EQ(m_pFormats->IsKeyStorageDeviceKeyUsage(r.oid) != 0, r.device) << r.oid;

  IPKICertificate* c = Make("eku");
  ASSERT_NE(c, nullptr);
  std::vector<std::string> devices;
  char oid[128];
  // The walk ends when the reader returns false for an index past the last usage. Of the three
  // usages in the certificate one is left: .8.13 shares the arc but not the range, and
  // 1.3.6.1.5.5.7.3.2 is outside the arc.
  for (DWORD i = 0; m_pFormats->GetCertificateExtKeyUsage(c, i, oid); ++i)
    if (m_pFormats->IsKeyStorageDeviceKeyUsage(oid)) devices.push_back(oid);
  EXPECT_EQ(devices, std::vector<std::string>{"1.3.6.1.4.1.19398.1.1.8.29"});
}

// Three certificates separate the cases each reader must tell apart: all the statements, a type
// statement alone, and no extension at all.
TEST_F(Qualified, StatementsReadBack) {
  ASSERT_TRUE(s_ready);
  IPKICertificate* full = Make("qc_full");
  IPKICertificate* typeOnly = Make("qc_only_type");
  IPKICertificate* none = Make("plain");
  ASSERT_TRUE(full && typeOnly && none);

  BOOL flag = 7;
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsEx(full, &flag));
  EXPECT_EQ(flag, TRUE);
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsEx(typeOnly, &flag));
  EXPECT_EQ(flag, FALSE);
  // This reader fails when the extension is absent, while the three readers below succeed for the
  // same certificate with cleared outputs. Code that moves from one to another has to allow for
  // that.
  EXPECT_FALSE(m_pFormats->GetCertificateQCStatementsEx(none, &flag));

  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsOptional(full, &flag));
  EXPECT_EQ(flag, TRUE);
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsOptional(typeOnly, &flag));
  EXPECT_EQ(flag, FALSE);
  // The flag is FALSE after the check above, so without this reset a call that never wrote it
  // would pass.
  flag = 7;
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsOptional(none, &flag));
  EXPECT_EQ(flag, FALSE);

  DWORD number = 7;
  char text[128] = "x";
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsCount(full, &number, text));
  // qc_types lists two types with 0.4.0.1862.1.6.2 ahead of 0.4.0.1862.1.6.1, so the text shows
  // that the first one in the certificate is reported, not the smallest.
  EXPECT_EQ(number, 2u);
  EXPECT_STREQ(text, "0.4.0.1862.1.6.2");
  // Both variables still hold the results of the call above, so this also proves that they are
  // cleared when there are no statements.
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsCount(none, &number, text));
  EXPECT_EQ(number, 0u);
  EXPECT_STREQ(text, "");

  // No PSD2 statement: success, nothing present.
  BOOL present = 7;
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementEntry(full, &present, nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(present, FALSE);
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementEntry(none, &present, nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(present, FALSE);
}

// Each role name has six characters and a terminator, and an empty text closes the list, so a
// complete list takes 7 + 7 + 1 = 15 characters. Narrow texts come back in code page 1251, hence
// the conversion of the expected authority name.
TEST_F(Qualified, PSD2StatementEntry) {
  ASSERT_TRUE(s_ready);
  IPKICertificate* c = Decode(s_dir->Read("psd2.der"));
  ASSERT_NE(c, nullptr);
  BOOL present = FALSE;
  char first[256], second[256], list[64];
  WCHAR wide[64];
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementEntry(c, &present, first, second, list, sizeof list, wide, 64));
  EXPECT_EQ(present, TRUE);
  EXPECT_EQ(std::string(first), ToCodePage1251("Національний банк"));
  EXPECT_STREQ(second, "UA-NBU");
  // The explicit length carries the embedded terminators into the comparison; a plain C string
  // would end after the first role.
  EXPECT_EQ(std::string(list, 15), std::string("PSP_AS\0PSP_AI\0\0", 15));
  EXPECT_EQ(std::wstring(wide, 15), std::wstring(L"PSP_AS\0PSP_AI\0\0", 15));

  // Rooms count characters and keep one for the closing empty text.
  struct Row {
    // With rooms 8 and 64 the narrow list closes after one role, 7 + 1 = 8 characters, and the
    // wide one still gets all 15. With rooms 64 and 8 the second role does not fit the wide list,
    // which ends both, so the narrow list also has 8 despite its room. With a wide room of 7 not
    // even one role fits and each list is just the closing empty text.
    DWORD room, wideRoom;
    size_t narrowLength, wideLength;  // with the closing empty text
  } rows[] = {{1, 64, 1, 15}, {7, 64, 1, 15}, {8, 64, 8, 15}, {64, 8, 8, 8}, {64, 7, 1, 1}, {15, 15, 15, 15}};
  for (const auto& r : rows) {
    // The filler shows where writing stopped: the character after the narrow list must still be
    // 'z'. The null flag and texts in the call check that these outputs are optional.
    memset(list, 'z', sizeof list);
    for (auto& w : wide) w = L'z';
    ASSERT_TRUE(m_pFormats->GetCertificateQCStatementEntry(c, nullptr, nullptr, nullptr, list, r.room, wide,
                                                           r.wideRoom));
    // The 14 characters are both roles with their terminators. For a length of 8 the first 7 are
    // kept and a closing terminator is added; for a length of 1 nothing is kept and only that
    // terminator remains.
    std::string expectedNarrow = std::string("PSP_AS\0PSP_AI\0", 14).substr(0, r.narrowLength - 1) + '\0';
    EXPECT_EQ(std::string(list, r.narrowLength), expectedNarrow) << r.room << "/" << r.wideRoom;
    EXPECT_EQ(list[r.narrowLength], 'z');
    std::wstring expectedWide = std::wstring(L"PSP_AS\0PSP_AI\0", 14).substr(0, r.wideLength - 1) + L'\0';
    EXPECT_EQ(std::wstring(wide, r.wideLength), expectedWide) << r.room << "/" << r.wideRoom;
  }
}

TEST_F(Qualified, OwnerInfoOfASelfSignedRoot) {
  ASSERT_TRUE(s_ready);
  // No authority key identifier: the owner is described all the same.
  IPKICertificate* c = Make("owner", "/C=UA/ST=Київська/L=Київ/O=ТОВ Тест/OU=Відділ/title=Директор/CN=Іван Петренко/"
                                     "SN=Петренко/GN=Іван/serialNumber=TINUA-1234567890",
                            "0x01A2");
  ASSERT_NE(c, nullptr);
  OrvelOwnerInfo info;
  ASSERT_TRUE(m_pFormats->FillOwnerInfo(&info, c));
  EXPECT_EQ(info.isFilled, 1);
  // The serial is shown by whole bytes in hexadecimal, so the leading zero of 01A2 stays.
  EXPECT_STREQ(info.serial, "01A2");
  EXPECT_EQ(std::string(info.issuerCN), ToCodePage1251("Іван Петренко"));
  EXPECT_STREQ(info.issuer, info.subject);
  EXPECT_EQ(std::string(info.subjCN), ToCodePage1251("Іван Петренко"));
  EXPECT_EQ(std::string(info.subjOrg), ToCodePage1251("ТОВ Тест"));
  EXPECT_EQ(std::string(info.subjOrgUnit), ToCodePage1251("Відділ"));
  EXPECT_EQ(std::string(info.subjTitle), ToCodePage1251("Директор"));
  EXPECT_EQ(std::string(info.subjState), ToCodePage1251("Київська"));
  EXPECT_EQ(std::string(info.subjLocality), ToCodePage1251("Київ"));
  // The full name is joined from the surname and the given name, in that order with a space
  // between, and not copied from the common name, which has them the other way round.
  EXPECT_EQ(std::string(info.subjFullName), ToCodePage1251("Петренко Іван"));
  // Several mail addresses of the alternative names are joined into one text with semicolons.
  EXPECT_STREQ(info.subjEMail, "a@x.ua;b@x.ua");
  EXPECT_STREQ(info.subjDNS, "h.x.ua");
  EXPECT_STREQ(info.subjAddress, "");
  EXPECT_STREQ(info.subjPhone, "");
  EXPECT_STREQ(info.subjEDRPOUCode, "");
  // The code is the subject's serialNumber with its TINUA- prefix taken off.
  EXPECT_STREQ(info.subjDRFOCode, "1234567890");
  m_pFormats->FreeOwnerInfo(&info);
  OrvelOwnerInfo zero;
  memset(&zero, 0, sizeof zero);
  // Releasing must leave the whole record zero, not just free its texts; that is what allows the
  // same record to be filled or released again below.
  EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);

  // Filled again after the release; no alternative names, no name parts.
  IPKICertificate* bare = Make("plain", "/O=Org", "0x00");
  ASSERT_NE(bare, nullptr);
  ASSERT_TRUE(m_pFormats->FillOwnerInfo(&info, bare));
  EXPECT_STREQ(info.serial, "00");
  // With neither name part only the joining space is left, so a missing full name reads " " and a
  // test for an empty text would not notice it.
  EXPECT_STREQ(info.subjFullName, " ");
  EXPECT_STREQ(info.subjCN, "");
  // A field with no value is an empty text and not a null pointer, which EXPECT_STREQ would tell
  // apart.
  for (const char* text : {info.subjAddress, info.subjPhone, info.subjEMail, info.subjDNS, info.subjEDRPOUCode,
                           info.subjDRFOCode})
    EXPECT_STREQ(text, "");
  m_pFormats->FreeOwnerInfo(&info);
  m_pFormats->FreeOwnerInfo(&info);  // an empty record is harmless
}

TEST_F(Qualified, OwnerInfoNeedsAKeyIdentifierOfANationalKey) {
  OrvelOwnerInfo info;
  // The record starts as non-zero garbage, so the comparison with zeros proves that a refused
  // certificate still clears all of it.
  memset(&info, 0x5A, sizeof info);
  IPKICertificate* national = Decode(spkitest::Certificate(spkitest::kNational, {}));
  ASSERT_NE(national, nullptr);
  EXPECT_FALSE(m_pFormats->FillOwnerInfo(&info, national));
  OrvelOwnerInfo zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
  // Only the key kind differs from the certificate above: made in the same way, the RSA one is
  // described and the national one is refused.
  IPKICertificate* rsa = Decode(spkitest::Certificate(spkitest::kRSA, {}));
  ASSERT_TRUE(m_pFormats->FillOwnerInfo(&info, rsa));
  EXPECT_STREQ(info.serial, "1234");
  m_pFormats->FreeOwnerInfo(&info);
}

// Where the national policy has both a notice and a CPS address, the notice text is expected; with
// a CPS address alone, that address. A national policy without qualifiers and a certificate
// without policies are both failures.
TEST_F(Qualified, PolicyQualifierText) {
  ASSERT_TRUE(s_ready);
  struct Row {
    const char* section;
    bool ok;
    const char* text;  // UTF-8
  } rows[] = {{"policy_texts", true, "Кваліфікований сертифікат"},
              {"policy_cps_only", true, "http://ca.test/cps"},
              {"policies_plain", false, ""},
              {"plain", false, ""}};
  for (const auto& r : rows) {
    IPKICertificate* c = Make(r.section);
    ASSERT_NE(c, nullptr) << r.section;
    char text[256] = "";
    ASSERT_EQ(m_pFormats->GetCertificatePolicyQualifierText(c, text) != 0, r.ok) << r.section;
    if (r.ok) {
      EXPECT_EQ(std::string(text), ToCodePage1251(r.text)) << r.section;
    }
  }
  // The QSCD test reads the same policies.
  BOOL qscd = FALSE;
  // A null certificate also returns TRUE here, so a failed Make would be noticed only by the flag
  // check that follows.
  EXPECT_TRUE(m_pFormats->IsQSCDCertificate(Make("policy_texts"), &qscd));
  EXPECT_EQ(qscd, TRUE);
}

}  // namespace
