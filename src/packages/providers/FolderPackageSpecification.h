#pragma once
// A normal package specification for the folder of an application from
// another maker: it fits every device and lists the folder's files.

#include <memory>
#include <string>

class PackageProvider;
class PackageSpecificationImpl;

// Named NAME ("unspecified" when null or empty) in PARENT joined with the
// name; the file tree is read from the disk now.
std::unique_ptr<PackageSpecificationImpl> makeFolderPackageSpecification(const char* name, const std::string& parent,
                                                                         PackageProvider* provider);
