#include "foundation/text/LanguageTable.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "foundation/files/PathHelpers.h"
#include "foundation/text/StringTableText.h"

namespace {

std::mutex g_folderLock;
std::string g_folder;

// A table's handle: only its address matters.
struct LanguageTableModule {
  int languageId;
};

}  // namespace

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
  auto* module = new LanguageTableModule{languageId};
  platform::RegisterStringTable(module, std::move(table));
  return module;
}

void FreeLanguageTable(HMODULE table) {
  if (table == nullptr) return;
  platform::UnregisterStringTable(table);
  delete static_cast<LanguageTableModule*>(table);
}
