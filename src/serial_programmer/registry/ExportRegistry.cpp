#include "serial_programmer/registry/ExportRegistry.h"

#include <cstdio>

#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

namespace {
// Below this many entries a table is searched from its newest entry.
constexpr size_t kIndexFrom = 32;
}  // namespace

void ExportRegistry::Table::Index(const ExportEntry& e) {
  if (e.hasName) byName[e.name] = e.address;
  byOrdinal[e.ordinal] = e.address;
}

const uint32_t* ExportRegistry::Table::FindName(std::string_view name) const {
  if (indexed) {
    auto hit = byName.find(std::string(name));
    return hit == byName.end() ? nullptr : &hit->second;
  }
  for (auto e = entries.rbegin(); e != entries.rend(); ++e)
    if (e->hasName && e->name == name) return &e->address;
  return nullptr;
}

const uint32_t* ExportRegistry::Table::FindOrdinal(uint16_t ordinal) const {
  if (indexed) {
    auto hit = byOrdinal.find(ordinal);
    return hit == byOrdinal.end() ? nullptr : &hit->second;
  }
  for (auto e = entries.rbegin(); e != entries.rend(); ++e)
    if (e->ordinal == ordinal) return &e->address;
  return nullptr;
}

void ExportRegistry::AddExports(std::string_view module, std::vector<ExportEntry> exports) {
  std::string key(module);
  auto found = index_.find(key);
  if (found == index_.end()) {
    tables_.push_back(Table{});
    tables_.back().module = key;
    found = index_.emplace(std::move(key), std::prev(tables_.end())).first;
    osTableKnown_ = false;
  }
  Table& table = *found->second;
  const size_t added = exports.size();
  if (table.entries.empty()) {
    table.entries = std::move(exports);
  } else {
    table.entries.insert(table.entries.end(), std::make_move_iterator(exports.begin()),
                         std::make_move_iterator(exports.end()));
  }
  if (!table.indexed && table.entries.size() >= kIndexFrom) {
    for (const ExportEntry& e : table.entries) table.Index(e);
    table.indexed = true;
  } else if (table.indexed) {
    for (size_t i = table.entries.size() - added; i < table.entries.size(); ++i) table.Index(table.entries[i]);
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
    if (const uint32_t* hit = table->FindName(name)) return *hit;
    if (redirectOs_ && IsOsName(dll)) {
      if (const uint32_t* fallback = table->FindName(kCatastrophicApiFailure)) {
        if (logRedirected_) {
          const std::string d(dll), n(name), i(importer);
          std::printf("\nMapping import %s:%s\nfrom %s to %s:QorCatastrophicAPIFailure\n", d.c_str(), n.c_str(),
                      i.c_str(), d.c_str());
        }
        return *fallback;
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
    if (const uint32_t* hit = table->FindOrdinal(ordinal)) return *hit;
  }
  if (logUnresolved_) {
    const std::string d(dll), i(importer);
    std::printf("\nUnresolved import %s:%d from %s\n", d.c_str(), int{ordinal}, i.c_str());
  }
  return 0;
}

}  // namespace flintmark
