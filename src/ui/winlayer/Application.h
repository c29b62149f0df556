#pragma once
// The window layer's application: made once, on the main thread, by the
// program entry or a test main. It builds QApplication from the argument
// list {"Loader"} alone (Qt never reads the program's command line), sets
// the Fusion style and one font so pictures look the same on every
// machine, sends Qt's own messages to the component logger (priority 10),
// installs the dialog service and itself as the backend of
// win::MessageBoxA/W, and bridges the thread's message queue: a message
// posted to this thread wakes Qt's loop and is dispatched there, WM_QUIT
// ends RunMessageLoop, and WaitWithMessages on this thread runs a nested
// event loop until a handle is signalled or the time runs out.

#include <memory>

#include "platform/window/WindowTypes.h"

class QApplication;

namespace winlayer {

class DialogService;
class PropertySheet;

class Application {
 public:
  // `dialogs` null: Qt's own dialogs.
  explicit Application(DialogService* dialogs = nullptr);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The one instance, or null.
  static Application* Instance();
  QApplication& Qt();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs the event loop until WM_QUIT reaches this thread's queue, or, when
// `sheet` is given, until its window is gone or has no current page.
// Returns the quit message's exit code (0 when the sheet ended it).
int RunMessageLoop(PropertySheet* sheet = nullptr);

// Dispatches the messages waiting in this thread's queue now (WM_QUIT is
// kept for the loop). Called by the layer when woken.
void DrainThreadMessages();

}  // namespace winlayer
