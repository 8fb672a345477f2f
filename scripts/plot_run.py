#!/usr/bin/env python3
"""Draws the trace of every chain and the pooled posterior histogram of every
quantity of every CODA pair (X.ind with X.out) of one or more sampler runs
(over the central 99 % of the draws when a heavy tail would hide the rest).

usage: plot_run.py RUN...

Each RUN is a run folder, taken as one chain. One PNG per CODA pair found in the
first RUN (sample, sample_2, sample_3, then the others by name) is written into
the first RUN's folder as X.png, and its path printed.

When the first RUN holds them, more pictures of its answers:
forecast_curve.png from forecast_curve.csv (a run with --forecast): the
cumulative removals observed up to T (those of status-1 rows: the removal
times of the others are placeholders), then the forecast's median with its
50 % and 90 % bands, and on a second axis the probability that the outbreak
is over; check.png from check_curve.csv and check.csv (a run with --check):
the cumulative removals observed against the band of the replicate
outbreaks of the data's size, the check's statistics, and the case that
ends the largest gap marked when the check names it; individuals.png from
individuals.csv: one line per listed individual, the removed first by
removal time, from the 5 % to the 95 % quantile of its infection time with
the median marked and, for the removed, the removal time as a cross, shaded
by P(infected). Rows are labelled with the line-list ids
when the data folder holds ids.csv (columns row,id), else with row numbers;
the figure grows with the rows, and labels are thinned so none overlap.

The data files are those the run record run.json names, found by the
absolute path it gives, else in the --data folder it records, else relative
to RUN (where a run made without --data read them); one whose contents differ
from the checksum in the record is not used, so no file changed since the fit
is drawn beside its answers.

matplotlib is taken from the Python that runs the script or, when that one
lacks it, from the system's /usr/bin/python3 (or the interpreter named in the
environment variable EPIFIT_FALLBACK_PYTHON), which the script then runs
itself with. When none has it, the interpreters tried are named.
"""

import math
import os
import sys

PROG = "plot_run.py"
FALLBACK_PYTHON = os.environ.get("EPIFIT_FALLBACK_PYTHON", "/usr/bin/python3")
# The interpreters already tried, handed on when the script restarts itself.
TRIED_VARIABLE = "EPIFIT_PLOT_RUN_TRIED"
USAGE = "usage: plot_run.py RUN..."
KNOWN_PAIRS = ("sample", "sample_2", "sample_3")


class Refusal(Exception):
    """A problem with the input, reported in one line."""


def read_index(path):
    """Returns [(name, first_line, last_line)] of a CODA index file."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise Refusal(f"cannot read {path}: {e.strerror}")
    entries = []
    for number, line in enumerate(lines, 1):
        fields = line.split()
        if not fields:
            continue
        try:
            if len(fields) != 3:
                raise ValueError
            first, last = int(fields[1]), int(fields[2])
        except ValueError:
            raise Refusal(f"{path}, line {number}: expected 'NAME FIRST LAST', got '{line.strip()}'")
        if first >= 1 and last == first - 1:
            # What a sampler writes when no iteration follows the burn-in.
            raise Refusal(f"{path}, line {number}: {fields[0]} has no draws; nothing to plot")
        if first < 1 or last < first:
            raise Refusal(f"{path}, line {number}: bad line range {first} to {last} for {fields[0]}")
        entries.append((fields[0], first, last))
    if not entries:
        raise Refusal(f"{path} names no quantity")
    return entries


def read_pair(stem):
    """Returns [(name, [values])] of the CODA pair stem.ind / stem.out."""
    index = read_index(stem + ".ind")
    out_path = stem + ".out"
    try:
        with open(out_path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise Refusal(f"cannot read {out_path}: {e.strerror}")
    needed = max(last for _, _, last in index)
    if len(lines) < needed:
        raise Refusal(f"{out_path} is truncated: it has {len(lines)} lines, "
                      f"but {os.path.basename(stem)}.ind needs {needed}")
    quantities = []
    for name, first, last in index:
        values = []
        for number in range(first, last + 1):
            fields = lines[number - 1].split()
            try:
                if len(fields) != 2:
                    raise ValueError
                values.append(float(fields[1]))
            except ValueError:
                raise Refusal(f"{out_path}, line {number}: expected 'ITERATION VALUE', "
                              f"got '{lines[number - 1].strip()}'")
        quantities.append((name, values))
    return quantities


def pair_stems(run):
    """The CODA pairs of a run folder: the sampler's three first, then the others."""
    if not os.path.isdir(run):
        raise Refusal(f"RUN '{run}' is not a folder")
    found = sorted(n[:-4] for n in os.listdir(run) if n.endswith(".ind"))
    stems = [s for s in KNOWN_PAIRS if s in found]
    stems += [s for s in found if s not in KNOWN_PAIRS]
    if not stems:
        raise Refusal(f"no CODA pair (X.ind with X.out) in {run}")
    return stems


def chain_labels(runs):
    """Short chain names for the legend: folder names when they differ."""
    names = [os.path.basename(os.path.normpath(os.path.abspath(r))) for r in runs]
    if len(set(names)) == len(names):
        return names
    return [os.path.normpath(r) for r in runs]


def quantile(ordered, p):
    """The p-quantile of sorted values, by linear interpolation."""
    x = p * (len(ordered) - 1)
    i = int(math.floor(x))
    j = min(i + 1, len(ordered) - 1)
    return ordered[i] + (x - i) * (ordered[j] - ordered[i])


def histogram_bins(values):
    """The bin edges of a posterior histogram, the range they cover (None: all
    draws) and how many draws lie outside it. Whole numbers (ninf) get one bin
    per value, centred on it. A heavy tail (the sd of the period can reach
    10^5 beside a median of 2) gets bins over the central 99 % only: bins of
    one width over its whole range would be either too many to draw or too
    wide to show the bulk."""
    ordered = sorted(values)
    lo, hi = ordered[0], ordered[-1]
    if all(v == math.floor(v) for v in ordered) and hi - lo <= 200:
        return {"bins": [lo - 0.5 + i for i in range(int(hi - lo) + 2)], "range": None,
                "outside": 0}
    shown, outside = (lo, hi), 0
    # Ranks rounded inwards, so that one outlier in a short chain is not
    # half in.
    n = len(ordered)
    q_lo, q_hi = ordered[math.ceil(0.005 * (n - 1))], ordered[math.floor(0.995 * (n - 1))]
    if hi - lo > 10 * (q_hi - q_lo):
        shown = (q_lo, q_hi)
        outside = sum(1 for v in ordered if v < q_lo or v > q_hi)
    if shown[1] <= shown[0]:
        return {"bins": [shown[0] - 0.5, shown[0] + 0.5], "range": None, "outside": outside}
    # Freedman-Diaconis widths, kept between 10 and 100 bins.
    iqr = quantile(ordered, 0.75) - quantile(ordered, 0.25)
    count = 10
    if iqr > 0:
        width = 2 * iqr * len(ordered) ** (-1 / 3)
        count = min(100, max(10, math.ceil((shown[1] - shown[0]) / width)))
    step = (shown[1] - shown[0]) / count
    edges = [shown[0] + step * i for i in range(count)] + [shown[1]]
    return {"bins": edges, "range": shown if outside else None, "outside": outside}


def plot_pair(plt, stem_name, runs, labels, chains):
    """chains: one [(name, values)] per run, same names in the same order."""
    names = [name for name, _ in chains[0]]
    fig, axes = plt.subplots(len(names), 2, figsize=(11, 2.6 * len(names)),
                             gridspec_kw={"width_ratios": [3, 1]}, squeeze=False)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for row, name in enumerate(names):
        trace, density = axes[row]
        pooled = []
        for c, (label, quantities) in enumerate(zip(labels, chains)):
            values = quantities[row][1]
            trace.plot(range(1, len(values) + 1), values, linewidth=0.7,
                       color=colours[c % len(colours)], label=label)
            pooled.extend(v for v in values if math.isfinite(v))
        trace.set_ylabel(name)
        trace.set_title(f"{name}: trace", fontsize=10, loc="left")
        if row == len(names) - 1:
            trace.set_xlabel("retained draw")
        if len(runs) > 1 and row == 0:
            trace.legend(loc="upper right", fontsize=8, ncol=min(len(runs), 4))
        if pooled:
            spec = histogram_bins(pooled)
            density.hist(pooled, bins=spec["bins"], density=True,
                         color="0.55", edgecolor="white", linewidth=0.3)
            mean = sum(pooled) / len(pooled)
            title = f"posterior (mean {mean:.4g})"
            if spec["outside"]:
                title += f"\n{spec['outside']} draws off scale (central 99 % shown)"
            else:
                density.axvline(mean, color="black", linewidth=1, linestyle="--")
            density.set_title(title, fontsize=10 if not spec["outside"] else 8, loc="left")
        density.set_xlabel(name)
        density.set_yticks([])
    counts = sorted({len(quantities[0][1]) for quantities in chains})
    draws = str(counts[0]) if len(counts) == 1 else f"{counts[0]} to {counts[-1]}"
    chain_word = "chain" if len(runs) == 1 else "chains"
    fig.suptitle(f"{stem_name}: {len(runs)} {chain_word}, {draws} draws per chain",
                 fontsize=11)
    fig.tight_layout()
    path = os.path.join(runs[0], stem_name + ".png")
    try:
        fig.savefig(path, dpi=100)
    except OSError as e:
        raise Refusal(f"cannot write {path}: {e.strerror}")
    finally:
        plt.close(fig)
    return path


def read_csv(path):
    """Rows of a CSV file with a header, as dicts of strings."""
    import csv
    try:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
    except OSError as e:
        raise Refusal(f"cannot read {path}: {e.strerror}")
    return rows


def number(text, path, row):
    try:
        return float(text) if text != "" else math.nan
    except ValueError:
        raise Refusal(f"{path}: row {row}: '{text}' is not a number")


def sha256_of(path):
    import hashlib
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def data_file_candidates(run, entry, data_option):
    """Where a data file of the run record may be, best first: the absolute
    path the record gives; the file of that name in the --data folder, which
    the record keeps absolute; the name, which is relative to the folder the
    fit ran in, taken from the run folder (right for a run in its own folder)."""
    candidates = []
    if entry.get("path"):
        candidates.append(entry["path"])
    if data_option and os.path.isabs(data_option):
        candidates.append(os.path.join(data_option, os.path.basename(entry["name"])))
    candidates.append(os.path.join(run, entry["name"]))
    return list(dict.fromkeys(os.path.normpath(c) for c in candidates))


def find_data_file(run, record_path, entry, data_option):
    """The first candidate whose contents are those the record's checksum
    names, so that no file changed since the fit is drawn beside its answers."""
    tried = []
    for path in data_file_candidates(run, entry, data_option):
        try:
            digest = sha256_of(path)
        except OSError as e:
            tried.append(f"{path}: {e.strerror}")
            continue
        if entry.get("sha256") not in (None, digest):
            tried.append(f"{path} has changed since the fit")
            continue
        return path
    raise Refusal(f"cannot find the data file {entry['name']} that {record_path} names ("
                  + "; ".join(tried) + ")")


def read_numbers(path):
    try:
        with open(path) as f:
            return [float(w) for w in f.read().split()]
    except OSError as e:
        raise Refusal(f"cannot read {path}: {e.strerror}")
    except ValueError as e:
        raise Refusal(f"{path}: {e}")


def read_ids(path, n):
    """The line list's id of each of the n listed individuals, from ids.csv
    (columns row,id, as the import writes it)."""
    rows = read_csv(path)
    if rows and not {"row", "id"} <= set(rows[0]):
        raise Refusal(f"{path}: expected the columns row,id")
    if len(rows) != n:
        raise Refusal(f"{path}: expected one row per listed individual ({n}), found {len(rows)}")
    ids = [None] * n
    for line, r in enumerate(rows, 2):
        try:
            k = int(r["row"])
        except (TypeError, ValueError):
            raise Refusal(f"{path}, line {line}: '{r['row']}' is not a row number")
        if not 1 <= k <= n or ids[k - 1] is not None:
            raise Refusal(f"{path}, line {line}: row {k} is outside 1 to {n} or repeated")
        ids[k - 1] = r["id"]
    return ids


def read_data(run):
    """What the data files that the run record names say of the listed
    individuals: T, pop_size, each one's removal time and whether it is
    removed by T (status 1), and its line-list id when ids.csv lies beside."""
    import json
    record_path = os.path.join(run, "run.json")
    try:
        with open(record_path) as f:
            record = json.load(f)
        entries = record["data_files"]
        data_option = record.get("options", {}).get("data")
    except OSError as e:
        raise Refusal(f"cannot read {record_path}: {e.strerror}")
    except (ValueError, KeyError, TypeError) as e:
        raise Refusal(f"{record_path} is not a run record with data files: {e}")

    def entry(ending):
        # Generic and smallpox_ names alike end so.
        found = [e for e in entries if os.path.basename(e.get("name", "")).endswith(ending)]
        if not found:
            raise Refusal(f"{record_path} names no data file *{ending}")
        return found[0]

    rem_path = find_data_file(run, record_path, entry("rem_times.txt"), data_option)
    inf_path = find_data_file(run, record_path, entry("inf_times.txt"), data_option)
    inf = read_numbers(inf_path)
    rem = read_numbers(rem_path)
    n = int(inf[0]) if inf else 0
    if len(inf) != 3 + 2 * n:
        raise Refusal(f"{inf_path}: expected {3 + 2 * n} numbers for {n} individuals, "
                      f"found {len(inf)}")
    if len(rem) != 2 + n:
        raise Refusal(f"{rem_path}: expected {2 + n} numbers for {n} individuals, found {len(rem)}")
    ids_path = os.path.join(os.path.dirname(inf_path), "ids.csv")
    return {"T": inf[1], "pop_size": int(rem[0]), "removals": rem[2:],
            "removed": [inf[4 + 2 * i] == 1 for i in range(n)],
            "ids": read_ids(ids_path, n) if os.path.exists(ids_path) else None}


def read_answers(run):
    """What the pictures of the answers need, or None for those the run lacks."""
    curve_path = os.path.join(run, "forecast_curve.csv")
    people_path = os.path.join(run, "individuals.csv")
    check_path = os.path.join(run, "check_curve.csv")
    if not any(os.path.exists(p) for p in (curve_path, people_path, check_path)):
        return None
    answers = read_data(run)
    answers["curve"] = answers["people"] = answers["check"] = None
    if os.path.exists(check_path):
        table_path = os.path.join(run, "check.csv")
        answers["check"] = {
            "curve": [{k: number(v, check_path, i + 2) for k, v in r.items()}
                      for i, r in enumerate(read_csv(check_path))],
            "statistics": {r["statistic"]: {k: number(v, table_path, i + 2)
                                            for k, v in r.items() if k != "statistic"}
                           for i, r in enumerate(read_csv(table_path))}}
    if os.path.exists(curve_path):
        answers["curve"] = [{k: number(v, curve_path, i + 2) for k, v in r.items()}
                            for i, r in enumerate(read_csv(curve_path))]
    if os.path.exists(people_path):
        # The id and, beside it, status_in_data are words; the rest numbers.
        people = [{k: v if k in ("id", "status_in_data") else number(v, people_path, i + 2)
                   for k, v in r.items()}
                  for i, r in enumerate(read_csv(people_path))]
        n = len(answers["removed"])
        if sorted(p.get("row", math.nan) for p in people) != list(range(1, n + 1)):
            raise Refusal(f"{people_path}: expected rows 1 to {n}, one per listed individual "
                          "of the data files")
        answers["people"] = people
    return answers


def forecast_series(answers):
    """The lines of forecast_curve.png: the removals observed by T (the
    removal times of status-1 rows only; the others' are placeholders), then
    the forecast's new removals on top of them."""
    T, curve = answers["T"], answers["curve"]
    observed = sorted(r for r, removed in zip(answers["removals"], answers["removed"]) if removed)
    base = len(observed)
    t = [T] + [r["time"] for r in curve]
    band = lambda key: [base] + [base + r[key] for r in curve]
    return {
        "observed": base,
        "steps_t": [observed[0] if observed else T] + observed + [T],
        "steps_n": [0] + list(range(1, base + 1)) + [base],
        "t": t,
        "bands": {k: band("removals_" + k) for k in ("q05", "q25", "q50", "q75", "q95")},
        "p_over": [0.0] + [r["p_over"] for r in curve],
    }


def save(plt, fig, path):
    try:
        fig.savefig(path, dpi=100)
    except OSError as e:
        raise Refusal(f"cannot write {path}: {e.strerror}")
    finally:
        plt.close(fig)
    return path


def draw_forecast(plt, answers):
    T, s = answers["T"], forecast_series(answers)
    fig, ax = plt.subplots(figsize=(10, 5))
    ax.step(s["steps_t"], s["steps_n"], where="post", color="black",
            label=f"observed removals ({s['observed']} by T)")
    t, bands = s["t"], s["bands"]
    ax.fill_between(t, bands["q05"], bands["q95"], step="post",
                    color="tab:blue", alpha=0.2, linewidth=0, label="forecast 90 % band")
    ax.fill_between(t, bands["q25"], bands["q75"], step="post",
                    color="tab:blue", alpha=0.4, linewidth=0, label="forecast 50 % band")
    ax.step(t, bands["q50"], where="post", color="tab:blue", label="forecast median")
    ax.axvline(T, color="0.3", linestyle="--", linewidth=1)
    ax.text(T, ax.get_ylim()[1], " T", va="top", ha="left", fontsize=9)
    ax.set_xlabel("time (days)")
    ax.set_ylabel("cumulative removals")
    over = ax.twinx()
    over.plot(t, s["p_over"], color="tab:red", linewidth=1.2, label="P(outbreak over)")
    over.set_ylim(0, 1.02)
    over.set_ylabel("P(outbreak over)", color="tab:red")
    lines = ax.get_legend_handles_labels()
    more = over.get_legend_handles_labels()
    ax.legend(lines[0] + more[0], lines[1] + more[1], loc="upper left", fontsize=8)
    ax.set_title(f"Forecast of the next {len(answers['curve'])} days from T = {T:g} "
                 f"(population {answers['pop_size']})", fontsize=11)
    fig.tight_layout()
    return fig


# check.png names the case that ends the largest gap when the check does (its
# p-value below this, as the sampler's report).
CHECK_ALPHA = 0.01


def check_series(answers):
    """The lines of check.png: the removals observed (status-1 rows), the
    band of the replicates of the data's size, and the case that ends the
    largest gap between removals, with its label, when the check names it."""
    check = answers["check"]
    removed = sorted((r, i) for i, (r, is_removed)
                     in enumerate(zip(answers["removals"], answers["removed"])) if is_removed)
    times = [r for r, _ in removed]
    stats = check["statistics"]
    named = None
    gap_p = [stats.get(k, {}).get("p_value", math.nan) for k in ("largest_gap", "gap_share")]
    if len(times) >= 2 and any(p < CHECK_ALPHA for p in gap_p):
        # The first of equal largest gaps, as the sampler names it.
        k = max(range(1, len(times)), key=lambda j: (times[j] - times[j - 1], -j))
        row = removed[k][1]
        label = f"row {row + 1}" + (f" (id {answers['ids'][row]})" if answers["ids"] else "")
        named = {"time": times[k], "count": k + 1, "label": label,
                 "gap": times[k] - times[k - 1]}
    curve = check["curve"]
    return {
        "observed": len(times),
        "steps_t": [times[0] if times else answers["T"]] + times + [answers["T"]],
        "steps_n": [0] + list(range(1, len(times) + 1)) + [len(times)],
        "t": [r["time"] for r in curve],
        "bands": {k: [r[k] for r in curve] for k in ("q05", "q25", "q50", "q75", "q95")},
        "named": named,
    }


def draw_check(plt, answers):
    T, s = answers["T"], check_series(answers)
    stats = answers["check"]["statistics"]
    fig, ax = plt.subplots(figsize=(10, 5.5))
    t, bands = s["t"], s["bands"]
    ax.fill_between(t, bands["q05"], bands["q95"], step="post", color="tab:green", alpha=0.2,
                    linewidth=0, label="replicates of the data's size, 90 % band")
    ax.fill_between(t, bands["q25"], bands["q75"], step="post", color="tab:green", alpha=0.4,
                    linewidth=0, label="50 % band")
    ax.step(t, bands["q50"], where="post", color="tab:green", label="median")
    ax.step(s["steps_t"], s["steps_n"], where="post", color="black",
            label=f"observed removals ({s['observed']})")
    ax.axvline(T, color="0.3", linestyle="--", linewidth=1)
    ax.text(T, ax.get_ylim()[1], " T", va="top", ha="left", fontsize=9)
    named = s["named"]
    if named:
        ax.annotate(f"{named['label']}: {named['gap']:g} after the removal before it",
                    xy=(named["time"], named["count"]), xytext=(0.98, 0.5),
                    textcoords="axes fraction", ha="right", color="tab:red", fontsize=9,
                    bbox={"facecolor": "white", "edgecolor": "none", "alpha": 0.85},
                    arrowprops={"arrowstyle": "->", "color": "tab:red"})
        ax.plot([named["time"]], [named["count"]], "o", color="tab:red")
    lines = ["statistic       observed   5%–95% of replicates     p"]
    for name, r in stats.items():
        lines.append(f"{name:<14} {r['observed']:>9.4g}   {r['q05']:>8.4g} – {r['q95']:<8.4g}"
                     f"  {r['p_value']:.3f}")
    ax.text(0.99, 0.03, "\n".join(lines), transform=ax.transAxes, ha="right", va="bottom",
            fontsize=8, family="monospace",
            bbox={"facecolor": "white", "edgecolor": "0.7", "alpha": 0.9})
    ax.set_xlabel("time (days)")
    ax.set_ylabel("cumulative removals")
    ax.legend(loc="upper left", fontsize=8)
    replicates = int(stats.get("last_removal", {}).get("replicates", 0))
    ax.set_title(f"Posterior predictive check: removals observed and in {replicates} replicate "
                 f"outbreaks (population {answers['pop_size']})", fontsize=11)
    fig.tight_layout()
    return fig


def individual_rows(answers):
    """The lines of individuals.png, top to bottom: the removed by removal
    time, then the others by median infection time (never infected last);
    each with its label (line-list id, else row) and its removal time, None
    for one not removed by T."""
    people, ids = answers["people"], answers["ids"]
    rows = []
    for p in people:
        i = int(p["row"]) - 1
        removed = answers["removed"][i]
        rows.append({
            "row": i + 1, "label": ids[i] if ids else str(i + 1),
            "removal": answers["removals"][i] if removed else None,
            "q05": p["infection_time_q05"], "q50": p["infection_time_q50"],
            "q95": p["infection_time_q95"], "p_infected": p["p_infected"],
        })
    def key(r):
        if r["removal"] is not None:
            return (0, r["removal"])
        return (1, r["q50"]) if not math.isnan(r["q50"]) else (2, 0.0)
    return sorted(rows, key=key)  # stable: ties stay in row order


# individuals.png: a row pitch that keeps a few hundred rows readable, the
# height capped where a PNG gets unwieldy; past that the rows get thinner and
# only every k-th is labelled, so labels never overlap.
ROW_INCHES = 0.16
FIGURE_INCHES = (3.0, 60.0)
LABEL_POINTS = 7.0


def draw_individuals(plt, answers):
    rows = individual_rows(answers)
    n = len(rows)
    height = min(FIGURE_INCHES[1], max(FIGURE_INCHES[0], 1.8 + ROW_INCHES * n))
    fig, ax = plt.subplots(figsize=(10, height))
    pitch = (height - 1.8) * 72.0 / max(n, 1)  # points per row, about
    bar = max(0.5, min(2.5, 0.6 * pitch))
    mark = max(1.5, min(6.0, 0.8 * pitch))
    cmap = plt.get_cmap("Blues")
    # One artist per kind of mark, not per row: thousands of rows draw fast.
    from matplotlib.collections import LineCollection
    infected = [(y, r) for y, r in enumerate(rows) if not math.isnan(r["q05"])]
    ax.add_collection(LineCollection(
        [[(r["q05"], y), (r["q95"], y)] for y, r in infected], linewidths=bar, capstyle="butt",
        colors=[cmap(0.25 + 0.75 * r["p_infected"]) for _, r in infected]))
    # Faint for the rarely infected: one draw's time is no estimate.
    ax.scatter([r["q50"] for _, r in infected], [y for y, _ in infected], marker="|",
               s=mark ** 2, linewidths=1,
               c=[(0, 0, 0, 0.25 + 0.75 * r["p_infected"]) for _, r in infected])
    removed_rows = [(y, r["removal"]) for y, r in enumerate(rows) if r["removal"] is not None]
    ax.plot([t for _, t in removed_rows], [y for y, _ in removed_rows], "x", linestyle="",
            color="tab:red", markersize=mark)
    ax.axvline(answers["T"], color="0.3", linestyle="--", linewidth=1)
    ax.set_ylim(n, -1)
    # Labels every step-th row: first for a pitch guessed short, as the layout
    # is slow with thousands of labels; then for the pitch the layout gave.
    def label_rows(row_points):
        step = max(1, math.ceil(1.2 * LABEL_POINTS / row_points))
        ax.set_yticks(range(0, n, step))
        ax.set_yticklabels([rows[y]["label"] for y in range(0, n, step)], fontsize=LABEL_POINTS)
        return step
    step = label_rows(0.8 * pitch)
    what = "id" if answers["ids"] else "row"
    ax.set_ylabel(f"listed individual ({what}): the removed by removal time, then the others")
    ax.set_xlabel("time (days)")
    removed = sum(r["removal"] is not None for r in rows)
    # A tall figure repeats the time axis on top, where its first rows are.
    top = height > 12
    if top:
        ax.tick_params(axis="x", top=True, labeltop=True)
    above = 16.0 if top else 2.0  # points between the axes and the key above them
    ax.set_title(f"Infection times of the {n} listed individuals ({removed} removed by "
                 f"T = {answers['T']:g})", fontsize=11, pad=above + 18)
    key = [plt.Line2D([], [], color=cmap(0.8), linewidth=2.5,
                      label="infection time, 5 % to 95 %"),
           plt.Line2D([], [], color="black", marker="|", linestyle="", label="its median"),
           plt.Line2D([], [], color="tab:red", marker="x", linestyle="", label="removal"),
           plt.Line2D([], [], color="0.3", linestyle="--", linewidth=1, label="T")]
    from matplotlib.transforms import offset_copy
    ax.legend(handles=key, loc="lower left", bbox_to_anchor=(0, 1.0), ncol=4, fontsize=8,
              frameon=False, borderaxespad=0,
              bbox_transform=offset_copy(ax.transAxes, fig=fig, y=above, units="points"))
    scale = plt.cm.ScalarMappable(cmap=cmap, norm=plt.Normalize(0, 1))
    scale.set_array([])
    colour_bar = fig.colorbar(scale, ax=ax, fraction=0.03, pad=0.02)
    colour_bar.set_label("P(infected by T)")
    colour_bar.set_ticks([0, 0.5, 1])
    fig.tight_layout()
    if label_rows(ax.get_window_extent().height * 72.0 / fig.dpi / (n + 1)) != step:
        fig.tight_layout()
    return fig


def same_program(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def import_pyplot(argv, script=__file__, tried_variable=TRIED_VARIABLE):
    """matplotlib.pyplot from this interpreter; otherwise `script` restarts
    with `argv` under the fallback interpreter, unless that one was tried
    already (the interpreters tried are handed on in `tried_variable`)."""
    try:
        import matplotlib
        matplotlib.use("Agg")  # no display needed
        import matplotlib.pyplot as plt
        return plt
    except ImportError:
        pass
    tried = [p for p in os.environ.get(tried_variable, "").split(os.pathsep) if p]
    here = sys.executable or "python3"
    if not any(same_program(here, t) for t in tried):
        tried.append(here)
    fallback = FALLBACK_PYTHON
    known = any(same_program(fallback, t) or fallback == t for t in tried)
    if os.path.isfile(fallback) and os.access(fallback, os.X_OK) and not known:
        env = dict(os.environ)
        env[tried_variable] = os.pathsep.join(tried + [fallback])
        sys.stdout.flush()
        sys.stderr.flush()
        os.execve(fallback, [fallback, os.path.abspath(script)] + argv, env)
    missing = "" if known else f"; the fallback {fallback} cannot be run"
    raise Refusal("no Python with matplotlib: tried " + " and ".join(tried) + missing
                  + " (apt-get install python3-matplotlib)")


def main(argv):
    if len(argv) >= 1 and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if not argv or any(a.startswith("-") for a in argv):
        print(USAGE, file=sys.stderr)
        return 2
    runs = argv
    labels = chain_labels(runs)
    try:
        stems = pair_stems(runs[0])
        for run in runs[1:]:
            if not os.path.isdir(run):
                raise Refusal(f"RUN '{run}' is not a folder")
        # Read everything first, so that a bad file leaves no half set of plots.
        pairs = []
        for stem in stems:
            chains = [read_pair(os.path.join(run, stem)) for run in runs]
            first_names = [n for n, _ in chains[0]]
            for run, quantities in zip(runs[1:], chains[1:]):
                if [n for n, _ in quantities] != first_names:
                    raise Refusal(f"{os.path.join(run, stem)}.ind names other quantities "
                                  f"than {os.path.join(runs[0], stem)}.ind")
            pairs.append((stem, chains))
        answers = read_answers(runs[0])
        # Imported only now, since the import is slow and bad files are refused sooner.
        plt = import_pyplot(argv)
        for stem, chains in pairs:
            print(plot_pair(plt, stem, runs, labels, chains))
        if answers and answers["curve"]:
            print(save(plt, draw_forecast(plt, answers),
                       os.path.join(runs[0], "forecast_curve.png")))
        if answers and answers["people"]:
            print(save(plt, draw_individuals(plt, answers),
                       os.path.join(runs[0], "individuals.png")))
        if answers and answers["check"]:
            print(save(plt, draw_check(plt, answers), os.path.join(runs[0], "check.png")))
    except Refusal as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
