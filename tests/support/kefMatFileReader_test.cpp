// The MAT-file reader on files written by scipy (and GNU Octave when it is
// installed), checked against scipy.io.loadmat; then truncated and
// corrupted copies of them, which must fail without reading a byte too far.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "common/kefTestUtil.h"
#include "support/kefEigenUtil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One expected matrix, parsed from a line that show() prints in python. Element (i, j) is values[j
// * rows + i]; in a 2x3 matrix (0, 1) is values[2].
struct Reference {
  int rows = 0;
  int cols = 0;
  std::vector<double> values;  // column after column, as stored
};

struct Read {
  Eigen::MatrixXf matrix;
  // Starts at neither 0 nor 1, so a call that left it unset would fail the checks for failure as
  // well as those for success.
  int ok = -1;
  std::string out;
  std::string err;
};

// Reads from an exactly sized heap copy, so the sanitizer sees any overrun.
Read readMat(const Bytes& bytes, size_t length, const std::string& name, int debug = 0) {
  // One byte is allocated for an empty input but not handed over: the reader then gets a null
  // pointer with length 0.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[length > 0 ? length : 1]);
  if (length > 0) std::memcpy(copy.get(), bytes.data(), length);
  Read r;
  auto o = kefTest::capture([&] {
    r.matrix = kefEigenUtil::importFromMatlabV6(length > 0 ? copy.get() : nullptr,
                                                static_cast<int64_t>(length), name, debug, r.ok);
  });
  r.out = o.out;
  r.err = o.err;
  return r;
}
Read readMat(const Bytes& bytes, const std::string& name, int debug = 0) {
  return readMat(bytes, bytes.size(), name, debug);
}

size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Compares exactly, without a tolerance: python prints each double with repr, which reads back to
// the same double, and rounding that to float must give what the reader stored. The shape is
// asserted first because the loops index by the reference's sizes. A failed ASSERT leaves this
// helper but not the calling test.
void expectMatches(const Read& r, const Reference& ref) {
  ASSERT_EQ(r.ok, 1) << r.out << r.err;
  ASSERT_EQ(r.matrix.rows(), ref.rows);
  ASSERT_EQ(r.matrix.cols(), ref.cols);
  for (int j = 0; j < ref.cols; j++)
    for (int i = 0; i < ref.rows; i++)
      EXPECT_EQ(r.matrix(i, j), static_cast<float>(ref.values[j * ref.rows + i]))
          << "at " << i << "," << j;
}

// A failed read gives ok 0 and a single zero, not an empty matrix. That keeps it distinct from a
// stored 3x0 matrix, which succeeds.
void expectFailed(const Read& r) {
  EXPECT_EQ(r.ok, 0);
  ASSERT_EQ(r.matrix.rows(), 1);
  ASSERT_EQ(r.matrix.cols(), 1);
  EXPECT_EQ(r.matrix(0, 0), 0.0f);
}

// Shared python prelude: writing with scipy, a big-endian copy, and the
// reference values printed as "file name rows cols values...".
const char* kPrelude = R"PY(
import numpy as np, scipy.io as sio, struct, sys
out = sys.argv[1] if len(sys.argv) > 1 else '.'
def save(path, d, compress=False):
    sio.savemat(path, d, format='5', do_compression=compress)
def raw(path):
    return open(path, 'rb').read()
SIZES = {1:1, 2:1, 3:2, 4:2, 5:4, 6:4, 7:4, 9:8, 12:8, 13:8, 16:1, 17:2, 18:4}
def units(b, size):
    return b if size <= 1 else b''.join(b[i:i+size][::-1] for i in range(0, len(b), size))
def swap(buf):
    res = b''; i = 0
    while i < len(buf):
        w0, w1 = struct.unpack('<II', buf[i:i+8])
        if w0 >> 16:
            res += struct.pack('>I', w0) + units(buf[i+4:i+8], SIZES[w0 & 0xffff]); i += 8
        else:
            n = (w1 + 7) // 8 * 8
            data = buf[i+8:i+8+n]
            res += struct.pack('>II', w0, w1) + (swap(data) if w0 == 14 else units(data, SIZES[w0]))
            i += 8 + n
    return res
def big_endian(data):
    return data[:124] + data[124:126][::-1] + data[126:128][::-1] + swap(data[128:])
def show(tag, path, names):
    m = sio.loadmat(path)
    for n in names:
        a = np.asarray(m[n], dtype=np.float64)
        a = a.reshape(a.shape[0], -1, order='F')
        print(tag, n, a.shape[0], a.shape[1], *[repr(float(v)) for v in a.ravel(order='F')])
)PY";

// The order and lengths of the entries matter to the tests. Names of 1 and 4 characters fit inside
// a small element's tag, while 5, 8 and 20 characters need a separate tag and 3, 0 and 4 bytes of
// padding. S comes last in names.mat so that a truncated copy cannot hold it. compressed.mat is
// one header followed by the elements of z.mat and then of u.mat. N3 has no show() line because
// the reader is expected to refuse it.
const char* kFixtures = R"PY(
rng = np.random.default_rng(5)
A = np.array([[0.1, -2.5, 3.25], [1e-3, 7.0, 1e30]])
save(out + '/one.mat', {'A': A})
names = {'a': rng.normal(size=(1, 1)), 'abcd': rng.normal(size=(2, 2)),
         'abcde': rng.normal(size=(3, 1)), 'abcdefgh': rng.normal(size=(1, 4)),
         'name_of_twenty_chars': rng.normal(size=(2, 5)),
         'S': rng.normal(size=(3, 2)).astype(np.float32)}
save(out + '/names.mat', names)
save(out + '/shapes.mat', {'M3': np.arange(6.).reshape(2, 3, 1), 'N3': np.arange(6.).reshape(2, 1, 3),
                           'E': np.zeros((3, 0)), 'last': np.ones((2, 2))})
save(out + '/chars.mat', {'txt': 'hello', 'M': A})
# A compressed element whose length is not a multiple of 8, then a plain one.
for k in range(3, 60):
    save(out + '/z.mat', {'Z': np.arange(float(k))}, compress=True)
    if (len(raw(out + '/z.mat')) - 128) % 8: break
save(out + '/u.mat', {'A2': A.T})
open(out + '/compressed.mat', 'wb').write(raw(out + '/u.mat')[:128] + raw(out + '/z.mat')[128:] + raw(out + '/u.mat')[128:])
open(out + '/compressedonly.mat', 'wb').write(raw(out + '/z.mat'))
open(out + '/big.mat', 'wb').write(big_endian(raw(out + '/names.mat')))
show('one', out + '/one.mat', ['A'])
show('names', out + '/names.mat', list(names))
show('big', out + '/big.mat', list(names))
show('shapes', out + '/shapes.mat', ['M3', 'E', 'last'])
show('chars', out + '/chars.mat', ['M'])
show('compressed', out + '/compressed.mat', ['Z', 'A2'])
)PY";

// Writes the files once for the suite and keeps the directory and the references in statics, since
// gtest makes a new object for each test. The tests patch copies in memory and leave the files as
// they are.
class MatFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ empty, which later tells TearDownTestSuite that there is nothing to delete.
    if (!kefTest::pythonAvailable()) return;
    dir_ = kefTest::tempPath("matfiles");
    std::system(("mkdir -p " + dir_).c_str());
    // The assignment to out has to come between the two parts: the prelude sets out itself, and
    // the fixtures use it as soon as they run.
    const std::string script = std::string(kPrelude) + "out = '" + dir_ + "'\n" + kFixtures;
    std::istringstream lines(kefTest::runPython(script));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string file, name;
      Reference ref;
      in >> file >> name >> ref.rows >> ref.cols;
      double v;
      while (in >> v) ref.values.push_back(v);
      // The file is part of the key because names.mat and big.mat hold the same names, as in
      // names/a and big/a.
      refs_[file + "/" + name] = ref;
    }
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  void SetUp() override { QV_REQUIRE_PYTHON(); }

  static Bytes file(const std::string& name) { return kefTest::readFile(dir_ + "/" + name + ".mat"); }
  // A key that python did not print throws here instead of passing as an empty 0x0 reference.
  static const Reference& ref(const std::string& file, const std::string& name) {
    return refs_.at(file + "/" + name);
  }

  static std::string dir_;
  static std::map<std::string, Reference> refs_;
};
std::string MatFile::dir_;
std::map<std::string, Reference> MatFile::refs_;

}  // namespace

TEST_F(MatFile, OneDoubleMatrixByAnyName) {
  const Bytes bytes = file("one");
  const Read r = readMat(bytes, "");
  expectMatches(r, ref("one", "A"));
  // Filling row by row instead would put the fourth stored value, 7, here.
  EXPECT_EQ(r.matrix(1, 0), 1e-3f);  // the second value stored: column after column
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expectMatches(readMat(bytes, "A"), ref("one", "A"));
}

TEST_F(MatFile, LookupByNamesOfEveryLength) {
  const Bytes bytes = file("names");
  for (const char* name : {"a", "abcd", "abcde", "abcdefgh", "name_of_twenty_chars", "S"}) {
    SCOPED_TRACE(name);
    const Read r = readMat(bytes, name);
    expectMatches(r, ref("names", name));
    EXPECT_EQ(r.out, "");  // the elements before it are skipped silently
  }
  // A prefix or an extension of a stored name is another name.
  for (const char* name : {"abc", "abcdefg", "abcdefghi", "name_of_twenty_char", "x"}) {
    SCOPED_TRACE(name);
    const Read r = readMat(bytes, name);
    // A name that is not found is a failure without a message, so both streams stay empty.
    expectFailed(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// The reference comes from loadmat on the swapped file, so python's swap is checked too; the
// comparison with the little-endian reading then shows that both orders give identical floats. The
// doubles are swapped in units of 8 bytes and S in units of 4.
TEST_F(MatFile, BigEndianCopyReadsTheSame) {
  const Bytes little = file("names");
  const Bytes big = file("big");
  for (const char* name : {"a", "abcd", "abcde", "abcdefgh", "name_of_twenty_chars", "S"}) {
    SCOPED_TRACE(name);
    const Read r = readMat(big, name);
    expectMatches(r, ref("big", name));
    EXPECT_EQ(r.matrix, readMat(little, name).matrix);
  }
}

TEST_F(MatFile, ShapesOtherThanTwoDimensions) {
  const Bytes bytes = file("shapes");
  expectMatches(readMat(bytes, "M3"), ref("shapes", "M3"));  // trailing 1 is two-dimensional
  const Read empty = readMat(bytes, "E");
  EXPECT_EQ(empty.ok, 1);
  EXPECT_EQ(empty.matrix.rows(), 3);
  EXPECT_EQ(empty.matrix.cols(), 0);
  const Read n3 = readMat(bytes, "N3");  // 2x1x3: skipped, not misread
  expectFailed(n3);
  EXPECT_NE(n3.out.find("Final To read (2) = "), std::string::npos);
  // Stored after N3, so finding it shows that the skipped element was stepped over by its full
  // length.
  expectMatches(readMat(bytes, "last"), ref("shapes", "last"));
}

// The text is stored before M. With no name given the walk goes on to M; asked for by name, the
// text gives a failure rather than the next matrix.
TEST_F(MatFile, CharArrayIsPassedOver) {
  const Bytes bytes = file("chars");
  const Read first = readMat(bytes, "");
  expectMatches(first, ref("chars", "M"));
  EXPECT_NE(first.out.find("Final To read (2) = "), std::string::npos);
  const Read named = readMat(bytes, "txt");
  expectFailed(named);
  EXPECT_NE(named.out.find("Final To read (2) = "), std::string::npos);
}

// The compressed element comes first and is not padded to a multiple of 8, so the reader must step
// by the exact byte count; rounding up would miss the start of A2. Its name lies inside the
// compressed bytes, so asking for Z finds nothing.
TEST_F(MatFile, CompressedElementIsSkipped) {
  const Read r = readMat(file("compressed"), "");
  expectMatches(r, ref("compressed", "A2"));
  const Read named = readMat(file("compressed"), "Z");
  expectFailed(named);
  expectFailed(readMat(file("compressedonly"), ""));
}

TEST_F(MatFile, DebugLevelsDescribeTheWalk) {
  const Bytes bytes = file("one");
  const Read quiet = readMat(bytes, "", 0);
  const Read one = readMat(bytes, "", 1);
  const Read two = readMat(bytes, "", 2);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(one.out.find("Description = MATLAB 5.0 MAT-file"), 0u);
  EXPECT_NE(one.out.find("Dimensions =2x3, class = 6, length = 0\n"), std::string::npos);
  EXPECT_NE(one.out.find("Name = A, (bytes read= 48)\n"), std::string::npos);
  EXPECT_NE(one.out.find("Numbytes needed = 48\n"), std::string::npos);
  EXPECT_EQ(two.out.find("pointer="), 0u);
  EXPECT_NE(two.out.find("All Offset bytes are either zero or space OK!\n"), std::string::npos);
  // The 96 bytes are 16 of flags, 16 of dimensions, 8 of name, an 8-byte data tag and 6 * 8 = 48
  // of doubles.
  EXPECT_NE(two.out.find("dtype = 14 , numbytes = 96\n"), std::string::npos);
  EXPECT_NE(two.out.find(std::string(53, '-')), std::string::npos);
  EXPECT_EQ(one.matrix, quiet.matrix);
  EXPECT_EQ(two.matrix, quiet.matrix);
}

TEST_F(MatFile, BadOffsetByte) {
  Bytes bytes = file("one");
  // Bytes 116 to 123 of the header may hold zeros or spaces; 0x41 is neither. The message counts
  // from 116, hence ia=3.
  bytes[116 + 3] = 0x41;
  const Read r = readMat(bytes, "");
  expectFailed(r);
  EXPECT_EQ(r.err, "We have a problem with ia=3\n");
}

TEST_F(MatFile, ElementDeclaringTooFewDataBytes) {
  // Claim 2x4 where 2x3 values are stored.
  Bytes patched = file("one");
  // The dimensions of the first element sit at 160 (rows) and 164 (columns).
  ASSERT_EQ(kefBlock::readInt(patched.data(), 164), 3);
  // 2 * 4 doubles need 64 bytes, while the element still has the 48 of the 2x3 matrix, the number
  // reported below.
  kefBlock::writeInt(patched.data(), 164, 4);
  const Read r = readMat(patched, "");
  expectFailed(r);
  EXPECT_EQ(r.err, "\t\t\t can't read data not enough bytes\n");
  EXPECT_NE(r.out.find("Final To read (2) = 48\n"), std::string::npos);
}

TEST_F(MatFile, CorruptFieldsAreRefused) {
  const Bytes plain = file("one");
  // Each entry overwrites one 32-bit word of one.mat. The element's byte count is at 132, the
  // dimension tag at 152, the two sizes at 160 and 164, and the name's tag at 168. A small tag
  // holds the byte count in the upper 16 bits and the type in the lower 16. For the huge column
  // count, 2 * 0x7fffffff is 4294967294, which would wrap to -2 in 32 bits.
  struct Patch {
    const char* what;
    int offset;
    int32_t value;
  } patches[] = {
      {"negative rows", 160, -2},
      {"huge columns", 164, 0x7fffffff},
      {"small name longer than 4 bytes", 168, (9 << 16) | 1},
      {"normal name longer than the element", 168, 1},  // then the next word is 'A' = 65 bytes
      {"dimension tag of another type", 152, 9},
      {"element shorter than its flags", 132, 8},
      {"element longer than the file", 132, 100000},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    Bytes b = plain;
    kefBlock::writeInt(b.data(), p.offset, p.value);
    const Read r = readMat(b, "");
    expectFailed(r);
    EXPECT_LE(lineCount(r.err), 1u);
  }
}

TEST_F(MatFile, EveryTruncationFails) {
  // The requested matrix is the last element, so no strict prefix holds it.
  const Bytes bytes = file("names");
  const Bytes big = file("big");
  for (const Bytes* b : {&bytes, &big}) {
    // Starting at 0 covers the null pointer as well as cuts inside the header, the tags and the
    // data.
    for (size_t length = 0; length < b->size(); length++) {
      const Read r = readMat(*b, length, "S");
      ASSERT_EQ(r.ok, 0) << "length " << length;
      EXPECT_EQ(r.matrix.size(), 1);
      EXPECT_LE(lineCount(r.err), 1u) << "length " << length;
    }
    // The uncut copy must succeed, otherwise the failures above would prove nothing. The
    // big-endian one holds the same numbers, so one reference serves both.
    expectMatches(readMat(*b, "S"), ref("names", "S"));
  }
  // Truncating the compressed mix anywhere must not read past the end either.
  const Bytes mixed = file("compressed");
  for (size_t length = 0; length < mixed.size(); length++)
    EXPECT_EQ(readMat(mixed, length, "A2").ok, 0) << "length " << length;
}

TEST_F(MatFile, EveryByteCorruptedStaysInBounds) {
  const Bytes plain = file("names");
  for (size_t k = 0; k < plain.size(); k++) {
    // Depending on the byte they hit, these values turn counts and types into zero, wrong,
    // negative or huge ones.
    for (unsigned char v : {0x00, 0x07, 0x80, 0xFF}) {
      Bytes b = plain;
      b[k] = v;
      const Read r = readMat(b, "");
      // A changed byte inside the numbers can still read well, so either result is accepted. The
      // real check is the exactly sized copy in readMat, where a sanitizer build reports an
      // overrun.
      ASSERT_TRUE(r.ok == 0 || r.ok == 1);
      if (r.ok == 0) EXPECT_EQ(r.matrix.size(), 1);
    }
  }
}

TEST(MatFileBasics, TooShortOrNull) {
  // The reader is called directly, since readMat takes a size_t and could not pass -5. The buffer
  // does hold 128 bytes, so the refusal has to come from the length: 127 is one short of the
  // header.
  for (int64_t length : {int64_t(0), int64_t(-5), int64_t(127)}) {
    Bytes zeros(128, 0);
    int ok = -1;
    Eigen::MatrixXf m;
    auto o = kefTest::capture(
        [&] { m = kefEigenUtil::importFromMatlabV6(zeros.data(), length, "", 0, ok); });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(m, Eigen::MatrixXf::Zero(1, 1));
    EXPECT_EQ(lineCount(o.err), 1u);
  }
  int ok = -1;
  kefTest::capture([&] { kefEigenUtil::importFromMatlabV6(nullptr, 1000, "", 0, ok); });
  EXPECT_EQ(ok, 0);
  // A header alone: no element, no message.
  Bytes header(128, 0x20);
  Eigen::MatrixXf m;
  // Spaces satisfy the check of bytes 116 to 123, so the header passes and the walk ends at once
  // with nothing found.
  auto o = kefTest::capture([&] { m = kefEigenUtil::importFromMatlabV6(header.data(), 128, "", 0, ok); });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(o.err, "");
}

TEST(MatFileOctave, OctaveV6FileAgreesWithLoadmat) {
  QV_REQUIRE_PYTHON();
  if (std::system("command -v octave-cli >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU Octave not installed";
  const std::string path = kefTest::tempPath("octave.mat");
  // txt is saved first so that a search without a name has something to skip. Thirds have no exact
  // binary form, so v also covers rounding from double to float.
  const std::string command =
      "octave-cli --no-gui --norc --quiet --eval \""
      "D = [0.1 -2 3.5; 4e-7 5 -6e20]; single_matrix = single([1.5 -2.25; 1e-3 7]);"
      " txt = 'skip me'; v = (1:5)' / 3;"
      " save('-v6', '" + path + "', 'txt', 'D', 'single_matrix', 'v')\" >/dev/null 2>&1";
  std::system(command.c_str());
  const Bytes bytes = kefTest::readFile(path);
  ASSERT_GT(bytes.size(), 128u) << "octave wrote no file";
  const std::string ref = kefTest::runPython(std::string(kPrelude) + "show('octave', '" + path +
                                             "', ['D', 'single_matrix', 'v'])\n");
  std::istringstream lines(ref);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag, name;
    Reference r;
    in >> tag >> name >> r.rows >> r.cols;
    double v;
    while (in >> v) r.values.push_back(v);
    SCOPED_TRACE(name);
    expectMatches(readMat(bytes, name), r);
    seen++;
  }
  // Guards against python printing nothing, in which case the loop would have compared nothing.
  EXPECT_EQ(seen, 3);
  const Read first = readMat(bytes, "");  // the char array comes first
  EXPECT_EQ(first.ok, 1);
  EXPECT_EQ(first.matrix.rows(), 2);
  std::remove(path.c_str());
}
