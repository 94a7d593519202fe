#pragma once
// The GOST 28147 S-boxes of gost28147_sboxes.txt in the 64-byte form the
// entry points and providers take: a table's K1..K8 lines concatenated.

#include <map>
#include <string>

#include "VectorFile.h"

namespace ovtest {

// SBoxTables reads the file again and returns every table whose eight lines
// make 64 bytes, by section name.
std::map<std::string, Bytes> SBoxTables();

// SBoxOf returns the table `name` (the file is read once per process);
// throws std::out_of_range when there is no such table.
const Bytes& SBoxOf(const std::string& name);

}  // namespace ovtest
