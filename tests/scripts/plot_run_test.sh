#!/usr/bin/env bash
# plot_run.py on two short chains of the example outbreak: one PNG per CODA
# pair, and one-line refusals of missing, truncated or changed files; the data
# files found for runs fitted elsewhere; the pictures of an outbreak under way
# (the ward line list) checked against its data files; first, with
# stand-in interpreters, how it finds one that has matplotlib. Exits 77
# (skip) after those first checks when no Python with matplotlib is found.
# usage: plot_run_test.sh PROGRAM_FOLDER
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
script_test_setup plot_run_test.sh "$@"
script="$root/scripts/plot_run.py"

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

python_with_matplotlib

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

# A line list imported (non-removed people get the placeholder removal time T)
# and fitted with --data and --output relative to the folder the fit ran in,
# so run.json names the data files relative to that folder.
"$bin/epidemic_import" "$root/examples/ward/cases.csv" --tests "$root/examples/ward/tests.csv" \
  --population 60 --end 49 --lead 14 --sensitivity 0.85 --specificity 0.98 \
  --out ward_data >/dev/null 2>&1 || fail "epidemic_import failed on examples/ward"
fit_ward() {  # FOLDER DATA OUTPUT [OPTION...]: a short fit with a forecast, run in FOLDER
  mkdir -p "$1"
  (cd "$1" && "$bin/epidemic_fit" --data "$2" --output "$3" --seed 1 --iterations 600 \
    --updates 20 --burn-in 100 --thin 5 --tests all --test-file test_matrix.txt \
    --forecast 10 "${@:4}" --quiet >/dev/null 2>&1) || fail "epidemic_fit failed in $1"
}
fit_ward fitted_here ../ward_data ward --check
run fitted_here/ward
[ "$rc" -eq 0 ] || fail "a run fitted with a relative --data: exit status $rc"
for f in forecast_curve individuals check; do
  grep -qx "fitted_here/ward/$f.png" out.txt && is_png "fitted_here/ward/$f.png" ||
    fail "no $f.png for a run fitted with a relative --data"
done

# The absolute path of each data file in the record comes first: here the
# data have moved, the record's --data folder and names lead nowhere.
mkdir moved
cp -r fitted_here/ward moved/ward
cp -r ward_data moved/data
"$py" - moved/ward/run.json "$work/moved/data" <<'PY'
import json, os, sys
record_path, folder = sys.argv[1], sys.argv[2]
record = json.load(open(record_path))
for entry in record["data_files"]:
    entry["path"] = os.path.join(folder, os.path.basename(entry["name"]))
record["options"]["data"] = "/no/such/folder"
json.dump(record, open(record_path, "w"), indent=2)
PY
rm -f moved/ward/*.png
run moved/ward
[ "$rc" -eq 0 ] && is_png moved/ward/individuals.png ||
  fail "the data files at the record's paths were not used (exit status $rc)"

# What the pictures of an outbreak under way say, checked against the data
# files: the removals of status-1 rows only, a forecast that stays within the
# population, removal crosses for the removed only, rows labelled with the
# line-list ids of a hand-made ids.csv (written in shuffled order, so that its
# row column, not its order, pairs ids with rows); and at a few hundred rows
# every label apart by at least its font size.
"$py" -c 'import random
rows = list(range(1, 61))
random.Random(1).shuffle(rows)
print("row,id")
for k in rows: print(f"{k},W-{7 * k:03d}")' >ward_data/ids.csv
"$py" - "$root/scripts" <<'PY' || fail "the pictures of an outbreak under way"
import math, sys
sys.path.insert(0, sys.argv[1])
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import plot_run

problems = []
def check(ok, what):
    if not ok:
        problems.append(what)

words = open("ward_data/rem_times.txt").read().split()
pop, nrem = int(words[0]), int(words[1])
answers = plot_run.read_answers("fitted_here/ward")
series = plot_run.forecast_series(answers)
check(series["observed"] == nrem and series["steps_n"][-1] == nrem,
      f"{series['observed']} observed removals drawn, the data have {nrem}")
check(max(series["bands"]["q95"]) <= pop, "the forecast's 90 % band rises above the population")
rows = plot_run.individual_rows(answers)
crosses = [r["removal"] for r in rows if r["removal"] is not None]
check(len(crosses) == nrem and max(crosses) < answers["T"],
      f"{len(crosses)} removals marked, the data have {nrem} before T")
check(crosses == sorted(crosses) and rows[:nrem] == [r for r in rows if r["removal"] is not None],
      "the removed are not first, by removal time")
check(all(r["label"] == f"W-{7 * r['row']:03d}" for r in rows), "rows not labelled by ids.csv")
checked = plot_run.check_series(answers)
check(checked["observed"] == nrem and checked["steps_n"][-1] == nrem,
      f"check.png draws {checked['observed']} observed removals, the data have {nrem}")
check(max(checked["bands"]["q95"]) <= nrem + nrem // 100 and checked["t"][-1] == answers["T"],
      "the check's band is not of replicates of the data's size up to T")

def fake(n):
    """n listed individuals, every other one removed."""
    people = [{"row": i + 1, "p_infected": (i % 10) / 9, "infection_time_q05": 0.1 * i,
               "infection_time_q50": 0.1 * i + 1, "infection_time_q95": 0.1 * i + 2}
              for i in range(n)]
    return {"T": 0.1 * n + 5, "pop_size": 2 * n, "removals": [0.1 * i + 3 for i in range(n)],
            "removed": [i % 2 == 0 for i in range(n)], "ids": [f"case-{i + 1}" for i in range(n)],
            "people": people, "curve": None}

# A heavy tail (the period's sd of a short chain reaches 10^5 beside a
# median of 2) must neither make a bar per sliver of the range nor hide the
# bulk: the bins cover the central draws, and say how many lie outside.
heavy = [0.002 * 1.05 ** i for i in range(179)] + [721961.3]
spec = plot_run.histogram_bins(heavy)
check(len(spec["bins"]) <= 101 and spec["range"] is not None and spec["range"][1] < 1000,
      f"a heavy-tailed sample gets {len(spec['bins'])} bins over {spec['range']}")
check(spec["outside"] >= 1, "the draws outside the bins are not counted")
whole = plot_run.histogram_bins([3.0, 4.0, 4.0, 7.0])
check(whole["bins"] == [2.5, 3.5, 4.5, 5.5, 6.5, 7.5] and whole["outside"] == 0,
      f"whole numbers do not get a bin each: {whole}")

heights = []
for n in (12, 60, 300, 1500):
    fig = plot_run.draw_individuals(plt, fake(n))
    fig.canvas.draw()
    labels = [t for t in fig.axes[0].get_yticklabels() if t.get_text()]
    ys = sorted(t.get_window_extent().y0 for t in labels)
    gap = min(b - a for a, b in zip(ys, ys[1:]))
    font = plot_run.LABEL_POINTS * fig.dpi / 72
    check(gap >= font, f"{n} rows: labels {gap:.1f} px apart, in a font of {font:.1f} px")
    if n <= 300:
        check(len(labels) == n, f"{n} rows: {len(labels)} labelled")
    else:
        check(gap < 2.5 * font, f"{n} rows: labels thinned to {gap:.1f} px apart")
    heights.append(fig.get_figheight())
    plt.close(fig)
check(heights == sorted(heights) and heights[2] > 3 * heights[1] / 2,
      f"the figure does not grow with the rows: {heights} inches")

for p in problems:
    print("FAIL:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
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

# A data file changed since the fit, and an ids.csv that does not fit the
# data files: refused, and no picture drawn.
cp -r ward_data changed_data
fit_ward changed ../changed_data ward
echo >>changed_data/rem_times.txt
run changed/ward
expect_refusal "changed_data/rem_times.txt has changed since the fit" "a data file changed since the fit"
[ -z "$(ls changed/ward/*.png 2>/dev/null)" ] || fail "a PNG was drawn from changed data"

# (The fit itself refuses such an ids.csv, so it is cut after the fit.)
cp -r ward_data short_ids_data
fit_ward short_ids ../short_ids_data ward
head -n 30 ward_data/ids.csv >short_ids_data/ids.csv
run short_ids/ward
expect_refusal "ids.csv: expected one row per listed individual (60), found 29" "a short ids.csv"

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
