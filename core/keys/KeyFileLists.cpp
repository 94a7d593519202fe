/*
 * Keeps lists of key file names in one table of the process and gives out a small integer handle
 * for each, which travels as the device index beside the file-system type index. Registering
 * copies the list, so the caller's buffer may go afterwards, and reading copies it again, so no
 * pointer into the table leaves it. The table's lock is held for the registering, lookup and
 * removal of lists.
 */
#include "keys/KeyFileLists.h"

#include <string.h>

#include <map>
#include <mutex>
#include <new>

#include "ovsign.h"

namespace {

const size_t kMaxList = 65536;

struct KeyFileListTable {
  std::mutex lock;
  std::map<DWORD, std::string> lists;
  DWORD dwNext = 1;
};

// The table is never deleted, so it can still be reached while static objects are being destroyed
// at exit.
KeyFileListTable& Table() {
  static KeyFileListTable* s_pTable = new KeyFileListTable();
  return *s_pTable;
}

// The length of a list up to and with its empty last name; 0 when it has
// no end within the limit or no first name.
size_t ListLength(const char* pList) {
  // For "a", zero, zero the first pass moves n to 2, the second finds the empty name and returns
  // 3. A lone zero byte gives n = 1, a list without a first name, hence 0.
  size_t n = 0;
  while (n < kMaxList) {
    const size_t cch = strnlen(pList + n, kMaxList - n);
    if (n + cch >= kMaxList)
      return 0;
    n += cch + 1;
    if (cch == 0)
      return n > 1 ? n : 0;
  }
  return 0;
}

} // namespace

DWORD RegisterKeyFileList(const char* pList, DWORD* pdwTypeIndex, DWORD* pdwDevIndex) {
  if (pList == nullptr || pdwTypeIndex == nullptr || pdwDevIndex == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const size_t n = ListLength(pList);
  if (n == 0)
    return OV_ERROR_BAD_PARAMETER;
  KeyFileListTable& table = Table();
  try {
    std::lock_guard<std::mutex> hold(table.lock);
    // Handles stay below the open-device index and are never 0.
    DWORD dwHandle = table.dwNext;
    // Tries the next handle until a free one turns up, going back to 1 at the upper bound; a
    // handle still in use is skipped after such a wrap.
    while (table.lists.count(dwHandle) != 0 || dwHandle == 0 || dwHandle >= KM_OPEN_DEVICE_INDEX)
      dwHandle = dwHandle + 1 >= KM_OPEN_DEVICE_INDEX ? 1 : dwHandle + 1;
    table.lists[dwHandle] = std::string(pList, n);
    table.dwNext = dwHandle + 1;
    *pdwTypeIndex = KM_FILE_SYSTEM_TYPE_INDEX;
    *pdwDevIndex = dwHandle;
  } catch (const std::bad_alloc&) {
    return OV_ERROR_MEMORY;
  }
  return 0;
}

bool UnregisterKeyFileList(DWORD dwTypeIndex, DWORD dwDevIndex) {
  if (!IsFileSystemType(dwTypeIndex))
    return false;
  KeyFileListTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.lists.erase(dwDevIndex) != 0;
}

bool GetKeyFileList(DWORD dwTypeIndex, DWORD dwDevIndex, std::string* pList) {
  if (!IsFileSystemType(dwTypeIndex) || pList == nullptr)
    return false;
  KeyFileListTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.lists.find(dwDevIndex);
  if (it == table.lists.end())
    return false;
  *pList = it->second;
  return true;
}

std::string FirstKeyFileName(const std::string& list) {
  // Going through c_str() cuts the copy at the first zero byte, which ends the first name.
  return std::string(list.c_str());
}

void ClearKeyFileLists() {
  KeyFileListTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  table.lists.clear();
}
