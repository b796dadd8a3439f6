// The self-checks a host runs to know that the library it loaded works, and
// the redirection of the library's standard output into a log file. The
// checks themselves live in selfcheck/; here they are guarded so that no
// exception reaches the host (the sentinel is returned instead).
#include <iostream>
#include <memory>
#include <string>

#include "interface/kefExportFrame.h"
#include "selfcheck/kefBasicChecks.h"
#include "selfcheck/kefLogRedirection.h"
#include "selfcheck/kefNumericChecks.h"

namespace {

template <class R, class F>
R guarded(const char* operation, R fallback, F&& check) noexcept {
  try {
    return check();
  } catch (const std::exception& e) {
    std::cerr << operation << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << operation << ": unexpected failure" << std::endl;
  }
  return fallback;
}

unsigned char* create4x4MatrixBody(unsigned char* image1, unsigned char* image2, unsigned char* parameters,
                                   kefJSONParameterList* plist, int debug) {
  // As the host passed it: the transformation clamps it to 0..6.
  const int mode = plist->getIntValue("mode", 2, 0);
  auto first = kefExportFrame::link<kefSimpleImage<short>>(image1, "image1");
  if (!first) return nullptr;
  auto second = kefExportFrame::link<kefSimpleImage<short>>(image2, "image2");
  if (!second) return nullptr;
  auto vector = kefExportFrame::link<kefSimpleVector<float>>(parameters, "p_vect");
  if (!vector) return nullptr;
  if (vector->getLength() < 12)
    return kefExportFrame::fail("the parameter vector holds " + std::to_string(vector->getLength()) +
                                " values, fewer than 12");
  auto matrix = kefBasicChecks::linearTransformationMatrix(*first, *second, vector->getData(), mode, debug);
  return kefExportFrame::detach(matrix);
}

unsigned char* mirrorComboTextBody(const char* text, int debug) {
  auto written = kefNumericChecks::mirrorComboTransformText(text, debug);
  return kefExportFrame::detach(written);
}

}  // namespace

KEF_EXPORT int test_wasm() { return kefBasicChecks::kLoadedValue; }

// Moves the standard output of the whole process, not only the library's.
KEF_EXPORT int redirect_stdout(const char* name) {
  return guarded(__func__, 0, [&] { return kefLogRedirection::redirectStandardOutput(name); });
}

KEF_EXPORT float test_matrix4x4(unsigned char* matrix) {
  return guarded(__func__, kefBasicChecks::kUnreadableMatrix, [&] { return kefBasicChecks::checkMatrix4x4(matrix); });
}

KEF_EXPORT unsigned char* test_create_4x4matrix(unsigned char* image1, unsigned char* image2,
                                                unsigned char* parameters, const char* json, int debug) {
  return kefExportFrame::noVoxelType({__func__, json, debug}, create4x4MatrixBody, image1, image2, parameters);
}

KEF_EXPORT int test_eigenUtils(unsigned char* matrix, unsigned char* vector) {
  return guarded(__func__, -1, [&] { return kefNumericChecks::eigenUtils(matrix, vector); });
}

KEF_EXPORT int test_eigenUtilOperations(int debug) {
  return guarded(__func__, 8, [&] { return kefNumericChecks::eigenUtilOperations(debug); });
}

KEF_EXPORT int test_PTZConversions(int debug) {
  return guarded(__func__, 15, [&] { return kefNumericChecks::PTZConversions(debug); });
}

KEF_EXPORT float test_matlabParse(unsigned char* matfile, unsigned char* matrix, const char* name, int debug) {
  return guarded(__func__, kefNumericChecks::kUnreadableMatFile,
                 [&] { return kefNumericChecks::matlabParse(matfile, matrix, name, debug); });
}

KEF_EXPORT int test_bendingEnergy(unsigned char* combo) {
  return guarded(__func__, -1, [&] { return kefNumericChecks::bendingEnergy(combo); });
}

KEF_EXPORT unsigned char* test_mirrorComboTransformTextFileWASM(const char* text, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, mirrorComboTextBody, text);
}
