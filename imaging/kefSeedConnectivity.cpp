// The foreground region connected to a seed voxel, grown with an explicit
// stack. While it grows, an output voxel is 0 (not reached), 1 (in the
// region) or 2 (reached, background), so no voxel is examined twice.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "imaging/kefSimpleImageSegmentationAlgorithms.h"

namespace {

// One move to a neighbour, held both as coordinates and as delta, the same move in the flat array.
// In an image 4 wide and 3 high, (-1, 1, 0) has delta -1 + 4 * 1 = 3.
struct SeedStep {
  int dx, dy, dz;
  int64_t delta;
};

// The coordinates travel with the index because the index alone hides row ends: with X = 4, index
// 3 plus 1 is 4, which is the start of the next row and no neighbour.
struct SeedEntry {
  int x, y, z;
  int64_t index;
};

}  // namespace

std::unique_ptr<kefSimpleImage<unsigned char>> kefSimpleImageSegmentationAlgorithms::seedConnectivityAlgorithm(
    const kefSimpleImage<unsigned char>* input, const int* seed, int oneConnected) {
  const int* d = input->getDimensions();
  const int64_t V = input->getVolumeSize();
  if (V > 0 && (input->getData() == nullptr || input->getLength() < V)) {
    std::cerr << "Cannot grow a region: the image holds no first volume" << std::endl;
    return nullptr;
  }
  auto result = std::make_unique<kefSimpleImage<unsigned char>>("simpleimage");
  const int dims[5] = {d[0], d[1], d[2], 1, 1};
  result->allocate(dims, input->getSpacing());
  unsigned char* out = result->getData();
  std::fill_n(out, result->getLength(), static_cast<unsigned char>(0));

  const int X = d[0], Y = d[1], Z = d[2];
  if (seed[0] < 0 || seed[0] >= X || seed[1] < 0 || seed[1] >= Y || seed[2] < 0 || seed[2] >= Z) {
    std::cerr << "Seed (" << seed[0] << ", " << seed[1] << ", " << seed[2] << ") lies outside the image of "
              << X << "*" << Y << "*" << Z << " voxels" << std::endl;
    return result;
  }

  std::vector<SeedStep> steps;
  // A single slice has no neighbours along z, so 8 steps remain instead of 26, or 4 instead of 6
  // with face neighbours only.
  const int zReach = Z == 1 ? 0 : 1;
  for (int dz = -zReach; dz <= zReach; dz++)
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        const int away = std::abs(dx) + std::abs(dy) + std::abs(dz);
        // The sum is 1 for a face neighbour, 2 for an edge and 3 for a corner; 0 is the voxel
        // itself.
        if (away == 0 || (oneConnected >= 1 && away != 1)) continue;
        steps.push_back({dx, dy, dz, dx + static_cast<int64_t>(X) * (dy + static_cast<int64_t>(Y) * dz)});
      }

  const unsigned char* in = input->getData();
  const int64_t s = seed[0] + static_cast<int64_t>(X) * (seed[1] + static_cast<int64_t>(Y) * seed[2]);
  if (in[s] == 0) return result;
  std::vector<SeedEntry> stack;
  // Voxels are marked when pushed, not when popped, so each enters the stack at most once even if
  // several neighbours reach it.
  out[s] = 1;
  stack.push_back({seed[0], seed[1], seed[2], s});
  while (!stack.empty()) {
    const SeedEntry e = stack.back();
    stack.pop_back();
    for (const SeedStep& step : steps) {
      const int nx = e.x + step.dx, ny = e.y + step.dy, nz = e.z + step.dz;
      // This must come before n is used, since outside the image n may name an unrelated voxel or
      // none.
      if (nx < 0 || nx >= X || ny < 0 || ny >= Y || nz < 0 || nz >= Z) continue;
      const int64_t n = e.index + step.delta;
      if (out[n] != 0) continue;
      if (in[n] != 0) {
        out[n] = 1;
        stack.push_back({nx, ny, nz, n});
      } else {
        out[n] = 2;
      }
    }
  }
  // Turns the working mark 2 back into background, leaving a mask of 0 and 1.
  for (int64_t i = 0; i < V; i++)
    if (out[i] != 1) out[i] = 0;
  return result;
}
