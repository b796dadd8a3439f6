// Cropping (with subsampling and zero padding), flipping and blanking.
// Counts and offsets are 64-bit: a box may reach 100 voxels past each end of
// an axis, and a lying box must never wrap an index.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace {

// Limits the first three axes of a crop box: the start goes no lower than -100 and the end no
// higher than the extent + 100, which bounds the zero margin a box can ask for.
constexpr int64_t kPadding = 100;

// Source indices start, start + step, ... of n outputs: the outputs
// [first, last) whose source lies in 0 .. extent - 1 (first == last for none).
struct InsideRun {
  int64_t first = 0;
  int64_t last = 0;
};

// Needs step >= 1. With start -5, step 2, n 10 and extent 6, first is (5 + 1) / 2 = 3 and last is
// (5 + 5) / 2 + 1 = 6, so outputs 3, 4 and 5 read sources 1, 3 and 5.
InsideRun insideRun(int64_t start, int64_t step, int64_t n, int64_t extent) {
  InsideRun r;
  // first output with start + i * step >= 0
  r.first = start >= 0 ? 0 : (-start + step - 1) / step;
  // outputs with start + i * step <= extent - 1
  r.last = start > extent - 1 ? 0 : (extent - 1 - start) / step + 1;
  // A box that lies wholly before or behind the image can put first beyond n or last before first.
  // These two lines keep 0 <= first <= last <= n, so a run length is never negative.
  r.first = std::min(r.first, n);
  r.last = std::max(r.first, std::min(r.last, n));
  return r;
}

}  // namespace

// box holds an inclusive first and last index for x, y, z and frame; every component is kept.
// steps is changed in place, so the caller sees the steps really used. Null is returned only for
// an extent that does not fit an int; a box that misses the image gives zeros or an empty image.
template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::cropImage(const kefSimpleImage<T>* input,
                                                                 const int* box, int* steps) {
  const int* d = input->getDimensions();
  const float* sp = input->getSpacing();

  int64_t start[4], step[4], n[4];
  for (int a = 0; a < 4; a++) {
    // A step above the extent reaches past the image at once; an axis of
    // extent 0 keeps step 1, so the extent below never divides by 0.
    steps[a] = std::max(1, std::min(steps[a], std::max(d[a], 1)));
    step[a] = steps[a];
    int64_t first = box[2 * a], last = box[2 * a + 1];
    // Only the spatial axes may start before the image; a negative first frame is moved to 0.
    if (a < 3) {
      first = std::max(first, -kPadding);
      last = std::min(last, d[a] + kPadding);
    } else {
      first = std::max<int64_t>(first, 0);
      last = std::min<int64_t>(last, d[3]);
    }
    // Both ends count: 2 to 9 with step 3 gives 7 / 3 + 1 = 3 outputs, from sources 2, 5 and 8.
    start[a] = first;
    // Truncating division: a start one step or less past its end still
    // gives one voxel; below 0 the axis is empty.
    n[a] = std::max<int64_t>(0, (last - first) / step[a] + 1);
    if (n[a] > INT_MAX) {
      std::cerr << "Crop extent " << n[a] << " along axis " << a << " is beyond an image's dimensions"
                << std::endl;
      return nullptr;
    }
  }

  const int dims[5] = {static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]),
                       static_cast<int>(n[3]), d[4]};
  // Neighbouring outputs lie step voxels apart in the source, so spacing grows with the step: 1.5
  // becomes 3.0 at step 2.
  const float spacing[5] = {sp[0] * static_cast<float>(step[0]), sp[1] * static_cast<float>(step[1]),
                            sp[2] * static_cast<float>(step[2]), sp[3] * static_cast<float>(step[3]), sp[4]};
  auto result = std::make_unique<kefSimpleImage<T>>("crop_result");
  result->allocate(dims, spacing);
  T* out = result->getData();
  // The zeros are the padding. The loops below write only outputs that have a source voxel, so
  // this fill must come first.
  std::fill_n(out, result->getLength(), T(0));
  if (kefImageDetail::elementCount(input) == 0 || result->getLength() == 0) return result;

  const int64_t X = d[0], Y = d[1], Z = d[2], F = d[3], C = d[4];
  const T* in = input->getData();
  // Each axis is cut to its inside run once, so the copy loops need no bounds test per voxel.
  const InsideRun xs = insideRun(start[0], step[0], n[0], X);
  const InsideRun ys = insideRun(start[1], step[1], n[1], Y);
  const InsideRun zs = insideRun(start[2], step[2], n[2], Z);
  const InsideRun fs = insideRun(start[3], step[3], n[3], F);
  const int64_t rowLength = xs.last - xs.first;
  // Empty runs on the other axes simply skip their loops, but an empty x run would still form row
  // pointers, possibly outside the data.
  if (rowLength == 0) return result;

  for (int64_t c = 0; c < C; c++) {
    for (int64_t f = fs.first; f < fs.last; f++) {
      const int64_t t = start[3] + f * step[3];
      for (int64_t k = zs.first; k < zs.last; k++) {
        const int64_t z = start[2] + k * step[2];
        for (int64_t j = ys.first; j < ys.last; j++) {
          const int64_t y = start[1] + j * step[1];
          // Source and target both skip the padded start of the row. With start -5, step 2 and
          // xs.first 3, the source begins at x = -5 + 6 = 1 and the target at x = 3.
          const T* source = in + X * (y + Y * (z + Z * (t + F * c))) + start[0] + xs.first * step[0];
          T* target = out + n[0] * (j + n[1] * (k + n[2] * (f + n[3] * c))) + xs.first;
          if (step[0] == 1) {
            std::memcpy(target, source, static_cast<size_t>(rowLength) * sizeof(T));
          } else {
            for (int64_t i = 0; i < rowLength; i++) target[i] = source[i * step[0]];
          }
        }
      }
    }
  }
  return result;
}

// Mirrors each axis whose flag is non-zero, in the same way for every volume. Rows are copied into
// a separate image, so no voxel is overwritten before it is read.
template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::flipImage(const kefSimpleImage<T>* input,
                                                                 const int* flags) {
  auto result = std::make_unique<kefSimpleImage<T>>("flip_result");
  result->allocate(input->getDimensions(), input->getSpacing());
  T* out = result->getData();
  const int64_t count = kefImageDetail::elementCount(input);
  if (count == 0) {
    std::fill_n(out, result->getLength(), T(0));
    return result;
  }
  const int* d = input->getDimensions();
  const int64_t X = d[0], Y = d[1], Z = d[2];
  const int64_t volumes = kefImageDetail::volumeCount(input);
  const T* in = input->getData();
  for (int64_t v = 0; v < volumes; v++) {
    for (int64_t z = 0; z < Z; z++) {
      // With four slices, slice 0 goes to 3 and slice 3 to 0.
      const int64_t zOut = flags[2] ? Z - 1 - z : z;
      for (int64_t y = 0; y < Y; y++) {
        const int64_t yOut = flags[1] ? Y - 1 - y : y;
        const T* source = in + X * (y + Y * (z + Z * v));
        T* target = out + X * (yOut + Y * (zOut + Z * v));
        if (flags[0])
          std::reverse_copy(source, source + X, target);
        else
          std::memcpy(target, source, static_cast<size_t>(X) * sizeof(T));
      }
    }
  }
  return result;
}

// Keeps the voxels inside the box and sets the rest to 0, in all volumes alike. The box has
// inclusive x, y and z limits and is cut to the image in place, so the caller gets the limits
// applied.
template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::blankImage(const kefSimpleImage<T>* input,
                                                                  int* box) {
  const int* d = input->getDimensions();
  // Only the outer side of each limit is cut, so a box beyond the image ends up reversed: 20 to 30
  // on an extent of 10 becomes 20 to 9. The order test further down turns that into an all-zero
  // result.
  for (int a = 0; a < 3; a++) {
    box[2 * a] = std::max(box[2 * a], 0);
    box[2 * a + 1] = std::min(box[2 * a + 1], d[a] - 1);
  }
  auto result = std::make_unique<kefSimpleImage<T>>("blank_result");
  result->allocate(d, input->getSpacing());
  T* out = result->getData();
  std::fill_n(out, result->getLength(), T(0));
  if (kefImageDetail::elementCount(input) == 0) return result;
  if (box[0] > box[1] || box[2] > box[3] || box[4] > box[5]) return result;

  const int64_t X = d[0], Y = d[1], Z = d[2];
  const int64_t volumes = kefImageDetail::volumeCount(input);
  const int64_t length = static_cast<int64_t>(box[1]) - box[0] + 1;
  const T* in = input->getData();
  for (int64_t v = 0; v < volumes; v++)
    for (int64_t z = box[4]; z <= box[5]; z++)
      for (int64_t y = box[2]; y <= box[3]; y++) {
        // Input and output share their dimensions, so one offset serves both.
        const int64_t offset = box[0] + X * (y + Y * (z + Z * v));
        std::memcpy(out + offset, in + offset, static_cast<size_t>(length) * sizeof(T));
      }
  return result;
}

#define KEF_INSTANTIATE_VOXEL_EDIT(T)                                                          \
  template std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::cropImage<T>(              \
      const kefSimpleImage<T>*, const int*, int*);                                            \
  template std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::flipImage<T>(              \
      const kefSimpleImage<T>*, const int*);                                                  \
  template std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::blankImage<T>(             \
      const kefSimpleImage<T>*, int*);
// The templates are defined in this source file, so other files can link only against the voxel
// types instantiated here.
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_VOXEL_EDIT)
#undef KEF_INSTANTIATE_VOXEL_EDIT
