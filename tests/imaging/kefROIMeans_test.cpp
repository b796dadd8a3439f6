/*
 * Runs kefROIMeans::computeROIMean on small images and compares the result code, the matrix and
 * the console text with scipy or with values worked out by hand. The matrix has one row per frame
 * and one column per label from 1 up to the largest label. When centroids are asked for, five rows
 * follow: a row of -1, the voxel count and the x, y and z centroid in voxel units.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefROIMeans.h"

namespace {

// Images are given as values in storage order (x fastest).
template <class T>
void fill(kefSimpleImage<T>& image, const int* dims, const std::vector<double>& values) {
  // Image and labels get the same spacing, so a spacing refusal can come up only where a test
  // changes it afterwards. As it is not 1, a centroid given in millimetres would differ from the
  // expected voxel positions.
  const float spacing[5] = {1.5f, 1.5f, 2.0f, 1.0f, 1.0f};
  image.allocate(dims, spacing);
  ASSERT_EQ(image.getLength(), static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); i++) image.getData()[i] = static_cast<T>(values[i]);
}

struct ROIRun {
  int result = -1;
  Eigen::MatrixXf matrix;
  kefTest::Output output;
};

template <class T>
ROIRun runROI(kefSimpleImage<T>& image, kefSimpleImage<short>& labels, int centroids) {
  ROIRun run;
  run.output = kefTest::capture(
      [&] { run.result = kefROIMeans::computeROIMean(&image, &labels, run.matrix, centroids); });
  return run;
}

// 4 x 3 x 2 voxels, 3 frames, 2 components; labels 1..4 all present, with
// 0 and negative labels that belong to no region.
constexpr int X = 4, Y = 3, Z = 2, F = 3, C = 2;
const int kImageDims[5] = {X, Y, Z, F, C};
const int kLabelDims[5] = {X, Y, Z, 1, 1};
// The smallest label, -3, lies right on the accepted lower limit; -4 is refused in
// RefusalsLeaveOutputUntouched.
const std::vector<double> kLabels = {1, 1, 0, 2, -1, 3, 3, 2, 4, 0, 1, 2,
                                     4, 4, -3, 1, 0, 3, 2, 2, 1, 0, 4, 3};

std::vector<double> measuredValues(bool fractions) {
  std::vector<double> v;
  for (int c = 0; c < C; c++)
    for (int f = 0; f < F; f++)
      for (int i = 0; i < X * Y * Z; i++) {
        // Gives whole numbers from 0 to 96, which fit every voxel type in the list, signed char
        // included; so does the 120 of the second component. For i = 3 and f = 1 it is 122 % 97 =
        // 25, and 25.75 with the fraction.
        double value = (i * 37 + f * 11) % 97;
        if (fractions) value += 0.25 * (i % 4);
        // The second component must not reach the means.
        v.push_back(c == 0 ? value : 120.0);
      }
  return v;
}

std::string referenceScript(const std::vector<double>& values) {
  std::ostringstream s;
  // Prints F rows of means, one row of counts and three rows of centroids, each with one number
  // per label. numpy shapes run slowest axis first, so the loop over (2, 1, 0) prints x, y, z. The
  // clip folds negative labels into bin 0, because bincount rejects negative input, and [1:] then
  // drops that bin.
  s << "import numpy as np, scipy.ndimage as nd\n"
    << "v = np.array(" << kefTest::pyList(values) << ").reshape((" << C << "," << F << "," << Z
    << "," << Y << "," << X << "))[0]\n"
    << "lab = np.array(" << kefTest::pyList(kLabels) << ").astype(np.int64).reshape((" << Z << ","
    << Y << "," << X << "))\n"
    << "idx = np.arange(1, lab.max() + 1)\n"
    << "for f in range(" << F << "): print(*[repr(float(m)) for m in nd.mean(v[f], labels=lab, index=idx)])\n"
    << "print(*np.bincount(np.clip(lab, 0, None).ravel())[1:])\n"
    << "com = nd.center_of_mass(np.ones(lab.shape), labels=lab, index=idx)\n"
    << "for axis in (2, 1, 0): print(*[repr(float(p[axis])) for p in com])\n";
  return s.str();
}

template <class T>
class ROIMeansAgainstScipy : public ::testing::Test {};
using VoxelTypes = ::testing::Types<double, float, int, unsigned int, short, unsigned short,
                                    signed char, unsigned char>;
TYPED_TEST_SUITE(ROIMeansAgainstScipy, VoxelTypes);

TYPED_TEST(ROIMeansAgainstScipy, MeansCountsAndCentroids) {
  QV_REQUIRE_PYTHON();
  // Integer voxels would lose the fractions in fill's cast, while the script would still average
  // them, so only floating types get fractions.
  const std::vector<double> values = measuredValues(std::is_floating_point_v<TypeParam>);
  kefSimpleImage<TypeParam> image("image");
  fill(image, kImageDims, values);
  kefSimpleImage<short> labels("labels");
  fill(labels, kLabelDims, kLabels);

  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(referenceScript(values)));
  const int L = 4;
  ASSERT_EQ(ref.size(), static_cast<size_t>((F + 4) * L));

  for (int centroids = 0; centroids < 2; centroids++) {
    ROIRun run = runROI(image, labels, centroids);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.matrix.rows(), F + (centroids ? 5 : 0));
    ASSERT_EQ(run.matrix.cols(), L);
    EXPECT_EQ(run.output.out,
              "\t Computing ROI: volsize=24 numrois=4 numframes=3 range=-3:4\n");
    EXPECT_EQ(run.output.err, "");
    for (int f = 0; f < F; f++)
      for (int c = 0; c < L; c++)
        EXPECT_NEAR(run.matrix(f, c), ref[f * L + c], 1e-5 * ref[f * L + c] + 1e-6)
            << "frame " << f << " label " << c + 1;
    if (!centroids) continue;
    for (int c = 0; c < L; c++) {
      // The -1 row has no counterpart in the reference, so from here on matrix row r pairs with
      // reference row r - 1: counts are row 4 against row 3.
      EXPECT_EQ(run.matrix(F, c), -1.0f);
      EXPECT_EQ(run.matrix(F + 1, c), ref[F * L + c]) << "count of label " << c + 1;
      for (int axis = 0; axis < 3; axis++)
        EXPECT_NEAR(run.matrix(F + 2 + axis, c), ref[(F + 1 + axis) * L + c], 1e-6)
            << "centroid axis " << axis << " label " << c + 1;
    }
  }
}

// Labels 1 and 2 have no voxels, so their columns hold zeros and the -1. Label 3 averages 10 and
// 13 to 11.5, counts 2 voxels and has its centroid at x = (1 + 3) / 2 = 2, y = 2, z = 3.
TEST(ROIMeans, EmptyLabelsGetMarkerOnly) {
  // Labels 0 and 3 only; the region of 3 is voxels (1,2,3) and (3,2,3).
  const int dims[5] = {4, 3, 4, 1, 1};
  std::vector<double> labelValues(48, 0.0), values(48, 0.0);
  labelValues[1 + 4 * (2 + 3 * 3)] = 3;
  labelValues[3 + 4 * (2 + 3 * 3)] = 3;
  values[1 + 4 * (2 + 3 * 3)] = 10;
  values[3 + 4 * (2 + 3 * 3)] = 13;
  kefSimpleImage<float> image("image");
  fill(image, dims, values);
  kefSimpleImage<short> labels("labels");
  fill(labels, dims, labelValues);
  ROIRun run = runROI(image, labels, 1);
  ASSERT_EQ(run.result, 1);
  Eigen::MatrixXf expected(6, 3);
  expected << 0, 0, 11.5,  //
      -1, -1, -1,          //
      0, 0, 2,             //
      0, 0, 2,             //
      0, 0, 2,             //
      0, 0, 3;
  EXPECT_EQ(run.matrix, expected);
}

// The largest label sets the column count, so a largest label of 0 or less gives none. The call
// still succeeds and keeps its 3 or 8 rows.
TEST(ROIMeans, NoPositiveLabelGivesZeroColumns) {
  const int dims[5] = {2, 2, 1, 3, 1};
  kefSimpleImage<short> image("image");
  fill(image, dims, std::vector<double>(12, 5.0));
  struct Case {
    std::vector<double> labels;
    int labelFrames;
    const char* report;
  } cases[] = {
      {{0, 0, 0, 0}, 1, "\t Computing ROI: volsize=4 numrois=0 numframes=3 range=0:0\n"},
      {{-1, -3, -2, -1}, 1, "\t Computing ROI: volsize=4 numrois=0 numframes=3 range=-3:-1\n"},
      {{}, 0, "\t Computing ROI: volsize=4 numrois=0 numframes=3 range=0:0\n"},
  };
  for (const Case& c : cases) {
    const int labelDims[5] = {2, 2, 1, c.labelFrames, 1};
    kefSimpleImage<short> labels("labels");
    fill(labels, labelDims, c.labels);
    for (int centroids = 0; centroids < 2; centroids++) {
      ROIRun run = runROI(image, labels, centroids);
      EXPECT_EQ(run.result, 1);
      EXPECT_EQ(run.matrix.rows(), centroids ? 8 : 3);
      EXPECT_EQ(run.matrix.cols(), 0);
      EXPECT_EQ(run.output.out, c.report);
    }
  }
}

// The 5 in the second label frame makes the matrix five columns wide, but voxels are assigned by
// the first frame alone. Label 1 therefore averages 4 and 8 to 6, with 2 voxels and x centroid
// 0.5.
TEST(ROIMeans, LabelInLaterLabelFrameOnlyWidensMatrix) {
  const int dims[5] = {2, 1, 1, 1, 1};
  const int labelDims[5] = {2, 1, 1, 2, 1};
  kefSimpleImage<unsigned char> image("image");
  fill(image, dims, {4, 8});
  kefSimpleImage<short> labels("labels");
  fill(labels, labelDims, {1, 1, 0, 5});
  ROIRun run = runROI(image, labels, 1);
  ASSERT_EQ(run.result, 1);
  ASSERT_EQ(run.matrix.cols(), 5);
  EXPECT_EQ(run.matrix(0, 0), 6.0f);
  EXPECT_EQ(run.matrix(2, 0), 2.0f);
  EXPECT_EQ(run.matrix(3, 0), 0.5f);
  for (int c = 1; c < 5; c++) {
    EXPECT_EQ(run.matrix(1, c), -1.0f);
    // An absolute sum of 1 leaves room for the -1 only, so the mean, count and centroid must be
    // zero.
    EXPECT_EQ(run.matrix.col(c).cwiseAbs().sum(), 1.0f);
  }
}

TEST(ROIMeans, RefusalsLeaveOutputUntouched) {
  const int dims[5] = {2, 2, 1, 1, 1};
  kefSimpleImage<double> image("image");
  fill(image, dims, {1, 2, 3, 4});
  struct Case {
    std::vector<double> labels;
    int labelDims[5];
    float spacing;
    std::string err;
  } cases[] = {
      {{1, -4, 2, 0}, {2, 2, 1, 1, 1}, 1.5f,
       "Bad ROI Image. It has largest value > 999 (max=2) or min value <-3 ( min=-4)\n"},
      {{1, 1000, 2, 0}, {2, 2, 1, 1, 1}, 1.5f,
       "Bad ROI Image. It has largest value > 999 (max=1000) or min value <-3 ( min=0)\n"},
      {{1, 2, 3, 4, 5, 6}, {3, 2, 1, 1, 1}, 1.5f,
       "Cannot process images that have different dimensions \n"},
      {{1, 2, 3, 4}, {2, 2, 1, 1, 1}, 1.6f,
       "Cannot process images that have different spacing \n"},
  };
  for (const Case& c : cases) {
    kefSimpleImage<short> labels("labels");
    fill(labels, c.labelDims, c.labels);
    if (c.spacing != 1.5f) labels.getSpacing()[0] = c.spacing;
    ROIRun run;
    // Filled beforehand so that a resize as well as a write would show; runROI starts from an
    // empty matrix and could not tell.
    run.matrix = Eigen::MatrixXf::Constant(2, 2, 7.0f);
    run.output = kefTest::capture(
        [&] { run.result = kefROIMeans::computeROIMean(&image, &labels, run.matrix, 1); });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output.err, c.err);
    EXPECT_EQ(run.output.out, "");
    EXPECT_EQ(run.matrix, Eigen::MatrixXf::Constant(2, 2, 7.0f));
  }
  Eigen::MatrixXf untouched = Eigen::MatrixXf::Constant(1, 1, 3.0f);
  int result = -1;
  auto out = kefTest::capture(
      [&] { result = kefROIMeans::computeROIMean<double>(&image, nullptr, untouched, 0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out.err, "null images in checkimages\n");
  EXPECT_EQ(untouched(0, 0), 3.0f);
}

}  // namespace
