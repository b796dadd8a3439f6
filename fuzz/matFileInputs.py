#!/usr/bin/python3
"""Writes MAT-files with scipy.io.savemat and GNU Octave, each behind the
matFile driver's selector byte (0: first matrix, 4: the one named "A"), as
starting inputs for the matFile target. They are not committed as such:
scripts/fuzz --merge keeps those that reach code the generated seeds miss.

    fuzz/matFileInputs.py OUTPUT_DIR
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io as sio

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(29)


def keep(name, data):
    for selector in (0, 4):
        with open(os.path.join(out, f"mat-{name}-{selector}"), "wb") as f:
            f.write(bytes([selector]) + data)


def scipy_file(name, variables, **options):
    with tempfile.NamedTemporaryFile(suffix=".mat") as t:
        sio.savemat(t.name, variables, format="5", **options)
        keep(name, open(t.name, "rb").read())


scipy_file("double", {"A": rng.standard_normal((3, 4))})
scipy_file("single", {"A": rng.standard_normal((2, 5)).astype(np.float32)})
scipy_file("scalar-long-name", {"transformation": np.array([[2.5]])})
scipy_file("empty", {"A": np.zeros((0, 3))})
scipy_file("row-and-column", {"r": np.arange(6.0).reshape(1, 6), "A": np.arange(4.0).reshape(4, 1)})
scipy_file("others-first", {"i": np.int32([[1, 2]]), "s": "text", "z": np.array([[1 + 2j]]),
                            "c": np.array([[1, 2]], dtype=object), "A": np.eye(3)})
scipy_file("struct", {"st": {"a": np.eye(2), "b": "x"}, "A": np.ones((2, 2))})
scipy_file("three-d", {"v": rng.standard_normal((2, 3, 2)), "A": np.ones((1, 1))})
scipy_file("logical-uint8", {"m": np.array([[True, False]]), "u": np.uint8([[7, 8]]), "A": np.ones((1, 2))})
scipy_file("compressed", {"A": rng.standard_normal((4, 4))}, do_compression=True)
scipy_file("transposed-4x4", {"A": np.arange(16.0).reshape(4, 4)}, oned_as="column")

octave = "octave-cli"
if subprocess.run(["sh", "-c", f"command -v {octave}"], capture_output=True).returncode == 0:
    scripts = {
        "octave-v6": "A = magic(4); B = single([1 2; 3 4]); save('-v6', F, 'B', 'A');",
        "octave-mat7": "A = reshape(1:12, 3, 4) / 7; save('-7', F, 'A');",
        "octave-mixed": "n = int16([1 -2 3]); A = [1.5 -2; 0 4]; s = 'abc'; save('-v6', F, 'n', 's', 'A');",
        "octave-sparse": "S = sparse([1 0; 0 2]); A = eye(2); save('-v6', F, 'S', 'A');",
        "octave-cell": "c = {1, 'x'}; A = single(ones(3, 1)); save('-v6', F, 'c', 'A');",
    }
    for name, body in scripts.items():
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.mat")
            subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--eval", f"F = '{path}'; {body}"],
                           check=True, capture_output=True)
            keep(name, open(path, "rb").read())
