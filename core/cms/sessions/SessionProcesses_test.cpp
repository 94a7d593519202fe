// ov: own unit (file-local names shared with other files)
// A client and a server of a session in two processes, each with its own
// started library and key, over a TCP connection on 127.0.0.1: the set-up
// messages and then 100 MiB in 1 MiB messages of the stream form, which
// the server decrypts and sends back encrypted in its own direction.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr DWORD kKind = 0;
constexpr size_t kMessageSize = 1 << 20;
constexpr int kMessages = 100;

// Frames on the connection: a u32 little-endian length and the bytes; an
// empty frame ends the traffic.
bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0)
      return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = recv(fd, p, n, 0);
    if (k <= 0)
      return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

bool SendFrame(int fd, const uint8_t* p, size_t n) {
  const uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  return SendAll(fd, length, 4) && SendAll(fd, p, n);
}

bool ReadFrame(int fd, Bytes* pOut) {
  uint8_t length[4];
  if (!ReadAll(fd, length, 4))
    return false;
  const size_t n = length[0] | length[1] << 8 | length[2] << 16 | (size_t)length[3] << 24;
  if (n > 2 * kMessageSize)
    return false;
  pOut->resize(n);
  return ReadAll(fd, pOut->data(), n);
}

// Message i of the traffic, the same in both processes' eyes.
void FillMessage(int i, Bytes* pOut) {
  pOut->resize(kMessageSize);
  uint64_t x = 0x9E3779B97F4A7C15ULL * (uint64_t)(i + 1);
  for (size_t k = 0; k < kMessageSize; k += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    memcpy(pOut->data() + k, &x, 8);
  }
}

void SetTimeouts(int fd) {
  timeval t = {120, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// The server process: its exit status says where it stopped (0: the
// traffic ended as it should).
int Serve(int listener) {
  const int fd = accept(listener, nullptr, nullptr);
  close(listener);
  if (fd < 0)
    return 10;
  SetTimeouts(fd);
  keytest::FixtureLibrary library;
  std::string why;
  if (!library.Start(&why) || library.ReadKey(ovtest::FixtureUser::NationalM431, ovtest::FixtureContainer::PFX) != 0)
    return 11;
  Bytes hello, confirmation, message;
  OrvelSession* session = nullptr;
  BYTE* p = nullptr;
  DWORD n = 0;
  if (!ReadFrame(fd, &hello) ||
      OVServerSessionCreateStep1Ex(3600, kKind, hello.data(), (DWORD)hello.size(), &session, &p, &n) != 0)
    return 12;
  const bool sent = SendFrame(fd, p, n);
  OVFreeMemory(p);
  if (!sent || !ReadFrame(fd, &confirmation) ||
      OVServerSessionCreateStep2(session, confirmation.data(), (DWORD)confirmation.size()) != 0)
    return 13;
  int result = 0;
  while (result == 0) {
    if (!ReadFrame(fd, &message)) {
      result = 14;
    } else if (message.empty()) {
      break;
    } else if (OVSessionDecryptContinue(session, message.data(), (DWORD)message.size()) != 0 ||
               OVSessionEncryptContinue(session, message.data(), (DWORD)message.size()) != 0) {
      result = 15;
    } else if (!SendFrame(fd, message.data(), message.size())) {
      result = 16;
    }
  }
  OVSessionDestroy(session);
  close(fd);
  return result;
}

int Connect(const sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  SetTimeouts(fd);
  return fd;
}

TEST(SessionProcesses, ClientAndServerInTwoProcessesExchange100MiB) {
  std::string why;
  if (!cryptotest::RealProvidersPresent())
    GTEST_SKIP() << "no real algobase";
  // Made here once, before the server process starts, not by both at once.
  ASSERT_NE(ovtest::SigningFixtures::Get(&why), nullptr) << why;

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Forked while this process runs no other thread.
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0)
    _exit(Serve(listener));
  close(listener);

  const auto start = std::chrono::steady_clock::now();
  const int fd = Connect(address);
  keytest::FixtureLibrary library;
  bool ready = fd >= 0 && library.Start(&why) &&
               library.ReadKey(ovtest::FixtureUser::NationalM257, ovtest::FixtureContainer::PFX) == 0;
  EXPECT_TRUE(ready) << why;
  OrvelSession* session = nullptr;
  BYTE* p = nullptr;
  DWORD n = 0;
  Bytes answer;
  ready = ready && OVClientSessionCreateStep1(3600, &session, &p, &n) == 0;
  if (ready) {
    ready = SendFrame(fd, p, n) && ReadFrame(fd, &answer);
    OVFreeMemory(p);
  }
  ready = ready && OVClientSessionCreateStep2(session, answer.data(), (DWORD)answer.size(), &p, &n) == 0;
  if (ready) {
    ready = SendFrame(fd, p, n);
    OVFreeMemory(p);
  }
  EXPECT_TRUE(ready) << "the set-up did not complete";
  const auto setUp = std::chrono::steady_clock::now();

  // One thread sends, this one takes the answers back: the two processes
  // work at once.
  std::atomic<int> sendFailures{0};
  std::thread sender;
  if (ready) {
    sender = std::thread([&] {
      Bytes message;
      for (int i = 0; i < kMessages && sendFailures == 0; ++i) {
        FillMessage(i, &message);
        if (OVSessionEncryptContinue(session, message.data(), (DWORD)message.size()) != 0 ||
            !SendFrame(fd, message.data(), message.size()))
          ++sendFailures;
      }
      if (!SendFrame(fd, nullptr, 0))
        ++sendFailures;
    });
  }
  int matched = 0;
  Bytes back, expected;
  for (int i = 0; ready && i < kMessages; ++i) {
    if (!ReadFrame(fd, &back) || OVSessionDecryptContinue(session, back.data(), (DWORD)back.size()) != 0)
      break;
    FillMessage(i, &expected);
    if (back != expected)
      break;
    ++matched;
  }
  if (sender.joinable())
    sender.join();
  const auto end = std::chrono::steady_clock::now();
  if (fd >= 0)
    close(fd);
  int status = -1;
  ASSERT_EQ(waitpid(server, &status, 0), server);
  OVSessionDestroy(session);
  EXPECT_EQ(sendFailures.load(), 0);
  EXPECT_EQ(matched, kMessages) << "the bytes that came back differ from message " << matched;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the server process stopped early";
  using ms = std::chrono::milliseconds;
  std::cout << "set-up " << std::chrono::duration_cast<ms>(setUp - start).count() << " ms, traffic "
            << std::chrono::duration_cast<ms>(end - setUp).count() << " ms for " << kMessages << " MiB each way\n";
}

}  // namespace
