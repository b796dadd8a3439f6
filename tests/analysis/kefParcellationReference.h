// An independent numpy implementation of the individualized parcellation,
// for the tests to compare against: columns in increasing voxel order,
// centring by the per-frame mean over voxels and scaling to unit length (a
// zero column stays zero), the exemplar of each parcel by the largest gain
// (earliest on ties), then the growth with one heap per exemplar ordered
// by (distance, column), picks below 1e7 only, lowest exemplar on ties.
// Labels absent from the first volume are skipped; exemplar frames are
// written as far as the output has them.
#ifndef KEF_PARCELLATION_REFERENCE_H
#define KEF_PARCELLATION_REFERENCE_H

#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"

namespace kefParcellationTest {

inline const char* kReferenceFunction = R"PY(
import heapq
import numpy as np

def parcellate(fmri, labels, dims, K, single, out_frames):
    X, Y, Z = dims
    N = X * Y * Z
    T = fmri.shape[0]
    lab = labels[:N].astype(np.int64)
    cols = np.nonzero(lab > 0)[0]
    n = len(cols)
    col_of = -np.ones(N, dtype=np.int64)
    col_of[cols] = np.arange(n)
    S = fmri[:, cols].astype(np.float64)
    S = S - (S.sum(axis=1) / n)[:, None]
    norm = np.sqrt((S * S).sum(axis=0))
    nz = norm > 0
    S[:, nz] = S[:, nz] * (1.0 / norm[nz])

    exemplars = []  # (parcel, column, voxel)
    lab_c = lab[cols]
    aux_point = np.zeros(T)
    aux_point[0] = 3.0
    for k in range(K):
        members = np.nonzero(lab_c == k + 1)[0]
        if len(members) == 0:
            continue
        s = S[:, members]
        sq = (s * s).sum(axis=0)
        D = sq[:, None] + sq[None, :] - 2.0 * (s.T @ s)
        total = D.sum(axis=0)
        aux = (sq + aux_point @ aux_point - 2.0 * (s.T @ aux_point)).sum()
        gain = aux - total
        best = 0
        for b in range(1, len(members)):
            if gain[b] > gain[best]:
                best = b
        exemplars.append((k, members[best], cols[members[best]]))

    real = np.float32 if single else np.float64
    Yn = S.astype(real)
    E = Yn[:, [e[1] for e in exemplars]]
    DD = (Yn * Yn).sum(axis=0)[:, None] + (E * E).sum(axis=0)[None, :] - real(2) * (Yn.T @ E)

    region = -np.ones(n, dtype=np.int64)
    claimed = np.zeros(n, dtype=bool)
    for (p, c, v) in exemplars:
        region[c] = p
        claimed[c] = True
    count = len(exemplars)
    offsets = [-X * Y, -X, -1, 1, X, X * Y]
    heaps = [[] for _ in exemplars]
    for k, (p, c, v) in enumerate(exemplars):
        for o in offsets:
            w = v + o
            if 0 <= w < N and lab[w] > 0:
                heapq.heappush(heaps[k], (DD[col_of[w], k], col_of[w]))
    while count < n and len(exemplars) > 0:
        best, front = -1, 1e7
        for k, h in enumerate(heaps):
            if h and h[0][0] < front:
                best, front = k, h[0][0]
        if best < 0:
            break
        d, c = heapq.heappop(heaps[best])
        if claimed[c]:
            continue
        region[c] = exemplars[best][0]
        claimed[c] = True
        count += 1
        for o in offsets:
            w = cols[c] + o
            if 0 <= w < N and lab[w] > 0 and not claimed[col_of[w]]:
                heapq.heappush(heaps[best], (DD[col_of[w], best], col_of[w]))

    out = np.zeros((out_frames, N), dtype=np.int64)
    out[0, cols] = region + 1
    for (p, c, v) in exemplars:
        values = [p + 1, v % X, (v // X) % Y, v // (X * Y)]
        for frame in range(1, min(out_frames, 5)):
            out[frame, v] = values[frame - 1]
    return out
)PY";

// The reference's output frames (out_frames x N values) in double and then
// in single precision, for fmri values in storage order (T frames of N
// voxels) and labels (at least N values).
struct Reference {
  std::vector<double> precise, single;
  const std::vector<double>& of(bool singlePrecision) const { return singlePrecision ? single : precise; }
};

inline Reference referenceParcellation(const std::vector<double>& fmri, const std::vector<double>& labels,
                                       int X, int Y, int Z, int K, int outFrames) {
  std::ostringstream s;
  s << kReferenceFunction << "fmri = np.array(" << kefTest::pyList(fmri)
    << ", dtype=np.float32).reshape(-1, " << X * Y * Z << ")\n"
    << "labels = np.array(" << kefTest::pyList(labels) << ")\n"
    << "for single in (False, True):\n"
    << "    out = parcellate(fmri, labels, (" << X << "," << Y << "," << Z << "), " << K << ", single, "
    << outFrames << ")\n"
    << "    print(*out.ravel())\n";
  const std::vector<double> both = kefTest::numbers(kefTest::runPython(s.str()));
  Reference r;
  const size_t half = both.size() / 2;
  r.precise.assign(both.begin(), both.begin() + half);
  r.single.assign(both.begin() + half, both.end());
  return r;
}

}  // namespace kefParcellationTest

#endif
