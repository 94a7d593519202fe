// The parameter sets of key generation and their rules: what each kind
// names, the 571-bit key-agreement set, restricted mode, the refused legacy
// sizes and where parameter files are looked for.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CIRules.h"
#include "Dstu4145DenseRecord.h"
#include "TempFolder.h"
#include "TestTimes.h"
#include "algointl/IntlRecords.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "SecureWipe.h"
#include "keys/KeyGeneration.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSPParametersData.h"
#include "providers/testing/CSPTestSupport.h"
#include "providers/ProviderStartup.h"
#include "settings/SettingsStartup.h"

namespace {

// Writes both words of the mode alike, on or off, while holding the settings lock. An ASSERT in a
// helper leaves only the helper, so the calling test goes on after a failure here. Each test that
// turns the mode on turns it off again before it ends.
void SetRestrictedMode(bool bOn) {
  SettingsLock lock;
  ModeDTSettings mode = {bOn ? 1u : 0u, bOn ? 1u : 0u};
  // Checked first, as the next line goes through this pointer.
  ASSERT_NE(TheSettingsCaches().pCASettings, nullptr);
  ASSERT_TRUE(TheSettingsCaches().pCASettings->SetModeDT(&mode));
}

// RegCreateKeyEx opens the key when it already exists, so a second call with the same name
// replaces the value. For REG_SZ the count cb must include the terminating null, which is why
// callers pass size() + 1.
void SetGenerationValue(const char* pszName, DWORD type, const void* pValue, DWORD cb) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, OV_KEY_GENERATION_REG_PATH, 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                           nullptr),
            (LONG)ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(h, pszName, 0, type, static_cast<const BYTE*>(pValue), cb), (LONG)ERROR_SUCCESS);
  RegCloseKey(h);
}

// The fixture the other suites here build on. gtest makes a new object for each test, so the
// library is started afresh and changes a test makes to m_g do not reach the next one.
class KeyGeneration : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // One exact reason text turns a failed start into a skip; other reasons are failures. Both
    // macros return from SetUp, and gtest then leaves out the test body but still runs TearDown,
    // so Stop is also called after a start that failed.
    if (!m_library.Start(&why, false, true)) {
      if (why == "no real algobase") GTEST_SKIP() << why;
      FAIL() << why;
    }
    m_g.bSilent = TRUE;
  }
  void TearDown() override { m_library.Stop(); }

  // Uses EXPECT because ASSERT needs a function returning void. When the creation fails, the
  // failure is recorded and the caller receives whatever the reference then holds.
  PKIRef<IPKIPrivateKey> NewKey() {
    PKIRef<IPKIPrivateKey> key;
    EXPECT_TRUE(ThePKIFormats()->CreatePrivateKeyObject(key.out()));
    return key;
  }
  PKIRef<IPKICertificate> Certificate(ovtest::FixtureUser user) {
    const std::vector<BYTE> der = ovtest::SigningFixtures::Read(m_library.Fixtures().Certificate(user));
    // The Blob borrows the vector's bytes and must not go to FreeBlob, which is for blobs the
    // library filled. The const_cast is there because Blob holds a plain pointer.
    Blob b = {(DWORD)der.size(), const_cast<BYTE*>(der.data())};
    PKIRef<IPKICertificate> c;
    EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&b, c.out()));
    return c;
  }

  keytest::FixtureLibrary m_library;
  // Tests set its certificate and PRNG source as raw pointers, so the references that own those
  // objects must live until the last generation that uses them.
  KeyPairGeneration m_g;
};

// A zero in a row means that the getter must refuse the kind. Kind 4, for instance, has a
// signature curve but no key-agreement curve, and kinds 5 and 7 are refused by all four getters.
TEST_F(KeyGeneration, KindsNameTheirParameterSets) {
  // Built-in national curves by their polynomial-basis index (7: none of
  // the provider's, the library's own 571-bit set).
  struct Row {
    DWORD kind;
    // Degrees and bit counts are compared with what the getters return. Kind 1 thus reads as a
    // 191-bit signature curve at index 4, a 257-bit key-agreement curve at index 6, RSA of 1024
    // bits with a 160-bit hash, and a 192-bit ECDSA field.
    DWORD signatureDegree, signatureIndex, agreementDegree, agreementIndex, rsaBits, rsaHash, ecdsaBits;
  };
  const Row rows[] = {
      {1, 191, 4, 257, 6, 1024, 160, 192}, {2, 257, 6, 431, 9, 2048, 256, 256}, {3, 307, 7, 571, 99, 3072, 256, 384},
      {4, 431, 9, 0, 0, 4096, 256, 521},   {5, 0, 0, 0, 0, 0, 0, 0},            {7, 0, 0, 0, 0, 0, 0, 0},
  };
  // Folds the lookup into one number: the index when the curve is found with basis 1, 98 when it
  // is found with another basis, and 99 when it is not found. The key-agreement set of kind 3
  // expects the 99.
  auto builtInIndex = [](const DSTU4145Parameters& p, const DSTU4145ParametersRecord& r) -> ULONGLONG {
    uint32_t basis = 9;
    ULONGLONG index = 99;
    if (FindStandardDSTU4145Parameters(&p, &r, &basis, &index) != 0) return 99;
    return basis == 1 ? index : 98;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    DSTU4145Parameters p;
    DSTU4145ParametersRecord r;
    // The getter's answer is compared with whether the row has a degree; p and r are read only
    // when it has one, since a refused kind need not fill them. The key-agreement check below uses
    // the same two records again.
    EXPECT_EQ(GetSignatureCurve(row.kind, &p, &r), row.signatureDegree != 0);
    if (row.signatureDegree) {
      EXPECT_EQ(p.M, row.signatureDegree);
      EXPECT_EQ(builtInIndex(p, r), row.signatureIndex);
    }
    EXPECT_EQ(GetKeyAgreementCurve(row.kind, &p, &r), row.agreementDegree != 0);
    if (row.agreementDegree) {
      EXPECT_EQ(p.M, row.agreementDegree);
      EXPECT_EQ(builtInIndex(p, r), row.agreementIndex);
    }
    uint32_t rsa[2] = {0, 0};
    EXPECT_EQ(GetRSAKindParameters(row.kind, rsa), row.rsaBits != 0);
    if (row.rsaBits) {
      EXPECT_EQ(rsa[0], row.rsaBits);
      EXPECT_EQ(rsa[1], row.rsaHash);
    }
    DWORD index = 0;
    // The getter gives only an index, so the curve is fetched from the international provider and
    // its field size measured. For kind 4 that size must be 521. The fetch is an ASSERT because
    // the domain would otherwise be read unfilled.
    EXPECT_EQ(GetECDSAKindCurveIndex(row.kind, &index), row.ecdsaBits != 0);
    if (row.ecdsaBits) {
      IntlECDSAParameters domain;
      ASSERT_TRUE(ProviderFacades::International()->Parameters()->GetStandardECDSAParameters(
          index, reinterpret_cast<BYTE*>(&domain)));
      EXPECT_EQ(intl::ECFieldBits(domain), row.ecdsaBits);
    }
  }
}

TEST_F(KeyGeneration, TheBuiltIn571BitSetPassesTheProvidersCheckAndMakesKeys) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  ASSERT_TRUE(GetKeyAgreementCurve(3, &p, &r));
  EXPECT_EQ(r.Value, 570u);
  // B-571 in the basis x^571 + x^10 + x^5 + x^2 + 1, A = 1, cofactor 2.
  EXPECT_EQ(p.K[0], 10u);
  // K lists the middle exponents from the highest down, 10, 5, 2; the leading 571 is the degree
  // held in M. A reordered K would fail here even though it names the same polynomial.
  EXPECT_EQ(p.K[1], 5u);
  EXPECT_EQ(p.K[2], 2u);
  EXPECT_EQ(p.A, 1u);
  EXPECT_EQ(p.Cofactor, 2u);
  CSP* pCSP = ProviderFacades::National();
  ASSERT_EQ(pCSP->DSTU4145CheckParametersEx(&p, &r), 0u);
  // It is no built-in curve of the provider.
  EXPECT_EQ(FindStandardDSTU4145Parameters(&p, &r, nullptr, nullptr), 7u);
  // The buffers are far larger than needed: a 571-bit value takes (571 + 7) / 8 = 72 bytes.
  std::vector<BYTE> d(512), q(512);
  ASSERT_EQ(pCSP->DSTU4145GenerateKeyAgreementKeys(&p, &r, d.data(), q.data()), 0u);
}

TEST_F(KeyGeneration, BuiltInCurvesAreFoundByBasisAndIndex) {
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  ASSERT_TRUE(GetSignatureCurve(4, &p, &r));
  // The starting values differ from the expected 1 and 9, so a lookup that reports success without
  // writing its outputs fails the test.
  uint32_t basis = 9;
  ULONGLONG index = 99;
  ASSERT_EQ(FindStandardDSTU4145Parameters(&p, &r, &basis, &index), 0u);
  EXPECT_EQ(basis, 1u);
  EXPECT_EQ(index, 9u);
  // One flipped bit in B, with the degree and all else unchanged, must already make the curve
  // unknown. This shows that the lookup compares the coefficients and does not go by the degree.
  p.B[0] ^= 1;
  EXPECT_EQ(FindStandardDSTU4145Parameters(&p, &r, &basis, &index), 7u);
}

TEST_F(KeyGeneration, RestrictedModeRefusesShortCurvesAndDoubledKeys) {
  SetRestrictedMode(true);
  struct Row {
    DWORD signatureKind, agreementKind;
    // Whether the call gets an address for the key-agreement key's own request. Without one, the
    // signature key is meant to serve for key agreement as well, which restricted mode refuses
    // even when kind 3 is named.
    bool separate;
    DWORD expected;
  };
  const Row rows[] = {
      {1, 0, false, 2},  // 191 bits
      {2, 0, false, 0},  // 257 bits
      {2, 1, true, 2},   // a 257-bit key-agreement key
      {2, 2, true, 2},   // 431 bits
      {2, 3, true, 0},   // 571 bits pass
      {2, 3, false, 2},  // the signature key would double
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.signatureKind) + "/" + std::to_string(row.agreementKind));
    // Each row starts with an empty key object, so a refusal cannot be due to keys left by the row
    // before.
    PKIRef<IPKIPrivateKey> key = NewKey();
    Blob request = {0, nullptr};
    const BOOL bAgreement = row.agreementKind != 0;
    EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, row.signatureKind, row.agreementKind, TRUE, bAgreement,
                                   key.get(), nullptr, row.separate ? &request : nullptr, nullptr),
              row.expected);
    ThePKIFormats()->FreeBlob(&request);
  }
  // The loop uses EXPECT checks only, so a failing row does not keep the test from reaching this
  // reset.
  SetRestrictedMode(false);
}

// Kind 1 is the legacy size of both algorithms: RSA with 1024 bits and ECDSA on a 192-bit field.
// The same call must give 2 or 0 depending on nothing but the registry value.
TEST_F(KeyGeneration, LegacySizesAreMadeOnlyWhenTheInstallationAllowsThem) {
  for (bool bAllowed : {false, true}) {
    SCOPED_TRACE(bAllowed);
    const DWORD value = bAllowed ? 1 : 0;
    // The library is not restarted between the two passes, so the new value has to take effect on
    // the next call. The value is written as 0 in the first pass to test an explicit refusal, not
    // a missing setting.
    SetGenerationValue("AllowLegacyKeys", REG_DWORD, &value, sizeof value);
    EXPECT_EQ(AllowsLegacyKeys(), bAllowed);
    PKIRef<IPKIPrivateKey> rsa = NewKey(), ecdsa = NewKey();
    EXPECT_EQ(GenerateRSAKeys(m_g, 1, rsa.get(), nullptr, nullptr), bAllowed ? 0u : 2u);
    EXPECT_EQ(GenerateECDSAKeys(m_g, 1, ecdsa.get(), nullptr, nullptr), bAllowed ? 0u : 2u);
  }
}

// The order of the steps matters: the null argument is tried first with no setting, then with a
// relative one, then with an absolute one. Each step therefore sees only the registry value
// written just before it.
TEST_F(KeyGeneration, ParameterFilesAreLookedForOnlyInAnAbsoluteFolder) {
  char sz[OV_PARAMETER_DIRECTORY_SIZE];
  // An explicit folder is held to the same rule as the setting: a relative path is refused and is
  // not joined to the current directory.
  EXPECT_EQ(GetParameterDirectory("relative/folder", sz), 2u);
  EXPECT_EQ(GetParameterDirectory(nullptr, sz), 2u) << "no setting: no folder, not the current one";
  const std::string relative = "params";
  SetGenerationValue("Directory", REG_SZ, relative.c_str(), (DWORD)relative.size() + 1);
  EXPECT_EQ(GetParameterDirectory(nullptr, sz), 2u);
  const std::string absolute = m_library.Folder().Dir();
  SetGenerationValue("Directory", REG_SZ, absolute.c_str(), (DWORD)absolute.size() + 1);
  // An ASSERT, because sz holds a usable path only after success and is read on the next line.
  ASSERT_EQ(GetParameterDirectory(nullptr, sz), 0u);
  EXPECT_EQ(std::string(sz), absolute);
  // The explicit folder wins over the absolute one still set in the registry. The test never
  // creates this folder, so the call answers by the form of the path and not by what is on the
  // disk.
  ASSERT_EQ(GetParameterDirectory("/elsewhere", sz), 0u);
  EXPECT_EQ(std::string(sz), "/elsewhere");
  // Kind 5 reads the file there; the folder holds none.
  PKIRef<IPKIPrivateKey> key = NewKey();
  EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 5, 0, TRUE, FALSE, key.get(), nullptr, nullptr, nullptr), 2u);
}

TEST_F(KeyGeneration, ACipherSBoxFileEqualToTheBuiltInOneCountsAsAbsent) {
  const std::string dir = m_library.Folder().Dir();
  // The folder must be in the registry before the generation below, since GenerateDSTU4145Keys
  // takes no folder argument and finds its files through this setting.
  SetGenerationValue("Directory", REG_SZ, dir.c_str(), (DWORD)dir.size() + 1);
  CSPParameters* store = ProviderFacades::National()->Parameters();
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  ASSERT_TRUE(GetSignatureCurve(2, &p, &r));
  BYTE sbox[64];
  ASSERT_TRUE(store->GetStandardSBox(0, sbox));
  // The signature curve of kind 2, M257, is written as the key-agreement parameters, so
  // OV_KIND_FILE_AGREEMENT makes its key on M257. All three files carry the same standard S-box 0,
  // which leaves the DSTU 7624 file as the one thing that changes between the passes.
  ASSERT_TRUE(store->WriteDSTU4145Parameters((dir + "\\ECDHParameters.cap").c_str(), &p, &r, sbox));
  ASSERT_TRUE(store->WriteProtectedSBox((dir + "\\GOST28147SBox.cap").c_str(), sbox));
  ASSERT_TRUE(store->WriteProtectedSBox((dir + "\\PRNGParameters.cap").c_str(), sbox));
  // The built-in set, and the same four boxes in another order.
  std::vector<BYTE> builtIn(g_bStandardDSTU7624SBox, g_bStandardDSTU7624SBox + 1024), other(1024);
  // Reverses the order of the 256-byte boxes: box 0 of the new set is box 3 of the built-in one,
  // box 1 is box 2, and so on. Each box stays whole, so the set keeps its form while its 1024
  // bytes differ.
  for (int i = 0; i < 4; ++i) memcpy(other.data() + 256 * i, builtIn.data() + 256 * (3 - i), 256);
  for (const std::vector<BYTE>* pSet : {&builtIn, &other}) {
    const bool bOwn = pSet == &other;
    SCOPED_TRACE(bOwn);
    // Both passes write the same file name, so the second replaces the built-in set with the
    // reordered one.
    ASSERT_TRUE(store->WriteProtectedDSTU7624SBox((dir + "\\DSTU7624SBox.cap").c_str(), pSet->data()));
    PKIRef<IPKIPrivateKey> key = NewKey();
    Blob request = {0, nullptr};
    ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 2, OV_KIND_FILE_AGREEMENT, TRUE, TRUE, key.get(), nullptr,
                                   &request, nullptr),
              0u);
    ThePKIFormats()->FreeBlob(&request);
    std::vector<BYTE> kept(1024);
    // The attribute must be found exactly when the file held the reordered set. For the built-in
    // set it must be missing, although a file was present, since an equal set is treated as if
    // there were no file.
    EXPECT_EQ(ThePKIFormats()->GetKeyContainerAttribute6(key.get(), kept.data()) != FALSE, bOwn);
    if (bOwn) {
      EXPECT_EQ(kept, other);
    }
  }
  // Restricted mode wants both cipher sets from their files.
  SetRestrictedMode(true);
  PKIRef<IPKIPrivateKey> key = NewKey();
  Blob request = {0, nullptr};
  EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 2, OV_KIND_FILE_AGREEMENT, TRUE, TRUE, key.get(), nullptr,
                                 &request, nullptr),
            2u);
  SetRestrictedMode(false);
}

// The certificate kinds take the curve (or modulus length) of the
// certificate's key of the right kind and usage.
TEST_F(KeyGeneration, CertificateKindsTakeTheParametersOfTheCertificatesKey) {
  // These references own the certificates for the whole test, while m_g gets only their raw
  // pointers.
  PKIRef<IPKICertificate> m431 = Certificate(ovtest::FixtureUser::NationalM431);
  PKIRef<IPKICertificate> rsa = Certificate(ovtest::FixtureUser::RSA);
  PKIRef<IPKICertificate> ecdsa = Certificate(ovtest::FixtureUser::ECDSA);
  ASSERT_TRUE(m431 && rsa && ecdsa);
  SPKIFormats* f = ThePKIFormats();

  // Without a certificate the kinds are refused; with one of another key, 33.
  PKIRef<IPKIPrivateKey> key = NewKey();
  EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, OV_KIND_CERTIFICATE_SIGNATURE, 0, TRUE, FALSE, key.get(),
                                 nullptr, nullptr, nullptr),
            2u);
  EXPECT_EQ(GenerateRSAKeys(m_g, OV_KIND_CERTIFICATE_INTERNATIONAL, key.get(), nullptr, nullptr), 2u);
  m_g.pCertificate = rsa.get();
  // An RSA certificate cannot give a national curve. The answer 33 for a certificate with the
  // wrong key stays distinct from the 2 given when no certificate is set.
  EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, OV_KIND_CERTIFICATE_SIGNATURE, 0, TRUE, FALSE, key.get(),
                                 nullptr, nullptr, nullptr),
            33u);
  // Both key types are international, yet the RSA certificate is still refused here: the key's own
  // algorithm has to match, not just the family.
  EXPECT_EQ(GenerateECDSAKeys(m_g, OV_KIND_CERTIFICATE_INTERNATIONAL, key.get(), nullptr, nullptr), 33u);

  // The national certificate's curve: the new key's request names M431.
  m_g.pCertificate = m431.get();
  Blob request = {0, nullptr};
  ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, OV_KIND_CERTIFICATE_SIGNATURE, 0, TRUE, FALSE, key.get(),
                                 &request, nullptr, nullptr),
            0u);
  PKIRef<IPKICertificateRequest> decoded;
  ASSERT_TRUE(f->DecodeCertificateRequest(&request, decoded.out()));
  // The decoded request is used after its encoded bytes are freed, so this order relies on the
  // decoded object not borrowing them.
  f->FreeBlob(&request);
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  BOOL bFirst = FALSE;
  // The degree is read from the finished request and not from the key object, so the check covers
  // the whole path from the certificate's curve to the encoded output.
  ASSERT_TRUE(f->GetRequestKeyParameters(decoded.get(), &p, &r, &bFirst, nullptr, nullptr, nullptr));
  EXPECT_EQ(p.M, 431u);

  // RSA and ECDSA from their certificates: openssl shows the request's key
  // of the certificate's size and curve.
  if (ovtest::RunQuiet("command -v openssl") != 0) {
    OV_SKIP_UNLESS_CI("no openssl");
  }
  const ovtest::TempFolder& folder = m_library.Folder();
  // Keeps the lines with the key size and the curve name and removes the spaces. The x509 and req
  // commands indent their text differently, and without this the two results could not be compared
  // as strings.
  auto keyLines = [&](const std::string& command) {
    std::string out = ovtest::Shell(command + " -noout -text | grep -E 'Public-Key:|ASN1 OID:' | tr -d ' '");
    return out;
  };
  const struct {
    ovtest::FixtureUser user;
    IPKICertificate* pCertificate;
    bool bRSA;
  } peers[] = {{ovtest::FixtureUser::RSA, rsa.get(), true}, {ovtest::FixtureUser::ECDSA, ecdsa.get(), false}};
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.bRSA ? "RSA" : "ECDSA");
    m_g.pCertificate = peer.pCertificate;
    PKIRef<IPKIPrivateKey> made = NewKey();
    // The key type picks the generator while the kind stays the same, so the size or curve can
    // come only from the certificate set in m_g.
    ASSERT_EQ(peer.bRSA ? GenerateRSAKeys(m_g, OV_KIND_CERTIFICATE_INTERNATIONAL, made.get(), &request, nullptr)
                        : GenerateECDSAKeys(m_g, OV_KIND_CERTIFICATE_INTERNATIONAL, made.get(), &request, nullptr),
              0u);
    folder.Write("made.p10", std::vector<BYTE>(request.data, request.data + request.length));
    f->FreeBlob(&request);
    const std::string certificateKey =
        keyLines("openssl x509 -inform DER -in '" + m_library.Fixtures().Certificate(peer.user) + "'");
    // Two commands that both fail would each give an empty string and compare equal below, so the
    // certificate's side must be shown to have content first.
    EXPECT_NE(certificateKey, "");
    EXPECT_EQ(keyLines("openssl req -inform DER -in " + folder.Path("made.p10")), certificateKey);
  }
}

TEST_F(KeyGeneration, KindsWithoutASetAreRefused) {
  PKIRef<IPKIPrivateKey> key = NewKey();
  EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 7, 0, TRUE, FALSE, key.get(), nullptr, nullptr, nullptr), 2u);
  // Kind 2 is a good signature kind, but the two flags ask for neither a signature key nor a
  // key-agreement key, and a call that asks for nothing is refused.
  EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 2, 0, FALSE, FALSE, key.get(), nullptr, nullptr, nullptr),
            2u);
  EXPECT_EQ(GenerateRSAKeys(m_g, 7, key.get(), nullptr, nullptr), 2u);
  EXPECT_EQ(GenerateECDSAKeys(m_g, 0, key.get(), nullptr, nullptr), 2u);
  // A null key object is answered with 33 and is not dereferenced.
  EXPECT_EQ(CheckPrivateKeyObject(nullptr), 33u);
}

// A caller's PRNG source that cannot give its values.
class FailingPRNGSource : public IPKIGeneratorSeed {
 public:
  // The object lives on the test's stack, so the reference count is a constant and no Release can
  // destroy it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  DWORD QueryInterface(DWORD, void**) override { return 1; }
  // Fails without touching the outputs and counts the attempt, which lets the test tell a source
  // that was asked and failed from one that was not asked at all.
  DWORD GetValues(BYTE*, ULONGLONG*, BYTE*) override {
    ++calls;
    return 1;
  }
  DWORD SetValues(const BYTE*, ULONGLONG, const BYTE*) override { return 1; }
  int calls = 0;
};

// With a certificate kind the new key's generator keys are stored with the
// PRNG S-box of the caller's source, under seeds drawn anew; a source that
// fails stops the generation before anything is made.
TEST_F(KeyGeneration, APRNGSourceGivesTheCertificateKindsTheirPRNGSBox) {
  SPKIFormats* f = ThePKIFormats();
  BYTE sourceSBox[64], material[32], standard[64];
  // The source gets standard S-box 3, while the built-in curve case is expected to store set 0.
  // Because the two differ, the comparison further down shows which of them a key was given.
  ASSERT_TRUE(ProviderFacades::National()->Parameters()->GetStandardSBox(3, sourceSBox));
  ASSERT_TRUE(ProviderFacades::National()->Parameters()->GetStandardSBox(0, standard));
  memset(material, 0x5C, sizeof material);
  const ULONGLONG sourceSeed = 0x1122334455667788ull;
  PKIRef<IPKIPrivateKey> holder = NewKey();
  // A throwaway key object serves to build a working source: the S-box, seed and material go in
  // here, and GetGeneratorSeed then hands them back behind the interface that m_g takes.
  ASSERT_TRUE(f->CreateKeyParametersObject(holder.get(), sourceSBox, &sourceSeed, material));
  PKIRef<IPKIGeneratorSeed> source;
  ASSERT_EQ(holder->GetGeneratorSeed(source.out()), 0u);
  FailingPRNGSource failing;
  PKIRef<IPKICertificate> m431 = Certificate(ovtest::FixtureUser::NationalM431);
  PKIRef<IPKICertificate> rsa = Certificate(ovtest::FixtureUser::RSA);
  PKIRef<IPKICertificate> ecdsa = Certificate(ovtest::FixtureUser::ECDSA);
  ASSERT_TRUE(m431 && rsa && ecdsa);

  enum Pair { kNational, kRSA, kECDSA };
  struct Row {
    Pair pair;
    // The kind is given to the generator that the pair selects. Kind 2 in the third row is a
    // built-in curve, so that row runs without a certificate.
    DWORD kind;
    IPKICertificate* pCertificate;
    bool bFailing;
    DWORD expected;
  };
  const Row rows[] = {
      {kNational, OV_KIND_CERTIFICATE_SIGNATURE, m431.get(), false, 0},
      {kNational, OV_KIND_CERTIFICATE_SIGNATURE, m431.get(), true, 33},
      {kNational, 2, nullptr, true, 0},  // a built-in curve: the source is not asked
      {kRSA, OV_KIND_CERTIFICATE_INTERNATIONAL, rsa.get(), true, 33},
      {kECDSA, OV_KIND_CERTIFICATE_INTERNATIONAL, ecdsa.get(), true, 33},
      {kRSA, OV_KIND_CERTIFICATE_INTERNATIONAL, rsa.get(), false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.pair) + "/" + std::to_string(row.kind) + (row.bFailing ? " failing" : ""));
    // One failing source serves all rows, so its counter has to start from zero in each.
    failing.calls = 0;
    m_g.pCertificate = row.pCertificate;
    m_g.pPRNGSource = row.bFailing ? static_cast<IPKIGeneratorSeed*>(&failing) : source.get();
    PKIRef<IPKIPrivateKey> key = NewKey();
    Blob request = {0, nullptr};
    const DWORD r = row.pair == kNational ? GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, row.kind, 0, TRUE, FALSE,
                                                                 key.get(), &request, nullptr, nullptr)
                    : row.pair == kRSA    ? GenerateRSAKeys(m_g, row.kind, key.get(), &request, nullptr)
                                          : GenerateECDSAKeys(m_g, row.kind, key.get(), &request, nullptr);
    EXPECT_EQ(r, row.expected);
    // One call is expected where the failing source is set and a certificate is given, as in the
    // second row. In the third row the source is set but no certificate is, so the count stays 0,
    // and rows with the working source leave it at 0 as well.
    EXPECT_EQ(failing.calls, row.bFailing && row.pCertificate != nullptr ? 1 : 0);
    EXPECT_EQ(request.data != nullptr, r == 0);
    f->FreeBlob(&request);
    // Started at 9, so the zeros expected after a refusal must have been written by the call.
    DWORD national = 9, international = 9;
    ASSERT_TRUE(f->GetPrivateKeyFlags(key.get(), &national, &international));
    if (r != 0) {
      EXPECT_EQ(national | international, 0u) << "nothing is stored";
    }
    if (row.pair != kNational) continue;
    PKIRef<IPKIGeneratorSeed> stored;
    // A generator seed must be in the key object exactly when the generation succeeded. The RSA
    // and ECDSA rows left the loop just above and are not asked for one.
    EXPECT_EQ(key->GetGeneratorSeed(stored.out()) == 0 && stored, r == 0);
    if (!stored) continue;
    BYTE sbox[64], keyMaterial[32];
    ULONGLONG seed = 0;
    ASSERT_EQ(stored->GetValues(sbox, &seed, keyMaterial), 0u);
    // Only the national built-in curve row reaches this point with the failing source, and it must
    // hold the standard set. The row with the M431 certificate must hold the S-box of the working
    // source.
    EXPECT_EQ(memcmp(sbox, row.bFailing ? standard : sourceSBox, sizeof sbox), 0);
    // Only the S-box is taken over from the source. If the seed or the material were copied too,
    // the new key's generator would repeat the values of the source.
    EXPECT_NE(seed, sourceSeed) << "the generator keys are drawn anew";
    EXPECT_NE(memcmp(keyMaterial, material, sizeof material), 0);
    ov::SecureWipe(keyMaterial, sizeof keyMaterial);
  }
}

// A key device that makes keys (through the provider, kept here) on curves
// of up to 300 bits and signs with them; the capability answers are the
// test's.
class SmallCurveDevice : public csptest::RecordingDevice {
 public:
  BOOL GenerateKeys(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) override {
    return Make(0, p, r, pub);
  }
  BOOL GenerateKeyAgreementKeys(DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) override {
    return Make(1, p, r, pub);
  }
  // With the key of the curve, the signature key first.
  BOOL SignHash(const void* p, DSTU4145ParametersRecord* r, const BYTE* h, BYTE* s) override {
    // The call is recorded before it is answered, so questions and failed calls can be counted
    // too. A null hash together with a null signature is a question, not a request to sign: does
    // the device keep its current keys?
    RecordingDevice::SignHash(p, r, h, s);
    if (h == nullptr && s == nullptr) return bKeepsCurrentKeys ? TRUE : FALSE;
    auto* pCurve = (DSTU4145Parameters*)p;
    // Picks the slot by the curve's degree. With pairs on 257 and 431 bits, a curve of 431 gives
    // slot 1. If both pairs are on 257 bits, slot 0 wins and the signature key signs. A degree in
    // neither slot gives 1 and then fails the comparison below.
    const int n = m[0] == pCurve->M ? 0 : 1;
    return m[n] == pCurve->M && ProviderFacades::National()->DSTU4145SignHash(h, pCurve, r, d[n], s) == 0;
  }
  ~SmallCurveDevice() { ov::SecureWipe(d, sizeof d); }
  // Whether it keeps its current signature keys while it makes new ones.
  bool bKeepsCurrentKeys = false;
  // The pairs it made (asked with an output).
  int nMade = 0;

 private:
  // Exactly these two degrees are taken. The curves of 307 and 571 bits are turned down, which the
  // rows expecting 65534 rely on.
  static bool Takes(uint32_t M) { return M == 257 || M == 431; }
  // The order of the checks separates three uses. A zero degree asks for a capability and gets the
  // test's prepared answer, a real curve without an output buffer asks whether the degree is
  // taken, and only a curve with a buffer makes a pair.
  BOOL Make(int n, DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pub) {
    // The call is passed to the base class without the output buffer, so the provider alone fills
    // it below. For a curve with a degree the base's answer is not used.
    const bool bAnswer = RecordingDevice::Generate(n, p, r, nullptr) != FALSE;
    if (p->M == 0) return bAnswer;
    if (!Takes(p->M)) return FALSE;
    if (pub == nullptr) return TRUE;
    ++nMade;
    // Remembers the degree for the slot, by which SignHash later finds the matching private value.
    m[n] = p->M;
    return ProviderFacades::National()->DSTU4145GenerateKeys(p, r, d[n], pub) == 0;
  }
  // The private values the device holds, slot 0 for the signature key and slot 1 for the
  // key-agreement key. A zero in m marks a slot with no pair yet. The destructor wipes d.
  BYTE d[2][512] = {};
  uint32_t m[2] = {};
};

// The national provider's key device for one test.
class DefaultKeyDevice {
 public:
  // Binds without a key object, so the device is set for the provider itself and is seen by
  // generations that know nothing of this object.
  explicit DefaultKeyDevice(IKeyDevice* pDevice) {
    AlgorithmParametersBinding::BindCSP(&m_binding, ProviderFacades::National(), nullptr, 1, 0);
    EXPECT_EQ(m_binding.SetKeyDevice(pDevice), 0u);
  }
  // Takes the device off the provider again. Declare this object after the device: locals are
  // destroyed in reverse order, so the provider lets go of the device before it is gone.
  ~DefaultKeyDevice() { m_binding.SetKeyDevice(nullptr); }

 private:
  AlgorithmParametersBinding m_binding;
};

// On a medium whose device works the algorithms the pairs are made there;
// parameters it cannot take never give an unattended software key.
TEST_F(KeyGeneration, AKeyDeviceMakesThePairsItCanAndNoSilentSoftwareKeyReplacesTheRest) {
  SmallCurveDevice device;
  device.answeredCodes = {5, 6};
  DefaultKeyDevice bound(&device);
  m_g.bHardware = TRUE;
  struct Row {
    DWORD signatureKind, agreementKind;
    // The capability codes the device says yes to. Leaving out 5 takes key agreement away, so the
    // curves 257 and 431 that pass in the second row are refused in the fifth.
    std::vector<DWORD> answers;
    DWORD expected;
    uint32_t deviceGenerated;
  };
  const Row rows[] = {
      {2, 0, {5, 6}, 0, 1},      // 257 bits on the device
      {2, 2, {5, 6}, 0, 1},      // and a 431-bit key-agreement key
      {3, 0, {5, 6}, 65534, 0},  // 307 bits: not there, not in software
      {2, 3, {5, 6}, 65534, 0},  // a 571-bit key-agreement key
      {2, 2, {6}, 65534, 0},     // no key agreement on the device
      // The device signs with the signature key of a shared curve, which
      // cannot stand for the key-agreement key's own request.
      {2, 1, {5, 6}, 34, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.signatureKind) + "/" + std::to_string(row.agreementKind));
    device.answeredCodes = row.answers;
    device.calls.clear();
    PKIRef<IPKIPrivateKey> key = NewKey();
    uint32_t generated = 9;
    const BOOL bAgreement = row.agreementKind != 0;
    Blob request = {0, nullptr};
    // In the last row both pairs are on 257 bits. SignHash picks slot 0 for that degree, so the
    // key-agreement key's request would carry one key and be signed by the other; this ends in 34,
    // after the pairs were made.
    ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, row.signatureKind, row.agreementKind, TRUE, bAgreement,
                                   key.get(), nullptr, bAgreement ? &request : nullptr, &generated),
              row.expected);
    if (request.data) {
      // Signed on the device, the request verifies.
      PKIRef<IPKICertificateRequest> decoded;
      ASSERT_TRUE(ThePKIFormats()->DecodeCertificateRequest(&request, decoded.out()));
      EXPECT_TRUE(ThePKIFormats()->VerifyCertificateRequestSignature(decoded.get()));
    }
    ThePKIFormats()->FreeBlob(&request);
    // A refused call leaves the S-boxes the device's current keys use.
    EXPECT_EQ(device.Count(7), row.expected == 65534 ? 0 : 1) << "the S-boxes go to the device that makes the keys";
    BYTE d[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof d;
    EXPECT_NE(key->GetNationalKey(d, &length, nullptr), 0u) << "no national value in the key object";
    // The length goes in as the capacity and may have been changed by the call before, so it is
    // set again.
    length = sizeof d;
    EXPECT_NE(key->GetKeyAgreementKey(d, &length), 0u);
    DWORD national = 0, international = 0;
    ASSERT_TRUE(ThePKIFormats()->GetPrivateKeyFlags(key.get(), &national, &international));
    // The row that fails with 34 is left out: it stops after the device has made its keys, and the
    // test claims nothing about the flags then.
    if (row.expected != 34) {
      EXPECT_EQ(national != 0, row.expected == 0) << "a device-held key counts as the object's national key";
    }
    if (row.expected == 0) {
      EXPECT_EQ(generated, row.deviceGenerated);
      // Each pair takes at least two recorded calls, one that asks and one that makes. A signature
      // key alone therefore needs 2 or more and a signature key with a key-agreement key 4 or
      // more.
      EXPECT_EQ(device.Count(0) + device.Count(1) >= 2 + (bAgreement ? 2 : 0), true);
    }
  }
  // Asked directly, an unattended check tells what the device can and leaves
  // the choice to the caller.
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  ASSERT_TRUE(GetSignatureCurve(3, &p, &r));
  PKIRef<IPKIPrivateKey> key = NewKey();
  uint32_t can = 9;
  // The call succeeds although the device cannot take the 307-bit curve: inability is reported
  // through the output and is not an error. Starting it at 9 shows that it was written.
  EXPECT_EQ(CheckDeviceSignatureKeyParameters(key.get(), &p, &r, FALSE, &can, TRUE, nullptr), 0u);
  EXPECT_EQ(can, 0u);
  ASSERT_TRUE(GetSignatureCurve(2, &p, &r));
  device.answeredCodes = {5};
  // With code 6 gone, the same 257-bit curve is refused when the signature key must also serve for
  // key agreement, and accepted below when it need not.
  EXPECT_EQ(CheckDeviceSignatureKeyParameters(key.get(), &p, &r, TRUE, &can, TRUE, nullptr), 0u);
  EXPECT_EQ(can, 0u) << "its signature key cannot double";
  EXPECT_EQ(CheckDeviceSignatureKeyParameters(key.get(), &p, &r, FALSE, &can, TRUE, nullptr), 0u);
  EXPECT_EQ(can, 1u);
  EXPECT_EQ(CheckDeviceKeyAgreementParameters(key.get(), &p, &r, &can, TRUE, nullptr), 0u);
  EXPECT_EQ(can, 1u);
}

// A key tied to its key device carries a parameter set of its own: its
// binding gets a generator of its own for the software pairs and the
// generator keys, which the key keeps beside its device; a key on the
// provider's default set stays with the default generator.
TEST_F(KeyGeneration, ABindingWithASetOfItsOwnGetsAGeneratorForTheGeneration) {
  CSP* pCSP = ProviderFacades::National();
  BYTE sbox[64];
  ASSERT_TRUE(pCSP->Parameters()->GetStandardSBox(3, sbox));
  csptest::RecordingDevice device;
  for (bool bOwnSet : {true, false}) {
    SCOPED_TRACE(bOwnSet);
    csptest::NationalKey key;
    // A key device in the held set is what gives the key a set of its own; with null the key stays
    // on the provider's defaults.
    key.held.pKeyDevice = bOwnSet ? &device : nullptr;
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, pCSP, &key, 1, 0);
    BYTE bytes[32];
    // Before the initialisation a binding on the default set can already draw from the default
    // generator, whereas one with its own set has none yet. The two passes therefore expect
    // opposite results.
    EXPECT_EQ(binding.GenerateRandom(bytes, sizeof bytes) == CSP_OK, !bOwnSet) << "a device alone draws nothing";
    ASSERT_EQ(InitializeGenerationPRNG(&binding, sbox, true), 0u);
    EXPECT_EQ(binding.GenerateRandom(bytes, sizeof bytes), CSP_OK);
    if (!bOwnSet) {
      // On the default set the binding gets no generator handle and nothing is stored in the key,
      // so there is nothing to free and the pass ends here.
      EXPECT_EQ(binding.set.hGenerator, nullptr);
      EXPECT_EQ(key.storedKind, 0u);
      continue;
    }
    ASSERT_NE(binding.set.hGenerator, nullptr);
    EXPECT_NE(binding.set.hGenerator, pCSP->DefaultGenerator());
    EXPECT_EQ(key.storedKind, 4u);
    // The key must hold the very handle the binding uses, along with its device, or later work
    // through the key would draw from another generator.
    EXPECT_EQ(key.stored.hGenerator, binding.set.hGenerator);
    EXPECT_EQ(key.stored.pKeyDevice, &device);
    // Made again, the generator replaces the first one (which is freed).
    ASSERT_EQ(InitializeGenerationPRNG(&binding, sbox, false), 0u);
    // The key has to follow to the new handle as well; otherwise it would still point to the
    // generator that was just freed.
    EXPECT_EQ(key.stored.hGenerator, binding.set.hGenerator);
    binding.FreePRNG();
  }
}

// Keeping the current keys on the medium needs a device that keeps them
// while it makes the new signature key; it is asked before it makes any.
TEST_F(KeyGeneration, KeepingTheCurrentKeysNeedsADeviceThatKeepsThemMeanwhile) {
  SmallCurveDevice device;
  DefaultKeyDevice bound(&device);
  m_g.bKeepCurrentKeys = TRUE;
  struct Row {
    BOOL bHardware;
    bool bKeeps;
    DWORD signatureKind;
    DWORD expected;
    // Probes are the questions about keeping the current keys, and made is the number of pairs the
    // device produced. The second row expects 1 and 0: the device is asked, says no, and its keys
    // stay as they were.
    int probes, made;
  };
  const Row rows[] = {
      {TRUE, true, 2, 0, 1, 1},
      {TRUE, false, 2, 65534, 1, 0},
      {FALSE, false, 2, 0, 0, 0},  // software keys replace nothing on the device
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.bHardware) + "/" + std::to_string(row.bKeeps));
    // One device serves all rows, so its record, counter and answers are set anew each time.
    device.calls.clear();
    device.nMade = 0;
    device.answeredCodes = {5, 6};
    device.bKeepsCurrentKeys = row.bKeeps;
    m_g.bHardware = row.bHardware;
    PKIRef<IPKIPrivateKey> key = NewKey();
    Blob request = {0, nullptr};
    EXPECT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, row.signatureKind, 0, TRUE, FALSE, key.get(), &request,
                                   nullptr, nullptr),
              row.expected);
    ThePKIFormats()->FreeBlob(&request);
    int probes = 0;
    // Counts signing calls recorded with both the hash and the signature null, the form
    // SmallCurveDevice answers with bKeepsCurrentKeys. Real signing of the request passes a hash
    // and is not counted.
    for (const auto& c : device.calls) probes += c.nOperation == 2 && c.args[2] == nullptr && c.args[3] == nullptr;
    EXPECT_EQ(probes, row.probes);
    EXPECT_EQ(device.nMade, row.made);
  }
}

}  // namespace

namespace {

// The parameter is the signature kind, used both to generate the key and to look up the curve
// expected in its request.
class NewNationalKeys : public KeyGeneration, public ::testing::WithParamInterface<DWORD> {};

// A new key on M257 and M431 signs through the provider, and its request
// (self-signed with it) verifies with the public key the request carries.
TEST_P(NewNationalKeys, SignAndVerifyThroughTheProvider) {
  PKIRef<IPKIPrivateKey> key = NewKey();
  Blob request = {0, nullptr};
  ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, GetParam(), 0, TRUE, FALSE, key.get(), &request, nullptr,
                                 nullptr),
            0u);
  SPKIFormats* f = ThePKIFormats();
  PKIRef<IPKICertificateRequest> decoded;
  ASSERT_TRUE(f->DecodeCertificateRequest(&request, decoded.out()));
  f->FreeBlob(&request);
  EXPECT_TRUE(f->VerifyCertificateRequestSignature(decoded.get()));
  DSTU4145Parameters p;
  DSTU4145ParametersRecord r;
  BOOL bFirst = FALSE;
  ASSERT_TRUE(f->GetRequestKeyParameters(decoded.get(), &p, &r, &bFirst, nullptr, nullptr, nullptr));
  DSTU4145Parameters expected;
  DSTU4145ParametersRecord expectedRecord;
  ASSERT_TRUE(GetSignatureCurve(GetParam(), &expected, &expectedRecord));
  // The curve comes out of the decoded request, so a generator that used another set than the kind
  // names would fail here even if its signature verified.
  EXPECT_EQ(p.M, expected.M);
  BYTE pub[128] = {};
  DWORD pubLength = sizeof pub;
  // The public key is taken from the request and the private value from the key object. The
  // signature below verifies only if the two belong together.
  ASSERT_TRUE(f->GetRequestSubjectPublicKey(decoded.get(), pub, &pubLength));
  BYTE d[PKI_NATIONAL_KEY_MAX] = {};
  DWORD dLength = sizeof d;
  PKIRef<IPKIKeyParameters> parameters;
  ASSERT_EQ(key->GetNationalKey(d, &dLength, parameters.out()), 0u);
  CSP* pCSP = ProviderFacades::National();
  BYTE hash[32], signature[256] = {};
  memset(hash, 0x3C, sizeof hash);
  ASSERT_EQ(pCSP->DSTU4145SignHash(hash, &p, &r, d, signature), 0u);
  // The private value is needed for the one signature only and is wiped before the checks go on.
  ov::SecureWipe(d, sizeof d);
  EXPECT_EQ(pCSP->DSTU4145VerifySignature(hash, &p, &r, pub, signature), 0u);
  // With one bit of the hash changed the same signature must fail, which shows that the earlier
  // success depended on the hash.
  hash[0] ^= 1;
  EXPECT_NE(pCSP->DSTU4145VerifySignature(hash, &p, &r, pub, signature), 0u);
}

// Kinds 2 and 4 are the signature curves of 257 and 431 bits.
INSTANTIATE_TEST_SUITE_P(M257AndM431, NewNationalKeys, ::testing::Values(2u, 4u));

}  // namespace

namespace {

using Bytes = std::vector<BYTE>;

// Copies the bytes and gives the library's buffer back through its own FreeBlob. An empty blob
// gives an empty vector. After the call the blob's old pointer must not be used.
Bytes TakeBytes(Blob& b) {
  Bytes out(b.data, b.data + b.length);
  ThePKIFormats()->FreeBlob(&b);
  return out;
}
// The view borrows the vector, which must outlive it and stay unchanged in size. It must not be
// passed to FreeBlob, because the library did not allocate those bytes.
Blob ViewOf(const Bytes& b) { return {(DWORD)b.size(), const_cast<BYTE*>(b.data())}; }

// The compact record of a curve of the fixed records: m, A, the basis
// exponents, the cofactor, a zero word and the order's length, then B, the
// order and the base point in the field's length, little-endian.
Bytes CompactRecordOf(const DSTU4145Parameters& p, const DSTU4145ParametersRecord& r) {
  // The field's length in whole bytes. For M = 571 it is 578 / 8 = 72, which makes the record 8
  // words of 4 bytes plus 3 values of 72 bytes, 248 bytes in all.
  const size_t eb = (p.M + 7) / 8;
  Bytes out;
  for (uint32_t v : {p.M, p.A, p.K[0], p.K[1], p.K[2], p.Cofactor, 0u, (uint32_t)eb})
    for (int i = 0; i < 4; ++i) out.push_back((BYTE)(v >> (8 * i)));
  for (const uint32_t* words : {p.B, r.N, r.BasePoint}) {
    // Takes the words as they lie in memory, which gives the record's byte order on a
    // little-endian machine. The header words above are split by shifts and do not depend on the
    // machine.
    const BYTE* b = reinterpret_cast<const BYTE*>(words);
    out.insert(out.end(), b, b + eb);
  }
  return out;
}

// The same record with the order's bit length the provider's check writes
// at offset 24.
Bytes CheckedRecord(Bytes record) {
  // The provider writes into the buffer it checks. The record came in by value, so the caller's
  // copy stays as it was put in the file.
  EXPECT_EQ(ProviderFacades::National()->DSTU4145CheckDenseParameters(record.data(), (DWORD)record.size()), 0u);
  return record;
}

class CompactKeys : public KeyGeneration {
 protected:
  void SetUp() override {
    KeyGeneration::SetUp();
    // A skip or failure in the base SetUp returns only from that function. Without this test the
    // code below would use the folder of a library that did not start.
    if (IsSkipped() || HasFatalFailure()) return;
    m_dir = m_library.Folder().Dir();
    SetGenerationValue("Directory", REG_SZ, m_dir.c_str(), (DWORD)m_dir.size() + 1);
  }
  CSPParameters* Store() { return ProviderFacades::National()->Parameters(); }
  std::string File(const char* pszName) const { return m_dir + "\\" + pszName; }
  void WriteCompact(const Bytes& record) {
    // The compact record goes under the same file name as the usual parameters, so the key type
    // passed to the generation decides whether its form is accepted.
    ASSERT_TRUE(Store()->WriteHashedParametersFile(File("ECDHParameters.cap").c_str(), record.data(),
                                                   (DWORD)record.size()));
  }
  static Bytes B571Record() {
    DSTU4145Parameters p;
    DSTU4145ParametersRecord r;
    EXPECT_TRUE(GetKeyAgreementCurve(3, &p, &r));
    return CompactRecordOf(p, r);
  }
  // A signature key on M257 with a key-agreement key of kind 4.
  DWORD Generate(DWORD dwKeyType, IPKIPrivateKey* pKey, Blob* pSign, Blob* pAgree) {
    return GenerateDSTU4145Keys(m_g, dwKeyType, 2, OV_KIND_FILE_AGREEMENT, TRUE, TRUE, pKey, pSign, pAgree, nullptr);
  }
  // openssl's reading of a DER file put in the folder.
  ovtest::ShellResult Parse(const std::string& name, const Bytes& der) {
    // The name goes into a shell command as it is, so callers pass plain file names. asn1parse
    // checks the DER structure and prints it; it does not verify a signature.
    m_library.Folder().Write(name, der);
    return ovtest::RunShell("cd '" + m_dir + "' && openssl asn1parse -inform DER -in " + name);
  }
  // The key written into a PFX-type container and read back from it; empty
  // when either fails.
  static PKIRef<IPKIPrivateKey> StoredAndOpened(IPKIPrivateKey* pKey) {
    const char* pszPassword = "new key pass 1";
    SPKIFormats* f = ThePKIFormats();
    Blob container = {0, nullptr};
    PKIRef<IPKIPrivateKey> opened;
    if (!f->WriteKeyContainerByKind(pKey, nullptr, 3, 0, FALSE, pszPassword, &container)) return opened;
    // The container is turned into plain bytes and the library's buffer freed before the reading
    // starts, so the opened key is built from the stored bytes alone.
    const Bytes stored = TakeBytes(container);
    Blob storedBlob = ViewOf(stored);
    DWORD kind = 0;
    // Clears the reference on failure, so that callers can take a filled one as proof of a
    // successful reading.
    if (!f->OpenKeyContainerEx(&storedBlob, pszPassword, TRUE, &kind, opened.out())) opened.Reset();
    return opened;
  }
  std::string m_dir;
};

// A compact key-agreement key: made on the file's compact parameters with
// neither GOST S-box nor PRNG file beside it, no PRNG keys, a request signed
// by it that verifies and that openssl reads, and the key the same after its
// container is read back.
TEST_F(CompactKeys, TheCompactFormIsMadeStoredRequestedAndReadBack) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M173_PB");
  ASSERT_NE(curve, nullptr);
  const Bytes record = ovtest::Dstu4145DenseRecord(*curve);
  WriteCompact(record);
  SPKIFormats* f = ThePKIFormats();
  PKIRef<IPKIPrivateKey> key = NewKey();
  Blob sign = {0, nullptr}, agree = {0, nullptr};
  ASSERT_EQ(Generate(OV_DSTU_KEY_COMPACT, key.get(), &sign, &agree), 0u);
  const Bytes signRequest = TakeBytes(sign), agreeRequest = TakeBytes(agree);
  PKIRef<IPKIGeneratorSeed> seed;
  EXPECT_NE(key->GetGeneratorSeed(seed.out()), 0u) << "no PRNG keys";

  Blob value = {0, nullptr}, kept = {0, nullptr};
  ASSERT_TRUE(f->GetKeyObjectPrivatePartEx(key.get(), &value, &kept));
  const Bytes d = TakeBytes(value);
  // The key object holds the record as the provider's check left it, with the order's bit length
  // in the seventh word, so the file's own bytes would not compare equal.
  EXPECT_EQ(TakeBytes(kept), CheckedRecord(record));
  // The private value is as long as the order, rounded up to whole 16-bit units. An order of 172
  // bits, for example, would give 187 / 16 = 11 units and so 22 bytes.
  EXPECT_EQ(d.size(), 2 * ((curve->NBits() + 15) / 16));

  for (const Bytes* der : {&signRequest, &agreeRequest}) {
    Blob in = ViewOf(*der);
    PKIRef<IPKICertificateRequest> request;
    ASSERT_TRUE(f->DecodeCertificateRequest(&in, request.out()));
    EXPECT_TRUE(f->VerifyCertificateRequestSignature(request.get()));
    const ovtest::ShellResult parsed = Parse(der == &agreeRequest ? "kep.p10" : "sign.p10", *der);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_NE(parsed.output.find(":DSTU 4145-2002 little endian"), std::string::npos) << parsed.output;
  }
  // The request names the compact key: its value is the key's public key.
  Blob in = ViewOf(agreeRequest), publicKey = {0, nullptr};
  PKIRef<IPKICertificateRequest> request;
  ASSERT_TRUE(f->DecodeCertificateRequest(&in, request.out()));
  ASSERT_TRUE(f->GetCertificateRequestValue(request.get(), &publicKey));
  // The public key is a single field element. For degree 173 that is 180 / 8 = 22 bytes.
  EXPECT_EQ(TakeBytes(publicKey).size(), (curve->m + 7) / 8);
  // A damaged request no longer verifies.
  Bytes damaged = agreeRequest;
  // The signature is the last element of a request, so a byte five from the end lies inside it.
  // The decoder may already turn the damaged request down, and that outcome is accepted as well.
  damaged[damaged.size() - 5] ^= 0x10;
  Blob bad = ViewOf(damaged);
  PKIRef<IPKICertificateRequest> badRequest;
  if (f->DecodeCertificateRequest(&bad, badRequest.out())) {
    EXPECT_FALSE(f->VerifyCertificateRequestSignature(badRequest.get()));
  }

  PKIRef<IPKIPrivateKey> opened = StoredAndOpened(key.get());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(f->GetKeyObjectPrivatePartEx(opened.get(), &value, &kept));
  // The private value and its parameters must both survive the container, since the value means
  // nothing without its curve.
  EXPECT_EQ(TakeBytes(value), d);
  EXPECT_EQ(TakeBytes(kept), CheckedRecord(record));
  BYTE signing[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof signing;
  PKIRef<IPKIKeyParameters> parameters;
  EXPECT_EQ(opened->GetNationalKey(signing, &length, parameters.out()), 0u) << "the signature key stays beside it";
  ov::SecureWipe(signing, sizeof signing);
}

// What the compact form refuses, each with a file that only that rule turns down.
TEST_F(CompactKeys, BadBlobsAndShortCurvesInRestrictedModeAreRefused) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M173_PB");
  ASSERT_NE(curve, nullptr);
  const Bytes m173 = ovtest::Dstu4145DenseRecord(*curve);
  Bytes wrongPoint = m173;
  // The base point ends the record in little-endian order, so these are its two highest bytes.
  // With 173 bits in 22 bytes the top byte holds bits 168 to 172; flipping bit 168 keeps the value
  // inside the field while changing the point.
  wrongPoint.back() ^= 0x01;
  wrongPoint[wrongPoint.size() - 2] ^= 0x5A;
  // The cipher S-boxes restricted mode wants from their files.
  std::vector<BYTE> own(1024);
  for (int i = 0; i < 4; ++i) memcpy(own.data() + 256 * i, g_bStandardDSTU7624SBox + 256 * (3 - i), 256);
  // Both cipher files are written before the loop so that neither is missing in the restricted
  // rows. The refusal of the 173-bit curve is then due to its length, and the 571-bit curve can
  // pass.
  ASSERT_TRUE(Store()->WriteProtectedDSTU7624SBox(File("DSTU7624SBox.cap").c_str(), own.data()));
  ASSERT_TRUE(Store()->WriteProtectedDSTU8845SBox(File("DSTU8845SBox.cap").c_str(), own.data()));
  struct Row {
    const char* what;
    DWORD keyType;
    bool restricted;
    Bytes record;   // empty: the file is written as `raw`
    Bytes raw;
    DWORD expected;
  };
  const Bytes damaged = {0x01, 0x02, 0x03};
  const Row rows[] = {
      {"a compact file", OV_DSTU_KEY_COMPACT, false, m173, {}, 0},
      {"the usual key type takes no compact file", OV_DSTU_KEY_USUAL, false, m173, {}, 2},
      {"a file of no form", OV_DSTU_KEY_COMPACT, false, {}, damaged, 2},
      {"a curve the provider refuses", OV_DSTU_KEY_COMPACT, false, wrongPoint, {}, 2},
      {"173 bits in restricted mode", OV_DSTU_KEY_COMPACT, true, m173, {}, 2},
      {"571 bits in restricted mode", OV_DSTU_KEY_COMPACT, true, B571Record(), {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row overwrites the same parameter file, either with a well-formed record or with the
    // raw bytes.
    if (row.record.empty())
      m_library.Folder().Write("ECDHParameters.cap", row.raw);
    else
      WriteCompact(row.record);
    SetRestrictedMode(row.restricted);
    PKIRef<IPKIPrivateKey> key = NewKey();
    Blob sign = {0, nullptr}, agree = {0, nullptr};
    EXPECT_EQ(Generate(row.keyType, key.get(), &sign, &agree), row.expected);
    // The key-agreement request must exist exactly when the call succeeds, so a refused call
    // leaves no output behind.
    EXPECT_EQ(agree.data == nullptr, row.expected != 0);
    ThePKIFormats()->FreeBlob(&sign);
    ThePKIFormats()->FreeBlob(&agree);
  }
  SetRestrictedMode(false);
}

// A certificate that `issuerKey` signs for the request (self-signed without
// an issuer), for key agreement only when asked.
Bytes IssueFor(IPKICertificate* pIssuer, IPKIPrivateKey* pIssuerKey, const Bytes& request, BYTE serialByte,
            const wchar_t* pszSubject, bool bAgreement) {
  SPKIFormats* f = ThePKIFormats();
  PKIRef<IPKIName> name;
  EXPECT_EQ(f->GetPKIInterface()->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, name.outVoid()), 0u);
  // Failures come back as an empty vector, which callers check before decoding.
  if (!name || name->SetText(pszSubject) != 0) return Bytes();
  // The validity starts yesterday, so a certificate is already valid when it is used right after
  // being issued.
  SYSTEMTIME from = ovtest::DaysFromNow(-1), to = ovtest::DaysFromNow(30);
  // A leading 0x40 keeps the top bit clear, so the 20 bytes are a positive number in DER with no
  // extra byte. The last byte sets the certificates of one authority apart.
  BYTE serial[20] = {0x40};
  serial[19] = serialByte;
  Blob r = ViewOf(request), out = {0, nullptr};
  if (!f->MakeCertificate(pIssuer, pIssuerKey, &r, serial, name.get(), &from, &to, &from, &to, nullptr, nullptr,
                          nullptr, nullptr, pIssuer ? 4 : 1, 0, nullptr, FALSE, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, 0, FALSE, 0, FALSE, FALSE, FALSE,
                          bAgreement ? TRUE : FALSE, 0, &out))
    return Bytes();
  return TakeBytes(out);
}

PKIRef<IPKICertificate> DecodedCertificate(const Bytes& der) {
  Blob in = ViewOf(der);
  PKIRef<IPKICertificate> c;
  EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&in, c.out()));
  return c;
}

// A key-agreement key on the built-in 571-bit set: 72 bytes kept by the key
// object and its container, a request that verifies and openssl reads, and a
// certificate of it to which an envelope opens with the key read back.
TEST_F(CompactKeys, A571BitKeyAgreementKeyIsStoredRequestedAndAgreesKeys) {
  SPKIFormats* f = ThePKIFormats();
  // Three parties: the owner of the tested key, a sender with a pair of its own on the same curve,
  // and an authority that has a signature key only and issues the certificate.
  PKIRef<IPKIPrivateKey> own = NewKey(), sender = NewKey(), authority = NewKey();
  Blob sign = {0, nullptr}, agree = {0, nullptr}, senderAgree = {0, nullptr}, authorityRequest = {0, nullptr};
  ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 2, 3, TRUE, TRUE, own.get(), &sign, &agree, nullptr), 0u);
  ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 2, 3, TRUE, TRUE, sender.get(), nullptr, &senderAgree,
                                 nullptr),
            0u);
  ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 2, 0, TRUE, FALSE, authority.get(), &authorityRequest,
                                 nullptr, nullptr),
            0u);
  // These two requests are not needed further, but they were allocated by the library and have to
  // be freed.
  f->FreeBlob(&sign);
  f->FreeBlob(&senderAgree);
  const Bytes request = TakeBytes(agree);
  {
    Blob in = ViewOf(request);
    PKIRef<IPKICertificateRequest> decoded;
    ASSERT_TRUE(f->DecodeCertificateRequest(&in, decoded.out()));
    EXPECT_TRUE(f->VerifyCertificateRequestSignature(decoded.get()));
    BYTE pub[128] = {};
    DWORD pubLength = sizeof pub;
    ASSERT_TRUE(f->GetRequestSubjectPublicKey(decoded.get(), pub, &pubLength));
    // One field element of 571 bits takes 578 / 8 = 72 bytes; the private value below has the same
    // length.
    EXPECT_EQ(pubLength, 72u);
  }
  const ovtest::ShellResult parsed = Parse("kep571.p10", request);
  EXPECT_EQ(parsed.status, 0);
  EXPECT_NE(parsed.output.find("BIT STRING"), std::string::npos) << parsed.output;

  BYTE d[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof d;
  ASSERT_EQ(own->GetKeyAgreementKey(d, &length), 0u);
  EXPECT_EQ(length, 72u);
  const Bytes value(d, d + length);
  ov::SecureWipe(d, sizeof d);

  PKIRef<IPKIPrivateKey> opened = StoredAndOpened(own.get());
  ASSERT_TRUE(opened);
  // The first read left the length at 72, so it is set back to the buffer's full capacity.
  length = sizeof d;
  ASSERT_EQ(opened->GetKeyAgreementKey(d, &length), 0u);
  EXPECT_EQ(Bytes(d, d + length), value);
  ov::SecureWipe(d, sizeof d);

  // With no issuer given, the authority's own key signs its own request, which makes the
  // self-signed certificate that issues the next one.
  const Bytes authorityDer = IssueFor(nullptr, authority.get(), TakeBytes(authorityRequest), 1, L"C=UA, CN=Test 571 CA", false);
  ASSERT_FALSE(authorityDer.empty());
  PKIRef<IPKICertificate> issuer = DecodedCertificate(authorityDer);
  const Bytes ownDer = IssueFor(issuer.get(), authority.get(), request, 2, L"C=UA, CN=Test 571 party", true);
  ASSERT_FALSE(ownDer.empty());
  PKIRef<IPKICertificate> certificate = DecodedCertificate(ownDer);
  EXPECT_TRUE(f->VerifyCertificateByIssuer(certificate.get(), issuer.get()));

  Bytes content(700);
  // A pattern that runs 1, 8, 15 and so on, wrapping at 256, so that shifted or swapped blocks in
  // the opened content would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = (BYTE)(i * 7 + 1);
  Blob data = ViewOf(content);
  PKIRef<IPKIEnvelopedData> envelope;
  ASSERT_TRUE(f->EnvelopDataForRecipient(&data, FALSE, sender.get(), certificate.get(), envelope.out()));
  Blob encoded = {0, nullptr};
  ASSERT_TRUE(f->EncodeEnvelopedData(envelope.get(), &encoded));
  const Bytes sealed = TakeBytes(encoded);
  Blob sealedBlob = ViewOf(sealed);
  PKIRef<IPKIEnvelopedData> received;
  ASSERT_TRUE(f->DecodeEnvelopedData(&sealedBlob, received.out()));
  Blob developed = {0, nullptr};
  // Opened with the key read back from the container and not with the original, which shows that
  // the stored form still agrees keys.
  ASSERT_TRUE(f->DevelopEnvelopedDataContent(received.get(), opened.get(), certificate.get(), nullptr, nullptr,
                                             &developed));
  EXPECT_EQ(TakeBytes(developed), content);
  // Another key on the curve does not open it.
  ASSERT_TRUE(f->DecodeEnvelopedData(&sealedBlob, received.out()));
  EXPECT_FALSE(f->DevelopEnvelopedDataContent(received.get(), sender.get(), certificate.get(), nullptr, nullptr,
                                              &developed));
}

// A compact key's request names its key as the key object does and asks for
// DSTU 7564, beside plain M257 requests that keep GOST 34.311; a certificate
// issued from the compact request carries that identifier and is signed over
// DSTU 7564.
TEST_F(CompactKeys, RequestsNameTheirKeyAndHashAsTheKeyObjectDoes) {
  const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed("M173_PB");
  ASSERT_NE(curve, nullptr);
  WriteCompact(ovtest::Dstu4145DenseRecord(*curve));
  SPKIFormats* f = ThePKIFormats();
  PKIRef<IPKIPrivateKey> own = NewKey(), authority = NewKey();
  Blob sign = {0, nullptr}, agree = {0, nullptr}, authorityRequest = {0, nullptr};
  ASSERT_EQ(Generate(OV_DSTU_KEY_COMPACT, own.get(), &sign, &agree), 0u);
  ASSERT_EQ(GenerateDSTU4145Keys(m_g, OV_DSTU_KEY_USUAL, 2, 0, TRUE, FALSE, authority.get(), &authorityRequest,
                                 nullptr, nullptr),
            0u);
  const Bytes compact = TakeBytes(agree), signature = TakeBytes(sign), authoritySigning = TakeBytes(authorityRequest);
  const struct {
    const char* what;
    const Bytes* request;
    IPKIPrivateKey* key;
    // Position 0 is the key object's signature key and 1 its key-agreement key. The code is the
    // hash the request must name, 7 for the compact key and 1 for the M257 keys.
    DWORD position, code;
  } rows[] = {{"compact key agreement", &compact, own.get(), 1, 7},
              {"M257 signature beside it", &signature, own.get(), 0, 1},
              {"M257 signature alone", &authoritySigning, authority.get(), 0, 1}};
  BYTE compactID[32] = {};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Blob in = ViewOf(*row.request);
    PKIRef<IPKICertificateRequest> request;
    ASSERT_TRUE(f->DecodeCertificateRequest(&in, request.out()));
    // Goes in as the room in the array, 4 identifiers of 32 bytes, and comes back as the number
    // found. The first one is what the request has to match.
    DWORD count = 4;
    BYTE named[4][32] = {};
    ASSERT_TRUE(f->GetKeyIdentifiersAt(row.key, FALSE, row.position, &count, &named[0][0]));
    ASSERT_GE(count, 1u);
    BYTE computed[32] = {}, read[32] = {};
    ASSERT_TRUE(f->ComputeRequestKeyIdentifier(request.get(), TRUE, FALSE, computed));
    ASSERT_TRUE(f->GetRequestPublicKeyID(request.get(), read));
    // The identifier is checked twice, once computed anew from the request's key and once as the
    // request carries it. Both must equal the key object's, or a certificate could not be matched
    // to its key.
    EXPECT_EQ(memcmp(computed, named[0], 32), 0);
    EXPECT_EQ(memcmp(read, named[0], 32), 0);
    DWORD code = 0, size = 0;
    ASSERT_TRUE(f->GetRequestHashAlgorithm(request.get(), &code, &size));
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(size, 32u);
    // Kept outside the loop for the comparison with the issued certificate, because named lasts
    // for one row only.
    if (row.request == &compact) memcpy(compactID, named[0], 32);
  }

  const Bytes authorityDer = IssueFor(nullptr, authority.get(), authoritySigning, 1, L"C=UA, CN=Test compact CA", false);
  ASSERT_FALSE(authorityDer.empty());
  PKIRef<IPKICertificate> issuer = DecodedCertificate(authorityDer);
  const Bytes issued = IssueFor(issuer.get(), authority.get(), compact, 2, L"C=UA, CN=Test compact party", true);
  ASSERT_FALSE(issued.empty());
  PKIRef<IPKICertificate> certificate = DecodedCertificate(issued);
  PKIRef<IPKIKeyIdentifier> ski;
  BYTE id[32] = {};
  ASSERT_EQ(certificate->GetSubjectKeyIdentifier(ski.out()), 0u);
  ASSERT_EQ(ski->GetValue(id), 0u);
  EXPECT_EQ(memcmp(id, compactID, 32), 0);
  DWORD code = 0;
  ASSERT_TRUE(f->GetCertificateHashAlgorithm(certificate.get(), &code, nullptr));
  // The authority's own M257 request named code 1, so the 7 found here follows the compact request
  // and not the key that signs the certificate.
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(f->VerifyCertificateByIssuer(certificate.get(), issuer.get()));
  const ovtest::ShellResult parsed = Parse("compact.cer", issued);
  EXPECT_EQ(parsed.status, 0);
}

}  // namespace
