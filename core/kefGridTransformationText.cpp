// The legacy text form of a grid transformation. Values come from fixed
// line positions relative to the header line; comment lines are skipped by
// position. Current form ("#molvrBaseGridTransform2 File"): ten head lines
// (origin, spacing, dimensions, interpolation mode) then one line per
// control point. Older form ("#molvrBaseGridTransform File"): eight head
// lines, no mode, always B-spline.
#include <iostream>
#include <sstream>

#include "core/kefBlock.h"
#include "core/kefClassicNumbers.h"
#include "core/kefGridTransformation.h"
#include "core/kefTextNumbers.h"

namespace {

int refuseLine(int64_t index, const std::string& line) {
  std::cerr << "Bad grid transformation text line " << index << ": " << line << std::endl;
  return 0;
}

int refuseShort(int64_t have, int64_t needed) {
  std::cerr << "Grid transformation text ends early: " << have << " lines from its header, "
            << needed << " needed" << std::endl;
  return 0;
}

}  // namespace

std::string kefGridTransformation::textSerialize(int debug) {
  std::ostringstream os = kefClassicNumbers::classicStream();
  os.precision(5);
  os << "#molvrBaseGridTransform2 File\n";
  os << "#Origin\n" << origin[0] << " " << origin[1] << " " << origin[2] << "\n";
  os << "#Spacing\n" << spacing[0] << " " << spacing[1] << " " << spacing[2] << "\n";
  os << "#Dimensions\n" << dimensions[0] << " " << dimensions[1] << " " << dimensions[2] << "\n";
  os << "#Interpolation Mode\n" << (bsplineMode ? 4 : 1) << "\n";
  os << "#Displacements\n";
  const int64_t n = numberOfControlPoints;
  if (debug) std::cout << "Grid: np=" << n << " l=" << 3 * n << std::endl;
  // A grid that was never initialized has no displacement lines.
  if (n > 0) {
    const float* d = displacements->getData();
    for (int64_t c = 0; c < n; c++)
      os << c << " " << d[c] << " " << d[n + c] << " " << d[2 * n + c] << "\n";
  }
  return os.str();
}

// Everything is read and checked before the grid changes, so a refused text
// leaves the grid and the offset as they were.
int kefGridTransformation::textParse(const std::vector<std::string>& lines, int& offset, int debug) {
  const int64_t count = static_cast<int64_t>(lines.size());
  if (offset < 0 || offset >= count) return 0;
  const std::string& header = lines[offset];
  if (debug) std::cout << "offset=" << offset << "line=" << header << std::endl;
  int current;
  if (header.find("#molvrBaseGridTransform File") != std::string::npos)
    current = 0;
  else if (header.find("#molvrBaseGridTransform2 File") != std::string::npos)
    current = 1;
  else
    return 0;
  if (debug) std::cout << "read_interp_mode=" << current << std::endl;

  const int64_t head = current ? 10 : 8;
  if (count - offset < head) return refuseShort(count - offset, head);
  float org[3], spc[3];
  int dims[3];
  if (!kefTextNumbers::readFloats(lines[offset + 2], 3, org))
    return refuseLine(offset + 2, lines[offset + 2]);
  if (!kefTextNumbers::readFloats(lines[offset + 4], 3, spc))
    return refuseLine(offset + 4, lines[offset + 4]);
  if (!kefTextNumbers::readInts(lines[offset + 6], 3, dims) || dims[0] < 1 || dims[1] < 1 ||
      dims[2] < 1)
    return refuseLine(offset + 6, lines[offset + 6]);
  int bspline = 1;
  if (current) {
    int mode = 4;  // a mode line without a number means B-spline
    kefTextNumbers::Scanner(lines[offset + 8]).nextInt(mode);
    bspline = mode == 4 ? 1 : 0;
  }
  if (debug) std::cout << "Initializing grid " << dims[0] << "*" << dims[1] << "*" << dims[2] << std::endl;

  const int64_t counts[3] = {dims[0], dims[1], dims[2]};
  const int64_t n = kefBlock::checkedProduct(counts, 3);
  if (n < 0 || n > count - offset - head) return refuseShort(count - offset, head + n);
  std::vector<float> values(static_cast<size_t>(3 * n));
  for (int64_t c = 0; c < n; c++) {
    const int64_t at = offset + head + c;
    const std::string& line = lines[at];
    if (debug && (c == 0 || c == n - 1))
      std::cout << "data point = " << c << " = " << line << std::endl;
    // The index column is read and not used: the c-th line is point c.
    kefTextNumbers::Scanner s(line);
    int index;
    if (!s.nextInt(index) || !s.nextFloat(values[c]) || !s.nextFloat(values[n + c]) ||
        !s.nextFloat(values[2 * n + c]))
      return refuseLine(at, line);
  }
  initializeGrid(dims, spc, org, bspline);
  float* d = getData();
  for (int64_t i = 0; i < 3 * n; i++) d[i] = values[i];
  offset = static_cast<int>(offset + head + n);
  return 1;
}
