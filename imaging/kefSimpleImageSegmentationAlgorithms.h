// Operations on binary masks held as unsigned char images (0 background,
// any other value foreground): box morphology and the region connected to a
// seed voxel. Both read the first volume only and return a new image
// "simpleimage" of dimensions (X, Y, Z, 1, 1) with the input's five
// spacings, whose voxels are 0 or 1.
#ifndef KEF_SIMPLE_IMAGE_SEGMENTATION_ALGORITHMS_H
#define KEF_SIMPLE_IMAGE_SEGMENTATION_ALGORITHMS_H

#include <memory>

#include "core/kefSimpleImage.h"

class kefSimpleImageSegmentationAlgorithms {
 public:
  kefSimpleImageSegmentationAlgorithms() = delete;

  // mode 0 erodes, 1 dilates, anything else takes the median (a tie gives
  // 1) over the box of half-width radius (clamped to 1 .. 5) in-plane, and
  // along z too when do3d >= 1. The box is cut at the border: voxels
  // outside the image never count. Prints its settings on standard output.
  // Empty, after one line on standard error, when the input does not hold
  // its first volume.
  static std::unique_ptr<kefSimpleImage<unsigned char>> doBinaryMorphology(
      const kefSimpleImage<unsigned char>* input, int mode, int radius, int do3d);

  // 1 on the foreground voxels joined to seed (x, y, z) by foreground
  // neighbours: face neighbours when oneConnected >= 1, else face, edge and
  // corner ones (in-plane only for a single slice). A background seed gives
  // all 0, and so does a seed outside the image, after one line on standard
  // error. Empty, after one line, when the input does not hold its first
  // volume.
  static std::unique_ptr<kefSimpleImage<unsigned char>> seedConnectivityAlgorithm(
      const kefSimpleImage<unsigned char>* input, const int* seed, int oneConnected);
};

#endif
