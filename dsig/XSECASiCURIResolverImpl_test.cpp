// The ZIP layer and the container model: how entries are sorted, what a
// saved container looks like to zipinfo, Python's zipfile and unzip, and
// the hostile archives that never load (duplicate and path-like names,
// names too long, entries that inflate beyond their limits or their
// declared sizes).

#include <cstring>
#include <string>
#include <vector>

#include "DsigTestSupport.h"
#include "TempFolder.h"
#include "XMLText.h"
#include "XSECASiCURIResolverImpl.h"

namespace {

using ZipData = std::vector<uint8_t>;

std::u16string Wide(const std::string& s) {
  ParserText t = XMLChFromUTF8(s.data(), s.size());
  return t ? std::u16string(t.get()) : std::u16string();
}

// An archive written by the layer: the entries in order, deflated.
ZipData Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  XSECZipArchive archive;
  EXPECT_EQ(archive.OpenForWrite(6), 0u);
  for (const auto& e : entries)
    EXPECT_EQ(archive.WriteEntry(e.first.c_str(), reinterpret_cast<const uint8_t*>(e.second.data()), e.second.size()),
              0u)
        << e.first;
  ZipBytes pb;
  uint64_t cb = 0;
  EXPECT_EQ(archive.GetArchive(&pb, &cb), 0u);
  return pb ? ZipData(pb.get(), pb.get() + cb) : ZipData();
}

// The central directory record of the n-th entry.
size_t CentralRecord(const ZipData& zip, int n) {
  for (size_t at = 0; at + 4 <= zip.size(); ++at)
    if (memcmp(&zip[at], "PK\x01\x02", 4) == 0 && n-- == 0) return at;
  ADD_FAILURE() << "no central record";
  return 0;
}

void Put32(ZipData& zip, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) zip[at + i] = (uint8_t)(v >> (8 * i));
}

void ReplaceAll(ZipData& zip, const std::string& from, const std::string& to) {
  for (size_t at = 0; at + from.size() <= zip.size(); ++at)
    if (memcmp(&zip[at], from.data(), from.size()) == 0) memcpy(&zip[at], to.data(), to.size());
}

struct SortRow {
  const char* name;
  bool data, meta, signature, manifest;
};

TEST(XSECASiCContainer, EntriesAreSortedByTheirNames) {
  const SortRow rows[] = {
      {"mimetype", false, true, false, false},
      {"docs/a.pdf", true, false, false, false},
      {"META-INF/manifest.xml", false, true, false, false},
      {"META-INF/metadata.xml", false, true, false, false},
      {"META-INF/container.xml", false, true, false, false},
      {"meta-inf/manifest.xml", true, false, false, false},
      {"META-INF/notes.txt", true, false, false, false},
      {"META-INF/ASiCManifest7.xml", false, true, false, true},
      {"META-INF/sub/x_signatures_1.xml", false, false, true, false},
      {"META-INF/signatures001.xml", false, false, true, false},
      {"META-INF/signature001.p7s", false, false, true, false},
      {"META-INF/timestamp.tst", false, false, true, false},
      {"a/mimetype", true, false, false, false},
  };
  for (const SortRow& row : rows) {
    SCOPED_TRACE(row.name);
    XSECASiCURIResolverImpl model;
    const std::u16string name = Wide(row.name);
    ASSERT_EQ(model.AddEntry(name.c_str(), nullptr, reinterpret_cast<const uint8_t*>("x"), 1, XSECDataItemCopy), 0u);
    EXPECT_EQ(model.FindItem(name.c_str()) != nullptr, row.data);
    EXPECT_EQ(model.IsMetaFile(name.c_str()), row.meta);
    EXPECT_EQ(model.IsSignatureFile(name.c_str()), row.signature);
    EXPECT_EQ(model.GetASiCManifestsCount(), row.manifest ? 1u : 0u);
    EXPECT_EQ(model.GetEntriesCount(), 1u);
  }
}

TEST(XSECASiCContainer, WildcardsBacktrackToTheLastStar) {
  const struct {
    const char16_t* name;
    const char16_t* pattern;
    bool match;
  } rows[] = {
      {u"signatures001.xml", u"*signatures*.xml", true}, {u"a/b.xml", u"*.xml", true},
      {u"abcabd", u"*abd", true},                        {u"ab", u"a?", true},
      {u"a", u"a?", false},                              {u"x.xml.bak", u"*.xml", false},
      {u"Signatures.xml", u"*signatures*.xml", false},   {u"", u"*", true},
      {u"abc", u"a*", true},                             {u"ASiCManifest.xml", u"ASiCManifest*.xml", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(XSECASiCURIResolverImpl::MatchesWildcard(row.name, row.pattern), row.match)
        << std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name));
}

// A saved container: "mimetype" first and stored, with no extra field, so
// that its text sits at byte 38; the other entries deflated; what the ZIP
// tools of the system make of it.
TEST(XSECASiCContainer, SavedContainerPutsMimetypeFirstAndStored) {
  XSECASiCURIResolverImpl model;
  const std::string text(4000, 'a');
  const char kMime[] = "application/vnd.etsi.asic-e+zip";
  ASSERT_EQ(model.AddEntry(u"data/a.txt", nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           XSECDataItemCopy),
            0u);
  ASSERT_EQ(model.AddEntry(u"mimetype", nullptr, reinterpret_cast<const uint8_t*>(kMime), strlen(kMime),
                           XSECDataItemCopy),
            0u);
  EXPECT_EQ(model.GetContainerType(), (DWORD)ASiCContainerE);
  ZipBytes pb;
  uint64_t cb = 0;
  ASSERT_EQ(model.Save(&pb, &cb), 0u);
  const ZipData zip(pb.get(), pb.get() + cb);
  ASSERT_GT(zip.size(), 38u + 31u);
  EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 38), "mimetype");
  EXPECT_EQ(std::string(zip.begin() + 38, zip.begin() + 69), kMime);
  EXPECT_EQ(zip[8] | zip[9] << 8, 0);    // stored
  EXPECT_EQ(zip[28] | zip[29] << 8, 0);  // no extra field

  XSECASiCURIResolverImpl again(zip.data(), zip.size());
  EXPECT_EQ(again.GetEntriesCount(), 2u);
  EXPECT_EQ(again.GetContainerType(), (DWORD)ASiCContainerE);
  ASSERT_NE(again.FindItem(u"data/a.txt"), nullptr);
  EXPECT_EQ(again.FindItem(u"data/a.txt")->GetSize(), text.size());

  if (ovtest::RunQuiet("command -v zipinfo unzip python3 >/dev/null") != 0) {
    if (dsigtest::InCI()) FAIL() << "zipinfo, unzip or python3 is missing";
    GTEST_SKIP() << "zipinfo, unzip or python3 is missing";
  }
  ovtest::TempFolder dir("ovasiczip_");
  dir.Write("c.asice", zip);
  // One shell for the three tools; the two tests print only on failure.
  ovtest::ShellResult info = ovtest::RunShell("cd " + dir.Dir() +
                                              " && python3 -m zipfile -t c.asice >/dev/null && unzip -tq c.asice "
                                              ">/dev/null && echo TESTED && zipinfo -v c.asice");
  ASSERT_EQ(info.status, 0) << info.output;
  const std::string& v = info.output;
  EXPECT_EQ(v.find("TESTED"), 0u) << v;
  const size_t first = v.find("Central directory entry #1:");
  const size_t second = v.find("Central directory entry #2:");
  ASSERT_NE(first, std::string::npos) << v;
  ASSERT_NE(second, std::string::npos) << v;
  const std::string one = v.substr(first, second - first);
  EXPECT_NE(one.find("mimetype"), std::string::npos) << one;
  EXPECT_NE(one.find("compression method:                             none (stored)"), std::string::npos) << one;
  EXPECT_NE(one.find("uncompressed size:                              31 bytes"), std::string::npos) << one;
  EXPECT_NE(one.find("length of extra field:                          0 bytes"), std::string::npos) << one;
  EXPECT_NE(one.find("offset of local header from start of archive:   0"), std::string::npos) << one;
  EXPECT_NE(v.substr(second).find("deflated"), std::string::npos) << v;
}

// The layer's reads: the size alone, a buffer too small, a directory, an
// index beyond the entries, and a closed archive.
TEST(XSECASiCContainer, ZipLayerReadsByNameAndIndex) {
  const ZipData zip = Archive({{"a.txt", "12345"}, {"dir/", ""}});
  XSECZipArchive archive;
  EXPECT_EQ(archive.ReadEntry("a.txt", nullptr, nullptr), (DWORD)XSECZipNotOpen);
  ASSERT_EQ(archive.OpenForRead(zip.data(), zip.size()), 0u);
  EXPECT_EQ(archive.OpenForRead(zip.data(), zip.size()), (DWORD)XSECZipBadArgument);
  uint64_t cb = 0;
  EXPECT_EQ(archive.ReadEntry("a.txt", nullptr, &cb), 0u);
  EXPECT_EQ(cb, 5u);
  uint8_t small[4];
  cb = sizeof small;
  EXPECT_EQ(archive.ReadEntry("a.txt", small, &cb), (DWORD)XSECZipBadArgument);
  EXPECT_EQ(cb, 5u);
  EXPECT_EQ(archive.ReadEntry("dir/", nullptr, &cb), (DWORD)XSECZipBadArgument);
  EXPECT_EQ(archive.ReadEntry("none", nullptr, &cb), (DWORD)XSECZipBadArgument);
  char name[kZipNameChars];
  BOOL bDirectory = FALSE;
  ZipBytes pb;
  EXPECT_EQ(archive.GetEntryByIndex(1, name, &bDirectory, &pb, &cb), 0u);
  EXPECT_STREQ(name, "dir/");
  EXPECT_TRUE(bDirectory);
  EXPECT_FALSE(pb);
  EXPECT_EQ(archive.GetEntryByIndex(0, name, &bDirectory, &pb, &cb), 0u);
  ASSERT_TRUE(pb);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pb.get()), cb), "12345");
  EXPECT_EQ(archive.GetEntryByIndex(2, name, &bDirectory, &pb, &cb), (DWORD)XSECZipBadIndex);
  EXPECT_EQ(archive.Close(), 0u);
  EXPECT_EQ(archive.Close(), (DWORD)XSECZipNotOpen);
}

TEST(XSECASiCContainer, EmptyArchiveIsAnEmptyContainer) {
  const ZipData zip = Archive({});
  ASSERT_EQ(zip.size(), 22u);
  XSECASiCURIResolverImpl model;
  EXPECT_EQ(model.Load(zip.data(), zip.size()), 0u);
  EXPECT_EQ(model.GetEntriesCount(), 0u);
  EXPECT_EQ(model.GetContainerType(), (DWORD)ASiCContainerNone);
  const ZipData junk = {'P', 'K', 1, 2, 3};
  EXPECT_EQ(model.Load(junk.data(), junk.size()), 5u);
}

// Archives another ZIP reader would read otherwise, or that would cost
// far more memory than their size: each is refused with 5, the model left
// empty.
TEST(XSECASiCContainer, HostileArchivesDoNotLoad) {
  struct Row {
    const char* what;
    ZipData zip;
  };
  std::vector<Row> rows;
  ZipData twice = Archive({{"a.txt", "one"}, {"b.txt", "two"}});
  ReplaceAll(twice, "b.txt", "a.txt");
  rows.push_back({"the same name twice", twice});
  for (const char* name : {"../up.txt", "data/../../up.txt", "/etc/x", "a\\b.txt", "C:x.txt", "a\t.txt", "a\x7f.txt"})
    rows.push_back({name, Archive({{"ok.txt", "ok"}, {name, "hostile"}})});
  // A control byte libzip would not write, and would read as a picture.
  ZipData control = Archive({{"ok.txt", "ok"}, {"a_.txt", "hostile"}});
  ReplaceAll(control, "a_.txt", "a\x01.txt");
  rows.push_back({"a control byte", control});
  rows.push_back({"a name too long", Archive({{std::string(kZipNameChars + 10, 'n'), "x"}})});
  // 2 MiB of one byte deflate to about 2 KiB: far beyond the ratio.
  rows.push_back({"a highly compressed entry", Archive({{"zeros.bin", std::string(2 << 20, '\0')}})});
  // A few bytes that declare 4 GiB.
  ZipData huge = Archive({{"a.txt", "small"}});
  Put32(huge, CentralRecord(huge, 0) + 24, 0xFFFFFFF0u);
  rows.push_back({"a declared size beyond the limit", huge});
  {
    // Both refused by their declarations, before anything is inflated.
    XSECZipArchive archive;
    EXPECT_EQ(archive.OpenForRead(huge.data(), huge.size()), (DWORD)XSECZipBadArgument);
    const ZipData& bomb = rows[rows.size() - 2].zip;
    EXPECT_EQ(archive.OpenForRead(bomb.data(), bomb.size()), (DWORD)XSECZipBadArgument);
  }
  // Declared sizes that are not what the entry inflates to.
  const std::string text = "text that deflate barely shortens: 0123456789 qwertyuiop";
  ZipData shorter = Archive({{"a.txt", text}});
  Put32(shorter, CentralRecord(shorter, 0) + 24, 10);
  rows.push_back({"an entry longer than declared", shorter});
  ZipData longer = Archive({{"a.txt", text}});
  Put32(longer, CentralRecord(longer, 0) + 24, (uint32_t)text.size() + 5);
  rows.push_back({"an entry shorter than declared", longer});
  rows.push_back({"a manifest that does not parse", Archive({{"a.txt", "one"}, {"META-INF/manifest.xml", "<m"}})});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(row.zip.empty());
    XSECASiCURIResolverImpl model;
    EXPECT_EQ(model.Load(row.zip.data(), row.zip.size()), 5u);
    EXPECT_EQ(model.GetEntriesCount(), 0u);
  }
  // The same forms loaded when nothing is wrong with them.
  const ZipData plain = Archive({{"a.txt", "one"}, {"docs/b.txt", "two"}, {"dir/", ""}, {"a..b.txt", "dots"}});
  XSECASiCURIResolverImpl model;
  EXPECT_EQ(model.Load(plain.data(), plain.size()), 0u);
  EXPECT_EQ(model.GetEntriesCount(), 3u);
}

// A container is never written with what its load refuses.
TEST(XSECASiCContainer, SaveRefusesWhatLoadRefuses) {
  for (const char16_t* second : {u"a.txt", u"../a.txt", u"C:\\a.txt"}) {
    XSECASiCURIResolverImpl model;
    for (const char16_t* name : {u"a.txt", second})
      ASSERT_EQ(model.AddEntry(name, nullptr, reinterpret_cast<const uint8_t*>("x"), 1, XSECDataItemCopy), 0u);
    ZipBytes pb;
    uint64_t cb = 0;
    EXPECT_EQ(model.Save(&pb, &cb), 6u);
    EXPECT_FALSE(pb);
  }
}

TEST(XSECASiCContainer, RemovedEntryLeavesEveryList) {
  XSECASiCURIResolverImpl model;
  for (const char16_t* name : {u"a.txt", u"META-INF/signatures001.xml", u"b.txt"})
    ASSERT_EQ(model.AddEntry(name, nullptr, reinterpret_cast<const uint8_t*>("x"), 1, XSECDataItemCopy), 0u);
  model.RemoveEntry(u"META-INF/signatures001.xml");
  model.RemoveEntry(u"a.txt");
  EXPECT_EQ(model.GetEntriesCount(), 1u);
  EXPECT_EQ(model.GetSignatureFilesCount(), 0u);
  ASSERT_EQ(model.GetItemsCount(), 1u);
  EXPECT_TRUE(xc::XMLString::equals(model.GetItemNames()[0].get(), u"b.txt"));
  EXPECT_EQ(model.FindItem(u"a.txt"), nullptr);
}

}  // namespace
