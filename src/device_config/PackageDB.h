#pragma once
// What the programmers and the targeting code ask of the package database
// (which sits above this folder and implements it). Names are narrow
// texts; a null name finds nothing.

#include <cstdint>
#include <string>
#include <vector>

class CDeviceXMLSrc;
class Package;

class PackageDB {
 public:
  PackageDB() = default;
  PackageDB(const PackageDB&) = delete;
  PackageDB& operator=(const PackageDB&) = delete;
  virtual ~PackageDB() = default;

  // The package of exactly that name, or null.
  virtual Package* FindPackage(const char* name) = 0;
  // The package made for the device module group of exactly that name, or
  // null.
  virtual Package* FindGroup(const char* name) = 0;
  // Empties `name`; for the first package (in name order) holding a module
  // file of that name, directly or in a child, stores the package's name
  // (in the current language when it has one) and answers true.
  virtual bool FindPackageNameOfModule(const char* moduleName, std::string* name) = 0;
  // Empties `packages`, then adds the owning package of every module file
  // whose package-side module has that name (case ignored); the count.
  virtual int FindPackagesOfModule(const char* moduleName, std::vector<Package*>* packages) = 0;
  // Whether the database made a package of exactly that name for a module
  // group found on the device.
  virtual bool inPackageNameSet(const char* name) = 0;
  // Whether no module file of exactly that name is registered.
  virtual bool notInModuleNameSet(const char* moduleName) = 0;
  // The bytes the planned load adds and removes; the two further
  // arguments are passed as 0.
  virtual void ComputeLoadSizes(uint32_t* addBytes, uint32_t* removeBytes, int third, int fourth) = 0;
  // The signed number of bytes left for data after the planned load.
  virtual int32_t ComputeAvailableSpace(uint32_t usableBytes, uint32_t addBytes, uint32_t removeBytes,
                                        bool nand) = 0;
  // An active system package is part of the planned load.
  virtual bool HasSystemPackage() = 0;
  // The device list the database holds (its module aliases among it), or
  // null.
  virtual const CDeviceXMLSrc* GetDeviceList() = 0;
};
