#!/usr/bin/env bash
# Builds the programs as users run them, in build/: optimised, without
# assertions and without the test suite. The test builds live in their own
# folders (build-test/, build-asan/), so running the tests never changes the
# programs in build/apps.
#
#   scripts/build.sh                   configure and build
#   scripts/build.sh --configure-only  only configure (EPIFIT_BUILD_DIR picks the folder)
set -euo pipefail
cd "$(dirname "$0")/.."

configure_only=""
for arg in "$@"; do
  case "$arg" in
    --configure-only) configure_only=yes ;;
    *) echo "usage: scripts/build.sh [--configure-only]" >&2; exit 2 ;;
  esac
done
build="${EPIFIT_BUILD_DIR:-build}"

scripts/install-deps.sh
# Every setting is given, so that a cache left by an older configuration of
# build/ cannot carry test-only settings into the programs.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DEPIFIT_ASSERTS=OFF -DEPIFIT_SANITIZE= \
  -DEPIFIT_BUILD_TESTS=OFF -DEPIFIT_BUILD_BENCH=OFF >/dev/null
[ -n "$configure_only" ] && exit 0
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target epidemic_gen epidemic_fit outbreak_fit epidemic_summary epidemic_import >/dev/null
