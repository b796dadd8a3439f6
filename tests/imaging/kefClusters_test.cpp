// Cluster numbering and cluster-size filtering, against scipy.ndimage.label
// (each sign labelled alone, merged in the order of the clusters' first
// voxels) and numpy's bincount and where, plus the cases that show the
// numbering's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"

namespace {

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::valuesOf;

// Everything one numbering run yields, gathered so that a test can check return value, labels,
// sizes and console text from a single call. `labels` stays empty when `result` is negative,
// because the label image is not read then.
struct Numbered {
  int64_t result = 0;
  std::vector<double> labels;
  // Entry 0 stands for the background and holds 0; entry k is the size of the k-th cluster in scan
  // order, listed even when a minimum size drops that cluster.
  std::vector<int64_t> sizes;
  kefTest::Output printed;
};

// Runs the numbering under output capture and copies the labels out as doubles, so they compare
// directly with parsed numpy output and with literal rows. Pass `labels` to see what happens to a
// caller's own image. Without it a local image serves, which lives long enough because its values
// are copied before the return.
template <class T>
Numbered number(const kefSimpleImage<T>& image, float threshold, int oneConnected, int minSize, int frame = 0,
                int component = 0, kefSimpleImage<short>* labels = nullptr) {
  Numbered n;
  kefSimpleImage<short> own("labels");
  kefSimpleImage<short>* target = labels ? labels : &own;
  n.printed = kefTest::capture([&] {
    n.result = kefImageAlgorithms::createClusterNumberImage<T>(&image, threshold, oneConnected, minSize, target,
                                                               n.sizes, frame, component);
  });
  // A result of 0 is a success with an image of zeros, so the check is for negative values and not
  // for 0.
  if (n.result >= 0) n.labels = valuesOf(*target);
  return n;
}

// A map of both signs whose positive and negative voxels never touch, not
// even at a corner: x below the middle column is positive, above it
// negative, the middle column 0. About a quarter of the voxels reach the
// threshold of 90.
std::vector<double> separatedSignedMap(const Dims& d, bool withNegatives, bool fractions) {
  // The component extent is left out of the product, so the map fits shapes with one component.
  // The fixed seed makes the reference reproducible from run to run.
  const std::vector<double> r = kefImagingTest::randomValues(
      static_cast<size_t>(d[0]) * d[1] * d[2] * d[3], 0, 120, !fractions, 11);
  std::vector<double> v(r.size());
  for (size_t i = 0; i < r.size(); i++) {
    // x runs fastest in the value order, so the remainder by the width is the column.
    const int x = static_cast<int>(i % d[0]);
    const int middle = d[0] / 2;
    // For width 13 the middle is 6: columns 0 to 5 are positive and 7 to 12 negative. Opposite
    // signs are thus at least two columns apart, and the zeros between them stay below the
    // threshold for both signs, so even full connectivity cannot bring them together. Without that
    // gap the reference, which labels each sign alone, would count voxels that the library leaves
    // out.
    v[i] = x == middle ? 0 : (x > middle && withNegatives ? -r[i] : r[i]);
  }
  return v;
}

// Python: labels of one (Z, Y, X) or (Y, X) array numbered as the library
// numbers them, sizes by bincount, and the filtered frames.
const char* kReferencePrelude = R"(
import numpy as np
from scipy import ndimage as nd
def number(a, t, conn):
    st = nd.generate_binary_structure(a.ndim, conn)
    pos, npos = nd.label(a >= t, st)
    neg, nneg = nd.label(a <= -t, st)
    firsts = []
    for lab, n, sign in ((pos, npos, 1), (neg, nneg, -1)):
        values, first = np.unique(lab.ravel(), return_index=True)
        firsts += [(f, sign, v) for v, f in zip(values, first) if v > 0]
    out = np.zeros(a.shape, dtype=np.int64)
    for new, (f, sign, v) in enumerate(sorted(firsts)):
        out[(pos if sign > 0 else neg) == v] = new + 1
    return out
)";

template <class T>
class ClustersAgainstScipy : public ::testing::Test {};
using VoxelTypes = ::testing::Types<double, float, int, unsigned int, short, unsigned short, signed char,
                                    unsigned char>;
TYPED_TEST_SUITE(ClustersAgainstScipy, VoxelTypes);

// For each shape one script prints, per connectivity, the labels, the bincount and the filtered
// frames. The loop further down reads that flat list in the same order with a cursor, so a change
// to what the script prints needs the same change in the reads.
TYPED_TEST(ClustersAgainstScipy, NumbersSizesAndFilterInEveryFrame) {
  QV_REQUIRE_PYTHON();
  using T = TypeParam;
  const bool signedType = std::is_signed_v<T> || std::is_floating_point_v<T>;
  struct Shape {
    Dims dims;
    int frame;
  } shapes[] = {{{13, 9, 7, 3, 1}, 1}, {{17, 14, 1, 2, 1}, 0}};
  // With `touching`, the last two voxels of the analysed volume are 100 and
  // -100 in a corner of zeros: the positive one, first in the scan, leaves
  // the negative one in no cluster, which the per-sign reference corrects
  // by dropping that (last) label. Such a volume is numbered by growing.
  for (const bool touching : {false, true})
  for (const Shape& shape : shapes) {
    // The touching pair needs a -100, which an unsigned voxel cannot hold.
    if (touching && !signedType) continue;
    const Dims& d = shape.dims;
    std::vector<double> values = separatedSignedMap(d, signedType, std::is_floating_point_v<T>);
    if (touching) {
      const size_t volume = static_cast<size_t>(d[0]) * d[1] * d[2];
      // Clears a corner of 3 by 2 by 2 voxels in every frame, so that the pair written next
      // touches no other cluster; on a slice the z condition holds everywhere and the corner is 3
      // by 2. For 13 x 9 x 7 a volume has 819 voxels, and with frame 1 the pair lands at 1636 and
      // 1637. Being the very last voxel, -100 starts the highest-numbered cluster, so the script
      // can drop its label without renumbering the others.
      for (size_t i = 0; i < values.size(); i++) {
        const int x = static_cast<int>(i % d[0]), y = static_cast<int>(i / d[0] % d[1]),
                  z = static_cast<int>(i / d[0] / d[1] % d[2]);
        if (x >= d[0] - 3 && y >= d[1] - 2 && z >= d[2] - 2) values[i] = 0;
      }
      values[shape.frame * volume + volume - 2] = 100;
      values[shape.frame * volume + volume - 1] = -100;
    }
    // For float the round trip drops the digits a float cannot keep; otherwise numpy would print
    // doubles that differ from the filtered voxels.
    for (double& v : values) v = static_cast<double>(static_cast<T>(v));  // what the image holds
    auto image = makeImage<T>(d, values);
    const bool slice = d[2] == 1;
    // A slice is handed over as a 2-D array because the structuring element takes its rank from
    // the array: connectivity 1 means faces in both cases, while full is 2 in a plane and 3 in a
    // volume. The mask has the shape of one volume and broadcasts over the frames of `img`, so one
    // frame's clusters filter them all. Entry 0 of `keep` is cleared, or the background would pass
    // as a large cluster.
    std::ostringstream script;
    script << kReferencePrelude << "img = " << kefImagingTest::pyImage(values, d) << "[0]\n"
           << "a = img[" << shape.frame << "]" << (slice ? "[0]" : "") << "\n"
           << "for conn in (1, " << (slice ? 2 : 3) << "):\n"
           << "    lab = number(a, 90, conn)\n"
           << (touching ? "    lab[lab == lab.ravel()[-1]] = 0\n" : "")
           << "    print(*lab.ravel())\n"
           << "    print(*np.bincount(lab.ravel()))\n"
           << "    keep = np.bincount(lab.ravel()) >= 4\n"
           << "    keep[0] = False\n"
           << "    print(*np.where(keep[lab.reshape(img.shape[1:])], img, 0).ravel())\n";
    const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script.str()));
    const size_t V = static_cast<size_t>(d[0]) * d[1] * d[2];
    // Position of the next unread number in `ref`; each block read moves it on by its own length.
    size_t at = 0;
    // Faces first, then full, matching the script's order of connectivities.
    for (int oneConnected : {1, 0}) {
      SCOPED_TRACE(std::string(slice ? "slice" : "volume") + (oneConnected ? " face" : " full") +
                   (touching ? " touching" : ""));
      // Minimum 0 numbers without filtering, so labels index the size list directly and the result
      // is the largest size.
      const Numbered n = number(*image, 90.0f, oneConnected, 0, shape.frame);
      const std::vector<double> labels(ref.begin() + at, ref.begin() + at + V);
      at += V;
      EXPECT_EQ(n.labels, labels);
      int64_t largest = 0;
      // bincount's length is the largest label plus one, as the size list's.
      ASSERT_GE(ref.size(), at + n.sizes.size());
      for (size_t l = 0; l < n.sizes.size(); l++) {
        // bincount counts the background in entry 0, where the library's list holds 0.
        EXPECT_EQ(n.sizes[l], l == 0 ? 0 : ref[at + l]) << "cluster " << l;
        if (l > 0 && n.sizes[l] > largest) largest = n.sizes[l];
      }
      at += n.sizes.size();
      EXPECT_EQ(n.result, largest);

      std::unique_ptr<kefSimpleImage<T>> filtered;
      // The size limit comes before the threshold in this call; its 4 matches the `>= 4` in the
      // script.
      kefTest::capture([&] { filtered = kefImageAlgorithms::clusterFilter<T>(image.get(), 4, 90.0f, oneConnected,
                                                                               shape.frame, 0); });
      // The filtered image has every frame, so this block is V times the frame count: 819 * 3 =
      // 2457 numbers for the volume.
      const std::vector<double> where(ref.begin() + at, ref.begin() + at + V * d[3]);
      at += V * d[3];
      ASSERT_TRUE(filtered);
      EXPECT_EQ(valuesOf(*filtered), where);
      for (int i = 0; i < 5; i++) EXPECT_EQ(filtered->getDimensions()[i], d[i]);
    }
    // Nothing may be left over: a size list shorter than bincount's would shift the cursor, and
    // this catches it.
    EXPECT_EQ(at, ref.size());
  }
}

TEST(Clusters, NumberingRules) {
  struct Case {
    const char* what;
    std::vector<double> row;  // one row along x
    float threshold;
    int minSize;
    // With a minimum of 0 this is the largest cluster size, with a minimum above 0 the number of
    // clusters that pass: sizes 5, 2, 4 give 5 without a minimum and 2 at minimum 3.
    int64_t result;
    // Kept clusters are renumbered without gaps. At minimum 3 the cluster of size 4 gets label 2
    // although its size sits in entry 3, so after filtering a label is no index into `sizes`.
    std::vector<double> labels;
    std::vector<int64_t> sizes;
  } cases[] = {
      {"sizes 5, 2, 4 at minimum 3", {9, 9, 9, 9, 9, 0, 9, 9, 0, 9, 9, 9, 9}, 5, 3, 2,
       {1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 2, 2}, {0, 5, 2, 4}},
      {"numbered only", {9, 9, 9, 9, 9, 0, 9, 9, 0, 9, 9, 9, 9}, 5, 0, 5,
       {1, 1, 1, 1, 1, 0, 2, 2, 0, 3, 3, 3, 3}, {0, 5, 2, 4}},
      {"minimum above every size", {9, 9, 0, 9}, 5, 3, 0, {0, 0, 0, 0}, {0, 2, 1}},
      {"no voxel reaches", {1, -2, 3}, 5, 0, 0, {0, 0, 0}, {0}},
      {"no voxel reaches, filtered", {1, -2, 3}, 5, 2, 0, {0, 0, 0}, {0}},
      // The earlier region keeps the voxels where they touch; the later one's
      // touching voxel belongs to none.
      {"touching opposite signs", {100, 100, -100, -100, 0, -100}, 100, 0, 2, {1, 1, 0, 2, 0, 3}, {0, 2, 1, 1}},
      {"negative region first", {-100, -100, 100, 100}, 100, 0, 2, {1, 1, 0, 2}, {0, 2, 1}},
      // At threshold 0 a zero seeds a positive cluster and joins any cluster.
      {"threshold 0, zero seed", {0, -1, 0, 2}, 0, 0, 2, {1, 0, 2, 2}, {0, 1, 2}},
      {"threshold 0, zero joins negative", {-1, 0, 1}, 0, 0, 2, {1, 1, 0}, {0, 2}},
      {"not a number never seeds", {NAN, 7, NAN}, 5, 0, 1, {0, 1, 0}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = makeImage<float>({static_cast<int>(c.row.size()), 1, 1, 1, 1}, c.row);
    // Face connectivity suffices, as voxels in a single row have neighbours along x alone.
    const Numbered n = number(*image, c.threshold, 1, c.minSize);
    EXPECT_EQ(n.result, c.result);
    EXPECT_EQ(n.labels, c.labels);
    EXPECT_EQ(n.sizes, c.sizes);
    // Finding no cluster is an ordinary outcome and prints no error.
    EXPECT_EQ(n.printed.err, "");
  }
}

TEST(Clusters, ConnectivityInPlaneAndThroughCorners) {
  // Diagonal neighbours in one slice, and voxels touching at a corner
  // across slices.
  struct Case {
    Dims dims;
    std::vector<double> values;
    int face, full;  // clusters found
  } cases[] = {
      {{3, 3, 1, 1, 1}, {5, 0, 0, 0, 5, 0, 0, 0, 5}, 3, 1},
      {{2, 2, 2, 1, 1}, {5, 0, 0, 0, 0, 0, 0, 5}, 2, 1},
      {{2, 2, 2, 1, 1}, {5, 0, 0, 0, 0, 5, 0, 0}, 2, 1},  // an edge across slices
  };
  // The first case has its fives on the diagonal of a plane, at indices 0, 4 and 8. In 2 x 2 x 2,
  // index 7 is (1, 1, 1), which shares just a corner with the origin, and index 5 is (1, 0, 1),
  // which shares an edge.
  for (const Case& c : cases) {
    auto image = makeImage<short>(c.dims, c.values);
    // The list has an entry for the background, hence the plus one.
    EXPECT_EQ(number(*image, 5, 1, 0).sizes.size(), static_cast<size_t>(c.face) + 1);
    EXPECT_EQ(number(*image, 5, 0, 0).sizes.size(), static_cast<size_t>(c.full) + 1);
    EXPECT_EQ(number(*image, 5, 7, 0).sizes.size(), static_cast<size_t>(c.face) + 1) << "any flag >= 1 is face";
    EXPECT_EQ(number(*image, 5, -3, 0).sizes.size(), static_cast<size_t>(c.full) + 1) << "any flag <= 0 is full";
  }
}

TEST(Clusters, FrameAndComponentAreClamped) {
  // 3 frames, 2 components: volume v holds a single cluster at voxel v.
  const Dims d = {6, 1, 1, 3, 2};
  std::vector<double> values(36, 0.0);
  // Volume 4 starts at 24 and has its cluster at index 28, its own voxel 4. Labelling a wrong
  // volume would therefore move the 1 in the result.
  for (int v = 0; v < 6; v++) values[v * 6 + v] = 10;
  auto image = makeImage<double>(d, values);
  // Out-of-range indices go to the nearest end and do not fail. The volume is component * 3 +
  // frame after clamping: component 9 becomes 1, so (2, 9) reads volume 3 + 2 = 5.
  struct Case {
    int frame, component, voxel;
  } cases[] = {{-5, 0, 0}, {10, 0, 2}, {1, 1, 4}, {0, -2, 0}, {2, 9, 5}};
  for (const Case& c : cases) {
    const Numbered n = number(*image, 10, 1, 0, c.frame, c.component);
    std::vector<double> expected(6, 0.0);
    expected[c.voxel] = 1;
    EXPECT_EQ(n.labels, expected) << "frame " << c.frame << " component " << c.component;
  }
}

TEST(Clusters, LabelImageIsReusedOrReallocated) {
  auto image = makeImage<float>({4, 1, 1, 2, 1}, {5, 0, 5, 5, 0, 0, 0, 0}, {1, 2, 3, 4, 5});
  kefSimpleImage<short> matching("labels");
  // The label image covers one volume, so its frame extent is 1 although the input has two frames.
  const int dims[5] = {4, 1, 1, 1, 1};
  const float spacing[5] = {1, 2, 3, 4, 5};
  matching.allocate(dims, spacing);
  // Voxel 1 is below the threshold, so a 77 would survive there if the reused block kept its old
  // content.
  for (int i = 0; i < 4; i++) matching.getData()[i] = 77;
  const unsigned char* block = matching.getRawData();
  Numbered n = number(*image, 5, 1, 0, 0, 0, &matching);
  EXPECT_EQ(matching.getRawData(), block) << "a matching label image keeps its block";
  EXPECT_EQ(n.labels, std::vector<double>({1, 0, 2, 2}));

  kefSimpleImage<short> other("labels");
  // Four voxels as well, but in another shape: an equal voxel count must not be enough to keep the
  // old geometry.
  const int otherDims[5] = {2, 2, 1, 1, 1};
  other.allocate(otherDims, spacing);
  for (int i = 0; i < 4; i++) other.getData()[i] = 77;
  n = number(*image, 5, 1, 0, 0, 0, &other);
  EXPECT_EQ(n.labels, std::vector<double>({1, 0, 2, 2}));
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(other.getDimensions()[i], dims[i]);
    EXPECT_EQ(other.getSpacing()[i], spacing[i]) << "the input's five spacings, frame spacing included";
  }
}

TEST(Clusters, ProgressLines) {
  auto image = makeImage<float>({13, 1, 1, 2, 1}, {9, 9, 9, 9, 9, 0, 9, 9, 0, 9, 9, 9, 9});
  // Of the 13 voxels 11 reach 5.5, in clusters of 5, 2 and 4. The printed size has one frame, that
  // of the analysed volume, and not the input's two.
  EXPECT_EQ(number(*image, 5.5f, 1, 0).printed.out,
            "Number Dim=13*1*1*1*1\n+ +  clustering at threshold 5.5 numvoxels that pass=11, maxsize=5, "
            "numclusters=3\n");
  // With a minimum the line counts the clusters that pass instead of the voxels, and the total is
  // left out.
  EXPECT_EQ(number(*image, 5, 1, 3).printed.out,
            "Number Dim=13*1*1*1*1\n+ +  clustering at threshold 5 numclusters that pass=2, maxsize=5\n");
  // The filter numbers without a minimum and applies the 3 afterwards, which is why its first
  // lines report 11 voxels in 3 clusters. `Clusters size=4` is the length of the size list,
  // background included, and `numpass` counts voxels: 5 + 4 = 9.
  kefTest::Output printed = kefTest::capture([&] { kefImageAlgorithms::clusterFilter<float>(image.get(), 3, 5, 1, 0, 0); });
  EXPECT_EQ(printed.out,
            "Number Dim=13*1*1*1*1\n+ +  clustering at threshold 5 numvoxels that pass=11, maxsize=5, numclusters=3\n"
            "Clusters size=4\nReturned 5\nVolsize 13 maxv=13\n"
            "+ +  cluster size masking biggest_cluster=5 threshold=3 numpass=9\nreturning\n");
  EXPECT_EQ(printed.err, "");
}

TEST(Clusters, FilterKeepsEveryFrameOfKeptClusters) {
  // Frame 0 decides; frame 1 holds other values at the same voxels.
  auto image = makeImage<int>({5, 1, 1, 2, 1}, {7, 7, 0, 7, 0, 1, 2, 3, 4, 5}, {1, 1, 1, 2, 1});
  std::unique_ptr<kefSimpleImage<int>> out;
  // Frame 0 has a cluster at voxels 0 and 1 and a single voxel at 3. The minimum of 2 is inclusive
  // and keeps the first, so frame 1 keeps its 1 and 2 there although both are below the threshold
  // of 7.
  kefTest::capture([&] { out = kefImageAlgorithms::clusterFilter<int>(image.get(), 2, 7, 1, 0, 0); });
  EXPECT_EQ(valuesOf(*out), std::vector<double>({7, 7, 0, 0, 0, 1, 2, 0, 0, 0}));
  EXPECT_EQ(out->getSpacing()[3], 2.0f);
  kefTest::capture([&] { out = kefImageAlgorithms::clusterFilter<int>(image.get(), 1, 7, 1, 0, 0); });
  EXPECT_EQ(valuesOf(*out), std::vector<double>({7, 7, 0, 7, 0, 1, 2, 0, 4, 0})) << "minimum 1 keeps every cluster";
}

// 35,937 isolated voxels on a 66^3 grid: more clusters than 16-bit labels
// hold. Counting and filtering stay exact; only writing the numbers fails.
TEST(Clusters, MoreClustersThanShortLabels) {
  const Dims d = {66, 66, 66, 1, 1};
  std::vector<double> values(static_cast<size_t>(66) * 66 * 66, 0.0);
  // Even coordinates leave 33 voxels per axis, and 33 * 33 * 33 = 35937. Neighbours are two steps
  // apart, so even full connectivity joins none.
  for (int z = 0; z < 66; z += 2)
    for (int y = 0; y < 66; y += 2)
      for (int x = 0; x < 66; x += 2) values[x + 66 * (y + 66 * z)] = 3;
  auto image = makeImage<unsigned char>(d, values);

  Numbered n = number(*image, 1, 0, 0);
  EXPECT_EQ(n.result, -1);
  EXPECT_EQ(n.sizes.size(), 35938u) << "every cluster has its entry";
  EXPECT_EQ(n.printed.err, "Cannot write 35937 cluster numbers into a 16-bit label image (at most 32767)\n");
  n = number(*image, 1, 0, 2);
  EXPECT_EQ(n.result, 0) << "no cluster passes, so no number is written";
  EXPECT_EQ(n.printed.err, "");

  std::unique_ptr<kefSimpleImage<unsigned char>> out;
  kefTest::Output printed =
      kefTest::capture([&] { out = kefImageAlgorithms::clusterFilter<unsigned char>(image.get(), 1, 1, 0, 0, 0); });
  // Each nonzero voxel is a kept cluster of size 1, so the filtered image equals the input.
  EXPECT_EQ(valuesOf(*out), values);
  // The newline in the search text keeps a longer number such as 359370 from matching.
  EXPECT_NE(printed.out.find("numclusters=35937\n"), std::string::npos);
  EXPECT_NE(printed.out.find("numpass=35937\n"), std::string::npos);
}

TEST(Clusters, ImageWithoutVolumes) {
  kefSimpleImage<float> image("empty");
  // A volume would have 12 voxels, but with 0 frames there is none.
  const int dims[5] = {3, 2, 2, 0, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  image.allocate(dims, spacing);
  Numbered n = number(image, 1, 1, 0);
  // The same return value as for too many clusters; the text on the error stream tells the two
  // apart.
  EXPECT_EQ(n.result, -1);
  EXPECT_EQ(n.printed.err, "Cannot number clusters: the image holds no volume to analyse\n");
  std::unique_ptr<kefSimpleImage<float>> out;
  kefTest::capture([&] { out = kefImageAlgorithms::clusterFilter<float>(&image, 1, 1, 1, 0, 0); });
  // Unlike the numbering, the filter does not report failure here: it returns an empty image and
  // not null.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->getLength(), 0);
}

}  // namespace
