// Pieces of the exports' debug lines that several operations print alike.
#ifndef KEF_EXPORT_LINES_H
#define KEF_EXPORT_LINES_H

#include <iostream>

namespace kefExportLines {

constexpr const char* hyphens = "-----------------------------------";

// "<label>v0 v1 v2 v3 v4 ]" with a blank after every value.
template <class V>
void printFive(const char* label, const V* values) {
  std::cout << label;
  for (int i = 0; i < 5; i++) std::cout << values[i] << " ";
  std::cout << "]" << std::endl;
}

}  // namespace kefExportLines

#endif
