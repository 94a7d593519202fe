// The key-container shortcuts answer "not supported" (0, outputs empty)
// while the container reader and writer they call are not built: none of
// them may report a container it did not make.

#include <gtest/gtest.h>

#include "formats/SPKIFormatsNationalParty.h"

using spkitest::Bytes;

namespace {

// Drives each shortcut with arguments that pass its null checks, so the refusal comes from a
// deeper step or from the shortcut's own fixed answer.
TEST(KeyContainerShortcuts, AnswerNotSupportedWithoutTheContainerCode) {
  spkisigning::SigningEnvironment env;
  std::string why;
  ASSERT_TRUE(env.Start(&why)) << why;
  spkiparty::Party party = spkiparty::NationalParty(env, 0x13, 0x21);
  ASSERT_TRUE(party.key);
  SPKIFormats* f = env.Formats();
  const BYTE data[32] = {1}, record[32] = {2};
  const int argument = 3;
  // With null data the call falls through to WriteKeyContainer. With data, argument and record all
  // set it returns FALSE before reaching the writer.
  for (bool withParameters : {false, true}) {
    Blob out = {7, nullptr};
    EXPECT_FALSE(f->WriteKeyContainerWithParameters(party.key.get(), withParameters ? data : nullptr, &argument,
                                                    record, "password", &out));
    EXPECT_EQ(out.data, nullptr);
  }
  for (uint32_t pfx : {0u, 1u}) {
    f->SetMakePFXContainer(pfx);
    // The length starts at 7 so that the check for 0 proves the writer cleared the output even
    // though it failed.
    Blob out = {7, nullptr};
    EXPECT_FALSE(f->WriteKeyContainer(party.key.get(), "password", &out)) << pfx;
    EXPECT_EQ(out.length, 0u);
  }
  Bytes someContainer = {0x30, 0x00};
  Blob container = spkisigning::AsBlob(someContainer);
  // Starts as a borrowed non-null pointer, so finding nullptr afterwards shows the reader
  // overwrote it on failure; party.key still holds the key.
  IPKIPrivateKey* opened = party.key.get();
  EXPECT_FALSE(f->OpenKeyContainer(&container, "password", &opened));
  EXPECT_EQ(opened, nullptr);
  EXPECT_FALSE(f->InitializeKeyPRNG(party.key.get()));
  Blob made = {0, nullptr};
  EXPECT_FALSE(f->MakePrivateKeyContainer("password", nullptr, nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                                          nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &made));
  EXPECT_EQ(made.data, nullptr);
}

}  // namespace
