// Back-projection: when a picture fits a volume, painting against a numpy
// transcription, single-voxel rays, the refusals, and the round trip through
// the mask-guided projection.
#include <gtest/gtest.h>

#include <sstream>

#include "projection/kefProjectionTestUtil.h"

using namespace kefProjectionTest;

namespace {

// Member order matters: tests fill this positionally, so {0, 0, 1, 0.9f, 2} means axis 0, no flip,
// flipy on, threshold 0.9, window 2. The defaults look along y.
struct Settings {
  int axis = 1, flip = 0, flipy = 0;
  float threshold = 0.05f;
  int window = 5;
};

// Runs the call inside quietly, which hands back the text printed meanwhile; it is copied to
// printed only when the caller passes a pointer. The caller owns the returned image and must check
// getData(), since a refusal still yields an image object, just without a block.
std::unique_ptr<kefSimpleImage<float>> backProject(const kefSimpleImage<float>& volume,
                                                   const kefSimpleImage<float>& picture, const Settings& s,
                                                   kefTest::Output* printed = nullptr) {
  std::unique_ptr<kefSimpleImage<float>> out;
  const kefTest::Output o = quietly([&] {
    out = KAA::backProjectImage<float>(&volume, &picture, s.axis, s.flip, s.flipy, s.threshold, s.window);
  });
  if (printed) *printed = o;
  return out;
}

// Puts the frames in the fourth dimension and leaves the third at 1, so x and y are the two sides
// that get compared with the view.
std::unique_ptr<kefSimpleImage<float>> picture(int x, int y, int frames = 1, const Spacing& spacing = {1, 1, 1, 1, 1}) {
  return makeImage<float>({x, y, 1, frames, 1}, randomValues(x * y * frames, 1, 100, true, 6), spacing);
}

}  // namespace

// The axis decides which two volume sides the picture must match: y and z for 0, x and z for 1, x
// and y for 2. In a misfit line the number before "vs" comes from the volume and the one after it
// from the picture.
TEST(BackProjection, PictureMustFitTheView) {
  auto volume = makeImage<float>({64, 64, 30, 1, 1}, randomValues(64 * 64 * 30, 0, 1, false));
  struct Case {
    int axis;
    std::unique_ptr<kefSimpleImage<float>> picture;
    std::string out;  // the lines of a misfit, empty when it fits
  };
  std::vector<Case> cases;
  cases.push_back({1, picture(64, 30), ""});
  cases.push_back({2, picture(64, 30), "Odim[1]=64 vs30\n"});
  cases.push_back({7, picture(64, 30), "Odim[1]=64 vs30\n"});  // 7 selects z
  cases.push_back({7, picture(64, 64), ""});
  cases.push_back({0, picture(30, 64), "Odim[0]=64 vs30\nOdim[1]=30 vs64\n"});
  // These three rows bracket the spacing tolerance: a difference of 0.005 is accepted, while 0.02
  // is refused in either direction.
  cases.push_back({1, picture(64, 30, 1, {1.005f, 1, 1, 1, 1}), ""});
  cases.push_back({1, picture(64, 30, 1, {1.02f, 1, 1, 1, 1}), "ospa[0]=1.02 vs1\n"});
  cases.push_back({1, picture(64, 30, 1, {1, 0.98f, 1, 1, 1}), "ospa[1]=0.98 vs1\n"});
  for (const Case& c : cases) {
    kefTest::Output printed;
    Settings s;
    s.axis = c.axis;
    auto out = backProject(*volume, *c.picture, s, &printed);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getName(), "simpleimage");
    const std::string what = "axis " + std::to_string(c.axis) + " picture " +
                             std::to_string(c.picture->getDimensions()[0]) + "x" +
                             std::to_string(c.picture->getDimensions()[1]);
    // Standard output is compared only for misfits, because a successful run prints progress lines
    // there. A fit is recognised by its data block and an empty error stream.
    if (c.out.empty()) {
      EXPECT_NE(out->getData(), nullptr) << what;
      EXPECT_EQ(printed.err, "") << what;
      continue;
    }
    EXPECT_EQ(out->getData(), nullptr) << what;
    EXPECT_EQ(printed.out, c.out) << what;
    EXPECT_EQ(printed.err, "\n\n\n Mismatched dimensions\n") << what;
  }
}

TEST(BackProjection, PaintingAgainstNumpy) {
  QV_REQUIRE_PYTHON();
  const int X = 9, Y = 8, Z = 7;
  // Two volumes: the second must not matter.
  auto volume = makeImage<float>({X, Y, Z, 2, 1}, randomValues(X * Y * Z * 2, 0, 1, false, 12),
                                 {1.5f, 2, 2.5f, 1, 1});
  // The windows cover the special sizes: 5 paints up to five voxels, while 2 and 1 both paint up
  // to two. The largest int must simply fill the ray to its end, so adding it to a voxel index
  // must not wrap around.
  const std::vector<Settings> configurations = {
      {1, 0, 0, 0.8f, 5}, {1, 1, 0, 0.8f, 3}, {0, 0, 1, 0.9f, 2},
      {2, 1, 1, 0.7f, 5}, {2, 0, 0, 0.95f, 1}, {0, 1, 0, 0.5f, 2147483647},
  };
  const int views[3][2] = {{Y, Z}, {X, Z}, {X, Y}};
  const float viewSpacing[3][2] = {{2, 2.5f}, {1.5f, 2.5f}, {1.5f, 2}};
  // For each ray the script finds the first voxel above t and paints W further voxels behind it.
  // With flip the search climbs from 0; without it, it descends from L - 1 and stops at 1, so
  // voxel 0 is never tested, though it can still be painted. For example, with L = 8, flip set and
  // window 3, a hit at 6 gives W = 2 and paints 6 and 7, cut off by the ray's end. Writing to O
  // fills o only because rays returns a view, not a copy.
  std::ostringstream py;
  py << kefProjectionTest::raysPrelude()
     << "def paint(vol, pics, axis, flip, flipy, t, window):\n"
     << "    W = window - 1 if window >= 2 else 1\n"
     << "    outs = []\n"
     << "    for pic in pics:\n"
     << "        o = np.zeros(vol.shape, dtype=np.float32)\n"
     << "        R, O = rays(vol, axis), rays(o, axis)\n"
     << "        rows, cols, L = R.shape\n"
     << "        for j in range(rows):\n"
     << "            jj = rows - 1 - j if flipy else j\n"
     << "            for i in range(cols):\n"
     << "                ks = range(L) if flip else range(L - 1, 0, -1)\n"
     << "                f = next((k for k in ks if R[jj, i, k] > t), -1)\n"
     << "                if f < 0: continue\n"
     << "                a, e = (f, min(f + W, L - 1)) if flip else (max(0, f - W), f)\n"
     << "                O[jj, i, a:e + 1] = pic[j, i]\n"
     << "        outs.append(o)\n"
     << "    return np.stack(outs)\n"
     << "vol = " << pyImage(valuesOf(*volume), {X, Y, Z, 2, 1}) << "[0, 0].astype(np.float32)\n";
  // The pictures are kept because one Python run handles all configurations, and the C++ calls
  // that need the same pixels come afterwards.
  std::vector<std::unique_ptr<kefSimpleImage<float>>> pictures;
  for (const Settings& s : configurations) {
    const int* v = views[s.axis];
    pictures.push_back(makeImage<float>({v[0], v[1], 1, 3, 1}, randomValues(v[0] * v[1] * 3, -50, 50, false, s.axis),
                                        {viewSpacing[s.axis][0], viewSpacing[s.axis][1], 1, 0.5f, 0.25f}));
    // The index drops the outer and slice dimensions, leaving frames, rows and columns. Wrapping
    // the threshold in np.float32 makes Python compare against the same single-precision value as
    // the C++ code.
    py << "pics = " << pyImage(valuesOf(*pictures.back()), {v[0], v[1], 1, 3, 1}) << "[0, :, 0]\n"
       << "out(paint(vol, pics, " << s.axis << ", " << s.flip << ", " << s.flipy << ", np.float32("
       << s.threshold << "), " << s.window << "))\n";
  }
  // The script prints one line per configuration in order, so each loop pass must read exactly one
  // line to stay in step.
  std::istringstream lines(kefTest::runPython(py.str()));
  for (size_t c = 0; c < configurations.size(); c++) {
    const Settings& s = configurations[c];
    std::string line;
    std::getline(lines, line);
    auto out = backProject(*volume, *pictures[c], s);
    ASSERT_NE(out->getData(), nullptr) << "axis " << s.axis;
    // The first three sizes and spacings come from the volume, the last two from the picture: the
    // volume has 2 frames, but the result has the picture's 3.
    const int want[5] = {X, Y, Z, 3, 1};
    const float wantSpacing[5] = {1.5f, 2, 2.5f, 0.5f, 0.25f};
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(out->getDimensions()[i], want[i]);
      EXPECT_EQ(out->getSpacing()[i], wantSpacing[i]);
    }
    // Exact equality is possible because painting copies pixel values without any arithmetic.
    EXPECT_EQ(valuesOf(*out), kefTest::numbers(line))
        << "axis " << s.axis << " flip " << s.flip << " flipy " << s.flipy << " window " << s.window;
  }
}

TEST(BackProjection, RaysOfOneVoxelAndTheStrictThreshold) {
  // Along z every ray is a single voxel, so without flip the search has nothing to test and all
  // stays 0. With flip, 0.05 equals the threshold and is rejected, while 0.06 passes and receives
  // its pixel, 7.
  auto volume = makeImage<float>({4, 3, 1, 1, 1}, {0, 1, 0.05, 2, 3, 0, 0.06, 1, 1, 0, 0, 7});
  auto pic = makeImage<float>({4, 3, 1, 1, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Settings s;
  s.axis = 2;
  auto plain = backProject(*volume, *pic, s);
  for (double v : valuesOf(*plain)) EXPECT_EQ(v, 0.0);
  s.flip = 1;
  auto flipped = backProject(*volume, *pic, s);
  EXPECT_EQ(valuesOf(*flipped), (std::vector<double>{0, 2, 0, 4, 5, 0, 7, 8, 9, 0, 0, 12}));
}

TEST(BackProjection, EmptyVolumeOrPictureGivesNoBlock) {
  auto volume = makeImage<float>({8, 8, 6, 1, 1}, std::vector<double>(8 * 8 * 6, 1.0));
  auto noFrames = makeImage<float>({8, 8, 6, 0, 1}, {});
  auto pic = picture(8, 6);
  // Its 8 by 6 sides match the view along y, so only the zero depth can cause the refusal.
  auto noSlice = makeImage<float>({8, 6, 0, 1, 1}, {});
  Settings s;
  for (auto [v, p] : {std::pair{noFrames.get(), pic.get()}, std::pair{volume.get(), noSlice.get()}}) {
    kefTest::Output printed;
    auto out = backProject(*v, *p, s, &printed);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getData(), nullptr);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(std::count(printed.err.begin(), printed.err.end(), '\n'), 1) << printed.err;
  }
}

TEST(BackProjection, ProgressLines) {
  auto volume = makeImage<float>({8, 7, 6, 2, 1}, std::vector<double>(8 * 7 * 6 * 2, 1.0));
  auto pic = picture(8, 6, 3);
  kefTest::Output printed;
  Settings s;
  // A window of 0 still gives a radius of 1. In the expected text, 336 is 8*7*6, one volume
  // without its second frame, 48 is the 8*6 view, and the offset 56 is 8*7, the step from one z
  // slice to the next.
  s.window = 0;
  backProject(*volume, *pic, s, &printed);
  EXPECT_EQ(printed.out,
            "Original 8*7,6,2,1 axis=1\n"
            "Beginning 8*6,7\n"
            "  Axes = 0,2,1\n"
            "  Offsets=1,56,  incr=8\n"
            "  Winradius= 1\n"
            "  NumFrameComp= 3 Volume=336 Slice=48\n");
}

TEST(BackProjection, RoundTripThroughTheMaskProjection) {
  // Back-projecting a picture through a binary volume and projecting the
  // result with that volume as mask gives the picture back on every ray
  // with a surface, 0 elsewhere.
  const int X = 12, Y = 11, Z = 10;
  std::vector<double> blob = randomValues(X * Y * Z, 0, 1, false, 21);
  for (double& v : blob) v = v > 0.6 ? 1.0 : 0.0;
  // Some rays without a surface along each axis.
  for (int x = 0; x < X; x++) blob[x + X * (3 + Y * 4)] = 0.0;
  // Clears the whole line along y at x = 5, z = 6, so the view along y has at least one empty ray.
  for (int y = 0; y < Y; y++) blob[5 + X * (y + Y * 6)] = 0.0;
  for (int z = 0; z < Z; z++) blob[2 + X * (2 + Y * z)] = 0.0;
  auto volume = makeImage<float>({X, Y, Z, 1, 1}, blob);
  struct Case {
    int axis, flip, flipy, lps, window;
  };
  // In every case lps equals flipy, and both calls get the same window. The projection has to
  // mirror rows as the painting did, or pixels would return in the wrong row.
  for (const Case& c : {Case{1, 0, 0, 0, 5}, Case{1, 1, 0, 0, 3}, Case{0, 0, 0, 0, 2}, Case{2, 1, 0, 0, 5},
                        Case{1, 0, 1, 1, 4}, Case{0, 1, 1, 1, 1}}) {
    const int axes[3][2] = {{Y, Z}, {X, Z}, {X, Y}};
    const int d1 = axes[c.axis][0], d2 = axes[c.axis][1];
    auto pic = makeImage<float>({d1, d2, 1, 2, 1}, randomValues(d1 * d2 * 2, -20, 20, false, 5));
    Settings s;
    s.axis = c.axis, s.flip = c.flip, s.flipy = c.flipy, s.window = c.window;
    auto painted = backProject(*volume, *pic, s);
    ASSERT_NE(painted->getData(), nullptr);
    kefSimpleImage<float> view("output_proj");
    int ok = 0;
    quietly([&] {
      ok = KAA::projectImageWithMask<float>(painted.get(), volume.get(), &view, c.axis, c.flip, c.lps, 0.0f,
                                            c.window);
    });
    ASSERT_EQ(ok, 1);
    // Which rays have a surface: those the mask projection of ones marks.
    auto ones = makeImage<float>({X, Y, Z, 1, 1}, std::vector<double>(X * Y * Z, 1.0));
    // Projecting a volume of ones gives exactly 1 on rays where the mask has a surface, whatever
    // the window, so this image tells which pixels should survive.
    kefSimpleImage<float> reach("reach");
    quietly([&] {
      KAA::projectImageWithMask<float>(ones.get(), volume.get(), &reach, c.axis, c.flip, c.lps, 0.0f, c.window);
    });
    int64_t withSurface = 0;
    for (int64_t n = 0; n < 2; n++)
      for (int64_t p = 0; p < d1 * d2; p++) {
        // reach has a single frame, so it is indexed by p alone and serves both picture frames.
        const float want = reach.getData()[p] == 1.0f ? pic->getData()[n * d1 * d2 + p] : 0.0f;
        withSurface += reach.getData()[p] == 1.0f;
        ASSERT_NEAR(view.getData()[n * d1 * d2 + p], want, 1e-5f * (1 + std::fabs(want)))
            << "axis " << c.axis << " flip " << c.flip << " flipy " << c.flipy << " pixel " << p;
      }
    // These bounds keep the comparison meaningful: some rays must carry a pixel and some must be
    // empty. The count runs over both frames, hence the factor 2.
    EXPECT_GT(withSurface, 0);
    EXPECT_LT(withSurface, 2 * d1 * d2);
  }
}
