// General linear model, Legendre drift regressors and least-squares
// regression of nuisance regressors.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "analysis/keffMRIAlgorithms.h"
#include "analysis/keffMRISeries.h"
#include "core/kefUtil.h"
#include "support/kefEigenUtil.h"

namespace {

// Voxels per pass of the GLM: the running betas of one chunk (numtasks x
// chunk floats) stay in the first-level cache while every time point of
// the chunk streams past once.
constexpr int64_t kGLMChunk = 512;

bool maskFits(kefSimpleImage<unsigned char>* mask, const int* dims, int64_t voxels) {
  const int* m = mask->getDimensions();
  return m[0] == dims[0] && m[1] == dims[1] && m[2] == dims[2] && mask->getData() != nullptr &&
         mask->getLength() >= voxels;
}

bool weightsFitRows(const char* operation, const Eigen::VectorXf& weights, Eigen::Index rows) {
  if (weights.size() == rows) return true;
  std::cerr << "Bad weight size for " << operation << ": " << weights.size()
            << " weights. Must be a vector of size " << rows << std::endl;
  return false;
}

}  // namespace

std::unique_ptr<kefSimpleImage<float>> keffMRIAlgorithms::computeGLM(
    kefSimpleImage<float>* timeseries, kefSimpleImage<unsigned char>* mask,
    kefSimpleMatrix<float>* regressors, int numtasks) {
  if (timeseries == nullptr || regressors == nullptr) {
    std::cerr << "computeGLM: null time series or regressor matrix" << std::endl;
    return nullptr;
  }
  const int* dims = timeseries->getDimensions();
  const int64_t voxels = timeseries->getVolumeSize();
  const int64_t frames = static_cast<int64_t>(dims[3]) * dims[4];
  if (numtasks < 0 || numtasks >= frames) numtasks = static_cast<int>(std::min<int64_t>(frames, INT32_MAX));

  const int rows = regressors->getNumRows(), cols = regressors->getNumCols();
  if (rows != frames || cols < numtasks) {
    std::cerr << "Bad Regressor Matrix " << rows << "*" << cols << " Need " << frames
              << "rows and at least " << numtasks << " columns" << std::endl;
    return nullptr;
  }
  if (!keffMRISeries::holdsSeries(timeseries->getLength(), voxels, frames)) {
    std::cerr << "computeGLM: the time series holds " << timeseries->getLength() << " values, not "
              << frames << " frames of " << voxels << " voxels" << std::endl;
    return nullptr;
  }
  if (mask != nullptr && !maskFits(mask, dims, voxels)) {
    std::cerr << "Bad Mask for compute GLM ... ignoring " << std::endl;
    mask = nullptr;
  }

  int ok = 0;
  const Eigen::MatrixXf lsq = kefEigenUtil::createLSQMatrix(kefEigenUtil::mapToEigenMatrix(regressors), &ok);
  if (!ok) return nullptr;

  auto output = std::make_unique<kefSimpleImage<float>>("beta_image");
  const int outDims[5] = {dims[0], dims[1], dims[2], numtasks, 1};
  output->allocate(outDims, timeseries->getSpacing());
  float* betas = output->getData();
  std::fill(betas, betas + output->getLength(), 0.0f);

  // beta_j(v) = sum over t of L(first + j, t) * y_t(v), accumulated in
  // single precision in t order: the sum of L times the voxel's series,
  // with the voxels innermost so that the image is read once, in place.
  // The betas of the columns before `first` would be dropped: skip them.
  // Without time points or tasks there is nothing to sum; an image without
  // frames may still claim any number of voxels.
  if (frames == 0 || numtasks == 0) return output;
  const float* series = timeseries->getData();
  const int first = cols - numtasks;
  for (int64_t v0 = 0; v0 < voxels; v0 += kGLMChunk) {
    const int64_t len = std::min(kGLMChunk, voxels - v0);
    for (int64_t t = 0; t < frames; t++) {
      const float* y = series + t * voxels + v0;
      for (int j = 0; j < numtasks; j++) {
        const float l = lsq(first + j, t);
        float* b = betas + j * voxels + v0;
        for (int64_t k = 0; k < len; k++) b[k] += l * y[k];
      }
    }
  }
  if (mask != nullptr) {
    const unsigned char* m = mask->getData();
    for (int64_t v = 0; v < voxels; v++)
      if (m[v] == 0)
        for (int j = 0; j < numtasks; j++) betas[j * voxels + v] = 0.0f;
  }
  return output;
}

float keffMRIAlgorithms::legendre(float x, int order) {
  switch (kefUtil::irange(order, 0, 6)) {
    case 0:
      return 1.0f;
    case 1:
      return x;
    case 2:
      return 1.5f * x * x - 0.5f;
    case 3:
      return 2.5f * x * x * x - 1.5f * x;
    case 4:
      return 4.375f * x * x * x * x - 3.75f * x * x + 0.375f;
    case 5:
      return 7.875f * x * x * x * x * x - 8.75f * x * x * x + 1.875f * x;
    default:
      return (231.0f * x * x * x * x * x * x - 315.0f * x * x * x * x + 105.0f * x * x - 5.0f) *
             0.0625f;
  }
}

Eigen::MatrixXf keffMRIAlgorithms::createDriftRegressor(int numframes, int order) {
  order = kefUtil::irange(order, 0, 6);
  const int n = numframes < 1 ? 1 : numframes;
  Eigen::MatrixXf drift(n, order + 1);
  const float centre = static_cast<float>(n - 1) * 0.5f;
  for (int i = 0; i < n; i++) {
    // A single frame sits at the centre of the interval.
    const float t = n > 1 ? (static_cast<float>(i) - centre) / centre : 0.0f;
    for (int j = 0; j <= order; j++) drift(i, j) = legendre(t, j);
  }
  return drift;
}

int keffMRIAlgorithms::regressOut(const Eigen::MatrixXf& input, const Eigen::MatrixXf& regressors,
                                  const Eigen::MatrixXf& lsq, Eigen::MatrixXf& output) {
  Eigen::MatrixXf fitted;
  if (!kefEigenUtil::inPlaceMultiply3(regressors, lsq, input, fitted)) return 0;
  // The rows of X equal the rows of Y here only when X fits Y's frames.
  if (fitted.rows() != input.rows()) {
    std::cerr << "regressOut: " << regressors.rows() << " regressor rows for " << input.rows()
              << " time points" << std::endl;
    return 0;
  }
  output = input - fitted;
  return 1;
}

Eigen::MatrixXf keffMRIAlgorithms::createWeightedLSQ(const Eigen::MatrixXf& regressors,
                                                     const Eigen::VectorXf& weights,
                                                     Eigen::MatrixXf& weighted, int* ok) {
  if (ok != nullptr) *ok = 0;
  if (!weightsFitRows("weighted regression", weights, regressors.rows())) return Eigen::MatrixXf(0, 0);
  weighted = weights.asDiagonal() * regressors;
  return kefEigenUtil::createLSQMatrix(weighted, ok);
}

int keffMRIAlgorithms::weightedRegressOut(const Eigen::MatrixXf& input, const Eigen::MatrixXf& weighted,
                                          const Eigen::VectorXf& weights, const Eigen::MatrixXf& lsq,
                                          Eigen::MatrixXf& scratch, Eigen::MatrixXf& output) {
  if (!weightsFitRows("weighted regression", weights, input.rows()) ||
      !weightsFitRows("weighted regression", weights, weighted.rows()))
    return 0;
  scratch = weights.asDiagonal() * input;
  if (!regressOut(scratch, weighted, lsq, output)) return 0;
  for (Eigen::Index i = 0; i < output.rows(); i++) {
    const float w = weights(i);
    if (std::fabs(w) > 0.001f)
      for (Eigen::Index j = 0; j < output.cols(); j++) output(i, j) = output(i, j) / w;
  }
  return 1;
}
