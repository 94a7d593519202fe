// Hash exports against inputs that are not what they seem: OVHashFile reads
// a file to its end whatever size it reports (pipes and /proc files report
// none) and holds only a piece of it at a time; a certificate given empty is
// no certificate to go without.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "cms/testing/CryptoExportsTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<BYTE>;
using cryptotest::CryptoLibraryTest;

Bytes HashOfData(const Bytes& data) {
  BYTE* p = nullptr;
  DWORD cb = 0;
  EXPECT_EQ(OVHashData(data.data(), DWORD(data.size()), nullptr, &p, &cb), 0u);
  Bytes out(p, p + cb);
  OVFreeMemory(p);
  return out;
}

Bytes HashOfFile(const std::string& path) {
  BYTE* p = nullptr;
  DWORD cb = 0;
  EXPECT_EQ(OVHashFile(path.c_str(), nullptr, &p, &cb), 0u) << path;
  Bytes out(p, p + cb);
  OVFreeMemory(p);
  return out;
}

TEST_F(CryptoLibraryTest, HashFileReadsPipesAndProcFilesToTheirEnd) {
  // A file of the process that reports a size of 0 and keeps its bytes.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const Bytes cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(HashOfFile("/proc/self/cmdline"), HashOfData(cmdline));

  // A pipe, fed by another thread with more than one piece.
  ovtest::TempFolder dir("hashpipe");
  const std::string fifo = dir.Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes data(3 * 1024 * 1024 + 17);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = BYTE(i * 13 + (i >> 11));
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (size_t at = 0; fd >= 0 && at < data.size();) {
      const ssize_t n = write(fd, data.data() + at, std::min<size_t>(data.size() - at, 65536));
      if (n <= 0)
        break;
      at += size_t(n);
    }
    if (fd >= 0)
      close(fd);
  });
  const Bytes piped = HashOfFile(fifo);
  writer.join();
  EXPECT_EQ(piped, HashOfData(data));
}

long PeakResidentKiB() {
  rusage u = {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A sparse file far larger than the pieces: the peak resident size grows by
// a few MiB at most, not by the file's size (32 MiB unless
// OV_TEST_HASH_FILE_MIB names another).
TEST_F(CryptoLibraryTest, HashFileHoldsOnlyAPieceInMemory) {
  const char* pszMiB = getenv("OV_TEST_HASH_FILE_MIB");
  const long nMiB = pszMiB != nullptr ? atol(pszMiB) : 32;
  ovtest::TempFolder dir("hashbig");
  const std::string path = dir.Path("sparse.bin");
  {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(nMiB) << 20), 0);
    close(fd);
  }
  // The hash of zeros through the stream, without the file.
  void* hCtx = nullptr;
  ASSERT_EQ(OVHashDataBeginWithParamsCtx(nullptr, 0, &hCtx), 0u);
  const Bytes zeros(1 << 20, 0);
  for (long i = 0; i < nMiB; ++i)
    ASSERT_EQ(OVHashDataContinueCtx(&hCtx, zeros.data(), DWORD(zeros.size())), 0u);
  BYTE* p = nullptr;
  DWORD cb = 0;
  ASSERT_EQ(OVHashDataEndCtx(hCtx, nullptr, &p, &cb), 0u);
  const Bytes expected(p, p + cb);
  OVFreeMemory(p);

  const long before = PeakResidentKiB();
  EXPECT_EQ(HashOfFile(path), expected);
  const long grown = PeakResidentKiB() - before;
  std::cout << "hashing a " << nMiB << " MiB file raised the peak resident size by " << grown << " KiB\n";
  EXPECT_LT(grown, 16 * 1024);
}

TEST_F(CryptoLibraryTest, AnEmptyCertificateIsRefusedNotTakenForNone) {
  const BYTE empty[1] = {0x30};
  void* hCtx = nullptr;
  EXPECT_EQ(OVHashDataBeginWithParamsCtx(empty, 0, &hCtx), 33u);
  EXPECT_EQ(hCtx, nullptr);
  EXPECT_EQ(OVHashDataBeginWithParams(empty, 0), 33u);
  // No implicit stream was begun by the refusal.
  BYTE* p = nullptr;
  DWORD cb = 0;
  EXPECT_EQ(OVHashDataEnd(nullptr, &p, &cb), DWORD(OV_ERROR_NOT_SUPPORTED));
  // Without a certificate the default parameters are taken.
  ASSERT_EQ(OVHashDataBeginWithParamsCtx(nullptr, 0, &hCtx), 0u);
  ASSERT_EQ(OVHashDataEndCtx(hCtx, nullptr, &p, &cb), 0u);
  EXPECT_EQ(Bytes(p, p + cb), HashOfData({}));
  OVFreeMemory(p);
}

}  // namespace
