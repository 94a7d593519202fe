// PFX (PKCS #12) containers both ways with openssl: files from
// `openssl pkcs12 -export` (OpenSSL 3's default and -legacy forms, with and
// without certificates) open with their kind and keys, and files written
// here are read by `openssl pkcs12` with the same key and certificate.

#include "KeysFixture.h"

namespace {

using namespace keystest;
using Pfx = OpenSSLKeys;

constexpr const char* kPassword = "pfx pass";

// Builds one shell command that first turns the DER certificate into PEM, the form `pkcs12
// -export` reads here, and then packs it with the key. The `&&` makes a failed conversion fail the
// whole command. The password holds a space, hence the single quotes; `name` and `out` go in
// unquoted and must be plain words.
std::string Export(const std::string& name, const std::string& options, const std::string& out) {
  return "openssl x509 -inform DER -in " + name + ".der -out " + name + ".crt && openssl pkcs12 -export -inkey " +
         name + ".pem -in " + name + ".crt " + options + " -passout 'pass:" + kPassword + "' -out " + out;
}

TEST_F(Pfx, OpenSSLFilesOpenWithTheirKindAndKeys) {
  struct Row {
    const char* what;
    const char* key;
    const char* options;
    // 4 when the file holds a certificate beside the key, 3 when `-nocerts` left it out.
    DWORD kind;
    // The key's kind, 2 for RSA and 4 for ECDSA, expected both from the list entry and from the
    // flags of the wrapped key.
    DWORD international;
  } rows[] = {
      {"RSA, certificate", "rsaA", "", 4, 2},
      {"RSA, no certificate", "rsaA", "-nocerts", 3, 2},
      {"ECDSA, certificate", "ecA", "", 4, 4},
      {"ECDSA, legacy, certificate", "ecA", "-legacy", 4, 4},
      {"RSA, legacy, no certificate", "rsaA", "-legacy -nocerts", 3, 2},
  };
  int n = 0;
  for (const Row& r : rows) {
    std::string file = "in" + std::to_string(n++) + ".p12";
    ASSERT_TRUE(s_dir->Run(Export(r.key, r.options, file))) << r.what;
    Bytes der = s_dir->Read(file);
    Blob blob = AsBlob(der);
    IPKICertificate* cert = Cert(s_dir->Read(std::string(r.key) + ".der"));

    // As a key list: one entry of the key's kind.
    PKIRef<IPKIPrivateKey> list;
    DWORD kind = 0;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, kPassword, FALSE, &kind, list.out())) << r.what;
    EXPECT_EQ(kind, r.kind) << r.what;
    EXPECT_TRUE(F()->IsKeyList(list.get())) << r.what;
    DWORD entryKind = 0;
    ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(list.get(), 0, nullptr, &entryKind, nullptr, nullptr)) << r.what;
    EXPECT_EQ(entryKind, r.international) << r.what;
    // Index 1 must fail in the rows with a certificate too: the certificate doesn't count as an
    // entry.
    EXPECT_FALSE(F()->GetKeyContainerEntryByIndex(list.get(), 1, nullptr, nullptr, nullptr, nullptr)) << r.what;

    // Wrapped: the key in its position, belonging to openssl's certificate.
    PKIRef<IPKIPrivateKey> key;
    ASSERT_TRUE(F()->OpenPFX(&blob, kPassword, TRUE, &kind, key.out())) << r.what;
    // 9 is no expected value, so flags left unwritten can't pass as 0, 2 or 4.
    DWORD national = 9, international = 9;
    ASSERT_TRUE(F()->GetPrivateKeyFlags(key.get(), &national, &international));
    EXPECT_EQ(national, 0u) << r.what;
    EXPECT_EQ(international, r.international) << r.what;
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(cert, key.get())) << r.what;

    // Only the caller's password opens it.
    PKIRef<IPKIPrivateKey> none;
    // The right password less its last letter, then no password at all; both calls share `none`,
    // which must still be empty after them.
    EXPECT_FALSE(F()->OpenKeyContainerEx(&blob, "pfx pas", TRUE, &kind, none.out())) << r.what;
    EXPECT_FALSE(F()->OpenKeyContainerEx(&blob, nullptr, TRUE, &kind, none.out())) << r.what;
    EXPECT_FALSE(none) << r.what;
  }
}

TEST_F(Pfx, WrittenHereReadsBackInOpenSSL) {
  struct Row {
    const char* what;
    const char* key;
    DWORD kind;
  } rows[] = {{"RSA with certificate", "rsaA", 4}, {"ECDSA with certificate", "ecA", 4}, {"RSA alone", "rsaA", 3}};
  int n = 0;
  for (const Row& r : rows) {
    std::string in = "w" + std::to_string(n) + "-in.p12", out = "w" + std::to_string(n) + "-out.p12";
    ++n;
    // Empty options put the certificate into every input, also the one for "RSA alone".
    ASSERT_TRUE(s_dir->Run(Export(r.key, "", in))) << r.what;
    Bytes der = s_dir->Read(in);
    Blob blob = AsBlob(der);
    PKIRef<IPKIPrivateKey> key;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, kPassword, TRUE, nullptr, key.out())) << r.what;
    Blob written = {0, nullptr};
    // No certificate is passed in: for kind 4 it has to come along with the opened key, and for
    // kind 3 the writer has to leave it out.
    ASSERT_TRUE(F()->WriteKeyContainerOfKind(r.kind, key.get(), "new pass", &written)) << r.what;
    s_dir->Write(out, Bytes(written.data, written.data + written.length));
    F()->FreeBlob(&written);

    const std::string read = "openssl pkcs12 -in " + out + " -passin 'pass:new pass' ";
    // OpenSSL 3's own default protection, and the same key as openssl's.
    EXPECT_TRUE(s_dir->Run(read + "-info -nodes -noout 2>&1 | grep -q 'MAC: sha256'")) << r.what;
    EXPECT_TRUE(s_dir->Run(read + "-info -nodes -noout 2>&1 | grep -q 'PBES2, PBKDF2, AES-256-CBC'")) << r.what;
    // Passing both sides through `openssl pkey` gives them one PEM form and drops the bag
    // attributes that `pkcs12` prints around the key. The `<(...)` needs a shell with process
    // substitution.
    EXPECT_TRUE(s_dir->Run("cmp <(" + read + "-nodes -nocerts | openssl pkey) <(openssl pkey -in " + r.key +
                           ".pem)"))
        << r.what;
    if (r.kind == 4) {
      EXPECT_TRUE(s_dir->Run("cmp <(" + read + "-nokeys | openssl x509 -outform DER) " + r.key + ".der")) << r.what;
    } else {
      EXPECT_TRUE(s_dir->Run("test -z \"$(" + read + "-nokeys 2>/dev/null)\"")) << r.what;
    }
    EXPECT_FALSE(s_dir->Run("openssl pkcs12 -in " + out + " -passin pass:wrong -nodes -noout")) << r.what;

    // And back here with the same kind.
    Bytes again = s_dir->Read(out);
    Blob againBlob = AsBlob(again);
    PKIRef<IPKIPrivateKey> reopened;
    DWORD kind = 0;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&againBlob, "new pass", TRUE, &kind, reopened.out())) << r.what;
    EXPECT_EQ(kind, r.kind) << r.what;
  }
}

TEST_F(Pfx, WrappedFormAndItsBounds) {
  ASSERT_TRUE(s_dir->Run(Export("ecA", "", "wrapped-in.p12")));
  Bytes pfx = s_dir->Read("wrapped-in.p12");
  // Puts a 17-byte header before the PFX and `trailer` filler bytes after it. `declared` is the
  // trailer length the header states, low byte first in bytes 7 and 8, and is separate so that a
  // row can state a false one. Only its low 16 bits are kept, so it must stay below 65536.
  auto wrap = [&](size_t trailer, size_t declared) {
    Bytes w = {0x45, 0x6E, 0x69, 0x73, 1, 2, 3, (uint8_t)(declared & 0xFF), (uint8_t)(declared >> 8)};
    // Pads the nine bytes set above with zeros, so the PFX starts at offset 17.
    w.resize(17, 0);
    w.insert(w.end(), pfx.begin(), pfx.end());
    w.insert(w.end(), trailer, 0x5A);
    return w;
  };
  // Serves only as the source of the 16-byte row, which ends one byte short of a full header.
  Bytes whole = wrap(0, 0);
  struct Row {
    const char* what;
    Bytes blob;
    bool opens;
  } rows[] = {
      {"a trailer of 5", wrap(5, 5), true},
      {"no trailer", wrap(0, 0), true},
      {"trailer longer than the rest", wrap(5, pfx.size() + 6), false},
      {"16 bytes", Bytes(whole.begin(), whole.begin() + 16), false},
  };
  // The refused length is one too many: with a PFX of 1200 bytes, 1205 follow the header and 1206
  // are declared, stored as B6 04.
  for (const Row& r : rows) {
    Blob blob = AsBlob(r.blob);
    PKIRef<IPKIPrivateKey> key;
    DWORD kind = 0;
    EXPECT_EQ(F()->OpenKeyContainerEx(&blob, kPassword, TRUE, &kind, key.out()) != FALSE, r.opens) << r.what;
    // The kind means something only after a successful open; it is 4 because the export included
    // the certificate.
    if (r.opens) {
      EXPECT_EQ(kind, 4u) << r.what;
    }
  }
}

}  // namespace
