#pragma once
// The partition slider: a trackbar whose position is the sectors given to
// applications (the rest up to the maximum is application data), whose
// thumb stays between the sectors the applications need and the maximum
// less the data reserve, whose channel is painted as four sections
// (applications in use, applications unused, application data, Java
// applications) and which writes the four sizes into the legend's labels.

#include <QtCore/QPointer>
#include <QtGui/QBrush>

#include "ui/controls/LegendSwatch.h"
#include "ui/winlayer/Control.h"
#include "ui/winlayer/Trackbar.h"

// One row of the legend; the brush is the page's.
struct LegendEntry {
  QBrush brush;
  LegendSwatch swatch;
  winlayer::Control sizeLabel;
  winlayer::Control captionLabel;
};

class PartitionCtrl : public winlayer::TrackbarEvents {
 public:
  // `legend` points at the first of four entries.
  PartitionCtrl(LegendEntry* legend, int unit) : legend_(legend), unit_(unit) {}
  ~PartitionCtrl() override;

  bool Attach(winlayer::Trackbar* trackbar);
  void Detach();
  winlayer::Trackbar* Window() const { return trackbar_.data(); }

  void SetMaximum(int maximum) { maximum_ = maximum; }
  void SetApplicationsInUse(int sectors) { inUse_ = sectors; }
  void SetDataReserve(int sectors) { reserve_ = sectors; }
  void SetJavaPart(int sectors) { java_ = sectors; }
  int Maximum() const { return maximum_; }
  int ApplicationsInUse() const { return inUse_; }
  int DataReserve() const { return reserve_; }
  int JavaPart() const { return java_; }

  // The four sizes at the current position, in kilobytes.
  void UpdateLabels();

  void OnScroll(int code) override;
  unsigned OnCustomDraw(winlayer::TrackbarCustomDraw& draw) override;

 private:
  void PaintChannel(QPainter& painter, const QRect& channel);

  LegendEntry* legend_;
  const int unit_;
  QPointer<winlayer::Trackbar> trackbar_;
  int maximum_ = 0, inUse_ = 0, reserve_ = 0, java_ = 0;
};
