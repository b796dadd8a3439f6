// Textured phantoms for the registration tests: smoothed noise inside an
// ellipsoid (or an ellipse for one slice), and the same phantom moved by a
// known map with scipy.ndimage.affine_transform (cubic), so that a
// registration must recover the map. All pairs of a test suite come from
// one Python run.
#ifndef KEF_REGISTRATION_PHANTOMS_H
#define KEF_REGISTRATION_PHANTOMS_H

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefSimpleImage.h"

namespace kefRegistrationPhantoms {

// The map from reference millimetres to target millimetres that the pair
// is made with: about the image centre c, p -> R (S H) (p - c) + c + t,
// R = Rz(az) Ry(ay) Rx(ax), S the scales, H a shear of x by y.
struct Motion {
  double ax = 0, ay = 0, az = 0;  // degrees
  double tx = 0, ty = 0, tz = 0;  // mm
  double sx = 1, sy = 1, sz = 1;
  double shearXY = 0;
};

struct PairSpec {
  std::string name;
  std::array<int, 3> dims{{128, 128, 96}};
  std::array<float, 3> spacing{{1, 1, 1}};
  Motion motion;
  bool inverted = false;  // target texture inverted inside the body
};

struct Pair {
  std::shared_ptr<kefSimpleImage<float>> reference;
  std::shared_ptr<kefSimpleImage<float>> target;
  double truth[4][4];  // reference mm -> target mm
  std::vector<std::array<double, 3>> landmarks;  // mm, inside the body
};

inline std::shared_ptr<kefSimpleImage<float>> readImage(const std::string& path, const std::array<int, 3>& d,
                                                        const std::array<float, 3>& s) {
  const int dims[5] = {d[0], d[1], d[2], 1, 1};
  const float spacing[5] = {s[0], s[1], s[2], 1, 1};
  auto image = std::make_shared<kefSimpleImage<float>>("phantom");
  image->allocate(dims, spacing);
  const std::vector<unsigned char> bytes = kefTest::readFile(path);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(image->getLength()) * 4) << path;
  if (bytes.size() == static_cast<size_t>(image->getLength()) * 4)
    std::memcpy(image->getData(), bytes.data(), bytes.size());
  return image;
}

// Makes every pair in one Python process.
inline std::vector<Pair> makePairs(const std::vector<PairSpec>& specs) {
  std::ostringstream py;
  py.precision(17);
  py << "import numpy as np\nfrom scipy import ndimage as ndi\n"
        "def rot(ax, ay, az):\n"
        "    a, b, c = np.radians([ax, ay, az])\n"
        "    rx = np.array([[1,0,0],[0,np.cos(a),-np.sin(a)],[0,np.sin(a),np.cos(a)]])\n"
        "    ry = np.array([[np.cos(b),0,np.sin(b)],[0,1,0],[-np.sin(b),0,np.cos(b)]])\n"
        "    rz = np.array([[np.cos(c),-np.sin(c),0],[np.sin(c),np.cos(c),0],[0,0,1]])\n"
        "    return rz @ ry @ rx\n"
        "def pair(name, dims, spc, m, inverted):\n"
        "    dims = np.array(dims); spc = np.array(spc, dtype=float)\n"
        "    two = dims[2] == 1\n"
        "    shape = tuple(dims[::-1])\n"
        "    rng = np.random.default_rng(11)\n"
        "    noise = ndi.gaussian_filter(rng.standard_normal(shape), 2.0)\n"
        "    noise /= noise.std()\n"
        "    idx = np.indices(shape).astype(float)\n"
        "    c = (dims - 1) * spc / 2.0\n"
        "    semi = np.array([0.39, 0.33, 0.36]) * (dims - 1) * spc\n"
        "    r2 = sum(((idx[2 - a] * spc[a] - c[a]) / semi[a]) ** 2 for a in range(2 if two else 3))\n"
        "    body = ndi.gaussian_filter((r2 <= 1).astype(float), 1.0)\n"
        "    # a brighter off-centre blob, so coarse levels see orientation too\n"
        "    b2 = sum(((idx[2 - a] * spc[a] - c[a] - 0.3 * semi[a] * (a == 0)) / (0.35 * semi[a])) ** 2\n"
        "             for a in range(2 if two else 3))\n"
        "    blob = ndi.gaussian_filter((b2 <= 1).astype(float), 1.0)\n"
        "    ref = body * (100 + 25 * noise) + 60 * blob\n"
        "    A = rot(m[0], m[1], m[2]) @ np.diag(m[6:9]) @ np.array([[1, m[9], 0], [0, 1, 0], [0, 0, 1]])\n"
        "    t = np.array(m[3:6])\n"
        "    G = np.eye(4); G[:3, :3] = A; G[:3, 3] = c + t - A @ c\n"
        "    Gi = np.linalg.inv(G)\n"
        "    S = np.diag(spc); Si = np.diag(1 / spc)\n"
        "    M = Si @ Gi[:3, :3] @ S; off = Si @ Gi[:3, 3]\n"
        "    src = body * (130 - 25 * noise) + 60 * blob if inverted else ref\n"
        "    if two:\n"
        "        M2 = M[:2, :2][::-1, ::-1]; o2 = off[:2][::-1]\n"
        "        tgt = ndi.affine_transform(src[0], M2, o2, order=3, mode='constant', cval=0.0)[None]\n"
        "    else:\n"
        "        tgt = ndi.affine_transform(src, M[::-1, ::-1], off[::-1], order=3, mode='constant', cval=0.0)\n"
        "    ref.astype(np.float32).tofile(name + '_ref.raw')\n"
        "    tgt.astype(np.float32).tofile(name + '_tgt.raw')\n"
        "    inside = np.argwhere(r2 <= 0.6)[:, ::-1] * spc\n"
        "    marks = inside[:: max(1, len(inside) // 400)]\n"
        "    print(' '.join(repr(v) for v in G.ravel()))\n"
        "    print(len(marks), ' '.join(repr(v) for v in marks.ravel()))\n";
  std::vector<std::string> bases;
  for (const PairSpec& s : specs) {
    const std::string base = kefTest::tempPath("phantom_" + s.name);
    bases.push_back(base);
    const Motion& m = s.motion;
    py << "pair(r'" << base << "', [" << s.dims[0] << "," << s.dims[1] << "," << s.dims[2] << "], ["
       << s.spacing[0] << "," << s.spacing[1] << "," << s.spacing[2] << "], [" << m.ax << "," << m.ay << ","
       << m.az << "," << m.tx << "," << m.ty << "," << m.tz << "," << m.sx << "," << m.sy << "," << m.sz << ","
       << m.shearXY << "], " << (s.inverted ? "True" : "False") << ")\n";
  }
  std::istringstream out(kefTest::runPython(py.str()));
  std::vector<Pair> pairs;
  for (size_t i = 0; i < specs.size(); i++) {
    Pair p;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) out >> p.truth[r][c];
    size_t n = 0;
    out >> n;
    p.landmarks.resize(n);
    for (auto& mark : p.landmarks) out >> mark[0] >> mark[1] >> mark[2];
    p.reference = readImage(bases[i] + "_ref.raw", specs[i].dims, specs[i].spacing);
    p.target = readImage(bases[i] + "_tgt.raw", specs[i].dims, specs[i].spacing);
    std::remove((bases[i] + "_ref.raw").c_str());
    std::remove((bases[i] + "_tgt.raw").c_str());
    pairs.push_back(std::move(p));
  }
  return pairs;
}

// Mean distance in mm between the landmarks mapped by the found matrix and
// by the true map.
inline double meanLandmarkError(const Pair& pair, const float found[4][4]) {
  if (pair.landmarks.empty()) return 1e9;
  double sum = 0.0;
  for (const auto& p : pair.landmarks) {
    double d2 = 0.0;
    for (int r = 0; r < 3; r++) {
      double a = found[r][3], b = pair.truth[r][3];
      for (int c = 0; c < 3; c++) {
        a += found[r][c] * p[c];
        b += pair.truth[r][c] * p[c];
      }
      d2 += (a - b) * (a - b);
    }
    sum += std::sqrt(d2);
  }
  return sum / static_cast<double>(pair.landmarks.size());
}

}  // namespace kefRegistrationPhantoms

#endif
