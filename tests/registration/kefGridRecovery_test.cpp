// Grid registration recovers a known smooth warp of a textured phantom:
// the target shows the reference at y + v(y), v three Gaussian bumps of up
// to 4 mm (scipy.ndimage.map_coordinates, cubic), so the true map from
// reference to target is x -> y with y + v(y) = x. The mean landmark error
// inside the body must fall well below the warp's own mean (2.42 mm before,
// 0.26 mm after with the defaults when written).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "registration/kefNonLinearImageRegistration.h"

namespace {

using kefTest::CoutCapture;

// Expects headerless native float32 with x running fastest. The script gets that order by writing
// C-ordered arrays of shape (z, y, x), so d is given here as x, y, z.
std::shared_ptr<kefSimpleImage<float>> readRaw(const std::string& path, const int* d, float spacing) {
  const int dims[5] = {d[0], d[1], d[2], 1, 1};
  const float sp[5] = {spacing, spacing, spacing, 1, 1};
  auto image = std::make_shared<kefSimpleImage<float>>("phantom");
  image->allocate(dims, sp);
  const std::vector<unsigned char> bytes = kefTest::readFile(path);
  // A non-void function can't use ASSERT, so a wrong size is only recorded as a failure and the
  // test runs on. The copy is therefore guarded separately: for 64 x 64 x 48 voxels it needs
  // exactly 786432 bytes.
  EXPECT_EQ(bytes.size(), static_cast<size_t>(image->getLength()) * 4) << path;
  if (bytes.size() == static_cast<size_t>(image->getLength()) * 4)
    std::memcpy(image->getData(), bytes.data(), bytes.size());
  return image;
}

}  // namespace

TEST(GridRecovery, GaussianBumpWarpOfAPhantom) {
  QV_REQUIRE_PYTHON();
  // The script repeats these dimensions and the spacing as literals, so change both together.
  const int d[3] = {64, 64, 48};
  const float spacing = 2.0f;
  const std::string base = kefTest::tempPath("grid_recovery");
  std::ostringstream py;
  // The true target point y of a mark x has no closed form, so the script iterates y = x - v(y).
  // This converges because v changes slowly: a bump's steepest slope is 0.607 * |amp| / sigma, at
  // most about 0.16, and the three together stay below 0.45, well under 1. The marks are every
  // n-th voxel with r2 <= 0.6, n rounded down: 1700 candidates would give n = 3 and 567 marks.
  py << "import numpy as np\nfrom scipy import ndimage as ndi\n"
        "dims = np.array([64, 64, 48]); spc = 2.0\n"
        "shape = tuple(dims[::-1])\n"
        "rng = np.random.default_rng(11)\n"
        "noise = ndi.gaussian_filter(rng.standard_normal(shape), 2.0); noise /= noise.std()\n"
        "idx = np.indices(shape).astype(float)\n"
        "c = (dims - 1) * spc / 2.0\n"
        "semi = np.array([0.39, 0.33, 0.36]) * (dims - 1) * spc\n"
        "r2 = sum(((idx[2 - a] * spc - c[a]) / semi[a]) ** 2 for a in range(3))\n"
        "body = ndi.gaussian_filter((r2 <= 1).astype(float), 1.0)\n"
        "b2 = sum(((idx[2 - a] * spc - c[a] - 0.3 * semi[a] * (a == 0)) / (0.35 * semi[a])) ** 2 for a in range(3))\n"
        "blob = ndi.gaussian_filter((b2 <= 1).astype(float), 1.0)\n"
        "ref = body * (100 + 25 * noise) + 60 * blob\n"
        "centres = c + np.array([[-20.0, 10.0, 5.0], [18.0, -12.0, -8.0], [5.0, 20.0, -15.0]])\n"
        "amps = np.array([[4.0, -2.0, 1.0], [-3.0, 3.5, -1.5], [1.5, 2.0, 3.0]])\n"
        "sigma = 18.0\n"
        "def v(p):\n"
        "    out = np.zeros_like(p)\n"
        "    for cc, aa in zip(centres, amps):\n"
        "        w = np.exp(-((p - cc) ** 2).sum(-1) / (2 * sigma ** 2))\n"
        "        out += w[..., None] * aa\n"
        "    return out\n"
        "pts = np.stack([idx[2] * spc, idx[1] * spc, idx[0] * spc], -1)\n"
        "src = (pts + v(pts)) / spc\n"
        "coords = np.stack([src[..., 2], src[..., 1], src[..., 0]])\n"
        "tgt = ndi.map_coordinates(ref, coords, order=3, mode='constant', cval=0.0)\n"
        "ref.astype(np.float32).tofile(r'"
     << base << "_ref.raw')\n"
        "tgt.astype(np.float32).tofile(r'"
     << base << "_tgt.raw')\n"
        "inside = np.argwhere(r2 <= 0.6)[:, ::-1] * spc\n"
        "marks = inside[:: max(1, len(inside) // 500)]\n"
        "y = marks.copy()\n"
        "for _ in range(60): y = marks - v(y)\n"
        "print(len(marks))\n"
        "for m, t in zip(marks, y): print(' '.join(repr(float(q)) for q in list(m) + list(t)))\n";
  std::istringstream out(kefTest::runPython(py.str()));
  int count = 0;
  out >> count;
  // Also stops a script that printed nothing, before count sizes the vector and divides the means.
  ASSERT_GT(count, 100);
  std::vector<float> marks(static_cast<size_t>(6 * count));
  for (float& m : marks) out >> m;
  // Stream failure is sticky, so one check after the loop catches a missing or unreadable number
  // anywhere.
  ASSERT_TRUE(out);

  kefNonLinearImageRegistration r("nl");
  r.setReferenceImage(readRaw(base + "_ref.raw", d, spacing));
  r.setTargetImage(readRaw(base + "_tgt.raw", d, spacing));
  kefNonLinearRegistrationParameters p;
  p.debug = 0;
  {
    // The block ends the capture's lifetime before the summary line is printed.
    CoutCapture capture;
    ASSERT_TRUE(r.run(p));
  }
  auto combo = r.getOutputTransformation();
  double before = 0, after = 0;
  for (int i = 0; i < count; i++) {
    // Six floats per mark, the reference point and then its true target: mark 2 starts at 12, its
    // target at 15.
    const float* m = &marks[6 * i];
    float moved[3];
    combo->transformPoint(m, moved);
    double e0 = 0, e1 = 0;
    for (int a = 0; a < 3; a++) {
      // Error with no registration at all, the length of the warp at this mark.
      e0 += (m[a] - m[3 + a]) * (m[a] - m[3 + a]);
      e1 += (moved[a] - m[3 + a]) * (moved[a] - m[3 + a]);
    }
    before += std::sqrt(e0);
    after += std::sqrt(e1);
  }
  before /= count;
  after /= count;
  std::cout << "mean landmark error: " << before << " mm before, " << after << " mm after" << std::endl;
  // Keeps the relative limit meaningful: a warp near zero would leave nothing to recover.
  EXPECT_GT(before, 1.0);
  // With 2.42 mm before, the limit is about 0.6 mm.
  EXPECT_LT(after, 0.25 * before);
}
