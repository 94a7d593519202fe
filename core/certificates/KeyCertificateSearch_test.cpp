// The certificate of a key identifier among a key container's certificates
// and a given certificate's companions.
#include "certificates/KeyCertificateSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "ovsign.h"

namespace {

using namespace spkitest;

// A certificate of the key kind whose subject key identifier is 20 bytes of
// the mark.
Bytes WithKeyID(KeyKind kind, uint8_t mark) {
  // The mark is the serial number too: 0x31 gives an identifier of twenty 0x31 bytes and serial
  // 0x31. The subject is the same for all, so the serial shows which certificate a search
  // returned.
  return Certificate(kind, {Ext("2.5.29.14", Octets(Bytes(20, mark)))}, DefaultSubject(), Int(mark));
}

class KeyCertificateSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Where the signing environment cannot start, the test is skipped rather than failed.
    if (!m_env.Start(&why))
      GTEST_SKIP() << why;
  }
  IPKICertificate* Decode(const Bytes& der) {
    // m_held keeps the reference and callers get a borrowed pointer, good until the fixture is
    // destroyed; they must not release it.
    m_held.emplace_back(m_env.Certificate(der));
    EXPECT_TRUE(m_held.back());
    return m_held.back().get();
  }
  // The 32-byte form the formats object compares.
  std::vector<BYTE> KeyID(IPKICertificate* p) {
    std::vector<BYTE> id(32, 0);
    EXPECT_TRUE(m_env.Formats()->GetCertificateSubjectInfo(p, nullptr, id.data(), nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr));
    return id;
  }
  int SerialOf(IPKICertificate* p) {
    char issuer[1024] = {};
    BYTE serial[20] = {};
    EXPECT_TRUE(m_env.Formats()->GetCertificateIssuerAndSerial(p, issuer, serial, nullptr));
    // The marks are one-byte serials, read here from the last byte of the 20-byte field.
    return serial[19];
  }

  // Declared before m_held and so destroyed after it: the certificates are released while the
  // environment still exists.
  spkisigning::SigningEnvironment m_env;
  std::vector<ov::RefHolder<IPKICertificate>> m_held;
};

TEST_F(KeyCertificateSearch, FindsAmongTheContainersCertificatesAndTheGivenOnesCompanions) {
  // A key container keeping one certificate of its own.
  IPKIPrivateKey* pKey = nullptr;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&pKey), 0u);
  ov::RefHolder<IPKIPrivateKey> key(pKey);
  IPKIPrivateKey3* pList = nullptr;
  ASSERT_EQ(pKey->QueryInterface(PKI_IID_KEY_LIST, (void**)&pList), 0u);
  ov::RefHolder<IPKIPrivateKey3> list(pList);
  const Bytes kept = WithKeyID(kECDSA, 0x31);
  Blob keptBlob = spkisigning::AsBlob(kept);
  ASSERT_EQ(pList->AddCertificate(&keptBlob), 0u);
  // A second decoding of the same bytes, used to learn the identifier to ask for; the container
  // was given the encoding itself.
  IPKICertificate* pKept = Decode(kept);

  // A national certificate with its three companions.
  IPKICertificate* pMain = Decode(WithKeyID(kNational, 0x41));
  IPKICertificate* pAgreement = Decode(WithKeyID(kNational, 0x42));
  IPKICertificate* pRSA = Decode(WithKeyID(kRSA, 0x43));
  IPKICertificate* pECDSA = Decode(WithKeyID(kECDSA, 0x44));
  ASSERT_EQ(pMain->SetLinkedCertificate(PKI_KEY_NATIONAL, pAgreement), 0u);
  ASSERT_EQ(pMain->SetLinkedCertificate(PKI_KEY_RSA, pRSA), 0u);
  ASSERT_EQ(pMain->SetLinkedCertificate(PKI_KEY_ECDSA, pECDSA), 0u);
  IPKICertificate* pStranger = Decode(WithKeyID(kRSA, 0x51));

  struct Case {
    const char* what;
    IPKIPrivateKey* pKey;
    IPKICertificate* pGiven;
    IPKICertificate* pAsked;
    DWORD dwExpected;
    // 0 means that no certificate is expected; the marks are all non-zero.
    int serial;
  };
  // The rows cover each source of the list and both absent inputs: no key gives an empty list to
  // start from, and no given certificate leaves the container's own. The stranger shows that a
  // filled list can still miss.
  const Case cases[] = {
      {"the container's own", pKey, pMain, pKept, 0, 0x31},
      {"the given certificate", pKey, pMain, pMain, 0, 0x41},
      {"its key-agreement companion", pKey, pMain, pAgreement, 0, 0x42},
      {"its RSA companion", pKey, pMain, pRSA, 0, 0x43},
      {"its ECDSA companion", nullptr, pMain, pECDSA, 0, 0x44},
      {"the container's without a given certificate", pKey, nullptr, pKept, 0, 0x31},
      {"a stranger", pKey, pMain, pStranger, 51, 0},
      {"no container, no certificate", nullptr, nullptr, pKept, 51, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BYTE> id = KeyID(c.pAsked);
    IPKICertificate* pFound = nullptr;
    EXPECT_EQ(FindKeyCertificateInList(m_env.Formats(), c.pKey, c.pGiven, id.data(), &pFound), c.dwExpected);
    // Takes over the returned reference before the assertion, which could otherwise leave the
    // function with it unreleased.
    ov::RefHolder<IPKICertificate> found(pFound);
    ASSERT_EQ(pFound != nullptr, c.serial != 0);
    if (pFound != nullptr) {
      EXPECT_EQ(SerialOf(pFound), c.serial);
    }
  }
  // A null out argument still reports the match. A missing identifier and a missing formats object
  // each give the parameter error.
  const std::vector<BYTE> id = KeyID(pKept);
  EXPECT_EQ(FindKeyCertificateInList(m_env.Formats(), pKey, nullptr, id.data(), nullptr), 0u);
  EXPECT_EQ(FindKeyCertificateInList(m_env.Formats(), pKey, nullptr, nullptr, nullptr), OV_ERROR_BAD_PARAMETER);
  EXPECT_EQ(FindKeyCertificateInList(nullptr, pKey, nullptr, id.data(), nullptr), OV_ERROR_BAD_PARAMETER);
}

}  // namespace
