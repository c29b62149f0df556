#include "programmers/modules/RadioImageName.h"

#include <mutex>

namespace {

// Package reading and the programmers run on different threads.
std::mutex g_lock;
std::string& Name() {
  static std::string name;
  return name;
}

}  // namespace

std::string GetRadioImageName() {
  std::lock_guard<std::mutex> hold(g_lock);
  return Name();
}

void SetRadioImageName(const std::string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  Name() = name;
}
