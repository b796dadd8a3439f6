// Self-checks of the numeric services against known answers: the dense
// matrix bridge and products, the p/t/z conversions, the MAT-file reader,
// the bending energy of a grid and the grid text round trip. Each writes
// its steps on standard output and returns a failure count, an error
// measure or a sentinel (a block it cannot read, never read past).
#ifndef KEF_NUMERIC_CHECKS_H
#define KEF_NUMERIC_CHECKS_H

#include <memory>

#include "core/kefSimpleVector.h"

class kefNumericChecks {
 public:
  kefNumericChecks() = delete;

  static constexpr float kUnreadableMatFile = 1000.0f;

  // Failed comparisons 0..3 of the 4x4 table matrix, its product M^T M and
  // a least-squares fit of noisy data (the C random generator is seeded
  // with the time); -1 when a block does not link or the matrix has fewer
  // than 4 rows or columns.
  static int eigenUtils(unsigned char* matrix, unsigned char* vector);
  // Failed comparisons 0..8 of the library's products with Eigen's on
  // random matrices (the C random generator as it stands).
  static int eigenUtilOperations(int debug);
  // Failed cases 0..15 of the stored p, t, z table.
  static int PTZConversions(int debug);
  // Largest absolute difference between the matrix `name` of a MAT-file
  // (bytes in an unsigned 8-bit vector block) and a matrix block;
  // kUnreadableMatFile when a block does not link, the file yields no
  // matrix or the two differ in size.
  static float matlabParse(unsigned char* matfile, unsigned char* matrix, const char* name, int debug);
  // Failed tests 0..14 of the first grid of a combo block against the
  // stored bending energies; -1 when the block is no combo, holds no grid
  // or its first grid has fewer than 257 control points.
  static int bendingEnergy(unsigned char* combo);
  // The text of the combo transformation parsed from `text`, as far as the
  // parse got, in a new "simplevector" char vector; empty for a null text.
  static std::unique_ptr<kefSimpleVector<signed char>> mirrorComboTransformText(const char* text, int debug);
};

#endif
