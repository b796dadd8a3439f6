// Fuzz drivers of the grid and combo transformation texts: one selector
// byte, then the text. A text that reads must write a text that reads back
// to the same text, and a refused one must leave the object as it was.
#ifndef KEF_FUZZ_TRANSFORM_TEXT_DRIVER_H
#define KEF_FUZZ_TRANSFORM_TEXT_DRIVER_H

#include <new>
#include <string>
#include <vector>

#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "fuzz/kefFuzzJSONDriver.h"
#include "fuzz/kefFuzzTransformationDriver.h"
#include "support/kefLegacyFileSupport.h"

namespace kefFuzz {

// Selector: bit 0 the debug flag; the other bits choose the line at which
// the grid reader starts (0 .. number of lines).
inline Outcome gridText(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 1) return out;
  const int debug = bytes[0] & 1;
  const Balance before;
  try {
    std::unique_ptr<char[]> text = cString(bytes + 1, size - 1);
    const std::vector<std::string> lines = kefLegacyFileSupport::splitString(text.get(), "\n");
    int offset = static_cast<int>((bytes[0] >> 1) % (lines.size() + 1));
    const int start = offset;
    kefGridTransformation grid("grid");
    const std::string fresh = mapProbes(grid);
    if (!grid.textParse(lines, offset, debug)) {
      if (offset != start) out.fail("refused grid text moved the offset");
      if (grid.getNumberOfControlPoints() != 0 || mapProbes(grid) != fresh)
        out.fail("refused grid text changed the grid");
    } else {
      if (offset <= start || offset > static_cast<int>(lines.size()))
        out.fail("grid text read ended outside its lines");
      mapProbes(grid);
      const std::string written = grid.textSerialize(debug);
      const std::vector<std::string> again = kefLegacyFileSupport::splitString(written, "\n");
      kefGridTransformation back("grid_back");
      int at = 0;
      if (!back.textParse(again, at, 0))
        out.fail("written grid text does not read back");
      else if (at != static_cast<int>(again.size()) || back.textSerialize(0) != written)
        out.fail("written grid text reads back as another grid");
    }
  } catch (const std::bad_alloc&) {
  } catch (...) {
    out.fail("unexpected exception");
  }
  before.check(out, "grid text");
  return out;
}

// Selector: bit 0 the debug flag.
inline Outcome comboText(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 1) return out;
  const int debug = bytes[0] & 1;
  const Balance before;
  try {
    std::unique_ptr<char[]> text = cString(bytes + 1, size - 1);
    kefComboTransformation combo("combo");
    const std::string fresh = mapProbes(combo);
    if (!kefLegacyFileSupport::parseLegacyGridTransformationFile(text.get(), &combo, debug)) {
      if (combo.getNumberOfGridTransformations() != 0 || mapProbes(combo) != fresh)
        out.fail("refused combo text changed the combo");
    } else {
      const std::string mapped = mapProbes(combo);
      const std::string written = kefLegacyFileSupport::writeLegacyGridTransformationFile(&combo, debug);
      kefComboTransformation back("combo_back");
      if (!kefLegacyFileSupport::parseLegacyGridTransformationFile(written.c_str(), &back, 0))
        out.fail("written combo text does not read back");
      else if (back.getNumberOfGridTransformations() != combo.getNumberOfGridTransformations() ||
               kefLegacyFileSupport::writeLegacyGridTransformationFile(&back, 0) != written)
        out.fail("written combo text reads back as another combo");
      (void)mapped;
    }
  } catch (const std::bad_alloc&) {
  } catch (...) {
    out.fail("unexpected exception");
  }
  before.check(out, "combo text");
  return out;
}

}  // namespace kefFuzz

#endif
