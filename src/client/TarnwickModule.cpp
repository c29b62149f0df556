/*
 * Keeps one module handle in an atomic, so storing and reading it from different threads needs no
 * lock.
 */
#include "client/TarnwickModule.h"

#include <atomic>

namespace {

std::atomic<HMODULE> g_module{nullptr};

}  // namespace

void SetTarnwickModule(HMODULE module) { g_module.store(module); }

HMODULE TarnwickModule() { return g_module.load(); }

std::string TarnwickLibraryPath() {
  std::string path;
  if (!platform::ModuleFileName(TarnwickModule(), path)) path.clear();
  return path;
}
