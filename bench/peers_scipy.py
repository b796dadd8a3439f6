#!/usr/bin/python3
"""scipy.ndimage and numpy on the benchmarks' input, for bench/compare.

    /usr/bin/python3 bench/peers_scipy.py [REPEATS]

Builds the input of bench/kefBenchInputs.h (256^3 float32, (7x + 13y + 29z)
mod 251, numpy axes z, y, x) and times each operation with the library's
settings, best of REPEATS (default 3) runs. Prints one JSON object a line:
{"op", "seconds", "detail"}.
"""
import json
import math
import sys
import time

import numpy as np
import scipy
from scipy import ndimage

SIDE = 256
RADIUS_FACTOR = 1.5
RESAMPLE_SPACING = 1.5
THRESHOLD = (60.0, 190.0)
NORMALIZE = (0.01, 0.99, 1024)
SHIFT_SCALE = (2.5, 0.75)  # float -> uint8, in range
# A run longer than this is not repeated: one run of a slow peer is enough.
LONG_RUN = 8.0


def input_image(side=SIDE):
    z, y, x = np.meshgrid(np.arange(side), np.arange(side), np.arange(side), indexing="ij")
    return ((x * 7 + y * 13 + z * 29) % 251).astype(np.float32)


def affine(side=SIDE):
    """The bench's map from output to input voxels, in numpy's (z, y, x) order."""
    a, b, s, c = math.radians(10.0), math.radians(5.0), 1.02, 0.5 * (side - 1)
    rz = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    m = (s * rz @ rx).astype(np.float32).astype(np.float64)
    t = (c - (s * rz @ rx) @ np.full(3, c)).astype(np.float32).astype(np.float64)
    return m[::-1, ::-1].copy(), t[::-1].copy()


def kernel_radius(sigma):
    r = sigma * RADIUS_FACTOR
    return int(r) if r >= 1.0 else 1


def best_of(repeats, f, calls=1):
    best = float("inf")
    spent = 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(calls):
            f()
        elapsed = time.perf_counter() - start
        best = min(best, elapsed / calls)
        spent += elapsed
        if spent > LONG_RUN:
            break
    return best


def normalize(image):
    """The library's robust normalization written with numpy: range, 256-bin
    histogram, the bins where the cumulative fraction passes 1% and 99%,
    then the clamped linear map to 0..1024 as int16."""
    lo, hi, top = NORMALIZE
    mn, mx = float(image.min()), float(image.max())
    scale = 255.0 / max(0.001, mx - mn)
    counts, _ = np.histogram(image, bins=256, range=(mn, mn + 256.0 / scale))
    fraction = np.cumsum(counts) / image.size
    low = np.argmax(fraction > lo) / scale + mn
    high = np.argmax(fraction > hi) / scale + mn
    width = high - low
    out = np.clip(image - np.float32(low), 0, np.float32(width))
    out *= np.float32(top / width)
    out += np.float32(0.5)
    return out.astype(np.int16)


def median_normalize(image):
    """np.partition at the ranks V//4, V//2, 3V//4, then (x - median) / IQR."""
    flat = image.ravel()
    v = flat.size
    ranked = np.partition(flat, [v // 4, v // 2, 3 * v // 4])
    q1, median, q3 = ranked[v // 4], ranked[v // 2], ranked[3 * v // 4]
    iqr = max(np.float32(q3 - q1), np.float32(0.001))
    return (image - median) / iqr


# The projections of bench/kefProjection_bench.cpp, the same steps with
# scipy and numpy: three correlate1d passes (radius trunc(2 sigma)), the
# gradient's nine passes, and the surface search vectorised along the rays.
PROJECTION_RADIUS_FACTOR = 2.0


def projection_kernels(sigma):
    r = max(1, int(np.float32(sigma) * np.float32(PROJECTION_RADIUS_FACTOR)))
    m = np.arange(-r, r + 1, dtype=np.float64)
    gauss = np.exp(-0.5 * m * m / (sigma * sigma)).astype(np.float32)
    deriv = (-m * np.exp(-m * m / (2 * max(sigma, 0.1) ** 2))).astype(np.float32)
    return gauss / gauss.sum(dtype=np.float32), deriv / np.abs(deriv).sum(dtype=np.float32)


def projection_smooth(image, sigma):
    gauss, _ = projection_kernels(sigma)
    out = image
    for axis in (2, 1, 0):
        out = ndimage.correlate1d(out, gauss, axis=axis, mode="nearest", output=np.float32)
    return out


def project_mip(image, sigma=1.0):
    """Along y (numpy axis 1): the maximum of the smoothed image, from 0."""
    return np.maximum(projection_smooth(image, sigma).max(axis=1), np.float32(0))


def project_surface(image, sigma=1.0, threshold=0.05, gradsigma=1.0, window=5):
    """Along y, searched from the far end: the shaded mean of the window of
    `window` voxels ending at the first voxel above the threshold."""
    lo, hi = float(image.min()), float(image.max())
    t = np.float32(min(0.9 * hi, max(lo, threshold)))
    smooth = projection_smooth(image, sigma)
    gauss, deriv = projection_kernels(gradsigma)
    grad = []
    for d in (2, 1, 0):
        g = smooth
        for axis in (2, 1, 0):
            g = ndimage.correlate1d(g, deriv if axis == d else gauss, axis=axis, mode="nearest",
                                    output=np.float32)
        grad.append(g)
    length = smooth.shape[1]
    marked = smooth[:, :0:-1, :] > t            # y = L-1 down to 1
    found = marked.any(axis=1)
    last = (length - 1) - marked.argmax(axis=1)
    first = np.maximum(last - (window - 1), 0)
    cums = np.cumsum(smooth, axis=1, dtype=np.float32)
    upper = np.take_along_axis(cums, last[:, None, :], axis=1)[:, 0, :]
    below = np.take_along_axis(cums, np.maximum(first - 1, 0)[:, None, :], axis=1)[:, 0, :]
    sums = upper - np.where(first > 0, below, np.float32(0))
    g = [np.take_along_axis(c, first[:, None, :], axis=1)[:, 0, :] for c in grad]
    norm = np.sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2])
    with np.errstate(invalid="ignore", divide="ignore"):
        shade = np.where(norm > 0, np.maximum(g[1] / norm, np.float32(0.1)), np.float32(1))
    return np.where(found, sums * shade / (last - first + 1).astype(np.float32), np.float32(0))


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    image = input_image()
    m, t = affine()
    out = np.empty_like(image)
    results = []

    def run(op, f, detail, calls=1, reps=repeats):
        results.append(op)
        print(json.dumps({"op": op, "seconds": best_of(reps, f, calls), "detail": detail}), flush=True)

    # Reslice: background beyond the edge, as the library beyond its
    # half-voxel margin ('constant': cval outside [0, n-1]).
    for order, name in ((0, "nearest"), (1, "linear")):
        run("reslice_" + name,
            lambda order=order: ndimage.affine_transform(image, m, offset=t, output=out, order=order,
                                                         mode="constant", cval=0.0),
            "affine_transform order=%d mode=constant" % order)
    run("reslice_cubic",
        lambda: ndimage.affine_transform(image, m, offset=t, output=out, order=3, mode="constant",
                                         cval=0.0),
        "affine_transform order=3: cubic B-spline, prefilter (spline_filter in float64) included")
    run("reslice_cubic_taps",
        lambda: ndimage.affine_transform(image, m, offset=t, output=out, order=3, mode="constant",
                                         cval=0.0, prefilter=False),
        "affine_transform order=3 prefilter=False: the 4^3 B-spline taps only")

    side = int((SIDE - 1) / RESAMPLE_SPACING) + 1
    run("resample_linear",
        lambda: ndimage.zoom(image, side / SIDE, order=1, mode="nearest", output=np.float32),
        "zoom to %d^3 (step %.2f), order=1" % (side, (SIDE - 1) / (side - 1)))

    for sigma in (1, 2, 3):
        r = kernel_radius(sigma)
        run("smooth_sigma%d" % sigma,
            lambda sigma=sigma, r=r: ndimage.gaussian_filter(image, sigma, radius=r, mode="nearest",
                                                             output=out),
            "gaussian_filter radius=%d mode=nearest" % r)

    gradient = np.empty((3,) + image.shape, np.float32)
    r = kernel_radius(2)

    def gradient_sigma2():
        for axis in range(3):
            order = [0, 0, 0]
            order[axis] = 1
            ndimage.gaussian_filter(image, 2, order=order, radius=r, mode="nearest",
                                    output=gradient[axis])

    run("gradient_sigma2", gradient_sigma2,
        "3 x gaussian_filter order 1 on one axis, radius=%d mode=nearest" % r)

    low, high = THRESHOLD
    run("threshold", lambda: np.logical_and(image >= low, image <= high).view(np.uint8),
        "numpy (x >= low) & (x <= high) as uint8")
    run("normalize", lambda: normalize(image),
        "numpy min/max, histogram(256), cumsum, clip and scale to int16")

    run("median_normalize", lambda: median_normalize(image),
        "numpy partition at the three ranks, then (x - median) / IQR in float32")
    shift, scale = SHIFT_SCALE
    run("shift_scale_uchar",
        lambda: ((image.astype(np.float64) + np.float32(shift)) * np.float32(scale)).astype(np.uint8),
        "numpy (x + shift) * scale in float64, astype(uint8)")
    run("project_surface", lambda: project_surface(image),
        "3 correlate1d (radius 2), 9 correlate1d for the gradient, vectorised search along y")
    run("project_mip", lambda: project_mip(image),
        "3 correlate1d (radius 2), numpy maximum along y")

    tiny = input_image(8)
    tm, tt = affine(8)
    run("tiny_reslice",
        lambda: ndimage.affine_transform(tiny, tm, offset=tt, order=1, mode="constant", cval=0.0),
        "affine_transform order=1 on 8^3, per call", calls=2000)
    print(json.dumps({"op": "versions", "seconds": 0,
                      "detail": "scipy %s numpy %s" % (scipy.__version__, np.__version__)}))


if __name__ == "__main__":
    main()
