/*
 * Replaces a widget's own painting with one brush by filtering its events; attaching also asks for
 * a repaint so the brush shows at once.
 */
#include "ui/controls/LegendSwatch.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

bool LegendSwatch::Attach(QWidget* control) {
  if (!control) return false;
  Detach();
  control_ = control;
  control->installEventFilter(this);
  control->update();
  return true;
}

void LegendSwatch::Detach() {
  if (control_) control_->removeEventFilter(this);
  control_ = nullptr;
}

void LegendSwatch::Fill(QPainter& painter, const QRect& rect, const QBrush& brush) {
  // A patterned brush leaves gaps, which would otherwise show the old pixels.
  if (brush.style() != Qt::SolidPattern) painter.fillRect(rect, Qt::white);
  painter.fillRect(rect, brush);
}

bool LegendSwatch::eventFilter(QObject* watched, QEvent* event) {
  if (watched != control_ || event->type() != QEvent::Paint) return false;
  QPainter painter(control_.data());
  if (brush_) Fill(painter, control_->rect(), *brush_);
  // True stops the paint event, so the control draws nothing itself, even when no brush is set.
  return true;
}
