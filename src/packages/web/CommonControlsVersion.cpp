/*
 * Reports a fixed controls version and compares a version source's answer with a required minimum.
 */
#include "packages/web/CommonControlsVersion.h"

#include <tuple>

bool GetCommonControlsVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  if (!major || !minor || !build) return false;
  *major = 6;
  *minor = 0;
  *build = 0;
  return true;
}

bool IsCommonControlsVersionAtLeast(uint32_t major, uint32_t minor, uint32_t build,
                                    CommonControlsVersionSource source) {
  uint32_t haveMajor = 0, haveMinor = 0, haveBuild = 0;
  if (!source || !source(&haveMajor, &haveMinor, &haveBuild)) return false;
  // Tuples compare from left to right, so 6.0.0 satisfies 5.82.0: the major number decides before
  // the minor one counts.
  return std::tie(haveMajor, haveMinor, haveBuild) >= std::tie(major, minor, build);
}
