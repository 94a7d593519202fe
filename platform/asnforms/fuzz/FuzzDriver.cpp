// Drives the fuzz entry point without libFuzzer: every seed of the corpus
// directory, then deterministic mutations of each (bit flips, truncations,
// byte insertions, length-byte changes), so ctest runs it under the
// sanitizers like any other test.

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s corpus-dir [mutations-per-seed]\n", argv[0]);
    return 2;
  }
  int rounds = argc > 2 ? atoi(argv[2]) : 2000;
  std::vector<std::vector<uint8_t>> seeds;
  if (DIR* d = opendir(argv[1])) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string(argv[1]) + "/" + e->d_name, std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    closedir(d);
  }
  if (seeds.empty()) {
    fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 2;
  }
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  size_t runs = 0;
  for (const auto& seed : seeds) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int i = 0; i < rounds; ++i) {
      std::vector<uint8_t> m = seed;
      int edits = 1 + (int)(next() % 4);
      for (int k = 0; k < edits && !m.empty(); ++k) {
        size_t at = next() % m.size();
        switch (next() % 5) {
          case 0: m[at] ^= (uint8_t)(1u << (next() % 8)); break;
          case 1: m.resize(at); break;
          case 2: m.insert(m.begin() + at, (uint8_t)next()); break;
          case 3: m[at] = (uint8_t)(0x80 | (next() % 6)); break;  // long-form length bytes
          case 4: m.erase(m.begin() + at); break;
        }
      }
      LLVMFuzzerTestOneInput(m.data(), m.size());
      ++runs;
    }
  }
  printf("%zu seeds, %zu mutated inputs\n", seeds.size(), runs);
  return 0;
}
