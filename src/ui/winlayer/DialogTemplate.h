#pragma once
// Dialog templates of the resource module, kept as a text table: one line
// per control, tab-separated: dialog id, control id, kind, text, x, y,
// width, height (dialog units) and style words separated by blanks. The
// dialog's own line has control id 0 and kind "dialog" (its text is the
// caption, its size the client size). Texts take the string table's C
// escapes. Lines that begin with "#" and empty lines are skipped.
//
// The program's table (English, language 1033) is compiled in; a language
// may bring "dialogs-<id>.tsv" beside its string table, which then takes
// the place of the program's templates for that language's module.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/resource/StringTable.h"

namespace winlayer {

// Kinds: dialog, static, icon, bitmap, divider, edit, button, check,
// radio, group, combo, list (a report list view), tree, progress, slider.
struct ControlTemplate {
  int id = 0;
  std::string kind;
  std::u16string text;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::string> styles;  // hidden, disabled, password, multiline, readonly, default, center, right, ...

  bool Has(std::string_view style) const;
};

struct DialogTemplate {
  int id = 0;
  std::u16string caption;
  int width = 0, height = 0;
  std::vector<ControlTemplate> controls;  // in table order (the tab order)

  const ControlTemplate* Find(int controlId) const;
};

using DialogTable = std::map<int, DialogTemplate>;

// Reads a table, leaving out bad lines ("line N: fault" each in `skipped`
// when given) and controls of a dialog that has no dialog line.
DialogTable ParseDialogTable(std::string_view text, std::vector<std::string>* skipped);

// The template of the resource instance's language, else the program's;
// null when neither has it (logged once per id).
const DialogTemplate* FindDialogTemplate(int dialogId);
// The program's own table.
const DialogTable& ProgramDialogs();

// Reads "dialogs-<language>.tsv" from the language folder for `module`
// (the language's string-table handle); skipped lines are logged and
// reported. False when the file cannot be read (the program's table is
// then used for that module).
bool LoadLanguageDialogs(int languageId, HMODULE module, std::vector<std::string>* skipped);
void FreeLanguageDialogs(HMODULE module);

}  // namespace winlayer
