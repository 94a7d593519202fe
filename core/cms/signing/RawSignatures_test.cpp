// ov: own unit (file-local names shared with other files)
// Raw and NBU signatures with a national current key in a started library
// whose file store trusts the key's authority: what is signed verifies with
// the store's or the given certificate, the formats' sizes and refusals give
// their codes, a header's claimed time does not move the certificate check,
// and a signer is named by its key, not by four bytes of a serial number.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "CMPTestServer.h"
#include "certificates/cmp/CMPCertificateDownload.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "settings/SettingsStartup.h"
#include "cms/CryptoServices.h"
#include "cms/signing/NBUSignatures.h"
#include "cms/signing/RawSignatures.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/testing/SigningTestSupport.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;
using cmstest::CurrentTestKey;
// These tests drive the exported raw and NBU signature calls through a really started library
// rather than calling the signing functions directly. A fixture's Start writes settings, starts
// the library, makes an authority with a signer, saves their certificates in the file store and
// swaps in a signing environment that hands out the test key. The current signer is the shared
// slot below: a fixture points it at another party to change who signs, and a null slot makes
// signing fail with 50. Tests then alter bytes of the finished signature and check which error
// code comes first. TearDown undoes the steps before the library stops.
cmstest::Party*& s_pSigner = cmstest::CurrentTestParty();

// Six characters and the terminating zero: the CMP test compares all 7 bytes with the start of the
// request.
const char kNBUCode[] = "300001";

// A started library on a curve, the authority (and, when asked, the signer)
// in its store, the signer as the current key.
class NationalKeyTest : public ::testing::Test {
 protected:
  // The order matters: the settings are on disk before OVInitialize, and Save needs the started
  // library's store. A skip or a failed assertion returns from Start alone, so a SetUp that goes
  // on afterwards has to ask IsSkipped() and HasFatalFailure() itself.
  void Start(const char* curve, bool bCheckCRLs, bool bStoreSigner, bool bNetwork = false) {
    if (!filestoretest::UseRealFileStore(bNetwork))
      GTEST_SKIP() << "no real algobase";
    // Of these values just the second varies, 1 or 0 from bCheckCRLs; the revocation fixture is
    // the one that turns it on.
    ASSERT_TRUE(filestoretest::WriteSettings(m_store.Dir(), {"", bCheckCRLs ? 1u : 0u, 0, 0, 0, 0, 0, 3600}));
    ASSERT_EQ(OVInitialize(), 0u);
    ASSERT_TRUE(m_pki.Make(curve));
    Save(m_pki.Authority().der);
    if (bStoreSigner)
      Save(m_pki.Signer().der);
    // The copy has to be taken before the swap on the next line, since TearDown puts it back from
    // here.
    m_saved = TheSigningKeyEnvironment();
    // The first hook hands out the key of the party in s_pSigner, the second answers 0 for
    // whatever key it is given, and the third answers FALSE.
    TheSigningKeyEnvironment() = {CurrentTestKey, [](const HeldKey&) { return DWORD(0); }, [] { return BOOL(FALSE); }};
    s_pSigner = &m_pki.Signer();
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so each step has to cope with a
  // Start that stopped half way. The keys and certificates of m_pki are released before the
  // library stops.
  void TearDown() override {
    s_pSigner = nullptr;
    // m_saved stays zeroed until Start has swapped the environment, so a null hook here means
    // there is nothing to put back.
    if (m_saved.HoldCurrentKey != nullptr)
      TheSigningKeyEnvironment() = m_saved;
    m_pki.Clear();
    filestoretest::StopLibrary();
  }
  // A failed assertion leaves just this helper; the caller runs on with the failure recorded.
  void Save(const Bytes& der) {
    Blob b = AsBlob(der);
    ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&b, nullptr), 0u);
  }
  // Copies the library's output and gives the buffer back with OVFreeMemory, so p must come from a
  // library call and must not be used afterwards.
  static Bytes Take(BYTE* p, DWORD n) {
    Bytes b(p, p + n);
    OVFreeMemory(p);
    return b;
  }
  // Returns the serial number as the 20-byte record the formats adapter writes. A raw signature's
  // header carries its last four bytes, at offsets 16 to 19.
  static Bytes SerialRecord(const cmstest::Party& party) {
    char issuer[1024] = {};
    BYTE serial[20] = {}, keyID[32] = {};
    EXPECT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(party.cert.get(), issuer, serial, keyID));
    return Bytes(serial, serial + 20);
  }
  std::string Path(const std::string& name) { return m_store.Dir() + "/" + name; }

  // The temporary settings file and store folder are declared before m_pki, so they are destroyed
  // after it; the library that uses them has been stopped by TearDown by then.
  settingstest::TempSettingsFile m_settings{"rawsign"};
  ovtest::TempFolder m_store{"rawstore_"};
  cmstest::NationalPki m_pki;
  SigningKeyEnvironment m_saved = {};
  // Twelve bytes with a zero in the middle, so code that took the data for a C string would sign
  // just the first eight.
  const Bytes m_data = {'R', 'a', 'w', ' ', 'd', 'a', 't', 'a', 0, 1, 2, 3};
};

// ---- raw signatures --------------------------------------------------------

class RawSignatures : public NationalKeyTest {
 protected:
  void SetUp() override { Start("M257_PB", false, true); }
  // The null third argument declines the text form, so the signature comes back as bytes through p
  // and n.
  Bytes Sign() {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVRawSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
    return Take(p, n);
  }
};

TEST_F(RawSignatures, SignedTwiceBothVerifyAndTheHeaderNamesTheSigner) {
  const Bytes first = Sign(), second = Sign();
  // 12 + L, L the provider's 2 x 32 bytes on a 256-bit order.
  ASSERT_EQ(first.size(), 12u + 64u);
  ASSERT_EQ(second.size(), first.size());
  const Bytes record = SerialRecord(m_pki.Signer());
  // Bytes 16 to 19 of the serial record are expected at the very start of the header, in the same
  // order.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), Bytes(record.begin() + 16, record.end()));
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), Bytes(second.begin(), second.begin() + 4));
  // DSTU 4145 draws a fresh random number for each signature, so equal data gives different
  // values. The comparison starts at offset 12 because the time in the header could differ by
  // itself.
  EXPECT_NE(Bytes(first.begin() + 12, first.end()), Bytes(second.begin() + 12, second.end()));
  for (const Bytes* sign : {&first, &second}) {
    OrvelSignInfo info = {};
    ASSERT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, sign->data(), sign->size(), &info), 0u);
    EXPECT_EQ(info.isFilled, 1u);
    EXPECT_STREQ(info.subjCN, "Test Signer");
    // The time comes from the unsigned header, so it is reported as available but not as a time
    // stamp.
    EXPECT_EQ(info.isTimeAvail, 1);
    EXPECT_EQ(info.isTimeStamp, 0);
    OVFreeSignInfo(&info);
  }
  // As text, and against the given certificate.
  char* text = nullptr;
  // A text pointer with null binary outputs asks for the text form; the check below takes it the
  // same way, with null and 0 for the bytes.
  ASSERT_EQ(OVRawSignData(m_data.data(), m_data.size(), &text, nullptr, nullptr), 0u);
  const Bytes& der = m_pki.Signer().der;
  EXPECT_EQ(OVRawVerifyDataEx(der.data(), der.size(), m_data.data(), m_data.size(), text, nullptr, 0, nullptr), 0u);
  OVFreeMemory(text);
  Bytes changed = m_data;
  changed[0] ^= 1;
  // The stored certificate still matches the header's serial tail, but its key does not verify the
  // changed data. That gives 35, unlike the 51 for a header that names no stored certificate.
  EXPECT_EQ(OVRawVerifyData(changed.data(), changed.size(), nullptr, first.data(), first.size(), nullptr), 35u);
}

TEST_F(RawSignatures, TheAuthoritySharingTheSerialTailIsNotTakenForTheSigner) {
  // The authority and the signer both end their serial numbers in four zero
  // bytes; only the signer's key verifies.
  ASSERT_EQ(SerialRecord(m_pki.Authority())[19], SerialRecord(m_pki.Signer())[19]);
  const Bytes sign = Sign();
  OrvelSignInfo info = {};
  ASSERT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), &info), 0u);
  EXPECT_STREQ(info.subjCN, "Test Signer");
  OVFreeSignInfo(&info);
  // The authority given as the signer: the tail matches, the key does not.
  const Bytes& ca = m_pki.Authority().der;
  // A given certificate with another serial tail would be refused with 50, so 35 shows that the
  // tail was accepted and the signature itself was checked.
  EXPECT_EQ(OVRawVerifyDataEx(ca.data(), ca.size(), m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(),
                              nullptr),
            35u);
}

TEST_F(RawSignatures, HeaderTimeMovesOnlyTheReportedTime) {
  Bytes sign = Sign();
  // Back by a year: 365 days of 100-nanosecond units.
  uint64_t ft = 0;
  // The signing time is a 64-bit FILETIME in header bytes 4 to 11, lowest byte first, so sign[4]
  // holds bits 0 to 7 and sign[11] bits 56 to 63.
  for (int i = 0; i < 8; ++i) ft |= uint64_t(sign[4 + i]) << (8 * i);
  // 365 x 86400 seconds x 10,000,000 units is 315,360,000,000,000, which needs 64-bit arithmetic;
  // hence the ull on the first factor.
  ft -= 365ull * 24 * 3600 * 10000000ull;
  for (int i = 0; i < 8; ++i) sign[4 + i] = uint8_t(ft >> (8 * i));
  OrvelSignInfo info = {};
  // The header is outside the signature, so the edited record still verifies, and the certificate
  // is checked at the present time rather than a year back.
  ASSERT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), &info), 0u);
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  FILETIME reported = {}, current = {};
  ASSERT_TRUE(SystemTimeToFileTime(&info.time, &reported));
  ASSERT_TRUE(SystemTimeToFileTime(&now, &current));
  auto days = [](const FILETIME& f) {
    // Joins the two 32-bit halves and divides by the units in a day: 86400 x 10,000,000 = 864e9.
    return double((uint64_t(f.dwHighDateTime & 0xFFFFFFFFu) << 32) | (f.dwLowDateTime & 0xFFFFFFFFu)) / 864e9;
  };
  // The record is national local time, the clock here the machine's: hours apart.
  EXPECT_NEAR(days(current) - days(reported), 365.0, 0.2);
  EXPECT_EQ(info.isTimeStamp, 0);
  OVFreeSignInfo(&info);
  // Another identifier names no stored certificate.
  sign[0] ^= 0x5A;
  EXPECT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), nullptr), 51u);
}

// One case: the size of the whole raw signature, header included, and the code expected for it.
struct Length {
  const char* name;
  size_t size;
  DWORD code;
};

class RawSignatureLengths : public RawSignatures, public ::testing::WithParamInterface<Length> {};

// Against another owner's certificate: what reaches the certificate step is 50.
TEST_P(RawSignatureLengths, RefusedInOrder) {
  // The tail 0A 0B 0C 0D differs from the four zero bytes in the header that the signer's
  // certificate gives, so this certificate can never match the header.
  const BYTE serial[20] = {0x51, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
  cmstest::Party other;
  ASSERT_TRUE(m_pki.IssueSignerWithSerial(serial, other));
  Bytes sign = Sign();
  // Cuts the record or pads it with 0x11 while the 12 header bytes stay. At 164 bytes, 88 padding
  // bytes follow the 76 signed ones; the value no longer matters, as the certificate is refused
  // first.
  sign.resize(GetParam().size, 0x11);
  EXPECT_EQ(OVRawVerifyDataEx(other.der.data(), other.der.size(), m_data.data(), m_data.size(), nullptr, sign.data(),
                              sign.size(), nullptr),
            GetParam().code);
}

// The limits follow from the 12-byte header: 12 leaves no signature at all, 164 is 12 + 152 and
// just fits, and 165 is one byte over the longest signature part. Both length refusals come before
// the certificate's 50.
INSTANTIATE_TEST_SUITE_P(Sizes, RawSignatureLengths,
                         ::testing::Values(Length{"HeaderOnly", 12, 35}, Length{"OneSignatureByte", 13, 50},
                                           Length{"AsSigned", 76, 50}, Length{"Longest", 164, 50},
                                           Length{"OneTooLong", 165, 33}),
                         [](const ::testing::TestParamInfo<Length>& i) { return std::string(i.param.name); });

TEST_F(RawSignatures, HashesAndRefusals) {
  BYTE hash[32];
  // The hash is made for the signer's certificate, so that it is the same hash the library
  // computes when it is given the data.
  ASSERT_EQ(HashDataGOST34311(m_pki.Signer().cert.get(), m_data.data(), m_data.size(), hash), 0u);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVRawSignHash(nullptr, hash, sizeof hash, nullptr, &p, &n), 0u);
  const Bytes sign = Take(p, n);
  EXPECT_EQ(OVRawVerifyHash(nullptr, hash, sizeof hash, nullptr, sign.data(), sign.size(), nullptr), 0u);
  // A signature made from the hash also verifies over the data, so the two ways in can be mixed.
  EXPECT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), nullptr), 0u);
  // A hash that is not 32 bytes long is refused with 33, in signing and in checking alike.
  EXPECT_EQ(OVRawSignHash(nullptr, hash, 20, nullptr, &p, &n), 33u);
  EXPECT_EQ(OVRawVerifyHash(nullptr, hash, 20, nullptr, sign.data(), sign.size(), nullptr), 33u);
  // Binary output needs both pointers; a missing length counts as a bad parameter, and so does a
  // check given the signature neither as text nor as bytes.
  EXPECT_EQ(OVRawSignData(m_data.data(), m_data.size(), nullptr, &p, nullptr), 2u);
  EXPECT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, nullptr, 0, nullptr), 2u);
  const Bytes junk = {1, 2, 3};
  EXPECT_EQ(OVRawVerifyDataEx(junk.data(), junk.size(), m_data.data(), m_data.size(), nullptr, sign.data(),
                              sign.size(), nullptr),
            33u);
  // With no party in the slot there is no current key. This stands last because signing cannot
  // work after it.
  s_pSigner = nullptr;
  EXPECT_EQ(OVRawSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 50u);
}

TEST_F(RawSignatures, FilesHoldBase64AndVerify) {
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the library reads it.
    std::ofstream(Path("data.bin"), std::ios::binary).write((const char*)m_data.data(), (std::streamsize)m_data.size());
  }
  ASSERT_EQ(OVRawSignFile(Path("data.bin").c_str(), Path("data.sig").c_str()), 0u);
  std::ifstream in(Path("data.sig"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  // Spaces and line breaks fail here too: the file has to be one unbroken run of Base64.
  for (char c : text) EXPECT_TRUE(isalnum((unsigned char)c) || c == '+' || c == '/' || c == '=') << int(c);
  OrvelSignInfo info = {};
  // The signature file comes first and the data file second, the reverse of OVRawSignFile.
  EXPECT_EQ(OVRawVerifyFile(Path("data.sig").c_str(), Path("data.bin").c_str(), &info), 0u);
  OVFreeSignInfo(&info);
  EXPECT_EQ(OVRawVerifyFile(Path("none.sig").c_str(), Path("data.bin").c_str(), nullptr), 2u);
  EXPECT_EQ(OVRawSignFile(Path("none.bin").c_str(), Path("x.sig").c_str()), 2u);
}

// The signer revoked an hour ago, in a CRL of the authority in the store.
class RawSignaturesRevoked : public NationalKeyTest {
 protected:
  void SetUp() override {
    Start("M257_PB", true, true);
    // Start returns here even when it skipped or failed, and the code below needs the started
    // library and the issued parties.
    if (IsSkipped() || HasFatalFailure())
      return;
    SYSTEMTIME now = {}, before = {}, later = {};
    GetSystemTime(&now);
    // The same moment serves as the CRL's issue time and the entry's revocation time, while its
    // next update lies a day ahead, so the CRL is current while the test runs.
    before = Shifted(now, -3600);
    later = Shifted(now, 86400);
    BYTE number[] = {0x07};
    Blob nb = {sizeof number, number};
    ov::RefHolder<IPKICRL> crl;
    ASSERT_TRUE(ThePKIFormats()->CreateCRL(&before, &later, &nb, crl.out()));
    const Bytes record = SerialRecord(m_pki.Signer());
    ASSERT_TRUE(ThePKIFormats()->AddCRLEntry(crl.get(), record.data(), &before, 1, nullptr));
    Blob out = {0, nullptr};
    // The authority that issued the signer signs the CRL too, with its national key.
    ASSERT_TRUE(ThePKIFormats()->SignCRL(crl.get(), m_pki.Authority().key.get(), m_pki.Authority().cert.get(),
                                         PKI_KEY_NATIONAL, FALSE, &out));
    Bytes der = cmstest::Take(out);
    Blob derBlob = AsBlob(der);
    ASSERT_EQ(StoreSaveCRL(&derBlob, TRUE), 0u);
  }
  // Moves a time by going through FILETIME units, as SYSTEMTIME fields cannot be added to
  // directly. A negative shift works by unsigned wrap-around: -3600 becomes 2^64 - 36,000,000,000,
  // and adding that subtracts an hour.
  static SYSTEMTIME Shifted(const SYSTEMTIME& t, int64_t seconds) {
    FILETIME ft = {};
    SystemTimeToFileTime(&t, &ft);
    uint64_t v = (uint64_t(ft.dwHighDateTime & 0xFFFFFFFFu) << 32) | (ft.dwLowDateTime & 0xFFFFFFFFu);
    v += uint64_t(seconds * 10000000);
    ft.dwLowDateTime = DWORD(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = DWORD(v >> 32);
    SYSTEMTIME out = {};
    FileTimeToSystemTime(&ft, &out);
    return out;
  }
};

TEST_F(RawSignaturesRevoked, AClaimedTimeBeforeTheRevocationDoesNotHelp) {
  BYTE* p = nullptr;
  DWORD n = 0;
  // Signing answers 0 although the signer is revoked; the revocation shows when the signature is
  // checked.
  ASSERT_EQ(OVRawSignData(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  Bytes sign = Take(p, n);
  const Bytes& der = m_pki.Signer().der;
  EXPECT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), nullptr), 53u);
  // The header claims a signing two hours ago, before the revocation.
  uint64_t ft = 0;
  for (int i = 0; i < 8; ++i) ft |= uint64_t(sign[4 + i]) << (8 * i);
  // Two hours are 72,000,000,000 units. That puts the claimed time an hour before the revocation,
  // so a check made at the header's time would accept the signer.
  ft -= 2ull * 3600 * 10000000ull;
  for (int i = 0; i < 8; ++i) sign[4 + i] = uint8_t(ft >> (8 * i));
  EXPECT_EQ(OVRawVerifyData(m_data.data(), m_data.size(), nullptr, sign.data(), sign.size(), nullptr), 53u);
  // Handing over the certificate skips the store search but not the status check, so the code
  // stays 53.
  EXPECT_EQ(OVRawVerifyDataEx(der.data(), der.size(), m_data.data(), m_data.size(), nullptr, sign.data(),
                              sign.size(), nullptr),
            53u);
}

// ---- NBU signatures --------------------------------------------------------

// A signer of the authority whose certificate carries the NBU code.
bool IssueNBUSigner(cmstest::NationalPki& pki, cmstest::Party& party) {
  const char* oids[] = {"1.2.804.2.1.1.1.11.1.4.3.1"};
  const char* values[] = {kNBUCode};
  Blob attrs = {0, nullptr};
  // The code travels in the subject directory attributes extension, 2.5.29.9. The && keeps attrs
  // from being read when it could not be made.
  return ThePKIFormats()->MakeSubjectDirectoryAttributes(1, oids, values, &attrs) &&
         pki.IssueSigner(spkitest::Ext("2.5.29.9", cmstest::Take(attrs)), 9, party);
}

class NBUSignatures : public NationalKeyTest {
 protected:
  // Start leaves its own signer out of the store. The party issued here with the NBU code is saved
  // instead and then takes over as the current key, which Start had set to the other signer.
  void SetUp() override {
    Start("M233_PB", false, false);
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(IssueNBUSigner(m_pki, m_nbu));
    Save(m_nbu.der);
    s_pSigner = &m_nbu;
  }
  Bytes Sign(uint32_t bCheckSize = 1) {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVNBUSignData(m_data.data(), m_data.size(), bCheckSize, nullptr, &p, &n), 0u);
    return Take(p, n);
  }
  DWORD Verify(const Bytes& record, OrvelSignInfo* pInfo = nullptr, const char* pszCode = kNBUCode) {
    return OVNBUVerifyData(pszCode, 0, m_data.data(), m_data.size(), nullptr, record.data(), record.size(), pInfo);
  }
  // m_nbu is held outside m_pki, so m_pki.Clear() does not release it; its certificate and key
  // have to go before the base class stops the library.
  void TearDown() override {
    m_nbu.cert.Reset();
    m_nbu.key.Reset();
    NationalKeyTest::TearDown();
  }
  cmstest::Party m_nbu;
};

TEST_F(NBUSignatures, RecordOfSixtyFourBytesVerifies) {
  const time_t before = time(nullptr);
  const Bytes record = Sign();
  ASSERT_EQ(record.size(), 64u);
  // L = 60 on a 232-bit order, the room exactly.
  uint32_t seconds = 0;
  // Bytes 0 to 59 hold the signature and bytes 60 to 63 the signing time, as 32-bit seconds with
  // the lowest byte first.
  for (int i = 0; i < 4; ++i) seconds |= uint32_t(record[60 + i]) << (8 * i);
  EXPECT_NE(seconds, 0u);
  // Local clock counted as UTC: within a day of the UTC clock.
  EXPECT_LT(std::llabs((long long)seconds - (long long)before), 86400LL);
  OrvelSignInfo info = {};
  ASSERT_EQ(Verify(record, &info), 0u);
  EXPECT_EQ(info.isFilled, 1u);
  EXPECT_STREQ(info.subjCN, "Test Other Signer");
  EXPECT_EQ(info.isTimeAvail, 1);
  EXPECT_EQ(info.isTimeStamp, 0);
  OVFreeSignInfo(&info);
  // Without a time: verified, no time reported.
  Bytes untimed = record;
  // Four zero bytes mean that no time was recorded. The time is not covered by the signature, so
  // the record still verifies.
  std::fill(untimed.begin() + 60, untimed.end(), 0);
  ASSERT_EQ(Verify(untimed, &info), 0u);
  EXPECT_EQ(info.isTimeAvail, 0);
  OVFreeSignInfo(&info);
  Bytes changed = record;
  changed[5] ^= 1;
  EXPECT_EQ(Verify(changed), 35u);
  // The code selects the signer's certificate, so an unknown one fails in the search with 51,
  // before the signature is checked.
  EXPECT_EQ(Verify(record, nullptr, "999999"), 51u);
  char* text = nullptr;
  ASSERT_EQ(OVNBUSignData(m_data.data(), m_data.size(), 0, &text, nullptr, nullptr), 0u);
  EXPECT_EQ(OVNBUVerifyData(kNBUCode, 1, m_data.data(), m_data.size(), text, nullptr, 0, nullptr), 0u);
  OVFreeMemory(text);
}

// A signer the store lacks is fetched from the CMP server by its NBU code
// and the record's time, and counts only when it chains to the store's
// authority.
class NBUSignaturesFromCMP : public NationalKeyTest {
 protected:
  void SetUp() override {
    // The last argument turns the network on, and the signer is deliberately not saved, so the
    // store search has to fail before the server is asked.
    Start("M233_PB", false, false, true);
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(IssueNBUSigner(m_pki, m_nbu));
    s_pSigner = &m_nbu;
    m_server = std::make_unique<ovtest::CMPTestServer>(nullptr);
    ASSERT_FALSE(m_server->Port().empty());
    ASSERT_EQ(OVSetCMPSettings(TRUE, "127.0.0.1", m_server->Port().c_str(), ""), 0u);
  }
  void TearDown() override {
    // The server goes first, while the library is still running; the party and the library follow.
    m_server.reset();
    m_nbu.cert.Reset();
    m_nbu.key.Reset();
    NationalKeyTest::TearDown();
  }
  void Serve(const Bytes& certificate) { m_server->SetPlainReply(CMP_REQUEST_CERTIFICATE_BY_NBU_CODE, certificate); }
  Bytes Sign() {
    BYTE* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(OVNBUSignData(m_data.data(), m_data.size(), 1, nullptr, &p, &n), 0u);
    return Take(p, n);
  }
  DWORD Verify(const Bytes& record) {
    return OVNBUVerifyData(kNBUCode, 0, m_data.data(), m_data.size(), nullptr, record.data(), record.size(), nullptr);
  }
  cmstest::Party m_nbu;
  std::unique_ptr<ovtest::CMPTestServer> m_server;
};

TEST_F(NBUSignaturesFromCMP, TheSignerComesByItsCodeAndTheRecordsTime) {
  const Bytes record = Sign();
  Serve(m_nbu.der);
  ASSERT_EQ(Verify(record), 0u);
  ASSERT_EQ(m_server->Requests().size(), 1u);
  const ovtest::CMPTestRequest request = m_server->Requests()[0];
  EXPECT_EQ(request.type, uint32_t(CMP_REQUEST_CERTIFICATE_BY_NBU_CODE));
  ASSERT_EQ(request.data.size(), 35u);
  // The request begins with the code and its terminating zero in bytes 0 to 6; a SYSTEMTIME
  // follows at offset 7, and memcpy reads it because that offset is not aligned.
  EXPECT_EQ(std::string(request.data.begin(), request.data.begin() + 7), std::string(kNBUCode, 7));
  // The time asked for is the record's signing time.
  uint32_t seconds = 0;
  for (int i = 0; i < 4; ++i)
    seconds |= uint32_t(record[60 + i]) << (8 * i);
  SYSTEMTIME asked = {};
  memcpy(&asked, &request.data[7], sizeof asked);
  FILETIME ft = {};
  ASSERT_TRUE(SystemTimeToFileTime(&asked, &ft));
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts from 1601 and Unix time from 1970; 11,644,473,600 is the number of seconds
  // between them.
  const int64_t unixSeconds = int64_t(ticks / 10000000ull) - 11644473600LL;
  // The record counts the local clock as UTC, so the two may differ by a zone offset; three hours
  // are allowed.
  EXPECT_LT(std::llabs(unixSeconds - int64_t(seconds)), 3LL * 3600);
  // The signature is still checked: a changed record fails with the fetched
  // signer too.
  Bytes changed = record;
  changed[5] ^= 1;
  EXPECT_EQ(Verify(changed), 35u);
  // A record without a time fetches nothing.
  Bytes untimed = record;
  std::fill(untimed.begin() + 60, untimed.end(), 0);
  // The count is taken after the earlier checks, which may have made requests of their own, so
  // just the untimed record's effect is measured.
  const size_t before = m_server->Requests().size();
  EXPECT_EQ(Verify(untimed), 51u);
  EXPECT_EQ(m_server->Requests().size(), before);
}

TEST_F(NBUSignaturesFromCMP, ASignerOfAnotherAuthorityIsRefused) {
  // A valid certificate of an authority the store does not hold: refused
  // before the signature is looked at (that would give 35), and not saved
  // though downloaded certificates are.
  {
    // The block gives the settings lock back before the library calls below.
    SettingsLock lock;
    TheSettingsCaches().FileStore.bSaveLoadedCerts = 1;
  }
  std::string why;
  std::unique_ptr<ovtest::CMPTestAuthority> stranger =
      ovtest::CMPTestAuthority::Make(ovtest::CMPTestKeyKind::National, ThePKIFormats(), "stranger", &why);
  ASSERT_TRUE(stranger) << why;
  const Bytes record = Sign();
  Serve(stranger->SubscriberCertificate());
  const DWORD r = Verify(record);
  // Either refusal is accepted. What matters is that the answer is neither 0 nor 35, since 35
  // would mean the stranger's certificate had got as far as the signature check.
  EXPECT_TRUE(r == OV_ERROR_BAD_CERTIFICATE || r == OV_ERROR_CERTIFICATE_NOT_FOUND) << r;
  EXPECT_EQ(m_server->Requests().size(), 1u);
  ov::RefHolder<IPKICertificate> certificate(cmstest::DecodedCertificate(stranger->SubscriberCertificate()));
  ASSERT_TRUE(certificate);
  char issuer[1024] = {};
  BYTE serial[20] = {};
  ASSERT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(certificate.get(), issuer, serial, nullptr));
  FSCertificateEntry* pEntry = nullptr;
  // The stranger's certificate is looked up by its own issuer and serial number, to show that the
  // download left nothing in the store.
  EXPECT_NE(TheStoreCertificates()->FindByIssuerAndSerial(issuer, serial, &pEntry), 0u);
}

class NBURecordSizes : public NBUSignatures, public ::testing::WithParamInterface<size_t> {};

TEST_P(NBURecordSizes, AnythingButSixtyFourIs35) {
  Bytes record = Sign();
  // Longer sizes keep the whole valid record and add zeros, so a check that read just the first 64
  // bytes would wrongly accept 65 and 76.
  record.resize(GetParam(), 0);
  EXPECT_EQ(Verify(record), 35u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NBURecordSizes, ::testing::Values(size_t(63), size_t(65), size_t(76), size_t(1)));

TEST_F(NBUSignatures, FallbackToTheDefaultSBoxIsASetting) {
  const DWORD on = 1, off = 0;
  EXPECT_EQ(OVSetRuntimeParameter("NBUDefaultSBoxFallback", &on, 4), 0u);
  // The certificate names the default set itself: nothing to fall back to.
  Bytes changed = Sign();
  changed[5] ^= 1;
  // With the fallback switched on, a wrong signature still ends in 35.
  EXPECT_EQ(Verify(changed), 35u);
  EXPECT_EQ(OVSetRuntimeParameter("NBUDefaultSBoxFallback", &off, 4), 0u);
}

class NBUSignaturesLargeKey : public NationalKeyTest {
 protected:
  void SetUp() override { Start("M257_PB", false, true); }
};

TEST_F(NBUSignaturesLargeKey, AKeyAbove240BitsDoesNotFitEitherWay) {
  BYTE* p = nullptr;
  DWORD n = 0;
  // This curve gives a 64-byte signature, as the raw tests show, and the record has room for 60.
  // The size argument makes no difference: both values give 50 and leave p null.
  EXPECT_EQ(OVNBUSignData(m_data.data(), m_data.size(), 1, nullptr, &p, &n), 50u);
  EXPECT_EQ(OVNBUSignData(m_data.data(), m_data.size(), 0, nullptr, &p, &n), 50u);
  EXPECT_EQ(p, nullptr);
}

TEST_F(NBUSignaturesLargeKey, TheNewestOfABundleIsChosen) {
  ov::RefHolder<IPKISignedData> bundle;
  ASSERT_TRUE(ThePKIFormats()->CreateEmptySignedData(bundle.out()));
  for (const Bytes* der : {&m_pki.Authority().der, &m_pki.Signer().der}) {
    Blob b = AsBlob(*der);
    ASSERT_TRUE(ThePKIFormats()->AddCertificateToSignedData(bundle.get(), &b));
  }
  Blob encoded = {0, nullptr};
  ASSERT_TRUE(ThePKIFormats()->EncodeSignedDataAsContentInfo(bundle.get(), &encoded));
  const Bytes list = cmstest::Take(encoded);
  IPKICertificate* pChosen = nullptr;
  // The authority was added first and the signer starts on the same day, so just a strictly later
  // start may replace the candidate held so far.
  ASSERT_TRUE(SelectNewestCertificate(list.data(), list.size(), &pChosen));
  ov::RefHolder<IPKICertificate> chosen(pChosen);
  // Both start on the same day: the earlier entry stays.
  Blob chosenDer = {0, nullptr};
  ASSERT_TRUE(ThePKIFormats()->EncodeObject(chosen.get(), &chosenDer));
  EXPECT_EQ(cmstest::Take(chosenDer), m_pki.Authority().der);
  const Bytes junk = {0x30, 0x03, 1, 2, 3};
  // The junk has a well-formed SEQUENCE header of length 3 but no SignedData inside. A failure
  // also sets the output to null, so the earlier pointer does not linger.
  EXPECT_FALSE(SelectNewestCertificate(junk.data(), junk.size(), &pChosen));
  EXPECT_EQ(pChosen, nullptr);
}

// No fixture, so the library is not started. In a started one these one-byte signatures would give
// 35; the 1 shows that the startup check comes first.
TEST(RawAndNBUUninitialised, Answer1) {
  BYTE* p = nullptr;
  DWORD n = 0;
  const BYTE b = 1;
  EXPECT_EQ(OVRawSignData(&b, 1, nullptr, &p, &n), 1u);
  EXPECT_EQ(OVRawVerifyData(&b, 1, nullptr, &b, 1, nullptr), 1u);
  EXPECT_EQ(OVNBUSignData(&b, 1, 0, nullptr, &p, &n), 1u);
  EXPECT_EQ(OVNBUVerifyData(kNBUCode, 0, &b, 1, nullptr, &b, 1, nullptr), 1u);
}

}  // namespace
