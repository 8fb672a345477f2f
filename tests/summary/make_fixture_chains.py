#!/usr/bin/env python3
"""Writes the stored test chains: two runs (run1, run2), each a folder with
two CODA pairs, drawn from a 64-bit linear congruential generator so that
they are the same on every machine. Run once from this folder:
    python3 make_fixture_chains.py fixtures
"""
import math
import os
import sys


class Lcg:
    """x <- a x + c mod 2^64 (Knuth's MMIX constants); uniforms from the top 53 bits."""

    def __init__(self, seed):
        self.state = seed

    def uniform(self):
        self.state = (6364136223846793005 * self.state + 1442695040888963407) % 2**64
        return ((self.state >> 11) + 0.5) / 2**53

    def normal(self):
        # Box-Muller, one normal per pair of uniforms.
        u1, u2 = self.uniform(), self.uniform()
        return math.sqrt(-2 * math.log(u1)) * math.cos(2 * math.pi * u2)


def ar1(rng, n, phi):
    x = rng.normal() / math.sqrt(1 - phi * phi)
    out = []
    for _ in range(n):
        out.append(x)
        x = phi * x + rng.normal()
    return out


def write_pair(folder, name, blocks, index_order):
    """blocks: (quantity, values) in file order; index_order: names in index order."""
    lines, ranges = [], {}
    for quantity, values in blocks:
        first = len(lines) + 1
        lines.extend("%6d %.15f\n" % (i + 1, v) for i, v in enumerate(values))
        ranges[quantity] = (first, len(lines))
    with open(os.path.join(folder, name + ".out"), "w") as f:
        f.writelines(lines)
    with open(os.path.join(folder, name + ".ind"), "w") as f:
        for quantity in index_order:
            f.write("%s  %6d  %6d\n" % ((quantity,) + ranges[quantity]))


def write_run(root, run, seed, shift):
    rng = Lcg(seed)
    n = 251  # odd: splitting leaves out the middle draw
    iid = [rng.normal() for _ in range(n)]
    first = [
        ("iid", iid),
        ("ar09", ar1(rng, n, 0.9)),
        ("shifted", [shift + rng.normal() for _ in range(n)]),
        ("ties", [float(math.floor(4 * rng.uniform())) for _ in range(n)]),
        ("skewed", [math.exp(2 * rng.normal()) for _ in range(n)]),
        ("fixed", [2.5] * n),
    ]
    folder = os.path.join(root, run)
    os.makedirs(folder, exist_ok=True)
    write_pair(folder, "sample", first, [q for q, _ in first])
    # The second pair repeats iid exactly, reuses the name ar09 for other
    # draws, and stores its blocks in another order than its index lists them.
    second = [
        ("short", [rng.normal() for _ in range(9)]),
        ("iid", iid),
        ("ar09", ar1(rng, n, 0.5)),
        ("tiny", [rng.normal() for _ in range(3)]),
    ]
    write_pair(folder, "sample_2", second, ["iid", "ar09", "short", "tiny"])


def main():
    root = sys.argv[1]
    write_run(root, "run1", 20210667, 0.0)
    write_run(root, "run2", 19920473, 1.0)


if __name__ == "__main__":
    main()
