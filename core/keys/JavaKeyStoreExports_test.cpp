// The Java KeyStore exports against stores keytool makes: an RSA and an EC
// key pair beside a trusted certificate, and a store of the trusted
// certificate alone. Chains are compared with the certificates keytool
// lists.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "keys/testing/KeyMediaTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds real stores with keytool and openssl once for the whole suite, then checks listing,
// extraction and refusal through the public exports. The expected certificates come from keytool's
// own listing, so the exports are compared with an independent reader. Results are compared as
// plain numbers: 0 is success, 2 a bad parameter, 7 the end of the enumeration and 33 a data
// format error. Each test starts the library anew but shares the stores, which must therefore stay
// unchanged.
struct KeytoolStores {
  ovtest::TempFolder dir{"ovjksexports_"};
  Bytes store, trustedOnly, rsaCert, ecCert;
  bool ok = false;
  KeytoolStores() {
    const std::string kt = "keytool -storetype JKS -keystore s.jks -storepass storepw ";
    // The steps depend on their order: trusted.jks is copied after the import and before the key
    // pairs are added, so it holds the trusted certificate alone. The awk step writes one PEM file
    // per alias; the line "Alias name: signer-rsa" makes the next certificate go to
    // signer-rsa.pem. The first failing command stops the chain and leaves ok false.
    ok = dir.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
                 "-out ca.pem -subj /CN=Trusted -days 2 2>/dev/null") &&
         dir.Run(kt + "-importcert -noprompt -alias trusted -file ca.pem 2>/dev/null") &&
         dir.Run("cp s.jks trusted.jks") &&
         dir.Run(kt + "-genkeypair -keypass storepw -alias signer-rsa -keyalg RSA -keysize 2048 "
                      "-dname CN=RSA -validity 2 2>/dev/null") &&
         dir.Run(kt + "-genkeypair -keypass storepw -alias signer-ec -keyalg EC -groupname secp256r1 "
                      "-dname CN=EC -validity 2 2>/dev/null") &&
         // keytool's listing of the certificates it holds, one JVM start for both.
         dir.Run(kt + "-list -rfc > list.txt 2>/dev/null") &&
         dir.Run("awk '/^Alias name:/{a=$3} /BEGIN CERTIFICATE/{f=a\".pem\"} f{print > f} /END CERTIFICATE/{f=\"\"}' "
                 "list.txt") &&
         dir.Run("openssl x509 -in signer-rsa.pem -outform DER -out rsa.der") &&
         dir.Run("openssl x509 -in signer-ec.pem -outform DER -out ec.der");
    store = dir.Read("s.jks");
    trustedOnly = dir.Read("trusted.jks");
    rsaCert = dir.Read("rsa.der");
    ecCert = dir.Read("ec.der");
    // The reads above run even after a failed command, so empty results are checked too. A missing
    // output then shows up as a failed setup and not as a puzzling mismatch in a test.
    ok = ok && !store.empty() && !trustedOnly.empty() && !rsaCert.empty() && !ecCert.empty();
  }
};

class JavaKeyStoreExports : public ::testing::Test {
 protected:
  // Making the stores starts several outside programs, so it is done once per suite and not once
  // per test.
  static void SetUpTestSuite() { s_pStores = new KeytoolStores(); }
  static void TearDownTestSuite() {
    delete s_pStores;
    s_pStores = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on filled
    // stores and a started library.
    ASSERT_TRUE(s_pStores->ok) << "keytool or openssl failed";
    ASSERT_EQ(m_library.Started(), 0u);
  }

  // Returns the export's code and copies the alias out before freeing it. A refused call gives an
  // empty string, so no alias from an earlier index lingers.
  static DWORD Alias(const Bytes& store, DWORD index, std::string* pAlias) {
    char* pszAlias = nullptr;
    const DWORD r = OVEnumJKSPrivateKeys(store.data(), store.size(), index, &pszAlias);
    *pAlias = pszAlias != nullptr ? pszAlias : "";
    OVFreeMemory(pszAlias);
    return r;
  }

  static KeytoolStores* s_pStores;
  kmtest::RealLibrary m_library;
};
KeytoolStores* JavaKeyStoreExports::s_pStores = nullptr;

TEST_F(JavaKeyStoreExports, AliasesOfThePrivateKeysUntilTheEnd) {
  std::set<std::string> aliases;
  DWORD i = 0;
  // The aliases go into a set because their order in the store is not part of what is tested. The
  // loop ends at the first code other than 0, which leaves i at the number of keys, here 2.
  for (std::string alias; Alias(s_pStores->store, i, &alias) == 0; ++i)
    aliases.insert(alias);
  EXPECT_EQ(i, 2u);
  EXPECT_EQ(aliases, (std::set<std::string>{"signer-rsa", "signer-ec"}));
  std::string alias;
  // The store does hold an entry, but a trusted certificate has no private key, so index 0 is
  // already past the end.
  EXPECT_EQ(Alias(s_pStores->trustedOnly, 0, &alias), 7u);
  const std::string file = s_pStores->dir.Path("s.jks");
  char* pszAlias = nullptr;
  EXPECT_EQ(OVEnumJKSPrivateKeysFile(file.c_str(), 1, &pszAlias), 0u);
  OVFreeMemory(pszAlias);
  // Indexes 0 and 1 are the two key pairs, so 2 is the first one past them.
  EXPECT_EQ(OVEnumJKSPrivateKeysFile(file.c_str(), 2, &pszAlias), 7u);
  // A file that cannot be read gives 2 and not 7, which keeps it apart from a store without
  // further keys.
  EXPECT_EQ(OVEnumJKSPrivateKeysFile((file + ".none").c_str(), 0, &pszAlias), 2u);
}

TEST_F(JavaKeyStoreExports, TheChainIsWhatKeytoolExports) {
  for (const auto& c : {std::make_pair("signer-rsa", &s_pStores->rsaCert), std::make_pair("signer-ec", &s_pStores->ecCert)}) {
    BYTE* pKey = nullptr;
    DWORD dwKey = 0, dwCount = 0;
    BYTE** ppCertificates = nullptr;
    DWORD* pdwLengths = nullptr;
    ASSERT_EQ(OVGetJKSPrivateKey(s_pStores->store.data(), s_pStores->store.size(), c.first, &pKey, &dwKey, &dwCount,
                                 &ppCertificates, &pdwLengths),
              0u)
        << c.first;
    // keytool's own key protection, as the store holds it.
    EXPECT_GT(dwKey, 100u);
    // keytool's genkeypair makes a self-signed certificate, so each chain has exactly one element.
    ASSERT_EQ(dwCount, 1u);
    EXPECT_EQ(Bytes(ppCertificates[0], ppCertificates[0] + pdwLengths[0]), *c.second) << c.first;
    OVFreeMemory(pKey);
    OVFreeCertificatesArray(dwCount, ppCertificates, pdwLengths);
  }
  // The chain alone, and the key alone.
  DWORD dwCount = 0;
  BYTE** ppCertificates = nullptr;
  DWORD* pdwLengths = nullptr;
  const std::string file = s_pStores->dir.Path("s.jks");
  // The upper-case alias finds the entry created as signer-ec, so the lookup ignores case. The two
  // null key pointers ask for the chain alone.
  ASSERT_EQ(OVGetJKSPrivateKeyFile(file.c_str(), "SIGNER-EC", nullptr, nullptr, &dwCount, &ppCertificates,
                                   &pdwLengths),
            0u);
  EXPECT_EQ(Bytes(ppCertificates[0], ppCertificates[0] + pdwLengths[0]), s_pStores->ecCert);
  // Without the certificate array only the lengths are freed.
  OVFreeMemory(ppCertificates[0]);
  OVFreeMemory(ppCertificates);
  // The count is still 1 here, but with a null array it is not used.
  OVFreeCertificatesArray(dwCount, nullptr, pdwLengths);
  BYTE* pKey = nullptr;
  DWORD dwKey = 0;
  ASSERT_EQ(OVGetJKSPrivateKey(s_pStores->store.data(), s_pStores->store.size(), "signer-rsa", &pKey, &dwKey, nullptr,
                               nullptr, nullptr),
            0u);
  OVFreeMemory(pKey);
}

TEST_F(JavaKeyStoreExports, UnknownAliasesAndDamagedStoresAreRefused) {
  BYTE* pKey = nullptr;
  DWORD dwKey = 0;
  // The alias exists but names an entry without a key, and the answer is the same 33 as for the
  // unknown alias below.
  EXPECT_EQ(OVGetJKSPrivateKey(s_pStores->store.data(), s_pStores->store.size(), "trusted", &pKey, &dwKey, nullptr,
                               nullptr, nullptr),
            33u)
      << "a trusted certificate has no key";
  EXPECT_EQ(OVGetJKSPrivateKey(s_pStores->store.data(), s_pStores->store.size(), "nobody", &pKey, &dwKey, nullptr,
                               nullptr, nullptr),
            33u);
  // The export clears its outputs before it reads the store, so a refused call leaves null here.
  EXPECT_EQ(pKey, nullptr);
  const std::string missing = s_pStores->dir.Path("none.jks");
  EXPECT_EQ(OVGetJKSPrivateKeyFile(missing.c_str(), "signer-ec", &pKey, &dwKey, nullptr, nullptr, nullptr), 2u);
  // Every cut of the store is read within its bytes: refused, never read past.
  const Bytes& store = s_pStores->store;
  size_t refused = 0;
  // Cuts run from the empty store up to one that lacks 21 bytes: for a store of 2000 bytes the
  // last n is 1979.
  for (size_t n = 0; n + 20 < store.size(); ++n) {
    DWORD dwCount = 0;
    BYTE** ppCertificates = nullptr;
    DWORD* pdwLengths = nullptr;
    // The cut gets a buffer of its own with exactly n bytes. A pointer into the full store would
    // let a read past the cut land on valid data and go unnoticed.
    const Bytes cut(store.begin(), store.begin() + n);
    const DWORD r = OVGetJKSPrivateKey(cut.data(), cut.size(), "signer-ec", &pKey, &dwKey, &dwCount, &ppCertificates,
                                       &pdwLengths);
    // A cut can still contain the whole signer-ec entry, so success is allowed and its results are
    // freed.
    if (r == 0) {
      OVFreeMemory(pKey);
      OVFreeCertificatesArray(dwCount, ppCertificates, pdwLengths);
      continue;
    }
    ++refused;
    EXPECT_EQ(r, 33u) << n;
    EXPECT_EQ(pKey, nullptr);
    std::string alias;
    // The code is not checked; index 1 makes the enumeration go beyond the first key of the
    // damaged store.
    Alias(cut, 1, &alias);
  }
  // Without this the loop could pass with each cut accepted and no refusal ever tested.
  EXPECT_GT(refused, 0u);
}

}  // namespace
