// DSTU 7624 throughput: block encryption, CTR, GCM (both multipliers), CMAC, XTS.
// The last argument of a row picks the forms (BenchPath.h), so each row stands
// beside its portable figure and the one an AVX2-only machine gets (the
// portable form) in one run.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchPath.h"
#include "Dstu7624.h"

namespace {

// Times each DSTU 7624 mode over a buffer of 1 MiB, mostly encrypting it in place so that one pass
// works on the output of the last. A row first picks the forms where it takes that argument, then
// gets the shared cipher from Cipher() with its key set, runs the mode and reports through
// Bytes(). The cipher object and the multiplier switch are shared by all rows, so each row sets
// what it needs before its loop.
constexpr size_t kSize = 1 << 20;

// Returns the same static object each time, so a new call re-keys the cipher that earlier
// references point to. Sizes are in bits: 256 makes a key of 32 bytes.
ovalgo::Dstu7624& Cipher(size_t blockBits, size_t keyBits) {
  static ovalgo::Dstu7624 s_c;
  std::vector<uint8_t> key(keyBits / 8, 0x42);
  s_c.SetKey(blockBits, keyBits, key.data());
  return s_c;
}

// Right only for rows whose every pass handles exactly kSize bytes.
void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}


void BM_KalynaEcb(benchmark::State& state) {
  // Named so that it lives until the function returns; an unnamed temporary would be gone before
  // the loop.
  const ovbench::RowPath path(state, state.range(2), false);
  auto& c = Cipher(state.range(0), state.range(1));
  std::vector<uint8_t> data(kSize, 1);
  for (auto _ : state) {
    // The call counts blocks, not bytes: 16-byte blocks make 1,048,576 / 16 = 65,536.
    c.EncryptBlocks(data.data(), data.data(), kSize / c.BlockBytes());
    benchmark::ClobberMemory();
  }
  Bytes(state);
}
// Each ArgsProduct adds its own rows: 6 + 6 + 3 = 15 here.
BENCHMARK(BM_KalynaEcb)->ArgsProduct({{128}, {128, 256}, {0, 1, 2}})->ArgsProduct({{256}, {256, 512}, {0, 1, 2}})->ArgsProduct({{512}, {512}, {0, 1, 2}});

void BM_KalynaEcbDecrypt(benchmark::State& state) {
  const ovbench::RowPath path(state, state.range(2), false);
  auto& c = Cipher(state.range(0), state.range(1));
  std::vector<uint8_t> data(kSize, 1);
  for (auto _ : state) {
    c.DecryptBlocks(data.data(), data.data(), kSize / c.BlockBytes());
    benchmark::ClobberMemory();
  }
  Bytes(state);
}
BENCHMARK(BM_KalynaEcbDecrypt)->ArgsProduct({{128}, {128}, {0, 1, 2}})->ArgsProduct({{256}, {256}, {0, 1, 2}})->ArgsProduct({{512}, {512}, {0, 1, 2}});

void BM_KalynaCtr(benchmark::State& state) {
  const ovbench::RowPath path(state, state.range(2), false);
  auto& c = Cipher(state.range(0), state.range(1));
  std::vector<uint8_t> data(kSize, 1), iv(64, 3);
  ovalgo::Dstu7624Ctr ctr;
  // Started once, so the key stream runs on from pass to pass; the 64 bytes of iv are enough for
  // the largest block, 512 bits.
  ctr.Start(c, iv.data());
  for (auto _ : state) {
    ctr.Process(c, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  Bytes(state);
}
BENCHMARK(BM_KalynaCtr)->ArgsProduct({{128}, {128}, {0, 1, 2}})->ArgsProduct({{256}, {256}, {0, 1, 2}})->ArgsProduct({{512}, {512}, {0, 1, 2}});

void BM_KalynaGcm(benchmark::State& state) {
  const ovbench::RowPath path(state, state.range(3), false);
  // A process-wide switch, put back to false at the end so that later rows do not inherit the
  // portable multiplier.
  ovalgo::Dstu7624UsePortableClmul(state.range(2) != 0);
  auto& c = Cipher(state.range(0), state.range(1));
  std::vector<uint8_t> data(kSize, 1), iv(64, 3), aad(64, 4);
  uint8_t tag[64];
  for (auto _ : state) {
    // Only 16 of the 64 aad bytes are used, and the tag is a whole block, up to the 64 bytes that
    // tag holds.
    ovalgo::Dstu7624GcmEncrypt(c, iv.data(), data.data(), data.size(), aad.data(), 16, tag, c.BlockBytes());
    benchmark::DoNotOptimize(tag);
  }
  Bytes(state);
  ovalgo::Dstu7624UsePortableClmul(false);
}
// Third argument 1: the portable carry-less multiply; the fourth picks the forms.
BENCHMARK(BM_KalynaGcm)
    ->Args({128, 128, 0, 0})
    ->Args({128, 128, 0, 1})
    ->Args({128, 128, 0, 2})
    ->Args({128, 128, 1, 1})
    ->Args({256, 256, 0, 0})
    ->Args({256, 256, 0, 1})
    ->Args({512, 512, 0, 0})
    ->Args({512, 512, 0, 1});

void BM_KalynaCmac(benchmark::State& state) {
  auto& c = Cipher(128, 128);
  std::vector<uint8_t> data(kSize, 1);
  uint8_t mac[16];
  for (auto _ : state) {
    ovalgo::Dstu7624Cmac(c, data.data(), data.size(), mac, 16);
    benchmark::DoNotOptimize(mac);
  }
  Bytes(state);
}
BENCHMARK(BM_KalynaCmac);

void BM_KalynaXts(benchmark::State& state) {
  auto& c = Cipher(128, 128);
  std::vector<uint8_t> data(kSize, 1), iv(16, 2);
  for (auto _ : state) {
    ovalgo::Dstu7624XtsEncrypt(c, iv.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  Bytes(state);
}
BENCHMARK(BM_KalynaXts);

}  // namespace
