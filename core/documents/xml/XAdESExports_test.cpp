// ov: own unit (file-local names shared with other files)
// XAdES signatures through the library's C interface over the real ovdsig,
// in a started library over the shared fixtures' store: the current
// national key's signatures read and verify back, an RSA signature made in
// two steps with openssl's value is accepted by xmlsec1 and xadesjs, key
// contexts of every kind sign what xmlsec1 accepts, and without ovdsig
// every export answers 1; and the current key of a national party signs
// at every level what verifies back, its time stamps and status from
// servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SigningFixtures.h"
#include "TempFolder.h"
#include "XadesjsPeer.h"
#include "documents/DocumentLibrariesStartup.h"
#include "cms/testing/LocalNationalServersTestSupport.h"
#include "documents/xml/XMLLibraryBinding.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "RefHolder.h"
#include "certificates/stores/FileStoreStartup.h"
#include "certificates/stores/FSCertificates.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/OutsideLibraries.h"
#include "library/Library.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/testing/SettingsTestSupport.h"

namespace {

using ovtest::FixtureContainer;
using ovtest::FixtureUser;
using ovtest::SigningFixtures;
using Bytes = std::vector<uint8_t>;

// Copies a result and frees the original, so a test holds no library memory. It suits buffers of
// the exports without a context; those of a context go back through OVCtxFreeMemory.
Bytes Take(BYTE* p, DWORD n) {
  Bytes out(p, p + n);
  OVFreeMemory(p);
  return out;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Data items as the exports take them.
struct Items {
  // The names one after another, each ended by a null character, with one more at the end of the
  // list.
  std::string names;
  std::vector<Bytes> data;
  // These point into the buffers of data, so a copied Items would still refer to the bytes of the
  // original.
  std::vector<const BYTE*> pointers;
  std::vector<ULONGLONG> lengths;

  // The item {"a.txt", "a"} gives the names a.txt followed by two null characters, one pointer and
  // the length 1. Names, pointers and lengths keep the same order, which is how the exports match
  // them.
  Items(std::initializer_list<std::pair<std::string, std::string>> items) {
    for (const auto& item : items) {
      names += item.first;
      names.push_back('\0');
      data.emplace_back(item.second.begin(), item.second.end());
    }
    names.push_back('\0');
    for (const Bytes& d : data) {
      pointers.push_back(d.data());
      lengths.push_back(d.size());
    }
  }
  // The string holds null characters inside, so its full length is not visible through this
  // pointer; the reader stops at the empty name.
  const char* Names() const { return names.c_str(); }
  const BYTE* const* Data() const { return pointers.data(); }
  const ULONGLONG* Lengths() const { return lengths.data(); }
};

// The values passed as the signature type, which OVXAdESGetType gives back. Being of type char,
// they widen to DWORD where they are used.
const char kDetached = 1, kEnveloping = 2, kEnveloped = 3;

// Starts the whole library for each test over a private copy of the fixtures' store, with the XML
// library bound, and stops it afterwards.
class XAdESExports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_pFixtures = SigningFixtures::Get(&why);
    ASSERT_NE(m_pFixtures, nullptr) << why;
    // Without the real store component there is nothing to test against, so the test is skipped
    // rather than failed.
    if (!filestoretest::UseRealFileStore())
      GTEST_SKIP() << "no real algobase";
    // The default start and stop of the XML binding are put in place before OVInitialize, which is
    // when the components are started.
    TheComponents().XMLLibraryInitialize = TheDefaultComponents().XMLLibraryInitialize;
    TheComponents().XMLLibraryFinalize = TheDefaultComponents().XMLLibraryFinalize;
    // The store is copied to the test's own folder, so the shared fixtures stay as they are for
    // other tests.
    ASSERT_TRUE(m_dir.Run("cp -r " + m_pFixtures->StoreDir() + " store"));
    ASSERT_TRUE(filestoretest::WriteSettings(m_dir.Path("store"), {"", 0, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    // Checked apart because OVInitialize succeeds without ovdsig as well; otherwise each later
    // call would fail with a less clear reason.
    ASSERT_NE(XMLLibraryScope().pXML, nullptr) << "ovdsig is not bound";
  }
  // GoogleTest calls this after a failed or skipped SetUp too, so both calls may meet a library
  // that was never started.
  void TearDown() override {
    OVResetPrivateKey();
    filestoretest::StopLibrary();
  }

  // An ASSERT in a helper leaves the helper alone, so callers wrap this in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  void ReadNationalKey() {
    ASSERT_EQ(OVReadPrivateKeyFile(m_pFixtures->Container(FixtureUser::NationalM257, FixtureContainer::Own).c_str(),
                                   SigningFixtures::Password(), nullptr),
              0u);
  }
  // On failure pOut keeps its former content, and the code goes to the test to compare.
  static DWORD Sign(DWORD dwType, DWORD dwLevel, const Items& items, Bytes* pOut) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVXAdESSignData(dwType, dwLevel, items.Names(), items.Data(), items.Lengths(), &p, &n);
    if (r == 0)
      *pOut = Take(p, n);
    return r;
  }
  // Checks the first signer, index 0. Without pInfo the export is called with a null output, which
  // it accepts.
  static DWORD Verify(const Bytes& xml, const Items& items, OrvelSignInfo* pInfo = nullptr) {
    return OVXAdESVerifyData(items.Names(), items.Data(), items.Lengths(), 0, xml.data(), xml.size(), pInfo);
  }
  // xmlsec1 over the files of the folder, the references beside them.
  ::testing::AssertionResult XmlsecAccepts(const std::vector<std::string>& files, FixtureUser authority,
                                           FixtureUser other) {
    // With set -e the loop ends at the first file that is refused. Without it the status would be
    // that of the last file, and an earlier refusal would be lost. The change of folder lets
    // detached references be found by their bare names.
    std::string cmd = "set -e; cd " + m_dir.Dir() + "; for f in";
    for (const std::string& f : files)
      cmd += " " + f;
    // The id-attr option tells xmlsec1 that Id is the identifier of SignedProperties; otherwise
    // the signature's reference to that element could not be resolved. Error output is joined in,
    // so that a failure shows it.
    cmd += "; do xmlsec1 --verify --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties --trusted-pem " +
           m_pFixtures->AuthorityPem(authority) + " --trusted-pem " + m_pFixtures->AuthorityPem(other) +
           " $f 2>&1; done";
    const ovtest::ShellResult r = ovtest::RunShell(cmd);
    if (r.status == 0)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.output;
  }

  const SigningFixtures* m_pFixtures = nullptr;
  settingstest::TempSettingsFile m_file{"xadesexports"};
  // GoogleTest destroys the fixture object after TearDown, so the folder with the store outlasts
  // the running library.
  ovtest::TempFolder m_dir{"ovxadesexports_"};
};

TEST_F(XAdESExports, TheNationalKeysSignatureReadsBack) {
  ASSERT_NO_FATAL_FAILURE(ReadNationalKey());
  const Items items = {{"contract.txt", "national contract"}};
  const Bytes certificate = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::NationalM257));
  // Both types are read through the same exports; they differ in the name of the reference and in
  // whether the data can be taken out.
  for (DWORD dwType : {kDetached, kEnveloping}) {
    SCOPED_TRACE(dwType);
    Bytes xml;
    ASSERT_EQ(Sign(dwType, 1, items, &xml), 0u);
    DWORD dw = 0;
    ASSERT_EQ(OVXAdESGetType(xml.data(), xml.size(), &dw), 0u);
    EXPECT_EQ(dw, (DWORD)dwType);
    ASSERT_EQ(OVXAdESGetSignsCount(xml.data(), xml.size(), &dw), 0u);
    EXPECT_EQ(dw, 1u);
    ASSERT_EQ(OVXAdESGetSignLevel(0, xml.data(), xml.size(), &dw), 0u);
    EXPECT_EQ(dw, 1u);
    // A detached reference names its item; an enveloping one its Object.
    char* pszNames = nullptr;
    ASSERT_EQ(OVXAdESGetSignReferences(0, xml.data(), xml.size(), &pszNames), 0u);
    const std::string name = pszNames;
    // For contract.txt, 12 characters long, index 12 is the end of the name and index 13 must be
    // the null that ends the list.
    EXPECT_EQ(pszNames[name.size() + 1], '\0') << "one name";
    OVFreeMemory(pszNames);
    // The ID of an Object is not known beforehand, so for an enveloping signature the first six
    // characters are compared, and a name that starts with them is expected to equal itself.
    EXPECT_EQ(name, dwType == kDetached ? std::string("contract.txt") : name.substr(0, 6) == "#o-id-" ? name : "");
    BYTE* p = nullptr;
    DWORD n = 0;
    // The description is left out with a null, and the encoded certificate must match the
    // fixture's file byte for byte.
    ASSERT_EQ(OVXAdESGetSignerInfo(0, xml.data(), xml.size(), nullptr, &p, &n), 0u);
    EXPECT_EQ(Take(p, n), certificate);
    OrvelCertificateInfoEx* pInfo = nullptr;
    ASSERT_EQ(OVXAdESGetSignerInfo(0, xml.data(), xml.size(), &pInfo, &p, nullptr), 0u);
    ASSERT_NE(pInfo, nullptr);
    OVFreeCertificateInfoEx(pInfo);
    OrvelTimeInfo* pTime = nullptr;
    ASSERT_EQ(OVXAdESGetSignTimeInfo(0, xml.data(), xml.size(), &pTime), 0u);
    ASSERT_NE(pTime, nullptr);
    // At level 1 the signature carries the signing time and no time stamp of either kind.
    EXPECT_EQ(pTime->isTimeAvail, 1);
    EXPECT_EQ(pTime->isTimeStamp, 0);
    EXPECT_EQ(pTime->isSignTimeStampAvail, 0);
    OVFreeTimeInfo(pTime);
    // The data is held only by an enveloping signature.
    p = nullptr;
    // The name read from the signature is used again here, so the two exports must agree on how an
    // item is called. The pointer was cleared first, so a null after a refusal shows that nothing
    // was handed out.
    const DWORD r = OVXAdESGetReference(xml.data(), xml.size(), name.c_str(), &p, &n);
    if (dwType == kEnveloping) {
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(Take(p, n), items.data[0]);
    } else {
      EXPECT_NE(r, 0u);
      EXPECT_EQ(p, nullptr);
    }
  }
}

// The exports' refusals of bad arguments and of a key that cannot sign.
TEST_F(XAdESExports, MissingArgumentsAndAMissingKeyAreRefused) {
  const Items items = {{"a.txt", "a"}};
  BYTE* p = nullptr;
  DWORD n = 0;
  // The outputs are valid here, so the code can come from the missing key alone.
  EXPECT_EQ(OVXAdESSignData(kDetached, 1, items.Names(), items.Data(), items.Lengths(), &p, &n),
            OV_ERROR_BAD_CERTIFICATE)
      << "no key read";
  ASSERT_NO_FATAL_FAILURE(ReadNationalKey());
  // The key is present now, so the null signature pointer is what gets refused.
  EXPECT_EQ(OVXAdESSignData(kDetached, 1, items.Names(), items.Data(), items.Lengths(), nullptr, &n),
            OV_ERROR_BAD_PARAMETER);
  const Bytes rsa = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA));
  const Bytes ecdsa = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::ECDSA));
  char* pszID = nullptr;
  BYTE* pTBS = nullptr;
  DWORD nTBS = 0;
  // Each row spoils one thing: the certificate, the algorithm code on either side of 1 to 4, an
  // output pointer, or the match of key kind and algorithm. The last four rows pair a valid
  // certificate with an algorithm that wants another kind of key.
  const struct {
    const Bytes* pCertificate;
    DWORD dwAlgorithm;
    bool bOutputs;
    DWORD dwExpected;
  } rows[] = {{nullptr, 2, true, OV_ERROR_BAD_PARAMETER}, {&rsa, 5, true, OV_ERROR_BAD_PARAMETER},
              {&rsa, 0, true, OV_ERROR_BAD_PARAMETER},    {&rsa, 2, false, OV_ERROR_BAD_PARAMETER},
              {&rsa, 1, true, OV_ERROR_BAD_CERTIFICATE},  {&rsa, 3, true, OV_ERROR_BAD_CERTIFICATE},
              {&ecdsa, 4, true, OV_ERROR_BAD_CERTIFICATE}, {&ecdsa, 2, true, OV_ERROR_BAD_CERTIFICATE}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dwAlgorithm);
    const BYTE* pCert = row.pCertificate != nullptr ? row.pCertificate->data() : nullptr;
    // A missing certificate is passed as null with length 0, so pointer and length agree.
    const DWORD nCert = row.pCertificate != nullptr ? row.pCertificate->size() : 0;
    // A row without outputs withholds the signature pointer alone; the other outputs stay valid.
    EXPECT_EQ(OVXAdESCreateSignerBegin(pCert, nCert, row.dwAlgorithm, kEnveloping, items.Names(), items.Data(),
                                       items.Lengths(), &pszID, &pTBS, &nTBS, row.bOutputs ? &p : nullptr, &n),
              row.dwExpected);
  }
  // An ECDSA certificate passes the check under algorithm 3.
  ASSERT_EQ(OVXAdESCreateSignerBegin(ecdsa.data(), ecdsa.size(), 3, kEnveloping, items.Names(), items.Data(),
                                     items.Lengths(), &pszID, &pTBS, &nTBS, &p, &n),
            0u);
  // This call succeeded, so its three results belong to the test.
  OVFreeMemory(pszID);
  OVFreeMemory(pTBS);
  OVFreeMemory(p);
}

// An RSA signature made in two steps, its value made by openssl over the
// data to be signed, at the basic level: xmlsec1 and xadesjs accept it, and
// so does the library.
TEST_F(XAdESExports, ATwoStepRSASignatureIsAcceptedByXmlsecAndXadesjs) {
  std::string why;
  const bool bXadesjs = ovtest::XadesjsInto(m_dir, &why);
  // On the build server a missing xadesjs is a failure, so the check cannot drop out unnoticed
  // there. Elsewhere the test goes on without it.
  if (!bXadesjs && getenv("CI") != nullptr && std::string(getenv("CI")) == "true")
    FAIL() << why;
  const Bytes certificate = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA));
  const Items items = {{"letter.txt", "two-step letter"}};
  char* pszID = nullptr;
  BYTE *pTBS = nullptr, *pPrepared = nullptr;
  DWORD nTBS = 0, nPrepared = 0;
  ASSERT_EQ(OVXAdESCreateSignerBegin(certificate.data(), certificate.size(), 2, kEnveloping, items.Names(),
                                     items.Data(), items.Lengths(), &pszID, &pTBS, &nTBS, &pPrepared, &nPrepared),
            0u);
  // Copied before the library's string is freed, since the second step needs the ID.
  const std::string id = pszID;
  OVFreeMemory(pszID);
  EXPECT_EQ(nTBS, 32u) << "a SHA-256 digest";
  m_dir.Write("tbs.bin", Take(pTBS, nTBS));
  const Bytes prepared = Take(pPrepared, nPrepared);
  // With the digest option pkeyutl takes its input as a finished SHA-256 digest and does not hash
  // it again. A command that hashes first would sign a digest of the digest, and the signature
  // would be refused.
  ASSERT_TRUE(m_dir.Run("openssl pkeyutl -sign -inkey " + m_pFixtures->PrivateKeyPem(FixtureUser::RSA) +
                        " -pkeyopt digest:sha256 -in tbs.bin -out value.bin"));
  const Bytes value = m_dir.Read("value.bin");
  BYTE* p = nullptr;
  DWORD n = 0;
  // The second step gets the ID and the prepared document exactly as the first gave them, and the
  // value from openssl.
  ASSERT_EQ(OVXAdESCreateSignerEnd(1, id.c_str(), value.data(), value.size(), prepared.data(), prepared.size(), &p,
                                   &n),
            0u);
  const Bytes xml = Take(p, n);
  m_dir.Write("two-step.xml", xml);
  // The signature is enveloping, so the folder needs no data file beside it.
  EXPECT_TRUE(XmlsecAccepts({"two-step.xml"}, FixtureUser::RSA, FixtureUser::ECDSA));
  EXPECT_EQ(Verify(xml, items), 0u);
  if (bXadesjs) {
    // Error output is joined in, so a crash of the script shows up in the comparison instead of an
    // empty string.
    const ovtest::ShellResult read = ovtest::RunShell("cd " + m_dir.Dir() + " && node read.mjs two-step.xml 2>&1");
    EXPECT_EQ(read.output, "true\n");
  } else {
    // Reached after the checks by xmlsec1 and the library have run, so the skip reports just the
    // missing xadesjs part.
    GTEST_SKIP() << why;
  }
}

// Key contexts of each kind sign under their code: xmlsec1 and the library
// accept the RSA and ECDSA signatures (detached, the data beside them), and
// the library context reads the signer of each back.
TEST_F(XAdESExports, KeyContextsSignWhatXmlsecAndTheLibraryAccept) {
  void* h = nullptr;
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  const Items items = {{"data.txt", "context data"}};
  // A detached signature does not carry its data, so xmlsec1 needs the file under the name used in
  // the reference.
  m_dir.Write("data.txt", items.data[0]);
  // A null file name marks the national keys, whose signatures are made and read back here but not
  // verified.
  const struct {
    FixtureUser user;
    ULONGLONG qwAlgorithm;
    const char* pszFile;
  } rows[] = {{FixtureUser::RSA, 2, "rsa.xml"},
              {FixtureUser::ECDSA, 3, "ecdsa.xml"},
              {FixtureUser::NationalM257, 1, nullptr},
              {FixtureUser::NationalM257, 4, nullptr}};
  std::vector<std::string> files;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(SigningFixtures::Name(row.user)) + " " + std::to_string(row.qwAlgorithm));
    void* hKey = nullptr;
    ASSERT_EQ(OVCtxReadPrivateKeyFile(h, m_pFixtures->Container(row.user, FixtureContainer::PFX).c_str(),
                                      SigningFixtures::Password(), &hKey, nullptr),
              0u);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(OVCtxXAdESSignData(hKey, row.qwAlgorithm, kDetached, 1, items.Names(), items.Data(), items.Lengths(),
                                 &p, &n),
              0u);
    // Copied by hand and not with Take, because a buffer from a context call is freed through the
    // handle that the call was given.
    const Bytes xml(p, p + n);
    OVCtxFreeMemory(hKey, p);
    if (row.pszFile != nullptr) {
      // A national signer's check asks an OCSP server: see XAdESLevels.
      EXPECT_EQ(Verify(xml, items), 0u);
      m_dir.Write(row.pszFile, xml);
      files.push_back(row.pszFile);
    }
    BYTE* pCertificate = nullptr;
    DWORD cbCertificate = 0;
    OrvelCertificateInfoEx* pInfo = nullptr;
    // The signer is read through the library context and not the key's, so the two results below
    // are freed through h.
    ASSERT_EQ(OVCtxXAdESGetSignerInfo(h, 0, xml.data(), xml.size(), &pInfo, &pCertificate, &cbCertificate), 0u);
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(Bytes(pCertificate, pCertificate + cbCertificate),
              SigningFixtures::Read(m_pFixtures->Certificate(row.user)));
    OVCtxFreeMemory(h, pCertificate);
    OVCtxFreeCertificateInfoEx(h, pInfo);
    // An unknown code, after the key check.
    p = nullptr;
    // Code 5 is one past the last in use. The pointer was cleared before the call, so it must
    // still be null after the refusal.
    EXPECT_EQ(OVCtxXAdESSignData(hKey, 5, kDetached, 1, items.Names(), items.Data(), items.Lengths(), &p, &n),
              OV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(p, nullptr);
    // The key context was opened from the library context, so it is freed first, in each round.
    OVCtxFreePrivateKey(hKey);
  }
  OVCtxFree(h);
  // Runs once after the loop, over the two files written in it. Both authorities are trusted, as
  // each file has its own.
  EXPECT_TRUE(XmlsecAccepts(files, FixtureUser::RSA, FixtureUser::ECDSA));
}

// Without ovdsig the library starts, and every XAdES export answers 1.
TEST_F(XAdESExports, WithoutOvdsigEveryExportAnswersOne) {
  ASSERT_NO_FATAL_FAILURE(ReadNationalKey());
  const Items items = {{"a.txt", "a"}};
  Bytes xml;
  // Made while ovdsig is still bound, so that the exports below get a real signature and cannot
  // fail over their input.
  ASSERT_EQ(Sign(kEnveloping, 1, items, &xml), 0u);
  const Bytes certificate = SigningFixtures::Read(m_pFixtures->Certificate(FixtureUser::RSA));
  filestoretest::StopLibrary();
  // The file name belongs to global state that other tests share, so the old value is kept to be
  // put back.
  const char* pszBound = TheOutsideLibraries().XMLLibrary.pszFileName;
  TheOutsideLibraries().XMLLibrary.pszFileName = "/nonexistent/ovdsig.dylib";
  // The store and the XML start and stop are set up again as in SetUp, since the library was
  // stopped and is started a second time here.
  ASSERT_TRUE(filestoretest::UseRealFileStore());
  TheComponents().XMLLibraryInitialize = TheDefaultComponents().XMLLibraryInitialize;
  TheComponents().XMLLibraryFinalize = TheDefaultComponents().XMLLibraryFinalize;
  const DWORD started = OVInitialize();
  // Put back before the result is checked; an ASSERT that fails first would leave the wrong name
  // to the tests that follow.
  TheOutsideLibraries().XMLLibrary.pszFileName = pszBound;
  ASSERT_EQ(started, 0u);
  // The key is read again after the restart, so that signing is refused for the missing ovdsig and
  // not for a missing key.
  ASSERT_NO_FATAL_FAILURE(ReadNationalKey());
  // A value the exports would not give by chance, so a write to it shows up at the end.
  DWORD dw = 7;
  BYTE* p = nullptr;
  DWORD n = 0;
  char* psz = nullptr;
  OrvelTimeInfo* pTime = nullptr;
  OrvelSignInfo info = {};
  void* h = nullptr;
  ASSERT_EQ(OVCtxCreate(&h), 0u);
  void* hKey = nullptr;
  ASSERT_EQ(OVCtxReadPrivateKeyFile(h, m_pFixtures->Container(FixtureUser::RSA, FixtureContainer::PFX).c_str(),
                                    SigningFixtures::Password(), &hKey, nullptr),
            0u);
  // The initialisers run from first to last, and the comparison comes after them, so one wrong
  // answer does not hide the others.
  const DWORD results[] = {
      OVXAdESGetType(xml.data(), xml.size(), &dw),
      OVXAdESGetSignsCount(xml.data(), xml.size(), &dw),
      OVXAdESGetSignLevel(0, xml.data(), xml.size(), &dw),
      OVXAdESGetSignerInfo(0, xml.data(), xml.size(), nullptr, &p, &n),
      OVXAdESGetSignTimeInfo(0, xml.data(), xml.size(), &pTime),
      OVXAdESGetSignReferences(0, xml.data(), xml.size(), &psz),
      OVXAdESGetReference(xml.data(), xml.size(), "a.txt", &p, &n),
      OVXAdESSignData(kEnveloping, 1, items.Names(), items.Data(), items.Lengths(), &p, &n),
      OVXAdESVerifyData(items.Names(), items.Data(), items.Lengths(), 0, xml.data(), xml.size(), &info),
      OVXAdESCreateSignerBegin(certificate.data(), certificate.size(), 2, kEnveloping, items.Names(), items.Data(),
                               items.Lengths(), &psz, &p, &n, &p, &n),
      OVXAdESCreateSignerEnd(1, "id", xml.data(), 1, xml.data(), xml.size(), &p, &n),
      OVCtxXAdESSignData(hKey, 2, kDetached, 1, items.Names(), items.Data(), items.Lengths(), &p, &n),
      OVCtxXAdESGetSignerInfo(h, 0, xml.data(), xml.size(), nullptr, &p, &n),
  };
  OVCtxFreePrivateKey(hKey);
  OVCtxFree(h);
  // The number printed is the position in the list above, from 0: export 7 is OVXAdESSignData.
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
    EXPECT_EQ(results[i], OV_ERROR_NOT_INITIALIZED) << "export " << i;
  // The refused calls must leave their outputs as they were: the 7, the null pointers and the
  // empty sign info.
  EXPECT_EQ(dw, 7u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(psz, nullptr);
  EXPECT_EQ(pTime, nullptr);
  EXPECT_EQ(info.isFilled, 0);
}

// The verifiers' bundle: the store's authorities (all, or the self-signed
// roots only), with the self-signed subscribers when asked; an empty store
// gives a bundle without certificates.
TEST_F(XAdESExports, TheTrustedBundleHoldsTheStoresAuthorities) {
  SPKIFormats* pFormats = ThePKIFormats();
  IFSCertificates* pStore = TheStoreCertificates();
  ASSERT_NE(pStore, nullptr);
  DWORD dwAuthorities = 0, dwRoots = 0;
  // The count and the walk below take the same last three arguments, so they cover the same set of
  // certificates.
  ASSERT_EQ(pStore->GetCount(&dwAuthorities, TRUE, 1, 0), 0u);
  FSCertificateEntry* pEntry = nullptr;
  // A result other than 0 ends the walk, the end of the list included.
  for (DWORD r = pStore->EnumFirst(&pEntry, TRUE, 1, 0); r == 0; r = pStore->EnumNext(&pEntry, TRUE, 1, 0)) {
    ov::RefHolder<IPKICertificate> certificate;
    ASSERT_EQ(pStore->GetCertificate(pEntry, certificate.out()), 0u);
    dwRoots += pFormats->IsSelfSignedCertificate(certificate.get(), FALSE) ? 1 : 0;
  }
  // Without a single authority the comparisons below could hold with 0 on both sides and prove
  // nothing.
  ASSERT_GT(dwAuthorities, 0u);
  // Builds a bundle, decodes it as signed data and counts the certificates in it, so the check
  // goes through the encoded form that verifiers receive.
  const auto CountOf = [&](IFSCertificates* pFrom, BOOL bSubscribers, BOOL bAll) -> DWORD {
    Blob bundle = {0, nullptr};
    EXPECT_EQ(BuildTrustedCertificateBundle(pFormats, pFrom, &bundle, bSubscribers, bAll), 0u);
    ov::RefHolder<IPKISignedData> sd;
    // Stays at 99 if the bundle cannot be decoded, which keeps that case apart from a bundle that
    // is really empty.
    DWORD n = 99;
    EXPECT_TRUE(pFormats->DecodeSignedData(&bundle, sd.out()));
    // EXPECT_TRUE lets the function go on after a failed decoding, so the pointer is tested before
    // it is used.
    if (sd) {
      EXPECT_EQ(sd->GetCertificateCount(&n), 0u);
    }
    pFormats->FreeBlob(&bundle);
    return n;
  };
  EXPECT_EQ(CountOf(pStore, FALSE, TRUE), dwAuthorities);
  EXPECT_EQ(CountOf(pStore, FALSE, FALSE), dwRoots);
  // A lower bound, as the number of self-signed subscribers in the store is not counted here.
  // Asking for subscribers brings in every authority even though bAll is FALSE.
  EXPECT_GE(CountOf(pStore, TRUE, FALSE), dwAuthorities) << "every authority, and self-signed subscribers";
  EXPECT_EQ(CountOf(nullptr, FALSE, TRUE), 0u);
}

// A second start of the binding only counts; the last stop unbinds it.
TEST_F(XAdESExports, ASecondStartOnlyCountsAndTheLastStopUnbinds) {
  IXML* pXML = XMLLibraryScope().pXML;
  // Taken while the binding from SetUp is in force, so the second start must leave both the load
  // count and the pointer as they are.
  const DWORD loads = TheOutsideLibraries().XMLLibrary.dwLoadCount;
  ASSERT_EQ(XMLLibraryInitialize(), 0u);
  EXPECT_EQ(TheOutsideLibraries().XMLLibrary.dwLoadCount, loads);
  EXPECT_EQ(XMLLibraryScope().pXML, pXML);
  // Undoes the second start alone; the one made by OVInitialize still holds the binding.
  XMLLibraryFinalize();
  EXPECT_EQ(XMLLibraryScope().pXML, pXML) << "still bound";
  // Stops the library and with it the first start of the binding, so the module is let go.
  filestoretest::StopLibrary();
  EXPECT_EQ(XMLLibraryScope().pXML, nullptr);
  EXPECT_EQ(TheOutsideLibraries().XMLLibrary.hModule, nullptr);
  // A stop with no start left must change nothing; a count that went below zero would upset the
  // next start.
  XMLLibraryFinalize();
  EXPECT_EQ(XMLLibraryScope().pXML, nullptr);
}

}  // namespace

namespace {

// The current key a national party of an authority whose time-stamp and
// OCSP servers answer on 127.0.0.1: every level signs and verifies back.
class XAdESLevels : public cmstest::NationalServicesTest {
 protected:
  void SetUp() override {
    NationalServicesTest::SetUp();
    // The base class may have skipped or failed, and its return does not end this function, so the
    // state is asked for here.
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(XMLLibraryInitialize(), 0u);
    // Set once the binding has started, so that TearDown undoes the start and the key environment
    // only if they took place.
    m_bXML = true;
    m_saved = TheSigningKeyEnvironment();
    // The current key now comes from the test party instead of a key file. The other two functions
    // answer with fixed values, 0 and FALSE.
    TheSigningKeyEnvironment() = {cmstest::CurrentTestKey, [](const HeldKey&) { return DWORD(0); },
                                  [] { return BOOL(FALSE); }};
    // Points into the base class's own test authority, so it must be cleared before the base is
    // torn down.
    cmstest::CurrentTestParty() = &m_pki.Signer();
  }
  void TearDown() override {
    // The reverse of SetUp: the party first, then the key environment and the binding, and the
    // base class last.
    cmstest::CurrentTestParty() = nullptr;
    if (m_bXML) {
      TheSigningKeyEnvironment() = m_saved;
      XMLLibraryFinalize();
    }
    NationalServicesTest::TearDown();
  }
  static DWORD Sign(DWORD dwLevel, const Items& items, Bytes* pOut) {
    BYTE* p = nullptr;
    DWORD n = 0;
    const DWORD r = OVXAdESSignData(kDetached, dwLevel, items.Names(), items.Data(), items.Lengths(), &p, &n);
    if (r == 0)
      *pOut = Take(p, n);
    return r;
  }
  static DWORD Verify(const Bytes& xml, const Items& items, OrvelSignInfo* pInfo = nullptr) {
    return OVXAdESVerifyData(items.Names(), items.Data(), items.Lengths(), 0, xml.data(), xml.size(), pInfo);
  }

  bool m_bXML = false;
  // Holds a valid copy from construction on; SetUp takes it again just before the environment is
  // replaced.
  SigningKeyEnvironment m_saved = TheSigningKeyEnvironment();
};

TEST_F(XAdESLevels, TheCurrentKeysSignatureVerifiesBackAtEachLevel) {
  const Items items = {{"contract.txt", "national contract"}};
  // Level 1 is the signature without time stamps; the higher ones need the local servers to
  // answer.
  for (DWORD dwLevel : {1u, 4u, 16u, 32u}) {
    SCOPED_TRACE(dwLevel);
    Bytes xml;
    ASSERT_EQ(Sign(dwLevel, items, &xml), 0u);
    OrvelSignInfo info = {};
    ASSERT_EQ(Verify(xml, items, &info), 0u);
    EXPECT_EQ(info.isFilled, 1);
    EXPECT_EQ(info.isTimeAvail, 1);
    // Above level 1 the time reported by the check comes from a time stamp, so level 4 expects 1
    // here and level 1 expects 0.
    EXPECT_EQ(info.isTimeStamp, dwLevel > 1 ? 1 : 0);
    // The structure itself is the test's own variable; the call frees what the export put into it.
    OVFreeSignInfo(&info);
    DWORD dwRead = 0;
    ASSERT_EQ(OVXAdESGetSignLevel(0, xml.data(), xml.size(), &dwRead), 0u);
    EXPECT_EQ(dwRead, dwLevel);
    OrvelTimeInfo* pTime = nullptr;
    ASSERT_EQ(OVXAdESGetSignTimeInfo(0, xml.data(), xml.size(), &pTime), 0u);
    EXPECT_EQ(pTime->isTimeAvail, 1);
    EXPECT_EQ(pTime->isTimeStamp, 0) << "no signer time stamp in XAdES";
    // The stamp is reported in another field than in the sign info: at level 4
    // isSignTimeStampAvail is 1 while isTimeStamp stays 0.
    EXPECT_EQ(pTime->isSignTimeStampAvail, dwLevel > 1 ? 1 : 0);
    OVFreeTimeInfo(pTime);
  }
}

TEST_F(XAdESLevels, AChangedOrMissingItemOrAChangedSignedPropertyDoesNotVerify) {
  const Items items = {{"contract.txt", "national contract"}};
  Bytes xml;
  ASSERT_EQ(Sign(1, items, &xml), 0u);
  OrvelSignInfo info = {};
  // Set beforehand, so that the 0 after the failed check shows the export cleared it.
  info.isFilled = 1;
  // One letter differs in case, which is enough to change the digest of the item.
  EXPECT_EQ(Verify(xml, {{"contract.txt", "national contracT"}}, &info), OV_ERROR_BAD_SIGNATURE);
  EXPECT_EQ(info.isFilled, 0) << "cleared on failure";
  // The signature is detached, so without the item there is nothing to compare its digest with.
  // Any failure code will do here.
  EXPECT_NE(OVXAdESVerifyData(nullptr, nullptr, nullptr, 0, xml.data(), xml.size(), nullptr), 0u);
  const std::string text = Text(xml);
  const size_t at = text.find("<xades:SigningTime>");
  ASSERT_NE(at, std::string::npos);
  Bytes changed = xml;
  // The tag is 19 characters long, so this is the second digit of the year. A 1 becomes 2 and
  // another digit becomes 1, so the byte is sure to change while the XML stays well formed.
  changed[at + 20] = changed[at + 20] == '1' ? '2' : '1';
  EXPECT_EQ(Verify(changed, items), OV_ERROR_BAD_SIGNATURE);
}

}  // namespace
