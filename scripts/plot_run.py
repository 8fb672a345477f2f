#!/usr/bin/env python3
"""Draws the trace of every chain and the pooled posterior histogram of every
quantity of every CODA pair (X.ind with X.out) of one or more sampler runs.

usage: plot_run.py RUN...

Each RUN is a run folder, taken as one chain. One PNG per CODA pair found in the
first RUN (sample, sample_2, sample_3, then the others by name) is written into
the first RUN's folder as X.png, and its path printed.

When the first RUN holds them, two more pictures of its answers:
forecast_curve.png from forecast_curve.csv (a run with --forecast): the
cumulative removals observed up to T, then the forecast's median with its 50 %
and 90 % bands, and on a second axis the probability that the outbreak is
over; individuals.png from individuals.csv: one line per listed individual,
sorted by removal time, from the 5 % to the 95 % quantile of its infection
time with the median marked, the removal time as a cross, shaded by
P(infected). The data files are found through the run record run.json.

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


def histogram_bins(values):
    """Integer quantities (ninf) get one bin per value, centred on it."""
    if values and all(v == math.floor(v) for v in values):
        lo, hi = min(values), max(values)
        if hi - lo <= 200:
            return [lo - 0.5 + i for i in range(int(hi - lo) + 2)]
    return "auto"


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
            density.hist(pooled, bins=histogram_bins(pooled), density=True,
                         color="0.55", edgecolor="white", linewidth=0.3)
            mean = sum(pooled) / len(pooled)
            density.axvline(mean, color="black", linewidth=1, linestyle="--")
            density.set_title(f"posterior (mean {mean:.4g})", fontsize=10, loc="left")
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


def read_data(run):
    """(T, removal times in file order) from the data files the run record names."""
    import json
    record_path = os.path.join(run, "run.json")
    try:
        with open(record_path) as f:
            files = [d["name"] for d in json.load(f)["data_files"]]
        rem_path, inf_path = os.path.join(run, files[0]), os.path.join(run, files[3])
        with open(inf_path) as f:
            words = f.read().split()
        T = float(words[1])
        with open(rem_path) as f:
            words = f.read().split()
        removals = [float(w) for w in words[2:]]
    except (OSError, ValueError, KeyError, IndexError) as e:
        raise Refusal(f"cannot read the data files named by {record_path}: {e}")
    return T, removals


def read_answers(run):
    """What the pictures of the answers need, or None for those the run lacks."""
    curve_path = os.path.join(run, "forecast_curve.csv")
    people_path = os.path.join(run, "individuals.csv")
    if not os.path.exists(curve_path) and not os.path.exists(people_path):
        return None
    T, removals = read_data(run)
    curve = people = None
    if os.path.exists(curve_path):
        curve = [{k: number(v, curve_path, i + 2) for k, v in r.items()}
                 for i, r in enumerate(read_csv(curve_path))]
    if os.path.exists(people_path):
        people = [{k: number(v, people_path, i + 2) for k, v in r.items()}
                  for i, r in enumerate(read_csv(people_path))]
    return {"T": T, "removals": removals, "curve": curve, "people": people}


def save(plt, fig, path):
    try:
        fig.savefig(path, dpi=100)
    except OSError as e:
        raise Refusal(f"cannot write {path}: {e.strerror}")
    finally:
        plt.close(fig)
    return path


def plot_forecast(plt, run, answers):
    T, curve = answers["T"], answers["curve"]
    observed = sorted(r for r in answers["removals"] if r <= T)
    fig, ax = plt.subplots(figsize=(10, 5))
    steps_t = [min(observed[0], T) if observed else T] + observed + [T]
    steps_n = [0] + list(range(1, len(observed) + 1)) + [len(observed)]
    ax.step(steps_t, steps_n, where="post", color="black", label="observed removals")
    base = len(observed)
    t = [T] + [r["time"] for r in curve]
    band = lambda key: [base] + [base + r[key] for r in curve]
    ax.fill_between(t, band("removals_q05"), band("removals_q95"), step="post",
                    color="tab:blue", alpha=0.2, linewidth=0, label="forecast 90 % band")
    ax.fill_between(t, band("removals_q25"), band("removals_q75"), step="post",
                    color="tab:blue", alpha=0.4, linewidth=0, label="forecast 50 % band")
    ax.step(t, band("removals_q50"), where="post", color="tab:blue", label="forecast median")
    ax.axvline(T, color="0.3", linestyle="--", linewidth=1)
    ax.text(T, ax.get_ylim()[1], " T", va="top", ha="left", fontsize=9)
    ax.set_xlabel("time (days)")
    ax.set_ylabel("cumulative removals")
    over = ax.twinx()
    over.plot(t, [0.0] + [r["p_over"] for r in curve], color="tab:red", linewidth=1.2,
              label="P(outbreak over)")
    over.set_ylim(0, 1.02)
    over.set_ylabel("P(outbreak over)", color="tab:red")
    lines = ax.get_legend_handles_labels()
    more = over.get_legend_handles_labels()
    ax.legend(lines[0] + more[0], lines[1] + more[1], loc="upper left", fontsize=8)
    ax.set_title(f"Forecast of the next {len(curve)} days from T = {T:g}", fontsize=11)
    fig.tight_layout()
    return save(plt, fig, os.path.join(run, "forecast_curve.png"))


def plot_individuals(plt, run, answers):
    T, people, removals = answers["T"], answers["people"], answers["removals"]
    order = sorted(range(len(people)),
                   key=lambda i: (removals[i] if i < len(removals) else math.inf, i))
    fig, ax = plt.subplots(figsize=(10, max(3.0, min(40.0, 0.22 * len(people) + 1.5))))
    cmap = plt.get_cmap("Blues")
    for y, i in enumerate(order):
        p = people[i]
        shade = cmap(0.25 + 0.75 * p["p_infected"])
        if not math.isnan(p["infection_time_q05"]):
            ax.plot([p["infection_time_q05"], p["infection_time_q95"]], [y, y], color=shade,
                    linewidth=2.5, solid_capstyle="butt")
            ax.plot(p["infection_time_q50"], y, "|", color="black", markersize=6)
        if i < len(removals) and removals[i] <= T:
            ax.plot(removals[i], y, "x", color="tab:red", markersize=5)
    ax.axvline(T, color="0.3", linestyle="--", linewidth=1)
    ax.set_ylim(-1, len(people))
    ax.invert_yaxis()
    ax.set_yticks([] if len(people) > 40 else range(len(order)))
    if len(people) <= 40:
        ax.set_yticklabels([str(int(people[i]["row"])) for i in order], fontsize=7)
    ax.set_ylabel("listed individual (row), by removal time")
    ax.set_xlabel("time (days); bar: 5 % to 95 % of the infection time, | median, x removal")
    sm = plt.cm.ScalarMappable(cmap=cmap, norm=plt.Normalize(0, 1))
    sm.set_array([])
    bar = fig.colorbar(sm, ax=ax, fraction=0.03, pad=0.02)
    bar.set_label("P(infected by T)")
    bar.set_ticks([0, 0.5, 1])
    ax.set_title("Infection times of the listed individuals", fontsize=11)
    fig.tight_layout()
    return save(plt, fig, os.path.join(run, "individuals.png"))


def same_program(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def import_pyplot(argv):
    """matplotlib.pyplot from this interpreter; otherwise the script restarts
    under the fallback interpreter, unless that one was tried already."""
    try:
        import matplotlib
        matplotlib.use("Agg")  # no display needed
        import matplotlib.pyplot as plt
        return plt
    except ImportError:
        pass
    tried = [p for p in os.environ.get(TRIED_VARIABLE, "").split(os.pathsep) if p]
    here = sys.executable or "python3"
    if not any(same_program(here, t) for t in tried):
        tried.append(here)
    fallback = FALLBACK_PYTHON
    if (os.path.isfile(fallback) and os.access(fallback, os.X_OK)
            and not any(same_program(fallback, t) or fallback == t for t in tried)):
        env = dict(os.environ)
        env[TRIED_VARIABLE] = os.pathsep.join(tried + [fallback])
        sys.stdout.flush()
        sys.stderr.flush()
        os.execve(fallback, [fallback, os.path.abspath(__file__)] + argv, env)
    missing = ""
    if not any(same_program(fallback, t) or fallback == t for t in tried):
        missing = f"; the fallback {fallback} cannot be run"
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
            print(plot_forecast(plt, runs[0], answers))
        if answers and answers["people"]:
            print(plot_individuals(plt, runs[0], answers))
    except Refusal as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
