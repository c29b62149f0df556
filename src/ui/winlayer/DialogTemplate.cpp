/*
 * Parses tab-separated dialog tables and finds templates in them by dialog id. The program's
 * built-in table is parsed once on first use, while language tables are loaded from files and kept
 * per module. FindDialogTemplate asks the table of the current resource instance first and falls
 * back to the built-in one for each dialog separately, so a language may translate only some
 * dialogs. One mutex guards the language tables and the record of missing ids.
 */
#include "ui/winlayer/DialogTemplate.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "foundation/text/LanguageTable.h"
#include "foundation/text/ResourceInstance.h"
#include "foundation/text/StringTableText.h"
#include "logging/clogger/CLogger.h"

// The bytes of resources/dialogs/1033.txt, generated at build time.
extern const unsigned char kProgramDialogs1033[];
extern const size_t kProgramDialogs1033Size;

namespace winlayer {

namespace {

// "dialog" belongs here too, since a dialog's own line carries it as its kind.
const std::set<std::string>& Kinds() {
  static const std::set<std::string> kinds = {"dialog", "static", "icon",  "bitmap", "divider",  "edit",  "button",
                                              "check",  "radio",  "group", "combo",  "list",     "tree",  "progress",
                                              "slider"};
  return kinds;
}

// Empty fields are kept, so "a", two tabs and "b" give three. The views point into the line and
// must not outlive its text.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// At most six characters, sign included, keep the value within 999999, so it cannot overflow. A
// lone minus, a plus sign or a blank is refused, and the output is written only on success.
bool ParseNumber(std::string_view text, int minimum, int maximum, int* out) {
  if (text.empty() || text.size() > 6) return false;
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  value = negative ? -value : value;
  if (value < minimum || value > maximum) return false;
  *out = value;
  return true;
}

struct LanguageDialogs {
  std::mutex lock;
  std::map<HMODULE, DialogTable> tables;
  std::set<int> reportedMissing;
};

LanguageDialogs& Languages() {
  static LanguageDialogs* languages = new LanguageDialogs;
  return *languages;
}

}  // namespace

// Compares whole words and case: "group" does not match a style "group:size".
bool ControlTemplate::Has(std::string_view style) const {
  for (const std::string& word : styles)
    if (word == style) return true;
  return false;
}

// With duplicate ids the first wins. The pointer lasts only while the controls vector is
// unchanged.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
  for (const ControlTemplate& control : controls)
    if (control.id == controlId) return &control;
  return nullptr;
}

// Works in two passes: dialog lines fill the table while control lines wait in a list, so a
// control may stand before its dialog. A faulty line is reported and passed over without stopping
// the rest; a null `skipped` drops the reports.
DialogTable ParseDialogTable(std::string_view text, std::vector<std::string>* skipped) {
  DialogTable table;
  std::vector<std::pair<int, ControlTemplate>> controls;
  int number = 0;
  auto skip = [&](const std::string& fault) {
    if (skipped) skipped->push_back("line " + std::to_string(number) + ": " + fault);
  };
  size_t start = 0;
  // The last line may lack a newline. When none is found, start moves past the size to end the
  // loop; a text ending in a newline yields one more empty line, which is ignored.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> fields = SplitTabs(line);
    if (fields.size() < 8 || fields.size() > 9) {
      skip("expected 8 or 9 tab-separated fields");
      continue;
    }
    int dialogId = 0, controlId = 0;
    if (!ParseNumber(fields[0], 1, 65535, &dialogId) || !ParseNumber(fields[1], 0, 65535, &controlId)) {
      skip("bad dialog or control id");
      continue;
    }
    ControlTemplate control;
    control.id = controlId;
    control.kind = std::string(fields[2]);
    // Control 0 and kind "dialog" must come together: a "static" with id 0 is refused, and so is a
    // "dialog" with id 5.
    if (!Kinds().count(control.kind) || (control.kind == "dialog") != (controlId == 0)) {
      skip("unknown kind \"" + control.kind + "\", or a dialog line not of control 0");
      continue;
    }
    std::string fault;
    if (!DecodeStringTableText(fields[3], &control.text, &fault)) {
      skip(fault);
      continue;
    }
    if (!ParseNumber(fields[4], -2000, 2000, &control.x) || !ParseNumber(fields[5], -2000, 2000, &control.y) ||
        !ParseNumber(fields[6], 0, 2000, &control.width) || !ParseNumber(fields[7], 0, 2000, &control.height)) {
      skip("bad rectangle");
      continue;
    }
    if (fields.size() == 9) {
      std::istringstream words{std::string(fields[8])};
      // Extraction splits on any run of blanks, so doubled spaces give no empty styles.
      for (std::string word; words >> word;) control.styles.push_back(word);
    }
    if (control.kind == "dialog") {
      // The first dialog line stays in force; controls are matched by dialog id alone, so they
      // still join it.
      if (table.count(dialogId)) {
        skip("dialog " + std::to_string(dialogId) + " given twice");
        continue;
      }
      DialogTemplate& dialog = table[dialogId];
      dialog.id = dialogId;
      dialog.caption = control.text;
      dialog.width = control.width;
      dialog.height = control.height;
      continue;
    }
    controls.emplace_back(dialogId, std::move(control));
  }
  // Controls keep their order in the text within each dialog. BuildControls creates the widgets in
  // that order, which Qt uses as the default tab order.
  for (auto& [dialogId, control] : controls) {
    auto found = table.find(dialogId);
    if (found == table.end()) {
      if (skipped) skipped->push_back("control " + std::to_string(control.id) + " of dialog " +
                                      std::to_string(dialogId) + " without a dialog line");
      continue;
    }
    found->second.controls.push_back(std::move(control));
  }
  return table;
}

// The static makes the parse happen once even when threads race for it. The table is never freed,
// so pointers into it stay valid.
const DialogTable& ProgramDialogs() {
  static const DialogTable* table = [] {
    std::vector<std::string> skipped;
    auto* parsed = new DialogTable(ParseDialogTable(
        std::string_view(reinterpret_cast<const char*>(kProgramDialogs1033), kProgramDialogs1033Size), &skipped));
    for (const std::string& line : skipped) std::fprintf(stderr, "The program's dialog table: %s\n", line.c_str());
    return parsed;
  }();
  return *table;
}

// A template from a language table is valid until that module's table is freed or loaded again, so
// callers must not keep the pointer beyond that. The lock covers the lookup, not the later use.
const DialogTemplate* FindDialogTemplate(int dialogId) {
  LanguageDialogs& languages = Languages();
  std::lock_guard<std::mutex> hold(languages.lock);
  auto language = languages.tables.find(GetResourceInstance());
  if (language != languages.tables.end()) {
    auto found = language->second.find(dialogId);
    if (found != language->second.end()) return &found->second;
  }
  const DialogTable& program = ProgramDialogs();
  auto found = program.find(dialogId);
  if (found != program.end()) return &found->second;
  // insert succeeds only for a new id, so each missing dialog is logged once however often it is
  // asked for.
  if (languages.reportedMissing.insert(dialogId).second)
    LOG_PRINT("Dialogs", 1, "No template for dialog %d", dialogId);
  return nullptr;
}

// False means only that the file could not be opened; faulty lines are logged and the remaining
// ones still count as loaded. Reading and parsing happen before the lock is taken, so lookups do
// not wait for the disk.
bool LoadLanguageDialogs(int languageId, HMODULE module, std::vector<std::string>* skipped) {
  std::string path = LanguageTableFolder() + "/dialogs-" + std::to_string(languageId) + ".tsv";
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::vector<std::string> faults;
  // The temporary text lasts through the parse, and the table holds copies of what it needs.
  DialogTable table = ParseDialogTable(bytes.str(), &faults);
  for (const std::string& fault : faults) LOG_PRINT("Dialogs", 10, "%s: %s", path.c_str(), fault.c_str());
  if (skipped) skipped->insert(skipped->end(), faults.begin(), faults.end());
  LanguageDialogs& languages = Languages();
  std::lock_guard<std::mutex> hold(languages.lock);
  // Loading again for the same module replaces its whole table instead of merging.
  languages.tables[module] = std::move(table);
  return true;
}

// A module without a table is ignored. Afterwards lookups for it use the program's own dialogs.
void FreeLanguageDialogs(HMODULE module) {
  LanguageDialogs& languages = Languages();
  std::lock_guard<std::mutex> hold(languages.lock);
  languages.tables.erase(module);
}

}  // namespace winlayer
