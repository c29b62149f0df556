/*
 * Turns a Qt slider's actions, key releases and mouse releases into scroll codes for one owner,
 * and splits its painting into custom-draw stages. Scroll codes go out through Report, which drops
 * nested ones, and drawing questions go through Draw; without an owner both do nothing and the
 * slider paints itself by default.
 */
#include "ui/winlayer/Trackbar.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

#include <algorithm>

#include "ui/winlayer/ListView.h"

namespace winlayer {

namespace {

constexpr int kChannelHeight = 8;

}  // namespace

Trackbar::Trackbar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // Qt raises the SliderMove action during a drag only while tracking is on; without it no
  // TB_THUMBTRACK would be sent.
  setTracking(true);
  // Qt emits actionTriggered once sliderPosition has changed but before value follows, and then
  // sets value from sliderPosition. That is why Position() reads sliderPosition, and why a SetPos
  // made inside the handler stands.
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    switch (action) {
      case SliderSingleStepAdd: Report(TB_LINEDOWN); break;
      case SliderSingleStepSub: Report(TB_LINEUP); break;
      case SliderPageStepAdd: Report(TB_PAGEDOWN); break;
      case SliderPageStepSub: Report(TB_PAGEUP); break;
      case SliderToMinimum: Report(TB_TOP); break;
      case SliderToMaximum: Report(TB_BOTTOM); break;
      case SliderMove: Report(TB_THUMBTRACK); break;
      default: break;
    }
  });
  connect(this, &QAbstractSlider::sliderReleased, this, [this] {
    Report(TB_THUMBPOSITION);
    Report(TB_ENDTRACK);
  });
}

void Trackbar::Report(int code) {
  // The flag keeps an owner that causes another report from within OnScroll from being called
  // recursively.
  if (!events_ || reporting_) return;
  reporting_ = true;
  events_->OnScroll(code);
  reporting_ = false;
}

// The division is whole: a range of 0 to 100 gives a page of 20, while 0 to 3 gives 0, which is
// raised to 1 so that paging still moves. Setting the page step raises a different change, so this
// doesn't recurse.
void Trackbar::sliderChange(SliderChange change) {
  // The platform's page is a fifth of the range.
  if (change == SliderRangeChange) setPageStep(std::max(1, (maximum() - minimum()) / 5));
  QSlider::sliderChange(change);
}

void Trackbar::keyReleaseEvent(QKeyEvent* event) {
  QSlider::keyReleaseEvent(event);
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      // A held key also produces auto-repeat releases; just the real one ends the scroll.
      if (!event->isAutoRepeat()) Report(TB_ENDTRACK);
      break;
    default: break;
  }
}

void Trackbar::mouseReleaseEvent(QMouseEvent* event) {
  // Read before the base class handles the release, because that clears the down state.
  const bool dragging = isSliderDown();
  QSlider::mouseReleaseEvent(event);
  // A drag reports its end through sliderReleased; a click beside the
  // thumb ends here.
  if (!dragging && event->button() == Qt::LeftButton) Report(TB_ENDTRACK);
}

QRect Trackbar::ChannelRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  // A thin groove is widened to 8 pixels about its centre: top 9 and height 4 become top 6 and
  // height 8.
  if (groove.height() < kChannelHeight)
    groove = QRect(groove.left(), groove.center().y() - kChannelHeight / 2, groove.width(), kChannelHeight);
  return groove;
}

// Answers where the thumb's centre stands at that tick, so the travel is the groove less one thumb
// width. With a groove at 0 of width 210, a thumb of 10 and a range of 0 to 100, tick 50 gives 0 +
// 5 + 100 = 105. Ticks outside the range are clamped to its ends.
int Trackbar::TicPosition(int tick) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const int span = std::max(0, groove.width() - handle.width());
  const int value = std::clamp(tick, minimum(), maximum());
  return groove.left() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
}

unsigned Trackbar::Draw(unsigned stage, int part, const QRect& rect, QPainter& painter) {
  if (!events_) return 0;
  TrackbarCustomDraw draw;
  draw.stage = stage;
  draw.part = part;
  draw.rect = rect;
  draw.painter = &painter;
  // Pens, clips and transforms the owner sets must not leak into the parts drawn next.
  painter.save();
  const unsigned answer = events_->OnCustomDraw(draw);
  painter.restore();
  return answer;
}

void Trackbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  const bool items = (Draw(CDDS_PREPAINT, 0, rect(), painter) & CDRF_NOTIFYITEMDRAW) != 0;
  // Draws one part: asks the owner first if it wanted item stages, draws the default unless told
  // to skip it, then sends the post-paint stage if asked, even when the default was skipped.
  auto part = [&](int which, QStyle::SubControl control, const QRect& area) {
    const unsigned answer = items ? Draw(CDDS_ITEMPREPAINT, which, area, painter) : 0;
    if (!(answer & CDRF_SKIPDEFAULT)) {
      QStyleOptionSlider one = option;
      one.subControls = control;
      style()->drawComplexControl(QStyle::CC_Slider, &one, &painter, this);
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) Draw(CDDS_ITEMPOSTPAINT, which, area, painter);
  };
  // The thumb comes last so that it lies over the channel and the ticks.
  part(TBCD_CHANNEL, QStyle::SC_SliderGroove, ChannelRect());
  if (tickPosition() != NoTicks)
    part(TBCD_TICS, QStyle::SC_SliderTickmarks, rect());
  part(TBCD_THUMB, QStyle::SC_SliderHandle,
       style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this));
}

}  // namespace winlayer
