// The Java KeyStore reader against stores made by keytool and against small
// stores assembled here for the corner cases.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TempFolder.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/testing/JavaKeyStoreBuilder.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkitest::Bytes;

using namespace spkijks;

Blob View(const Bytes& b) { return Blob{b.size(), const_cast<BYTE*>(b.data())}; }

// Made once: a store with a trusted certificate and two private keys.
struct KeytoolStore {
  ovtest::TempFolder dir{"ovjks_"};
  Bytes store, firstCert;
  bool ok = false;
  KeytoolStore() {
    const std::string kt = "keytool -storetype JKS -keystore s.jks -storepass storepw ";
    ok = dir.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
                 "-out ca.pem -subj /CN=Trusted -days 2 2>/dev/null") &&
         dir.Run(kt + "-importcert -noprompt -alias trusted -file ca.pem 2>/dev/null") &&
         dir.Run(kt + "-genkeypair -keypass storepw -alias MyKey -keyalg EC -groupname secp256r1 "
                      "-dname CN=First -validity 2 2>/dev/null") &&
         dir.Run(kt + "-genkeypair -keypass storepw -alias second -keyalg RSA -keysize 2048 "
                      "-dname CN=Second -validity 2 2>/dev/null") &&
         dir.Run(kt + "-exportcert -alias mykey -file first.der 2>/dev/null");
    store = dir.Read("s.jks");
    firstCert = dir.Read("first.der");
    ok = ok && !store.empty() && !firstCert.empty();
  }
};

class JavaKeyStoreTest : public spkitest::FormatsFixture {
 protected:
  static void SetUpTestSuite() { s_keytool = new KeytoolStore(); }
  static void TearDownTestSuite() {
    delete s_keytool;
    s_keytool = nullptr;
  }

  std::string Alias(const Bytes& store, DWORD index, bool* found) {
    Blob b = View(store);
    LPSTR text = nullptr;
    *found = m_pFormats->EnumJavaKeyStoreAliases(&b, index, &text) != FALSE;
    std::string out = text ? text : "";
    m_pFormats->FreeMemory(text);
    return out;
  }

  bool Find(const Bytes& store, LPCSTR alias, Blob* entry, DWORD version = 0) {
    Blob b = View(store), area = {0, nullptr};
    DWORD v = 0;
    if (!m_pFormats->ReadJavaKeyStoreHeader(&b, &v, nullptr, &area)) return false;
    return m_pFormats->FindJavaKeyStoreEntry(version ? version : v, alias, &area, entry) != FALSE;
  }

  static KeytoolStore* s_keytool;
};
KeytoolStore* JavaKeyStoreTest::s_keytool = nullptr;

TEST_F(JavaKeyStoreTest, KeytoolStoreAliasesChainAndProtectedKey) {
  ASSERT_TRUE(s_keytool->ok) << "keytool or openssl failed";
  const Bytes& store = s_keytool->store;

  std::set<std::string> aliases;
  bool found = true;
  DWORD i = 0;
  for (; i < 5; ++i) {
    std::string a = Alias(store, i, &found);
    if (!found) break;
    aliases.insert(a);
  }
  EXPECT_EQ(i, 2u);
  EXPECT_EQ(aliases, (std::set<std::string>{"mykey", "second"}));  // keytool keeps them in lower case

  Blob entry = {0, nullptr};
  ASSERT_TRUE(Find(store, "MYKEY", &entry));
  DWORD flag = 9;
  ASSERT_TRUE(m_pFormats->GetJavaKeyStoreEntryKind(&entry, &flag));
  EXPECT_EQ(flag, 1u);
  EXPECT_FALSE(Find(store, "mykey ", &entry));
  Blob trusted = {0, nullptr};
  ASSERT_TRUE(Find(store, "Trusted", &trusted));
  ASSERT_TRUE(m_pFormats->GetJavaKeyStoreEntryKind(&trusted, &flag));
  EXPECT_EQ(flag, 0u);
  Blob none = {0, nullptr};
  EXPECT_FALSE(m_pFormats->GetJavaKeyStoreEntryKey(&trusted, &none));

  // The chain as a bundle holds exactly the certificate keytool exports.
  ASSERT_TRUE(Find(store, "mykey", &entry));
  Blob bundle = {0, nullptr};
  ASSERT_TRUE(m_pFormats->GetJavaKeyStoreEntryCertificates(2, &entry, &bundle));
  s_keytool->dir.Write("bundle.p7b", Bytes(bundle.data, bundle.data + bundle.length));
  m_pFormats->FreeBlob(&bundle);
  ASSERT_TRUE(s_keytool->dir.Run("openssl pkcs7 -inform DER -in bundle.p7b -print_certs 2>/dev/null"
                                 " | openssl x509 -outform DER -out back.der 2>/dev/null"));
  EXPECT_EQ(s_keytool->dir.Read("back.der"), s_keytool->firstCert);

  // The protected key is handed out as the store holds it: keytool's own
  // encrypted-key form, which no national container opener takes.
  Blob key = {0, nullptr};
  ASSERT_TRUE(m_pFormats->GetJavaKeyStoreEntryKey(&entry, &key));
  ASSERT_GE(entry.data + entry.length, key.data + key.length);
  s_keytool->dir.Write("key.der", Bytes(key.data, key.data + key.length));
  std::string parsed = ovtest::Shell("openssl asn1parse -inform DER -in " + s_keytool->dir.Path("key.der"));
  EXPECT_NE(parsed.find("1.3.6.1.4.1.42.2.17.1.1"), std::string::npos) << parsed;

  // Taken out by its alias: keytool's key form opens as no container here,
  // so asking for the key fails cleanly; the chain alone is given.
  Blob storeBlob = View(store), chain = {0, nullptr};
  PKIRef<IPKIPrivateKey> opened;
  EXPECT_FALSE(m_pFormats->GetJavaKeyStorePrivateKey(&storeBlob, "MyKey", "storepw", opened.out(), &chain));
  EXPECT_FALSE(opened);
  EXPECT_EQ(chain.data, nullptr);
  ASSERT_TRUE(m_pFormats->GetJavaKeyStorePrivateKey(&storeBlob, "MyKey", "storepw", nullptr, &chain));
  s_keytool->dir.Write("chain.p7b", Bytes(chain.data, chain.data + chain.length));
  m_pFormats->FreeBlob(&chain);
  ASSERT_TRUE(s_keytool->dir.Run("openssl pkcs7 -inform DER -in chain.p7b -print_certs 2>/dev/null"
                                 " | openssl x509 -outform DER -out chain.der 2>/dev/null"));
  EXPECT_EQ(s_keytool->dir.Read("chain.der"), s_keytool->firstCert);
  EXPECT_FALSE(m_pFormats->GetJavaKeyStorePrivateKey(&storeBlob, "nobody", "storepw", nullptr, nullptr));

  // Without an alias the first private-key entry is taken.
  Blob first = {0, nullptr};
  ASSERT_TRUE(Find(store, nullptr, &first));
  ASSERT_TRUE(m_pFormats->GetJavaKeyStoreEntryKind(&first, &flag));
  EXPECT_EQ(flag, 1u);
}

TEST_F(JavaKeyStoreTest, EveryTruncationOrChangedLengthIsRefusedOrReadInBounds) {
  ASSERT_TRUE(s_keytool->ok);
  const Bytes& full = s_keytool->store;
  for (size_t n = 0; n < full.size(); n += (n < 64 ? 1 : 7)) {
    Bytes cut(full.begin(), full.begin() + (long)n);
    bool found = false;
    for (DWORD i = 0; i < 3; ++i) Alias(cut, i, &found);
    Blob entry = {0, nullptr}, bundle = {0, nullptr};
    if (Find(cut, "second", &entry)) {
      // A found entry lies wholly inside what is left.
      EXPECT_LE(entry.data + entry.length, cut.data() + cut.size());
      if (m_pFormats->GetJavaKeyStoreEntryCertificates(2, &entry, &bundle)) m_pFormats->FreeBlob(&bundle);
    }
  }
  // A length field set to its largest value runs past the end.
  for (size_t at = 12; at + 4 <= full.size() && at < 200; ++at) {
    Bytes bad = full;
    for (int j = 0; j < 4; ++j) bad[at + j] = 0xFF;
    bool found = false;
    for (DWORD i = 0; i < 3; ++i) Alias(bad, i, &found);
  }
}

// Two certificates from openssl for the stores assembled here.
struct TwoCertificates {
  ovtest::TempFolder dir{"ovjksa_"};
  Bytes first, second;
  bool ok = false;
  TwoCertificates() {
    ok = dir.Run("for n in a b; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                 "-keyout $n.key -outform DER -out $n.der -subj /CN=$n -days 2 2>/dev/null || exit 1; done");
    first = dir.Read("a.der");
    second = dir.Read("b.der");
    ok = ok && !first.empty() && !second.empty();
  }
};

class JavaKeyStoreAssembledTest : public JavaKeyStoreTest {
 protected:
  static void SetUpTestSuite() { s_certs = new TwoCertificates(); }
  static void TearDownTestSuite() {
    delete s_certs;
    s_certs = nullptr;
  }
  static TwoCertificates* s_certs;
};
TwoCertificates* JavaKeyStoreAssembledTest::s_certs = nullptr;

TEST_F(JavaKeyStoreAssembledTest, HeaderChecks) {
  struct Row {
    Bytes blob;
    bool ok;
  } rows[] = {
      {Bytes(11, 0), false},
      {Bytes{0xFE, 0xED, 0xFE, 0xEE, 0, 0, 0, 2, 0, 0, 0, 0}, false},
      {Bytes{0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {Bytes{0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 3, 0, 0, 0, 0}, false},
      {Bytes{0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 1, 0, 0, 0, 4}, true},
      {Bytes{0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 2, 0, 0, 1, 0, 0xAA}, true},
  };
  for (const auto& r : rows) {
    Blob b = View(r.blob), area = {0, nullptr};
    DWORD version = 0, count = 0;
    EXPECT_EQ(m_pFormats->ReadJavaKeyStoreHeader(&b, &version, &count, &area) != FALSE, r.ok);
    if (r.ok) {
      EXPECT_EQ(area.length, r.blob.size() - 12);
      EXPECT_EQ(area.data, r.blob.data() + 12);
      EXPECT_EQ(version, (DWORD)r.blob[7]);
    }
  }
  EXPECT_FALSE(m_pFormats->ReadJavaKeyStoreHeader(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(JavaKeyStoreAssembledTest, Stores) {
  ASSERT_TRUE(s_certs->ok);
  const Bytes cert = s_certs->first, key = {0x30, 0x03, 0x02, 0x01, 0x05};

  // Trusted entry first, a header count that is wrong, an empty chain.
  Bytes store = Store(2, 7,
                      {Entry(2, 2, "ca", {}, {cert}), Entry(2, 1, "Key", key, {}),
                       Entry(2, 1, "other", key, {cert, s_certs->second})});
  bool found = false;
  EXPECT_EQ(Alias(store, 0, &found), "Key");
  EXPECT_TRUE(found);
  EXPECT_EQ(Alias(store, 1, &found), "other");
  Alias(store, 2, &found);
  EXPECT_FALSE(found);

  Blob entry = {0, nullptr}, k = {0, nullptr}, bundle = {0, nullptr};
  ASSERT_TRUE(Find(store, nullptr, &entry));
  ASSERT_TRUE(m_pFormats->GetJavaKeyStoreEntryKey(&entry, &k));
  EXPECT_EQ(Bytes(k.data, k.data + k.length), key);
  // The number of certificates openssl finds in an entry's bundle; -1 when there is none.
  auto bundleCount = [&](const Blob& e) {
    Blob out = {0, nullptr};
    if (!m_pFormats->GetJavaKeyStoreEntryCertificates(2, &e, &out)) return std::string("-1");
    s_certs->dir.Write("chain.p7b", Bytes(out.data, out.data + out.length));
    m_pFormats->FreeBlob(&out);
    return ovtest::Shell("openssl pkcs7 -inform DER -in " + s_certs->dir.Path("chain.p7b") +
                         " -print_certs 2>/dev/null | grep -c BEGIN");
  };
  EXPECT_EQ(bundleCount(entry), "0\n");
  ASSERT_TRUE(Find(store, "OTHER", &entry));
  EXPECT_EQ(bundleCount(entry), "2\n");

  // A certificate that does not decode fails the bundle, not the key.
  Bytes broken = Store(2, 1, {Entry(2, 1, "k", key, {Bytes{0x30, 0x01, 0x00}})});
  ASSERT_TRUE(Find(broken, "k", &entry));
  EXPECT_TRUE(m_pFormats->GetJavaKeyStoreEntryKey(&entry, &k));
  EXPECT_FALSE(m_pFormats->GetJavaKeyStoreEntryCertificates(2, &entry, &bundle));
  EXPECT_EQ(bundle.data, nullptr);

  // Version 1 has no certificate types: its own rules read it, version 2's do not.
  Bytes v1 = Store(1, 1, {Entry(1, 1, "old", key, {cert})});
  ASSERT_TRUE(Find(v1, "old", &entry));
  EXPECT_TRUE(m_pFormats->GetJavaKeyStoreEntryCertificates(1, &entry, nullptr));
  EXPECT_FALSE(Find(v1, "old", &entry, 2));

  // A tag other than 1 or 2 ends the walk.
  Bytes odd = Store(2, 2, {Entry(2, 3, "x", {}, {cert}), Entry(2, 1, "y", key, {})});
  EXPECT_FALSE(Find(odd, "y", &entry));
}

}  // namespace
