#!/usr/bin/env bash
# Runs every test under ctest; prints ctest's summary.
set -uo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
# intercept_tls_get_addr=0: the sanitizer runtime's record of dynamic TLS
# blocks goes stale once libraries with thread-locals are unloaded, and
# LeakSanitizer then crashes at exit scanning it now and then. Static TLS,
# stacks and the heap are still scanned; a block held only by another
# library's thread-local would be reported, never hidden.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests write to /tmp; a full disk shows up as odd failures far from it.
df -h "$BUILD_DIR" /tmp | awk 'NR == 1 || !seen[$1]++' | sed 's/^/disk: /'
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "${OV_JOBS:-$(nproc)}" --timeout 600 "$@"
