/*
 * Turns library events into text for the system log and into fixed-size records sent over UDP to a
 * report agent. The logging calls meet in WriteEventsLogTo, which filters by the settings and then
 * feeds either or both outputs; most arrive through WriteEventsLog with the cached settings, while
 * LogLibraryFailure may supply its own before those are read. Text passes through
 * BuildSystemLogText and WriteSystemLog to a replaceable writer, by default one process-wide
 * syslog socket guarded by a mutex. Logging is best effort: WriteEventsLogTo returns TRUE even
 * when an output fails.
 */
#include "settings/CAEventsLog.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "LibraryLoading.h"
#include "frame/ErrorCodes.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/RuntimeHooks.h"
#include "settings/SettingsStartup.h"

namespace {

// Entries go to the log daemon's socket as syslog(3) would send them, over
// one socket kept for the process: not a socket and a connect per entry,
// and the application's own openlog settings stay untouched. A failed send
// reconnects once; while no daemon listens, a connect is tried at most once
// a second. Nothing ever goes to the console: an entry that cannot be sent
// is lost, as any failed event is.
class SyslogSocket {
 public:
  ~SyslogSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  void Send(const char* pszSource, int nPriority, const char* pszText) {
    char stamp[32] = "";
    const time_t now = time(nullptr);
    struct tm tmNow;
    // The stamp is made before the lock is taken, so the reentrant localtime_r is needed. If it
    // fails, the stamp stays empty and the entry still goes out.
    if (localtime_r(&now, &tmNow) != nullptr) strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &tmNow);
    // The 64 extra bytes are room for the priority, stamp, pid and punctuation around the two
    // texts.
    std::string entry(64 + strlen(pszSource) + strlen(pszText), '\0');
    // The number in angle brackets joins facility and severity: LOG_DAEMON is 24 and LOG_NOTICE 5,
    // so an information event starts with <29>.
    int n = snprintf(&entry[0], entry.size(), "<%d>%s %s[%d]: %s", LOG_DAEMON | (nPriority & LOG_PRIMASK), stamp,
                     pszSource, static_cast<int>(getpid()), pszText);
    if (n <= 0) return;
    // snprintf returns the length it wanted, not the length it wrote, so the value is capped
    // before use. The cap also leaves out the terminating null, which is not sent.
    entry.resize(std::min(static_cast<size_t>(n), entry.size() - 1));
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0 && !Connect(now)) return;
    if (send(m_fd, entry.data(), entry.size(), MSG_NOSIGNAL) >= 0) return;
    // The daemon restarted or went away: one new connection, one retry.
    close(m_fd);
    m_fd = -1;
    // Clearing the time lifts the once-a-second limit for this retry; otherwise a connection made
    // in the same second would block it. If the retry's connect fails, m_fd stays -1 and the next
    // entry tries again, subject to the limit.
    m_lastTry = 0;
    if (Connect(now)) send(m_fd, entry.data(), entry.size(), MSG_NOSIGNAL);
  }

 private:
  // Expects m_lock to be held and m_fd to be -1. The descriptor is stored only after connect
  // succeeds, so m_fd never holds an unconnected socket.
  bool Connect(time_t now) {
    // Times are whole seconds, so this refuses a second attempt within the same second. The middle
    // test lets an attempt through when the clock was set back; without it, logging could stay
    // blocked until the clock caught up.
    if (m_lastTry != 0 && now >= m_lastTry && now - m_lastTry < 1) return false;
    m_lastTry = now;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", _PATH_LOG);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd);
      return false;
    }
    m_fd = fd;
    return true;
  }

  std::mutex m_lock;
  int m_fd = -1;
  // Time of the last connect attempt, successful or not; 0 means that the next attempt is not
  // limited.
  time_t m_lastTry = 0;
};

void SyslogWriter(const char* pszSource, int nPriority, const char* pszText) {
  // Since the object is never deleted, its destructor does not run at exit, and events logged from
  // other static destructors still find a usable socket.
  static SyslogSocket* s_pSocket = new SyslogSocket();  // kept to the end of the process
  s_pSocket->Send(pszSource, nPriority, pszText);
}

// Never null: SetSystemLogWriter puts SyslogWriter back when given null, so WriteSystemLog calls
// it without a check.
SystemLogWriter s_pfnSystemLogWriter = SyslogWriter;

// Kind 0 and unknown kinds get the default text. A new kind also needs the limit of 12 raised in
// BuildEventsLogRecord and IsEventsLogRecordValid, or its records are refused.
const char* OperationName(DWORD dwKind) {
  switch (dwKind) {
    case 1: return OV_TEXT("Ініціалізація");
    case 2: return OV_TEXT("Завершення роботи");
    case 3: return OV_TEXT("Зчитування особистого ключа");
    case 4: return OV_TEXT("Підпис даних");
    case 5: return OV_TEXT("Перевірка підпису даних");
    case 6: return OV_TEXT("Зашифрування даних");
    case 7: return OV_TEXT("Розшифрування даних");
    case 8: return OV_TEXT("Автентифікація сервера");
    case 9: return OV_TEXT("Автентифікація клієнта");
    case 10: return OV_TEXT("Перевірка сертифіката");
    case 11: return OV_TEXT("Операція клієнта захищеного з'єднання");
    case 12: return OV_TEXT("Отримання сертифіката");
    default: return OV_TEXT("Невизначена");
  }
}

const char* Text(const char* psz) {
  return psz != nullptr ? psz : "";
}

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. GetU32
// reads the same order.
void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = static_cast<BYTE>(v >> (8 * i));
}

void PutU16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

uint32_t GetU32(const BYTE* p) {
  // The top byte is cast before the shift because, as an int, a value of 128 or more would be
  // shifted into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Returns the previous writer so that a caller can restore it later. The pointer is swapped
// without a lock, so do this while no other thread is logging.
SystemLogWriter SetSystemLogWriter(SystemLogWriter pfnWriter) {
  const SystemLogWriter pfnBefore = s_pfnSystemLogWriter;
  s_pfnSystemLogWriter = pfnWriter != nullptr ? pfnWriter : SyslogWriter;
  return pfnBefore;
}

BOOL RegisterEventsSource(const char* pszSource) {
  (void)pszSource;
  // From here on, library load failures reported to the sink reach LogLibraryFailure; the source
  // name plays no part.
  ov::SetLibraryFailureSink(LogLibraryFailure);
  return TRUE;
}


// Needs cbText of at least 1, as the final cut is computed from cbText - 1. A nonzero code selects
// the error form, which leaves out the owner and ignores bDetails; the success form adds
// information and owner only with bDetails.
void BuildSystemLogText(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation, BOOL bDetails,
                        char* pszText, size_t cbText) {
  char szPrefix[128];
  snprintf(szPrefix, sizeof(szPrefix), OV_TEXT("Ід. процесу - %d, ід. потоку - %d. "),
           static_cast<int>(GetCurrentProcessId()), static_cast<int>(GetCurrentThreadId()));
  std::string text = szPrefix;
  text += OperationName(dwKind);
  if (dwCode != 0) {
    text += OV_TEXT(". Під час виконання виникла помилка. Опис помилки: ");
    // The caller's information replaces the general error text rather than adding to it.
    text += *Text(pszInformation) != '\0' ? pszInformation : GetErrorText(dwCode, 0);
  } else {
    if (bDetails && *Text(pszInformation) != '\0')
      text += std::string(OV_TEXT(". Додаткова інформація: ")) + pszInformation;
    if (bDetails && *Text(pszOwner) != '\0')
      text += std::string(OV_TEXT(". Власник: ")) + pszOwner;
    text += OV_TEXT(". Виконано успішно");
  }
  // strncat appends, so the buffer must start as an empty string. In return it always terminates
  // the result, which strncpy would not do for a text that is cut.
  pszText[0] = '\0';
  strncat(pszText, text.c_str(), cbText - 1);
}

// Converts through UTF-16. The length of -1 passed to both calls includes the terminating null, so
// pszOut receives a complete string. On failure pszOut is left untouched, which lets
// WriteSystemLog retry with a shorter text.
BOOL ConvertCodePage(const char* pszText, UINT uSourceCodePage, char* pszOut, size_t cbOut, UINT uTargetCodePage) {
  // Every event converts its texts: each conversion is one pass into
  // buffers of the most it can take (no byte gives more than one wide
  // character), with a measuring pass only when that is not enough.
  const size_t cchMost = strlen(pszText) + 1;
  std::vector<WCHAR> wide(cchMost);
  if (cchMost > INT_MAX || MultiByteToWideChar(uSourceCodePage, 0, pszText, -1, wide.data(), (int)cchMost) <= 0) {
    int cchWide = MultiByteToWideChar(uSourceCodePage, 0, pszText, -1, nullptr, 0);
    if (cchWide <= 0)
      return FALSE;
    wide.assign(static_cast<size_t>(cchWide), 0);
    if (MultiByteToWideChar(uSourceCodePage, 0, pszText, -1, wide.data(), cchWide) <= 0)
      return FALSE;
  }
  // With an output size of 0, WideCharToMultiByte only measures and returns a positive count, and
  // the memcpy below would then write past pszOut.
  if (cbOut == 0)
    return FALSE;
  // A result that does not fit fails the conversion, as the length asked
  // for first would have.
  std::vector<char> out(std::min(cbOut, static_cast<size_t>(INT_MAX)));
  const int cb = WideCharToMultiByte(uTargetCodePage, 0, wide.data(), -1, out.data(), (int)out.size(), nullptr, nullptr);
  if (cb <= 0)
    return FALSE;
  memcpy(pszOut, out.data(), static_cast<size_t>(cb));
  return TRUE;
}

// TRUE means that the entry was handed to the writer, not that it was delivered. Code page 0
// passes both texts on unconverted; an unknown event type writes nothing.
BOOL WriteSystemLog(const char* pszSource, const char* pszText, DWORD dwEventType, DWORD dwCodePage) {
  int nPriority;
  switch (dwEventType) {
    case OV_EVENTLOG_INFORMATION: nPriority = LOG_NOTICE; break;
    case OV_EVENTLOG_WARNING: nPriority = LOG_WARNING; break;
    case OV_EVENTLOG_ERROR: nPriority = LOG_ERR; break;
    default: return FALSE;
  }
  std::string source = Text(pszSource);
  std::string text = Text(pszText);
  for (char& c : text)
    if (c == '\n')
      c = ' ';
  if (dwCodePage != 0) {
    char szSource[256];
    std::vector<char> converted(2048);
    if (!ConvertCodePage(source.c_str(), CP_ACP, szSource, sizeof(szSource), static_cast<UINT>(dwCodePage)))
      return FALSE;
    // An overlong text loses its end rather than the whole event.
    while (!ConvertCodePage(text.c_str(), CP_ACP, converted.data(), converted.size(), static_cast<UINT>(dwCodePage))) {
      // Stops at 512 bytes or fewer, so a failure that shortening cannot cure does not loop on.
      if (text.size() <= converted.size() / 4)
        return FALSE;
      // Drops an eighth and one byte more each time. A 4000-byte text with one byte per character
      // in both code pages goes 3499, 3061, 2678, 2343, 2050, 1793, and the last fits the
      // 2048-byte buffer with its null.
      text.resize(text.size() - text.size() / 8 - 1);
    }
    source = szSource;
    text = converted.data();
  }
  s_pfnSystemLogWriter(source.c_str(), nPriority, text.c_str());
  return TRUE;
}

// Fills a fixed layout: level at 0, local time at 4, flag, kind, code and value at 20, 24, 28 and
// 32, owner at 36 and information at 805. Out-of-range input returns FALSE with the record zeroed.
// The limits and offsets must stay in step with IsEventsLogRecordValid.
BOOL BuildEventsLogRecord(DWORD dwLevel, DWORD dwFlag, DWORD dwKind, DWORD dwCode, DWORD dwValue,
                          const char* pszOwner, const char* pszInformation, BYTE* pRecord) {
  memset(pRecord, 0, OV_EVENTS_LOG_RECORD_SIZE);
  if (dwLevel > 3 || dwFlag > 1 || dwKind > 12 || dwCode > 65535)
    return FALSE;
  PutU32(pRecord, static_cast<uint32_t>(dwLevel));
  SYSTEMTIME st;
  GetLocalTime(&st);
  const WORD fields[8] = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond,
                          st.wMilliseconds};
  // Eight 16-bit fields fill bytes 4 to 19: the year 2024 is stored as E8 07 at 4, and the
  // milliseconds land at 18.
  for (int i = 0; i < 8; i++)
    PutU16(pRecord + 4 + 2 * i, fields[i]);
  PutU32(pRecord + 20, static_cast<uint32_t>(dwFlag));
  PutU32(pRecord + 24, static_cast<uint32_t>(dwKind));
  PutU32(pRecord + 28, static_cast<uint32_t>(dwCode));
  PutU32(pRecord + 32, static_cast<uint32_t>(dwValue));
  // Only the characters are copied; the null after each text comes from the memset above. strnlen
  // bounds the copy, so a longer text is cut.
  memcpy(pRecord + 36, Text(pszOwner), strnlen(Text(pszOwner), OV_EVENTS_LOG_TEXT_MAX));
  memcpy(pRecord + 805, Text(pszInformation), strnlen(Text(pszInformation), OV_EVENTS_LOG_TEXT_MAX));
  return TRUE;
}

// Bytes 804 and 1573 are the last of the owner and information fields. Requiring zero there means
// that either text can be read as a C string without leaving its field. The time and the value are
// not checked.
BOOL IsEventsLogRecordValid(const BYTE* pRecord) {
  return GetU32(pRecord) <= 3 && GetU32(pRecord + 20) <= 1 && GetU32(pRecord + 24) <= 12 &&
         GetU32(pRecord + 28) <= 65535 && pRecord[804] == 0 && pRecord[1573] == 0;
}

// UDP gives no acknowledgement, so TRUE says only that the whole record was accepted for sending.
BOOL SendLogRecord(const char* pszHost, const char* pszPort, DWORD dwLevel, DWORD dwFlag, DWORD dwKind, DWORD dwCode,
                   DWORD dwValue, const char* pszOwner, const char* pszInformation) {
  in_addr_t address = INADDR_NONE;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* pResult = nullptr;
  if (getaddrinfo(Text(pszHost), nullptr, &hints, &pResult) == 0 && pResult != nullptr) {
    // The hints ask for AF_INET alone, which is what makes this cast valid. The first address
    // found is used.
    address = reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(pResult);
  } else {
    address = inet_addr(Text(pszHost));
  }
  uint16_t port = static_cast<uint16_t>(strtoul(Text(pszPort), nullptr, 10));
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0)
    return FALSE;
  BYTE record[OV_EVENTS_LOG_RECORD_SIZE];
  BOOL ok = BuildEventsLogRecord(dwLevel, dwFlag, dwKind, dwCode, dwValue, pszOwner, pszInformation, record);
  if (ok) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    ok = sendto(s, record, sizeof(record), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(sizeof(record));
  }
  close(s);
  return ok;
}

namespace {

// Whether an event of the result goes anywhere under the settings.
bool EventIsWritten(const LogSettings& log, DWORD dwCode) {
  // An event needs at least one output enabled, and a success (code 0) is also dropped when
  // bOnlyErrors is set.
  return (log.bSystem || log.bReportAgent) && !(dwCode == 0 && log.bOnlyErrors);
}

BOOL WriteEventsLogTo(const LogSettings& log, DWORD dwKind, DWORD dwCode, const char* pszOwner,
                      const char* pszInformation, BOOL bDetails) {
  if (!EventIsWritten(log, dwCode))
    return TRUE;
  if (log.bSystem) {
    std::vector<char> text(4096);
    BuildSystemLogText(dwKind, dwCode, pszOwner, pszInformation, bDetails, text.data(), text.size());
    WriteSystemLog(OV_TEXT("Бібліотека підпису"), text.data(), dwCode != 0 ? OV_EVENTLOG_ERROR : OV_EVENTLOG_INFORMATION,
                   TheLibraryState().LogEncoding());
  }
  // The record's level follows the code: 3 for an error, 1 for a success.
  if (log.bReportAgent)
    SendLogRecord(log.Server.szAddress, log.Server.szPort, dwCode != 0 ? 3 : 1, 0, dwKind, dwCode, 0, pszOwner,
                  pszInformation);
  return TRUE;
}

} // namespace

BOOL WriteEventsLog(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation, BOOL bDetails) {
  return WriteEventsLogTo(TheSettingsCaches().Log, dwKind, dwCode, pszOwner, pszInformation, bDetails);
}

void LogEvent(DWORD dwKind, DWORD dwCode) {
  WriteEventsLog(dwKind, dwCode, "", "", TRUE);
}

void LogEventKind(DWORD dwKind) {
  WriteEventsLog(dwKind, 0, "", "", TRUE);
}

void LogEventWithOwner(DWORD dwKind, DWORD dwCode, const char* pszOwner) {
  WriteEventsLog(dwKind, dwCode, Text(pszOwner), "", TRUE);
}

// Fails unless pData is null, a certificate is given and the GetCertificateSubject hook is
// installed. The buffer's size is not passed along, so the caller must provide enough room;
// LogCertificateEvent gives 4096 bytes.
BOOL GetCertificateOwner(const void* pData, void** ppCertificate, char* pszOwner) {
  if (pszOwner == nullptr)
    return FALSE;
  pszOwner[0] = '\0';
  if (pData != nullptr || ppCertificate == nullptr || *ppCertificate == nullptr ||
      TheRuntimeHooks().GetCertificateSubject == nullptr)
    return FALSE;
  if (!TheRuntimeHooks().GetCertificateSubject(*ppCertificate, pszOwner)) {
    // Clears whatever the hook may have written before failing, so a FALSE result always comes
    // with an empty owner.
    pszOwner[0] = '\0';
    return FALSE;
  }
  return TRUE;
}

void LogCertificateEvent(DWORD dwKind, DWORD dwCode, const char* pszInformation, void* pCertificate) {
  // An event that goes nowhere needs no owner.
  if (!EventIsWritten(TheSettingsCaches().Log, dwCode))
    return;
  std::vector<char> owner(4096, '\0');
  void* p = pCertificate;
  // The result is ignored on purpose: without an owner the buffer is an empty string and the event
  // is still written.
  GetCertificateOwner(nullptr, &p, owner.data());
  WriteEventsLog(dwKind, dwCode, owner.data(), Text(pszInformation), TRUE);
}

BOOL CAEventsLog::RegisterSource() {
  RegisterEventsSource(OV_TEXT("Бібліотека підпису"));
  return TRUE;
}

BOOL CAEventsLog::GetCertificateOwner(const void* pData, void** ppCertificate, char* pszOwner) {
  // The leading :: is required; the bare name would find this member and call itself without end.
  return ::GetCertificateOwner(pData, ppCertificate, pszOwner);
}

BOOL CAEventsLog::WriteEvent(DWORD dwKind, DWORD dwCode, const char* pszOwner, const char* pszInformation) {
  WriteEventsLog(dwKind, dwCode, pszOwner, pszInformation, TRUE);
  return TRUE;
}

void LogLibraryFailure(const char* pszFileName, const char* pszReason) {
  // The loader's reason is its own text (ASCII or the file system's UTF-8).
  char szInformation[OV_EVENTS_LOG_TEXT_MAX + 1];
  snprintf(szInformation, sizeof(szInformation), OV_TEXT("Бібліотеку %s не завантажено: %s"), Text(pszFileName),
           Text(pszReason));
  // The providers and the formats library load before the settings are
  // read: until then the Log settings' default holds (the system log).
  LogSettings unread = {};
  unread.bSystem = 1;
  // A null pCASettings marks settings not read yet. Calling WriteEventsLogTo directly lets this
  // function choose between the two, which WriteEventsLog cannot do.
  const LogSettings& log = TheSettingsCaches().pCASettings != nullptr ? TheSettingsCaches().Log : unread;
  WriteEventsLogTo(log, OV_EVENT_INITIALIZE, OV_ERROR_LOAD_LIBRARIES, "", szInformation, TRUE);
}
