/*
 * Keeps exports in one shared entry list and their names in one text pool, with each table
 * reaching its entries through a chain of runs. Adding goes through OpenTable, Store and
 * CloseTable in that order, and CloseTable decides when a table gets hash indexes. Look-ups pick a
 * table, then search its index or walk its entries from the newest. Entries and tables refer to
 * each other by number or offset, so the vectors and the pool may move as they grow.
 */
#include "serial_programmer/registry/ExportRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

namespace {
// Below this many entries a table is searched from its newest entry.
constexpr size_t kIndexFrom = 32;
}  // namespace

// Grows to at least double, so repeated small additions copy little. With 250 of 256 bytes used
// and 20 more wanted, the new capacity is 512. Views into the old pool become invalid, while
// stored offsets stay right.
void ExportRegistry::GrowNames(size_t more) {
  const size_t capacity = std::max({namesCapacity_ * 2, namesSize_ + more, size_t{256}});
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (namesSize_ != 0) std::memcpy(grown.get(), names_.get(), namesSize_);
  names_ = std::move(grown);
  namesCapacity_ = capacity;
}

// Runs link backwards, so the numbers are gathered latest first and then reversed. Runs of entries
// 0-1 and 5 give 5, 1, 0 and finally 0, 1, 5.
std::vector<uint32_t> ExportRegistry::InOrder(const Table& table) const {
  std::vector<uint32_t> order;
  order.reserve(table.size);
  for (uint32_t r = table.lastRun; r != kNone; r = runs_[r].previous)
    for (uint32_t i = runs_[r].begin + runs_[r].count; i-- > runs_[r].begin;) order.push_back(i);
  std::reverse(order.begin(), order.end());
  return order;
}

// Callers index entries in addition order, because the latest export of a name must be the one its
// index yields. The test compares full names, as different names may share a hash.
void ExportRegistry::IndexName(const Table& table, uint32_t entry) const {
  const Entry& e = entries_[entry];
  if (!e.hasName) return;
  const std::string_view name = NameOf(e);
  table.indexes->byName.Set(NameIndex::Hash(name), entry, [&](uint32_t v) {
    return entries_[v].hasName && NameOf(entries_[v]) == name;
  });
}

void ExportRegistry::IndexOrdinal(const Table& table, uint32_t entry) const {
  const uint16_t ordinal = entries_[entry].ordinal;
  table.indexes->byOrdinal.Set(NameIndex::HashNumber(ordinal), entry,
                               [&](uint32_t v) { return entries_[v].ordinal == ordinal; });
}

// Gives a pointer so that an export with address 0 differs from a missing one. It points into
// `entries_` and must be read before anything is added.
const uint32_t* ExportRegistry::FindName(const Table& table, std::string_view name) const {
  uint32_t hit = kNone;
  if (table.indexes) {
    hit = table.indexes->byName.Find(NameIndex::Hash(name),
                                     [&](uint32_t v) { return entries_[v].hasName && NameOf(entries_[v]) == name; });
  } else {
    hit = NewestFirst(table, [&](const Entry& e) { return e.hasName && NameOf(e) == name; });
  }
  return hit == kNone ? nullptr : &entries_[hit].address;
}

const uint32_t* ExportRegistry::FindOrdinal(const Table& table, uint16_t ordinal) const {
  uint32_t hit = kNone;
  if (table.indexes) {
    // The first ordinal look-up in an indexed table builds this index, so even a const look-up can
    // change state. From then on CloseTable keeps it up to date.
    if (!table.indexes->ordinals) {
      table.indexes->byOrdinal.Reserve(table.size);
      for (uint32_t i : InOrder(table)) IndexOrdinal(table, i);
      table.indexes->ordinals = true;
    }
    hit = table.indexes->byOrdinal.Find(NameIndex::HashNumber(ordinal),
                                        [&](uint32_t v) { return entries_[v].ordinal == ordinal; });
  } else {
    hit = NewestFirst(table, [&](const Entry& e) { return e.ordinal == ordinal; });
  }
  return hit == kNone ? nullptr : &entries_[hit].address;
}

// Module names are matched with their case; only OS names get a case-blind match, in Find.
uint32_t ExportRegistry::TableOf(std::string_view module, uint32_t hash) const {
  return index_.Find(hash, [&](uint32_t v) { return ModuleOf(tables_[v]) == module; });
}

uint32_t ExportRegistry::TableOf(std::string_view module) const { return TableOf(module, NameIndex::Hash(module)); }

// The returned reference holds until another table is added. The caller must store exactly
// `adding` entries and then call CloseTable. With no entries the table is still created, so
// HasModule finds it.
ExportRegistry::Table& ExportRegistry::OpenTable(std::string_view module, size_t adding) {
  const uint32_t hash = NameIndex::Hash(module);
  uint32_t position = TableOf(module, hash);
  if (position == kNone) {
    position = static_cast<uint32_t>(tables_.size());
    tables_.emplace_back();
    tables_.back().nameOffset = Keep(module);
    tables_.back().nameLength = static_cast<uint32_t>(module.size());
    // TableOf has just found no such name, so there is nothing to replace and the test refuses
    // each candidate.
    index_.Set(hash, position, [](uint32_t) { return false; });
    ++live_;
    osTableKnown_ = false;
  }
  Table& table = tables_[position];
  const auto next = static_cast<uint32_t>(entries_.size());
  // A table added to last goes on in its run; otherwise a new run starts.
  if (adding != 0 && (table.lastRun == kNone || runs_[table.lastRun].begin + runs_[table.lastRun].count != next)) {
    // The count stays 0 until CloseTable. If A adds 3 entries, B adds 2 and A adds again, `next`
    // is 5 but A's run ends at 3, so A gets a second run beginning at 5.
    runs_.push_back(Run{next, 0, table.lastRun});
    table.lastRun = static_cast<uint32_t>(runs_.size() - 1);
  }
  return table;
}

void ExportRegistry::CloseTable(Table& table, size_t added) {
  if (added == 0) return;
  runs_[table.lastRun].count += static_cast<uint32_t>(added);
  table.size += static_cast<uint32_t>(added);
  const auto end = static_cast<uint32_t>(entries_.size());
  if (!table.indexes && table.size >= kIndexFrom) {
    table.indexes = std::make_unique<Table::Indexes>();
    table.indexes->byName.Reserve(table.size);
    // On reaching the threshold the entries of earlier additions are indexed too, not just the new
    // ones.
    for (uint32_t i : InOrder(table)) IndexName(table, i);
  } else if (table.indexes) {
    // The new entries are the last of the shared list: with `end` 40 and 3 added, they are 37 to
    // 39.
    for (uint32_t i = end - static_cast<uint32_t>(added); i < end; ++i) {
      IndexName(table, i);
      if (table.indexes->ordinals) IndexOrdinal(table, i);
    }
  }
}

// Entries and name bytes stay in storage until Clear. Adding the module again opens a new table at
// the end of the list, which can change which OS table comes first.
void ExportRegistry::RemoveModule(std::string_view module) {
  const uint32_t position = TableOf(module);
  if (position == kNone) return;
  index_.Erase(NameIndex::Hash(module), [&](uint32_t v) { return v == position; });
  // The name stays readable for the index's other entries; the entries
  // are no longer reached.
  Table& table = tables_[position];
  table.lastRun = kNone;
  table.size = 0;
  table.indexes.reset();
  table.live = false;
  --live_;
  osTableKnown_ = false;
}

void ExportRegistry::Reserve(size_t modules) {
  // Most modules export a handful of functions by name and ordinal, with
  // short names; more only grows the lists.
  constexpr size_t kEntriesPerModule = 8, kNameBytesPerModule = 64;
  tables_.reserve(modules);
  runs_.reserve(modules);
  index_.Reserve(modules);
  entries_.reserve(modules * kEntriesPerModule);
  // GrowNames takes the bytes wanted beyond those in use, so the free space is compared first; 10
  // modules ask for 640 bytes.
  if (namesCapacity_ - namesSize_ < modules * kNameBytesPerModule) GrowNames(modules * kNameBytesPerModule);
}

// The pool and its capacity are kept, as are the logging and redirection switches.
void ExportRegistry::Clear() {
  tables_.clear();
  runs_.clear();
  entries_.clear();
  namesSize_ = 0;
  index_.Clear();
  live_ = 0;
  osTableKnown_ = false;
}

bool ExportRegistry::HasModule(std::string_view module) const { return TableOf(module) != kNone; }

void ExportRegistry::PrefetchLookup(std::string_view dll, uint32_t nameHash) const {
  // Only the OS table is found without a look-up of its own.
  if (!osTableKnown_ || osTable_ == kNone || !IsOsName(dll)) return;
  const Table& table = tables_[osTable_];
  if (table.indexes) table.indexes->byName.Prefetch(nameHash);
}

const ExportRegistry::Table* ExportRegistry::Find(std::string_view dll) const {
  if (IsOsName(dll)) {
    if (!osTableKnown_) {
      // Absence is cached as well: kNone with `osTableKnown_` set spares later look-ups the scan
      // until a table is added or removed.
      osTable_ = kNone;
      for (size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i].live && IsOsName(ModuleOf(tables_[i]))) {
          osTable_ = static_cast<uint32_t>(i);
          break;
        }
      osTableKnown_ = true;
    }
    return osTable_ == kNone ? nullptr : &tables_[osTable_];
  }
  const uint32_t position = TableOf(dll);
  return position == kNone ? nullptr : &tables_[position];
}

// Tries the export itself, then, for an OS name whose table exists, the catastrophic-failure
// export, and otherwise gives 0. A redirected import therefore counts as found for the caller.
uint32_t ExportRegistry::LookupByName(std::string_view dll, std::string_view name, std::string_view importer) const {
  const Table* table = Find(dll);
  if (table) {
    if (const uint32_t* hit = FindName(*table, name)) return *hit;
    if (redirectOs_ && IsOsName(dll)) {
      if (const uint32_t* fallback = FindName(*table, kCatastrophicApiFailure)) {
        if (logRedirected_) {
          // The views need not end in a zero byte, which `%s` requires, hence the copies.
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

// Ordinals have no fallback: a miss gives 0 even for the OS table.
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
