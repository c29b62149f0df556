#pragma once
// What the load engine asks of every image it plans with: an OS image
// file, an application module file, or a module already on the device.

#include <cstdint>
#include <string>

namespace flintmark {

class ApiRegistry;
class BootLink;
class ExportRegistry;
class LinkProgress;

// Where the planner puts a module.
struct ModulePlacement {
  uint32_t base = 0;
  uint32_t dataAddress = 0;
  uint32_t importTableAddress = 0;
  uint32_t nextLink = 0;
};

// What a write left on the device.
struct ModuleLoadResult {
  uint32_t crc = 0;
  uint32_t base = 0;
  uint32_t size = 0;
  bool written = false;
};

class ImageFile {
 public:
  virtual ~ImageFile() = default;
  virtual const ModuleLoadResult& LoadResult() const = 0;
  virtual const std::string& Name() const = 0;
  virtual void AddExports(ExportRegistry& exports) = 0;
  // Fills the import address table; true when every import was found.
  virtual bool ResolveImports(const ExportRegistry& exports) = 0;
  virtual bool Place(const ModulePlacement& placement) = 0;
  virtual bool Write(BootLink& link, LinkProgress* progress) = 0;
  virtual void AddImports(ApiRegistry& apis) = 0;
  // Hints for a walk over many images, given a few images ahead: first
  // for the image's own fields, later for the data they point to; for
  // what placement (with the registries' filling) or resolution reads.
  enum class Walk { kPlacement, kResolution };
  virtual void PrefetchFields(Walk) const {}
  virtual void PrefetchData(Walk) const {}
  // Hints for the registries' filling and for resolving, given once the
  // image's fields are at hand.
  virtual void PrefetchEntries(const ExportRegistry&, const ApiRegistry&) const {}
  virtual void PrefetchLookups(const ExportRegistry&) const {}
};

}  // namespace flintmark
