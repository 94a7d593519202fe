// ov: own unit (file-local names shared with other files)
// Certificates fetched from the CMP server (the test server on 127.0.0.1)
// in a started library: by key identifiers, by certificate, by the 4-byte
// identifier, by NBU code and by organisation code, and through the JSON
// table queries; what the server sends enters the store, or reaches the
// caller, only when it chains to the store's root and is not revoked.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "TempFolder.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/cmp/CMPJSONQueries.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "library/testing/StoreCertificateTestSupport.h"
#include "settings/SettingsStartup.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ovtest::CMPTestReply;
using ovtest::CMPTestRequest;

// "Store Root" (in the store, with its CRL) issues "Key User" and "Revoked
// User" (revoked in the CRL); "Other Root" issues "Stranger".
bool MakeCertificates(const ovtest::TempFolder& d) {
  // One shell script builds everything in the folder, and "set -e" ends it at the first failing
  // command, so a half-made set is not taken for a good one. The serials are fixed: 0A0B0C0D11 for
  // the user gives 0B0C0D11 as its low four bytes, the value that the tests by 4-byte identifier
  // ask for. The bundles are PKCS#7 files without CRLs. "openssl ca" records the revocation in
  // index.txt before it writes the CRL, and just the first root and its CRL go into "store".
  return d.Run(
      "set -e\n"
      "root() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $1.key -out $1.pem"
      " -subj \"/CN=$2\" -days 5 -addext 'basicConstraints=critical,CA:true'"
      " -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null; }\n"
      "cert() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $1.key -out $1.csr"
      " -subj \"/CN=$2\" 2>/dev/null; printf 'keyUsage=digitalSignature\\nsubjectKeyIdentifier=hash\\n' > $1.ext;"
      " openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -set_serial 0x$4 -days 5 -extfile $1.ext"
      " -out $1.pem 2>/dev/null; }\n"
      "root root 'Store Root'\n"
      "root other 'Other Root'\n"
      "cert user 'Key User' root 0A0B0C0D11\n"
      "cert revoked 'Revoked User' root 0A0B0C0D12\n"
      "cert stranger 'Stranger' other 0A0B0C0D13\n"
      "for c in root other user revoked stranger; do openssl x509 -in $c.pem -outform DER -out $c.der; done\n"
      "bundle() { out=$1; shift; for c in \"$@\"; do cat $c.pem; done > $out.pem;"
      " openssl crl2pkcs7 -nocrl -certfile $out.pem -outform DER -out $out.p7b; }\n"
      "bundle users root user\n"
      "bundle strangers other stranger\n"
      "bundle mixed user stranger\n"
      "bundle revokeds revoked\n"
      "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncertificate=root.pem\\nprivate_key=root.key\\n"
      "crlnumber=crlnumber\\ndefault_md=sha256\\ndefault_crl_days=5\\n' > ca.cnf\n"
      ": > index.txt; echo 01 > crlnumber\n"
      "openssl ca -config ca.cnf -revoke revoked.pem -crl_reason keyCompromise 2>/dev/null\n"
      "openssl ca -config ca.cnf -gencrl -out root.crl.pem 2>/dev/null\n"
      "openssl crl -in root.crl.pem -outform DER -out root.crl\n"
      "mkdir store && cp root.der store/root.cer && cp root.crl store/root.crl\n");
}

// Built from the byte range, so zero bytes inside the data are kept; the tests of fixed-width
// fields compare text together with its terminator.
std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// The certificates are made once for the suite and only read afterwards. Each test gets its own
// store folder, settings and server, so what one test imports is not found by the next. Tests set
// the server's answers first, call the library, then look at the store and at the requests the
// server recorded.
class CMPDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pFiles = new ovtest::TempFolder("ovcmpdownloads_");
    // The result is kept here and asserted in SetUp, so a failure of the script is reported by the
    // tests themselves.
    s_bMade = MakeCertificates(*s_pFiles);
  }
  static void TearDownTestSuite() {
    delete s_pFiles;
    s_pFiles = nullptr;
  }
  // The order matters: the store is filled and the settings are written before OVInitialize, so
  // the library starts with the root and its CRL already in place. The server comes last, and
  // tests take its port from Port().
  void SetUp() override {
    if (!filestoretest::UseRealFileStore(true))
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(s_bMade) << "openssl could not make the certificates";
    // The test works on a copy of the prepared store, which keeps the shared folder free of
    // imported certificates.
    ASSERT_TRUE(m_store.Run("cp " + s_pFiles->Path("store") + "/* ."));
    // CRLs are checked, downloaded certificates saved.
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 1, 0, 0, 0, 0, 1, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    m_server = std::make_unique<ovtest::CMPTestServer>(nullptr);
    ASSERT_FALSE(m_server->Port().empty());
  }
  // GoogleTest runs this even when SetUp skipped or failed, so m_server may still be null here;
  // resetting a null pointer does nothing. The server goes away before the library is stopped.
  void TearDown() override {
    m_server.reset();
    filestoretest::StopLibrary();
  }

  static Bytes Read(const std::string& name) { return s_pFiles->Read(name); }
  // The caller gets a reference and has to call Release on it.
  static IPKICertificate* Certificate(const std::string& name) {
    return storetest::DecodeCertificate(Read(name + ".der"));
  }
  static std::vector<BYTE> KeyID(const std::string& name) { return storetest::KeyID(Read(name + ".der")); }
  // Looks for exactly this certificate in the library's store, by its DER file; the tests use it
  // to tell an import from a mere hand-out.
  static bool Held(const std::string& name) { return storetest::Held(Read(name + ".der")); }

  // Every request of the type is answered with the bytes at level 0.
  void Answer(uint32_t type, const Bytes& data, uint32_t replyType = 0) {
    // The handler captures copies, so it stays valid after the caller's temporary bytes are gone.
    // A replyType of 0 repeats the request's type; Answer(13, data, 14) answers type 13 requests
    // with type 14. The handler does not look at the request, so any identifier gets the same
    // bytes.
    m_server->SetHandler(type, [=](const CMPTestRequest&) {
      CMPTestReply reply;
      reply.type = replyType != 0 ? replyType : type;
      reply.data = data;
      return reply;
    });
  }
  const char* Address() const { return "127.0.0.1"; }
  const char* Port() const { return m_server->Port().c_str(); }
  // The data of the last request the server read.
  CMPTestRequest LastRequest() const {
    std::vector<CMPTestRequest> all = m_server->Requests();
    // With no request recorded a default one is returned, so a test fails on its comparison
    // instead of calling back() on an empty vector.
    return all.empty() ? CMPTestRequest() : all.back();
  }

  static ovtest::TempFolder* s_pFiles;
  static bool s_bMade;
  // Members are constructed before SetUp runs, so the settings file and the store folder exist by
  // the time they are written to.
  settingstest::TempSettingsFile m_settings{"cmpdownloads"};
  ovtest::TempFolder m_store{"ovcmpdownloadstore_"};
  std::unique_ptr<ovtest::CMPTestServer> m_server;
};
ovtest::TempFolder* CMPDownloads::s_pFiles = nullptr;
bool CMPDownloads::s_bMade = false;

TEST_F(CMPDownloads, ByKeyIdentifiersTheCheckedBundleIsImported) {
  Answer(13, Read("users.p7b"));
  const std::vector<BYTE> id = KeyID("user");
  const BYTE* ids[1] = {id.data()};
  Blob bundle = {0, nullptr};
  char szText[1025] = "";
  ASSERT_EQ(LoadCertificatesFromCMP(nullptr, 1, ids, nullptr, Address(), Port(), nullptr, TRUE, &bundle, TRUE, FALSE,
                                    szText, nullptr),
            0u)
      << szText;
  // The caller receives the server's bundle byte for byte, root included, although the
  // certificates were also checked and imported.
  EXPECT_EQ(Bytes(bundle.data, bundle.data + bundle.length), Read("users.p7b"));
  // The blob belongs to the caller after a successful call and goes back through FreeBlob.
  ThePKIFormats()->FreeBlob(&bundle);
  EXPECT_TRUE(Held("user"));
  // The key form of the search record: the count, the identifier in the
  // first of three slots, then the three values.
  const CMPTestRequest request = LastRequest();
  EXPECT_EQ(request.type, 13u);
  EXPECT_EQ(request.level, 0);
  // Four bytes of count, three slots of 32 bytes and three values of four bytes: 4 + 96 + 12 =
  // 112. The slots therefore end at 100, where the first value begins, and the second begins at
  // 104.
  ASSERT_EQ(request.data.size(), 112u);
  EXPECT_EQ(request.data[0], 1);
  EXPECT_EQ(Bytes(request.data.begin() + 4, request.data.begin() + 36), Bytes(id.begin(), id.end()));
  EXPECT_EQ(request.data[100], 1);  // operation 1
  EXPECT_EQ(request.data[104], 1);  // parameter 1
}

// A count of 0 with a certificate in place of identifiers selects the other form of the search,
// which has its own request type, 12, and its own record of 216 bytes. The save flag is FALSE, so
// the bundle is returned and the store stays as it was.
TEST_F(CMPDownloads, ByCertificateTheBundleGoesToTheCallerUnsaved) {
  Answer(12, Read("users.p7b"));
  IPKICertificate* pUser = Certificate("user");
  Blob bundle = {0, nullptr};
  EXPECT_EQ(LoadCertificatesFromCMP(nullptr, 0, nullptr, pUser, Address(), Port(), nullptr, FALSE, &bundle, TRUE,
                                    FALSE, nullptr, nullptr),
            0u);
  pUser->Release();
  EXPECT_NE(bundle.data, nullptr);
  ThePKIFormats()->FreeBlob(&bundle);
  EXPECT_FALSE(Held("user"));
  EXPECT_EQ(LastRequest().type, 12u);
  EXPECT_EQ(LastRequest().data.size(), 216u);
}

// Nothing of a bundle enters the store, or reaches the caller, when one of
// its certificates does not chain to the store's root or is revoked.
TEST_F(CMPDownloads, RefusedCertificatesBringNothing) {
  // "strangers" carries its own root, which shows that a chain complete within the bundle is not
  // enough. "mixed" holds one good certificate beside a foreign one, and the good one must stay
  // out too: a bundle is taken whole or not at all.
  struct Case {
    const char* bundle;
    BOOL save;
  } const cases[] = {
      {"strangers", TRUE}, {"mixed", TRUE}, {"revokeds", TRUE}, {"strangers", FALSE}, {"revokeds", FALSE},
  };
  const std::vector<BYTE> id = KeyID("user");
  const BYTE* ids[1] = {id.data()};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bundle) + (c.save ? " saved" : " handed out"));
    Answer(13, Read(std::string(c.bundle) + ".p7b"));
    // A fresh blob for each case, so that the null check below speaks for this call alone.
    Blob bundle = {0, nullptr};
    EXPECT_NE(LoadCertificatesFromCMP(nullptr, 1, ids, nullptr, Address(), Port(), nullptr, c.save, &bundle, TRUE,
                                      FALSE, nullptr, nullptr),
              0u);
    EXPECT_EQ(bundle.data, nullptr);
    // "other" is in the list because a root delivered inside a bundle must not slip into the store
    // either.
    for (const char* name : {"user", "revoked", "stranger", "other"})
      EXPECT_FALSE(Held(name)) << name;
  }
  // A single certificate is checked the same way, saved or not.
  for (const char* name : {"stranger", "revoked"}) {
    SCOPED_TRACE(name);
    Answer(14, Read(std::string(name) + ".der"));
    IPKICertificate* pGot = nullptr;
    EXPECT_NE(LoadCertificateByID32FromCMP(0x0D13, Address(), Port(), nullptr, nullptr, FALSE, &pGot), 0u);
    EXPECT_EQ(pGot, nullptr);
    EXPECT_FALSE(Held(name));
  }
}

TEST_F(CMPDownloads, ByID32TheRequestCarriesTheIdentifier) {
  Answer(14, Read("user.der"));
  IPKICertificate* pGot = nullptr;
  ASSERT_EQ(LoadCertificateByID32FromCMP(0x0B0C0D11, Address(), Port(), nullptr, nullptr, TRUE, &pGot), 0u);
  ASSERT_NE(pGot, nullptr);
  pGot->Release();
  EXPECT_TRUE(Held("user"));
  EXPECT_EQ(LastRequest().type, 14u);
  // The identifier travels with its low byte first: 0x0B0C0D11 becomes 11 0D 0C 0B.
  EXPECT_EQ(LastRequest().data, (Bytes{0x11, 0x0D, 0x0C, 0x0B}));
}

TEST_F(CMPDownloads, ByNBUCodeTheRequestCarriesCodeAndTime) {
  Answer(16, Read("user.der"));
  SYSTEMTIME t = {};
  GetSystemTime(&t);
  IPKICertificate* pGot = nullptr;
  ASSERT_EQ(LoadCertificateByNBUCodeFromCMP("123456", &t, Address(), Port(), nullptr, nullptr, FALSE, &pGot), 0u);
  pGot->Release();
  EXPECT_FALSE(Held("user"));
  const Bytes data = LastRequest().data;
  // The record has fixed fields: 7 bytes of code with its terminator, 16 bytes of SYSTEMTIME and
  // 12 zero bytes, 7 + 16 + 12 = 35.
  ASSERT_EQ(data.size(), 35u);
  EXPECT_EQ(Text(Bytes(data.begin(), data.begin() + 7)), std::string("123456\0", 7));
  // The time is sent as the raw structure, milliseconds and day of the week included, so the bytes
  // must match exactly.
  EXPECT_EQ(memcmp(&data[7], &t, 16), 0);
  EXPECT_EQ(Bytes(data.begin() + 23, data.end()), Bytes(12, 0));
  // A code that does not fit its field is refused before anything is sent.
  const size_t before = m_server->Requests().size();
  // Seven characters need eight bytes with the terminator, one more than the field has; the call
  // returns 2 and the request count stays the same.
  EXPECT_EQ(LoadCertificateByNBUCodeFromCMP("1234567", &t, Address(), Port(), nullptr, nullptr, FALSE, &pGot), 2u);
  EXPECT_EQ(m_server->Requests().size(), before);
}

TEST_F(CMPDownloads, ByOrganisationCodeTheBundleIsSaved) {
  Answer(21, Read("users.p7b"));
  Blob bundle = {0, nullptr};
  ASSERT_EQ(LoadCertificatesByOCodeFromCMP("12345678", Address(), Port(), nullptr, TRUE, &bundle), 0u);
  ThePKIFormats()->FreeBlob(&bundle);
  EXPECT_TRUE(Held("user"));
  const Bytes data = LastRequest().data;
  // Eight characters and a terminator take 9 bytes, and the 28 that follow are zero: 9 + 28 = 37.
  ASSERT_EQ(data.size(), 37u);
  EXPECT_EQ(Text(Bytes(data.begin(), data.begin() + 9)), std::string("12345678\0", 9));
  EXPECT_EQ(Bytes(data.begin() + 9, data.end()), Bytes(28, 0));
}

TEST_F(CMPDownloads, ARepliesTypeMustBeOneOfItsOperation) {
  // A certificates request answered with the single-certificate type.
  Answer(13, Read("users.p7b"), 14);
  // The payload is a good bundle that would be accepted under type 13, so the refusal with 33 can
  // come only from the reply's type. The null bundle pointer means the caller wants no copy.
  const std::vector<BYTE> id = KeyID("user");
  const BYTE* ids[1] = {id.data()};
  EXPECT_EQ(LoadCertificatesFromCMP(nullptr, 1, ids, nullptr, Address(), Port(), nullptr, TRUE, nullptr, TRUE, FALSE,
                                    nullptr, nullptr),
            33u);
  // The same the other way round: a good single certificate under the type of a bundle.
  Answer(14, Read("user.der"), 13);
  EXPECT_EQ(LoadCertificateByID32FromCMP(1, Address(), Port(), nullptr, nullptr, TRUE, nullptr), 33u);
  EXPECT_FALSE(Held("user"));
}

TEST_F(CMPDownloads, SeveralAddressesAreTriedInOrder) {
  Answer(13, Read("users.p7b"));
  const std::vector<BYTE> id = KeyID("user");
  const BYTE* ids[1] = {id.data()};
  // The first answer fails; the text names two servers and a run of ';'.
  m_server->SetFault(ovtest::CMPTestFault::HTTPError, 1, 1);
  EXPECT_EQ(LoadCertificatesFromCMP(nullptr, 1, ids, nullptr, "127.0.0.1;;127.0.0.1", Port(), nullptr, TRUE, nullptr,
                                    TRUE, FALSE, nullptr, nullptr),
            0u);
  // One failed request and one good one. The empty name between the two semicolons costs no
  // request.
  EXPECT_EQ(m_server->HTTPRequestCount(), 2);
  EXPECT_TRUE(Held("user"));
  // When every server fails, the message names the last one with its port.
  m_server->SetFault(ovtest::CMPTestFault::HTTPError, 1, 0);
  char szText[1025] = "";
  EXPECT_NE(LoadCertificatesFromCMP(nullptr, 1, ids, nullptr, ";127.0.0.1;", Port(), nullptr, TRUE, nullptr, TRUE,
                                    FALSE, szText, nullptr),
            0u);
  EXPECT_NE(std::string(szText).find(std::string("127.0.0.1:") + Port()), std::string::npos) << szText;
  // The count runs on from the 2 above, so this call made a single request: the leading and the
  // trailing semicolon add no server to try.
  EXPECT_EQ(m_server->HTTPRequestCount(), 3);
}

// Offline, the binary searches and the JSON query alike end with 13 before any connection is made,
// which the request count of 0 confirms.
TEST_F(CMPDownloads, OfflineNothingIsAsked) {
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  const std::vector<BYTE> id = KeyID("user");
  const BYTE* ids[1] = {id.data()};
  EXPECT_EQ(LoadCertificatesFromCMP(nullptr, 1, ids, nullptr, Address(), Port(), nullptr, TRUE, nullptr, TRUE, FALSE,
                                    nullptr, nullptr),
            13u);
  EXPECT_EQ(LoadCertificatesByOCodeFromCMP("1", Address(), Port(), nullptr, TRUE, nullptr), 13u);
  EXPECT_EQ(GetCertificatesByNBUCodeFromCMP("1", 0, 0, nullptr, Address(), Port(), nullptr, nullptr, nullptr, FALSE),
            13u);
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);
  OVSetModeSettings(FALSE);
}

// ---- the JSON table queries ----

std::string Base64(const Bytes& b) {
  // Blob holds a non-const pointer, hence the cast. The text returned by Base64Encode is copied
  // into the string and then freed with the codec's own function; a null result becomes an empty
  // string.
  Blob blob = {DWORD(b.size()), const_cast<uint8_t*>(b.data())};
  char* p = Base64Encode(&blob, nullptr);
  std::string s = p != nullptr ? p : "";
  CodecFreeMemory(p);
  return s;
}

// Gives whole seconds in the form of the rows' EndTime, such as "2024-01-05 09:03:07";
// milliseconds are dropped.
std::string TimeText(const SYSTEMTIME& t) {
  char sz[64];
  snprintf(sz, sizeof sz, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return sz;
}

// The server of the queries: a "ListCertificates" answer from the rows
// given, and "GetCertificates" answers from the certificates by serial.
class JSONServer {
 public:
  JSONServer(ovtest::CMPTestServer* pServer, std::string rows, std::map<std::string, std::string> bySerial,
             std::string listType = "ListCertificates")
      : m_rows(std::move(rows)), m_bySerial(std::move(bySerial)), m_listType(std::move(listType)) {
    // The handler keeps a pointer to this object, so the object has to live for as long as the
    // test sends queries. It serves both steps of a search: the list first, then one query for
    // each selected serial.
    pServer->SetRawHandler([this](const std::string&, const Bytes& body) {
      const std::string text = Text(body);
      m_bodies.push_back(text);
      // The quoted name is searched in the whole body; a request without it is treated as a query
      // by serial.
      if (text.find("\"ListCertificates\"") != std::string::npos)
        return Bytes(Answer(m_listType, m_rows));
      // The serial is the value of the one filter.
      const size_t at = text.find("\"value\":\"");
      // The text "value":" is 9 characters long, so the serial starts at at + 9 and runs to the
      // next quote: "value":"A1" gives A1.
      const std::string serial = at == std::string::npos ? "" : text.substr(at + 9, text.find('"', at + 9) - at - 9);
      m_asked.push_back(serial);
      auto it = m_bySerial.find(serial);
      // An unknown serial is answered with an empty certificate array, not with an error.
      return Bytes(Answer("GetCertificates", it == m_bySerial.end() ? "" : it->second));
    });
  }
  // Holds the serials in the order they were asked for, unknown ones included, while Bodies()
  // holds the full text of every request, the list query too.
  const std::vector<std::string>& Asked() const { return m_asked; }
  const std::vector<std::string>& Bodies() const { return m_bodies; }

 private:
  static std::string AnswerText(const std::string& type, const std::string& rows) {
    // The rows are pasted in unchecked, which lets tests send malformed ones, such as a bare 7.
    return "{\"type\":\"" + type + "\",\"response\":{\"certificates\":[" + rows + "]}}";
  }
  static Bytes Answer(const std::string& type, const std::string& rows) {
    const std::string s = AnswerText(type, rows);
    return Bytes(s.begin(), s.end());
  }
  std::string m_rows;
  std::map<std::string, std::string> m_bySerial;
  std::string m_listType;
  std::vector<std::string> m_asked;
  std::vector<std::string> m_bodies;
};

std::string CertificateRow(const Bytes& der) {
  return "{\"Certificate\":\"" + Base64(der) + "\"}";
}

// Four rows, of which one may pass for key type 4, usage 3 and end time t. A1 has usage 7, and 7 &
// 3 = 3, so it has both bits. B2 has usage 2 and lacks one bit, C3 ends a second too early and D4
// has another key type.
TEST_F(CMPDownloads, JSONRowsAreSelectedByKeyTypeUsageAndEndTime) {
  SYSTEMTIME t = {};
  GetSystemTime(&t);
  // The row's text carries no milliseconds, so t is cut to whole seconds and equals A1's end time
  // exactly.
  t.wMilliseconds = 0;
  SYSTEMTIME before = t;
  // One second earlier, within the same minute or the one before.
  FILETIME ft = {};
  SystemTimeToFileTime(&t, &ft);
  // FILETIME counts units of 100 nanoseconds, so 10000000 of them make one second. Subtracting
  // there lets the borrow pass through minutes, hours and days without extra code.
  const uint64_t ticks = ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - 10000000ull;
  ft.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = DWORD(ticks >> 32);
  FileTimeToSystemTime(&ft, &before);
  const std::string rows =
      "{\"SN\":\"A1\",\"KeyType\":\"4\",\"KeyUsage\":\"7\",\"EndTime\":\"" + TimeText(t) +
      "\"},"
      "{\"SN\":\"B2\",\"KeyType\":\"4\",\"KeyUsage\":\"2\",\"EndTime\":\"" + TimeText(t) +
      "\"},"
      "{\"SN\":\"C3\",\"KeyType\":\"4\",\"KeyUsage\":\"3\",\"EndTime\":\"" + TimeText(before) +
      "\"},"
      "{\"SN\":\"D4\",\"KeyType\":\"1\",\"KeyUsage\":\"3\",\"EndTime\":\"" + TimeText(t) + "\"}";
  JSONServer server(m_server.get(), rows, {{"A1", CertificateRow(Read("user.der"))}});
  Blob bundle = {0, nullptr};
  char szText[1025] = "";
  ASSERT_EQ(GetCertificatesByNBUCodeFromCMP("123456", 4, 3, &t, Address(), Port(), &bundle, nullptr, szText, FALSE),
            0u)
      << szText;
  // The rows that do not match are dropped before the second step, so their certificates are not
  // even asked for.
  EXPECT_EQ(server.Asked(), std::vector<std::string>{"A1"});
  IPKISignedData* pList = nullptr;
  ASSERT_TRUE(ThePKIFormats()->DecodeSignedData(&bundle, &pList));
  IPKICertificate* pFirst = nullptr;
  EXPECT_TRUE(ThePKIFormats()->GetSignedDataCertificate(pList, 0, &pFirst));
  IPKICertificate* pSecond = nullptr;
  // Index 0 exists and index 1 does not, so the returned bundle holds exactly one certificate.
  EXPECT_FALSE(ThePKIFormats()->GetSignedDataCertificate(pList, 1, &pSecond));
  if (pFirst != nullptr)
    pFirst->Release();
  pList->Release();
  ThePKIFormats()->FreeBlob(&bundle);
  EXPECT_FALSE(Held("user"));
  // With a time the query asks for the subject type only.
  ASSERT_FALSE(server.Bodies().empty());
  // Key type, key usage and end time do not appear in the query; the library selects by them
  // itself from the rows that come back.
  EXPECT_EQ(server.Bodies()[0],
            "{\"type\":\"ListCertificates\",\"request\":[{\"table\":\"Orvels\",\"filters\":[{\"filter\":\"NBUCode\","
            "\"value\":\"123456\"}]},{\"table\":\"Certificates\",\"filters\":[{\"filter\":\"SubjectType\","
            "\"value\":\"4\"}]}]}");
}

TEST_F(CMPDownloads, JSONWithoutATimeTheCertificatesTableGetsTwoFiltersAndImports) {
  // The row has just its serial. That is enough here because key type and usage are passed as 0;
  // the refused answers below include the same row with a usage asked for.
  JSONServer server(m_server.get(), "{\"SN\":\"A1\"}", {{"A1", CertificateRow(Read("user.der"))}});
  Blob bundle = {0, nullptr};
  ASSERT_EQ(GetCertificatesByEMailFromCMP("a@b.c", 0, 0, nullptr, Address(), Port(), &bundle, nullptr, nullptr, TRUE),
            0u);
  ThePKIFormats()->FreeBlob(&bundle);
  EXPECT_TRUE(Held("user"));
  ASSERT_FALSE(server.Bodies().empty());
  EXPECT_EQ(server.Bodies()[0],
            "{\"type\":\"ListCertificates\",\"request\":[{\"table\":\"Orvels\",\"filters\":[{\"filter\":\"EMail\","
            "\"value\":\"a@b.c\"}]},{\"table\":\"Certificates\",\"filters\":[{\"filter\":\"SubjectType\","
            "\"value\":\"4\"},{\"filter\":\"Status\",\"value\":\"1\"}]}]}");
}

// Answers of the server that are refused, each with its code.
TEST_F(CMPDownloads, JSONAnswersThatAreRefused) {
  const std::string user = CertificateRow(Read("user.der"));
  // The codes separate the stages: 33 for a wrong answer type or a missing serial, 6 for a row or
  // field of the wrong form, 51 when no single acceptable certificate results, and 53 for a
  // revoked one.
  struct Case {
    const char* what;
    std::string rows;
    std::map<std::string, std::string> bySerial;
    std::string listType;
    DWORD expected;
  } const cases[] = {
      {"a list answered as another query", "{\"SN\":\"A1\"}", {{"A1", user}}, "GetCertificates", 33},
      {"two certificates for one serial", "{\"SN\":\"A1\"}", {{"A1", user + "," + user}}, "ListCertificates", 51},
      {"no certificate for the serial", "{\"SN\":\"A1\"}", {{"A1", ""}}, "ListCertificates", 51},
      {"no row", "", {}, "ListCertificates", 51},
      {"a row without its serial", "{\"KeyType\":\"4\"}", {}, "ListCertificates", 33},
      {"a row without the key usage asked for", "{\"SN\":\"A1\"}", {{"A1", user}}, "ListCertificates", 6},
      {"a row that is no object", "7", {}, "ListCertificates", 6},
      {"a certificate that is no Base64 text", "{\"SN\":\"A1\"}", {{"A1", "{\"Certificate\":7}"}}, "ListCertificates",
       6},
      {"another root's certificate", "{\"SN\":\"A1\"}", {{"A1", CertificateRow(Read("stranger.der"))}},
       "ListCertificates", 51},
      {"a revoked certificate", "{\"SN\":\"A1\"}", {{"A1", CertificateRow(Read("revoked.der"))}}, "ListCertificates",
       53},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case installs a new handler in place of the last one, whose object ended with its pass
    // of the loop.
    JSONServer server(m_server.get(), c.rows, c.bySerial, c.listType);
    Blob bundle = {0, nullptr};
    // The case is recognised by its description, so the text here and in the table must be changed
    // together. All other cases ask for no usage.
    const ULONGLONG usage = strcmp(c.what, "a row without the key usage asked for") == 0 ? 1 : 0;
    EXPECT_EQ(GetCertificatesByNBUCodeFromCMP("123456", 0, usage, nullptr, Address(), Port(), &bundle, nullptr,
                                              nullptr, TRUE),
              c.expected);
    EXPECT_EQ(bundle.data, nullptr);
    EXPECT_FALSE(Held("user"));
  }
  // Bytes that are no JSON, or nested past the parser's bound.
  for (const std::string& body : {std::string("not json"), std::string(200000, '[')}) {
    // The body is captured by copy, and this handler also replaces the one that pointed to the
    // last JSONServer.
    m_server->SetRawHandler([body](const std::string&, const Bytes&) { return Bytes(body.begin(), body.end()); });
    Blob certificate = {0, nullptr};
    EXPECT_EQ(GetCertificateBySNFromCMP("A1", Address(), Port(), &certificate, nullptr, nullptr, FALSE), 33u);
    EXPECT_EQ(certificate.data, nullptr);
  }
}

TEST_F(CMPDownloads, TheNBUCodeExportReturnsTheCheckedList) {
  // The export takes no server arguments, so address and port have to come from the settings.
  ASSERT_EQ(OVSetCMPSettings(TRUE, Address(), Port(), ""), 0u);
  JSONServer server(m_server.get(), "{\"SN\":\"A1\",\"KeyType\":\"4\",\"KeyUsage\":\"1\"}",
                    {{"A1", CertificateRow(Read("user.der"))}});
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVGetCertificatesByNBUCodeAndCMP("123456", 4, 1, nullptr, &pData, &dwLength), 0u);
  EXPECT_NE(dwLength, 0u);
  OVFreeMemory(pData);
  EXPECT_FALSE(Held("user"));  // no import
}

TEST_F(CMPDownloads, TheKeyInfoExportTriesEachServer) {
  Answer(13, Read("users.p7b"));
  // A key information block of version 2 with an ECDSA key only.
  std::vector<BYTE> info(144, 0);
  // Version 2 is in the first byte; the 32-byte identifier fills the end of the block, 112 + 32 =
  // 144.
  info[0] = 2;
  info[12] = 4;
  const std::vector<BYTE> id = KeyID("user");
  memcpy(&info[112], id.data(), 32);
  m_server->SetFault(ovtest::CMPTestFault::HTTPError, 1, 1);
  // A list of zero-terminated strings closed by one more zero. The zeros are appended as single
  // characters, since a literal containing them would be cut at the first. There are two addresses
  // but one port, and both requests still reach the server.
  const std::string addresses = std::string("127.0.0.1") + '\0' + "127.0.0.1" + '\0' + '\0';
  const std::string ports = m_server->Port() + '\0' + '\0';
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  ASSERT_EQ(OVGetCertificatesByKeyInfo(info.data(), DWORD(info.size()), addresses.c_str(), ports.c_str(), &pData,
                                       &dwLength),
            0u);
  OVFreeMemory(pData);
  // The first server's answer fails and the second's is used, which makes two requests.
  EXPECT_EQ(m_server->HTTPRequestCount(), 2);
  EXPECT_EQ(LastRequest().data.size(), 112u);
}

}  // namespace

namespace {

// The own certificate of a key the store lacks is fetched by the key's
// identifier; offline the search ends with 51 and asks nothing.
TEST_F(CMPDownloads, TheKeyCertificateLookupFetchesAMissingCertificate) {
  ASSERT_EQ(OVSetCMPSettings(TRUE, Address(), Port(), ""), 0u);
  Answer(13, Read("users.p7b"));
  std::vector<BYTE> info(112, 0);
  // In this version 1 block of 112 bytes the identifier lies at offset 16, not at 112.
  info[0] = 1;
  info[4] = 1;
  const std::vector<BYTE> id = KeyID("user");
  memcpy(&info[16], id.data(), 32);
  // The offline search has to come first: the online one saves the certificate, and after that the
  // store could answer without the server.
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  BYTE* pData = nullptr;
  DWORD dwLength = 0;
  EXPECT_EQ(OVGetCertificateByKeyInfo(nullptr, nullptr, info.data(), DWORD(info.size()), &pData, &dwLength), 51u);
  EXPECT_EQ(m_server->HTTPRequestCount(), 0);
  ASSERT_EQ(OVSetModeSettings(FALSE), 0u);
  ASSERT_EQ(OVGetCertificateByKeyInfo(nullptr, nullptr, info.data(), DWORD(info.size()), &pData, &dwLength), 0u);
  EXPECT_EQ(Bytes(pData, pData + dwLength), Read("user.der"));
  OVFreeMemory(pData);
  EXPECT_TRUE(Held("user"));
  EXPECT_EQ(LastRequest().type, 13u);
}

}  // namespace

namespace {

// The signer of a raw signature the store lacks comes by its 4-byte
// identifier, and only when the signature's own check accepts it.
TEST_F(CMPDownloads, ARawSignersCertificateIsFetchedByItsIdentifier) {
  ASSERT_EQ(OVSetCMPSettings(TRUE, Address(), Port(), ""), 0u);
  Answer(14, Read("user.der"));
  IPKICertificate* pGot = nullptr;
  // The callback judges the fetched certificate, and its code becomes the result. The certificate
  // chains to the store's root, yet 35 from the callback keeps it from both the caller and the
  // store.
  EXPECT_EQ(FindRawSignerCertificate(
                0x0B0C0D11, [](IPKICertificate*) -> DWORD { return 35; }, &pGot, nullptr, nullptr),
            35u);
  EXPECT_EQ(pGot, nullptr);
  EXPECT_FALSE(Held("user"));
  ASSERT_EQ(FindRawSignerCertificate(
                0x0B0C0D11, [](IPKICertificate*) -> DWORD { return 0; }, &pGot, nullptr, nullptr),
            0u);
  ASSERT_NE(pGot, nullptr);
  pGot->Release();
  EXPECT_TRUE(Held("user"));
  // The refused certificate was not remembered, so the second call fetched it again.
  EXPECT_EQ(m_server->HTTPRequestCount(), 2);
  EXPECT_EQ(LastRequest().data, (Bytes{0x11, 0x0D, 0x0C, 0x0B}));
}

}  // namespace

namespace {

// A certificate the store lacks, by its 4-byte identifier: fetched and
// chained to the store's root; kept in the store only with
// "SaveLoadedCerts", and handed out either way.
TEST_F(CMPDownloads, ByID32OrCMPTheStoreFirstThenTheServer) {
  Answer(14, Read("user.der"));
  // The identifier is the tail of the serial number record.
  IPKICertificate* pUser = Certificate("user");
  char issuer[2048] = "";
  BYTE serial[20] = {};
  ASSERT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(pUser, issuer, serial, nullptr));
  pUser->Release();
  const DWORD dwID = ThePKIFormats()->GetSerialNumberTail(serial);
  // The order of the passes matters. With 0 the certificate is handed out but not kept, so the
  // second pass must ask the server again; with 1 it is kept, and the search after the loop finds
  // it in the store. That makes two requests in all.
  for (UINT bSave : {0u, 1u}) {
    SCOPED_TRACE(bSave);
    {
      // The lock covers just the change of the setting and is released at the closing brace,
      // before the search starts.
      SettingsLock lock;
      TheSettingsCaches().FileStore.bSaveLoadedCerts = bSave;
    }
    IPKICertificate* pGot = nullptr;
    ASSERT_EQ(FindCertificateByID32OrCMP(dwID, &pGot, TRUE, nullptr, Address(), Port(), nullptr), 0u);
    ASSERT_NE(pGot, nullptr);
    Blob encoded = {0, nullptr};
    ASSERT_EQ(pGot->Encode(&encoded), 0u);
    EXPECT_EQ(Bytes(encoded.data, encoded.data + encoded.length), Read("user.der"));
    ThePKIFormats()->FreeBlob(&encoded);
    pGot->Release();
    EXPECT_EQ(Held("user"), bSave != 0);
  }
  EXPECT_EQ(m_server->Requests().size(), 2u);
  // Held now: the store answers.
  IPKICertificate* pGot = nullptr;
  ASSERT_EQ(FindCertificateByID32OrCMP(dwID, &pGot, FALSE, nullptr, Address(), Port(), nullptr), 0u);
  pGot->Release();
  EXPECT_EQ(m_server->Requests().size(), 2u);
  // A certificate of another root is not handed out; offline nothing is
  // asked.
  Answer(14, Read("stranger.der"));
  EXPECT_NE(FindCertificateByID32OrCMP(0x0A0B0C0D, &pGot, FALSE, nullptr, Address(), Port(), nullptr), 0u);
  // pGot still held the address of the certificate released above, so this also checks that a
  // failed search clears the caller's pointer.
  EXPECT_EQ(pGot, nullptr);
  EXPECT_FALSE(Held("stranger"));
  ASSERT_EQ(OVSetModeSettings(TRUE), 0u);
  EXPECT_EQ(FindCertificateByID32OrCMP(0x0A0B0C0D, &pGot, FALSE, nullptr, Address(), Port(), nullptr), 51u);
  // The refused foreign certificate was the third request; the offline search returned 51 and
  // added none.
  EXPECT_EQ(m_server->Requests().size(), 3u);
  OVSetModeSettings(FALSE);
}

}  // namespace
