#!/usr/bin/python3
"""scipy.ndimage on the input of kefImageAlgorithms_bench, side by side.

    /usr/bin/python3 bench/kefImageAlgorithms_scipy.py [path/to/kefImageAlgorithms_bench]

Times affine_transform(order=1) through the bench's matrix and gaussian_filter
with sigma 2 and the same kernel radius (3 voxels: truncate 1.5), both with
the clamped border, on the same 256^3 float image. Given the bench program,
runs it too and prints the speed-up of each against scipy.
"""
import json
import math
import subprocess
import sys
import time

import numpy as np
from scipy import ndimage

SIDE = 256


def input_image():
    z, y, x = np.meshgrid(np.arange(SIDE), np.arange(SIDE), np.arange(SIDE), indexing="ij")
    return ((x * 7 + y * 13 + z * 29) % 251).astype(np.float32)


def affine():
    """The bench's matrix (x, y, z order) and translation."""
    a, b, s, c = math.radians(10.0), math.radians(5.0), 1.02, 127.5
    rz = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    m = s * rz @ rx
    t = c - m @ np.full(3, c)
    return m.astype(np.float32), t.astype(np.float32)


def best_of(f, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    image = input_image()
    m, t = affine()
    # numpy axes are (z, y, x): reverse both sides of the mapping.
    m_zyx, t_zyx = m[::-1, ::-1].copy(), t[::-1].copy()
    voxels = image.size
    scipy_times = {
        "linear reslice": best_of(lambda: ndimage.affine_transform(
            image, m_zyx, offset=t_zyx, order=1, mode="nearest", output=np.float32), 5),
        "gaussian sigma 2": best_of(lambda: ndimage.gaussian_filter(
            image, 2.0, truncate=1.5, mode="nearest", output=np.float32), 5),
    }
    print("scipy %s, numpy %s" % (__import__("scipy").__version__, np.__version__))
    for name, seconds in scipy_times.items():
        print("scipy %-18s %8.1f ms  %7.1f Mvoxel/s" % (name, seconds * 1e3, voxels / seconds / 1e6))
    if len(sys.argv) < 2:
        return
    run = subprocess.run([sys.argv[1], "--benchmark_format=json"], check=True,
                         stdout=subprocess.PIPE, universal_newlines=True)
    ours = {}
    for b in json.loads(run.stdout)["benchmarks"]:
        if b.get("aggregate_name", "min") == "min":  # the best repetition
            ours[b["name"].split("/")[0]] = b["real_time"] / 1e3  # reported in ms
    for name, seconds in sorted(ours.items()):
        print("quorvex %-24s %8.1f ms  %7.1f Mvoxel/s" % (name, seconds * 1e3, voxels / seconds / 1e6))
    for ours_name, scipy_name, goal in (("BM_ResliceLinear", "linear reslice", 5.0),
                                        ("BM_GaussianSmoothSigma2", "gaussian sigma 2", 3.0)):
        if ours_name in ours:
            ratio = scipy_times[scipy_name] / ours[ours_name]
            print("%-18s %.2fx faster than scipy (goal %.0fx)" % (scipy_name, ratio, goal))


if __name__ == "__main__":
    main()
