// normalizeImageWASM and prepareImageForRegistrationWASM: signed 16-bit
// results, the input always read in its own voxel type.
#include <cmath>
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"

// Brings intensities, and for registration also the voxel grid, into a common form. Both exports
// use byBlock, which picks the template instance from the type stored in the block, so the voxels
// are not converted before the algorithm sees them. Each template reads its keys with defaults and
// detaches the result; the registration one first refuses a voxel size that cannot give a valid
// grid.
template <class T>
unsigned char* normalizeImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const int outmaxvalue = plist->getIntValue("outmaxvalue", 1024, 0);
  // The percentile limits default to 0 and 1, the two ends of the range, so by default neither end
  // is cut.
  const float perlow = plist->getFloatValue("perlow", 0.0f, 0);
  const float perhigh = plist->getFloatValue("perhigh", 1.0f, 0);
  if (debug) {
    std::cout << "Beginning Image normalize" << std::endl;
    std::cout << "\t Parsed parameters range=" << perlow << " :" << perhigh << " outmax=" << outmaxvalue
              << std::endl;
  }
  // Passed to imageNormalize for it to fill; here the two values serve only the debug line, and
  // the host does not receive them.
  double range[2] = {0, 0};
  // Only the low 16 bits of the maximum reach the algorithm, as its type says.
  auto output = kefImageAlgorithms::imageNormalize<T>(input, perlow, perhigh,
                                                      kefConvert::value<short>(outmaxvalue), range, "");
  if (debug) std::cout << "\t Normalizing Image Done : " << range[0] << "," << range[1] << std::endl;
  return kefExportFrame::detach(output);
}

template <class T>
unsigned char* prepareImageForRegistrationTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist,
                                                   int debug) {
  const int numbins = plist->getIntValue("numbins", 64, 0);
  const int normalize = plist->getBooleanValue("normalize", 1);
  const float resolution = plist->getFloatValue("resolution", 1.5f, 0);
  const float sigma = plist->getFloatValue("sigma", -1.0f, 0);
  const int intscale = plist->getIntValue("intscale", 1, 0);
  const int frame = plist->getIntValue("frame", 0, 0);
  // The isotropic grid needs a positive voxel size that keeps every axis
  // within the 32-bit dimensions of an image header.
  const float* sp = input->getSpacing();
  const int* d = input->getDimensions();
  // The new voxel size is the smallest spacing times the resolution factor: spacings 1, 1 and 3
  // with the default 1.5 give 1.5 on every axis.
  const double voxel = std::fmin(sp[0], std::fmin(sp[1], sp[2])) * static_cast<double>(resolution);
  // Rejects a zero, negative, infinite or NaN voxel size before the loop divides by it; the loop
  // condition tests this result first.
  bool usable = std::isfinite(voxel) && voxel > 0 && std::isfinite(sigma);
  // Estimates the intervals along each new axis: 256 voxels of spacing 1 at voxel size 1.5 give
  // 255 / 1.5 = 170. The bound is one below the largest 32-bit int, so the interval count plus one
  // still fits. This also catches a NaN spacing that fmin passed over, since a comparison with NaN
  // is false.
  for (int i = 0; usable && i < 3; i++) usable = (d[i] - 1.0) * sp[i] / voxel < 2147483646.0;
  if (!usable) return kefExportFrame::fail("resolution and spacings must give a positive voxel size");
  auto output = kefImageAlgorithms::prepareImageForRegistration<T>(input, numbins, normalize, resolution, sigma,
                                                                   intscale, frame, "external", debug);
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* normalizeImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::byBlock({__func__, json, debug}, KEF_PER_TYPE(normalizeImageTemplate),
                                 image);
}

// Lists its parameters whatever the debug flag.
KEF_EXPORT unsigned char* prepareImageForRegistrationWASM(unsigned char* image, const char* json, int debug) {
  // The builder call changes only how the parameters are listed; the choice of instance by block
  // type is the same as for normalization.
  return kefExportFrame::byBlock(kefExportFrame::Call(__func__, json, debug).listedWhateverTheFlag(),
                                 KEF_PER_TYPE(prepareImageForRegistrationTemplate), image);
}
