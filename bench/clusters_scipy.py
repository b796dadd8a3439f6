#!/usr/bin/python3
"""scipy.ndimage peers of the cluster and morphology benchmarks, for bench/compare.

    /usr/bin/python3 bench/clusters_scipy.py [REPEATS]

Builds the input of bench/kefClusterBenchInputs.h (an integer hash of the
voxel index scaled to [0, 1], gaussian_filter sigma 1.5 radius 4
mode=nearest, thresholded at mean + one standard deviation; numpy axes z, y,
x) and times each peer single-threaded, best of REPEATS (default 3). Prints
one JSON object a line: {"op", "seconds", "detail"}.
"""
import json
import sys
import time

import numpy as np
import scipy
from scipy import ndimage

SIDE = 256


def hashed(n):
    h = np.arange(n, dtype=np.uint32) * np.uint32(2654435761)
    h ^= h >> np.uint32(16)
    h *= np.uint32(0x45D9F3B)
    h ^= h >> np.uint32(16)
    return ((h & np.uint32(0xFFFF)).astype(np.float32) / np.float32(65535.0)).reshape(SIDE, SIDE, SIDE)


def best_of(repeats, f):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    field = ndimage.gaussian_filter(hashed(SIDE ** 3), 1.5, truncate=2.5, mode="nearest", output=np.float32)
    t = np.float32(field.mean(dtype=np.float64) + field.std(dtype=np.float64))
    mask = field >= t
    face = ndimage.generate_binary_structure(3, 1)
    full = ndimage.generate_binary_structure(3, 3)

    def run(op, f, detail):
        print(json.dumps({"op": op, "seconds": best_of(repeats, f), "detail": detail}), flush=True)

    _, clusters = ndimage.label(field >= t, face)
    run("label_6", lambda: ndimage.label(field >= t, face),
        "label(x >= t), 6-connected: %d clusters, %.1f %% foreground" % (clusters, 100.0 * mask.mean()))
    run("label_26", lambda: ndimage.label(field >= t, full), "label(x >= t), 26-connected")

    def size_filter():
        labels, _ = ndimage.label(field >= t, face)
        keep = np.bincount(labels.ravel()) >= 10
        keep[0] = False
        return np.where(keep[labels], field, 0)

    run("cluster_filter", size_filter, "label, bincount >= 10 and where")
    for r in (1, 5):
        box = np.ones((2 * r + 1,) * 3, bool)
        run("dilate_%d" % r, lambda box=box: ndimage.binary_dilation(mask, structure=box),
            "binary_dilation, %d^3 box" % (2 * r + 1))
    box = np.ones((3, 3, 3), bool)
    run("erode_1", lambda: ndimage.binary_erosion(mask, structure=box, border_value=1),
        "binary_erosion, 3^3 box, border_value=1")
    run("median_1", lambda: ndimage.median_filter(mask.view(np.uint8), size=3),
        "median_filter(size=3); mode=reflect, not the library's cut box at the border")
    print(json.dumps({"op": "cluster_versions", "seconds": 0,
                      "detail": "scipy %s numpy %s" % (scipy.__version__, np.__version__)}))


if __name__ == "__main__":
    main()
