// Key kinds of a certificate and its companions, the certificate chosen for
// a key kind, hash algorithms, name attributes, self-signed tests, key
// identifiers and list searches, over the real asnforms; fingerprints and
// roots made by the openssl command line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

using namespace spkitest;

namespace {

// Twenty bytes, fewer than the 32-byte identifier buffers the tests read into, so a test can also
// look at what follows the identifier.
Bytes KeyID(uint8_t fill) { return Bytes(20, fill); }
Bytes SubjectKeyIDExt(uint8_t fill) { return Ext("2.5.29.14", Octets(KeyID(fill))); }
// The authority identifier is a sequence whose field with context tag 0 (0x80) holds the bytes,
// while the subject identifier above is a bare octet string.
Bytes AuthorityKeyIDExt(uint8_t fill) { return Ext("2.5.29.35", Seq({Tlv(0x80, KeyID(fill))})); }
// This must stay equal to the issuer that Certificate() writes, since the self-signed rows with
// the same names pass it as the subject and rely on the two texts matching.
Bytes IssuerName() { return Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))}); }

class KeyKinds : public FormatsFixture {
 protected:
  // A companion of the given kind linked into `base`.
  IPKICertificate* Companion(IPKICertificate* base, KeyKind kind, unsigned usage) {
    IPKICertificate* c = Decode(Certificate(kind, {KeyUsageExt(usage)}));
    // EXPECT is used because the fatal ASSERT macros only compile in functions that return void,
    // and this one returns the companion.
    EXPECT_EQ(base->SetLinkedCertificate(kind, c), 0u);
    return c;
  }
};

// One national certificate gains companions step by step, so the order of the links matters: each
// expectation holds only for the companions linked up to that point.
TEST_F(KeyKinds, MasksAndTheCertificateForAKeyKind) {
  IPKICertificate* national = Decode(Certificate(kNational, {KeyUsageExt(0x03)}));
  // Neither output can come out as 9, so the values checked below must have been written by the
  // call.
  uint32_t flag = 9, mask = 9;
  ASSERT_TRUE(m_pFormats->GetCertificateKeyKindMasks(national, &flag, &mask));
  EXPECT_EQ(flag, 1u);
  // The mask covers only RSA and ECDSA. A national key shows in the flag alone, so without
  // companions the mask is 0.
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(m_pFormats->SelectCertificateForKeyKind(national, kECDSA, 1), nullptr);
  EXPECT_EQ(m_pFormats->SelectCertificateForKeyKind(national, kNational, 1), national);
  // The kind matches but usage 0x03 lacks bit 0x10, so the search moves on to the certificate's
  // key-agreement companion. None is linked yet, hence null; the same call succeeds at the end of
  // this sequence, once there is one.
  EXPECT_EQ(m_pFormats->SelectCertificateForKeyKind(national, kNational, 0x10), nullptr);

  IPKICertificate* rsa = Companion(national, kRSA, 0x01);
  ASSERT_TRUE(m_pFormats->GetCertificateKeyKindMasks(national, &flag, &mask));
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(mask, 2u);
  IPKICertificate* ecdsa = Companion(national, kECDSA, 0x03);
  ASSERT_TRUE(m_pFormats->GetCertificateKeyKindMasks(national, &flag, &mask));
  // The RSA companion gives 2 and the ECDSA companion 4, so the mask is 2 | 4 = 6.
  EXPECT_EQ(mask, 6u);
  EXPECT_EQ(m_pFormats->SelectCertificateForKeyKind(national, kECDSA, 2), ecdsa);
  EXPECT_EQ(m_pFormats->SelectCertificateForKeyKind(national, kRSA, 1), rsa);
  // Usage is tested on the companion, not on the base. The RSA companion has only 0x01 and no
  // key-agreement companion of its own to fall back on, so usage 4 finds nothing.
  EXPECT_EQ(m_pFormats->SelectCertificateForKeyKind(national, kRSA, 4), nullptr);
  // A national key-agreement companion serves the agreement usage.
  IPKICertificate* agreement = Companion(national, kNational, 0x10);
  EXPECT_EQ(m_pFormats->SelectCertificateForKeyKind(national, kNational, 0x10), agreement);

  // Without companions the mask comes from the certificate's own key kind, and a missing key usage
  // extension makes no difference to it.
  IPKICertificate* own = Decode(Certificate(kECDSA, {}));
  ASSERT_TRUE(m_pFormats->GetCertificateKeyKindMasks(own, &flag, &mask));
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(mask, 4u);
}

// With a null base, LinkCertificate stores the given certificate there with a reference the caller
// must release. Once a base is set, later certificates are attached to it according to their key
// kind.
TEST_F(KeyKinds, LinkingBuildsTheBaseFirst) {
  IPKICertificate* base = nullptr;
  IPKICertificate* national = Decode(Certificate(kNational, {}));
  IPKICertificate* ecdsa = Decode(Certificate(kECDSA, {}));
  ASSERT_TRUE(m_pFormats->LinkCertificate(&base, national));
  ASSERT_EQ(base, national);
  m_certs.push_back(base);  // the reference LinkCertificate gave
  // The ECDSA kind takes its own route through SetLinkedECDSACertificate, which is why the result
  // is read back with GetLinkedCertificate. The base pointer itself does not change.
  ASSERT_TRUE(m_pFormats->LinkCertificate(&base, ecdsa));
  EXPECT_EQ(m_pFormats->GetLinkedCertificate(base), ecdsa);
  EXPECT_FALSE(m_pFormats->LinkCertificate(nullptr, ecdsa));
}

TEST_F(KeyKinds, HashAlgorithmsAndSizes) {
  // Code 4 reads the fourth entry of the size table and code 1 the first. Both are 32 bytes, so
  // only the code tells the rows apart and both values have to be checked.
  struct {
    KeyKind kind;
    DWORD code;
    DWORD size;
  } rows[] = {{kRSA, 4, 32}, {kNational, 1, 32}, {kECDSA, 4, 32}};
  for (const auto& r : rows) {
    IPKICertificate* c = Decode(Certificate(r.kind, {}));
    DWORD code = 0, size = 0;
    ASSERT_TRUE(m_pFormats->GetCertificateHashAlgorithm(c, &code, &size)) << r.kind;
    EXPECT_EQ(code, r.code) << r.kind;
    EXPECT_EQ(size, r.size) << r.kind;
    uint32_t kind = 0;
    ASSERT_TRUE(m_pFormats->GetCertificateKeyKind(c, &kind));
    EXPECT_EQ(kind, (uint32_t)r.kind);
  }
  EXPECT_FALSE(m_pFormats->GetCertificateHashAlgorithm(nullptr, nullptr, nullptr));
}

TEST_F(KeyKinds, TimeUnits) {
  SYSTEMTIME t = {}, out = {};
  t.wYear = 2024, t.wMonth = 12, t.wDay = 31, t.wHour = 23, t.wMinute = 59, t.wSecond = 59;
  // FILETIME units are 100 nanoseconds, so 10,000,000 of them make one second, which here carries
  // through minute, hour, day, month and year.
  ASSERT_TRUE(m_pFormats->AddTimeUnitsToSystemTime(&t, 10000000, &out));
  EXPECT_EQ(out.wYear, 2025);
  EXPECT_EQ(out.wMonth, 1);
  EXPECT_EQ(out.wDay, 1);
  EXPECT_EQ(out.wHour, 0);
  EXPECT_EQ(out.wSecond, 0);
  // The input leaves the weekday at 0. The conversion to FILETIME ignores that field and the
  // conversion back computes it from the date.
  EXPECT_EQ(out.wDayOfWeek, 3);  // a Wednesday
  // Month 13 makes SystemTimeToFileTime fail, and the method returns FALSE before it touches the
  // output.
  t.wMonth = 13;
  EXPECT_FALSE(m_pFormats->AddTimeUnitsToSystemTime(&t, 1, &out));
}

TEST_F(KeyKinds, SelfSignedByNameOrKeyIdentifier) {
  // The default subject has to differ from the issuer name, or the two rows with other names would
  // pass on the name comparison and never reach the identifiers.
  Bytes otherSubject = DefaultSubject();
  // The subject identifier is 0x11 in every row. Equal names are enough even when the authority
  // identifier is 0x22, and equal identifiers are enough when the names differ. Without an
  // authority identifier the answer is no before the names are even read.
  struct {
    const char* what;
    bool sameName;
    bool authorityID;
    uint8_t authorityFill;
    bool selfSigned;
  } rows[] = {
      {"same names, both identifiers", true, true, 0x22, true},
      {"same names, no authority identifier", true, false, 0, false},
      {"other names, equal identifiers", false, true, 0x11, true},
      {"other names, other identifiers", false, true, 0x22, false},
  };
  for (const auto& r : rows) {
    std::vector<Bytes> exts = {SubjectKeyIDExt(0x11)};
    if (r.authorityID) exts.push_back(AuthorityKeyIDExt(r.authorityFill));
    IPKICertificate* c = Decode(Certificate(kRSA, exts, r.sameName ? IssuerName() : otherSubject));
    // FALSE leaves the signature out, so the result rests on names and identifiers alone.
    EXPECT_EQ(m_pFormats->IsSelfSignedCertificate(c, FALSE), r.selfSigned ? TRUE : FALSE) << r.what;
  }
}

TEST_F(KeyKinds, AuthorityKeyIdentifierAndNameAttributes) {
  IPKICertificate* with = Decode(Certificate(kNational, {AuthorityKeyIDExt(0x5C)}));
  IPKICertificate* without = Decode(Certificate(kNational, {}));
  uint32_t present = 9;
  BYTE id[32] = {};
  ASSERT_TRUE(m_pFormats->GetCertificateKeyIdentifier(with, &present, id));
  EXPECT_EQ(present, 1u);
  EXPECT_EQ(id[0], 0x5C);
  EXPECT_EQ(id[19], 0x5C);
  // The identifier ends at byte 19, and the rest of the 32-byte buffer is zero.
  EXPECT_EQ(id[20], 0);
  // A missing identifier is a successful answer with present set to 0, not a failure.
  ASSERT_TRUE(m_pFormats->GetCertificateKeyIdentifier(without, &present, id));
  EXPECT_EQ(present, 0u);
  // The present flag is required. The identifier buffer is optional, as the test of the bare root
  // below shows by passing null for it.
  EXPECT_FALSE(m_pFormats->GetCertificateKeyIdentifier(without, nullptr, id));

  PKIRef<IPKIName> subject;
  ASSERT_EQ(with->GetSubjectNameObject(subject.out()), 0u);
  BOOL found = FALSE;
  char text[256] = "stale";
  ASSERT_TRUE(m_pFormats->GetCertificateNameAttribute(subject.get(), "2.5.4.10", 0, &found, text));
  EXPECT_TRUE(found);
  EXPECT_STREQ(text, "Test Org");
  strcpy(text, "stale");
  // An attribute the name lacks still returns TRUE. The found flag tells the cases apart, and the
  // text is emptied so that a caller cannot take the earlier content for a value.
  ASSERT_TRUE(m_pFormats->GetCertificateNameAttribute(subject.get(), "2.5.4.4", 0, &found, text));
  EXPECT_FALSE(found);
  EXPECT_STREQ(text, "");
}

TEST_F(KeyKinds, KeyKindsAndUsages) {
  // The flag needs the agreement bit 0x10 together with a signature bit: 0x11 and 0x13 have both,
  // 0x03 lacks agreement and 0x10 lacks signing.
  struct {
    unsigned usage;
    uint32_t dual;
  } rows[] = {{0x11, 1}, {0x03, 0}, {0x13, 1}, {0x10, 0}};
  for (const auto& r : rows) {
    IPKICertificate* c = Decode(Certificate(kNational, {KeyUsageExt(r.usage)}));
    uint32_t flag = 9;
    ASSERT_TRUE(m_pFormats->CertificateHasSignatureAndAgreementUsage(c, &flag));
    EXPECT_EQ(flag, r.dual) << r.usage;
  }
  EXPECT_FALSE(m_pFormats->CertificateHasSignatureAndAgreementUsage(Decode(Certificate(kNational, {})), nullptr));

  // Acceptance depends on kind, options and OID together. Option 1 turns the first OID from
  // refused to accepted for kind 1, yet leaves it refused for kind 2; the server authentication
  // purpose 1.3.6.1.5.5.7.3.1 is accepted for kinds 2 and 4 but not for 1.
  struct {
    DWORD kind;
    DWORD options;
    const char* oid;
    BOOL accepted;
  } purposes[] = {
      {1, 0, "1.2.804.2.1.1.1.3.9", FALSE},   {1, 1, "1.2.804.2.1.1.1.3.9", TRUE},
      {1, 1, "1.3.6.1.5.5.7.3.1", FALSE},     {2, 0, "1.3.6.1.5.5.7.3.1", TRUE},
      {4, 0, "1.3.6.1.5.5.7.3.1", TRUE},      {1, 0, "1.3.6.1.4.1.311.20.2.2", FALSE},
      {2, 1, "1.2.804.2.1.1.1.3.9", FALSE},   {4, 0, "1.3.6.1.4.1.19398.1.1.8.21", FALSE},
      {2, 0, "1.3.6.1.4.1.19398.1.1.8.36", FALSE}, {2, 0, "1.3.6.1.4.1.19398.1.1.8.37", TRUE},
      {1, 0, "1.3.6.1.4.1.19398.1.1.8.21", TRUE},  {2, 0, "1.3.6.1.4.1.19398.1.1.8.2", TRUE},
  };
  for (const auto& p : purposes)
    EXPECT_EQ(m_pFormats->IsKeyPurposeAccepted(p.kind, p.options, p.oid), p.accepted)
        << p.kind << " " << p.options << " " << p.oid;
}

TEST_F(KeyKinds, NationalCodeSlots) {
  char a[8], b[8], c[8];
  LPCSTR oids[] = {"1.2.804.2.1.1.1.11.1.4.7.1", "2.5.4.3", "1.2.804.2.1.1.1.11.1.4.2.1"};
  LPSTR outputs[] = {a, b, c};
  LPSTR slots[7];
  // The slots start as non-null garbage, so the null checks below prove that the call clears every
  // slot it does not fill.
  memset(slots, 0xAB, sizeof slots);
  ASSERT_TRUE(m_pFormats->MapNationalAttributeValues(3, oids, outputs, slots));
  // The OID chooses the slot, not its place in the input: the third output lands in slot 0 and the
  // first in slot 6. The common name OID has no slot, so b appears nowhere.
  EXPECT_EQ(slots[0], c);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(slots[i], nullptr) << i;
  EXPECT_EQ(slots[6], a);
}

// The bundle of a SignedData is the certificate list the searches walk.
TEST_F(KeyKinds, SearchesOfACertificateList) {
  PKIRef<IPKISignedData> list;
  ASSERT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, (void**)list.out()), 0u);
  ULONGLONG index = 99;
  // Null issuer and serial set no condition, but an empty list still has nothing to match.
  EXPECT_FALSE(m_pFormats->FindCertificateByIssuerAndSerialInList(list.get(), nullptr, nullptr, &index));
  // The two certificates share a subject and differ in kind, serial and usage, so each search
  // below can be decided by one of these. Usage 0x24 is 0x20 | 0x04.
  IPKICertificate* first = Decode(Certificate(kNational, {KeyUsageExt(0x03)}, DefaultSubject(), Int(0x1234)));
  IPKICertificate* second = Decode(Certificate(kRSA, {KeyUsageExt(0x24)}, DefaultSubject(), Int(0x5678)));
  ASSERT_EQ(list->AddCertificate(first), 0u);
  ASSERT_EQ(list->AddCertificate(second), 0u);

  // With no conditions the first certificate matches, which gives index 0.
  ASSERT_TRUE(m_pFormats->FindCertificateByIssuerAndSerialInList(list.get(), nullptr, nullptr, &index));
  EXPECT_EQ(index, 0u);
  char issuer[1024] = {};
  BYTE serial[20] = {};
  ASSERT_TRUE(m_pFormats->GetCertificateIssuerAndSerial(second, issuer, serial, nullptr));
  // The serial is right-aligned and big-endian in its 20 bytes: 0x5678 puts 0x56 at index 18 and
  // 0x78 at index 19.
  EXPECT_EQ(serial[18], 0x56);
  ASSERT_TRUE(m_pFormats->FindCertificateByIssuerAndSerialInList(list.get(), issuer, serial, &index));
  EXPECT_EQ(index, 1u);
  // Both conditions must hold, so the right serial under another issuer name is no match.
  EXPECT_FALSE(m_pFormats->FindCertificateByIssuerAndSerialInList(list.get(), "CN=Nobody", serial, &index));
  // Flipping the lowest bit turns 0x5678 into 0x5679, a serial neither certificate has.
  serial[19] ^= 1;
  EXPECT_FALSE(m_pFormats->FindCertificateByIssuerAndSerialInList(list.get(), nullptr, serial, &index));

  // Kind 0 accepts any key kind. Usage 32 is bit 0x20, which is in 0x24 but not in 0x03, so the
  // second certificate is found.
  ASSERT_TRUE(m_pFormats->FindCertificateWithKeyUsage(list.get(), nullptr, 0, 32, &index));
  EXPECT_EQ(index, 1u);
  // Here usage 0 sets no condition and the kind alone decides.
  ASSERT_TRUE(m_pFormats->FindCertificateWithKeyUsage(list.get(), nullptr, kNational, 0, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(m_pFormats->FindCertificateWithKeyUsage(list.get(), nullptr, kECDSA, 0, &index));
  EXPECT_FALSE(m_pFormats->FindCertificateWithKeyUsage(list.get(), "CN=Nobody", 0, 0, &index));

  IPKICertificate* copy = nullptr;
  ASSERT_TRUE(m_pFormats->CloneCertificate(second, &copy));
  ASSERT_NE(copy, nullptr);
  // The clone comes with a reference of its own, so it joins the certificates the fixture
  // releases.
  m_certs.push_back(copy);
  EXPECT_NE(copy, second);
  BOOL equal = FALSE;
  ASSERT_TRUE(m_pFormats->CompareCertificateEncodings(copy, second, &equal));
  EXPECT_TRUE(equal);
  ASSERT_TRUE(m_pFormats->CompareCertificateEncodings(copy, first, &equal));
  EXPECT_FALSE(equal);
}

// These tests compare the formats library with what the openssl command line produces in a folder
// made for each test. Files are named after their key, and certificates loaded from them belong to
// the fixture until TearDown.
class OpenSSLCertificates : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip or fatal failure in SetUp keeps the test body from running, so the tests can assume a
    // started environment and existing signer files.
    if (!m_env.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(ovtest::MakeOpenSSLSigners(m_dir, {"rsa", "ec"}));
  }
  IPKICertificate* Load(const std::string& name) {
    IPKICertificate* c = m_env.Certificate(m_dir.Read(name));
    // A certificate that does not decode comes back as null and is not stored, so callers have to
    // check the result before using it.
    if (c) m_certs.push_back(c);
    return c;
  }
  void TearDown() override {
    // The references are dropped here, while m_env is still alive, because members are destroyed
    // only after TearDown.
    for (auto* c : m_certs) c->Release();
  }
  // The request openssl made as `kind`.csr, decoded by the formats library.
  void LoadRequest(const std::string& kind, PKIRef<IPKICertificateRequest>& request) {
    // openssl writes the request as PEM text, and it is converted because Decode is given DER.
    ASSERT_TRUE(m_dir.Run("openssl req -in " + kind + ".csr -outform DER -out " + kind + ".req"));
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST,
                                              request.outVoid()),
              0u);
    Bytes der = m_dir.Read(kind + ".req");
    Blob blob = spkisigning::AsBlob(der);
    ASSERT_EQ(request->Decode(&blob), 0u) << kind;
  }
  spkisigning::SigningEnvironment m_env;
  spkisigning::OpenSSLFolder m_dir;
  std::vector<IPKICertificate*> m_certs;
};

TEST_F(OpenSSLCertificates, FingerprintsAreThoseOfOpenSSL) {
  ASSERT_TRUE(m_dir.Run("openssl x509 -in ca.pem -outform DER -out ca.der"));
  for (const char* name : {"ca", "rsa", "ec"}) {
    IPKICertificate* c = Load(std::string(name) + ".der");
    ASSERT_NE(c, nullptr) << name;
    // 160 bits stand for SHA-1 and 256 for SHA-256; divided by 8 they give the 20 or 32 bytes
    // compared.
    for (DWORD bits : {160u, 256u}) {
      BYTE hash[64] = {};
      ASSERT_TRUE(m_env.Formats()->GetCertificateHashValue(c, bits, hash)) << name << " " << bits;
      // Room for up to three characters a byte, such as two digits and a separator, plus the
      // terminator.
      char text[3 * 64 + 1];
      ASSERT_TRUE(m_env.Formats()->FormatBytesHex(hash, bits / 8, 0, FALSE, text));
      std::string fp = ovtest::Shell("cd '" + m_dir.Dir() + "' && openssl x509 -inform DER -in " + name +
                                     ".der -noout -fingerprint -" + (bits == 160 ? "sha1" : "sha256"));
      size_t eq = fp.find('=');
      ASSERT_NE(eq, std::string::npos) << fp;
      std::string expected;
      // openssl prints a label, an equals sign and hex pairs joined by colons. Dropping the colons
      // and the newline leaves the plain digits that FormatBytesHex writes with these options.
      for (char ch : fp.substr(eq + 1))
        if (ch != ':' && ch != '\n') expected += ch;
      EXPECT_EQ(text, expected) << name << " " << bits;
      // The fingerprint text read back gives the same bytes.
      BYTE back[64] = {};
      ASSERT_TRUE(m_env.Formats()->ParseFingerprintHex(expected.c_str(), back, bits / 8));
      EXPECT_EQ(memcmp(back, hash, bits / 8), 0) << name;
    }
  }
}

// openssl's own root carries an authority key identifier; a root made
// without one is not taken as self-signed, whatever its names say.
TEST_F(OpenSSLCertificates, SelfSignedRoots) {
  // The configuration gives the bare root a subject key identifier but no authority one. The <( )
  // form is process substitution, so the command needs a shell that supports it, such as bash.
  ASSERT_TRUE(m_dir.Run(
      "openssl x509 -in ca.pem -outform DER -out ca.der && "
      "openssl req -x509 -new -key ca.key -days 30 -subj '/C=UA/CN=Bare Root' -outform DER -out bare.der "
      "-config <(printf '[req]\\ndistinguished_name=dn\\nx509_extensions=v3\\n[dn]\\n[v3]\\n"
      "basicConstraints=critical,CA:true\\nsubjectKeyIdentifier=hash\\n')"));
  IPKICertificate* root = Load("ca.der");
  IPKICertificate* bare = Load("bare.der");
  IPKICertificate* issued = Load("rsa.der");
  ASSERT_TRUE(root && bare && issued);
  EXPECT_TRUE(m_env.Formats()->IsSelfSignedCertificate(root, FALSE));
  // TRUE also verifies the root's RSA signature with the root's own public key.
  EXPECT_TRUE(m_env.Formats()->IsSelfSignedCertificate(root, TRUE));
  // Issuer and subject names are equal here, but the missing authority identifier ends the test
  // before they are compared.
  EXPECT_FALSE(m_env.Formats()->IsSelfSignedCertificate(bare, FALSE));
  EXPECT_FALSE(m_env.Formats()->IsSelfSignedCertificate(issued, FALSE));
  uint32_t present = 9;
  ASSERT_TRUE(m_env.Formats()->GetCertificateKeyIdentifier(bare, &present, nullptr));
  EXPECT_EQ(present, 0u);
}

// An ECDSA root and a certificate it issued: the key and field size, the
// issuer's key checking the signature, self-signed with its signature, and
// the ECDSA companion of another certificate.
TEST_F(OpenSSLCertificates, ECDSAKeysAndSignatures) {
  // The curves differ on purpose: root P-256 and leaf P-384 give field sizes 256 and 384, so a
  // size taken from the wrong certificate would show.
  ASSERT_TRUE(m_dir.Run(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout eca.key -days 30 "
      "-subj '/C=UA/CN=EC Root' -outform DER -out eca.der && "
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout ecl.key -subj '/CN=EC Leaf' "
      "-out ecl.csr && openssl x509 -req -in ecl.csr -CA eca.der -CAform DER -CAkey eca.key -CAcreateserial "
      "-days 30 -outform DER -out ecl.der"));
  IPKICertificate* root = Load("eca.der");
  IPKICertificate* leaf = Load("ecl.der");
  IPKICertificate* rsa = Load("rsa.der");
  ASSERT_TRUE(root && leaf && rsa);
  SPKIFormats* f = m_env.Formats();
  BYTE key[PKI_ECDSA_KEY_MAX] = {};
  DWORD bits = 0;
  ASSERT_TRUE(f->GetCertificateECDSAKeySize(leaf, key, &bits));
  EXPECT_EQ(bits, 384u);
  // An elliptic curve point in uncompressed form begins with 0x04.
  EXPECT_EQ(key[0], 0x04);
  ASSERT_TRUE(f->GetCertificateECDSAKeySize(root, key, &bits));
  EXPECT_EQ(bits, 256u);
  EXPECT_FALSE(f->GetCertificateECDSAKeySize(rsa, key, &bits));

  // Success here means that the issuer's key verifies the certificate's signature, which is how
  // VerifyCertificateSignature uses this method. The root signed the leaf, so the leaf's own key
  // must fail.
  EXPECT_TRUE(f->CopyIssuerECDSAKeyToCertificate(leaf, root));
  EXPECT_FALSE(f->CopyIssuerECDSAKeyToCertificate(leaf, leaf));
  EXPECT_TRUE(f->IsSelfSignedCertificate(root, TRUE));
  EXPECT_FALSE(f->IsSelfSignedCertificate(leaf, TRUE));

  // Only a certificate with an ECDSA key can be the ECDSA companion, so the RSA one is refused and
  // the roles are then swapped.
  EXPECT_FALSE(f->SetLinkedECDSACertificate(leaf, rsa));
  ASSERT_TRUE(f->SetLinkedECDSACertificate(rsa, leaf));
  EXPECT_EQ(f->GetLinkedCertificate(rsa), leaf);
  uint32_t national = 9, mask = 0;
  ASSERT_TRUE(f->GetCertificateKeyKindMasks(rsa, &national, &mask));
  EXPECT_EQ(national, 0u);
  // The certificate's own RSA key gives 2 and the linked ECDSA leaf gives 4.
  EXPECT_EQ(mask, 6u);
}

// The DSTU 7564 hash of an encoding agrees with the formats library's own
// hash of a certificate; other hash kinds are refused. A request made by
// openssl takes its hash algorithm from its key kind.
TEST_F(OpenSSLCertificates, HashesOfEncodingsAndRequests) {
  IPKICertificate* c = Load("ec.der");
  ASSERT_NE(c, nullptr);
  SPKIFormats* f = m_env.Formats();
  PKIRef<IPKIAttributesEx> refs;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_ATTRIBUTES, PKI_IID_ATTRIBUTES_EX, refs.outVoid()), 0u);
  for (DWORD size : {32u, 48u, 64u}) {
    BYTE ours[64] = {}, theirs[64] = {};
    ASSERT_TRUE(f->HashEncodedObject(c, 3, size, ours)) << size;
    ASSERT_EQ(refs->HashCertificateDSTU(c, 3, size, theirs), 0u);
    EXPECT_EQ(memcmp(ours, theirs, size), 0) << size;
  }
  BYTE hash[64];
  // A hash kind other than 3 is refused before the object is encoded.
  EXPECT_FALSE(f->HashEncodedObject(c, 1, 32, hash));

  for (const char* name : {"rsa", "ec"}) {
    PKIRef<IPKICertificateRequest> request;
    LoadRequest(name, request);
    if (HasFatalFailure()) return;
    DWORD code = 0, size = 0;
    ASSERT_TRUE(f->GetRequestHashAlgorithm(request.get(), &code, &size)) << name;
    // Neither request has a national key, so the signature algorithm is not consulted: both kinds
    // map to code 4, whose size is 32.
    EXPECT_EQ(code, 4u);
    EXPECT_EQ(size, 32u);
    code = 0;
    // This variant passes null for the size, which the size lookup accepts as nothing to write.
    ASSERT_TRUE(f->GetRequestHashAlgorithmCode(request.get(), &code));
    EXPECT_EQ(code, 4u);
  }
}

// The key identifier of an RSA or ECDSA request is the one openssl writes
// into a certificate for the same key (the SHA-1 of the key).
TEST_F(OpenSSLCertificates, RequestKeyIdentifiers) {
  for (const char* name : {"rsa", "ec"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(m_dir.Run(std::string("openssl x509 -req -in ") + name +
                          ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -outform DER -out " + name +
                          "-ski.der -extfile <(printf 'subjectKeyIdentifier=hash')"));
    IPKICertificate* issued = Load(std::string(name) + "-ski.der");
    ASSERT_NE(issued, nullptr);
    char subject[1024];
    BYTE expected[32] = {};
    // The third argument receives the subject key identifier; the outputs not needed here are
    // passed as null.
    ASSERT_TRUE(m_env.Formats()->GetCertificateSubjectInfo(issued, subject, expected, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr));
    PKIRef<IPKICertificateRequest> request;
    LoadRequest(name, request);
    if (HasFatalFailure()) return;
    BYTE id[32];
    // All 32 bytes are compared, though a SHA-1 identifier fills only 20. The 0xEE filling proves
    // that the method also clears the last 12, as expected starts out zeroed.
    memset(id, 0xEE, sizeof id);
    // The two flags choose the hash for national keys only; the RSA and ECDSA paths return before
    // reading them.
    ASSERT_TRUE(m_env.Formats()->ComputeRequestKeyIdentifier(request.get(), FALSE, FALSE, id));
    EXPECT_EQ(memcmp(id, expected, 32), 0);
  }
}

// An openssl P-384 request with two extended key usages, the second a
// key-storage device class: its ECDSA key, field size and domain record
// (that of a certificate of the same key), its self-signature (and a
// changed one), and the device usage found in it; an RSA request has no
// ECDSA key and, without usages, no device usage.
TEST_F(OpenSSLCertificates, RequestECDSAKeysAndDeviceUsages) {
  ASSERT_TRUE(m_dir.Run(
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout ecr.key -subj '/CN=EC Request' "
      "-addext extendedKeyUsage=1.3.6.1.5.5.7.3.2,1.3.6.1.4.1.19398.1.1.8.29 -out ecr.csr"));
  SPKIFormats* f = m_env.Formats();
  PKIRef<IPKICertificateRequest> ec, rsa;
  LoadRequest("ecr", ec);
  LoadRequest("rsa", rsa);
  if (HasFatalFailure()) return;

  BYTE key[PKI_ECDSA_KEY_MAX] = {};
  DWORD bits = 0;
  ASSERT_TRUE(f->GetRequestECDSAKeySize(ec.get(), key, &bits));
  EXPECT_EQ(bits, 384u);
  EXPECT_EQ(key[0], 0x04);
  IntlECDSAParameters domain;
  // Clearing both records first makes the memcmp over the whole structure sound, as bytes the
  // library does not write would otherwise differ at random.
  memset(&domain, 0, sizeof domain);
  ASSERT_TRUE(f->GetRequestECDSAParameters(ec.get(), (BYTE*)&domain));
  // For P-384 the tag is 0x10000 + 0x180 = 0x10180, so the field size sits in the low part.
  EXPECT_EQ(domain.dwFieldTag, 0x10000u + 384);
  // The same record as a certificate of the same key gives.
  ASSERT_TRUE(m_dir.Run("openssl x509 -req -in ecr.csr -signkey ecr.key -days 30 -outform DER -out ecr.der"));
  IPKICertificate* own = Load("ecr.der");
  ASSERT_NE(own, nullptr);
  IntlECDSAParameters expected;
  memset(&expected, 0, sizeof expected);
  ASSERT_TRUE(f->GetCertificateECDSAParameters(own, (BYTE*)&expected));
  EXPECT_EQ(memcmp(&domain, &expected, sizeof domain), 0);
  EXPECT_TRUE(f->CheckRequestECDSASignature(ec.get()));
  EXPECT_FALSE(f->GetRequestECDSAKeySize(rsa.get(), key, &bits));
  EXPECT_FALSE(f->GetRequestECDSAParameters(rsa.get(), (BYTE*)&domain));
  EXPECT_FALSE(f->CheckRequestECDSASignature(rsa.get()));

  BOOL found = FALSE;
  char oid[128] = "untouched";
  ASSERT_TRUE(f->FindKeyStorageKeyUsageInRequest(ec.get(), &found, oid));
  EXPECT_TRUE(found);
  // The first usage, client authentication, is passed over and the second is reported.
  EXPECT_STREQ(oid, "1.3.6.1.4.1.19398.1.1.8.29");
  ASSERT_TRUE(f->FindKeyStorageKeyUsageInRequest(ec.get(), nullptr, nullptr));
  // Starting from TRUE shows that the call itself writes FALSE when the request has no such usage.
  found = TRUE;
  ASSERT_TRUE(f->FindKeyStorageKeyUsageInRequest(rsa.get(), &found, oid));
  EXPECT_FALSE(found);
  EXPECT_FALSE(f->FindKeyStorageKeyUsageInRequest(nullptr, &found, oid));

  // The last byte of the signature changed: the request no longer checks.
  Bytes der = m_dir.Read("ecr.req");
  // The last byte belongs to the value of the signature, not to a tag or length. The request
  // therefore still decodes and its key can be read, and only the signature check fails.
  der.back() ^= 0x01;
  PKIRef<IPKICertificateRequest> changed;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST,
                                            changed.outVoid()),
            0u);
  Blob blob = spkisigning::AsBlob(der);
  ASSERT_EQ(changed->Decode(&blob), 0u);
  EXPECT_TRUE(f->GetRequestECDSAKeySize(changed.get(), key, &bits));
  EXPECT_FALSE(f->CheckRequestECDSASignature(changed.get()));
}

// The header and content sizes of one element: DER, BER of indefinite
// length, and blobs that hold more or less than the element.
TEST_F(KeyKinds, DataStructures) {
  Bytes cert = Certificate(kRSA, {});
  Bytes longer = cert;
  longer.push_back(0);
  Bytes shorter(cert.begin(), cert.end() - 1);
  // Sizes come from the header, so a blob one byte short still passes with the declared content.
  // For indefinite length the content includes the two end bytes: 04 01 AA 00 00 makes 5, and
  // without that end the call fails. In the high tag row, three tag bytes and one length byte make
  // a header of 4, and only the first tag byte is reported.
  struct {
    const char* what;
    Bytes data;
    bool ok;
    ULONGLONG header, content;
    DWORD tag, indefinite;
  } rows[] = {
      {"certificate", cert, true, 4, cert.size() - 4, 0x30, 0},
      {"one byte more", longer, true, 4, cert.size() - 4, 0x30, 0},
      {"one byte less", shorter, true, 4, cert.size() - 4, 0x30, 0},
      {"short form", {0x04, 0x03, 1, 2, 3}, true, 2, 3, 0x04, 0},
      {"indefinite", {0x30, 0x80, 0x04, 0x01, 0xAA, 0x00, 0x00}, true, 2, 5, 0x30, 1},
      {"indefinite without its end", {0x30, 0x80, 0x04, 0x01, 0xAA}, false, 0, 0, 0, 0},
      {"primitive indefinite", {0x04, 0x80, 0x00, 0x00}, false, 0, 0, 0, 0},
      {"high tag number", {0x5F, 0x81, 0x01, 0x02, 0xAA, 0xBB}, true, 4, 2, 0x5F, 0},
      {"one byte", {0x30}, false, 0, 0, 0, 0},
      {"length of nine bytes", {0x04, 0x89, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    Blob blob = {r.data.size(), const_cast<BYTE*>(r.data.data())};
    ULONGLONG header = 0, content = 0;
    DWORD tag = 0, constructed = 9, indefinite = 9;
    BOOL ok = m_pFormats->CheckDataStruct(&blob, &header, &tag, &constructed, &indefinite, &content);
    ASSERT_EQ(ok, r.ok ? TRUE : FALSE) << r.what;
    if (!r.ok) continue;
    EXPECT_EQ(header, r.header) << r.what;
    EXPECT_EQ(content, r.content) << r.what;
    EXPECT_EQ(tag, r.tag) << r.what;
    // Bit 0x20 of the first tag byte marks a constructed element: it is set in 0x30 and clear in
    // 0x04 and 0x5F.
    EXPECT_EQ(constructed, (r.tag & 0x20) ? 1u : 0u) << r.what;
    EXPECT_EQ(indefinite, r.indefinite) << r.what;
  }
  Blob blob = {cert.size(), cert.data()};
  // Every output is optional, so the call can serve as a plain check, but the blob itself is
  // required.
  EXPECT_TRUE(m_pFormats->CheckDataStruct(&blob, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(m_pFormats->CheckDataStruct(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// openssl's streamed CMS is BER of indefinite length: one whole structure.
TEST_F(OpenSSLCertificates, StreamedCMSIsOneStructure) {
  ASSERT_TRUE(m_dir.Run("printf 'streamed content' > data.txt && openssl cms -sign -in data.txt -signer rsa.pem "
                        "-inkey rsa.key -outform DER -stream -out signed.der"));
  Bytes der = m_dir.Read("signed.der");
  ASSERT_GT(der.size(), 2u);
  // This confirms that openssl really streamed; with a definite length the checks below would not
  // exercise the indefinite form.
  ASSERT_EQ(der[1], 0x80);  // indefinite length
  Blob blob = spkisigning::AsBlob(der);
  ULONGLONG header = 0, content = 0;
  DWORD indefinite = 0;
  ASSERT_TRUE(m_env.Formats()->CheckDataStruct(&blob, &header, nullptr, nullptr, &indefinite, &content));
  EXPECT_EQ(indefinite, 1u);
  // The sum reaches the end of the file only if nested indefinite elements are followed to their
  // own ends and the outermost end bytes are counted as content.
  EXPECT_EQ(header + content, der.size());
}

}  // namespace
