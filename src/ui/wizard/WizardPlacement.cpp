/*
 * Limits a wizard window's size to the desktop and carries its rectangle through the registry.
 * Restoring settles the size first and the position second, because the position check needs the
 * final width and height. An unreadable desktop falls back to fixed limits and skips that position
 * check.
 */
#include "ui/wizard/WizardPlacement.h"

#include <QtWidgets/QDialog>

#include <algorithm>
#include <optional>

#include "foundation/registry/RegKey.h"
#include "ui/winlayer/DesktopMetrics.h"

namespace {

constexpr int kUnreadableDesktopWidth = 800;
constexpr int kUnreadableDesktopHeightLimit = 1100;

// A DWORD value read as signed; missing, unreadable and other types give
// none.
std::optional<int32_t> ReadPlacementValue(RegKey& key, const char* name) {
  DWORD value = 0;
  if (!key.QueryDWORD(name, &value)) return std::nullopt;
  // Coordinates can be negative: an x of -8 is stored as 0xFFFFFFF8 and comes back as -8 through
  // this cast.
  return static_cast<int32_t>(value);
}

}  // namespace

QSize WizardMaximumTrack() {
  winlayer::DesktopRect desktop;
  if (!winlayer::Desktop().GetDesktopRect(&desktop))
    return QSize(kUnreadableDesktopWidth, kUnreadableDesktopHeightLimit);
  // In whole pixels: a desktop 1080 high gives 864, while one 600 high gives 480, which is raised
  // to 500.
  const int height = std::clamp(desktop.Height() * 80 / 100, 500, 1100);
  return QSize(desktop.Width(), height);
}

bool RestoreWizardPlacement(const std::string& keyPath, const QDialog* window, int* x, int* y, int* width,
                            int* height) {
  if (keyPath.empty()) return false;
  RegKey key(win::HKEY_CURRENT_USER, keyPath.c_str(), false, win::KEY_READ);
  std::optional<int32_t> left = ReadPlacementValue(key, "defaultLeft"), top = ReadPlacementValue(key, "defaultTop");
  // The position is taken only as a pair; if either half is missing, both outputs keep the
  // caller's values.
  if (left && top) {
    *x = std::max(0, *left);
    *y = std::max(0, *top);
  }
  std::optional<int32_t> storedWidth = ReadPlacementValue(key, "defaultWidth");
  std::optional<int32_t> storedHeight = ReadPlacementValue(key, "defaultHeight");
  // Still true, since a position may have been restored above; the caller's size stays untouched.
  if (!storedWidth || !storedHeight) return true;
  const QSize maximum = WizardMaximumTrack();
  const QSize minimum = window ? window->minimumSize() : QSize(0, 0);
  int h = *storedHeight;
  if (h > maximum.height()) h = maximum.height();
  // The minimum is applied after the maximum, so it wins when the two conflict.
  if (h < minimum.height()) h = minimum.height();
  winlayer::DesktopRect desktop;
  const bool readable = winlayer::Desktop().GetDesktopRect(&desktop);
  int w = *storedWidth;
  const int desktopWidth = readable ? desktop.Width() : kUnreadableDesktopWidth;
  if (w > desktopWidth) w = desktopWidth;
  if (w < minimum.width()) w = minimum.width();
  if (readable) {
    // Moves the window back until its right edge fits: with the desktop ending at 1920, a width of
    // 800 and x at 1500, x becomes 1120. A window too wide to fit starts at 0.
    if (*x + w > desktop.right) *x = std::max(0, desktop.right - w);
    if (*y + h > desktop.bottom) *y = std::max(0, desktop.bottom - h);
  }
  *width = w;
  *height = h;
  return true;
}

void SaveWizardPlacement(const std::string& keyPath, const QDialog* window) {
  if (!window || keyPath.empty()) return;
  RegKey key(win::HKEY_CURRENT_USER, keyPath.c_str(), true, win::KEY_ALL_ACCESS);
  const QRect rect = window->geometry();
  // A value already stored as it is is not written again: closing a window
  // nobody moved writes nothing.
  auto store = [&key](const char* name, int value) {
    DWORD stored = 0;
    if (key.QueryDWORD(name, &stored) && stored == static_cast<DWORD>(value)) return;
    key.SetDWORD(name, static_cast<DWORD>(value));
  };
  store("defaultLeft", rect.x());
  store("defaultTop", rect.y());
  store("defaultWidth", rect.width());
  store("defaultHeight", rect.height());
}
