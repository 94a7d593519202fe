// Received certificates checked before they enter the file store, and the
// search of a key's certificates by identifier, in a started library over
// certificates made by openssl.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "certificates/InStoreCheck.h"
#include "certificates/IssuerSearch.h"
#include "certificates/KeyContainerCertificates.h"
#include "certificates/ReceivedCertificateChecks.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/FrameText.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "library/testing/StoreCertificateTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Roots "Store Root" (kept in the store) and "Other Root"; users of each; an
// OCSP server of the first; two self-signed certificates whose common names
// have 30 and 20 characters.
bool MakeCertificates(const ovtest::TempFolder& d) {
  // With set -e the first failing command ends the script. The arguments of cert are file name,
  // common name, issuer's file name, extensions and hexadecimal serial number, so the user gets
  // 0x11 from root. The doubled backslashes leave \n for the shell's printf, which turns it into
  // line breaks. The first argument of bundle names the output, the rest are its certificates.
  // Only root and ocsp are copied to the store folder; the tests rely on the others being absent
  // from it.
  return d.Run(
      "set -e\n"
      "root() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $1.key -out $1.pem"
      " -subj \"/CN=$2\" -days 5 -addext 'basicConstraints=critical,CA:true'"
      " -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null; }\n"
      "cert() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $1.key -out $1.csr"
      " -subj \"/CN=$2\" 2>/dev/null; printf \"$4\" > $1.ext; openssl x509 -req -in $1.csr -CA $3.pem"
      " -CAkey $3.key -set_serial 0x$5 -days 5 -extfile $1.ext -out $1.pem 2>/dev/null; }\n"
      "root root 'Store Root'\n"
      "root other 'Other Root'\n"
      "root long 'ABCDEFGHIJKLMNOPQRSTUVWXYZ1234'\n"
      "root short 'abcdefghijklmnopqrst'\n"
      "cert user 'Key User' root 'keyUsage=digitalSignature\\nsubjectKeyIdentifier=hash\\n' 11\n"
      "cert stranger 'Stranger' other 'keyUsage=digitalSignature\\nsubjectKeyIdentifier=hash\\n' 12\n"
      "cert ocsp 'OCSP Server' root"
      " 'keyUsage=digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n' 13\n"
      "for c in root other user stranger ocsp long short; do openssl x509 -in $c.pem -outform DER -out $c.der; done\n"
      "bundle() { out=$1; shift; for c in \"$@\"; do cat $c.pem; done > $out.pem;"
      " openssl crl2pkcs7 -nocrl -certfile $out.pem -outform DER -out $out.p7b; }\n"
      "bundle users user\n"
      "bundle strangers stranger\n"
      "bundle names long short\n"
      "bundle rootchain root user\n"
      "bundle otherchain other stranger\n"
      "mkdir store && cp root.der store/root.cer && cp ocsp.der store/ocsp.cer\n");
}

// The certificates are made once for the suite, but each test gets its own settings file and its
// own copy of the store, so an import in one test is not seen by the next.
class KeyContainerCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pFiles = new ovtest::TempFolder("ovkeycerts_");
    // The outcome is only remembered here and asserted in SetUp, after the check for the
    // providers, so that a machine without them skips the tests instead of failing them.
    s_bMade = MakeCertificates(*s_pFiles);
  }
  static void TearDownTestSuite() {
    delete s_pFiles;
    s_pFiles = nullptr;
  }
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(s_bMade) << "openssl could not make the certificates";
    // The order matters: the store folder is filled and its path written to the settings before
    // OVInitialize, which reads the settings and opens the store.
    ASSERT_TRUE(m_store.Run("cp " + s_pFiles->Path("store") + "/* ."));
    ASSERT_TRUE(filestoretest::WriteBasicSettings(m_store.Dir(), 0));
    ASSERT_EQ(OVInitialize(), 0u);
  }
  // GoogleTest calls this after a skipped or failed SetUp too. That works because OVFinalize does
  // nothing to a library that is not initialized, while the default components are put back in
  // either case.
  void TearDown() override { filestoretest::StopLibrary(); }

  static Bytes Read(const std::string& name) { return s_pFiles->Read(name); }
  // The caller owns the decoded certificate and has to release it.
  static IPKICertificate* Certificate(const std::string& name) {
    return storetest::DecodeCertificate(Read(name + ".der"));
  }
  static std::vector<BYTE> KeyID(const std::string& name) { return storetest::KeyID(Read(name + ".der")); }
  // EXPECT is used because ASSERT needs a function returning void. If counting fails, the failure
  // is recorded and the initial 0 is returned.
  static DWORD StoreCount() {
    DWORD n = 0;
    EXPECT_EQ(TheStoreCertificates()->GetCount(&n, FALSE, 0, 0), 0u);
    return n;
  }
  static bool Held(const std::string& name) { return storetest::Held(Read(name + ".der")); }
  // The blob only points into der, which therefore has to live until the import returns. A null
  // pIssuers leaves the bundle to supply its own issuers.
  DWORD Import(const std::string& bundle, IFSCertificates* pIssuers) {
    Bytes der = Read(bundle + ".p7b");
    Blob b = {DWORD(der.size()), der.data()};
    return ImportReceivedCertificates(&b, TRUE, nullptr, nullptr, nullptr, pIssuers, TRUE, FALSE, TRUE, FALSE);
  }

  static ovtest::TempFolder* s_pFiles;
  static bool s_bMade;
  // Both members exist before SetUp runs and are destroyed after TearDown, so the settings file
  // and the store folder outlast the running library.
  settingstest::TempSettingsFile m_settings{"keycertificates"};
  ovtest::TempFolder m_store{"ovkeycertstore_"};
};
ovtest::TempFolder* KeyContainerCertificates::s_pFiles = nullptr;
bool KeyContainerCertificates::s_bMade = false;

TEST_F(KeyContainerCertificates, ReceivedCertificatesEnterTheStoreOnlyWhenVouchedFor) {
  // Later counts are compared with this one, so the test does not depend on how many certificates
  // the start loaded. If both files of the store folder were loaded, it is 2, and 3 after the
  // user's import.
  const DWORD before = StoreCount();
  // Alone, the user's bundle has no issuer for it.
  EXPECT_EQ(Import("users", nullptr), 51u);
  EXPECT_FALSE(Held("user"));
  // Another root's user finds none in the store either.
  EXPECT_EQ(Import("strangers", TheStoreCertificates()), 51u);
  EXPECT_FALSE(Held("stranger"));
  // Neither refused import may leave anything behind, not even a certificate other than the one
  // looked for.
  EXPECT_EQ(StoreCount(), before);
  // The store's root vouches for the user; a second import adds nothing.
  EXPECT_EQ(Import("users", TheStoreCertificates()), 0u);
  EXPECT_TRUE(Held("user"));
  EXPECT_EQ(StoreCount(), before + 1);
  EXPECT_EQ(Import("users", TheStoreCertificates()), 0u);
  EXPECT_EQ(StoreCount(), before + 1);

  // The user's import above is what makes its bundle known here; the stranger was refused, so its
  // bundle gives 51. Bytes that are no bundle give 49, which keeps a decoding failure apart from
  // an unknown certificate.
  Bytes users = Read("users.p7b");
  Blob b = {DWORD(users.size()), users.data()};
  EXPECT_EQ(CheckBundleCertificatesKnown(&b, TheStoreCertificates(), TRUE), 0u);
  Bytes strangers = Read("strangers.p7b");
  Blob s = {DWORD(strangers.size()), strangers.data()};
  EXPECT_EQ(CheckBundleCertificatesKnown(&s, TheStoreCertificates(), FALSE), 51u);
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  Blob j = {DWORD(junk.size()), junk.data()};
  EXPECT_EQ(CheckBundleCertificatesKnown(&j, TheStoreCertificates(), FALSE), 49u);
}

// A bundle without an issuer store vouches for itself, but a root it
// brings counts only when the file store already holds it.
TEST_F(KeyContainerCertificates, ASelfVouchingBundleBringsNoNewRoot) {
  // In the first case the bundled root is already in the store, so it may vouch for the user, who
  // enters. In the second the bundled root is unknown, so the stranger is refused with 51 and the
  // root itself stays out. Both cases run against the same store, one after the other.
  struct Case {
    const char* bundle;
    DWORD result;
    const char* user;
    bool userHeld;
  } const cases[] = {
      {"rootchain", 0, "user", true},
      {"otherchain", 51, "stranger", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    EXPECT_EQ(Import(c.bundle, nullptr), c.result);
    EXPECT_EQ(Held(c.user), c.userHeld);
    EXPECT_FALSE(Held("other"));
  }
  EXPECT_TRUE(Held("root"));
}

TEST_F(KeyContainerCertificates, TheCertificateListKeepsRoomForItsCutMarker) {
  Bytes names = Read("names.p7b");
  Blob b = {DWORD(names.size()), names.data()};
  IFSCertificates* pNames = nullptr;
  // The temporary store is built from the bundle alone and serves below as both the list to check
  // and the issuer store, which suits self-signed certificates.
  ASSERT_EQ(CreateTemporaryStore(TheTrustedListServices(), &b, &pNames), 0u);
  // Which of the two comes first is the store's order.
  FSCertificateEntry* pEntry = nullptr;
  ASSERT_EQ(pNames->EnumFirst(&pEntry, FALSE, 0, 0), 0u);
  IPKICertificate* pFirst = nullptr;
  ASSERT_EQ(pNames->GetCertificate(pEntry, &pFirst), 0u);
  char subject[2048] = "";
  ASSERT_TRUE(ThePKIFormats()->GetCertificateSubjectInfo(pFirst, subject, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr));
  // Only the certificate taken from the entry is released; the entry itself is not.
  pFirst->Release();
  // The search is case-sensitive, and only the long name has capital letters, so finding "ABCD"
  // tells the two apart.
  const bool bLongFirst = std::string(subject).find("ABCD") != std::string::npos;
  // The 13 is made up of the four spaces and the line end around a name, plus the eight characters
  // of the marker's own line. With room for 100 both lines fit, 35 + 25 = 60, and no marker is
  // needed. With 10 no name fits, but the marker's 8 characters do.
  struct Case {
    size_t room;
    const char* expected;
  } const cases[] = {
      // 40 is less than 30 + 13: the long name is left out; 20 + 13 fits.
      {40, "Header\n    abcdefghijklmnopqrst\n    ...\n"},
      {100, bLongFirst ? "Header\n    ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\n    abcdefghijklmnopqrst\n"
                       : "Header\n    abcdefghijklmnopqrst\n    ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\n"},
      {10, "Header\n    ...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    std::string text = "Header\n";
    // The list is appended behind the header, and the room counts only what is appended. The extra
    // character is for the terminating zero: a room of 40 gives 7 + 40 + 1 = 48 characters.
    text.resize(text.size() + c.room + 1, '\0');
    EXPECT_EQ(CheckStoreCertificates(pNames, pNames, &text[0], c.room, FALSE, TRUE), 0u);
    // Going through c_str() cuts the string at the first zero; otherwise the unused rest of the
    // buffer would take part in the comparison.
    EXPECT_EQ(std::string(text.c_str()), c.expected);
  }
  // Known in the issuer store is asked for: the file store lacks them.
  EXPECT_EQ(CheckStoreCertificates(pNames, nullptr, nullptr, 0, TRUE, TRUE), 51u);
  // The temporary store has to be given back explicitly, and this is done through the file store's
  // object.
  TheStoreCertificates()->DeleteNew(pNames);
}

TEST_F(KeyContainerCertificates, KeyCertificatesByIdentifier) {
  // The search below can only find the user in the store because this import puts it there.
  ASSERT_EQ(Import("users", TheStoreCertificates()), 0u);
  char info[KEY_CERTIFICATES_INFO_SIZE] = "";
  IPKICertificate* pFound = nullptr;

  std::vector<BYTE> id = KeyID("user");
  ASSERT_EQ(FindKeyCertificates(nullptr, id.data(), &pFound, FALSE, nullptr, FALSE, nullptr, FALSE, TRUE, info), 0u)
      << info;
  ASSERT_NE(pFound, nullptr);
  BOOL bEqual = FALSE;
  IPKICertificate* pUser = Certificate("user");
  // The encodings are compared because the found certificate and the one decoded from the file are
  // separate objects. The call's success and its answer are checked separately.
  EXPECT_TRUE(ThePKIFormats()->CompareCertificateEncodings(pFound, pUser, &bEqual));
  EXPECT_TRUE(bEqual);
  pFound->Release();
  EXPECT_EQ(info[0], '\0');

  // From a CMP bundle, even one the store does not hold.
  Bytes strangers = Read("strangers.p7b");
  Blob cmp = {DWORD(strangers.size()), strangers.data()};
  std::vector<BYTE> strangerID = KeyID("stranger");
  EXPECT_EQ(FindKeyCertificates(nullptr, strangerID.data(), &pFound, FALSE, nullptr, FALSE, &cmp, FALSE, TRUE, info),
            0u)
      << info;
  // The expectation above does not end the test when it fails, so the pointer may be null here.
  if (pFound)
    pFound->Release();

  // The stranger gives 51 although the CMP bundle just yielded it, so that search did not add it
  // to the store. The OCSP server is in the store but is refused for its purpose with 50. The last
  // case asks for the user, whom the store does hold, and still gives 33: a bundle that cannot be
  // decoded is an error, not a reason to fall back on the store.
  struct Case {
    const char* what;
    std::vector<BYTE> id;
    bool bJunkBundle;
    DWORD result;
    const char* text;
  } const cases[] = {
      {"no certificate of the identifier", std::vector<BYTE>(32, 0x5A), false, 51,
       OV_TEXT("Виникла помилка при пошуку сертифіката у файловому сховищі сертифікатів та СВС")},
      {"the store lacks it", strangerID, false, 51, nullptr},
      {"an authority's server", KeyID("ocsp"), false, 50,
       OV_TEXT("Виникла помилка при перевірці призначення особистого ключа отриманого сертифіката")},
      {"a CMP bundle that cannot be decoded", id, true, 33, OV_TEXT("CMP-сервера ЦСК")},
  };
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  Blob junkBlob = {DWORD(junk.size()), junk.data()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pointer starts as an invalid non-null value, which is never dereferenced, so that the
    // null check below proves that a failing search clears it.
    pFound = reinterpret_cast<IPKICertificate*>(1);
    EXPECT_EQ(FindKeyCertificates(nullptr, c.id.data(), &pFound, FALSE, nullptr, FALSE,
                                  c.bJunkBundle ? &junkBlob : nullptr, FALSE, TRUE, info),
              c.result);
    EXPECT_EQ(pFound, nullptr);
    EXPECT_NE(info[0], '\0');
    // A null text means that the case only asks for some message, not for a particular one.
    if (c.text != nullptr) {
      EXPECT_NE(std::string(info).find(c.text), std::string::npos) << info;
    }
  }
  pUser->Release();
}

// The in-store check keeps the issuer it found with the certificate.
TEST_F(KeyContainerCertificates, TheInStoreCheckRecordsTheIssuerItFound) {
  IPKICertificate* pUser = Certificate("user");
  ASSERT_NE(pUser, nullptr);
  // This is the baseline: the freshly decoded certificate has no issuer recorded, so the property
  // found afterwards must come from the check.
  EXPECT_FALSE(ThePKIFormats()->HasCertificateProperty(pUser, PKI_PROPERTY_ISSUER));
  char text[1025] = "";
  // The user is not imported in this test. Its issuer, the root, is in the store from SetUp, and
  // the result is recorded on the object passed in, not on a stored copy.
  ASSERT_EQ(CheckCertificateByStore(pUser, nullptr, TRUE, text, sizeof text, TRUE, nullptr, nullptr), 0u) << text;
  EXPECT_TRUE(ThePKIFormats()->HasCertificateProperty(pUser, PKI_PROPERTY_ISSUER));
  pUser->Release();
}

}  // namespace
