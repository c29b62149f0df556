/*
 * Moves and stretches controls with their window. Init records rectangles and flags at a starting
 * client size, and Apply adds the growth since then to the recorded rectangles, not the current
 * ones, so repeated resizing does not drift.
 */
#include "ui/winlayer/DialogResize.h"

#include <QtWidgets/QWidget>

#include "ui/winlayer/ControlHost.h"

namespace winlayer {

void DialogResize::Init(const ControlHost& host, const std::vector<ResizeEntry>& map, QSize initialClient) {
  controls_.clear();
  initial_ = initialClient;
  for (const ResizeEntry& entry : map) {
    Control control = host.control(entry.controlId);
    if (!control.Exists()) continue;
    Measured& measured = controls_[entry.controlId];
    // Flags of repeated entries are combined: 0x4 and 0x2 give 0x6.
    measured.flags |= entry.flags;
    measured.rect = control.Geometry();
  }
  ready_ = true;
}

void DialogResize::Apply(const ControlHost& host, QSize client) const {
  if (!ready_) return;
  const int dx = client.width() - initial_.width();
  const int dy = client.height() - initial_.height();
  for (const auto& [id, measured] : controls_) {
    Control control = host.control(id);
    if (!control.Exists()) continue;
    QRect rect = measured.rect;
    if (measured.flags & DLSZ_MOVE_X) rect.translate(dx, 0);
    if (measured.flags & DLSZ_MOVE_Y) rect.translate(0, dy);
    // A control 50 wide with dx -80 stops at 0 and recovers when the window grows, as the measured
    // rectangle stays unchanged.
    if (measured.flags & DLSZ_SIZE_X) rect.setWidth(std::max(0, rect.width() + dx));
    if (measured.flags & DLSZ_SIZE_Y) rect.setHeight(std::max(0, rect.height() + dy));
    control.SetGeometry(rect);
    if (measured.flags & DLSZ_REPAINT) control.Widget()->update();
  }
}

}  // namespace winlayer
