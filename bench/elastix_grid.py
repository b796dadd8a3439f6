#!/usr/bin/python3
"""The whole grid (B-spline) registration beside elastix 5.0.1.

The pair is the textured phantom of elastix_linear.py (smoothed noise in an
ellipsoid with an off-centre blob, 128 x 128 x 96 at 1 mm) and the same
phantom warped by three Gaussian bumps (sigma 18 mm, amplitudes of up to
4 mm per axis, those of tests/registration/kefGridRecovery_test.cpp): the
target shows the reference at y + v(y) (scipy.ndimage.map_coordinates,
cubic), so the true map from reference to target takes x to the y with
y + v(y) = x (found by fixed-point iteration).

The library runs runNonLinearRegistrationWASM through its C interface
(ctypes on libquorvex) with "{}": NMI with 64 bins, levels of 6, 3 and 1.5
mm, control-point spacings of 80, 40 and 20 mm, one grid per level. Its
result is sampled with computeDisplacementFieldWASM on the voxel lattice.
elastix runs single-threaded with the same pyramid (generic, rescale 6 3
1.5, the library's smoothing sigmas), BSplineTransform with
FinalGridSpacingInPhysicalUnits 20 and GridSpacingSchedule 4 2 1,
NormalizedMutualInformation with 64 bins and AdaptiveStochasticGradientDescent
(250 iterations per level) with its usual RandomCoordinate sampler (2048
samples); its map of the points comes from transformix.

Reports wall time and the mean displacement error over points inside the
body (before: the warp itself).

    bench/elastix_grid.py path/to/libquorvex.so [--markdown] [--size NX NY NZ] [--no-elastix]
                          [--json TEXT]...   (more library settings, each beside "{}")
"""
import ctypes
import os
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage as ndi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elastix_linear  # noqa: E402  (its phantom, ctypes frame and elastix runner)

GRID_PARAMETERS = ''.join(
    line + '\n' for line in elastix_linear.ELASTIX_PARAMETERS.splitlines()
    if 'AutomaticTransformInitialization' not in line) + """
(FinalGridSpacingInPhysicalUnits 20)
(GridSpacingSchedule 4 2 1)
"""

CENTRE_OFFSETS = np.array([[-20.0, 10.0, 5.0], [18.0, -12.0, -8.0], [5.0, 20.0, -15.0]])
AMPLITUDES = np.array([[4.0, -2.0, 1.0], [-3.0, 3.5, -1.5], [1.5, 2.0, 3.0]])
SIGMA = 18.0


def bumps(p, centre):
    out = np.zeros_like(p)
    for offset, amplitude in zip(CENTRE_OFFSETS, AMPLITUDES):
        w = np.exp(-((p - (centre + offset)) ** 2).sum(-1) / (2 * SIGMA ** 2))
        out += w[..., None] * amplitude
    return out


def warped_pair(dims):
    """Reference, warped target, landmarks (voxel indices = mm) and their true images."""
    ref, _, _, _ = elastix_linear.phantom_pair((0, 0, 0, 0, 0, 0, 1, 1, 1, 0), dims=dims)
    dims = np.array(dims)
    shape = tuple(dims[::-1])
    centre = (dims - 1) / 2.0
    idx = np.indices(shape).astype(float)
    pts = np.stack([idx[2], idx[1], idx[0]], -1)
    src = pts + bumps(pts, centre)
    tgt = ndi.map_coordinates(ref.astype(float), [src[..., 2], src[..., 1], src[..., 0]],
                              order=3, mode='constant', cval=0.0)
    semi = np.array([0.39, 0.33, 0.36]) * (dims - 1)
    r2 = sum(((idx[2 - a] - centre[a]) / semi[a]) ** 2 for a in range(3))
    inside = np.argwhere(r2 <= 0.6)[:, ::-1].astype(float)
    marks = inside[:: max(1, len(inside) // 2000)]
    truth = marks.copy()
    for _ in range(60):
        truth = marks - bumps(truth, centre)
    return ref, tgt.astype(np.float32), marks, truth


class GridLibrary(elastix_linear.Library):
    def __init__(self, path):
        super().__init__(path)
        f = self.lib.runNonLinearRegistrationWASM
        f.restype = ctypes.c_void_p
        f.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        f = self.lib.computeDisplacementFieldWASM
        f.restype = ctypes.c_void_p
        f.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    def register_grid(self, ref, tgt, json):
        a, b = self.image(ref), self.image(tgt)
        # The export prints some lines whatever "debug" says: keep them off the table.
        sys.stdout.flush()
        saved = os.dup(1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        try:
            start = time.perf_counter()
            combo = self.lib.runNonLinearRegistrationWASM(a, b, None, json.encode(), 0)
            seconds = time.perf_counter() - start
        finally:
            os.dup2(saved, 1)
            os.close(null)
            os.close(saved)
        nz, ny, nx = ref.shape
        field_json = ('{"dimensions": [%d, %d, %d], "spacing": [1, 1, 1]}' % (nx, ny, nz)).encode()
        block = self.lib.computeDisplacementFieldWASM(combo, field_json, 0)
        head = np.frombuffer(ctypes.string_at(block, 56), dtype=np.int32)
        assert tuple(head[4:9]) == (nx, ny, nz, 3, 1), head
        field = np.frombuffer(ctypes.string_at(block + 56, int(head[3])), dtype=np.float32)
        field = field.reshape(3, nz, ny, nx).copy()
        for p in (a, b, combo, block):
            self.lib.jsdel_array(p)
        return field, seconds


def mean_error(mapped, truth):
    return float(np.mean(np.linalg.norm(mapped - truth, axis=1)))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    dims = (128, 128, 96)
    if '--size' in sys.argv:
        i = sys.argv.index('--size')
        dims = tuple(int(v) for v in sys.argv[i + 1:i + 4])
    library = GridLibrary(sys.argv[1])
    ref, tgt, marks, truth = warped_pair(dims)
    rows = [('before (the warp)', 0.0, mean_error(marks, truth))]
    settings = [('quorvex "{}"', '{}')]
    for i, arg in enumerate(sys.argv):
        if arg == '--json':
            settings.append(('quorvex %s' % sys.argv[i + 1], sys.argv[i + 1]))
    for label, json in settings:
        field, seconds = library.register_grid(ref, tgt, json)
        i = marks.astype(int)
        moved = marks + field[:, i[:, 2], i[:, 1], i[:, 0]].T
        rows.append((label, seconds, mean_error(moved, truth)))
        print('%-44s %7.2f s %8.3f mm' % rows[-1], file=sys.stderr)
    if '--no-elastix' not in sys.argv:
        with tempfile.TemporaryDirectory() as work:
            mapped, seconds = elastix_linear.elastix(ref, tgt, marks, 'BSplineTransform', 'RandomCoordinate',
                                                     work, GRID_PARAMETERS)
            rows.append(('elastix BSplineTransform, RandomCoordinate', seconds, mean_error(mapped, truth)))
            print('%-44s %7.2f s %8.3f mm' % rows[-1], file=sys.stderr)
    size = 'x'.join(str(d) for d in dims)
    if '--markdown' in sys.argv:
        print('| pair | program | time | mean displacement error |')
        print('|---|---|---|---|')
        for name, seconds, error in rows:
            print('| %s, bumps | %s | %s | %.3f mm |' % (size, name, '%.2f s' % seconds if seconds else '', error))
    else:
        for name, seconds, error in rows:
            print('%-44s %7.2f s %8.3f mm' % (name, seconds, error))
    return 0


if __name__ == '__main__':
    sys.exit(main())
