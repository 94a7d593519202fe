// The library object's document operations, called through its table as
// the core library calls them, over the core library's provider objects:
// XAdES signatures signed, described, verified and completed in two
// steps; ASiC containers created, read, verified, appended to, reduced and
// signed in two steps; and an unsigned list signed in place, checked by
// xmlsec1.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ASiCTest.h"
#include "DsigBridgeTest.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XML.h"

namespace {

using ovtest::FixtureUser;
using asictest::Data;

using asictest::Key;
using asictest::Store;
// Gives the reference back with Release instead of deleting, so a unique_ptr can own a certificate
// that the library reference-counts.
struct CertificateRelease {
  void operator()(IXMLCertificate* p) const { p->Release(); }
};
using Certificate = std::unique_ptr<IXMLCertificate, CertificateRelease>;

// Two data items as the core library hands them: a name list and arrays.
struct Items {
  // Each name ends in a NUL, and the literal's own terminator adds the empty name that closes the
  // list: "data/a.txt", "b doc.txt", "". A name starting with a digit from 0 to 7 must not follow
  // \0 directly, because the digit would become part of the octal escape.
  const char* names = "data/a.txt\0b doc.txt\0";
  std::string a = "first data object";
  std::string b = "second data object";
  // The pointers and lengths are taken from a and b once, so both strings must be declared first.
  // Bytes may be changed in place afterwards, but a resize would leave the arrays stale, and a
  // copied Items would still point into the strings of the original.
  const BYTE* data[2] = {reinterpret_cast<const BYTE*>(a.data()), reinterpret_cast<const BYTE*>(b.data())};
  ULONGLONG lengths[2] = {a.size(), b.size()};
};

class IXMLOperations : public dsigtest::DsigBridgeTest {
 protected:
  void SetUp() override {
    DsigBridgeTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before its factory and fixtures are used.
    if (IsSkipped() || HasFatalFailure()) return;
    RestartOverFixtureStore(m_dir);
    if (HasFatalFailure()) return;
    void* p = nullptr;
    ASSERT_EQ(XMLGetInterface(&p), 1u);
    m_pXML = static_cast<IXML*>(p);
    ASSERT_EQ(m_pXML->Initialize(m_pFactory.get()), 0u);
    m_key.reset(PrivateKey(FixtureUser::RSA, PKI_KEY_RSA));
    ASSERT_TRUE(m_key);
    IXMLCertificate* pCertificate = nullptr;
    // The key hands out its certificate as a raw pointer; m_certificate takes it over on the next
    // line and releases it in TearDown.
    ASSERT_EQ(m_key->GetObject(XML_OBJECT_XML_CERTIFICATE, reinterpret_cast<void**>(&pCertificate)), 0u);
    m_certificate.reset(pCertificate);
  }
  // The certificate and the key go before the factory, and the base teardown comes last. Left to
  // the destructors, they would be released only after the base had been torn down.
  void TearDown() override {
    m_certificate.reset();
    m_key.reset();
    m_pFactory.reset();
    DsigBridgeTest::TearDown();
  }

  // Taken: bytes the object handed out, freed through it.
  Data Taken(BYTE* pb, ULONGLONG qw) {
    // The bytes are copied before the buffer is freed. A null pointer gives an empty Data. The
    // caller's own pointer keeps its old value, so a test that later expects null has to clear it
    // first.
    Data out = pb != nullptr ? Data(pb, pb + qw) : Data();
    m_pXML->FreeMemory(pb, qw);
    return out;
  }

  // Value: the RSA signature value of a to-be-signed hash, made by openssl.
  Data Value(BYTE* pbHash, ULONGLONG qwHash) {
    m_dir.Write("hash.bin", Taken(pbHash, qwHash));
    // The input is already a hash: with digest:sha256, pkeyutl does not hash again but wraps the
    // 32 bytes in a DigestInfo and applies its default PKCS #1 v1.5 padding.
    EXPECT_TRUE(m_dir.Run("openssl pkeyutl -sign -inkey " + m_pFixtures->PrivateKeyPem(FixtureUser::RSA) +
                          " -pkeyopt digest:sha256 -in hash.bin -out value.bin"));
    return m_dir.Read("value.bin");
  }

  // Verified: the XAdES signer's code, its store released.
  DWORD XAdESVerified(const Items& items, const Data& signature, DWORD signer) {
    IXMLSignatureStore* p = nullptr;
    const DWORD r = m_pXML->XAdESVerifyData(nullptr, 0, items.names, items.data, items.lengths, signer,
                                            signature.data(), signature.size(), &p);
    Store store(p);
    // A store must come out exactly when verification succeeds, whichever result the caller
    // expects.
    EXPECT_EQ(r == 0, p != nullptr);
    return r;
  }

  // Returns 0 only if the signer verifies and, when pCovered is given, the coverage call succeeds
  // too. Coverage is asked with the store that verification just gave, so after a failed
  // verification *pCovered keeps the value the caller set.
  DWORD ASiCVerified(const Data& zip, DWORD signer, BOOL* pCovered = nullptr) {
    IXMLSignatureStore* p = nullptr;
    DWORD r = m_pXML->ASiCVerifyData(nullptr, 0, zip.data(), zip.size(), signer, &p);
    Store store(p);
    if (r == 0 && pCovered != nullptr) r = m_pXML->ASiCIsAllContentCovered(zip.data(), zip.size(), p, pCovered);
    return r;
  }

  DWORD Count(const Data& zip) {
    DWORD count = 0;
    EXPECT_EQ(m_pXML->ASiCGetInfo(zip.data(), zip.size(), nullptr, nullptr, &count), 0u);
    return count;
  }

  Data SignedContainer(DWORD type, const Items& items, const char* names = nullptr) {
    BYTE* pb = nullptr;
    ULONGLONG qw = 0;
    // No item count is passed, so the name list has to tell how many entries of the arrays are
    // used: a list of one name goes with the first item alone. The 2 after the container type
    // selects XAdES, as ASiCGetInfo reports it later.
    EXPECT_EQ(m_pXML->ASiCSignData(m_key.get(), type, 2, 1, names != nullptr ? names : items.names, items.data,
                                   items.lengths, &pb, &qw),
              0u);
    return Taken(pb, qw);
  }

  // Two steps: the begin step hands out the signature's id, the hash to
  // sign and the document; the value made elsewhere completes it.
  void XAdESTwoSteps() {
    Items items;
    char* pszId = nullptr;
    BYTE* pbHash = nullptr;
    ULONGLONG qwHash = 0;
    BYTE* pb = nullptr;
    ULONGLONG qw = 0;
    // Without a certificate the begin step is refused with 32 and the id stays null, so there is
    // nothing to free before the second call.
    EXPECT_EQ(m_pXML->XAdESCreateSignerBegin(nullptr, 1, 1, items.names, items.data, items.lengths, &pszId, &pbHash,
                                             &qwHash, &pb, &qw),
              32u);
    EXPECT_EQ(pszId, nullptr);
    ASSERT_EQ(m_pXML->XAdESCreateSignerBegin(m_certificate.get(), 1, 1, items.names, items.data, items.lengths, &pszId,
                                             &pbHash, &qwHash, &pb, &qw),
              0u);
    ASSERT_NE(pszId, nullptr);
    // The id is copied before it is freed; the size given back counts its terminating NUL.
    const std::string id = pszId;
    m_pXML->FreeMemory(pszId, id.size() + 1);
    EXPECT_EQ(id.rfind("id-", 0), 0u) << id;
    EXPECT_EQ(qwHash, 32u);
    const Data begun = Taken(pb, qw);
    const Data value = Value(pbHash, qwHash);
    // Until the end step puts the value in, the document fails with 9, the same code a changed
    // data item gives.
    EXPECT_EQ(XAdESVerified(items, begun, 0), 9u);
    ASSERT_EQ(m_pXML->XAdESCreateSignerEnd(1, id.c_str(), value.data(), value.size(), begun.data(), begun.size(), &pb,
                                           &qw),
              0u);
    EXPECT_EQ(XAdESVerified(items, Taken(pb, qw), 0), 0u);
  }

  // A container made without a signature gets one in two steps; the
  // certificate-less begin step is refused by the XAdES container engine.
  void ASiCEmptyThenTwoSteps() {
    Items items;
    BYTE* pb = nullptr;
    ULONGLONG qw = 0;
    // The container holds both data items and no signature: its entries can be read by name, while
    // ASiCGetInfo reports an error even with no outputs asked for.
    ASSERT_EQ(m_pXML->ASiCCreateEmptySign(2, 2, items.names, items.data, items.lengths, &pb, &qw), 0u);
    const Data empty = Taken(pb, qw);
    ASSERT_EQ(m_pXML->ASiCGetDataObject(empty.data(), empty.size(), "data/a.txt", &pb, &qw), 0u);
    EXPECT_EQ(Taken(pb, qw), Data(items.a.begin(), items.a.end()));
    EXPECT_NE(m_pXML->ASiCGetInfo(empty.data(), empty.size(), nullptr, nullptr, nullptr), 0u);

    char* pszId = nullptr;
    BYTE* pbHash = nullptr;
    ULONGLONG qwHash = 0;
    // The same arguments as the BeginEx call below, less the certificate: 4 comes back and no id
    // is handed out.
    EXPECT_EQ(m_pXML->ASiCCreateSignerBegin(1, 0, 0, nullptr, empty.data(), empty.size(), &pszId, &pbHash, &qwHash,
                                            &pb, &qw),
              4u);
    EXPECT_EQ(pszId, nullptr);
    ASSERT_EQ(m_pXML->ASiCCreateSignerBeginEx(m_certificate.get(), 1, 0, 0, nullptr, empty.data(), empty.size(), &pszId,
                                              &pbHash, &qwHash, &pb, &qw),
              0u);
    ASSERT_NE(pszId, nullptr);
    const std::string id = pszId;
    m_pXML->FreeMemory(pszId, id.size() + 1);
    // For a container the id is the path of the signature entry, not an XML id as in the XAdES
    // steps, and the end step uses it to find what to complete. The first signature gets number
    // 001.
    EXPECT_EQ(id, "META-INF/signatures001.xml");
    const Data begun = Taken(pb, qw);
    const Data value = Value(pbHash, qwHash);
    ASSERT_EQ(m_pXML->ASiCCreateSignerEnd(0, 0, 1, id.c_str(), value.data(), value.size(), begun.data(), begun.size(),
                                          &pb, &qw),
              0u);
    const Data signedZip = Taken(pb, qw);
    // Starts as FALSE, so TRUE must come from the coverage call. It also shows that the null name
    // list in the begin step made the signature cover both items.
    BOOL covered = FALSE;
    EXPECT_EQ(ASiCVerified(signedZip, 0, &covered), 0u);
    EXPECT_TRUE(covered);
    EXPECT_EQ(Count(signedZip), 1u);
  }

  IXML* m_pXML = nullptr;
  Key m_key;
  Certificate m_certificate;
  // Each test has its own fixture object and so its own folder, which lets the tests reuse fixed
  // file names such as hash.bin. The folder lives until the fixture is destroyed, after TearDown.
  ovtest::TempFolder m_dir{"ovixmlops_"};
};

// Detached and enveloping signatures: described, verified (a changed item
// and a signer beyond the last refused), their stores read, the enveloped
// object given back; the arguments refused before anything is signed;
// then two steps.
TEST_F(IXMLOperations, XAdESSignDescribeVerify) {
  Items items;
  BYTE* pb = nullptr;
  ULONGLONG qw = 0;
  ASSERT_EQ(m_pXML->XAdESSignData(m_key.get(), 1, 1, items.names, items.data, items.lengths, &pb, &qw), 0u);
  const Data detached = Taken(pb, qw);
  DWORD type = 0, count = 0;
  EXPECT_EQ(m_pXML->XAdESGetInfo(detached.data(), detached.size(), &type, &count), 0u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(XAdESVerified(items, detached, 0), 0u);
  // Signers are counted from 0, so with one signature index 1 is already past the end and gives 4.
  EXPECT_EQ(XAdESVerified(items, detached, 1), 4u);
  IXMLSignatureStore* pStore = nullptr;
  EXPECT_EQ(m_pXML->XAdESGetSignatureStore(detached.data(), detached.size(), 0, &pStore), 0u);
  Store store(pStore);
  EXPECT_NE(pStore, nullptr);
  Items changed;
  // One byte changes in place, "second" to "Second", so the stored pointer and length stay right
  // and only the digest differs.
  changed.b[0] = 'S';
  EXPECT_EQ(XAdESVerified(changed, detached, 0), 9u);

  // One name and its NUL, then the literal's terminator as the end of the list; only the first
  // item is signed.
  const char* one = "data/a.txt\0";
  ASSERT_EQ(m_pXML->XAdESSignData(m_key.get(), 2, 1, one, items.data, items.lengths, &pb, &qw), 0u);
  const Data enveloping = Taken(pb, qw);
  EXPECT_EQ(m_pXML->XAdESGetInfo(enveloping.data(), enveloping.size(), &type, nullptr), 0u);
  EXPECT_EQ(type, 2u);
  // Aggregate initialisation sets only names to null and leaves the other members at their
  // defaults. No name is needed because the signed object travels inside the signature.
  EXPECT_EQ(XAdESVerified(Items{nullptr}, enveloping, 0), 0u);
  // The object's id, as the store lists it.
  const std::string text(enveloping.begin(), enveloping.end());
  const size_t at = text.find("<ds:Object Id=\"");
  ASSERT_NE(at, std::string::npos) << text;
  // 15 is the length of the searched text, up to and including the opening quote. With at = 100
  // the id starts at 115, and a closing quote at 150 gives 35 characters.
  const std::string id = text.substr(at + 15, text.find('"', at + 15) - at - 15);
  ASSERT_EQ(m_pXML->XAdESGetReference(enveloping.data(), enveloping.size(), id.c_str(), &pb, &qw), 0u);
  EXPECT_EQ(Taken(pb, qw), Data(items.a.begin(), items.a.end()));
  // Cleared because Taken has freed the old buffer; from here on a null pb shows that the refused
  // calls handed nothing out.
  pb = nullptr;
  EXPECT_EQ(m_pXML->XAdESGetReference(enveloping.data(), enveloping.size(), "o-none", &pb, &qw), 4u);
  EXPECT_EQ(pb, nullptr);

  // Types 4 and 0 are refused as unknown with 7. Type 3 is the one XAdESGetInfo reports for a
  // signed list, and for these two plain items it gets 5 instead.
  const struct {
    DWORD type;
    const char* names;
    DWORD result;
  } refused[] = {{3, items.names, 5}, {4, one, 7}, {0, one, 7}};
  for (const auto& row : refused) {
    EXPECT_EQ(m_pXML->XAdESSignData(m_key.get(), row.type, 1, row.names, items.data, items.lengths, &pb, &qw),
              row.result)
        << row.type;
    EXPECT_EQ(pb, nullptr);
  }
  EXPECT_EQ(m_pXML->XAdESSignData(m_key.get(), 1, 1, items.names, nullptr, nullptr, &pb, &qw), 32u);
  EXPECT_EQ(m_pXML->XAdESGetInfo(nullptr, 0, &type, &count), 5u);
  // Called last because a failed ASSERT inside the helper returns only from the helper, not from
  // this test.
  XAdESTwoSteps();
}


// ASiC-E with XAdES: what each reader gives, verification and coverage,
// entries by name, a signer appended and removed; ASiC-S refused by the
// ASiC-E operations; an unknown container type refused.
TEST_F(IXMLOperations, ASiCReadVerifyAppendRemove) {
  Items items;
  const Data zip = SignedContainer(2, items);
  ASSERT_FALSE(zip.empty());
  EXPECT_EQ(m_pXML->CheckASiCXAdES(zip.data(), zip.size()), 0u);
  DWORD type = 0, sign = 0, count = 0;
  EXPECT_EQ(m_pXML->ASiCXAdESGetSignsCount(zip.data(), zip.size(), &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(m_pXML->ASiCGetInfo(zip.data(), zip.size(), &type, &sign, &count), 0u);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(sign, 2u);
  EXPECT_EQ(count, 1u);
  // All three outputs are optional, so the call can serve as a plain check of the container.
  EXPECT_EQ(m_pXML->ASiCGetInfo(zip.data(), zip.size(), nullptr, nullptr, nullptr), 0u);
  // These bytes start with the signature of a ZIP local file header and then break off, so looking
  // at the prefix alone would not reject them.
  const Data junk = {'P', 'K', 3, 4, 0};
  EXPECT_NE(m_pXML->ASiCGetInfo(junk.data(), junk.size(), nullptr, nullptr, nullptr), 0u);
  BOOL covered = FALSE;
  EXPECT_EQ(ASiCVerified(zip, 0, &covered), 0u);
  EXPECT_TRUE(covered);
  EXPECT_EQ(ASiCVerified(zip, 1), 4u);
  IXMLSignatureStore* p = nullptr;
  EXPECT_EQ(m_pXML->ASiCXAdESVerifySign(nullptr, 0, zip.data(), zip.size(), 0, &p), 0u);
  // The temporary takes the store over and releases it at once. Clearing p afterwards keeps a
  // later call that sets nothing from causing a second release.
  Store(p).reset();
  p = nullptr;
  EXPECT_EQ(m_pXML->ASiCXAdESGetSignatureStore(zip.data(), zip.size(), 0, &p), 0u);
  Store(p).reset();
  p = nullptr;
  EXPECT_EQ(m_pXML->ASiCGetSignatureStore(zip.data(), zip.size(), 0, &p), 0u);
  Store(p).reset();

  BYTE* pb = nullptr;
  ULONGLONG qw = 0;
  ASSERT_EQ(m_pXML->ASiCGetDataObject(zip.data(), zip.size(), "b doc.txt", &pb, &qw), 0u);
  EXPECT_EQ(Taken(pb, qw), Data(items.b.begin(), items.b.end()));
  ASSERT_EQ(m_pXML->ASiCGetReference(zip.data(), zip.size(), "mimetype", &pb, &qw), 0u);
  const std::string mimetype = "application/vnd.etsi.asic-e+zip";
  EXPECT_EQ(Taken(pb, qw), Data(mimetype.begin(), mimetype.end()));
  pb = nullptr;
  EXPECT_EQ(m_pXML->ASiCGetDataObject(zip.data(), zip.size(), "none.txt", &pb, &qw), 4u);
  EXPECT_EQ(m_pXML->ASiCGetReference(zip.data(), zip.size(), "none.txt", &pb, &qw), 4u);
  EXPECT_EQ(pb, nullptr);

  // The new signer signs only one of the two items, which is what makes the coverage answers below
  // differ from the first signer's.
  ASSERT_EQ(m_pXML->ASiCAppendSign(m_key.get(), 1, "data/a.txt\0", zip.data(), zip.size(), &pb, &qw), 0u);
  const Data two = Taken(pb, qw);
  EXPECT_EQ(Count(two), 2u);
  // Set to TRUE first so that the FALSE expected below must have been written by the call.
  covered = TRUE;
  EXPECT_EQ(ASiCVerified(two, 1, &covered), 0u);
  EXPECT_FALSE(covered);
  // Removing signer 0 moves the appended one from index 1 to 0. That the right one was kept shows
  // in the coverage, which is still FALSE because it signs data/a.txt alone.
  ASSERT_EQ(m_pXML->ASiCRemoveSign(0, two.data(), two.size(), &pb, &qw), 0u);
  const Data removed = Taken(pb, qw);
  EXPECT_EQ(Count(removed), 1u);
  EXPECT_EQ(ASiCVerified(removed, 0, &covered), 0u);
  EXPECT_FALSE(covered);
  EXPECT_EQ(m_pXML->ASiCRemoveSign(1, removed.data(), removed.size(), &pb, &qw), 4u);

  const Data s = SignedContainer(1, items, "data/a.txt\0");
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(m_pXML->CheckASiCXAdES(s.data(), s.size()), 5u);
  // An arbitrary marker: a refused call must leave the caller's count as it was.
  count = 77;
  EXPECT_EQ(m_pXML->ASiCXAdESGetSignsCount(s.data(), s.size(), &count), 5u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(m_pXML->ASiCGetInfo(s.data(), s.size(), &type, nullptr, nullptr), 0u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(ASiCVerified(s, 0), 0u);
  pb = nullptr;
  EXPECT_EQ(m_pXML->ASiCSignData(m_key.get(), 3, 2, 1, items.names, items.data, items.lengths, &pb, &qw), 7u);
  EXPECT_EQ(m_pXML->ASiCSignData(m_key.get(), 2, 2, 1, items.names, nullptr, nullptr, &pb, &qw), 32u);
  EXPECT_EQ(pb, nullptr);
  ASiCEmptyThenTwoSteps();
}


// ASiC-E with CAdES through the same operations: signed, described,
// verified, appended to; and in two steps, the begin step needing no
// certificate, the end step taking a CMS that openssl made over the
// manifest the begin step stored; a CMS of two signers refused.
TEST_F(IXMLOperations, ASiCWithCAdES) {
  Items items;
  BYTE* pb = nullptr;
  ULONGLONG qw = 0;
  ASSERT_EQ(m_pXML->ASiCSignData(m_key.get(), 2, 1, 1, items.names, items.data, items.lengths, &pb, &qw), 0u);
  const Data zip = Taken(pb, qw);
  DWORD type = 0, sign = 0, count = 0;
  EXPECT_EQ(m_pXML->ASiCGetInfo(zip.data(), zip.size(), &type, &sign, &count), 0u);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(sign, 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(m_pXML->CheckASiCXAdES(zip.data(), zip.size()), 5u);
  BOOL covered = FALSE;
  EXPECT_EQ(ASiCVerified(zip, 0, &covered), 0u);
  EXPECT_TRUE(covered);
  // The result is only counted, not kept. The steps below start again from zip with its single
  // signature, which is why their entries get number 002.
  ASSERT_EQ(m_pXML->ASiCAppendSign(m_key.get(), 1, nullptr, zip.data(), zip.size(), &pb, &qw), 0u);
  EXPECT_EQ(Count(Taken(pb, qw)), 2u);

  char* pszId = nullptr;
  BYTE* pbHash = nullptr;
  ULONGLONG qwHash = 0;
  // No certificate is needed here because the CMS made outside brings its own. The third argument
  // is 1 for this CAdES container and 0 in the XAdES steps.
  ASSERT_EQ(m_pXML->ASiCCreateSignerBegin(1, 0, 1, nullptr, zip.data(), zip.size(), &pszId, &pbHash, &qwHash, &pb,
                                          &qw),
            0u);
  ASSERT_NE(pszId, nullptr);
  const std::string id = pszId;
  m_pXML->FreeMemory(pszId, id.size() + 1);
  // The hash goes unused, since openssl cms digests the manifest itself, but it still has to be
  // freed.
  m_pXML->FreeMemory(pbHash, qwHash);
  EXPECT_EQ(id, "META-INF/signature002.p7s");
  const Data begun = Taken(pb, qw);
  ASSERT_EQ(m_pXML->ASiCGetReference(begun.data(), begun.size(), "META-INF/ASiCManifest002.xml", &pb, &qw), 0u);
  m_dir.Write("manifest.xml", Taken(pb, qw));
  // The manifest must be signed byte for byte as stored: -binary keeps openssl from converting
  // line ends. The CMS is detached by default, so the manifest itself is not embedded.
  const std::string sign1 = "openssl cms -sign -binary -cades -md sha256 -in manifest.xml -outform DER -signer " +
                            m_pFixtures->CertificatePem(FixtureUser::RSA) + " -inkey " +
                            m_pFixtures->PrivateKeyPem(FixtureUser::RSA);
  // The command is a common start: the first run only adds an output name, the second adds another
  // signer and key pair before it, giving a CMS with two signers.
  ASSERT_TRUE(m_dir.Run(sign1 + " -out one.p7s && " + sign1 + " -signer " +
                        m_pFixtures->CertificatePem(FixtureUser::ECDSA) + " -inkey " +
                        m_pFixtures->PrivateKeyPem(FixtureUser::ECDSA) + " -out two.p7s"));
  const Data two = m_dir.Read("two.p7s");
  // The refusal leaves begun untouched, as it is passed as const bytes, so the same begun
  // container can be completed with the other CMS next.
  EXPECT_EQ(m_pXML->ASiCCreateSignerEnd(0, 1, 1, id.c_str(), two.data(), two.size(), begun.data(), begun.size(), &pb,
                                        &qw),
            5u);
  const Data one = m_dir.Read("one.p7s");
  ASSERT_EQ(m_pXML->ASiCCreateSignerEnd(0, 1, 1, id.c_str(), one.data(), one.size(), begun.data(), begun.size(), &pb,
                                        &qw),
            0u);
  const Data completed = Taken(pb, qw);
  EXPECT_EQ(Count(completed), 2u);
  // Index 1 is the signature just completed, after the one already in zip.
  EXPECT_EQ(ASiCVerified(completed, 1, &covered), 0u);
  EXPECT_TRUE(covered);
}

// An unsigned list comes back with an enveloped signature that xmlsec1
// and the list operations verify against the signer as operator, and not
// against another; its model is read, signed or not; a signed list,
// malformed text and other XML are not signed.
TEST_F(IXMLOperations, TrustedListsSignedVerifiedAndRead) {
  // With -w0 the base64 text is a single line, so it can be passed to the script as one quoted
  // argument.
  ASSERT_TRUE(m_dir.Run("base64 -w0 " + m_pFixtures->Certificate(FixtureUser::RSA) + " > cert.b64 && python3 " +
                        OV_TSL_FIXTURE_SCRIPT + " list.xml \"$(cat cert.b64)\""));
  const Data list = m_dir.Read("list.xml");
  BYTE* pb = nullptr;
  ULONGLONG qw = 0;
  ASSERT_EQ(m_pXML->SignTSL(m_key.get(), list.data(), list.size(), &pb, &qw), 0u);
  const Data signedList = Taken(pb, qw);
  EXPECT_EQ(m_pXML->CheckXMLSignature(signedList.data(), signedList.size()), 0u);
  DWORD type = 0;
  EXPECT_EQ(m_pXML->XAdESGetInfo(signedList.data(), signedList.size(), &type, nullptr), 0u);
  EXPECT_EQ(type, 3u);
  m_dir.Write("tsl.xml", signedList);
  // Without a DTD xmlsec1 does not know that Id on SignedProperties is an ID, and the signature's
  // reference to that element could not be resolved. The folder is entered by hand because
  // RunShell, unlike m_dir.Run, gives the output for the failure message.
  ovtest::ShellResult r = ovtest::RunShell(
      "cd " + m_dir.Dir() + " && xmlsec1 --verify --pubkey-cert-pem " + m_pFixtures->CertificatePem(FixtureUser::RSA) +
      " --id-attr:Id '" + dsigtest::kXAdES + ":SignedProperties' tsl.xml 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;

  const Data op = ovtest::SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA));
  const Data other = ovtest::SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::ECDSA));
  IXMLSignatureStore* p = nullptr;
  EXPECT_EQ(m_pXML->VerifyTSL(op.data(), op.size(), signedList.data(), signedList.size(), 0, &p), 0u);
  Store(p).reset();
  p = nullptr;
  // As the core library asks: its own certificate check follows.
  EXPECT_EQ(m_pXML->VerifyTSLEx(op.data(), op.size(), signedList.data(), signedList.size(), 0, 1, &p), 0u);
  Store(p).reset();
  p = nullptr;
  // Only a result other than 0 is required, and whatever store came out is released on the next
  // line.
  EXPECT_NE(m_pXML->VerifyTSL(other.data(), other.size(), signedList.data(), signedList.size(), 0, &p), 0u);
  Store(p).reset();
  EXPECT_EQ(m_pXML->VerifyTSL(op.data(), op.size(), list.data(), list.size(), 0, nullptr), 8u);

  // Reading needs no signature, so both forms must give the same sequence number, 17, which has to
  // match what the fixture script writes.
  for (const Data* pList : {&signedList, &list}) {
    IXMLTSL* pModel = nullptr;
    ASSERT_EQ(m_pXML->ParseTSL(pList->data(), pList->size(), &pModel), 0u);
    ASSERT_NE(pModel, nullptr);
    EXPECT_EQ(pModel->GetSequenceNumber(), 17u);
    pModel->Release();
  }
  EXPECT_EQ(m_pXML->ParseTSL(list.data(), list.size(), nullptr), 0u);

  pb = nullptr;
  EXPECT_EQ(m_pXML->SignTSL(m_key.get(), signedList.data(), signedList.size(), &pb, &qw), 5u);
  // Dropping the last three bytes leaves the XML malformed, while the text below is well formed
  // but no list; both get 5, as the already signed list does.
  EXPECT_EQ(m_pXML->SignTSL(m_key.get(), list.data(), list.size() - 3, &pb, &qw), 5u);
  const std::string plain = "<a/>";
  EXPECT_EQ(m_pXML->SignTSL(m_key.get(), reinterpret_cast<const BYTE*>(plain.data()), plain.size(), &pb, &qw), 5u);
  EXPECT_EQ(m_pXML->ParseTSL(reinterpret_cast<const BYTE*>(plain.data()), plain.size(), nullptr), 5u);
  // Holds for all the refused calls since pb was cleared: none of them handed out a buffer.
  EXPECT_EQ(pb, nullptr);
}

}  // namespace
