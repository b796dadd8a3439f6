// Whole legacy transformation texts: the combo text (or a bare grid text)
// in, the combo text out. The format itself belongs to the combo and grid.
#include "core/kefComboTransformation.h"
#include "support/kefLegacyFileSupport.h"

int kefLegacyFileSupport::parseLegacyGridTransformationFile(const char* text,
                                                            kefComboTransformation* combo,
                                                            int debug) {
  if (text == nullptr || combo == nullptr) return 0;
  std::vector<std::string> lines = splitString(text, "\n");
  int offset = 0;
  return combo->textParse(lines, offset, debug);
}

std::string kefLegacyFileSupport::writeLegacyGridTransformationFile(kefComboTransformation* combo,
                                                                    int debug) {
  if (combo == nullptr) return std::string();
  return combo->textSerialize(debug);
}
