/*
 * Loads libraries by name and passes each failure, with a reason, to one process-wide sink that
 * may be set or cleared at run time.
 */
#include "LibraryLoading.h"

#include <atomic>
#include <string>

#include "winport.h"

namespace ov {

namespace {

std::atomic<LibraryFailureSink> s_pfnSink{nullptr};

void Tell(const char* pszFileName, const std::string& reason) {
  // Read once, so the pointer tested is the pointer called even if another thread changes the sink
  // in between.
  LibraryFailureSink pfnSink = s_pfnSink.load();
  if (pfnSink != nullptr)
    pfnSink(pszFileName != nullptr ? pszFileName : "", reason.c_str());
}

} // namespace

void SetLibraryFailureSink(LibraryFailureSink pfnSink) {
  s_pfnSink.store(pfnSink);
}

HMODULE LoadLibraryReported(const char* pszFileName) {
  HMODULE hModule = LoadLibrary(pszFileName);
  if (hModule == nullptr) {
    const char* pszReason = WPGetLastLoadError();
    // An absent or empty reason becomes "not loaded".
    Tell(pszFileName, pszReason != nullptr && *pszReason != '\0' ? pszReason : "not loaded");
  }
  return hModule;
}

void ReportMissingEntryPoint(const char* pszFileName, const char* pszEntryPoint) {
  Tell(pszFileName, std::string("no entry point ") + (pszEntryPoint != nullptr ? pszEntryPoint : ""));
}

} // namespace ov
