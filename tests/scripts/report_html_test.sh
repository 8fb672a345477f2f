#!/usr/bin/env bash
# report_html.py on two short chains of the ward line list with a forecast
# and a predictive check (epidemic_fit --chains 2, which writes the page
# itself, or says in one line why it could not): the page read back with an
# HTML parser, its table and warnings against epidemic_summary's, its forecast
# against the fit's own report, its check against check.csv and the alarms
# it marks, every <img> an embedded PNG that decodes, its settings and
# checksums against the run records and the data files; one-line refusals;
# first, with stand-in interpreters, how it finds matplotlib.
# Exits 77 (skip) after those first checks when no Python with matplotlib is found.
# usage: report_html_test.sh PROGRAM_FOLDER
set -euo pipefail

source "$(dirname "$0")/preamble.sh"
script_test_setup report_html_test.sh "$@"
script="$root/scripts/report_html.py"
export EPIFIT_BIN="$bin"

# Runs report_html.py with the arguments given; leaves its status in rc.
run() {
  rc=0
  "$py" "$script" "$@" >out.txt 2>err.txt || rc=$?
}

# A refusal: status 1 and a single line on stderr that contains TEXT.
expect_refusal() {  # TEXT WHAT
  [ "$rc" -eq 1 ] || fail "$2: exit status $rc, expected 1"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$2: the message is not one line"
  grep -qF "report_html.py: " err.txt && grep -qF -- "$1" err.txt ||
    fail "$2: the message does not mention '$1'"
}

# Finding matplotlib: with it hidden, the script restarts itself (not
# plot_run.py) under the fallback interpreter with its own arguments; with no
# fallback, the interpreters tried are named.
mkdir -p tiny hide/matplotlib
printf 'beta 1 2\n' >tiny/sample.ind
printf '1 0.5\n2 0.6\n' >tiny/sample.out
echo 'raise ImportError("hidden for the test")' >hide/matplotlib/__init__.py
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/restarted.txt"\nexit 3\n' "$work" >fallback_python
chmod +x fallback_python
first="$(python3 -c 'import sys; print(sys.executable)')"
rc=0
PYTHONPATH="$work/hide" EPIFIT_FALLBACK_PYTHON="$work/fallback_python" \
  python3 "$script" tiny --out x.html >out.txt 2>err.txt || rc=$?
printf '%s\n' "$script" tiny --out x.html >expected.txt
[ "$rc" -eq 3 ] && cmp -s restarted.txt expected.txt ||
  fail "the fallback did not restart report_html.py with its arguments (exit status $rc)"
rc=0
PYTHONPATH="$work/hide" EPIFIT_FALLBACK_PYTHON="$work/no_such_python" \
  python3 "$script" tiny >out.txt 2>err.txt || rc=$?
expected="report_html.py: no Python with matplotlib: tried $first; the fallback \
$work/no_such_python cannot be run (apt-get install python3-matplotlib)"
[ "$rc" -eq 1 ] && [ "$(cat err.txt)" = "$expected" ] ||
  fail "without matplotlib: exit status $rc and '$(cat err.txt)', expected 1 and '$expected'"

python_with_matplotlib

# Two short chains of the ward line list, with a 10-day forecast and the check.
"$bin/epidemic_import" "$root/examples/ward/cases.csv" --tests "$root/examples/ward/tests.csv" \
  --population 60 --end 49 --lead 14 --sensitivity 0.85 --specificity 0.98 \
  --out ward_data >/dev/null 2>&1 || fail "epidemic_import failed on examples/ward"
"$bin/epidemic_fit" --data ward_data --chains 2 --threads 2 --seed 3 --iterations 600 \
  --updates 10 --burn-in 100 --thin 5 --tests all --test-file test_matrix.txt --forecast 10 \
  --check --output fit --quiet >fit.txt 2>&1 || fail "epidemic_fit --chains 2 failed"
# The fit wrote the page itself, and says where; the script makes the same
# page again, byte for byte, and writes nothing else.
[ -s fit/report.html ] && [ "$(tail -n 1 fit.txt)" = "Report: fit/report.html" ] ||
  fail "epidemic_fit --chains wrote no report.html, or did not say so"
mv fit/report.html from_fit.html
rc=0
PATH=/no/python "$bin/epidemic_fit" --data ward_data --chains 2 --seed 3 --iterations 60 \
  --updates 10 --burn-in 10 --thin 5 --tests all --test-file test_matrix.txt --output nopy \
  --quiet >/dev/null 2>err.txt || rc=$?
[ "$rc" -eq 1 ] && [ "$(wc -l <err.txt)" -eq 1 ] && grep -q "cannot write nopy/report.html" err.txt &&
  [ -s nopy/summary.csv ] && [ ! -e nopy/report.html ] ||
  fail "without python3: exit status $rc and '$(cat err.txt)'"
"$bin/epidemic_summary" --csv - fit/chain_1 fit/chain_2 >summary.csv 2>summary.txt ||
  fail "epidemic_summary failed"
find fit | sort >before.txt

run fit
[ "$rc" -eq 0 ] || fail "report_html.py fit: exit status $rc"
[ "$(cat out.txt)" = fit/report.html ] || fail "the path printed is not fit/report.html"
find fit ! -path fit/report.html | sort | cmp -s - before.txt ||
  fail "files were written beside the runs"
cmp -s fit/report.html from_fit.html || fail "the page of epidemic_fit --chains differs"

# The page read back.
"$py" - "$root/scripts" fit/report.html <<'PY' || fail "the page does not hold what it should"
import base64, csv, hashlib, html.parser, io, json, math, re, sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

problems = []
def check(ok, what):
    if not ok:
        problems.append(what)

VOID = {"meta", "img", "br", "hr", "link", "input"}

class Page(html.parser.HTMLParser):
    """The tables (rows of cells with their attributes), the list items of
    each list, every image, every URL, and tags that do not nest."""
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.bad, self.tables, self.lists, self.images = [], [], {}, {}, []
        self.urls, self.doctype, self.title, self.ids = [], False, "", []
        self.table = self.row = self.cell = self.ul = self.li = None
    def handle_decl(self, decl):
        self.doctype = decl.lower() == "doctype html"
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag not in VOID:
            self.stack.append(tag)
        if "id" in a:
            self.ids.append(a["id"])
        for key in ("src", "href"):
            if key in a:
                self.urls.append(a[key])
        if tag == "table":
            self.table = self.tables.setdefault(a.get("id"), [])
        elif tag == "tr" and self.table is not None:
            self.row = []
            self.table.append(self.row)
        elif tag in ("td", "th") and self.row is not None:
            self.cell = {"text": "", **a}
            self.row.append(self.cell)
        elif tag == "ul":
            self.ul = self.lists.setdefault(a.get("id"), [])
        elif tag == "li" and self.ul is not None:
            self.li = {"text": "", **a}
            self.ul.append(self.li)
        elif tag == "img":
            self.images.append(a)
    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.bad.append(f"</{tag}> closes <{self.stack[-1] if self.stack else 'nothing'}>")
        else:
            self.stack.pop()
        if tag in ("td", "th"):
            self.cell = None
        elif tag == "tr":
            self.row = None
        elif tag == "table":
            self.table = None
        elif tag == "li":
            self.li = None
        elif tag == "ul":
            self.ul = None
    def handle_data(self, data):
        if self.stack and self.stack[-1] == "title":
            self.title += data
        for open_item in (self.cell, self.li):
            if open_item is not None:
                open_item["text"] += data

page = Page()
page.feed(open(sys.argv[2], encoding="utf-8").read())
page.close()
check(page.doctype and page.title == "epifit report: fit", f"doctype or title '{page.title}'")
check(not page.bad and not page.stack, f"tags do not nest: {page.bad[:3]} {page.stack}")
check(len(page.ids) == len(set(page.ids)), "an id is given twice")
# Self-contained: every picture and link is a data: URI.
check(page.urls and all(u.startswith("data:") for u in page.urls),
      f"a URL outside the page: {[u[:40] for u in page.urls if not u.startswith('data:')]}")

# The table: epidemic_summary's rows in its order, every cell's full value
# that of the CSV, the number shown that value rounded.
rows = list(csv.DictReader(open("summary.csv")))
table = page.tables.get("summary", [])
header = [c["text"] for c in table[0]] if table else []
check(header == ["quantity"] + list(rows[0].keys())[1:], f"summary header {header}")
body = table[1:]
check([r[0]["text"] for r in body] == [r["name"] for r in rows], "the quantities differ")
for cells, row in zip(body, rows):
    for column, cell in zip(header[1:], cells[1:]):
        full = row[column]
        check(cell.get("title") == full, f"{row['name']} {column}: title {cell.get('title')}")
        if full == "NA":
            check(cell["text"] == "NA", f"{row['name']} {column}: NA shown as {cell['text']}")
            continue
        value, shown = float(full), float(cell["text"])
        # 4 significant figures; ESS to the unit, R_hat to 0.001.
        tolerance = (0.5 if column.startswith("ESS") else 0.0005 if column == "R_hat"
                     else 5e-4 * abs(value))
        check(abs(shown - value) <= tolerance * (1 + 1e-9),
              f"{row['name']} {column}: {cell['text']} shown for {full}")

# The warnings: every Warning and Note line of epidemic_summary, in order,
# and the cells they name marked, no others.
said = [l.rstrip("\n") for l in open("summary.txt") if l.startswith(("Warning: ", "Note: "))]
listed = [li["text"] for li in page.lists.get("warnings", [])]
check(said and listed == said, f"{len(listed)} warnings listed, epidemic_summary gave {len(said)}")
named = {(m.group(2), m.group(1)) for m in
         (re.match(r"Warning: (R_hat|ESS_bulk|ESS_tail) of (\S+) is ", l) for l in said) if m}
flagged = {(cells[0]["text"], column) for cells in body
           for column, cell in zip(header[1:], cells[1:]) if cell.get("class") == "flag"}
check(named and flagged == named, f"cells marked {sorted(flagged - named)}, "
      f"unmarked {sorted(named - flagged)}")

# The forecast: each chain's line as the fit reported it; over both chains,
# P(over) is the mean of extinct of the table (the chains have equal draws).
forecast = {r[0]["text"]: [c["text"] for c in r[1:]] for r in page.tables.get("forecast", [])[1:]}
check(list(forecast) == ["chain_1", "chain_2", "all chains"], f"forecast rows {list(forecast)}")
for k in (1, 2):
    report = open(f"fit/chain_{k}.txt").read()
    p_over = re.search(r"P\(outbreak over by T \+ 10\) = (\S+)", report).group(1)
    rem = re.search(r"new removals: median (\S+), 90% interval (\S+) to (\S+)", report).groups()
    size = re.search(r"final size: +median (\S+), 90% interval (\S+) to (\S+)", report).groups()
    expected = [p_over, rem[0], f"{rem[1]} to {rem[2]}", size[0], f"{size[1]} to {size[2]}"]
    check(forecast.get(f"chain_{k}", [])[1:] == expected,
          f"chain_{k}'s forecast {forecast.get(f'chain_{k}')}, the fit said {expected}")
extinct = [r for r in rows if r["name"] == "extinct"][0]
check(forecast.get("all chains", [None, None])[1] == f"{float(extinct['Mean']):.3f}",
      f"P(over) over the chains {forecast.get('all chains')}, mean of extinct {extinct['Mean']}")

# The check: chain_1's statistics, observed and in its replicates, and each
# chain's p-value to 3 decimals, the full one on pointing at it.
checks = [list(csv.DictReader(open(f"fit/chain_{k}/check.csv"))) for k in (1, 2)]
table = page.tables.get("check", [])
check([r[0]["text"] for r in table[1:]] == [r["statistic"] for r in checks[0]],
      f"check rows {[r[0]['text'] for r in table[1:]]}")
for cells, row, row_2 in zip(table[1:], *checks):
    check(cells[1]["title"] == row["observed"] and cells[2]["title"] == row["q05"] and
          cells[4]["title"] == row["q95"], f"{row['statistic']}: {[c['title'] for c in cells[1:]]}")
    for cell, p in zip(cells[6:], (row["p_value"], row_2["p_value"])):
        check(cell["title"] == p and cell["text"] == f"{float(p):.3f}",
              f"{row['statistic']}: p {cell['text']} ({cell['title']}), check.csv {p}")

# Every picture an embedded PNG that decodes to the size the page gives it.
expected = {f"{n}.png" for n in ("forecast_curve", "check", "individuals", "sample",
                                 "sample_2", "sample_3", "reproduction", "forecast")}
check({i.get("alt") for i in page.images} == expected,
      f"pictures {sorted(i.get('alt') for i in page.images)}")
for image in page.images:
    prefix = "data:image/png;base64,"
    src = image.get("src", "")
    check(src.startswith(prefix), f"{image.get('alt')} is not an embedded PNG")
    try:
        pixels = plt.imread(io.BytesIO(base64.b64decode(src[len(prefix):], validate=True)),
                            format="png")
        check(pixels.shape[:2] == (int(image["height"]), int(image["width"])) and
              pixels.shape[0] > 100, f"{image.get('alt')}: {pixels.shape} pixels")
    except Exception as e:
        problems.append(f"{image.get('alt')} does not decode: {e}")

# The settings of the run records, and the data files with their checksums.
records = [json.load(open(f"fit/chain_{k}/run.json")) for k in (1, 2)]
settings = {r[0]["text"]: [c["text"] for c in r[1:]] for r in page.tables.get("settings", [])[1:]}
check(settings.get("seed") == [str(r["seed"]) for r in records], f"seeds {settings.get('seed')}")
for key, value in (("program", f"epidemic_fit {records[0]['version']}"), ("iterations", "600"),
                   ("burn-in", "100"), ("thinning", "5"), ("tests used", "1-7"),
                   ("forecast days", "10"), ("prior of beta", "gamma(shape 1, rate 100)"),
                   ("data folder", records[0]["options"]["data"])):
    check(settings.get(key) == [value], f"{key}: {settings.get(key)}, expected [{value}]")
files = {r[0]["text"]: [c["text"] for c in r[1:]] for r in page.tables.get("data-files", [])[1:]}
check(len(files) == len(records[0]["data_files"]), f"{len(files)} data files listed")
for name, (chains, size, sha, now) in files.items():
    data = open(f"ward_data/{name}", "rb").read()
    check(chains == "all" and size == str(len(data)) and
          sha == hashlib.sha256(data).hexdigest() and now == "unchanged",
          f"{name}: {chains}, {size} bytes, {sha}, {now}")

for p in problems:
    print("FAIL:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# The chains given one by one make the same page, byte for byte.
run fit/chain_1 fit/chain_2 --out again.html
[ "$rc" -eq 0 ] && cmp -s again.html fit/report.html ||
  fail "the chains given one by one did not make the same page (exit status $rc)"

# The check's alarms marked as the fit's report names them: p below 0.01, and
# above 0.99 for removed and last_removal only. Chain 2's p-values set so
# (its record given the new checksum, as epidemic_summary checks it).
cp -r fit alarm
"$py" - alarm/chain_2 <<'PY'
import csv, hashlib, json, os, sys
folder = sys.argv[1]
p = {"removed": "0.995", "last_removal": "0.5", "largest_gap": "0.995", "gap_share": "0.005"}
rows = list(csv.DictReader(open(f"{folder}/check.csv")))
with open(f"{folder}/check.csv", "w", newline="") as f:
    out = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
    out.writeheader()
    for r in rows:
        out.writerow(dict(r, p_value=p[r["statistic"]]))
data = open(f"{folder}/check.csv", "rb").read()
record = json.load(open(f"{folder}/run.json"))
for entry in record["outputs"]:
    if entry["name"] == "check.csv":
        entry.update(size=len(data), sha256=hashlib.sha256(data).hexdigest())
json.dump(record, open(f"{folder}/run.json", "w"), indent=2)
PY
run alarm --out=alarm.html
[ "$rc" -eq 0 ] || fail "a check with alarms: exit status $rc"
"$py" - alarm.html <<'PY' || fail "the check's alarms are not the ones marked"
import re, sys
page = open(sys.argv[1]).read()
table = page[page.index('<table id="check">'):]
table = table[:table.index("</table>")]
marked = []
for row in re.findall(r"<tr>(.*?)</tr>", table, re.S)[1:]:
    name = re.search(r'<th scope="row">([^<]*)</th>', row).group(1)
    cells = re.findall(r"<td([^>]*)>", row)
    marked.append((name, 'class="flag"' in cells[-1]))
expected = [("removed", True), ("last_removal", False), ("largest_gap", False),
            ("gap_share", True)]
if marked != expected:
    print(f"FAIL: chain_2's marks {marked}, expected {expected}", file=sys.stderr)
    sys.exit(1)
PY

# Refusals, and no page written: each case its arguments and what the one line says.
mkdir empty
cp -r fit/chain_2 tampered
echo "9999 1" >>tampered/sample.out
cp -r ward_data changed_data
"$bin/epidemic_fit" --data changed_data --seed 1 --iterations 200 --updates 5 --burn-in 50 \
  --thin 5 --tests all --test-file test_matrix.txt --output changed --quiet >/dev/null 2>&1 ||
  fail "epidemic_fit failed on changed_data"
echo >>changed_data/rem_times.txt
refused() {  # WHAT TEXT ARGS...
  local what="$1" text="$2"
  shift 2
  rm -f refused.html
  run "$@" --out refused.html
  expect_refusal "$text" "$what"
  [ ! -e refused.html ] || fail "$what: a page was written"
}
refused "a RUN that does not exist" "RUN 'no_such_run' is not a folder" fit/chain_1 no_such_run
refused "a folder without runs" "no CODA pair (X.ind with X.out) and no chain_* folder in empty" \
  empty
refused "a chain whose files differ from its record" "epidemic_summary failed (exit status 1): " \
  fit/chain_1 tampered
refused "a data file changed since the fit" \
  "changed_data/rem_times.txt has changed since the fit" changed
EPIFIT_BIN="$work/empty" refused "no epidemic_summary" "cannot run $work/empty/epidemic_summary" fit
run fit --out no_such_folder/report.html
expect_refusal "cannot write no_such_folder/report.html" "an --out in a missing folder"

for args in "" "fit --out" "fit --out a.html --out b.html" "fit --page"; do
  # shellcheck disable=SC2086  # the words of each case
  run $args
  [ "$rc" -eq 2 ] && grep -qx 'usage: report_html.py RUN... \[--out FILE\]' err.txt ||
    fail "'$args': exit status $rc, expected 2 and the usage line"
done

echo "report_html.py: all checks passed"
