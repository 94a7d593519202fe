// CAdES validation data through SPKIFormats over a three-certificate chain
// and OCSP responses made by `openssl ocsp`: certificate references whose
// hashes, issuers and serials are those openssl sees, revocation references
// that match their responses and no other, and the values read back whole.

#include <cstring>
#include <ctime>

#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

const char* const kChain[] = {"root", "inter", "leaf"};

class ValidationOpenSSL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new spkisigning::OpenSSLFolder;
    auto ca = [](const std::string& name, const std::string& issuer) {
      return "openssl req -new -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
             ".csr -subj '/C=UA/CN=" + name + "' && openssl x509 -req -in " + name + ".csr -CA " + issuer +
             ".pem -CAkey " + issuer + ".key -set_serial 0x" + std::to_string(name.size()) +
             "1F -days 30 -out " + name + ".pem -extfile <(printf 'keyUsage=critical,keyCertSign,cRLSign,digitalSignature\\n"
             "basicConstraints=critical,CA:true') && openssl x509 -in " + name + ".pem -outform DER -out " + name +
             ".der";
    };
    // Each certificate's status from its issuer, as the issuer signs it.
    auto ocsp = [](const std::string& name, const std::string& issuer) {
      return "openssl ocsp -issuer " + issuer + ".pem -cert " + name + ".pem -no_nonce -reqout " + name +
             ".req && openssl ocsp -index index.txt -CA " + issuer + ".pem -rsigner " + issuer + ".pem -rkey " +
             issuer + ".key -reqin " + name + ".req -respout " + name +
             ".ocsp -ndays 1 && openssl asn1parse -inform DER -in " + name +
             ".ocsp -strparse $(openssl asn1parse -inform DER -in " + name +
             ".ocsp | grep 'OCTET STRING' | head -1 | cut -d: -f1 | tr -d ' ') -noout -out " + name + ".basic";
    };
    s_ready = s_dir->Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30"
                         " -subj '/C=UA/CN=root' -addext 'keyUsage=critical,keyCertSign,cRLSign,digitalSignature'"
                         " && openssl x509 -in root.pem -outform DER -out root.der && : > index.txt") &&
              s_dir->Run(ca("inter", "root")) && s_dir->Run(ca("leaf", "inter")) &&
              s_dir->Run(ocsp("inter", "root")) && s_dir->Run(ocsp("leaf", "inter"));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_ready) << "openssl could not make the chain and its responses";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  Bytes Hex(const std::string& cmd) {
    std::string out = ovtest::Shell("cd '" + s_dir->Dir() + "' && " + cmd);
    Bytes b;
    for (size_t i = 0; i + 1 < out.size() && isxdigit((unsigned char)out[i]); i += 2)
      b.push_back((uint8_t)std::stoi(out.substr(i, 2), nullptr, 16));
    return b;
  }

  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
};
spkisigning::OpenSSLFolder* ValidationOpenSSL::s_dir = nullptr;
bool ValidationOpenSSL::s_ready = false;

TEST_F(ValidationOpenSSL, ChainGetsThreeCertificateReferencesAndValues) {
  PKIRef<IPKICertificateRefs> refs;
  PKIRef<IPKICertificateValues> values;
  ASSERT_TRUE(F()->CreateCertificateRefs(refs.out()));
  ASSERT_TRUE(F()->CreateCertificateValues(values.out()));
  for (const char* name : kChain) {
    Bytes der = s_dir->Read(std::string(name) + ".der");
    Blob b = AsBlob(der);
    ASSERT_TRUE(F()->AddCertificateToCertificateRefs(refs.get(), &b)) << name;
    ASSERT_TRUE(F()->AddCertificateToCertificateValues(values.get(), &b)) << name;
  }
  DWORD count = 0;
  ASSERT_EQ(refs->GetCount(&count), 0u);
  ASSERT_EQ(count, 3u);
  for (DWORD i = 0; i < 3; ++i) {
    const std::string name = kChain[i];
    SCOPED_TRACE(name);
    DWORD code = 0, length = 0;
    BYTE hash[64];
    ASSERT_TRUE(F()->GetCertificateRefHash(refs.get(), i, &code, &length, hash));
    EXPECT_EQ(code, 2u);  // RSA certificates: SHA-1
    ASSERT_EQ(length, 20u);
    EXPECT_EQ(Bytes(hash, hash + 20), Hex("openssl dgst -sha1 -r " + name + ".der"));
    WCHAR issuer[256];
    DWORD chars = 256;
    BOOL with = FALSE;
    BYTE serial[20];
    length = sizeof hash;
    ASSERT_EQ(refs->GetEntry(i, &code, hash, &length, issuer, &chars, &with, serial), 0u);
    EXPECT_TRUE(with);
    std::wstring text(issuer, chars);
    EXPECT_NE(text.find(i == 2 ? L"inter" : L"root"), std::wstring::npos);
    Bytes expectSerial = Hex("openssl x509 -in " + name + ".pem -noout -serial | cut -d= -f2");
    EXPECT_EQ(Bytes(serial + 20 - expectSerial.size(), serial + 20), expectSerial);

    IPKICertificate* cert = m_env.Certificate(s_dir->Read(name + ".der"));
    ASSERT_NE(cert, nullptr);
    ASSERT_TRUE(F()->GetCertificateRefHash(refs.get(), i, &code, &length, hash));
    EXPECT_TRUE(F()->CheckCertificateRefHash(cert, code, length, hash));
    EXPECT_TRUE(F()->CheckCertificateRefHash(cert, 4, 32, Hex("openssl dgst -sha256 -r " + name + ".der").data()));
    hash[0] ^= 1;
    EXPECT_FALSE(F()->CheckCertificateRefHash(cert, code, length, hash));
    cert->Release();

    PKIRef<IPKICertificate> value;
    ASSERT_EQ(values->GetCertificate(i, value.out()), 0u);
    Blob back = {0, nullptr};
    ASSERT_EQ(value->Encode(&back), 0u);
    EXPECT_EQ(m_env.Take(back), s_dir->Read(name + ".der"));
  }
  // The attribute value encodes and reads back; openssl parses it.
  Blob encoded = {0, nullptr};
  ASSERT_EQ(refs->Encode(&encoded), 0u);
  Bytes der = m_env.Take(encoded);
  s_dir->Write("refs.der", der);
  EXPECT_TRUE(s_dir->Run("openssl asn1parse -inform DER -in refs.der"));
  PKIRef<IPKICertificateRefs> again;
  ASSERT_TRUE(F()->CreateCertificateRefs(again.out()));
  Blob in = AsBlob(der);
  ASSERT_EQ(again->Decode(&in), 0u);
  ASSERT_EQ(again->GetCount(&count), 0u);
  EXPECT_EQ(count, 3u);
}

TEST_F(ValidationOpenSSL, RevocationReferencesMatchTheirResponsesOnly) {
  PKIRef<IPKIRevocationRefs> refs;
  PKIRef<IPKIRevocationValues> values;
  ASSERT_TRUE(F()->CreateRevocationRefs(refs.out()));
  ASSERT_TRUE(F()->CreateRevocationValues(values.out()));
  // The root has no response: its entry stays empty.
  ASSERT_TRUE(F()->AddOCSPResponseToRevocationRefs(refs.get(), nullptr));
  Bytes responses[2] = {s_dir->Read("inter.ocsp"), s_dir->Read("leaf.ocsp")};
  for (const Bytes& r : responses) {
    Blob b = AsBlob(r);
    ASSERT_TRUE(F()->AddOCSPResponseToRevocationRefs(refs.get(), &b));
    ASSERT_TRUE(F()->AddOCSPResponseToRevocationValues(values.get(), &b));
  }
  DWORD count = 0;
  ASSERT_EQ(refs->GetCount(&count), 0u);
  ASSERT_EQ(count, 3u);
  PKIRef<IPKIOCSPResponseRef> none;
  EXPECT_EQ(refs->GetEntry(0, none.out()), (DWORD)PKI_E_ABSENT);
  for (DWORD i = 1; i < 3; ++i) {
    const std::string name = kChain[i];
    SCOPED_TRACE(name);
    PKIRef<IPKIOCSPResponseRef> ref;
    ASSERT_EQ(refs->GetEntry(i, ref.out()), 0u);
    DWORD code = 0, length = 0;
    BYTE hash[64];
    ASSERT_TRUE(F()->GetOCSPResponseRefHash(ref.get(), &code, &length, hash));
    EXPECT_EQ(code, 2u);
    ASSERT_EQ(length, 20u);
    EXPECT_EQ(Bytes(hash, hash + 20), Hex("openssl dgst -sha1 -r " + name + ".basic"));
    Blob own = AsBlob(responses[i - 1]), other = AsBlob(responses[2 - i]);
    EXPECT_TRUE(F()->CheckOCSPResponseRefHash(&own, code, length, hash));
    EXPECT_FALSE(F()->CheckOCSPResponseRefHash(&other, code, length, hash));
    // The responder is the issuer by name; produced-at as openssl prints it.
    DWORD kind = 0, chars = 256;
    WCHAR responder[256];
    ASSERT_EQ(ref->GetResponder(&kind, responder, &chars, nullptr, nullptr), 0u);
    EXPECT_EQ(kind, 1u);
    EXPECT_NE(std::wstring(responder, chars).find(i == 1 ? L"root" : L"inter"), std::wstring::npos);
    SYSTEMTIME produced;
    ASSERT_EQ(ref->GetProducedAt(&produced), 0u);
    char printed[64];
    snprintf(printed, sizeof printed, "%02u:%02u:%02u %u GMT", produced.wHour, produced.wMinute, produced.wSecond,
             produced.wYear);
    EXPECT_TRUE(s_dir->Run("openssl ocsp -respin " + name + ".ocsp -resp_text -noverify | grep 'Produced At' | grep -q '" +
                           printed + "'"))
        << printed;

    Blob basic = {0, nullptr};
    ASSERT_EQ(values->GetResponse(i - 1, &basic), 0u);
    EXPECT_EQ(m_env.Take(basic), s_dir->Read(name + ".basic"));
  }
  Blob encoded = {0, nullptr};
  ASSERT_EQ(refs->Encode(&encoded), 0u);
  Bytes der = m_env.Take(encoded);
  PKIRef<IPKIRevocationRefs> again;
  ASSERT_TRUE(F()->CreateRevocationRefs(again.out()));
  Blob in = AsBlob(der);
  ASSERT_EQ(again->Decode(&in), 0u);
  ASSERT_EQ(again->GetCount(&count), 0u);
  EXPECT_EQ(count, 3u);
}

TEST_F(ValidationOpenSSL, ResponseAnswersItsOwnCertificateOnly) {
  Bytes response = s_dir->Read("leaf.ocsp");
  Blob b = AsBlob(response);
  PKIRef<IPKIOCSPResponse> decoded;
  ASSERT_TRUE(F()->DecodeOCSPResponse(&b, decoded.out()));
  IPKICertificate* leaf = m_env.Certificate(s_dir->Read("leaf.der"));
  IPKICertificate* inter = m_env.Certificate(s_dir->Read("inter.der"));
  ASSERT_TRUE(leaf && inter);
  EXPECT_TRUE(F()->OCSPResponseMatchesCertificate(decoded.get(), 0, leaf));
  EXPECT_FALSE(F()->OCSPResponseMatchesCertificate(decoded.get(), 0, inter));
  EXPECT_FALSE(F()->OCSPResponseMatchesCertificate(decoded.get(), 1, leaf));
  leaf->Release();
  inter->Release();
}

TEST_F(ValidationOpenSSL, ReferenceHashKindsAndLengths) {
  Bytes response = s_dir->Read("leaf.ocsp");
  Blob b = AsBlob(response);
  struct Row {
    DWORD kind, length, code;
    bool ok;
  } rows[] = {{2, 160, 2, true}, {2, 256, 4, true}, {2, 192, 0, false}, {3, 32, 7, true},
              {3, 40, 0, false}, {1, 0, 1, true},   {5, 0, 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind * 1000 + row.length);
    PKIRef<IPKIOCSPResponseRef> ref;
    ASSERT_EQ(F()->CreateOCSPResponseRef(&b, row.kind, row.length, ref.out()), (BOOL)row.ok);
    if (!row.ok) continue;
    DWORD code = 0, length = 0;
    BYTE hash[64];
    ASSERT_TRUE(F()->GetOCSPResponseRefHash(ref.get(), &code, &length, hash));
    EXPECT_EQ(code, row.code);
    EXPECT_TRUE(F()->CheckOCSPResponseRefHash(&b, code, length, hash));
  }
  // Without a response: the empty reference, an empty entry when added.
  PKIRef<IPKIOCSPResponseRef> empty;
  ASSERT_TRUE(F()->CreateOCSPResponseRef(nullptr, 0, 0, empty.out()));
  DWORD code = 9, length = 0;
  ASSERT_TRUE(F()->GetOCSPResponseRefHash(empty.get(), &code, &length, nullptr));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(length, 20u);
}

}  // namespace
