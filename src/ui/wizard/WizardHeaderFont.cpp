#include "ui/wizard/WizardHeaderFont.h"

#include <QtGui/QFont>

#include "foundation/text/ResourceInstance.h"
#include "platform/codepage/CodePage.h"

namespace {

std::u16string Widen(const std::string& text) {
  if (text.empty()) return {};
  int units = win::MultiByteToWideChar(win::CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<size_t>(units), u'\0');
  win::MultiByteToWideChar(win::CP_ACP, 0, text.c_str(), -1, wide.data(), units);
  wide.resize(static_cast<size_t>(units - 1));
  return wide;
}

}  // namespace

WizardHeaderFont::WizardHeaderFont(int titleId, const char* suffix, bool makeFont)
    : titleStringId(titleId), captionSuffix(suffix ? suffix : "") {
  LoadResourceStringW(static_cast<UINT>(titleStringId), &caption);
  if (!captionSuffix.empty()) {
    if (!caption.empty()) caption += u" - ";
    caption += Widen(captionSuffix);
  }
  if (makeFont) {
    font = std::make_unique<QFont>("Verdana Bold");
    font->setBold(true);
    font->setPointSize(12);
  }
}

WizardHeaderFont::~WizardHeaderFont() = default;
