/*
 * Answers a few platform metric and colour indices from Qt, so that drawing code written against
 * those indices follows the application's look. Both functions are plain switches that cache
 * nothing: a changed style or palette shows at the next call.
 */
#include "ui/winlayer/SystemMetrics.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

namespace winlayer {

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    // Falls back to 16 when there is no style to ask.
    case SM_CXVSCROLL: return QApplication::style() ? QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
    default: return 0;
  }
}

QColor GetSysColor(int index) {
  const QPalette palette = QGuiApplication::palette();
  switch (index) {
    case COLOR_WINDOW: return palette.color(QPalette::Active, QPalette::Base);
    case COLOR_WINDOWTEXT: return palette.color(QPalette::Active, QPalette::WindowText);
    case COLOR_BTNFACE: return palette.color(QPalette::Active, QPalette::Button);
    case COLOR_BTNSHADOW: return palette.color(QPalette::Active, QPalette::Dark);
    // Read from the Disabled group, since the same role in the Active group is the colour of
    // ordinary text.
    case COLOR_GRAYTEXT: return palette.color(QPalette::Disabled, QPalette::Text);
    case COLOR_HIGHLIGHT: return palette.color(QPalette::Active, QPalette::Highlight);
    case COLOR_HIGHLIGHTTEXT: return palette.color(QPalette::Active, QPalette::HighlightedText);
    default: return QColor(0, 0, 0);
  }
}

}  // namespace winlayer
