#!/usr/bin/python3
"""numpy and scipy.signal on the fMRI benchmarks' input, for bench/compare.

    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/fmri_numpy.py [REPEATS]

Builds the input of bench/kefBenchfMRIInputs.h (64 x 64 x 32 voxels, 200
frames: 1000 + (7x + 13y + 29z + 11t) mod 251, float32, one row per frame and
one column per voxel; 8 regressors: a constant, Legendre drifts of order 1 to
3, boxcars of periods 20, 30, 40, 50 frames) and times, best of REPEATS
(default 3):
  glm_lstsq        numpy.linalg.lstsq(X, Y) on the whole 200 x 131072 matrix
  glm_pinv         pinv(X) @ Y, the same algebra as the library's
  butterworth      scipy.signal.lfilter(butter(2, 2 * 0.15 / 1), Y, axis=0)
Prints one JSON object a line: {"op", "seconds", "detail"}.
"""
import json
import sys

import numpy as np
import scipy
from numpy.polynomial import legendre
from scipy import signal

from peers_scipy import best_of

X_SIDE, Y_SIDE, Z_SIDE, FRAMES = 64, 64, 32, 200


def series():
    z, y, x = np.meshgrid(np.arange(Z_SIDE), np.arange(Y_SIDE), np.arange(X_SIDE), indexing="ij")
    base = (7 * x + 13 * y + 29 * z).ravel()
    t = np.arange(FRAMES)[:, None]
    return (1000 + (base[None, :] + 11 * t) % 251).astype(np.float32)


def design():
    t = np.linspace(-1, 1, FRAMES)
    drift = legendre.legvander(t, 3)
    boxcars = np.stack([(np.arange(FRAMES) // (10 + 5 * j)) % 2 for j in range(4)], axis=1)
    return np.hstack([drift, boxcars]).astype(np.float32)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    y, x = series(), design()
    b, a = signal.butter(2, 2 * 0.15 / 1.0, btype="lowpass")
    detail = "numpy %s, scipy %s" % (np.__version__, scipy.__version__)
    ops = [
        ("glm_lstsq", lambda: np.linalg.lstsq(x, y, rcond=None)),
        ("glm_pinv", lambda: np.linalg.pinv(x) @ y),
        ("butterworth", lambda: signal.lfilter(b, a, y, axis=0)),
    ]
    for op, f in ops:
        print(json.dumps({"op": op, "seconds": best_of(repeats, f), "detail": detail}), flush=True)


if __name__ == "__main__":
    main()
