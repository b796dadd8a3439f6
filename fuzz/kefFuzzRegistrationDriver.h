// Fuzz driver of the registration exports (runLinearRegistrationWASM, and
// runNonLinearRegistrationWASM when bit 6 of the first byte is set). A
// 6-byte head (the debug flag and the choice, the reference and target
// bytes as little-endian 16-bit counts, the initial block's bytes, 0 for
// none), the three blocks, then the JSON text as the rest.
#ifndef KEF_FUZZ_REGISTRATION_DRIVER_H
#define KEF_FUZZ_REGISTRATION_DRIVER_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "fuzz/kefFuzzImageExportsDriver.h"
#include "interface/kefRegistrationKeys.h"

namespace kefFuzz {

inline std::string registrationInput(const std::string& reference, const std::string& target,
                                     const std::string& initial, const std::string& json, int debug) {
  std::string head(6, '\0');
  head[0] = static_cast<char>(debug);
  head[1] = static_cast<char>(reference.size() & 0xff);
  head[2] = static_cast<char>(reference.size() >> 8);
  head[3] = static_cast<char>(target.size() & 0xff);
  head[4] = static_cast<char>(target.size() >> 8);
  head[5] = static_cast<char>(std::min<size_t>(initial.size(), 255));
  return head + reference + target + initial.substr(0, 255) + json;
}

// Work of one registration: every evaluation reslices the finest level
// grid at most, and a level runs at most about iterations x (2 x 12 + 30)
// evaluations per step. Settings whose work is legitimately large (a grid
// of millions of voxels, hundreds of iterations on it, kernels of
// thousands of taps) are not faults, but not for a bounded run either.
inline bool registrationWorkBounded(const unsigned char* image, size_t imageBytes, const char* json) {
  if (imageBytes < 56) return true;
  kefJSONParameterList plist("work_check");
  if (!plist.parseJSONString(json)) return true;
  kefRegistrationParameters raw;
  kefRegistrationKeys::read(plist, raw);
  const kefRegistrationParameters p = raw.clamped();
  float smallest = kefBlock::readFloat(image, 36);
  for (int i = 1; i < 3; i++) smallest = std::fmin(smallest, kefBlock::readFloat(image, 36 + 4 * i));
  if (!(smallest > 0.0f) || !std::isfinite(smallest)) return true;  // refused before any work
  const float voxel = smallest * p.resolution;
  const float s[3] = {voxel, voxel, voxel};
  const double finest = gridVoxels(image, s);
  if (!std::isfinite(finest)) return true;
  const double calls = static_cast<double>(p.levels) * p.steps * p.iterations * 54.0;
  if (finest * calls > 4e7 || finest > (1 << 16)) return false;
  double coarsest = p.resolution;
  for (int l = 1; l < p.levels; l++) coarsest *= p.resolutionrate;
  // Smoothing sigma in input voxels along the finest axis, times the
  // kernel's radius factor.
  if (0.4247 * p.smoothing * coarsest * 1.5 > 48) return false;
  return true;
}

// Work of one grid registration: a gradient reslices the region of every
// control point six times, about 400 passes over the level grid with a
// window of 2, and every refit or initial fit runs the field fitter on the
// grid sampled at a third of its spacing (a plane image's one slice
// included: the seed of a combo start on one took 22 s under the
// sanitizers). Small level grids, few control points, small fitted fields.
inline bool gridRegistrationWorkBounded(const unsigned char* image, size_t imageBytes, const char* json,
                                        bool comboStart) {
  if (imageBytes < 56) return true;
  kefJSONParameterList plist("work_check");
  if (!plist.parseJSONString(json)) return true;
  kefRegistrationParameters raw;
  kefRegistrationKeys::read(plist, raw);
  const kefRegistrationParameters p = raw.clamped();
  float smallest = kefBlock::readFloat(image, 36);
  for (int i = 1; i < 3; i++) smallest = std::fmin(smallest, kefBlock::readFloat(image, 36 + 4 * i));
  if (!(smallest > 0.0f) || !std::isfinite(smallest)) return true;
  const float voxel = smallest * p.resolution;
  const float s[3] = {voxel, voxel, voxel};
  const double finest = gridVoxels(image, s);
  if (!std::isfinite(finest) || finest > 4096) return false;
  if (static_cast<double>(p.levels) * p.steps * p.iterations * 500.0 * finest > 4e7) return false;
  if (0.4247 * p.smoothing * p.resolution * 8.0 * 1.5 > 48) return false;
  float cps = plist.getFloatValue("cps", 20.0f, 0);
  if (!(cps >= 0.1f)) cps = 0.1f;
  double points = 1.0, field = 1.0;
  for (int a = 0; a < 3; a++) {
    // The level-1 lattice as the registration builds it, and the field a
    // refit or an initial fit samples it with (a third of its spacing over
    // the level extent plus a voxel; along the one slice of a plane image
    // some 25 samples).
    const double span = (kefBlock::readInt(image, 16 + 4 * a) - 1.0) * kefBlock::readFloat(image, 36 + 4 * a);
    const double extent = span + 1.0;
    const double count = std::fmax(4.0, std::floor(extent / cps + 0.5));
    points *= count;
    field *= (span + 2.0 * voxel) / (extent / (count - 1.05) / 3.0);
  }
  // Fits: one per refit (no append mode) and one of an initial combo.
  const int fits = (plist.getBooleanValue("appendmode", 1) ? 0 : p.levels - 1) + (comboStart ? 1 : 0);
  return std::isfinite(points) && points <= 512 && std::isfinite(field) && field * fits <= 1000;
}

inline Outcome registration(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 6) return out;
  const int debug = bytes[0] == 0xff ? -1 : bytes[0] % 3;
  size_t rest = size - 6;
  const size_t refBytes = std::min<size_t>(bytes[1] | bytes[2] << 8, rest);
  rest -= refBytes;
  const size_t tgtBytes = std::min<size_t>(bytes[3] | bytes[4] << 8, rest);
  rest -= tgtBytes;
  const size_t initBytes = std::min<size_t>(bytes[5], rest);
  rest -= initBytes;
  const uint8_t* at = bytes + 6;
  const Balance before;
  try {
    if (uses_gpl() != 1) out.fail("uses_gpl does not return 1");
    HostBlock reference(at, refBytes);
    HostBlock target(at + refBytes, tgtBytes);
    HostBlock initial(at + refBytes + tgtBytes, initBytes);
    std::unique_ptr<char[]> json = cString(at + refBytes + tgtBytes + initBytes, rest);
    if (!registrationWorkBounded(reference.get(), refBytes, json.get()) ||
        !registrationWorkBounded(target.get(), tgtBytes, json.get()))
      return out;
    if (bytes[0] != 0xff && (bytes[0] & 0x40)) {
      const bool combo = initBytes >= 16 && kefBlock::readInt(initial.get(), 0) == kefBlock::COMBO_MAGIC;
      if (!gridRegistrationWorkBounded(reference.get(), refBytes, json.get(), combo) ||
          !gridRegistrationWorkBounded(target.get(), tgtBytes, json.get(), combo))
        return out;
      unsigned char* result = runNonLinearRegistrationWASM(refBytes ? reference.get() : nullptr,
                                                           tgtBytes ? target.get() : nullptr,
                                                           initBytes ? initial.get() : nullptr, json.get(), debug);
      if (result != nullptr) {
        const int64_t registered = kefMemoryManagement::registeredSize(result);
        if (kefBlock::readInt(result, 0) != kefBlock::COMBO_MAGIC || kefBlock::readInt(result, 4) != 16)
          out.fail("grid registration result is not a combo block");
        else if (registered != 16 + static_cast<int64_t>(kefBlock::readInt(result, 12)) + 4)
          out.fail("grid registration result size disagrees with its header");
        else
          touch(result, registered);
        jsdel_array(result);
      }
    } else {
      unsigned char* result = runLinearRegistrationWASM(refBytes ? reference.get() : nullptr,
                                                        tgtBytes ? target.get() : nullptr,
                                                        initBytes ? initial.get() : nullptr, json.get(), debug);
      if (result != nullptr) {
        const int rows = kefBlock::readInt(result, 16), cols = kefBlock::readInt(result, 20);
        const int64_t registered = kefMemoryManagement::registeredSize(result);
        if (kefBlock::readInt(result, 0) != kefBlock::MATRIX_MAGIC || kefBlock::readInt(result, 4) != 16)
          out.fail("registration result is not a float matrix block");
        else if (!((rows == 4 && cols == 4) || (rows == 29 && cols == 1)))
          out.fail("registration result is neither 4 x 4 nor 29 x 1");
        else if (registered != 24 + 4 * static_cast<int64_t>(rows) * cols)
          out.fail("registration result size disagrees with its header");
        else
          touch(result, registered);
        jsdel_array(result);
      }
    }
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "registration export");
  return out;
}

}  // namespace kefFuzz

#endif
