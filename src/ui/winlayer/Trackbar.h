#pragma once
// A horizontal trackbar: a Qt slider with an int range that reports what
// the user does as the platform's scroll codes (TB_LINEUP 0 to TB_ENDTRACK
// 8) after the position moved, answers the client x of a tick, and lets
// its owner custom-draw the channel, the ticks and the thumb. While the
// owner handles a scroll code, Position() is the new position and SetPos
// moves it for good.

#include <QtWidgets/QSlider>

class QPainter;

namespace winlayer {

inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBPOSITION = 4;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;
// Custom-draw parts.
inline constexpr int TBCD_TICS = 1;
inline constexpr int TBCD_THUMB = 2;
inline constexpr int TBCD_CHANNEL = 3;

// One custom-draw stage of a part (0 for the prepaint of the whole).
struct TrackbarCustomDraw {
  unsigned stage = 0;
  int part = 0;
  QRect rect;
  QPainter* painter = nullptr;
};

class TrackbarEvents {
 public:
  virtual ~TrackbarEvents() = default;
  // WM_HSCROLL with the scroll code.
  virtual void OnScroll(int /*code*/) {}
  // NM_CUSTOMDRAW: the CDRF_ answer.
  virtual unsigned OnCustomDraw(TrackbarCustomDraw& /*draw*/) { return 0; }
};

class Trackbar : public QSlider {
 public:
  explicit Trackbar(QWidget* parent = nullptr);
  void SetEvents(TrackbarEvents* events) { events_ = events; }
  // TBM_GETPOS: the position, also while a move is being reported.
  int Position() const { return sliderPosition(); }
  // TBM_SETPOS.
  void SetPos(int position) { setValue(position); }
  // TBM_GETTICPOS: the client x of position `tick`.
  int TicPosition(int tick) const;
  // The channel's rectangle, as custom draw paints it.
  QRect ChannelRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void sliderChange(SliderChange change) override;

 private:
  void Report(int code);
  unsigned Draw(unsigned stage, int part, const QRect& rect, QPainter& painter);
  TrackbarEvents* events_ = nullptr;
  bool reporting_ = false;
};

}  // namespace winlayer
