#ifndef OV_COMMON_LIBRARYLOADING_H
#define OV_COMMON_LIBRARYLOADING_H

// Loading the outside libraries by file name, with every failure told to
// the library's events log: which file, and the loader's reason. The result
// codes of the callers stay as they are; the log is for the operator who has
// to find out why a library did not load.

#include "winport/WPTypes.h"

namespace ov {

// Where failures go: the events log puts its writer here when its source is
// registered. Null (the start) drops them.
typedef void (*LibraryFailureSink)(const char* pszFileName, const char* pszReason);
void SetLibraryFailureSink(LibraryFailureSink pfnSink);

// LoadLibraryReported: LoadLibrary of the file name; on failure the sink
// hears the name and the loader's reason, and null is returned.
HMODULE LoadLibraryReported(const char* pszFileName);

// ReportMissingEntryPoint: a loaded library lacks an entry point it must
// have (its caller frees it again).
void ReportMissingEntryPoint(const char* pszFileName, const char* pszEntryPoint);

} // namespace ov

#endif
