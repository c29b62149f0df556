#pragma once
// Dialog resizing: a map of controls that move or stretch with the client
// area, each measured against the client size when the map was set up.

#include <QtCore/QRect>
#include <QtCore/QSize>

#include <map>
#include <vector>

namespace winlayer {

class ControlHost;

inline constexpr unsigned DLSZ_SIZE_X = 0x1;
inline constexpr unsigned DLSZ_SIZE_Y = 0x2;
inline constexpr unsigned DLSZ_MOVE_X = 0x4;
inline constexpr unsigned DLSZ_MOVE_Y = 0x8;
inline constexpr unsigned DLSZ_REPAINT = 0x10;

struct ResizeEntry {
  int controlId;
  unsigned flags;
};

class DialogResize {
 public:
  // Measures the map's controls (entries of one control add up) against
  // the client size. Controls that do not exist are left out.
  void Init(const ControlHost& host, const std::vector<ResizeEntry>& map, QSize initialClient);
  bool IsReady() const { return ready_; }
  QSize InitialClient() const { return initial_; }
  // Lays the controls out for the new client size.
  void Apply(const ControlHost& host, QSize client) const;

 private:
  struct Measured {
    unsigned flags = 0;
    QRect rect;
  };
  bool ready_ = false;
  QSize initial_;
  std::map<int, Measured> controls_;
};

}  // namespace winlayer
