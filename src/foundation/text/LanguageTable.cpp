/*
 * Reads a language's text file into a string table, registers it under a newly allocated handle
 * and tracks the live handles. Folder and handle set each have their own lock, and no function
 * holds both at once.
 */
#include "foundation/text/LanguageTable.h"

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "foundation/files/PathHelpers.h"
#include "foundation/text/StringTableText.h"

namespace {

std::mutex g_folderLock;
std::string g_folder;

// A table's handle: its address, and the file it came from.
struct LanguageTableModule {
  int languageId;
  std::string path;
};

std::mutex g_tablesLock;
std::set<const void*> g_tables;

}  // namespace

// An empty g_folder means the default, worked out after the lock is released.
std::string LanguageTableFolder() {
  {
    std::lock_guard lock(g_folderLock);
    if (!g_folder.empty()) return g_folder;
  }
  return GetProgramFolder() + "/resources";
}

void SetLanguageTableFolder(const std::string& folder) {
  std::lock_guard lock(g_folderLock);
  g_folder = folder;
}

HMODULE LoadLanguageTable(int languageId, std::vector<std::string>* skipped) {
  const std::string path = LanguageTableFolder() + "/strings-" + std::to_string(languageId) + ".tsv";
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return nullptr;
  std::map<UINT, std::u16string> table;
  ParseStringTableTextSkippingFaults(text.str(), &table, skipped);
  // The handle is the address of this small record, so it stays unique while the table is loaded.
  auto* module = new LanguageTableModule{languageId, path};
  platform::RegisterStringTable(module, std::move(table));
  std::lock_guard lock(g_tablesLock);
  g_tables.insert(module);
  return module;
}

void FreeLanguageTable(HMODULE table) {
  if (table == nullptr) return;
  {
    std::lock_guard lock(g_tablesLock);
    // Erased before the delete, so LanguageTablePath never reads a freed record.
    g_tables.erase(table);
  }
  platform::UnregisterStringTable(table);
  delete static_cast<LanguageTableModule*>(table);
}

bool LanguageTablePath(HMODULE table, std::string* path) {
  std::lock_guard lock(g_tablesLock);
  // The handle is dereferenced only once the set knows it.
  if (table == nullptr || g_tables.count(table) == 0) return false;
  *path = static_cast<const LanguageTableModule*>(table)->path;
  return true;
}
