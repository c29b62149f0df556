#pragma once
// The package specification file "specification.pkg" of a package folder and the
// package database cache "PkgDBCache.xml" written beside it, and the other
// two makers of specifications (registry keys, given values).

#include <cstdint>
#include <memory>
#include <string>

#include "xml/qorXML.h"

class PackageProvider;
class PackageSpecificationImpl;
class FileSystem;
class RegKey;

inline constexpr char kPackageCacheFileName[] = "PkgDBCache.xml";

// Package type keywords: "SYSTEM" 1, "SYSTEM_DEPENDENT" or
// "VERSION_SPECIFIC" 2, anything else 0 (exact letter case).
int32_t packageTypeFromKeyword(const std::string& keyword);
const char* packageTypeKeyword(int32_t type);

// Reads a specification file; null when it cannot be read or lacks a
// required part.
std::unique_ptr<PackageSpecificationImpl> createPackageSpecification(const std::string& path,
                                                                     PackageProvider* provider);
// Reads the values of an open package key; null without "Path", or for a
// system (or system-dependent) key without "HardwareID" or "Version".
std::unique_ptr<PackageSpecificationImpl> readRegistryPackageSpecification(RegKey& key, PackageProvider* provider,
                                                                           const std::string& name);
// Builds a specification from texts; hardware ids, memory sizes and
// languages are decimal lists. A system package takes missing versions and
// models from its folder's name MODELS-xAPPS_yPLATFORM.
std::unique_ptr<PackageSpecificationImpl> makePackageSpecification(
    const char* name, int32_t type, const std::string& version, const std::string& platformVersion,
    const std::string& appsVersion, const std::string& hardwareIds, const std::string& modelNames,
    const std::string& memorySizes, const std::string& languages, uint32_t flags, const std::string& folder,
    PackageProvider* provider, const std::string& cacheText, bool loadFlag);

// Writes the package specification file at PATH and, for every vendor id of the
// list (decimal, or "0x" hexadecimal; "0" when null or empty), the cache
// file in the package specification's folder. False when either cannot be saved.
// The file tree is read from the disk unless TREE, just read from it, is
// given.
bool writePackageSpecification(const std::string& path, PackageSpecificationImpl& specification,
                               const char* vendorIds, const FileSystem* tree = nullptr);
// The cache file name for a vendor id: "PkgDBCache.xml" for 0, else
// "PkgDBCache-c<id>.xml" (signed decimal).
std::string packageCacheFileName(uint32_t vendorId);

// The pieces of the file format. The tree is written from the disk, or
// from TREE when given.
bool writeSpecificationElement(qorXML::xmlDocument* document, PackageSpecificationImpl& specification,
                               const FileSystem* tree = nullptr);
void writePackageFiles(qorXML::xmlElement* parent, const char* name, const std::string& folder);
void writePackageFileTree(qorXML::xmlElement* parent, const FileSystem& tree);
void readPackageFiles(qorXML::xmlElement* element, FileSystem* tree);
// A folder's tree as the file lists it: each folder's files (sorted, the
// two generated files left out, those that cannot be opened skipped with
// a line on the standard output), then its sub-folders (sorted, links not
// followed).
void readFolderFiles(const std::string& folder, FileSystem* tree);
