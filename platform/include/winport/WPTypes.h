#ifndef WINPORT_WPTYPES_H
#define WINPORT_WPTYPES_H
/* The Win32-style types of the operating-system layer, with no function of
 * it: what winport.h declares its functions with, and all that the suite's
 * shared code under common/ needs in its headers. */

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

/* The types the public header ovsign.h declares for itself, so that a
 * program needs none of this layer. ovsign.h holds a copy of this block,
 * written and checked by tests/layering/check_public_types.sh: the same
 * definitions under the one guard they share, whichever header comes
 * first. */
#ifndef WP_INTERFACE_TYPES_DEFINED
#define WP_INTERFACE_TYPES_DEFINED
typedef unsigned long DWORD; /* 64 bits here: record layouts depend on it */
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef wchar_t WCHAR; /* 32-bit characters */
typedef void* LPVOID;
typedef void* HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
/* A calendar time: wDayOfWeek 0 is Sunday. */
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;
/* 100-nanosecond intervals since 1601-01-01 UTC, in two halves of 32 bits
 * each (held in 64-bit DWORDs). */
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;
#endif

typedef int INT;
typedef unsigned int UINT;
typedef long LONG;
typedef unsigned long ULONG;
typedef size_t SIZE_T;
typedef char CHAR;
typedef void VOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef HANDLE HMODULE;
typedef struct WPRegKey_* HKEY;
typedef HKEY* PHKEY;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;
typedef BYTE* LPBYTE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
typedef void (*FARPROC)(void);
typedef SYSTEMTIME *PSYSTEMTIME, *LPSYSTEMTIME;
typedef FILETIME *PFILETIME, *LPFILETIME;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Recursive, as in Win32. The lock itself is allocated by
 * InitializeCriticalSection and freed by DeleteCriticalSection. */
typedef struct _CRITICAL_SECTION {
  void* impl;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

#endif
