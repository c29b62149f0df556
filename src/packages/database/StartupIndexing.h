#pragma once
// The package indices of the start-up index mode: package specifications
// ("specification.pkg") and package database caches ("PkgDBCache.xml") for
// the registry's search paths and the shared application folders, and the
// removal of those files from folders that hold nothing else.

#include <string>

// Deletes the two generated files from every folder below FOLDER whose
// whole tree holds nothing but them.
void deleteStaleSpecifications(const std::string& folder);
// Every sub-key of HKEY_LOCAL_MACHINE "Software\Orvanta\Sorvane\SearchPaths".
void extractSearchPathSpecifications(bool regenerate);
// One search path; always true, so that every sub-key is visited.
bool extractSearchPathSpecification(const char* name, bool regenerate);
// Specifications for the application folders below FOLDER's
// "Shared\Applications" (SHARED), or for FOLDER itself; answers how many
// were written.
int create3rdPartyPkgSpecs(const std::string& folder, bool regenerate, bool shared);
