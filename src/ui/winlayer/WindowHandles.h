#pragma once
// Window handles for the windows of the layer. A window gets a handle when
// it is made and loses it when it goes; handles are never reused, so a
// handle kept past its window maps to null, never to another window.

#include "platform/window/WindowTypes.h"

class QEvent;
class QWidget;

namespace winlayer {

// Gives the widget a new handle (the one it has when already registered).
HWND RegisterWindow(QWidget* widget);
// Takes the handle away; call it before the widget is destroyed.
void UnregisterWindow(QWidget* widget);
// Null when the widget has no handle (never made, or gone).
HWND HandleOf(const QWidget* widget);
// Null when the window is gone. The widget may only be used on its thread.
QWidget* WidgetOf(HWND handle);
// Posts `event` to the handle's window, or deletes it when the window is
// gone; false then. Safe on any thread: a window being destroyed either
// still receives the event (and Qt drops it with the window) or is not
// found.
bool PostEventToHandle(HWND handle, QEvent* event);

}  // namespace winlayer
