// ov: own unit (file-local names shared with other files)
// The bytes of the account requests to the CMP server, opened as the server
// opens them: the type, the zero second word and the data of each, and the
// protection it travels under.

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include "certificates/cmp/CMPRegistration.h"
#include "cms/testing/SigningTestSupport.h"
#include "formats/messages/OwnRecords.h"

namespace {

using cmstest::Bytes;

// A started library with the real file store (the CMP client's state) and
// the national parties on M257.
class CMPRequests : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, while TearDown still runs.
  // The settings are written before OVInitialize, and the parties are made last, on the started
  // library.
  void SetUp() override {
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(m_pki.Make("M257_PB"));
  }
  // The parties' keys and certificates are released while the library still runs. Left to the
  // destructor of m_pki, they would outlive StopLibrary, because members are destroyed only after
  // TearDown.
  void TearDown() override {
    m_pki.Clear();
    filestoretest::StopLibrary();
  }
  struct Opened {
    // The starting values are ones that no test expects (kinds are 0 or 1, the second word is 0,
    // no type is 0), so a field that Open left unset fails its comparison.
    DWORD kind = 9;
    ULONGLONG type = 0, second = 9;
    Bytes data;
  };
  // Opens a request as the server does: the signer's certificate checks a
  // signature, nothing an unprotected one.
  ::testing::AssertionResult Open(Blob& request, Opened* out) {
    Bytes der = cmstest::Take(request);
    Blob in = cmstest::AsBlob(der);
    ov::RefHolder<IPKIContentInfo> info;
    SPKIFormats* f = ThePKIFormats();
    // Two conventions meet in this function: the interface methods return 0 on success, the
    // SPKIFormats methods return true.
    if (f->GetPKIInterface()->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) != 0 ||
        info->Decode(&in) != 0)
      return ::testing::AssertionFailure() << "not a content info";
    ov::RefHolder<IPKISignedData> sd;
    // Unwrapping reports the kind of protection, and that kind then decides whether the
    // verification below gets the signer's certificate (kind 1) or none (kind 0).
    if (!f->UnwrapProtectedMessage(info.get(), nullptr, nullptr, nullptr, nullptr, 0, &out->kind, sd.out()))
      return ::testing::AssertionFailure() << "cannot be unwrapped";
    Blob data = {0, nullptr};
    if (!f->VerifyProtectedMessage(info.get(), out->kind, sd.get(),
                                   out->kind != 0 ? m_pki.Signer().cert.get() : nullptr, &out->type, &out->second,
                                   &data))
      return ::testing::AssertionFailure() << "does not verify";
    // A request without data leaves out->data as it was, so an Opened that is used twice keeps its
    // earlier bytes in that case.
    if (data.data != nullptr)
      out->data = cmstest::Take(data);
    return ::testing::AssertionSuccess();
  }
  // Least significant byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01.
  static Bytes U32(uint32_t v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
      out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // Both pointers are borrowed from m_pki and must not be used after its Clear.
  IPKIPrivateKey* Key() { return m_pki.Signer().key.get(); }
  IPKICertificate* Cert() { return m_pki.Signer().cert.get(); }

  // Members are destroyed in reverse order, so the parties go first, then the folder, then the
  // settings file.
  settingstest::TempSettingsFile m_file{"cmprequests"};
  ovtest::TempFolder m_dir{"ovcmpreq_"};
  cmstest::NationalPki m_pki;
};

TEST_F(CMPRequests, EachRequestCarriesItsTypeAndDataUnderItsProtection) {
  // The longest identifier that is accepted; 65 characters are refused in the last test. In the
  // message it fills a field of 65 bytes with its closing zero, so the data is 4 + 65 + 4 = 73
  // bytes. The short "ab" is padded with 63 zeros to the same size.
  const std::string id64(64, 'c');
  struct Row {
    const char* what;
    // Each builder returns 0 on success and fills the blob, which lets one loop run requests with
    // quite different arguments.
    std::function<DWORD(Blob*)> build;
    ULONGLONG type;
    DWORD kind;
    Bytes data;
  } rows[] = {
      {"database version, kind 3", [](Blob* b) { return BuildCADatabaseVersionRequest(3, b); }, 22, 0,
       Cat({U32(3), U32(0)})},
      {"registration data, version 7",
       [&](Blob* b) { return BuildGetOrvelParamsRequest(Key(), Cert(), 7, b); }, 6, 1,
       Cat({U32(0xFFFFFFFF), U32(7)})},
      {"issue permission",
       [&](Blob* b) {
         // This request is built in two steps. A failed preparation is turned into 33, so that the
         // loop's check for 0 catches it just like a failed BuildMessage.
         CMPAccountRequest r;
         return PrepareIssuePermissionRequest(Key(), Cert(), &r) != 0 ? 33 : r.BuildMessage(b);
       },
       35, 1, U32(0)},
      {"registration token, 64 characters, no server certificate",
       [&](Blob* b) { return BuildRegistrationTokenRequest(Key(), Cert(), nullptr, 0x01020304, id64.c_str(), b); },
       32, 1, Cat({U32(1), Bytes(id64.begin(), id64.end()), Bytes(1, 0), U32(0x01020304)})},
      {"registration token, short identifier",
       [&](Blob* b) { return BuildRegistrationTokenRequest(Key(), Cert(), nullptr, 5, "ab", b); }, 32, 1,
       Cat({U32(1), Bytes({'a', 'b'}), Bytes(63, 0), U32(5)})},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    Blob request = {0, nullptr};
    // A failed ASSERT ends the whole test, so the later rows are not tried; a failed EXPECT lets
    // the loop go on. The trace names the row in both cases.
    ASSERT_EQ(row.build(&request), 0u);
    Opened opened;
    ASSERT_TRUE(Open(request, &opened));
    EXPECT_EQ(opened.kind, row.kind);
    EXPECT_EQ(opened.type, row.type);
    EXPECT_EQ(opened.second, 0u);
    EXPECT_EQ(opened.data, row.data);
  }
}

TEST_F(CMPRequests, PaymentIsATaggedRecordOfTheCallersFields) {
  const BYTE identifier[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes payment = {'p', 'a', 'i', 'd'};
  Blob data = cmstest::AsBlob(payment);
  Blob request = {0, nullptr};
  CMPAccountRequest prepared;
  // Preparing only fills the request object; the bytes come from BuildMessage, so both results are
  // checked.
  ASSERT_EQ(PreparePaymentRequest(Key(), Cert(), 7, identifier, "invoice", 250, &data, &prepared), 0u);
  ASSERT_EQ(prepared.BuildMessage(&request), 0u);
  Opened opened;
  ASSERT_TRUE(Open(request, &opened));
  EXPECT_EQ(opened.kind, 1u);
  EXPECT_EQ(opened.type, 24u);
  ovrec::RecordFields fields;
  // The data is parsed back instead of being compared with fixed bytes: the 7 and the 250 must
  // return as words 0 and 1, and the payment as the first data field.
  ASSERT_TRUE(ovrec::ReadRecord(ovrec::RecordKind::Tagged, opened.data.data(), opened.data.size(), &fields));
  EXPECT_EQ(fields.words[0], 7u);
  EXPECT_EQ(fields.words[1], 250u);
  EXPECT_EQ(memcmp(fields.identifier, identifier, 16), 0);
  // The name is taken by its length, so the check does not rely on a closing zero in the record.
  EXPECT_EQ(std::string((const char*)fields.name.data, fields.name.length), "invoice");
  EXPECT_EQ(Bytes(fields.data[0].data, fields.data[0].data + fields.data[0].length), payment);

  // Without identifier, name and data the record is its 48-byte header.
  ASSERT_EQ(PreparePaymentRequest(Key(), Cert(), 1, nullptr, nullptr, 0, nullptr, &prepared), 0u);
  ASSERT_EQ(prepared.BuildMessage(&request), 0u);
  ASSERT_TRUE(Open(request, &opened));
  EXPECT_EQ(opened.data.size(), 48u);
}

TEST_F(CMPRequests, RefusedArgumentsBuildNothing) {
  const std::string id65(65, 'c');
  Blob request = {0, nullptr};
  // One character over the limit and a missing identifier give the same code, 2.
  EXPECT_EQ(BuildRegistrationTokenRequest(Key(), Cert(), nullptr, 0, id65.c_str(), &request), 2u);
  EXPECT_EQ(BuildRegistrationTokenRequest(Key(), Cert(), nullptr, 0, nullptr, &request), 2u);
  // A signed request needs the key.
  EXPECT_EQ(BuildGetOrvelParamsRequest(nullptr, Cert(), 1, &request), 33u);
  // A change of the registration data travels only enveloped for the server.
  const Bytes record(1834, 0);
  Blob data = cmstest::AsBlob(record);
  // The key, the certificate and the record are all given; the null third argument is the one
  // thing missing.
  EXPECT_EQ(BuildModifyOrvelParamsRequest(Key(), Cert(), nullptr, &data, &request), 33u);
  // One blob served all four refused calls, so this shows that none of them left a buffer behind
  // for the caller to free.
  EXPECT_EQ(request.data, nullptr);
}

}  // namespace
