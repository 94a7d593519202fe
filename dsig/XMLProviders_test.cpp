// The provider interfaces as the XML library sees them: the shared
// declaration compiles here without the core library, and its digest sizes
// and allowed-hash masks give what the callers of each interface rely on.

#include <gtest/gtest.h>

#include "ovdsig/XMLProviders.h"

namespace {

TEST(XMLProviders, DigestSizesAndAllowedHashesById) {
  const struct {
    DWORD id, size;
    bool national, signing;
  } rows[] = {{0, 0, false, false},  {1, 20, false, true}, {2, 28, false, true}, {3, 32, false, true},
              {4, 48, false, true},  {5, 64, false, true}, {6, 32, true, true},  {7, 0, false, false},
              {8, 32, true, true},   {9, 48, true, true},  {10, 64, true, true}, {11, 0, false, false},
              {31, 0, false, false}, {32, 0, false, false}, {1000, 0, false, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(XMLHashSize(row.id), row.size) << row.id;
    EXPECT_EQ(XMLDSTU4145HashAllowed(row.id), row.national) << row.id;
    EXPECT_EQ(XMLSigningHashAllowed(row.id), row.signing) << row.id;
  }
}

}  // namespace
