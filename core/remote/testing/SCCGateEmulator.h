#ifndef OVSIGN_REMOTE_SCCGATEEMULATOR_H
#define OVSIGN_REMOTE_SCCGATEEMULATOR_H

// A gate for the secure channel client's tests: it answers a full request
// as a session server under the gate's key, checks the confirmation block
// and relays to a far-end port on 127.0.0.1, decrypting what the client
// sends and encrypting what comes back. A resumption cannot be answered
// from outside the client, so every resumption gets length 0. Switches: an
// announced answer of 40,000 bytes, and a gate that never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cms/sessions/SessionProtocol.h"
#include "cms/sessions/SessionResume.h"
#include "cms/sessions/SessionState.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "remote/SCCManager.h"

namespace scctest {

class GateEmulator {
 public:
  // The gate's key and certificate (a reference taken on each) and the
  // far end's port.
  GateEmulator(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, WORD wFarPort)
      : m_pKey(pKey), m_pCertificate(pCertificate), m_wFarPort(wFarPort) {
    m_pKey->AddRef();
    m_pCertificate->AddRef();
  }
  ~GateEmulator() {
    Stop();
    m_pKey->Release();
    m_pCertificate->Release();
  }

  bool Start() {
    m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (m_hListen < 0 || bind(m_hListen, (sockaddr*)&a, sizeof a) != 0 || listen(m_hListen, 64) != 0 ||
        getsockname(m_hListen, (sockaddr*)&a, &n) != 0)
      return false;
    m_wPort = ntohs(a.sin_port);
    m_accept = std::thread([this] { AcceptLoop(); });
    return true;
  }
  void Stop() {
    if (m_bStop.exchange(true))
      return;
    if (m_hListen >= 0)
      shutdown(m_hListen, SHUT_RDWR);
    if (m_accept.joinable())
      m_accept.join();
    if (m_hListen >= 0)
      close(m_hListen);
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      threads.swap(m_threads);
    }
    for (std::thread& t : threads)
      t.join();
  }
  WORD Port() const { return m_wPort; }

  std::atomic<bool> bAnnounceTooLong{false};
  std::atomic<bool> bStall{false};
  // Runs once an answer is made and before it is sent.
  std::function<void()> onAnswer;
  // What the gate saw: full requests, resumption requests, full requests
  // that came on a connection after its resumption was refused, checked
  // confirmations, and bytes sent towards the far end.
  std::atomic<int> nFull{0}, nResumed{0}, nFullAfterResume{0}, nConfirmed{0};
  std::atomic<long long> qwToFarEnd{0};

 private:
  void AcceptLoop() {
    while (!m_bStop.load()) {
      pollfd p = {m_hListen, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      const int s = accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0)
        continue;
      std::lock_guard<std::mutex> hold(m_lock);
      m_threads.emplace_back([this, s] {
        Serve(s);
        close(s);
      });
    }
  }
  // Waits for the socket to be readable, watching the stop flag.
  bool Readable(int s) {
    while (!m_bStop.load()) {
      pollfd p = {s, POLLIN, 0};
      const int n = poll(&p, 1, 100);
      if (n > 0)
        return true;
      if (n < 0)
        return false;
    }
    return false;
  }
  bool ReadAll(int s, BYTE* p, size_t n) {
    while (n > 0) {
      if (!Readable(s))
        return false;
      const ssize_t r = recv(s, p, n, 0);
      if (r <= 0)
        return false;
      p += r;
      n -= (size_t)r;
    }
    return true;
  }
  static bool WriteAll(int s, const BYTE* p, size_t n) {
    while (n > 0) {
      const ssize_t r = send(s, p, n, MSG_NOSIGNAL);
      if (r <= 0)
        return false;
      p += r;
      n -= (size_t)r;
    }
    return true;
  }
  static bool SendFramed(int s, const BYTE* p, size_t n) {
    const BYTE length[2] = {(BYTE)(n & 0xFF), (BYTE)(n >> 8)};
    return WriteAll(s, length, 2) && (n == 0 || WriteAll(s, p, n));
  }

  void Serve(int s) {
    SessionState* pState = nullptr;
    bool bRefusedResume = false;
    for (;;) {
      BYTE length[2];
      if (!ReadAll(s, length, 2))
        return;
      const size_t n = length[0] | (length[1] << 8);
      std::vector<BYTE> request(n);
      if (!ReadAll(s, request.data(), n))
        return;
      if (n == kSessionResumeIDSize) {
        ++nResumed;
        bRefusedResume = true;
        if (!SendFramed(s, nullptr, 0))
          return;
        continue;
      }
      ++nFull;
      if (bRefusedResume)
        ++nFullAfterResume;
      if (bStall.load() || bAnnounceTooLong.load()) {
        if (!bStall.load()) {
          std::vector<BYTE> junk(40000, 0x5A);
          SendFramed(s, junk.data(), junk.size());
        }
        // Nothing more: the gate waits until the client gives up.
        while (Readable(s) && recv(s, length, 1, 0) > 0) {
        }
        return;
      }
      Blob client = {n, request.data()};
      Blob answer = {0, nullptr};
      IPKICertificate* pClient = nullptr;
      if (CreateServerSessionStep1(m_pKey, m_pCertificate, &client, &answer, &pClient, &pState, 0) != 0)
        return;
      if (pClient != nullptr)
        pClient->Release();
      if (onAnswer)
        onAnswer();
      const bool bSent = SendFramed(s, answer.data, answer.length);
      ThePKIFormats()->FreeBlob(&answer);
      if (!bSent)
        break;
      BYTE block[sizeof kSCCConfirmationBlock];
      Blob b = {sizeof block, block};
      if (!ReadAll(s, block, sizeof block) || DecryptSessionData(pState, &b, nullptr, FALSE) != 0 ||
          memcmp(block, kSCCConfirmationBlock, sizeof block) != 0)
        break;
      ++nConfirmed;
      Relay(s, pState);
      break;
    }
    if (pState != nullptr)
      DestroySessionState(pState);
  }

  void Relay(int s, SessionState* pState) {
    const int far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_wFarPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (far < 0 || connect(far, (sockaddr*)&a, sizeof a) != 0) {
      if (far >= 0)
        close(far);
      return;
    }
    // The gate passes pieces on as they come, and takes the far end's in
    // large ones: the benchmark's peer should not be what limits it.
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<BYTE> buffer(kRelayBufferSize);
    while (!m_bStop.load()) {
      pollfd p[2] = {{s, POLLIN, 0}, {far, POLLIN, 0}};
      const int n = poll(p, 2, 100);
      if (n < 0)
        break;
      if (n == 0)
        continue;
      if (p[0].revents != 0) {
        const ssize_t r = recv(s, buffer.data(), buffer.size(), 0);
        if (r <= 0)
          break;
        Blob d = {(ULONGLONG)r, buffer.data()};
        if (DecryptSessionData(pState, &d, nullptr, FALSE) != 0 || !WriteAll(far, buffer.data(), (size_t)r))
          break;
        qwToFarEnd += r;
      }
      if (p[1].revents != 0) {
        const ssize_t r = recv(far, buffer.data(), buffer.size(), 0);
        if (r <= 0)
          break;
        Blob d = {(ULONGLONG)r, buffer.data()};
        if (EncryptSessionData(pState, &d, nullptr, FALSE) != 0 || !WriteAll(s, buffer.data(), (size_t)r))
          break;
      }
    }
    close(far);
  }

  static constexpr size_t kRelayBufferSize = size_t(1) << 20;

  IPKIPrivateKey* m_pKey;
  IPKICertificate* m_pCertificate;
  WORD m_wFarPort;
  WORD m_wPort = 0;
  int m_hListen = -1;
  std::atomic<bool> m_bStop{false};
  std::thread m_accept;
  std::mutex m_lock;
  std::vector<std::thread> m_threads;
};

}  // namespace scctest

#endif
