// The similarity measures of the joint histogram. Bin indices are used as
// numbers (bin units); N is the total weight. Logarithms are natural and
// come from kefPortableMath, so that every build computes the same bits.
#include <algorithm>
#include <iostream>
#include <limits>
#include <vector>

#include "core/kefPortableMath.h"
#include "registration/kefJointHistogram.h"

double kefJointHistogram::computeSSD() const {
  if (numsamples < 1) return 0.0;
  double sum = 0.0;
  for (int j = 0; j < numbinsy; j++) {
    const int64_t* row = &bins[static_cast<int64_t>(j) * numbinsx];
    for (int i = 0; i < numbinsx; i++) {
      const float d = static_cast<float>(i - j);
      sum += static_cast<double>(row[i]) * static_cast<double>(d * d);
    }
  }
  return sum / static_cast<double>(numsamples);
}

double kefJointHistogram::computeCC() const {
  double s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int j = 0; j < numbinsy; j++) {
    const int64_t* row = &bins[static_cast<int64_t>(j) * numbinsx];
    const double y = j;
    for (int i = 0; i < numbinsx; i++) {
      const double c = static_cast<double>(row[i]);
      const double x = i;
      s += c;
      sx += c * x;
      sy += c * y;
      sxx += c * x * x;
      syy += c * y * y;
      sxy += c * x * y;
    }
  }
  // Floors (single-precision constants) keep an empty or one-valued
  // histogram from dividing by zero.
  const double minTotal = static_cast<double>(0.01f);
  const double minVariance = static_cast<double>(0.00001f);
  if (s < minTotal) s = minTotal;
  const double mx = sx / s;
  const double my = sy / s;
  const double covariance = sxy / s - mx * my;
  double vx = sxx / s - mx * mx;
  double vy = syy / s - my * my;
  if (vx < minVariance) vx = minVariance;
  if (vy < minVariance) vy = minVariance;
  return covariance * covariance / (vx * vy);
}

namespace {

// ln N - (sum of T ln T) / N, the entropy of counts T summing to N. Without
// weight (N < 1) there is none: one quiet NaN, the same bits in every build
// (0/0 and ln 0 would leave the sign of the NaN to the platform).
double entropyFromSum(double sumTlogT, int64_t total) {
  if (total < 1) return std::numeric_limits<double>::quiet_NaN();
  const double n = static_cast<double>(total);
  return kefPortableMath::log(n) - sumTlogT / n;
}

inline double tLogT(int64_t t) {
  const double v = static_cast<double>(t);
  return v * kefPortableMath::log(v);
}

// t ln t of the small counts that fill most bins of a fine histogram, the
// very values tLogT gives (0 for t of 0 and 1), looked up without a branch
// on the count.
constexpr int64_t kTableSize = 4096;

const double* smallCountTable() {
  static const std::vector<double> table = [] {
    std::vector<double> t(kTableSize, 0.0);
    for (int64_t k = 2; k < kTableSize; k++) t[k] = tLogT(k);
    return t;
  }();
  return table.data();
}

// The sum over counts above 1 (a count of 1 adds 1 ln 1 = 0, and only
// positive counts enter an entropy).
inline double tLogTOfCount(int64_t t, const double* table) {
  if (static_cast<uint64_t>(t) < static_cast<uint64_t>(kTableSize)) return table[t];
  return t > 1 ? tLogT(t) : 0.0;
}

}  // namespace

void kefJointHistogram::entropies(double* hx, double* hy, double* hxy) const {
  std::fill(columnTotals.begin(), columnTotals.end(), 0);
  std::fill(rowTotals.begin(), rowTotals.end(), 0);
  const double* table = smallCountTable();
  double joint = 0.0;
  for (int j = 0; j < numbinsy; j++) {
    const int64_t* row = &bins[static_cast<int64_t>(j) * numbinsx];
    int64_t rowTotal = 0;
    for (int i = 0; i < numbinsx; i++) {
      const int64_t c = row[i];
      columnTotals[i] += c;
      rowTotal += c;
      joint += tLogTOfCount(c, table);
    }
    rowTotals[j] = rowTotal;
  }
  double sumX = 0.0, sumY = 0.0;
  for (int64_t t : columnTotals) sumX += tLogTOfCount(t, table);
  for (int64_t t : rowTotals) sumY += tLogTOfCount(t, table);
  *hx = entropyFromSum(sumX, numsamples);
  *hy = entropyFromSum(sumY, numsamples);
  *hxy = entropyFromSum(joint, numsamples);
}

double kefJointHistogram::entropyX() const {
  double hx, hy, hxy;
  entropies(&hx, &hy, &hxy);
  return hx;
}

double kefJointHistogram::entropyY() const {
  double hx, hy, hxy;
  entropies(&hx, &hy, &hxy);
  return hy;
}

double kefJointHistogram::jointEntropy() const {
  double hx, hy, hxy;
  entropies(&hx, &hy, &hxy);
  return hxy;
}

// A histogram without weight has no entropies (ln 0, 0/0); its MI and NMI
// are 0 rather than not-a-number.
double kefJointHistogram::computeMI() const {
  if (numsamples < 1) return 0.0;
  double hx, hy, hxy;
  entropies(&hx, &hy, &hxy);
  return hx + hy - hxy;
}

// All weight in one bin (two constant images) leaves a joint entropy of
// rounding noise around 0, and the quotient would be noise too: NMI 0.
double kefJointHistogram::computeNMI() const {
  if (numsamples < 1) return 0.0;
  double hx, hy, hxy;
  entropies(&hx, &hy, &hxy);
  if (hxy < 1e-9) return 0.0;
  return (hx + hy) / hxy - 1.0;
}

double kefJointHistogram::computeMetric(int code) const {
  switch (code) {
    case 0: return computeSSD();
    case 1: return -computeCC();
    case 2: return -computeMI();
    default: return -computeNMI();
  }
}

void kefJointHistogram::print() const {
  for (int j = 0; j < numbinsy; j++) {
    std::cout << "[ ";
    for (int i = 0; i < numbinsx; i++) std::cout << bins[i + static_cast<int64_t>(j) * numbinsx] << " ";
    std::cout << "] " << "\n";
  }
  std::cout << "Max = " << maxbinx << "," << maxbiny << "\n" << std::endl;
}

std::unique_ptr<kefSimpleMatrix<float>> kefJointHistogram::exportHistogram(const std::string& name) const {
  auto matrix = std::make_unique<kefSimpleMatrix<float>>(name);
  matrix->allocate(numbinsy, numbinsx);
  float* out = matrix->getData();
  for (int k = 0; k < totalbins; k++) out[k] = static_cast<float>(bins[k]);
  return matrix;
}
