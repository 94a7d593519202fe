// Lookups with a check and the trust-anchor and device tests over a real
// store of openssl-made certificates; the check engine answers through the
// test's own entries.
#include "certificates/CertificateLookups.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "TempFolder.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificatePairFinders.h"
#include "certificates/CertificateStatusCache.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/stores/FSCertificates.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The set -e line makes the script fail at its first failing command, so the caller's check of Run
// sees it. The root has serial 11, and the sub authority and the leaf, serials 12 and 13, are
// signed with the root's key. The forged file is the root with the lowest bit of its last byte
// flipped; that byte belongs to the signature, so names, key and serial stay equal to the root's.
// The <( ) form needs bash.
const char kMakeCertificates[] = R"SH(set -e
ext() { printf 'subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n%s\n' "$1"; }
openssl ecparam -name prime256v1 -genkey -noout -out root.key
openssl ecparam -name prime256v1 -genkey -noout -out other.key
openssl ecparam -name prime256v1 -genkey -noout -out leaf.key
openssl req -x509 -new -key root.key -subj '/C=UA/CN=Anchor Root' -days 30 -set_serial 11 \
  -addext 'basicConstraints=critical,CA:TRUE' -addext 'subjectKeyIdentifier=hash' \
  -addext 'authorityKeyIdentifier=keyid:always' -outform DER -out root.der
openssl x509 -inform DER -in root.der -out root.pem
openssl req -new -key other.key -subj '/C=UA/CN=Anchor Sub' -out sub.csr
openssl x509 -req -in sub.csr -CA root.pem -CAkey root.key -set_serial 12 -days 30 \
  -extfile <(ext 'basicConstraints=critical,CA:TRUE') -outform DER -out sub.der
openssl req -new -key leaf.key -subj '/C=UA/CN=Device Leaf' -out leaf.csr
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -set_serial 13 -days 30 \
  -extfile <(ext 'keyUsage=digitalSignature
extendedKeyUsage=1.2.804.2.1.1.1.3.9
subjectAltName=email:device@example.org') -outform DER -out leaf.der
# A root whose signature byte is changed: it looks self-signed, it is not.
python3 -c "import sys; b=bytearray(open('root.der','rb').read()); b[-1]^=1; open('forged.der','wb').write(b)"
)SH";

struct EngineCounter {
  int checks = 0;
  DWORD dwResult = 0;
  // Nonzero: only that check (counted from 1) gives dwResult, the others 0.
  int failOnly = 0;
};
EngineCounter g_Engine;

class CertificateLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_env.Start(&why))
      GTEST_SKIP() << why;
    ASSERT_TRUE(m_certs.Run(kMakeCertificates)) << "openssl could not make the certificates";
    m_savedEngine = TheCertificateCheckEnvironment();
    m_savedLists = TheTrustedListEnvironment();
    // Default settings, so that no trusted list configured elsewhere in the process decides the
    // anchor cases in place of the store.
    TheTrustedListEnvironment() = TrustedListEnvironment();
    // A check result cached earlier could stand in for a new check and upset the counts the tests
    // compare.
    DestroyCertificateStatusCache();
    g_Engine = EngineCounter();
    CertificateCheckEnvironment& e = TheCertificateCheckEnvironment();
    e = CertificateCheckEnvironment();
    e.IsServicesInitialized = [] { return BOOL(TRUE); };
    e.IsStoreOpened = [] { return BOOL(TRUE); };
    e.GetIssuerAndSerial = [](IPKICertificate*, char*, size_t, BYTE*) { return BOOL(TRUE); };
    e.FindStoreEntry = [](LPCSTR, const BYTE*, FSCertificateEntry**) -> DWORD { return 51; };
    e.ReleaseCertificate = [](IPKICertificate* p) { p->Release(); };
    e.CheckByStore = [](IPKICertificate*, const SYSTEMTIME*, char*, size_t, BOOL, IPKISignerInfo*) -> DWORD {
      ++g_Engine.checks;
      // The count goes up before the comparison, so the first check is number 1. With dwResult 55
      // and failOnly 2, check 1 gives 0 and check 2 gives 55; with failOnly -1 no count matches
      // and each check passes.
      return g_Engine.failOnly == 0 || g_Engine.failOnly == g_Engine.checks ? g_Engine.dwResult : 0;
    };
  }
  void TearDown() override {
    m_store.reset();
    TheCertificateCheckEnvironment() = m_savedEngine;
    TheTrustedListEnvironment() = m_savedLists;
  }

  // A store holding the named certificates.
  CertificateLookupServices Open(std::initializer_list<const char*> names) {
    // The copies are added to what the folder already holds. A test may therefore write its own
    // files first and open with no names, and one that wants a fresh store must empty the folder
    // itself.
    for (const char* n : names)
      m_folder.Write(std::string(n) + ".cer", m_certs.Read(std::string(n) + ".der"));
    m_store = std::make_unique<FSCertificates>(m_env.Formats());
    EXPECT_EQ(m_store->Open(m_folder.Dir().c_str(), FALSE, FALSE), 0u);
    // The services borrow the store: they are good only until m_store is reset or Open is called
    // again.
    return {TRUE, TRUE, m_env.Formats(), m_store.get()};
  }
  // The caller owns the returned reference, which is why the tests put it straight into a
  // RefHolder.
  IPKICertificate* Load(const char* name) { return m_env.Certificate(m_certs.Read(std::string(name) + ".der")); }

  // Members are destroyed in reverse order, so the environment, declared first, outlives the store
  // that was built on its formats object.
  spkisigning::SigningEnvironment m_env;
  ovtest::TempFolder m_certs{"ovlookcerts_"};
  ovtest::TempFolder m_folder{"ovlookstore_"};
  std::unique_ptr<FSCertificates> m_store;
  CertificateCheckEnvironment m_savedEngine = {};
  TrustedListEnvironment m_savedLists = {};
};

TEST_F(CertificateLookupsTest, TrustAnchorNeedsTheStoredEncodingAndItsOwnSignature) {
  struct Case {
    const char* stored;
    const char* asked;
    BOOL bAnchor;
  };
  // An anchor needs both conditions, and each FALSE row breaks one of them. In the last row both
  // certificates have the same subject, key and serial 11 and differ in a single signature bit, so
  // a match by issuer and serial alone would wrongly give TRUE.
  const Case cases[] = {
      {"root", "root", TRUE},     // held and self-signed
      {"sub", "root", FALSE},     // self-signed but not held
      {"sub", "sub", FALSE},      // held but issued by another
      {"forged", "forged", FALSE},  // held, looks self-signed, signature broken
      {"forged", "root", FALSE},  // the store's copy differs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
    m_store.reset();
    // Without this the first case's root would still be stored in the second case and turn its
    // expected FALSE into TRUE.
    ASSERT_TRUE(m_folder.Run("rm -f *.cer"));
    const CertificateLookupServices services = Open({c.stored});
    ov::RefHolder<IPKICertificate> asked(Load(c.asked));
    ASSERT_TRUE(asked);
    // 2 is neither TRUE nor FALSE, so a call that returns 0 without writing the flag fails the
    // comparison below.
    BOOL bAnchor = 2;
    EXPECT_EQ(IsTrustAnchorCertificate(services, asked.get(), &bAnchor), 0u);
    EXPECT_EQ(bAnchor, c.bAnchor);
  }
  // The state is tested ahead of the arguments: the null certificate would otherwise give 2, the
  // code for missing arguments.
  const CertificateLookupServices closed = {FALSE, FALSE, m_env.Formats(), nullptr};
  BOOL bAnchor = FALSE;
  EXPECT_EQ(IsTrustAnchorCertificate(closed, nullptr, &bAnchor), 1u);
}

TEST_F(CertificateLookupsTest, LookupHandsOutOnlyACheckedCertificate) {
  const CertificateLookupServices services = Open({"root", "leaf"});
  struct Case {
    const char* email;
    DWORD dwCheck;
    DWORD dwExpected;
    bool bHandedOut;
  };
  const Case cases[] = {
      {"device@example.org", 0, 0, true},
      {"device@example.org", 55, 55, false},
      {"nobody@example.org", 0, 51, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    g_Engine = EngineCounter();
    g_Engine.dwResult = c.dwCheck;
    // A non-null start value shows that a failing lookup clears the output; had p begun as null,
    // the 55 and 51 rows could not tell. The address is only a marker and does not point to a
    // certificate.
    IPKICertificate* p = reinterpret_cast<IPKICertificate*>(&g_Engine);
    EXPECT_EQ(FindCertificateByEMail(services, c.email, 0, 0, &p, nullptr), c.dwExpected);
    EXPECT_EQ(p != nullptr, c.bHandedOut);
    ov::RefHolder<IPKICertificate> held(p);
    // With no entry found there is nothing to check, so the 51 row must leave the engine uncalled;
    // the other rows call it exactly once.
    EXPECT_EQ(g_Engine.checks, c.dwExpected == 51 ? 0 : 1);
  }
  // One state flag is cleared at a time, here and in the next call, so that 49 and 1 are each tied
  // to their own flag. The address is one the store does hold, so 51 is ruled out as a cause.
  EXPECT_EQ(FindCertificateByEMail({TRUE, FALSE, m_env.Formats(), m_store.get()}, "device@example.org", 0, 0,
                                   nullptr, nullptr),
            49u);
  EXPECT_EQ(FindCertificateByEMail({FALSE, TRUE, m_env.Formats(), m_store.get()}, "device@example.org", 0, 0,
                                   nullptr, nullptr),
            1u);
}

TEST_F(CertificateLookupsTest, ID32LookupChecksOnlyWhenAsked) {
  const CertificateLookupServices services = Open({"leaf"});
  ov::RefHolder<IPKICertificate> leaf(Load("leaf"));
  char issuer[1024] = {};
  BYTE serial[20] = {};
  ASSERT_TRUE(m_env.Formats()->GetCertificateIssuerAndSerial(leaf.get(), issuer, serial, nullptr));
  // The identifier is derived from the serial bytes by the formats object itself, so the test need
  // not know the byte order of the tail.
  const DWORD dwID = m_env.Formats()->GetSerialNumberTail(serial);
  // The engine refuses everything from here on, so the 0 of the first lookup can only come from
  // skipping the check, while the second lookup must hand the refusal through.
  g_Engine.dwResult = 55;
  IPKICertificate* p = nullptr;
  EXPECT_EQ(FindCertificateByID32(services, dwID, &p, 0, nullptr, 0), 0u);
  ov::RefHolder<IPKICertificate> found(p);
  EXPECT_TRUE(found);
  EXPECT_EQ(g_Engine.checks, 0);
  p = nullptr;
  EXPECT_EQ(FindCertificateByID32(services, dwID, &p, 1, nullptr, 0), 55u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_Engine.checks, 1);
}

TEST_F(CertificateLookupsTest, DeviceExtendedKeyUsage) {
  // The store stays empty, since the answer comes from the extended key usage inside the
  // certificate: the leaf was issued with one and the root without.
  const CertificateLookupServices services = Open({});
  for (const auto& c : {std::make_pair("leaf", TRUE), std::make_pair("root", FALSE)}) {
    ov::RefHolder<IPKICertificate> cert(Load(c.first));
    BOOL bDevice = 2;
    EXPECT_EQ(IsDeviceCertificate(services, cert.get(), &bDevice), 0u);
    EXPECT_EQ(bDevice, c.second) << c.first;
  }
}

TEST_F(CertificateLookupsTest, EnumerationGoesOnUntilNoMoreAndRestarts) {
  const CertificateLookupServices services = Open({"root", "sub", "leaf"});
  // A date well before the certificates' validity begins; the fields not set stay 0, which means
  // midnight.
  SYSTEMTIME longAgo = {};
  longAgo.wYear = 2001;
  longAgo.wMonth = 1;
  longAgo.wDay = 1;
  struct Case {
    const char* what;
    DWORD dwKeyKind;
    const SYSTEMTIME* pTime;
    int found;
  };
  // None of these certificates carries an organisation code: the empty code
  // is every one's.
  const Case cases[] = {
      {"any ECDSA certificate valid now", 4, nullptr, 3},
      {"RSA only", 2, nullptr, 0},
      {"before they were issued", 0, &longAgo, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second pass starts after the first has run to its end, so equal counts show that restart
    // really goes back to the first entry.
    for (int pass = 0; pass < 2; ++pass) {
      int found = 0;
      DWORD dwRestart = 1;
      for (;;) {
        IPKICertificate* p = nullptr;
        const DWORD r = FindNextCertificateByOCode(services, "", c.dwKeyKind, 0, &p, c.pTime, dwRestart);
        // Only the first call of a pass restarts. If the flag stayed set, each call would return
        // the first match again and 7 would never come.
        dwRestart = 0;
        ov::RefHolder<IPKICertificate> held(p);
        if (r == 7)
          break;
        ASSERT_EQ(r, 0u);
        ASSERT_TRUE(held);
        // Three certificates are stored, so a fourth hit means the enumeration does not advance;
        // the assertion then ends what would be an endless loop.
        ASSERT_LE(++found, 3);
      }
      EXPECT_EQ(found, c.found);
    }
  }
  IPKICertificate* p = nullptr;
  // A null code means different things to the two forms. Here it stands for any non-empty code,
  // and as none of the three certificates has one the enumeration ends at once; the SPFM form
  // below rejects it as a missing argument.
  EXPECT_EQ(FindNextCertificateByEDRPOUCode(services, nullptr, 0, 0, 0, &p, nullptr, 1), 7u);
  EXPECT_EQ(FindNextCertificateBySPFMCode(services, nullptr, 0, 0, &p, nullptr, 1), OV_ERROR_BAD_PARAMETER);
}

// A national certificate of the e-mail address with the key usage (the
// library's bits), unsigned: the engine's double does the checking.
std::vector<uint8_t> NationalFor(const char* email, unsigned usage, int serial) {
  using namespace spkitest;
  // The key identifier is the serial repeated twenty times, so serial 21 gives twenty bytes of
  // 0x15 and certificates with different serials do not share an identifier.
  return Certificate(kNational,
                     {KeyUsageExt(usage), Ext("2.5.29.17", Seq({Tlv(0x81, Str(email))})),
                      Ext("2.5.29.14", Octets(Bytes(20, uint8_t(serial))))},
                     DefaultSubject(), Int(serial));
}

TEST_F(CertificateLookupsTest, PairFinderAttachesTheKeyAgreementCertificateOnlyWhenNeeded) {
  // The usages are chosen against the finder's masks. 0x03 shares bit 1 with 97 (64 + 32 + 1) but
  // nothing with 16, 0x10 is the reverse, and 0x11 meets both, so only the first address needs two
  // certificates to make a pair.
  m_folder.Write("signer.cer", NationalFor("pair@example.org", 0x03, 21));
  m_folder.Write("agreement.cer", NationalFor("pair@example.org", 0x10, 22));
  m_folder.Write("both.cer", NationalFor("both@example.org", 0x11, 23));
  m_folder.Write("lone.cer", NationalFor("lone@example.org", 0x01, 24));
  m_folder.Write("only.cer", NationalFor("only@example.org", 0x10, 25));
  const CertificateLookupServices services = Open({});
  struct Case {
    const char* email;
    int failOnly;  // the check that gives 55, 0 none
    DWORD dwExpected;
    int serial;    // of the certificate handed out, 0 none
    int companion; // of its key-agreement companion, 0 none
    int checks;
  };
  const Case cases[] = {
      {"pair@example.org", 0, 0, 21, 22, 2},
      {"both@example.org", 0, 0, 23, 0, 1},    // both usages: no second lookup
      {"lone@example.org", 0, 51, 0, 0, 1},    // no key-agreement certificate
      {"only@example.org", 0, 51, 0, 0, 0},    // no signing certificate
      {"pair@example.org", 1, 55, 0, 0, 1},    // the first is refused
      {"pair@example.org", 2, 55, 0, 0, 2},    // the companion is refused
  };
  // The serial fills a 20-byte buffer from the right, so a small one such as 21 is found whole in
  // the last byte.
  auto serialOf = [&](IPKICertificate* p) {
    char issuer[1024] = {};
    BYTE serial[20] = {};
    EXPECT_TRUE(m_env.Formats()->GetCertificateIssuerAndSerial(p, issuer, serial, nullptr));
    return int(serial[19]);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " failing check " + std::to_string(c.failOnly));
    g_Engine = EngineCounter();
    g_Engine.dwResult = 55;
    // The table writes 0 for no refusal, but in the counter 0 means that every check gives
    // dwResult, hence the change to -1.
    g_Engine.failOnly = c.failOnly == 0 ? -1 : c.failOnly;
    IPKICertificate* p = nullptr;
    EXPECT_EQ(FindCertificatePairByEMail(services, c.email, &p, nullptr), c.dwExpected);
    ov::RefHolder<IPKICertificate> held(p);
    EXPECT_EQ(g_Engine.checks, c.checks);
    ASSERT_EQ(p != nullptr, c.serial != 0);
    if (p == nullptr)
      continue;
    EXPECT_EQ(serialOf(p), c.serial);
    IPKICertificate* pCompanion = nullptr;
    // The companion comes with a reference of its own, released by the holder on the next line.
    p->GetKeyAgreementCertificate(&pCompanion);
    ov::RefHolder<IPKICertificate> companion(pCompanion);
    ASSERT_EQ(pCompanion != nullptr, c.companion != 0);
    if (pCompanion != nullptr) {
      EXPECT_EQ(serialOf(pCompanion), c.companion);
    }
  }
  // The closed store is reported by the first lookup, and a missing output is accepted on this
  // path too.
  EXPECT_EQ(FindCertificatePairByEDRPOUCode({TRUE, FALSE, m_env.Formats(), m_store.get()}, "1", 0, nullptr, nullptr),
            49u);
}

}  // namespace
