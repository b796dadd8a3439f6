#!/usr/bin/python3
"""dipy on the input of bench/kefDTIAlgorithms_bench.cpp, for bench/compare.

    /usr/bin/python3 bench/peers_dipy.py [REPEATS]

Builds the same 96 x 96 x 60 diffusion series (30 directions on a Fibonacci
spiral, b = 1000, the baseline as one b = 0 volume) and times
TensorModel(gtab, fit_method='OLS').fit, which also decomposes every tensor,
best of REPEATS (default 3) runs. Run it single-threaded (OMP_NUM_THREADS=1,
OPENBLAS_NUM_THREADS=1). Prints one JSON object a line: {"op", "seconds",
"detail"}.
"""
import json
import math
import sys
import time

import numpy as np

X, Y, Z, N = 96, 96, 60, 30
B = 1000.0


def directions():
    golden = math.pi * (3.0 - math.sqrt(5.0))
    j = np.arange(N)
    z = 1.0 - (j + 0.5) / N
    r = np.sqrt(1.0 - z * z)
    g = np.stack([r * np.cos(j * golden), r * np.sin(j * golden), z], axis=1)
    return g.astype(np.float32).astype(np.float64)


def series(g):
    """(X, Y, Z, 1 + N) short signals: volume 0 the baseline, as dipy reads them."""
    x, y, z = np.meshgrid(np.arange(X), np.arange(Y), np.arange(Z), indexing="ij")
    dxx = (0.5 + 0.1 * (x % 7)) * 1e-3
    dxy = 0.1 * ((x + y) % 3 - 1) * 1e-3
    dxz = 0.1 * ((x + z) % 3 - 1) * 1e-3
    dyy = (0.5 + 0.1 * (y % 5)) * 1e-3
    dyz = 0.1 * ((y + z) % 3 - 1) * 1e-3
    dzz = (0.5 + 0.1 * (z % 3)) * 1e-3
    t2 = (1000 + (x + 2 * y + 3 * z) % 200).astype(np.float64)
    data = np.empty((X, Y, Z, 1 + N), dtype=np.int16)
    data[..., 0] = t2
    for j in range(N):
        gx, gy, gz = g[j]
        q = (dxx * gx * gx + 2 * dxy * gx * gy + 2 * dxz * gx * gz + dyy * gy * gy
             + 2 * dyz * gy * gz + dzz * gz * gz)
        data[..., 1 + j] = np.round(t2 * np.exp(-B * q))
    return data


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    import dipy
    from dipy.core.gradients import gradient_table
    from dipy.reconst.dti import TensorModel

    g = directions()
    data = series(g)
    gtab = gradient_table(np.concatenate([[0.0], np.full(N, B)]),
                          np.concatenate([np.zeros((1, 3)), g]))
    model = TensorModel(gtab, fit_method="OLS")
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fit = model.fit(data)
        _ = fit.evals, fit.evecs
        best = min(best, time.perf_counter() - start)
    print(json.dumps({"op": "dti_ols_fit", "seconds": best,
                      "detail": "dipy %s TensorModel OLS fit, %dx%dx%d, %d directions"
                                % (dipy.__version__, X, Y, Z, N)}), flush=True)


if __name__ == "__main__":
    main()
