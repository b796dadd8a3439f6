// The JSON keys every registration export reads, into the registration's
// plain settings. Values pass as read (absent keys keep the defaults); the
// registration clamps them.
#ifndef KEF_REGISTRATION_KEYS_H
#define KEF_REGISTRATION_KEYS_H

#include "registration/kefRegistrationParameters.h"
#include "support/kefJSONParameterList.h"

namespace kefRegistrationKeys {

inline void read(const kefJSONParameterList& plist, kefRegistrationParameters& p) {
  p.metric = plist.getIntValue("metric", p.metric, 0);
  p.optimization = plist.getIntValue("optimization", p.optimization, 0);
  p.levels = plist.getIntValue("levels", p.levels, 0);
  p.steps = plist.getIntValue("steps", p.steps, 0);
  p.stepsize = plist.getFloatValue("stepsize", p.stepsize, 0);
  p.iterations = plist.getIntValue("iterations", p.iterations, 0);
  p.numbins = plist.getIntValue("numbins", p.numbins, 0);
  p.intscale = plist.getIntValue("intscale", p.intscale, 0);
  p.resolution = plist.getFloatValue("resolution", p.resolution, 0);
  p.resolutionrate = plist.getFloatValue("resolutionrate", p.resolutionrate, 0);
  p.tolerance = plist.getFloatValue("tolerance", p.tolerance, 0);
  p.smoothing = plist.getFloatValue("smoothing", p.smoothing, 0);
  p.referenceFrame = plist.getIntValue("referenceFrame", p.referenceFrame, 0);
  p.targetFrame = plist.getIntValue("targetFrame", p.targetFrame, 0);
  p.normalize = plist.getBooleanValue("normalize", p.normalize);
  p.debug = plist.getBooleanValue("debug", p.debug);
}

}  // namespace kefRegistrationKeys

#endif
