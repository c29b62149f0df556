#pragma once
// A static control that paints its whole area with one brush: the colour
// key beside a label of the partition slider's legend. The brush belongs
// to whoever made the swatch.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QBrush>

class QWidget;

class LegendSwatch : public QObject {
 public:
  explicit LegendSwatch(const QBrush* brush = nullptr) : brush_(brush) {}
  void SetBrush(const QBrush* brush) { brush_ = brush; }
  const QBrush* Brush() const { return brush_; }
  // Paints the static control from now on; false without one.
  bool Attach(QWidget* control);
  void Detach();
  QWidget* Window() const { return control_.data(); }

  // Fills `rect` with the brush as the platform fills with it: a hatched
  // brush draws its lines over white.
  static void Fill(QPainter& painter, const QRect& rect, const QBrush& brush);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const QBrush* brush_;
  QPointer<QWidget> control_;
};
