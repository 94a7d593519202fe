// The COSE_Sign1 exports in a started library, with P-256, P-384 and P-521
// keys made by openssl, against Debian's ruby-cose in one ruby process:
// ruby-cose verifies the ES256, ES384 and ES512 messages signed here with
// the signer's public key, and the messages ruby signs (key identifier: the
// first 8 bytes of the certificate's SHA-256) verify here with the
// certificate given and through the store, and not after a changed byte.
// Then the exports' refusals, each with its code.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Take(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

const char kPassword[] = "cose test pass";

// A P-256 authority and a signer on each curve, with PFX containers.
bool MakeSigners(const ovtest::OpenSSLFolder& dir) {
  return dir.Run(std::string(R"(set -e
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 60 \
  -subj "/C=UA/O=COSE/CN=COSE test CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign -addext subjectKeyIdentifier=hash 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.cer
for n in 256 384 521; do
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-$n -nodes -keyout ec$n.key -out ec$n.csr \
    -subj "/C=UA/O=COSE/CN=COSE signer $n" 2>/dev/null
  openssl x509 -req -in ec$n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out ec$n.pem -extfile \
    <(printf 'keyUsage=critical,digitalSignature,nonRepudiation\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n') \
    2>/dev/null
  openssl x509 -in ec$n.pem -outform DER -out ec$n.cer
  openssl pkcs12 -export -in ec$n.pem -inkey ec$n.key -certfile ca.pem -name ec$n -passout 'pass:)") +
                 kPassword + R"(' -out ec$n.p12
done)");
}

// The peer. "verify <message> <certificate>" answers "verified" or why
// not; "sign <label> <key> <certificate> <key id length> <payload>" signs
// the payload (CBOR, hex) and answers "message <hex>".
const char kRubyPeer[] = R"RB(
require "cose"
require "cbor"
require "openssl"

DIGESTS = { -7 => "SHA256", -35 => "SHA384", -36 => "SHA512" }

ARGF.each_line do |line|
  kind, *f = line.split
  cert = OpenSSL::X509::Certificate.new(File.read(f[kind == "verify" ? 1 : 2]))
  kid = OpenSSL::Digest::SHA256.digest(cert.to_der)
  case kind
  when "verify"
    begin
      message = COSE::Sign1.deserialize([f[0]].pack("H*"))
      # ruby-cose turns its own EC2 keys into OpenSSL keys by changing
      # them, which OpenSSL 3 forbids; an OpenSSL key that answers the key
      # identifier takes the same path past that step.
      key = cert.public_key
      key_id = kid[0, 8]
      key.define_singleton_method(:kid) { key_id }
      puts(message.verify(key) ? "verified" : "not verified")
    rescue StandardError => e
      puts "error #{e.class}: #{e.message}"
    end
  when "sign"
    label = f[0].to_i
    key = OpenSSL::PKey.read(File.read(f[1]))
    protected_header = CBOR.encode({ 1 => label, 4 => kid[0, f[3].to_i] })
    payload = [f[4]].pack("H*")
    der = key.sign(DIGESTS[label], CBOR.encode(["Signature1", protected_header, "".b, payload]))
    n = (key.group.degree + 7) / 8
    rs = OpenSSL::ASN1.decode(der).value.map { |i| i.value.to_s(2).rjust(n, "\0".b) }.join
    puts "message " + CBOR.encode(CBOR::Tagged.new(18, [protected_header, {}, payload, rs])).unpack1("H*")
  end
end
)RB";

struct Signer {
  const char* name;  // ec256, ec384, ec521
  DWORD algorithm;   // the export's number
  int label;         // COSE's
  size_t half;       // bytes of r and of s
};
const Signer kSigners[] = {{"ec256", 4, -7, 32}, {"ec384", 5, -35, 48}, {"ec521", 6, -36, 66}};

const std::string kPayload = "{\"1\":\"issuer\",\"4\":86,\"x\":[true,null,-35]}";
const std::string kPayloadCBOR = "a3" "01" "66697373756572" "04" "1856" "6178" "83f5f63822";

class COSEPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ovtest::MakeOncePerBuildTree(m_dir, "cose-signers-1", MakeSigners));
    ASSERT_TRUE(m_dir.Run("mkdir store && cp ca.cer ec256.cer ec384.cer ec521.cer store/"));
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real providers";
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    // The store looks certificates up by hash only while it keeps them.
    const UINT one = 1;
    ASSERT_EQ(OVSetRuntimeParameter("FSCalculateFingerprint", &one, sizeof one), 0u);
  }
  void TearDown() override {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }

  DWORD ReadKey(const std::string& name) {
    return OVReadPrivateKeyFile(m_dir.Path(name + ".p12").c_str(), kPassword, nullptr);
  }
  DWORD Sign(DWORD algorithm, const std::string& payload, Bytes* pMessage) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVCOSESignData(algorithm, payload.data(), payload.size(), &p, &n);
    if (r == 0) *pMessage = Take(p, n);
    return r;
  }
  // 0 and the payload text, or the code.
  DWORD Verify(const Bytes& message, const Bytes* pCertificate, std::string* pPayload = nullptr,
               OrvelSignInfo* pInfo = nullptr) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVCOSEVerifyData(message.data(), message.size(), pCertificate ? pCertificate->data() : nullptr,
                                     pCertificate ? pCertificate->size() : 0, &p, &n, pInfo);
    if (r == 0) {
      EXPECT_EQ(p[n], 0) << "a zero byte after the text";
      const Bytes b = Take(p, n);
      if (pPayload) pPayload->assign(b.begin(), b.end());
    }
    return r;
  }
  Bytes Certificate(const std::string& name) { return m_dir.Read(name + ".cer"); }
  std::vector<std::string> RunPeer(const std::string& input) {
    m_dir.Write("peer.rb", Bytes(kRubyPeer, kRubyPeer + sizeof kRubyPeer - 1));
    m_dir.Write("peer.in", Bytes(input.begin(), input.end()));
    ovtest::ShellResult r = ovtest::RunShell("cd " + m_dir.Dir() + " && ruby peer.rb peer.in 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ovtest::OpenSSLFolder m_dir{"cose_"};
  settingstest::TempSettingsFile m_settings{"cose"};
};

TEST_F(COSEPeers, RubyCOSEVerifiesOursAndOursVerifiesRubyCOSEs) {
  std::string input;
  std::vector<Bytes> ours;
  for (const Signer& s : kSigners) {
    ASSERT_EQ(ReadKey(s.name), 0u) << s.name;
    Bytes message;
    ASSERT_EQ(Sign(s.algorithm, kPayload, &message), 0u) << s.name;
    // The signature: r and s of the curve order's length each.
    const std::string hex = ovtest::ToLowerHex(message);
    ASSERT_GT(hex.size(), 4 * s.half);
    EXPECT_EQ(hex.substr(hex.size() - 4 * s.half - 4, 4), s.half == 32 ? "5840" : s.half == 48 ? "5860" : "5884")
        << s.name;
    input += "verify " + hex + " " + s.name + ".pem\n";
    ours.push_back(message);
    input += "sign " + std::to_string(s.label) + " " + s.name + ".key " + s.name + ".pem 8 " + kPayloadCBOR + "\n";
  }
  // A peer's key identifier of another length.
  input += "sign -7 ec256.key ec256.pem 4 " + kPayloadCBOR + "\n";
  // The peer does check: a changed signature byte does not verify there.
  Bytes changed = ours[0];
  changed.back() ^= 0x01;
  input += "verify " + ovtest::ToLowerHex(changed) + " ec256.pem\n";
  const std::vector<std::string> answers = RunPeer(input);
  ASSERT_EQ(answers.size(), 8u) << input;
  EXPECT_NE(answers[7], "verified");

  // ES256: the protected header byte for byte, the key identifier the
  // certificate's hash.
  Bytes kid;
  {
    ovtest::ShellResult r = ovtest::RunShell("cd " + m_dir.Dir() + " && openssl dgst -sha256 -binary ec256.cer | od -An -tx1 | tr -d ' \\n'");
    ASSERT_EQ(r.status, 0);
    kid = ovtest::FromHex(r.output.substr(0, 16));
  }
  EXPECT_EQ(ovtest::ToLowerHex(ours[0]).substr(0, 34), "d2844da201260448" + ovtest::ToLowerHex(kid) + "a0");

  for (size_t i = 0; i < 3; ++i) {
    const Signer& s = kSigners[i];
    EXPECT_EQ(answers[2 * i], "verified") << s.name;
    ASSERT_EQ(answers[2 * i + 1].rfind("message ", 0), 0u) << answers[2 * i + 1];
    const Bytes theirs = ovtest::FromHex(answers[2 * i + 1].substr(8));
    const Bytes certificate = Certificate(s.name);
    std::string payload;
    OrvelSignInfo info = {};
    EXPECT_EQ(Verify(theirs, &certificate, &payload, &info), 0u) << s.name;
    EXPECT_EQ(payload, kPayload);
    EXPECT_EQ(info.isFilled, 1u);
    EXPECT_EQ(std::string(info.subjCN ? info.subjCN : ""), std::string("COSE signer ") + (s.name + 2));
    OVFreeSignInfo(&info);
    EXPECT_EQ(Verify(theirs, nullptr, &payload), 0u) << s.name << " through the store";
    EXPECT_EQ(Verify(ours[i], nullptr), 0u) << s.name;

    // A changed byte of the payload, the header's key identifier and the
    // signature.
    const std::string hex = ovtest::ToLowerHex(theirs);
    const size_t payloadAt = hex.find(kPayloadCBOR) / 2 + 4;  // inside "issuer"
    const size_t kidAt = s.label == -7 ? 15 : 16;                // the key id's last byte
    const size_t signatureAt = theirs.size() - 1;
    ASSERT_EQ(theirs[payloadAt], 's');
    const struct {
      size_t at;
      DWORD withCertificate, throughStore;
    } flips[] = {{payloadAt, 35, 35}, {kidAt, 50, 51}, {signatureAt, 35, 35}};
    for (const auto& f : flips) {
      Bytes changed = theirs;
      changed[f.at] ^= 0x01;
      EXPECT_EQ(Verify(changed, &certificate), f.withCertificate) << s.name << " at " << f.at;
      EXPECT_EQ(Verify(changed, nullptr), f.throughStore) << s.name << " at " << f.at;
    }
  }
  // A 4-byte key identifier: with the certificate, not through the store.
  const Bytes short4 = ovtest::FromHex(answers[6].substr(8));
  const Bytes certificate = Certificate("ec256");
  EXPECT_EQ(Verify(short4, &certificate), 0u);
  EXPECT_EQ(Verify(short4, nullptr), 33u);
}

// The context twins with a key context of each signer beside the global
// forms with the same key read as the library's: the messages of both
// verify through the store and name the same key identifier; the file form
// too; an unknown algorithm is refused before the key is looked at.
TEST_F(COSEPeers, TheContextTwinsSignAsTheGlobalForms) {
  void* h = nullptr;
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  for (const Signer& s : kSigners) {
    SCOPED_TRACE(s.name);
    void* hKey = nullptr;
    ASSERT_EQ(OVCtxReadPrivateKeyFile(h, m_dir.Path(std::string(s.name) + ".p12").c_str(), kPassword, &hKey, nullptr),
              0u);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVCtxCOSESignData(hKey, s.algorithm, kPayload.data(), kPayload.size(), &p, &n), 0u);
    EXPECT_EQ(p[n], 0) << "a zero byte after the message";
    const Bytes ours(p, p + n);
    OVCtxFreeMemory(hKey, p);
    ASSERT_EQ(ReadKey(s.name), 0u);
    Bytes global;
    ASSERT_EQ(Sign(s.algorithm, kPayload, &global), 0u);
    std::string payload;
    EXPECT_EQ(Verify(ours, nullptr, &payload), 0u);
    EXPECT_EQ(payload, kPayload);
    EXPECT_EQ(Verify(global, nullptr), 0u);
    // The protected header (algorithm and key identifier) is the same.
    ASSERT_GT(ours.size(), 20u);
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 20), Bytes(global.begin(), global.begin() + 20));

    m_dir.Write("payload.json", Bytes(kPayload.begin(), kPayload.end()));
    ASSERT_EQ(OVCtxCOSESignFile(hKey, s.algorithm, m_dir.Path("payload.json").c_str(),
                                m_dir.Path("ctx.cose").c_str()),
              0u);
    EXPECT_EQ(Verify(m_dir.Read("ctx.cose"), nullptr), 0u);
    EXPECT_EQ(OVCtxCOSESignFile(hKey, s.algorithm, m_dir.Path("absent.json").c_str(),
                                m_dir.Path("ctx.cose").c_str()),
              2u);
    OVCtxFreePrivateKey(hKey);
  }
  // An unknown algorithm, and a handle that is no key context.
  void* hKey = nullptr;
  ASSERT_EQ(OVCtxReadPrivateKeyFile(h, m_dir.Path("ec256.p12").c_str(), kPassword, &hKey, nullptr), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(OVCtxCOSESignData(hKey, 7, kPayload.data(), kPayload.size(), &p, &n), 2u);
  EXPECT_EQ(OVCtxCOSESignData(h, 4, kPayload.data(), kPayload.size(), &p, &n), 2u) << "not a key context";
  EXPECT_EQ(p, nullptr);
  OVCtxFreePrivateKey(hKey);
  OVCtxFree(h);
}

TEST_F(COSEPeers, RefusalsAndTheirCodes) {
  Bytes message;
  EXPECT_EQ(Sign(4, kPayload, &message), 50u) << "no key read";
  ASSERT_EQ(ReadKey("ec256"), 0u);
  for (DWORD algorithm : {0ul, 3ul, 7ul}) EXPECT_EQ(Sign(algorithm, kPayload, &message), 2u) << algorithm;
  for (const char* payload : {"", "{\"1\":", "not json", "{\"a\":1.5}", "[1e400]", "{\"\":1}"})
    EXPECT_EQ(Sign(4, payload, &message), 33u) << payload;
  ASSERT_EQ(Sign(4, "{\"1\":\"issuer\",\"4\":86}", &message), 0u);
  std::string payload;
  ASSERT_EQ(Verify(message, nullptr, &payload), 0u);
  EXPECT_EQ(payload, "{\"1\":\"issuer\",\"4\":86}");

  char* text = nullptr;
  ASSERT_EQ(OVCOSEGetKeyIDFromSignedData(message.data(), message.size(), &text), 0u);
  EXPECT_EQ(std::string(text), [&] {
    std::string upper = ovtest::ToLowerHex(Bytes(message.begin() + 8, message.begin() + 16));
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    return upper;
  }());
  OVFreeMemory(text);

  // Another signer's certificate is not the one the key identifier names.
  const Bytes other = Certificate("ec384");
  EXPECT_EQ(Verify(message, &other), 50u);
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  const Bytes mine = Certificate("ec256");
  EXPECT_EQ(Verify(message, &junk), 50u);

  // Hand-made messages around the signed one's parts.
  const std::string hex = ovtest::ToLowerHex(message);
  const std::string header = hex.substr(4, 28), rest = hex.substr(34);  // rest: payload and signature
  const std::string kid65 = "5841" + std::string(130, 'a');
  const struct {
    const char* why;
    std::string hex;
    DWORD throughStore, withCertificate;
  } rows[] = {
      {"an unprotected header", "d284" + header + "a10441aa" + rest, 33, 33},
      {"a 65-byte key id", "d284" "5847" "a20126" "04" + kid65 + "a0" + rest, 33, 33},
      {"no key id", "d284" "43a10126" "a0" + rest, 33, 35},  // the header is signed
      {"not a message", "d28340", 33, 33},
  };
  for (const auto& row : rows) {
    const Bytes b = ovtest::FromHex(row.hex);
    EXPECT_EQ(Verify(b, nullptr), row.throughStore) << row.why;
    EXPECT_EQ(Verify(b, &mine), row.withCertificate) << row.why;
  }
  // Without the store's hashes no certificate is found by the key id.
  const UINT zero = 0;
  ASSERT_EQ(OVSetRuntimeParameter("FSCalculateFingerprint", &zero, sizeof zero), 0u);
  EXPECT_EQ(Verify(message, nullptr), 51u);
  EXPECT_EQ(Verify(message, &mine), 0u);
  const UINT one = 1;
  ASSERT_EQ(OVSetRuntimeParameter("FSCalculateFingerprint", &one, sizeof one), 0u);

  const Bytes bare = ovtest::FromHex("d284" "43a10126" "a0" + rest);
  EXPECT_EQ(OVCOSEGetKeyIDFromSignedData(bare.data(), bare.size(), &text), 33u);

  // The file forms.
  m_dir.Write("payload.json", Bytes(kPayload.begin(), kPayload.end()));
  ASSERT_EQ(OVCOSESignFile(4, m_dir.Path("payload.json").c_str(), m_dir.Path("message.cose").c_str()), 0u);
  OrvelSignInfo info = {};
  ASSERT_EQ(OVCOSEVerifyFile(m_dir.Path("message.cose").c_str(), nullptr, 0, m_dir.Path("out.json").c_str(), &info),
            0u);
  OVFreeSignInfo(&info);
  EXPECT_EQ(m_dir.Read("out.json"), Bytes(kPayload.begin(), kPayload.end()));
  ASSERT_EQ(OVCOSEGetKeyIDFromSignedFile(m_dir.Path("message.cose").c_str(), &text), 0u);
  EXPECT_EQ(strlen(text), 16u);
  OVFreeMemory(text);
  EXPECT_EQ(OVCOSESignFile(4, m_dir.Path("absent.json").c_str(), m_dir.Path("x.cose").c_str()), 2u);
  EXPECT_EQ(OVCOSEVerifyFile(m_dir.Path("absent.cose").c_str(), nullptr, 0, nullptr, nullptr), 2u);
  EXPECT_EQ(OVCOSEGetKeyIDFromSignedFile(m_dir.Path("absent.cose").c_str(), &text), 2u);
  EXPECT_EQ(OVCOSESignFile(4, m_dir.Path("payload.json").c_str(), m_dir.Path("no/such/folder/x.cose").c_str()), 2u);
}

}  // namespace
