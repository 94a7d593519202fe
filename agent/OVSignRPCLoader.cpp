/*
 * Binds one export of ovsignweb.dylib through the counted loader; the pointer in s_Procs is valid
 * only from a successful load to the last unload.
 */
#include "OVSignRPCLoader.h"

#include "OwnFolderLibrary.h"

namespace {

const char* const kNames[] = {"OVSignRPCGetInterface"};
FARPROC s_Procs[1] = {};
CountedLibrary s_Library = {"ovsignweb.dylib", kNames, s_Procs, 1, nullptr, 0};

}  // namespace

BOOL OVSignRPCLoad() { return LoadCountedLibrary(&s_Library); }

void OVSignRPCUnload() { UnloadCountedLibrary(&s_Library); }

OVSignRPCGetInterfaceProc OVSignRPCGetInterfaceFunction() {
  return reinterpret_cast<OVSignRPCGetInterfaceProc>(s_Procs[0]);
}
