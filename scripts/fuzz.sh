#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from
# its seeds and stored crash inputs. Exits with status 1 when a target finds a
# crash, leaving the input under <build>/findings/<target>/.
#
#   scripts/fuzz.sh [seconds per target, default 15]
#
# FUZZ_BUILD_DIR chooses the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(sampler_files sampler_console simulator_dialogue coda_pair line_list run_record draws_csv)

scripts/install-deps.sh clang
# libFuzzer and the sanitizer runtimes come with the compiler-rt package of
# the installed clang's version.
major=$(clang++ -dumpversion | cut -d. -f1)
scripts/install-deps.sh "libclang-rt-${major}-dev"

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# New inputs go to a throw-away folder, so the stored seeds stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets write their files in scratch folders under TMPDIR; memory is
# faster than a disk for the simulator's fsync on every output file.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for t in "${targets[@]}"; do
  findings="$build/findings/$t"
  rm -rf "$findings"
  mkdir -p "$findings" "$work/$t"
  inputs=("$work/$t" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  # -close_fd_mask=3 silences the programs' prompts; libFuzzer and the
  # sanitizers still report on a copy of standard error.
  if "$build/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=4096 \
    -close_fd_mask=3 -artifact_prefix="$findings/" "${inputs[@]}" >"$findings/log" 2>&1; then
    echo "fuzz $t: no crash ($(grep -o 'Done [0-9]* runs' "$findings/log" || echo 'ran'))"
  else
    status=1
    echo "fuzz $t: CRASH; input and log in $findings" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$findings/log" | head -n 20 >&2 || true
  fi
done
exit "$status"
