#include "OVBinding.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ModuleFolder.h"
#include "winport.h"

namespace {

HMODULE s_hLibrary = nullptr;
OV_INTERFACE s_Iface;

// The list's order is its slot order; a gap or a line out of place would
// shift every name after it into a slot of another type.
#define EXPORT_OP(slot, name, source) \
  static_assert(offsetof(OV_INTERFACE, name) == (slot) * sizeof(void*), #name " is not in its slot");
#define EXPORT_PENDING(slot, name) EXPORT_OP(slot, name, "")
#define EXPORT_UNSLOTTED(name, source)
#include "Exports.def"
#undef EXPORT_OP
#undef EXPORT_PENDING
#undef EXPORT_UNSLOTTED
static_assert(kOVInterfaceSlots == 620, "the table has 620 slots");
static_assert(sizeof(FARPROC) == sizeof(void*), "a slot holds what GetProcAddress gives");

// winport opens the ".so" this name stands for.
const char kLibraryFileName[] = "ovsign.dylib";

} // namespace

int OVLoad() {
  if (s_hLibrary != nullptr)
    return 1;
  char szFolder[PATH_MAX];
  // The library beside the service or the manager is the one they ship with.
  if (!ModuleFolderOf(reinterpret_cast<const void*>(&OVLoad), szFolder, sizeof(szFolder)) ||
      !FolderOnlyItsOwnerWrites(szFolder))
    return 0;
  char szPath[PATH_MAX + sizeof(kLibraryFileName) + 1];
  const char* pszSeparator = strcmp(szFolder, "/") == 0 ? "" : "/";
  snprintf(szPath, sizeof(szPath), "%s%s%s", szFolder, pszSeparator, kLibraryFileName);
  HMODULE hLibrary = LoadLibrary(szPath);
  if (hLibrary == nullptr)
    return 0;
  for (size_t n = 0; n < kOVInterfaceSlots; ++n) {
    FARPROC pfn = GetProcAddress(hLibrary, kOVExportNames[n]);
    if (pfn == nullptr) {
      s_Iface = OV_INTERFACE{};
      FreeLibrary(hLibrary);
      return 0;
    }
    memcpy(reinterpret_cast<unsigned char*>(&s_Iface) + n * sizeof(pfn), &pfn, sizeof(pfn));
  }
  s_hLibrary = hLibrary;
  return 1;
}

const OV_INTERFACE* OVGetInterface() {
  return s_hLibrary != nullptr ? &s_Iface : nullptr;
}

void OVUnload() {
  if (s_hLibrary == nullptr)
    return;
  // No slot points into the library once it is gone.
  s_Iface = OV_INTERFACE{};
  FreeLibrary(s_hLibrary);
  s_hLibrary = nullptr;
}
