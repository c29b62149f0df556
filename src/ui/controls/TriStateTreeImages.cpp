#include "ui/controls/TriStateTreeImages.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

#include "ui/winlayer/SystemMetrics.h"

namespace {

QImage Blank(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

enum CheckFrame { kNoFrame, kUnchecked, kChecked, kPartly };

QImage CheckImage(int width, int height, CheckFrame frame, bool enabled) {
  QImage image = Blank(width, height);
  if (frame == kNoFrame) return image;
  QStyleOptionButton option;
  // The frame's rectangle: left 1, top 1, right width - 2, bottom height - 2.
  option.rect = QRect(1, 1, width - 3, height - 3);
  option.palette = QApplication::palette();
  option.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
  switch (frame) {
    case kUnchecked: option.state |= QStyle::State_Off; break;
    case kChecked: option.state |= QStyle::State_On; break;
    default: option.state |= QStyle::State_NoChange | QStyle::State_Sunken; break;
  }
  if (!enabled) option.palette.setCurrentColorGroup(QPalette::Disabled);
  QPainter painter(&image);
  QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, nullptr);
  return image;
}

enum Glyph { kDot, kPlus, kMinus };

QImage GlyphImage(int width, int height, Glyph glyph) {
  QImage image = Blank(width, height);
  const int w = ((width - 6) + 1) / 2 * 2, h = ((height - 6) + 1) / 2 * 2;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The box from (3,3) to (w+2,h+2), exclusive: a white inside in a
  // one-pixel shadow-coloured border.
  painter.fillRect(QRect(3, 3, w - 1, h - 1), Qt::white);
  painter.setPen(QPen(winlayer::GetSysColor(winlayer::COLOR_BTNSHADOW), 0));
  painter.drawRect(QRect(3, 3, w - 2, h - 2));
  const int cx = w / 2 + 2, cy = h / 2 + 2;
  painter.setPen(QPen(winlayer::GetSysColor(winlayer::COLOR_WINDOWTEXT), 0));
  if (glyph == kDot) {
    painter.drawPoint(cx, cy);
  } else {
    // Each line from centre - half + 3 to centre + half - 2, the end left out.
    painter.drawLine(cx - w / 2 + 3, cy, cx + w / 2 - 3, cy);
    if (glyph == kPlus) painter.drawLine(cx, cy - h / 2 + 3, cx, cy + h / 2 - 3);
  }
  return image;
}

}  // namespace

std::vector<QImage> BuildTriStateCheckImages(int width, int height) {
  std::vector<QImage> images;
  for (bool enabled : {true, false})
    for (CheckFrame frame : {kUnchecked, kChecked, kPartly, kNoFrame})
      images.push_back(CheckImage(width, height, frame, enabled));
  return images;
}

std::vector<QImage> BuildTriStateGlyphImages(int width, int height) {
  return {GlyphImage(width, height, kDot), GlyphImage(width, height, kPlus), GlyphImage(width, height, kMinus)};
}
