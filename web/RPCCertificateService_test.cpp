// The certificate, CRL, time-stamp and OCSP methods through the service over
// the real core library, against a PKI made with openssl: the store's
// certificates as openssl reads them, a time stamp and OCSP answers from
// openssl's servers on 127.0.0.1 that openssl accepts, a CRL of `openssl ca
// -gencrl`, the file-store bit of the policy, and servers off the policy
// refused before anything connects.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "CountingListener.h"
#include "JSONValue.h"
#include "LocalServer.h"
#include "OVSignRPC.h"
#include "OpenSSLFolder.h"
#include "RPCTestObjects.h"
#include "RefHolder.h"
#include "TempFolder.h"

namespace certificateservice {

using Bytes = std::vector<uint8_t>;

// A root; a time-stamp server, an OCSP responder, a good and two revoked
// users issued by it, each of a key of its own; the root's CRL naming the revoked ones; five
// self-signed certificates of `openssl req -x509` for the store (with a key
// usage: the library describes no certificate without one).
const char* const kMakePKI =
    "set -e\n"
    "printf '[req]\\ndistinguished_name=dn\\nprompt=no\\nx509_extensions=v3\\n[dn]\\nCN=Web Root\\nO=Test\\n"
    "[v3]\\nbasicConstraints=critical,CA:true\\nkeyUsage=critical,keyCertSign,cRLSign\\n"
    "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > root.cnf\n"
    "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out root.key 2>/dev/null\n"
    "openssl req -x509 -new -key root.key -days 30 -config root.cnf -out root.pem\n"
    "openssl x509 -in root.pem -outform DER -out root.der\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > leaf.ext\n"
    "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > ocsp.ext\n"
    "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=critical,timeStamping\\n"
    "subjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > tsa.ext\n"
    "key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $1.key 2>/dev/null; }\n"
    "cert() { key $2; openssl req -new -key $2.key -subj \"/CN=$1/O=Test\" -out $2.csr;"
    " openssl x509 -req -in $2.csr -CA root.pem -CAkey root.key -set_serial $3 -days 10 -extfile $4 -out $2.pem"
    " 2>/dev/null; openssl x509 -in $2.pem -outform DER -out $2.der; }\n"
    "cert 'Web TSA' tsa 0x1020 tsa.ext\n"
    "cert 'Web OCSP' ocsp 0x1010 ocsp.ext\n"
    "cert 'Web Good' good 0x1001 leaf.ext\n"
    "cert 'Web Revoked' revoked 0x1002 leaf.ext\n"
    "cert 'Web Revoked Too' revoked2 0x1003 leaf.ext\n"
    "printf 'V\\t301231235959Z\\t\\t1001\\tunknown\\t/CN=Web Good/O=Test\\n"
    "R\\t301231235959Z\\t240101000000Z,keyCompromise\\t1002\\tunknown\\t/CN=Web Revoked/O=Test\\n"
    "R\\t301231235959Z\\t240201000000Z\\t1003\\tunknown\\t/CN=Web Revoked Too/O=Test\\n"
    "V\\t301231235959Z\\t\\t1010\\tunknown\\t/CN=Web OCSP/O=Test\\n"
    "V\\t301231235959Z\\t\\t1020\\tunknown\\t/CN=Web TSA/O=Test\\n' > index.txt\n"
    "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
    "default_crl_days=7\\ncrl_extensions=e\\n[e]\\nauthorityKeyIdentifier=keyid:always\\n' > ca.cnf\n"
    "echo 05 > crlnumber\n"
    "openssl ca -gencrl -config ca.cnf -keyfile root.key -cert root.pem -out root.crl.pem -batch 2>/dev/null\n"
    "openssl crl -in root.crl.pem -outform DER -out root.crl\n"
    "openssl crl2pkcs7 -nocrl -certfile revoked.pem -outform DER -out revoked.p7b\n"
    "openssl crl2pkcs7 -nocrl -certfile revoked2.pem -outform DER -out revoked2.p7b\n"
    "for i in 1 2 3 4 5; do key store$i;"
    " openssl req -x509 -new -key store$i.key -subj \"/CN=Web Store $i/O=Store Org\" -days 30"
    " -addext keyUsage=critical,digitalSignature -set_serial $((0x5A00 + i)) -outform DER -out store$i.der; done\n"
    "printf 'stamped data\\n' > data.bin\n";

// The servers' addresses: the library posts to the path given.
const char kTSAAddress[] = "127.0.0.1/services/tsp/";
// Neither address holds a port; it travels as a parameter of its own. The paths are the ones the
// two LocalServer objects are started with in SetUpTestSuite.
const char kOCSPAddress[] = "127.0.0.1/services/ocsp/";

// Gives the folder holding the PKI, or null when the script failed. Both statics are set up on the
// first call, so later calls repeat the same answer without running openssl again. Callers check
// for null before using a path.
const ovtest::OpenSSLFolder* PKI() {
  static ovtest::OpenSSLFolder s_folder("ovrpccertpki_");
  static const bool s_bMade = ovtest::MakeOncePerBuildTree(
      s_folder, "rpc-certificates-pki-3", [](const ovtest::OpenSSLFolder& d) { return d.Run(kMakePKI); });
  return s_bMade ? &s_folder : nullptr;
}

// Characters from 0x80 up become '?', so a name that is not ASCII fails a comparison instead of
// matching by accident.
std::string Narrow(const std::wstring& wide) {
  std::string s;
  for (wchar_t c : wide)
    s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// The hexadecimal digits of a text, upper case.
std::string HexDigits(const std::string& text) {
  std::string digits;
  // Separators are dropped and letters raised, so "ab:0c" gives "AB0C" and the library's and
  // openssl's spellings compare equal. The casts to unsigned char are needed because the ctype
  // functions are undefined for negative values.
  for (char c : text)
    if (isxdigit(static_cast<unsigned char>(c)))
      digits += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return digits;
}
// A serial's digits without leading zeros.
std::string Serial(const std::string& text) {
  const std::string digits = HexDigits(text);
  // "005A01" becomes "5A01". A text of zeros, or one without digits, becomes "0" rather than an
  // empty string.
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// One method's answer: its code and its result.
struct Answer {
  // The whole response is kept so that a failing check can print it.
  std::string text;
  // Stays -1 when the response holds no numeric code, so an answer that could not be read is not
  // taken for success.
  int nCode = -1;
  // Holds the parsed tree; result below points into it and is good only as long as this reference
  // is held.
  ov::RefHolder<JSONValue> root;
  JSONValue* result = nullptr;

  explicit Answer(std::string response) : text(std::move(response)) {
    // Parses the member and not the parameter, which has already been moved from.
    root = ov::RefHolder<JSONValue>(JSONValue::ParseUTF8(text.data(), text.size()));
    // There are two levels called "result": the outer one is the JSON-RPC envelope's, and inside
    // it lie the method's error and its own result. A response without the outer one leaves nCode
    // at -1 and result null.
    JSONValue* outer = root ? root->GetMember(L"result") : nullptr;
    JSONValue* error = outer != nullptr ? outer->GetMember(L"error") : nullptr;
    JSONValue* code = error != nullptr ? error->GetMember(L"code") : nullptr;
    if (code != nullptr && code->IsNumber())
      nCode = static_cast<int>(code->GetNumber());
    result = outer != nullptr ? outer->GetMember(L"result") : nullptr;
  }
  // True both for a JSON null and for a result that is absent, so tests check nCode beside it.
  bool IsNull() const { return result == nullptr || result->IsNull(); }
};

// A member of a class object's fields, as text ("ABSENT" when missing).
JSONValue* Member(const JSONValue* object, const wchar_t* name) {
  // A null or non-object argument gives null, which lets callers nest lookups, as in
  // Text(Member(found.result, L"infoEx"), L"subjCN"), without checking every step.
  JSONValue* fields = object != nullptr && object->IsObject() ? object->GetMember(L"classFields") : nullptr;
  return fields != nullptr ? fields->GetMember(name) : nullptr;
}
// Numbers come back as whole decimal digits, so 5 reads "5". The words for an absent member or
// another type are ordinary strings that make a comparison fail and show why.
std::string Text(const JSONValue* object, const wchar_t* name) {
  const JSONValue* v = Member(object, name);
  if (v == nullptr)
    return "ABSENT";
  if (v->IsNumber())
    return std::to_string(static_cast<unsigned long long>(v->GetNumber()));
  return v->IsString() ? Narrow(v->GetString()) : "NOT TEXT";
}

// The two servers, the suite folder and the service are shared by the tests through statics; the
// store folder is new for each test. SetUp restarts the service only if the last test left another
// policy, and otherwise just points the library at the new store.
class CertificateService : public ::testing::Test {
 protected:
  // One service for the suite (a start loads the library), under the
  // policy of Policy() unless a test asks for another; every test has a
  // store of its own.
  static void SetUpTestSuite() {
    // Returning early leaves the statics null; the assertions in SetUp then fail in each test with
    // a reason.
    if (PKI() == nullptr)
      return;
    // The time-stamp server's own settings, and its serial, in its folder.
    if (!PKI()->Run("printf '[tsa]\\ndefault_tsa = c\\n[c]\\ndir = %s\\nserial = $dir/tsaserial\\n"
                    "default_policy = 1.2.3.4.1\\ndigests = sha256, sha384, sha512\\nsigner_digest = sha256\\n"
                    "ess_cert_id_alg = sha256\\n' \"$PWD\" > tsa.cnf && echo 01 > tsaserial"))
      return;
    s_tsa = new ovtest::LocalServer(
        {"tsa", "/services/tsp/", PKI()->Path("tsa.pem"), PKI()->Path("tsa.key"), PKI()->Path("tsa.cnf")});
    // The responder answers from index.txt, the same database the CRL was generated from, so both
    // agree on who is revoked.
    s_ocsp = new ovtest::LocalServer({"ocsp", "/services/ocsp/", PKI()->Path("index.txt"), PKI()->Path("root.pem"),
                                      PKI()->Path("ocsp.pem"), PKI()->Path("ocsp.key")});
    s_suite = new ovtest::TempFolder("ovrpccertsuite_");
    // The settings file is chosen before the service is obtained. TearDownTestSuite clears the
    // path again before the folder holding the file is deleted.
    RegSetRegFilePath(s_suite->Path("settings.reg").c_str());
    if (!OVSignRPCGetInterface(&s_pService))
      s_pService = nullptr;
  }
  static void TearDownTestSuite() {
    if (s_pService != nullptr) {
      // The service is finalized and released first, while the settings file and both servers
      // still exist.
      s_pService->Finalize();
      s_pService->Release();
    }
    s_pService = nullptr;
    RegSetRegFilePath(nullptr);
    delete s_suite;
    delete s_tsa;
    delete s_ocsp;
    s_suite = nullptr;
    s_tsa = s_ocsp = nullptr;
  }
  // The suite's policy: pages may change every group and reach the two
  // servers.
  static std::string Policy() {
    return "ForbiddenSettings=0\nAllowedServers=127.0.0.1:" + s_tsa->Port() + " 127.0.0.1:" + s_ocsp->Port() + "\n";
  }

  // The checks come first because everything after them uses the PKI, the servers or the service
  // without testing again.
  void SetUp() override {
    ASSERT_NE(PKI(), nullptr) << "openssl could not make the test PKI";
    ASSERT_TRUE(s_tsa != nullptr && !s_tsa->Port().empty() && s_ocsp != nullptr && !s_ocsp->Port().empty());
    ASSERT_NE(s_pService, nullptr);
    m_pService = s_pService;
    // Eight certificates go into the store: root, tsa, ocsp and the five self-signed ones. That is
    // the 8 the tests count on. The good and revoked users are left out, so that a test can save
    // them and see the count rise.
    std::string copy = "mkdir store";
    for (const char* name : {"root", "tsa", "ocsp", "store1", "store2", "store3", "store4", "store5"})
      copy += std::string(" && cp ") + PKI()->Path(std::string(name) + ".der") + " store/" + name + ".cer";
    ASSERT_TRUE(m_dir.Run(copy));
    // s_policy starts as "none yet", which equals no real policy, so the first test always takes
    // the Start branch.
    if (s_policy != Policy())
      Start(Policy());
    else
      UseStore();
  }

  // Start: the service again under a policy of these lines ("" for no
  // policy file), over the test's store.
  void Start(const std::string& policy) {
    // The service has to be down while the policy changes; Initialize below brings it up under the
    // new file. In the first test this runs before the suite has called Initialize at all.
    m_pService->Finalize();
    // Remembered so that the next SetUp can see whether the service still runs under the suite's
    // policy.
    s_policy = policy;
    const std::string file = s_suite->Path("signweb.policy");
    // The file is written even for an empty policy, but then the service is given the path
    // "no.policy", which the fixture never creates.
    ovtest::WriteFile(file, Bytes(policy.begin(), policy.end()));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // The cast is needed because SetPolicyFile is called on the implementing class, while the
    // fixture holds the service by its interface.
    static_cast<OVSignRPC*>(m_pService)
        ->SetPolicyFile(policy.empty() ? s_suite->Path("no.policy").c_str() : file.c_str());
    ASSERT_TRUE(m_pService->Initialize());
    // Needed again after a restart, because the library must be pointed back at this test's store.
    UseStore();
  }
  // UseStore: the library over the test's store, with fingerprints, no
  // proxy and no configured servers.
  void UseStore() {
    // The table is fetched anew each time, so no pointer from before a restart is used.
    m_pLibrary = OVGetInterface();
    ASSERT_NE(m_pLibrary, nullptr);
    ASSERT_EQ(rpctest::UseOfflineLibrary(m_pLibrary, m_dir.Path("store"), FALSE), 0u);
    // The parameter is passed by address and size, so the value needs a variable. Without
    // fingerprints the comparison with openssl and the lookup by fingerprint would have nothing to
    // work on.
    const BOOL bOn = TRUE;
    ASSERT_EQ(m_pLibrary->OVSetRuntimeParameter("FSCalculateFingerprint", &bOn, sizeof bOn), 0u);
  }

  // The request is put together as text, so params must already be a valid JSON array, such as
  // "[0,0]". The method name goes in unescaped.
  Answer Call(const std::string& method, const std::string& params) {
    return Answer(rpctest::Exchange(m_pService, "https://a.example",
                                    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" +
                                        params + ",\"session_id\":null}"));
  }
  // Turns bytes into the JSON text of a byte array object, ready to be placed in a parameter list.
  std::string ByteArray(const Bytes& bytes) { return rpctest::ByteArrayParam(m_pService, bytes); }
  Bytes Decode(const std::string& text) { return rpctest::DecodeJSONBase64(m_pService, text); }
  // The bytes of an "OrvelByteArray" result.
  Bytes ResultBytes(const Answer& answer) { return Decode(Text(answer.result, L"data")); }
  static Bytes File(const std::string& name) { return PKI()->Read(name); }
  // Adds the quotes and escapes nothing: the text must not hold a quote or a backslash.
  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
  // Gives the count as text, such as "8", or "code 11" when the call failed, so a mismatch prints
  // the error. A success whose result is no number reads "code 0" and matches no count.
  std::string Count(const char* method, const std::string& params) {
    const Answer a = Call(method, params);
    return a.nCode == 0 && a.result != nullptr && a.result->IsNumber()
               ? std::to_string(static_cast<unsigned long long>(a.result->GetNumber()))
               : "code " + std::to_string(a.nCode);
  }

  // Set in SetUpTestSuite and deleted in TearDownTestSuite; null when the start failed.
  static ovtest::LocalServer* s_tsa;
  static ovtest::LocalServer* s_ocsp;
  static ovtest::TempFolder* s_suite;
  static IOVSignRPC* s_pService;
  // The policy the service last started under.
  static std::string s_policy;
  // Holds this test's store and the files it writes for openssl.
  ovtest::TempFolder m_dir{"ovrpccerts_"};
  IOVSignRPC* m_pService = nullptr;
  // Set by UseStore. Tests use it to change library settings directly, past the service and its
  // policy.
  const OV_INTERFACE* m_pLibrary = nullptr;
};

ovtest::LocalServer* CertificateService::s_tsa = nullptr;
ovtest::LocalServer* CertificateService::s_ocsp = nullptr;
ovtest::TempFolder* CertificateService::s_suite = nullptr;
IOVSignRPC* CertificateService::s_pService = nullptr;
std::string CertificateService::s_policy = "none yet";

// Takes subject, serial and fingerprint from openssl and looks for each certificate twice: in the
// whole list by its name, then alone by its fingerprint. The DER bytes must equal the file in both
// cases.
TEST_F(CertificateService, StoredCertificatesAreTheOnesOpenSSLReads) {
  const Answer all = Call("GetCertificates", "[0,0]");
  ASSERT_EQ(all.nCode, 0) << all.text;
  ASSERT_TRUE(all.result != nullptr && all.result->IsArray()) << all.text;
  EXPECT_EQ(all.result->GetCount(), 8u);
  // What openssl reads of the five, one block each.
  const std::string openssl = ovtest::Shell(
      "cd " + PKI()->Dir() + " && for i in 1 2 3 4 5; do openssl x509 -inform DER -in store$i.der -noout -subject"
      " -nameopt RFC2253 -serial -fingerprint -sha1; done");
  int nSeen = 0;
  // Position in openssl's output. It moves to each block's fingerprint, so the next search for
  // "subject=" finds the following certificate.
  size_t block = 0;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "store" + std::to_string(i) + ".der";
    block = openssl.find("subject=", block);
    ASSERT_NE(block, std::string::npos) << openssl;
    // RFC 2253 order is the reverse of the request's: "/CN=Web Store 1/O=Store Org" is printed as
    // "O=Store Org,CN=Web Store 1".
    const std::string subject = "subject=O=Store Org,CN=Web Store " + std::to_string(i) + "\n";
    ASSERT_EQ(openssl.compare(block, subject.size(), subject), 0) << openssl;
    // The 7 skips "serial=" and the 12 below skips "Fingerprint="; each value runs to the end of
    // its line.
    const size_t at = openssl.find("serial=", block) + 7;
    const std::string serial = Serial(openssl.substr(at, openssl.find('\n', at) - at));
    const size_t fp = openssl.find("Fingerprint=", block) + 12;
    const std::string fingerprint = HexDigits(openssl.substr(fp, openssl.find('\n', fp) - fp));
    block = fp;
    for (size_t n = 0; n < all.result->GetCount(); ++n) {
      const JSONValue* certificate = all.result->GetAt(n);
      const JSONValue* info = Member(certificate, L"infoEx");
      // Passes over the root and the two server certificates as well as the other four store
      // certificates.
      if (Text(info, L"subjCN") != "Web Store " + std::to_string(i))
        continue;
      ++nSeen;
      EXPECT_EQ(Text(info, L"subjOrg"), "Store Org");
      EXPECT_EQ(Serial(Text(info, L"serial")), serial);
      EXPECT_EQ(HexDigits(Text(info, L"fingerprint")), fingerprint);
      EXPECT_EQ(Decode(Text(certificate, L"data")), File(name));
    }
    // The same certificate by its fingerprint.
    const Answer found = Call("GetCertificateByFingerprint", "[" + Quoted(fingerprint) + "]");
    ASSERT_EQ(found.nCode, 0) << found.text;
    EXPECT_EQ(Text(Member(found.result, L"infoEx"), L"subjCN"), "Web Store " + std::to_string(i));
    EXPECT_EQ(Decode(Text(found.result, L"data")), File(name));
  }
  // One match for each name: a certificate listed twice or left out would move the total off 5.
  EXPECT_EQ(nSeen, 5);
  // The count method must agree with the length of the list.
  EXPECT_EQ(Count("GetCertificatesCount", "[0,0]"), "8");
}

TEST_F(CertificateService, ATimeStampOfAnAllowedServerIsOneOpenSSLVerifies) {
  // A SHA-256 hash is 32 bytes, or 44 base64 characters. That fits on one output line, so cutting
  // at the first newline removes the line end and nothing else.
  const std::string hash = ovtest::Shell("openssl dgst -sha256 -binary " + PKI()->Path("data.bin") + " | base64");
  const std::string hashText = hash.substr(0, hash.find('\n'));
  const Answer stamp = Call("GetTSPByAccessInfo", "[4," + Quoted(hashText) + "," + Quoted(kTSAAddress) + "," +
                                                      Quoted(s_tsa->Port()) + "]");
  ASSERT_EQ(stamp.nCode, 0) << stamp.text;
  const Bytes token = ResultBytes(stamp);
  ASSERT_FALSE(token.empty()) << stamp.text;
  m_dir.Write("stamp.der", token);
  // The -token_in option is needed because the method returns the bare token and not the whole
  // server response. The two streams are joined so that the verdict is found on whichever one
  // openssl writes it to.
  EXPECT_NE(ovtest::Shell("openssl ts -verify -token_in -in " + m_dir.Path("stamp.der") + " -data " +
                          PKI()->Path("data.bin") + " -CAfile " + PKI()->Path("root.pem") + " -untrusted " +
                          PKI()->Path("tsa.pem") + " 2>&1")
                .find("Verification: OK"),
            std::string::npos);
  EXPECT_EQ(Call("CheckTSP", "[" + ByteArray(token) + ",4," + Quoted(hashText) + "]").nCode, 0);
  // The token alone, with no hash to compare, is accepted too.
  EXPECT_EQ(Call("CheckTSP", "[" + ByteArray(token) + ",0,null]").nCode, 0);
  // Another hash is not the one stamped.
  EXPECT_NE(Call("CheckTSP", "[" + ByteArray(token) + ",4,\"" + std::string(43, 'A') + "=\"]").nCode, 0);
}

// The two names serve as file names and as the status words openssl prints, so one loop covers
// both answers.
TEST_F(CertificateService, OCSPAnswersTellTheGoodFromTheRevoked) {
  for (const char* user : {"good", "revoked"}) {
    SCOPED_TRACE(user);
    const Answer answer = Call("GetOCSPResponseByAccessInfo", "[" + ByteArray(File(std::string(user) + ".der")) + "," +
                                                                  Quoted(kOCSPAddress) + "," + Quoted(s_ocsp->Port()) +
                                                                  "]");
    ASSERT_EQ(answer.nCode, 0) << answer.text;
    const Bytes response = ResultBytes(answer);
    // A null time leaves the check without a moment to test against.
    EXPECT_EQ(Call("CheckOCSPResponse", "[" + ByteArray(response) + ",null]").nCode, 0);
    m_dir.Write("response.der", response);
    const std::string status =
        ovtest::Shell("openssl ocsp -respin " + m_dir.Path("response.der") + " -issuer " + PKI()->Path("root.pem") +
                      " -cert " + PKI()->Path(std::string(user) + ".pem") + " -CAfile " + PKI()->Path("root.pem") +
                      " -no_nonce 2>&1");
    // openssl prints the certificate's path and then its status, so the text sought is "good.pem:
    // good" or "revoked.pem: revoked".
    EXPECT_NE(status.find(std::string(user) + ".pem: " + user), std::string::npos) << status;
  }
}

// Each row hides the listener's port in another spot: the port parameter, the address itself, the
// second entry of a ';' list, or an LDAP array. Looking only at the first address or only at the
// port parameter would let some of them through.
TEST_F(CertificateService, ServersOffThePolicyAnswer2BeforeAnyConnection) {
  // Listens on a port of its own, which the policy does not name although the host is the same
  // 127.0.0.1.
  ovtest::CountingListener server;
  const std::string port = Quoted(server.Port());
  const std::string certificate = ByteArray(File("good.der"));
  const struct {
    const char* method;
    std::string params;
  } rows[] = {
      {"GetTSPByAccessInfo", "[4,\"" + std::string(43, 'A') + "=\",\"127.0.0.1\"," + port + "]"},
      {"GetTSPByAccessInfo", "[4,\"" + std::string(43, 'A') + "=\",\"127.0.0.1:" + server.Port() + "\",\"1\"]"},
      {"GetOCSPResponseByAccessInfo", "[" + certificate + ",\"127.0.0.1\"," + port + "]"},
      {"GetOCSPResponseByAccessInfo", "[" + certificate + ",\"127.0.0.1;127.0.0.1:" + server.Port() + "\",\"1\"]"},
      {"GetCertificatesFromLDAPByEDRPOUCode", "[\"12345678\",0,0,[\"127.0.0.1\"],[" + port + "]]"},
      {"GetCertificatesFromLDAPByEDRPOUCode", "[\"12345678\",0,0,[\"127.0.0.1:1\",\"127.0.0.1\"],[\"1\"," + port +
                                                  "]]"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Call(row.method, row.params).nCode, 2) << row.method << " " << row.params;
  // Code 2 alone would not show when the refusal came; no accepted connection shows that it came
  // first.
  EXPECT_EQ(server.Accepted(), 0);

  // The library's own servers are reached (and answer nothing usable): the
  // time-stamp server of its settings, a named OCSP responder.
  ASSERT_EQ(m_pLibrary->OVSetTSPSettings(TRUE, "127.0.0.1", server.Port().c_str()), 0u);
  EXPECT_NE(Call("GetTSPByAccessInfo", rows[0].params).nCode, 2);
  EXPECT_EQ(server.Accepted(), 1);
  ASSERT_EQ(m_pLibrary->OVSetOCSPAccessInfoSettings("Test CA", "127.0.0.1", server.Port().c_str()), 0u);
  EXPECT_NE(Call("GetOCSPResponseByAccessInfo", rows[2].params).nCode, 2);
  // The counter runs on from the time-stamp call: one connection there and one here.
  EXPECT_EQ(server.Accepted(), 2);
  // The library is shared by the suite, so the named responder is removed again.
  EXPECT_EQ(m_pLibrary->OVDeleteOCSPAccessInfoSettings("Test CA"), 0u);
}

// Saves the root's CRL in an empty store, finds it by enumeration, then asks for its details by
// the issuer and number found, and compares the revoked count with openssl's text.
TEST_F(CertificateService, ASavedCRLIsDescribedAsOpenSSLReadsIt) {
  EXPECT_EQ(Count("GetCRLsCount", "[]"), "0");
  ASSERT_EQ(Call("SaveCRL", "[true," + ByteArray(File("root.crl")) + "]").nCode, 0);
  EXPECT_EQ(Count("GetCRLsCount", "[]"), "1");
  const Answer first = Call("EnumCRLs", "[0]");
  ASSERT_EQ(first.nCode, 0) << first.text;
  EXPECT_EQ(Text(first.result, L"issuerCN"), "Web Root");
  // The PKI script wrote 05 to the crlnumber file, which reads as 5 here.
  EXPECT_EQ(Text(first.result, L"crlNumber"), "5");
  // One CRL is stored, so index 1 is past the end: a success with a null result, not an error.
  const Answer past = Call("EnumCRLs", "[1]");
  EXPECT_EQ(past.nCode, 0);
  EXPECT_TRUE(past.IsNull()) << past.text;

  const std::string issuer = Text(first.result, L"issuer");
  // The issuer goes back exactly as the enumeration gave it, since together with the number it
  // names the CRL.
  const Answer detail = Call("GetCRLDetailedInfo", "[" + Quoted(issuer) + ",5]");
  ASSERT_EQ(detail.nCode, 0) << detail.text;
  const std::string text = ovtest::Shell("openssl crl -inform DER -in " + PKI()->Path("root.crl") + " -noout -text");
  size_t nRevoked = 0;
  // openssl prints one "Serial Number:" for each revoked entry. The search resumes at at + 1,
  // otherwise it would find the same entry for ever.
  for (size_t at = text.find("Serial Number:"); at != std::string::npos; at = text.find("Serial Number:", at + 1))
    ++nRevoked;
  // Pinned to 2 first, so the next comparison cannot pass with zero on both sides.
  ASSERT_EQ(nRevoked, 2u) << text;
  EXPECT_EQ(Text(detail.result, L"revokedItemsCount"), std::to_string(nRevoked));
  EXPECT_EQ(Text(detail.result, L"crlNumber"), "5");
  EXPECT_EQ(Text(detail.result, L"issuerCN"), "Web Root");
}

// The same three saves run under both policies: refused with 11 and an unchanged count, then
// accepted. The parameters are plain text built beforehand, so they outlive the restarts.
TEST_F(CertificateService, CertificatesAreSavedOnlyWhileTheFileStoreMayChange) {
  const struct {
    const char* method;
    std::string params;
  } rows[] = {
      {"SaveCertificate", "[" + ByteArray(File("good.der")) + "]"},
      {"SaveCertificates", "[" + ByteArray(File("revoked.p7b")) + "]"},
      {"SaveCertificatesEx", "[" + ByteArray(File("revoked2.p7b")) + ",null]"},
  };
  // No policy: every settings group is forbidden, yet CRLs are saved.
  Start("");
  for (const auto& row : rows) {
    EXPECT_EQ(Call(row.method, row.params).nCode, 11) << row.method;
    EXPECT_EQ(Count("GetCertificatesCount", "[0,0]"), "8") << row.method;
  }
  EXPECT_EQ(Call("SaveCRL", "[false," + ByteArray(File("root.crl")) + "]").nCode, 0);
  EXPECT_EQ(Count("GetCRLsCount", "[]"), "1");
  // Brings back the suite's policy. Had the test ended before this, s_policy would differ and the
  // next SetUp would restart the service.
  Start(Policy());
  int nCount = 8;
  for (const auto& row : rows) {
    EXPECT_EQ(Call(row.method, row.params).nCode, 0) << row.method;
    // Counts up before comparing: 9, 10, then 11.
    EXPECT_EQ(Count("GetCertificatesCount", "[0,0]"), std::to_string(++nCount)) << row.method;
  }
}

TEST_F(CertificateService, CountsOfAnUnreadableStoreAreTheLibrarysError) {
  // A file where the store's folder should be.
  m_dir.Write("not-a-folder", Bytes{'x'});
  // A regular file cannot be opened as a folder even by root, whereas permission bits would not
  // stop root. The next test's UseStore sets a proper folder again.
  ASSERT_EQ(m_pLibrary->OVSetFileStoreSettings(m_dir.Path("not-a-folder").c_str(), FALSE, FALSE, FALSE, FALSE, FALSE,
                                               FALSE, 3600),
            0u);
  for (const auto& call : {std::make_pair("GetCRLsCount", "[]"), std::make_pair("GetCertificatesCount", "[0,0]")}) {
    const Answer a = Call(call.first, call.second);
    // The failure must reach the page as a code with a null result, not as a count of 0, which
    // would look like an empty store.
    EXPECT_NE(a.nCode, 0) << call.first << " " << a.text;
    EXPECT_TRUE(a.IsNull()) << a.text;
  }
}

// Over-long texts and a null where none is allowed answer 2 with a null result. The last row is
// the contrast: an index past the end is no bad parameter.
TEST_F(CertificateService, ParametersOverTheirLimitsAnswer2) {
  const struct {
    const char* method;
    std::string params;
    int nCode;
  } rows[] = {
      {"GetCertificateInfo", "[" + Quoted(std::string(1025, 'a')) + ",\"01\"]", 2},
      {"GetCertificateInfoEx", "[" + Quoted(std::string(1024, 'a')) + "," + Quoted(std::string(65, '1')) + "]", 2},
      {"GetTSPByAccessInfo", "[4,\"AA==\",\"127.0.0.1\",\"123456\"]", 2},
      {"GetCertificateByEmail", "[" + Quoted(std::string(129, 'e')) + ",0,0,\"01.01.2025 00:00:00\"]", 2},
      {"GetCertificatesByEDRPOUAndDRFOCode", "[\"12345678901\",null]", 2},
      {"ShowCRLs", "[null]", 2},
      {"EnumCertificates", "[0,0,8]", 0},
  };
  for (const auto& row : rows) {
    const Answer a = Call(row.method, row.params);
    EXPECT_EQ(a.nCode, row.nCode) << row.method << " " << a.text;
    EXPECT_TRUE(a.IsNull()) << row.method << " " << a.text;
  }
}

}  // namespace certificateservice
