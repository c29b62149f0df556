/*
 * Drives a trackbar that counts in sectors: it takes the trackbar's events, holds the thumb within
 * its limits, paints the channel in the legend's brushes and writes sizes into the labels. The
 * setters only store numbers, so a new value reaches the labels at the next scroll report in range
 * or explicit update, and the channel at its next painting.
 */
#include "ui/controls/PartitionCtrl.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <qdrawutil.h>

#include <string>

#include "ui/winlayer/ListView.h"

using namespace winlayer;

namespace {

std::u16string Kilobytes(int64_t value) {
  const std::string text = std::to_string(value) + " K";
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// Unhooks from a trackbar that outlives this object, so it does not report to a dead one; if the
// trackbar went first, the QPointer is already null.
PartitionCtrl::~PartitionCtrl() { Detach(); }

bool PartitionCtrl::Attach(Trackbar* trackbar) {
  if (!trackbar) return false;
  trackbar_ = trackbar;
  trackbar_->SetEvents(this);
  return true;
}

void PartitionCtrl::Detach() {
  if (trackbar_) trackbar_->SetEvents(nullptr);
  trackbar_ = nullptr;
}

void PartitionCtrl::UpdateLabels() {
  if (!trackbar_ || !legend_) return;
  // Sizes in 64 bits: a large device's kilobytes exceed what its sectors do.
  const int64_t position = trackbar_->Position();
  const int64_t unit = unit_;
  // With unit 4, maximum 100, 20 sectors in use and position 50, the first three labels read 80 K,
  // 120 K and 200 K.
  legend_[0].sizeLabel.SetText(Kilobytes(unit * inUse_));
  legend_[1].sizeLabel.SetText(Kilobytes((position - inUse_) * unit));
  legend_[2].sizeLabel.SetText(Kilobytes((maximum_ - position) * unit));
  legend_[3].sizeLabel.SetText(Kilobytes(unit * java_));
}

void PartitionCtrl::OnScroll(int code) {
  if (!trackbar_) return;
  const int position = trackbar_->Position();
  const int upper = maximum_ - reserve_;
  auto capAbove = [&] {
    if (position <= upper) return false;
    trackbar_->SetPos(upper);
    return true;
  };
  auto capBelow = [&] {
    if (position >= inUse_) return false;
    trackbar_->SetPos(inUse_);
    return true;
  };
  bool corrected = false;
  // A step towards one end can only cross the limit on that side, so only that one is tested.
  // Dragging can cross either, and the short-circuit makes at most one correction for each report.
  switch (code) {
    case TB_LINEDOWN:
    case TB_PAGEDOWN:
    case TB_BOTTOM: corrected = capAbove(); break;
    case TB_LINEUP:
    case TB_PAGEUP:
    case TB_TOP: corrected = capBelow(); break;
    case TB_THUMBPOSITION:
    case TB_THUMBTRACK:
    case TB_ENDTRACK: corrected = capAbove() || capBelow(); break;
    default: break;
  }
  // After a correction the next report in range rewrites the labels.
  if (!corrected) UpdateLabels();
}

unsigned PartitionCtrl::OnCustomDraw(TrackbarCustomDraw& draw) {
  switch (draw.stage) {
    // Drawing comes in stages: this reply asks for a call for each part, and the channel's reply
    // below asks for another after its default drawing, so the sections are painted over it.
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      if (draw.part == TBCD_THUMB && trackbar_ && !trackbar_->isEnabled()) return CDRF_SKIPDEFAULT;
      if (draw.part == TBCD_CHANNEL) return CDRF_NOTIFYPOSTPAINT;
      return CDRF_DODEFAULT;
    case CDDS_ITEMPOSTPAINT:
      if (draw.part != TBCD_CHANNEL || !draw.painter) return CDRF_DODEFAULT;
      PaintChannel(*draw.painter, draw.rect);
      return CDRF_SKIPDEFAULT;
    default: return CDRF_DODEFAULT;
  }
}

void PartitionCtrl::PaintChannel(QPainter& painter, const QRect& channel) {
  if (!trackbar_ || !legend_) return;
  const int position = trackbar_->Position();
  // QRect::right() is the last column inside, so one is added for an exclusive end: left 10 and
  // width 100 give 109, then 110.
  const int right = channel.right() + 1;
  auto section = [&](int from, int to, const QBrush& brush) {
    from = std::max(from, channel.left());
    to = std::min(to, right);
    if (to > from) LegendSwatch::Fill(painter, QRect(from, channel.top(), to - from, channel.height()), brush);
    // Returns where the next section starts, never left of this one's start, so a section whose
    // end lies before its start is empty and the next does not overlap the last.
    return std::max(from, to);
  };
  // A tick before the range has no place: its section is empty.
  auto tick = [&](int n) { return n < trackbar_->minimum() ? channel.left() : trackbar_->TicPosition(n); };
  int x = section(channel.left(), tick(inUse_ - 1), legend_[0].brush);
  x = section(x, tick(position - 1), legend_[1].brush);
  // Without a Java part the data section runs to the channel's right edge, leaving no gap after
  // the last tick.
  x = section(x, java_ != 0 ? tick(maximum_ - java_ - 1) : right, legend_[2].brush);
  if (java_ != 0) section(x, right, legend_[3].brush);
  qDrawShadeRect(&painter, channel, trackbar_->palette(), true, 1);
}
