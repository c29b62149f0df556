#pragma once
// The language of the run: the "/language" option (or the ini file), else
// the installation's "PrimaryLangID", loaded as a language table; when that
// table is missing, the user's and then the system's locale; when none
// loads, the program's own texts (1033).

#include <functional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/resource/StringTable.h"

struct LanguageChoice {
  int languageId = 1033;
  HMODULE table = nullptr;             // null: the program's own texts
  std::vector<int> tried;              // the ids tried, in order
  std::vector<std::string> skipped;    // lines of the loaded table left out
};

using LanguageTableLoader = std::function<HMODULE(int languageId, std::vector<std::string>* skipped)>;

// `configured` is the option's id (0 when none). Does not touch the
// resource instance.
LanguageChoice ChooseLanguage(int configured, const LanguageTableLoader& load);
