#pragma once
// Language tables: the program's texts in another language, one file
// "strings-<language id>.tsv" (the line format of the program's own table)
// in the "resources" folder beside the program. A loaded table is
// registered under a module handle of its own, which start-up makes the
// resource instance; no code is loaded. Lines that do not parse are left
// out and reported to the caller.

#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/resource/StringTable.h"

// The handle of the table, or null when the file cannot be read. `skipped`
// (when given) receives a description of each line left out.
HMODULE LoadLanguageTable(int languageId, std::vector<std::string>* skipped);
// Unregisters the table and gives its handle back; null is ignored.
void FreeLanguageTable(HMODULE table);
// The file a loaded table was read from; false for any other handle.
bool LanguageTablePath(HMODULE table, std::string* path);

// The folder the tables are read from: "<program folder>/resources"
// unless a folder was set (tests); an empty text restores that.
std::string LanguageTableFolder();
void SetLanguageTableFolder(const std::string& folder);
