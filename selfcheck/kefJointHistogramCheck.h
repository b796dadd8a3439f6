// The joint-histogram self-check: fills a histogram with two images (and
// optional weights) and returns the histogram itself or its eight measures,
// for a host to compare with values of its own.
#ifndef KEF_JOINT_HISTOGRAM_CHECK_H
#define KEF_JOINT_HISTOGRAM_CHECK_H

#include <memory>

#include "core/kefSimpleMatrix.h"

struct kefJointHistogramCheckSettings {
  int numbinsx = 64;
  int numbinsy = 64;
  int intscale = 1;
};

class kefJointHistogramCheck {
 public:
  kefJointHistogramCheck() = delete;

  // image1 and image2 hold at least dims[0] * dims[1] * dims[2] voxels, and
  // so do the weights that numWeights uses (weight1 from 1 up, weight2 for
  // 2; null otherwise). The result is a numbinsy x numbinsx matrix of counts
  // (returnHistogram non-zero) or one row of SSD, squared correlation, NMI,
  // MI, x entropy, y entropy, joint entropy and total weight.
  static std::unique_ptr<kefSimpleMatrix<float>> run(const short* image1, const short* image2,
                                                     const short* weight1, const short* weight2,
                                                     int numWeights, const int dims[3],
                                                     const kefJointHistogramCheckSettings& settings,
                                                     int returnHistogram, int debug);
};

#endif
