// The eight fMRI exports as a host calls them: keys and defaults, the lines
// they print, their placeholders and refusals, and that every call leaves
// the host's blocks untouched and the registry as it was plus the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "host/kefHostBlocks.h"

namespace {

using kefHost::Printed;

// Builds a matrix block by hand: six 32-bit integers, then the floats row by row. A 12 x 3 matrix
// takes 24 + 144 = 168 bytes. The first rows * cols entries of rowMajor are read, so a longer
// vector is cut to its leading rows, which is how the tests make designs that are too short. A
// shorter vector would be read past its end. The caller has to free the block.
unsigned char* matrixBlock(int rows, int cols, const std::vector<float>& rowMajor) {
  unsigned char* b = allocate_js_array(24 + 4 * rows * cols);
  const int32_t head[6] = {20002, 16, 8, 4 * rows * cols, rows, cols};
  std::memcpy(b, head, sizeof head);
  for (int i = 0; i < rows * cols; i++) kefHost::writeFloat(b, 24 + 4 * i, rowMajor[i]);
  return b;
}

// A vector block has no dimension fields. Its length follows from the data size in the fourth
// integer, so 12 values are stored as 48 bytes after a 16-byte header.
unsigned char* vectorBlock(const std::vector<float>& values) {
  const int n = static_cast<int>(values.size());
  unsigned char* b = allocate_js_array(16 + 4 * n);
  const int32_t head[4] = {20001, 16, 0, 4 * n};
  std::memcpy(b, head, sizeof head);
  for (int i = 0; i < n; i++) kefHost::writeFloat(b, 16 + 4 * i, values[i]);
  return b;
}

// What came back: an image, a matrix or nothing, with what was printed.
struct Out {
  // Separates a null result from the 0 x 0 matrix some exports return on failure. Both leave rows,
  // cols and values empty, but the placeholder sets this to false.
  bool null = true;
  int magic = 0, typeCode = 0;
  int dims[5] = {0, 0, 0, 0, 0};
  float spacing[5] = {0, 0, 0, 0, 0};
  int rows = 0, cols = 0;
  std::vector<float> values;
  Printed printed;
  // Reads a matrix result stored row by row: with 4 columns, at(2, 1) is values[9]. There is no
  // range check, so a test must know the shape first.
  float at(int r, int c) const { return values[static_cast<size_t>(r) * cols + c]; }
};

// The host's blocks of one test, freed at its end.
class Blocks {
 public:
  // Runs on an early return from a failed ASSERT as well, so the blocks of a stopped test are
  // still freed.
  ~Blocks() {
    for (unsigned char* b : owned) jsdel_array(b);
  }
  // Takes over the block and hands the same pointer back, so an allocation can be wrapped where it
  // is made. A block must be passed in once, or the destructor would free it twice.
  unsigned char* operator()(unsigned char* b) {
    owned.push_back(b);
    return b;
  }

 private:
  std::vector<unsigned char*> owned;
};

// Runs one exported call over `inputs` (null entries allowed).
Out call(std::initializer_list<unsigned char*> inputs, const std::function<unsigned char*()>& f) {
  // Copies every input before the call, with an empty entry for a null one so that the positions
  // still match in the check below.
  std::vector<std::vector<unsigned char>> before;
  for (unsigned char* b : inputs)
    before.push_back(b ? std::vector<unsigned char>(b, b + kefHost::blockSize(b)) : std::vector<unsigned char>());
  // Taken once the inputs exist and before the export runs. The result is freed before the second
  // listing, so the two are equal when the call left nothing else behind.
  const std::string registry = kefHost::registryListing();
  unsigned char* result = nullptr;
  Out out;
  out.printed = kefHost::printedBy([&] { result = f(); });
  size_t i = 0;
  for (unsigned char* b : inputs) {
    if (b) EXPECT_EQ(std::vector<unsigned char>(b, b + kefHost::blockSize(b)), before[i]) << "input " << i;
    i++;
  }
  if (result) {
    out.null = false;
    out.magic = kefHost::readInt(result, 0);
    out.typeCode = kefHost::readInt(result, 4);
    EXPECT_EQ(out.typeCode, 16);
    int64_t n = 0, offset = 0;
    if (out.magic == 20003) {
      const kefHost::Image im = kefHost::readImage(result);
      std::copy(im.dims, im.dims + 5, out.dims);
      std::copy(im.spacing, im.spacing + 5, out.spacing);
      for (double v : im.values) out.values.push_back(static_cast<float>(v));
    } else {
      EXPECT_EQ(out.magic, 20002);
      out.rows = kefHost::readInt(result, 16);
      out.cols = kefHost::readInt(result, 20);
      // Widened before multiplying, so that the product of two 32-bit sizes cannot overflow. The
      // byte count in the header must then agree with rows times cols.
      n = static_cast<int64_t>(out.rows) * out.cols;
      offset = 24;
      EXPECT_EQ(kefHost::readInt(result, 12), 4 * n);
      for (int64_t k = 0; k < n; k++) out.values.push_back(kefHost::readFloat(result, offset + 4 * k));
    }
    jsdel_array(result);
  }
  EXPECT_EQ(kefHost::registryListing(), registry);
  return out;
}

// An address as the library prints it (the low 32 bits on Windows).
int64_t printedAddress(const void* p) {
#if defined(_WIN32)
  // Keeps the low 32 bits and reads them as a signed number, so an address ending in FFFFFFF0 is
  // expected as -16.
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
#else
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
#endif
}

// A rule of the titled parameter-list print: the prefix and 31 underscores.
const std::string kBar = "_____" + std::string(31, '_') + "\n";

// Counts line ends, so a last line without a newline is not counted. The refusal tests use it to
// require a single message where the wording itself is not fixed.
int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 2 x 2 x 1 voxels, 12 frames: voxel v is 10 v + 2 + 0.5 (v + 1) t + 3 task(t)
// + a wobble, so that every fit has something to remove.
constexpr int kT = 12, kN = 4;
// Integer division makes blocks of three frames: 0 for frames 0 to 2, 1 for 3 to 5, 0 for 6 to 8
// and 1 for 9 to 11.
float task(int t) { return (t / 3) % 2 ? 1.0f : 0.0f; }
// For voxel 1 at frame 4 this is 10 + 2 + 4 + 3 + 0.25 = 19.25. Every term is a multiple of 0.25,
// so the values are exact as floats and the image and matrix forms can be compared bit for bit.
float seriesValue(int v, int t) {
  return 10.0f * v + 2.0f + 0.5f * (v + 1) * t + 3.0f * task(t) + 0.25f * ((t * 7 + v * 3) % 5);
}

kefHost::Image seriesImage(int components = 1, int code = 16) {
  kefHost::Image im;
  im.dims[0] = 2, im.dims[1] = 2, im.dims[3] = kT, im.dims[4] = components;
  im.spacing[0] = 2, im.spacing[1] = 3, im.spacing[2] = 4, im.spacing[3] = 1.5f;
  im.typeCode = code;
  // Frames run outside voxels, so voxel v of frame t is at v + t * kN. A second component gets
  // values around 500, far from the series, so an export that mixed it into the first would give
  // visibly different numbers.
  for (int c = 0; c < components; c++)
    for (int t = 0; t < kT; t++)
      for (int v = 0; v < kN; v++) im.values.push_back(c == 0 ? seriesValue(v, t) : 500.0f + t);
  return im;
}

// The same series as a T x N matrix (column v is voxel v).
std::vector<float> seriesRows() {
  // The order is the same as in the image's first component, with frame t and voxel v at t * kN +
  // v. The tests rely on this when they set image and matrix results side by side.
  std::vector<float> m;
  for (int t = 0; t < kT; t++)
    for (int v = 0; v < kN; v++) m.push_back(seriesValue(v, t));
  return m;
}

// A constant, a linear drift and the task: T x 3.
std::vector<float> designRows(bool dependent = false) {
  std::vector<float> m;
  for (int t = 0; t < kT; t++) {
    m.push_back(1.0f);
    m.push_back(static_cast<float>(t));
    // The task comes last because "numtasks" counts columns from the end. The dependent form is
    // twice the drift minus the constant, so the three columns span two dimensions and the fit has
    // no unique solution.
    m.push_back(dependent ? 2.0f * t - 1.0f : task(t));
  }
  return m;
}

// ---------------------------------------------------------------- GLM

unsigned char* glm(unsigned char* image, unsigned char* mask, unsigned char* design, const std::string& json,
                   int debug = 0) {
  return computeGLMWASM(image, mask, design, json.c_str(), debug);
}

TEST(GLMExport, KeysDefaultsAndTheLastColumns) {
  Blocks blocks;
  unsigned char* image = blocks(kefHost::imageBlock(seriesImage()));
  unsigned char* design = blocks(matrixBlock(kT, 3, designRows()));

  // Default numtasks -1 means T columns: a design of 3 is refused.
  Out out = call({image, design}, [&] { return glm(image, nullptr, design, "{}"); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Bad Regressor Matrix 12*3 Need 12rows and at least 12 columns\n");

  // numtasks 1: one frame, the task's beta (3 for every voxel, up to the wobble).
  out = call({image, design}, [&] { return glm(image, nullptr, design, R"({"numtasks": 1})"); });
  ASSERT_FALSE(out.null) << out.printed.err;
  EXPECT_EQ((std::vector<int>(out.dims, out.dims + 5)), (std::vector<int>{2, 2, 1, 1, 1}));
  EXPECT_EQ(out.spacing[3], 1.5f);
  // The wobble reaches 1 at most and is not part of the design, so the fit puts some of it into
  // the task's beta. The tolerance of 0.3 allows for that.
  for (float b : out.values) EXPECT_NEAR(b, 3.0f, 0.3f);
  EXPECT_EQ(out.printed.out + out.printed.err, "");
  const std::vector<float> taskBetas = out.values;

  // numtasks 3: all betas; the last frame is the task's again, bit for bit.
  out = call({image, design}, [&] { return glm(image, nullptr, design, R"({"numtasks": 3})"); });
  ASSERT_EQ(out.dims[3], 3);
  // Each beta fills one frame in column order, so the third frame starts at value 2 * 4 = 8.
  // Equality shows that "numtasks" chooses what is returned and does not alter the fit.
  EXPECT_EQ(std::vector<float>(out.values.begin() + 2 * kN, out.values.end()), taskBetas);

  // A short image is converted to float first; its values are whole numbers.
  kefHost::Image shorts = seriesImage(1, 4);
  // A short cannot hold fractions. Truncating before both images are built gives them the same
  // values, so a difference in the results could come from the type conversion alone.
  for (double& v : shorts.values) v = std::trunc(v);
  kefHost::Image floats = shorts;
  floats.typeCode = 16;
  unsigned char* s = blocks(kefHost::imageBlock(shorts));
  unsigned char* f = blocks(kefHost::imageBlock(floats));
  EXPECT_EQ(call({s, design}, [&] { return glm(s, nullptr, design, R"({"numtasks": 2})"); }).values,
            call({f, design}, [&] { return glm(f, nullptr, design, R"({"numtasks": 2})"); }).values);
}

TEST(GLMExport, MaskOnlyWithUsemask) {
  Blocks blocks;
  unsigned char* image = blocks(kefHost::imageBlock(seriesImage()));
  unsigned char* design = blocks(matrixBlock(kT, 3, designRows()));
  const std::vector<float> all =
      call({image, design}, [&] { return glm(image, nullptr, design, R"({"numtasks": 2})"); }).values;

  kefHost::Image maskImage;
  maskImage.dims[0] = 2, maskImage.dims[1] = 2, maskImage.typeCode = 2;
  // Any nonzero value admits a voxel, whether 1, 255 or 7. Voxel 1 has 0 and must come out as 0 in
  // both frames, while the others must equal the unmasked result exactly.
  maskImage.values = {1, 0, 255, 7};
  unsigned char* mask = blocks(kefHost::imageBlock(maskImage));
  Out out = call({image, mask, design}, [&] { return glm(image, mask, design, R"({"numtasks": 2, "usemask": true})"); });
  ASSERT_FALSE(out.null);
  for (int j = 0; j < 2; j++)
    for (int v = 0; v < kN; v++)
      EXPECT_EQ(out.values[v + j * kN], v == 1 ? 0.0f : all[v + j * kN]) << "frame " << j << " voxel " << v;

  // Without "usemask" true (1 is not true) the mask is not even read.
  unsigned char* junk = blocks(vectorBlock({0, 0}));
  for (const char* json : {R"({"numtasks": 2})", R"({"numtasks": 2, "usemask": 1})"}) {
    out = call({image, junk, design}, [&] { return glm(image, junk, design, json); });
    EXPECT_EQ(out.values, all) << json;
    EXPECT_EQ(out.printed.err, "") << json;
  }

  // A mask of another size is ignored after its line.
  kefHost::Image wide = maskImage;
  wide.dims[0] = 3;
  unsigned char* other = blocks(kefHost::imageBlock(wide));
  out = call({image, other, design}, [&] { return glm(image, other, design, R"({"numtasks": 2, "usemask": true})"); });
  EXPECT_EQ(out.values, all);
  EXPECT_EQ(out.printed.err, "Bad Mask for compute GLM ... ignoring \n");

  // "usemask" true needs a mask block that links.
  out = call({image, design}, [&] { return glm(image, nullptr, design, R"({"usemask": true})"); });
  EXPECT_TRUE(out.null);
  // "numtasks" is left at its default here, which would have this design refused too. That the
  // mask's line is the one printed shows that the mask is looked at first.
  EXPECT_EQ(out.printed.err, "computeGLMWASM: null mask block with \"usemask\": true\n");
  out = call({image, junk, design}, [&] { return glm(image, junk, design, R"({"usemask": true})"); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Invalid magic code 20003vs 20001\n");
}

TEST(GLMExport, DebugLinesAndRefusals) {
  Blocks blocks;
  unsigned char* image = blocks(kefHost::imageBlock(seriesImage()));
  unsigned char* design = blocks(matrixBlock(kT, 3, designRows()));
  Out out = call({image, design}, [&] { return glm(image, nullptr, design, R"({"numtasks": 1})", 1); });
  EXPECT_FALSE(out.null);
  // The parameter list repeats what the caller gave, while the last line shows the settings in
  // effect, including the default for the missing "usemask".
  EXPECT_EQ(out.printed.out,
            "_____ Beginning computeGLMJSON\n"
            "" + kBar + ""
            "_____from computeGLMJSON\n"
            "" + kBar + ""
            "_____ \"numtasks\"=[ \"1\"  ]  ( sz=1)\n"
            "" + kBar + ""
            "usemask=0, numtasks=1\n");

  unsigned char* singular = blocks(matrixBlock(kT, 3, designRows(true)));
  // The matrix builder takes the first 11 rows of the 12-row design, so the columns stay well
  // formed and the row count is what gets refused.
  unsigned char* shortDesign = blocks(matrixBlock(kT - 1, 3, designRows()));
  unsigned char* vector = blocks(vectorBlock(std::vector<float>(kT, 1.0f)));
  struct Refusal {
    unsigned char *image, *design;
    const char* json;
    std::string err;  // the whole text, or a part of it when `part`
    bool part;
  };
  // One refusal per row, each with a single fault in an otherwise usable call. The dependent
  // design is refused although one column is asked for, because the fit uses all three.
  const Refusal refusals[] = {
      {image, singular, R"({"numtasks": 1})", "singular", true},
      {image, shortDesign, R"({"numtasks": 1})", "Bad Regressor Matrix 11*3 Need 12rows and at least 1 columns\n", false},
      {nullptr, design, "{}", "computeGLMWASM: null input block\n", false},
      {image, nullptr, "{}", "computeGLMWASM: null regressor matrix block\n", false},
      {design, design, "{}", "Invalid magic code 20003vs 20002\n", false},
      {image, vector, "{}", "Invalid magic code 20002vs 20001\n", false},
      {image, design, "", "Object Expected: 0\n", false},
      {image, design, "{\"numtasks\": ", "Failed to parse JSON", true},
  };
  for (const Refusal& r : refusals) {
    out = call({r.image, r.design}, [&] { return glm(r.image, nullptr, r.design, r.json); });
    EXPECT_TRUE(out.null) << r.err;
    if (r.part) {
      // The library's own wording is matched in part, but it must still be a single line.
      EXPECT_TRUE(has(out.printed.err, r.err)) << out.printed.err;
      EXPECT_EQ(lines(out.printed.err), 1) << out.printed.err;
    } else {
      EXPECT_EQ(out.printed.err, r.err);
    }
  }
}

// ---------------------------------------------------------- Butterworth

TEST(ButterworthExports, MatrixAndImageFilterAlikeWithTheirKeys) {
  Blocks blocks;
  unsigned char* matrix = blocks(matrixBlock(kT, kN, seriesRows()));
  kefHost::Image two = seriesImage(2, 4);  // short voxels, two components
  for (double& v : two.values) v = std::trunc(v);
  unsigned char* image = blocks(kefHost::imageBlock(two));
  std::vector<float> truncated;
  // Copies the first component of the short image into matrix order. The second component is left
  // out because the image export is expected to filter the first one alone.
  for (int t = 0; t < kT; t++)
    for (int v = 0; v < kN; v++) truncated.push_back(static_cast<float>(two.values[v + t * kN]));
  unsigned char* same = blocks(matrixBlock(kT, kN, truncated));

  auto filterMatrix = [&](unsigned char* m, const char* json, int debug = 0) {
    return call({m}, [&] { return butterworthFilterWASM(m, json, debug); });
  };
  auto filterImage = [&](const char* json, int debug = 0) {
    return call({image}, [&] { return butterworthFilterImageWASM(image, json, debug); });
  };

  // The defaults are the low-pass filter at 0.15 of a sample rate of 1.
  const Out byDefault = filterMatrix(matrix, "{}");
  ASSERT_FALSE(byDefault.null);
  EXPECT_EQ(byDefault.rows, kT);
  EXPECT_EQ(byDefault.cols, kN);
  EXPECT_EQ(filterMatrix(matrix, R"({"type": "low", "cutoff": 0.15, "sampleRate": 1})").values, byDefault.values);
  const Out high = filterMatrix(matrix, R"({"type": "high"})");
  EXPECT_NE(high.values, byDefault.values);
  // The type is compared with its case: "High" is not recognised and gives the default low-pass
  // filter without an error.
  EXPECT_EQ(filterMatrix(matrix, R"({"type": "High"})").values, byDefault.values);
  EXPECT_NE(filterMatrix(matrix, R"({"cutoff": 0.3, "sampleRate": 1.5})").values, byDefault.values);
  // Negative settings are replaced by 0.02 and 0.6452 instead of being refused. Zero is not
  // treated this way, and the refusals in the next test cover it.
  EXPECT_EQ(filterMatrix(matrix, R"({"cutoff": -1, "sampleRate": -1})").values,
            filterMatrix(matrix, R"({"cutoff": 0.02, "sampleRate": 0.6452})").values);

  // The image export filters every voxel's first component as the matrix
  // export filters its columns; the second component is 0.
  for (const char* json : {"{}", R"({"type": "high", "cutoff": 0.2})"}) {
    const Out im = filterImage(json);
    const Out m = filterMatrix(same, json);
    ASSERT_FALSE(im.null);
    // The result keeps both components of the input's shape, so a host can rely on the dimensions
    // even though the second component is filled with zeros.
    EXPECT_EQ((std::vector<int>(im.dims, im.dims + 5)), (std::vector<int>{2, 2, 1, kT, 2}));
    EXPECT_EQ(im.spacing[1], 3.0f);
    for (int t = 0; t < kT; t++)
      for (int v = 0; v < kN; v++) EXPECT_EQ(im.values[v + t * kN], m.at(t, v)) << json;
    for (size_t i = kN * kT; i < im.values.size(); i++) ASSERT_EQ(im.values[i], 0.0f);
  }

  // A vector block is a one-column series.
  unsigned char* vector = blocks(vectorBlock({1, 2, 3, 4, 5, 6}));
  const Out column = filterMatrix(vector, "{}");
  EXPECT_EQ(column.rows, 6);
  EXPECT_EQ(column.cols, 1);
  EXPECT_EQ(column.printed.out, "wasm- Deserializing matrix from vector.\n");
}

TEST(ButterworthExports, DebugLinesAndRefusals) {
  Blocks blocks;
  unsigned char* matrix = blocks(matrixBlock(kT, kN, seriesRows()));
  unsigned char* image = blocks(kefHost::imageBlock(seriesImage()));
  Out out = call({matrix}, [&] { return butterworthFilterWASM(matrix, R"({"type": "high"})", 1); });
  // The matrix is announced before the parameter list because it is read first. The correlation
  // export prints these two in the opposite order.
  EXPECT_EQ(out.printed.out,
            "Using external matrix \n"
            "" + kBar + ""
            "_____from butterworthFilterJSON\n"
            "" + kBar + ""
            "_____ \"type\"=[ \"high\"  ]  ( sz=1)\n"
            "" + kBar + ""
            "Filter type=high, cutoff=0.15, samplerate=1\n"
            "Butterworth Filter done 1\n");
  out = call({image}, [&] { return butterworthFilterImageWASM(image, R"({"cutoff": 0.2})", 1); });
  EXPECT_TRUE(has(out.printed.out, "_____from butterworthFilterImage\n"));
  EXPECT_TRUE(has(out.printed.out, "Filter type=low, cutoff=0.2, samplerate=1\nButterworth Filter done 1\n"));

  // Settings without a stable filter give null and one line, from either export.
  for (const char* json : {R"({"cutoff": 0.5})", R"({"cutoff": 0})", R"({"sampleRate": 0})", R"({"cutoff": 0.8})"}) {
    // A cutoff has to lie above 0 and below half the sample rate. With a rate of 1, both 0.5 and
    // 0.8 are too high, while the earlier 0.3 at a rate of 1.5 passes since half of 1.5 is 0.75.
    out = call({matrix}, [&] { return butterworthFilterWASM(matrix, json, 0); });
    EXPECT_TRUE(out.null) << json;
    EXPECT_EQ(lines(out.printed.err), 1) << out.printed.err;
    EXPECT_TRUE(has(out.printed.err, "Bad Butterworth filter settings")) << json;
    out = call({image}, [&] { return butterworthFilterImageWASM(image, json, 0); });
    EXPECT_TRUE(out.null) << json;
    EXPECT_EQ(lines(out.printed.err), 1) << out.printed.err;
  }
  // The matrix is read before the text: a null matrix is what is reported.
  out = call({}, [&] { return butterworthFilterWASM(nullptr, "not json", 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to deserialize matrix\n");
  out = call({matrix}, [&] { return butterworthFilterWASM(matrix, nullptr, 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to parse JSON: no text given\n");
  out = call({}, [&] { return butterworthFilterImageWASM(nullptr, "{}", 0); });
  EXPECT_EQ(out.printed.err, "butterworthFilterImageWASM: null input block\n");
  out = call({matrix}, [&] { return butterworthFilterImageWASM(matrix, "{}", 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Invalid magic code 20003vs 20002\n");
}

// ---------------------------------------------------------- correlation

TEST(CorrelationExport, MatrixTozWeightsAndPlaceholder) {
  Blocks blocks;
  unsigned char* matrix = blocks(matrixBlock(kT, kN, seriesRows()));
  Out out = call({matrix}, [&] { return computeCorrelationMatrixWASM(matrix, nullptr, "{}", 0); });
  ASSERT_EQ(out.rows, kN);
  ASSERT_EQ(out.cols, kN);
  EXPECT_EQ(out.printed.out + out.printed.err, "");
  // All four voxels share the drift and the task, so each pair correlates clearly above 0.5.
  // Symmetry is checked with exact equality, the diagonal with a small tolerance.
  for (int i = 0; i < kN; i++) {
    EXPECT_NEAR(out.at(i, i), 1.0f, 1e-6f);
    for (int j = 0; j < kN; j++) {
      EXPECT_EQ(out.at(i, j), out.at(j, i));
      EXPECT_GT(out.at(i, j), 0.5f);
    }
  }
  const std::vector<float> unweighted = out.values;

  // With "toz": one " toz " line per pair, whatever the debug flag.
  out = call({matrix}, [&] { return computeCorrelationMatrixWASM(matrix, nullptr, R"({"toz": true})", 0); });
  // The upper triangle with its diagonal: 4 * 5 / 2 = 10 pairs.
  EXPECT_EQ(lines(out.printed.out), kN * (kN + 1) / 2);
  EXPECT_TRUE(has(out.printed.out, " toz 1 --> 6.103\n"));
  // Fisher's z is infinite at a correlation of 1, so the export stores the fixed value 6.103 on
  // the diagonal. Off the diagonal it is the plain atanh, compared here for row 0, column 1.
  EXPECT_EQ(out.at(0, 0), 6.103f);
  EXPECT_NEAR(out.at(0, 1), std::atanh(unweighted[1]), 1e-5);

  // A weight block is announced whatever the debug flag; ones change nothing.
  unsigned char* ones = blocks(vectorBlock(std::vector<float>(kT, 1.0f)));
  out = call({matrix, ones}, [&] { return computeCorrelationMatrixWASM(matrix, ones, "{}", 0); });
  EXPECT_EQ(out.printed.out, "Using external vector \n");
  EXPECT_EQ(out.values, unweighted);
  std::vector<float> dropped(kT, 1.0f);
  // Two time points leave the estimate. This has to change the result, or the weights could have
  // been read and then ignored.
  dropped[2] = dropped[7] = 0.0f;
  unsigned char* some = blocks(matrixBlock(kT, 1, dropped));  // a one-column matrix serves as a vector
  out = call({matrix, some}, [&] { return computeCorrelationMatrixWASM(matrix, some, "{}", 0); });
  EXPECT_EQ(out.printed.out, "wasm- Deserializing vector from single-column matrix.\n");
  EXPECT_NE(out.values, unweighted);

  // The algorithm's failure: a 0 x 0 matrix, not null.
  unsigned char* wrong = blocks(vectorBlock({1, 1, 1, 1, 1}));
  out = call({matrix, wrong}, [&] { return computeCorrelationMatrixWASM(matrix, wrong, "{}", 0); });
  // A caller that tests for null alone would take this failure for a result. The row count has to
  // be looked at too.
  ASSERT_FALSE(out.null);
  EXPECT_EQ(out.rows, 0);
  EXPECT_EQ(out.cols, 0);
  EXPECT_EQ(out.printed.err, "Bad weight size. Must be a vector of size 12\n");

  // At debug 1 the parameter list comes before the matrix is announced, and the closing line
  // carries the success flag.
  out = call({matrix}, [&] { return computeCorrelationMatrixWASM(matrix, nullptr, R"({"toz": false})", 1); });
  EXPECT_EQ(out.printed.out,
            "" + kBar + ""
            "_____computeCorrelationMatrixJSON\n"
            "" + kBar + ""
            "_____ \"toz\"=[ \"false\"  ]  ( sz=1)\n"
            "" + kBar + ""
            "Using external matrix \n"
            "To Z = 0\n"
            "compute Correlation done 1\n");
  out = call({}, [&] { return computeCorrelationMatrixWASM(nullptr, nullptr, "{}", 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to deserialize matrix\n");
}

// ---------------------------------------------------------- regressions

TEST(RegressOutExport, PlainWeightedAndTheirRefusals) {
  Blocks blocks;
  unsigned char* matrix = blocks(matrixBlock(kT, kN, seriesRows()));
  unsigned char* design = blocks(matrixBlock(kT, 3, designRows()));
  // Null is allowed in each of the three places, and the call helper skips null inputs when it
  // compares blocks. The block checks therefore run for the refusals as well as for the successful
  // calls.
  auto regress = [&](unsigned char* m, unsigned char* x, unsigned char* w, int debug = 0) {
    return call({m, x, w}, [&] { return weightedRegressOutWASM(m, x, w, debug); });
  };
  const Out plain = regress(matrix, design, nullptr);
  ASSERT_EQ(plain.rows, kT);
  ASSERT_EQ(plain.cols, kN);
  // The residual is orthogonal to every regressor.
  const std::vector<float> x = designRows();
  for (int v = 0; v < kN; v++)
    for (int k = 0; k < 3; k++) {
      // Least squares leaves a residual whose dot product with each regressor is 0. The sum is
      // kept in double so that the tolerance of 1e-3 covers the rounding of the float results and
      // not that of the test.
      double dot = 0;
      for (int t = 0; t < kT; t++) dot += x[t * 3 + k] * plain.at(t, v);
      EXPECT_NEAR(dot, 0.0, 1e-3) << "voxel " << v << " regressor " << k;
    }

  // One weight is no weighting; ones weight everything alike.
  unsigned char* one = blocks(vectorBlock({0.25f}));
  // A weight of 0.25 would show in the result if it were applied. Equality with the plain result
  // means that a vector of length 1 counts as no weights.
  EXPECT_EQ(regress(matrix, design, one).values, plain.values);
  unsigned char* ones = blocks(vectorBlock(std::vector<float>(kT, 1.0f)));
  const Out unit = regress(matrix, design, ones);
  EXPECT_EQ(unit.values, plain.values);
  EXPECT_EQ(unit.printed.out, "Using external vector \n");
  std::vector<float> w(kT, 1.0f);
  w[4] = 0.0f;
  unsigned char* dropping = blocks(vectorBlock(w));
  const Out weighted = regress(matrix, design, dropping);
  // A time point of weight 0 takes no part in the fit and is written as 0 in every column, not as
  // its own residual.
  for (int v = 0; v < kN; v++) EXPECT_EQ(weighted.at(4, v), 0.0f);
  EXPECT_NE(weighted.values, plain.values);

  // Weights of another length than the time points: null, before any row.
  unsigned char* longer = blocks(vectorBlock(std::vector<float>(kT + 1, 1.0f)));
  Out out = regress(matrix, design, longer);
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err,
            "weightedRegressOutWASM: the weights must have one entry per time point: 13 weights for 12 time "
            "points and 12 regressor rows\n");
  // Dependent regressors: the 0 x 0 placeholder after one line.
  unsigned char* singular = blocks(matrixBlock(kT, 3, designRows(true)));
  // The cast gives both list entries the same type, which the loop needs to deduce its element
  // type. Both the plain and the weighted path must give the same placeholder.
  for (unsigned char* weights : {static_cast<unsigned char*>(nullptr), dropping}) {
    out = regress(matrix, singular, weights);
    ASSERT_FALSE(out.null);
    EXPECT_EQ(out.rows + out.cols, 0);
    EXPECT_EQ(lines(out.printed.err), 1) << out.printed.err;
    EXPECT_TRUE(has(out.printed.err, "singular"));
  }
  // Regressors of other rows than the series: the placeholder too.
  unsigned char* shortDesign = blocks(matrixBlock(kT - 2, 3, designRows()));
  // The mismatch surfaces in the matrix product, 12 rows against 10, and comes back as the
  // placeholder. The image export checks the row count itself and returns null instead.
  out = regress(matrix, shortDesign, nullptr);
  EXPECT_EQ(out.rows + out.cols, 0);
  EXPECT_EQ(out.printed.err, "Cannot multiply3 matrices bad sizes 10*3, 3*10, 12*4\n");

  // No regressors at all: nothing to remove.
  unsigned char* empty = blocks(matrixBlock(kT, 0, {}));
  // A 12 x 0 matrix is a header without data. The series must come back bit for bit.
  out = regress(matrix, empty, nullptr);
  EXPECT_EQ(out.values, seriesRows());
  EXPECT_EQ(out.printed.err, "");

  // The regressors must be a matrix block.
  unsigned char* vector = blocks(vectorBlock(std::vector<float>(kT, 1.0f)));
  out = regress(matrix, nullptr, nullptr);
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to deserialize regressor matrix\n");
  out = regress(matrix, vector, nullptr);
  EXPECT_TRUE(out.null);
  // A vector block can stand in for the time series in the Butterworth export but not for the
  // regressors here. The link reports the wrong magic code and the export then adds its own line.
  EXPECT_EQ(out.printed.err, "Invalid magic code 20002vs 20001\nFailed to deserialize regressor matrix\n");
  out = regress(nullptr, design, nullptr);
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to deserialize matrix\n");

  out = regress(matrix, design, nullptr, 1);
  // "weights=0" is the address of the weight block printed as a number, which is 0 for a null
  // pointer.
  EXPECT_EQ(out.printed.out,
            "\n______ in weighted RegressOutJSON  weights=0\n"
            "Using external matrix \n"
            "regressedOUT done 1\n");
}

TEST(GlobalSignalExport, MeansLineRegressionAndPlaceholder) {
  Blocks blocks;
  unsigned char* matrix = blocks(matrixBlock(kT, kN, seriesRows()));
  Out out = call({matrix}, [&] { return weightedRegressGlobalSignalWASM(matrix, nullptr, 0); });
  ASSERT_EQ(out.rows, kT);
  ASSERT_EQ(out.cols, kN);
  // This line appears even at debug 0. It reports 12 weights although none were given, so a
  // missing weight vector is counted as one per time point.
  EXPECT_EQ(out.printed.out, "computed means 1( means=12 weights=12)\n");
  // Each column loses its projection on the mean series.
  std::vector<double> g(kT, 0.0);
  const std::vector<float> y = seriesRows();
  double norm = 0;
  for (int t = 0; t < kT; t++) {
    // The mean over the four voxels at each time point, which is the global signal, gathered
    // together with its squared length.
    for (int v = 0; v < kN; v++) g[t] += y[t * kN + v] / kN;
    norm += g[t] * g[t];
  }
  for (int v = 0; v < kN; v++) {
    double dot = 0;
    // The signal is scaled to unit length first, so the tolerance does not depend on how large the
    // series is.
    for (int t = 0; t < kT; t++) dot += g[t] / std::sqrt(norm) * out.at(t, v);
    EXPECT_NEAR(dot, 0.0, 1e-3) << "voxel " << v;
  }

  // Weights of 0.5 and below drop their time points: 0 there.
  std::vector<float> w(kT, 1.0f);
  w[0] = 0.5f;
  w[5] = 0.0f;
  unsigned char* weights = blocks(vectorBlock(w));
  out = call({matrix, weights}, [&] { return weightedRegressGlobalSignalWASM(matrix, weights, 1); });
  for (int v = 0; v < kN; v++) EXPECT_EQ(out.at(0, v) + out.at(5, v), 0.0f);
  // The weight block is printed as an address, which changes from run to run, so the expected text
  // has to be put together here.
  EXPECT_EQ(out.printed.out,
            "\n______ in weighted RegressOutJSON  weights=" + std::to_string(printedAddress(weights)) +
                "\n"
                "Using external matrix \n"
                "Using external vector \n"
                "computed means 1( means=12 weights=12)\n"
                "regressed global signal done 1\n");

  unsigned char* wrong = blocks(vectorBlock({1, 1, 1}));
  out = call({matrix, wrong}, [&] { return weightedRegressGlobalSignalWASM(matrix, wrong, 0); });
  ASSERT_FALSE(out.null);
  EXPECT_EQ(out.rows + out.cols, 0);
  // Three weights for 12 time points stop the work before any mean exists, hence "means=0". The
  // line still appears, and the result is the placeholder and not null.
  EXPECT_EQ(out.printed.out, "Using external vector \ncomputed means 0( means=0 weights=3)\n");
  EXPECT_EQ(out.printed.err, "Bad weight size for global Signal Regression. Mush be a vector of size 12\n");
  out = call({}, [&] { return weightedRegressGlobalSignalWASM(nullptr, nullptr, 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to deserialize matrix\n");
}

TEST(RegressOutImageExport, EveryVoxelAsTheMatrixExportAndRefusalsOnce) {
  Blocks blocks;
  unsigned char* image = blocks(kefHost::imageBlock(seriesImage(2)));
  unsigned char* matrix = blocks(matrixBlock(kT, kN, seriesRows()));
  unsigned char* design = blocks(matrixBlock(kT, 3, designRows()));
  std::vector<float> w(kT, 1.0f);
  // A zero, a value just above it and one greater than 1, so that both exports have to treat small
  // and large weights alike and not merely agree on ones.
  w[3] = 0.0f, w[8] = 0.0005f, w[9] = 3.0f;
  unsigned char* weights = blocks(vectorBlock(w));
  for (unsigned char* given : {static_cast<unsigned char*>(nullptr), weights}) {
    const Out im = call({image, design, given}, [&] { return weightedRegressOutImageWASM(image, design, given, 0); });
    const Out m = call({matrix, design, given}, [&] { return weightedRegressOutWASM(matrix, design, given, 0); });
    ASSERT_FALSE(im.null) << im.printed.err;
    EXPECT_EQ((std::vector<int>(im.dims, im.dims + 5)), (std::vector<int>{2, 2, 1, kT, 2}));
    EXPECT_EQ(im.spacing[2], 4.0f);
    // Exact equality ties the two exports together: a change to the arithmetic of one has to be
    // made in the other as well.
    for (int t = 0; t < kT; t++)
      for (int v = 0; v < kN; v++) EXPECT_EQ(im.values[v + t * kN], m.at(t, v)) << "frame " << t << " voxel " << v;
    for (size_t i = kN * kT; i < im.values.size(); i++) ASSERT_EQ(im.values[i], 0.0f);
  }

  // Regressors that do not fit the frames: one line, null (not a line per voxel).
  unsigned char* shortDesign = blocks(matrixBlock(kT - 1, 3, designRows()));
  Out out = call({image, shortDesign}, [&] { return weightedRegressOutImageWASM(image, shortDesign, nullptr, 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "weightedRegressOutImageWASM: the regressor matrix has 11 rows for 12 frames\n");
  unsigned char* singular = blocks(matrixBlock(kT, 3, designRows(true)));
  out = call({image, singular}, [&] { return weightedRegressOutImageWASM(image, singular, nullptr, 0); });
  // The same dependent design gives a 0 x 0 matrix from the matrix export. The image export
  // returns null, and one line covers all the voxels.
  EXPECT_TRUE(out.null);
  EXPECT_EQ(lines(out.printed.err), 1);
  unsigned char* longer = blocks(vectorBlock(std::vector<float>(kT + 2, 1.0f)));
  out = call({image, design, longer}, [&] { return weightedRegressOutImageWASM(image, design, longer, 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(lines(out.printed.err), 1);
  out = call({image}, [&] { return weightedRegressOutImageWASM(image, nullptr, nullptr, 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to deserialize regressor matrix\n");
  out = call({design}, [&] { return weightedRegressOutImageWASM(nullptr, design, nullptr, 1); });
  EXPECT_TRUE(out.null);
  // The banner is printed before the blocks are examined, so it appears even when the call is
  // refused.
  EXPECT_EQ(out.printed.out, "\n______ in weighted RegressOutImage  weights=0\n");
  EXPECT_EQ(out.printed.err, "weightedRegressOutImageWASM: null input block\n");

  out = call({image, design}, [&] { return weightedRegressOutImageWASM(image, design, nullptr, 1); });
  EXPECT_EQ(out.printed.out, "\n______ in weighted RegressOutImage  weights=0\nregressedOUTImage done 1\n");
}

// ------------------------------------------------------------- seed map

TEST(SeedCorrelationExport, FramesPerSeedSumwAndRefusals) {
  Blocks blocks;
  unsigned char* image = blocks(kefHost::imageBlock(seriesImage(2)));
  // Seeds: voxel 0's series and the task.
  std::vector<float> seeds;
  // Row by row, two seeds per frame: the first column is voxel 0's series and the second the task.
  for (int t = 0; t < kT; t++) {
    seeds.push_back(seriesValue(0, t));
    seeds.push_back(task(t));
  }
  unsigned char* seedBlock = blocks(matrixBlock(kT, 2, seeds));
  auto seedMap = [&](unsigned char* w, const char* json, int debug = 0) {
    return call({image, seedBlock, w}, [&] { return computeSeedCorrelationImageWASM(image, seedBlock, w, json, debug); });
  };
  Out out = seedMap(nullptr, "{}");
  ASSERT_FALSE(out.null) << out.printed.err;
  // The fourth dimension now counts seeds instead of time frames. The result has one component
  // although the image has two.
  EXPECT_EQ((std::vector<int>(out.dims, out.dims + 5)), (std::vector<int>{2, 2, 1, 2, 1}));
  // Twelve time points of weight 1, as no weights were given. The line does not depend on the
  // debug flag.
  EXPECT_EQ(out.printed.out, "Sumw=12\n");
  EXPECT_NEAR(out.values[0], 1.0f, 1e-6f);  // voxel 0 with itself
  const std::vector<float> r = out.values;

  // toz: Fisher z of the same correlations (6.103 where it reaches 1).
  out = seedMap(nullptr, R"({"toz": true})");
  EXPECT_EQ(out.values[0], 6.103f);
  // Starts at 1 because value 0 is voxel 0 against its own series, where atanh has no usable
  // finite value. Values 0 to 3 belong to the first seed and 4 to 7 to the second.
  for (size_t i = 1; i < r.size(); i++) EXPECT_NEAR(out.values[i], std::atanh(r[i]), 1e-4) << i;

  std::vector<float> w(kT, 1.0f);
  w[1] = w[6] = 0.0f;
  unsigned char* weights = blocks(vectorBlock(w));
  out = seedMap(weights, "{}", 1);
  // The empty object leaves nothing between the second and third rule. Two of the twelve weights
  // are 0, so the sum is 10.
  EXPECT_EQ(out.printed.out,
            "" + kBar + ""
            "_____computeSeedCorrelationImageJSON\n"
            "" + kBar + ""
            "" + kBar + ""
            "Using external matrix \n"
            "Using external vector \n"
            "To Z = 0\n"
            "Sumw=10\n"
            "SeedCorrelationMapping done 1\n");

  unsigned char* wrong = blocks(vectorBlock({1, 1, 1}));
  out = seedMap(wrong, "{}");
  EXPECT_TRUE(out.null);
  // The length is checked before the weights are added up, so no "Sumw" line appears here. Weights
  // that are all 0 have the right length and are refused one step later, after "Sumw=0".
  EXPECT_EQ(out.printed.out, "Using external vector \n");
  EXPECT_EQ(out.printed.err, "Bad weight size. Must be a vector of size 12\n");
  unsigned char* none = blocks(vectorBlock(std::vector<float>(kT, 0.0f)));
  out = seedMap(none, "{}");
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.out, "Using external vector \nSumw=0\n");
  EXPECT_EQ(out.printed.err, "bad weights, must have a positive sum!\n");
  // Takes the first 22 of the 24 values, which makes 11 complete rows, so the frame count is the
  // one thing wrong with this block.
  unsigned char* fewer = blocks(matrixBlock(kT - 1, 2, seeds));
  out = call({image, fewer}, [&] { return computeSeedCorrelationImageWASM(image, fewer, nullptr, "{}", 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Bad roi numframes size. Image frames=12 roimatrix frames=11. Not Equal!\n");
  out = call({seedBlock}, [&] { return computeSeedCorrelationImageWASM(nullptr, seedBlock, nullptr, "{}", 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(lines(out.printed.err), 1) << out.printed.err;
  out = call({image}, [&] { return computeSeedCorrelationImageWASM(image, nullptr, nullptr, "{}", 0); });
  EXPECT_TRUE(out.null);
  EXPECT_EQ(out.printed.err, "Failed to deserialize matrix\n");
  out = call({image, seedBlock}, [&] { return computeSeedCorrelationImageWASM(image, seedBlock, nullptr, "[]", 0); });
  // "[]" is valid JSON but not an object, so it is refused like text that cannot be parsed, with a
  // single line.
  EXPECT_TRUE(out.null);
  EXPECT_EQ(lines(out.printed.err), 1) << out.printed.err;
}

}  // namespace
