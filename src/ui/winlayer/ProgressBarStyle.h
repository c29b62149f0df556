#pragma once
// The style of the window layer's progress bars: the application's style,
// except that a horizontal bar's well and chunk are drawn as the
// platform's own, from fills alone: a framed well on the base colour and
// a chunk of the highlight colour as wide as the position is far into the
// range. Qt's styled bar draws its frame and shading with anti-aliased
// lines, which cost a hundred microseconds or more per paint at a
// wizard's width. Text, vertical, inverted, right-to-left and busy (a
// range of 0-0) bars are left to the application's style.

#include <QtWidgets/QProxyStyle>

namespace winlayer {

class ProgressBarStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  // The one instance, over the application's style, owned by the
  // application.
  static QStyle* Instance();

  // The chunk's rectangle within `rect` (no width at or below the minimum).
  static QRect ChunkRect(const QRect& rect, int minimum, int maximum, int progress);

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
};

}  // namespace winlayer
