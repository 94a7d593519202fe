// New keys on the real media of the key-media library: a folder of the
// file media and a SoftHSM2 token (as data objects) take the container and
// its information record; on the protected medium the national keys are
// made and kept by its key device, which signs their requests; an RSA key
// asked for on the token is made and kept on the token.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CIRules.h"
#include "TestMedia.h"
#include "keys/DeviceSession.h"
#include "formats/SPKIFormats.h"
#include "formats/FormatsStartup.h"
#include "keys/KeyContainerExport.h"
#include "keys/PrivateKeyOpening.h"
#include "keys/KeyMediaDevices.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "keys/KeyGeneration.h"
#include "keys/PrivateKeyMediaAccess.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/ProviderStartup.h"
#include "settings/testing/EventsLogTestSupport.h"

namespace {

const char* kMediaKeyPassword = "new key password 2";

using tokeniotest::MakeMedium;

class KeyGenerationMedia : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // The medium's settings file is the one the library starts with.
    m_pMedium = MakeMedium(GetParam());
    if (!m_pMedium->Missing().empty()) {
      OV_SKIP_UNLESS_CI("missing " << m_pMedium->Missing());
    }
    std::string why;
    if (!m_library.Start(&why, false, true)) {
      if (why == "no real algobase") GTEST_SKIP() << why;
      FAIL() << why;
    }
    char sz[257];
    for (DWORD t = 0; OVEnumKeyMediaTypes(t, sz) == 0 && !m_bFound; t++) {
      if (strcmp(sz, m_pMedium->Type()) != 0) continue;
      for (DWORD d = 0; OVEnumKeyMediaDevices(t, d, sz) == 0; d++)
        if (m_pMedium->Device() == sz) {
          m_medium.dwTypeIndex = t;
          m_medium.dwDevIndex = d;
          m_bFound = true;
        }
    }
    ASSERT_TRUE(m_bFound) << m_pMedium->Type();
    // Containers on a medium that guards access itself take the pass phrase.
    SetKeyContainerPassPhrase(ovtest::SigningFixtures::PassPhrase());
  }
  void TearDown() override {
    SetKeyContainerPassPhrase(nullptr);
    m_library.Stop();
    m_pMedium.reset();
  }

  // pkcs11-tool logged in to the medium's token, ready for its options.
  std::string TokenTool(const std::string& password) const {
    const std::string device = m_pMedium->Device(), label = device.substr(0, device.find(" ("));
    return "pkcs11-tool --module '" + tokeniotest::SoftHsm::Get().Module() + "' --token-label '" + label +
           "' --login --pin " + password + " ";
  }
  // The request passes openssl's check; its public key goes to public.pem.
  static void VerifyRequestTakingItsKey(const ovtest::TempFolder& folder, const std::vector<BYTE>& der) {
    folder.Write("request.der", der);
    ASSERT_EQ(ovtest::RunQuiet("openssl req -verify -inform DER -noout -in " + folder.Path("request.der")), 0);
    ASSERT_EQ(ovtest::RunQuiet("openssl req -inform DER -in " + folder.Path("request.der") +
                               " -pubkey -noout -out " + folder.Path("public.pem")),
              0);
  }
  // openssl accepts `signature` over data.bin with the request's key.
  static bool OpensslVerifies(const ovtest::TempFolder& folder, const std::string& signature) {
    return ovtest::RunQuiet("openssl dgst -sha256 -verify " + folder.Path("public.pem") + " -signature " +
                            folder.Path(signature) + " " + folder.Path("data.bin")) == 0;
  }
  // A key held on the token has no private part to export; the identifier
  // names the key, so the refusal is the export's own.
  static void ExpectNoExport(IPKIPrivateKey* pKey, const BYTE id[32]) {
    PKIRef<IPKIPrivateKey> entry;
    ASSERT_TRUE(ThePKIFormats()->ExtractKeyByIdentifier(pKey, id, entry.out()) && entry);
    Blob pfx = {0, nullptr};
    EXPECT_EQ(ExportKeyContainerPFX(pKey, nullptr, "export password", 1, id, nullptr, FALSE, &pfx), 33u);
    EXPECT_EQ(pfx.data, nullptr);
  }

  keytest::FixtureLibrary m_library;
  std::unique_ptr<tokeniotest::Medium> m_pMedium;
  OrvelKeyMedia m_medium = {0, 0, {}};
  bool m_bFound = false;
};

TEST_P(KeyGenerationMedia, AKeyIsWrittenWithItsRecord) {
  const std::string password = m_pMedium->Password().empty() ? kMediaKeyPassword : m_pMedium->Password();
  strcpy(m_medium.szPassword, password.c_str());
  BYTE *info = nullptr, *request = nullptr;
  DWORD infoLength = 0, requestLength = 0;
  char name[OV_REQUEST_FILE_NAME_SIZE] = "";
  const DWORD r = OVGeneratePrivateKey(&m_medium, 1, 2, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, &info,
                                       &infoLength, &request, &requestLength, name, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
  if (info) OVFreeMemory(info);
  if (request) OVFreeMemory(request);
  if (r != 0) infoLength = 0;
  uint32_t bKey = 0, bInfo = 0;
  ASSERT_EQ(IsKeyOnDevice(m_medium.dwTypeIndex, m_medium.dwDevIndex, password.c_str(), 6, nullptr, &bKey, nullptr,
                          nullptr),
            0u);
  IsKeyOnDevice(m_medium.dwTypeIndex, m_medium.dwDevIndex, password.c_str(), OV_KEY_INFO_DATA_KIND, nullptr, &bInfo,
                nullptr, nullptr);
  ASSERT_EQ(r, 0u);
  EXPECT_EQ(infoLength, (DWORD)OV_KEY_INFO_SIZE_V1);
  EXPECT_NE(requestLength, 0u);
  EXPECT_EQ(bKey, 1u);
  EXPECT_EQ(bInfo, 1u);
  if (GetParam() == 1) {
    // The token lists the container and the record as its data objects.
    if (ovtest::RunQuiet("command -v pkcs11-tool") != 0) {
      OV_SKIP_UNLESS_CI("no pkcs11-tool");
    }
    const std::string objects = ovtest::Shell(TokenTool(password) + "--list-objects --type data");
    EXPECT_NE(objects.find("tokenio-6"), std::string::npos) << objects;
    EXPECT_NE(objects.find("tokenio-17"), std::string::npos) << objects;
  }
}

// A medium that guards access itself keeps containers under the
// installation's pass phrase: without it no key is written, and the report
// and the events log say which setting is missing.
TEST_P(KeyGenerationMedia, WithoutThePassPhraseAGuardingMediumGetsNoKeyAndSaysWhy) {
  if (m_pMedium->Password().empty()) return;  // folders: the key's own password
  SetKeyContainerPassPhrase(nullptr);
  strcpy(m_medium.szPassword, m_pMedium->Password().c_str());
  const std::string why = "Носій ключової інформації сам захищає доступ до ключів, а парольну фразу його ключових "
                          "контейнерів (захищений параметр сховища \"KeyContainerPassPhrase\") не задано";
  settingstest::EventsLogCapture log;
  OVSetUIMode(TRUE);
  frametest::BoxCapture boxes;
  const DWORD r = OVGeneratePrivateKey(&m_medium, 1, 2, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
  OVSetUIMode(FALSE);
  EXPECT_EQ(r, 2u);
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_NE(boxes.boxes.back().text.find(why), std::string::npos) << boxes.boxes.back().text;
  EXPECT_TRUE(log.Holds("Генерація особистого ключа. Виникла помилка при формуванні особистого ключа. " + why));
  uint32_t bKey = 9;
  ASSERT_EQ(IsKeyOnDevice(m_medium.dwTypeIndex, m_medium.dwDevIndex, m_medium.szPassword, 6, nullptr, &bKey, nullptr,
                          nullptr),
            0u);
  EXPECT_EQ(bKey, 0u);
}

TEST_P(KeyGenerationMedia, AnRSAKeyOnTheTokenIsMadeThereAndSignsForItsRequest) {
  if (std::string(m_pMedium->Type()) != KM_TYPE_PKCS11) return;
  if (ovtest::RunQuiet("command -v pkcs11-tool") != 0) {
    OV_SKIP_UNLESS_CI("no pkcs11-tool");
  }
  const std::string password = m_pMedium->Password();
  strcpy(m_medium.szPassword, password.c_str());
  keytest::NewRSAKey made;
  ASSERT_EQ(keytest::GenerateRSAKeyOnMedium(&m_medium, &made), 0u);
  const std::vector<BYTE>& der = made.request;
  EXPECT_EQ(made.dwInfoLength, (DWORD)OV_KEY_INFO_SIZE_V1);
  char* name = made.szRequestName;
  EXPECT_NE(std::string(name).find("-RSA-"), std::string::npos) << name;

  const std::string tool = TokenTool(password);
  // The private key is on the token, never extractable; the container beside it.
  const std::string keys = ovtest::Shell(tool + "--list-objects --type privkey");
  EXPECT_NE(keys.find("tokenio-rsa"), std::string::npos) << keys;
  EXPECT_NE(keys.find("never extractable"), std::string::npos) << keys;
  EXPECT_NE(ovtest::Shell(tool + "--list-objects --type data").find("tokenio-6"), std::string::npos);

  ovtest::TempFolder folder("ovkeygenrsa_");
  ASSERT_NO_FATAL_FAILURE(VerifyRequestTakingItsKey(folder, der));
  // The token's key signs what the request's public key verifies.
  folder.Write("data.bin", std::vector<BYTE>{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'o', 'n', ' ', 't', 'h', 'e'});
  ASSERT_EQ(ovtest::RunQuiet(tool + "--sign --mechanism SHA256-RSA-PKCS --label tokenio-rsa --input-file " +
                             folder.Path("data.bin") + " --output-file " + folder.Path("data.sig")),
            0);
  EXPECT_TRUE(OpensslVerifies(folder, "data.sig"));

  // Read back from the token, the key signs through the library on the token;
  // there is no private part to export.
  IPKIPrivateKey* pKey = nullptr;
  ASSERT_EQ(OpenPrivateKey(m_medium.dwTypeIndex, m_medium.dwDevIndex, password.c_str(), 6, nullptr, &pKey, nullptr,
                           nullptr, nullptr, nullptr),
            0u);
  const std::vector<BYTE> data = folder.Read("data.bin");
  Blob in = {(DWORD)data.size(), const_cast<BYTE*>(data.data())}, encoded = {0, nullptr};
  ASSERT_TRUE(ThePKIFormats()->SignDataRSA(pKey, &in, &encoded));
  std::vector<BYTE> signature(512);
  DWORD length = (DWORD)signature.size();
  ASSERT_TRUE(ThePKIFormats()->DecodeRSASignatureValue(&encoded, signature.data(), &length));
  ThePKIFormats()->FreeBlob(&encoded);
  signature.resize(length);
  folder.Write("library.sig", signature);
  EXPECT_TRUE(OpensslVerifies(folder, "library.sig"));
  BYTE id[32] = {};
  DWORD length2 = 0;
  EXPECT_TRUE(ThePKIFormats()->GetPrivateKeyRSAInfo(pKey, &length2, id));
  ExpectNoExport(pKey, id);
  ReleasePrivateKey(pKey);

  // Unattended, the key there is replaced only when the caller says so; the
  // refused call leaves the token's key as it was.
  const std::string before = ovtest::Shell(tool + "--read-object --type pubkey --label tokenio-rsa | od -An -tx1");
  OrvelInfo owner = {};
  owner.version = 3;
  strcpy(owner.commonName, "Token Owner");
  strcpy(owner.country, "UA");
  BYTE* rebuilt = nullptr;
  DWORD rebuiltLength = 0;
  EXPECT_EQ(OVGeneratePrivateKey2(&m_medium, FALSE, 0, 0, 0, nullptr, 2, 2, nullptr, 0, nullptr, &owner, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &rebuilt, &rebuiltLength, name, nullptr, nullptr, nullptr),
            20u);
  EXPECT_EQ(ovtest::Shell(tool + "--read-object --type pubkey --label tokenio-rsa | od -An -tx1"), before);
  // Replaced on the caller's word, the new key's request carries the owner
  // and is signed again on the token.
  ASSERT_EQ(OVGeneratePrivateKey2(&m_medium, TRUE, 0, 0, 0, nullptr, 2, 2, nullptr, 0, nullptr, &owner, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, &rebuilt, &rebuiltLength, name, nullptr, nullptr, nullptr),
            0u);
  folder.Write("owner.der", std::vector<BYTE>(rebuilt, rebuilt + rebuiltLength));
  OVFreeMemory(rebuilt);
  EXPECT_NE(ovtest::Shell(tool + "--read-object --type pubkey --label tokenio-rsa | od -An -tx1"), before);
  EXPECT_EQ(ovtest::RunQuiet("openssl req -verify -inform DER -noout -in " + folder.Path("owner.der")), 0);
  EXPECT_NE(ovtest::Shell("openssl req -inform DER -noout -subject -in " + folder.Path("owner.der")).find("Token Owner"),
            std::string::npos);
}

TEST_P(KeyGenerationMedia, AnECDSAKeyOnTheTokenIsMadeThereAndSignsForItsRequest) {
  if (std::string(m_pMedium->Type()) != KM_TYPE_PKCS11) return;
  if (ovtest::RunQuiet("command -v pkcs11-tool") != 0) {
    OV_SKIP_UNLESS_CI("no pkcs11-tool");
  }
  const std::string password = m_pMedium->Password();
  strcpy(m_medium.szPassword, password.c_str());
  BYTE* request = nullptr;
  DWORD requestLength = 0;
  char name[OV_REQUEST_FILE_NAME_SIZE] = "";
  ASSERT_EQ(OVGeneratePrivateKey2(&m_medium, FALSE, 0, 0, 0, nullptr, 4, 0, nullptr, 2, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &request, &requestLength, name),
            0u);
  std::vector<BYTE> der(request, request + requestLength);
  OVFreeMemory(request);
  const std::string tool = TokenTool(password);
  const std::string keys = ovtest::Shell(tool + "--list-objects --type privkey");
  EXPECT_NE(keys.find("tokenio-ecdsa"), std::string::npos) << keys;
  EXPECT_NE(keys.find("never extractable"), std::string::npos) << keys;

  ovtest::TempFolder folder("ovkeygenecdsa_");
  ASSERT_NO_FATAL_FAILURE(VerifyRequestTakingItsKey(folder, der));
  folder.Write("data.bin", std::vector<BYTE>{'o', 'n', ' ', 't', 'h', 'e', ' ', 't', 'o', 'k', 'e', 'n'});
  // SoftHSM2 signs a hash (plain ECDSA), in openssl's form.
  ASSERT_EQ(ovtest::RunQuiet("openssl dgst -sha256 -binary -out " + folder.Path("data.hash") + " " +
                             folder.Path("data.bin")),
            0);
  ASSERT_EQ(ovtest::RunQuiet(tool + "--sign --mechanism ECDSA --signature-format openssl --label tokenio-ecdsa "
                                    "--input-file " +
                             folder.Path("data.hash") + " --output-file " + folder.Path("data.sig")),
            0);
  EXPECT_TRUE(OpensslVerifies(folder, "data.sig"));
  // Read back, the key has nothing to export.
  IPKIPrivateKey* pKey = nullptr;
  ASSERT_EQ(OpenPrivateKey(m_medium.dwTypeIndex, m_medium.dwDevIndex, password.c_str(), 6, nullptr, &pKey, nullptr,
                           nullptr, nullptr, nullptr),
            0u);
  BOOL bPresent = FALSE;
  BYTE id[32] = {};
  EXPECT_TRUE(ThePKIFormats()->GetECDSAKeyInfo(pKey, &bPresent, id));
  ExpectNoExport(pKey, id);
  ReleasePrivateKey(pKey);
}

// On the protected medium the keys on M257 and M431 are made inside: the
// container names them by their key data only, the requests are signed
// there and verify, and the key read back signs through the provider on
// the device with what its request's public key verifies.
TEST_P(KeyGenerationMedia, NationalKeysOnTheProtectedMediumStayInsideAndSignThere) {
  if (std::string(m_pMedium->Type()) != KM_TYPE_PROTECTED) return;
  const std::string password = m_pMedium->Password();
  SPKIFormats* f = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  struct Row {
    DWORD signatureKind, agreementKind;
  };
  for (const Row& row : {Row{2, 2}, Row{4, 0}}) {
    SCOPED_TRACE(row.signatureKind);
    Blob info = {0, nullptr}, sign = {0, nullptr}, kep = {0, nullptr};
    char signName[OV_REQUEST_FILE_NAME_SIZE] = "";
    PrivateKeyGeneration g;
    g.dwTypeIndex = m_medium.dwTypeIndex;
    g.dwDevIndex = m_medium.dwDevIndex;
    g.pszPassword = password.c_str();
    g.dwDSTUKeyType = OV_DSTU_KEY_USUAL;
    g.dwSignatureKind = row.signatureKind;
    g.dwKeyAgreementKind = row.agreementKind;
    g.pKeyInfo = &info;
    g.pSignatureRequest = &sign;
    g.pszSignatureRequestName = signName;
    g.pKeyAgreementRequest = row.agreementKind ? &kep : nullptr;
    g.bSilent = TRUE;
    g.bOverwrite = TRUE;
    ASSERT_EQ(GeneratePrivateKeyCore(g), 0u);
    const std::vector<BYTE> record(info.data, info.data + info.length);
    f->FreeBlob(&info);
    ASSERT_EQ(record.size(), (size_t)OV_KEY_INFO_SIZE_V1);
    EXPECT_EQ(GetKeyInfoWord(record.data() + 8), row.agreementKind ? 1u : 0u) << "the key-agreement key's slot";

    ovtest::TempFolder folder("ovkeygenprotected_");
    BYTE pub[128] = {};
    DWORD pubLength = sizeof pub;
    DSTU4145Parameters p;
    DSTU4145ParametersRecord r;
    for (Blob* pRequest : {&sign, &kep}) {
      if (pRequest->data == nullptr) continue;
      PKIRef<IPKICertificateRequest> decoded;
      ASSERT_TRUE(f->DecodeCertificateRequest(pRequest, decoded.out()));
      EXPECT_TRUE(f->VerifyCertificateRequestSignature(decoded.get()));
      if (pRequest == &sign) {
        BOOL bFirst = FALSE;
        ASSERT_TRUE(f->GetRequestKeyParameters(decoded.get(), &p, &r, &bFirst, nullptr, nullptr, nullptr));
        ASSERT_TRUE(f->GetRequestSubjectPublicKey(decoded.get(), pub, &pubLength));
      }
      folder.Write("national.p10", std::vector<BYTE>(pRequest->data, pRequest->data + pRequest->length));
      f->FreeBlob(pRequest);
      if (ovtest::RunQuiet("command -v openssl") == 0) {
        EXPECT_EQ(ovtest::RunQuiet("openssl asn1parse -inform DER -in " + folder.Path("national.p10")), 0);
      }
    }
    DSTU4145Parameters expected;
    DSTU4145ParametersRecord expectedRecord;
    ASSERT_TRUE(GetSignatureCurve(row.signatureKind, &expected, &expectedRecord));
    EXPECT_EQ(p.M, expected.M);

    // Read back, the key has no national value: the device signs.
    IPKIPrivateKey* pKey = nullptr;
    ASSERT_EQ(OpenPrivateKey(m_medium.dwTypeIndex, m_medium.dwDevIndex, password.c_str(), 6, nullptr, &pKey, nullptr,
                             nullptr, nullptr, nullptr),
              0u);
    BYTE d[PKI_NATIONAL_KEY_MAX];
    DWORD dLength = sizeof d;
    EXPECT_NE(pKey->GetNationalKey(d, &dLength, nullptr), 0u);
    BYTE hash[32], signature[256] = {};
    memset(hash, 0x5A, sizeof hash);
    {
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
      ASSERT_EQ(binding.SignHash(hash, &p, &r, nullptr, signature), 0u);
    }
    ReleasePrivateKey(pKey);
    EXPECT_EQ(pCSP->DSTU4145VerifySignature(hash, &p, &r, pub, signature), 0u);
    hash[0] ^= 1;
    EXPECT_NE(pCSP->DSTU4145VerifySignature(hash, &p, &r, pub, signature), 0u);
  }

  // With the owner's information the request is built again and signed on
  // the device once more.
  strcpy(m_medium.szPassword, password.c_str());
  OrvelInfo owner = {};
  owner.version = 3;
  strcpy(owner.commonName, "Protected Owner");
  strcpy(owner.country, "UA");
  strcpy(owner.DRFOCode, "1234567890");
  BYTE* rebuilt = nullptr;
  DWORD rebuiltLength = 0;
  char name[OV_REQUEST_FILE_NAME_SIZE] = "";
  ASSERT_EQ(OVGeneratePrivateKey2(&m_medium, TRUE, 1, 2, 0, nullptr, 0, 0, nullptr, 0, nullptr, &owner, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &rebuilt, &rebuiltLength, name, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  Blob request = {rebuiltLength, rebuilt};
  PKIRef<IPKICertificateRequest> decoded;
  ASSERT_TRUE(f->DecodeCertificateRequest(&request, decoded.out()));
  EXPECT_TRUE(f->VerifyCertificateRequestSignature(decoded.get()));
  ovtest::TempFolder folder("ovkeygenprotectedowner_");
  folder.Write("owner.p10", std::vector<BYTE>(rebuilt, rebuilt + rebuiltLength));
  OVFreeMemory(rebuilt);
  if (ovtest::RunQuiet("command -v openssl") == 0) {
    const std::string parsed = ovtest::Shell("openssl asn1parse -inform DER -in " + folder.Path("owner.p10"));
    EXPECT_NE(parsed.find("Protected Owner"), std::string::npos) << parsed;
    // The code goes among the subject directory attributes.
    EXPECT_NE(parsed.find("31323334353637383930"), std::string::npos) << parsed;
  }
}

// The protected medium cannot keep its current signature key while it makes
// a new one: asked to, it refuses before anything changes, and the key on it
// still signs for its request; asked without, its new key replaces it.
TEST_P(KeyGenerationMedia, TheProtectedMediumRefusesToKeepItsCurrentKeysAndLeavesThemIntact) {
  if (std::string(m_pMedium->Type()) != KM_TYPE_PROTECTED) return;
  const std::string password = m_pMedium->Password();
  SPKIFormats* f = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  Blob sign = {0, nullptr};
  PrivateKeyGeneration g;
  g.dwTypeIndex = m_medium.dwTypeIndex;
  g.dwDevIndex = m_medium.dwDevIndex;
  g.pszPassword = password.c_str();
  g.dwDSTUKeyType = OV_DSTU_KEY_USUAL;
  g.dwSignatureKind = 2;
  g.pSignatureRequest = &sign;
  g.bSilent = TRUE;
  g.bOverwrite = TRUE;
  ASSERT_EQ(GeneratePrivateKeyCore(g), 0u);
  keytest::RequestKey requested;
  ASSERT_TRUE(requested.Read(sign));
  f->FreeBlob(&sign);
  const DSTU4145Parameters& p = requested.p;
  const DSTU4145ParametersRecord& r = requested.r;

  // Read back, the key signs on the device for its request.
  auto signsForTheRequest = [&]() {
    IPKIPrivateKey* pKey = nullptr;
    if (OpenPrivateKey(m_medium.dwTypeIndex, m_medium.dwDevIndex, password.c_str(), 6, nullptr, &pKey, nullptr,
                       nullptr, nullptr, nullptr) != 0)
      return false;
    BYTE hash[32], signature[256] = {};
    memset(hash, 0x6B, sizeof hash);
    DSTU4145Parameters sp = p;
    DSTU4145ParametersRecord sr = r;
    bool bSigned = false;
    {
      AlgorithmParametersBinding binding;
      AlgorithmParametersBinding::BindCSP(&binding, pCSP, reinterpret_cast<IPKIParameterObject*>(pKey), 1, 0);
      bSigned = binding.SignHash(hash, &sp, &sr, nullptr, signature) == 0;
    }
    ReleasePrivateKey(pKey);
    DSTU4145Parameters vp = p;
    DSTU4145ParametersRecord vr = r;
    return bSigned && pCSP->DSTU4145VerifySignature(hash, &vp, &vr, requested.pub, signature) == 0;
  };
  ASSERT_TRUE(signsForTheRequest());
  // New keys for the medium, their container handed back to be written later.
  for (BOOL bKeep : {TRUE, FALSE}) {
    SCOPED_TRACE(bKeep);
    Blob container = {0, nullptr}, request = {0, nullptr};
    IPKIPrivateKey* pMade = nullptr;
    PrivateKeyGeneration renewal = g;
    renewal.pSignatureRequest = &request;
    renewal.pContainer = &container;
    renewal.ppKey = &pMade;
    renewal.bKeepCurrentKeys = bKeep;
    EXPECT_EQ(GeneratePrivateKeyCore(renewal), bKeep ? 65534u : 0u);
    EXPECT_EQ(container.data != nullptr, !bKeep);
    EXPECT_EQ(pMade != nullptr, !bKeep);
    f->FreeBlob(&container);
    f->FreeBlob(&request);
    ReleasePrivateKey(pMade);
    EXPECT_EQ(signsForTheRequest(), bKeep == TRUE) << "the current key is there only when it was kept";
  }
}

TEST_P(KeyGenerationMedia, ADeviceIsFoundByItsName) {
  DWORD index = 99;
  ASSERT_EQ(FindDeviceIndexByName(m_pMedium->Type(), m_pMedium->Device().c_str(), &index), 0u);
  EXPECT_EQ(index, m_medium.dwDevIndex);
  EXPECT_EQ(FindDeviceIndexByName(m_pMedium->Type(), "no such device", &index), 7u);
  EXPECT_EQ(FindDeviceIndexByName(nullptr, "x", &index), 2u);
}

INSTANTIATE_TEST_SUITE_P(FolderTokenAndProtected, KeyGenerationMedia, ::testing::Values(0, 1, 2));

}  // namespace
