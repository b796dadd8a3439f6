// The fMRI exports on time-series images (linked as float images; voxel v
// at time t is value v + t * voxels): the voxel-wise GLM, the Butterworth
// filter and the regression of every voxel, and the seed correlation map.
// Output components that an export does not compute are 0.
#include <algorithm>
#include <iostream>

#include "analysis/keffMRISeries.h"
#include "interface/keffMRIExportInputs.h"

namespace {

// Runs voxel-wise time-series analyses on image blocks and returns float images. The bodies link
// the image and read the matrices, weights or mask beside it, then call keffMRIAlgorithms or, for
// the regression, loop over the voxels themselves. The linked objects are locals that must outlive
// the algorithm call, which gets raw pointers or maps to them. Any input that cannot be read ends
// the call with a null pointer, and outputs already made are released by their unique_ptr. The
// exported functions at the end only choose the frame call and pass the blocks in the order the
// bodies expect.
unsigned char* computeGLMTemplate(unsigned char* image, unsigned char* mask, unsigned char* regressors,
                                  kefJSONParameterList* plist, int debug) {
  auto input = kefExportFrame::link<kefSimpleImage<float>>(image, "timeseries_json");
  if (!input) return nullptr;
  if (regressors == nullptr) return kefExportFrame::fail("null regressor matrix block");
  auto design = kefExportFrame::link<kefSimpleMatrix<float>>(regressors, "glm_matrix_json");
  if (!design) return nullptr;
  const int usemask = plist->getBooleanValue("usemask", 0);
  const int numtasks = plist->getIntValue("numtasks", -1, 0);
  if (debug) std::cout << "usemask=" << usemask << ", numtasks=" << numtasks << std::endl;
  // Without "usemask" every voxel is fitted: no mask at all does that.
  std::unique_ptr<kefSimpleImage<unsigned char>> linkedMask;
  // The mask block is touched only when "usemask" is set, so a null or unreadable mask does no
  // harm otherwise. linkedMask then stays empty and computeGLM receives a null mask.
  if (usemask) {
    if (mask == nullptr) return kefExportFrame::fail("null mask block with \"usemask\": true");
    linkedMask = kefExportFrame::link<kefSimpleImage<unsigned char>>(mask, "mask_json");
    if (!linkedMask) return nullptr;
  }
  auto betas = keffMRIAlgorithms::computeGLM(input.get(), linkedMask.get(), design.get(), numtasks);
  return kefExportFrame::detach(betas);
}

// The output gets every dimension of the input; it is allocated before the
// text is parsed.
unsigned char* butterworthFilterImageTemplate(unsigned char* image, const char* json, int debug) {
  auto input = kefExportFrame::link<kefSimpleImage<float>>(image, "input");
  if (!input) return nullptr;
  auto output = std::make_unique<kefSimpleImage<float>>("filtered_output_float");
  // The filter writes into this image, so its size must be set first. If the settings are refused
  // later, the unique_ptr frees it.
  output->allocate(input->getDimensions(), input->getSpacing());
  auto plist = keffMRIExports::parseTitled(json, "from butterworthFilterImage", debug);
  if (!plist) return nullptr;
  const keffMRIExports::FilterSettings s = keffMRIExports::readFilterSettings(*plist, debug);
  const int status =
      keffMRIAlgorithms::butterworthFilterImage(input.get(), output.get(), s.type, s.cutoff, s.sampleRate);
  if (!status) return nullptr;
  if (debug) std::cout << "Butterworth Filter done " << status << std::endl;
  return kefExportFrame::detach(output);
}

unsigned char* weightedRegressOutImageTemplate(unsigned char* image, unsigned char* regressors,
                                               unsigned char* weights, int debug) {
  auto input = kefExportFrame::link<kefSimpleImage<float>>(image, "input");
  if (!input) return nullptr;
  auto output = std::make_unique<kefSimpleImage<float>>("filtered_output_float");
  output->allocate(input->getDimensions(), input->getSpacing());
  auto linked = keffMRIExports::linkRegressors(regressors, "regrmatrix");
  Eigen::VectorXf w;
  // Length 0 means that absent weights give an empty vector, which makes Regression choose the
  // plain form; no vector of ones is built.
  if (!linked || !keffMRIExports::readWeights(weights, 0, w)) return nullptr;

  const int64_t voxels = input->getVolumeSize(), frames = input->getDimensions()[3];
  const Eigen::MatrixXf x = kefEigenUtil::mapToEigenMatrix(linked.get());
  // Refused once, before any voxel: regressors that do not fit the frames.
  if (x.rows() != frames)
    return kefExportFrame::fail("the regressor matrix has " + std::to_string(x.rows()) + " rows for " +
                                std::to_string(frames) + " frames");
  // The least-squares matrix depends on the regressors and weights, not on the voxel, so it is
  // built here once and reused by each run in the loop. Dependent regressors or weights of the
  // wrong length end the call before any voxel is read.
  keffMRIExports::Regression regression(x, w, frames);
  if (regression.status() != keffMRIExports::Regression::State::ready) return nullptr;

  float* out = output->getData();
  // The loop writes only the first voxels * frames values and may be skipped altogether; the zeros
  // cover whatever it leaves.
  std::fill(out, out + output->getLength(), 0.0f);
  // Becomes 0 and stays 0 as soon as one run returns 0. It is only printed and does not change
  // what is returned.
  int status = 1;
  // The loop reads up to index voxels * frames - 1, for example 2999 with 1000 voxels and 3
  // frames. When this test fails, the result is an image of zeros.
  if (output->getLength() > 0 && keffMRISeries::holdsSeries(input->getLength(), voxels, frames)) {
    const float* in = input->getData();
    // Both buffers are reused for all voxels. run leaves residual unchanged when sizes do not
    // chain; the sizes are the same for each voxel, so the initial zeros would then be what is
    // written.
    Eigen::MatrixXf series(frames, 1), residual = Eigen::MatrixXf::Zero(frames, 1);
    for (int64_t v = 0; v < voxels; v++) {
      // One voxel's samples lie a whole volume apart: with 1000 voxels, voxel 7 at frame 2 is
      // value 2007. The series is gathered into a column for the regression and scattered back
      // with the same stride.
      for (int64_t t = 0; t < frames; t++) series(t, 0) = in[v + t * voxels];
      status *= regression.run(series, residual);
      for (int64_t t = 0; t < frames; t++) out[v + t * voxels] = residual(t, 0);
    }
  }
  if (debug) std::cout << "regressedOUTImage done " << status << std::endl;
  return kefExportFrame::detach(output);
}

// The seeds and weights are read before the image is linked.
unsigned char* computeSeedCorrelationImageTemplate(unsigned char* image, unsigned char* seeds, unsigned char* weights,
                                                   kefJSONParameterList* plist, int debug) {
  const int toz = plist->getBooleanValue("toz", 0);
  Eigen::MatrixXf seedSeries;
  Eigen::VectorXf w;
  // The seeds must come first, because their row count sets how many ones stand in for absent
  // weights. A failed seed read skips the weights.
  if (!keffMRIExports::readMatrix(seeds, "matrix", debug, seedSeries) ||
      !keffMRIExports::readWeights(weights, seedSeries.rows(), w))
    return nullptr;
  if (debug) std::cout << "To Z = " << toz << std::endl;
  auto input = kefExportFrame::link<kefSimpleImage<float>>(image, "input");
  if (!input) return nullptr;
  // Unlike the filter and regression outputs, this one is passed on without being allocated here,
  // since its frames follow the seeds and not the input.
  auto output = std::make_unique<kefSimpleImage<float>>("filtered_output_float");
  const int ok = keffMRIAlgorithms::computeSeedMapImage(input.get(), seedSeries, toz, w, output.get());
  if (debug) std::cout << "SeedCorrelationMapping done " << ok << std::endl;
  if (!ok) return nullptr;
  return kefExportFrame::detach(output);
}

}  // namespace

KEF_EXPORT unsigned char* computeGLMWASM(unsigned char* image, unsigned char* mask, unsigned char* regressors,
                                         const char* json, int debug) {
  if (debug) std::cout << "_____ Beginning computeGLMJSON" << std::endl;
  return kefExportFrame::fixedType(kefExportFrame::Call(__func__, json, debug).titled("from computeGLMJSON"),
                                   computeGLMTemplate, image, mask, regressors);
}

KEF_EXPORT unsigned char* butterworthFilterImageWASM(unsigned char* image, const char* json, int debug) {
  // The text goes along as an ordinary argument and is not given to the Call, which leaves the
  // parsing to the body, after the image is linked.
  return kefExportFrame::fixedType({__func__, debug}, butterworthFilterImageTemplate, image, json);
}

KEF_EXPORT unsigned char* weightedRegressOutImageWASM(unsigned char* image, unsigned char* regressors,
                                                      unsigned char* weights, int debug) {
  // Printed before the frame is entered, so the line appears even when the image block is refused.
  keffMRIExports::printWeightsLine("______ in weighted RegressOutImage  weights=", weights, debug);
  return kefExportFrame::fixedType({__func__, debug}, weightedRegressOutImageTemplate, image, regressors, weights);
}

KEF_EXPORT unsigned char* computeSeedCorrelationImageWASM(unsigned char* image, unsigned char* seeds,
                                                          unsigned char* weights, const char* json, int debug) {
  return kefExportFrame::noVoxelType(
      kefExportFrame::Call(__func__, json, debug).titled("computeSeedCorrelationImageJSON"),
      computeSeedCorrelationImageTemplate, image, seeds, weights);
}
