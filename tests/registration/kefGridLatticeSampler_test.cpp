// The grid sampled over a whole image lattice in three passes must give the
// points of the grid's own 64-tap sum, inside and beyond the lattice (where
// taps clamp to the border and fractions of negative coordinates are
// negative).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/kefGridTransformation.h"
#include "registration/kefGridLatticeSampler.h"

namespace {

struct LatticeCase {
  const char* name;
  int grid[3];
  float gridSpacing[3];
  float origin[3];
  int image[3];
  float imageSpacing[3];
};

// Within one float step of the grid's own point (the same products summed
// in another order).
bool closeFloats(float a, float b) { return a == b || std::nextafter(a, b) == b; }

}  // namespace

TEST(GridLatticeSampler, PointsOfTheGridsOwnSum) {
  const LatticeCase cases[] = {
      {"covering", {6, 5, 4}, {9.1f, 8.7f, 10.3f}, {-4.2f, -3.9f, -5.1f}, {23, 19, 17}, {1.5f, 1.5f, 1.5f}},
      {"beyond the lattice", {4, 4, 4}, {5.0f, 4.0f, 6.0f}, {7.5f, 3.25f, 2.0f}, {30, 21, 26}, {1.25f, 1.0f, 1.1f}},
      {"one slice", {5, 6, 4}, {7.0f, 6.0f, 5.0f}, {-3.0f, -2.0f, -4.0f}, {17, 20, 1}, {1.0f, 1.0f, 1.0f}},
  };
  for (const LatticeCase& c : cases) {
    kefGridTransformation grid("g");
    grid.initializeGrid(c.grid, c.gridSpacing, c.origin, 1);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-6.0f, 6.0f);
    float* d = grid.getData();
    for (int64_t i = 0; i < grid.getNumberOfDOF(); i++) d[i] = u(rng);

    kefGridLatticeSampler sampler;
    EXPECT_FALSE(sampler.fits(grid, c.image, c.imageSpacing)) << c.name;
    sampler.prepare(grid, c.image, c.imageSpacing);
    ASSERT_TRUE(sampler.fits(grid, c.image, c.imageSpacing)) << c.name;
    std::vector<float> points(3 * static_cast<size_t>(c.image[0]) * c.image[1] * c.image[2]);
    sampler.mapAll(grid.getData(), points.data());

    size_t differing = 0, at = 0;
    for (int k = 0; k < c.image[2]; k++)
      for (int j = 0; j < c.image[1]; j++)
        for (int i = 0; i < c.image[0]; i++, at += 3) {
          const float in[3] = {static_cast<float>(i) * c.imageSpacing[0], static_cast<float>(j) * c.imageSpacing[1],
                               static_cast<float>(k) * c.imageSpacing[2]};
          float out[3];
          grid.transformPoint(in, out);
          for (int a = 0; a < 3; a++) {
            ASSERT_TRUE(closeFloats(points[at + a], out[a]))
                << c.name << " voxel " << i << "," << j << "," << k << " axis " << a << ": " << points[at + a]
                << " vs " << out[a];
            differing += points[at + a] != out[a];
          }
        }
    // A last-bit difference needs a double sum within rounding of a float
    // midpoint: next to never.
    EXPECT_LE(differing, points.size() / 1000) << c.name;
  }
}

TEST(GridLatticeSampler, FitsOnlyTheLatticeAndImageItWasPreparedFor) {
  const int dims[3] = {5, 5, 5}, image[3] = {12, 10, 8}, otherImage[3] = {12, 10, 9};
  const float spacing[3] = {4, 4, 4}, origin[3] = {-1, -1, -1}, voxel[3] = {1, 1, 1}, otherVoxel[3] = {1, 1.5f, 1};
  kefGridTransformation grid("g");
  grid.initializeGrid(dims, spacing, origin, 1);
  kefGridLatticeSampler sampler;
  sampler.prepare(grid, image, voxel);
  EXPECT_TRUE(sampler.fits(grid, image, voxel));
  EXPECT_FALSE(sampler.fits(grid, otherImage, voxel));
  EXPECT_FALSE(sampler.fits(grid, image, otherVoxel));
  const float moved[3] = {-1, -1.5f, -1};
  grid.initializeGrid(dims, spacing, moved, 1);
  EXPECT_FALSE(sampler.fits(grid, image, voxel));
  kefGridTransformation empty("e");
  EXPECT_FALSE(sampler.fits(empty, image, voxel));
}
