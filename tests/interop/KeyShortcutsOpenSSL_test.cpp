// The key-container shortcuts with RSA and ECDSA keys from openssl: under
// the PFX flag the container is a PKCS #12 file `openssl pkcs12 -info
// -nodes` opens with the password given, holding openssl's own key; without
// it the system's own container, which openssl does not read. Both open
// again through the shortcut. The default key request verifies in openssl.

#include "KeysFixture.h"
#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"

namespace {

using namespace keystest;
using Shortcuts = OpenSSLKeys;

constexpr const char* kPassword = "shortcut pass";

TEST_F(Shortcuts, PFXFlagGivesAContainerOpenSSLOpens) {
  struct Row {
    const char* what;
    const char* key;
    bool ecdsa;
    DWORD international;
  } rows[] = {{"RSA", "rsaA", false, 2}, {"ECDSA", "ecA", true, 4}};
  const BYTE record[32] = {0};
  const int argument = 1;
  for (const Row& r : rows) {
    IPKIPrivateKey* key = OpenSSLKey(r.key, r.key, r.ecdsa);
    IPKICertificate* cert = Cert(s_dir->Read(std::string(r.key) + ".der"));
    ASSERT_TRUE(key && cert) << r.what;
    for (uint32_t pfx : {1u, 0u}) {
      F()->SetMakePFXContainer(pfx);
      // Position 40 directly, and through 20 with only two parameter inputs.
      for (bool throughParameters : {false, true}) {
        const std::string what = std::string(r.what) + (pfx ? " pfx" : " own") + (throughParameters ? " 20" : " 40");
        Blob out = {0, nullptr};
        ASSERT_TRUE(throughParameters ? F()->WriteKeyContainerWithParameters(key, nullptr, &argument, record,
                                                                               kPassword, &out)
                                      : F()->WriteKeyContainer(key, kPassword, &out))
            << what;
        const std::string file = std::string(r.key) + (pfx ? "-pfx" : "-own") + (throughParameters ? "20" : "40");
        s_dir->Write(file, Bytes(out.data, out.data + out.length));
        const std::string read = "openssl pkcs12 -in " + file + " -passin 'pass:" + kPassword + "' ";
        if (pfx) {
          EXPECT_TRUE(s_dir->Run(read + "-info -nodes -noout")) << what;
          EXPECT_TRUE(s_dir->Run("cmp <(" + read + "-info -nodes -nocerts 2>/dev/null | openssl pkey) <(openssl pkey -in " +
                                 r.key + ".pem)"))
              << what;
          EXPECT_FALSE(s_dir->Run("openssl pkcs12 -in " + file + " -passin pass:wrong -info -nodes -noout")) << what;
        } else {
          EXPECT_FALSE(s_dir->Run(read + "-info -nodes -noout")) << what;
        }
        // Back through the shortcut: the key of openssl's certificate, and
        // only with the password.
        PKIRef<IPKIPrivateKey> opened;
        ASSERT_TRUE(F()->OpenKeyContainer(&out, kPassword, opened.out())) << what;
        DWORD national = 9, international = 9;
        PKIRef<IPKIPrivateKey> entry;
        ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), 0, entry.out(), nullptr, nullptr, nullptr)) << what;
        ASSERT_TRUE(F()->GetPrivateKeyFlags(entry.get(), &national, &international)) << what;
        EXPECT_EQ(international, r.international) << what;
        // The PFX opener hands out the key in its position, the own container a
        // list holding it.
        EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(cert, pfx ? opened.get() : entry.get())) << what;
        PKIRef<IPKIPrivateKey> none;
        EXPECT_FALSE(F()->OpenKeyContainer(&out, "shortcut pas", none.out())) << what;
        EXPECT_FALSE(none) << what;
        F()->FreeBlob(&out);
      }
    }
  }
}

TEST_F(Shortcuts, DefaultKeyRequestVerifiesInOpenSSL) {
  IPKIPrivateKey* rsa = OpenSSLKey("rsaA", "rsaA", false);
  IPKICertificate* cert = Cert(s_dir->Read("rsaA.der"));
  ASSERT_TRUE(rsa && cert);
  BYTE pub[PKI_RSA_KEY_MAX];
  DWORD pubLength = sizeof pub;
  ASSERT_EQ(cert->GetRSAPublicKey(pub, &pubLength), 0u);
  ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
  DWORD valueLength = INTL_RSA_PRIVATE_KEY_SIZE;
  uint32_t record[2] = {0, 0};
  ASSERT_EQ(rsa->GetRSAKey(value.data(), &valueLength, record), 0u);
  Blob request = {0, nullptr};
  ASSERT_TRUE(F()->BuildRequestFromKeyDefault(value.data(), pub, record, &request));
  EXPECT_EQ(record[1], 256u);
  s_dir->Write("default.csr", Bytes(request.data, request.data + request.length));
  F()->FreeBlob(&request);
  EXPECT_TRUE(s_dir->Run("openssl req -inform DER -in default.csr -verify -noout 2>&1 | grep -q 'verify OK'"));
  EXPECT_TRUE(s_dir->Run("cmp <(openssl req -inform DER -in default.csr -noout -pubkey) <(openssl pkey -in rsaA.pem "
                         "-pubout)"));
  // Without a private value there is nothing to sign with.
  Blob none = {0, nullptr};
  EXPECT_FALSE(F()->BuildRequestFromKeyDefault(nullptr, pub, record, &none));
  EXPECT_EQ(none.data, nullptr);
}

}  // namespace
