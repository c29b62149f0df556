/*
 * Holds one string table per module in a shared map and serves LoadString calls from it.
 * Registering and unregistering change the map, and lookups read it, all under one lock. Find
 * hands out a copy of the text, so the loaders convert and cut it without holding the lock.
 */
#include "platform/resource/StringTable.h"

#include <algorithm>
#include <mutex>

#include "platform/codepage/CodePage.h"

namespace platform {

namespace {

std::mutex g_lock;

// Built on first use, so a static initialiser elsewhere can register a table. Callers must hold
// g_lock.
std::map<HMODULE, std::map<UINT, std::u16string>>& Tables() {
  static std::map<HMODULE, std::map<UINT, std::u16string>> tables;
  return tables;
}

// The text of `id` in `module`; false when there is none.
bool Find(HMODULE module, UINT id, std::u16string* text) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto table = Tables().find(module);
  if (table == Tables().end()) return false;
  auto entry = table->second.find(id);
  if (entry == table->second.end()) return false;
  *text = entry->second;
  return true;
}

}  // namespace

void RegisterStringTable(HMODULE module, std::map<UINT, std::u16string> table) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Replaces the whole table: ids missing from the new one are gone, not merged.
  Tables()[module] = std::move(table);
}

void UnregisterStringTable(HMODULE module) {
  std::lock_guard<std::mutex> hold(g_lock);
  Tables().erase(module);
}

}  // namespace platform

namespace win {

int LoadStringW(HMODULE module, UINT id, WCHAR* buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Leaves an empty string in the buffer if the lookup fails.
  buffer[0] = u'\0';
  std::u16string text;
  if (!platform::Find(module, id, &text)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One place is kept for the terminator: "ABCDE" with size 4 copies "ABC" and returns 3.
  size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), buffer);
  buffer[count] = u'\0';
  return static_cast<int>(count);
}

int LoadStringA(HMODULE module, UINT id, char* buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  std::u16string text;
  if (!platform::Find(module, id, &text)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  int units = static_cast<int>(text.size());
  // The first call measures and the second converts. The length is passed explicitly, so `bytes`
  // counts no terminator.
  int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  // A failed conversion gives an empty string and a return of 0.
  std::string narrow(static_cast<size_t>(std::max(bytes, 0)), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), units, narrow.data(), bytes, nullptr, nullptr);
  size_t count = std::min(narrow.size(), static_cast<size_t>(size) - 1);
  std::copy(narrow.begin(), narrow.begin() + static_cast<std::ptrdiff_t>(count), buffer);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

}  // namespace win
