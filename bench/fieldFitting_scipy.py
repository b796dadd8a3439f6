#!/usr/bin/python3
"""The least-squares fit of the bench's 128^3 bump field on the 13^3 cubic
B-spline grid of 10 mm (origin -1): scipy.sparse.linalg.lsqr on the design
matrix (per-axis weights with clamped indices, Kronecker product), one solve
per displacement component. Prints one JSON object {"op", "seconds",
"detail"}: the time and the residual RMS (mm)."""
import json
import time

import numpy as np
import scipy.sparse as sp
from scipy.sparse.linalg import lsqr

N = 128
BUMPS = [((40, 50, 60), 15, (2.0, -1.0, 0.5)), ((90, 70, 50), 12, (-1.5, 1.0, 1.0)),
         ((60, 100, 80), 18, (0.5, 1.5, -1.2))]


def axis(npts, n, gs, go):
    g = (np.arange(npts) - go) / gs
    base = np.trunc(g).astype(int)
    t = g - base
    w = [(1 - t)**3 / 6, (3 * t**3 - 6 * t**2 + 4) / 6, (-3 * t**3 + 3 * t**2 + 3 * t + 1) / 6, t**3 / 6]
    rows = np.concatenate([np.arange(npts)] * 4)
    cols = np.concatenate([np.clip(base - 1 + m, 0, n - 1) for m in range(4)])
    return sp.csr_matrix((np.concatenate(w), (rows, cols)), shape=(npts, n))


z, y, x = np.meshgrid(np.arange(N), np.arange(N), np.arange(N), indexing='ij')
u = np.zeros((3, N, N, N))
for c, s, a in BUMPS:
    g = np.exp(-((x - c[0])**2 + (y - c[1])**2 + (z - c[2])**2) / (2 * s * s))
    for k in range(3):
        u[k] += a[k] * g
u = u.astype(np.float32).astype(np.float64)
start = time.perf_counter()
a1 = axis(N, 13, 10.0, -1.0)
A = sp.kron(a1, sp.kron(a1, a1)).tocsr()
r2 = 0.0
for k in range(3):
    b = u[k].ravel()
    sol = lsqr(A, b, atol=1e-7, btol=1e-7, iter_lim=5000)[0]
    r2 += np.sum((A @ sol - b)**2)
elapsed = time.perf_counter() - start
print(json.dumps({"op": "field_fit_lsqr", "seconds": elapsed,
                  "detail": "lsqr 128^3 on 13^3, residual RMS %.5f mm" % np.sqrt(r2 / A.shape[0])}))
