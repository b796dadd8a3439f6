// approximateDisplacementFieldWASM and approximateDisplacementFieldWASM2:
// a grid transformation fitted to a host's displacement field, either the
// host's own grid (its lattice and interpolation kept, its displacements the
// start) or a new cubic B-spline grid of a requested spacing centred on the
// field. The field is used as float whatever its voxel type; the result is
// always a grid block.
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "core/kefClassicNumbers.h"
#include "core/kefGridTransformation.h"
#include "interface/kefExportFrame.h"
#include "registration/kefApproximateDisplacementField.h"

namespace {

const char* kOpeningLine = "_____ Beginning approximateDisplacementFieldJSON";

// The field as float, or empty after one line: a block that is no image
// (the link says why), or an image the fitter cannot work on.
std::unique_ptr<kefSimpleImage<float>> linkField(unsigned char* block) {
  auto field = kefExportFrame::link<kefSimpleImage<float>>(block, "disp_field_json");
  if (!field) return nullptr;
  std::string why;
  if (!kefApproximateDisplacementField::isUsableField(field.get(), &why)) {
    kefExportFrame::fail(why);
    return nullptr;
  }
  return field;
}

// The fitting keys with their defaults; the fitter clamps them.
kefApproximateDisplacementFieldSettings readSettings(const kefJSONParameterList& plist) {
  kefApproximateDisplacementFieldSettings s;
  s.lambda = plist.getFloatValue("lambda", s.lambda);
  s.windowSize = plist.getFloatValue("windowsize", s.windowSize);
  s.resolution = plist.getFloatValue("resolution", s.resolution);
  s.resolutionRate = plist.getFloatValue("resolutionrate", s.resolutionRate);
  s.tolerance = plist.getFloatValue("tolerance", s.tolerance);
  s.levels = plist.getIntValue("levels", s.levels);
  s.steps = plist.getIntValue("steps", s.steps);
  s.stepSize = plist.getFloatValue("stepsize", s.stepSize);
  s.iterations = plist.getIntValue("iterations", s.iterations);
  s.inverse = plist.getBooleanValue("inverse", 0);
  return s;
}

unsigned char* fitAndSerialize(kefSimpleImage<float>* field, kefGridTransformation* grid,
                               kefJSONParameterList* plist) {
  kefApproximateDisplacementField fitter("approx");
  fitter.run(field, grid, readSettings(*plist));
  return kefExportFrame::serializeResult(grid);
}

// The text is parsed here rather than by the frame: this export prints no
// parameter listing, only its opening line.
unsigned char* approximateDisplacementFieldTemplate(unsigned char* fieldBlock, unsigned char* gridBlock,
                                                    const char* json, int debug) {
  auto plist = kefExportFrame::parse(json);
  if (!plist) return nullptr;
  auto field = linkField(fieldBlock);
  if (!field) return nullptr;
  kefGridTransformation grid("initial_grid_json");
  if (!grid.deSerialize(gridBlock)) return nullptr;
  return fitAndSerialize(field.get(), &grid, plist.get());
}

// A grid block states its data size in a signed 32-bit count: no more
// control points than that can describe.
constexpr double kMostControlPoints = (2147483647.0 - 56.0) / 12.0;

unsigned char* approximateDisplacementFieldTemplate2(unsigned char* fieldBlock, kefJSONParameterList* plist,
                                                     int debug) {
  auto field = linkField(fieldBlock);
  if (!field) return nullptr;
  const float s = plist->getFloatValue("spacing", 10.0f, 0);
  if (!(std::isfinite(s) && s > 0.0f)) {
    std::ostringstream why = kefClassicNumbers::classicStream();
    why << "\"spacing\" must be a positive number of millimetres, not " << s;
    return kefExportFrame::fail(why.str());
  }
  const int* d = field->getDimensions();
  const float* sp = field->getSpacing();
  int counts[3];
  float origin[3];
  double total = 1.0;
  bool tooMany = false;
  for (int a = 0; a < 3 && !tooMany; a++) {
    const float extent = static_cast<float>(d[a]) * sp[a];
    const float steps = extent / s;
    // Checked before the conversion, which is undefined beyond int.
    tooMany = !(steps < kMostControlPoints);
    if (tooMany) break;
    counts[a] = static_cast<int>(steps) + 1;
    total *= counts[a];
    tooMany = total > kMostControlPoints;
    origin[a] = (static_cast<float>(counts[a]) * s - extent) * -0.5f;
  }
  if (tooMany) {
    std::ostringstream why = kefClassicNumbers::classicStream();
    why << "\"spacing\" " << s << " asks for more control points than a grid block can hold";
    return kefExportFrame::fail(why.str());
  }
  if (debug) {
    std::cout << "\t input spacing of grid=" << s << std::endl;
    std::cout << "\t initialized grid: dim=" << counts[0] << "," << counts[1] << "," << counts[2] << ","
              << "\t spa=" << s << "," << s << "," << s << ","
              << "\t ori=" << origin[0] << "," << origin[1] << "," << origin[2] << std::endl;
  }
  const float spacing[3] = {s, s, s};
  kefGridTransformation grid("output_grid");
  grid.initializeGrid(counts, spacing, origin, 1);
  return fitAndSerialize(field.get(), &grid, plist);
}

}  // namespace

KEF_EXPORT unsigned char* approximateDisplacementFieldWASM(unsigned char* field, unsigned char* grid,
                                                           const char* json, int debug) {
  if (debug) std::cout << kOpeningLine << std::endl;
  return kefExportFrame::fixedType({__func__, debug}, approximateDisplacementFieldTemplate, field, grid, json);
}

KEF_EXPORT unsigned char* approximateDisplacementFieldWASM2(unsigned char* field, const char* json, int debug) {
  if (debug) std::cout << kOpeningLine << std::endl;
  return kefExportFrame::fixedType(
      kefExportFrame::Call(__func__, json, debug).titled("from runApproximateDisplacementField"),
      approximateDisplacementFieldTemplate2, field);
}
