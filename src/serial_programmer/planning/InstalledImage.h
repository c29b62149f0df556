#pragma once
// A module already on the device as the planner uses it: its exports and
// imports (with its dependency section) for the registries, its imports
// resolved again into its import address table copy, its placement (it
// only takes a new next link) and its rewrite (import address table, then
// trailer). Everything is read through the copies the configuration read
// made.

#include <cstdint>
#include <string>
#include <vector>

#include "serial_programmer/chain/InstalledModule.h"
#include "serial_programmer/images/ImageFile.h"
#include "serial_programmer/registry/AddressMapping.h"
#include "serial_programmer/registry/ImportDirectory.h"

namespace flintmark {

class InstalledImage : public ImageFile {
 public:
  explicit InstalledImage(InstalledModule& module);

  const ModuleLoadResult& LoadResult() const override { return result_; }
  const std::string& Name() const override { return module_.Name(); }
  void AddExports(ExportRegistry& exports) override;
  bool ResolveImports(const ExportRegistry& exports) override;
  bool Place(const ModulePlacement& placement) override;
  bool Write(BootLink& link, LinkProgress* progress) override;
  void AddImports(ApiRegistry& apis) override;

  // A removed module is rewritten with no version section and no import
  // table of its own.
  void MarkRemoved();
  const uint8_t* Trailer() const { return trailer_; }

 private:
  InstalledModule& module_;
  AddressMapping mapping_;
  std::vector<ImportDescriptor> descriptors_;
  bool descriptorsRead_ = false;
  uint32_t importTable_ = kNoAddress;
  uint8_t trailer_[kTrailerSize] = {};
  ModuleLoadResult result_;
};

}  // namespace flintmark
