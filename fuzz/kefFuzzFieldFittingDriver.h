// Fuzz driver of the two displacement-field fitting exports: a field block,
// a grid block and a JSON text. A 5-byte head (bit 0 of the first byte
// picks the export, bit 1 the debug flag; then the field's and the grid's
// lengths as little-endian 16-bit counts), the field, the grid (read by the
// first export only), then the JSON text as the rest.
#ifndef KEF_FUZZ_FIELD_FITTING_DRIVER_H
#define KEF_FUZZ_FIELD_FITTING_DRIVER_H

#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz/kefFuzzJSONDriver.h"

namespace kefFuzz {

inline std::string fieldFittingInput(int which, int debug, const std::string& field, const std::string& grid,
                                     const std::string& json) {
  std::string head(5, '\0');
  head[0] = static_cast<char>((which & 1) | (debug ? 2 : 0));
  head[1] = static_cast<char>(field.size() & 0xff);
  head[2] = static_cast<char>(field.size() >> 8);
  head[3] = static_cast<char>(grid.size() & 0xff);
  head[4] = static_cast<char>(grid.size() >> 8);
  return head + field + grid + json;
}

// Fits of thousands of control points over many levels, steps and
// iterations are legitimate but not something a bounded run can wait for:
// a gradient costs six region evaluations per control point, each region
// up to the whole level (8 times the field's voxels at resolution 0.5), 64
// taps per voxel, once per iteration of every step of every level. The
// bound keeps one input to about 10^8 taps.
inline bool fieldFittingBounded(int which, const uint8_t* field, size_t fieldSize, const uint8_t* grid,
                                size_t gridSize, const char* json) {
  kefJSONParameterList p("work_check");
  if (!p.parseJSONString(json)) return true;
  if (fieldSize < 56) return true;
  double voxels = 1;
  for (int a = 0; a < 3; a++) voxels *= std::max(0, kefBlock::readInt(field, 16 + 4 * a));
  double controlPoints = 1;
  if (which == 0) {
    if (gridSize < 56) return true;
    for (int a = 0; a < 3; a++) controlPoints *= std::max(0, kefBlock::readInt(grid, 20 + 4 * a));
  } else {
    const float s = p.getFloatValue("spacing", 10.0f);
    if (!(s > 0.0f)) return true;
    for (int a = 0; a < 3; a++) {
      const double extent = double(kefBlock::readInt(field, 16 + 4 * a)) * kefBlock::readFloat(field, 36 + 4 * a);
      controlPoints *= std::fabs(extent) / s + 1;
    }
  }
  const double levels = std::clamp(p.getIntValue("levels", 3), 1, 4);
  const double steps = std::clamp(p.getIntValue("steps", 1), 1, 4);
  const double iterations = std::clamp(p.getIntValue("iterations", 15), 1, 100);
  const double work = levels * steps * iterations * (controlPoints + 10) * 8 * voxels;
  return work == work && work <= 4e5;
}

inline Outcome fieldFitting(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 5) return out;
  const int which = bytes[0] & 1;
  const int debug = (bytes[0] >> 1) & 1;
  const size_t fieldSize = std::min<size_t>(size - 5, bytes[1] | (bytes[2] << 8));
  const size_t gridSize = std::min<size_t>(size - 5 - fieldSize, bytes[3] | (bytes[4] << 8));
  const uint8_t* field = bytes + 5;
  const uint8_t* grid = field + fieldSize;
  std::unique_ptr<char[]> json = cString(grid + gridSize, size - 5 - fieldSize - gridSize);
  if (!fieldFittingBounded(which, field, fieldSize, grid, gridSize, json.get())) return out;
  const Balance before;
  try {
    HostBlock fieldBlock(field, fieldSize);
    HostBlock gridBlock(grid, gridSize);
    unsigned char* result = which == 0
                                ? approximateDisplacementFieldWASM(fieldBlock.get(), gridBlock.get(), json.get(), debug)
                                : approximateDisplacementFieldWASM2(fieldBlock.get(), json.get(), debug);
    if (result != nullptr) {
      const int64_t registered = kefMemoryManagement::registeredSize(result);
      int64_t dims[3];
      for (int a = 0; a < 3; a++) dims[a] = kefBlock::readInt(result, 20 + 4 * a);
      const int64_t n = kefBlock::checkedProduct(dims, 3);
      if (kefBlock::readInt(result, 0) != kefBlock::GRID_MAGIC || kefBlock::readInt(result, 8) != 40)
        out.fail("field fitting: result is not a grid block");
      else if (n < 1 || registered != 56 + 12 * n || kefBlock::readInt(result, 12) != 12 * n)
        out.fail("field fitting: result block size disagrees with its header");
      else if (which == 0 && std::string(reinterpret_cast<const char*>(result) + 20, 12) !=
                                 std::string(reinterpret_cast<const char*>(grid) + 20, 12))
        out.fail("field fitting: the host grid's lattice changed");
      else
        touch(result, registered);
      jsdel_array(result);
    }
  } catch (...) {
    out.fail("exception through the C interface");
  }
  before.check(out, "field fitting");
  return out;
}

}  // namespace kefFuzz

#endif
