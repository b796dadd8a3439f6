/*
 * Brings registration settings into their permitted ranges and turns them into text for the
 * progress listing. clamped() works on a copy and passes its floats through clampFloat and
 * sixDigits, so the values used in a run agree with their printed form. describe() fills a table
 * that the caller owns, and kefPrintParameterTable writes such a table to standard output, so a
 * caller can add its own keys between the two calls.
 */
#include "registration/kefRegistrationParameters.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "core/kefUtil.h"

// Rounds by writing the number as text and parsing it again: 0.123456789 becomes 0.123457.
float kefRegistrationParameters::sixDigits(float value) {
  std::ostringstream text = kefClassicNumbers::classicStream();
  text << value;
  return kefClassicNumbers::toFloat(text.str().c_str(), nullptr);
}

// NaN has to be replaced before the clamp, because it compares false with both bounds. Rounding
// comes last, so bounds should have at most six significant digits, or the result could land just
// outside them.
float kefRegistrationParameters::clampFloat(float value, float lower, float upper, float fallback) {
  if (std::isnan(value)) value = fallback;
  return sixDigits(kefUtil::frange(value, lower, upper));
}

kefRegistrationParameters kefRegistrationParameters::clamped() const {
  const kefRegistrationParameters defaults;
  // Starting from a full copy lets referenceFrame and targetFrame pass through unchanged; no range
  // is applied to them here.
  kefRegistrationParameters p = *this;
  p.metric = kefUtil::irange(metric, 0, 3);
  p.optimization = kefUtil::irange(optimization, 0, 2);
  p.levels = kefUtil::irange(levels, 1, 4);
  p.steps = kefUtil::irange(steps, 1, 4);
  p.stepsize = clampFloat(stepsize, 0.05f, 4.0f, defaults.stepsize);
  p.iterations = kefUtil::irange(iterations, 1, 100);
  p.numbins = kefUtil::irange(numbins, 4, 1024);
  p.intscale = kefUtil::irange(intscale, 1, 10);
  p.resolution = clampFloat(resolution, 0.5f, 10.0f, defaults.resolution);
  p.resolutionrate = clampFloat(resolutionrate, 1.5f, 3.0f, defaults.resolutionrate);
  p.tolerance = clampFloat(tolerance, 0.0f, 0.5f, defaults.tolerance);
  p.smoothing = clampFloat(smoothing, 0.0f, 20.0f, defaults.smoothing);
  p.normalize = normalize > 0 ? 1 : 0;
  p.debug = debug > 0 ? 1 : 0;
  return p;
}

// Entries under these keys are overwritten, and other entries already in the table stay.
void kefRegistrationParameters::describe(std::map<std::string, std::string>& table) const {
  auto number = [](float v) {
    std::ostringstream text = kefClassicNumbers::classicStream();
    text << v;
    return text.str();
  };
  auto flag = [](int v) { return std::string(v > 0 ? "true" : "false"); };
  table["metric"] = std::to_string(metric);
  table["optimization"] = std::to_string(optimization);
  table["levels"] = std::to_string(levels);
  table["steps"] = std::to_string(steps);
  table["stepsize"] = number(stepsize);
  table["iterations"] = std::to_string(iterations);
  table["numbins"] = std::to_string(numbins);
  table["intscale"] = std::to_string(intscale);
  table["resolution"] = number(resolution);
  table["resolutionrate"] = number(resolutionrate);
  table["tolerance"] = number(tolerance);
  table["smoothing"] = number(smoothing);
  table["referenceFrame"] = std::to_string(referenceFrame);
  table["targetFrame"] = std::to_string(targetFrame);
  table["normalize"] = flag(normalize);
  table["debug"] = flag(debug);
}

void kefPrintParameterTable(const std::map<std::string, std::string>& table, const std::string& title,
                            const std::string& prefix) {
  const char* const rule = "_______________________________";
  // The whole table is assembled first and then sent to standard output in one insertion.
  std::ostringstream text = kefClassicNumbers::classicStream();
  text << prefix << rule << "\n" << prefix << title << "\n" << prefix << rule << "\n";
  for (const auto& entry : table)
    text << prefix << " \"" << entry.first << "\"=[ \"" << entry.second << "\"  ]  ( sz=1)\n";
  text << prefix << rule << "\n";
  std::cout << text.str() << std::flush;
}
