#!/usr/bin/env bash
# Builds the benchmarks (optimised) and prints their table, all measured in
# this one run: infection moves per second from scratch and incremental, and
# seconds per iteration with N/10 moves, at 500, 5,000 and 45,000 listed
# individuals, each with times as drawn, in six decimals (as epidemic_gen
# writes them: a few ties) and in whole days (ties everywhere); then the peak
# memory of a 100000-iteration run of epidemic_fit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEPIFIT_BUILD_TESTS=OFF \
  -DEPIFIT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target infection_moves epidemic_fit >/dev/null
build-bench/bench/infection_moves "$PWD/build-bench/apps/epidemic_fit"
