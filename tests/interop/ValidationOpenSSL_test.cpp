// CAdES validation data through SPKIFormats over a three-certificate chain
// and OCSP responses made by `openssl ocsp`: certificate references whose
// hashes, issuers and serials are those openssl sees, revocation references
// that match their responses and no other, and the values read back whole;
// then the same data added to the signer of an `openssl cms -sign`
// signature and of one made here, found again per certificate, and listed
// by `openssl cms`, which still verifies the signature.

#include <algorithm>
#include <cstring>
#include <ctime>

#include "formats/SPKIFormatsSigningSupport.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// Root comes first, and the tests use the position as an entry number: index 0 and 1 are issued by
// root, index 2 by inter. A change of order breaks the issuer checks and the kChain[3 - i] lookup
// further down.
const char* const kChain[] = {"root", "inter", "leaf"};

// The openssl files are made once for the suite and shared through s_dir, while googletest builds
// a new fixture object, and so a new m_env, for each test. Files a test writes stay in the folder
// for the tests after it.
class ValidationOpenSSL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An owning raw pointer, because the folder has to outlive the single fixture objects;
    // TearDownTestSuite deletes it.
    s_dir = new spkisigning::OpenSSLFolder;
    // Makes key, request and certificate of one authority under an issuer whose .pem and .key must
    // already be there. The serial is built from the length of the name: "inter" gives 0x51F and
    // "leaf" 0x41F, so the two differ. The extension file comes through process substitution,
    // which needs a shell that has it, such as bash.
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
      // Writes a request, then answers it offline from index.txt with the issuer as responder. The
      // last command takes the offset of the first OCTET STRING in the response and writes out
      // what it holds, the basic response. The tests need that inner part by itself because
      // references hash it and revocation values store it, not the outer wrapper.
      return "openssl ocsp -issuer " + issuer + ".pem -cert " + name + ".pem -no_nonce -reqout " + name +
             ".req && openssl ocsp -index index.txt -CA " + issuer + ".pem -rsigner " + issuer + ".pem -rkey " +
             issuer + ".key -reqin " + name + ".req -respout " + name +
             ".ocsp -ndays 1 && openssl asn1parse -inform DER -in " + name +
             ".ocsp -strparse $(openssl asn1parse -inform DER -in " + name +
             ".ocsp | grep 'OCTET STRING' | head -1 | cut -d: -f1 | tr -d ' ') -noout -out " + name + ".basic";
    };
    // Each step reads files of the steps before it, so inter must exist before leaf and both
    // before their OCSP responses; the && chain stops at the first failure and leaves s_ready
    // false. index.txt stays empty, so the responses carry the status unknown, which is enough
    // here since only references and matching are tested. chain.p7 holds inter and root without
    // the leaf.
    s_ready = s_dir->Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30"
                         " -subj '/C=UA/CN=root' -addext 'keyUsage=critical,keyCertSign,cRLSign,digitalSignature'"
                         " && openssl x509 -in root.pem -outform DER -out root.der && : > index.txt") &&
              s_dir->Run(ca("inter", "root")) && s_dir->Run(ca("leaf", "inter")) &&
              s_dir->Run(ocsp("inter", "root")) && s_dir->Run(ocsp("leaf", "inter")) &&
              s_dir->Run("printf 'signed content' > content.bin && openssl cms -sign -binary -nodetach -md sha256"
                         " -in content.bin -signer leaf.pem -inkey leaf.key -certfile inter.pem -outform DER"
                         " -out signed.der && openssl crl2pkcs7 -nocrl -certfile inter.pem -certfile root.pem"
                         " -outform DER -out chain.p7 && openssl pkcs8 -topk8 -nocrypt -in leaf.key -outform DER"
                         " -out leaf.p8");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    // A failed suite setup is reported here, in each test, and the test body is then not run.
    ASSERT_TRUE(s_ready) << "openssl could not make the chain and its responses";
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }
  // A new response object, or null.
  IPKIOCSPResponse* Response(const Bytes& der) {
    // The caller takes over the returned reference; the tests hold it in a PKIRef and check it for
    // null before use.
    Blob b = AsBlob(der);
    IPKIOCSPResponse* response = nullptr;
    return F()->DecodeOCSPResponse(&b, &response) ? response : nullptr;
  }
  // Runs a command in the suite's folder and turns the leading hex digits of its output into
  // bytes, stopping at the first other character. `openssl dgst -r` prints the digest, a space and
  // the file name, so only the digest is read; a serial printed as 051F gives the bytes 05 1F. No
  // output gives an empty vector.
  Bytes Hex(const std::string& cmd) {
    std::string out = ovtest::Shell("cd '" + s_dir->Dir() + "' && " + cmd);
    Bytes b;
    for (size_t i = 0; i + 1 < out.size() && isxdigit((unsigned char)out[i]); i += 2)
      b.push_back((uint8_t)std::stoi(out.substr(i, 2), nullptr, 16));
    return b;
  }

  // The check is an EXPECT because ASSERT macros work only in functions returning void. On failure
  // the result is an empty reference, which callers have to test before use.
  PKIRef<IPKISignedData> SignedData(const std::string& file, DWORD form) {
    Bytes der = s_dir->Read(file);
    Blob b = AsBlob(der);
    PKIRef<IPKISignedData> sd;
    EXPECT_TRUE(F()->DecodeSignedDataAny(form, &b, sd.out(), nullptr, nullptr)) << file;
    return sd;
  }
  // A standalone signer object.
  PKIRef<IPKISignerInfo> Signer() {
    PKIRef<IPKISignerInfo> signer;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_SIGNER_INFO, PKI_IID_SIGNER_INFO, signer.outVoid()), 0u);
    return signer;
  }

  // An ASSERT that fails inside ends this method but not the test that called it, so the tests
  // call it as their last statement.
  void AttachAndFind(const std::string& file);

  static spkisigning::OpenSSLFolder* s_dir;
  static bool s_ready;
  spkisigning::SigningEnvironment m_env;
};
spkisigning::OpenSSLFolder* ValidationOpenSSL::s_dir = nullptr;
bool ValidationOpenSSL::s_ready = false;

// Adds the chain in the order of kChain, so entry i of the references and of the values belongs to
// kChain[i].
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
    // The reference hashes the complete DER certificate, the same bytes openssl digests from the
    // file.
    EXPECT_EQ(Bytes(hash, hash + 20), Hex("openssl dgst -sha1 -r " + name + ".der"));
    WCHAR issuer[256];
    DWORD chars = 256;
    BOOL with = FALSE;
    BYTE serial[20];
    // length still holds the 20 of the previous call. GetEntry takes the size of the buffer in it
    // and gives back the size used, so it is reset to 64, just as chars goes in as 256 and comes
    // out as the length of the issuer text.
    length = sizeof hash;
    ASSERT_EQ(refs->GetEntry(i, &code, hash, &length, issuer, &chars, &with, serial), 0u);
    EXPECT_TRUE(with);
    std::wstring text(issuer, chars);
    // The leaf, at index 2, was issued by inter; root issued both itself and inter.
    EXPECT_NE(text.find(i == 2 ? L"inter" : L"root"), std::wstring::npos);
    Bytes expectSerial = Hex("openssl x509 -in " + name + ".pem -noout -serial | cut -d= -f2");
    // The serial fills a 20-byte field from the right, so the comparison is made at its end. For
    // inter openssl prints 051F, and the last two bytes must be 05 1F; the bytes in front are not
    // compared.
    EXPECT_EQ(Bytes(serial + 20 - expectSerial.size(), serial + 20), expectSerial);

    IPKICertificate* cert = m_env.Certificate(s_dir->Read(name + ".der"));
    ASSERT_NE(cert, nullptr);
    // Reads code, length and hash once more, since GetEntry wrote to the same variables.
    ASSERT_TRUE(F()->GetCertificateRefHash(refs.get(), i, &code, &length, hash));
    EXPECT_TRUE(F()->CheckCertificateRefHash(cert, code, length, hash));
    // The check works from the code and hash passed in, not from what the reference holds: the
    // reference has SHA-1 under code 2, yet a SHA-256 digest from openssl under code 4 with 32
    // bytes is accepted as well.
    EXPECT_TRUE(F()->CheckCertificateRefHash(cert, 4, 32, Hex("openssl dgst -sha256 -r " + name + ".der").data()));
    // One flipped bit must be enough for the check to fail, which shows that it compares the hash
    // and not just code and length.
    hash[0] ^= 1;
    EXPECT_FALSE(F()->CheckCertificateRefHash(cert, code, length, hash));
    cert->Release();

    PKIRef<IPKICertificate> value;
    ASSERT_EQ(values->GetCertificate(i, value.out()), 0u);
    Blob back = {0, nullptr};
    ASSERT_EQ(value->Encode(&back), 0u);
    // The values keep the whole certificate, so the encoding must equal openssl's file byte for
    // byte.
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
  // The two responses follow one empty entry, so entry i of the references belongs to responses[i
  // - 1]: entry 1 to inter and entry 2 to leaf.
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
  // An empty entry counts in GetCount, but reading it gives PKI_E_ABSENT instead of a reference.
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
    // The hash covers the basic response inside the OCTET STRING, not the whole .ocsp file.
    EXPECT_EQ(Bytes(hash, hash + 20), Hex("openssl dgst -sha1 -r " + name + ".basic"));
    // With two responses, 2 - i picks the one that does not belong: for i = 1 own is responses[0]
    // and other is responses[1], for i = 2 the reverse.
    PKIRef<IPKIOCSPResponse> own(Response(responses[i - 1])), other(Response(responses[2 - i]));
    ASSERT_TRUE(own && other);
    EXPECT_TRUE(F()->CheckOCSPResponseRefHash(own.get(), code, length, hash));
    EXPECT_FALSE(F()->CheckOCSPResponseRefHash(other.get(), code, length, hash));
    // The responder is the issuer by name; produced-at as openssl prints it.
    DWORD kind = 0, chars = 256;
    WCHAR responder[256];
    ASSERT_EQ(ref->GetResponder(&kind, responder, &chars, nullptr, nullptr), 0u);
    EXPECT_EQ(kind, 1u);
    // The responder of a response is the issuer of the certificate it answers for: root for inter,
    // inter for leaf.
    EXPECT_NE(std::wstring(responder, chars).find(i == 1 ? L"root" : L"inter"), std::wstring::npos);
    SYSTEMTIME produced;
    ASSERT_EQ(ref->GetProducedAt(&produced), 0u);
    char printed[64];
    // Builds the tail of the line openssl prints, for example "09:05:07 2030 GMT". Month and day
    // come before the time there and are not compared.
    snprintf(printed, sizeof printed, "%02u:%02u:%02u %u GMT", produced.wHour, produced.wMinute, produced.wSecond,
             produced.wYear);
    // The first grep keeps just the Produced At line, because the printed response has other times
    // in the same format.
    EXPECT_TRUE(s_dir->Run("openssl ocsp -respin " + name + ".ocsp -resp_text -noverify | grep 'Produced At' | grep -q '" +
                           printed + "'"))
        << printed;

    Blob basic = {0, nullptr};
    // The values got no empty entry for the root, so their index is one lower than that of the
    // references.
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
  // Three entries after decoding means that the empty one for the root survives the encoding;
  // without it the later references would move to the wrong certificates.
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
  // Each response was made for a single certificate, so index 1 is past its end and has to give
  // FALSE, even for the right certificate.
  EXPECT_FALSE(F()->OCSPResponseMatchesCertificate(decoded.get(), 1, leaf));
  leaf->Release();
  inter->Release();
}

TEST_F(ValidationOpenSSL, ReferenceHashKindsAndLengths) {
  PKIRef<IPKIOCSPResponse> response(Response(s_dir->Read("leaf.ocsp")));
  ASSERT_TRUE(response);
  // A kind goes together with a length, and a pair that is not supported is refused: kind 2 takes
  // 160 and 256 but not 192, and kind 5 is refused outright. code is the hash code expected in the
  // finished reference; 2 and 4 are the SHA-1 and SHA-256 codes seen in the chain test.
  struct Row {
    DWORD kind, length, code;
    bool ok;
  } rows[] = {{2, 160, 2, true}, {2, 256, 4, true}, {2, 192, 0, false}, {3, 32, 7, true},
              {3, 40, 0, false}, {1, 0, 1, true},   {5, 0, 0, false}};
  for (const Row& row : rows) {
    // Puts the pair in one number for the failure message: kind 2 with length 160 shows as 2160,
    // kind 3 with 40 as 3040.
    SCOPED_TRACE(row.kind * 1000 + row.length);
    PKIRef<IPKIOCSPResponseRef> ref;
    ASSERT_EQ(F()->CreateOCSPResponseRef(response.get(), row.kind, row.length, ref.out()), (BOOL)row.ok);
    if (!row.ok) continue;
    DWORD code = 0, length = 0;
    BYTE hash[64];
    ASSERT_TRUE(F()->GetOCSPResponseRefHash(ref.get(), &code, &length, hash));
    EXPECT_EQ(code, row.code);
    EXPECT_TRUE(F()->CheckOCSPResponseRefHash(response.get(), code, length, hash));
  }
  // Without a response: the empty reference, an empty entry when added.
  PKIRef<IPKIOCSPResponseRef> empty;
  ASSERT_TRUE(F()->CreateOCSPResponseRef(nullptr, 0, 0, empty.out()));
  // code starts at 9 so that the expected 0 must have been written by the call. Length still comes
  // back as 20 for a reference without a hash, so the code, not the length, tells whether there is
  // one. The hash buffer may be null when just these two are wanted.
  DWORD code = 9, length = 0;
  ASSERT_TRUE(F()->GetOCSPResponseRefHash(empty.get(), &code, &length, nullptr));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(length, 20u);
}

// The signature in `file` gets the validation data of its chain, finds it
// again per certificate, and still verifies in openssl, which lists it.
void ValidationOpenSSL::AttachAndFind(const std::string& file) {
  PKIRef<IPKISignedData> sd = SignedData(file, 0), chain = SignedData("chain.p7", 0);
  ASSERT_TRUE(sd && chain);
  // The signer belongs to sd: what is added to it below is part of sd when that is encoded at the
  // end.
  PKIRef<IPKISignerInfo> signer;
  ASSERT_EQ(sd->GetSigner(0, signer.out()), 0u);
  PKIRef<IPKIOCSPResponse> own(Response(s_dir->Read("leaf.ocsp"))), inter(Response(s_dir->Read("inter.ocsp")));
  ASSERT_TRUE(own && inter);
  // Entry 0 is the signer's own certificate, entry 1 the first reference
  // (inter), and the root gets the empty entry the references add.
  ASSERT_TRUE(F()->AddSignerOCSPResponse(signer.get(), own.get(), 0, 0));
  ASSERT_TRUE(F()->AddSignerOCSPResponse(signer.get(), inter.get(), 2, 256));
  // The bundle adds references for inter and root, which become entries 1 and 2 behind the
  // signer's own entry 0. The two responses must be in the same order, own first, so that each one
  // stands in the entry of its certificate.
  ASSERT_TRUE(F()->AddSignerCertificateRefs(signer.get(), chain.get(), 0, 0));
  ASSERT_TRUE(F()->AddSignerCertificateValues(signer.get(), chain.get()));
  DWORD entries = 0;
  ASSERT_EQ(signer->GetValidationEntryCount(&entries), 0u);
  EXPECT_EQ(entries, 3u);

  IPKICertificate* certs[3] = {m_env.Certificate(s_dir->Read("leaf.der")), m_env.Certificate(s_dir->Read("inter.der")),
                               m_env.Certificate(s_dir->Read("root.der"))};
  ASSERT_TRUE(certs[0] && certs[1] && certs[2]);
  // One row for each certificate of certs, in the same order. kind is 1 where a response was found
  // and 2 where there is a value alone; inter has both and still gives 1. The leaf has no value
  // because the bundle does not contain it.
  const struct {
    DWORD entry, kind;
    const char* response;  // the response found, or null
    const char* value;     // the certificate value found, or null
  } rows[] = {{0, 1, "leaf.ocsp", nullptr}, {1, 1, "inter.ocsp", "inter.der"}, {2, 2, nullptr, "root.der"}};
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    DWORD entry = 9, position = 9;
    ASSERT_TRUE(F()->GetCertificateRefIndex(signer.get(), certs[i], &entry));
    EXPECT_EQ(entry, rows[i].entry);
    // Positions count certificate references alone, and the signer's own entry has none. The call
    // therefore fails for the leaf, and the others are one below their entry: root is entry 2 at
    // position 1.
    EXPECT_EQ(F()->GetSignerCertificateRefPosition(signer.get(), certs[i], &position), (BOOL)(i > 0));
    if (i) {
      EXPECT_EQ(position, i - 1);
    }
    DWORD kind = 9;
    PKIRef<IPKIOCSPResponse> response;
    PKIRef<IPKICertificate> value;
    ASSERT_TRUE(F()->GetCertificateValidationData(signer.get(), certs[i], 3, &kind, response.out(), value.out()));
    EXPECT_EQ(kind, rows[i].kind);
    // These are ASSERTs, so a result that is missing or should not be there stops before rows[i]
    // is read through a null name.
    ASSERT_EQ((bool)response, rows[i].response != nullptr);
    ASSERT_EQ((bool)value, rows[i].value != nullptr);
    if (response) {
      Blob der = {0, nullptr};
      ASSERT_EQ(response->Encode(&der), 0u);
      // Encode gives back the full response as openssl wrote it, wrapper included, not just the
      // basic response.
      EXPECT_EQ(m_env.Take(der), s_dir->Read(rows[i].response));
    }
    if (value) {
      Blob der = {0, nullptr};
      ASSERT_EQ(value->Encode(&der), 0u);
      EXPECT_EQ(m_env.Take(der), s_dir->Read(rows[i].value));
    }
    // Without a kind output both must be there, and only the inter has both.
    EXPECT_EQ(F()->GetCertificateValidationData(signer.get(), certs[i], 3, nullptr, nullptr, nullptr), (BOOL)(i == 1));
  }
  // A signer without validation data has no entry for any certificate.
  DWORD none = 0;
  PKIRef<IPKISignerInfo> empty = Signer();
  EXPECT_FALSE(F()->GetCertificateRefIndex(empty.get(), certs[1], &none));
  EXPECT_FALSE(F()->FindOCSPResponseForRef(empty.get(), 0, nullptr));
  for (IPKICertificate* c : certs) c->Release();

  // The signature still verifies in openssl, which lists the four attributes.
  PKIRef<IPKIContentInfo> ci;
  // `openssl cms` reads a ContentInfo, so the signed data is wrapped in one with the signedData
  // type.
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()), 0u);
  ASSERT_EQ(ci->SetType("1.2.840.113549.1.7.2"), 0u);
  ASSERT_EQ(ci->SetContent(sd.get()), 0u);
  Blob out = {0, nullptr};
  ASSERT_EQ(ci->Encode(&out), 0u);
  s_dir->Write("extended.der", m_env.Take(out));
  // The validation data are unsigned attributes, which the signature does not cover; that is why
  // they can be added after signing and the signature still verifies. The content is taken from
  // the signature itself, as no content file is given.
  EXPECT_TRUE(s_dir->Run("openssl cms -verify -binary -inform DER -in extended.der -CAfile root.pem"
                         " -purpose any -out /dev/null"))
      << ovtest::Shell("cd '" + s_dir->Dir() + "' && openssl cms -verify -binary -inform DER -in extended.der -CAfile"
                       " root.pem -purpose any -out /dev/null 2>&1");
  std::string printed = ovtest::Shell("cd '" + s_dir->Dir() + "' && openssl cms -cmsout -print -inform DER -in extended.der");
  for (const char* name : {"id-smime-aa-ets-CertificateRefs", "id-smime-aa-ets-RevocationRefs",
                           "id-smime-aa-ets-certValues", "id-smime-aa-ets-revocationValues"})
    EXPECT_NE(printed.find(name), std::string::npos) << name;
  // Read back from the encoding, the signer finds the same data.
  Bytes again = s_dir->Read("extended.der");
  Blob ab = AsBlob(again);
  PKIRef<IPKISignedData> back;
  ASSERT_TRUE(F()->DecodeSignedDataAny(0, &ab, back.out(), nullptr, nullptr));
  PKIRef<IPKIOCSPResponse> found;
  // Signer 0, reference 1 is the one for inter, added above with kind 2 and length 256, so the
  // match also works for a hash other than the default after a round trip.
  ASSERT_TRUE(F()->FindOCSPResponseForSignerRef(back.get(), 0, 1, found.out()));
  Blob fd = {0, nullptr};
  ASSERT_EQ(found->Encode(&fd), 0u);
  EXPECT_EQ(m_env.Take(fd), s_dir->Read("inter.ocsp"));
}

TEST_F(ValidationOpenSSL, OpenSSLSignerCarriesAndFindsItsValidationData) { AttachAndFind("signed.der"); }

TEST_F(ValidationOpenSSL, SignerMadeHereCarriesAndFindsItsValidationData) {
  PKIRef<IPKIPrivateKey> key(m_env.PrivateKeyInfo(s_dir->Read("leaf.p8")));
  PKIRef<IPKICertificate> cert(m_env.Certificate(s_dir->Read("leaf.der"))),
      issuer(m_env.Certificate(s_dir->Read("inter.der")));
  ASSERT_TRUE(key && cert && issuer);
  Bytes content = s_dir->Read("content.bin");
  Blob c = AsBlob(content);
  PKIRef<IPKISignedData> sd;
  ASSERT_TRUE(F()->CreateSignedDataForDataRSA(&c, 0, nullptr, FALSE, key.get(), cert.get(), sd.out()));
  // The signer's certificate and its issuer, as openssl's signature carries them.
  ASSERT_EQ(sd->AddCertificate(cert.get()), 0u);
  // openssl gets only root.pem as trusted, so the signature must carry inter for a path from leaf
  // to root to be built.
  ASSERT_EQ(sd->AddCertificate(issuer.get()), 0u);
  Blob out = {0, nullptr};
  // The certificates have to be added before this call, since made.der is written from its output.
  ASSERT_TRUE(F()->EncodeSignedDataRSA(sd.get(), key.get(), cert.get(), &out));
  s_dir->Write("made.der", m_env.Take(out));
  AttachAndFind("made.der");
}

TEST_F(ValidationOpenSSL, HashlessReferenceNeedsTheExactProducedAt) {
  PKIRef<IPKIOCSPResponse> leaf(Response(s_dir->Read("leaf.ocsp"))), inter(Response(s_dir->Read("inter.ocsp")));
  ASSERT_TRUE(leaf && inter);
  // A reference without a hash: the responder and produced-at time of a
  // response, or that time 250 milliseconds later.
  auto reference = [&](const char* file, bool later) {
    PKIRef<IPKIOCSPResponseRef> ref;
    EXPECT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_OCSP_RESPONSE_REF, PKI_IID_OCSP_RESPONSE_REF, ref.outVoid()), 0u);
    Bytes response = s_dir->Read(file);
    Blob rb = AsBlob(response);
    // Takes responder and produced-at from the response and leaves the hash out, which the loop
    // below confirms with code 0.
    EXPECT_EQ(ref->SetIdentifier(&rb), 0u);
    if (!later) return ref;
    Blob out = {0, nullptr};
    EXPECT_EQ(ref->Encode(&out), 0u);
    Bytes der = m_env.Take(out);
    // SEQUENCE { SEQUENCE { responder, GeneralizedTime } }, short lengths.
    const uint8_t timeHeader[] = {0x18, 0x0F};
    auto at = std::search(der.begin(), der.end(), std::begin(timeHeader), std::end(timeHeader));
    // Both outer lengths grow by 3 below. Under 0x7C they end at 0x7E at most and stay in the
    // short one-byte form; a final Z shows that the time is the last element.
    EXPECT_TRUE(at != der.end() && der[1] < 0x7C && der[3] < 0x7C && der.back() == 'Z');
    if (at == der.end()) return ref;
    // The time grows from 15 to 18 characters: Z goes and .25Z comes, and 0x0F becomes 0x12. This
    // is written first because changing the size of the vector can invalidate the iterator.
    at[1] = 0x12;
    der.pop_back();
    der.insert(der.end(), {'.', '2', '5', 'Z'});
    // Both enclosing SEQUENCEs contain the time, so each length must grow by the same 3 bytes or
    // Decode would see a broken structure.
    der[1] += 3;
    der[3] += 3;
    Blob in = AsBlob(der);
    EXPECT_EQ(ref->Decode(&in), 0u);
    return ref;
  };
  // The rows cover the right response among two, the same responder a quarter of a second off, a
  // wrong response alone, and the right one standing second. The pointers are borrowed from leaf
  // and inter above, which live longer than the rows.
  const struct {
    const char* referenced;
    bool later;
    std::vector<IPKIOCSPResponse*> values;
    const char* found;  // the response found, or null
  } rows[] = {{"inter.ocsp", false, {leaf.get(), inter.get()}, "inter.ocsp"},
              {"inter.ocsp", true, {leaf.get(), inter.get()}, nullptr},
              {"leaf.ocsp", false, {inter.get()}, nullptr},
              {"leaf.ocsp", false, {inter.get(), leaf.get()}, "leaf.ocsp"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.referenced) + (row.later ? " later" : ""));
    PKIRef<IPKIOCSPResponseRef> ref = reference(row.referenced, row.later);
    DWORD code = 9, length = 0;
    ASSERT_TRUE(F()->GetOCSPResponseRefHash(ref.get(), &code, &length, nullptr));
    // Code 0 makes sure that a match below can rest on responder and time only, not on a hash.
    ASSERT_EQ(code, 0u);
    PKIRef<IPKISignerInfo> signer = Signer();
    ASSERT_EQ(signer->AddRevocationReference(ref.get()), 0u);
    for (IPKIOCSPResponse* v : row.values) ASSERT_EQ(signer->AddOCSPValue(v), 0u);
    PKIRef<IPKIOCSPResponse> found;
    ASSERT_EQ(F()->FindOCSPResponseForRef(signer.get(), 0, found.out()), (BOOL)(row.found != nullptr));
    if (!found) continue;
    Blob der = {0, nullptr};
    ASSERT_EQ(found->Encode(&der), 0u);
    EXPECT_EQ(m_env.Take(der), s_dir->Read(row.found));
  }
}

TEST_F(ValidationOpenSSL, SignerReferencesForThreeCertificates) {
  // A bundle of three certificates on a signer without entries: three
  // references and four empty revocation entries, for each hash kind.
  ASSERT_TRUE(s_dir->Run("openssl crl2pkcs7 -nocrl -certfile leaf.pem -certfile inter.pem -certfile root.pem"
                         " -outform DER -out three.p7"));
  PKIRef<IPKISignedData> three = SignedData("three.p7", 0);
  ASSERT_TRUE(three);
  // Kind 0 with length 0 asks for the default, which gives code 2 like the references made without
  // a kind in the chain test.
  const struct {
    DWORD kind, length, code;
    bool ok;
  } rows[] = {{0, 0, 2, true}, {2, 256, 4, true}, {3, 32, 7, true}, {1, 0, 1, true}, {2, 192, 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind * 1000 + row.length);
    PKIRef<IPKISignerInfo> signer = Signer();
    ASSERT_EQ(F()->AddSignerCertificateRefs(signer.get(), three.get(), row.kind, row.length), (BOOL)row.ok);
    if (!row.ok) continue;
    DWORD entries = 0;
    ASSERT_EQ(signer->GetValidationEntryCount(&entries), 0u);
    // Three references plus entry 0 for the signer's own certificate make four, in the same way as
    // two references made three in AttachAndFind.
    EXPECT_EQ(entries, 4u);
    for (DWORD i = 0; i < 4; ++i) {
      PKIRef<IPKIValidationEntry> entry;
      ASSERT_EQ(signer->GetValidationEntry(i, entry.out()), 0u);
      BOOL hasCertificate = FALSE, hasRevocation = TRUE;
      ASSERT_EQ(entry->HasCertificateRef(&hasCertificate), 0u);
      ASSERT_EQ(entry->HasRevocationRef(&hasRevocation), 0u);
      EXPECT_EQ(hasCertificate, i > 0);
      EXPECT_FALSE(hasRevocation);
      if (!i) continue;
      DWORD code = 0, length = 64;
      BYTE hash[64];
      ASSERT_EQ(entry->GetCertificateRefHash(&code, hash, &length), 0u);
      EXPECT_EQ(code, row.code);
      // The bundle runs from leaf to root, the reverse of kChain: entry 1 is kChain[2], the leaf,
      // and entry 3 is kChain[0], the root.
      PKIRef<IPKICertificate> cert(m_env.Certificate(s_dir->Read(std::string(kChain[3 - i]) + ".der")));
      EXPECT_TRUE(F()->CheckCertificateRefHash(cert.get(), code, length, hash));
    }
    // Adding the same bundle again needs no further empty entries.
    ASSERT_TRUE(F()->AddSignerCertificateRefs(signer.get(), three.get(), row.kind, row.length));
    ASSERT_EQ(signer->GetValidationEntryCount(&entries), 0u);
    EXPECT_EQ(entries, 4u);
  }
}

TEST_F(ValidationOpenSSL, MalformedValidationAttributesAreRefusedAndKept) {
  // A signer whose validation attribute is not what its type says: every
  // reader fails, and no writer replaces the attribute it cannot read.
  PKIRef<IPKIOCSPResponse> response(Response(s_dir->Read("leaf.ocsp")));
  PKIRef<IPKICertificate> cert(m_env.Certificate(s_dir->Read("inter.der")));
  ASSERT_TRUE(response && cert);
  // A well-formed OCTET STRING of two bytes. It parses as DER, so the attribute can be added, but
  // it is not the SEQUENCE that the four attribute types require.
  const Bytes garbage = {0x04, 0x02, 0xAB, 0xCD};
  for (const char* oid : {"1.2.840.113549.1.9.16.2.21", "1.2.840.113549.1.9.16.2.22", "1.2.840.113549.1.9.16.2.23",
                          "1.2.840.113549.1.9.16.2.24"}) {
    SCOPED_TRACE(oid);
    PKIRef<IPKISignerInfo> signer = Signer();
    PKIRef<IPKIAttribute> attribute;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_ATTRIBUTE, PKI_IID_ATTRIBUTE, attribute.outVoid()), 0u);
    Blob value = AsBlob(garbage);
    ASSERT_EQ(attribute->SetType(oid), 0u);
    ASSERT_EQ(attribute->SetData(&value), 0u);
    ASSERT_EQ(signer->AddUnsignedAttribute(attribute.get()), 0u);
    // The last digit of the type selects the reader that goes straight to that attribute: 1
    // certificate references, 2 revocation references, 3 certificate values, 4 revocation values.
    const char which = oid[strlen(oid) - 1];
    DWORD count = 0;
    int32_t position = 0;
    const DWORD read = which == '1'   ? signer->GetCertificateRefPosition(cert.get(), &position)
                       : which == '2' ? signer->GetValidationEntryCount(&count)
                       : which == '3' ? signer->GetCertificateValueCount(&count)
                                      : signer->GetOCSPValueCount(&count);
    EXPECT_EQ(read, (DWORD)PKI_E_BAD_ENCODING);
    // The lookups fail for each of the four types, whichever attribute is the unreadable one.
    EXPECT_FALSE(F()->GetCertificateRefIndex(signer.get(), cert.get(), &count));
    EXPECT_FALSE(F()->FindOCSPResponseForRef(signer.get(), 0, nullptr));
    EXPECT_FALSE(F()->FindCertificateValueForRef(signer.get(), 0, nullptr));
    DWORD kind = 9;
    EXPECT_FALSE(F()->GetCertificateValidationData(signer.get(), cert.get(), 3, &kind, nullptr, nullptr));
    // kind went in as 9, so a failed lookup also resets it to 0 and leaves no old value for the
    // caller.
    EXPECT_EQ(kind, 0u);
    // Adding a response writes a revocation reference and a revocation value, so it is tried where
    // one of those two attributes is the bad one.
    if (which == '2' || which == '4') {
      EXPECT_FALSE(F()->AddSignerOCSPResponse(signer.get(), response.get(), 0, 0));
    }
    PKIRef<IPKIAttribute> kept;
    ASSERT_EQ(signer->GetAttribute(oid, 0, kept.out()), 0u);
    Blob back = {0, nullptr};
    ASSERT_EQ(kept->GetData(&back), 0u);
    // The attribute must still hold the same four bytes after the refused calls.
    EXPECT_EQ(m_env.Take(back), garbage);
  }
}

}  // namespace
