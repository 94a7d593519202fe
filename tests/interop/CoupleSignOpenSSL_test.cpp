// ov: own unit (file-local names shared with other files)
// Two-party ECDSA through the couple-sign contexts: keys made by OpenSSL, the
// signature (r then s, and its DER form) checked by `openssl pkeyutl` under
// the joint public key that OpenSSL computes from the two shares; the
// message-size checks of the steps.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "TempFolder.h"
#include "cms/testing/CoupleSignTestSupport.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "contexts/CoupleSignContext.h"
#include "contexts/OVContext.h"
#include "contexts/PrivateKeyContext.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

using coupletest::Bytes;
using coupletest::ClientStep2;
using coupletest::ServerStep2;
using coupletest::Step;

// Copies a buffer handed out by the library and then frees it with the library's own function, so
// the pointer must not be used or taken again afterwards.
Bytes Take(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

// The client's couple record (a 2048-bit Paillier key), made once: the
// provider's key set-up entry point, outside the facade.
const Bytes& CoupleRecord() {
  // The initializer of a function-local static runs once, on the first call, so the costly key
  // generation is shared by all tests and curves in the process.
  static const Bytes s_record = [] {
    // An empty result marks a failed generation, and SetUp refuses to go on with it.
    Bytes r(4800, 0);
    HMODULE h = LoadLibrary("algointl.dylib");
    typedef BOOL (*GenerateRecord)(BYTE*);
    GenerateRecord pfn = h ? reinterpret_cast<GenerateRecord>(GetProcAddress(h, "ECDSACoupleGenerateKeyRecord")) : nullptr;
    if (pfn == nullptr || !pfn(r.data()))
      r.clear();
    if (h)
      FreeLibrary(h);
    return r;
  }();
  return s_record;
}

struct CurveCase {
  const char* name;
  int nid;
  size_t hashSize;
};

// One party's share: an OpenSSL key and the library's key object of it.
struct Share {
  // The share owns pkey and one reference to context. Clear gives up both.
  EVP_PKEY* pkey = nullptr;
  ov::RefHolder<IPKIPrivateKey> key;
  OVPrivateKeyContext* context = nullptr;
  // The context is released before the key object it was given. Each member may still be null, and
  // is null afterwards, so Clear also works after a set-up that stopped halfway and may be called
  // twice.
  void Clear() {
    if (context != nullptr)
      context->Release();
    context = nullptr;
    key.Reset();
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
};

// Holds one client share and one server share on the curve of the parameter, and runs the signing
// protocol between them. OpenSSL makes the keys and judges the signatures, so the library is never
// checked against itself alone.
class CoupleSignECDSA : public cryptotest::CryptoLibraryTest, public ::testing::WithParamInterface<CurveCase> {
 protected:
  void SetUp() override {
    cryptotest::CryptoLibraryTest::SetUp();
    // A skip or a fatal failure in the base set-up only returns from that function, so it has to
    // be looked at here before going on.
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_FALSE(CoupleRecord().empty());
    m_owner = new OVContext();
    m_owner->AddRef();
    MakeShare(m_client, true);
    MakeShare(m_server, false);
    // An assertion inside MakeShare ends only MakeShare. The context is the last thing it creates,
    // so a null context shows that an earlier step failed.
    ASSERT_TRUE(m_client.context && m_server.context);
    m_hash.resize(GetParam().hashSize);
    // Any fixed bytes will do, since the protocol signs the hash as given and no message stands
    // behind it. The first two are 0x3C and 0x31.
    for (size_t i = 0; i < m_hash.size(); ++i)
      m_hash[i] = (uint8_t)(0x3C ^ (i * 13));
  }
  void TearDown() override {
    // The shares go first because their contexts were created with m_owner.
    m_client.Clear();
    m_server.Clear();
    if (m_owner != nullptr)
      m_owner->Release();
    cryptotest::CryptoLibraryTest::TearDown();
  }

  // Generates an OpenSSL key and loads the same private value into a library key object through
  // its PKCS#8 encoding. Only the client's share also receives the couple record.
  void MakeShare(Share& s, bool bClient) {
    s.pkey = EVP_EC_gen(OBJ_nid2sn(GetParam().nid));
    ASSERT_NE(s.pkey, nullptr);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(s.pkey);
    ASSERT_NE(p8, nullptr);
    unsigned char* der = nullptr;
    // With a null der OpenSSL allocates the buffer itself, and it has to be freed with OpenSSL's
    // function.
    int length = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    ASSERT_GT(length, 0);
    ASSERT_EQ(ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                                  s.key.outVoid()),
              0u);
    PKIBlob info = {(DWORD)length, der};
    DWORD loaded = s.key->LoadPrivateKeyInfo(&info);
    // The buffer holds the private key, so it is wiped as it is freed. The load result is asserted
    // only afterwards, so that a failed load does not leave the buffer behind.
    OPENSSL_clear_free(der, (size_t)length);
    ASSERT_EQ(loaded, 0u);
    if (bClient) {
      // The client's share carries its couple record in the record position.
      const uint32_t info2[2] = {2048, 256};
      ASSERT_EQ(s.key->SetRSAKey(CoupleRecord().data(), info2), 0u);
    }
    s.context = new OVPrivateKeyContext(m_owner);
    // This reference is the one that Share::Clear releases.
    s.context->AddRef();
    s.context->SetPrivateKey(s.key.get());
  }

  // The joint key d1 * d2 * G as OpenSSL computes it from the client's
  // public key and the server's private value, as a PEM file.
  std::string JointKeyPem(const std::string& name) {
    // A null pointer makes OpenSSL allocate the number, which is the server's private value and is
    // cleared when freed below.
    BIGNUM* d2 = nullptr;
    EVP_PKEY_get_bn_param(m_server.pkey, "priv", &d2);
    // The largest point here is an uncompressed one on secp521r1, 1 + 2 * 66 = 133 bytes, so 200
    // is enough.
    unsigned char q1[200];
    size_t q1Length = 0;
    EVP_PKEY_get_octet_string_param(m_client.pkey, "pub", q1, sizeof q1, &q1Length);
    EC_GROUP* g = EC_GROUP_new_by_curve_name(GetParam().nid);
    EC_POINT *p1 = EC_POINT_new(g), *joint = EC_POINT_new(g);
    EC_POINT_oct2point(g, p1, q1, q1Length, nullptr);
    // With a null generator factor the result is just d2 times the client's point d1 * G, that is
    // d1 * d2 * G.
    EC_POINT_mul(g, joint, nullptr, p1, d2, nullptr);
    unsigned char oct[200];
    size_t octLength = EC_POINT_point2oct(g, joint, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(GetParam().nid), 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, oct, octLength);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
      key = nullptr;
    EVP_PKEY_CTX_free(ctx), OSSL_PARAM_free(params), OSSL_PARAM_BLD_free(bld);
    std::string path = key ? OwnKeyPem(key, name) : std::string();
    EVP_PKEY_free(key);
    EC_POINT_free(p1), EC_POINT_free(joint), EC_GROUP_free(g);
    BN_clear_free(d2);
    return path;
  }
  std::string OwnKeyPem(EVP_PKEY* pkey, const std::string& name) {
    std::string path = m_dir.Path(name);
    FILE* f = fopen(path.c_str(), "w");
    if (f) {
      PEM_write_PUBKEY(f, pkey);
      fclose(f);
    }
    return path;
  }
  // pkeyutl's verdict on a DER signature of `hash`.
  bool OpenSSLVerifies(const std::string& publicKey, const Bytes& hash, const Bytes& der) {
    // The file names are fixed, so each call overwrites the files of the call before.
    m_dir.Write("hash", hash);
    m_dir.Write("sig", der);
    // Without a digest option pkeyutl takes the input as the finished hash. An exit code of 0
    // means that the signature verified.
    return ovtest::RunQuiet("openssl pkeyutl -verify -pubin -inkey " + publicKey + " -sigfile " +
                            m_dir.Path("sig") + " -in " + m_dir.Path("hash")) == 0;
  }
  // Converts r and s of equal length to the DER form that pkeyutl reads. On secp521r1, for
  // example, 132 bytes split into two numbers of 66.
  static Bytes DerOfRS(const Bytes& rs) {
    size_t half = rs.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes over both numbers, so freeing it frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), (int)half, nullptr), BN_bin2bn(rs.data() + half, (int)half, nullptr));
    unsigned char* der = nullptr;
    int length = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
  }
  // Rounds the bits up to whole bytes: 256 gives 32, 384 gives 48 and 521 gives 66.
  size_t FieldBytes() const { return (size_t)(EVP_PKEY_get_bits(m_client.pkey) + 7) / 8; }

  Step ClientStep1(OVCoupleSignContext& c) { return coupletest::ClientStep1(c, m_client.context, 3); }
  Step ServerStep1(OVCoupleSignContext& c, const Bytes& hash, const Bytes& message) {
    return coupletest::ServerStep1(c, m_server.context, 3, hash, message);
  }
  // The four steps; the signature, or a failure at the step named.
  ::testing::AssertionResult Sign(const Bytes& hash, DWORD dwEncode, Bytes& signature) {
    // Each party keeps its state between its two steps in its own context, so client step 2 must
    // run on the object of client step 1, and likewise for the server.
    OVCoupleSignContext client(m_owner), server(m_owner);
    Step c1 = ClientStep1(client);
    if (c1.code != 0)
      return ::testing::AssertionFailure() << "client step 1: " << c1.code;
    Step s1 = ServerStep1(server, hash, c1.data);
    if (s1.code != 0)
      return ::testing::AssertionFailure() << "server step 1: " << s1.code;
    Step c2 = ClientStep2(client, s1.data);
    if (c2.code != 0)
      return ::testing::AssertionFailure() << "client step 2: " << c2.code;
    // The server finishes the signature. A dwEncode of 0 gives r followed by s, and 1 gives the
    // DER form.
    Step s2 = ServerStep2(server, c2.data, dwEncode);
    if (s2.code != 0)
      return ::testing::AssertionFailure() << "server step 2: " << s2.code;
    signature = s2.data;
    return ::testing::AssertionSuccess();
  }

  ovtest::TempFolder m_dir{"couple_sign_"};
  OVContext* m_owner = nullptr;
  Share m_client, m_server;
  Bytes m_hash;
};

TEST_P(CoupleSignECDSA, SignatureVerifiesWithOpenSSLUnderTheJointKey) {
  const std::string joint = JointKeyPem("joint.pem");
  const std::string own = OwnKeyPem(m_client.pkey, "client.pem"), other = OwnKeyPem(m_server.pkey, "server.pem");
  Bytes tampered = m_hash;
  tampered[0] ^= 0x40;

  Bytes rs;
  ASSERT_TRUE(Sign(m_hash, 0, rs));
  // The size has to be right before DerOfRS cuts the signature in the middle.
  ASSERT_EQ(rs.size(), 2 * FieldBytes()) << "r then s, each of the field's bytes";
  Bytes der = DerOfRS(rs);
  EXPECT_TRUE(OpenSSLVerifies(joint, m_hash, der));
  EXPECT_FALSE(OpenSSLVerifies(joint, tampered, der));
  // Neither party's own public key may accept the signature, which shows that both private values
  // went into it.
  EXPECT_FALSE(OpenSSLVerifies(own, m_hash, der));
  EXPECT_FALSE(OpenSSLVerifies(other, m_hash, der));

  Bytes encoded;
  ASSERT_TRUE(Sign(m_hash, 1, encoded));
  ASSERT_FALSE(encoded.empty());
  EXPECT_EQ(encoded[0], 0x30) << "a DER ECDSA-Sig-Value";
  EXPECT_TRUE(OpenSSLVerifies(joint, m_hash, encoded));
  EXPECT_FALSE(OpenSSLVerifies(own, m_hash, encoded));
}

// The checks of the steps, on one curve.
class CoupleSignChecks : public CoupleSignECDSA {};

// The hash sizes the server takes; each hash signs one that OpenSSL accepts.
TEST_P(CoupleSignChecks, ServerTakesTheSHAHashSizes) {
  const std::string joint = JointKeyPem("joint.pem");
  struct Row {
    size_t size;
    DWORD code;
  } rows[] = {{20, 0}, {28, 0}, {32, 0}, {48, 0}, {64, 0}, {24, 2}, {0, 2}, {65, 2}};
  // The curve is P-256, so ECDSA uses only the leftmost 32 bytes of the 48-byte and 64-byte
  // hashes. OpenSSL accepts the result only if the library shortens them in the same way.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    Bytes hash(r.size);
    for (size_t i = 0; i < hash.size(); ++i)
      hash[i] = (uint8_t)(i * 29 + 1);
    OVCoupleSignContext client(m_owner), server(m_owner);
    Step c1 = ClientStep1(client);
    ASSERT_EQ(c1.code, 0u);
    Step s1 = ServerStep1(server, hash, c1.data);
    EXPECT_EQ(s1.code, r.code);
    // A refused hash leaves no server answer for the client to continue with.
    if (s1.code != 0)
      continue;
    Step c2 = ClientStep2(client, s1.data);
    ASSERT_EQ(c2.code, 0u);
    Step s2 = ServerStep2(server, c2.data, 1);
    ASSERT_EQ(s2.code, 0u);
    EXPECT_TRUE(OpenSSLVerifies(joint, hash, s2.data));
  }
}

// The sizes of the messages between the steps.
TEST_P(CoupleSignChecks, MessagesOfAnotherSizeAreRefused) {
  const std::string joint = JointKeyPem("joint.pem");
  OVCoupleSignContext client(m_owner);
  Step c1 = ClientStep1(client);
  ASSERT_EQ(c1.code, 0u);
  // The message is a part of 768 bytes followed by the step-1 value, which must be present and may
  // take up to 152 bytes, 920 in total.
  ASSERT_GT(c1.data.size(), 768u);
  ASSERT_LE(c1.data.size(), 920u);
  // The step-1 value may come with leading zero bytes, up to 152 of it.
  Bytes padded(c1.data.begin(), c1.data.begin() + 768);
  // Leaves just enough zeros between the two parts. A value of 150 bytes, for example, makes this
  // 770, which is 2 zeros, and appending the value then gives 920.
  padded.resize(920 - (c1.data.size() - 768), 0);
  padded.insert(padded.end(), c1.data.begin() + 768, c1.data.end());
  ASSERT_EQ(padded.size(), 920u);
  struct Row {
    const char* what;
    Bytes message;
    DWORD code;
  } rows[] = {
      {"no step-1 value (768 bytes)", Bytes(c1.data.begin(), c1.data.begin() + 768), 2},
      {"921 bytes", [&] {
         // One more zero in front of the value makes it 153 bytes long. Its number is unchanged,
         // so only the length can be the reason for the refusal.
         Bytes b = padded;
         b.insert(b.begin() + 768, 0);
         return b;
       }(),
       2},
      {"the value padded to 920 bytes", padded, 0},
  };
  // All rows share one client object. That works because a single row is accepted, so the client
  // goes through its step 2 only once.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OVCoupleSignContext server(m_owner);
    Step s1 = ServerStep1(server, m_hash, r.message);
    EXPECT_EQ(s1.code, r.code);
    if (s1.code != 0)
      continue;
    EXPECT_EQ(s1.data.size(), 512u);
    Step c2 = ClientStep2(client, s1.data);
    ASSERT_EQ(c2.code, 0u);
    EXPECT_LE(c2.data.size(), 76u);
    // Fills the answer up to 77 bytes with leading zeros. An answer of 72 bytes gets 5, for
    // example, so s keeps its value and only its length is wrong.
    Bytes longer(77 - c2.data.size(), 0);
    longer.insert(longer.end(), c2.data.begin(), c2.data.end());
    EXPECT_EQ(ServerStep2(server, longer, 1).code, 2u) << "a 77-byte s";
    EXPECT_EQ(server.GetAlgorithm(), 0u) << "a failed step resets";
  }
  // The client's step 2 takes exactly the 512-byte answer, and a short one
  // spends the object.
  OVCoupleSignContext again(m_owner), server(m_owner);
  Step a1 = ClientStep1(again);
  ASSERT_EQ(a1.code, 0u);
  Step s1 = ServerStep1(server, m_hash, a1.data);
  ASSERT_EQ(s1.code, 0u);
  // Cuts the 512-byte answer to 511.
  Bytes shorter(s1.data.begin(), s1.data.end() - 1);
  EXPECT_EQ(ClientStep2(again, shorter).code, 2u);
  EXPECT_EQ(again.GetAlgorithm(), 0u);
  // The full answer comes too late here, because the failed step has already dropped the client's
  // state.
  EXPECT_EQ(ClientStep2(again, s1.data).code, 2u) << "nothing to continue";
}

// The first call fails for lack of the couple record. The second uses the client's share, which
// has one, so there the algorithm number is what gets refused.
TEST_P(CoupleSignECDSA, TheServerKeyHasNoCoupleRecordToSignWith) {
  OVCoupleSignContext client(m_owner);
  BYTE* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(client.ClientCreateStep1(m_server.context, 3, &p, &n), 33u) << "a share without the couple record";
  EXPECT_EQ(client.GetAlgorithm(), 0u);
  EXPECT_EQ(client.ClientCreateStep1(m_client.context, 1, &p, &n), 33u) << "an ECDSA key for DSTU 4145";
}

// The joint key's request: made by the server from the client's request for
// its share, signed by both parties, accepted by `openssl req -verify`.
TEST_P(CoupleSignChecks, JointRequestIsSignedByBothParties) {
  std::string clientKey = m_dir.Path("client_key.pem");
  FILE* f = fopen(clientKey.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // No cipher is given, so the key is written unencrypted and the openssl command needs no
  // password.
  PEM_write_PrivateKey(f, m_client.pkey, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  ASSERT_EQ(ovtest::RunQuiet("openssl req -new -key " + clientKey + " -subj /CN=Couple -outform DER -out " +
                             m_dir.Path("client.csr")),
            0);
  Bytes clientRequest = ovtest::ReadFile(m_dir.Path("client.csr"));
  ASSERT_FALSE(clientRequest.empty());

  // Runs the server's request step on a new context. The joint request and its hash are filled in
  // only on success, and the context must hold no operation afterwards whatever the outcome.
  auto begin = [&](const Bytes& request, DWORD dwHashKind, Bytes& joint, Bytes& hash) {
    OVCoupleSignContext server(m_owner);
    BYTE *pRequest = nullptr, *pHash = nullptr;
    DWORD dwRequest = 0, dwHash = 0;
    DWORD code = server.ServerCreateCRBegin(m_server.context, 3, dwHashKind, request.data(), (DWORD)request.size(),
                                            &pRequest, &dwRequest, &pHash, &dwHash);
    if (code == 0) {
      joint = Take(pRequest, dwRequest);
      hash = Take(pHash, dwHash);
    }
    EXPECT_EQ(server.GetAlgorithm(), 0u) << "nothing is kept";
    return code;
  };
  Bytes forged = clientRequest;
  // The last bytes of the request belong to s. Changing one bit leaves all DER lengths intact, so
  // the request still decodes and only its signature is wrong.
  forged[forged.size() - 3] ^= 0x01;  // inside the signature
  struct Row {
    const char* what;
    Bytes request;
    DWORD hashKind;
    DWORD code;
  } rows[] = {
      {"hash kind 1", clientRequest, 1, 2},
      {"hash kind 7", clientRequest, 7, 2},
      {"a request whose signature fails", forged, 4, 2},
      {"not a request", Bytes{0x30, 0x00}, 4, 2},
  };
  for (const Row& r : rows) {
    Bytes joint, hash;
    EXPECT_EQ(begin(r.request, r.hashKind, joint, hash), r.code) << r.what;
  }

  // Kind 4 gives a 32-byte hash and kind 5 a 48-byte one, both signed on P-256.
  for (DWORD kind : {4u, 5u}) {
    SCOPED_TRACE(kind);
    Bytes joint, hash;
    ASSERT_EQ(begin(clientRequest, kind, joint, hash), 0u);
    EXPECT_EQ(hash.size(), kind == 4 ? 32u : 48u);
    Bytes value;
    // The hash returned with the joint request is signed by both shares in the four steps. The DER
    // form is asked for because that is what an ECDSA request carries as its signature.
    ASSERT_TRUE(Sign(hash, 1, value));
    Blob in = {(DWORD)joint.size(), joint.data()}, v = {(DWORD)value.size(), value.data()}, out = {0, nullptr};
    ov::RefHolder<IPKICertificateRequest> decoded;
    ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&in, decoded.out()));
    ASSERT_TRUE(ThePKIFormats()->SetRequestValueAndEncode(decoded.get(), &v, &out));
    m_dir.Write("joint.csr", Bytes(out.data, out.data + out.length));
    ThePKIFormats()->FreeBlob(&out);
    // The exit code is that of grep, so 0 means that openssl printed its success message.
    EXPECT_EQ(ovtest::RunQuiet("openssl req -inform DER -in " + m_dir.Path("joint.csr") +
                               " -verify -noout 2>&1 | grep -q 'verify OK'"),
              0);
    // The request carries the joint key: the same key as OpenSSL's product.
    std::string mine = ovtest::Shell("openssl req -inform DER -in " + m_dir.Path("joint.csr") + " -pubkey -noout");
    // Passing the PEM file through openssl pkey gives both keys the same text form, so that they
    // can be compared as strings.
    std::string theirs = ovtest::Shell("openssl pkey -pubin -in " + JointKeyPem("joint.pem"));
    // Two failed commands could both give empty text and would then compare equal.
    EXPECT_FALSE(mine.empty());
    EXPECT_EQ(mine, theirs);
  }
}

// With the owner's "CheckPrivateKey" set, a share's certificate is checked
// before a step (a self-signed one is no usable one); with it clear only the
// key's presence counts.
TEST_P(CoupleSignChecks, TheOwnersCheckDecidesOnTheCertificate) {
  std::string serverKey = m_dir.Path("server_key.pem");
  FILE* f = fopen(serverKey.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_PrivateKey(f, m_server.pkey, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  ASSERT_EQ(ovtest::RunQuiet("openssl req -x509 -new -key " + serverKey + " -subj /CN=Couple -days 30 -outform DER -out " +
                             m_dir.Path("server.der")),
            0);
  Bytes der = ovtest::ReadFile(m_dir.Path("server.der"));
  Blob in = {(DWORD)der.size(), der.data()};
  ov::RefHolder<IPKICertificate> certificate;
  ASSERT_TRUE(ThePKIFormats()->DecodeCertificate(&in, certificate.out()));
  // Only the server's context gets a certificate. The client's has none set, and its step 1 below
  // passes while the check is still on.
  m_server.context->SetOwnCertificate(certificate.get());

  OVCoupleSignContext client(m_owner);
  Step c1 = ClientStep1(client);
  ASSERT_EQ(c1.code, 0u);
  {
    OVCoupleSignContext server(m_owner);
    // The certificate belongs to the right key but is self-signed, so the step ends with code 50
    // and leaves no operation open.
    EXPECT_EQ(ServerStep1(server, m_hash, c1.data).code, 50u);
    EXPECT_EQ(server.GetAlgorithm(), 0u);
  }
  const uint32_t off = 0;
  // The setting is changed on the owner that all these contexts were created with, not on the
  // server's key context.
  ASSERT_TRUE(m_owner->SetParameter("CheckPrivateKey", &off, sizeof off));
  OVCoupleSignContext server(m_owner);
  // The client's first message is used again, since the refused attempt ran on a server object of
  // its own and did not touch the client.
  Step s1 = ServerStep1(server, m_hash, c1.data);
  ASSERT_EQ(s1.code, 0u);
  Step c2 = ClientStep2(client, s1.data);
  ASSERT_EQ(c2.code, 0u);
  Step s2 = ServerStep2(server, c2.data, 1);
  ASSERT_EQ(s2.code, 0u);
  EXPECT_TRUE(OpenSSLVerifies(JointKeyPem("joint.pem"), m_hash, s2.data));
}

// The last number is the hash size in bytes, which SetUp uses for m_hash. The curve name becomes
// part of the test name, where googletest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Curves, CoupleSignECDSA,
                         ::testing::Values(CurveCase{"prime256v1", NID_X9_62_prime256v1, 32},
                                           CurveCase{"secp384r1", NID_secp384r1, 48},
                                           CurveCase{"secp521r1", NID_secp521r1, 64}),
                         [](const ::testing::TestParamInfo<CurveCase>& i) { return std::string(i.param.name); });

// googletest instantiates each suite separately, so the derived fixture needs its own list. It
// names P-256 alone, and the step checks run only there.
INSTANTIATE_TEST_SUITE_P(P256, CoupleSignChecks, ::testing::Values(CurveCase{"prime256v1", NID_X9_62_prime256v1, 32}),
                         [](const ::testing::TestParamInfo<CurveCase>& i) { return std::string(i.param.name); });

}  // namespace
