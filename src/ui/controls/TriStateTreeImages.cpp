/*
 * Draws the small images of a tri-state tree: the check boxes through the application's current
 * style, the expand glyphs with plain fills and lines. Both builders pass their drawing routine to
 * the same caching template, which runs it only when no kept entry matches. Style and palette come
 * from the running application, so it must exist before either is called.
 */
#include "ui/controls/TriStateTreeImages.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

#include <mutex>

#include "ui/winlayer/SystemMetrics.h"

namespace {

// A new QImage has undefined pixels, so it is cleared before anything is drawn.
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
  // Takes a margin of 6 off the size and rounds up to an even number: width 16 gives 10, width 17
  // gives 12.
  const int w = ((width - 6) + 1) / 2 * 2, h = ((height - 6) + 1) / 2 * 2;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The box from (3,3) to (w+2,h+2), exclusive: a white inside in a
  // one-pixel shadow-coloured border.
  painter.fillRect(QRect(3, 3, w - 1, h - 1), Qt::white);
  painter.setPen(QPen(winlayer::GetSysColor(winlayer::COLOR_BTNSHADOW), 0));
  // A one-pixel outline reaches one pixel past its rectangle's size, so w - 2 here matches the
  // fill's w - 1: for w 10 both cover columns 3 to 11.
  painter.drawRect(QRect(3, 3, w - 2, h - 2));
  // For w 10 the centre column is 7, the middle of 3 to 11; the horizontal stroke then covers 5 to
  // 9, leaving one white column on each side inside the border.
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

// Every tree of a page draws the same images: they are drawn once for a
// size, style and palette and shared (QImage copies share their pixels).
template <typename Draw>
std::vector<QImage> Kept(int kind, int width, int height, Draw draw) {
  struct Entry {
    int kind, width, height;
    const QStyle* style;
    qint64 palette;
    std::vector<QImage> images;
  };
  // Each builder passes a lambda of its own type, so each gets its own instantiation with its own
  // lock and list.
  static std::mutex lock;
  static std::vector<Entry> kept;
  const QStyle* style = QApplication::style();
  const qint64 palette = QGuiApplication::palette().cacheKey();
  // Held while drawing too, so two threads do not draw the same list twice. The drawing routine
  // must not come back into the same instantiation, as the mutex is not recursive.
  std::lock_guard<std::mutex> hold(lock);
  for (const Entry& entry : kept)
    if (entry.kind == kind && entry.width == width && entry.height == height && entry.style == style &&
        entry.palette == palette)
      return entry.images;
  std::vector<QImage> images = draw();
  // Drops the entry drawn longest ago, however recently it was used. Lists already handed out stay
  // valid, because their images share ownership of the pixels.
  if (kept.size() >= 8) kept.erase(kept.begin());
  kept.push_back({kind, width, height, style, palette, images});
  return images;
}

}  // namespace

std::vector<QImage> BuildTriStateCheckImages(int width, int height) {
  return Kept(0, width, height, [&] {
    std::vector<QImage> images;
    // The nesting fixes the indexes: partly checked is 2 when enabled and 6 when greyed.
    for (bool enabled : {true, false})
      for (CheckFrame frame : {kUnchecked, kChecked, kPartly, kNoFrame})
        images.push_back(CheckImage(width, height, frame, enabled));
    return images;
  });
}

std::vector<QImage> BuildTriStateGlyphImages(int width, int height) {
  return Kept(1, width, height, [&] {
    return std::vector<QImage>{GlyphImage(width, height, kDot), GlyphImage(width, height, kPlus),
                               GlyphImage(width, height, kMinus)};
  });
}
