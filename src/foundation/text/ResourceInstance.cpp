/*
 * Keeps one process-wide module handle that decides where texts are looked up, and registers the
 * compiled-in table under the program's own module. Lookups that name no module read the handle at
 * the time of the call, so a switch takes effect from the next lookup.
 */
#include "foundation/text/ResourceInstance.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <string_view>

#include "foundation/text/StringTableText.h"
#include "foundation/text/TextHelpers.h"
#include "platform/module/Module.h"

// The bytes of resources/strings/1033.txt, generated at build time.
extern const unsigned char kProgramStrings1033[];
extern const size_t kProgramStrings1033Size;

namespace {

// Null stands for the program itself, so lookups have a module even before SetResourceInstance is
// called.
std::atomic<HMODULE> g_resourceInstance{nullptr};

}  // namespace

HMODULE GetProgramModule() {
  static const HMODULE program = win::GetModuleHandleA(nullptr);
  return program;
}

HMODULE GetResourceInstance() {
  HMODULE module = g_resourceInstance.load(std::memory_order_acquire);
  return module ? module : GetProgramModule();
}

void SetResourceInstance(HMODULE module) { g_resourceInstance.store(module, std::memory_order_release); }

bool RegisterProgramStrings() {
  std::map<UINT, std::u16string> table;
  std::string error;
  // The length comes from the size constant, so the bytes need no terminator.
  std::string_view text(reinterpret_cast<const char*>(kProgramStrings1033), kProgramStrings1033Size);
  if (!ParseStringTableText(text, &table, &error)) {
    std::fprintf(stderr, "The program's string table cannot be read: %s\n", error.c_str());
    return false;
  }
  platform::RegisterStringTable(GetProgramModule(), std::move(table));
  return true;
}

size_t LoadResourceString(UINT id, std::string* out) { return LoadResourceString(GetResourceInstance(), id, out); }

size_t LoadResourceStringW(UINT id, std::u16string* out) {
  return LoadResourceStringW(GetResourceInstance(), id, out);
}
