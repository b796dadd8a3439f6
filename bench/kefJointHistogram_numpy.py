#!/usr/bin/python3
"""numpy on the joint-histogram benchmarks' input, for bench/compare.

    /usr/bin/python3 bench/kefJointHistogram_numpy.py [REPEATS]

Builds the pairs of bench/kefHistogramBenchInputs.h (171^3 int16 shell
images) and times, best of REPEATS (default 3) runs, what a numpy user
writes for the same work. Prints one JSON object a line:
{"op", "seconds", "detail"}.
"""
import json
import sys

import numpy as np

from peers_scipy import best_of

SIDE = 171


def shell_image(c, levels):
    far = [max(v, SIDE - 1 - v) for v in c]
    max_d2 = sum(f * f for f in far)
    z, y, x = np.meshgrid(*(np.arange(SIDE, dtype=np.int64),) * 3, indexing="ij")
    d2 = (x - c[0]) ** 2 + (y - c[1]) ** 2 + (z - c[2]) ** 2
    return (d2 * levels // (max_d2 + 1)).astype(np.int16).ravel()


def pair(levels):
    return shell_image((85, 85, 85), levels), shell_image((80, 90, 88), levels)


def bilinear(a, b, n, scale):
    """The interpolated binning as four weighted bincounts (float shares,
    values at or above n - 1.001 after scaling skipped)."""
    fx = a.astype(np.float32) / np.float32(scale)
    fy = b.astype(np.float32) / np.float32(scale)
    keep = (fx <= np.float32(n - 1.001)) & (fy <= np.float32(n - 1.001))
    fx, fy = fx[keep], fy[keep]
    ix, iy = fx.astype(np.intp), fy.astype(np.intp)
    ax = (ix + 1) - fx
    ay = (iy + 1) - fy
    base = ix + n * iy
    size = n * n
    h = np.bincount(base, weights=100 * ax * ay, minlength=size)
    h += np.bincount(base + n, weights=100 * ax * (1 - ay), minlength=size)
    h += np.bincount(base + 1, weights=100 * (1 - ax) * ay, minlength=size)
    h += np.bincount(base + n + 1, weights=100 * (1 - ax) * (1 - ay), minlength=size)
    return h


def nmi(counts):
    n = counts.sum()

    def entropy(t):
        t = t[t > 0].astype(np.float64)
        return np.log(n) - (t * np.log(t)).sum() / n

    return (entropy(counts.sum(axis=0)) + entropy(counts.sum(axis=1))) / entropy(counts.ravel()) - 1


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3

    def run(op, f, detail, calls=1):
        f()  # the first call pays for numpy's first use of the arrays
        print(json.dumps({"op": op, "seconds": best_of(repeats, f, calls), "detail": detail}), flush=True)

    a, b = pair(64)
    run("histo_histogram2d", lambda: np.histogram2d(a, b, bins=[64, 64], range=[[-0.5, 63.5], [-0.5, 63.5]]),
        "histogram2d, 64 x 64 bins, 171^3 int16 pairs")
    run("histo_bincount_index", lambda: np.bincount(a + 64 * b.astype(np.intp), minlength=64 * 64),
        "bincount(a + 64 b) with the index computed")
    index = a + 64 * b.astype(np.intp)
    run("histo_bincount", lambda: np.bincount(index, minlength=64 * 64),
        "bincount of a precomputed a + 64 b (intp)")
    a10, b10 = pair(640)
    run("histo_bilinear", lambda: bilinear(a10, b10, 64, 10),
        "values 0..639 at scale 10 on 64 bins: four weighted bincounts")
    for n in (64, 1024):
        an, bn = pair(n)
        counts = np.bincount(an + n * bn.astype(np.intp), minlength=n * n).reshape(n, n)
        run("histo_nmi%d" % n, lambda counts=counts: nmi(counts),
            "NMI from %d^2 integer counts: marginals, entropies with log" % n, calls=200 if n == 64 else 5)


if __name__ == "__main__":
    main()
