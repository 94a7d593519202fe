// A Java KeyStore opened as one key container: stores whose keys are the
// system's own containers (assembled here), written back as a PFX that
// openssl reads, and keytool's own stores, whose key protection is not one.

#include "KeysFixture.h"
#include "formats/testing/JavaKeyStoreBuilder.h"

namespace {

using namespace keystest;
using spkijks::Entry;
using spkijks::Store;

class JavaKeyStoreContainer : public OpenSSLKeys {
 protected:
  Bytes Container(IPKIPrivateKey* key, LPCSTR password) {
    Blob out = {0, nullptr};
    EXPECT_TRUE(F()->CreateKeyContainer(key, password, &out));
    Bytes b(out.data, out.data + out.length);
    F()->FreeBlob(&out);
    return b;
  }
  // A trusted certificate first, then the RSA and the ECDSA key with their
  // certificates; the ECDSA key under `ecPassword`.
  Bytes TwoKeyStore(LPCSTR ecPassword) {
    IPKIPrivateKey* rsa = OpenSSLKey("rsaA", "rsaA", false);
    IPKIPrivateKey* ec = OpenSSLKey("ecA", "ecA", true);
    if (!rsa || !ec) return {};
    return Store(2, 7,
                 {Entry(2, 2, "trusted", {}, {s_dir->Read("rsaB.der")}),
                  Entry(2, 1, "rsa", Container(rsa, "secret"), {s_dir->Read("rsaA.der")}),
                  Entry(2, 1, "ec", Container(ec, ecPassword), {s_dir->Read("ecA.der")})});
  }
};

TEST_F(JavaKeyStoreContainer, AllKeysOpenWithTheirCertificatesAndGoBackAsPFX) {
  Bytes store = TwoKeyStore("secret");
  ASSERT_FALSE(store.empty());
  Blob b = AsBlob(store);
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(F()->OpenJavaKeyStoreContainer(&b, "secret", key.out()));
  DWORD national = 9, international = 0;
  ASSERT_TRUE(F()->GetPrivateKeyFlags(key.get(), &national, &international));
  EXPECT_EQ(national, 0u);
  EXPECT_EQ(international, 6u);
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(Cert(s_dir->Read("rsaA.der")), key.get()));
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(Cert(s_dir->Read("ecA.der")), key.get()));
  PKIRef<IPKISignedData> bundle;
  ASSERT_TRUE(F()->GetKeyContainerCertificateBundle(key.get(), bundle.out(), nullptr));
  DWORD count = 0;
  EXPECT_EQ(bundle->GetCertificateCount(&count), 0u);
  EXPECT_EQ(count, 2u);  // the trusted certificate is no key's

  // The opener knows the form, and writes it back as a PFX.
  PKIRef<IPKIPrivateKey> opened;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&b, "secret", TRUE, &kind, opened.out()));
  EXPECT_EQ(kind, 6u);
  Blob pfx = {0, nullptr};
  ASSERT_TRUE(F()->WriteKeyContainerOfKind(6, opened.get(), "secret", &pfx));
  s_dir->Write("store.p12", Bytes(pfx.data, pfx.data + pfx.length));
  F()->FreeBlob(&pfx);
  EXPECT_TRUE(s_dir->Run("openssl pkcs12 -in store.p12 -passin pass:secret -nodes -nocerts -out keys.pem && "
                         "test $(grep -c 'BEGIN PRIVATE KEY' keys.pem) = 2"));
}

TEST_F(JavaKeyStoreContainer, KeysUnderDifferentPasswordsDoNotOpenAsOne) {
  Bytes store = TwoKeyStore("other");
  ASSERT_FALSE(store.empty());
  Blob b = AsBlob(store);
  PKIRef<IPKIPrivateKey> key;
  EXPECT_FALSE(F()->OpenJavaKeyStoreContainer(&b, "secret", key.out()));
  EXPECT_FALSE(key);
  // The opener then takes the first private key alone.
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&b, "secret", TRUE, &kind, key.out()));
  EXPECT_EQ(kind, 6u);
  // (a key list of its one key, as any single key opened for use)
  PKIRef<IPKIPrivateKey> first;
  ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(key.get(), 0, first.out(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(Cert(s_dir->Read("rsaA.der")), first.get()));
  PKIRef<IPKIPrivateKey> ec;
  EXPECT_TRUE(F()->GetJavaKeyStorePrivateKey(&b, "EC", "other", ec.out(), nullptr));
}

TEST_F(JavaKeyStoreContainer, KeytoolsOwnKeyProtectionIsRefused) {
  ASSERT_TRUE(s_dir->Run("keytool -genkeypair -storetype JKS -keystore kt.jks -storepass secret1 -keypass secret1 "
                         "-alias one -dname CN=one -keyalg EC -groupname secp256r1 >/dev/null 2>&1"));
  Bytes store = s_dir->Read("kt.jks");
  Blob b = AsBlob(store);
  PKIRef<IPKIPrivateKey> key;
  EXPECT_FALSE(F()->OpenJavaKeyStoreContainer(&b, "secret1", key.out()));
  DWORD kind = 0;
  EXPECT_FALSE(F()->OpenKeyContainerEx(&b, "secret1", TRUE, &kind, key.out()));
  EXPECT_FALSE(key);
  // Its chain is still there to read.
  Blob bundle = {0, nullptr};
  ASSERT_TRUE(F()->GetJavaKeyStorePrivateKey(&b, "ONE", nullptr, nullptr, &bundle));
  F()->FreeBlob(&bundle);
}

}  // namespace
