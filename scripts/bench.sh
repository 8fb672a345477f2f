#!/usr/bin/env bash
# Builds the benchmarks (optimised) and prints their table: infection moves
# per second from scratch and incremental, time per iteration, and the peak
# memory of a 100000-iteration run of epidemic_fit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEPIFIT_BUILD_TESTS=OFF \
  -DEPIFIT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" --target infection_moves epidemic_fit >/dev/null
build-bench/bench/infection_moves "$PWD/build-bench/apps/epidemic_fit"
