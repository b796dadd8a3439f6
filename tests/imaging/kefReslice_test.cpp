// Interpolation kernels, reslicing and resampling: against
// scipy.ndimage.map_coordinates (nearest and linear, mode 'nearest') and a
// Catmull-Rom reference, plus the margin, bounds, store and volume rules.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "core/kefIdentityTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::pyImage;
using kefImagingTest::randomValues;
using kefImagingTest::valuesOf;
using KA = kefImageAlgorithms;

namespace {

// A transformation the reslice cannot recognise as a matrix: forwards to a
// matrix transformation through the virtual interface and records the
// points it is asked for.
class ForwardingTransformation : public kefAbstractTransformation {
 public:
  // The inner matrix is borrowed, not owned, so it must outlive this object.
  explicit ForwardingTransformation(const kefMatrixTransformation* inner)
      : kefAbstractTransformation("forwarding"), inner_(inner) {}
  void serializeInPlace(unsigned char*) override {}
  int64_t getRawSize() override { return 0; }
  int deSerializeWithin(unsigned char*, const kefReadBounds&) override { return 0; }
  void transformPoint(const float* in, float* out) const override {
    points.push_back({in[0], in[1], in[2]});
    inner_->transformPoint(in, out);
  }
  void identity() override {}
  int isLinear() const override { return 0; }
  // Gains one entry per call, in call order. It is mutable because transformPoint is const, and
  // SingleSliceInput counts the entries to see how often the reslice asks.
  mutable std::vector<std::array<float, 3>> points;

 private:
  const kefMatrixTransformation* inner_;
};

std::unique_ptr<kefMatrixTransformation> matrixOf(const float m[4][4]) {
  auto t = std::make_unique<kefMatrixTransformation>("matrix");
  t->setMatrix(m);
  return t;
}

// The transformation maps output positions to input positions. A positive tx thus makes output
// voxel i read further along the input, and the picture moves towards lower x: with tx = 1 and
// unit spacing, voxel 0 shows input voxel 1.
std::unique_ptr<kefMatrixTransformation> translation(float tx, float ty = 0, float tz = 0) {
  const float m[4][4] = {{1, 0, 0, tx}, {0, 1, 0, ty}, {0, 0, 1, tz}, {0, 0, 0, 1}};
  return matrixOf(m);
}

// Python: vol is (Z, Y, X); q is a list of (x, y, z) voxel positions.
const char* kPrelude =
    "import numpy as np\n"
    "from scipy.ndimage import map_coordinates\n"
    "def mc(vol, q, order):\n"
    "    q = np.array(q, dtype=np.float64).reshape(-1, 3)\n"
    "    return map_coordinates(vol, [q[:, 2], q[:, 1], q[:, 0]], order=order, mode='nearest')\n"
    "def cr(s):\n"
    "    a = -0.5; s = abs(s)\n"
    "    if s <= 1: return (a + 2) * s**3 - (a + 3) * s**2 + 1\n"
    "    if s < 2: return a * s**3 - 5 * a * s**2 + 8 * a * s - 4 * a\n"
    "    return 0.0\n"
    "def cubic(vol, q):\n"
    "    q = np.array(q, dtype=np.float64).reshape(-1, 3)\n"
    "    res = []\n"
    "    for p in q:\n"
    "        taps = []\n"
    "        for axis in range(3):\n"
    "            m = vol.shape[2 - axis] - 1\n"
    "            i = int(np.floor(p[axis]))\n"
    "            taps.append([(min(max(i + d, 0), m), cr(p[axis] - (i + d))) for d in (-1, 0, 1, 2)])\n"
    "        s = 0.0\n"
    "        for (z, wz) in taps[2]:\n"
    "            for (y, wy) in taps[1]:\n"
    "                for (x, wx) in taps[0]:\n"
    "                    s += wz * wy * wx * vol[z, y, x]\n"
    "        res.append(s)\n"
    "    return np.array(res)\n"
    "def out(y):\n"
    "    print(' '.join(repr(float(v)) for v in np.ravel(y)))\n";

std::string pyPoints(const std::vector<float>& q) {
  return kefTest::pyList(std::vector<double>(q.begin(), q.end()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels

template <class T>
void checkKernelsAgainstScipy(double low, double high) {
  // Two frames of 7 x 6 x 5 voxels: the row stride is 7, the slice stride 42 and the frame stride
  // 210, which are the last arguments the kernels get below.
  const Dims dims = {7, 6, 5, 2, 1};
  auto image = makeImage<T>(dims, randomValues(7 * 6 * 5 * 2, low, high, std::is_integral_v<T>, 5));
  // Read back from the image, so that the reference works on what was stored, after conversion to
  // T, and not on the values requested.
  const std::vector<double> values = valuesOf(*image);
  const int maxIndex[3] = {6, 5, 4};
  // Random interior points, the grid's corners and the last indices.
  std::vector<float> q = {0, 0, 0, 6, 5, 4, 6, 2.25f, 4, 3.5f, 5, 0.75f, 2, 3, 1};
  // Forty random points join the five fixed ones. The seed is fixed, and the reference is computed
  // from the same q, so both sides sample identical positions.
  std::mt19937 g(9);
  for (int i = 0; i < 40; i++)
    for (int a = 0; a < 3; a++) q.push_back(std::uniform_real_distribution<float>(0, float(maxIndex[a]))(g));
  const size_t n = q.size() / 3;
  const int64_t V = 7 * 6 * 5;

  std::ostringstream py;
  // The script prints six lines, nearest, linear and cubic for frame 0 and then for frame 1, and
  // the loop below reads them in that order.
  py << kPrelude << "img = " << pyImage(values, dims) << "\n"
     << "q = " << pyPoints(q) << "\n"
     << "for f in (0, 1):\n"
     << "    out(mc(img[0, f], q, 0)); out(mc(img[0, f], q, 1)); out(cubic(img[0, f], q))\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  for (int frame = 0; frame < 2; frame++) {
    std::string l0, l1, l3;
    std::getline(lines, l0);
    std::getline(lines, l1);
    std::getline(lines, l3);
    const std::vector<double> nearest = kefTest::numbers(l0), linear = kefTest::numbers(l1),
                              cubic = kefTest::numbers(l3);
    ASSERT_EQ(nearest.size(), n);
    for (size_t i = 0; i < n; i++) {
      const float* p = &q[3 * i];
      const T* d = image->getData();
      // Nearest copies a voxel and must match exactly, while the other two blend values, so their
      // tolerance grows with the value range. The point with x = 3.5 lies midway between voxels,
      // where the kernel must break the tie as scipy does.
      EXPECT_EQ(KA::nearestInterpolationFunction<T>(d, p, maxIndex, 7, 42, frame * V), nearest[i]) << i;
      EXPECT_NEAR(KA::linearInterpolationFunction<T>(d, p, maxIndex, 7, 42, frame * V), linear[i],
                  1e-5 * (high - low))
          << i;
      EXPECT_NEAR(KA::cubicInterpolationFunction<T>(d, p, maxIndex, 7, 42, frame * V), cubic[i],
                  1e-5 * (high - low))
          << i;
    }
  }
}

TEST(InterpolationKernels, FloatAgainstScipy) {
  QV_REQUIRE_PYTHON();
  checkKernelsAgainstScipy<float>(-100, 100);
}

TEST(InterpolationKernels, ShortAgainstScipy) {
  QV_REQUIRE_PYTHON();
  checkKernelsAgainstScipy<short>(-1000, 1000);
}

TEST(InterpolationKernels, UnsignedCharAndDoubleAgainstScipy) {
  QV_REQUIRE_PYTHON();
  checkKernelsAgainstScipy<unsigned char>(0, 255);
  checkKernelsAgainstScipy<double>(-1, 1);
}

TEST(InterpolationKernels, SliceKernelsMatchVolumeKernelsOnOneSlice) {
  // The single-slice kernels never leave the slice at the offset, whatever
  // lies beyond it.
  auto image = makeImage<float>({5, 4, 3, 1, 1}, randomValues(60, -5, 5, false, 2));
  // A largest z index of 0 makes the volume kernels clamp their z neighbours to the slice they
  // start from. That leaves only in-plane neighbours, as in the 2D kernels, although slice 2
  // follows in memory.
  const int maxIndex[3] = {4, 3, 0};
  const float* slice1 = image->getData() + 20;
  for (float x : {0.0f, 1.3f, 2.5f, 4.0f})
    for (float y : {0.0f, 0.7f, 3.0f}) {
      const float p[3] = {x, y, 0};
      EXPECT_DOUBLE_EQ(KA::linearInterpolationFunction2D(slice1, p, maxIndex, 5, 0),
                       KA::linearInterpolationFunction(slice1, p, maxIndex, 5, 20, 0));
      EXPECT_DOUBLE_EQ(KA::cubicInterpolationFunction2D(slice1, p, maxIndex, 5, 0),
                       KA::cubicInterpolationFunction(slice1, p, maxIndex, 5, 20, 0));
      // Here the slice is reached through the offset, 20 = 5 * 4 from the start of the image,
      // where the calls above move the pointer. Both must address the same voxels.
      EXPECT_DOUBLE_EQ(KA::nearestInterpolationFunction2D(image->getData(), p, maxIndex, 5, 20),
                       KA::nearestInterpolationFunction(slice1, p, maxIndex, 5, 20, 0));
    }
}

TEST(InterpolationKernels, WorkedValues) {
  // Halfway between voxels 1 and 2 the four cubic weights are -1/16, 9/16, 9/16 and -1/16. The
  // step row gives -100/16 = -6.25 and the rise row 900/16 + 900/16 - 100/16 = 106.25, so cubic
  // results may leave the range of the input. Linear sees only voxels 1 and 2.
  std::vector<double> step, rise;
  for (int r = 0; r < 16; r++)
    for (double v : {0.0, 0.0, 0.0, 100.0}) step.push_back(v);
  for (int r = 0; r < 16; r++)
    for (double v : {0.0, 100.0, 100.0, 100.0}) rise.push_back(v);
  auto a = makeImage<float>({4, 4, 4, 1, 1}, step);
  auto b = makeImage<float>({4, 4, 4, 1, 1}, rise);
  const int maxIndex[3] = {3, 3, 3};
  const float p[3] = {1.5f, 2, 1};
  EXPECT_DOUBLE_EQ(KA::cubicInterpolationFunction(a->getData(), p, maxIndex, 4, 16, 0), -6.25);
  EXPECT_DOUBLE_EQ(KA::cubicInterpolationFunction(b->getData(), p, maxIndex, 4, 16, 0), 106.25);
  EXPECT_DOUBLE_EQ(KA::linearInterpolationFunction(a->getData(), p, maxIndex, 4, 16, 0), 0.0);
  EXPECT_DOUBLE_EQ(KA::linearInterpolationFunction(b->getData(), p, maxIndex, 4, 16, 0), 100.0);
  EXPECT_DOUBLE_EQ(KA::cubicInterpolationFunction2D(a->getData(), p, maxIndex, 4, 0), -6.25);

  // A position of 0.5 goes up to voxel 1, and slightly less goes to voxel 0.
  const float half[3] = {0.5f, 0, 0}, below[3] = {0.49999f, 0, 0};
  EXPECT_EQ(KA::nearestInterpolationFunction(b->getData(), half, maxIndex, 4, 16, 0), 100.0);
  EXPECT_EQ(KA::nearestInterpolationFunction(b->getData(), below, maxIndex, 4, 16, 0), 0.0);
}

TEST(InterpolationKernels, KernelFromCode) {
  EXPECT_EQ(KA::volumeKernel<short>(kefInterpolationFromCode(0)), &KA::nearestInterpolationFunction<short>);
  EXPECT_EQ(KA::volumeKernel<short>(kefInterpolationFromCode(3)), &KA::cubicInterpolationFunction<short>);
  // Codes such as 2, -1 and 7 fall back to linear and read back as 1, so a round trip does not
  // keep them.
  for (int code : {1, 2, -1, 7}) {
    EXPECT_EQ(KA::volumeKernel<short>(kefInterpolationFromCode(code)), &KA::linearInterpolationFunction<short>);
    EXPECT_EQ(kefInterpolationCode(kefInterpolationFromCode(code)), 1);
  }
  EXPECT_EQ(KA::sliceKernel<float>(kefInterpolationFromCode(3)), &KA::cubicInterpolationFunction2D<float>);
  EXPECT_EQ(kefInterpolationCode(kefInterpolationMode::cubic), 3);
  EXPECT_EQ(kefInterpolationCode(kefInterpolationMode::nearest), 0);
}

// ---------------------------------------------------------------------------
// Reslicing

TEST(Reslice, AffineAgainstScipyAtInteriorPoints) {
  QV_REQUIRE_PYTHON();
  const Dims inDims = {12, 10, 8, 2, 1};
  auto input = makeImage<float>(inDims, randomValues(12 * 10 * 8 * 2, -50, 50, false, 4),
                                {1.0f, 1.5f, 2.0f, 1, 1});
  const std::vector<double> values = valuesOf(*input);
  // Mixes rotation, scaling and shear with a shift, so that input positions are fractional along
  // each axis and part of the output falls outside the input.
  const float m[4][4] = {{0.9f, 0.2f, -0.1f, 1.3f}, {-0.15f, 1.1f, 0.05f, 0.4f}, {0.1f, -0.2f, 0.95f, 2.2f}, {0, 0, 0, 1}};
  auto matrix = matrixOf(m);
  const int outDims[5] = {10, 9, 7, 2, 1};
  const float outSpacing[5] = {1.2f, 1.2f, 1.7f, 1, 1};

  // Input positions of every output voxel, as the transformation gives them.
  std::vector<float> q;
  std::vector<int64_t> voxels;
  for (int k = 0; k < 7; k++)
    for (int j = 0; j < 9; j++)
      for (int i = 0; i < 10; i++) {
        const float p[3] = {i * outSpacing[0], j * outSpacing[1], k * outSpacing[2]};
        float v[3];
        // Takes millimetres in and gives voxels of the input out. Using the transformation's own
        // float results lets the reference sample the same positions, free of rounding
        // differences.
        matrix->transformPointToVoxel(p, v, input->getSpacing());
        // Outside the grid the reslice clamps or writes background, whereas the script extends the
        // edge values without limit, so only inside positions can be compared.
        if (v[0] < 0 || v[0] > 11 || v[1] < 0 || v[1] > 9 || v[2] < 0 || v[2] > 7) continue;
        q.insert(q.end(), v, v + 3);
        voxels.push_back(i + 10 * (j + 9 * k));
      }
  ASSERT_GT(voxels.size(), 100u);

  std::ostringstream py;
  py << kPrelude << "img = " << pyImage(values, inDims) << "\nq = " << pyPoints(q) << "\n"
     << "for f in (0, 1):\n"
     << "    out(mc(img[0, f], q, 0)); out(mc(img[0, f], q, 1)); out(cubic(img[0, f], q))\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  // Row 3 * f + r holds frame f, with r = 0 for nearest, 1 for linear and 2 for cubic, the order
  // of the script's output.
  std::vector<std::vector<double>> want(6);
  for (auto& w : want) {
    std::string line;
    std::getline(lines, line);
    w = kefTest::numbers(line);
    ASSERT_EQ(w.size(), voxels.size());
  }
  const int64_t outV = 10 * 9 * 7;
  for (int code : {0, 1, 3}) {
    kefSimpleImage<float> out("out");
    out.allocate(outDims, outSpacing);
    int bounds[6] = {0, 9, 0, 8, 0, 6};
    // The background of -1000 lies far outside the image values of -50 to 50, so an inside voxel
    // mistaken for outside would stand out.
    ASSERT_EQ(KA::resliceImageWithBounds(input.get(), &out, matrix.get(), bounds, kefInterpolationFromCode(code), -1000.0), 1);
    const int row = code == 0 ? 0 : (code == 1 ? 1 : 2);
    for (int f = 0; f < 2; f++)
      for (size_t n = 0; n < voxels.size(); n++)
        EXPECT_NEAR(out.getData()[f * outV + voxels[n]], want[3 * f + row][n], 1e-4)
            << "code " << code << " frame " << f << " voxel " << voxels[n];
  }
}

TEST(Reslice, MatrixPathEqualsVirtualPath) {
  auto input = makeImage<float>({9, 8, 7, 1, 1}, randomValues(9 * 8 * 7, 0, 10, false, 8),
                                {1.1f, 0.9f, 1.3f, 1, 1});
  const float m[4][4] = {{0.98f, 0.17f, 0.05f, -0.7f}, {-0.17f, 0.98f, 0.1f, 0.3f}, {0.02f, -0.1f, 1.02f, 0.9f}, {0, 0, 0, 1}};
  auto matrix = matrixOf(m);
  ForwardingTransformation forwarding(matrix.get());
  kefIdentityTransformation identity("identity");
  const float i4[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  auto identityMatrix = matrixOf(i4);
  ForwardingTransformation forwardingIdentity(identityMatrix.get());
  const int outDims[5] = {11, 7, 6, 1, 1};
  const float outSpacing[5] = {0.8f, 1.2f, 1.4f, 1, 1};
  for (int code : {0, 1, 3}) {
    kefSimpleImage<float> a("a"), b("b"), c("c"), d("d");
    for (auto* img : {&a, &b, &c, &d}) img->allocate(outDims, outSpacing);
    // The reslice writes the clamped limits back, so each call has its own array.
    int b1[6] = {0, 10, 0, 6, 0, 5}, b2[6] = {0, 10, 0, 6, 0, 5}, b3[6] = {0, 10, 0, 6, 0, 5},
        b4[6] = {0, 10, 0, 6, 0, 5};
    KA::resliceImageWithBounds(input.get(), &a, matrix.get(), b1, kefInterpolationFromCode(code), 0.0);
    KA::resliceImageWithBounds(input.get(), &b, &forwarding, b2, kefInterpolationFromCode(code), 0.0);
    KA::resliceImageWithBounds(input.get(), &c, &identity, b3, kefInterpolationFromCode(code), 0.0);
    KA::resliceImageWithBounds(input.get(), &d, &forwardingIdentity, b4, kefInterpolationFromCode(code), 0.0);
    // Equality is exact: both routes must arrive at the same floats for a position, not merely
    // close ones, or nearest could pick another voxel.
    EXPECT_EQ(valuesOf(a), valuesOf(b)) << code;
    EXPECT_EQ(valuesOf(c), valuesOf(d)) << code;
  }
}

TEST(Reslice, IdentityOnEqualGridsReproducesFloatAndDouble) {
  const std::vector<double> v = randomValues(6 * 5 * 4 * 3, -1e3, 1e3, false, 12);
  kefIdentityTransformation identity("identity");
  // At whole positions the linear and cubic weights are 1 for the voxel itself and 0 for its
  // neighbours, so all three modes must return the input exactly.
  for (int code : {0, 1, 3}) {
    auto f = makeImage<float>({6, 5, 4, 3, 1}, v);
    auto d = makeImage<double>({6, 5, 4, 3, 1}, v);
    kefSimpleImage<float> fo("fo");
    kefSimpleImage<double> dout("do");
    fo.allocate(f->getDimensions(), f->getSpacing());
    dout.allocate(d->getDimensions(), d->getSpacing());
    int b1[6] = {0, 99, 0, 99, 0, 99}, b2[6] = {0, 99, 0, 99, 0, 99};
    KA::resliceImageWithBounds(f.get(), &fo, &identity, b1, kefInterpolationFromCode(code), 0.0);
    KA::resliceImageWithBounds(d.get(), &dout, &identity, b2, kefInterpolationFromCode(code), 0.0);
    EXPECT_EQ(valuesOf(fo), valuesOf(*f)) << code;
    EXPECT_EQ(valuesOf(dout), valuesOf(*d)) << code;
  }
}

TEST(Reslice, BoundsClampedAndWrittenBack) {
  auto input = makeImage<float>({64, 64, 10, 2, 1}, std::vector<double>(64 * 64 * 10 * 2, 5.0));
  kefSimpleImage<float> out("out");
  out.allocate(input->getDimensions(), input->getSpacing());
  std::fill_n(out.getData(), out.getLength(), -1.0f);
  kefIdentityTransformation identity("identity");
  // Each pair shows another case: -5 to 1000 is cut to 0 to 63, 3 to 2 has its upper limit raised
  // to the lower one, giving the single row 3, and 0 to 0 stays.
  int bounds[6] = {-5, 1000, 3, 2, 0, 0};
  KA::resliceImageWithBounds(input.get(), &out, &identity, bounds, kefInterpolationMode::linear, 0.0);
  const int want[6] = {0, 63, 3, 3, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(bounds[i], want[i]);
  for (int64_t i = 0; i < out.getLength(); i++) {
    // The modulo by 10 drops the frame, so the same row is expected in both frames, and everything
    // outside it keeps the -1 filled in above.
    const int64_t y = (i / 64) % 64, z = (i / (64 * 64)) % 10;
    EXPECT_EQ(out.getData()[i], (y == 3 && z == 0) ? 5.0f : -1.0f) << i;
  }
}

TEST(Reslice, HalfVoxelMargin) {
  // Row 10, 20, ..., 50 sampled through x translations: the output voxel i
  // reads input position i + t.
  std::vector<double> row;
  for (int z = 0; z < 2; z++)
    for (int x = 0; x < 5; x++) row.push_back(10.0 * (x + 1));
  // Two slices keep the input away from the special handling of single slices that
  // SingleSliceInput checks.
  auto input = makeImage<float>({5, 1, 2, 1, 1}, row);
  struct Case {
    float t;
    int voxel;
    float want;
  };
  const std::vector<Case> cases = {
      {0.0f, 4, 50.0f},      // exactly D - 1: inside
      {-0.5f, 0, 10.0f},     // -0.5: clamped onto index 0
      {0.5f, 4, 50.0f},      // D - 0.5: clamped onto D - 1
      {-0.5001f, 0, -7.0f},  // beyond the margin: background
      {0.5001f, 4, -7.0f},
      {0.25f, 1, 22.5f},
  };
  for (const Case& c : cases) {
    auto t = translation(c.t);
    kefSimpleImage<float> out("out");
    const int outDims[5] = {5, 1, 2, 1, 1};
    out.allocate(outDims, input->getSpacing());
    int bounds[6] = {0, 4, 0, 0, 0, 1};
    KA::resliceImageWithBounds(input.get(), &out, t.get(), bounds, kefInterpolationMode::linear, -7.0);
    // At t = 0.25 voxel 1 reads position 1.25, which gives 20 + 0.25 * 10 = 22.5.
    EXPECT_FLOAT_EQ(out.getData()[c.voxel], c.want) << c.t;
  }
  // One voxel along x: every position in [-0.5, 0.5] reads index 0.
  auto thin = makeImage<float>({1, 2, 2, 1, 1}, {3, 4, 5, 6});
  // 0.6 is the one value past the margin, so there the whole output is background.
  for (float t : {-0.5f, -0.2f, 0.0f, 0.4f, 0.5f, 0.6f}) {
    auto tr = translation(t);
    kefSimpleImage<float> out("out");
    out.allocate(thin->getDimensions(), thin->getSpacing());
    int bounds[6] = {0, 0, 0, 1, 0, 1};
    KA::resliceImageWithBounds(thin.get(), &out, tr.get(), bounds, kefInterpolationMode::cubic, -1.0);
    EXPECT_EQ(valuesOf(out), (t <= 0.5f ? std::vector<double>{3, 4, 5, 6} : std::vector<double>(4, -1.0))) << t;
  }
}

TEST(Reslice, NotANumberGivesBackground) {
  auto input = makeImage<float>({3, 3, 3, 1, 1}, std::vector<double>(27, 1.0));
  // A NaN in the first row makes x NaN for every voxel, even where it is multiplied by 0.
  // Comparisons with NaN are false, so a plain test for being outside would miss it; these voxels
  // have to be recognised as not inside.
  const float m[4][4] = {{NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  auto t = matrixOf(m);
  kefSimpleImage<float> out("out");
  out.allocate(input->getDimensions(), input->getSpacing());
  int bounds[6] = {0, 2, 0, 2, 0, 2};
  KA::resliceImageWithBounds(input.get(), &out, t.get(), bounds, kefInterpolationMode::linear, 4.0);
  EXPECT_EQ(valuesOf(out), std::vector<double>(27, 4.0));
}

// Worked through, 2.5 becomes 3 and -2.5 becomes -3, 2.49 becomes 2, -0.4 becomes 0, -0.7 becomes
// -1 and -1.6 becomes -2. Adding 0.5 and truncating would fail below zero, turning -1.6 into -1.
TEST(Reslice, IntegerStoresRoundHalfAwayFromZero) {
  // Linear samples of a two-voxel row (0, v) at position t give v * t.
  struct Case {
    double v;
    float t;
    int want;
  };
  const std::vector<Case> cases = {{5, 0.5f, 3},    {249, 0.01f, 2}, {-40, 0.01f, 0},
                                   {-70, 0.01f, -1}, {-160, 0.01f, -2}, {-5, 0.5f, -3}};
  for (const Case& c : cases) {
    auto input = makeImage<short>({2, 1, 1, 1, 1}, {0, c.v});
    auto t = translation(c.t);
    kefSimpleImage<short> out("out");
    const int outDims[5] = {1, 1, 1, 1, 1};
    out.allocate(outDims, input->getSpacing());
    int bounds[6] = {0, 0, 0, 0, 0, 0};
    KA::resliceImageWithBounds(input.get(), &out, t.get(), bounds, kefInterpolationMode::linear, 0.0);
    EXPECT_EQ(out.getData()[0], c.want) << c.v << " at " << c.t;
  }
  // Negative values survive an identity reslice.
  auto negative = makeImage<short>({3, 2, 2, 1, 1}, {-3, -2, -1, 0, 1, 2, -3, -300, 7, 9, -32768, 32767});
  kefIdentityTransformation identity("identity");
  // The two ends of the short range are in the data, so rounding must not push them past the type.
  for (int code : {0, 1, 3}) {
    kefSimpleImage<short> out("out");
    out.allocate(negative->getDimensions(), negative->getSpacing());
    int bounds[6] = {0, 2, 0, 1, 0, 1};
    KA::resliceImageWithBounds(negative.get(), &out, &identity, bounds, kefInterpolationFromCode(code), 0.0);
    EXPECT_EQ(valuesOf(out), valuesOf(*negative)) << code;
  }
}

TEST(Reslice, UnsignedCharCubicAndBackgroundStores) {
  std::vector<double> step, over;
  for (int r = 0; r < 4; r++)
    for (double v : {0.0, 0.0, 0.0, 100.0}) step.push_back(v);
  auto input = makeImage<unsigned char>({4, 4, 1, 1, 1}, step);
  // Puts the sample at x = 1.5, beside the step, the case that gives -6.25 in WorkedValues.
  // Converted by wrapping, -6 would read 250.
  auto t = translation(1.5f, 1.0f);
  kefSimpleImage<unsigned char> out("out");
  const int outDims[5] = {1, 1, 1, 1, 1};
  out.allocate(outDims, input->getSpacing());
  int bounds[6] = {0, 0, 0, 0, 0, 0};
  KA::resliceImageWithBounds(input.get(), &out, t.get(), bounds, kefInterpolationMode::cubic, 0.0);
  EXPECT_EQ(out.getData()[0], 0);  // -6.25 rounds to -6, below the type: its limit 0

  // Background values are truncated: 2.9 -> 2, -2.9 -> -2.
  auto away = translation(100.0f);
  auto shortImage = makeImage<short>({4, 4, 1, 1, 1}, step);
  kefSimpleImage<short> so("so");
  so.allocate(outDims, input->getSpacing());
  // The shift of 100 puts the sample far beyond the four voxels, so only background is stored. It
  // is cut, not rounded as samples are: rounding would give 3 and -3.
  for (double bg : {2.9, -2.9}) {
    int b[6] = {0, 0, 0, 0, 0, 0};
    KA::resliceImageWithBounds(shortImage.get(), &so, away.get(), b, kefInterpolationMode::linear, bg);
    EXPECT_EQ(so.getData()[0], bg > 0 ? 2 : -2);
  }
}

TEST(Reslice, VolumesPairUpToTheSmallerCount) {
  kefIdentityTransformation identity("identity");
  auto three = makeImage<float>({2, 2, 2, 3, 1}, randomValues(24, 1, 2, false, 1));
  kefSimpleImage<float> five("five");
  const int fiveDims[5] = {2, 2, 2, 5, 1};
  five.allocate(fiveDims, three->getSpacing());
  // Volumes 0 to 2 take the 24 input values, and the -9 shows that volumes 3 and 4 are left as
  // they were.
  std::fill_n(five.getData(), 40, -9.0f);
  int bounds[6] = {0, 1, 0, 1, 0, 1};
  KA::resliceImageWithBounds(three.get(), &five, &identity, bounds, kefInterpolationMode::linear, 0.0);
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(five.getData()[i], i < 24 ? three->getData()[i] : -9.0f) << i;

  kefSimpleImage<float> back("back");
  back.allocate(three->getDimensions(), three->getSpacing());
  int b2[6] = {0, 1, 0, 1, 0, 1};
  KA::resliceImageWithBounds(&five, &back, &identity, b2, kefInterpolationMode::nearest, 0.0);
  EXPECT_EQ(valuesOf(back), valuesOf(*three));
}

TEST(Reslice, SingleSliceInput) {
  auto input = makeImage<float>({8, 6, 1, 2, 1}, randomValues(96, 0, 1, false, 6));
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  const float rx[4][4] = {{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}, {0, 0, 0, 1}};
  auto rotation = matrixOf(rx);
  ForwardingTransformation recorder(rotation.get());
  kefSimpleImage<float> out("out");
  const int outDims[5] = {8, 6, 10, 2, 1};
  out.allocate(outDims, input->getSpacing());
  std::fill_n(out.getData(), out.getLength(), -3.0f);
  int bounds[6] = {5, 7, 0, 5, 2, 9};
  KA::resliceImageWithBounds(input.get(), &out, &recorder, bounds, kefInterpolationMode::linear, 0.0);
  EXPECT_EQ(bounds[4], 2);
  EXPECT_EQ(bounds[5], 9);
  // One request for each of the 3 x 6 voxels inside the x and y limits: positions are worked out
  // once and shared by both frames, and the eight slices asked for in z add none.
  ASSERT_EQ(recorder.points.size(), 3u * 6u);
  // All requests lie in output slice 0, although the z limits ask for 2 to 9. Those limits come
  // back unchanged but do not steer which slice is written.
  for (const auto& p : recorder.points) EXPECT_EQ(p[2], 0.0f);
  const int64_t V = 8 * 6 * 10;
  for (int64_t i = 0; i < out.getLength(); i++) {
    const int64_t x = i % 8, z = (i / 48) % 10;
    if (z != 0 || x < 5) EXPECT_EQ(out.getData()[i], -3.0f) << i;
  }
  // Row j = 0 maps onto itself under a rotation about x.
  for (int f = 0; f < 2; f++)
    for (int x = 5; x < 8; x++) EXPECT_FLOAT_EQ(out.getData()[f * V + x], input->getData()[f * 48 + x]);
}

// An empty input or output ends the call with 0 before the bounds are clamped, hence the -1 that
// must still be there.
TEST(Reslice, EmptyImagesTouchNothing) {
  kefIdentityTransformation identity("identity");
  auto empty = makeImage<float>({0, 4, 4, 1, 1}, {});
  auto full = makeImage<float>({4, 4, 4, 1, 1}, std::vector<double>(64, 2.0));
  int bounds[6] = {-1, 9, -1, 9, -1, 9};
  EXPECT_EQ(KA::resliceImageWithBounds(empty.get(), full.get(), &identity, bounds, kefInterpolationMode::linear, 0.0), 0);
  EXPECT_EQ(bounds[0], -1);
  EXPECT_EQ(valuesOf(*full), std::vector<double>(64, 2.0));
  auto noFrames = makeImage<float>({4, 4, 4, 0, 1}, {});
  EXPECT_EQ(KA::resliceImageWithBounds(full.get(), noFrames.get(), &identity, bounds, kefInterpolationMode::linear, 0.0), 0);
}

// ---------------------------------------------------------------------------
// Resampling

TEST(Resample, Dimensions) {
  struct Case {
    int dim;
    float spacing, newSpacing;
    int want;
  };
  // The size is floor((dim - 1) * spacing / newSpacing) + 1, the voxels whose centres fit between
  // the first and last input centre: 10 voxels at 1.0 to 3.0 give 9 / 3 + 1 = 4. In the last case
  // 1.2 has no exact float form, the quotient ends just under 9 and the result is 9 voxels,
  // whereas 0.9375 is exact and keeps 16.
  const std::vector<Case> cases = {{10, 1.0f, 2.0f, 5},     {10, 1.0f, 0.5f, 19}, {10, 1.0f, 3.0f, 4},
                                   {1, 1.0f, 0.1f, 1},      {1, 2.0f, 7.0f, 1},   {10, 1.0f, 1.0f, 10},
                                   {16, 0.9375f, 0.9375f, 16}, {10, 1.2f, 1.2f, 9}};
  for (const Case& c : cases) {
    auto input = makeImage<float>({c.dim, 3, 2, 1, 1}, {}, {c.spacing, 1, 1, 1, 1});
    const float ns[3] = {c.newSpacing, 1, 1};
    auto out = KA::resampleImage(input.get(), ns, kefInterpolationMode::linear, 0.0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getDimensions()[0], c.want) << c.dim << " x " << c.spacing << " -> " << c.newSpacing;
    EXPECT_EQ(out->getDimensions()[1], 3);
    EXPECT_EQ(out->getDimensions()[2], 2);
  }
}

TEST(Resample, FramesComponentsAndIdentityReproduction) {
  // The fourth and fifth spacing are unlike the rest and must be carried over, as resampling sets
  // new sizes for x, y and z only.
  auto input = makeImage<float>({5, 4, 3, 4, 2}, randomValues(5 * 4 * 3 * 8, -5, 5, false, 13),
                                {1, 1, 1, 2.5f, 3.5f});
  const float same[3] = {1, 1, 1};
  auto out = KA::resampleImage(input.get(), same, kefInterpolationMode::linear, 0.0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->getName(), "resampleImage");
  for (int i = 0; i < 5; i++) EXPECT_EQ(out->getDimensions()[i], input->getDimensions()[i]);
  EXPECT_EQ(out->getSpacing()[3], 2.5f);
  EXPECT_EQ(out->getSpacing()[4], 3.5f);
  EXPECT_EQ(valuesOf(*out), valuesOf(*input));

  // Through a given transformation: a one-voxel shift along x.
  auto shift = translation(1.0f);
  // With no transformation given, as above, voxels keep their place; with this one voxel i reads
  // position i + 1.
  auto shifted = KA::resampleImage(input.get(), same, kefInterpolationMode::nearest, -1.0, shift.get());
  for (int i = 0; i < 4; i++) EXPECT_EQ(shifted->getData()[i], input->getData()[i + 1]);
  EXPECT_EQ(shifted->getData()[4], -1.0f);  // position 5: beyond the half-voxel margin
}

TEST(Resample, RefusesBadVoxelSizesAndEmptyInput) {
  auto input = makeImage<float>({5, 4, 3, 1, 1}, {});
  // The bad size sits on the middle axis, so checking the first axis alone would not do. NaN is
  // not caught by a plain test for zero or less, since that comparison is false.
  for (float bad : {0.0f, -1.0f, NAN}) {
    const float ns[3] = {1, bad, 1};
    EXPECT_FALSE(KA::resampleImage(input.get(), ns, kefInterpolationMode::linear, 0.0)) << bad;
  }
  auto empty = makeImage<float>({5, 0, 3, 1, 1}, {});
  const float ns[3] = {1, 1, 1};
  EXPECT_FALSE(KA::resampleImage(empty.get(), ns, kefInterpolationMode::linear, 0.0));
  // The wanted voxel sizes are valid here; the input's own spacing must be checked as well,
  // because the new dimensions are derived from it.
  auto nanSpacing = makeImage<float>({5, 4, 3, 1, 1}, {}, {NAN, 1, 1, 1, 1});
  EXPECT_FALSE(KA::resampleImage(nanSpacing.get(), ns, kefInterpolationMode::linear, 0.0));
}
