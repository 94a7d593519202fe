// Key containers written by protection kind: international keys as a PFX
// that openssl reads with the same key and certificate, national keys in the
// own container unless a PFX is asked for, and the kinds that do not exist.

#include "KeysFixture.h"

namespace {

using namespace keystest;

// The tests write a key with WriteKeyContainerByKind, then read the result back through
// OpenKeyContainerEx and, for the international keys, through openssl as well. The kind given for
// writing and the kind reported on opening are separate numberings, so the tables state both where
// they differ.
class KeyContainerByKind : public OpenSSLKeys {
 protected:
  // A bundle holding the certificates `names` made by openssl.
  PKIRef<IPKISignedData> Bundle(std::initializer_list<const char*> names) {
    PKIRef<IPKISignedData> bundle;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, bundle.outVoid()), 0u);
    for (const char* n : names) EXPECT_EQ(bundle->AddCertificate(Cert(s_dir->Read(std::string(n) + ".der"))), 0u);
    return bundle;
  }
  // The national key d = n - 1 on M257 with its identifier; `request` its
  // request.
  IPKIPrivateKey* National(IPKICertificateRequest** request) {
    const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M257_PB");
    EXPECT_NE(curve, nullptr);
    NationalSide side = NationalKeys(*curve);
    *request = Request(NationalRequest(*curve, side.point[0]));
    BYTE id[32], point[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof point;
    PKIRef<IPKIKeyParameters> parameters;
    // Identifier and parameters are read from the request, so the key built below agrees with it
    // and can later be checked against it.
    EXPECT_TRUE(F()->GetRequestPublicKeyID(*request, id));
    EXPECT_EQ((*request)->GetNationalPublicKey(point, &length, parameters.out()), 0u);
    IPKIPrivateKey* key = NewKey();
    EXPECT_EQ(key->SetNationalKey(side.d[0].data(), (DWORD)side.d[0].size(), parameters.get()), 0u);
    EXPECT_EQ(key->SetKeyData(Identifier(id).get()), 0u);
    return key;
  }
  // Copies the bytes and releases the blob in one step, so the caller must not read the blob's
  // data afterwards.
  Bytes Take(Blob& b) {
    Bytes out(b.data, b.data + b.length);
    F()->FreeBlob(&b);
    return out;
  }
};

TEST_F(KeyContainerByKind, InternationalKeysBecomeAPFXThatOpenSSLReads) {
  struct Row {
    const char* what;
    const char* key;
    bool ecdsa;
    bool certificates;
  } rows[] = {{"RSA with its certificate", "rsaA", false, true},
              {"ECDSA alone", "ecA", true, false},
              {"ECDSA with its certificate", "ecA", true, true}};
  int n = 0;
  for (const Row& r : rows) {
    IPKIPrivateKey* key = OpenSSLKey(r.key, r.key, r.ecdsa);
    ASSERT_NE(key, nullptr) << r.what;
    PKIRef<IPKISignedData> bundle;
    // Without certificates the reference stays empty and a null bundle is passed, which the writer
    // accepts.
    if (r.certificates) bundle = Bundle({r.key});
    Blob out = {0, nullptr};
    // A mark value marks the PFX; openssl reads it all the same.
    ASSERT_TRUE(F()->WriteKeyContainerByKind(key, bundle.get(), 1, 1, FALSE, "kind pass", &out)) << r.what;
    std::string file = "kind" + std::to_string(n++) + ".p12";
    s_dir->Write(file, Take(out));

    // The password holds a space, hence the inner quotes. The string ends in a blank because each
    // command below appends its own options.
    const std::string read = "openssl pkcs12 -in " + file + " -passin 'pass:kind pass' ";
    // The -info lines go to the error stream, so it is merged into the pipe for grep to see them.
    EXPECT_TRUE(s_dir->Run(read + "-info -nodes -noout 2>&1 | grep -q 'MAC: sha256'")) << r.what;
    // Both sides pass through openssl pkey, which drops the bag attribute text around the key and
    // gives one PEM form, so cmp compares only the key. The <( ) form needs a shell such as bash.
    EXPECT_TRUE(s_dir->Run("cmp <(" + read + "-nodes -nocerts | openssl pkey) <(openssl pkey -in " + r.key + ".pem)"))
        << r.what;
    if (r.certificates) {
      EXPECT_TRUE(s_dir->Run("cmp <(" + read + "-nokeys | openssl x509 -outform DER) " + r.key + ".der")) << r.what;
    } else {
      // With no certificate written, -nokeys must print nothing at all.
      EXPECT_TRUE(s_dir->Run("test -z \"$(" + read + "-nokeys 2>/dev/null)\"")) << r.what;
    }
    EXPECT_FALSE(s_dir->Run("openssl pkcs12 -in " + file + " -passin pass:wrong -nodes -noout")) << r.what;

    // And back here with the kind its certificates give.
    Bytes again = s_dir->Read(file);
    Blob blob = AsBlob(again);
    PKIRef<IPKIPrivateKey> reopened;
    DWORD kind = 0;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "kind pass", TRUE, &kind, reopened.out())) << r.what;
    // The key was written as kind 1 in each row, but opens as 4 when a certificate came with it
    // and as 3 when the key is alone.
    EXPECT_EQ(kind, r.certificates ? 4u : 3u) << r.what;
  }
}

TEST_F(KeyContainerByKind, NationalKeyGoesToTheOwnContainerUnlessAPFXIsAsked) {
  IPKICertificateRequest* request = nullptr;
  IPKIPrivateKey* key = National(&request);
  ASSERT_NE(request, nullptr);
  // Kind 2 opens as 2 only when the old format is allowed and the PFX setting is off; either
  // change turns the result into 3. Kinds 0 and 4 must be refused, and their opensAs is not used.
  struct Row {
    const char* what;
    DWORD kind;
    BOOL noOldFormat;
    uint32_t makePFX;
    bool written;
    DWORD opensAs;
  } rows[] = {
      {"kind 2", 2, FALSE, 0, true, 2},
      {"kind 2, the old format refused", 2, TRUE, 0, true, 3},
      {"kind 2, the PFX setting on", 2, FALSE, 1, true, 3},
      {"kind 3", 3, FALSE, 0, true, 3},
      {"kind 0", 0, FALSE, 0, false, 0},
      {"kind 4", 4, FALSE, 0, false, 0},
  };
  for (const Row& r : rows) {
    F()->SetMakePFXContainer(r.makePFX);
    Blob out = {0, nullptr};
    BOOL ok = F()->WriteKeyContainerByKind(key, nullptr, r.kind, 0, r.noOldFormat, "own pass", &out);
    // The setting outlasts the call, so it is put back before the first ASSERT that could leave
    // the test and carry it into later writes.
    F()->SetMakePFXContainer(0);
    ASSERT_EQ(ok != FALSE, r.written) << r.what;
    if (!ok) {
      // A refused kind must leave the output blob as it was, with no data to free.
      EXPECT_EQ(out.data, nullptr) << r.what;
      continue;
    }
    Bytes der = Take(out);
    Blob blob = AsBlob(der);
    PKIRef<IPKIPrivateKey> opened;
    DWORD kind = 0;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "own pass", FALSE, &kind, opened.out())) << r.what;
    EXPECT_EQ(kind, r.opensAs) << r.what;
    // The opened object may be a list or a single key. For a list the first entry is taken out;
    // otherwise the reference is moved, which leaves opened empty, so it must not be used after
    // this point.
    PKIRef<IPKIPrivateKey> single;
    if (F()->IsKeyList(opened.get()))
      ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), 0, single.out(), nullptr, nullptr, nullptr));
    else
      single = std::move(opened);
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(FALSE, request, single.get())) << r.what;
  }
}

TEST_F(KeyContainerByKind, KeyListTakesItsPositionsBeforeTheOwnContainer) {
  IPKICertificateRequest* request = nullptr;
  IPKIPrivateKey* national = National(&request);
  IPKIPrivateKey* list = NewKey();
  PKIRef<IPKIPrivateKey3> list3;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, list3.outVoid()), 0u);
  // The entry is added without any position. Writing the list has to give it one, which the flags
  // checked at the end show.
  ASSERT_EQ(list3->AddEntry(national, nullptr), 0u);
  Blob out = {0, nullptr};
  ASSERT_TRUE(F()->WriteKeyContainerByKind(list, nullptr, 2, 0, FALSE, "list pass", &out));
  Bytes der = Take(out);
  Blob blob = AsBlob(der);
  PKIRef<IPKIPrivateKey> opened;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "list pass", FALSE, &kind, opened.out()));
  // A list written as kind 2 opens as kind 1, unlike the single key of the test before, which
  // opens as 2.
  EXPECT_EQ(kind, 1u);
  // The entry stands at the signing position of the list written.
  DWORD flags = 0, international = 0;
  ASSERT_TRUE(F()->GetPrivateKeyFlags(opened.get(), &flags, &international));
  EXPECT_NE(flags, 0u);
  // A null key is refused even with a valid kind and password.
  EXPECT_FALSE(F()->WriteKeyContainerByKind(nullptr, nullptr, 2, 0, FALSE, "list pass", &out));
}

}  // namespace
