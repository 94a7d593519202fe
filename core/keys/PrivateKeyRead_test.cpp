// Reading the current private key from the shared fixtures' key files and
// containers in a started library with the real file store: every container
// kind of every user opens with its password and finds its own certificate,
// a wrong password leaves the key read before, a new read replaces it,
// reset drops it; the events log names the certificate, not the owner's
// codes; older key files are stored again as a PFX without ever losing the
// original.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "cms/CryptoOperationsStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/testing/FrameTestSupport.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyFileLists.h"
#include "keys/PrivateKeyOpening.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "settings/CAEventsLog.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// The writer callback takes no context argument, so the captured texts live in one function-local
// static shared by all tests of this program. A fixture must clear it before a test counts
// records.
std::vector<std::string>& LogTexts() {
  static std::vector<std::string> s_texts;
  return s_texts;
}

// The level and source arguments are dropped. A null text is stored as an empty string, since
// building a std::string from null is undefined.
void CaptureLog(const char*, int, const char* pszText) { LogTexts().push_back(pszText ? pszText : ""); }

// The records of key readings among those captured, as UTF-8.
std::vector<std::string> KeyReadingRecords() {
  std::vector<std::string> found;
  for (const std::string& t : LogTexts()) {
    std::string text = t;
    // The text is first searched as it came, which matches when it is already UTF-8. Only without
    // a match is it converted from CP1251, because converting UTF-8 text that way would garble it.
    // A record in either encoding is thus found and is returned as UTF-8.
    if (text.find("Зчитування особистого ключа") == std::string::npos) text = frametest::FromCp1251(t.c_str());
    if (text.find("Зчитування особистого ключа") != std::string::npos) found.push_back(text);
  }
  return found;
}

using keytest::OwnerInfo;

// Null becomes an empty string, so optional text fields can be compared with EXPECT_EQ without a
// null check at each use.
std::string Text(const char* psz) { return psz ? psz : ""; }

// Starts a library over the shared fixtures for each test and routes the system log into
// LogTexts(). The tests call the public OV functions and the internal key functions against the
// same running library, so the current key is state that one step of a test leaves to the next.
class PrivateKeyRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_library.Start(&why)) {
      // A missing real algobase skips the test, while another reason fails it. Both macros return
      // from SetUp, so the lines below run only with a started library.
      if (why == "no real algobase") GTEST_SKIP() << why;
      FAIL() << why;
    }
    s_pFixtures = &m_library.Fixtures();
    // The writer is installed after the start, so records written while starting do not reach it.
    // The clear then removes what an earlier test left.
    SetSystemLogWriter(&CaptureLog);
    LogTexts().clear();
  }
  // gtest calls this even when SetUp skipped or failed, so Stop() is also reached after a start
  // that did not succeed.
  void TearDown() override {
    // The writer is taken out before the stop, so that nothing logged during shutdown reaches
    // CaptureLog.
    SetSystemLogWriter(nullptr);
    m_library.Stop();
  }
  // Starts the library again over the store as the test left it.
  void Restart() {
    // The ASSERT macros return only from this function, so a caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop on a failed restart.
    filestoretest::StopLibrary();
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_EQ(OVInitialize(), 0u);
  }

  // The serial text the library gives the fixture certificate.
  static std::string SerialOf(const std::string& path) {
    Bytes der = SigningFixtures::Read(path);
    OrvelCertificateInfo info = {};
    if (OVParseCertificate(der.data(), (DWORD)der.size(), &info) != 0 || !info.isFilled) return "";
    // The serial is copied out before OVFreeCertificateInfo, after which the info's own texts must
    // not be read.
    std::string serial = Text(info.serial);
    OVFreeCertificateInfo(&info);
    return serial;
  }

  // m_library has to stay declared before m_dir: members are initialised in declaration order, and
  // m_dir is bound to what m_library.Folder() returns.
  keytest::FixtureLibrary m_library;
  const ovtest::TempFolder& m_dir = m_library.Folder();
  // gtest makes a new fixture object for each test, so SetUp points this at the current library's
  // fixtures each time.
  static inline const SigningFixtures* s_pFixtures = nullptr;
};

TEST_F(PrivateKeyRead, EveryContainerOpensWithItsPasswordAndFindsItsOwnCertificate) {
  for (const auto& c : s_pFixtures->Containers()) {
    SCOPED_TRACE(c.path);
    const std::string serial = SerialOf(s_pFixtures->Certificate(c.user));
    ASSERT_FALSE(serial.empty());
    Bytes data = SigningFixtures::Read(c.path);
    // The same container goes through both entries, by path and by bytes, which must give the same
    // owner, serial and state. No reset stands between the rounds, so from the second one on a
    // read also replaces the key before it.
    for (bool fromFile : {true, false}) {
      SCOPED_TRACE(fromFile ? "file" : "binary");
      // Cleared for each read, so that the count of 1 below means one record per reading and not a
      // running total.
      LogTexts().clear();
      OwnerInfo info;
      DWORD r = fromFile ? OVReadPrivateKeyFile(c.path.c_str(), SigningFixtures::Password(), &info)
                         : OVReadPrivateKeyBinary(data.data(), (DWORD)data.size(), SigningFixtures::Password(), &info);
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(info.isFilled, 1);
      EXPECT_EQ(Text(info.subjCN), SigningFixtures::CommonName(c.user));
      EXPECT_EQ(Text(info.serial), serial);
      EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
      // 99 is none of the expected results, so the 0 checked below must have been written by the
      // call.
      DWORD check = 99;
      EXPECT_TRUE(CheckPrivateKeyUsable(&check));
      EXPECT_EQ(check, 0u);
      EXPECT_EQ(KeyReadingRecords().size(), 1u);
      // A national key's own certificate carries its key-agreement
      // certificate as its companion.
      IPKICertificate* pAgreement = nullptr;
      bool national = !s_pFixtures->AgreementCertificate(c.user).empty();
      // The left side is true only when the call returns 0 and also hands out a certificate. It
      // must be true exactly for users who have an agreement certificate among the fixtures, and
      // false for the rest.
      EXPECT_EQ(GetOwnCertificate()->GetKeyAgreementCertificate(&pAgreement) == 0 && pAgreement, national);
      if (pAgreement) pAgreement->Release();
    }
  }
}

TEST_F(PrivateKeyRead, AWrongPasswordLeavesTheKeyReadBefore) {
  const std::string first = s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::PFX);
  ASSERT_EQ(OVReadPrivateKeyFile(first.c_str(), SigningFixtures::Password(), nullptr), 0u);
  // Both pointers serve only for comparing identity and are not released here. An unchanged
  // address after a failed read shows that the old key stayed in place and was not closed and
  // opened again.
  IPKIPrivateKey* pKey = GetCurrentPrivateKey();
  IPKICertificate* pOwn = GetOwnCertificate();
  for (const auto& c : s_pFixtures->Containers()) {
    SCOPED_TRACE(c.path);
    OwnerInfo info;
    // The list includes the container whose key is current, so a wrong password for that very key
    // must not drop it either.
    EXPECT_EQ(OVReadPrivateKeyFile(c.path.c_str(), SigningFixtures::WrongPassword(), &info), 24u);
    EXPECT_EQ(info.isFilled, 0);
    EXPECT_EQ(GetCurrentPrivateKey(), pKey);
    EXPECT_EQ(GetOwnCertificate(), pOwn);
    EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
  }
  // Data that is no container, and a file that cannot be read.
  Bytes junk(200, 0x5A);
  EXPECT_EQ(OVReadPrivateKeyBinary(junk.data(), (DWORD)junk.size(), SigningFixtures::Password(), nullptr), 24u);
  // A missing file gives 2 through this entry, whereas OpenPrivateKeyFromFiles reports 18 for a
  // name it cannot open.
  EXPECT_EQ(OVReadPrivateKeyFile(m_dir.Path("absent").c_str(), SigningFixtures::Password(), nullptr), 2u);
  EXPECT_EQ(GetCurrentPrivateKey(), pKey);

  // Another key replaces it.
  const std::string second = s_pFixtures->Container(FixtureUser::ECDSA, FixtureContainer::OpenSSLPFX);
  OwnerInfo info;
  ASSERT_EQ(OVReadPrivateKeyFile(second.c_str(), SigningFixtures::Password(), &info), 0u);
  EXPECT_EQ(Text(info.subjCN), SigningFixtures::CommonName(FixtureUser::ECDSA));
  EXPECT_NE(GetOwnCertificate(), nullptr);
  EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
}

// keytool's own store, read with its right password: its keys' protection
// is a form no reader opens, and the report says so rather than leaving
// the code's "incorrect password" alone.
TEST_F(PrivateKeyRead, AKeytoolStoreIsToldAsAFormNotAWrongPassword) {
  const std::string password = SigningFixtures::Password();
  // Store and key get the same password, the one used for the read below, so the 24 cannot come
  // from a password that differs. The test needs keytool on the path.
  ASSERT_TRUE(m_dir.Run("keytool -genkeypair -storetype JKS -keystore kt.jks -storepass '" + password +
                        "' -keypass '" + password + "' -alias one -dname CN=one -keyalg EC -groupname secp256r1 "
                        ">/dev/null 2>&1"));
  // With the UI mode on, the failure report is shown as a message box, and BoxCapture collects its
  // text.
  OVSetUIMode(TRUE);
  frametest::BoxCapture boxes;
  EXPECT_EQ(OVReadPrivateKeyFile(m_dir.Path("kt.jks").c_str(), password.c_str(), nullptr), 24u);
  // Switched off before the assertions, because a failing ASSERT returns at once and would leave
  // the mode on.
  OVSetUIMode(FALSE);
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_NE(boxes.boxes.back().text.find("Виникла помилка при зчитуванні особистого ключа. Ключ сховища Java "
                                         "KeyStore захищено у формі keytool (1.3.6.1.4.1.42.2.17.1.1), яка не "
                                         "підтримується: пароль не перевірено"),
            std::string::npos)
      << boxes.boxes.back().text;
}

TEST_F(PrivateKeyRead, AKeyWithoutACertificateInTheStoreIsNotRead) {
  ASSERT_TRUE(m_dir.Run("rm -f store/rsa.cer"));
  // The library is started again so that it works from the store without the removed certificate.
  ASSERT_NO_FATAL_FAILURE(Restart());
  // The PFX that carries the certificate still finds it there.
  EXPECT_EQ(OVReadPrivateKeyFile(s_pFixtures->Container(FixtureUser::RSA, FixtureContainer::PFX).c_str(),
                                 SigningFixtures::Password(), nullptr),
            51u);
  // The key itself opened, yet a read that finds no certificate for it ends with 51 and leaves no
  // current key behind.
  EXPECT_EQ(OVIsPrivateKeyReaded(), FALSE);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
  // This container brings its certificate along, so the read succeeds although the store still
  // lacks it.
  EXPECT_EQ(OVReadPrivateKeyFile(
                s_pFixtures->Container(FixtureUser::RSA, FixtureContainer::PFXWithCertificates).c_str(),
                SigningFixtures::Password(), nullptr),
            0u);
  EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
}

TEST_F(PrivateKeyRead, TheEventsLogNamesTheCertificateNotTheOwnersCodes) {
  const std::string path = s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own);
  ASSERT_EQ(OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), nullptr), 0u);
  std::vector<std::string> records = KeyReadingRecords();
  ASSERT_EQ(records.size(), 1u);
  std::string serial = SerialOf(s_pFixtures->Certificate(FixtureUser::NationalM257));
  // Spaces are taken out of both the serial and the record, so digit grouping does not matter: "5E
  // 98" and "5E98" compare equal.
  serial.erase(std::remove(serial.begin(), serial.end(), ' '), serial.end());
  std::string record = records[0];
  record.erase(std::remove(record.begin(), record.end(), ' '), record.end());
  EXPECT_NE(record.find(serial), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("Fixture national CA"), std::string::npos) << records[0];
  // The subject's tax number is in the certificate, never in the log; nor is
  // any address.
  EXPECT_EQ(records[0].find("1234567890"), std::string::npos) << records[0];
  EXPECT_EQ(records[0].find("0x"), std::string::npos) << records[0];
}

TEST_F(PrivateKeyRead, ResetDropsTheKeyItsCertificateAndTheImplicitStream) {
  const std::string path = s_pFixtures->Container(FixtureUser::RSA, FixtureContainer::OpenSSLPFX);
  ASSERT_EQ(OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), nullptr), 0u);
  // The value is set by hand with no stream begun, so the 0 seen afterwards can only come from the
  // reset.
  ImplicitStreamOperation() = 3;
  OVResetPrivateKey();
  EXPECT_EQ(ImplicitStreamOperation(), 0);
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
  EXPECT_EQ(GetOwnCertificate(), nullptr);
  EXPECT_EQ(OVIsPrivateKeyReaded(), FALSE);
  // Starts as 0, the success value, so the 50 expected below must have been written by the call.
  DWORD check = 0;
  EXPECT_FALSE(CheckPrivateKeyUsable(&check));
  EXPECT_EQ(check, 50u);
  // Finalisation drops a key read as well.
  ASSERT_EQ(OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), nullptr), 0u);
  filestoretest::StopLibrary();
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
  EXPECT_EQ(OVIsPrivateKeyReaded(), FALSE);
}

// The own certificate's end within 10 days is told to the operator.
TEST_F(PrivateKeyRead, AnOwnCertificateEndingSoonIsToldOfItsEnd) {
  const struct {
    FixtureUser user;
    const char* warning;  // null: none
  } rows[] = {
      {FixtureUser::RSAEndingSoon, "Строк чинності власного сертифіката закінчується менше ніж за 10 днів"},
      {FixtureUser::RSA, nullptr},
      {FixtureUser::NationalM431, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(SigningFixtures::Name(row.user));
    const std::string path = s_pFixtures->Container(row.user, FixtureContainer::PFX);
    ASSERT_EQ(OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), nullptr), 0u);
    // The UI mode goes on only after the read, and the capture starts after that, so the box
    // counted below belongs to WarnOwnCertificateExpiry alone.
    TheLibraryState().SetUIMode(1);
    frametest::BoxCapture boxes;
    // The result is TRUE with or without a warning. FALSE is kept for the case at the end of the
    // test, where no key has been read.
    EXPECT_TRUE(WarnOwnCertificateExpiry());
    TheLibraryState().SetUIMode(0);
    // An ASSERT, since the next check reads boxes[0], which must not be touched when the list is
    // empty.
    ASSERT_EQ(boxes.boxes.size(), row.warning ? 1u : 0u);
    if (row.warning) {
      EXPECT_EQ(boxes.boxes[0].text, row.warning);
    }
  }
  OVResetPrivateKey();
  TheLibraryState().SetUIMode(1);
  frametest::BoxCapture boxes;
  EXPECT_FALSE(WarnOwnCertificateExpiry());
  TheLibraryState().SetUIMode(0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Особистий ключ не зчитано");
}

// Names of key files, each ended by a zero byte, the list by an empty one.
std::string FileList(std::initializer_list<std::string> names) {
  std::string list;
  // The zero is appended as a character, so it stays inside the string: "a" and "b" give a, 0, b,
  // 0, and the return adds the closing 0, five characters in all. No names give a single 0, which
  // is the empty list. Copying the result through a plain char pointer would keep only the first
  // name.
  for (const std::string& n : names) list += n + '\0';
  return list + '\0';
}

TEST_F(PrivateKeyRead, KeyFilesOpenIntoOneKey) {
  const std::string national = s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::PFX);
  const std::string rsa = s_pFixtures->Container(FixtureUser::RSA, FixtureContainer::Own);
  IPKIPrivateKey* pKey = nullptr;
  std::string both = FileList({national, rsa});
  ASSERT_EQ(OpenPrivateKeyFromFiles(both.c_str(), SigningFixtures::Password(), &pKey), 0u);
  ASSERT_NE(pKey, nullptr);
  // Both files' keys, each with its certificate.
  for (DWORD entry : {0u, 1u}) {
    // Room for four identifiers of 32 bytes, matching the count of 4 passed in. The count is both
    // capacity and result, so it has to be set anew before each call.
    BYTE ids[4 * 32];
    DWORD count = 4;
    ULONGLONG usage = 0;
    // With null for the certificate list, the certificate is looked up in the file store. The
    // count falls from 4 to 1 because only the identifier that has a certificate is reported.
    EXPECT_EQ(FindPrivateKeyCertificate(pKey, nullptr, entry, &count, ids, &usage), 0u) << entry;
    EXPECT_EQ(count, 1u) << entry;
    EXPECT_EQ(usage & 0x03, 0x03u) << entry;
  }
  DWORD count = 4;
  BYTE ids[4 * 32];
  // The two files gave entries 0 and 1, so 2 is the first index past the end. The key usage
  // pointer may be null.
  EXPECT_EQ(FindPrivateKeyCertificate(pKey, nullptr, 2, &count, ids, nullptr), 7u);
  ReleasePrivateKey(pKey);

  const struct {
    std::string list;
    DWORD result;
  } rows[] = {
      {FileList({}), 19},
      {FileList({national, s_pFixtures->Certificate(FixtureUser::RSA)}), 24},
      {FileList({national, m_dir.Path("absent")}), 18},
  };
  for (const auto& row : rows) {
    // In the last two rows the first file opens and the second fails. The pointer must still be
    // null then: a key holding only part of the list is never handed out.
    IPKIPrivateKey* pNone = nullptr;
    EXPECT_EQ(OpenPrivateKeyFromFiles(row.list.c_str(), SigningFixtures::Password(), &pNone), row.result);
    EXPECT_EQ(pNone, nullptr);
  }
}

TEST_F(PrivateKeyRead, AnOlderKeyFileIsStoredAgainAsAPFXAndNeverLost) {
  SPKIFormats* f = ThePKIFormats();
  const std::string source = s_pFixtures->Container(FixtureUser::NationalM431, FixtureContainer::OwnList);
  // Tells the container kind by opening it with the fixture password, and gives 0 when it does not
  // open. The 0ul is needed because a lambda without a stated return type must have returns of one
  // type, here DWORD.
  auto kindOf = [&](const Bytes& data) {
    Blob b = {(DWORD)data.size(), const_cast<BYTE*>(data.data())};
    IPKIPrivateKey* pKey = nullptr;
    DWORD kind = 0;
    if (!f->OpenKeyContainerEx(&b, SigningFixtures::Password(), TRUE, &kind, &pKey) || !pKey) return 0ul;
    pKey->Release();
    return kind;
  };
  // Confirms that the source really is of the older kind 1. With another kind nothing would be
  // rewritten, and the checks on the untouched file would pass without testing anything.
  ASSERT_EQ(kindOf(SigningFixtures::Read(source)), 1u);

  // A write that cannot complete keeps the file as it was, and the key reads.
  std::string path = SigningFixtures::CopyTo(source, m_dir.Dir(), "key.dat");
  // The test works on a copy in its own folder, because opening an older container rewrites the
  // file it came from.
  ASSERT_FALSE(path.empty());
  const Bytes before = SigningFixtures::Read(path);
  std::string list = FileList({path});
  IPKIPrivateKey* pKey = nullptr;
  DWORD r = 99;
  // A quarter of the old size makes writing the new container fail partway. With a file of 4000
  // bytes, for example, the limit would be 1000.
  ASSERT_TRUE(ovtest::WithFileSizeLimit(before.size() / 4, [&] {
    r = OpenPrivateKeyFromFiles(list.c_str(), SigningFixtures::Password(), &pKey);
  }));
  // Storing the key again is a side step: its failure does not fail the read, and the opened key
  // is still handed out.
  EXPECT_EQ(r, 0u);
  ReleasePrivateKey(pKey);
  EXPECT_EQ(SigningFixtures::Read(path), before);
  // Counts the folder's names that contain key.dat. A temporary file left beside the original
  // under such a name would make it 2.
  EXPECT_EQ(ovtest::Shell("ls '" + m_dir.Dir() + "' | grep -c key.dat"), "1\n");

  // Without the limit it becomes a PFX, read-only, opening to the same key.
  pKey = nullptr;
  ASSERT_EQ(OpenPrivateKeyFromFiles(list.c_str(), SigningFixtures::Password(), &pKey), 0u);
  ReleasePrivateKey(pKey);
  EXPECT_EQ(kindOf(SigningFixtures::Read(path)), 3u);
  // 440 lets owner and group read the file and nobody write it. Replacing such a file works
  // because a rename needs write access to the folder, not to the file.
  EXPECT_EQ(ovtest::Shell("stat -c %a '" + path + "'"), "440\n");
  EXPECT_EQ(ovtest::Shell("ls '" + m_dir.Dir() + "' | grep -c key.dat"), "1\n");
  OwnerInfo info;
  EXPECT_EQ(OVReadPrivateKeyFile(path.c_str(), SigningFixtures::Password(), &info), 0u);
  EXPECT_EQ(Text(info.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM431));
}

TEST_F(PrivateKeyRead, ShortDataNamesAMediumByWholeNames) {
  // No key-media type has these names.
  for (const char* text : {"", "x", "файлова система\\a", "PKCS #11 token\\"}) {
    SCOPED_TRACE(text);
    // The length comes from strlen, so the first text is passed as zero bytes, and that too must
    // end in 24 and not in a crash or a key.
    EXPECT_EQ(OVReadPrivateKeyBinary(reinterpret_cast<const BYTE*>(text), (DWORD)strlen(text),
                                     SigningFixtures::Password(), nullptr),
              24u);
  }
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

}  // namespace

namespace {

// The library with the key-media library started too.
class PrivateKeyReadMedia : public PrivateKeyRead {
 protected:
  void SetUp() override {
    std::string why;
    // This replaces the base SetUp and does not call it, since Start needs other arguments here.
    // The remaining steps are repeated, so a change to one SetUp usually belongs in both. TearDown
    // is inherited.
    if (!m_library.Start(&why, true, true)) {
      if (why == "no real algobase") GTEST_SKIP() << why;
      FAIL() << why;
    }
    s_pFixtures = &m_library.Fixtures();
    SetSystemLogWriter(&CaptureLog);
    LogTexts().clear();
  }
  // A key medium naming a registered list of key files.
  OrvelKeyMedia FilesMedium(std::initializer_list<std::string> names) {
    OrvelKeyMedia medium = {};
    std::string list = FileList(names);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(RegisterKeyFileList(list.c_str(), &medium.dwTypeIndex, &medium.dwDevIndex), 0u);
    strcpy(medium.szPassword, SigningFixtures::Password());
    return medium;
  }
};

TEST_F(PrivateKeyReadMedia, KeyFilesOfARegisteredListAreReadAndAnotherMediumReplacesThem) {
  const std::string national = s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::OwnList);
  const std::string rsa = s_pFixtures->Container(FixtureUser::RSA, FixtureContainer::OpenSSLPFX);
  OrvelKeyMedia both = FilesMedium({national, rsa});
  OwnerInfo first;
  ASSERT_EQ(OVReadPrivateKey(&both, &first), 0u);
  // Two keys were opened, but the owner reported is that of the first file in the list.
  EXPECT_EQ(Text(first.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM257));
  EXPECT_EQ(OVIsPrivateKeyReaded(), TRUE);
  // The medium text names the file system and the first file.
  std::vector<std::string> records = KeyReadingRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find("файлова система"), std::string::npos) << records.back();
  EXPECT_NE(records.back().find(national), std::string::npos) << records.back();

  // Without a medium the key read is kept; with another one that is read.
  OwnerInfo kept;
  // A null medium is accepted because a key is already read: its owner is returned and no medium
  // is asked for. With no key read the same call has to choose a medium.
  EXPECT_EQ(OVReadPrivateKey(nullptr, &kept), 0u);
  EXPECT_EQ(Text(kept.subjCN), SigningFixtures::CommonName(FixtureUser::NationalM257));
  OrvelKeyMedia other = FilesMedium({rsa});
  OwnerInfo replaced;
  ASSERT_EQ(OVReadPrivateKey(&other, &replaced), 0u);
  EXPECT_EQ(Text(replaced.subjCN), SigningFixtures::CommonName(FixtureUser::RSA));

  // A wrong password, and a pair that names no list, leave it.
  IPKIPrivateKey* pKey = GetCurrentPrivateKey();
  OrvelKeyMedia wrong = FilesMedium({national});
  strcpy(wrong.szPassword, SigningFixtures::WrongPassword());
  EXPECT_EQ(OVReadPrivateKey(&wrong, nullptr), 24u);
  // A file-system type index with a device index that no list was registered under, so the result
  // is 2 before any password matters.
  OrvelKeyMedia unknown = {KM_FILE_SYSTEM_TYPE_INDEX, 0x1234567, {}};
  EXPECT_EQ(OVReadPrivateKey(&unknown, nullptr), 2u);
  EXPECT_EQ(GetCurrentPrivateKey(), pKey);
}

TEST_F(PrivateKeyReadMedia, WithoutADialogLibraryNoMediumIsChosen) {
  OrvelKeyMedia medium;
  // The record is filled with 0x55 so that the zeros checked below must have been written by the
  // failing call.
  memset(&medium, 0x55, sizeof medium);
  EXPECT_EQ(OVGetPrivateKeyMedia(&medium), 9u);
  EXPECT_EQ(medium.dwTypeIndex, 0u);
  EXPECT_EQ(medium.szPassword[0], 0);
  EXPECT_EQ(OVGetPrivateKeyMediaEx(1, &medium), 9u);
  // No key has been read in this test, so a null medium leads to choosing one and ends with the
  // same 9.
  EXPECT_EQ(OVReadPrivateKey(nullptr, nullptr), 9u);
  EXPECT_EQ(OVGetPrivateKeyMedia(nullptr), 2u);
}

TEST_F(PrivateKeyReadMedia, AMediumTextNamesTypeAndDeviceWhole) {
  const std::string folder = m_library.AddFileMedium(
      "m1", s_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own));
  ASSERT_FALSE(folder.empty());
  // Each text is one step off the real name: another type, the device name one character short,
  // one character long, and no backslash between type and device. For a device m1 the middle two
  // would be m and m11, so a prefix comparison in either direction would show up here.
  const std::string texts[] = {"File key\\" + folder, "File key medium\\" + folder.substr(0, folder.size() - 1),
                               "File key medium\\" + folder + "1", "File key medium" + folder};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Keeps the data short, as the test is about data that can name a medium. Longer data could
    // give 24 merely for being no container.
    ASSERT_LT(text.size(), 64u);
    EXPECT_EQ(OVReadPrivateKeyBinary(reinterpret_cast<const BYTE*>(text.data()), (DWORD)text.size(),
                                     SigningFixtures::Password(), nullptr),
              24u);
  }
  // The medium added above holds a key that this password opens, so a loose name match would have
  // left a current key.
  EXPECT_EQ(GetCurrentPrivateKey(), nullptr);
}

TEST_F(PrivateKeyReadMedia, AKeyForRenewalComesWithTheCertificatesKeptWithIt) {
  Bytes data = SigningFixtures::Read(s_pFixtures->Container(FixtureUser::ECDSA, FixtureContainer::PFXWithCertificates));
  // The blob only points into data, so the vector must outlive both reads below.
  Blob container = {(DWORD)data.size(), data.data()};
  IPKIPrivateKey* pKey = nullptr;
  IPKISignedData* pCertificates = nullptr;
  // Medium and device are null, so the container is the only source. The 6 is OV_KEY_KIND_USER,
  // and TRUE keeps the read silent.
  ASSERT_EQ(ReadValidPrivateKey(nullptr, &container, nullptr, SigningFixtures::Password(), nullptr, nullptr, 6, &pKey,
                                &pCertificates, TRUE, nullptr),
            0u);
  ASSERT_NE(pKey, nullptr);
  ASSERT_NE(pCertificates, nullptr);
  IPKICertificate* pFirst = nullptr;
  EXPECT_TRUE(ThePKIFormats()->GetSignedDataCertificate(pCertificates, 0, &pFirst));
  if (pFirst) pFirst->Release();
  // The certificate list is a reference of its own and is released apart from the key, which goes
  // through ReleasePrivateKey so that its device and cached passwords are dealt with too.
  pCertificates->Release();
  ReleasePrivateKey(pKey);
  // Set back to null so that the final check tests the failed read and not the pointer of the key
  // released above.
  pKey = nullptr;
  EXPECT_EQ(ReadValidPrivateKey(nullptr, &container, nullptr, SigningFixtures::WrongPassword(), nullptr, nullptr, 6,
                                &pKey, nullptr, TRUE, nullptr),
            24u);
  EXPECT_EQ(pKey, nullptr);
}

}  // namespace
