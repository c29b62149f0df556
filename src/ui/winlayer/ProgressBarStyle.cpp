/*
 * Draws plain horizontal progress bars with at most three filled rectangles and hands the rest to
 * the base style. Qt asks drawControl for the groove and the contents separately; ChunkRect does
 * the arithmetic for the latter. Instance makes a new style if the old one went with its
 * application.
 */
#include "ui/winlayer/ProgressBarStyle.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOptionProgressBar>

#include <cstdint>

namespace winlayer {

namespace {

bool DrawnPlain(const QStyleOptionProgressBar& bar) {
  return (bar.state & QStyle::State_Horizontal) && !bar.invertedAppearance && bar.direction == Qt::LeftToRight &&
         !(bar.minimum == 0 && bar.maximum == 0);
}

}  // namespace

QStyle* ProgressBarStyle::Instance() {
  static QPointer<QStyle> style;
  if (!style) {
    // A fresh base style is created by name because a proxy style takes ownership of the one it is
    // given.
    style = new ProgressBarStyle(QStyleFactory::create(QApplication::style()->name()));
    style->setParent(qApp);
  }
  return style;
}

QRect ProgressBarStyle::ChunkRect(const QRect& rect, int minimum, int maximum, int progress) {
  if (maximum <= minimum || progress <= minimum || rect.isEmpty()) return QRect(rect.topLeft(), QSize(0, rect.height()));
  const int64_t span = static_cast<int64_t>(maximum) - minimum;
  // A position above the maximum counts as full. The product below is formed in 64 bits so that it
  // cannot overflow: 25 of 0-100 in a 200-pixel rectangle gives 200 * 25 / 100 = 50 pixels.
  const int64_t done = static_cast<int64_t>(progress < maximum ? progress : maximum) - minimum;
  return QRect(rect.left(), rect.top(), static_cast<int>(rect.width() * done / span), rect.height());
}

void ProgressBarStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
  if (!bar || !DrawnPlain(*bar) || (element != CE_ProgressBarGroove && element != CE_ProgressBarContents)) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  const QPalette& colours = bar->palette;
  if (element == CE_ProgressBarGroove) {
    painter->fillRect(bar->rect, colours.brush(QPalette::Mid));
    painter->fillRect(bar->rect.adjusted(1, 1, -1, -1), colours.brush(QPalette::Base));
    return;
  }
  // The two-pixel inset leaves the frame and one pixel of base colour visible around the chunk.
  const QRect chunk = ChunkRect(bar->rect.adjusted(2, 2, -2, -2), bar->minimum, bar->maximum, bar->progress);
  if (!chunk.isEmpty()) painter->fillRect(chunk, colours.brush(QPalette::Highlight));
}

}  // namespace winlayer
