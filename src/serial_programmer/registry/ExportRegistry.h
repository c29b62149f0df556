#pragma once
// The exports of the modules that will be on the device, one table per
// module name, for resolving imports. Additions go to the front of a
// table, so the latest export of a name or ordinal is the one found.
// Tables keep the order in which their modules came; the OS table (the
// first whose name ends in ".EXE") answers for every ".EXE" name.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serial_programmer/registry/NameIndex.h"

namespace flintmark {

struct ExportEntry {
  bool hasName = false;
  std::string name;
  uint16_t ordinal = 0;
  uint32_t address = 0;
};

// An export whose name lies in bytes the caller keeps while adding it.
struct ExportView {
  bool hasName = false;
  std::string_view name;
  uint16_t ordinal = 0;
  uint32_t address = 0;
};

inline constexpr const char* kCatastrophicApiFailure = "QorCatastrophicAPIFailure";

class ExportRegistry {
 public:
  ExportRegistry() = default;
  ExportRegistry(const ExportRegistry&) = delete;
  ExportRegistry& operator=(const ExportRegistry&) = delete;

  // Adds the entries in the order given, each to the front of the module's
  // table (created at the end of the list when new).
  void AddExports(std::string_view module, std::span<const ExportEntry> exports) {
    AddExports(module, exports, [](uint32_t address) { return address; });
  }
  void AddExports(std::string_view module, const std::vector<ExportEntry>& exports) {
    AddExports(module, std::span<const ExportEntry>(exports));
  }
  void AddExports(std::string_view module, std::span<const ExportView> exports) {
    AddExports(module, exports, [](uint32_t address) { return address; });
  }
  // The same, each address given by `address(entry's address)`.
  template <class Export, class MapAddress>
  void AddExports(std::string_view module, std::span<const Export> exports, MapAddress address) {
    Table& table = OpenTable(module, exports.size());
    for (const Export& e : exports) Store(e, address(e.address));
    CloseTable(table, exports.size());
  }
  // Hints for a walk: the module's table, and the look-up of an import,
  // are wanted soon (the names given by their NameIndex::Hash).
  void PrefetchModule(uint32_t moduleHash) const { index_.Prefetch(moduleHash); }
  void PrefetchLookup(std::string_view dll, uint32_t nameHash) const;
  void RemoveModule(std::string_view module);
  // Empties the registry; its storage stays for the next filling.
  void Clear();
  // Room for this many module tables, with a few exports each.
  void Reserve(size_t modules);
  bool HasModule(std::string_view module) const;
  size_t ModuleCount() const { return live_; }

  // The run address of the export, 0 when none.
  uint32_t LookupByName(std::string_view dll, std::string_view name, std::string_view importer) const;
  uint32_t LookupByOrdinal(std::string_view dll, uint16_t ordinal, std::string_view importer) const;

  // Diagnostic switches (the library keeps both logs off) and the
  // redirection of missing OS imports (on).
  void SetLogUnresolved(bool on) { logUnresolved_ = on; }
  void SetLogRedirected(bool on) { logRedirected_ = on; }
  void SetRedirectOsImports(bool on) { redirectOs_ = on; }

 private:
  static constexpr uint32_t kNone = NameIndex::kNone;
  // An export as the tables keep it: its name in the registry's text pool.
  struct Entry {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t address;
    uint16_t ordinal;
    bool hasName;
  };
  // A run of one table's entries in the shared entry list; a table that
  // was added to while others were, has several, each naming the one
  // before.
  struct Run {
    uint32_t begin;
    uint32_t count;
    uint32_t previous;
  };
  struct Table {
    uint32_t nameOffset = 0;
    uint32_t nameLength = 0;
    uint32_t lastRun = kNone;
    uint32_t size = 0;
    bool live = true;
    // Large tables are also indexed (entry numbers); the ordinals once
    // asked for.
    struct Indexes {
      NameIndex byName;
      NameIndex byOrdinal;
      bool ordinals = false;
    };
    std::unique_ptr<Indexes> indexes;
  };

  std::string_view Text(uint32_t offset, uint32_t length) const { return {names_.get() + offset, length}; }
  std::string_view NameOf(const Entry& e) const { return Text(e.nameOffset, e.nameLength); }
  std::string_view ModuleOf(const Table& t) const { return Text(t.nameOffset, t.nameLength); }
  // Copies the text into the pool; gives its offset there.
  uint32_t Keep(std::string_view text) {
    if (namesCapacity_ - namesSize_ < text.size()) GrowNames(text.size());
    const size_t offset = namesSize_;
    if (!text.empty()) std::memcpy(names_.get() + offset, text.data(), text.size());
    namesSize_ += text.size();
    return static_cast<uint32_t>(offset);
  }
  void GrowNames(size_t more);
  template <class Export>
  void Store(const Export& e, uint32_t address) {
    entries_.push_back(Entry{e.hasName ? Keep(e.name) : 0, e.hasName ? static_cast<uint32_t>(e.name.size()) : 0,
                             address, e.ordinal, e.hasName});
  }
  // The module's table (created when new), its next entries to come at
  // the end of the entry list.
  Table& OpenTable(std::string_view module, size_t adding);
  // Counts and indexes what the last `added` entries brought.
  void CloseTable(Table& table, size_t added);
  // Calls `visit` for the table's entries, latest first, until it answers
  // true; gives that entry's number or kNone.
  template <class Visit>
  uint32_t NewestFirst(const Table& table, Visit visit) const {
    for (uint32_t r = table.lastRun; r != kNone; r = runs_[r].previous)
      for (uint32_t i = runs_[r].begin + runs_[r].count; i-- > runs_[r].begin;)
        if (visit(entries_[i])) return i;
    return kNone;
  }
  // The table's entry numbers in addition order.
  std::vector<uint32_t> InOrder(const Table& table) const;
  void IndexName(const Table& table, uint32_t entry) const;
  void IndexOrdinal(const Table& table, uint32_t entry) const;
  const uint32_t* FindName(const Table& table, std::string_view name) const;
  const uint32_t* FindOrdinal(const Table& table, uint16_t ordinal) const;
  const Table* Find(std::string_view dll) const;
  uint32_t TableOf(std::string_view module) const;
  uint32_t TableOf(std::string_view module, uint32_t hash) const;

  // Removed tables stay in place, emptied, so positions hold.
  std::vector<Table> tables_;
  std::vector<Run> runs_;
  std::vector<Entry> entries_;
  // Every table's and entry's name, one after the other.
  std::unique_ptr<char[]> names_;
  size_t namesSize_ = 0;
  size_t namesCapacity_ = 0;
  NameIndex index_;
  size_t live_ = 0;
  // The OS table, found again after the tables change.
  mutable uint32_t osTable_ = kNone;
  mutable bool osTableKnown_ = false;
  bool logUnresolved_ = false;
  bool logRedirected_ = false;
  bool redirectOs_ = true;
};

}  // namespace flintmark
