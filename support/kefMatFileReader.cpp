// Reading one double or single matrix out of the bytes of a level-5
// MAT-file. The bytes come from the host and are not trusted: every read
// goes through a cursor that takes only bytes that are there, and every
// matrix element is parsed inside the bounds its own tag declares, so a
// corrupt sub-element can never move the reader past its element.
#include <cstring>
#include <iostream>

#include "core/kefPlatform.h"
#include "support/kefEigenUtil.h"

namespace {

// Data type codes found in element tags. The two class codes below are a separate numbering, found
// in the low byte of a matrix's flags word, so the two sets must not be compared with one another.
constexpr int32_t miMATRIX = 14;
constexpr int32_t miCOMPRESSED = 15;
constexpr int32_t miINT32 = 5;
constexpr int mxDOUBLE_CLASS = 6;
constexpr int mxSINGLE_CLASS = 7;

// Rounds a byte count up to the next multiple of 8: 5 gives 12 / 8 * 8 = 8, 8 stays 8, and zero or
// less gives 0.
int64_t paddedTo8(int64_t n) { return n <= 0 ? 0 : (n + 7) / 8 * 8; }

template <class U>
U byteSwapped(U v) {
  unsigned char b[sizeof(U)];
  std::memcpy(b, &v, sizeof(U));
  // Exchanges bytes from both ends towards the middle. One-byte types run the loop zero times and
  // come back unchanged.
  for (size_t i = 0; i < sizeof(U) / 2; i++) std::swap(b[i], b[sizeof(U) - 1 - i]);
  std::memcpy(&v, b, sizeof(U));
  return v;
}

// Values of one element, in that element's byte order.
struct ByteOrder {
  bool swapped = false;
  template <class T>
  T read(const unsigned char* p) const {
    T v;
    // The copy is needed because p may have any alignment, where a cast pointer would not do.
    // There is no bounds check here, so the caller must already know that sizeof(T) bytes exist at
    // p.
    std::memcpy(&v, p, sizeof(T));
    return swapped ? byteSwapped(v) : v;
  }
};

// Takes bytes only when that many remain; a refused take moves nothing.
class ByteCursor {
 public:
  ByteCursor(const unsigned char* start, int64_t count) : p_(start), remaining_(count) {}
  bool take(void* destination, int64_t k) {
    // Comparing k with what remains, before any pointer moves, keeps p_ inside the data and
    // remaining_ from going below zero, even for huge counts.
    if (k < 0 || k > remaining_) return false;
    if (k > 0) std::memcpy(destination, p_, static_cast<size_t>(k));
    p_ += k;
    remaining_ -= k;
    return true;
  }
  // Callers save position() first and then skip: a true result proves that the k bytes at the
  // saved position exist and may be read.
  bool skip(int64_t k) {
    if (k < 0 || k > remaining_) return false;
    p_ += k;
    remaining_ -= k;
    return true;
  }
  const unsigned char* position() const { return p_; }
  int64_t remaining() const { return remaining_; }

 private:
  const unsigned char* p_;
  int64_t remaining_;
};

// Size of a numeric storage type, 0 for any other data type.
int storageSize(int32_t type) {
  // These cases must match those in readValues. A type with a size here but no conversion there
  // would leave the result at zero while still reporting success.
  switch (type) {
    case 1: case 2: return 1;    // int8, uint8
    case 3: case 4: return 2;    // int16, uint16
    case 5: case 6: case 7: return 4;  // int32, uint32, single
    case 9: case 12: case 13: return 8;  // double, int64, uint64
    default: return 0;
  }
}

// Reads n values stored as S and narrows them to float. Integers beyond 24 bits lose precision:
// 16777217 becomes 16777216. The source must hold n * sizeof(S) bytes, which the importer checks
// beforehand.
template <class S>
void convertValues(const unsigned char* source, const ByteOrder& order, int64_t n, float* out) {
  for (int64_t i = 0; i < n; i++) out[i] = static_cast<float>(order.read<S>(source + i * sizeof(S)));
}

// Values are stored column after column, which is Eigen's own order.
void readValues(int32_t type, const unsigned char* source, const ByteOrder& order, int64_t n,
                float* out) {
  switch (type) {
    case 1: convertValues<int8_t>(source, order, n, out); break;
    case 2: convertValues<uint8_t>(source, order, n, out); break;
    case 3: convertValues<int16_t>(source, order, n, out); break;
    case 4: convertValues<uint16_t>(source, order, n, out); break;
    case 5: convertValues<int32_t>(source, order, n, out); break;
    case 6: convertValues<uint32_t>(source, order, n, out); break;
    case 7: convertValues<float>(source, order, n, out); break;
    case 9: convertValues<double>(source, order, n, out); break;
    case 12: convertValues<int64_t>(source, order, n, out); break;
    case 13: convertValues<uint64_t>(source, order, n, out); break;
    default: break;
  }
}

// What the walk over one matrix element learns. It owns no matrix data: realData points into the
// host's bytes and is valid only as long as they are.
struct MatrixElement {
  int arrayClass = 0;
  bool twoDimensional = false;
  int32_t rows = 0;
  int32_t cols = 0;
  std::string name;
  // Serves the log alone; it stays 0 for a name packed into its tag, even when name is not empty.
  int64_t nameLengthShown = 0;
  int32_t realType = 0;
  // Bytes the real-part tag declares, not a number of values; realAvailable may be smaller.
  int64_t realCount = 0;
  const unsigned char* realData = nullptr;  // inside the element's bytes
  int64_t realAvailable = 0;                // bytes of real data that exist
  int64_t bytesRead = 0;                    // c: taken since the tag
};

void say(int debug, int level, const std::string& text) {
  if (debug >= level) std::cout << text << std::endl;
}

// Walks the sub-elements of one matrix element (flags, dimensions, name,
// real-part tag). False when the element is malformed: its structure does
// not fit inside its own byte count.
bool parseMatrixElement(const unsigned char* start, int64_t count, const ByteOrder& order,
                        int debug, MatrixElement& e) {
  ByteCursor in(start, count);
  // The array flags: an 8-byte tag, which is not examined, then the flags word at offset 8, whose
  // low byte is the array class.
  unsigned char flags[16];
  if (!in.take(flags, 16)) return false;
  e.arrayClass = static_cast<int>(order.read<uint32_t>(flags + 8) & 0xFF);

  unsigned char dimsTag[8];
  if (!in.take(dimsTag, 8)) return false;
  const int32_t dimsType = order.read<int32_t>(dimsTag);
  const int64_t dimsBytes = order.read<uint32_t>(dimsTag + 4);
  // At least two int32 dimensions are required, because rows and cols are read without a further
  // check.
  if (dimsType != miINT32 || dimsBytes < 8 || dimsBytes % 4 != 0) return false;
  const unsigned char* dims = in.position();
  // This skip has to succeed before dims is read. Three dimensions take 12 bytes and are padded,
  // so 16 are skipped.
  if (!in.skip(paddedTo8(dimsBytes))) return false;
  e.rows = order.read<int32_t>(dims);
  e.cols = order.read<int32_t>(dims + 4);
  // More dimensions are accepted when they are all 1: 3x4x1 still counts as a matrix, 3x4x2 does
  // not. Such an array is not malformed, so the walk goes on and the importer turns it down later.
  e.twoDimensional = e.rows >= 0 && e.cols >= 0;
  for (int64_t k = 8; k < dimsBytes; k += 4)
    if (order.read<int32_t>(dims + k) != 1) e.twoDimensional = false;

  // Four bytes are taken first because the name's tag has two forms. A nonzero upper half is a
  // byte count with the text in the next four bytes: 0x00030001 means 3 bytes of type 1. Otherwise
  // the next four bytes hold the length and the text follows.
  unsigned char word[4];
  if (!in.take(word, 4)) return false;
  const uint32_t nameWord = order.read<uint32_t>(word);
  if (debug >= 2)
    std::cout << "***************** Is Small Element " << static_cast<int32_t>(nameWord) / 65536
              << std::endl;
  char nameBytes[8] = {0};
  if ((nameWord >> 16) != 0) {
    const int64_t b = nameWord >> 16;
    if (debug >= 2) std::cout << "Small Element nb=" << b << " test= " << 0 << std::endl;
    // All four packed bytes are taken even when the name is shorter, so that the cursor lands on
    // the real-part tag.
    if (b > 4 || !in.take(nameBytes, 4)) return false;
    e.name.assign(nameBytes, strnlen(nameBytes, static_cast<size_t>(b)));
    e.nameLengthShown = 0;
  } else {
    if (!in.take(word, 4)) return false;
    const int64_t n = order.read<uint32_t>(word);
    const char* text = reinterpret_cast<const char*>(in.position());
    // Proves that the n name bytes exist before strnlen looks at them. The name ends at its first
    // NUL or after n bytes, whichever comes first.
    if (!in.skip(n)) return false;
    e.name.assign(text, strnlen(text, static_cast<size_t>(n)));
    e.nameLengthShown = n;
    // The name is padded to a multiple of 8: a length of 5 skips 3 more bytes, a length of 8 none.
    const int64_t padding = n % 8 == 0 ? 0 : 8 - n % 8;
    if (debug >= 2) std::cout << "Remainder " << padding << std::endl;
    if (!in.skip(padding)) return false;
  }

  unsigned char realTag[8];
  if (!in.take(realTag, 8)) return false;
  const uint32_t realWord = order.read<uint32_t>(realTag);
  if ((realWord >> 16) != 0) {
    // Small data element: up to four bytes of values packed into the tag.
    e.realType = static_cast<int32_t>(realWord & 0xFFFF);
    e.realCount = realWord >> 16;
    // Points back into the element's own bytes rather than into realTag, which is gone once this
    // function returns.
    e.realData = in.position() - 4;
    e.realAvailable = std::min<int64_t>(e.realCount, 4);
  } else {
    e.realType = static_cast<int32_t>(realWord);
    e.realCount = order.read<uint32_t>(realTag + 4);
    e.realData = in.position();
    // Data that is cut short is not treated as malformed here; the smaller count is recorded and
    // the importer compares it with what the dimensions need.
    e.realAvailable = std::min<int64_t>(e.realCount, in.remaining());
  }
  if (debug >= 2) std::cout << "Final Flags = " << e.realType << "," << e.realCount << std::endl;
  e.bytesRead = count - in.remaining();
  return true;
}

}  // namespace

// Returns the first real matrix in the data with the wanted name, or the first usable one when
// name is empty, and sets ok to 1. Elements that are malformed, of another name or not convertible
// are passed over. On failure ok stays 0 and the result is a 1x1 zero matrix, so callers must look
// at ok.
Eigen::MatrixXf kefEigenUtil::importFromMatlabV6(const unsigned char* bytes, int64_t num_bytes,
                                                 const std::string& name, int debug, int& ok) {
  ok = 0;
  Eigen::MatrixXf result = Eigen::MatrixXf::Zero(1, 1);
  if (bytes == nullptr) num_bytes = 0;
  ByteCursor in(bytes, num_bytes < 0 ? 0 : num_bytes);
  if (debug >= 2)
    std::cout << "pointer=" << kefPlatform::printableAddress(bytes) << " numbytes=" << num_bytes
              << "\t " << in.remaining() << std::endl;
  // With 128 bytes present, the three header reads below (116 + 8 + 4) cannot fail, which is why
  // their results are not tested.
  if (in.remaining() < 128) {
    std::cerr << "MAT-file of " << num_bytes << " bytes is shorter than its 128-byte header"
              << std::endl;
    return result;
  }

  // One byte more than is read, so the description ends in a NUL when printed.
  char text[117] = {0};
  in.take(text, 116);
  if (debug >= 1) std::cout << "Description = " << text << std::endl;
  unsigned char offset[8];
  in.take(offset, 8);
  for (int i = 0; i < 8; i++) {
    if (offset[i] != 0x00 && offset[i] != 0x20) {
      std::cerr << "We have a problem with ia=" << i << std::endl;
      return result;
    }
  }
  unsigned char versionAndEndian[4];
  // Taken to bring the cursor to the first element. Byte order is worked out from each element's
  // tag instead.
  in.take(versionAndEndian, 4);
  say(debug, 2, "All Offset bytes are either zero or space OK!");

  int64_t totalRead = 128;
  while (true) {
    unsigned char tag[8];
    // Fewer than 8 bytes left is the ordinary end of the search, reached when nothing suitable was
    // found.
    const bool gotTag = in.take(tag, 8);
    totalRead += 8;
    if (debug >= 2) {
      std::cout << "n = " << (gotTag ? 8 : 0) << " totalread= " << totalRead << std::endl;
      std::cout << std::string(53, '-') << std::endl;
    }
    if (!gotTag) return result;

    ByteOrder order;
    int32_t type = order.read<int32_t>(tag);
    // Byte order is inferred from the type code, which is small when read correctly. A 14 in the
    // other order reads as 0x0E000000, far above 1024, so the tag is read again with swapping on.
    order.swapped = type > 1024;
    type = order.read<int32_t>(tag);
    // Read as unsigned and widened, so a large count cannot turn negative.
    const int64_t count = order.read<uint32_t>(tag + 4);
    if (debug >= 2) {
      std::cout << std::endl;
      std::cout << "dtype = " << type << " , numbytes = " << count << std::endl;
    }

    if (type != miMATRIX) {
      if (debug >= 2) {
        std::cout << "Not a matrix skipping ahead " << count << " bytes" << std::endl;
        std::cout << "Seaking ahead  " << count << " bytes" << std::endl;
      }
      // Compressed elements are written without padding.
      const int64_t skip = type == miCOMPRESSED ? count : paddedTo8(count);
      if (!in.skip(skip)) {
        std::cerr << "MAT-file data element of " << skip << " bytes passes the end of the data ("
                  << in.remaining() << " bytes left)" << std::endl;
        return result;
      }
      totalRead += skip;
      if (debug >= 2) std::cout << "Total read = " << totalRead << std::endl;
      continue;
    }

    if (debug >= 1) std::cout << std::endl << "Beginning to read matrix: " << std::endl;
    const unsigned char* elementStart = in.position();
    // The cursor passes the whole element before its content is parsed. Each continue below
    // therefore resumes at the next tag, whatever the parse made of this element.
    if (!in.skip(count)) {
      std::cerr << "MAT-file matrix element of " << count << " bytes passes the end of the data ("
                << in.remaining() << " bytes left)" << std::endl;
      return result;
    }
    totalRead += count;

    MatrixElement e;
    if (!parseMatrixElement(elementStart, count, order, debug, e)) {
      say(debug, 1, "Skipping a malformed matrix element");
      continue;
    }
    if (debug >= 1) {
      std::cout << "Dimensions =" << e.rows << "x" << e.cols << ", class = " << e.arrayClass
                << ", length = " << e.nameLengthShown << std::endl;
      std::cout << "Name = " << e.name << ", (bytes read= " << e.bytesRead << ")" << std::endl;
    }
    const int64_t toRead = count - e.bytesRead;
    if (debug >= 2) std::cout << "To read (1) = " << toRead << std::endl;

    if (!name.empty() && name != e.name) {
      say(debug, 2, "Not the matrix we are looking for");
      continue;
    }

    // The size follows the storage type, not the array class: a double matrix may be stored in a
    // smaller integer type, so 100x100 values kept as uint8 need 10000 bytes, not 80000.
    const int esize = storageSize(e.realType);
    if ((e.arrayClass == mxDOUBLE_CLASS || e.arrayClass == mxSINGLE_CLASS) && e.twoDimensional &&
        esize > 0) {
      const int64_t n = static_cast<int64_t>(e.rows) * e.cols;
      // The product of two int32 dimensions fits in 64 bits, but multiplying by the value size may
      // not. Such a case is clamped to a size that no element can supply.
      const int64_t needed = n > INT64_MAX / esize ? INT64_MAX : n * esize;
      if (debug >= 1) std::cout << "Numbytes needed = " << needed << std::endl;
      if (debug >= 2)
        std::cout << "Beginning to read matrix " << needed << " < " << toRead << std::endl;
      // Tested before the allocation, so corrupt dimensions cannot request memory the data does
      // not back. A matrix with zero rows or columns needs 0 bytes and succeeds as an empty
      // result.
      if (needed <= e.realAvailable && needed <= e.realCount) {
        result = Eigen::MatrixXf::Zero(e.rows, e.cols);
        readValues(e.realType, e.realData, order, n, result.data());
        ok = 1;
        return result;
      }
      std::cerr << "\t\t\t can't read data not enough bytes" << std::endl;
    }
    std::cout << "Final To read (2) = " << toRead << std::endl;
  }
}
