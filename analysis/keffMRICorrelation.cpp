// Global signal and its regression, weighted correlation matrices and seed
// correlation maps.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "analysis/keffMRIAlgorithms.h"
#include "analysis/keffMRISeries.h"
#include "core/kefUtil.h"
#include "support/kefEigenUtil.h"

namespace {

// A vector of at most 2 entries stands for "every time point".
bool prepareWeights(Eigen::VectorXf& weights, Eigen::Index rows, const char* message) {
  if (weights.size() <= 2) {
    weights = Eigen::VectorXf::Ones(rows);
    return true;
  }
  if (weights.size() == rows) return true;
  std::cerr << message << rows << std::endl;
  return false;
}

const char* kGlobalWeightMessage =
    "Bad weight size for global Signal Regression. Mush be a vector of size ";
const char* kCorrelationWeightMessage = "Bad weight size. Must be a vector of size ";

// Weights above 0 keep their time point. Replaces them by 1 (kept) or 0 and
// returns how many were kept.
double binarizeWeights(Eigen::VectorXf& weights) {
  double kept = 0.0;
  for (Eigen::Index t = 0; t < weights.size(); t++) {
    weights(t) = weights(t) > 0.0f ? 1.0f : 0.0f;
    kept += weights(t);
  }
  return kept;
}

bool keptSumUsable(double kept) {
  if (kept >= 1e-5) return true;
  std::cerr << "bad weights, must have a positive sum!" << std::endl;
  return false;
}

void normalizeWeights(Eigen::VectorXf& weights, double kept) {
  for (Eigen::Index t = 0; t < weights.size(); t++)
    weights(t) = static_cast<float>(static_cast<double>(weights(t)) / kept);
}

// Weighted z-scores of one series over the kept time points (weights > 0):
// the mean first, then the mean squared deviation, both in double. One pass
// of q - m^2 would cancel every digit of a series whose mean is large
// against its spread. Dropped time points are standardized too; a series
// without spread gives zeros.
void zScores(const float* x, Eigen::Index n, const Eigen::VectorXf& weights, double kept, float* z) {
  double sum = 0.0;
  for (Eigen::Index t = 0; t < n; t++)
    if (weights(t) > 0.0f) sum += x[t];
  const double mean = sum / kept;
  double squares = 0.0;
  for (Eigen::Index t = 0; t < n; t++)
    if (weights(t) > 0.0f) {
      const double d = x[t] - mean;
      squares += d * d;
    }
  const double spread = std::sqrt(squares / kept);
  if (spread > 0.0) {
    for (Eigen::Index t = 0; t < n; t++) z[t] = static_cast<float>((x[t] - mean) / spread);
  } else {
    for (Eigen::Index t = 0; t < n; t++) z[t] = 0.0f;
  }
}

}  // namespace

int keffMRIAlgorithms::computeGlobalSignal(const Eigen::MatrixXf& input, Eigen::VectorXf& weights,
                                           Eigen::VectorXf& globalSignal) {
  const Eigen::Index rows = input.rows(), cols = input.cols();
  if (!prepareWeights(weights, rows, kGlobalWeightMessage)) return 0;
  kefEigenUtil::resizeZeroVector(globalSignal, static_cast<int>(rows));
  double length2 = 0.0;
  for (Eigen::Index t = 0; t < rows; t++) {
    if (!(weights(t) > 0.5f) || cols == 0) continue;
    // The mean of the signals that hold a number at t: one NaN or infinite
    // entry would otherwise spread through every regressed column.
    float s = 0.0f;
    Eigen::Index finite = 0;
    for (Eigen::Index i = 0; i < cols; i++)
      if (std::isfinite(input(t, i))) {
        s += input(t, i);
        finite++;
      }
    const float g = finite > 0 ? s / static_cast<float>(finite) : 0.0f;
    globalSignal(t) = g;
    length2 += static_cast<double>(g) * g;
  }
  // A signal of zero length (no kept time point, or only rows summing to 0)
  // stays 0: there is no direction to project on.
  if (length2 > 0.0) {
    const double length = std::sqrt(length2);
    for (Eigen::Index t = 0; t < rows; t++)
      globalSignal(t) = static_cast<float>(globalSignal(t) / length);
  }
  return 1;
}

int keffMRIAlgorithms::regressGlobalSignal(const Eigen::MatrixXf& input, Eigen::VectorXf& weights,
                                           const Eigen::VectorXf& globalSignal, Eigen::MatrixXf& output) {
  const Eigen::Index rows = input.rows(), cols = input.cols();
  if (globalSignal.size() != rows) {
    std::cerr << "Bad mean vector size for global Signal Regression. Mush be a vector of size " << rows
              << std::endl;
    return 0;
  }
  if (!prepareWeights(weights, rows, kGlobalWeightMessage)) return 0;
  const int shape[2] = {static_cast<int>(rows), static_cast<int>(cols)};
  Eigen::MatrixXf result;
  kefEigenUtil::resizeZeroMatrix(result, shape);
  for (Eigen::Index i = 0; i < cols; i++) {
    float s = 0.0f;
    for (Eigen::Index t = 0; t < rows; t++)
      if (weights(t) > 0.5f) s += input(t, i) * globalSignal(t);
    for (Eigen::Index t = 0; t < rows; t++)
      if (weights(t) > 0.5f) result(t, i) = input(t, i) - globalSignal(t) * s;
  }
  output.swap(result);
  return 1;
}

int keffMRIAlgorithms::computeCorrelationMatrix(const Eigen::MatrixXf& input, int toz,
                                                Eigen::VectorXf& weights, Eigen::MatrixXf& output) {
  const Eigen::Index rows = input.rows(), cols = input.cols();
  if (!prepareWeights(weights, rows, kCorrelationWeightMessage)) return 0;
  const double kept = binarizeWeights(weights);
  if (!keptSumUsable(kept)) return 0;
  Eigen::MatrixXf z(rows, cols);
  for (Eigen::Index i = 0; i < cols; i++) zScores(input.data() + i * rows, rows, weights, kept, z.data() + i * rows);
  normalizeWeights(weights, kept);

  Eigen::MatrixXf r = Eigen::MatrixXf::Zero(cols, cols);
  for (Eigen::Index i = 0; i < cols; i++) {
    const float* zi = z.data() + i * rows;
    for (Eigen::Index j = i; j < cols; j++) {
      const float* zj = z.data() + j * rows;
      double rho = 0.0;
      for (Eigen::Index t = 0; t < rows; t++) rho += zi[t] * zj[t] * weights(t);
      if (toz) {
        std::cout << " toz " << rho << " --> ";
        rho = kefUtil::rhoToZConversion(rho);
        std::cout << rho << std::endl;
      }
      r(i, j) = r(j, i) = static_cast<float>(rho);
    }
  }
  output.swap(r);
  return 1;
}

int keffMRIAlgorithms::computeSeedMapImage(kefSimpleImage<float>* input, const Eigen::MatrixXf& seeds,
                                           int toz, Eigen::VectorXf& weights,
                                           kefSimpleImage<float>* output) {
  if (input == nullptr || output == nullptr) {
    std::cerr << "computeSeedMapImage: null image" << std::endl;
    return 0;
  }
  const int* dims = input->getDimensions();
  const Eigen::Index frames = dims[3];
  if (frames != seeds.rows()) {
    std::cerr << "Bad roi numframes size. Image frames=" << frames << " roimatrix frames=" << seeds.rows()
              << ". Not Equal!" << std::endl;
    return 0;
  }
  const int64_t voxels = input->getVolumeSize();
  // An image without components holds no series at all.
  if (!keffMRISeries::holdsSeries(input->getLength(), voxels, frames)) {
    std::cerr << "computeSeedMapImage: the image holds " << input->getLength() << " values, not "
              << frames << " frames of " << voxels << " voxels" << std::endl;
    return 0;
  }
  if (!prepareWeights(weights, frames, kCorrelationWeightMessage)) return 0;
  const double kept = binarizeWeights(weights);
  std::cout << "Sumw=" << kept << std::endl;
  if (!keptSumUsable(kept)) return 0;

  const Eigen::Index numSeeds = seeds.cols();
  Eigen::MatrixXf z(frames, numSeeds);
  for (Eigen::Index i = 0; i < numSeeds; i++)
    zScores(seeds.data() + i * frames, frames, weights, kept, z.data() + i * frames);
  // The voxel z-scores need the 0/1 weights; the sums the normalized ones.
  Eigen::VectorXf indicator = weights;
  normalizeWeights(weights, kept);

  const int outDims[5] = {dims[0], dims[1], dims[2], static_cast<int>(numSeeds), 1};
  output->allocate(outDims, input->getSpacing());
  float* out = output->getData();
  std::fill(out, out + output->getLength(), 0.0f);

  const float* data = input->getData();
  std::vector<float> series(frames), zv(frames);
  for (int64_t v = 0; v < voxels; v++) {
    for (Eigen::Index t = 0; t < frames; t++) series[t] = data[v + t * voxels];
    zScores(series.data(), frames, indicator, kept, zv.data());
    for (Eigen::Index i = 0; i < numSeeds; i++) {
      const float* zs = z.data() + i * frames;
      float rho = 0.0f;
      for (Eigen::Index t = 0; t < frames; t++) rho += zs[t] * zv[t] * weights(t);
      if (toz) rho = static_cast<float>(kefUtil::rhoToZConversion(rho));
      out[v + i * voxels] = rho;
    }
  }
  return 1;
}
