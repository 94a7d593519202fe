// National subject codes and the user principal name of certificate requests
// made by `openssl req`, read through SPKIFormats over the real asnforms.

#include <gtest/gtest.h>

#include <string>

#include "OpenSSLFolder.h"
#include "VectorFile.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "frame/FrameText.h"

namespace {

using spkitest::Bytes;

// The tests both write attributes under these OIDs and ask for codes by them. The configuration in
// SetUp repeats the kNBU and kEDRPOU values as text, so a change here has to be made there too.
const char kEDRPOU[] = "1.2.804.2.1.1.1.11.1.4.2.1";
const char kDRFO[] = "1.2.804.2.1.1.1.11.1.4.1.1";
const char kNBU[] = "1.2.804.2.1.1.1.11.1.4.3.1";
const char kUNZR[] = "1.2.804.2.1.1.1.11.1.4.11.1";

class RequestCodes : public spkitest::FormatsFixture {
 protected:
  // gtest builds a new fixture object for each test, so each test has its own folder, key and file
  // counter, and nothing made by one test can reach another.
  void SetUp() override {
    spkitest::FormatsFixture::SetUp();
    ASSERT_TRUE(m_dir.Run("openssl ecparam -genkey -name prime256v1 -noout -out key.pem"));
    // openssl names an attribute in -subj only by a name its config gives.
    const std::string config =
        "oid_section = oids\n[oids]\nnbuCode = 1.2.804.2.1.1.1.11.1.4.3.1\n"
        "edrpouCode = 1.2.804.2.1.1.1.11.1.4.2.1\n[req]\ndistinguished_name = dn\n[dn]\n";
    m_dir.Write("oids.cnf", Bytes(config.begin(), config.end()));
  }
  // A request openssl signed for the subject (UTF-8) with the extra
  // `-addext` arguments, decoded.
  PKIRef<IPKICertificateRequest> Make(const std::string& subject, const std::string& addext) {
    // The reference is returned empty when a step fails, so callers assert on it first. The
    // subject is put between single quotes here, whereas addext goes into the command as it is and
    // has to bring its own quoting.
    PKIRef<IPKICertificateRequest> request;
    std::string file = "r" + std::to_string(++m_count) + ".der";
    if (!m_dir.Run("openssl req -new -utf8 -config oids.cnf -key key.pem -outform DER -out " + file + " -subj '" + subject + "' " +
                   addext))
      return request;
    Bytes der = m_dir.Read(file);
    Blob blob = {der.size(), der.data()};
    // The order of the || matters: Decode is reached only when the object was created. If decoding
    // fails the half-made object is dropped, so callers never get a request without content.
    if (m_pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST, request.outVoid()) !=
            0 ||
        request->Decode(&blob) != 0)
      request.Reset();
    return request;
  }
  static std::string DirectoryAttributes(std::initializer_list<std::pair<const char*, const char*>> values) {
    using namespace spkitest;
    Bytes all;
    for (const auto& v : values) {
      Bytes a = Seq({Oid(v.first), Tlv(0x31, Printable(v.second))});
      all.insert(all.end(), a.begin(), a.end());
    }
    return "-addext '2.5.29.9=DER:" + ovtest::ToHex(Tlv(0x30, all)) + "'";
  }
  ovtest::OpenSSLFolder m_dir;
  int m_count = 0;
};

TEST_F(RequestCodes, DirectoryAttributesThenTheName) {
  // The length rule shows in the nbu column: the seven characters 1234567 give no code, while the
  // six of 654321 do. In the name a code follows a prefix that ends at the first hyphen, so
  // IDNUA-20000101-01234 gives 20000101-01234, its second hyphen kept.
  struct Row {
    const char* subject;
    std::string addext;
    const char* edrpou;
    const char* drfo;
    const char* nbu;
    const char* unzr;
  } rows[] = {
      // Directory attributes; a value longer than its attribute allows is no code.
      {"/C=UA/CN=Особа", DirectoryAttributes({{kEDRPOU, "12345678"}, {kDRFO, "1234567890"}, {kNBU, "1234567"}}),
       "12345678", "1234567890", "", ""},
      // The name's semantics identifier overwrites the directory attribute.
      {"/C=UA/CN=Особа/serialNumber=TINUA-2222222222", DirectoryAttributes({{kDRFO, "1111111111"}}), "",
       "2222222222", "", ""},
      // No directory attributes: the codes under their own OIDs in the name.
      {"/C=UA/CN=Особа/nbuCode=654321/edrpouCode=87654321", "", "87654321", "",
       "654321", ""},
      {"/C=UA/O=ТОВ/organizationIdentifier=NTRUA-12345678/serialNumber=IDNUA-20000101-01234", "", "12345678", "",
       "", "20000101-01234"},
      {"/C=UA/CN=Особа", "", "", "", "", ""},
  };
  for (const auto& r : rows) {
    PKIRef<IPKICertificateRequest> request = Make(r.subject, r.addext);
    ASSERT_TRUE(request) << r.subject;
    // Each output starts as "x", so an expected empty text proves that the output was cleared and
    // not just left alone.
    char edrpou[64] = "x", drfo[64] = "x", nbu[64] = "x", unzr[64] = "x", other[64] = "x";
    LPCSTR oids[] = {kEDRPOU, kDRFO, kNBU, kUNZR, "1.2.3.4"};
    LPSTR outs[] = {edrpou, drfo, nbu, unzr, other};
    ASSERT_TRUE(m_pFormats->GetRequestSubjectCodes(request.get(), 5, oids, outs)) << r.subject;
    EXPECT_STREQ(edrpou, r.edrpou) << r.subject;
    EXPECT_STREQ(drfo, r.drfo) << r.subject;
    EXPECT_STREQ(nbu, r.nbu) << r.subject;
    EXPECT_STREQ(unzr, r.unzr) << r.subject;
    EXPECT_STREQ(other, "") << r.subject;
  }
}

// Goes to the attributes object directly, so unlike GetRequestSubjectCodes it cannot draw a code
// from the subject name.
TEST_F(RequestCodes, DirectoryAttributeTextsOfTheRequest) {
  PKIRef<IPKICertificateRequest> request =
      Make("/CN=Особа", DirectoryAttributes({{kEDRPOU, "12345678"}, {kUNZR, "20000101-01234"}}));
  ASSERT_TRUE(request);
  PKIRef<IPKIDirectoryAttributes> attributes;
  ASSERT_EQ(request->GetSubjectDirectoryAttributes(attributes.out()), 0u);
  char edrpou[64] = "x", unzr[64] = "x", drfo[64] = "x";
  LPCSTR oids[] = {kEDRPOU, kUNZR, kDRFO};
  LPSTR outs[] = {edrpou, unzr, drfo};
  ASSERT_TRUE(m_pFormats->GetDirectoryAttributeTexts(attributes.get(), 3, oids, outs));
  EXPECT_STREQ(edrpou, "12345678");
  EXPECT_STREQ(unzr, "20000101-01234");
  // The request has no such attribute: its output is cleared and the call still succeeds, while a
  // null attributes object fails it.
  EXPECT_STREQ(drfo, "");
  EXPECT_FALSE(m_pFormats->GetDirectoryAttributeTexts(nullptr, 3, oids, outs));
}

// A request without alternative names, or with other kinds of names only, succeeds with an empty
// text. When there are two principal names, the last one is expected.
TEST_F(RequestCodes, UserPrincipalName) {
  // openssl writes an other name as its OID, a semicolon and a typed value, so the address is
  // appended directly after "UTF8:".
  const std::string upn = "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:";
  struct Row {
    std::string addext;
    const char* upn;
  } rows[] = {
      {"", ""},
      {"-addext 'subjectAltName=email:a@example.com,DNS:example.com'", ""},
      {"-addext 'subjectAltName=email:a@example.com," + upn + "first@corp.example," + upn +
           "last@corp.example'",
       "last@corp.example"},
  };
  for (const auto& r : rows) {
    PKIRef<IPKICertificateRequest> request = Make("/CN=Особа", r.addext);
    ASSERT_TRUE(request) << r.addext;
    char text[256] = "x";
    ASSERT_TRUE(m_pFormats->GetRequestUPN(request.get(), text)) << r.addext;
    EXPECT_STREQ(text, r.upn) << r.addext;
    // The output is optional: a null pointer must not fail the call.
    EXPECT_TRUE(m_pFormats->GetRequestUPN(request.get(), nullptr));
  }
}

}  // namespace

namespace {

// The SubjectPublicKeyInfo of openssl's certificates and requests, and its
// key identifiers against the subjectKeyIdentifier openssl writes.
class PublicKeyInfos : public spkitest::FormatsFixture {
 protected:
  ovtest::OpenSSLFolder m_dir;
};

TEST_F(PublicKeyInfos, OfCertificatesAndRequestsAsOpenSSLHasThem) {
  // The text is pasted after -newkey, so the elliptic curve entry brings its own -pkeyopt along.
  for (const std::string kind : {"rsa:2048", "ec -pkeyopt ec_paramgen_curve:P-256"}) {
    // One key gives the certificate, the request, the exported public key and the identifier, so
    // all of them can be compared. The last command is a pipeline whose status is that of tr; a
    // failure of openssl inside it shows up in the size check of the identifier below.
    ASSERT_TRUE(m_dir.Run("openssl req -x509 -newkey " + kind + " -nodes -keyout k.pem -subj /CN=K -days 2 "
                          "-outform DER -out c.der && openssl req -new -key k.pem -subj /CN=K -outform DER -out r.der"
                          " && openssl pkey -in k.pem -pubout -outform DER -out spki.der && openssl x509 -inform DER"
                          " -in c.der -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\\n' > ski.hex"));
    Bytes cert = m_dir.Read("c.der"), req = m_dir.Read("r.der"), spki = m_dir.Read("spki.der");
    IPKICertificate* c = Decode(cert);
    ASSERT_NE(c, nullptr) << kind;
    PKIRef<IPKICertificateRequest> request;
    Blob reqBlob = {req.size(), req.data()};
    ASSERT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST,
                                         request.outVoid()),
              0u);
    ASSERT_EQ(request->Decode(&reqBlob), 0u);

    Blob fromCert = {0, nullptr}, fromRequest = {0, nullptr};
    ASSERT_TRUE(m_pFormats->GetCertSubjectPublicKeyInfo(c, &fromCert)) << kind;
    ASSERT_TRUE(m_pFormats->GetCertRequestSubjectPublicKeyInfo(request.get(), &fromRequest)) << kind;
    // The bytes must equal openssl's export exactly, algorithm identifier and outer SEQUENCE
    // included, not only the key bits.
    EXPECT_EQ(Bytes(fromCert.data, fromCert.data + fromCert.length), spki) << kind;
    EXPECT_EQ(Bytes(fromRequest.data, fromRequest.data + fromRequest.length), spki) << kind;

    Bytes skiHex = m_dir.Read("ski.hex");
    Bytes ski = ovtest::FromHex(std::string(skiHex.begin(), skiHex.end()));
    ASSERT_EQ(ski.size(), 20u) << kind;
    BYTE id1[32], id2[32];
    ASSERT_TRUE(m_pFormats->GetSubjectPublicKeyInfoID(&fromCert, 1, id1));
    EXPECT_EQ(Bytes(id1, id1 + 20), ski) << kind;
    // The identifier buffer has 32 bytes. Method 1 fills 20 of them and the other 12 must be
    // zeroed, so a caller may compare or store the whole buffer.
    EXPECT_EQ(Bytes(id1 + 20, id1 + 32), Bytes(12, 0));
    // RFC 5280's second method: 0100 and the last 60 bits of the same hash.
    ASSERT_TRUE(m_pFormats->GetSubjectPublicKeyInfoID(&fromRequest, 2, id2));
    // Bytes 12 to 19 are the last 64 bits of the hash. Replacing the top four bits with 0100
    // leaves 60 of them: a first byte of 0xB7 becomes 0x40 | 0x07 = 0x47.
    Bytes method2(ski.begin() + 12, ski.end());
    method2[0] = (uint8_t)(0x40 | (method2[0] & 0x0F));
    EXPECT_EQ(Bytes(id2, id2 + 8), method2) << kind;
    EXPECT_EQ(Bytes(id2 + 8, id2 + 32), Bytes(24, 0));
    // Methods 1 and 2 are used above; another number is refused.
    EXPECT_FALSE(m_pFormats->GetSubjectPublicKeyInfoID(&fromCert, 3, id1));
    m_pFormats->FreeBlob(&fromCert);
    m_pFormats->FreeBlob(&fromRequest);
  }
}

TEST_F(PublicKeyInfos, MalformedOrMissingKeysFail) {
  ASSERT_TRUE(m_dir.Run("openssl ecparam -genkey -name prime256v1 -noout -out k.pem && openssl pkey -in k.pem "
                        "-pubout -outform DER -out spki.der"));
  Bytes spki = m_dir.Read("spki.der");
  // One extra byte after the end, one byte missing, and a well-formed SEQUENCE holding just an
  // integer: the whole input must be one key structure, with nothing before or after it.
  Bytes trailing = spki;
  trailing.push_back(0);
  Bytes truncated(spki.begin(), spki.end() - 1);
  Bytes notAKey = spkitest::Seq({spkitest::Int(1)});
  BYTE id[32];
  for (Bytes* b : {&trailing, &truncated, &notAKey}) {
    Blob blob = {b->size(), b->data()};
    EXPECT_FALSE(m_pFormats->GetSubjectPublicKeyInfoID(&blob, 1, id)) << b->size();
  }
  EXPECT_FALSE(m_pFormats->GetSubjectPublicKeyInfoID(nullptr, 1, id));

  // A request that holds nothing yet has no key to give.
  PKIRef<IPKICertificateRequest> empty;
  ASSERT_EQ(m_pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST, empty.outVoid()),
            0u);
  Blob out = {0, nullptr};
  EXPECT_FALSE(m_pFormats->GetCertRequestSubjectPublicKeyInfo(empty.get(), &out));
  EXPECT_FALSE(m_pFormats->GetCertSubjectPublicKeyInfo(nullptr, &out));
}

}  // namespace

namespace {

class TimeStampForward : public spkitest::FormatsFixture {
 protected:
  ovtest::OpenSSLFolder m_dir;
};

// The forwarding operation makes a request openssl reads with the imprint.
TEST_F(TimeStampForward, RequestReadsBackInOpenSSL) {
  BYTE hash[32];
  // The bytes run from A0 to BF without repeating, so a wrong order or a cut would show in the
  // dump.
  for (int i = 0; i < 32; ++i) hash[i] = (BYTE)(0xA0 + i);
  Blob request = {0, nullptr};
  ASSERT_TRUE(m_pFormats->CreateTimeStampRequestForward(256, hash, &request));
  m_dir.Write("q.tsq", Bytes(request.data, request.data + request.length));
  // The bytes were copied into the file just above, so the blob can be released before openssl
  // reads them.
  m_pFormats->FreeBlob(&request);
  ASSERT_TRUE(m_dir.Run("openssl ts -query -in q.tsq -text > q.txt"));
  Bytes text = m_dir.Read("q.txt");
  std::string shown(text.begin(), text.end());
  EXPECT_NE(shown.find("sha256"), std::string::npos) << shown;
  // The dump shows sixteen bytes a row with a hyphen after the eighth, so this text is the first
  // half of the imprint.
  EXPECT_NE(shown.find("a0 a1 a2 a3 a4 a5 a6 a7-a8 a9 aa ab ac ad ae af"), std::string::npos) << shown;
  // The first argument is the hash size in bits; 256 works above and 100 is refused.
  EXPECT_FALSE(m_pFormats->CreateTimeStampRequestForward(100, hash, &request));
}

}  // namespace
