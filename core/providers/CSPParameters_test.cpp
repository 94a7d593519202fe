// The national parameter store: built-in data, text files, every binary
// form with and without the password layers, and the S-box validation.

#include "CSPParameters.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CSPParametersData.h"
#include "TempFolder.h"
#include "VectorFile.h"
#include "providers/testing/CSPTestSupport.h"

using namespace csptest;

namespace {

std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Truncation matters because tests rewrite the same path with shorter data, and a leftover tail
// would change the case under test. The stream closes on return, so the store then reads a
// complete file.
void WriteAll(const std::string& path, const std::vector<BYTE>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), data.size());
}

class StoreTest : public FakeCSPTest {
 protected:
  // The base set-up comes first, since csp is used straight after it. Polynomial curve 0 and S-box
  // 0 become the reference values that the forms write and compare.
  void SetUp() override {
    FakeCSPTest::SetUp();
    // The cipher-file protection draws its IV from the default generator.
    ASSERT_EQ(csp.InitializePRNGEx(0, nullptr, nullptr, nullptr), CSP_OK);
    ASSERT_FALSE(folder.Dir().empty());
    dir = folder.Dir();
    store = csp.Parameters();
    ASSERT_TRUE(store->GetStandardParameters(TRUE, 0, &params, &record));
    ASSERT_TRUE(store->GetStandardSBox(0, sbox));
  }
  std::string Path(const char* name) { return dir + "/" + name; }

 public:
  // Public because the lambdas in Forms() get the fixture as an argument, and protected members
  // would be out of their reach.
  ovtest::TempFolder folder{"csp_store_"};
  std::string dir;
  CSPParameters* store = nullptr;
  DSTU4145Parameters params = {};
  DSTU4145ParametersRecord record = {};
  BYTE sbox[64] = {};
};

// One binary form: how to write and read it back, its sizes with and
// without the password layer.
struct Form {
  const char* pszName;
  // Both sizes are exact file lengths in bytes. The layer has no single size: it adds 16 bytes to
  // the 80-byte S-box form, 65 to the 288-byte parameter form and 96 to the cipher S-box form.
  DWORD dwPlain;
  DWORD dwLayered;
  std::function<BOOL(StoreTest&, const std::string&)> write;
  std::function<BOOL(StoreTest&, const std::string&)> readAndCompare;
};

std::vector<BYTE> CipherSet() { return std::vector<BYTE>(g_bStandardDSTU7624SBox, g_bStandardDSTU7624SBox + 1024); }

std::vector<BYTE> HashedContent() {
  // Three 21-byte values and 32 bytes make 95; 21 bytes are what 163 bits need, rounded up. The
  // file form is 32 bytes longer, which gives the 127 in Forms().
  std::vector<BYTE> c(3 * 21 + 32);
  uint32_t m = 163;
  memcpy(c.data(), &m, 4);
  for (size_t i = 4; i < c.size(); ++i) c[i] = static_cast<BYTE>(i);
  return c;
}

// The plain sizes follow from the content: 64 bytes of S-box plus 16 is 80, plus 32 is 96.
// Parameters and record take 100 + 156 = 256, so with the S-box and 32 more the hashed form is
// 352, and with 16 more the protected one is 336.
std::vector<Form> Forms() {
  return {
      {"ProtectedSBox", 80, 96, [](StoreTest& t, const std::string& p) { return t.store->WriteProtectedSBox(p.c_str(), t.sbox); },
       [](StoreTest& t, const std::string& p) {
         BYTE s[64];
         return t.store->ReadProtectedSBox(p.c_str(), s) && memcmp(s, t.sbox, 64) == 0;
       }},
      {"HashedSBox", 96, 112, [](StoreTest& t, const std::string& p) { return t.store->WriteHashedSBox(p.c_str(), t.sbox); },
       [](StoreTest& t, const std::string& p) {
         BYTE s[64];
         return t.store->ReadHashedSBox(p.c_str(), s) && memcmp(s, t.sbox, 64) == 0;
       }},
      {"HashedParameters", 352, 368,
       [](StoreTest& t, const std::string& p) {
         return t.store->WriteDSTU4145Parameters(p.c_str(), &t.params, &t.record, t.sbox);
       },
       [](StoreTest& t, const std::string& p) {
         DSTU4145Parameters pp;
         DSTU4145ParametersRecord rr;
         BYTE s[64];
         return t.store->ReadDSTU4145Parameters(p.c_str(), &pp, &rr, s) && memcmp(&pp, &t.params, 100) == 0 &&
                memcmp(&rr, &t.record, 156) == 0 && memcmp(s, t.sbox, 64) == 0;
       }},
      {"DSTUHashedParameters", 288, 353,
       [](StoreTest& t, const std::string& p) {
         // No S-box goes into this form, so its length is 256 + 32 = 288. The read side still has
         // to fill one, and the comparison expects built-in S-box 0.
         return t.store->WriteDSTU4145ParametersEx(p.c_str(), &t.params, &t.record);
       },
       [](StoreTest& t, const std::string& p) {
         DSTU4145Parameters pp;
         DSTU4145ParametersRecord rr;
         BYTE s[64];
         return t.store->ReadDSTU4145Parameters(p.c_str(), &pp, &rr, s) && memcmp(&pp, &t.params, 100) == 0 &&
                memcmp(&rr, &t.record, 156) == 0 && memcmp(s, g_bStandardSBoxes[0], 64) == 0;
       }},
      {"ProtectedParameters", 336, 352,
       [](StoreTest& t, const std::string& p) {
         return t.store->WriteProtectedDSTU4145Parameters(p.c_str(), &t.params, &t.record, t.sbox);
       },
       [](StoreTest& t, const std::string& p) {
         DSTU4145Parameters pp;
         DSTU4145ParametersRecord rr;
         BYTE s[64];
         return t.store->ReadProtectedDSTU4145Parameters(p.c_str(), &pp, &rr, s) &&
                memcmp(&pp, &t.params, 100) == 0 && memcmp(&rr, &t.record, 156) == 0 && memcmp(s, t.sbox, 64) == 0;
       }},
      {"ProtectedCipherSBox", 1089, 1185,
       [](StoreTest& t, const std::string& p) { return t.store->WriteProtectedDSTU8845SBox(p.c_str(), CipherSet().data()); },
       [](StoreTest& t, const std::string& p) {
         std::vector<BYTE> s(1024);
         return t.store->ReadProtectedCipherSBox(p.c_str(), s.data()) && s == CipherSet();
       }},
      {"HashedParametersFile", 127, 193,
       [](StoreTest& t, const std::string& p) {
         std::vector<BYTE> c = HashedContent();
         return t.store->WriteHashedParametersFile(p.c_str(), c.data(), c.size());
       },
       [](StoreTest& t, const std::string& p) {
         std::vector<BYTE> c(200);
         // On entry n is the room in the buffer, 200; after the read it is the content length, 95.
         // The resize lets the vector comparison catch a wrong length as well as wrong bytes.
         DWORD n = c.size();
         if (!t.store->ReadHashedParametersFile(p.c_str(), c.data(), &n)) return FALSE;
         c.resize(n);
         return c == HashedContent() ? TRUE : FALSE;
       }},
  };
}

}  // namespace

TEST_F(StoreTest, EveryBinaryFormRoundTripsAndRefusesAFileOneByteOff) {
  for (const Form& f : Forms()) {
    SCOPED_TRACE(f.pszName);
    std::string path = Path(f.pszName);
    ASSERT_TRUE(f.write(*this, path));
    std::vector<BYTE> file = ReadAll(path);
    // Stops the test on a mismatch, because the code below takes end() - 1 and an index from this
    // vector, which an empty file would not allow.
    ASSERT_EQ(file.size(), f.dwPlain);
    EXPECT_TRUE(f.readAndCompare(*this, path));

    std::vector<BYTE> longer = file;
    longer.push_back(0);
    WriteAll(path, longer);
    EXPECT_FALSE(f.readAndCompare(*this, path));
    WriteAll(path, std::vector<BYTE>(file.begin(), file.end() - 1));
    EXPECT_FALSE(f.readAndCompare(*this, path));
    std::vector<BYTE> flipped = file;
    // The position depends on the form, for example byte 26 of 80 or byte 363 of 1089. XOR with 1
    // changes the byte whatever its value.
    flipped[flipped.size() / 3] ^= 0x01;
    WriteAll(path, flipped);
    EXPECT_FALSE(f.readAndCompare(*this, path));
    EXPECT_FALSE(f.readAndCompare(*this, Path("absent")));
  }
}

// The order of steps matters: each change of the password in csp applies to the reads and writes
// after it, so one file is tried with its own password, another one and none.
TEST_F(StoreTest, PasswordLayersAreReadOnlyWhileThePasswordIsSet) {
  for (const Form& f : Forms()) {
    SCOPED_TRACE(f.pszName);
    std::string path = Path(f.pszName);
    ASSERT_EQ(csp.SetParametersPassword("files password"), CSP_OK);
    ASSERT_TRUE(f.write(*this, path));
    EXPECT_EQ(ReadAll(path).size(), f.dwLayered);
    EXPECT_TRUE(f.readAndCompare(*this, path));
    ASSERT_EQ(csp.SetParametersPassword("another"), CSP_OK);
    EXPECT_FALSE(f.readAndCompare(*this, path));
    ASSERT_EQ(csp.SetParametersPassword(nullptr), CSP_OK);
    EXPECT_FALSE(f.readAndCompare(*this, path));
    // A plain file is read whether or not a password is set, except the
    // parameter block, which must carry the layer while one is.
    ASSERT_TRUE(f.write(*this, path));
    ASSERT_EQ(csp.SetParametersPassword("files password"), CSP_OK);
    // The right side is false for HashedParametersFile alone, so that form must refuse its plain
    // file here and the other six must read it. readAndCompare gives just 0 or 1, which makes the
    // comparison with a bool valid.
    EXPECT_EQ(f.readAndCompare(*this, path), strcmp(f.pszName, "HashedParametersFile") != 0);
    ASSERT_EQ(csp.SetParametersPassword(nullptr), CSP_OK);
  }
}

// A protected read and a hashed write need the owner, while reading the plain S-box file does not.
// Both files are written while the owner is still set, so the refused read is due to the missing
// owner and not to a missing file.
TEST_F(StoreTest, WithoutAnOwnerNothingProtectedIsRead) {
  ASSERT_TRUE(store->WriteProtectedSBox(Path("s.cap").c_str(), sbox));
  ASSERT_TRUE(store->WriteSBoxFile(Path("plain.bin").c_str(), sbox));
  store->SetOwner(nullptr);
  BYTE s[64];
  EXPECT_FALSE(store->ReadProtectedSBox(Path("s.cap").c_str(), s));
  EXPECT_FALSE(store->WriteHashedSBox(Path("h.cap").c_str(), sbox));
  EXPECT_TRUE(store->ReadSBoxFile(Path("plain.bin").c_str(), s));
  store->SetOwner(&csp);
}

TEST_F(StoreTest, ThePlainSBoxFileHoldsTheRowsHighNibbleFirst) {
  ASSERT_TRUE(store->WriteSBoxFile(Path("sbox.bin").c_str(), g_bStandardSBoxes[0]));
  // The expected bytes come from the vector file and not from g_bStandardSBoxes, so this also ties
  // entry 0 of the built-in array to the set named DKE_1.
  auto tables = ovtest::ReadTables("gost28147_sboxes.txt");
  std::string packed = tables["DKE_1"].values["PACKED64"];
  EXPECT_EQ(ovtest::ToHex(ReadAll(Path("sbox.bin"))), packed);
  BYTE s[64];
  ASSERT_TRUE(store->ReadSBoxFile(Path("sbox.bin").c_str(), s));
  EXPECT_EQ(memcmp(s, g_bStandardSBoxes[0], 64), 0);
}

TEST_F(StoreTest, TextFilesGiveTheBuiltInForms) {
  auto tables = ovtest::ReadTables("gost28147_sboxes.txt");
  std::string text = "SBOX\n";
  for (int r = 1; r <= 8; ++r) {
    std::string row = tables["DKE_1"].values["K" + std::to_string(r)];
    for (char c : row) text += std::string("0x") + c + " ";
    text += "\n";
  }
  {
    std::ofstream f(Path("sbox.txt"));
    f << text;
  }
  BYTE s[64];
  ASSERT_TRUE(store->ReadSBoxText(Path("sbox.txt").c_str(), s));
  EXPECT_EQ(memcmp(s, g_bStandardSBoxes[0], 64), 0);

  // Curve 163 in text form, followed by the S-box.
  std::string curve = "DSTU4145 M 163 A 1 B ";
  const DSTU4145Parameters& p = g_StandardCurves[0].Parameters;
  const DSTU4145ParametersRecord& rec = g_StandardCurves[0].Record;
  char word[16];
  // The comma expression prints into word and then yields word for the append. Six 32-bit words
  // give 192 bits, enough for 163, and eight digits, a space and the end mark take 10 of the 16
  // characters.
  for (int i = 0; i < 6; ++i) curve += (snprintf(word, sizeof(word), "%x ", p.B[i]), word);
  curve += "K1 7 K2 6 K3 3 H 2 P ";
  for (int i = 0; i < 6; ++i) curve += (snprintf(word, sizeof(word), "%x ", rec.BasePoint[i]), word);
  curve += "N ";
  for (int i = 0; i < 6; ++i) curve += (snprintf(word, sizeof(word), "%x ", rec.N[i]), word);
  {
    std::ofstream f(Path("curve.txt"));
    f << curve << "\n" << text;
  }
  DSTU4145Parameters pp;
  DSTU4145ParametersRecord rr;
  ASSERT_TRUE(store->ReadDSTU4145ParametersText(Path("curve.txt").c_str(), &pp, &rr, s));
  // Compares the whole structures, which were unset before the call, so the reader must also fill
  // the words that a 163-bit curve leaves unused.
  EXPECT_EQ(memcmp(&pp, &p, sizeof(pp)), 0);
  EXPECT_EQ(memcmp(&rr, &rec, sizeof(rr)), 0);
  // The text has no entry for this value; it is the bit length of N, which the reader has to
  // supply itself.
  EXPECT_EQ(rr.Value, 163u);
  EXPECT_EQ(memcmp(s, g_bStandardSBoxes[0], 64), 0);
  {
    std::ofstream f(Path("short.txt"));
    f << "DSTU4145 M 163 A 1 B 1 2";
  }
  EXPECT_FALSE(store->ReadECDHParametersText(Path("short.txt").c_str(), &pp, &rr, s));
}

// Two sets that fail for different reasons go through the check function, two writers and two
// plain-file readers. The standard set at the end shows that the file layout itself is accepted.
TEST_F(StoreTest, WeakCipherSBoxSetsAreRefusedByEveryReaderAndWriter) {
  std::vector<BYTE> repeated = CipherSet();
  repeated[256 + 7] = repeated[256 + 8];
  std::vector<BYTE> linear = CipherSet();
  for (int i = 0; i < 256; ++i) linear[512 + i] = static_cast<BYTE>(i);  // identity: nonlinearity 0
  // The identity table is a permutation, so only the nonlinearity test can refuse this set. The
  // four standard tables reach at least 100.
  EXPECT_EQ(CSPSBoxNonlinearity(linear.data() + 512), 0);
  for (int s = 0; s < 4; ++s) EXPECT_GE(CSPSBoxNonlinearity(g_bStandardDSTU7624SBox + 256 * s), 100);
  for (const std::vector<BYTE>* pSet : {&repeated, &linear}) {
    EXPECT_FALSE(CSPCheckCipherSBoxSet(pSet->data()));
    EXPECT_FALSE(store->WriteProtectedDSTU7624SBox(Path("weak.cap").c_str(), pSet->data()));
    EXPECT_FALSE(store->WriteProtectedDSTU8845SBox(Path("weak.cap").c_str(), pSet->data()));
    // The same set in the plain 2052-byte form, with a right CRC.
    std::vector<BYTE> file(2052, 0);
    // The tables fill the first 1024 bytes, the next 1024 stay zero, and the CRC over all 2048
    // goes into the last four.
    memcpy(file.data(), pSet->data(), 1024);
    UINT crc = 0;
    // The CRC routine comes from the loaded extension module, so the checksum is right and a
    // refusal is due to the S-box check.
    auto pfnCRC = reinterpret_cast<BOOL (*)(const BYTE*, DWORD, UINT*)>(GetProcAddress(ext.Module(), "CRC32Count"));
    pfnCRC(file.data(), 2048, &crc);
    memcpy(file.data() + 2048, &crc, 4);
    WriteAll(Path("weak.bin"), file);
    std::vector<BYTE> out(1024);
    EXPECT_FALSE(store->ReadDSTU7624SBoxFile(Path("weak.bin").c_str(), out.data()));
    EXPECT_FALSE(store->ReadDSTU8845SBoxFile(Path("weak.bin").c_str(), out.data()));
  }
  // The standard set passes the same reader, and a wrong CRC does not.
  std::vector<BYTE> file(2052, 0);
  memcpy(file.data(), g_bStandardDSTU7624SBox, 1024);
  UINT crc = 0;
  reinterpret_cast<BOOL (*)(const BYTE*, DWORD, UINT*)>(GetProcAddress(ext.Module(), "CRC32Count"))(file.data(), 2048,
                                                                                                    &crc);
  memcpy(file.data() + 2048, &crc, 4);
  WriteAll(Path("good.bin"), file);
  std::vector<BYTE> out(1024);
  ASSERT_TRUE(store->ReadDSTU7624SBoxFile(Path("good.bin").c_str(), out.data()));
  EXPECT_EQ(out, CipherSet());
  file[2048] ^= 1;
  WriteAll(Path("good.bin"), file);
  EXPECT_FALSE(store->ReadDSTU8845SBoxFile(Path("good.bin").c_str(), out.data()));
}

TEST_F(StoreTest, StandardSetsAndCurves) {
  EXPECT_TRUE(store->IsStandardDSTU7624SBox(g_bStandardDSTU7624SBox));
  EXPECT_TRUE(store->IsStandardDSTU8845SBox(g_bStandardDSTU7624SBox));
  std::vector<BYTE> other = CipherSet();
  std::swap(other[0], other[1]);
  EXPECT_FALSE(store->IsStandardDSTU8845SBox(other.data()));

  // In these cases the part before the last number tells the basis, and the last number is the
  // index. The two misses are normal-basis index 5, one past the last, and an OID that stops
  // before the index.
  struct OIDCase {
    const char* pszOID;
    BOOL bFound, bPolynomial;
    DWORD dwIndex;
  } cases[] = {{"1.2.804.2.1.1.1.1.3.1.2.2.4", TRUE, FALSE, 4},
               {"1.2.804.2.1.1.1.1.3.1.1.2.0", TRUE, TRUE, 0},
               {"1.2.804.2.1.1.1.1.3.1.1.2.9", TRUE, TRUE, 9},
               {"1.2.804.2.1.1.1.1.3.1.2.2.5", FALSE, FALSE, 0},
               {"1.2.804.2.1.1.1.1.3.1.1.2", FALSE, FALSE, 0}};
  for (const OIDCase& c : cases) {
    // The starting values 7 and 77 are not possible results, so an output that the lookup left
    // unset would show.
    BOOL bPolynomial = 7;
    DWORD dwIndex = 77;
    EXPECT_EQ(store->FindStandardParametersByOID(c.pszOID, &bPolynomial, &dwIndex), c.bFound) << c.pszOID;
    if (!c.bFound) continue;
    EXPECT_EQ(bPolynomial, c.bPolynomial);
    EXPECT_EQ(dwIndex, c.dwIndex);
  }
  DWORD dwBits = 0;
  char szName[128], szOID[128];
  ASSERT_TRUE(store->GetStandardParametersInfo(TRUE, 1, &dwBits, szName, szOID));
  EXPECT_EQ(dwBits, 166u);
  EXPECT_STREQ(szName, "\xCF\xC1, 167 \xE1\xB3\xF2");  // "ПБ, 167 біт" in code page 1251
  EXPECT_STREQ(szOID, "1.2.804.2.1.1.1.1.3.1.1.2.1");
  // These calls use the first index past each list: the normal-basis curves end at 4, the
  // polynomial ones at 9 and the S-boxes at 9.
  EXPECT_FALSE(store->GetStandardParametersInfo(FALSE, 5, &dwBits, szName, szOID));
  EXPECT_FALSE(store->GetStandardParameters(TRUE, 10, &params, &record));
  BYTE s[64];
  EXPECT_FALSE(store->GetStandardSBox(10, s));
}

TEST(StoreCurveDataTest, BuiltInCurvesMatchThePublishedTable) {
  std::vector<ovtest::VectorRecord> records = ovtest::ReadRecords("dstu4145_curves.txt");
  // Must stop the test on a mismatch, because the record count is the loop bound for the
  // 15-element array.
  ASSERT_EQ(records.size(), 15u);
  for (size_t i = 0; i < records.size(); ++i) {
    const ovtest::VectorRecord& rec = records[i];
    const CSPStandardCurve& c = g_StandardCurves[i];
    EXPECT_EQ(rec.Text("OID"), c.pszOID);
    EXPECT_EQ(rec.Number("M"), c.Parameters.M);
    EXPECT_EQ(rec.Number("A"), c.Parameters.A);
    // Word 0 is the least significant, so bytes are taken from the top down. For 163 bits k starts
    // at 170 / 8 - 1 = 20, the low byte of word 5. Leading zeros are dropped, and an all-zero
    // value gives a single 0.
    auto toHex = [](const uint32_t* w, unsigned bits) {
      ovtest::Bytes be;
      for (int k = (bits + 7) / 8 - 1; k >= 0; --k) be.push_back(static_cast<BYTE>(w[k / 4] >> (8 * (k % 4))));
      std::string h = ovtest::ToHex(be);
      size_t nz = h.find_first_not_of('0');
      return nz == std::string::npos ? std::string("0") : h.substr(nz);
    };
    auto strip = [](std::string h) {
      size_t nz = h.find_first_not_of('0');
      return nz == std::string::npos ? std::string("0") : h.substr(nz);
    };
    EXPECT_EQ(toHex(c.Parameters.B, c.Parameters.M), strip(rec.Text("B"))) << rec.Where();
    EXPECT_EQ(toHex(c.Record.N, c.dwBits), strip(rec.Text("N"))) << rec.Where();
    EXPECT_EQ(toHex(c.Record.BasePoint, c.Parameters.M), strip(rec.Text("P_COMPRESSED"))) << rec.Where();
    EXPECT_EQ(c.Record.Value, c.dwBits);
    if (rec.Has("COFACTOR")) {
      EXPECT_EQ(rec.Number("COFACTOR"), c.Parameters.Cofactor);
    }
    for (const char* f : {"NAME", "BASIS", "FIELD_POLY", "PX", "PY", "DER_PARAMS_LE", "DER_PARAMS_BE", "COUNT"})
      rec.Skip(f);
    rec.CheckAllUsed();
  }
}

// One file is written with the default protection and one with a key from the settings, and each
// opens only while the same setting is in force. The results change right after RegSetRegFilePath,
// so the store must look the key up anew and not keep an old one.
TEST_F(StoreTest, ProtectionMaterialComesFromTheSettings) {
  ASSERT_TRUE(store->WriteProtectedSBox(Path("default.cap").c_str(), sbox));
  std::string regFile = Path("settings.reg");
  ASSERT_EQ(RegSetRegFilePath(regFile.c_str()), ERROR_SUCCESS);
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, CSP_PROTECTION_REG_PATH, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                           nullptr),
            ERROR_SUCCESS);
  BYTE key[32] = {0x5E};
  ASSERT_EQ(RegSetValueEx(hKey, "ProtectionKey", 0, REG_BINARY, key, sizeof(key)), ERROR_SUCCESS);
  RegCloseKey(hKey);
  BYTE s[64];
  EXPECT_FALSE(store->ReadProtectedSBox(Path("default.cap").c_str(), s));
  ASSERT_TRUE(store->WriteProtectedSBox(Path("own.cap").c_str(), sbox));
  EXPECT_TRUE(store->ReadProtectedSBox(Path("own.cap").c_str(), s));
  // Takes the settings file away, which brings the default material back and keeps the setting
  // from reaching later tests in the same process.
  RegSetRegFilePath(nullptr);
  EXPECT_TRUE(store->ReadProtectedSBox(Path("default.cap").c_str(), s));
  EXPECT_FALSE(store->ReadProtectedSBox(Path("own.cap").c_str(), s));
}
