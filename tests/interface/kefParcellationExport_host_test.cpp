// individualizedParcellationWASM as a host calls it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/kefHostBlocks.h"

namespace {

// present tells a null return from an image, since image has default contents in either case.
struct Result {
  bool present = false;
  kefHost::Image image;
  kefHost::Printed printed;
};

// Calls the export, checks that the host's blocks are byte for byte as they
// were and that the registry holds what it held before plus the result.
Result call(const kefHost::Image& fmri, const kefHost::Image& group, const std::string& json, int debug = 0) {
  unsigned char* a = kefHost::imageBlock(fmri);
  unsigned char* b = kefHost::imageBlock(group);
  // The whole blocks are copied, headers included, so a change to a size or type word is caught as
  // well as one to a voxel.
  const std::vector<unsigned char> beforeA(a, a + kefHost::blockSize(a)), beforeB(b, b + kefHost::blockSize(b));
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  Result r;
  r.printed = kefHost::printedBy([&] { out = individualizedParcellationWASM(a, b, json.c_str(), debug); });
  EXPECT_EQ(std::vector<unsigned char>(a, a + kefHost::blockSize(a)), beforeA);
  EXPECT_EQ(std::vector<unsigned char>(b, b + kefHost::blockSize(b)), beforeB);
  if (out != nullptr) {
    r.present = true;
    // readImage takes the contents out before jsdel_array releases the block, so the returned
    // Result stays valid.
    r.image = kefHost::readImage(out);
    jsdel_array(out);
  }
  // The listing was taken with both inputs registered, so it has to be compared before they are
  // freed below.
  EXPECT_EQ(kefHost::registryListing(), registry) << json;
  jsdel_array(a);
  jsdel_array(b);
  return r;
}

kefHost::Image image(std::vector<int> dims, std::vector<double> values, int code = 16) {
  kefHost::Image im;
  // Sizes not given keep the defaults of Image; more than five must not be passed.
  for (size_t i = 0; i < dims.size(); i++) im.dims[i] = dims[i];
  im.typeCode = code;
  im.values = std::move(values);
  return im;
}

// 4 x 3 x 2 voxels, 6 frames; three parcels in slabs along x and a hole.
kefHost::Image fmri() {
  std::vector<double> v;
  // The remainder by 29 keeps the samples whole numbers from 0 to 28, so the same series can also
  // be written as shorts without rounding.
  for (int i = 0; i < 24 * 6; i++) v.push_back(static_cast<double>((i * 37 + (i / 24) * 11) % 29));
  kefHost::Image im = image({4, 3, 2, 6, 1}, v);
  // Differs from all five spacings of the group image, so a result shows which input its spacing
  // came from.
  for (float& s : im.spacing) s = 2.5f;
  return im;
}
kefHost::Image group(int code = 4) {
  std::vector<double> labels;
  // Integer division turns x = 0, 1, 2, 3 into labels 1, 1, 2, 3: for x = 2, 1 + 6 / 4 = 2. Voxel
  // 5, at x = 1, y = 1, z = 0, is the hole.
  for (int i = 0; i < 24; i++) labels.push_back(i == 5 ? 0 : 1 + (i % 4) * 3 / 4);
  kefHost::Image im = image({4, 3, 2, 1, 1}, labels, code);
  const float spacing[5] = {1.5f, 2, 3, 0.5f, 7};
  for (int i = 0; i < 5; i++) im.spacing[i] = spacing[i];
  return im;
}

TEST(ParcellationExport, DefaultsNeedTheFullAtlas) {
  // "{}" asks for 268 parcels.
  Result r = call(fmri(), group(), "{}");
  // The largest label of the small group image is 3, not the 268 asked for, and the two numbers
  // must be equal.
  EXPECT_FALSE(r.present);
  EXPECT_NE(r.printed.err.find("pmax = 268range[1] = 3"), std::string::npos) << r.printed.err;
  // A line of 268 voxels, one parcel each.
  std::vector<double> labels, series;
  // Labels 1 to 268 meet the default count exactly, so the same "{}" is accepted this time.
  for (int i = 0; i < 268; i++) labels.push_back(i + 1);
  for (int i = 0; i < 268 * 3; i++) series.push_back(static_cast<double>((i * 13) % 17));
  Result full = call(image({268, 1, 1, 3, 1}, series), image({268, 1, 1, 1, 1}, labels, 4), "{}");
  ASSERT_TRUE(full.present) << full.printed.err;
  // A parcel of one voxel can only choose that voxel as its exemplar, so the output must repeat
  // the input labels whatever the series hold.
  EXPECT_EQ(full.image.values, labels) << "every voxel is its parcel's exemplar";
}

TEST(ParcellationExport, PrecisionAndExemplarKeys) {
  // The pairs with 1 and true show that only a JSON true switches these keys on; the number 1
  // leaves the double precision and the single frame of the default.
  struct Case {
    const char* json;
    const char* finalLine;
    int frames;
  } cases[] = {
      {"{\"numberofexemplars\": 3}", "(double)", 1},
      {"{\"numberofexemplars\": 3, \"usefloat\": 1}", "(double)", 1},
      {"{\"numberofexemplars\": 3, \"usefloat\": true}", "(float)", 1},
      {"{\"numberofexemplars\": 3, \"saveexemplars\": 1}", "(double)", 1},
      {"{\"numberofexemplars\": 3, \"saveexemplars\": true}", "(double)", 5},
      {"{\"numberofexemplars\": 3, \"saveexemplars\": true, \"usefloat\": true}", "(float)", 5},
  };
  // Holds the first case's parcellation, against which the later cases are compared.
  std::vector<double> labels;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result r = call(fmri(), group(), c.json);
    ASSERT_TRUE(r.present) << r.printed.err;
    EXPECT_EQ(r.printed.err, "");
    // The precision is visible only in this closing line, which is printed even though the debug
    // flag is 0.
    const std::string last = std::string("++++ FINAL STEP: ASSIGNING VOXELS TO EXEMPLARS ") + c.finalLine + "\n";
    ASSERT_GE(r.printed.out.size(), last.size());
    EXPECT_EQ(r.printed.out.substr(r.printed.out.size() - last.size()), last);
    // The labels come back as shorts whichever precision the computation used.
    EXPECT_EQ(r.image.typeCode, 4);
    EXPECT_EQ(std::vector<int>(r.image.dims, r.image.dims + 5), (std::vector<int>{4, 3, 2, c.frames, 1}));
    // The group image's five spacings, not the fMRI image's.
    EXPECT_EQ(std::vector<float>(r.image.spacing, r.image.spacing + 5), (std::vector<float>{1.5f, 2, 3, 0.5f, 7}));
    const std::vector<double> frame0(r.image.values.begin(), r.image.values.begin() + 24);
    if (labels.empty()) labels = frame0;
    EXPECT_EQ(frame0, labels) << "both precisions, with or without exemplars, give one parcellation";
    // A voxel without a label in the group image stays without one in the result.
    EXPECT_EQ(frame0[5], 0.0);
    if (c.frames == 5) {
      // Values 24 to 47 are the second frame, where each exemplar voxel carries its parcel's
      // number and the others hold 0.
      std::vector<double> marks(r.image.values.begin() + 24, r.image.values.begin() + 48);
      std::sort(marks.begin(), marks.end());
      // After sorting, the marks are the last three entries: one voxel for each of the parcels 1,
      // 2 and 3, which leaves 24 - 3 = 21 zeros.
      EXPECT_EQ(std::vector<double>(marks.end() - 3, marks.end()), (std::vector<double>{1, 2, 3}));
      EXPECT_EQ(std::count(marks.begin(), marks.end(), 0.0), 21);
    }
  }
}

TEST(ParcellationExport, GroupBlocksOfOtherTypesAndShapes) {
  // Serves as the reference for the conversions below; with exemplars saved, the comparison covers
  // all five frames.
  Result asShort = call(fmri(), group(4), "{\"numberofexemplars\": 3, \"saveexemplars\": true}");
  ASSERT_TRUE(asShort.present);
  // An unsigned 8-bit group image is converted to short on linking.
  Result asBytes = call(fmri(), group(2), "{\"numberofexemplars\": 3, \"saveexemplars\": true}");
  ASSERT_TRUE(asBytes.present);
  EXPECT_EQ(asBytes.image.values, asShort.image.values);
  // A short fMRI block is converted to float.
  kefHost::Image shortSeries = fmri();
  // Only the type code changes. The samples are small whole numbers, so storing them as shorts
  // loses nothing and the results must be identical.
  shortSeries.typeCode = 4;
  Result fromShort = call(shortSeries, group(), "{\"numberofexemplars\": 3, \"saveexemplars\": true}");
  ASSERT_TRUE(fromShort.present);
  EXPECT_EQ(fromShort.image.values, asShort.image.values);
  // A group of several frames and two components: labels from its first
  // volume, the output of 1 or 5 frames and its components.
  kefHost::Image layered = group();
  layered.dims[3] = 2;
  layered.dims[4] = 2;
  // 24 voxels * 2 frames * 2 components make 96. The first 24 keep their labels, and the added
  // ones stay within the labels 1 to 3, so the largest is still 3.
  layered.values.resize(96, 1.0);
  Result wide = call(fmri(), layered, "{\"numberofexemplars\": 3}");
  ASSERT_TRUE(wide.present) << wide.printed.err;
  // The output has one frame although the group has two, but keeps both components, so it holds 48
  // values.
  EXPECT_EQ(std::vector<int>(wide.image.dims, wide.image.dims + 5), (std::vector<int>{4, 3, 2, 1, 2}));
  EXPECT_EQ(std::vector<double>(wide.image.values.begin(), wide.image.values.begin() + 24),
            std::vector<double>(asShort.image.values.begin(), asShort.image.values.begin() + 24));
  // Only the first component receives labels; the second must be cleared, not left with the ones
  // of the input.
  EXPECT_EQ(std::vector<double>(wide.image.values.begin() + 24, wide.image.values.end()), std::vector<double>(24, 0.0));
}

TEST(ParcellationExport, DebugLines) {
  Result r = call(fmri(), group(), "{\"numberofexemplars\": 3}", 1);
  ASSERT_TRUE(r.present);
  // The list under the default heading, each line after five blanks.
  const std::string opening =
      "     _______________________________\n"
      "      Printing JSON Parameter List\n"
      "     _______________________________\n"
      "      \"numberofexemplars\"=[ \"3\"  ]  ( sz=1)\n"
      "     _______________________________\n";
  const std::string lines =
      "........................\n"
      ".... Beginning actual individualizedparcellation : numexemplars=3\n"
      ".... \t Input  dimensions=4,3,2,6,1\n"
      ".... \t Parc  dimensions=4,3,2,1,1\n"
      "........................\n"
      "\n"
      "++++ Beginning Indiv Parc (Varlen et al 2019) \n";
  // rfind with position 0 can match only at the start, so this checks a prefix. What the algorithm
  // prints in between is left open.
  EXPECT_EQ(r.printed.out.rfind(opening + lines, 0), 0u) << r.printed.out;
  const std::string done = "individualized Parcellation Done 1 \n";
  ASSERT_GE(r.printed.out.size(), done.size());
  EXPECT_EQ(r.printed.out.substr(r.printed.out.size() - done.size()), done);
  // Without the flag the export prints nothing of its own.
  Result quiet = call(fmri(), group(), "{\"numberofexemplars\": 3}", 0);
  // The dotted lines belong to the export and follow the flag; the "++++" lines belong to the
  // algorithm and appear regardless.
  EXPECT_EQ(quiet.printed.out.find("...."), std::string::npos);
  EXPECT_EQ(quiet.printed.out.rfind("++++ Beginning Indiv Parc", 0), 0u);
}

TEST(ParcellationExport, Refusals) {
  kefHost::Image otherGrid = group();
  // One row fewer than the 3 of the fMRI image, a difference of 1, which is the sum named in the
  // expected message.
  otherGrid.dims[1] = 2;
  struct Case {
    const char* name;
    kefHost::Image group;
    const char* json;
    const char* err;
  } cases[] = {
      {"not a JSON object", group(), "", "Object Expected: 0"},
      {"other grid", otherGrid, "{\"numberofexemplars\": 3}",
       "---- Bad FMRI Input to runIndividualizedParcelllation sum = 1 > 0 \n"},
      {"largest label not K", group(), "{\"numberofexemplars\": 4}",
       "---- Bad Group Parcellation Input to vtkkefIndividualizeParcellation pmax = 4range[1] = 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = call(fmri(), c.group, c.json);
    EXPECT_FALSE(r.present);
    EXPECT_NE(r.printed.err.find(c.err), std::string::npos) << r.printed.err;
  }

  // A matrix where the group image belongs, and no group block at all.
  unsigned char* a = kefHost::imageBlock(fmri());
  unsigned char* m = kefHost::matrixBlock(kefHost::identity4());
  const std::string registry = kefHost::registryListing();
  // Starts as a non-null value that is never dereferenced, so the first check proves that the
  // export returned null and not that out was left alone.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  kefHost::Printed p = kefHost::printedBy([&] { out = individualizedParcellationWASM(a, m, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  // The message names the wanted code first: 20003 for an image, against the 20002 found in the
  // matrix.
  EXPECT_NE(p.err.find("Invalid magic code 20003vs 20002"), std::string::npos) << p.err;
  p = kefHost::printedBy([&] { out = individualizedParcellationWASM(a, nullptr, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  p = kefHost::printedBy([&] { out = individualizedParcellationWASM(m, a, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(p.err.find("Invalid magic code 20003vs 20002"), std::string::npos) << p.err;
  // One comparison covers the three refused calls above, and it must come before the two inputs
  // are freed.
  EXPECT_EQ(kefHost::registryListing(), registry);
  jsdel_array(m);
  jsdel_array(a);
}

// Found by the fuzz target: a group header of no frames and 16515072
// components holds no voxel, yet asked for an output of 793 MB.
TEST(ParcellationFuzzCases, GroupWithoutFramesAndManyComponents) {
  kefHost::Image empty = group();
  empty.dims[3] = 0;
  // The voxel count is 0, but one output frame of shorts would take 24 * 16515072 * 2 = 792723456
  // bytes, so the refusal has to come before the output is allocated.
  empty.dims[4] = 16515072;
  empty.values.clear();
  Result r = call(fmri(), empty, "{\"numberofexemplars\": 3}");
  EXPECT_FALSE(r.present);
  // Full equality, not a search: this must be the only message.
  EXPECT_EQ(r.printed.err, "individualizedParcellationWASM: the group parcellation holds no volume of labels\n");
}

}  // namespace
