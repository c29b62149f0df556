#pragma once
// The ".alx" application descriptor: an XML document whose first node is
// the element "loader". The document is read and checked once, by the
// constructor; summaries, attribute queries and every load pass walk the
// kept document.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "packages/sources/DirectorySet.h"
#include "packages/sources/FilePackageSource.h"
#include "xml/qorXML.h"

class XMLPackageSource : public FilePackageSource {
 public:
  static constexpr int kCancelled = 14;

  // loadPackage flags besides the load pass flags: the element came from a
  // "system" element.
  static constexpr uint32_t fromSystem = 0x2;

  XMLPackageSource(const char* path, uint32_t hardwareId, uint64_t systemVersion, int specificationType);
  ~XMLPackageSource() override;

  int GetKind() const override { return kAlx; }
  int GetPackageSummaries(std::list<PackageSummary>* summaries) override;
  int Load(PackageDB* db, uint32_t flags, const std::atomic<bool>* cancel) override;
  int GetAttributeNames(std::set<std::string>* names) override;
  int GetAttributeValues(const char* name, std::set<std::string>* values) override;

  qorXML::xmlDocument* GetDocument() const { return document_.get(); }

  // One "application" or "library" element with its nested applications.
  // Answers 14 when cancelled, 0 for an element skipped at entry, else the
  // number of module files made.
  int loadPackage(PackageDB* db, Package* parent, qorXML::xmlElement* element, const DirectorySet& directories,
                  uint32_t flags, Package** out, const std::atomic<bool>* cancel);
  // One "system" element: chooses the OS, makes the target device and
  // loads the element's applications and libraries against it.
  bool loadSystem(PackageDB* db, qorXML::xmlElement* system, uint32_t ignoreNetworkFrequencies, bool indexData,
                  const std::atomic<bool>* cancel);

 private:
  void Open(const char* path, uint32_t hardwareId, uint64_t systemVersion, int specificationType);
  qorXML::qi_ptr<qorXML::xmlElement> Root() const;
  // loadPackage's work: the number of module files made for the package
  // and its nested packages, whether or not it was cancelled.
  int ReadPackage(PackageDB* db, Package* parent, qorXML::xmlElement* element, const DirectorySet& directories,
                  uint32_t flags, Package** out, const std::atomic<bool>* cancel);
  int ReadFileset(PackageDB* db, Package* package, bool system, qorXML::xmlElement* fileset,
                  const DirectorySet& directories, uint32_t flags, std::map<std::string, int>* versionCounts,
                  const std::atomic<bool>* cancel);

  qorXML::qi_ptr<qorXML::xmlDocument> document_;
  // The document's first child as an element, kept from the opening: the
  // document is not changed once it is open.
  qorXML::qi_ptr<qorXML::xmlElement> root_;
};

// The summary of an "application" or "library" element; 12 when its id is
// empty.
int readPackageSummary(qorXML::xmlElement* element, PackageSummary* summary);
