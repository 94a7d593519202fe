/*
 * Checks the formats adapter from its operation list up to the fields it reads out of
 * certificates. The first tests compare the list with the interface's virtual slots and with the
 * sources it names. Fixture tests build a certificate as DER from small helpers, decode it to an
 * IPKICertificate and pass that to m_pFormats, while the table and hex tests run on an SPKIFormats
 * made from null pointers. Expected Ukrainian texts are written in UTF-8 and go through
 * ToCodePage1251 before the comparison, because the adapter's texts are in Windows-1251.
 */
#include "formats/SPKIFormats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "VirtualSlot.h"
#include "formats/testing/SPKIFormatsTestSupport.h"
#include "frame/FrameText.h"

using namespace spkitest;

namespace {

using ovtest::VirtualSlot;

// A table rather than one assertion per entry: 900 expanded assertions in
// one function make the compiler crawl under the sanitizers.
struct SlotRow {
  const char* name;
  long position;
  // What VirtualSlot yields for the pointer to the interface member, kept beside the position the
  // list claims so that the two can be compared.
  long slot;
  const char* source;  // under core/; null for a position without code
};

// The list is included inside the array initialiser, and the three macros turn its kinds of entry
// into rows; only SPKI_OP carries a source path. A new kind of entry needs a macro here too. The
// array is static, so the returned pointer stays valid after the call.
const SlotRow* ListedSlots(size_t* count) {
  static const SlotRow rows[] = {
#define SPKI_OP(position, Ret, Name, Params, Source) {#Name, position, VirtualSlot(&ISPKIFormats::Name), Source},
#define SPKI_PENDING(position, Name) {#Name, position, VirtualSlot(&ISPKIFormats::Name), nullptr},
#define SPKI_RESERVED(position) \
  {"Reserved" #position, position, VirtualSlot(&ISPKIFormats::Reserved##position), nullptr},
#include "formats/ISPKIFormats.def"
#undef SPKI_OP
#undef SPKI_PENDING
#undef SPKI_RESERVED
  };
  *count = sizeof rows / sizeof rows[0];
  return rows;
}

// Every position the list gives is the operation's slot in the interface;
// the list's positions themselves are checked against the expected orders
// with the other fixed-order lists.
TEST(ISPKIFormatsOrder, EveryListedPositionIsItsSlot) {
  size_t n = 0;
  const SlotRow* rows = ListedSlots(&n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(rows[i].slot, rows[i].position) << rows[i].name;
  // Pending and reserved positions count too. Without this check a list that had lost its last
  // entries would still pass the loop above, since the remaining rows would match. Adding a
  // position means changing this number.
  EXPECT_EQ(n, 909u);
  SPKIFormats f(nullptr, nullptr, nullptr);
  EXPECT_EQ(f.GetOperationCount(), n);
}

// The file the list names for an operation is the one that defines it, so a
// reader goes from a position to its code in one step.
TEST(ISPKIFormatsOrder, EveryOperationLivesInTheFileTheListNames) {
  size_t n = 0;
  const SlotRow* rows = ListedSlots(&n);
  // Sources already read, by path, so that operations sharing a file search one copy of its text.
  std::map<std::string, std::string> texts;
  for (size_t i = 0; i < n; ++i) {
    // Pending and reserved positions have no code to look for.
    if (rows[i].source == nullptr) continue;
    auto it = texts.find(rows[i].source);
    if (it == texts.end()) {
      std::ifstream in(std::string(OV_SOURCE_DIR) + "/core/" + rows[i].source, std::ios::binary);
      // An unreadable file does not end the test: its empty text is stored, so it is reported here
      // once and then again by the failed search for each operation listed in it.
      EXPECT_TRUE(in.good()) << rows[i].name << ": " << rows[i].source;
      std::ostringstream text;
      text << in.rdbuf();
      it = texts.emplace(rows[i].source, text.str()).first;
    }
    // The signed-data families are defined by one macro per key kind, which
    // names each operation bare.
    const std::string name = rows[i].name;
    // The character required after the name keeps it from matching the start of a longer name, and
    // the "::" or blank before it keeps it from matching the end of one. The comma and the closing
    // bracket cover a name passed as a macro argument, in the middle or in last place.
    EXPECT_TRUE(it->second.find("SPKIFormats::" + name + "(") != std::string::npos ||
                it->second.find(" " + name + ",") != std::string::npos ||
                it->second.find(" " + name + ")") != std::string::npos)
        << name << " is not in " << rows[i].source;
  }
}

// Nothing is checked or normalised, which lets a test build month 13. The weekday and the
// milliseconds stay zero whatever the date, so a value made here should not be compared byte for
// byte with one whose weekday is filled in.
SYSTEMTIME T(int y, int mo, int d, int h, int mi, int s = 0) {
  SYSTEMTIME t = {};
  t.wYear = (WORD)y, t.wMonth = (WORD)mo, t.wDay = (WORD)d, t.wHour = (WORD)h, t.wMinute = (WORD)mi;
  t.wSecond = (WORD)s;
  return t;
}

// Adds nothing to FormatsFixture, which supplies m_pLibrary and m_pFormats; the separate type only
// gives its tests their group name.
class BaseServices : public FormatsFixture {};

TEST_F(BaseServices, BlobsComeFromTheLibraryAndAreReleasedOnce) {
  // The same contract has to hold without a library, so the second pass repeats every step with a
  // null one. Memory goes back through the adapter object that allocated it.
  for (bool withLibrary : {true, false}) {
    SPKIFormats f(nullptr, nullptr, withLibrary ? m_pLibrary : nullptr);
    Blob b = {0, nullptr};
    ASSERT_TRUE(f.AllocBlob(&b, 40));
    EXPECT_EQ(b.length, 40u);
    // The block must arrive zeroed; ASSERT ends the test at the first wrong byte instead of
    // printing up to forty failures.
    for (DWORD i = 0; i < b.length; ++i) ASSERT_EQ(b.data[i], 0);
    f.FreeBlob(&b);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.data, nullptr);
    f.FreeBlob(&b);  // freed already: nothing happens
    void* p = f.AllocMemory(16);
    ASSERT_NE(p, nullptr);
    f.FreeMemory(p);
    // Null is accepted, so callers may release a pointer that was never filled.
    f.FreeMemory(nullptr);
  }
}

TEST_F(BaseServices, NationalLocalTime) {
  // Local time is UTC+2 in winter and UTC+3 in summer, and both changes fall at 01:00 UTC: on 31
  // March 00:59 gives 02:59 but 01:00 gives 04:00. Going back, two local times are special. 03:30
  // on 27 October occurs twice and is read as summer time, 00:30 UTC; 03:30 on 31 March does not
  // exist and is read as winter time, 01:30 UTC. The last row carries into the next day.
  struct {
    SYSTEMTIME in;
    bool toLocal;
    SYSTEMTIME out;
  } rows[] = {
      {T(2024, 3, 31, 0, 59), true, T(2024, 3, 31, 2, 59)},   {T(2024, 3, 31, 1, 0), true, T(2024, 3, 31, 4, 0)},
      {T(2024, 10, 27, 0, 59), true, T(2024, 10, 27, 3, 59)}, {T(2024, 10, 27, 1, 0), true, T(2024, 10, 27, 3, 0)},
      {T(2024, 10, 27, 3, 30), false, T(2024, 10, 27, 0, 30)}, {T(2024, 3, 31, 3, 30), false, T(2024, 3, 31, 1, 30)},
      {T(2025, 1, 15, 12, 0), true, T(2025, 1, 15, 14, 0)},   {T(2025, 7, 1, 23, 0), true, T(2025, 7, 2, 2, 0)},
  };
  for (auto& r : rows) {
    SYSTEMTIME out = {};
    ASSERT_TRUE(r.toLocal ? m_pFormats->UTCToLocalTime(&r.in, &out) : m_pFormats->LocalTimeToUTC(&r.in, &out));
    EXPECT_EQ(m_pFormats->CompareSystemTimes(&out, &r.out), 0)
        << r.in.wYear << "-" << r.in.wMonth << "-" << r.in.wDay << " " << r.in.wHour << ":" << r.in.wMinute;
  }
  // From here both conversions return their input unchanged, so 10:00 in July stays 10:00 instead
  // of becoming 13:00. memcmp is used because the whole structure has to match, weekday included.
  m_pFormats->SetUseUTCTime(1);
  SYSTEMTIME in = T(2024, 7, 1, 10, 0);
  in.wDayOfWeek = 6;  // deliberately wrong: copied as it stands
  SYSTEMTIME out = {};
  ASSERT_TRUE(m_pFormats->UTCToLocalTime(&in, &out));
  EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
  ASSERT_TRUE(m_pFormats->LocalTimeToUTC(&in, &out));
  EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
}

TEST_F(BaseServices, CompareSystemTimes) {
  SYSTEMTIME a = T(2024, 1, 1, 0, 0), b = T(2024, 1, 1, 0, 1), bad = T(2024, 13, 1, 0, 0);
  EXPECT_EQ(m_pFormats->CompareSystemTimes(&a, &b), -1);
  EXPECT_EQ(m_pFormats->CompareSystemTimes(&b, &a), 1);
  EXPECT_EQ(m_pFormats->CompareSystemTimes(&a, &a), 0);
  // An invalid time gives -1 on whichever side it stands. So -1 does not by itself mean that the
  // first time is earlier, and swapping the arguments does not always flip the sign.
  EXPECT_EQ(m_pFormats->CompareSystemTimes(&bad, &a), -1);
  EXPECT_EQ(m_pFormats->CompareSystemTimes(&a, &bad), -1);
  SYSTEMTIME start, end;
  // Summer time runs from the last Sunday of March to the last Sunday of October, which in 2026
  // are the 29th and the 25th.
  SPKIFormats::GetSummerTimeStart(2026, &start);
  SPKIFormats::GetSummerTimeEnd(2026, &end);
  EXPECT_EQ(start.wDay, 29);
  EXPECT_EQ(end.wDay, 25);
}

TEST_F(BaseServices, AttributeLengths) {
  ULONGLONG n = 0;
  EXPECT_TRUE(m_pFormats->GetAttributeMaxLength("2.5.4.42", &n));
  EXPECT_EQ(n, 32u);
  EXPECT_TRUE(m_pFormats->GetAttributeMaxLength("1.2.804.2.1.1.1.11.1.4.11.1", &n));
  EXPECT_EQ(n, 14u);
  // The OID has to match as a whole: a longer one that merely begins with a known OID is refused.
  EXPECT_FALSE(m_pFormats->GetAttributeMaxLength("2.5.4.42.1", &n));
  EXPECT_FALSE(m_pFormats->GetAttributeMaxLength(nullptr, &n));
  LPCSTR oids[] = {"2.5.4.6", "9.9", "2.5.4.3"};
  // The result runs parallel to `oids`. The unknown "9.9" leaves a null at its own index instead
  // of failing the call or shifting the later entries, so callers must test an entry before using
  // it. The last argument is the size of one character.
  void** buffers = m_pFormats->AllocAttributeBuffers(3, oids, sizeof(WCHAR));
  ASSERT_NE(buffers, nullptr);
  EXPECT_NE(buffers[0], nullptr);
  EXPECT_EQ(buffers[1], nullptr);
  EXPECT_NE(buffers[2], nullptr);
  // The count is handed back because the null in the middle cannot serve as an end mark.
  m_pFormats->FreeAttributeBuffers(3, buffers);
  // With no attributes there is no array at all, so null here does not have to mean that memory
  // ran out.
  EXPECT_EQ(m_pFormats->AllocAttributeBuffers(0, oids, 1), nullptr);
}

TEST_F(BaseServices, FilesWholeReadAndWrite) {
  ovtest::TempFolder folder("spki");
  ASSERT_FALSE(folder.Dir().empty());
  const char* dir = folder.Dir().c_str();
  std::string path = std::string(dir) + "/blob.bin";
  BYTE data[] = {1, 2, 3, 4, 5};
  Blob b = {sizeof data, data};
  ASSERT_TRUE(m_pFormats->WriteBlobToFile(path.c_str(), &b));
  Blob back = {0, nullptr};
  ASSERT_TRUE(m_pFormats->ReadFileToBlob(path.c_str(), &back));
  EXPECT_TRUE(m_pFormats->CompareBlobs(&b, &back));
  // The blob that ReadFileToBlob filled belongs to the caller. Freeing it also empties `back`, and
  // the failed read of a missing file below must leave it empty.
  m_pFormats->FreeBlob(&back);
  EXPECT_TRUE(m_pFormats->OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  EXPECT_FALSE(m_pFormats->ReadFileToBlob((std::string(dir) + "/missing").c_str(), &back));
  EXPECT_EQ(back.data, nullptr);
  // A directory cannot be created as a file: nothing is written or deleted.
  EXPECT_FALSE(m_pFormats->WriteBlobToFile(dir, &b));
}

class KeyUsage : public FormatsFixture {};

TEST_F(KeyUsage, NormalisedByKeyKind) {
  // The usage is adjusted by key kind before the asked bits are looked for. A national key with
  // 0x0C counts as 0x10 and no longer as 0x04 or 0x08, but with 0x10 already present, as in 0x1C,
  // its 0x04 remains. An RSA key's 0x04 is likewise read as 0x10, so 0x05 satisfies 0x11. An ECDSA
  // key's bits are taken as they stand.
  struct {
    KeyKind kind;
    unsigned usage;
    unsigned ask;
    bool has;
  } rows[] = {
      {kNational, 0x0C, 0x10, true},  {kNational, 0x0C, 0x04, false}, {kNational, 0x0C, 0x08, false},
      {kNational, 0x1C, 0x04, true},  {kNational, 0x03, 0x03, true},  {kRSA, 0x04, 0x10, true},
      {kRSA, 0x04, 0x04, false},      {kRSA, 0x05, 0x11, true},       {kECDSA, 0x04, 0x04, true},
      {kECDSA, 0x04, 0x10, false},    {kECDSA, 0x61, 0x60, true},     {kNational, 0x00, 0x00, true},
  };
  for (auto& r : rows) {
    IPKICertificate* c = Decode(Certificate(r.kind, {KeyUsageExt(r.usage)}));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m_pFormats->CertificateHasKeyUsage(r.ask, c), r.has)
        << "kind " << r.kind << " usage " << r.usage << " ask " << r.ask;
  }
  // A missing extension differs from an empty one: asking for no bits succeeds on the national key
  // with usage 0x00 above, but fails here.
  IPKICertificate* none = Decode(Certificate(kRSA, {}));
  EXPECT_FALSE(m_pFormats->CertificateHasKeyUsage(0, none));
  ULONGLONG bits = 0;
  EXPECT_FALSE(m_pFormats->GetCertificateKeyUsage(none, &bits));
}

TEST_F(KeyUsage, DualUsageAndBits) {
  IPKICertificate* c = Decode(Certificate(kNational, {KeyUsageExt(0x11)}));
  ULONGLONG bits = 0;
  ASSERT_TRUE(m_pFormats->GetCertificateKeyUsage(c, &bits));
  EXPECT_EQ(bits, 0x11u);
}

// Extended key usages that decide the subject type. Standing alone, kCMP, kTSP, kOCSP and kDVCS
// give type 2 with subtypes 1, 2, 3 and 4, while kRA gives type 3.
const char* kCMP = "1.3.6.1.4.1.19398.1.1.8.1";
const char* kRA = "1.3.6.1.4.1.19398.1.1.8.2";
const char* kTSP = "1.3.6.1.5.5.7.3.8";
const char* kOCSP = "1.3.6.1.5.5.7.3.9";
const char* kDVCS = "1.3.6.1.5.5.7.3.10";

TEST_F(KeyUsage, SubjectTypes) {
  // The CA flag comes first: with it two server usages still give type 1. Without it two server
  // usages give type 2 with subtype 0, as no single one can be named. kRA does not count as a
  // second server, so beside kOCSP the result is 2/3. With no usage, or only an unrelated one, the
  // type is 4.
  struct Row {
    bool ca;
    std::vector<std::string> ekus;
    ULONGLONG type, subtype;
  } rows[] = {
      {false, {kTSP, kOCSP}, 2, 0},   {false, {kCMP}, 2, 1},       {false, {kRA, kOCSP}, 2, 3},
      {true, {kTSP, kOCSP}, 1, 0},    {false, {}, 4, 0},           {false, {kRA}, 3, 0},
      {false, {kCMP, kDVCS}, 2, 0},   {false, {kDVCS}, 2, 4},      {false, {kTSP}, 2, 2},
      {false, {"1.3.6.1.5.5.7.3.2"}, 4, 0},
  };
  for (auto& r : rows) {
    std::vector<Bytes> exts;
    if (r.ca) exts.push_back(BasicConstraintsExt(true));
    if (!r.ekus.empty()) exts.push_back(ExtKeyUsageExt(r.ekus));
    IPKICertificate* c = Decode(Certificate(kECDSA, exts));
    // No row expects 9, so an output the call forgot to write shows up as a mismatch.
    ULONGLONG type = 9, subtype = 9;
    ASSERT_TRUE(m_pFormats->GetCertificateSubjectType(c, &type, &subtype));
    EXPECT_EQ(type, r.type) << r.ekus.size();
    EXPECT_EQ(subtype, r.subtype) << r.ekus.size();
    // Classifying and matching must agree: the pair just found has to be accepted for the same
    // certificate.
    EXPECT_TRUE(m_pFormats->CertificateMatchesSubjectType(r.type, r.subtype, c));
  }
}

TEST_F(KeyUsage, MatchingAndLinkedCheckDifferOnDVCS) {
  IPKICertificate* dvcs = Decode(Certificate(kECDSA, {ExtKeyUsageExt({kDVCS})}));
  // The same question gets two answers. Matching places kDVCS under 2/4 and so refuses type 4,
  // while CheckCertificateExtKeyUsage accepts it, so neither call can stand in for the other.
  EXPECT_FALSE(m_pFormats->CertificateMatchesSubjectType(4, 0, dvcs));
  EXPECT_TRUE(m_pFormats->CheckCertificateExtKeyUsage(4, 0, dvcs));
  EXPECT_TRUE(m_pFormats->CertificateMatchesSubjectType(2, 4, dvcs));
  EXPECT_FALSE(m_pFormats->CertificateMatchesSubjectType(2, 5, dvcs));
  IPKICertificate* ca = Decode(Certificate(kECDSA, {BasicConstraintsExt(true)}));
  EXPECT_TRUE(m_pFormats->CertificateMatchesSubjectType(1, 0, ca));
  EXPECT_FALSE(m_pFormats->CertificateMatchesSubjectType(4, 0, ca));
  // A type outside the known ones matches nothing; it is refused, not treated as a wildcard.
  EXPECT_FALSE(m_pFormats->CertificateMatchesSubjectType(7, 0, ca));
}

TEST(SubjectTypeTables, ExpectedKeyUsage) {
  SPKIFormats f(nullptr, nullptr, nullptr);
  // Type 1 gives 0x60 whatever the kind, even 9. Otherwise the flags choose between signing bits,
  // key exchange bits or both, and `combined` wins when both flags are set. For type 4, kind 4
  // with neither flag gives 0x03, kind 2 with `agreement` gives 0x04 and kind 1 with `combined`
  // gives 0x13. The exchange bit is 0x04 for kind 2 and 0x10 for kinds 1 and 4. Subtype 3 of type
  // 2 stays at 0x01 even with `agreement` set.
  struct {
    ULONGLONG type, subtype;
    DWORD kind;
    BOOL combined, agreement;
    bool ok;
    ULONGLONG bits;
  } rows[] = {
      {1, 7, 9, 0, 0, true, 0x60},   {2, 1, 1, 1, 1, true, 0x11},   {2, 1, 4, 0, 1, true, 0x10},
      {2, 1, 2, 1, 0, true, 0x05},   {2, 1, 2, 0, 0, true, 0x01},   {2, 2, 2, 1, 0, true, 0x03},
      {2, 3, 4, 0, 1, true, 0x01},   {2, 0, 1, 0, 0, false, 0},     {2, 5, 1, 0, 0, false, 0},
      {3, 0, 2, 0, 1, true, 0x04},   {3, 2, 1, 1, 0, true, 0x11},   {4, 0, 1, 1, 0, true, 0x13},
      {4, 0, 2, 0, 1, true, 0x04},   {4, 0, 4, 0, 0, true, 0x03},   {4, 3, 1, 0, 0, true, 0x21},
      {4, 3, 2, 1, 0, true, 0x25},   {4, 0, 3, 0, 0, false, 0},     {5, 0, 1, 0, 0, false, 0},
  };
  for (auto& r : rows) {
    // No row expects 0xDEAD, so success without a written result is caught. For refused rows only
    // the return value is checked.
    ULONGLONG bits = 0xDEAD;
    EXPECT_EQ(f.GetExpectedKeyUsage(r.type, r.subtype, r.kind, r.combined, r.agreement, &bits), r.ok)
        << r.type << "/" << r.subtype << " kind " << r.kind;
    if (r.ok) {
      EXPECT_EQ(bits, r.bits) << r.type << "/" << r.subtype << " kind " << r.kind;
    }
  }
}

TEST(SubjectTypeTables, CodesNamesAndDefaultUsages) {
  SPKIFormats f(nullptr, nullptr, nullptr);
  // 16 is the answer for a pair that has no code of its own: here type 2 with subtype 0 or 4, and
  // the unknown type 9.
  struct {
    ULONGLONG type, subtype;
    DWORD code;
  } codes[] = {{1, 0, 1}, {2, 1, 2}, {2, 2, 3}, {2, 3, 4}, {2, 0, 16}, {2, 4, 16}, {3, 2, 5}, {4, 0, 6}, {9, 0, 16}};
  for (auto& c : codes) EXPECT_EQ(f.GetSubjectTypeCode(c.type, c.subtype), c.code) << c.type << "/" << c.subtype;

  // `lower` asks for the wording with a small first letter, and an abbreviation inside it keeps
  // its capitals; `id` asks for the Latin identifier instead of the Ukrainian text. A subtype of
  // type 3 that is not known still succeeds, with the word for "undefined".
  struct {
    ULONGLONG type, subtype;
    BOOL lower, id;
    const char* utf8;
  } names[] = {{1, 3, 0, 0, "ЦСК"},
               {2, 0, 1, 0, "сервер ЦСК"},
               {2, 3, 0, 1, "CAOCSPServer"},
               {3, 2, 0, 0, "Віддалений адміністратор реєстрації"},
               {3, 3, 0, 0, "Невизначений"},
               {2, 5, 0, 1, "C"},
               {4, 9, 1, 0, "орвел"}};
  for (auto& n : names) {
    char out[128];
    ASSERT_TRUE(f.GetSubjectTypeName(n.type, n.subtype, out, n.lower, n.id));
    EXPECT_EQ(std::string(out), ToCodePage1251(n.utf8)) << n.utf8;
  }

  char multi[512];
  ASSERT_TRUE(f.GetDefaultExtKeyUsages(4, 0, multi));
  std::string joined;
  // The usages come as consecutive zero-terminated strings closed by an empty one. Stepping by
  // strlen plus one passes each terminator, and the bars make the borders visible in the
  // comparison.
  for (const char* p = multi; *p; p += strlen(p) + 1) joined += std::string(p) + "|";
  EXPECT_EQ(joined, "1.2.804.2.1.1.1.3.9|1.3.6.1.5.5.7.3.1|1.3.6.1.5.5.7.3.2|1.3.6.1.4.1.311.20.2.2|");
  ASSERT_TRUE(f.GetDefaultExtKeyUsages(2, 3, multi));
  EXPECT_STREQ(multi, "1.3.6.1.5.5.7.3.9");
  // EXPECT_STREQ stops at the first terminator, so the empty string that closes the list needs a
  // check of its own.
  EXPECT_EQ(multi[strlen(multi) + 1], 0);
  EXPECT_FALSE(f.GetDefaultExtKeyUsages(3, 0, multi));
  EXPECT_FALSE(f.GetDefaultExtKeyUsages(2, 5, multi));
}

TEST(HexTexts, FormatAndParse) {
  SPKIFormats f(nullptr, nullptr, nullptr);
  char text[128];
  // A serial is a 20-byte big-endian number, so small values sit at the end. Leading zero bytes
  // are not printed, but one byte always remains, which is why zero reads "00"; zeros inside the
  // number are kept.
  BYTE serial[20] = {0};
  serial[19] = 5;
  f.FormatSerialHex(serial, FALSE, text);
  EXPECT_STREQ(text, "05");
  serial[19] = 0;
  f.FormatSerialHex(serial, FALSE, text);
  EXPECT_STREQ(text, "00");
  serial[17] = 0xAB, serial[19] = 0x01;
  f.FormatSerialHex(serial, TRUE, text);
  EXPECT_STREQ(text, "AB 00 01 ");

  // A blank ends a byte, so a lone digit before it makes a byte of its own: "0 1" is 00 01 and "A
  // B" is 0A 0B. Digits without blanks between them are taken in pairs.
  struct {
    const char* text;
    const char* tail;  // hex of the last bytes of the 20-byte serial
  } serials[] = {{"01 02 03", "010203"}, {"010203", "010203"}, {"1 0203", "010203"}, {"0 1", "0001"},
                 {"A B", "0A0B"},        {"abcdef", "ABCDEF"}};
  for (auto& s : serials) {
    BYTE out[20];
    f.ParseSerialHex(s.text, out);
    char hex[64];
    f.FormatBytesHex(out, 20, 0, FALSE, hex);
    // Pads the tail to the 40 digits of a whole serial, so the comparison also proves that the
    // bytes in front were set to zero.
    std::string expect = std::string(40 - strlen(s.tail), '0') + s.tail;
    EXPECT_EQ(std::string(hex), expect) << s.text;
  }

  BYTE id[32];
  // Gives 32 different values, 0x01 up to 0xDA, so a byte that is lost, moved or swapped on the
  // way through text cannot go unnoticed.
  for (int i = 0; i < 32; ++i) id[i] = (BYTE)(i * 7 + 1);
  char plain[80], spaced[110];
  f.FormatKeyIDHex(id, FALSE, plain);
  f.FormatKeyIDHex(id, TRUE, spaced);
  EXPECT_EQ(strlen(plain), 64u);
  // Three characters a byte, the blank after the last one included; with the terminator a caller
  // needs 97.
  EXPECT_EQ(strlen(spaced), 96u);
  BYTE back1[32], back2[32];
  f.ParseKeyIDHex(plain, back1);
  f.ParseKeyIDHex(spaced, back2);
  EXPECT_EQ(memcmp(back1, id, 32), 0);
  EXPECT_EQ(memcmp(back2, id, 32), 0);
  EXPECT_TRUE(f.ParseKeyIDHex("ABC", back1));  // the leading odd digit is not used
  EXPECT_EQ(back1[31], 0xBC);
  EXPECT_EQ(back1[30], 0x00);
  // Only hex digits and single spaces make an identifier; anything else
  // fails and leaves zeros.
  struct {
    const char* text;
    BOOL ok;
  } const parses[] = {{"", TRUE},         {"0a 1B ", TRUE}, {"zz", FALSE},   {"12G4", FALSE},
                      {"12  34", FALSE}, {"12-34", FALSE}, {"12\n", FALSE}};
  for (const auto& c : parses) {
    // The fill makes the zero check meaningful: after a failure the whole buffer must have been
    // cleared, even where good digits came before the bad character, as in "12G4".
    memset(back1, 0x55, sizeof back1);
    EXPECT_EQ(f.ParseKeyIDHex(c.text, back1), c.ok) << c.text;
    if (!c.ok) {
      const BYTE zeros[32] = {};
      EXPECT_EQ(memcmp(back1, zeros, 32), 0) << c.text;
    }
  }

  // The first argument is the low digit and the second the high one, so 'F' and 'a' give 0xAF. A
  // character that is not a hex digit counts as zero and is not reported.
  EXPECT_EQ(f.HexDigitPairToByte('F', 'a'), 0xAF);
  EXPECT_EQ(f.HexDigitPairToByte('x', '1'), 0x10);
  EXPECT_EQ(f.HexDigitPairToByte('7', ' '), 0x07);
  BYTE bits[] = {0x12, 0x34};
  // With a byte count of zero the length is taken from the next argument, in bits, and rounded up:
  // nine bits print two bytes.
  f.FormatBytesHex(bits, 0, 9, TRUE, text);
  EXPECT_STREQ(text, "12 34 ");

  BYTE s2[20];
  // The number is stored big-endian at the end of the serial, with zeros before it.
  f.SerialFromUInt32(0x01020304, s2);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(s2[i], 0);
  EXPECT_EQ(s2[16], 1);
  EXPECT_EQ(s2[19], 4);
  // The word getters read four stored bytes with the first as the lowest, so 01 02 03 04 comes
  // back as 0x04030201 and not as the number put in.
  EXPECT_EQ(f.GetSerialNumberTail(s2), 0x04030201u);
  f.SerialFromUInt64(0x0102030405060708ULL, s2);
  EXPECT_EQ(s2[12], 1);
  // The 64-bit value fills bytes 12 to 19: word 3 is bytes 12 to 15, the tail is the last four,
  // and word 2 lies before them and is still zero.
  EXPECT_EQ(f.GetSerialNumberWord3(s2), 0x04030201u);
  EXPECT_EQ(f.GetSerialNumberTail(s2), 0x08070605u);
  EXPECT_EQ(f.GetSerialNumberWord2(s2), 0u);
}

TEST(HexTexts, KeyUsageAndNames) {
  SPKIFormats f(nullptr, nullptr, nullptr);
  char text[512];
  // 0x63 is 0x01, 0x02, 0x20 and 0x40; the names follow in rising bit order, joined by a comma and
  // a blank, and no bits give an empty text.
  f.FormatKeyUsageText(0x63, text);
  EXPECT_EQ(std::string(text), ToCodePage1251("ЕЦП, Неспростовність, Підпис сертифікатів, Підпис СВС"));
  f.FormatKeyUsageText(0, text);
  EXPECT_STREQ(text, "");
  f.GetPolicyName("1.2.804.2.1.1.1.2.2", text);
  EXPECT_EQ(std::string(text), ToCodePage1251("Правила посиленої сертифікації"));
  // An OID without a known name is returned as its own text, so the output is usable either way.
  f.GetPolicyName("1.2.3", text);
  EXPECT_STREQ(text, "1.2.3");
  f.GetExtKeyUsageName("1.3.6.1.5.5.7.3.2", text);
  EXPECT_EQ(std::string(text), ToCodePage1251("SSL-клієнт"));
}

class Names : public FormatsFixture {};

TEST_F(Names, SplitAndJoin) {
  char name[2048];
  // Empty parts are left out together with their labels and separators.
  m_pFormats->MakeDistinguishedName("", "UA", "", "", "", "", "Test Name", "", "", "", name);
  EXPECT_STREQ(name, "C=UA, CN=Test Name");
  // The comma and the quotes also have a meaning in the joined text, so this value survives the
  // round trip only if joining protects them and splitting undoes that.
  std::string cn1251 = ToCodePage1251("Іван, \"Петренко\"");
  std::string o1251 = ToCodePage1251("ТОВ Тест");
  m_pFormats->MakeDistinguishedName("TINUA-1234567890", "UA", "", "Київ", o1251.c_str(), "", cn1251.c_str(), "", "",
                                    "", name);
  char parts[10][260];
  m_pFormats->ParseDistinguishedName(name, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6],
                                     parts[7], parts[8], parts[9]);
  EXPECT_STREQ(parts[0], "TINUA-1234567890");
  EXPECT_STREQ(parts[1], "UA");
  EXPECT_STREQ(parts[4], o1251.c_str());
  EXPECT_STREQ(parts[6], cn1251.c_str());
  EXPECT_STREQ(parts[9], "");

  char cn[260] = "x";
  // Null skips a part that is not wanted. A plus sign ends a value just as a comma does, so the
  // common name is "Only", without the blank before the sign.
  m_pFormats->ParseDistinguishedName("O=Org, CN=Only + serialNumber=7", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, cn, nullptr, nullptr, nullptr);
  EXPECT_STREQ(cn, "Only");
  // Longer than its field: cut to the part's limit.
  std::string longCountry = "C=UAX";
  // Eight bytes would hold "UAX" easily, so the cut to two letters comes from the limit of the
  // part and not from the buffer.
  char country[8];
  m_pFormats->ParseDistinguishedName(longCountry.c_str(), nullptr, country, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(country, "UA");
}

class CertificateFields : public FormatsFixture {};

TEST_F(CertificateFields, AlternativeNamesAndNameAttributes) {
  Bytes upn = Tlv(0xA0, Cat({Oid("1.3.6.1.4.1.311.20.2.3"), Tlv(0xA0, Utf8("user@corp"))}));
  Bytes phone1 = Tlv(0xA0, Cat({Oid("2.5.4.20"), Tlv(0xA0, Printable("+380441"))}));
  Bytes phone2 = Tlv(0xA0, Cat({Oid("2.5.4.20"), Tlv(0xA0, Printable("+380442"))}));
  // The tags are those of GeneralName: 0xA0 another name under its own OID, 0x81 mail, 0x82 DNS
  // and 0x86 a URI. Mail addresses are joined with a semicolon, whereas the second phone replaces
  // the first.
  Bytes san = Seq({Tlv(0x81, Str("a@x.ua")), Tlv(0x81, Str("b@x.ua")), Tlv(0x82, Str("h.x.ua")), phone1, phone2, upn,
                   Tlv(0x86, Str("http://ignored"))});
  // These directory attributes are the fallback source of the codes; the subject name below
  // carries competing values, so the test shows which source is preferred.
  Bytes sda = Seq({Seq({Oid("1.2.804.2.1.1.1.11.1.4.2.1"), Tlv(0x31, Printable("9999999999"))}),
                   Seq({Oid("1.2.804.2.1.1.1.11.1.4.1.1"), Tlv(0x31, Printable("12345678"))})});
  Bytes subject = Name({Attribute("2.5.4.3", Utf8("Person")), Attribute("2.5.4.5", Printable("TAXUA-1234567890")),
                        Attribute("2.5.4.97", Printable("NTRUA-87654321"))});
  IPKICertificate* c =
      Decode(Certificate(kRSA, {Ext("2.5.29.17", san), Ext("2.5.29.9", sda)}, subject));
  ASSERT_NE(c, nullptr);
  // `address` starts with text, as `reserved` below starts at 7, to show that a field missing from
  // the certificate is cleared and not left as it was.
  char subj[1024], address[256] = "junk", phone[256], dns[256], email[256], edrpou[64], drfo[64], nbu[64], upnText[256];
  BYTE ski[32];
  uint32_t reserved = 7;
  ASSERT_TRUE(m_pFormats->GetCertificateSubjectInfo(c, subj, ski, &reserved, nullptr, address, phone, dns, email,
                                                    edrpou, drfo, nbu, nullptr, nullptr, nullptr, nullptr, upnText));
  EXPECT_STREQ(subj, "CN=Person, serialNumber=TAXUA-1234567890, organizationIdentifier=NTRUA-87654321");
  EXPECT_EQ(reserved, 0u);
  EXPECT_STREQ(email, "a@x.ua;b@x.ua");
  EXPECT_STREQ(dns, "h.x.ua");
  EXPECT_STREQ(phone, "+380442");
  EXPECT_STREQ(upnText, "user@corp");
  EXPECT_STREQ(address, "");
  EXPECT_STREQ(drfo, "1234567890");  // the name attribute wins over the directory attribute
  EXPECT_STREQ(edrpou, "87654321");
  EXPECT_STREQ(nbu, "");
  // No identifier extension on an RSA certificate: derived from the key.
  BYTE zero[12] = {0};
  // The derived identifier takes 20 bytes of the 32-byte buffer and the rest must be zero; the
  // next check makes sure that its beginning is not zero as well.
  EXPECT_EQ(memcmp(ski + 20, zero, 12), 0);
  EXPECT_NE(memcmp(ski, zero, 12), 0);

  // Eleven digits follow the prefix, one more than in the value accepted above, so the name
  // attribute is passed over and the directory attribute is used.
  Bytes longTax = Name({Attribute("2.5.4.5", Printable("TAXUA-12345678901"))});
  IPKICertificate* c2 = Decode(Certificate(kRSA, {Ext("2.5.29.9", sda)}, longTax));
  ASSERT_TRUE(m_pFormats->GetCertificateSubjectInfo(c2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, drfo, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr));
  EXPECT_STREQ(drfo, "12345678");  // the DRFO code is 1.2.804.2.1.1.1.11.1.4.1.1

  IPKICertificate* national = Decode(Certificate(kNational, {}));
  // Only the key identifier is asked for. On a national certificate without that extension the
  // call fails; it is not derived as it was for RSA.
  EXPECT_FALSE(m_pFormats->GetCertificateSubjectInfo(national, nullptr, ski, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr));
}

// Makes one DistributionPoint per URL in the given order. The two nested 0xA0 tags are its
// distributionPoint and fullName fields, and 0x86 marks a URI.
Bytes CrlPoints(std::initializer_list<const char*> urls) {
  Bytes points;
  for (const char* u : urls) {
    Bytes dp = Seq({Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Str(u))))});
    points.insert(points.end(), dp.begin(), dp.end());
  }
  return Tlv(0x30, points);
}

TEST_F(CertificateFields, CRLDistributionPoints) {
  Bytes list = CrlPoints({"http://a/full.crl", "ldap://b/crl", "HTTPS://c/delta.crl"});
  // Only web addresses count, and the case of the scheme does not matter: the ldap entry is
  // skipped and "HTTPS" accepted. On a national certificate the second web address serves as the
  // delta list; on an RSA one the same extension yields no delta.
  struct {
    KeyKind kind;
    Bytes ext;
    const char* full;
    const char* delta;
  } rows[] = {
      {kNational, Ext("2.5.29.31", list), "http://a/full.crl", "HTTPS://c/delta.crl"},
      {kRSA, Ext("2.5.29.31", list), "http://a/full.crl", nullptr},
      {kNational, Ext("2.5.29.31", CrlPoints({"ldap://only"})), nullptr, nullptr},
  };
  for (auto& r : rows) {
    IPKICertificate* c = Decode(Certificate(r.kind, {r.ext}));
    // The earlier text must disappear even when the call fails, so a caller never mistakes an old
    // address for a found one.
    char url[256] = "junk";
    EXPECT_EQ(m_pFormats->GetCertificateCRLDistributionPoints(c, 0, url), r.full != nullptr);
    EXPECT_STREQ(url, r.full ? r.full : "");
    EXPECT_EQ(m_pFormats->GetCertificateCRLDistributionPoints(c, 1, url), r.delta != nullptr);
    EXPECT_STREQ(url, r.delta ? r.delta : "");
    EXPECT_FALSE(m_pFormats->GetCertificateCRLDistributionPoints(c, 2, url));
  }
  IPKICertificate* fresh = Decode(Certificate(kRSA, {Ext("2.5.29.31", list), Ext("2.5.29.46", CrlPoints({"http://d"}))}));
  char url[256];
  ASSERT_TRUE(m_pFormats->GetCertificateCRLDistributionPoints(fresh, 1, url));
  EXPECT_STREQ(url, "http://d");
}

TEST_F(CertificateFields, QualifiedStatementsAndConstraints) {
  // The limit is stored as currency, amount and decimal exponent: 5 and 3 mean 5 times 10 to the
  // third, reported as 5000.
  Bytes qc = Seq({Seq({Oid("0.4.0.1862.1.1")}),
                  Seq({Oid("0.4.0.1862.1.2"), Seq({Printable("UAH"), Int(5), Int(3)})})});
  IPKICertificate* c = Decode(Certificate(kECDSA, {Ext("1.3.6.1.5.5.7.1.3", qc),
                                                   Ext("2.5.29.19", Seq({Boolean(true), Int(2)}), true)}));
  uint32_t qualified = 0, present = 0;
  ULONGLONG limit = 0;
  char currency[16];
  ASSERT_TRUE(m_pFormats->GetCertificateQCStatementsInfo(c, &qualified, &present, &limit, currency));
  EXPECT_EQ(qualified, 1u);
  EXPECT_EQ(present, 1u);
  EXPECT_EQ(limit, 5000u);
  EXPECT_STREQ(currency, "UAH");
  uint32_t ca = 0, path = 9;
  ASSERT_TRUE(m_pFormats->GetCertificateBasicConstraints(c, &ca, &path));
  EXPECT_EQ(ca, 1u);
  EXPECT_EQ(path, 2u);
  IPKICertificate* plain = Decode(Certificate(kECDSA, {}));
  EXPECT_FALSE(m_pFormats->GetCertificateQCStatementsInfo(plain, &qualified, nullptr, nullptr, nullptr));
  EXPECT_FALSE(m_pFormats->GetCertificateBasicConstraints(plain, &ca, &path));
  uint32_t akiPresent = 7;
  BYTE aki[32];
  // Unlike the two calls above, this one succeeds without its extension and reports the absence
  // through the flag.
  ASSERT_TRUE(m_pFormats->GetCertificateKeyIdentifierFlag(plain, &akiPresent, aki));
  EXPECT_EQ(akiPresent, 0u);
  // Asking for the authority key identifier makes its absence a failure; the same call below
  // succeeds once that output is null.
  EXPECT_FALSE(m_pFormats->GetCertificateIssuerAndSerial(plain, nullptr, nullptr, aki));
  BYTE serial[20];
  char issuer[256];
  ASSERT_TRUE(m_pFormats->GetCertificateIssuerAndSerial(plain, issuer, serial, nullptr));
  EXPECT_STREQ(issuer, "C=UA, CN=Test CA");
  EXPECT_EQ(serial[18], 0x12);
  EXPECT_EQ(serial[19], 0x34);
}

TEST_F(CertificateFields, NationalKeyParameters) {
  IPKICertificate* c = Decode(Certificate(kNational, {}));
  PKIDSTU4145Curve curve;
  Blob encoded = {0, nullptr};
  uint32_t flag = 9;
  BYTE sbox[64];
  ASSERT_TRUE(m_pFormats->GetCertificateKeyParameters(c, &curve, &encoded, &flag, nullptr, nullptr, sbox));
  // The curve is over the binary field of degree 257, whose reduction polynomial is x^257 + x^12 +
  // 1; k[0] is the middle exponent.
  EXPECT_EQ(curve.m, 257u);
  EXPECT_EQ(curve.k[0], 12u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(sbox[0], 0xA9);
  // The encoded parameters are returned in a blob the caller has to free, unlike the curve and the
  // table, which go into the caller's own storage.
  m_pFormats->FreeBlob(&encoded);
  BYTE key[64];
  DWORD length = 0;
  ASSERT_TRUE(m_pFormats->GetCertificatePublicKey(c, key, &length));
  // A compressed point takes one field element, and 257 bits round up to 33 bytes.
  EXPECT_EQ(length, 33u);
  ULONGLONG rsaLength = 0;
  EXPECT_FALSE(m_pFormats->GetCertificateRSAPublicKey(c, key, &rsaLength));
  EXPECT_EQ(m_pFormats->GetLinkedCertificate(c), nullptr);
}

}  // namespace
