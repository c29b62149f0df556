#pragma once
// The exports of the modules that will be on the device, one table per
// module name, for resolving imports. Additions go to the front of a
// table, so the latest export of a name or ordinal is the one found.
// Tables keep the order in which their modules came; the OS table (the
// first whose name ends in ".EXE") answers for every ".EXE" name.

#include <cstdint>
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

inline constexpr const char* kCatastrophicApiFailure = "QorCatastrophicAPIFailure";

class ExportRegistry {
 public:
  ExportRegistry() = default;
  ExportRegistry(const ExportRegistry&) = delete;
  ExportRegistry& operator=(const ExportRegistry&) = delete;

  // Adds the entries in the order given, each to the front of the module's
  // table (created at the end of the list when new).
  void AddExports(std::string_view module, std::vector<ExportEntry> exports);
  // The same, each address given by `address(entry's address)`.
  template <class MapAddress>
  void AddExports(std::string_view module, std::span<const ExportEntry> exports, MapAddress address) {
    Table& table = OpenTable(module, exports.size());
    for (const ExportEntry& e : exports) {
      table.entries.push_back(e);
      table.entries.back().address = address(e.address);
    }
    CloseTable(table, exports.size());
  }
  void RemoveModule(std::string_view module);
  void Clear();
  // Room for this many module tables.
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
  struct Table {
    std::string module;
    bool live = true;
    // In addition order; the latest addition wins, as the front of the
    // list would.
    std::vector<ExportEntry> entries;
    // Large tables are also indexed; the ordinals once asked for.
    struct Indexes {
      NameIndex byName;
      NameIndex byOrdinal;
      bool ordinals = false;
    };
    std::unique_ptr<Indexes> indexes;
  };
  // The module's table (created when new), with room for `adding` more.
  Table& OpenTable(std::string_view module, size_t adding);
  // Indexes what the last `added` entries brought.
  void CloseTable(Table& table, size_t added);
  static void IndexName(const Table& table, uint32_t position);
  static void IndexOrdinal(const Table& table, uint32_t position);
  static const uint32_t* FindName(const Table& table, std::string_view name);
  static const uint32_t* FindOrdinal(const Table& table, uint16_t ordinal);
  const Table* Find(std::string_view dll) const;
  uint32_t TableOf(std::string_view module) const;

  // Removed tables stay in place, emptied, so positions hold.
  std::vector<Table> tables_;
  NameIndex index_;
  size_t live_ = 0;
  // The OS table, found again after the tables change.
  mutable uint32_t osTable_ = NameIndex::kNone;
  mutable bool osTableKnown_ = false;
  bool logUnresolved_ = false;
  bool logRedirected_ = false;
  bool redirectOs_ = true;
};

}  // namespace flintmark
