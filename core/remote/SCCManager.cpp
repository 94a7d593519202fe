// ov: own unit (file-local names shared with other files)
// The secure channel manager: its gates and their listeners, the worker
// that drives every connection over an epoll queue, the authentication to
// the gate, the relay, the session cache and the events-log entries.

#include "remote/SCCManager.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SecureWipe.h"
#include "cms/sessions/SessionProtocol.h"
#include "cms/sessions/SessionResume.h"
#include "cms/sessions/SessionState.h"
#include "formats/SPKIFormatsWide.h"
#include "frame/FrameText.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

// The kind the manager's entries carry in the events log.
constexpr DWORD kSCCLogKind = 11;
// Full buffers a channel relays in one turn of the worker.
constexpr int kRelayRounds = 16;

// One client's pass through a gate: the accepted local socket, the socket to the gate and the
// session between them. It owns both sockets and both session states, and FreeConnection gives
// them back. Channels don't point here; they find it through FindConnection by the number in
// hLocal.
struct SCCConnection {
  // Taken from the number of the accepted socket, so the same value comes back once that socket is
  // closed and the system hands the number out again.
  DWORD dwSessionID = 0;
  // In network byte order, as accept4 fills it in; LogEvent passes it to inet_ntop without
  // swapping.
  uint32_t dwClientAddress = 0;
  SYSTEMTIME connectTime = {};
  char szGateSubject[2056] = {};
  // The step of AuthenticationStep, 0 to 7. RelayRead refuses to work until it is 7, so no relayed
  // data is read under an unfinished session.
  DWORD dwAuthState = 0;
  SessionState* pSession = nullptr;
  // A private clone from CacheFind, set while a resumption is under way. Null means a full
  // authentication, and CheckGateAnswer and Established choose their path by it.
  SessionState* pCached = nullptr;
  WORD wGatePort = 0;
  int hLocal = -1;
  int hRemote = -1;
  // Set together with the rise of counter 0, so that FreeConnection lowers the counter for just
  // those connections that raised it.
  bool bEstablished = false;
};

// One direction of a connection with its own buffer. The gate channel comes first: it connects and
// authenticates on the remote socket, then turns into the direction from gate to client.
// Established adds the local channel for the direction from client to gate and links the two as
// partners.
struct SCCChannel {
  // The number of the connection's local socket, for both of its channels, also for the one that
  // reads from the gate.
  int nKey = -1;
  bool bLocal = false;
  // 0 is a new local channel before its first read, 1 is waiting for connect, 2 authenticating, 3
  // reading, 4 writing, 5 to be closed. A function may set 5 and still return 0; HandleEvent looks
  // at the state afterwards and closes the channel.
  DWORD dwState = 0;
  int hWrite = -1;
  int hRead = -1;
  // Bytes still to move, while qwDone is the offset in the buffer where they go on. If send takes
  // 600 of 1000 bytes, qwDone is 600 and qwToTransfer 400, and the next send starts at buffer +
  // 600.
  ULONGLONG qwToTransfer = 0;
  ULONGLONG qwDone = 0;
  BYTE buffer[kSCCChannelBufferSize];
  // The socket took only part of the buffer. While this is set the channel waits for writability
  // and its reader is switched off, so the unsent bytes are not overwritten by a new read.
  bool bWritePending = false;
  // Null until Established pairs the channels. TearDown frees both together, and checks the
  // partner against m_channels before touching it.
  SCCChannel* pPartner = nullptr;
};

// One stored session per gate port. The entry owns its state; connections work on clones, so
// dropping an entry does not disturb a resumption already under way.
struct SCCSessionCacheEntry {
  WORD wGatePort;
  SessionState* pSession;
  ULONGLONG qwStored;  // file-time form of the local time
};

// One event of a batch, for one channel.
struct SCCEvent {
  SCCChannel* pChannel;
  int hSocket;
  // True when the channel was watched as the writer of the socket, false when as its reader.
  bool bWrite;
  bool bEnd;
  // Bytes waiting in the socket when the event was made. With bEnd it tells a peer that has closed
  // with data still unread from one that has nothing more to give.
  int nBytes;
  // Set by TearDown and CloseConnectionsNow when the channel or socket goes away earlier in the
  // same batch. A freed address or a closed descriptor number may be in use again, so the event
  // must not be acted on.
  bool bVoid;
};

// The worker's queue over epoll: one record per descriptor naming the
// channel that reads it and the one that writes it; the mask follows them.
class SCCEventQueue {
 public:
  // Either both descriptors exist and the wake descriptor is in the queue, or Close undoes
  // whichever part succeeded.
  bool Open() {
    m_hQueue = epoll_create1(EPOLL_CLOEXEC);
    // Non-blocking, so that a read in Wait with nothing to take returns at once and does not hold
    // the worker.
    m_hWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_hQueue < 0 || m_hWake < 0) {
      Close();
      return false;
    }
    epoll_event ev = {};
    ev.events = EPOLLIN;
    // The wake descriptor gets no record in m_watches; Wait knows it by its number before it looks
    // the others up.
    ev.data.fd = m_hWake;
    if (epoll_ctl(m_hQueue, EPOLL_CTL_ADD, m_hWake, &ev) != 0) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_hQueue >= 0)
      close(m_hQueue);
    if (m_hWake >= 0)
      close(m_hWake);
    m_hQueue = m_hWake = -1;
    m_watches.clear();
  }
  // Closing an epoll descriptor does not wake its waiter: the eventfd does.
  void Wake() {
    // The lock keeps Close from closing the descriptor between the check and the write.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_hWake >= 0) {
      uint64_t one = 1;
      (void)!write(m_hWake, &one, sizeof one);
    }
  }
  bool SetReader(int hSocket, SCCChannel* pChannel) { return Set(hSocket, pChannel, true); }
  bool SetWriter(int hSocket, SCCChannel* pChannel) { return Set(hSocket, pChannel, false); }
  // Must run before the socket is closed. Otherwise the record would outlive it, and a new socket
  // with the same number would inherit the channels and the bAdded flag of the old one. An unknown
  // socket is ignored.
  void Forget(int hSocket) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_watches.find(hSocket);
    if (it == m_watches.end())
      return;
    if (it->second.bAdded && m_hQueue >= 0)
      epoll_ctl(m_hQueue, EPOLL_CTL_DEL, hSocket, nullptr);
    m_watches.erase(it);
  }
  // Waits up to ms for events and turns them into channel events.
  void Wait(std::vector<SCCEvent>& batch, int ms) {
    // The batch is emptied first, so a closed queue, a timeout or an interrupted wait leaves the
    // worker with nothing to do.
    batch.clear();
    epoll_event events[kSCCMaxEvents];
    int hQueue;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Only the number is copied under the lock. Holding the lock through epoll_wait would stop a
      // listener thread from adding its new gate socket, and Wake from working, until the wait
      // ended.
      hQueue = m_hQueue;
    }
    if (hQueue < 0)
      return;
    const int n = epoll_wait(hQueue, events, kSCCMaxEvents, ms);
    // Taken again for the lookups, since records may have changed during the wait; a descriptor
    // without a record is skipped below.
    std::lock_guard<std::mutex> hold(m_lock);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      const uint32_t mask = events[i].events;
      if (fd == m_hWake) {
        // Reading sets the eventfd counter back to zero. Left unread, it would stay readable and
        // end each following wait at once.
        uint64_t v = 0;
        (void)!read(m_hWake, &v, sizeof v);
        continue;
      }
      auto it = m_watches.find(fd);
      if (it == m_watches.end())
        continue;
      const Watch& w = it->second;
      // epoll reports these two conditions whether or not they are in the mask, so both the writer
      // and the reader are told of them.
      const bool bFault = (mask & (EPOLLERR | EPOLLHUP)) != 0;
      if (w.pWriter != nullptr && ((mask & EPOLLOUT) || bFault))
        batch.push_back({w.pWriter, fd, true, bFault, 0, false});
      // On one socket the reader and the writer may be the same channel, as during authentication;
      // it then gets one event and not two, because handling the first may free it.
      if (w.pReader != nullptr && w.pReader != w.pWriter && ((mask & (EPOLLIN | EPOLLRDHUP)) || bFault)) {
        int nBytes = 0;
        if (ioctl(fd, FIONREAD, &nBytes) != 0)
          nBytes = 0;
        // A half-close by the peer counts as the end too, but the byte count goes along so that
        // data sent before it is still relayed.
        batch.push_back({w.pReader, fd, false, bFault || (mask & EPOLLRDHUP) != 0, nBytes, false});
      }
    }
  }

 private:
  struct Watch {
    SCCChannel* pReader = nullptr;
    SCCChannel* pWriter = nullptr;
    bool bAdded = false;
  };
  // Changes one side of a socket's record and works out the epoll mask anew from both sides. A
  // null channel clears that side, and the other side keeps its watch. Returns false when the
  // queue is closed, the descriptor is negative or epoll refuses.
  bool Set(int hSocket, SCCChannel* pChannel, bool bReader) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_hQueue < 0 || hSocket < 0)
      return false;
    Watch& w = m_watches[hSocket];
    (bReader ? w.pReader : w.pWriter) = pChannel;
    epoll_event ev = {};
    // For a reader alone the mask asks for input and the peer's half-close; a writer adds
    // EPOLLOUT. Edge triggering is not asked for, so unread data is reported again at the next
    // wait, which RelayRead counts on when it stops early.
    ev.events = (w.pReader ? (EPOLLIN | EPOLLRDHUP) : 0u) | (w.pWriter ? EPOLLOUT : 0u);
    ev.data.fd = hSocket;
    // A descriptor watched for nothing leaves the queue, so that a lasting
    // hang-up on it does not wake the worker again and again.
    if (ev.events == 0) {
      if (w.bAdded)
        epoll_ctl(m_hQueue, EPOLL_CTL_DEL, hSocket, nullptr);
      w.bAdded = false;
      return true;
    }
    // epoll refuses to add a descriptor twice or to modify one it does not hold, so bAdded must
    // follow what was really done.
    const int op = w.bAdded ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(m_hQueue, op, hSocket, &ev) != 0)
      return false;
    w.bAdded = true;
    return true;
  }

  std::mutex m_lock;
  int m_hQueue = -1;
  int m_hWake = -1;
  std::map<int, Watch> m_watches;
};

// The listening socket of one gate and the thread that accepts on it. StartListener creates it,
// and StopListener must be the one to end it, since destroying a thread that is still joinable
// terminates the process.
struct SCCListener {
  int hSocket = -1;
  std::thread thread;
  std::atomic<bool> bStop{false};
  WORD wLocalPort = 0;
  SCCConnectionHandler* pHandler = nullptr;
};

// A row of the gate table; the local port is its key. pListener is null while ChangeGate swaps
// listeners and after a swap that failed, which StopListener accepts.
struct SCCGateSlot {
  SCCGate gate;
  SCCListener* pListener;
};

// Local time as a count of 100-nanosecond units. Cache entries are stamped and checked with this
// same clock, so the two values can be compared directly.
ULONGLONG LocalFileTime() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  FILETIME ft = {};
  SystemTimeToFileTime(&now, &ft);
  return ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

// Changes the one flag and keeps the rest. When the flags cannot be read the socket is left as it
// is.
void SetNonBlocking(int hSocket, bool bOn) {
  const int flags = fcntl(hSocket, F_GETFL, 0);
  if (flags >= 0)
    fcntl(hSocket, F_SETFL, bOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

bool SetKeepAlive(int hSocket) {
  int one = 1;
  return setsockopt(hSocket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0;
}

// A relay passes on what it has at once: with Nagle's rule a piece shorter
// than a segment waits for the peer's acknowledgement of the one before.
void SetNoDelay(int hSocket) {
  int one = 1;
  setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closing a socket: back to blocking mode, shut down both ways, close.
void CloseSocket(int hSocket) {
  if (hSocket < 0)
    return;
  // In blocking mode again before the close; a negative descriptor has already been turned away
  // above.
  SetNonBlocking(hSocket, false);
  shutdown(hSocket, SHUT_RDWR);
  close(hSocket);
}

// Takes the pointer by reference and clears it, so calling it again on the same field, as the
// restart of the authentication does, has no effect.
void DestroySession(SessionState*& pState) {
  if (pState != nullptr)
    DestroySessionState(pState);
  pState = nullptr;
}

class SCCManager final : public ISCCManager, public SCCConnectionHandler {
 public:
  // Ignoring SIGPIPE holds for the whole process, not just for this object. Without it a write to
  // a closed peer could end the program; WriteOut also asks for the same per call with
  // MSG_NOSIGNAL.
  explicit SCCManager(const SCCEnvironment& environment) : m_env(environment) { signal(SIGPIPE, SIG_IGN); }
  ~SCCManager() = default;

  DWORD Start(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) override;
  void Stop() override;
  BOOL IsRunning() override { return m_bRunning.load() ? TRUE : FALSE; }
  DWORD AddGate(const SCCGate* pGate) override;
  DWORD ChangeGate(WORD wLocalPort, const SCCGate* pGate) override;
  DWORD GetGate(WORD wLocalPort, SCCGate* pGate) override;
  DWORD RemoveGate(WORD wLocalPort) override;
  DWORD GetStatistic(ULONGLONG* pCounters) override;
  const char* GetErrorText(DWORD dwCode) override;
  LONGLONG AddRef() override { return ++m_refCount; }
  // The count starts at 0, so the owner must call AddRef before the first Release. The last
  // Release runs Stop, which joins the listener threads and the worker, so it must not come from
  // one of those threads.
  LONGLONG Release() override {
    const LONGLONG n = --m_refCount;
    if (n == 0) {
      Stop();
      delete this;
    }
    return n;
  }
  DWORD OnConnection(uint32_t dwClientAddress, WORD wLocalPort, int hSocket) override;

  void LogEvent(DWORD dwKind, DWORD dwCode, const char* pszExtra, const SCCConnection* pConnection,
                const DWORD* pdwSessionID);

 private:
  // Listeners.
  DWORD StartListener(SCCGateSlot* pSlot);
  static void StopListener(SCCListener* pListener);
  void ListenerLoop(SCCListener* pListener);

  // Workers.
  bool StartWorkers();
  void StopWorkers();
  void WorkerLoop();
  void HandleEvent(SCCEvent& event);
  DWORD HandleChannel(SCCChannel* pChannel);

  // Connections and channels.
  bool OpenGateSide(SCCConnection* pConnection);
  // Compares the pointer without following it, so it may be asked about a channel that has already
  // been freed.
  bool Listed(SCCChannel* pChannel) {
    std::lock_guard<std::mutex> hold(m_channelLock);
    return m_channels.count(pChannel) != 0;
  }
  void List(SCCChannel* pChannel) {
    std::lock_guard<std::mutex> hold(m_channelLock);
    m_channels.insert(pChannel);
  }
  void Unlist(SCCChannel* pChannel) {
    std::lock_guard<std::mutex> hold(m_channelLock);
    m_channels.erase(pChannel);
  }
  // Returns a bare pointer after the lock is dropped, or null when no connection has that local
  // socket.
  SCCConnection* FindConnection(int nKey) {
    std::lock_guard<std::mutex> hold(m_connectionLock);
    for (SCCConnection* p : m_connections)
      if (p->hLocal == nKey)
        return p;
    return nullptr;
  }
  void FreeConnection(SCCConnection* pConnection);
  void CloseChannel(SCCChannel* pChannel, DWORD dwCode);
  void TearDown(SCCChannel* pChannel);
  // Closes every connection of the gate port (all when bAll) and their
  // channels; on the worker while it runs.
  void CloseConnections(WORD wGatePort, bool bAll);
  void CloseConnectionsNow(WORD wGatePort, bool bAll);
  void ServeCloseRequests();

  // Reading and writing a channel's buffer, the authentication and relay.
  DWORD WriteOut(SCCChannel* pChannel);
  DWORD ReadIn(SCCChannel* pChannel, bool bOnce);
  DWORD AuthenticationStep(SCCChannel* pChannel);
  // Returns the code it was given, so a step can write its entry and fail in one statement.
  // CheckGateAnswer calls it with m_stateLock held, so LogEvent must not take that lock.
  DWORD AuthenticationFailure(SCCConnection* pConnection, DWORD dwCode, const char* pszText) {
    LogEvent(kSCCEventAuthentication, dwCode, pszText, pConnection, nullptr);
    return dwCode;
  }
  DWORD CheckGateAnswer(SCCConnection* pConnection, Blob* pAnswer);
  DWORD Established(SCCChannel* pChannel, SCCConnection* pConnection);
  DWORD RelayRead(SCCChannel* pChannel);
  DWORD RelayWrite(SCCChannel* pChannel);
  // Index 0 counts established connections now open, 1 those established in all, 2 bytes decrypted
  // from gates and 3 bytes encrypted for them. A fall below zero stops at 0; otherwise a negative
  // delta works by unsigned wrap-around, so 5 plus (ULONGLONG)-1 gives 4.
  void AddCounter(int nIndex, LONGLONG qwDelta) {
    std::lock_guard<std::mutex> hold(m_statisticLock);
    if (qwDelta < 0 && m_counters[nIndex] < (ULONGLONG)-qwDelta)
      m_counters[nIndex] = 0;
    else
      m_counters[nIndex] += (ULONGLONG)qwDelta;
  }

  // The session cache.
  DWORD CacheStore(WORD wGatePort, const SessionState* pSession);
  SessionState* CacheFind(WORD wGatePort);
  void CacheDrop(WORD wGatePort);
  void CachePurge();
  void CacheClear();

  const SCCEnvironment m_env;
  std::atomic<LONGLONG> m_refCount{0};
  std::atomic<bool> m_bRunning{false};

  // Where locks are nested the order is this one, then m_cacheLock, then m_gateLock, as CachePurge
  // takes them. Taking them the other way round could deadlock.
  std::mutex m_stateLock;  // the key, the certificate, the next worker
  IPKIPrivateKey* m_pKey = nullptr;
  IPKICertificate* m_pCertificate = nullptr;

  std::mutex m_statisticLock;
  ULONGLONG m_counters[4] = {};

  std::mutex m_connectionLock;
  std::vector<SCCConnection*> m_connections;

  std::mutex m_cacheLock;
  std::vector<SCCSessionCacheEntry> m_cache;

  std::mutex m_channelLock;
  std::set<SCCChannel*> m_channels;

  // Not recursive, and GetGate takes it. Code that holds it must therefore not call LogEvent with
  // a connection, since that looks up the gate.
  std::mutex m_gateLock;
  std::vector<SCCGateSlot*> m_gates;

  // The one worker.
  SCCEventQueue m_queue;
  std::thread m_worker;
  std::atomic<bool> m_bWorkerStop{true};
  std::atomic<bool> m_bWorkerRunning{false};
  // The events of the current turn. TearDown and CloseConnectionsNow reach into it to void what is
  // left, which is why it is a member and not a local of WorkerLoop.
  std::vector<SCCEvent> m_batch;
  // Index of the next event to handle, already past the one in progress, so voiding starts with
  // the events still to come.
  size_t m_nBatchAt = 0;

  // Requests to close the connections of gates, served by the worker.
  std::mutex m_requestLock;
  std::condition_variable m_requestDone;
  std::vector<int> m_closeRequests;  // gate ports; -1 for all
  // Each request takes the next number as its ticket, and the worker publishes the highest number
  // it has served. A caller waits until that reaches its own.
  ULONGLONG m_qwRequestsPosted = 0;
  ULONGLONG m_qwRequestsServed = 0;
};

// ---- Texts ---------------------------------------------------------------

const char* KindText(DWORD dwKind) {
  switch (dwKind) {
    case 0: return OV_TEXT("Невизначена");
    case 1: return OV_TEXT("Ініціалізація (завантаження)");
    case 2: return OV_TEXT("Завершення роботи (вимкнення)");
    case 3: return OV_TEXT("Встановлення з'єднання із клієнтом");
    case 4: return OV_TEXT("Розірвання з'єднання із клієнтом");
    case 5: return OV_TEXT("Підключення до шлюзу захисту");
    case 6: return OV_TEXT("Розірвання з'єднання із шлюзом захисту");
    case 7: return OV_TEXT("Ініціалізація захищеного з'єднання");
    case 8: return OV_TEXT("Встановлення захищеного з'єднання (автентифікація на шлюзі захисту)");
    case 9: return OV_TEXT("Захищене отримання даних");
    case 10: return OV_TEXT("Захищене відправлення даних");
    case 11: return OV_TEXT("Зашифрування даних");
    case 12: return OV_TEXT("Розшифрування даних");
    default: return OV_TEXT("Невідома помилка");
  }
}

const char* ManagerCodeText(DWORD dwCode) {
  switch (dwCode) {
    case kSCCNotRunning: return OV_TEXT("Менеджер захищених з'єднань не запущено");
    case kSCCNoPrivateKey: return OV_TEXT("Особистий ключ не зчитано");
    case kSCCWorkersNotRunning: return OV_TEXT("Обробники з'єднань не запущені");
    case kSCCWorkersNotStarted: return OV_TEXT("Виникла помилка при запуску обробників з'єднань");
    case kSCCSessionFailed: return OV_TEXT("Виникла помилка при створенні захищеної сессії");
    case kSCCRouteFailed: return OV_TEXT("Виникла помилка при додаванні захищеного напрямку до інтерфейсу");
    case kSCCGateNotOpened: return OV_TEXT("Виникла помилка при відкритті захищеного напрямку");
    case kSCCPartial: return OV_TEXT("Дані не було передано або передано частково");
    case kSCCReceiveFailed: return OV_TEXT("Виникла помилка при отриманні даних");
    case kSCCSendFailed: return OV_TEXT("Виникла помилка при відправленні даних");
    default: return OV_TEXT("Невідома помилка");
  }
}

const char* SCCManager::GetErrorText(DWORD dwCode) {
  // Codes 256 to 320 are the manager's own range, and a number in it without a text gives the
  // general one. Other codes go to the library's callback, or give an empty string when there is
  // none.
  if (dwCode >= 256 && dwCode <= 320)
    return ManagerCodeText(dwCode);
  return m_env.LibraryErrorText != nullptr ? m_env.LibraryErrorText(dwCode) : "";
}

// Builds one line: the extra text, the kind of operation, then the session and its gate. A given
// connection wins over the bare session number, which serves entries made when no connection
// exists yet or any more.
void SCCManager::LogEvent(DWORD dwKind, DWORD dwCode, const char* pszExtra, const SCCConnection* pConnection,
                          const DWORD* pdwSessionID) {
  char szText[4096] = {};
  size_t n = 0;
  auto add = [&](const char* pszFormat, auto... args) {
    if (n < sizeof szText) {
      const int w = snprintf(szText + n, sizeof szText - n, pszFormat, args...);
      if (w > 0)
        n += (size_t)w;
    }
  };
  if (pszExtra != nullptr && pszExtra[0] != '\0')
    add("%s. ", pszExtra);
  add(OV_TEXT("Інформація про операцію: %s."), KindText(dwKind));
  if (pConnection != nullptr) {
    char szAddress[INET_ADDRSTRLEN] = {};
    in_addr a = {pConnection->dwClientAddress};
    inet_ntop(AF_INET, &a, szAddress, sizeof szAddress);
    char szTime[64] = {};
    const SYSTEMTIME& t = pConnection->connectTime;
    snprintf(szTime, sizeof szTime, "%02d:%02d:%02d %02d-%02d-%04d", t.wHour, t.wMinute, t.wSecond, t.wDay, t.wMonth,
             t.wYear);
    add(OV_TEXT(" Інформація про сесію: ідентифікатор сесії - %d, адреса клієнта - %s, порт підключення - %d, "
                "час з'єднання - %s."),
        (int)pConnection->dwSessionID, szAddress, (int)pConnection->wGatePort, szTime);
    SCCGate gate;
    // The gate may be gone by now, as during Stop, which empties the table first; the entry is
    // then written without the gate's part.
    if (GetGate(pConnection->wGatePort, &gate) == 0)
      add(OV_TEXT(" Інформація про шлюз захисту: ім'я шлюза - %s, адреса шлюза - %s, порт шлюза - %d."), gate.name,
          gate.host, (int)gate.port);
  } else if (pdwSessionID != nullptr) {
    add(OV_TEXT(" Інформація про сесію: ідентифікатор сесії - %d."), (int)*pdwSessionID);
  }
  WriteEventsLog(kSCCLogKind, dwCode, "", szText, TRUE);
}

// ---- Start, stop, statistics ----------------------------------------------

DWORD SCCManager::Start(IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  if (m_bRunning.load())
    return 0;
  DWORD r = 0;
  if (pKey == nullptr || pCertificate == nullptr)
    r = kSCCNoPrivateKey;
  else if (!StartWorkers())
    r = kSCCWorkersNotStarted;
  if (r == 0) {
    std::lock_guard<std::mutex> hold(m_stateLock);
    // The manager holds its own references until Stop, so the caller may release its own after
    // this returns.
    pKey->AddRef();
    pCertificate->AddRef();
    m_pKey = pKey;
    m_pCertificate = pCertificate;
    m_bRunning.store(true);
  }
  LogEvent(kSCCEventStart, r, nullptr, nullptr, nullptr);
  return r;
}

void SCCManager::Stop() {
  // Cleared first: from here on OnConnection turns clients away, and HandleEvent closes a channel
  // instead of working on it.
  m_bRunning.store(false);
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    // The environment's own release function goes before a plain Release. AuthenticationStep takes
    // the same lock and checks for null, so it never uses a key that has been given back here.
    if (m_pKey != nullptr && m_env.ReleasePrivateKey != nullptr)
      m_env.ReleasePrivateKey(m_pKey);
    else if (m_pKey != nullptr)
      m_pKey->Release();
    if (m_pCertificate != nullptr)
      m_pCertificate->Release();
    m_pKey = nullptr;
    m_pCertificate = nullptr;
  }
  // The listeners go first, so that no connection arrives at a stopped
  // worker; their threads are awaited without the gate-table lock.
  std::vector<SCCGateSlot*> gates;
  {
    std::lock_guard<std::mutex> hold(m_gateLock);
    // Taking the whole table away makes GetGate fail for every port from now on. It also lets the
    // threads be joined with the lock free, which a listener inside GetGate needs in order to
    // finish.
    gates.swap(m_gates);
  }
  for (SCCGateSlot* pSlot : gates)
    StopListener(pSlot->pListener);
  StopWorkers();
  // StopWorkers returns at once when the worker was not running, so this covers connections that
  // it then did not close.
  CloseConnectionsNow(0, true);
  for (SCCGateSlot* pSlot : gates)
    delete pSlot;
  LogEvent(kSCCEventStop, 0, nullptr, nullptr, nullptr);
}

// The caller's array must have room for four ULONGLONG values, in the order given at AddCounter.
// They are copied under one lock, so they belong to the same moment.
DWORD SCCManager::GetStatistic(ULONGLONG* pCounters) {
  if (!m_bRunning.load())
    return kSCCNotRunning;
  if (pCounters == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  std::lock_guard<std::mutex> hold(m_statisticLock);
  memcpy(pCounters, m_counters, sizeof m_counters);
  return 0;
}

// ---- Gates and listeners -------------------------------------------------

// The route of a gate: its host must resolve to an IPv4 address; the route
// operations themselves have nothing to do on this platform.
bool ResolveRoute(const SCCGate& gate) {
  // With no interface name or no gateway address there is no route to set up, and the host is not
  // looked up here at all.
  if (gate.interfaceName[0] == '\0' || gate.gatewayAddress == 0)
    return true;
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pFound = nullptr;
  if (getaddrinfo(gate.host, nullptr, &hints, &pFound) != 0 || pFound == nullptr)
    return false;
  // Only the first address found is considered.
  const bool bIPv4 = pFound->ai_family == AF_INET;
  freeaddrinfo(pFound);
  return bIPv4;
}

// The local port must be new to the table, because GetGate, the connections and the session cache
// all use it as the key. The gate is copied, so the caller keeps its own structure.
DWORD SCCManager::AddGate(const SCCGate* pGate) {
  if (pGate == nullptr || pGate->localPort == 0 || pGate->port == 0)
    return OV_ERROR_BAD_PARAMETER;
  std::lock_guard<std::mutex> hold(m_gateLock);
  if (m_gates.size() >= kSCCMaxGates)
    return OV_ERROR_BAD_PARAMETER;
  for (SCCGateSlot* p : m_gates)
    if (p->gate.localPort == pGate->localPort)
      return OV_ERROR_BAD_PARAMETER;
  if (!ResolveRoute(*pGate))
    return kSCCRouteFailed;
  SCCGateSlot* pSlot = new (std::nothrow) SCCGateSlot{*pGate, nullptr};
  if (pSlot == nullptr)
    return OV_ERROR_MEMORY;
  // The listener runs before the slot is in the table, yet it loses no client: OnConnection calls
  // GetGate, which waits for the lock held here until the slot has been added.
  if (DWORD r = StartListener(pSlot)) {
    delete pSlot;
    return r;
  }
  m_gates.push_back(pSlot);
  return 0;
}

// Works in two parts with the table unlocked between them, because stopping the listener and
// closing connections wait for threads that themselves use GetGate. Connections through the old
// settings are closed, not moved over.
DWORD SCCManager::ChangeGate(WORD wLocalPort, const SCCGate* pGate) {
  if (pGate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SCCListener* pOld = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_gateLock);
    SCCGateSlot* pSlot = nullptr;
    for (SCCGateSlot* p : m_gates)
      if (p->gate.localPort == wLocalPort)
        pSlot = p;
    if (pSlot == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    pOld = pSlot->pListener;
    // With the listener taken out of the slot, a RemoveGate or Stop that runs in between finds
    // null and does not stop it a second time.
    pSlot->pListener = nullptr;
  }
  StopListener(pOld);
  CloseConnections(wLocalPort, false);
  std::lock_guard<std::mutex> hold(m_gateLock);
  // Looked up again, because the slot may have been removed while the lock was free. If a step
  // below fails, the slot stays in the table without a listener, and ChangeGate can be called for
  // it again.
  for (SCCGateSlot* p : m_gates) {
    if (p->gate.localPort != wLocalPort)
      continue;
    if (!ResolveRoute(*pGate))
      return kSCCRouteFailed;
    p->gate = *pGate;
    return StartListener(p);
  }
  return OV_ERROR_BAD_PARAMETER;
}

// Gives a copy, so the caller needs no lock to use it. A null pGate only asks whether the port has
// a gate, as CachePurge does.
DWORD SCCManager::GetGate(WORD wLocalPort, SCCGate* pGate) {
  std::lock_guard<std::mutex> hold(m_gateLock);
  for (SCCGateSlot* p : m_gates)
    if (p->gate.localPort == wLocalPort) {
      if (pGate != nullptr)
        *pGate = p->gate;
      return 0;
    }
  return OV_ERROR_BAD_PARAMETER;
}

DWORD SCCManager::RemoveGate(WORD wLocalPort) {
  SCCGateSlot* pSlot = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_gateLock);
    for (auto it = m_gates.begin(); it != m_gates.end(); ++it)
      if ((*it)->gate.localPort == wLocalPort) {
        pSlot = *it;
        // Out of the table first, so that a client accepted from now on finds no gate and is
        // refused. Then the listener ends before the connections are closed; in the other order a
        // new one could arrive after they were swept.
        m_gates.erase(it);
        break;
      }
  }
  if (pSlot == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  StopListener(pSlot->pListener);
  CloseConnections(wLocalPort, false);
  delete pSlot;
  return 0;
}

// Binds, listens and starts the accept thread. Only full success changes the slot; on failure the
// socket and the listener are freed here and the slot stays with the caller.
DWORD SCCManager::StartListener(SCCGateSlot* pSlot) {
  SCCListener* pListener = new (std::nothrow) SCCListener();
  if (pListener == nullptr)
    return OV_ERROR_MEMORY;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(pSlot->gate.localPort);
  // Bound to the loopback address, so only programs on this machine can reach the gate's local
  // port.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0)
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, kSCCListenBacklog) != 0) {
    if (s >= 0)
      close(s);
    delete pListener;
    return kSCCGateNotOpened;
  }
  // A client may give up between poll and accept4; on a blocking socket the accept would then wait
  // for the next client and not notice bStop.
  SetNonBlocking(s, true);
  pListener->hSocket = s;
  pListener->wLocalPort = pSlot->gate.localPort;
  pListener->pHandler = this;
  try {
    pListener->thread = std::thread([this, pListener] { ListenerLoop(pListener); });
  } catch (...) {
    close(s);
    delete pListener;
    return kSCCGateNotOpened;
  }
  pSlot->pListener = pListener;
  return 0;
}

// Waits for the thread, so it must not be called with m_gateLock held: the thread may be in
// GetGate, waiting for that lock.
void SCCManager::StopListener(SCCListener* pListener) {
  if (pListener == nullptr)
    return;
  // Set before the shutdown, so that the poll it wakes finds the flag; without a wake-up the
  // thread notices at its next timeout.
  pListener->bStop.store(true);
  shutdown(pListener->hSocket, SHUT_RDWR);
  if (pListener->thread.joinable())
    pListener->thread.join();
  // Closed once the thread is gone, so that its number is not reused under
  // a wait that still names it.
  close(pListener->hSocket);
  delete pListener;
}

void SCCManager::ListenerLoop(SCCListener* pListener) {
  while (!pListener->bStop.load()) {
    pollfd p = {pListener->hSocket, POLLIN, 0};
    const int n = poll(&p, 1, kSCCListenerPollMs);
    if (n <= 0 || pListener->bStop.load())
      continue;
    sockaddr_in client = {};
    socklen_t length = sizeof client;
    const int s = accept4(pListener->hSocket, (sockaddr*)&client, &length, SOCK_CLOEXEC);
    if (s < 0)
      continue;
    // On 0 the socket belongs to the connection and the listener forgets it. On any other result
    // it is still the listener's and is closed here, so OnConnection must not close it when it
    // fails.
    if (pListener->pHandler->OnConnection(client.sin_addr.s_addr, pListener->wLocalPort, s) != 0) {
      shutdown(s, SHUT_WR);
      close(s);
    }
  }
}

// ---- Connections -----------------------------------------------------------

DWORD SCCManager::OnConnection(uint32_t dwClientAddress, WORD wLocalPort, int hSocket) {
  const DWORD dwSessionID = (DWORD)hSocket;
  DWORD r = 0;
  {
    // Released before GetGate and the log calls, so a slow log write here does not hold up an
    // authentication.
    std::lock_guard<std::mutex> hold(m_stateLock);
    if (!m_bRunning.load() || !m_bWorkerRunning.load())
      r = kSCCWorkersNotRunning;
    else if (m_pKey == nullptr || m_pCertificate == nullptr)
      r = kSCCNoPrivateKey;
  }
  SCCGate gate;
  if (r == 0 && GetGate(wLocalPort, &gate) != 0)
    r = kSCCWorkersNotRunning;
  // Another user's program must not ride this user's tunnel.
  if (r == 0 && gate.bOwnUserOnly && !PeerSocketOwnedByUser(hSocket, (unsigned)geteuid())) {
    LogEvent(kSCCEventClientConnected, OV_ERROR_BAD_PARAMETER,
             OV_TEXT("З'єднання від процесу іншого користувача відхилено"), nullptr, &dwSessionID);
    return OV_ERROR_BAD_PARAMETER;
  }
  if (r != 0) {
    LogEvent(kSCCEventClientConnected, r, nullptr, nullptr, &dwSessionID);
    return r;
  }
  SCCConnection* pConnection = new (std::nothrow) SCCConnection();
  if (pConnection == nullptr) {
    LogEvent(kSCCEventClientConnected, OV_ERROR_MEMORY, nullptr, nullptr, &dwSessionID);
    return OV_ERROR_MEMORY;
  }
  pConnection->dwSessionID = dwSessionID;
  pConnection->dwClientAddress = dwClientAddress;
  GetLocalTime(&pConnection->connectTime);
  pConnection->wGatePort = wLocalPort;
  pConnection->hLocal = hSocket;
  SetNonBlocking(hSocket, true);
  {
    std::lock_guard<std::mutex> hold(m_connectionLock);
    // Listed before the gate side opens, because the worker may get an event at once and finds the
    // connection only through this list.
    m_connections.push_back(pConnection);
  }
  // Written before the worker may take the connection over.
  LogEvent(kSCCEventClientConnected, 0, nullptr, pConnection, nullptr);
  if (!OpenGateSide(pConnection)) {
    {
      std::lock_guard<std::mutex> hold(m_connectionLock);
      for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
        if (*it == pConnection) {
          m_connections.erase(it);
          break;
        }
    }
    // The listener closes the local socket: once.
    pConnection->hLocal = -1;
    FreeConnection(pConnection);
    LogEvent(kSCCEventClientConnected, kSCCSessionFailed, nullptr, nullptr, &dwSessionID);
    return kSCCSessionFailed;
  }
  return 0;
}

// Looks up the gate, starts a non-blocking connect and hands the channel to the worker by watching
// for writability. On failure the channel and the gate socket are gone, while the local socket is
// left to the caller.
bool SCCManager::OpenGateSide(SCCConnection* pConnection) {
  SetKeepAlive(pConnection->hLocal);
  SetNoDelay(pConnection->hLocal);
  SCCChannel* pChannel = new (std::nothrow) SCCChannel();
  if (pChannel == nullptr) {
    LogEvent(kSCCEventGateConnected, kSCCSessionFailed, nullptr, pConnection, nullptr);
    return false;
  }
  pChannel->nKey = pConnection->hLocal;
  // Must come before SetWriter: WorkerLoop skips events of channels that are not in the list.
  List(pChannel);
  bool bDone = false;
  SCCGate gate;
  if (m_bRunning.load() && GetGate(pConnection->wGatePort, &gate) == 0) {
    char szPort[8] = {};
    snprintf(szPort, sizeof szPort, "%u", (unsigned)gate.port);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pFound = nullptr;
    if (getaddrinfo(gate.host, szPort, &hints, &pFound) == 0 && pFound != nullptr) {
      const int s = socket(pFound->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s >= 0 && SetKeepAlive(s)) {
        SetNoDelay(s);
        SetNonBlocking(s, true);
        pConnection->hRemote = s;
        // During authentication both directions use the gate socket; Established later points
        // hWrite at the client.
        pChannel->hRead = pChannel->hWrite = s;
        pChannel->dwState = 1;
        const int c = connect(s, pFound->ai_addr, pFound->ai_addrlen);
        // EINPROGRESS is the normal answer of a non-blocking connect; the socket turns writable
        // when the attempt ends. The state and sockets are set beforehand, because once SetWriter
        // succeeds the worker may already be using the channel.
        bDone = (c == 0 || errno == EINPROGRESS) && m_queue.SetWriter(s, pChannel);
        if (!bDone) {
          m_queue.Forget(s);
          pConnection->hRemote = -1;
          close(s);
        }
      } else if (s >= 0) {
        close(s);
      }
      freeaddrinfo(pFound);
    }
  }
  if (!bDone) {
    LogEvent(kSCCEventGateConnected, kSCCSessionFailed, nullptr, pConnection, nullptr);
    Unlist(pChannel);
    delete pChannel;
  }
  return bDone;
}

// The connection must already be out of m_connections, or another lookup could return it after the
// delete. Channels are not freed here; TearDown and CloseConnectionsNow do that.
void SCCManager::FreeConnection(SCCConnection* pConnection) {
  if (pConnection->hLocal >= 0) {
    // Off the queue before the close, as the number may be given to a new socket at once.
    m_queue.Forget(pConnection->hLocal);
    CloseSocket(pConnection->hLocal);
    if (pConnection->bEstablished)
      AddCounter(0, -1);
  }
  if (pConnection->hRemote >= 0) {
    m_queue.Forget(pConnection->hRemote);
    CloseSocket(pConnection->hRemote);
  }
  DestroySession(pConnection->pSession);
  DestroySession(pConnection->pCached);
  delete pConnection;
}

// Logs the closing and then frees the pair, or puts that off while the partner still has bytes to
// send. It may therefore run twice for one channel; the second call comes when the partner's write
// is over. The channel may be gone on return.
void SCCManager::CloseChannel(SCCChannel* pChannel, DWORD dwCode) {
  SCCConnection* pConnection = FindConnection(pChannel->nKey);
  // Stands in as the session number in the log when the connection can no longer be found.
  const DWORD dwKey = (DWORD)pChannel->nKey;
  LogEvent(pChannel->bLocal ? kSCCEventClientClosed : kSCCEventGateClosed, dwCode, nullptr, pConnection,
           pConnection == nullptr ? &dwKey : nullptr);
  pChannel->dwState = 5;
  pChannel->qwToTransfer = pChannel->qwDone = 0;
  if (!Listed(pChannel))
    return;
  // The channel's own pending write has nothing left to send; a partner's
  // pending write finishes first, and then the pair goes.
  if (pChannel->bWritePending) {
    pChannel->bWritePending = false;
    m_queue.SetWriter(pChannel->hWrite, nullptr);
  }
  if (pChannel->pPartner != nullptr && pChannel->pPartner->bWritePending) {
    // The partner writes to the very socket this channel reads. Clearing just the reader keeps its
    // writability watch and stops the ended stream from waking the worker over and over.
    m_queue.SetReader(pChannel->hRead, nullptr);
    return;
  }
  TearDown(pChannel);
}

// Frees the channel, its partner and their connection in one go. It runs on the worker's thread,
// as it changes the batch in progress.
void SCCManager::TearDown(SCCChannel* pChannel) {
  m_queue.SetReader(pChannel->hRead, nullptr);
  SCCChannel* pPartner = pChannel->pPartner;
  // A partner no longer in the list was freed elsewhere, so it is set to null below and not
  // deleted again.
  if (pPartner != nullptr && Listed(pPartner)) {
    m_queue.SetReader(pPartner->hRead, nullptr);
    Unlist(pPartner);
  } else {
    pPartner = nullptr;
  }
  SCCConnection* pConnection = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_connectionLock);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
      if ((*it)->hLocal == pChannel->nKey) {
        pConnection = *it;
        // Taken out under the lock but freed after it, since closing sockets and destroying
        // sessions needs no lock on the list.
        m_connections.erase(it);
        break;
      }
  }
  const int hClosedRead = pChannel->hRead;
  if (pConnection != nullptr)
    FreeConnection(pConnection);
  // What is left of this batch for the channels or sockets just gone is void.
  for (size_t i = m_nBatchAt; i < m_batch.size(); ++i) {
    SCCEvent& e = m_batch[i];
    if (e.pChannel == pChannel || e.pChannel == pPartner || e.hSocket == hClosedRead)
      e.bVoid = true;
  }
  Unlist(pChannel);
  delete pPartner;
  delete pChannel;
}

// Returns only after the connections are closed. While the worker runs, another thread posts a
// request and waits, so that no channel is freed under the worker. The caller must not hold
// m_gateLock, because the worker needs it for its log entries before it can get to the request.
void SCCManager::CloseConnections(WORD wGatePort, bool bAll) {
  if (!m_bWorkerRunning.load() || std::this_thread::get_id() == m_worker.get_id()) {
    CloseConnectionsNow(wGatePort, bAll);
    return;
  }
  std::unique_lock<std::mutex> hold(m_requestLock);
  m_closeRequests.push_back(bAll ? -1 : (int)wGatePort);
  // If 4 requests were posted before, this one is number 5, and the wait ends once
  // m_qwRequestsServed is 5 or more.
  const ULONGLONG qwMine = ++m_qwRequestsPosted;
  hold.unlock();
  m_queue.Wake();
  hold.lock();
  m_requestDone.wait(hold, [&] { return m_qwRequestsServed >= qwMine || !m_bWorkerRunning.load(); });
  // The worker stopped without reaching this request, so the closing is done on the calling
  // thread.
  if (m_qwRequestsServed < qwMine) {
    hold.unlock();
    CloseConnectionsNow(wGatePort, bAll);
  }
}

void SCCManager::ServeCloseRequests() {
  std::vector<int> requests;
  ULONGLONG qwPosted;
  {
    std::lock_guard<std::mutex> hold(m_requestLock);
    // Requests are taken out under the lock and carried out without it, so others can post
    // meanwhile. The posted number is read in the same hold: a request that comes later has a
    // higher number and stays for the next turn.
    requests.swap(m_closeRequests);
    qwPosted = m_qwRequestsPosted;
  }
  for (int port : requests)
    CloseConnectionsNow(port < 0 ? 0 : (WORD)port, port < 0);
  if (!requests.empty()) {
    std::lock_guard<std::mutex> hold(m_requestLock);
    m_qwRequestsServed = qwPosted;
    m_requestDone.notify_all();
  }
}

// Takes the matching connections and their channels out of the lists first and frees them
// afterwards. It writes no closing entries and does not wait for pending writes. With bAll the
// port is ignored.
void SCCManager::CloseConnectionsNow(WORD wGatePort, bool bAll) {
  std::vector<SCCConnection*> gone;
  {
    std::lock_guard<std::mutex> hold(m_connectionLock);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (bAll || (*it)->wGatePort == wGatePort) {
        gone.push_back(*it);
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<SCCChannel*> channels;
  {
    std::lock_guard<std::mutex> hold(m_channelLock);
    for (auto it = m_channels.begin(); it != m_channels.end();) {
      // With bAll every channel goes, also one whose connection is no longer listed. Otherwise a
      // channel belongs to a closed connection when its key is that connection's local socket.
      bool bMine = bAll;
      for (SCCConnection* p : gone)
        bMine = bMine || (*it)->nKey == p->hLocal;
      if (bMine) {
        channels.push_back(*it);
        it = m_channels.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Channels are freed before the connections, whose sockets leave the queue in FreeConnection;
  // that is why this must not run beside a working worker.
  for (SCCChannel* pChannel : channels) {
    for (size_t i = m_nBatchAt; i < m_batch.size(); ++i)
      if (m_batch[i].pChannel == pChannel)
        m_batch[i].bVoid = true;
    delete pChannel;
  }
  for (SCCConnection* p : gone)
    FreeConnection(p);
}

// ---- The worker ------------------------------------------------------------

bool SCCManager::StartWorkers() {
  if (m_bWorkerRunning.load())
    return true;
  // Cleared before the thread starts, as its loop would otherwise end at the first check.
  m_bWorkerStop.store(false);
  if (!m_queue.Open()) {
    m_bWorkerStop.store(true);
    return false;
  }
  try {
    m_worker = std::thread([this] { WorkerLoop(); });
  } catch (...) {
    m_bWorkerStop.store(true);
    m_queue.Close();
    return false;
  }
  m_bWorkerRunning.store(true);
  return true;
}

void SCCManager::StopWorkers() {
  if (!m_bWorkerRunning.load())
    return;
  CacheClear();
  m_bWorkerStop.store(true);
  // Without this the join could last until the worker's wait runs out.
  m_queue.Wake();
  if (m_worker.joinable())
    m_worker.join();
  // Only after the join: CloseConnections takes a false flag as leave to free channels on its own
  // thread.
  m_bWorkerRunning.store(false);
  {
    std::lock_guard<std::mutex> hold(m_requestLock);
    m_closeRequests.clear();
    // Wakes callers waiting in CloseConnections; their condition also looks at the running flag,
    // so they do not hang on a worker that is gone.
    m_requestDone.notify_all();
  }
  m_batch.clear();
  m_nBatchAt = 0;
  // Every channel and connection is closed before the queue goes.
  CloseConnectionsNow(0, true);
  m_queue.Close();
}

void SCCManager::WorkerLoop() {
  while (!m_bWorkerStop.load()) {
    m_queue.Wait(m_batch, kSCCWorkerWaitMs);
    for (m_nBatchAt = 0; m_nBatchAt < m_batch.size() && !m_bWorkerStop.load();) {
      // The index moves on before the event is handled, so a teardown inside HandleEvent voids
      // only events that come after this one.
      SCCEvent event = m_batch[m_nBatchAt++];
      if (!event.bVoid && Listed(event.pChannel))
        HandleEvent(event);
    }
    m_batch.clear();
    m_nBatchAt = 0;
    // Served between batches, when no event is in progress and none is left that could name a
    // freed channel.
    ServeCloseRequests();
  }
}

// Works out from the event whether the channel is finished, lets HandleChannel do the work, and
// closes the channel on an error or in state 5. The channel may have been freed on return.
void SCCManager::HandleEvent(SCCEvent& event) {
  SCCChannel* pChannel = event.pChannel;
  if (!m_bRunning.load()) {
    pChannel->dwState = 5;
  } else if (pChannel->bWritePending) {
    // handled below
  } else if (pChannel->dwState == 1) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(pChannel->hWrite, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      pChannel->dwState = 5;
  } else if (!event.bWrite && event.nBytes == 0 && event.bEnd) {
    // The peer has closed and nothing is left to read. If it sent 300 bytes before closing, nBytes
    // is 300, the state stays as it is, and the data is relayed before the end is met.
    pChannel->dwState = 5;
  }
  DWORD r = HandleChannel(pChannel);
  // A write that waits for room is not a failure; the channel goes on when the socket is writable.
  if (r == kSCCPartial)
    r = 0;
  if (r != 0)
    CloseChannel(pChannel, r);
  else if (pChannel->dwState == 5)
    CloseChannel(pChannel, 0);
}

// Picks the step by state. A pending write goes first, whatever the event was, as the buffer
// cannot take anything new until it is empty.
DWORD SCCManager::HandleChannel(SCCChannel* pChannel) {
  if (pChannel->bWritePending && pChannel->dwState != 5)
    return pChannel->dwState == 2 ? AuthenticationStep(pChannel) : RelayWrite(pChannel);
  switch (pChannel->dwState) {
    case 0:
      // The first event of a local channel: Established leaves it in state 0 and only watches its
      // socket.
      pChannel->dwState = 3;
      pChannel->qwToTransfer = kSCCChannelBufferSize;
      pChannel->qwDone = 0;
      return RelayRead(pChannel);
    case 1:
      pChannel->dwState = 2;
      pChannel->qwToTransfer = pChannel->qwDone = 0;
      // A connected socket is writable nearly all the time, so this watch would wake the worker
      // without end; from now on the gate's answers matter.
      if (!m_queue.SetWriter(pChannel->hWrite, nullptr) || !m_queue.SetReader(pChannel->hRead, pChannel))
        return kSCCSessionFailed;
      return AuthenticationStep(pChannel);
    case 2:
      return AuthenticationStep(pChannel);
    case 3:
      return RelayRead(pChannel);
    case 4:
      return RelayWrite(pChannel);
    case 5:
      return 0;
    default:
      return OV_ERROR_BAD_PARAMETER;
  }
}

// Sends what is left in the buffer. Returns 0 when all is out, kSCCPartial when the socket is
// full, in which case the worker calls again on writability, and kSCCSendFailed otherwise.
DWORD SCCManager::WriteOut(SCCChannel* pChannel) {
  while (pChannel->qwToTransfer > 0) {
    const ssize_t n = send(pChannel->hWrite, pChannel->buffer + pChannel->qwDone, pChannel->qwToTransfer,
                           MSG_NOSIGNAL);
    if (n > 0) {
      pChannel->qwDone += (ULONGLONG)n;
      pChannel->qwToTransfer -= (ULONGLONG)n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!pChannel->bWritePending) {
        pChannel->bWritePending = true;
        m_queue.SetWriter(pChannel->hWrite, pChannel);
        // Reading stops while the output is blocked, so a slow receiver slows the sender through
        // TCP and no data piles up here.
        m_queue.SetReader(pChannel->hRead, nullptr);
      }
      return kSCCPartial;
    }
    pChannel->qwToTransfer = 0;
    if (pChannel->bWritePending) {
      pChannel->bWritePending = false;
      m_queue.SetWriter(pChannel->hWrite, nullptr);
    }
    return kSCCSendFailed;
  }
  if (pChannel->bWritePending) {
    pChannel->bWritePending = false;
    m_queue.SetWriter(pChannel->hWrite, nullptr);
    // Reading was switched off when the write began to wait and is switched on again now that the
    // buffer is free.
    m_queue.SetReader(pChannel->hRead, pChannel);
    // The partner's reader may have been switched off by CloseChannel, which was waiting for this
    // write. Watching it again lets its lasting end be reported once more, and the pair is then
    // torn down. A partner with a pending write of its own stays off until that is done.
    SCCChannel* pPartner = pChannel->pPartner;
    if (pPartner != nullptr && !pPartner->bWritePending)
      m_queue.SetReader(pPartner->hRead, pPartner);
  }
  return 0;
}

// With bOnce it takes whatever one recv gives; without it, it goes on until qwToTransfer bytes are
// in. The end of the stream and a read error both give state 5 with a result of 0, so callers must
// check the state as well as the code.
DWORD SCCManager::ReadIn(SCCChannel* pChannel, bool bOnce) {
  while (pChannel->qwToTransfer > 0) {
    const ssize_t n = recv(pChannel->hRead, pChannel->buffer + pChannel->qwDone, pChannel->qwToTransfer, 0);
    if (n > 0) {
      pChannel->qwDone += (ULONGLONG)n;
      pChannel->qwToTransfer -= (ULONGLONG)n;
      if (bOnce)
        break;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return kSCCPartial;
    pChannel->dwState = 5;
    return 0;
  }
  // The rest of the requested amount is dropped; qwDone holds the number of bytes received.
  if (bOnce)
    pChannel->qwToTransfer = 0;
  return 0;
}

// ---- Authentication ----------------------------------------------------------

DWORD SCCManager::AuthenticationStep(SCCChannel* pChannel) {
  SCCConnection* pConnection = FindConnection(pChannel->nKey);
  if (pConnection == nullptr)
    return kSCCSessionFailed;
  // A continue starts the next step at once, with no event in between; the loop is left when a
  // socket has to wait, on an error or when the relay starts.
  for (;;) {
    switch (pConnection->dwAuthState) {
      case 0:
        pConnection->dwAuthState = 1;
        LogEvent(kSCCEventGateConnected, 0, nullptr, pConnection, nullptr);
        continue;
      case 1: {
        // Reached a second time when the gate refuses a resumption, so anything from an earlier
        // attempt is cleared first.
        DestroySession(pConnection->pSession);
        DestroySession(pConnection->pCached);
        pConnection->dwAuthState = 0;
        // Takes m_stateLock itself, so it must stay ahead of the block below that holds the same
        // lock.
        CachePurge();
        pConnection->pCached = CacheFind(pConnection->wGatePort);
        Blob request = {0, nullptr};
        DWORD r;
        const char* pszText;
        {
          // Held while the request is built, so that Stop cannot release the key and certificate
          // during their use.
          std::lock_guard<std::mutex> hold(m_stateLock);
          if (m_pKey == nullptr || m_pCertificate == nullptr) {
            r = kSCCNoPrivateKey;
            pszText = nullptr;
          } else if (pConnection->pCached != nullptr) {
            r = CreateClientSessionResumeStep1(m_pKey, m_pCertificate, pConnection->pCached, &request,
                                               &pConnection->pSession);
            pszText = OV_TEXT("Виникла помилка при формуванні запиту на переавтентифікацію");
          } else {
            r = CreateClientSessionStep1(m_pKey, m_pCertificate, &request, &pConnection->pSession);
            pszText = OV_TEXT("Виникла помилка при формуванні запиту на автентифікацію");
          }
        }
        if (r != 0)
          return AuthenticationFailure(pConnection, r, pszText);
        const ULONGLONG qwLength = request.length;
        // The largest length let through is 32766, which makes 32768 bytes with the two in front;
        // the channel's buffer must hold that much.
        if (qwLength >= 32767 || request.data == nullptr) {
          m_env.FreeBlob(&request);
          return AuthenticationFailure(pConnection, OV_ERROR_BAD_PARAMETER,
                                       OV_TEXT("Невірний запит на автентифікацію"));
        }
        pConnection->dwAuthState = 2;
        pChannel->dwState = 2;
        // The length goes low byte first: 300 is sent as 44 and then 1, since 1 * 256 + 44 = 300.
        pChannel->buffer[0] = (BYTE)(qwLength & 0xFF);
        pChannel->buffer[1] = (BYTE)(qwLength >> 8);
        memcpy(pChannel->buffer + 2, request.data, qwLength);
        pChannel->qwToTransfer = 2 + qwLength;
        pChannel->qwDone = 0;
        // The request has been copied into the channel's buffer, so the library's blob can go
        // before the sending starts.
        m_env.FreeBlob(&request);
        continue;
      }
      case 2: {
        const DWORD r = WriteOut(pChannel);
        if (r == kSCCPartial)
          return 0;
        if (r != 0)
          return AuthenticationFailure(pConnection, r,
                                       OV_TEXT("Виникла помилка при відправці запиту на автентифікацію на шлюз захисту"));
        pConnection->dwAuthState = 3;
        // Next comes the gate's length field of two bytes, read over the request that has just
        // been sent.
        pChannel->qwToTransfer = 2;
        pChannel->qwDone = 0;
        continue;
      }
      case 3: {
        const DWORD r = ReadIn(pChannel, false);
        // State 5 means the gate closed the connection; HandleEvent closes the channel, and no
        // authentication failure is logged.
        if (r == kSCCPartial || pChannel->dwState == 5)
          return 0;
        const char* pszText =
            OV_TEXT("Виникла помилка при отриманні довжини відповіді з автентифікації від шлюза захисту");
        if (r != 0)
          return AuthenticationFailure(pConnection, r, pszText);
        const ULONGLONG qwLength = (ULONGLONG)pChannel->buffer[0] | ((ULONGLONG)pChannel->buffer[1] << 8);
        if (qwLength == 0) {
          // The gate refuses the resumption: a full request follows on the
          // same connection.
          DestroySession(pConnection->pSession);
          DestroySession(pConnection->pCached);
          // Without this the next round would find the same stored session and ask for the refused
          // resumption again.
          CacheDrop(pConnection->wGatePort);
          pConnection->dwAuthState = 1;
          pChannel->qwToTransfer = pChannel->qwDone = 0;
          continue;
        }
        // The answer must fit the channel's buffer.
        if (qwLength > kSCCChannelBufferSize)
          return AuthenticationFailure(pConnection, OV_ERROR_BAD_PARAMETER, pszText);
        pConnection->dwAuthState = 4;
        pChannel->qwToTransfer = qwLength;
        pChannel->qwDone = 0;
        continue;
      }
      case 4: {
        const DWORD r = ReadIn(pChannel, false);
        if (r == kSCCPartial || pChannel->dwState == 5)
          return 0;
        if (r != 0)
          return AuthenticationFailure(pConnection, r,
                                       OV_TEXT("Виникла помилка при отриманні відповіді з автентифікації від шлюза захисту"));
        pConnection->dwAuthState = 5;
        continue;
      }
      case 5: {
        // Points into the channel's buffer without a copy, so the answer must be fully checked
        // before the confirmation block is written over it below.
        Blob answer = {pChannel->qwDone, pChannel->buffer};
        if (DWORD r = CheckGateAnswer(pConnection, &answer))
          return r;
        pConnection->dwAuthState = 6;
        pChannel->dwState = 2;
        memcpy(pChannel->buffer, kSCCConfirmationBlock, sizeof kSCCConfirmationBlock);
        Blob block = {sizeof kSCCConfirmationBlock, pChannel->buffer};
        // Encrypted in place; the same number of bytes is then sent as was put in.
        if (DWORD r = EncryptSessionData(pConnection->pSession, &block, nullptr, FALSE))
          return AuthenticationFailure(
              pConnection, r, OV_TEXT("Виникла помилка при зашифруванні післяавтентифікаційних даних на шлюз захисту"));
        pChannel->qwToTransfer = sizeof kSCCConfirmationBlock;
        pChannel->qwDone = 0;
        continue;
      }
      case 6: {
        const DWORD r = WriteOut(pChannel);
        if (r == kSCCPartial)
          return 0;
        if (r != 0)
          return AuthenticationFailure(
              pConnection, r, OV_TEXT("Виникла помилка при відправці післяавтентифікаційних даних на шлюз захисту"));
        pConnection->dwAuthState = 7;
        pChannel->qwToTransfer = pChannel->qwDone = 0;
        continue;
      }
      case 7:
        return Established(pChannel, pConnection);
      default:
        return OV_ERROR_BAD_PARAMETER;
    }
  }
}

// Accepts or rejects the gate's answer. A resumption looks at no certificate: its stored session
// comes from Established, which stores one only after a full authentication has passed the checks
// below.
DWORD SCCManager::CheckGateAnswer(SCCConnection* pConnection, Blob* pAnswer) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  if (pConnection->pCached != nullptr) {
    if (DWORD r = FinishClientSession(pConnection->pCached, pConnection->pSession, pAnswer))
      return AuthenticationFailure(
          pConnection, r,
          OV_TEXT("Виникла помилка при переавтентифікації шлюза захисту (обробці відповіді з переавтентифікації)"));
    pConnection->szGateSubject[0] = '\0';
    return 0;
  }
  IPKICertificate* pGate = nullptr;
  if (DWORD r = CreateClientSessionStep2(pConnection->pSession, pAnswer, nullptr, &pGate))
    return AuthenticationFailure(
        pConnection, r, OV_TEXT("Виникла помилка при автентифікації шлюза захисту (обробці відповіді з автентифікації)"));
  const BOOL bText = m_env.GetSubjectText != nullptr && m_env.GetSubjectText(pGate, pConnection->szGateSubject);
  // The gate's certificate must pass the library's own check, and its
  // common name must begin with the gate text: the text anywhere in the
  // subject would let any certificate that names it act as a gate.
  const bool bTrusted = m_env.CheckCertificate != nullptr && m_env.CheckCertificate(pGate) == 0;
  const bool bGate = GateNameStartsWithGateText(pGate) != FALSE;
  // Released before the results are looked at, so that none of the returns below has to do it.
  pGate->Release();
  if (!bText)
    return AuthenticationFailure(pConnection, OV_ERROR_DATA_FORMAT,
                                 OV_TEXT("Виникла помилка при отриманні реквізитів з сертифіката шлюза захисту"));
  if (!bTrusted || !bGate)
    return AuthenticationFailure(pConnection, OV_ERROR_BAD_CERTIFICATE,
                                 OV_TEXT("Невірні реквізити у сертифікаті шлюза захисту"));
  return 0;
}

// Turns an authenticated connection into a relay: stores a new session, counts the connection,
// creates the local channel and turns the gate channel round to write to the client.
DWORD SCCManager::Established(SCCChannel* pChannel, SCCConnection* pConnection) {
  const bool bFull = pConnection->pCached == nullptr;
  if (bFull) {
    // Only a full authentication is stored. A resumption does not renew the entry, so its age runs
    // from the last full one. A failed store ends the connection.
    if (DWORD r = CacheStore(pConnection->wGatePort, pConnection->pSession)) {
      LogEvent(kSCCEventAuthentication, r, OV_TEXT("Виникла помилка при кешуванні захищеного з'єднання"), pConnection,
               nullptr);
      return r;
    }
  }
  AddCounter(0, 1);
  AddCounter(1, 1);
  pConnection->bEstablished = true;
  if (bFull)
    LogEvent(kSCCEventAuthentication, 0, nullptr, pConnection, nullptr);
  else
    DestroySession(pConnection->pCached);

  SCCChannel* pLocal = new (std::nothrow) SCCChannel();
  if (pLocal != nullptr) {
    pLocal->nKey = pConnection->hLocal;
    pLocal->bLocal = true;
    pLocal->hWrite = pConnection->hRemote;
    pLocal->hRead = pConnection->hLocal;
    // Both pointers are set before the client's socket is watched. That socket was not in the
    // queue until now, so what the client sent earlier waited in the system's buffer and is read
    // only under the finished session.
    pLocal->pPartner = pChannel;
    List(pLocal);
    pChannel->pPartner = pLocal;
    if (!m_queue.SetReader(pConnection->hLocal, pLocal)) {
      Unlist(pLocal);
      pChannel->pPartner = nullptr;
      delete pLocal;
      pLocal = nullptr;
    }
  }
  if (pLocal == nullptr) {
    // Without a local channel the connection cannot work both ways; state 5 with a result of 0
    // makes HandleEvent close it.
    pChannel->dwState = 5;
    return 0;
  }
  // From here on this channel carries data from the gate to the client.
  pChannel->hWrite = pConnection->hLocal;
  pChannel->hRead = pConnection->hRemote;
  pChannel->dwState = 3;
  pChannel->qwToTransfer = kSCCChannelBufferSize;
  pChannel->qwDone = 0;
  // Bytes that came with the end of the authentication go on at once.
  return RelayRead(pChannel);
}

// ---- Relay -----------------------------------------------------------------

DWORD SCCManager::RelayRead(SCCChannel* pChannel) {
  SCCConnection* pConnection = FindConnection(pChannel->nKey);
  if (pConnection == nullptr || pConnection->dwAuthState != 7)
    return kSCCReceiveFailed;
  // A full buffer passed on whole most likely left more behind: it is read
  // at once rather than after another wait, a few times over so that the
  // other connections of the worker are not kept waiting.
  for (int nRound = 0; nRound < kRelayRounds; ++nRound) {
    pChannel->qwToTransfer = kSCCChannelBufferSize;
    pChannel->qwDone = 0;
    const DWORD r = ReadIn(pChannel, true);
    if (r == kSCCPartial || pChannel->dwState == 5)
      return 0;
    if (r != 0) {
      LogEvent(kSCCEventReceive, r, nullptr, pConnection, nullptr);
      return r;
    }
    const ULONGLONG qwRead = pChannel->qwDone;
    Blob data = {qwRead, pChannel->buffer};
    const DWORD t = pChannel->bLocal ? EncryptSessionData(pConnection->pSession, &data, nullptr, FALSE)
                                     : DecryptSessionData(pConnection->pSession, &data, nullptr, FALSE);
    if (t != 0) {
      LogEvent(pChannel->bLocal ? kSCCEventEncrypt : kSCCEventDecrypt, t, nullptr, pConnection, nullptr);
      return t;
    }
    // Counted once the data has been transformed, before it is sent, so the counters include bytes
    // whose sending later fails.
    AddCounter(pChannel->bLocal ? 3 : 2, (LONGLONG)qwRead);
    pChannel->dwState = 4;
    pChannel->qwToTransfer = qwRead;
    pChannel->qwDone = 0;
    // This also hands kSCCPartial up: the channel stays in state 4 with its unsent bytes, and the
    // loop must not read over them.
    if (DWORD w = RelayWrite(pChannel))
      return w;
    // A short read means the socket held no more at that moment, so another recv would most likely
    // be wasted.
    if (qwRead < kSCCChannelBufferSize)
      break;
  }
  return 0;
}

// Also the entry point when a blocked write goes on. After the last byte the channel is back in
// state 3, ready to read a full buffer.
DWORD SCCManager::RelayWrite(SCCChannel* pChannel) {
  const DWORD r = WriteOut(pChannel);
  if (r == kSCCPartial)
    return r;
  if (r != 0) {
    LogEvent(kSCCEventSend, r, nullptr, FindConnection(pChannel->nKey), nullptr);
    return r;
  }
  pChannel->dwState = 3;
  pChannel->qwToTransfer = kSCCChannelBufferSize;
  pChannel->qwDone = 0;
  return 0;
}

// ---- Session cache -----------------------------------------------------------

DWORD SCCManager::CacheStore(WORD wGatePort, const SessionState* pSession) {
  SessionState* pCopy = nullptr;
  const DWORD r = CloneSessionState(pSession, &pCopy);
  std::lock_guard<std::mutex> hold(m_cacheLock);
  for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
    if (it->wGatePort == wGatePort) {
      DestroySession(it->pSession);
      // When the clone failed, the old entry goes too, and the caller gets the error.
      if (r != 0) {
        m_cache.erase(it);
        return r;
      }
      it->pSession = pCopy;
      it->qwStored = LocalFileTime();
      return 0;
    }
  if (r != 0)
    return r;
  try {
    m_cache.push_back({wGatePort, pCopy, LocalFileTime()});
  } catch (...) {
    DestroySession(pCopy);
    return OV_ERROR_MEMORY;
  }
  return 0;
}

// Gives back a clone that the caller must destroy, or null when the port has none. An entry that
// cannot be cloned is removed, and the connection then authenticates in full.
SessionState* SCCManager::CacheFind(WORD wGatePort) {
  std::lock_guard<std::mutex> hold(m_cacheLock);
  for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
    if (it->wGatePort == wGatePort) {
      SessionState* pCopy = nullptr;
      if (CloneSessionState(it->pSession, &pCopy) != 0) {
        DestroySession(it->pSession);
        m_cache.erase(it);
        return nullptr;
      }
      return pCopy;
    }
  return nullptr;
}

void SCCManager::CacheDrop(WORD wGatePort) {
  std::lock_guard<std::mutex> hold(m_cacheLock);
  for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
    if (it->wGatePort == wGatePort) {
      DestroySession(it->pSession);
      m_cache.erase(it);
      return;
    }
}

// Drops entries whose gate is no longer in the table and those past their lifetime. It runs before
// each lookup in AuthenticationStep, so CacheFind itself checks no age.
void SCCManager::CachePurge() {
  std::lock_guard<std::mutex> state(m_stateLock);
  std::lock_guard<std::mutex> hold(m_cacheLock);
  const ULONGLONG qwNow = LocalFileTime();
  // In the 100-nanosecond units of LocalFileTime: a lifetime of 60 seconds would be 600000000. An
  // entry exactly as old as the lifetime already counts as expired.
  constexpr ULONGLONG kLifetime = (ULONGLONG)kSCCCachedSessionSeconds * 10000000ULL;
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    if (GetGate(it->wGatePort, nullptr) != 0 || it->qwStored + kLifetime <= qwNow) {
      DestroySession(it->pSession);
      it = m_cache.erase(it);
    } else {
      ++it;
    }
  }
}

void SCCManager::CacheClear() {
  std::lock_guard<std::mutex> hold(m_cacheLock);
  for (SCCSessionCacheEntry& e : m_cache)
    DestroySession(e.pSession);
  m_cache.clear();
}

}  // namespace

// Gives null when memory runs out. The new object has a reference count of 0, so the caller takes
// the first reference itself.
ISCCManager* SCCManagerNew(const SCCEnvironment& environment) {
  return new (std::nothrow) SCCManager(environment);
}

BOOL GateNameStartsWithGateText(IPKICertificate* pCertificate) {
  if (pCertificate == nullptr)
    return FALSE;
  IPKIName* pName = nullptr;
  if (pCertificate->GetSubjectNameObject(&pName) != 0 || pName == nullptr)
    return FALSE;
  std::wstring value;
  const bool bFound =
      ReadWide(value, [&](LPWSTR b, DWORD* c) { return pName->FindAttribute("2.5.4.3", 0, b, c); });
  // The text has been copied into value by now, so the name object is no longer needed.
  pName->Release();
  static const wchar_t kGateText[] = L"Шлюз захисту";
  // The array has 13 elements with its terminator, and taking one off leaves the 12 characters to
  // compare. "Шлюз захисту 1" passes, "Мій Шлюз захисту" does not, and neither does a name shorter
  // than 12 characters. Letter case matters.
  return bFound && value.compare(0, sizeof kGateText / sizeof kGateText[0] - 1, kGateText) == 0 ? TRUE : FALSE;
}
