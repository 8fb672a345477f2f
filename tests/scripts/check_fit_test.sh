#!/usr/bin/env bash
# check_fit.sh end to end on tiny designs (30 people, 8 outbreaks, short
# chains): the coverage table, the cutter (its files against epidemic_gen
# run to T, which draws the same outbreak up to T from the same seed), the
# two starting states, the untested share, and the refusals.
# usage: check_fit_test.sh PROGRAM_FOLDER
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
script_test_setup check_fit_test.sh "$@"
script="$root/scripts/check_fit.sh"

# Runs check_fit.sh on the programs under test; leaves its status in rc.
run() {
  rc=0
  bash "$script" "$@" --bin "$bin" >out.txt 2>err.txt || rc=$?
}

# The designs: 30 people, T 14, tests every 2 days, listed in full or only the
# infected; priors that give outbreaks still under way at T.
gen_design() {  # FOLDER LIST
  "$bin/epidemic_gen" --seed -20 --population 30 --days 14 --beta 0.01 --nu 2 --lambda 0.03 \
    --sensitivity 0.9 --specificity 0.95 --test-interval 2 --list "$2" --output "$1" \
    >/dev/null 2>&1 || fail "epidemic_gen could not make the design $1"
  printf '10 1000\n20 10\n3 100\n' >"$1/prior_parameters.txt"
  echo "0.01 2 0.03" >"$1/param_start_values.txt"
}
gen_design all all
gen_design infected infected
[ "$(head -n 1 infected/inf_times.txt)" -lt 30 ] || fail "the design 'infected' lists everyone"
# The same with half of those not yet removed untested (code 3) at the fourth test.
mkdir masked
cp all/rem_times.txt all/inf_times.txt all/prior_parameters.txt all/param_start_values.txt masked/
python3 - all/test_matrix.txt masked/test_matrix.txt <<'PY'
import sys
words = open(sys.argv[1]).read().split()
n_tests = int(words[0])
head, codes = words[:3 + n_tests], words[3 + n_tests:]
rows = [codes[i:i + n_tests] for i in range(0, len(codes), n_tests)]
for k, row in enumerate(r for r in rows if r[3] != "1"):
    if k % 2 == 0:
        row[3] = "3"
with open(sys.argv[2], "w") as f:
    f.write(f"{head[0]}\n{head[1]} {head[2]}\n{' '.join(head[3:])}\n")
    f.write("".join(" ".join(r) + "\n" for r in rows))
PY

short=(--outbreaks 8 --iterations 1000 --burn-in 200 --thin 4 --forecast-days 10 --jobs 4 --seed 1)

# Each case: DESIGN START, with what it shows.
cases=(
  "all truth"        # whole population listed, started from the simulated state
  "all import"       # the same outbreaks, started as epidemic_import starts a line list
  "infected truth"   # only the infected listed
  "masked truth"     # half of those at risk untested at the fourth test
)
kept='^outbreaks: 8 kept of [0-9]+ drawn from the prior; rejected [0-9]+ as they had fewer than 3'
cell='[01]\.[0-9]{2} ± [01]\.[0-9]{2}'
verdict='^verdict: (the intervals are calibrated within Monte Carlo error|not calibrated within '
verdict+='Monte Carlo error: .+)\.$'
for case in "${cases[@]}"; do
  read -r design start <<<"$case"
  run "$design" "${short[@]}" --start "$start" --work "run_${design}_$start"
  [ "$rc" -eq 0 ] || fail "$case: exit status $rc"
  grep -Eq "$kept removals by T" out.txt || fail "$case: no line of kept and rejected outbreaks"
  for q in ninf new_removals; do
    # Fits in which it was uncertain, then each coverage with its error.
    grep -Eq "^$q +[1-8] +$cell +$cell +[01]\.[0-9]{2}, [01]\.[0-9]{2}\$" out.txt ||
      fail "$case: no row of the 50 % and 90 % coverages of $q"
  done
  grep -Eq "$verdict" out.txt || fail "$case: no verdict"
  grep -Eq '^run time: [0-9]+ s \(8 fits, 4 at once\)$' out.txt || fail "$case: no run time"
  [ "$(find "run_${design}_$start" -path '*/fit/run.json' | wc -l)" -eq 8 ] ||
    fail "$case: not 8 fits with a run record"
  grep -L '"status": "complete"' "run_${design}_$start"/draw_*/fit/run.json | grep -q . &&
    fail "$case: a fit did not complete"
  [ "$(wc -l <"run_${design}_$start/outbreaks.csv")" -eq 9 ] ||
    fail "$case: outbreaks.csv has not 8 rows"
  cp out.txt "out_${design}_$start.txt"
done
grep -q '^note: only the infected are listed' out_infected_truth.txt ||
  fail "no note on a design that lists only the infected"
! grep -q '^note: only the infected' out_all_truth.txt || fail "the note on a design that lists everyone"
# A seed gives the same outbreaks, fits and ranks whatever --jobs is (the last
# --jobs given counts).
run all "${short[@]}" --start truth --jobs 1 --work run_one_job
[ "$rc" -eq 0 ] || fail "--jobs 1: exit status $rc"
cmp -s run_one_job/outbreaks.csv run_all_truth/outbreaks.csv || fail "--jobs 1 gave other outbreaks"

# Seed 1 gives one outbreak whose ninf is certain (the same in every draw).
grep -q '^note: ninf was the same in every draw in 1 of 8 fits, and right in all$' out_all_truth.txt ||
  fail "no note of the fit in which ninf was certain"

# The cutter: the data cut at T are those of epidemic_gen run to T with the
# outbreak's seed and parameters (the same stream up to T), rows matched one
# to one, with the design's lead time; where the design leaves people
# untested, the cut has round(share x at risk) of them at each test.
python3 - "$bin" <<'PY' >check.txt 2>&1 || fail "$(cat check.txt)"
import csv, os, subprocess, sys, tempfile
bin_dir = sys.argv[1]

def words(path):
    return open(path).read().split()

def rows(folder):
    rem, inf, tm = (words(os.path.join(folder, f + ".txt"))
                    for f in ("rem_times", "inf_times", "test_matrix"))
    n, k = int(inf[0]), int(tm[0])
    out = []
    for i in range(n):
        status = int(inf[4 + 2 * i])
        out.append((float(inf[3 + 2 * i]), status, float(rem[2 + i]) if status == 1 else None,
                    tuple(int(c) for c in tm[3 + k + i * k:3 + k + (i + 1) * k])))
    head = ([int(rem[0]), int(rem[1])], [float(x) for x in inf[1:3]],
            [float(x) for x in tm[1:3 + k]])
    return head, out

def untested_share(folder):
    (_, _, _), design_rows = rows(folder)
    fourth = [r[3][3] for r in design_rows if r[3][3] != 1]
    return fourth.count(3) / len(fourth) if fourth else 0.0

def infection_times(folder):
    inf = words(os.path.join(folder, "inf_times.txt"))
    return [float(inf[3 + 2 * i]) for i in range(int(inf[0])) if inf[4 + 2 * i] != "0"]

infected_after_T = 0  # the cut must have had something to cut
for design, listing in (("all", "all"), ("infected", "infected"), ("masked", "all")):
    lead = float(words(f"{design}/inf_times.txt")[2])
    share = untested_share(design)
    runs = f"run_{design}_truth"
    for r in csv.DictReader(open(f"{runs}/outbreaks.csv")):
        cut = f"{runs}/{r['folder']}/data"
        ref = tempfile.mkdtemp(dir=".")
        subprocess.run([f"{bin_dir}/epidemic_gen", "--seed", r["gen_seed"], "--population", "30",
                        "--days", "14", "--beta", r["beta"], "--nu", r["nu"], "--lambda",
                        r["lambda"], "--sensitivity", "0.9", "--specificity", "0.95",
                        "--test-interval", "2", "--list", listing, "--output", ref, "--overwrite"],
                       check=True, capture_output=True)
        (c_rem, c_inf, c_tm), c_rows = rows(cut)
        (g_rem, g_inf, g_tm), g_rows = rows(ref)
        where = f"{design} {r['folder']}"
        assert c_rem == g_rem and c_tm == g_tm, (where, c_rem, g_rem, c_tm, g_tm)
        assert c_inf == [14.0, lead], (where, c_inf)
        assert len(c_rows) == len(g_rows), (where, len(c_rows), len(g_rows))
        # Each cut row to a row of its own with the same times and status and
        # the same results, but where the cut has it untested; exact rows first.
        unused = list(g_rows)
        for c in sorted(c_rows, key=lambda row: 3 in row[3]):
            match = next((g for g in unused if g[:3] == c[:3] and
                          all(a == b or a == 3 for a, b in zip(c[3], g[3]))), None)
            assert match is not None, (where, "no row of epidemic_gen run to T like", c)
            unused.remove(match)
        at_risk = [g for g in g_rows if g[3][3] != 1]
        untested = sum(c[3][3] == 3 for c in c_rows)
        want = round(share * len(at_risk))
        assert untested == want, (where, untested, want)
        assert not any(3 in c[3][:3] + c[3][4:] for c in c_rows), where
        sim = f"{runs}/{r['folder']}/sim"
        infected_after_T += sum(x > 14 for x in infection_times(sim))
        # The truths: the infected listed by T, and the removals after T of
        # the run to T + 10 beyond those of the run to T.
        truth = {"ninf": sum(g[1] != 0 for g in g_rows),
                 "new_removals": int(words(f"{sim}/rem_times.txt")[1]) - g_rem[1]}
        for q, value in truth.items():
            assert int(r[f"{q}_truth"]) == value, (where, q, r[f"{q}_truth"], value)
assert infected_after_T > 0, "no simulated infection after T"
print("ok")
PY

# The ranks against each fit's draws (the truth's share of the draws below
# it, and up to those equal to it), and the table recounted from them.
python3 - "${cases[@]}" <<'PY' >check.txt 2>&1 || fail "$(cat check.txt)"
import csv, math, re, sys
for case in sys.argv[1:]:
    design, start = case.split()
    runs = f"run_{design}_{start}"
    rows = list(csv.DictReader(open(f"{runs}/outbreaks.csv")))
    printed = open(f"out_{design}_{start}.txt").read()
    for q in ("ninf", "new_removals"):
        for r in rows:
            fit = f"{runs}/{r['folder']}/fit/draws.csv"
            draws = [float(d[q]) for d in csv.DictReader(open(fit))]
            truth, u = float(r[f"{q}_truth"]), float(r[f"{q}_rank"])
            below, equal = sum(d < truth for d in draws), sum(d == truth for d in draws)
            assert below / len(draws) <= u <= (below + equal) / len(draws), (case, q, r["folder"])
            assert int(r[f"{q}_certain"]) == (min(draws) == max(draws)), (case, q, r["folder"])
        ranks = [float(r[f"{q}_rank"]) for r in rows if r[f"{q}_certain"] == "0"]
        cells = []
        for level in (0.5, 0.9):
            p = sum((1 - level) / 2 <= u <= (1 + level) / 2 for u in ranks) / len(ranks)
            cells.append(f"{p:.2f} ± {math.sqrt(p * (1 - p) / len(ranks)):.2f}")
        line = re.search(f"^{q} .*$", printed, re.M).group(0).split()
        assert line[1:8] == [str(len(ranks))] + " ".join(cells).split(), (case, q, line, cells)
print("ok")
PY

# Both starts fit the same cut data: only the starting infection times and
# statuses of those not removed may differ.
for data in run_all_truth/draw_*/data; do
  other="run_all_import/${data#run_all_truth/}"
  [ -d "$other" ] || fail "the two starts did not keep the same outbreaks ($data)"
  for name in rem_times test_matrix prior_parameters param_start_values; do
    cmp -s "$data/$name.txt" "$other/$name.txt" ||
      fail "$other/$name.txt differs between the starts"
  done
  paste <(tail -n +3 "$data/inf_times.txt") <(tail -n +3 "$other/inf_times.txt") |
    awk '($2 == 1) != ($4 == 1) { exit 1 }' || fail "$other/inf_times.txt has other removed rows"
  cmp -s <(head -n 2 "$data/inf_times.txt") <(head -n 2 "$other/inf_times.txt") ||
    fail "$other/inf_times.txt has another head"
done
! cmp -s <(cat run_all_truth/draw_*/data/inf_times.txt) \
  <(cat run_all_import/draw_*/data/inf_times.txt) || fail "the imported start is the simulated truth"

# Refusals: one line naming the problem; 1 for data, 2 for options.
mkdir no_priors
cp all/rem_times.txt all/inf_times.txt all/test_matrix.txt all/param_start_values.txt no_priors/
mkdir -p full && touch full/x
refusals=(
  "1|no_priors|missing data file no_priors/prior_parameters.txt"
  "1|no_such_folder|missing data file no_such_folder/rem_times.txt"
  "2|all --iterations 1000 --burn-in 1000|--burn-in 1000 must be below --iterations 1000"
  "2|all --outbreaks 0|--outbreaks: must be at least 1, got 0"
  "2|all --work full|--work full is not a new or empty folder"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r want args message <<<"$refusal"
  # shellcheck disable=SC2086  # the words of args are the arguments
  run $args
  [ "$rc" -eq "$want" ] || fail "check_fit.sh $args: exit status $rc, expected $want"
  grep -qF -- "$message" err.txt || fail "check_fit.sh $args: no message '$message'"
done

# Known infections: the not removed infected 2 days before T or earlier are
# listed as status 3, which the fits take (and the import's start keeps).
run all "${short[@]}" --start import --known-after 2 --work run_known
[ "$rc" -eq 0 ] || fail "--known-after: exit status $rc"
grep -qs ' 3$' run_known/*/data/inf_times.txt || fail "--known-after: no status-3 row in any cut"
grep -Eq "$verdict" out.txt || fail "--known-after: no verdict"

echo "check_fit.sh: all checks passed"
