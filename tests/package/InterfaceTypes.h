// The exact types of the interface, asserted wherever they come from: the
// public header alone, the operating-system layer alone, or both in either
// order.
#include <cstdint>
#include <type_traits>

static_assert(std::is_same<DWORD, unsigned long>::value && sizeof(DWORD) == 8, "DWORD");
static_assert(std::is_same<BOOL, int>::value, "BOOL");
static_assert(std::is_same<BYTE, unsigned char>::value, "BYTE");
static_assert(std::is_same<WORD, unsigned short>::value, "WORD");
static_assert(std::is_same<LONGLONG, int64_t>::value, "LONGLONG");
static_assert(std::is_same<ULONGLONG, uint64_t>::value, "ULONGLONG");
static_assert(std::is_same<WCHAR, wchar_t>::value, "WCHAR");
static_assert(std::is_same<LPVOID, void*>::value && std::is_same<HANDLE, void*>::value, "pointers");
static_assert(std::is_same<HINSTANCE, void*>::value && std::is_same<HWND, void*>::value, "handles");
static_assert(sizeof(SYSTEMTIME) == 16 && offsetof(SYSTEMTIME, wMilliseconds) == 14, "SYSTEMTIME");
static_assert(sizeof(FILETIME) == 16 && offsetof(FILETIME, dwHighDateTime) == 8, "FILETIME");
