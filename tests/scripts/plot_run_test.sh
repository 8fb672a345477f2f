#!/usr/bin/env bash
# plot_run.py on two short chains of the example outbreak: one PNG per CODA
# pair, and one-line refusals of missing or truncated files. Exits 77 (skip)
# when no Python with matplotlib is found.
# usage: plot_run_test.sh PROGRAM_FOLDER
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: plot_run_test.sh PROGRAM_FOLDER" >&2; exit 2; }
bin="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
script="$root/scripts/plot_run.py"

# The python3 first on PATH may lack the system's matplotlib.
py=""
for candidate in /usr/bin/python3 "$(command -v python3 || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ] &&
    "$candidate" -c 'import matplotlib' >/dev/null 2>&1; then
    py="$candidate"
    break
  fi
done
if [ -z "$py" ]; then
  echo "SKIP: no Python with matplotlib (apt-get install python3-matplotlib)"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  for f in out.txt err.txt; do [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# Runs plot_run.py with the arguments given; leaves its status in rc.
run() {
  rc=0
  "$py" "$script" "$@" >out.txt 2>err.txt || rc=$?
}

# A refusal: status 1 and a single line on stderr that contains TEXT.
expect_refusal() {  # TEXT WHAT
  [ "$rc" -eq 1 ] || fail "$2: exit status $rc, expected 1"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$2: the message is not one line"
  grep -q "^plot_run.py: .*$1" err.txt || fail "$2: the message does not mention '$1'"
}

# Two short chains (100 draws each) of the example.
mkdir data
(cd data && "$bin/epidemic_gen" <"$root/examples/gen_answers.txt" >/dev/null 2>&1) ||
  fail "epidemic_gen could not simulate the example"
cp "$root/examples/prior_parameters.txt" "$root/examples/param_start_values.txt" data/
printf '%s\n' "$(sed -n 1p "$root/examples/fit_answers.txt")" 600 20 100 5 12 >answers.txt
for i in 1 2; do
  cp -r data "chain_$i"
  (cd "chain_$i" && "$bin/epidemic_fit" --seed "$i" <../answers.txt >/dev/null 2>&1) ||
    fail "epidemic_fit failed for chain $i"
done

is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

run chain_1 chain_2
[ "$rc" -eq 0 ] || fail "plot_run.py chain_1 chain_2: exit status $rc"
printf '%s\n' chain_1/sample.png chain_1/sample_2.png chain_1/sample_3.png >expected.txt
cmp -s out.txt expected.txt || fail "the paths printed are not the three PNGs"
for f in sample sample_2 sample_3; do
  is_png "chain_1/$f.png" || fail "chain_1/$f.png is not a PNG"
  [ ! -e "chain_2/$f.png" ] || fail "a PNG was written into the second run"
done

# Refusals: no PNG is written when a file is bad.
cp -r chain_2 truncated
head -n 150 chain_2/sample.out >truncated/sample.out
rm -f truncated/*.png
run truncated chain_1
expect_refusal "truncated/sample.out is truncated" "a truncated sample.out"
[ -z "$(ls truncated/*.png 2>/dev/null)" ] || fail "a PNG was written despite the truncated file"

cp -r chain_2 missing
rm missing/sample_2.out
run chain_1 missing
expect_refusal "cannot read missing/sample_2.out" "a missing sample_2.out"

# n_iter equal to burn_in: every index line is an empty range.
mkdir burnt
(cd data && printf '%s\n' "$(sed -n 1p "$root/examples/fit_answers.txt")" 100 100 100 5 12 |
  "$bin/epidemic_fit" --seed 1 >/dev/null 2>&1 && mv sample*.ind sample*.out ../burnt/) ||
  fail "epidemic_fit failed for a run that is all burn-in"
run burnt
expect_refusal "beta has no draws" "a run that is all burn-in"

mkdir empty
run empty
expect_refusal "no CODA pair" "a folder without CODA files"

run chain_1 no_such_run
expect_refusal "no_such_run" "a RUN that does not exist"

run
[ "$rc" -eq 2 ] || fail "no RUN: exit status $rc, expected 2"
grep -q '^usage: plot_run.py RUN' err.txt || fail "no usage line without RUN"

# Without matplotlib: a stand-in package that cannot be imported hides it.
mkdir -p hide/matplotlib
echo 'raise ImportError("hidden for the test")' >hide/matplotlib/__init__.py
rc=0
PYTHONPATH="$work/hide" "$py" "$script" chain_1 >out.txt 2>err.txt || rc=$?
[ "$rc" -eq 1 ] || fail "without matplotlib: exit status $rc, expected 1"
[ "$(cat err.txt)" = "plot_run.py: matplotlib is not installed (apt-get install python3-matplotlib)" ] ||
  fail "without matplotlib: wrong message"

echo "plot_run.py: all checks passed"
