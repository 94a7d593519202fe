// A 64 MiB file moved in 1 MiB ReadFileWithOffset and WriteFileWithOffset
// requests through ProcessRequest, as pages that sign large files move
// them, beside read(2) and write(2) of the same blocks: the difference is
// the Base64 and JSON cost of the road. The service runs over a table that
// only starts it (the file methods call no export), with its work folder in
// a temporary folder of this program, which a page's new session may use
// without a question.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base64Text.h"
#include "OVSignRPC.h"
#include "RPCRecordingService.h"
#include "TempFolder.h"

namespace {

// Times whole-file transfers against one lazily built World that the four benchmarks share. Its
// constructor starts the service, obtains a session and prepares the raw blocks together with the
// request texts, so none of that falls inside a timed loop. The service benchmarks replay those
// texts through Send and look for the success code in each answer, while the system call
// benchmarks move the raw blocks to and from a second file. The raw read needs the file that the
// raw write leaves behind.
constexpr size_t kBlock = 1048576;
constexpr size_t kBlocks = 64;

// Returns the text between the key and the next quote: with the key "id":" the text {"id":"AB"}
// gives AB. A missing key gives an empty string, which the constructor turns into ok being false.
// Without a closing quote the count is huge and substr stops at the end of the text.
std::string After(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return "";
  const size_t start = at + key.size();
  return text.substr(start, text.find('"', start) - start);
}

// Members are destroyed in reverse order, so the table and the folder, declared before the
// service, outlive it.
struct World {
  ovtest::TempFolder dir{"ovfilesbench_"};
  ovtest::FakeRecorder calls;
  OV_INTERFACE table = rpctest::StartupTable();
  OVSignRPC service;
  bool ok = false;
  std::string session;
  std::string path;
  std::vector<std::string> writes;
  std::vector<std::string> reads;
  std::vector<std::vector<BYTE>> blocks;

  World() {
    rpctest::Recorder() = &calls;
    // Set before the service starts, so that its work folder lands inside dir.
    setenv("TMPDIR", dir.Dir().c_str(), 1);
    if (!service.InitializeOver(&table))
      return;
    // Sent only to obtain a session: the null id asks for a new one, and the answer carries the id
    // that later requests repeat.
    const std::string created = Send(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetInstallPath\",\"params\":[],"
        "\"session_id\":null}");
    session = After(created, "\"session_id\":\"");
    path = std::string(service.GetWorkFolder()) + "/bench.bin";
    // The xorshift state must not be zero, or it would stay zero. The fixed seed gives the same
    // bytes on every run, and the state carries over from block to block.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < kBlocks; ++i) {
      std::vector<BYTE> block(kBlock);
      for (BYTE& b : block) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<BYTE>(x);
      }
      char* pszBase64 = nullptr;
      EncodeBase64Text(block.data(), block.size(), &pszBase64);
      const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":2,\"session_id\":\"" + session + "\",\"method\":";
      // Block 3, for example, starts at byte 3145728.
      const std::string offset = std::to_string(i * kBlock);
      writes.push_back(head + "\"WriteFileWithOffset\",\"params\":[\"" + path + "\"," + offset +
                       ",{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"" +
                       pszBase64 + "\"}}]}");
      reads.push_back(head + "\"ReadFileWithOffset\",\"params\":[\"" + path + "\"," + offset + "," +
                      std::to_string(kBlock) + "]}");
      delete[] pszBase64;
      blocks.push_back(std::move(block));
    }
    ok = !session.empty();
  }
  ~World() { service.Finalize(); }

  // The response is copied by its length and the service's buffer goes back to the service. A
  // refused request gives an empty string, which Succeeded rejects. The copy is part of the time
  // measured.
  std::string Send(const std::string& request) {
    char* pText = nullptr;
    ULONGLONG cb = 0;
    if (!service.ProcessRequest(1, 1, request.data(), request.size(), &pText, &cb))
      return "";
    std::string response(pText, cb);
    service.FreeMemory(pText);
    return response;
  }
  // A request's answer carries the error code 0 of a method that ran.
  bool Succeeded(const std::string& response) const { return response.find("\"code\":0") != std::string::npos; }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_ServiceWrite(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError("the service did not start");
    return;
  }
  for (auto _ : state)
    for (const std::string& request : w.writes)
      if (!w.Succeeded(w.Send(request))) {
        state.SkipWithError("a write failed");
        return;
      }
  // Counts file bytes, 67108864 an iteration, not the longer Base64 text, so the rates compare
  // directly with the system calls.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlock));
}

void BM_ServiceRead(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok || !w.Succeeded(w.Send(w.writes[0]))) {
    state.SkipWithError("the service did not start");
    return;
  }
  // Fills the whole file before timing starts, so this benchmark does not depend on
  // BM_ServiceWrite having run.
  for (const std::string& request : w.writes)
    w.Send(request);
  for (auto _ : state)
    for (const std::string& request : w.reads) {
      const std::string response = w.Send(request);
      if (!w.Succeeded(response)) {
        state.SkipWithError("a read failed");
        return;
      }
      benchmark::DoNotOptimize(response.data());
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlock));
}

// The same blocks by the system calls alone, the file opened once.
void BM_SyscallWrite(benchmark::State& state) {
  World& w = TheWorld();
  const std::string path = w.dir.Path("direct.bin");
  for (auto _ : state) {
    // Truncation makes each iteration write the file anew; opening and closing are timed too.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      state.SkipWithError("no file");
      return;
    }
    for (const std::vector<BYTE>& block : w.blocks)
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        state.SkipWithError("a write failed");
        break;
      }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlock));
}

void BM_SyscallRead(benchmark::State& state) {
  World& w = TheWorld();
  const std::string path = w.dir.Path("direct.bin");
  std::vector<BYTE> buffer(kBlock);
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("no file: run the write first");
      return;
    }
    // Reads run on from the file position, so the file must hold all 64 full blocks; a short read
    // counts as a failure.
    for (size_t i = 0; i < kBlocks; ++i)
      if (read(fd, buffer.data(), kBlock) != static_cast<ssize_t>(kBlock)) {
        state.SkipWithError("a read failed");
        break;
      }
    close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlock));
}

}  // namespace

// Benchmarks run in the order registered, which puts the raw write before the raw read that needs
// direct.bin. Wall clock time is used so that waiting on the disk counts.
BENCHMARK(BM_ServiceWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyscallWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyscallRead)->Unit(benchmark::kMillisecond)->UseRealTime();
