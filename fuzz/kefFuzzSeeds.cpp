// Writes the seed corpus of every fuzz target: small valid objects built by
// the library itself (plus the selector bytes the drivers read), and a few
// JSON texts. Usage: qv_fuzz_seeds OUTPUT_DIR; one folder per target.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefTransformationCollection.h"
#include "fuzz/kefFuzzFieldFittingDriver.h"
#include "fuzz/kefFuzzFileFormatExportsDriver.h"
#include "fuzz/kefFuzzHistoMetricDriver.h"
#include "fuzz/kefFuzzImageExportsDriver.h"
#include "fuzz/kefFuzzProjectionDriver.h"
#include "fuzz/kefFuzzRegistrationDriver.h"
#include "fuzz/kefFuzzParcellationDriver.h"
#include "fuzz/kefFuzzResliceDriver.h"
#include "fuzz/kefFuzzSegmentationDriver.h"
#include "fuzz/kefFuzzSelfChecksDriver.h"
#include "fuzz/kefFuzzTensorExportsDriver.h"
#include "fuzz/kefFuzzSimpleDataDriver.h"
#include "fuzz/kefFuzzfMRIExportsDriver.h"
#include "fuzz/kefFuzzVoxelEditDriver.h"
#include "fuzz/kefFuzzMaskExportsDriver.h"
#include "fuzz/kefFuzzTransformationDriver.h"
#include "support/kefEigenUtil.h"
#include "support/kefLegacyFileSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Corpus = std::vector<Bytes>;

// Serializes the object and copies the block into a vector the corpus can keep. The length comes
// from getRawSize, so it has to agree with what serialize wrote. The copy is taken before
// release_memory gives the block back, and the result no longer depends on the object or on the
// library's memory.
Bytes blockOf(kefDataObject& object) {
  unsigned char* block = object.serialize();
  Bytes bytes(block, block + object.getRawSize());
  kefMemoryManagement::release_memory(block, "seeds");
  return bytes;
}

// Gives the elements distinct values that are easy to trace: -3, -1.25, 0.5, 2.25, 4 and so on in
// steps of 1.75. The first two are negative and many are fractions, so the element type decides
// through kefConvert::rounded what is stored. The object must be allocated first, because the
// length and the data pointer are read from it.
template <class T>
void fill(kefSimpleData<T>& object) {
  for (int64_t i = 0; i < object.getLength(); i++)
    object.getData()[i] = kefConvert::rounded<T>(1.75 * static_cast<double>(i) - 3.0);
}

// A small vector, matrix or image of element type T, as its block.
template <class T>
Bytes simpleBlock(int shape) {
  // The shape numbers are those of SimpleDataChoice::shape: 0 a vector of 5, 1 a matrix of 2 x 3,
  // anything else an image of 3 x 2 x 2 voxels. simpleDataSeeds passes the same number here and
  // into the selector, so the two have to stay in step.
  if (shape == 0) {
    kefSimpleVector<T> v("seed");
    v.allocate(5);
    fill(v);
    return blockOf(v);
  }
  if (shape == 1) {
    kefSimpleMatrix<T> m("seed");
    m.allocate(2, 3);
    fill(m);
    return blockOf(m);
  }
  kefSimpleImage<T> image("seed");
  const int dims[5] = {3, 2, 2, 1, 1};
  const float spacing[5] = {1.0f, 1.5f, 2.0f, 1.0f, 1.0f};
  image.allocate(dims, spacing);
  fill(image);
  return blockOf(image);
}

// Copies the characters without a terminating zero. The text drivers get a length with the bytes
// and build their own C string from it.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Puts the one selector byte in front of the input, the layout of drivers that read their options
// from bytes[0] and the data from bytes + 1.
Bytes prefixed(uint8_t selector, const Bytes& block) {
  Bytes bytes{selector};
  bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

// Gives two seeds for each of the 3 shapes and 8 element types and one marked block per shape, 3 x
// 8 x 2 + 3 = 51 in all.
Corpus simpleDataSeeds() {
  Corpus corpus;
  for (int shape = 0; shape < 3; shape++) {
    for (int t = 0; t < 8; t++) {
      // The type code is known only at run time while simpleBlock needs a type at compile time.
      // The dispatch hands the lambda a tag whose nested type is the element type, and the lambda
      // instantiates the template with it.
      const Bytes block = kefDataTypes::dispatch(kefFuzz::kTypeCodes[t], Bytes(), [&](auto tag) {
        return simpleBlock<typename decltype(tag)::type>(shape);
      });
      // The first choice names the type the block was written with, so the block is read back as
      // what it is.
      kefFuzz::SimpleDataChoice same;
      same.shape = shape;
      same.typeIndex = t;
      corpus.push_back(prefixed(same.encode(), block));
      kefFuzz::SimpleDataChoice other = same;
      // Adding 3 modulo 8 gives an index that differs from t for all eight types, for example 6
      // becomes 1. The block is then read into an object of another element type, which calls for
      // a conversion. Relinking is asked for at even t, so both settings occur over the types.
      other.typeIndex = (t + 3) % 8;
      other.copy = true;
      other.relink = t % 2 == 0;
      corpus.push_back(prefixed(other.encode(), block));
    }
    // The large-size mark in place of the data byte count.
    Bytes marked = simpleBlock<float>(shape);
    // Overwrites the 32-bit count at offset 12 of the finished block and leaves the data behind it
    // as it was.
    kefBlock::writeInt(marked.data(), 12, -4);
    kefFuzz::SimpleDataChoice c;
    c.shape = shape;
    // The index is written out here, not taken from a loop as above, and has to fit the float
    // block made by simpleBlock<float>. It therefore depends on the order of kTypeCodes.
    c.typeIndex = 6;
    corpus.push_back(prefixed(c.encode(), marked));
  }
  return corpus;
}

// These seeds have no selector byte: the text starts at the first byte. They go from plain objects
// over nesting, escapes and null to looser forms (unquoted keys, a hexadecimal number, an array at
// the top) and end with a text cut off inside an array, so the parser's failing paths have a
// starting point too.
Corpus jsonSeeds() {
  return {
      text("{}"),
      text("{\"interpolation\": 3, \"datatype\": \"float\", \"backgroundValue\": -1.50}"),
      text("{\"dimensions\": [64, 64, 32, -1, 1], \"spacing\": [1.5, 1.5, 2, 1, 1], "
           "\"bounds\": [0, 10, 0, 10, 0, 5]}"),
      text("{\"debug\": true, \"flag\": false, \"none\": null, \"s\": \"a\\\"b\\\\c\"}"),
      text("{\"outer\": {\"inner\": 2, \"list\": [1, [2, 3], {\"k\": 4}]}, \"after\": 1e3}"),
      text("{unquoted: value, key2: 0x1p3, \"empty\": []}"),
      text("[1, 2, 3]"),
      text("{\"open\": [1, 2"),
  };
}

// Transformations of every kind, small, with displacements that are not 0.
std::shared_ptr<kefMatrixTransformation> matrixTransformation() {
  // An affine matrix written row by row: the last column holds the translation (2.5, -1, 0.5) and
  // the last row is 0 0 0 1. The upper part mixes x and y and scales z by 1.1, so swapped axes or
  // a transposed matrix would change the result.
  auto t = std::make_shared<kefMatrixTransformation>("seed_matrix");
  const float m[4][4] = {{0.9f, -0.1f, 0, 2.5f}, {0.1f, 0.9f, 0, -1}, {0, 0, 1.1f, 0.5f}, {0, 0, 0, 1}};
  t->setMatrix(m);
  return t;
}

// Makes a grid of 3 x 2 x 2 control points with a different spacing and origin on each axis. The
// mode goes straight to initializeGrid, which has to run before the loop because the loop asks the
// grid for its number of parameters.
std::shared_ptr<kefGridTransformation> gridTransformation(int mode) {
  auto g = std::make_shared<kefGridTransformation>("seed_grid");
  const int dims[3] = {3, 2, 2};
  const float spacing[3] = {4.0f, 5.0f, 6.0f};
  const float origin[3] = {-2.0f, -1.0f, 0.5f};
  g->initializeGrid(dims, spacing, origin, mode);
  // The values cycle through -0.5, -0.25, 0, 0.25, 0.5, 0.75 and 1. A cycle of 7 does not line up
  // with the grid's 3 x 2 x 2 points, so neighbouring points differ.
  for (int64_t i = 0; i < g->getNumberOfDOF(); i++) g->getData()[i] = 0.25f * static_cast<float>(i % 7) - 0.5f;
  return g;
}

// Builds a matrix followed by the given number of grids; 0 gives a combo with the matrix alone.
std::shared_ptr<kefComboTransformation> comboTransformation(int grids) {
  auto c = std::make_shared<kefComboTransformation>("seed_combo");
  // The temporary shared pointer lives to the end of this statement, so the raw pointer is valid
  // during the call and not after it. The grids below are handed over as shared pointers instead.
  c->setInitialTransformation(matrixTransformation().get());
  // The mode alternates with the index, so two grids give one of mode 0 followed by one of mode 1.
  for (int i = 0; i < grids; i++) c->addTransformation(gridTransformation(i % 2));
  return c;
}

// With nested false the collection holds one matrix. With nested true it holds a matrix, a grid, a
// combo and another collection; that inner call passes false, which ends the recursion after one
// level.
std::shared_ptr<kefTransformationCollection> collection(bool nested) {
  auto c = std::make_shared<kefTransformationCollection>("seed_collection");
  c->addTransformation(matrixTransformation());
  if (nested) {
    c->addTransformation(gridTransformation(1));
    c->addTransformation(comboTransformation(1));
    c->addTransformation(collection(false));
  }
  return c;
}

// One block of each kind and variant, eight in all. The order matters to callers:
// fileFormatExportSeeds takes entry 3 as the combo without grids and entry 4 as the one with two,
// and resliceSeeds pairs the blocks with images and texts by position. New entries belong at the
// end.
std::vector<Bytes> transformationBlocks() {
  return {blockOf(*matrixTransformation()), blockOf(*gridTransformation(1)),
          blockOf(*gridTransformation(0)),  blockOf(*comboTransformation(0)),
          blockOf(*comboTransformation(2)), blockOf(*collection(false)),
          blockOf(*collection(true)),       blockOf(*std::make_shared<kefTransformationCollection>("empty"))};
}

// Writes each block twice, once with selector 0 and once with a running selector, so the selector
// values are spread over the kinds without writing all 64 combinations.
Corpus transformationSeeds() {
  Corpus corpus;
  uint8_t selector = 0;
  for (const Bytes& block : transformationBlocks()) {
    corpus.push_back(prefixed(0, block));
    // The increment comes before the mask: the first seven blocks get 1 to 7, and the eighth gets
    // 8 & 7 = 0.
    corpus.push_back(prefixed(++selector & 7, block));
  }
  // A 4x4 double matrix, which the matrix transformation converts.
  kefSimpleMatrix<double> m("seed");
  m.allocate(4, 4);
  fill(m);
  corpus.push_back(prefixed(0, blockOf(m)));
  return corpus;
}

// Takes grid texts from the library's own writer in both modes, and one written by hand in which
// each displacement line starts with the point's index. Its dimensions of 2 x 1 x 1 call for
// exactly the two lines given, so they have to be changed together.
Corpus gridTextSeeds() {
  Corpus corpus;
  for (int mode : {0, 1}) corpus.push_back(prefixed(0, text(gridTransformation(mode)->textSerialize(0))));
  corpus.push_back(prefixed(1, text("#molvrBaseGridTransform File\n#Origin\n0 0 0\n#Spacing\n10 10 10\n"
                                    "#Dimensions\n2 1 1\n#Displacements\n0 1 2 3\n1 -1 -2 1e-3\n")));
  // The grid text after two other lines (a combo's head).
  corpus.push_back(prefixed(4, text("#x\n#y\n" + gridTransformation(1)->textSerialize(0))));
  return corpus;
}

// Covers combos of 0, 1 and 2 grids as the legacy writer gives them. The last seed is the text of
// a grid alone, without a combo's head, so the combo reader also meets the simpler format.
Corpus comboTextSeeds() {
  Corpus corpus;
  for (int grids : {0, 1, 2})
    corpus.push_back(prefixed(0, text(kefLegacyFileSupport::writeLegacyGridTransformationFile(
                                     comboTransformation(grids).get(), 0))));
  corpus.push_back(prefixed(0, text(gridTransformation(0)->textSerialize(0))));
  return corpus;
}

// A level-5 MAT-file with one double matrix "A" (2 x 3), one single matrix
// "matrix_b" (8 characters: no name padding) and a compressed element in
// between; swapped gives the same file written big-endian.
Bytes matFile(bool swapped) {
  // The lambdas below append to this vector, so the order of the calls is the layout of the file.
  // The sizes are written as literal sums and have to be changed together with the elements they
  // describe.
  Bytes out;
  // Writes the low byte first whatever the host's byte order, after turning the value round for a
  // big-endian file. For example 14 becomes 0E 00 00 00, or 00 00 00 0E when swapped.
  auto u32 = [&](uint32_t v) {
    if (swapped) v = __builtin_bswap32(v);
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto f64 = [&](double d) {
    uint64_t v;
    // Copies the bits of the double into an integer, so that they can be swapped and shifted like
    // any other number.
    std::memcpy(&v, &d, 8);
    if (swapped) v = __builtin_bswap64(v);
    for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto f32 = [&](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(v);
  };
  std::string head = "MATLAB 5.0 MAT-file, written by the quorvex fuzz seeds";
  // The format's descriptive text takes 116 bytes. Padding with spaces keeps the fields behind it
  // at their fixed offsets even when the wording changes.
  head.resize(116, ' ');
  out.insert(out.end(), head.begin(), head.end());
  // Bytes 116 to 123, the place of the format's subsystem data offset.
  for (int i = 0; i < 8; i++) out.push_back(i % 2 ? 0x20 : 0x00);
  // The version 0x0100 and the two-letter byte-order mark fill bytes 124 to 127 and end the
  // 128-byte header. A little-endian file has 00 01 and "IM", a big-endian one 01 00 and "MI".
  // These bytes are written one by one, so the swap is spelled out here.
  out.push_back(swapped ? 0x01 : 0x00);
  out.push_back(swapped ? 0x00 : 0x01);
  out.push_back(swapped ? 'M' : 'I');
  out.push_back(swapped ? 'I' : 'M');

  // "A": 2 x 3 doubles, small name element.
  u32(14);
  // The byte count of what follows this tag: 16 for the array flags, 16 for the dimensions, 8 for
  // the name, 8 for the data tag and 48 for six doubles, 96 in all.
  u32(16 + 16 + 8 + 8 + 6 * 8);
  // The flags element: type 6 (unsigned 32-bit), 8 bytes, then the array class, which is also 6
  // and there means double.
  u32(6), u32(8), u32(6), u32(0);
  u32(5), u32(8), u32(2), u32(3);
  // The small form of an element packs the byte count into the upper half of the word and the type
  // into the lower half: one byte of type 1. The name follows in the same 8 bytes, filled up to
  // four characters with zeros, and has no tag of its own.
  u32((1u << 16) | 1);
  out.push_back('A'), out.push_back(0), out.push_back(0), out.push_back(0);
  // As the type of stored data a double is 9, unlike the class number 6 in the flags above.
  u32(9), u32(6 * 8);
  // The values are -2, -0.5, 1, 2.5, 4 and 5.5. MAT-files store columns one after the other, so
  // the first column is -2 and -0.5.
  for (int i = 0; i < 6; i++) f64(1.5 * i - 2.0);
  // Compressed element (skipped).
  u32(15), u32(5);
  for (int i = 0; i < 8; i++) out.push_back(0x78);
  // "matrix_b": 2 x 2 singles, normal name element.
  u32(14);
  // Here the name takes a full tag and 8 characters, so the sum is 16 + 16 + 16 + 8 + 16 = 72.
  u32(16 + 16 + 8 + 8 + 8 + 16);
  u32(6), u32(8), u32(7), u32(0);
  u32(5), u32(8), u32(2), u32(2);
  u32(1), u32(8);
  // Exactly eight characters fill the element to its 8-byte boundary. A name of another length
  // would need padding bytes as well as new counts here and in the matrix size.
  for (char ch : std::string("matrix_b")) out.push_back(static_cast<uint8_t>(ch));
  u32(7), u32(16);
  for (int i = 0; i < 4; i++) f32(0.5f - i);
  return out;
}

// The selectors follow the matFile driver: 0 reads the first matrix, 4 has bit 2 set and asks for
// "A" by name, and 2 reads the big-endian file at debug level 2.
Corpus matFileSeeds() {
  return {prefixed(0, matFile(false)), prefixed(4, matFile(false)), prefixed(2, matFile(true))};
}

// The selectors follow the matrixText driver, where bit 0 is the debug flag and bits 1 and 2 the
// writer's legacy flag. The second seed is written with legacy 1 and carries selector 2, so the
// driver writes it back in the same form.
Corpus matrixTextSeeds() {
  Eigen::MatrixXf a(2, 3);
  // Very small, large, negative and zero values together, so the text has to carry exponents and
  // signs through the round trip.
  a << 1, -2.5f, 3e-7f, 4, 1e6f, 0;
  Eigen::MatrixXf b = Eigen::MatrixXf::Identity(4, 4);
  b(0, 3) = 12.5f;
  return {prefixed(0, text(kefLegacyFileSupport::writeMatrixTextFile(a, "a", 0, 0))),
          prefixed(2, text(kefLegacyFileSupport::writeMatrixTextFile(b, "b", 1, 0))),
          prefixed(1, text("1  0 0 0\n0 1  0 0\n0 0 1 0\n0 0 0 1\nextra\n")),
          prefixed(0, text("#molvrMatrix File\n# name: m\n# type: matrix \n# rows: 1\n# columns: 2\n1.5x 2\n"))};
}

// The spacing is fixed, so two images with equal dimensions also have equal geometry; masks,
// regions and weights in the seeds below rely on that. Callers give all five dimensions, as a
// shorter list would compile and leave the others 0. Several drivers hold a block's size in 16
// bits, so an image meant for them must stay below 65536 bytes with its header.
template <class T>
Bytes imageBlock(const int (&dims)[5]) {
  kefSimpleImage<T> image("seed");
  const float spacing[5] = {1.0f, 1.5f, 2.0f, 1.0f, 1.0f};
  image.allocate(dims, spacing);
  fill(image);
  return blockOf(image);
}

// Pairs the eight transformation blocks with three images and four texts by remainder, so the
// pairings keep changing without a full product. Block 5, for example, meets image 2 and text 1 at
// debug level 2.
Corpus resliceSeeds() {
  auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  const std::string images[] = {str(imageBlock<float>({4, 4, 3, 1, 1})),
                                str(imageBlock<unsigned char>({5, 4, 1, 2, 1})),
                                str(imageBlock<short>({3, 3, 3, 1, 1}))};
  // A dimension of -1 keeps the image's own, as resliceOutputVoxels shows. The last text first
  // meets the 4 x 4 x 3 image and asks for 4 x 4 x 3 x 3 = 144 output voxels, far below the
  // driver's work limit.
  const char* const json[] = {
      "{}",
      "{\"interpolation\": 3, \"dimensions\": [6, 5, 4], \"spacing\": [0.5, 1, 1.5], "
      "\"backgroundValue\": -1.5}",
      "{\"interpolation\": 0, \"bounds\": [1, 2, 0, 9, -5, 100], \"datatype\": \"uchar\"}",
      "{\"datatype\": \"double\", \"dimensions\": [-1, -1, -1, 3]}",
  };
  Corpus corpus;
  int k = 0;
  for (const Bytes& block : transformationBlocks()) {
    const std::string& image = images[k % 3];
    const std::string seed = kefFuzz::resliceInput(image, str(block), json[k % 4], k % 3);
    corpus.push_back(Bytes(seed.begin(), seed.end()));
    k++;
  }
  return corpus;
}

// Seeds of a single-image export driver: every operation once with its own
// text and once with "{}", on the images in turn.
Corpus singleImageExportSeeds(const std::vector<std::string>& images, const std::vector<const char*>& json) {
  Corpus corpus;
  // The position of a text in the list is the number of its operation, so the list has to follow
  // the driver's order and have no gaps.
  for (int which = 0; which < static_cast<int>(json.size()); which++)
    for (int k = 0; k < 2; k++) {
      // The second round moves on by one image and raises the debug flag along with using "{}".
      // Operation 1 thus runs its own text on image 1 at debug 0 and the empty object on image 2
      // at debug 1.
      const std::string seed =
          kefFuzz::imageExportInput(which, images[(which + k) % images.size()], k ? "{}" : json[which], k);
      corpus.push_back(Bytes(seed.begin(), seed.end()));
    }
  return corpus;
}

// Builds the string from iterators, because blocks contain zero bytes at which a C string would
// end. Some functions here define a local lambda of the same name that does the same.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The order of the images matters as well as that of the texts. The text with "frame": 1 is at
// position 3 and so meets image 0, the one with two frames; inserting a text before it would pair
// it with another image.
Corpus imageExportSeeds() {
  return singleImageExportSeeds(
      {str(imageBlock<float>({5, 4, 3, 2, 1})), str(imageBlock<unsigned char>({6, 5, 1, 1, 1})),
       str(imageBlock<short>({4, 4, 4, 1, 1}))},
      {
          "{\"sigmas\": [1, 0.5, 2], \"inmm\": true, \"radiusfactor\": 2}",
          "{\"sigma\": 1.5, \"vtkboundary\": true}",
          "{\"spacing\": [0.5, 2, 1.5], \"interpolation\": 3, \"backgroundValue\": 2}",
          "{\"frame\": 1, \"component\": 0, \"datatype\": \"short\"}",
          "{\"plane\": 1, \"slice\": 2, \"frame\": 0}",
          "{\"perlow\": 0.05, \"perhigh\": 0.95, \"outmaxvalue\": 255}",
          "{\"numbins\": 32, \"resolution\": 2, \"sigma\": 1, \"normalize\": false}",
      });
}

// Crop, flip, blank, shift-and-scale, median normalization (no text).
Corpus voxelEditSeeds() {
  // Several ranges go outside the image on purpose. The first text asks for i from -3 to 7 on an
  // image 5 voxels wide, and the third gives k0 = 2 above k1 = 0. The fifth operation gets an
  // empty text in the first round and "{}" in the second.
  return singleImageExportSeeds(
      {str(imageBlock<float>({5, 4, 3, 2, 1})), str(imageBlock<unsigned char>({6, 5, 1, 1, 2})),
       str(imageBlock<double>({4, 4, 4, 1, 1}))},
      {
          "{\"i0\": -3, \"i1\": 7, \"di\": 2, \"j1\": 2, \"k0\": 1, \"t0\": 1, \"t1\": 2, \"datatype\": \"short\"}",
          "{\"flipi\": false, \"flipj\": true, \"flipk\": 1}",
          "{\"i0\": 1, \"i1\": 3, \"j0\": -2, \"j1\": 1, \"k0\": 2, \"k1\": 0}",
          "{\"shift\": 0.1, \"scale\": [2, 5], \"datatype\": \"uchar\"}",
          "",
      });
}

// Threshold, clusters, morphology, seed, bias field and ROI (with its
// region block), each with its own text and with "{}".
Corpus maskExportSeeds() {
  const std::string images[] = {str(imageBlock<float>({6, 5, 4, 2, 1})), str(imageBlock<unsigned char>({7, 6, 1, 1, 1})),
                                str(imageBlock<short>({5, 5, 5, 1, 2}))};
  // Region block i has the x, y and z size of image i but a single volume, and an element type of
  // its own. The two arrays are read with the same index, so they have to be reordered together.
  const std::string regions[] = {str(imageBlock<short>({6, 5, 4, 1, 1})), str(imageBlock<float>({7, 6, 1, 1, 1})),
                                 str(imageBlock<int>({5, 5, 5, 1, 1}))};
  const char* const json[] = {
      "{\"low\": 2, \"high\": 40, \"replacein\": true, \"invalue\": 3.5, \"datatype\": \"uchar\"}",
      "{\"threshold\": 3, \"clustersize\": 2, \"oneconnected\": false, \"outputclusterno\": true, \"frame\": 1}",
      "{\"operation\": \"dilate\", \"radius\": 2, \"3d\": false}",
      "{\"seedi\": 2, \"seedj\": 1, \"seedk\": 0, \"oneconnected\": false}",
      "{\"axis\": -1, \"threshold\": 0.1, \"returnbiasfield\": true}",
      "{\"storecentroids\": true}",
  };
  Corpus corpus;
  // Six operations on three images give 18 seeds. For example, operation 1 starts with image 1 and
  // a text that asks for cluster numbers, so the driver expects one volume of 7 x 6 = 42 voxels
  // back.
  for (int which = 0; which < kefFuzz::kMaskExports; which++)
    for (int k = 0; k < 3; k++) {
      const int i = (which + k) % 3;
      // The region block is sent for operation 5 alone; for the others the empty string makes its
      // count in the head 0. The counter k also serves as the debug flag, and the last round
      // replaces the text by "{}".
      const std::string seed = kefFuzz::maskExportInput(which, images[i], which == 5 ? regions[i] : "",
                                                        k == 2 ? "{}" : json[which], k);
      corpus.push_back(Bytes(seed.begin(), seed.end()));
    }
  return corpus;
}

Corpus projectionSeeds() {
  const std::string volume = str(imageBlock<float>({5, 4, 3, 2, 1}));
  const std::string bytes = str(imageBlock<unsigned char>({5, 4, 3, 1, 1}));
  const std::string shorts = str(imageBlock<short>({5, 4, 3, 1, 1}));
  // The view of a 5 x 4 x 3 volume along z is 5 x 4, with the spacing of
  // x and y (1 and 1.5).
  const std::string picture = str(imageBlock<float>({5, 4, 1, 2, 1}));
  // The columns are the export as a digit, the first block, the second block and the text. An
  // empty second block reaches projectImageWASM as a null mask. Some settings lie far outside the
  // useful range, such as axis 7 or a window of 2147483647, the largest 32-bit integer.
  const std::string seeds[][4] = {
      {"0", volume, "", "{}"},
      {"0", shorts, "", "{\"domip\": true, \"axis\": 7, \"lps\": true, \"sigma\": 0.5}"},
      {"0", bytes, bytes, "{\"flip\": true, \"gradsigma\": 1.5, \"window\": 3}"},
      {"0", volume, shorts, "{\"domip\": true, \"datatype\": \"uchar\", \"axis\": 0}"},
      {"0", volume, "", "{\"threshold\": 2000, \"window\": 2147483647, \"axis\": 2, \"flip\": true}"},
      {"1", bytes, picture, "{\"axis\": 2}"},
      {"1", bytes, picture, "{}"},
      {"1", volume, picture, "{\"flip\": true, \"flipy\": true, \"window\": 1, \"threshold\": -1, \"axis\": 2}"},
      {"2", shorts, "", "{\"gap\": 4, \"value\": 0.5, \"datatype\": \"double\"}"},
      {"2", volume, "", "{}"},
  };
  Corpus corpus;
  int k = 0;
  for (const auto& seed : seeds) {
    // The export number is a character because all columns are strings, so it is limited to one
    // digit. The post-increment moves the debug level through 0, 1 and 2 from row to row.
    const std::string input = kefFuzz::projectionInput(seed[0][0] - '0', seed[1], seed[2], seed[3], k++ % 3);
    corpus.push_back(Bytes(input.begin(), input.end()));
  }
  return corpus;
}

Corpus segmentationSeeds() {
  const std::string floats = str(imageBlock<float>({6, 5, 4, 2, 1}));
  const std::string bytes = str(imageBlock<unsigned char>({5, 4, 1, 1, 1}));
  const std::string shorts = str(imageBlock<short>({5, 5, 5, 1, 1}));
  // The first column is the operation as one digit. Plain "{}" rows stand beside rows with values
  // at or past an edge: a negative number of bins, zero iterations, a negative smoothness. The row
  // that asks for frame 1 uses the float image, which has two frames.
  const std::string seeds[][3] = {
      {"0", floats, "{}"},
      {"0", bytes, "{\"numclasses\": 1, \"numbins\": -5, \"robust\": false}"},
      {"0", shorts, "{\"smoothness\": 2, \"mrfiterations\": 3, \"internaliterations\": 2, \"noisesigma2\": 0}"},
      {"0", floats, "{\"frame\": 1, \"numclasses\": 25, \"maxiterations\": 0, \"maxsigmaratio\": 5}"},
      {"1", shorts, "{}"},
      {"1", floats, "{\"smoothness\": -1, \"iterations\": 2, \"convergence\": -1}"},
      {"1", bytes, "{\"iterations\": 0}"},
  };
  Corpus corpus;
  int k = 0;
  for (const auto& seed : seeds) {
    const std::string input = kefFuzz::segmentationInput(seed[0][0] - '0', seed[1], seed[2], k++ % 3);
    corpus.push_back(Bytes(input.begin(), input.end()));
  }
  return corpus;
}

// Small series of 8 time points: an image of 3 x 2 x 1 voxels, a matrix of
// 3 signals, regressors (a constant, a drift, a task), two seeds, weights
// with a dropped time point, and a mask.
Corpus fMRIExportSeeds() {
  // Rows are time points and columns are signals, and the three matrices have 8 rows each. The
  // weights have 8 entries and the series images 8 frames, so all the lengths have to be changed
  // together.
  Eigen::MatrixXf series(8, 3), design(8, 3), seeds(8, 2);
  for (int t = 0; t < 8; t++) {
    // The remainder makes a different sawtooth for each column, and the added half keeps the
    // columns apart: signal 1 at time 2 is 8 % 7 + 0.5 = 1.5.
    for (int j = 0; j < 3; j++) series(t, j) = static_cast<float>((t * (j + 3)) % 7) + 0.5f * j;
    design(t, 0) = 1.0f;
    design(t, 1) = static_cast<float>(t);
    // Integer division makes blocks of two time points: 0 0 1 1 0 0 1 1.
    design(t, 2) = (t / 2) % 2 ? 1.0f : 0.0f;
    // The first seed is a copy of signal 1, and the second is the task column of the design.
    seeds(t, 0) = series(t, 1);
    seeds(t, 1) = design(t, 2);
  }
  const std::string matrix = str(blockOf(*kefEigenUtil::createSimpleMatrix(series, "seed")));
  const std::string regressors = str(blockOf(*kefEigenUtil::createSimpleMatrix(design, "seed")));
  const std::string seedMatrix = str(blockOf(*kefEigenUtil::createSimpleMatrix(seeds, "seed")));
  Eigen::VectorXf w = Eigen::VectorXf::Ones(8);
  // One weight of 0 and one of 0.5 among ones, so a time point that is left out and one that
  // counts in part both occur.
  w(2) = 0.0f;
  w(5) = 0.5f;
  const std::string weights = str(blockOf(*kefEigenUtil::createSimpleVector(w, "seed")));
  const std::string image = str(imageBlock<float>({3, 2, 1, 8, 1}));
  const std::string shorts = str(imageBlock<short>({3, 2, 1, 8, 2}));
  const std::string mask = str(imageBlock<unsigned char>({3, 2, 1, 1, 1}));
  struct Seed {
    int which;
    std::string blocks[3];
    // In the rows below, value 2 goes with an empty second block and 4 with an empty third, one
    // bit per block position.
    unsigned nullMask;
    const char* json;
  };
  const Seed all[] = {
      {0, {image, mask, regressors}, 0, "{\"numtasks\": 2, \"usemask\": true}"},
      {0, {shorts, "", regressors}, 2, "{\"numtasks\": 1}"},
      {1, {matrix, "", ""}, 0, "{\"type\": \"high\", \"cutoff\": 0.1, \"sampleRate\": 0.5}"},
      {2, {shorts, "", ""}, 0, "{\"cutoff\": -1, \"sampleRate\": -1}"},
      {3, {matrix, weights, ""}, 0, "{\"toz\": true}"},
      {3, {matrix, "", ""}, 2, "{}"},
      {4, {matrix, regressors, weights}, 0, ""},
      {4, {matrix, regressors, ""}, 4, ""},
      {5, {matrix, weights, ""}, 0, ""},
      {6, {image, regressors, weights}, 0, ""},
      {6, {shorts, regressors, ""}, 4, ""},
      {7, {image, seedMatrix, weights}, 0, "{\"toz\": true}"},
      {7, {image, seedMatrix, ""}, 4, "{}"},
  };
  Corpus corpus;
  int k = 0;
  for (const Seed& seed : all) {
    const std::string input = kefFuzz::fMRIExportInput(seed.which, seed.blocks, seed.nullMask, seed.json, k++ % 3);
    corpus.push_back(Bytes(input.begin(), input.end()));
  }
  return corpus;
}

Corpus fileFormatExportSeeds() {
  auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  Eigen::MatrixXf a(2, 3);
  // The last value is negative zero. It compares equal to 0 but has its sign bit set, so the text
  // can show whether the sign is kept.
  a << 1, -2.5f, 3e-7f, 4, 1e6f, -0.0f;
  kefSimpleMatrix<float> matrix("seed");
  matrix.allocate(4, 4);
  const float rotation[16] = {0, -2, 0, 10.5f, 1.5f, 0, 0, -3, 0, 0, -1, 7, 0, 0, 0, 1};
  std::copy(rotation, rotation + 16, matrix.getData());
  const std::string matrixBlock = str(blockOf(matrix));
  const std::string combo = kefLegacyFileSupport::writeLegacyGridTransformationFile(comboTransformation(1).get(), 0);
  Corpus corpus;
  // Takes the operation, its flags and the two input parts, and appends the finished seed to the
  // corpus it captures by reference.
  auto add = [&](int which, int flags, const std::string& first, const std::string& second) {
    const std::string seed = kefFuzz::fileFormatExportInput(which, flags, first, second);
    corpus.push_back(Bytes(seed.begin(), seed.end()));
  };
  add(0, 0, str(matFile(false)), "{}");
  add(0, 1, str(matFile(false)), "{\"name\": \"matrix_b\"}");
  add(1, 0, kefLegacyFileSupport::writeMatrixTextFile(a, "a", 0, 0), "");
  add(1, 1, "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "");
  // The name given to the matrix contains a line end, which matters to a writer that puts the name
  // on a header line.
  add(2, 2, matrixBlock, "named\nmatrix");
  add(3, 0, matrixBlock, "");
  // Runs over all eight transformation blocks with the same target geometry, so the matrix, grid,
  // combo and collection cases all reach this operation.
  for (const Bytes& block : transformationBlocks()) add(4, 0, str(block), "{\"dimensions\": [5, 4, 3], \"spacing\": [2, 1, 0.5]}");
  add(5, 0, combo, "");
  // Entry 4 is the combo with two grids and entry 3, used next, the combo with the matrix alone.
  // The indices depend on the order in transformationBlocks.
  add(6, 1, str(transformationBlocks()[4]), "");
  add(6, 0, str(transformationBlocks()[3]), "");
  return corpus;
}

// Two images of equal geometry with weights, one of them float (converted
// on linking), one of fewer voxels; the numbers of weights and the keys the
// check reads.
Corpus histoMetricSeeds() {
  auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  const std::string shortImage = str(imageBlock<short>({4, 4, 2, 1, 1}));
  const std::string floatImage = str(imageBlock<float>({4, 4, 2, 1, 1}));
  const std::string fewer = str(imageBlock<short>({3, 2, 1, 1, 1}));
  // The first two blocks are the images and the last two the weights. The count of weights is
  // given separately and does not follow from the blocks: the fourth row says 3 although there are
  // two places, and the last says -1. That row also pairs an image of 32 voxels with one of 6.
  const struct {
    std::string blocks[4];
    int numWeights, returnHistogram;
    const char* json;
  } seeds[] = {
      {{shortImage, shortImage, "", ""}, 0, 0, "{}"},
      {{shortImage, floatImage, shortImage, ""}, 1, 1, "{\"numbinsx\": 8, \"numbinsy\": 5000}"},
      {{floatImage, shortImage, shortImage, shortImage}, 2, 0, "{\"intscale\": 10}"},
      {{shortImage, shortImage, shortImage, fewer}, 3, 1, "{\"intscale\": 3, \"numbinsx\": 1}"},
      {{shortImage, fewer, "", ""}, -1, 0, "{}"},
  };
  Corpus corpus;
  int k = 0;
  for (const auto& seed : seeds) {
    const std::string input =
        kefFuzz::histoMetricInput(seed.blocks, seed.numWeights, seed.returnHistogram, k++ % 2, seed.json);
    corpus.push_back(Bytes(input.begin(), input.end()));
  }
  return corpus;
}

// An fMRI series and group parcellations of three labels on its grid.
Corpus parcellationSeeds() {
  auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  kefSimpleImage<short> group("seed");
  const int dims[5] = {4, 3, 2, 1, 1};
  const float spacing[5] = {1.0f, 1.5f, 2.0f, 1.0f, 1.0f};
  group.allocate(dims, spacing);
  // Every fifth voxel is background. The others get 1 + (i % 4) * 3 / 4 in integer arithmetic,
  // which for remainders 0 to 3 gives 1, 1, 2 and 3. The multiplication has to come before the
  // division, as 3 / 4 alone would be 0 and leave a single label.
  for (int64_t i = 0; i < group.getLength(); i++) group.getData()[i] = static_cast<short>(i % 5 == 4 ? 0 : 1 + (i % 4) * 3 / 4);
  const std::string fmri[] = {str(imageBlock<float>({4, 3, 2, 6, 1})), str(imageBlock<short>({4, 3, 2, 3, 1}))};
  const std::string groups[] = {str(blockOf(group)), str(imageBlock<unsigned char>({4, 3, 2, 1, 1}))};
  const char* const json[] = {
      "{\"numberofexemplars\": 3}",
      "{\"numberofexemplars\": 3, \"usefloat\": true, \"saveexemplars\": true}",
      "{\"numberofexemplars\": 3, \"saveexemplars\": true}",
      "{}",
  };
  Corpus corpus;
  for (int k = 0; k < 4; k++) {
    // k / 3 is 0 for the first three seeds and 1 for the last, so the labelled group image serves
    // three texts, and the last one gets the generic unsigned char image with "{}". Its volume of
    // 4 x 3 x 2 = 24 voxels is well within the driver's limit of 1024.
    const std::string seed = kefFuzz::parcellationInput(fmri[k % 2], groups[k / 3], json[k], k % 2);
    corpus.push_back(Bytes(seed.begin(), seed.end()));
  }
  return corpus;
}

// Small pairs in several voxel types, with and without a starting matrix,
// over the keys that change the schedule.
Corpus registrationSeeds() {
  const std::string a = str(imageBlock<float>({6, 5, 4, 1, 1}));
  const std::string b = str(imageBlock<unsigned char>({5, 6, 4, 2, 1}));
  const std::string c = str(imageBlock<short>({7, 6, 1, 1, 1}));
  kefMatrixTransformation shift("seed");
  shift.identity();
  const float m[4][4] = {{1, 0, 0, 0.5f}, {0, 1, 0, -1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  shift.setMatrix(m);
  unsigned char* block = shift.serialize();
  // A float matrix block is 16 bytes of header, 8 of dimensions and 4 x 4 x 4 = 64 of data, 88
  // together. The bytes are copied before the block is released below. The length also fits the
  // one byte that the driver's head has for the initial block.
  const std::string initial(reinterpret_cast<char*>(block), 88);
  kefMemoryManagement::release_memory(block, "seed");
  const char* const json[] = {
      "{\"debug\": false, \"levels\": 2, \"iterations\": 2}",
      "{\"mode\": 3, \"metric\": 2, \"levels\": 1, \"steps\": 2, \"return_vector\": true}",
      "{\"mode\": 5, \"optimization\": 0, \"centeronrefonly\": true, \"numbins\": 16, \"intscale\": 2}",
      "{\"optimization\": 1, \"metric\": 0, \"smoothing\": 0, \"normalize\": false, \"targetFrame\": 1}",
  };
  Corpus corpus;
  const std::string pairs[][2] = {{a, a}, {a, b}, {c, c}, {b, a}};
  for (int k = 0; k < 4; k++) {
    // The odd seeds start from the shift matrix and the even ones without an initial block, which
    // the driver passes on as a null pointer.
    const std::string seed =
        kefFuzz::registrationInput(pairs[k][0], pairs[k][1], k % 2 ? initial : std::string(), json[k], k % 3);
    corpus.push_back(Bytes(seed.begin(), seed.end()));
  }
  // The grid registration (bit 6 of the first byte): from nothing, a
  // matrix, a combo with one grid, and a grid alone.
  kefComboTransformation combo("seed");
  combo.setInitialTransformation(m);
  auto grid = std::make_shared<kefGridTransformation>("seed");
  // Small enough for the initial block's one-byte length.
  const int dims[3] = {2, 2, 1};
  const float spacing[3] = {6, 6, 5}, origin[3] = {-0.5f, -0.5f, -0.5f};
  grid->initializeGrid(dims, spacing, origin, 1);
  for (int64_t i = 0; i < grid->getNumberOfDOF(); i++) grid->getData()[i] = 0.1f * static_cast<float>(i % 5);
  combo.addTransformation(grid);
  // registrationInput cuts the initial block at 255 bytes without a message. A larger grid above
  // would therefore reach the driver as a truncated block, not as a valid start.
  const std::string comboBlock = str(blockOf(combo)), gridBlock = str(blockOf(*grid));
  // These texts must also pass gridRegistrationWorkBounded, or the driver returns before the call.
  // For the combo start, cps 5 gives 4 points per axis; at a voxel size of 0.5 the fitted field is
  // 8.85 cubed, about 693 samples, under the limit of 1000. At a voxel size of 1 it would be about
  // 1056 and the run would be skipped.
  const char* const gridJson[] = {
      "{\"debug\": false, \"levels\": 2, \"iterations\": 2, \"cps\": 4}",
      "{\"levels\": 1, \"iterations\": 1, \"cps\": 3, \"appendmode\": false, \"lambda\": 0.2}",
      "{\"debug\": false, \"levels\": 1, \"iterations\": 1, \"cps\": 5, \"windowsize\": 2, \"resolution\": 0.5}",
      "{\"levels\": 1, \"iterations\": 2, \"optimization\": 1, \"metric\": 1}",
  };
  const std::string starts[] = {std::string(), initial, comboBlock, gridBlock};
  const std::string gridPairs[][2] = {{a, a}, {a, b}, {a, a}, {c, c}};
  for (int k = 0; k < 4; k++) {
    // Bit 6 selects the grid registration and also shifts the debug level, as the driver takes the
    // whole byte modulo 3. The bytes 64, 65, 66 and 64 give the levels 1, 2, 0 and 1.
    const std::string seed =
        kefFuzz::registrationInput(gridPairs[k][0], gridPairs[k][1], starts[k], gridJson[k], 0x40 | (k % 3));
    corpus.push_back(Bytes(seed.begin(), seed.end()));
  }
  return corpus;
}

// A series of 6 directions on 3 x 2 x 1 voxels with its baseline, mask and
// directions; a tensor image and an eigen system on the same grid.
Corpus tensorExportSeeds() {
  Eigen::MatrixXf g(6, 3);
  // The values fill the matrix row by row, one direction of about unit length per row. A symmetric
  // tensor has six unknowns, so six different directions are the least that determine it.
  g << 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.7071f, 0.7071f, 0, 0.7071f, 0, 0.7071f, 0, 0.7071f, 0.7071f;
  kefSimpleImage<short> series("seed");
  const int dims[5] = {3, 2, 1, 6, 1};
  const float spacing[5] = {2, 2, 3, 1, 1};
  series.allocate(dims, spacing);
  // The signal runs from 300 up to at most 799: value 13 is 300 + 481 = 781 and value 14 wraps to
  // 318.
  for (int64_t i = 0; i < series.getLength(); i++) series.getData()[i] = static_cast<short>(300 + (i * 37) % 500);
  kefSimpleImage<short> baseline("seed");
  const int one[5] = {3, 2, 1, 1, 1};
  baseline.allocate(one, spacing);
  // The baseline of 1000 lies above all series values, so the ratio of signal to baseline stays
  // between 0 and 1 and its logarithm is defined and negative.
  for (int64_t i = 0; i < baseline.getLength(); i++) baseline.getData()[i] = 1000;
  const std::string s = str(blockOf(series)), t2 = str(blockOf(baseline));
  const std::string dirs = str(blockOf(*kefEigenUtil::createSimpleMatrix(g, "seed")));
  const std::string mask = str(imageBlock<unsigned char>({3, 2, 1, 1, 1}));
  const std::string tensors = str(imageBlock<float>({3, 2, 1, 6, 1}));
  const std::string eigen = str(imageBlock<float>({3, 2, 1, 3, 4}));
  const std::string magnitude = str(imageBlock<float>({3, 2, 1, 1, 1}));
  struct Seed {
    int which;
    std::string blocks[4];
    // In the rows below, 2 goes with an empty second block, 4 with an empty third, and 6 with
    // both.
    unsigned nullMask;
    const char* json;
  };
  const Seed all[] = {
      {0, {s, t2, mask, dirs}, 0, "{\"bvalue\": 800}"},
      {0, {s, t2, "", dirs}, 4, "{}"},
      {1, {tensors, mask, "", ""}, 0, ""},
      {1, {tensors, "", "", ""}, 2, ""},
      {2, {eigen, mask, "", ""}, 0, "{\"mode\": 4}"},
      {2, {eigen, "", "", ""}, 2, "{\"mode\": 9}"},
      {3, {eigen, mask, magnitude, ""}, 0, "{\"scaling\": 3}"},
      {3, {eigen, "", "", ""}, 6, "{}"},
  };
  Corpus corpus;
  int k = 0;
  for (const Seed& seed : all) {
    const std::string input = kefFuzz::tensorExportInput(seed.which, seed.blocks, seed.nullMask, seed.json, k++ % 2);
    corpus.push_back(Bytes(input.begin(), input.end()));
  }
  return corpus;
}

// The table matrix, images and parameters of the linear matrix, a MAT-file
// and a one-grid combo of 9 x 9 x 9 points with its text.
Corpus selfCheckSeeds() {
  Eigen::MatrixXf table(4, 4);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) table(i, j) = (i + 1) * 10.0f + (j == 0 ? 0 : j == 1 ? 5 : j == 2 ? 20 : 45);
  // The table's first row is 10, 15, 30, 55, and each further row adds 10. The uneven steps
  // between columns make a swapped row and column visible.
  const std::string m = str(blockOf(*kefEigenUtil::createSimpleMatrix(table, "seed")));
  Eigen::VectorXf p(12);
  p << 2, -1, 3, 10, -20, 30, 1.1f, 0.9f, 1.2f, 5, -3, 4;
  const std::string params = str(blockOf(*kefEigenUtil::createSimpleVector(p, "seed")));
  const std::string a = str(imageBlock<short>({11, 11, 11, 1, 1})), b = str(imageBlock<float>({7, 9, 5, 1, 1}));
  kefComboTransformation combo("seed");
  auto grid = std::make_shared<kefGridTransformation>("seed");
  const int gdims[3] = {9, 9, 9};
  const float gspacing[3] = {10, 10, 10}, origin[3] = {0, 0, 0};
  grid->initializeGrid(gdims, gspacing, origin, 1);
  // As 7 and 13 have no common factor, the displacements run through all 13 values from 0 to 1.2
  // before they repeat.
  for (int64_t i = 0; i < grid->getNumberOfDOF(); i++) grid->getData()[i] = static_cast<float>((i * 7) % 13) * 0.1f;
  combo.addTransformation(grid);
  const std::string comboBlock = str(blockOf(combo));
  const std::string comboText = kefLegacyFileSupport::writeLegacyGridTransformationFile(&combo, 0);
  // The level-5 MAT-file of one 2 x 2 double matrix "A" (scipy.io.savemat).
  Bytes mat(128, 0);
  const char* title = "MATLAB 5.0 MAT-file";
  // Copies the 19 characters without the terminating zero; the rest of the text area keeps the
  // zeros the vector was made with.
  std::copy(title, title + 19, mat.begin());
  mat[124] = 0; mat[125] = 1; mat[126] = 'I'; mat[127] = 'M';
  const uint8_t element[] = {14, 0, 0, 0, 64, 0, 0, 0, 6, 0, 0, 0, 8, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0,
                             5, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 'A', 0, 0, 0,
                             9, 0, 0, 0, 32, 0, 0, 0};
  mat.insert(mat.end(), element, element + sizeof element);
  const double values[4] = {1, 2, 3, 4};
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(values);
  // Appends the doubles as they lie in memory, which agrees with the "IM" mark above on a
  // little-endian host.
  mat.insert(mat.end(), raw, raw + 32);
  // Wraps the file's bytes in a vector object, so that they travel to the check as a library block
  // like the other inputs.
  kefSimpleVector<unsigned char> matVector("seed");
  matVector.allocate(static_cast<int64_t>(mat.size()));
  std::copy(mat.begin(), mat.end(), matVector.getData());
  const std::string matBlock = str(blockOf(matVector));
  Eigen::MatrixXf a22(2, 2);
  // The same matrix as in the file above. The file stores columns, so 1, 2, 3, 4 is the matrix
  // with rows 1 3 and 2 4, while this initializer takes rows. A change to one has to be made in
  // the other.
  a22 << 1, 3, 2, 4;
  const std::string m22 = str(blockOf(*kefEigenUtil::createSimpleMatrix(a22, "seed")));
  struct Seed {
    int which;
    std::string blocks[3];
    std::string text;
  };
  const Seed all[] = {
      {0, {m, "", ""}, ""},
      {1, {a, b, params}, "{\"mode\": 9}"},
      {2, {m, params, ""}, ""},
      {3, {matBlock, m22, ""}, "A"},
      {4, {comboBlock, "", ""}, ""},
      {5, {"", "", ""}, comboText},
      {6, {"", "", ""}, ""},
      {7, {"", "", ""}, ""},
      {8, {"", "", ""}, "keflog-seed.txt"},
      {8, {"", "", ""}, "link"},
  };
  Corpus corpus;
  int k = 0;
  for (const Seed& seed : all) {
    // The fourth column is a plain text for some checks and JSON for others, and is passed on
    // unchanged. The debug flag alternates between 0 and 1.
    const std::string input = kefFuzz::selfCheckInput(seed.which, seed.blocks, 0, seed.text, k++ % 2);
    corpus.push_back(Bytes(input.begin(), input.end()));
  }
  return corpus;
}

// Small fields (float, and 16-bit converted on linking, one of one slice)
// with host grids of both interpolations, and the keys of the fitter.
Corpus fieldFittingSeeds() {
  auto str = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // The fourth dimension is 3: one volume for each component of the displacement. A code other
  // than SHORT gives a float field.
  auto field = [&](int code, int nx, int ny, int nz) {
    const int dims[5] = {nx, ny, nz, 3, 1};
    const float spacing[5] = {2, 2, 2, 1, 1};
    if (code == kefDataTypes::SHORT) {
      kefSimpleImage<short> image("seed");
      image.allocate(dims, spacing);
      // Values from -2 to 2, small whole numbers that a 16-bit element holds exactly.
      for (int64_t i = 0; i < image.getLength(); i++) image.getData()[i] = static_cast<short>(i % 5 - 2);
      return str(blockOf(image));
    }
    kefSimpleImage<float> image("seed");
    image.allocate(dims, spacing);
    for (int64_t i = 0; i < image.getLength(); i++) image.getData()[i] = 0.25f * static_cast<float>(i % 7) - 0.75f;
    return str(blockOf(image));
  };
  // Makes the host grid for the first operation, with small displacements from 0 to 0.3 so that
  // the fit does not start from zero everywhere.
  auto grid = [&](int bspline) {
    kefGridTransformation g("seed");
    const int dims[3] = {3, 3, 2};
    const float spacing[3] = {5, 5, 6}, origin[3] = {-1, -1, -2};
    g.initializeGrid(dims, spacing, origin, bspline);
    for (int64_t i = 0; i < g.getNumberOfDOF(); i++) g.getData()[i] = 0.1f * static_cast<float>(i % 4);
    return str(blockOf(g));
  };
  const std::string f = field(kefDataTypes::FLOAT, 6, 5, 4), s = field(kefDataTypes::SHORT, 5, 4, 3),
                    flat = field(kefDataTypes::FLOAT, 6, 6, 1);
  Corpus corpus;
  auto add = [&](int which, int debug, const std::string& fieldBlock, const std::string& gridBlock,
                 const std::string& json) {
    const std::string seed = kefFuzz::fieldFittingInput(which, debug, fieldBlock, gridBlock, json);
    corpus.push_back(Bytes(seed.begin(), seed.end()));
  };
  add(0, 0, f, grid(1), "{\"levels\": 1, \"iterations\": 3}");
  add(0, 1, s, grid(0), "{\"inverse\": true, \"levels\": 2, \"iterations\": 2, \"lambda\": 0.5}");
  add(0, 0, flat, grid(1), "{\"inverse\": true, \"levels\": 1, \"iterations\": 2}");
  // The second operation gets an empty grid block and a "spacing" key in its text instead.
  add(1, 0, f, "", "{\"spacing\": 5, \"levels\": 1, \"iterations\": 2}");
  add(1, 1, s, "", "{\"spacing\": 4, \"steps\": 2, \"iterations\": 2, \"windowsize\": 2, \"resolution\": 0.5}");
  add(1, 0, flat, "", "{\"spacing\": 3, \"inverse\": true, \"iterations\": 1, \"resolutionrate\": 3}");
  return corpus;
}

// The seeds of every target, by the name of its folder.
const std::map<std::string, std::function<Corpus()>>& targets() {
  // The map is built on the first call and holds functions, so no seeds are made until main calls
  // one. It is sorted by name, so the folders are written in that order and not in the order of
  // this list.
  static const std::map<std::string, std::function<Corpus()>> all = {
      {"simpleData", simpleDataSeeds},
      {"jsonParameterList", jsonSeeds},
      {"transformation", transformationSeeds},
      {"gridText", gridTextSeeds},
      {"comboText", comboTextSeeds},
      {"matFile", matFileSeeds},
      {"matrixText", matrixTextSeeds},
      {"reslice", resliceSeeds},
      {"imageExports", imageExportSeeds},
      {"fMRIExports", fMRIExportSeeds},
      {"voxelEdit", voxelEditSeeds},
      {"maskExports", maskExportSeeds},
      {"fileFormatExports", fileFormatExportSeeds},
      {"fieldFitting", fieldFittingSeeds},
      {"histoMetric", histoMetricSeeds},
      {"projection", projectionSeeds},
      {"parcellation", parcellationSeeds},
      {"registration", registrationSeeds},
      {"tensorExports", tensorExportSeeds},
      {"selfChecks", selfCheckSeeds},
      {"segmentation", segmentationSeeds},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  // Creates one level, so the parent folder must exist. The result is not looked at, which lets
  // the program run again on a folder that is already there.
  mkdir(root.c_str(), 0755);
  for (const auto& [name, make] : targets()) {
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    // The corpus is built just before it is written and freed at the end of the round, so one
    // target's seeds are in memory at a time.
    const Corpus corpus = make();
    for (size_t i = 0; i < corpus.size(); i++) {
      char file[32];
      // The number is the seed's place in its corpus, padded to three digits, as in seed-007. A
      // new run overwrites files of the same number, and files left by an earlier, longer corpus
      // stay. Even a 20-digit index would fit the 32 bytes.
      std::snprintf(file, sizeof file, "/seed-%03zu", i);
      // Binary mode keeps the bytes as they are, since blocks can contain values that look like
      // line ends.
      std::ofstream out(dir + file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(corpus[i].data()),
                static_cast<std::streamsize>(corpus[i].size()));
    }
    std::printf("%s: %zu seeds\n", name.c_str(), corpus.size());
  }
  return 0;
}
