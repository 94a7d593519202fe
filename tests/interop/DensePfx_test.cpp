// Dense national keys made by the national provider, written into a PFX and
// opened again: a key with dense signing and key-agreement keys and a key
// list of dense entries come back with their values, records and
// identifiers, still sign, and openssl checks the integrity code.

#include <string>

#include "DenseKeyPairs.h"
#include "TempFolder.h"
#include "VectorFile.h"

namespace {

using densetest::AsBlob;
using densetest::Bytes;
using densetest::DensePair;

const char* const kPassword = "dense pfx";
const DWORD kKindPFX = 3;

class DensePfx : public densetest::DenseFixture {
 protected:
  // The number of shrouded key bags openssl lists, or -1 when it refuses
  // the integrity code.
  int OpenSSLKeyBags(const Bytes& pfx) {
    m_dir.Write("dense.p12", pfx);
    const std::string info =
        "openssl pkcs12 -in dense.p12 -passin 'pass:" + std::string(kPassword) + "' -info -nokeys -noout 2>&1";
    if (!m_dir.Run(info + " | grep -q 'MAC: sha256'")) return -1;
    for (int n = 0; n < 4; ++n)
      if (m_dir.Run("test \"$(" + info + " | grep -c 'Shrouded Keybag')\" = " + std::to_string(n))) return n;
    return -1;
  }
  PKIRef<IPKIPrivateKey> Open(const Bytes& pfx) {
    Blob in = AsBlob(pfx);
    PKIRef<IPKIPrivateKey> key;
    DWORD kind = 0;
    EXPECT_TRUE(F()->OpenKeyContainerEx(&in, kPassword, TRUE, &kind, key.out()));
    EXPECT_EQ(kind, kKindPFX);
    return key;
  }
  // The bag's key at `index` holds `pair` at its first place, under `id`.
  void ExpectEntry(IPKIPrivateKey* opened, DWORD index, const DensePair& pair, const Bytes& id) {
    PKIRef<IPKIPrivateKey> entry;
    BOOL hasId = FALSE;
    BYTE got[32];
    DWORD kind = 0;
    ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened, index, entry.out(), &kind, &hasId, got));
    EXPECT_EQ(kind, (DWORD)PKI_KEY_NATIONAL);
    EXPECT_TRUE(hasId);
    EXPECT_EQ(Bytes(got, got + 32), id);
    ExpectDense(entry.get(), false, pair);
    EXPECT_EQ(Identifier(entry.get(), false), id);
  }

  ovtest::TempFolder m_dir{"densepfx_"};
};

TEST_F(DensePfx, KeyWithBothPositionsRoundTrips) {
  struct Row {
    const char* curve;
    bool byKind;  // WriteKeyContainerByKind, else WriteKeyContainerOfKind
  } rows[] = {{"M257_PB", true}, {"M431_PB", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.curve);
    DensePair signing, agreement;
    ASSERT_TRUE(densetest::MakeDensePair(m_env, r.curve, signing));
    ASSERT_TRUE(densetest::MakeDensePair(m_env, r.curve, agreement));
    BYTE id[32];
    PKIRef<IPKIPrivateKey> key = densetest::AttachedDenseKey(F(), signing, id);
    ASSERT_TRUE(key);
    const Bytes signingId(id, id + 32), agreementId = AddDenseAgreement(key.get(), agreement);
    ASSERT_FALSE(agreementId.empty());

    Blob out = {0, nullptr};
    ASSERT_TRUE(r.byKind ? F()->WriteKeyContainerByKind(key.get(), nullptr, kKindPFX, 0, TRUE, kPassword, &out)
                         : F()->WriteKeyContainerOfKind(kKindPFX, key.get(), kPassword, &out));
    const Bytes pfx = Take(out);
    EXPECT_EQ(OpenSSLKeyBags(pfx), 2);

    PKIRef<IPKIPrivateKey> opened = Open(pfx);
    ASSERT_TRUE(opened);
    ExpectEntry(opened.get(), 0, signing, signingId);
    ExpectEntry(opened.get(), 1, agreement, agreementId);
    EXPECT_FALSE(F()->GetKeyContainerEntryByIndex(opened.get(), 2, nullptr, nullptr, nullptr, nullptr));
    // The positions, as signing and key agreement look for them.
    ExpectDense(opened.get(), false, signing);
    ExpectDense(opened.get(), true, agreement);
    EXPECT_EQ(Identifier(opened.get(), false), signingId);
    EXPECT_EQ(Identifier(opened.get(), true), agreementId);
    ExpectSignatureVerifies(opened.get(), signing);

    // Only its own password opens it.
    Blob in = AsBlob(pfx);
    PKIRef<IPKIPrivateKey> none;
    EXPECT_FALSE(F()->OpenKeyContainerEx(&in, "dense pf", TRUE, nullptr, none.out()));
  }
}

TEST_F(DensePfx, KeyListOfDenseEntriesRoundTrips) {
  DensePair first, second;
  ASSERT_TRUE(densetest::MakeDensePair(m_env, "M257_PB", first));
  ASSERT_TRUE(densetest::MakeDensePair(m_env, "M173_PB", second));
  PKIRef<IPKIPrivateKey> list;
  ASSERT_TRUE(F()->CreatePrivateKeyObject(list.out()));
  PKIRef<IPKIPrivateKey3> entries;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, entries.outVoid()), 0u);
  Bytes ids[2];
  const DensePair* pairs[] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    BYTE id[32];
    PKIRef<IPKIPrivateKey> entry = densetest::AttachedDenseKey(F(), *pairs[i], id);
    ASSERT_TRUE(entry);
    ids[i].assign(id, id + 32);
    ASSERT_EQ(entries->AddEntry(entry.get(), id), 0u);
  }
  Blob out = {0, nullptr};
  ASSERT_TRUE(F()->WriteKeyContainerOfKind(kKindPFX, list.get(), kPassword, &out));
  const Bytes pfx = Take(out);
  EXPECT_EQ(OpenSSLKeyBags(pfx), 2);
  PKIRef<IPKIPrivateKey> opened = Open(pfx);
  ASSERT_TRUE(opened);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ExpectEntry(opened.get(), (DWORD)i, *pairs[i], ids[i]);
  }
  ExpectDense(opened.get(), false, first);
  ExpectDense(opened.get(), true, second);
  ExpectSignatureVerifies(opened.get(), first);
}

// A PFX with dense keys written by an earlier build (password "fuzzpw";
// also a fuzz seed): M173 keys with made-up values and their identifiers.
TEST_F(DensePfx, OpensADensePfxWrittenEarlier) {
  const Bytes pfx = ovtest::ReadFile(ovtest::TestDataDir() + "/fuzz/keycontainers/pfx_national_dense.p12");
  ASSERT_FALSE(pfx.empty());
  Blob in = AsBlob(pfx);
  PKIRef<IPKIPrivateKey> key;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&in, "fuzzpw", TRUE, &kind, key.out()));
  EXPECT_EQ(kind, kKindPFX);
  DensePair expected;
  expected.record = ovtest::Dstu4145DenseRecord(*ovtest::Dstu4145CurveNamed("M173_PB"));
  const Bytes ids[] = {Bytes(32, 0x22), Bytes(32, 0x33)};
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    expected.value.assign(22, i ? 0xC3 : 0x3C);
    ExpectEntry(key.get(), i, expected, ids[i]);
    ExpectDense(key.get(), i != 0, expected);
  }
}

}  // namespace
