#pragma once
// The index mode ("/index", "/reindex"): package specifications and
// package database caches for the search paths and the shared application
// folders of the index folder, after the stale ones are gone.

#include <string>

void BuildPackageIndices(const std::string& indexFolder, bool regenerate);
