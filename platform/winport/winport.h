#ifndef WINPORT_H
#define WINPORT_H
/* winport: the Win32-style operating-system layer every component of the
 * suite links. Types and functions keep their Win32 names and meanings;
 * where this platform differs, the comment says so. Paths may be written
 * with '\\' as on Windows: the layer turns them into '/'. */

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

/* The types (DWORD, HANDLE, SYSTEMTIME ...) are declared apart, for the
 * headers that need them without any function of the layer. */
#include "winport/WPTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define WINPORT_API
#else
#define WINPORT_API __attribute__((visibility("default")))
#endif

/* Marks a function a component exports by name. */
#ifdef __cplusplus
#define OV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define OV_EXPORT __attribute__((visibility("default")))
#endif

/* ---- Types ------------------------------------------------------------- */

#ifndef MAX_PATH
#define MAX_PATH 1024
#endif

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  CHAR cFileName[MAX_PATH];
} WIN32_FIND_DATA, WIN32_FIND_DATAA, *LPWIN32_FIND_DATA, *LPWIN32_FIND_DATAA;

/* ---- Errors ------------------------------------------------------------ */

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_TRANSACTION_NOT_ACTIVE 6701L
#define ERROR_TRANSACTION_ALREADY_ABORTED 6704L
#define ERROR_TRANSACTIONAL_CONFLICT 6800L

/* GetLastError: the calling thread's last error code. */
WINPORT_API DWORD GetLastError(void);
WINPORT_API void SetLastError(DWORD dwErrCode);

/* ---- Files ------------------------------------------------------------- */

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_NORMAL 0x80
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFFUL)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFFUL)
#define INVALID_SET_FILE_POINTER ((DWORD)0xFFFFFFFFUL)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
/* CreateFile also takes the POSIX open flags of the system's original
 * platform in its creation argument: 0 opens an existing file, and
 * WP_O_CREAT | WP_O_TRUNC (0x600) creates or truncates. WP_O_NOFOLLOW
 * refuses a last component that is a symbolic link. */
#define WP_O_APPEND 0x8
#define WP_O_NOFOLLOW 0x100
#define WP_O_CREAT 0x200
#define WP_O_TRUNC 0x400
#define WP_O_EXCL 0x800

#define FILE_NOTIFY_CHANGE_FILE_NAME 0x1
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x2
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x4
#define FILE_NOTIFY_CHANGE_SIZE 0x8
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x10

/* CreateFile opens or creates a file; returns INVALID_HANDLE_VALUE on failure
 * (GetLastError tells why). Close the handle with CloseHandle. Opening never
 * waits (a FIFO without a peer opens at once or fails). Sharing modes
 * are accepted but not enforced; files are created with mode 0666 less the
 * umask. ReadFile and WriteFile move the whole count (ReadFile less only at
 * the end of the file). */
WINPORT_API HANDLE CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
WINPORT_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                          LPVOID lpOverlapped);
WINPORT_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                           LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
/* SetFilePointer: with lpDistanceToMoveHigh the distance is its two 32-bit
 * halves, as in Win32, and it returns the new low 32 bits of the position
 * (the high part through lpDistanceToMoveHigh); without it lDistanceToMove
 * is taken whole (64 bits) and the whole new position is returned, as
 * GetFileSize does. INVALID_SET_FILE_POINTER on failure; success sets the
 * last error to NO_ERROR, so that a position of 0xFFFFFFFF can be told
 * apart. */
WINPORT_API DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
/* GetFileSize returns the whole size when lpFileSizeHigh is NULL (DWORD has
 * 64 bits here); when it is given, the low 32 bits, the high 32 bits going to
 * *lpFileSizeHigh. INVALID_FILE_SIZE on failure; success sets the last error
 * to NO_ERROR so that a size of 0xFFFFFFFF can be told apart. */
WINPORT_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
/* GetFileType tells what an open file is: FILE_TYPE_DISK for a regular
 * file, FILE_TYPE_CHAR for a character device, FILE_TYPE_PIPE for a FIFO or
 * socket, FILE_TYPE_UNKNOWN for anything else or a failure (GetLastError
 * tells which; NO_ERROR for a known file of another type). */
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
WINPORT_API DWORD GetFileType(HANDLE hFile);
/* CloseHandle closes a file, thread, event or change-notification handle. */
WINPORT_API BOOL CloseHandle(HANDLE hObject);
WINPORT_API BOOL DeleteFile(LPCSTR lpFileName);
WINPORT_API BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
WINPORT_API BOOL RemoveDirectory(LPCSTR lpPathName);
/* FindFirstFile takes a pattern "dir\\*.cer" ('*' and '?' in the last part,
 * matched without regard to letter case; "*.*" matches every name). */
WINPORT_API HANDLE FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData);
WINPORT_API BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATA lpFindFileData);
WINPORT_API BOOL FindClose(HANDLE hFindFile);
WINPORT_API DWORD GetFileAttributes(LPCSTR lpFileName);
/* A change notification is signalled (WaitForSingleObject returns
 * WAIT_OBJECT_0) when the watched folder changes; FindNextChangeNotification
 * re-arms it. */
WINPORT_API HANDLE FindFirstChangeNotification(LPCSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);
WINPORT_API BOOL FindNextChangeNotification(HANDLE hChangeHandle);
WINPORT_API BOOL FindCloseChangeNotification(HANDLE hChangeHandle);
/* GetCurrentDirectory and GetTempPath return the length copied without the
 * NUL, or the size needed with the NUL when the buffer is too small; 0 on
 * failure. GetTempPath gives $TMPDIR (else /tmp) ending in '/'. */
WINPORT_API DWORD GetCurrentDirectory(DWORD nBufferLength, LPSTR lpBuffer);
WINPORT_API DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer);
WINPORT_API BOOL SetCurrentDirectory(LPCSTR lpPathName);
/* GetModuleFileName gives the full path of a loaded library (NULL: the
 * program); returns the length copied, 0 on failure. */
WINPORT_API DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

/* ---- Registry ---------------------------------------------------------- */
/* The registry lives in one text settings file: by default per user
 * ($XDG_CONFIG_HOME/orvel/registry.ini, else ~/.config/orvel/registry.ini),
 * or the file named by RegSetRegFilePath; the four predefined keys are its
 * top sections. Every change is written to a new file that replaces the old
 * one, under a lock on "<file>.lock", so no change of another process is
 * lost. The new file is first written as "<file>.tmp.XXXXXX"; a writer
 * removes such copies that killed writers of the same file left behind. A
 * file that cannot be read as settings gives ERROR_BADDB and is never
 * overwritten. Key and value names compare without regard to ASCII
 * case. Access masks are checked as in Win32 (KEY_QUERY_VALUE to read
 * values, KEY_SET_VALUE to change them, KEY_ENUMERATE_SUB_KEYS to list
 * subkeys, KEY_CREATE_SUB_KEY to create one); the predefined keys allow all.
 * Registry functions return ERROR_SUCCESS or an error code. */

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000UL)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001UL)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002UL)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003UL)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

WINPORT_API LSTATUS RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
WINPORT_API LSTATUS RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                   REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                   LPDWORD lpdwDisposition);
WINPORT_API LSTATUS RegCloseKey(HKEY hKey);
/* RegQueryValueEx: with lpData NULL only the type and size are returned; a
 * buffer too small gives ERROR_MORE_DATA and the size needed. REG_DWORD
 * values are DWORD-wide (8 bytes); a 4-byte buffer receives the low half. */
WINPORT_API LSTATUS RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                    LPDWORD lpcbData);
WINPORT_API LSTATUS RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData);
WINPORT_API LSTATUS RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
WINPORT_API LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                 LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
WINPORT_API LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                 LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
/* RegDeleteKey deletes a key that has no subkeys (ERROR_ACCESS_DENIED when
 * it has some). An open handle to a deleted key gives ERROR_KEY_DELETED. */
WINPORT_API LSTATUS RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);
WINPORT_API LSTATUS RegDeleteValue(HKEY hKey, LPCSTR lpValueName);
/* RegSetRegFilePath makes `path` the settings file of this process (NULL or
 * "": back to the per-user default). */
WINPORT_API LSTATUS RegSetRegFilePath(LPCSTR path);
/* RegGetRegFilePath copies the settings file in use (with its NUL) into
 * lpPath; *lpcchPath is the buffer size in, the length without the NUL out.
 * ERROR_MORE_DATA (and the size needed with the NUL) when it does not fit. */
WINPORT_API LSTATUS RegGetRegFilePath(LPSTR lpPath, LPDWORD lpcchPath);

/* RegBeginTransaction starts a registry transaction of the calling thread.
 * Until it ends, the thread's changes are kept in memory, its own reads see
 * them (over the file as it was at its first call inside the transaction)
 * and other threads and processes see none of them. A transaction begun
 * inside another one folds into it: only the outermost commit writes.
 * RegCommitTransaction ends one level; at the outermost it makes all the
 * changes on the file as it is then, under its lock, in one rewrite, so a
 * process killed at any moment leaves all of them or none. A change that no
 * longer applies (its key was deleted meanwhile), a file that cannot be
 * read or written, or a settings file changed by RegSetRegFilePath inside
 * the transaction (ERROR_TRANSACTIONAL_CONFLICT) drops them all and gives
 * that error. RegRollbackTransaction ends one level and drops the changes;
 * after an inner rollback the outer commit gives
 * ERROR_TRANSACTION_ALREADY_ABORTED. Commit and rollback outside a
 * transaction give ERROR_TRANSACTION_NOT_ACTIVE. A failed call inside a
 * transaction changes nothing and leaves the transaction as it was. */
WINPORT_API LSTATUS RegBeginTransaction(void);
WINPORT_API LSTATUS RegCommitTransaction(void);
WINPORT_API LSTATUS RegRollbackTransaction(void);

/* ---- Threads, events and locks ----------------------------------------- */

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

#define INFINITE ((DWORD)0xFFFFFFFFUL)
#define WAIT_OBJECT_0 0UL
#define WAIT_ABANDONED 0x80UL
#define WAIT_TIMEOUT 258UL
#define WAIT_FAILED ((DWORD)0xFFFFFFFFUL)
#define STILL_ACTIVE 259UL
#define CREATE_SUSPENDED 0x4

/* CreateThread starts a thread; the handle is waitable and closed with
 * CloseHandle (the thread runs on). CREATE_SUSPENDED is not supported
 * (ERROR_NOT_SUPPORTED), nor are named events in CreateEvent. */
WINPORT_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                LPDWORD lpThreadId);
/* TerminateThread asks the thread to stop; it never kills it. The thread
 * sees the request through WPThreadStopRequested and returns; a Sleep it is
 * in ends at once. Its exit code is then dwExitCode, as in Win32. */
WINPORT_API BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
/* WPThreadStopRequested tells the calling thread whether TerminateThread was
 * called on it. */
WINPORT_API BOOL WPThreadStopRequested(void);
WINPORT_API BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
WINPORT_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
WINPORT_API HANDLE CreateEvent(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR lpName);
WINPORT_API BOOL SetEvent(HANDLE hEvent);
WINPORT_API BOOL ResetEvent(HANDLE hEvent);
WINPORT_API void Sleep(DWORD dwMilliseconds);
WINPORT_API void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINPORT_API void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINPORT_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINPORT_API void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINPORT_API void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINPORT_API LONG InterlockedIncrement(volatile LONG* lpAddend);
WINPORT_API LONG InterlockedDecrement(volatile LONG* lpAddend);
WINPORT_API LONG InterlockedExchange(volatile LONG* lpTarget, LONG value);
WINPORT_API LONG InterlockedCompareExchange(volatile LONG* lpDestination, LONG exchange, LONG comparand);
WINPORT_API DWORD GetCurrentThreadId(void);
WINPORT_API DWORD GetCurrentProcessId(void);

/* ---- Time -------------------------------------------------------------- */

WINPORT_API void GetSystemTime(LPSYSTEMTIME lpSystemTime);
WINPORT_API void GetLocalTime(LPSYSTEMTIME lpSystemTime);
/* SystemTimeToFileTime fails (FALSE) for fields out of range. */
WINPORT_API BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
WINPORT_API BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
/* CompareFileTime returns -1, 0 or 1. */
WINPORT_API LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);
/* GetTickCount: milliseconds since an arbitrary start, monotonic. */
WINPORT_API DWORD GetTickCount(void);

/* ---- Libraries --------------------------------------------------------- */

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

/* LoadLibrary loads a library by file name, counting loads. A ".dylib" name
 * (or a name without a suffix) is mapped to ".so": "name.dylib" becomes
 * "libname.so" when that file exists and the name lacks the "lib" prefix,
 * else "name.so". A bare name is looked up first in the directory named by
 * the environment variable OV_LIB_DIR when it is set, then in the directory
 * that holds the suite's libraries (where libwinport.so lies), then by the
 * system's own search, never in the current directory. An absolute path is
 * used as it stands (with the same suffix mapping); a relative path with
 * folders is taken from the suite's directories like a bare name. Returns
 * NULL on failure; each successful call is balanced by FreeLibrary. */
WINPORT_API HMODULE LoadLibrary(LPCSTR lpLibFileName);
WINPORT_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINPORT_API BOOL FreeLibrary(HMODULE hLibModule);
/* WPGetLastLoadError: why the calling thread's last LoadLibrary failed (the
 * loader's own text, or the file names looked for and where), "" after a
 * success; valid until the thread's next LoadLibrary. */
WINPORT_API LPCSTR WPGetLastLoadError(void);
/* WPGetLibraryDirectory: the directory that holds the suite's libraries
 * (where libwinport.so lies), without a trailing '/'; the length copied, 0
 * when it is not known or does not fit with its NUL. */
WINPORT_API DWORD WPGetLibraryDirectory(LPSTR lpBuffer, DWORD nSize);
/* WPGetLoadCount: how many loads of the library are outstanding (tests). */
WINPORT_API DWORD WPGetLoadCount(HMODULE hModule);

/* DllMain support: a library that has a DllMain names it once with
 * WP_DLLMAIN(DllMain); it then runs with DLL_PROCESS_ATTACH when the library
 * is loaded and DLL_PROCESS_DETACH when it is unloaded. */
typedef BOOL (*WPDllMainProc)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);
WINPORT_API void WPRunDllMain(WPDllMainProc proc, const void* addressInModule, DWORD reason);
#define WP_DLLMAIN(fn)                                                                                  \
  __attribute__((constructor)) static void WPDllAttach_(void) {                                         \
    WPRunDllMain((fn), (const void*)&WPDllAttach_, DLL_PROCESS_ATTACH);                                 \
  }                                                                                                     \
  __attribute__((destructor)) static void WPDllDetach_(void) {                                          \
    WPRunDllMain((fn), (const void*)&WPDllAttach_, DLL_PROCESS_DETACH);                                 \
  }

/* ---- Code pages -------------------------------------------------------- */

#define CP_ACP 0 /* the default 8-bit code page: 1251 */
#define CP_OEMCP 1 /* 866 */
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x1
#define MB_ERR_INVALID_CHARS 0x8
#define WC_NO_BEST_FIT_CHARS 0x400
#define WC_ERR_INVALID_CHARS 0x80

/* Code pages 1251, 866, 20866 (KOI8-R), 21866 (KOI8-U) and 65001 (CP_ACP is
 * 1251, CP_OEMCP 866). Bytes a page leaves undefined (0x98 of 1251) map to
 * the C1 control of the same value, as in Win32. Invalid UTF-8 becomes
 * U+FFFD unless MB_ERR_INVALID_CHARS is given, which fails the call with
 * ERROR_NO_UNICODE_TRANSLATION. With
 * cbMultiByte -1 the input ends at its NUL, which is converted too. With
 * cchWideChar 0 only the length needed is returned. Returns 0 on failure. */
WINPORT_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                    LPWSTR lpWideCharStr, int cchWideChar);
/* Characters the code page cannot hold become lpDefaultChar (default "?")
 * and set *lpUsedDefaultChar, as in Win32; no look-alike ("best fit")
 * characters are substituted. For UTF-8 both are ignored; a code point that
 * is no character (a surrogate, above U+10FFFF) becomes U+FFFD, or fails the
 * call with WC_ERR_INVALID_CHARS. */
WINPORT_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                    LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                    LPBOOL lpUsedDefaultChar);

/* ---- Message boxes ----------------------------------------------------- */

#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_ABORTRETRYIGNORE 0x2
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_RETRYCANCEL 0x5
#define MB_ICONERROR 0x10
#define MB_ICONHAND 0x10
#define MB_ICONQUESTION 0x20
#define MB_ICONWARNING 0x30
#define MB_ICONEXCLAMATION 0x30
#define MB_ICONINFORMATION 0x40
#define MB_DEFBUTTON1 0x0
#define MB_DEFBUTTON2 0x100
#define MB_DEFBUTTON3 0x200
#define MB_SYSTEMMODAL 0x1000
#define MB_TOPMOST 0x40000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11
#define MB_CANCELTRYCONTINUE 0x6

/* UpdateWindow repaints a window; there are no windows at this layer, so it
 * only reports whether a window was given. */
WINPORT_API BOOL UpdateWindow(HWND hWnd);

/* A handler that shows a message box and returns the button chosen. */
typedef int (*WPMessageBoxHandler)(LPCWSTR lpText, LPCWSTR lpCaption, UINT uType, void* context);
/* WPSetMessageBoxHandler installs a handler (NULL: none). Without one the
 * default button answers, and the box's text goes to standard error only
 * when the environment variable OV_MESSAGE_BOX_STDERR is 1. */
WINPORT_API void WPSetMessageBoxHandler(WPMessageBoxHandler handler, void* context);
/* WPIsMessageBoxHandlerInstalled: TRUE while a handler is installed. A
 * caller whose question must not be answered by a default button (a Yes
 * nobody gave) asks this first and refuses without one. */
WINPORT_API BOOL WPIsMessageBoxHandlerInstalled(void);
/* MessageBox takes texts in the default 8-bit code page. */
WINPORT_API int MessageBox(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
WINPORT_API int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

/* ---- Proxy ------------------------------------------------------------- */

typedef struct {
  BOOL fAutoDetect;
  LPWSTR lpszAutoConfigUrl;
  LPWSTR lpszProxy;       /* "host:port", NULL when none */
  LPWSTR lpszProxyBypass; /* ";"-separated hosts, NULL when none */
} WINHTTP_CURRENT_USER_IE_PROXY_CONFIG;

/* WinHttpGetIEProxyConfigForCurrentUser reads the user's proxy from the
 * usual environment (https_proxy, http_proxy, no_proxy, either case, the
 * lower-case one first). Scheme, credentials and path are dropped: lpszProxy
 * is "host:port", or "http=host:port;https=host:port" when the two differ.
 * The strings are freed with GlobalFree. */
WINPORT_API BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* pProxyConfig);
WINPORT_API HANDLE GlobalFree(HANDLE hMem);

#ifdef __cplusplus
}
#endif

#endif /* WINPORT_H */
