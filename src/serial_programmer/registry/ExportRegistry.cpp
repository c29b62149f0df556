#include "serial_programmer/registry/ExportRegistry.h"

#include <cstdio>

#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

void ExportRegistry::AddExports(std::string_view module, const std::vector<ExportEntry>& exports) {
  std::string key(module);
  auto found = index_.find(key);
  if (found == index_.end()) {
    tables_.push_back(Table{key, {}, {}});
    osTableKnown_ = false;
    found = index_.emplace(key, std::prev(tables_.end())).first;
  }
  Table& table = *found->second;
  for (const ExportEntry& e : exports) {
    if (e.hasName) table.byName[e.name] = e.address;
    table.byOrdinal[e.ordinal] = e.address;
  }
}

void ExportRegistry::RemoveModule(std::string_view module) {
  auto found = index_.find(std::string(module));
  if (found == index_.end()) return;
  tables_.erase(found->second);
  index_.erase(found);
  osTableKnown_ = false;
}

void ExportRegistry::Clear() {
  tables_.clear();
  index_.clear();
  osTableKnown_ = false;
}

bool ExportRegistry::HasModule(std::string_view module) const { return index_.count(std::string(module)) != 0; }

const ExportRegistry::Table* ExportRegistry::Find(std::string_view dll) const {
  if (IsOsName(dll)) {
    if (!osTableKnown_) {
      osTable_ = nullptr;
      for (const Table& t : tables_)
        if (IsOsName(t.module)) {
          osTable_ = &t;
          break;
        }
      osTableKnown_ = true;
    }
    return osTable_;
  }
  auto found = index_.find(std::string(dll));
  return found == index_.end() ? nullptr : &*found->second;
}

uint32_t ExportRegistry::LookupByName(std::string_view dll, std::string_view name, std::string_view importer) const {
  const Table* table = Find(dll);
  if (table) {
    auto hit = table->byName.find(std::string(name));
    if (hit != table->byName.end()) return hit->second;
    if (redirectOs_ && IsOsName(dll)) {
      auto fallback = table->byName.find(kCatastrophicApiFailure);
      if (fallback != table->byName.end()) {
        if (logRedirected_) {
          const std::string d(dll), n(name), i(importer);
          std::printf("\nMapping import %s:%s\nfrom %s to %s:QorCatastrophicAPIFailure\n", d.c_str(), n.c_str(),
                      i.c_str(), d.c_str());
        }
        return fallback->second;
      }
    }
  }
  if (logUnresolved_) {
    const std::string d(dll), n(name), i(importer);
    std::printf("\nUnresolved import %s:%s from %s\n", d.c_str(), n.c_str(), i.c_str());
  }
  return 0;
}

uint32_t ExportRegistry::LookupByOrdinal(std::string_view dll, uint16_t ordinal, std::string_view importer) const {
  const Table* table = Find(dll);
  if (table) {
    auto hit = table->byOrdinal.find(ordinal);
    if (hit != table->byOrdinal.end()) return hit->second;
  }
  if (logUnresolved_) {
    const std::string d(dll), i(importer);
    std::printf("\nUnresolved import %s:%d from %s\n", d.c_str(), int{ordinal}, i.c_str());
  }
  return 0;
}

}  // namespace flintmark
