#ifndef OVALGO_COMPILERPRAGMAS_H
#define OVALGO_COMPILERPRAGMAS_H

// The compiler switches of the round code, for GCC and clang alike.
//
// OV_OPTIMIZE_ROUNDS: the round code is built for speed whatever the
// target's optimisation level (GCC; clang keeps the build's level).
//
// OV_WIDE_BEGIN(features) ... OV_WIDE_END(): the vector forms between them
// are compiled for the processor features named, and for nothing else in
// the file: GCC by its target pragma (at -O3), clang by a target attribute
// on every function in between. Their callers check the processor first.

#define OV_PRAGMA(x) _Pragma(#x)

#if defined(__clang__)
#define OV_OPTIMIZE_ROUNDS()
#define OV_WIDE_BEGIN(features) OV_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define OV_WIDE_END() OV_PRAGMA(clang attribute pop)
#else
#define OV_OPTIMIZE_ROUNDS() OV_PRAGMA(GCC optimize("O3"))
// The intrinsics start some results from an undefined register, which GCC 12
// takes for an uninitialised read.
#define OV_WIDE_BEGIN(features)                                                                          \
  OV_PRAGMA(GCC push_options) OV_PRAGMA(GCC target(features)) OV_PRAGMA(GCC optimize("O3"))             \
      OV_PRAGMA(GCC diagnostic push) OV_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")
#define OV_WIDE_END() OV_PRAGMA(GCC diagnostic pop) OV_PRAGMA(GCC pop_options)
#endif

#endif
