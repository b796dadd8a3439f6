// Inputs and settings that several fMRI exports read alike: time-series and
// seed matrices, frame weights, regressor matrices, the Butterworth keys,
// and the regression (plain or weighted) prepared once for many series.
#ifndef KEF_FMRI_EXPORT_INPUTS_H
#define KEF_FMRI_EXPORT_INPUTS_H

#include <iostream>
#include <memory>
#include <string>

#include "analysis/keffMRIAlgorithms.h"
#include "core/kefPlatform.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"
#include "interface/kefExportFrame.h"
#include "support/kefEigenUtil.h"

namespace keffMRIExports {

// A float matrix block (a vector block reads as one column); false after
// the reader's line.
inline bool readMatrix(unsigned char* block, const char* name, int debug, Eigen::MatrixXf& out) {
  kefSimpleMatrix<float> matrix(name);
  return kefEigenUtil::deserializeAndMapToEigenMatrix(&matrix, block, out, debug) != 0;
}

// Frame weights: a given block is announced whatever the debug flag; no
// block gives defaultLength ones (nothing when defaultLength is 0).
inline bool readWeights(unsigned char* block, Eigen::Index defaultLength, Eigen::VectorXf& out) {
  kefSimpleVector<float> vector("vector");
  return kefEigenUtil::deserializeAndMapToEigenVector(&vector, block, out, static_cast<int>(defaultLength), 1.0f,
                                                      1) != 0;
}

// The regressors must be a matrix block, linked in place.
inline std::unique_ptr<kefSimpleMatrix<float>> linkRegressors(unsigned char* block, const char* name) {
  std::unique_ptr<kefSimpleMatrix<float>> regressors;
  if (block != nullptr) regressors = kefExportFrame::link<kefSimpleMatrix<float>>(block, name);
  if (!regressors) std::cerr << "Failed to deserialize regressor matrix" << std::endl;
  return regressors;
}

// The opening lines of the regression exports: an empty line, then the
// label and the weight block's address as the registry prints addresses.
inline void printWeightsLine(const char* label, const unsigned char* weights, int debug) {
  if (debug) std::cout << std::endl << label << kefPlatform::printableAddress(weights) << std::endl;
}

struct FilterSettings {
  std::string type;
  float cutoff;
  float sampleRate;
};

// "type" ("low"), "cutoff" (0.15), "sampleRate" (1), printed as read.
inline FilterSettings readFilterSettings(const kefJSONParameterList& plist, int debug) {
  FilterSettings s{plist.getValue("type", "low"), plist.getFloatValue("cutoff", 0.15f, 0),
                   plist.getFloatValue("sampleRate", 1.0f, 0)};
  if (debug)
    std::cout << "Filter type=" << s.type << ", cutoff=" << s.cutoff << ", samplerate=" << s.sampleRate
              << std::endl;
  return s;
}

// Parses a text that the export reads after its inputs; the titled list
// print of the analysis exports.
inline std::unique_ptr<kefJSONParameterList> parseTitled(const char* json, const char* title, int debug) {
  std::unique_ptr<kefJSONParameterList> plist = kefExportFrame::parse(json);
  if (plist && debug) plist->print(title, kefExportFrame::kTitledListPrefix);
  return plist;
}

// The regression of many series on one set of regressors: weighted with
// more than 1 weight, plain otherwise; the least-squares matrix is made once.
class Regression {
 public:
  enum class State { ready, badWeights, singular };

  Regression(const Eigen::MatrixXf& regressors, const Eigen::VectorXf& weights, Eigen::Index timePoints)
      : x(regressors), w(weights), weighted(weights.size() > 1) {
    // A weight per time point and per regressor row, or no weighting.
    if (weighted && (w.size() != timePoints || w.size() != x.rows())) {
      kefExportFrame::fail("the weights must have one entry per time point: " + std::to_string(w.size()) +
                           " weights for " + std::to_string(timePoints) + " time points and " +
                           std::to_string(x.rows()) + " regressor rows");
      state = State::badWeights;
      return;
    }
    int ok = 0;
    lsq = weighted ? keffMRIAlgorithms::createWeightedLSQ(x, w, xw, &ok) : kefEigenUtil::createLSQMatrix(x, &ok);
    state = ok ? State::ready : State::singular;
  }

  State status() const { return state; }

  // 1 done, 0 when the sizes do not chain (output unchanged).
  int run(const Eigen::MatrixXf& series, Eigen::MatrixXf& output) {
    return weighted ? keffMRIAlgorithms::weightedRegressOut(series, xw, w, lsq, scratch, output)
                    : keffMRIAlgorithms::regressOut(series, x, lsq, output);
  }

 private:
  Eigen::MatrixXf x;
  Eigen::VectorXf w;
  bool weighted;
  Eigen::MatrixXf xw, lsq, scratch;
  State state = State::ready;
};

}  // namespace keffMRIExports

#endif
