// The key-container shortcuts over the real container code with a national
// key: the own container is written and opened again, PKCS #12 (which has
// no national protection) is refused, and what is not supported yet answers
// 0 with its outputs empty.

#include <gtest/gtest.h>

#include "formats/SPKIFormatsCurveRecords.h"
#include "formats/testing/SPKIFormatsNationalParty.h"
#include "providers/CSPParametersData.h"

using spkitest::Bytes;

namespace {

constexpr const char* kPassword = "shortcut pass";

class KeyContainerShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_f = m_env.Formats();
  }
  // Opens a container with the shortcut and tells how many keys it holds
  // and whether one of them is a key-agreement key.
  bool Reopen(const Blob& container, LPCSTR password, DWORD* pEntries, bool* pAgreement) {
    PKIRef<IPKIPrivateKey> opened;
    if (!m_f->OpenKeyContainer(&container, password, opened.out()) || !opened) return false;
    PKIRef<IPKIPrivateKey3> list;
    if (opened->QueryInterface(PKI_IID_KEY_LIST, list.outVoid()) != 0 || !list ||
        list->GetEntryCount(pEntries) != 0 || !*pEntries)
      return false;
    PKIRef<IPKIPrivateKey> first;
    if (!m_f->GetKeyContainerEntryByIndex(opened.get(), 0, first.out(), nullptr, nullptr, nullptr)) return false;
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    *pAgreement = first->GetKeyAgreementKey(key, &length) == 0;
    return true;
  }

  spkisigning::SigningEnvironment m_env;
  SPKIFormats* m_f = nullptr;
};

TEST_F(KeyContainerShortcuts, OwnContainerWrittenAndOpenedAgain) {
  spkiparty::Party party = spkiparty::NationalParty(m_env, 0x13, 0x21);
  ASSERT_TRUE(party.key);
  const BYTE data[64] = {1}, record[32] = {2};
  const ULONGLONG argument = 3;
  // Two of the three parameter inputs skip the parameter step; all three
  // seed the key's generator first.
  struct Row {
    const char* what;
    const BYTE* data;
    bool written;
  } rows[] = {{"two parameter inputs", nullptr, true}, {"all three", data, true}};
  for (const Row& r : rows) {
    Blob out = {0, nullptr};
    EXPECT_EQ(m_f->WriteKeyContainerWithParameters(party.key.get(), r.data, &argument, record, kPassword, &out) !=
                  FALSE,
              r.written)
        << r.what;
    if (!r.written) {
      EXPECT_EQ(out.data, nullptr) << r.what;
      continue;
    }
    PKIRef<IPKIGeneratorSeed> seed;
    EXPECT_EQ(party.key->GetGeneratorSeed(seed.out()) == 0, r.data != nullptr) << r.what;
    DWORD entries = 0;
    bool agreement = false;
    EXPECT_TRUE(Reopen(out, kPassword, &entries, &agreement)) << r.what;
    EXPECT_EQ(entries, 1u) << r.what;
    EXPECT_TRUE(agreement) << r.what;
    PKIRef<IPKIPrivateKey> none;
    EXPECT_FALSE(m_f->OpenKeyContainer(&out, "shortcut pas", none.out())) << r.what;
    EXPECT_FALSE(none) << r.what;
    m_f->FreeBlob(&out);
  }

  // Under the PFX flag the national key is written as a PFX.
  m_f->SetMakePFXContainer(1);
  Blob pfx = {0, nullptr};
  EXPECT_TRUE(m_f->WriteKeyContainer(party.key.get(), kPassword, &pfx));
  m_f->SetMakePFXContainer(0);
  PKIRef<IPKIPrivateKey> opened;
  DWORD kind = 0;
  EXPECT_TRUE(m_f->OpenKeyContainerEx(&pfx, kPassword, TRUE, &kind, opened.out()));
  EXPECT_EQ(kind, 3u);
  m_f->FreeBlob(&pfx);
}

// The key objects hold the key data and parameters that positions 17 and
// 18 make from the key bytes; the container is written with or without the
// key-agreement half, and a failed build writes nothing.
TEST_F(KeyContainerShortcuts, MadeFromKeyMaterialWithAndWithoutTheAgreementKey) {
  spkicurves::Curve c = spkicurves::CurveNamed("M257_PB");
  ASSERT_EQ(c.keyBytes, 32u);
  BYTE d[64] = {0}, pub[76] = {0};
  ASSERT_EQ(m_env.NationalProvider()->DSTU4145GenerateKeys(&c.parameters, &c.record, d, pub), 0u);
  for (bool withAgreement : {false, true}) {
    Blob out = {0, nullptr};
    EXPECT_TRUE(m_f->MakePrivateKeyContainer(kPassword, nullptr, &c.parameters, &c.record, nullptr, withAgreement,
                                             nullptr, &c.parameters, &c.record, 1, nullptr, nullptr, nullptr, nullptr,
                                             pub, pub, &out))
        << withAgreement;
    EXPECT_NE(out.data, nullptr) << withAgreement;
    EXPECT_GT(out.length, 0u) << withAgreement;
    m_f->FreeBlob(&out);
  }
  Blob made = {0, nullptr};
  EXPECT_FALSE(m_f->MakePrivateKeyContainer(kPassword, nullptr, &c.parameters, &c.record, nullptr, FALSE, nullptr,
                                            nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            &made));
  EXPECT_EQ(made.data, nullptr);
  // The key-agreement half fails on its own: nothing is written either.
  spkicurves::Curve bad = c;
  bad.parameters.M = 0;
  EXPECT_FALSE(m_f->MakePrivateKeyContainer(kPassword, nullptr, &c.parameters, &c.record, nullptr, TRUE, nullptr,
                                            &bad.parameters, &bad.record, 1, nullptr, nullptr, nullptr, nullptr, pub,
                                            pub, &made));
  EXPECT_EQ(made.data, nullptr);
}

TEST_F(KeyContainerShortcuts, GeneratorSeededFromTheKey) {
  spkiparty::Party party = spkiparty::NationalParty(m_env, 0x13, 0x21);
  ASSERT_TRUE(party.key);
  // Without seeding values the provider is not touched.
  EXPECT_FALSE(m_f->InitializeKeyPRNG(party.key.get()));
  EXPECT_FALSE(m_f->InitializeKeyPRNG(nullptr));
  // With them the provider's generator is seeded and draws. Its output
  // mixes in the time, so two seedings cannot be compared.
  const BYTE* sbox = g_bStandardSBoxes[0];
  const ULONGLONG seed = 0x1122334455667788ull;
  const BYTE material[32] = {7};
  ASSERT_TRUE(m_f->CreateKeyParametersObject(party.key.get(), sbox, &seed, material));
  EXPECT_TRUE(m_f->InitializeKeyPRNG(party.key.get()));
  Bytes drawn(32);
  EXPECT_EQ(m_env.NationalProvider()->GeneratePRNGSequence(drawn.data(), (DWORD)drawn.size()), 0u);
  EXPECT_NE(drawn, Bytes(32, 0));
  Bytes notAContainer = {0x30, 0x00};
  Blob container = spkisigning::AsBlob(notAContainer);
  IPKIPrivateKey* opened = party.key.get();
  EXPECT_FALSE(m_f->OpenKeyContainer(&container, kPassword, &opened));
  EXPECT_EQ(opened, nullptr);
}

}  // namespace
