// Joint histogram of pairs of 16-bit values (x from the first image, y from
// the second) with the similarity measures every registration minimizes.
// Pairs are binned directly (one bin per value) or, with an intensity scale
// of 2 or more, spread bilinearly over four bins after dividing both values
// by the scale; shares are then counted in hundredths of a unit of weight so
// that they stay integers.
#ifndef KEF_JOINT_HISTOGRAM_H
#define KEF_JOINT_HISTOGRAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/kefObject.h"
#include "core/kefSimpleMatrix.h"

class kefJointHistogram : public kefObject {
 public:
  explicit kefJointHistogram(const std::string& name);

  // Bins clamped to 2..1024 per axis, scale to 1..10; clears every count.
  void initialize(int nx, int ny, int intscale);
  void zero();
  void backup();
  void restore();
  // The counts and total of `other`, a histogram of the same bins (a second
  // saved state); 0, and nothing copied, when the bins differ.
  int copyCounts(const kefJointHistogram& other);

  // Counts and totals are 64-bit: with interpolated binning one unit of
  // weight counts 100, so 32-bit totals would wrap above about 21 million
  // voxels.
  int64_t getnumsamples() const { return numsamples; }
  void getnumbins(int* out) const;
  int getintscale() const { return intscale; }
  // Count of x bin i and y bin j (0 outside the histogram).
  int64_t getbin(int i, int j) const;

  void modifybin(short x, short y, int weight);
  void interpolatemodifybin(short x, short y, int weight);

  // Adds factor x weight for every voxel of the inclusive box
  // bounds = {x0, x1, y0, y1, z0, z1} of images of dimensions dims (x, y
  // at least); numweights 1 weighs by weight1, 2 by weight1 + weight2, any
  // other value by 1. The caller keeps the box inside every image. A
  // histogram that was never initialized is left untouched. Returns 1.
  int weightedFillHistogram(const short* image1, const short* image2, const short* weight1,
                            const short* weight2, int numweights, int factor, int reset,
                            const int* dims, const int* bounds);
  int fillHistogram(const short* image1, const short* image2, int factor, int reset,
                    const int* dims, const int* bounds);

  static int getWeight0(int64_t index, const short* weight1, const short* weight2) { return 1; }
  static int getWeight1(int64_t index, const short* weight1, const short* weight2) {
    return weight1[index];
  }
  static int getWeight2(int64_t index, const short* weight1, const short* weight2) {
    return static_cast<int>(weight1[index]) + static_cast<int>(weight2[index]);
  }

  double computeSSD() const;
  // Squared weighted correlation of the bin indices.
  double computeCC() const;
  double entropyX() const;
  double entropyY() const;
  double jointEntropy() const;
  double computeMI() const;
  double computeNMI() const;
  // The value a registration minimizes: 0 SSD, 1 -CC, 2 -MI, any other -NMI.
  double computeMetric(int code) const;

  void print() const;
  std::unique_ptr<kefSimpleMatrix<float>> exportHistogram(const std::string& name) const;

 protected:
  // Interpolated binning of one axis, per value: the offset of the lower
  // bin, its weight and the upper bin's weight. The fill looks the shares'
  // factors up instead of dividing; values past the table are skipped.
  struct AxisShare {
    int64_t offset;
    float lower;
    float upper;
  };
  void buildAxisShares(std::vector<AxisShare>& table, float maxinterp, int64_t stride) const;
  template <int NumWeights, bool Interpolated>
  void fillBox(const short* image1, const short* image2, const short* weight1, const short* weight2,
               int64_t factor, const int* dims, const int* bounds);
  // Both return the change of the total, which the caller adds.
  int64_t addDirect(int x, int y, int64_t weight);
  int64_t addInterpolated(int x, int y, int64_t weight);
  // Marginal and joint entropies in one pass over the bins.
  void entropies(double* hx, double* hy, double* hxy) const;

  std::vector<int64_t> bins;
  std::vector<int64_t> backupBins;
  int numbinsx = 0;
  int numbinsy = 0;
  float maxbinx = 0;
  float maxinterpx = 0;
  float maxbiny = 0;
  float maxinterpy = 0;
  int intscale = 1;
  int totalbins = 0;
  int64_t numsamples = 0;
  int64_t backupNumsamples = 0;
  std::vector<AxisShare> sharesX;
  std::vector<AxisShare> sharesY;
  // Marginal sums of the entropy pass, sized by initialize so that no
  // measure allocates.
  mutable std::vector<int64_t> columnTotals;
  mutable std::vector<int64_t> rowTotals;
};

#endif
