#!/usr/bin/env python3
"""Writes one self-contained HTML page of the answers of a fit: the summary
table with its warnings, the forecast, the plots, and the settings and data
files of the run records.

usage: report_html.py RUN... [--out FILE]

Each RUN is a run folder, taken as one chain, or a folder holding chain_*
folders (as epidemic_fit --chains K --output DIR makes), which stands for
them in the order of their numbers. The page is written to FILE, by default
report.html in the first RUN given, and its path printed.

The page holds, in this order:
- the table of epidemic_summary --csv - over the chains (the programs are
  taken from the folder in the environment variable EPIFIT_BIN, else from
  build/apps beside this script), each number rounded, its full value shown
  on pointing at it; the cells that a warning names are marked, and every
  warning and note of epidemic_summary is listed below it, with the CSV as a
  link;
- the forecast of a fit with --forecast: per chain and over all chains,
  P(outbreak over by T + DAYS) and the median and 90 % interval of the new
  removals and of the final size, from forecast.ind/forecast.out, with the
  fit's own quantiles (the smallest value whose share of the draws reaches
  q); and the fan chart of the first chain's forecast_curve.csv;
- the posterior predictive check of a fit with --check: every statistic of
  check.csv, observed and in the first chain's replicates, with each chain's
  p-value, marked where the fit's report names it (p below 0.01, or above
  0.99 for removed and last_removal); and its picture;
- the pictures of plot_run.py, drawn afresh by its functions: the infection
  times of the listed individuals, the trace and posterior histogram of every
  CODA pair over all chains;
- from each chain's run record run.json: program, version, seed, status,
  iterations, updates, burn-in, thinning, tests, updates of the Weibull
  shape and infection times, test-accuracy priors, forecast days, priors,
  starting values, acceptance rates and wall time; a setting that all chains
  share is shown once. And every data file the records name, with its size
  and SHA-256, and whether the file at the recorded place still has them.

Every picture is a PNG embedded as a data: URI, so the page can be mailed
alone. The same runs give the same page, byte for byte.

matplotlib is found as plot_run.py finds it: from the Python that runs the
script or, when that one lacks it, from /usr/bin/python3 (or the interpreter
named in EPIFIT_FALLBACK_PYTHON), which the script then runs itself with.
"""

import base64
import csv
import html
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plot_run  # noqa: E402  (beside this script)
from plot_run import Refusal  # noqa: E402

PROG = "report_html.py"
USAGE = "usage: report_html.py RUN... [--out FILE]"
# The interpreters already tried, handed on when the script restarts itself.
TRIED_VARIABLE = "EPIFIT_REPORT_HTML_TRIED"
SUMMARY_COLUMNS = ("Mean", "MCSE", "StdDev", "5%", "50%", "95%", "ESS_bulk", "ESS_tail", "R_hat")


def parse_arguments(argv):
    """(RUN arguments, FILE or None); None for a usage error."""
    args, out = [], None
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--out" or a.startswith("--out="):
            if out is not None:
                return None
            if a == "--out":
                if i + 1 >= len(argv):
                    return None
                i += 1
                out = argv[i]
            else:
                out = a[len("--out="):]
            if not out:
                return None
        elif a.startswith("-"):
            return None
        else:
            args.append(a)
        i += 1
    return (args, out) if args else None


def chain_number(name):
    m = re.fullmatch(r"chain_([0-9]+)", name)
    return int(m.group(1)) if m else None


def expand_runs(args):
    """The run folders the arguments stand for: a folder holding CODA pairs
    is a run; one holding chain_* folders stands for them."""
    runs = []
    for a in args:
        if not os.path.isdir(a):
            raise Refusal(f"RUN '{a}' is not a folder")
        names = os.listdir(a)
        if any(n.endswith(".ind") for n in names):
            runs.append(a)
            continue
        chains = sorted((chain_number(n), n) for n in names
                        if chain_number(n) is not None and os.path.isdir(os.path.join(a, n)))
        if not chains:
            raise Refusal(f"no CODA pair (X.ind with X.out) and no chain_* folder in {a}")
        runs += [os.path.join(a, n) for _, n in chains]
    return runs


# ---------------------------------------------------------------- reading


def summary_program():
    folder = os.environ.get("EPIFIT_BIN") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "apps")
    path = os.path.join(folder, "epidemic_summary")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise Refusal(f"cannot run {os.path.normpath(path)} (set EPIFIT_BIN to the folder "
                      "of the programs)")
    return path


def read_summary(runs):
    """The table of epidemic_summary over the runs: its first line (chains and
    draws), its rows as dicts of the CSV's text, its warnings and notes, and
    the CSV itself."""
    program = summary_program()
    try:
        done = subprocess.run([program, "--csv", "-", "--"] + runs, capture_output=True,
                              text=True)
    except OSError as e:
        raise Refusal(f"cannot run {program}: {e.strerror}")
    err = done.stderr.splitlines()
    if done.returncode != 0:
        reason = next((line for line in reversed(err) if line.strip()), "no message")
        raise Refusal(f"epidemic_summary failed (exit status {done.returncode}): {reason}")
    rows = list(csv.DictReader(io.StringIO(done.stdout)))
    if not rows or rows[0].keys() != {"name", *SUMMARY_COLUMNS}:
        raise Refusal("epidemic_summary --csv - wrote no table of the expected columns")
    warnings = [line for line in err if line.startswith(("Warning: ", "Note: "))]
    return {"heading": err[0] if err else "", "rows": rows, "warnings": warnings,
            "csv": done.stdout}


def read_record(run):
    """The run record of a run folder as a dict, or None when it has none."""
    path = os.path.join(run, "run.json")
    if not os.path.exists(path):
        return None
    try:
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
    except OSError as e:
        raise Refusal(f"cannot read {path}: {e.strerror}")
    except ValueError as e:
        raise Refusal(f"{path} is not a run record: {e}")
    if not isinstance(record, dict):
        raise Refusal(f"{path} is not a run record: not an object")
    return record


def read_pairs(runs):
    """[(stem, chains)] of every CODA pair of the first run, read from every run."""
    pairs = []
    for stem in plot_run.pair_stems(runs[0]):
        chains = [plot_run.read_pair(os.path.join(run, stem)) for run in runs]
        first_names = [n for n, _ in chains[0]]
        for run, quantities in zip(runs[1:], chains[1:]):
            if [n for n, _ in quantities] != first_names:
                raise Refusal(f"{os.path.join(run, stem)}.ind names other quantities "
                              f"than {os.path.join(runs[0], stem)}.ind")
        pairs.append((stem, chains))
    return pairs


def quantile_of(values, q):
    """The fit's quantile: the smallest value whose share of the values reaches q."""
    values = sorted(values)
    k = math.ceil(q * len(values))
    return values[k - 1 if k > 0 else 0]


def forecast_line(quantities):
    """P(over) and the medians and 90 % intervals of a forecast's draws."""
    q = dict(quantities)
    for name in ("extinct", "new_removals", "final_size"):
        if not q.get(name):
            raise Refusal(f"forecast.ind names no draws of {name}")
    return {
        "draws": len(q["extinct"]),
        "p_over": sum(q["extinct"]) / len(q["extinct"]),
        **{f"{name}_{tag}": quantile_of(q[name], p)
           for name in ("new_removals", "final_size")
           for tag, p in (("q05", 0.05), ("q50", 0.5), ("q95", 0.95))},
    }


def read_forecast(runs, pairs, labels):
    """The forecast block per chain and over all, or None without a forecast."""
    by_stem = dict(pairs)
    if "forecast" not in by_stem:
        return None
    chains = by_stem["forecast"]
    curve_path = os.path.join(runs[0], "forecast_curve.csv")
    curve = plot_run.read_csv(curve_path) if os.path.exists(curve_path) else []
    if curve:
        day = plot_run.number(curve[0]["day"], curve_path, 2)
        T = plot_run.number(curve[0]["time"], curve_path, 2) - day
    else:
        T = None
    pooled = {}
    for quantities in chains:
        for name, values in quantities:
            pooled.setdefault(name, []).extend(values)
    lines = [dict(forecast_line(q), label=label) for label, q in zip(labels, chains)]
    if len(chains) > 1:
        lines.append(dict(forecast_line(list(pooled.items())), label="all chains"))
    return {"days": len(curve) or None, "T": T, "lines": lines}


def read_check(runs, labels):
    """[(label, {statistic: row})] of the chains with a check.csv, or None
    when the first chain has none."""
    found = []
    for run, label in zip(runs, labels):
        path = os.path.join(run, "check.csv")
        if not os.path.exists(path):
            continue
        rows = plot_run.read_csv(path)
        if rows and not {"statistic", "observed", "q05", "q95", "p_value"} <= set(rows[0]):
            raise Refusal(f"{path}: expected the columns statistic,observed,...,p_value")
        found.append((label, {r["statistic"]: r for r in rows}))
    return found if found and found[0][0] == labels[0] else None


def read_everything(runs):
    pairs = read_pairs(runs)
    labels = plot_run.chain_labels(runs)
    return {
        "runs": runs, "labels": labels, "pairs": pairs,
        "summary": read_summary(runs),
        "records": [read_record(run) for run in runs],
        "forecast": read_forecast(runs, pairs, labels),
        # The data files of the first run, checked against its record.
        "answers": plot_run.read_answers(runs[0]),
        "check": read_check(runs, labels),
    }


# ---------------------------------------------------------------- drawing


def png_of(plt, fig):
    buffer = io.BytesIO()
    try:
        fig.savefig(buffer, format="png", dpi=100)
    finally:
        plt.close(fig)
    return buffer.getvalue()


def draw_all(plt, found):
    """[(key, caption, PNG bytes)] of every picture, drawn by plot_run.py's functions."""
    pictures = {}
    answers = found["answers"]
    if answers and answers["curve"]:
        pictures["forecast_curve"] = png_of(plt, plot_run.draw_forecast(plt, answers))
    if answers and answers["people"]:
        pictures["individuals"] = png_of(plt, plot_run.draw_individuals(plt, answers))
    if answers and answers.get("check"):
        pictures["check"] = png_of(plt, plot_run.draw_check(plt, answers))
    # plot_pair writes X.png into the first folder it is given, which is only
    # used for that: a scratch folder keeps the run folders as they are.
    runs = found["runs"]
    with tempfile.TemporaryDirectory() as scratch:
        for stem, chains in found["pairs"]:
            path = plot_run.plot_pair(plt, stem, [scratch] + runs[1:], found["labels"], chains)
            with open(path, "rb") as f:
                pictures[stem] = f.read()
    return pictures


# ---------------------------------------------------------------- writing


def esc(text):
    return html.escape(str(text), quote=True)


def shown(text, column):
    """A number of the CSV rounded for the page: 4 significant figures, whole
    effective sample sizes, R_hat to 3 decimals."""
    try:
        value = float(text)
    except ValueError:
        return text
    if not math.isfinite(value):
        return text
    if column.startswith("ESS"):
        return f"{value:.0f}"
    if column == "R_hat":
        return f"{value:.3f}"
    return f"{value:.4g}"


# Which cells of the table a line of epidemic_summary names.
WARNED_CELL = re.compile(r"^(?:Warning|Note): (R_hat|ESS_bulk|ESS_tail) of (\S+) is ")
WARNED_ROW = re.compile(r"^(?:Warning|Note): (\S+) (?:never changed|has )")


def warned_cells(warnings):
    cells, rows = set(), set()
    for line in warnings:
        m = WARNED_CELL.match(line)
        if m:
            cells.add((m.group(2), m.group(1)))
            rows.add(m.group(2))
            continue
        m = WARNED_ROW.match(line)
        if m:
            rows.add(m.group(1))
    return cells, rows


def data_uri(mime, data):
    return f"data:{mime};base64," + base64.b64encode(data).decode("ascii")


def png_size(data):
    """Width and height from the PNG's header chunk."""
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def figure(key, data, caption):
    width, height = png_size(data)
    return (f'<figure id="fig-{esc(key)}"><img src="{data_uri("image/png", data)}" '
            f'alt="{esc(key)}.png" width="{width}" height="{height}">'
            f"<figcaption>{caption}</figcaption></figure>")


def summary_section(summary):
    cells, rows = warned_cells(summary["warnings"])
    out = ['<section id="summary-section"><h2>Posterior summary</h2>',
           f'<p class="note">{esc(summary["heading"])}</p>',
           '<div class="wide"><table id="summary"><thead><tr><th>quantity</th>']
    out += [f"<th>{esc(c)}</th>" for c in SUMMARY_COLUMNS]
    out.append("</tr></thead><tbody>")
    for row in summary["rows"]:
        name = row["name"]
        mark = ' class="warned"' if name in rows else ""
        out.append(f'<tr{mark}><th scope="row">{esc(name)}</th>')
        for c in SUMMARY_COLUMNS:
            flag = ' class="flag"' if (name, c) in cells else ""
            out.append(f'<td{flag} title="{esc(row[c])}">{esc(shown(row[c], c))}</td>')
        out.append("</tr>")
    out.append("</tbody></table></div>")
    out.append('<p class="note">MCSE: Monte Carlo standard error of the mean. ESS_bulk, '
               "ESS_tail: effective sample sizes of the centre and of the 5% and 95% tails. "
               "R_hat: rank-normalised split R-hat (Vehtari et al. 2021), near 1 when the "
               "chains agree. Point at a number for its full value; "
               f'<a download="summary.csv" href="{data_uri("text/csv", summary["csv"].encode())}">'
               "the table as CSV</a>.</p>")
    if summary["warnings"]:
        out.append(f'<h3>Warnings ({len(summary["warnings"])})</h3><ul id="warnings">')
        out += [f'<li class="{"note" if w.startswith("Note: ") else "warning"}">{esc(w)}</li>'
                for w in summary["warnings"]]
        out.append("</ul>")
    else:
        out.append('<p id="warnings" class="ok">No warnings: every R_hat is at most 1.01 and '
                   "every ESS at least 100 per chain.</p>")
    out.append("</section>")
    return "\n".join(out)


def forecast_section(forecast, pictures):
    if forecast is None:
        return ('<section id="forecast-section"><h2>Forecast</h2><p class="note">No forecast: '
                "the fit ran without --forecast DAYS.</p></section>")
    days = forecast["days"]
    horizon = f"T + {days}" if days else "the horizon"
    T = f" from T = {forecast['T']:g}" if forecast["T"] is not None else ""
    out = ['<section id="forecast-section">',
           f"<h2>Forecast of the next {days or '?'} days{T}</h2>",
           '<div class="wide"><table id="forecast"><thead><tr><th>chain</th><th>draws</th>'
           f"<th>P(outbreak over by {horizon})</th><th>new removals: median</th>"
           "<th>90% interval</th><th>final size: median</th><th>90% interval</th>"
           "</tr></thead><tbody>"]
    for line in forecast["lines"]:
        total = ' class="total"' if line["label"] == "all chains" else ""
        out.append(
            f'<tr{total}><th scope="row">{esc(line["label"])}</th><td>{line["draws"]}</td>'
            f'<td>{line["p_over"]:.3f}</td><td>{line["new_removals_q50"]:g}</td>'
            f'<td>{line["new_removals_q05"]:g} to {line["new_removals_q95"]:g}</td>'
            f'<td>{line["final_size_q50"]:g}</td>'
            f'<td>{line["final_size_q05"]:g} to {line["final_size_q95"]:g}</td></tr>')
    out.append("</tbody></table></div>")
    out.append('<p class="note">From the draws of forecast.out: each kept draw simulated '
               "forward from its state with its parameters, assuming a closed population and "
               "no change in contacts or control after T. The final size counts everybody "
               "infected by the horizon, listed or not.</p>")
    if "forecast_curve" in pictures:
        out.append(figure("forecast_curve", pictures["forecast_curve"],
                          "Cumulative removals observed up to T, then the forecast's median "
                          "with its 50 % and 90 % bands (from the first chain's "
                          "forecast_curve.csv), and the probability that the outbreak is over "
                          "(right-hand axis)."))
    out.append("</section>")
    return "\n".join(out)


def tests_text(tests):
    """[1, 2, 3, 7] as '1-3,7', as --tests takes them."""
    if not tests:
        return "none"
    parts, start = [], None
    for i, t in enumerate(tests):
        if start is None:
            start = t
        if i + 1 == len(tests) or tests[i + 1] != t + 1:
            parts.append(f"{start}" if start == t else f"{start}-{t}")
            start = None
    return ",".join(parts)


def pairs_text(values):
    if not isinstance(values, dict) or not values:
        return None
    return ", ".join(f"{k.replace('_', ' ')} {v:g}" if isinstance(v, (int, float))
                     else f"{k} {v}" for k, v in values.items())


def gamma_text(prior):
    if not isinstance(prior, dict) or "shape" not in prior or "rate" not in prior:
        return None
    return f"gamma(shape {prior['shape']:g}, rate {prior['rate']:g})"


def beta_text(prior):
    if not isinstance(prior, list) or len(prior) != 2:
        return None
    return f"Beta({prior[0]:g}, {prior[1]:g})"


def data_folder(record):
    """Where a run made without --data read its data files: the folder of
    their names, relative to the folder it ran in."""
    names = [str(e.get("name", "")) for e in record.get("data_files") or []]
    folders = {os.path.dirname(n) or "." for n in names}
    return folders.pop() if len(folders) == 1 else None


def record_settings(record):
    """[(setting, text or None)] of one run record, in the order of the page."""
    if record is None:
        return []
    s = record.get("settings") or {}
    b = record.get("build_settings") or {}
    o = record.get("options") or {}
    priors = record.get("priors") or {}
    done, asked = record.get("iterations_done"), record.get("iterations_requested")
    iterations = s.get("iterations", asked)
    if iterations is not None and done is not None and done != iterations:
        iterations = f"{iterations} ({done} done)"
    wall = record.get("wall_time_seconds")
    rows = [
        ("program", " ".join(str(x) for x in (record.get("program"), record.get("version"))
                             if x is not None) or None),
        ("seed", record.get("seed")),
        ("status", record.get("status")),
        ("iterations", iterations),
        ("infection-time updates per iteration", s.get("updates")),
        ("burn-in", s.get("burn_in")),
        ("thinning", s.get("thin")),
        ("tests used", tests_text(s["tests_used"]) if "tests_used" in s else None),
        ("test file", s.get("test_file")),
        ("Weibull shape update", b.get("weibull_update")),
        ("infection-time moves", b.get("infection_moves")),
        ("sensitivity prior", beta_text(b.get("sensitivity_prior"))),
        ("specificity prior", beta_text(b.get("specificity_prior"))),
        ("data folder", o.get("data") or data_folder(record)),
        ("forecast days", o.get("forecast")),
        ("dispersed start (SD)", o.get("dispersed-start")),
    ]
    rows += [(f"prior of {name}", gamma_text(p)) for name, p in priors.items()]
    starting = dict(record.get("starting_values") or {})
    # A refit's start (--start-from RUN): the run whose final state it took.
    started_from = starting.pop("from_run", None)
    starting.pop("from_state_sha256", None)
    rows += [
        ("started from", started_from),
        ("starting values", pairs_text(starting)),
        ("acceptance rates", pairs_text(record.get("acceptance_rates"))),
        ("wall time", f"{wall:.2f} s" if isinstance(wall, (int, float)) else None),
    ]
    return rows


def settings_section(labels, records):
    per_chain = [dict(record_settings(r)) for r in records]
    order = []
    for r in records:
        for key, _ in record_settings(r):
            if key not in order:
                order.append(key)
    out = ['<section id="settings-section"><h2>Run settings</h2>',
           '<p class="note">From each chain\'s run record (run.json); a setting all chains '
           "share is shown once.</p>",
           '<div class="wide"><table id="settings"><thead><tr><th>setting</th>']
    out += [f"<th>{esc(label)}</th>" for label in labels]
    out.append("</tr></thead><tbody>")
    if any(r is None for r in records):
        out.append('<tr><th scope="row">run record</th>'
                   + "".join(f"<td>{'run.json' if r is not None else 'none'}</td>"
                             for r in records) + "</tr>")
    for key in order:
        values = [("—" if c.get(key) is None else str(c[key])) for c in per_chain]
        if all(v == "—" for v in values):
            continue
        out.append(f'<tr><th scope="row">{esc(key)}</th>')
        if len(set(values)) == 1:
            out.append(f'<td colspan="{len(values)}">{esc(values[0])}</td>')
        else:
            out += [f"<td>{esc(v)}</td>" for v in values]
        out.append("</tr>")
    out.append("</tbody></table></div></section>")
    return "\n".join(out)


def data_file_state(run, entry, data_option):
    """(state, path): whether the recorded file is still where plot_run.py
    looks for it with its recorded checksum, and the path found or tried."""
    candidates = plot_run.data_file_candidates(run, entry, data_option)
    changed = None
    for path in candidates:
        try:
            digest = plot_run.sha256_of(path)
        except OSError:
            continue
        if digest == entry.get("sha256"):
            return "unchanged", path
        changed = changed or path
    if changed:
        return "changed since the fit", changed
    return "not found", "; ".join(candidates)


def data_files_section(runs, labels, records):
    groups = {}
    for run, label, record in zip(runs, labels, records):
        if record is None:
            continue
        data_option = (record.get("options") or {}).get("data")
        for entry in record.get("data_files") or []:
            # Chains given copies of the same file (the workflow's) share a line.
            name = os.path.basename(str(entry.get("name")))
            state, path = data_file_state(run, entry, data_option)
            key = (name, entry.get("size"), entry.get("sha256"), state)
            groups.setdefault(key, []).append((label, path))
    out = ['<section id="data-section"><h2>Data files</h2>',
           '<p class="note">The data files the run records name (in the data folder of the '
           "settings), with the size and SHA-256 recorded at the fit, and whether the file is "
           "still there with that checksum (point at it for the path).</p>",
           '<div class="wide"><table id="data-files"><thead><tr><th>file</th><th>chains</th>'
           "<th>bytes</th><th>SHA-256</th><th>now</th></tr></thead><tbody>"]
    for (name, size, sha, state), found in groups.items():
        chains = [label for label, _ in found]
        who = "all" if len(chains) == len(runs) and len(runs) > 1 else ", ".join(chains)
        paths = "\n".join(dict.fromkeys(path for _, path in found))
        out.append(f"<tr><td>{esc(name)}</td><td>{esc(who)}</td><td>{esc(size)}</td>"
                   f'<td><code>{esc(sha)}</code></td><td title="{esc(paths)}">{esc(state)}</td>'
                   "</tr>")
    out.append("</tbody></table></div></section>")
    return "\n".join(out)


def plots_section(found, pictures):
    out = ['<section id="plots-section"><h2>Chains</h2>',
           '<p class="note">The trace of every chain and the posterior histogram over all '
           "chains (its mean dashed), one figure per CODA pair. Chains that have mixed overlap "
           "in the traces; a chain apart from the others, or one drifting, is not a sample of "
           "the posterior yet.</p>"]
    for stem, _ in found["pairs"]:
        out.append(figure(stem, pictures[stem], f"{esc(stem)}.ind / {esc(stem)}.out"))
    out.append("</section>")
    return "\n".join(out)


# The statistics whose small values are alarms too, as the fit's report has it.
TWO_SIDED = ("removed", "last_removal")


def check_alarm(statistic, p_text):
    try:
        p = float(p_text)
    except ValueError:
        return False
    alpha = plot_run.CHECK_ALPHA
    return p < alpha or (statistic in TWO_SIDED and p > 1 - alpha)


def check_section(check, pictures):
    if check is None:
        return ""
    first_label, first = check[0]
    out = ['<section id="check-section"><h2>Posterior predictive check</h2>',
           '<div class="wide"><table id="check"><thead><tr><th>statistic</th><th>observed</th>'
           f"<th>replicates ({esc(first_label)}): 5%</th><th>50%</th><th>95%</th>"
           "<th>replicates</th>"]
    out += [f"<th>p ({esc(label)})</th>" for label, _ in check]
    out.append("</tr></thead><tbody>")
    for name, row in first.items():
        out.append(f'<tr><th scope="row">{esc(name)}</th>')
        out += [f'<td title="{esc(row.get(k, ""))}">{esc(shown(row.get(k, ""), k))}</td>'
                for k in ("observed", "q05", "q50", "q95", "replicates")]
        for _, rows in check:
            p = rows.get(name, {}).get("p_value", "")
            flag = ' class="flag"' if check_alarm(name, p) else ""
            # To 3 decimals, as the fit's report shows it.
            text = f"{float(p):.3f}" if re.fullmatch(r"[0-9.e+-]+", p) else p
            out.append(f'<td{flag} title="{esc(p)}">{esc(text)}</td>')
        out.append("</tr>")
    out.append("</tbody></table></div>")
    out.append('<p class="note">Outbreaks simulated from the kept draws (check.csv): p = '
               "P(replicate &gt; observed) + P(replicate = observed)/2, marked below "
               f"{plot_run.CHECK_ALPHA:g} (and above {1 - plot_run.CHECK_ALPHA:g} for "
               + " and ".join(TWO_SIDED) + "), as the fit's report names them: the model "
               "hardly explains that feature of the data. Read a p-value near the limit as a "
               "case to look at, not a verdict.</p>")
    if "check" in pictures:
        out.append(figure("check", pictures["check"],
                          "The removals observed against the median and the 50 % and 90 % "
                          "bands of the first chain's replicates of the data's size "
                          "(check_curve.csv), the case the check names marked."))
    out.append("</section>")
    return "\n".join(out)


def individuals_section(pictures):
    if "individuals" not in pictures:
        return ""
    return ('<section id="individuals-section"><h2>Who was infected, and when</h2>'
            + figure("individuals", pictures["individuals"],
                     "One line per listed individual (the removed first, by removal time): "
                     "its infection time from the 5 % to the 95 % quantile, the median "
                     "marked, a red cross at its removal; darker the more likely it is "
                     "infected by T (from the first chain's individuals.csv).")
            + "</section>")


STYLE = """
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 1120px;
       padding: 0 1em; color: #222; line-height: 1.4; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #ccc; margin-top: 1.8em; }
h3 { font-size: 1em; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { border: 1px solid #ddd; padding: 0.2em 0.5em; }
thead th { background: #f2f2f2; }
td { text-align: right; font-variant-numeric: tabular-nums; }
#settings td, #data-files td { text-align: left; }
tbody th { text-align: left; font-weight: normal; }
#summary tbody th, #forecast tbody th, #check tbody th { font-family: monospace; }
tr.warned th { font-weight: bold; }
td.flag { background: #ffe2a8; font-weight: bold; }
tr.total { font-weight: bold; background: #f7f7f7; }
ul#warnings li.warning { color: #8a4b00; }
ul#warnings li.note { color: #555; }
.ok { color: #1f6f2b; }
.note { color: #555; font-size: 0.9em; }
.wide { overflow-x: auto; }
code { font-size: 0.85em; }
figure { margin: 1em 0; }
img { max-width: 100%; height: auto; border: 1px solid #eee; }
figcaption { color: #555; font-size: 0.9em; }
@media print { figure, table { break-inside: avoid; } }
"""


def title_of(args):
    """The name of the fit: the folder given, or the one that holds the runs."""
    first = os.path.basename(os.path.normpath(os.path.abspath(args[0])))
    if len(args) == 1:
        return first
    parents = {os.path.dirname(os.path.normpath(os.path.abspath(a))) for a in args}
    return os.path.basename(parents.pop()) if len(parents) == 1 else first


def page(args, found, pictures):
    title = f"epifit report: {title_of(args)}"
    runs = found["runs"]
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        f"<title>{esc(title)}</title><style>{STYLE}</style></head><body>",
        f"<h1>{esc(title)}</h1>",
        summary_section(found["summary"]),
        forecast_section(found["forecast"], pictures),
        check_section(found["check"], pictures),
        individuals_section(pictures),
        plots_section(found, pictures),
        settings_section(found["labels"], found["records"]),
        data_files_section(runs, found["labels"], found["records"]),
        "</body></html>",
    ]
    return "\n".join(p for p in parts if p) + "\n"


def write_atomically(path, text):
    """Under a temporary name in the folder, renamed over path when complete."""
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise Refusal(f"cannot write {path}: it is a folder")
    try:
        fd, temporary = tempfile.mkstemp(prefix=".report_html.", dir=folder)
    except OSError as e:
        raise Refusal(f"cannot write {path}: {e.strerror}")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except OSError as e:
        os.unlink(temporary)
        raise Refusal(f"cannot write {path}: {e.strerror}")


def main(argv):
    if len(argv) >= 1 and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    parsed = parse_arguments(argv)
    if parsed is None:
        print(USAGE, file=sys.stderr)
        return 2
    args, out = parsed
    try:
        runs = expand_runs(args)
        out = out or os.path.join(args[0], "report.html")
        plt = plot_run.import_pyplot(argv, __file__, TRIED_VARIABLE)
        # Everything is read before anything is drawn or written, so a bad file
        # leaves no page behind.
        found = read_everything(runs)
        write_atomically(out, page(args, found, draw_all(plt, found)))
    except Refusal as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
