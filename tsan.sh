#!/usr/bin/env bash
# The thread-sanitizer lane: builds, with -fsanitize=thread into build-tsan,
# only the test programs of target concurrency_tests (and the libraries they
# load), then runs only the tests labelled "concurrency". Prints ctest's
# summary; exits non-zero when a test fails or TSan reports anything.
set -uo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
JOBS=${OV_TSAN_JOBS:-$(nproc)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOV_TSAN=ON -DOV_SANITIZE=OFF -DOV_BENCH=OFF -DOV_WERROR=ON -DOV_DEBUG_INFO="${OV_DEBUG_INFO:-lines}" \
  -DOV_TEST_OPTIMIZATION=-O0 "${launcher[@]}" >/dev/null || exit 1
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target concurrency_tests || exit 1

# The first report ends the test, with the second stack of a lock-order
# inversion. No suppressions: a report from our code is a fault to fix.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$BUILD_DIR" -L '^concurrency$' --no-tests=error --output-on-failure \
  --parallel "$JOBS" --timeout 300 "$@"
