// Password changes of a real key container: on a medium whose container
// carries the user's password, and in a key file.

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "formats/testing/SPKIFormatsNationalParty.h"
#include "keys/KeyFileLists.h"
#include "keys/testing/KeyMediaTestSupport.h"

using kmtest::Bytes;
using kmtest::kFakeType;
using kmtest::World;

namespace {

// A national key's container under a password, made before the library
// starts (the formats environment of its own must not outlive it).
Bytes MakeContainer(const char* pszPassword) {
  spkisigning::SigningEnvironment env;
  std::string why;
  if (!env.Start(&why)) {
    ADD_FAILURE() << why;
    return {};
  }
  spkiparty::Party party = spkiparty::NationalParty(env, 0x13, 0x21);
  if (!party.key)
    return {};
  Blob blob = {0, nullptr};
  if (!env.Formats()->WriteKeyContainer(party.key.get(), pszPassword, &blob))
    return {};
  // The bytes are copied before FreeBlob gives the formats library its memory back. Failures in
  // this function return an empty vector, which the test turns away before it starts the library.
  Bytes bytes(blob.data, blob.data + blob.length);
  env.Formats()->FreeBlob(&blob);
  return bytes;
}

// Needs a started library, since it works through ThePKIFormats(). The blob merely borrows the
// vector's memory, and the opened key is released at once because its opening is the sole thing of
// interest.
bool Opens(const Bytes& container, const char* pszPassword) {
  const Blob blob = {static_cast<DWORD>(container.size()), const_cast<BYTE*>(container.data())};
  IPKIPrivateKey* pKey = nullptr;
  DWORD dwKind = 0;
  const bool ok = ThePKIFormats()->OpenKeyContainerEx(&blob, pszPassword, FALSE, &dwKind, &pKey) && pKey != nullptr;
  if (pKey != nullptr)
    pKey->Release();
  return ok;
}

TEST(KeyContainerPassword, AChangedPasswordOpensOnlyWithTheNewOne) {
  const Bytes container = MakeContainer("old-Pass-1");
  ASSERT_FALSE(container.empty());
  // Starts from a fresh fake medium, so data left by another test cannot affect the password
  // change.
  World() = kmtest::FakeWorld();
  // A medium without a password of its own: the container carries it.
  World().dwFlags = KM_INFO_CAN_DELETE | KM_INFO_NO_PASSWORD | KM_INFO_EXTENSIONS;
  // The container is put under kind 6, the same kind that the calls below name.
  World().data["fake-0"][6] = container;
  // The process number in the file name keeps test processes running side by side from sharing a
  // settings file.
  const std::string settings = ::testing::TempDir() + "keys_pw_" + std::to_string(GetCurrentProcessId());
  RegSetRegFilePath(settings.c_str());
  {
    // The inner block stops the library before the settings path is reset and the file removed.
    kmtest::RealLibrary library;
    ASSERT_EQ(library.Started(), 0u);
    ASSERT_EQ(TheKMExtension()->AddKeyMediaType("Fake medium", kmtest::MakeFakeDevice), 1);
    ASSERT_TRUE(Opens(container, "old-Pass-1"));
    // A wrong old password changes nothing.
    EXPECT_EQ(ChangePrivateKeyPasswordOnMedia(kFakeType, 0, "wrong-Pass", "new-Pass-2", 6, nullptr, nullptr), 33u);
    // Compares the stored bytes, so a rewrite under the same old password would show as well.
    EXPECT_EQ(World().data["fake-0"][6], container);
    ASSERT_EQ(ChangePrivateKeyPasswordOnMedia(kFakeType, 0, "old-Pass-1", "new-Pass-2", 6, nullptr, nullptr), 0u);
    const Bytes changed = World().data["fake-0"][6];
    EXPECT_NE(changed, container);
    EXPECT_TRUE(Opens(changed, "new-Pass-2"));
    EXPECT_FALSE(Opens(changed, "old-Pass-1"));

    // The same in a key file.
    const std::string path = ::testing::TempDir() + "keys_pw_file_" + std::to_string(GetCurrentProcessId());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(container.data(), 1, container.size(), f);
    fclose(f);
    // The first zero byte ends the only name, the second is the empty name that ends the list.
    const std::string list = path + '\0' + '\0';
    DWORD dwType = 0, dwDevice = 0;
    ASSERT_EQ(RegisterKeyFileList(list.data(), &dwType, &dwDevice), 0u);
    ASSERT_EQ(ChangePrivateKeyPasswordOnMedia(dwType, dwDevice, "old-Pass-1", "new-Pass-3", 6, nullptr, nullptr), 0u);
    // Leaves room for a container that grew with the change, then shrinks to the bytes really
    // read.
    Bytes file(container.size() * 2);
    f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    EXPECT_TRUE(Opens(file, "new-Pass-3"));
    EXPECT_FALSE(Opens(file, "old-Pass-1"));
    remove(path.c_str());
  }
  RegSetRegFilePath(nullptr);
  remove(settings.c_str());
}

} // namespace

namespace {

TEST(KeyContainerPassword, ThePassPhraseComesFromTheProtectedStorage) {
  const std::string settings = ::testing::TempDir() + "keys_phrase_" + std::to_string(GetCurrentProcessId());
  RegSetRegFilePath(settings.c_str());
  char sz[65] = "";
  {
    kmtest::RealLibrary library;
    ASSERT_EQ(library.Started(), 0u);
    // The settings file is new, so there is no phrase yet.
    EXPECT_FALSE(GetKeyContainerPassPhrase(sz, sizeof(sz)));
    ASSERT_EQ(OVSetStorageParameter(TRUE, "KeyContainerPassPhrase", "Installation-Phrase-40"), 0u);
  }
  EXPECT_FALSE(GetKeyContainerPassPhrase(sz, sizeof(sz))) << "the stop forgets it";
  {
    // A second start on the same settings file must bring the phrase back from storage, as the
    // stop has dropped the copy in memory.
    kmtest::RealLibrary library;
    ASSERT_EQ(library.Started(), 0u);
    ASSERT_TRUE(GetKeyContainerPassPhrase(sz, sizeof(sz)));
    EXPECT_STREQ(sz, "Installation-Phrase-40");
  }
  RegSetRegFilePath(nullptr);
  remove(settings.c_str());
}

} // namespace
