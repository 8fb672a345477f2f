#!/usr/bin/env python3
"""Gathers the summaries of several data sets into one table, results/summary.csv:
data set, quantity, mean, 5/50/95 %, bulk ESS, R-hat, the forecast's probability
that the outbreak is over and its median of new cases, and a warning where
R-hat or the ESS fall short.

usage: collect.py --rhat-above R --ess-below E --out FILE DATASET...
(reads results/DATASET/summary.csv)
"""
import argparse
import csv
import math
import os
import sys


def number(text):
    try:
        return float(text)
    except ValueError:
        return math.nan


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rhat-above", type=float, default=1.01)
    ap.add_argument("--ess-below", type=float, default=400)
    ap.add_argument("--out", required=True)
    ap.add_argument("datasets", nargs="+")
    a = ap.parse_args()

    rows = []
    for ds in a.datasets:
        path = os.path.join("results", ds, "summary.csv")
        with open(path, newline="") as f:
            table = list(csv.DictReader(f))
        by_name = {r["name"]: r for r in table}
        # The forecast's quantities, when the fits made one.
        p_over = by_name.get("extinct", {}).get("Mean", "")
        new_cases = by_name.get("new_removals", {}).get("50%", "")
        for r in table:
            rhat, ess = number(r["R_hat"]), number(r["ESS_bulk"])
            warnings = []
            if math.isnan(rhat) and math.isnan(ess) and r["5%"] == r["95%"]:
                # The same value in every draw of every chain (all removed
                # listed people infected, say): nothing to diagnose.
                warnings.append("constant: no R-hat or ESS")
            else:
                if not rhat <= a.rhat_above:
                    warnings.append(f"R-hat {r['R_hat']} above {a.rhat_above:g}")
                if not ess >= a.ess_below:
                    warnings.append(f"bulk ESS {r['ESS_bulk']} below {a.ess_below:g}")
            rows.append({"dataset": ds, "quantity": r["name"], "mean": r["Mean"],
                         "q5": r["5%"], "q50": r["50%"], "q95": r["95%"],
                         "ess_bulk": r["ESS_bulk"], "rhat": r["R_hat"],
                         "p_over": p_over, "median_new_cases": new_cases,
                         "warning": "; ".join(warnings)})
    tmp = a.out + ".partial"
    with open(tmp, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]) if rows else ["dataset"], lineterminator="\n")
        w.writeheader()
        w.writerows(rows)
    os.replace(tmp, a.out)


if __name__ == "__main__":
    sys.exit(main())
