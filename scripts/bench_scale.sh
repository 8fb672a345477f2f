#!/usr/bin/env bash
# Seconds per iteration, per-move cost and peak memory of epidemic_fit at
# growing numbers of listed individuals, as drawn and in whole days, with N/10
# infection moves per iteration, all tests used, --weibull-update collapsed
# --infection-moves mixed; and the growth exponent of the per-move cost
# between successive sizes. The outbreaks are made with epidemic_gen --fast
# (cached in build-bench/scale/); "whole days" rounds every removal time up
# to its day (tests fall on whole days, so every test code stays valid).
# Seconds per iteration are the difference of a run of 2 + K and one of 2
# iterations, over K (about 3 million moves), so that reading the files and
# writing the outputs do not count; each the faster of two runs.
#   scripts/bench_scale.sh [SIZES...]     default: 500 5000 50000 200000 500000
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DEPIFIT_BUILD_TESTS=OFF \
  -DEPIFIT_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j 4 --target epidemic_fit epidemic_gen >/dev/null
bin=$PWD/build-bench/apps
cases=$PWD/build-bench/scale
mkdir -p "$cases"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(500 5000 50000 200000 500000)

# make DIR LISTED: an outbreak of about LISTED infected by T = 46, tested
# every 2 days (R0 about 2.3). A larger population is slower to take off, so
# the population starts at 1.46 LISTED and is scaled until the outbreak
# lists from 0.8 to 1.25 LISTED.
make_case() {
  local dir=$1 listed=$2
  [ -f "$dir/drawn/inf_times.txt" ] && [ "$dir/drawn/inf_times.txt" -nt "$bin/epidemic_gen" ] && return
  local pop=$((listed * 146 / 100)) got=0 tries=0
  while { [ "$got" -lt $((listed * 8 / 10)) ] || [ "$got" -gt $((listed * 5 / 4)) ]; } &&
    [ "$tries" -lt 6 ]; do
    [ "$got" -gt 0 ] && pop=$(python3 -c "print(int($pop * ($listed / $got) ** 0.7))")
    local beta
    beta=$(python3 -c "print(0.39 / $pop)")
    # The first seed from -7 down whose outbreak takes off (a tenth of the
    # population by T; an outbreak may die out at its start).
    local seed=-7
    while :; do
      rm -rf "$dir" && mkdir -p "$dir/drawn" "$dir/days"
      "$bin/epidemic_gen" --fast --seed "$seed" --population "$pop" --days 46 --beta "$beta" \
        --nu 2 --lambda 0.03 --sensitivity 0.9 --specificity 0.95 --test-interval 2 \
        --output "$dir/drawn" >/dev/null 2>&1
      got=$(head -n 1 "$dir/drawn/inf_times.txt")
      [ "$got" -ge $((pop / 10)) ] && break
      seed=$((seed - 1))
    done
    tries=$((tries + 1))
  done
  cp examples/prior_parameters.txt examples/param_start_values.txt "$dir/drawn/"
  cp "$dir/drawn/"*.txt "$dir/days/"
  # Removal times rounded up to their day.
  python3 - "$dir/drawn/rem_times.txt" "$dir/days/rem_times.txt" <<'PY'
import math, sys
lines = open(sys.argv[1]).read().split("\n")
out = lines[:2] + [str(math.ceil(float(x))) if x.strip() else x for x in lines[2:]]
open(sys.argv[2], "w").write("\n".join(out))
PY
}

# run DIR ITERATIONS: "seconds peak_kB" of one fit.
run() {
  local dir=$1 iterations=$2 n
  n=$(head -n 1 "$dir/inf_times.txt")
  rm -rf "$dir/out"
  /usr/bin/time -f "%e %M" -o "$dir/time.txt" "$bin/epidemic_fit" --seed 1 --data "$dir" \
    --test-file test_matrix.txt --iterations "$iterations" --updates $((n / 10)) --burn-in 0 \
    --thin 1 --tests all --weibull-update collapsed --infection-moves mixed --quiet \
    --output "$dir/out" >/dev/null 2>&1
  cat "$dir/time.txt"
}

# fastest DIR ITERATIONS: "seconds peak_kB" of the faster of two fits.
fastest() {
  local a b
  a=$(run "$1" "$2")
  b=$(run "$1" "$2")
  python3 -c "import sys; a, b = sys.argv[1].split(), sys.argv[2].split(); print(' '.join(a if float(a[0]) <= float(b[0]) else b))" "$a" "$b"
}

printf '%9s %-10s %12s %14s %10s %9s\n' listed times s/iteration "s/move (x1e6)" "peak MB" exponent
for kind in drawn days; do
  previous=""
  for size in "${sizes[@]}"; do
    make_case "$cases/$size" "$size"
    dir="$cases/$size/$kind"
    n=$(head -n 1 "$dir/inf_times.txt")
    # Enough iterations for about 3 million moves (10 s or so) at every size,
    # and the faster of two runs of each length, so that a moment's load on
    # a shared machine counts less.
    k=$((30000000 / (n + 1000) + 2))
    read -r t0 _ < <(fastest "$dir" 2)
    read -r t1 mem < <(fastest "$dir" $((2 + k)))
    python3 - "$n" "$kind" "$t0" "$t1" "$k" "$mem" "$previous" > "$cases/row.txt" <<'PY'
import math, sys
n, kind, t0, t1, k, mem = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
per_it = max(t1 - t0, 1e-9) / k
per_move = per_it / max(n // 10, 1)
exponent = ""
if sys.argv[7]:
    pn, pm = sys.argv[7].split(":")
    exponent = "%.2f" % (math.log(per_move / float(pm)) / math.log(n / float(pn)))
print("%9d %-10s %12.5f %14.3f %10.1f %9s" % (n, kind, per_it, per_move * 1e6, mem / 1024, exponent))
print("%d:%r" % (n, per_move))
PY
    head -n 1 "$cases/row.txt"
    previous=$(tail -n 1 "$cases/row.txt")
  done
done
