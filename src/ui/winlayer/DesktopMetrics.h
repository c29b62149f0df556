#pragma once
// The desktop's rectangle, as the windows' size limits read it. A seam:
// tests set a desktop of their own, or one that cannot be read.

namespace winlayer {

struct DesktopRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class DesktopMetrics {
 public:
  virtual ~DesktopMetrics() = default;
  // False when the desktop cannot be read.
  virtual bool GetDesktopRect(DesktopRect* rect) = 0;
};

// The primary screen unless another was installed.
DesktopMetrics& Desktop();
// Null restores the screen's. The caller keeps ownership.
void SetDesktopMetrics(DesktopMetrics* metrics);

}  // namespace winlayer
