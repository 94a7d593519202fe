/*
 * Builds S-box byte tables from a text file and serves single ones by name from a copy loaded on
 * first use.
 */
#include "SBoxTables.h"

namespace ovtest {

std::map<std::string, Bytes> SBoxTables() {
  std::map<std::string, Bytes> boxes;
  for (auto& [name, section] : ReadTables("gost28147_sboxes.txt")) {
    std::string hex;
    for (int r = 1; r <= 8; ++r) hex += section.values["K" + std::to_string(r)];
    // Eight lines of 16 hex digits make 128, or 64 bytes; a table of another length is left out.
    if (hex.size() == 128) boxes[name] = FromHex(hex);
  }
  return boxes;
}

const Bytes& SBoxOf(const std::string& name) {
  static const auto s_boxes = SBoxTables();
  return s_boxes.at(name);
}

}  // namespace ovtest
