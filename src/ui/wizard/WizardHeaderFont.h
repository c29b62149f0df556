#pragma once
// One per wizard, shared by its pages: the caption of every page (the
// wizard's name, then " - " and the suffix when there is one), the id of
// the wizard's name, and the bold header font of exterior pages' titles.

#include <memory>
#include <string>

class QFont;

namespace winlayer {
class PropertySheet;
}

struct WizardHeaderFont {
  // `makeFont` false leaves the record without a font (titles then keep
  // the dialog's own font).
  WizardHeaderFont(int titleStringId, const char* captionSuffix, bool makeFont = true);
  ~WizardHeaderFont();
  WizardHeaderFont(const WizardHeaderFont&) = delete;
  WizardHeaderFont& operator=(const WizardHeaderFont&) = delete;

  // "Verdana Bold", bold, 12 points; fontconfig's substitute where the face
  // is missing. Null when the record has none.
  std::unique_ptr<QFont> font;
  int titleStringId = 0;
  std::string captionSuffix;
  std::u16string caption;
  // The owning sheet, set by it before it builds its pages.
  winlayer::PropertySheet* wizard = nullptr;
};
