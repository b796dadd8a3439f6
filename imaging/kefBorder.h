// What a neighbourhood does where it reaches past the end of a line of
// voxels, and the one rule that every windowed algorithm (convolution,
// morphology boxes, cluster and projection neighbourhoods) applies for it.
#ifndef KEF_BORDER_H
#define KEF_BORDER_H

#include <algorithm>
#include <cstdint>

enum class kefBorder {
  // Positions outside the line read the nearest end element (the edge
  // voxel repeated).
  clampToEdge,
  // Positions outside the line are left out; a weighted sum is divided by
  // the weights that remain (the "vtkboundary" rule of the smoothing).
  dropOutside,
};

namespace kefBorderRule {

// The index that position i of a line of n elements (n >= 1) reads under
// the border, or -1 when the position is left out.
inline int64_t index(kefBorder border, int64_t i, int64_t n) {
  if (i >= 0 && i < n) return i;
  if (border == kefBorder::dropOutside) return -1;
  return i < 0 ? 0 : n - 1;
}

// Calls visit(index, tap) for the taps tap = 0 .. 2 * radius of the window
// centred on position l of a line of n elements, tap t lying at offset
// t - radius, in tap order; taps left out by the border are skipped.
template <class Visit>
inline void forEachTap(kefBorder border, int64_t l, int radius, int64_t n, Visit&& visit) {
  for (int t = 0; t <= 2 * radius; t++) {
    const int64_t i = index(border, l + t - radius, n);
    if (i >= 0) visit(i, t);
  }
}

// First and last index of the window l - radius .. l + radius cut at the
// ends of a line of n elements: the positions dropOutside keeps.
struct Window {
  int64_t first, last;
};
inline Window window(int64_t l, int64_t radius, int64_t n) {
  return Window{std::max<int64_t>(l - radius, 0), std::min<int64_t>(l + radius, n - 1)};
}

}  // namespace kefBorderRule

#endif
