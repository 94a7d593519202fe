// The certificate info records against openssl: an RSA and an ECDSA
// certificate made with openssl x509 are described field by field as
// `openssl x509 -text -serial -fingerprint` prints them (serial and hex
// forms, local-time validity, key usage, extended key usages, policies,
// distribution and access points), in Windows-1251 and in UTF-8, and every
// record is freed again (LeakSanitizer watches the run).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "certificates/CertificateInfo.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "formats/SPKIFormatsText.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sections are picked by name with -extensions, and the expected values of the tests come from
// them: pathlen:2 is the path length the CA record must show, the two policies are one the library
// can name and one it can't. A change here needs the matching change in the field table.
const char kConfig[] =
    "[req]\ndistinguished_name = dn\n[dn]\n"
    "[ca]\nbasicConstraints = critical, CA:TRUE, pathlen:2\nkeyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[rsa]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment\n"
    "extendedKeyUsage = serverAuth, clientAuth, 1.3.6.1.4.1.19398.1.1.8.13\n"
    "certificatePolicies = 1.2.804.2.1.1.1.2.2, 1.3.6.1.4.1.99999.1\n"
    "crlDistributionPoints = URI:http://crl.test/full.crl\nfreshestCRL = URI:http://crl.test/delta.crl\n"
    "authorityInfoAccess = OCSP;URI:http://ocsp.test/, caIssuers;URI:http://ca.test/ca.cer\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
    "[ec]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, keyAgreement\n"
    "extendedKeyUsage = codeSigning\ncertificatePolicies = 1.3.6.1.4.1.99999.2\n"
    "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";

// The spaced form of a hexadecimal text: every byte followed by a space.
std::string Spaced(const std::string& hex) {
  std::string out;
  // Condition i + 1 keeps substr on whole pairs, so an odd last digit is dropped. "010001" becomes
  // "01 00 01 ", with the closing space the record also has.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += hex.substr(i, 2) + " ";
  return out;
}

// A key identifier of openssl's text (colon-separated) as the record shows
// it: 32 bytes, zero-filled.
std::string KeyID(std::string colons) {
  std::string hex;
  for (char c : colons)
    if (c != ':')
      hex += c;
  // A SHA-1 identifier is 20 bytes, so its 40 digits are filled with 24 zeros up to the record's
  // 32 bytes. An empty argument gives 32 zero bytes, which is how the self-issued CA's authority
  // identifier is expected.
  hex.resize(64, '0');
  return Spaced(hex);
}

// Writes the same form as the strftime pattern in LocalTime, so that times from the record and
// from openssl compare as plain text; milliseconds are left out.
std::string Time(const SYSTEMTIME& t) {
  char sz[64];
  snprintf(sz, sizeof(sz), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return sz;
}

// Gives each test freshly made certificates, its own store folder and a started library. The tests
// change library-wide settings, so TearDown puts the encoding and the resolving of OIDs back.
class CertificateInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp and the test body doesn't run, but gtest still calls TearDown, which
    // therefore also runs with a library that was never started.
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    // One byte less than sizeof keeps the literal's terminating zero out of the configuration
    // file.
    m_files.Write("x.cnf", Bytes(kConfig, kConfig + sizeof(kConfig) - 1));
    // The CA comes first because its key signs the other two. "openssl x509 -req" doesn't take the
    // extensions from the request by itself, hence -extfile with the section name; -utf8 is needed
    // for the Cyrillic organisation in the subject. The PEM files serve the openssl commands of
    // the tests and the DER twins go to the library.
    ASSERT_TRUE(m_files.Run(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /C=UA/O=Test/CN=Info\\ CA -days 30"
        " -config x.cnf -extensions ca -out ca.pem 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout r.key -utf8 -config x.cnf -out r.csr 2>/dev/null -subj"
        " '/C=UA/ST=Kyivska/L=Kyiv/O=Тест/OU=Unit/title=Engineer/SN=Shevchenko/GN=Taras/CN=Taras Shevchenko"
        "/UID=user-42'"
        " && openssl x509 -req -in r.csr -CA ca.pem -CAkey ca.key -set_serial 0x1A2B3C4D5E6F -days 10"
        " -extfile x.cnf -extensions rsa -out r.pem 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout e.key -config x.cnf"
        " -subj /C=UA/CN=Signer -out e.csr 2>/dev/null"
        " && openssl x509 -req -in e.csr -CA ca.pem -CAkey ca.key -set_serial 0x0BEEF -days 10"
        " -extfile x.cnf -extensions ec -out e.pem 2>/dev/null"
        " && for n in ca r e; do openssl x509 -in $n.pem -outform DER -out $n.der; done"));
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_files.Path("store"), 0));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  void TearDown() override {
    // The first test leaves UTF-8 and numeric OIDs behind, the second UTF-8. The last calls of
    // BadInputGetsItsCode have already finalised the library, so these calls must bear that state
    // too.
    SetEncoding(1251);
    UINT bResolve = 1;
    OVSetRuntimeParameter("ResolveOIDs", &bResolve, sizeof(bResolve));
    filestoretest::StopLibrary();
  }
  static void SetEncoding(UINT uCodePage) {
    OVSetRuntimeParameter("StringEncoding", &uCodePage, sizeof(uCodePage));
  }
  // One line of openssl's answer about a certificate.
  std::string OpenSSL(const std::string& command) {
    // The command runs inside the temporary folder, which lets the tests use bare file names. One
    // closing newline is cut; the check for an empty answer comes first because back() on an empty
    // string is undefined.
    const std::string text = ovtest::Shell("cd '" + m_files.Dir() + "' && " + command);
    return text.empty() || text.back() != '\n' ? text : text.substr(0, text.size() - 1);
  }
  // The time of openssl's -startdate or -enddate in national local time.
  std::string LocalTime(const std::string& name, const char* which) {
    // cut removes the "notBefore=" or "notAfter=" part. The time is marked as UTC and then moved
    // to Kyiv time with the zone's own rules, so summer dates get three hours and winter dates
    // two. It needs a Python that has zoneinfo and its zone data.
    return OpenSSL("openssl x509 -in " + name + ".pem -noout -" + which +
                   " | cut -d= -f2 | python3 -c \"import sys,datetime,zoneinfo;"
                   "t=datetime.datetime.strptime(sys.stdin.read().strip(),'%b %d %H:%M:%S %Y GMT')"
                   ".replace(tzinfo=datetime.timezone.utc);"
                   "print(t.astimezone(zoneinfo.ZoneInfo('Europe/Kyiv')).strftime('%Y-%m-%d %H:%M:%S'))\"");
  }
  std::string Text(const std::string& name, const std::string& grep) {
    // Takes the line after the heading: grep -A1 prints both, tail keeps the second and sed cuts
    // the indent. This works for values that openssl prints on one line; a missing heading gives
    // an empty text.
    return OpenSSL("openssl x509 -in " + name + ".pem -noout -text | grep -A1 '" + grep +
                   "' | tail -1 | sed 's/^ *//'");
  }
  OrvelCertificateInfoEx* ParseEx(const std::string& name) {
    const Bytes der = m_files.Read(name + ".der");
    // The check is an EXPECT because ASSERT can't be used in a function that returns a value.
    // After a failure the pointer may be null, so callers test it before use; a record they get is
    // theirs to free with OVFreeCertificateInfoEx.
    OrvelCertificateInfoEx* pInfo = nullptr;
    EXPECT_EQ(OVParseCertificateEx(der.data(), der.size(), &pInfo), 0u) << name;
    return pInfo;
  }

  // As members, both exist before SetUp and are destroyed after TearDown, so the library is
  // stopped while its settings and store folder are still there.
  settingstest::TempSettingsFile m_settings{"certificateinfo"};
  ovtest::TempFolder m_files{"ovinfo_"};
};

// The three settings have to be made before the records are parsed, because the records carry
// finished texts. Fingerprints are switched on, OIDs stay numbers and texts come in UTF-8; the
// next test covers the defaults.
TEST_F(CertificateInfo, ExtendedRecordsEqualWhatOpenSSLPrints) {
  ASSERT_EQ(FileStoreSetCalculateFingerprints(TRUE), 0u);
  // Switching the names off shows in the extended key usages, which are expected as numbers. The
  // known policy is still expected by its name, so this setting doesn't reach the policies.
  UINT bResolve = 0;
  ASSERT_EQ(OVSetRuntimeParameter("ResolveOIDs", &bResolve, sizeof(bResolve)), 0u);
  SetEncoding(65001);
  OrvelCertificateInfoEx* pRSA = ParseEx("r");
  OrvelCertificateInfoEx* pEC = ParseEx("e");
  OrvelCertificateInfoEx* pCA = ParseEx("ca");
  ASSERT_TRUE(pRSA && pEC && pCA);
  // openssl prints the SHA-1 value as "...=AA:BB:..."; cutting the label and the colons leaves the
  // 40 digits of the record.
  const auto fingerprint = [this](const char* name) {
    return OpenSSL(std::string("openssl x509 -in ") + name + ".pem -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :");
  };
  // The point is the last part of the encoded public key. For P-256 it takes 65 bytes: the byte 04
  // of the uncompressed form and two coordinates of 32 bytes, hence tail -c 65.
  const std::string ecPoint = OpenSSL(
      "openssl x509 -in e.pem -noout -pubkey | openssl pkey -pubin -outform DER | tail -c 65 | "
      "python3 -c \"import sys;print(sys.stdin.buffer.read().hex().upper())\"");
  // Numbers are turned into text so that one loop can compare every field and name the one that
  // differs. Key usages are sums: 19 is 1 + 2 + 16 for signature, non-repudiation and
  // encipherment, 17 is 1 + 16 for signature and agreement. Pairs of digits are two fields side by
  // side: "12" is the CA flag 1 followed by path length 2. A full name without surname and given
  // name leaves just the space between them.
  struct Field {
    const char* what;
    std::string got;
    std::string expected;
  } const fields[] = {
      {"RSA version", std::to_string(pRSA->version), "9"},
      {"RSA serial", pRSA->serial, OpenSSL("openssl x509 -in r.pem -noout -serial | cut -d= -f2")},
      {"RSA fingerprint", pRSA->fingerprint, fingerprint("r")},
      {"RSA subject CN", pRSA->subjCN, "Taras Shevchenko"},
      {"RSA organisation in UTF-8", pRSA->subjOrg, "Тест"},
      {"RSA unit", pRSA->subjOrgUnit, "Unit"},
      {"RSA title", pRSA->subjTitle, "Engineer"},
      {"RSA state", pRSA->subjState, "Kyivska"},
      {"RSA locality", pRSA->subjLocality, "Kyiv"},
      {"RSA full name", pRSA->subjFullName, "Shevchenko Taras"},
      {"RSA country", pRSA->subjCountry, "UA"},
      {"RSA user ID", pRSA->subjUserID, "user-42"},
      {"RSA issuer CN", pRSA->issuerCN, "Info CA"},
      {"RSA begins (local)", Time(pRSA->certBeginTime), LocalTime("r", "startdate")},
      {"RSA ends (local)", Time(pRSA->certEndTime), LocalTime("r", "enddate")},
      {"RSA key times are the validity", Time(pRSA->privKeyEndTime), LocalTime("r", "enddate")},
      {"RSA key period flag", std::to_string(pRSA->isPrivKeyTimesAvail), "0"},
      {"RSA key kind", std::to_string(pRSA->publicKeyType), "2"},
      {"RSA key bits", std::to_string(pRSA->publicKeyBits), "2048"},
      {"RSA public key empty", pRSA->publicKey, ""},
      {"RSA modulus", pRSA->RSAModul, Spaced(OpenSSL("openssl x509 -in r.pem -noout -modulus | cut -d= -f2"))},
      {"RSA exponent", pRSA->RSAExponent, "01 00 01 "},
      // An RSA key's encipherment is the library's key-exchange bit (16).
      {"RSA key usage bits", std::to_string(pRSA->keyUsageType), "19"},
      {"RSA EKU OIDs", pRSA->extKeyUsages, "1.3.6.1.5.5.7.3.1, 1.3.6.1.5.5.7.3.2, 1.3.6.1.4.1.19398.1.1.8.13"},
      {"RSA policies, named in UTF-8", pRSA->policies, "Правила посиленої сертифікації, 1.3.6.1.4.1.99999.1"},
      {"RSA full CRL", pRSA->crlDistribPoint1, "http://crl.test/full.crl"},
      {"RSA delta CRL", pRSA->crlDistribPoint2, "http://crl.test/delta.crl"},
      {"RSA OCSP", pRSA->OCSPAccessInfo, "http://ocsp.test/"},
      {"RSA CA issuers", pRSA->issuerAccessInfo, "http://ca.test/ca.cer"},
      {"RSA subject key ID", pRSA->publicKeyID, KeyID(Text("r", "Subject Key Identifier"))},
      {"RSA authority key ID", pRSA->issuerPublicKeyID, KeyID(Text("ca", "Subject Key Identifier"))},
      {"RSA not a CA", std::to_string(pRSA->isSubjTypeAvail) + std::to_string(pRSA->isSubjCA), "10"},
      {"RSA user subject type", std::to_string(pRSA->subjType), "4"},
      {"EC serial", pEC->serial, OpenSSL("openssl x509 -in e.pem -noout -serial | cut -d= -f2")},
      {"EC fingerprint", pEC->fingerprint, fingerprint("e")},
      {"EC key kind", std::to_string(pEC->publicKeyType), "4"},
      {"EC key bits", std::to_string(pEC->publicKeyBits), "256"},
      {"EC point", pEC->publicKey, Spaced(ecPoint)},
      {"EC no modulus", pEC->RSAModul, ""},
      {"EC key usage bits", std::to_string(pEC->keyUsageType), "17"},
      {"EC EKU OID", pEC->extKeyUsages, "1.3.6.1.5.5.7.3.3"},
      {"EC policy", pEC->policies, "1.3.6.1.4.1.99999.2"},
      {"EC no CRL point", pEC->crlDistribPoint1, ""},
      {"EC no OCSP", pEC->OCSPAccessInfo, ""},
      {"EC without names", pEC->subjFullName, " "},
      {"EC ends (local)", Time(pEC->certEndTime), LocalTime("e", "enddate")},
      {"CA self-issued: zero authority key ID", pCA->issuerPublicKeyID, KeyID("")},
      {"CA path length", std::to_string(pCA->isSubjCA) + std::to_string(pCA->chainLength), "12"},
      {"CA subject type", std::to_string(pCA->subjType), "1"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows all differing fields.
  for (const Field& f : fields)
    EXPECT_EQ(f.got, f.expected) << f.what;
  const DWORD hashType = pRSA->certHashType;
  EXPECT_NE(hashType, 0u);
  EXPECT_NE(std::string(pRSA->keyUsage), "");
  OVFreeCertificateInfoEx(pRSA);
  OVFreeCertificateInfoEx(pEC);
  OVFreeCertificateInfoEx(pCA);
}

TEST_F(CertificateInfo, NamesAndTextsFollowTheSettings) {
  // Windows-1251, names resolved, no fingerprints kept.
  OrvelCertificateInfoEx* pRSA = ParseEx("r");
  ASSERT_NE(pRSA, nullptr);
  EXPECT_EQ(std::string(pRSA->subjOrg), std::string(SPKIText("Тест")));
  // The same three usages that the first test expects as numbers, now by name, in the
  // certificate's order and with the same ", " between them.
  EXPECT_EQ(std::string(pRSA->extKeyUsages), std::string(SPKIText("SSL-сервер, SSL-клієнт, Користувач")));
  EXPECT_EQ(std::string(pRSA->policies), std::string(SPKIText("Правила посиленої сертифікації")) +
                                             ", 1.3.6.1.4.1.99999.1");
  // Nothing switched the calculation on in this test, and the field is then an empty text and not
  // a null pointer, which std::string couldn't take.
  EXPECT_EQ(std::string(pRSA->fingerprint), "");

  // The store's certificate by its issuer text and serial number.
  const Bytes der = m_files.Read("r.der");
  // The blob borrows the bytes of der, so der has to stay alive and unchanged while the blob is in
  // use.
  Blob blob = {der.size(), const_cast<BYTE*>(der.data())};
  ASSERT_EQ(StoreSaveCertificate(&blob), 0u);
  OrvelCertificateInfoEx* pFound = nullptr;
  // The search key is the issuer and serial text exactly as the parsed record shows them, so a
  // caller can feed one record's fields back into the lookup.
  EXPECT_EQ(OVGetCertificateInfoEx(pRSA->issuer, pRSA->serial, &pFound), 0u);
  ASSERT_NE(pFound, nullptr);
  EXPECT_EQ(std::string(pFound->subject), std::string(pRSA->subject));
  OVFreeCertificateInfoEx(pFound);
  // Cleared so that the last check can prove the failing calls left the pointer alone: 51 for a
  // serial no stored certificate has, 33 for a missing serial.
  pFound = nullptr;
  EXPECT_EQ(OVGetCertificateInfoEx(pRSA->issuer, "ABCDEF", &pFound), 51u);
  EXPECT_EQ(OVGetCertificateInfoEx(pRSA->issuer, nullptr, &pFound), 33u);
  EXPECT_EQ(pFound, nullptr);

  // The first form: Windows-1251 always, the RSA key as modulus and exponent.
  SetEncoding(65001);
  // This record belongs to the caller and is filled in place, unlike the extended one, which the
  // library allocates. isFilled says whether its texts may be read.
  OrvelCertificateInfo info = {};
  EXPECT_EQ(OVGetCertificateInfo(pRSA->issuer, pRSA->serial, &info), 0u);
  ASSERT_EQ(info.isFilled, 1);
  const DWORD version = info.version;
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(std::string(info.subjOrg), std::string(SPKIText("Тест")));
  const std::string modulus = OpenSSL("openssl x509 -in r.pem -noout -modulus | cut -d= -f2");
  // Here modulus and exponent are unbroken digits inside one text, while the extended record keeps
  // them in two fields with a space after each byte.
  EXPECT_EQ(std::string(info.publicKey),
            std::string(SPKIText("Модуль: ")) + modulus + SPKIText("; Експонента: ") + "010001");
  EXPECT_EQ(std::string(info.serial), std::string(pRSA->serial));
  EXPECT_EQ(std::string(info.ECDHPublicKey), "");
  OVFreeCertificateInfo(&info);
  EXPECT_EQ(info.isFilled, 0);
  const char* pszIssuerAfter = info.issuer;
  EXPECT_EQ(pszIssuerAfter, nullptr);
  OVFreeCertificateInfo(&info);  // a cleared record stays as it is
  OVFreeCertificateInfoEx(pRSA);
}

TEST_F(CertificateInfo, BadInputGetsItsCode) {
  const Bytes der = m_files.Read("e.der");
  // Read as DER, the bytes 30 30 announce a sequence of 48 bytes, but only 38 follow, so it can't
  // be decoded.
  const Bytes junk(40, 0x30);
  // A null output pointer is allowed: the call then only tells whether the certificate can be
  // described.
  EXPECT_EQ(OVParseCertificateEx(der.data(), der.size(), nullptr), 0u);
  OrvelCertificateInfoEx* pInfo = nullptr;
  EXPECT_EQ(OVParseCertificateEx(junk.data(), junk.size(), &pInfo), 33u);
  EXPECT_EQ(OVParseCertificateEx(nullptr, 10, &pInfo), 33u);
  EXPECT_EQ(pInfo, nullptr);
  OrvelCertificateInfo info = {};
  EXPECT_EQ(OVParseCertificate(junk.data(), junk.size(), &info), 33u);
  EXPECT_EQ(info.isFilled, 0);
  EXPECT_EQ(OVParseCertificate(der.data(), der.size(), nullptr), 0u);
  // Both texts are given but no stored certificate has them, so the code is 51 and not the 33 of a
  // missing argument.
  EXPECT_EQ(OVGetCertificateInfo("CN=nobody", "01", &info), 51u);
  OVFreeCertificateInfoEx(nullptr);
  OVFreeCertificateInfo(nullptr);
  // This must stay last: after it the same certificate that parsed at the top gets code 1.
  OVFinalize();
  EXPECT_EQ(OVParseCertificateEx(der.data(), der.size(), &pInfo), 1u);
}

// Certificates assembled by hand: a national key without a subject key
// identifier (or any certificate without key usage) cannot be described; one with a private-key usage period shows
// its own key times in local time (winter +2, summer +3 hours).
TEST_F(CertificateInfo, KeyPeriodsAndUndescribableCertificates) {
  using namespace spkitest;
  // The output pointer is null and 50 still comes back, so the record is built even when nobody
  // takes it.
  const Bytes bare = Certificate(kNational, {KeyUsageExt(1)});
  EXPECT_EQ(OVParseCertificateEx(bare.data(), bare.size(), nullptr), 50u);
  const Bytes noUsage = Certificate(kRSA, {});
  EXPECT_EQ(OVParseCertificateEx(noUsage.data(), noUsage.size(), nullptr), 50u);
  OrvelCertificateInfo info = {};
  // The first form answers 0 for the very certificate the extended form refuses and leaves
  // isFilled at 0. Its callers have to look at the flag as well as at the code.
  EXPECT_EQ(OVParseCertificate(bare.data(), bare.size(), &info), 0u);
  EXPECT_EQ(info.isFilled, 0);

  const Bytes withPeriod =
      Certificate(kNational, {KeyUsageExt(1), Ext("2.5.29.14", Octets(Bytes(32, 0x42))),
                              Ext("2.5.29.16", Seq({Tlv(0x80, Str("20250101000000Z")), Tlv(0x81, Str("20250701000000Z"))}))});
  OrvelCertificateInfoEx* pInfo = nullptr;
  ASSERT_EQ(OVParseCertificateEx(withPeriod.data(), withPeriod.size(), &pInfo), 0u);
  EXPECT_EQ(pInfo->isPrivKeyTimesAvail, 1);
  EXPECT_EQ(Time(pInfo->privKeyBeginTime), "2025-01-01 02:00:00");
  EXPECT_EQ(Time(pInfo->privKeyEndTime), "2025-07-01 03:00:00");
  // The certificate's own validity, a year earlier than the key's start, shows that the key period
  // is kept beside it and doesn't replace it.
  EXPECT_EQ(Time(pInfo->certBeginTime), "2024-01-01 02:00:00");
  const DWORD kind = pInfo->publicKeyType;
  EXPECT_EQ(kind, 1u);
  std::string keyID;
  // The identifier has the full 32 bytes here, so no zeros are filled in as with openssl's 20.
  for (int i = 0; i < 32; i++)
    keyID += "42 ";
  EXPECT_EQ(std::string(pInfo->publicKeyID), keyID);
  OVFreeCertificateInfoEx(pInfo);

  // The record and the encoding together, as the enumerating callers take
  // them.
  Blob blob = {withPeriod.size(), const_cast<BYTE*>(withPeriod.data())};
  PKIRef<IPKICertificate> certificate;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&blob, certificate.out()));
  // The free call above got only a copy of the pointer, so it still holds the address of the
  // released record until it is reset.
  pInfo = nullptr;
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(GetCertificateInfoExAndData(certificate.get(), &pInfo, &pData, &dwLength), 0u);
  ASSERT_NE(pInfo, nullptr);
  EXPECT_EQ(Bytes(pData, pData + dwLength), withPeriod);
  // Record and encoding are two allocations with separate releases; freeing one doesn't free the
  // other.
  FreeCertificateInfoEx(pInfo);
  OVFreeMemory(pData);
}

}  // namespace
