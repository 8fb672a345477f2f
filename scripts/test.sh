#!/usr/bin/env bash
# Builds epifit and runs the whole test suite through ctest.
#
#   scripts/test.sh              test build in build-test/ (assertions kept)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
# The programs users run are built by scripts/build.sh in build/; the test
# builds never touch that folder.
#   --werror                     treat compiler warnings as errors
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
werror=OFF
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize="address,undefined" ;;
    --werror) werror=ON ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--werror]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

build=build-test
[ -n "$sanitize" ] && build=build-asan
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -DEPIFIT_WERROR="$werror" -DEPIFIT_SANITIZE="$sanitize" \
  -DEPIFIT_BUILD_TESTS=ON -DEPIFIT_ASSERTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A suite that built no tests is a failure, not a pass.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
