#pragma once
// The exports of the modules that will be on the device, one table per
// module name, for resolving imports. Additions go to the front of a
// table, so the latest export of a name or ordinal is the one found.
// Lookups go through per-table indexes; the OS table (the first whose name
// ends in ".EXE") answers for every ".EXE" name.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  void RemoveModule(std::string_view module);
  void Clear();
  bool HasModule(std::string_view module) const;
  size_t ModuleCount() const { return tables_.size(); }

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
    // In addition order; the latest addition wins, as the front of the
    // list would. Large tables are also indexed.
    std::vector<ExportEntry> entries;
    std::unordered_map<std::string, uint32_t> byName;
    std::unordered_map<uint16_t, uint32_t> byOrdinal;
    bool indexed = false;
    const uint32_t* FindName(std::string_view name) const;
    const uint32_t* FindOrdinal(uint16_t ordinal) const;
    void Index(const ExportEntry& e);
  };
  const Table* Find(std::string_view dll) const;

  std::list<Table> tables_;
  std::unordered_map<std::string, std::list<Table>::iterator> index_;
  // The OS table, found again after the tables change.
  mutable const Table* osTable_ = nullptr;
  mutable bool osTableKnown_ = false;
  bool logUnresolved_ = false;
  bool logRedirected_ = false;
  bool redirectOs_ = true;
};

}  // namespace flintmark
