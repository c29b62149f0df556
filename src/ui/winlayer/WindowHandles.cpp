/*
 * Maps handles to widgets and back for the whole process. Two maps are changed together under one
 * mutex, so a handle is found in one exactly when its widget is found in the other. Posting looks
 * up and posts under that same mutex.
 */
#include "ui/winlayer/WindowHandles.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <map>
#include <mutex>

namespace winlayer {

namespace {

struct Table {
  std::mutex lock;
  std::map<HWND, QWidget*> widgets;
  std::map<const QWidget*, HWND> handles;
  // Starts above zero, so no handle equals null, and grows by 4: 0x10000, then 0x10004.
  uintptr_t next = 0x10000;
};

Table& Windows() {
  // Never freed, so windows destroyed late in program exit can still unregister.
  static Table* table = new Table;
  return *table;
}

}  // namespace

HWND RegisterWindow(QWidget* widget) {
  if (!widget) return nullptr;
  Table& table = Windows();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.handles.find(widget);
  if (found != table.handles.end()) return found->second;
  HWND handle = reinterpret_cast<HWND>(table.next);
  table.next += 4;
  table.widgets[handle] = widget;
  table.handles[widget] = handle;
  return handle;
}

void UnregisterWindow(QWidget* widget) {
  Table& table = Windows();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.handles.find(widget);
  if (found == table.handles.end()) return;
  table.widgets.erase(found->second);
  table.handles.erase(found);
}

HWND HandleOf(const QWidget* widget) {
  Table& table = Windows();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.handles.find(widget);
  return found == table.handles.end() ? nullptr : found->second;
}

QWidget* WidgetOf(HWND handle) {
  Table& table = Windows();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.widgets.find(handle);
  return found == table.widgets.end() ? nullptr : found->second;
}

bool PostEventToHandle(HWND handle, QEvent* event) {
  Table& table = Windows();
  std::unique_lock<std::mutex> hold(table.lock);
  auto found = table.widgets.find(handle);
  if (found == table.widgets.end()) {
    // Released first because the event's destructor may run a callback that uses this table, and
    // the mutex is not recursive.
    hold.unlock();
    delete event;
    return false;
  }
  // Still under the lock: UnregisterWindow has to wait, so the widget can't go between the lookup
  // and the post.
  QCoreApplication::postEvent(found->second, event);
  return true;
}

}  // namespace winlayer
