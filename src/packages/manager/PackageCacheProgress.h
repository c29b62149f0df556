#pragma once
// The progress of a caching run that the package manager folds from its
// providers' reports and hands to its listener. Names are texts and counts
// 64-bit, so nothing is squeezed into 32-bit slots.

#include <cstdint>
#include <string>

// The whole run: finished packages' totals plus the current package's
// counts.
struct PackageCacheProgress {
  std::string packageName;
  // The package being cached, from 1, and the packages of the run.
  uint64_t packageNumber = 0;
  uint64_t packageCount = 0;
  uint64_t filesDone = 0;
  uint64_t fileCount = 0;
  uint64_t bytesDone = 0;
  uint64_t byteCount = 0;
  uint64_t packageFilesDone = 0;
  uint64_t packageFileCount = 0;
  uint64_t packageBytesDone = 0;
  uint64_t packageByteCount = 0;
  std::string fileName;
  uint64_t fileBytesDone = 0;
  uint64_t fileSize = 0;
};
