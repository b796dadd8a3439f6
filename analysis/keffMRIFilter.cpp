// Second-order Butterworth low- and high-pass filter of time series, with
// dropped time points filled from the next kept one.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "analysis/keffMRIAlgorithms.h"
#include "analysis/keffMRISeries.h"
#include "support/kefEigenUtil.h"

namespace {

struct Coefficients {
  double a0, a1, a2, b1, b2;
};

// The bilinear transform of the analogue prototype, prewarped at the cutoff.
Coefficients butterworthCoefficients(bool highPass, double cutoff, double sampleRate) {
  const double pi = 3.14159265358979;
  const double sqrt2 = static_cast<double>(1.41421354f);
  const double omega = std::tan(pi * cutoff / sampleRate);
  const double c = highPass ? omega : 1.0 / omega;
  Coefficients k;
  k.a0 = 1.0 / (1.0 + sqrt2 * c + c * c);
  k.a1 = highPass ? -2.0 * k.a0 : 2.0 * k.a0;
  k.a2 = k.a0;
  k.b1 = highPass ? 2.0 * (c * c - 1.0) * k.a0 : 2.0 * (1.0 - c * c) * k.a0;
  k.b2 = (1.0 - sqrt2 * c + c * c) * k.a0;
  return k;
}

// A cutoff at or beyond half the sample rate puts the poles on or outside
// the unit circle, and a zero cutoff or sample rate divides by zero.
bool settingsUsable(float cutoff, float sampleRate) {
  const bool ok = std::isfinite(sampleRate) && sampleRate > 0.0f && std::isfinite(cutoff) &&
                  cutoff > 0.0f && static_cast<double>(cutoff) < 0.5 * static_cast<double>(sampleRate);
  if (!ok)
    std::cerr << "Bad Butterworth filter settings: cutoff=" << cutoff << " sampleRate=" << sampleRate
              << ". Need a positive sample rate and 0 < cutoff < sampleRate/2" << std::endl;
  return ok;
}

// The type text, the defaults that negative values stand for, and the check.
bool prepareFilter(const std::string& type, float cutoff, float sampleRate, Coefficients& k) {
  const bool highPass = type == "high";
  if (cutoff < 0.0f) cutoff = highPass ? 0.1f : 0.02f;
  if (sampleRate < 0.0f) sampleRate = 0.6452f;
  if (!settingsUsable(cutoff, sampleRate)) return false;
  k = butterworthCoefficients(highPass, cutoff, sampleRate);
  return true;
}

// One step of the recursion; every caller evaluates it in this order, so a
// series gives the same bits however the series are interleaved.
inline double step(const Coefficients& k, double x0, double x1, double x2, double y1, double y2) {
  return k.a0 * x0 + k.a1 * x1 + k.a2 * x2 - k.b1 * y1 - k.b2 * y2;
}

// Voxels per pass of the image filter: their states stay in the cache and
// the loop over them runs in vector registers.
constexpr int64_t kImageChunk = 256;

}  // namespace

int keffMRIAlgorithms::butterworthFilter(const Eigen::MatrixXf& input, Eigen::MatrixXf& output,
                                         const Eigen::VectorXf& weights, Eigen::MatrixXf& scratch,
                                         std::string type, float cutoff, float sampleRate, int debug) {
  Coefficients k;
  if (!prepareFilter(type, cutoff, sampleRate, k)) return 0;

  const Eigen::Index rows = input.rows(), cols = input.cols();
  if (output.rows() != rows || output.cols() != cols) output.resize(rows, cols);
  output.setZero();

  const Eigen::MatrixXf* source = &input;
  if (weights.size() >= 3) {
    if (weights.size() != rows) {
      std::cerr << "Bad array sizes for backfill." << std::endl;
      return 0;
    }
    scratch = input;
    Eigen::Index nextKept = -1;
    for (Eigen::Index t = rows - 1; t >= 0; t--) {
      if (weights(t) >= 0.5f)
        nextKept = t;
      else if (nextKept >= 0)
        scratch.row(t) = input.row(nextKept);
    }
    source = &scratch;
  }

  for (Eigen::Index c = 0; c < cols; c++) {
    const float* x = source->data() + c * rows;
    float* y = output.data() + c * rows;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (Eigen::Index t = 0; t < rows; t++) {
      const double x0 = x[t];
      const double y0 = step(k, x0, x1, x2, y1, y2);
      y[t] = static_cast<float>(y0);
      x2 = x1;
      x1 = x0;
      y2 = y1;
      y1 = y0;
    }
  }
  return 1;
}

int keffMRIAlgorithms::butterworthFilterImage(kefSimpleImage<float>* input, kefSimpleImage<float>* output,
                                              std::string type, float cutoff, float sampleRate) {
  if (input == nullptr || output == nullptr || output->getLength() != input->getLength() ||
      !std::equal(input->getDimensions(), input->getDimensions() + 5, output->getDimensions())) {
    std::cerr << "butterworthFilterImage: the output must have the input's dimensions" << std::endl;
    return 0;
  }
  Coefficients k;
  if (!prepareFilter(type, cutoff, sampleRate, k)) return 0;
  const int64_t voxels = input->getVolumeSize(), frames = input->getDimensions()[3];
  const int64_t length = input->getLength();
  float* out = output->getData();
  if (length == 0 || !keffMRISeries::holdsSeries(length, voxels, frames)) {
    std::fill(out, out + length, 0.0f);
    return 1;
  }
  // The first component is written whole below; the others stay 0.
  std::fill(out + voxels * frames, out + length, 0.0f);

  // Voxels innermost: each voxel's series sees the steps of
  // butterworthFilter in the same order, several voxels at a time.
  const float* in = input->getData();
  double x1[kImageChunk], x2[kImageChunk], y1[kImageChunk], y2[kImageChunk];
  for (int64_t v0 = 0; v0 < voxels; v0 += kImageChunk) {
    const int64_t n = std::min(kImageChunk, voxels - v0);
    for (int64_t i = 0; i < n; i++) x1[i] = x2[i] = y1[i] = y2[i] = 0.0;
    for (int64_t t = 0; t < frames; t++) {
      const float* x = in + t * voxels + v0;
      float* y = out + t * voxels + v0;
      for (int64_t i = 0; i < n; i++) {
        const double x0 = x[i];
        const double y0 = step(k, x0, x1[i], x2[i], y1[i], y2[i]);
        y[i] = static_cast<float>(y0);
        x2[i] = x1[i];
        x1[i] = x0;
        y2[i] = y1[i];
        y1[i] = y0;
      }
    }
  }
  return 1;
}
