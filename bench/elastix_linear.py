#!/usr/bin/python3
"""The whole linear registration beside elastix 5.0.1 on textured phantoms.

Each pair is smoothed noise in an ellipsoid with an off-centre blob, 128 x
128 x 96 at 1 mm, and the same phantom moved by a known map with
scipy.ndimage.affine_transform (cubic). The library runs through its C
interface (ctypes on libquorvex) with its defaults (NMI, 64 bins, levels of
6, 3 and 1.5 mm); elastix single-threaded with the same levels (generic
pyramid, rescale 6 3 1.5, smoothing sigmas equal to the library's),
NormalizedMutualInformation with 64 bins, Euler or affine transform,
AdaptiveStochasticGradientDescent with 250 iterations per level and either
its usual RandomCoordinate sampler (2048 samples) or the Full sampler.
Reports wall time and the mean landmark error over points in the body.

    bench/elastix_linear.py path/to/libquorvex.so [--markdown]
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage as ndi


def rot(ax, ay, az):
    a, b, c = np.radians([ax, ay, az])
    rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
    ry = np.array([[np.cos(b), 0, np.sin(b)], [0, 1, 0], [-np.sin(b), 0, np.cos(b)]])
    rz = np.array([[np.cos(c), -np.sin(c), 0], [np.sin(c), np.cos(c), 0], [0, 0, 1]])
    return rz @ ry @ rx


def phantom_pair(motion, inverted=False, dims=(128, 128, 96)):
    dims = np.array(dims)
    shape = tuple(dims[::-1])
    rng = np.random.default_rng(11)
    noise = ndi.gaussian_filter(rng.standard_normal(shape), 2.0)
    noise /= noise.std()
    idx = np.indices(shape).astype(float)
    c = (dims - 1) / 2.0
    semi = np.array([0.39, 0.33, 0.36]) * (dims - 1)
    r2 = sum(((idx[2 - a] - c[a]) / semi[a]) ** 2 for a in range(3))
    body = ndi.gaussian_filter((r2 <= 1).astype(float), 1.0)
    b2 = sum(((idx[2 - a] - c[a] - 0.3 * semi[a] * (a == 0)) / (0.35 * semi[a])) ** 2 for a in range(3))
    blob = ndi.gaussian_filter((b2 <= 1).astype(float), 1.0)
    ref = body * (100 + 25 * noise) + 60 * blob
    ax, ay, az, tx, ty, tz, sx, sy, sz, shear = motion
    A = rot(ax, ay, az) @ np.diag([sx, sy, sz]) @ np.array([[1, shear, 0], [0, 1, 0], [0, 0, 1]])
    G = np.eye(4)
    G[:3, :3] = A
    G[:3, 3] = c + np.array([tx, ty, tz]) - A @ c
    Gi = np.linalg.inv(G)
    src = body * (130 - 25 * noise) + 60 * blob if inverted else ref
    tgt = ndi.affine_transform(src, Gi[:3, :3][::-1, ::-1], Gi[:3, 3][::-1], order=3, mode='constant', cval=0.0)
    inside = np.argwhere(r2 <= 0.6)[:, ::-1].astype(float)
    marks = inside[:: max(1, len(inside) // 400)]
    return ref.astype(np.float32), tgt.astype(np.float32), G, marks


def landmark_error(matrix, G, marks):
    p = np.c_[marks, np.ones(len(marks))]
    return float(np.mean(np.linalg.norm((p @ matrix.T)[:, :3] - (p @ G.T)[:, :3], axis=1)))


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.allocate_js_array.restype = ctypes.c_void_p
        self.lib.allocate_js_array.argtypes = [ctypes.c_int]
        self.lib.jsdel_array.argtypes = [ctypes.c_void_p]
        f = self.lib.runLinearRegistrationWASM
        f.restype = ctypes.c_void_p
        f.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    def image(self, a):
        nz, ny, nx = a.shape
        head = np.array([20003, 16, 40, a.size * 4, nx, ny, nz, 1, 1], dtype=np.int32).tobytes()
        head += np.ones(5, dtype=np.float32).tobytes()
        data = head + np.ascontiguousarray(a, dtype=np.float32).tobytes()
        block = self.lib.allocate_js_array(len(data))
        ctypes.memmove(block, data, len(data))
        return block

    def register(self, ref, tgt, mode):
        a, b = self.image(ref), self.image(tgt)
        json = ('{"mode": %d, "debug": false}' % mode).encode()
        start = time.perf_counter()
        out = self.lib.runLinearRegistrationWASM(a, b, None, json, 0)
        seconds = time.perf_counter() - start
        m = np.frombuffer(ctypes.string_at(out + 24, 64), dtype=np.float32).reshape(4, 4).astype(float)
        for block in (a, b, out):
            self.lib.jsdel_array(block)
        return m, seconds


ELASTIX_PARAMETERS = """
(FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
(FixedImageDimension 3)
(MovingImageDimension 3)
(UseDirectionCosines "true")
(Registration "MultiResolutionRegistration")
(Interpolator "LinearInterpolator")
(ResampleInterpolator "FinalBSplineInterpolator")
(FinalBSplineInterpolationOrder 1)
(Resampler "DefaultResampler")
(FixedImagePyramid "FixedGenericImagePyramid")
(MovingImagePyramid "MovingGenericImagePyramid")
(NumberOfResolutions 3)
(ImagePyramidRescaleSchedule 6 6 6 3 3 3 1.5 1.5 1.5)
(ImagePyramidSmoothingSchedule 2.548 2.548 2.548 1.274 1.274 1.274 0.637 0.637 0.637)
(Optimizer "AdaptiveStochasticGradientDescent")
(Transform "{transform}")
(Metric "NormalizedMutualInformation")
(NumberOfHistogramBins 64)
(AutomaticScalesEstimation "true")
(AutomaticTransformInitialization "true")
(AutomaticTransformInitializationMethod "GeometricalCenter")
(HowToCombineTransforms "Compose")
(MaximumNumberOfIterations 250)
(ImageSampler "{sampler}")
(NumberOfSpatialSamples 2048)
(NewSamplesEveryIteration "true")
(WriteResultImage "false")
(ResultImagePixelType "float")
"""


def write_mhd(path, a):
    a.tofile(path + '.raw')
    nz, ny, nx = a.shape
    with open(path + '.mhd', 'w') as f:
        f.write('ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n'
                'CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nOffset = 0 0 0\n'
                'CenterOfRotation = 0 0 0\nElementSpacing = 1 1 1\nDimSize = %d %d %d\n'
                'ElementType = MET_FLOAT\nElementDataFile = %s\n' % (nx, ny, nz, os.path.basename(path) + '.raw'))


def elastix(ref, tgt, marks, transform, sampler, work, parameters=ELASTIX_PARAMETERS):
    write_mhd(os.path.join(work, 'fixed'), ref)
    write_mhd(os.path.join(work, 'moving'), tgt)
    params = os.path.join(work, 'params.txt')
    with open(params, 'w') as f:
        f.write(parameters.replace('{transform}', transform).replace('{sampler}', sampler))
    out = os.path.join(work, 'out')
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    subprocess.run(['elastix', '-f', os.path.join(work, 'fixed.mhd'), '-m', os.path.join(work, 'moving.mhd'),
                    '-p', params, '-out', out, '-threads', '1'], check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    points = os.path.join(work, 'points.txt')
    with open(points, 'w') as f:
        f.write('point\n%d\n' % len(marks))
        for p in marks:
            f.write('%r %r %r\n' % tuple(p))
    mapped = os.path.join(work, 'mapped')
    shutil.rmtree(mapped, ignore_errors=True)
    os.makedirs(mapped)
    subprocess.run(['transformix', '-def', points, '-tp', os.path.join(out, 'TransformParameters.0.txt'),
                    '-out', mapped], check=True, stdout=subprocess.DEVNULL)
    result = []
    for line in open(os.path.join(mapped, 'outputpoints.txt')):
        part = line.split('OutputPoint = [')[1].split(']')[0]
        result.append([float(v) for v in part.split()])
    return np.array(result), seconds


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    library = Library(sys.argv[1])
    markdown = '--markdown' in sys.argv
    cases = [
        ('rigid', (5, 0, 8, 4, -3, 2, 1, 1, 1, 0), False, 0, 'EulerTransform'),
        ('rigid, two modalities', (5, 0, 8, 4, -3, 2, 1, 1, 1, 0), True, 0, 'EulerTransform'),
        ('affine', (5, 0, 8, 4, -3, 2, 0.95, 1.05, 1.02, 0.04), False, 3, 'AffineTransform'),
    ]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name, motion, inverted, mode, transform in cases:
            ref, tgt, G, marks = phantom_pair(motion, inverted)
            m, seconds = library.register(ref, tgt, mode)
            rows.append((name, 'quorvex (defaults)', seconds, landmark_error(m, G, marks)))
            for sampler in ('RandomCoordinate', 'Full'):
                mapped, seconds = elastix(ref, tgt, marks, transform, sampler, work)
                truth = (np.c_[marks, np.ones(len(marks))] @ G.T)[:, :3]
                error = float(np.mean(np.linalg.norm(mapped - truth, axis=1)))
                rows.append((name, 'elastix %s, %s' % (transform, sampler), seconds, error))
    if markdown:
        print('| pair | program | time | mean landmark error |')
        print('|---|---|---|---|')
        for r in rows:
            print('| %s | %s | %.2f s | %.3f mm |' % r)
    else:
        for r in rows:
            print('%-22s %-44s %7.2f s %8.3f mm' % r)
    return 0


if __name__ == '__main__':
    sys.exit(main())
