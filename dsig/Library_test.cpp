// The library is built where the core library looks for it and loads by
// the name the core library uses.

#include "DsigTestSupport.h"
#include "winport.h"

namespace {

TEST(OvdsigLibrary, LoadsByItsName) {
  HMODULE h = LoadLibrary("ovdsig.dylib");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(FreeLibrary(h));
}

}  // namespace
