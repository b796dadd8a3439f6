// One NaN (or one +inf) voxel in an otherwise ordinary input, through every
// export that pools voxels: the result may change only where it depends on
// that voxel, or the input is refused with one line on standard error.
// Each row of the table names the export and what the bad voxel may change;
// what "an ordinary value" there changes is measured by setting the same
// element to 0 and to 300 instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"

namespace {

using kefHost::Image;

// A smooth, varied image; frames vary too, so time series are not flat.
Image ordinaryImage(int x, int y, int z, int t = 1) {
  Image im;
  im.dims[0] = x, im.dims[1] = y, im.dims[2] = z, im.dims[3] = t;
  im.spacing[0] = 2, im.spacing[1] = 2, im.spacing[2] = 2.5f;
  for (int f = 0; f < t; f++)
    for (int k = 0; k < z; k++)
      for (int j = 0; j < y; j++)
        for (int i = 0; i < x; i++)
          im.values.push_back(100 + 40 * std::sin(0.5 * i + 0.3 * f) + 30 * std::cos(0.4 * j + 0.7 * f) + 8 * k +
                              5 * std::sin(1.7 * (i * 7 + j * 3 + k * 5 + f * 11)));
  return im;
}

// What a call returned: the elements of an image, matrix or vector block,
// or null; and what it printed on standard error.
struct Outcome {
  bool null = true;
  std::vector<double> values;
  std::string err;
};

Outcome outcomeOf(const std::function<unsigned char*()>& call) {
  Outcome o;
  unsigned char* out = nullptr;
  // The segmentation's sweeps take their order from the C library's random
  // sequence: every run starts it alike, so that only the input differs.
  std::srand(1);
  o.err = kefHost::printedBy([&] { out = call(); }).err;
  if (out == nullptr) return o;
  o.null = false;
  const int magic = kefHost::readInt(out, 0), code = kefHost::readInt(out, 4), h = kefHost::readInt(out, 8);
  const kefHost::VoxelType* t = kefHost::voxelTypeByCode(code);
  if (magic >= 20001 && magic <= 20003 && t != nullptr) {
    const int64_t n = kefHost::readInt(out, 12) / t->size;
    for (int64_t i = 0; i < n; i++) o.values.push_back(kefHost::loadElement(out + 16 + h + i * t->size, code));
  } else {
    // A transformation: its floats after the header, compared as they are.
    const int64_t n = kefHost::blockSize(out) / 4;
    for (int64_t i = 4; i < n; i++) o.values.push_back(kefHost::readFloat(out, 4 * i));
  }
  jsdel_array(out);
  return o;
}

// The image block with voxel `bad` (when not negative) set to `value`.
unsigned char* imageWith(Image im, int64_t bad, double value) {
  if (bad >= 0) im.values[static_cast<size_t>(bad)] = value;
  return kefHost::imageBlock(im);
}

unsigned char* matrixOf(int rows, int cols, const std::vector<double>& values) {
  unsigned char* b = allocate_js_array(24 + 4 * rows * cols);
  const int32_t head[6] = {20002, 16, 8, 4 * rows * cols, rows, cols};
  std::memcpy(b, head, sizeof head);
  for (int i = 0; i < rows * cols; i++) kefHost::writeFloat(b, 24 + 4 * i, static_cast<float>(values[i % values.size()]));
  return b;
}

// A call on blocks that are freed after it.
Outcome callFreeing(std::vector<unsigned char*> blocks, const std::function<unsigned char*()>& call) {
  Outcome o = outcomeOf(call);
  for (unsigned char* b : blocks)
    if (b != nullptr) jsdel_array(b);
  return o;
}

// Design matrix for n time points: a constant, a linear drift and a slow wave.
std::vector<double> design(int n) {
  std::vector<double> d;
  for (int t = 0; t < n; t++) {
    d.push_back(1);
    d.push_back(t - (n - 1) / 2.0);
    d.push_back(std::sin(0.6 * t));
  }
  return d;
}

// What one bad element may change, besides the outputs it owns.
enum class Elsewhere {
  nothing,         // every other element as without the bad one
  ordinarySet,     // only elements that an ordinary value there changes too
  ordinaryAmount,  // each element by at most what an ordinary value moves it
  // A fit's result moves as a whole: no element by more than the most an
  // ordinary value moves any, or by half of that.
  asOrdinary,
  lessThanOrdinary,
  refused  // a null result and one line on standard error
};

struct Row {
  const char* name;
  const char* mayChange;  // the table's text, for the report of a failure
  // The export on its input with element `bad` set to `value` (none when
  // bad < 0).
  std::function<Outcome(int64_t bad, double value)> run;
  std::vector<int64_t> bad;  // the elements tried, one at a time
  // The outputs that depend on the bad element alone and may take any
  // value (none when empty).
  std::function<std::vector<int64_t>(int64_t bad)> own;
  Elsewhere elsewhere;
};

std::vector<int64_t> itself(int64_t bad) { return {bad}; }

// The column of element `bad` in a row-major matrix of `cols` columns.
std::function<std::vector<int64_t>(int64_t)> columnOf(int rows, int cols) {
  return [=](int64_t bad) {
    std::vector<int64_t> c;
    for (int t = 0; t < rows; t++) c.push_back(t * cols + bad % cols);
    return c;
  };
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Empty when the outcome with the bad element keeps to the row's rule.
std::string judge(const Row& row, int64_t bad, const Outcome& clean, const Outcome& withBad,
                  const std::vector<Outcome>& ordinary) {
  if (row.elsewhere == Elsewhere::refused) {
    if (!withBad.null) return "a result instead of a refusal";
    const size_t lines = static_cast<size_t>(std::count(withBad.err.begin(), withBad.err.end(), '\n'));
    if (lines != 1 || withBad.err.back() != '\n') return "refused with \"" + withBad.err + "\"";
    return "";
  }
  if (withBad.null) return "refused: " + withBad.err;
  if (withBad.values.size() != clean.values.size()) return "a result of another size";
  std::vector<bool> owned(clean.values.size(), false);
  if (row.own)
    for (int64_t i : row.own(bad)) owned[static_cast<size_t>(i)] = true;
  double mostMoved = 0;
  for (const Outcome& o : ordinary)
    for (size_t i = 0; i < clean.values.size(); i++) mostMoved = std::max(mostMoved, std::fabs(o.values[i] - clean.values[i]));
  for (size_t i = 0; i < clean.values.size(); i++) {
    if (owned[i]) continue;
    const double c = clean.values[i], b = withBad.values[i];
    const std::string at = "element " + std::to_string(i) + ": " + std::to_string(b) + " for " + std::to_string(c);
    double moved = 0;
    bool movedAtAll = false;
    for (const Outcome& o : ordinary) {
      moved = std::max(moved, std::fabs(o.values[i] - c));
      movedAtAll = movedAtAll || !same(o.values[i], c);
    }
    // Outside what it owns, a bad voxel makes no number a NaN or infinite
    // one, except where it enters a local sum (a kernel, a ray, a series).
    if (std::isfinite(c) && !std::isfinite(b) && !(row.elsewhere == Elsewhere::ordinarySet && movedAtAll)) return at;
    switch (row.elsewhere) {
      case Elsewhere::nothing:
        if (!same(b, c)) return at;
        break;
      case Elsewhere::ordinarySet:
        if (!same(b, c) && !movedAtAll) return at + ", which no ordinary value there changes";
        break;
      case Elsewhere::ordinaryAmount:
        if (std::fabs(b - c) > moved * 1.01 + 1e-6) return at + ", moved further than an ordinary value moves it";
        break;
      case Elsewhere::asOrdinary:
        if (std::fabs(b - c) > 1.01 * mostMoved)
          return at + ", moved further than the " + std::to_string(mostMoved) + " an ordinary value moves";
        break;
      case Elsewhere::lessThanOrdinary:
        if (std::fabs(b - c) >= 0.5 * mostMoved)
          return at + ", moved by half of the " + std::to_string(mostMoved) + " an ordinary value moves";
        break;
      case Elsewhere::refused:
        break;
    }
  }
  return "";
}

// Three classes (means 50, 110, 170) in slabs along x, with a deterministic
// ripple: the segmentation labels every voxel of the 20^3 image by its slab.
Image threeClasses() {
  Image im;
  im.dims[0] = im.dims[1] = im.dims[2] = 20;
  for (int z = 0; z < 20; z++)
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 20; x++) im.values.push_back(50 + 60 * (x * 3 / 20) + 8 * std::sin(1.3 * x + 2.1 * y + 0.7 * z));
  return im;
}

// A smooth blob over a ramp, its centre moved by (dx, dy, 0) voxels.
Image blob(double dx, double dy) {
  Image im;
  im.dims[0] = 20, im.dims[1] = 18, im.dims[2] = 14;
  im.spacing[0] = im.spacing[1] = im.spacing[2] = 2;
  for (int z = 0; z < 14; z++)
    for (int y = 0; y < 18; y++)
      for (int x = 0; x < 20; x++) {
        const double r2 = (x - 9.5 - dx) * (x - 9.5 - dx) + 1.5 * (y - 8.5 - dy) * (y - 8.5 - dy) + (z - 6.5) * (z - 6.5);
        im.values.push_back(20 + 2 * x + 150 * std::exp(-r2 / 18));
      }
  return im;
}

// An eigen system (3 frames of eigenvalue, x, y, z, ascending) that varies
// smoothly: a principal direction turning in the x-y plane.
Image eigenSystem(int x, int y, int z) {
  Image im;
  im.dims[0] = x, im.dims[1] = y, im.dims[2] = z, im.dims[3] = 3, im.dims[4] = 4;
  const int64_t vol = static_cast<int64_t>(x) * y * z;
  im.values.assign(static_cast<size_t>(vol * 12), 0.0);
  for (int64_t v = 0; v < vol; v++) {
    const double a = 0.3 * static_cast<double>(v % x) + 0.2 * static_cast<double>(v / x % y);
    const double l[3] = {0.2 + 0.05 * std::sin(a), 0.4 + 0.1 * std::cos(2 * a), 1.0 + 0.3 * std::sin(3 * a)};
    const double e[3][3] = {{0, 0, 1}, {-std::sin(a), std::cos(a), 0}, {std::cos(a), std::sin(a), 0}};
    for (int f = 0; f < 3; f++) {
      im.values[static_cast<size_t>(v + vol * f)] = l[f];
      for (int c = 0; c < 3; c++) im.values[static_cast<size_t>(v + vol * (f + 3 * (c + 1)))] = e[f][c];
    }
  }
  return im;
}

// The voxel of element `bad` in each of `frames` volumes of `vol` voxels.
std::function<std::vector<int64_t>(int64_t)> voxelOf(int64_t vol, int frames) {
  return [=](int64_t bad) {
    std::vector<int64_t> v;
    for (int f = 0; f < frames; f++) v.push_back(bad % vol + f * vol);
    return v;
  };
}

std::vector<Row> table() {
  const Image vol = ordinaryImage(12, 11, 8);
  const std::vector<int64_t> volBad = {0, 5 + 12 * (5 + 11 * 4)};
  const Image series = ordinaryImage(6, 5, 4, 16);
  const std::vector<int64_t> seriesBad = {0, 2 + 6 * (2 + 5 * 2) + 120 * 7};
  const std::vector<int64_t> matrixBad = {0, 7 * 8 + 3};
  Image target = vol;
  for (int64_t i = 0; i < target.count(); i++) target.values[i] = vol.values[(i + 1) % target.count()];
  const Image reference = blob(0, 0), moved = blob(1, 0.5);
  const std::vector<int64_t> blobBad = {0, 9 + 20 * (8 + 18 * 6)};
  Image magnitude = ordinaryImage(10, 9, 6);
  magnitude.spacing[0] = magnitude.spacing[1] = magnitude.spacing[2] = 1;
  Image regions = vol;
  regions.typeCode = 4;
  for (size_t i = 0; i < regions.values.size(); i++) regions.values[i] = 1 + (i % 12) / 4 + 3 * ((i / 132) / 3);
  Image group = series;
  group.dims[3] = 1;
  group.typeCode = 4;
  group.values.resize(120);
  for (size_t i = 0; i < group.values.size(); i++) group.values[i] = 1 + (i % 6) / 2;

  auto withImage = [](Image im, std::function<unsigned char*(unsigned char*)> f) {
    return [=](int64_t bad, double value) {
      unsigned char* b = imageWith(im, bad, value);
      return callFreeing({b}, [&] { return f(b); });
    };
  };
  auto withBlock = [](Image im, std::function<unsigned char*()> other,
                      std::function<unsigned char*(unsigned char*, unsigned char*)> f) {
    return [=](int64_t bad, double value) {
      unsigned char* b = imageWith(im, bad, value);
      unsigned char* o = other();
      return callFreeing({b, o}, [&] { return f(b, o); });
    };
  };
  auto designBlock = [] { return matrixOf(16, 3, design(16)); };
  // Time-series matrices: one row per time point, eight signals.
  std::vector<double> signals(16 * 8);
  for (int t = 0; t < 16; t++)
    for (int c = 0; c < 8; c++) signals[t * 8 + c] = series.values[static_cast<size_t>(t * 120 + c * 13)];
  auto withMatrix = [=](std::function<unsigned char*(unsigned char*, unsigned char*)> f) {
    return [=](int64_t bad, double value) {
      std::vector<double> m = signals;
      if (bad >= 0) m[static_cast<size_t>(bad)] = value;
      unsigned char* a = matrixOf(16, 8, m);
      unsigned char* d = designBlock();
      return callFreeing({a, d}, [&] { return f(a, d); });
    };
  };

  using E = Elsewhere;
  std::vector<Row> rows = {
      {"segmentImageWASM", "the bad voxel's own label; every other label as without it",
       withImage(threeClasses(), [](unsigned char* b) { return segmentImageWASM(b, "{\"numclasses\": 3, \"smoothness\": 1}", 0); }),
       {0, 5 + 20 * (7 + 20 * 9)}, itself, E::nothing},
      {"normalizeImageWASM", "the bad voxel only (the robust range skips it)",
       withImage(vol, [](unsigned char* b) { return normalizeImageWASM(b, "{}", 0); }), volBad, itself, E::nothing},
      {"prepareImageForRegistrationWASM", "no more than an ordinary value there (it is filled from its neighbours)",
       withImage(vol, [](unsigned char* b) { return prepareImageForRegistrationWASM(b, "{}", 0); }), volBad, nullptr,
       E::ordinaryAmount},
      {"gaussianSmoothImageWASM", "the voxels within the kernel of the bad one",
       withImage(vol, [](unsigned char* b) { return gaussianSmoothImageWASM(b, "{\"sigma\": 1}", 0); }), volBad, nullptr,
       E::ordinarySet},
      {"medianNormalizeImageWASM", "the bad voxel; the others by the shift of the quartiles, as an ordinary value",
       withImage(vol, [](unsigned char* b) { return medianNormalizeImageWASM(b, 0); }), volBad, itself,
       E::ordinaryAmount},
      {"sliceBiasFieldCorrectImageWASM", "its own field value; the others (through its slices' fits) no more than an ordinary value",
       withImage(vol, [](unsigned char* b) { return sliceBiasFieldCorrectImageWASM(b, "{}", 0); }), volBad, itself,
       E::ordinaryAmount},
      {"sliceBiasFieldCorrectImageWASM triple", "its own field value; the others (through its slices' fits) no more than an ordinary value",
       withImage(vol, [](unsigned char* b) { return sliceBiasFieldCorrectImageWASM(b, "{\"axis\": 3}", 0); }), volBad,
       itself, E::ordinaryAmount},
      {"projectImageWASM", "the pixels whose rays meet the smoothing kernel of the bad voxel",
       withImage(vol, [](unsigned char* b) { return projectImageWASM(b, nullptr, "{}", 0); }), volBad, nullptr,
       E::ordinarySet},
      {"projectImageWASM shaded", "the pixels whose rays meet the smoothing kernel of the bad voxel",
       withImage(vol, [](unsigned char* b) { return projectImageWASM(b, nullptr, "{\"domip\": false, \"threshold\": 0.05}", 0); }),
       volBad, nullptr, E::ordinarySet},
      {"backProjectImageWASM", "the pixels whose rays meet the bad voxel",
       withBlock(vol,
                 [] {
                   Image picture = ordinaryImage(12, 8, 1);  // x and z of the volume
                   picture.spacing[1] = 2.5f;
                   return kefHost::imageBlock(picture);
                 },
                 [](unsigned char* v, unsigned char* p) { return backProjectImageWASM(v, p, "{}", 0); }),
       volBad, nullptr, E::ordinarySet},
      {"approximateDisplacementFieldWASM2", "the grid by less than an ordinary value there (its samples take their neighbours' mean)",
       withImage(ordinaryImage(14, 12, 10, 3), [](unsigned char* f) { return approximateDisplacementFieldWASM2(f, "{\"spacing\": 8}", 0); }),
       {0, 7 + 14 * (6 + 12 * 5) + 1680}, nullptr, E::lessThanOrdinary},
      {"computeDTITensorInvariantsWASM", "the bad voxel's own measure only (the mask's range skips it)",
       withImage(eigenSystem(10, 9, 6), [](unsigned char* e) { return computeDTITensorInvariantsWASM(e, nullptr, "{}", 0); }),
       {2 * 540, 4 + 10 * (4 + 9 * 3) + 2 * 540}, voxelOf(540, 1), E::nothing},
      {"computeDTIColorMapImageWASM", "the bad voxel's own colour only (the weight's range skips it)",
       withBlock(magnitude, [] { return kefHost::imageBlock(eigenSystem(10, 9, 6)); },
                 [](unsigned char* m, unsigned char* e) { return computeDTIColorMapImageWASM(e, nullptr, m, "{}", 0); }),
       {0, 4 + 10 * (4 + 9 * 3)}, voxelOf(540, 3), E::nothing},
      {"computeROIWASM", "the mean of the bad voxel's region only",
       withBlock(vol, [=] { return kefHost::imageBlock(regions); },
                 [](unsigned char* b, unsigned char* r) { return computeROIWASM(b, r, "{}", 0); }),
       volBad, nullptr, E::ordinarySet},
      {"regularizeObjectmapWASM", "the bad voxel's label (stored as a short label first)",
       withImage(vol, [](unsigned char* b) { return regularizeObjectmapWASM(b, "{}", 0); }), volBad, itself, E::nothing},
      {"test_compute_histo_metric", "no more than an ordinary value there (stored as a short label first)",
       withBlock(vol, [=] { return kefHost::imageBlock(target); },
                 [](unsigned char* a, unsigned char* b) { return test_compute_histo_metric(a, b, nullptr, nullptr, 0, "{}", 0, 0); }),
       volBad, nullptr, E::ordinaryAmount},
      {"runLinearRegistrationWASM", "the matrix by no more than an ordinary value there (the voxel weighs as its neighbours)",
       withBlock(vol, [=] { return kefHost::imageBlock(target); },
                 [](unsigned char* a, unsigned char* b) { return runLinearRegistrationWASM(a, b, nullptr, "{\"debug\": false}", 0); }),
       volBad, nullptr, E::asOrdinary},
      {"runNonLinearRegistrationWASM", "the combo by less than an ordinary value there (the voxel weighs as its neighbours)",
       withBlock(reference, [=] { return kefHost::imageBlock(moved); },
                 [](unsigned char* a, unsigned char* b) {
                   return runNonLinearRegistrationWASM(a, b, nullptr, "{\"debug\": false, \"levels\": 1, \"iterations\": 2}", 0);
                 }),
       blobBad, nullptr, E::lessThanOrdinary},
      {"individualizedParcellationWASM", "refused, one line",
       withBlock(series, [=] { return kefHost::imageBlock(group); },
                 [](unsigned char* a, unsigned char* g) { return individualizedParcellationWASM(a, g, "{\"numberofexemplars\": 3}", 0); }),
       seriesBad, nullptr, E::refused},
      {"computeGLMWASM", "the bad voxel's own betas only",
       withBlock(series, designBlock,
                 [](unsigned char* a, unsigned char* d) { return computeGLMWASM(a, nullptr, d, "{\"numtasks\": 2}", 0); }),
       seriesBad, nullptr, E::ordinarySet},
      {"butterworthFilterImageWASM", "the bad voxel's own series only",
       withImage(series, [](unsigned char* b) { return butterworthFilterImageWASM(b, "{}", 0); }), seriesBad, nullptr,
       E::ordinarySet},
      {"weightedRegressOutImageWASM", "the bad voxel's own series only",
       withBlock(series, designBlock, [](unsigned char* a, unsigned char* d) { return weightedRegressOutImageWASM(a, d, nullptr, 0); }),
       seriesBad, nullptr, E::ordinarySet},
      {"computeSeedCorrelationImageWASM", "the bad voxel's own correlations only",
       withBlock(series,
                 [] {
                   std::vector<double> s;
                   for (int t = 0; t < 16; t++) s.push_back(std::sin(0.5 * t)), s.push_back(std::cos(0.3 * t));
                   return matrixOf(16, 2, s);
                 },
                 [](unsigned char* a, unsigned char* d) { return computeSeedCorrelationImageWASM(a, d, nullptr, "{}", 0); }),
       seriesBad, nullptr, E::ordinarySet},
      {"computeCorrelationMatrixWASM", "the bad signal's row and column only",
       withMatrix([](unsigned char* a, unsigned char*) { return computeCorrelationMatrixWASM(a, nullptr, "{}", 0); }),
       matrixBad, nullptr, E::ordinarySet},
      {"weightedRegressOutWASM", "the bad signal's column only",
       withMatrix([](unsigned char* a, unsigned char* d) { return weightedRegressOutWASM(a, d, nullptr, 0); }), matrixBad,
       nullptr, E::ordinarySet},
      {"weightedRegressGlobalSignalWASM", "the bad signal's column; the others by no more than an ordinary value",
       withMatrix([](unsigned char* a, unsigned char*) { return weightedRegressGlobalSignalWASM(a, nullptr, 0); }),
       matrixBad, columnOf(16, 8), E::ordinaryAmount},
      {"butterworthFilterWASM", "the bad signal's column only",
       withMatrix([](unsigned char* a, unsigned char*) { return butterworthFilterWASM(a, "{}", 0); }), matrixBad, nullptr,
       E::ordinarySet},
  };
  return rows;
}

}  // namespace

TEST(NonFiniteVoxelHost, OneBadVoxelChangesOnlyWhatDependsOnIt) {
  const double bad[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (const Row& row : table()) {
    const Outcome clean = row.run(-1, 0);
    ASSERT_FALSE(clean.null) << row.name << ": " << clean.err;
    for (int64_t at : row.bad) {
      std::vector<Outcome> ordinary;
      if (row.elsewhere != Elsewhere::refused)
        for (double value : {0.0, 300.0}) {
          ordinary.push_back(row.run(at, value));
          ASSERT_EQ(ordinary.back().values.size(), clean.values.size()) << row.name;
        }
      for (double value : bad) {
        const std::string why = judge(row, at, clean, row.run(at, value), ordinary);
        EXPECT_EQ(why, "") << row.name << " with " << value << " at element " << at << " may change "
                           << row.mayChange;
      }
    }
  }
}

// The refinement with one bad voxel in a corner: every other voxel keeps
// the class of its slab, with and without smoothing.
TEST(NonFiniteVoxelHost, SegmentationKeepsEveryOtherVoxelsClass) {
  for (const char* json : {"{\"numclasses\": 3}", "{\"numclasses\": 3, \"smoothness\": 1}"})
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      unsigned char* b = imageWith(threeClasses(), 0, value);
      const Outcome labels = callFreeing({b}, [&] { return segmentImageWASM(b, json, 0); });
      ASSERT_EQ(labels.values.size(), 8000u) << json;
      int wrong = 0;
      for (size_t v = 1; v < labels.values.size(); v++) wrong += labels.values[v] != (v % 20) * 3 / 20;
      EXPECT_EQ(wrong, 0) << json << " with " << value;
    }
}
