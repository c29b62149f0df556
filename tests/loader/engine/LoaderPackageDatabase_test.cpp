// The program's package database behind the engine's interface: where a
// descriptor failed, and the tree of a database with nothing listed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "loader/engine/LoaderPackageDatabase.h"
#include "packages/sources/PackageSource.h"
#include "platform/com/Apartment.h"

namespace {

// Creates the package database in a COM apartment, feeds it a broken descriptor and then queries
// it while nothing is listed. The apartment has to be entered before Create and left only after
// the database is gone, and LOADER_HOME must be set, since a string cannot be built from a null
// pointer.
TEST(ProgramPackageDatabaseTest, AFailedDescriptorTellsItsFileAndLine) {
  const std::string home = std::getenv("LOADER_HOME");
  PackageDatabaseArguments arguments;
  arguments.applicationFolder = home;
  arguments.cacheFolder = home + "/cache";
  arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  auto database = LoaderPackageDatabase::Create(arguments);
  // The tag is never closed, so the parser fails on the first line; the error carries that line
  // and the bare file name without its folder.
  std::ofstream(home + "/x.alx") << "<loader";
  int reason = 0;
  LoaderPackageDatabase::PackageLoadError error;
  EXPECT_FALSE(database->LoadDescriptorFile(home + "/x.alx", &reason, &error));
  EXPECT_EQ(reason, PackageSource::kXmlSyntax);
  EXPECT_EQ(error.fileName, "x.alx");
  EXPECT_EQ(error.line, 1);

  // Null items and null output pointers are accepted and give zero, null, false or an empty list.
  EXPECT_EQ(database->GetItemCount(nullptr), 0);
  EXPECT_EQ(database->GetItem(nullptr, 0), nullptr);
  EXPECT_FALSE(database->CatalogueProvidesJava());
  EXPECT_EQ(database->GetDeviceAction(nullptr), 0);
  EXPECT_FALSE(database->GetPackageSource(nullptr, nullptr, nullptr));
  EXPECT_TRUE(database->GetDependencyRecords(nullptr).empty());
  database.reset();
  win::CoUninitialize();
}

}  // namespace
