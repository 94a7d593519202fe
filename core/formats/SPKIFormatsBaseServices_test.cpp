// The national local time against the system's zone data for Europe/Kyiv,
// the whole-file writer when the disk refuses part of a write, and the
// length limits of subject attributes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "formats/SPKIFormats.h"

namespace {

const char kZone[] = "/usr/share/zoneinfo/Europe/Kyiv";

// For every hour from 2000 to 2037, python's zoneinfo gives the offset in
// hours of that UTC hour (first line) and of that local wall-clock hour
// (second line; fold 0: a repeated hour counts as summer time, a skipped one
// as winter time), one digit per hour.
const char kScript[] =
    "import datetime as d, zoneinfo as z\n"
    "k = z.ZoneInfo('Europe/Kyiv'); u = d.timezone.utc\n"
    "t = d.datetime(2000, 1, 1); e = d.datetime(2038, 1, 1); h = d.timedelta(hours=1)\n"
    "a = []; b = []\n"
    "while t < e:\n"
    "    a.append(str(int(t.replace(tzinfo=u).astimezone(k).utcoffset() / h)))\n"
    "    b.append(str(int(t.replace(tzinfo=k).utcoffset() / h)))\n"
    "    t += h\n"
    "print(''.join(a)); print(''.join(b))\n";

SYSTEMTIME FromUnits(ULONGLONG v) {
  FILETIME ft = {(DWORD)(v & 0xFFFFFFFFULL), (DWORD)(v >> 32)};
  SYSTEMTIME st = {};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

ULONGLONG ToUnits(const SYSTEMTIME& st) {
  FILETIME ft = {};
  SystemTimeToFileTime(&st, &ft);
  return ((ULONGLONG)ft.dwHighDateTime << 32) | (ft.dwLowDateTime & 0xFFFFFFFFUL);
}

TEST(NationalTime, EveryHourAgreesWithTheZoneData) {
  if (access(kZone, R_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "no zone data for Europe/Kyiv or no python3";
  ovtest::ShellResult table = ovtest::RunShell("/usr/bin/python3 -c \"" + std::string(kScript) + "\"");
  ASSERT_EQ(table.status, 0);
  size_t split = table.output.find('\n');
  ASSERT_NE(split, std::string::npos);
  std::string fromUTC = table.output.substr(0, split);
  std::string fromLocal = table.output.substr(split + 1, fromUTC.size());
  ASSERT_EQ(fromUTC.size(), 333120u);  // the hours of 2000-2037
  ASSERT_EQ(fromLocal.size(), fromUTC.size());

  SPKIFormats formats(nullptr, nullptr, nullptr);
  const ULONGLONG hour = 36000000000ULL;
  SYSTEMTIME first = {};
  first.wYear = 2000, first.wMonth = 1, first.wDay = 1;
  ULONGLONG start = ToUnits(first);
  size_t wrongToLocal = 0, wrongToUTC = 0;
  for (size_t i = 0; i < fromUTC.size(); ++i) {
    SYSTEMTIME t = FromUnits(start + i * hour), out = {};
    ASSERT_TRUE(formats.UTCToLocalTime(&t, &out));
    if (ToUnits(out) != ToUnits(t) + (ULONGLONG)(fromUTC[i] - '0') * hour && wrongToLocal++ < 5)
      ADD_FAILURE() << "UTC " << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour << ":00";
    ASSERT_TRUE(formats.LocalTimeToUTC(&t, &out));
    if (ToUnits(out) != ToUnits(t) - (ULONGLONG)(fromLocal[i] - '0') * hour && wrongToUTC++ < 5)
      ADD_FAILURE() << "local " << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour << ":00";
  }
  EXPECT_EQ(wrongToLocal, 0u);
  EXPECT_EQ(wrongToUTC, 0u);
}

TEST(NationalTime, InvalidDatesFailTheConversions) {
  SPKIFormats formats(nullptr, nullptr, nullptr);
  SYSTEMTIME bad = {}, out = {}, good = {};
  bad.wYear = 2024, bad.wMonth = 13, bad.wDay = 1;
  good.wYear = 2024, good.wMonth = 12, good.wDay = 1;
  out.wYear = 1999;
  EXPECT_FALSE(formats.UTCToLocalTime(&bad, &out));
  EXPECT_FALSE(formats.LocalTimeToUTC(&bad, &out));
  EXPECT_EQ(out.wYear, 1999);  // not written
  EXPECT_EQ(formats.CompareSystemTimes(&bad, &good), -1);
  EXPECT_EQ(formats.CompareSystemTimes(&good, &bad), -1);
}

// A file-size limit makes the system write only part of the blob: the
// partial file must not stay behind.
TEST(WholeFiles, AShortWriteLeavesNoFile) {
  ovtest::TempFolder folder("spkiw");
  ASSERT_FALSE(folder.Dir().empty());
  std::string path = folder.Path("partial.bin");
  BYTE data[64] = {1, 2, 3};
  Blob blob = {sizeof data, data};
  SPKIFormats formats(nullptr, nullptr, nullptr);

  BOOL written = TRUE;
  ASSERT_TRUE(ovtest::WithFileSizeLimit(16, [&] { written = formats.WriteBlobToFile(path.c_str(), &blob); }));

  EXPECT_FALSE(written);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  ASSERT_TRUE(formats.WriteBlobToFile(path.c_str(), &blob));
  Blob back = {0, nullptr};
  ASSERT_TRUE(formats.ReadFileToBlob(path.c_str(), &back));
  EXPECT_TRUE(formats.CompareBlobs(&blob, &back));
  formats.FreeBlob(&back);
}

TEST(AttributeLimits, EveryOIDOfTheTableAndNoOther) {
  struct {
    const char* oid;
    ULONGLONG length;
  } rows[] = {
      {"1.2.804.2.1.1.1.11.1.4.1.1", 10}, {"1.2.804.2.1.1.1.11.1.4.2.1", 10}, {"1.2.804.2.1.1.1.11.1.4.3.1", 6},
      {"1.2.804.2.1.1.1.11.1.4.4.1", 6},  {"1.2.804.2.1.1.1.11.1.4.5.1", 32}, {"1.2.804.2.1.1.1.11.1.4.6.1", 32},
      {"1.2.804.2.1.1.1.11.1.4.7.1", 32}, {"1.2.804.2.1.1.1.11.1.4.11.1", 14}, {"2.5.4.5", 64},
      {"2.5.4.6", 2},                     {"2.5.4.8", 128},                   {"2.5.4.7", 128},
      {"2.5.4.10", 64},                   {"2.5.4.11", 64},                   {"2.5.4.3", 64},
      {"2.5.4.4", 40},                    {"2.5.4.42", 32},                   {"2.5.4.12", 64},
      {"2.5.4.97", 32},
  };
  SPKIFormats formats(nullptr, nullptr, nullptr);
  std::vector<LPCSTR> oids;
  for (const auto& r : rows) {
    ULONGLONG length = 0;
    ASSERT_TRUE(formats.GetAttributeMaxLength(r.oid, &length)) << r.oid;
    EXPECT_EQ(length, r.length) << r.oid;
    EXPECT_TRUE(formats.GetAttributeMaxLength(r.oid, nullptr)) << r.oid;
    // Exact texts only: a longer OID, a shorter one, or one with a blank.
    EXPECT_FALSE(formats.GetAttributeMaxLength((std::string(r.oid) + ".1").c_str(), &length)) << r.oid;
    EXPECT_FALSE(formats.GetAttributeMaxLength((std::string(r.oid) + " ").c_str(), &length)) << r.oid;
    oids.push_back(r.oid);
  }
  for (const char* other : {"2.5.4", "2.5.4.9", "2.5.4.4.2", "1.2.804.2.1.1.1.11.1.4.8.1", ""})
    EXPECT_FALSE(formats.GetAttributeMaxLength(other, nullptr)) << other;

  // A buffer per OID of (length + 1) characters, zeroed.
  void** buffers = formats.AllocAttributeBuffers((int32_t)oids.size(), oids.data(), (int32_t)sizeof(WCHAR));
  ASSERT_NE(buffers, nullptr);
  for (size_t i = 0; i < oids.size(); ++i) {
    ASSERT_NE(buffers[i], nullptr);
    const BYTE* b = (const BYTE*)buffers[i];
    for (size_t k = 0; k < (rows[i].length + 1) * sizeof(WCHAR); ++k) ASSERT_EQ(b[k], 0) << oids[i];
  }
  formats.FreeAttributeBuffers((int32_t)oids.size(), buffers);
  EXPECT_EQ(formats.AllocAttributeBuffers(3, nullptr, 2), nullptr);
  EXPECT_EQ(formats.AllocAttributeBuffers(3, oids.data(), 0), nullptr);
  formats.FreeAttributeBuffers(3, nullptr);
}

}  // namespace
