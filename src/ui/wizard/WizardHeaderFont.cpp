/*
 * Builds the caption and the optional title font that a wizard's pages share.
 */
#include "ui/wizard/WizardHeaderFont.h"

#include <QtGui/QFont>

#include "foundation/text/ResourceInstance.h"
#include "ui/winlayer/AnsiText.h"

WizardHeaderFont::WizardHeaderFont(int titleId, const char* suffix, bool makeFont)
    : titleStringId(titleId), captionSuffix(suffix ? suffix : "") {
  LoadResourceStringW(static_cast<UINT>(titleStringId), &caption);
  if (!captionSuffix.empty()) {
    // Without a loaded name the caption is the suffix alone, with no separator.
    if (!caption.empty()) caption += u" - ";
    caption += winlayer::WidenAnsi(captionSuffix.c_str());
  }
  if (makeFont) {
    font = std::make_unique<QFont>("Verdana Bold");
    font->setBold(true);
    font->setPointSize(12);
  }
}

// Defined here because destroying the font needs the complete QFont, which the header only
// declares.
WizardHeaderFont::~WizardHeaderFont() = default;
