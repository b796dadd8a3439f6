// numpy as the reference of whole images, bit for bit: each job writes an
// input image's voxels as raw bytes of its numpy dtype, numpy evaluates an
// expression of `a` (shaped C, T, Z, Y, X), and the result comes back as raw
// bytes of the dtype the job names, with its shape. All jobs of a test run
// in one Python process.
#ifndef KEF_NUMPY_JOBS_H
#define KEF_NUMPY_JOBS_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefDataTypes.h"
#include "core/kefSimpleImage.h"

namespace kefNumpyJobs {

inline const char* dtypeOf(int code) {
  switch (code) {
    case kefDataTypes::DOUBLE: return "float64";
    case kefDataTypes::FLOAT: return "float32";
    case kefDataTypes::INT: return "int32";
    case kefDataTypes::UINT: return "uint32";
    case kefDataTypes::SHORT: return "int16";
    case kefDataTypes::USHORT: return "uint16";
    case kefDataTypes::SCHAR: return "int8";
    default: return "uint8";
  }
}

struct Result {
  std::array<int, 5> dims{};  // x, y, z, t, c
  std::vector<unsigned char> bytes;
};

class Batch {
 public:
  // Python run before the jobs (helper functions the expressions call).
  explicit Batch(std::string prelude = "") : prelude_(std::move(prelude)) {}
  ~Batch() {
    for (const std::string& p : paths_) std::remove(p.c_str());
  }

  // Queues `expression` on the image's voxels; the result is converted to
  // numpy dtype `outCode` with astype. Returns the job's index.
  template <class T>
  size_t add(const kefSimpleImage<T>& image, const std::string& expression, int outCode) {
    const int* d = image.getDimensions();
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(image.getData());
    const std::string in = kefTest::tempPath("numpy_in.raw");
    kefTest::writeFile(in, std::vector<unsigned char>(raw, raw + image.getLength() * sizeof(T)));
    const std::string out = kefTest::tempPath("numpy_out.raw");
    paths_.push_back(in);
    paths_.push_back(out);
    std::ostringstream job;
    job << "('" << dtypeOf(kefDataTypes::codeOf<T>()) << "', r'" << in << "', (" << d[4] << "," << d[3] << ","
        << d[2] << "," << d[1] << "," << d[0] << "), " << quoted(expression) << ", '" << dtypeOf(outCode)
        << "', r'" << out << "'),\n";
    jobs_ += job.str();
    outputs_.push_back(out);
    return outputs_.size() - 1;
  }

  // Runs every queued job; one result per job, in order.
  std::vector<Result> run() {
    const std::string script = "import numpy as np\n" + prelude_ + "\njobs = [\n" + jobs_ +
                               "]\n"
                               "for it, ip, shape, expr, ot, op in jobs:\n"
                               "    a = np.fromfile(ip, dtype=it).reshape(shape)\n"
                               "    r = np.asarray(eval(expr))\n"
                               "    np.ascontiguousarray(r.astype(ot)).tofile(op)\n"
                               "    s = (1,) * (5 - r.ndim) + r.shape\n"
                               "    print(*s[::-1])\n";
    std::istringstream lines(kefTest::runPython(script));
    std::vector<Result> results(outputs_.size());
    for (size_t k = 0; k < results.size(); k++) {
      for (int& v : results[k].dims) lines >> v;
      results[k].bytes = kefTest::readFile(outputs_[k]);
    }
    return results;
  }

 private:
  static std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') q += '\\';
      q += c;
    }
    return q + "'";
  }

  std::string prelude_;
  std::string jobs_;
  std::vector<std::string> outputs_;
  std::vector<std::string> paths_;
};

// The image's dimensions and voxel bytes equal numpy's result.
template <class T>
::testing::AssertionResult sameImage(const kefSimpleImage<T>& image, const Result& expected) {
  const int* d = image.getDimensions();
  for (int i = 0; i < 5; i++)
    if (d[i] != expected.dims[i])
      return ::testing::AssertionFailure() << "dimension " << i << " is " << d[i] << ", numpy "
                                           << expected.dims[i];
  const size_t bytes = static_cast<size_t>(image.getLength()) * sizeof(T);
  if (bytes != expected.bytes.size())
    return ::testing::AssertionFailure() << bytes << " voxel bytes, numpy " << expected.bytes.size();
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(image.getData());
  for (size_t i = 0; i < bytes; i++)
    if (raw[i] != expected.bytes[i]) {
      T mine, theirs;
      const size_t first = i - i % sizeof(T);
      std::memcpy(&mine, raw + first, sizeof(T));
      std::memcpy(&theirs, expected.bytes.data() + first, sizeof(T));
      return ::testing::AssertionFailure() << "voxel " << first / sizeof(T) << " is " << +mine << ", numpy "
                                           << +theirs;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace kefNumpyJobs

#endif
