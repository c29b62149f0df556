/*
 * Forwards log calls to functions that are registered at run time, so this code needs no link to
 * the loggers. InstallLoggerHooks stores the pointers in one atomic slot each, and every Hooked
 * function loads its slot and calls the target if there is one. The release store pairs with the
 * acquire load, so a thread that sees a hook also sees what was written before it was installed.
 */
#include "foundation/diagnostics/LoggerHooks.h"

#include <atomic>

namespace {

// Written while the program starts and read from any thread after.
std::atomic<decltype(LoggerHooks::debugLogV)> g_debugLogV{nullptr};
std::atomic<decltype(LoggerHooks::debugPutTextW)> g_debugPutTextW{nullptr};
std::atomic<decltype(LoggerHooks::registerThread)> g_registerThread{nullptr};
std::atomic<decltype(LoggerHooks::unregisterThread)> g_unregisterThread{nullptr};
std::atomic<decltype(LoggerHooks::componentLogV)> g_componentLogV{nullptr};

template <typename T>
void Set(std::atomic<T>& slot, T value) {
  // Null is skipped, so a hook can be replaced but not removed.
  if (value) slot.store(value, std::memory_order_release);
}

}  // namespace

// The slots are set one by one; a thread logging meanwhile may find some hooks set and others not.
void InstallLoggerHooks(const LoggerHooks& hooks) {
  Set(g_debugLogV, hooks.debugLogV);
  Set(g_debugPutTextW, hooks.debugPutTextW);
  Set(g_registerThread, hooks.registerThread);
  Set(g_unregisterThread, hooks.unregisterThread);
  Set(g_componentLogV, hooks.componentLogV);
}

void HookedDebugLog(int32_t level, const char* format, ...) {
  // Loaded once, so the test and the call use the same pointer.
  auto hook = g_debugLogV.load(std::memory_order_acquire);
  if (!hook) return;
  va_list args;
  va_start(args, format);
  hook(level, format, args);
  va_end(args);
}

void HookedDebugPutTextW(int32_t level, uint32_t messageId, int32_t threadId, const WCHAR* text,
                         const WCHAR* userText) {
  if (auto hook = g_debugPutTextW.load(std::memory_order_acquire)) hook(level, messageId, threadId, text, userText);
}

void HookedRegisterThread(const char* name) {
  if (auto hook = g_registerThread.load(std::memory_order_acquire)) hook(name);
}

void HookedUnregisterThread() {
  if (auto hook = g_unregisterThread.load(std::memory_order_acquire)) hook();
}

void HookedComponentLog(const char* file, int line, const char* component, int32_t priority, const char* format,
                        ...) {
  auto hook = g_componentLogV.load(std::memory_order_acquire);
  if (!hook) return;
  va_list args;
  va_start(args, format);
  hook(file, line, component, priority, format, args);
  va_end(args);
}
