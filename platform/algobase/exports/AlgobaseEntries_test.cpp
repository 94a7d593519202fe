// The library against its entry list: every listed entry point is exported,
// and every self test among them passes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AlgobaseLibrary.h"

namespace {

struct Listed {
  const char* pszName;
  void (*pfn)();  // the entry point, as a generic function pointer
};

std::vector<Listed> ListedEntries() {
  const AlgobaseApi& api = AlgobaseLibrary();
  return {
#define ALGOBASE_LISTED_(ret, name, params) {#name, reinterpret_cast<void (*)()>(api.name)},
#define ALGOBASE_REQUIRED ALGOBASE_LISTED_
#define ALGOBASE_OPTIONAL ALGOBASE_LISTED_
#include "../../include/algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
#undef ALGOBASE_LISTED_
  };
}

bool IsSelfTest(const char* pszName) {
  static const char kSuffix[] = "SelfTest";
  size_t n = strlen(pszName);
  return n >= sizeof(kSuffix) - 1 && strcmp(pszName + n - (sizeof(kSuffix) - 1), kSuffix) == 0;
}

TEST(AlgobaseEntries, EveryListedEntryIsExported) {
  void* lib = dlopen((ovtest::LibDir() + "/libalgobase.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const Listed& e : ListedEntries()) {
    EXPECT_NE(dlsym(lib, e.pszName), nullptr) << e.pszName;
    EXPECT_NE(e.pfn, nullptr) << e.pszName;
  }
  dlclose(lib);
}

TEST(AlgobaseEntries, EverySelfTestPasses) {
  int nSelfTests = 0;
  for (const Listed& e : ListedEntries()) {
    if (!IsSelfTest(e.pszName) || e.pfn == nullptr) continue;
    ++nSelfTests;
    // Every self test of the list takes nothing and returns BOOL.
    EXPECT_TRUE(reinterpret_cast<BOOL (*)(void)>(e.pfn)()) << e.pszName;
  }
  EXPECT_EQ(nSelfTests, 17);
}

}  // namespace
