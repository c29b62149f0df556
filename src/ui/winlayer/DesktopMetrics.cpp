/*
 * Reads the desktop rectangle from Qt's primary screen unless SetDesktopMetrics has installed
 * another source.
 */
#include "ui/winlayer/DesktopMetrics.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

namespace winlayer {

namespace {

class ScreenMetrics : public DesktopMetrics {
 public:
  bool GetDesktopRect(DesktopRect* rect) override {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    QRect area = screen->geometry();
    rect->left = area.left();
    rect->top = area.top();
    // Right and bottom are exclusive, so left 0 and width 1920 give 1920; QRect::right() would
    // give 1919.
    rect->right = area.left() + area.width();
    rect->bottom = area.top() + area.height();
    return true;
  }
};

DesktopMetrics* g_metrics = nullptr;

}  // namespace

DesktopMetrics& Desktop() {
  static ScreenMetrics* screen = new ScreenMetrics;
  return g_metrics ? *g_metrics : *screen;
}

void SetDesktopMetrics(DesktopMetrics* metrics) { g_metrics = metrics; }

}  // namespace winlayer
