// Cropping, flipping and blanking against numpy (np.pad with slicing steps,
// np.flip, a box mask), bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"
#include "imaging/kefNumpyJobs.h"

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::randomValues;
using KA = kefImageAlgorithms;

namespace {

// The reference operations on a (C, T, Z, Y, X) array. Crop: the box
// clamped as the operation clamps it, zero padding as far as it reaches
// past the image, then a slice with steps.
const char* kPrelude = R"(
def crop(a, box, st):
    C, T, Z, Y, X = a.shape
    lo = [max(box[0], -100), max(box[2], -100), max(box[4], -100), max(box[6], 0)]
    hi = [min(box[1], X + 100), min(box[3], Y + 100), min(box[5], Z + 100), min(box[7], T)]
    before = [max(0, -v) for v in lo]
    after = [max(0, h - (n - 1)) for h, n in zip(hi, (X, Y, Z, T))]
    p = np.pad(a, [(0, 0)] + [(before[k], after[k]) for k in (3, 2, 1, 0)])
    return p[(slice(None),) + tuple(slice(lo[k] + before[k], hi[k] + before[k] + 1, st[k]) for k in (3, 2, 1, 0))]

def flip(a, flags):
    axes = tuple(ax for ax, on in zip((4, 3, 2), flags) if on)
    return np.flip(a, axis=axes) if axes else a

def blank(a, box):
    m = np.zeros(a.shape[2:], dtype=bool)
    m[max(box[4], 0):box[5] + 1, max(box[2], 0):box[3] + 1, max(box[0], 0):box[1] + 1] = True
    return np.where(m, a, np.zeros_like(a))
)";

// Formats integers as a Python list, such as "[1, 0, 1]", for pasting into a reference expression.
std::string list(const int* v, int n) {
  std::string s = "[";
  for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// Unsigned types start at 1, since they cannot hold negative numbers; for them a start above 0
// also tells copied voxels from padded or blanked ones. The upper end of 100 fits the 8-bit types
// too.
std::vector<double> valuesFor(int code, size_t n, unsigned seed) {
  const bool fractional = code == kefDataTypes::FLOAT || code == kefDataTypes::DOUBLE;
  const bool unsignedType =
      code == kefDataTypes::UINT || code == kefDataTypes::USHORT || code == kefDataTypes::UCHAR;
  return randomValues(n, unsignedType ? 1 : -100, 100, !fractional, seed);
}


}  // namespace

// Every voxel type, an image of 3 frames and 2 components: every volume is
// edited alike, the result keeps the type, and no value is converted.
TEST(CropFlipBlank, EveryVoxelTypeAgainstNumpy) {
  QV_REQUIRE_PYTHON();
  struct CropCase {
    // Pairs of first and last index in the order x, y, z, frame; both ends belong to the box.
    std::array<int, 8> box;
    std::array<int, 4> steps;
  };
  // The first row along x: from -3 to 8 by 2 gives -3, -1, 1, 3, 5, 7, so six columns, of which 1,
  // 3 and 5 lie in the image of width 7 and the others are zero. The reference pads 3 columns
  // before and 2 after, then takes every second of the 12.
  const std::vector<CropCase> crops = {
      {{-3, 8, 1, 4, -1, 5, 0, 2}, {2, 1, 3, 1}},  // padding on both sides, steps
      {{1, 5, 0, 5, 0, 4, 1, 3}, {1, 2, 1, 2}},    // frames 1 and 3 (3 is past the last)
      {{0, 6, 0, 5, 0, 4, 0, 2}, {1, 1, 1, 1}},    // the whole image
  };
  // Flags for x, y and z; the last row flips nothing and must give a plain copy.
  const std::vector<std::array<int, 3>> flips = {{1, 0, 1}, {0, 1, 0}, {1, 1, 1}, {0, 0, 0}};
  // The second box reaches past the image on every side and leaves a copy. The third starts at x 3
  // and ends at 2, so nothing lies inside and the result is all zero.
  const std::vector<std::array<int, 6>> blanks = {{1, 4, -2, 3, 2, 9}, {-5, 50, -5, 50, -5, 50}, {3, 2, 0, 5, 0, 4}};
  const Dims dims = {7, 6, 5, 3, 2};

  // One run of numpy for every type; each check compares a result with its
  // job once the batch ran.
  kefNumpyJobs::Batch numpy(kPrelude);
  // Entry k belongs to the k-th job added to the batch, so the two must grow together.
  std::vector<std::function<void(const kefNumpyJobs::Result&)>> checks;
  for (int code : kefDataTypes::allCodes) {
    // Turns the run-time type code into a compile-time type: the generic lambda is instantiated
    // per voxel type and reads that type from the tag.
    kefDataTypes::dispatch(code, 0, [&](auto tag) -> int {
      using T = typename decltype(tag)::type;
      // 7 * 6 * 5 voxels in 3 * 2 volumes. The type code doubles as the seed, so the types do not
      // share one random sequence.
      std::shared_ptr<kefSimpleImage<T>> image = makeImage<T>(dims, valuesFor(code, 7 * 6 * 5 * 6, code));
      // A byte snapshot, compared after the last operation to show that the input was left alone.
      const std::vector<unsigned char> before(
          reinterpret_cast<unsigned char*>(image->getData()),
          reinterpret_cast<unsigned char*>(image->getData() + image->getLength()));
      // Queues a job and its check in one step, which keeps both lists aligned. The check runs
      // after the locals here are gone, so it captures by value. The result is held by a shared
      // pointer because std::function needs a copyable callable, which a captured unique_ptr would
      // prevent. `name` points to a string literal and stays valid.
      auto expect = [&](std::shared_ptr<kefSimpleImage<T>> mine, const std::string& expression, const char* name) {
        numpy.add(*image, expression, code);
        checks.push_back([mine, expression, name, code](const kefNumpyJobs::Result& expected) {
          SCOPED_TRACE(std::string(kefNumpyJobs::dtypeOf(code)) + ": " + expression);
          EXPECT_TRUE(kefNumpyJobs::sameImage(*mine, expected));
          EXPECT_EQ(mine->getDataType(), code);
          EXPECT_EQ(mine->ownsData(), 1);
          EXPECT_EQ(mine->getName(), name);
        });
      };
      for (const CropCase& c : crops) {
        // The crop writes the steps it used back into this array, so it gets a copy; the
        // expression is built from the untouched table row.
        std::array<int, 4> steps = c.steps;
        expect(KA::cropImage(image.get(), c.box.data(), steps.data()),
               "crop(a, " + list(c.box.data(), 8) + ", " + list(c.steps.data(), 4) + ")", "crop_result");
      }
      for (const auto& f : flips)
        expect(KA::flipImage(image.get(), f.data()), "flip(a, " + list(f.data(), 3) + ")", "flip_result");
      for (const auto& b : blanks) {
        // Blanking likewise clamps its box in place.
        std::array<int, 6> box = b;
        expect(KA::blankImage(image.get(), box.data()), "blank(a, " + list(b.data(), 6) + ")", "blank_result");
      }
      EXPECT_EQ(0, std::memcmp(before.data(), image->getData(), before.size()))
          << "input changed: " << kefNumpyJobs::dtypeOf(code);
      return 0;
    });
  }
  const auto expected = numpy.run();
  // A mismatch stops the test here, before the loop indexes `expected`.
  ASSERT_EQ(expected.size(), checks.size());
  for (size_t k = 0; k < checks.size(); k++) checks[k](expected[k]);
}

namespace {

// One crop whose geometry can be worked out by hand: `dims` and `clamped` are checked without
// numpy, and just the voxels need the expression, in which `a` is the input with axes component,
// frame, z, y, x.
struct CropEdge {
  const char* name;
  Dims image;
  std::array<int, 8> box;
  std::array<int, 4> steps;
  Dims dims;                      // of the result
  std::array<int, 4> clamped;     // steps written back
  const char* numpy;              // reference expression; null: the result has no voxels
};

// Spatial ranges are limited to -100 up to the extent plus 100, frames to 0 up to the frame count.
// So -200 to 500 on width 64 becomes -100 to 164, 265 columns, and frames 0 to 100 of a single
// frame become 0 to 1. The expected extents follow (end - start) / step + 1 in integer division,
// with negatives as 0: 10 to 8 by 3 gives 0 + 1 = 1, while 5 to 4 by 1 gives 0. Steps stay between
// 1 and the image's extent.
const CropEdge kCropEdges[] = {
    {"box_0_to_100_of_64x64x30_gives_101_cubed_and_a_zero_frame", {64, 64, 30, 1, 1},
     {0, 100, 0, 100, 0, 100, 0, 100}, {1, 1, 1, 1}, {101, 101, 101, 2, 1}, {1, 1, 1, 1},
     "crop(a, [0, 100, 0, 100, 0, 100, 0, 100], [1, 1, 1, 1])"},
    {"start_minus_5_pads_five_columns", {8, 3, 2, 1, 1}, {-5, 7, 0, 2, 0, 1, 0, 0}, {1, 1, 1, 1},
     {13, 3, 2, 1, 1}, {1, 1, 1, 1}, "np.pad(a, ((0, 0), (0, 0), (0, 0), (0, 0), (5, 0)))"},
    {"step_2_over_0_to_9_takes_even_columns", {10, 2, 2, 1, 1}, {0, 9, 0, 1, 0, 1, 0, 0}, {2, 1, 1, 1},
     {5, 2, 2, 1, 1}, {2, 1, 1, 1}, "a[..., 0:10:2]"},
    {"steps_0_and_negative_act_as_1", {4, 3, 2, 1, 1}, {0, 3, 0, 2, 0, 1, 0, 0}, {0, -3, 1, 1},
     {4, 3, 2, 1, 1}, {1, 1, 1, 1}, "a"},
    {"step_above_the_extent_acts_as_the_extent", {10, 3, 2, 1, 1}, {0, 9, 0, 2, 0, 1, 0, 0}, {50, 1, 7, 1},
     {1, 3, 1, 1, 1}, {10, 1, 2, 1}, "a[:, :, 0:1, :, 0:1]"},
    {"minus_200_to_500_on_width_64_becomes_minus_100_to_164", {64, 1, 1, 1, 1}, {-200, 500, 0, 0, 0, 0, 0, 0},
     {1, 1, 1, 1}, {265, 1, 1, 1, 1}, {1, 1, 1, 1}, "np.pad(a, ((0, 0),) * 4 + ((100, 101),))"},
    {"range_past_the_image_within_the_padding_is_all_zero", {64, 1, 1, 1, 1}, {100, 150, 0, 0, 0, 0, 0, 0},
     {1, 1, 1, 1}, {51, 1, 1, 1, 1}, {1, 1, 1, 1}, "np.zeros((1, 1, 1, 1, 51))"},
    {"start_two_past_end_within_one_step_keeps_the_start", {12, 1, 1, 1, 1}, {10, 8, 0, 0, 0, 0, 0, 0},
     {3, 1, 1, 1}, {1, 1, 1, 1, 1}, {3, 1, 1, 1}, "a[..., 10:11]"},
    {"start_one_past_end_gives_an_empty_axis", {6, 2, 2, 1, 1}, {5, 4, 0, 1, 0, 1, 0, 0}, {1, 1, 1, 1},
     {0, 2, 2, 1, 1}, {1, 1, 1, 1}, nullptr},
    {"negative_extent_counts_as_0", {3, 2, 2, 1, 1}, {0, 2, 0, 1, 0, 1, 5, 100}, {1, 1, 1, 1},
     {3, 2, 2, 0, 1}, {1, 1, 1, 1}, nullptr},
    {"box_far_below_the_padding_counts_as_0", {3, 2, 2, 1, 1}, {0, 2, -2000000000, -150, 0, 1, 0, 0},
     {1, 1, 1, 1}, {3, 0, 2, 1, 1}, {1, 1, 1, 1}, nullptr},
    {"axis_of_extent_0_keeps_step_1", {3, 2, 2, 0, 1}, {0, 2, 0, 1, 0, 1, 0, 100}, {1, 1, 1, 9},
     {3, 2, 2, 1, 1}, {1, 1, 1, 1}, "np.zeros((1, 1, 2, 2, 3))"},
    {"frames_and_components_with_a_frame_step", {4, 3, 2, 5, 2}, {1, 2, 0, 2, 0, 1, 1, 4}, {1, 2, 1, 2},
     {2, 2, 2, 2, 2}, {1, 2, 1, 2}, "a[:, 1:5:2, :, 0:3:2, 1:3]"},
};

}  // namespace

// One table, one run of numpy for the rows whose result has voxels.
TEST(Crop, ExtentsStepsAndPadding) {
  QV_REQUIRE_PYTHON();
  kefNumpyJobs::Batch numpy(kPrelude);
  // `results`, `compared` and the numpy jobs share one index; rows without voxels enter none of
  // them.
  std::vector<std::unique_ptr<kefSimpleImage<unsigned char>>> results;
  std::vector<const CropEdge*> compared;
  for (const CropEdge& c : kCropEdges) {
    SCOPED_TRACE(c.name);
    // The 122,880 values are enough for the largest image in the table, 64 x 64 x 30.
    auto image = makeImage<unsigned char>(c.image, valuesFor(kefDataTypes::UCHAR, 64 * 64 * 30, 3),
                                          {0.5f, 1.5f, 2.0f, 3.0f, 4.0f});
    std::array<int, 4> steps = c.steps;
    const std::array<int, 8> box = c.box;
    auto out = KA::cropImage(image.get(), box.data(), steps.data());
    ASSERT_TRUE(out);
    EXPECT_EQ(steps, c.clamped);
    EXPECT_EQ(box, c.box) << "the box is left as passed";
    const float unit[5] = {0.5f, 1.5f, 2.0f, 3.0f, 4.0f};
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(out->getDimensions()[i], c.dims[i]) << "axis " << i;
      // The spacing grows by the step that was used and not by the one asked for: 50 on width 10
      // acts as 10, so 0.5 becomes 5. Components have no step and keep theirs.
      EXPECT_EQ(out->getSpacing()[i], unit[i] * (i < 4 ? c.clamped[i] : 1)) << "axis " << i;
    }
    if (c.numpy == nullptr) {
      EXPECT_EQ(out->getLength(), 0);
      continue;
    }
    numpy.add(*image, c.numpy, kefDataTypes::UCHAR);
    // Moved last, because the checks above still read `out`.
    results.push_back(std::move(out));
    compared.push_back(&c);
  }
  const auto expected = numpy.run();
  for (size_t k = 0; k < results.size(); k++)
    EXPECT_TRUE(kefNumpyJobs::sameImage(*results[k], expected[k])) << compared[k]->name;
}

TEST(CropFlipBlank, CopiesBitsNotValues) {
  // NaN payloads and negative zero survive all three operations.
  uint32_t nanBits = 0x7fc01234u;
  float nan;
  // Copying the bytes keeps this exact payload; an assignment would convert the integer to a
  // number.
  std::memcpy(&nan, &nanBits, 4);
  auto image = makeImage<float>({3, 1, 1, 1, 1}, {0, 0, 0});
  image->getData()[0] = nan;
  // -0.0f compares equal to 0.0f and a NaN equals nothing, so comparing values would miss a lost
  // sign and reject a correct NaN. The check below therefore compares memory.
  image->getData()[1] = -0.0f;
  // The smallest denormal would turn to 0 in arithmetic that flushes denormals, so it shows
  // whether voxels are merely copied.
  image->getData()[2] = std::numeric_limits<float>::denorm_min();
  const int box[8] = {0, 2, 0, 0, 0, 0, 0, 0};
  int steps[4] = {1, 1, 1, 1};
  int blankBox[6] = {0, 2, 0, 0, 0, 0};
  const int none[3] = {0, 0, 0};
  // The boxes cover the whole row and no axis is flipped, so each of the three results must be a
  // plain copy of 3 floats, 12 bytes.
  for (const auto& out : {KA::cropImage(image.get(), box, steps), KA::flipImage(image.get(), none),
                          KA::blankImage(image.get(), blankBox)})
    EXPECT_EQ(0, std::memcmp(out->getData(), image->getData(), 12)) << out->getName();
}

TEST(Flip, TwiceGivesTheInputAndAnAxisOfOneIsUnchanged) {
  // 5 * 4 * 1 * 2 * 3 = 120 shorts, hence the 240 bytes compared below.
  auto image = makeImage<short>({5, 4, 1, 2, 3}, randomValues(120, -300, 300, true));
  // A flip is its own inverse for whatever axes are set, so no reference is needed.
  for (const std::array<int, 3>& f : std::vector<std::array<int, 3>>{{1, 0, 0}, {0, 1, 1}, {1, 1, 1}}) {
    auto once = KA::flipImage(image.get(), f.data());
    auto twice = KA::flipImage(once.get(), f.data());
    EXPECT_EQ(0, std::memcmp(twice->getData(), image->getData(), 240)) << f[0] << f[1] << f[2];
  }
  const int zOnly[3] = {0, 0, 1};  // z has extent 1
  auto same = KA::flipImage(image.get(), zOnly);
  EXPECT_EQ(0, std::memcmp(same->getData(), image->getData(), 240));
}

TEST(Blank, BoxIsClampedAndWrittenBack) {
  struct Case {
    // Starts are raised to 0 and ends lowered to the last index, but a start beyond the image
    // stays: {9, 20} on width 5 becomes {9, 4}. A pair with its start above its end selects
    // nothing and is not swapped.
    std::array<int, 6> box, clamped;
    bool copy;  // the result equals the input
    bool zero;  // the result is all zero
  };
  const Case cases[] = {
      {{-4, 99, -1, 3, -7, 7}, {0, 4, 0, 3, 0, 2}, true, false},
      {{0, 4, 0, 3, 0, 2}, {0, 4, 0, 3, 0, 2}, true, false},
      {{3, 1, 0, 3, 0, 2}, {3, 1, 0, 3, 0, 2}, false, true},  // start above end
      {{9, 20, 0, 3, 0, 2}, {9, 4, 0, 3, 0, 2}, false, true},  // start is not limited from above
  };
  // Values start at 1, so a zero in a result comes from blanking and not from the input.
  auto image = makeImage<int>({5, 4, 3, 2, 1}, randomValues(120, 1, 1000, true));
  for (const Case& c : cases) {
    std::array<int, 6> box = c.box;
    auto out = KA::blankImage(image.get(), box.data());
    EXPECT_EQ(box, c.clamped);
    for (int i = 0; i < 5; i++) EXPECT_EQ(out->getDimensions()[i], image->getDimensions()[i]);
    // One differing voxel clears `copy` and one nonzero voxel clears `zero`; a partly blanked
    // image would leave both false.
    bool copy = true, zero = true;
    for (int64_t i = 0; i < 120; i++) {
      copy = copy && out->getData()[i] == image->getData()[i];
      zero = zero && out->getData()[i] == 0;
    }
    EXPECT_EQ(copy, c.copy);
    EXPECT_EQ(zero, c.zero);
  }
}

TEST(CropFlipBlank, ImageWithoutVoxels) {
  // One axis of extent 0 empties the image while the other extents stay positive.
  auto image = makeImage<double>({4, 0, 3, 2, 1}, {});
  const int box[8] = {0, 3, 0, 100, 0, 2, 0, 1};
  int steps[4] = {1, 1, 1, 1};
  auto cropped = KA::cropImage(image.get(), box, steps);
  // y runs 0 .. 100 past an empty axis: zero padding only.
  EXPECT_EQ(cropped->getDimensions()[1], 101);
  // The result has 4 * 101 * 3 * 2 = 2424 voxels although the input has none to copy from.
  for (int64_t i = 0; i < cropped->getLength(); i++) ASSERT_EQ(cropped->getData()[i], 0.0);
  const int flags[3] = {1, 1, 1};
  int blankBox[6] = {0, 3, 0, 3, 0, 2};
  EXPECT_EQ(KA::flipImage(image.get(), flags)->getLength(), 0);
  EXPECT_EQ(KA::blankImage(image.get(), blankBox)->getLength(), 0);
  // The y end is lowered to the extent minus one, which is -1 on the empty axis, so the box holds
  // nothing there.
  EXPECT_EQ(blankBox[3], -1);
}
