// Dense national keys made by the national provider, written into the
// system's own key container and opened again: single keys and key lists,
// with and without the wrap flag, and what the key-position operations make
// of the opened keys.

#include <cstring>
#include <string>

#include "DenseKeyPairs.h"
#include "SecureWipe.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "formats/keys/KeyParts.h"
#include "formats/keys/PrivateKeys.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using densetest::AsBlob;
using densetest::Bytes;
using densetest::DensePair;

const char* const kPassword = "dense pass";
const DWORD kKindList = 1, kKindSingle = 2;
const DWORD kDensePublicKeyAttribute = 9;

class DenseContainer : public densetest::DenseFixture {
 protected:
  Bytes Write(DWORD kind, IPKIPrivateKey* key) {
    Blob out = {0, nullptr};
    EXPECT_TRUE(F()->WriteKeyContainerOfKind(kind, key, kPassword, &out));
    return Take(out);
  }
  PKIRef<IPKIPrivateKey> Open(const Bytes& container, BOOL wrap, DWORD expectedKind) {
    Blob in = AsBlob(container);
    PKIRef<IPKIPrivateKey> key;
    DWORD kind = 0;
    EXPECT_TRUE(F()->OpenKeyContainerEx(&in, kPassword, wrap, &kind, key.out()));
    EXPECT_EQ(kind, expectedKind);
    return key;
  }
  // The dense public key kept as the key's attribute.
  Bytes KeptPublicKey(IPKIPrivateKey* key) {
    PKIRef<IPKIPrivateKey4> attributes;
    Blob got = {0, nullptr};
    if (key->QueryInterface(PKI_IID_KEY_ATTRIBUTES, attributes.outVoid()) != 0 || !attributes ||
        attributes->GetAttribute(kDensePublicKeyAttribute, &got) != 0)
      return Bytes();
    return Take(got);
  }
};

TEST_F(DenseContainer, SingleKeysRoundTripOnSeveralCurves) {
  for (const char* curve : {"M173_PB", "M257_PB", "M431_PB"}) {
    SCOPED_TRACE(curve);
    DensePair signing, agreement;
    ASSERT_TRUE(densetest::MakeDensePair(m_env, curve, signing));
    ASSERT_TRUE(densetest::MakeDensePair(m_env, curve, agreement));
    BYTE id[32];
    const Bytes extra{7, 0, 9};
    PKIRef<IPKIPrivateKey> key = densetest::AttachedDenseKey(F(), signing, id, &extra);
    ASSERT_TRUE(key);
    const Bytes agreementId = AddDenseAgreement(key.get(), agreement);
    ASSERT_FALSE(agreementId.empty());
    Blob publicKey = {0, nullptr};
    ASSERT_TRUE(F()->GetCachedDensePublicKey(key.get(), TRUE, &publicKey, nullptr));
    EXPECT_EQ(Take(publicKey), signing.publicKey);

    const Bytes container = Write(kKindSingle, key.get());
    for (BOOL wrap : {FALSE, TRUE}) {
      SCOPED_TRACE(wrap ? "wrapped" : "plain");
      PKIRef<IPKIPrivateKey> opened = Open(container, wrap, kKindSingle);
      ASSERT_TRUE(opened);
      EXPECT_EQ(F()->IsKeyList(opened.get()) != FALSE, wrap != FALSE);
      PKIRef<IPKIPrivateKey> single;
      if (wrap) {
        ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), 0, single.out(), nullptr, nullptr, nullptr));
      } else {
        single = std::move(opened);
      }
      ExpectDense(single.get(), false, signing);
      ExpectDense(single.get(), true, agreement);
      EXPECT_EQ(Identifier(single.get(), false), Bytes(id, id + 32));
      EXPECT_EQ(Identifier(single.get(), true), agreementId);
      EXPECT_EQ(ExtraValue(single.get()), extra);
      // The kept dense public key came along.
      EXPECT_EQ(KeptPublicKey(single.get()), signing.publicKey);

      // The sizes are the bit lengths of the dense values; the identifier of
      // the key is the one of its dense public key.
      ULONGLONG signingBits = 0, agreementBits = 0;
      BYTE ids[2][32];
      ASSERT_TRUE(F()->GetPrivateKeyInfo(single.get(), &signingBits, &agreementBits, ids[0], ids[1]));
      EXPECT_EQ(signingBits, signing.value.size() * 8);
      EXPECT_EQ(agreementBits, agreement.value.size() * 8);
      EXPECT_EQ(Bytes(ids[1], ids[1] + 32), agreementId);
      DWORD count = 0;
      BYTE all[4 * 32];
      ASSERT_TRUE(F()->GetKeyIdentifiers(single.get(), &count, all));
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(Bytes(all, all + 32), Bytes(id, id + 32));
      BOOL has = FALSE;
      ASSERT_TRUE(F()->HasPrivateKey(single.get(), &has));
      EXPECT_TRUE(has);

      ExpectSignatureVerifies(single.get(), signing);
      // Each key taken out holds that key alone, with its identifier.
      struct Taken {
        BOOL (SPKIFormats::*extract)(IPKIPrivateKey*, IPKIPrivateKey**);
        const DensePair* pair;
        Bytes id;
      } taken[] = {{&SPKIFormats::ExtractNationalSignatureKey, &signing, Bytes(id, id + 32)},
                   {&SPKIFormats::ExtractNationalKeyAgreementKey, &agreement, agreementId}};
      for (const Taken& t : taken) {
        PKIRef<IPKIPrivateKey> alone;
        ASSERT_TRUE((F()->*t.extract)(single.get(), alone.out()));
        ExpectDense(alone.get(), false, *t.pair);
        EXPECT_EQ(Identifier(alone.get(), false), t.id);
        Blob none = {0, nullptr};
        EXPECT_FALSE(F()->GetKeyObjectPrivatePartEx(alone.get(), &none, nullptr));
      }
    }
    // Only its own password opens it.
    Blob in = AsBlob(container);
    PKIRef<IPKIPrivateKey> none;
    EXPECT_FALSE(F()->OpenKeyContainerEx(&in, "dense pas", FALSE, nullptr, none.out()));
  }
}

TEST_F(DenseContainer, KeyListsPlaceTheirDenseEntries) {
  DensePair signing, agreement;
  ASSERT_TRUE(densetest::MakeDensePair(m_env, "M257_PB", signing));
  ASSERT_TRUE(densetest::MakeDensePair(m_env, "M257_PB", agreement));
  const Bytes signingId = IdOf(signing), agreementId = IdOf(agreement);
  // With the entries' identifiers given, and without (then they come from
  // the dense public keys, which here are the same).
  for (bool withIds : {true, false}) {
    SCOPED_TRACE(withIds ? "with identifiers" : "derived identifiers");
    PKIRef<IPKIPrivateKey> list;
    ASSERT_TRUE(F()->CreatePrivateKeyObject(list.out()));
    PKIRef<IPKIPrivateKey3> entries;
    ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, entries.outVoid()), 0u);
    BYTE id[32];
    for (const DensePair* pair : {&signing, &agreement}) {
      PKIRef<IPKIPrivateKey> entry = densetest::AttachedDenseKey(F(), *pair, id);
      ASSERT_TRUE(entry);
      ASSERT_EQ(entries->AddEntry(entry.get(), withIds ? id : nullptr), 0u);
    }
    const Bytes container = Write(kKindList, list.get());
    for (BOOL wrap : {FALSE, TRUE}) {
      SCOPED_TRACE(wrap ? "wrapped" : "plain");
      PKIRef<IPKIPrivateKey> opened = Open(container, wrap, kKindList);
      ASSERT_TRUE(opened);
      // The list's own positions hold the first and second dense entry.
      ExpectDense(opened.get(), false, signing);
      ExpectDense(opened.get(), true, agreement);
      EXPECT_EQ(Identifier(opened.get(), false), signingId);
      EXPECT_EQ(Identifier(opened.get(), true), agreementId);
      PKIRef<IPKIPrivateKey> second;
      ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), 1, second.out(), nullptr, nullptr, nullptr));
      ExpectDense(second.get(), false, agreement);
      ExpectSignatureVerifies(opened.get(), signing);
      PKIRef<IPKIPrivateKey> taken;
      ASSERT_TRUE(F()->ExtractNationalKeyAgreementKey(opened.get(), taken.out()));
      ExpectDense(taken.get(), false, agreement);
    }
  }
}

TEST_F(DenseContainer, KeyHeldOnADeviceKeepsItsIdentifier) {
  // A dense key without its private part: the record and identifier travel,
  // the key-agreement position takes the source's stored identifier.
  DensePair pair;
  ASSERT_TRUE(densetest::MakeDensePair(m_env, "M173_PB", pair));
  const Bytes id = IdOf(pair);
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(F()->CreatePrivateKeyObject(key.out()));
  Blob record = AsBlob(pair.record);
  BYTE given[32];
  memcpy(given, id.data(), 32);
  ASSERT_TRUE(F()->AttachPublicKeyObject(key.get(), nullptr, nullptr, &record, nullptr, given));
  PKIRef<IPKIPrivateKey> opened = Open(Write(kKindSingle, key.get()), FALSE, kKindSingle);
  ASSERT_TRUE(opened);
  Blob value = {0, nullptr}, back = {0, nullptr};
  ASSERT_TRUE(F()->GetKeyObjectPrivatePart(opened.get(), &value, &back));
  EXPECT_EQ(value.length, 0u);
  F()->FreeBlob(&value);
  EXPECT_EQ(Take(back), pair.record);
  EXPECT_EQ(Identifier(opened.get(), false), id);
  BOOL has = TRUE;
  ASSERT_TRUE(F()->HasPrivateKey(opened.get(), &has));
  EXPECT_FALSE(has);

  PKIRef<IPKIPrivateKey> target;
  ASSERT_TRUE(F()->CreatePrivateKeyObject(target.out()));
  ASSERT_TRUE(F()->SetNationalKeyAgreementKey(target.get(), opened.get(), nullptr));
  EXPECT_EQ(Identifier(target.get(), true), id);
  ULONGLONG signingBits = 9, agreementBits = 9;
  ASSERT_TRUE(F()->GetPrivateKeyInfo(target.get(), &signingBits, &agreementBits, nullptr, nullptr));
  EXPECT_EQ(signingBits, 0u);
  EXPECT_EQ(agreementBits, 0u);
}

// A container with dense keys written by an earlier build (password "fuzz";
// also a fuzz seed): M173 keys with made-up values, an identifier, the
// further value and a kept public key.
TEST_F(DenseContainer, OpensADenseContainerWrittenEarlier) {
  const Bytes der = ovtest::ReadFile(ovtest::TestDataDir() + "/fuzz/keycontainers/own_container_dense.der");
  ASSERT_FALSE(der.empty());
  Blob in = AsBlob(der);
  PKIRef<IPKIPrivateKey> key;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&in, "fuzz", FALSE, &kind, key.out()));
  EXPECT_EQ(kind, kKindSingle);
  DensePair expected;
  expected.record = ovtest::Dstu4145DenseRecord(*ovtest::Dstu4145CurveNamed("M173_PB"));
  for (bool agreement : {false, true}) {
    expected.value.assign(22, agreement ? 0xC3 : 0x3C);
    ExpectDense(key.get(), agreement, expected);
  }
  EXPECT_EQ(Identifier(key.get(), false), Bytes(32, 0x22));
  EXPECT_EQ(ExtraValue(key.get()), (Bytes{5, 6}));
  EXPECT_EQ(KeptPublicKey(key.get()), Bytes(22, 0x3C));
}

}  // namespace
