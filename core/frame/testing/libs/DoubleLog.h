#ifndef FRAME_TESTLIBS_DOUBLELOG_H
#define FRAME_TESTLIBS_DOUBLELOG_H

// What every double of an outside library shares: a line per event in the
// file named by OV_FRAME_TEST_LOG, and failures asked for by name in
// OV_FRAME_TEST_FAIL (a comma-separated list). Only the recorder's stateless
// part: a double must stay unloadable.

#include "FakeRecorder.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

inline void DoubleRecord(const char* pszEvent) { ovtest::FakeRecorder::AppendEvent("OV_FRAME_TEST_LOG", pszEvent); }

inline bool DoubleFails(const char* pszEntry) { return ovtest::FakeRecorder::Listed("OV_FRAME_TEST_FAIL", pszEntry); }

// Records "load:<name>" and "unload:<name>" as the library comes and goes.
#define DOUBLE_LIBRARY(name)                                                        \
  __attribute__((constructor)) static void DoubleLoaded() { DoubleRecord("load:" name); }  \
  __attribute__((destructor)) static void DoubleUnloaded() { DoubleRecord("unload:" name); }

#endif
