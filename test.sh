#!/usr/bin/env bash
# Runs every test under ctest; prints ctest's summary.
set -uo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "${OV_JOBS:-$(nproc)}" --timeout 600 "$@"
