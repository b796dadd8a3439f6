// The threshold, cluster, morphology, seed-connectivity, bias-field and ROI
// exports as a host calls them: keys and defaults, the lines they print,
// refusals, and the ROI matrix against scipy.ndimage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "host/kefHostBlocks.h"

namespace {

using Blocks = std::vector<unsigned char*>;
using Caller = std::function<unsigned char*(const Blocks&, const char*, int)>;

// Pairs an export with a uniform call signature, so one loop can put all of them through the same
// inputs. The name selects the export in exportNamed and labels failures.
struct Export {
  const char* name;
  Caller call;
};

// The wrapper passes on b[0] and ignores further blocks, so a test can hand the same two-block
// list to one-image exports and to computeROIWASM.
Caller oneBlock(unsigned char* (*f)(unsigned char*, const char*, int)) {
  return [f](const Blocks& b, const char* json, int debug) { return f(b[0], json, debug); };
}

const std::vector<Export>& exports() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<Export> all = {
      {"thresholdImageWASM", oneBlock(thresholdImageWASM)},
      {"clusterThresholdImageWASM", oneBlock(clusterThresholdImageWASM)},
      {"morphologyOperationWASM", oneBlock(morphologyOperationWASM)},
      {"seedConnectivityWASM", oneBlock(seedConnectivityWASM)},
      {"sliceBiasFieldCorrectImageWASM", oneBlock(sliceBiasFieldCorrectImageWASM)},
      {"computeROIWASM", [](const Blocks& b, const char* json, int debug) {
         // With a single block the image also serves as its own region image.
         return computeROIWASM(b[0], b.size() > 1 ? b[1] : b[0], json, debug);
       }},
  };
  return all;
}

// A copy of the result that outlives the registered block. image() suits image results, while
// rows(), cols() and at() suit matrices; all of them need a non-null outcome, since block is empty
// otherwise.
struct Outcome {
  bool null = true;
  std::vector<unsigned char> block;
  kefHost::Printed printed;
  kefHost::Image image() const { return kefHost::readImage(block.data()); }
  int rows() const { return kefHost::readInt(block.data(), 16); }
  int cols() const { return kefHost::readInt(block.data(), 20); }
  // Row-major after 24 bytes: at(4, 2) of a matrix with 3 columns is element 14, at byte 80.
  float at(int r, int c) const { return kefHost::readFloat(block.data(), 24 + 4 * (r * cols() + c)); }
};

// Calls an export; the inputs must be byte for byte as they were and the
// registry must hold what it held before plus the result, which is freed.
Outcome callOn(const Caller& f, const Blocks& in, const char* json, int debug = 0) {
  // A null input gets an empty entry, so before[i] still belongs to in[i].
  std::vector<std::vector<unsigned char>> before;
  for (unsigned char* b : in)
    before.push_back(b ? std::vector<unsigned char>(b, b + kefHost::blockSize(b)) : std::vector<unsigned char>());
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  Outcome o;
  o.printed = kefHost::printedBy([&] { out = f(in, json, debug); });
  // The length comes from the copy made before the call and not from the block's current head, so
  // a changed head cannot alter how many bytes are compared.
  for (size_t i = 0; i < in.size(); i++)
    if (in[i]) EXPECT_EQ(std::vector<unsigned char>(in[i], in[i] + before[i].size()), before[i]) << "input changed";
  if (out) {
    o.null = false;
    o.block.assign(out, out + kefHost::blockSize(out));
    jsdel_array(out);
  }
  // The inputs were registered before the first listing and the result is freed by now, so any
  // difference is a block the call leaked or released.
  EXPECT_EQ(kefHost::registryListing(), registry) << (json ? json : "(null text)");
  return o;
}

// For well-formed images: builds the blocks, runs callOn and frees them. Tests that need null
// pointers or altered heads use callOn directly.
Outcome call(const Caller& f, const std::vector<kefHost::Image>& images, const char* json, int debug = 0) {
  Blocks in;
  for (const kefHost::Image& im : images) in.push_back(kefHost::imageBlock(im));
  Outcome o = callOn(f, in, json, debug);
  for (unsigned char* b : in) jsdel_array(b);
  return o;
}

Caller exportNamed(const std::string& name) {
  for (const Export& e : exports())
    if (name == e.name) return e.call;
  // A misspelt name fails the test here instead of handing back an empty function.
  throw std::runtime_error(name);
}

// Dimensions not given stay 1, and at most five may be given. values may cover only the first
// frames, as imageBlock sets the rest to zero.
kefHost::Image image(std::vector<int> dims, std::vector<double> values, int code = 16) {
  kefHost::Image im;
  for (size_t i = 0; i < dims.size(); i++) im.dims[i] = dims[i];
  im.typeCode = code;
  im.values = std::move(values);
  return im;
}

// Counts newlines, so text after the last one is not counted as a line.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// A 6x5x4 image with a bright blob and a dark one, and its labels 1..3.
kefHost::Image sample(int code = 16, int frames = 1) {
  // Whole numbers from 10 to 298, so never zero. The frame term makes frames differ: voxel 0 is 10
  // in frame 0 and 43 in frame 1.
  std::vector<double> v;
  for (int f = 0; f < frames; f++)
    for (int i = 0; i < 120; i++) v.push_back(((i * 37 + f * 11) % 97) * 3 + 10);
  return image({6, 5, 4, frames, 1}, v, code);
}

}  // namespace

TEST(MaskExports, DefaultsAndHostileInputs) {
  const kefHost::Image im = sample(16, 2);
  for (const Export& e : exports()) {
    SCOPED_TRACE(e.name);
    // The second image is the region image for computeROIWASM. The sample's values work as labels
    // because they stay below the 1000 that ROIRegionValues shows refused.
    Outcome o = call(e.call, {im, im}, "{}");
    EXPECT_FALSE(o.null) << "\"{}\" selects every default";
    // The default seed (50, 50, 50) is outside this small image. That is reported on standard
    // error, yet the call still returns a result.
    EXPECT_EQ(o.printed.err, e.name == std::string("seedConnectivityWASM")
                                 ? "Seed (50, 50, 50) lies outside the image of 6*5*4 voxels\n"
                                 : "");

    // One block serves all the bad calls below. It is altered in place, so each change is undone
    // before the next, or a later refusal could come from an earlier change.
    unsigned char* in = kefHost::imageBlock(im);
    // Empty text is not the same as "{}": it is refused, while "{}" selects the defaults.
    o = callOn(e.call, {in, in}, "");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(o.printed.err, "Object Expected: 0\n");
    o = callOn(e.call, {in, in}, "{\"threshold\": ");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;
    o = callOn(e.call, {in, in}, nullptr);
    EXPECT_TRUE(o.null);
    EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;
    // callOn skips the byte comparison for null blocks but still checks the registry.
    o = callOn(e.call, {nullptr, nullptr}, "{}");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;

    // Only the magic number changes; the lengths at 8 and 12 remain, so blockSize still measures
    // the block correctly. The message names the expected number first and the found one second.
    kefHost::writeInt(in, 0, 20002);  // a matrix where the image belongs
    o = callOn(e.call, {in, in}, "{}");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(o.printed.err, "Invalid magic code 20003vs 20002\n");
    kefHost::writeInt(in, 0, 20003);

    // Offset 24 is the third dimension. Raising it from 4 to 5 claims 300 voxels, while the
    // unchanged length at 12 covers 240.
    kefHost::writeInt(in, 24, 5);  // more voxels claimed than held
    o = callOn(e.call, {in, in}, "{}");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;
    kefHost::writeInt(in, 24, 4);

    kefHost::writeInt(in, 4, 1);  // no voxel type of the eight
    o = callOn(e.call, {in, in}, "{}");
    EXPECT_TRUE(o.null);
    // For these two exports the test leaves the message unchecked and asks only for a null result.
    const bool converts = e.name == std::string("morphologyOperationWASM") ||
                          e.name == std::string("seedConnectivityWASM");
    if (!converts) EXPECT_EQ(o.printed.err, "") << "an unknown type code is refused silently";
    // Freed once, although it was passed in both places.
    jsdel_array(in);
  }
}

TEST(MaskExports, ThresholdKeysAndDebugLines) {
  // The values sit on and just outside the default limits: 0 and 1000 pass, -3 and 1001 do not, so
  // both ends are included.
  const kefHost::Image im = image({5, 1, 1, 1, 1}, {-3, 0, 500, 1000, 1001}, 16);
  // The third row shows that fractions are cut toward zero for short: 2.7 becomes 2 and -2.7
  // becomes -2. In the last row low exceeds high, so no value passes and everything is zero.
  struct Case {
    const char* json;
    int outCode;
    std::vector<double> values;
  } cases[] = {
      {"{}", 16, {0, 0, 500, 1000, 0}},
      {R"({"replacein": true, "datatype": "uchar"})", 2, {0, 1, 1, 1, 0}},
      {R"({"replacein": true, "invalue": 2.7, "outvalue": -2.7, "datatype": "short"})", 4, {-2, 2, 2, 2, -2}},
      {R"({"low": 10, "high": 5})", 16, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Outcome o = call(exportNamed("thresholdImageWASM"), {im}, c.json);
    ASSERT_FALSE(o.null) << c.json;
    EXPECT_EQ(o.image().typeCode, c.outCode) << c.json;
    EXPECT_EQ(o.image().values, c.values) << c.json;
  }
  // Only low is given, so the printed range 1:1000 pairs it with the default high. "replace out=1"
  // shows that replacing outside values is on by default.
  Outcome o = call(exportNamed("thresholdImageWASM"), {im}, R"({"replacein": true, "low": 1})", 1);
  EXPECT_NE(o.printed.out.find("Beginning actual Image Thresholding\nThresholding between : 1:1000\n"
                               "Replace in =1 replace out=1\nReplacing in values with 1\n"
                               "Replacing out values with 0\nThresholding Done\n"),
            std::string::npos)
      << o.printed.out;
}

TEST(MaskExports, ClusterKeysLinesAndNumbers) {
  // 12 voxels of 150 in a row (one cluster), a 2-voxel one of -200 in
  // frame 0; frame 1 differs.
  std::vector<double> v(2 * 4 * 4 * 2, 0.0);
  // A frame is 4*4*2 = 32 voxels, so indices 0..11 lie in the first slice of frame 0.
  for (int i = 0; i < 12; i++) v[i] = 150;
  // Both voxels pass a threshold of 100 although they are negative: the magnitude counts.
  v[30] = v[31] = -200;
  // These values are all below 100, so frame 1 could form no cluster of its own.
  for (int i = 32; i < 64; i++) v[i] = i;
  const kefHost::Image im = image({4, 4, 2, 2, 1}, v, 4);
  Outcome o = call(exportNamed("clusterThresholdImageWASM"), {im},
                   R"({"clustersize": 5, "threshold": 100, "oneconnected": 1})", 1);
  ASSERT_FALSE(o.null);
  // The clusters of frame 0 decide for every frame: the same twelve positions survive in frame 1
  // with their own values 32..43. The 2-voxel cluster is smaller than 5 and disappears.
  std::vector<double> expected(64, 0.0);
  for (int i = 0; i < 12; i++) {
    expected[i] = 150;
    expected[32 + i] = 32 + i;
  }
  EXPECT_EQ(o.image().values, expected);
  EXPECT_EQ(o.image().typeCode, 4);
  EXPECT_NE(o.printed.out.find("Beginning actual clusterThreshold\nThreshold = 100 clustersize= 5 oneconnected=0\n"
                               "Number Dim=4*4*2*1*1\n"),
            std::string::npos)
      << "the number 1 is no boolean: oneconnected reads as false\n" << o.printed.out;
  EXPECT_NE(o.printed.out.find("Cluster filter done \n"), std::string::npos);

  // Size 0 keeps both clusters, which are numbered 1 and 2. The 14 passing voxels in the printed
  // line are 12 + 2.
  o = call(exportNamed("clusterThresholdImageWASM"), {im}, R"({"outputclusterno": true, "clustersize": 0})");
  ASSERT_FALSE(o.null);
  EXPECT_EQ(o.image().typeCode, 4);
  EXPECT_EQ(o.image().dims[3], 1) << "one frame whatever the input's";
  std::vector<double> numbers(32, 0.0);
  for (int i = 0; i < 12; i++) numbers[i] = 1;
  numbers[30] = numbers[31] = 2;
  EXPECT_EQ(o.image().values, numbers);
  EXPECT_EQ(o.printed.out,
            "Number Dim=4*4*2*1*1\n+ +  clustering at threshold 100 numvoxels that pass=14, maxsize=12, numclusters=2\n")
      << "the numbering's lines appear at debug 0";

  // A cluster of exactly clustersize voxels is kept, with its negative value, and the requested
  // datatype sets the output type.
  o = call(exportNamed("clusterThresholdImageWASM"), {im}, R"({"datatype": "float", "clustersize": 2})");
  EXPECT_EQ(o.image().typeCode, 16);
  EXPECT_EQ(o.image().values[30], -200.0);

  // 35,937 isolated voxels: filtering is exact, numbering them is refused.
  std::vector<double> grid(66 * 66 * 66, 0.0);
  for (int z = 0; z < 66; z += 2)
    for (int y = 0; y < 66; y += 2)
      for (int x = 0; x < 66; x += 2) grid[x + 66 * (y + 66 * z)] = 1;
  const kefHost::Image many = image({66, 66, 66, 1, 1}, grid, 2);
  o = call(exportNamed("clusterThresholdImageWASM"), {many}, R"({"threshold": 1, "clustersize": 1})");
  ASSERT_FALSE(o.null);
  EXPECT_EQ(o.image().values, grid);
  // Sizes 0 and 1 both keep all the clusters, more than the 32767 numbers the label image can
  // hold.
  for (const char* json : {R"({"threshold": 1, "outputclusterno": true, "clustersize": 0})",
                           R"({"threshold": 1, "outputclusterno": true, "clustersize": 1})"}) {
    o = call(exportNamed("clusterThresholdImageWASM"), {many}, json);
    EXPECT_TRUE(o.null) << json;
    EXPECT_EQ(o.printed.err, "Cannot write 35937 cluster numbers into a 16-bit label image (at most 32767)\n");
  }
  // The default size of 100 drops every single-voxel cluster first, so the limit on numbers is not
  // reached.
  o = call(exportNamed("clusterThresholdImageWASM"), {many}, R"({"threshold": 1, "outputclusterno": true})");
  EXPECT_FALSE(o.null) << "no cluster of 100 voxels: nothing to number";
}

TEST(MaskExports, MorphologyAndSeedKeys) {
  // One voxel of 300 (stored as uint16) in the middle of 5x5x3, and one
  // that touches it at a corner.
  std::vector<double> v(75, 0.0);
  // The index is x + 5 * (y + 5 * z), so the voxels are (2, 2, 1) at 37 and (3, 3, 2) at 68. They
  // differ by one along all three axes and so touch only at a corner.
  v[2 + 5 * (2 + 5 * 1)] = 300;
  v[3 + 5 * (3 + 5 * 2)] = 7;
  // The image claims two frames but v fills one; the second is zero. The results below have a
  // single frame.
  const kefHost::Image im = image({5, 5, 3, 2, 1}, v, 512);
  const Caller morph = exportNamed("morphologyOperationWASM");
  const Caller seed = exportNamed("seedConnectivityWASM");

  // Operation names are case-sensitive: "Dilate" is not recognised and falls back to median. Two
  // set voxels are too few for a majority in any neighbourhood, so the result is all zero.
  Outcome o = call(morph, {im}, R"({"operation": "Dilate"})", 1);
  EXPECT_NE(o.printed.out.find("Morphology Operation: median(2), radius=1 in3d=1\n" + std::string(35, '-') +
                               "\nRadius = 1 and 1do3d=1 mode=2\n\n..... Morphology Operation median(2) done.\n"),
            std::string::npos)
      << o.printed.out;
  EXPECT_EQ(o.image().values, std::vector<double>(75, 0.0));
  EXPECT_EQ(o.image().typeCode, 2);
  EXPECT_EQ(o.image().dims[3], 1);

  // The number 1 does not switch 3d on. The radius is echoed as the 9 asked for, but the
  // algorithm's own line shows it limited to 5.
  o = call(morph, {im}, R"({"operation": "dilate", "3d": 1, "radius": 9})", 1);
  EXPECT_NE(o.printed.out.find("Morphology Operation: dilate(1), radius=9 in3d=0\n"), std::string::npos);
  EXPECT_NE(o.printed.out.find("Radius = 5 and 0do3d=0 mode=1\n"), std::string::npos);
  EXPECT_EQ(o.image().values[0], 0.0) << "in-plane: slice 0 holds no foreground";
  // Index 25 is the first voxel of slice 1, a corner that the wide in-plane dilation reaches from
  // (2, 2).
  EXPECT_EQ(o.image().values[25], 1.0);
  o = call(morph, {im}, R"({"operation": "erode"})");
  EXPECT_EQ(o.printed.out, "Radius = 1 and 1do3d=1 mode=0\n") << "the algorithm's line appears at debug 0";

  // Starts on the bright voxel. The other one touches it only at a corner, so it stays out while
  // face neighbours are required.
  o = call(seed, {im}, R"({"seedi": 2, "seedj": 2, "seedk": 1})", 1);
  EXPECT_EQ(o.image().values[3 + 5 * (3 + 5 * 2)], 0.0) << "face neighbours by default";
  EXPECT_NE(o.printed.out.find("Seed Connectivity. seed=(2, 2, 1) oneconnected=1\n" + std::string(35, '-') +
                               "\n\n..... Seed Connectivity done \n"),
            std::string::npos)
      << o.printed.out;
  o = call(seed, {im}, R"({"seedi": 2, "seedj": 2, "seedk": 1, "oneconnected": 1})", 1);
  EXPECT_EQ(o.image().values[3 + 5 * (3 + 5 * 2)], 1.0) << "the number 1 reads as false";
  EXPECT_NE(o.printed.out.find(") oneconnected=0\n"), std::string::npos);
  // A seed on a zero voxel is no error: the result is an empty mask and nothing is printed.
  o = call(seed, {im}, R"({"seedi": 0, "seedj": 0, "seedk": 0})");
  EXPECT_EQ(o.image().values, std::vector<double>(75, 0.0)) << "background seed";
  EXPECT_EQ(o.printed.out + o.printed.err, "");
}

TEST(MaskExports, BiasFieldKeysAndLines) {
  const kefHost::Image im = sample(4, 2);
  const Caller bias = exportNamed("sliceBiasFieldCorrectImageWASM");
  Outcome o = call(bias, {im}, "{}");
  ASSERT_FALSE(o.null);
  EXPECT_EQ(o.image().typeCode, 16);
  EXPECT_EQ(o.image().dims[3], 2) << "the corrected image keeps its frames";
  // These lines are expected although debug is 0.
  for (const char* line : {"Going into compute slice bias field \n", "compute slice bias  field done \n",
                           "Going into bias field correction \n", "Slice=", "volsize = ",
                           "Done computing bias field correction \n"})
    EXPECT_NE(o.printed.out.find(line), std::string::npos) << line;

  // The frame count tells the two results apart: the corrected image keeps the input's 2 frames,
  // while the field has 1.
  o = call(bias, {im}, R"({"returnbiasfield": 1})");
  EXPECT_EQ(o.image().dims[3], 2) << "1 is no boolean: the corrected image";
  o = call(bias, {im}, R"({"returnbiasfield": true, "axis": 0})", 1);
  EXPECT_EQ(o.image().dims[3], 1) << "the field has one frame";
  EXPECT_NE(o.printed.out.find("Beginning actual bias Field Correction\nParsed parameters axis=0 threshold=0.05 "
                               "returnbiasfield=1\n" + std::string(35, '-') + "\n"),
            std::string::npos)
      << o.printed.out;
  EXPECT_NE(o.printed.out.find("return bias field \n"), std::string::npos);

  // An axis of -1 or 3 names no single direction. Both values must take another path, known by its
  // "Overall scale=" line and the absence of the slice messages.
  for (const char* json : {R"({"axis": -1, "returnbiasfield": true})", R"({"axis": 3})"}) {
    o = call(bias, {im}, json);
    ASSERT_FALSE(o.null);
    EXPECT_EQ(o.printed.out.find("Going into"), std::string::npos) << json;
    EXPECT_EQ(o.printed.out.find("compute slice bias"), std::string::npos) << json;
    EXPECT_NE(o.printed.out.find("Overall scale="), std::string::npos) << json;
  }
  o = call(bias, {im}, R"({"axis": -1, "returnbiasfield": true})");
  EXPECT_EQ(o.image().dims[3], 1);

  kefHost::Image empty = sample(4, 1);
  // Changing only the dimension is enough: count() becomes 0, so the block carries no voxels and
  // the values still in the vector are ignored.
  empty.dims[0] = 0;
  o = call(bias, {empty}, "{}");
  EXPECT_TRUE(o.null) << "no voxels, no field";
  EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;
}

TEST(MaskExports, ROIMatrixAgainstScipy) {
  QV_REQUIRE_PYTHON();
  const kefHost::Image im = sample(64, 4);
  std::vector<double> labels(120);
  // The labels repeat -1, 1, 3, 0, 2 over five voxels, so each occurs 24 times. Rows are 6 voxels
  // long, which shifts the pattern from row to row.
  for (int i = 0; i < 120; i++) labels[i] = (i * 7) % 5 - 1;  // -1 .. 3
  const kefHost::Image regions = image({6, 5, 4, 1, 1}, labels, 4);
  std::ostringstream script;
  // numpy's shapes list the slowest axis first, so (4, 4, 5, 6) is frame, z, y, x. clip turns -1
  // into 0 because bincount rejects negative labels, and [1:] then drops label 0. Centres come as
  // z, y, x, so the last loop prints x first.
  script << "import numpy as np\nfrom scipy import ndimage as nd\n"
         << "v = np.array(" << kefTest::pyList(im.values) << ").reshape(4, 4, 5, 6)\n"
         << "lab = np.array(" << kefTest::pyList(labels) << ").astype(int).reshape(4, 5, 6)\n"
         << "idx = [1, 2, 3]\n"
         << "for f in range(4): print(*nd.mean(v[f], labels=lab, index=idx))\n"
         << "print(*np.bincount(np.clip(lab, 0, None).ravel())[1:])\n"
         << "com = nd.center_of_mass(np.ones(lab.shape), labels=lab, index=idx)\n"
         << "for axis in (2, 1, 0): print(*[p[axis] for p in com])\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script.str()));
  // Eight lines of three numbers: four frame means, one line of voxel counts and three centroid
  // coordinates.
  ASSERT_EQ(ref.size(), 8u * 3);
  const Caller roi = exportNamed("computeROIWASM");
  Outcome o = call(roi, {im, regions}, R"({"storecentroids": true})");
  ASSERT_FALSE(o.null);
  // The nine rows are 4 frame means, a row of -1, the voxel counts, and the x, y and z of the
  // centroids.
  ASSERT_EQ(o.rows(), 9);
  ASSERT_EQ(o.cols(), 3);
  EXPECT_EQ(o.printed.out, "\t Computing ROI: volsize=120 numrois=3 numframes=4 range=-1:3\n");
  // Column c belongs to label c + 1. The matrix has the row of -1 that the Python output lacks, so
  // from there on its rows run one ahead: counts are row 5 here but start at ref[12].
  for (int c = 0; c < 3; c++) {
    for (int f = 0; f < 4; f++) EXPECT_NEAR(o.at(f, c), ref[f * 3 + c], 1e-4) << f << "," << c;
    EXPECT_EQ(o.at(4, c), -1.0f);
    EXPECT_EQ(o.at(5, c), ref[12 + c]);
    for (int a = 0; a < 3; a++) EXPECT_NEAR(o.at(6 + a, c), ref[15 + 3 * a + c], 1e-5);
  }
  // Without storecentroids only the four rows of means remain.
  o = call(roi, {im, regions}, "{}", 1);
  EXPECT_EQ(o.rows(), 4);
  EXPECT_NE(o.printed.out.find(" Printing JSON Parameter List"), std::string::npos);
  EXPECT_NE(o.printed.out.find("Beginning ROI Analysis \n"), std::string::npos);
  EXPECT_NE(o.printed.out.find("ROI Analysis done 1\n"), std::string::npos);
}

TEST(MaskExports, ROIRegionValues) {
  const kefHost::Image im = image({4, 1, 1, 1, 1}, {10, 20, 30, 40});
  const Caller roi = exportNamed("computeROIWASM");
  // cols is the highest label once fractions are cut, so 2.2 gives 2 columns, and an image without
  // positive labels gives none but keeps its one row. Refused images give 0 by 0.
  struct Case {
    std::vector<double> labels;
    int code;
    int rows, cols;
    const char* err;
  } cases[] = {
      {{1.9, 1.2, 2.2, 0}, 16, 1, 2, ""},
      {{0, 0, -2, 0}, 16, 1, 0, ""},
      {{1, 1000, 0, 0}, 4, 0, 0, "Bad ROI Image. It has largest value > 999 (max=1000) or min value <-3 ( min=0)\n"},
      {{1, -4, 0, 0}, 8, 0, 0, "Bad ROI Image. It has largest value > 999 (max=1) or min value <-3 ( min=-4)\n"},
      // Would wrap into 1 and 0 as 16-bit labels.
      {{65537, 65536, 1, 0}, 8, 0, 0,
       "Bad ROI Image. It has largest value > 999 (max=65537) or min value <-3 ( min=0)\n"},
      {{1, -40000.5, 0, 0}, 64, 0, 0,
       "Bad ROI Image. It has largest value > 999 (max=1) or min value <-3 ( min=-40000)\n"},
      {{1, 65535, 0, 0}, 512, 0, 0,
       "Bad ROI Image. It has largest value > 999 (max=65535) or min value <-3 ( min=0)\n"},
  };
  for (const Case& c : cases) {
    Outcome o = call(roi, {im, image({4, 1, 1, 1, 1}, c.labels, c.code)}, "{}");
    // A refused region image still yields a block, an empty matrix, so callers must look at the
    // dimensions and not only for null.
    ASSERT_FALSE(o.null);
    EXPECT_EQ(o.rows(), c.rows) << c.labels[1];
    EXPECT_EQ(o.cols(), c.cols) << c.labels[1];
    EXPECT_EQ(o.printed.err, c.err);
  }
  Outcome o = call(roi, {im, image({4, 1, 1, 1, 1}, {1.9, 1.2, 2.2, 0}, 16)}, "{}");
  // Label 1 covers the first two voxels, (10 + 20) / 2 = 15; label 2 has only the 30.
  EXPECT_EQ(o.at(0, 0), 15.0f) << "1.9 and 1.2 are label 1";
  EXPECT_EQ(o.at(0, 1), 30.0f);
  // Both images hold four voxels, but 2x2 is not 4x1: shapes are compared, not counts.
  o = call(roi, {im, image({2, 2, 1, 1, 1}, {1, 1, 1, 1}, 4)}, "{}");
  EXPECT_EQ(o.rows(), 0);
  EXPECT_EQ(o.printed.err, "Cannot process images that have different dimensions \n");
}
