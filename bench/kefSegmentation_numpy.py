#!/usr/bin/python3
"""One vectorised ICM step (two checkerboard half-sweeps, each relabelling its
colour from the labels of the other) with the MRF cost of the segmentation:
smoothness times the weighted share of unlike 6-neighbours plus
(x - mean)^2 / (2 variance + noise variance), on the 256^3 bench input with
labels min(2, value // 84).

    /usr/bin/python3 bench/kefSegmentation_numpy.py [REPEATS]

Prints the best of REPEATS (default 5) steps as one JSON object:
{"op", "seconds", "detail"}."""
import json, os, sys, time
os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np

n = 256
z, y, x = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
img = ((7 * x + 13 * y + 29 * z) % 251).astype(np.float32)
labels0 = np.minimum(2, img.astype(np.int32) // 84).astype(np.int16)
means = np.array([42, 125, 209], np.float32)
var = np.float32(784)
s = np.float32(2)
colour = ((x + y + z) % 2)[1:-1, 1:-1, 1:-1]
data = [((img[1:-1, 1:-1, 1:-1] - m) ** 2 / (2 * var + 25)).astype(np.float32) for m in means]

def step(labels):
    for c_now in (1, 0):
        core = labels[1:-1, 1:-1, 1:-1]
        nb = [labels[:-2, 1:-1, 1:-1], labels[2:, 1:-1, 1:-1], labels[1:-1, :-2, 1:-1],
              labels[1:-1, 2:, 1:-1], labels[1:-1, 1:-1, :-2], labels[1:-1, 1:-1, 2:]]
        costs = np.stack([s * sum((b != c) for b in nb).astype(np.float32) / 6 + data[c] for c in range(3)])
        best = np.argmin(costs, axis=0).astype(np.int16)
        mask = colour == c_now
        core[mask] = best[mask]

times = []
for _ in range(int(sys.argv[1]) if len(sys.argv) > 1 else 5):
    labels = labels0.copy()
    t = time.perf_counter()
    step(labels)
    times.append(time.perf_counter() - t)
print(json.dumps({"op": "mrf_icm_step", "seconds": min(times),
                  "detail": "numpy ICM step, two checkerboard half-sweeps, 3 classes"}))
