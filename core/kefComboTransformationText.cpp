// The legacy combo transformation text. One grid:
//   "#molvrNewComboTransform File", "#NonLinearFirst ", 1,
//   "#Linear Component", four matrix rows, then the grid text.
// None or several grids:
//   "#molvrMultiComboTransform File", "#Number of Non Linear Transformations ",
//   G, "#NonLinearFirst ", 1, "#Linear Component", four rows, G grid texts.
// A bare grid text ("#molvrBaseGridTransform2 File") is read as one grid.
#include <iostream>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "core/kefComboTransformation.h"
#include "core/kefTextNumbers.h"

namespace {

int refuseText(const std::string& why) {
  std::cerr << "Can not read combo transformation text: " << why << std::endl;
  return 0;
}

}  // namespace

std::string kefComboTransformation::textSerialize(int debug) {
  std::ostringstream os = kefClassicNumbers::classicStream();
  // Five significant digits: 123.4567 is written as 123.46, so a matrix read back from the text
  // can differ slightly from the one in memory.
  os.precision(5);
  const size_t g = grids.size();
  // Exactly one grid uses the short form without a count. An empty combo takes the other branch
  // and states 0 grids.
  if (g == 1) {
    os << "#molvrNewComboTransform File\n";
  } else {
    os << "#molvrMultiComboTransform File\n";
    os << "#Number of Non Linear Transformations \n" << g << "\n";
  }
  os << "#NonLinearFirst \n" << 1 << "\n";
  os << "#Linear Component\n";
  float m[4][4];
  linearPart->getMatrix(m);
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) os << m[r][c] << " ";
    os << "\n";
  }
  if (debug) std::cout << "Header =\n\n\n" << os.str() << "\n\n" << std::flush;
  // Grids are written in list order and textParse appends them in the same order, which keeps the
  // order of application.
  for (const auto& grid : grids) os << grid->textSerialize(debug);
  return os.str();
}

int kefComboTransformation::textParse(const std::vector<std::string>& lines, int& offset, int debug) {
  const int64_t count = static_cast<int64_t>(lines.size());
  // An offset outside the text returns 0 without a message.
  if (offset < 0 || offset >= count) return 0;
  const std::string& header = lines[offset];
  if (debug) std::cout << header << debug << std::endl;
  enum Kind { OneGrid, SeveralGrids, BareGrid } kind;
  if (header.find("#molvrNewComboTransform File") != std::string::npos) {
    kind = OneGrid;
  } else if (header.find("#molvrMultiComboTransform File") != std::string::npos) {
    kind = SeveralGrids;
  } else if (header.find("#molvrBaseGridTransform2 File") != std::string::npos) {
    kind = BareGrid;
  } else {
    if (debug) std::cerr << "Bad header line " << header << std::endl;
    return 0;
  }

  int64_t at = offset;
  int numberOfGrids = 1;
  int nonLinearFirst = 1;
  auto countLine = [&](int& value) {
    at += 2;
    return at < count && kefTextNumbers::leadingInt(lines[at], value);
  };
  if (kind == OneGrid && !countLine(nonLinearFirst)) return refuseText("no non-linear-first count");
  if (kind == SeveralGrids) {
    if (!countLine(numberOfGrids)) return refuseText("no grid count");
    if (!countLine(nonLinearFirst)) return refuseText("no non-linear-first count");
  }
  if (nonLinearFirst == 0) {
    std::cerr << "Bad Grid Transformation as nonlinearfirst=0 is not supported here" << std::endl;
    // Of the refusals here, only this one moves the caller's offset: it is left on the line that
    // holds the 0.
    offset = static_cast<int>(at);
    return 0;
  }
  if (debug) std::cout << "numgrids=" << numberOfGrids << " nonlinear=" << nonLinearFirst << std::endl;
  if (numberOfGrids < 0) return refuseText("negative grid count");

  float m[4][4];
  if (kind != BareGrid) {
    at += 2;
    if (at + 4 > count) return refuseText("the linear component ends early");
    for (int r = 0; r < 4; r++)
      if (!kefTextNumbers::readFloats(lines[at + r], 4, m[r]))
        return refuseText("bad linear component row \"" + lines[at + r] + "\"");
    at += 4;
  }

  // Each grid text takes at least eleven lines, so a count the text cannot
  // hold ends at the first grid that is not there.
  std::vector<std::shared_ptr<kefGridTransformation>> read;
  // The grids advance this copy, so a grid that fails leaves the caller's offset where it was.
  int position = static_cast<int>(at);
  for (int i = 0; i < numberOfGrids; i++) {
    auto grid = std::make_shared<kefGridTransformation>("combogrid");
    if (!grid->textParse(lines, position, debug))
      return refuseText("grid " + std::to_string(i + 1) + " of " + std::to_string(numberOfGrids) +
                        " is not readable");
    read.push_back(std::move(grid));
    if (debug) std::cout << "added a new transformation, now have = " << read.size() << std::endl;
  }

  // A bare grid text carries no matrix, so the linear part keeps its present value and only the
  // grid list is replaced.
  if (kind != BareGrid) {
    linearPart->identity();
    linearPart->setMatrix(m);
    if (debug) linearPart->printSelf();
  }
  grids = std::move(read);
  // The caller can go on reading at the line where the last grid stopped.
  offset = position;
  return 1;
}
