#!/usr/bin/env python3
"""Independent reference values for the summary tests, in plain Python.

Implements, from their published definitions and separately from the C++
code, rank-normalised split R-hat and bulk/tail ESS (Vehtari, Gelman,
Simpson, Carpenter and Buerkner 2021, Bayesian Analysis 16:667) with Geyer's
(1992) initial monotone sequence. Autocovariances by the direct sum, normal
scores by the standard library's NormalDist.

    python3 reference_diagnostics.py fixtures/run1 fixtures/run2 > fixtures/reference.txt

prints one line per quantity of every pair: pair, name, then mean, MCSE,
StdDev, 5%, 50%, 95%, ESS_bulk, ESS_tail, R_hat (NA where undefined).
"""
import math
import os
import sys
from statistics import NormalDist

PAIR_ORDER = ["sample", "sample_2", "sample_3"]


def read_pair(folder, pair):
    with open(os.path.join(folder, pair + ".out")) as f:
        values = [float(line.split()[1]) for line in f if line.strip()]
    quantities = []
    with open(os.path.join(folder, pair + ".ind")) as f:
        for line in f:
            if line.strip():
                name, first, last = line.split()
                quantities.append((name, values[int(first) - 1 : int(last)]))
    return quantities


def pairs_of(folder):
    stems = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".ind"))
    known = [p for p in PAIR_ORDER if p in stems]
    return known + [p for p in stems if p not in PAIR_ORDER]


def average(xs):
    return sum(xs) / len(xs)


def sample_variance(xs):
    if all(x == xs[0] for x in xs):
        return 0.0
    m = average(xs)
    return sum((x - m) ** 2 for x in xs) / (len(xs) - 1)


def halves(chains):
    n = len(chains[0])
    h = n // 2
    out = []
    for c in chains:
        out.append(c[:h])
        out.append(c[n - h :])
    return out


def normal_scores(chains):
    flat = [(v, j, i) for j, c in enumerate(chains) for i, v in enumerate(c)]
    order = sorted(range(len(flat)), key=lambda k: flat[k][0])
    ranks = [0.0] * len(flat)
    start = 0
    while start < len(order):
        stop = start
        while stop < len(order) and flat[order[stop]][0] == flat[order[start]][0]:
            stop += 1
        mean_rank = (start + 1 + stop) / 2  # ranks start+1 .. stop
        for k in order[start:stop]:
            ranks[k] = mean_rank
        start = stop
    total = len(flat)
    inv = NormalDist().inv_cdf
    out = [[0.0] * len(c) for c in chains]
    for k, (_, j, i) in enumerate(flat):
        out[j][i] = inv((ranks[k] - 3 / 8) / (total + 1 / 4))
    return out


def every_draw_equal(chains):
    first = chains[0][0]
    return all(v == first for c in chains for v in c)


def chain_mean(c):
    return c[0] if all(v == c[0] for v in c) else average(c)


def w_b_varplus(chains):
    m, n = len(chains), len(chains[0])
    means = [chain_mean(c) for c in chains]
    w = average([sample_variance(c) for c in chains])
    b = 0.0
    if m > 1:
        grand = average(means)
        b = n * sum((mu - grand) ** 2 for mu in means) / (m - 1)
    return w, b, (n - 1) / n * w + b / n


def r_hat(chains):
    if len(chains) < 2 or len(chains[0]) < 2 or every_draw_equal(chains):
        return None
    w, _, var_plus = w_b_varplus(chains)
    if w == 0:
        return math.inf
    return math.sqrt(var_plus / w)


def autocov_direct(c):
    n = len(c)
    if all(v == c[0] for v in c):
        return [0.0] * n
    m = average(c)
    d = [v - m for v in c]
    return [sum(d[i] * d[i + t] for i in range(n - t)) / n for t in range(n)]


def eff_size(chains):
    m, n = len(chains), len(chains[0])
    if n < 2 or every_draw_equal(chains):
        return None
    w, _, var_plus = w_b_varplus(chains)
    acovs = [autocov_direct(c) for c in chains]
    rho = []
    for t in range(n):
        s2rho = average([a[t] * n / (n - 1) for a in acovs])
        rho.append(1 - (w - s2rho) / var_plus)
    total, prev, k = 0.0, math.inf, 0
    while 2 * k + 1 <= n - 1:
        p = rho[2 * k] + rho[2 * k + 1]
        if p <= 0:
            break
        p = min(p, prev)
        total += p
        prev = p
        k += 1
    s = m * n
    tau = max(-1 + 2 * total, 1 / math.log10(s))
    return s / tau


def quantile(sorted_values, p):
    h = (len(sorted_values) - 1) * p
    lo = math.floor(h)
    if lo + 1 >= len(sorted_values):
        return sorted_values[-1]
    return sorted_values[lo] + (h - lo) * (sorted_values[lo + 1] - sorted_values[lo])


def smallest(*values):
    defined = [v for v in values if v is not None]
    return min(defined) if defined else None


def largest(*values):
    defined = [v for v in values if v is not None]
    return max(defined) if defined else None


def summary(chains):
    pooled = sorted(v for c in chains for v in c)
    constant = pooled[0] == pooled[-1]
    mean = pooled[0] if constant else average(pooled)
    sd = 0.0 if constant else math.sqrt(sum((v - mean) ** 2 for v in pooled) / (len(pooled) - 1))
    q05, q50, q95 = (quantile(pooled, p) for p in (0.05, 0.5, 0.95))
    mcse = ess_bulk = ess_tail = rhat = None
    if not constant and len(chains[0]) >= 4:
        split = halves(chains)
        z = normal_scores(split)
        folded = normal_scores([[abs(v - q50) for v in c] for c in split])
        rhat = largest(r_hat(z), r_hat(folded))
        ess_bulk = eff_size(z)
        raw = eff_size(split)
        mcse = sd / math.sqrt(raw) if raw is not None else None
        ess_tail = smallest(
            eff_size([[1.0 if v <= q05 else 0.0 for v in c] for c in split]),
            eff_size([[1.0 if v <= q95 else 0.0 for v in c] for c in split]),
        )
    return [mean, mcse, sd, q05, q50, q95, ess_bulk, ess_tail, rhat]


def shown(v):
    return "NA" if v is None else repr(v)


def main():
    runs = [{p: dict(read_pair(folder, p)) for p in pairs_of(folder)} for folder in sys.argv[1:]]
    for pair in pairs_of(sys.argv[1]):
        for name, _ in read_pair(sys.argv[1], pair):
            chains = [run[pair][name] for run in runs]
            print(pair, name, " ".join(shown(v) for v in summary(chains)))


if __name__ == "__main__":
    main()
