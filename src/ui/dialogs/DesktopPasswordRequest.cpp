/*
 * Keeps one process-wide callback under a mutex and runs a copy of it after unlocking, so a slow
 * fetch does not block other callers.
 */
#include "ui/dialogs/DesktopPasswordRequest.h"

#include <mutex>

namespace {

std::mutex g_lock;
DesktopPasswordFetch g_fetch;

}  // namespace

void SetDesktopPasswordFetch(DesktopPasswordFetch fetch) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_fetch = std::move(fetch);
}

void FetchDesktopPassword(Loader& engine) {
  DesktopPasswordFetch fetch;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    fetch = g_fetch;
  }
  if (fetch) fetch(engine);
}
