#!/usr/bin/python3
"""A Python host: a NIfTI scan smoothed by the quorvex library through ctypes.

    /usr/bin/python3 examples/nifti_smooth.py [LIBRARY [SCAN.nii]]

LIBRARY defaults to build/libquorvex.so, SCAN to nibabel's sample
anatomical.nii (33 x 41 x 25 voxels of 2 mm, big-endian int16). The scan
goes into an image block, gaussianSmoothImageWASM smooths it with a sigma
of 4 mm ("sigma" with "inmm"), and the float result comes back as a numpy
array with its spacing, checked against scipy.ndimage.gaussian_filter with
the library's kernel (repeated edge voxels, cut at 1.5 sigma, the default
"radiusfactor"). Every block is freed, and the registry listing of
print_memory must then be empty: the program fails otherwise.
"""
import ctypes
import os
import sys
import tempfile

import nibabel
import numpy as np
import scipy.ndimage

IMAGE_MAGIC = 20003
# NIfTI-1 data-type codes of the eight voxel types, as numpy types (little-endian).
DTYPES = {2: '<u1', 4: '<i2', 8: '<i4', 16: '<f4', 64: '<f8', 256: '<i1', 512: '<u2', 768: '<u4'}
CODES = {np.dtype(t): code for code, t in DTYPES.items()}


def load_library(path):
    lib = ctypes.CDLL(path)
    # Block pointers are c_void_p: the default int result would cut 64-bit addresses.
    lib.allocate_js_array.argtypes = [ctypes.c_int]
    lib.allocate_js_array.restype = ctypes.c_void_p
    lib.jsdel_array.argtypes = [ctypes.c_void_p]
    lib.jsdel_array.restype = ctypes.c_int
    lib.print_memory.argtypes = []
    lib.print_memory.restype = None
    lib.gaussianSmoothImageWASM.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.gaussianSmoothImageWASM.restype = ctypes.c_void_p
    return lib


def image_block(lib, voxels, spacing):
    """A registered image block holding voxels (x fastest) and their spacing."""
    voxels = voxels.astype(voxels.dtype.newbyteorder('<'))  # blocks are little-endian
    dims = list(voxels.shape) + [1] * (5 - voxels.ndim)
    spacing = list(spacing) + [1.0] * (5 - len(spacing))
    data = voxels.tobytes(order='F')
    header = np.array([IMAGE_MAGIC, CODES[voxels.dtype], 40, len(data)], '<i4').tobytes()
    head = header + np.array(dims, '<i4').tobytes() + np.array(spacing, '<f4').tobytes()
    block = lib.allocate_js_array(len(head) + len(data))
    if not block:
        raise MemoryError('allocate_js_array failed')
    ctypes.memmove(block, head + data, len(head) + len(data))
    return block


def read_image(block):
    """The voxels of an image block as a numpy array indexed [x, y, z, ...], and its spacing."""
    magic, code, header_bytes, data_bytes = np.frombuffer(ctypes.string_at(block, 16), '<i4')
    if magic != IMAGE_MAGIC or header_bytes != 40:
        raise ValueError(f'not an image block: magic {magic}, header {header_bytes} bytes')
    geometry = ctypes.string_at(block + 16, 40)
    dims = [int(d) for d in np.frombuffer(geometry[:20], '<i4')]
    spacing = [float(s) for s in np.frombuffer(geometry[20:], '<f4')]
    dtype = np.dtype(DTYPES[int(code)])
    # A negative data byte count stands for a size the count cannot hold.
    count = int(np.prod(dims, dtype=np.int64))
    if data_bytes >= 0 and data_bytes != count * dtype.itemsize:
        raise ValueError(f'{data_bytes} data bytes for {count} voxels')
    data = np.frombuffer(ctypes.string_at(block + 56, count * dtype.itemsize), dtype)
    shape = [d for d in dims[:3]] + [d for d in dims[3:] if d > 1]
    return data.reshape(shape, order='F'), spacing[:3]


def registry_listing(lib):
    """What print_memory writes on the process's standard output, caught from file descriptor 1."""
    libc = ctypes.CDLL(None)
    sys.stdout.flush()
    libc.fflush(None)
    saved = os.dup(1)
    with tempfile.TemporaryFile() as caught:
        os.dup2(caught.fileno(), 1)
        try:
            lib.print_memory()
            libc.fflush(None)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        caught.seek(0)
        return caught.read().decode()


def summary(label, voxels, spacing):
    dims = 'x'.join(str(d) for d in voxels.shape)
    mm = 'x'.join(f'{s:.2f}' for s in spacing)
    return (f'{label}: dims {dims} spacing {mm} type {voxels.dtype.name} '
            f'min {voxels.min():.2f} max {voxels.max():.2f} mean {voxels.mean():.2f}')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    library = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'build', 'libquorvex.so')
    scan = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(nibabel.__file__), 'tests', 'data', 'anatomical.nii')
    lib = load_library(library)

    nifti = nibabel.load(scan)
    voxels = np.asanyarray(nifti.dataobj)
    spacing = [float(z) for z in nifti.header.get_zooms()[:3]]
    print(summary('input ', voxels, spacing), f'(stored {voxels.dtype.str})')

    image = image_block(lib, voxels, spacing)
    smoothed = lib.gaussianSmoothImageWASM(image, b'{"sigma": 4.0, "inmm": true}', 0)
    lib.jsdel_array(image)
    if not smoothed:
        sys.exit('gaussianSmoothImageWASM failed (its reason is on standard error)')
    result, result_spacing = read_image(smoothed)  # copies: valid after the block is freed
    lib.jsdel_array(smoothed)
    print(summary('output', result, result_spacing))

    sigma_voxels = [4.0 / s for s in spacing]
    reference = scipy.ndimage.gaussian_filter(voxels.astype(np.float64), sigma_voxels, mode='nearest', truncate=1.5)
    largest = float(np.abs(reference - result).max())
    print(f'largest difference from scipy.ndimage.gaussian_filter: {largest:.4f}')
    if largest > 0.05:
        sys.exit('the smoothed scan differs from scipy\'s')

    listing = registry_listing(lib)
    print(listing, end='')
    if 'No raw data' not in listing:
        sys.exit('blocks left in the registry')


if __name__ == '__main__':
    main()
