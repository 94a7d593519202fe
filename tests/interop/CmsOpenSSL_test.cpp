// SignedData from `openssl cms`, RSA and ECDSA, read by asnforms: the signed
// attributes read here are exactly those openssl signed. Signing here and
// verifying here is CmsSPKIFormats_test's.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "CmsAttributes.h"
#include "CmsContentInfo.h"
#include "CmsSignedData.h"
#include "CmsSignerInfo.h"
#include "Certificate.h"
#include "Name.h"
#include "OpenSSLFolder.h"

namespace asn {
namespace {

using der::Bytes;

// Lets openssl sign one content file with the parameter's key, then reads the result through the
// asnforms classes and hands the extracted pieces back to openssl for comparison. The parameter,
// rsa or ec, is also the base name of the signer's .pem, .key and .der files. The folder is
// shared, and each mode overwrites the same working files, so the steps within a round depend on
// their order.
class CmsOpenSSL : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    s_dir = new ovtest::OpenSSLFolder("ovcms");
    ASSERT_FALSE(s_dir->Dir().empty());
    // One CA; an RSA and an ECDSA signer issued by it.
    ASSERT_TRUE(ovtest::MakeOpenSSLSigners(*s_dir, {"rsa", "ec"}));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any openssl command reads it.
    std::ofstream(s_dir->Path("content.bin"), std::ios::binary) << "The content to sign.\n";
  }
  // Only the suite's own temporary folder is ever removed.
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  static bool Run(const std::string& cmd) { return s_dir && s_dir->Run(cmd); }
  static Bytes Read(const std::string& name) { return s_dir ? s_dir->Read(name) : Bytes(); }
  static void Write(const std::string& name, const Bytes& b) {
    if (s_dir) s_dir->Write(name, b);
  }
  // Copies the bytes out before the library's buffer is freed; the blob must not be used
  // afterwards.
  static Bytes Take(PKIBlob& b) {
    Bytes out(b.data, b.data + b.length);
    FreeLibraryBlob(&b);
    return out;
  }

  static ovtest::OpenSSLFolder* s_dir;
};
ovtest::OpenSSLFolder* CmsOpenSSL::s_dir = nullptr;

// Returns an empty Ref when the bytes do not decode or the content is not SignedData, so callers
// test the result before use.
Ref<CmsSignedData> DecodeContentInfo(const Bytes& der) {
  Ref<CmsContentInfo> ci(new CmsContentInfo);
  // PKIBlob holds a non-const pointer even for input, hence the cast.
  PKIBlob b{(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  Ref<CmsSignedData> sd;
  if (ci->Decode(&b) == 0) ci->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid());
  return Ref<CmsSignedData>(sd.Detach());
}

// openssl signs, attached, detached and CAdES: the signed attributes read
// here are the bytes openssl signed, and tampering shows.
TEST_P(CmsOpenSSL, OpenSSLSignedDataReadsAndVerifiesHere) {
  const std::string kind = GetParam();
  for (const char* mode : {"-nodetach", "", "-cades"}) {
    SCOPED_TRACE(std::string(kind) + " " + mode);
    ASSERT_TRUE(Run("openssl cms -sign -binary -md sha256 " + std::string(mode) + " -in content.bin -signer " + kind +
                    ".pem -inkey " + kind + ".key -outform DER -out made.der"));
    Ref<CmsSignedData> sd = DecodeContentInfo(Read("made.der"));
    ASSERT_TRUE(sd);
    BOOL content = FALSE;
    ASSERT_EQ(sd->HasContent(&content), 0u);
    // Only -nodetach embeds the content; openssl leaves it out in the other two modes.
    EXPECT_EQ(content != FALSE, std::string(mode) == "-nodetach");
    Ref<IPKISignerInfo> si;
    ASSERT_EQ(sd->GetSigner(0, si.out()), 0u);
    DWORD keyKind = 0;
    ASSERT_EQ(si->GetKeyKind(&keyKind), 0u);
    EXPECT_EQ(keyKind, kind == "rsa" ? (DWORD)PKI_KEY_RSA : (DWORD)PKI_KEY_ECDSA);

    // The signer is the certificate's: issuer text and serial match.
    Ref<Certificate> cert(new Certificate);
    Bytes certDer = Read(kind + ".der");
    PKIBlob cb{(DWORD)certDer.size(), certDer.data()};
    ASSERT_EQ(cert->Decode(&cb), 0u);
    BYTE serial[20], signerSerial[20];
    WCHAR issuer[512], signerIssuer[512];
    // The counts go in as the buffers' capacity in characters, not in bytes.
    DWORD chars = 512, signerChars = 512, idKind = 0;
    ASSERT_EQ(cert->GetSerialNumber(serial), 0u);
    ASSERT_EQ(cert->GetIssuerName(issuer, &chars), 0u);
    ASSERT_EQ(si->GetIdentifier(&idKind, signerIssuer, &signerChars, signerSerial, nullptr), 0u);
    EXPECT_EQ(std::wstring(issuer), std::wstring(signerIssuer));
    EXPECT_EQ(memcmp(serial, signerSerial, 20), 0);
    BOOL hasRef = FALSE;
    ASSERT_EQ(si->HasSigningCertificate(&hasRef), 0u);
    if (std::string(mode) == "-cades") {
      ASSERT_TRUE(hasRef);
      Ref<IPKIAttributes> refs;
      ASSERT_EQ(si->GetSigningCertificate(refs.out()), 0u);
      BYTE hash[64];
      DWORD bits = 0;
      ASSERT_EQ(refs->GetSHAEntry(hash, &bits, nullptr, nullptr, nullptr, nullptr), 0u);
      // The length comes back in bits, so 256 gives the 32 bytes that cmp compares with openssl's
      // own hash of the certificate.
      Write("cert.hash", Bytes(hash, hash + bits / 8));
      EXPECT_TRUE(Run("openssl dgst -sha256 -binary " + kind + ".der | cmp - cert.hash"));
    }

    // Message digest, then the signature over the signed attributes as read.
    BYTE digest[64];
    DWORD n = sizeof digest;
    ASSERT_EQ(si->GetMessageDigest(digest, &n), 0u);
    Write("digest.bin", Bytes(digest, digest + n));
    EXPECT_TRUE(Run("openssl dgst -sha256 -binary content.bin | cmp - digest.bin"));
    PKIBlob attrs{0, nullptr};
    // CMS signs the attributes under their SET tag, not under the context tag they carry in the
    // message, so openssl accepts these bytes only if they come back in the signed form.
    ASSERT_EQ(si->EncodeSignedAttributes(&attrs), 0u);
    Bytes signedAttrs = Take(attrs);
    n = 0;
    // The first call, without a buffer, just asks for the length; the second fills a buffer of
    // that size.
    ASSERT_EQ(si->GetSignature(nullptr, &n), 0u);
    Bytes sig(n);
    ASSERT_EQ(si->GetSignature(sig.data(), &n), 0u);
    Write("sig.bin", sig);
    // Takes the public key from the signer's certificate and checks sig.bin over attrs.bin. The
    // same command runs twice, with attrs.bin rewritten in between.
    const std::string verify = "openssl x509 -in " + kind + ".pem -pubkey -noout > pub.pem && openssl dgst -sha256 -verify pub.pem -signature sig.bin attrs.bin";
    Write("attrs.bin", signedAttrs);
    EXPECT_TRUE(Run(verify));
    // One flipped bit must make the same command fail, which shows that the success above depended
    // on these bytes.
    signedAttrs[signedAttrs.size() / 2] ^= 1;
    Write("attrs.bin", signedAttrs);
    EXPECT_FALSE(Run(verify));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, CmsOpenSSL, ::testing::Values("rsa", "ec"));

}  // namespace
}  // namespace asn
