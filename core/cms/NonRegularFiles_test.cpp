// ov: own unit (file-local names shared with other files)
// File exports given a FIFO or a character device where a file is read or
// written: an input that is not a regular file is refused as a missing
// file is, at once (never waiting for a writer, never read as empty; the
// hash of a file, which reads a FIFO as a stream, after a short wait for
// its writer), and an existing output that is not a regular file is
// refused with 2 and left as it was. The devices are made in the test's
// own folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SpecialFiles.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keytest::FixtureContainer;
using keytest::FixtureUser;
using ovtest::SigningFixtures;

// A file of the test's folder that is not a regular one, with the type that FileKind must still
// report after a call was given its path.
struct Special {
  const char* name;
  mode_t kind;
};

// SetUp makes one valid input for each kind of operation, plus the special files. The tests then
// put a special file in the place of one argument at a time, so a refusal can only be due to that
// argument.
class NonRegularFiles : public keytest::FixtureLibrarySuite {
 protected:
  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so this one has
    // to stop by itself.
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
    Bytes data(3000);
    // The bytes step by 7 and wrap at 256: index 0 gives 1, index 1 gives 8, index 36 gives 253
    // and index 37 gives 4 (260 - 256).
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = uint8_t(i * 7 + 1);
    m_dir.Write("data.bin", data);
    ASSERT_EQ(OVSignFile(Path("data.bin"), Path("one.p7s"), FALSE), 0u);
    // The other user signs the detached signature, which the first one
    // can add to.
    ASSERT_EQ(ReadKey(FixtureUser::NationalM431), 0u);
    ASSERT_EQ(OVSignFile(Path("data.bin"), Path("detached.p7s"), TRUE), 0u);
    // The current key is still the second user's, while one.p7s is signed by the first, so two.p7s
    // ends up with two different signers.
    ASSERT_EQ(OVAppendSignFile(Path("data.bin"), Path("one.p7s"), Path("two.p7s"), FALSE), 0u);
    // The first user's key stays current for the rows: it can add to detached.p7s, signed by the
    // other user, and open data.p7e, made below for its own agreement certificate.
    ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
    m_agreement = SigningFixtures::Read(s_library->Fixtures().AgreementCertificate(FixtureUser::NationalM257));
    m_own = SigningFixtures::Read(s_library->Fixtures().Certificate(FixtureUser::NationalM257));
    ASSERT_FALSE(m_agreement.empty());
    OrvelCertificateInfoEx* pInfo = nullptr;
    ASSERT_EQ(OVParseCertificateEx(m_agreement.data(), DWORD(m_agreement.size()), &pInfo), 0u);
    // Issuer and serial are copied into strings because the structure they come from is freed two
    // lines below.
    m_issuer = pInfo->issuer;
    m_serial = pInfo->serial;
    OVFreeCertificateInfoEx(pInfo);
    ASSERT_EQ(OVEnvelopFile(m_issuer.c_str(), m_serial.c_str(), TRUE, Path("data.bin"), Path("data.p7e")), 0u);
    // crypt.bin has to exist before the next call, which wraps it into transport.bin.
    ASSERT_EQ(OVAppendFileCryptoHeader("UA1", 2, Path("data.bin"), Path("crypt.bin")), 0u);
    ASSERT_EQ(OVAppendFileTransportHeader("UA1", "crypt.bin", "r@x.ua", m_own.data(), DWORD(m_own.size()),
                                          Path("crypt.bin"), Path("transport.bin")),
              0u);
    ASSERT_EQ(OVCompressFile(6, Path("data.bin"), Path("data.z")), 0u);
    ASSERT_TRUE(ovtest::MakeFifo(m_dir.Path("fifo")));
    // The FIFO is required, the devices are optional since making a device node takes privileges.
    // On Linux a zero device reads as endless zeros and swallows writes, while a full device fails
    // each write for lack of space.
    m_bDevices = ovtest::MakeCharacterDevice(m_dir.Path("zero"), ovtest::DeviceKind::Zero) &&
                 ovtest::MakeCharacterDevice(m_dir.Path("full"), ovtest::DeviceKind::Full);
    if (!m_bDevices)
      std::printf("no device nodes here (not root): the FIFO rows only\n");
  }
  static DWORD ReadKey(FixtureUser user) { return s_library->ReadKey(user, FixtureContainer::PFX); }
  // The path of a file of the test's folder; kept until the next call.
  const char* Path(const std::string& name) {
    m_paths.push_back(m_dir.Path(name));
    return m_paths.back().c_str();
  }
  // The FIFO is in the list on each run; the two devices join it only when SetUp could make both.
  std::vector<Special> Specials() const {
    std::vector<Special> specials = {{"fifo", S_IFIFO}};
    if (m_bDevices) {
      specials.push_back({"zero", S_IFCHR});
      specials.push_back({"full", S_IFCHR});
    }
    return specials;
  }
  // The folder holds nothing but what SetUp made (no output, no temporary
  // file left behind).
  bool OnlyMadeFiles() const {
    // ls -A shows dot files too, so a hidden temporary file is noticed. Each newline becomes a
    // space, which leaves one after the last name as well.
    const std::string listed = ovtest::Shell("ls -A '" + m_dir.Dir() + "' | tr '\\n' ' '");
    // An exact match in the sorted order of ls: without devices "fifo " is followed directly by
    // "one.p7s ", with them "full " stands between. A new file in SetUp must be added here at its
    // sorted place.
    return listed == "crypt.bin data.bin data.p7e data.z detached.p7s fifo " +
                         std::string(m_bDevices ? "full " : "") + "one.p7s transport.bin two.p7s " +
                         std::string(m_bDevices ? "zero " : "");
  }

  ovtest::TempFolder m_dir{"nonregular_"};
  std::vector<std::string> m_paths;
  Bytes m_agreement, m_own;
  std::string m_issuer, m_serial;
  bool m_bDevices = false;
};

using FileCall = std::function<DWORD(const char* pszPath)>;
// One export with its other arguments already bound; the path left open is the one under test.
struct Row {
  const char* name;
  FileCall call;
};

// Each row is first called with a name that does not exist, and the code it returns becomes the
// expected one for the special files.
TEST_F(NonRegularFiles, AnInputThatIsNoRegularFileIsRefusedAsAMissingOne) {
  // A string of its own keeps pszOut valid for all the rows. A refused call must not create this
  // file, which OnlyMadeFiles checks.
  const std::string out = m_dir.Path("out.bin");
  const char* pszOut = out.c_str();
  const char* pszData = Path("data.bin");
  const char* pszDetached = Path("detached.p7s");
  const char* pszEnvelope = Path("data.p7e");
  const char* pszPassword = SigningFixtures::Password();
  const Bytes& own = m_own;
  // The lambdas capture by reference, so what they use is declared above the table and outlives
  // it.
  const Row rows[] = {
      {"OVSignFile", [&](const char* p) { return OVSignFile(p, pszOut, TRUE); }},
      {"OVSignFile attached", [&](const char* p) { return OVSignFile(p, pszOut, FALSE); }},
      {"OVAppendSignFile data", [&](const char* p) { return OVAppendSignFile(p, pszDetached, pszOut, TRUE); }},
      {"OVAppendSignFile signature", [&](const char* p) { return OVAppendSignFile(pszData, p, pszOut, TRUE); }},
      {"OVRawSignFile", [&](const char* p) { return OVRawSignFile(p, pszOut); }},
      {"OVVerifyFile signature", [&](const char* p) { return OVVerifyFile(p, pszData, nullptr); }},
      {"OVVerifyFile data", [&](const char* p) { return OVVerifyFile(pszDetached, p, nullptr); }},
      {"OVRawVerifyFile", [&](const char* p) { return OVRawVerifyFile(p, pszData, nullptr); }},
      {"OVHashFile",
       [&](const char* p) {
         // The text output is asked for on purpose: with no output at all OVHashFile returns
         // OV_ERROR_BAD_PARAMETER, the same code as for a failed read, and the row could not tell
         // a device that was read from one refused.
         char* pszHash = nullptr;
         const DWORD r = OVHashFile(p, &pszHash, nullptr, nullptr);
         if (pszHash != nullptr)
           OVFreeMemory(pszHash);
         return r;
       }},
      {"OVGetFileSignsCount",
       [&](const char* p) {
         // The count is not looked at; only the returned code is compared.
         DWORD n = 0;
         return OVGetFileSignsCount(p, &n);
       }},
      {"OVGetDataFromSignedFile", [&](const char* p) { return OVGetDataFromSignedFile(p, pszOut); }},
      {"OVRemoveSignFile", [&](const char* p) { return OVRemoveSignFile(0, p, pszOut); }},
      {"OVIsSignedFile", [&](const char* p) { return DWORD(OVIsSignedFile(p)); }},
      {"OVEnvelopFile",
       [&](const char* p) { return OVEnvelopFile(m_issuer.c_str(), m_serial.c_str(), TRUE, p, pszOut); }},
      {"OVEnvelopFileEx",
       [&](const char* p) {
         // The appended null and the one c_str() supplies end the text in two nulls: "A" becomes
         // A, 0, 0.
         const std::string issuers = m_issuer + '\0', serials = m_serial + '\0';
         return OVEnvelopFileEx(issuers.c_str(), serials.c_str(), FALSE, p, pszOut);
       }},
      {"OVEnvelopFileToRecipients",
       [&](const char* p) {
         // With a count of 1, the addresses of these two locals serve as arrays of one element.
         const BYTE* pointer = m_agreement.data();
         const DWORD length = DWORD(m_agreement.size());
         return OVEnvelopFileToRecipients(1, &pointer, &length, FALSE, p, pszOut);
       }},
      {"OVDevelopFile", [&](const char* p) { return OVDevelopFile(p, pszOut, nullptr); }},
      {"OVIsEnvelopedFile", [&](const char* p) { return DWORD(OVIsEnvelopedFile(p)); }},
      {"OVGetFileRecipientsCount",
       [&](const char* p) {
         DWORD n = 0;
         return OVGetFileRecipientsCount(p, &n);
       }},
      {"OVEnvelopAppendFile data", [&](const char* p) { return OVEnvelopAppendFile(p, pszEnvelope, pszOut); }},
      {"OVAppendFileCryptoHeader", [&](const char* p) { return OVAppendFileCryptoHeader("UA1", 2, p, pszOut); }},
      {"OVAppendFileTransportHeader",
       [&](const char* p) {
         return OVAppendFileTransportHeader("UA1", "f", "r@x.ua", own.data(), DWORD(own.size()), p, pszOut);
       }},
      {"OVParseFileTransportHeader",
       [&](const char* p) {
         DWORD receipt = 0;
         return OVParseFileTransportHeader(p, &receipt, pszOut);
       }},
      {"OVParseFileCryptoHeader",
       [&](const char* p) {
         char caType[4] = {};
         DWORD type = 0, size = 0;
         return OVParseFileCryptoHeader(p, caType, &type, &size, pszOut);
       }},
      {"OVCompressFile", [&](const char* p) { return OVCompressFile(6, p, pszOut); }},
      {"OVUncompressFile", [&](const char* p) { return OVUncompressFile(p, pszOut); }},
      {"OVIsCertificatesFile", [&](const char* p) { return OVIsCertificatesFile(p); }},
      {"OVReadPrivateKeyFile", [&](const char* p) { return OVReadPrivateKeyFile(p, pszPassword, nullptr); }},
      {"OVGetKeyInfoFile",
       [&](const char* p) {
         BYTE* pInfo = nullptr;
         DWORD n = 0;
         const DWORD r = OVGetKeyInfoFile(p, pszPassword, &pInfo, &n);
         if (pInfo != nullptr)
           OVFreeMemory(pInfo);
         return r;
       }},
  };
  const std::string missing = m_dir.Path("missing.bin");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taking the code from a real call suits rows with different results: some return an error
    // code, others, such as OVIsSignedFile, a yes or no turned into a DWORD.
    const DWORD dwMissing = row.call(missing.c_str());
    for (const Special& special : Specials()) {
      SCOPED_TRACE(special.name);
      const std::string path = m_dir.Path(special.name);
      // The call runs under a time limit, as opening a FIFO may wait for its other end. An empty
      // result means it did not return, and the assertion then ends the test.
      const std::optional<DWORD> r = ovtest::RunBounded([&] { return row.call(path.c_str()); }, m_dir.Path("fifo"));
      ASSERT_TRUE(r.has_value()) << "blocked";
      EXPECT_EQ(*r, dwMissing);
      // The type is read again to catch a call that deleted the special file or put a regular one
      // in its place.
      EXPECT_EQ(ovtest::FileKind(path), special.kind);
    }
    EXPECT_TRUE(OnlyMadeFiles());
    // The key is the one SetUp read, whatever a row read.
    ASSERT_EQ(ReadKey(FixtureUser::NationalM257), 0u);
  }
}

// Here the inputs are valid and the special file is the output. The expected code is fixed, since
// a missing output path is no error and gives nothing to compare with.
TEST_F(NonRegularFiles, AnOutputThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
  const char* pszData = Path("data.bin");
  const char* pszDetached = Path("detached.p7s");
  // Two signatures are needed by the OVRemoveSignFile row: index 1 must exist, and one signature
  // remains to be written.
  const char* pszTwo = Path("two.p7s");
  const char* pszEnvelope = Path("data.p7e");
  const Bytes& own = m_own;
  // Built once outside the table because two rows use them; the text ends in two nulls, as in the
  // test above.
  const std::string issuers = m_issuer + '\0', serials = m_serial + '\0';
  const Row rows[] = {
      {"OVSignFile", [&](const char* p) { return OVSignFile(pszData, p, TRUE); }},
      {"OVAppendSignFile", [&](const char* p) { return OVAppendSignFile(pszData, pszDetached, p, TRUE); }},
      {"OVRawSignFile", [&](const char* p) { return OVRawSignFile(pszData, p); }},
      {"OVGetDataFromSignedFile", [&](const char* p) { return OVGetDataFromSignedFile(pszTwo, p); }},
      {"OVRemoveSignFile", [&](const char* p) { return OVRemoveSignFile(1, pszTwo, p); }},
      {"OVEnvelopFile",
       [&](const char* p) { return OVEnvelopFile(m_issuer.c_str(), m_serial.c_str(), TRUE, pszData, p); }},
      {"OVEnvelopFileEx",
       [&](const char* p) { return OVEnvelopFileEx(issuers.c_str(), serials.c_str(), TRUE, pszData, p); }},
      {"OVEnvelopFileExWithDynamicKey",
       [&](const char* p) {
         return OVEnvelopFileExWithDynamicKey(issuers.c_str(), serials.c_str(), FALSE, FALSE, pszData, p);
       }},
      {"OVDevelopFile", [&](const char* p) { return OVDevelopFile(pszEnvelope, p, nullptr); }},
      {"OVDevelopFileEx",
       [&](const char* p) { return OVDevelopFileEx(pszEnvelope, own.data(), DWORD(own.size()), p, nullptr); }},
      {"OVAppendFileCryptoHeader", [&](const char* p) { return OVAppendFileCryptoHeader("UA1", 2, pszData, p); }},
      {"OVAppendFileTransportHeader",
       [&](const char* p) {
         return OVAppendFileTransportHeader("UA1", "f", "r@x.ua", own.data(), DWORD(own.size()), pszData, p);
       }},
      {"OVParseFileTransportHeader",
       [&](const char* p) {
         // The parsed value is dropped; the row is about where the unwrapped data goes. Its input
         // is the transport.bin that SetUp made.
         DWORD receipt = 0;
         return OVParseFileTransportHeader(Path("transport.bin"), &receipt, p);
       }},
      {"OVParseFileCryptoHeader",
       [&](const char* p) {
         char caType[4] = {};
         DWORD type = 0, size = 0;
         return OVParseFileCryptoHeader(Path("crypt.bin"), caType, &type, &size, p);
       }},
      {"OVCompressFile", [&](const char* p) { return OVCompressFile(6, pszData, p); }},
      {"OVUncompressFile", [&](const char* p) { return OVUncompressFile(Path("data.z"), p); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The call works into a new file.
    const std::string fresh = m_dir.Path("fresh.out");
    // This success shows that the row's inputs and key are right, so the refusals below come from
    // the output path alone.
    ASSERT_EQ(row.call(fresh.c_str()), 0u);
    ASSERT_EQ(ovtest::FileKind(fresh), mode_t(S_IFREG));
    // Removed so that the next row again starts without an output, and because OnlyMadeFiles would
    // count it as a stray file.
    unlink(fresh.c_str());
    for (const Special& special : Specials()) {
      SCOPED_TRACE(special.name);
      const std::string path = m_dir.Path(special.name);
      const std::optional<DWORD> r = ovtest::RunBounded([&] { return row.call(path.c_str()); }, m_dir.Path("fifo"));
      ASSERT_TRUE(r.has_value()) << "blocked";
      // The zero device would accept the data and the full device would fail the write; the same
      // code for both, and for the FIFO, is what the test demands.
      EXPECT_EQ(*r, DWORD(OV_ERROR_BAD_PARAMETER));
      // An output put in place by a rename or a delete would show up here as a regular or missing
      // file.
      EXPECT_EQ(ovtest::FileKind(path), special.kind);
    }
    EXPECT_TRUE(OnlyMadeFiles());
  }
}

}  // namespace
