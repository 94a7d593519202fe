// The private-key manager through its exports, over the shared fixtures: a
// folder of the file media and the key-media tests' own device (as a
// protected medium and as one that guards access itself). Questions and
// reports are answered and read as message boxes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/GUILibrary.h"
#include "frame/LibraryState.h"
#include "frame/testing/FrameTestSupport.h"
#include "keys/CAPrivateKeyManager.h"
#include "keys/DeviceSession.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaStartup.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using kmtest::World;
using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<BYTE>;

// The type's display name serves twice: SetUp looks up the type index by it, and the clients
// context export takes it as the type argument.
const char* kFilesType = "File key medium";

// True for whatever stat can reach, so a folder counts as well as a regular file.
bool FileExists(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0;
}

// A match is a substring in one of the captured boxes; neither the order nor the number of boxes
// is checked.
bool Contains(const std::vector<frametest::Box>& boxes, const char* pszUtf8) {
  for (const frametest::Box& box : boxes)
    if (box.text.find(pszUtf8) != std::string::npos)
      return true;
  return false;
}

// UI mode with the headless dialog library for a scope.
class DialogMode {
 public:
  // The mode is switched before the library is loaded. A failed load is only recorded, because a
  // GoogleTest ASSERT cannot be used in a constructor; a test checks it through Loaded().
  DialogMode() {
    TheLibraryState().SetUIMode(1);
    m_bLoaded = LoadGUI() == 0;
  }
  // The mode goes back to the 0 that SetUp chose, not to the mode found on entry, so an inner
  // scope would also end the dialog mode of an outer one.
  ~DialogMode() {
    if (m_bLoaded)
      UnloadGUI();
    TheLibraryState().SetUIMode(0);
  }
  bool Loaded() const { return m_bLoaded; }

 private:
  bool m_bLoaded;
};

// Each test gets a freshly started library, a reset fake device world and two national containers
// of different users. The second container stands for "another key" where a test must tell old
// bytes from new ones.
class KeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake world is global state: flags, stored containers and the call log would otherwise
    // carry over from the preceding test.
    World() = kmtest::FakeWorld();
    std::string why;
    // Only the missing algobase is a reason to skip; whatever else stops the start is a failure.
    // Both macros return from SetUp, and GoogleTest then leaves out the test body.
    if (!m_library.Start(&why, false, true)) {
      if (why == "no real algobase")
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    TheLibraryState().SetUIMode(0);
    ASSERT_NE(TheKMExtension(), nullptr);
    // The type is registered anew after every start, before a test uses a record with kFakeType.
    ASSERT_EQ(TheKMExtension()->AddKeyMediaType("Fake medium", kmtest::MakeFakeDevice), 1);
    m_container = m_library.Fixtures().Container(FixtureUser::NationalM257, FixtureContainer::Own);
    m_other = m_library.Fixtures().Container(FixtureUser::NationalM431, FixtureContainer::Own);
    ASSERT_FALSE(m_container.empty());
    char sz[257];
    // The index is found by name, as types are numbered by registration. The loop ends at the
    // first index the export refuses; without a match m_dwFilesType keeps its 0.
    for (DWORD t = 0; OVEnumKeyMediaTypes(t, sz) == 0; ++t)
      if (strcmp(sz, kFilesType) == 0)
        m_dwFilesType = t;
  }
  // GoogleTest calls this after a skipped or failed SetUp as well, so Stop also follows a Start
  // that did not succeed.
  void TearDown() override { m_library.Stop(); }

  // A file medium holding the fixture key (empty: without one) as device n.
  OrvelKeyMedia FileMedium(const std::string& name, DWORD n, bool bWithKey, const char* pszPassword) {
    // m_folder is overwritten by each call and names the latest medium only, so a test that looks
    // into the folder has to do so before it makes another one. The check is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    m_folder = m_library.AddFileMedium(name, m_container);
    EXPECT_FALSE(m_folder.empty());
    // AddFileMedium is given the container in either case; a medium without a key is made by
    // deleting the key file again, which leaves the folder in place as the medium.
    if (!bWithKey)
      remove((m_folder + "/OVKey-6.dat").c_str());
    OrvelKeyMedia medium = {m_dwFilesType, n, ""};
    strcpy(medium.szPassword, pszPassword);
    return medium;
  }
  static OrvelKeyMedia FakeMedium() {
    // Device 0 of the fake type is the one that the tests address by name as "fake-0", and the
    // password is the one it accepts.
    OrvelKeyMedia medium = {kmtest::kFakeType, 0, ""};
    strcpy(medium.szPassword, "medium-pw");
    return medium;
  }
  // The fixture container as a medium that guards access keeps it: under
  // the installation's pass phrase.
  void PutOnFakeMedium(const std::string& path) {
    // The container comes from the fixtures under their password and is protected again for the
    // device. The input blob only borrows the vector's bytes, so the vector has to outlive the
    // call. A failed ASSERT here leaves just this helper; the calling test goes on.
    const Bytes plain = SigningFixtures::Read(path);
    Blob in = {plain.size(), const_cast<BYTE*>(plain.data())}, out = {0, nullptr};
    ASSERT_EQ(ReprotectKeyContainer(&in, KM_PROTECTION_DEVICE, "fake-0", SigningFixtures::Password(), nullptr, &out,
                                    nullptr, nullptr),
              0u);
    // Slot 6 is the user key, the same number that the file medium has in OVKey-6.dat. The bytes
    // are copied before the blob is released.
    World().data["fake-0"][6] = Bytes(out.data, out.data + out.length);
    ThePKIFormats()->FreeBlob(&out);
  }
  // Tells whether a password opens a container by asking for its key information and returning the
  // code: 0 when it opens, 24 for a wrong password. The pointer starts as null, so a failed call
  // does not leave a wild one to release.
  static DWORD Opens(const Bytes& container, const char* pszPassword) {
    BYTE* pInfo = nullptr;
    DWORD dwInfo = 0;
    const DWORD r = OVGetKeyInfoBinary(container.data(), container.size(), pszPassword, &pInfo, &dwInfo);
    OVFreeMemory(pInfo);
    return r;
  }

  keytest::FixtureLibrary m_library;
  std::string m_container, m_other, m_folder;
  DWORD m_dwFilesType = 0;
};

TEST_F(KeyManagerTest, SavingOverAKeyAsksAndUnattendedNeverReplaces) {
  OrvelKeyMedia medium = FileMedium("a", 0, true, SigningFixtures::Password());
  // The exact bytes are kept, since a refused save must leave the file untouched and not merely
  // readable.
  const Bytes before = ovtest::ReadFile(m_folder + "/OVKey-6.dat");
  const Bytes other = SigningFixtures::Read(m_other);
  // In UI mode 0 nobody can answer the question, so the save ends with its own code, 20, which
  // differs from the 12 of an operator who says no.
  EXPECT_EQ(OVSavePrivateKey(other.data(), other.size(), &medium), 20u);
  EXPECT_EQ(ovtest::ReadFile(m_folder + "/OVKey-6.dat"), before);
  {
    DialogMode ui;
    ASSERT_TRUE(ui.Loaded());
    frametest::BoxCapture no(IDNO);
    EXPECT_EQ(OVSavePrivateKey(other.data(), other.size(), &medium), 12u);
    // An ASSERT, because the next line indexes the first box.
    ASSERT_FALSE(no.boxes.empty());
    EXPECT_NE(no.boxes[0].text.find("Перезаписати його?"), std::string::npos) << no.boxes[0].text;
    EXPECT_EQ(ovtest::ReadFile(m_folder + "/OVKey-6.dat"), before);
  }
  {
    DialogMode ui;
    frametest::BoxCapture yes(IDYES);
    EXPECT_EQ(OVSavePrivateKey(other.data(), other.size(), &medium), 0u);
  }
  // The medium receives the container byte for byte; saving does not encrypt it again under the
  // record's password.
  EXPECT_EQ(ovtest::ReadFile(m_folder + "/OVKey-6.dat"), other);
  // The key information of the new key went with it.
  BYTE* pInfo = nullptr;
  DWORD dwInfo = 0;
  ASSERT_EQ(OVGetKeyInfoBinary(other.data(), other.size(), SigningFixtures::Password(), &pInfo, &dwInfo), 0u);
  EXPECT_EQ(ovtest::ReadFile(m_folder + "/OVKey-17.dat"), Bytes(pInfo, pInfo + dwInfo));
  OVFreeMemory(pInfo);
}

TEST_F(KeyManagerTest, NothingIsBackedUpFromOrOntoAProtectedMedium) {
  // The flag turns the same fake device into a protected medium. It is set before the first export
  // runs and lasts until the next SetUp replaces the world.
  World().dwFlags |= KM_INFO_PROTECTED;
  PutOnFakeMedium(m_container);
  // The target starts without a key, so no question about overwriting can come up, and the check
  // at the end shows that the refused backup wrote nothing.
  OrvelKeyMedia fake = FakeMedium(), files = FileMedium("b", 0, false, "backup-pw-7");
  DialogMode ui;
  ASSERT_TRUE(ui.Loaded());
  frametest::BoxCapture boxes(IDOK);
  // With a record the operator is not asked for another medium.
  EXPECT_EQ(OVBackupPrivateKey(&fake, &files), 2u);
  EXPECT_TRUE(Contains(boxes.boxes, "Резервне копіювання особистого ключа з захищеного носія ключової інформації не "
                                    "можливе"));
  BYTE* pData = nullptr;
  DWORD dwData = 0;
  EXPECT_EQ(OVLoadPrivateKey(&fake, &pData, &dwData), 2u);
  EXPECT_EQ(pData, nullptr);
  const Bytes key = SigningFixtures::Read(m_container);
  EXPECT_EQ(OVSavePrivateKey(key.data(), key.size(), &fake), 2u);
  // Reading from a protected medium and writing onto one are reported with different texts, so
  // each direction is looked up by its own wording.
  EXPECT_TRUE(Contains(boxes.boxes, "Резервне копіювання особистого ключа на захищений носій"));
  EXPECT_FALSE(FileExists(m_folder + "/OVKey-6.dat"));
}

TEST_F(KeyManagerTest, AContainerLeavesAGuardingMediumUnderTheMediumsPassword) {
  PutOnFakeMedium(m_container);
  OrvelKeyMedia fake = FakeMedium();
  BYTE *pData = nullptr, *pInfo = nullptr;
  DWORD dwData = 0, dwInfo = 0;
  // The stored container is under the pass phrase, but the caller gets one encrypted again under
  // the password of the record, here "medium-pw".
  ASSERT_EQ(OVLoadPrivateKeyEx(&fake, &pData, &dwData, &pInfo, &dwInfo), 0u);
  const Bytes container(pData, pData + dwData);
  OVFreeMemory(pData);
  OVFreeMemory(pInfo);
  EXPECT_EQ(dwInfo, (DWORD)OV_KEY_INFO_SIZE_V1) << "computed: the medium holds none";
  EXPECT_EQ(Opens(container, "medium-pw"), 0u);
  // 24 shows that the installation's pass phrase does not leave with the container: whoever gets
  // the copy needs the medium's password.
  EXPECT_EQ(Opens(container, SigningFixtures::PassPhrase()), 24u);

  // A backup goes onto the other medium under that one's password.
  OrvelKeyMedia files = FileMedium("c", 0, false, "backup-pw-7");
  ASSERT_EQ(OVBackupPrivateKey(&fake, &files), 0u);
  const Bytes copy = ovtest::ReadFile(m_folder + "/OVKey-6.dat");
  EXPECT_EQ(Opens(copy, "backup-pw-7"), 0u);
  EXPECT_EQ(Opens(copy, "medium-pw"), 24u);
  // The information record is written to the target although the source medium had none.
  EXPECT_TRUE(FileExists(m_folder + "/OVKey-17.dat"));
}

TEST_F(KeyManagerTest, MediaTellWhetherTheyAreProtectedAndHoldAKey) {
  OrvelKeyMedia files = FileMedium("d", 0, true, SigningFixtures::Password()), fake = FakeMedium();
  // 7 is neither of the expected answers, so an export that returns 0 without writing the flag is
  // noticed.
  BOOL b = 7;
  ASSERT_EQ(OVIsHardwareKeyMedia(&files, &b), 0u);
  EXPECT_EQ(b, 0);
  World().dwFlags |= KM_INFO_PROTECTED;
  ASSERT_EQ(OVIsHardwareKeyMedia(&fake, &b), 0u);
  EXPECT_NE(b, 0);
  // Without a password the type tells it; no device is opened.
  fake.szPassword[0] = '\0';
  // Emptied so that the log covers the next export alone and not the opening done by the earlier
  // query.
  World().calls.clear();
  ASSERT_EQ(OVIsHardwareKeyMedia(&fake, &b), 0u);
  EXPECT_NE(b, 0);
  // rfind with position 0 is a prefix test: it gives 0 for "Open..." and npos for a name that
  // merely contains the word further on.
  for (const std::string& call : World().calls)
    EXPECT_NE(call.rfind("Open", 0), 0u) << call;
  EXPECT_EQ(OVIsHardwareKeyMedia(&files, nullptr), 2u);

  ASSERT_EQ(OVIsPrivateKeyExists(&files, &b), 0u);
  EXPECT_EQ(b, 1);
  ASSERT_EQ(OVDestroyPrivateKey(&files), 0u);
  ASSERT_EQ(OVIsPrivateKeyExists(&files, &b), 0u);
  EXPECT_EQ(b, 0);
  // Destroying is not repeatable: with the key gone the call reports an error. The code itself is
  // left open.
  EXPECT_NE(OVDestroyPrivateKey(&files), 0u);
}

TEST_F(KeyManagerTest, TheKeyInformationOfAMediumAFileAndData) {
  OrvelKeyMedia files = FileMedium("e", 0, true, SigningFixtures::Password());
  BYTE* pInfo = nullptr;
  DWORD dwInfo = 0;
  ASSERT_EQ(OVGetKeyInfo(&files, &pInfo, &dwInfo), 0u);
  const Bytes fromMedium(pInfo, pInfo + dwInfo);
  OVFreeMemory(pInfo);
  // An ASSERT, as the bytes are indexed next.
  ASSERT_EQ(fromMedium.size(), (size_t)OV_KEY_INFO_SIZE_V1);
  EXPECT_EQ(fromMedium[0], 1);
  EXPECT_EQ(fromMedium[4], 1) << "a national key";
  ASSERT_EQ(OVGetKeyInfoFile(m_container.c_str(), SigningFixtures::Password(), &pInfo, &dwInfo), 0u);
  // The medium and the plain container file hold the same key, so both ways must give identical
  // records.
  EXPECT_EQ(Bytes(pInfo, pInfo + dwInfo), fromMedium);
  OVFreeMemory(pInfo);
  EXPECT_EQ(OVGetKeyInfoFile(m_container.c_str(), SigningFixtures::WrongPassword(), &pInfo, &dwInfo), 24u);
  // A missing file is reported as 2, the code that a null argument gets, while a wrong password is
  // told apart as 24.
  EXPECT_EQ(OVGetKeyInfoFile((m_container + ".missing").c_str(), SigningFixtures::Password(), &pInfo, &dwInfo), 2u);
  EXPECT_EQ(OVGetKeyInfo(&files, nullptr, &dwInfo), 2u);
}

TEST_F(KeyManagerTest, SoftwareContainerPasswordChange) {
  const Bytes key = SigningFixtures::Read(m_container);
  BYTE* pNew = nullptr;
  DWORD dwNew = 0;
  EXPECT_EQ(OVChangeSoftwarePrivateKeyPassword(key.data(), key.size(), SigningFixtures::WrongPassword(), "new-pw-1",
                                               &pNew, &dwNew),
            24u);
  EXPECT_EQ(pNew, nullptr);
  // A null old password counts as a bad argument (2), not as a wrong password (24).
  EXPECT_EQ(OVChangeSoftwarePrivateKeyPassword(key.data(), key.size(), nullptr, "new-pw-1", &pNew, &dwNew), 2u);
  ASSERT_EQ(OVChangeSoftwarePrivateKeyPassword(key.data(), key.size(), SigningFixtures::Password(), "new-pw-1", &pNew,
                                               &dwNew),
            0u);
  const Bytes changed(pNew, pNew + dwNew);
  OVFreeMemory(pNew);
  EXPECT_EQ(Opens(changed, "new-pw-1"), 0u);
  // The old password fails on the result, so the container was really encrypted again and not
  // given a second way in.
  EXPECT_EQ(Opens(changed, SigningFixtures::Password()), 24u);
}

TEST_F(KeyManagerTest, KeyFilesChangeTheirPasswordAllOrNone) {
  const ovtest::TempFolder& dir = m_library.Folder();
  const Bytes key = SigningFixtures::Read(m_container), second = SigningFixtures::Read(m_other);
  BYTE* pOther = nullptr;
  DWORD dwOther = 0;
  // The second container is moved to a password of its own, so that one record cannot open both
  // files and the change has to fail halfway through the list.
  ASSERT_EQ(OVChangeSoftwarePrivateKeyPassword(second.data(), second.size(), SigningFixtures::Password(),
                                               "another-pw", &pOther, &dwOther),
            0u);
  const Bytes otherPassword(pOther, pOther + dwOther);
  OVFreeMemory(pOther);
  const std::string a = dir.Path("first.key"), b = dir.Path("second.key");
  ovtest::WriteFile(a, key);
  ovtest::WriteFile(b, otherPassword);
  // The mode is set explicitly, independent of the umask, to show later that replacing the file
  // keeps its permissions.
  chmod(a.c_str(), 0640);
  // The list is a run of null-terminated paths closed by one more null: a, 0, b, 0, 0. The nulls
  // are added as characters, since appending the literal "\0" would add nothing.
  std::string list = a + '\0' + b + '\0' + '\0';
  OrvelKeyMedia medium = {0, 0, ""};
  // Registering fills in the type and device index, and from then on the record addresses the file
  // list as if it were a medium.
  ASSERT_EQ(RegisterKeyFileList(list.data(), &medium.dwTypeIndex, &medium.dwDevIndex), 0u);
  strcpy(medium.szPassword, SigningFixtures::Password());
  // The second file does not open: the first one stays as it was.
  EXPECT_EQ(OVChangePrivateKeyPassword(&medium, "changed-pw"), 33u);
  EXPECT_EQ(ovtest::ReadFile(a), key);
  EXPECT_EQ(ovtest::ReadFile(b), otherPassword);
  // Now both files open with the record's password, so the same call can succeed as a whole.
  ovtest::WriteFile(b, second);
  ASSERT_EQ(OVChangePrivateKeyPassword(&medium, "changed-pw"), 0u);
  EXPECT_EQ(Opens(ovtest::ReadFile(a), "changed-pw"), 0u);
  EXPECT_EQ(Opens(ovtest::ReadFile(b), "changed-pw"), 0u);
  struct stat st = {};
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The pattern wants a dot after ".key", so "first.key" does not match while a leftover such as
  // "first.key.tmp" would.
  EXPECT_FALSE(dir.Run("ls | grep -q '\\.key\\.'")) << "no temporary file is left";
  UnregisterKeyFileList(medium.dwTypeIndex, medium.dwDevIndex);
}

TEST_F(KeyManagerTest, CertificatesAreWrittenUnderTheirSerialsOnly) {
  const ovtest::TempFolder& dir = m_library.Folder();
  const std::string out = dir.Path("issued");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  // Two certificates of one authority (serials are unique per issuer only).
  const std::string certificates[] = {m_library.Fixtures().Certificate(FixtureUser::NationalM257),
                                      m_library.Fixtures().AgreementCertificate(FixtureUser::NationalM257)};
  // The probe leaves its lock file in the folder on purpose; the write that follows removes it.
  EXPECT_EQ(ProbeCertificateDirectory(out.c_str(), TRUE), 0u);
  EXPECT_EQ(ovtest::RunQuiet("ls " + out + "/CertStore-*.lck"), 0) << "the probe file is there";
  // Four slots are passed but two are filled: empty blobs in the array must be tolerated.
  Blob blobs[4] = {};
  for (int i = 0; i < 2; ++i) {
    const Bytes der = SigningFixtures::Read(certificates[i]);
    // Allocated with the formats allocator because the writer takes the blobs over and releases
    // them, as the null pointer after the call shows.
    ASSERT_TRUE(AllocFormatsBlob(&blobs[i], der.size()));
    memcpy(blobs[i].data, der.data(), der.size());
  }
  WriteCertificatesToDirectory(out.c_str(), blobs, 4);
  EXPECT_EQ(blobs[0].data, nullptr);
  EXPECT_NE(ovtest::RunQuiet("ls " + out + "/CertStore-*.lck"), 0) << "the probe file is gone";
  for (const std::string& path : certificates) {
    std::string serial = ovtest::Shell("openssl x509 -inform DER -in '" + path + "' -noout -serial | cut -d= -f2");
    // openssl ends its line with a newline, which would otherwise become part of the file name.
    serial.erase(serial.find_last_not_of("\n") + 1);
    // File names carry the serial as 40 hex digits, the length of the 20 octets a serial may have
    // at most; a serial of 38 digits gets two zeros in front.
    serial.insert(0, 40 - serial.size(), '0');
    EXPECT_EQ(ovtest::ReadFile(out + "/OV-" + serial + ".cer"), SigningFixtures::Read(path)) << serial;
  }
  EXPECT_EQ(ProbeCertificateDirectory((out + "/no/such/folder").c_str(), TRUE), 2u);
  // Without the arguments of a renewal nothing is asked of the CMP server,
  // and the probe file goes all the same.
  CAPrivateKeyManager manager;
  EXPECT_EQ(manager.MakeCertificatesToDirectory(nullptr, out.c_str(), nullptr), 2u);
  EXPECT_NE(ovtest::RunQuiet("ls " + out + "/CertStore-*.lck"), 0);
}

TEST_F(KeyManagerTest, TheManagerRemembersTheLastMedium) {
  CAPrivateKeyManager manager;
  // The buffers start with a text of their own, so a call that writes nothing cannot pass for one
  // that reports no medium.
  char szType[257] = "x", szDevice[257] = "x";
  manager.GetLastKeyMediaNames(szType, szDevice);
  EXPECT_STREQ(szType, "");
  EXPECT_STREQ(szDevice, "");
  OrvelKeyMedia fake = FakeMedium();
  uint32_t bExists = 9;
  // The names are remembered as a side effect of an ordinary query, even though this medium holds
  // no key.
  ASSERT_EQ(manager.IsPrivateKeyExists(&fake, &bExists, TRUE, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(bExists, 0u);
  manager.GetLastKeyMediaNames(szType, szDevice);
  EXPECT_STREQ(szType, "Fake medium");
  EXPECT_STREQ(szDevice, "fake-0");
  // Without a record and without dialogs nothing is asked.
  EXPECT_EQ(manager.IsPrivateKeyExists(nullptr, &bExists, TRUE, 0, nullptr, nullptr), 9u);
}

TEST_F(KeyManagerTest, AKeyContextIsFilledFromDataWhateverItHeldBefore) {
  CAPrivateKeyManager manager;
  KeyContextRecord context;
  // A record the caller never filled: nothing in it is released.
  memset(&context, 0xAB, sizeof context);
  const Bytes key = SigningFixtures::Read(m_container);
  const Blob container = {key.size(), const_cast<BYTE*>(key.data())};
  // At this level a wrong password gives 33, where the exports that take a container report 24.
  EXPECT_EQ(manager.ReadPrivateKeyAndCertificate(&container, SigningFixtures::WrongPassword(), &context, TRUE, 0,
                                                 nullptr, nullptr),
            33u);
  ASSERT_EQ(manager.ReadPrivateKeyAndCertificate(&container, SigningFixtures::Password(), &context, TRUE, 0, nullptr,
                                                 nullptr),
            0u);
  EXPECT_EQ(context.qwFilled, 1u);
  EXPECT_NE(context.pKey, nullptr);
  EXPECT_NE(context.pCertificate, nullptr) << "the own certificate from the store";
  EXPECT_EQ(context.bProtected, 0u);
  // A second read replaces what the first one holds.
  ASSERT_EQ(manager.ReadPrivateKeyAndCertificate(&container, SigningFixtures::Password(), &context, TRUE, 0, nullptr,
                                                 nullptr),
            0u);
  Blob info = {0, nullptr};
  EXPECT_EQ(manager.GetPrivateKeyInfo(context.pKey, &info, TRUE, nullptr), 0u);
  EXPECT_EQ(info.length, (DWORD)OV_KEY_INFO_SIZE_V1);
  FreeFormatsBlob(&info);
  // The reset releases the key and clears its pointer, so it comes after the last use of
  // context.pKey.
  EXPECT_EQ(manager.ResetKeyContext(&context), 0u);
  EXPECT_EQ(context.pKey, nullptr);
}

TEST_F(KeyManagerTest, NewCertificatesNeedANationalKeyReadThroughTheDialog) {
  // An RSA key opens normally, so the refusal below is about its algorithm and not about the
  // medium or the password.
  PutOnFakeMedium(m_library.Fixtures().Container(FixtureUser::RSA, FixtureContainer::Own));
  DialogMode ui;
  ASSERT_TRUE(ui.Loaded());
  ovtest::ScriptedDialogs dialogs(m_library.Folder());
  // The scripted answer plays the operator choosing the fake device and typing its password, since
  // the manager is given no record and has to ask.
  ovtest::ScriptedDialogs::Answer(
      ("ShowKeyMediaDialog = 1 type=" + std::to_string(kmtest::kFakeType) + " device=0 password=medium-pw").c_str());
  frametest::BoxCapture boxes(IDOK);
  CAPrivateKeyManager manager;
  EXPECT_EQ(manager.MakeNewCertificatesForExistingKeys(nullptr, nullptr), 65534u);
  EXPECT_TRUE(Contains(boxes.boxes, "без наявних особистих ключів державних алгоритмів"));
  EXPECT_EQ(dialogs.Log("ShowKeyMediaDialog").size(), 1u);
  // The medium picked in the dialog is remembered even though its key was refused.
  EXPECT_EQ(manager.LastTypeIndex(), kmtest::kFakeType);
  // Cancelled, the operation ends unreported.
  ovtest::ScriptedDialogs::Answer(nullptr);
  // Emptied so that the last check speaks of the cancelled run alone.
  boxes.boxes.clear();
  EXPECT_EQ(manager.MakeNewCertificatesForExistingKeys(nullptr, nullptr), 12u);
  EXPECT_TRUE(boxes.boxes.empty());
}

// The password of an operation on a medium: on a file key medium (no
// password of its own: the user's key carries it) as on a medium that
// checks its own, a wrong one is refused alike and changes nothing; the
// right one is taken. The clients context names its type, which the fake
// medium registered here is not found by.
struct PasswordMedium {
  // Name for the failure messages only; the exports get the record or the two names below.
  const char* name;
  OrvelKeyMedia record;
  std::string typeName;  // empty: not found by name
  std::string deviceName;
  std::string rightPassword;
  // Looks at the storage directly rather than through an export, so a faulty answer of the code
  // being tested cannot hide a lost key.
  std::function<bool()> holdsKey;
};

// Works on a copy. The field is cleared first and one byte is held back from strncpy, so the
// password stays terminated even when it is cut.
OrvelKeyMedia WithPassword(const PasswordMedium& medium, const char* pszPassword) {
  OrvelKeyMedia record = medium.record;
  memset(record.szPassword, 0, sizeof record.szPassword);
  strncpy(record.szPassword, pszPassword, sizeof record.szPassword - 1);
  return record;
}

struct PasswordRow {
  const char* name;
  bool bByName;  // the export names the type and device
  std::function<DWORD(const PasswordMedium&, const char* pszPassword)> call;
};

// The order of the rows matters: with the right password each one needs the key that the last one
// deletes.
const PasswordRow kPasswordRows[] = {
    {"OVIsPrivateKeyExists", false,
     [](const PasswordMedium& medium, const char* pszPassword) {
       const OrvelKeyMedia record = WithPassword(medium, pszPassword);
       BOOL bExists = 7;
       const DWORD r = OVIsPrivateKeyExists(&record, &bExists);
       // Success counts only together with a found key. Code 0 with the flag at 0, or still at 7,
       // becomes 99, which matches neither expected result; an error code passes through
       // unchanged.
       return r != 0 || bExists == 1 ? r : 99u;
     }},
    {"OVClientsCtxOpen", true,
     [](const PasswordMedium& medium, const char* pszPassword) {
       void* pContext = nullptr;
       const DWORD r = OVClientsCtxOpen(medium.typeName.c_str(), medium.deviceName.c_str(), pszPassword, &pContext);
       if (pContext != nullptr)
         OVClientsCtxClose(pContext);
       return r;
     }},
    // Last: the right password deletes the key.
    {"OVDestroyPrivateKey", false,
     [](const PasswordMedium& medium, const char* pszPassword) {
       const OrvelKeyMedia record = WithPassword(medium, pszPassword);
       return OVDestroyPrivateKey(&record);
     }},
};

TEST_F(KeyManagerTest, AWrongPasswordIsRefusedOnEveryMediumAndTheRightOneTaken) {
  const OrvelKeyMedia files = FileMedium("p", 0, true, "");
  char szDevice[257] = "";
  // The clients context finds a device by name, so the name of the file medium is fetched by its
  // type and device index.
  ASSERT_EQ(OVEnumKeyMediaDevices(m_dwFilesType, 0, szDevice), 0u);
  const std::string key = m_folder + "/OVKey-6.dat";
  PutOnFakeMedium(m_container);
  const PasswordMedium media[] = {
      {"file key medium", files, kFilesType, szDevice, SigningFixtures::Password(), [key] { return FileExists(key); }},
      {"fake medium", FakeMedium(), "", "fake-0", World().password,
       [] { return World().data["fake-0"].count(KM_KIND_USER_KEY) != 0; }},
  };
  for (const PasswordMedium& medium : media) {
    for (const char* pszWrong : {"not-the-password", ""}) {
      for (const PasswordRow& row : kPasswordRows) {
        if (row.bByName && medium.typeName.empty())
          continue;
        EXPECT_EQ(row.call(medium, pszWrong), DWORD(OV_ERROR_KEY_MEDIA_ACCESS))
            << row.name << " on the " << medium.name << " with \"" << pszWrong << "\"";
        // Checked after every refused call, so a deletion despite the wrong password is reported
        // at the row that caused it.
        EXPECT_TRUE(medium.holdsKey()) << row.name << " on the " << medium.name;
      }
    }
    // The right password comes after all refusals, which also shows that these did not lock the
    // medium.
    for (const PasswordRow& row : kPasswordRows) {
      if (row.bByName && medium.typeName.empty())
        continue;
      EXPECT_EQ(row.call(medium, medium.rightPassword.c_str()), 0u) << row.name << " on the " << medium.name;
    }
    // The key is gone only now, through the last row, which proves that holdsKey can turn false at
    // all.
    EXPECT_FALSE(medium.holdsKey()) << medium.name;
  }
}

TEST_F(KeyManagerTest, AFileMediumWithoutAKeyHasNothingToGuard) {
  // With no key file there is nothing to check a password against, so an arbitrary one is accepted
  // and the answer is simply "no key".
  const OrvelKeyMedia files = FileMedium("q", 0, false, "any-password");
  BOOL bExists = 7;
  EXPECT_EQ(OVIsPrivateKeyExists(&files, &bExists), 0u);
  EXPECT_EQ(bExists, 0);
  char szDevice[257] = "";
  ASSERT_EQ(OVEnumKeyMediaDevices(m_dwFilesType, 0, szDevice), 0u);
  void* pContext = nullptr;
  EXPECT_EQ(OVClientsCtxOpen(kFilesType, szDevice, "any-password", &pContext), 0u);
  OVClientsCtxClose(pContext);
}

// The device record is made without opening the device: the record's
// password is not used, on any medium.
TEST_F(KeyManagerTest, TheDeviceInfoTakesNoPassword) {
  World().bInfoExtension = true;
  PutOnFakeMedium(m_container);
  const OrvelKeyMedia media[] = {FileMedium("r", 0, true, ""), FakeMedium()};
  for (const OrvelKeyMedia& medium : media) {
    // Each medium meets its right password as well as wrong ones, and the result must be the same:
    // two media with three passwords make six calls that succeed.
    for (const char* pszPassword : {"not-the-password", SigningFixtures::Password(), "medium-pw"}) {
      OrvelKeyMedia record = medium;
      strcpy(record.szPassword, pszPassword);
      OrvelKeyMediaDeviceInfo* pInfo = nullptr;
      EXPECT_EQ(OVGetKeyMediaDeviceInfo(&record, &pInfo), 0u) << medium.dwTypeIndex << " " << pszPassword;
      OVFreeKeyMediaDeviceInfo(pInfo);
    }
  }
  // Asking for the device record must leave the stored keys alone on both media.
  EXPECT_TRUE(FileExists(m_folder + "/OVKey-6.dat"));
  EXPECT_EQ(World().data["fake-0"].count(KM_KIND_USER_KEY), 1u);
}

}  // namespace
