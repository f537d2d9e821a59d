"""One step of the same preconditioned conjugate-gradient iteration as the
package's modal solver, written in NumPy/SciPy the way a user would: whole
arrays, periodic differences by np.roll, mode mixing by einsum, the
preconditioner with scipy.fft's real 2-D transforms, one thread.

    python3 bench/modal_numpy.py DIR REPS

DIR holds what bench/modal_steps.R writes for one case: sizes.txt (K, n,
cell size, boundary weight) and little-endian doubles terrain.bin (row
major), inverse_scale.bin, metric.bin and preconditioner.bin (column
major), eigenvalues.bin. Prints the fastest processor time of one step in
seconds.
"""
import os
import sys
import time

for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np  # noqa: E402
import scipy.fft as sfft  # noqa: E402


def read(directory, name):
    return np.fromfile(os.path.join(directory, name), dtype="<f8")


def main(directory, reps):
    with open(os.path.join(directory, "sizes.txt")) as f:
        K, n, h, beta = f.read().split()
    K, n, h, beta = int(K), int(n), float(h), float(beta)
    z = read(directory, "terrain.bin").reshape(n, n)
    lam = read(directory, "inverse_scale.bin")
    M = read(directory, "metric.bin").reshape(K, K).T      # M[a, j]
    P = read(directory, "preconditioner.bin").reshape(K, K).T  # P[i, j]
    e = read(directory, "eigenvalues.bin")
    q = 1.0 / (2 * h)

    def dc(f):
        return (np.roll(f, -1, axis=-1) - np.roll(f, 1, axis=-1)) * q

    def dr(f):
        return (np.roll(f, -1, axis=-2) - np.roll(f, 1, axis=-2)) * q

    sc, sr = dc(z), dr(z)
    g = np.sqrt(1 + sc * sc + sr * sr)
    nc, nr = sc / g, sr / g
    rows = (np.sin(2 * np.pi * np.arange(n) / n) / h) ** 2
    cols = (np.sin(2 * np.pi * np.arange(n // 2 + 1) / n) / h) ** 2
    den = e[:, None, None] + rows[None, :, None] + cols[None, None, :]
    lam3 = lam[:, None, None]

    def apply(x):
        U = np.einsum("aj,arc->jrc", M, x)
        V = np.einsum("aj,arc->jrc", M * lam[:, None], x)
        S = x.sum(axis=0)
        L = np.einsum("a,arc->rc", lam, x)
        b = -(nc * dc(S) + nr * dr(S) + g * L)
        D = dc(b * nc) + dr(b * nr)
        Gc = dc(U) + sc * V
        Gr = dr(U) + sr * V
        return lam3 * (sc * Gc + sr * Gr + V) - (dc(Gc) + dr(Gr)) + beta * (D - lam3 * g * b)

    def precondition(r):
        mixed = np.einsum("mb,brc->mrc", P, r)
        spectrum = sfft.rfft2(mixed, axes=(1, 2)) / den
        filtered = sfft.irfft2(spectrum, s=(n, n), axes=(1, 2))
        return np.einsum("jk,jrc->krc", P, filtered)

    rng = np.random.default_rng(1)
    r = rng.standard_normal((K, n, n))
    x = np.zeros_like(r)
    zr = precondition(r)
    p = zr.copy()
    rz = np.vdot(r, zr)
    best = float("inf")
    for _ in range(reps):
        start = time.process_time()
        Ap = apply(p)
        alpha = rz / np.vdot(p, Ap)
        x += alpha * p
        r -= alpha * Ap
        zr = precondition(r)
        rz_new = np.vdot(r, zr)
        p = zr + (rz_new / rz) * p
        rz = rz_new
        best = min(best, time.process_time() - start)
    print(best)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
