// Fuzz drivers of the two matrix readers: the MAT-file reader (bytes) and
// the matrix text parser (text). One selector byte each, then the input.
#ifndef KEF_FUZZ_MATRIX_FORMATS_DRIVER_H
#define KEF_FUZZ_MATRIX_FORMATS_DRIVER_H

#include <cstring>
#include <new>
#include <string>

#include "fuzz/kefFuzzJSONDriver.h"
#include "support/kefEigenUtil.h"
#include "support/kefLegacyFileSupport.h"

namespace kefFuzz {

// Selector: bits 0-1 the debug level (3 reads as 2), bit 2 asks for the
// matrix named "A" instead of the first one.
inline Outcome matFile(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 1) return out;
  const int debug = (bytes[0] & 3) == 3 ? 2 : bytes[0] & 3;
  const std::string name = (bytes[0] & 4) ? "A" : "";
  const Balance before;
  try {
    HostBlock host(bytes + 1, size - 1);
    const int64_t n = static_cast<int64_t>(size - 1);
    int ok = 5;
    const Eigen::MatrixXf m = kefEigenUtil::importFromMatlabV6(host.get(), n, name, debug, ok);
    if (ok != 0 && ok != 1) out.fail("ok is neither 0 nor 1");
    // Every value takes at least four bytes of the file.
    if (ok == 1 && static_cast<int64_t>(m.rows()) * m.cols() > n / 4)
      out.fail("matrix larger than the file can hold");
    if (ok == 0 && (m.rows() != 1 || m.cols() != 1 || m(0, 0) != 0.0f))
      out.fail("failed read did not give the 1 x 1 zero matrix");
    // The read position is process-wide state: a second read must not
    // depend on the first.
    int ok2 = 5;
    const Eigen::MatrixXf m2 = kefEigenUtil::importFromMatlabV6(host.get(), n, name, 0, ok2);
    if (ok2 != ok || m2.rows() != m.rows() || m2.cols() != m.cols() ||
        (m.size() > 0 && std::memcmp(m.data(), m2.data(), sizeof(float) * m.size()) != 0))
      out.fail("second read of the same bytes differs");
  } catch (const std::bad_alloc&) {
  } catch (...) {
    out.fail("unexpected exception");
  }
  before.check(out, "MAT-file reader");
  return out;
}

// Selector: bit 0 the debug flag, bits 1-2 the legacy flag of the writer.
inline Outcome matrixText(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 1) return out;
  const int debug = bytes[0] & 1;
  const int legacy = (bytes[0] >> 1) & 3;
  const Balance before;
  try {
    std::unique_ptr<char[]> text = cString(bytes + 1, size - 1);
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(2, 3, 7.0f);
    // A matrix of millions of empty rows is legitimate but its text is
    // gigabytes of line ends: the write-back is checked for smaller ones.
    if (kefLegacyFileSupport::parseMatrixTextFile(text.get(), m, debug) && m.rows() <= 65536) {
      const std::string written = kefLegacyFileSupport::writeMatrixTextFile(m, "fuzz", legacy, debug);
      Eigen::MatrixXf back;
      if (!kefLegacyFileSupport::parseMatrixTextFile(written.c_str(), back, 0))
        out.fail("written matrix text does not read back");
      else if (back.rows() != m.rows() || back.cols() != m.cols() ||
               kefLegacyFileSupport::writeMatrixTextFile(back, "fuzz", legacy, 0) != written)
        out.fail("written matrix text reads back as another matrix");
    }
  } catch (const std::bad_alloc&) {
  } catch (...) {
    out.fail("unexpected exception");
  }
  before.check(out, "matrix text");
  return out;
}

}  // namespace kefFuzz

#endif
