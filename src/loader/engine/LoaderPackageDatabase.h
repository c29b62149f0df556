#pragma once
// The package database of the engine's run, behind the calls the engine
// makes, so that tests run the engine without package folders.

#include <memory>
#include <string>

class DeviceConfig;
class PackageDB;

// What the engine builds its database from.
struct PackageDatabaseArguments {
  std::string applicationFolder;
  std::string cacheFolder;
  std::string registryRoot;
  int languageId = 0;
  std::string systemVersion;
};

class LoaderPackageDatabase {
 public:
  virtual ~LoaderPackageDatabase() = default;
  // Forgets every package and source.
  virtual void Clear() = 0;
  // The database as the programmers take it.
  virtual PackageDB& Programmers() = 0;

  // Over-the-air applications list of the backup operation.
  // Describes the device's installed modules in the configuration.
  virtual void DescribeDeviceModules(DeviceConfig& /*config*/) {}
  // Writes the list of the over-the-air modules (".alx") to the path.
  virtual bool WriteOtaList(const char* /*path*/) { return false; }

  // What the planned load holds (the write configuration's plan).
  // A system software part for the bootrom programmer.
  virtual bool HasSystemSoftwarePart() = 0;
  // Modules that come from the web service.
  virtual bool ModulesFromWebService() = 0;

  // The real database of the program.
  static std::unique_ptr<LoaderPackageDatabase> Create(const PackageDatabaseArguments& arguments);
};
