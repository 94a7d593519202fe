// Services over whichever object the caller holds, against the openssl
// command line and python3-cryptography: requests and certificates made by
// openssl give their usages and statements back, names set here encode as
// openssl reads them, an issuer name with an attribute of no short name is
// formatted with the caller's separators, RSA signatures made here verify
// in python, and BER becomes DER.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkitest::Bytes;
using spkitest::FormatsFixture;

// Each extension section is chosen by name in Make. The dn section is empty because the subject
// comes from -subj. The middle usage of eku is a private OID, so the list is not limited to
// well-known usages, and the two qc sections differ only in the SSCD statement.
constexpr const char* kConfig = R"(
[ req ]
distinguished_name = dn
[ dn ]
[ eku ]
extendedKeyUsage = 1.3.6.1.5.5.7.3.2, 1.3.6.1.4.1.19398.1.1.8.29, 1.3.6.1.5.5.7.3.4
[ qc_full ]
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qcs_full
[ qcs_full ]
s1 = SEQUENCE:qc_compliance
s2 = SEQUENCE:qc_sscd
[ qc_compliance_only ]
1.3.6.1.5.5.7.1.3 = ASN1:SEQUENCE:qcs_compliance
[ qcs_compliance ]
s1 = SEQUENCE:qc_compliance
[ qc_compliance ]
id = OID:0.4.0.1862.1.1
[ qc_sscd ]
id = OID:0.4.0.1862.1.4
)";

// An issuer whose second attribute has no short name.
constexpr const char* kOddIssuerScript = R"(
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
import datetime
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, 'UA'),
                  x509.NameAttribute(x509.ObjectIdentifier('1.2.804.2.1.1.1.11.1.4.99'), 'Code 7'),
                  x509.NameAttribute(NameOID.COMMON_NAME, 'Root')])
now = datetime.datetime(2026, 1, 1)
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(9).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30))
        .sign(key, hashes.SHA256()))
open('odd.der', 'wb').write(cert.public_bytes(serialization.Encoding.DER))
)";

// The signature of a certificate checked under its own public key; prints
// the hash it names.
constexpr const char* kVerifyScript = R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding
cert = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read())
cert.public_key().verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(), cert.signature_hash_algorithm)
print(cert.signature_hash_algorithm.name)
)";

// strlen stops at the terminator, so the files written from these bytes carry no trailing zero.
Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }

// The folder, the key and the odd certificate are made once for the suite, while requests and
// names belong to a single test. Make and NewName hand out raw pointers whose references stay in
// the vectors, so tests must not release them or use them after TearDown.
class ObjectHelpers : public FormatsFixture {
 protected:
  // Both files must be written before the commands run: odd.py is executed here, and ext.cnf is
  // read later by each call to Make. The outcome goes into s_ready, which the tests that depend on
  // this folder assert first.
  static void SetUpTestSuite() {
    s_dir = new ovtest::OpenSSLFolder;
    s_dir->Write("ext.cnf", Text(kConfig));
    s_dir->Write("odd.py", Text(kOddIssuerScript));
    s_ready = s_dir->Run("openssl ecparam -genkey -name prime256v1 -noout -out key.pem") &&
              s_dir->Run("/usr/bin/python3 odd.py");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // Released while the library is still loaded.
  void TearDown() override {
    m_requests.clear();
    m_names.clear();
    FormatsFixture::TearDown();
  }
  // A request, or with `x509` a self-signed certificate, with the extensions
  // of one section.
  IPKIObject* Make(const std::string& section, bool x509) {
    std::string file = section + (x509 ? ".crt" : ".req");
    // openssl names the option differently for certificates and requests. An empty section leaves
    // the option out, which is how a test gets an object without the extension it asks about.
    std::string extensions = section.empty() ? "" : (x509 ? " -extensions " : " -reqexts ") + section;
    if (!s_dir->Run(std::string("openssl req -new -config ext.cnf -key key.pem -subj /CN=Helper") +
                    (x509 ? " -x509 -days 30" : "") + extensions + " -outform DER -out " + file))
      return nullptr;
    Bytes der = s_dir->Read(file);
    Blob b = {der.size(), der.data()};
    // Certificates go through the fixture's Decode; only requests are kept in m_requests.
    if (x509) return Decode(der);
    IPKICertificateRequest* request = nullptr;
    if (!m_pFormats->DecodeCertificateRequest(&b, &request) || !request) return nullptr;
    // Keeps the reference, so the raw pointer returned stays usable until TearDown.
    m_requests.emplace_back(request);
    return request;
  }
  IPKIName* NewName(const wchar_t* text) {
    IPKIName* name = nullptr;
    if (m_pLibrary->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, (void**)&name) != 0 || !name) return nullptr;
    // Stored before SetText is tried, so a name whose text is refused is still released with the
    // others. Null text leaves the name empty.
    m_names.emplace_back(name);
    if (text && name->SetText(text) != 0) return nullptr;
    return name;
  }
  std::string Asn1Parse(IPKIName* name) {
    Blob b = {0, nullptr};
    if (name->Encode(&b) != 0) return "";
    // The bytes are copied to the file before the blob goes back to the library that allocated it.
    s_dir->Write("name.der", Bytes(b.data, b.data + b.length));
    m_pLibrary->FreeBlob(&b);
    return ovtest::Shell("cd " + s_dir->Dir() + " && openssl asn1parse -inform DER -in name.der");
  }
  std::vector<PKIRef<IPKICertificateRequest>> m_requests;
  std::vector<PKIRef<IPKIName>> m_names;
  static ovtest::OpenSSLFolder* s_dir;
  static bool s_ready;
};
ovtest::OpenSSLFolder* ObjectHelpers::s_dir = nullptr;
bool ObjectHelpers::s_ready = false;

// Runs the same checks on a request and on a certificate, since the method takes a separate branch
// for each.
TEST_F(ObjectHelpers, UsagesByIndexOfRequestsAndCertificates) {
  ASSERT_TRUE(s_ready);
  const std::vector<std::string> expected = {"1.3.6.1.5.5.7.3.2", "1.3.6.1.4.1.19398.1.1.8.29", "1.3.6.1.5.5.7.3.4"};
  for (bool x509 : {false, true}) {
    IPKIObject* object = Make("eku", x509);
    ASSERT_NE(object, nullptr);
    std::vector<std::string> read;
    char oid[128];
    // The loop relies on FALSE at the first index past the end: it reads 0, 1 and 2 and stops at
    // 3. Comparing the whole vector then checks order and count as well as the values.
    for (DWORD i = 0; m_pFormats->GetRequestExtKeyUsageAt(object, i, oid); ++i) read.push_back(oid);
    EXPECT_EQ(read, expected) << (x509 ? "certificate" : "request");
    // Without the extension even index 0 must be refused.
    IPKIObject* none = Make("", x509);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(m_pFormats->GetRequestExtKeyUsageAt(none, 0, oid));
  }
  char oid[128];
  // A name is neither a request nor a certificate, so no usage list is ever fetched.
  EXPECT_FALSE(m_pFormats->GetRequestExtKeyUsageAt(NewName(L"CN=x"), 0, oid));
  EXPECT_FALSE(m_pFormats->GetRequestExtKeyUsageAt(nullptr, 0, oid));
}

TEST_F(ObjectHelpers, StatementsOfARequestOrCertificate) {
  ASSERT_TRUE(s_ready);
  // The second row is the telling one: the extension is present but has no SSCD statement, so that
  // call must succeed and answer FALSE. In the third row the extension itself is absent, so both
  // calls must fail.
  struct Row {
    const char* section;
    bool present;
    BOOL qualified, qscd;
  } rows[] = {{"qc_full", true, TRUE, TRUE}, {"qc_compliance_only", true, TRUE, FALSE}, {"eku", false, 0, 0}};
  for (bool x509 : {false, true})
    for (const auto& r : rows) {
      IPKIObject* object = Make(r.section, x509);
      ASSERT_NE(object, nullptr) << r.section;
      // 7 is neither TRUE nor FALSE, so the comparisons below fail if a method reports success
      // without writing its answer.
      BOOL qualified = 7, qscd = 7;
      // Both fail when the object has no statements.
      EXPECT_EQ(m_pFormats->GetObjectQCStatementsEx(object, &qualified) != 0, r.present) << r.section;
      EXPECT_EQ(m_pFormats->GetObjectQCStatementsOptional(object, &qscd) != 0, r.present) << r.section;
      if (!r.present) continue;
      EXPECT_EQ(qualified, r.qualified) << r.section;
      EXPECT_EQ(qscd, r.qscd) << r.section;
    }
  BOOL flag = 0;
  EXPECT_FALSE(m_pFormats->GetObjectQCStatementsEx(NewName(L"CN=x"), &flag));
}

// Sets attributes through both setters, reads one back through the library, then has openssl parse
// the encoding to check the string types.
TEST_F(ObjectHelpers, NameAttributesSetByTypeAsOpenSSLReadsThem) {
  ASSERT_TRUE(s_ready);
  // Begins with one common name, so position 0 exists and position 1 is the next free one.
  IPKIName* name = NewName(L"C=UA, CN=Old");
  ASSERT_NE(name, nullptr);
  // The rows act on the same name and depend on their order: the second is accepted because the
  // first position is taken, which makes 2 the next free one, so 3 leaves a gap and is refused.
  struct Row {
    const char* oid;
    DWORD index;
    const char* text;
    bool ok;
  } rows[] = {
      {"2.5.4.3", 0, "New", true},                    // replaces the first common name
      {"2.5.4.3", 1, "Second", true},                 // one more at the end
      {"2.5.4.3", 3, "Gap", false},                   // past the next free index
      {"2.5.4.5", 0, "TINUA-1234567890", true},       // printable where it can be
      {"2.5.4.10", 0, "\xD2\xE5\xF1\xF2", true},      // "Тест" in Windows-1251
      {"not.an.oid", 0, "x", false},
  };
  for (const auto& r : rows) EXPECT_EQ(m_pFormats->SetNameAttribute(name, r.oid, r.index, r.text) != 0, r.ok) << r.oid;
  // The second setter always writes UTF8String.
  EXPECT_TRUE(m_pFormats->SetNameAttributeEx(name, "2.5.4.6", "UA"));
  EXPECT_FALSE(m_pFormats->SetNameAttributeEx(nullptr, "2.5.4.6", "UA"));

  BOOL found = FALSE;
  char text[256];
  // Reads position 1 to confirm that the second common name was added after the replaced one.
  ASSERT_TRUE(m_pFormats->GetCertificateNameAttribute(name, "2.5.4.3", 1, &found, text));
  EXPECT_TRUE(found);
  EXPECT_STREQ(text, "Second");
  std::string parsed = Asn1Parse(name);
  // The country was present from the start; finding it as UTF8String shows that SetNameAttributeEx
  // rewrote it.
  EXPECT_NE(parsed.find("UTF8STRING        :UA"), std::string::npos) << parsed;
  // "New" would fit a PrintableString, yet the common name is expected as UTF8String, while the
  // serial number below is expected as printable: the string type depends on the attribute, not
  // only on the characters.
  EXPECT_NE(parsed.find("UTF8STRING        :New"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("PRINTABLESTRING   :TINUA-1234567890"), std::string::npos) << parsed;
  // The four Windows-1251 bytes D2 E5 F1 F2 must come out as four two-byte UTF-8 characters, which
  // shows the conversion through wide text.
  EXPECT_NE(parsed.find("UTF8STRING        :\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82"), std::string::npos) << parsed;
  // "Old" must be gone, since position 0 replaces a value, and the refused row must have left no
  // trace.
  EXPECT_EQ(parsed.find("Old"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find("Gap"), std::string::npos) << parsed;

  // An empty name object starts with the attribute.
  IPKIName* empty = NewName(nullptr);
  // With no attributes yet, position 0 is the next free one, so the call appends instead of
  // replacing.
  ASSERT_TRUE(m_pFormats->SetNameAttribute(empty, "2.5.4.3", 0, "Only"));
  EXPECT_NE(Asn1Parse(empty).find(":Only"), std::string::npos);
}

// The odd certificate is self-issued, so its issuer holds the attribute without a short name, the
// only one the prefix can show on.
TEST_F(ObjectHelpers, IssuerNameWithTheCallersSeparators) {
  ASSERT_TRUE(s_ready);
  IPKICertificate* odd = Decode(s_dir->Read("odd.der"));
  ASSERT_NE(odd, nullptr);
  // The prefix appears before the bare OID but not before C or CN. An empty prefix reads the same
  // as a null one, while a null separator falls back to a comma and a space.
  struct Row {
    const wchar_t* prefix;
    const wchar_t* separator;
    const wchar_t* text;
  } rows[] = {
      {L"OID.", L",", L"C=UA,OID.1.2.804.2.1.1.1.11.1.4.99=Code 7,CN=Root"},
      {nullptr, nullptr, L"C=UA, 1.2.804.2.1.1.1.11.1.4.99=Code 7, CN=Root"},
      {L"", L"; ", L"C=UA; 1.2.804.2.1.1.1.11.1.4.99=Code 7; CN=Root"},
  };
  for (const auto& r : rows) {
    WCHAR text[256] = {};
    ASSERT_TRUE(m_pFormats->FormatObjectName(odd, text, 256, r.prefix, r.separator));
    EXPECT_EQ(std::wstring(text), std::wstring(r.text));
  }
  // The full text is far longer than 8 characters, so the call must fail rather than return a
  // shortened name.
  WCHAR small[8];
  EXPECT_FALSE(m_pFormats->FormatObjectName(odd, small, 8, L"OID.", L","));
  // "CN=x" would fit in 8 characters, so this refusal comes from the kind of object: a name is
  // neither a certificate nor a CRL.
  EXPECT_FALSE(m_pFormats->FormatObjectName(NewName(L"CN=x"), small, 8, nullptr, nullptr));
}

// Covers three kinds of state on one certificate: its link to a companion, its integer properties
// and its pair of values. Each is read before or after a change, so the order of the calls
// matters.
TEST_F(ObjectHelpers, KeyFlagPropertiesAndThePair) {
  using namespace spkitest;
  IPKICertificate* national = Decode(Certificate(kNational, {}));
  IPKICertificate* agreement = Decode(Certificate(kNational, {KeyUsageExt(0x10)}));
  ASSERT_TRUE(national && agreement);
  // Starts at 7, so reading 0 proves that the missing companion was reported and not merely left
  // unwritten.
  uint32_t flag = 7;
  ASSERT_TRUE(m_pFormats->GetCertificateKeyFlag(national, &flag));
  EXPECT_EQ(flag, 0u);
  // The link alone turns the flag from 0 to 1; nothing else about the certificate changes between
  // the two reads.
  ASSERT_EQ(national->SetLinkedCertificate(kNational, agreement), 0u);
  ASSERT_TRUE(m_pFormats->GetCertificateKeyFlag(national, &flag));
  EXPECT_EQ(flag, 1u);
  EXPECT_FALSE(m_pFormats->GetCertificateKeyFlag(nullptr, &flag));

  EXPECT_FALSE(m_pFormats->HasCertificateProperty(national, 7));
  // SetCertificateProperty takes the value before the key: this stores 5 under key 7, which is why
  // key 7 is then found and key 8 is not.
  ASSERT_TRUE(m_pFormats->SetCertificateProperty(national, 5, 7));
  EXPECT_TRUE(m_pFormats->HasCertificateProperty(national, 7));
  EXPECT_FALSE(m_pFormats->HasCertificateProperty(national, 8));
  ASSERT_TRUE(m_pFormats->SetCertificateProperty(national, (ULONGLONG)(uintptr_t)agreement, PKI_PROPERTY_ISSUER));
  EXPECT_TRUE(m_pFormats->HasCertificateProperty(national, PKI_PROPERTY_ISSUER));
  // Storing 0 over the pointer makes the property read as absent again.
  ASSERT_TRUE(m_pFormats->SetCertificateProperty(national, 0, PKI_PROPERTY_ISSUER));
  EXPECT_FALSE(m_pFormats->HasCertificateProperty(national, PKI_PROPERTY_ISSUER));

  // Written through the helper but read back through the object's own interface, so the check does
  // not rest on a matching getter in the formats class.
  ASSERT_TRUE(m_pFormats->SetObjectPairValue(national, 11, 22));
  PKIRef<IPKIPairValue> pair;
  ASSERT_EQ(national->QueryInterface(PKI_IID_PAIR_VALUE, pair.outVoid()), 0u);
  ULONGLONG first = 0, second = 0;
  ASSERT_EQ(pair->GetPairValue(&first, &second), 0u);
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(second, 22u);
  EXPECT_FALSE(m_pFormats->SetObjectPairValue(nullptr, 1, 2));
  EXPECT_FALSE(m_pFormats->SetObjectPairValue(NewName(L"CN=x"), 1, 2));
}

// Attaches a seed to a new key twice and reads each one back from the key itself.
TEST_F(ObjectHelpers, GeneratorSeedOfAKey) {
  PKIRef<IPKIPrivateKey> key;
  ASSERT_TRUE(m_pFormats->CreatePrivateKeyObject(key.out()));
  PKIRef<IPKIGeneratorSeed> seed;
  // A new key has no seed, so what is read later can only come from the calls below.
  EXPECT_EQ(key->GetGeneratorSeed(seed.out()), (DWORD)PKI_E_ABSENT);
  BYTE sbox[64], material[32];
  // The S-box entries are all different, running from 1 to 190, so a shifted or shortened copy
  // would fail the comparison; the material likewise runs from A0 to BF.
  for (int i = 0; i < 64; ++i) sbox[i] = (BYTE)(i * 3 + 1);
  for (int i = 0; i < 32; ++i) material[i] = (BYTE)(0xA0 + i);
  const ULONGLONG value = 0x0102030405060708ull;
  struct Row {
    const ULONGLONG* seed;
    const BYTE* material;
    ULONGLONG seedRead;
  } rows[] = {{&value, material, value}, {nullptr, nullptr, 0}};
  // Both rows use the same key, so the second must replace the first seed. Its null arguments must
  // read back as 0 and 32 zero bytes, and values left over from the first row would show.
  for (const auto& r : rows) {
    ASSERT_TRUE(m_pFormats->CreateKeyParametersObject(key.get(), sbox, r.seed, r.material));
    PKIRef<IPKIGeneratorSeed> held;
    ASSERT_EQ(key->GetGeneratorSeed(held.out()), 0u);
    BYTE sboxRead[64], materialRead[32];
    // Starts at 7 so that the 0 expected in the second row has to be written by GetValues.
    ULONGLONG seedRead = 7;
    ASSERT_EQ(held->GetValues(sboxRead, &seedRead, materialRead), 0u);
    EXPECT_EQ(memcmp(sboxRead, sbox, 64), 0);
    EXPECT_EQ(seedRead, r.seedRead);
    if (r.material)
      EXPECT_EQ(memcmp(materialRead, material, 32), 0);
    else
      EXPECT_EQ(Bytes(materialRead, materialRead + 32), Bytes(32, 0));
  }
  EXPECT_FALSE(m_pFormats->CreateKeyParametersObject(nullptr, sbox, &value, material));
  EXPECT_FALSE(m_pFormats->CreateKeyParametersObject(key.get(), nullptr, &value, material));
}

TEST_F(ObjectHelpers, BERBecomesDER) {
  // In the joined OCTET STRING row, segments 61 and 62 63 become one value of length 3. In the BIT
  // STRING row each segment begins with its unused-bit count: 00 61 and 04 60 join to 04 61 60,
  // keeping the last count. A nonzero count on an earlier segment is refused, because the bits
  // would not join up.
  struct Row {
    const char* ber;
    const char* der;  // null: refused
  } rows[] = {
      {"30800201010000", "3003020101"},                      // indefinite length
      {"308103020101", "3003020101"},                        // long form of a short length
      {"308002010100", nullptr},                             // end-of-contents missing
      {"248004016104026263" "0000", "0403616263"},           // constructed OCTET STRING joined
      {"2380030200610302046000" "00", "030304" "6160"},      // BIT STRING segments, last one with unused bits
      {"2380030201610302006000" "00", nullptr},              // unused bits before the last segment
      {"010101", "0101FF"},                                  // TRUE
      {"3106020102020101", "3106020101020102"},              // SET members by encoding
      {"A0803080020105000000" "00", "A0053003020105"},       // nested, tagged
      {"3003020101FF", nullptr},                             // trailing byte
  };
  // Reads two hex digits per byte; the rows therefore need an even number of digits, as a single
  // one left at the end would be dropped.
  auto fromHex = [](const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
  };
  auto toHex = [](const BYTE* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string{digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
  };
  for (const auto& r : rows) {
    Bytes in = fromHex(r.ber);
    Blob b = {in.size(), in.data()}, out = {0, nullptr};
    BOOL ok = m_pFormats->CanonicalizeEncodedObject(&b, &out);
    // A null der marks input that must be refused, so success and the presence of an expected
    // value have to agree.
    EXPECT_EQ(ok != 0, r.der != nullptr) << r.ber;
    if (!ok || !r.der) continue;
    EXPECT_EQ(toHex(out.data, out.length), std::string(r.der)) << r.ber;
    // The output was allocated on behalf of the caller, so each converted row gives it back.
    m_pFormats->FreeBlob(&out);
  }
}

// RSA signing needs the providers: the certificate re-signed with its own
// key verifies in python, with the hash the modulus or the caller chooses.
TEST(ObjectSigning, RSASignatureOfAnObjectThatSignsItself) {
  spkisigning::SigningEnvironment env;
  std::string why;
  ASSERT_TRUE(env.Start(&why)) << why;
  ovtest::OpenSSLFolder dir;
  ASSERT_TRUE(ovtest::MakeOpenSSLSigners(dir, {"rsa", "rsa1024"}));
  dir.Write("verify.py", Text(kVerifyScript));
  SPKIFormats* f = env.Formats();
  // With 0 the key decides: the 1024-bit one gives SHA-1 and the other SHA-256. The last row
  // repeats the second kind of key with an explicit 512 to show that the caller's choice wins.
  struct Row {
    const char* kind;
    DWORD bits;
    const char* hash;
  } rows[] = {{"rsa", 0, "sha256"}, {"rsa1024", 0, "sha1"}, {"rsa", 512, "sha512"}};
  for (const auto& r : rows) {
    // Certificate and key come from the same signer, which the check needs: the script verifies
    // the signature under the certificate's own public key.
    PKIRef<IPKICertificate> cert(env.Certificate(dir.Read(std::string(r.kind) + ".der")));
    PKIRef<IPKIPrivateKey> key(env.PrivateKeyInfo(dir.Read(std::string(r.kind) + ".p8")));
    ASSERT_TRUE(cert && key) << r.kind;
    ASSERT_TRUE(f->SignObjectRSA(cert.get(), key.get(), r.bits)) << r.kind;
    Blob b = {0, nullptr};
    ASSERT_EQ(cert->Encode(&b), 0u);
    dir.Write("signed.der", env.Take(b));
    // The script prints the hash name only after verify has returned, and verify raises on a bad
    // signature. Matching the output therefore proves both the signature and the algorithm named
    // in the certificate.
    EXPECT_EQ(ovtest::Shell("cd " + dir.Dir() + " && /usr/bin/python3 verify.py signed.der"), std::string(r.hash) + "\n")
        << r.kind << " " << r.bits;
  }
  // A key without an RSA part, and an object that does not sign itself.
  PKIRef<IPKIPrivateKey> empty;
  // A key object with nothing in it yields no RSA value, so signing stops before any interface of
  // the certificate is asked.
  ASSERT_TRUE(f->CreatePrivateKeyObject(empty.out()));
  PKIRef<IPKICertificate> cert(env.Certificate(dir.Read("rsa.der")));
  EXPECT_FALSE(f->SignObjectRSA(cert.get(), empty.get(), 0));
  // Here the key is a working one, so the refusal can only come from the name, which offers none
  // of the signing interfaces.
  PKIRef<IPKIPrivateKey> key(env.PrivateKeyInfo(dir.Read("rsa.p8")));
  PKIRef<IPKIName> name;
  ASSERT_EQ(env.Library()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()), 0u);
  EXPECT_FALSE(f->SignObjectRSA(name.get(), key.get(), 0));
}

}  // namespace
