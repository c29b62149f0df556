/*
 * Runs the indexing steps in a fixed order; `regenerate` reaches both extraction steps but not the
 * deletion.
 */
#include "loader/entry/PackageIndices.h"

#include "packages/database/StartupIndexing.h"

void BuildPackageIndices(const std::string& indexFolder, bool regenerate) {
  deleteStaleSpecifications(indexFolder);
  extractSearchPathSpecifications(regenerate);
  create3rdPartyPkgSpecs(indexFolder, regenerate, true);
}
