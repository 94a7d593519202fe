// One fixed-order list as the tests read it: its entries in line order, each
// with the position its line gives and its name; a reserved position has an
// empty name.
#ifndef OV_TESTS_LISTS_FIXEDLIST_H
#define OV_TESTS_LISTS_FIXEDLIST_H

#include <string>
#include <vector>

#include "ExpectedOrder.h"

namespace lists {

using Entry = ovtest::ExpectedEntry;

using Entries = std::vector<Entry>;

// Empty when `list` holds exactly the named entries of `expected`, each
// position once and in increasing order, with nothing but reserved
// positions in between; otherwise what differs first.
std::string CompareWithExpected(const Entries& list, const Entries& expected);

}  // namespace lists

#endif
