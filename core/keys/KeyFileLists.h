#ifndef OVSIGN_KEYS_KEYFILELISTS_H
#define OVSIGN_KEYS_KEYFILELISTS_H

// The key-file lists of the file-system key-media type. A (type, device)
// pair of that type names a list registered here: the type index is
// negative and the device index is the list's handle. Callers' integers are
// only looked up, never taken for addresses; a handle that names no list
// is refused.

#include <string>

#include "winport.h"

// The file-system type index handed out with a registered list.
#define KM_FILE_SYSTEM_TYPE_INDEX (~static_cast<DWORD>(0))
// The device index of a device object handed in by the caller.
#define KM_OPEN_DEVICE_INDEX 0x20000000UL

// IsFileSystemType: a negative type index.
inline bool IsFileSystemType(DWORD dwTypeIndex) {
  return (dwTypeIndex & 0x8000000000000000UL) != 0;
}
// IsExtensionType: bit 62 of a non-negative index, a type of the registry.
inline bool IsExtensionType(DWORD dwTypeIndex) {
  return !IsFileSystemType(dwTypeIndex) && (dwTypeIndex & 0x4000000000000000UL) != 0;
}

// RegisterKeyFileList keeps a copy of a list (names each ended by a zero
// byte, the list by an empty name; at most 65,536 bytes) and gives the pair
// that names it. 2 for no list, an empty one or one without its end; 6 out
// of memory.
DWORD RegisterKeyFileList(const char* pList, DWORD* pdwTypeIndex, DWORD* pdwDevIndex);
// UnregisterKeyFileList forgets the list of a pair; false when none.
bool UnregisterKeyFileList(DWORD dwTypeIndex, DWORD dwDevIndex);
// GetKeyFileList copies the list of a pair (its names each with the zero
// byte, and the final empty name); false for a pair that names none.
bool GetKeyFileList(DWORD dwTypeIndex, DWORD dwDevIndex, std::string* pList);
// The first name of a list.
std::string FirstKeyFileName(const std::string& list);
// ClearKeyFileLists forgets every list (the key-media stop).
void ClearKeyFileLists();

#endif
