// The histogram segmentation: the documented two-class and no-fit cases,
// exact agreement with a float32 numpy transcription of the fit on the
// phantom, and its labels against scikit-learn's GaussianMixture and
// scikit-image's multi-Otsu thresholds (and the MRF refinement's gain).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefImagingTestUtil.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"
#include "segmentation/kefSegmentationPhantom.h"

using kefImagingTest::makeImage;
using Seg = kefImageSegmentationAlgorithms;

namespace {

// The resize keeps the first 1000 values and fills only the new tail with 200, so a voxel's index
// alone tells which class it belongs to.
std::vector<double> twoValues() {
  std::vector<double> v(1000, 50.0);
  v.resize(2000, 200.0);
  return v;
}

}  // namespace

// The label image does not carry the fitted classes, so the progress report is captured and
// searched for the numbers of each stage: histogram, starting classes, iterations and cut. A
// change in the report's wording or number format fails this test too.
TEST(HistogramSegmentation, TwoValuesCutAtTheDocumentedPoint) {
  auto image = makeImage<unsigned char>({2000, 1, 1, 1, 1}, twoValues());
  std::unique_ptr<kefSimpleImage<short>> labels;
  const std::string out = kefTest::capture([&] {
                            labels = Seg::histogramSegmentation<unsigned char>(image.get(), 2, 0.2f, 30, 0.05f, 1,
                                                                               256, 0, 0, 0, 0);
                          }).out;
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->getName(), "simpleimage");
  for (int i = 0; i < 2000; i++) ASSERT_EQ(labels->getData()[i], i < 1000 ? 0 : 1) << i;
  // Without the robust range the histogram starts at the minimum, 50, and spans 200 - 50 + 1 = 151
  // values. That is below the limit of 256 bins, so the spacing stays 1.
  EXPECT_NE(out.find("\t Numbins 151(from 256) origin=50.000, spacing=1.000\n"), std::string::npos) << out;
  // The starting classes split the range of 150 into two equal parts of width 75. The means are
  // their centres, 50 + 37.5 and 50 + 112.5, and the width itself serves as the first sigma.
  EXPECT_NE(out.find("\t c=1 mean=87.500 sigma=75.000\n\t c=2 mean=162.500 sigma=75.000\n"), std::string::npos);
  // The first pass moves both means by 37.5, which is the reported error. Each class then holds a
  // single value with variance 0, which is raised to the floor of 2, hence sigma 1.414.
  EXPECT_NE(out.find("It=1\t  50.000 +-  1.414 (50.000%) \t 200.000 +-  1.414 (50.000%) \tusevar= 1 error=37.500\n"),
            std::string::npos)
      << out;
  // In the next pass the means stay where they are, and an error of 0 is below the convergence
  // limit of 0.05, so the fit ends long before its 30 iterations.
  EXPECT_NE(out.find("error=0.000\n"), std::string::npos);
  // The cut is not the midpoint 125. Traced through cut() in the transcription below, both
  // densities underflow to zero there, the difference is not positive, and the bisection lowers
  // its upper end. It settles where the density of the lower class just becomes representable in
  // double, about 45.9 above its mean of 50.
  EXPECT_NE(out.find("\n\t thresholds=95.872 \n"), std::string::npos) << out;

  kefSegmentationClasses smoothed;
  kefTest::capture([&] {
    smoothed = Seg::fitHistogramClasses<unsigned char>(image.get(), 2, 0.2f, 30, 0.05f, 1, 256, 0, 1, 0, 0);
  });
  // With smoothing on, the kernel 0.05, 0.25, 0.4, 0.25, 0.05 repeats the edge bin beyond the
  // border. The 1000 counts at 50 become 700, 300 and 50 in the first three bins, so the mean
  // moves by (300 + 2 * 50) / 1050 = 0.381. The upper end mirrors this, which gives 199.619.
  EXPECT_NEAR(smoothed.means[0], 50.381, 0.001);
  EXPECT_NEAR(smoothed.means[1], 199.619, 0.001);
}

// An iteration limit of 0 skips the fitting loop, so the thresholds come straight from the equal
// division of the range and can be worked out by hand.
TEST(HistogramSegmentation, NoIterationsCutsTheStartingClasses) {
  std::vector<double> ramp;
  for (int i = 0; i < 256; i++) ramp.push_back(i);
  auto image = makeImage<unsigned char>({256, 1, 1, 1, 1}, ramp);
  kefSegmentationClasses c;
  const std::string out = kefTest::capture([&] {
                            c = Seg::fitHistogramClasses<unsigned char>(image.get(), 3, 0.2f, 0, 0.05f, 1, 256, 0, 0,
                                                                        0, 0);
                          }).out;
  EXPECT_EQ(out.find("It="), std::string::npos);
  // The range of 255 in three parts gives a width of 85, which is the sigma of each class, and
  // centres at 42.5, 127.5 and 212.5.
  EXPECT_FLOAT_EQ(c.means[0], 42.5f);
  EXPECT_FLOAT_EQ(c.means[2], 212.5f);
  EXPECT_FLOAT_EQ(c.sigmas[1], 85.0f);
  ASSERT_EQ(c.thresholds.size(), 2u);
  // Equal sigmas put the crossing at 85, the first point the bisection tries. A difference of
  // exactly 0 counts as not positive, so 85 becomes the upper end and the lower end climbs towards
  // it. The search stops once the interval is at most 0.01 wide and returns its middle, 84.997.
  // The second cut falls short of 170 in the same way.
  EXPECT_NEAR(c.thresholds[0], 84.997, 0.01);
  EXPECT_NEAR(c.thresholds[1], 169.997, 0.01);
}

TEST(HistogramSegmentation, ClampsEdgesAndLabelsEveryVolume) {
  // numclasses 1 acts as 2, 25 as 20; equal-to-cut voxels take the lower side.
  auto image = makeImage<short>({2000, 1, 1, 2, 1}, twoValues());
  // The second frame holds the two values in reverse order, so labels copied from the first frame,
  // or a second frame left unlabelled, would fail the check below.
  for (int i = 2000; i < 4000; i++) image->getData()[i] = static_cast<short>(i < 3000 ? 200 : 50);
  std::unique_ptr<kefSimpleImage<short>> one, many;
  kefTest::capture([&] {
    one = Seg::histogramSegmentation<short>(image.get(), 1, 0.2f, 30, 0.05f, 1, 256, 0, 0, 0, 0);
    many = Seg::histogramSegmentation<short>(image.get(), 25, 0.2f, 30, 0.05f, 1, 256, 0, 0, 1, 0);
  });
  EXPECT_EQ(one->getDimensions()[3], 2);
  for (int i = 0; i < 4000; i++) ASSERT_EQ(one->getData()[i], ((i < 1000) || (i >= 3000)) ? 0 : 1) << i;
  short largest = 0;
  for (int i = 0; i < 4000; i++) largest = std::max(largest, many->getData()[i]);
  // Labels count from 0, so 20 classes end at 19. Without the upper limit, 25 classes could reach
  // 24.
  EXPECT_EQ(largest, 19);

  // Empty image: a label image of its geometry without voxels.
  auto empty = makeImage<float>({0, 4, 4, 1, 1}, {});
  std::unique_ptr<kefSimpleImage<short>> none;
  kefTest::capture([&] { none = Seg::histogramSegmentation<float>(empty.get(), 3, 0.2f, 30, 0.05f, 1, 256, 1, 1, 0, 0); });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->getLength(), 0);
  EXPECT_EQ(none->getDimensions()[1], 4);
}

// ---- the phantom -------------------------------------------------------------

namespace {

// The f32 calls round after each single precision step, while gaussian and cut work in double.
// Regrouping an expression or dropping a cast changes the rounding, and with it possibly a bin's
// class. histogram widens its bins when the range exceeds the limit: a width of 300 with 256 bins
// gives spacing 2 and 150 bins. fit gives an empty class the count 1 to avoid dividing by zero,
// keeps each variance at 2 or more and lifts small sigmas to ratio times the largest. It then
// sorts the classes by mean before cutting between neighbours.
const char* const kTranscription = R"PY(
import math, numpy as np
f32 = np.float32
def gaussian(x, m, v):
    return math.exp((x - m) * (x - m) / (-2.0 * v)) * (1.0 / math.sqrt(v * 6.28318530717958))
def cut(m1, m2, v1, v2):
    mid = (m1 + m2) * 0.5; a = m1; b = m2; k = 0
    while k < 2048 and abs(a - b) > 0.01:
        if gaussian(mid, m1, v1) - gaussian(mid, m2, v2) > 0: a = mid
        else: b = mid
        mid = (a + b) * 0.5; k += 1
    return mid
def robust_range(a, lo, hi):
    a = a.astype(np.float64); mn = a.min(); mx = a.max()
    scale = 255.0 / max(0.001, mx - mn)
    t = (a - mn) * scale
    b = np.where(t >= 255.0, 255, np.where(t > 0.0, np.floor(t), 0)).astype(np.int64)
    cum = np.cumsum(np.bincount(b, minlength=256).astype(np.float64)) / a.size
    low = mn; high = mx
    il = np.nonzero(cum > lo)[0]; ih = np.nonzero(cum > hi)[0]
    if len(il): low = il[0] / scale + mn
    if len(ih): high = ih[0] / scale + mn
    return low, high
def histogram(a, numbins, robust, smooth):
    if robust: low, high = robust_range(a, float(f32(0.002)), float(f32(0.998)))
    else: low, high = float(a.min()), float(a.max())
    origin = f32(low); top = f32(high)
    if abs(float(top) - float(origin)) < 1e-6: top = f32(top + f32(1))
    width = int(f32(f32(top - origin) + f32(1)))
    cap = min(numbins, width); spacing = 1
    if width > cap:
        spacing = 2
        while width > spacing * cap: spacing += 1
    nb = min(max(int(float(f32(f32(width) / f32(spacing))) + 0.5), 4), 1024)
    idx = np.clip(np.trunc((a.astype(np.float64) - float(origin)) / float(spacing) + 0.5), 0, nb - 1).astype(np.int64)
    c = np.bincount(idx, minlength=nb).astype(np.float32)
    if smooth:
        k = [f32(0.05), f32(0.25), f32(0.4), f32(0.25), f32(0.05)]
        h = np.zeros(nb, np.float32)
        for i in range(nb):
            s = f32(0)
            for j in range(-2, 3): s = f32(s + f32(k[j + 2] * c[min(max(i + j, 0), nb - 1)]))
            h[i] = s
        c = h
    return c, origin, f32(spacing)
def fit(a, n, ratio, maxit, conv, usevar, numbins, robust, smooth):
    h, origin, spacing = histogram(a, numbins, robust, smooth)
    nb = len(h); R = f32(f32(nb - 1) * spacing); w = f32(R / f32(n))
    means = [f32(float(origin) + (c + 0.5) * float(R) / n) for c in range(n)]
    var = [f32(w * w)] * n
    error = f32(f32(conv) + f32(1)); it = 1
    while error > f32(conv) and it <= maxit:
        cnt = [f32(0)] * n; s1 = [f32(0)] * n; s2 = [f32(0)] * n
        for i in range(nb):
            v = f32(f32(i) * spacing + origin); wt = h[i]
            best = 0; bd = 0.0
            for c in range(n):
                d = gaussian(float(v), float(means[c]), float(var[c] if usevar else var[0]))
                if d > bd: bd = d; best = c
            cnt[best] = f32(cnt[best] + wt); s1[best] = f32(s1[best] + f32(v * wt))
            s2[best] = f32(s2[best] + f32(f32(v * v) * wt))
        error = f32(0); big = f32(0)
        for c in range(n):
            if cnt[c] < 1: cnt[c] = f32(1)
            m = f32(s1[c] / cnt[c]); dm = abs(f32(m - means[c]))
            if dm > error: error = dm
            means[c] = m
            vv = f32(f32(s2[c] / cnt[c]) - f32(m * m))
            if not vv >= 2: vv = f32(2)
            var[c] = vv; big = max(big, f32(np.sqrt(vv)))
        smin = f32(f32(ratio) * big)
        for c in range(n):
            if f32(np.sqrt(var[c])) < smin: var[c] = f32(smin * smin)
        it += 1
    rem = list(means); om = []; osd = []
    for i in range(n):
        ch = i
        for j in range(n):
            if rem[j] < rem[ch]: ch = j
        om.append(means[ch]); osd.append(f32(np.sqrt(var[ch]))); rem[ch] = f32(1e10)
    t = [f32(cut(float(om[i]), float(om[i + 1]), float(osd[i]), float(osd[i + 1]))) for i in range(n - 1)]
    return om, osd, t
def labels_of(a, t):
    lab = np.zeros(a.shape, np.int16)
    n = len(t) + 1
    above = a > t[0]
    lab[above] = n - 1
    for j in range(n - 2, 0, -1):
        lab[above & (t[j] > a)] = j
    return lab
)PY";

// What the Python run returns: the vectors of doubles are parsed from its printed lines, the
// labels from the raw file it writes.
struct Reference {
  std::vector<double> means, sigmas, thresholds, gmmDice, otsuDice;
  std::vector<short> labels;
};

}  // namespace

// Python reads the phantom from raw files, so both implementations start from the same bits and
// differences can only come from the computation.
TEST(HistogramSegmentation, PhantomAgainstNumpyScikitLearnAndScikitImage) {
  QV_REQUIRE_PYTHON();
  const kefSegmentationPhantom::Phantom phantom = kefSegmentationPhantom::make();
  const int64_t N = phantom.image->getLength();
  const std::string voxels = kefTest::tempPath("phantom_voxels.raw");
  const std::string truth = kefTest::tempPath("phantom_truth.raw");
  const std::string labelsOut = kefTest::tempPath("phantom_labels.raw");
  // The bytes go out in native order without a header. The script must therefore read them with
  // matching types, float32 for the voxels and int16 for the truth.
  const auto* vb = reinterpret_cast<const unsigned char*>(phantom.image->getData());
  kefTest::writeFile(voxels, std::vector<unsigned char>(vb, vb + N * sizeof(float)));
  const auto* tb = reinterpret_cast<const unsigned char*>(phantom.truth.data());
  kefTest::writeFile(truth, std::vector<unsigned char>(tb, tb + N * sizeof(short)));

  std::ostringstream script;
  // GaussianMixture numbers its components in no fixed order, so the double argsort turns each
  // into its rank by mean: means of 120, 10 and 60 become labels 2, 0 and 1. Without it the Dice
  // values would compare unrelated classes. The fixed random_state keeps the reference repeatable.
  script << kTranscription << "a = np.fromfile(r'" << voxels << "', dtype=np.float32)\n"
         << "truth = np.fromfile(r'" << truth << "', dtype=np.int16)\n"
         << "m, s, t = fit(a, 3, 0.2, 30, 0.05, 1, 256, 1, 1)\n"
         << "labels_of(a, t).tofile(r'" << labelsOut << "')\n"
         << "def dice(l):\n    return [2.0 * np.sum((l == c) & (truth == c)) / (np.sum(l == c) + np.sum(truth == c)) for c in range(3)]\n"
         << "from sklearn.mixture import GaussianMixture\n"
         << "g = GaussianMixture(3, random_state=0).fit(a.reshape(-1, 1).astype(np.float64))\n"
         << "rank = np.argsort(np.argsort(g.means_.ravel()))\n"
         << "gl = rank[g.predict(a.reshape(-1, 1).astype(np.float64))]\n"
         << "from skimage.filters import threshold_multiotsu\n"
         << "ol = np.digitize(a, threshold_multiotsu(a, classes=3))\n"
         << "print(*[float(x) for x in m]); print(*[float(x) for x in s]); print(*[float(x) for x in t])\n"
         << "print(*dice(gl)); print(*dice(ol))\n";
  std::istringstream lines(kefTest::runPython(script.str()));
  Reference ref;
  std::string line;
  // The order must match the print calls at the end of the script, since a line is identified by
  // its position alone.
  std::vector<double>* rows[5] = {&ref.means, &ref.sigmas, &ref.thresholds, &ref.gmmDice, &ref.otsuDice};
  for (auto* row : rows) {
    ASSERT_TRUE(std::getline(lines, line));
    *row = kefTest::numbers(line);
  }
  const std::vector<unsigned char> lb = kefTest::readFile(labelsOut);
  // The size has to be confirmed before the copy, which would otherwise read past the end of a
  // short file.
  ASSERT_EQ(lb.size(), static_cast<size_t>(N) * sizeof(short));
  ref.labels.resize(N);
  std::memcpy(ref.labels.data(), lb.data(), lb.size());
  for (const std::string& p : {voxels, truth, labelsOut}) std::remove(p.c_str());

  // The fit as the export runs it with "{}".
  kefSegmentationClasses classes;
  std::unique_ptr<kefSimpleImage<short>> labels;
  // One call exposes the fitted classes, the other only the labels. Their arguments must stay
  // identical, because the thresholds of the first are used below to judge the labels of the
  // second.
  kefTest::capture([&] {
    classes = Seg::fitHistogramClasses<float>(phantom.image.get(), 3, 0.2f, 30, 0.05f, 1, 256, 1, 1, 0, 0);
    labels = Seg::histogramSegmentation<float>(phantom.image.get(), 3, 0.2f, 30, 0.05f, 1, 256, 1, 1, 0, 0);
  });
  for (int c = 0; c < 3; c++) {
    // The tolerance is relative, so a mean of 100 may be off by 0.01.
    EXPECT_NEAR(classes.means[c], ref.means[c], 1e-4 * std::fabs(ref.means[c])) << c;
    EXPECT_NEAR(classes.sigmas[c], ref.sigmas[c], 1e-4 * std::fabs(ref.sigmas[c])) << c;
  }
  // The bisection itself stops at an interval of 0.01, so a closer match is not asked for.
  for (int c = 0; c < 2; c++) EXPECT_NEAR(classes.thresholds[c], ref.thresholds[c], 0.01) << c;
  const float* x = phantom.image->getData();
  int64_t differing = 0;
  for (int64_t v = 0; v < N; v++) {
    if (labels->getData()[v] == ref.labels[v]) continue;
    // As the two cuts may differ by up to 0.01, a voxel that close to one may fall on either side.
    // A different label elsewhere is an error.
    const bool nearCut = std::fabs(x[v] - classes.thresholds[0]) <= 0.01 || std::fabs(x[v] - classes.thresholds[1]) <= 0.01;
    EXPECT_TRUE(nearCut) << "voxel " << v << " value " << x[v];
    // Ends the scan at the 21st difference, so a broken fit does not flood the log with a message
    // for each voxel.
    if (++differing > 20) break;
  }

  // Against the references, class by class.
  double ours[3], refined[3];
  for (int c = 0; c < 3; c++) {
    ours[c] = kefSegmentationPhantom::dice(labels->getData(), phantom.truth.data(), N, c);
    // The bound holds in both directions: a Dice value more than 0.01 above the reference fails as
    // well.
    EXPECT_NEAR(ours[c], ref.gmmDice[c], 0.01) << "class " << c;
    EXPECT_NEAR(ours[c], ref.otsuDice[c], 0.01) << "class " << c;
  }

  // The MRF refinement with smoothness 2 (the export's other defaults).
  std::srand(1);
  // The refinement overwrites labels in place, so the Dice values of the plain histogram result
  // had to be taken before this call.
  kefTest::capture([&] {
    Seg::doMRFSegmentation<float>(phantom.image.get(), labels.get(), 2.0f, 25.0f, 0.2f, 8, 4, 0, 0);
  });
  for (int c = 0; c < 3; c++) {
    refined[c] = kefSegmentationPhantom::dice(labels->getData(), phantom.truth.data(), N, c);
    // The gain is absolute: a middle class at 0.80 must reach 0.85. That class has a cut on both
    // sides and can lose voxels to either neighbour, so more is expected of it than of the outer
    // two.
    EXPECT_GE(refined[c], ours[c] + (c == 1 ? 0.05 : 0.02)) << "class " << c;
  }
  std::cout << "phantom Dice: histogram " << ours[0] << " " << ours[1] << " " << ours[2] << ", GaussianMixture "
            << ref.gmmDice[0] << " " << ref.gmmDice[1] << " " << ref.gmmDice[2] << ", multi-Otsu " << ref.otsuDice[0]
            << " " << ref.otsuDice[1] << " " << ref.otsuDice[2] << ", MRF " << refined[0] << " " << refined[1] << " "
            << refined[2] << std::endl;
}
