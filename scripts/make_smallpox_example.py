#!/usr/bin/env python3
"""Turn a list of removal (detection) times into the five input files of outbreak_fit.

Usage:
    scripts/make_smallpox_example.py REMOVAL_TIMES OUT_DIR
        [--pop-size 120] [--lead-time 30] [--period 12]

REMOVAL_TIMES holds one removal time in days per line (blank lines are
skipped).  Every listed case is taken as infected and removed by T, which is
set to the last removal: the outbreak is over and everybody else in the
population of --pop-size was never infected.  No diagnostic tests exist, so
the test matrix holds 0 tests.

The files written to OUT_DIR:
    smallpox_rem_times.txt           pop_size, nrem, one removal time per case
    smallpox_inf_times.txt           N_indiv, T and lead_time, then a starting
                                     infection time and status 1 per case
    smallpox_test_matrix.txt         0 tests, sensitivity and specificity 1
    smallpox_prior_parameters.txt    gamma priors (shape, rate) of beta, nu, lambda
    smallpox_param_start_values.txt  starting beta, nu and lambda

Starting state: each case is infected --period days before its removal.  The
sampler gives a state in which someone is infected while nobody is infective
a likelihood of 0 and cannot leave it, so such infections are moved to just
before the last removal among the cases infected earlier.  The result is
checked before anything is written.

Plain Python 3, standard library only.
"""

import argparse
import os
import sys

# Gamma priors, (shape, rate); density proportional to x^(shape-1) exp(-rate x).
#
# beta, per susceptible-infective pair per day: shape 0.1, rate 100, i.e. the
# usual vague gamma(0.1, 0.1) on the scale of 0.001 per pair per day.  Prior
# mean 0.001, sd about 0.003; on a log scale it is nearly flat below about
# 0.01, so it spans several orders of magnitude.  In the posterior it changes
# the shape by -0.9 against about 30 infections and adds 100 to a rate that is
# the integral of S(t) I(t), several tens of thousands of pair-days here.
BETA_PRIOR = (0.1, 100.0)
# nu, the Weibull shape of the infectious period: shape 2, rate 1.  Its mode
# is 1 (the exponential period of the plain SIR model) and it is wide: mean 2,
# sd 1.4, 95% of its mass between 0.24 and 5.6, from very irregular periods to
# ones as regular as smallpox's.  Its density falls to 0 at nu = 0: for nu
# well below 1 the Weibull density is infinite at 0, and the chain can get
# stuck in states where most periods have collapsed to almost nothing.
NU_PRIOR = (2.0, 1.0)
# lambda, the Weibull rate, whose unit (day^-nu) depends on nu, so its prior
# must be vague across orders of magnitude: shape 0.1, rate 0.1.  The 0.1
# added to the posterior rate is small against the sum of d^nu over the 30
# infectious periods.
LAMBDA_PRIOR = (0.1, 0.1)

# Starting values: a per-pair rate of the prior mean and an exponential
# period (nu = 1) whose mean equals --period.
START_BETA = 0.001
START_NU = 1.0

# How far before a removal a moved infection is placed, in days; it keeps
# events apart so that no infection coincides with a removal.
MARGIN = 0.5


def read_removal_times(path):
    times = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            text = line.strip()
            if not text:
                continue
            try:
                times.append(float(text))
            except ValueError:
                sys.exit("%s:%d: not a number: %r" % (path, n, text))
    if not times:
        sys.exit("%s: no removal times" % path)
    return times


def uncovered(s, r):
    """Index of an infection (other than the first) while nobody is infective, or None.

    Individual k infects at s[k] only if someone infected strictly before it is
    not yet removed (removal strictly after s[k]); ties are counted against the
    state because the sampler may order tied events either way.
    """
    first = min(range(len(s)), key=lambda i: (s[i], r[i]))
    for k in sorted(range(len(s)), key=lambda i: s[i]):
        if k == first:
            continue
        if not any(s[i] < s[k] < r[i] for i in range(len(s))):
            return k
    return None


def starting_infection_times(r, period, t_low):
    s = [x - period for x in r]
    for _ in range(2 * len(r) + 1):  # each fix only widens infectious intervals
        k = uncovered(s, r)
        if k is None:
            break
        earlier = [i for i in range(len(s)) if s[i] < s[k]]
        if earlier:
            # Infect k just before the latest removal among the earlier cases.
            i = max(earlier, key=lambda j: r[j])
            s[k] = r[i] - min(MARGIN, (r[i] - s[i]) / 2)
        else:
            # k ties with the first infection: make the first one earlier.
            first = min(range(len(s)), key=lambda i: (s[i], r[i]))
            s[first] -= MARGIN
    if uncovered(s, r) is not None:
        sys.exit("could not build a starting state in which every infection has an infector")
    for i in range(len(s)):
        if not t_low <= s[i] < r[i]:
            sys.exit("starting infection time %g of case %d lies outside [%g, %g); "
                     "increase --lead-time" % (s[i], i + 1, t_low, r[i]))
    return s


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(
        description="Build the five outbreak_fit input files from removal times.")
    parser.add_argument("removal_times", help="file with one removal time (days) per line")
    parser.add_argument("out_dir", help="folder to write the five smallpox_*.txt files to")
    parser.add_argument("--pop-size", type=int, default=120,
                        help="size of the whole population (default 120)")
    parser.add_argument("--lead-time", type=float, default=30.0,
                        help="days before time 0 in which infections may lie (default 30)")
    parser.add_argument("--period", type=float, default=12.0,
                        help="typical infection-to-removal time of the starting state (default 12)")
    args = parser.parse_args()

    r = read_removal_times(args.removal_times)
    n = len(r)
    if args.pop_size < n:
        sys.exit("population size %d is smaller than the %d cases" % (args.pop_size, n))
    if min(r) < 0:
        sys.exit("removal times must not be negative (time 0 is the first removal)")
    T = max(r)
    s = starting_infection_times(r, args.period, -args.lead_time)

    os.makedirs(args.out_dir, exist_ok=True)

    def out(name):
        return os.path.join(args.out_dir, name)

    write(out("smallpox_rem_times.txt"),
          "%d\n%d\n" % (args.pop_size, n) + "".join("%lf\n" % x for x in r))
    write(out("smallpox_inf_times.txt"),
          "%d\n%lf %lf\n" % (n, T, args.lead_time)
          + "".join("%lf  %d\n" % (x, 1) for x in s))
    # 0 tests: the count, sensitivity and specificity, an empty line of test
    # times and one empty result row per case.
    write(out("smallpox_test_matrix.txt"),
          "%d \n%lf  %lf\n\n" % (0, 1.0, 1.0) + "\n" * n)
    write(out("smallpox_prior_parameters.txt"),
          "".join("%lf %lf\n" % p for p in (BETA_PRIOR, NU_PRIOR, LAMBDA_PRIOR)))
    write(out("smallpox_param_start_values.txt"),
          "%lf %lf %lf\n" % (START_BETA, START_NU, 1.0 / args.period))
    moved = sum(1 for i in range(n) if abs(r[i] - s[i] - args.period) > 1e-9)
    print("%d cases, T = %g, lead_time = %g; %d starting infection time(s) moved"
          % (n, T, args.lead_time, moved))


if __name__ == "__main__":
    main()
