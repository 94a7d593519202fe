// ov: own unit (file-local names shared with other files)
// The header exports in a started library: the transport header takes the
// recipient's codes from the DER certificate, every form gives back what it
// was given, the parsers see signed and enveloped data without a header,
// and the file forms leave no torn output.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cms/testing/SigningTestSupport.h"
#include "ovsign.h"

namespace {

using cmstest::Bytes;

// Adds file and buffer helpers to the signing fixture, which supplies the signer's certificate and
// a directory for the files. The tests pass one p and n from call to call, which works because
// Take frees each result as it copies it.
class HeaderExports : public cmstest::NationalSigningTest {
 protected:
  static Bytes Take(BYTE* p, DWORD n) {
    Bytes b(p, p + n);
    OVFreeMemory(p);
    return b;
  }
  std::string Path(const std::string& name) { return m_dir.Dir() + "/" + name; }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before an export opens it.
  void Write(const std::string& name, const Bytes& b) {
    std::ofstream(Path(name), std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
  }
  // A file that cannot be opened reads as empty, so a comparison with known non-empty content also
  // proves that the file exists.
  Bytes Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A signer whose certificate carries a DRFO code and an empty EDRPOU code.
  Bytes DRFOCertificate() {
    // The two arrays run in parallel: the first OID gets the empty EDRPOU value, the second the
    // DRFO code. The empty value is present rather than left out, which tests the fallback for an
    // empty string.
    const char* oids[] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1"};
    const char* values[] = {"", "3012345678"};
    Blob attrs = {0, nullptr};
    // A failure gives an empty certificate, which the calling test has to check before it goes on.
    if (!ThePKIFormats()->MakeSubjectDirectoryAttributes(2, oids, values, &attrs))
      return {};
    cmstest::Party party;
    const Bytes extension = spkitest::Ext("2.5.29.9", cmstest::Take(attrs));
    return m_pki.IssueSigner(extension, 7, party) ? party.der : Bytes();
  }
  // The zero byte in the middle would cut the data to "pay" if any step treated it as a string.
  const Bytes m_data = {'p', 'a', 'y', 0, 'l', 'o', 'a', 'd'};
};

std::string LineOf(const Bytes& header, const std::string& key) {
  const std::string text(header.begin(), header.end());
  const size_t at = text.find("\r\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t from = at + key.size() + 3;
  return text.substr(from, text.find("\r\n", from) - from);
}

TEST_F(HeaderExports, TransportHeaderRoundTripWithTheCertificatesCodes) {
  const Bytes& der = m_pki.Signer().der;
  // The third field of SYSTEMTIME is the day of the week, so this is 16 December 2026, 23:59:01.
  // The second 1 must come out as "01" in SND_DATE.
  const SYSTEMTIME time = {2026, 12, 3, 16, 23, 59, 1, 0};
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVAppendTransportHeaderEx("UA1", "Prog", "9.9", &time, "out.p7s", "r@x.ua", der.data(), der.size(),
                                      m_data.data(), m_data.size(), &p, &n),
            0u);
  const Bytes appended = Take(p, n);
  EXPECT_EQ(LineOf(appended, "SND_DATE"), "20261216235901");
  EXPECT_EQ(LineOf(appended, "RCV_NAME"), "");
  EXPECT_EQ(LineOf(appended, "PRG_TYPE"), "Prog");
  // Starts at 7 so that the 0 below must have been written by the parse.
  DWORD receipt = 7;
  ASSERT_EQ(OVParseTransportHeader(appended.data(), appended.size(), &receipt, &p, &n), 0u);
  EXPECT_EQ(receipt, 0u);
  EXPECT_EQ(Take(p, n), m_data);

  const Bytes drfo = DRFOCertificate();
  ASSERT_FALSE(drfo.empty());
  ASSERT_EQ(OVAppendTransportHeader("UA1", "f", nullptr, drfo.data(), drfo.size(), m_data.data(), m_data.size(), &p,
                                    &n),
            0u);
  // The certificate's EDRPOU code is empty, so the line carries its DRFO code.
  EXPECT_EQ(LineOf(Take(p, n), "EDRPOU"), "3012345678");
}

TEST_F(HeaderExports, TransportHeaderRefusals) {
  const Bytes& der = m_pki.Signer().der;
  BYTE* p = nullptr;
  DWORD n = 0;
  // The header is made of lines, so a line break in the file name would start a KVTNUM line of its
  // own; the append refuses it.
  EXPECT_EQ(OVAppendTransportHeader("UA1", "a\r\nKVTNUM=7", nullptr, der.data(), der.size(), m_data.data(),
                                    m_data.size(), &p, &n),
            33u);
  EXPECT_EQ(p, nullptr);
  const Bytes junk = {1, 2, 3};
  // These bytes fail in the certificate parse, whose own code is passed through, so the test asks
  // only for a failure.
  EXPECT_NE(OVAppendTransportHeader("UA1", "f", nullptr, junk.data(), junk.size(), m_data.data(), m_data.size(), &p,
                                    &n),
            0u);
  EXPECT_EQ(p, nullptr);
  DWORD receipt = 0;
  // The data has neither a transport header nor the form of signed or enveloped data. The crypto
  // parser answers 2 in the same case, this one 33.
  EXPECT_EQ(OVParseTransportHeader(m_data.data(), m_data.size(), &receipt, &p, &n), 33u);
  EXPECT_EQ(OVParseTransportHeader(m_data.data(), m_data.size(), &receipt, nullptr, &n), 2u);
}

TEST_F(HeaderExports, BareSignedDataHasNoHeaders) {
  const Bytes& der = m_pki.Signer().der;
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVCreateEmptySign(m_data.data(), m_data.size(), nullptr, &p, &n), 0u);
  const Bytes signedData = Take(p, n);
  DWORD receipt = 3;
  ASSERT_EQ(OVParseTransportHeader(signedData.data(), signedData.size(), &receipt, &p, &n), 0u);
  EXPECT_EQ(receipt, 0u);
  EXPECT_EQ(Take(p, n), signedData);
  // Filled without a closing zero byte, so the empty string expected below shows that the name was
  // written.
  char caType[4] = {'x', 'x', 'x', 'x'};
  DWORD type = 0, size = 9;
  ASSERT_EQ(OVParseCryptoHeader(signedData.data(), signedData.size(), caType, &type, &size, &p, &n), 0u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(size, 0u);
  EXPECT_STREQ(caType, "");
  EXPECT_EQ(Take(p, n), signedData);
  // A certificate is DER too, but it is neither signed nor enveloped data and has no tag.
  EXPECT_EQ(OVParseCryptoHeader(der.data(), der.size(), caType, &type, &size, &p, &n), 2u);
}

TEST_F(HeaderExports, CryptoHeaderRoundTrip) {
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(OVAppendCryptoHeader("UA2", 1, m_data.data(), m_data.size(), &p, &n), 0u);
  const Bytes appended = Take(p, n);
  // 14 is "UA2_SIGN" with its zero byte (9), the mark byte for a CA type other than "UA1" (1) and
  // the length (4).
  EXPECT_EQ(appended.size(), 14u + m_data.size());
  char caType[4] = {};
  DWORD type = 0, size = 0;
  ASSERT_EQ(OVParseCryptoHeader(appended.data(), appended.size(), caType, &type, &size, &p, &n), 0u);
  EXPECT_EQ(Take(p, n), m_data);
  EXPECT_STREQ(caType, "UA2");
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(OVAppendCryptoHeader(nullptr, 2, m_data.data(), m_data.size(), &p, &n), 2u);
}

TEST_F(HeaderExports, FileFormsWriteWholeFilesOnly) {
  const Bytes& der = m_pki.Signer().der;
  Write("in.bin", m_data);
  // The crypto header goes on first and the transport header around it, so they have to come off
  // in the reverse order.
  ASSERT_EQ(OVAppendFileCryptoHeader("UA1", 2, Path("in.bin").c_str(), Path("crypt.bin").c_str()), 0u);
  ASSERT_EQ(OVAppendFileTransportHeader("UA1", "crypt.bin", "r@x.ua", der.data(), der.size(),
                                        Path("crypt.bin").c_str(), Path("both.bin").c_str()),
            0u);
  DWORD receipt = 1;
  ASSERT_EQ(OVParseFileTransportHeader(Path("both.bin").c_str(), &receipt, Path("crypt2.bin").c_str()), 0u);
  EXPECT_EQ(receipt, 0u);
  // Removing the outer header must give back the inner file byte for byte.
  EXPECT_EQ(Read("crypt2.bin"), Read("crypt.bin"));
  char caType[4] = {};
  DWORD type = 0, size = 0;
  // The output may be the input itself.
  ASSERT_EQ(OVParseFileCryptoHeader(Path("crypt2.bin").c_str(), caType, &type, &size, Path("crypt2.bin").c_str()),
            0u);
  EXPECT_EQ(Read("crypt2.bin"), m_data);
  EXPECT_EQ(type, 2u);
  // 14 again, but made up differently: "UA1_CRYPT" with its zero byte is 10, the length is 4, and
  // a crypt header has no mark.
  EXPECT_EQ(size, 14u);

  // A failing parse leaves the output as it was; an empty or missing input is 2.
  Write("out.bin", {9, 9});
  EXPECT_EQ(OVParseFileTransportHeader(Path("in.bin").c_str(), &receipt, Path("out.bin").c_str()), 33u);
  EXPECT_EQ(Read("out.bin"), (Bytes{9, 9}));
  Write("empty.bin", {});
  EXPECT_EQ(OVAppendFileCryptoHeader("UA1", 1, Path("empty.bin").c_str(), Path("out.bin").c_str()), 2u);
  EXPECT_EQ(OVAppendFileCryptoHeader("UA1", 1, Path("missing.bin").c_str(), Path("out.bin").c_str()), 2u);
  // The input is good here; the write fails because the directory does not exist.
  EXPECT_EQ(OVAppendFileCryptoHeader("UA1", 1, Path("in.bin").c_str(), (Path("no/such/dir") + "/o").c_str()), 2u);
  // A five-digit year does not fit the four digits that SND_DATE has for it.
  SYSTEMTIME late = {10000, 1, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(OVAppendFileTransportHeaderEx("UA1", nullptr, nullptr, &late, "f", "e", der.data(), der.size(),
                                          Path("in.bin").c_str(), Path("out.bin").c_str()),
            2u);
  // None of the refused calls above that name out.bin may have replaced it.
  EXPECT_EQ(Read("out.bin"), (Bytes{9, 9}));
}

// Runs without the fixture, so the library is not started. The answer 1 comes before the arguments
// are looked at: the file "x" need not exist, and reading it would have given 2.
TEST(HeaderExportsUninitialised, Answer1) {
  BYTE* p = nullptr;
  DWORD n = 0, receipt = 0;
  const BYTE b = 1;
  EXPECT_EQ(OVAppendCryptoHeader("UA1", 1, &b, 1, &p, &n), 1u);
  EXPECT_EQ(OVParseTransportHeader(&b, 1, &receipt, &p, &n), 1u);
  EXPECT_EQ(OVParseFileCryptoHeader("x", nullptr, &n, &n, "y"), 1u);
}

}  // namespace
