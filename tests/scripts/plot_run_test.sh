#!/usr/bin/env bash
# plot_run.py on two short chains of the example outbreak: one PNG per CODA
# pair, and one-line refusals of missing or truncated files; first, with
# stand-in interpreters, how it finds one that has matplotlib. Exits 77
# (skip) after those first checks when no Python with matplotlib is found.
# usage: plot_run_test.sh PROGRAM_FOLDER
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: plot_run_test.sh PROGRAM_FOLDER" >&2; exit 2; }
bin="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
script="$root/scripts/plot_run.py"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  for f in out.txt err.txt; do [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# Runs plot_run.py with the arguments given; leaves its status in rc.
run_with() {  # INTERPRETER ARGS...
  local interpreter="$1"
  shift
  rc=0
  "$interpreter" "$script" "$@" >out.txt 2>err.txt || rc=$?
}
run() { run_with "$py" "$@"; }

# A refusal: status 1 and a single line on stderr that contains TEXT.
expect_refusal() {  # TEXT WHAT
  [ "$rc" -eq 1 ] || fail "$2: exit status $rc, expected 1"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$2: the message is not one line"
  grep -q "^plot_run.py: .*$1" err.txt || fail "$2: the message does not mention '$1'"
}

# Finding matplotlib, with stand-ins: a package that cannot be imported hides
# it, and a fallback interpreter that announces itself shows it was reached.
mkdir -p tiny hide/matplotlib stub/matplotlib
printf 'beta 1 2\n' >tiny/sample.ind
printf '1 0.5\n2 0.6\n' >tiny/sample.out
echo 'raise ImportError("hidden for the test")' >hide/matplotlib/__init__.py
printf 'import sys\nprint("the fallback has matplotlib", file=sys.stderr)\nsys.exit(3)\n' \
  >stub/matplotlib/__init__.py
printf '#!/bin/sh\nPYTHONPATH="%s/stub" exec python3 "$@"\n' "$work" >fallback_python
chmod +x fallback_python
first="$(python3 -c 'import sys; print(sys.executable)')"

hidden() {  # FALLBACK: plot_run.py under the python3 on PATH, without matplotlib
  rc=0
  PYTHONPATH="$work/hide" EPIFIT_FALLBACK_PYTHON="$1" python3 "$script" tiny >out.txt 2>err.txt ||
    rc=$?
}
hidden "$work/fallback_python"
[ "$rc" -eq 3 ] && [ "$(cat err.txt)" = "the fallback has matplotlib" ] ||
  fail "the fallback interpreter was not run (exit status $rc)"

hidden /usr/bin/python3
tried="$first and /usr/bin/python3"
[ "$first" -ef /usr/bin/python3 ] && tried="/usr/bin/python3"
expected="plot_run.py: no Python with matplotlib: tried $tried (apt-get install python3-matplotlib)"
[ "$rc" -eq 1 ] && [ "$(cat err.txt)" = "$expected" ] ||
  fail "without matplotlib: exit status $rc and '$(cat err.txt)', expected 1 and '$expected'"

hidden "$work/no_such_python"
expected="plot_run.py: no Python with matplotlib: tried $first; the fallback $work/no_such_python \
cannot be run (apt-get install python3-matplotlib)"
[ "$rc" -eq 1 ] && [ "$(cat err.txt)" = "$expected" ] ||
  fail "a missing fallback: '$(cat err.txt)', expected '$expected'"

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
printf '%s\n' chain_1/sample.png chain_1/sample_2.png chain_1/sample_3.png \
  chain_1/reproduction.png chain_1/individuals.png >expected.txt
cmp -s out.txt expected.txt || fail "the paths printed are not one PNG per CODA pair"
for f in sample sample_2 sample_3 reproduction individuals; do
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

# The python3 on PATH without matplotlib: the plots come from /usr/bin/python3.
if ! python3 -c 'import matplotlib' >/dev/null 2>&1 &&
  /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1; then
  rm -f chain_1/*.png
  run_with python3 chain_1
  [ "$rc" -eq 0 ] || fail "the fallback to /usr/bin/python3: exit status $rc"
  is_png chain_1/sample.png || fail "the fallback to /usr/bin/python3 drew no sample.png"
fi

echo "plot_run.py: all checks passed"
