// resliceImageWASM: maps an image through any transformation onto an output
// grid the caller describes.
#include <memory>

#include "core/kefDataObjectFactory.h"
#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "interface/kefExportKeys.h"
#include "interface/kefExportLines.h"

namespace {

// Ten probe voxels of the input's first frame, printed before reslicing.
template <class T>
void printInputProbes(kefSimpleImage<T>* in) {
  const int* d = in->getDimensions();
  // Does no range check, so call it only after inside() has accepted the voxel. The 64-bit casts
  // keep the index of a large image from overflowing; on 64 x 64 slices, voxel (15,10,17) is 15 +
  // 64 * (10 + 64 * 17) = 70287.
  auto value = [&](int x, int y, int z) {
    return static_cast<double>(in->getData()[x + static_cast<int64_t>(d[0]) * (y + static_cast<int64_t>(d[1]) * z)]);
  };
  // An input without frames holds no voxel to probe.
  auto inside = [&](int x, int y, int z) { return in->getLength() > 0 && x < d[0] && y < d[1] && z < d[2]; };
  for (int x = 15; x <= 17; x++)
    if (inside(x, 10, 17)) std::cout << " [ " << x << ", 10,17 ]=" << value(x, 10, 17) << std::endl;
  for (int x = 0; x <= 2; x++)
    if (inside(x, 0, 0)) std::cout << " [ " << x << ", 0,0 ]=" << value(x, 0, 0) << std::endl;
  // Starts at 1 because the x loop above has already covered the origin; the z loop does the same.
  for (int y = 1; y <= 2; y++)
    if (inside(0, y, 0)) std::cout << " [ 0, " << y << ",0 ]=" << value(0, y, 0) << std::endl;
  for (int z = 1; z <= 2; z++)
    if (inside(0, 0, z)) std::cout << " [ 0 ,0 , " << z << " ]=" << value(0, 0, z) << std::endl;
}

// Up to five output voxels from the centre of the bounds, with where their
// position maps to.
template <class T>
void printOutputProbes(kefSimpleImage<T>* out, kefAbstractTransformation* xform, const int* b) {
  const int* d = out->getDimensions();
  const float* s = out->getSpacing();
  // Integer division rounds the centre down: bounds 0..9 give 4.
  const int cx = b[0] + (b[1] - b[0]) / 2, cy = b[2] + (b[3] - b[2]) / 2, cz = b[4] + (b[5] - b[4]) / 2;
  // The bounds come from the host and may lie outside the grid, so both ends are tested. Printing
  // stops at the first voxel outside: 6 columns with bounds 0..5 start at 2 and print four voxels.
  for (int i = 0; i < 5 && cx + i < d[0] && cy < d[1] && cz < d[2] && cx + i >= 0 && cy >= 0 && cz >= 0; i++) {
    float X[3] = {static_cast<float>(cx + i) * s[0], static_cast<float>(cy) * s[1], static_cast<float>(cz) * s[2]};
    float TX[3];
    xform->transformPoint(X, TX);
    const int64_t index = (cx + i) + static_cast<int64_t>(d[0]) * (cy + static_cast<int64_t>(d[1]) * cz);
    std::cout << "At voxel = (" << cx + i << "," << cy << "," << cz << ") index=" << index
              << ", val=" << static_cast<double>(out->getData()[index]) << ", X=" << X[0] << "," << X[1] << ","
              << X[2] << " --> TX = " << TX[0] << "," << TX[1] << "," << TX[2] << " " << std::endl;
  }
}

}  // namespace

// The grid is settled in steps that depend on each other: dimensions and spacing first, then the
// default bounds from those dimensions, then the allocation. The result keeps the input's voxel
// type T.
template <class T>
unsigned char* resliceImageTemplate(kefSimpleImage<T>* input, unsigned char* transformation,
                                    kefJSONParameterList* plist, int debug) {
  std::shared_ptr<kefAbstractTransformation> xform;
  // A null block and one that cannot be deserialized both leave xform empty and end in the same
  // error below, before any key is read.
  if (transformation != nullptr)
    xform = kefDataObjectFactory::deserializeTransformation(transformation, "reslicexform");
  if (!xform) {
    std::cerr << "Failed to deserialize transformation " << std::endl;
    return nullptr;
  }
  if (debug) {
    std::cout << "Created reslicexform = " << xform->getClassName() << std::endl;
    xform->printSelf();
  }
  const kefInterpolationMode interpolation = kefExportKeys::interpolation(*plist);
  int dims[5];
  float spacing[5];
  for (int i = 0; i < 5; i++) {
    dims[i] = plist->getIntValue("dimensions", -1, i);
    spacing[i] = plist->getFloatValue("spacing", -1.0f, i);
    // Each of the five entries falls back separately, and a negative value asks for the input's:
    // 128,128,-1,-1,-1 on an input of 64,64,32,1,1 gives 128,128,32,1,1. Zero is not negative, so
    // it stays as given.
    if (dims[i] < 0) dims[i] = input->getDimensions()[i];
    if (spacing[i] < 0) spacing[i] = input->getSpacing()[i];
  }
  // Bounds are inclusive first and last indices in the order x, y, z, and cover the whole output
  // grid by default: 128 columns give 0..127.
  const int defaults[6] = {0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1};
  int bounds[6];
  for (int i = 0; i < 6; i++) bounds[i] = plist->getIntValue("bounds", defaults[i], i);
  const float background = plist->getFloatValue("backgroundValue", 0.0f, 0);

  auto output = std::make_unique<kefSimpleImage<T>>("inp_image");
  output->allocate(dims, spacing);
  // Filled before the reslicing, so that a voxel the algorithm leaves unwritten holds the
  // background rather than whatever the allocation left there.
  std::fill(output->getData(), output->getData() + output->getLength(), kefConvert::value<T>(background));

  if (debug > 1) {
    std::cout << "Before Reslicing, length=" << output->getLength() << std::endl;
    printInputProbes(input);
    xform->printSelf();
    std::cout << "Beginning actual Image Reslice" << std::endl;
    std::cout << "\tParsed parameters interp=" << kefInterpolationCode(interpolation) << " backg=" << background
              << std::endl;
    std::cout << "\t\tbounds = [";
    for (int b : bounds) std::cout << b << " ";
    std::cout << "]" << std::endl;
    kefExportLines::printFive("\tout dimensions=[", dims);
    kefExportLines::printFive("\tout_spacing=[", spacing);
    std::cout << kefExportLines::hyphens << std::endl;
  }
  // A grid without voxels, such as one with a dimension of 0, skips the algorithm but is still
  // returned as an image, not as a failure.
  if (output->getLength() > 0)
    kefImageAlgorithms::resliceImageWithBounds<T>(input, output.get(), xform.get(), bounds, interpolation,
                                                  static_cast<double>(background));
  if (debug > 1) {
    std::cout << "Reslicing Done" << std::endl;
    // The probe loop tests x, y and z only, so an output with 0 frames has to be kept away from it
    // here.
    if (output->getLength() > 0) printOutputProbes(output.get(), xform.get(), bounds);
  }
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* resliceImageWASM(unsigned char* image, unsigned char* transformation, const char* json,
                                           int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(resliceImageTemplate), image, transformation);
}
