// Attributes by OID on the entries of a key list: the two 1024-byte values of
// the key media code go on the last entry, are read from the first entry
// that has them, and stay with the keys in the own container.

#include "KeysFixture.h"

namespace {

using namespace keystest;

// The tests store values on a two-entry list and read them back in two ways: through the adapter
// calls under test, and through EntryValue, which asks the list's own attribute object for one
// given entry. The second way shows on which entry a value really landed.
class KeyEntryAttributes : public OpenSSLKeys {
 protected:
  // A key list of openssl's RSA and ECDSA keys.
  IPKIPrivateKey* List() {
    IPKIPrivateKey* list = NewKey();
    PKIRef<IPKIPrivateKey3> list3;
    EXPECT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, list3.outVoid()), 0u);
    // The order matters to the tests: RSA is entry 0 and ECDSA is entry 1, so the last entry is
    // index 1.
    EXPECT_EQ(list3->AddEntry(OpenSSLKey("rsaA", "rsaA", false), nullptr), 0u);
    EXPECT_EQ(list3->AddEntry(OpenSSLKey("ecA", "ecA", true), nullptr), 0u);
    return list;
  }
  static Bytes Value(BYTE seed, size_t n = 1024) {
    Bytes v(n);
    // The byte is taken modulo 256: seed 1 gives 1, 8, 15 and so on. Two different seeds differ at
    // every index, so values of different tests or entries cannot be confused.
    for (size_t i = 0; i < n; ++i) v[i] = (BYTE)(seed + i * 7);
    return v;
  }
  // Entry i's value of `oid` through the list's attribute object.
  Bytes EntryValue(IPKIPrivateKey* list, DWORD i, const char* oid) {
    PKIRef<IPKIKeyEntryAttributes> a;
    EXPECT_EQ(list->QueryInterface(PKI_IID_KEY_ENTRY_ATTRIBUTES, a.outVoid()), 0u);
    PKIBlob b = {0, nullptr};
    // An entry without the value gives an empty result, which the tests use to show that entry 0
    // was left alone.
    if (a->GetEntryAttribute(i, oid, &b) != 0) return {};
    Bytes out(b.data, b.data + b.length);
    // This blob came from the library's object, so it goes back through the library and not
    // through the adapter's FreeBlob.
    m_env.Library()->FreeBlob(&b);
    return out;
  }
};

// The adapter's Value1 and Value2 calls work on these two OIDs, which differ only in the last
// number. The tests use them to reach the same values by OID.
constexpr const char* kValue1 = "1.3.6.1.4.1.19398.2.12.1";
constexpr const char* kValue2 = "1.3.6.1.4.1.19398.2.12.2";

TEST_F(KeyEntryAttributes, ValuesGoOnTheLastEntryAndNeedTheirLength) {
  IPKIPrivateKey* list = List();
  Bytes one = Value(1);
  BYTE out[1024];
  // A null context makes the call use the attribute object of the list itself.
  ASSERT_TRUE(F()->SetKeyContainerEntryValue1(list, nullptr, one.data()));
  EXPECT_EQ(EntryValue(list, 1, kValue1), one);
  EXPECT_TRUE(EntryValue(list, 0, kValue1).empty());
  ASSERT_TRUE(F()->GetKeyContainerEntryValue1(list, nullptr, out));
  EXPECT_EQ(Bytes(out, out + 1024), one);
  // A null output buffer is allowed and only answers whether a valid value is there.
  EXPECT_TRUE(F()->GetKeyContainerEntryValue1(list, nullptr, nullptr));
  EXPECT_FALSE(F()->GetKeyContainerEntryValue2(list, nullptr, out));

  // A stored value of another length is there but is not a value of the media code.
  Bytes shorter = Value(2, 1000);
  Blob b = AsBlob(shorter);
  // The call by OID takes any length, here 1000 bytes. The typed getter then refuses the value,
  // while the getter by OID returns it unchanged.
  ASSERT_TRUE(F()->SetKeyContainerEntryAttribute(list, nullptr, kValue2, &b));
  EXPECT_FALSE(F()->GetKeyContainerEntryValue2(list, nullptr, out));
  Blob got = {0, nullptr};
  ASSERT_TRUE(F()->GetKeyContainerEntryAttribute(list, nullptr, kValue2, &got));
  EXPECT_EQ(Bytes(got.data, got.data + got.length), shorter);
  F()->FreeBlob(&got);

  // A second value replaces the first; the caller's attribute object works as the list's own.
  PKIRef<IPKIKeyEntryAttributes> context;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_ENTRY_ATTRIBUTES, context.outVoid()), 0u);
  Bytes two = Value(3);
  ASSERT_TRUE(F()->SetKeyContainerEntryValue2(list, context.get(), two.data()));
  ASSERT_TRUE(F()->GetKeyContainerEntryValue2(list, context.get(), out));
  EXPECT_EQ(Bytes(out, out + 1024), two);
}

TEST_F(KeyEntryAttributes, FirstEntryThatHasTheValueAnswers) {
  IPKIPrivateKey* list = List();
  PKIRef<IPKIKeyEntryAttributes> a;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_ENTRY_ATTRIBUTES, a.outVoid()), 0u);
  Bytes first = Value(4), last = Value(5);
  // Entry 0 is set directly, since the adapter's setter writes only to the last entry.
  ASSERT_EQ(a->SetEntryAttribute(0, kValue1, first.data(), 1024), 0u);
  ASSERT_TRUE(F()->SetKeyContainerEntryValue1(list, nullptr, last.data()));
  BYTE out[1024];
  ASSERT_TRUE(F()->GetKeyContainerEntryValue1(list, nullptr, out));
  EXPECT_EQ(Bytes(out, out + 1024), first);
  // Both values exist side by side: the setter did not touch entry 0, and reading stops there
  // before it reaches entry 1.
  EXPECT_EQ(EntryValue(list, 1, kValue1), last);
  // The list has entries 0 and 1, so index 2 is one past the end and gives the index error instead
  // of growing the list.
  EXPECT_EQ(a->SetEntryAttribute(2, kValue1, first.data(), 1024), (DWORD)PKI_E_INDEX);
}

TEST_F(KeyEntryAttributes, RefusedWithoutEntriesOrWithABadOid) {
  // A new key object to which no entry was added serves as the empty list.
  IPKIPrivateKey* empty = NewKey();
  Bytes v = Value(6);
  Blob b = AsBlob(v);
  BYTE out[1024];
  struct Row {
    const char* what;
    IPKIPrivateKey* list;
    const char* oid;
  } rows[] = {{"an empty list", empty, kValue1},
              {"an OID that is not one", List(), "not.an.oid"},
              {"an empty OID", List(), ""},
              {"no list", nullptr, kValue1}};
  for (const Row& r : rows) {
    EXPECT_FALSE(F()->SetKeyContainerEntryAttribute(r.list, nullptr, r.oid, &b)) << r.what;
    Blob got = {0, nullptr};
    EXPECT_FALSE(F()->GetKeyContainerEntryAttribute(r.list, nullptr, r.oid, &got)) << r.what;
    // A failed read must leave the blob empty, so the caller has nothing to free.
    EXPECT_EQ(got.data, nullptr) << r.what;
  }
  EXPECT_FALSE(F()->SetKeyContainerEntryValue1(empty, nullptr, v.data()));
  EXPECT_FALSE(F()->GetKeyContainerEntryValue1(empty, nullptr, out));
  // Here the list is good and only the value is null, which is refused on its own.
  EXPECT_FALSE(F()->SetKeyContainerEntryValue1(List(), nullptr, nullptr));
}

TEST_F(KeyEntryAttributes, ValuesStayWithTheKeysInTheOwnContainer) {
  IPKIPrivateKey* list = List();
  Bytes one = Value(7), two = Value(8);
  ASSERT_TRUE(F()->SetKeyContainerEntryValue1(list, nullptr, one.data()));
  ASSERT_TRUE(F()->SetKeyContainerEntryValue2(list, nullptr, two.data()));
  Blob container = {0, nullptr};
  ASSERT_TRUE(F()->WriteKeyContainerOfKind(1, list, "entry pass", &container));
  Bytes der(container.data, container.data + container.length);
  F()->FreeBlob(&container);
  Blob blob = AsBlob(der);
  PKIRef<IPKIPrivateKey> opened;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "entry pass", FALSE, &kind, opened.out()));
  EXPECT_EQ(kind, 1u);
  BYTE out[1024];
  ASSERT_TRUE(F()->GetKeyContainerEntryValue1(opened.get(), nullptr, out));
  EXPECT_EQ(Bytes(out, out + 1024), one);
  ASSERT_TRUE(F()->GetKeyContainerEntryValue2(opened.get(), nullptr, out));
  EXPECT_EQ(Bytes(out, out + 1024), two);
  // The value is still on entry 1, so the container kept the order of the entries as well as their
  // attributes.
  EXPECT_EQ(EntryValue(opened.get(), 1, kValue1), one);
}

TEST_F(KeyEntryAttributes, MediaValuesCrossAPFXAsBagAttributes) {
  // Both shapes are tried because the values are set on the key object as a whole, yet in the PFX
  // they must end up on a key bag.
  struct Row {
    const char* what;
    bool list;
  } rows[] = {{"a single key", false}, {"a key list", true}};
  int n = 0;
  for (const Row& r : rows) {
    IPKIPrivateKey* key = r.list ? List() : OpenSSLKey("rsaA", "rsaA", false);
    Bytes six = Value(9), seven = Value(10);
    ASSERT_TRUE(F()->SetKeyContainerAttribute6(key, six.data())) << r.what;
    ASSERT_TRUE(F()->SetKeyContainerAttribute7(key, seven.data())) << r.what;
    Blob written = {0, nullptr};
    // Kind 3 writes a PFX here, where kind 1 in the test before wrote the own container.
    ASSERT_TRUE(F()->WriteKeyContainerOfKind(3, key, "bag pass", &written)) << r.what;
    Bytes der(written.data, written.data + written.length);
    F()->FreeBlob(&written);
    std::string file = "bags" + std::to_string(n++) + ".p12";
    s_dir->Write(file, der);
    // openssl sees both values on a key bag and still reads the key.
    const std::string info = "openssl pkcs12 -in " + file + " -passin 'pass:bag pass' -nodes -nocerts 2>/dev/null";
    EXPECT_TRUE(s_dir->Run(info + " | grep -q '1.3.6.1.4.1.19398.2.12.1'")) << r.what;
    EXPECT_TRUE(s_dir->Run(info + " | grep -q '1.3.6.1.4.1.19398.2.12.2'")) << r.what;
    EXPECT_TRUE(s_dir->Run(info + " | openssl pkey -noout")) << r.what;

    Blob blob = AsBlob(der);
    PKIRef<IPKIPrivateKey> opened;
    // The kind is not needed, and a null pointer for it is accepted.
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "bag pass", TRUE, nullptr, opened.out())) << r.what;
    BYTE out[1024];
    // Each value is read back by its own number. Since the seeds 9 and 10 differ, swapped
    // attributes would show.
    ASSERT_TRUE(F()->GetKeyContainerAttribute6(opened.get(), out)) << r.what;
    EXPECT_EQ(Bytes(out, out + 1024), six) << r.what;
    ASSERT_TRUE(F()->GetKeyContainerAttribute7(opened.get(), out)) << r.what;
    EXPECT_EQ(Bytes(out, out + 1024), seven) << r.what;
  }
}

}  // namespace
