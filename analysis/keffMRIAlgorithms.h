// Time-series algorithms of functional MRI: the voxel-wise general linear
// model, Legendre drift regressors, least-squares regression of nuisance
// regressors (plain and weighted), the second-order Butterworth filter, the
// global signal and its regression, weighted correlation matrices and seed
// correlation maps.
//
// A time-series matrix has one row per time point and one column per signal
// (voxel, region, regressor or seed). Frame weights hold one entry per time
// point; which weight keeps a time point differs by operation (see each).
// Failures write one line to standard error and return 0 (or an empty
// result); nothing is thrown except on a failed allocation.
//
// Sums run in a fixed order and precision (stated per operation), so every
// build gives the same bits.
#ifndef KEF_FMRI_ALGORITHMS_H
#define KEF_FMRI_ALGORITHMS_H

#include <Eigen/Dense>

#include <memory>
#include <string>

#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"

class keffMRIAlgorithms {
 public:
  keffMRIAlgorithms() = delete;

  // Betas of the last numtasks regressor columns, voxel by voxel, as the
  // frames of a new float image "beta_image" (x, y, z of the input, 1
  // component, the input's spacing). Time points are all frames of all
  // components (T = frames x components); numtasks outside 0 .. T-1 becomes
  // T. Each beta is the single-precision sum over t, in order, of
  // L(j, t) * y(t) with L = (X^T X)^-1 X^T. Voxels whose mask byte is 0 stay
  // 0; a mask of other x, y, z dimensions is ignored after a line. Empty when
  // the regressors do not have T rows and at least numtasks columns, or when
  // their columns are dependent.
  static std::unique_ptr<kefSimpleImage<float>> computeGLM(kefSimpleImage<float>* timeseries,
                                                           kefSimpleImage<unsigned char>* mask,
                                                           kefSimpleMatrix<float>* regressors,
                                                           int numtasks);

  // Legendre polynomial of order 0 .. 6 (clamped) at x, in single precision.
  static float legendre(float x, int order);

  // numframes (at least 1) rows by order + 1 (order clamped to 0 .. 6)
  // columns: column j holds P_j at t running from -1 to +1 over the frames
  // (t = 0 for a single frame).
  static Eigen::MatrixXf createDriftRegressor(int numframes, int order);

  // output = Y - X L Y, the product summed as kefEigenUtil::inPlaceMultiply3
  // sums it. 0 (output unchanged) when the sizes do not chain.
  static int regressOut(const Eigen::MatrixXf& input, const Eigen::MatrixXf& regressors,
                        const Eigen::MatrixXf& lsq, Eigen::MatrixXf& output);

  // weighted = diag(w) X; returns its least-squares matrix. Empty (after a
  // line) when w's length is not X's row count or the weighted columns are
  // dependent; *ok, when given, tells which.
  static Eigen::MatrixXf createWeightedLSQ(const Eigen::MatrixXf& regressors,
                                           const Eigen::VectorXf& weights,
                                           Eigen::MatrixXf& weighted, int* ok = nullptr);

  // The residual of the fit of diag(w) Y on the weighted regressors, divided
  // back by w on rows with |w| > 0.001 (other rows keep the weighted
  // residual). 0 when w's length differs from the rows of Y or of the
  // weighted regressors, or when the sizes do not chain.
  static int weightedRegressOut(const Eigen::MatrixXf& input, const Eigen::MatrixXf& weighted,
                                const Eigen::VectorXf& weights, const Eigen::MatrixXf& lsq,
                                Eigen::MatrixXf& scratch, Eigen::MatrixXf& output);

  // Second-order Butterworth filter, one forward pass per column from a zero
  // state, in double precision (outputs stored in single). type "high" is
  // the high-pass filter, any other text the low-pass one. A negative cutoff
  // becomes 0.02 (low) or 0.1 (high), a negative sample rate 0.6452; then
  // the sample rate must be finite and positive and the cutoff finite and
  // strictly between 0 and half the sample rate. With 3 or more weights
  // (there must then be one per row), a row of weight below 0.5 takes the
  // values of the next row of weight 0.5 or more; a trailing run of such
  // rows keeps its own. Output becomes rows x columns of the input.
  static int butterworthFilter(const Eigen::MatrixXf& input, Eigen::MatrixXf& output,
                               const Eigen::VectorXf& weights, Eigen::MatrixXf& scratch,
                               std::string type, float cutoff, float sampleRate, int debug);

  // butterworthFilter of every voxel's series (the frames of the first
  // component), bit for bit, without weights; the output must have the
  // input's dimensions, and its further components become 0.
  static int butterworthFilterImage(kefSimpleImage<float>* input, kefSimpleImage<float>* output,
                                    std::string type, float cutoff, float sampleRate);

  // The mean of every row of weight above 0.5 (0 for other rows) over its
  // finite entries, scaled to unit length; all 0 when it has no length. A weight vector of at most 2
  // entries is replaced in place by one 1 per row.
  static int computeGlobalSignal(const Eigen::MatrixXf& input, Eigen::VectorXf& weights,
                                 Eigen::VectorXf& globalSignal);

  // Every column minus its projection on the global signal over the rows of
  // weight above 0.5; other rows are 0. Weights as computeGlobalSignal.
  static int regressGlobalSignal(const Eigen::MatrixXf& input, Eigen::VectorXf& weights,
                                 const Eigen::VectorXf& globalSignal, Eigen::MatrixXf& output);

  // n x n Pearson correlations over the rows of weight above 0 (Fisher z
  // with toz, one " toz " line per pair on standard output). The weights
  // are replaced in place by 1/K on kept rows and 0 elsewhere (K kept rows;
  // at most 2 entries first become one 1 per row). A column without spread
  // correlates 0 with everything, itself included.
  static int computeCorrelationMatrix(const Eigen::MatrixXf& input, int toz,
                                      Eigen::VectorXf& weights, Eigen::MatrixXf& output);

  // Correlation of every voxel's series (the image's frames, first
  // component) with each seed column, as one output frame per seed (x, y, z
  // of the input, 1 component, the input's spacing). Weights as
  // computeCorrelationMatrix; "Sumw=" K is printed.
  static int computeSeedMapImage(kefSimpleImage<float>* input, const Eigen::MatrixXf& seeds, int toz,
                                 Eigen::VectorXf& weights, kefSimpleImage<float>* output);
};

#endif
