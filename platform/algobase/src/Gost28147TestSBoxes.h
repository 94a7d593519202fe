#pragma once
// Test helper: the GOST 28147 tables of gost28147_sboxes.txt by section name,
// packed as the entry points take them, and a nibble-by-nibble reference of
// the cipher that works from the K lines alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "VectorFile.h"

namespace ovalgo {
namespace testing_sboxes {

struct SBox {
  uint8_t k[8][16];      // K1..K8
  ovtest::Bytes packed;  // 64 bytes
};

inline const std::map<std::string, SBox>& All() {
  static const std::map<std::string, SBox> s_all = [] {
    std::map<std::string, SBox> all;
    for (const auto& [name, section] : ovtest::ReadTables("gost28147_sboxes.txt")) {
      SBox box{};
      box.packed.resize(64);
      bool complete = true;
      for (int r = 0; r < 8; ++r) {
        auto it = section.values.find("K" + std::to_string(r + 1));
        if (it == section.values.end() || it->second.size() != 16) {
          complete = false;
          break;
        }
        for (int x = 0; x < 16; ++x) box.k[r][x] = static_cast<uint8_t>(std::stoi(it->second.substr(x, 1), nullptr, 16));
        for (int j = 0; j < 8; ++j) box.packed[8 * r + j] = static_cast<uint8_t>((box.k[r][2 * j] << 4) | box.k[r][2 * j + 1]);
      }
      if (complete) all.emplace(name, box);
    }
    return all;
  }();
  return s_all;
}

inline const SBox& ByName(const std::string& name) {
  auto it = All().find(name);
  if (it == All().end()) {
    ADD_FAILURE() << "no S-box " << name;
    static const SBox s_empty{};
    return s_empty;
  }
  return it->second;
}

// The cipher as the standard writes it: add, eight 4-bit boxes, rotate by 11.
inline uint32_t ReferenceF(const SBox& s, uint32_t x) {
  uint32_t y = 0;
  for (int r = 0; r < 8; ++r) y |= static_cast<uint32_t>(s.k[r][(x >> (4 * r)) & 15]) << (4 * r);
  return (y << 11) | (y >> 21);
}

inline void ReferenceEncrypt(const SBox& s, const uint8_t key[32], uint8_t block[8]) {
  uint32_t k[8];
  for (int i = 0; i < 8; ++i)
    k[i] = key[4 * i] | (key[4 * i + 1] << 8) | (key[4 * i + 2] << 16) | (static_cast<uint32_t>(key[4 * i + 3]) << 24);
  uint32_t n1 = block[0] | (block[1] << 8) | (block[2] << 16) | (static_cast<uint32_t>(block[3]) << 24);
  uint32_t n2 = block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<uint32_t>(block[7]) << 24);
  for (int round = 0; round < 32; ++round) {
    uint32_t key = round < 24 ? k[round % 8] : k[7 - round % 8];
    uint32_t t = n2 ^ ReferenceF(s, n1 + key);
    if (round == 31) {
      n2 = t;
    } else {
      n2 = n1;
      n1 = t;
    }
  }
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<uint8_t>(n1 >> (8 * i));
    block[4 + i] = static_cast<uint8_t>(n2 >> (8 * i));
  }
}

}  // namespace testing_sboxes
}  // namespace ovalgo
