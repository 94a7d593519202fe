// List signatures made by the xmlsec1 command line, verified by the
// document layer: RSA and ECDSA signers, changed bytes, and signatures of a
// shape that would let unsigned content pass.

#include "trustedlists/testing/OwnListSignature.h"

#include <gtest/gtest.h>

#include <string>

#include "OpenSSLFolder.h"
#include "documents/testing/TrustedListSigningTestSupport.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TrustedListSignature : public spkitest::FormatsFixture {
 protected:
  // One folder and one set of signers serve the whole suite. A failure to make them is only
  // recorded here and reported by SetUp in each test.
  static void SetUpTestSuite() {
    s_pDir = new ovtest::OpenSSLFolder("tslsig_");
    s_bSigners = ovtest::MakeOpenSSLSigners(*s_pDir, {"rsa", "ec"});
  }
  static void TearDownTestSuite() {
    delete s_pDir;
    s_pDir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_bSigners) << "openssl could not make the test signers";
    FormatsFixture::SetUp();
  }
  static tsltest::SigningSpec Signer(const std::string& kind) { return tsltest::SignerSpec(kind); }
  static Bytes Signed(const tsltest::SigningSpec& s) {
    return tsltest::SignList(*s_pDir, tsltest::MakeList(tsltest::ListSpec()), s);
  }
  static DWORD Verify(const Bytes& bytes, IXMLListSignature** ppStore) {
    Blob blob = {bytes.size(), const_cast<uint8_t*>(bytes.data())};
    return XMLVerifyTSL(nullptr, &blob, nullptr, 1, ppStore);
  }

  // Whether xmlsec1 verifies the bytes with the test CA as its trust.
  static bool PeerVerifies(const Bytes& bytes) {
    // Each call overwrites peer.xml. The id-attr option tells xmlsec1 that Id on SignedProperties
    // is an ID, which it needs to resolve the "#Id" reference without a DTD.
    s_pDir->Write("peer.xml", bytes);
    return s_pDir->Run("xmlsec1 --verify --trusted-pem ca.pem --id-attr:Id "
                       "'http://uri.etsi.org/01903/v1.3.2#:SignedProperties' peer.xml");
  }

  // Static because the suite's set-up and tear-down run without a fixture object.
  static ovtest::OpenSSLFolder* s_pDir;
  static bool s_bSigners;
};

ovtest::OpenSSLFolder* TrustedListSignature::s_pDir = nullptr;
bool TrustedListSignature::s_bSigners = false;

// For each key type the list must pass both xmlsec1 and this code, so an error shared by signing
// and verifying in one implementation would not go unseen.
TEST_F(TrustedListSignature, RSAAndECDSASignersVerifyWithTheirCertificateAndSigningTime) {
  for (const std::string kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    const Bytes list = Signed(Signer(kind));
    ASSERT_FALSE(list.empty()) << "xmlsec1 could not sign";
    EXPECT_TRUE(PeerVerifies(list));
    IXMLListSignature* store = nullptr;
    ASSERT_EQ(Verify(list, &store), 0u);
    ASSERT_NE(store, nullptr);
    const BYTE* der = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(store->GetSignerCertificate(&der, &length));
    // Compares with the DER file of the signer, so the base64 text in the signature must decode to
    // exactly the same bytes.
    EXPECT_EQ(Bytes(der, der + length), s_pDir->Read(kind + ".der"));
    IPKICertificate* signer = nullptr;
    EXPECT_EQ(XMLCertificateGetObject(m_pFormats, store, &signer), 0u);
    ASSERT_NE(signer, nullptr);
    // The certificate object carries its own reference and is released apart from the store.
    signer->Release();
    BOOL present = FALSE;
    SYSTEMTIME t{};
    ASSERT_EQ(XMLSignatureStoreGetSigningTime(store, &present, &t), 0u);
    EXPECT_TRUE(present);
    // Every field of 2026-01-02 03:04:05 has a different value, so two swapped fields would show.
    EXPECT_EQ(t.wYear, 2026);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 2);
    EXPECT_EQ(t.wHour, 3);
    EXPECT_EQ(t.wMinute, 4);
    EXPECT_EQ(t.wSecond, 5);
    store->Release();
  }
}

// No signing time, or one in properties the signature does not cover (which
// anyone could have written there): the flag is clear.
TEST_F(TrustedListSignature, WithoutASignedSigningTimeTheFlagIsClear) {
  tsltest::SigningSpec none = Signer("ec");
  none.signingTime.clear();
  tsltest::SigningSpec unsignedTime = Signer("ec");
  // The signature then has no reference to the properties, so ReadShape leaves signedProperties
  // null and the time is not read, while verification still gives 0.
  unsignedTime.signProperties = false;
  for (const tsltest::SigningSpec& s : {none, unsignedTime}) {
    SCOPED_TRACE(s.signProperties ? "no signing time" : "an unsigned signing time");
    const Bytes list = Signed(s);
    ASSERT_FALSE(list.empty());
    IXMLListSignature* store = nullptr;
    ASSERT_EQ(Verify(list, &store), 0u);
    // Flag and year start at values opposite to the expected ones, which shows that the call
    // writes both and does not leave them as they were.
    BOOL present = TRUE;
    SYSTEMTIME t{};
    t.wYear = 1;
    EXPECT_EQ(XMLSignatureStoreGetSigningTime(store, &present, &t), 0u);
    EXPECT_FALSE(present);
    EXPECT_EQ(t.wYear, 0);
    store->Release();
  }
}

// One changed byte anywhere the signature covers, and signatures whose
// shape is refused before any digest is computed.
TEST_F(TrustedListSignature, ChangedOrMisshapenListsFail) {
  const Bytes good = Signed(Signer("rsa"));
  ASSERT_FALSE(good.empty());
  std::string missing;
  const std::vector<tsltest::ChangedList> cases = tsltest::ChangedLists(good, "Test Provider", "</SchemeInformation>",
                                                                        &missing);
  // A non-empty text here fails the test without stopping it, so the cases that were made still
  // run.
  EXPECT_EQ(missing, "");
  for (const tsltest::ChangedList& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null marker that is never dereferenced; it shows that a failed verification sets the
    // output to null.
    IXMLListSignature* store = reinterpret_cast<IXMLListSignature*>(1);
    EXPECT_EQ(Verify(c.bytes, &store), c.ownCode);
    EXPECT_EQ(store, nullptr);
    // Where a digest or the signature no longer matches, xmlsec1 agrees.
    if (c.ownCode == 35) {
      // Only code 35 is compared with the peer. Other codes can come from the shape rules of this
      // code, on which xmlsec1 need not agree.
      EXPECT_FALSE(PeerVerifies(c.bytes));
    }
  }
}

TEST_F(TrustedListSignature, BadArgumentsGetCodes) {
  const Bytes list = Signed(Signer("ec"));
  Blob blob = {list.size(), const_cast<uint8_t*>(list.data())};
  IXMLListSignature* store = nullptr;
  // Each of these four calls has a single bad argument: detached data, an option of 2, no list,
  // and no output.
  EXPECT_EQ(XMLVerifyTSL(&blob, &blob, nullptr, 1, &store), 2u);
  EXPECT_EQ(XMLVerifyTSL(nullptr, &blob, nullptr, 2, &store), 2u);
  EXPECT_EQ(XMLVerifyTSL(nullptr, nullptr, nullptr, 1, &store), 2u);
  EXPECT_EQ(XMLVerifyTSL(nullptr, &blob, nullptr, 1, nullptr), 2u);
  EXPECT_EQ(store, nullptr);
  // The output is null as well, so this also covers the guard in front of clearing it.
  EXPECT_EQ(XMLCertificateGetObject(m_pFormats, nullptr, nullptr), 2u);
  EXPECT_EQ(XMLSignatureStoreGetSigningTime(static_cast<IXMLListSignature*>(nullptr), nullptr, nullptr), 2u);
}

}  // namespace
