#!/usr/bin/env bash
# run_chains.sh (a wrapper of epidemic_fit --chains for piped answers) end to
# end: simulates the example outbreak, runs two short chains, checks the chain
# folders, their dispersed starts and the summary table, then the refusals.
# usage: run_chains_test.sh PROGRAM_FOLDER
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
script_test_setup run_chains_test.sh "$@"
script="$root/scripts/run_chains.sh"

# Runs run_chains.sh with the arguments given; leaves its status in rc.
run() {
  rc=0
  EPIFIT_BIN="${bin_override:-$bin}" bash "$script" "$@" >out.txt 2>err.txt || rc=$?
}

expect_status() {  # STATUS WHAT
  [ "$rc" -eq "$1" ] || fail "$2: exit status $rc, expected $1"
}

mkdir data
(cd data && "$bin/epidemic_gen" <"$root/examples/gen_answers.txt" >gen_report.txt 2>gen_console.txt) ||
  fail "epidemic_gen could not simulate the example"
cp "$root/examples/prior_parameters.txt" "$root/examples/param_start_values.txt" data/
# Short chains: 600 iterations, burn-in 100, thinning 5 keep 100 draws.
test_matrix="$(sed -n 1p "$root/examples/fit_answers.txt")"
printf '%s\n' "$test_matrix" 600 20 100 5 12 >short_answers.txt

# Checks one CODA pair: the quantities named, contiguous blocks of 100 draws
# that fill the output file exactly, two fields a line.
check_pair() {  # STEM NAMES...
  local stem="$1"
  shift
  [ -f "$stem.ind" ] || fail "missing $stem.ind"
  [ -f "$stem.out" ] || fail "missing $stem.out"
  local names
  names="$(awk 'NF { printf "%s ", $1 }' "$stem.ind")"
  [ "$names" = "$* " ] || fail "$stem.ind names '$names', expected '$* '"
  awk -v stem="$stem" -v want=100 '
    NR == FNR { if (NF) { n++; lo[n] = $2; hi[n] = $3 } next }
    { lines++; if (NF != 2) bad = FNR }
    END {
      if (bad) { print stem ".out line " bad " has not two fields"; exit 1 }
      for (i = 1; i <= n; i++) {
        if (lo[i] != (i == 1 ? 1 : hi[i - 1] + 1)) { print stem ".ind: blocks not contiguous"; exit 1 }
        if (hi[i] - lo[i] + 1 != want) { print stem ".ind: block " i " is not " want " draws"; exit 1 }
      }
      if (lines != hi[n]) { print stem ".out has " lines " lines, the index needs " hi[n]; exit 1 }
    }' "$stem.ind" "$stem.out" >check.txt || fail "$(cat check.txt)"
}

# Two chains end to end.
run 2 data short_answers.txt
expect_status 0 "run_chains.sh 2 data short_answers.txt"
for i in 1 2; do
  [ -d "data/chain_$i" ] || fail "no folder data/chain_$i"
  check_pair "data/chain_$i/sample" beta nu lambda
  check_pair "data/chain_$i/sample_2" beta mean sd
  check_pair "data/chain_$i/sample_3" ninf
done
[ ! -e data/chain_3 ] || fail "a third chain folder was made"
for pair in sample sample_2 sample_3; do
  cmp -s "data/chain_1/$pair.ind" "data/chain_2/$pair.ind" || fail "the chains' $pair.ind differ"
done
! cmp -s data/chain_1/sample.out data/chain_2/sample.out || fail "both chains drew the same values"

# Dispersed starts, as each chain's run record gives them: the file's values
# times exp(SD z), z of a normal deviate's size; the two chains start apart.
check_start() {  # CHAIN SD
  python3 - "data/chain_$1/run.json" "$2" data/param_start_values.txt >check.txt 2>&1 <<'PY' ||
import json, math, sys
record_path, sd, source = sys.argv[1], float(sys.argv[2]), sys.argv[3]
start = json.load(open(record_path))["starting_values"]
given = [float(x) for x in open(source).read().split()]
for name, file_value in zip(("beta", "nu", "lambda"), given):
    if sd == 0:
        assert start[name] == file_value, (name, start[name], file_value)
    else:
        z = math.log(start[name] / file_value) / sd
        assert 0 < abs(z) < 6, (name, start[name], file_value, z)
print(start["beta"], start["nu"], start["lambda"])
PY
    fail "$(cat check.txt)"
  cp check.txt "start_$1.txt"
}
for i in 1 2; do check_start "$i" 0.5; done
! cmp -s start_1.txt start_2.txt || fail "both chains start from the same values"
cp start_1.txt first_start.txt
[ -s data/summary.csv ] || fail "no data/summary.csv"

grep -q '^2 chains' out.txt || fail "the summary does not say it has 2 chains"
grep -Eq '^ +Mean +MCSE +StdDev +5% +50% +95% +ESS_bulk +ESS_tail +R_hat *$' out.txt ||
  fail "no summary table header"
for q in beta nu lambda; do
  grep -Eq "^$q( +[-+0-9.eE]+){9} *\$" out.txt || fail "no summary row for $q"
done

# Running again replaces the chain folders.
touch data/chain_1/stale.txt
run 2 data/ short_answers.txt
expect_status 0 "a second run"
[ ! -e data/chain_1/stale.txt ] || fail "the chain folder was not made afresh"
check_start 1 0.5
cmp -s first_start.txt start_1.txt || fail "the same seed gave chain 1 another start"

# With a spread of 0 every chain starts from the file's values.
EPIFIT_START_SD=0 run 2 data short_answers.txt
expect_status 0 "EPIFIT_START_SD=0"
for i in 1 2; do check_start "$i" 0; done

# Refusals of the command line: usage line, status 2.
for args in "" "0 data" "1001 data" "abc data" "-1 data" "1.5 data" "2" "2 no_such_folder" \
  "2 data no_such_answers.txt" "2 data short_answers.txt extra"; do
  # shellcheck disable=SC2086  # the words of args are the arguments
  run $args
  expect_status 2 "run_chains.sh $args"
  grep -q '^usage: run_chains.sh K FOLDER \[ANSWERS\]' err.txt || fail "no usage line for '$args'"
done

EPIFIT_START_SD=-1 run 2 data short_answers.txt
expect_status 2 "EPIFIT_START_SD=-1"
grep -q "EPIFIT_START_SD must be a number of at least 0, got '-1'" err.txt ||
  fail "a negative EPIFIT_START_SD is not refused by name"

# Starting values the sampler would refuse are refused before any chain runs.
mkdir bad_start
cp data/rem_times.txt data/inf_times.txt data/prior_parameters.txt "data/$test_matrix" bad_start/
echo "0.002 1.5" >bad_start/param_start_values.txt
run 2 bad_start short_answers.txt
expect_status 1 "two starting values"
grep -q "bad_start/param_start_values.txt: expected a number for the starting lambda" err.txt ||
  fail "the starting-values file is not named"
[ ! -e bad_start/chain_1 ] || fail "a chain folder was made for refused starting values"

# A missing input file is named.
mkdir partial
cp data/rem_times.txt data/inf_times.txt data/prior_parameters.txt data/param_start_values.txt partial/
run 2 partial short_answers.txt
expect_status 1 "a folder without the test matrix"
grep -q "cannot open input file .*/partial/$test_matrix" err.txt ||
  fail "the missing test matrix is not named"

# Programs not found.
bin_override="$work/no_programs" run 2 data short_answers.txt
expect_status 1 "EPIFIT_BIN without the programs"
grep -q 'EPIFIT_BIN' err.txt || fail "no hint at EPIFIT_BIN"

echo "run_chains.sh: all checks passed"
