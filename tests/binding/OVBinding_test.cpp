// The core-library loader in a module of its own (the probe, as the web
// service's library holds it, and a program, as the manager will), against
// libraries made from the export list: all 620 names, one name short, and a
// bridge to the real library; and the real library once it has every export.
// Each case copies the probe into a fresh folder, so that it starts with
// statics of its own, and puts the library under test beside it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OVBinding.h"
#include "ScopedDirectory.h"
#include "TempFolder.h"
#include "winport.h"

namespace {

namespace fs = std::filesystem;

// The slots whose exports the library does not build yet.
const std::vector<size_t>& PendingSlots() {
  static const std::vector<size_t> slots = {
#define EXPORT_OP(slot, name, source)
#define EXPORT_PENDING(slot, name) slot,
#define EXPORT_UNSLOTTED(name, source)
#include "Exports.def"
#undef EXPORT_OP
#undef EXPORT_PENDING
#undef EXPORT_UNSLOTTED
  };
  return slots;
}

void* Slot(const OV_INTERFACE* pIface, size_t n) {
  void* pv = nullptr;
  memcpy(&pv, reinterpret_cast<const unsigned char*>(pIface) + n * sizeof(pv), sizeof(pv));
  return pv;
}

// Calls a slot that holds a stub (which takes nothing and answers a code).
void CallStub(const OV_INTERFACE* pIface, size_t n) { reinterpret_cast<unsigned long (*)(void)>(Slot(pIface, n))(); }

// Sets an environment variable until the end of the scope.
class EnvironmentValue {
 public:
  EnvironmentValue(const char* pszName, const std::string& value) : m_name(pszName) {
    const char* psz = getenv(pszName);
    m_had = psz != nullptr;
    if (m_had) m_old = psz;
    setenv(pszName, value.c_str(), 1);
  }
  ~EnvironmentValue() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name;
  std::string m_old;
  bool m_had = false;
};

// The library at `path` when the process has it loaded, without loading it.
bool IsLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

// The name the last stub call of the loaded library at `path` recorded.
std::string LastStubCall(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return "(not loaded)";
  auto pfn = reinterpret_cast<const char* (*)(void)>(dlsym(h, "BindingStubLastCall"));
  const char* psz = pfn != nullptr ? pfn() : "(no recorder)";
  dlclose(h);
  return psz != nullptr ? psz : "(none)";
}

std::string Resolved(const std::string& path) {
  std::error_code error;
  const fs::path p = fs::canonical(path, error);
  return error ? path : p.string();
}

// A fresh folder holding a copy of the probe and, as libovsign.so, the
// library under test (none when empty; a link to it when `link`).
class LoaderFolder {
 public:
  explicit LoaderFolder(const std::string& library, bool link = false) : m_folder("ovbinding_") {
    const std::string probe = m_folder.Path("libprobe.so");
    fs::copy_file(OV_BINDING_PROBE, probe);
    if (!library.empty()) {
      if (link)
        fs::create_symlink(library, LibraryPath());
      else
        fs::copy_file(library, LibraryPath());
    }
    m_hProbe = dlopen(probe.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m_hProbe, nullptr) << dlerror();
  }
  ~LoaderFolder() {
    if (m_hProbe == nullptr) return;
    Unload();
    dlclose(m_hProbe);
    chmod(m_folder.Dir().c_str(), 0700);
  }

  int Load() { return Call<int (*)(void)>("ProbeLoad")(); }
  const OV_INTERFACE* Interface() { return Call<const OV_INTERFACE* (*)(void)>("ProbeGetInterface")(); }
  void Unload() { Call<void (*)(void)>("ProbeUnload")(); }
  const OV_INTERFACE* Table() { return Call<const OV_INTERFACE* (*)(void)>("ProbeTable")(); }
  HMODULE Library() { return Call<HMODULE (*)(void)>("ProbeLibrary")(); }

  const std::string& Dir() const { return m_folder.Dir(); }
  std::string LibraryPath() const { return m_folder.Path("libovsign.so"); }

 private:
  template <class F>
  F Call(const char* pszName) {
    F pfn = m_hProbe != nullptr ? reinterpret_cast<F>(dlsym(m_hProbe, pszName)) : nullptr;
    if (pfn == nullptr) throw std::runtime_error(std::string("the probe lacks ") + pszName);
    return pfn;
  }

  ovtest::TempFolder m_folder;
  void* m_hProbe = nullptr;
};

// Every slot holds the export of its name from the library in the folder.
void ExpectEverySlotNamed(const OV_INTERFACE* pIface, const std::string& library) {
  ASSERT_NE(pIface, nullptr);
  const std::string expected = Resolved(library);
  size_t wrong = 0;
  for (size_t n = 0; n < kOVInterfaceSlots; ++n) {
    Dl_info info;
    const void* pv = Slot(pIface, n);
    const bool named = pv != nullptr && dladdr(pv, &info) != 0 && info.dli_sname != nullptr &&
                       strcmp(info.dli_sname, kOVExportNames[n]) == 0 && info.dli_saddr == pv &&
                       Resolved(info.dli_fname) == expected;
    if (!named && ++wrong <= 5) ADD_FAILURE() << "slot " << n << " does not hold " << kOVExportNames[n] << " of " << expected;
  }
  EXPECT_EQ(wrong, 0u);
}

struct BoundCase {
  const char* name;
  const char* library;
  bool bridge;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BindingBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BindingBound, FillsEverySlotByName) {
  const BoundCase& c = GetParam();
  LoaderFolder folder(c.library);
  EXPECT_EQ(folder.Interface(), nullptr);
  ASSERT_EQ(folder.Load(), 1);
  const OV_INTERFACE* pIface = folder.Interface();
  ExpectEverySlotNamed(pIface, folder.LibraryPath());
  ASSERT_NE(pIface, nullptr);

  // A second load keeps the library and the table as they are.
  const HMODULE hLibrary = folder.Library();
  EXPECT_EQ(WPGetLoadCount(hLibrary), 1u);
  EXPECT_EQ(folder.Load(), 1);
  EXPECT_EQ(folder.Interface(), pIface);
  EXPECT_EQ(folder.Library(), hLibrary);
  EXPECT_EQ(WPGetLoadCount(hLibrary), 1u);

  // A stubbed slot records its own name.
  size_t stubbed = 14;
  if (c.bridge) {
    if (PendingSlots().empty()) return;
    stubbed = PendingSlots().front();
  }
  CallStub(pIface, stubbed);
  EXPECT_EQ(LastStubCall(folder.LibraryPath()), kOVExportNames[stubbed]);
}

TEST(BindingBridge, AnswersWithTheRealLibrary) {
  LoaderFolder folder(OV_BRIDGE_LIBRARY);
  ASSERT_EQ(folder.Load(), 1);
  const OV_INTERFACE* pIface = folder.Interface();
  ASSERT_NE(pIface, nullptr);
  void* hReal = dlopen(OV_REAL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(hReal, nullptr) << "the bridge did not open the real library";
  auto pfnReal = reinterpret_cast<decltype(&OVGetErrorDesc)>(dlsym(hReal, "OVGetErrorDesc"));
  ASSERT_NE(pfnReal, nullptr);
  const char* pszText = pIface->OVGetErrorDesc(2);
  ASSERT_NE(pszText, nullptr);
  EXPECT_STREQ(pszText, pfnReal(2));
  EXPECT_GT(strlen(pszText), 0u);
  // Forwarded, not stubbed: nothing was recorded.
  EXPECT_EQ(LastStubCall(folder.LibraryPath()), "(none)");
  dlclose(hReal);
}

INSTANTIATE_TEST_SUITE_P(Libraries, BindingBound,
                         ::testing::Values(BoundCase{"Stub", OV_STUB_LIBRARY, false},
                                           BoundCase{"Bridge", OV_BRIDGE_LIBRARY, true}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

struct ShortCase {
  const char* name;
  const char* library;
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class BindingShort : public ::testing::TestWithParam<ShortCase> {};

TEST_P(BindingShort, BindsNothingWhenOneNameIsMissing) {
  LoaderFolder folder(GetParam().library);
  EXPECT_EQ(folder.Load(), 0);
  EXPECT_EQ(folder.Interface(), nullptr);
  EXPECT_EQ(folder.Library(), nullptr);
  EXPECT_FALSE(IsLoaded(folder.LibraryPath()));
  const OV_INTERFACE* pTable = folder.Table();
  size_t filled = 0;
  for (size_t n = 0; n < kOVInterfaceSlots; ++n) filled += Slot(pTable, n) != nullptr;
  EXPECT_EQ(filled, 0u);

  // The loader gives back the load it took.
  HMODULE hOwn = LoadLibrary(folder.LibraryPath().c_str());
  ASSERT_NE(hOwn, nullptr);
  EXPECT_EQ(folder.Load(), 0);
  EXPECT_EQ(WPGetLoadCount(hOwn), 1u);
  EXPECT_TRUE(FreeLibrary(hOwn));
  EXPECT_EQ(WPGetLoadCount(hOwn), 0u);
}

INSTANTIATE_TEST_SUITE_P(Libraries, BindingShort,
                         ::testing::Values(ShortCase{"WithoutTheFirstSlot", OV_STUB_WITHOUT_FIRST},
                                           ShortCase{"WithoutTheLastSlot", OV_STUB_WITHOUT_LAST}),
                         [](const ::testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

TEST(BindingLifecycle, UnloadReleasesAndLoadBindsAgain) {
  LoaderFolder folder(OV_STUB_LIBRARY);
  folder.Unload();  // nothing bound yet
  ASSERT_EQ(folder.Load(), 1);
  folder.Unload();
  EXPECT_EQ(folder.Interface(), nullptr);
  EXPECT_FALSE(IsLoaded(folder.LibraryPath()));
  EXPECT_EQ(Slot(folder.Table(), 0), nullptr);
  folder.Unload();
  EXPECT_EQ(folder.Interface(), nullptr);
  ASSERT_EQ(folder.Load(), 1);
  ExpectEverySlotNamed(folder.Interface(), folder.LibraryPath());
}

// A library planted in the current directory (and in the folder winport
// searches first) is never the one bound.
TEST(BindingSource, TakesTheLibraryFromTheLoadersFolderOnly) {
  ovtest::TempFolder planted("ovbinding_planted_");
  for (const char* name : {"libovsign.so", "ovsign.so", "ovsign.dylib"})
    fs::copy_file(OV_STUB_LIBRARY, planted.Path(name));
  EnvironmentValue libDir("OV_LIB_DIR", planted.Dir());
  ov::ScopedDirectory inPlanted(planted.Dir().c_str());
  ASSERT_EQ(Resolved(fs::current_path().string()), Resolved(planted.Dir()));
  {
    LoaderFolder folder(OV_STUB_LIBRARY);
    ASSERT_EQ(folder.Load(), 1);
    Dl_info info;
    ASSERT_NE(dladdr(Slot(folder.Interface(), 14), &info), 0);
    EXPECT_EQ(Resolved(info.dli_fname), Resolved(folder.LibraryPath()));
    CallStub(folder.Interface(), 14);
    EXPECT_EQ(LastStubCall(folder.LibraryPath()), "OVFreeMemory");
  }
  {
    LoaderFolder empty("");
    EXPECT_EQ(empty.Load(), 0);
  }
  for (const char* name : {"libovsign.so", "ovsign.so", "ovsign.dylib"})
    EXPECT_FALSE(IsLoaded(planted.Path(name))) << name;
}

// A program holds the loader as the manager will: the library beside the
// program is bound, wherever it is started from.
TEST(BindingSource, AProgramBindsTheLibraryBesideIt) {
  LoaderFolder folder(OV_STUB_LIBRARY);
  const std::string program = folder.Dir() + "/program";
  fs::copy_file(OV_BINDING_PROGRAM, program);
  ovtest::TempFolder elsewhere("ovbinding_cwd_");
  fs::copy_file(OV_STUB_LIBRARY, elsewhere.Path("libovsign.so"));
  const ovtest::ShellResult run = ovtest::RunShell("cd '" + elsewhere.Dir() + "' && '" + program + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.output.compare(0, 2, "1 "), 0) << run.output;
  EXPECT_EQ(Resolved(run.output.substr(2, run.output.size() - 3)), Resolved(folder.LibraryPath()));
}

struct UnsafeCase {
  const char* name;
  mode_t mode;     // the folder's mode
  uid_t owner;     // its owner, (uid_t)-1 for the user
};

void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }

class BindingUnsafeFolder : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(BindingUnsafeFolder, RefusesAFolderOthersMayWrite) {
  const UnsafeCase& c = GetParam();
  LoaderFolder folder(OV_STUB_LIBRARY);
  ASSERT_EQ(chmod(folder.Dir().c_str(), c.mode), 0);
  if (c.owner != static_cast<uid_t>(-1) && chown(folder.Dir().c_str(), c.owner, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "only root can give the folder away";
  EXPECT_EQ(folder.Load(), 0);
  EXPECT_EQ(folder.Interface(), nullptr);
  EXPECT_FALSE(IsLoaded(folder.LibraryPath()));
}

INSTANTIATE_TEST_SUITE_P(Folders, BindingUnsafeFolder,
                         ::testing::Values(UnsafeCase{"WorldWritable", 0702, static_cast<uid_t>(-1)},
                                           UnsafeCase{"WorldWritableSticky", 01777, static_cast<uid_t>(-1)},
                                           UnsafeCase{"GroupWritable", 0770, static_cast<uid_t>(-1)},
                                           UnsafeCase{"OwnedByAnother", 0755, 4242}),
                         [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

// Turns on by itself once the library builds every export of the list.
TEST(BindingReal, BindsTheRealLibrary) {
  if (!PendingSlots().empty())
    GTEST_SKIP() << PendingSlots().size() << " of the " << kOVInterfaceSlots
                 << " exports are still pending: the real library cannot be bound yet";
  LoaderFolder folder(OV_REAL_LIBRARY, true);
  ASSERT_EQ(folder.Load(), 1);
  void* hReal = dlopen(OV_REAL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(hReal, nullptr);
  for (size_t n = 0; n < kOVInterfaceSlots; ++n)
    EXPECT_EQ(Slot(folder.Interface(), n), dlsym(hReal, kOVExportNames[n])) << kOVExportNames[n];
  dlclose(hReal);
}

}  // namespace
