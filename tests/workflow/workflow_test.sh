#!/usr/bin/env bash
# The workflow end to end: two tiny data sets (a folder and a line list) x 2
# chains with --cores 2, then the table across them and the plots; a second
# run finds nothing to do; an edited line list is imported and fitted again,
# starting where its last fit ended, the other data set is not; a failed fit leaves no run folder and is redone
# next time; configurations the schema refuses; the shipped
# configuration passes it, and plots: false leaves the plots and reports out.
# usage: workflow_test.sh PROGRAM_FOLDER     (exit 77: snakemake is not installed)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: workflow_test.sh PROGRAM_FOLDER" >&2; exit 2; }
bin="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v snakemake >/dev/null || { echo "snakemake is not installed: skipped"; exit 77; }

work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/log" ] && tail -n 40 "$work/log" >&2; exit 1; }

source "$root/tests/workflow/scratch.sh"
scratch_workflow "$work" "$bin" "$root"

run() { snakemake -s "$root/workflow/Snakefile" --directory "$work" --cores 2 "$@" >"$work/log" 2>&1; }
is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
# The sha256 that a run record gives for its removal-times file.
recorded_removals() {  # RUN_FOLDER
  python3 -c 'import json, sys
files = json.load(open(sys.argv[1] + "/run.json"))["data_files"]
print([f["sha256"] for f in files if f["name"].endswith("rem_times.txt")][0])' "$1"
}
# Every plot of a data set exists, is a PNG, and plots.txt lists it.
check_plots() {  # DATASET
  local list="$work/results/$1/plots.txt" f
  for f in sample sample_2 sample_3 reproduction forecast_curve individuals; do
    is_png "$work/results/$1/chain_1/$f.png" || fail "no $f.png for $1"
    grep -qx "results/$1/chain_1/$f.png" "$list" || fail "$list does not list $f.png"
  done
  grep -q '<img src="data:image/png;base64,' "$work/results/$1/report.html" ||
    fail "no results/$1/report.html with its plots"
}

run || fail "the workflow failed"
table="$work/results/summary.csv"
[ -s "$table" ] || fail "no results/summary.csv"
head -n 1 "$table" | grep -qx 'dataset,quantity,mean,q5,q50,q95,ess_bulk,rhat,p_over,median_new_cases,warning' ||
  fail "header: $(head -n 1 "$table")"
for ds in smallpox ward; do
  for q in beta nu lambda ninf; do
    grep -q "^$ds,$q," "$table" || fail "no row for $ds $q"
  done
  for k in 1 2; do
    [ -s "$work/results/$ds/chain_$k/run.json" ] || fail "no run record for $ds chain $k"
  done
  check_plots "$ds"
done
# Short chains: the warning column says so.
grep -q 'below 400' "$table" || fail "no warning for a short chain"

run || fail "the second run failed"
grep -q 'Nothing to be done' "$work/log" || fail "a second run did something"

# One removal date of the line list edited: the ward is imported and fitted
# again, into run folders that hold the new run alone; the smallpox fit stays.
# The ward now set to refit from its last fit: each chain starts where it
# ended, with refit's burn-in, and the state kept is the new fit's.
cp "$work/results/smallpox/chain_1/run.json" "$work/smallpox_run.json"
old_ward="$(recorded_removals "$work/results/ward/chain_1")"
cmp -s "$work/results/ward/chain_1/final_state.json" "$work/results/ward/last/chain_1/final_state.json" ||
  fail "the state where ward chain 1 ended was not kept"
sed -i 's/^  ward:$/  ward:\n    refit: {from_last: true, burn_in: 0}/' "$work/workflow/config.yaml"
grep -q 'refit: {from_last: true' "$work/workflow/config.yaml" || fail "refit was not set"
awk -F, -v OFS=, 'NR > 1 && $2 != "" && !done { $2 = $2 - 0.5; done = 1 } 1' \
  "$root/examples/ward/cases.csv" >"$work/data/cases.csv"
cmp -s "$root/examples/ward/cases.csv" "$work/data/cases.csv" && fail "the line list was not edited"
run -n || fail "the dry run failed"
grep -q 'import_line_list' "$work/log" || fail "the changed line list is not imported again"
grep -Eq 'output: results/smallpox/chain_[0-9]+' "$work/log" && fail "an unchanged data set is fitted again"
run || fail "the refit after an edited line list failed"
now="$(sha256sum "$work/results/ward/data/rem_times.txt" | cut -d' ' -f1)"
[ "$now" != "$old_ward" ] || fail "the edited removal date did not change rem_times.txt"
for k in 1 2; do
  [ "$(recorded_removals "$work/results/ward/chain_$k")" = "$now" ] ||
    fail "ward chain $k was not fitted to the edited data"
  python3 - "$work/results/ward" "$k" <<'PY' || fail "ward chain $k did not start from its last fit"
import json, sys
folder, k = sys.argv[1], sys.argv[2]
record = json.load(open(f"{folder}/chain_{k}/run.json"))
assert record["starting_values"]["from_run"] == f"{folder}/last/chain_{k}", record["starting_values"]
assert record["settings"]["burn_in"] == 0, record["settings"]
PY
  cmp -s "$work/results/ward/chain_$k/final_state.json" \
    "$work/results/ward/last/chain_$k/final_state.json" || fail "ward chain $k's new state not kept"
done
cmp -s "$work/smallpox_run.json" "$work/results/smallpox/chain_1/run.json" ||
  fail "the smallpox chain was fitted again"
check_plots ward
run || fail "the run after the refit failed"
grep -q 'Nothing to be done' "$work/log" || fail "the run after the refit did something"

# A fit that fails (a burn-in longer than the chain) leaves no run folder, and
# its log says why; with the setting mended, the next run makes them again.
# (The ward's refit, whose burn-in would hold, is set off first.)
sed -i '/^    refit: {from_last: true, burn_in: 0}$/d' "$work/workflow/config.yaml"
sed -i 's/burn_in: 100,/burn_in: 1000,/' "$work/workflow/config.yaml"
run --keep-going && fail "fits with a burn-in longer than the chain did not fail"
for ds in smallpox ward; do
  for k in 1 2; do
    [ ! -e "$work/results/$ds/chain_$k" ] || fail "a failed fit left results/$ds/chain_$k"
    grep -q "option '--burn-in' needs at most the 400 iterations" \
      "$work/results/$ds/logs/fit_chain_$k.log" || fail "the log of $ds chain $k does not say why"
  done
done
sed -i 's/burn_in: 1000,/burn_in: 100,/' "$work/workflow/config.yaml"
run || fail "the run after the failed fits failed"
for ds in smallpox ward; do
  for k in 1 2; do
    [ -s "$work/results/$ds/chain_$k/run.json" ] || fail "results/$ds/chain_$k was not made again"
  done
  check_plots "$ds"
done

# Configurations refused when they are read, before anything runs: each case
# a config (YAML, one line) and what the error says.
refused() {  # NAME CONFIG EXPECTED
  local dir="$work/refused/$1"
  mkdir -p "$dir/workflow"
  ln -s "$root/workflow/scripts" "$dir/workflow/scripts"
  ln -s "$work/data" "$dir/data"
  printf 'bin: %s\nchains: 1\n%s\n' "$bin" "$2" >"$dir/workflow/config.yaml"
  local rc=0
  snakemake -s "$root/workflow/Snakefile" --directory "$dir" --cores 1 >"$work/log" 2>&1 || rc=$?
  [ "$rc" -ne 0 ] || fail "$1: the workflow ran"
  grep -q 'Error validating config file' "$work/log" || fail "$1: not refused by the schema"
  grep -qF -- "$3" "$work/log" || fail "$1: the error does not say \"$3\""
  [ ! -e "$dir/results" ] && [ ! -e "$dir/summary.csv" ] || fail "$1: files were written"
}
folder='{folder: data/smallpox, program: outbreak_fit}'
refused dotdot "datasets: {'..': $folder}" "'..' does not match"
refused dot "datasets: {'.': $folder}" "'.' does not match"
refused hidden "datasets: {.ward: $folder}" "'.ward' does not match"
refused option "datasets: {-ward: $folder}" "'-ward' does not match"
refused table "datasets: {summary.csv: $folder}" "'summary.csv' should not be valid"
refused nested "datasets: {smallpox: {folder: data/smallpox, ward: $folder}}" \
  "('ward' was unexpected)"
refused under_warn "datasets: {smallpox: $folder}
warn: {ward: $folder}" "('ward' was unexpected)"
refused misspelt "datasets: {smallpox: $folder}
fit: {burnin: 100}" "('burnin' was unexpected)"
refused no_folder "datasets: {smallpox: {program: outbreak_fit}}" "'folder' is a required property"
refused no_datasets "fit: {iterations: 10}" "'datasets' is a required property"
refused bad_tests "datasets: {smallpox: $folder}
fit: {tests: some}" "'some' does not match"

# The shipped configuration passes the schema (a dry run from a copy).
mkdir -p "$work/shipped/workflow"
ln -s "$root/workflow/scripts" "$work/shipped/workflow/scripts"
ln -s "$root/examples" "$work/shipped/examples"
cp "$root/workflow/config.yaml" "$work/shipped/workflow/"
snakemake -s "$root/workflow/Snakefile" --directory "$work/shipped" --cores 1 -n >"$work/log" 2>&1 ||
  fail "the shipped configuration is refused"
grep -q '^rule plots:' "$work/log" || fail "the shipped configuration draws no plots"
# plots: false leaves them out, for a machine without matplotlib.
sed -i 's/^plots: true$/plots: false/' "$work/shipped/workflow/config.yaml"
grep -qx 'plots: false' "$work/shipped/workflow/config.yaml" || fail "no plots: true to turn off"
snakemake -s "$root/workflow/Snakefile" --directory "$work/shipped" --cores 1 -n >"$work/log" 2>&1 ||
  fail "plots: false is refused"
grep -Eq '^rule (plots|report):' "$work/log" && fail "plots: false still draws the plots"
echo ok
