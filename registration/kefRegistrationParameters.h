// The settings every image registration shares, as plain values: the
// export fills one from the host's JSON keys (absent keys keep the
// defaults below), and the registration clamps it into the copy it runs
// with. The grid registration extends it with keys of its own.
#ifndef KEF_REGISTRATION_PARAMETERS_H
#define KEF_REGISTRATION_PARAMETERS_H

#include <map>
#include <string>

struct kefRegistrationParameters {
  int metric = 3;            // 0 SSD, 1 CC, 2 MI, 3 NMI
  int optimization = 2;      // 0 slow climb, 1 gradient descent, 2 conjugate gradient
  int levels = 3;            // resolution levels, the finest is level 1
  int steps = 1;             // optimizer calls per level, the step halving after each
  float stepsize = 1.0f;     // in level voxels
  int iterations = 15;       // per optimizer call
  int numbins = 64;          // joint-histogram bins per axis
  int intscale = 10;         // intensity sub-steps per bin
  float resolution = 1.5f;   // finest voxel size, in smallest input spacings
  float resolutionrate = 2.0f;
  float tolerance = 0.001f;
  float smoothing = 1.0f;    // Gaussian FWHM in level voxels
  int referenceFrame = 0;
  int targetFrame = 0;
  int normalize = 1;         // 1 %..99 % range instead of the full range
  int debug = 1;             // progress lines

  // The values clamped to their ranges. Floats keep six significant
  // digits, as the settings are written in text, and a float that is not a
  // number takes its default (no clamp would hold it).
  kefRegistrationParameters clamped() const;

  // key -> value text, as the progress listing shows them.
  void describe(std::map<std::string, std::string>& table) const;

  // Six significant digits, read back.
  static float sixDigits(float value);
  static float clampFloat(float value, float lower, float upper, float fallback);
};

// Prints a table of settings: the rule, the title, the rule, one line per
// key in key order, the rule; every line begun by the prefix.
void kefPrintParameterTable(const std::map<std::string, std::string>& table, const std::string& title,
                            const std::string& prefix);

#endif
