// ov: own unit (file-local names shared with other files)
// The RSA and ECDSA builders and their signing exports, and the signer
// cores (empty signatures, signers of each key kind, the two halves of a
// signer signed outside the library), in a started library whose file store
// trusts an openssl authority and the national test authority; openssl
// verifies what is made here.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "OpenSSLFolder.h"
#include "TempFolder.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/Signers.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SigningTestSupport.h"
#include "cms/verification/SignedDataInspection.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;
using cmstest::Party;
using cmstest::Take;

Bytes TakeMemory(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

int s_nLogEntries = 0;
void CountEntry(const char*, int, const char*) {
  ++s_nLogEntries;
}

// The openssl parties, issued by one authority with key identifiers: "rsa"
// and "ec" sign; "rsaenc" is an RSA certificate for key encipherment only.
const char kRoadsScript[] = R"(set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/C=UA/CN=Roads CA' \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -addext subjectKeyIdentifier=hash
openssl x509 -in ca.pem -outform DER -out ca.der
for n in rsa ec rsaenc; do
  K="-newkey rsa:2048"; [ $n = ec ] && K="-newkey ec -pkeyopt ec_paramgen_curve:P-256"
  U="digitalSignature,nonRepudiation"; [ $n = rsaenc ] && U="keyEncipherment"
  openssl req $K -nodes -keyout $n.key -out $n.csr -subj "/C=UA/CN=Roads $n"
  printf "keyUsage=critical,$U\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n" > $n.ext
  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile $n.ext -out $n.pem
  openssl x509 -in $n.pem -outform DER -out $n.der
  openssl pkcs8 -topk8 -nocrypt -in $n.key -outform DER -out $n.p8
done
# An authority whose name runs to some 1,500 characters, and its signer.
LONG="/C=UA"; for i in $(seq 1 24); do LONG="$LONG/OU=Long Name Unit $i of an authority that names itself at length"; done
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout long.key -out long.pem -days 30 \
  -subj "$LONG/CN=Long CA" -addext basicConstraints=critical,CA:TRUE
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout longleaf.key -out longleaf.csr -subj "/CN=Leaf"
openssl x509 -req -in longleaf.csr -CA long.pem -CAkey long.key -CAcreateserial -days 30 -out longleaf.pem \
  -extfile <(printf "keyUsage=critical,digitalSignature\n")
echo long > data.bin
openssl cms -sign -binary -md sha256 -in data.bin -signer longleaf.pem -inkey longleaf.key -outform DER -out long.p7s
)";

bool MakeRoads(const ovtest::OpenSSLFolder& dir) {
  return ovtest::MakeOncePerBuildTree(dir, "roads-2", [](const ovtest::OpenSSLFolder& made) {
    made.Write("make.sh", Bytes(kRoadsScript, kRoadsScript + sizeof kRoadsScript - 1));
    return made.Run("bash make.sh > make.log 2>&1");
  });
}

class SignerRoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDir = new ovtest::OpenSSLFolder("ovroads_");
    if (!MakeRoads(*s_pDir)) {
      delete s_pDir;
      s_pDir = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_pDir;
    s_pDir = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_pDir, nullptr) << "openssl made no parties";
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(Save(s_pDir->Read("ca.der")));
    for (const char* name : {"rsa", "ec", "rsaenc"})
      ASSERT_TRUE(Load(name, m_parties[name]));
    ASSERT_TRUE(m_pki.Make("M257_PB"));
    ASSERT_TRUE(Save(m_pki.Authority().der));
    m_saved = TheSigningKeyEnvironment();
    TheSigningKeyEnvironment() = {cmstest::CurrentTestKey, [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
    s_pDir->Write("data.bin", m_data);
  }
  void TearDown() override {
    cmstest::CurrentTestParty() = nullptr;
    TheSigningKeyEnvironment() = m_saved;
    for (auto& party : m_parties) {
      party.second.cert.Reset();
      party.second.key.Reset();
    }
    m_pki.Clear();
    filestoretest::StopLibrary();
  }

  static bool Save(const Bytes& der) {
    Blob b = AsBlob(der);
    return TheStoreCertificates()->SaveCertificate(&b, nullptr) == 0;
  }
  static bool Load(const std::string& name, Party& party) {
    party.der = s_pDir->Read(name + ".der");
    party.cert = ov::RefHolder<IPKICertificate>(cmstest::DecodedCertificate(party.der));
    Bytes p8 = s_pDir->Read(name + ".p8");
    Blob kb = AsBlob(p8);
    return party.cert &&
           ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                              party.key.outVoid()) == 0 &&
           party.key->LoadPrivateKeyInfo(&kb) == 0;
  }
  // openssl's verdict on a DER signature over data.bin.
  static bool OpenSSLVerifies(const Bytes& sign, bool detached) {
    s_pDir->Write("check.der", sign);
    return s_pDir->Run("openssl cms -verify -binary -inform DER -in check.der " +
                       std::string(detached ? "-content data.bin " : "") +
                       "-CAfile ca.pem -purpose any -out verified.bin") &&
           s_pDir->Read("verified.bin") == s_pDir->Read("data.bin");
  }
  static DWORD SignerCount(const Bytes& sign, DWORD dwForm = 0) {
    Blob b = AsBlob(sign);
    DWORD count = 99;
    return ThePKIFormats()->DecodeSignedDataAny(dwForm, &b, nullptr, nullptr, &count) ? count : 99;
  }
  Bytes Sha256() {
    s_pDir->Run("openssl dgst -sha256 -binary data.bin > sha256.bin");
    return s_pDir->Read("sha256.bin");
  }

  static ovtest::OpenSSLFolder* s_pDir;
  settingstest::TempSettingsFile m_settings{"roads"};
  ovtest::TempFolder m_store{"roadsstore_"};
  std::map<std::string, Party> m_parties;
  cmstest::NationalPki m_pki;
  SigningKeyEnvironment m_saved = {};
  const Bytes m_data = {'r', 'o', 'a', 'd', 's', ' ', 0, 1, 2};
};
ovtest::OpenSSLFolder* SignerRoads::s_pDir = nullptr;

// The key usage the national road asks of its certificate holds on the RSA
// and ECDSA roads too.
TEST_F(SignerRoads, ACertificateThatMayNotSignDoesNotSignOnTheRSARoad) {
  BYTE* p = nullptr;
  DWORD n = 0;
  const Bytes hash(32, 3);
  s_pDir->Write("in.bin", m_data);
  const std::string in = s_pDir->Path("in.bin"), out = s_pDir->Path("out.p7s");
  cmstest::CurrentTestParty() = &m_parties["rsaenc"];
  EXPECT_EQ(OVSignDataRSA(m_data.data(), m_data.size(), 1, 1, nullptr, &p, &n), 50u);
  EXPECT_EQ(OVSignHashRSA(nullptr, hash.data(), hash.size(), nullptr, &p, &n), 50u);
  EXPECT_EQ(OVSignFileRSA(in.c_str(), out.c_str(), 1), 50u);
  EXPECT_EQ(OVSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 50u);
  // Past the frame the adapter refuses it too, later and without the frame's report.
  Blob data = AsBlob(m_data), refused = {0, nullptr};
  Party& enc = m_parties["rsaenc"];
  EXPECT_EQ(SignDataRSAWithKey(enc.key.get(), enc.cert.get(), &data, TRUE, &refused, TRUE, TRUE), 33u);
  cmstest::CurrentTestParty() = &m_parties["rsa"];
  ASSERT_EQ(OVSignDataRSA(m_data.data(), m_data.size(), 1, 1, nullptr, &p, &n), 0u);
  EXPECT_TRUE(OpenSSLVerifies(TakeMemory(p, n), true));
  ASSERT_EQ(OVSignHashRSA(nullptr, hash.data(), hash.size(), nullptr, &p, &n), 0u);
  OVFreeMemory(p);
  // The ECDSA road with an RSA key has no certificate of its kind.
  EXPECT_EQ(OVSignDataECDSA(m_data.data(), m_data.size(), 1, 1, nullptr, &p, &n), 33u);
}

TEST_F(SignerRoads, BuilderOptionsOnBothRoads) {
  struct Road {
    const char* party;
    decltype(&BuildSignedDataRSA) build;
    decltype(&IsSignedDataSignedByRSACertificate) isSignedBy;
    const char* other;
    decltype(&BuildSignedDataRSA) buildOther;
  };
  const Bytes sha256 = Sha256();
  for (const Road& road :
       {Road{"rsa", BuildSignedDataRSA, IsSignedDataSignedByRSACertificate, "ec", BuildSignedDataECDSA},
        Road{"ec", BuildSignedDataECDSA, IsSignedDataSignedByECDSACertificate, "rsa", BuildSignedDataRSA}}) {
    SCOPED_TRACE(road.party);
    Party& s = m_parties[road.party];
    Party& o = m_parties[road.other];
    Blob data = AsBlob(m_data);
    auto build = [&](decltype(&BuildSignedDataRSA) f, Party& who, ULONGLONG flags, const Bytes* pExisting,
                     Bytes* pOut) {
      Blob existing = pExisting ? AsBlob(*pExisting) : Blob{0, nullptr};
      Blob out = {0, nullptr};
      const bool bData = (flags & SIGNED_DATA_DATA_MODE) != 0;
      DWORD r = f(who.key.get(), who.cert.get(), bData ? &data : nullptr, 256, bData ? nullptr : sha256.data(),
                  pExisting ? &existing : nullptr, &out, flags | SIGNED_DATA_NO_CONTENT_TIME_STAMP);
      Bytes taken = Take(out);
      if (pOut)
        *pOut = taken;
      EXPECT_TRUE(r == 0 || taken.empty());
      return r;
    };
    const ULONGLONG kData = SIGNED_DATA_DATA_MODE, kCert = SIGNED_DATA_ADD_CERTIFICATE;
    Bytes bare, hashed, first, both, again;
    EXPECT_EQ(build(road.build, s, kData | SIGNED_DATA_BARE | SIGNED_DATA_DETACHED, nullptr, nullptr), 2u);
    // Bare, the data inside: a SignedData without its ContentInfo.
    ASSERT_EQ(build(road.build, s, kData | SIGNED_DATA_BARE | kCert, nullptr, &bare), 0u);
    EXPECT_EQ(SignerCount(bare, 1), 1u);
    EXPECT_EQ(SignerCount(bare, 0), 99u);
    // Hash mode: detached and wrapped whatever the options say.
    ASSERT_EQ(build(road.build, s, SIGNED_DATA_BARE | kCert, nullptr, &hashed), 0u);
    EXPECT_TRUE(OpenSSLVerifies(hashed, true));
    // Appending: the other road's signer joins; the same certificate twice does not.
    ASSERT_EQ(build(road.build, s, kData | SIGNED_DATA_DETACHED | kCert, nullptr, &first), 0u);
    ASSERT_EQ(build(road.buildOther, o, kData | SIGNED_DATA_DETACHED | SIGNED_DATA_APPEND | kCert, &first, &both),
              0u);
    EXPECT_EQ(SignerCount(both), 2u);
    EXPECT_TRUE(OpenSSLVerifies(both, true));
    EXPECT_EQ(build(road.build, s, SIGNED_DATA_APPEND | kCert, &both, &again), 33u);
    ASSERT_EQ(build(road.buildOther, o, SIGNED_DATA_APPEND | kCert, &first, &again), 0u);
    EXPECT_TRUE(OpenSSLVerifies(again, true));
    // Appending to a bare SignedData keeps it bare.
    ASSERT_EQ(build(road.buildOther, o, kData | SIGNED_DATA_BARE | SIGNED_DATA_APPEND, &bare, &again), 0u);
    EXPECT_EQ(SignerCount(again, 1), 2u);

    BOOL bSigned = 2;
    Blob b = AsBlob(both);
    EXPECT_EQ(road.isSignedBy(&b, s.cert.get(), &bSigned, nullptr), 0u);
    EXPECT_TRUE(bSigned);
    b = AsBlob(hashed);
    ov::RefHolder<IPKISignedData> decoded;
    ASSERT_TRUE(ThePKIFormats()->DecodeSignedDataAny(0, &b, decoded.out(), nullptr, nullptr));
    ASSERT_EQ(road.isSignedBy(nullptr, s.cert.get(), &bSigned, decoded.get()), 0u);
    EXPECT_TRUE(bSigned);
    Bytes other;
    ASSERT_EQ(build(road.buildOther, o, kData, nullptr, &other), 0u);
    b = AsBlob(other);
    ASSERT_EQ(road.isSignedBy(&b, s.cert.get(), &bSigned, nullptr), 0u);
    EXPECT_FALSE(bSigned);
    EXPECT_EQ(road.isSignedBy(&b, m_pki.Signer().cert.get(), &bSigned, nullptr), 33u);
  }
}

TEST_F(SignerRoads, OneEventsLogRecordPerWrapperCall) {
  {
    SettingsLock lock;
    TheSettingsCaches().Log.bSystem = 1;
    TheSettingsCaches().Log.bOnlyErrors = 0;
  }
  SetSystemLogWriter(CountEntry);
  Party& s = m_parties["ec"];
  Blob data = AsBlob(m_data);
  Blob out = {0, nullptr};
  s_nLogEntries = 0;
  EXPECT_EQ(MakeSignedDataECDSA(FALSE, s.key.get(), s.cert.get(), &data, &out, TRUE, TRUE, TRUE), 0u);
  EXPECT_EQ(s_nLogEntries, 1);
  Take(out);
  s_nLogEntries = 0;
  EXPECT_EQ(MakeSignedDataECDSA(TRUE, s.key.get(), s.cert.get(), &data, &out, TRUE, TRUE, TRUE), 2u);
  EXPECT_EQ(s_nLogEntries, 1);
  SetSystemLogWriter(nullptr);
  SettingsLock lock;
  TheSettingsCaches().Log.bSystem = 0;
}

// Signers of each key kind over a hash, appended to empty signatures of the
// kind: openssl accepts the RSA and ECDSA ones.
TEST_F(SignerRoads, InternationalSignersAppendToEmptySignatures) {
  const Bytes sha256 = Sha256();
  struct Row {
    const char* party;
    decltype(&CreateSignerRSA) create;
    decltype(&CreateEmptySignedDataRSA) empty;
    decltype(&AppendSignerToSignedDataRSA) append;
  };
  for (const Row& row : {Row{"rsa", CreateSignerRSA, CreateEmptySignedDataRSA, AppendSignerToSignedDataRSA},
                         Row{"ec", CreateSignerECDSA, CreateEmptySignedDataECDSA, AppendSignerToSignedDataECDSA}}) {
    SCOPED_TRACE(row.party);
    Party& s = m_parties[row.party];
    Blob signer = {0, nullptr}, empty = {0, nullptr}, out = {0, nullptr};
    ASSERT_EQ(row.create(s.key.get(), s.cert.get(), 256, sha256.data(), &signer, TRUE, TRUE, 0, FALSE), 0u);
    Blob data = AsBlob(m_data);
    ASSERT_EQ(row.empty(&data, s.cert.get(), TRUE, &empty), 0u);
    EXPECT_EQ(SignerCount(Take(empty)), 0u);
    ASSERT_EQ(row.empty(nullptr, s.cert.get(), FALSE, &empty), 0u);
    ASSERT_EQ(row.append(&empty, &signer, s.cert.get(), &out), 0u);
    Take(empty);
    Take(signer);
    EXPECT_TRUE(OpenSSLVerifies(Take(out), true));
  }
  Blob signer = {0, nullptr};
  EXPECT_EQ(CreateSignerRSA(m_parties["ec"].key.get(), m_pki.Signer().cert.get(), 256, sha256.data(), &signer, TRUE,
                            TRUE, 0, FALSE),
            33u);
  Blob empty = {0, nullptr};
  ASSERT_EQ(CreateEmptySignedDataEx(nullptr, TRUE, &empty), 0u);
  EXPECT_EQ(SignerCount(Take(empty)), 0u);
}

// The signature value of a two-half signer, made here as a key outside the
// library would make it: signed over the begin step's attributes, taken out.
Bytes SignOutside(const Blob& unsignedSigner, Party& party, bool bNational) {
  ov::RefHolder<IPKISignerInfo> signer;
  if (!ThePKIFormats()->DecodeSignerInfo(&unsignedSigner, signer.out()))
    return Bytes();
  const BOOL bSigned = bNational ? ThePKIFormats()->SignSigner(signer.get(), party.key.get(), nullptr, TRUE)
                                 : ThePKIFormats()->SignSignerECDSA(signer.get(), party.key.get(), nullptr, TRUE);
  DWORD n = 0;
  if (!bSigned || signer->GetSignature(nullptr, &n) != 0)
    return Bytes();
  Bytes value(n);
  signer->GetSignature(value.data(), &n);
  // The national value is kept as an OCTET STRING of r || s.
  if (bNational && value.size() > 2 && value[0] == 0x04 && value[1] == value.size() - 2)
    value.erase(value.begin(), value.begin() + 2);
  return value;
}

// Both halves for the national and the ECDSA key: the end step takes only
// the key's own signature over the attributes, and only with the signer's
// certificate in the store.
TEST_F(SignerRoads, TwoHalvesTakeOnlyTheKeysOwnSignature) {
  struct Row {
    Party* party;
    ULONGLONG qwHashKind;
    DWORD dwHashSize;
    bool bNational;
  };
  const Bytes sha256 = Sha256();
  for (const Row& row : {Row{&m_pki.Signer(), HASH_KIND_GOST34311, 0, true},
                         Row{&m_parties["ec"], HASH_KIND_SHA, 256, false}}) {
    SCOPED_TRACE(row.bNational ? "national" : "ECDSA");
    Party& s = *row.party;
    bool bSaved = false;
    for (BOOL bNoSigningTime : {FALSE, TRUE}) {
      Blob unsignedSigner = {0, nullptr};
      BYTE attributes[64] = {};
      DWORD dwAttributes = 0;
      ASSERT_EQ(CreateSignerBegin(s.cert.get(), row.qwHashKind, row.dwHashSize, sha256.data(), bNoSigningTime, TRUE,
                                  &unsignedSigner, attributes, &dwAttributes),
                0u);
      EXPECT_EQ(dwAttributes, 32u);
      Bytes value = SignOutside(unsignedSigner, s, row.bNational);
      ASSERT_FALSE(value.empty());
      Blob v = AsBlob(value), out = {0, nullptr};
      // Not in the store yet: the value cannot be checked, so it is not taken.
      if (!bSaved) {
        EXPECT_EQ(CreateSignerEnd(&unsignedSigner, &v, &out), 51u);
        ASSERT_TRUE(Save(s.der));
        bSaved = true;
      }
      Bytes wrong = value;
      wrong[wrong.size() / 2] ^= 0x21;
      Blob w = AsBlob(wrong);
      EXPECT_EQ(CreateSignerEnd(&unsignedSigner, &w, &out), 35u);
      ASSERT_EQ(CreateSignerEnd(&unsignedSigner, &v, &out), 0u);
      Take(unsignedSigner);

      // In a signature of its own: the signer verifies over the hash, and
      // its times are as asked.
      Blob empty = {0, nullptr}, assembled = {0, nullptr};
      ASSERT_EQ(CreateEmptySignedData(nullptr, TRUE, &empty), 0u);
      ASSERT_EQ(AppendSignerToSignedData(&empty, &out, s.cert.get(), &assembled), 0u);
      Take(empty);
      Take(out);
      const Bytes sign = Take(assembled);
      EXPECT_EQ(OVVerifyHash(nullptr, sha256.data(), sha256.size(), nullptr, sign.data(), sign.size(), nullptr), 0u);
      if (!row.bNational) {
        EXPECT_TRUE(OpenSSLVerifies(sign, true));
      }
      OrvelTimeInfo* pTime = nullptr;
      ASSERT_EQ(OVGetSignTimeInfo(0, nullptr, sign.data(), sign.size(), &pTime), 0u);
      EXPECT_EQ(pTime->version, 2u);
      EXPECT_EQ(pTime->isTimeAvail, bNoSigningTime ? 0 : 1);
      EXPECT_EQ(pTime->isTimeStamp, 0);
      EXPECT_EQ(pTime->isSignTimeStampAvail, 0);
      if (bNoSigningTime) {
        EXPECT_EQ(pTime->time.wYear, 0);
        EXPECT_EQ(pTime->time.wDay, 0);
      }
      OVFreeTimeInfo(pTime);
      DWORD signs = 9;
      ASSERT_EQ(OVGetSignsCount(nullptr, sign.data(), sign.size(), &signs), 0u);
      EXPECT_EQ(signs, 1u);
    }
  }
  // A signer of a key kind the end step does not take.
  Blob signer = {0, nullptr};
  const Bytes sha256Hash = Sha256();
  ASSERT_EQ(CreateSignerRSA(m_parties["rsa"].key.get(), m_parties["rsa"].cert.get(), 256, sha256Hash.data(), &signer,
                            TRUE, TRUE, 0, FALSE),
            0u);
  const Bytes value(256, 1);
  Blob v = AsBlob(value), out = {0, nullptr};
  EXPECT_EQ(CreateSignerEnd(&signer, &v, &out), 2u);
  Take(signer);
}

// A signer whose issuer's name is longer than most: read whole, never past
// the buffers it is read into.
TEST_F(SignerRoads, ALongIssuerNameIsReadWhole) {
  const Bytes sign = s_pDir->Read("long.p7s");
  ASSERT_FALSE(sign.empty());
  OrvelTimeInfo* pTime = nullptr;
  ASSERT_EQ(OVGetSignTimeInfo(0, nullptr, sign.data(), sign.size(), &pTime), 0u);
  EXPECT_EQ(pTime->isTimeAvail, 1);
  OVFreeTimeInfo(pTime);
  // The certificate is looked for by the signer's issuer text: a search
  // that may come back empty, but reads the text within bounds.
  OrvelCertificateInfoEx* pInfo = nullptr;
  if (OVGetSignerInfo(0, nullptr, sign.data(), sign.size(), &pInfo, nullptr, nullptr) == 0)
    OVFreeCertificateInfoEx(pInfo);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVRemoveSign(0, nullptr, sign.data(), sign.size(), nullptr, &p, &n), 0u);
  const Bytes rest = TakeMemory(p, n);
  DWORD signs = 9;
  ASSERT_EQ(OVGetSignsCount(nullptr, rest.data(), rest.size(), &signs), 0u);
  EXPECT_EQ(signs, 0u);
}

}  // namespace
