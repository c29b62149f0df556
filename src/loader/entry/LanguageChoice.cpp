/*
 * Asks the loader for one language id after another until it returns a table, noting each id
 * tried.
 */
#include "loader/entry/LanguageChoice.h"

#include "foundation/registry/RegKey.h"
#include "platform/registry/Registry.h"
#include "platform/system/OsRecord.h"

LanguageChoice ChooseLanguage(int configured, const LanguageTableLoader& load) {
  LanguageChoice choice;
  int id = configured;
  if (id == 0) {
    RegKey desktop(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common\\Installations\\Desktop", false, win::KEY_READ);
    DWORD primary = 0;
    if (desktop.QueryDWORD("PrimaryLangID", &primary)) id = static_cast<int>(primary);
  }
  auto attempt = [&](int candidate) {
    choice.tried.push_back(candidate);
    // Cleared for each attempt, so the lines belong to the last table tried and not to a failed
    // one before it.
    choice.skipped.clear();
    HMODULE table = load ? load(candidate, &choice.skipped) : nullptr;
    if (table) {
      choice.table = table;
      choice.languageId = candidate;
    }
    return table != nullptr;
  };
  if (attempt(id)) return choice;
  // 1033 is the language of the program's own texts, so a missing 1033 table leads straight to
  // those and not to a locale.
  if (id != 1033) {
    // The low 16 bits of a locale id are its language id: 0x00010407 gives 0x0407, which is 1031.
    if (attempt(static_cast<int>(win::GetUserDefaultLCID() & 0xFFFF))) return choice;
    if (attempt(static_cast<int>(win::GetSystemDefaultLCID() & 0xFFFF))) return choice;
  }
  choice.skipped.clear();
  choice.languageId = 1033;
  return choice;
}
