#pragma once
// The version check's packages on the program's package database: the
// saved configurations of the history folder, the registered packages and
// their sources for the device, and the packages that would change it.

#include <memory>

#include "loader/entry/VersionCheck.h"

std::unique_ptr<VersionCheckPackages> MakeDatabaseVersionCheckPackages(const PackageDatabaseArguments& arguments);
