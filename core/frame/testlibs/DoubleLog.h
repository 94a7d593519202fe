#ifndef FRAME_TESTLIBS_DOUBLELOG_H
#define FRAME_TESTLIBS_DOUBLELOG_H

// What every double of an outside library shares: a line per event in the
// file named by OV_FRAME_TEST_LOG, and failures asked for by name in
// OV_FRAME_TEST_FAIL (a comma-separated list).

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

inline void DoubleRecord(const char* pszEvent) {
  const char* pszLog = getenv("OV_FRAME_TEST_LOG");
  if (pszLog == nullptr || *pszLog == '\0')
    return;
  if (FILE* f = fopen(pszLog, "a")) {
    fprintf(f, "%s\n", pszEvent);
    fclose(f);
  }
}

inline bool DoubleFails(const char* pszEntry) {
  const char* pszFail = getenv("OV_FRAME_TEST_FAIL");
  if (pszFail == nullptr)
    return false;
  // Plain C only: a double must stay unloadable.
  size_t len = strlen(pszEntry);
  for (const char* p = pszFail; (p = strstr(p, pszEntry)) != nullptr; p += len)
    if ((p == pszFail || p[-1] == ',') && (p[len] == ',' || p[len] == '\0'))
      return true;
  return false;
}

// Records "load:<name>" and "unload:<name>" as the library comes and goes.
#define DOUBLE_LIBRARY(name)                                                        \
  __attribute__((constructor)) static void DoubleLoaded() { DoubleRecord("load:" name); }  \
  __attribute__((destructor)) static void DoubleUnloaded() { DoubleRecord("unload:" name); }

#endif
