#pragma once
// libalgobase.so loaded by name as the facade loads it, with a pointer for
// every entry point of its list, for the tests of the exports.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "../../include/algobase/AlgobaseEntries.h"
#include "VectorFile.h"

struct AlgobaseApi {
#define ALGOBASE_REQUIRED(ret, name, params) PFN_##name name = nullptr;
#define ALGOBASE_OPTIONAL(ret, name, params) PFN_##name name = nullptr;
#include "../../include/algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
};

// AlgobaseLibrary loads the library once; a missing entry point fails the
// test that loads it first, naming the entry point.
inline const AlgobaseApi& AlgobaseLibrary() {
  static const AlgobaseApi s_api = [] {
    AlgobaseApi api;
    std::string path = ovtest::LibDir() + "/libalgobase.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      ADD_FAILURE() << dlerror();
      return api;
    }
#define ALGOBASE_BIND_(ret, name, params)                                   \
  api.name = reinterpret_cast<PFN_##name>(dlsym(lib, #name));               \
  if (api.name == nullptr) ADD_FAILURE() << "missing entry point " #name;
#define ALGOBASE_REQUIRED ALGOBASE_BIND_
#define ALGOBASE_OPTIONAL ALGOBASE_BIND_
#include "../../include/algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
#undef ALGOBASE_BIND_
    return api;
  }();
  return s_api;
}
