// The Butterworth filter against scipy.signal, its defaults, its fill of
// dropped time points and its refusals.
#include <gtest/gtest.h>

#include <limits>

#include "analysis/keffMRIAlgorithms.h"
#include "analysis/keffMRITestUtil.h"

namespace {

using keffMRITest::pyMatrix;
using keffMRITest::randomMatrix;

// Return code, filtered matrix and captured text of one call, kept together so a test can check
// all three. The tests expect 1 for success and 0 for a refusal; -1 is neither, so a result that
// was never assigned fails both checks.
struct FilterRun {
  int result = -1;
  Eigen::MatrixXf output;
  kefTest::Output printed;
};

// Runs butterworthFilter with a fresh output and scratch matrix on each call, so nothing carries
// over between runs. The default weights are an empty vector, which fills no time points.
FilterRun filter(const Eigen::MatrixXf& input, const std::string& type, float cutoff, float rate,
                 const Eigen::VectorXf& weights = Eigen::VectorXf()) {
  FilterRun run;
  Eigen::MatrixXf scratch;
  // The lambda writes result and output through references, while the text comes back as capture's
  // return value.
  run.printed = kefTest::capture([&] {
    run.result = keffMRIAlgorithms::butterworthFilter(input, run.output, weights, scratch, type, cutoff, rate, 0);
  });
  return run;
}

// One forward pass from a zero state: lfilter, not filtfilt.
std::string scipyFilter(const std::string& input, const std::string& btype, double cutoff, double rate) {
  // 17 digits carry a double through text unchanged. A cutoff of 0.15f widens to
  // 0.15000000596046448 and reaches scipy as that value, not as 0.15, so both sides design the
  // same filter.
  std::ostringstream s;
  s.precision(17);
  // butter takes the cutoff as a fraction of the Nyquist rate, which is rate / 2, hence 2 * cutoff
  // / rate: 0.15 at rate 1 becomes 0.3. axis=0 runs the filter down the rows, which are time;
  // lfilter's default is the last axis.
  s << "b, a = signal.butter(2, 2 * " << cutoff << " / " << rate << ", btype='" << btype << "')\n"
    << "show(signal.lfilter(b, a, " << input << ", axis=0))\n";
  return s.str();
}

TEST(Butterworth, MatchesScipyButterAndLfilter) {
  QV_REQUIRE_PYTHON();
  // The shift by 2 puts the values between 1 and 3, so each column has a clear mean that the two
  // filter types treat differently.
  const Eigen::MatrixXf x = randomMatrix(40, 3, -1.0f, 1.0f, 5) + Eigen::MatrixXf::Constant(40, 3, 2.0f);
  struct Case {
    const char* type;
    const char* btype;
    float cutoff, rate;
  };
  // The last two are the defaults that negative values stand for.
  const Case cases[] = {{"low", "lowpass", 0.15f, 1.0f},    {"high", "highpass", 0.15f, 1.0f},
                        {"low", "lowpass", 0.45f, 1.0f},    {"high", "highpass", 0.01f, 0.5f},
                        {"low", "lowpass", 0.02f, 0.6452f}, {"high", "highpass", 0.1f, 0.6452f}};
  // x is defined once and every case appends its own show, so the printed blocks follow the order
  // of cases. The comparison loop below relies on that order.
  std::string script = std::string("import numpy as np\nfrom scipy import signal\n") + keffMRITest::kPrintRows +
                       "x = " + pyMatrix(x) + "\n";
  for (const Case& c : cases) script += scipyFilter("x", c.btype, c.cutoff, c.rate);
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script));
  // 6 cases of 40 rows and 3 columns make 720 numbers. This has to stop the test on a mismatch,
  // because the loops below index ref without a bounds check.
  ASSERT_EQ(ref.size(), 6u * 40 * 3);
  size_t at = 0;
  for (const Case& c : cases) {
    const FilterRun run = filter(x, c.type, c.cutoff, c.rate);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.printed.out + run.printed.err, "");
    Eigen::MatrixXd r(40, 3);
    // Each block is read row by row: the second case starts at 120, so its row 2, column 1 is
    // ref[120 + 2 * 3 + 1] = ref[127].
    for (int t = 0; t < 40; t++)
      for (int j = 0; j < 3; j++) r(t, j) = ref[at + t * 3 + j];
    at += 120;
    keffMRITest::expectClose(run.output, r, 1e-6, 1e-6, std::string(c.type) + " " + std::to_string(c.cutoff));
  }
}

TEST(Butterworth, DefaultsForNegativeValuesAndTheTypeText) {
  const Eigen::MatrixXf x = randomMatrix(30, 2, 0.0f, 10.0f, 8);
  const Eigen::MatrixXf low = filter(x, "low", 0.02f, 0.6452f).output;
  const Eigen::MatrixXf high = filter(x, "high", 0.1f, 0.6452f).output;
  // Negative settings must give the same bits as the spelled-out defaults. The default cutoff
  // depends on the type, 0.02 for low and 0.1 for high, while both share the rate 0.6452.
  EXPECT_TRUE(keffMRITest::sameBits(filter(x, "low", -1.0f, -1.0f).output, low));
  EXPECT_TRUE(keffMRITest::sameBits(filter(x, "high", -1.0f, -1.0f).output, high));
  // Cutoff and rate are replaced independently: here only the cutoff is negative. Its size does
  // not matter, since -0.5 selects 0.1 just as -1 does.
  EXPECT_TRUE(keffMRITest::sameBits(filter(x, "high", -0.5f, 0.6452f).output, high));
  // Shows that sameBits can tell the two baselines apart, so the matches above mean something.
  EXPECT_FALSE(keffMRITest::sameBits(low, high));
  // Only the exact text "high" is the high-pass filter.
  const Eigen::MatrixXf lowAtDefault = filter(x, "low", 0.15f, 1.0f).output;
  for (const char* type : {"", "High", "HIGH", "highpass", "band", "high "})
    EXPECT_TRUE(keffMRITest::sameBits(filter(x, type, 0.15f, 1.0f).output, lowAtDefault)) << type;
  // The first output of every column is a0 times the first input.
  const double omega = std::tan(3.14159265358979 * static_cast<double>(0.15f) / 1.0), c = 1.0 / omega;
  const double a0 = 1.0 / (1.0 + static_cast<double>(1.41421354f) * c + c * c);
  for (int j = 0; j < 2; j++) EXPECT_EQ(lowAtDefault(0, j), static_cast<float>(a0 * x(0, j)));
}

TEST(Butterworth, DroppedTimePointsTakeTheNextKeptOne) {
  QV_REQUIRE_PYTHON();
  const Eigen::MatrixXf x = randomMatrix(5, 2, -3.0f, 3.0f, 13);
  Eigen::VectorXf w(5);
  w << 1, 0, 0, 1, 0;
  const FilterRun run = filter(x, "low", 0.15f, 1.0f, w);
  ASSERT_EQ(run.result, 1);
  // Time points 1 and 2 read time point 3; the trailing 4 keeps its own.
  Eigen::MatrixXf filled = x;
  // The fill looks forward in time, so both dropped rows copy row 3 and not the kept row 0 before
  // them.
  filled.row(1) = x.row(3);
  filled.row(2) = x.row(3);
  const std::string script = std::string("import numpy as np\nfrom scipy import signal\n") +
                             keffMRITest::kPrintRows + "x = " + pyMatrix(filled) + "\n" +
                             scipyFilter("x", "lowpass", 0.15, 1.0);
  // The script gets the double 0.15 while the filter got 0.15f; the gap of about 6e-9 is far below
  // the tolerance used here.
  keffMRITest::expectClose(run.output, keffMRITest::referenceMatrix(kefTest::runPython(script), 5, 2), 1e-6,
                           1e-6, "filled");
  // A weight of 0.5 keeps its time point; two weights or none fill nothing.
  Eigen::VectorXf half = Eigen::VectorXf::Constant(5, 0.5f);
  const Eigen::MatrixXf plain = filter(x, "low", 0.15f, 1.0f).output;
  // Equal bits also show that a weight only decides whether a time point is kept; it does not
  // scale the value.
  EXPECT_TRUE(keffMRITest::sameBits(filter(x, "low", 0.15f, 1.0f, half).output, plain));
  // Two zero weights for five rows are neither refused nor used as drops. Three weights for eight
  // rows, in the next test, are refused.
  EXPECT_TRUE(keffMRITest::sameBits(filter(x, "low", 0.15f, 1.0f, Eigen::VectorXf::Zero(2)).output, plain));
}

TEST(Butterworth, SettingsWithoutAStableFilterAreRefused) {
  const Eigen::MatrixXf x = randomMatrix(8, 2, 0.0f, 1.0f, 2);
  // NaN and infinity are not negative, so the defaults do not step in and the settings must be
  // refused as given.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float cutoff, rate;
  };
  // 0 cutoff: c = 1/0; at and beyond Nyquist: poles on or outside the unit
  // circle; 0 rate: 0/0.
  for (const Case c : {Case{0.0f, 1.0f}, Case{0.5f, 1.0f}, Case{0.7f, 1.0f}, Case{0.1f, 0.0f},
                       Case{nan, 1.0f}, Case{0.1f, nan}, Case{inf, 1.0f}, Case{0.1f, inf}})
    for (const char* type : {"low", "high"}) {
      const FilterRun run = filter(x, type, c.cutoff, c.rate);
      EXPECT_EQ(run.result, 0) << type << " " << c.cutoff << " " << c.rate;
      // x has two columns, so exactly one newline also shows that the message is not repeated for
      // each column.
      EXPECT_EQ(std::count(run.printed.err.begin(), run.printed.err.end(), '\n'), 1) << run.printed.err;
      EXPECT_NE(run.printed.err.find("Bad Butterworth filter settings"), std::string::npos);
    }
  // Just inside the band the filter is stable and finite.
  for (const char* type : {"low", "high"}) {
    // 0.499 lies just under the limit of 0.5 for rate 1. The 400 time points give a growing
    // response room to show, and inputs between 0 and 1 leave the bound of 100 generous.
    const FilterRun near = filter(randomMatrix(400, 1, 0.0f, 1.0f, 3), type, 0.499f, 1.0f);
    ASSERT_EQ(near.result, 1);
    EXPECT_TRUE(near.output.allFinite());
    EXPECT_LT(near.output.cwiseAbs().maxCoeff(), 100.0f);
  }
  // Weights of the wrong length: the output is a zero matrix of the input's size.
  const FilterRun bad = filter(x, "low", 0.15f, 1.0f, Eigen::VectorXf::Ones(3));
  EXPECT_EQ(bad.result, 0);
  EXPECT_EQ(bad.printed.err, "Bad array sizes for backfill.\n");
  // run.output starts out empty, so the 8 x 2 zeros must have been written by the refused call
  // itself.
  EXPECT_TRUE(keffMRITest::sameBits(bad.output, Eigen::MatrixXf::Zero(8, 2)));
}

}  // namespace

namespace {

// 300 voxels (a chunk and a part), 9 frames, 2 components: every voxel's
// first-component series filtered as a matrix column, bit for bit.
TEST(ButterworthImage, EveryVoxelAsItsOwnSeries) {
  const int dims[5] = {10, 6, 5, 9, 2};
  const float spacing[5] = {1, 2, 3, 4, 5};
  kefSimpleImage<float> input("series"), output("filtered");
  input.allocate(dims, spacing);
  const Eigen::MatrixXf values = randomMatrix(input.getLength(), 1, -50.0f, 50.0f, 17);
  std::copy(values.data(), values.data() + values.size(), input.getData());
  output.allocate(dims, spacing);
  // The 7s make any value the filter leaves unwritten visible, above all in the second component,
  // which must come out as 0. They are set once, so the high pass starts from the output of the
  // low pass.
  std::fill(output.getData(), output.getData() + output.getLength(), 7.0f);
  for (const char* type : {"low", "high"}) {
    ASSERT_EQ(keffMRIAlgorithms::butterworthFilterImage(&input, &output, type, 0.2f, 1.3f), 1);
    const int64_t voxels = 300;
    Eigen::MatrixXf series(9, 1), filtered, scratch;
    for (int64_t v = 0; v < voxels; v++) {
      // Frames lie one after another, 300 values each, so voxel 5 at frame 2 is at 5 + 2 * 300 =
      // 605. The first component ends at 2700 and the second runs to 5400.
      for (int t = 0; t < 9; t++) series(t) = input.getData()[v + t * voxels];
      ASSERT_EQ(keffMRIAlgorithms::butterworthFilter(series, filtered, Eigen::VectorXf(), scratch, type, 0.2f,
                                                     1.3f, 0),
                1);
      for (int t = 0; t < 9; t++)
        ASSERT_EQ(output.getData()[v + t * voxels], filtered(t)) << type << " voxel " << v << " frame " << t;
    }
    // The second component is not filtered: it is 0.
    for (int64_t i = voxels * 9; i < output.getLength(); i++) ASSERT_EQ(output.getData()[i], 0.0f);
  }
  // A cutoff of 0.8 at rate 1 is beyond 0.5. The return code is checked inside the lambda because
  // capture hands back only the text.
  kefTest::Output o = kefTest::capture(
      [&] { EXPECT_EQ(keffMRIAlgorithms::butterworthFilterImage(&input, &output, "low", 0.8f, 1.0f), 0); });
  EXPECT_NE(o.err.find("Bad Butterworth filter settings"), std::string::npos);
  kefSimpleImage<float> other("other");
  const int otherDims[5] = {10, 6, 5, 9, 1};
  // One component instead of two gives 2700 values against 5400. The settings 0.1 and 1.0 are
  // valid, so the refusal can only come from the mismatch in size.
  other.allocate(otherDims, spacing);
  o = kefTest::capture(
      [&] { EXPECT_EQ(keffMRIAlgorithms::butterworthFilterImage(&input, &other, "low", 0.1f, 1.0f), 0); });
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
}

}  // namespace
