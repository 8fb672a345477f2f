#!/usr/bin/env bash
# The programs users run are built without test-only settings, whatever an
# earlier configuration of their folder left in the CMake cache, and the test
# command builds elsewhere.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A folder once configured as a test build, assertions and sanitizers on.
cmake -S "$root" -B "$work/build" -DEPIFIT_ASSERTS=ON -DEPIFIT_SANITIZE=address,undefined \
  -DEPIFIT_BUILD_TESTS=OFF >/dev/null
EPIFIT_BUILD_DIR="$work/build" "$root/scripts/build.sh" --configure-only
cache="$work/build/CMakeCache.txt"
grep -qx 'EPIFIT_ASSERTS:BOOL=OFF' "$cache" || fail "assertions still on: $(grep EPIFIT_ASSERTS "$cache")"
grep -qx 'EPIFIT_SANITIZE:STRING=' "$cache" || fail "sanitizers still on: $(grep EPIFIT_SANITIZE: "$cache")"
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" || fail "not an optimised build"

# The test command builds in its own folders, never in build/.
! grep -Eq '^build=build$' "$root/scripts/test.sh" || fail "scripts/test.sh builds in build/"
echo "ok"
