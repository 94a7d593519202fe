#ifndef OV_TESTS_INTEROP_ASICTEST_H
#define OV_TESTS_INTEROP_ASICTEST_H

// For the ASiC container tests over the core library's provider objects: a
// library started over a copy of the fixtures' store, the RSA signer's key,
// containers created, signed, saved, opened and verified.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "DsigBridgeTest.h"
#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XML.h"
#include "XMLText.h"
#include "XSECASiC.h"
#include "XSECXAdES.h"
#include "library/testing/FileStoreLibraryTestSupport.h"

namespace asictest {

namespace xc = XERCES_CPP_NAMESPACE;
using ovtest::FixtureUser;
using Data = std::vector<uint8_t>;

struct Object {
  const char16_t* name;
  std::string data;
};

inline const std::vector<Object> kObjects = {{u"data/a.txt", "first data object"}, {u"b doc.txt", "second data object"}};

struct StoreRelease {
  void operator()(IXMLSignatureStore* p) const { p->Release(); }
};
using Store = std::unique_ptr<IXMLSignatureStore, StoreRelease>;
struct EngineRelease {
  void operator()(IXSECASiC* p) const { p->Release(); }
};
using Engine = std::unique_ptr<IXSECASiC, EngineRelease>;
struct KeyRelease {
  void operator()(IXMLPrivateKey* p) const { p->Release(); }
};
using Key = std::unique_ptr<IXMLPrivateKey, KeyRelease>;

inline std::string Text(const std::string& path) {
  const Data b = ovtest::ReadFile(path);
  return std::string(b.begin(), b.end());
}

inline ASiCNames Names(std::initializer_list<const char16_t*> names) {
  ASiCNames out;
  for (const char16_t* name : names) out.emplace_back(xc::XMLString::replicate(name));
  return out;
}

class ASiCTest : public dsigtest::DsigBridgeTest {
 protected:
  void SetUp() override {
    DsigBridgeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Started again over a copy of the fixtures' store, where the signer's
    // certificate checks.
    m_pFactory.reset();
    OVFinalize();
    ASSERT_TRUE(filestoretest::UseRealFileStore());
    ASSERT_TRUE(m_dir.Run("cp -r " + m_pFixtures->StoreDir() + " store"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    m_pFactory.reset(new CAXMLCryptoProviderFactory(LibraryXMLCryptoServices()));
    ASSERT_EQ(XSECInstallCryptoBridge(m_pFactory.get()), 0u);
    m_key.reset(PrivateKey(FixtureUser::RSA, PKI_KEY_RSA));
    ASSERT_TRUE(m_key);
  }
  void TearDown() override {
    m_key.reset();
    m_pFactory.reset();
    DsigBridgeTest::TearDown();
  }

  // NewContainer: a container of the type over the objects, signed once.
  // Created: the engine of a new container of the type over the objects.
  Engine Created(XSECASiCURIResolverImpl& model, DWORD type, const std::vector<Object>& objects,
                 DWORD sign = ASiCSignXAdES) {
    for (const Object& o : objects)
      EXPECT_EQ(model.AddItem(o.name, nullptr, reinterpret_cast<const uint8_t*>(o.data.data()), o.data.size(),
                              XSECDataItemRefer),
                0u);
    XSECASiC asic(m_pFactory.get(), &model);
    IXSECASiC* p = nullptr;
    EXPECT_EQ(asic.Create(type, sign, &p), 0u);
    return Engine(p);
  }

  Data NewContainer(DWORD type, const std::vector<Object>& objects, DWORD sign = ASiCSignXAdES) {
    XSECASiCURIResolverImpl model;
    Engine engine = Created(model, type, objects, sign);
    if (!engine) return {};
    // Level 1 is basic for both kinds of signature.
    EXPECT_EQ(XMLOperation([&] { return engine->Sign(m_key.get(), XAdESSignLevelBasic); }), 0u);
    return Saved(*engine);
  }

  static Data Saved(IXSECASiC& engine) {
    ZipBytes pb;
    uint64_t cb = 0;
    EXPECT_EQ(engine.Save(&pb, &cb), 0u);
    return pb ? Data(pb.get(), pb.get() + cb) : Data();
  }

  // Opened: the container's engine over the model.
  Engine Opened(XSECASiCURIResolverImpl& model) {
    XSECASiC asic(m_pFactory.get(), &model);
    IXSECASiC* p = nullptr;
    EXPECT_EQ(asic.Open(&p, 0, 0, 0), 0u);
    return Engine(p);
  }

  // Verified: the signer's code, with whether it covers all content.
  DWORD Verified(IXSECASiC& engine, uint64_t signer, BOOL* pCovered = nullptr) {
    IXMLSignatureStore* p = nullptr;
    DWORD r = XMLOperation([&] { return engine.VerifySign(nullptr, 0, signer, &p); });
    Store store(p);
    if (r == 0 && pCovered != nullptr) r = engine.IsAllContentCovered(store.get(), pCovered);
    return r;
  }

  // ExpectOneSignerCoveringAll: the engine's container and signature
  // types, one signer that verifies and covers every data object, no second.
  void ExpectOneSignerCoveringAll(IXSECASiC& engine, DWORD type, DWORD sign) {
    DWORD gotType = 0, gotSign = 0;
    uint64_t count = 0;
    EXPECT_EQ(engine.GetASiCType(&gotType), 0u);
    EXPECT_EQ(engine.GetSignType(&gotSign), 0u);
    EXPECT_EQ(gotType, type);
    EXPECT_EQ(gotSign, sign);
    ASSERT_EQ(XMLOperation([&] { return engine.GetSignsCount(&count); }), 0u);
    EXPECT_EQ(count, 1u);
    BOOL covered = FALSE;
    EXPECT_EQ(Verified(engine, 0, &covered), 0u);
    EXPECT_TRUE(covered);
    EXPECT_EQ(Verified(engine, 1), 4u);
  }

  // ExpectFirstSignerCoversAll: the container opens as XAdES, and its
  // first signer verifies and covers every data object.
  void ExpectFirstSignerCoversAll(const Data& zip) {
    XSECASiCURIResolverImpl model(zip.data(), zip.size());
    ASSERT_NE(model.GetEntriesCount(), 0u);
    Engine engine = Opened(model);
    ASSERT_TRUE(engine);
    BOOL covered = FALSE;
    EXPECT_EQ(Verified(*engine, 0, &covered), 0u);
    EXPECT_TRUE(covered);
  }

  std::string XmlsecCheck(const std::string& file) {
    const std::string ids = "--id-attr:Id '" + dsigtest::kXAdES + ":SignedProperties' --id-attr:Id '" + dsigtest::kDS + ":Signature'";
    ovtest::ShellResult r =
        ovtest::RunShell("cd " + m_dir.Dir() + " && xmlsec1 --verify --pubkey-cert-pem " +
                         m_pFixtures->CertificatePem(FixtureUser::RSA) + " " + ids + " " + file + " 2>&1");
    return r.status == 0 ? std::string() : r.output;
  }

  Key m_key;
  ovtest::TempFolder m_dir{"ovasic_"};
};

}  // namespace asictest

#endif
