// Certificates made by `openssl req -x509` and `openssl x509 -req` decode
// through asnforms as loaded by name; every field the adapter reads matches
// what `openssl x509` prints, and encoding gives back the same bytes.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AsnformsLoader.h"
#include "OpenSSLFolder.h"
#include "asnforms/PKIFormats.h"

namespace {

using Bytes = std::vector<uint8_t>;

using ovtest::ReadFile;
using ovtest::Shell;

// Drops spaces and newlines at the end but only spaces at the front. Both loops test for the end
// first, so an empty or blank string gives an empty one.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The line after a heading of `openssl x509 -text`.
std::string After(const std::string& text, const std::string& heading) {
  size_t at = text.find(heading);
  // A missing heading gives an empty string, so the caller's comparison fails with a readable
  // message instead of an exception from substr.
  if (at == std::string::npos) return "";
  size_t start = text.find('\n', at) + 1;
  return Trim(text.substr(start, text.find('\n', start) - start));
}

// Covers code points up to U+FFFF in one to three bytes. U+0422 takes the middle branch: 0xC0 |
// 0x10 and 0x80 | 0x22 make D0 A2.
std::string Utf8(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    uint32_t v = (uint32_t)c;
    if (v < 0x80) {
      s += (char)v;
    } else if (v < 0x800) {
      s += (char)(0xC0 | (v >> 6)), s += (char)(0x80 | (v & 0x3F));
    } else {
      s += (char)(0xE0 | (v >> 12)), s += (char)(0x80 | ((v >> 6) & 0x3F)), s += (char)(0x80 | (v & 0x3F));
    }
  }
  return s;
}

// The case is a choice because openssl prints key identifiers in upper case and serial numbers in
// lower case.
std::string HexColons(const uint8_t* p, size_t n, bool upper) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, upper ? "%02X" : "%02x", p[i]);
    if (i) s += ":";
    s += b;
  }
  return s;
}

// FieldsMatchOpenssl holds constants that depend on this text, such as the path length 3, the key
// usage bits and the position of each extended key usage, so the two must change together.
const char* kConfig = R"([req]
distinguished_name = dn
prompt = no
string_mask = utf8only
utf8 = yes
[dn]
[ca]
basicConstraints = critical,CA:TRUE,pathlen:3
keyUsage = critical,keyCertSign,cRLSign,digitalSignature
subjectKeyIdentifier = hash
certificatePolicies = 1.2.804.2.1.1.1.2.2
[ee]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyAgreement
extendedKeyUsage = timeStamping,OCSPSigning,1.3.6.1.4.1.19398.1.1.8.1
certificatePolicies = 1.2.804.2.1.1.1.2.2,2.5.29.32.0
crlDistributionPoints = URI:http://ca.example/full.crl,URI:ldap://ca.example/cn=crl,URI:https://ca.example/second.crl
freshestCRL = URI:http://ca.example/delta.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.cer
subjectInfoAccess = 1.3.6.1.5.5.7.48.3;URI:http://tsp.example/
subjectAltName = email:a@example.org,email:b@example.org,DNS:host.example,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:user@corp,IP:10.1.2.3
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
2.5.29.16 = DER:3022800f32303234303130313030303030305a810f32303236303130313030303030305a
1.3.6.1.5.5.7.1.3 = DER:30213008060604008e4601013015060604008e460102300b1303554148020105020103
)";

// The certificates are made once for the whole suite, because key generation is slow, and shared
// through the static members. The library is loaded and unloaded around each test.
class OpensslCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new ovtest::OpenSSLFolder("asnforms");
    s_dir = s_folder->Dir();
    ASSERT_FALSE(s_dir.empty());
    std::ofstream(s_dir + "/ext.cnf") << kConfig;
    std::string d = s_dir;
    // The order of the commands matters: the CA key and certificate must exist before the request
    // can be signed. The serial has 11 significant bytes, A1 to 4B, which the serial check relies
    // on.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 400 -utf8 -config " + d +
        "/ext.cnf -extensions ca -subj '/C=UA/O=Тест Org/CN=Тестовий ЦСК' -set_serial 0x00A1B2C3D4E5F60718293A4B");
    // The end certificate has a P-256 key but is signed by the RSA key of the CA, so its key kind
    // and its signature kind differ and cannot be mixed up unnoticed.
    Shell("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/ee.key -out " + d +
        "/ee.csr -utf8 -config " + d + "/ext.cnf -subj '/C=UA/CN=Іван Петренко/serialNumber=TINUA-1234567890'");
    Shell("openssl x509 -req -in " + d + "/ee.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -out " + d +
        "/ee.pem -days 30 -extfile " + d + "/ext.cnf -extensions ee -set_serial 7");
    // The decoder reads the DER form; the PEM form stays for the openssl commands that print the
    // expected text.
    for (const char* n : {"ca", "ee"})
      Shell("openssl x509 -in " + d + "/" + n + ".pem -outform DER -out " + d + "/" + n + ".der");
  }
  static void TearDownTestSuite() {
    // Setting ASNFORMS_KEEP in the environment leaves the generated files in place for a look
    // after a failure.
    if (s_folder && getenv("ASNFORMS_KEEP")) s_folder->Keep();
    delete s_folder;
    s_folder = nullptr;
  }

  void SetUp() override {
    // A fatal assertion inside Load would only leave Load itself; this wrapper ends SetUp as well,
    // before the interface is fetched.
    ASSERT_NO_FATAL_FAILURE(m_asnforms.Load());
    m_lib = m_asnforms.Interface();
  }
  void TearDown() override {
    m_asnforms.Unload();
    m_lib = nullptr;
  }

  // Returns a decoded certificate that the caller must Release, and leaves the file's bytes in
  // `der`. EXPECT is used because ASSERT needs a function returning void.
  IPKICertificate2* Load(const std::string& name, Bytes& der) {
    der = ReadFile(s_dir + "/" + name + ".der");
    EXPECT_FALSE(der.empty()) << name;
    IPKICertificate2* c = nullptr;
    EXPECT_EQ(m_lib->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE2, (void**)&c), 0u);
    // The blob points into the caller's `der` rather than holding a copy.
    PKIBlob in = {der.size(), der.data()};
    EXPECT_EQ(c->Decode(&in), 0u) << name;
    return c;
  }
  std::string Text(const std::string& name) {
    return Shell("openssl x509 -in " + s_dir + "/" + name +
               ".pem -noout -text -nameopt esc_2253,utf8,sep_comma_plus_space,sname");
  }
  // Adapts the getters that fill a wide buffer. `chars` goes in as the capacity and comes back as
  // the length, so the string is cut by count and not by a terminator. A nonzero result becomes
  // "<error>", which then fails the comparison.
  template <class F>
  std::string Wide(F get) {
    WCHAR buf[1024];
    DWORD chars = 1024;
    if (get(buf, &chars) != 0) return "<error>";
    return Utf8(std::wstring(buf, chars));
  }

  static ovtest::OpenSSLFolder* s_folder;
  static std::string s_dir;
  ovtest::AsnformsLoader m_asnforms;
  IPKIFormatsLibrary* m_lib = nullptr;
};
ovtest::OpenSSLFolder* OpensslCertificates::s_folder = nullptr;
std::string OpensslCertificates::s_dir;

// The signature of a certificate covers its exact DER bytes, so an encoding that differs at all
// could no longer be verified.
TEST_F(OpensslCertificates, ReencodingIsByteIdentical) {
  for (const char* name : {"ca", "ee"}) {
    Bytes der;
    IPKICertificate2* c = Load(name, der);
    PKIBlob out = {0, nullptr};
    ASSERT_EQ(c->Encode(&out), 0u);
    EXPECT_EQ(Bytes(out.data, out.data + out.length), der) << name;
    // The library allocated the output blob, so it goes back through the library's own FreeBlob.
    m_lib->FreeBlob(&out);
    c->Release();
  }
}

TEST_F(OpensslCertificates, FieldsMatchOpenssl) {
  Bytes der;
  IPKICertificate2* c = Load("ee", der);
  std::string text = Text("ee");
  // Takes the rest of the line after the label: "Subject: " is 9 characters long and "Issuer: "
  // below is 8.
  EXPECT_EQ(Wide([&](LPWSTR b, DWORD* n) { return c->GetSubjectName(b, n); }),
            Trim(text.substr(text.find("Subject: ") + 9, text.find('\n', text.find("Subject: ")) - text.find("Subject: ") - 9)));
  EXPECT_EQ(Wide([&](LPWSTR b, DWORD* n) { return c->GetIssuerName(b, n); }),
            Trim(text.substr(text.find("Issuer: ") + 8, text.find('\n', text.find("Issuer: ")) - text.find("Issuer: ") - 8)));
  BYTE serial[20];
  ASSERT_EQ(c->GetSerialNumber(serial), 0u);
  // The serial is big-endian and right-aligned in 20 bytes, so the value 7 sits in the last one.
  EXPECT_EQ(serial[19], 7);
  DWORD kind = 0;
  ASSERT_EQ(c->GetPublicKeyKind(&kind), 0u);
  EXPECT_EQ(kind, (DWORD)PKI_KEY_ECDSA);
  ASSERT_EQ(c->GetSignatureKind(&kind), 0u);
  EXPECT_EQ(kind, (DWORD)PKI_KEY_RSA);

  IPKIKeyUsage* ku = nullptr;
  ULONGLONG bits = 0;
  ASSERT_EQ(c->GetKeyUsage(&ku), 0u);
  ku->GetBits(&bits);
  ku->Release();
  EXPECT_EQ(After(text, "X509v3 Key Usage"), "Digital Signature, Non Repudiation, Key Agreement");
  // Bit numbers follow the KeyUsage order: digitalSignature is 0, nonRepudiation 1 and
  // keyAgreement 4, so 1 + 2 + 16 = 0x13.
  EXPECT_EQ(bits, 0x13u);

  IPKIOidList* eku = nullptr;
  ASSERT_EQ(c->GetExtKeyUsage(&eku), 0u);
  DWORD count = 0;
  eku->GetCount(&count);
  ASSERT_EQ(count, 3u);
  char oid[128];
  // Entries keep the order of the certificate: index 2 is the private OID that ends the config
  // line, and index 0 is time stamping.
  eku->GetEntry(2, oid, sizeof oid);
  EXPECT_STREQ(oid, "1.3.6.1.4.1.19398.1.1.8.1");
  eku->GetEntry(0, oid, sizeof oid);
  EXPECT_STREQ(oid, "1.3.6.1.5.5.7.3.8");
  eku->Release();
  EXPECT_EQ(After(text, "X509v3 Extended Key Usage"), "Time Stamping, OCSP Signing, 1.3.6.1.4.1.19398.1.1.8.1");

  IPKIGeneralNames* crl = nullptr;
  ASSERT_EQ(c->GetCRLDistributionPoints(&crl), 0u);
  crl->GetCount(&count);
  ASSERT_EQ(count, 3u);
  DWORD nameKind = 0;
  // Starting 40 characters before the only https address makes After find the "Full Name:" heading
  // of the third point instead of the first. The substr(4) then removes "URI:".
  EXPECT_EQ(Wide([&](LPWSTR b, DWORD* n) { return crl->GetEntry(2, &nameKind, b, n); }),
            After(text.substr(text.find("https://") - 40), "Full Name:").substr(4));
  EXPECT_EQ(nameKind, (DWORD)PKI_NAME_URI);
  crl->Release();

  IPKIGeneralNames* san = nullptr;
  ASSERT_EQ(c->GetSubjectAltNames(&san), 0u);
  std::string joined;
  san->GetCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    std::string v = Wide([&](LPWSTR b, DWORD* n) { return san->GetEntry(i, &nameKind, b, n); });
    // Indexed by the name kind, to rebuild the labels openssl prints: 1 is email, 2 DNS, 3 URI, 6
    // the UPN and 7 an IP address. Kinds from 8 up fall back to the empty label, so the index
    // stays inside the array.
    const char* prefix[] = {"", "email:", "DNS:", "URI:", "", "", "othername: UPN::", "IP Address:"};
    joined += (i ? ", " : "") + std::string(prefix[nameKind < 8 ? nameKind : 0]) + v;
  }
  san->Release();
  EXPECT_EQ(joined, After(text, "X509v3 Subject Alternative Name"));

  IPKIKeyIdentifier* id = nullptr;
  BYTE value[32];
  ASSERT_EQ(c->GetSubjectKeyIdentifier(&id), 0u);
  id->GetValue(value);
  id->Release();
  // Identifiers made with `hash` are SHA-1 values, so 20 of the 32 bytes are compared.
  EXPECT_EQ(HexColons(value, 20, true), After(text, "X509v3 Subject Key Identifier"));
  ASSERT_EQ(c->GetAuthorityKeyIdentifier(&id), 0u);
  id->GetValue(value);
  id->Release();
  Bytes caDer;
  IPKICertificate2* ca = Load("ca", caDer);
  std::string caText = Text("ca");
  // The authority identifier of the end certificate must equal the subject identifier of the CA
  // that signed it.
  EXPECT_EQ(HexColons(value, 20, true), After(caText, "X509v3 Subject Key Identifier"));
  BYTE caSerial[20];
  ca->GetSerialNumber(caSerial);
  // The 11-byte serial ends at byte 20, so it starts at 20 - 9 - 2 = 9 and the zero bytes in front
  // are skipped.
  EXPECT_EQ(HexColons(caSerial + 9, 11, false), After(caText, "Serial Number:"));
  IPKIBasicConstraints* bc = nullptr;
  ASSERT_EQ(ca->GetBasicConstraints(&bc), 0u);
  BOOL isCA = FALSE;
  DWORD path = 0;
  bc->GetCA(&isCA);
  bc->GetPathLength(&path);
  bc->Release();
  EXPECT_TRUE(isCA);
  EXPECT_EQ(path, 3u);
  EXPECT_EQ(After(caText, "X509v3 Basic Constraints"), "CA:TRUE, pathlen:3");
  ca->Release();

  IPKIAccessList* aia = nullptr;
  ASSERT_EQ(c->GetAuthorityInfoAccess(&aia), 0u);
  char method[128];
  WCHAR loc[256];
  DWORD chars = 256;
  ASSERT_EQ(aia->GetEntry(0, method, sizeof method, loc, &chars), 0u);
  EXPECT_STREQ(method, "1.3.6.1.5.5.7.48.1");
  EXPECT_EQ("OCSP - URI:" + Utf8(std::wstring(loc, chars)), After(text, "Authority Information Access"));
  aia->Release();

  SYSTEMTIME from, to;
  IPKIPeriod* period = nullptr;
  ASSERT_EQ(c->GetPrivateKeyUsagePeriod(&period), 0u);
  period->GetPeriod(&from, &to);
  period->Release();
  EXPECT_EQ(from.wYear, 2024);
  EXPECT_EQ(to.wYear, 2026);
  ASSERT_EQ(c->GetValidity(&from, &to), 0u);
  // The ISO form prints the date as plain numbers, so the SYSTEMTIME fields can be formatted to
  // match without month names or a time zone conversion.
  std::string dates = Shell("openssl x509 -in " + s_dir + "/ee.pem -noout -startdate -dateopt iso_8601");
  char expect[64];
  snprintf(expect, sizeof expect, "notBefore=%04d-%02d-%02d %02d:%02d:%02dZ", from.wYear, from.wMonth, from.wDay,
           from.wHour, from.wMinute, from.wSecond);
  EXPECT_EQ(Trim(dates), expect);

  IPKIQCStatements* qc = nullptr;
  ASSERT_EQ(c->GetQCStatements(&qc), 0u);
  BOOL compliant = FALSE, limit = FALSE;
  LONGLONG amount = 0, exponent = 0;
  qc->GetCompliance(&compliant);
  qc->GetLimitPresent(&limit);
  WCHAR cur[8];
  // `chars` still holds the length of the access location read earlier, so it is set again to the
  // capacity of `cur`.
  chars = 8;
  qc->GetLimit(cur, &chars, &amount, &exponent);
  qc->Release();
  EXPECT_TRUE(compliant && limit);
  EXPECT_EQ(amount, 5);
  EXPECT_EQ(exponent, 3);

  BYTE point[PKI_ECDSA_KEY_MAX];
  WORD length = 0;
  BYTE domain[540];
  ASSERT_EQ(c->GetECDSAPublicKey(point, &length, domain), 0u);
  uint32_t tag = 0, hashBits = 0;
  // The domain record is 540 bytes, with the tag in the first four and the hash size in the last
  // four, at 536. memcpy reads them without asking for alignment.
  memcpy(&tag, domain, 4);
  memcpy(&hashBits, domain + 536, 4);
  EXPECT_EQ(tag, 0x10000u + 256);  // P-256
  EXPECT_EQ(hashBits, 256u);
  std::string pub = Shell("openssl x509 -in " + s_dir + "/ee.pem -noout -pubkey | openssl ec -pubin -text -noout");
  std::string hex;
  // The scan begins at the line after "pub:", since the b in that word is itself a hex digit, and
  // stops at "ASN1" for the same reason: A and 1 would be taken for key bytes.
  size_t at = pub.find("pub:");
  for (size_t i = pub.find('\n', at); i < pub.size() && pub.compare(i, 4, "ASN1") != 0; ++i)
    if (isxdigit((unsigned char)pub[i])) hex += pub[i];
  std::string mine;
  char b[3];
  for (WORD i = 0; i < length; ++i) snprintf(b, sizeof b, "%02x", point[i]), mine += b;
  EXPECT_EQ(hex, mine);
  c->Release();
}

// Each row spoils a good certificate in one way, apart from the empty one. Decode must refuse it,
// and the object must then hold no certificate that a getter could read.
TEST_F(OpensslCertificates, MalformedIsRejected) {
  Bytes der = ReadFile(s_dir + "/ee.der");
  ASSERT_GT(der.size(), 100u);
  struct Row {
    const char* name;
    Bytes bytes;
  };
  Bytes trailing = der;
  trailing.push_back(0);
  Bytes truncated(der.begin(), der.end() - 1);
  Bytes wrongTag = der;
  // Turns the outer SEQUENCE tag 0x30 into 0x31, the tag of a SET.
  wrongTag[0] = 0x31;
  Bytes overlong = der;  // outer length in one octet more than needed
  // Replaces the three length bytes 82 hh ll with 83 00 hh ll. For a file of 1000 bytes the
  // content is 996, or 0x03E4, so the new length reads 83 00 03 E4. The value is the same, but DER
  // demands the shortest form.
  overlong.erase(overlong.begin() + 1, overlong.begin() + 4);
  uint8_t h[] = {0x83, 0x00, (uint8_t)(((der.size() - 4) >> 8) & 0xFF), (uint8_t)((der.size() - 4) & 0xFF)};
  overlong.insert(overlong.begin() + 1, h, h + 4);
  Bytes innerLength = der;
  // After the four-byte outer header, byte 4 is the inner tag and byte 5 starts its length. 0x82
  // becomes 0x83, so a third byte is read into the length and it runs far past the end.
  innerLength[5] ^= 0x01;  // the TBS length no longer fits
  Row rows[] = {{"trailing byte", trailing}, {"truncated", truncated}, {"wrong tag", wrongTag},
                {"overlong length", overlong}, {"inner length", innerLength}, {"empty", {}}};
  for (auto& r : rows) {
    IPKICertificate* c = nullptr;
    ASSERT_EQ(m_lib->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE, (void**)&c), 0u);
    PKIBlob in = {r.bytes.size(), r.bytes.empty() ? nullptr : r.bytes.data()};
    EXPECT_NE(c->Decode(&in), 0u) << r.name;
    BYTE serial[20];
    EXPECT_NE(c->GetSerialNumber(serial), 0u) << r.name;
    c->Release();
  }
}

}  // namespace
