#!/usr/bin/env bash
# The workflow end to end: two tiny data sets (a folder and a line list) x 2
# chains with --cores 2, then the table across them; a second run finds
# nothing to do, and a changed data set refits only that one.
# usage: workflow_test.sh PROGRAM_FOLDER     (exit 77: snakemake is not installed)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: workflow_test.sh PROGRAM_FOLDER" >&2; exit 2; }
bin="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v snakemake >/dev/null || { echo "snakemake is not installed: skipped"; exit 77; }

work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/log" ] && tail -n 40 "$work/log" >&2; exit 1; }

# The workflow's own files, and a config of its own in a scratch folder.
mkdir -p "$work/workflow" "$work/data"
ln -s "$root/workflow/scripts" "$work/workflow/scripts"
ln -s "$root/scripts" "$work/scripts"
cp -r "$root/examples/smallpox" "$work/data/smallpox"
cp "$root/examples/ward/cases.csv" "$root/examples/ward/tests.csv" "$work/data/"
cat > "$work/workflow/config.yaml" <<CONFIG
bin: $bin
chains: 2
start_sd: 0.5
fit: {iterations: 400, updates: 10, burn_in: 100, thin: 2, tests: all,
      weibull_update: collapsed, forecast: 10}
datasets:
  smallpox: {folder: data/smallpox, program: outbreak_fit}
  ward:
    linelist: {cases: data/cases.csv, tests: data/tests.csv,
               options: --population 60 --end 49 --lead 14 --sensitivity 0.85 --specificity 0.98}
warn: {rhat_above: 1.01, ess_below: 400}
CONFIG

run() { snakemake -s "$root/workflow/Snakefile" --directory "$work" --cores 2 "$@" >"$work/log" 2>&1; }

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
done
# Short chains: the warning column says so.
grep -q 'below 400' "$table" || fail "no warning for a short chain"

run || fail "the second run failed"
grep -q 'Nothing to be done' "$work/log" || fail "a second run did something"

# A change to one data set refits that one only.
echo >> "$work/data/tests.csv"
run -n || fail "the dry run failed"
grep -q 'import_line_list' "$work/log" || fail "the changed line list is not imported again"
if grep -Eq 'results/smallpox/chain_[0-9]+/run\.json' "$work/log"; then
  fail "an unchanged data set is fitted again"
fi
echo ok
