// The fMRI exports on time-series matrices (one row per time point, one
// column per signal): Butterworth filter, correlation matrix, regression of
// nuisance regressors and of the global signal. When their algorithm fails,
// the correlation and regression exports return a float matrix of 0 x 0.
#include <iostream>

#include "interface/keffMRIExportInputs.h"

namespace {

using keffMRIExports::readMatrix;
using keffMRIExports::readWeights;

// The matrix is read before the text is parsed.
unsigned char* butterworthFilterTemplate(unsigned char* matrix, const char* json, int debug) {
  Eigen::MatrixXf input;
  // readMatrix reports its own failure, so the body just returns.
  if (!readMatrix(matrix, "matrix", debug, input)) return nullptr;
  auto plist = keffMRIExports::parseTitled(json, "from butterworthFilterJSON", debug);
  if (!plist) return nullptr;
  const keffMRIExports::FilterSettings s = keffMRIExports::readFilterSettings(*plist, debug);
  Eigen::MatrixXf output, scratch;
  const int ok = keffMRIAlgorithms::butterworthFilter(input, output, Eigen::VectorXf(), scratch, s.type, s.cutoff,
                                                      s.sampleRate, debug);
  // Settings the filter refuses end here. The defaults pass, as 0.15 lies below half the sampling
  // rate of 1; a cutoff of 0.6 at that rate gives a null pointer.
  if (!ok) return nullptr;
  if (debug) std::cout << "Butterworth Filter done " << ok << std::endl;
  return kefEigenUtil::serializeAndReturn(output, "filtered_matrix");
}

unsigned char* computeCorrelationMatrixTemplate(unsigned char* matrix, unsigned char* weights,
                                                kefJSONParameterList* plist, int debug) {
  const int toz = plist->getBooleanValue("toz", 0);
  Eigen::MatrixXf input;
  Eigen::VectorXf w;
  // The order matters: input.rows() is evaluated only after the matrix has been read, and it sets
  // the number of ones used when no weights are given. A matrix of 200 time points without weights
  // gets 200 ones.
  if (!readMatrix(matrix, "matrix", debug, input) || !readWeights(weights, input.rows(), w)) return nullptr;
  if (debug) std::cout << "To Z = " << toz << std::endl;
  Eigen::MatrixXf output;
  // ok is only printed. output starts as Eigen's empty 0 x 0 matrix, and it is serialized whether
  // or not the algorithm filled it, so a host must check the size as well as the pointer.
  const int ok = keffMRIAlgorithms::computeCorrelationMatrix(input, toz, w, output);
  if (debug) std::cout << "compute Correlation done " << ok << std::endl;
  return kefEigenUtil::serializeAndReturn(output, "correlation_matrix");
}

unsigned char* weightedRegressOutTemplate(unsigned char* matrix, unsigned char* regressors, unsigned char* weights,
                                          int debug) {
  keffMRIExports::printWeightsLine("______ in weighted RegressOutJSON  weights=", weights, debug);
  Eigen::MatrixXf input;
  if (!readMatrix(matrix, "matrix", debug, input)) return nullptr;
  auto linked = keffMRIExports::linkRegressors(regressors, "regrmatrix");
  Eigen::VectorXf w;
  // Absent weights stay an empty vector here, which selects the plain regression. A single weight
  // does too, because Regression needs more than one to apply weighting.
  if (!linked || !readWeights(weights, 0, w)) return nullptr;
  // Regression keeps its own copy of the regressors and weights, so linked has to live only until
  // the constructor returns.
  keffMRIExports::Regression regression(kefEigenUtil::mapToEigenMatrix(linked.get()), w, input.rows());
  // Weights that do not fit give a null pointer, for example 90 weights for 100 time points.
  // Dependent regressors go on to the empty matrix instead, so a host can tell the two apart.
  if (regression.status() == keffMRIExports::Regression::State::badWeights) return nullptr;
  Eigen::MatrixXf output;
  // Dependent regressors have been reported once; the placeholder follows.
  const int ok = regression.status() == keffMRIExports::Regression::State::ready ? regression.run(input, output) : 0;
  if (debug) std::cout << "regressedOUT done " << ok << std::endl;
  return kefEigenUtil::serializeAndReturn(output, "regress_out");
}

unsigned char* weightedRegressGlobalSignalTemplate(unsigned char* matrix, unsigned char* weights, int debug) {
  keffMRIExports::printWeightsLine("______ in weighted RegressOutJSON  weights=", weights, debug);
  Eigen::MatrixXf input;
  Eigen::VectorXf w, global;
  if (!readMatrix(matrix, "matrix", debug, input) || !readWeights(weights, 0, w)) return nullptr;
  // Averages the signals into one series, which the next step uses as the regressor. Without a
  // weight block w is empty in both steps.
  const int ok = keffMRIAlgorithms::computeGlobalSignal(input, w, global);
  // This line is printed whatever the debug flag says; without a weight block it shows weights=0.
  std::cout << "computed means " << ok << "( means=" << global.size() << " weights=" << w.size() << ")"
            << std::endl;
  Eigen::MatrixXf output;
  // The regression needs the global signal, so it is skipped when that failed; output then remains
  // 0 x 0 and is still serialized.
  const int regressed = ok ? keffMRIAlgorithms::regressGlobalSignal(input, w, global, output) : 0;
  if (debug) std::cout << "regressed global signal done " << regressed << std::endl;
  return kefEigenUtil::serializeAndReturn(output, "regress_glob");
}

}  // namespace

KEF_EXPORT unsigned char* butterworthFilterWASM(unsigned char* matrix, const char* json, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, butterworthFilterTemplate, matrix, json);
}

KEF_EXPORT unsigned char* computeCorrelationMatrixWASM(unsigned char* matrix, unsigned char* weights,
                                                       const char* json, int debug) {
  // The list is parsed before the body runs, so a bad text ends the call before the matrix is
  // read, the reverse of butterworthFilterWASM.
  return kefExportFrame::noVoxelType(kefExportFrame::Call(__func__, json, debug).titled("computeCorrelationMatrixJSON"),
                                     computeCorrelationMatrixTemplate, matrix, weights);
}

KEF_EXPORT unsigned char* weightedRegressOutWASM(unsigned char* matrix, unsigned char* regressors,
                                                 unsigned char* weights, int debug) {
  // There are no settings to parse here, so the Call holds just the name and debug flag, and the
  // body prints its opening line itself.
  return kefExportFrame::noVoxelType({__func__, debug}, weightedRegressOutTemplate, matrix, regressors, weights);
}

KEF_EXPORT unsigned char* weightedRegressGlobalSignalWASM(unsigned char* matrix, unsigned char* weights,
                                                          int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, weightedRegressGlobalSignalTemplate, matrix, weights);
}
