#include "serial_programmer/registry/ExportRegistry.h"

#include <algorithm>
#include <cstdio>

#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

namespace {
// Below this many entries a table is searched from its newest entry.
constexpr size_t kIndexFrom = 32;
}  // namespace

void ExportRegistry::IndexName(const Table& table, uint32_t position) {
  const ExportEntry& e = table.entries[position];
  if (!e.hasName) return;
  table.indexes->byName.Set(NameIndex::Hash(e.name), position, [&](uint32_t v) {
    return table.entries[v].hasName && table.entries[v].name == e.name;
  });
}

void ExportRegistry::IndexOrdinal(const Table& table, uint32_t position) {
  const uint16_t ordinal = table.entries[position].ordinal;
  table.indexes->byOrdinal.Set(NameIndex::HashNumber(ordinal), position,
                               [&](uint32_t v) { return table.entries[v].ordinal == ordinal; });
}

const uint32_t* ExportRegistry::FindName(const Table& table, std::string_view name) {
  const std::vector<ExportEntry>& entries = table.entries;
  if (table.indexes) {
    const uint32_t hit = table.indexes->byName.Find(
        NameIndex::Hash(name), [&](uint32_t v) { return entries[v].hasName && entries[v].name == name; });
    return hit == NameIndex::kNone ? nullptr : &entries[hit].address;
  }
  for (auto e = entries.rbegin(); e != entries.rend(); ++e)
    if (e->hasName && e->name == name) return &e->address;
  return nullptr;
}

const uint32_t* ExportRegistry::FindOrdinal(const Table& table, uint16_t ordinal) {
  const std::vector<ExportEntry>& entries = table.entries;
  if (table.indexes) {
    if (!table.indexes->ordinals) {
      table.indexes->byOrdinal.Reserve(entries.size());
      for (uint32_t i = 0; i < entries.size(); ++i) IndexOrdinal(table, i);
      table.indexes->ordinals = true;
    }
    const uint32_t hit = table.indexes->byOrdinal.Find(NameIndex::HashNumber(ordinal),
                                                       [&](uint32_t v) { return entries[v].ordinal == ordinal; });
    return hit == NameIndex::kNone ? nullptr : &entries[hit].address;
  }
  for (auto e = entries.rbegin(); e != entries.rend(); ++e)
    if (e->ordinal == ordinal) return &e->address;
  return nullptr;
}

uint32_t ExportRegistry::TableOf(std::string_view module) const {
  return index_.Find(NameIndex::Hash(module), [&](uint32_t v) { return tables_[v].module == module; });
}

ExportRegistry::Table& ExportRegistry::OpenTable(std::string_view module, size_t adding) {
  uint32_t position = TableOf(module);
  if (position == NameIndex::kNone) {
    position = static_cast<uint32_t>(tables_.size());
    tables_.emplace_back();
    tables_.back().module = std::string(module);
    index_.Set(NameIndex::Hash(module), position, [](uint32_t) { return false; });
    ++live_;
    osTableKnown_ = false;
  }
  Table& table = tables_[position];
  table.entries.reserve(table.entries.size() + adding);
  return table;
}

void ExportRegistry::CloseTable(Table& table, size_t added) {
  const size_t before = table.entries.size() - added;
  if (!table.indexes && table.entries.size() >= kIndexFrom) {
    table.indexes = std::make_unique<Table::Indexes>();
    table.indexes->byName.Reserve(table.entries.size());
    for (uint32_t i = 0; i < table.entries.size(); ++i) IndexName(table, i);
  } else if (table.indexes) {
    for (size_t i = before; i < table.entries.size(); ++i) {
      IndexName(table, static_cast<uint32_t>(i));
      if (table.indexes->ordinals) IndexOrdinal(table, static_cast<uint32_t>(i));
    }
  }
}

void ExportRegistry::AddExports(std::string_view module, std::vector<ExportEntry> exports) {
  const size_t added = exports.size();
  Table& table = OpenTable(module, added);
  if (table.entries.empty()) {
    table.entries = std::move(exports);
  } else {
    for (ExportEntry& e : exports) table.entries.push_back(std::move(e));
  }
  CloseTable(table, added);
}

void ExportRegistry::RemoveModule(std::string_view module) {
  const uint32_t position = TableOf(module);
  if (position == NameIndex::kNone) return;
  index_.Erase(NameIndex::Hash(module), [&](uint32_t v) { return v == position; });
  tables_[position] = Table{};
  tables_[position].live = false;
  --live_;
  osTableKnown_ = false;
}

void ExportRegistry::Reserve(size_t modules) {
  tables_.reserve(modules);
  index_.Reserve(modules);
}

void ExportRegistry::Clear() {
  tables_.clear();
  index_.Clear();
  live_ = 0;
  osTableKnown_ = false;
}

bool ExportRegistry::HasModule(std::string_view module) const { return TableOf(module) != NameIndex::kNone; }

const ExportRegistry::Table* ExportRegistry::Find(std::string_view dll) const {
  if (IsOsName(dll)) {
    if (!osTableKnown_) {
      osTable_ = NameIndex::kNone;
      for (size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i].live && IsOsName(tables_[i].module)) {
          osTable_ = static_cast<uint32_t>(i);
          break;
        }
      osTableKnown_ = true;
    }
    return osTable_ == NameIndex::kNone ? nullptr : &tables_[osTable_];
  }
  const uint32_t position = TableOf(dll);
  return position == NameIndex::kNone ? nullptr : &tables_[position];
}

uint32_t ExportRegistry::LookupByName(std::string_view dll, std::string_view name, std::string_view importer) const {
  const Table* table = Find(dll);
  if (table) {
    if (const uint32_t* hit = FindName(*table, name)) return *hit;
    if (redirectOs_ && IsOsName(dll)) {
      if (const uint32_t* fallback = FindName(*table, kCatastrophicApiFailure)) {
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
    if (const uint32_t* hit = FindOrdinal(*table, ordinal)) return *hit;
  }
  if (logUnresolved_) {
    const std::string d(dll), i(importer);
    std::printf("\nUnresolved import %s:%d from %s\n", d.c_str(), int{ordinal}, i.c_str());
  }
  return 0;
}

}  // namespace flintmark
