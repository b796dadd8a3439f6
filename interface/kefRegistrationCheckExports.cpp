// test_compute_histo_metric and test_optimizer: the self-checks with which a
// host verifies the joint histogram (on two images of its own) and the
// optimizer (on the built-in paraboloid).
#include <memory>
#include <string>

#include "core/kefSimpleImage.h"
#include "interface/kefExportFrame.h"
#include "selfcheck/kefJointHistogramCheck.h"
#include "selfcheck/kefOptimizerCheck.h"

namespace {

// The fill reads every image at every voxel index of the first image's
// x * y * z: a block holding fewer voxels is refused.
bool covers(const kefSimpleImage<short>& image, const char* what, int64_t voxels) {
  if (image.getLength() >= voxels) return true;
  kefExportFrame::fail(std::string(what) + " holds " + std::to_string(image.getLength()) +
                       " voxels, fewer than the " + std::to_string(voxels) + " of the first image");
  return false;
}

// Linked as a 16-bit image (converted when it holds another type).
std::unique_ptr<kefSimpleImage<short>> linkCovering(unsigned char* block, const char* name, const char* what,
                                                    int64_t voxels) {
  auto image = kefExportFrame::link<kefSimpleImage<short>>(block, name);
  if (!image || !covers(*image, what, voxels)) return nullptr;
  return image;
}

unsigned char* computeHistoMetricBody(unsigned char* image1, unsigned char* image2, unsigned char* weight1,
                                      unsigned char* weight2, int numWeights, int returnHistogram,
                                      kefJSONParameterList* plist, int debug) {
  auto first = kefExportFrame::link<kefSimpleImage<short>>(image1, "image1");
  if (!first) return nullptr;
  const int64_t voxels = first->getVolumeSize();
  // 0 voxels also stands for x * y * z beyond 2^62: the fill would walk
  // that whole box over a block that holds nothing.
  const int* d = first->getDimensions();
  if (voxels == 0 && d[0] > 0 && d[1] > 0 && d[2] > 0) {
    kefExportFrame::fail("the first image's dimensions " + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," +
                         std::to_string(d[2]) + " hold more voxels than a block can");
    return nullptr;
  }
  if (!covers(*first, "the first image", voxels)) return nullptr;
  auto second = linkCovering(image2, "image2", "the second image", voxels);
  if (!second) return nullptr;
  // From 1 up the first weight must link, from 2 up the second too; only 1
  // and 2 weigh with them.
  std::unique_ptr<kefSimpleImage<short>> firstWeight, secondWeight;
  if (numWeights >= 1 && !(firstWeight = linkCovering(weight1, "simpleimage", "the first weight image", voxels)))
    return nullptr;
  if (numWeights >= 2 && !(secondWeight = linkCovering(weight2, "simpleimage", "the second weight image", voxels)))
    return nullptr;

  kefJointHistogramCheckSettings settings;
  settings.numbinsx = plist->getIntValue("numbinsx", 64, 0);
  settings.numbinsy = plist->getIntValue("numbinsy", 64, 0);
  settings.intscale = plist->getIntValue("intscale", 1, 0);
  const int dims[3] = {d[0], d[1], d[2]};
  auto result = kefJointHistogramCheck::run(first->getData(), second->getData(),
                                            firstWeight ? firstWeight->getData() : nullptr,
                                            secondWeight ? secondWeight->getData() : nullptr, numWeights, dims,
                                            settings, returnHistogram, debug);
  return kefExportFrame::detach(result);
}

}  // namespace

KEF_EXPORT unsigned char* test_compute_histo_metric(unsigned char* image1, unsigned char* image2,
                                                    unsigned char* weight1, unsigned char* weight2, int num_weights,
                                                    const char* jsonstring, int return_histogram, int debug) {
  return kefExportFrame::fixedType({__func__, jsonstring, debug}, computeHistoMetricBody, image1, image2, weight1,
                                   weight2, num_weights, return_histogram);
}

KEF_EXPORT int test_optimizer(int numparams) { return kefOptimizerCheck::run(numparams); }
